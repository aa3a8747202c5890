// The host services behind RPC server ids: the sound-driver service with its status block, the DTX
// remote objects and their SIF DMA payloads, the DBC manager stub and the one-shot sound server; and
// that all of it stays inert while the layouts are cleared.
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "sound/audio_output.h"
#include "game/game_overrides.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace quorel::kernel_kit;
using testing::ElementsAre;

namespace {

constexpr std::uint32_t kStack = 0x000C0000;
constexpr std::uint32_t kClient = 0x000D0000;
constexpr std::uint32_t kSend = 0x000E1000;
constexpr std::uint32_t kReceive = 0x000E2000;
constexpr std::uint32_t kArrays = 0x000E3000;
constexpr std::uint32_t kDtxSid = 0x7000;

class SoundDriverRpc : public testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        registerKitFunctions(*runtime);
        rdram = runtime->memory.getRDRAM();
        runtime->iop.setRdram(rdram);
        clearAll();
    }
    void TearDown() override { clearAll(); }
    void clearAll()
    {
        ps2_game_overrides::applyMatching(*runtime, "SLUS_907.31", 0);
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_soundDriverRpcState = SoundDriverRpcState{};
        g_rpc_clients.clear();
        g_rpc_servers.clear();
        g_rpc_initialized = false;
        g_rpc_placeholder_count = 0;
    }
    void setSoundLayout(const PS2SoundDriverCompatLayout& layout)
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_soundDriverCompatLayout = layout;
    }

    void put(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    void put16(std::uint32_t address, std::uint16_t value) { std::memcpy(rdram + address, &value, 2); }
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t value = 0;
        std::memcpy(&value, rdram + address, 4);
        return value;
    }
    std::uint16_t half(std::uint32_t address) const
    {
        std::uint16_t value = 0;
        std::memcpy(&value, rdram + address, 2);
        return value;
    }
    void bytes(std::uint32_t address, std::initializer_list<std::uint8_t> values)
    {
        for (std::uint8_t b : values)
            rdram[address++] = b;
    }
    void words(std::uint32_t address, std::initializer_list<std::uint32_t> values)
    {
        for (std::uint32_t v : values) {
            put(address, v);
            address += 4;
        }
    }

    struct Answer {
        bool handled;
        std::uint32_t result;
        bool signal;
    };
    Answer service(std::uint32_t sid, std::uint32_t fno, std::uint32_t send, std::uint32_t ssize, std::uint32_t receive,
                   std::uint32_t rsize)
    {
        Answer a{false, 0xDEAD, true};
        a.handled = runtime->iop.handleRPC(runtime.get(), sid, fno, send, ssize, receive, rsize, a.result, a.signal);
        return a;
    }
    // A call through SifCallRpc in the register form.
    std::int32_t call(std::uint32_t client, std::uint32_t fno, std::uint32_t send, std::uint32_t ssize,
                      std::uint32_t receive, std::uint32_t rsize)
    {
        R5900Context ctx;
        const std::uint32_t regs[8] = {client, fno, 0, send, ssize, receive, rsize, 0};
        for (int i = 0; i < 8; ++i)
            ctx.gpr[4 + i].low = regs[i];
        ctx.gpr[29].low = kStack;
        ps2_syscalls::SifCallRpc(rdram, &ctx, runtime.get());
        return static_cast<std::int32_t>(ctx.gpr[2].low);
    }
    void bind(std::uint32_t client, std::uint32_t sid)
    {
        R5900Context ctx;
        ctx.gpr[4].low = client;
        ctx.gpr[5].low = sid;
        ps2_syscalls::SifBindRpc(rdram, &ctx, runtime.get());
        ASSERT_EQ(ctx.gpr[2].low, 0u);
    }
    // A DTX command (0x400 | command) with its send words; the receive words after it.
    std::vector<std::uint32_t> dtx(std::uint32_t command, std::initializer_list<std::uint32_t> send,
                                   std::uint32_t count)
    {
        words(kSend, send);
        std::memset(rdram + kReceive, 0xEE, 16);
        EXPECT_EQ(call(kClient, 0x400 | command, kSend, static_cast<std::uint32_t>(4 * send.size()), kReceive, 16), 0);
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back(word(kReceive + 4 * i));
        for (std::uint32_t i = 4 * count; i < 16; ++i)
            EXPECT_EQ(rdram[kReceive + i], 0) << "command " << command << " byte " << i;
        return out;
    }
    DtxSjrmtState ring(std::uint32_t handle)
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        return g_dtx_sjrmt_by_handle.at(handle);
    }

    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
};

