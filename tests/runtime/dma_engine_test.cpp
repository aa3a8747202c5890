// Channel starts of guest memory, the DMA engine's queues, the VIF1 hold and its releases, completion
// into the channel registers and D_STAT, masked PATH3 and the GIF packet door, inline and on the
// owner stream.
#include "runtime/machine/ps2_io_registers.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint32_t kVif0 = 0x10008000;
constexpr std::uint32_t kVif1 = 0x10009000;
constexpr std::uint32_t kGif = 0x1000A000;
constexpr std::uint32_t kDStat = 0x1000E010;
constexpr std::uint32_t kStr = 0x100;
constexpr std::uint32_t kChain = 0x104; // STR with MOD 1
constexpr std::uint32_t kRdramSize = 32u << 20;

struct Packet {
    GifPathId path;
    std::vector<std::uint8_t> bytes;
};

// Guest memory with a recording arbiter sink, the VIF interpreters and completion hook; every
// observable step lands in one log so that relative order can be checked. VIF1 data made by fill()
// starts one microprogram per quadword, whose start hook logs the marker; VIF0 data made by
// fillVif0() sets MARK, which the log notes at its next entry.
struct Rig {
    PS2Memory memory;
    GifArbiter arbiter;
    std::vector<Packet> packets;
    std::vector<std::string> log;
    std::function<void(std::uint32_t)> onCompletion;

    Rig()
    {
        ps2_syscalls::gate3VisibleState = 0;
        EXPECT_TRUE(memory.initialize(kRdramSize));
        arbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t,
                              const GifPacketDiagnostic*) {
            packets.push_back({path, std::vector<std::uint8_t>(data, data + size)});
            note("sink" + std::to_string(static_cast<int>(path)) + ":" + std::to_string(data[0]));
        };
        memory.gifArbiter = &arbiter;
        memory.vu1StartHook = [this](std::uint32_t startAddress, std::uint32_t, std::uint32_t) {
            note("vif1:" + std::to_string(startAddress / 8));
        };
        memory.dmaCompletionHook = [this](std::uint32_t channel) {
            note("done" + std::to_string(channel));
            if (onCompletion)
                onCompletion(channel);
        };
    }

    void note(const std::string& entry)
    {
        std::uint32_t& stat = memory.vif0Registers[ps2_io::kVifStat];
        if (stat & 0x40) {
            stat &= ~0x40u;
            log.push_back("vif0:" + std::to_string(memory.vif0Registers[ps2_io::kVifMark]));
        }
        log.push_back(entry);
    }

    std::uint32_t& reg(std::uint32_t address) { return memory.ioRegisters[address]; }

    // A CHCR store through the register file, which hands STR to the start code.
    void start(std::uint32_t chcr, std::uint32_t value) { memory.writeIORegister(chcr, value); }

    void normal(std::uint32_t chcr, std::uint32_t madr, std::uint32_t qwc)
    {
        reg(chcr + 0x10) = madr;
        reg(chcr + 0x20) = qwc;
        start(chcr, kStr);
    }

    // Fills n quadwords at address, each starting with the marker byte: as VIF1 data, an MSCAL to the
    // marker and three NOPs.
    void fill(std::uint32_t address, std::uint32_t qwc, std::uint8_t marker)
    {
        fillWith(address, qwc, 0x14000000u | marker);
    }
    // As VIF0 data: a MARK of the marker and three NOPs.
    void fillVif0(std::uint32_t address, std::uint32_t qwc, std::uint8_t marker)
    {
        fillWith(address, qwc, 0x07000000u | marker);
    }
    void fillWith(std::uint32_t address, std::uint32_t qwc, std::uint32_t word)
    {
        std::memset(memory.getRDRAM() + address, 0, qwc * 16);
        for (std::uint32_t q = 0; q < qwc; ++q)
            std::memcpy(memory.getRDRAM() + address + 16 * q, &word, 4);
    }

    void tag(std::uint32_t address, std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0)
    {
        const std::uint64_t low =
            qwc | (static_cast<std::uint64_t>(id) << 28) | (static_cast<std::uint64_t>(addr) << 32);
        std::memcpy(memory.getRDRAM() + address, &low, 8);
        std::memset(memory.getRDRAM() + address + 8, 0, 8);
    }

    void take(std::vector<std::string>& into) { into.swap(log), log.clear(); }
};

std::vector<std::uint8_t> giftag(std::uint8_t marker, std::uint32_t flg = 0)
{
    std::vector<std::uint8_t> bytes(32, marker);
    const std::uint64_t tag = (static_cast<std::uint64_t>(flg) << 58) | (1ull << 60) | 1u;
    std::memcpy(bytes.data(), &tag, 8);
    bytes[0] = marker;
    return bytes;
}

using Log = std::vector<std::string>;

