// A game process that saves to the memory cards and can be stopped or failed at any file-system step:
// the crash tests run it, kill it or fail one of its steps, start it again to recover, and compare the
// cards with the state of the last save that was committed.
//
//   mc_save_child reference CARDS SNAPS   run every save; copy both cards to SNAPS/k after commit k
//   mc_save_child kill CARDS N            run the saves; at the N-th step print "commits=k" and die
//   mc_save_child fail CARDS N            fail the N-th step; after that command print what happened, die
//   mc_save_child loop CARDS COUNTFILE    run the saves round and round, appending each commit's number
//   mc_save_child recover CARDS [N]       start the cards (rolling back), the N-th step failing
//   mc_save_child probe CARDS             start the cards, then save and read on both ports; print the results
#include "runtime/stubs/ps2_memory_card.h"
#include "tests/runtime/stubs/card_guest.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorel::card_test;
using ps2_stubs::McFsStep;

namespace {

enum class Mode { Reference, Kill, Fail, Loop, Recover };

Mode s_mode = Mode::Reference;
long s_target = 0;     // the step to kill at or to fail
long s_steps = 0;      // steps seen so far
long s_commits = 0;    // commit points passed
bool s_failed = false; // the target step was failed
McFsStep s_failedStep = McFsStep::JournalClear;
fs::path s_cards;

void say(const std::string& text)
{
    const std::string line = text + "\n";
    (void)!::write(1, line.data(), line.size());
}

bool observe(McFsStep step, const fs::path& path, void*)
{
    ++s_steps;
    if (s_mode == Mode::Kill && s_steps == s_target) {
        say("commits=" + std::to_string(s_commits) + " step=" + ps2_stubs::mcFsStepName(step));
        std::raise(SIGKILL);
    }
    if (s_mode == Mode::Fail && s_steps == s_target) {
        s_failed = true;
        s_failedStep = step;
        return false;
    }
    if (step == McFsStep::IndexRemove && path.parent_path().filename() == ".jxo-mc-journal")
        ++s_commits;
    return true;
}

struct Saver {
    CardGuest guest;
    std::function<void(long)> onCommit;

    // One command; in fail mode, the command that met the failed step reports and ends the process.
    std::int32_t run(const char* name, const std::function<std::int32_t()>& command)
    {
        const Tree before = readCards(s_cards);
        const std::int32_t result = command();
        if (s_failed) {
            const bool unchanged = readCards(s_cards) == before;
            say("commits=" + std::to_string(s_commits) + " command=" + name + " result=" + std::to_string(result)
                + " unchanged=" + (unchanged ? "1" : "0") + " step=" + ps2_stubs::mcFsStepName(s_failedStep));
            std::raise(SIGKILL);
        }
        if (result < 0 && s_mode != Mode::Fail) {
            say(std::string("unexpected result ") + std::to_string(result) + " of " + name);
            std::exit(3);
        }
        return result;
    }
    void commit()
    {
        const long before = s_commits;
        run("getinfo", [&] { return guest.getInfo(0); });
        if (s_commits != before + 1) {
            say("a save did not commit");
            std::exit(3);
        }
        if (onCommit)
            onCommit(s_commits);
    }
    int open(int port, const char* name, std::uint32_t flags)
    {
        return run("open", [&] { return guest.open(port, name, flags); });
    }
    void write(int fd, const char* bytes)
    {
        run("write", [&] { return guest.write(fd, bytes); });
    }
    void close(int fd)
    {
        run("close", [&] { return guest.close(fd); });
    }

