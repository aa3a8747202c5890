/*
 * Runs a sound driver's RPC commands against the SPU2 core and gives the host one entry point for
 * them. Each Driver call becomes an operation with a time that Impl::submit executes on the caller
 * or on the worker thread; the operation advances the Engine to that time and then acts. The
 * Engine turns commands into register writes and core 1 DMA transfers at its own m_time. DMA
 * completions and interrupts come back through runTo and drive bank loading and voice streaming.
 * Replies, callbacks and memory writes collect in time-ordered queues that a sync operation
 * drains, so the Engine must be touched only by the thread executing the current operation.
 */
#include "sound/kspu2_driver.h"

#include "sound/audio_output.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

using namespace ps2_spu2;

namespace jxo::kspu2 {

// dmaFromIop loads bytes straight into a halfword buffer, and fullInit copies host integers into
// records that Get16 and Get32 read back as little-endian. Both give swapped values on a
// big-endian host.
static_assert(std::endian::native == std::endian::little, "IOP memory and the window share byte order");

namespace {

// Doubles as the failure result of spuMalloc and bankSampleAddress and as the transfer start that
// tells jxo_spu2_dma_write to keep the address already programmed in the core.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Allocator entries carry their free and tail flags above the address; this keeps the low 28 bits,
// the address alone.
constexpr std::uint32_t kAddrMask = 0x0FFFFFFFu;
// Up to 32 blocks plus one slot for the tail, which can therefore sit at index 32 at the highest.
constexpr std::uint32_t kAllocEntries = 33;
// Equals the size at which jxo_spu2_dma_write cuts a transfer, so issueDma must split at or below
// it or the rest of the data is lost.
constexpr std::size_t kMaxPiece = 0x80000; // halfwords: 1 MiB
constexpr std::uint32_t kBankMemoryTop = 0x1FAFF0;

// One octave in twelve equal steps with 0x8000 as 1.0: entry r is 32768 * 2^(r/12), so entry 7 is
// 0xBFC8, about 1.498.
constexpr std::uint16_t kOct[12] = {0x8000, 0x879C, 0x8FAC, 0x9837, 0xA145, 0xAADC,
                                    0xB504, 0xBFC8, 0xCB2F, 0xD744, 0xE411, 0xF1A1};

// Divides one semitone into 128 steps, since 1536 is 12 * 128. Entry 0 is 32768 (1.0) and entry 64
// is 33728, half a semitone up. Every entry stays below the next semitone, so the values fit in 16
// bits.
struct FineTable {
    std::uint16_t v[128];
    FineTable()
    {
        for (int k = 0; k < 128; k++)
            v[k] = static_cast<std::uint16_t>(std::floor(32768.0 * std::exp2(k / 1536.0)));
    }
};
const FineTable kFine;

// Work-area size per reverb mode in units of 8 bytes.
constexpr std::uint32_t kRevSize[10] = {2, 0x4D8, 0x3E8, 0x908, 0xDFC, 0x15BC, 0x1ED8, 0x3008, 0x3008, 0x780};

// Per mode, the 32 parameters in register order: dAPF1, dAPF2, vIIR, vCOMB1-4, vWALL, vAPF1, vAPF2,
// mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF, mLCOMB3,
// mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN.
constexpr std::uint16_t kRevPreset[10][32] = {
    {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
     0x0001, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001, 0x0001, 0x0000, 0x0000,
     0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
    {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
     0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0336, 0x01B7, 0x0335, 0x01B6, 0x0334, 0x01B5,
     0x0334, 0x01B5, 0x0334, 0x01B5, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
    {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
     0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
     0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000},
    {0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
     0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
     0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000},
    {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB,
     0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0,
     0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000},
    {0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
     0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
     0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000},
    {0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400, 0x1ED6,
     0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2, 0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D,
     0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232, 0x8000, 0x8000},
    {0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x8100, 0x0000, 0x0000, 0x1FFD,
     0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000, 0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE,
     0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004, 0x8000, 0x8000},
    {0x0003, 0x0003, 0x7FFF, 0x7FFF, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1FFD,
     0x0FFD, 0x1009, 0x0009, 0x0000, 0x0000, 0x1009, 0x0009, 0x1FFF, 0x1FFF, 0x1FFE, 0x1FFE,
     0x1FFE, 0x1FFE, 0x1FFE, 0x1FFE, 0x1008, 0x1004, 0x0008, 0x0004, 0x8000, 0x8000},
    {0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0, 0x0371,
     0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7, 0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1,
     0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014, 0x8000, 0x8000},
};

// Column numbers of kRevPreset for the entries that setReverbModeParam reads or recomputes. The
// enum is unscoped so that a name serves both as an array index and as a shift count.
enum ReverbParam {
    dAPF1 = 0,
    dAPF2 = 1,
    vWALL = 7,
    mLSAME = 10,
    mRSAME = 11,
    mLCOMB1 = 12,
    mRCOMB1 = 13,
    dLSAME = 16,
    dRSAME = 17,
    mLAPF1 = 26,
    mRAPF1 = 27,
    mLAPF2 = 28,
    mRAPF2 = 29
};
constexpr std::uint32_t kAllParams = 0xFFFFFFFFu;
// Exactly the six entries that applyDelay rewrites. An entry computed there but left out here
// would not reach the registers when the delay is changed without a change of mode.
constexpr std::uint32_t kDelayParams =
    (1u << mLSAME) | (1u << mRSAME) | (1u << mLCOMB1) | (1u << dLSAME) | (1u << mLAPF1) | (1u << mRAPF1);

// Builds the value from single bytes, so the offset need not be aligned: bytes 34 12 give 0x1234.
// The caller must make sure both bytes exist.
std::uint16_t Get16(const std::uint8_t* p, std::size_t off)
{
    return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}
std::int16_t GetS16(const std::uint8_t* p, std::size_t off) { return static_cast<std::int16_t>(Get16(p, off)); }
// Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by 24
// would not fit in a signed int.
std::uint32_t Get32(const std::uint8_t* p, std::size_t off)
{
    return static_cast<std::uint32_t>(p[off]) | (static_cast<std::uint32_t>(p[off + 1]) << 8)
           | (static_cast<std::uint32_t>(p[off + 2]) << 16) | (static_cast<std::uint32_t>(p[off + 3]) << 24);
}
std::int32_t GetS32(const std::uint8_t* p, std::size_t off) { return static_cast<std::int32_t>(Get32(p, off)); }

// A field mask of zero selects every field. With mask 0x10 only bit 4 applies; with mask 0 bit 4
// and all others do.
bool Applies(std::uint32_t mask, int bit) { return mask == 0 || (mask & (1u << bit)); }

// A volume register: swept when its mode applies and is 1 to 7, else fixed.
std::uint16_t VolumeValue(std::int16_t volume, std::int32_t mode, bool modeApplies)
{
    // Bit 15 marks a sweep, bits 12 to 14 hold the mode less one, and the volume is limited to 0
    // to 127. Volume 100 in mode 3 gives 0x8000 | 0x2000 | 0x64 = 0xA064.
    if (modeApplies && mode >= 1 && mode <= 7)
        return static_cast<std::uint16_t>(0x8000 | ((mode - 1) << 12) | std::clamp<int>(volume, 0, 127));
    // Bit 15 is dropped so that a negative volume is not taken for a sweep: -1 is written as
    // 0x7FFF.
    return static_cast<std::uint16_t>(volume & 0x7FFF);
}

bool IsFree(const Engine::AllocEntry& e) { return (e.address & Engine::kAllocFree) != 0; }
// Void entries are ruled out by name, so a table scan can stop at the tail without taking an
// unused slot for it.
bool IsTail(const Engine::AllocEntry& e)
{
    return (e.address & Engine::kAllocTail) != 0 && e.address != Engine::kAllocVoid;
}
bool IsVoid(const Engine::AllocEntry& e) { return e.address == Engine::kAllocVoid; }
std::uint32_t AddressOf(const Engine::AllocEntry& e) { return e.address & kAddrMask; }

} // namespace

Engine::Engine(jxo_spu2* spu, std::uint32_t iopBase, std::uint32_t iopSize)
    : m_spu(spu), m_iopBase(iopBase), m_window(iopSize, 0)
{
    // Leaves the allocator table without a tail; mallocSetup, which fullInit calls, puts it in.
    streamReset(true);
    for (auto& notes : sampleNote)
        notes.fill(0xC000);
    for (AllocEntry& e : m_alloc)
        e = {kAllocVoid, 0};
}

// ---- time and events ----

void Engine::runTo(std::uint64_t target)
{
    // Moves the engine to target, handing each event to handle on the way. Time never runs
    // backwards: a target in the past makes limit equal to the current time, and the call then
    // only collects events already due. The handlers do not call runTo themselves, but they may
    // write registers or start DMA, which can bring further events; that is why the loop goes
    // round again after an event was handled.
    std::uint64_t prev = m_time;
    const std::uint64_t limit = std::max(target, prev);
    int passes = 0;
    jxo_spu2_event events[32];
    for (;;) {
        // Handlers run at the end of a step, not at the event's own time. While a transfer is
        // running or an interrupt can be acted on, the step is therefore cut to the next sample
        // boundary, so follow-up work starts soon after its cause. Otherwise nothing would react,
        // and one leap to the limit gives the same result.
        const bool fine =
            dmaInFlight || (initialised && interruptArmed && interruptMode != 0 && (attrIrq[0] || attrIrq[1]));
        const std::uint64_t end = fine ? std::min(nextSampleBoundary(prev), limit) : limit;
        bool handled = false;
        for (;;) {
            // A full batch of 32 may mean that more events wait, so the same time is synced again
            // until fewer come back. 40 events take two calls: 32, then 8.
            const std::uint64_t n = jxo_spu2_sync(m_spu, end, events, 32);
            m_time = end;
            for (std::uint64_t i = 0; i < n; i++)
                handled |= handle(events[i]);
            if (n < 32)
                break;
        }
        // No time has passed in this step. If a handler acted, its writes may have raised another
        // event at this very time, so look again, but at most 64 times, or handlers that keep
        // triggering each other would hold the loop forever.
        if (m_time == prev) {
            if (handled && passes < 64) {
                passes++;
                continue;
            }
            return;
        }
        // Either the limit is not reached yet, or a handler acted in this step. In the second case
        // the next pass has zero length at the limit and picks up what the handler caused there.
        if (m_time < limit || handled) {
            passes = 0;
            prev = m_time;
            continue;
        }
        return;
    }
}

// Returns true when the event was acted on, which makes runTo look for follow-up events.
// Completions of kind 4 are ignored, because every transfer the engine issues goes through core 1
// and completes as kind 7.
bool Engine::handle(const jxo_spu2_event& event)
{
    switch (event.kind) {
    case 7: return onDmaDone();
    case 1:
        if (!initialised || !interruptArmed)
            return false;
        switch (interruptMode) {
        case 0: return false;
        // Type 6 has no arguments of its own and repeats those of the last callback of type 1, 2
        // or 3.
        case 1: raiseCallback(6, lastA1, lastA2); return true;
        case 2: refillInterrupt(); return true;
        default: finishStream(); return true;
        }
    default: return false;
    }
}

bool Engine::onDmaDone()
{
    // A transfer longer than kMaxPiece goes on with its next piece. dmaInFlight stays set and no
    // completion is reported, so the code above sees one transfer. The vector is moved into the
    // parameter of issueDma first, which leaves issueDma free to refill m_remainder.
    if (!m_remainder.empty()) {
        issueDma(std::move(m_remainder));
        return true;
    }
    // Cleared before the dispatch below, because prepDone and roundDone may start the next
    // transfer and set it again. It is also cleared when the engine is not initialised, so
    // waitTransfer does not wait for a transfer that has ended.
    dmaInFlight = false;
    if (!initialised)
        return false;
    read(coreRegister(1, kStatx)); // the read acknowledges the transfer
    const std::uint16_t attr = read(attrAddress(1));
    write(attrAddress(1), static_cast<std::uint16_t>(attr & ~kAttrDmaMode));
    // transferMode decides who learns of the completion: 0 sets the flag that waitTransfer and
    // bankCompletion look at, 1 raises callback type 5, 2 carries on the stream's preparation, and
    // any other value carries on its refill round.
    switch (transferMode) {
    case 0: transferComplete = true; break;
    case 1: raiseCallback(5, lastA1, lastA2); break;
    case 2: prepDone(); break;
    default: roundDone(); break;
    }
    return true;
}

void Engine::raiseCallback(std::uint32_t type, std::uint32_t a1, std::uint32_t a2)
{
    // Remembered even while callbacks are off, since types 5 and 6 repeat these arguments and may
    // be raised after callbacks have been turned on.
    if (type == 1 || type == 2 || type == 3) {
        lastA1 = a1;
        lastA2 = a2;
    }
    if (!callbacksOn) {
        m_counters.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    callbacks.push_back({m_time, type, a1, a2});
    m_counters.callbacks.fetch_add(1, std::memory_order_relaxed);
    // Counts type 2 callbacks the host has not yet confirmed through callbackDelivered.
    // refillInterrupt compares it with zero to notice a refill that starts before the host has
    // answered. Dropped callbacks do not count, because nobody would ever confirm them.
    if (type == 2)
        undeliveredType2++;
}

// ---- registers ----

void Engine::write(std::uint32_t address, std::uint16_t value)
{
    jxo_spu2_write16(m_spu, m_time, address, value);
    if (writeTrace)
        writeTrace->push_back({m_time, address, value});
    // Mirrors the interrupt enable bit of each core, so runTo can choose its step without a
    // register read. Any attribute write must go through this method, or runTo may leap past an
    // interrupt.
    for (std::uint32_t c = 0; c < 2; c++)
        if (address == attrAddress(c))
            attrIrq[c] = (value & kAttrIrqEnable) != 0;
}

std::uint16_t Engine::read(std::uint32_t address)
{
    const std::uint16_t value = jxo_spu2_read16(m_spu, m_time, address);
    for (std::uint32_t c = 0; c < 2; c++)
        if (address == attrAddress(c))
            attrIrq[c] = (value & kAttrIrqEnable) != 0;
    return value;
}

// Writes a sound memory byte address into a register pair, the high part at reg and the low part
// at reg + 2.
void Engine::addrBytes(std::uint32_t reg, std::uint32_t address)
{
    write(reg, addressHigh(address));
    write(reg + 2, addressLow(address));
}

// Reads the register first so that the other attribute bits survive. Going through read and write
// also keeps attrIrq up to date.
void Engine::attrClear(std::uint32_t core, std::uint16_t bits)
{
    write(attrAddress(core), static_cast<std::uint16_t>(read(attrAddress(core)) & ~bits));
}

void Engine::attrSet(std::uint32_t core, std::uint16_t bits)
{
    write(attrAddress(core), static_cast<std::uint16_t>(read(attrAddress(core)) | bits));
}

void Engine::poll(std::uint32_t address, std::uint16_t bits, std::uint32_t tries)
{
    // Waits for the bits to become zero, letting time pass between reads. After the last try it
    // gives up, counts a spin and lets the caller go on as if the bits had cleared, so a stuck bit
    // costs time but cannot hang the host.
    for (std::uint32_t i = 0; i < tries; i++) {
        if (!(read(address) & bits))
            return;
        waitRun(8);
    }
    m_counters.spins.fetch_add(1, std::memory_order_relaxed);
}

// ---- IOP memory window ----

namespace {

// The part of [address, address + length) inside the window [base, base + size): its offset from
// address and its length.
std::pair<std::size_t, std::size_t> Overlap(std::uint32_t address, std::size_t length, std::uint32_t base,
                                            std::size_t size)
{
    // Sums are taken in 64 bits so that a range near 0xFFFFFFFF does not wrap. Address 0x0FF0 with
    // length 0x20 against a window at 0x1000 of size 0x100 runs from 0x1000 to 0x1010, giving an
    // offset of 0x10 and a length of 0x10.
    const std::uint64_t from = std::max<std::uint64_t>(address, base);
    const std::uint64_t to =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(address) + length, static_cast<std::uint64_t>(base) + size);
    if (from >= to)
        return {0, 0};
    return {static_cast<std::size_t>(from - address), static_cast<std::size_t>(to - from)};
}

} // namespace

void Engine::iopStore(std::uint32_t address, const std::uint8_t* bytes, std::size_t length)
{
    // Bytes outside the window are dropped and counted in outOfWindow. The test on inside matters:
    // with no overlap skip is 0, and the index below would lie outside the window.
    const auto [skip, inside] = Overlap(address, length, m_iopBase, m_window.size());
    if (inside)
        std::memcpy(&m_window[address + skip - m_iopBase], bytes + skip, inside);
    if (inside != length)
        m_counters.outOfWindow.fetch_add(length - inside, std::memory_order_relaxed);
}

void Engine::iopLoad(std::uint32_t address, std::uint8_t* out, std::size_t length)
{
    // Fills the whole output whatever the address: zeros for the part before the window, the
    // stored bytes, then zeros for the rest. Callers can use the result unchecked; only the
    // outOfWindow counter tells that bytes were missing.
    const auto [skip, inside] = Overlap(address, length, m_iopBase, m_window.size());
    std::memset(out, 0, skip);
    if (inside)
        std::memcpy(out + skip, &m_window[address + skip - m_iopBase], inside);
    std::memset(out + skip + inside, 0, length - skip - inside);
    if (inside != length)
        m_counters.outOfWindow.fetch_add(length - inside, std::memory_order_relaxed);
}

std::uint8_t Engine::iopRead8(std::uint32_t address)
{
    std::uint8_t b;
    iopLoad(address, &b, 1);
    return b;
}

std::uint16_t Engine::iopRead16(std::uint32_t address)
{
    std::uint8_t b[2];
    iopLoad(address, b, 2);
    return Get16(b, 0);
}

std::uint32_t Engine::iopRead32(std::uint32_t address)
{
    std::uint8_t b[4];
    iopLoad(address, b, 4);
    return Get32(b, 0);
}

void Engine::drvWrite(std::uint32_t address, const std::uint8_t* bytes, std::size_t length)
{
    // For writes the driver itself makes to IOP memory. They change the engine's window at once
    // and are also queued with their time, so that a sync can hand them to the host. Writes that
    // come from the host use iopStore directly and are not echoed back.
    iopStore(address, bytes, length);
    iopWrites.push_back({m_time, address, std::vector<std::uint8_t>(bytes, bytes + length)});
}

// ---- SPU memory allocator ----

void Engine::mallocSetup()
{
    m_allocLimit = 32;
    m_allocLast = 0;
    for (AllocEntry& e : m_alloc)
        e = {kAllocVoid, 0};
    // The table starts as one tail entry, the unallocated rest of sound memory: 0x5010 + 0x1FAFF0
    // = 0x200000, the end of 2 MiB. Addresses below 0x5010 are never handed out.
    m_alloc[0] = {kAllocTail | 0x5010, 0x1FAFF0};
}

std::uint32_t Engine::spuMalloc(std::uint32_t size)
{
    // A limit of zero means mallocSetup has not made the table usable, so the request fails and is
    // counted as unknown.
    if (m_allocLimit == 0) {
        m_counters.unknown.fetch_add(1, std::memory_order_relaxed);
        return kNone;
    }
    size &= ~1u;
    std::uint32_t index = 0;
    // With the tail in slot 0 nothing is allocated and the search can be skipped. Otherwise the
    // table is tidied first, so that merged free blocks are seen at their full size and in address
    // order.
    if (!IsTail(m_alloc[0])) {
        mallocGc();
        index = kAllocEntries;
        for (std::uint32_t i = 0; i <= m_allocLimit && i < kAllocEntries; i++) {
            const AllocEntry& e = m_alloc[i];
            // The first fit wins: the lowest free block that is large enough, or the tail when no
            // earlier block fits. Void slots are excluded by name, as they hold no memory.
            if (IsTail(e) || (IsFree(e) && !IsVoid(e) && e.size >= size)) {
                index = i;
                break;
            }
        }
        if (index == kAllocEntries)
            return kNone;
    }
    AllocEntry& e = m_alloc[index];
    const std::uint32_t address = AddressOf(e);
    if (IsTail(e)) {
        // Cutting from the tail needs a slot after it for the new tail, so a full table fails here
        // even when memory is left.
        if (index >= m_allocLimit || e.size < size)
            return kNone;
        m_allocLast = static_cast<std::int32_t>(index + 1);
        // The new tail is written before this entry is overwritten, because it needs the old size.
        // After mallocSetup a request for 0x1000 bytes leaves block 0x5010 of size 0x1000 in slot
        // 0 and a tail at 0x6010 of size 0x1F9FF0 in slot 1.
        m_alloc[index + 1] = {kAllocTail | (address + size), e.size - size};
        e = {address, size};
    } else {
        // A larger free block is split when a slot is left. The tail moves up one slot and the
        // remainder takes its old place: 0x400 bytes out of a free block of 0x1000 at 0x5010
        // leaves a free block of 0xC00 at 0x5410. mallocGc then sorts it into position.
        if (e.size > size && static_cast<std::uint32_t>(m_allocLast) < m_allocLimit) {
            const std::uint32_t last = static_cast<std::uint32_t>(m_allocLast);
            m_alloc[last + 1] = m_alloc[last];
            m_alloc[last] = {kAllocFree | (address + size), e.size - size};
            m_allocLast++;
            e = {address, size};
        } else {
            // Exact fit, or no slot left for the remainder. The excess goes into hidden, and
            // spuFree adds it back, so the bytes are not lost for good.
            e = {address, size, e.size - size};
        }
    }
    // May move or swap entries, so e no longer has to refer to the new block after this call; the
    // address was saved before.
    mallocGc();
    return address;
}

void Engine::spuFree(std::uint32_t address)
{
    for (std::uint32_t i = 0; i <= m_allocLimit && i < kAllocEntries; i++) {
        AllocEntry& e = m_alloc[i];
        if (IsTail(e))
            break;
        // Used blocks carry no flags, so only an exact start address matches. A block that is
        // already free does not match, and freeing it twice or passing an unknown address changes
        // no block.
        if (e.address == address) {
            e = {address | kAllocFree, e.size + e.hidden};
            break;
        }
    }
    mallocGc();
}

void Engine::mallocGc()
{
    // Brings the table back to its normal form: used and free blocks in ascending address order,
    // no gaps, the tail last at m_allocLast and no free block directly below it. The steps depend
    // on each other: merging creates void slots, sorting gathers them just before the tail, and
    // only then can the tail move down over them.
    if (m_allocLast < 0)
        return;
    // Merge free blocks with the free block that follows them directly.
    for (std::int32_t i = 0; i <= m_allocLast;) {
        AllocEntry& e = m_alloc[i];
        if (IsFree(e) && i < 32) {
            // Slots emptied by earlier merges are skipped, and i does not advance after a merge,
            // so a run of free neighbours collapses into one: 0x5010 of size 0x100 and 0x5110 of
            // size 0x80 become 0x5010 of size 0x180.
            std::int32_t j = i + 1;
            while (j <= 32 && IsVoid(m_alloc[j]))
                j++;
            if (j <= 32 && IsFree(m_alloc[j]) && AddressOf(m_alloc[j]) == AddressOf(e) + e.size) {
                e.size += m_alloc[j].size;
                m_alloc[j] = {kAllocVoid, 0};
                continue;
            }
        }
        i++;
    }
    // Void empty blocks; the tail stays, empty or not, so the table keeps its end.
    for (std::int32_t i = 0; i <= m_allocLast; i++)
        if (m_alloc[i].size == 0 && !IsTail(m_alloc[i]))
            m_alloc[i] = {kAllocVoid, 0};
    // Sort the blocks before the tail by address; void entries sort last.
    for (std::int32_t j = 0; j < m_allocLast; j++)
        for (std::int32_t k = j + 1; k < m_allocLast; k++)
            if (AddressOf(m_alloc[k]) < AddressOf(m_alloc[j]))
                std::swap(m_alloc[j], m_alloc[k]);
    // Move the tail down over the first void entry.
    for (std::int32_t i = 0; i <= m_allocLast; i++) {
        if (IsTail(m_alloc[i]))
            break;
        // After the sort the first void slot directly follows the last real block. The tail jumps
        // there in one move, whatever the number of void slots between.
        if (IsVoid(m_alloc[i])) {
            m_alloc[i] = m_alloc[m_allocLast];
            m_alloc[m_allocLast] = {kAllocVoid, 0};
            m_allocLast = i;
            break;
        }
    }
    // Give free space just below the tail back to it.
    while (m_allocLast >= 1 && IsFree(m_alloc[m_allocLast - 1])) {
        // The freed block becomes the tail, with both sizes added. The loop repeats because the
        // block below it may be free too; when everything has been freed, the table is back to the
        // single entry that mallocSetup made.
        AllocEntry& below = m_alloc[m_allocLast - 1];
        below = {kAllocTail | AddressOf(below), below.size + m_alloc[m_allocLast].size};
        m_alloc[m_allocLast] = {kAllocVoid, 0};
        m_allocLast--;
    }
}

// ---- DMA ----

void Engine::setTransferStart(std::uint32_t spuByteAddress) { addrBytes(coreRegister(1, kTsa), spuByteAddress); }

void Engine::attrDmaWrite()
{
    // Only the mode bits are replaced. This has to come before the transfer is issued; onDmaDone
    // clears the bits again when the last piece is through.
    const std::uint16_t attr = read(attrAddress(1));
    write(attrAddress(1), static_cast<std::uint16_t>((attr & ~kAttrDmaMode) | kAttrDmaWrite));
}

void Engine::dmaFromIop(std::uint32_t address, std::uint32_t size)
{
    // Transfers go in whole 64-byte units: 100 bytes become 128, the extra ones being whatever
    // follows in IOP memory. The bytes are copied now, so later writes to the window do not change
    // a transfer that has been issued.
    const std::uint32_t bytes = (size + 63) & ~63u;
    // Little-endian byte pairs: on this host, the bytes as they lie.
    std::vector<std::uint16_t> halfwords(bytes / 2);
    iopLoad(address, reinterpret_cast<std::uint8_t*>(halfwords.data()), bytes);
    m_counters.dma.fetch_add(1, std::memory_order_relaxed);
    issueDma(std::move(halfwords));
}

void Engine::issueDma(std::vector<std::uint16_t> halfwords)
{
    // 0x90000 halfwords go out as 0x80000 now, with 0x10000 kept in m_remainder for onDmaDone to
    // send. The rest must be copied before the resize cuts it off.
    if (halfwords.size() > kMaxPiece) {
        m_remainder.assign(halfwords.begin() + kMaxPiece, halfwords.end());
        halfwords.resize(kMaxPiece);
    } else {
        m_remainder.clear();
    }
    dmaInFlight = true;
    jxo_spu2_dma_write(m_spu, m_time, 1, kNone, halfwords.data(), static_cast<std::uint32_t>(halfwords.size()));
}

void Engine::waitTransfer()
{
    // Runs time forward one sample at a time until a completion in transferMode 0 sets the flag.
    // If no transfer is in flight the flag can never come, so the wait is counted as a hang and
    // given up instead of looping forever.
    while (!transferComplete) {
        if (!dmaInFlight) {
            m_counters.hangs.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        runTo(nextSampleBoundary(m_time));
    }
}

// ---- set-up, attributes, reverb and keys ----

void Engine::spuInit()
{
    // Everything below that goes by currentCore therefore acts on core 0. The method brings both
    // cores and the driver's own state to their start values, but leaves the bank table and the
    // memory allocator alone; fullInit resets those.
    currentCore = 0;
    write(kSpdifMode, 0x0900);
    write(kSpdifMedia, 0x0200);
    write(kSpdifAfterMedia, 0x0008);
    write(volumeRegister(0, kMvoll), 0);
    write(volumeRegister(0, kMvolr), 0);
    // Core 0's master volume moved by the core stride, as the SDK's driver writes it.
    write(volumeRegister(0, kMvoll) + kCoreStride, 0);
    write(volumeRegister(0, kMvolr) + kCoreStride, 0);
    write(kSpdifOut, 0);
    waitRun(780);
    waitRun(780);
    write(kSpdifOut, 0x8000);
    waitRun(780);
    for (std::uint32_t c = 0; c < 2; c++) {
        write(coreRegister(c, kAdmas), 0);
        write(attrAddress(c), 0);
        waitRun(780);
        waitRun(780);
        // Each core is first written to zero, given time, then switched on, and its volumes are
        // zeroed before the status bits are polled. The two waits in between let the core run with
        // the attribute register at zero.
        write(attrAddress(c), kAttrBit15);
        write(volumeRegister(c, kMvoll), 0);
        write(volumeRegister(c, kMvolr), 0);
        poll(coreRegister(c, kStatx), kStatxResetBits, 3840);
        write(volumeRegister(c, kEvoll), 0);
        write(volumeRegister(c, kEvolr), 0);
        write(coreRegister(c, kKoff), 0xFFFF);
        write(coreRegister(c, kKoff + 2), 0xFFFF);
        attrClear(c, kAttrEffectEnable);
    }
    // PMON and NON of each core, and the CD and external volumes one volume block up.
    for (std::uint32_t base :
         {coreRegister(0, kPmon), volumeRegister(1, kAvoll), coreRegister(1, kPmon), volumeRegister(2, kAvoll)})
        for (std::uint32_t k = 0; k < 4; k++)
            write(base + 2 * k, 0);
    // Halfword address 0x2800 is byte 0x5000. Sixteen halfwords go through the data register,
    // eight of 0x0707 and eight of 0. The first eight end at 0x5010, where the allocator begins,
    // so allocated blocks do not overwrite them. All voices get their start address here below and
    // in fullInit.
    write(coreRegister(0, kTsa), 0);
    write(coreRegister(0, kTsa + 2), 0x2800);
    for (int i = 0; i < 8; i++)
        write(coreRegister(0, kData), 0x0707);
    for (int i = 0; i < 8; i++)
        write(coreRegister(0, kData), 0);
    // The halfwords written above may still be on their way, so the transfer is given time to
    // finish before the voices are pointed at them.
    attrClear(0, kAttrDmaMode);
    poll(coreRegister(0, kStatx), kStatxTransferBusy, 1048576);
    for (std::uint32_t v = 0; v < kVoices; v++) {
        const std::pair<std::uint32_t, std::uint16_t> regs[] = {{voiceRegister(0, v, kVoll), 0},
                                                                {voiceRegister(0, v, kVolr), 0},
                                                                {voiceRegister(0, v, kPitch), 0x3FFF},
                                                                {voiceRegister(0, v, kAdsr1), 0},
                                                                {voiceRegister(0, v, kAdsr2), 0},
                                                                {voiceAddressRegister(0, v, kSsa), 0},
                                                                {voiceAddressRegister(0, v, kSsa + 2), 0x2800}};
        for (const auto& [core0, value] : regs) {
            // Each value goes to core 1 first and is then read back from there and written to core
            // 0, so both cores end up with what core 1's register returns.
            write(core0 + kCoreStride, value);
            write(core0, read(core0 + kCoreStride));
        }
    }
    // Keys all 24 voices of both cores on and, after a wait, off again. The low register holds
    // voices 0 to 15 and the high one voices 16 to 23, hence 0xFFFF and 0xFF.
    write(coreRegister(1, kKon), 0xFFFF);
    write(coreRegister(0, kKon), 0xFFFF);
    write(coreRegister(1, kKon + 2), 0xFF);
    write(coreRegister(0, kKon + 2), 0xFF);
    waitRun(24992);
    write(coreRegister(1, kKoff), 0xFFFF);
    write(coreRegister(0, kKoff), 0xFFFF);
    write(coreRegister(1, kKoff + 2), 0xFF);
    write(coreRegister(0, kKoff + 2), 0xFF);
    waitRun(24992);
    write(coreRegister(0, kEndx + 2), 0);
    write(coreRegister(0, kEndx), 0);

    // From here on the driver's own variables are reset. initialised is what lets handle and
    // onDmaDone act on events, and loaderIdle lets a bank be opened again.
    sampleNote[currentCore].fill(0xC000);
    transferMode = 0;
    interruptMode = 0;
    transferComplete = false;
    loaderIdle = true;
    initialised = true;
    reverbOn = false;
    reverbMode = 0;
    reverbDelay = reverbFeedback = 0;
    effectVolume = {0, 0};
    const std::uint32_t eea = read(coreRegister(currentCore, kEea));
    reverbStart = eeaByteAddress(eea) | 0x1FFF1;
    addrBytes(coreRegister(currentCore, kEsa), reverbStart);
    keyedOn = {0, 0};

    write(kSpdifOut, 0xC032);
    write(attrAddress(0), kAttrBit15 | kAttrBit14);
    write(attrAddress(1), kAttrBit15 | kAttrBit14 | kAttrCdMix);
    for (std::uint32_t c : {0u, 1u}) {
        for (std::uint32_t reg : {kVmixl, kVmixr, kVmixel, kVmixer})
            write(coreRegister(c, reg), 0xFFFF);
        for (std::uint32_t reg : {kVmixl, kVmixr, kVmixel, kVmixer})
            write(coreRegister(c, reg + 2), 0xFF);
    }
    write(coreRegister(0, kMmix), 0x0FFF);
    write(coreRegister(1, kMmix), 0x0FFF);
    for (std::uint32_t reg :
         {volumeRegister(0, kMvoll), volumeRegister(0, kMvolr), volumeRegister(1, kMvoll), volumeRegister(1, kMvolr),
          volumeRegister(0, kEvoll), volumeRegister(0, kEvolr), volumeRegister(1, kEvoll), volumeRegister(1, kEvolr),
          volumeRegister(0, kAvoll), volumeRegister(0, kAvolr)})
        write(reg, 0);
    // The only volume left open in this block. The master volumes stay at zero until fullInit or a
    // later command raises them.
    write(volumeRegister(1, kAvoll), 0x7FFF);
    write(volumeRegister(1, kAvolr), 0x7FFF);
    for (std::uint32_t reg :
         {volumeRegister(0, kBvoll), volumeRegister(0, kBvolr), volumeRegister(1, kBvoll), volumeRegister(1, kBvolr)})
        write(reg, 0);
    write(coreRegister(0, kEea), 0x0E);
    write(coreRegister(1, kEea), 0x0F);
}

void Engine::fullInit()
{
    // Must come first, since it zeroes the master volumes set below and selects core 0.
    spuInit();
    write(volumeRegister(0, kMvoll), 0x3FFF);
    write(volumeRegister(0, kMvolr), 0x3FFF);
    // EVOL to the first reverb coefficients, 14 registers.
    for (std::uint32_t reg = volumeRegister(0, kEvoll); reg < volumeRegister(0, kEvoll) + 2 * 14; reg += 2)
        write(reg, 0);
    loaderIdle = true;
    // The allocator and the bank table are reset together: a bank kept open would refer to memory
    // that the fresh table could hand out again.
    mallocSetup();
    banks.fill(Bank{});
    openBanks = 0;
    for (std::uint32_t v = 0; v < 24; v++) {
        std::uint8_t record[64] = {};
        const std::uint32_t voiceMask = 1u << v;
        // Bits 0, 1, 4, 7, 17 and 18: both volumes, pitch, start address and the two envelope
        // registers. The volumes are zero, as the rest of the record is, and the mode bits 2 and 3
        // are off, so they are written as fixed volumes.
        const std::uint32_t fieldMask = 0x00060093;
        std::memcpy(record, &voiceMask, 4);
        std::memcpy(record + 4, &fieldMask, 4);
        const std::uint16_t pitch = 0x1000, adsr1 = 0x80FF, adsr2 = 0x4000;
        const std::uint32_t start = 0x5000;
        std::memcpy(record + 20, &pitch, 2);
        std::memcpy(record + 28, &start, 4);
        std::memcpy(record + 58, &adsr1, 2);
        std::memcpy(record + 60, &adsr2, 2);
        setVoiceAttr(record);
    }
    const std::uint32_t c = currentCore;
    write(coreRegister(c, kKoff), 0xFFFF);
    write(coreRegister(c, kKoff + 2), 0xFF);
    // Forgets the keyed-on voices along with the key-off writes above, so keyStates does not
    // report them as still held.
    keyedOn[currentCore] &= ~kVoiceMaskBits;
    write(coreRegister(c, kKon), 0);
    write(coreRegister(c, kKon + 2), 0);
    // Mode 8 replaces the whole mask, so a mask of 0 takes every voice out.
    reverbVoiceMask(8, 0, coreRegister(c, kVmixel), coreRegister(c, kVmixel + 2));
    reverbVoiceMask(8, 0, coreRegister(c, kVmixer), coreRegister(c, kVmixer + 2));
    reverbVoiceMask(8, 0, coreRegister(c, kNon), coreRegister(c, kNon + 2));
    maxPrograms = 128;
}

void Engine::setKey(std::uint32_t on, std::uint32_t mask)
{
    // Only the values 1 and 0 do anything. keyedOn records what was asked for, because the key
    // registers are commands; keyStates later combines it with the envelope. Voice 17 is bit 1 of
    // the high register.
    const std::uint32_t m = mask & kVoiceMaskBits;
    if (on == 1) {
        write(coreRegister(currentCore, kKon), voiceMaskLow(mask));
        write(coreRegister(currentCore, kKon + 2), voiceMaskHigh(m));
        keyedOn[currentCore] |= m;
    } else if (on == 0) {
        write(coreRegister(currentCore, kKoff), voiceMaskLow(mask));
        write(coreRegister(currentCore, kKoff + 2), voiceMaskHigh(m));
        keyedOn[currentCore] &= ~m;
    }
}

std::uint32_t Engine::setReverb(std::uint32_t on)
{
    // 1 turns the effect on and 0 off; any other value changes nothing and just reports the
    // current state.
    if (on == 1) {
        attrSet(currentCore, kAttrEffectEnable);
        reverbOn = true;
        return 1;
    }
    if (on == 0) {
        reverbOn = false;
        attrClear(currentCore, kAttrEffectEnable);
        return 0;
    }
    return reverbOn ? 1 : 0;
}

std::uint32_t Engine::reverbVoiceMask(std::uint32_t mode, std::uint32_t mask, std::uint32_t lowReg,
                                      std::uint32_t highReg)
{
    // Edits a 24-voice mask spread over two registers and returns the resulting mask. Mode 8
    // replaces it, 1 adds voices, 0 removes them, and any other mode only reads. With low 0x00F0
    // and high 0x01, removing 0x010010 leaves low 0x00E0 and high 0x00 and returns 0x0000E0.
    const std::uint16_t low = read(lowReg);
    const std::uint16_t high = read(highReg);
    const std::uint32_t current = low | static_cast<std::uint32_t>(high & 0xFF) << 16;
    const std::uint32_t m = mask & 0xFFFFFF;
    switch (mode) {
    case 8:
        write(lowReg, static_cast<std::uint16_t>(m & 0xFFFF));
        write(highReg, static_cast<std::uint16_t>(m >> 16));
        return m;
    case 1:
        write(lowReg, static_cast<std::uint16_t>(low | (m & 0xFFFF)));
        write(highReg, static_cast<std::uint16_t>(high | (m >> 16)));
        return current | m;
    case 0:
        write(lowReg, static_cast<std::uint16_t>(low & ~(m & 0xFFFF)));
        write(highReg, static_cast<std::uint16_t>(high & ~(m >> 16)));
        return current & ~mask;
    default: return current;
    }
}

void Engine::setCommonAttr(const std::uint8_t* r)
{
    // Takes a record of 40 bytes whose first word selects the fields; zero applies them all. The
    // fields go to the current core.
    const std::uint32_t mask = Get32(r, 0);
    const std::uint32_t c = currentCore;
    if (Applies(mask, 0))
        write(volumeRegister(c, kMvoll), VolumeValue(GetS16(r, 4), GetS16(r, 8), Applies(mask, 2)));
    if (Applies(mask, 1))
        write(volumeRegister(c, kMvolr), VolumeValue(GetS16(r, 6), GetS16(r, 10), Applies(mask, 3)));
    // The CD and external volumes go one volume block up, as the SDK's driver writes them.
    if (Applies(mask, 6))
        write(volumeRegister(c + 1, kAvoll), Get16(r, 16));
    if (Applies(mask, 7))
        write(volumeRegister(c + 1, kAvolr), Get16(r, 18));
    if (Applies(mask, 10))
        write(volumeRegister(c + 1, kBvoll), Get16(r, 28));
    if (Applies(mask, 11))
        write(volumeRegister(c + 1, kBvolr), Get16(r, 30));
    // Each entry is a mask bit, the offset of its switch word in the record and the attribute bit
    // it controls. With mask bit 9 set, a non-zero word at offset 24 sets kAttrCdMix and a zero
    // word clears it.
    const std::pair<int, std::pair<std::size_t, std::uint16_t>> bits[] = {
        {8, {20, kAttrCdReverb}}, {9, {24, kAttrCdMix}}, {12, {32, kAttrExternalReverb}}, {13, {36, kAttrExternalMix}}};
    for (const auto& [bit, field] : bits) {
        if (!Applies(mask, bit))
            continue;
        if (Get32(r, field.first) != 0)
            attrSet(c, field.second);
        else
            attrClear(c, field.second);
    }
}

std::uint16_t Engine::notePitch(std::uint16_t note, std::uint16_t sample)
{
    // The high bytes count semitones and the low bytes 128ths of one. Both low bytes are added,
    // and every full 128 carries into the semitone count on the next line, so the remainder t &
    // 0x7F is a valid index into kFine.
    const int t = (note & 0xFF) + (sample & 0xFF);
    const int o = static_cast<std::int16_t>((note >> 8) - (sample >> 8) + (t >> 7));
    // Rounds down for negative distances too, so that r stays between 0 and 11 as an index into
    // kOct. One semitone below, o = -1, gives octave -1 and r = 11; plain division would give
    // octave 0 and r = -1.
    const int fo = o >= 0 ? o / 12 : -((-o + 11) / 12);
    const int s = fo - 2;
    const int r = o - 12 * fo;
    // Two octaves or more above the sample's own note exceed the pitch range and are set to the
    // top value.
    if (s >= 0)
        return 0x3FFF;
    // The product of two factors based on 0x8000, shifted by 16, has 0x4000 as 1.0. At equal notes
    // s is -2 and the result is (0x4000 + 2) >> 2 = 0x1000; twelve semitones up s is -1 and it is
    // 0x2000. The added half rounds to nearest. The distance cannot go below -255 semitones, so
    // the shift stays at 24 or less.
    const std::uint32_t base = (static_cast<std::uint32_t>(kOct[r]) * kFine.v[t & 0x7F]) >> 16;
    return static_cast<std::uint16_t>((base + (1u << (-s - 1))) >> -s);
}

void Engine::setVoiceAttr(const std::uint8_t* r)
{
    // Applies one record of 64 bytes to each voice named in its first word, on the current core;
    // bits above voice 23 are ignored. The order of the fields counts: later ones override or edit
    // what earlier ones wrote, most of all when the mask is zero and all apply.
    const std::uint32_t voices = Get32(r, 0) & kVoiceMaskBits;
    const std::uint32_t mask = Get32(r, 4);
    for (std::uint32_t v = 0; v < kVoices; v++) {
        if (!(voices & (1u << v)))
            continue;
        const std::uint32_t reg = voiceRegister(currentCore, v, 0);
        if (Applies(mask, 4))
            write(reg + kPitch, Get16(r, 20));
        // Stored before the note is converted below, so a record holding both uses its new sample
        // note. The value is kept per core and voice for later records that bring only a note.
        if (Applies(mask, 6))
            sampleNote[currentCore][v] = Get16(r, 24);
        if (Applies(mask, 5))
            write(reg + kPitch, notePitch(Get16(r, 22), sampleNote[currentCore][v]));
        if (Applies(mask, 0))
            write(reg + kVoll, VolumeValue(GetS16(r, 8), GetS16(r, 12), Applies(mask, 2)));
        if (Applies(mask, 1))
            write(reg + kVolr, VolumeValue(GetS16(r, 10), GetS16(r, 14), Applies(mask, 3)));
        // Sample data comes in blocks of 16 bytes, so the low four address bits are cleared.
        if (Applies(mask, 7))
            addrBytes(voiceAddressRegister(currentCore, v, kSsa), Get32(r, 28) & ~0xFu);
        if (Applies(mask, 16))
            addrBytes(voiceAddressRegister(currentCore, v, kLsax), Get32(r, 32) & ~0xFu);
        if (Applies(mask, 17))
            write(reg + kAdsr1, Get16(r, 58));
        if (Applies(mask, 18))
            write(reg + kAdsr2, Get16(r, 60));
        // The fields below share two envelope registers, so each one replaces its own bits and
        // keeps the rest. They come after the whole-register writes above and edit those values.
        const auto modify = [&](std::uint32_t address, std::uint16_t keep, std::uint16_t bits) {
            write(address, static_cast<std::uint16_t>((read(address) & keep) | bits));
        };
        if (Applies(mask, 11)) {
            // The rate is limited to 7 bits, and mode 5 adds the top bit if its own mask bit
            // applies: rate 10 in mode 5 puts 0x8A in the high byte. Rates are read unsigned, so a
            // negative one ends up at the maximum.
            const std::uint16_t exp = (GetS32(r, 36) == 5 && Applies(mask, 8)) ? 0x80 : 0;
            modify(reg + 6, 0x00FF,
                   static_cast<std::uint16_t>((std::min<std::uint16_t>(Get16(r, 48), 127) | exp) << 8));
        }
        if (Applies(mask, 12))
            modify(reg + 6, 0xFF0F, static_cast<std::uint16_t>(std::min<std::uint16_t>(Get16(r, 50), 15) << 4));
        if (Applies(mask, 13)) {
            // Mode 0x100 is used when the mode field does not apply or holds an unlisted value.
            // Rate 20 in mode 7 gives (0x300 | 20) << 6 = 0xC500, and the low six bits of the
            // register stay as they were.
            std::uint16_t modeBits = 0x100;
            if (Applies(mask, 9)) {
                switch (GetS32(r, 40)) {
                case 1: modeBits = 0x000; break;
                case 5: modeBits = 0x200; break;
                case 7: modeBits = 0x300; break;
                default: modeBits = 0x100; break;
                }
            }
            modify(reg + 8, 0x003F,
                   static_cast<std::uint16_t>((modeBits | std::min<std::uint16_t>(Get16(r, 52), 127)) << 6));
        }
        if (Applies(mask, 14)) {
            const std::uint16_t exp = (GetS32(r, 44) == 7 && Applies(mask, 10)) ? 0x20 : 0;
            modify(reg + 8, 0xFFC0, static_cast<std::uint16_t>(std::min<std::uint16_t>(Get16(r, 54), 31) | exp));
        }
        if (Applies(mask, 15))
            modify(reg + 6, 0xFFF0, std::min<std::uint16_t>(Get16(r, 56), 15));
    }
}

std::uint32_t Engine::firstBit(std::uint32_t mask)
{
    // Returns 24 for an empty mask. The streaming code uses 24 throughout as its value for no
    // voice.
    for (std::uint32_t i = 0; i < 24; i++)
        if (mask & (1u << i))
            return i;
    return 24;
}

void Engine::writeReverbParams(const std::array<std::int16_t, 32>& params, std::uint32_t set)
{
    const std::uint32_t c = currentCore;
    // Preset addresses count units of 8 bytes while the registers take halfword addresses, so the
    // value is multiplied by four and split at 16 bits: 0x1ED6 becomes 0x7B58 with a high part of
    // 0.
    const auto pair = [&](std::uint32_t reg, std::int16_t value) {
        write(reg, static_cast<std::uint16_t>(static_cast<std::int32_t>(value) >> 14));
        write(reg + 2, static_cast<std::uint16_t>((value & 0x3FFF) << 2));
    };
    // The preset's first two entries and entries 10 to 29 are work-area addresses, one register pair
    // each; entries 2 to 9 are the reverb's volumes and 30 and 31 its input coefficients.
    for (int k = 0; k < 32; k++) {
        if (!(set & (1u << k)))
            continue;
        // The address entries fill consecutive register pairs although volumes lie between them in
        // the preset: entries 0 and 1 take pairs 0 and 1, and entry 10 takes pair 10 - 8 = 2.
        if (k < 2)
            pair(coreRegister(c, kReverbAddressPairs + 4 * k), params[k]);
        else if (k < 10)
            write(volumeRegister(c, kReverbVolumes + 2 * (k - 2)), static_cast<std::uint16_t>(params[k]));
        else if (k < 30)
            pair(coreRegister(c, kReverbAddressPairs + 4 * (k - 8)), params[k]);
        else
            write(volumeRegister(c, kReverbInputCoefficients + 2 * (k - 30)), static_cast<std::uint16_t>(params[k]));
    }
}

void Engine::setReverbModeParam(const std::uint8_t* r)
{
    // There are two ways through. With bit 0 or a zero mask the mode is set anew, all 32
    // parameters are written and the method returns. Otherwise delay and feedback are changed
    // within the current mode, and the two effect volumes can be set.
    const std::uint32_t mask = Get32(r, 0);
    const std::int32_t delayField = GetS32(r, 12);
    const std::int32_t feedbackField = GetS32(r, 16);
    std::array<std::int16_t, 32> params{};
    const auto loadPreset = [&](std::uint32_t mode) {
        for (int k = 0; k < 32; k++)
            params[k] = static_cast<std::int16_t>(kRevPreset[mode][k]);
    };
    // Recomputes the six entries that depend on the delay, scaled so that 127 is the longest. It
    // needs a loaded preset, as it builds on other entries. In mode 7 a delay of 127 gives a =
    // 0x2000 and b = 0x1000, so mLSAME is 0x2000 - 3 = 0x1FFD, the preset's own value.
    const auto applyDelay = [&](std::int32_t d) {
        reverbDelay = static_cast<std::uint32_t>(d);
        const std::int32_t a = (d << 13) / 127;
        const std::int32_t b = (d << 12) / 127;
        params[mLSAME] = static_cast<std::int16_t>(a - params[dAPF1]);
        params[mRSAME] = static_cast<std::int16_t>(b - params[dAPF2]);
        params[mLCOMB1] = static_cast<std::int16_t>(params[mRCOMB1] + b);
        params[dLSAME] = static_cast<std::int16_t>(params[dRSAME] + b);
        params[mLAPF1] = static_cast<std::int16_t>(params[mLAPF2] + b);
        params[mRAPF1] = static_cast<std::int16_t>(params[mRAPF2] + b);
    };
    // Scales 0 to 127 up to 0x8100, the value mode 7's preset holds. The product is taken in 64
    // bits because the field may be any 32-bit number.
    const auto applyFeedback = [&](std::int32_t f) {
        reverbFeedback = static_cast<std::uint32_t>(f);
        params[vWALL] = static_cast<std::int16_t>(static_cast<std::int64_t>(f) * 0x8100 / 127);
    };
    const std::uint32_t c = currentCore;

    if (Applies(mask, 0)) {
        // Bit 8 of the mode field is not part of the mode; it asks for the work area to be
        // cleared. The mode is checked before any state changes, and a negative field becomes a
        // large unsigned number and is refused as well.
        const std::uint32_t m = static_cast<std::uint32_t>(GetS32(r, 4)) & ~0x100u;
        if (m > 9)
            return;
        const bool clear = (GetS32(r, 4) & 0x100) != 0;
        reverbMode = m;
        const std::uint32_t eea = read(coreRegister(c, kEea));
        // The work area is counted down from the end of sound memory that the EEA register stands
        // for, so a larger mode starts lower. Mode 1 takes 0x4D8 * 8 = 0x26C0 bytes.
        reverbStart = eeaByteAddress(eea) - kRevSize[m] * 8 + 0x20001;
        loadPreset(m);
        const bool echo = m == 7 || m == 8;
        reverbDelay = echo ? 127 : 0;
        reverbFeedback = m == 7 ? 127 : 0;
        if (echo && Applies(mask, 3))
            applyDelay(delayField);
        if (echo && Applies(mask, 4))
            applyFeedback(feedbackField);
        // The effect is switched off and its volumes set to zero while parameters and start
        // address change, so the core does not run the reverb on a mix of old and new addresses.
        // The enable bit comes back only if it was on. The volumes stay at zero, and the caller
        // has to set them again in a second call.
        const bool effectWasOn = (read(attrAddress(currentCore)) & kAttrEffectEnable) != 0;
        attrClear(currentCore, kAttrEffectEnable);
        write(volumeRegister(c, kEvoll), 0);
        write(volumeRegister(c, kEvolr), 0);
        effectVolume = {0, 0};
        writeReverbParams(params, kAllParams);
        if (clear)
            clearWorkArea(m);
        addrBytes(coreRegister(c, kEsa), reverbStart);
        if (effectWasOn)
            attrSet(currentCore, kAttrEffectEnable);
        return;
    }

    // A zero mask has already returned above, so the bits can be tested directly from here on.
    const bool echo = reverbMode == 7 || reverbMode == 8;
    std::uint32_t set = 0;
    bool loaded = false;
    if (echo && (mask & (1u << 3))) {
        // params is local to the call and starts at zero, so the preset has to be loaded again
        // before the delay is worked into it.
        loadPreset(reverbMode);
        loaded = true;
        applyDelay(delayField);
        set |= kDelayParams;
    }
    if (echo && (mask & (1u << 4))) {
        // Loading the preset a second time would undo the delay entries that were just computed
        // and are still waiting to be written.
        if (!loaded)
            loadPreset(reverbMode);
        applyFeedback(feedbackField);
        set |= 1u << vWALL;
    }
    if (set)
        writeReverbParams(params, set);
    if (mask & (1u << 1)) {
        effectVolume[0] = Get16(r, 8);
        write(volumeRegister(c, kEvoll), effectVolume[0]);
    }
    if (mask & (1u << 2)) {
        effectVolume[1] = Get16(r, 10);
        write(volumeRegister(c, kEvolr), effectVolume[1]);
    }
}

void Engine::clearWorkArea(std::uint32_t mode)
{
    std::uint32_t bytes;
    std::uint32_t halfword;
    if (mode == 0) {
        bytes = 32;
        halfword = 0x1FFFE0;
    } else {
        // The same size as in setReverbModeParam, as a halfword address because the transfer start
        // registers are written directly below.
        bytes = kRevSize[mode] * 8;
        const std::uint32_t eea = read(coreRegister(currentCore, kEea));
        halfword = (eeaByteAddress(eea) - bytes + 0x1FFFE) >> 1;
    }
    const std::uint32_t savedMode = transferMode;
    // Completions must set transferComplete for the wait below. In the other modes they would
    // raise a callback or advance a stream instead, so the mode is put back only after the last
    // piece.
    transferMode = 0;
    for (std::uint32_t rest = bytes; rest > 0;) {
        const std::uint32_t piece = std::min<std::uint32_t>(rest, 1024);
        transferComplete = false;
        write(coreRegister(1, kTsa + 2), static_cast<std::uint16_t>(halfword & 0xFFFF));
        write(coreRegister(1, kTsa), static_cast<std::uint16_t>(halfword >> 16));
        attrDmaWrite();
        m_counters.dma.fetch_add(1, std::memory_order_relaxed);
        // The count is rounded up to 32 halfwords, or 64 bytes. A full piece of 1024 bytes gives
        // 512; the 32 bytes of mode 0 give (95 / 2) & ~31 = 32 halfwords.
        issueDma(std::vector<std::uint16_t>(((piece + 63) / 2) & ~31u, 0));
        waitTransfer();
        // Cleared so that a later bankCompletion does not take this transfer for its own.
        transferComplete = false;
        halfword += 512;
        rest -= piece;
    }
    if (savedMode != 0)
        transferMode = savedMode;
}

// ---- sound banks ----

void Engine::bankFail(int slot)
{
    // Undoes what bankOpen did before it failed: the slot is free again, another bank may be
    // loaded and the count of open banks is right. A memory block has to be given back separately.
    banks[static_cast<std::size_t>(slot)].state = 0;
    loaderIdle = true;
    openBanks--;
}

std::int32_t Engine::bankOpen(std::uint32_t header, std::int32_t slot)
{
    // One bank loads at a time. The loader is taken here and after a successful open stays taken
    // until bankCompletion sees the data through; bankClose also releases it. A slot has state 0
    // when free, 2 when opened without its data, and 1 while being opened or once its transfer has
    // begun.
    if (!loaderIdle)
        return -1;
    loaderIdle = false;
    // Slot -1 asks for the first free one. If there is none, slot remains -1 and the next check
    // refuses it.
    if (slot == -1) {
        for (int i = 0; i < kBankSlots; i++) {
            if (banks[static_cast<std::size_t>(i)].state == 0) {
                slot = i;
                break;
            }
        }
    }
    if (slot < 0 || slot >= kBankSlots || banks[static_cast<std::size_t>(slot)].state != 0) {
        loaderIdle = true;
        return -1;
    }
    Bank& bank = banks[static_cast<std::size_t>(slot)];
    bank.state = 1;
    openBanks++;
    if (iopRead8(header + 1) != 0x42 || iopRead8(header + 2) != 0x41 || iopRead8(header + 3) != 0x56) {
        bankFail(slot);
        return -1;
    }
    const std::int32_t version = static_cast<std::int32_t>(iopRead32(header + 4));
    maxPrograms = (iopRead8(header) == 0x70 && version > 4) ? 128 : 64;
    const std::uint32_t programs = iopRead16(header + 18);
    if (programs > maxPrograms) {
        bankFail(slot);
        return -1;
    }
    const std::uint32_t table = header + 32;
    std::uint32_t withTones = 0;
    // Writes to every program entry the number of programs with tones before it. First bytes of 2,
    // 0, 3 give the indexes 0, 1, 1. drvWrite is used so that the host's copy of the header
    // changes too.
    for (std::uint32_t p = 0; p < maxPrograms; p++) {
        const std::uint8_t index[4] = {static_cast<std::uint8_t>(withTones), static_cast<std::uint8_t>(withTones >> 8),
                                       static_cast<std::uint8_t>(withTones >> 16),
                                       static_cast<std::uint8_t>(withTones >> 24)};
        const bool tones = iopRead8(table + 16 * p) != 0;
        drvWrite(table + 16 * p + 8, index, 4);
        if (tones)
            withTones++;
    }
    const std::uint32_t entries = iopRead8(header + 22) + 1u;
    // The size list follows the program table and 512 bytes per program: with 128 table entries
    // and 2 programs it starts 2048 + 1024 = 3072 bytes after the table.
    const std::uint32_t sizes = table + 16 * maxPrograms + programs * 512;
    // The list counts units of 8 bytes in versions above 4 and units of 4 bytes before.
    const int shift = version > 4 ? 3 : 2;
    std::vector<std::uint32_t> size(entries);
    std::uint32_t total = 0;
    for (std::uint32_t k = 0; k < entries; k++) {
        size[k] = static_cast<std::uint32_t>(iopRead16(sizes + 2 * k)) << shift;
        total += size[k];
    }
    // dmaFromIop rounds its transfer up to 64 bytes, so the block is rounded the same way and the
    // transfer cannot run into the next one.
    const std::uint32_t allocated = (total + 63) & ~63u;
    const std::uint32_t address = spuMalloc(allocated);
    if (address == kNone) {
        bankFail(slot);
        return -1;
    }
    // Start addresses are stored as 16 bits in units of 16 bytes, which reaches only 1 MiB. This
    // flag keeps address bit 20 for bankSampleAddress to put back.
    bank.high = address >= 0x100000;
    if (address + allocated >= 0x1FAFF1) {
        // The block is given back: a failed open keeps no sound memory.
        spuFree(address);
        bankFail(slot);
        return -1;
    }
    bank.spuAddress = address;
    bank.programTable = table;
    // Adds up the sizes to get where each sample starts; the first list entry is the offset of the
    // first sample. With address 0x5010 and sizes 0 and 0x800 the stored values are 0x501 and
    // 0x581. Two go into each 16-byte program entry, at bytes 12 and 14.
    std::uint32_t end = address;
    for (std::uint32_t k = 0; k < entries; k++) {
        end += size[k];
        const std::uint16_t start = static_cast<std::uint16_t>(end >> 4);
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8)};
        drvWrite(table + 16 * (k / 2) + ((k % 2) == 0 ? 12 : 14), bytes, 2);
    }
    bank.size = total;
    bank.state = 2;
    return slot;
}

void Engine::bankTransfer(std::uint32_t body, std::uint32_t slot)
{
    // Only a slot that bankOpen has prepared and that has no data yet is accepted, with an address
    // inside the allocator's range. A refusal also frees the loader, so the next bankOpen is not
    // blocked.
    if (slot >= static_cast<std::uint32_t>(kBankSlots) || banks[slot].state != 2 || banks[slot].spuAddress < 0x5010
        || banks[slot].spuAddress > 0x1FFFF8) {
        loaderIdle = true;
        return;
    }
    Bank& bank = banks[slot];
    // Start address, transfer mode, then the transfer itself: the transfer uses what the two
    // register steps have programmed.
    setTransferStart(bank.spuAddress);
    attrDmaWrite();
    dmaFromIop(body, std::min(bank.size, kBankMemoryTop));
    if (transferMode == 0)
        loaderIdle = false;
    // Set as soon as the transfer has begun, so sample addresses can be asked for before the data
    // has arrived. It also keeps the same slot from being transferred twice.
    bank.state = 1;
}

std::uint32_t Engine::bankCompletion(std::uint16_t mode)
{
    // Returns 1 when loading is over and 0 while it is still running. Mode 1 runs emulated time
    // forward until the transfer is done, any other mode only looks. Both consume
    // transferComplete, so the next load starts without a leftover flag.
    if (loaderIdle)
        return 1;
    if (mode == 1) {
        waitTransfer();
        transferComplete = false;
        loaderIdle = true;
        return 1;
    }
    if (transferComplete) {
        transferComplete = false;
        loaderIdle = true;
        return 1;
    }
    return 0;
}

std::uint32_t Engine::bankSampleAddress(std::uint32_t slot, std::uint32_t sample)
{
    if (slot >= static_cast<std::uint32_t>(kBankSlots) || banks[slot].state != 1 || maxPrograms < 1)
        return kNone;
    // Sample numbers start at 1. Sample 3 is k = 2, found at byte 16 + 12 = 28 of the table, where
    // bankOpen put it. The address is that value times 16 with bit 20 added from the bank.
    const std::int32_t k = static_cast<std::int32_t>(sample) - 1;
    const std::uint32_t offset = 16u * static_cast<std::uint32_t>(k / 2) + ((k % 2) == 0 ? 12 : 14);
    const std::uint32_t value = iopRead16(banks[slot].programTable + offset);
    return (value << 4) | (static_cast<std::uint32_t>(banks[slot].high) << 20);
}

void Engine::bankClose(std::uint32_t slot)
{
    // Either open state may be closed; a free slot is ignored, so closing twice does not free the
    // memory twice or lower the count again.
    if (slot >= static_cast<std::uint32_t>(kBankSlots) || (banks[slot].state != 1 && banks[slot].state != 2))
        return;
    spuFree(banks[slot].spuAddress);
    banks[slot].state = 0;
    openBanks--;
    loaderIdle = true;
}

} // namespace jxo::kspu2

namespace jxo::kspu2 {

// ---- RPC commands ----

namespace {

// Command arguments live in one address space made of three parts: bytes 0 to 4095 are the sent
// arguments, the 64 bytes up to 4159 the key states, and the 392 bytes up to 4551 the driver block
// in IOP memory. A long reply is the last two parts, 64 + 392 = 456 bytes, and a batch may span
// all of it, 4552 / 4 = 1138 words.
constexpr std::uint32_t kArgBuffer = 4096;
constexpr std::uint32_t kKeyBlockEnd = 4160;
constexpr std::uint32_t kArgSpace = 4552;
constexpr std::uint32_t kLongReply = 456;
constexpr std::uint32_t kBatchWords = 1138;
constexpr std::uint64_t kBatchAdvance = 1106;

} // namespace

std::uint8_t Engine::argByte(std::uint32_t offset)
{
    // The single place that maps an argument offset to its storage. Past the end it gives zero, so
    // a command cut off at the end of the space reads zero operands and nothing outside.
    if (offset < kArgBuffer)
        return m_args[offset];
    if (offset < kKeyBlockEnd)
        return m_keyStatus[offset - kArgBuffer];
    if (offset < kArgSpace)
        return iopRead8(driverBlock + (offset - kKeyBlockEnd));
    return 0;
}

std::uint32_t Engine::argWord(std::uint32_t offset)
{
    // Read byte by byte, because a word may lie in any of the three parts of the space.
    return static_cast<std::uint32_t>(argByte(offset)) | static_cast<std::uint32_t>(argByte(offset + 1)) << 8
           | static_cast<std::uint32_t>(argByte(offset + 2)) << 16
           | static_cast<std::uint32_t>(argByte(offset + 3)) << 24;
}

std::vector<std::uint8_t> Engine::argRecord(std::uint32_t offset, std::size_t size)
{
    // Copies the record out, so the attribute methods can take a plain pointer even when the
    // record crosses from one part of the space into the next.
    std::vector<std::uint8_t> record(size);
    for (std::size_t i = 0; i < size; i++)
        record[i] = argByte(offset + static_cast<std::uint32_t>(i));
    return record;
}

void Engine::unknownCommand(std::uint32_t number)
{
    m_counters.unknown.fetch_add(1, std::memory_order_relaxed);
    m_counters.lastUnknown.store(number, std::memory_order_relaxed);
}

// Key states of the current core's voices: 1 keyed on and sounding, 3 keyed on and silent, 2 keyed
// off and still sounding, 0 keyed off and silent.
void Engine::keyStates(std::size_t firstByte)
{
    for (std::uint32_t v = 0; v < kVoices; v++) {
        const bool on = (keyedOn[currentCore] >> v) & 1;
        // The envelope value tells whether the voice is still sounding, whatever was last asked of
        // it. A voice that was keyed off but is still fading therefore reads 2 until its envelope
        // reaches zero.
        const bool sounding = read(voiceRegister(currentCore, v, kEnvx)) != 0;
        m_keyStatus[firstByte + v] = static_cast<std::uint8_t>(on ? (sounding ? 1 : 3) : (sounding ? 2 : 0));
    }
}

void Engine::runBatch()
{
    // Walks a list of commands, each followed by its operand words, until the word 0xFFFFFFFF. The
    // words 2, 1, 5, 1, 3, 0xFFFFFFFF select core 1 and then key on voices 0 and 1, with w going
    // 0, 2, 5. Every case must move w past its own operands: too few and operands are read as
    // commands, none at all and the loop never ends.
    const auto word = [&](std::uint32_t w) { return argWord(4 * w); };
    const auto advance = [&] { runTo(m_time + kBatchAdvance); };
    std::uint32_t w = 0;
    bool ended = false;
    while (w < kBatchWords) {
        const std::uint32_t command = word(w);
        m_counters.batch.fetch_add(1, std::memory_order_relaxed);
        if (command == 0xFFFFFFFFu) {
            ended = true;
            break;
        }
        switch (command) {
        case 0x0002:
            currentCore = word(w + 1) & 1;
            w += 2;
            break;
        case 0x0005:
            setKey(word(w + 1), word(w + 2));
            w += 3;
            advance();
            break;
        case 0x0006:
            setReverb(word(w + 1));
            w += 2;
            advance();
            break;
        case 0x000A: {
            effectVolume = {static_cast<std::uint16_t>(word(w + 1)), static_cast<std::uint16_t>(word(w + 2))};
            write(volumeRegister(currentCore, kEvoll), effectVolume[0]);
            write(volumeRegister(currentCore, kEvolr), effectVolume[1]);
            w += 3;
            advance();
            break;
        }
        case 0x000B: {
            const std::uint32_t c = currentCore;
            reverbVoiceMask(word(w + 1), word(w + 2), coreRegister(c, kVmixel), coreRegister(c, kVmixel + 2));
            reverbVoiceMask(word(w + 1), word(w + 2), coreRegister(c, kVmixer), coreRegister(c, kVmixer + 2));
            w += 3;
            advance();
            break;
        }
        case 0x0202:
            // The host keeps the stream's sizes and addresses in the driver block, so they have to
            // be read again before the transfer uses them.
            reloadStreamEnv();
            streamTransfer(word(w + 1), word(w + 2));
            w += 3;
            advance();
            break;
        case 0x1020:
            // The command does nothing, but its length is known, so its operands are stepped over
            // and the rest of the batch stays in step.
            unknownCommand(command);
            w += 4;
            break;
        case 0x4049:
        case 0x4052: w += 1; break;
        case 0x6418:
            // Each core has its own 24 bytes here, so a batch can select both cores in turn and
            // return both sets. The single command always writes from byte 0.
            keyStates(currentCore * 24);
            w += 2;
            break;
        case 0x7128:
            // The lengths follow from the records: 40 bytes are 10 words and one more for the
            // command itself; likewise 64 bytes give 17 and 20 bytes give 6.
            setCommonAttr(argRecord(4 * (w + 1), 40).data());
            w += 11;
            break;
        case 0x7240:
            setVoiceAttr(argRecord(4 * (w + 1), 64).data());
            w += 17;
            break;
        case 0x7314:
            setReverbModeParam(argRecord(4 * (w + 1), 20).data());
            w += 6;
            advance();
            break;
        case 0xFFE0:
            unknownCommand(command);
            w += 5;
            break;
        default:
            // 0x1021 and every word the batch does not know.
            unknownCommand(command);
            w += 1;
            break;
        }
    }
    // The list ran to the end of the space without its end word, which is counted under the number
    // of the batch command.
    if (!ended)
        unknownCommand(0xFFFE);
    m_keyStatus[63] = 0;
}

std::uint64_t Engine::opRpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::size_t argSize,
                            std::uint32_t replySize, std::vector<std::uint8_t>& reply)
{
    // Time is brought up to the call first, so events due before it are handled under the old
    // state. The method returns the engine's time afterwards, which is later than the call's when
    // the command had to wait, as spuInit or a blocking bankCompletion does.
    runTo(time);
    // Only the bytes that were sent are replaced; the rest of m_args keeps what earlier calls left
    // there. Simple commands take their operands from byte 4 on, while the attribute records start
    // at byte 0.
    if (args && argSize)
        std::memcpy(m_args.data(), args, std::min<std::size_t>(argSize, kArgBuffer));
    const std::uint32_t word1 = Get32(m_args.data(), 4);
    const std::uint32_t word2 = Get32(m_args.data(), 8);
    const std::uint16_t half1 = Get16(m_args.data(), 4);
    const std::uint16_t half2 = Get16(m_args.data(), 8);
    const std::uint32_t c = currentCore;
    bool longReply = false;
    switch (function) {
    case 0x0001: spuInit(); break;
    case 0x0002:
        // Returns the core that was selected before, so the caller can restore it.
        m_result = currentCore;
        currentCore = m_args[4] & 1;
        break;
    case 0x0005: setKey(word1, word2); break;
    case 0x0006: m_result = setReverb(word1); break;
    case 0x0008:
        // Takes bits 17 to 20 of an end address in the first operand: 0x1DFFFF has 0x1D in that
        // byte, which gives 0x0E, the value spuInit writes to core 0.
        reverbEnd[currentCore] = (m_args[6] >> 1) & 0xF;
        write(coreRegister(c, kEea), static_cast<std::uint16_t>(reverbEnd[currentCore]));
        break;
    case 0x000A:
        effectVolume = {half1, half2};
        write(volumeRegister(c, kEvoll), half1);
        write(volumeRegister(c, kEvolr), half2);
        break;
    case 0x000B:
        reverbVoiceMask(word1, word2, coreRegister(c, kVmixel), coreRegister(c, kVmixel + 2));
        m_result = reverbVoiceMask(word1, word2, coreRegister(c, kVmixer), coreRegister(c, kVmixer + 2));
        break;
    case 0x0024: m_result = streamStatus(); break;
    case 0x0101: m_result = spuMalloc(word1); break;
    case 0x0200: m_result = streamSetUp(); break;
    case 0x0201: m_result = streamShutDown(); break;
    case 0x0202:
        reloadStreamEnv();
        m_result = streamTransfer(word1, word2);
        break;
    case 0x0203:
        m_result = streamCore;
        streamCore = m_args[4] & 1;
        break;
    case 0x1011: spuFree(word1); break;
    case 0x1030: m_second = word1; break;
    case 0x4002:
    case 0x8600: break;
    case 0x4008: fullInit(); break;
    case 0x4015:
        // With initialised off, a completion that still arrives only clears dmaInFlight, and
        // interrupts are ignored.
        if (initialised) {
            transferMode = 0;
            interruptMode = 0;
            initialised = false;
            interruptArmed = false;
        }
        break;
    case 0x404A:
        // Spreads a volume of 0 to 127 over the register's fixed range: 127 * 129 = 0x3FFF, which
        // is what fullInit sets.
        write(volumeRegister(c, kMvoll), static_cast<std::uint16_t>((half1 * 129u) & 0x7FFF));
        write(volumeRegister(c, kMvolr), static_cast<std::uint16_t>((half2 * 129u) & 0x7FFF));
        break;
    case 0x4059: m_result = bankSampleAddress(half1, half2); break;
    case 0x4062: bankClose(half1); break;
    // The slot is read as signed, so 0xFFFF becomes -1 and asks for the first free slot.
    case 0x4063: m_result = static_cast<std::uint32_t>(bankOpen(word1, static_cast<std::int16_t>(half2))); break;
    case 0x4065: m_result = bankCompletion(half1); break;
    case 0x4066: bankTransfer(word1, half2); break;
    case 0x6418:
        keyStates(0);
        longReply = true;
        break;
    case 0x7128: setCommonAttr(m_args.data()); break;
    case 0x7240: setVoiceAttr(m_args.data()); break;
    case 0x7314: setReverbModeParam(m_args.data()); break;
    case 0x8100: transferMode = 1; break;
    case 0x8200: interruptMode = 1; break;
    case 0xE621: callbacksOn = true; break;
    case 0xFFFE:
        runBatch();
        longReply = true;
        break;
    default: unknownCommand(function); break;
    }
    // The reply has exactly the size asked for, with zeros after the data. Commands that set no
    // result send the m_result of an earlier command again.
    reply.assign(replySize, 0);
    if (longReply) {
        for (std::uint32_t i = 0; i < std::min(replySize, kLongReply); i++)
            reply[i] = argByte(kArgBuffer + i);
    } else {
        const std::uint8_t plain[8] = {
            static_cast<std::uint8_t>(m_result),       static_cast<std::uint8_t>(m_result >> 8),
            static_cast<std::uint8_t>(m_result >> 16), static_cast<std::uint8_t>(m_result >> 24),
            static_cast<std::uint8_t>(m_second),       static_cast<std::uint8_t>(m_second >> 8),
            static_cast<std::uint8_t>(m_second >> 16), static_cast<std::uint8_t>(m_second >> 24)};
        std::memcpy(reply.data(), plain, std::min<std::size_t>(replySize, 8));
    }
    m_counters.engineTime.store(m_time, std::memory_order_relaxed);
    return m_time;
}

} // namespace jxo::kspu2

