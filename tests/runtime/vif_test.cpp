// The VIF1 and VIF0 command interpreters: register file and double buffering, microprogram starts
// through the hooks, microcode upload, DIRECT/DIRECTHL with IMAGE continuation, MSKPATH3, UNPACK as
// the stream reaches it, and the rules in which VIF0 differs.
#include "runtime/machine/ps2_io_registers.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/vu/ps2_vu1.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace ps2_io;
namespace fs = std::filesystem;

// 32 << 20 is 33,554,432 bytes, the guest memory given to the VIF1 tests. The VIF0 fixture further
// down passes its own smaller size of 1 << 20.
constexpr std::uint32_t kRdramSize = 32u << 20;

// Packs opcode, num and imm into bits 24-31, 16-23 and 0-15, so vifcmd(0x03, 0, 0x100) is
// 0x03000100. Nothing is masked: a num above 0xFF or an imm above 0xFFFF would spill into the
// field above it. The interrupt bit is bit 31, which callers OR in themselves.
std::uint32_t vifcmd(std::uint32_t opcode, std::uint32_t num = 0, std::uint32_t imm = 0)
{
    return (opcode << 24) | (num << 16) | imm;
}

// A VIF stream assembled word by word.
struct Stream {
    std::vector<std::uint32_t> words;
    // As a member function this can be called on a temporary, which lets tests write Stream{} << a
    // << b inline. The returned reference lasts only to the end of that full expression, unless
    // the stream is copied, as the case tables do.
    Stream& operator<<(std::uint32_t w)
    {
        words.push_back(w);
        return *this;
    }
    // Pads with NOPs to a whole quadword.
    Stream& align()
    {
        while (words.size() % 4 != 0)
            words.push_back(0);
        return *this;
    }
    // A GIF tag (two words of its first half, two of the register list).
    Stream& giftag(std::uint32_t nloop, std::uint32_t flg, bool eop = true, std::uint32_t nreg = 1)
    {
        // The shifts by 58 and 60 need 64-bit operands, hence the casts. For giftag(8, 2) the low
        // word is 0x8008 (NLOOP 8 with EOP in bit 15) and the high word is 0x18000000 (FLG 2 and
        // NREG 1).
        const std::uint64_t w =
            nloop | (eop ? 0x8000ull : 0) | (std::uint64_t{flg} << 58) | (std::uint64_t{nreg} << 60);
        return *this << static_cast<std::uint32_t>(w) << static_cast<std::uint32_t>(w >> 32) << 0xE << 0;
    }
    // Only the first word of each quadword carries a value, and it counts up. quadwords(2, 0x300)
    // therefore yields 0x300 and 0x301, which tells a test which quadword reached which packet.
    Stream& quadwords(std::uint32_t n, std::uint32_t marker)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            *this << (marker + i) << 0 << 0 << 0;
        return *this;
    }
    // A byte view of the vector's own storage, with the words in the host's byte order. Appending
    // another word may reallocate that storage, so take the pointer only once the stream is
    // complete.
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(words.size() * 4); }
};

// Owns a copy of the delivered bytes, so tests can inspect a packet after the stream it came from
// is gone.
struct Packet {
    GifPathId path;
    std::vector<std::uint8_t> bytes;
};

// One recorded hook call. The continue hook receives no address, so its calls are stored with
// start false and address 0. The defaulted comparison lets a test match the whole call sequence,
// order included, in one EXPECT_EQ.
struct HookCall {
    bool start;
    std::uint32_t address, itops, top;
    bool operator==(const HookCall&) const = default;
};

// Guest memory with a recording arbiter sink and recording VU1 hooks.
struct Vif {
    // The hooks and the sink installed by the constructor capture this, and memory holds the
    // address of the arbiter member, so a Vif has to stay at the address where it was built.
    PS2Memory memory;
    GifArbiter arbiter;
    std::vector<Packet> packets;
    std::vector<HookCall> calls;

    Vif()
    {
        // This variable lives in a namespace, not in the fixture, so a value set by an earlier
        // test in the same process would carry over without this line.
        ps2_syscalls::gate3VisibleState = 0;
        // GoogleTest's fatal assertions cannot be used in a constructor, so a failed
        // initialisation is reported here but does not stop the test.
        EXPECT_TRUE(memory.initialize(kRdramSize));
        // Stands in for the consumer at the end of the GIF paths. Only the path and the bytes are
        // recorded; the two remaining arguments are ignored. Packets appear in the order in which
        // the arbiter delivers them, not the order of submission.
        arbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t,
                              const GifPacketDiagnostic*) {
            packets.push_back({path, std::vector<std::uint8_t>(data, data + size)});
        };
        memory.gifArbiter = &arbiter;
        memory.vu1StartHook = [this](std::uint32_t a, std::uint32_t itops, std::uint32_t top) {
            calls.push_back({true, a, itops, top});
        };
        memory.vu1ContinueHook = [this](std::uint32_t itops, std::uint32_t top) {
            calls.push_back({false, 0, itops, top});
        };
    }
    // Returns a reference, so a test can preset a register as well as read it; the UNPACK cases
    // set TOPS this way without sending BASE.
    std::uint32_t& reg(std::size_t index) { return memory.vif1Registers[index]; }
    void run(const Stream& s) { memory.processVIF1Data(s.data(), s.size()); }
    // Cuts the stream at any byte, even inside a word, which the word-based Stream cannot express
    // on its own.
    void run(const Stream& s, std::uint32_t size) { memory.processVIF1Data(s.data(), size); }
    // Reads component c (0 for X to 3 for W) of a data memory quadword. vuWord(0x3FF, 3) reads the
    // four bytes at 0x3FFC. The indices are not checked, so qw has to stay below 1024 and c below
    // 4.
    std::uint32_t vuWord(std::uint32_t qw, std::uint32_t c) const
    {
        std::uint32_t v;
        std::memcpy(&v, memory.vu1Data() + qw * 16 + c * 4, 4);
        return v;
    }
    // A packet that was never delivered makes at() throw, which fails the test, but the word index
    // is not checked. Words 0 to 3 are the packet's first quadword, so word 4 is the first word
    // after a GIF tag.
    std::uint32_t packetWord(std::size_t packet, std::size_t word) const
    {
        std::uint32_t v;
        std::memcpy(&v, packets.at(packet).bytes.data() + word * 4, 4);
        return v;
    }
};

