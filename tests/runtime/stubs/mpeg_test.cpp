// The MPEG routines: the decoder record and work area that creation lays out, picture counting, the
// compatibility setting that ends a movie, callbacks, and the defaults that every boot restores.
#include "tests/runtime/stubs/libc_kit.h"

#include "game/game_overrides.h"
#include "runtime/stubs/ps2_mpeg.h"

#include <vector>

using namespace quorel::libc_kit;
namespace stubs = ps2_stubs;

namespace {

constexpr std::uint32_t kMp = 0x00180000;   // decoder record
constexpr std::uint32_t kArea = 0x00181000; // work area
// Guest words that the compatibility setting fills when it ends a movie.
constexpr std::uint32_t kFlagA = 0x00190000, kFlagB = 0x00190010;

// Fixture for the MPEG routines. Their state is global to the process, so the setting is put back
// to its defaults before and after each test.
class Mpeg : public GuestLibC {
protected:
    void SetUp() override
    {
        GuestLibC::SetUp();
        setCompat(stubs::MpegCompatSetting{});
        // Init forgets decoders and callback ids but keeps the setting, so the setting has to be
        // reset separately above.
        call(stubs::sceMpegInit, {});
    }
    void TearDown() override { setCompat(stubs::MpegCompatSetting{}); }

