// SPDX-License-Identifier: GPL-2.0-or-later
// The headless backend's test icons: a small valid .icns file for tests to register. Kept
// apart from the backend, so that only the programs that write such files link libicns.
#include <CapxTest/Headless.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// libicns declares its functions without C linkage.
extern "C" {
#include <icns.h>
}

namespace capx::headless {

bool WriteIconFile(const std::string& path) {
    icns_set_print_errors(0);
    icns_family_t* family = nullptr;
    if (icns_create_family(&family) != ICNS_STATUS_OK) return false;
    icns_image_t image;
    memset(&image, 0, sizeof(image));
    bool ok = icns_init_image_for_type(ICNS_16x16_32BIT_DATA, &image) == ICNS_STATUS_OK;
    icns_element_t* element = nullptr;
    if (ok) {
        for (icns_uint64_t i = 0; i + 3 < image.imageDataSize; i += 4) {
            image.imageData[i] = 0x20;      // red
            image.imageData[i + 1] = 0x60;  // green
            image.imageData[i + 2] = 0xC0;  // blue
            image.imageData[i + 3] = 0xFF;  // opaque
        }
        ok = icns_new_element_from_image(&image, ICNS_16x16_32BIT_DATA, &element) == ICNS_STATUS_OK &&
             icns_add_element_in_family(&family, element) == ICNS_STATUS_OK;
    }
    if (ok) {
        FILE* f = fopen(path.c_str(), "wb");
        ok = f != nullptr && icns_write_family_to_file(f, family) == ICNS_STATUS_OK;
        if (f != nullptr && fclose(f) != 0) ok = false;
    }
    icns_free_image(&image);
    free(element);
    free(family);
    return ok;
}

}  // namespace capx::headless
