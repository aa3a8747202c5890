// The SDK's pad library over the pad samples that guest time latches per port: the per-port library
// state, the DualShock 2 data record (dead zone, trigger thresholds, pressures) and the motors.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"
#include "runtime/ps2_runtime.h"
#include "host/ps2_pad.h"
#include "runtime/ps2_bound_workload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ps2_stubs {
namespace {

// Library state of one port, guarded by g_padMutex. The latches remember whether each trigger
// counted as pressed at the last scePadRead, and actAlign holds the position of each motor's byte
// in the scePadSetActDirect block, where 0xFF means no byte is assigned.
struct PadPortState {
    std::uint8_t open = 0;
    std::uint8_t analogMode = 1;
    std::uint8_t pressureMode = 0;
    std::uint16_t pressureMask = 0xFFFF;
    std::uint32_t dmaAddress = 0;
    std::uint32_t reqState = 0;
    std::uint8_t l2Latched = 0;
    std::uint8_t r2Latched = 0;
    std::uint8_t actAlign[2] = {0xFF, 0xFF};
};

PadPortState g_padPorts[2];
std::mutex g_padMutex;
std::atomic<std::int32_t> frameCount{0};
// Guards only the two log times below and is separate from g_padMutex, so tracing never holds up
// port state.
std::mutex g_padLogMutex;
std::chrono::steady_clock::time_point g_lastActAlignLog{};
std::chrono::steady_clock::time_point g_lastActDirectLog{};

constexpr std::uint32_t kPadDataBytes = 32;

// Takes the raw register number, so the first guest argument is 4, the second 5. Only the low 32
// bits are kept.
std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

void setResult(R5900Context* ctx, std::int32_t value)
{
    // Sign-extends to 64 bits, the form in which MIPS keeps 32-bit results: -1 fills the whole low
    // half with ones.
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

// Both values are unsigned, so a negative port from the guest becomes a huge number and is
// refused. Whoever indexes g_padPorts with a guest port must pass this check first.
bool validPort(std::uint32_t port, std::uint32_t slot) { return port <= 1 && slot == 0; }

// The port of a call when it is valid and open; caller holds g_padMutex.
PadPortState* openPortLocked(const R5900Context* ctx)
{
    const std::uint32_t port = arg(ctx, 4);
    if (!validPort(port, arg(ctx, 5)) || !g_padPorts[port].open)
        return nullptr;
    return &g_padPorts[port];
}

// Closes both ports and drops everything set on them, the motor alignment included. It takes
// g_padMutex itself, so it must not be called with the lock held.
void resetPorts()
{
    std::lock_guard<std::mutex> lock(g_padMutex);
    for (PadPortState& port : g_padPorts)
        port = PadPortState{};
}

bool diagnostics(PS2Runtime* runtime) { return runtime && runtime->pad.impl().diagnostics; }

void stopRumble(PS2Runtime* runtime, int port)
{
    if (runtime)
        runtime->pad.setRumble(port, HostPadRumble{0.0f, 0.0f});
}

// Maps -1..1 to 0..255. The centre gives 127.5, which lround takes away from zero to 128, the same
// 0x80 that scePadRead reports for sticks in digital mode.
std::uint8_t axisByte(double v)
{
    if (v <= -1.0)
        return 0;
    if (v >= 1.0)
        return 255;
    return static_cast<std::uint8_t>(std::lround((v + 1.0) * 127.5));
}

// Expects a value already clamped to 0..1, as scePadRead does; outside that range the cast to a
// byte would wrap.
std::uint8_t triggerByte(float v) { return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * 255.0)); }