TEST(DmaChannelStart, GifChainReachesTheSinkBehindPath1AndPath2)
{
    Rig r;
    // CNT with two quadwords, NEXT to 0x2000, END there with one quadword.
    r.tag(0x1000, 1, 2);
    r.fill(0x1010, 2, 0x31);
    r.tag(0x1030, 2, 0, 0x2000);
    r.tag(0x2000, 7, 1);
    r.fill(0x2010, 1, 0x32);
    r.reg(kGif + 0x30) = 0x1000;

    const auto path2 = giftag(0x22);
    const auto path1 = giftag(0x11);
    r.memory.submitGifPacket(GifPathId::Path2, path2.data(), 32, false, false, 0, nullptr);
    r.memory.submitGifPacket(GifPathId::Path1, path1.data(), 32, false, false, 0x80, nullptr);
    r.start(kGif, kChain);

    ASSERT_EQ(r.packets.size(), 3u);
    EXPECT_EQ(r.packets[0].path, GifPathId::Path1);
    EXPECT_EQ(r.packets[1].path, GifPathId::Path2);
    EXPECT_EQ(r.packets[2].path, GifPathId::Path3);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t at = 0x1010; at < 0x1030; ++at)
        expected.push_back(r.memory.getRDRAM()[at]);
    for (std::uint32_t at = 0x2010; at < 0x2020; ++at)
        expected.push_back(r.memory.getRDRAM()[at]);
    EXPECT_EQ(r.packets[2].bytes, expected);

    EXPECT_EQ(r.reg(kGif + 0x30), 0x2000u);
    EXPECT_EQ(r.reg(kGif) & kStr, 0u);
    EXPECT_EQ(r.reg(kGif + 0x20), 0u);
    EXPECT_EQ(r.reg(kDStat) & 0x4, 0x4u);
    EXPECT_EQ(r.memory.dmaStartCount.load(), 1u);
}

// The translated code's store of CHCR, through the runtime's store call and guest memory's address map.
TEST(DmaChannelStart, GuestStoreOfChcrRunsAChainIntoTheArbiter)
{
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
    std::vector<Packet> packets;
    runtime.gifArbiter.sink = [&](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t,
                                  const GifPacketDiagnostic*) {
        packets.push_back({path, std::vector<std::uint8_t>(data, data + size)});
    };
    runtime.memory.gifArbiter = &runtime.gifArbiter;
    std::uint8_t* rdram = runtime.memory.getRDRAM();
    R5900Context ctx;

    // REF to an IMAGE upload at 0x5000, then END with one more quadword after the tag.
    auto tag = [&](std::uint32_t at, std::uint64_t low) { std::memcpy(rdram + at, &low, 8); };
    tag(0x1000, 3ull << 28 | 2 | (0x5000ull << 32));
    tag(0x1010, 7ull << 28 | 1);
    std::memset(rdram + 0x5000, 0x77, 32);
    std::memset(rdram + 0x1020, 0x78, 16);
    runtime.Store32(rdram, &ctx, 0xB000A030, 0x1000); // TADR through the uncached window
    const auto path2 = giftag(0x22);
    const auto path1 = giftag(0x11);
    runtime.memory.submitGifPacket(GifPathId::Path2, path2.data(), 32, false, false, 0, nullptr);
    runtime.memory.submitGifPacket(GifPathId::Path1, path1.data(), 32, false, false, 0x40, nullptr);
    runtime.Store32(rdram, &ctx, 0x1000A000, kChain);

    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].path, GifPathId::Path1);
    EXPECT_EQ(packets[1].path, GifPathId::Path2);
    EXPECT_EQ(packets[2].path, GifPathId::Path3);
    std::vector<std::uint8_t> expected(32, 0x77);
    expected.resize(48, 0x78);
    EXPECT_EQ(packets[2].bytes, expected);
    EXPECT_EQ(runtime.memory.ioRegisters[0x1000A030], 0x1010u);
    EXPECT_EQ(runtime.Load32(rdram, &ctx, 0x1000A000) & kStr, 0u);
    EXPECT_EQ(runtime.memory.ioRegisters[kDStat] & 0x4, 0x4u);
}

TEST(DmaChannelStart, ChainWritesBackTheAddressStackAndTteOnlyForVif)
{
    Rig r;
    // CALL into 0x3000 (END there), so ASR0 holds the address after the CALL's payload. The upper
    // halves of both tags and the payload each start a microprogram when VIF1 interprets them.
    r.tag(0x1000, 5, 1, 0x3000);
    r.tag(0x3000, 7, 0);
    const std::uint32_t starts[3] = {0x14000021u, 0x14000022u, 0x14000023u};
    std::memcpy(r.memory.getRDRAM() + 0x1008, &starts[0], 4);
    r.fillWith(0x1010, 1, starts[1]);
    std::memcpy(r.memory.getRDRAM() + 0x3008, &starts[2], 4);
    for (std::uint32_t chcr : {kGif, kVif1}) {
        SCOPED_TRACE(chcr == kGif ? "GIF" : "VIF1");
        r.reg(chcr + 0x30) = 0x1000;
        r.reg(chcr + 0x40) = 0;
        r.start(chcr, kChain | 0x40 /* TTE */);
        EXPECT_EQ(r.reg(chcr + 0x30), 0x3000u);
        EXPECT_EQ(r.reg(chcr + 0x40), 0x1020u);
        EXPECT_EQ(r.reg(chcr), (kChain | 0x40 | 0x10) & ~kStr) << "ASP 1, STR cleared by completion";
    }
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].bytes.size(), 16u) << "TTE adds nothing on the GIF channel";
    r.log.clear();
    r.memory.flushHeldVif1AtGuestFrameEnd();
    EXPECT_EQ(r.log, (Log{"vif1:33", "vif1:34", "vif1:35"})) << "two tag halves and one quadword of payload";
}

TEST(DmaChannelStart, NormalGifTransferWrapsAtTheEndOfRdram)
{
    Rig r;
    r.fill(kRdramSize - 16, 1, 0x41);
    r.fill(0, 1, 0x42);
    r.normal(kGif, kRdramSize - 16, 2);
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].bytes[0], 0x41);
    EXPECT_EQ(r.packets[1].bytes[0], 0x42);
    EXPECT_EQ(r.packets[0].bytes.size(), 16u);
    EXPECT_EQ(r.memory.gifCopyCount.load(), 2u);
}

