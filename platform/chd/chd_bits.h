// The bit reader and the canonical Huffman decoder that the hunk map and the Huffman codec share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorel::chd::detail {

// Reads bits most significant first. Past the end it yields zeros and remembers that it ran over.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t length)
        : m_data(data), m_bytes(length), m_bits(std::uint64_t(length) * 8)
    {
    }

    // The next `count` bits (at most 56) without consuming them.
    std::uint64_t peek(unsigned count) const
    {
        // A zero count must leave here, because the final shift would otherwise be by 64, which is
        // undefined for a 64-bit value.
        if (count == 0)
            return 0;
        const std::uint64_t first = m_position >> 3;
        std::uint64_t window = 0;
        // Eight bytes are gathered from the one holding the current bit. Dropping up to 7 bits
        // already used leaves at least 57 valid ones, hence the limit of 56. With the position at
        // bit 3 of 0xB5 (10110101), a count of 5 gives 10101, which is 21.
        for (std::uint64_t i = 0; i < 8; ++i)
            window = (window << 8) | (first + i < m_bytes ? m_data[first + i] : 0u);
        return (window << (m_position & 7)) >> (64 - count);
    }
    void skip(unsigned count) { m_position += count; }
    std::uint64_t read(unsigned count)
    {
        const std::uint64_t v = peek(count);
        skip(count);
        return v;
    }
    // Ending exactly on the last bit is not an overrun. Reads never fail by themselves, so callers
    // check this after a run of them.
    bool overrun() const { return m_position > m_bits; }
    // Whole bytes consumed so far, the partly used one included.
    std::size_t bytesUsed() const { return static_cast<std::size_t>((m_position + 7) / 8); }

private:
    const std::uint8_t* m_data;
    std::uint64_t m_bytes;
    std::uint64_t m_bits;
    std::uint64_t m_position = 0;
};

// The format's canonical Huffman codes: code lengths per symbol, codes assigned from the longest
// length down, decoded through a table indexed by the next maxBits bits.
class Huffman {
public:
    Huffman(unsigned symbols, unsigned maxBits) : m_lengths(symbols, 0), m_maxBits(maxBits) {}

    // Code lengths written as 4-bit (3- or 5-bit) values with a repeat escape.
    bool importRle(BitReader& bits)
    {
        // The field width follows the longest code allowed, not the number of symbols.
        const unsigned width = m_maxBits >= 16 ? 5 : m_maxBits >= 8 ? 4 : 3;
        std::size_t node = 0;
        while (node < m_lengths.size()) {
            unsigned length = static_cast<unsigned>(bits.read(width));
            // 1 is the escape: 1, 1 stands for a single length of 1, while 1, L, n stands for n +
            // 3 symbols of length L. With 4-bit fields, 1, 5, 2 gives five symbols the length 5.
            if (length != 1) {
                m_lengths[node++] = static_cast<std::uint8_t>(length);
                continue;
            }
            length = static_cast<unsigned>(bits.read(width));
            if (length == 1) {
                m_lengths[node++] = 1;
                continue;
            }
            const std::size_t repeat = static_cast<std::size_t>(bits.read(width)) + 3;
            // A run past the last symbol fails the import here, whereas importHuffman cuts such a
            // run short.
            if (node + repeat > m_lengths.size())
                return false;
            for (std::size_t i = 0; i < repeat; ++i)
                m_lengths[node++] = static_cast<std::uint8_t>(length);
        }
        return !bits.overrun() && build();
    }

