/*
 * Puts its own memory block into the global IOP state and drives the event scheduler by hand. Each
 * step finds the earliest pending event, sets the clock to it, records what is due, lets
 * iopEventTest() run it and collects the raised lines with Poll(). The registers and the hardware
 * image are globals that a new fake clears and does not restore, so two fakes alive at once share
 * them.
 */
#include "tests/support/iop_fake.h"

#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <cstring>
#include <limits>

namespace quorel::testing {
namespace {
constexpr u32 kEventCount = 13;
constexpr u32 kPageBytes = 0x10000;
constexpr u32 kMappedPages = 0x80;

u32 DmaBase(int channel)
{
    // Two register blocks: channel 6 is at 0x10E0, channel 7 at 0x1500 and channel 12 at 0x1550.
    return channel < 7 ? 0x1080 + 0x10 * static_cast<u32>(channel) : 0x1500 + 0x10 * static_cast<u32>(channel - 7);
}

u32 Word(u32 offset)
{
    u32 v;
    std::memcpy(&v, &iopHw[offset], 4);
    return v;
}

void SetWord(u32 offset, u32 v) { std::memcpy(&iopHw[offset], &v, 4); }

// Puts the counters' next deadline as far off as a signed 32-bit delta reaches. It counts from the
// current cycle, so it is set again whenever the clock is moved.
void ParkCounters()
{
    psxNextStartCounter = psxRegs.cycle;
    psxNextDeltaCounter = std::numeric_limits<s32>::max();
}
} // namespace

IopFake::IopFake() : m_ram(kRamSize + 0x10100, 0)
{
    m_previous = iopMem;
    m_block.Main = m_ram.data();
    iopMem = &m_block;
    std::memset(&psxRegs, 0, sizeof(psxRegs));
    std::memset(iopHw, 0, sizeof(iopHw));
    PSXCLK = 36864000;
    psxRegs.nextEventCycle = 4;
    ParkCounters();
}

IopFake::~IopFake()
{
    // The tables point into m_ram, which is about to be freed.
    if (m_mapped) {
        for (u32 page = 0; page < kMappedPages; page++)
            psxMemRLUT[page] = psxMemWLUT[page] = nullptr;
    }
    iopMem = m_previous;
}

void IopFake::MapRam()
{
    // The RAM fills 32 pages of 64 KiB, so the 128 pages show it four times: page 33 is page 1
    // again.
    for (u32 page = 0; page < kMappedPages; page++)
        psxMemRLUT[page] = psxMemWLUT[page] = m_ram.data() + (page % (kRamSize / kPageBytes)) * kPageBytes;
    m_mapped = true;
}

u64 IopFake::Cycle() const { return psxRegs.cycle; }

bool IopFake::Pending(IopEventId event) const { return (psxRegs.eventMask & IopEventBit(event)) != 0; }

u64 IopFake::DueAt(IopEventId event) const
{
    const u32 n = static_cast<u32>(event);
    return psxRegs.eventStart[n] + static_cast<u64>(static_cast<s64>(psxRegs.eventDelay[n]));
}

// Leaves *due unset when nothing is pending, so callers test the result before they read it.
bool IopFake::NextDue(u64* due) const
{
    bool any = false;
    for (u32 n = 0; n < kEventCount; n++) {
        const IopEventId event = static_cast<IopEventId>(n);
        if (!Pending(event))
            continue;
        // An event due in the past is due now.
        const u64 at = std::max(DueAt(event), psxRegs.cycle);
        if (!any || at < *due)
            *due = at;
        any = true;
    }
    return any;
}

void IopFake::RunAt(u64 cycle)
{
    psxRegs.cycle = cycle;
    ParkCounters();
    // Recorded before iopEventTest(), since running an event can change the mask and the due times
    // read here. Events due together are listed by number, not by due time.
    for (u32 n = 0; n < kEventCount; n++) {
        const IopEventId event = static_cast<IopEventId>(n);
        if (Pending(event) && DueAt(event) <= cycle)
            m_fired.push_back({cycle, event});
    }
    iopEventTest();
    Poll();
}

bool IopFake::RunUntilIdle(u64 limit)
{
    const u64 end = psxRegs.cycle + limit;
    u64 due;
    while (NextDue(&due)) {
        // The clock stays at the last event that ran and is not moved on to the limit.
        if (due > end)
            return false;
        RunAt(due);
    }
    return true;
}

void IopFake::RunFor(u64 cycles)
{
    const u64 end = psxRegs.cycle + cycles;
    u64 due;
    // The earliest event is looked up anew each time, so one scheduled by a handler still runs if
    // it falls within the span.
    while (NextDue(&due) && due <= end)
        RunAt(due);
    psxRegs.cycle = end;
    ParkCounters();
}

void IopFake::Poll()
{
    u32 stat = Word(IopIntc::I_STAT);
    for (int line = 0; stat != 0; line++, stat >>= 1) {
        if (stat & 1)
            m_raised.push_back({psxRegs.cycle, line});
    }
    // Without the clearing, the next look would record the same raise again.
    SetWord(IopIntc::I_STAT, 0);
}

u32 IopFake::Raises(int line) const
{
    u32 count = 0;
    for (const Raised& r : m_raised)
        count += r.line == line;
    return count;
}

void IopFake::ClearRecords()
{
    m_fired.clear();
    m_raised.clear();
}

void IopFake::SetDma(int channel, u32 madr, u32 bcr, u32 chcr)
{
    const u32 base = DmaBase(channel);
    SetWord(base, madr);
    SetWord(base + 4, bcr);
    SetWord(base + 8, chcr);
}

u32 IopFake::Madr(int channel) { return Word(DmaBase(channel)); }
u32 IopFake::Bcr(int channel) { return Word(DmaBase(channel) + 4); }
u32 IopFake::Chcr(int channel) { return Word(DmaBase(channel) + 8); }
} // namespace quorel::testing