TEST_F(SoundDriverRpc, ClearedLayoutsLeaveGuestMemoryAlone)
{
    GuestHold hold(*runtime);
    // What the boot executable loaded where a sound driver's memory would be.
    for (std::uint32_t a = 0x120000; a < 0x17D000; ++a)
        rdram[a] = static_cast<std::uint8_t>(a * 31);
    const std::vector<std::uint8_t> before(rdram + 0x120000, rdram + 0x17D000);
    bytes(kSend, {0x20, 0x03, 0, 0, 0, 0x10});

    EXPECT_TRUE(service(0, 0, kSend, 6, 0, 0).handled);
    const Answer status = service(1, 18, 0, 0, kReceive, 16);
    EXPECT_FALSE(status.handled);
    EXPECT_EQ(status.result, 0u);
    EXPECT_FALSE(status.signal);
    EXPECT_FALSE(service(1, 19, 0, 0, kReceive, 16).handled);
    // The same through the call: a never-bound client (server id 0) and a client bound to id 1.
    std::memset(rdram + kClient, 0, 40);
    std::memset(rdram + kReceive, 0xEE, 16);
    EXPECT_EQ(call(kClient, 0, kSend, 6, kReceive, 16), 0);
    EXPECT_EQ(rdram[kReceive], 0xEE); // handled with no answer address: the receive buffer stays
    bind(0x000D0040, 1);
    EXPECT_EQ(call(0x000D0040, 19, 0, 0, kReceive, 16), 0);
    EXPECT_EQ(word(kReceive), 0u); // unhandled: zeroed by the default answer
    // A 66-byte read of the status block's place and SIF DMA records of any size.
    R5900Context ctx;
    const std::uint32_t regs[4] = {0, 0x120000, 0x000F0000, 66};
    for (int i = 0; i < 4; ++i)
        ctx.gpr[4 + i].low = regs[i];
    ps2_stubs::sceSifGetOtherData(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    EXPECT_EQ(std::memcmp(rdram + 0x000F0000, before.data(), 66), 0);
    for (const std::uint32_t size : {64u, 66u, 4096u}) {
        words(0x000A0000, {0x120000, 0x00100000, size, 0});
        ctx.gpr[4].low = 0x000A0000;
        ctx.gpr[5].low = 1;
        ps2_stubs::sceSifSetDma(rdram, &ctx, runtime.get());
        EXPECT_NE(ctx.gpr[2].low, 0u);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + 0x120000, rdram + 0x17D000), before);
    EXPECT_EQ(g_soundDriverRpcState.initialised, false);
}

