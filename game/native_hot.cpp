/*
 * Puts thunks in front of translated guest functions so that natively compiled versions run in
 * their place. registerAll copies the rows into g_entries, clears their states and installs the
 * thunks; a thunk's first call compares guest memory with the words its native function was made
 * from and settles which version runs from then on. The counters raised on the way are printed at
 * exit. The Clock functions at the end are the slow paths on which native code hands its clock
 * state to the runtime and takes it back.
 */
#include "game/native_hot.h"
#include "runtime/machine/ps2_address_map.h"

#include "game/car_engine.h"
#include "game/patch_slots.h"
#include "game/widescreen.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace jxo_native {

bool kSprFast = jxo::env::onUnlessStartsWithZero("JXO_GATE4_SPR_FAST");
std::uint64_t g_calls[kRowCount] = {};
std::uint64_t g_fallbacks = 0;

namespace {

// The word count is part of a row's identity: the overload that gathers the translated code's
// entries accepts one only if both address and count agree.
struct Row {
    std::uint32_t address;
    std::uint64_t words;
};
// The position in this table is the row number used for g_entries, g_state, g_calls and the
// thunks, so rows handed to registerAll must keep this order.
constexpr Row kRows[kRowCount] = {
    {0x222EB8, 1022}, {0x223F18, 482}, {0x22D810, 606}, {0x227298, 1038}, {0x20E300, 380}, {0x2A2EF0, 642},
    {0x297288, 372},  {0x2158D8, 192}, {0x206388, 324}, {0x226460, 398},  {0x22D390, 114}, {0x2118B8, 108},
    {0x20D028, 962},  {0x202708, 804}, {0x23A290, 580}, {0x20E8F0, 112},  {0x201540, 590}, {0x29AC38, 594},
    {0x2A2E98, 22},   {0x208BE0, 310}, {0x240990, 46},  {0x209EA0, 100},  {0x2D2C40, 36},  {0x2D2348, 36},
    {0x2086A0, 238},  {0x2191F8, 176}, {0x203560, 324}, {0x20AD90, 16},   {0x221550, 210},
};

// "sub_", eight upper-case digits, "_0x" and the lower-case address: the translated function's name.
const std::array<std::array<char, 24>, kRowCount>& names()
{
    // Row 0 becomes "sub_00222EB8_0x222eb8", 21 characters; even an address of eight hex digits
    // would fill the 24 bytes exactly, terminator included. The array is static, so pointers from
    // rowName stay valid.
    static const auto s_names = [] {
        std::array<std::array<char, 24>, kRowCount> n{};
        for (unsigned i = 0; i < kRowCount; ++i)
            std::snprintf(n[i].data(), n[i].size(), "sub_%08X_0x%x", kRows[i].address, kRows[i].address);
        return n;
    }();
    return s_names;
}

// The rows the thunks run, as registration installed them; 0 not tested, 1 native, 2 translated.
Entry g_entries[kRowCount];
int g_state[kRowCount];

// A TranslatedFunction carries no user data, so the row number is built into the function itself,
// one instance per row.
template <unsigned N>
void thunk(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Entry& entry = g_entries[N];
    // The comparison waits for the first call and so sees guest memory as it is then, not as it
    // was at registration. The result holds until registerAll resets it; later calls do not
    // compare again.
    if (g_state[N] == 0) {
        if (wordsMatch(rdram, entry)) {
            g_state[N] = 1;
        } else {
            g_state[N] = 2;
            // Counts rows that fell back, not calls: this branch runs once per registration for a
            // row, and later translated calls are not counted.
            ++g_fallbacks;
            std::fprintf(stderr, "[kv4-native] %s: guest code differs from its generation words; original kept\n",
                         entry.name);
        }
    }
    if (g_state[N] == 1) {
        ++g_calls[N];
        entry.native(rdram, ctx, runtime);
    } else {
        entry.translated(rdram, ctx, runtime);
    }
}

template <unsigned... N>
constexpr std::array<TranslatedFunction, sizeof...(N)> thunkTable(std::integer_sequence<unsigned, N...>)
{
    // The expansion keeps the sequence order, so element N is thunk<N>.
    return {&thunk<N>...};
}
constexpr auto kThunks = thunkTable(std::make_integer_sequence<unsigned, kRowCount>{});

// The widescreen reader's slot at `address` when `registered` is that reader.
template <int... K>
TranslatedFunction* readerSlotOf(std::uint32_t address, TranslatedFunction registered, std::integer_sequence<int, K...>)
{
    // Address and registered function must both fit the same reader. Otherwise the slot stays null
    // and the caller leaves the address alone.
    TranslatedFunction* slot = nullptr;
    ((address == jxo::patches::kWsReaders[K] && registered == &jxo::patches::patch_ws_reader<K>
          ? (slot = &jxo::patches::Slot<jxo::patches::kWsReaders[K]>::function, 0)
          : 0),
     ...);
    return slot;
}

} // namespace

// None of these four accessors checks its index; row must be below kRowCount.
std::uint32_t rowAddress(unsigned row) { return kRows[row].address; }
const char* rowName(unsigned row) { return names()[row].data(); }
std::uint64_t rowWordCount(unsigned row) { return kRows[row].words; }
TranslatedFunction thunkOf(unsigned row) { return kThunks[row]; }