// A normal transfer from the scratchpad wraps at its 16 KiB end, not at the end of RDRAM.
TEST(DmaChannelStart, NormalGifTransferWrapsAtTheEndOfTheScratchpad)
{
    Rig r;
    std::memset(r.memory.getScratchpad() + 0x3FF0, 0x61, 16);
    std::memset(r.memory.getScratchpad(), 0x62, 16);
    r.normal(kGif, 0x70003FF0, 2);
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[0].bytes, std::vector<std::uint8_t>(16, 0x61));
    EXPECT_EQ(r.packets[1].bytes, std::vector<std::uint8_t>(16, 0x62));
}

TEST(DmaChannelStart, GifWithoutASinkStaysQueuedUntilTheNextCall)
{
    Rig r;
    r.memory.gifArbiter = nullptr;
    r.fill(0x1000, 1, 0x51);
    r.normal(kGif, 0x1000, 1);
    EXPECT_EQ(r.memory.gifQueue.size(), 1u);
    EXPECT_EQ(r.reg(kGif) & kStr, kStr);

    // A VIF1 start with QWC 0 queues nothing but still works the queues, GIF included.
    std::vector<std::pair<const std::uint8_t*, std::uint32_t>> direct;
    r.memory.gifPacketCallback = [&](const std::uint8_t* data, std::uint32_t size) { direct.emplace_back(data, size); };
    r.normal(kVif1, 0x2000, 0);
    EXPECT_TRUE(r.memory.gifQueue.empty());
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].second, 16u);
    EXPECT_EQ(r.reg(kGif) & kStr, 0u);
    EXPECT_EQ(r.reg(kDStat), 0x4u) << "GIF completed, VIF1 had nothing";
}

TEST(DmaChannelStart, MadrTlbMissLeavesTheRegisters)
{
    Rig r;
    r.reg(0x1000D400 + 0x80) = 0x100;
    EXPECT_THROW(r.normal(0x1000D400, 0xD0000000u, 1), std::runtime_error); // no TLB entry maps it
    EXPECT_EQ(r.reg(0x1000D400 + 0x10), 0xD0000000u);
    EXPECT_EQ(r.reg(0x1000D400 + 0x80), 0x100u);
    EXPECT_EQ(r.reg(0x1000D400) & kStr, kStr);
}

TEST(DmaChannelStart, ScratchpadChannelsFinishInsideTheWrite)
{
    Rig r;
    r.fill(0x00100000, 3, 0x61);
    r.reg(0x1000D400 + 0x80) = 0x3FF0;
    r.normal(0x1000D400, 0x00100000, 3);
    EXPECT_EQ(r.memory.getScratchpad()[0x3FF0], 0x61);
    EXPECT_EQ(r.memory.getScratchpad()[0x0010], 0x61) << "wrapped to the start of the scratchpad";
    EXPECT_EQ(r.reg(0x1000D400 + 0x10), 0x00100030u);
    EXPECT_EQ(r.reg(0x1000D400 + 0x80), 0x0020u);
    EXPECT_EQ(r.reg(0x1000D400 + 0x20), 0u);
    EXPECT_EQ(r.reg(0x1000D400) & kStr, 0u);
    EXPECT_EQ(r.reg(kDStat), 0u) << "no completion for the scratchpad channels";
    EXPECT_TRUE(r.log.empty());
}

TEST(DmaCompletion, Vif0NormalTransferAndTheDStatSummaryBit)
{
    const struct {
        std::uint32_t before;
        std::uint32_t after;
    } cases[] = {
        {0x00000000u, 0x00000001u},
        {0x00010000u, 0x80010001u}, // channel 0's interrupt enabled
        {0x80020000u, 0x00020001u}, // only channel 1 enabled: a stale summary bit is cleared
        {0x80020002u, 0x80020003u}, // channel 1 still pending keeps it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Rig r;
        r.reg(kDStat) = c.before;
        r.fillVif0(0x00100000, 3, 0x71);
        r.normal(kVif0, 0x00100000, 3);
        EXPECT_EQ(r.log, (Log{"vif0:113", "done0"}));
        EXPECT_EQ(r.reg(kVif0 + 0x10), 0x00100030u);
        EXPECT_EQ(r.reg(kVif0 + 0x20), 0u);
        EXPECT_EQ(r.reg(kVif0) & kStr, 0u);
        EXPECT_EQ(r.reg(kDStat), c.after);
    }
}

TEST(DmaCompletion, ChannelsCompleteInGifVif0Vif1OrderAndHookStartsQueueBehind)
{
    Rig r;
    r.fill(0x1000, 1, 1);
    r.fillVif0(0x3000, 1, 1);
    r.memory.gifQueue.push_back({false, 0x1000, 1, {}, 0, {}, {}});
    r.memory.vif1Queue.push_back({false, 0x1000, 1, {}, 0, {}, {}});
    r.memory.vif0Queue.push_back({false, 0x3000, 1, {}, 0, {}, {}});
    r.memory.processPendingTransfers();
    EXPECT_EQ(r.log, (Log{"vif0:1", "sink3:1", "done2", "done0", "done1"}));

    // A hook that starts another channel sees that completion after its own return.
    Rig s;
    s.fill(0x1000, 1, 1);
    s.fillVif0(0x3000, 1, 1);
    bool started = false;
    s.onCompletion = [&](std::uint32_t channel) {
        if (channel == 2 && !started) {
            started = true;
            s.normal(kVif0, 0x3000, 1);
            s.note("hook2-returns");
        }
    };
    s.memory.gifQueue.push_back({false, 0x1000, 1, {}, 0, {}, {}});
    s.memory.vif1Queue.push_back({false, 0x1000, 1, {}, 0, {}, {}});
    s.memory.processPendingTransfers();
    EXPECT_EQ(s.log, (Log{"sink3:1", "done2", "vif0:1", "hook2-returns", "done1", "done0"}));
}

