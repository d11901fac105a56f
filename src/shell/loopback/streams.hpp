#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "util/result.hpp"

namespace boost::asio {
class io_context;
}

namespace shell::loopback {

// Posts work to the I/O thread while it exists; after stop() nothing more is posted.
class Poster {
public:
    explicit Poster(boost::asio::io_context& io) : io_(&io) {}
    bool post(std::function<void()> work);
    void close();

private:
    std::mutex mutex_;
    boost::asio::io_context* io_;
};

// One page's stream: answers and events in the order they were queued, written by the I/O
// thread. Any thread may queue; queueing never waits for the page.
struct Stream {
    std::string id;
    std::string window;
    std::shared_ptr<Poster> poster;
    std::size_t backlog = 0;
    std::function<void()> wake;  // writes the queue out, on the I/O thread

    std::mutex mutex;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;
    bool closed = false;
    bool wake_pending = false;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
    std::uint64_t next_listener = 1;

    // Queues one message (an event only while the page listens for it) and wakes the writer.
    void push(std::string message, const std::string* event = nullptr);
    // Ends the stream: the writer closes its connection.
    void end();
};

// The open streams by id, shared with the event sink, which may outlive the server.
struct Streams {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Stream>> open;

    std::vector<std::shared_ptr<Stream>> all();
    std::shared_ptr<Stream> find(const std::string& id);
    void forget(const std::string& id);
};

// A command's answer as its stream carries it.
std::string answer_message(const Json& id, const util::Result<Json>& answer);
// An event as every stream that listens for it carries it.
std::string event_message(const std::string& event, const Json& payload);

}  // namespace shell::loopback
