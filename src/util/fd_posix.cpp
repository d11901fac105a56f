#include "util/fd_posix.hpp"

#include <unistd.h>

namespace util {

// Closes the descriptor unless none was held or it was released.
Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace util
