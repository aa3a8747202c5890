// One field's hardware frame against its software frame, piece by piece of the scene: what both
// cross-renderer checks report. Frames are RGB, three bytes a pixel, kFrameWidth x kFrameHeight.
#pragma once

#include "tests/demo/demo_regions.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace jxo::demo::check {

// Largest absolute difference over the three channels of one pixel. `pixel` counts pixels, not
// bytes, and both frames must hold it. The casts matter where char is signed: bytes 0x80 and 0x7f
// would otherwise differ by 255 instead of 1.
inline int channelDifference(const std::string& a, const std::string& b, std::size_t pixel)
{
    int d = 0;
    for (std::size_t k = 0; k < 3; ++k)
        d = std::max(
            d, std::abs(static_cast<unsigned char>(a[pixel * 3 + k]) - static_cast<unsigned char>(b[pixel * 3 + k])));
    return d;
}

inline std::string hexColour(const std::string& rgb, std::size_t pixel)
{
    // Six hex digits and the terminating null take seven bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", static_cast<unsigned char>(rgb[pixel * 3]),
                  static_cast<unsigned char>(rgb[pixel * 3 + 1]), static_cast<unsigned char>(rgb[pixel * 3 + 2]));
    return text;
}

// Checks field `field`'s frames against the bounds of `pieces`, raising `largest` (by piece) and
// reporting the pixels of a known difference. A pixel beyond its bound fails the test, which writes
// the difference picture (white there, the software frame dimmed elsewhere) as
// `<build>/Testing/Temporary/<stem>-field-<field>-difference.ppm`.
inline void expectFieldWithinBounds(std::uint32_t field, const std::string& hw, const std::string& sw,
                                    const std::vector<Region>& pieces, const char* stem,
                                    std::map<std::string, int>& largest)
{
    const std::size_t pixels = std::size_t{kFrameWidth} * kFrameHeight;
    // A fatal assertion leaves only this function. Equal, full sizes keep the indexing below in
    // range.
    ASSERT_EQ(hw.size(), pixels * 3);
    ASSERT_EQ(sw.size(), pixels * 3);
    std::vector<bool> beyond(pixels, false);
    std::size_t count = 0, first = 0, known = 0;
    const Region* firstRegion = nullptr;
    for (std::uint32_t y = 0; y < kFrameHeight; ++y)
        for (std::uint32_t x = 0; x < kFrameWidth; ++x) {
            const std::size_t i = std::size_t{y} * kFrameWidth + x;
            // The result is used without a check for the end, so `pieces` must cover the whole
            // frame; the "clear" region that closes sceneRegions does. The first match wins, so
            // order decides where pieces overlap.
            const Region& r = *std::find_if(pieces.begin(), pieces.end(), [&](const Region& p) {
                return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
            });
            const int d = channelDifference(hw, sw, i);
            // Raised before the bound is tested, so the printed maxima include tolerated, known
            // and failing differences.
            largest[r.name] = std::max(largest[r.name], d);
            // With kTolerance at 2, a difference of 2 passes in a Tolerant piece and 3 does not;
            // an Exact piece passes only 0.
            if (d <= (r.cls == PixelClass::Exact ? 0 : kTolerance))
                continue;
            if (std::any_of(std::begin(kKnownDifferences), std::end(kKnownDifferences),
                            [&](const KnownDifference& k) { return x >= k.x0 && x < k.x1 && y >= k.y0 && y < k.y1; })) {
                known++;
                continue;
            }
            beyond[i] = true;
            // Keeps the first such pixel in row order, with its region, for the message.
            if (count++ == 0)
                first = i, firstRegion = &r;
        }
    // Comes before the early return so that fields that pass report their known differences too.
    if (known != 0)
        std::printf("[ known    ] field %u: %zu pixels differ where a known difference lies\n", field, known);
    if (count == 0)
        return;
    const std::filesystem::path pictures = quorel::testing::buildDir() / "Testing" / "Temporary";
    std::filesystem::create_directories(pictures);
    const std::filesystem::path picture =
        pictures / (std::string(stem) + "-field-" + std::to_string(field) + "-difference.ppm");
    std::ofstream out(picture, std::ios::binary);
    out << "P6\n" << kFrameWidth << " " << kFrameHeight << "\n255\n";
    // Dimmed bytes reach at most 255 / 4 = 63, so the white pixels stand out.
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            out.put(static_cast<char>(beyond[i] ? 255 : static_cast<unsigned char>(sw[i * 3 + k]) / 4));
    // Not fatal, so the caller goes on to later fields. The index splits back into coordinates: at
    // width 640, pixel 1290 is (10, 2).
    ADD_FAILURE() << count << " pixels beyond their bound; first at (" << first % kFrameWidth << ", "
                  << first / kFrameWidth << ") in the " << firstRegion->name << ": hardware " << hexColour(hw, first)
                  << ", software " << hexColour(sw, first) << "; difference picture " << picture.string();
}

// Lines come out in the map's name order, and a piece that no pixel fell in has no entry.
inline void printLargest(const std::map<std::string, int>& largest)
{
    for (const auto& [name, d] : largest)
        std::printf("[ largest  ] %-20s %d\n", name.c_str(), d);
}

} // namespace jxo::demo::check
