/*
 * Turns pixel coordinates of the GS storage modes into places in local memory and moves one pixel
 * there or back. Small column and block tables are combined by fill() into the large page tables,
 * which InitLookupTables() builds once and publishes through detail::g_tables. Each reader or
 * writer, the Null pair aside, asks the header's address helpers for a unit index, already wrapped
 * to 4 MiB, then loads or stores it; those writers pass through watch() before touching memory.
 * Callers need no setup call, because the first table lookup triggers the build, and readerFor()
 * and writerFor() pick the function for a mode.
 */
#include "gs_mem.h"
#include "runtime/hardware/ps2_gs_registers.h"

#include "runtime/switches/ps2_env.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace GSMem {

// Offsets count 32-bit words within a 64-word block. Two pixel rows share each run of 16 words:
// the pixel in column 2 of row 1 is word 6, while row 2 starts at word 16.
const std::uint8_t ColumnTable32[8][8] = {
    {0, 1, 4, 5, 8, 9, 12, 13},       {2, 3, 6, 7, 10, 11, 14, 15},     {16, 17, 20, 21, 24, 25, 28, 29},
    {18, 19, 22, 23, 26, 27, 30, 31}, {32, 33, 36, 37, 40, 41, 44, 45}, {34, 35, 38, 39, 42, 43, 46, 47},
    {48, 49, 52, 53, 56, 57, 60, 61}, {50, 51, 54, 55, 58, 59, 62, 63},
};

// Offsets count halfwords, 128 to a block. The left eight pixels of a row take even halfwords and
// the right eight the odd ones beside them, so columns 0 and 8 of row 0 are the two halves of word
// 0.
const std::uint8_t ColumnTable16[8][16] = {
    {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27},
    {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31},
    {32, 34, 40, 42, 48, 50, 56, 58, 33, 35, 41, 43, 49, 51, 57, 59},
    {36, 38, 44, 46, 52, 54, 60, 62, 37, 39, 45, 47, 53, 55, 61, 63},
    {64, 66, 72, 74, 80, 82, 88, 90, 65, 67, 73, 75, 81, 83, 89, 91},
    {68, 70, 76, 78, 84, 86, 92, 94, 69, 71, 77, 79, 85, 87, 93, 95},
    {96, 98, 104, 106, 112, 114, 120, 122, 97, 99, 105, 107, 113, 115, 121, 123},
    {100, 102, 108, 110, 116, 118, 124, 126, 101, 103, 109, 111, 117, 119, 125, 127},
};

namespace {

// 8-bit and 4-bit columns: four published rows; rows 4-7 are rows 2, 3, 0, 1 with the lowest bit of
// every entry flipped plus one column block; rows 8-15 repeat 0-7 plus two.
constexpr std::uint8_t kColumn8Base[4][16] = {
    {0, 4, 16, 20, 32, 36, 48, 52, 2, 6, 18, 22, 34, 38, 50, 54},
    {8, 12, 24, 28, 40, 44, 56, 60, 10, 14, 26, 30, 42, 46, 58, 62},
    {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23},
    {41, 45, 57, 61, 9, 13, 25, 29, 43, 47, 59, 63, 11, 15, 27, 31},
};
constexpr std::uint8_t kColumn4Row0[32] = {0, 8,  32, 40, 64, 72, 96,  104, 2, 10, 34, 42, 66, 74, 98,  106,
                                           4, 12, 36, 44, 68, 76, 100, 108, 6, 14, 38, 46, 70, 78, 102, 110};
constexpr std::uint8_t kColumn4Row2[32] = {65, 73, 97,  105, 1, 9,  33, 41, 67, 75, 99,  107, 3, 11, 35, 43,
                                           69, 77, 101, 109, 5, 13, 37, 45, 71, 79, 103, 111, 7, 15, 39, 47};

// Expands the four base rows to sixteen at compile time. The three steps must stay in this order,
// since each one reads rows that an earlier one filled.
struct Column8Table {
    std::uint8_t v[16][16];
    constexpr Column8Table() : v()
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 16; ++c)
                v[r][c] = kColumn8Base[r][c];
        // Source rows for rows 4 to 7. Row 4, column 0 comes from row 2: 33 with its low bit
        // flipped is 32, plus 64 gives 96. Row 6 comes from row 0: 0 becomes 1, then 65.
        constexpr int from[4] = {2, 3, 0, 1};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 16; ++c)
                v[4 + r][c] = static_cast<std::uint8_t>((v[from[r]][c] ^ 1) + 64);
        // The first eight rows reach at most 127, so adding 128 ends at 255 and still fits the
        // byte.
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c)
                v[8 + r][c] = static_cast<std::uint8_t>(v[r][c] + 128);
    }
};

