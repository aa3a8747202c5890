// A test harness around the IOP's event scheduler and interrupt lines for the devices that hang off
// the IOP: 2 MiB of IOP RAM of its own, the hardware image cleared, the root counters parked, and the
// scheduled events run by the test (until none is pending, or for a number of cycles) with each
// event and each raised interrupt line recorded. No IOP code runs and no interrupt is taken.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <vector>

namespace quorel::testing {
class IopFake {
public:
    struct Fired {
        u64 cycle;
        IopEventId event;
    };
    struct Raised {
        u64 cycle;
        int line;
    };

    IopFake();
    ~IopFake();
    IopFake(const IopFake&) = delete;
    IopFake& operator=(const IopFake&) = delete;

    u8* Ram() { return m_ram.data(); }
    // Makes the IOP's byte accesses (iopMemRead8 and the rest, which the DMA channels use) reach
    // this RAM at 0 to 8 MiB, mirrored; unmapped again when the fake goes.
    void MapRam();
    static constexpr u32 kRamSize = 0x200000;
    u64 Cycle() const;

    // Runs the pending events in time order, each at its due cycle, until none is pending (true)
    // or `limit` cycles from now have passed (false).
    bool RunUntilIdle(u64 limit = 1ull << 34);
    // Runs the events due within the next `cycles` cycles and ends `cycles` cycles on.
    void RunFor(u64 cycles);
    // Records the interrupt lines raised since the last look and clears them; the runs do this
    // after every event.
    void Poll();

    const std::vector<Fired>& FiredEvents() const { return m_fired; }
    const std::vector<Raised>& RaisedLines() const { return m_raised; }
    u32 Raises(int line) const;
    bool Pending(IopEventId event) const;
    // The cycle a pending event is due at.
    u64 DueAt(IopEventId event) const;
    void ClearRecords();

    // A DMA channel's register image (channels 0 to 12): address, block size and count, control.
    static void SetDma(int channel, u32 madr, u32 bcr, u32 chcr);
    static u32 Madr(int channel);
    static u32 Bcr(int channel);
    static u32 Chcr(int channel);

private:
    // The earliest pending event's due cycle; false when none is pending.
    bool NextDue(u64* due) const;
    void RunAt(u64 cycle);

    std::vector<u8> m_ram;
    IopVM_MemoryAllocMess m_block{};
    IopVM_MemoryAllocMess* m_previous = nullptr;
    bool m_mapped = false;
    std::vector<Fired> m_fired;
    std::vector<Raised> m_raised;
};
} // namespace quorel::testing
