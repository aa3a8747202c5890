// The sound glue with fakes of the runtime's services and of the driver: which RPCs it takes, the
// driver's start, the copies between guest memory and the driver (bounded to the region an address
// maps into), delivery of replies and callbacks in time order, the service rate limit, the WAV capture
// and the statistics report.

#include "sound/kspu2_glue.h"

#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_r5900_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace jxo::kspu2;
using testing::ElementsAre;
using testing::HasSubstr;

// 32 << 20 is 0x02000000, so valid RDRAM addresses run from 0 to 0x01FFFFFF. Tests that probe the
// end of the region count back from this value.
constexpr std::uint32_t kRdramSize = 32u << 20;
constexpr std::uint32_t kScratchpadSize = 0x4000;
// An overrun of up to 256 bytes still lands in memory the fixture owns, so it shows up as a
// changed guard byte in TearDown instead of corrupting the heap.
constexpr std::uint32_t kGuardSize = 256;
constexpr std::uint8_t kGuardByte = 0xC5;

// Stands in for the driver without making any sound. Calls coming in are logged with their IOP
// time, and results going out are whatever the test has placed in replies, callbacks, iopWrites
// and output beforehand. Nothing is produced in answer to a request except the fixed pattern that
// rpc writes.
struct FakeDriver final : GlueDriver {
    struct Call {
        std::uint64_t time;
        std::uint32_t function;
        std::vector<std::uint8_t> args;
        std::uint32_t replySize;
    };
    std::vector<Call> rpcs;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes; // time, address
    std::vector<std::vector<std::uint8_t>> writeBytes;
    std::vector<std::uint64_t> advances;
    std::vector<std::pair<std::uint64_t, bool>> syncs;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> delivered;
    // Ids count up from 100 in each new fake, so tests write 100 and 101 for the first and second
    // asynchronous call.
    std::uint64_t nextId = 100;
    // Results released by sync once its time reaches theirs.
    std::vector<AsyncReply> replies;
    std::vector<Callback> callbacks;
    std::vector<IopWrite> iopWrites;
    std::vector<float> output; // interleaved frames handed out by pullOutput
    DriverStats statsValue{};

    void iopWrite(std::uint64_t time, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size) override
    {
        writes.emplace_back(time, address);
        // Pushed together with the entry in writes, so index i in both vectors describes the same
        // write. The bytes are copied because the caller's buffer may be gone when the test looks.
        writeBytes.emplace_back(bytes, bytes + size);
    }
    void rpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
             std::uint8_t* reply, std::uint32_t replySize) override
    {
        rpcs.push_back({time, function, std::vector<std::uint8_t>(args, args + argSize), replySize});
        // The pattern A0, A1, A2 and so on shows both where a reply landed and how much of it was
        // copied. replySize is used as given, so the glue must already have cut it to the room
        // available.
        for (std::uint32_t i = 0; i < replySize; i++)
            reply[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    std::uint64_t rpcAsync(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
                           std::uint32_t replySize) override
    {
        // Shares the log with blocking calls, so rpcs holds both kinds in call order.
        rpcs.push_back({time, function, std::vector<std::uint8_t>(args, args + argSize), replySize});
        // Only the id is handed out here. The request completes when the test pushes an AsyncReply
        // with this id and a later sync reaches its time.
        return nextId++;
    }
    void callbackDelivered(std::uint64_t time, std::uint32_t type) override { delivered.emplace_back(time, type); }
    void advance(std::uint64_t time) override { advances.push_back(time); }
    void sync(std::uint64_t time, bool upTo, std::vector<AsyncReply>& r, std::vector<Callback>& c,
              std::vector<IopWrite>& w) override
    {
        // upTo is recorded but does not change what is released. Tests read it to tell the VBlank
        // path (false) from the sub-frame path (true).
        syncs.emplace_back(time, upTo);
        // Moves out the entries whose time is at or before the sync time and keeps their order;
        // later ones stay for another sync. A reply stamped 5000 stays put at sync 4000 and leaves
        // at sync 5000.
        const auto take = [time](auto& from, auto& to) {
            for (auto it = from.begin(); it != from.end();) {
                if (it->time <= time) {
                    to.push_back(*it);
                    // erase returns the iterator to the following element, so this branch must not
                    // step forward as well or it would skip one.
                    it = from.erase(it);
                } else {
                    ++it;
                }
            }
        };
        take(replies, r);
        take(callbacks, c);
        take(iopWrites, w);
    }
    std::uint64_t pullOutput(float* out, std::uint64_t frames) override
    {
        // Two floats make one frame. With 10000 floats queued, a request for 4096 frames gets
        // 4096, the next gets the remaining 904, and one after that gets 0.
        const std::uint64_t n = std::min<std::uint64_t>(frames, output.size() / 2);
        std::copy(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(2 * n), out);
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(2 * n));
        return n;
    }
    DriverStats stats() const override { return statsValue; }
};

// Stands in for the runtime. The test moves the clocks by hand, and the glue's requests are logged
// instead of carried out. It owns the fake driver, so it must outlive any Glue that was built on
// it.
struct FakeServices final : GlueServices {
    // ee counts EE cycles, and the glue works in IOP cycles at one eighth of that rate, which is
    // why tests write 8 * n to mean IOP cycle n. vb moves independently, so a test can pass time
    // without a new VBlank or the reverse.
    std::uint64_t ee = 0, vb = 0;
    bool cut = false;
    // Guest address of the registered callback server's record; 0 means that none is registered.
    std::uint32_t callbackServer = 0;
    std::map<std::uint32_t, bool> busy;
    struct Run {
        std::uint32_t func, gp, a0, a1, a2;
    };
    std::vector<Run> runs;
    // Runs inside a guest callback, which lets a test spend guest time, call the glue again or
    // raise the terminal cut in the middle of a delivery.
    std::function<void(const Run&)> onRun;
    bool reserveOk = true;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reserves;
    std::vector<std::pair<std::uint32_t, std::size_t>> heapWrites;
    FakeDriver driver;
    bool startFails = false;
    int starts = 0;
    Config config{};
    std::vector<bool> sources;
    std::vector<bool> fastForward;
    std::vector<void (*)()> exits;

