// SPDX-License-Identifier: GPL-2.0-or-later
// capx-icon-sizes: writes the application icon into a hicolor icon tree at build time.
//
//   capx-icon-sizes SOURCE-DIR OUTDIR NAME SIZE...
//
// SOURCE-DIR holds the icon family's elements as square RGBA PNGs (icns2png -x writes them).
// For each SIZE it writes OUTDIR/SIZExSIZE/apps/NAME.png from the element of that size, or,
// where there is none, from the smallest larger element scaled down (the average of the pixels
// each new pixel covers), or from the largest element scaled up (bilinear).
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <png.h>

namespace {

// Turns a folder of square PNGs into one icon per requested size, with main driving the steps. The
// source images are loaded once and kept in ascending order of size, and the choice of source for
// each size depends on that order. Pixels pass between reading, scaling and writing as 8-bit RGBA
// rows without padding, so a buffer's length follows from its size alone. Failures travel back as
// an error string or errno, and main reports them on stderr and stops at the first one, leaving
// icons already written in place.
struct Image {
    unsigned size = 0;
    std::vector<unsigned char> rgba;  // size * size pixels, straight alpha
};

int Fail(const std::string& line) {
    fprintf(stderr, "capx-icon-sizes: %s\n", line.c_str());
    return 1;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        *error = path + ": " + png.message;
        return false;
    }
    if (png.width != png.height || png.width == 0 || png.width > 1024) {
        // A successful begin leaves libpng holding the open file and its read state, so giving up
        // before the finish call has to release them here.
        png_image_free(&png);
        *error = path + ": not a square icon of at most 1024 pixels";
        return false;
    }
    // The format must be set before PNG_IMAGE_SIZE is taken, since the buffer size depends on its
    // channel count. libpng then converts palette, grey or 16-bit files to this layout while
    // reading.
    png.format = PNG_FORMAT_RGBA;
    image->size = png.width;
    image->rgba.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) == 0) {
        *error = path + ": " + png.message;
        return false;
    }
    return true;
}

// Every PNG in the folder, smallest first.
std::vector<Image> ReadElements(const std::string& dir, std::string* error) {
    std::vector<Image> images;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = dir + ": " + strerror(errno);
        return images;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting by name first, then stably by size, makes the choice
    // between two elements of equal size the same on every run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Image image;
        if (!ReadPng(dir + "/" + name, &image, error)) return {};
        images.push_back(std::move(image));
    }
    std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.size < b.size; });
    if (images.empty()) *error = dir + ": no PNG images";
    return images;
}

