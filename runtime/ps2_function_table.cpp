// The function table: registration, the page table and map, lookup with the dispatch history, and the
// miss handler that recovers a guest that jumped where no function is registered.
#include "ps2_dispatch_history.h"
#include "ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

constinit thread_local DispatchHistory g_dispatchHistory;
bool g_dispatchHistoryOn = jxo::env::onWhenNotExactlyZero("JXO_DISPATCH_HISTORY");

namespace {

constexpr std::uint32_t kRecoverLimit = 8192;
// Compared with <=, so the first 256 recoveries of a run are logged; later ones happen silently.
constexpr std::uint32_t kRecoverLogLimit = 255;
constexpr std::uint32_t kLowRecoverLimit = 4095;
constexpr std::uint32_t kLowRecoverLogLimit = 127;
// Guest code lives at and above the executable's base; lower addresses are never a recovery target.
constexpr std::uint32_t kRecoveryFloor = 0x100000;
// Reduces an address to an offset within 32 MB of RDRAM.
constexpr std::uint32_t kRdramMask = 0x1FFFFFF;

// Kept per thread, so one thread's failed dispatches do not use up another's allowance.
thread_local std::uint32_t s_recoverCount = 0;
thread_local bool s_loggedContext = false;
std::mutex s_defaultFnLogMutex;

// True for word-aligned addresses below 0x2000000. Others, such as 0x80100000 or 0x100002, are
// found only through the map.
bool inPageTable(std::uint32_t address) { return (address & 0xFE000003u) == 0; }

using Span = PS2Runtime::FunctionSpan;

std::uint32_t spanWord(std::uint32_t address) { return (address >> 2) & (PS2Runtime::kFunctionSpanWords - 1); }

// The page-table slot of a word-aligned RDRAM address; null when its span has no window over it.
[[gnu::always_inline]] inline TranslatedFunction pageTableSlot(const PS2Runtime& runtime, std::uint32_t address)
{
    const std::uint64_t span = runtime.functionSpans[address >> PS2Runtime::kFunctionSpanShift];
    const std::uint32_t word = spanWord(address);
    // One unsigned comparison covers both sides: a word below first wraps to a huge difference. An
    // empty window has zero words and so rejects every word.
    if (word - Span::first(span) >= Span::words(span))
        return nullptr;
    return runtime.functionSlots[Span::bias(span) + word];
}

// The window [first, first + words) of a span widened over `word`: at least twice as wide as before
// (within the span's 128 words), growing towards the new word.
void widenWindow(std::uint32_t& first, std::uint32_t& words, std::uint32_t word)
{
    const std::uint32_t start = std::min(first, word);
    const std::uint32_t end = std::max(first + words, word + 1);
    // From a window of 10 to 13, adding word 14 gives 10 to 17, adding 9 gives 6 to 13, and adding
    // 20 gives 10 to 20, since there the distance exceeds twice the width. Because the width at
    // least doubles, a span goes from 1 word to 128 in at most seven steps.
    const std::uint32_t wanted = std::min(std::max(end - start, 2 * words), PS2Runtime::kFunctionSpanWords);
    if (word >= first)
        first = std::min(start + wanted, PS2Runtime::kFunctionSpanWords) - wanted;
    else
        first = end >= wanted ? end - wanted : 0;
    words = wanted;
}

std::uint32_t low32(const R5900Context* context, unsigned index)
{
    return static_cast<std::uint32_t>(context->gpr[index].low);
}

// Each byte's address is masked separately, so any guest address is readable, aligned or not, and
// a word at 0x1FFFFFE takes its upper two bytes from offsets 0 and 1.
std::uint32_t guestWord(const std::uint8_t* rdram, std::uint32_t address)
{
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(rdram[(address + i) & kRdramMask]) << (8 * i);
    return word;
}

} // namespace

std::string formatDispatchHistory()
{
    const DispatchHistory& history = g_dispatchHistory;
    const std::uint32_t count = history.filled();
    if (count == 0)
        return "(empty)";
    std::ostringstream text;
    text << std::hex;
    // Counts down from the oldest entry; the decrement inside the test ends the loop after 0
    // without an unsigned index going below it.
    for (std::uint32_t i = count; i-- > 0;) {
        text << "0x" << history.newest(i);
        if (i != 0)
            text << " -> ";
    }
    return text.str();
}

