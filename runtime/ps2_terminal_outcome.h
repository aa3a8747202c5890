// How a game run ended: the first failure any thread reports, or one of the two controlled stops.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

namespace jxo::guestoutcome {

enum class TerminalKind : std::uint8_t {
    Running = 0,
    ControlledStop = 1,
    StopRequested = 2,
    RejectedMainDispatch = 3,
    RejectedWorkerDispatch = 4,
    PrematureMainReturn = 5,
    MainGuestException = 6,
    WorkerGuestException = 7,
    HostRuntimeException = 8,
    GuestShutdownTimeout = 9,
};

// The printed name of a kind; "unknown" above 9.
const char* kindName(TerminalKind kind);

// The guest registers at the moment of a failure (all zero for host-side failures).
struct GuestContext {
    std::uint32_t pc = 0;
    std::uint32_t ra = 0;
    std::uint32_t sp = 0;
};

inline constexpr std::size_t kDetailSize = 96;

struct TerminalOutcome {
    TerminalKind kind = TerminalKind::Running;
    bool receipt = false;
    std::uint32_t pc = 0;
    std::uint32_t ra = 0;
    std::uint32_t sp = 0;
    char detail[kDetailSize] = {};
};

struct RuntimeTerminalOutcomeState {
    std::mutex mutex;
    bool explicitStop = false;
    bool stopRequested = false;
    bool receipt = false;
    TerminalOutcome recorded;
};

// Records a failure (kinds 3 to 9) unless one is recorded already; kinds 0 to 2 are ignored.
void recordFailure(RuntimeTerminalOutcomeState& state, TerminalKind kind, const GuestContext& context,
                   std::string_view detail);

// A failure if one is recorded, else the controlled stop, else running.
TerminalOutcome snapshot(RuntimeTerminalOutcomeState& state);

} // namespace jxo::guestoutcome