TEST(DmaCompletion, HookFailureClearsTheFifoAndGuard)
{
    Rig r;
    r.onCompletion = [](std::uint32_t channel) {
        if (channel == 2)
            throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(r.memory.completePendingTransfersV1(true, true, true), std::runtime_error);
    EXPECT_EQ(r.log, (Log{"done2"}));
    r.onCompletion = nullptr;
    r.log.clear();
    EXPECT_NO_THROW(r.memory.completePendingTransfersV1(false, true, false));
    EXPECT_EQ(r.log, (Log{"done0"})) << "channels 0 and 1 of the failed round are not delivered later";
}

TEST(GifPathLatency, ConfigurationValues)
{
    struct Case {
        const char* value;
        bool enabled;
        std::uint64_t threshold;
    };
    const Case cases[] = {{nullptr, true, 256},
                          {"", true, 256},
                          {"0", false, 256},
                          {"4096", true, 4096},
                          {"2", true, 2},
                          {"1", true, 256},
                          {"00", true, 256},
                          {"12x", true, 256},
                          {"-5", true, 256},
                          {"abc", true, 256},
                          {"99999999999999999999", true, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const JxoGifPathLatencyConfig config = jxoParseGifPathLatencyConfig(c.value);
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_EQ(config.thresholdBytes, c.threshold);
    }
}

TEST(Vif1Hold, ReleasedByTheNextVif1Start)
{
    Rig r;
    r.fill(0x1000, 1, 1);
    r.fill(0x2000, 1, 2);
    r.normal(kVif1, 0x1000, 1);
    EXPECT_EQ(r.log, (Log{"done1"})) << "reported complete, not interpreted";
    EXPECT_EQ(r.reg(kVif1) & kStr, 0u);
    EXPECT_EQ(r.reg(kDStat) & 2u, 2u);

    r.log.clear();
    r.normal(kVif1, 0x2000, 1);
    EXPECT_EQ(r.log, (Log{"vif1:1", "done1"})) << "the held transfer goes, the new one is held";
}

TEST(Vif1Hold, ReleasedAtTheFirstDispatchOfALaterField)
{
    Rig r;
    ps2_syscalls::gate3VisibleState = 10; // field 5
    r.fill(0x1000, 1, 1);
    r.normal(kVif1, 0x1000, 1);
    r.log.clear();
    r.memory.flushHeldVif1AtFrameBoundary();
    ps2_syscalls::gate3VisibleState = 11; // the other parity of the same field
    r.memory.flushHeldVif1AtFrameBoundary();
    EXPECT_TRUE(r.log.empty());
    ps2_syscalls::gate3VisibleState = 12;
    r.memory.flushHeldVif1AtFrameBoundary();
    EXPECT_EQ(r.log, (Log{"vif1:1"}));
    r.memory.flushHeldVif1AtFrameBoundary();
    EXPECT_EQ(r.log.size(), 1u);
}

TEST(Vif1Hold, ReleasedAtTheGuestFrameEnd)
{
    Rig r;
    r.memory.flushHeldVif1AtGuestFrameEnd();
    r.fill(0x1000, 1, 1);
    r.normal(kVif1, 0x1000, 1);
    r.log.clear();
    r.memory.flushHeldVif1AtGuestFrameEnd();
    EXPECT_EQ(r.log, (Log{"vif1:1"}));
}

TEST(Vif1Hold, ABigGifTransferReleasesItBeforeTheGifQueue)
{
    for (const std::uint32_t qwc : {16u, 15u}) {
        SCOPED_TRACE(qwc * 16);
        Rig r;
        r.fill(0x1000, 1, 1);
        r.fill(0x4000, qwc, 9);
        r.normal(kVif1, 0x1000, 1);
        r.log.clear();
        r.normal(kGif, 0x4000, qwc);
        if (qwc * 16 >= 256)
            EXPECT_EQ(r.log, (Log{"vif1:1", "sink3:9", "done2"}));
        else
            EXPECT_EQ(r.log, (Log{"sink3:9", "done2"}));
    }
}

// The guest sees a held transfer complete and may refill its buffer at once; what is interpreted later
// must still be what was there when the transfer was reported complete.
TEST(Vif1Hold, HeldNormalTransferKeepsItsSourceAsReportedComplete)
{
    Rig r;
    r.fill(0x1000, 2, 0xAA);
    r.normal(kVif1, 0x1000, 2);
    EXPECT_EQ(r.log, (Log{"done1"}));
    r.fill(0x1000, 2, 0xBB);
    r.log.clear();
    r.memory.flushHeldVif1AtGuestFrameEnd();
    EXPECT_EQ(r.log, (Log{"vif1:170", "vif1:170"}));
}

TEST(Vif1Hold, NormalTransferPastTheEndOfRdramWraps)
{
    Rig r;
    r.fill(kRdramSize - 16, 1, 3);
    r.fill(0, 1, 4);
    r.normal(kVif1, kRdramSize - 16, 2);
    r.memory.flushHeldVif1AtGuestFrameEnd();
    // Taken as one copy when the hold took it; without the hold it is worked in two pieces.
    EXPECT_EQ(r.log, (Log{"done1", "vif1:3", "vif1:4"}));
    r.memory.vif1Queue.push_back({false, kRdramSize - 16, 2, {}, 0, {}, {}});
    r.log.clear();
    r.memory.processVif1Queue(r.memory.vif1Queue);
    EXPECT_EQ(r.log, (Log{"vif1:3", "vif1:4"}));
}

// The switch is read once per process, so the unheld behaviour runs in a fresh child.
[[noreturn]] void unheldChild()
{
    ::setenv("JXO_GIF_PATH_LATENCY", "0", 1);
    Rig r;
    r.fill(0x1000, 1, 1);
    r.fillVif0(0x3000, 1, 1);
    r.memory.gifQueue.push_back({false, 0x1000, 1, {}, 0, {}, {}});
    r.memory.vif0Queue.push_back({false, 0x3000, 1, {}, 0, {}, {}});
    r.memory.vif1Queue.push_back({false, 0x1000, 1, {}, 0, {}, {}});
    r.memory.processPendingTransfers();
    const Log expected{"vif0:1", "vif1:1", "sink3:1", "done2", "done0", "done1"};
    std::exit(r.log == expected ? 0 : 1);
}

TEST(Vif1Hold, DisabledInterpretsInTheStartingCallAfterGifAndVif0)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unheldChild(), ::testing::ExitedWithCode(0), "");
}