std::uint32_t selectStackRecoveryPc(const std::uint8_t* rdram, const R5900Context* context, PS2Runtime* runtime)
{
    if (!rdram || !context)
        return 0;
    const std::uint32_t sp = low32(context, 29);
    // The 4-byte pass runs only if the 8-byte pass found nothing, so a match at sp+16 is preferred
    // to one at sp+4.
    for (std::uint32_t stride : {8u, 4u}) {
        const std::uint32_t words = stride == 8 ? 64 : 128;
        for (std::uint32_t i = 0; i < words; ++i) {
            const std::uint32_t word = guestWord(rdram, sp + i * stride);
            if (word >= kRecoveryFloor && runtime->hasFunction(word))
                return word;
        }
    }
    return 0;
}

// The scan tests addresses with hasFunction, which records nothing, so it does not disturb the
// history it reads. An address looked up twice counts twice and may therefore be returned as the
// second match.
std::uint32_t selectDispatchRecoveryPc(PS2Runtime* runtime)
{
    const DispatchHistory& history = g_dispatchHistory;
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < history.filled(); ++i) {
        const std::uint32_t address = history.newest(i);
        if (address < kRecoveryFloor || !runtime->hasFunction(address))
            continue;
        if (first != 0)
            return address;
        first = address;
    }
    return first;
}

void PS2RuntimeBase::registerFunction(std::uint32_t address, TranslatedFunction function)
{
    PS2Runtime& runtime = static_cast<PS2Runtime&>(*this);
    // The map receives every registration, and a repeated address replaces the earlier function.
    // The page table is a faster copy for the addresses it can hold.
    runtime.functionTable[address] = function;
    if (!inPageTable(address))
        return;
    // This refers into functionSpans, which is not resized here, so it remains valid when
    // functionSlots grows below.
    std::uint64_t& span = runtime.functionSpans[address >> PS2Runtime::kFunctionSpanShift];
    const std::uint32_t word = spanWord(address);
    std::uint32_t first = Span::first(span);
    std::uint32_t words = Span::words(span);
    if (words == 0) {
        first = word;
        words = 1;
    } else if (word - first >= words) {
        widenWindow(first, words, word);
    } else {
        // The word already lies in the window, so its slot is overwritten in place and the pool
        // does not grow.
        runtime.functionSlots[Span::bias(span) + word] = function;
        return;
    }
    // The pool grows first: a failed allocation leaves the span on its old window.
    const std::size_t pooled = runtime.functionSlots.size();
    // The wider window goes at the end of the pool and the old slots are simply left behind. New
    // slots start null, so a word in the window without a function falls through to the map.
    runtime.functionSlots.resize(pooled + words);
    // The bias may wrap on purpose: for a first window at word 5 in an empty pool it is
    // 0xFFFFFFFB, and adding 5 in 32 bits gives slot 0.
    const std::uint32_t bias = static_cast<std::uint32_t>(pooled) - first;
    const std::uint32_t oldWords = Span::words(span);
    for (std::uint32_t w = Span::first(span); w < Span::first(span) + oldWords; ++w)
        runtime.functionSlots[bias + w] = runtime.functionSlots[Span::bias(span) + w];
    runtime.functionSlots[bias + word] = function;
    // Written last, once the old entries and the new function are in the new window.
    span = Span::make(bias, first, words);
}

// Answers without a warning or a history entry, which lets the recovery code probe arbitrary guest
// words.
bool PS2RuntimeBase::hasFunction(std::uint32_t address) const
{
    const PS2Runtime& runtime = static_cast<const PS2Runtime&>(*this);
    if (inPageTable(address) && pageTableSlot(runtime, address))
        return true;
    return runtime.functionTable.count(address) != 0;
}

namespace {

// The lookup past the page table: the map, the miss handler. Out of line, as is the lookup that records
// the history, so that the page-table path needs no registers saved and ends in a return or a jump.
[[gnu::noinline]] TranslatedFunction lookupSlow(PS2Runtime& runtime, std::uint32_t address)
{
    const auto found = runtime.functionTable.find(address);
    if (found != runtime.functionTable.end())
        return found->second;
    std::cerr << "Warning: Function at address 0x" << std::hex << address << std::dec << " not found" << std::endl;
    // A miss still yields something to call; that handler takes the bad address from the context's
    // pc, not from this lookup.
    return &PS2Runtime::defaultFunction;
}

[[gnu::noinline]] TranslatedFunction lookupRecorded(PS2Runtime& runtime, std::uint32_t address)
{
    // Recorded before the search, so an address that misses is already the newest entry when the
    // miss handler prints the history.
    g_dispatchHistory.record(address);
    if (inPageTable(address)) {
        if (TranslatedFunction function = pageTableSlot(runtime, address))
            return function;
    }
    return lookupSlow(runtime, address);
}

} // namespace

