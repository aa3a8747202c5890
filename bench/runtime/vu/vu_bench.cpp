// Slots per second of the VU interpreter. The upper path in use follows JXO_VU_FASTPATH (run once as
// is and once with JXO_VU_FASTPATH=0 for the reference path).
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>

#include "runtime/machine/ps2_memory.h"
#include "tests/runtime/vu/vu_machine.h"

using namespace vutest;

namespace {

// Random upper operations over every listed row, lower halves empty, finite operands.
void fillUpperStream(VuMachine& m, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    // The flag records which table an index came from, because indices 0 to 63 occur in both and
    // the two are encoded differently below. Entries with kind 0 are left out, so each listed row
    // is equally likely to be drawn.
    std::vector<std::pair<bool, unsigned>> rows;
    for (unsigned k = 0; k < 64; ++k)
        if (jxo::vu::detail::kUpper[k].kind != 0)
            rows.emplace_back(false, k);
    for (unsigned k = 0; k < 128; ++k)
        if (jxo::vu::detail::kUpperSpecial[k].kind != 0)
            rows.emplace_back(true, k);
    // At 8 bytes a slot, 2048 slots fill the 16 KiB of code memory exactly.
    std::vector<Slot> slots(2048);
    for (Slot& s : slots) {
        const auto [special, index] = rows[rng() % rows.size()];
        // Destination mask in bits 21 to 24, then two 5-bit register fields. The bits above stay
        // clear, so no slot carries the E bit that would end the program early.
        std::uint32_t upper = ((rng() % 16) << 21) | ((rng() % 32) << 16) | ((rng() % 32) << 11);
        // A special row splits its index: the upper five bits go to bit 6 and up, the low two
        // beside 0x3C. Index 47 gives 11 << 6 | 0x3C | 3 = 0x2FF. An ordinary row keeps its index
        // in the low six bits and has a random destination register at bit 6.
        upper |= special ? (((index >> 2) << 6) | 0x3C | (index & 3)) : (((rng() % 32) << 6) | index);
        s = Slot{0x8000033Cu, upper};
    }
    place(m.code.data(), 0, slots);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    // Starts at 1 because vf0 is a hardware constant.
    for (unsigned r = 1; r < 32; ++r)
        m.setVf(r, value(rng), value(rng), value(rng), value(rng));
}

const char* upperPathLabel() { return jxo::vu::settings().fastPath ? "fast path" : "reference path"; }

void BM_UpperOnlySlots(benchmark::State& state)
{
    VuMachine m;
    fillUpperStream(m, 7);
    // Taken after the registers are filled and put back before each pass. Otherwise each pass
    // would start from the previous one's results, and the operands would drift away from the
    // chosen range. The copy back is inside the timed loop.
    const VU1State start = m.vu->state;
    std::uint64_t slots = 0;
    for (auto _ : state) {
        m.vu->state = start;
        m.execute(0, 2048);
        slots += 2048;
        benchmark::DoNotOptimize(m.vu->state.vf[5]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(slots));
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
    state.SetLabel(upperPathLabel());
}
BENCHMARK(BM_UpperOnlySlots);

} // namespace

namespace {
void BM_UniformAddSlots(benchmark::State& state)
{
    VuMachine m;
    std::string text;
    // Destinations cycle through vf1 to vf30 and first sources through vf2 to vf30. The periods 30
    // and 29 differ, so the distance between the two registers shifts from lap to lap: slot 0 is
    // vf1 from vf2, slot 30 is vf1 from vf3. Every thirtieth slot, from k = 2, also rewrites the
    // shared source vf3.
    for (int k = 0; k < 2048; ++k)
        text += "add.xyzw vf" + std::to_string(1 + k % 30) + ", vf" + std::to_string(2 + k % 29) + ", vf3\n";
    m.load(text);
    std::uint64_t slots = 0;
    for (auto _ : state) {
        // Registers are not restored here, so sums carry over from one pass to the next.
        m.execute(0, 2048);
        slots += 2048;
    }
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UniformAddSlots);
} // namespace

namespace {

// The transform-and-kick loop over `count` vertices, matrix at 300, tag at 400.
std::string transformAndKick(unsigned count) { return vutest::transformAndKickProgram(count, 300, 400); }

void BM_TransformAndKick(benchmark::State& state)
{
    VuMachine m;
    const unsigned count = 200;
    m.load(transformAndKick(count));
    std::mt19937 rng(3);
    for (unsigned v = 0; v < count; ++v) {
        // The cast comes before the subtraction so that the result can be negative: 0 becomes -100
        // and 199 becomes 99. The vertices take quadwords 0 to 199, clear of the matrix at 300 to
        // 303.
        const std::int32_t xyz[4] = {static_cast<std::int32_t>(rng() % 200) - 100,
                                     static_cast<std::int32_t>(rng() % 200) - 100,
                                     static_cast<std::int32_t>(rng() % 200) - 100, 0};
        std::memcpy(m.data.data() + 16 * v, xyz, 16);
    }
    const float columns[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 2}};
    std::memcpy(m.data.data() + 300 * 16, columns, sizeof columns);
    // A GIF tag with NLOOP = 200, EOP set and NREG = 1, so 200 quadwords of data belong to it.
    // NLOOP has 15 bits; a count of 32768 or more would spill into EOP.
    const std::uint64_t tag[2] = {count | (1ull << 15) | (1ull << 60), 0x5};
    std::memcpy(m.data.data() + 400 * 16, tag, 16);
    PS2Memory memory;
    std::uint64_t packets = 0;
    memory.gifPacketCallback = [&](const std::uint8_t*, std::uint32_t) { ++packets; };
    std::uint64_t slots = 0;
    for (auto _ : state) {
        // The slots are taken from the interpreter's own counter, since 65536 is only an upper
        // limit and not the length of a run.
        const std::uint64_t before = m.vu->interpretedSlots;
        m.execute(0, 65536, &memory);
        slots += m.vu->interpretedSlots - before;
    }
    // Guards against reporting a rate for a program that never reached its kick.
    if (packets == 0)
        state.SkipWithError("no packet was kicked");
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
    state.counters["slots/call"] = static_cast<double>(slots) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TransformAndKick);

// Random upper operations with random lower operations: integer, memory, moves, flags, divide and
// the cheap elementary functions; no branches and no XGKICK.
void BM_RandomKickFreeSlots(benchmark::State& state)
{
    std::mt19937 rng(11);
    auto r = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    // Register numbers start at 1, so vf0 and vi0 are never picked as operands by these helpers.
    auto vf = [&] { return "vf" + std::to_string(1 + r(31)); };
    auto vi = [&] { return "vi" + std::to_string(1 + r(15)); };
    auto lane = [&] { return std::string(1, "xyzw"[r(4)]); };
    const char* dests[] = {"", ".x", ".xy", ".xyz", ".w", ".yzw"};
    auto dest = [&] { return std::string(dests[r(6)]); };
    std::vector<std::string> lowers;
    for (int k = 0; k < 2048; ++k) {
        std::string l;
        // Values 0 to 22 have a case of their own; 23 falls to the default, so about one slot in
        // 24 has an empty lower half.
        switch (r(24)) {
        // Loads read quadwords 0 to 63 and stores write 64 to 127, both from base vi0, which is
        // zero. Keep the ranges apart: data memory is not restored between passes, and a store
        // into the load range would change what later passes read.
        case 0: l = "lq" + dest() + " " + vf() + ", " + std::to_string(r(64)) + "(vi0)"; break;
        case 1: l = "sq" + dest() + " " + vf() + ", " + std::to_string(r(64) + 64) + "(vi0)"; break;
        case 2: l = "ilw.x " + vi() + ", " + std::to_string(r(64)) + "(vi0)"; break;
        case 3: l = "isw.y " + vi() + ", " + std::to_string(r(64) + 64) + "(vi0)"; break;
        case 4: l = "iaddiu " + vi() + ", " + vi() + ", " + std::to_string(r(0x7FFF)); break;
        case 5: l = "isubiu " + vi() + ", " + vi() + ", " + std::to_string(r(100)); break;
        case 6: l = "iadd " + vi() + ", " + vi() + ", " + vi(); break;
        case 7: l = "iand " + vi() + ", " + vi() + ", " + vi(); break;
        // Gives -15 to 15, within the signed 5-bit immediate.
        case 8: l = "iaddi " + vi() + ", " + vi() + ", " + std::to_string(static_cast<int>(r(31)) - 15); break;
        case 9: l = "move" + dest() + " " + vf() + ", " + vf(); break;
        case 10: l = "mr32" + dest() + " " + vf() + ", " + vf(); break;
        case 11: l = "div q, " + vf() + lane() + ", " + vf() + lane(); break;
        case 12: l = "sqrt q, " + vf() + lane(); break;
        case 13: l = "rsqrt q, " + vf() + lane() + ", " + vf() + lane(); break;
        case 14: l = "mtir " + vi() + ", " + vf() + lane(); break;
        case 15: l = "mfir" + dest() + " " + vf() + ", " + vi(); break;
        case 16: l = "fcand vi1, " + std::to_string(r(0xFFFFFF)); break;
        case 17: l = "fmand " + vi() + ", " + vi(); break;
        case 18: l = "fsand vi1, 0xfff"; break;
        case 19: l = "esadd p, " + vf(); break;
        case 20: l = "ercpr p, " + vf() + lane(); break;
        case 21: l = "mfp" + dest() + " " + vf() + ", p"; break;
        case 22: l = "fcset " + std::to_string(r(0xFFFFFF)); break;
        default: l = "nop"; break;
        }
        lowers.push_back(l);
    }
    VuMachine m;
    fillUpperStream(m, 9);
    for (std::uint32_t k = 0; k < 2048; ++k) {
        std::uint32_t upper;
        std::memcpy(&upper, m.code.data() + k * 8 + 4, 4);
        const Slot s = assembleSlot("nop | " + lowers[k]);
        // The lower word is the first four bytes of a slot, so this replaces only that half. The
        // random upper operation stays, and the assembled "nop" is dropped.
        std::memcpy(m.code.data() + k * 8, &s.lower, 4);
    }
    const VU1State start = m.vu->state;
    std::uint64_t slots = 0;
    for (auto _ : state) {
        m.vu->state = start;
        m.execute(0, 2048);
        // A fixed count works because no lower operation branches and no upper word has the E bit,
        // so a pass runs straight through all 2048 slots.
        slots += 2048;
    }
    state.counters["slots/s"] = benchmark::Counter(static_cast<double>(slots), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RandomKickFreeSlots);

} // namespace
