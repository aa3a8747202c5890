// The EE's four hardware timers and the guest real-time clock as pure functions of virtual time:
// counting, gating, compare and overflow interrupts, and the packed BCD clock value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace jxo::guest_time {

class EeTimers {
public:
    // Tn_MODE bits.
    static constexpr std::uint16_t kModeClks = 0x0003;
    static constexpr std::uint16_t kModeGate = 0x0004;
    static constexpr std::uint16_t kModeGats = 0x0008;
    static constexpr std::uint16_t kModeGatm = 0x0030;
    static constexpr std::uint16_t kModeZret = 0x0040;
    static constexpr std::uint16_t kModeCue = 0x0080;
    static constexpr std::uint16_t kModeCmpe = 0x0100;
    static constexpr std::uint16_t kModeOvfe = 0x0200;
    static constexpr std::uint16_t kModeEquf = 0x0400;
    static constexpr std::uint16_t kModeOvff = 0x0800;

    enum class Edge : std::uint32_t {
        HBlankStart = 0,
        HBlankEnd = 1,
        VBlankStart = 2,
        VBlankEnd = 3,
    };

    enum class Register : std::uint32_t {
        Count = 0,
        Mode = 1,
        Comp = 2,
        Hold = 3,
    };

    struct Timer {
        std::uint32_t count = 0;
        std::uint16_t mode = 0;
        std::uint16_t comp = 0xFFFF;
        std::uint16_t hold = 0;
        // The counter met comp in this wrap without a reset: the next match lies past the overflow.
        bool pastCompare = false;
    };

    void advance_to(std::uint64_t cycle);
    void apply_edge(std::uint64_t cycle, Edge edge, bool active);
    // The first cycle at which a timer raises an interrupt; the current cycle while one is pending.
    std::optional<std::uint64_t> next_irq_deadline() const;
    void advance_ticks(std::uint32_t timer, std::uint64_t ticks);
    std::uint32_t read_at(std::uint64_t cycle, std::uint32_t timer, Register reg);
    // Advances to the cycle, then stores a guest register write (flags in MODE are cleared by
    // writing 1). Interrupt requests stay in pendingIrq for the caller to collect.
    void write_at(std::uint64_t cycle, std::uint32_t timer, Register reg, std::uint32_t value);

    std::array<Timer, 4> timers{};
    std::uint64_t cycle = 0;
    std::uint32_t pendingIrq = 0; // bit 9 + n for timer n
    bool hblankLevel = false;
    bool vblankLevel = false;

private:
    bool counts(const Timer& timer) const;
    void checkAdvance(std::uint64_t target) const;
    void settle();
    void raiseCompare(std::uint32_t index);
    void raiseOverflow(std::uint32_t index);
};

// Packed clock: byte 0 status, 1 seconds, 2 minutes, 3 hours, 4 zero, 5 day, 6 month, 7 year mod
// 100, each field two BCD digits.
class GuestRtc {
public:
    GuestRtc(std::int64_t epochSeconds, std::int32_t zoneMinutes);

    std::int64_t LocalSeconds(std::uint64_t cycle) const;
    std::uint64_t Read(std::uint64_t cycle) const;

    std::int64_t epochSeconds = 0; // Unix time at virtual cycle 0
    std::int32_t zoneMinutes = 0;  // local offset from UTC, within +-1439
};

} // namespace jxo::guest_time
