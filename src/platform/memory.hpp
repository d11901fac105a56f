#pragma once

namespace platform {

// Hands the pages the allocator holds free back to the system. After a burst of small allocations
// freed together (a large request read, acted on and dropped), glibc's allocator keeps those pages
// for good; here they are trimmed. On Windows the process heap gives large free runs back by
// itself, and the backend compacts it (HeapCompact) for the rest.
void release_free_memory();

}  // namespace platform
