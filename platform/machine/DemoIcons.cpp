// SPDX-License-Identifier: GPL-2.0-or-later
// The demo machine's drive icons: a drive seen from the front, drawn from distance functions
// at 16, 32 and 128 pixels and packed as an icon family (.icns) with run-length coded 24-bit
// images and 8-bit masks.
#include <math.h>
#include <string.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/machine/DemoMachinePrivate.h"

namespace capx::machine::demo {
namespace {

struct Colour {
    double r, g, b;
};

struct Look {
    Colour top, bottom, panel, light;
};

Look LookOf(DriveLook look) {
    switch (look) {
        case DriveLook::External:
            return {{0.98, 0.78, 0.45}, {0.86, 0.50, 0.12}, {0.35, 0.25, 0.15}, {0.30, 0.60, 1.00}};
        case DriveLook::SerialATA:
            return {{0.62, 0.88, 0.86}, {0.18, 0.55, 0.56}, {0.12, 0.30, 0.32}, {1.00, 0.80, 0.20}};
        case DriveLook::Internal:
        default: return {{0.88, 0.89, 0.92}, {0.58, 0.61, 0.66}, {0.30, 0.33, 0.38}, {0.35, 0.85, 0.40}};
    }
}

// The length of (x, y). Written out rather than hypot(), and with the processor's square root
// where it has one, so that nothing here needs the maths library: the program then starts
// without loading it.
double Length(double x, double y) {
    double v = x * x + y * y;
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return sqrt(v);
#endif
}

// A level from 0 to 1 as a byte, rounded to the nearest (halves up).
uint8_t Byte(double level) {
    double v = std::clamp(level, 0.0, 1.0) * 255;
    int whole = static_cast<int>(v);
    return static_cast<uint8_t>(v - whole >= 0.5 ? whole + 1 : whole);
}

// Signed distance from (x, y) to a rectangle with rounded corners (unit coordinates).
double RoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r) {
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double qx = fabs(x - cx) - ((x1 - x0) / 2 - r), qy = fabs(y - cy) - ((y1 - y0) / 2 - r);
    return Length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

double Circle(double x, double y, double cx, double cy, double r) { return Length(x - cx, y - cy) - r; }

struct Pixel {
    double r = 0, g = 0, b = 0, a = 0;
    void Over(Colour c, double cover) {
        if (cover <= 0) return;
        double na = cover + a * (1 - cover);
        r = (c.r * cover + r * a * (1 - cover)) / na;
        g = (c.g * cover + g * a * (1 - cover)) / na;
        b = (c.b * cover + b * a * (1 - cover)) / na;
        a = na;
    }
};

// RGBA bytes of the icon at size x size pixels.
std::vector<uint8_t> Draw(const Look& look, int size) {
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    auto cover = [size](double d) { return std::clamp(0.5 - d * size, 0.0, 1.0); };
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double x = (px + 0.5) / size, y = (py + 0.5) / size;
            double t = std::clamp((y - 0.26) / 0.52, 0.0, 1.0);
            Colour body = {look.top.r + (look.bottom.r - look.top.r) * t, look.top.g + (look.bottom.g - look.top.g) * t,
                           look.top.b + (look.bottom.b - look.top.b) * t};
            Pixel p;
            p.Over({0.20, 0.22, 0.26}, cover(RoundedRect(x, y, 0.06, 0.24, 0.94, 0.80, 0.09)));
            p.Over(body, cover(RoundedRect(x, y, 0.08, 0.26, 0.92, 0.78, 0.075)));
            p.Over(look.panel, cover(RoundedRect(x, y, 0.14, 0.58, 0.86, 0.71, 0.035)));
            p.Over(look.light, cover(Circle(x, y, 0.77, 0.645, 0.035)));
            p.Over({1, 1, 1}, 0.35 * cover(RoundedRect(x, y, 0.12, 0.30, 0.88, 0.34, 0.02)));
            uint8_t* out = &rgba[(static_cast<size_t>(py) * size + px) * 4];
            out[0] = Byte(p.r);
            out[1] = Byte(p.g);
            out[2] = Byte(p.b);
            out[3] = Byte(p.a);
        }
    }
    return rgba;
}

// The icon family run-length code of one channel: runs of 3 to 130 equal bytes as
// (0x80 + n - 3, byte), everything else as literals of 1 to 128 bytes (n - 1, bytes).
void PackChannel(const std::vector<uint8_t>& rgba, int channel, std::string* out) {
    std::vector<uint8_t> c;
    for (size_t i = channel; i < rgba.size(); i += 4) c.push_back(rgba[i]);
    size_t i = 0;
    std::string literal;
    auto flush = [&]() {
        if (literal.empty()) return;
        out->push_back(static_cast<char>(literal.size() - 1));
        *out += literal;
        literal.clear();
    };
    while (i < c.size()) {
        size_t run = 1;
        while (i + run < c.size() && c[i + run] == c[i] && run < 130) ++run;
        if (run >= 3) {
            flush();
            out->push_back(static_cast<char>(0x80 + run - 3));
            out->push_back(static_cast<char>(c[i]));
            i += run;
        } else {
            literal.push_back(static_cast<char>(c[i]));
            if (literal.size() == 128) flush();
            ++i;
        }
    }
    flush();
}

void PutElement(std::string* family, const char type[4], const std::string& data) {
    uint32_t length = static_cast<uint32_t>(data.size() + 8);
    family->append(type, 4);
    for (int s = 24; s >= 0; s -= 8) family->push_back(static_cast<char>(length >> s));
    *family += data;
}

}  // namespace

std::string DriveIconFamily(DriveLook look) {
    struct Element {
        int size;
        const char* image;
        const char* mask;
    } const elements[] = {{16, "is32", "s8mk"}, {32, "il32", "l8mk"}, {128, "it32", "t8mk"}};
    std::string body;
    for (const Element& e : elements) {
        std::vector<uint8_t> rgba = Draw(LookOf(look), e.size);
        std::string image = strcmp(e.image, "it32") == 0 ? std::string(4, '\0') : std::string();
        for (int ch = 0; ch < 3; ++ch) PackChannel(rgba, ch, &image);
        std::string mask;
        for (size_t i = 3; i < rgba.size(); i += 4) mask.push_back(static_cast<char>(rgba[i]));
        PutElement(&body, e.image, image);
        PutElement(&body, e.mask, mask);
    }
    std::string family;
    PutElement(&family, "icns", body);
    return family;
}

}  // namespace capx::machine::demo