// ---- the host sound driver ----

namespace jxo::kspu2 {

namespace {

std::uint64_t SystemSteadyNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Atomic because it can be replaced while the worker thread is timing an operation. A null clock
// in setSteadyClock brings the system clock back.
std::atomic<SteadyClockFn> g_clock{&SystemSteadyNs};

std::uint64_t Now() { return g_clock.load(std::memory_order_relaxed)(); }

constexpr std::uint64_t kSlowNs = 1000000;

// JXO_GATE8_AUDIO_PROFILE: on when its first character is 1; read once.
bool ProfileOn()
{
    static const bool on = [] {
        const char* v = std::getenv("JXO_GATE8_AUDIO_PROFILE");
        return v && v[0] == '1';
    }();
    return on;
}

enum OpKind : std::uint8_t {
    kIopWrite = 0,
    kRpc = 1,
    kRpcAsync = 2,
    kCallbackDelivered = 3,
    kAdvance = 4,
    kSyncOp = 5
};

// Lives on the stack of a caller that waits in submit, with pointers to that caller's vectors.
// Once done is set the caller may return, so the thread that ran the operation must not touch it
// afterwards.
struct OpCompletion {
    bool done = false;
    std::vector<std::uint8_t> reply;
    std::vector<AsyncReply>* replies = nullptr;
    std::vector<Callback>* callbacks = nullptr;
    std::vector<IopWrite>* writes = nullptr;
    std::uint64_t result = 0;
};

} // namespace

void setSteadyClock(SteadyClockFn clock) { g_clock.store(clock ? clock : &SystemSteadyNs); }

// The one running driver. The audio output holds a plain pointer to it, so it has to outlive the
// stream source that start registers.
std::unique_ptr<Driver> g_driver;

// The mutex guards the queue, stop, workerIdle and the done flags. The engine has no lock of its
// own: it is used by the worker while that runs a round, or by the caller while the worker is
// parked or absent. highWater and nextAsyncId belong to the callers, who come one at a time; the
// counters are atomic so stats can read them from elsewhere.
struct Driver::Impl {
    // The meaning of a depends on the kind: an IOP address, an RPC function number or a callback
    // type. b is the reply size of an RPC. The payload is a copy, so the caller's buffer may be
    // reused as soon as the call returns.
    struct Op {
        std::uint8_t kind = 0;
        std::uint64_t time = 0;
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::uint64_t asyncId = 0;
        std::vector<std::uint8_t> payload;
        OpCompletion* completion = nullptr;
    };

