/*
 * Turns three environment values into one diagnostics record and acts on it while the run goes on.
 * The first call of gate3DiagV1 builds the record under a mutex and publishes it through an atomic
 * flag, so later calls take no lock. gate3HostPauseV1 then counts hits and sleeps in that record,
 * and the report prints the counts. The counters are plain integers changed without a lock here,
 * so calls on one record must not overlap.
 */
#include "ps2_gate3_diag.h"
#include "runtime/switches/ps2_env.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Indexed by the enum's values, and the index is also the bit in pauseSites. A changed order would
// make a name select another site.
constexpr const char* kSiteNames[kGate3PauseSiteCountV1] = {"vblank",   "field", "backend", "wait",
                                                            "callback", "syncv", "io"};
constexpr std::size_t kTraceBufferSize = 1u << 20;

bool given(const char* value) { return value != nullptr && value[0] != '\0'; }

// Reads decimal digits as far as they go, saturating rather than wrapping.
std::uint64_t leadingDecimal(const char* text)
{
    std::uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*text - '0');
        // Tests before multiplying, so the product cannot wrap. Text without a leading digit
        // yields 0, and "12ab" yields 12.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

// "vblank,io:3:500" sets bits 0 and 6 (pauseSites 65), every 3 and 500 microseconds. The record is
// written only after the whole value has passed.
void parseHostPause(const std::string& value, Gate3DiagV1& record)
{
    const std::size_t first = value.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : value.find(':', first + 1);
    if (second == std::string::npos)
        throw std::runtime_error("JXO_GATE3_HOST_PAUSE: <sites>:<every>:<us>");
    const std::string sites = value.substr(0, first);
    std::uint32_t bits = 0;
    std::size_t begin = 0;
    // Runs at least once, so an empty list, a doubled comma or a trailing comma gives an empty
    // piece, which throws as an unknown site. A repeated name only sets its bit again.
    while (true) {
        const std::size_t comma = sites.find(',', begin);
        const std::string piece = sites.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        std::uint32_t site = 0;
        while (site < kGate3PauseSiteCountV1 && piece != kSiteNames[site])
            ++site;
        if (site == kGate3PauseSiteCountV1)
            throw std::runtime_error("JXO_GATE3_HOST_PAUSE: unknown site " + piece);
        bits |= 1u << site;
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
    // Both numbers are read in place: the digits of the first end at the second colon.
    const std::uint64_t every = leadingDecimal(value.c_str() + first + 1);
    const std::uint64_t us = leadingDecimal(value.c_str() + second + 1);
    // pauseEvery is the divisor in gate3HostPauseV1, so 0 must not get through. A number without
    // digits also reads as 0 and ends here.
    if (every == 0 || us == 0)
        throw std::runtime_error("JXO_GATE3_HOST_PAUSE: every and us must be positive");
    record.pauseSites = bits;
    record.pauseEvery = every;
    record.pauseMicroseconds = us;
}

Gate3DiagV1 s_record;
// A set-up that throws is tried again by the next caller. std::call_once promises that too, but a
// throwing callable leaves some pthread_once implementations (the sanitizers' among them) stuck.
std::mutex s_setupMutex;
std::atomic<bool> s_ready{false};

} // namespace

// The caller owns the returned stream and buffer. Copying a record copies only the pointers, so
// just one copy may be closed.
Gate3DiagV1 gate3BuildDiagV1(const char* semanticTrace, const char* hostPause, const char* cdMisses)
{
    Gate3DiagV1 record;
    if (given(semanticTrace)) {
        std::FILE* file = std::fopen(semanticTrace, "w");
        if (!file)
            throw std::runtime_error("Gate3 semantic trace: cannot open output");
        record.semanticTraceBuffer = new char[kTraceBufferSize];
        // The buffer has to be set before any other operation on the stream and has to outlive it.
        std::setvbuf(file, record.semanticTraceBuffer, _IOFBF, kTraceBufferSize);
        record.semanticTrace = file;
    }
    try {
        if (given(hostPause))
            parseHostPause(hostPause, record);
    } catch (...) {
        // The failed set-up is retried from the start; the handle opened for it is not kept.
        gate3CloseSemanticTraceV1(record);
        throw;
    }
    if (given(cdMisses)) {
        const std::uint64_t misses = leadingDecimal(cdMisses);
        record.cdMisses = misses > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                             : static_cast<std::uint32_t>(misses);
    }
    return record;
}

