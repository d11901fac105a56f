# Builds the pages (web/) and turns them into a generated C++ source that the library compiles:
# the built files Brotli-compressed under their served paths, and the scripts' hash sources.
#
# With MIREVANE_PAGES off the generated source holds no files, so everything still links and the
# shell simply has no page to serve.

set(MIREVANE_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(MIREVANE_PAGE_FILES ${MIREVANE_WEB_DIR}/page-files.json)
set(MIREVANE_EMBEDDED_PAGES ${CMAKE_BINARY_DIR}/generated/embedded_pages.cpp)
# Each build folder builds its own copy of the pages, so two builds never share an output folder.
set(MIREVANE_PAGES_DIST ${CMAKE_BINARY_DIR}/pages/dist)

# Host tool: compresses the built pages and computes the hash sources.
add_executable(mirevane_embed_pages ${CMAKE_SOURCE_DIR}/tools/embed_pages/embed_pages.cpp)
target_link_libraries(mirevane_embed_pages PRIVATE nlohmann_json::nlohmann_json PkgConfig::BROTLI PkgConfig::SODIUM)

# Draws the wallpaper-pack previews into web/assets; run by hand when the scenes change
# (the pictures are kept in the repository so that the page build needs no generator).
add_executable(mirevane_packgen EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/packs/packgen.cpp)
target_link_libraries(mirevane_packgen PRIVATE PkgConfig::TURBOJPEG)
add_custom_target(mirevane_thumbnails
  COMMAND mirevane_packgen thumbnails ${MIREVANE_WEB_DIR}/assets
  COMMENT "Drawing the wallpaper-pack previews"
  VERBATIM)

if(MIREVANE_PAGES)
  find_program(MIREVANE_NPM npm REQUIRED)
  find_program(MIREVANE_NPX npx REQUIRED)

  file(GLOB_RECURSE MIREVANE_WEB_INPUTS CONFIGURE_DEPENDS
    ${MIREVANE_WEB_DIR}/src/*.ts ${MIREVANE_WEB_DIR}/src/*.tsx ${MIREVANE_WEB_DIR}/src/*.json
    ${MIREVANE_WEB_DIR}/src/*.css ${MIREVANE_WEB_DIR}/assets/*)
  list(FILTER MIREVANE_WEB_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
  file(GLOB MIREVANE_WEB_CONFIG CONFIGURE_DEPENDS
    ${MIREVANE_WEB_DIR}/vite.config.* ${MIREVANE_WEB_DIR}/tsconfig*.json)
  list(APPEND MIREVANE_WEB_INPUTS
    ${MIREVANE_WEB_DIR}/index.html ${MIREVANE_WEB_DIR}/settings.html
    ${MIREVANE_WEB_CONFIG} ${MIREVANE_PAGE_FILES})

  # npm ci only when node_modules doesn't match the lock file (the same stamp scripts/setup keeps).
  set(MIREVANE_NPM_STAMP ${MIREVANE_WEB_DIR}/node_modules/.installed-lock)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pages/npm.stamp
    COMMAND ${CMAKE_COMMAND} -DNPM=${MIREVANE_NPM} -DWEB_DIR=${MIREVANE_WEB_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/pages/npm.stamp
    DEPENDS ${MIREVANE_WEB_DIR}/package.json ${MIREVANE_WEB_DIR}/package-lock.json
            ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    COMMENT "Checking the page build's npm packages"
    VERBATIM)

  # The build itself checks that it wrote exactly the files page-files.json lists.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/pages/build.stamp
    COMMAND ${MIREVANE_NPX} --no-install vite build --logLevel warn
            --outDir ${MIREVANE_PAGES_DIST} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/pages/build.stamp
    WORKING_DIRECTORY ${MIREVANE_WEB_DIR}
    DEPENDS ${CMAKE_BINARY_DIR}/pages/npm.stamp ${MIREVANE_WEB_INPUTS}
    COMMENT "Building the pages"
    VERBATIM)

  add_custom_command(OUTPUT ${MIREVANE_EMBEDDED_PAGES}
    COMMAND mirevane_embed_pages ${MIREVANE_PAGES_DIST} ${MIREVANE_PAGE_FILES} ${MIREVANE_EMBEDDED_PAGES}
    DEPENDS ${CMAKE_BINARY_DIR}/pages/build.stamp mirevane_embed_pages ${MIREVANE_PAGE_FILES}
    COMMENT "Embedding the pages"
    VERBATIM)
  add_custom_target(mirevane_pages DEPENDS ${MIREVANE_EMBEDDED_PAGES})
else()
  set(MIREVANE_PAGES_DIST "")
  add_custom_command(OUTPUT ${MIREVANE_EMBEDDED_PAGES}
    COMMAND mirevane_embed_pages --empty ${MIREVANE_EMBEDDED_PAGES}
    DEPENDS mirevane_embed_pages
    COMMENT "Embedding no pages (the page build is off)"
    VERBATIM)
  add_custom_target(mirevane_pages DEPENDS ${MIREVANE_EMBEDDED_PAGES})
endif()

# Tells the page tests where this build's pages were built (empty: the page build is off) and
# where the embedding tool is.
set(MIREVANE_PAGE_BUILD_HPP "#pragma once

// Where this build folder's page build wrote its files; empty when the page build is off.
inline constexpr const char* kPagesDist = \"${MIREVANE_PAGES_DIST}\";
inline constexpr const char* kEmbedPagesTool = \"$<TARGET_FILE:mirevane_embed_pages>\";
")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/page_build.hpp CONTENT "${MIREVANE_PAGE_BUILD_HPP}")

set(MIREVANE_GENERATED_SOURCES ${MIREVANE_EMBEDDED_PAGES})
