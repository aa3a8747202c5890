// What an X server's root window shows, read through the X screenshot tool (xwd), for tests that show
// a window under a virtual X server.
//
// The tool's dump describes its own pixel layout: a depth-24 screen usually dumps 32-bit pixels, but a
// screen showing windows of more than one visual is dumped as packed 24-bit pixels in rows as long as
// 32-bit ones would need. Rows are `bytes_per_line` apart and pixels `bits_per_pixel` wide, whatever the
// depth; a reader that assumes 4 bytes a pixel sees such a picture three quarters wide and striped.
#pragma once

#include "tests/support/subprocess.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorel::testing {

// An RGB picture, 3 bytes a pixel, rows packed.
struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

namespace detail {
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A mask's lowest set bit and its width in bits.
inline void maskShape(uint32_t mask, int* shift, int* bits)
{
    *shift = 0;
    *bits = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++*bits;
    }
}

} // namespace detail

// The picture of an XWD dump of a true-colour or direct-colour visual in Z format, 16, 24 or 32 bits a
// pixel in either byte order; false for anything else or a dump cut short. Channels narrower than 8
// bits are widened (all ones stays all ones); a direct-colour visual's channels go through the dump's
// colour map.
inline bool parseXwd(const std::vector<uint8_t>& b, RgbImage* out)
{
    if (b.size() < 100)
        return false;
    const uint32_t headerSize = detail::be32(b, 0), format = detail::be32(b, 8), width = detail::be32(b, 16),
                   height = detail::be32(b, 20);
    const uint32_t byteOrder = detail::be32(b, 28), bpp = detail::be32(b, 44), pitch = detail::be32(b, 48),
                   visualClass = detail::be32(b, 52);
    const uint32_t masks[3] = {detail::be32(b, 56), detail::be32(b, 60), detail::be32(b, 64)};
    const uint32_t ncolors = detail::be32(b, 76);
    constexpr uint32_t kZPixmap = 2, kTrueColor = 4, kDirectColor = 5;
    if (headerSize < 100 || format != kZPixmap || (visualClass != kTrueColor && visualClass != kDirectColor))
        return false;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    const uint32_t pixelBytes = bpp / 8;
    if (width == 0 || height == 0 || uint64_t(pitch) < uint64_t(width) * pixelBytes)
        return false;
    const size_t colours = size_t(headerSize), pixels = colours + size_t(ncolors) * 12;
    if (pixels + size_t(pitch) * (height - 1) + size_t(width) * pixelBytes > b.size())
        return false;
    int shift[3], bits[3];
    for (int c = 0; c < 3; ++c) {
        detail::maskShape(masks[c], &shift[c], &bits[c]);
        if (bits[c] == 0 || bits[c] > 16)
            return false;
    }
    // A colour map entry: pixel (4), red, green, blue (2 each), flags, pad.
    auto mapped = [&](uint32_t index, int c, uint8_t* v) {
        if (index >= ncolors)
            return false;
        const size_t e = colours + size_t(index) * 12 + 4 + size_t(c) * 2;
        *v = b[e]; // the high byte of the 16-bit intensity
        return true;
    };
    out->width = width;
    out->height = height;
    out->rgb.assign(size_t(width) * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = &b[pixels + size_t(y) * pitch];
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * pixelBytes;
            uint32_t v = 0;
            for (uint32_t i = 0; i < pixelBytes; ++i)
                v |= uint32_t(p[byteOrder == 0 ? i : pixelBytes - 1 - i]) << (8 * i);
            uint8_t* o = &out->rgb[(size_t(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t raw = (v & masks[c]) >> shift[c];
                if (visualClass == kDirectColor) {
                    if (!mapped(raw, c, &o[c]))
                        return false;
                } else if (bits[c] >= 8) {
                    o[c] = uint8_t(raw >> (bits[c] - 8));
                } else {
                    o[c] = uint8_t(raw * 255 / ((1u << bits[c]) - 1));
                }
            }
        }
    }
    return true;
}

// What the root window of `display` (the environment's display when empty) shows; false when the
// screenshot tool fails or its dump is not one parseXwd reads.
inline bool rootImage(RgbImage* out, const std::string& display = {})
{
    const std::string path = std::filesystem::temp_directory_path() / ("root-" + std::to_string(getpid()) + ".xwd");
    std::vector<std::string> args = {"-root", "-silent", "-out", path};
    if (!display.empty())
        args.insert(args.begin(), {"-display", display});
    const auto r = runProgram("/usr/bin/xwd", args);
    if (r.exitCode != 0) {
        std::filesystem::remove(path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return parseXwd(b, out);
}

// The colour at (x, y) of the X server's root window; false when unreadable or outside it.
inline bool rootPixel(int x, int y, uint8_t rgb[3])
{
    RgbImage image;
    if (!rootImage(&image) || x < 0 || y < 0 || uint32_t(x) >= image.width || uint32_t(y) >= image.height)
        return false;
    const uint8_t* p = image.at(uint32_t(x), uint32_t(y));
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
    return true;
}

} // namespace quorel::testing
