/*
 * Implements the test web server and certificate helper declared in fake_https.hpp. Certificates
 * come from three runs of the openssl tool into a per-process temporary folder and are cached by
 * name for the life of the process. FakeServer owns a Service in which one thread runs the Asio
 * loop that accepts connections and does every read and write, while matching handlers run on a
 * four-thread pool. Each GET is recorded, and its handler's reply is posted back to the
 * connection's executor. The Connection then writes the reply whole or chunked, or writes part of
 * it and holds the connection in Service::held until the destructor stops the loop.
 */
#include "support/fake_https.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "util/url.hpp"

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Runs the openssl tool with the given arguments (no shell), quietly; true on success.
bool run_openssl(const std::vector<std::string>& args) {
    // argv points into `all`, which outlives execvp; the list ends with the null pointer that exec
    // requires.
    std::vector<char*> argv;
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    // In the child, stdout and stderr go to /dev/null. If exec fails, the child leaves with 127
    // through _exit, which skips the parent's atexit handlers and stream flushes.
    if (child == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null != nullptr) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execvp("openssl", argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    // Only a normal exit with status 0 counts as success; a signal or any nonzero status,
    // including the 127 above, is a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct CertificateFolder {
    fs::path folder;
    TestCertificates certificates;

    // The folder name combines the process id and a random number, so parallel test processes and
    // several authorities never share a folder.
    explicit CertificateFolder(const std::string& name) {
        std::random_device random;
        folder = fs::temp_directory_path() /
                 ("mirevane-test-ca-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(random()));
        fs::create_directories(folder);
        certificates.ca_file = folder / "ca.pem";
        certificates.cert_file = folder / "server.pem";
        certificates.key_file = folder / "server.key";
        const auto ca_key = (folder / "ca.key").string();
        const auto csr = (folder / "server.csr").string();
        const auto ext = folder / "server.ext";
        {
            std::ofstream out(ext);
            out << "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        }
        // Three steps, each run only if the previous one succeeded. First a self-signed EC
        // authority valid for two days, then a server key and signing request, then that request
        // signed by the authority with the extensions file.
        const bool made =
            run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", ca_key, "-out", certificates.ca_file.string(), "-days", "2", "-subj",
                         "/CN=Mirevane test authority " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
            run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                         certificates.key_file.string(), "-out", csr, "-subj", "/CN=127.0.0.1"}) &&
            run_openssl({"x509", "-req", "-in", csr, "-CA", certificates.ca_file.string(), "-CAkey", ca_key,
                         "-CAcreateserial", "-out", certificates.cert_file.string(), "-days", "2", "-extfile",
                         ext.string()});
        if (!made) throw std::runtime_error("openssl couldn't make the test certificates");
    }
    CertificateFolder(const CertificateFolder&) = delete;
    CertificateFolder& operator=(const CertificateFolder&) = delete;
    // Errors are ignored so that removal in the destructor never throws.
    ~CertificateFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

}  // namespace

// Each name is created at most once under the mutex, and later calls return the same object, whose
// address stays stable because the map holds it through unique_ptr. If creation throws, the slot
// stays empty and the next call tries again. The folders are removed when the static map is
// destroyed at exit.
const TestCertificates& test_certificates(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CertificateFolder>> made;
    std::lock_guard lock(mutex);
    auto& slot = made[name];
    if (!slot) slot = std::make_unique<CertificateFolder>(name);
    return slot->certificates;
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Handler = std::function<FakeReply(const FakeRequest&)>;

// Everything the connections share. All socket work runs on the one I/O thread; the
// tests' handlers run on a small pool beside it, so a handler that sleeps holds up only
// its own connection.
struct Service {
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::thread_pool handler_pool{4};
    std::thread runner;
    bool secure = false;
    // Stays -1 until the constructor has the acceptor listening; running() tests it.
    int port = -1;

    mutable std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::vector<FakeRequest> requests;

    // Connections that were told to stall stay open here until the server stops (I/O thread only).
    std::vector<std::shared_ptr<void>> held;

    // Keeps the request and answers the handler for its path (empty when there is none).
    Handler record(const FakeRequest& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        const auto it = handlers.find(request.path);
        // The handler is copied out so it can run after the lock is released, unaffected by a
        // later on() for the same path.
        return it != handlers.end() ? it->second : Handler{};
    }
    void accept();
};

FakeRequest fake_request(const http::request<http::string_body>& message) {
    FakeRequest request;
    request.target = std::string(message.target());
    const auto mark = request.target.find('?');
    // A server sees the path with its percent escapes decoded.
    request.path = util::url::percent_decode(std::string_view(request.target).substr(0, mark));
    // The query stays undecoded, and it stays empty when there is no '?'.
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    for (const auto& field : message) request.headers.emplace(field.name_string(), field.value());
    return request;
}

// A throwing handler becomes a 500 reply instead of escaping into a pool thread.
FakeReply call(const Handler& handler, const FakeRequest& request) {
    try {
        return handler(request);
    } catch (const std::exception&) {
        return status_reply(500);
    }
}

// Statuses that carry no body whatever the reply holds.
bool bodiless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// One HTTP connection, plain or TLS depending on Stream. Every async callback holds a shared_ptr
// to it, so it lives while an operation is pending or while Service::held keeps it. It cycles
// through read, dispatch, answer and write, and on keep-alive goes back to read.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Service& service, Stream stream) : service_(service), stream_(std::move(stream)) {}

    void start() {
        if constexpr (tls) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error) self->read();
                                    });
        } else {
            read();
        }
    }

