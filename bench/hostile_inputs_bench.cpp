// Hostile files against their bounds: what each reading answers, how long it takes and the most
// resident memory it held, for transcripts, JSON documents, hook bodies and pictures.
//
// Each row runs in a child process of its own: the child makes its input, resets its peak
// resident size (/proc/self/clear_refs), runs the reading, and reports the peak (VmHWM in
// /proc/self/status) and the processor time it took with the answer. Bounds: a transcript scan under 64 MiB; a JSON reading
// refused before it costs much over its own text; a picture under 512 MiB counted with every
// buffer alive at once. Large generated inputs are kept in HOSTILE_BENCH_DATA (default
// /tmp/mirevane-hostile-bench) between runs.
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "agents/request.hpp"
#include "spend.hpp"
#include "usage.hpp"
#include "util/json.hpp"
#include "wallpaper/shrink.hpp"
#include "zones.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path data_folder() {
    const char* folder = std::getenv("HOSTILE_BENCH_DATA");
    fs::path path = folder ? fs::path(folder) : fs::path("/tmp/mirevane-hostile-bench");
    fs::create_directories(path);
    return path;
}

struct Report {
    double peak_mib = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    char answer[240] = {};
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

// Makes the input with `prepare`, which answers the reading to measure; only the reading's own
// peak counts.
using Reading = std::function<std::string()>;
Report in_child(const std::function<Reading()>& prepare) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Reading reading = prepare();
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto began = std::chrono::steady_clock::now();
        const double cpu_began = cpu_seconds();
        const std::string answer = reading();
        Report report;
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        report.cpu_seconds = cpu_seconds() - cpu_began;
        report.peak_mib = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
        std::snprintf(report.answer, sizeof report.answer, "%s", answer.c_str());
        [[maybe_unused]] const auto written = ::write(fds[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(fds[1]);
    Report report;
    [[maybe_unused]] const auto read = ::read(fds[0], &report, sizeof report);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return report;
}

void row(benchmark::State& state, const std::function<Reading()>& prepare) {
    Report report;
    for (auto _ : state) report = in_child(prepare);
    state.counters["peak_rss_mib"] = report.peak_mib;
    state.counters["seconds"] = report.seconds;
    state.counters["cpu_seconds"] = report.cpu_seconds;
    state.SetLabel(report.answer);
}

// ---- transcripts ----

zones::Date today() {
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return zones::local_date(now, zones::utc());
}

std::string mark_text(const usage::Tally& tally) {
    std::string text = "total " + std::to_string(tally.total);
    for (const auto& [path, mark] : tally.files)
        text += ", mark " + std::to_string(mark.offset) + (mark.passing ? " passing" : "");
    return text;
}

// A 1 GiB transcript with no line feed and nothing on disk: one pass reads it once, the next
// reads nothing.
void transcript_without_line_feed(benchmark::State& state) {
    row(state, [] {
        const fs::path root = data_folder() / "claude";
        fs::remove_all(root);
        fs::create_directories(root / "projects" / "p");
        const fs::path file = root / "projects" / "p" / "endless.jsonl";
        std::ofstream(file).flush();
        fs::resize_file(file, 1ull << 30);
        return Reading([root] {
            usage::Tally tally;
            usage::catch_up(tally, {root}, today(), zones::utc());
            const auto again = std::chrono::steady_clock::now();
            usage::catch_up(tally, {root}, today(), zones::utc());
            const double second = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
            return mark_text(tally) + ", second pass " + std::to_string(second * 1000) + " ms";
        });
    });
}

// 64 priced replies of today, each with its own 4 MiB message id (256 MiB on disk): the tally
// keeps what it counted, so the peak is what a day of such replies leaves resident.
void transcript_with_long_ids(benchmark::State& state) {
    row(state, [] {
        const fs::path root = data_folder() / "claude-ids";
        const fs::path file = root / "projects" / "p" / "today.jsonl";
        const zones::Date day = today();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT00:00:01Z", day.year, static_cast<int>(day.month),
                      static_cast<int>(day.day));
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const std::string id(4u << 20, 'm');
        for (int i = 0; i < 64; ++i)
            out << R"({"type":"assistant","timestamp":")" << stamp << R"(","requestId":"r","message":{"id":")" << i
                << id << R"(","model":"claude-sonnet-4-5","usage":{"output_tokens":1000}}})" << '\n';
        out.close();
        return Reading([root, day] {
            usage::Tally tally;
            usage::catch_up(tally, {root}, day, zones::utc());
            return mark_text(tally) + ", " + std::to_string(tally.counted.size()) + " counted";
        });
    });
}

