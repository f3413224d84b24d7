// SPDX-License-Identifier: GPL-2.0-or-later
// .icns images for the gtk interface: read with libicns, which decodes every element type
// (JPEG 2000 included), and handed to GTK as a GdkPixbuf of the size a control shows. Each
// size is made from the element nearest above it, a JPEG 2000 element (the slowest decode by
// far) only where no other one serves, and each element of a file is decoded at most once.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// libicns declares its functions without C linkage.
extern "C" {
#include <icns.h>
}

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

namespace {

struct Candidate {
    icns_type_t type;
    int size;
};

// An element present in a family: its candidate, and whether its data is JPEG 2000 (the large
// elements hold either PNG or JPEG 2000 data; the others are run-length or plain pixels).
struct Present {
    const Candidate* candidate;
    bool jpeg2000;
};

// The image types of a family, largest first; each comes with its mask where it has one.
const Candidate kCandidates[] = {
    {ICNS_1024x1024_32BIT_ARGB_DATA, 1024},
    {ICNS_512x512_32BIT_ARGB_DATA, 512},
    {ICNS_256x256_32BIT_ARGB_DATA, 256},
    {ICNS_128X128_32BIT_DATA, 128},
    {ICNS_48x48_32BIT_DATA, 48},
    {ICNS_48x48_8BIT_DATA, 48},
    {ICNS_48x48_4BIT_DATA, 48},
    {ICNS_48x48_1BIT_DATA, 48},
    {ICNS_32x32_32BIT_DATA, 32},
    {ICNS_32x32_8BIT_DATA, 32},
    {ICNS_32x32_4BIT_DATA, 32},
    {ICNS_32x32_1BIT_DATA, 32},
    {ICNS_16x16_32BIT_DATA, 16},
    {ICNS_16x16_8BIT_DATA, 16},
    {ICNS_16x16_4BIT_DATA, 16},
    {ICNS_16x16_1BIT_DATA, 16},
};

// libicns prints its errors unless told not to; told once, on the main thread, before any
// family is read.
void QuietIcns() {
    static bool quiet = false;
    if (!quiet) icns_set_print_errors(0);
    quiet = true;
}

// The family in the file; a file that is not a regular one (a FIFO, a device) is not read,
// and opening it never waits.
icns_family_t* ReadFamily(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        close(fd);
        return nullptr;
    }
    icns_family_t* family = nullptr;
    int err = icns_read_family_from_file(f, &family);
    fclose(f);
    if (err != ICNS_STATUS_OK) {
        free(family);
        return nullptr;
    }
    return family;
}

// Whether the family holds the element, and whether its data is JPEG 2000 (a JP2 file or a
// bare codestream).
bool HasElement(icns_family_t* family, icns_type_t type, bool* jpeg2000) {
    icns_element_t* element = nullptr;
    bool found = icns_get_element_from_family(family, type, &element) == ICNS_STATUS_OK && element != nullptr;
    *jpeg2000 = false;
    if (found && element->elementSize >= 8 + 8) {
        static const unsigned char kJp2[8] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
        static const unsigned char kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
        *jpeg2000 = memcmp(element->elementData, kJp2, sizeof kJp2) == 0 ||
                    memcmp(element->elementData, kCodestream, sizeof kCodestream) == 0;
    }
    free(element);
    return found;
}

// One line per decoded element into the file CAPX_TEST_TRACE names (test builds only), so
// that tests can count the decodes of a start.
void TraceDecode(const std::string& file, icns_type_t type, bool jpeg2000, int size) {
#if CAPX_TEST_SETTINGS
    const char* trace = getenv("CAPX_TEST_TRACE");
    if (trace == nullptr || trace[0] == '\0') return;
    char name[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                    static_cast<char>(type), '\0'};
    size_t slash = file.rfind('/');
    if (FILE* f = fopen(trace, "a")) {
        fprintf(f, "icns decode %s %s %d%s\n", file.c_str() + (slash == std::string::npos ? 0 : slash + 1), name, size,
                jpeg2000 ? " jpeg2000" : "");
        fclose(f);
    }
#else
    (void)file, (void)type, (void)jpeg2000, (void)size;
#endif
}