TEST(Vif1Interpreter, DoubleBufferingHandsAlternateTopsToTheHooks)
{
    Vif v;
    // OFFSET 0x80 and BASE 0x100 leave TOPS at 0x100 with DBF clear. Each start hands the current
    // TOPS over as TOP, then flips DBF and moves TOPS to the other half: 0x100, then 0x180, then
    // 0x100 again.
    v.run(Stream{} << vifcmd(0x02, 0, 0x80) << vifcmd(0x03, 0, 0x100) << vifcmd(0x04, 0, 0x3FF) << vifcmd(0x14, 0, 0x10)
                   << vifcmd(0x15, 0, 0x20) << vifcmd(0x17) << vifcmd(0x07, 0, 0x1234));
    // Start addresses are imm times 8, so 0x10 arrives as 0x80 and 0x20 as 0x100. The third entry
    // comes from the continue command, which carries no address.
    EXPECT_EQ(v.calls, (std::vector<HookCall>{
                           {true, 0x80, 0x3FF, 0x100}, {true, 0x100, 0x3FF, 0x180}, {false, 0, 0x3FF, 0x100}}));
    EXPECT_EQ(v.reg(kVifTop), 0x100u);
    EXPECT_EQ(v.reg(kVifTops), 0x180u) << "DBF set again by the third start";
    EXPECT_EQ(v.reg(kVifStat) & 0x80, 0x80u);
    EXPECT_EQ(v.reg(kVifItop), 0x3FFu);
    EXPECT_EQ(v.reg(kVifMark), 0x1234u);
    EXPECT_EQ(v.reg(kVifStat) & 0x40, 0x40u);

    // BASE with DBF set adds OFST; OFFSET clears DBF and points TOPS at BASE.
    v.run(Stream{} << vifcmd(0x03, 0, 0x200));
    // New BASE 0x200 plus the old OFST 0x80, because the third start left DBF set.
    EXPECT_EQ(v.reg(kVifTops), 0x280u);
    v.run(Stream{} << vifcmd(0x02, 0, 0x40));
    EXPECT_EQ(v.reg(kVifStat) & 0x80, 0u);
    EXPECT_EQ(v.reg(kVifTops), 0x200u);

    // Empty hooks are skipped; the double buffer still turns.
    v.memory.vu1StartHook = nullptr;
    v.run(Stream{} << vifcmd(0x14));
    // TOPS was 0x200 with DBF clear; the start sets DBF, so TOPS becomes 0x200 + 0x40 even though
    // no hook ran.
    EXPECT_EQ(v.reg(kVifTops), 0x240u);
}

