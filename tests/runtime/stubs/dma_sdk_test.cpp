// The SDK's DMA routines: channel resolution, the environment record, stall address, sends that are
// complete when they return, and sync.
#include "tests/runtime/stubs/gs_sdk_kit.h"

#include "runtime/stubs/ps2_gs_sdk.h"

#include <gmock/gmock.h>

#include <stdexcept>

using namespace quorel::gs_sdk_kit;
namespace stubs = ps2_stubs;

namespace {

// Calls the SDK's DMA routines and checks what they leave behind: the controller registers, the
// channel control registers and the packets that reach the graphics driver. The DmaRoutines tests
// cover address resolution and the environment record, while the DmaSends tests also look at
// submitted packets. A send moves its data before it returns, so packets can be checked straight
// after the call. What remains is a pending mark that sync reports as busy once.
constexpr std::uint32_t kDCtrl = 0x1000E000, kDPcr = 0x1000E020, kDSqwc = 0x1000E030, kDRbsr = 0x1000E040,
                        kDRbor = 0x1000E050, kDStadr = 0x1000E060;

using DmaRoutines = SdkRoutines;
using DmaSends = SdkRoutinesWithBridge;

TEST_F(DmaRoutines, ChannelResolution)
{
    const std::uint32_t pointer = 0x40000;
    const std::uint32_t vif1 = 0x10009000, sif1 = 0x1000C400;
    std::memcpy(rdram + pointer, &vif1, 4);
    std::memcpy(rdram + pointer + 0x14, &sif1, 4); // the second word of a record at pointer + 0x10
    struct Case {
        std::uint32_t value;
        std::int64_t base;
    };
    // A channel can be named by its number 0 to 9, by an address inside its register block, or by
    // a guest pointer to a word or record holding its base. Results of 0 are refusals: 10 is one
    // past the last number, 0x1000A100 is past the channel's block, and the word at 0x01FFFFFE
    // would cross the end of RDRAM.
    for (const Case& c : {Case{2, 0x1000A000},
                          {0x1000A000, 0x1000A000},
                          {0x1000A010, 0x1000A000},
                          {0, 0x10008000},
                          {9, 0x1000D400},
                          {0x1000D4FF, 0x1000D400},
                          {pointer, vif1},
                          {pointer + 0x10, sif1},
                          {10, 0},
                          {0x1000A100, 0},
                          {0x01FFFFFE, 0}})
        EXPECT_EQ(call(stubs::sceDmaGetChan, {c.value}), c.base) << std::hex << c.value;
    EXPECT_EQ(static_cast<std::uint64_t>(call(stubs::DmaAddr, {0x80001000})), 0xFFFFFFFF80001000ull);
    // Only the 16 KiB window at 0xF0000000 maps to the scratchpad at 0x70000000. Other addresses
    // lose their top three bits, so 0xF0004000, just past the window, becomes 0x10004000.
    for (const auto& [in, out] : {std::pair<std::uint32_t, std::uint32_t>{0xF0000100, 0x70000100},
                                  {0x70000100, 0x10000100},
                                  {0x80100000, 0x00100000},
                                  {0xF0004000, 0x10004000},
                                  {0x20001000, 0x00001000}})
        EXPECT_EQ(ps2_gs_sdk::dmaTransferAddress(in), out) << std::hex << in;
}

TEST_F(DmaRoutines, EnvironmentRecord)
{
    PS2Memory& m = runtime->memory;
    EXPECT_EQ(call(stubs::sceDmaReset, {}), 0);
    EXPECT_EQ(m.readIORegister(kDCtrl), 1u);
    // Bytes 0 and 1 are the stall source and drain, byte 3 is the release cycle, and the four
    // words from offset 4 go to PCR, SQWC, RBOR and RBSR in that order.
    const std::uint8_t env[20] = {3, 1, 0, 1, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0};
    std::memcpy(rdram + 0x40000, env, 20);
    EXPECT_EQ(call(stubs::sceDmaPutEnv, {0x40000}), 0);
    const std::uint32_t ctrl = m.readIORegister(kDCtrl);
    // The source fills bits 4 and 5 and the drain bits 6 and 7, so 3 | 1 << 2 gives 7.
    EXPECT_EQ((ctrl >> 4) & 0xF, 0x7u); // stall source field 3, stall drain field 1
    EXPECT_EQ(ctrl & 2u, 2u);           // release on
    EXPECT_EQ((ctrl >> 8) & 3u, 0u);    // release cycle 1: field 0
    EXPECT_EQ(ctrl & 1u, 1u);
    EXPECT_EQ(m.readIORegister(kDPcr), 0x11u);
    EXPECT_EQ(m.readIORegister(kDSqwc), 0x22u);
    EXPECT_EQ(m.readIORegister(kDRbor), 0x33u);
    EXPECT_EQ(m.readIORegister(kDRbsr), 0x44u);
    std::memset(rdram + 0x40100, 0, 20);
    EXPECT_EQ(call(stubs::sceDmaGetEnv, {0x40100}), 0x40100);
    EXPECT_EQ(std::memcmp(rdram + 0x40100, env, 20), 0);

    // A bad field refuses with its code and writes nothing.
    struct Bad {
        int field;
        std::uint8_t value;
        std::int64_t code;
    };
    for (const Bad& b : {Bad{0, 10, -1}, {1, 10, -2}, {2, 10, -3}, {3, 7, -4}}) {
        std::uint8_t bad[20];
        std::memcpy(bad, env, 20);
        // Changes the PCR word as well, so a routine that wrote registers before checking all the
        // fields would show 0x99 there.
        bad[4] = 0x99;
        bad[b.field] = b.value;
        std::memcpy(rdram + 0x40000, bad, 20);
        EXPECT_EQ(call(stubs::sceDmaPutEnv, {0x40000}), b.code);
        EXPECT_EQ(m.readIORegister(kDCtrl), ctrl);
        EXPECT_EQ(m.readIORegister(kDPcr), 0x11u);
    }
    // Only 16 bytes are left before the end of RDRAM and the record needs 20. The code is the same
    // as for a bad first field.
    EXPECT_EQ(call(stubs::sceDmaPutEnv, {0x01FFFFF0}), -1);
    // Cycle 0 turns release off.
    std::uint8_t cycle[20] = {0, 0, 0, 0};
    std::memcpy(rdram + 0x40000, cycle, 20);
    call(stubs::sceDmaPutEnv, {0x40000});
    EXPECT_EQ(m.readIORegister(kDCtrl) & 2u, 0u);
    // Cycles 2 to 6 land in the field from bit 8 as cycle - 1 and read back whole.
    for (std::uint8_t c = 2; c <= 6; ++c) {
        // Resetting each round clears the cycle field, so bits from the previous cycle cannot add
        // to the next. Cycle 6, for example, must give exactly 0x503.
        call(stubs::sceDmaReset, {});
        cycle[3] = c;
        std::memcpy(rdram + 0x40000, cycle, 20);
        EXPECT_EQ(call(stubs::sceDmaPutEnv, {0x40000}), 0);
        EXPECT_EQ(m.readIORegister(kDCtrl) & 0x703u, (static_cast<std::uint32_t>(c - 1) << 8) | 3u) << int(c);
    }

    EXPECT_EQ(call(stubs::sceDmaReset, {}), 0);
    call(stubs::sceDmaGetEnv, {0x40100});
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + 0x40100, rdram + 0x40114), std::vector<std::uint8_t>(20, 0));

    EXPECT_EQ(call(stubs::sceDmaPutStallAddr, {0x1234}), 0);
    // The call returns the previous address, and 0xFFFFFFFF only asks for it: the register still
    // holds 0x1234 afterwards.
    EXPECT_EQ(call(stubs::sceDmaPutStallAddr, {0xFFFFFFFF}), 0x1234);
    EXPECT_EQ(m.readIORegister(kDStadr), 0x1234u);
}

