# Draws the wallpaper packs, or copies them from an earlier build that ran the very same generator.
# Drawing takes about a minute of one processor, and the pictures depend only on the generator's
# bytes, so they are kept in the user's cache under the generator's hash.
#   cmake -DPACKGEN=<generator> -DOUT=<folder> -DNAMES=<a;b;...> -P draw_packs.cmake
# MIREVANE_PACK_CACHE names the cache folder; empty turns the cache off.
foreach(input PACKGEN OUT NAMES)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "draw_packs.cmake needs -D${input}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${OUT})

if(DEFINED ENV{MIREVANE_PACK_CACHE})
  set(cache_root "$ENV{MIREVANE_PACK_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(cache_root "$ENV{XDG_CACHE_HOME}/mirevane-packs")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(cache_root "$ENV{HOME}/.cache/mirevane-packs")
else()
  set(cache_root "")
endif()

function(draw)
  execute_process(COMMAND ${PACKGEN} packs ${OUT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "drawing the wallpaper packs failed: ${status}")
  endif()
endfunction()

if(cache_root STREQUAL "")
  draw()
  return()
endif()

file(SHA256 ${PACKGEN} key)
set(entry ${cache_root}/${key})
set(complete TRUE)
foreach(name IN LISTS NAMES)
  if(NOT EXISTS ${entry}/${name}.jpg)
    set(complete FALSE)
  endif()
endforeach()

if(complete)
  foreach(name IN LISTS NAMES)
    file(COPY_FILE ${entry}/${name}.jpg ${OUT}/${name}.jpg)
  endforeach()
  file(TOUCH_NOCREATE ${entry})
  return()
endif()

draw()
# Filled beside the entry and renamed into place, so a build that stops halfway or one running
# beside it never sees a partial set.
string(RANDOM LENGTH 12 suffix)
set(staging ${cache_root}/.staging-${suffix})
file(MAKE_DIRECTORY ${staging})
foreach(name IN LISTS NAMES)
  file(COPY_FILE ${OUT}/${name}.jpg ${staging}/${name}.jpg)
endforeach()
file(REMOVE_RECURSE ${entry})
# A build beside this one may have put the same set in place first; then this copy goes.
file(RENAME ${staging} ${entry} RESULT renamed)
file(REMOVE_RECURSE ${staging})

# Keep the four most recently used sets (about 2 MB each).
file(GLOB entries LIST_DIRECTORIES true ${cache_root}/*)
list(FILTER entries EXCLUDE REGEX "/\\.staging-")
list(LENGTH entries count)
while(count GREATER 4)
  list(GET entries 0 oldest)
  foreach(candidate IN LISTS entries)
    if("${oldest}" IS_NEWER_THAN "${candidate}")
      set(oldest ${candidate})
    endif()
  endforeach()
  file(REMOVE_RECURSE ${oldest})
  list(REMOVE_ITEM entries ${oldest})
  math(EXPR count "${count} - 1")
endwhile()
