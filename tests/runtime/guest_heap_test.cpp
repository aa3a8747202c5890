// The guest heap (first fit, alignment, coalescing, realloc) against a reference model, and the async
// callback-stack watermarks.
#include "runtime/ps2_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace {

using Block = PS2Runtime::GuestHeapBlock;

// Ranges are half-open, start to one past the end, in the order of the block list. Neighbouring
// free blocks would appear as two ranges, so comparing the result also checks coalescing.
std::vector<std::pair<std::uint32_t, std::uint32_t>> freeRanges(const PS2Runtime& runtime)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const Block& block : runtime.heapBlocks)
        if (block.free)
            ranges.emplace_back(block.address, block.address + block.size);
    return ranges;
}

class GuestHeap : public ::testing::Test {
protected:
    // Left without initialised memory: the placement tests need just the block list. The realloc
    // test initialises it because contents have to be copied.
    PS2Runtime runtime;
};

TEST_F(GuestHeap, FirstFitFromTheDefaultBaseWithAlignment)
{
    EXPECT_EQ(runtime.guestHeapBase(), 0x100000u);
    EXPECT_EQ(runtime.guestHeapLimit(), 0x100000u); // not set up yet: the default base
    // The first allocation sets up the heap, after which the limit reads 0x1F00000. One byte takes
    // a whole 16-byte granule, so the second block starts at 0x100010.
    EXPECT_EQ(runtime.guestMalloc(1, 0), 0x100000u);
    EXPECT_EQ(runtime.guestMalloc(1, 0), 0x100010u);
    EXPECT_EQ(runtime.guestHeapTop(), 0x100020u);
    EXPECT_EQ(runtime.guestHeapLimit(), 0x1F00000u);

    runtime.guestFree(0x100010);
    EXPECT_EQ(runtime.guestMalloc(16, 0), 0x100010u);
    runtime.guestFree(0x100000);
    runtime.guestFree(0x100010);
    // With both blocks free, the request for 16 bytes goes to the lowest address and not to the
    // block freed last.
    EXPECT_EQ(runtime.guestMalloc(16, 0), 0x100000u);
    // The first free block starts at 0x100010; a 64-byte alignment skips to 0x100040 and leaves the
    // gap in front free.
    EXPECT_EQ(runtime.guestMalloc(16, 64), 0x100040u);
    EXPECT_EQ(freeRanges(runtime),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x100010, 0x100040}, {0x100050, 0x1F00000}}));
    // Alignments that are not a power of two above 16 mean 16.
    for (std::uint32_t alignment : {0u, 8u, 16u, 48u, 100u}) {
        EXPECT_EQ(runtime.guestMalloc(16, alignment), 0x100010u) << alignment;
        runtime.guestFree(0x100010);
    }
    EXPECT_EQ(runtime.guestMalloc(0, 0), 0u);
    // Rounding this size up to 16 would need 0x100000000 and wrap to 0 in 32 bits, so it has to be
    // refused before it can pass as a tiny request.
    EXPECT_EQ(runtime.guestMalloc(0xFFFFFFF1u, 0), 0u);
    EXPECT_EQ(runtime.guestMalloc(0x2000000, 0), 0u); // larger than the heap
}

TEST_F(GuestHeap, FreeIgnoresUnknownAddressesAndCoalesces)
{
    // The blocks lie at 0x100000, 0x100020 and 0x100040, followed by one large free block.
    const std::uint32_t a = runtime.guestMalloc(32, 16);
    const std::uint32_t b = runtime.guestMalloc(32, 16);
    const std::uint32_t c = runtime.guestMalloc(32, 16);
    const auto before = runtime.heapBlocks.size();
    runtime.guestFree(b + 16);    // inside a block
    runtime.guestFree(0x1800000); // inside free space
    EXPECT_EQ(runtime.heapBlocks.size(), before);

    runtime.guestFree(b);
    runtime.guestFree(b);              // a second free is ignored
    runtime.guestFree(a | 0x20000000); // the uncached mirror names the same block
    // Freeing a after b joins the two into one range ending at c. The free space behind c stays
    // separate as long as c is in use.
    EXPECT_EQ(freeRanges(runtime), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{a, c}, {c + 32, 0x1F00000}}));
    // c has free space on both sides, so this one call has to merge backwards and forwards.
    runtime.guestFree(c);
    EXPECT_EQ(freeRanges(runtime), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x100000, 0x1F00000}}));
    EXPECT_EQ(runtime.guestHeapTop(), c + 32); // the high-water mark stays
}