// The latency diagnostic is read once per process, so each run is a fresh child. Three holds: the first
// released at the frame's end in a later field, the second by the next VIF1 start, whose transfer stays
// held when guest memory goes away.
[[noreturn]] void teardownChild(const char* diag)
{
    if (diag != nullptr)
        ::setenv("JXO_GIF_LATENCY_DIAG", diag, 1);
    else
        ::unsetenv("JXO_GIF_LATENCY_DIAG");
    {
        Rig r;
        r.fill(0x1000, 2, 1);
        r.normal(kVif1, 0x1000, 1);
        ps2_syscalls::gate3VisibleState = 3u << 1;
        r.memory.flushHeldVif1AtGuestFrameEnd();
        r.normal(kVif1, 0x1000, 1);
        r.normal(kVif1, 0x1010, 1);
        std::fprintf(stderr, "before teardown\n");
    }
    std::exit(0);
}

TEST(Vif1Hold, TeardownReportsWhatIsStillHeldOnlyWithTheDiagnosticOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(teardownChild("1"), ::testing::ExitedWithCode(0),
                "before teardown\n\\[gif-latency\\] teardown: stillHeld=1 holds=3 flushes=2 crossings=1 "
                "maxHeldTicks=3\n");
    for (const char* off : {static_cast<const char*>(nullptr), "0", ""})
        EXPECT_EXIT(teardownChild(off), ::testing::ExitedWithCode(0),
                    ::testing::Not(::testing::HasSubstr("gif-latency")))
            << (off == nullptr ? "unset" : off);
}

