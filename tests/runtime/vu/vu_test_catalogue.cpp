/*
 * Assembles small VU programs and publishes them as the block and program catalogues that the
 * runtime looks up. Each entry pairs the code bytes with a function that executes them through
 * runBlockSlots(), a small slot interpreter covering just the lower instructions these programs
 * use. The functions find their own code through testCatalogue(), which builds everything on first
 * use and keeps it for the life of the process, so the raw pointers in the entries stay valid.
 * Block functions count their calls, and two entries deliberately give results that differ from
 * their code.
 */
#include "vu_test_catalogue.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/support/vu_asm/vu_asm.h"

namespace vutest {

// Eight slots that loop: the branch in slot 6 goes to 48 + 8 - 7 * 8 = 0. The catalogue also holds
// the tail from slot 3 as a block of its own.
const char* const kStraightRun = R"(
        addw.x vf1, vf1, vf0
        addw.y vf1, vf1, vf0
        addw.z vf1, vf1, vf0
        addw.w vf1, vf1, vf0
        mulw.x vf2, vf1, vf0
        mulw.y vf2, vf1, vf0
        nop | b -7
        addw.x vf3, vf3, vf0
)";
const char* const kKickProgram = R"(
        nop | iaddiu vi1, vi0, 0x10
        nop | xgkick vi1
        nop | iaddiu vi1, vi0, 0x20
        nop | xgkick vi1
        nop !e
        addw.x vf4, vf4, vf0
)";
// Split into two blocks at slot 4, the target of the branch in slot 2. Flags are read four slots
// late, so the fmand in slots 4, 5 and 6 see the flags of slots 0, 1 and 2, which the first block
// has to hand over in the flag ring.
const char* const kRingProgram = R"(
        sub.x vf2, vf0, vf1
        sub.y vf2, vf0, vf1
        nop | b 1
        nop
        nop | fmand vi2, vi3
        sub.z vf2, vf0, vf1 | fmand vi4, vi3
        nop | fmand vi5, vi3 !e
        nop
)";
// These two and kStraightRun begin with the same slot, so the first eight bytes cannot tell them
// apart; the difference starts in slot 1.
const char* const kSameFirstA = "addw.x vf1, vf1, vf0\naddw.y vf1, vf1, vf0 !e\nnop";
const char* const kSameFirstB = "addw.x vf1, vf1, vf0\naddw.z vf1, vf1, vf0 !e\nnop";
const char* const kPlanted = "addw.z vf5, vf5, vf0\nnop !e\nnop";
// vi0 always equals itself, so the branch is never taken and control falls through past slot 1.
const char* const kTopBranch = "nop | ibne vi0, vi0, 5\naddw.x vf6, vf6, vf0";
// Seven slots, one more than kKickProgram, with a different first slot.
const char* const kKickProgramShort = R"(
        nop | iaddiu vi5, vi0, 1
        nop | iaddiu vi1, vi0, 0x10
        nop | xgkick vi1
        nop | iaddiu vi1, vi0, 0x20
        nop | xgkick vi1
        nop !e
        addw.x vf4, vf4, vf0
)";

int g_blockCalls[16];
// Number of coming kicks that runBlockSlots() drops instead of executing.
int g_skipKicks = 0;