// The stick after the radial dead zone, as two bytes (X as it is, Y negated: upward is 0).
void stickBytes(float x, float y, float deadZone, std::uint8_t& bx, std::uint8_t& by)
{
    double sx = std::clamp(static_cast<double>(x), -1.0, 1.0);
    double sy = std::clamp(static_cast<double>(y), -1.0, 1.0);
    const double m = std::sqrt(sx * sx + sy * sy);
    const double d = deadZone;
    // The zero test keeps the division by m below defined even if the dead zone is negative.
    if (m == 0.0 || m <= d) {
        sx = 0.0;
        sy = 0.0;
    } else {
        // Stretches the range between the dead zone and 1 over the full 0..1 and keeps the
        // direction. With dead zone 0.2 and x = 0.6, y = 0, the length 0.6 becomes 0.5 and bx is
        // 191. The min caps a corner position, whose length can reach about 1.41, at 1.
        const double scale = std::min((m - d) / (1.0 - d), 1.0) / m;
        sx *= scale;
        sy *= scale;
    }
    bx = axisByte(sx);
    by = axisByte(-sy);
}

// Pressure bytes 8..19 of the record and the button bit each reports.
constexpr int kPressureButtons[12] = {5, 7, 4, 6, 12, 13, 14, 15, 10, 11, 8, 9};

// Prints at most about one line per second for each `last`, so the two actuator routines are
// throttled apart while both ports share one limit. Does nothing unless diagnostics are on.
void actuatorTrace(PS2Runtime* runtime, std::chrono::steady_clock::time_point& last, const char* routine,
                   std::uint32_t port, std::uint32_t slot, const std::uint8_t bytes[6])
{
    if (!diagnostics(runtime))
        return;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(g_padLogMutex);
        if (now - last <= std::chrono::nanoseconds(999999999))
            return;
        // Moved only when a line will be printed, so a steady stream of dropped calls cannot
        // silence the trace for good.
        last = now;
    }
    std::printf("[pad] %s port=%u slot=%u bytes=%02x %02x %02x %02x %02x %02x\n", routine, port, slot, bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    std::fflush(stdout);
}

// Reads byte by byte, so a block that is only partly mapped still yields its readable bytes and
// zeros for the rest.
void readSixBytes(std::uint8_t* rdram, std::uint32_t address, std::uint8_t bytes[6])
{
    for (std::uint32_t i = 0; i < 6; ++i) {
        // The 64-bit sum keeps an address near the top from wrapping round to 0: 0xFFFFFFFE + 2 is
        // past the limit and reads as zero.
        const std::uint64_t at = static_cast<std::uint64_t>(address) + i;
        const std::uint8_t* byte =
            at <= 0xFFFFFFFFull ? getMemRange(rdram, static_cast<std::uint32_t>(at), 1) : nullptr;
        bytes[i] = byte ? *byte : 0;
    }
}

// Needs all 32 bytes of the guest buffer in the second argument to be mapped, even for a short
// text, because strncpy fills the remainder with zeros. Returns -1 and writes nothing otherwise.
void copyText(std::uint8_t* rdram, R5900Context* ctx, const char* text)
{
    char* buffer = reinterpret_cast<char*>(getMemRange(rdram, arg(ctx, 5), 32));
    if (!buffer) {
        setResult(ctx, -1);
        return;
    }
    std::strncpy(buffer, text, 31);
    buffer[31] = '\0';
    setResult(ctx, 0);
}

} // namespace

void scePadInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    resetPorts();
    setResult(ctx, 1);
}

void scePadInit2(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    resetPorts();
    setResult(ctx, 1);
}

// Unlike the two init calls, this also stops both motors.
void scePadEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    resetPorts();
    stopRumble(runtime, 0);
    stopRumble(runtime, 1);
    setResult(ctx, 1);
}

// Returns 1 on success, or 0 with nothing changed when the port or the 32-byte buffer is bad.
// Opening an already open port starts it afresh.
void scePadPortOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t port = arg(ctx, 4);
    const std::uint32_t buffer = arg(ctx, 6);
    std::uint8_t* data = getMemRange(rdram, buffer, kPadDataBytes);
    if (!validPort(port, arg(ctx, 5)) || !data) {
        setResult(ctx, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_padMutex);
        PadPortState& state = g_padPorts[port];
        // actAlign is left out of this list, so an alignment set before the port was opened, or
        // during an earlier opening, stays in force.
        state.open = 1;
        state.analogMode = 1;
        state.pressureMode = 0;
        state.pressureMask = 0xFFFF;
        state.dmaAddress = buffer;
        state.reqState = 0;
        state.l2Latched = 0;
        state.r2Latched = 0;
    }
    std::memset(data, 0, kPadDataBytes);
    setResult(ctx, 1);
}

