// Exact virtual EE time (whole cycles plus 1/125 cycle) and the NTSC video schedule: the ordered
// queue of field, VBlank and GS vertical-sync events that guest time reaches.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace jxo::guest_time {

// A virtual instant: whole EE cycles plus a remainder in 1/125 cycle. The denominator makes the
// NTSC field (294,912,000 x 1001 / 60000 cycles) exact.
struct RationalCycle {
    std::uint64_t whole = 0;
    std::uint32_t remainder = 0; // 0..124

    friend constexpr bool operator==(const RationalCycle&, const RationalCycle&) = default;
    friend constexpr auto operator<=>(const RationalCycle&, const RationalCycle&) = default;
};

inline constexpr std::uint32_t kRationalDenominator = 125;
inline constexpr std::uint64_t kEeClockHz = 294'912'000;

// NTSC timing: 262.5 lines per field.
inline constexpr RationalCycle kFieldLength{4'920'115, 25};
inline constexpr RationalCycle kLineLength{18'743, 37};
inline constexpr RationalCycle kGsVSyncOffset{65'601, 67};    // 3.5 lines after the field start
inline constexpr RationalCycle kVBlankEndOffset{421'724, 20}; // 22.5 lines after the field start

// First whole cycle at or after the instant.
std::uint64_t DueCycle(RationalCycle at);
RationalCycle Add(RationalCycle a, RationalCycle b);

// Odd kinds are effective transitions; the even kind after each is the same transition while
// output is suppressed, which is reported but never queued.
enum class EventKind : std::uint32_t {
    FieldStart = 0,
    VBlankStart = 1,
    VBlankStartSuppressed = 2,
    GsVSync = 3,
    GsVSyncSuppressed = 4,
    VBlankEnd = 5,
    VBlankEndSuppressed = 6,
};

struct Event {
    struct Instant {
        std::uint64_t whole = 0;
        std::uint64_t remainder = 0;
    };

    EventKind kind = EventKind::FieldStart;
    std::uint64_t due = 0;
    Instant at;
    std::uint64_t fieldIdentity = 0;
    std::uint64_t effectiveStarts = 0; // after handling this event
    bool field = false;                // after handling this event
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnVideoEvent(const Event& event) = 0;
};

enum class Action : std::uint32_t {
    GsReset = 0,
    ProgramFromProgressive = 1,
    ProgramFromInterlaced = 2,
    ProgramFull = 3,
};

struct ActionPolicy {
    std::uint32_t fieldAction = 0;    // 0 keep, 1 set 0, 2 set 1
    std::uint32_t suppressAction = 0; // 0 keep, 1 clear, 2 set
    std::uint32_t statusAction = 0;   // 0 keep, 1 clear the VSync status
    std::uint32_t statusAction2 = 0;  // 0 keep, 1 clear the INTC status (applied by the caller)
    std::uint32_t phaseAction = 0;    // 0 keep, 1 drop the queue and start a new field
    RationalCycle phaseDelay;
};

void ValidatePolicy(const ActionPolicy& policy);

class VideoSchedule {
public:
    struct ScheduledEvent {
        EventKind kind = EventKind::FieldStart;
        RationalCycle at;
        std::uint64_t due = 0;
        std::uint64_t fieldIdentity = 0;
        std::uint64_t sequence = 0;
    };

    static constexpr std::uint64_t kNoTerminal = ~std::uint64_t{0};

    // True when a comes after b: by due cycle, exact instant, rank of the kind, then sequence.
    static bool Later(const ScheduledEvent& a, const ScheduledEvent& b);

    void Schedule(EventKind kind, RationalCycle at, std::uint64_t fieldIdentity);
    const ActionPolicy& ApplyAction(Action action);
    // Delivers every event due up to target in order; true once the schedule is terminal. A
    // failure leaves the event that failed at the front of the queue and everything else as the
    // events delivered before it left it.
    bool AdvanceTo(std::uint64_t target, EventSink& sink);

    std::uint64_t now = 0;
    bool field = true;
    bool suppressed = false;
    bool fieldAlternates = true;
    bool vblankAtFieldStart = true;
    bool vsyncPending = false;
    std::uint64_t fieldIdentity = 0;
    std::uint64_t effectiveStarts = 0;
    std::uint64_t eventSequence = 0;
    std::uint64_t terminalStarts = kNoTerminal;
    bool cutArmed = false;
    bool terminal = false;
    std::uint64_t cutCycle = 0;
    std::array<ActionPolicy, 4> policies{};
    std::vector<ScheduledEvent> events; // binary min-heap ordered by Later

private:
    ScheduledEvent MakeEvent(EventKind kind, RationalCycle at, std::uint64_t fieldIdentity,
                             std::uint64_t sequence) const;
    static void Push(std::vector<ScheduledEvent>& heap, const ScheduledEvent& event, std::size_t position);
    static std::size_t PushPosition(const std::vector<ScheduledEvent>& heap, const ScheduledEvent& event);
    static void PopFront(std::vector<ScheduledEvent>& heap);
};

} // namespace jxo::guest_time