TEST_F(SoundDriverRpc, StatusAndInfoBlocksAndTheCommandStream)
{
    setSoundLayout(PS2SoundDriverCompatLayout{kArrays, kArrays + 0x10, kArrays + 0x20, kArrays + 0x30, 0, {}, {}});
    std::memset(rdram + 0x120000, 0xEE, 0x60000);
    std::memset(rdram + kReceive, 0xEE, 32);
    const Answer info = service(1, 19, 0, 0, kReceive, 16);
    EXPECT_TRUE(info.handled);
    EXPECT_TRUE(info.signal);
    EXPECT_EQ(info.result, kReceive);
    EXPECT_EQ(word(kReceive), 0x120100u);
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(rdram[kReceive + i], 0) << i;
    EXPECT_EQ(rdram[kReceive + 16], 0xEE);
    for (std::uint32_t i = 0; i < 66; ++i)
        ASSERT_EQ(rdram[0x120000 + i], 0) << i;
    EXPECT_EQ(rdram[0x120000 + 66], 0xEE);
    EXPECT_EQ(word(0x120100), 0x121000u);
    EXPECT_EQ(word(0x120104), 0x125000u);
    EXPECT_EQ(word(0x120108), 0x13D000u);
    for (std::uint32_t i = 12; i < 64; ++i)
        ASSERT_EQ(rdram[0x120100 + i], 0) << i;
    for (std::uint32_t a = 0x121000; a < 0x17D000; ++a)
        ASSERT_EQ(rdram[a], 0) << std::hex << a;
    EXPECT_EQ(rdram[0x17D000], 0xEE);
    EXPECT_EQ(service(1, 18, 0, 0, kReceive, 4).result, kReceive);
    EXPECT_EQ(word(kReceive), 0x120000u);
    EXPECT_FALSE(service(1, 20, 0, 0, kReceive, 4).handled);
    // Set-up happens once per runtime: the info block is not prepared again.
    put(0x120100, 0x1234);
    service(1, 19, 0, 0, kReceive, 16);
    EXPECT_EQ(word(0x120100), 0x1234u);

    // Flag bits, the value commands and the stream's ends.
    const auto stream = [&](std::initializer_list<std::uint8_t> commands, std::uint32_t size = 0) {
        bytes(kSend, commands);
        EXPECT_TRUE(service(0, 0, kSend, size != 0 ? size : static_cast<std::uint32_t>(commands.size()), 0, 0).handled);
    };
    stream({0x20, 0x03, 0, 0, 0});
    EXPECT_EQ(half(0x12000C), 0x0008u);
    stream({0x20, 0x0F, 0, 0, 0, 0x21, 0x03});
    EXPECT_EQ(half(0x12000C), 0x8000u);
    stream({0x35, 0x20, 0x01, 0, 0, 0});
    EXPECT_EQ(half(0x12000C), 0x8000u);
    stream({0x20, 0x01, 0, 0, 0}, 4); // runs past the send size: not applied
    EXPECT_EQ(half(0x12000C), 0x8000u);
    for (std::uint16_t i = 0; i < 4; ++i) {
        put16(kArrays + 0x10 + 2 * i, i == 1 ? 0 : static_cast<std::uint16_t>(0x400 + i)); // A4
        put16(kArrays + 0x30 + 2 * i, static_cast<std::uint16_t>(0x700 + i));              // B4
    }
    for (std::uint16_t i = 0; i < 5; ++i)
        put16(kArrays + 2 * i, static_cast<std::uint16_t>(0x500 + i)); // A5
    stream({0x28, 0x00, 0, 0, 0, 0, 0, 0, 0x28, 0x01, 0, 0, 0, 0, 0, 0,
            0x28, 0x05, 0, 0, 0, 0, 0, 0, 0x29, 0x04, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(half(0x120000 + 30), 0x400u);
    EXPECT_EQ(half(0x120000 + 32), 0x701u); // A4 holds 0 there: B4
    EXPECT_EQ(half(0x120000 + 40), 0u);     // n = 5 is past the four values: 0 at offset 40
    EXPECT_EQ(half(0x120000 + 46), 0x504u);
    std::memset(rdram + 0x120000, 0x11, 12);
    stream({0x10});
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rdram[0x120000 + i], 0) << i;

    // Status preparation fills only values still 0, from pair A unless pair A is all zero.
    std::memset(rdram + 0x120000 + 30, 0, 20);
    put16(0x120000 + 38, 0x99);
    ps2_syscalls::prepareSoundDriverStatusTransfer(rdram, 0x120000, 66);
    EXPECT_EQ(half(0x120000 + 38), 0x99u);
    EXPECT_EQ(half(0x120000 + 40), 0x501u);
    EXPECT_EQ(half(0x120000 + 30), 0x400u);
    EXPECT_EQ(half(0x120000 + 32), 0u); // A4's 0 stays 0: no pair mixing
    std::memset(rdram + kArrays, 0, 0x20);
    for (std::uint16_t i = 0; i < 5; ++i)
        put16(kArrays + 0x20 + 2 * i, static_cast<std::uint16_t>(0x600 + i)); // B5
    std::memset(rdram + 0x120000 + 30, 0, 20);
    ps2_syscalls::prepareSoundDriverStatusTransfer(rdram, 0x120000, 65); // only 66-byte reads
    EXPECT_EQ(half(0x120000 + 38), 0u);
    ps2_syscalls::prepareSoundDriverStatusTransfer(rdram, 0x120000, 66);
    EXPECT_EQ(half(0x120000 + 38), 0x600u);
    EXPECT_EQ(half(0x120000 + 30), 0x700u);
}

TEST_F(SoundDriverRpc, EveryCommandByteHasItsLength)
{
    setSoundLayout(PS2SoundDriverCompatLayout{0, 0, 0, 0, 0x000E4000, {}, {}});
    const auto expected = [](int b) -> std::uint32_t {
        if (b <= 0x0F)
            return 4 + (b & 1) + ((b >> 1) & 1) + 2 * ((b >> 2) & 1);
        if (b == 0x11)
            return 3;
        if (b <= 0x1F)
            return 1;
        if (b == 0x20)
            return 5;
        if (b == 0x21 || b == 0x2A || b == 0x2B || b == 0x2E || b == 0x2F)
            return 2;
        if (b >= 0x22 && b <= 0x25)
            return 3;
        if (b == 0x26)
            return 4;
        if ((b >= 0x27 && b <= 0x29) || b == 0x2C || b == 0x2D)
            return 8;
        if (b >= 0x30 && b <= 0x3F)
            return 0;
        if (b == 0x40 || b == 0x43 || b == 0x46)
            return 1;
        if (b == 0x41 || b == 0x42 || (b >= 0x47 && b <= 0x4A))
            return 2;
        if (b == 0x44 || b == 0x4F)
            return 6;
        if (b == 0x45 || b == 0x4C)
            return 4;
        if (b == 0x4B || b == 0x4D || b == 0x4E)
            return 3;
        if (b >= 0x51 && b <= 0x54)
            return 8;
        if (b == 0x50 || (b >= 0x55 && b <= 0x6F))
            return 2;
        return 0;
    };
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(ps2_syscalls::soundDriverCommandLength(static_cast<std::uint8_t>(b)), expected(b)) << std::hex << b;
    // Through the stream: after the command and its operands (0x3F, which would end the stream), a
    // flag command is reached exactly when the length is right.
    ASSERT_TRUE(service(1, 18, 0, 0, 0, 0).handled);
    for (int b = 0; b < 256; ++b) {
        put16(0x12000C, 0);
        const std::uint32_t length = expected(b);
        std::vector<std::uint8_t> s = {static_cast<std::uint8_t>(b)};
        for (std::uint32_t i = 1; i < length; ++i)
            s.push_back(0x3F);
        for (std::uint8_t x : {0x20, 0x05, 0, 0, 0})
            s.push_back(x);
        std::memcpy(rdram + kSend, s.data(), s.size());
        service(0, 0, kSend, static_cast<std::uint32_t>(s.size()), 0, 0);
        EXPECT_EQ((half(0x12000C) >> 5) & 1, length != 0 ? 1 : 0) << std::hex << b;
    }
}

TEST_F(SoundDriverRpc, DtxRemoteObjectsRingsAndHandles)
{
    GuestHold hold(*runtime);
    ps2_syscalls::setDtxCompatLayout(PS2DtxCompatLayout{kDtxSid, 0x100, 0x200, 0x40, 0, 0, 0});
    bind(kClient, kDtxSid);

    // Remote objects: the same id gives the same address; deleting an unknown value still answers zeros.
    words(kSend, {5, 0x80100000, 0x70000010, 0x40});
    std::memset(rdram + kReceive, 0xEE, 16);
    EXPECT_EQ(call(kClient, 2, kSend, 16, kReceive, 16), 0);
    const std::uint32_t remote = word(kReceive);
    EXPECT_NE(remote, 0u);
    EXPECT_EQ(word(kReceive + 4), 0u);
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        const DtxTransferState& t = g_dtx_transfer_by_id.at(5);
        EXPECT_EQ(t.eeBuffer, 0x100000u);
        EXPECT_EQ(t.secondBuffer, 0u); // a scratchpad address gives 0
        EXPECT_EQ(t.size, 0x40u);
    }
    EXPECT_EQ(call(kClient, 2, kSend, 16, kReceive, 16), 0);
    EXPECT_EQ(word(kReceive), remote);
    words(kSend, {0x12345678});
    std::memset(rdram + kReceive, 0xEE, 16);
    EXPECT_EQ(call(kClient, 3, kSend, 4, kReceive, 16), 0);
    EXPECT_EQ(word(kReceive), 0u);
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        EXPECT_EQ(g_dtx_remote_by_id.size(), 1u);
    }

    // Handles of the layout's range, and rings: size 0 becomes 0x4000.
    const std::uint32_t ringBase = 0x00110000;
    const std::uint32_t r1 = dtx(33, {ringBase, 0}, 1)[0];
    EXPECT_EQ(r1, 0x100u);
    EXPECT_EQ(ring(r1).size, 0x4000u);
    EXPECT_THAT(dtx(36, {r1}, 4), ElementsAre(0x53524D54u, r1, ringBase, 0x4000u));
    EXPECT_THAT(dtx(36, {0x999}, 4), ElementsAre(0u, 0u, 0u, 0u));
    EXPECT_THAT(dtx(38, {r1, 0, 0x5000}, 2), ElementsAre(ringBase, 0x4000u));
    EXPECT_EQ(ring(r1).freeBytes, 0u);
    EXPECT_EQ(ring(r1).writePosition, 0u);
    EXPECT_THAT(dtx(37, {r1}, 1), ElementsAre(1u));
    EXPECT_THAT(dtx(39, {r1, 0, 0, 0x100}, 1), ElementsAre(1u));
    EXPECT_EQ(ring(r1).writePosition, 0x3F00u);
    EXPECT_EQ(ring(r1).freeBytes, 0x4000u); // capped at the size
    EXPECT_THAT(dtx(40, {r1, 1, 0, 0x30}, 1), ElementsAre(1u));
    EXPECT_THAT(dtx(41, {r1, 1}, 1), ElementsAre(0x30u));
    EXPECT_THAT(dtx(41, {r1, 0}, 1), ElementsAre(0x4000u));
    EXPECT_THAT(dtx(42, {r1, 1, 0x31}, 2), ElementsAre(0u, 0x30u));
    EXPECT_THAT(dtx(42, {0x999, 0, 0}, 2), ElementsAre(1u, 0u)); // needed 0: 1 even without a ring
    EXPECT_THAT(dtx(38, {r1, 7, 0x10}, 2), ElementsAre(0u, 0u)); // another side
    EXPECT_THAT(dtx(43, {}, 1), ElementsAre(1u));
    EXPECT_THAT(dtx(0x77, {0x1234}, 1), ElementsAre(0x1234u));
    EXPECT_THAT(dtx(0x77, {}, 1), ElementsAre(1u));

    const std::uint32_t r2 = dtx(32, {0x00120000, 0, 0x800}, 1)[0];
    const std::uint32_t r3 = dtx(34, {9, 0x00130000, 0x2000000}, 1)[0];
    const std::uint32_t r4 = dtx(33, {0x00140000, 0x100}, 1)[0];
    EXPECT_EQ(std::vector<std::uint32_t>({r2, r3, r4}), (std::vector<std::uint32_t>{0x140, 0x180, 0x1C0}));
    EXPECT_EQ(ring(r2).size, 0x800u);
    EXPECT_EQ(ring(r3).kind, 9u);
    EXPECT_EQ(ring(r3).size, 0x4000u);
    EXPECT_THAT(dtx(35, {r1}, 1), ElementsAre(1u));
    EXPECT_EQ(dtx(33, {0x00150000, 0x100}, 1)[0], 0x100u); // round again to the freed handle
    // A second SifInitRpc empties the DTX tables.
    R5900Context ctx;
    ps2_syscalls::SifInitRpc(rdram, &ctx, runtime.get());
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    EXPECT_TRUE(g_dtx_sjrmt_by_handle.empty());
    EXPECT_TRUE(g_dtx_remote_by_id.empty());
    EXPECT_EQ(g_dtx_next_urpc_obj, 0x100u);
}

