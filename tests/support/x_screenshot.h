// The colour of one pixel of the X server's root window, read through the X screenshot tool (xwd),
// for tests that show a window under a virtual X server.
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

namespace detail {
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

} // namespace detail

// The colour at (x, y) of the X server's root window, from an XWD dump; false when unreadable.
inline bool rootPixel(int x, int y, uint8_t rgb[3])
{
    const std::string path = std::filesystem::temp_directory_path() / ("root-" + std::to_string(getpid()) + ".xwd");
    const auto r = runProgram("/usr/bin/xwd", {"-root", "-silent", "-out", path});
    if (r.exitCode != 0)
        return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    if (b.size() < 100)
        return false;
    const uint32_t headerSize = detail::be32(b, 0), width = detail::be32(b, 16), height = detail::be32(b, 20), byteOrder = detail::be32(b, 28);
    const uint32_t bpp = detail::be32(b, 44), pitch = detail::be32(b, 48), ncolors = detail::be32(b, 76);
    const uint32_t rmask = detail::be32(b, 56), gmask = detail::be32(b, 60), bmask = detail::be32(b, 64);
    // Pixels of 3 or 4 bytes (a depth-24 server may pack them), rows of `pitch` bytes.
    const uint32_t pixelBytes = (bpp + 7) / 8;
    if ((pixelBytes != 3 && pixelBytes != 4) || uint32_t(x) >= width || uint32_t(y) >= height)
        return false;
    const size_t at = size_t(headerSize) + size_t(ncolors) * 12 + size_t(y) * pitch + size_t(x) * pixelBytes;
    if (at + pixelBytes > b.size())
        return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < pixelBytes; ++i)
        v |= uint32_t(b[at + (byteOrder == 0 ? i : pixelBytes - 1 - i)]) << (8 * i);
    auto channel = [&](uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return uint8_t((v >> shift) & 0xff);
    };
    rgb[0] = channel(rmask);
    rgb[1] = channel(gmask);
    rgb[2] = channel(bmask);
    return true;
}

} // namespace quorel::testing
