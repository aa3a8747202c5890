// The GIF path arbiter: what it accepts, the order in which it delivers the three paths, and the reuse
// of its packet buffers.
#include "runtime/machine/ps2_gif_arbiter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a packet whose first GIF tag has the given FLG and whose byte 15 identifies it.
std::vector<std::uint8_t> gifPacket(std::uint8_t id, std::uint32_t flg = 0, std::size_t size = 32)
{
    // The size must be at least 16, since byte 15 is written. The tag word fills bytes 0 to 7 with
    // NLOOP 1 and FLG from bit 58, so the id in byte 15 does not disturb the fields that decide
    // the order.
    std::vector<std::uint8_t> bytes(size, 0);
    const std::uint64_t tag = (static_cast<std::uint64_t>(flg) << 58) | 1u;
    std::memcpy(bytes.data(), &tag, sizeof tag);
    bytes[15] = id;
    return bytes;
}

// One call of the sink, copied out. The data pointer is kept for comparing addresses only: the
// arbiter reuses its buffers, so the bytes behind it may later belong to another packet, which is
// why the id is taken during the call.
struct Delivered {
    GifPathId path;
    std::uint8_t id;
    std::uint32_t size;
    std::uint32_t vu1Pc;
    const std::uint8_t* data;
    bool hasDiagnostic;
    GifPacketDiagnostic diagnostic;
};

// The sink captures this, so an object of this type must stay where it was built; a copy's sink
// would still record into the original.
struct RecordingArbiter {
    GifArbiter arbiter;
    std::vector<Delivered> delivered;

    RecordingArbiter()
    {
        // Set in the constructor because submissions made without a sink are dropped.
        arbiter.sink = [this](GifPathId path, const std::uint8_t* data, std::uint32_t size, std::uint32_t vu1Pc,
                              const GifPacketDiagnostic* diagnostic) {
            // Reading byte 15 is within bounds because the arbiter refuses packets under 16 bytes.
            // A null diagnostic is recorded as a flag plus a default value.
            delivered.push_back({path, data[15], size, vu1Pc, data, diagnostic != nullptr,
                                 diagnostic ? *diagnostic : GifPacketDiagnostic{}});
        };
    }

    std::vector<std::uint8_t> order() const
    {
        std::vector<std::uint8_t> ids;
        for (const Delivered& d : delivered)
            ids.push_back(d.id);
        return ids;
    }
};

// P2Hl differs from P2 only in the DIRECTHL argument, and P3Image from P3Packed only in the tag's
// FLG (2 against 0), so the arbiter has to read the tag to tell the last two apart.
enum Kind { P1, P2, P2Hl, P3Packed, P3Image };

// The packet is a temporary that dies at the end of each submit statement, so this helper depends
// on the arbiter taking its own copy.
void submitKind(GifArbiter& arbiter, Kind kind, std::uint8_t id)
{
    switch (kind) {
    case P1: arbiter.submit(GifPathId::Path1, gifPacket(id).data(), 32, false, 0, nullptr); break;
    case P2: arbiter.submit(GifPathId::Path2, gifPacket(id).data(), 32, false, 0, nullptr); break;
    case P2Hl: arbiter.submit(GifPathId::Path2, gifPacket(id).data(), 32, true, 0, nullptr); break;
    case P3Packed: arbiter.submit(GifPathId::Path3, gifPacket(id, 0).data(), 32, false, 0, nullptr); break;
    case P3Image: arbiter.submit(GifPathId::Path3, gifPacket(id, 2).data(), 32, false, 0, nullptr); break;
    }
}