TEST(Vif1Interpreter, RegisterCommandsAndGuestReads)
{
    Vif v;
    // The commands have different lengths: STMASK takes one extra word, STROW and STCOL take four,
    // the rest none. One wrong length would make a data word be read as a command and upset the
    // checks below.
    v.run(Stream{} << vifcmd(0x01, 0, 0x0204) << vifcmd(0x05, 0, 0x7) << vifcmd(0x20) << 0xA5A5A5A5u << vifcmd(0x30)
                   << 1 << 2 << 3 << 4 << vifcmd(0x31) << 5 << 6 << 7 << 8 << (vifcmd(0x00, 0x33) | 0x80000000u)
                   << vifcmd(0x7F & 0x0A, 0x12, 0x34));
    EXPECT_EQ(v.reg(kVifCycle), 0x0204u);
    // STMOD was sent 7 and only its low two bits are kept.
    EXPECT_EQ(v.reg(kVifMode), 3u);
    EXPECT_EQ(v.reg(kVifMask), 0xA5A5A5A5u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v.reg(kVifRow0 + i), i + 1);
        EXPECT_EQ(v.reg(kVifCol0 + i), i + 5);
    }
    EXPECT_EQ(v.reg(kVifStat) & 0x800, 0x800u) << "a command with the interrupt bit";
    EXPECT_EQ(v.reg(kVifCode), vifcmd(0x0A, 0x12, 0x34)) << "an undefined opcode is one word long";
    // NUM follows the last command read: the NOP before it carried 0x33, which the undefined
    // opcode's 0x12 has replaced.
    EXPECT_EQ(v.reg(kVifNum), 0x12u);

    // The guest reads the record through the register file.
    const struct {
        // Registers are 16 bytes apart in the guest's address space, so 0x10003D00 is ROW0 and
        // 0x10003D30 is ROW3, followed by COL0 at 0x10003D40.
        std::uint32_t address;
        std::uint32_t value;
    } reads[] = {
        {0x10003C40, 0x0204}, {0x10003C50, 3}, {0x10003C70, 0xA5A5A5A5u}, {0x10003C80, vifcmd(0x0A, 0x12, 0x34)},
        {0x10003D00, 1},      {0x10003D30, 4}, {0x10003D40, 5},           {0x10003D70, 8}};
    for (const auto& r : reads)
        EXPECT_EQ(v.memory.read32(r.address), r.value) << std::hex << r.address;

    // A command whose extra words are missing ends the call without a change.
    v.run(Stream{} << vifcmd(0x30) << 9 << 9 << 9);
    EXPECT_EQ(v.reg(kVifRow0), 1u);
    // FBRST reset zeroes the record and a pending IMAGE.
    v.memory.imageRemaining = 3;
    v.memory.write32(0x10003C10, 1);
    EXPECT_EQ(v.reg(kVifCycle), 0u);
    EXPECT_EQ(v.memory.imageRemaining, 0u);
}

TEST(Vif1Interpreter, MicrocodeUpload)
{
    Vif v;
    // num 0 at imm 0x7C0: 2048 bytes in the stream, the 512 that fit copied to the end of code memory.
    Stream s;
    // num 0 stands for 256 instructions of 8 bytes, hence the 512 words that follow. Destination
    // 0x7C0 * 8 is 0x3E00, which leaves 0x200 bytes before the end of the 16 KiB code memory.
    s << vifcmd(0x4A, 0, 0x7C0);
    for (std::uint32_t i = 0; i < 512; ++i)
        s << (0xC0DE0000u | i);
    s << vifcmd(0x07, 0, 0x55);
    // The generation counter is a global shared by the whole process, so the test compares against
    // a starting value instead of a fixed number.
    const std::uint32_t gen = g_jxoVuCodeGen[1].load();
    v.run(s);
    std::uint32_t first, last;
    std::memcpy(&first, v.memory.vu1Code() + 0x3E00, 4);
    std::memcpy(&last, v.memory.vu1Code() + 0x3FFC, 4);
    EXPECT_EQ(first, 0xC0DE0000u);
    // The 512 bytes that fit are 128 words, so the last one copied has index 127, or 0x7F, and
    // sits at 0x3FFC.
    EXPECT_EQ(last, 0xC0DE007Fu);
    EXPECT_EQ(v.reg(kVifMark), 0x55u) << "the stream goes on after 4 + 2048 bytes";
    EXPECT_EQ(g_jxoVuCodeGen[1].load(), gen + 1);
    v.run(s);
    EXPECT_EQ(g_jxoVuCodeGen[1].load(), gen + 1) << "the same code again changes nothing";

    // An upload cut by the end of the buffer copies nothing.
    Stream cut;
    // Two instructions need 16 bytes and only 12 follow. The check at address 0 is meaningful
    // because the earlier upload touched nothing below 0x3E00.
    cut << vifcmd(0x4A, 2, 0) << 1 << 2 << 3;
    v.run(cut);
    std::uint32_t word;
    std::memcpy(&word, v.memory.vu1Code(), 4);
    EXPECT_EQ(word, 0u);
}

TEST(Vif1Interpreter, DirectForwardsPath2AndTruncatesAtTheBufferEnd)
{
    Vif v;
    Stream s;
    // Three NOPs put DIRECT in the last word of its quadword, so that its payload begins on a
    // quadword boundary. The same padding comes before DIRECTHL below.
    s << 0 << 0 << 0 << vifcmd(0x50, 0, 1);
    s.giftag(0, 0);
    s << 0 << 0 << 0 << vifcmd(0x51, 0, 4);
    // One tag and one data quadword, 32 bytes in all, although the command declares four
    // quadwords.
    s.giftag(1, 0).quadwords(1, 0x77);
    v.run(s);
    ASSERT_EQ(v.packets.size(), 2u);
    EXPECT_EQ(v.packets[0].path, GifPathId::Path2);
    EXPECT_EQ(v.packets[0].bytes.size(), 16u);
    EXPECT_EQ(v.packets[1].bytes.size(), 32u) << "declared 4, delivered the 2 there are";
    EXPECT_EQ(v.packetWord(1, 4), 0x77u);
    // The second tag has FLG 0, not IMAGE, so the two quadwords that never came are not carried
    // over to the next buffer.
    EXPECT_EQ(v.memory.imageRemaining, 0u);
}

