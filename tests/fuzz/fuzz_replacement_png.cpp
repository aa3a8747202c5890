// PNG replacement images: the input is the file. It loads or is refused with a reason; a loaded
// image is 8-bit RGBA at four bytes a texel, no larger than deflated data of the file's size can
// expand to, and its alpha range is found.
#include "replacement_image.h"

namespace {
// Deflate's largest expansion, with the filter byte of each row and the widening of RGB to RGBA.
constexpr std::uint64_t kMaxExpansion = 1032 * 4 / 3 + 1;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = quorel::fuzz::writeReplacementInput("png", data, size);

    GSTextureReplacements::ReplacementTexture rtex{};
    Error error;
    if (!GSTextureReplacements::PNGLoader(path, &rtex, false, {}, &error)) {
        if (error.GetDescription().empty())
            quorel::fuzz::broken("png: a refusal without a reason");
        return 0;
    }
    if (rtex.format != GSTexture::Format::RGBA8 || rtex.pitch != rtex.width * 4 || !rtex.mips.empty())
        quorel::fuzz::broken("png: a loaded image that is not one level of RGBA8");
    quorel::fuzz::checkReplacement(rtex, static_cast<std::uint64_t>(size) * kMaxExpansion);

    const auto loaded = GSTextureReplacements::LoadReplacementTexture(path, false, {});
    if (!loaded || loaded->data != rtex.data || loaded->alpha_min > loaded->alpha_max)
        quorel::fuzz::broken("png: the same file loads differently with its alpha range");
    return 0;
}
