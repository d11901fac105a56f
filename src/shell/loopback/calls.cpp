/*
 * Handles a call that a page posts. The body is read as a JSON envelope with a strict
 * duplicate-key check, then its args object is read field by field, so one bad or repeated
 * argument is recorded instead of refusing the whole post. The envelope must name an existing
 * stream whose window the request's cookie proves. The call is then acknowledged with 202 at once,
 * and its result is pushed later onto that stream as an answer tagged with the call's id. Shell
 * event commands are answered from the stream's listener table, and every other command goes to
 * the app.
 */
#include "shell/loopback/connection.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/loopback/streams.hpp"
#include "util/json.hpp"

namespace shell::loopback {

namespace http = boost::beast::http;

namespace {

// A posted call: the envelope read strictly, its arguments one by one, so that a repeated key
// inside one argument refuses that argument by name rather than the whole post.
struct PostedCall {
    Json envelope = Json::object();
    Json args = Json::object();
    std::optional<Invocation::Unreadable> unreadable;
};

// The args value is only skipped and its raw text kept, so the envelope still parses when an
// argument is unreadable. Every other envelope value is parsed in full, and an error there fails
// the whole call.
util::Result<PostedCall> read_call(std::string_view text) {
    PostedCall call;
    util::json::Reader reader(text);
    if (auto r = reader.begin_object(); !r) return r.error();
    std::optional<std::string_view> args_text;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return key.error();
        if (!*key) break;
        // args is never stored in envelope, so a second args is caught by args_text already being
        // set.
        if (call.envelope.contains(**key) || (**key == "args" && args_text))
            return reader.fail("duplicate key `" + **key + "`");
        if (**key == "args") {
            const std::size_t start = reader.offset();
            if (auto r = reader.skip(); !r) return r.error();
            args_text = text.substr(start, reader.offset() - start);
            continue;
        }
        auto value = reader.value();
        if (!value) return value.error();
        call.envelope[**key] = std::move(*value);
    }
    if (auto r = reader.end(); !r) return r.error();
    if (!args_text) return call;

    util::json::Reader args(*args_text);
    if (!args.begin_object()) {
        // Not an object: the commands find no argument in it and say so.
        auto whole = util::json::parse(*args_text);
        if (!whole) return whole.error();
        call.args = std::move(*whole);
        return call;
    }
    for (;;) {
        auto key = args.next_key();
        if (!key) return key.error();
        if (!*key) break;
        // Each value's text is cut out of args_text by offsets and parsed on its own, so its error
        // is tied to that field alone.
        const std::size_t start = args.offset();
        if (auto r = args.skip(); !r) return r.error();
        const std::string name = **key;
        if (call.args.contains(name)) {
            // Only the first problem is kept; later ones are skipped silently. A repeated field
            // keeps the value it had first.
            if (!call.unreadable) call.unreadable = Invocation::Unreadable{name, "duplicate field `" + name + "`"};
            continue;
        }
        auto value = util::json::parse(args_text->substr(start, args.offset() - start));
        if (!value) {
            if (!call.unreadable) call.unreadable = Invocation::Unreadable{name, value.error().text};
            continue;
        }
        call.args[name] = std::move(*value);
    }
    return call;
}

// The shell's own listen and unlisten, answered from the stream's listener table.
util::Result<Json> event_command(Stream& stream, const Invocation& invocation, const std::string& name) {
    std::lock_guard lock(stream.mutex);
    if (invocation.command == "plugin:event|listen") {
        // Ids come from the stream's counter and only grow; listen answers with the id it just
        // registered.
        const std::uint64_t listener = stream.next_listener++;
        stream.listeners[name].insert(listener);
        return Json(listener);
    }
    if (invocation.command == "plugin:event|unlisten") {
        const auto& listener = invocation.args.contains("eventId") ? invocation.args["eventId"] : Json();
        // Only a positive integer eventId is erased. A missing, malformed or unknown id still
        // answers null.
        if (listener.is_number_integer() && listener.get<std::int64_t>() > 0)
            stream.listeners[name].erase(static_cast<std::uint64_t>(listener.get<std::int64_t>()));
        return Json(nullptr);
    }
    return util::Error{"There's no command named `" + invocation.command + "`"};
}

}  // namespace

void Connection::call(const CallRequest& request) {
    auto posted = read_call(request.body());
    // An envelope that fails to parse leaves body null, so it gets the same 400 as a missing
    // field.
    const Json* body = posted ? &posted->envelope : nullptr;
    if (!body || !body->contains("stream") || !(*body)["stream"].is_string() || !body->contains("command") ||
        !(*body)["command"].is_string() || !body->contains("id"))
        return answer(http::status::bad_request, "A call needs stream, id and command", "text/plain");
    auto stream = server_.streams->find((*body)["stream"].get<std::string>());
    // An unknown stream gets the same 403 as a wrong cookie, so the two can't be told apart.
    if (!stream) return answer(http::status::forbidden, "Forbidden", "text/plain");
    // The call's cookie must be its stream's window.
    if (!authorised_window(request, std::string_view(stream->window)))
        return answer(http::status::forbidden, "Forbidden", "text/plain");
    // The HTTP answer is sent before any authorisation, so refusals and results reach the page
    // only through its stream, matched by id.
    answer(http::status::accepted, "", "text/plain");

    Invocation invocation;
    invocation.command = (*body)["command"].get<std::string>();
    invocation.window = stream->window;
    invocation.args = std::move(posted->args);
    invocation.unreadable = std::move(posted->unreadable);
    const Json id = (*body)["id"];

    if (auto allowed = server_.app.authorize(invocation, true); !allowed) {
        stream->push(answer_message(id, allowed.error()));
        return;
    }
    if (is_shell_command(invocation.command)) {
        const Json* event =
            invocation.args.is_object() && invocation.args.contains("event") ? &invocation.args["event"] : nullptr;
        if (!event || !event->is_string()) {
            stream->push(answer_message(id, util::Error{invocation.command + " needs an event name"}));
            return;
        }
        stream->push(answer_message(id, event_command(*stream, invocation, event->get<std::string>())));
        return;
    }
    // The app may finish after the page's stream has closed. The weak pointer then lets the result
    // be dropped rather than holding the stream open.
    std::weak_ptr<Stream> target = stream;
    server_.app.invoke(std::move(invocation), [target, id](const util::Result<Json>& result) {
        if (auto stream = target.lock()) stream->push(answer_message(id, result));
    });
}

}  // namespace shell::loopback