    // Takes the state's mutex itself, so it must not be called from a block that already holds it.
    static void setCompat(const stubs::MpegCompatSetting& setting)
    {
        std::lock_guard<std::mutex> lock(stubs::g_mpeg_stub_mutex);
        stubs::g_mpeg_stub_state.compat = setting;
    }
    // Returns a copy made under the lock, which stays valid after the lock is gone.
    static stubs::MpegCompatSetting compat()
    {
        std::lock_guard<std::mutex> lock(stubs::g_mpeg_stub_mutex);
        return stubs::g_mpeg_stub_state.compat;
    }
    // Lists the fields in a fixed order, so that two settings can be compared and a mismatch shows
    // the words.
    static std::vector<std::uint32_t> compatWords(const stubs::MpegCompatSetting& s)
    {
        return {s.target, s.flagA, s.flagB, s.pictureLimit, s.reserved0, s.reserved1, s.valueA, s.valueB};
    }
    // The address is a plain offset into RDRAM. No mapping bits are removed, so pass physical
    // addresses only.
    std::uint32_t w32(std::uint32_t address) const
    {
        std::uint32_t v;
        std::memcpy(&v, rdram + address, 4);
        return v;
    }
    std::uint64_t w64(std::uint32_t address) const
    {
        std::uint64_t v;
        std::memcpy(&v, rdram + address, 8);
        return v;
    }
    void set32(std::uint32_t address, std::uint32_t v) { std::memcpy(rdram + address, &v, 4); }
};

TEST_F(Mpeg, CreateLaysOutTheRecordAndTheWorkArea)
{
    // The fill makes a zero found later proof that creation wrote it, and shows which words were
    // left alone.
    std::memset(host(kMp), 0xAB, 0x48);
    std::memset(host(kArea), 0xAB, 0x200);
    // The area starts one byte off a word boundary, so three bytes are lost to rounding. The
    // header takes 0x118 bytes, and the result is the first address behind it.
    const std::uint32_t area = kArea + 1, w = kArea + 4; // rounded up to a word
    EXPECT_EQ(call(stubs::sceMpegCreate, {kMp, area, 0x1000}), w + 0x118);

    EXPECT_EQ(w32(kMp + 0x40), w);
    EXPECT_EQ(w32(kMp + 0), 0u);
    EXPECT_EQ(w32(kMp + 4), 0u);
    EXPECT_EQ(w32(kMp + 8), 0u);
    const std::vector<std::uint64_t> fields = {w64(kMp + 0x10), w64(kMp + 0x18), w64(kMp + 0x20),
                                               w64(kMp + 0x28), w64(kMp + 0x30), w64(kMp + 0x38)};
    EXPECT_EQ(fields, (std::vector<std::uint64_t>{~0ull, ~0ull, 0, ~0ull, ~0ull, 0}));

    EXPECT_EQ(w32(w + 0x108), w + 0x118);
    // The size left is what remains after rounding and header: 4096 - 3 - 280 = 3813 bytes.
    EXPECT_EQ(w32(w + 0x10C), 0x1000u - 3 - 0x118);
    EXPECT_EQ(w32(w + 0x110), w + 0x118);
    EXPECT_EQ(w32(w + 0x114), w + 0x118);
    // The header also points to a separate block of 0x600 bytes, aligned to 8. It must overlap
    // neither the record nor the work area.
    const std::uint32_t block = w32(w + 0x44);
    EXPECT_NE(block, 0u);
    EXPECT_EQ(block % 8, 0u);
    EXPECT_TRUE(block + 0x600 <= kMp || block >= w + 0x1000) << "the block is not inside the work area";
    for (std::uint32_t offset :
         {0xB4u, 0xB8u, 0xBCu, 0xC0u, 0xC4u, 0xC8u, 0xCCu, 0xD0u, 0xD4u,  0xD8u,  0xDCu, 0xE0u, 0xE4u, 0xE8u,
          0xF8u, 0x0Cu, 0x14u, 0x2Cu, 0x34u, 0x3Cu, 0x48u, 0xFCu, 0x100u, 0x104u, 0x70u, 0x90u, 0xACu})
        EXPECT_EQ(w32(w + offset), 0u) << std::hex << offset;
    EXPECT_EQ(w64(w + 0x78), 0u);
    EXPECT_EQ(w64(w + 0x88), 0u);
    EXPECT_EQ(w64(w + 0xF0), ~0ull);
    EXPECT_EQ(w32(w + 0x1C), 0x1209F8u);
    EXPECT_EQ(w32(w + 0x24), 0x120A08u);
    EXPECT_EQ(w32(w + 0xB0), 1u);
    for (std::uint32_t offset : {0x9Cu, 0x80u, 0x94u, 0x98u})
        EXPECT_EQ(w32(w + offset), 0xFFFFFFFFu) << std::hex << offset;
    EXPECT_EQ(w32(0x1717BC), kMp);
    EXPECT_EQ(w32(0x171820), 0x171BF0u);
    // Eight addresses at fixed guest locations. The word at 0x171820 checked above follows
    // directly after them.
    std::vector<std::uint32_t> table;
    for (std::uint32_t i = 0; i < 8; ++i)
        table.push_back(w32(0x171800 + 4 * i));
    EXPECT_EQ(table, (std::vector<std::uint32_t>{0x171A50, 0x171C58, 0x171CC0, 0x171D28, 0x171D90, 0x171AB8, 0x171B20,
                                                 0x171B88}));
    EXPECT_EQ(w32(w + 0x4), 0xABABABABu); // a word the layout does not name stays
}

TEST_F(Mpeg, CreateRefusesAnAreaTooSmallAndWritesNothing)
{
    std::memset(host(kMp), 0xAB, 0x48);
    std::memset(host(kArea), 0xAB, 0x200);
    std::memset(host(0x171700), 0xAB, 0x300);
    // The snapshot runs from the fixed words through the record to the start of the work area, so
    // one comparison covers the places creation writes to in the previous test.
    const std::vector<std::uint8_t> before(rdram + 0x171700, rdram + kArea + 0x200);
    EXPECT_EQ(call(stubs::sceMpegCreate, {kMp, kArea + 1, 282}), 0); // 279 bytes after rounding
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + 0x171700, rdram + kArea + 0x200), before);
    // 280 bytes are just the header. The returned address is then the end of the area, with no
    // space left behind it.
    EXPECT_EQ(call(stubs::sceMpegCreate, {kMp, kArea, 280}), kArea + 0x118); // the smallest that fits
}

TEST_F(Mpeg, WithTheDefaultSettingAMovieNeverEnds)
{
    // The default limit is 1, yet 40 pictures do not end the movie, because the default target 0
    // does not name this record.
    call(stubs::sceMpegCreate, {kMp, kArea, 0x1000});
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(call(stubs::sceMpegGetPicture, {kMp, 0x00300000, 0x4000}), 0);
        EXPECT_EQ(call(stubs::sceMpegIsEnd, {kMp}), 0);
    }
    EXPECT_EQ(w32(kMp + 8), 39u); // the frame count before the last picture
}