    Config config;
    jxo_spu2* spu = nullptr;
    std::atomic<std::uint64_t> rpcCount{0}, barriers{0}, barrierNs{0}, maxQueueDepth{0}, timeRegressions{0};
    std::atomic<std::uint64_t> slowOps{0}, maxOpNs{0};
    // The frames handed out by pullOutput and the FNV-1a hash of their bytes (one consumer at a time).
    std::atomic<std::uint64_t> outputFrames{0}, outputHash{Fnv1a::kOffset64};
    std::unique_ptr<Engine> engine;
    std::uint64_t highWater = 0;
    std::uint64_t nextAsyncId = 1;
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::vector<Op> queue;
    bool stop = false;
    // True only while the worker sits in its wait. Both changes happen with the mutex held, so a
    // caller that holds it and sees true knows that the engine is not in use.
    bool workerIdle = false;
    std::thread worker;

    std::uint64_t clamp(std::uint64_t time)
    {
        // Keeps operation times from going backwards: a call for time 90 after one for 100 runs at
        // 100 and counts as one regression.
        if (time < highWater) {
            timeRegressions.fetch_add(1, std::memory_order_relaxed);
            return highWater;
        }
        highWater = time;
        return time;
    }

    void execOp(Op& op)
    {
        Engine& e = *engine;
        switch (op.kind) {
        case kIopWrite:
            e.runTo(op.time);
            e.iopStore(op.a, op.payload.data(), op.payload.size());
            break;
        case kRpc:
            op.completion->result =
                e.opRpc(op.time, op.a, op.payload.data(), op.payload.size(), op.b, op.completion->reply);
            break;
        case kRpcAsync: {
            std::vector<std::uint8_t> reply;
            const std::uint64_t t = e.opRpc(op.time, op.a, op.payload.data(), op.payload.size(), op.b, reply);
            // Stamped with the time at which the command finished, not the time it was called. A
            // sync hands it out only once its own time has reached that point.
            e.replies.push_back({op.asyncId, t, std::move(reply)});
            break;
        }
        case kCallbackDelivered:
            e.runTo(op.time);
            // Keeps the count from going below zero when a delivery is reported that was never
            // counted.
            if (op.a == 2 && e.undeliveredType2 > 0)
                e.undeliveredType2--;
            // The host may have put new chunk sizes, addresses or end marks into the driver block
            // while serving the callback, so they are read before the next round uses them.
            if (op.a >= 1 && op.a <= 3)
                e.reloadStreamEnv();
            break;
        case kAdvance:
            e.runTo(op.time);
            e.counters().engineTime.store(e.time(), std::memory_order_relaxed);
            break;
        case kSyncOp: {
            e.runTo(op.time);
            OpCompletion& c = *op.completion;
            // Entries are queued in time order, because the engine's time only grows, so it is
            // enough to look at the front. The engine can be ahead of op.time after a command that
            // waited; what happened later than op.time stays queued for the next sync.
            while (!e.replies.empty() && e.replies.front().time <= op.time) {
                c.replies->push_back(std::move(e.replies.front()));
                e.replies.pop_front();
            }
            while (!e.callbacks.empty() && e.callbacks.front().time <= op.time) {
                c.callbacks->push_back(e.callbacks.front());
                e.callbacks.pop_front();
            }
            while (!e.iopWrites.empty() && e.iopWrites.front().time <= op.time) {
                c.writes->push_back(std::move(e.iopWrites.front()));
                e.iopWrites.pop_front();
            }
            e.counters().engineTime.store(e.time(), std::memory_order_relaxed);
            break;
        }
        default: break;
        }
    }

