// Draws the wallpaper packs from code, so every image the program ships is our own and can be made
// again byte for byte. Each pack is a landscape of layered shapes over a sky, in a dark (dusk) and a
// light (morning) palette; the same scene is drawn at any size. The layer's clock, cards and focus
// pill sit on top of these pictures, so each keeps its tones where text can be (see `calm`).
//
//   packgen thumbnails <folder>   writes the ten 384 x 165 previews (<pack>-<theme>.jpg)
//   packgen packs <folder>        writes the ten 3840 x 1648 wallpapers, progressive JPEGs
//   packgen icons <folder>        writes the program's icon: 32x32.png, 128x128.png and icon.ico
//                                 (the icon group: 16, 24, 32, 48, 64 and 256 px, each a PNG)

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Colour {
    double r = 0, g = 0, b = 0;
};

Colour mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour hex(std::uint32_t v) { return {double((v >> 16) & 0xff), double((v >> 8) & 0xff), double(v & 0xff)}; }

double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// WCAG relative luminance of an sRGB colour, and the way back from linear light.
double to_linear(double c) {
    const double v = std::clamp(c / 255, 0.0, 1.0);
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double to_srgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

double luminance(Colour c) { return 0.2126 * to_linear(c.r) + 0.7152 * to_linear(c.g) + 0.0722 * to_linear(c.b); }

// A fixed sequence of numbers in [0, 1): the same on every machine, unlike the standard engines'
// distributions.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return double(state_ >> 8) / double(1u << 24);
    }

private:
    std::uint32_t state_;
};

// A ridge line as a sum of sines: height above the bottom edge, in picture heights, at x in [0, 1].
struct Wave {
    double amplitude, frequency, phase;
};

double ridge(const std::vector<Wave>& waves, double base, double x) {
    double h = base;
    for (const Wave& w : waves) h += w.amplitude * std::sin(2 * kPi * (w.frequency * x + w.phase));
    return h;
}

std::vector<Wave> waves(Sequence& seq, int count, double amplitude, double frequency) {
    std::vector<Wave> out;
    for (int i = 0; i < count; ++i) {
        const double f = frequency * (1 + i * 1.7 + seq.next());
        out.push_back({amplitude / (1 + i * 1.6), f, seq.next()});
    }
    return out;
}

struct Palette {
    Colour sky_top, sky_horizon, glow, disc, near, far;
};

// The moon (dusk) or sun (morning): centre in picture widths and heights, radius in heights.
struct Disc {
    double x, y, r;
};

// How far a point lies from the disc's centre, in picture heights.
double disc_distance(const Disc& disc, double x, double y, double aspect) {
    const double dx = (x - disc.x) * aspect, dy = y - disc.y;
    return std::sqrt(dx * dx + dy * dy);
}

// x and y run from 0 to 1, y downwards; the answer is the colour at that point.
using Scene = std::function<Colour(double x, double y)>;

Colour sky(const Palette& p, double x, double y, double horizon, const Disc& disc, double aspect) {
    Colour c = mix(p.sky_top, p.sky_horizon, std::pow(std::clamp(y / horizon, 0.0, 1.0), 1.4));
    const double d = disc_distance(disc, x, y, aspect);
    const double halo = 1.3 * disc.r;
    c = mix(c, p.glow, 0.5 * std::exp(-d * d / (2 * halo * halo)));
    c = mix(c, p.disc, 1 - smoothstep(disc.r * 0.92, disc.r, d));
    return c;
}

Scene ridges_scene(const Palette& p, const Disc& disc, double aspect) {
    Sequence seq(0x51d6e5u);
    std::vector<std::vector<Wave>> layers;
    for (int i = 0; i < 5; ++i) layers.push_back(waves(seq, 4, 0.05 + 0.012 * i, 1.2 + 0.4 * i));
    return [=](double x, double y) {
        Colour c = sky(p, x, y, 0.62, disc, aspect);
        for (int i = 0; i < 5; ++i) {
            // Folded sines give the sharp crests of a mountain range.
            // A pass in the range under the disc, so it rises clear of the crests.
            const double pass = (x - disc.x) * aspect / 0.22;
            double h = 0.40 - 0.07 * i - 0.09 * std::exp(-pass * pass) * (5 - i) / 5.0;
            for (const Wave& w : layers[i])
                h += w.amplitude * (1 - 2 * std::abs(std::sin(kPi * (w.frequency * x + w.phase))));
            const double top = 1 - h;
            if (y >= top) {
                const Colour layer = mix(p.far, p.near, i / 4.0);
                c = mix(layer, p.sky_horizon, 0.12 * (1 - smoothstep(top, top + 0.25, y)) * (4 - i) / 4.0);
            }
        }
        return c;
    };
}