// The 4-bit counterpart, counted in nibbles. A block holds 512 of them, so the entries run to 511
// and need 16 bits where the 8-bit table manages with bytes.
struct Column4Table {
    std::uint16_t v[16][32];
    constexpr Column4Table() : v()
    {
        for (int c = 0; c < 32; ++c) {
            v[0][c] = kColumn4Row0[c];
            // Rows 1 and 3 are rows 0 and 2 moved on by 16 nibbles; column 1 goes from 8 to 24.
            v[1][c] = static_cast<std::uint16_t>(kColumn4Row0[c] + 16);
            v[2][c] = kColumn4Row2[c];
            v[3][c] = static_cast<std::uint16_t>(kColumn4Row2[c] + 16);
        }
        // The same row exchange as for 8-bit, with a step of 128 nibbles: row 4, column 0 is 65
        // with the low bit flipped, 64, plus 128, which is 192.
        constexpr int from[4] = {2, 3, 0, 1};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 32; ++c)
                v[4 + r][c] = static_cast<std::uint16_t>((v[from[r]][c] ^ 1) + 128);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 32; ++c)
                v[8 + r][c] = static_cast<std::uint16_t>(v[r][c] + 256);
    }
};

constexpr Column8Table kColumn8{};
constexpr Column4Table kColumn4{};

} // namespace

// An array cannot be initialised from another array, so ROW spells out the sixteen elements. The
// source is constexpr, which makes this a constant initialiser: the table is ready before any
// dynamic initialisation runs.
const std::uint8_t ColumnTable8[16][16] = {
#define ROW(r)                                                                                                         \
    {                                                                                                                  \
        kColumn8.v[r][0], kColumn8.v[r][1], kColumn8.v[r][2], kColumn8.v[r][3], kColumn8.v[r][4], kColumn8.v[r][5],    \
            kColumn8.v[r][6], kColumn8.v[r][7], kColumn8.v[r][8], kColumn8.v[r][9], kColumn8.v[r][10],                 \
            kColumn8.v[r][11], kColumn8.v[r][12], kColumn8.v[r][13], kColumn8.v[r][14], kColumn8.v[r][15]              \
    }
    ROW(0), ROW(1), ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),
    ROW(8), ROW(9), ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15),
#undef ROW
};

const std::uint16_t ColumnTable4[16][32] = {
#define C(r, c) kColumn4.v[r][c]
#define ROW(r)                                                                                                         \
    {                                                                                                                  \
        C(r, 0), C(r, 1), C(r, 2), C(r, 3), C(r, 4), C(r, 5), C(r, 6), C(r, 7), C(r, 8), C(r, 9), C(r, 10), C(r, 11),  \
            C(r, 12), C(r, 13), C(r, 14), C(r, 15), C(r, 16), C(r, 17), C(r, 18), C(r, 19), C(r, 20), C(r, 21),        \
            C(r, 22), C(r, 23), C(r, 24), C(r, 25), C(r, 26), C(r, 27), C(r, 28), C(r, 29), C(r, 30), C(r, 31)         \
    }
    ROW(0), ROW(1), ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),
    ROW(8), ROW(9), ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15),
#undef ROW
#undef C
};

// Serves the 32-bit colour layout as well as P8, since both split a page into 4 rows of 8 blocks.
// Changing an entry moves pixels in both.
const std::uint8_t BlockTableP8[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                                         {2, 3, 6, 7, 18, 19, 22, 23},
                                         {8, 9, 12, 13, 24, 25, 28, 29},
                                         {10, 11, 14, 15, 26, 27, 30, 31}};
// Equal to BlockTableP8 with 24 XORed into each entry (0 becomes 24, 16 becomes 8), so a depth and
// a colour buffer at the same base place the same pixel in different blocks.
const std::uint8_t BlockTableZ32[4][8] = {{24, 25, 28, 29, 8, 9, 12, 13},
                                          {26, 27, 30, 31, 10, 11, 14, 15},
                                          {16, 17, 20, 21, 0, 1, 4, 5},
                                          {18, 19, 22, 23, 2, 3, 6, 7}};
// Shared by P4 and the 16-bit colour layout C16, both 8 rows of 4 blocks to a page.
const std::uint8_t BlockTableP4[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},   {5, 7, 13, 15},
                                         {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31}};
const std::uint8_t BlockTableC16S[8][4] = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26},  {9, 11, 25, 27},
                                           {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};
