// The PATH3 pacer: piece boundaries, the budget at pacing points, the hazard barrier and the flush;
// and the whole path from guest stores to VIF1 and GIF CHCR, inline and on the owner stream.
#include "runtime/machine/ps2_memory.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRdramSize = 32u << 20;

// A PATH3 chain payload of whole GIF packets of the given sizes (each a PACKED tag with EOP and its
// data quadwords); every byte after a tag is the packet's index.
std::vector<std::uint8_t> packets(const std::vector<std::uint32_t>& sizes)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::uint64_t nloop = sizes[i] / 16 - 1;
        const std::uint64_t tag = nloop | 0x8000ull | (1ull << 60);
        const std::size_t at = out.size();
        out.resize(at + sizes[i], static_cast<std::uint8_t>(i + 1));
        std::memcpy(out.data() + at, &tag, 8);
        const std::uint64_t regs = 0xF; // NOP register: nothing for the depth shadow
        std::memcpy(out.data() + at + 8, &regs, 8);
    }
    return out;
}

PS2Memory::PendingTransfer chainTransfer(std::vector<std::uint8_t> payload)
{
    PS2Memory::PendingTransfer t;
    t.qwc = static_cast<std::uint32_t>(payload.size() / 16);
    t.data = std::move(payload);
    return t;
}

struct Pacer {
    PS2Memory memory;
    GifArbiter arbiter;
    std::vector<std::pair<int, std::uint32_t>> sent; // path, size

    Pacer()
    {
        ps2_syscalls::gate3VisibleState = 0;
        EXPECT_TRUE(memory.initialize(1u << 20));
        arbiter.sink = [this](GifPathId path, const std::uint8_t*, std::uint32_t size, std::uint32_t,
                              const GifPacketDiagnostic*) {
            sent.push_back({static_cast<int>(path), size});
        };
        memory.gifArbiter = &arbiter;
    }
    void paceAt(std::uint64_t vif1Progress)
    {
        memory.path3Pacer().vif1Progress = vif1Progress;
        memory.pacePath3();
    }
};

TEST(Path3Pacer, InterleaveConfiguration)
{
    struct Case {
        const char* value;
        bool enabled;
        std::uint32_t ratio;
    };
    const Case cases[] = {{nullptr, true, 256}, {"", true, 256},         {"0", false, 256},
                          {"1", true, 256},     {"2", true, 2},          {"64", true, 64},
                          {"x", true, 256},     {"4294967298", true, 2}, {"18446744073709551616", true, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const JxoGifPath3InterleaveConfig config = jxoParseGifPath3InterleaveConfig(c.value);
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_EQ(config.ratio, c.ratio);
    }
}

TEST(Path3Pacer, ArmsOnlyOverLeadingGatheredTransfers)
{
    Pacer p;
    std::vector<PS2Memory::PendingTransfer> queue;
    PS2Memory::PendingTransfer normal;
    normal.madr = 0x1000;
    normal.qwc = 4;
    queue.push_back(normal);
    queue.push_back(chainTransfer(packets({32})));
    EXPECT_FALSE(p.memory.armPath3Pacer(queue));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_FALSE(p.memory.path3Pacer().armed);

    std::vector<PS2Memory::PendingTransfer> second{chainTransfer(packets({32})), chainTransfer(packets({48})), normal};
    EXPECT_TRUE(p.memory.armPath3Pacer(second));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].madr, 0x1000u);
    EXPECT_EQ(p.memory.path3Pacer().totalBytes, 80u);
    EXPECT_EQ(p.memory.path3Pacer().chains.size(), 2u);
}

TEST(Path3Pacer, PieceBoundaries)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
        std::vector<std::uint32_t> bounds;
    };
    std::vector<Case> cases;
    cases.push_back({"three packets", packets({160, 320, 480}), {0, 160, 480, 960}});
    {
        // Two tags without EOP and one with it make one piece.
        std::vector<std::uint8_t> joined = packets({32, 32, 32, 64});
        joined[1] &= 0x7F;
        joined[33] &= 0x7F;
        cases.push_back({"tags without EOP join the next", joined, {0, 96, 160}});
    }
    {
        std::vector<std::uint8_t> cut = packets({64});
        cut.resize(48);
        cases.push_back({"first tag cut off", cut, {0, 48}});
    }
    {
        std::vector<std::uint8_t> tail = packets({32});
        tail.resize(40, 0);
        cases.push_back({"unreadable tail", tail, {0, 32, 40}});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pacer p;
        std::vector<PS2Memory::PendingTransfer> queue{chainTransfer(c.payload)};
        ASSERT_TRUE(p.memory.armPath3Pacer(queue));
        EXPECT_EQ(p.memory.path3Pacer().chains[0].bounds, c.bounds);
    }
}