// Runs the slots in order and applies a taken branch or the end bit only after the last one. A
// block must therefore stop right after the delay slot of its branch or end bit.
void runBlockSlots(VU1InterpreterBase& base, unsigned int pc, const unsigned char* code, unsigned int slots)
{
    VU1Interpreter& vu = static_cast<VU1Interpreter&>(base);
    const std::uint32_t k = vu.flagRingIndex;
    vu.state.pc = pc;
    bool taken = false;
    std::uint32_t target = 0;
    bool endBit = false;
    for (unsigned s = 0; s < slots; ++s) {
        const std::uint32_t addr = pc + 8 * s;
        std::uint32_t lower, upper;
        std::memcpy(&lower, code + 8 * s, 4);
        std::memcpy(&upper, code + 8 * s + 4, 4);
        jxo::vu::SlotIR ir;
        jxo::vu::decodeSlot(lower, upper, ir);
        const bool iBit = (upper >> 31) & 1;
        if (iBit)
            vu.state.i = lower;
        const unsigned op = lower >> 25;
        // Entry (k + s) & 3 still holds the flags from four slots ago. It must be read here,
        // before this slot's own flags overwrite it below.
        if (!iBit && (op == 26 || op == 18 || op == 19 || op == 28))
            vu.delayedFlags = vu.flagRing[(k + s) & 3];
        vu.execUpperFast(ir);
        vu.flagRing[(k + s) & 3] = jxo::vu::FlagRecord{vu.state.mac, vu.state.clip, vu.state.status, 0};
        if (!iBit && ir.lowerKind == 0) {
            const unsigned it = (lower >> 16) & 15, is = (lower >> 11) & 15;
            const std::int32_t imm11 = static_cast<std::int32_t>(lower << 21) >> 21;
            const std::uint32_t rel = (addr + 8 + static_cast<std::uint32_t>(imm11) * 8) & 0x3FFF;
            auto sext = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::int16_t>(v)); };
            std::int32_t* vi = vu.state.vi;
            switch (op) {
            case 8:
                // Register 0 is never a destination, so vi0 stays zero.
                if (it)
                    vi[it] = sext(vi[is] + static_cast<std::int32_t>((((lower >> 21) & 0xF) << 11) | (lower & 0x7FF)));
                break;
            case 26:
                if (it)
                    vi[it] = static_cast<std::int32_t>((static_cast<std::uint32_t>(vi[is]) & 0xFFFF)
                                                       & (vu.delayedFlags.mac & 0xFFFF));
                break;
            case 32:
                taken = true;
                target = rel;
                break;
            case 33:
                taken = true;
                target = rel;
                if (it)
                    vi[it] = static_cast<std::int32_t>((addr + 16) / 8);
                break;
            case 41:
                // Compares 16 bits because iaddiu stores sign-extended values and fmand
                // zero-extended ones: -1 and 0xFFFF must count as equal.
                if ((vi[is] & 0xFFFF) != (vi[it] & 0xFFFF)) {
                    taken = true;
                    target = rel;
                }
                break;
            case 64:
                // Matches xgkick, whose low 11 bits are 0x6FC: 27 * 4 + 0 = 108, and the low six
                // bits are 60.
                if ((((lower >> 6) & 0x1F) * 4 + (lower & 3)) == 108 && (lower & 0x3F) >= 60) {
                    vu.state.pc = addr;
                    if (g_skipKicks > 0)
                        --g_skipKicks;
                    else
                        vu.xgkick(addr, is);
                }
                break;
            default: break;
            }
            // taken stays set for the rest of the block, so the pending flag makes the first taken
            // branch win.
            if (taken && !vu.state.branchPending) {
                vu.state.branchPending = 1;
                vu.state.branchTarget = target;
            }
        }
        if (upper & (1u << 30))
            endBit = true;
        vu.state.vf[0] = VU1Vector{0, 0, 0, 1.0f};
        vu.state.vi[0] = 0;
        vu.macPending = 0;
        vu.state.pc = addr + 8;
    }
    // Leaves the index on the oldest entry, so the next block's delayed reads continue across the
    // boundary.
    vu.flagRingIndex = (k + slots) & 3;
    const std::uint32_t next = pc + 8 * slots;
    vu.state.pc = vu.state.branchPending ? vu.state.branchTarget : (next >= vu.codeSizeForBlocks ? 0 : next);
    vu.state.branchPending = 0;
    if (endBit)
        vu.state.ended = 1;
}

