// Voice streaming through the engine: preparation, start, refill rounds driven by the SPU2's
// interrupts, a voice's last chunk looping on its silent block, and the end of the stream.

#include "sound/kspu2_driver.h"

#include "spu2/Defs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using jxo::kspu2::Callback;
using jxo::kspu2::Engine;

constexpr uint32_t kBase = 0x1A00000;
constexpr uint32_t kBlock = 0x1EE0000;
constexpr uint32_t kMinus2 = static_cast<uint32_t>(-2);
constexpr uint32_t kMinus3 = static_cast<uint32_t>(-3);

struct Deleter {
    void operator()(jxo_spu2* s) const { jxo_spu2_destroy(s); }
};

struct StreamFixture : ::testing::Test {
    std::unique_ptr<jxo_spu2, Deleter> spu{jxo_spu2_create(nullptr)};
    std::unique_ptr<Engine> e;
    static constexpr uint32_t kBuffer[2] = {0x10000, 0x20000}; // voices 0 and 3
    static constexpr uint32_t kData[2] = {kBase + 0x40000, kBase + 0x50000};

    void SetUp() override
    {
        ASSERT_NE(spu, nullptr);
        e = std::make_unique<Engine>(spu.get(), kBase, 0x500000);
        e->fullInit();
        e->callbacksOn = true;
        // Loud chunks without loop flags: the driver writes those.
        std::vector<uint8_t> chunk(0x800);
        for (size_t b = 0; b < chunk.size(); b += 16) {
            chunk[b] = 0x00;
            for (size_t k = 2; k < 16; k++)
                chunk[b + k] = 0x35;
        }
        for (uint32_t d : kData)
            e->iopStore(d, chunk.data(), chunk.size());
        env(0x1000);
        setVoice(0, 0, 0, kBuffer[0], kData[0]);
        setVoice(3, 0, 0, kBuffer[1], kData[1]);
    }
    void env(uint32_t bufferSize) { e->iopStore(kBlock, reinterpret_cast<uint8_t*>(&bufferSize), 4); }
    void setVoice(uint32_t v, uint8_t status, uint32_t lastSize, uint32_t buffer, uint32_t data)
    {
        uint8_t entry[16] = {status};
        std::memcpy(entry + 4, &lastSize, 4);
        std::memcpy(entry + 8, &buffer, 4);
        std::memcpy(entry + 12, &data, 4);
        e->iopStore(kBlock + 8 + 16 * v, entry, 16);
    }
    // Runs sample-sized steps until `done` holds; false after `limit` emulated seconds.
    bool runUntil(const std::function<bool()>& done, double limit = 3.0)
    {
        const uint64_t end = e->time() + static_cast<uint64_t>(limit * 36864000.0);
        while (!done()) {
            if (e->time() >= end)
                return false;
            e->runTo(e->time() + 768 * 16);
        }
        return true;
    }
    bool hasCallback(uint32_t type, uint32_t a1, uint32_t a2) const
    {
        for (const Callback& c : e->callbacks)
            if (c.type == type && c.a1 == a1 && c.a2 == a2)
                return true;
        return false;
    }
    size_t count(uint32_t type) const
    {
        size_t n = 0;
        for (const Callback& c : e->callbacks)
            n += c.type == type;
        return n;
    }
};

TEST_F(StreamFixture, AnswersByState)
{
    struct Case {
        const char* when;
        uint32_t stage, mask, result;
    };
    EXPECT_EQ(e->streamTransfer(4, 0x9), 0u) << "not set up";
    EXPECT_EQ(e->streamTransfer(4, 0), 0u) << "not set up, whatever the mask";
    EXPECT_EQ(e->streamSetUp(), kBlock);
    EXPECT_EQ(e->streamStatus(), 3u);
    e->reloadStreamEnv();
    for (const Case c : {Case{"empty mask", 4, 0, kMinus2}, Case{"unknown stage", 7, 0x9, kMinus2},
                         Case{"start while idle", 5, 0x9, kMinus3}})
        EXPECT_EQ(e->streamTransfer(c.stage, c.mask), c.result) << c.when;
    EXPECT_EQ(e->streamTransfer(4, 0x9), 1u);
    EXPECT_EQ(e->streamState, 0x21u);
    EXPECT_EQ(e->streamStatus(), 4u);
    EXPECT_EQ(e->streamTransfer(6, 0x9), kMinus3) << "start while preparing";
    EXPECT_EQ(e->streamShutDown(), kMinus3);
}

