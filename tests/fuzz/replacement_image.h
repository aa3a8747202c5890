// What the two replacement-image targets share: the input written to a file of the loader's
// extension, and the checks that a loaded image's sizes, pitches and levels agree with its data.
#pragma once

#include "fuzz_target.h"

#include "common/Error.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace quorel::fuzz {

inline std::string writeReplacementInput(const char* extension, const std::uint8_t* data, std::size_t size)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-replacement-"
                             + std::to_string(::getpid()) + "." + extension;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        broken("replacement: cannot write the input file");
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

// Bytes of one level of the format: rows of texels or of 4 x 4 blocks.
inline std::uint64_t replacementLevelBytes(GSTexture::Format format, std::uint32_t height, std::uint32_t pitch)
{
    const std::uint32_t rows = GSTexture::IsCompressedFormat(format) ? (height + 3) / 4 : height;
    return static_cast<std::uint64_t>(rows) * pitch;
}

inline std::uint32_t replacementPackedPitch(GSTexture::Format format, std::uint32_t width)
{
    switch (format) {
    case GSTexture::Format::RGBA8: return width * 4;
    case GSTexture::Format::BC1: return (width + 3) / 4 * 8;
    case GSTexture::Format::BC2:
    case GSTexture::Format::BC3:
    case GSTexture::Format::BC7: return (width + 3) / 4 * 16;
    default: broken("replacement: a loaded image of a format no loader makes");
    }
}

// A loaded image agrees with its data: the top level and every level fill exactly their rows at a
// pitch of at least one packed row, the levels halve the size in order, and the whole is no larger
// than `max_bytes`.
inline void checkReplacement(const GSTextureReplacements::ReplacementTexture& rtex, std::uint64_t max_bytes)
{
    using Rt = GSTextureReplacements::ReplacementTexture;
    if (rtex.width == 0 || rtex.height == 0)
        broken("replacement: a loaded image without size");
    if (rtex.pitch < replacementPackedPitch(rtex.format, rtex.width))
        broken("replacement: the pitch is below one row");
    if (rtex.data.size() != replacementLevelBytes(rtex.format, rtex.height, rtex.pitch))
        broken("replacement: the top level's data does not fill its rows");
    if (rtex.mips.size() + 1 > GSTextureReplacements::CalcMipmapLevelsForReplacement(rtex.width, rtex.height))
        broken("replacement: more levels than a full chain");
    std::uint64_t total = rtex.data.size();
    for (std::size_t i = 0; i < rtex.mips.size(); ++i) {
        const Rt::MipData& mip = rtex.mips[i];
        const std::uint32_t level = static_cast<std::uint32_t>(i + 1);
        if (mip.width != std::max<std::uint32_t>(1, rtex.width >> level)
            || mip.height != std::max<std::uint32_t>(1, rtex.height >> level))
            broken("replacement: a level's size is not half the one before");
        if (mip.pitch != replacementPackedPitch(rtex.format, mip.width)
            || mip.data.size() != replacementLevelBytes(rtex.format, mip.height, mip.pitch))
            broken("replacement: a level's pitch or data does not fit its size");
        total += mip.data.size();
    }
    if (total > max_bytes)
        broken("replacement: more image data than the file can fill");
}

} // namespace quorel::fuzz
