// The EE's save-state sections: the first byte picks the section (0 the memory section with the ba0
// device, 1 the DECI2 section, 2 the register files with the TLB, 3 the root counters, 4 the GS
// privileged registers, 5 the GIF DMA channel with the GIF FIFO, 6 the scratchpad channels, 7 the GIF
// unit with its paths, 8 the vector units' registers, 9 the cycle counters, 10 the recompilers' place
// holders), the rest is what a loading state reads for it. The section loads or is
// refused; a refused load changes nothing, a loaded one saves back to the bytes it read, and nothing
// is read outside the input. The GIF unit is the exception: a save compacts each path and a load
// starts with nothing outstanding at the GS, so a loaded unit saves to a state that loads and saves
// again to the same bytes. A loaded TLB is remapped as the
// state loader does it: refused, changing nothing, when it claims more cacheable records than the
// TLB has entries.
#include "ee_machine.h"
#include "fuzz_target.h"

#include "common/Error.h"
#include "wexlo/Host.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/Spr.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr size_t kTagSize = 32;

// A save writes back what a load took: the tag as its name (a loaded tag is read up to its NUL,
// whatever the field holds after it, and a save pads the name with NULs), the rest byte for byte.
bool SavesBack(const std::vector<u8>& saved, const std::uint8_t* loaded, size_t used)
{
    if (used < kTagSize || saved.size() < used)
        return false;
    if (std::strncmp(reinterpret_cast<const char*>(saved.data()), reinterpret_cast<const char*>(loaded), kTagSize) != 0)
        return false;
    return std::memcmp(saved.data() + kTagSize, loaded + kTagSize, used - kTagSize) == 0;
}

enum Section : std::uint8_t {
    MemorySection,
    Deci2Section,
    CpuRegsSection,
    CountersSection,
    GsRegsSection,
    GifDmaSection,
    SprDmaSection,
    GifUnitSection,
    VuMicroSection,
    CyclesSection,
    VuJitSection,
    SectionCount
};

void FuzzMemory(const std::uint8_t* data, std::size_t size)
{
    memSetExtraMemMode(false);
    ba0Reset();
    const MemoryInternal::Ba0State before = MemoryInternal::GetBa0ForTest();
    std::vector<u8> block(data, data + size);
    Error error;
    memLoadingState state(block);
    const bool loaded = state.memFreeze(&error);
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        if (std::memcmp(&before, &MemoryInternal::GetBa0ForTest(), sizeof(before)) != 0)
            quorel::fuzz::broken("a refused memory section changed the device");
        return;
    }
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.memFreeze(nullptr))
        quorel::fuzz::broken("a loaded memory section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (static_cast<size_t>(saving.GetCurrentPos()) != used || !SavesBack(again, data, used))
        quorel::fuzz::broken("a loaded memory section saves to other bytes");
}

struct Deci2State {
    u32 address, handler;
    char buffer[sizeof(deci2Buffer)];
};

Deci2State Deci2Now()
{
    Deci2State s;
    s.address = deci2Address;
    s.handler = deci2Handler;
    std::memcpy(s.buffer, deci2Buffer, sizeof(s.buffer));
    return s;
}

void FuzzDeci2(const std::uint8_t* data, std::size_t size)
{
    Deci2Reset();
    deci2Address = 0x00123450;
    deci2Handler = 0x00123460;
    std::memset(deci2Buffer, 'd', sizeof(deci2Buffer));
    const Deci2State before = Deci2Now();
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.deci2Freeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        const Deci2State after = Deci2Now();
        if (std::memcmp(&before, &after, sizeof(before)) != 0)
            quorel::fuzz::broken("a refused DECI2 section changed the state");
        return;
    }
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.deci2Freeze())
        quorel::fuzz::broken("a loaded DECI2 section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kTagSize + 264 || static_cast<size_t>(saving.GetCurrentPos()) != used || !SavesBack(again, data, used))
        quorel::fuzz::broken("a loaded DECI2 section saves to other bytes");
}
constexpr size_t kCpuRegsSize = kTagSize + 1160 + 952 + 264 + 768 + 976 + 2;