TEST_F(SoundDriverRpc, SifDmaPayloadsFeedRingsAndPlayersDrainThem)
{
    GuestHold hold(*runtime);
    ps2_syscalls::setDtxCompatLayout(PS2DtxCompatLayout{kDtxSid, 0x100, 0x1000, 0x10, 0, 0, 0});
    bind(kClient, kDtxSid);
    constexpr std::uint32_t kSjxBuffer = 0x00100000, kRnaBuffer = 0x00100100, kRingBase = 0x00110000;
    // Transfers 0 (SJX data) and 1 (PS2RNA control), 64 bytes each.
    words(kSend, {0, kSjxBuffer, 0, 64});
    EXPECT_EQ(call(kClient, 2, kSend, 16, kReceive, 4), 0);
    words(kSend, {1, kRnaBuffer, 0, 64});
    EXPECT_EQ(call(kClient, 2, kSend, 16, kReceive, 4), 0);
    // A 0x10-byte ring with its write position 6 bytes before its end and 10 free bytes.
    const std::uint32_t ringHandle = dtx(34, {0, kRingBase, 0x10}, 1)[0];
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        DtxSjrmtState& r = g_dtx_sjrmt_by_handle.at(ringHandle);
        r.writePosition = 10;
        r.freeBytes = 10;
        r.filledBytes = 6;
    }
    const std::uint32_t sjx = dtx(0, {0, ringHandle, 3, 0}, 1)[0];
    const std::uint32_t player = dtx(8, {0, 0, ringHandle, 0}, 1)[0];
    std::memset(rdram + kRingBase, 0xEE, 0x10);
    for (std::uint32_t i = 0; i < 16; ++i)
        rdram[0x00120000 + i] = static_cast<std::uint8_t>(0xA0 + i);

    const auto dma = [&](std::uint32_t buffer) {
        words(0x000A0000, {buffer, 0x00180000, 64, 0});
        R5900Context ctx;
        ctx.gpr[4].low = 0x000A0000;
        ctx.gpr[5].low = 1;
        ps2_stubs::sceSifSetDma(rdram, &ctx, runtime.get());
        EXPECT_NE(ctx.gpr[2].low, 0u);
    };
    // One SJX entry of 16 bytes on channel 3: 10 fit, wrapping at the ring's end.
    std::memset(rdram + kSjxBuffer, 0, 64);
    words(kSjxBuffer, {1});
    bytes(kSjxBuffer + 16, {0, 3, 0, 0});
    words(kSjxBuffer + 20, {sjx, 0x00120000, 16});
    dma(kSjxBuffer);
    EXPECT_EQ(word(kSjxBuffer + 60), 1u); // the sequence counter
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(rdram[kRingBase + (10 + i) % 16], 0xA0 + i) << i;
    for (std::uint32_t i = 4; i < 10; ++i)
        EXPECT_EQ(rdram[kRingBase + i], 0xEE) << i; // the other 6 bytes were dropped
    EXPECT_EQ(ring(ringHandle).freeBytes, 0u);
    EXPECT_EQ(ring(ringHandle).filledBytes, 16u);
    EXPECT_EQ(ring(ringHandle).writePosition, 4u);
    EXPECT_EQ(rdram[kSjxBuffer + 17], 0); // the entry was taken
    // A record of another size matches nothing.
    words(0x000A0000, {kSjxBuffer, 0x00180000, 65, 0});
    R5900Context ctx;
    ctx.gpr[4].low = 0x000A0000;
    ctx.gpr[5].low = 1;
    ps2_stubs::sceSifSetDma(rdram, &ctx, runtime.get());
    EXPECT_EQ(word(kSjxBuffer + 60), 1u);
    // A count larger than the buffer holds: only entries before the sequence counter are applied,
    // and what follows the buffer is neither copied from nor written.
    dtx(37, {ringHandle}, 1);
    std::memset(rdram + kRingBase, 0xEE, 0x10);
    std::memset(rdram + kSjxBuffer, 0, 64);
    words(kSjxBuffer, {100});
    for (const std::uint32_t at : {kSjxBuffer + 48, kSjxBuffer + 64, kSjxBuffer + 80}) {
        bytes(at, {0, 3, 0, 0});
        words(at + 4, {sjx, 0x00120000, 4});
    }
    dma(kSjxBuffer);
    EXPECT_EQ(word(kSjxBuffer + 60), 5u); // the counter, which the third slot's byte count overlaps
    EXPECT_EQ(rdram[kSjxBuffer + 49], 3);
    EXPECT_EQ(rdram[kSjxBuffer + 65], 3);
    EXPECT_EQ(rdram[kSjxBuffer + 81], 3);
    EXPECT_EQ(ring(ringHandle).freeBytes, 16u);
    EXPECT_EQ(ring(ringHandle).writePosition, 0u);
    EXPECT_EQ(rdram[kRingBase], 0xEE);

    // The player starts: the drain empties its ring at once.
    std::memset(rdram + kRnaBuffer, 0, 64);
    words(kRnaBuffer, {2});
    words(kRnaBuffer + 16, {0, player, 0, 0});    // start
    words(kRnaBuffer + 32, {3, player, 0x77, 0}); // parameter 1
    dma(kRnaBuffer);
    EXPECT_EQ(word(kRnaBuffer + 60), 1u);
    EXPECT_EQ(ring(ringHandle).filledBytes, 0u);
    EXPECT_EQ(ring(ringHandle).freeBytes, 16u);
    EXPECT_EQ(ring(ringHandle).readPosition, 0u);
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        EXPECT_TRUE(g_dtx_ps2rna_by_handle.at(player).playing);
        EXPECT_EQ(g_dtx_ps2rna_by_handle.at(player).parameter1, 0x77u);
    }

    // In a 68-byte buffer the third entry ends exactly where the counter begins: it is applied.
    words(kSend, {0, kSjxBuffer, 0, 68});
    EXPECT_EQ(call(kClient, 2, kSend, 16, kReceive, 4), 0);
    std::memset(rdram + kRingBase, 0xEE, 0x10);
    std::memset(rdram + kSjxBuffer, 0, 68);
    words(kSjxBuffer, {100});
    bytes(kSjxBuffer + 48, {0, 3, 0, 0});
    words(kSjxBuffer + 52, {sjx, 0x00120000, 4});
    const std::uint32_t at = ring(ringHandle).writePosition;
    words(0x000A0000, {kSjxBuffer, 0x00180000, 68, 0});
    R5900Context ctx68;
    ctx68.gpr[4].low = 0x000A0000;
    ctx68.gpr[5].low = 1;
    ps2_stubs::sceSifSetDma(rdram, &ctx68, runtime.get());
    EXPECT_EQ(word(kSjxBuffer + 64), 1u);
    EXPECT_EQ(rdram[kSjxBuffer + 49], 0); // taken
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(rdram[kRingBase + (at + i) % 16], 0xA0 + i) << i;
}