TEST(GifArbiter, IgnoresShortNullAndSinklessSubmissions)
{
    RecordingArbiter r;
    const auto bytes = gifPacket(1);
    // One byte short of a GIF tag, which is 16 bytes long.
    r.arbiter.submit(GifPathId::Path3, bytes.data(), 15, false, 0, nullptr);
    r.arbiter.submit(GifPathId::Path3, nullptr, 32, false, 0, nullptr);
    EXPECT_EQ(r.arbiter.queuedPackets(), 0u);

    GifArbiter noSink;
    noSink.submit(GifPathId::Path3, bytes.data(), 32, false, 0, nullptr);
    // Without a sink the packet is dropped at submission, not held until a sink is set.
    EXPECT_EQ(noSink.queuedPackets(), 0u);

    // Exactly one tag is the smallest packet accepted, and it stays queued until the drain.
    r.arbiter.submit(GifPathId::Path3, bytes.data(), 16, false, 0, nullptr);
    EXPECT_EQ(r.arbiter.queuedPackets(), 1u);
    r.arbiter.drain();
    ASSERT_EQ(r.delivered.size(), 1u);
    EXPECT_EQ(r.delivered[0].size, 16u);
    EXPECT_EQ(r.arbiter.queuedPackets(), 0u);
}

struct OrderCase {
    const char* name;
    std::vector<Kind> submitted; // ids are the submission positions
    std::vector<std::uint8_t> expected;
};