    std::uint64_t eeCycle(PS2Runtime*) override { return ee; }
    std::uint64_t vblanks(PS2Runtime*) override { return vb; }
    bool terminalCut(PS2Runtime*) override { return cut; }
    void runCallback(PS2Runtime*, R5900Context*, std::uint32_t func, std::uint32_t gp, std::uint32_t a0,
                     std::uint32_t a1, std::uint32_t a2) override
    {
        // Logged before the hook runs, so the run is counted whatever the hook does. The hook
        // receives a reference into runs, which another push_back could invalidate.
        runs.push_back({func, gp, a0, a1, a2});
        if (onRun)
            onRun(runs.back());
    }
    std::uint32_t rpcServer(std::uint32_t serverId) override
    {
        return serverId == kCallbackServer ? callbackServer : 0;
    }
    void setRpcBusy(std::uint32_t client, bool b) override { busy[client] = b; }
    bool reserveIopHeap(std::uint32_t base, std::uint32_t size) override
    {
        reserves.emplace_back(base, size);
        return reserveOk;
    }
    bool writeIopHeap(std::uint32_t address, const std::uint8_t*, std::uint64_t length) override
    {
        // Only the address and length are kept; the bytes themselves are not checked through this
        // fake.
        heapWrites.emplace_back(address, length);
        return true;
    }
    GlueDriver* startDriver(const Config& c) override
    {
        // Counts attempts and keeps the config even when the start is set to fail, so a test can
        // inspect what a failed start asked for.
        starts++;
        config = c;
        // A null pointer is how a failed start is reported. Otherwise the glue borrows the driver
        // that lives inside this object and must not free it.
        return startFails ? nullptr : &driver;
    }
    void setStreamSource(bool jitterSource) override { sources.push_back(jitterSource); }
    void setFastForward(bool on) override { fastForward.push_back(on); }
    // Handlers are stored and not run, so tests count them here and call finishWav themselves.
    void atExit(void (*handler)()) override { exits.push_back(handler); }
};

// Gives each test its own guest memory, register context and fakes. The scratchpad is reached
// through a process-wide pointer, so SetUp redirects it and TearDown puts it back. The guard check
// in TearDown covers every test built on this fixture, including those that are not about bounds.
class GlueTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedScratchpad = ps2ScratchpadHostPtrStorage();
        ps2ScratchpadHostPtrStorage() = scratchpad.data();
        // Register 28 is gp in the MIPS convention. The glue takes it from the context of an
        // accepted RPC and passes it to the end functions and callbacks it runs later.
        ctx.gpr[28].low = 0x00380000;
        // Only the tail is filled; the region itself stays zero from the vector's construction,
        // which several tests rely on when they read memory that nothing wrote.
        std::fill(rdram.begin() + kRdramSize, rdram.end(), kGuardByte);
        std::fill(scratchpad.begin() + kScratchpadSize, scratchpad.end(), kGuardByte);
    }
    void TearDown() override
    {
        // The vector behind the current pointer dies with the fixture, so the old pointer has to
        // be back before the next test runs.
        ps2ScratchpadHostPtrStorage() = savedScratchpad;
        // No copy ran past the end of RDRAM or of the scratchpad into the bytes behind them.
        EXPECT_TRUE(std::all_of(rdram.begin() + kRdramSize, rdram.end(), [](std::uint8_t b) {
            return b == kGuardByte;
        })) << "written past the end of RDRAM";
        EXPECT_TRUE(std::all_of(scratchpad.begin() + kScratchpadSize, scratchpad.end(), [](std::uint8_t b) {
            return b == kGuardByte;
        })) << "written past the end of the scratchpad";
    }

    // Sends one RPC with the fixture's memory and context. The result is 0 when the server is not
    // the sound driver's, 1 for a call finished on return (mode 0) and 2 for one queued for a
    // later reply (mode 1).
    std::uint32_t call(Glue& g, std::uint32_t rpcNumber, std::uint32_t mode, std::uint32_t send, std::uint32_t sendSize,
                       std::uint32_t recv, std::uint32_t recvSize, std::uint32_t endFunc = 0,
                       std::uint32_t endParam = 0, std::uint32_t server = kSoundDriverServer,
                       std::uint32_t client = 0x1000)
    {
        return g.onSifCallRpc(rdram.data(), &ctx, runtime, server, client, rpcNumber, mode, send, sendSize, recv,
                              recvSize, endFunc, endParam);
    }
    // Indexes RDRAM directly with no address translation or bounds check, so it takes plain RDRAM
    // addresses only, not scratchpad ones.
    void put(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram.data() + address, &value, 4); }
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t v;
        std::memcpy(&v, rdram.data() + address, 4);
        return v;
    }
    // A registered EE callback server record at `at` with its function and receive buffer.
    void callbackServerAt(std::uint32_t at, std::uint32_t function, std::uint32_t buffer)
    {
        // The glue reads the function from offset 4 of the record and the buffer address from
        // offset 8. Registering means making rpcServer return the record's address, so memory has
        // to be filled in as well as the id resolved.
        put(at + 4, function);
        put(at + 8, buffer);
        services.callbackServer = at;
    }

    // Each region is followed by guard bytes that no translated address reaches.
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kRdramSize + kGuardSize);
    std::vector<std::uint8_t> scratchpad = std::vector<std::uint8_t>(kScratchpadSize + kGuardSize);
    std::uint8_t* savedScratchpad = nullptr;
    int runtimeObject = 0;
    // Serves only as an identity to compare against. There is no PS2Runtime behind it, so neither
    // the fakes nor the glue may dereference it.
    PS2Runtime* runtime = reinterpret_cast<PS2Runtime*>(&runtimeObject);
    R5900Context ctx;
    FakeServices services;
};