// The decoded image as an RGBA pixbuf; null when it is not 8-bit RGBA of the size it claims.
GdkPixbuf* PixbufFromImage(const icns_image_t& image) {
    if (image.imageChannels != 4 || image.imagePixelDepth != 8 || image.imageWidth == 0 || image.imageHeight == 0 ||
        image.imageWidth > 4096 || image.imageHeight > 4096 || image.imageData == nullptr)
        return nullptr;
    const icns_uint64_t rowBytes = static_cast<icns_uint64_t>(image.imageWidth) * 4;
    if (image.imageDataSize < rowBytes * image.imageHeight) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.imageWidth),
                                       static_cast<int>(image.imageHeight));
    if (pixbuf == nullptr) return nullptr;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (icns_uint32_t y = 0; y < image.imageHeight; ++y)
        memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride), image.imageData + y * rowBytes,
               static_cast<size_t>(rowBytes));
    return pixbuf;
}

// The elements the family holds, largest first.
std::vector<Present> PresentElements(icns_family_t* family) {
    std::vector<Present> present;
    for (const Candidate& c : kCandidates) {
        bool jpeg2000 = false;
        if (HasElement(family, c.type, &jpeg2000)) present.push_back({&c, jpeg2000});
    }
    return present;
}

// The elements in order of preference for the size: the smallest at least that large that is
// not JPEG 2000, then the smallest such JPEG 2000 element, then the larger of the smaller ones.
std::vector<Present> Preferred(const std::vector<Present>& present, int size) {
    std::vector<Present> order;
    for (bool jpeg2000 : {false, true})
        for (size_t i = present.size(); i-- > 0;)
            if (present[i].candidate->size >= size && present[i].jpeg2000 == jpeg2000) order.push_back(present[i]);
    for (bool jpeg2000 : {false, true})
        for (const Present& p : present)
            if (p.candidate->size < size && p.jpeg2000 == jpeg2000) order.push_back(p);
    return order;
}

// One family's images, each element decoded at most once however many sizes are made from it.
class FamilyImages {
public:
    explicit FamilyImages(const std::string& file) : file_(file), family_(ReadFamily(file)) {
        if (family_ != nullptr) present_ = PresentElements(family_);
    }
    ~FamilyImages() {
        for (auto& [type, pixbuf] : decoded_)
            if (pixbuf != nullptr) g_object_unref(pixbuf);
        free(family_);
    }
    FamilyImages(const FamilyImages&) = delete;
    FamilyImages& operator=(const FamilyImages&) = delete;

    // The image at size x size pixels (a new reference), or null. With enlarge false, a size
    // that only a smaller element, or only a JPEG 2000 one while the family has others, could
    // give is not made.
    GdkPixbuf* At(int size, bool enlarge = true) {
        if (family_ == nullptr) return nullptr;
        bool other = false;
        for (const Present& p : present_) other = other || !p.jpeg2000;
        // Tried in order of preference; an element that does not decode gives way to the next.
        for (const Present& p : Preferred(present_, size)) {
            if (!enlarge && (p.candidate->size < size || (p.jpeg2000 && other))) return nullptr;
            GdkPixbuf* best = Decoded(p);
            if (best == nullptr) continue;
            if (gdk_pixbuf_get_width(best) == size && gdk_pixbuf_get_height(best) == size)
                return GDK_PIXBUF(g_object_ref(best));
            return gdk_pixbuf_scale_simple(best, size, size, GDK_INTERP_BILINEAR);
        }
        return nullptr;
    }

private:
    GdkPixbuf* Decoded(const Present& p) {
        icns_type_t type = p.candidate->type;
        for (auto& [t, pixbuf] : decoded_)
            if (t == type) return pixbuf;
        icns_image_t image;
        memset(&image, 0, sizeof(image));
        GdkPixbuf* pixbuf = nullptr;
        TraceDecode(file_, type, p.jpeg2000, p.candidate->size);
        if (icns_get_image32_with_mask_from_family(family_, type, &image) == ICNS_STATUS_OK)
            pixbuf = PixbufFromImage(image);
        icns_free_image(&image);
        decoded_.push_back({type, pixbuf});
        return pixbuf;
    }

    std::string file_;
    icns_family_t* family_;
    std::vector<Present> present_;
    std::vector<std::pair<icns_type_t, GdkPixbuf*>> decoded_;
};