    // Runs one operation, timing it on the steady clock.
    void exec(Op& op)
    {
        const std::uint64_t begin = Now();
        execOp(op);
        const std::uint64_t took = Now() - begin;
        std::uint64_t longest = maxOpNs.load(std::memory_order_relaxed);
        // A failed exchange loads the current maximum into longest, and the loop ends when the
        // value is stored or a longer one is already there.
        while (took > longest && !maxOpNs.compare_exchange_weak(longest, took, std::memory_order_relaxed)) {
        }
        if (took > kSlowNs) {
            slowOps.fetch_add(1, std::memory_order_relaxed);
            if (ProfileOn())
                std::fprintf(stderr, "[gate8-slow] kind=%u a=0x%x t=%llu host_ms=%.2f\n", op.kind, op.a,
                             static_cast<unsigned long long>(op.time), static_cast<double>(took) / 1e6);
        }
    }

    void finish(Op& op)
    {
        // Used where the caller itself ran the operation, so nobody has to be woken.
        if (op.completion)
            op.completion->done = true;
    }

    // With the mutex held and the worker parked: runs what the worker has not taken yet, in call
    // order, on the calling thread. The worker cannot leave its wait before the mutex is released.
    // Only operations that nobody waits for are queued here: the callers come one at a time, and a
    // blocking one leaves only when its operation has run.
    void runQueuedHere()
    {
        for (Op& queued : queue)
            exec(queued);
        queue.clear();
    }

