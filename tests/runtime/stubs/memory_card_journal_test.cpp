// The save journal: what a save writes to the journal and when it commits, the order of its steps on
// disk, and the rollback of journals left behind, each in a process started for it.
#include "runtime/time/ps2_ee_timers.h"
#include "runtime/stubs/ps2_memory_card.h"
#include "tests/runtime/stubs/card_guest.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quorel::card_test;
using ps2_stubs::McFsStep;
using quorel::testing::readFile;
using quorel::testing::TempDirTest;
using quorel::testing::writeFile;

namespace {

std::string text(const fs::path& file)
{
    const std::vector<std::uint8_t> bytes = readFile(file);
    return std::string(bytes.begin(), bytes.end());
}

class SaveJournal : public TempDirTest {
protected:
    void SetUp() override
    {
        forgetEarlierCardUse();
        useCardRoot(tmp.path());
        guest.init();
        runtime.guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(1700000000, 0);
        guest.runtime = &runtime;
    }
    void TearDown() override { ps2_stubs::setMcFsStepObserver(nullptr, nullptr); }
    fs::path journal() const { return tmp / ".jxo-mc-journal"; }
    std::string index() const { return text(journal() / "entries.txt"); }
    std::int32_t getDir() { return guest.command(&ps2_stubs::sceMcGetDir, {0, 0, guest.text("/"), 0, 100, 0}); }