// A server function that records that it ran, and a dispatcher that answers its own buffer.
int s_serverRuns = 0;
int s_dispatcherRuns = 0;
void serverFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++s_serverRuns;
    ctx->gpr[2].low = 0;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}
void dispatcher(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    ++s_dispatcherRuns;
    std::memcpy(rdram + 0x000E5000, "DISP", 4);
    ctx->gpr[2].low = 0x000E5000;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

TEST_F(SoundDriverRpc, DtxHandlerTableGatesTheServerFunctionAndTheDispatcher)
{
    GuestHold hold(*runtime);
    runtime->registerFunction(0x00230000, &serverFunction);
    runtime->registerFunction(0x00231000, &dispatcher);
    constexpr std::uint32_t kTable = 0x000E6000;
    std::memset(rdram + kTable, 0, 256);
    put(kTable + 4 * 5, 0x1); // command 5 is marked
    R5900Context ctx;
    const std::uint32_t regs[7] = {0x000D1000, kDtxSid, 0x00230000, 0x000E7000, 0, 0, 0};
    for (int i = 0; i < 7; ++i)
        ctx.gpr[4 + i].low = regs[i];
    ps2_syscalls::SifRegisterRpc(rdram, &ctx, runtime.get());
    bind(kClient, kDtxSid);
    ps2_syscalls::setDtxCompatLayout(PS2DtxCompatLayout{kDtxSid, 0x100, 0x200, 0x40, kTable, kTable + 0x100, 0});
    s_serverRuns = 0;
    s_dispatcherRuns = 0;
    // Marked: the server function runs; unmarked commands and other numbers do not run it.
    EXPECT_EQ(call(kClient, 0x405, kSend, 4, kReceive, 4), 0);
    EXPECT_EQ(s_serverRuns, 1);
    EXPECT_EQ(call(kClient, 0x406, kSend, 4, kReceive, 4), 0);
    EXPECT_EQ(call(kClient, 0x12, kSend, 4, kReceive, 4), 0);
    EXPECT_EQ(s_serverRuns, 1);
    // A server function whose id is not the DTX server's runs as usual.
    bind(0x000D0040, 0x1234);
    ctx.gpr[4].low = 0x000D1100;
    ctx.gpr[5].low = 0x1234;
    ps2_syscalls::SifRegisterRpc(rdram, &ctx, runtime.get());
    EXPECT_EQ(call(0x000D0040, 0x406, kSend, 4, kReceive, 4), 0);
    EXPECT_EQ(s_serverRuns, 2);

    // With a dispatcher and no server function, a marked command goes to the dispatcher.
    std::memset(rdram + 0x000D1000, 0, 68);
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_rpc_servers.erase(kDtxSid);
    }
    put(kClient + 36, 0);
    ps2_syscalls::setDtxCompatLayout(
        PS2DtxCompatLayout{kDtxSid, 0x100, 0x200, 0x40, kTable, kTable + 0x100, 0x00231000});
    std::memset(rdram + kReceive, 0xEE, 8);
    EXPECT_EQ(call(kClient, 0x405, kSend, 4, kReceive, 8), 0);
    EXPECT_EQ(s_dispatcherRuns, 1);
    EXPECT_EQ(std::memcmp(rdram + kReceive, "DISP", 4), 0);
    // Unmarked: the remote command answers instead.
    EXPECT_EQ(call(kClient, 0x406, kSend, 4, kReceive, 8), 0);
    EXPECT_EQ(s_dispatcherRuns, 1);
    EXPECT_EQ(word(kReceive), 0x1u);
}

