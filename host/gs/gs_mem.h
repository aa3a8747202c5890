// The GS's swizzled addressing of its 4 MiB local memory for the built-in GS: the published column,
// block and page arrangements, precomputed into per-format page tables, and a reader and a writer of
// one pixel for every pixel storage mode.
#pragma once

#include <atomic>
#include <cstdint>

namespace GSMem {

constexpr std::uint32_t kLocalMemoryBytes = 4u << 20;

// Column tables: unit offset of a pixel within its block, [row][column].
extern const std::uint8_t ColumnTable32[8][8];
extern const std::uint8_t ColumnTable16[8][16];
extern const std::uint8_t ColumnTable8[16][16];
extern const std::uint16_t ColumnTable4[16][32];
// Block tables: block number within a page, [block row][block column].
extern const std::uint8_t BlockTableP8[4][8];
extern const std::uint8_t BlockTableZ32[4][8];
extern const std::uint8_t BlockTableP4[8][4];
extern const std::uint8_t BlockTableC16S[8][4];
extern const std::uint8_t BlockTableZ16[8][4];
extern const std::uint8_t BlockTableZ16S[8][4];

// Page tables of unit offsets, [bp mod 32][y within page][x within page]. Built once per process.
struct PageTables {
    std::uint16_t C32[32][32][64];
    std::uint16_t Z32[32][32][64];
    std::uint16_t C16[32][64][64];
    std::uint16_t C16S[32][64][64];
    std::uint16_t Z16[32][64][64];
    std::uint16_t Z16S[32][64][64];
    std::uint16_t P8[32][64][128];
    std::uint16_t P4[32][128][128];
};

// Builds the page tables on first use (exactly once, thread-safe) and returns them.
const PageTables& InitLookupTables();

namespace detail {
// Published with release once built, so a reader that sees the pointer also sees the contents.
extern std::atomic<const PageTables*> g_tables;
inline const PageTables& tables()
{
    const PageTables* t = g_tables.load(std::memory_order_acquire);
    return t ? *t : InitLookupTables();
}
} // namespace detail

// Unit addresses of pixel (x, y) of the buffer (bp, bw), wrapped to local memory.
inline std::uint32_t Word32(const std::uint16_t (&page)[32][32][64], std::uint32_t bp, std::uint32_t bw,
                            std::uint32_t x, std::uint32_t y)
{
    return (page[bp & 31][y & 31][x & 63] + (x / 64 + bp / 32 + (y / 32) * bw) * 2048u) & ((1u << 20) - 1);
}
inline std::uint32_t Half16(const std::uint16_t (&page)[32][64][64], std::uint32_t bp, std::uint32_t bw,
                            std::uint32_t x, std::uint32_t y)
{
    return (page[bp & 31][y & 63][x & 63] + (x / 64 + bp / 32 + (y / 64) * bw) * 4096u) & ((1u << 21) - 1);
}
inline std::uint32_t Byte8(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return (detail::tables().P8[bp & 31][y & 63][x & 127] + (x / 128 + bp / 32 + (y / 64) * (bw / 2)) * 8192u)
           & ((1u << 22) - 1);
}
// The nibble address (byte = n / 2 within local memory; even n is the low nibble).
inline std::uint32_t Nibble4(std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return (detail::tables().P4[bp & 31][y & 127][x & 127] + (x / 128 + bp / 32 + (y / 128) * (bw / 2)) * 16384u)
           & ((1u << 23) - 1);
}

using ReadFn = std::uint32_t (*)(const std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                                 std::uint32_t y);
using WriteFn = void (*)(std::uint8_t* mem, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                         std::uint32_t value);

std::uint32_t ReadCT32(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadCT24(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadCT16(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadCT16S(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ32(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ24(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ16(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadZ16S(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP8(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP8H(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP4(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP4HL(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadP4HH(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
std::uint32_t ReadNull(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

void WriteCT32(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteCT24(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteCT16(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteCT16S(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ32(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ24(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ16(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteZ16S(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP8(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP8H(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP4(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP4HL(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteP4HH(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
void WriteNull(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// The reader and the writer of a PSM (0 to 63); Null for modes without a layout.
ReadFn readerFor(std::uint32_t psm);
WriteFn writerFor(std::uint32_t psm);

// The write watch (JXO_CLUT_PROBE, read once): reports writes into the 1 KiB window at byte 0x21AC00.
bool probeOn();
void probeWrite(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                std::uint32_t byteAddress, std::uint32_t value);
inline void watch(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                  std::uint32_t byteAddress, std::uint32_t value)
{
    if (byteAddress - 0x21AC00u < 1024u && probeOn())
        probeWrite(psm, bp, bw, x, y, byteAddress, value);
}

} // namespace GSMem
