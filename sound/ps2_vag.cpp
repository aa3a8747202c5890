/*
 * Checks a VAG header and expands each 16-byte block into 28 samples. Every sample is a scaled
 * 4-bit difference plus a prediction from the two samples before it, and that history runs on
 * across blocks, so they must be decoded in order.
 */
#include "sound/ps2_vag.h"

#include <algorithm>
#include <cstring>

namespace ps2_vag {

namespace {

constexpr std::uint32_t kHeader = 48;
constexpr std::uint32_t kBlock = 16;

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
           | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The prediction of filter f from the last two samples, truncated toward zero.
std::int32_t Predict(int filter, std::int32_t s1, std::int32_t s2)
{
    // Weights are in 64ths. Division matters for negatives: filter 1 with s1 = -1 gives -28 / 64 =
    // 0, where a right shift would give -1.
    switch (filter) {
    case 1: return (60 * s1 + 32) / 64;
    case 2: return (115 * s1 - 52 * s2 + 32) / 64;
    case 3: return (98 * s1 - 55 * s2 + 32) / 64;
    case 4: return (122 * s1 - 60 * s2 + 32) / 64;
    default: return 0;
    }
}

} // namespace

bool decode(const std::uint8_t* image, std::uint32_t length, std::vector<std::int16_t>& out, std::uint32_t& rate)
{
    if (!image || length < kHeader)
        return false;
    if (std::memcmp(image, "VAGp", 4) != 0 && std::memcmp(image, "pGAV", 4) != 0)
        return false;
    const std::uint32_t dataSize = BigEndian32(image + 12);
    const std::uint32_t headerRate = BigEndian32(image + 16);
    rate = headerRate ? headerRate : 44100;
    out.clear();
    const std::uint32_t blocks = (dataSize + 15) / 16; // 32-bit, as the header field wraps
    // The image's length bounds the reservation, whatever size the header claims.
    out.reserve(static_cast<std::size_t>(std::min<std::uint32_t>(blocks, (length - kHeader) / kBlock + 1)) * 28);
    // The sum is below 16 for a zero size and for sizes that wrap; both give an empty clip and
    // success.
    if (length < kHeader + kBlock || dataSize + 15 < 16)
        return true;
    std::int32_t s1 = 0, s2 = 0;
    for (std::uint32_t b = 0; b < blocks; b++) {
        const std::uint64_t at = kHeader + static_cast<std::uint64_t>(b) * kBlock;
        // A cut-off last block is dropped: 74 bytes hold one whole block.
        if (at + kBlock > length)
            break;
        const std::uint8_t* block = image + at;
        int shift = block[0] & 0x0F;
        if (shift > 12)
            shift = 9;
        const int filter = (block[0] >> 4) & 0x07;
        for (int n = 0; n < 28; n++) {
            // The low nibble comes first. Nibble 15 is -1, so with shift 4 it becomes -4096 >> 4 =
            // -256.
            const int nibble = (block[2 + n / 2] >> ((n & 1) * 4)) & 0x0F;
            const std::int32_t d =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(nibble >= 8 ? nibble - 16 : nibble) << 12)
                >> shift;
            const std::int32_t sample = std::clamp(d + Predict(filter, s1, s2), -32768, 32767);
            out.push_back(static_cast<std::int16_t>(sample));
            // The history takes the clamped sample, as later predictions build on the value that
            // was output.
            s2 = s1;
            s1 = sample;
        }
    }
    return true;
}

} // namespace ps2_vag