TEST_F(Mpeg, TheSettingEndsItsTargetAfterItsLimit)
{
    struct Case {
        const char* name;
        std::uint32_t target, limit, endsAfter; // 0: never
    };
    // Targets are compared without their mapping bits: 0x80180000 and 0x20180000 both name the
    // record at 0x00180000. A limit of 0 ends the movie after the first picture, just as 1 does.
    for (const Case& c : {Case{"target mp, limit 1", kMp, 1, 1},
                          {"another mapping of mp", kMp + 0x80000000u, 3, 3},
                          {"limit 0 counts as 1", kMp | 0x20000000u, 0, 1},
                          {"another record", kMp + 0x100, 1, 0}}) {
        SCOPED_TRACE(c.name);
        setCompat({c.target, kFlagA, kFlagB, c.limit, 0, 2, 0x11, 0x22});
        // The previous round may have left end values in the flags.
        set32(kFlagA, 0);
        set32(kFlagB, 0);
        // Creating the record again restarts its picture count. Otherwise the four pictures of the
        // round before would end the movie at once.
        call(stubs::sceMpegCreate, {kMp, kArea, 0x1000});
        EXPECT_EQ(call(stubs::sceMpegIsEnd, {kMp}), 0);
        for (std::uint32_t picture = 1; picture <= 4; ++picture) {
            call(stubs::sceMpegGetPicture, {kMp, 0x00300000, 0x4000});
            // The movie stays ended for later pictures. With limit 3, pictures 1 and 2 report 0,
            // and pictures 3 and 4 report 1.
            const bool ended = c.endsAfter != 0 && picture >= c.endsAfter;
            EXPECT_EQ(call(stubs::sceMpegIsEnd, {kMp}), ended ? 1 : 0) << picture;
            EXPECT_EQ(w32(kFlagA), ended ? 0x11u : 0u) << picture;
            EXPECT_EQ(w32(kFlagB), ended ? 0x22u : 0u) << picture;
        }
    }
    // Flag addresses of 0 are not written.
    setCompat({kMp, 0, kFlagB, 1, 0, 2, 0x11, 0x22});
    // The marker at address 0 would be overwritten if a missing flag address were used as it
    // stands.
    set32(0, 0x5A5A5A5A);
    set32(kFlagB, 0);
    // Reset restarts the count as well, so with limit 1 the single picture below reaches the end.
    call(stubs::sceMpegReset, {kMp});
    call(stubs::sceMpegGetPicture, {kMp, 0, 0});
    EXPECT_EQ(w32(0), 0x5A5A5A5Au);
    EXPECT_EQ(w32(kFlagB), 0x22u);
}

TEST_F(Mpeg, GetPictureFillsTheRecordAndTheWorkArea)
{
    call(stubs::sceMpegCreate, {kMp, kArea, 0x1000});
    call(stubs::sceMpegGetPicture, {kMp, 0x80345670, 0x1234});
    // The second call makes the frame word 1, since it holds the count before the current picture.
    call(stubs::sceMpegGetPicture, {kMp, 0x80345670, 0x1234});
    EXPECT_EQ(w32(kMp + 0), 320u);
    EXPECT_EQ(w32(kMp + 4), 240u);
    EXPECT_EQ(w32(kMp + 8), 1u);
    EXPECT_EQ(w32(kArea + 0xB0), 1u);
    // The buffer address is stored in its uncached mapping: 0x80345670 becomes physical 0x00345670
    // and then 0x20345670.
    EXPECT_EQ(w32(kArea + 0xD8), 0x20345670u);
    EXPECT_EQ(w32(kArea + 0xE4), 0x1234u);

    // A reset starts the count again and clears the library's decoding words.
    set32(0x171904, 7);
    call(stubs::sceMpegReset, {kMp});
    EXPECT_EQ(w32(kMp + 0), 0u);
    EXPECT_EQ(w32(kArea + 0x80), 0xFFFFFFFFu);
    EXPECT_EQ(w32(kArea + 0xAC), 0u);
    EXPECT_EQ(w32(0x171904), 0u);
    call(stubs::sceMpegGetPicture, {kMp, 0, 0});
    EXPECT_EQ(w32(kMp + 8), 0u);

    // A record never created writes no work area at address 0.
    std::memset(host(0), 0x5A, 0x100);
    // The record's work area pointer is 0 here. Written through it, the word at offset 0xB0 would
    // land at guest address 0xB0.
    call(stubs::sceMpegGetPicture, {0x00170000, 0x80345670, 0x1234});
    EXPECT_EQ(w32(0xB0), 0x5A5A5A5Au);
}