private:
    static constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;

    void read() {
        // Reset so that each request on a keep-alive connection is parsed into an empty message;
        // buffer_ keeps any bytes already read past the previous request.
        message_ = {};
        http::async_read(stream_, buffer_, message_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error) self->dispatch();
                         });
    }

    void dispatch() {
        keep_alive_ = message_.keep_alive();
        // Non-GET requests get 404 and are not recorded.
        if (message_.method() != http::verb::get) {
            answer(status_reply(404));
            return;
        }
        FakeRequest request = fake_request(message_);
        Handler handler = service_.record(request);
        if (!handler) {
            answer(status_reply(404));
            return;
        }
        // The handler runs on the pool so a slow one blocks only this connection. Its reply is
        // posted back to the stream's executor, so answer and every write happen on the I/O
        // thread.
        asio::post(service_.handler_pool,
                   [self = this->shared_from_this(), handler = std::move(handler), request = std::move(request)] {
                       FakeReply reply = call(handler, request);
                       asio::post(self->stream_.get_executor(),
                                  [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
                   });
    }

    void answer(FakeReply reply) {
        reply_ = std::move(reply);
        // A status outside 100 to 999 cannot be sent as a three-digit code, so it is replaced by
        // 500.
        if (reply_.status < 100 || reply_.status > 999) reply_ = status_reply(500);
        switch (reply_.mode) {
            case FakeReply::Body::Length: write_whole(); break;
            // Holds the connection without writing even a status line.
            case FakeReply::Body::StallHeaders: service_.held.push_back(this->shared_from_this()); break;
            case FakeReply::Body::Chunked:
            case FakeReply::Body::Stall: write_head(); break;
        }
    }

    template <class Body>
    void fill_head(http::response<Body>& head) const {
        head.version(message_.version());
        head.result(static_cast<unsigned>(reply_.status));
        head.keep_alive(keep_alive_);
        for (const auto& [name, value] : reply_.headers) head.insert(name, value);
    }

    void write_whole() {
        auto whole = std::make_shared<http::response<http::string_body>>();
        fill_head(*whole);
        // Content-Type and body are set only for a non-empty body on a status that may carry one;
        // prepare_payload then sets the length headers to match.
        if (!reply_.body.empty() && !bodiless(reply_.status)) {
            whole->set(http::field::content_type, reply_.content_type);
            whole->body() = reply_.body;
        }
        whole->prepare_payload();
        // `whole` is captured so that the response outlives the asynchronous write.
        http::async_write(
            stream_, *whole,
            [self = this->shared_from_this(), whole](beast::error_code error, std::size_t) { self->finish(error); });
    }

    void write_head() {
        // The head and its serializer are members because the chunk writes after
        // async_write_header still belong to this response.
        head_.emplace();
        fill_head(*head_);
        head_->set(http::field::content_type, reply_.content_type);
        head_->chunked(true);
        serializer_.emplace(*head_);
        http::async_write_header(stream_, *serializer_,
                                 [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                     if (!error) self->write_chunk(0);
                                 });
    }

    void write_chunk(std::size_t at) {
        const std::string& body = reply_.body;
        if (at >= body.size()) {
            // Stall skips the last chunk and parks the connection, so the client sees a body that
            // never ends.
            if (reply_.mode == FakeReply::Body::Stall) {
                service_.held.push_back(this->shared_from_this());
                return;
            }
            asio::async_write(
                stream_, http::make_chunk_last(),
                [self = this->shared_from_this()](beast::error_code error, std::size_t) { self->finish(error); });
            return;
        }
        // A chunk_size of 0 is treated as 1. For example, a 10-byte body with chunk_size 4 goes
        // out as chunks of 4, 4 and 2 bytes, followed by the last chunk.
        const auto piece = std::min(std::max<std::size_t>(1, reply_.chunk_size), body.size() - at);
        asio::async_write(stream_, http::make_chunk(asio::buffer(body.data() + at, piece)),
                          [self = this->shared_from_this(), next = at + piece](beast::error_code error, std::size_t) {
                              if (!error) self->write_chunk(next);
                          });
    }

    void finish(beast::error_code error) {
        if (error) return;
        // On keep-alive the connection waits for the next request. Otherwise TLS sends its
        // shutdown and plain TCP half-closes its sending side.
        if (keep_alive_) {
            read();
            return;
        }
        if constexpr (tls) {
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Service& service_;
    Stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> message_;
    bool keep_alive_ = false;
    FakeReply reply_;
    std::optional<http::response<http::empty_body>> head_;
    std::optional<http::response_serializer<http::empty_body>> serializer_;
};

void Service::accept() {
    acceptor.async_accept(io, [this](beast::error_code error, tcp::socket socket) {
        // operation_aborted means the acceptor was closed, so accepting stops. Any other error
        // drops only that one socket, and accepting continues.
        if (error == asio::error::operation_aborted) return;
        if (!error) {
            if (secure) {
                using Stream = beast::ssl_stream<beast::tcp_stream>;
                // The TLS stream uses the service's context, which the constructor loaded with the
                // certificate and key.
                std::make_shared<Connection<Stream>>(*this, Stream(beast::tcp_stream(std::move(socket)), tls))->start();
            } else {
                std::make_shared<Connection<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)))->start();
            }
        }
        accept();
    });
}

}  // namespace

