# Precompiled headers: the JSON library and the standard headers nearly every source includes are
# parsed once per build, not once per source. GCC only: the fuzz build (clang) and the compile
# database clang-tidy reads go without. The header check never uses them, so a header that
# forgets an include still fails there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(pch_default ON)
else()
  set(pch_default OFF)
endif()
option(MIREVANE_PCH "Precompile the heavy headers" ${pch_default})

set(MIREVANE_PCH_HEADERS <nlohmann/json.hpp> <algorithm> <chrono> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)

# One holder target per set of headers; every user reuses its precompiled header, which works
# because every target of a build compiles with the same options.
function(mirevane_pch_holder holder)
  if(NOT MIREVANE_PCH)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/generated/${holder}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled header of ${holder}.\n")
  add_library(${holder} OBJECT ${source})
  target_link_libraries(${holder} PRIVATE nlohmann_json::nlohmann_json ${ARGN})
  target_precompile_headers(${holder} PRIVATE ${MIREVANE_PCH_HEADERS})
endfunction()

function(mirevane_use_pch holder)
  if(MIREVANE_PCH)
    foreach(target IN LISTS ARGN)
      target_precompile_headers(${target} REUSE_FROM ${holder})
    endforeach()
  endif()
endfunction()