Gate3DiagV1& gate3DiagV1()
{
    // The acquire load pairs with the release store below: whoever sees true also sees the
    // finished s_record.
    if (!s_ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(s_setupMutex);
        // Another thread may have built the record while this one waited for the mutex.
        if (!s_ready.load(std::memory_order_relaxed)) {
            s_record = gate3BuildDiagV1(jxo::env::text("JXO_GATE3_SEMANTIC_TRACE"),
                                        jxo::env::text("JXO_GATE3_HOST_PAUSE"), jxo::env::text("JXO_GATE3_CD_MISSES"));
            s_ready.store(true, std::memory_order_release);
        }
    }
    return s_record;
}

void gate3CloseSemanticTraceV1(Gate3DiagV1& record)
{
    if (record.semanticTrace)
        std::fclose(record.semanticTrace);
    // Freed after fclose, which still flushes out of this buffer. The nulls set below make a
    // second close do nothing.
    delete[] record.semanticTraceBuffer;
    record.semanticTrace = nullptr;
    record.semanticTraceBuffer = nullptr;
}

void gate3HostPauseV1(Gate3DiagV1& record, Gate3PauseSiteV1 site)
{
    const auto index = static_cast<std::uint32_t>(site);
    // The range check comes first, as it guards both the shift and the array indexes.
    if (index >= kGate3PauseSiteCountV1 || (record.pauseSites & (1u << index)) == 0)
        return;
    record.hits[index] += 1;
    // With pauseEvery 3, hits 3, 6 and 9 sleep.
    if (record.hits[index] % record.pauseEvery != 0)
        return;
    // The largest microsecond count whose nanoseconds still fit in 64 signed bits; from there on
    // the length is clamped instead of overflowing.
    constexpr std::uint64_t kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    const std::chrono::nanoseconds length =
        record.pauseMicroseconds >= kLongest
            ? std::chrono::nanoseconds::max()
            : std::chrono::nanoseconds(static_cast<std::int64_t>(record.pauseMicroseconds * 1000));
    std::this_thread::sleep_for(length);
    record.pauses[index] += 1;
}

void gate3HostPauseV1(Gate3PauseSiteV1 site) { gate3HostPauseV1(gate3DiagV1(), site); }

const char* gate3PauseSiteNameV1(Gate3PauseSiteV1 site)
{
    const auto index = static_cast<std::uint32_t>(site);
    return index < kGate3PauseSiteCountV1 ? kSiteNames[index] : "?";
}

void gate3PrintHostPauseReportV1(const Gate3DiagV1& record, std::FILE* out)
{
    for (std::uint32_t site = 0; site < kGate3PauseSiteCountV1; ++site) {
        // An active site that was never hit still gets its line, with zero counts.
        if ((record.pauseSites & (1u << site)) == 0)
            continue;
        std::fprintf(out, "[gate3-pause] site=%s hits=%llu pauses=%llu us=%llu\n", kSiteNames[site],
                     static_cast<unsigned long long>(record.hits[site]),
                     static_cast<unsigned long long>(record.pauses[site]),
                     static_cast<unsigned long long>(record.pauseMicroseconds));
    }
    if (record.cdMisses != 0)
        std::fprintf(out, "[gate3-pause] cd-miss waits=%llu\n", static_cast<unsigned long long>(record.cdMissWaits));
}