// ---- JSON documents ----

std::string empty_lists(std::size_t bytes) {
    std::string text = "[[]";
    while (text.size() + 4 < bytes) text += ",[]";
    return text + "]";
}

std::string empty_objects(std::size_t bytes) {
    std::string text = "{";
    for (std::size_t i = 0; text.size() + 20 < bytes; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
    return text + "}";
}

std::string answer_of(const util::Result<util::json::Value>& value) { return value ? "read" : value.error().text; }

constexpr std::size_t sixteen_mib = 16 * 1024 * 1024;

void json_nested_empty_lists(benchmark::State& state) {
    row(state, [] {
        auto text = std::make_shared<std::string>(empty_lists(sixteen_mib));
        return Reading([text] { return answer_of(util::json::parse(*text)); });
    });
}

void json_empty_objects(benchmark::State& state) {
    row(state, [] {
        auto text = std::make_shared<std::string>(empty_objects(sixteen_mib));
        return Reading([text] { return answer_of(util::json::parse(*text)); });
    });
}

void json_deep_lists(benchmark::State& state) {
    row(state, [] {
        auto text =
            std::make_shared<std::string>(std::string(sixteen_mib / 2, '[') + std::string(sixteen_mib / 2, ']'));
        return Reading([text] { return answer_of(util::json::parse(*text)); });
    });
}

// Claude Code's account file just under the 16 MiB a file of ours may have, read as the usage
// thread does at each pass: a piece at a time, so its peak stays near one piece.
Reading plan_of(const std::string& text) {
    const fs::path folder = data_folder() / "account";
    fs::create_directories(folder);
    std::ofstream(folder / ".claude.json", std::ios::trunc) << text;
    return [folder] {
        const usage::Getenv getenv = [folder](const std::string& name) -> std::optional<std::string> {
            if (name == "CLAUDE_CONFIG_DIR") return folder.string();
            return std::nullopt;
        };
        return "plan " + usage::read_plan(getenv, "previous").value_or("none");
    };
}

void account_file_beside_lists(benchmark::State& state) {
    row(state, [] {
        return plan_of(R"({"projects":)" + empty_lists(sixteen_mib - 128) +
                       R"(,"oauthAccount":{"planDisplayName":"Max"}})");
    });
}

void account_file_lists_inside(benchmark::State& state) {
    row(state, [] {
        return plan_of(R"({"oauthAccount":{"planDisplayName":"Max","x":)" + empty_lists(sixteen_mib - 128) + "}}");
    });
}

// Past any size of a file of ours: the whole file is read, a piece at a time.
void account_file_of_64_mib(benchmark::State& state) {
    row(state, [] {
        return plan_of(R"({"projects":)" + empty_lists(4 * sixteen_mib) +
                       R"(,"oauthAccount":{"planDisplayName":"Max"}})");
    });
}

// ---- hook bodies ----

// One connection's bytes, held in memory.
class BytesConn final : public agents::Conn {
public:
    explicit BytesConn(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
    util::Result<std::size_t> read(std::span<char> buffer) override {
        const std::size_t n = std::min(buffer.size(), bytes_->size() - at_);
        std::copy_n(bytes_->data() + at_, n, buffer.data());
        at_ += n;
        return n;
    }
    void write(std::string_view) override {}
    void set_deadline_in(std::chrono::milliseconds) override {}
    void shutdown() override {}

private:
    std::shared_ptr<const std::string> bytes_;
    std::size_t at_ = 0;
};

// A hook post of `body` (up to the 32 MiB a body may have), read and checked as the server does;
// the answer counts the members kept.
Reading hook_post(const std::string& body) {
    constexpr const char* token = "0123456789abcdef0123456789abcdef";
    auto bytes = std::make_shared<const std::string>(
        "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:47824\r\nX-Mirevane-Token: " + std::string(token) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return [bytes] {
        BytesConn conn(bytes);
        const auto accepted = agents::exchange(conn, "0123456789abcdef0123456789abcdef", 47824);
        if (!accepted) return std::string("refused");
        const auto tasks = accepted->body.find("background_tasks");
        return "kept " + std::to_string(accepted->body.size()) + " members" +
               (tasks == accepted->body.end() ? "" : ", " + std::to_string(tasks->size()) + " tasks");
    };
}

constexpr std::size_t hook_limit = 32 * 1024 * 1024;

void hook_body_empty_lists(benchmark::State& state) {
    row(state, [] { return hook_post(R"({"session_id":"s","pad":)" + empty_lists(hook_limit - 64) + "}"); });
}

void hook_body_deep_lists(benchmark::State& state) {
    row(state, [] {
        return hook_post(R"({"session_id":"s","pad":)" + std::string(hook_limit / 2 - 32, '[') +
                         std::string(hook_limit / 2 - 32, ']') + "}");
    });
}

// Background tasks are the one list a hook body keeps: the same entry over and over is kept once.
void hook_body_repeated_tasks(benchmark::State& state) {
    row(state, [] {
        std::string body = R"({"session_id":"s","background_tasks":[{"id":"a"})";
        while (body.size() + 16 < hook_limit) body += R"(,{"id":"a"})";
        return hook_post(body + "]}");
    });
}

// Its worst case: every entry a task of its own, each id as short as it can be.
void hook_body_distinct_tasks(benchmark::State& state) {
    row(state, [] {
        std::string body = R"({"session_id":"s","background_tasks":[)";
        for (std::size_t i = 0; body.size() + 32 < hook_limit; ++i)
            body += (i ? R"(,{"id":")" : R"({"id":")") + std::to_string(i) + "\"}";
        return hook_post(body + "]}");
    });
}

// ---- pictures ----

std::string answer_of(const util::Result<std::optional<Bytes>>& copy) {
    if (!copy) return copy.error().text;
    if (!copy->has_value()) return "no copy needed";
    const Bytes& bytes = **copy;
    if (bytes.size() > 24 && bytes[0] == 0x89) {
        const auto u32 = [&](std::size_t at) {
            return std::to_string(std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                                  std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3]);
        };
        return "PNG " + u32(16) + " x " + u32(20);
    }
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, s = 0, c = 0;
    tjDecompressHeader3(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &s, &c);
    tjDestroy(tj);
    return "JPEG " + std::to_string(w) + " x " + std::to_string(h);
}

Reading shrink_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    auto bytes = std::make_shared<Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return [bytes] { return answer_of(wallpaper::shrink(*bytes, 1280)); };
}

// A 54-byte BMP header claiming 16 000 000 x 10 pixels, and one claiming 24 x 2 555 916.
Bytes bmp_header(std::int32_t width, std::int32_t height) {
    Bytes b(54, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, 54), put32(10, 54), put32(14, 40);
    put32(18, std::uint32_t(width)), put32(22, std::uint32_t(height));
    b[26] = 1, b[28] = 24;
    return b;
}

void bmp_without_pixels(benchmark::State& state) {
    row(state, [] {
        auto bytes = std::make_shared<Bytes>(bmp_header(16'000'000, 10));
        return Reading([bytes] { return answer_of(wallpaper::shrink(*bytes, 1280)); });
    });
}

void bmp_truncated_tall(benchmark::State& state) {
    row(state, [] {
        auto bytes = std::make_shared<Bytes>(bmp_header(24, 2'555'916));
        return Reading([bytes] { return answer_of(wallpaper::shrink(*bytes, 8)); });
    });
}

// An 11 585 x 11 585 RGB PNG of a gradient, turned a quarter by its Exif orientation (made row
// by row, once).
// An RGB PNG written row by row (in a child, once): `describe` adds its chunks before the rows,
// `fill` makes each row.
void write_png(const fs::path& file, png_uint_32 side, const std::function<void(png_structp, png_infop)>& describe,
               const std::function<void(png_uint_32, std::vector<png_byte>&)>& fill) {
    in_child([&] {
        FILE* out = std::fopen(file.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, out);
        png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        describe(png, info);
        png_write_info(png, info);
        std::vector<png_byte> line(std::size_t{side} * 3);
        for (png_uint_32 y = 0; y < side; ++y) {
            fill(y, line);
            png_write_row(png, line.data());
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return Reading([] { return std::string(); });
    });
}

fs::path turned_png() {
    const fs::path file = data_folder() / "turned-11585.png";
    if (fs::exists(file)) return file;
    write_png(
        file, 11585,
        [](png_structp png, png_infop info) {
            png_byte exif[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
            png_set_eXIf_1(png, info, sizeof exif, exif);
        },
        [](png_uint_32 y, std::vector<png_byte>& line) {
            for (png_uint_32 x = 0; x < line.size() / 3; ++x) line[x * 3] = line[x * 3 + 1] = png_byte((x + y) / 64);
        });
    return file;
}

// A progressive 16 000 x 11 000 JPEG of a gradient (made once).
fs::path progressive_jpeg() {
    const fs::path file = data_folder() / "progressive-16000.jpg";
    if (fs::exists(file)) return file;
    in_child([file] {
        constexpr int width = 16000, height = 11000;
        Bytes rgb(std::size_t{width} * height * 3);
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) rgb[(y * width + x) * 3] = std::uint8_t((x + y) / 128);
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 75, TJFLAG_PROGRESSIVE);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out), std::streamsize(size));
        tjFree(out);
        tjDestroy(tj);
        return Reading([] { return std::string(); });
    });
    return file;
}

