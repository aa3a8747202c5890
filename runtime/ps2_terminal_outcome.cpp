/*
 * Keeps the single verdict of a run in a state shared between threads. Failures are stored as they
 * happen and the first one stays, while the controlled stops are plain flags that become an
 * outcome only when a snapshot is taken. Both paths lock the state's mutex, so a caller must not
 * hold it already.
 */
#include "ps2_terminal_outcome.h"

#include <algorithm>
#include <cstring>

namespace jxo::guestoutcome {
namespace {

// Relies on the numbering of the enum: a new kind above 2 counts as a failure, and so does a value
// without a name.
bool isFailure(TerminalKind kind) { return static_cast<std::uint8_t>(kind) > 2; }

void setDetail(TerminalOutcome& outcome, std::string_view text)
{
    // Keeps at most 95 bytes, which leaves room for the terminator; longer text is cut.
    const std::size_t n = std::min(text.size(), kDetailSize - 1);
    std::memcpy(outcome.detail, text.data(), n);
    outcome.detail[n] = '\0';
}

} // namespace

const char* kindName(TerminalKind kind)
{
    switch (kind) {
    case TerminalKind::Running: return "running";
    case TerminalKind::ControlledStop: return "controlled-stop";
    case TerminalKind::StopRequested: return "stop-requested";
    case TerminalKind::RejectedMainDispatch: return "rejected-main-dispatch";
    case TerminalKind::RejectedWorkerDispatch: return "rejected-worker-dispatch";
    case TerminalKind::PrematureMainReturn: return "premature-main-return";
    case TerminalKind::MainGuestException: return "main-guest-exception";
    case TerminalKind::WorkerGuestException: return "worker-guest-exception";
    case TerminalKind::HostRuntimeException: return "host-runtime-exception";
    case TerminalKind::GuestShutdownTimeout: return "guest-shutdown-timeout";
    }
    return "unknown";
}

void recordFailure(RuntimeTerminalOutcomeState& state, TerminalKind kind, const GuestContext& context,
                   std::string_view detail)
{
    if (!isFailure(kind))
        return;
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked under the lock, so of two threads failing together the first to get the mutex is
    // kept.
    if (isFailure(state.recorded.kind))
        return;
    TerminalOutcome outcome;
    outcome.kind = kind;
    outcome.pc = context.pc;
    outcome.ra = context.ra;
    outcome.sp = context.sp;
    setDetail(outcome, detail);
    state.recorded = outcome;
}

TerminalOutcome snapshot(RuntimeTerminalOutcomeState& state)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    // A recorded failure outranks both stop flags, even when a stop was requested before it.
    if (isFailure(state.recorded.kind))
        return state.recorded;
    TerminalOutcome outcome;
    // An explicit stop wins over a requested one, and only this branch passes the receipt on.
    if (state.explicitStop) {
        outcome.kind = TerminalKind::ControlledStop;
        outcome.receipt = state.receipt;
        setDetail(outcome, "explicit bounded test stop");
    } else if (state.stopRequested) {
        // Every ordinary run ends this way, its verdict following on the next lines: the detail says
        // what stopped it, not what a test run would have had.
        outcome.kind = TerminalKind::StopRequested;
        setDetail(outcome, "runtime stopped on request (window closed, stop signal or temporal cut)");
    }
    return outcome;
}

} // namespace jxo::guestoutcome