// Closing a port that is not open also succeeds. The analog mode, pressure mask, buffer address
// and motor alignment keep their values.
void scePadPortClose(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    if (!validPort(port, arg(ctx, 5))) {
        setResult(ctx, 0);
        return;
    }
    std::lock_guard<std::mutex> lock(g_padMutex);
    PadPortState& state = g_padPorts[port];
    state.open = 0;
    state.pressureMode = 0;
    state.reqState = 0;
    state.l2Latched = 0;
    state.r2Latched = 0;
    // Runs with g_padMutex held, so setRumble must not call back into a routine here that takes
    // the lock.
    stopRumble(runtime, static_cast<int>(port));
    setResult(ctx, 1);
}

// Copies the port state under the lock, turns the latched sample into a 32-byte record without it,
// then locks again to store the trigger latches. The failure paths leave the guest buffer
// untouched.
void scePadRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    std::uint8_t* out = getMemRange(rdram, arg(ctx, 6), kPadDataBytes);
    if (!out) {
        setResult(ctx, 0);
        return;
    }
    PadPortState copy;
    {
        std::lock_guard<std::mutex> lock(g_padMutex);
        PadPortState* state = openPortLocked(ctx);
        if (!state || !runtime) {
            setResult(ctx, 0);
            return;
        }
        copy = *state;
    }
    const Gate3PadSampleV1 sample = runtime->gate3PadSampleV1(port);
    // The analog record needs both the mode chosen by the game and a host pad that has sticks.
    const bool analog = copy.analogMode && sample.analogAvailable;
    const float l2 = std::clamp(sample.l2, 0.0f, 1.0f);
    const float r2 = std::clamp(sample.r2, 0.0f, 1.0f);
    const bool triggers = sample.pressureAvailable != 0;
    // Hysteresis: a trigger presses at 0.5 and releases below 0.4, so 0.45 counts as pressed only
    // if it was pressed at the last read. Without analog triggers the sample's digital bit can
    // press it as well.
    const bool l2Pressed = l2 >= 0.5f || (copy.l2Latched && l2 >= 0.4f) || (!triggers && (sample.buttons & (1u << 8)));
    const bool r2Pressed = r2 >= 0.5f || (copy.r2Latched && r2 >= 0.4f) || (!triggers && (sample.buttons & (1u << 9)));
    // The sampled L2 and R2 bits are removed first, so the threshold decision above is the only
    // source of these two bits.
    std::uint32_t pressed = sample.buttons & ~((1u << 8) | (1u << 9));
    if (l2Pressed)
        pressed |= 1u << 8;
    if (r2Pressed)
        pressed |= 1u << 9;
    // The record is active low: a pressed button is a 0 bit. With only bit 14 pressed the word is
    // 0xBFFF, stored as 0xFF in byte 2 and 0xBF in byte 3.
    const std::uint16_t buttons = static_cast<std::uint16_t>(~pressed & 0xFFFFu);

    std::uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    std::uint8_t l2Analog = 0;
    std::uint8_t r2Analog = 0;
    if (analog) {
        stickBytes(sample.rightX, sample.rightY, sample.deadZone, sticks[0], sticks[1]);
        stickBytes(sample.leftX, sample.leftY, sample.deadZone, sticks[2], sticks[3]);
        l2Analog = triggers ? triggerByte(l2) : ((sample.buttons & (1u << 8)) ? 255 : 0);
        r2Analog = triggers ? triggerByte(r2) : ((sample.buttons & (1u << 9)) ? 255 : 0);
    }
    {
        // The lock was free since the copy, so only the latches are written back; storing the
        // whole copy could undo a mode change made meanwhile.
        std::lock_guard<std::mutex> lock(g_padMutex);
        g_padPorts[port].l2Latched = l2Pressed ? 1 : 0;
        g_padPorts[port].r2Latched = r2Pressed ? 1 : 0;
    }
    std::uint8_t record[kPadDataBytes] = {};
    // The high digit, 4 or 7, is the same mode id that scePadInfoMode reports.
    record[1] = !analog ? 0x41 : (copy.pressureMode ? 0x79 : 0x73);
    record[2] = static_cast<std::uint8_t>(buttons & 0xFF);
    record[3] = static_cast<std::uint8_t>(buttons >> 8);
    std::memcpy(record + 4, sticks, 4);
    for (int i = 0; i < 12; ++i) {
        const int bit = kPressureButtons[i];
        std::uint8_t value = 0;
        // Ordinary buttons have no graded pressure: they report 255 or 0, and only when pressure
        // mode is on and the mask includes them.
        if (copy.pressureMode && (copy.pressureMask & (1u << bit)))
            value = (pressed & (1u << bit)) ? 255 : 0;
        // A graded trigger value replaces the result above whatever the mode and mask say. L2 at
        // 0.2 puts 51 in byte 18 while its button bit still reads as released.
        if (bit == 8 && l2Analog != 0)
            value = l2Analog;
        if (bit == 9 && r2Analog != 0)
            value = r2Analog;
        record[8 + i] = value;
    }
    std::memcpy(out, record, kPadDataBytes);
    setResult(ctx, 1);
}