Scene tide_scene(const Palette& p, const Disc& disc, double aspect) {
    Sequence seq(0x71de5u);
    const auto far_shore = waves(seq, 3, 0.012, 2.0);
    return [=](double x, double y) {
        constexpr double horizon = 0.61;
        if (y < horizon) {
            Colour c = sky(p, x, y, horizon, disc, aspect);
            if (y > horizon - ridge(far_shore, 0.03, x)) c = mix(p.far, p.sky_horizon, 0.35);
            return c;
        }
        // Water: deeper towards the viewer, crossed by bands that grow apart with distance from the horizon.
        const double depth = (y - horizon) / (1 - horizon);
        Colour c = mix(p.sky_horizon, p.near, std::pow(depth, 0.7));
        const double band = std::sin(2 * kPi * (9 / (depth + 0.08) + 0.6 * std::sin(2 * kPi * (x * 3 + depth))));
        c = mix(c, p.far, 0.10 * band * (1 - depth));
        // The disc's path on the water fades before it reaches the foreground.
        const double glint = std::exp(-std::pow((x - disc.x) * aspect / (0.03 + 0.12 * depth), 2));
        c = mix(c, p.glow, 0.45 * glint * (0.5 + 0.5 * band) * (1 - smoothstep(0.05, 0.35, depth)));
        return c;
    };
}

Scene dunes_scene(const Palette& p, const Disc& disc, double aspect) {
    Sequence seq(0xd00e5u);
    std::vector<std::vector<Wave>> layers;
    for (int i = 0; i < 4; ++i) layers.push_back(waves(seq, 3, 0.06, 0.6 + 0.3 * i));
    return [=](double x, double y) {
        Colour c = sky(p, x, y, 0.58, disc, aspect);
        for (int i = 0; i < 4; ++i) {
            const double h = ridge(layers[i], 0.42 - 0.09 * i, x);
            const double top = 1 - h;
            if (y >= top) {
                // The side facing the light is brighter: shade by the slope of the dune's main swell
                // (the smaller waves would stripe it).
                const std::vector<Wave> swell(layers[i].begin(), layers[i].begin() + 1);
                const double eps = 0.002;
                const double slope = (ridge(swell, 0, x + eps) - ridge(swell, 0, x - eps)) / (2 * eps);
                const Colour base = mix(p.far, p.near, i / 3.0);
                const Colour lit = mix(base, p.glow, 0.18);
                c = mix(base, lit, 0.5 + 0.5 * std::tanh(-slope * 2));
                c = mix(c, base, smoothstep(top, top + 0.3, y) * 0.5);
            }
        }
        return c;
    };
}

Scene pine_lake_scene(const Palette& p, const Disc& disc, double aspect) {
    Sequence seq(0x91e1a4eu);
    const auto hills = waves(seq, 3, 0.03, 1.5);
    std::vector<std::array<double, 3>> pines;  // centre x, height, half width
    for (double x = -0.02; x < 1.02; x += 0.012 + 0.018 * seq.next()) {
        // Young pines in a clearing under the disc, and the hills low there, so the disc shows.
        const double clearing = smoothstep(0.02, 0.10, std::abs(x - disc.x) * aspect);
        pines.push_back({x, (0.16 + 0.14 * seq.next()) * (0.3 + 0.7 * clearing), 0.010 + 0.008 * seq.next()});
    }
    constexpr double shore = 0.70;
    // What stands above the shore at x, y: 0 sky, 1 the hills, 2 a pine.
    const auto land = [=](double x, double y) {
        // The pines stand on the shore in front of the hills.
        for (const auto& pine : pines) {
            const double dx = std::abs(x - pine[0]) * aspect;
            const double up = shore - y;
            if (up >= 0 && up < pine[1] && dx < pine[2] * aspect * (1 - up / pine[1]) * 1.6) return 2;
        }
        const double pass = (x - disc.x) * aspect / 0.2;
        if (shore - y < ridge(hills, 0.12, x) - 0.07 * std::exp(-pass * pass)) return 1;
        return 0;
    };
    const auto above = [=](double x, double y) {
        Colour c = sky(p, x, y, shore, disc, aspect);
        switch (land(x, y)) {
            case 1: c = mix(p.far, p.sky_horizon, 0.25); break;
            case 2: c = p.near; break;
            default: break;
        }
        return c;
    };
    return [=](double x, double y) {
        if (y < shore) return above(x, y);
        // The lake mirrors the shore, a little darker and rippled.
        const double depth = (y - shore) / (1 - shore);
        const double ripple = 0.004 * std::sin(2 * kPi * (y * 60 + x * 2));
        return mix(above(x + ripple, 2 * shore - y), p.near, 0.25 + 0.45 * depth);
    };
}

