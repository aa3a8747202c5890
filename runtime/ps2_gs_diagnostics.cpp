/*
 * Provides the cadence switch and clock, and checks that the GIF tags of a packet account for its
 * exact size. checkSpan compares the result of taggedSize with the given size and reports a
 * mismatch to stderr. Each switch is kept in a function-local static, so a later change of the
 * environment has no effect.
 */
#include "ps2_gs_diagnostics.h"

#include "ps2_env.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace jxo::cadence {

bool enabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_CADENCE_DIAG", jxo::env::Lookup::Cached);
    return on;
}

std::uint64_t nowNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace jxo::cadence

namespace jxo::gifguard {
namespace {

std::atomic<unsigned> s_reports{0};

} // namespace

std::uint64_t taggedSize(const std::uint8_t* data, std::uint32_t bytes)
{
    std::uint64_t at = 0;
    // Null data yields 0. A result above bytes means the last tag claims more than is there; one
    // below means a tail too short for a tag.
    while (data && at + 16 <= bytes) {
        std::uint64_t tag = 0;
        std::memcpy(&tag, data + at, 8);
        const std::uint64_t nloop = tag & 0x7FFF;
        const std::uint64_t flg = (tag >> 58) & 3;
        std::uint64_t nreg = (tag >> 60) & 0xF;
        if (nreg == 0)
            nreg = 16;
        std::uint64_t payload = 0;
        // PACKED takes 16 bytes per register, REGLIST 8, rounded up to 16: three loops of one
        // register take 32.
        if (flg == 0)
            payload = nloop * nreg * 16;
        else if (flg == 1)
            payload = (nloop * nreg + 1) / 2 * 16;
        else
            payload = nloop * 16;
        at += 16 + payload;
    }
    return at;
}

bool checkSpan(const char* site, std::uint32_t path, const std::uint8_t* data, std::uint32_t bytes)
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_GIF_GUARD", jxo::env::Lookup::Cached);
    if (!on)
        return true;
    if (taggedSize(data, bytes) == bytes)
        return true;
    if (s_reports.fetch_add(1) < 8)
        std::fprintf(stderr, "[gif:guard] NON-SELF-CONTAINED packet at %s: path=%u ptr=%p bytes=%u\n", site ? site : "?",
                     path, static_cast<const void*>(data), bytes);
    return false;
}

} // namespace jxo::gifguard
