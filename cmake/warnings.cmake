# Warning flags for every target, and the sanitizer builds the presets ask for.
# CI turns warnings into errors: a non-empty CI environment variable, or MIREVANE_WERROR=ON.
option(MIREVANE_WERROR "Treat compiler warnings as errors" OFF)
option(MIREVANE_TSAN "Build with ThreadSanitizer (the threaded suites)" OFF)

add_compile_options(-Wall -Wextra)
# Only the unoptimised builds: GCC's flow warnings at -O2 (the ThreadSanitizer build) and clang's
# fuzzing build report false positives that the debug build, which compiles every source, doesn't.
if((MIREVANE_WERROR OR (DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false|FALSE|no)$"))
   AND NOT MIREVANE_TSAN AND NOT MIREVANE_FUZZ)
  add_compile_options(-Werror)
  # GCC 12 at -O3 guesses sizes from the ranges it tracked through inlined code, and misses: a
  # literal joined to a temporary string is "overflowing" or "overlapping", a two-digit hour of a
  # time "may be truncated". The release build, which anyone runs, keeps those as warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND CMAKE_BUILD_TYPE STREQUAL "Release")
    add_compile_options(-Wno-error=stringop-overflow -Wno-error=restrict -Wno-error=format-truncation)
  endif()
endif()

if(MIREVANE_TSAN)
  if(MIREVANE_SANITIZE)
    message(FATAL_ERROR "MIREVANE_TSAN and MIREVANE_SANITIZE can't be combined")
  endif()
  # -Wno-tsan: GCC warns that ThreadSanitizer can't see the standalone fences inside the
  # networking library's headers; that is the sanitizer's limit, not a fault of ours.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
