// The function table: registration, the page table and map, lookup with the dispatch history, and the
// miss handler that recovers a guest that jumped where no function is registered.
#include "ps2_dispatch_history.h"
#include "ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <pthread.h>

#include <cstdio>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

constinit thread_local DispatchHistory g_dispatchHistory;
bool g_dispatchHistoryOn = jxo::env::onWhenNotExactlyZero("JXO_DISPATCH_HISTORY");

namespace {

constexpr std::uint32_t kRecoverLimit = 8192;
constexpr std::uint32_t kRecoverLogLimit = 255;
constexpr std::uint32_t kLowRecoverLimit = 4095;
constexpr std::uint32_t kLowRecoverLogLimit = 127;
// Guest code lives at and above the executable's base; lower addresses are never a recovery target.
constexpr std::uint32_t kRecoveryFloor = 0x100000;
constexpr std::uint32_t kRdramMask = 0x1FFFFFF;

thread_local std::uint32_t s_recoverCount = 0;
thread_local bool s_loggedContext = false;
std::mutex s_defaultFnLogMutex;

bool inPageTable(std::uint32_t address) { return (address & 0xFE000003u) == 0; }

// The entry of a word-aligned address in its leaf, in the pool of leaves.
std::size_t leafEntry(std::uint32_t leaf, std::uint32_t address)
{
    return std::size_t{leaf} * PS2Runtime::kFunctionLeafEntries + ((address >> 2) & (PS2Runtime::kFunctionLeafEntries - 1));
}

std::uint32_t low32(const R5900Context* context, unsigned index)
{
    return static_cast<std::uint32_t>(context->gpr[index].low);
}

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
    runtime.functionTable[address] = function;
    if (!inPageTable(address))
        return;
    std::uint32_t& leaf = runtime.functionLeafOf[address >> PS2Runtime::kFunctionLeafShift];
    if (leaf == 0) {
        // The pool grows first: a failed allocation leaves the span on the empty leaf rather than on
        // one past the pool's end.
        const std::size_t pooled = runtime.functionLeaves.size();
        runtime.functionLeaves.resize(pooled + PS2Runtime::kFunctionLeafEntries);
        leaf = static_cast<std::uint32_t>(pooled / PS2Runtime::kFunctionLeafEntries);
    }
    runtime.functionLeaves[leafEntry(leaf, address)] = function;
}

bool PS2RuntimeBase::hasFunction(std::uint32_t address) const
{
    const PS2Runtime& runtime = static_cast<const PS2Runtime&>(*this);
    if (inPageTable(address)
        && runtime.functionLeaves[leafEntry(runtime.functionLeafOf[address >> PS2Runtime::kFunctionLeafShift], address)])
        return true;
    return runtime.functionTable.count(address) != 0;
}

namespace {

// The lookup past the page table: the history when its diagnostic is on, the map, the miss handler. Out
// of line, so that the page-table path needs no registers saved.
[[gnu::noinline]] TranslatedFunction lookupSlow(PS2Runtime& runtime, std::uint32_t address, bool recorded)
{
    if (!recorded && g_dispatchHistoryOn)
        g_dispatchHistory.record(address);
    const auto found = runtime.functionTable.find(address);
    if (found != runtime.functionTable.end())
        return found->second;
    std::cerr << "Warning: Function at address 0x" << std::hex << address << std::dec << " not found" << std::endl;
    return &PS2Runtime::defaultFunction;
}

} // namespace

TranslatedFunction PS2RuntimeBase::lookupFunction(std::uint32_t address)
{
    PS2Runtime& runtime = static_cast<PS2Runtime&>(*this);
    if (g_dispatchHistoryOn) [[unlikely]] {
        g_dispatchHistory.record(address);
        if (inPageTable(address)) {
            if (TranslatedFunction function =
                    runtime.functionLeaves[leafEntry(runtime.functionLeafOf[address >> PS2Runtime::kFunctionLeafShift], address)])
                return function;
        }
        return lookupSlow(runtime, address, true);
    }
    if (inPageTable(address)) {
        if (TranslatedFunction function =
                runtime.functionLeaves[leafEntry(runtime.functionLeafOf[address >> PS2Runtime::kFunctionLeafShift], address)])
            return function;
    }
    return lookupSlow(runtime, address, false);
}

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
                ++s_recoverCount;
                context->pc = fallback;
                return;
            }
        }
        if (registered) {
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
    line.imbue(std::locale::classic());
    line << std::hex << "Error: Called unimplemented function at address 0x" << bad << " ra=0x" << ra << " sp=0x" << sp
         << " gp=0x" << gp << " a0=0x" << a0 << " hostTid=" << reinterpret_cast<const void*>(pthread_self())
         << " pcTrace=" << formatDispatchHistory();
    {
        std::lock_guard<std::mutex> lock(s_defaultFnLogMutex);
        std::cerr << line.str() << std::endl;
    }
    runtime->requestStop();
}