TEST_F(GlueTest, OtherServersAreNotTaken)
{
    Glue g(services, {});
    // The refused call must leave no trace: runtime, gp and driver are still unset afterwards,
    // since another server's RPC says nothing about sound.
    EXPECT_EQ(call(g, 1, 0, 0x2000, 16, 0x3000, 16, 0, 0, 0x80000602), 0u);
    EXPECT_EQ(g.state().runtime, nullptr);
    EXPECT_EQ(g.state().gp, 0u);
    EXPECT_EQ(g.state().driver, nullptr);
    EXPECT_EQ(services.starts, 0);
    // Before the driver: heap writes queue, services do nothing, idle says yes.
    const std::uint8_t bytes[] = {1, 2, 3};
    g.onIopWrite(0x1A00010, bytes, 3);
    g.onService(runtime, &ctx);
    // The huge cycle count shows that elapsed time does not matter while there is no driver to
    // serve.
    EXPECT_TRUE(g.onIdle(runtime, 1u << 30));
    EXPECT_EQ(g.state().earlyWrites.size(), 1u);
    EXPECT_TRUE(services.driver.syncs.empty());
}

TEST_F(GlueTest, TheFirstRpcStartsTheDriverAndReplaysEarlyWrites)
{
    Glue g(services, {});
    const std::uint8_t a[] = {1, 2}, b[] = {3};
    g.onIopWrite(0x1A00100, a, 2);
    // The second write has the lower address, so the expected list further down tells arrival
    // order from address order.
    g.onIopWrite(0x1A00000, b, 1);
    // A refused reservation costs only a warning; the driver still starts.
    services.reserveOk = false;
    // This is 40007 EE cycles. Divided by 8 and rounded down it gives IOP cycle 5000, the stamp
    // expected below.
    services.ee = 8 * 5000 + 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(g, 0x10, 0, 0, 0, 0, 0), 1u);
    // The second call finds the driver running, so the log holds one start line and starts stays
    // at 1.
    EXPECT_EQ(call(g, 0x11, 0, 0, 0, 0, 0), 1u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[gate8-audio] warning: driver IOP block 0x01ee0000 is in use\n"
                   "[gate8-audio] host KSPU2 driver started at iop cycle 5000\n");
    EXPECT_EQ(services.starts, 1);
    // The driver's block is the last 0x20000 bytes of the IOP window: 0x1A00000 + 0x500000 =
    // 0x1F00000, and 0x1EE0000 + 0x20000 ends at the same address.
    EXPECT_THAT(services.reserves, ElementsAre(std::make_pair(0x1EE0000u, 0x20000u)));
    EXPECT_EQ(services.config.iopBase, 0x1A00000u);
    EXPECT_EQ(services.config.iopSize, 0x500000u);
    EXPECT_EQ(services.config.driverBlock, 0x1EE0000u);
    EXPECT_TRUE(services.config.driverThread);
    EXPECT_EQ(services.config.outputRingFrames, 0u);
    // Queued writes carry the cycle at which the driver started, not the time they were made,
    // because the driver has no earlier time.
    EXPECT_THAT(services.driver.writes, ElementsAre(std::make_pair(std::uint64_t{5000}, 0x1A00100u),
                                                    std::make_pair(std::uint64_t{5000}, 0x1A00000u)));
    EXPECT_THAT(services.driver.writeBytes[0], ElementsAre(1, 2));
    EXPECT_TRUE(g.state().earlyWrites.empty());
    EXPECT_EQ(g.state().lastIopCycle, 5000u);
    EXPECT_EQ(g.state().gp, 0x00380000u);
    EXPECT_EQ(g.state().runtime, runtime);
    EXPECT_THAT(services.sources, ElementsAre(true));
    EXPECT_EQ(services.exits.size(), 1u); // the report; no capture file
    // A write once the driver runs goes straight to it at the current IOP cycle.
    services.ee = 8 * 6000;
    g.onIopWrite(0x1A00200, a, 2);
    EXPECT_EQ(services.driver.writes.back(), std::make_pair(std::uint64_t{6000}, 0x1A00200u));

    // Inline mode, and a start that fails: the error reaches the caller and the next call tries again.
    FakeServices failing;
    failing.startFails = true;
    GlueSwitches inlineSwitches;
    inlineSwitches.inlineDriver = true;
    Glue h(failing, inlineSwitches);
    // Caught by hand because the message is checked too. ADD_FAILURE covers the case where the
    // call returns normally.
    try {
        h.onSifCallRpc(rdram.data(), &ctx, runtime, kSoundDriverServer, 0x1000, 1, 0, 0, 0, 0, 0, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Gate8 host sound driver failed to start");
    }
    // The failed start leaves the driver pointer null, and that is what makes the next call try
    // again.
    EXPECT_EQ(h.state().driver, nullptr);
    EXPECT_FALSE(failing.config.driverThread);
    EXPECT_THROW(h.onSifCallRpc(rdram.data(), &ctx, runtime, kSoundDriverServer, 0x1000, 1, 0, 0, 0, 0, 0, 0, 0),
                 std::runtime_error);
    EXPECT_EQ(failing.starts, 2);
}