TEST_F(GuestHeap, ReallocShrinksGrowsInPlaceOrMovesWithTheContents)
{
    ASSERT_TRUE(runtime.memory.initialize(0x2000000));
    std::uint8_t* const rdram = runtime.memory.getRDRAM();
    const std::uint32_t a = runtime.guestMalloc(64, 16);
    std::memset(rdram + a, 0x5A, 64);

    // The returned address is the plain one, without the mirror bit that was passed in.
    EXPECT_EQ(runtime.guestRealloc(a | 0x20000000, 32, 16), a); // shrink in place, through the mirror
    const std::uint32_t b = runtime.guestMalloc(16, 16);
    EXPECT_EQ(b, a + 32); // the tail went back to the free list
    runtime.guestFree(b);
    EXPECT_EQ(runtime.guestRealloc(a, 128, 16), a); // grows into the free block that follows
    // 120 bytes round up to the 128 the block already has, so nothing moves.
    EXPECT_EQ(runtime.guestRealloc(a, 120, 16), a); // same rounded size

    const std::uint32_t blocker = runtime.guestMalloc(16, 16);
    EXPECT_EQ(blocker, a + 128);
    std::memset(rdram + a, 0xC3, 128);
    // 200 bytes need 208, and the blocker sits directly behind the block. The first place with
    // room is after the blocker, at a + 144.
    const std::uint32_t moved = runtime.guestRealloc(a, 200, 16);
    EXPECT_EQ(moved, blocker + 16);
    EXPECT_TRUE(std::all_of(rdram + moved, rdram + moved + 128, [](std::uint8_t v) { return v == 0xC3; }));
    // An exact fit into the 128 bytes that the move left behind. It also fills the hole, so the
    // last call of this test finds its first free space at moved.
    EXPECT_EQ(runtime.guestMalloc(128, 16), a); // the old block was freed

    EXPECT_EQ(runtime.guestRealloc(0x1800000, 16, 16), 0u);    // not a block
    // The heap spans 0x1F00000 - 0x100000 = 0x1E00000 bytes, so this size cannot fit anywhere. A
    // failed realloc must leave the old block and its bytes usable.
    EXPECT_EQ(runtime.guestRealloc(moved, 0x1F00000, 16), 0u); // no room: the old block stays
    EXPECT_EQ(rdram[moved], 0xC3);
    EXPECT_EQ(runtime.guestRealloc(moved, 0xFFFFFFF1u, 16), 0u);
    EXPECT_EQ(runtime.guestRealloc(moved, 0, 16), 0u); // frees
    EXPECT_EQ(runtime.guestRealloc(0, 16, 16), moved); // allocates
}

