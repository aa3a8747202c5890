// Disc data and pads in guest time. A CD read that the host serves at once completes for the guest at
// the next effective VBlank start, where the game's CD callback runs; pads change only at effective
// VBlank starts (from the bound workload's timed samples, or from the host pads when live pads or pad
// recording are on). A host wait for missing disc data never moves guest time.
#include "runtime/ps2_runtime.h"
#include "host/ps2_pad.h"
#include "runtime/ps2_bound_workload.h"
#include "runtime/time/ps2_guest_time.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/ps2_gate3_diag.h"
#include "sound/kspu2_glue.h"
#include "common/Fnv1a.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using jxo::guest_time::quiet_generation;

// Writes one sample as 13 words split by spaces, in the order parsePadSampleText reads them back.
// Identity and buttons are hex. Nine significant digits are enough for a float to survive the trip
// through text unchanged, so a printed sample and its parsed copy hold the same stick and trigger
// values.
std::string padSampleText(const Gate3PadSampleV1& s)
{
    char text[256];
    std::snprintf(text, sizeof text, "%d %llx %x %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d %.9g", s.connected ? 1 : 0,
                  static_cast<unsigned long long>(s.deviceIdentity), s.buttons, static_cast<double>(s.leftX),
                  static_cast<double>(s.leftY), static_cast<double>(s.rightX), static_cast<double>(s.rightY),
                  static_cast<double>(s.l2), static_cast<double>(s.r2), s.analogAvailable ? 1 : 0,
                  s.pressureAvailable ? 1 : 0, s.actuatorsAvailable ? 1 : 0, static_cast<double>(s.deadZone));
    return text;
}

// The text read back the way a recording is read: flags are 1 only for the single character 1.
Gate3PadSampleV1 parsePadSampleText(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    // Too few or too many words means the text and the field order no longer agree, so reading by
    // index would put values into the wrong fields. A field added to the sample needs a change in
    // padSampleText, here, in this count and in samePadSample.
    if (words.size() != 13)
        throw std::logic_error("Gate3 pad sample text malformed: " + text);
    auto flag = [](const std::string& w) -> std::uint8_t { return w == "1" ? 1 : 0; };
    auto real = [](const std::string& w) { return std::strtof(w.c_str(), nullptr); };
    Gate3PadSampleV1 s;
    s.connected = flag(words[0]);
    s.deviceIdentity = std::strtoull(words[1].c_str(), nullptr, 16);
    s.buttons = static_cast<std::uint32_t>(std::strtoul(words[2].c_str(), nullptr, 16));
    s.leftX = real(words[3]);
    s.leftY = real(words[4]);
    s.rightX = real(words[5]);
    s.rightY = real(words[6]);
    s.l2 = real(words[7]);
    s.r2 = real(words[8]);
    s.analogAvailable = flag(words[9]);
    s.pressureAvailable = flag(words[10]);
    s.actuatorsAvailable = flag(words[11]);
    s.deadZone = real(words[12]);
    return s;
}

// Exact comparison, floats included and with no tolerance: the smallest stick movement counts as a
// change. A NaN is unequal to itself, so a sample holding one would be taken as changed each time.
bool samePadSample(const Gate3PadSampleV1& a, const Gate3PadSampleV1& b)
{
    return a.connected == b.connected && a.deviceIdentity == b.deviceIdentity && a.buttons == b.buttons
           && a.leftX == b.leftX && a.leftY == b.leftY && a.rightX == b.rightX && a.rightY == b.rightY && a.l2 == b.l2
           && a.r2 == b.r2 && a.analogAvailable == b.analogAvailable && a.pressureAvailable == b.pressureAvailable
           && a.actuatorsAvailable == b.actuatorsAvailable && a.deadZone == b.deadZone;
}

std::uint64_t payloadDigest(const std::vector<std::uint8_t>& payload)
{
    return Fnv1a::Hash64(payload.data(), payload.size(), 0x14650FB0739D0383ull);
}

} // namespace

Gate3PadSampleV1 PS2Runtime::gate3PadSampleV1(int port)
{
    if ((port != 0 && port != 1) || !boundWorkload)
        throw std::logic_error("Gate3 pad admission unbound");
    // The hardware step runs before the terminal test and before the pad is read, so a cut reached
    // during that step is caught by the next check and not answered with a stale sample.
    gate3HardwareV1();
    if (gate3TemporalV1().schedule.terminal)
        throw std::logic_error("Gate3 pad read after cut");
    return gate3Pads[static_cast<std::size_t>(port)];
}