TEST_F(GlueTest, BlockingCallsCopyTheRequestAndTheReply)
{
    Glue g(services, {});
    for (std::uint32_t i = 0; i < 32; i++)
        rdram[0x2000 + i] = static_cast<std::uint8_t>(i);
    // A background of 0xEE makes bytes outside the 8-byte reply visible: they must still read EE
    // after both calls.
    std::memset(rdram.data() + 0x3000, 0xEE, 16);
    services.ee = 8 * 100;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(g, 0x20, 0, 0x2000, 12, 0x3000, 8, 0x444, 5), 1u);
    // Sizes of zero are valid in both directions. The driver is still called, with empty arguments
    // and no room for a reply.
    EXPECT_EQ(call(g, 0x21, 0, 0x2000, 0, 0x3008, 0), 1u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("[gate8-audio] warning: blocking RPC 0x20 with end callback 0x444 ignored\n"));
    ASSERT_EQ(services.driver.rpcs.size(), 2u);
    EXPECT_EQ(services.driver.rpcs[0].time, 100u);
    EXPECT_EQ(services.driver.rpcs[0].args, std::vector<std::uint8_t>(rdram.begin() + 0x2000, rdram.begin() + 0x200C));
    EXPECT_EQ(services.driver.rpcs[0].replySize, 8u);
    EXPECT_TRUE(services.driver.rpcs[1].args.empty());
    EXPECT_EQ(services.driver.rpcs[1].replySize, 0u);
    EXPECT_THAT(
        std::vector<std::uint8_t>(rdram.begin() + 0x3000, rdram.begin() + 0x3010),
        ElementsAre(0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));
    EXPECT_TRUE(services.runs.empty()); // the end function of a blocking call is not run
}

TEST_F(GlueTest, CopiesStopAtTheEndOfTheirRegion)
{
    Glue g(services, {});
    // Only 8 bytes are left in the scratchpad at 0x3FF8, so the 16-byte callback record at the end
    // of this test gets cut in half. The function is 0, as only the copy matters here.
    callbackServerAt(0x4000, 0, 0x70003FF8);
    struct Case {
        const char* name;
        std::uint32_t send, sendSize, recv, recvSize;
        // The sizes the driver should be given after the cut, for the request and for the reply.
        std::uint32_t sendSeen, replySeen;
    };
    // Each expected size is the smaller of the size asked and the distance to the region's end.
    // From 0x70003FF0 there are 0x4000 - 0x3FF0 = 16 bytes left, so a request for 64 becomes 16.
    // The address 0xF0003FFE maps to the same scratchpad with 2 bytes left.
    const Case cases[] = {
        {"RDRAM end, gigabytes asked", kRdramSize - 8, 0xF0000000u, kRdramSize - 4, 0xF0000000u, 8, 4},
        {"scratchpad end", 0x70003FF0, 64, 0x70003FFC, 64, 16, 4},
        {"scratchpad with bit 31", 0xF0003FFE, 64, 0xF0003FFF, 2, 2, 1},
        {"within the region", 0x2000, 32, 0x3000, 32, 32, 32},
    };
    for (const Case& c : cases) {
        services.driver.rpcs.clear();
        EXPECT_EQ(call(g, 1, 0, c.send, c.sendSize, c.recv, c.recvSize), 1u) << c.name;
        ASSERT_EQ(services.driver.rpcs.size(), 1u) << c.name;
        EXPECT_EQ(services.driver.rpcs[0].args.size(), c.sendSeen) << c.name;
        EXPECT_EQ(services.driver.rpcs[0].replySize, c.replySeen) << c.name;
    }
    // The first case wrote A0 to A3 into the last four bytes of RDRAM, so the final byte holds the
    // fourth one.
    EXPECT_EQ(rdram[kRdramSize - 1], 0xA3);
    // The second case left A3 here; the third then wrote its single byte A0 through the address
    // with bit 31 set. Reading A0 proves that both addresses reach the same memory.
    EXPECT_EQ(scratchpad[0x3FFF], 0xA0);
    // Without a scratchpad its addresses do not translate: nothing is read or written there.
    ps2ScratchpadHostPtrStorage() = nullptr;
    services.driver.rpcs.clear();
    // An address that does not translate does not fail the call. It is still taken, with both
    // sizes reduced to 0.
    EXPECT_EQ(call(g, 1, 0, 0x70000000, 16, 0x70000010, 16), 1u);
    EXPECT_TRUE(services.driver.rpcs[0].args.empty());
    EXPECT_EQ(services.driver.rpcs[0].replySize, 0u);
    ps2ScratchpadHostPtrStorage() = scratchpad.data();

    // An asynchronous reply at the end of RDRAM, and a callback record at the end of the scratchpad.
    services.ee = 0;
    EXPECT_EQ(call(g, 2, 1, 0, 0, kRdramSize - 2, 64), 2u);
    // nextId - 1 is the id just given to the queued call. The reply offers 64 bytes, but only 2
    // fit before the end of RDRAM.
    services.driver.replies.push_back({services.driver.nextId - 1, 10, std::vector<std::uint8_t>(64, 0x5A)});
    services.driver.callbacks.push_back({10, 3, 0x11223344, 7});
    services.vb = 1;
    services.ee = 8 * 20;
    g.onService(runtime, &ctx);
    EXPECT_EQ(rdram[kRdramSize - 2], 0x5A);
    EXPECT_EQ(rdram[kRdramSize - 1], 0x5A);
    // The first half of the record fits: type 3, then 0x11223344 in little-endian order. The third
    // word would lie past the end and is left out.
    EXPECT_THAT(
        std::vector<std::uint8_t>(scratchpad.begin() + kScratchpadSize - 8, scratchpad.begin() + kScratchpadSize),
        ElementsAre(3, 0, 0, 0, 0x44, 0x33, 0x22, 0x11));
}