TEST(GifArbiter, DrainOrderTable)
{
    // In the last row PATH1 holds ids 2 and 4, PATH2 holds 1 and 5, and PATH3 holds 0 and 3;
    // joining the three groups gives the expected order. The DIRECTHL rows show the one exception,
    // where a PATH3 IMAGE packet overtakes PATH2.
    const std::vector<OrderCase> cases = {
        {"paths ascend", {P3Packed, P1, P2}, {1, 2, 0}},
        {"one path keeps submission order", {P2, P2}, {0, 1}},
        {"PATH3 keeps submission order", {P3Image, P3Packed, P3Image}, {0, 1, 2}},
        {"IMAGE goes ahead of DIRECTHL", {P2Hl, P3Image}, {1, 0}},
        {"PACKED stays behind DIRECTHL", {P2Hl, P3Packed}, {0, 1}},
        {"IMAGE does not pass a plain DIRECT", {P2, P3Image}, {0, 1}},
        {"PATH1 first, then IMAGE before DIRECTHL", {P2Hl, P1, P3Image}, {1, 2, 0}},
        {"interleaved paths", {P3Packed, P2, P1, P3Packed, P1, P2}, {2, 4, 1, 5, 0, 3}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingArbiter r;
        for (std::size_t i = 0; i < c.submitted.size(); ++i)
            submitKind(r.arbiter, c.submitted[i], static_cast<std::uint8_t>(i));
        r.arbiter.drain();
        EXPECT_EQ(r.order(), c.expected);
    }
}

// DIRECTHL, PATH3 IMAGE and PATH3 PACKED packets together are where the relation stops being an order;
// every packet must still arrive exactly once, PATH1 ahead of everything in submission order.
TEST(GifArbiter, MixedDirectHlAndImageDeliversEveryPacketOnce)
{
    // The first three packets already form a cycle: PACKED 0 precedes IMAGE 2 because PATH3 keeps
    // its order, IMAGE 2 precedes DIRECTHL 1, and DIRECTHL 1 precedes PACKED 0. No order meets all
    // three rules, so the test fixes only the PATH1 ids 3, 8 and 12 and the completeness of the
    // rest.
    const std::vector<Kind> pattern = {P3Packed, P2Hl,    P3Image, P1,       P2Hl, P3Packed, P3Image, P2,
                                       P1,       P3Image, P2Hl,    P3Packed, P1,   P3Image,  P2Hl};
    RecordingArbiter r;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        submitKind(r.arbiter, pattern[i], static_cast<std::uint8_t>(i));
    r.arbiter.drain();

    std::vector<std::uint8_t> order = r.order();
    // Has to be fatal: the next check steps three elements into the vector.
    ASSERT_EQ(order.size(), pattern.size());
    EXPECT_EQ(std::vector<std::uint8_t>(order.begin(), order.begin() + 3), (std::vector<std::uint8_t>{3, 8, 12}));
    std::vector<int> seen(pattern.size(), 0);
    for (std::uint8_t id : order)
        ++seen[id];
    // A count of one per id rules out a lost packet hidden by a duplicate, which the size check
    // alone would miss.
    EXPECT_EQ(seen, std::vector<int>(pattern.size(), 1));
}

TEST(GifArbiter, PathFieldsAndDiagnosticsReachTheSink)
{
    RecordingArbiter r;
    // Only the sequence is set here, the other members keep their defaults. The sink must then
    // receive null, even though the submission passed a pointer.
    GifPacketDiagnostic inactive;
    inactive.sequence = 9;
    GifPacketDiagnostic active{1, 42, 16, 48, 0x0000200000001000ull};
    r.arbiter.submit(GifPathId::Path1, gifPacket(0).data(), 32, true, 0x1234, &inactive);
    r.arbiter.submit(GifPathId::Path2, gifPacket(1).data(), 32, false, 0x5678, nullptr);
    r.arbiter.submit(GifPathId::Path3, gifPacket(2, 0, 64).data(), 64, false, 0x9ABC, &active);
    r.arbiter.drain();

    ASSERT_EQ(r.delivered.size(), 3u);
    EXPECT_EQ(r.delivered[0].vu1Pc, 0x1234u);
    EXPECT_FALSE(r.delivered[0].hasDiagnostic);
    // The program counter is passed on for PATH1 only; the 0x5678 and 0x9ABC given with the other
    // two paths arrive as 0.
    EXPECT_EQ(r.delivered[1].vu1Pc, 0u);
    EXPECT_EQ(r.delivered[2].vu1Pc, 0u);
    EXPECT_EQ(r.delivered[2].size, 64u);
    ASSERT_TRUE(r.delivered[2].hasDiagnostic);
    EXPECT_EQ(r.delivered[2].diagnostic.sequence, 42u);
    EXPECT_EQ(r.delivered[2].diagnostic.payloadBegin, 16u);
    EXPECT_EQ(r.delivered[2].diagnostic.payloadEnd, 48u);
    EXPECT_EQ(r.delivered[2].diagnostic.tagWord, 0x0000200000001000ull);
}

// The arbiter copies at submission: the caller may reuse its buffer at once.
TEST(GifArbiter, CopiesPacketsAtSubmission)
{
    RecordingArbiter r;
    auto bytes = gifPacket(7);
    r.arbiter.submit(GifPathId::Path3, bytes.data(), 32, false, 0, nullptr);
    // Changed between submission and drain: an arbiter that kept the caller's pointer would
    // deliver 99.
    bytes[15] = 99;
    r.arbiter.drain();
    ASSERT_EQ(r.delivered.size(), 1u);
    EXPECT_EQ(r.delivered[0].id, 7);
}

TEST(GifArbiter, RecyclesBuffersThroughABoundedPool)
{
    RecordingArbiter r;
    // The first packet is the larger one, so its buffer can take the 48 bytes that follow without
    // a new allocation, and the address stays the same.
    r.arbiter.submit(GifPathId::Path3, gifPacket(0, 0, 256).data(), 256, false, 0, nullptr);
    r.arbiter.drain();
    const std::uint8_t* first = r.delivered.at(0).data;
    r.arbiter.submit(GifPathId::Path1, gifPacket(1, 0, 48).data(), 48, false, 0, nullptr);
    r.arbiter.drain();
    EXPECT_EQ(r.delivered.at(1).data, first) << "a smaller packet reuses the last drained buffer";
    EXPECT_EQ(r.delivered.at(1).id, 1);

    // All 300 packets are queued before the drain, so 300 buffers come back at once and the pool
    // must turn some away. The ids wrap after 255, which does not matter as only the pool size is
    // checked.
    for (int i = 0; i < 300; ++i)
        submitKind(r.arbiter, P2, static_cast<std::uint8_t>(i));
    r.arbiter.drain();
    EXPECT_EQ(r.arbiter.pooledPackets(), GifArbiter::kPoolLimit);
}

// A sink that fails leaves no packet queued behind it, so the next drain does not deliver it twice.
TEST(GifArbiter, FailedDeliveryEmptiesTheQueue)
{
    GifArbiter arbiter;
    int calls = 0;
    arbiter.sink = [&](GifPathId, const std::uint8_t*, std::uint32_t, std::uint32_t, const GifPacketDiagnostic*) {
        if (++calls == 1)
            throw std::runtime_error("bridge gone");
    };
    // PATH1 goes first and makes the sink throw, so the PATH3 packet is never delivered. It is
    // discarded with the rest of the batch, which is why calls is still 1 after the second drain.
    submitKind(arbiter, P1, 0);
    submitKind(arbiter, P3Packed, 1);
    EXPECT_THROW(arbiter.drain(), std::runtime_error);
    EXPECT_EQ(arbiter.queuedPackets(), 0u);
    arbiter.drain();
    EXPECT_EQ(calls, 1);
}

// What the sink submits during a drain waits for the next drain, and a drain the sink calls itself
// does nothing: every packet arrives exactly once, the batch in its own order.
TEST(GifArbiter, SinkReentryDefersToTheNextDrain)
{
    for (const bool nestedDrain : {false, true}) {
        SCOPED_TRACE(nestedDrain ? "sink submits and drains" : "sink submits");
        GifArbiter arbiter;
        std::vector<std::uint8_t> order;
        arbiter.sink = [&](GifPathId, const std::uint8_t* data, std::uint32_t, std::uint32_t,
                           const GifPacketDiagnostic*) {
            order.push_back(data[15]);
            // Submits on the first delivery only; doing so on each one would leave a new packet
            // after every drain.
            if (order.size() == 1) {
                arbiter.submit(GifPathId::Path1, gifPacket(9).data(), 32, false, 0, nullptr);
                if (nestedDrain)
                    arbiter.drain();
            }
        };
        submitKind(arbiter, P3Packed, 0);
        submitKind(arbiter, P1, 1);
        submitKind(arbiter, P2, 2);
        arbiter.drain();
        // Packet 9 is on PATH1 and would sort ahead of 2 and 0, yet it is missing here: the
        // running batch no longer takes packets in.
        EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 0}));
        EXPECT_EQ(arbiter.queuedPackets(), 1u);
        arbiter.drain();
        // The extra drain finds an empty queue and must not deliver 9 again.
        arbiter.drain();
        EXPECT_EQ(order, (std::vector<std::uint8_t>{1, 2, 0, 9}));
        EXPECT_EQ(arbiter.queuedPackets(), 0u);
    }
}

// The switch goes by its first character: anything starting with '0' keeps the sort.
TEST(GifArbiter, NoSortSwitchValues)
{
    // An empty string and an unset variable also keep the sort.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"1", true},   {"yes", true}, {"10", true}, {"0", false},
                 {"00", false}, {"0x", false}, {"", false},  {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(jxoParseGifNoSort(c.value), c.on);
    }
}

// The switch is read once per process, so the unsorted drain runs in a fresh child.
TEST(GifArbiter, NoSortDrainsInSubmissionOrder)
{
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // a switch value already read by an earlier drain in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the sort on, these three packets would come out as 1, 2, 0. The child reports the
    // comparison through its exit status.
    EXPECT_EXIT(
        {
            ::setenv("JXO_GIF_NO_SORT", "1", 1);
            RecordingArbiter r;
            submitKind(r.arbiter, P3Packed, 0);
            submitKind(r.arbiter, P1, 1);
            submitKind(r.arbiter, P2, 2);
            r.arbiter.drain();
            std::exit(r.order() == std::vector<std::uint8_t>{0, 1, 2} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