TEST_F(GuestHeap, ConfigureSetsTheRangeOrEmptiesTheHeap)
{
    runtime.configureGuestHeap(0, 0);
    EXPECT_EQ(runtime.guestHeapBase(), 0x100000u);
    EXPECT_EQ(runtime.guestHeapLimit(), 0x1F00000u);

    // Removing the mirror bit gives 0x200008, and rounding up to 16 gives the base 0x200010.
    runtime.configureGuestHeap(0x20200008, 0x300000); // mirror address, unaligned
    EXPECT_EQ(runtime.guestHeapBase(), 0x200010u);
    EXPECT_EQ(runtime.guestHeapLimit(), 0x300000u);
    // The range has 0x300000 - 0x200010 = 0xFFFF0 bytes, 16 fewer than requested.
    EXPECT_EQ(runtime.guestMalloc(0x100000, 16), 0u);
    EXPECT_EQ(runtime.guestMalloc(0xFFF0, 16), 0x200010u);

    runtime.configureGuestHeap(0x400000, 0x300000); // limit below base: up to the ceiling
    EXPECT_EQ(runtime.guestHeapLimit(), 0x1F00000u);

    // A base at the ceiling leaves no room. This differs from a heap that is not set up yet: both
    // ends read 0, and an allocation fails instead of falling back to the default range.
    runtime.configureGuestHeap(0x1F00000, 0);
    EXPECT_EQ(runtime.guestHeapBase(), 0u);
    EXPECT_EQ(runtime.guestHeapLimit(), 0u);
    EXPECT_EQ(runtime.guestMalloc(16, 16), 0u);
    EXPECT_EQ(runtime.guestRealloc(0, 16, 16), 0u);
}

// Reconfiguring drops the old blocks, but guest code may still hold their addresses. The heap does
// not start a new block at such an address until it has been handed back once; otherwise a late
// free would release someone else's block.
TEST_F(GuestHeap, AStaleAddressFromBeforeAReconfigurationFreesNothing)
{
    const std::uint32_t old = runtime.guestMalloc(64, 16);
    runtime.configureGuestHeap(0, 0);
    const std::uint32_t fresh = runtime.guestMalloc(64, 16);
    EXPECT_NE(fresh, old);
    // This free uses up the stale mark and must not touch the fresh block.
    runtime.guestFree(old);
    EXPECT_EQ(runtime.guestRealloc(old, 32, 16), 0u);
    const auto used = std::count_if(runtime.heapBlocks.begin(), runtime.heapBlocks.end(),
                                    [&](const Block& b) { return !b.free && b.address == fresh; });
    EXPECT_EQ(used, 1);
    // Once the stale holder has handed it back, the address is ordinary free space again.
    runtime.guestFree(fresh);
    EXPECT_EQ(runtime.guestMalloc(64, 16), old);
}

TEST_F(GuestHeap, WatermarksRestoreOnlyWithinTheCurrentRange)
{
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().top, 0x2000000u);
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().floor, 0x1F00000u);
    struct Case {
        std::uint32_t top, floor;
        bool accepted;
    };
    // The cases build on each other, since an accepted restore changes the state for the next.
    // After 0x1FF0000 is accepted, the same top is accepted again, but 0x1FF0010 is refused: a
    // restore can keep or lower the top, not raise it. The others fail for a top beyond RAM, a
    // different floor, misalignment, or a top under the floor.
    for (const Case& c :
         {Case{0x2000010, 0x1F00000, false}, Case{0x1FF0000, 0x1E00000, false}, Case{0x1FF0008, 0x1F00000, false},
          Case{0x1FF0000, 0x1F00008, false}, Case{0x1EFFFF0, 0x1F00000, false}, Case{0x1FF0000, 0x1F00000, true},
          Case{0x1FF0000, 0x1F00000, true}, Case{0x1FF0010, 0x1F00000, false}}) {
        const auto before = runtime.asyncCallbackStackWatermarks();
        EXPECT_EQ(runtime.restoreAsyncCallbackStackWatermarks({c.top, c.floor}), c.accepted) << std::hex << c.top;
        EXPECT_EQ(runtime.asyncCallbackStackWatermarks().top, c.accepted ? c.top : before.top);
    }

    // A recorded main stack inside the range caps the reported top at its base.
    runtime.mainStackRecorded = true;
    runtime.mainStackBase = 0x1F80008;
    runtime.mainStackEnd = 0x1FC0000;
    // The base 0x1F80008 is rounded down to 16 bytes, which keeps the reported top at or below the
    // main stack.
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().top, 0x1F80000u);
    runtime.mainStackBase = 0x1E00000;
    // A main stack base below the floor pulls the top down to the floor and no further, which
    // leaves an empty range.
    EXPECT_EQ(runtime.asyncCallbackStackWatermarks().top, 0x1F00000u);
}