TEST_F(GlueTest, AnAsyncReplyArrivesOnlyOnceGuestTimePassesItsStamp)
{
    Glue g(services, {});
    callbackServerAt(0x4000, 0x500000, 0x4100);
    services.vb = 0;
    services.ee = 8 * 1000;
    std::memset(rdram.data() + 0x3000, 0xEE, 8);
    EXPECT_EQ(call(g, 0x30, 1, 0x2000, 4, 0x3000, 4, 0x600000, 9, kSoundDriverServer, 0x1100), 2u);
    ASSERT_EQ(g.state().pending.size(), 1u);
    services.busy[0x1100] = true; // as the RPC layer marks it
    // Six bytes are offered to a receive size of 4, so the smaller size must win. Id 100 is the
    // one the call above received.
    services.driver.replies.push_back({100, 5000, {1, 2, 3, 4, 5, 6}});

    // A new VBlank at 4000: the reply is stamped 5000, not yet.
    services.vb = 1;
    services.ee = 8 * 4000;
    g.onService(runtime, &ctx);
    EXPECT_EQ(word(0x3000), 0xEEEEEEEEu);
    EXPECT_TRUE(services.busy[0x1100]);
    // The next VBlank at 5000: copied (receive size 4 of 6 bytes), busy cleared, end function run with
    // the caller's gp and its parameter.
    services.vb = 2;
    services.ee = 8 * 5000;
    g.onService(runtime, &ctx);
    EXPECT_EQ(word(0x3000), 0x04030201u);
    EXPECT_EQ(word(0x3004), 0xEEEEEEEEu);
    EXPECT_FALSE(services.busy[0x1100]);
    ASSERT_EQ(services.runs.size(), 1u);
    EXPECT_EQ(services.runs[0].func, 0x600000u);
    EXPECT_EQ(services.runs[0].gp, 0x00380000u);
    EXPECT_EQ(services.runs[0].a0, 9u);
    EXPECT_EQ(services.runs[0].a1, 0u);
    EXPECT_TRUE(g.state().pending.empty());
    // The first service did ask the driver at 4000 and got nothing back, so the delay comes from
    // the stamp and not from a skipped service.
    EXPECT_THAT(services.driver.syncs,
                ElementsAre(std::make_pair(std::uint64_t{4000}, false), std::make_pair(std::uint64_t{5000}, false)));
}

TEST_F(GlueTest, RepliesGoBeforeCallbacksAtEqualTimes)
{
    Glue g(services, {});
    callbackServerAt(0x4000, 0x700000, 0x4100);
    EXPECT_EQ(call(g, 1, 1, 0, 0, 0, 0, 0x610000), 2u); // id 100
    EXPECT_EQ(call(g, 2, 1, 0, 0, 0, 0, 0x620000), 2u); // id 101
    // Callbacks are pushed before replies so that the order of arrival cannot explain the expected
    // result.
    services.driver.callbacks.push_back({150, 2, 0, 0});
    services.driver.callbacks.push_back({300, 1, 0xAB, 5});
    services.driver.replies.push_back({777, 100, {}}); // never queued: ignored
    services.driver.replies.push_back({100, 300, {}});
    services.driver.replies.push_back({101, 300, {}});
    services.vb = 1;
    services.ee = 8 * 400;
    g.onService(runtime, &ctx);
    // The callback at 150, then both replies at 300, then the callback at 300.
    std::vector<std::uint32_t> order;
    for (const auto& r : services.runs)
        order.push_back(r.func);
    EXPECT_THAT(order, ElementsAre(0x700000, 0x610000, 0x620000, 0x700000));
    // The driver is told the cycle at which a callback was delivered, 400 for both, and not the
    // 150 and 300 they were stamped with.
    EXPECT_THAT(services.driver.delivered,
                ElementsAre(std::make_pair(std::uint64_t{400}, 2u), std::make_pair(std::uint64_t{400}, 1u)));
    EXPECT_TRUE(g.state().pending.empty());
}

TEST_F(GlueTest, CallbacksNeedTheEeCallbackServer)
{
    Glue g(services, {});
    EXPECT_EQ(call(g, 1, 0, 0, 0, 0, 0), 1u);
    services.driver.callbacks = {{10, 1, 2, 3}, {20, 5, 6, 7}};
    services.vb = 1;
    services.ee = 8 * 100;
    g.onService(runtime, &ctx);
    // Callbacks with nowhere to go are counted and discarded. They are not kept for later: once a
    // server is registered below, only the new callback runs and the count stays at 2.
    EXPECT_EQ(g.state().undeliveredCallbacks, 2u);
    EXPECT_TRUE(services.driver.delivered.empty());
    EXPECT_TRUE(services.runs.empty());

    // With the server registered: the record in its buffer, its function with (0, buffer, 16), and the
    // driver told of the delivery at the IOP cycle after the callback.
    callbackServerAt(0x4000, 0x700000, 0x4100);
    // Makes the guest callback cost 50 IOP cycles. Service starts at 200, so the delivery is
    // reported at 250.
    services.onRun = [&](const FakeServices::Run&) { services.ee += 8 * 50; };
    services.driver.callbacks = {{150, 6, 0xFEED, 12}};
    services.vb = 2;
    services.ee = 8 * 200;
    g.onService(runtime, &ctx);
    // The record is four words: the type, the two arguments and a zero, which makes the 16 bytes
    // passed in a2.
    EXPECT_THAT(std::vector<std::uint32_t>({word(0x4100), word(0x4104), word(0x4108), word(0x410C)}),
                ElementsAre(6, 0xFEED, 12, 0));
    ASSERT_EQ(services.runs.size(), 1u);
    EXPECT_EQ(services.runs[0].func, 0x700000u);
    EXPECT_EQ(services.runs[0].gp, 0x00380000u);
    EXPECT_EQ(services.runs[0].a0, 0u);
    EXPECT_EQ(services.runs[0].a1, 0x4100u);
    EXPECT_EQ(services.runs[0].a2, 16u);
    EXPECT_THAT(services.driver.delivered, ElementsAre(std::make_pair(std::uint64_t{250}, 6u)));
    EXPECT_EQ(g.state().undeliveredCallbacks, 2u);
    // lastIopCycle is read again after the delivery, past the callback's cost.
    EXPECT_EQ(g.state().lastIopCycle, 250u);
}

