// The pages' backend in this process: a command's round trip (posted, answered on the page's
// stream) alone and while 200 slow connections are held, a page load, and the memory an open
// stream costs.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/loopback/server.hpp"

namespace {

using namespace std::chrono_literals;

// A blocking loopback TCP client for one test connection. Received bytes collect in buffer_, so
// bytes read past a marker are kept for the next until call instead of being lost.
class Raw {
public:
    // The socket is opened close-on-exec and connected to 127.0.0.1. htons and htonl put the port
    // and address into network byte order.
    explicit Raw(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    // MSG_NOSIGNAL makes a send to a peer that has closed fail with an error instead of raising
    // SIGPIPE. The send result is discarded.
    void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // Reads until `marker` has arrived; answers what came.
    std::string until(std::string_view marker) {
        // recv blocks until data comes. A return of 0 (peer closed) or an error ends the loop even
        // if the marker never arrived.
        while (buffer_.find(marker) == std::string::npos) {
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = buffer_.find(marker);
        // With a buffer of "A\n\nB" and marker "\n\n", end is 1 and taken is 3, so "A\n\n" is
        // returned and "B" stays buffered. Without the marker, the whole buffer is returned.
        const std::size_t taken = end == std::string::npos ? buffer_.size() : end + marker.size();
        std::string out = buffer_.substr(0, taken);
        buffer_.erase(0, taken);
        return out;
    }

private:
    int fd_;
    std::string buffer_;
};

// VmRSS is reported in kB, as in "VmRSS:   12345 kB". stoull skips the leading spaces and stops at
// the space before "kB", giving 12345 * 1024. Returns 0 if no such line is read.
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A running server with one window, its cookie and an open stream.
struct Fixture {
    // The process id in the name keeps separate benchmark processes from sharing one folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("loopback-bench-" + std::to_string(::getpid()));
    shell::App app;
    std::shared_ptr<shell::loopback::Server> server;
    std::thread loop;
    std::string host, cookie, origin, stream_id;
    std::unique_ptr<Raw> stream;
    // A 200 KiB body served as /index.html. The Pages callback hands out a std::span over this
    // string, which does not copy it, so the Fixture must keep it alive while the server runs.
    std::string page = std::string(200 * 1024, 'x');

    Fixture() {
        std::filesystem::create_directories(folder);
        // Grants the "desktop" window the event listen and unlisten permissions.
        app.set_capability({{"desktop"}, {"plugin:event|listen", "plugin:event|unlisten"}, true});
        // Every command gets the same small fixed answer, so a round trip measures the transport
        // rather than any handler work.
        app.set_command_handler([](shell::App&, const shell::Invocation&, shell::Reply reply) {
            reply(shell::Json{{"accent", "#3b82f6"}, {"clock", true}});
        });
        auto started = shell::loopback::Server::start(
            app, {folder, std::nullopt, {}}, [this](const std::string&, const std::string&, const std::string&) {
                shell::Pages pages;
                pages.files = {
                    {"/index.html", std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size())}};
                return pages;
            });
        server = *started;
        app.set_backend(server);
        // app.run takes its own thread, leaving the constructor free to drive the server over
        // sockets.
        loop = std::thread([this] { (void)app.run([](shell::App&) -> util::Result<void> { return {}; }); });
        shell::WindowSpec spec;
        spec.label = "desktop";
        (void)app.create_window(spec);
        const std::string launch = *server->launch_address("desktop");
        host = std::string(shell::loopback::pages_host) + ":" + std::to_string(server->port());
        origin = "http://" + host;
        Raw launcher(server->port());
        // Requests the launch address from its "/launch" path onward. The cookie the answer sets
        // authorises the later stream and invoke requests.
        launcher.send("GET " + launch.substr(launch.find("/launch")) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        const std::string head = launcher.until("\r\n\r\n");
        // 12 is the length of "Set-Cookie: ". For "Set-Cookie: s=abc; Path=/", cookie becomes
        // "s=abc".
        const auto at = head.find("Set-Cookie: ") + 12;
        cookie = head.substr(at, head.find(';', at) - at);
        stream = open_stream();
        // The stream's first event ends in a blank line and carries "stream":"<id>". 10 is the
        // length of the "stream":" prefix.
        const std::string ready = stream->until("\n\n");
        const auto id_at = ready.find("\"stream\":\"") + 10;
        stream_id = ready.substr(id_at, ready.find('"', id_at) - id_at);
    }
    // Ends the app's run loop and joins its thread before stopping the server, then removes the
    // folder.
    ~Fixture() {
        app.exit(0);
        loop.join();
        server->stop();
        std::filesystem::remove_all(folder);
    }
    std::unique_ptr<Raw> open_stream() {
        auto raw = std::make_unique<Raw>(server->port());
        raw->send("GET /__ipc/stream?window=desktop HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n");
        return raw;
    }
    // The body names stream_id, so the answer is delivered on the fixture's open stream. The id
    // differs on each call.
    std::string call(int id) const {
        const std::string body =
            "{\"stream\":\"" + stream_id + "\",\"id\":" + std::to_string(id) + ",\"command\":\"get_look\",\"args\":{}}";
        return "POST /__ipc/invoke HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\nOrigin: " + origin +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
};

// Each slow connection sends a request line and Host header but never the closing blank line. Its
// head stays unfinished, and the connection stays open for the whole run.
void round_trips(benchmark::State& state, int slow_connections) {
    Fixture fixture;
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < slow_connections; ++i) {
        slow.push_back(std::make_unique<Raw>(fixture.server->port()));
        slow.back()->send("GET / HTTP/1.1\r\nHost: " + fixture.host + "\r\n");
    }
    Raw poster(fixture.server->port());
    std::vector<double> micros;
    int id = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        poster.send(fixture.call(++id));
        // The timed span covers both the POST's response head and the event on the stream. Any
        // response body stays in poster's buffer and is taken together with the next head.
        poster.until("\r\n\r\n");
        fixture.stream->until("\n\n");
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // With 2000 iterations, p50 is micros[1000] and p99 is micros[1980].
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_GetLookRoundTrip(benchmark::State& state) { round_trips(state, 0); }
BENCHMARK(BM_GetLookRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_GetLookRoundTripBeside200SlowConnections(benchmark::State& state) { round_trips(state, 200); }
BENCHMARK(BM_GetLookRoundTripBeside200SlowConnections)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// brotli only adds the Accept-Encoding header. Both registered benchmarks pass true.
void page_loads(benchmark::State& state, int slow_connections, bool brotli) {
    Fixture fixture;
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < slow_connections; ++i) {
        slow.push_back(std::make_unique<Raw>(fixture.server->port()));
        slow.back()->send("GET / HTTP/1.1\r\nHost: " + fixture.host + "\r\n");
    }
    // Connection: close makes the server end the connection after the response, which is what lets
    // the read below finish.
    const std::string request = "GET / HTTP/1.1\r\nHost: " + fixture.host + "\r\nCookie: " + fixture.cookie +
                                (brotli ? "\r\nAccept-Encoding: gzip, deflate, br" : "") +
                                "\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        Raw client(fixture.server->port());
        client.send(request);
        // Unless a 0x01 byte arrives, until returns only when recv reports the close, so the whole
        // response is read.
        benchmark::DoNotOptimize(client.until("\x01"));  // read to the end
    }
}

void BM_PageLoad(benchmark::State& state) { page_loads(state, 0, true); }
BENCHMARK(BM_PageLoad)->Unit(benchmark::kMicrosecond);
void BM_PageLoadBeside200SlowConnections(benchmark::State& state) { page_loads(state, 200, true); }
BENCHMARK(BM_PageLoadBeside200SlowConnections)->Unit(benchmark::kMicrosecond);

void BM_MemoryPerOpenStream(benchmark::State& state) {
    Fixture fixture;
    std::vector<std::unique_ptr<Raw>> streams;
    for (auto _ : state) {
        // RSS is taken before and after opening 400 streams. Each stream's first event is awaited
        // so the server has set it up, and the difference is divided by 400.
        const std::size_t before = resident_bytes();
        for (int i = 0; i < 400; ++i) {
            streams.push_back(fixture.open_stream());
            streams.back()->until("\n\n");
        }
        state.counters["bytes_per_stream"] = static_cast<double>(resident_bytes() - before) / 400.0;
        // Closing all 400 connections at once.
        streams.clear();
    }
}
BENCHMARK(BM_MemoryPerOpenStream)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