Scene sakura_scene(const Palette& p, const Disc& disc, double aspect, const Colour& petal) {
    Sequence seq(0x5a4u);
    const auto hill = waves(seq, 3, 0.04, 0.8);
    std::vector<std::array<double, 4>> blossoms;  // x, y, radius, brightness
    for (int i = 0; i < 140; ++i) {
        const double bx = seq.next();
        const double by = 0.05 + 0.55 * seq.next() * seq.next();
        blossoms.push_back({bx, by, 0.012 + 0.035 * seq.next(), seq.next()});
    }
    return [=](double x, double y) {
        Colour c = sky(p, x, y, 0.70, disc, aspect);
        if (y >= 1 - ridge(hill, 0.26, x)) c = mix(p.far, p.near, smoothstep(0.7, 1, y));
        // Soft blossom clouds hanging from the top edge.
        for (const auto& b : blossoms) {
            const double dx = (x - b[0]) * aspect, dy = y - b[1];
            const double d = std::sqrt(dx * dx + dy * dy);
            const double a = 1 - smoothstep(b[2] * 0.7, b[2], d);
            if (a > 0) c = mix(c, mix(petal, p.glow, 0.2 * b[3]), a * (0.55 + 0.35 * b[3]));
        }
        return c;
    };
}

// The layer draws its ink over these pictures: light ink with warm labels on dusk, near-black ink
// with deep orange warnings on morning, through glass that tints only a third and liquid that
// tints far less. Wherever a card, the clock or the focus pill can sit, a dusk picture stays below
// kDuskCeiling and a morning one above kMorningFloor (relative luminance); the scenes keep to that
// by their palettes, and `calm` eases any stray highlight or shadow back. The one place left free
// is round the dusk moon: low at the left, below the clock and above the focus pill, where no card
// goes on any screen from 16:10 to 21:9 at Fill.
constexpr double kDuskCeiling = 0.062;
constexpr double kMorningFloor = 0.71;

// Compresses luminance past a limit with a soft knee, keeping the hue: scales linear light down
// (dusk) or mixes it with white (morning).
Colour calm(Colour c, bool dark, double freedom) {
    if (freedom >= 1) return c;
    const double l = luminance(c);
    double target = l;
    if (dark) {
        const double limit = kDuskCeiling + (1 - kDuskCeiling) * freedom, knee = 0.75 * limit;
        if (l > knee) target = knee + (limit - knee) * (1 - std::exp(-(l - knee) / (limit - knee)));
    } else {
        const double limit = kMorningFloor * (1 - freedom), knee = limit + 0.04 * (1 - freedom);
        if (l < knee) target = knee - (knee - limit) * (1 - std::exp(-(knee - l) / (knee - limit)));
    }
    if (std::abs(target - l) < 1e-9) return c;
    Colour lin{to_linear(c.r), to_linear(c.g), to_linear(c.b)};
    if (dark) {
        const double k = target / l;
        lin = {lin.r * k, lin.g * k, lin.b * k};
    } else {
        const double t = (target - l) / (1 - l);
        lin = {lin.r + (1 - lin.r) * t, lin.g + (1 - lin.g) * t, lin.b + (1 - lin.b) * t};
    }
    return {to_srgb(lin.r), to_srgb(lin.g), to_srgb(lin.b)};
}

struct Pack {
    std::string_view id;
    Disc disc;
    Palette dark, light;
};