// A machine whose TLB maps a 16 KiB page at 0x30000000, the entries the state replaces.
void MachineWithAnEntry(tlbs (&previous)[kTlbEntries])
{
    quorel::fuzz::reserveEeMemoryOnce();
    // What earlier inputs mapped goes.
    quorel::fuzz::resetEeVirtualMap();
    std::memset(tlb, 0, sizeof(tlb));
    std::memset(&cachedTlbs, 0, sizeof(cachedTlbs));
    tlb[0] = {0x6000, 0x30000000, 0x10000 | 0x16, 0x10100 | 0x16};
    MapTLB(tlb[0], 0);
    std::memcpy(previous, tlb, sizeof(previous));
}

u8* HostOf(u32 vaddr)
{
    const std::intptr_t e = vtlb_private::vtlbdata.vmap[vaddr >> 12];
    return vtlb_private::IsHandler(e, vaddr) ? nullptr : reinterpret_cast<u8*>(static_cast<std::uintptr_t>(e) + vaddr);
}

void FuzzCpuRegs(const std::uint8_t* data, std::size_t size)
{
    tlbs previous[kTlbEntries];
    MachineWithAnEntry(previous);
    u8* const mapped_before = HostOf(0x30000000);
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.cpuRegsFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded)
        return;

    tlbs loaded_tlb[kTlbEntries];
    std::memcpy(loaded_tlb, tlb, sizeof(tlb));
    const cachedTlbs_t loaded_records = cachedTlbs;
    Error error;
    const bool restored = RestoreTLBAfterStateLoad(previous, &error);
    if (restored != (loaded_records.count <= static_cast<u32>(kTlbEntries)))
        quorel::fuzz::broken("the cacheable-record count does not decide the restore");
    if (std::memcmp(loaded_tlb, tlb, sizeof(tlb)) != 0
        || std::memcmp(&loaded_records, &cachedTlbs, sizeof(cachedTlbs)) != 0)
        quorel::fuzz::broken("the restore changed the entries or records the state brought");
    if (!restored) {
        if (!error.IsValid() || HostOf(0x30000000) != mapped_before)
            quorel::fuzz::broken("a refused restore has no reason or moved pages");
        return;
    }

    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.cpuRegsFreeze())
        quorel::fuzz::broken("a loaded register section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kCpuRegsSize || static_cast<size_t>(saving.GetCurrentPos()) != used)
        quorel::fuzz::broken("a loaded register section saves to another size");
    // The two BIOS flags are bools: any non-zero byte loads, and saves, as 1.
    std::vector<u8> expected(data, data + used);
    for (size_t i = used - 2; i < used; i++)
        expected[i] = expected[i] != 0;
    if (!SavesBack(again, expected.data(), used))
        quorel::fuzz::broken("a loaded register section saves to other bytes");
}

// The counters' section on a machine timed for interlaced NTSC. A refused section changes
// nothing. A loaded one keeps each counter on its own interrupt line, saves back to the bytes it
// read (but for those lines and the next event, which a load reschedules), and runs two fields of
// counter events without dividing by a loaded rate or raising any line but the counters' own.
struct CountersNow {
    RootCounter c[4];
    SyncCounter h, v;
    VideoTiming t;
    GS_VideoMode mode;
    bool interlaced;
};

CountersNow CountersState()
{
    // Field by field, so that the records' padding compares equal.
    CountersNow s;
    std::memset(&s, 0, sizeof(s));
    std::memcpy(s.c, counters, sizeof(s.c));
    for (auto [to, from] : {std::pair{&s.h, &hsyncCounter}, std::pair{&s.v, &vsyncCounter}}) {
        to->phase = from->phase;
        to->start_cycle = from->start_cycle;
        to->phase_length = from->phase_length;
    }
    std::memcpy(&s.t, &video_timing, sizeof(s.t));
    s.mode = gsVideoMode;
    s.interlaced = gsIsInterlaced;
    return s;
}