// The direct packet callback may start the GIF channel again with a CHCR store. The nested start
// works its own transfer at once; the batch already being sent goes on undisturbed, each packet
// delivered once and in order. Run in a child under an alarm, since a broken batch walk need not end.
void expectBoundedChild(const std::function<Log()>& scenario, const Log& expected)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(30);
            const Log log = scenario();
            for (const std::string& line : log)
                std::fprintf(stderr, "%s\n", line.c_str());
            std::exit(log == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A rig whose GIF packets go to the direct callback; its first packet starts a normal GIF transfer of
// one quadword from each of the given addresses.
struct DirectRig : Rig {
    std::vector<std::uint32_t> nestedSources;
    int calls = 0;

    DirectRig()
    {
        memory.gifArbiter = nullptr;
        memory.gifPacketCallback = [this](const std::uint8_t* data, std::uint32_t size) {
            log.push_back("cb:" + std::to_string(data[0]) + "/" + std::to_string(size));
            if (++calls == 1)
                for (const std::uint32_t source : nestedSources)
                    normal(kGif, source, 1);
        };
        fill(0x1000, 2, 1);
        fill(0x2000, 1, 2);
        fill(0x3000, 1, 3);
        fill(0x4000, 3, 4);
    }
};

TEST(GifChannel, CallbackStartingAnotherTransferDuringOneTransfer)
{
    expectBoundedChild(
        [] {
            DirectRig r;
            r.nestedSources = {0x2000, 0x3000};
            r.normal(kGif, 0x1000, 2);
            if (!r.memory.gifQueue.empty())
                r.log.push_back("left queued");
            return r.log;
        },
        Log{"cb:1/32", "cb:2/16", "done2", "cb:3/16", "done2", "done2"});
}

TEST(GifChannel, CallbackStartingAnotherTransferWithTwoQueued)
{
    expectBoundedChild(
        [] {
            DirectRig r;
            r.nestedSources = {0x2000};
            r.memory.gifQueue.push_back({false, 0x1000, 2, {}, 0, {}, {}});
            r.memory.gifQueue.push_back({false, 0x4000, 3, {}, 0, {}, {}});
            r.memory.gifQueue.shrink_to_fit(); // the nested start then has to reallocate the queue
            r.memory.processPendingTransfers();
            if (!r.memory.gifQueue.empty())
                r.log.push_back("left queued");
            return r.log;
        },
        Log{"cb:1/32", "cb:2/16", "done2", "cb:4/48", "done2"});
}

TEST(MaskedPath3, PacketsWaitAndLeaveInOrder)
{
    Rig r;
    const auto a = giftag(1), b = giftag(2), c = giftag(3), p2 = giftag(4);
    r.memory.setPath3Masked(true);
    r.memory.submitGifPacket(GifPathId::Path3, a.data(), 32, true, false, 0, nullptr);
    r.memory.submitGifPacket(GifPathId::Path3, b.data(), 32, true, false, 0, nullptr);
    r.memory.submitGifPacket(GifPathId::Path2, p2.data(), 32, true, false, 0, nullptr);
    EXPECT_EQ(r.log, (Log{"sink2:4"})) << "PATH2 is not held by the mask";
    EXPECT_EQ(r.memory.maskedPath3Queue().size(), 2u);
    EXPECT_EQ(r.arbiter.queuedPackets(), 0u);

    r.memory.setPath3Masked(false);
    r.memory.submitGifPacket(GifPathId::Path3, c.data(), 32, false, false, 0, nullptr);
    EXPECT_EQ(r.arbiter.queuedPackets(), 3u);
    r.arbiter.drain();
    EXPECT_EQ(r.log, (Log{"sink2:4", "sink3:1", "sink3:2", "sink3:3"}));
    EXPECT_TRUE(r.memory.maskedPath3Queue().empty());

    // Clearing the mask from VIF1 delivers and drains at once.
    r.log.clear();
    r.memory.setPath3Masked(true);
    r.memory.submitGifPacket(GifPathId::Path3, a.data(), 32, false, false, 0, nullptr);
    r.memory.flushMaskedPath3Packets(true);
    EXPECT_TRUE(r.log.empty()) << "nothing leaves while masked";
    r.memory.setPath3Masked(false);
    r.memory.flushMaskedPath3Packets(true);
    EXPECT_EQ(r.log, (Log{"sink3:1"}));
}

// Builds a PATH1 packet: one A+D tag setting ZBUF_1 (and optionally TEST_1), then a PACKED tag with
// one XYZ2 vertex.
std::vector<std::uint8_t> depthPacket(std::uint16_t zbp, bool zmsk)
{
    std::vector<std::uint8_t> bytes(64, 0);
    auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
    put64(0, (1ull << 60) | 1u); // NLOOP 1, NREG 1, PACKED
    put64(8, 0xE);               // A+D
    put64(16, zbp | (zmsk ? 1ull << 32 : 0));
    bytes[24] = 0x4E;
    put64(32, (1ull << 60) | 1u | (1ull << 15));
    put64(40, 0x5); // XYZ2
    return bytes;
}

TEST(GifSubmission, Path1DepthPages)
{
    Rig r;
    const auto first = depthPacket(0x120, false);
    const auto second = depthPacket(0x140, false);
    const auto masked = depthPacket(0x160, true);

    r.memory.submitGifPacket(GifPathId::Path1, first.data(), 15, false, false, 0, nullptr);
    EXPECT_EQ(r.memory.gsBufferShadow.zbp[0], 0u) << "a 15-byte packet changes nothing";

    struct Step {
        const std::vector<std::uint8_t>* packet;
        GifPathId path;
        std::uint16_t z1, z2;
        std::uint8_t count;
    };
    const Step steps[] = {
        {&first, GifPathId::Path1, 0x120, 0, 1},
        {&second, GifPathId::Path1, 0x140, 0x120, 2},
        {&second, GifPathId::Path1, 0x140, 0x120, 2},
        {&masked, GifPathId::Path1, 0x140, 0x120, 2}, // depth writes masked: nothing written
        {&first, GifPathId::Path3, 0x140, 0x120, 2},  // other paths only move the shadow
    };
    for (const Step& s : steps) {
        r.memory.submitGifPacket(s.path, s.packet->data(), 64, false, false, 0, nullptr);
        EXPECT_EQ(r.memory.path1DepthZ1, s.z1);
        EXPECT_EQ(r.memory.path1DepthZ2, s.z2);
        EXPECT_EQ(r.memory.path1DepthCount, s.count);
    }
    EXPECT_EQ(r.memory.gsBufferShadow.zbp[0], 0x120u) << "the PATH3 packet updated the shadow";
}

TEST(GifSubmission, WalkCollectsTestedAndWrittenPagesPerContext)
{
    // TEST_2 with ZTE and ZTST greater-or-equal, ZBUF_2 at 0x80, then PRIM selecting context 2 and one
    // vertex through a REGLIST tag.
    std::vector<std::uint8_t> bytes(16 * 6, 0);
    auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
    put64(0, (3ull << 60) | 1u); // PACKED, NREG 3: A+D x3
    put64(8, 0xEEE);
    put64(16, (1ull << 16) | (2ull << 17));
    bytes[24] = 0x48;
    put64(32, 0x80);
    bytes[40] = 0x4F;
    put64(48, 1ull << 9);
    bytes[56] = 0x00;
    put64(64, (1ull << 58) | (1ull << 60) | 2u); // REGLIST, NREG 1, NLOOP 2: one quadword
    put64(72, 0x5);
    JxoGsBufferShadow shadow;
    ZPageSet tested, written;
    bool drew = false;
    walkGifBuffers(shadow, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &tested, &written, &drew);
    EXPECT_TRUE(drew);
    EXPECT_EQ(shadow.context, 1);
    ASSERT_EQ(tested.count, 1u);
    EXPECT_EQ(tested.pages[0], 0x80);
    ASSERT_EQ(written.count, 1u);
    EXPECT_EQ(written.pages[0], 0x80);

    // A tag with PRE set selects the context from its own PRIM field (bit 9, bit 56 of the tag);
    // without PRE that field is ignored.
    for (const bool pre : {true, false}) {
        SCOPED_TRACE(pre ? "PRE set" : "PRE clear");
        std::vector<std::uint8_t> packet(16 * 4, 0);
        auto put = [&](std::size_t at, std::uint64_t v) { std::memcpy(packet.data() + at, &v, 8); };
        put(0, (1ull << 60) | 1u); // PACKED, NREG 1: A+D setting ZBUF_2 to 0x90
        put(8, 0xE);
        put(16, 0x90);
        packet[24] = 0x4F;
        put(32, (1ull << 60) | (1ull << 56) | (pre ? 1ull << 46 : 0) | 1u); // PRIM bit 9, one XYZ2
        put(40, 0x5);
        JxoGsBufferShadow contextShadow;
        ZPageSet pages;
        walkGifBuffers(contextShadow, packet.data(), static_cast<std::uint32_t>(packet.size()), nullptr, &pages,
                       nullptr);
        EXPECT_EQ(contextShadow.context, pre ? 1 : 0);
        ASSERT_EQ(pages.count, 1u);
        EXPECT_EQ(pages.pages[0], pre ? 0x90 : 0);
    }

    // A truncated tag stops the walk before it.
    JxoGsBufferShadow untouched;
    drew = false;
    walkGifBuffers(untouched, bytes.data(), 48, nullptr, nullptr, &drew);
    EXPECT_FALSE(drew);
    EXPECT_EQ(untouched.zbp[1], 0u);
}

// A stand-in for the GS owner worker: jobs are kept and run when the test says so.
struct OwnerDouble {
    struct Post {
        std::function<void()> job;
        std::uint64_t bytes;
        bool reads;
    };
    std::vector<Post> posts;
    void install(PS2Memory& memory)
    {
        PS2Memory::OwnerStreamHooksV1 hooks;
        hooks.post = [this](std::function<void()> job, std::uint64_t bytes, std::uint64_t, bool reads) {
            posts.push_back({std::move(job), bytes, reads});
        };
        memory.setOwnerStreamV1(std::move(hooks));
    }
    void runAll()
    {
        std::vector<Post> due;
        due.swap(posts);
        for (Post& p : due)
            p.job();
    }
};

TEST(OwnerStream, OneJobPerCallCompletionOnTheCallingThread)
{
    Rig r;
    OwnerDouble owner;
    owner.install(r.memory);
    r.fill(0x1000, 1, 1);
    r.fill(0x4000, 2, 9);
    r.normal(kGif, 0x4000, 2);
    ASSERT_EQ(owner.posts.size(), 1u);
    EXPECT_EQ(owner.posts[0].bytes, 32u);
    EXPECT_TRUE(owner.posts[0].reads) << "a normal GIF transfer reads guest memory in the job";
    EXPECT_EQ(r.log, (Log{"done2"})) << "completed before the job ran";
    owner.runAll();
    EXPECT_EQ(r.log, (Log{"done2", "sink3:9"}));

    // VIF1 is held by the job; its source was taken on the calling thread, so the job need not be
    // waited for.
    r.log.clear();
    r.normal(kVif1, 0x1000, 1);
    ASSERT_EQ(owner.posts.size(), 1u);
    EXPECT_FALSE(owner.posts[0].reads);
    EXPECT_EQ(r.memory.heldCount, 1u);
    owner.runAll();
    EXPECT_EQ(r.log, (Log{"done1"}));
    EXPECT_EQ(r.memory.heldVif1Queue.size(), 1u);

    // The next VIF1 start flushes the held transfer inside its job, ahead of the new one.
    r.fill(0x1000, 1, 2);
    r.normal(kVif1, 0x1000, 1);
    owner.runAll();
    EXPECT_EQ(r.log, (Log{"done1", "done1", "vif1:1"}));
    EXPECT_EQ(r.memory.heldCount, 1u);

    // A frame-boundary release posts a job without a drain; the next call posts one even without work.
    ps2_syscalls::gate3VisibleState = 2;
    r.memory.flushHeldVif1AtFrameBoundary();
    EXPECT_EQ(r.memory.heldCount, 0u);
    EXPECT_TRUE(r.memory.drainPending);
    ASSERT_EQ(owner.posts.size(), 1u);
    EXPECT_EQ(owner.posts[0].bytes, 0u);
    owner.runAll();
    EXPECT_EQ(r.log.back(), "vif1:2");
    r.memory.processPendingTransfers();
    EXPECT_EQ(owner.posts.size(), 1u);
    EXPECT_FALSE(r.memory.drainPending);
    owner.runAll();
    r.memory.processPendingTransfers();
    EXPECT_TRUE(owner.posts.empty()) << "no work, no post";
    EXPECT_EQ(r.memory.ownerStreamCommands(), 5u);
    EXPECT_EQ(r.memory.ownerStreamSyncCommands(), 1u);
}

// A GS owner worker as in owner-async mode: jobs run in post order on a thread of their own, and the
// poster waits only for a job that reads guest memory.
class OwnerThread {
public:
    explicit OwnerThread(PS2Memory& memory) : m_memory(memory), m_thread([this] { run(); })
    {
        PS2Memory::OwnerStreamHooksV1 hooks;
        hooks.post = [this](std::function<void()> job, std::uint64_t, std::uint64_t, bool reads) {
            std::unique_lock<std::mutex> lock(m_mutex);
            const std::uint64_t ticket = ++m_posted;
            m_jobs.push_back(std::move(job));
            m_wake.notify_all();
            if (reads)
                waitFor(lock, ticket);
        };
        memory.setOwnerStreamV1(std::move(hooks));
    }
    ~OwnerThread()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_memory.setOwnerStreamV1({});
    }
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    // Waits (bounded) until every posted job has run.
    bool idle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return waitFor(lock, m_posted);
    }