TEST(Vif1Interpreter, ImageSplitOverThreeBuffersContinuesAsPath2)
{
    Vif v;
    Stream first;
    // Nine quadwords are one IMAGE tag plus the eight of its NLOOP. This buffer holds the tag and
    // two of them, so six stay pending.
    first << 0 << 0 << 0 << vifcmd(0x50, 0, 9);
    first.giftag(8, 2).quadwords(2, 0x100);
    v.run(first);
    EXPECT_EQ(v.memory.imageRemaining, 6u);
    Stream second;
    // No command word leads this buffer. While image data is pending, the interpreter takes a
    // buffer from its first byte as data, here four of the six outstanding quadwords.
    second.quadwords(4, 0x200);
    v.run(second);
    EXPECT_EQ(v.memory.imageRemaining, 2u);
    Stream third;
    // The last two quadwords bring the count to zero inside this buffer, so the word right after
    // them has to be read as a command again.
    third.quadwords(2, 0x300) << vifcmd(0x07, 0, 0x77);
    v.run(third);
    EXPECT_EQ(v.memory.imageRemaining, 0u);
    EXPECT_EQ(v.reg(kVifMark), 0x77u) << "commands resume after the image";
    ASSERT_EQ(v.packets.size(), 3u);
    // Each buffer yields a packet of its own, with sizes of 3, 4 and 2 quadwords; the pieces are
    // not joined.
    EXPECT_EQ(v.packets[0].bytes.size(), 48u);
    EXPECT_EQ(v.packets[1].bytes.size(), 64u);
    EXPECT_EQ(v.packets[2].bytes.size(), 32u);
    EXPECT_EQ(v.packetWord(1, 0), 0x200u);
    EXPECT_EQ(v.packetWord(2, 4), 0x301u);
    for (const Packet& p : v.packets)
        EXPECT_EQ(p.path, GifPathId::Path2);
}

TEST(Vif1Interpreter, MskPath3HoldsPath3UntilCleared)
{
    Vif v;
    Stream tag;
    tag.giftag(0, 0);
    // Bit 15 of imm is the mask flag: 0x8000 masks PATH3 and 0 unmasks it.
    v.run(Stream{} << vifcmd(0x06, 0, 0x8000));
    EXPECT_TRUE(v.memory.path3Masked());
    v.memory.submitGifPacket(GifPathId::Path3, tag.data(), 16, false, false, 0, nullptr);
    v.memory.submitGifPacket(GifPathId::Path3, tag.data(), 16, false, false, 0, nullptr);
    // Draining while masked shows that the packets are held back by the mask and not merely
    // waiting for someone to drain the arbiter.
    v.arbiter.drain();
    EXPECT_TRUE(v.packets.empty());
    v.run(Stream{} << vifcmd(0x06, 0, 0));
    EXPECT_FALSE(v.memory.path3Masked());
    // Nobody calls drain after the unmask, so both packets must have been sent on by the MSKPATH3
    // command itself, not just the first in the queue.
    EXPECT_EQ(v.packets.size(), 2u) << "released and drained";
}