// BlockTableP4 with each entry XORed with 24; BlockTableZ16S stands in the same relation to
// BlockTableC16S.
const std::uint8_t BlockTableZ16[8][4] = {{24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22}, {29, 31, 21, 23},
                                          {8, 10, 0, 2},    {9, 11, 1, 3},    {12, 14, 4, 6},   {13, 15, 5, 7}};
const std::uint8_t BlockTableZ16S[8][4] = {{24, 26, 8, 10},  {25, 27, 9, 11},  {16, 18, 0, 2}, {17, 19, 1, 3},
                                           {28, 30, 12, 14}, {29, 31, 13, 15}, {20, 22, 4, 6}, {21, 23, 5, 7}};

namespace detail {
// Null until InitLookupTables() has finished, and set once. Its constant initialiser means that a
// lookup made during another unit's static initialisation sees null and builds the tables, not
// garbage.
std::atomic<const PageTables*> g_tables{nullptr};
}

namespace {

// H and W are the page size in pixels, BH and BW the block size. The result is the offset in units
// (words, halfwords, bytes or nibbles) from the start of the page that contains the buffer's base.
template <int H, int W, int BH, int BW, int BR, int BC, typename Column, typename Block>
void fill(std::uint16_t (&page)[32][H][W], const Column& column, const Block& block, unsigned unitsPerBlock)
{
    // b is the base block's position in its page. It is added without wrapping at 32, so an offset
    // may run into the next page: the largest P4 entry is (31 + 31) * 512 + 511 = 32255, which
    // still fits 16 bits. For C32 with b = 1, y = 9, x = 10 the column gives 6 and the block 3, so
    // the entry is (1 + 3) * 64 + 6 = 262.
    for (int b = 0; b < 32; ++b)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                page[b][y][x] =
                    static_cast<std::uint16_t>(column[y % BH][x % BW] + (b + block[y / BH][x / BW]) * unitsPerBlock);
}

} // namespace

const PageTables& InitLookupTables()
{
    // Built once per process: every GS shares them, and rasteriser threads may read them at any time.
    static const PageTables* const built = [] {
        // Never deleted, so the reference handed out stays valid for threads that still run while
        // the process exits. Nothing in this lambda may call detail::tables(): the pointer is
        // still null there, and the call would enter this same initialisation again.
        auto* t = new PageTables;
        // The last argument is the number of units in a 256-byte block: 64 words, 128 halfwords,
        // 256 bytes or 512 nibbles. It has to agree with the unit that the matching address helper
        // returns.
        fill<32, 64, 8, 8, 4, 8>(t->C32, ColumnTable32, BlockTableP8, 64);
        fill<32, 64, 8, 8, 4, 8>(t->Z32, ColumnTable32, BlockTableZ32, 64);
        fill<64, 64, 8, 16, 8, 4>(t->C16, ColumnTable16, BlockTableP4, 128);
        fill<64, 64, 8, 16, 8, 4>(t->C16S, ColumnTable16, BlockTableC16S, 128);
        fill<64, 64, 8, 16, 8, 4>(t->Z16, ColumnTable16, BlockTableZ16, 128);
        fill<64, 64, 8, 16, 8, 4>(t->Z16S, ColumnTable16, BlockTableZ16S, 128);
        fill<64, 128, 16, 16, 4, 8>(t->P8, ColumnTable8, BlockTableP8, 256);
        fill<128, 128, 16, 32, 8, 4>(t->P4, ColumnTable4, BlockTableP4, 512);
        // Must come after the last fill(); published earlier, the pointer would let another thread
        // read entries that are not yet written.
        detail::g_tables.store(t, std::memory_order_release);
        return t;
    }();
    return *built;
}

// watch() asks this only after the address has matched its window, so ordinary writes do not pay
// for the check of the static.
bool probeOn()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_CLUT_PROBE", jxo::env::Lookup::Cached);
    return on;
}

// Runs before the store, so memory still holds the old pixel. The value is the writer's argument,
// neither masked nor shifted, and for P4 the address names the byte but not which nibble of it.
void probeWrite(std::uint32_t psm, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y,
                std::uint32_t byteAddress, std::uint32_t value)
{
    std::fprintf(stderr, "[clutprobe:watch] WRITE psm=0x%02x bp=%u bw=%u x=%u y=%u byte_addr=%u value=0x%x\n", psm, bp,
                 bw, x, y, byteAddress, value);
}

