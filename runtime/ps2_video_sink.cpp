// The video-event sink: where guest time meets the outside world once per field. It publishes the
// CSR, writes the per-start diagnostics (semantic trace, digest, RAM dump, game observation), paces
// the run against real time, and at each GS vertical sync ends the field in the GS backend.
#include "ps2_runtime.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/time/ps2_guest_time.h"

#include "runtime/switches/ps2_env.h"
#include "ps2_gate3_diag.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "ps2_realtime_pacer.h"
#include "common/Fnv1a.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using jxo::guest_time::Event;
using jxo::guest_time::EventKind;

// Guest address, used in gate3VideoSinkV1 as a plain offset from the start of RDRAM.
constexpr std::uint32_t kPhaseAddress = 0x00334E94;
// Holds a guest pointer, not the data itself: the sink follows it to two neighbouring words, the
// script and then the step.
constexpr std::uint32_t kScriptPointerAddress = 0x003348AC;

// The text is parsed as decimal once per process, so later changes to the environment have no
// effect. Unset or non-numeric text gives 0, which turns the digest off.
std::uint64_t observeDigestEvery()
{
    static const std::uint64_t every = [] {
        const char* v = jxo::env::text("JXO_GATE3_OBSERVE_DIGEST");
        return v ? static_cast<std::uint64_t>(std::strtoull(v, nullptr, 10)) : 0ull;
    }();
    return every;
}

// A start of 0 means that no dump is wanted, which is also what ramDump leaves when the switch is
// unset or has no colon.
struct RamDump {
    std::uint64_t start = 0;
    std::string path;
};

// Splits the switch at its first colon: "120:out.bin" gives start 120 and path "out.bin". Later
// colons stay in the path.
const RamDump& ramDump()
{
    static const RamDump dump = [] {
        RamDump d;
        const char* v = jxo::env::text("JXO_GATE3_DUMP_RAM");
        if (v == nullptr)
            return d;
        const char* colon = std::strchr(v, ':');
        if (colon == nullptr)
            return d;
        d.start = std::strtoull(std::string(v, colon).c_str(), nullptr, 10);
        d.path = colon + 1;
        return d;
    }();
    return dump;
}

// Copying with memcpy avoids any alignment or aliasing demand on the pointer; the word comes out
// in host byte order.
std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Folds RDRAM and then the scratchpad into one running hash, eight bytes at a time, so the order
// of the two calls to mix is part of the result. Digests can be compared between runs only while
// the seed, the order and the step stay the same.
std::uint64_t memoryDigest(const std::uint8_t* rdram, const std::uint8_t* scratchpad)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](const std::uint8_t* data, std::size_t size) {
        for (std::size_t at = 0; at + 8 <= size; at += 8) {
            std::uint64_t w;
            std::memcpy(&w, data + at, 8);
            h = Fnv1a::Step64(h, w);
            h ^= h >> 29;
        }
    };
    mix(rdram, ps2_map::kRdramSize);
    mix(scratchpad, ps2_map::kScratchpadSize);
    return h;
}

// The game state the sink last printed.
struct Observed {
    // These initial values differ from the -1 that stands for an unreadable script, so the first
    // vertical blank start prints a line even when the script pointer is not usable.
    std::uint32_t phase = 0xFFFFFFFFu;
    std::int32_t script = INT32_MIN;
    std::int32_t step = INT32_MIN;
};

} // namespace

