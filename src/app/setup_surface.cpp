/*
 * Picks the context's injected thread creator or else system threads, and runs media setup before
 * the load monitors, stopping at the first failure.
 */
#include "app/setup.hpp"

#include "app/setup_media.hpp"
#include "app/threads.hpp"

namespace app {

CreateThread thread_creation(const SetupContext& context) {
    return context.create_thread ? context.create_thread : system_threads();
}

util::Result<void> setup_monitors(SetupContext& context) {
    if (auto r = setup_media(context); !r) return r;
    return setup_load_monitors(context);
}

}  // namespace app