// Scales in premultiplied alpha, so that transparent pixels lend no colour to their neighbours.
Image Scale(const Image& from, unsigned size) {
    Image to;
    to.size = size;
    to.rgba.resize(static_cast<size_t>(size) * size * 4);
    // Source pixels per target pixel along one axis: 48 to 32 gives 1.5, 16 to 32 gives 0.5.
    const double ratio = static_cast<double>(from.size) / size;
    auto pixel = [&](unsigned x, unsigned y, double* p) {
        const unsigned char* s = &from.rgba[(static_cast<size_t>(y) * from.size + x) * 4];
        double a = s[3] / 255.0;
        p[0] = s[0] * a;
        p[1] = s[1] * a;
        p[2] = s[2] * a;
        p[3] = s[3];
    };
    for (unsigned y = 0; y < size; ++y) {
        for (unsigned x = 0; x < size; ++x) {
            double sum[4] = {0, 0, 0, 0};
            if (ratio >= 1.0) {
                // Every source pixel whose square overlaps this one's, weighted by the overlap.
                double x0 = x * ratio, x1 = (x + 1) * ratio, y0 = y * ratio, y1 = (y + 1) * ratio;
                // With ratio 1.5, target column 1 spans 1.5 to 3.0: source column 1 weighs 0.5 and
                // column 2 weighs 1. The bound on from.size stops a rounded-up right or lower edge
                // from reading past the image.
                for (unsigned sy = static_cast<unsigned>(y0); sy < from.size && sy < y1; ++sy) {
                    double wy = std::fmin(y1, sy + 1.0) - std::fmax(y0, static_cast<double>(sy));
                    for (unsigned sx = static_cast<unsigned>(x0); sx < from.size && sx < x1; ++sx) {
                        double w = wy * (std::fmin(x1, sx + 1.0) - std::fmax(x0, static_cast<double>(sx)));
                        double p[4];
                        pixel(sx, sy, p);
                        for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
                    }
                }
                // The overlap weights add up to the area of the covered square, 2.25 for ratio
                // 1.5, so this turns the sum into an average.
                for (double& c : sum) c /= ratio * ratio;
            } else {
                // Pixel centres are aligned, hence the halves: from 16 to 32, column 1 samples at
                // 0.25, a quarter of the way from source column 0 to 1. Column 0 would land at
                // -0.25, which must be clamped before the conversion to unsigned.
                double fx = std::fmax(0.0, (x + 0.5) * ratio - 0.5), fy = std::fmax(0.0, (y + 0.5) * ratio - 0.5);
                unsigned ix = std::min(static_cast<unsigned>(fx), from.size - 1);
                unsigned iy = std::min(static_cast<unsigned>(fy), from.size - 1);
                // At the far edge both taps fall on the last pixel, whose weights still add up to
                // 1.
                unsigned jx = std::min(ix + 1, from.size - 1), jy = std::min(iy + 1, from.size - 1);
                double tx = fx - ix, ty = fy - iy;
                const struct {
                    unsigned x, y;
                    double w;
                } taps[] = {
                    {ix, iy, (1 - tx) * (1 - ty)}, {jx, iy, tx * (1 - ty)}, {ix, jy, (1 - tx) * ty}, {jx, jy, tx * ty}};
                for (const auto& t : taps) {
                    double p[4];
                    pixel(t.x, t.y, p);
                    for (int c = 0; c < 4; ++c) sum[c] += p[c] * t.w;
                }
            }
            unsigned char* d = &to.rgba[(static_cast<size_t>(y) * size + x) * 4];
            // Dividing by the averaged alpha restores straight colour. Half opaque red and half
            // transparent averages to red 127.5 and alpha 127.5, which gives red 255 at alpha 128.
            // Full transparency has no colour to restore and would divide by zero, so it is
            // written as black.
            double a = sum[3] / 255.0;
            for (int c = 0; c < 3; ++c)
                d[c] = a > 0 ? static_cast<unsigned char>(std::lround(std::fmin(255.0, sum[c] / a))) : 0;
            d[3] = static_cast<unsigned char>(std::lround(std::fmin(255.0, sum[3])));
        }
    }
    return to;
}

// Needs a non-empty list sorted by ascending size. With 16, 32 and 128 present, 48 takes 128 and
// so does 256. The reference points into the caller's vector.
const Image& Source(const std::vector<Image>& images, unsigned size) {
    for (const Image& image : images) {
        if (image.size >= size) return image;  // the exact size, else the smallest larger one
    }
    return images.back();
}

// Creates each prefix that ends before a slash, then the full path: out, out/48x48,
// out/48x48/apps. Starting at 1 skips the leading slash of an absolute path. Existing folders are
// accepted, so sizes can share OUTDIR and the tool can run again; on failure errno tells the
// caller why.
bool MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.size;
    png.height = image.size;
    png.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) == 0) {
        *error = path + ": " + png.message;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fputs("usage: capx-icon-sizes SOURCE-DIR OUTDIR NAME SIZE...\n", stderr);
        return 2;
    }
    std::string error;
    std::vector<Image> images = ReadElements(argv[1], &error);
    if (images.empty()) return Fail(error);
    for (int i = 4; i < argc; ++i) {
        char* end = nullptr;
        long size = strtol(argv[i], &end, 10);
        // The whole argument must be a number, so an empty string and 48px are both refused.
        // Values too large for long come back from strtol as its limits and fail the range test.
        if (end == argv[i] || *end != '\0' || size < 1 || size > 1024)
            return Fail(std::string("not a size: ") + argv[i]);
        const Image& from = Source(images, static_cast<unsigned>(size));
        // An exact match is copied untouched, which spares it the rounding of the premultiplied
        // round trip.
        Image image = from.size == static_cast<unsigned>(size) ? from : Scale(from, static_cast<unsigned>(size));
        std::string folder = std::string(argv[2]) + "/" + argv[i] + "x" + argv[i] + "/apps";
        if (!MakeFolders(folder)) return Fail(folder + ": " + strerror(errno));
        if (!WritePng(folder + "/" + argv[3] + ".png", image, &error)) return Fail(error);
    }
    return 0;
}