// Each event publishes the CSR and may be traced. VBlankStart then does the diagnostics, pad
// sampling and pacing and returns; GsVSync goes on to advance the backend field; other kinds stop
// after the trace.
void PS2Runtime::gate3VideoSinkV1(const Event& event)
{
    Gate3DiagV1& diag = gate3DiagV1();
    // The fence has to come before the CSR is published, because the trace line below prints that
    // register.
    if (diag.semanticTrace != nullptr && vu1gsMode != 0)
        gate4FenceV1();
    gate3PublishCsrV1();
    if (event.kind == EventKind::VBlankStart) {
        gate4StartClockV1().Sample(event.effectiveStarts);
        jxo::gate4::ownerVBlankStart(event.effectiveStarts);
    }
    if (std::FILE* trace = diag.semanticTrace) {
        const jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
        std::fprintf(trace, "E kind=%d cyc=%llu fid=%llu gen=%llu field=%d csr=%llx stat=%x mask=%x\n",
                     static_cast<int>(event.kind), static_cast<unsigned long long>(event.due),
                     static_cast<unsigned long long>(event.fieldIdentity),
                     static_cast<unsigned long long>(event.effectiveStarts), event.field ? 1 : 0,
                     static_cast<unsigned long long>(memory.gsPrivilegedRegisters()[PS2Memory::CSR]), owner.intcStat,
                     owner.intcMask);
        if (event.kind == EventKind::VBlankStart) {
            std::fprintf(
                trace, "S start=%llu chk=%llu pc=%016llx rd=%llu rdh=%016llx wr=%llu\n",
                static_cast<unsigned long long>(event.effectiveStarts),
                static_cast<unsigned long long>(diag.checkCount), static_cast<unsigned long long>(diag.checkHash),
                static_cast<unsigned long long>(diag.servedReadCount), static_cast<unsigned long long>(diag.readHash),
                static_cast<unsigned long long>(diag.servedWriteCount));
            // Clearing the counts and hashes after printing makes an S line cover just the
            // interval since the previous one. Without a trace they are not cleared here.
            diag.checkCount = diag.servedReadCount = diag.servedWriteCount = 0;
            diag.checkHash = diag.readHash = 0x9E3779B97F4A7C15ull;
        }
    }

    if (event.kind == EventKind::VBlankStart) {
        const std::uint8_t* rdram = memory.getRDRAM();
        static Observed last;
        const std::uint32_t phase = load32(rdram + kPhaseAddress);
        const std::uint32_t p = load32(rdram + kScriptPointerAddress);
        std::int32_t script = -1;
        std::int32_t step = -1;
        // Subtracting 1 makes a null pointer wrap to 0xFFFFFFFF and fail the test. The largest
        // accepted value is 0x01FFFFF8, whose two words end exactly at 0x02000000, the 32 MiB
        // limit.
        if (p - 1 <= 0x01FFFFF7u && (p & 3) == 0) {
            script = static_cast<std::int32_t>(load32(rdram + p));
            step = static_cast<std::int32_t>(load32(rdram + p + 4));
        }
        const std::uint64_t every = observeDigestEvery();
        // Testing for 0 first keeps the modulo from dividing by zero. With a value of 60, lines
        // appear at starts 60, 120, 180 and so on.
        if (every > 0 && event.effectiveStarts % every == 0)
            std::fprintf(stderr, "[gate3-digest] start=%llu cycle=%llu ram=%016llx\n",
                         static_cast<unsigned long long>(event.effectiveStarts),
                         static_cast<unsigned long long>(event.due),
                         static_cast<unsigned long long>(memoryDigest(rdram, memory.getScratchpad())));
        const RamDump& dump = ramDump();
        if (dump.start != 0 && event.effectiveStarts == dump.start) {
            if (std::FILE* out = std::fopen(dump.path.c_str(), "wb")) {
                std::fwrite(rdram, 1, ps2_map::kRdramSize, out);
                // The scratchpad follows the RDRAM image directly, so its byte k lies at file
                // offset kRdramSize + k.
                std::fwrite(memory.getScratchpad(), 1, 0x4000, out);
                std::fclose(out);
            }
        }
        if (phase != last.phase || script != last.script || step != last.step) {
            std::fprintf(stderr, "[gate3-observe] start=%llu cycle=%llu phase=%u script=%d step=%d\n",
                         static_cast<unsigned long long>(event.effectiveStarts),
                         static_cast<unsigned long long>(event.due), phase, script, step);
            last = {phase, script, step};
        }
        // Pads are sampled before the host pause and the pacer, so time spent in those two calls
        // comes after the sample.
        gate3SamplePadsV1(event);
        gate3HostPauseV1(diag, Gate3PauseSiteV1::VBlank);
        gate3RealtimePacerV1().Pace();
        return;
    }
    if (event.kind != EventKind::GsVSync)
        return;
    gate3HostPauseV1(diag, Gate3PauseSiteV1::Field);
    // Incremented before use, so the backend receives the number of the field now beginning.
    const std::uint64_t field = ++gate3FieldCounter;
    {
        // The inner braces end this scope right after the field advance, leaving the pause below
        // outside it.
        const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::FieldAdvance, 152);
        advanceActiveGsBackendField(field);
    }
    gate3HostPauseV1(diag, Gate3PauseSiteV1::Backend);
    // Published a second time because the call at the top of the method ran before the backend
    // advanced its field.
    gate3PublishCsrV1();
}
