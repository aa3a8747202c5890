// DDS replacement images: the first byte says which block-compressed formats the device samples
// (bit 0 BC1-BC3, bit 1 BC7) and whether only the top level is asked for (bit 2); the rest is the
// file. It loads or is refused with a reason; a loaded image agrees with its data, which is no more
// than the file holds (a third more for 24-bit texels widened to 32), and its alpha range is found.
#include "replacement_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const GSTextureReplacements::CompressedFormatSupport support{(data[0] & 1) != 0, (data[0] & 2) != 0};
    const bool only_base_image = (data[0] & 4) != 0;
    const std::string path = quorel::fuzz::writeReplacementInput("dds", data + 1, size - 1);

    GSTextureReplacements::ReplacementTexture rtex{};
    Error error;
    if (!GSTextureReplacements::DDSLoader(path, &rtex, only_base_image, support, &error)) {
        if (error.GetDescription().empty())
            quorel::fuzz::broken("dds: a refusal without a reason");
        return 0;
    }
    if (only_base_image && !rtex.mips.empty())
        quorel::fuzz::broken("dds: levels below the top one when only the top was asked for");
    quorel::fuzz::checkReplacement(rtex, (size - 1) * 4 / 3);

    const auto loaded = GSTextureReplacements::LoadReplacementTexture(path, only_base_image, support);
    if (!loaded || loaded->data != rtex.data || loaded->alpha_min > loaded->alpha_max)
        quorel::fuzz::broken("dds: the same file loads differently with its alpha range");
    return 0;
}
