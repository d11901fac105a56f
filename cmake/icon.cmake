# The program's icon: drawn by packgen into packs/icons (kept in the repository, like the previews),
# and its icon group compiled in as a byte array, from which the default window icon is made.

set(MIREVANE_ICONS_DIR ${CMAKE_SOURCE_DIR}/packs/icons)
set(MIREVANE_ICON_FILE ${MIREVANE_ICONS_DIR}/icon.ico)
set(MIREVANE_EMBEDDED_ICON ${CMAKE_BINARY_DIR}/generated/embedded_icon.cpp)

target_link_libraries(mirevane_packgen PRIVATE PkgConfig::PNG)
add_custom_target(mirevane_icons
  COMMAND mirevane_packgen icons ${MIREVANE_ICONS_DIR}
  COMMENT "Drawing the program's icon"
  VERBATIM)

add_executable(mirevane_embed_icon ${CMAKE_SOURCE_DIR}/tools/embed_icon/embed_icon.cpp)
add_custom_command(OUTPUT ${MIREVANE_EMBEDDED_ICON}
  COMMAND mirevane_embed_icon ${MIREVANE_ICON_FILE} ${MIREVANE_EMBEDDED_ICON}
  DEPENDS mirevane_embed_icon ${MIREVANE_ICON_FILE}
  COMMENT "Embedding the icon group"
  VERBATIM)
list(APPEND MIREVANE_GENERATED_SOURCES ${MIREVANE_EMBEDDED_ICON})
