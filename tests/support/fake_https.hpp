#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A local web server for tests: plain HTTP or HTTPS on 127.0.0.1 at a port chosen at
// run time. HTTPS uses certificates made at test time by the `openssl` tool under a
// throw-away certificate authority; clients trust it only through net::Transport.
// The server is built on Boost.Beast over Boost.Asio (TLS through asio::ssl and OpenSSL).
namespace testing_support {

// A certificate authority and a server certificate for 127.0.0.1 and localhost.
struct TestCertificates {
    std::filesystem::path ca_file;    // PEM, what a client trusts
    std::filesystem::path cert_file;  // the server's chain
    std::filesystem::path key_file;
};

// Made once per test process (under the temporary folder) and kept for its life.
// `name` tells independent authorities apart: a client trusting one refuses the other's server.
const TestCertificates& test_certificates(const std::string& name = "main");

struct FakeRequest {
    std::string path;
    std::string target;  // path and query as sent
    std::string query;   // the text after "?", as sent
    std::multimap<std::string, std::string> headers;
};

struct FakeReply {
    enum class Body {
        Length,        // a Content-Length body
        Chunked,       // chunked transfer, `chunk_size` bytes a chunk
        Stall,         // sends `body` chunked, then nothing more until the server stops
        StallHeaders,  // sends nothing at all until the server stops
    };
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    Body mode = Body::Length;
    std::size_t chunk_size = 65536;
};

// Short ways to write the usual replies.
inline FakeReply ok_reply(std::string body) {
    FakeReply reply;
    reply.body = std::move(body);
    return reply;
}
inline FakeReply status_reply(int status, std::string body = {}) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}
inline FakeReply redirect_reply(int status, std::string location) {
    FakeReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}
inline FakeReply chunked_reply(std::string body, std::size_t chunk_size) {
    FakeReply reply;
    reply.body = std::move(body);
    reply.mode = FakeReply::Body::Chunked;
    reply.chunk_size = chunk_size;
    return reply;
}
// Sends `body` and then holds the connection without finishing it.
inline FakeReply stalling_reply(std::string body) {
    FakeReply reply;
    reply.body = std::move(body);
    reply.mode = FakeReply::Body::Stall;
    return reply;
}
// Sends nothing, not even a status line.
inline FakeReply silent_reply() {
    FakeReply reply;
    reply.mode = FakeReply::Body::StallHeaders;
    return reply;
}

class FakeServer {
public:
    enum class Tls { Off, On };
    // With Tls::On, serves with `certificates` (the main authority when null).
    explicit FakeServer(Tls tls, const TestCertificates* certificates = nullptr);
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    ~FakeServer();

    bool running() const;
    int port() const;
    // "https://127.0.0.1:<port>" (or http), without a trailing slash.
    std::string base() const;

    // Answers GETs of `path` (any query); the last handler set for a path wins.
    void on(const std::string& path, std::function<FakeReply(const FakeRequest&)> handler);
    void on(const std::string& path, FakeReply reply);

    std::vector<FakeRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