    void saves()
    {
        run("mkdir", [&] { return guest.mkdir(0, "/SAVE"); });
        int fd = open(0, "/SAVE/DATA", 0x0202);
        write(fd, "part-one|");
        write(fd, "part-two|");
        write(fd, "part-three");
        close(fd);
        commit();

        fd = open(0, "/SAVE/DATA", 0x0602);
        write(fd, "new-1|");
        write(fd, "new-2");
        close(fd);
        commit();

        const int a = open(0, "/SAVE/A", 0x0203);
        const int b = open(0, "/SAVE/B", 0x0203);
        write(a, "alpha");
        write(b, "beta");
        close(a);
        close(b);
        run("mkdir", [&] { return guest.mkdir(1, "/P1"); });
        fd = open(1, "/P1/F", 0x0202);
        write(fd, "port one");
        close(fd);
        commit();

        run("rename", [&] { return guest.rename(0, "/SAVE/A", "/SAVE/C"); });
        commit();

        run("delete", [&] { return guest.remove(0, "/SAVE/B"); });
        commit();

        // Written under a working name and moved into place as a folder, then removed file by file.
        run("mkdir", [&] { return guest.mkdir(0, "/TMP"); });
        fd = open(0, "/TMP/F", 0x0202);
        write(fd, "moved");
        close(fd);
        run("rename", [&] { return guest.rename(0, "/TMP", "/DONE"); });
        commit();

        run("delete", [&] { return guest.remove(0, "/DONE/F"); });
        run("delete", [&] { return guest.remove(0, "/DONE"); });
        commit();

        run("format", [&] { return guest.format(0); });
        run("format", [&] { return guest.format(1); });
        commit();
    }
};

void copyCards(const fs::path& to)
{
    fs::create_directories(to);
    for (const char* card : {"mc0", "mc1"})
        fs::copy(s_cards / card, to / card, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: mc_save_child MODE CARDS [ARG]\n");
        return 2;
    }
    const std::string mode = argv[1];
    s_cards = argv[2];
    const std::string extra = argc > 3 ? argv[3] : "";
    useCardRoot(s_cards);
    ps2_stubs::setMcFsStepObserver(&observe, nullptr);

    Saver saver;
    if (mode == "recover") {
        s_mode = extra.empty() ? Mode::Recover : Mode::Fail;
        s_target = extra.empty() ? 0 : std::atol(extra.c_str());
        saver.guest.init();
        const bool pending = ps2_stubs::g_mcJournal.recoveryPending;
        std::string line = std::string("pending=") + (pending ? "1" : "0") + " failed=" + (s_failed ? "1" : "0")
                           + " step=" + (s_failed ? ps2_stubs::mcFsStepName(s_failedStep) : "none");
        if (pending) {
            // Nothing may change the cards while an interrupted save is still on disk.
            s_mode = Mode::Recover;
            line += " mkdir=" + std::to_string(saver.guest.mkdir(0, "/PROBE"));
            line += " open=" + std::to_string(saver.guest.open(0, "/PROBE.BIN", 0x0202));
            line += " format=" + std::to_string(saver.guest.format(1));
        }
        say(line);
        return 0;
    }
    if (mode == "probe") {
        // Start the cards, then a save and a read on each port, as a game would after the start.
        s_mode = Mode::Recover;
        saver.guest.init();
        CardGuest& g = saver.guest;
        std::string line = std::string("pending=") + (ps2_stubs::g_mcJournal.recoveryPending ? "1" : "0");
        for (int port = 0; port < 2; ++port) {
            const std::string p = std::to_string(port);
            line += " mkdir" + p + "=" + std::to_string(g.mkdir(port, "/PROBE"));
            const int fd = g.open(port, "/PROBE.BIN", 0x0202);
            line += " open" + p + "=" + std::to_string(fd);
            if (fd > 0) {
                g.write(fd, "probe");
                g.close(fd);
            }
            line += " read" + p + "=" + std::to_string(g.open(port, "/victim", 1));
            line += " delete" + p + "=" + std::to_string(g.remove(port, "/victim"));
            line += " rename" + p + "=" + std::to_string(g.rename(port, "/PROBE", "/PROBED"));
        }
        line += " commit=" + std::to_string(g.getInfo(1));
        say(line);
        return 0;
    }
    if (mode == "reference") {
        s_mode = Mode::Reference;
        saver.guest.init();
        copyCards(fs::path(extra) / "0");
        saver.onCommit = [&](long k) { copyCards(fs::path(extra) / std::to_string(k)); };
        saver.saves();
        say("done commits=" + std::to_string(s_commits));
        return 0;
    }
    if (mode == "kill" || mode == "fail") {
        s_mode = mode == "kill" ? Mode::Kill : Mode::Fail;
        s_target = std::atol(extra.c_str());
        saver.run("init", [&] {
            saver.guest.init();
            return 0;
        });
        saver.saves();
        say("done commits=" + std::to_string(s_commits) + " steps=" + std::to_string(s_steps));
        return 0;
    }
    if (mode == "loop") {
        s_mode = Mode::Loop;
        saver.guest.init();
        const std::string countFile = extra;
        saver.onCommit = [&](long k) {
            if (std::FILE* out = std::fopen(countFile.c_str(), "a")) {
                std::fprintf(out, "%ld\n", k);
                std::fclose(out);
            }
        };
        for (;;)
            saver.saves();
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
