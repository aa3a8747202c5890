// The CD library's status, position, clock and control routines, and its streaming reads: the drive is
// always ready and idle, a stream is only the read position, and the clock is guest time's.
#include "runtime/stubs/ps2_cd.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/time/ps2_ee_timers.h"
#include "runtime/ps2_r5900_context.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace ps2_stubs {
namespace {

// Answers the guest's CD library calls straight from host state, with no drive behind them:
// arguments come from the guest registers, results go back through setResult, and guest memory is
// reached by way of getMemRange. The seek and stream-positioning calls store a sector in
// g_cdReadPos, which sceCdStRead uses as its start and moves on after a good read. That position
// and g_cdError are shared with sceCdSearchFile, so a search also changes where the next stream
// read begins. Many other routines return a fixed value and touch nothing else.
bool g_cdInitialised = false;

constexpr std::uint32_t kRdramBytes = ps2_map::kRdramSize;
constexpr std::uint32_t kTocBytes = 1024;

// Keeps the low 32 bits of the register. Registers 4 to 7 carry a guest function's first four
// arguments.
std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

void setResult(R5900Context* ctx, std::int32_t value)
{
    // A 32-bit result is held sign-extended, so -1 must fill the whole low half with ones; a
    // zero-extended value would compare as a large positive number in the guest.
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

// Holds for 0 to 99: 59 gives 5 * 16 + 9 = 0x59, and fromBcd turns 0x59 back into 5 * 10 + 9 = 59.
std::uint8_t toBcd(std::uint32_t value) { return static_cast<std::uint8_t>((value / 10) * 16 + value % 10); }
std::uint32_t fromBcd(std::uint8_t value) { return (value >> 4) * 10u + (value & 0x0Fu); }

// Drops the write when the address has no four bytes behind it, so callers may pass an optional
// output pointer unchecked. The memcpy also puts no alignment demand on the address.
void writeWord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
    if (std::uint8_t* word = getMemRange(rdram, address, 4))
        std::memcpy(word, &value, 4);
}

} // namespace

void sceCdInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // Only the error flag and the initialised flag change; the read position and the files already
    // found survive a second call.
    g_cdError = false;
    g_cdInitialised = true;
    setResult(ctx, 1);
}

void sceCdStatus(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, g_cdInitialised ? 6 : 0); }
void sceCdDiskReady(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 2); }
void sceCdNcmdDiskReady(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 2); }
void sceCdGetDiskType(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 20); }
void sceCdGetReadPos(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, static_cast<std::int32_t>(g_cdReadPos));
}

// Stores the sector unchecked; a bad one only shows when something reads there. Streaming uses the
// same variable, so a seek between two stream reads moves the stream.
void sceCdSeek(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    g_cdReadPos = arg(ctx, 4);
    setResult(ctx, 1);
}

void sceCdGetToc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // The table is cleared whole or not at all, and the call reports success either way.
    if (std::uint8_t* toc = getMemRange(rdram, arg(ctx, 4), kTocBytes))
        std::memset(toc, 0, kTocBytes);
    setResult(ctx, 1);
}

void sceCdIntToPos(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    std::uint8_t* position = getMemRange(rdram, arg(ctx, 5), 4);
    if (!position) {
        setResult(ctx, 0);
        return;
    }
    // The 150 added here is two seconds of 75 sectors, and a minute is 60 * 75 = 4500. Sector 16
    // gives n = 166: minute 0, second 2, frame 16, stored as 0x00 0x02 0x16.
    const std::uint32_t n = arg(ctx, 4) + 150u;
    // Minutes wrap at 100 because a BCD byte holds two digits, so sectors from 449850 up do not
    // convert back to themselves.
    position[0] = toBcd((n / 4500) % 100);
    position[1] = toBcd((n % 4500) / 75);
    position[2] = toBcd(n % 75);
    position[3] = 0;
    setResult(ctx, 1);
}