// Each UNPACK rule as the interpreter applies it; the quirk is on by default.
TEST(Vif1Interpreter, UnpackEdgeCases)
{
    {
        SCOPED_TRACE("V4-32 num 0 at 0x3F0 wraps");
        Vif v;
        Stream s;
        // The words count up from 0, so each value gives its source position. Vectors 0-15 fill
        // 0x3F0 to 0x3FF (words 0-63), vector 16 wraps to quadword 0 with word 64, and vector 255
        // ends at quadword 239 with word 1023.
        s << vifcmd(0x6C, 0, 0x3F0);
        for (std::uint32_t i = 0; i < 256 * 4; ++i)
            s << i;
        s << vifcmd(0x07, 0, 1);
        v.run(s);
        EXPECT_EQ(v.vuWord(0x3F0, 0), 0u);
        EXPECT_EQ(v.vuWord(0x3FF, 3), 63u);
        EXPECT_EQ(v.vuWord(0, 0), 64u);
        EXPECT_EQ(v.vuWord(239, 3), 1023u);
        EXPECT_EQ(v.reg(kVifMark), 1u) << "4096 bytes consumed";
    }
    {
        SCOPED_TRACE("S-16 sign and zero extension; V4-5; V2-32 quirk; FLG");
        Vif v;
        v.reg(kVifTops) = 0x40;
        // Each 16-bit source vector still occupies a whole word, so the next command follows
        // directly after it. The last UNPACK has bit 15 of imm set, which adds TOPS: 0x40 + 3 puts
        // it at 0x43.
        v.run(Stream{} << vifcmd(0x61, 1, 0) << 0x8001u << vifcmd(0x61, 1, 0x4001) << 0x8001u << vifcmd(0x6F, 1, 2)
                       << 0xFFFFu << vifcmd(0x64, 1, 0x8003) << 1 << 2);
        for (std::uint32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(v.vuWord(0, c), 0xFFFF8001u);
            EXPECT_EQ(v.vuWord(1, c), 0x00008001u);
        }
        // All 16 bits are set, so X, Y and Z are 5-bit fields of 31 and W is the single top bit.
        // VIF1 stores them unscaled.
        EXPECT_EQ(v.vuWord(2, 0), 0x1Fu);
        EXPECT_EQ(v.vuWord(2, 2), 0x1Fu);
        EXPECT_EQ(v.vuWord(2, 3), 1u);
        EXPECT_EQ(v.vuWord(0x43, 0), 1u);
        // V2-32 supplies only X and Y; with the quirk on, Z repeats X and W repeats Y.
        EXPECT_EQ(v.vuWord(0x43, 2), 1u);
        EXPECT_EQ(v.vuWord(0x43, 3), 2u);
    }
    {
        SCOPED_TRACE("V3-16 as the buffer's last vector");
        Vif v;
        // A non-zero background, so that a W of 0 can only come from a write.
        std::memset(v.memory.vu1Data(), 0x99, 32);
        Stream s;
        s << vifcmd(0x69, 1, 0) << 0x00020001u << 0x00000003u;
        // Leaves off the padding halfword. The three elements are complete, so the command still
        // runs, and the fourth element, which would lie past the buffer, reads as 0.
        v.run(s, s.size() - 2);
        EXPECT_EQ(v.vuWord(0, 0), 1u);
        EXPECT_EQ(v.vuWord(0, 2), 3u);
        EXPECT_EQ(v.vuWord(0, 3), 0u);
        v.run(s);
        EXPECT_EQ(v.vuWord(0, 3), 0u) << "the padding halfword of the stream is the next element";
    }
    {
        SCOPED_TRACE("filling write CL 1 WL 2");
        Vif v;
        // With CL 1 and WL 2, one write in each pair takes source data and the other takes ROW:
        // 11, 7, 12, 7. MARK has to sit right after two data words, not four.
        v.run(Stream{} << vifcmd(0x01, 0, 0x0201) << vifcmd(0x30) << 7 << 7 << 7 << 7 << vifcmd(0x60, 4, 0x10) << 11
                       << 12 << vifcmd(0x07, 0, 2));
        const std::uint32_t expect[4] = {11, 7, 12, 7};
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(v.vuWord(0x10 + i, 1), expect[i]) << i;
        EXPECT_EQ(v.reg(kVifMark), 2u) << "two source vectors consumed";
    }
    {
        SCOPED_TRACE("difference mode");
        Vif v;
        // MODE 2 adds ROW to the data and writes the sum back to ROW: 10 + 1 = 11, 11 + 2 = 13, 13
        // + 3 = 16. The last sum stays in the register.
        v.run(Stream{} << vifcmd(0x30) << 10 << 10 << 10 << 10 << vifcmd(0x05, 0, 2) << vifcmd(0x60, 3, 0) << 1 << 2
                       << 3);
        EXPECT_EQ(v.vuWord(0, 0), 11u);
        EXPECT_EQ(v.vuWord(1, 0), 13u);
        EXPECT_EQ(v.vuWord(2, 0), 16u);
        EXPECT_EQ(v.reg(kVifRow0), 16u);
    }
    {
        SCOPED_TRACE("source past the buffer end writes nothing");
        Vif v;
        // Two V4-32 vectors need eight words and five are there. The first vector is complete but
        // is not written either, since the command is refused as a whole.
        v.run(Stream{} << vifcmd(0x6C, 2, 0) << 1 << 2 << 3 << 4 << 5);
        EXPECT_EQ(v.vuWord(0, 0), 0u);
    }
}

TEST(Vif1Interpreter, UnpackQuirkSwitchedOff)
{
    ::setenv("JXO_VIF_UNPACK_HW_QUIRK", "0", 1);
    Vif v;
    std::memset(v.memory.vu1Data(), 0, 16);
    // Puts 9 in all four components. V2-32 writes X and Y, and the 9 left in Z and W shows that
    // neither was copied nor cleared.
    for (std::uint32_t c = 0; c < 4; ++c)
        std::memcpy(v.memory.vu1Data() + 4 * c, "\x09\0\0\0", 4);
    v.run(Stream{} << vifcmd(0x64, 1, 0) << 1 << 2);
    EXPECT_EQ(v.vuWord(0, 0), 1u);
    EXPECT_EQ(v.vuWord(0, 1), 2u);
    EXPECT_EQ(v.vuWord(0, 2), 9u);
    EXPECT_EQ(v.vuWord(0, 3), 9u);
}

TEST(Vif1Interpreter, MatrixTracePrintsWatchedDestinations)
{
    ::setenv("JXO_VU_MATRIX_TRACE", "1", 1);
    ::setenv("JXO_VU_MATRIX_TRACE_DEST", "0x391,5", 1);
    Vif v;
    ::testing::internal::CaptureStderr();
    // The first UNPACK goes to 0x391, which is on the watch list; the second goes to 6, which is
    // not, and must print nothing.
    v.run(Stream{} << vifcmd(0x6C, 1, 0x391) << 1 << 2 << 3 << 4 << vifcmd(0x6C, 1, 6) << 1 << 2 << 3 << 4);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vif-matrix-write] phase=0 chain=0 packet-off=00000000 block-off=00000000 guest-src=ffffffff "
                       "dest=391 opcode=6c src=00000001/00000002/00000003/00000004 "
                       "dst=00000001/00000002/00000003/00000004\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("dest=006"), std::string::npos);
}