TEST_F(GlueTest, SubFrameServiceIsRateLimited)
{
    Glue g(services, {});
    services.ee = 8 * 1000;
    EXPECT_EQ(call(g, 1, 0, 0, 0, 0, 0), 1u);
    // No time has passed since the call, but the first VBlank service is still due, so idling is
    // refused.
    EXPECT_FALSE(g.onIdle(runtime, 8 * 1000)); // no VBlank served yet
    services.vb = 0;
    g.onService(runtime, &ctx); // first service: a VBlank of its own
    ASSERT_EQ(services.driver.syncs.size(), 1u);
    const std::uint64_t last = g.state().lastIopCycle;
    EXPECT_EQ(last, 1000u);
    // The limit is 0x9000 IOP cycles (36864) since the last service and is inclusive: one cycle
    // less is idle and the exact count is due. onIdle and onService must agree on it, so both are
    // tried on each side.
    EXPECT_TRUE(g.onIdle(runtime, 8 * (last + 0x8FFF)));
    EXPECT_FALSE(g.onIdle(runtime, 8 * (last + 0x9000)));
    services.ee = 8 * (last + 0x8FFF);
    g.onService(runtime, &ctx);
    EXPECT_EQ(services.driver.syncs.size(), 1u);
    EXPECT_TRUE(services.driver.advances.empty());
    services.ee = 8 * (last + 0x9000);
    g.onService(runtime, &ctx);
    // The sub-frame service collects results only up to the previous service time, 1000, and then
    // lets the driver run on to the present. The VBlank service synchronises to the present
    // itself.
    EXPECT_THAT(services.driver.syncs,
                ElementsAre(std::make_pair(std::uint64_t{1000}, false), std::make_pair(std::uint64_t{last}, true)));
    EXPECT_THAT(services.driver.advances, ElementsAre(last + 0x9000));
    EXPECT_EQ(g.state().lastIopCycle, last + 0x9000);
    // A new VBlank is never idle.
    services.vb = 1;
    // Only one cycle has passed since the last service, so the refusal comes from the VBlank count
    // alone.
    EXPECT_FALSE(g.onIdle(runtime, 8 * (last + 0x9001)));

    // Frame delivery: the sub-frame path only advances.
    FakeServices other;
    GlueSwitches frame;
    frame.frameDelivery = true;
    Glue h(other, frame);
    h.onSifCallRpc(rdram.data(), &ctx, runtime, kSoundDriverServer, 0x1000, 1, 0, 0, 0, 0, 0, 0, 0);
    h.onService(runtime, &ctx);
    other.ee = 8 * 0x9000;
    h.onService(runtime, &ctx);
    // The one sync is from the first service, which counts as a VBlank. The second, 0x9000 cycles
    // later, adds an advance but no sync.
    EXPECT_EQ(other.driver.syncs.size(), 1u);
    EXPECT_THAT(other.driver.advances, ElementsAre(0x9000u));
}

TEST_F(GlueTest, WhileDeliveringServiceDoesNotReenterAndIdleSaysYes)
{
    Glue g(services, {});
    callbackServerAt(0x4000, 0x700000, 0x4100);
    EXPECT_EQ(call(g, 1, 0, 0, 0, 0, 0), 1u);
    services.driver.callbacks = {{5, 1, 0, 0}};
    bool idle = false;
    services.onRun = [&](const FakeServices::Run&) {
        // 0x10000 cycles is past the 0x9000 limit, so the nested service would have work to do if
        // the delivering flag did not hold it back.
        services.ee += 8 * 0x10000;
        g.onService(runtime, &ctx);
        idle = g.onIdle(runtime, services.ee);
    };
    services.vb = 1;
    services.ee = 8 * 10;
    g.onService(runtime, &ctx);
    EXPECT_TRUE(idle);
    EXPECT_EQ(services.driver.syncs.size(), 1u);
    // The flag has to be cleared after delivery, or later services would do nothing.
    EXPECT_FALSE(g.state().delivering);
}

TEST_F(GlueTest, TheTerminalCutStopsDelivery)
{
    Glue g(services, {});
    callbackServerAt(0x4000, 0x700000, 0x4100);
    EXPECT_EQ(call(g, 1, 1, 0, 0, 0x3000, 4, 0x610000), 2u);
    services.driver.callbacks = {{5, 1, 0, 0}};
    // Stamped 6, just after the callback at 5, so the cut raised by the callback falls between the
    // two deliveries.
    services.driver.replies = {{100, 6, {1, 2, 3, 4}}};
    services.onRun = [&](const FakeServices::Run&) { services.cut = true; };
    services.vb = 0;
    services.ee = 8 * 10;
    g.onService(runtime, &ctx);
    EXPECT_EQ(services.runs.size(), 1u); // the callback ran, the cut came, the reply stays queued
    // The reply had already left the driver in the sync, yet its request stays pending, nothing is
    // copied and its end function does not run.
    EXPECT_EQ(g.state().pending.size(), 1u);
    EXPECT_EQ(word(0x3000), 0u);
    // The sub-frame path stops without advancing at the cut.
    services.ee = 8 * (10 + 0x9000);
    g.onService(runtime, &ctx);
    // The cut is honoured after the sync, so a second sync appears but no advance follows it.
    EXPECT_EQ(services.driver.syncs.size(), 2u);
    EXPECT_TRUE(services.driver.advances.empty());
}

TEST_F(GlueTest, FastForwardAndIopWritesAtDelivery)
{
    GlueSwitches s;
    // The value is a VBlank count: services at VBlanks 0 and 1 switch fast-forward on, those from
    // 2 onwards switch it off.
    s.fastForward = 2;
    Glue g(services, s);
    EXPECT_EQ(call(g, 1, 0, 0, 0, 0, 0), 1u);
    // Both are stamped 0, so the first sync releases them. The driver's own writes must reach the
    // guest's IOP heap in order and with their lengths, here 3 and 1.
    services.driver.iopWrites = {{0, 0x1A00000, {1, 2, 3}}, {0, 0x1B00000, {4}}};
    for (std::uint64_t vb : {0u, 1u, 2u, 3u}) {
        services.vb = vb;
        g.onService(runtime, &ctx);
    }
    EXPECT_THAT(services.fastForward, ElementsAre(true, true, false, false));
    EXPECT_THAT(services.heapWrites,
                ElementsAre(std::make_pair(0x1A00000u, std::size_t{3}), std::make_pair(0x1B00000u, std::size_t{1})));
}