// Every disc sits a fifth of the way in from the left and low in the sky: below the clock and above
// the focus pill however much of the picture's sides the screen cuts off.
const Pack kPacks[] = {
    {"ridges",
     {0.203, 0.56, 0.038},
     {hex(0x141428), hex(0x4a3e66), hex(0xe3a27a), hex(0xf6e2c8), hex(0x0c0c18), hex(0x3a3458)},
     {hex(0xaadcfc), hex(0xfff0d8), hex(0xfff4dc), hex(0xfffaf0), hex(0xaee2cc), hex(0xe0d8f8)}},
    {"tide",
     {0.203, 0.555, 0.036},
     {hex(0x0c1426), hex(0x2c4670), hex(0xc8d4f0), hex(0xeef2fa), hex(0x060a16), hex(0x1c2a48)},
     {hex(0xaae0fa), hex(0xfdf0e0), hex(0xfff6dc), hex(0xfffcf4), hex(0xa4e4e2), hex(0xc8e4f4)}},
    {"dunes",
     {0.203, 0.545, 0.034},
     {hex(0x1a1024), hex(0x643648), hex(0xf0a070), hex(0xfde0b8), hex(0x2a1418), hex(0x4e2a34)},
     {hex(0xb0dcf8), hex(0xfde4c4), hex(0xfff0c8), hex(0xfffaee), hex(0xfacf9c), hex(0xfce0bc)}},
    {"pine-lake",
     {0.203, 0.54, 0.036},
     {hex(0x0a1420), hex(0x2a4656), hex(0xb0c8c0), hex(0xe8f0ea), hex(0x050b0e), hex(0x1a2e36)},
     {hex(0xacdef6), hex(0xf0f4e4), hex(0xfff6e0), hex(0xfffcf2), hex(0xb0e4bc), hex(0xd4e4f0)}},
    {"sakura",
     {0.203, 0.56, 0.04},
     {hex(0x181428), hex(0x54365a), hex(0xf0b4c8), hex(0xf8e4ec), hex(0x100c18), hex(0x3a2a44)},
     {hex(0xb4dcf8), hex(0xfdeaf0), hex(0xfff2f4), hex(0xfffafc), hex(0xc4e4a8), hex(0xdcecc0)}},
};

Scene scene_for(const Pack& pack, bool dark, double aspect) {
    const Palette& p = dark ? pack.dark : pack.light;
    const Disc& disc = pack.disc;
    Scene scene;
    if (pack.id == "ridges")
        scene = ridges_scene(p, disc, aspect);
    else if (pack.id == "tide")
        scene = tide_scene(p, disc, aspect);
    else if (pack.id == "dunes")
        scene = dunes_scene(p, disc, aspect);
    else if (pack.id == "pine-lake")
        scene = pine_lake_scene(p, disc, aspect);
    else
        scene = sakura_scene(p, disc, aspect, dark ? hex(0x643656) : hex(0xfcc8dc));
    return [=](double x, double y) {
        // A morning disc is light already: only the dusk moon needs the free place.
        const double freedom = dark ? 1 - smoothstep(1.6 * disc.r, 2.4 * disc.r, disc_distance(disc, x, y, aspect)) : 0;
        return calm(scene(x, y), dark, freedom);
    };
}

// Draws with several samples a pixel (4 x 4 by default) so the edges of the shapes are smooth.
std::vector<unsigned char> render(const Scene& scene, int width, int height, int kSamples = 4) {
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            Colour sum;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Colour c = scene((px + (sx + 0.5) / kSamples) / width, (py + (sy + 0.5) / kSamples) / height);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                }
            }
            unsigned char* out = &rgb[(std::size_t(py) * width + px) * 3];
            const double n = kSamples * kSamples;
            out[0] = static_cast<unsigned char>(std::lround(std::clamp(sum.r / n, 0.0, 255.0)));
            out[1] = static_cast<unsigned char>(std::lround(std::clamp(sum.g / n, 0.0, 255.0)));
            out[2] = static_cast<unsigned char>(std::lround(std::clamp(sum.b / n, 0.0, 255.0)));
        }
    }
    return rgb;
}

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

bool write_jpeg(const std::filesystem::path& path, const std::vector<unsigned char>& rgb, int width, int height,
                bool progressive) {
    std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
    if (!tj) {
        std::fprintf(stderr, "Starting the JPEG encoder failed: %s\n", tjGetErrorStr());
        return false;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int flags = TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0);
    if (tjCompress2(tj.get(), rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, flags) != 0) {
        std::fprintf(stderr, "Encoding %s failed: %s\n", path.c_str(), tjGetErrorStr2(tj.get()));
        tjFree(jpeg);
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    tjFree(jpeg);
    out.close();
    if (!out) {
        std::fprintf(stderr, "Writing %s failed.\n", path.c_str());
        return false;
    }
    return true;
}

// The full-size wallpapers take 2 x 2 samples: their pixels are small enough for that.
bool write_set(const std::filesystem::path& folder, int width, int height, bool progressive) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "Creating %s failed: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    const double aspect = double(width) / height;
    for (const Pack& pack : kPacks) {
        for (const bool dark : {true, false}) {
            const auto rgb = render(scene_for(pack, dark, aspect), width, height, width > 1000 ? 2 : 4);
            const auto name = std::string(pack.id) + (dark ? "-dark.jpg" : "-light.jpg");
            if (!write_jpeg(folder / name, rgb, width, height, progressive)) return false;
        }
    }
    return true;
}