TEST(Vif1Interpreter, DirectDiagReportsTruncation)
{
    ::setenv("JXO_VIF1_DIRECT_DIAG", "1", 1);
    Vif v;
    Stream s;
    s << 0 << 0 << 0 << vifcmd(0x50, 0, 4);
    s.giftag(1, 0).quadwords(1, 0);
    ::testing::internal::CaptureStderr();
    v.run(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The whole of stderr is compared, so one more diagnostic line from this run would fail the
    // test. The tag and one data quadword are the two delivered out of four.
    EXPECT_EQ(err, "[vif1:direct] truncated n=1 declared=4 qw (64 B) delivered=2 qw (32 B) LOST=2 qw\n");
}

TEST(Vif1Interpreter, TracedChainReportsCommandsAndXgkicks)
{
    Vif v;
    GifPacketDiagnostic diagnostic;
    diagnostic.active = 1;
    // The interval is half-open. The four commands stand at bytes 0, 4, 8 and 12, so only those at
    // 4 and 8 are traced.
    diagnostic.payloadBegin = 4;
    diagnostic.payloadEnd = 12;
    v.memory.currentChain.diagnostic = &diagnostic;
    v.memory.currentChain.chainSequence = 7;
    Vu1XgkickTrace seen;
    // Replaces the recording hook, so calls stays empty here. It plays the part of a microprogram
    // by adding to the global XGKICK counters, and seen keeps the record as it stood on entry to
    // the latest start.
    v.memory.vu1StartHook = [&](std::uint32_t, std::uint32_t, std::uint32_t) {
        seen = g_vu1XgkickTrace;
        g_vu1XgkickTrace.attempted += 2;
        g_vu1XgkickTrace.submitted += 1;
        g_vu1XgkickTrace.invalid += 1;
    };
    ::testing::internal::CaptureStderr();
    v.run(Stream{} << vifcmd(0x14, 0, 1) << vifcmd(0x15, 0, 2) << (vifcmd(0x07, 3, 9) | 0x80000000u)
                   << vifcmd(0x14, 0, 4));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The start address is printed as imm 2 * 8 = 0x10, and the interrupt bit shows up as irq=1,
    // separate from opcode 07.
    EXPECT_EQ(err, "[car-dma:7] VIF pos=4 interval=[4,12) opcode=15 imm=0002 num=0 irq=0\n"
                   "[car-dma:7] MSCALF pos=4 startPC=00000010 XGKICK attempted=2 submitted=1 invalid=1 overflow=0 "
                   "empty=0\n"
                   "[car-dma:7] VIF pos=8 interval=[4,12) opcode=07 imm=0009 num=3 irq=1\n");
    EXPECT_EQ(seen.active, 0u) << "the last start (pos 12) is outside the traced interval";
    EXPECT_EQ(g_vu1XgkickTrace.active, 0u);
    // All three starts add 2, yet both the report and this final value are 2. Counts from the
    // first start must not leak into the traced one, nor the traced counts into the last.
    EXPECT_EQ(g_vu1XgkickTrace.attempted, 2u) << "an untraced start leaves the record to the VU side";
}

// ---- VIF0 ----

struct Vif0 {
    PS2Memory memory;
    Vif0() { EXPECT_TRUE(memory.initialize(1u << 20)); }
    std::uint32_t word(std::uint32_t qw, std::uint32_t c) const
    {
        std::uint32_t v;
        std::memcpy(&v, memory.vu0Data() + qw * 16 + c * 4, 4);
        return v;
    }
    void run(const Stream& s) { memory.processVIF0Data(s.data(), s.size()); }
};

// The same stream through VIF1 and VIF0, one row per rule in which they differ.
class Vif0Rules : public quorel::testing::TempDirTest {
protected:
    // Unsupported commands dump their stream into the diagnostics folder; keep it in the test's own.
    void SetUp() override { ::setenv("TMPDIR", tmp.path().c_str(), 1); }
};

TEST_F(Vif0Rules, DiffersFromVif1AsListed)
{
    // Names one component to read after the stream has run, and the value expected there from each
    // unit. Where both values are equal, the row pins a result the units share.
    struct Row {
        const char* rule;
        Stream stream;
        std::uint32_t qw, component;
        std::uint32_t vif1, vif0;
    };
    std::vector<Row> rows;
    {
        Stream s;
        s << vifcmd(0x6C, 32, 0xF0);
        for (std::uint32_t i = 0; i < 32 * 4; ++i)
            s << i;
        // VIF0 wraps vectors 16-31 onto quadwords 0 to 0x0F, so the last of them leaves word 31 *
        // 4 + 3 = 127 here. VIF1 carries on to 0x10F and leaves this quadword at 0.
        rows.push_back({"base modulo 256", s, 0x0F, 3, 0, 127});
    }
    {
        Stream s;
        // Bit 15 of imm makes VIF1 add TOPS and write to 0x12, so quadword 2 stays 0 there. VIF0
        // writes to 2 directly.
        s << vifcmd(0x6C, 1, 0x8002) << 5 << 5 << 5 << 5;
        rows.push_back({"flg ignored (TOPS 0x10 in VIF1)", s, 2, 0, 0, 5});
    }
    {
        // VIF1: CL 1 < WL 2, filling (1, ROW, 2, ROW). VIF0: CL 256 >= WL 2, skipping, wrapping at 256
        // onto quadwords 0 and 1 again.
        Stream s;
        s << vifcmd(0x01, 0, 0x0200) << vifcmd(0x60, 4, 0) << 1 << 2 << 3 << 4;
        rows.push_back({"CL 0 reads as 256", s, 0, 0, 1, 3});
    }
    {
        Stream s;
        s << vifcmd(0x65, 1, 0) << 0xFFFF0001u;
        rows.push_back({"V2-16 Z and W filled from X and Y", s, 0, 3, 0xFFFFFFFFu, 0xFFFFFFFFu});
    }
    {
        Stream s;
        // With the quirk on, VIF1 takes W from the word after the vector, which here is the MARK
        // command itself. VIF0 stops at the end of the command's data and keeps the old W, 0.
        s << vifcmd(0x68, 1, 0) << 1 << 2 << 3 << vifcmd(0x07, 0, 5);
        rows.push_back({"V3-32 W only from the command's own data", s, 0, 3, vifcmd(0x07, 0, 5), 0});
    }
    {
        Stream s;
        s << vifcmd(0x6F, 1, 0) << 0xFFFFu;
        // VIF0 shifts the fields up to 8 bits: 31 << 3 is 0xF8, and the single W bit becomes 1 <<
        // 7 = 0x80.
        rows.push_back({"V4-5 scaled to 8 bits", s, 0, 0, 0x1F, 0xF8});
        rows.push_back({"V4-5 scaled W", s, 0, 3, 1, 0x80});
    }
    {
        // MODE 3 stores 7 into ROW in VIF0 (VIF1 treats it as MODE 0); a masked S-32 (MASK 0x55: ROW
        // everywhere) then shows ROW.
        Stream t;
        t << vifcmd(0x30) << 100 << 100 << 100 << 100 << vifcmd(0x05, 0, 3) << vifcmd(0x60, 1, 0) << 7 << vifcmd(0x05)
          << vifcmd(0x20) << 0x55 << vifcmd(0x70, 1, 1) << 0;
        rows.push_back({"MODE 3 stores into ROW", t, 1, 0, 100, 7});
    }
    {
        Stream s;
        s << vifcmd(0x03, 0, 0x10) << vifcmd(0x6C, 1, 0) << 1 << 2 << 3 << 4;
        rows.push_back({"BASE is not a VIF0 command (one word, skipped)", s, 0, 0, 1, 1});
    }

    for (Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Fresh machines for each row, so registers such as CYCLE, MODE and MASK and the data
        // memory never carry over between rules.
        Vif v1;
        // Matters only for streams that set bit 15 of an UNPACK's imm; the others ignore TOPS.
        v1.memory.vif1Registers[kVifTops] = 0x10;
        v1.run(row.stream);
        EXPECT_EQ(v1.vuWord(row.qw, row.component), row.vif1) << "VIF1";
        Vif0 v0;
        v0.run(row.stream);
        EXPECT_EQ(v0.word(row.qw, row.component), row.vif0) << "VIF0";
    }

    // VIF0 forwards nothing and starts nothing: both are unsupported one-word commands there.
    Vif v1;
    Vif0 v0;
    Stream s;
    // The start command is at byte 0 and DIRECT at byte 12, the two offsets expected in the
    // messages below.
    s << vifcmd(0x14, 0, 4) << 0 << 0 << vifcmd(0x50, 0, 1);
    s.giftag(0, 0);
    v1.run(s);
    EXPECT_EQ(v1.calls.size(), 1u);
    EXPECT_EQ(v1.packets.size(), 1u);
    ::testing::internal::CaptureStderr();
    v0.run(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Searched for as a substring, because VIF0 also prints a [vif0:cmd] line for the commands it
    // reads.
    EXPECT_NE(err.find("[vif0] unsupported opcode=14 at stream offset=0\n"), std::string::npos);
    EXPECT_NE(err.find("[vif0] unsupported opcode=50 at stream offset=12\n"), std::string::npos);
}

// VIF0's V3 fourth element: the element after the vector while it lies in the command's own word-padded
// source data, else the destination's previous W.
TEST(Vif0Interpreter, V3FourthElementComesOnlyFromTheCommandsOwnData)
{
    struct Case {
        const char* what;
        Stream stream;
        std::uint32_t qw, w;
    };
    // Padding to a word decides the outcome. One V3-16 vector is 6 bytes padded to 8, so its
    // fourth element exists and is 7. Two V3-32 vectors are 24 bytes: the first finds the second's
    // X, the second would read at byte 24 and keeps its 9.
    const Case cases[] = {
        {"V3-16: the padding halfword", Stream{} << vifcmd(0x69, 1, 0) << 0x00020001u << 0x00070003u, 0, 7},
        {"V3-32: the next vector's X", Stream{} << vifcmd(0x68, 2, 0) << 1 << 2 << 3 << 4 << 5 << 6, 0, 4},
        {"V3-32: the last vector keeps W", Stream{} << vifcmd(0x68, 2, 0) << 1 << 2 << 3 << 4 << 5 << 6, 1, 9},
        {"V3-8: the padding byte", Stream{} << vifcmd(0x6A, 1, 0) << 0x07030201u, 0, 7},
        {"V3-32: the next command is not its data", Stream{} << vifcmd(0x68, 1, 0) << 1 << 2 << 3 << vifcmd(0x07, 0, 5),
         0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vif0 v;
        // Fills quadwords 0 and 1 with 9 in each component, the two that the cases look at, so a
        // kept W can be told from a written 0.
        for (std::uint32_t i = 0; i < 8; ++i)
            std::memcpy(v.memory.vu0Data() + 4 * i, "\x09\0\0\0", 4);
        v.run(c.stream);
        EXPECT_EQ(v.word(c.qw, 3), c.w);
    }
}

TEST(Vif0Interpreter, MicrocodeUploadAndItsCut)
{
    Vif0 v;
    Stream s;
    // 0x201 masked to 9 bits is instruction 1, so the 8 bytes land at byte address 8 and leave
    // address 0 clear for the cut upload below.
    s << vifcmd(0x4A, 1, 0x201) << 0x11111111u << 0x22222222u;
    const std::uint32_t gen = g_jxoVuCodeGen[0].load();
    v.run(s);
    std::uint32_t word;
    std::memcpy(&word, v.memory.vu0Code() + 8, 4);
    EXPECT_EQ(word, 0x11111111u) << "destination from the low 9 bits of imm";
    EXPECT_EQ(g_jxoVuCodeGen[0].load(), gen + 1);
    Stream cut;
    cut << vifcmd(0x4A, 2, 0) << 1 << 2 << 3;
    v.run(cut);
    std::memcpy(&word, v.memory.vu0Code(), 4);
    EXPECT_EQ(word, 0u);
}

TEST(Vif0Interpreter, TheCommandLogStopsAfter96)
{
    Vif0 v;
    Stream s;
    // Each NOP carries its own index in imm, so the last logged line, idx=95, must show imm=005f.
    for (int i = 0; i < 97; ++i)
        s << vifcmd(0x00, 0, static_cast<std::uint32_t>(i));
    ::testing::internal::CaptureStderr();
    v.run(s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    for (std::size_t at = err.find("[vif0:cmd]"); at != std::string::npos; at = err.find("[vif0:cmd]", at + 1))
        ++lines;
    EXPECT_EQ(lines, 96u);
    EXPECT_NE(err.find("[vif0:cmd] idx=95 opcode=00 imm=005f num=0\n"), std::string::npos);
    EXPECT_EQ(err.find("idx=96"), std::string::npos);
}

class Vif0Dump : public quorel::testing::TempDirTest {
protected:
    void SetUp() override
    {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        // Has to match the folder the interpreter builds under TMPDIR from the user id; with
        // another name, the links and files set up by the tests would not be in its way.
        folder = tmp / ("quorel-" + std::to_string(::getuid()));
    }
    fs::path folder;
};

TEST_F(Vif0Dump, FirstUnsupportedStreamIsDumpedOnceReplacingAPlantedLink)
{
    fs::create_directory(folder);
    // create_directory leaves the permissions to the umask, so they are set explicitly to
    // owner-only.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    quorel::testing::writeFile(tmp / "victim", std::string_view("keep"));
    // The dump's file name already exists as a link to victim. Writing through the link would
    // change victim, so the dump has to replace the link itself.
    fs::create_symlink(tmp / "victim", folder / "vif0_first_bad_stream.bin");

    Vif0 v;
    Stream first;
    // The unsupported command stands at byte 4 of 12, after a NOP. The dump still holds the stream
    // from its first byte, not from the bad command on.
    first << vifcmd(0x00) << vifcmd(0x03, 0, 0x10) << vifcmd(0x07, 0, 9);
    ::testing::internal::CaptureStderr();
    v.run(first);
    Stream second;
    second << vifcmd(0x14);
    v.run(second);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vif0] dumped first unsupported stream size=12 offset=4 opcode=03 cycle=0000\n"),
              std::string::npos);
    EXPECT_NE(err.find("[vif0] unsupported opcode=03 at stream offset=4\n"), std::string::npos);
    EXPECT_NE(err.find("[vif0] unsupported opcode=14 at stream offset=0\n"), std::string::npos);
    EXPECT_EQ(v.memory.vif0Registers[kVifMark], 9u) << "interpretation goes on after the skipped word";

    EXPECT_FALSE(fs::is_symlink(folder / "vif0_first_bad_stream.bin"));
    const auto dumped = quorel::testing::readFile(folder / "vif0_first_bad_stream.bin");
    EXPECT_EQ(dumped, std::vector<std::uint8_t>(first.data(), first.data() + first.size())) << "the first stream only";
    const auto victim = quorel::testing::readFile(tmp / "victim");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep");
}

TEST_F(Vif0Dump, ALinkedFolderIsRefused)
{
    const fs::path elsewhere = tmp / "elsewhere";
    fs::create_directory(elsewhere);
    // The folder's name leads to another directory. The dump has to be given up with a message,
    // and nothing may appear in the directory behind the link.
    fs::create_directory_symlink(elsewhere, folder);
    Vif0 v;
    ::testing::internal::CaptureStderr();
    v.run(Stream{} << vifcmd(0x50));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vif0] first unsupported stream not dumped:"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

} // namespace