    void submit(Op&& op)
    {
        // An operation takes one of three ways: run right here without a worker thread, run here
        // under the mutex when the caller needs the result and the worker is parked, or queued for
        // the worker. Call order is kept in all of them.
        if (!config.driverThread) {
            exec(op);
            finish(op);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        OpCompletion* completion = op.completion;
        if (completion && workerIdle) {
            // Handing the work to a parked worker and waiting for it to be scheduled costs more than
            // the work: on a busy machine it may not have woken since the last operation was queued.
            runQueuedHere();
            // Comes after the queued operations, which are earlier in call order. The mutex stays
            // held throughout and keeps the worker away from the engine.
            exec(op);
            finish(op);
            return;
        }
        queue.push_back(std::move(op));
        const std::uint64_t depth = queue.size();
        if (depth > maxQueueDepth.load(std::memory_order_relaxed))
            maxQueueDepth.store(depth, std::memory_order_relaxed);
        if (completion) {
            // The worker is running a round: it finds this operation when it comes back for more.
            const std::uint64_t begin = Now();
            // The predicate guards against wake-ups without cause. The flag is set under the
            // mutex, so it cannot change unseen between the test and the sleep.
            done.wait(lock, [&] { return completion->done; });
            barriers.fetch_add(1, std::memory_order_relaxed);
            barrierNs.fetch_add(Now() - begin, std::memory_order_relaxed);
            return;
        }
        // Read before the mutex is released. A worker that is not idle looks at the queue again
        // before it parks, so it finds the operation without being woken.
        const bool wake = workerIdle;
        lock.unlock();
        if (wake)
            work.notify_one();
    }

    void workerMain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Kept across rounds so that the queue gets back storage it has already grown.
        std::vector<Op> batch;
        for (;;) {
            // A loop and not a single test, because the worker may wake to an empty queue when a
            // caller has run the queued operations itself.
            while (queue.empty()) {
                // Tested only with an empty queue, so everything queued before the shutdown still
                // runs.
                if (stop)
                    return;
                workerIdle = true;
                work.wait(lock);
                workerIdle = false;
            }
            // Takes the whole queue in one go and runs it without the mutex, so callers can go on
            // queueing during long operations.
            batch.swap(queue);
            lock.unlock();
            for (Op& op : batch) {
                exec(op);
                if (op.completion) {
                    {
                        // After this block the completion belongs to the waiting caller and may be
                        // gone, so only the driver's own condition variable is touched below.
                        std::lock_guard<std::mutex> g(mutex);
                        op.completion->done = true;
                    }
                    done.notify_all();
                }
            }
            batch.clear();
            lock.lock();
        }
    }
};

Driver::Driver(const Config& config) : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    d.config = config;
    // The core is created without a thread of its own, so its commands run on whichever thread
    // executes the operation.
    const jxo_spu2_config spuConfig{0, config.outputRingFrames};
    d.spu = jxo_spu2_create(&spuConfig);
    d.engine = std::make_unique<Engine>(d.spu, config.iopBase, config.iopSize);
    d.engine->driverBlock = config.driverBlock;
    // Started last, once everything the worker uses exists. If the core could not be created there
    // is no worker, and the public calls return early when spu is null.
    if (d.spu && config.driverThread)
        d.worker = std::thread([&d] { d.workerMain(); });
}