constexpr size_t kCountersSize = kTagSize + 233;
constexpr u32 kCounterLines = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12);
constexpr u32 kFieldLines = (1u << 0) | (1u << 2) | (1u << 3);

void FuzzCounters(const std::uint8_t* data, std::size_t size)
{
    cpuRegs = {};
    cpuRegs.cycleCount = 5000;
    std::memset(eeHw, 0, sizeof(eeHw));
    std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
    gsRegs().SMODE1 = 2ull << 13;
    gsRegs().SYNCV = 1;
    rcntInit();
    gsVideoMode = GS_VideoMode::NTSC;
    gsIsInterlaced = true;
    UpdateVSyncRate(true);
    const CountersNow before = CountersState();
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.rcntFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        const CountersNow after = CountersState();
        if (std::memcmp(&before, &after, sizeof(before)) != 0)
            quorel::fuzz::broken("a refused counters section changed the counters");
        return;
    }
    for (int i = 0; i < 4; i++)
        if (counters[i].intc_bit != 9u + i)
            quorel::fuzz::broken("a loaded counter raises another counter's line");

    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.rcntFreeze())
        quorel::fuzz::broken("a loaded counters section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kCountersSize || static_cast<size_t>(saving.GetCurrentPos()) != used)
        quorel::fuzz::broken("a loaded counters section saves to another size");
    std::vector<u8> expected(data, data + used);
    std::vector<u8> got(again.begin(), again.begin() + used);
    for (int i = 0; i < 4; i++)
        for (std::vector<u8>* b : {&expected, &got})
            std::memset(b->data() + kTagSize + i * 32 + 20, 0, 4);
    for (std::vector<u8>* b : {&expected, &got})
        std::memset(b->data() + kTagSize + 176, 0, 12);
    expected[used - 1] = expected[used - 1] != 0;
    if (!SavesBack(got, expected.data(), used))
        quorel::fuzz::broken("a loaded counters section saves to other bytes");

    // Two fields of events at most, each at the cycle it asked for.
    const u64 end = cpuRegs.cycleCount + 2 * 4920000;
    for (int i = 0; i < 20000 && cpuRegs.cycleCount < end; i++) {
        const u64 due = nextStartCounter + static_cast<u64>(static_cast<s64>(nextDeltaCounter));
        cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, std::min(due, end));
        rcntUpdate();
        for (int c = 0; c < 4; c++)
            (void)rcntRcount(c);
    }
    if (HwRead32At(INTC_STAT) & ~(kCounterLines | kFieldLines))
        quorel::fuzz::broken("the counters raised a line that is not theirs");
}

// The GS registers' section: a refused one changes nothing, a loaded one saves back to its bytes.
void FuzzGsRegs(const std::uint8_t* data, std::size_t size)
{
    std::memset(g_RealGSMem, 0x3C, sizeof(g_RealGSMem));
    gsVideoMode = GS_VideoMode::PAL;
    std::vector<u8> before(std::begin(g_RealGSMem), std::end(g_RealGSMem));
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.gsFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        if (std::memcmp(before.data(), g_RealGSMem, sizeof(g_RealGSMem)) != 0 || gsVideoMode != GS_VideoMode::PAL)
            quorel::fuzz::broken("a refused GS section changed the registers");
        return;
    }
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.gsFreeze())
        quorel::fuzz::broken("a loaded GS section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kTagSize + 8192 + 4 || static_cast<size_t>(saving.GetCurrentPos()) != used
        || !SavesBack(again, data, used))
        quorel::fuzz::broken("a loaded GS section saves to other bytes");
}