// A progressive grey JPEG made by hand: a quantisation table, the frame, `dc_scans` DC scans (a
// code of one bit per block, every difference zero), then `ac_scans` scans sending coefficients 1
// to 63 with end-of-band runs of 32 767 blocks; all valid. With `tem`, a TEM marker follows SOI.
Bytes progressive_grey(std::uint16_t width, std::uint16_t height, int dc_scans, int ac_scans, bool tem) {
    Bytes b{0xFF, 0xD8};
    if (tem) b.insert(b.end(), {0xFF, 0x01});
    const auto segment = [&](std::uint8_t marker, const Bytes& body) {
        const std::size_t length = body.size() + 2;
        b.insert(b.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        b.insert(b.end(), body.begin(), body.end());
    };
    Bytes table(65, 1);
    table[0] = 0;
    segment(0xDB, table);
    segment(0xC2, {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8), std::uint8_t(width), 1,
                   1, 0x11, 0});
    // One code of one bit: class and table, the count of codes of each length 1 to 16, the symbol.
    const auto one_code = [&](std::uint8_t table_class, std::uint8_t symbol) {
        Bytes body{table_class, 1};
        body.resize(17, 0);
        body.push_back(symbol);
        segment(0xC4, body);
    };
    one_code(0x00, 0);
    const std::uint64_t blocks = std::uint64_t{(width + 7u) / 8} * ((height + 7u) / 8);
    for (int i = 0; i < dc_scans; ++i) {
        segment(0xDA, {1, 1, 0x00, 0, 0, 0});
        b.insert(b.end(), (blocks + 7) / 8, 0);
    }
    one_code(0x10, 0xE0);
    // Each run: the code's 0 bit and fourteen 1 bits; a stuffed zero after each 0xFF.
    Bytes runs;
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int length) {
        bits = (bits << length) | value, count += length;
        for (; count >= 8; count -= 8) {
            runs.push_back(std::uint8_t(bits >> (count - 8)));
            if (runs.back() == 0xFF) runs.push_back(0);
        }
    };
    for (std::uint64_t covered = 0; covered < blocks; covered += 32767) put(0x3FFF, 15);
    if (count > 0) put((1u << (8 - count)) - 1, 8 - count);
    for (int i = 0; i < ac_scans; ++i) {
        segment(0xDA, {1, 1, 0x00, 1, 63, 0});
        b.insert(b.end(), runs.begin(), runs.end());
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

Reading shrink_made(const std::function<Bytes()>& make) {
    auto bytes = std::make_shared<Bytes>(make());
    return [bytes] { return answer_of(wallpaper::shrink(*bytes, 1280)); };
}

// 24 000 x 24 000 after a TEM marker: its coefficients alone would take 1 099 MiB.
void jpeg_tem_marker_24000(benchmark::State& state) {
    row(state, [] { return shrink_made([] { return progressive_grey(24000, 24000, 1, 0, true); }); });
}

// 16 000 x 16 000 in 704 scans, past the most the decoder reads, and in 500, past the blocks a
// decoding may pass over in all: both refused from their headers.
void jpeg_704_scans(benchmark::State& state) {
    row(state, [] { return shrink_made([] { return progressive_grey(16000, 16000, 1, 703, false); }); });
}

void jpeg_500_scans(benchmark::State& state) {
    row(state, [] { return shrink_made([] { return progressive_grey(16000, 16000, 1, 499, false); }); });
}

// 500 scans of the DC coefficients, each reading a code for every block: refused the same way.
void jpeg_500_dc_scans(benchmark::State& state) {
    row(state, [] { return shrink_made([] { return progressive_grey(16000, 16000, 500, 0, false); }); });
}

// A 64 x 64 cover carrying 15 compressed texts of 64 MiB each (under 1 MiB in the file), made once.
fs::path png_text_bombs() {
    const fs::path file = data_folder() / "text-bombs.png";
    if (fs::exists(file)) return file;
    std::string zeros(64u * 1024 * 1024 - 1, 'a');
    write_png(
        file, 64,
        [&](png_structp png, png_infop info) {
            std::vector<png_text> texts(15);
            for (auto& text : texts) {
                text.compression = PNG_TEXT_COMPRESSION_zTXt;
                text.key = const_cast<char*>("Comment");
                text.text = zeros.data();
                text.text_length = zeros.size();
            }
            png_set_text(png, info, texts.data(), int(texts.size()));
        },
        [](png_uint_32, std::vector<png_byte>& line) { std::fill(line.begin(), line.end(), png_byte(90)); });
    return file;
}

// As the media thread shrinks a cover, to 160.
void png_text_bombs_cover(benchmark::State& state) {
    const fs::path file = png_text_bombs();
    row(state, [file] {
        std::ifstream in(file, std::ios::binary);
        auto bytes = std::make_shared<Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return Reading([bytes] { return answer_of(wallpaper::shrink(*bytes, 160)); });
    });
    state.counters["file_kib"] = static_cast<double>(fs::file_size(file)) / 1024.0;
}

void png_turned_large(benchmark::State& state) {
    const fs::path file = turned_png();
    row(state, [file] { return shrink_of(file); });
    state.counters["file_kib"] = static_cast<double>(fs::file_size(file)) / 1024.0;
}

void jpeg_progressive_large(benchmark::State& state) {
    const fs::path file = progressive_jpeg();
    row(state, [file] { return shrink_of(file); });
    state.counters["file_kib"] = static_cast<double>(fs::file_size(file)) / 1024.0;
}

}  // namespace

BENCHMARK(transcript_without_line_feed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(transcript_with_long_ids)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(json_nested_empty_lists)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(json_empty_objects)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(json_deep_lists)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(account_file_beside_lists)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(account_file_lists_inside)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(account_file_of_64_mib)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(hook_body_empty_lists)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(hook_body_deep_lists)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(hook_body_repeated_tasks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(hook_body_distinct_tasks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bmp_without_pixels)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bmp_truncated_tall)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(png_turned_large)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_progressive_large)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_tem_marker_24000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_704_scans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_500_scans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_500_dc_scans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(png_text_bombs_cover)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