Driver::~Driver()
{
    Impl& d = *m_impl;
    if (d.worker.joinable()) {
        {
            // stop is set under the mutex, so a worker about to park either sees it or is already
            // waiting and receives the notification.
            std::lock_guard<std::mutex> g(d.mutex);
            d.stop = true;
        }
        d.work.notify_one();
        d.worker.join();
    }
    // The engine keeps a pointer to the core, so it goes first.
    d.engine.reset();
    jxo_spu2_destroy(d.spu);
}

bool Driver::hasSpu() const { return m_impl->spu != nullptr; }
bool Driver::threaded() const { return m_impl->worker.joinable(); }
jxo_spu2* Driver::spu() const { return m_impl->spu; }

void Driver::iopWrite(std::uint64_t time, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t size)
{
    Impl& d = *m_impl;
    if (!d.spu)
        return;
    Impl::Op op;
    op.kind = kIopWrite;
    op.time = d.clamp(time);
    op.a = address;
    // Null bytes give an empty payload; the operation then stores nothing but still moves the
    // engine to its time.
    if (bytes)
        op.payload.assign(bytes, bytes + size);
    d.submit(std::move(op));
}

std::uint64_t Driver::rpc(std::uint64_t time, std::uint32_t function, const std::uint8_t* args, std::uint32_t argSize,
                          std::uint8_t* reply, std::uint32_t replySize)
{
    Impl& d = *m_impl;
    if (!d.spu)
        return time;
    d.rpcCount.fetch_add(1, std::memory_order_relaxed);
    // May live on the stack because submit does not return for an operation with a completion
    // until it has run.
    OpCompletion completion;
    Impl::Op op;
    op.kind = kRpc;
    op.time = d.clamp(time);
    op.a = function;
    op.b = replySize;
    if (args)
        op.payload.assign(args, args + argSize);
    op.completion = &completion;
    d.submit(std::move(op));
    // opRpc makes the reply exactly replySize bytes long, so the copy stays inside it. The
    // returned time is when the command finished and can be later than the time passed in.
    if (reply && replySize)
        std::memcpy(reply, completion.reply.data(), replySize);
    return completion.result;
}

