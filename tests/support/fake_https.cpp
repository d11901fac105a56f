#include "support/fake_https.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

// The library is built with TLS support; its header must say so too.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Runs the openssl tool with the given arguments (no shell), quietly; true on success.
bool run_openssl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct CertificateFolder {
    fs::path folder;
    TestCertificates certificates;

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
    ~CertificateFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

}  // namespace

const TestCertificates& test_certificates(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CertificateFolder>> made;
    std::lock_guard lock(mutex);
    auto& slot = made[name];
    if (!slot) slot = std::make_unique<CertificateFolder>(name);
    return slot->certificates;
}

struct FakeServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::string scheme;
    int port = -1;
    std::thread listener;

    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    std::map<std::string, std::function<FakeReply(const FakeRequest&)>> handlers;
    std::vector<FakeRequest> requests;

    // Holds a stalled reply until the server stops (bounded, so a broken test can't hang).
    void stall() {
        std::unique_lock lock(mutex);
        stopping_changed.wait_for(lock, std::chrono::seconds(30), [&] { return stopping; });
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        FakeRequest request;
        request.path = req.path;
        request.target = req.target;
        const auto mark = req.target.find('?');
        if (mark != std::string::npos) request.query = req.target.substr(mark + 1);
        for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
        std::function<FakeReply(const FakeRequest&)> handler;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            const auto it = handlers.find(req.path);
            if (it != handlers.end()) handler = it->second;
        }
        if (!handler) {
            res.status = 404;
            return;
        }
        const FakeReply reply = handler(request);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        switch (reply.mode) {
            case FakeReply::Body::Length:
                if (!reply.body.empty()) res.set_content(reply.body, reply.content_type);
                break;
            case FakeReply::Body::StallHeaders: stall(); break;
            case FakeReply::Body::Chunked:
            case FakeReply::Body::Stall: {
                const auto body = reply.body;
                const auto chunk = std::max<std::size_t>(1, reply.chunk_size);
                const bool stalls = reply.mode == FakeReply::Body::Stall;
                res.set_chunked_content_provider(reply.content_type,
                                                 [this, body, chunk, stalls](std::size_t, httplib::DataSink& sink) {
                                                     for (std::size_t at = 0; at < body.size(); at += chunk) {
                                                         const auto piece = std::min(chunk, body.size() - at);
                                                         if (!sink.write(body.data() + at, piece)) return false;
                                                     }
                                                     if (stalls) {
                                                         stall();
                                                         return false;
                                                     }
                                                     sink.done();
                                                     return true;
                                                 });
                break;
            }
        }
    }
};

FakeServer::FakeServer(Tls tls, const TestCertificates* certificates) : impl_(std::make_unique<Impl>()) {
    if (tls == Tls::On) {
        const TestCertificates& use = certificates != nullptr ? *certificates : test_certificates();
        impl_->server = std::make_unique<httplib::SSLServer>(use.cert_file.c_str(), use.key_file.c_str());
        impl_->scheme = "https";
    } else {
        impl_->server = std::make_unique<httplib::Server>();
        impl_->scheme = "http";
    }
    auto* impl = impl_.get();
    impl->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) return;
    impl->listener = std::thread([impl] { impl->server->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl->server->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_changed.notify_all();
    impl_->server->stop();
    if (impl_->listener.joinable()) impl_->listener.join();
}

bool FakeServer::running() const { return impl_->port > 0 && impl_->server->is_running(); }

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::base() const { return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port); }

void FakeServer::on(const std::string& path, std::function<FakeReply(const FakeRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[path] = std::move(handler);
}

void FakeServer::on(const std::string& path, FakeReply reply) {
    on(path, [reply](const FakeRequest&) { return reply; });
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace testing_support