// An independent model of the heap over 16-byte granules: the lowest aligned start whose granules are
// all free is the first fit, because free space is always fully coalesced.
class HeapModel {
public:
    // The extent in granules is what the heap reserves; requested is the byte count that was
    // filled with the pattern of seed. The bytes between the two are not checked.
    struct Live {
        std::uint32_t granules;
        std::uint32_t requested;
        std::uint32_t seed;
    };

    // Stale starts accumulate over several reconfigurations until they are released, as the old
    // addresses may be inside the new range again.
    void configure(std::uint32_t base, std::uint32_t limit)
    {
        for (const auto& [address, block] : live)
            stale.insert(address);
        live.clear();
        m_base = base;
        m_limit = limit;
        top = base;
        m_used.assign((limit - base) / 16, false);
    }

    std::uint32_t allocate(std::uint32_t size, std::uint32_t alignment)
    {
        if (size == 0 || size > 0xFFFFFFF0u)
            return 0;
        const std::uint32_t align = (alignment > 16 && (alignment & (alignment - 1)) == 0) ? alignment : 16;
        const std::uint64_t granules = (static_cast<std::uint64_t>(size) + 15) / 16;
        // One extra entry of 0 behind the last granule lets the backward pass read index i + 1
        // without a special case. Granules free, free, used, free give 2, 1, 0, 1, 0.
        std::vector<std::uint32_t> run(m_used.size() + 1, 0); // free granules from index i on
        for (std::size_t i = m_used.size(); i-- > 0;)
            run[i] = m_used[i] ? 0 : run[i + 1] + 1;
        // The position is 64 bits wide, so adding a size near 4 GiB cannot wrap and slip under the
        // limit. The limit check also keeps the index into run within bounds.
        for (std::uint64_t start = (m_base + align - 1) / align * align; start + granules * 16 <= m_limit;
             start += align) {
            // A stale address is barred as the start of a block, but it does not count as used: a
            // block that starts lower may cover it.
            if (stale.count(static_cast<std::uint32_t>(start)) || run[(start - m_base) / 16] < granules)
                continue;
            mark(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(granules), true);
            live[static_cast<std::uint32_t>(start)] = {static_cast<std::uint32_t>(granules), size, 0};
            top = std::max<std::uint32_t>(top, static_cast<std::uint32_t>(start + granules * 16));
            return static_cast<std::uint32_t>(start);
        }
        return 0;
    }

    void release(std::uint32_t address)
    {
        // A release of a stale address just clears its mark. No live block can start there,
        // because allocate skips those addresses, so testing this first cannot hide a real
        // release.
        if (stale.erase(address))
            return;
        const auto it = live.find(address);
        if (it == live.end())
            return;
        mark(address, it->second.granules, false);
        live.erase(it);
    }

    // The address must be live. Either the whole change happens or nullopt comes back with nothing
    // altered, which lets the caller try a move. Growing from 64 to 100 bytes, for example, takes
    // 7 granules and so needs the 3 behind the block to be free.
    std::optional<std::uint32_t> resizeInPlace(std::uint32_t address, std::uint32_t size)
    {
        Live& block = live.at(address);
        const std::uint32_t granules = (size + 15) / 16;
        if (granules <= block.granules) {
            mark(address + granules * 16, block.granules - granules, false);
        } else {
            const std::uint32_t end = address + block.granules * 16;
            const std::uint32_t extra = granules - block.granules;
            // Checked before the loop, which would otherwise index past the end of m_used.
            if (end + extra * 16 > m_limit)
                return std::nullopt;
            for (std::uint32_t g = 0; g < extra; ++g)
                if (m_used[(end - m_base) / 16 + g])
                    return std::nullopt;
            mark(end, extra, true);
            top = std::max(top, address + granules * 16);
        }
        block.granules = granules;
        block.requested = size;
        return address;
    }