void scePadGetState(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    // Sampled before the lock is taken, so the runtime call does not run under g_padMutex.
    const bool connected = runtime && runtime->gate3PadSampleV1(port).connected;
    std::lock_guard<std::mutex> lock(g_padMutex);
    // The && binds before the ?:, so 6 needs a port that is both open and connected.
    // scePadStateIntToStr names these two results STABLE and DISCONNECTED.
    setResult(ctx, openPortLocked(ctx) && connected ? 6 : 0);
}

// A valid but closed port reads 0, since closing clears the state and scePadSetReqState changes
// open ports only.
void scePadGetReqState(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t port = arg(ctx, 4);
    std::lock_guard<std::mutex> lock(g_padMutex);
    setResult(ctx, validPort(port, arg(ctx, 5)) ? static_cast<std::int32_t>(g_padPorts[port].reqState) : 0);
}

void scePadSetReqState(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_padMutex);
    if (PadPortState* state = openPortLocked(ctx))
        state->reqState = arg(ctx, 6) != 0 ? 1 : 0;
    // Also the answer for a port that is not open, where the request is ignored.
    setResult(ctx, 1);
}

void scePadSetMainMode(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::lock_guard<std::mutex> lock(g_padMutex);
    PadPortState* state = openPortLocked(ctx);
    if (!state) {
        setResult(ctx, 0);
        return;
    }
    state->analogMode = arg(ctx, 6) != 0 ? 1 : 0;
    // The mode change has already taken effect, so the request reads as complete at once.
    state->reqState = 0;
    if (diagnostics(runtime)) {
        std::printf("[pad] mode=%s port=%u slot=%u\n", state->analogMode ? "analog" : "digital", arg(ctx, 4),
                    arg(ctx, 5));
        std::fflush(stdout);
    }
    setResult(ctx, 1);
}

void scePadEnterPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::lock_guard<std::mutex> lock(g_padMutex);
    PadPortState* state = openPortLocked(ctx);
    if (!state) {
        setResult(ctx, 0);
        return;
    }
    // Sets every bit, which covers all twelve pressure buttons and discards a narrower mask from
    // scePadSetButtonInfo.
    state->pressureMask = 0xFFFF;
    state->pressureMode = 1;
    state->reqState = 0;
    if (diagnostics(runtime)) {
        std::printf("[pad] pressure=enabled port=%u slot=%u\n", arg(ctx, 4), arg(ctx, 5));
        std::fflush(stdout);
    }
    setResult(ctx, 1);
}

void scePadExitPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::lock_guard<std::mutex> lock(g_padMutex);
    PadPortState* state = openPortLocked(ctx);
    if (!state) {
        setResult(ctx, 0);
        return;
    }
    // The cleared mask is visible through scePadGetButtonMask until pressure is enabled again or
    // the port is reopened.
    state->pressureMask = 0;
    state->pressureMode = 0;
    state->reqState = 0;
    if (diagnostics(runtime)) {
        std::printf("[pad] pressure=disabled port=%u slot=%u\n", arg(ctx, 4), arg(ctx, 5));
        std::fflush(stdout);
    }
    setResult(ctx, 1);
}

// Bit i of the argument stands for the i-th pressure byte of the record, while the stored mask
// uses button bits. An argument of 0x3 selects buttons 5 and 7 and gives mask 0x00A0.
void scePadSetButtonInfo(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t info = arg(ctx, 6);
    std::uint16_t mask = 0;
    for (int i = 0; i < 12; ++i)
        if (info & (1u << i))
            mask = static_cast<std::uint16_t>(mask | (1u << kPressureButtons[i]));
    std::lock_guard<std::mutex> lock(g_padMutex);
    if (PadPortState* state = openPortLocked(ctx)) {
        state->pressureMask = mask;
        // Selecting no button turns pressure mode off; bits above the twelfth do not count.
        state->pressureMode = (info & 0xFFFu) != 0 ? 1 : 0;
        state->reqState = 0;
        if (diagnostics(runtime)) {
            std::printf("[pad] pressure mask=%04x port=%u slot=%u\n", mask, arg(ctx, 4), arg(ctx, 5));
            std::fflush(stdout);
        }
    }
    setResult(ctx, 1);
}

void scePadGetButtonMask(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t port = arg(ctx, 4);
    std::lock_guard<std::mutex> lock(g_padMutex);
    // Returns the mask in button bits, not the value passed to scePadSetButtonInfo. The port need
    // not be open.
    setResult(ctx, validPort(port, arg(ctx, 5)) ? g_padPorts[port].pressureMask : 0xFFFF);
}

void scePadInfoMode(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    const Gate3PadSampleV1 sample = runtime ? runtime->gate3PadSampleV1(port) : Gate3PadSampleV1{};
    // Signed, so that the guest's 0xFFFFFFFF compares equal to -1.
    const std::int32_t term = static_cast<std::int32_t>(arg(ctx, 6));
    const std::int32_t offset = static_cast<std::int32_t>(arg(ctx, 7));
    std::lock_guard<std::mutex> lock(g_padMutex);
    const PadPortState* state = openPortLocked(ctx);
    if (!state || !sample.connected) {
        setResult(ctx, 0);
        return;
    }
    const std::int32_t id = state->analogMode && sample.analogAvailable ? 7 : 4;
    if (term == 1 || term == 2)
        setResult(ctx, id);
    else if (term == 4)
        setResult(ctx, offset == -1 ? 1 : offset == 0 ? id : 0);
    else
        setResult(ctx, 0);
}

void scePadInfoAct(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    const Gate3PadSampleV1 sample = runtime ? runtime->gate3PadSampleV1(port) : Gate3PadSampleV1{};
    const std::int32_t actuator = static_cast<std::int32_t>(arg(ctx, 6));
    std::lock_guard<std::mutex> lock(g_padMutex);
    if (!openPortLocked(ctx) || sample.connected != 1 || !sample.actuatorsAvailable) {
        setResult(ctx, 0);
        return;
    }
    // A negative actuator asks for the number of motors, 2; indices 0 and 1 exist and give 1, and
    // higher ones give 0.
    setResult(ctx, actuator < 0 ? 2 : actuator <= 1 ? 1 : 0);
}

