// Image files through the library's loaders: the first byte picks the format (BMP, PNG, JPEG or
// WebP by the name's extension), the rest is the file. A loaded picture has one pixel per position;
// a small one saved as BMP and as PNG loads back to the same pixels (BMP keeps no alpha).
#include "fuzz_target.h"

#include "common/RGBA8Image.h"

#include <optional>
#include <vector>

namespace {

constexpr const char* kNames[] = {"fuzz.bmp", "fuzz.png", "fuzz.jpg", "fuzz.webp"};
// Saving and loading again is for pictures this small; larger ones only load.
constexpr u64 kRoundTripPixels = 1u << 16;

void roundTrip(const RGBA8Image& image, const char* name, u32 alphaForced)
{
    const std::optional<std::vector<u8>> saved = image.SaveToBuffer(name);
    if (!saved)
        quorel::fuzz::broken("image: a loaded picture does not save as", name);
    RGBA8Image back;
    if (!back.LoadFromBuffer(name, saved->data(), saved->size()))
        quorel::fuzz::broken("image: a saved picture does not load as", name);
    if (back.GetWidth() != image.GetWidth() || back.GetHeight() != image.GetHeight())
        quorel::fuzz::broken("image: the size changed on the way through", name);
    const std::vector<u32>& a = image.GetPixels();
    const std::vector<u32>& b = back.GetPixels();
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | alphaForced) != b[i])
            quorel::fuzz::broken("image: a pixel changed on the way through", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* name = kNames[data[0] % 4];
    RGBA8Image image;
    if (!image.LoadFromBuffer(name, data + 1, size - 1))
        return 0;
    if (!image.IsValid() || image.GetPixels().size() != static_cast<size_t>(image.GetWidth()) * image.GetHeight())
        quorel::fuzz::broken("image: a loaded picture's pixels do not match its size", name);
    if (static_cast<u64>(image.GetWidth()) * image.GetHeight() > kRoundTripPixels)
        return 0;
    roundTrip(image, "fuzz.png", 0);
    roundTrip(image, "fuzz.bmp", 0xFF000000u);
    return 0;
}