// Replaces the guest's pads with the host's at this event. The switches are read on the first call
// only. Live mode and recording both sample the host pads, and recording also writes each change
// out.
void PS2Runtime::gate3SamplePadsV1(const jxo::guest_time::Event& event)
{
    Gate3PadFeedV1& feed = gate3PadFeed;
    if (!feed.configured) {
        feed.configured = true;
        feed.live = jxo::env::onWhenFirstNotZero("JXO_GATE3_LIVE_PAD", jxo::env::Lookup::Cached);
        if (const char* path = jxo::env::nonEmptyOrNull("JXO_GATE3_RECORD_PAD", jxo::env::Lookup::Cached))
            feed.recordPath = path;
    }
    // The file is opened once, before the tests below, so it is created even if nothing is sampled
    // afterwards. Mode "w" empties an existing file. A failed open leaves record null, so it
    // throws here and would be tried again on another call.
    if (!feed.recordPath.empty() && !feed.record) {
        feed.record.reset(std::fopen(feed.recordPath.c_str(), "w"));
        if (!feed.record)
            throw std::runtime_error("Gate3 pad recording: cannot open output");
    }
    if ((!feed.live && !feed.record) || !boundWorkload || gate3TemporalV1().schedule.terminal)
        return;
    // Timed admissions write the same gate3Pads entries. With both sources active, a recording
    // would mix host input with the workload's own samples.
    if (!boundWorkload->padAdmissions.empty())
        throw std::logic_error("Gate3 pad recording needs a workload without pad admissions");
    PSPadBackend::Impl& host = pad.impl();
    for (std::uint32_t port = 0; port < 2; ++port) {
        const HostPadSnapshot snapshot = host.getSnapshot(port);
        const std::uint32_t capabilities = host.getCapabilities(port);
        Gate3PadSampleV1 sampled;
        sampled.connected = snapshot.connected ? 1 : 0;
        sampled.deviceIdentity = snapshot.id;
        sampled.buttons = snapshot.buttons;
        sampled.leftX = snapshot.leftX;
        sampled.leftY = snapshot.leftY;
        sampled.rightX = snapshot.rightX;
        sampled.rightY = snapshot.rightY;
        sampled.l2 = snapshot.l2;
        sampled.r2 = snapshot.r2;
        // Each capability is one bit, at positions 0, 8 and 16. For example 0x00010001 gives
        // analog 1, pressure 0 and actuators 1.
        sampled.analogAvailable = (capabilities >> 0) & 1;
        sampled.pressureAvailable = (capabilities >> 8) & 1;
        sampled.actuatorsAvailable = (capabilities >> 16) & 1;
        sampled.deadZone = host.deadZone;
        // The guest gets the sample after a round trip through its text, not the host's snapshot.
        // What it sees live is therefore what a reader of the recorded text gets.
        const std::string text = padSampleText(sampled);
        const Gate3PadSampleV1 parsed = parsePadSampleText(text);
        // An unchanged port writes no line, so a recording holds changes only. The first sample is
        // compared with whatever gate3Pads already holds, which is the workload's initial pad
        // until something replaces it.
        if (samePadSample(parsed, gate3Pads[port]))
            continue;
        gate3Pads[port] = parsed;
        if (std::FILE* out = feed.record.get()) {
            // Both ports draw on one sequence, raised before it is written. If both change at the
            // same event, the two lines share a cycle but have rising numbers, as the admission
            // check in gate3ConfigureGuestWorkloadV1 demands.
            std::fprintf(out, "{\"cycle\":%llu,\"sequence\":%llu,\"port\":%u,\"sample\":\"%s\",\"start\":%llu}\n",
                         static_cast<unsigned long long>(event.due), static_cast<unsigned long long>(++feed.sequence),
                         port, text.c_str(), static_cast<unsigned long long>(event.effectiveStarts));
            // Flushed after each line, so the changes so far have left the process buffer if the
            // run ends abruptly.
            std::fflush(out);
        }
    }
}

void PS2Runtime::gate3RecordCdReadV1(const char* routine, std::uint32_t lbn, std::uint32_t sectors, bool iop, bool ok,
                                     const std::vector<std::uint8_t>& payload)
{
    if (!boundWorkload)
        throw std::logic_error("Gate3 CD request unbound");
    const jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
    if (owner.schedule.terminal)
        throw std::logic_error("Gate3 CD request after cut");
    // The digest is computed only when switched on. Otherwise the trace shows 0, which then says
    // nothing about the payload.
    const std::uint64_t digest = gate3CdDigest ? payloadDigest(payload) : 0;
    if (std::FILE* trace = gate3DiagV1().semanticTrace)
        std::fprintf(trace, "D %s lbn=%u sectors=%u iop=%d ok=%d bytes=%llu digest=%016llx cyc=%llu start=%llu\n",
                     routine, lbn, sectors, iop ? 1 : 0, ok ? 1 : 0, static_cast<unsigned long long>(payload.size()),
                     static_cast<unsigned long long>(digest), static_cast<unsigned long long>(owner.now),
                     static_cast<unsigned long long>(owner.schedule.effectiveStarts));
    // Only a successful read through one of these two routines goes on to queue a callback. A
    // failed read or another routine name leaves no more than the trace line.
    if (ok && (std::strcmp(routine, "sceCdRead") == 0 || std::strcmp(routine, "sceCdReadIOPm") == 0))
        gate3CdRouteCompletedV1(routine, true);
}