TEST(Path3Pacer, BudgetAtPacingPoints)
{
    struct Case {
        const char* what;
        std::uint64_t other;
        std::vector<std::uint64_t> points;
        std::vector<std::uint32_t> expectSizes; // after all points
        std::vector<std::uint32_t> afterFlush;
    };
    const Case cases[] = {
        {"limit 200 sends the run that first reaches it", 0, {200}, {480}, {480, 480}},
        {"a later point sends the rest", 0, {200, 500}, {480, 480}, {480, 480}},
        {"other paths count as well", 100, {60}, {160}, {160, 800}},
        {"nothing produced, nothing sent", 0, {0}, {}, {960}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pacer p;
        std::vector<PS2Memory::PendingTransfer> queue{chainTransfer(packets({160, 320, 480}))};
        ASSERT_TRUE(p.memory.armPath3Pacer(queue));
        p.memory.path3Pacer().otherPathBytes = c.other;
        for (std::uint64_t at : c.points)
            p.paceAt(at);
        std::vector<std::uint32_t> sizes;
        for (const auto& s : p.sent)
            sizes.push_back(s.second);
        EXPECT_EQ(sizes, c.expectSizes);
        p.memory.flushPath3Pacer();
        sizes.clear();
        for (const auto& s : p.sent)
            sizes.push_back(s.second);
        EXPECT_EQ(sizes, c.afterFlush);
        EXPECT_FALSE(p.memory.path3Pacer().armed);
        EXPECT_EQ(p.memory.path3Pacer().sentBytes, 0u);
        for (const auto& s : p.sent)
            EXPECT_EQ(s.first, 3);
    }
}

// Which VIF1 FLUSH commands are pacing points: those before any upload in the buffer and those after a
// microprogram start with no upload since. Pieces of 16 bytes show the last point's progress.
TEST(Path3Pacer, PacingPointsFollowMicroprogramStarts)
{
    const std::uint32_t unpackS32 = 0x60010000u, mpg = 0x4A010000u, nop = 0;
    const std::uint32_t flushe = 0x10000000u, flush = 0x11000000u, flusha = 0x13000000u;
    const std::uint32_t mscal = 0x14000000u, mscalf = 0x15000000u, mscnt = 0x17000000u;
    struct Case {
        const char* what;
        std::uint64_t vif1Bytes;
        std::vector<std::uint32_t> words;
        std::uint64_t sent;
    };
    const Case cases[] = {
        {"a FLUSH before any upload", 0, {nop, nop, nop, nop, flush}, 16},
        {"FLUSHE and FLUSHA too", 0, {nop, nop, nop, flushe, nop, nop, nop, nop, flusha}, 32},
        {"not after an UNPACK", 0, {unpackS32, 1, nop, nop, flush}, 0},
        {"not after an MPG", 0, {mscal, mpg, 1, 2, flush}, 0},
        {"again after an MSCAL", 0, {unpackS32, 1, mscal, nop, flush}, 16},
        {"MSCALF and MSCNT start too", 0, {unpackS32, 1, mscalf, flush, unpackS32, 1, mscnt, nop, flush}, 32},
        {"other commands keep the state", 0, {unpackS32, 1, 0x01000101u, 0x07000001u, flush}, 0},
        {"progress adds the bytes of earlier transfers", 32, {nop, nop, nop, nop, flush}, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pacer p;
        std::vector<PS2Memory::PendingTransfer> queue{chainTransfer(packets(std::vector<std::uint32_t>(16, 16)))};
        ASSERT_TRUE(p.memory.armPath3Pacer(queue));
        p.memory.path3Pacer().vif1Bytes = c.vif1Bytes;
        p.memory.processVIF1Data(reinterpret_cast<const std::uint8_t*>(c.words.data()),
                                 static_cast<std::uint32_t>(c.words.size() * 4));
        EXPECT_EQ(p.memory.path3Pacer().sentBytes, c.sent);
    }
}

TEST(Path3Pacer, ABarrierHoldsLaterPiecesForTheFlush)
{
    Pacer p;
    p.memory.path1DepthZ1 = 0x120;
    p.memory.path1DepthCount = 1;
    // Piece 1 (80 bytes: two loops of A+D and XYZ2) sets ZBUF_1 to page 0x120 with depth writes
    // masked, then TEST_1 to a GEQUAL depth test, drawing after each: it tests the page PATH1 writes
    // and does not write it itself. Pieces 0 and 2 draw nothing.
    std::vector<std::uint8_t> piece1(80, 0);
    auto put64 = [&](std::size_t at, std::uint64_t value) { std::memcpy(piece1.data() + at, &value, 8); };
    put64(0, 2 | 0x8000ull | (2ull << 60));
    put64(8, 0xE | (0x5 << 4));
    put64(16, 0x120 | (1ull << 32));
    piece1[24] = 0x4E;
    put64(48, (1ull << 16) | (2ull << 17));
    piece1[56] = 0x47;
    std::vector<std::uint8_t> payload = packets({64});
    payload.insert(payload.end(), piece1.begin(), piece1.end());
    const std::vector<std::uint8_t> last = packets({48});
    payload.insert(payload.end(), last.begin(), last.end());

    std::vector<PS2Memory::PendingTransfer> queue{chainTransfer(payload)};
    ASSERT_TRUE(p.memory.armPath3Pacer(queue));
    const auto& chain = p.memory.path3Pacer().chains[0];
    ASSERT_EQ(chain.bounds, (std::vector<std::uint32_t>{0, 64, 144, 192}));
    EXPECT_EQ(chain.barrier, 1u);
    p.paceAt(100000);
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(p.sent[0].second, 64u) << "only piece 0 before the flush";
    p.memory.flushPath3Pacer();
    ASSERT_EQ(p.sent.size(), 2u);
    EXPECT_EQ(p.sent[1].second, 128u);

    // Without PATH1 depth pages there is no barrier.
    Pacer q;
    std::vector<PS2Memory::PendingTransfer> again{chainTransfer(payload)};
    ASSERT_TRUE(q.memory.armPath3Pacer(again));
    EXPECT_EQ(q.memory.path3Pacer().chains[0].barrier, ~std::uint64_t{0});
}

// Its own process: the diagnostic's switch is read once.
TEST(Path3Pacer, HazardDiagnosticLines)
{
    ::setenv("JXO_GIF_PATH3_HAZARD_DIAG", "1", 1);
    Pacer p;
    p.memory.path1DepthZ1 = 0x120;
    p.memory.path1DepthCount = 1;
    std::vector<std::uint8_t> piece1(80, 0);
    auto put64 = [&](std::size_t at, std::uint64_t value) { std::memcpy(piece1.data() + at, &value, 8); };
    put64(0, 2 | 0x8000ull | (2ull << 60));
    put64(8, 0xE | (0x5 << 4));
    put64(16, 0x120 | (1ull << 32));
    piece1[24] = 0x4E;
    put64(48, (1ull << 16) | (2ull << 17));
    piece1[56] = 0x47;
    std::vector<std::uint8_t> payload = packets({64});
    payload.insert(payload.end(), piece1.begin(), piece1.end());
    std::vector<PS2Memory::PendingTransfer> queue{chainTransfer(payload)};
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(p.memory.armPath3Pacer(queue));
    p.memory.flushPath3Pacer();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[p3-hazard] pieces=2 barrier=1 early=64/144 z1=0x120 z2=0x000 n=1\n"
                   "[p3-hazard] flush sent=144/144\n");
}

// ---- Guest stores to VIF1 and GIF CHCR, through to the sink ----

constexpr std::uint32_t kVif1Chcr = 0x10009000;
constexpr std::uint32_t kGifChcr = 0x1000A000;
constexpr std::uint32_t kChainStart = 0x104;

struct Guest {
    PS2Memory memory;
    GifArbiter arbiter;
    std::vector<std::string> log;
    std::vector<std::function<void()>> jobs;

    explicit Guest(bool ownerStream)
    {
        ps2_syscalls::gate3VisibleState = 0;
        EXPECT_TRUE(memory.initialize(kRdramSize));
        arbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t,
                              const GifPacketDiagnostic*) {
            std::uint32_t marker;
            std::memcpy(&marker, data + 16, 4);
            log.push_back("p" + std::to_string(static_cast<int>(path)) + ":" + std::to_string(marker) + "/"
                          + std::to_string(size));
        };
        memory.gifArbiter = &arbiter;
        if (ownerStream) {
            PS2Memory::OwnerStreamHooksV1 hooks;
            hooks.post = [this](std::function<void()> job, std::uint64_t, std::uint64_t, bool reads) {
                jobs.push_back(std::move(job));
                if (reads)
                    runJobs();
            };
            hooks.fence = [this] { runJobs(); };
            memory.setOwnerStreamV1(std::move(hooks));
        }
    }
    void runJobs()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.erase(jobs.begin());
            job();
        }
    }
    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(memory.getRDRAM() + address, &value, 4); }
    void putTag(std::uint32_t address, std::uint32_t id, std::uint32_t qwc)
    {
        put32(address, qwc | (id << 28));
        put32(address + 4, 0);
        put32(address + 8, 0);
        put32(address + 12, 0);
    }
    // A PACKED GIF packet of n quadwords in all (tag with EOP, a marker in its first data quadword).
    void putGifPacket(std::uint32_t address, std::uint32_t qw, std::uint32_t marker)
    {
        std::memset(memory.getRDRAM() + address, 0, qw * 16);
        put32(address, (qw - 1) | 0x8000u);
        put32(address + 4, 1u << 28);
        put32(address + 8, 0xF);
        put32(address + 16, marker);
    }
    // The guest's own stores that start a chain.
    void kick(std::uint32_t chcr, std::uint32_t tagAddress)
    {
        memory.write32(chcr + 0x30, tagAddress);
        memory.write32(chcr + 0x20, 0);
        memory.write32(chcr, kChainStart);
    }
};

