/*
 * Delivers one line over a fresh Unix-domain stream connection to a socket path, closing the
 * connection after each send.
 */
#include "support/instance_line.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {

bool send_line(const std::filesystem::path& socket_path, const std::string& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // sun_path must keep room for the terminating zero, which the zeroed address already supplies.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    path.copy(address.sun_path, path.size());
    // MSG_NOSIGNAL turns a peer that has gone into a failed send instead of a SIGPIPE.
    const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent;
}

}  // namespace testing_support