TEST_F(GlueTest, TraceLines)
{
    GlueSwitches s;
    s.trace = true;
    Glue g(services, s);
    // 4000 bytes of words 1 to 1000 with no end mark, to show that the trace line stops at 96
    // words however long the batch is.
    std::vector<std::uint32_t> batch(1000);
    for (std::uint32_t i = 0; i < 1000; i++)
        batch[i] = i + 1;
    std::memcpy(rdram.data() + 0x10000, batch.data(), 4000);
    // 0xFFFFFFFF ends a batch. It is printed as the last word, and the zero that follows it in the
    // 16-byte request is not.
    put(0x20000 + 8, 0xFFFFFFFF);
    put(0x20000, 7);
    put(0x20004, 8);
    put(0x2000, 0x11111111);
    put(0x2004, 0x22222222); // only its low half is in the 6-byte request: a word past its end
    services.ee = 8 * 42;
    testing::internal::CaptureStderr();
    call(g, 0x5, 0, 0x2000, 6, 0x3000, 2);
    call(g, 0xFFFE, 1, 0x10000, 4000, 0, 0);
    call(g, 0xFFFE, 1, 0x20000, 16, 0, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    std::string ninetySix = "[gate8-batch]";
    for (std::uint32_t i = 1; i <= 96; i++) {
        char t[16];
        std::snprintf(t, sizeof t, " %x", i);
        ninetySix += t;
    }
    // The 6-byte request holds one whole word, so the remaining three print as zero. The 2-byte
    // reply does not fill a word either and prints as zero, although A0 A1 was written.
    EXPECT_THAT(log, HasSubstr("[gate8-rpc] t=42 fno=0x5 mode=0 size=6 w=11111111 00000000 00000000 00000000\n"
                               "[gate8-rpc]   ret=00000000\n"));
    EXPECT_THAT(log, HasSubstr(ninetySix + "\n"));
    EXPECT_THAT(log, HasSubstr("[gate8-batch] 7 8 ffffffff\n"));

    // Callback trace.
    callbackServerAt(0x4000, 0x700000, 0);
    services.driver.callbacks = {{30, 5, 0x10, 4}};
    services.vb = 1;
    testing::internal::CaptureStderr();
    g.onService(runtime, &ctx);
    // t is the callback's own stamp and at is the IOP cycle of its delivery, so the gap between 30
    // and 42 shows how late it arrived.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gate8-cb] t=30 at=42 type=5 a1=0x10 a2=4 func=0x700000\n");
}

// Adds a capture file to the fixture. The process id in its name keeps test processes running side
// by side from writing to the same file.
class GlueWav : public GlueTest {
protected:
    void TearDown() override
    {
        // Removing a file that was never created is not an error, so tests need not track whether
        // the capture opened.
        std::filesystem::remove(path);
        // Without this call the guard bytes would go unchecked and the scratchpad pointer would
        // stay aimed at freed memory.
        GlueTest::TearDown();
    }
    std::vector<std::uint8_t> file() const
    {
        // A file that cannot be opened yields an empty vector, so a missing capture fails in the
        // size check.
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Has no bounds check; the tests check the file's size before or alongside reading fields from
    // it.
    static std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
    {
        std::uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    std::string path =
        (std::filesystem::temp_directory_path() / ("quorel-glue-" + std::to_string(::getpid()) + ".wav")).string();
};

TEST_F(GlueWav, TheCaptureHoldsTheDriversFramesUnderAValidHeader)
{
    GlueSwitches s;
    s.wavPath = path;
    Glue g(services, s);
    EXPECT_EQ(call(g, 1, 0, 0, 0, 0, 0), 1u);
    EXPECT_THAT(services.sources, ElementsAre(true, false)); // the SDL output keeps only one-shots
    // One handler prints the report and the other finishes the capture. Without a capture only the
    // first is registered.
    EXPECT_EQ(services.exits.size(), 2u);
    EXPECT_NE(g.state().wavFile, nullptr);
    // 5000 frames pulled over two VBlanks, in pieces of at most 4096.
    for (int i = 0; i < 10000; i++)
        services.driver.output.push_back(static_cast<float>(i));
    services.vb = 1;
    g.onService(runtime, &ctx);
    // A single service took all 5000 frames, so it keeps pulling until the driver has none left:
    // 4096 and then 904.
    EXPECT_EQ(g.state().wavFrames, 5000u);
    testing::internal::CaptureStderr();
    g.finishWav();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gate8-audio] wav frames=5000\n");
    const std::vector<std::uint8_t> b = file();
    // 5000 frames of 2 channels at 4 bytes each make 40000 bytes after the 44-byte header.
    ASSERT_EQ(b.size(), 44u + 40000);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // A RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus the data.
    EXPECT_EQ(le32(b, 4), 36u + 40000);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    // The format chunk read in order: 16 bytes long, format 3 (IEEE float), 2 channels, 0xBB80 =
    // 48000 Hz, 0x5DC00 = 384000 bytes per second, 8 bytes per frame and 32 bits per sample.
    EXPECT_THAT(std::vector<std::uint8_t>(b.begin() + 16, b.begin() + 36),
                ElementsAre(16, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xDC, 5, 0, 8, 0, 32, 0));
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 40000u);
    float last;
    std::memcpy(&last, b.data() + b.size() - 4, 4);
    // The samples count up from 0, so the last one being 9999 shows that the second, shorter piece
    // was written in full.
    EXPECT_EQ(last, 9999.0f);
}

TEST_F(GlueWav, AnEmptyCaptureAndAPathThatDoesNotOpen)
{
    {
        GlueSwitches s;
        s.wavPath = path;
        Glue g(services, s);
        call(g, 1, 0, 0, 0, 0, 0);
        testing::internal::CaptureStderr();
        g.finishWav();
        testing::internal::GetCapturedStderr();
        const std::vector<std::uint8_t> b = file();
        // With no frame captured the file is still a complete header whose data size is 0.
        ASSERT_EQ(b.size(), 44u);
        EXPECT_EQ(le32(b, 4), 36u);
        EXPECT_EQ(le32(b, 40), 0u);
    }
    FakeServices other;
    GlueSwitches bad;
    bad.wavPath = "/nonexistent-folder/x.wav";
    Glue h(other, bad);
    h.onSifCallRpc(rdram.data(), &ctx, runtime, kSoundDriverServer, 0x1000, 1, 0, 0, 0, 0, 0, 0, 0);
    // A capture that does not open is given up: the output source is not switched over and no
    // second exit handler is registered, just as if no path had been set.
    EXPECT_THAT(other.sources, ElementsAre(true));
    EXPECT_EQ(other.exits.size(), 1u);
}

TEST_F(GlueWav, TheCaptureStopsBeforeItsSizesWouldWrap)
{
    GlueSwitches s;
    s.wavPath = path;
    Glue g(services, s);
    call(g, 1, 0, 0, 0, 0, 0);
    // Moves the counter close to the limit without writing gigabytes. Only the counter changes, so
    // the file on disk stays small while the header reports the full count.
    g.state().wavFrames = kWavMaxFrames - 3; // as after about 3.1 hours
    // Ten frames are offered and there is room for three.
    services.driver.output.assign(2 * 10, 1.0f);
    services.vb = 1;
    testing::internal::CaptureStderr();
    g.onService(runtime, &ctx);
    services.driver.output.assign(2 * 10, 1.0f);
    services.vb = 2;
    g.onService(runtime, &ctx);
    g.finishWav();
    const std::string log = testing::internal::GetCapturedStderr();
    // The message appears once, although the second service also finds the capture full.
    EXPECT_EQ(log, "[gate8-audio] wav capture full at 536870907 frames; later sound is not written\n"
                   "[gate8-audio] wav frames=536870907\n");
    const std::vector<std::uint8_t> b = file();
    EXPECT_EQ(b.size(), 44u + 3 * 8);
    // 36 + 8 * 536870907 = 4294967292, the largest such size that fits in 32 bits. One more frame
    // would add 8 and wrap to 4.
    EXPECT_EQ(le32(b, 4), 0xFFFFFFFCu); // 36 + 8n, not wrapped
    EXPECT_EQ(le32(b, 40), 8u * 536870907u);
}

TEST(GlueReport, TheStatisticsLines)
{
    DriverStats s{};
    // Every field has its own value, so two swapped fields would show in the text. Nanoseconds are
    // printed as milliseconds: 7500000 becomes 7.5.
    s.mixed = 1, s.underrun = 2, s.overrun = 3, s.rpc = 4, s.batch = 5, s.barriers = 6, s.barrierNs = 7500000;
    s.unknown = 8, s.lastUnknown = 0x1F, s.dma = 9, s.callbacks = 10, s.dropped = 11, s.hangs = 12, s.spins = 13;
    s.outOfWindow = 14, s.staleRefills = 15, s.slowOps = 16, s.maxOpNs = 1234567;
    s.outputFrames = 480, s.outputHash = 0x0123456789ABCDEFull;
    // Built with false, the jitter buffer has no rate control, and the report then has no
    // rate-control, re-prime or discard lines.
    Jitter plain(false);
    plain.silentFrames = 17, plain.droppedFrames = 18;
    // dropped=11+99 keeps the driver's count apart from the number passed as the second argument.
    // The hash is padded to 16 digits, so its leading zero must appear.
    EXPECT_EQ(statsReport(s, 99, plain),
              "[gate8-audio] stats mixed=1 underrun=2 overrun=3 rpc=4 batch=5 barriers=6 barrier_ms=7.5 unknown=8(last "
              "0x1f) dma=9 callbacks=10 dropped=11+99 hangs=12 spins=13 out_of_window=14 sdl_silent=17 "
              "sdl_dropped=18 sdl_reprimes=0 stale_refills=15 slow_ops=16 max_op_ms=1.23\n"
              "[gate8-audio] output frames=480 hash=0123456789abcdef\n");
    Jitter steered(true);
    // More re-primes than the list of times shows: the count prints as 34, while the line of times
    // ends after 32 entries.
    steered.reprimes = 34;
    for (std::size_t i = 0; i < steered.reprimeMs.size(); i++)
        steered.reprimeMs[i] = static_cast<std::uint32_t>(i * 10);
    steered.minRatio = 0.995, steered.maxRatio = 1.005, steered.lastRatio = 1.00012;
    steered.discardedFrames = 4800;
    const std::string text = statsReport(s, 0, steered);
    std::string times = "[gate8-audio] sdl re-primes at host ms since first pull:";
    for (int i = 0; i < 32; i++)
        times += " " + std::to_string(i * 10);
    EXPECT_THAT(text, HasSubstr("sdl_reprimes=34 "));
    EXPECT_THAT(text, HasSubstr("\n" + times
                                + "\n[gate8-audio] rate control: ratio 0.99500 to 1.00500, last 1.00012\n"
                                  "[gate8-audio] fast-forward discarded 4800 frames\n"));
}

TEST(GlueHooks, TheTableIsFilledBeforeMain)
{
    // The hooks are plain function pointers in a global table. They are set during static
    // initialisation, so the runtime can call them without setting anything up first.
    EXPECT_NE(g_gate8AudioHooksV1.onSifCallRpc, nullptr);
    EXPECT_NE(g_gate8AudioHooksV1.onIopWrite, nullptr);
    EXPECT_NE(g_gate8AudioHooksV1.onService, nullptr);
    EXPECT_NE(g_gate8AudioHooksV1.onIdle, nullptr);
    // A call to another server is refused without touching the process's glue.
    EXPECT_EQ(g_gate8AudioHooksV1.onSifCallRpc(nullptr, nullptr, nullptr, 0x80000001, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
}

} // namespace