// VIF1: one END tag whose payload holds DIRECT, MSCAL, FLUSH, DIRECT, MSCAL, FLUSH.
void writeVif1Chain(Guest& g, std::uint32_t at)
{
    const std::uint32_t payloadQw = 10;
    g.putTag(at, 7, payloadQw);
    std::uint32_t p = at + 16;
    auto cmd = [&](std::uint32_t word) {
        g.put32(p, word);
        p += 4;
    };
    cmd(0);
    cmd(0);
    cmd(0);
    cmd(0x50000000u | 2); // DIRECT 2 qw: PATH2 packet marker 201
    g.putGifPacket(p, 2, 201);
    p += 32;
    cmd(0x14000000u); // MSCAL (no hook)
    cmd(0x11000000u); // FLUSH: pacing point
    cmd(0);
    cmd(0x50000000u | 5); // DIRECT 5 qw: marker 202
    g.putGifPacket(p, 5, 202);
    p += 80;
    cmd(0x14000000u);
    cmd(0x11000000u); // pacing point
    cmd(0);
    cmd(0);
}

// GIF: one END tag with three packets of 160, 320 and 480 bytes.
void writeGifChain(Guest& g, std::uint32_t at)
{
    g.putTag(at, 7, 60);
    g.putGifPacket(at + 16, 10, 301);
    g.putGifPacket(at + 16 + 160, 20, 302);
    g.putGifPacket(at + 16 + 480, 30, 303);
}

