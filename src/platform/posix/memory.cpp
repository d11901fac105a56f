/*
 * Asks the glibc allocator to return unused heap memory to the system; with other C libraries
 * release_free_memory does nothing.
 */
#include "platform/memory.hpp"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace platform
