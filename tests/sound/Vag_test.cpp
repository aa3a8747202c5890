// The VAG decoder: header checks, block counts from the data size and the image length, the shift
// clamp, and prediction with truncation toward zero.

#include "sound/ps2_vag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> Image(std::uint32_t dataSize, std::uint32_t rate, std::uint32_t bytes,
                                const char* magic = "VAGp")
{
    std::vector<std::uint8_t> v(bytes, 0);
    std::memcpy(v.data(), magic, 4);
    for (int i = 0; i < 4; i++) {
        v[12 + i] = static_cast<std::uint8_t>(dataSize >> (24 - 8 * i));
        v[16 + i] = static_cast<std::uint8_t>(rate >> (24 - 8 * i));
    }
    return v;
}

TEST(Vag, HeaderAndBlockCounts)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        bool ok;
        std::size_t samples;
        std::uint32_t rate;
    };
    const std::vector<Case> cases = {
        {"48 bytes: empty clip", Image(0, 22050, 48), true, 0, 22050},
        {"size 32, 96 bytes", Image(32, 0, 96), true, 56, 44100},
        {"size 4096, 80 bytes", Image(4096, 8000, 80), true, 56, 8000},
        {"reversed magic", Image(16, 11025, 64, "pGAV"), true, 28, 11025},
        {"wrong magic", Image(16, 11025, 64, "VAGx"), false, 0, 1234},
        {"too short", Image(16, 11025, 47), false, 0, 1234},
        {"size wraps to no blocks", Image(0xFFFFFFF8u, 0, 96), true, 0, 44100},
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> out(3, 7);
        std::uint32_t rate = 1234;
        EXPECT_EQ(ps2_vag::decode(c.image.data(), static_cast<std::uint32_t>(c.image.size()), out, rate), c.ok)
            << c.name;
        EXPECT_EQ(rate, c.rate) << c.name;
        if (c.ok)
            EXPECT_EQ(out.size(), c.samples) << c.name;
        else
            EXPECT_EQ(out.size(), 3u) << c.name << ": untouched";
    }
    std::vector<std::int16_t> out;
    std::uint32_t rate = 0;
    EXPECT_FALSE(ps2_vag::decode(nullptr, 100, out, rate));
}

TEST(Vag, ShiftsAndPrediction)
{
    // Shift 13, 14 and 15 decode as 9: nibble 1 gives 1 << 3 = 8 with filter 0.
    for (std::uint8_t shift : {9, 13, 14, 15}) {
        auto image = Image(16, 0, 64);
        image[48] = shift;
        image[50] = 0x01; // first nibble 1, second 0
        std::vector<std::int16_t> out;
        std::uint32_t rate = 0;
        ASSERT_TRUE(ps2_vag::decode(image.data(), 64, out, rate));
        EXPECT_EQ(out[0], 8) << int(shift);
        EXPECT_EQ(out[1], 0) << int(shift);
    }
    // Filter 1 after a sample of -1: (60 × -1 + 32) / 64 truncates to 0, not -1.
    auto image = Image(16, 0, 64);
    image[48] = 0x1C; // filter 1, shift 12: nibble n gives n
    image[50] = 0x0F; // -1, then 0
    std::vector<std::int16_t> out;
    std::uint32_t rate = 0;
    ASSERT_TRUE(ps2_vag::decode(image.data(), 64, out, rate));
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 0);
    // Large values clamp; filter 4 carries the history across blocks.
    image = Image(32, 0, 80);
    image[48] = 0x00;
    std::memset(&image[50], 0x77, 14); // 7 << 12 = 28672 each
    image[64] = 0x40;                  // filter 4, shift 0, all nibbles 7
    std::memset(&image[66], 0x77, 14);
    ASSERT_TRUE(ps2_vag::decode(image.data(), 80, out, rate));
    ASSERT_EQ(out.size(), 56u);
    EXPECT_EQ(out[27], 28672);
    EXPECT_EQ(out[28], 32767) << "28672 + (122 × 28672 − 60 × 28672 + 32) / 64 clamps";
}

} // namespace