TEST_F(Mpeg, CallbacksAndStateResets)
{
    EXPECT_EQ(call(stubs::sceMpegAddCallback, {kMp, 1, 0x00120000, 0x55}), 1);
    EXPECT_EQ(call(stubs::sceMpegAddCallback, {kMp, 2, 0x00120100, 0x66}), 2);
    {
        // The lock lives only in this block. The setting helpers used further down take the same
        // mutex and would block on it.
        std::lock_guard<std::mutex> lock(stubs::g_mpeg_stub_mutex);
        const auto& list = stubs::g_mpeg_stub_state.callbacks.at(kMp);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].type, 2u);
        EXPECT_EQ(list[1].function, 0x00120100u);
        EXPECT_EQ(list[1].data, 0x66u);
        EXPECT_EQ(list[1].id, 2u);
    }
    // Deleting drops the record's callbacks and playback state, but ids go on: the next callback
    // gets 3.
    EXPECT_EQ(call(stubs::sceMpegDelete, {kMp}), 0);
    {
        std::lock_guard<std::mutex> lock(stubs::g_mpeg_stub_mutex);
        EXPECT_EQ(stubs::g_mpeg_stub_state.callbacks.count(kMp), 0u);
        EXPECT_EQ(stubs::g_mpeg_stub_state.playback.count(kMp), 0u);
    }
    EXPECT_EQ(call(stubs::sceMpegAddCallback, {kMp, 1, 0, 0}), 3);

    // Init and the start-of-run reset forget decoders and ids but keep the setting.
    const stubs::MpegCompatSetting custom{kMp, kFlagA, kFlagB, 9, 4, 5, 6, 7};
    setCompat(custom);
    call(stubs::sceMpegInit, {});
    EXPECT_EQ(call(stubs::sceMpegAddCallback, {kMp, 1, 0, 0}), 1);
    {
        std::lock_guard<std::mutex> lock(stubs::g_mpeg_stub_mutex);
        // Called with the mutex already held, which the lock above provides.
        stubs::resetMpegStubStateUnlocked();
        EXPECT_TRUE(stubs::g_mpeg_stub_state.callbacks.empty());
        EXPECT_TRUE(stubs::g_mpeg_stub_state.playback.empty());
        EXPECT_EQ(stubs::g_mpeg_stub_state.nextCallbackId, 1u);
    }
    EXPECT_EQ(compatWords(compat()), compatWords(custom));

    // Every boot's overrides start from the defaults.
    ps2_game_overrides::applyMatching(runtime, "cdrom0:\\GAME.ELF;1", 0x00100008);
    // In the order of compatWords this is target 0, both flag addresses 0, limit 1, the reserved
    // words 0 and 2, and end value 3 for both flags.
    EXPECT_EQ(compatWords(compat()), (std::vector<std::uint32_t>{0, 0, 0, 1, 0, 2, 3, 3}));
}

TEST_F(Mpeg, StreamAndReferenceBufferRoutines)
{
    // The result equals the size passed in, so the caller sees the whole chunk as consumed.
    EXPECT_EQ(call(stubs::sceMpegDemuxPssRing, {0x00200000, 0x00210000, 0x8000}), 0x8000);
    EXPECT_EQ(call(stubs::sceMpegAddStrCallback, {kMp, 1, 2, 3}), 0);

    // Creation writes the table of buffer addresses that the clearing routine needs.
    call(stubs::sceMpegCreate, {kMp, kArea, 0x1000});
    // The same order as the table, so that the index in the check below is the table position.
    const std::uint32_t refs[8] = {0x171A50, 0x171C58, 0x171CC0, 0x171D28, 0x171D90, 0x171AB8, 0x171B20, 0x171B88};
    for (std::uint32_t p : refs)
        set32(p + 40, 0xCAFE);
    EXPECT_EQ(call(stubs::sceMpegClearRefBuff, {}), 1);
    for (int i = 0; i < 8; ++i) // the third and sixth table words are not visited
        EXPECT_EQ(w32(refs[i] + 40), i == 2 || i == 5 ? 0xCAFEu : 0u) << i;
}

} // namespace
