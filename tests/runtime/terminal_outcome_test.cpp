/*
 * Tests how the reason for the end of a run is recorded and read back. recordFailure stores the
 * first real failure with its registers and text, while controlled and requested stops are plain
 * flags in the state; snapshot combines both into one outcome, with a failure taking precedence.
 */
#include "runtime/ps2_terminal_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace jxo::guestoutcome;

TEST(TerminalOutcome, FreshStateIsRunning)
{
    RuntimeTerminalOutcomeState state;
    const TerminalOutcome o = snapshot(state);
    EXPECT_EQ(o.kind, TerminalKind::Running);
    EXPECT_FALSE(o.receipt);
    EXPECT_EQ(o.pc, 0u);
    EXPECT_STREQ(o.detail, "");
}

// These kinds are derived by snapshot from the flags, so recordFailure must ignore them; otherwise
// a normal stop would take the place of a later failure.
TEST(TerminalOutcome, ControlKindsAreNotRecordedAsFailures)
{
    RuntimeTerminalOutcomeState state;
    recordFailure(state, TerminalKind::ControlledStop, {1, 2, 3}, "x");
    recordFailure(state, TerminalKind::StopRequested, {1, 2, 3}, "x");
    recordFailure(state, TerminalKind::Running, {1, 2, 3}, "x");
    EXPECT_EQ(snapshot(state).kind, TerminalKind::Running);
}

// A later failure is often a consequence of the first, so it must not replace any part of the
// record, neither registers nor text.
TEST(TerminalOutcome, FirstFailureWins)
{
    RuntimeTerminalOutcomeState state;
    recordFailure(state, TerminalKind::WorkerGuestException, {0x100, 0x200, 0x300}, "worker");
    recordFailure(state, TerminalKind::MainGuestException, {0x400, 0x500, 0x600}, "main");
    const TerminalOutcome o = snapshot(state);
    EXPECT_EQ(o.kind, TerminalKind::WorkerGuestException);
    EXPECT_EQ(o.pc, 0x100u);
    EXPECT_EQ(o.ra, 0x200u);
    EXPECT_EQ(o.sp, 0x300u);
    EXPECT_STREQ(o.detail, "worker");
    EXPECT_FALSE(o.receipt);
}

TEST(TerminalOutcome, FailureWinsOverAControlledStopInEitherOrder)
{
    RuntimeTerminalOutcomeState state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.explicitStop = true;
        state.receipt = true;
    }
    EXPECT_EQ(snapshot(state).kind, TerminalKind::ControlledStop);
    // Arrives after the stop was already reported and still changes the outcome.
    recordFailure(state, TerminalKind::WorkerGuestException, {7, 8, 9}, "late worker");
    EXPECT_EQ(snapshot(state).kind, TerminalKind::WorkerGuestException);
}

TEST(TerminalOutcome, ControlledStopCarriesTheReceipt)
{
    RuntimeTerminalOutcomeState state;
    state.explicitStop = true;
    state.receipt = true;
    const TerminalOutcome o = snapshot(state);
    EXPECT_EQ(o.kind, TerminalKind::ControlledStop);
    EXPECT_TRUE(o.receipt);
    EXPECT_STREQ(o.detail, "explicit bounded test stop");
}

TEST(TerminalOutcome, StopRequestedHasNoReceipt)
{
    RuntimeTerminalOutcomeState state;
    state.stopRequested = true;
    // Set on purpose: a receipt belongs to a controlled stop only, so snapshot must not pass it on
    // here.
    state.receipt = true;
    const TerminalOutcome o = snapshot(state);
    EXPECT_EQ(o.kind, TerminalKind::StopRequested);
    EXPECT_FALSE(o.receipt);
    EXPECT_STREQ(o.detail, "runtime stopped on request (window closed, stop signal or temporal cut)");
}

// The text is cut, not refused, and remains zero-terminated: 200 characters go in and 95 come out.
TEST(TerminalOutcome, DetailIsCutTo95Characters)
{
    RuntimeTerminalOutcomeState state;
    const std::string longText(200, 'x');
    recordFailure(state, TerminalKind::HostRuntimeException, {}, longText);
    EXPECT_EQ(std::string(snapshot(state).detail), std::string(95, 'x'));
}

TEST(TerminalOutcome, EmptyDetailStaysEmpty)
{
    RuntimeTerminalOutcomeState state;
    recordFailure(state, TerminalKind::GuestShutdownTimeout, {}, "");
    EXPECT_EQ(snapshot(state).kind, TerminalKind::GuestShutdownTimeout);
    EXPECT_STREQ(snapshot(state).detail, "");
}

// Eight threads race to be first. Each uses its own number as registers and as text, so a record
// mixed from two threads can be told apart.
TEST(TerminalOutcome, ExactlyOneOfConcurrentFailuresIsKept)
{
    RuntimeTerminalOutcomeState state;
    std::vector<std::thread> threads;
    for (std::uint32_t i = 0; i < 8; ++i)
        threads.emplace_back([&state, i] {
            recordFailure(state, TerminalKind::WorkerGuestException, {i, i, i}, "t" + std::to_string(i));
        });
    // All writers must have finished before the state is read and before the vector destroys its
    // threads.
    for (auto& t : threads)
        t.join();
    const TerminalOutcome o = snapshot(state);
    EXPECT_EQ(o.kind, TerminalKind::WorkerGuestException);
    // If thread 3 won, pc is 3 and the text must be "t3".
    EXPECT_EQ("t" + std::to_string(o.pc), std::string(o.detail));
}

TEST(TerminalOutcome, KindNames)
{
    const char* names[] = {"running",
                           "controlled-stop",
                           "stop-requested",
                           "rejected-main-dispatch",
                           "rejected-worker-dispatch",
                           "premature-main-return",
                           "main-guest-exception",
                           "worker-guest-exception",
                           "host-runtime-exception",
                           "guest-shutdown-timeout"};
    // Ties each name to its numeric value, so reordering the enum without the names fails here.
    // The first value past the end, 10, must give "unknown".
    for (int k = 0; k <= 9; ++k)
        EXPECT_STREQ(kindName(static_cast<TerminalKind>(k)), names[k]);
    EXPECT_STREQ(kindName(static_cast<TerminalKind>(10)), "unknown");
}