std::uint64_t Driver::rpcAsync(std::uint64_t time, std::uint32_t function, const std::uint8_t* args,
                               std::uint32_t argSize, std::uint32_t replySize)
{
    Impl& d = *m_impl;
    // An id is given out even without a core, and no reply will follow in that case. The reply
    // comes from a later sync and carries the same id.
    const std::uint64_t id = d.nextAsyncId++;
    if (!d.spu)
        return id;
    d.rpcCount.fetch_add(1, std::memory_order_relaxed);
    Impl::Op op;
    op.kind = kRpcAsync;
    op.time = d.clamp(time);
    op.a = function;
    op.b = replySize;
    op.asyncId = id;
    if (args)
        op.payload.assign(args, args + argSize);
    d.submit(std::move(op));
    return id;
}

void Driver::callbackDelivered(std::uint64_t time, std::uint32_t type)
{
    Impl& d = *m_impl;
    if (!d.spu)
        return;
    Impl::Op op;
    op.kind = kCallbackDelivered;
    op.time = d.clamp(time);
    op.a = type;
    d.submit(std::move(op));
}

void Driver::advance(std::uint64_t time)
{
    Impl& d = *m_impl;
    if (!d.spu)
        return;
    Impl::Op op;
    op.kind = kAdvance;
    op.time = d.clamp(time);
    d.submit(std::move(op));
}

namespace {

void SyncOp(Driver::Impl& d, std::uint64_t time, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
            std::vector<IopWrite>& writes)
{
    OpCompletion completion;
    completion.replies = &replies;
    completion.callbacks = &callbacks;
    completion.writes = &writes;
    Driver::Impl::Op op;
    op.kind = kSyncOp;
    op.time = time;
    op.completion = &completion;
    d.submit(std::move(op));
}

} // namespace

void Driver::sync(std::uint64_t time, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
                  std::vector<IopWrite>& writes)
{
    Impl& d = *m_impl;
    if (!d.spu)
        return;
    // Clamped like any other operation, so later calls cannot go back before this time.
    SyncOp(d, d.clamp(time), replies, callbacks, writes);
}

void Driver::syncUpTo(std::uint64_t time, std::vector<AsyncReply>& replies, std::vector<Callback>& callbacks,
                      std::vector<IopWrite>& writes)
{
    Impl& d = *m_impl;
    if (!d.spu)
        return;
    // Takes the time as given: it neither raises highWater nor counts a regression. An earlier
    // time is harmless, as runTo then stays where it is and only results up to that time are
    // handed out.
    SyncOp(d, time, replies, callbacks, writes);
}

std::uint64_t Driver::pullOutput(float* out, std::uint64_t frames)
{
    if (!m_impl->spu) {
        std::memset(out, 0, frames * 2 * sizeof(float));
        return 0;
    }
    const std::uint64_t n = jxo_spu2_pull_output(m_impl->spu, out, frames);
    // Only frames that came from the ring are hashed and counted, not the zeros filled in after
    // them. The hash therefore depends on the sound produced and not on how the consumer's calls
    // were timed. Load and store can be separate because there is one consumer.
    if (n) {
        const std::uint64_t h =
            Fnv1a::Hash64(out, n * 2 * sizeof(float), m_impl->outputHash.load(std::memory_order_relaxed));
        m_impl->outputHash.store(h, std::memory_order_relaxed);
        m_impl->outputFrames.fetch_add(n, std::memory_order_relaxed);
    }
    return n;
}

std::uint64_t Driver::pullForSdl(void* ctx, float* out, std::uint64_t frames)
{
    return static_cast<Driver*>(ctx)->pullOutput(out, frames);
}

DriverStats Driver::stats() const
{
    const Impl& d = *m_impl;
    jxo_spu2_stats s{};
    if (d.spu)
        jxo_spu2_get_stats(d.spu, &s);
    // Each counter is read by itself while the driver may be running, so values in one result can
    // belong to slightly different moments.
    const EngineCounters& c = d.engine->counters();
    const auto r = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
    DriverStats out{};
    out.mixed = s.mixedFrames;
    out.underrun = s.underrunFrames;
    out.overrun = s.overrunFrames;
    out.rpc = r(d.rpcCount);
    out.batch = r(c.batch);
    out.barriers = r(d.barriers);
    out.barrierNs = r(d.barrierNs);
    out.maxQueueDepth = r(d.maxQueueDepth);
    out.timeRegressions = r(d.timeRegressions);
    out.unknown = r(c.unknown);
    out.lastUnknown = c.lastUnknown.load(std::memory_order_relaxed);
    out.outOfWindow = r(c.outOfWindow);
    out.dma = r(c.dma);
    out.callbacks = r(c.callbacks);
    out.dropped = r(c.dropped);
    out.hangs = r(c.hangs);
    out.spins = r(c.spins);
    out.spu2TimeRegressions = s.timeRegressions;
    out.spu2DmaWhileBusy = s.dmaWhileBusy;
    out.engineTime = r(c.engineTime);
    out.staleRefills = r(c.staleRefills);
    out.slowOps = r(d.slowOps);
    out.maxOpNs = r(d.maxOpNs);
    out.outputFrames = r(d.outputFrames);
    out.outputHash = r(d.outputHash);
    return out;
}

Driver* start(const Config& config)
{
    // A second start returns the running driver and ignores its config.
    if (g_driver)
        return g_driver.get();
    auto driver = std::make_unique<Driver>(config);
    if (!driver->hasSpu()) {
        std::fputs("[gate8-audio] SPU2 core creation failed\n", stderr);
        return nullptr;
    }
    // Stored only after the core is known to exist, so a failed start leaves nothing behind and
    // can be tried again. The pointer given to the audio output next is the stored driver's.
    g_driver = std::move(driver);
    jxo::audio::setStreamSource(&Driver::pullForSdl, g_driver.get());
    std::fprintf(stderr, "[gate8-audio] KSPU2 driver started (%s)\n", config.driverThread ? "driver thread" : "inline");
    return g_driver.get();
}

} // namespace jxo::kspu2