TEST_F(StreamFixture, PrepareStartRefillAndFinish)
{
    e->streamSetUp();
    e->reloadStreamEnv();
    ASSERT_EQ(e->streamTransfer(4, 0x9), 1u);
    ASSERT_TRUE(runUntil([&] { return e->streamState == 0x22; }));
    ASSERT_EQ(e->callbacks.size(), 1u);
    EXPECT_TRUE(hasCallback(1, 0x9, 4)) << "one preparation callback for voices 0 and 3";
    // Both first halves are in sound RAM with their loop flags: 6 in the first block.
    EXPECT_EQ(_spu2mem[kBuffer[0] / 2] >> 8, 6);
    EXPECT_EQ(_spu2mem[kBuffer[1] / 2] >> 8, 6);
    EXPECT_EQ(e->streamShutDown(), kMinus3) << "shut-down only from idle";

    for (uint32_t i = 0; i < 2; i++) {
        uint8_t voice[64] = {};
        const uint32_t head[2] = {i == 0 ? 1u : 8u, 0x90}; // pitch and start address
        const uint16_t pitch = 0x1000;
        std::memcpy(voice, head, 8);
        std::memcpy(voice + 20, &pitch, 2);
        std::memcpy(voice + 28, &kBuffer[i], 4);
        e->setVoiceAttr(voice);
    }
    ASSERT_EQ(e->streamTransfer(5, 0x9), 1u);
    EXPECT_EQ(e->streamState, 0x31u);
    EXPECT_EQ(e->keyedOn[0] & 0x9, 0x9u);
    ASSERT_TRUE(runUntil([&] { return e->streamState == 0x32; }));
    EXPECT_TRUE(hasCallback(2, 0x9, 6));
    EXPECT_EQ(_spu2mem[(kBuffer[1] + 0x800) / 2] >> 8, 2) << "second half flags 2, 2, 3";
    EXPECT_EQ(_spu2mem[(kBuffer[1] + 0x1000 - 16) / 2] >> 8, 3);

    // The voices play into their second halves and the interrupt starts refill rounds.
    ASSERT_TRUE(runUntil([&] { return count(2) >= 3; }));
    EXPECT_GE(e->counters().staleRefills.load(), 1u) << "no transfer callback was delivered";

    // Voice 3's next chunk is its last: it ends on its silent block and is reported with a2 6.
    setVoice(3, 2, 0x200, kBuffer[1], kData[1]);
    e->reloadStreamEnv();
    std::vector<uint8_t> original(16);
    e->iopLoad(kData[1] + 0x200 - 16, original.data(), 16);
    ASSERT_TRUE(runUntil([&] { return hasCallback(3, 0x8, 6); }));
    EXPECT_EQ(e->maskA, 0x1u);
    EXPECT_EQ(e->streamVoices[3].status, 6);
    std::vector<uint8_t> restored(16);
    e->iopLoad(kData[1] + 0x200 - 16, restored.data(), 16);
    EXPECT_EQ(restored, original) << "the last block is given back after its transfer";
    const V_Voice v3 = Cores[0].Voices[3];
    EXPECT_EQ(_spu2mem[v3.LoopAddr & ~7u], 0x0700) << "voice 3 loops on the silent block";

    // Voice 0 is marked last while its round is running (the chunk already went out): nothing is
    // given back for it then, and its next chunk is the last one. The stream finishes with {C, 8}.
    ASSERT_TRUE(runUntil([&] { return e->streamState == 0x31; }));
    setVoice(0, 2, 0x100, kBuffer[0], kData[0]);
    e->reloadStreamEnv();
    std::vector<uint8_t> chunk0(0x100);
    e->iopLoad(kData[0], chunk0.data(), 0x100);
    ASSERT_TRUE(runUntil([&] { return e->streamState == 0x32; }));
    std::vector<uint8_t> after(0x100);
    e->iopLoad(kData[0], after.data(), 0x100);
    EXPECT_EQ(after, chunk0) << "no block written back that was never saved";
    EXPECT_EQ(e->maskA, 0x1u);
    ASSERT_TRUE(runUntil([&] { return e->streamState == 0x10; }, 5.0)) << std::hex << e->streamState;
    EXPECT_TRUE(hasCallback(3, 0x1, 8));
    EXPECT_EQ(e->transferMode, 0u);
    EXPECT_EQ(e->interruptMode, 0u);
    EXPECT_EQ(e->streamShutDown(), 1u);
    EXPECT_EQ(e->streamStatus(), 0u);
}

} // namespace
