// The screenshot of a save-state archive, as the slot selectors read it: any bytes as an archive. A
// read picture is at most 640 x 480 pixels, as a save writes it, with one pixel per position, each
// opaque or, for a colour type the reader does not take, zero.
#include "fuzz_target.h"

#include "wexlo/SaveState.h"

#include <zip.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source)
            zip_source_free(source);
        return 0;
    }

    u32 width = 0, height = 0;
    std::vector<u32> pixels;
    if (SaveState_ReadScreenshot(archive, &width, &height, &pixels)) {
        if (width == 0 || height == 0 || width > kSaveStateScreenshotWidth || height > kSaveStateScreenshotHeight)
            quorel::fuzz::broken("a screenshot of a refused size was read");
        if (pixels.size() != static_cast<size_t>(width) * height)
            quorel::fuzz::broken("the pixels do not fill the picture");
        const bool opaque = pixels[0] >> 24 == 0xFF;
        for (const u32 pixel : pixels) {
            if (opaque ? pixel >> 24 != 0xFF : pixel != 0)
                quorel::fuzz::broken("a pixel is neither opaque nor, for another colour type, zero");
        }
    }
    zip_discard(archive);
    return 0;
}