TranslatedFunction PS2RuntimeBase::lookupFunction(std::uint32_t address)
{
    PS2Runtime& runtime = static_cast<PS2Runtime&>(*this);
    // The recording path repeats the two steps below, so a change to the lookup order belongs in
    // both.
    if (g_dispatchHistoryOn) [[unlikely]]
        return lookupRecorded(runtime, address);
    if (inPageTable(address)) {
        if (TranslatedFunction function = pageTableSlot(runtime, address))
            return function;
    }
    return lookupSlow(runtime, address);
}

// Tries to put a usable address in the context's pc and return, leaving the caller to dispatch
// from there; it does not call the target itself. If it finds none, or the context is null, it
// logs an error and asks the runtime to stop.
void PS2Runtime::defaultFunction(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime)
{
    const std::uint32_t bad = context ? context->pc : 0;
    const std::uint32_t ra = context ? low32(context, 31) : 0;
    const std::uint32_t sp = context ? low32(context, 29) : 0;
    const std::uint32_t gp = context ? low32(context, 28) : 0;
    const std::uint32_t a0 = context ? low32(context, 4) : 0;

    if (context) {
        const bool registered = runtime->hasFunction(bad);
        if (!registered && s_recoverCount < kRecoverLimit) {
            // The registers, the history and 16 stack words are dumped once per run of failures;
            // the stack part is left out when rdram is null.
            if (!s_loggedContext) {
                std::ostringstream stack;
                if (rdram) {
                    stack << std::hex << " [stack]";
                    for (std::uint32_t offset = 0; offset < 64; offset += 4)
                        stack << " +" << offset << "=0x" << guestWord(rdram, sp + offset);
                }
                std::cerr << std::hex << "[dispatch:first-bad-pc] bad=0x" << bad << " ra=0x" << ra << " sp=0x" << sp
                          << " gp=0x" << gp << " v0=0x" << low32(context, 2) << " v1=0x" << low32(context, 3)
                          << " a0=0x" << a0 << " a1=0x" << low32(context, 5) << " trace=" << formatDispatchHistory()
                          << stack.str() << std::dec << std::endl;
                s_loggedContext = true;
            }
            // Candidates are tried in order: the return address, then the guest stack, then the
            // dispatch history. The later ones are consulted only if the earlier ones gave
            // nothing.
            std::uint32_t fallback = 0;
            if (ra != 0 && runtime->hasFunction(ra))
                fallback = ra;
            if (fallback == 0)
                fallback = selectStackRecoveryPc(rdram, context, runtime);
            if (fallback == 0)
                fallback = selectDispatchRecoveryPc(runtime);
            if (fallback != 0 && fallback != bad) {
                if (s_recoverCount <= kRecoverLogLimit)
                    std::cerr << std::hex << "[dispatch:recover-pc] bad=0x" << bad << " ra=0x" << ra << " fallback=0x"
                              << fallback << " sp=0x" << sp << std::dec << std::endl;
                // A successful recovery does not clear the count, so a guest that keeps jumping to
                // bad addresses runs out after 8192.
                ++s_recoverCount;
                context->pc = fallback;
                return;
            }
        }
        if (registered) {
            // A pc that does have a function ends the run: the allowance and the one-time dump
            // become available again.
            s_recoverCount = 0;
            s_loggedContext = false;
        } else if (bad < kRecoveryFloor && ra == bad && s_recoverCount <= kLowRecoverLimit) {
            std::uint32_t target = selectStackRecoveryPc(rdram, context, runtime);
            if (target == 0)
                target = selectDispatchRecoveryPc(runtime);
            if (target != 0 && target != ra) {
                if (s_recoverCount <= kLowRecoverLogLimit)
                    std::cerr << std::hex << "[dispatch:recover-low-pc] bad=0x" << ra << " ra=0x" << ra
                              << " fallback=0x" << target << " sp=0x" << sp << std::dec << std::endl;
                ++s_recoverCount;
                context->pc = target;
                return;
            }
        }
    }

    std::ostringstream line;
    // The classic locale keeps digit grouping from a global locale out of the hexadecimal numbers.
    line.imbue(std::locale::classic());
    line << std::hex << "Error: Called unimplemented function at address 0x" << bad << " ra=0x" << ra << " sp=0x" << sp
         << " gp=0x" << gp << " a0=0x" << a0 << " hostTid=" << reinterpret_cast<const void*>(pthread_self())
         << " pcTrace=" << formatDispatchHistory();
    {
        // The line is complete before the lock is taken, so the mutex covers only the write and
        // keeps errors from several threads from mixing.
        std::lock_guard<std::mutex> lock(s_defaultFnLogMutex);
        std::cerr << line.str() << std::endl;
    }
    runtime->requestStop();
}