private:
    bool waitFor(std::unique_lock<std::mutex>& lock, std::uint64_t ticket)
    {
        return m_wake.wait_for(lock, std::chrono::seconds(20), [&] { return m_done >= ticket; });
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            ++m_done;
            m_wake.notify_all();
        }
    }

    PS2Memory& m_memory;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::uint64_t m_posted = 0;
    std::uint64_t m_done = 0;
    bool m_stop = false;
    std::thread m_thread;
};

TEST(OwnerStream, GifChainStartsReadThePath3MaskWhileTheOwnerThreadChangesIt)
{
    // A held VIF1 MSKPATH3, released by the next VIF1 start, masks PATH3 on the owner thread, which
    // then queues the masked GIF packets, while the guest thread goes on starting GIF chains whose
    // start reads the mask and the masked queue. Under the thread sanitizer this shows any
    // unsynchronised access between the two threads.
    Rig r;
    OwnerThread owner(r.memory);
    r.tag(0x1000, 7, 1);
    const std::uint32_t mask[4] = {0x06008000u, 0, 0, 0};
    std::memcpy(r.memory.getRDRAM() + 0x1010, mask, sizeof mask);
    const auto packet = giftag(5);
    r.tag(0x2000, 7, 2);
    std::memcpy(r.memory.getRDRAM() + 0x2010, packet.data(), packet.size());

    for (int i = 0; i < 2; ++i) {
        r.reg(kVif1 + 0x30) = 0x1000;
        r.start(kVif1, kChain);
    }
    for (int i = 0; i < 3; ++i) {
        r.reg(kGif + 0x30) = 0x2000;
        r.start(kGif, kChain);
    }
    ASSERT_TRUE(owner.idle());
    EXPECT_TRUE(r.memory.path3Masked());
    EXPECT_EQ(r.memory.maskedPath3Queue().size(), 3u);
    EXPECT_TRUE(r.packets.empty()) << "masked PATH3 packets reach no sink";
    EXPECT_EQ(r.log, (Log{"done1", "done1", "done2", "done2", "done2"}));
}