    PS2Runtime runtime;
    CardGuest guest;
};

TEST_F(SaveJournal, ANewFileIsJournaledAsMissingAndTheNextListingCommits)
{
    fs::create_directories(tmp / "mc0" / "SAVE");
    const int fd = guest.open(0, "/SAVE/DATA", 0x0202);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(guest.write(fd, "abc"), 3);
    EXPECT_EQ(index(), "-\tmc0/SAVE/DATA\n");
    EXPECT_EQ(getDir(), 3); // a read-type command with the file still open does not commit
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(guest.close(fd), 0);
    EXPECT_TRUE(fs::exists(journal())); // close is not a read-type command
    EXPECT_EQ(getDir(), 3);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_FALSE(ps2_stubs::g_mcJournal.active);
}

TEST_F(SaveJournal, EachPathIsBackedUpOnceWithItsStateBeforeTheSave)
{
    writeFile(tmp / "mc0" / "F", "old bytes");
    writeFile(tmp / "mc0" / "A", "a");
    int fd = guest.open(0, "/F", 0x0602);
    EXPECT_EQ(guest.write(fd, "new"), 3);
    EXPECT_EQ(guest.close(fd), 0);
    fd = guest.open(0, "/F", 0x0602);
    EXPECT_EQ(guest.write(fd, "newer"), 5);
    EXPECT_EQ(guest.close(fd), 0);
    EXPECT_EQ(guest.rename(0, "/A", "/B"), 0);
    EXPECT_EQ(index(), "0\tmc0/F\n1\tmc0/A\n-\tmc0/B\n");
    EXPECT_EQ(text(journal() / "0"), "old bytes");
    EXPECT_EQ(text(journal() / "1"), "a");
    EXPECT_FALSE(fs::exists(journal() / "0.tmp"));
    // A file opened only for reading never holds the commit back.
    const int reader = guest.open(0, "/F", 1);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(guest.getInfo(0), 0);
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(SaveJournal, FormatBacksUpTheWholeCard)
{
    writeFile(tmp / "mc0" / "SAVE" / "DATA", "d");
    writeFile(tmp / "mc0" / "SAVE" / "SUB" / "X", "x");
    EXPECT_EQ(guest.format(0), 0);
    EXPECT_TRUE(fs::is_empty(tmp / "mc0"));
    EXPECT_EQ(index(), "0\tmc0\n");
    EXPECT_EQ(text(journal() / "0" / "SAVE" / "DATA"), "d");
    EXPECT_EQ(text(journal() / "0" / "SAVE" / "SUB" / "X"), "x");
}

TEST_F(SaveJournal, ACardFolderWrittenWithATrailingSeparatorKeepsTheJournalBesideIt)
{
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    paths.memoryCardRoot = (tmp / "cards").string() + "/";
    PS2Runtime::setIoPaths(paths);
    guest.init();
    writeFile(tmp / "cards" / "SAVE" / "DATA", "d");
    EXPECT_EQ(ps2_stubs::gate8McJournalDir(), tmp / ".jxo-mc-journal");
    // Formatting the card must not sweep away the journal that holds its backup.
    EXPECT_EQ(guest.format(0), 0);
    EXPECT_TRUE(fs::exists(journal() / "entries.txt"));
    EXPECT_EQ(text(journal() / "0" / "SAVE" / "DATA"), "d");
    EXPECT_FALSE(fs::exists(tmp / "cards" / ".jxo-mc-journal"));
}

TEST_F(SaveJournal, ASaveThatRemovesAFolderItWroteInStillCommits)
{
    // Paths journaled inside a folder that the same save then removed or moved away.
    writeFile(tmp / "mc0" / "SAVE" / "DATA", "d");
    EXPECT_EQ(guest.remove(0, "/SAVE/DATA"), 0);
    EXPECT_EQ(guest.remove(0, "/SAVE"), 0);
    EXPECT_EQ(guest.getInfo(0), 0);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_FALSE(ps2_stubs::g_mcJournal.active);

    EXPECT_EQ(guest.mkdir(0, "/NEW"), 0);
    const int fd = guest.open(0, "/NEW/F", 0x0202);
    EXPECT_EQ(guest.write(fd, "f"), 1);
    EXPECT_EQ(guest.close(fd), 0);
    EXPECT_EQ(guest.rename(0, "/NEW", "/DONE"), 0);
    EXPECT_EQ(guest.getInfo(0), 0);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(text(tmp / "mc0" / "DONE" / "F"), "f");
}

TEST_F(SaveJournal, ANameTheIndexCannotHoldIsRefused)
{
    // A newline would cut the path's line in two, and a rollback would act on "A" instead.
    writeFile(tmp / "mc0" / "A", "a");
    EXPECT_EQ(guest.open(0, "/A\nB", 0x0202), -5);
    EXPECT_EQ(guest.mkdir(0, "/A\nB"), -5);
    EXPECT_EQ(guest.rename(0, "/A", "/A\nB"), -5);
    EXPECT_FALSE(fs::exists(tmp / "mc0" / "A\nB"));
    EXPECT_EQ(text(tmp / "mc0" / "A"), "a");
    if (fs::exists(journal() / "entries.txt")) {
        EXPECT_EQ(index().find("A\nB"), std::string::npos) << index();
    }
}

struct Recorded {
    McFsStep step;
    fs::path path;
};

bool record(McFsStep step, const fs::path& path, void* user)
{
    static_cast<std::vector<Recorded>*>(user)->push_back({step, path});
    return true;
}

TEST_F(SaveJournal, EveryChangeFollowsItsBackupTheIndexAndTheirFlushes)
{
    writeFile(tmp / "mc0" / "OLD", "old");
    std::vector<Recorded> steps;
    ps2_stubs::setMcFsStepObserver(&record, &steps);
    EXPECT_EQ(guest.mkdir(0, "/SAVE"), 0);
    int fd = guest.open(0, "/OLD", 0x0002);
    EXPECT_EQ(guest.write(fd, "new"), 3);
    EXPECT_EQ(guest.close(fd), 0);
    EXPECT_EQ(guest.rename(0, "/OLD", "/SAVE/NEW"), 0);
    fd = guest.open(0, "/SAVE/NEW", 0x0002);
    EXPECT_EQ(guest.close(fd), 0);
    EXPECT_EQ(getDir(), 3);
    ps2_stubs::setMcFsStepObserver(nullptr, nullptr);

    const fs::path dir = journal();
    const fs::path entries = dir / "entries.txt";
    auto position = [&](std::size_t from, McFsStep step, const fs::path& path) {
        for (std::size_t i = from; i < steps.size(); ++i)
            if (steps[i].step == step && steps[i].path == path)
                return i;
        return steps.size();
    };
    auto before = [&](std::size_t change, McFsStep step, const fs::path& path) {
        // The last such step before the change, or steps.size().
        for (std::size_t i = change; i-- > 0;)
            if (steps[i].step == step && steps[i].path == path)
                return i;
        return steps.size();
    };
    // The journal folder exists on stable storage before anything is written into it.
    const std::size_t created = position(0, McFsStep::JournalCreate, dir);
    ASSERT_LT(created, steps.size());
    EXPECT_LT(position(created, McFsStep::SyncFolder, tmp.path()), position(0, McFsStep::IndexAppend, entries));

    int changes = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const McFsStep step = steps[i].step;
        if (step != McFsStep::CardMkdir && step != McFsStep::CardOpen && step != McFsStep::CardRename)
            continue;
        ++changes;
        // Index line appended, then the index and the journal folder flushed, then the change.
        const std::size_t append = before(i, McFsStep::IndexAppend, entries);
        ASSERT_LT(append, i) << i;
        const std::size_t syncIndex = position(append, McFsStep::SyncFile, entries);
        const std::size_t syncFolder = position(syncIndex, McFsStep::SyncFolder, dir);
        EXPECT_LT(syncIndex, i);
        EXPECT_LT(syncFolder, i);
    }
    EXPECT_EQ(changes, 4);
    // The existing file's backup: copied, flushed, renamed and the folder flushed before its line.
    const std::size_t copy = position(0, McFsStep::BackupCopy, dir / "0.tmp");
    const std::size_t syncCopy = position(copy, McFsStep::SyncFile, dir / "0.tmp");
    const std::size_t rename = position(syncCopy, McFsStep::BackupRename, dir / "0");
    const std::size_t syncRename = position(rename, McFsStep::SyncFolder, dir);
    const std::size_t line = position(syncRename, McFsStep::IndexAppend, entries);
    EXPECT_LT(line, before(steps.size(), McFsStep::CardOpen, tmp / "mc0" / "OLD"));
    // Commit: the saved files reach stable storage before the index goes, the index goes (and that
    // is flushed) before the backups go.
    const std::size_t remove = position(0, McFsStep::IndexRemove, entries);
    ASSERT_LT(remove, steps.size());
    EXPECT_LT(before(remove, McFsStep::SyncFile, tmp / "mc0" / "SAVE" / "NEW"), remove);
    EXPECT_LT(before(remove, McFsStep::SyncFolder, tmp / "mc0" / "SAVE"), remove);
    EXPECT_LT(position(remove, McFsStep::SyncFolder, dir), position(remove, McFsStep::JournalRemove, dir));
    EXPECT_EQ(steps.back().step, McFsStep::JournalRemove);
}

TEST_F(SaveJournal, FilesMovedWithTheirFolderReachStableStorageBeforeTheCommit)
{
    // A save written under a working name, then moved into place as a whole folder.
    EXPECT_EQ(guest.mkdir(0, "/TMP"), 0);
    EXPECT_EQ(guest.mkdir(0, "/TMP/SUB"), 0);
    const int fd = guest.open(0, "/TMP/SUB/F", 0x0202);
    EXPECT_EQ(guest.write(fd, "saved"), 5);
    EXPECT_EQ(guest.close(fd), 0);
    std::vector<Recorded> steps;
    ps2_stubs::setMcFsStepObserver(&record, &steps);
    EXPECT_EQ(guest.rename(0, "/TMP", "/SAVE"), 0);
    EXPECT_EQ(guest.getInfo(0), 0);
    ps2_stubs::setMcFsStepObserver(nullptr, nullptr);
    EXPECT_FALSE(fs::exists(journal()));

    auto first = [&](McFsStep step, const fs::path& path) {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].step == step && steps[i].path == path)
                return i;
        return steps.size();
    };
    const std::size_t commit = first(McFsStep::IndexRemove, journal() / "entries.txt");
    ASSERT_LT(commit, steps.size());
    EXPECT_LT(first(McFsStep::SyncFile, tmp / "mc0" / "SAVE" / "SUB" / "F"), commit);
    EXPECT_LT(first(McFsStep::SyncFolder, tmp / "mc0" / "SAVE" / "SUB"), commit);
    EXPECT_LT(first(McFsStep::SyncFolder, tmp / "mc0" / "SAVE"), commit);
}

