// Saves interrupted at every file-system step, failed at every step, and killed at random times: after
// the next start the cards hold exactly the state of the last committed save.
#include "tests/runtime/stubs/card_guest.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorel::card_test;
using quorel::testing::ProcessResult;
using quorel::testing::runProgram;
using quorel::testing::TempDir;

// Drives the save child as a separate process, reads the text it prints, and compares the card
// folders it leaves with snapshots. Each test first takes reference trees, one per commit count,
// then interrupts a run, reads the reported count k, starts a recovery in a new process and
// expects tree k. The sweeps over steps need identical step numbering in each run, so each run
// gets its own fresh folder. Checks that run on worker threads return a problem text, and the
// assertions are made later on the test's thread.
extern char** environ;

namespace {

const std::string kChild = QUOREL_MC_SAVE_CHILD;
// Must equal the number of commit() calls in the child's saves(). It bounds the reported counts,
// sizes the snapshot list and is the modulus in the random-kill test; the literal 8 in
// referenceStates has to change with it.
constexpr int kSaves = 8; // the child's saves; the last formats both cards, so the round starts again

ProcessResult child(const std::vector<std::string>& args) { return runProgram(kChild, args); }

// Returns the first number printed as name=value. A missing field gives -1000, which differs from
// 0, 1 and the codes -4 and -5 compared here, so output cut short fails the caller's check instead
// of passing as a real value.
long field(const std::string& text, const std::string& name)
{
    std::smatch m;
    const std::regex pattern(name + "=(-?[0-9]+)");
    if (!std::regex_search(text, m, pattern))
        return -1000;
    return std::stol(m[1]);
}

// Like field(), but for values of lower-case letters and hyphens, such as step=card-write; a
// missing field gives an empty string.
std::string word(const std::string& text, const std::string& name)
{
    std::smatch m;
    const std::regex pattern(name + "=([a-z-]+)");
    return std::regex_search(text, m, pattern) ? std::string(m[1]) : std::string();
}

// The cards after each committed save of the child's sequence, index 0 the fresh cards.
std::vector<Tree> referenceStates(const TempDir& tmp)
{
    const ProcessResult ref = child({"reference", (tmp / "ref").string(), (tmp / "snaps").string()});
    EXPECT_EQ(ref.exitCode, 0) << ref.out << ref.err;
    EXPECT_NE(ref.out.find("done commits=8"), std::string::npos) << ref.out;
    std::vector<Tree> states;
    for (int k = 0; k <= kSaves; ++k)
        states.push_back(readCards(tmp / "snaps" / std::to_string(k)));
    // The random-kill test wraps its commit count round and treats state 8 as state 0, which holds
    // only while the final formats bring back the fresh cards.
    EXPECT_EQ(states[0], states[kSaves]);
    // If the overwrite left an equal tree, a rollback to save 1 could not be told from a completed
    // save 2.
    EXPECT_NE(states[1], states[2]);
    EXPECT_EQ(states[3].count("mc1/P1/F"), 1u) << describe(states[3]);
    return states;
}

// Recovers the cards in a new process and compares them with `expected`; what differed, or "".
std::string recoverAndCompare(const fs::path& cards, const Tree& expected)
{
    // No step number is passed, so no step is made to fail and the rollback can run to its end.
    const ProcessResult rec = child({"recover", cards.string()});
    if (rec.exitCode != 0 || field(rec.out, "pending") != 0)
        return "recovery: " + rec.out + rec.err;
    const Tree got = readCards(cards);
    if (got != expected)
        return "got:\n" + describe(got) + "expected:\n" + describe(expected);
    // Matching cards are not enough: a journal left behind after a complete recovery also counts
    // as a problem.
    if (fs::exists(cards / ".jxo-mc-journal"))
        return "the journal is still there";
    return "";
}

void recoverAndExpect(const fs::path& cards, const Tree& expected, const std::string& context)
{
    EXPECT_EQ(recoverAndCompare(cards, expected), "") << context;
}

// The number of file-system steps of the whole sequence of saves.
long stepsOfTheSaves(const TempDir& tmp)
{
    // The target is far beyond any real step, so the child is not killed, finishes its saves and
    // prints the total. Steps taken while starting the cards are counted too, just as in the later
    // runs.
    const ProcessResult run = child({"kill", (tmp / "count").string(), "1000000000"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return field(run.out, "steps");
}

// Runs `check` for every step 1..steps on a few threads at a time (the children wait on the disk, so
// they overlap well); each check returns what went wrong, or "".
void forEveryStep(long steps, const std::function<std::string(long)>& check)
{
    // Slot 0 stays unused so that a step is its own index. Callers assert that steps is large
    // first, because the -1000 of a missing field would turn into a huge size here.
    std::vector<std::string> problems(static_cast<std::size_t>(steps + 1));
    std::atomic<long> next{1};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            // The atomic counter hands each step to exactly one worker, and each worker writes
            // only that step's slot, so the results need no lock. The check itself runs on several
            // threads at once and must touch only its own folder and read-only shared data.
            for (long step = next++; step <= steps; step = next++)
                problems[static_cast<std::size_t>(step)] = check(step);
        });
    for (std::thread& worker : workers)
        worker.join();
    for (long step = 1; step <= steps; ++step)
        EXPECT_EQ(problems[static_cast<std::size_t>(step)], "") << "step " << step;
}

TEST(SaveCrash, KilledAtEveryStepTheNextStartRestoresTheLastCommittedSave)
{
    TempDir tmp;
    const std::vector<Tree> states = referenceStates(tmp);
    const long steps = stepsOfTheSaves(tmp);
    ASSERT_GT(steps, 60) << "the saves took fewer steps than expected";
    // The child counts a commit after the kill test for that step. Killed at the index-remove step
    // of the third save, it prints commits=2, so the cards must roll back to states[2].
    forEveryStep(steps, [&](long step) -> std::string {
        const fs::path cards = tmp / ("kill" + std::to_string(step));
        const ProcessResult run = child({"kill", cards.string(), std::to_string(step)});
        // A child that ended by itself did not reach the step, so its cards would say nothing
        // about an interruption there.
        if (run.signal != SIGKILL)
            return "not killed: " + run.out + run.err;
        const long commits = field(run.out, "commits");
        if (commits < 0 || commits > kSaves)
            return "no commit count: " + run.out;
        const std::string problem = recoverAndCompare(cards, states[static_cast<std::size_t>(commits)]);
        fs::remove_all(cards);
        return problem.empty() ? problem : run.out + problem;
    });
}

TEST(SaveCrash, AFailedStepChangesNothingAndTheNextStartRestoresTheLastCommittedSave)
{
    TempDir tmp;
    const std::vector<Tree> states = referenceStates(tmp);
    const long steps = stepsOfTheSaves(tmp);
    ASSERT_GT(steps, 60);
    // Only these commands have their result and the unchanged flag judged. A step that fails in
    // init, close or getinfo is judged by the recovery alone.
    const std::set<std::string> changeCommands = {"open", "write", "mkdir", "rename", "delete", "format"};
    forEveryStep(steps, [&](long step) -> std::string {
        const fs::path cards = tmp / ("fail" + std::to_string(step));
        const ProcessResult run = child({"fail", cards.string(), std::to_string(step)});
        if (run.signal != SIGKILL)
            return "the failure went unseen: " + run.out + run.err;
        const std::string command = word(run.out, "command");
        const std::string failedStep = word(run.out, "step");
        const long result = field(run.out, "result");
        if (changeCommands.count(command) != 0) {
            if (result >= 0)
                return "a failed change reported success: " + run.out;
            // Only re-creating a card folder that format already emptied leaves a change behind.
            if (failedStep != "card-create" && field(run.out, "unchanged") != 1)
                return "a failed change changed the card: " + run.out;
            if (command == "format" && result != -4)
                return "format failed with another result: " + run.out;
        }
        const long commits = field(run.out, "commits");
        if (commits < 0 || commits > kSaves)
            return "no commit count: " + run.out;
        // The state after recovery is checked for a failed card-create as well, although the cards
        // may differ right after that failure.
        const std::string problem = recoverAndCompare(cards, states[static_cast<std::size_t>(commits)]);
        fs::remove_all(cards);
        return problem.empty() ? problem : run.out + problem;
    });
}

TEST(SaveCrash, ARollbackThatFailsKeepsTheJournalAndRefusesChangesUntilALaterStart)
{
    TempDir tmp;
    const std::vector<Tree> states = referenceStates(tmp);
    // Interrupt the second save (an overwrite, so the journal holds a backup) after its first write.
    const fs::path interrupted = tmp / "interrupted";
    long step = 1;
    for (;; ++step) {
        // Each try starts from no cards at all, so step numbers count from the same beginning. If
        // no step matched, the child would at last finish normally and the SIGKILL assertion would
        // end the loop.
        fs::remove_all(interrupted);
        const ProcessResult run = child({"kill", interrupted.string(), std::to_string(step)});
        ASSERT_EQ(run.signal, SIGKILL) << run.out;
        if (field(run.out, "commits") == 1 && word(run.out, "step") == "card-write")
            break;
    }
    const Tree leftBehind = readTree(interrupted);
    // Makes sure the interrupted save really left a backup, which is compared below with what a
    // failed rollback keeps.
    ASSERT_EQ(leftBehind.count(".jxo-mc-journal/0"), 1u) << describe(leftBehind);

    bool sawPending = false;
    // Each pass fails one later step of the rollback, on a new copy of the same interrupted cards.
    // Once failAt exceeds the number of steps, the child prints failed=0, the cards must equal the
    // state after save 1, and the loop ends.
    for (long failAt = 1;; ++failAt) {
        const fs::path cards = tmp / ("rollback" + std::to_string(failAt));
        fs::copy(interrupted, cards, fs::copy_options::recursive);
        const ProcessResult first = child({"recover", cards.string(), std::to_string(failAt)});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        if (field(first.out, "failed") == 0) {
            EXPECT_EQ(readCards(cards), states[1]);
            break;
        }
        // A step can fail without leaving the recovery pending; the child then tries no commands,
        // so there are no refusals to check.
        if (field(first.out, "pending") == 1) {
            sawPending = true;
            EXPECT_EQ(field(first.out, "mkdir"), -5) << first.out;
            EXPECT_EQ(field(first.out, "open"), -5) << first.out;
            EXPECT_EQ(field(first.out, "format"), -4) << first.out;
            const Tree kept = readTree(cards / ".jxo-mc-journal");
            if (fs::exists(cards / ".jxo-mc-journal" / "entries.txt")) {
                // The backup is still there for the next start.
                EXPECT_EQ(kept.at("0"), leftBehind.at(".jxo-mc-journal/0")) << first.out;
                // Once the paths are restored, only removing the index can still fail.
                if (word(first.out, "step") != "index-remove") {
                    EXPECT_NE(first.err.find("could not roll back"), std::string::npos) << first.out << first.err;
                }
            }
            // The refused mkdir must also have left no folder on the card, whatever code it
            // returned.
            EXPECT_EQ(readCards(cards).count("mc0/PROBE"), 0u);
        }
        // A second start with no failing step must still complete the rollback from what the first
        // one left.
        recoverAndExpect(cards, states[1], "rollback failing at step " + std::to_string(failAt));
        if (::testing::Test::HasFailure())
            break;
    }
    // Without this the test could pass with the refusal checks above never run.
    EXPECT_TRUE(sawPending);
}

TEST(SaveCrash, KilledAtRandomTimesTheCardsHoldACommittedSave)
{
    TempDir tmp;
    const std::vector<Tree> states = referenceStates(tmp);
    // The fixed seed repeats the same delays on each run, though where the kill lands still
    // depends on the machine.
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> delayMs(1, 40);
    for (int round = 0; round < 20; ++round) {
        const fs::path cards = tmp / ("random" + std::to_string(round));
        const fs::path counts = tmp / ("counts" + std::to_string(round));
        const std::string modeArg = "loop";
        const std::string cardsArg = cards.string();
        const std::string countsArg = counts.string();
        // The strings above are named so that their storage outlives the spawn call; the array
        // must end in a null pointer.
        char* argv[] = {const_cast<char*>(kChild.c_str()), const_cast<char*>(modeArg.c_str()),
                        const_cast<char*>(cardsArg.c_str()), const_cast<char*>(countsArg.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, argv, environ), 0);
        // The kill moves later with each round: 1 to 40 ms in round 0, 96 to 135 ms in round 19.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random) + 5 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waits until the child is gone, so nothing is still writing when the count file is read
        // and the recovery starts.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Stays 0 if the child died before its first commit and the file is missing; otherwise the
        // last number read wins.
        long commits = 0;
        std::ifstream in(counts);
        for (long k; in >> k;)
            commits = k;
        // The count is written after a commit, so a kill just after the commit point may leave the
        // following state.
        const Tree after = [&] {
            const ProcessResult rec = child({"recover", cards.string()});
            EXPECT_EQ(field(rec.out, "pending"), 0) << rec.out;
            return readCards(cards);
        }();
        // The child's count keeps growing from round to round. With 11 commits the cards must
        // match states[3] or states[4]; with 15 they must match states[7] or states[0].
        const Tree& committed = states[static_cast<std::size_t>(commits % kSaves)];
        const Tree& next = states[static_cast<std::size_t>((commits + 1) % kSaves)];
        EXPECT_TRUE(after == committed || after == next) << "round " << round << " commits " << commits << "\n"
                                                         << describe(after);
        EXPECT_FALSE(fs::exists(cards / ".jxo-mc-journal"));
    }
}

} // namespace