std::vector<std::string> runGuest(bool ownerStream)
{
    Guest g(ownerStream);
    writeVif1Chain(g, 0x10000);
    writeGifChain(g, 0x20000);
    g.kick(kVif1Chcr, 0x10000); // held
    g.kick(kGifChcr, 0x20000);  // big PATH3 releases it, paced at the FLUSHes
    g.runJobs();
    return g.log;
}

TEST(Path3Pacer, GuestStoresInterleavePath2AndPath3AtFlushPoints)
{
    const std::vector<std::string> inlineLog = runGuest(false);
    // First FLUSH (at byte 52 of the VIF1 stream, after 32 bytes of PATH2): limit 84 sends the first
    // piece (160). Second FLUSH (at 148, after 112 bytes of PATH2): limit 260 sends the second piece
    // (up to 480). The flush sends the last one.
    const std::vector<std::string> expected{"p2:201/32", "p3:301/160", "p2:202/80", "p3:302/320", "p3:303/480"};
    EXPECT_EQ(inlineLog, expected);
    EXPECT_EQ(runGuest(true), expected) << "the same on the owner stream";
}

TEST(Path3Pacer, InterleaveOffSendsHeldWorkFirstThenWholeChains)
{
    ::setenv("JXO_GIF_PATH3_INTERLEAVE", "0", 1);
    EXPECT_EQ(runGuest(false), (std::vector<std::string>{"p2:201/32", "p2:202/80", "p3:301/960"}));
}

TEST(Path3Pacer, QuarterRatioStillFlushesEverything)
{
    ::setenv("JXO_GIF_PATH3_INTERLEAVE", "64", 1);
    // Limits 21 and 65: the first piece only, at the first FLUSH; the rest at the flush.
    EXPECT_EQ(runGuest(false), (std::vector<std::string>{"p2:201/32", "p3:301/160", "p2:202/80", "p3:302/800"}));
}

} // namespace
