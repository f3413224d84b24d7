// .icns images for the gtk interface: read with libicns, which decodes every element type
// (JPEG 2000 included), and handed to GTK as a GdkPixbuf of the size a control shows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// libicns declares its functions without C linkage.
extern "C" {
#include <icns.h>
}

#include <utility>
#include <vector>

#include "platform/ui/gtkPrivate.h"

namespace capx::ui::gtk {

namespace {

struct Candidate {
    icns_type_t type;
    int size;
};

// The image types of a family, largest first; each comes with its mask where it has one.
const Candidate kCandidates[] = {
    {ICNS_1024x1024_32BIT_ARGB_DATA, 1024}, {ICNS_512x512_32BIT_ARGB_DATA, 512}, {ICNS_256x256_32BIT_ARGB_DATA, 256},
    {ICNS_128X128_32BIT_DATA, 128},         {ICNS_48x48_32BIT_DATA, 48},         {ICNS_48x48_8BIT_DATA, 48},
    {ICNS_48x48_4BIT_DATA, 48},             {ICNS_48x48_1BIT_DATA, 48},          {ICNS_32x32_32BIT_DATA, 32},
    {ICNS_32x32_8BIT_DATA, 32},             {ICNS_32x32_4BIT_DATA, 32},          {ICNS_32x32_1BIT_DATA, 32},
    {ICNS_16x16_32BIT_DATA, 16},            {ICNS_16x16_8BIT_DATA, 16},          {ICNS_16x16_4BIT_DATA, 16},
    {ICNS_16x16_1BIT_DATA, 16},
};

// libicns prints its errors unless told not to; told once, on the main thread, before any
// family is read.
void QuietIcns() {
    static bool quiet = false;
    if (!quiet) icns_set_print_errors(0);
    quiet = true;
}

icns_family_t* ReadFamily(const std::string& file) {
    FILE* f = fopen(file.c_str(), "rb");
    if (f == nullptr) return nullptr;
    icns_family_t* family = nullptr;
    int err = icns_read_family_from_file(f, &family);
    fclose(f);
    if (err != ICNS_STATUS_OK) {
        free(family);
        return nullptr;
    }
    return family;
}

bool HasElement(icns_family_t* family, icns_type_t type) {
    icns_element_t* element = nullptr;
    bool found = icns_get_element_from_family(family, type, &element) == ICNS_STATUS_OK && element != nullptr;
    free(element);
    return found;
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

// The candidates the family holds, in order of preference for the size: the smallest at least
// that large, then the larger of the smaller ones.
std::vector<const Candidate*> Preferred(icns_family_t* family, int size) {
    std::vector<const Candidate*> present;
    for (const Candidate& c : kCandidates)
        if (HasElement(family, c.type)) present.push_back(&c);
    std::vector<const Candidate*> order;
    for (size_t i = present.size(); i-- > 0;)
        if (present[i]->size >= size) order.push_back(present[i]);
    for (const Candidate* c : present)
        if (c->size < size) order.push_back(c);
    return order;
}

// One family's images, each element decoded at most once however many sizes are made from it.
class FamilyImages {
public:
    explicit FamilyImages(const std::string& file) : family_(ReadFamily(file)) {}
    ~FamilyImages() {
        for (auto& [type, pixbuf] : decoded_)
            if (pixbuf != nullptr) g_object_unref(pixbuf);
        free(family_);
    }
    FamilyImages(const FamilyImages&) = delete;
    FamilyImages& operator=(const FamilyImages&) = delete;

    // The image at size x size pixels (a new reference), or null.
    GdkPixbuf* At(int size) {
        if (family_ == nullptr) return nullptr;
        // Tried in order of preference; an element that does not decode gives way to the next.
        for (const Candidate* c : Preferred(family_, size)) {
            GdkPixbuf* best = Decoded(c->type);
            if (best == nullptr) continue;
            if (gdk_pixbuf_get_width(best) == size && gdk_pixbuf_get_height(best) == size)
                return GDK_PIXBUF(g_object_ref(best));
            return gdk_pixbuf_scale_simple(best, size, size, GDK_INTERP_BILINEAR);
        }
        return nullptr;
    }

private:
    GdkPixbuf* Decoded(icns_type_t type) {
        for (auto& [t, pixbuf] : decoded_)
            if (t == type) return pixbuf;
        icns_image_t image;
        memset(&image, 0, sizeof(image));
        GdkPixbuf* pixbuf = nullptr;
        if (icns_get_image32_with_mask_from_family(family_, type, &image) == ICNS_STATUS_OK)
            pixbuf = PixbufFromImage(image);
        icns_free_image(&image);
        decoded_.push_back({type, pixbuf});
        return pixbuf;
    }

    icns_family_t* family_;
    std::vector<std::pair<icns_type_t, GdkPixbuf*>> decoded_;
};

std::map<std::pair<std::string, int>, GdkPixbuf*>& Cache() {
    static std::map<std::pair<std::string, int>, GdkPixbuf*> cache;
    return cache;
}

// The window icons, made on a thread of their own while GTK starts and the windows are built:
// the largest comes from a JPEG 2000 element, the slowest decode of the start.
struct WindowIconJob {
    std::string file;
    std::vector<int> sizes;
    std::vector<GdkPixbuf*> icons;  // in the order of sizes, null where the file gives none
};
GThread* gWindowIconThread = nullptr;
WindowIconJob* gWindowIconJob = nullptr;

gpointer MakeWindowIcons(gpointer data) {
    auto* job = static_cast<WindowIconJob*>(data);
    FamilyImages images(job->file);
    for (int size : job->sizes) job->icons.push_back(images.At(size));
    return nullptr;
}

}  // namespace

GdkPixbuf* IconPixbuf(const std::string& file, int size) {
    if (file.empty() || size <= 0) return nullptr;
    QuietIcns();
    auto key = std::make_pair(file, size);
    auto it = Cache().find(key);
    if (it != Cache().end()) return it->second != nullptr ? GDK_PIXBUF(g_object_ref(it->second)) : nullptr;
    GdkPixbuf* scaled = FamilyImages(file).At(size);
    Cache()[key] = scaled;  // a file that gives no image is not read again
    return scaled != nullptr ? GDK_PIXBUF(g_object_ref(scaled)) : nullptr;
}

void StartWindowIcons(const std::string& file, const std::vector<int>& sizes) {
    if (gWindowIconJob != nullptr || file.empty()) return;
    QuietIcns();
    gWindowIconJob = new WindowIconJob{file, sizes, {}};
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
    delete job;
}

}  // namespace capx::ui::gtk