bool failCut(McFsStep step, const fs::path&, void*) { return step != McFsStep::IndexCut; }

TEST_F(SaveJournal, ASaveBesideARefusedCardsLinesCommitsByCuttingTheIndexBackToThem)
{
    // Card 0 is a link, so a start keeps its journaled line; card 1 then saves beside it.
    writeFile(tmp / "outside" / "victim", "half written");
    fs::remove_all(tmp / "mc0");
    fs::create_directory_symlink(tmp / "outside", tmp / "mc0");
    writeFile(tmp / "mc1" / "OLD", "old");
    writeFile(journal() / "0", "before the save");
    writeFile(journal() / "entries.txt", "0\tmc0/victim\n");
    auto start = [&] {
        forgetEarlierCardUse();
        ps2_stubs::gate8McJournalRollBack();
        EXPECT_TRUE(ps2_stubs::g_mcJournal.cardRefused[0]);
        EXPECT_FALSE(ps2_stubs::g_mcJournal.recoveryPending);
    };
    start();
    auto save = [&] {
        const int fd = guest.open(1, "/OLD", 0x0602);
        EXPECT_GT(fd, 0);
        EXPECT_EQ(guest.write(fd, "new"), 3);
        EXPECT_EQ(guest.close(fd), 0);
        EXPECT_EQ(index(), "0\tmc0/victim\n1\tmc1/OLD\n");
        EXPECT_EQ(text(journal() / "1"), "old");
    };
    save();
    // Until the cut, the save is not committed: a start rolls it back and keeps card 0's line.
    ps2_stubs::setMcFsStepObserver(&failCut, nullptr);
    EXPECT_EQ(guest.getInfo(1), 0);
    ps2_stubs::setMcFsStepObserver(nullptr, nullptr);
    EXPECT_EQ(index(), "0\tmc0/victim\n1\tmc1/OLD\n");
    start();
    EXPECT_EQ(text(tmp / "mc1" / "OLD"), "old");
    EXPECT_EQ(readTree(journal()), (Tree{{"0", "before the save"}, {"entries.txt", "0\tmc0/victim\n"}}));

    save();
    EXPECT_EQ(guest.getInfo(1), 0);
    EXPECT_EQ(text(tmp / "mc1" / "OLD"), "new");
    EXPECT_EQ(readTree(journal()), (Tree{{"0", "before the save"}, {"entries.txt", "0\tmc0/victim\n"}}));
    EXPECT_FALSE(ps2_stubs::g_mcJournal.active);
    EXPECT_EQ(text(tmp / "outside" / "victim"), "half written");
}

