// The reflected CRC-32 of zlib and IEEE 802.3 (polynomial 0xEDB88320, initial value and final XOR all
// ones), for snapshot chunks and executable identities.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jxo {

namespace crc32_detail {
constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
inline constexpr std::array<std::uint32_t, 256> kTable = makeTable();
} // namespace crc32_detail

// Continues a CRC over more bytes: start with crc32Update(0, ...) and feed the result back in.
inline std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        c = crc32_detail::kTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

inline std::uint32_t crc32(const void* data, std::size_t size) { return crc32Update(0, data, size); }

} // namespace jxo