namespace {

using detail::tables;

// Takes a word index, not a byte address. memcpy avoids alignment and aliasing trouble and
// compiles to a plain load. The index is not checked here: it must come from Word32(), which keeps
// it below 2^20 and thus inside 4 MiB.
inline std::uint32_t load32(const std::uint8_t* mem, std::uint32_t word)
{
    std::uint32_t v;
    std::memcpy(&v, mem + word * 4u, 4);
    return v;
}
inline void store32(std::uint8_t* mem, std::uint32_t word, std::uint32_t v) { std::memcpy(mem + word * 4u, &v, 4); }
inline std::uint32_t load16(const std::uint8_t* mem, std::uint32_t half)
{
    std::uint16_t v;
    std::memcpy(&v, mem + half * 2u, 2);
    return v;
}
// Keeps the low 16 bits of v and drops the rest.
inline void store16(std::uint8_t* mem, std::uint32_t half, std::uint32_t v)
{
    const std::uint16_t h = static_cast<std::uint16_t>(v);
    std::memcpy(mem + half * 2u, &h, 2);
}

// Replaces only the bits in Mask and puts the others back. Several modes share one word, so a
// 24-bit write has to leave the top byte, which P8H, P4HL and P4HH use, as it was. This is a plain
// load and store, not an atomic update: two threads writing different fields of one word could
// lose a write.
template <std::uint32_t Mask>
void writeWordMasked(std::uint8_t* mem, std::uint32_t word, std::uint32_t value)
{
    store32(mem, word, (value & Mask) | (load32(mem, word) & ~Mask));
}

} // namespace

// Both macros pick up bp, bw, x and y from the function they are used in, so those parameter names
// are part of the contract. T is the name of a PageTables member.
#define WORD32(T) Word32(tables().T, bp, bw, x, y)
#define HALF16(T) Half16(tables().T, bp, bw, x, y)

std::uint32_t ReadCT32(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load32(m, WORD32(C32));
}
// Same word as ReadCT32 with the top byte cleared; that byte may hold an index of another mode.
std::uint32_t ReadCT24(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load32(m, WORD32(C32)) & 0xFFFFFFu;
}
// Returns the raw 16 bits zero-extended; expanding them to 8-bit channels is left to the caller.
std::uint32_t ReadCT16(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load16(m, HALF16(C16));
}
std::uint32_t ReadCT16S(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load16(m, HALF16(C16S));
}
std::uint32_t ReadZ32(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load32(m, WORD32(Z32));
}
std::uint32_t ReadZ24(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load32(m, WORD32(Z32)) & 0xFFFFFFu;
}
std::uint32_t ReadZ16(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load16(m, HALF16(Z16));
}
std::uint32_t ReadZ16S(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load16(m, HALF16(Z16S));
}
std::uint32_t ReadP8(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return m[Byte8(bp, bw, x, y)];
}
// The index lives in the top byte of a 32-bit colour word, so the address uses the C32 layout, not
// P8.
std::uint32_t ReadP8H(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load32(m, WORD32(C32)) >> 24;
}
std::uint32_t ReadP4(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    // n counts nibbles. For n = 5 the byte is 2 and the shift 4, which selects the high nibble.
    const std::uint32_t n = Nibble4(bp, bw, x, y);
    return (m[n >> 1] >> ((n & 1) * 4)) & 0xF;
}
std::uint32_t ReadP4HL(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return (load32(m, WORD32(C32)) >> 24) & 0xF;
}
// The shift leaves just four bits, so no mask is needed. For a top byte of 0xAB this returns 0xA
// and ReadP4HL returns 0xB.
std::uint32_t ReadP4HH(const std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y)
{
    return load32(m, WORD32(C32)) >> 28;
}
std::uint32_t ReadNull(const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }

// Generates the writers whose pixel lies in a 32-bit word. MASK says which bits belong to the mode
// and also selects how v is moved there: a byte to bit 24, a nibble to bit 24 or 28, otherwise v
// as it is. The 24-bit modes need no shift, since the mask discards the top byte of v.
#define WRITE32(NAME, PSM, TABLE, MASK)                                                                                \
    void NAME(std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y, std::uint32_t v)  \
    {                                                                                                                  \
        const std::uint32_t word = WORD32(TABLE);                                                                      \
        watch(PSM, bp, bw, x, y, word * 4u, v);                                                                        \
        writeWordMasked<MASK>(                                                                                         \
            m, word,                                                                                                   \
            MASK == 0xFF000000u                                                                                        \
                ? v << 24                                                                                              \
                : (MASK == 0x0F000000u ? (v & 0xF) << 24 : (MASK == 0xF0000000u ? (v & 0xF) << 28 : v)));              \
    }
