#include "spend.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <date/date.h>
#include <date/tz.h>
#include <sodium.h>

#include "platform/read_file.hpp"
#include "util/utf8.hpp"

// Today's tally: what was appended to today's transcripts, each reply counted once.
namespace usage {

namespace {

namespace fs = std::filesystem;

bool is_transcript_name(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return std::string_view(name).substr(dot + 1) == "jsonl";
}

// The pair's digest: the message id's length first, so no two pairs hash the same bytes.
PairDigest pair_digest(std::string_view message_id, std::string_view request_id) {
    // Initialising only picks the fastest code for this processor; the digest is the same without it.
    [[maybe_unused]] static const bool fast = sodium_init() >= 0;
    const auto bytes = [](std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); };
    const std::string length = std::to_string(message_id.size()) + ":";
    crypto_generichash_state state;
    PairDigest digest{};
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    crypto_generichash_update(&state, bytes(length), length.size());
    crypto_generichash_update(&state, bytes(message_id), message_id.size());
    crypto_generichash_update(&state, bytes(request_id), request_id.size());
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

bool mentions_usage(std::string_view line) {
    constexpr std::string_view word = "\"usage\"";
    // The word's "g" is rare in transcripts (their ids are hexadecimal): find each one and
    // look around it.
    constexpr std::size_t g_at = 4;
    if (line.size() < word.size()) return false;
    const char* const begin = line.data();
    const char* const last = begin + line.size() - (word.size() - g_at - 1);
    for (const char* p = begin + g_at; p < last; ++p) {
        p = static_cast<const char*>(std::memchr(p, 'g', static_cast<std::size_t>(last - p)));
        if (p == nullptr) return false;
        if (std::string_view(p - g_at, word.size()) == word) return true;
    }
    return false;
}

// The part of a line that arrived in earlier reads, within the line cap.
class Carry {
public:
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    const std::string& text() const { return text_; }
    // False when the line would pass the cap; what was held is then let go.
    bool append(std::string_view piece) {
        if (text_.size() + piece.size() > max_line_bytes) {
            release();
            return false;
        }
        // Grown by doubling, but never past the cap.
        if (text_.capacity() < text_.size() + piece.size())
            text_.reserve(std::min(max_line_bytes, std::max(text_.size() + piece.size(), 2 * text_.capacity())));
        text_.append(piece);
        return true;
    }
    void clear() { text_.clear(); }
    void release() {
        text_.clear();
        text_.shrink_to_fit();
    }

private:
    std::string text_;
};

// Hands each complete line of `chunk` to count_line and moves the mark past it. A line longer
// than the cap is passed over up to its line feed and counts nothing; an unfinished line under
// the cap stays in `carry`.
void take_lines(Tally& tally, FileMark& mark, std::string_view chunk, Carry& carry, zones::Zone zone) {
    while (!chunk.empty()) {
        const auto feed = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, feed);
        const bool ends = feed != std::string_view::npos;
        chunk.remove_prefix(ends ? feed + 1 : chunk.size());
        if (mark.passing) {
            mark.offset += piece.size() + (ends ? 1 : 0);
            mark.passing = !ends;
            continue;
        }
        if (!ends) {
            const std::size_t held = carry.size();
            if (!carry.append(piece)) {
                mark.offset += held + piece.size();
                mark.passing = true;
            }
            return;
        }
        if (carry.empty()) {
            mark.offset += piece.size() + 1;
            if (piece.size() <= max_line_bytes) count_line(tally, piece, zone);
            continue;
        }
        const std::size_t held = carry.size();
        const bool whole = carry.append(piece);
        mark.offset += held + piece.size() + 1;
        if (whole) count_line(tally, carry.text(), zone);
        carry.clear();
    }
}

// Reads one transcript from its mark up to the size it has now, to its last complete line.
void read_transcript(Tally& tally, const fs::path& path, zones::Zone zone, std::vector<char>& buffer, Carry& carry) {
    auto file = platform::open_read_file(path);
    if (!file) return;
    const auto facts = (*file)->facts();
    if (!facts) return;
    const FileMark fresh{0, facts->created, facts->device, facts->inode, false};
    FileMark& mark = tally.files.try_emplace(path.string(), fresh).first->second;
    // A file truncated below its mark, or a new file at the same path, is read from its start.
    if (facts->size < mark.offset || facts->created != mark.created || facts->device != mark.device ||
        facts->inode != mark.inode)
        mark = fresh;
    if (facts->size == mark.offset) return;
    if (!(*file)->seek(mark.offset)) return;

    // What is appended while this pass reads waits for the next one.
    std::uint64_t left = facts->size - mark.offset;
    carry.clear();
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const auto n = (*file)->read(std::span<char>(buffer.data(), want));
        if (!n || *n == 0) break;
        left -= *n;
        take_lines(tally, mark, std::string_view(buffer.data(), *n), carry, zone);
    }
    // An unfinished last line is read again whole at the next scan.
    if (carry.size() > buffer.size())
        carry.release();
    else
        carry.clear();
}

}  // namespace