    std::map<std::uint32_t, Live> live;
    std::set<std::uint32_t> stale;
    // High-water mark: growth in place raises it as well as allocation, release leaves it alone,
    // and configure puts it back to the base.
    std::uint32_t top = 0;

private:
    void mark(std::uint32_t address, std::uint32_t granules, bool used)
    {
        for (std::uint32_t g = 0; g < granules; ++g)
            m_used[(address - m_base) / 16 + g] = used;
    }

    std::uint32_t m_base = 0;
    std::uint32_t m_limit = 0;
    std::vector<bool> m_used;
};

// The byte depends on both seed and position, so data from another block or copied to a shifted
// position is likely to show. Seed 1 starts with 131 >> 3 = 16, then 138 >> 3 = 17. holds repeats
// the formula, so the two must change together.
void fill(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint32_t seed)
{
    for (std::uint32_t i = 0; i < size; ++i)
        rdram[address + i] = static_cast<std::uint8_t>((seed * 131u + i * 7u) >> 3);
}

bool holds(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size, std::uint32_t seed)
{
    for (std::uint32_t i = 0; i < size; ++i)
        if (rdram[address + i] != static_cast<std::uint8_t>((seed * 131u + i * 7u) >> 3))
            return false;
    return true;
}

// The block list is sorted, contiguous, covers the range, never has two free neighbours, and its used
// blocks are exactly the model's live ones.
void expectConsistent(const PS2Runtime& runtime, const HeapModel& model, std::uint32_t base, std::uint32_t limit)
{
    ASSERT_FALSE(runtime.heapBlocks.empty());
    EXPECT_EQ(runtime.heapBlocks.front().address, base);
    std::map<std::uint32_t, std::uint32_t> used;
    for (std::size_t i = 0; i < runtime.heapBlocks.size(); ++i) {
        const Block& block = runtime.heapBlocks[i];
        ASSERT_NE(block.size, 0u);
        if (i + 1 < runtime.heapBlocks.size()) {
            ASSERT_EQ(block.address + block.size, runtime.heapBlocks[i + 1].address);
            // Two free neighbours would break the model too: its first fit looks at runs of free
            // granules and knows no borders inside free space.
            ASSERT_FALSE(block.free && runtime.heapBlocks[i + 1].free)
                << "uncoalesced at " << std::hex << block.address;
        } else {
            EXPECT_EQ(block.address + block.size, limit);
        }
        if (!block.free)
            used[block.address] = block.size;
    }
    std::map<std::uint32_t, std::uint32_t> expected;
    for (const auto& [address, live] : model.live)
        expected[address] = live.granules * 16;
    ASSERT_EQ(used, expected);
}