// The PSM number only labels the watch report; table and mask decide what is stored. WriteCT24 of
// 0xFF123456 over 0xAB000000 leaves 0xAB123456.
WRITE32(WriteCT32, 0x00, C32, 0xFFFFFFFFu)
WRITE32(WriteCT24, 0x01, C32, 0x00FFFFFFu)
WRITE32(WriteZ32, 0x30, Z32, 0xFFFFFFFFu)
WRITE32(WriteZ24, 0x31, Z32, 0x00FFFFFFu)
WRITE32(WriteP8H, 0x1B, C32, 0xFF000000u)
WRITE32(WriteP4HL, 0x24, C32, 0x0F000000u)
WRITE32(WriteP4HH, 0x2C, C32, 0xF0000000u)
#undef WRITE32

#define WRITE16(NAME, PSM, TABLE)                                                                                      \
    void NAME(std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y, std::uint32_t v)  \
    {                                                                                                                  \
        const std::uint32_t half = HALF16(TABLE);                                                                      \
        watch(PSM, bp, bw, x, y, half * 2u, v);                                                                        \
        store16(m, half, v);                                                                                           \
    }
WRITE16(WriteCT16, 0x02, C16)
WRITE16(WriteCT16S, 0x0A, C16S)
WRITE16(WriteZ16, 0x32, Z16)
WRITE16(WriteZ16S, 0x3A, Z16S)
#undef WRITE16

void WriteP8(std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y, std::uint32_t v)
{
    const std::uint32_t byte = Byte8(bp, bw, x, y);
    watch(0x13, bp, bw, x, y, byte, v);
    m[byte] = static_cast<std::uint8_t>(v);
}

// Two pixels share a byte, so the neighbour's nibble must be read and written back. Storing 3 over
// 0xAB gives 0xA3 for an even n and 0x3B for an odd one.
void WriteP4(std::uint8_t* m, std::uint32_t bp, std::uint32_t bw, std::uint32_t x, std::uint32_t y, std::uint32_t v)
{
    const std::uint32_t n = Nibble4(bp, bw, x, y);
    const std::uint32_t byte = n >> 1;
    watch(0x14, bp, bw, x, y, byte, v);
    const unsigned shift = (n & 1) * 4;
    m[byte] = static_cast<std::uint8_t>((m[byte] & ~(0xF << shift)) | ((v & 0xF) << shift));
}

void WriteNull(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

#undef WORD32
#undef HALF16

// Just the low six bits count, so 64 selects the same reader as 0. The result is never null: an
// unknown mode reads as 0, and callers can use the pointer without a test.
ReadFn readerFor(std::uint32_t psm)
{
    switch (psm & 63) {
    case ps2_gs::kPsmct32: return &ReadCT32;
    case ps2_gs::kPsmct24: return &ReadCT24;
    case ps2_gs::kPsmct16: return &ReadCT16;
    case ps2_gs::kPsmct16s: return &ReadCT16S;
    case ps2_gs::kPsmt8: return &ReadP8;
    case ps2_gs::kPsmt4: return &ReadP4;
    case ps2_gs::kPsmt8h: return &ReadP8H;
    case ps2_gs::kPsmt4hl: return &ReadP4HL;
    case ps2_gs::kPsmt4hh: return &ReadP4HH;
    case ps2_gs::kPsmz32: return &ReadZ32;
    case ps2_gs::kPsmz24: return &ReadZ24;
    case ps2_gs::kPsmz16: return &ReadZ16;
    case ps2_gs::kPsmz16s: return &ReadZ16S;
    default: return &ReadNull;
    }
}

// Has to list the same modes as readerFor(), or a mode could be read but not written. Writes in an
// unknown mode are dropped and do not reach the watch.
WriteFn writerFor(std::uint32_t psm)
{
    switch (psm & 63) {
    case ps2_gs::kPsmct32: return &WriteCT32;
    case ps2_gs::kPsmct24: return &WriteCT24;
    case ps2_gs::kPsmct16: return &WriteCT16;
    case ps2_gs::kPsmct16s: return &WriteCT16S;
    case ps2_gs::kPsmt8: return &WriteP8;
    case ps2_gs::kPsmt4: return &WriteP4;
    case ps2_gs::kPsmt8h: return &WriteP8H;
    case ps2_gs::kPsmt4hl: return &WriteP4HL;
    case ps2_gs::kPsmt4hh: return &WriteP4HH;
    case ps2_gs::kPsmz32: return &WriteZ32;
    case ps2_gs::kPsmz24: return &WriteZ24;
    case ps2_gs::kPsmz16: return &WriteZ16;
    case ps2_gs::kPsmz16s: return &WriteZ16S;
    default: return &WriteNull;
    }
}

} // namespace GSMem
