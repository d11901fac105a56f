# The Windows compile check: every portable source compiled (not linked) by the MinGW-w64
# toolchain. Portable means util, settings, the modules and the shell without its loopback
# backend, plus the platform interfaces; the app layer and the posix/standin backends are not.
if(NOT WIN32)
  message(FATAL_ERROR "The Windows compile check needs -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake")
endif()

# The third-party headers the portable code includes, reached through a folder of links to just
# those headers, so the build machine's own C library headers in /usr/include stay out.
set(wincheck_headers ${CMAKE_BINARY_DIR}/third_party_include)
file(REMOVE_RECURSE ${wincheck_headers})
file(MAKE_DIRECTORY ${wincheck_headers})
foreach(entry IN ITEMS nlohmann date libical curl sodium sodium.h idn2.h brotli boost jpeglib.h jconfig.h
    jmorecfg.h jerror.h turbojpeg.h webp png.h pngconf.h pnglibconf.h stb)
  foreach(root IN ITEMS /usr/include /usr/include/x86_64-linux-gnu)
    if(EXISTS ${root}/${entry})
      file(CREATE_LINK ${root}/${entry} ${wincheck_headers}/${entry} SYMBOLIC)
      break()
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE wincheck_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER wincheck_sources EXCLUDE REGEX "/src/app/")
list(FILTER wincheck_sources EXCLUDE REGEX "/src/platform/(posix|standin)/")
list(FILTER wincheck_sources EXCLUDE REGEX "/src/shell/loopback/")
list(FILTER wincheck_sources EXCLUDE REGEX "_posix\\.cpp$")

# The platform interfaces are headers: one generated source includes each of them.
file(GLOB wincheck_platform_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.hpp)
set(wincheck_platform_source ${CMAKE_BINARY_DIR}/platform_interfaces.cpp)
set(wincheck_platform_text "")
foreach(header IN LISTS wincheck_platform_headers)
  string(APPEND wincheck_platform_text "#include \"${header}\"\n")
endforeach()
file(CONFIGURE OUTPUT ${wincheck_platform_source} CONTENT "${wincheck_platform_text}")

# The one version source, as the other builds generate it.
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.hpp.in ${CMAKE_BINARY_DIR}/generated/version/util/version.hpp @ONLY)

# An object library: each source is compiled and nothing is linked.
add_library(mirevane_wincheck OBJECT ${wincheck_sources} ${wincheck_platform_source})
target_include_directories(mirevane_wincheck PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated
  ${CMAKE_BINARY_DIR}/generated/version)
target_include_directories(mirevane_wincheck SYSTEM PRIVATE ${wincheck_headers})
# The date library reads Windows' own time-zone data there, not a system tzdb.
target_compile_definitions(mirevane_wincheck PRIVATE USE_OS_TZDB=0 HAS_REMOTE_API=0
  CURL_STATICLIB SODIUM_STATIC)
# Pedantic errors refuse compiler extensions that other Windows compilers lack, such as __int128.
target_compile_options(mirevane_wincheck PRIVATE -Wpedantic -Werror=pedantic)