// The icon: a ridge range under a low sun, in a rounded square with transparent corners.
Scene icon_scene() {
    Sequence seq(0x1c0eu);
    const auto back = waves(seq, 2, 0.07, 1.1);
    const auto front = waves(seq, 2, 0.06, 1.6);
    const Palette p{hex(0x1c1a3c), hex(0x8a5a86), hex(0xf0a878), hex(0xfff0d8), hex(0x12122a), hex(0x40386a)};
    return [=](double x, double y) {
        Colour c = mix(p.sky_top, p.sky_horizon, std::pow(std::clamp(y / 0.70, 0.0, 1.0), 1.2));
        const double dx = x - 0.62, dy = y - 0.46;
        const double d = std::sqrt(dx * dx + dy * dy);
        c = mix(c, p.glow, 0.6 * std::exp(-d * d / (2 * 0.16 * 0.16)));
        c = mix(c, p.disc, 1 - smoothstep(0.15, 0.165, d));
        const auto crest = [](const std::vector<Wave>& layer, double base, double x) {
            double h = base;
            for (const Wave& w : layer)
                h += w.amplitude * (1 - 2 * std::abs(std::sin(kPi * (w.frequency * x + w.phase))));
            return 1 - h;
        };
        if (y >= crest(back, 0.38, x)) c = p.far;
        if (y >= crest(front, 0.24, x)) c = p.near;
        return c;
    };
}

// Inside the rounded square that leaves a margin of 1/16 on every side.
bool inside_tile(double x, double y) {
    constexpr double margin = 1.0 / 16, radius = 0.2, half = 0.5 - margin;
    const double ax = std::abs(x - 0.5), ay = std::abs(y - 0.5);
    if (ax > half || ay > half) return false;
    const double qx = std::max(ax - (half - radius), 0.0), qy = std::max(ay - (half - radius), 0.0);
    return qx * qx + qy * qy <= radius * radius;
}

// Straight-alpha RGBA: alpha is the share of 8 x 8 samples inside the tile, colour their mean.
std::vector<unsigned char> render_icon(const Scene& scene, int size) {
    constexpr int kSamples = 8;
    std::vector<unsigned char> rgba(std::size_t(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            Colour sum;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) / size, y = (py + (sy + 0.5) / kSamples) / size;
                    if (!inside_tile(x, y)) continue;
                    const Colour c = scene(x, y);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                    ++covered;
                }
            }
            unsigned char* out = &rgba[(std::size_t(py) * size + px) * 4];
            if (covered == 0) continue;
            out[0] = static_cast<unsigned char>(std::lround(std::clamp(sum.r / covered, 0.0, 255.0)));
            out[1] = static_cast<unsigned char>(std::lround(std::clamp(sum.g / covered, 0.0, 255.0)));
            out[2] = static_cast<unsigned char>(std::lround(std::clamp(sum.b / covered, 0.0, 255.0)));
            out[3] = static_cast<unsigned char>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    }
    return rgba;
}

std::string encode_png(const std::vector<unsigned char>& rgba, int size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t bytes = 0;
    if (!png_image_write_get_memory_size(image, bytes, 0, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "Encoding a %d px icon failed: %s\n", size, image.message);
        return {};
    }
    std::string png(bytes, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "Encoding a %d px icon failed: %s\n", size, image.message);
        return {};
    }
    png.resize(bytes);
    return png;
}