// The GIF DMA section: a refused one (a FIFO count past its 16 quadwords) changes nothing, a
// loaded one saves back to its bytes.
void FuzzGifDma(const std::uint8_t* data, std::size_t size)
{
    std::memset(&gif, 0x5A, sizeof(gif));
    std::memset(&gif_fifo, 0x3C, sizeof(gif_fifo));
    gif_fifo.fill_qw = 3;
    const GIF_DMAState gif_before = gif;
    const GIF_Fifo fifo_before = gif_fifo;
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.gifDmaFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        if (std::memcmp(&gif_before, &gif, sizeof(gif)) != 0
            || std::memcmp(&fifo_before, &gif_fifo, sizeof(gif_fifo)) != 0)
            quorel::fuzz::broken("a refused GIF DMA section changed the channel");
        return;
    }
    if (gif_fifo.fill_qw > 16)
        quorel::fuzz::broken("a loaded GIF FIFO holds more than 16 quadwords");
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.gifDmaFreeze())
        quorel::fuzz::broken("a loaded GIF DMA section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kTagSize + 28 + 260 || static_cast<size_t>(saving.GetCurrentPos()) != used
        || !SavesBack(again, data, used))
        quorel::fuzz::broken("a loaded GIF DMA section saves to other bytes");
}

// The scratchpad channels' section: two flags (any non-zero byte loads, and saves, as 1) and the
// word the format keeps.
void FuzzSprDma(const std::uint8_t* data, std::size_t size)
{
    spr0_done = true;
    spr1_done = false;
    spr_kept_word = 0x5A5A5A5Au;
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.sprFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        if (!spr0_done || spr1_done || spr_kept_word != 0x5A5A5A5Au)
            quorel::fuzz::broken("a refused SPR DMA section changed the channels");
        return;
    }
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.sprFreeze())
        quorel::fuzz::broken("a loaded SPR DMA section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kTagSize + 6 || static_cast<size_t>(saving.GetCurrentPos()) != used)
        quorel::fuzz::broken("a loaded SPR DMA section saves to another size");
    std::vector<u8> expected(data, data + used);
    expected[kTagSize] = expected[kTagSize] != 0;
    expected[kTagSize + 1] = expected[kTagSize + 1] != 0;
    if (!SavesBack(again, expected.data(), used))
        quorel::fuzz::broken("a loaded SPR DMA section saves to other bytes");
}

// The GIF unit's section: a loaded one leaves every path inside its buffer, and what it saves
// loads and saves again to the same bytes.
void FuzzGifUnit(const std::uint8_t* data, std::size_t size)
{
    quorel::fuzz::reserveEeMemoryOnce();
    gifUnit.Reset(false);
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.gifFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded)
        return;
    for (const Gif_Path& p : gifUnit.gifPath) {
        if (p.fill > Gif_Path::Capacity || p.cursor < 0 || static_cast<u32>(p.cursor) > p.fill)
            quorel::fuzz::broken("a loaded GIF path lies outside its buffer");
    }
    std::vector<u8> first;
    memSavingState saving(first);
    if (!saving.gifFreeze())
        quorel::fuzz::broken("a loaded GIF unit section does not save");
    first.resize(static_cast<size_t>(saving.GetCurrentPos()));
    memLoadingState reload(first);
    if (!reload.gifFreeze())
        quorel::fuzz::broken("a saved GIF unit section does not load");
    std::vector<u8> second;
    memSavingState resaving(second);
    if (!resaving.gifFreeze())
        quorel::fuzz::broken("a reloaded GIF unit section does not save");
    second.resize(static_cast<size_t>(resaving.GetCurrentPos()));
    if (first != second)
        quorel::fuzz::broken("a GIF unit section saves to other bytes after a reload");
}

// The vector units' section: a refused one (a pipeline ring index past its ring) changes
// nothing, a loaded one saves back to its bytes.
constexpr size_t kVuMicroSize = kTagSize + 1570 + 1618;

std::vector<u8> VuSection()
{
    std::vector<u8> out;
    memSavingState saving(out);
    if (!saving.vuMicroFreeze())
        quorel::fuzz::broken("the VU registers do not save");
    return out;
}