TEST_F(SaveJournal, ARollbackKeepingARefusedCardsLinesCutShortAtAnyStepLosesNothing)
{
    // Card 0 is a link, so its line and backup stay; card 1's line is rolled back. A rollback stopped
    // before the index is replaced, or before the unused backup is removed, leaves what the next start
    // finishes the same way.
    const McFsStep stops[] = {McFsStep::RestoreRemove, McFsStep::RestoreCopy, McFsStep::IndexReplace,
                              McFsStep::JournalRemove};
    for (const McFsStep stop : stops) {
        SCOPED_TRACE(ps2_stubs::mcFsStepName(stop));
        fs::remove_all(tmp.path());
        writeFile(tmp / "outside" / "victim", "half written");
        fs::create_directory_symlink(tmp / "outside", tmp / "mc0");
        writeFile(tmp / "mc1" / "A", "half written");
        writeFile(journal() / "0", "victim before");
        writeFile(journal() / "1", "A before");
        writeFile(journal() / "entries.txt", "0\tmc0/victim\n1\tmc1/A\n");
        static McFsStep failing;
        failing = stop;
        forgetEarlierCardUse();
        ps2_stubs::setMcFsStepObserver([](McFsStep step, const fs::path&, void*) { return step != failing; }, nullptr);
        ps2_stubs::gate8McJournalRollBack();
        ps2_stubs::setMcFsStepObserver(nullptr, nullptr);
        // Whatever was done, the kept backup and everything the next start needs are still there.
        EXPECT_EQ(text(journal() / "0"), "victim before");
        if (stop != McFsStep::JournalRemove) {
            EXPECT_EQ(index(), "0\tmc0/victim\n1\tmc1/A\n");
            EXPECT_EQ(text(journal() / "1"), "A before");
        }

        forgetEarlierCardUse();
        ps2_stubs::gate8McJournalRollBack();
        EXPECT_TRUE(ps2_stubs::g_mcJournal.cardRefused[0]);
        EXPECT_FALSE(ps2_stubs::g_mcJournal.recoveryPending);
        EXPECT_EQ(text(tmp / "mc1" / "A"), "A before");
        EXPECT_EQ(readTree(journal()), (Tree{{"0", "victim before"}, {"entries.txt", "0\tmc0/victim\n"}}));
        EXPECT_EQ(text(tmp / "outside" / "victim"), "half written");
    }
}

// ---- Rollback at start, each in a new process ----