// The families read so far, each kept with its decoded elements; used on the main thread, and
// by the window icons' thread only for the family it was handed. Kept to the end of the
// process, as GTK keeps the images it was given.
std::map<std::string, std::unique_ptr<FamilyImages>>& Families() {
    static auto* families = new std::map<std::string, std::unique_ptr<FamilyImages>>;
    return *families;
}

std::map<std::pair<std::string, int>, GdkPixbuf*>& Cache() {
    static std::map<std::pair<std::string, int>, GdkPixbuf*> cache;
    return cache;
}

// The window icons, made on a thread of their own while GTK starts and the windows are built.
struct WindowIconJob {
    std::string file;
    std::vector<int> sizes;
    std::unique_ptr<FamilyImages> images;
    std::vector<GdkPixbuf*> icons;  // in the order of sizes, null where the file gives none
};
GThread* gWindowIconThread = nullptr;
WindowIconJob* gWindowIconJob = nullptr;

gpointer MakeWindowIcons(gpointer data) {
    auto* job = static_cast<WindowIconJob*>(data);
    if (job->images == nullptr) job->images = std::make_unique<FamilyImages>(job->file);
    // A window manager scales the icon it is given: a size that only enlarging, or a JPEG 2000
    // decode beside other elements, could make is left to it.
    for (int size : job->sizes) job->icons.push_back(job->images->At(size, false));
    bool any = false;
    for (GdkPixbuf* icon : job->icons) any = any || icon != nullptr;
    if (!any && !job->sizes.empty()) job->icons.back() = job->images->At(job->sizes.back());
    return nullptr;
}

FamilyImages& FamilyOf(const std::string& file) {
    // The window icons' family joins the others once its thread is done.
    if (gWindowIconJob != nullptr && gWindowIconJob->file == file) FinishWindowIcons();
    auto& slot = Families()[file];
    if (slot == nullptr) slot = std::make_unique<FamilyImages>(file);
    return *slot;
}

}  // namespace

GdkPixbuf* IconPixbuf(const std::string& file, int size) {
    if (file.empty() || size <= 0) return nullptr;
    QuietIcns();
    auto key = std::make_pair(file, size);
    auto it = Cache().find(key);
    if (it != Cache().end()) return it->second != nullptr ? GDK_PIXBUF(g_object_ref(it->second)) : nullptr;
    GdkPixbuf* scaled = FamilyOf(file).At(size);
    Cache()[key] = scaled;  // a file that gives no image is not read again
    return scaled != nullptr ? GDK_PIXBUF(g_object_ref(scaled)) : nullptr;
}

void StartWindowIcons(const std::string& file, const std::vector<int>& sizes) {
    if (gWindowIconJob != nullptr || file.empty()) return;
    QuietIcns();
    // A family already read is handed to the thread; otherwise the thread reads it.
    std::unique_ptr<FamilyImages> images;
    auto known = Families().find(file);
    if (known != Families().end()) {
        images = std::move(known->second);
        Families().erase(known);
    }
    gWindowIconJob = new WindowIconJob{file, sizes, std::move(images), {}};
    gWindowIconThread = g_thread_try_new("capx-icons", MakeWindowIcons, gWindowIconJob, nullptr);
    // Without a thread to spare the icons are made here and now.
    if (gWindowIconThread == nullptr) MakeWindowIcons(gWindowIconJob);
}

void FinishWindowIcons() {
    if (gWindowIconJob == nullptr) return;
    if (gWindowIconThread != nullptr) g_thread_join(gWindowIconThread);
    gWindowIconThread = nullptr;
    WindowIconJob* job = gWindowIconJob;
    gWindowIconJob = nullptr;
    GList* icons = nullptr;
    for (size_t i = 0; i < job->icons.size(); ++i) {
        if (job->icons[i] == nullptr) continue;
        icons = g_list_append(icons, job->icons[i]);
        // The same images serve an icon control of that size.
        auto key = std::make_pair(job->file, job->sizes[i]);
        if (Cache().count(key) == 0) Cache()[key] = GDK_PIXBUF(g_object_ref(job->icons[i]));
    }
    if (icons != nullptr) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    Families()[job->file] = std::move(job->images);
    delete job;
}

}  // namespace capx::ui::gtk