TEST(OwnerStream, PostClampsBytesAndNeedsACallable)
{
    PS2Memory memory;
    EXPECT_THROW(memory.ownerPostV1([] {}, 1, 0, false), std::bad_function_call);
    std::uint64_t seen = 0;
    PS2Memory::OwnerStreamHooksV1 hooks;
    hooks.post = [&](std::function<void()>, std::uint64_t bytes, std::uint64_t, bool) { seen = bytes; };
    memory.setOwnerStreamV1(std::move(hooks));
    memory.ownerPostV1([] {}, 1ull << 40, 0, false);
    EXPECT_EQ(seen, 16u << 20);
}

TEST(DmaOrderTrace, FiresOnceAtTheFirstBigGifKick)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("JXO_DMA_ORDER_DIAG", "65536", 1);
            jxoNoteDmaOrderEvent("kick-vif1", 64, 0);
            jxoNoteDmaOrderEvent("kick-gif", 65535, 0);
            jxoNoteDmaOrderEvent("kick-gif", 65536, 1);
            jxoNoteDmaOrderEvent("p3-flush", 2, 0);
            jxoNoteDmaOrderEvent("kick-gif", 70000, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "\\[dma-order\\] armed, trigger>=65536 B on a PATH3 chain kick\n"
        "\\[dma-order\\] ==== big PATH3 chain \\(65536 B\\) kicked; preceding 3 events ====\n"
        "\\[dma-order\\]      0 kick-vif1  64 0\n"
        "\\[dma-order\\]      1 kick-gif   65535 0\n"
        "\\[dma-order\\]      2 kick-gif   65536 1\n"
        "\\[dma-order\\] ==== following 160 events ====\n"
        "\\[dma-order\\]      3 p3-flush   2 0\n"
        "\\[dma-order\\]      4 kick-gif   70000 0\n$");
}

[[noreturn]] void dmaOrderChild(const char* value)
{
    ::setenv("JXO_DMA_ORDER_DIAG", value, 1);
    jxoNoteDmaOrderEvent("kick-gif", 399999, 0);
    jxoNoteDmaOrderEvent("kick-gif", 400000, 0);
    std::exit(0);
}

TEST(DmaOrderTrace, DefaultTriggerAndOff)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dmaOrderChild("1"), ::testing::ExitedWithCode(0),
                "trigger>=400000 B.*\\(400000 B\\) kicked; preceding 2 events");
    EXPECT_EXIT(dmaOrderChild("0"), ::testing::ExitedWithCode(0), "^$");
}

} // namespace

namespace {

TEST(MaskedPath3, InitializeDropsTheQueueAndClearsTheMask)
{
    Rig r;
    const auto a = giftag(1);
    r.memory.setPath3Masked(true);
    r.memory.submitGifPacket(GifPathId::Path3, a.data(), 32, false, false, 0, nullptr);
    ASSERT_TRUE(r.memory.initialize(kRdramSize));
    EXPECT_FALSE(r.memory.path3Masked());
    EXPECT_TRUE(r.memory.maskedPath3Queue().empty());
}

// A held packet keeps its own provenance record, and asking for a drain while it is held drains
// nothing: what was queued before it stays queued until the mask clears.
TEST(MaskedPath3, HeldPacketsKeepTheirDiagnosticAndDoNotDrain)
{
    Rig r;
    std::vector<std::string> seen;
    r.arbiter.sink = [&](GifPathId, const std::uint8_t* data, std::uint32_t, std::uint32_t,
                         const GifPacketDiagnostic* diagnostic) {
        seen.push_back(std::to_string(data[0]) + (diagnostic ? "/seq" + std::to_string(diagnostic->sequence) : ""));
    };
    const auto p1 = giftag(3), a = giftag(1), b = giftag(2);
    const GifPacketDiagnostic active{1, 7, 0, 32, 0};
    const GifPacketDiagnostic inactive{0, 8, 0, 32, 0};
    r.memory.submitGifPacket(GifPathId::Path1, p1.data(), 32, false, false, 0, nullptr);
    r.memory.setPath3Masked(true);
    r.memory.submitGifPacket(GifPathId::Path3, a.data(), 32, true, false, 0, &active);
    r.memory.submitGifPacket(GifPathId::Path3, b.data(), 32, true, false, 0, &inactive);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(r.arbiter.queuedPackets(), 1u);

    r.memory.setPath3Masked(false);
    r.memory.flushMaskedPath3Packets(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"3", "1/seq7", "2"}));
}

} // namespace