namespace jxo::kspu2 {

// ---- voice streaming ----

namespace {

// Two words and 24 voice records of 16 bytes: 8 + 384 = 392.
constexpr std::uint32_t kEnvBytes = 392;
constexpr std::uint32_t kIrqLimit = 0x1FFFF8;
constexpr std::uint8_t kSilentBlock[16] = {0x00, 0x07};

// Gives an empty mask for 24, the value for no voice, so callers can add or remove a missing voice
// without a test.
std::uint32_t Bit(std::uint32_t v) { return v < 24 ? 1u << v : 0; }

// The lowest voice of mask above v (24 when none).
std::uint32_t NextAbove(std::uint32_t mask, std::uint32_t v)
{
    // (2 << v) - 1 covers the bits 0 to v. For mask 0x16 and v = 1 the bits left are 0x14, and the
    // result is 2.
    return v >= 23 ? 24 : Engine::firstBit(mask & ~((2u << v) - 1));
}

} // namespace

void Engine::reloadStreamEnv()
{
    std::uint8_t env[kEnvBytes];
    iopLoad(driverBlock, env, kEnvBytes);
    streamBufferSize = Get32(env, 0);
    for (std::uint32_t v = 0; v < 24; v++) {
        const std::uint8_t* e = env + 8 + 16 * v;
        // Each voice record is replaced as a whole, so a status that roundDone has changed lasts
        // only until the next reload; the change is not written back to the driver block.
        streamVoices[v] = {e[0], Get32(e, 4), Get32(e, 8), Get32(e, 12)};
    }
}

void Engine::streamReset(bool callbacksEnabled)
{
    streamBufferSize = 0;
    streamVoices.fill(StreamVoice{});
    // maskA holds the voices that keep streaming, maskB those still to be filled in this round,
    // maskC those whose last chunk went out in it and maskD the same from the round before. maskP
    // waits to be prepared, maskR is what the next type 1 callback reports, maskQ was prepared
    // while the stream ran, and maskS was asked to start meanwhile.
    maskA = maskB = maskC = maskD = maskP = maskR = maskQ = maskS = 0;
    streamHalf = 0;
    halfSelector = 0;
    currentVoice = prepVoice = firstActive = firstFinal = 24;
    savedTransferMode = savedInterruptMode = 0;
    prepCallbacks = transferCallbacks = finalCallbacks = callbacksEnabled;
}

std::uint32_t Engine::streamSetUp()
{
    // The state's high digit is the phase: 0x10 ready, 0x20 preparing, 0x30 running, 0x40 running
    // out. The result is the address of the driver block that reloadStreamEnv reads.
    streamState = 0x10;
    streamReset(true);
    return driverBlock;
}

std::uint32_t Engine::streamShutDown()
{
    // Allowed only when no stream is being prepared or played.
    if (streamState != 0x10)
        return static_cast<std::uint32_t>(-3);
    streamState = 0x00;
    streamReset(false);
    return 1;
}

std::uint32_t Engine::streamStatus() const
{
    switch (streamState >> 4) {
    case 0: return 0;
    case 1: return 3;
    case 2: return 4;
    case 3: return 7;
    case 4: return 8;
    default: return static_cast<std::uint32_t>(-3);
    }
}

// A voice index past the table (a pending bit below the preparation index) streams from address 0.
std::uint32_t Engine::voiceBuffer(std::uint32_t v)
{
    if (v >= 24) {
        m_counters.streamPastLastVoice.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return streamVoices[v].buffer & ~0xFu;
}

std::uint32_t Engine::voiceData(std::uint32_t v)
{
    if (v >= 24) {
        m_counters.streamPastLastVoice.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return streamVoices[v].data;
}

// Loop flags of a chunk: a first half loops from its start, a second half ends with a jump back.
void Engine::flagBytes(std::uint32_t data, bool secondHalf)
{
    // The flags sit in the second byte of each 16-byte block, so offset 1 is the first block, 17
    // the second and streamHalf - 15 the last. They are written into IOP memory and have to be
    // there before transferHalf copies the chunk.
    const std::uint8_t first = secondHalf ? 2 : 6;
    const std::uint8_t last = secondHalf ? 3 : 2;
    const std::uint8_t two = 2;
    drvWrite(data + 1, &first, 1);
    drvWrite(data + 17, &two, 1);
    drvWrite(data + streamHalf - 15, &last, 1);
}

void Engine::transferHalf(std::uint32_t v) { dmaFromIop(voiceData(v), streamHalf); }

void Engine::streamKeyOn(std::uint32_t mask)
{
    // setKey works on currentCore, which the host's commands also use, so the stream's core is put
    // in place only for this one call.
    const std::uint32_t saved = currentCore;
    currentCore = streamCore;
    setKey(1, mask);
    currentCore = saved;
}

void Engine::streamIrqEnable(bool on)
{
    if (on)
        attrSet(streamCore, kAttrIrqEnable);
    else
        attrClear(streamCore, kAttrIrqEnable);
    // handle ignores interrupts while this is off, and runTo may then take long steps again.
    interruptArmed = on;
}

void Engine::streamLoopAddress(std::uint32_t v, std::uint16_t high, std::uint16_t low)
{
    const std::uint32_t reg = voiceAddressRegister(streamCore, v, kLsax);
    write(reg, high);
    write(reg + 2, low);
}

void Engine::streamIrqa(std::uint32_t address)
{
    // An address beyond the limit is skipped, and the interrupt address already in the register
    // stays in force.
    if (address <= kIrqLimit)
        addrBytes(coreRegister(streamCore, kIrqa), address);
}

void Engine::roundStep(std::uint32_t v)
{
    // Prepares one voice of a round up to the point where transferHalf can be called. Each voice
    // has one buffer of two halves; halfSelector tells which one is being filled while the other
    // plays.
    const std::uint32_t target = voiceBuffer(v) + (halfSelector == 1 ? streamHalf : 0);
    flagBytes(voiceData(v), halfSelector == 1);
    setTransferStart(target);
    // Status 2 marks the voice's last chunk. The voice moves from the streaming set to the ending
    // one, and its last block is replaced by a silent one for it to rest on. The 16 bytes
    // overwritten are saved first, and roundDone puts them back into the host's data after the
    // transfer.
    if (v < 24 && streamVoices[v].status == 2) {
        maskA &= ~Bit(v);
        maskC |= Bit(v);
        const std::uint32_t last = streamVoices[v].data + streamVoices[v].lastSize - 16;
        iopLoad(last, m_savedBlock[v].data(), 16);
        drvWrite(last, kSilentBlock, 16);
        firstActive = firstBit(maskA);
        if (maskA == 0) {
            // With no streaming voice left, the interrupt has to follow one of the ending voices,
            // so roundDone needs firstFinal.
            firstActive = 24;
            firstFinal = firstBit(maskC);
        }
    }
    attrDmaWrite();
}

std::uint32_t Engine::streamTransfer(std::uint32_t stage, std::uint32_t mask)
{
    // Stage 4 loads the first halves and stages 5 and 6 start the voices. Returns 1 when accepted,
    // 0 when streaming was not set up, -2 for an empty mask or an unknown stage and -3 when the
    // phase does not fit.
    if (streamState == 0x00)
        return 0;
    mask &= 0xFFFFFF;
    if (mask == 0)
        return static_cast<std::uint32_t>(-2);
    const std::uint32_t group = streamState & 0xF0;
    if (stage == 4) {
        // While a stream runs, the new voices are only noted; roundStart loads them in the next
        // round that fills first halves.
        if (group == 0x30) {
            maskP = maskR = mask;
            prepVoice = firstBit(mask);
            return 1;
        }
        if (group != 0x10)
            return static_cast<std::uint32_t>(-3);
        streamState = 0x20;
        streamHalf = streamBufferSize >> 1;
        maskR = maskP = mask;
        // Completions now go to prepDone. The old mode comes back when the last voice has been
        // loaded.
        savedTransferMode = transferMode;
        transferMode = 2;
        halfSelector = 0;
        prepVoice = firstBit(mask);
        setTransferStart(voiceBuffer(prepVoice));
        flagBytes(voiceData(prepVoice), false);
        attrDmaWrite();
        streamState = 0x21;
        transferHalf(prepVoice);
        return 1;
    }
    if (stage == 5 || stage == 6) {
        if (group == 0x30) {
            // The voices join the running stream in roundStart, once they have been prepared.
            maskS = mask;
            return 1;
        }
        if (streamState != 0x22)
            return static_cast<std::uint32_t>(-3);
        streamState = 0x30;
        const std::uint32_t v = firstBit(mask);
        // Playback starts on the first halves that stage 4 loaded, so the round begun below fills
        // the second halves, with halfSelector at 1.
        streamKeyOn(mask);
        maskC = maskD = 0;
        maskA = maskB = mask;
        savedTransferMode = transferMode;
        savedInterruptMode = interruptMode;
        transferMode = 3;
        interruptMode = 2;
        halfSelector = 1;
        currentVoice = firstActive = v;
        roundStep(v);
        // Stays off until all voices have their data; roundDone sets the address and arms it.
        streamIrqEnable(false);
        streamState = 0x31;
        transferHalf(v);
        return 1;
    }
    return static_cast<std::uint32_t>(-2);
}

void Engine::prepDone()
{
    // Called for each finished transfer in transferMode 2: takes the voice off the list and starts
    // the next one. When the list is empty the state becomes 0x22, the only one from which the
    // first start is accepted, and the prepared voices are reported with type 1.
    maskP &= ~Bit(prepVoice);
    if (maskP == 0) {
        transferMode = savedTransferMode;
        streamState = 0x22;
        if (prepCallbacks)
            raiseCallback(1, maskR, 4);
        maskR = 0;
        return;
    }
    prepVoice = NextAbove(maskP, prepVoice);
    setTransferStart(voiceBuffer(prepVoice));
    flagBytes(voiceData(prepVoice), false);
    attrDmaWrite();
    transferHalf(prepVoice);
}

void Engine::roundDone()
{
    // Called for each finished transfer in transferMode 3. It finishes the voice just sent and
    // either starts the next one or closes the round: callbacks, change of half, and the interrupt
    // that will begin the next round.
    const std::uint32_t h = currentVoice;
    maskB &= ~Bit(h);
    // Only a voice whose last chunk went out in this round had its last block saved; one marked
    // last after its chunk was sent is handled by its next round step instead.
    if (h < 24 && streamVoices[h].status == 2 && (maskC & Bit(h))) {
        drvWrite(streamVoices[h].data + streamVoices[h].lastSize - 16, m_savedBlock[h].data(), 16);
        streamVoices[h].status = 6;
    }
    if (h < 24) {
        // The voice's loop address is the start of its buffer, so after the second half it goes on
        // in the first. The register takes halfwords: byte address 0x25010 is halfword 0x12808,
        // written as 1 and 0x2808.
        const std::uint32_t buffer = voiceBuffer(h);
        streamLoopAddress(h, static_cast<std::uint16_t>(buffer >> 17),
                          static_cast<std::uint16_t>((buffer >> 1) & 0xFFFF));
    }
    if (maskB != 0) {
        currentVoice = NextAbove(maskB, h);
        roundStep(currentVoice);
        transferHalf(currentVoice);
        return;
    }
    // Voices added during playback were loaded with the first halves of this round and are
    // reported only now.
    if (halfSelector == 0 && prepCallbacks && maskR != 0) {
        raiseCallback(1, maskR, 6);
        maskR = 0;
    }
    if (transferCallbacks && maskA != 0)
        raiseCallback(2, maskA, 6);
    // One voice stands for all of them when timing the next round: the lowest streaming one, or
    // the lowest ending one when none is left.
    const std::uint32_t voice = firstActive < 24 ? firstActive : firstFinal;
    streamIrqAddress = voice < 24 ? voiceBuffer(voice) : 0;
    // The interrupt is placed at the start of the half just filled. When playback gets there the
    // other half has been played and is free, and halfSelector already names it.
    const bool wasSecond = halfSelector == 1;
    halfSelector ^= 1;
    if (wasSecond)
        streamIrqAddress += streamHalf;
    // The address has to be in place before the interrupt is enabled, or it could fire at the old
    // one.
    streamIrqa(streamIrqAddress);
    streamIrqEnable(true);
    streamState = maskA != 0 ? 0x32 : 0x40;
}

void Engine::refillInterrupt()
{
    // The host has not yet confirmed the last request for data, so this round may send chunks it
    // has not renewed. That is counted, and the round goes on.
    if (undeliveredType2 != 0)
        m_counters.staleRefills.fetch_add(1, std::memory_order_relaxed);
    streamIrqEnable(false);
    streamState = (streamState & 0xF0) == 0x40 ? 0x42 : 0x33;
    std::uint32_t longest = 0, longestVoice = 24;
    for (std::uint32_t j = 0; j < 24; j++) {
        if (!(maskC & Bit(j)))
            continue;
        // An ending voice is made to loop on its last block, the silent one. halfSelector has
        // already been switched, so 0 means that the chunk lies in the second half: buffer
        // 0x10000, half size 0x1000 and last size 0x400 give 0x113F0, or halfword 0x89F8.
        const std::uint32_t u = streamVoices[j].lastSize + voiceBuffer(j) - 16 + (halfSelector == 0 ? streamHalf : 0);
        streamLoopAddress(j, static_cast<std::uint16_t>(u >> 17), static_cast<std::uint16_t>((u >> 1) & 0xFFF8));
        if (longestVoice == 24 || streamVoices[j].lastSize > longest) {
            longest = streamVoices[j].lastSize;
            longestVoice = j;
        }
    }
    if (maskA == 0) {
        // Nothing is left to play out, or only a single block, so the stream ends now instead of
        // waiting for another interrupt.
        if (maskC == 0 || longest <= 16) {
            finishStream();
            return;
        }
        // One more interrupt is wanted, at the last block of the longest ending voice; handle then
        // calls finishStream instead of starting another round.
        interruptMode = 3;
        streamIrqAddress = longest + voiceBuffer(longestVoice) - 16 + (halfSelector == 0 ? streamHalf : 0);
        streamIrqa(streamIrqAddress);
    }
    // These voices ended in the round before, so their last chunk has had a whole round to play.
    if (finalCallbacks && maskD != 0)
        raiseCallback(3, maskD, 6);
    roundStart();
}

void Engine::roundStart()
{
    // No voice needs data, so no transfer is started. The interrupt set up by refillInterrupt is
    // armed and ends the stream.
    if (maskA == 0) {
        streamState = 0x41;
        streamIrqEnable(true);
        return;
    }
    maskB = maskA;
    // Kept for the next interrupt to report, and saved before maskC is cleared for this round
    // below.
    maskD = maskC;
    currentVoice = firstActive;
    // New voices start only when second halves are being filled: their first halves were loaded in
    // the round before, and the rest of the stream now begins to play its first halves too. Only
    // voices both prepared and asked for are keyed on.
    if (halfSelector == 1 && maskS != 0 && maskQ != 0) {
        const std::uint32_t started = maskS & maskQ;
        streamKeyOn(started);
        maskQ = maskS = 0;
        maskA |= started;
        maskB = maskA;
        currentVoice = firstActive = firstBit(maskA);
    } else if (halfSelector == 0 && maskP != 0) {
        // Voices to be prepared are loaded together with the streaming ones in a first-half round.
        // They join maskB but not maskA, so they get data without counting as playing.
        maskB = maskA | maskP;
        maskQ = maskR = maskP;
        maskP = 0;
        currentVoice = firstBit(maskB);
    }
    maskC = 0;
    roundStep(currentVoice);
    streamState = 0x31;
    transferHalf(currentVoice);
}

void Engine::finishStream()
{
    // Disarmed first, so no further interrupt is acted on while the stream is taken down.
    streamIrqEnable(false);
    streamState = 0x43;
    // Gives transfers and interrupts back to whoever used them before the stream, so plain bank
    // loads can complete again.
    transferMode = savedTransferMode;
    interruptMode = savedInterruptMode;
    if (finalCallbacks && maskC != 0)
        raiseCallback(3, maskC, 8);
    // The ending voices have just been reported, so nothing carries over. State 0x10 then lets a
    // new preparation or a shutdown be accepted.
    maskC = maskD = 0;
    streamState = 0x10;
}

} // namespace jxo::kspu2