const std::string kChild = QUOREL_MC_SAVE_CHILD;

class JournalRollback : public TempDirTest {
protected:
    fs::path journal() const { return tmp / ".jxo-mc-journal"; }
    quorel::testing::ProcessResult start()
    {
        return quorel::testing::runProgram(kChild, {"recover", tmp.path().string()});
    }
};

TEST_F(JournalRollback, RestoresEveryPathLastFirst)
{
    // A save that renamed /A to /B, then overwrote /B, then created /SAVE/DATA in a new /SAVE.
    writeFile(tmp / "mc0" / "B", "half written");
    writeFile(tmp / "mc0" / "SAVE" / "DATA", "partial");
    writeFile(journal() / "0", "original A");
    writeFile(journal() / "entries.txt", "0\tmc0/A\n-\tmc0/B\n-\tmc0/SAVE\n-\tmc0/SAVE/DATA\n");
    const auto run = start();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("[gate8-mc-journal] rolled back 4 entries of an interrupted save\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(readCards(tmp.path()), (Tree{{"mc0", "<dir>"}, {"mc0/A", "original A"}, {"mc1", "<dir>"}}));
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(JournalRollback, IndexEdgeCases)
{
    struct Case {
        std::string entries;
        std::string line;
        Tree after;
    };
    const Case cases[] = {
        {"-\tmc0/X\n", "rolled back 1 entry of", {{"mc0", "<dir>"}, {"mc1", "<dir>"}}},
        {"", "rolled back 0 entries of", {{"mc0", "<dir>"}, {"mc0/X", "x"}, {"mc1", "<dir>"}}},
        // A last line without its newline was never complete: its change never started.
        {"-\tmc0/X", "rolled back 0 entries of", {{"mc0", "<dir>"}, {"mc0/X", "x"}, {"mc1", "<dir>"}}},
        // Lines that name nothing of the cards, or nothing at all, are passed over.
        {"-\t../outside/victim\n-\t/abs\nzz\tmc0/X\nnotab\n-\t\n-\tmc0/../outside/victim\n",
         "rolled back 0 entries of",
         {{"mc0", "<dir>"}, {"mc0/X", "x"}, {"mc1", "<dir>"}}},
        {"-\tother/victim\n", "rolled back 0 entries of", {{"mc0", "<dir>"}, {"mc0/X", "x"}, {"mc1", "<dir>"}}},
        // A line whose backup is gone leaves its path as it is: removed first, the path would be lost
        // and every later start would fail the same copy. Only restored lines are counted.
        {"7\tmc0/X\n-\tother/victim\n-\tmc0/Y\n",
         "rolled back 1 entry of",
         {{"mc0", "<dir>"}, {"mc0/X", "x"}, {"mc1", "<dir>"}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(tmp / "mc0");
        writeFile(tmp / "mc0" / "X", "x");
        writeFile(tmp / "outside" / "victim", "v");
        writeFile(tmp / "other" / "victim", "v");
        writeFile(journal() / "entries.txt", c.entries);
        const auto run = start();
        EXPECT_NE(run.err.find(c.line), std::string::npos) << c.entries << "\n" << run.err;
        EXPECT_NE(run.out.find("pending=0"), std::string::npos) << c.entries << "\n" << run.out;
        EXPECT_EQ(readCards(tmp.path()), c.after) << c.entries;
        EXPECT_EQ(text(tmp / "outside" / "victim"), "v");
        EXPECT_EQ(text(tmp / "other" / "victim"), "v");
        EXPECT_FALSE(fs::exists(journal()));
    }
    // A journal folder without its index is a committed save: removed without a word.
    writeFile(journal() / "0", "stale backup");
    const auto run = start();
    EXPECT_EQ(run.err.find("rolled back"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(text(tmp / "mc0" / "X"), "x");
}

TEST_F(JournalRollback, PathsWhoseFolderIsAlreadyGoneAreRolledBack)
{
    // A save that made /D and /D/F and removed both, or a rollback of it cut short after /D went.
    fs::create_directories(tmp / "mc0");
    writeFile(tmp / "mc0" / "KEEP", "k");
    writeFile(journal() / "entries.txt", "-\tmc0/D\n-\tmc0/D/F\n");
    const auto run = start();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("rolled back 2 entries of"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("pending=0"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(readCards(tmp.path()), (Tree{{"mc0", "<dir>"}, {"mc0/KEEP", "k"}, {"mc1", "<dir>"}}));

    // A save that renamed /A to /B, rewrote /B/F (backed up under its new name) and removed /B: the
    // backup of /B/F goes back into a folder that is gone, and /A comes back whole.
    writeFile(journal() / "0" / "F", "old");
    writeFile(journal() / "1", "old");
    writeFile(journal() / "entries.txt", "0\tmc0/A\n-\tmc0/B\n1\tmc0/B/F\n");
    const auto moved = start();
    EXPECT_NE(moved.err.find("rolled back 3 entries of"), std::string::npos) << moved.err;
    EXPECT_NE(moved.out.find("pending=0"), std::string::npos) << moved.out;
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(readCards(tmp.path()),
              (Tree{{"mc0", "<dir>"}, {"mc0/A", "<dir>"}, {"mc0/A/F", "old"}, {"mc0/KEEP", "k"}, {"mc1", "<dir>"}}));
}

TEST_F(JournalRollback, ALinkPlantedInACardDoesNotLeadTheRollbackOut)
{
    writeFile(tmp / "outside" / "victim", "v");
    fs::create_directories(tmp / "mc0");
    fs::create_directory_symlink(tmp / "outside", tmp / "mc0" / "LINK");
    writeFile(journal() / "0", "planted");
    writeFile(journal() / "entries.txt", "-\tmc0/LINK/victim\n0\tmc0/LINK/new\n");
    const auto run = start();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(text(tmp / "outside" / "victim"), "v");
    EXPECT_FALSE(fs::exists(tmp / "outside" / "new"));
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(JournalRollback, OnlyFilesAndRealFoldersAreRestored)
{
    // Backup items that are links, or hold links, or are neither file nor folder: a journal this
    // system never wrote. Each is left out with a line, the rest of the rollback goes on, and no
    // later card command reaches the folder outside.
    struct Case {
        const char* what;
        std::string entries;
        void (*plant)(const fs::path& item, const fs::path& outside);
        Tree after;
        const char* said = "is a link or neither a file nor a folder; not restored";
    };
    const Case cases[] = {
        // Written with a trailing separator, the line still names the whole card.
        {"a file in place of a whole card",
         "0\tmc0/\n-\tmc0/X\n",
         [](const fs::path& item, const fs::path&) { writeFile(item, "f"); },
         {{"mc0", "<dir>"},
          {"mc0/PROBED", "<dir>"},
          {"mc0/PROBE.BIN", "probe"},
          {"mc0/SAVE", "<dir>"},
          {"mc0/SAVE/OLD", "o"},
          {"mc1", "<dir>"},
          {"mc1/PROBED", "<dir>"},
          {"mc1/PROBE.BIN", "probe"}},
         "is not a folder; a card is not restored from it"},
        {"a link in place of a whole card",
         "0\tmc0\n-\tmc0/X\n",
         [](const fs::path& item, const fs::path& outside) { fs::create_directory_symlink(outside, item); },
         {{"mc0", "<dir>"},
          {"mc0/PROBED", "<dir>"},
          {"mc0/PROBE.BIN", "probe"},
          {"mc0/SAVE", "<dir>"},
          {"mc0/SAVE/OLD", "o"},
          {"mc1", "<dir>"},
          {"mc1/PROBED", "<dir>"},
          {"mc1/PROBE.BIN", "probe"}}},
        {"a link in place of a folder of a card",
         "0\tmc0/SAVE\n",
         [](const fs::path& item, const fs::path& outside) { fs::create_directory_symlink(outside, item); },
         {{"mc0", "<dir>"},
          {"mc0/PROBED", "<dir>"},
          {"mc0/PROBE.BIN", "probe"},
          {"mc0/SAVE", "<dir>"},
          {"mc0/SAVE/OLD", "o"},
          {"mc0/X", "x"},
          {"mc1", "<dir>"},
          {"mc1/PROBED", "<dir>"},
          {"mc1/PROBE.BIN", "probe"}}},
        {"a folder holding a link",
         "0\tmc0/SAVE\n",
         [](const fs::path& item, const fs::path& outside) {
             writeFile(item / "F", "f");
             fs::create_directory_symlink(outside, item / "L");
         },
         {{"mc0", "<dir>"},
          {"mc0/PROBED", "<dir>"},
          {"mc0/PROBE.BIN", "probe"},
          {"mc0/SAVE", "<dir>"},
          {"mc0/SAVE/F", "f"},
          {"mc0/X", "x"},
          {"mc1", "<dir>"},
          {"mc1/PROBED", "<dir>"},
          {"mc1/PROBE.BIN", "probe"}}},
        {"a pipe",
         "0\tmc0/SAVE\n-\tmc0/X\n",
         [](const fs::path& item, const fs::path&) { ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0); },
         {{"mc0", "<dir>"},
          {"mc0/PROBED", "<dir>"},
          {"mc0/PROBE.BIN", "probe"},
          {"mc0/SAVE", "<dir>"},
          {"mc0/SAVE/OLD", "o"},
          {"mc1", "<dir>"},
          {"mc1/PROBED", "<dir>"},
          {"mc1/PROBE.BIN", "probe"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp.path());
        fs::create_directories(tmp.path());
        writeFile(tmp / "outside" / "victim", "v");
        writeFile(tmp / "mc0" / "X", "x");
        writeFile(tmp / "mc0" / "SAVE" / "OLD", "o");
        fs::create_directories(tmp / "mc1");
        fs::create_directories(journal());
        c.plant(journal() / "0", tmp / "outside");
        writeFile(journal() / "entries.txt", c.entries);
        const Tree outside = readTree(tmp / "outside");
        const auto run = quorel::testing::runProgram(kChild, {"probe", tmp.path().string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("rolled back"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("pending=0"), std::string::npos) << run.out;
        EXPECT_EQ(readTree(tmp / "outside"), outside) << run.out;
        EXPECT_FALSE(fs::is_symlink(tmp / "mc0"));
        EXPECT_EQ(readCards(tmp.path()), c.after) << describe(readCards(tmp.path()));
        EXPECT_FALSE(fs::exists(journal()));
    }
}

TEST_F(JournalRollback, ARefusedCardKeepsItsLinesUntilItIsARealFolderAndTheOtherCardSaves)
{
    // Port 0's folder leads out of the base folder: no command of that card runs, and the rollback
    // neither acts through it nor drops its lines and backups (the next start would then serve the
    // half-written save through the link). Port 1 is rolled back and saves as usual beside the kept
    // lines; once port 0's folder is a real folder again, its lines are rolled back too.
    writeFile(tmp / "outside" / "victim", "half written");
    fs::create_directory_symlink(tmp / "outside", tmp / "mc0");
    writeFile(tmp / "mc1" / "X", "x");
    writeFile(tmp / "mc1" / "victim", "v1");
    writeFile(journal() / "0", "before the save");
    writeFile(journal() / "entries.txt", "0\tmc0/victim\n-\tmc1/X\n");
    const Tree kept{{"0", "before the save"}, {"entries.txt", "0\tmc0/victim\n"}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto run = quorel::testing::runProgram(kChild, {"probe", tmp.path().string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("is not a folder of " + tmp.path().string() + "; its card commands are refused"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(round == 0 ? "rolled back 1 entry of" : "rolled back 0 entries of"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("kept 1 entry of a refused card"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("pending=0 mkdir0=-4 open0=-4 read0=-4 delete0=-4 rename0=-4 mkdir1=0 open1=1"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("commit=0"), std::string::npos) << run.out;
        EXPECT_EQ(readTree(tmp / "outside"), (Tree{{"victim", "half written"}}));
        EXPECT_TRUE(fs::is_symlink(tmp / "mc0"));
        EXPECT_EQ(readTree(tmp / "mc1"), (Tree{{"PROBED", "<dir>"}, {"PROBE.BIN", "probe"}}));
        // Port 1's save (which backed up the deleted victim) committed by cutting the index back.
        EXPECT_EQ(readTree(journal()), kept);
        fs::remove_all(tmp / "mc1");
        writeFile(tmp / "mc1" / "victim", "v1");
    }

    fs::remove(tmp / "mc0");
    writeFile(tmp / "mc0" / "victim", "half written");
    const auto run = start();
    EXPECT_NE(run.err.find("rolled back 1 entry of"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
    EXPECT_EQ(readTree(tmp / "mc0"), (Tree{{"victim", "before the save"}}));
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(JournalRollback, AWholeCardLineLeavesACardFolderThatIsALink)
{
    // The card folder is checked before the rollback acts: the link is neither replaced by the backup
    // nor removed, and the line stays for a later start.
    writeFile(tmp / "outside" / "victim", "v");
    fs::create_directory_symlink(tmp / "outside", tmp / "mc0");
    writeFile(journal() / "0" / "F", "f");
    writeFile(journal() / "entries.txt", "0\tmc0\n");
    const auto run = start();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(tmp / "mc0"));
    EXPECT_EQ(readTree(tmp / "outside"), (Tree{{"victim", "v"}}));
    EXPECT_EQ(readTree(journal()), (Tree{{"0", "<dir>"}, {"0/F", "f"}, {"entries.txt", "0\tmc0\n"}}));
}

TEST_F(JournalRollback, AnIndexThatIsNotAFileIsNotRolledBack)
{
    // A pipe would hold the start up for good, a link would be read from wherever it leads: neither is
    // an index this system wrote, so the journal goes without a rollback and the cards stay.
    struct Case {
        const char* what;
        void (*plant)(const fs::path& index, const fs::path& outside);
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& index, const fs::path&) { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); }},
        {"a link",
         [](const fs::path& index, const fs::path& outside) { fs::create_symlink(outside / "lines", index); }},
        {"a folder", [](const fs::path& index, const fs::path&) { fs::create_directories(index); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp.path());
        fs::create_directories(tmp.path());
        writeFile(tmp / "mc0" / "X", "x");
        fs::create_directories(tmp / "mc1");
        writeFile(tmp / "outside" / "lines", "-\tmc0/X\n");
        fs::create_directories(journal());
        c.plant(journal() / "entries.txt", tmp / "outside");
        quorel::testing::ProcessOptions options;
        options.timeout = std::chrono::milliseconds(10000);
        const auto run = quorel::testing::runProcess(kChild, {kChild, "probe", tmp.path().string()}, options);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("is not a file; the journal is removed without a rollback"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("rolled back"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("pending=0"), std::string::npos) << run.out;
        EXPECT_EQ(text(tmp / "mc0" / "X"), "x");
        EXPECT_EQ(text(tmp / "outside" / "lines"), "-\tmc0/X\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
    }
}

// Another thread swaps the index between a file of its own (empty: nothing to roll back) and a link to
// lines outside that would remove a card's file, while rollbacks run one after another. The rollback
// decides on what it opened, so however the swaps fall, it never reads the lines through the link.
TEST(JournalRollbackChild, DISABLED_AnIndexSwappedWhileRollbacksRun)
{
    const fs::path root = std::getenv("QUOREL_CARDS");
    forgetEarlierCardUse();
    useCardRoot(root);
    fs::create_directories(root / "mc1");
    writeFile(root / "mc0" / "X", "x");
    writeFile(root / "outside" / "lines", "-\tmc0/X\n");
    const fs::path journal = root / ".jxo-mc-journal";
    const fs::path index = journal / "entries.txt";
    const fs::path regularSpare = journal / "spare-file";
    const fs::path linkSpare = journal / "spare-link";
    const fs::path lines = root / "outside" / "lines";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            const int fd = ::open(regularSpare.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
            ::rename(regularSpare.c_str(), index.c_str());
            ::symlink(lines.c_str(), linkSpare.c_str());
            ::rename(linkSpare.c_str(), index.c_str());
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int runs = 0;
    for (; runs < 20000 && std::chrono::steady_clock::now() < until; ++runs) {
        std::error_code ec;
        fs::create_directories(journal, ec);
        ps2_stubs::g_mcJournal = ps2_stubs::Gate8McJournal{};
        ps2_stubs::gate8McJournalRollBack();
        if (!fs::exists(root / "mc0" / "X")) {
            std::printf("read through the link in run %d\n", runs);
            break;
        }
    }
    stop.store(true);
    swapper.join();
    std::printf("runs=%d\n", runs);
}

TEST_F(JournalRollback, AnIndexSwappedForALinkAfterItsCheckIsNotReadThroughIt)
{
    quorel::testing::ProcessOptions options;
    options.env = {{"QUOREL_CARDS", tmp.path().string()}};
    options.timeout = std::chrono::milliseconds(30000);
    const auto run =
        quorel::testing::runProcess("/proc/self/exe",
                                    {"child", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=JournalRollbackChild.DISABLED_AnIndexSwappedWhileRollbacksRun"},
                                    options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("runs="), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("read through the link"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(tmp / "mc0" / "X"));
}

} // namespace
