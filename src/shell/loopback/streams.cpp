/*
 * Carries answers and events from any thread to a page's open event-stream connection, which only
 * the I/O thread writes. Producers call Stream::push or end under the stream's mutex, and
 * wake_pending lets only the first call of a run post the wake through the shared Poster.
 * Connection::open_stream turns an HTTP connection into a text/event-stream, registers its Stream
 * in Streams and arms a read that closes it on any end. pump drains the queue into frames, and
 * write_stream writes them one at a time under a deadline, calling pump again when each write
 * completes.
 */
#include "shell/loopback/streams.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <utility>

#include "shell/loopback/connection.hpp"
#include "shell/loopback/credentials.hpp"

namespace shell::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Returns false once close has cleared io_, so the caller learns that nothing will run the work;
// the shared mutex keeps a post from racing that clear.
bool Poster::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!io_) return false;
    asio::post(*io_, std::move(work));
    return true;
}

void Poster::close() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
}

// With an event name, the message is dropped unless at least one listener id is registered under
// that name.
void Stream::push(std::string message, const std::string* event) {
    std::lock_guard lock(mutex);
    if (closed) return;
    if (event) {
        const auto it = listeners.find(*event);
        if (it == listeners.end() || it->second.empty()) return;
    }
    // queued_bytes counts what was queued since the last pump. With a backlog of 1000, two unread
    // 600-byte messages make 1200, which closes the stream and empties the queue; the wake still
    // goes, so pump sees closed and closes the connection.
    queued_bytes += message.size();
    queue.push_back(std::move(message));
    // A page that lets this much pile up has stopped reading: it loses its stream.
    if (queued_bytes > backlog) {
        closed = true;
        queue.clear();
    }
    // pump clears wake_pending under this same mutex before it reads the queue, so a push after
    // that read posts a fresh wake and nothing is stranded.
    if (wake_pending) return;
    wake_pending = true;
    poster->post(wake);
}

void Stream::end() {
    std::lock_guard lock(mutex);
    // Queued messages are discarded, not flushed; the woken pump finds closed and closes the
    // connection.
    closed = true;
    queue.clear();
    if (wake_pending) return;
    wake_pending = true;
    poster->post(wake);
}

std::vector<std::shared_ptr<Stream>> Streams::all() {
    std::lock_guard lock(mutex);
    // Copies the pointers under the lock, so callers can end or push to each stream without
    // holding the Streams mutex.
    std::vector<std::shared_ptr<Stream>> out;
    for (const auto& [id, stream] : open) out.push_back(stream);
    return out;
}

std::shared_ptr<Stream> Streams::find(const std::string& id) {
    std::lock_guard lock(mutex);
    const auto it = open.find(id);
    return it == open.end() ? nullptr : it->second;
}

void Streams::forget(const std::string& id) {
    std::lock_guard lock(mutex);
    open.erase(id);
}

std::string answer_message(const Json& id, const util::Result<Json>& answer) {
    Json message = Json::object();
    message["kind"] = "answer";
    message["id"] = id;
    message["ok"] = answer.has_value();
    if (answer)
        message["value"] = *answer;
    else
        message["error"] = answer.error().text;
    // Compact output keeps each message on one line, which one "data:" frame needs; the replace
    // handler puts a substitute in for invalid UTF-8 instead of making dump throw.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string event_message(const std::string& event, const Json& payload) {
    return Json::object({{"kind", "event"}, {"event", event}, {"payload", payload}})
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Connection::open_stream(const std::string& label) {
    auto stream = std::make_shared<Stream>();
    stream->id = random_hex(16);
    stream->window = label;
    stream->poster = server_.poster;
    stream->backlog = server_.options.limits.stream_backlog;
    // Only a weak pointer: the Stream doesn't keep its connection alive, and a wake posted after
    // the connection is gone does nothing.
    stream->wake = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->pump();
    };
    {
        std::lock_guard lock(server_.mutex);
        if (server_.stopped) return close();
        // The page is back: a grace that a close started before ends nothing.
        if (const auto it = server_.windows.find(label); it != server_.windows.end()) {
            // Bumping grace makes the mark of any pending end_grace stale, and clearing loading
            // ends the page-load wait for this window.
            ++it->second.grace;
            it->second.loading.reset();
        }
    }
    {
        std::lock_guard lock(server_.streams->mutex);
        server_.streams->open[stream->id] = stream;
    }
    events_ = stream;
    // The connection is now the page's: no more requests, no deadline while it idles, and
    // its request buffers go.
    stream_.expires_never();
    header_.reset();
    buffer_ = beast::flat_buffer();
    // The headers go out before the ready message: the ready push only posts a wake, and pump
    // returns while this write is in flight, so the write's completion sends it.
    write_stream(std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n"));
    stream->push(Json::object({{"kind", "ready"}, {"stream", stream->id}, {"window", label}}).dump());
    // A page sends nothing more on its stream: any read's end is the page's end.
    auto sink = std::make_shared<std::array<char, 64>>();
    // Whether data or an error arrives, the handler closes the connection.
    stream_.socket().async_read_some(
        asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code, std::size_t) { self->close(); });
}

void Connection::pump() {
    // A write in flight returns early here because its completion calls pump again.
    if (closed_ || writing_ || !events_) return;
    std::string frames;
    bool overflow = false;
    {
        std::lock_guard lock(events_->mutex);
        events_->wake_pending = false;
        overflow = events_->closed;
        // Each message becomes one frame; two queued messages go out as "data: A\n\ndata: B\n\n"
        // in a single write.
        for (const auto& message : events_->queue) frames += "data: " + message + "\n\n";
        events_->queue.clear();
        events_->queued_bytes = 0;
    }
    // The stream was ended or overflowed; its messages were already discarded.
    if (overflow) return close();
    if (frames.empty()) return;
    write_stream(std::make_shared<std::string>(std::move(frames)));
}

// One write on the page's stream, then whatever was queued meanwhile. A page that stops
// reading loses its stream after the write's deadline.
void Connection::write_stream(const std::shared_ptr<std::string>& out) {
    // writing_ stays true until completion, so every other pump returns early and writes never
    // overlap.
    writing_ = true;
    timer_.expires_after(server_.options.limits.write_time);
    // A cancelled wait gets an error code and does nothing; only a deadline that truly elapses
    // closes the connection.
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->close();
    });
    asio::async_write(stream_.socket(), asio::buffer(*out),
                      [self = shared_from_this(), out](beast::error_code ec, std::size_t) {
                          // Cancelling the timer before anything else keeps a finished write from
                          // being closed by its own deadline.
                          self->writing_ = false;
                          self->timer_.cancel();
                          if (ec) return self->close();
                          self->pump();
                      });
}

}  // namespace shell::loopback