// A GIF packet of `qwc` quadwords at `address`: an IMAGE tag and marked data.
void writeImagePacket(std::uint8_t* p, std::uint32_t qwc)
{
    // The tag holds the loop count in its low 15 bits, the end-of-packet bit at 15 and IMAGE
    // format at 58. The tag itself is one of the qwc quadwords, so 0x20 gives a count of 0x1F; qwc
    // must be from 1 to 0x8000.
    const std::uint64_t tag = (qwc - 1) | 1ull << 15 | 2ull << 58;
    std::memcpy(p, &tag, 8);
    std::memset(p + 8, 0, 8);
    for (std::uint32_t i = 1; i < qwc; ++i)
        std::memcpy(p + 16 * i, &i, 4);
}

TEST_F(DmaSends, NormalSendsAreCompleteOnReturn)
{
    writeImagePacket(rdram + 0x100000, 0x20);
    EXPECT_EQ(call(stubs::sceDmaSendN, {2, 0x80100000, 0x20}), 0);
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    EXPECT_EQ(driver().submittedPackets[0].size(), 0x20u * 16);
    // 0x081 is the direction and interrupt bits with mode 0, a normal transfer. Bit 8, the start
    // bit, would make it 0x181.
    EXPECT_EQ((runtime->memory.readIORegister(0x1000A000) & 0x1FFu), 0x081u); // sent: the start bit is clear

    writeImagePacket(rdram + 0x100000, 0x1235);
    // The count is above 0xFFFF and so is taken as bytes: 0x12345 / 16 is 0x1234 with 5 bytes
    // over, hence 0x1235 quadwords.
    EXPECT_EQ(call(stubs::sceDmaSendN, {0x1000A000, 0x100000, 0x12345}), 0); // bytes, rounded up
    ASSERT_EQ(driver().submittedPackets.size(), 2u);
    EXPECT_EQ(driver().submittedPackets[1].size(), 0x1235u * 16);

    // A count of 0 succeeds but submits nothing, and the channel's quadword count register reads
    // 0.
    EXPECT_EQ(call(stubs::sceDmaSendN, {2, 0x100000, 0}), 0);
    EXPECT_EQ(driver().submittedPackets.size(), 2u);
    EXPECT_EQ(runtime->memory.readIORegister(0x1000A020), 0u);

    EXPECT_EQ(call(stubs::sceDmaSendN, {10, 0x100000, 4}), -1);
    EXPECT_EQ(driver().submittedPackets.size(), 2u);
}