std::vector<fs::path> transcript_roots(const Getenv& getenv) {
    std::vector<fs::path> roots;
    const auto add = [&](const fs::path& folder) {
        if (!folder.is_absolute()) return;
        std::error_code ec;
        fs::path root = fs::canonical(folder, ec);
        if (ec) root = folder;
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
    };
    if (const auto dir = getenv("CLAUDE_CONFIG_DIR"); dir && !dir->empty()) add(fs::path(*dir));
    if (const auto profile = getenv("USERPROFILE")) {
        add(fs::path(*profile) / ".claude");
    } else if (const auto home = getenv("HOME")) {
        add(fs::path(*home) / ".claude");
    }
    return roots;
}

void walk(const fs::path& folder, std::chrono::system_clock::time_point cutoff, std::vector<fs::path>& out) {
    const auto file_cutoff = std::chrono::file_clock::from_sys(cutoff);
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(current, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code entry_ec;
            const auto status = entry.symlink_status(entry_ec);
            if (entry_ec || fs::is_symlink(status)) continue;
            if (fs::is_directory(status)) {
                pending.push_back(entry.path());
                continue;
            }
            if (!fs::is_regular_file(status) || !is_transcript_name(entry.path().filename().string())) continue;
            const auto written = entry.last_write_time(entry_ec);
            if (!entry_ec && written >= file_cutoff) out.push_back(entry.path());
        }
    }
}

zones::Millis day_start(zones::Date day, zones::Zone zone) {
    using namespace std::chrono;
    const date::year_month_day ymd{date::year{day.year}, date::month{day.month}, date::day{day.day}};
    for (const date::days back : {date::days{0}, date::days{1}}) {
        const date::local_seconds midnight{date::local_days{ymd} - back};
        if (!zone) return duration_cast<milliseconds>(midnight.time_since_epoch()).count();
        try {
            const auto info = zone->get_info(midnight);
            // A repeated midnight takes the earlier instant: the offset in force before the change.
            if (info.result != date::local_info::nonexistent)
                return duration_cast<milliseconds>((midnight - info.first.offset).time_since_epoch()).count();
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

void count_line(Tally& tally, std::string_view bytes, zones::Zone zone) {
    if (!mentions_usage(bytes) || !util::utf8::valid(bytes)) return;
    const auto line = spend::read_line(bytes);
    if (!line || line->type != "assistant") return;
    if (!line->message || !line->message->usage || !line->message->model) return;
    const auto price = spend::price_for(*line->message->model);
    if (!price || !line->timestamp) return;
    const auto at = spend::read_time(*line->timestamp);
    if (!at || !line->message->id || !line->requestId) return;
    const double dollars = spend::cost(*price, *line->message->usage);
    if (!tally.day || zones::local_date(*at, zone) != *tally.day) return;
    if (tally.counted.insert(pair_digest(*line->message->id, *line->requestId)).second) tally.total += dollars;
}

void catch_up(Tally& tally, const std::vector<fs::path>& roots, zones::Date today, zones::Zone zone) {
    if (!tally.day || *tally.day != today) {
        tally = Tally{};
        tally.day = today;
    }
    const std::chrono::system_clock::time_point cutoff{std::chrono::milliseconds(day_start(today, zone))};
    std::vector<fs::path> files;
    for (const auto& root : roots) walk(root / "projects", cutoff, files);
    // The first copy of a repeated reply is the one counted, so the order must not vary.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    std::vector<char> buffer(read_buffer_bytes);
    Carry carry;
    for (const auto& file : files) read_transcript(tally, file, zone, buffer, carry);
}

}  // namespace usage