namespace {

std::vector<unsigned char> bytesOf(const char* text, unsigned from = 0, unsigned count = ~0u)
{
    const auto slots = assemble(text);
    std::vector<unsigned char> out;
    // Written as k - from < count because from + count would overflow with the default count.
    for (unsigned k = from; k < slots.size() && k - from < count; ++k) {
        const unsigned char* l = reinterpret_cast<const unsigned char*>(&slots[k].lower);
        const unsigned char* u = reinterpret_cast<const unsigned char*>(&slots[k].upper);
        out.insert(out.end(), l, l + 4);
        out.insert(out.end(), u, u + 4);
    }
    return out;
}

// Each Index may appear in only one catalogue entry, since the function finds its code by its own
// address. The search result is used unchecked, so the entry must exist.
template <int Index>
void countedBlock(VU1InterpreterBase& vu, unsigned int pc)
{
    ++g_blockCalls[Index];
    const VuAotBlock& self = *std::find_if(testCatalogue().blocks.begin(), testCatalogue().blocks.end(),
                                           [](const VuAotBlock& b) { return b.fn == &countedBlock<Index>; });
    runBlockSlots(vu, pc, self.code, self.slots);
}

void plantedBlock(VU1InterpreterBase& vu, unsigned int pc)
{
    const auto& cat = testCatalogue();
    const VuAotBlock& self =
        *std::find_if(cat.blocks.begin(), cat.blocks.end(), [](const VuAotBlock& b) { return b.fn == &plantedBlock; });
    runBlockSlots(vu, pc, self.code, self.slots);
    // The slots write only vf5.z, so x ends 1 above what interpreting the same bytes gives.
    vu.state.vf[5].x += 1.0f;
}

// A whole program made of one program block: it runs only when the budget holds all of it.
template <int Index>
std::uint32_t straightProgram(VU1InterpreterBase& vu, unsigned char*, unsigned int, unsigned int entry,
                              unsigned int maxSlots, unsigned int& finished)
{
    const VU1Interpreter::ProgEntry& self = testCatalogue().progs[Index];
    const auto slots = static_cast<std::uint32_t>(self.imageSlots);
    const jxo::vu::FlagRecord entryFlags{vu.state.mac, vu.state.clip, vu.state.status, 0};
    finished = 0;
    // Too small a budget runs nothing: the pc stays at the entry and all four ring entries take
    // the current flags.
    if (maxSlots < slots) {
        vu.state.pc = entry;
        for (auto& e : vu.flagRing)
            e = entryFlags;
        vu.flagRingIndex = 0;
        return 0;
    }
    // Drops the kick at 0x10 and keeps the one at 0x20.
    if (Index == 1)
        g_skipKicks = 1; // the faulty program: one packet less
    vu.codeSizeForBlocks = 16384;
    runBlockSlots(vu, entry, self.image, slots);
    g_skipKicks = 0;
    // Rotates the ring so that index 0 is the oldest. Six slots from index 0 end at index 2, so
    // entries 2, 3, 0, 1 become slots 2, 3, 4, 5.
    jxo::vu::FlagRecord oldestFirst[4];
    for (unsigned j = 0; j < 4; ++j)
        oldestFirst[j] = vu.flagRing[(vu.flagRingIndex + j) & 3];
    std::memcpy(vu.flagRing, oldestFirst, sizeof oldestFirst);
    vu.flagRingIndex = 0;
    finished = vu.state.ended ? 1 : 0;
    return slots;
}

TestCatalogue build()
{
    TestCatalogue c;
    struct Def {
        std::vector<unsigned char> code;
        std::uint32_t endsProgram;
        void (*fn)(VU1InterpreterBase&, unsigned int);
    };
    std::vector<Def> defs = {
        {bytesOf(kStraightRun), 0, &countedBlock<0>},    {bytesOf(kStraightRun, 3), 0, &countedBlock<1>},
        {bytesOf(kKickProgram), 1, &countedBlock<2>},    {bytesOf(kRingProgram, 0, 4), 0, &countedBlock<3>},
        {bytesOf(kRingProgram, 4), 1, &countedBlock<4>}, {bytesOf(kSameFirstA), 1, &countedBlock<5>},
        {bytesOf(kSameFirstB), 1, &countedBlock<6>},     {bytesOf(kPlanted), 1, &plantedBlock},
        {bytesOf(kTopBranch), 0, &countedBlock<7>},
    };
    // Sorted by first slot; entries with the same first slot keep their order.
    std::stable_sort(defs.begin(), defs.end(), [](const Def& a, const Def& b) {
        std::uint64_t x, y;
        std::memcpy(&x, a.code.data(), 8);
        std::memcpy(&y, b.code.data(), 8);
        return x < y;
    });
    for (Def& d : defs)
        c.blockCode.push_back(std::move(d.code));
    // The code has been moved out of defs, so the key comes from blockCode, which has the same
    // sorted order.
    for (std::size_t k = 0; k < defs.size(); ++k) {
        std::uint64_t first;
        std::memcpy(&first, c.blockCode[k].data(), 8);
        c.blocks.push_back(VuAotBlock{first, static_cast<std::uint32_t>(c.blockCode[k].size() / 8), defs[k].endsProgram,
                                      c.blockCode[k].data(), defs[k].fn});
    }
    c.progImages = {bytesOf(kKickProgram), bytesOf(kKickProgramShort)};
    c.progChunks = {{{0, 6}}, {{0, 7}}};
    // Placeholders that testCatalogue() fills in; there must be one per image.
    c.progs.push_back(VU1Interpreter::ProgEntry{});
    c.progs.push_back(VU1Interpreter::ProgEntry{});
    return c;
}

} // namespace

const TestCatalogue& testCatalogue()
{
    static TestCatalogue c = [] {
        TestCatalogue t = build();
        for (std::size_t k = 0; k < t.progImages.size(); ++k) {
            std::uint64_t first;
            std::memcpy(&first, t.progImages[k].data(), 8);
            // The position k must match the template index, because straightProgram reads
            // progs[Index] to find its image.
            t.progs[k] = VU1Interpreter::ProgEntry{0,
                                                   first,
                                                   t.progImages[k].data(),
                                                   t.progImages[k].size() / 8,
                                                   reinterpret_cast<const std::uint32_t(*)[2]>(t.progChunks[k].data()),
                                                   static_cast<std::uint32_t>(t.progChunks[k].size()),
                                                   static_cast<std::uint32_t>(k),
                                                   1,
                                                   k == 0 ? &straightProgram<0> : &straightProgram<1>};
        }
        return t;
    }();
    return c;
}

} // namespace vutest

namespace jxo::vu {

// The link point: this program's catalogues are the test ones.
const Catalogues& catalogues()
{
    static const Catalogues c{
        vutest::testCatalogue().blocks.data(), vutest::testCatalogue().blocks.size(), "7e57ca7a1090c0de",
        vutest::testCatalogue().progs.data(),  vutest::testCatalogue().progs.size(),  "7e57ca7a1090c0df"};
    return c;
}

} // namespace jxo::vu