void scePadInfoPressMode(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    const bool connected = runtime && runtime->gate3PadSampleV1(port).connected;
    std::lock_guard<std::mutex> lock(g_padMutex);
    // Tells whether pressure mode can be used, not whether it is on: pressureMode is not
    // consulted.
    setResult(ctx, openPortLocked(ctx) && connected ? 1 : 0);
}

void scePadInfoComb(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

// Stores which byte of a later scePadSetActDirect block drives each motor: the first entry for the
// small motor, the second for the large one. The other four bytes only reach the trace. The port
// must be valid but need not be open.
void scePadSetActAlign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    const std::uint32_t slot = arg(ctx, 5);
    std::uint8_t bytes[6];
    readSixBytes(rdram, arg(ctx, 6), bytes);
    actuatorTrace(runtime, g_lastActAlignLog, "scePadSetActAlign", port, slot, bytes);
    if (validPort(port, slot)) {
        std::lock_guard<std::mutex> lock(g_padMutex);
        g_padPorts[port].actAlign[0] = bytes[0];
        g_padPorts[port].actAlign[1] = bytes[1];
    }
    setResult(ctx, 1);
}

void scePadSetActDirect(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t port = arg(ctx, 4);
    const std::uint32_t slot = arg(ctx, 5);
    std::uint8_t bytes[6];
    readSixBytes(rdram, arg(ctx, 6), bytes);
    actuatorTrace(runtime, g_lastActDirectLog, "scePadSetActDirect", port, slot, bytes);
    // Set ahead of the early returns, so the call reports success even when no motor is driven.
    setResult(ctx, 1);
    if (!runtime)
        return;
    std::uint8_t align[2];
    {
        std::lock_guard<std::mutex> lock(g_padMutex);
        const PadPortState* state = openPortLocked(ctx);
        if (!state)
            return;
        align[0] = state->actAlign[0];
        align[1] = state->actAlign[1];
    }
    // With alignment {0, 1} and a block starting 1, 128, the small motor runs at 1.0 and the large
    // one at about 0.5. The small motor looks at bit 0 alone, so it is on or off. An alignment
    // above 1, such as the initial 0xFF, keeps its motor off.
    const float small = align[0] <= 1 && (bytes[align[0]] & 1) ? 1.0f : 0.0f;
    const float large = align[1] <= 1 ? static_cast<float>(bytes[align[1]]) * (1.0f / 255.0f) : 0.0f;
    runtime->pad.setRumble(static_cast<int>(port), HostPadRumble{large, small});
}

void scePadGetDmaStr(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t port = arg(ctx, 4);
    std::lock_guard<std::mutex> lock(g_padMutex);
    // A closed port still gives the buffer of its last opening, and 0 if it had none since the
    // last reset. An invalid port gets the third argument back.
    setResult(ctx, static_cast<std::int32_t>(validPort(port, arg(ctx, 5)) ? g_padPorts[port].dmaAddress : arg(ctx, 6)));
}

// Counts calls rather than frames: each call returns the old value and adds one. Init and end do
// not reset it.
void scePadGetFrameCount(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, frameCount.fetch_add(1)); }
void scePadGetModVersion(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0x200); }
// This and the slot count below must agree with validPort and the size of g_padPorts.
void scePadGetPortMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 2); }
void scePadGetSlotMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void scePadSetVrefParam(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void scePadSetWarningLevel(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

void scePadStateIntToStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t state = arg(ctx, 4);
    const char* name = state == 0 ? "DISCONNECTED" : state == 1 ? "FINDPAD" : state == 6 ? "STABLE" : "UNKNOWN";
    copyText(rdram, ctx, name);
}

// Any nonzero value reads as BUSY, matching the 0 or 1 kept in reqState.
void scePadReqIntToStr(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    copyText(rdram, ctx, arg(ctx, 4) != 0 ? "BUSY" : "COMPLETE");
}

} // namespace ps2_stubs