void PS2Runtime::gate3CdRouteCompletedV1(const char* routine, bool completed)
{
    if (!boundWorkload)
        throw std::logic_error("Gate3 CD completion workload unbound");
    if (!completed || boundWorkload->cdPolicy != Gate3GuestWorkloadV1::kCdDeterministicNextStart)
        return;
    const jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
    // With effectiveStarts at 41, a read that completes now is due at start 42. If terminalStarts
    // is 41, that start lies beyond the end of the run and nothing is queued.
    const std::uint64_t due = owner.schedule.effectiveStarts + 1;
    if (due > owner.schedule.terminalStarts)
        return;
    // Reads completing between the same two starts share one entry, so they lead to one callback.
    // The cursor test adds a new entry if the last one was already consumed, since the service
    // loop never goes back behind the cursor.
    if (gate3CdReady.empty() || gate3CdReady.back().dueStart != due || gate3CdReadyCursor >= gate3CdReady.size())
        gate3CdReady.push_back({std::string(routine) + "@" + std::to_string(due), due, 1, 1});
    // Closes the checkpoint's fast window, so the next checkpoint takes the slow path and looks at
    // the state again.
    quiet_generation.fetch_add(1);
}

void PS2Runtime::gate3ServiceAdmissionsV1(R5900Context* ctx)
{
    if (!ctx || !boundWorkload || !temporalOwner || temporalOwner->schedule.terminal)
        return;
    // While suppressed, the queue is left untouched for a later call. The entries keep their due
    // start, so that call must still come within the same start or the missed-VBlank check throws.
    if (gate3AdmissionSuppressedV1(2))
        return;
    const jxo::guest_time::TemporalOwner& owner = *temporalOwner;
    // The hook may end the run, which is why terminal is read again before CD callbacks are
    // considered.
    if (g_gate8AudioHooksV1.onService) {
        g_gate8AudioHooksV1.onService(this, ctx);
        if (owner.schedule.terminal)
            return;
    }
    while (gate3CdReadyCursor < gate3CdReady.size()) {
        const std::uint64_t due = gate3CdReady[gate3CdReadyCursor].dueStart;
        // Entries are pushed with effectiveStarts + 1, so due starts never fall along the queue,
        // and the first one in the future ends the walk.
        if (due > owner.schedule.effectiveStarts)
            return;
        // A callback runs at exactly its start. A late one would change guest timing, so it stops
        // the run and is not delivered late.
        if (due < owner.schedule.effectiveStarts)
            throw std::logic_error("Gate3 CD callback VBlank missed");
        std::uint64_t end = gate3CdReadyCursor;
        while (end < gate3CdReady.size() && gate3CdReady[end].dueStart == due) {
            if (!gate3CdReady[end].arrived || !gate3CdReady[end].admitted)
                throw std::logic_error("Gate3 CD callback admission incomplete");
            ++end;
        }
        // The cursor moves past the whole batch before the callback runs, so a service call nested
        // inside it cannot deliver the batch again. A read made by the callback may append to the
        // queue, so the loop works with indices and reads the size afresh.
        gate3CdReadyCursor = end;
        // With no callback registered the batch is still consumed. Left in the queue, it would
        // count as missed at the next start.
        if (gate3CdCallback.address != 0) {
            gate3RunCallbackV1(ctx, gate3CdCallback.address, gate3CdCallback.gp, 1, 0, 0, false, 2);
            if (owner.schedule.terminal)
                return;
        }
    }
}

// Once a workload is bound, the answer is just the caller's own expectation; routine, sector and
// count play no part.
bool PS2Runtime::gate3ShouldWaitCdHostV1(const char*, std::uint32_t, std::uint32_t, bool expected)
{
    if (!boundWorkload)
        throw std::logic_error("Gate3 CD request unbound");
    return expected;
}

void PS2Runtime::gate3WaitCdHostV1()
{
    if (!boundWorkload || !boundWorkload->hostCdWait)
        throw std::logic_error("Gate3 missing host CD data; wait provider unbound");
    // The wait belongs to the host alone. Comparing the owner's time before and after enforces
    // that, because a provider that advanced it would make guest timing depend on host disc speed.
    const std::uint64_t before = gate3TemporalV1().now;
    boundWorkload->hostCdWait();
    if (gate3TemporalV1().now != before)
        throw std::logic_error("Gate3 host CD wait advanced guest time");
}

void PS2Runtime::gate3DiagCdHostV1()
{
    Gate3DiagV1& diag = gate3DiagV1();
    gate3HostPauseV1(diag, Gate3PauseSiteV1::Io);
    // Performs one full host wait per configured miss, with the same checks as a real one. The
    // counter rises after the wait returns, so a throwing wait is not counted.
    for (std::uint32_t i = 0; i < diag.cdMisses; ++i) {
        gate3WaitCdHostV1();
        ++diag.cdMissWaits;
    }
}