TEST(GuestHeapModel, RandomOperationsMatchTheModel)
{
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize(0x2000000));
    std::uint8_t* const rdram = runtime.memory.getRDRAM();
    HeapModel model;
    // A fixed seed, and modulo in pick instead of a library distribution, whose results differ
    // between implementations. A reported step number can thus be reproduced, but an added or
    // removed pick shifts all the later draws.
    std::mt19937 rng(0x5EED);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const std::uint32_t alignments[] = {0, 1, 8, 16, 24, 32, 48, 64, 128, 256};

    std::uint32_t base = 0, limit = 0, seeds = 1;
    auto reconfigure = [&] {
        // Bases vary by less than 1 KiB, so the ranges overlap and stale addresses fall into later
        // heaps. The size lies between 8 KiB and just under 40 KiB, small enough for allocations
        // to run out of room.
        base = 0x100000 + pick(64) * 16;
        limit = base + 0x2000 + pick(0x800) * 16;
        runtime.configureGuestHeap(base | (pick(2) ? 0x20000000u : 0u), limit);
        model.configure(base, limit);
    };
    // Mostly a live or stale start, and one time in eight a random granule of the range, which may
    // be free or inside a block. A quarter of the results carry the mirror bit.
    auto anyAddress = [&]() -> std::uint32_t {
        std::vector<std::uint32_t> known;
        for (const auto& [address, block] : model.live)
            known.push_back(address);
        known.insert(known.end(), model.stale.begin(), model.stale.end());
        std::uint32_t address = known.empty() || pick(8) == 0 ? base + pick((limit - base) / 16) * 16
                                                              : known[pick(static_cast<std::uint32_t>(known.size()))];
        return pick(4) == 0 ? (address | 0x20000000u) : address;
    };

    reconfigure();
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t op = pick(100);
        // One draw in ten reaches up to 0x2FFF, more than the smallest heap holds, and can also be
        // 0; the rest are 1 to 400 bytes.
        const std::uint32_t size = pick(10) == 0 ? pick(0x3000) : 1 + pick(400);
        const std::uint32_t alignment = alignments[pick(10)];
        // The shares are 45 percent malloc, 25 percent free, 29 percent realloc and 1 percent
        // reconfiguration, or about 200 new ranges in a run.
        if (op < 45) {
            const std::uint32_t got = runtime.guestMalloc(size, alignment);
            const std::uint32_t want = model.allocate(size, alignment);
            ASSERT_EQ(got, want) << "step " << step << " malloc(" << size << ", " << alignment << ")";
            if (got != 0) {
                const std::uint32_t normalised =
                    (alignment > 16 && (alignment & (alignment - 1)) == 0) ? alignment : 16;
                ASSERT_EQ(got % normalised, 0u);
                model.live[got].seed = seeds;
                fill(rdram, got, size, seeds++);
            }
        } else if (op < 70) {
            const std::uint32_t address = anyAddress();
            runtime.guestFree(address);
            model.release(address & 0x1FFFFFF);
        } else if (op < 99) {
            const std::uint32_t given = anyAddress();
            const std::uint32_t address = given & 0x1FFFFFF;
            const std::uint32_t got = runtime.guestRealloc(given, size, alignment);
            std::uint32_t want = 0;
            std::optional<HeapModel::Live> old;
            if (size == 0) {
                model.release(address);
            } else if (model.stale.erase(address) == 0 && model.live.count(address)) {
                // A copy, because the resize or the release below changes or removes the entry
                // before the contents are checked.
                old = model.live.at(address);
                if (auto inPlace = model.resizeInPlace(address, size)) {
                    want = *inPlace;
                } else {
                    // Allocating before releasing matters: the new block cannot overlap the old
                    // one, and if there is no room the old one remains. The reverse order would
                    // predict other addresses than the heap returns.
                    want = model.allocate(size, alignment);
                    if (want != 0)
                        model.release(address);
                }
            }
            ASSERT_EQ(got, want) << "step " << step << " realloc(" << std::hex << given << ", " << std::dec << size
                                 << ")";
            if (got != 0) {
                if (old) {
                    // Just the bytes that were filled and still fit are compared: growing from 100
                    // to 200 checks 100, shrinking to 40 checks 40. This has to come before the
                    // new fill.
                    const std::uint32_t kept = std::min(old->requested, size);
                    ASSERT_TRUE(holds(rdram, got, kept, old->seed)) << "contents lost at step " << step;
                }
                model.live[got].requested = size;
                model.live[got].seed = seeds;
                fill(rdram, got, size, seeds++);
            }
        } else {
            reconfigure();
        }
        ASSERT_EQ(runtime.guestHeapTop(), model.top) << "step " << step;
        // The full walk over blocks and contents is costly, so it runs every 64 steps, while the
        // returned addresses and the high-water mark are compared as the steps go.
        if (step % 64 == 0) {
            expectConsistent(runtime, model, base, limit);
            for (const auto& [address, block] : model.live)
                ASSERT_TRUE(holds(rdram, address, block.requested, block.seed)) << "block overwritten at step " << step;
        }
    }
}

} // namespace