    // Code lengths themselves coded with a small Huffman code of 24 symbols.
    bool importHuffman(BitReader& bits)
    {
        Huffman small(24, 6);
        small.m_lengths[0] = static_cast<std::uint8_t>(bits.read(3));
        const unsigned start = static_cast<unsigned>(bits.read(3)) + 1;
        unsigned count = 0;
        for (unsigned i = 1; i < 24; ++i) {
            // Symbols before `start` get no code, and a 7 ends the list, leaving the rest without
            // one.
            if (i < start || count == 7) {
                small.m_lengths[i] = 0;
            } else {
                count = static_cast<unsigned>(bits.read(3));
                small.m_lengths[i] = static_cast<std::uint8_t>(count == 7 ? 0 : count);
            }
        }
        if (bits.overrun() || !small.build())
            return false;

        unsigned rleBits = 0;
        // The bit width of the symbol count less 9, the shortest extended run: 256 symbols give
        // 247, so 8 bits.
        for (std::size_t t = m_lengths.size() - 9; t != 0; t >>= 1)
            ++rleBits;
        std::size_t node = 0;
        std::uint8_t last = 0;
        while (node < m_lengths.size()) {
            int value = 0;
            if (!small.decode(bits, value))
                return false;
            // Zero is kept for runs, so a nonzero value is the length plus one. A run before any
            // length repeats the initial 0.
            if (value != 0) {
                last = static_cast<std::uint8_t>(value - 1);
                m_lengths[node++] = last;
                continue;
            }
            std::size_t repeat = static_cast<std::size_t>(bits.read(3)) + 2;
            // The 3-bit field gives runs of 2 to 8; its top value, 7, makes 9 and adds the extra
            // bits.
            if (repeat == 9)
                repeat += static_cast<std::size_t>(bits.read(rleBits));
            for (; repeat != 0 && node < m_lengths.size(); --repeat)
                m_lengths[node++] = last;
        }
        return !bits.overrun() && build();
    }

    bool decode(BitReader& bits, int& symbol) const
    {
        // Needs a successful import first, since the table is empty until build() fills it. Zero
        // padding in peek lets a short code at the very end still index the table; the overrun
        // check then counts just the bits that code really used.
        const std::uint32_t entry = m_table[static_cast<std::size_t>(bits.peek(m_maxBits))];
        const unsigned length = entry & 0xFF;
        if (length == 0)
            return false;
        bits.skip(length);
        symbol = static_cast<int>(entry >> 8);
        return !bits.overrun();
    }

private:
    bool build()
    {
        std::uint32_t histogram[33] = {};
        for (std::uint8_t length : m_lengths) {
            if (length > m_maxBits)
                return false;
            histogram[length]++;
        }
        std::uint32_t start = 0;
        // Turns counts into the first code of each length. Codes of one length pair up into
        // prefixes one bit shorter, so an odd sum is rejected, except at length 1. Lengths 1, 2, 2
        // give the codes 1, 00 and 01.
        for (int length = 32; length > 0; --length) {
            const std::uint32_t sum = start + histogram[length];
            const std::uint32_t next = sum >> 1;
            if (length != 1 && next * 2 != sum)
                return false;
            histogram[length] = start;
            start = next;
        }
        m_table.assign(std::size_t{1} << m_maxBits, 0);
        for (std::size_t symbol = 0; symbol < m_lengths.size(); ++symbol) {
            const unsigned length = m_lengths[symbol];
            if (length == 0)
                continue;
            const std::uint64_t code = histogram[length]++;
            const unsigned shift = m_maxBits - length;
            const std::uint64_t first = code << shift;
            const std::uint64_t last = ((code + 1) << shift) - 1;
            // Catches lengths that claim more codes than exist, such as three symbols of length 1,
            // before the table is written out of bounds.
            if (last >= m_table.size())
                return false;
            // Every index beginning with the code gets the same entry: with maxBits 3, code 1 of
            // length 1 fills 4 to 7. Slots left at zero make decode fail.
            for (std::uint64_t i = first; i <= last; ++i)
                m_table[static_cast<std::size_t>(i)] = (static_cast<std::uint32_t>(symbol) << 8) | length;
        }
        return true;
    }

    std::vector<std::uint8_t> m_lengths;
    unsigned m_maxBits;
    std::vector<std::uint32_t> m_table;
};

} // namespace quorel::chd::detail
