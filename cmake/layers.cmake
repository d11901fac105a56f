# One library per layer, bottom to top:
#   util      what several modules share; sees only util/
#   platform  the interfaces (header only), then one library per backend
#   shell     the portable shell, then its backend
#   modules   one library per program module, linking the modules it includes (no cycle)
#   app       start-up, commands, windows, configuration; the executable links this
# Each library gets an include root of its own that holds links to its own headers only, and
# sees a lower layer's headers through linking it. An include that reaches up a layer finds no
# file and fails to build. (A file directly in src/ still finds its neighbours' folders by the
# compiler's same-folder rule; scripts/lint-includes covers that.)

set(MIREVANE_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set(MIREVANE_SRC ${CMAKE_SOURCE_DIR}/src)

# Fills the include root of <layer> with links to the given paths under src/ (files or folders).
function(mirevane_layer_root layer)
  set(root ${MIREVANE_LAYER_ROOTS}/${layer})
  file(REMOVE_RECURSE ${root})
  foreach(entry IN LISTS ARGN)
    get_filename_component(parent ${root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${MIREVANE_SRC}/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
endfunction()

# Relative paths under src/ matching the globs, sorted.
function(mirevane_src_glob out)
  list(TRANSFORM ARGN PREPEND ${MIREVANE_SRC}/ OUTPUT_VARIABLE patterns)
  file(GLOB found RELATIVE ${MIREVANE_SRC} LIST_DIRECTORIES false CONFIGURE_DEPENDS ${patterns})
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The build picks the backends once: on this machine the POSIX facilities, the stand-ins and
# the shell's loopback backend; on Windows the Windows ones.
if(WIN32)
  set(MIREVANE_PLATFORM_BACKENDS win)
  set(MIREVANE_SHELL_BACKEND win)
  set(MIREVANE_OTHER_SUFFIX _posix)
else()
  set(MIREVANE_PLATFORM_BACKENDS posix standin)
  set(MIREVANE_SHELL_BACKEND loopback)
  set(MIREVANE_OTHER_SUFFIX _win)
endif()

# Sources of a portable folder without the other platform's suffixed files.
function(mirevane_portable_sources out)
  file(GLOB found CONFIGURE_DEPENDS ${ARGN})
  list(FILTER found EXCLUDE REGEX "${MIREVANE_OTHER_SUFFIX}\\.cpp$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The one version source: the project version, generated into a header.
set(MIREVANE_VERSION_ROOT ${CMAKE_BINARY_DIR}/generated/version)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.hpp.in ${MIREVANE_VERSION_ROOT}/util/version.hpp @ONLY)

# util
mirevane_layer_root(util util)
mirevane_portable_sources(MIREVANE_UTIL_SOURCES ${MIREVANE_SRC}/util/*.cpp)
add_library(mirevane_util STATIC ${MIREVANE_UTIL_SOURCES})
target_include_directories(mirevane_util PUBLIC ${MIREVANE_LAYER_ROOTS}/util ${MIREVANE_VERSION_ROOT})
target_link_libraries(mirevane_util PUBLIC Threads::Threads nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::IDN2)

# platform: the interfaces, then each backend
mirevane_src_glob(MIREVANE_PLATFORM_HEADERS platform/*.hpp)
mirevane_layer_root(platform ${MIREVANE_PLATFORM_HEADERS})
add_library(mirevane_platform INTERFACE)
target_include_directories(mirevane_platform INTERFACE ${MIREVANE_LAYER_ROOTS}/platform)
target_link_libraries(mirevane_platform INTERFACE mirevane_util)

set(MIREVANE_PLATFORM_BACKEND_LIBS "")
foreach(backend IN LISTS MIREVANE_PLATFORM_BACKENDS)
  file(GLOB backend_sources CONFIGURE_DEPENDS ${MIREVANE_SRC}/platform/${backend}/*.cpp)
  if(NOT backend_sources)
    continue()
  endif()
  mirevane_layer_root(platform_${backend} platform/${backend})
  add_library(mirevane_platform_${backend} STATIC ${backend_sources})
  target_include_directories(mirevane_platform_${backend} PUBLIC ${MIREVANE_LAYER_ROOTS}/platform_${backend}
    ${MIREVANE_LAYER_ROOTS}/platform)
  target_link_libraries(mirevane_platform_${backend} PUBLIC mirevane_util)
  list(APPEND MIREVANE_PLATFORM_BACKEND_LIBS mirevane_platform_${backend})
endforeach()
# Whatever uses an interface links the backend behind it, but never sees the backend's headers.
list(TRANSFORM MIREVANE_PLATFORM_BACKEND_LIBS REPLACE "(.+)" "$<LINK_ONLY:\\1>"
  OUTPUT_VARIABLE MIREVANE_PLATFORM_BACKEND_LINKS)
target_link_libraries(mirevane_platform INTERFACE ${MIREVANE_PLATFORM_BACKEND_LINKS})

# shell: the portable part, then its backend
mirevane_src_glob(MIREVANE_SHELL_HEADERS shell/*.hpp)
mirevane_layer_root(shell ${MIREVANE_SHELL_HEADERS})
mirevane_portable_sources(MIREVANE_SHELL_SOURCES ${MIREVANE_SRC}/shell/*.cpp)
add_library(mirevane_shell STATIC ${MIREVANE_SHELL_SOURCES})
target_include_directories(mirevane_shell PUBLIC ${MIREVANE_LAYER_ROOTS}/shell)
target_link_libraries(mirevane_shell PUBLIC mirevane_platform PRIVATE PkgConfig::BROTLI)

mirevane_layer_root(shell_${MIREVANE_SHELL_BACKEND} shell/${MIREVANE_SHELL_BACKEND})
file(GLOB MIREVANE_SHELL_BACKEND_SOURCES CONFIGURE_DEPENDS
  ${MIREVANE_SRC}/shell/${MIREVANE_SHELL_BACKEND}/*.cpp)
add_library(mirevane_shell_backend STATIC ${MIREVANE_SHELL_BACKEND_SOURCES})
target_include_directories(mirevane_shell_backend PUBLIC ${MIREVANE_LAYER_ROOTS}/shell_${MIREVANE_SHELL_BACKEND})
target_link_libraries(mirevane_shell_backend PUBLIC mirevane_shell
  PRIVATE PkgConfig::SODIUM)

# modules: one library each. A module is src/<name>.hpp with src/<name>.cpp, src/<name>_*.cpp and
# the folder src/<name>/. Each links what its files include: the layers, and the other modules
# whose headers it names (publicly when one of its headers names them), read from the #include
# lines, so a module's links always match its includes. The links must run one way: a cycle
# fails the configure step, as an include up a layer fails the build.
mirevane_src_glob(MIREVANE_MODULE_HEADERS *.hpp)
list(TRANSFORM MIREVANE_MODULE_HEADERS REPLACE "\\.hpp$" "" OUTPUT_VARIABLE MIREVANE_MODULES)

# The module a path under src/ (a source, or a header as an include names it) belongs to, or "".
function(mirevane_module_of path out)
  string(REGEX MATCH "^[a-z0-9]+" name "${path}")
  if(NOT name IN_LIST MIREVANE_MODULES)
    set(name "")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The libraries the quoted includes of `files` name, other than `module` itself.
function(mirevane_included_libs module out)
  set(libs "")
  foreach(file IN LISTS ARGN)
    file(STRINGS ${MIREVANE_SRC}/${file} lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      mirevane_module_of("${header}" included)
      if(header MATCHES "^(util|platform|shell)/")
        list(APPEND libs mirevane_${CMAKE_MATCH_1})
      elseif(included AND NOT included STREQUAL module)
        list(APPEND libs mirevane_${included})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# The libraries outside the tree that a module's sources use.
set(MIREVANE_MODULE_PACKAGES_agents PkgConfig::SODIUM)
set(MIREVANE_MODULE_PACKAGES_media PkgConfig::WEBP PkgConfig::TURBOJPEG)
set(MIREVANE_MODULE_PACKAGES_net PkgConfig::CURL)
set(MIREVANE_MODULE_PACKAGES_spend PkgConfig::SODIUM date-tz)
set(MIREVANE_MODULE_PACKAGES_updates PkgConfig::SODIUM)
set(MIREVANE_MODULE_PACKAGES_upnext PkgConfig::ICAL PkgConfig::SODIUM date-tz)
set(MIREVANE_MODULE_PACKAGES_usage date-tz)
set(MIREVANE_MODULE_PACKAGES_wallpaper PkgConfig::PNG PkgConfig::JPEG PkgConfig::TURBOJPEG PkgConfig::WEBP)
set(MIREVANE_MODULE_PACKAGES_zones date-tz)

mirevane_src_glob(MIREVANE_MODULE_FILES *.cpp */*.cpp */*.hpp)
list(FILTER MIREVANE_MODULE_FILES EXCLUDE REGEX "^(app|util|platform|shell)/")
foreach(file IN LISTS MIREVANE_MODULE_FILES)
  mirevane_module_of("${file}" module)
  if(NOT module)
    message(FATAL_ERROR "src/${file} belongs to no module: a module is src/<name>.hpp with its sources beside it")
  endif()
  list(APPEND MIREVANE_MODULE_FILES_${module} ${file})
endforeach()

add_library(mirevane_modules INTERFACE)
foreach(module IN LISTS MIREVANE_MODULES)
  set(lib mirevane_${module})
  set(entries ${module}.hpp)
  if(IS_DIRECTORY ${MIREVANE_SRC}/${module})
    list(APPEND entries ${module})
  endif()
  mirevane_layer_root(${module} ${entries})
  set(files ${MIREVANE_MODULE_FILES_${module}})
  set(sources ${files})
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "${MIREVANE_OTHER_SUFFIX}\\.cpp$")
  list(TRANSFORM sources PREPEND ${MIREVANE_SRC}/)
  set(headers ${module}.hpp ${files})
  list(FILTER headers INCLUDE REGEX "\\.hpp$")
  mirevane_included_libs(${module} public_links ${headers})
  mirevane_included_libs(${module} private_links ${files})
  if(public_links)
    list(REMOVE_ITEM private_links ${public_links})
  endif()
  add_library(${lib} STATIC ${sources})
  target_include_directories(${lib} PUBLIC ${MIREVANE_LAYER_ROOTS}/${module})
  target_compile_definitions(${lib} PUBLIC USE_OS_TZDB=1 HAS_REMOTE_API=0)
  target_link_libraries(${lib} PUBLIC ${public_links} PRIVATE ${private_links} ${MIREVANE_MODULE_PACKAGES_${module}})
  target_link_libraries(mirevane_modules INTERFACE ${lib})
  set(uses ${public_links} ${private_links})
  list(FILTER uses EXCLUDE REGEX "^mirevane_(util|platform|shell)$")
  list(TRANSFORM uses REPLACE "^mirevane_" "")
  set(MIREVANE_MODULE_USES_${module} ${uses})
endforeach()

# The modules in an order where each comes after every module it uses; what can't be placed
# lies on a cycle or behind one.
set(placed "")
set(waiting ${MIREVANE_MODULES})
while(waiting)
  set(progress FALSE)
  foreach(module IN LISTS waiting)
    set(uses ${MIREVANE_MODULE_USES_${module}})
    if(placed)
      list(REMOVE_ITEM uses ${placed})
    endif()
    if(NOT uses)
      list(APPEND placed ${module})
      list(REMOVE_ITEM waiting ${module})
      set(progress TRUE)
    endif()
  endforeach()
  if(NOT progress)
    set(lines "")
    foreach(module IN LISTS waiting)
      set(uses ${MIREVANE_MODULE_USES_${module}})
      if(placed)
        list(REMOVE_ITEM uses ${placed})
      endif()
      list(JOIN uses ", " uses)
      string(APPEND lines "\n  ${module} includes ${uses}")
    endforeach()
    message(FATAL_ERROR "These modules include one another in a cycle, or include one that does; make the "
      "lower one of the cycle hear the other through a callback or an interface handed in at start-up:${lines}")
  endif()
endwhile()

# app: everything but the entry point, so the tests can link it; the generated sources
# (embedded pages, icon) and headers (page build, resources) belong here.
mirevane_layer_root(app app)
mirevane_portable_sources(MIREVANE_APP_SOURCES ${MIREVANE_SRC}/app/*.cpp)
list(FILTER MIREVANE_APP_SOURCES EXCLUDE REGEX "/src/app/main\\.cpp$")
add_library(mirevane_app STATIC ${MIREVANE_APP_SOURCES} ${MIREVANE_GENERATED_SOURCES})
target_include_directories(mirevane_app PUBLIC ${MIREVANE_LAYER_ROOTS}/app ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(mirevane_app PUBLIC mirevane_modules mirevane_shell_backend PRIVATE PkgConfig::PNG)
if(MIREVANE_PAGES)
  add_dependencies(mirevane_app mirevane_pages)
endif()

include(cmake/pch.cmake)
mirevane_pch_holder(mirevane_pch)
list(TRANSFORM MIREVANE_MODULES PREPEND mirevane_ OUTPUT_VARIABLE MIREVANE_MODULE_LIBS)
mirevane_use_pch(mirevane_pch mirevane_util ${MIREVANE_PLATFORM_BACKEND_LIBS} mirevane_shell mirevane_shell_backend
  ${MIREVANE_MODULE_LIBS} mirevane_app)

# Every header compiled alone, twice over, with only its own layer's view of the tree: one
# generated source per header, one object library per layer.
# cmake --build <dir> --target header_check
function(mirevane_header_layer header out)
  if(header MATCHES "^util/")
    set(lib mirevane_util)
  elseif(header MATCHES "^platform/([^/]+)/")
    set(lib mirevane_platform_${CMAKE_MATCH_1})
  elseif(header MATCHES "^platform/")
    set(lib mirevane_platform)
  elseif(header MATCHES "^shell/${MIREVANE_SHELL_BACKEND}/")
    set(lib mirevane_shell_backend)
  elseif(header MATCHES "^shell/[^/]+/")
    set(lib "")
  elseif(header MATCHES "^shell/")
    set(lib mirevane_shell)
  elseif(header MATCHES "^app/")
    set(lib mirevane_app)
  else()
    mirevane_module_of("${header}" module)
    set(lib mirevane_${module})
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE MIREVANE_HEADERS RELATIVE ${MIREVANE_SRC} CONFIGURE_DEPENDS ${MIREVANE_SRC}/*.hpp)
list(SORT MIREVANE_HEADERS)
set(MIREVANE_HEADER_CHECK_DIR ${CMAKE_BINARY_DIR}/header_check)
set(MIREVANE_HEADER_CHECK_LIBS "")
foreach(header IN LISTS MIREVANE_HEADERS)
  mirevane_header_layer(${header} lib)
  if(NOT lib OR NOT TARGET ${lib})
    continue()
  endif()
  string(REPLACE "/" "__" check_name ${header})
  set(check_source ${MIREVANE_HEADER_CHECK_DIR}/${check_name}.cpp)
  file(CONFIGURE OUTPUT ${check_source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
  list(APPEND MIREVANE_HEADER_CHECK_SOURCES_${lib} ${check_source})
  if(NOT lib IN_LIST MIREVANE_HEADER_CHECK_LIBS)
    list(APPEND MIREVANE_HEADER_CHECK_LIBS ${lib})
  endif()
endforeach()
add_custom_target(header_check)
foreach(lib IN LISTS MIREVANE_HEADER_CHECK_LIBS)
  add_library(${lib}_header_check OBJECT EXCLUDE_FROM_ALL ${MIREVANE_HEADER_CHECK_SOURCES_${lib}})
  target_link_libraries(${lib}_header_check PRIVATE ${lib})
  add_dependencies(header_check ${lib}_header_check)
endforeach()