void FuzzVuMicro(const std::uint8_t* data, std::size_t size)
{
    for (VURegs& vu : vuRegs) {
        std::memset(vu.VF, 0x5A, sizeof(vu.VF));
        vu.fmacPipe.head = 1;
        vu.fmacPipe.tail = 2;
        vu.fmacPipe.count = 1;
        vu.ialuPipe.head = vu.ialuPipe.tail = vu.ialuPipe.count = 0;
    }
    const std::vector<u8> before = VuSection();
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.vuMicroFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded) {
        if (VuSection() != before)
            quorel::fuzz::broken("a refused VU section changed the registers");
        return;
    }
    for (const VURegs& vu : vuRegs)
        if (vu.fmacPipe.head > 3 || vu.fmacPipe.tail > 3 || vu.fmacPipe.count > 4 || vu.ialuPipe.head > 3
            || vu.ialuPipe.tail > 3 || vu.ialuPipe.count > 4)
            quorel::fuzz::broken("a loaded VU ring index lies past its ring");
    const std::vector<u8> again = VuSection();
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kVuMicroSize || again.size() != used || !SavesBack(again, data, used))
        quorel::fuzz::broken("a loaded VU section saves to other bytes");
}

// The cycle counters: a loaded section saves back to its bytes. (A refused one leaves zeros where
// it stopped, for the machine reset that follows a failed load.)
constexpr size_t kCyclesSize = kTagSize + 4 + 8 + 4 + 8 + 8 + 4;

void FuzzCycles(const std::uint8_t* data, std::size_t size)
{
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.cyclesFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (!loaded)
        return;
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.cyclesFreeze())
        quorel::fuzz::broken("a loaded cycles section does not save");
    const size_t used = static_cast<size_t>(state.GetCurrentPos());
    if (used != kCyclesSize || again.size() != used || !SavesBack(again, data, used))
        quorel::fuzz::broken("a loaded cycles section saves to other bytes");
}

// The recompilers' two blocks: whatever a state holds there is read past and dropped, and a save
// writes zeros of the same size.
constexpr size_t kVuJitSize = 2 * 96;

void FuzzVuJit(const std::uint8_t* data, std::size_t size)
{
    std::vector<u8> block(data, data + size);
    memLoadingState state(block);
    const bool loaded = state.vuJITFreeze();
    if (state.GetCurrentPos() < 0 || static_cast<size_t>(state.GetCurrentPos()) > size)
        quorel::fuzz::broken("the cursor left the block");
    if (loaded != (size >= kVuJitSize))
        quorel::fuzz::broken("the recompilers' blocks load from other than their size");
    std::vector<u8> again;
    memSavingState saving(again);
    if (!saving.vuJITFreeze() || again != std::vector<u8>(kVuJitSize, 0))
        quorel::fuzz::broken("the recompilers' blocks save to other than zeros");
}
} // namespace

// The machine reports guest faults to the host; none is expected here.
void Host::ReportErrorAsync(std::string_view, std::string_view) {}
void Host::RequestVMShutdown(bool, bool, bool) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || data[0] >= SectionCount)
        return 0;
    switch (static_cast<Section>(data[0])) {
    case MemorySection: FuzzMemory(data + 1, size - 1); break;
    case Deci2Section: FuzzDeci2(data + 1, size - 1); break;
    case CpuRegsSection: FuzzCpuRegs(data + 1, size - 1); break;
    case CountersSection: FuzzCounters(data + 1, size - 1); break;
    case GsRegsSection: FuzzGsRegs(data + 1, size - 1); break;
    case GifDmaSection: FuzzGifDma(data + 1, size - 1); break;
    case SprDmaSection: FuzzSprDma(data + 1, size - 1); break;
    case GifUnitSection: FuzzGifUnit(data + 1, size - 1); break;
    case VuMicroSection: FuzzVuMicro(data + 1, size - 1); break;
    case CyclesSection: FuzzCycles(data + 1, size - 1); break;
    case VuJitSection: FuzzVuJit(data + 1, size - 1); break;
    default: break;
    }
    return 0;
}
