# The program's icon: drawn by packgen into packs/icons (kept in the repository, like the previews),
# and its icon group compiled in as a byte array, from which the default window icon is made, with
# the 128 px notification icon beside it.

set(MIREVANE_ICONS_DIR ${CMAKE_SOURCE_DIR}/packs/icons)
set(MIREVANE_ICON_FILE ${MIREVANE_ICONS_DIR}/icon.ico)
# The notification icon, written out for the system's toasts.
set(MIREVANE_TOAST_ICON_FILE ${MIREVANE_ICONS_DIR}/128x128.png)
set(MIREVANE_EMBEDDED_ICON ${CMAKE_BINARY_DIR}/generated/embedded_icon.cpp)

target_link_libraries(mirevane_packgen PRIVATE PkgConfig::PNG)
add_custom_target(mirevane_icons
  COMMAND mirevane_packgen icons ${MIREVANE_ICONS_DIR}
  COMMENT "Drawing the program's icon"
  VERBATIM)

add_executable(mirevane_embed_icon ${CMAKE_SOURCE_DIR}/tools/embed_icon/embed_icon.cpp)
add_custom_command(OUTPUT ${MIREVANE_EMBEDDED_ICON}
  COMMAND mirevane_embed_icon ${MIREVANE_ICON_FILE} ${MIREVANE_TOAST_ICON_FILE} ${MIREVANE_EMBEDDED_ICON}
  DEPENDS mirevane_embed_icon ${MIREVANE_ICON_FILE} ${MIREVANE_TOAST_ICON_FILE}
  COMMENT "Embedding the icon group and the notification icon"
  VERBATIM)
list(APPEND MIREVANE_GENERATED_SOURCES ${MIREVANE_EMBEDDED_ICON})

# The tray glyphs: eight PNGs drawn by packgen into packs/tray (kept in the repository) and
# compiled in as byte arrays.
set(MIREVANE_TRAY_DIR ${CMAKE_SOURCE_DIR}/packs/tray)
set(MIREVANE_EMBEDDED_TRAY ${CMAKE_BINARY_DIR}/generated/embedded_tray.cpp)
add_custom_target(mirevane_tray_icons
  COMMAND mirevane_packgen tray ${MIREVANE_TRAY_DIR}
  COMMENT "Drawing the tray glyphs"
  VERBATIM)
set(MIREVANE_TRAY_PNGS "")
foreach(set light dark)
  foreach(size 16 20 24 32)
    list(APPEND MIREVANE_TRAY_PNGS ${MIREVANE_TRAY_DIR}/${set}-${size}.png)
  endforeach()
endforeach()
add_custom_command(OUTPUT ${MIREVANE_EMBEDDED_TRAY}
  COMMAND ${CMAKE_COMMAND} -DTRAY_DIR=${MIREVANE_TRAY_DIR} -DOUTPUT=${MIREVANE_EMBEDDED_TRAY}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_tray.cmake
  DEPENDS ${MIREVANE_TRAY_PNGS} ${CMAKE_SOURCE_DIR}/cmake/embed_tray.cmake
  COMMENT "Embedding the tray glyphs"
  VERBATIM)
list(APPEND MIREVANE_GENERATED_SOURCES ${MIREVANE_EMBEDDED_TRAY})