bool wordsMatch(const std::uint8_t* rdram, const Entry& entry)
{
    // Comes before the rdram test on purpose of order: an entry without generation words matches
    // even when there is no memory to read.
    if (entry.wordCount == 0)
        return true;
    if (!rdram)
        return false;
    for (std::uint64_t i = 0; i < entry.wordCount; ++i) {
        const std::uint32_t address = entry.words[i].address;
        std::uint8_t bytes[4];
        if (ps2_map::inScratchpadWindow(address)) {
            const std::uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
            if (!scratchpad)
                return false;
            for (std::uint32_t b = 0; b < 4; ++b)
                bytes[b] = scratchpad[(address + b) & ps2_map::kScratchpadMask];
        } else {
            // With bit 30 clear, the mask drops the segment bits, so 0x80222EB8 and 0x20222EB8
            // both read offset 0x222EB8. Addresses with bit 30 set that are not in the scratchpad
            // window read from offset 0.
            const std::uint32_t offset =
                address < 0x20000000u || (address & 0x40000000u) == 0 ? address & ps2_map::kRdramMask : 0;
            // Masking each byte keeps a word that starts in the last three bytes of RDRAM inside
            // the buffer by wrapping to its start.
            for (std::uint32_t b = 0; b < 4; ++b)
                bytes[b] = rdram[(offset + b) & ps2_map::kRdramMask];
        }
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        if (word != entry.words[i].word)
            return false;
    }
    return true;
}

void reportAtExit()
{
    std::fprintf(stderr, "[kv4-native] calls:");
    for (unsigned i = 0; i < kRowCount; ++i)
        std::fprintf(stderr, " %s=%llu", rowName(i), static_cast<unsigned long long>(g_calls[i]));
    std::fprintf(stderr, " fallbacks=%llu\n", static_cast<unsigned long long>(g_fallbacks));
    jxo_car::reportAtExit();
}

void registerAll(PS2Runtime& runtime, const Entry* rows, unsigned count)
{
    // rows must hold at least this many entries after the limit, since row i is read from rows[i].
    count = std::min(count, kRowCount);
    // The minimum is taken in 64 bits before narrowing: 4294967297 ends as count, where an early
    // cast would have made it 1. Text without digits gives 0 and installs nothing.
    if (const char* limit = jxo::env::nonEmptyOrNull("JXO_KV4_NATIVE_COUNT"))
        count = static_cast<unsigned>(std::min<unsigned long long>(std::strtoull(limit, nullptr, 10), count));
    std::size_t registered = 0;
    std::size_t wrapped = 0;
    for (unsigned i = 0; i < kRowCount; ++i) {
        // Runs over all 29 rows, so rows past the limit are blanked and no state from an earlier
        // registration survives.
        g_entries[i] = i < count ? rows[i] : Entry{};
        if (!g_entries[i].name)
            g_entries[i].name = rowName(i);
        g_state[i] = 0;
    }
    for (unsigned i = 0; i < count; ++i) {
        const Entry& entry = g_entries[i];
        if (!entry.translated || !entry.native || !runtime.hasFunction(entry.address))
            continue;
        const TranslatedFunction present = runtime.lookupFunction(entry.address);
        // A thunk goes in only where the translated function is still found, directly or in a
        // reader's slot. An address that holds some other function keeps it.
        if (present == entry.translated) {
            runtime.registerFunction(entry.address, kThunks[i]);
            ++registered;
        } else if (TranslatedFunction* slot =
                       readerSlotOf(entry.address, present, std::make_integer_sequence<int, 9>{});
                   slot && *slot == entry.translated) {
            *slot = kThunks[i];
            ++wrapped;
        }
    }
    // The total is always the table size: a limit of 5 with five direct hits prints "5 of 29
    // registered, 0 more".
    std::fprintf(stderr,
                 "[kv4-native] native hot functions: %zu of %zu registered, %zu more behind a widescreen wrapper\n",
                 registered, static_cast<std::size_t>(kRowCount), wrapped);
    std::fprintf(stderr, "[kv4-car] native vertex block loop (func_222EB8): %s\n",
                 jxo_car::kEnabled ? (jxo_car::kVerify ? "verify" : "on") : "off (JXO_KV4_NATIVE_BUILDER=0)");
    // registerAll may run more than once, and without this flag atexit would print the report once
    // per call.
    static bool s_reportRegistered = false;
    if (!s_reportRegistered) {
        s_reportRegistered = true;
        std::atexit(&reportAtExit);
    }
}

// The order matters: the clock state is written back before the checkpoint so the runtime works
// with current values, and taken up again after it. state is a copy, so callers must continue with
// the returned one.
Clock::State Clock::slow(PS2Runtime* runtime, R5900Context* ctx, State state)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    PS2HotClock::writeBack(base, ctx, state);
    base->gate3CheckpointV1(ctx);
    PS2HotClock::rearm(base, ctx, state);
    return state;
}

// Same hand-off around raising an exception. The clock belongs to ctx while the exception goes to
// target, which is passed separately.
Clock::State Clock::signalSlow(PS2Runtime* runtime, R5900Context* ctx, R5900Context* target, PS2Exception code,
                               State state)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    PS2HotClock::writeBack(base, ctx, state);
    PS2Runtime::SignalException(target, code);
    PS2HotClock::rearm(base, ctx, state);
    return state;
}

// Same hand-off around the runtime's break handling, which gets rdram and target; the clock is
// again written back and rearmed through ctx.
Clock::State Clock::brkSlow(PS2Runtime* runtime, R5900Context* ctx, std::uint8_t* rdram, R5900Context* target,
                            State state)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    PS2HotClock::writeBack(base, ctx, state);
    runtime->handleBreak(rdram, target);
    PS2HotClock::rearm(base, ctx, state);
    return state;
}

} // namespace jxo_native
