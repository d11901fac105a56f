/*
 * Checks whether a TCP endpoint can be reached and lists network interfaces. connect parses a
 * numeric IPv4 or IPv6 address, starts a nonblocking connection and waits for it for up to the
 * time-out; the socket is closed on return. adapters walks getifaddrs once per interface name and
 * reads each interface's hardware type and operational state from a sysfs-style folder given at
 * construction. The kernel's hardware type is mapped to the program's interface types, and no
 * state is kept between calls.
 */
#include "platform/net_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>

#include "util/fd_posix.hpp"

namespace platform {
namespace {

// Returns the file's first line, or an empty string when the file can't be opened or is empty; an
// empty type then parses as 0 and an empty state counts as down.
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The interface types the program tells apart, from the kernel's hardware types.
std::uint32_t if_type(const std::string& arp_type) {
    // When the text doesn't parse, value stays 0, which matches no case and falls to the default.
    unsigned value = 0;
    std::from_chars(arp_type.data(), arp_type.data() + arp_type.size(), value);
    switch (value) {
        case ARPHRD_LOOPBACK: return if_type_software_loopback;
        case ARPHRD_PPP: return if_type_ppp;
        case ARPHRD_NONE:  // tun and WireGuard
            return if_type_prop_virtual;
        default: return 6;  // ethernet
    }
}

class PosixNetProbe final : public NetProbe {
public:
    explicit PosixNetProbe(std::string sys_net) : sys_net_(std::move(sys_net)) {}

    util::Result<void> connect(const ProbeTarget& target, std::chrono::milliseconds timeout) override {
        sockaddr_storage address{};
        socklen_t length = 0;
        // Both views alias one sockaddr_storage, which is large enough for either family; only the
        // view whose parse succeeds is filled and passed on.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        // Only literal addresses are accepted; no name lookup is done, so a host name is an error.
        if (::inet_pton(AF_INET, target.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(target.port);
            length = sizeof *v4;
        } else if (::inet_pton(AF_INET6, target.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(target.port);
            length = sizeof *v6;
        } else {
            return util::Error{"not a numeric address: " + target.address};
        }
        // The socket is nonblocking so that connect returns at once with EINPROGRESS, and the wait
        // below can be bounded by `timeout`.
        const util::Fd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return util::system_error(errno);
        // A connection that completes at once needs no wait.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0) return {};
        if (errno != EINPROGRESS) return util::system_error(errno);
        pollfd p{fd.get(), POLLOUT, 0};
        int ready = 0;
        // poll is retried when a signal interrupts it. POLLOUT means the handshake has finished,
        // whether it succeeded or failed.
        do {
            ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return util::system_error(errno);
        if (ready == 0) return util::system_error(ETIMEDOUT);
        int error = 0;
        socklen_t size = sizeof error;
        // Being writable doesn't mean success: SO_ERROR holds the outcome of the connect, such as
        // ECONNREFUSED when the port is closed.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return util::system_error(errno);
        if (error != 0) return util::system_error(error);
        return {};
    }

    util::Result<std::vector<Adapter>> adapters() override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return util::system_error(errno);
        std::vector<Adapter> out;
        std::set<std::string> seen;
        for (auto* a = list; a; a = a->ifa_next) {
            // getifaddrs returns one entry per address, so an interface with both IPv4 and IPv6
            // addresses appears several times; the set keeps only its first entry, and the flags
            // below come from that entry.
            if (!a->ifa_name || !seen.insert(a->ifa_name).second) continue;
            const std::string name = a->ifa_name;
            const std::string folder = sys_net_ + "/" + name;
            const std::string state = read_line(folder + "/operstate");
            // Point-to-point tunnels report "unknown" while they carry traffic.
            const bool running = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
            // An interface counts as up when operstate reads "up", or reads "unknown" while IFF_UP
            // and IFF_RUNNING are both set. For example, a tun device reporting "unknown" with
            // both flags set counts as up.
            out.push_back(
                Adapter{if_type(read_line(folder + "/type")), state == "up" || (state == "unknown" && running), name});
        }
        ::freeifaddrs(list);
        return out;
    }

private:
    // The folder holding one subfolder per interface, each with its own operstate and type files.
    const std::string sys_net_;
};

}  // namespace

std::unique_ptr<NetProbe> make_net_probe(const std::string& sys_net) {
    return std::make_unique<PosixNetProbe>(sys_net);
}

}  // namespace platform