void put16(std::string& out, unsigned v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

void put32(std::string& out, std::size_t v) {
    put16(out, unsigned(v & 0xffff));
    put16(out, unsigned((v >> 16) & 0xffff));
}

// An .ico file of PNG images: the directory, then the images in its order.
std::string ico_file(const std::vector<std::pair<int, std::string>>& images) {
    std::string out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, unsigned(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (const auto& [size, png] : images) {
        out += char(size >= 256 ? 0 : size);  // 256 px is stored as 0
        out += char(size >= 256 ? 0 : size);
        out += char(0);  // no palette
        out += char(0);
        put16(out, 1);   // planes
        put16(out, 32);  // bits a pixel
        put32(out, png.size());
        put32(out, offset);
        offset += png.size();
    }
    for (const auto& image : images) out += image.second;
    return out;
}

bool write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "Writing %s failed.\n", path.c_str());
        return false;
    }
    return true;
}

bool write_icons(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "Creating %s failed: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    const Scene scene = icon_scene();
    std::vector<std::pair<int, std::string>> group;
    for (const int size : {16, 24, 32, 48, 64, 256}) {
        auto png = encode_png(render_icon(scene, size), size);
        if (png.empty()) return false;
        group.emplace_back(size, std::move(png));
    }
    for (const int size : {32, 128}) {
        const auto png = encode_png(render_icon(scene, size), size);
        const auto name = std::to_string(size) + "x" + std::to_string(size) + ".png";
        if (png.empty() || !write_bytes(folder / name, png)) return false;
    }
    return write_bytes(folder / "icon.ico", ico_file(group));
}

// The tray glyph in the unit square: a rounded-square frame with two parallel slanted strokes
// inside, three quarters of the image wide and five eighths of it high, centred.
bool inside_segment(double x, double y, double ax, double ay, double bx, double by, double half_width) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    const double px = ax + t * dx - x, py = ay + t * dy - y;
    return px * px + py * py <= half_width * half_width;
}

bool inside_rounded(double x, double y, double left, double top, double right, double bottom, double radius) {
    if (x < left || x > right || y < top || y > bottom) return false;
    const double qx = std::max({left + radius - x, x - (right - radius), 0.0});
    const double qy = std::max({top + radius - y, y - (bottom - radius), 0.0});
    return qx * qx + qy * qy <= radius * radius;
}

bool inside_tray_glyph(double x, double y) {
    constexpr double left = 2.0 / 16, right = 14.0 / 16, top = 3.0 / 16, bottom = 13.0 / 16;
    constexpr double line = 1.4 / 16, radius = 2.6 / 16;
    const bool frame = inside_rounded(x, y, left, top, right, bottom, radius) &&
                       !inside_rounded(x, y, left + line, top + line, right - line, bottom - line, radius - line);
    constexpr double half = 0.65 / 16;
    const bool strokes = inside_segment(x, y, 5.6 / 16, 10.4 / 16, 7.4 / 16, 5.6 / 16, half) ||
                         inside_segment(x, y, 8.6 / 16, 10.4 / 16, 10.4 / 16, 5.6 / 16, half);
    return frame || strokes;
}

// One colour throughout; the edges are anti-aliased through alpha alone (16 x 16 samples).
std::vector<unsigned char> render_tray(int size, unsigned char level) {
    constexpr int kSamples = 16;
    std::vector<unsigned char> rgba(std::size_t(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    if (inside_tray_glyph((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size))
                        ++covered;
            if (covered == 0) continue;
            unsigned char* out = &rgba[(std::size_t(py) * size + px) * 4];
            out[0] = out[1] = out[2] = level;
            out[3] = static_cast<unsigned char>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    }
    return rgba;
}

// light-<size>.png (near-black, for a light taskbar) and dark-<size>.png (white).
bool write_tray(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "Creating %s failed: %s\n", folder.c_str(), ec.message().c_str());
        return false;
    }
    for (const auto& [set, level] : {std::pair{"light", 29}, std::pair{"dark", 255}}) {
        for (const int size : {16, 20, 24, 32}) {
            const auto png = encode_png(render_tray(size, static_cast<unsigned char>(level)), size);
            const auto name = std::string(set) + "-" + std::to_string(size) + ".png";
            if (png.empty() || !write_bytes(folder / name, png)) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view usage =
        "usage: packgen thumbnails <folder>\n       packgen icons <folder>\n       packgen tray <folder>\n"
        "       packgen packs <folder>\n";
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode == "thumbnails") return write_set(argv[2], 384, 165, false) ? 0 : 1;
    if (mode == "icons") return write_icons(argv[2]) ? 0 : 1;
    if (mode == "tray") return write_tray(argv[2]) ? 0 : 1;
    if (mode == "packs") return write_set(argv[2], 3840, 1648, true) ? 0 : 1;
    std::fputs(usage.data(), stderr);
    return 2;
}