// A VAG image of `blocks` silent-but-one ADPCM blocks at `rate` (non-zero samples, so it plays).
std::vector<std::uint8_t> vagImage(std::uint32_t blocks, std::uint32_t rate)
{
    std::vector<std::uint8_t> v(48 + 16 * blocks, 0);
    std::memcpy(v.data(), "VAGp", 4);
    const std::uint32_t size = 16 * blocks;
    for (int i = 0; i < 4; ++i) {
        v[12 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        v[16 + i] = static_cast<std::uint8_t>(rate >> (24 - 8 * i));
    }
    for (std::uint32_t b = 0; b < blocks; ++b)
        v[48 + 16 * b + 2] = 0x11;
    return v;
}

TEST_F(SoundDriverRpc, IopHandlersPlaySoundsAndAnswerTheDbcManager)
{
    // The one-shot server plays on the real output (SDL's dummy driver); the callback is held so that
    // what plays stays playing until the case is checked.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("JXO_AUDIO_STALL_RESTART", "0", 1);
    jxo::audio::initialize();
    ASSERT_TRUE(jxo::audio::ready());
    jxo::audio::holdCallback(true);
    runtime->audio.enabled = true;
    // Clips of 960 samples at 48 kHz: at pitch p the sound holds 960 / p stereo frames. Filed in this
    // order, so 0x7000 is the last filed and 0x1000 is recent clip 1.
    const std::vector<std::uint8_t> clip = vagImage(960 / 28 + 1, 48000);
    const std::uint32_t frames = (960 / 28 + 1) * 28;
    for (const std::uint32_t at : {0x123400u, 0x1000u, 0x5000u, 0x6000u, 0x7000u})
        runtime->audio.onVagTransferFromBuffer(clip.data(), static_cast<std::uint32_t>(clip.size()), at);

    struct Case {
        const char* name;
        std::uint32_t fno, ssize;
        std::vector<std::uint32_t> request; // words at 0, 4, 8 (low 16 bits), 12, 16, 20, 24
        bool plays;
        std::uint32_t key;
        float pitch;
    };
    const Case cases[] = {
        {"19 bytes play nothing", 0x8010, 19, {0, 5, 0, 0x123400, 0, 0, 0}, false, 0, 0},
        {"address from word 3", 0x8010, 20, {30, 5, 0, 0x800, 0x123400, 0, 0}, true, 0x123400, 1.0f},
        {"pitch 4096 / 2048", 0x8110, 20, {30, 40, 2048, 0x123400, 0, 0, 0}, true, 0x123400, 2.0f},
        {"pitch 4096 / 1024, word 4", 0x81FF, 20, {7, 24, 1024, 0x2000000, 0x1000, 0, 0}, true, 0x1000, 4.0f},
        {"third candidate needs 24 bytes", 0x8010, 24, {1, 2, 0, 0, 0, 0x5000, 0}, true, 0x5000, 1.0f},
        {"fourth candidate not covered: last filed", 0x8010, 27, {1, 2, 0, 0, 0, 0, 0x6000}, true, 0x7000, 1.0f},
        {"unfiled address, index 1: recent clip 1", 0x8010, 20, {9, 1, 0, 0x9000, 0, 0, 0}, true, 0x1000, 1.0f},
        {"unfiled address, no index: last filed", 0x8010, 20, {30, 40, 0, 0x9000, 0, 0, 0}, true, 0x7000, 1.0f},
        {"other rpc number", 0x8210, 20, {1, 2, 0, 0x5000, 0, 0, 0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        runtime->audio.stopAll();
        for (std::size_t i = 0; i < c.request.size(); ++i)
            put(kSend + 4 * static_cast<std::uint32_t>(i), c.request[i]);
        const Answer a = service(0x80000701, c.fno, kSend, c.ssize, kReceive, 16);
        EXPECT_TRUE(a.handled) << c.name;
        EXPECT_EQ(a.result, kReceive) << c.name;
        EXPECT_FALSE(a.signal) << c.name;
        const auto voices = runtime->audio.voices();
        ASSERT_EQ(voices.size(), c.plays ? 1u : 0u) << c.name;
        if (c.plays) {
            EXPECT_EQ(voices[0].key, c.key) << c.name;
            EXPECT_TRUE(jxo::audio::playing(voices[0].sound)) << c.name;
            EXPECT_NEAR(static_cast<double>(voices[0].sound->samples.size()) / 2, frames / c.pitch, 8) << c.name;
        }
    }
    runtime->audio.stopAll();
    jxo::audio::holdCallback(false);
    jxo::audio::shutdown();
    runtime->audio.enabled = false;
    unsetenv("JXO_AUDIO_STALL_RESTART");

    // The DBC manager: its query answers 800 four times; other calls are logged and answered.
    std::memset(rdram + kReceive, 0xEE, 20);
    const Answer dbc = service(0x80001300, 0x80001363, 0, 0, kReceive, 16);
    EXPECT_TRUE(dbc.handled);
    EXPECT_EQ(dbc.result, kReceive);
    EXPECT_EQ(std::vector<std::uint32_t>({word(kReceive), word(kReceive + 4), word(kReceive + 8), word(kReceive + 12)}),
              (std::vector<std::uint32_t>{800, 800, 800, 800}));
    EXPECT_EQ(rdram[kReceive + 16], 0xEE);
    // A shorter receive buffer gets the answer cut at its end, a partial last word included; the bytes
    // after it stay.
    for (const std::uint32_t rsize : {2u, 4u, 7u}) {
        std::memset(rdram + kReceive, 0xEE, 20);
        EXPECT_TRUE(service(0x80001300, 0x80001363, 0, 0, kReceive, rsize).handled) << rsize;
        for (std::uint32_t i = 0; i < 20; ++i) {
            const std::uint8_t answer = (i % 4 == 0) ? 0x20 : (i % 4 == 1) ? 0x03 : 0x00; // 800 = 0x320
            EXPECT_EQ(rdram[kReceive + i], i < rsize ? answer : 0xEE) << rsize << " byte " << i;
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(service(0x80001300, 0x80001301, 0x10, 0x20, kReceive, 4).handled);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[DBCMAN:stub] sid=0x80001300 rpc=0x80001301 send=0x10 sendSize=0x20 recv=0xe2000 recvSize=0x4\n");
    EXPECT_EQ(service(0x80001300, 0x80001363, 0, 0, 0, 0).result, 0u);
    for (const std::uint32_t sid : {2u, 0x80000006u, 0x80000601u}) {
        const Answer a = service(sid, 0, 0, 0, kReceive, 16);
        EXPECT_FALSE(a.handled) << sid;
        EXPECT_EQ(a.result, 0u) << sid;
    }
    runtime->iop.setRdram(nullptr);
    EXPECT_FALSE(service(0x80000701, 0x8010, kSend, 20, kReceive, 16).handled);
}

TEST_F(SoundDriverRpc, LayoutChangesRaceSifInitRpcWithoutDeadlock)
{
    GuestHold hold(*runtime);
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; i < 2000; ++i) {
            ps2_syscalls::setDtxCompatLayout(
                PS2DtxCompatLayout{static_cast<std::uint32_t>(i + 1), 0x100, 0x200, 0x40, 0, 0, 0});
            ps2_syscalls::clearDtxCompatLayout();
        }
        done = true;
    });
    R5900Context ctx;
    int inits = 0;
    while (!done.load() || inits < 2000) {
        ps2_syscalls::SifInitRpc(rdram, &ctx, runtime.get());
        ASSERT_EQ(ctx.gpr[2].low, 0u);
        ++inits;
    }
    changer.join();
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    EXPECT_EQ(g_dtxCompatLayout.serverId, 0u);
}

} // namespace