TEST_F(DmaSends, ChainSendsAndSync)
{
    // An END tag in the scratchpad with the packet behind it, named through its 0xF0000000 window.
    std::uint8_t* spr = runtime->memory.getScratchpad();
    // The tag asks for 3 quadwords and carries id 7, which ends the chain. Its data follows
    // directly behind it, so the packet must start 16 bytes after the tag.
    const std::uint64_t end = 3 | 7ull << 28;
    std::memcpy(spr + 0x100, &end, 8);
    std::memset(spr + 0x108, 0, 8);
    writeImagePacket(spr + 0x110, 3);
    EXPECT_EQ(call(stubs::sceDmaSend, {2, 0xF0000100}), 0);
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    EXPECT_EQ(std::memcmp(driver().submittedPackets[0].data(), spr + 0x110, 48), 0);
    // The 4 added to the normal send's 0x081 selects chain mode. The compared packet starts behind
    // the tag, because this channel does not transfer tags.
    EXPECT_EQ(runtime->memory.readIORegister(0x1000A000) & 0x1FFu, 0x085u);

    EXPECT_EQ(call(stubs::sceDmaSync, {2, 1}), 1); // busy once after the send
    EXPECT_EQ(call(stubs::sceDmaSync, {2, 1}), 0); // then the start bit
    EXPECT_EQ(call(stubs::sceDmaSync, {2, 0}), 0);
    // A second send sets the pending mark again. The blocking sync clears it, so the poll after it
    // answers 0 where it would otherwise have answered 1.
    call(stubs::sceDmaSend, {2, 0xF0000100});
    EXPECT_EQ(call(stubs::sceDmaSyncN, {2, 0}), 0); // a blocking sync takes the pending mark
    EXPECT_EQ(call(stubs::sceDmaSyncN, {2, 1}), 0);
    EXPECT_EQ(call(stubs::sceDmaSync, {10, 0}), -1);

    // VIF1 transfers its tags.
    std::memset(rdram + 0x100000, 0, 16);
    const std::uint64_t empty = 7ull << 28;
    std::memcpy(rdram + 0x100000, &empty, 8);
    EXPECT_EQ(call(stubs::sceDmaSend, {1, 0x00100000}), 0);
    // Compared with 0x085 on channel 2, the extra 0x40 is the tag transfer bit.
    EXPECT_EQ(runtime->memory.readIORegister(0x10009000) & 0x1FFu, 0x0C5u);
}

TEST_F(DmaRoutines, UnimplementedEntriesReportTheirNames)
{
    for (const Routine routine : {stubs::sceDmaRecv, stubs::sceDmaWatch}) {
        // Capturing starts anew for each routine and ends after the handler, so the log is
        // collected even though the call throws.
        testing::internal::CaptureStderr();
        try {
            call(routine, {1, 2});
            ADD_FAILURE() << "returned";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("Unimplemented PS2 stub called: sceDma"));
        }
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("name=sceDma"));
    }
}

} // namespace