struct FakeServer::Impl {
    Service service;
};

// If the certificate or key fails to load, or open, bind or listen fails, the constructor returns
// early with port still -1. running() is then false and no thread starts.
FakeServer::FakeServer(Tls tls, const TestCertificates* certificates) : impl_(std::make_unique<Impl>()) {
    Service& service = impl_->service;
    if (tls == Tls::On) {
        const TestCertificates& use = certificates != nullptr ? *certificates : test_certificates();
        beast::error_code error;
        service.tls.use_certificate_chain_file(use.cert_file.string(), error);
        if (!error) service.tls.use_private_key_file(use.key_file.string(), asio::ssl::context::pem, error);
        if (error) return;
        service.secure = true;
    }
    beast::error_code error;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    service.acceptor.open(loopback.protocol(), error);
    if (!error) service.acceptor.bind(loopback, error);
    if (!error) service.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return;
    const auto bound = service.acceptor.local_endpoint(error);
    if (error) return;
    service.accept();
    // accept is queued before the loop starts, so run() has work and doesn't return at once; each
    // accepted connection queues the next accept.
    service.runner = std::thread([&service] { service.io.run(); });
    service.port = bound.port();
}

FakeServer::~FakeServer() {
    Service& service = impl_->service;
    // The loop is stopped and its thread joined before the pool is stopped, so replies the pool
    // posts afterwards land on a loop that no longer runs.
    service.io.stop();
    if (service.runner.joinable()) service.runner.join();
    // Handlers already running finish; their answers are dropped with the stopped I/O queue.
    service.handler_pool.stop();
    service.handler_pool.join();
    // Dropping these references last releases the service's hold on stalled connections.
    service.held.clear();
}

// The constructor sets a positive port only after the server is listening.
bool FakeServer::running() const { return impl_->service.port > 0; }

int FakeServer::port() const { return impl_->service.port; }

std::string FakeServer::base() const {
    return std::string(impl_->service.secure ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->service.port);
}

void FakeServer::on(const std::string& path, std::function<FakeReply(const FakeRequest&)> handler) {
    std::lock_guard lock(impl_->service.mutex);
    impl_->service.handlers[path] = std::move(handler);
}

void FakeServer::on(const std::string& path, FakeReply reply) {
    // The reply is copied into the handler, so each GET of the path gets the same reply.
    on(path, [reply](const FakeRequest&) { return reply; });
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->service.mutex);
    // Returns a copy taken under the lock, so the list can be read while the server goes on
    // recording.
    return impl_->service.requests;
}

}  // namespace testing_support
