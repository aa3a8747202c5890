// The temporal owner: every piece of guest hardware state that changes with virtual time alone
// (video schedule, EE timers, INTC words, HBlank phase, alarms, admissions) and the next cycle at
// which any of it has work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ps2_ee_timers.h"
#include "ps2_quiet_generation.h"
#include "ps2_video_schedule.h"

namespace jxo::guest_time {

// The HBlank phase is kept in 1/(125 x 2^24) cycle, exact for both halves of a scan line.
inline constexpr std::uint64_t kHblankUnitsPerCycle = 2'097'152'000;
inline constexpr std::uint64_t kHblankPhaseUnits = 6'413'817'659'392;  // HBlank start to end
inline constexpr std::uint64_t kActivePhaseUnits = 32'893'723'033'600; // HBlank end to next start

// What a deterministic run binds of guest time before the guest starts.
struct TemporalProfile {
    std::uint32_t intcStat = 0;
    std::uint32_t intcMask = 0;
    std::optional<std::uint64_t> alarmTickCycles;
    std::int64_t rtcEpochSeconds = 0;
    std::int32_t rtcZoneMinutes = 0;
    bool alarmsCountHblank = true;
    std::uint64_t terminalStarts = VideoSchedule::kNoTerminal;
};

class TemporalOwner : public EventSink {
public:
    struct Alarm {
        std::uint64_t deadline = 0; // all ones while the alarm counts HBlank starts
        std::uint64_t sequence = 0;
        std::uint32_t handler = 0;
        std::uint32_t arg = 0;
        std::uint32_t gp = 0;
        std::uint16_t ticks = 0;
        std::uint32_t countdown = 0;
    };

    struct Admission {
        std::uint64_t time = 0;
        std::uint64_t identity = 0;
        std::function<void()> action;
    };

    static constexpr std::uint64_t kSmode1Initial = 0x740814504;
    static constexpr std::uint64_t kSmode2Initial = 3;
    static constexpr std::uint64_t kSyncvInitial = 0x00C7800601A01801;

    explicit TemporalOwner(const TemporalProfile& profile);
    ~TemporalOwner() override = default;

    void OnVideoEvent(const Event& event) override;

    std::uint64_t NextDeadline() const;
    // The next HBlank boundary rounded up to a whole cycle.
    std::uint64_t HblankDeadline() const;
    void Program(std::uint64_t smode1, std::uint64_t smode2, std::uint64_t syncv, bool full);
    std::int32_t AddAlarm(std::uint16_t ticks, std::uint32_t handler, std::uint32_t arg, std::uint32_t gp);
    bool CancelAlarm(std::int32_t id);
    void Admit(Admission admission);

    // Moves the owner from now to target deadline by deadline: video events, HBlank edges, timer
    // interrupts into INTC, alarm expiries and admissions at their exact cycles. Stops early at the
    // terminal cut, leaving now at the cut cycle.
    void HardwareTo(std::uint64_t target);

    std::function<void(const Event&)> videoSink;
    std::uint32_t initialIntcStat = 0;
    std::uint32_t initialIntcMask = 0;
    std::optional<std::uint64_t> alarmTickCycles;
    std::int64_t rtcEpochSeconds = 0;
    std::int32_t rtcZoneMinutes = 0;
    bool alarmsCountHblank = true;
    std::uint64_t boundTerminalStarts = VideoSchedule::kNoTerminal;
    VideoSchedule schedule;
    EeTimers timers;
    std::uint32_t intcStat = 0;
    std::uint32_t intcMask = 0;
    CycleCell now;
    std::uint64_t alarmSequence = 0;
    std::uint64_t cachedDeadline = 0; // 0: stale
    std::uint64_t lastVBlankStart = 0;
    bool vblankSeen = false;
    unsigned __int128 nextHblank = 0;
    bool hblankRising = true;
    std::uint64_t smode1 = kSmode1Initial;
    std::uint64_t smode2 = kSmode2Initial;
    std::uint64_t syncv = kSyncvInitial;
    std::uint32_t nextAlarmId = 1;
    std::map<std::int32_t, Alarm> alarms;
    std::vector<std::pair<std::int32_t, Alarm>> dueAlarms;
    std::vector<Admission> admissions; // ordered by time, then identity

private:
    void collectTimerInterrupts();
};

} // namespace jxo::guest_time