void sceCdPosToInt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint8_t* position = getMemRange(rdram, arg(ctx, 4), 4);
    if (!position) {
        setResult(ctx, -1);
        return;
    }
    // Inverse of sceCdIntToPos: 0x00 0x02 0x16 gives 0 + 150 + 16 - 150 = 16. The fourth byte is
    // ignored. A position before two seconds wraps in unsigned arithmetic and comes out negative
    // after the cast, so 00:00:00 returns -150.
    const std::uint32_t lbn = fromBcd(position[0]) * 4500u + fromBcd(position[1]) * 75u + fromBcd(position[2]) - 150u;
    setResult(ctx, static_cast<std::int32_t>(lbn));
}

void sceCdTrayReq(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    writeWord(rdram, arg(ctx, 5), 0);
    setResult(ctx, 1);
}

void sceCdReadClock(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The address is tested before the clock, so a bad pointer returns 0 even when no clock is
    // bound.
    std::uint8_t* record = getMemRange(rdram, arg(ctx, 4), 8);
    if (!record) {
        setResult(ctx, 0);
        return;
    }
    // There is no fallback to the host's time: that would make the guest's clock differ from run
    // to run, so a missing clock throws.
    if (!runtime || !runtime->guestRtc)
        throw std::logic_error("Gate3 workload RTC identity is not bound");
    const std::uint64_t clock = runtime->guestRtc->Read(runtime->virtualCycles);
    std::memcpy(record, &clock, 8);
    setResult(ctx, 1);
}

void sceCdMmode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdPause(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdStandby(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdStop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdApplyNCmd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdBreak(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdDelayThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceCdRI(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceCdRI", rdram, ctx, runtime);
}
void sceCdRM(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceCdRM", rdram, ctx, runtime);
}

// ---- Streaming ----

void sceCdStInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }

// Sets the start of the stream and nothing more; the two stream seeks below do the same, and no
// stream needs to be open for sceCdStRead to work.
void sceCdStStart(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    g_cdReadPos = arg(ctx, 4);
    setResult(ctx, 1);
}

void sceCdStSeek(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    g_cdReadPos = arg(ctx, 4);
    setResult(ctx, 1);
}

void sceCdStSeekF(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    g_cdReadPos = arg(ctx, 4);
    setResult(ctx, 1);
}

void sceCdStRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t lbn = g_cdReadPos;
    const std::uint32_t count = arg(ctx, 4);
    // Masking folds the guest address into main memory, and the subtraction in the range test
    // below relies on it.
    const std::uint32_t offset = arg(ctx, 5) & ps2_map::kRdramMask;
    const std::uint32_t errorWord = arg(ctx, 7);
    // 64-bit: a count of 0x200000 sectors must not wrap to 0 bytes in 32 bits.
    const std::uint64_t length = static_cast<std::uint64_t>(count) * kCdSectorBytes;
    const std::vector<std::uint8_t> none;
    // Rejected before any host read: a transfer must fit between offset and the end of memory. The
    // failure is still recorded, with no data, and the read position stays put.
    if (!rdram || length > kRdramBytes - offset) {
        if (runtime)
            runtime->gate3RecordCdReadV1("sceCdStRead", lbn, count, false, false, none);
        g_cdError = true;
        writeWord(rdram, errorWord, 0xFFFFFFFFu);
        setResult(ctx, 0);
        return;
    }
    const bool ok = gate3ReadCdHost(lbn, count, rdram + offset, length, runtime, "sceCdStRead");
    // Runs after the read because the recorded bytes are copied out of guest memory, where the
    // read has just placed them.
    if (runtime)
        runtime->gate3RecordCdReadV1("sceCdStRead", lbn, count, false, ok,
                                     ok ? std::vector<std::uint8_t>(rdram + offset, rdram + offset + length) : none);
    // Only a complete read advances the stream, so a failed one can be repeated from the same
    // sector.
    if (ok)
        g_cdReadPos = lbn + count;
    writeWord(rdram, errorWord, ok ? 0u : (g_cdError ? 0xFFFFFFFFu : 0u));
    // All or nothing: the guest gets the full sector count or 0, never a partial count.
    setResult(ctx, ok ? static_cast<std::int32_t>(count) : 0);
}

void sceCdStStat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
// Pausing, resuming and stopping leave g_cdReadPos alone, so a later sceCdStRead goes on from
// where the last one ended.
void sceCdStPause(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdStResume(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdStStop(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceCdStream(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }

} // namespace ps2_stubs
