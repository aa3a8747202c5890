// The memory-card routines on real card folders: card folders and guest paths, the commands and their
// results, the directory listing, guest ranges, links out of the card and the trace switch.
#include "runtime/time/ps2_ee_timers.h"
#include "runtime/stubs/ps2_memory_card.h"
#include "tests/runtime/stubs/card_guest.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <dirent.h>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace quorel::card_test;
using quorel::testing::readFile;
using quorel::testing::TempDirTest;
using quorel::testing::writeFile;

namespace {

// Fixture for the card tests. Each test gets its own temporary folder as card root, so port 0 is
// the mc0 folder in it and port 1 is mc1. Commands run through the CardGuest, whose methods return
// the command's result.
class MemoryCard : public TempDirTest {
protected:
    void SetUp() override
    {
        // State from an earlier test goes first and the root is set before init, so that the
        // library starts on this test's empty folder.
        forgetEarlierCardUse();
        useCardRoot(tmp.path());
        guest.init();
    }
    // The empty case is separate because joining an empty path to mc0 would append a separator,
    // and the result would no longer compare equal to the folder the routines return.
    fs::path card(const std::string& rel = "") const { return rel.empty() ? tmp / "mc0" : tmp / "mc0" / rel; }
    std::string content(const std::string& rel) const
    {
        const std::vector<std::uint8_t> bytes = readFile(card(rel));
        return std::string(bytes.begin(), bytes.end());
    }

    CardGuest guest;
};

// Counts the entries of the process's descriptor folder. The two dot entries and the descriptor of
// the listing itself are counted too, so only the difference between two calls means something.
// The result is 0 if the folder cannot be opened.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Port 0 uses the configured folder and port 1 a sibling of it. A folder called mc0 in either case
// gives mc1, another name gets _slot1 appended, and an empty root falls back to mc0 and mc1 under
// the base folder. For example /u/slotA pairs with /u/slotA_slot1.
TEST(McPaths, CardFoldersFollowTheMemoryCardRoot)
{
    struct Case {
        std::string mcRoot;
        std::string base;
        std::string port0;
        std::string port1;
    };
    for (const Case& c :
         {Case{"/u/cards/mc0", "", "/u/cards/mc0", "/u/cards/mc1"},
          Case{"/u/cards/Mc0", "", "/u/cards/Mc0", "/u/cards/mc1"}, Case{"/u/slotA", "", "/u/slotA", "/u/slotA_slot1"},
          // A trailing separator names the same folder: port 1 stays its sibling.
          Case{"/x/cards/", "", "/x/cards", "/x/cards_slot1"}, Case{"/x/mc0//", "", "/x/mc0", "/x/mc1"},
          Case{"/", "", "/", "/mc1"}, Case{"", "/g", "/g/mc0", "/g/mc1"}}) {
        PS2Runtime::IoPaths paths;
        paths.memoryCardRoot = c.mcRoot;
        PS2Runtime::setIoPaths(paths);
        // Both fields are assigned again after setIoPaths, so the lookups below work on exactly
        // the strings of the case, including an empty root or a trailing separator.
        PS2Runtime::getIoPaths().elfDirectory = c.base; // the base folder as the runtime reads it
        PS2Runtime::getIoPaths().memoryCardRoot = c.mcRoot;
        EXPECT_EQ(ps2_stubs::getMcRootPath(0).string(), c.port0) << c.mcRoot;
        EXPECT_EQ(ps2_stubs::getMcRootPath(1).string(), c.port1) << c.mcRoot;
    }
}

// A relative path is joined to the port's current directory and an absolute one replaces it. Dots
// are resolved on the text alone, so no folder has to exist on the host.
TEST(McPaths, GuestPathsNormaliseWithinTheCard)
{
    struct Case {
        std::string currentDir;
        std::string path;
        std::string normalised;
    };
    // The prefixes mc0: and mc1: are dropped in either case, and the port stays the one passed in.
    // The text mc2: and a bare mc0 without colon are ordinary names. From /A/B, four steps up
    // reach the card's root after two and stay there, so ../../../../etc/passwd ends as
    // /etc/passwd inside the card.
    const Case cases[] = {
        {"/", "mc0:/SAVE/../SAVE/./DATA", "/SAVE/DATA"},
        {"/X", "mc0:/SAVE/../SAVE/./DATA", "/SAVE/DATA"},
        {"/SAVE", "MC1:DATA", "/SAVE/DATA"},
        {"/", "..", "/"},
        {"/", "../..", "/"},
        {"/", "/..", "/"},
        {"/", "", "/"},
        {"/", ".", "/"},
        {"/A/B", "", "/A/B"},
        {"/", "mc0:\\SAVE\\..\\SAVE\\.\\DATA", "/SAVE/DATA"},
        {"/C", "A//B/", "/C/A/B"},
        {"/C", "A\\\\B\\", "/C/A/B"},
        {"/", "mc2:/X", "/mc2:/X"},
        {"/S", "mc0:", "/S"},
        {"/S", "mc0", "/S/mc0"},
        {"/S", ".../x", "/S/.../x"},
        {"/A/B", "../../../../etc/passwd", "/etc/passwd"},
        {"/", "Save/DATA", "/Save/DATA"},
    };
    for (const Case& c : cases) {
        ps2_stubs::g_mcPorts[1].currentDir = c.currentDir;
        EXPECT_EQ(ps2_stubs::normalizeGuestMcPathLocked(1, c.path), c.normalised) << c.currentDir << " + " << c.path;
    }
    // The port table is global, so the root is put back for whatever runs next in this process.
    ps2_stubs::g_mcPorts[1].currentDir = "/";
    // Both slash kinds separate, and empty pieces from doubled or trailing separators are dropped.
    // A path of separators alone gives no components.
    EXPECT_EQ(ps2_stubs::splitMcPathComponents("a//b\\c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(ps2_stubs::splitMcPathComponents("//\\").empty());
}

// The leading slash of a guest path must not reach the host join: joining an absolute path would
// replace the card folder, and /A would name a host folder instead of mc0/A.
TEST_F(MemoryCard, GuestPathsMapIntoTheCardFolder)
{
    EXPECT_EQ(ps2_stubs::guestMcPathToHostPath(0, "/"), card());
    EXPECT_EQ(ps2_stubs::guestMcPathToHostPath(0, "/A"), card("A"));
    EXPECT_EQ(ps2_stubs::guestMcPathToHostPath(1, "/A/B"), tmp / "mc1" / "A" / "B");
    EXPECT_TRUE(fs::is_directory(tmp / "mc0"));
    EXPECT_TRUE(fs::is_directory(tmp / "mc1"));
}

TEST_F(MemoryCard, SyncReportsTheLastCommandAndInitResetsIt)
{
    // Sync takes a mode and two guest addresses, for the command number and for its result. It
    // returns 1 even before the first command, when both words are 0.
    EXPECT_EQ(guest.call(&ps2_stubs::sceMcSync, {0, kOut, kOut + 4}), 1);
    EXPECT_EQ(guest.sync().command, 0);
    EXPECT_EQ(guest.sync().result, 0);
    EXPECT_EQ(guest.mkdir(0, "/SAVE"), 0);
    EXPECT_EQ(guest.sync().command, 0x0B);
    // A second init wipes the record of the mkdir, so a guest that syncs afterwards sees command 0
    // and not 0x0B.
    guest.init();
    EXPECT_EQ(guest.sync().command, 0);
    EXPECT_EQ(guest.call(&ps2_stubs::sceMcGetEntSpace, {}), 1024);
    EXPECT_EQ(guest.call(&ps2_stubs::sceMcGetSlotMax, {}), 1);
    EXPECT_EQ(guest.call(&ps2_stubs::sceMcChangeThreadPriority, {}), 0);
    // Register 2 carries the return value. Its high part is checked as well, so leftovers there
    // would show.
    EXPECT_EQ(guest.ctx.gpr[2].high, 0u);
}

// Runs each flag combination against a missing or a four-byte file, writes two bytes and compares
// what is left on the host. That tells the modes apart: r+b overwrites the front and keeps the
// tail, w+b empties first, and a+b writes at the end.
TEST_F(MemoryCard, OpenFlagsChooseTheHostMode)
{
    // The field after is compared only when the open succeeded.
    struct Case {
        std::uint32_t flags;
        bool existing;
        std::int32_t openResult; // >0: a descriptor
        std::int32_t writeResult;
        std::string after;
    };
    // The flags add up from 1 for read, 2 for write, 0x100 for append, 0x200 for create and 0x400
    // for truncate. So 0x0303 is read, write, append and create, and turns abcd into abcdXY.
    const Case cases[] = {
        {0x0203, false, 1, 2, "XY"},    // read-write create: w+b
        {0x0203, true, 1, 2, "XYcd"},   // r+b keeps the rest
        {0x0603, true, 1, 2, "XY"},     // truncate: w+b
        {0x0303, true, 1, 2, "abcdXY"}, // append: a+b
        {0x0103, false, -4, 0, ""},     // append without create, missing
        {0x0202, false, 1, 2, "XY"},    // write create: wb
        {0x0002, true, 1, 2, "XYcd"},   // write-only without truncate: r+b
        {0x0402, true, 1, 2, "XY"},     // wb
        {0x0102, true, 1, 2, "abcdXY"}, // ab
        {0x0001, true, 1, -5, "abcd"},  // rb
        {0x0000, true, 1, -5, "abcd"},  // 0 counts as read
        {0x0001, false, -4, 0, ""},
        {0x0201, false, 1, -5, ""}, // read with create: rb of a missing file fails to open
    };
    for (const Case& c : cases) {
        // Init restarts the descriptor numbers, which is why a successful open is expected to give
        // 1 in each round.
        guest.init();
        fs::remove_all(card("F"));
        if (c.existing)
            writeFile(card("F"), "abcd");
        const std::int32_t fd = guest.open(0, "/F", c.flags);
        // Create combined with read only still opens in a mode that makes no file, so the result
        // is -4 and the row's own result columns are not consulted.
        if (c.flags == 0x0201) {
            EXPECT_EQ(fd, -4) << std::hex << c.flags;
            continue;
        }
        ASSERT_EQ(fd, c.openResult) << std::hex << c.flags;
        // After a refused open there is no descriptor to write to or close.
        if (fd < 0)
            continue;
        EXPECT_EQ(guest.write(fd, "XY"), c.writeResult) << std::hex << c.flags;
        // The file is read back after the close, because written bytes may sit in a stream buffer
        // until then.
        EXPECT_EQ(guest.close(fd), 0);
        EXPECT_EQ(content("F"), c.after) << std::hex << c.flags;
    }
}

TEST_F(MemoryCard, OpenRefusesWhatIsNotAFileAndCountsDescriptorsUp)
{
    fs::create_directories(card("DIR"));
    // The result tells the cause: -5 for something that exists but is no file, such as the root or
    // a folder, and -4 for a missing file, a missing parent folder, or a port or slot that does
    // not exist.
    EXPECT_EQ(guest.open(0, "/", 0x0203), -5);
    EXPECT_EQ(guest.open(0, "/DIR", 0x0203), -5);
    // A pipe is no card file either: an open for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(card("PIPE").c_str(), 0600), 0);
    // One open reads and the other would create and truncate. Both must be turned down before the
    // host open, and the pipe must still be a pipe afterwards.
    EXPECT_EQ(guest.open(0, "/PIPE", 1), -5);
    EXPECT_EQ(guest.open(0, "/PIPE", 0x0602), -5);
    EXPECT_TRUE(fs::is_fifo(card("PIPE")));
    EXPECT_EQ(guest.open(0, "/NODIR/X", 0x0202), -4);
    EXPECT_EQ(guest.open(0, "/MISSING", 1), -4);
    EXPECT_EQ(guest.open(2, "/X", 0x0202), -4);
    // This is port 0 with slot 1. There is one slot per port, so 0 is the only valid slot number.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcOpen, {0, 1, guest.text("/X"), 0x0202}), -4);

    writeFile(card("R"), "data");
    // Taken before the first open. The descriptor of the listing is in both counts and cancels
    // out.
    const int before = openDescriptors();
    std::vector<int> fds;
    // 32 files may be open at once, and the same file may be opened repeatedly, each time with a
    // descriptor of its own.
    for (int i = 0; i < 32; ++i)
        fds.push_back(guest.open(0, "/R", 1));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(fds[i], i + 1);
    EXPECT_EQ(guest.open(0, "/R", 1), -7);
    // Flags 0x0202 would create the file and 0x0602 on the next line would empty it, so the limit
    // has to be checked before the host file is touched.
    EXPECT_EQ(guest.open(0, "/NEW", 0x0202), -7);
    EXPECT_EQ(guest.open(0, "/R", 0x0602), -7);
    EXPECT_EQ(openDescriptors(), before + 32); // the refused opens left nothing open
    // ... and changed nothing on the card: no file made, none emptied, nothing journaled.
    EXPECT_FALSE(fs::exists(card("NEW")));
    EXPECT_EQ(content("R"), "data");
    EXPECT_FALSE(fs::exists(tmp / ".jxo-mc-journal"));
    EXPECT_EQ(guest.close(5), 0);
    EXPECT_EQ(guest.close(5), -4);
    // The three opens refused at the limit used up no number either: after 32 comes 33, although 5
    // is free again.
    EXPECT_EQ(guest.open(0, "/R", 1), 33); // numbers are not reused
    // Ending the library closes the 32 files still open, which are 31 of the first batch and
    // number 33, and the next open starts at 1 again.
    guest.call(&ps2_stubs::sceMcEnd, {});
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(guest.open(0, "/R", 1), 1);
}

TEST_F(MemoryCard, DescriptorCommands)
{
    writeFile(card("F"), "0123456789");
    // Flags 3 mean read and write without create, so the file has to be there beforehand and keeps
    // its content.
    const int fd = guest.open(0, "/F", 3);
    ASSERT_EQ(fd, 1);
    // Descriptor 9 was never opened. A read of no bytes returns 0 before the descriptor is looked
    // up, while the same read with a size gets -4.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcRead, {9, kBuffer, 0}), 0); // size 0 settles first
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcRead, {9, kBuffer, 16}), -4);
    // The last argument chooses the origin: 2 is the end, 0 the start and 1 the current position.
    // The three seeks go to 10, to 4, and by -2 from there to 2, so the read of three bytes gives
    // 234.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSeek, {1, 0, 2}), 10);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSeek, {1, 4, 0}), 4);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSeek, {1, static_cast<std::uint32_t>(-2), 1}), 2);
    EXPECT_EQ(guest.read(1, 3), "234");
    std::int32_t result = 0;
    // The position is now 5, and a read of 100 bytes returns the five that are left. A short read
    // is a success whose result is the byte count.
    EXPECT_EQ(guest.read(1, 100, &result), "56789");
    EXPECT_EQ(result, 5);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcFlush, {1}), 0);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcFlush, {7}), -4);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSeek, {7, 0, 0}), -4);

    // A buffer that runs past the end of RDRAM is refused; nothing beyond it is touched.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSeek, {1, 0, 0}), 0);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcRead, {1, kRdramSize - 4, 8}), -5);
    // This buffer ends exactly at the end of RDRAM and is accepted. Getting 8 bytes from a file of
    // 10 also shows that the refused read left the position at 0.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcRead, {1, kRdramSize - 8, 8}), 8);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcWrite, {1, kRdramSize - 4, 8}), -5);
    // A write of no bytes succeeds even with buffer address 0, because there is no range to check.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcWrite, {1, 0, 0}), 0);
    // The scratchpad is 16 KB from 0x70000000, so this range ends at 0x70004010, 16 bytes too far.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcWrite, {1, 0x70003FF0, 0x20}), -5); // past the scratchpad
    EXPECT_EQ(content("F"), "0123456789");
    EXPECT_EQ(guest.close(1), 0);
}

TEST_F(MemoryCard, FolderCommands)
{
    writeFile(card("FILE"), "x");
    EXPECT_EQ(guest.mkdir(0, "/SAVE"), 0);
    // Making a folder that is already there counts as success. A file in its place gives -5, and a
    // missing parent gives -4, since parents are not made along the way.
    EXPECT_EQ(guest.mkdir(0, "/SAVE"), 0);
    EXPECT_EQ(guest.mkdir(0, "/FILE"), -5);
    EXPECT_EQ(guest.mkdir(0, "/A/B"), -4);
    writeFile(card("SAVE/DATA"), "d");
    // A folder with entries is refused with -6 and stays whole; deletion does not descend into it.
    // The root cannot be deleted.
    EXPECT_EQ(guest.remove(0, "/SAVE"), -6);
    EXPECT_TRUE(fs::exists(card("SAVE/DATA")));
    EXPECT_EQ(guest.remove(0, "/"), -4);
    EXPECT_EQ(guest.remove(0, "/NONE"), -4);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSetFileInfo, {0, 0, guest.text("/SAVE/DATA"), 0, 0}), 0);
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcSetFileInfo, {0, 0, guest.text("/SAVE/NONE"), 0, 0}), -4);

    fs::create_directories(card("A"));
    writeFile(card("A/X"), "moved");
    EXPECT_EQ(guest.rename(0, "/A/X", "Y"), 0); // relative to the current directory, not to /A
    EXPECT_EQ(content("Y"), "moved");
    // The source went away with the first rename, so the second finds nothing and gives -4. A
    // target whose folder is missing gives the same result.
    EXPECT_EQ(guest.rename(0, "/A/X", "Z"), -4);
    EXPECT_EQ(guest.rename(0, "/Y", "/NODIR/Y"), -4);
    // The file goes first. The folder that gave -6 above can be deleted once it is empty.
    EXPECT_EQ(guest.remove(0, "/SAVE/DATA"), 0);
    EXPECT_EQ(guest.remove(0, "/SAVE"), 0);
    EXPECT_FALSE(fs::exists(card("SAVE")));
}

TEST_F(MemoryCard, ChdirAndItsCopyOfTheCurrentDirectory)
{
    // Kept well above kOut, so that the copied path does not overlap command and result words
    // written there.
    constexpr std::uint32_t kChdirOut = kOut + 0x100;
    fs::create_directories(card("SAVE/SUB"));
    auto chdir = [&](const std::string& path, std::uint32_t out) {
        return guest.command(&ps2_stubs::sceMcChdir, {0, 0, guest.text(path), out});
    };
    // Reads up to the terminating zero, so the copy must include one; a shorter path would
    // otherwise show the tail of an earlier, longer one.
    auto outText = [&] { return std::string(reinterpret_cast<const char*>(guest.rdram() + kChdirOut)); };
    EXPECT_EQ(chdir("/SAVE", kChdirOut), 0);
    EXPECT_EQ(outText(), "/SAVE");
    EXPECT_EQ(chdir("SUB", kChdirOut), 0);
    EXPECT_EQ(outText(), "/SAVE/SUB");
    // A failed change leaves both the current directory and the guest's earlier copy as they were.
    EXPECT_EQ(chdir("/MISSING", kChdirOut), -4);
    EXPECT_EQ(outText(), "/SAVE/SUB");
    // An empty path keeps the current directory and still succeeds. On the next line, output
    // address 0 means that no copy is wanted, and the step up from /SAVE/SUB gives /SAVE.
    EXPECT_EQ(chdir("", kChdirOut), 0);
    EXPECT_EQ(chdir("..", 0), 0);
    EXPECT_EQ(ps2_stubs::g_mcPorts[0].currentDir, "/SAVE");
    // A copy that does not fit in guest memory: nothing written and nothing changed.
    guest.rdram()[kRdramSize - 1] = 0x5A;
    // The path needs 10 bytes with its terminating zero and only 4 are left. The range is checked
    // before the directory changes, so a failing call has no half effect.
    EXPECT_EQ(chdir("/SAVE/SUB", kRdramSize - 4), -5);
    EXPECT_EQ(guest.rdram()[kRdramSize - 1], 0x5A);
    EXPECT_EQ(ps2_stubs::g_mcPorts[0].currentDir, "/SAVE");
}

TEST_F(MemoryCard, ACardRootWithATrailingSeparatorKeepsTheOtherCardOutsideIt)
{
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    // With a trailing separator, the parent of the path is mc0 itself. A sibling derived from it
    // would put card 1 inside card 0, where formatting card 0 would erase it.
    paths.memoryCardRoot = (tmp / "mc0").string() + "/";
    PS2Runtime::setIoPaths(paths);
    writeFile(tmp / "mc1" / "KEEP", "k");
    writeFile(card("SAVE/DATA"), "d");
    EXPECT_EQ(guest.format(0), 0);
    EXPECT_TRUE(fs::is_empty(card()));
    EXPECT_TRUE(fs::exists(tmp / "mc1" / "KEEP")); // formatting card 0 leaves card 1 alone
    // The second check comes from the other side: a folder made on card 1 must not appear in card
    // 0.
    EXPECT_EQ(guest.mkdir(1, "/OTHER"), 0);
    EXPECT_TRUE(fs::is_directory(tmp / "mc1" / "OTHER"));
    EXPECT_TRUE(fs::is_empty(card()));
}

TEST_F(MemoryCard, AnUnformattedCardRefusesEverythingButFormat)
{
    writeFile(card("SAVE/DATA"), "d");
    writeFile(tmp / "mc1" / "KEEP", "k");
    // Unformatting empties the folder but keeps it. A freshly formatted card is an empty folder
    // too, so the unformatted state cannot be told from the folder's content.
    EXPECT_EQ(guest.unformat(0), 0);
    EXPECT_TRUE(fs::is_directory(card()));
    EXPECT_TRUE(fs::is_empty(card()));
    EXPECT_EQ(guest.getInfo(1), 0); // the other card is untouched
    EXPECT_TRUE(fs::exists(tmp / "mc1" / "KEEP"));

    // The marker makes sure that the 2 expected in this word was written by the call and was not
    // there before.
    guest.memory[kOut + 8] = 0xEE;
    guest.call(&ps2_stubs::sceMcGetInfo, {0, 0, kOut + 8, kOut + 12, kOut + 16});
    EXPECT_EQ(guest.sync().result, -2);
    std::int32_t words[3];
    std::memcpy(words, guest.rdram() + kOut + 8, 12);
    EXPECT_EQ(words[0], 2);
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(words[2], 0);
    const std::uint32_t name = guest.text("/X");
    // The routines are called directly here, each with its own argument list and without a
    // runtime. The refusal must come before names are looked up: /X does not exist, yet the result
    // is -2 and not -4.
    for (auto [routine, args] :
         std::vector<std::pair<Routine, std::vector<std::uint32_t>>>{{&ps2_stubs::sceMcOpen, {0, 0, name, 0x0202}},
                                                                     {&ps2_stubs::sceMcMkdir, {0, 0, name}},
                                                                     {&ps2_stubs::sceMcChdir, {0, 0, name, 0}},
                                                                     {&ps2_stubs::sceMcGetDir, {0, 0, name, 0, 10, 0}},
                                                                     {&ps2_stubs::sceMcSetFileInfo, {0, 0, name, 0, 0}},
                                                                     {&ps2_stubs::sceMcDelete, {0, 0, name}},
                                                                     {&ps2_stubs::sceMcRename, {0, 0, name, name}}}) {
        // Arguments go into the registers from 4 upward. The longest list, the directory listing
        // with six, fills registers 4 to 9.
        for (std::size_t i = 0; i < args.size(); ++i)
            guest.ctx.gpr[4 + i].low = args[i];
        routine(guest.rdram(), &guest.ctx, nullptr);
        EXPECT_EQ(guest.sync().result, -2);
    }
    // Format is the way back, and afterwards the card answers with 0 again. A port that does not
    // exist gives -4 here as well.
    EXPECT_EQ(guest.format(0), 0);
    EXPECT_EQ(guest.getInfo(0), 0);
    EXPECT_EQ(guest.format(3), -4);
    // Out words that do not fit are not written.
    guest.rdram()[kRdramSize - 1] = 0x11;
    // The word would reach two bytes past the end, so not even its first two bytes may be written.
    // The two other addresses are 0.
    guest.call(&ps2_stubs::sceMcGetInfo, {0, 0, kRdramSize - 2, 0, 0});
    EXPECT_EQ(guest.rdram()[kRdramSize - 1], 0x11);
}

TEST_F(MemoryCard, LinksOutOfTheCardAreRefused)
{
    // The folder lies beside mc0 in the same temporary folder, so it is outside the card but goes
    // away with the test.
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    writeFile(outside / "secret", "keep");
    // Three kinds of link lead out: to a folder, to a file, and to a target that does not exist
    // yet. The last matters because a creating open would follow it and make the file outside.
    fs::create_directory_symlink(outside, card("LINK"));
    fs::create_symlink(outside / "secret", card("FILELINK"));
    fs::create_symlink(outside / "new-target", card("DANGLING"));

    EXPECT_EQ(guest.open(0, "/LINK/secret", 0x0602), -5);
    EXPECT_EQ(guest.open(0, "/LINK/secret", 1), -5);
    EXPECT_EQ(guest.open(0, "/FILELINK", 0x0602), -5);
    EXPECT_EQ(guest.open(0, "/DANGLING", 0x0202), -5);
    EXPECT_EQ(guest.mkdir(0, "/LINK/NEW"), -5);
    EXPECT_EQ(guest.remove(0, "/LINK/secret"), -5);
    EXPECT_EQ(guest.rename(0, "/LINK/secret", "/STOLEN"), -5);
    // The change of directory answers -4, unlike the other commands, which give -5 for a link out
    // of the card.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcChdir, {0, 0, guest.text("/LINK"), 0}), -4);
    // The helper joins host paths, so the two dots do leave the card here and reach the file
    // itself. Its old content shows that neither truncating open got through.
    EXPECT_EQ(content("../outside/secret"), "keep");
    EXPECT_FALSE(fs::exists(outside / "new-target"));
    EXPECT_FALSE(fs::exists(outside / "NEW"));

    // A link that stays inside the card is an ordinary entry.
    fs::create_directories(card("REAL"));
    // The link resolves to a folder under mc0, so a file created through it lands in REAL.
    fs::create_directory_symlink(card("REAL"), card("INSIDE"));
    const int fd = guest.open(0, "/INSIDE/F", 0x0202);
    EXPECT_GT(fd, 0);
    EXPECT_EQ(guest.write(fd, "ok"), 2);
    EXPECT_EQ(guest.close(fd), 0);
    EXPECT_EQ(content("REAL/F"), "ok");
}

// Runs the disabled test below once per value in a child process and searches its error output.
// Only the first character counts: 10 switches the trace on, while 2 and yes do not.
TEST_F(MemoryCard, TraceLinesFollowTheFirstCharacterOfTheSwitch)
{
    for (auto [value, on] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"10", true}, {"0", false}, {"yes", false}, {"2", false}, {"", false}}) {
        quorel::testing::ProcessOptions options;
        options.env["JXO_GATE8_MC_TRACE"] = std::string(value);
        // The child is this same test program. The filter picks the one test, and the first flag
        // is needed because disabled tests are skipped by default.
        const auto child = quorel::testing::runProgram(
            "/proc/self/exe",
            {"--gtest_also_run_disabled_tests", "--gtest_filter=MemoryCard.DISABLED_TraceLinesInAChild"}, options);
        EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
        const bool printed = child.err.find("[gate8-mc] cmd=0x0b result=0\n") != std::string::npos;
        EXPECT_EQ(printed, on) << "JXO_GATE8_MC_TRACE=" << value << "\n" << child.err;
        if (on) {
            // The expected lines match the child's commands: 0x0b is its mkdir, 0x0d its listing
            // with three entries, and 0x02 its failed open.
            EXPECT_NE(child.err.find("[gate8-mc] cmd=0x0d result=3\n"), std::string::npos) << child.err;
            EXPECT_NE(child.err.find("[gate8-mc] cmd=0x02 result=-4\n"), std::string::npos) << child.err;
        }
    }
}

// Run by TraceLinesFollowTheFirstCharacterOfTheSwitch in a process of its own.
TEST_F(MemoryCard, DISABLED_TraceLinesInAChild)
{
    // The listing stamps its records from the guest clock and throws without one, so the child
    // needs a runtime with a clock.
    PS2Runtime runtime;
    runtime.guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(1700000000, 0);
    guest.runtime = &runtime;
    EXPECT_EQ(guest.mkdir(0, "/SAVE"), 0);
    // The three are the two dot entries and SAVE. Table address 0 asks for the count alone.
    EXPECT_EQ(guest.command(&ps2_stubs::sceMcGetDir, {0, 0, guest.text("/*"), 0, 10, 0}), 3);
    EXPECT_EQ(guest.open(0, "/NONE", 1), -4);
}

// ---- The directory listing ----

class McDirectoryListing : public MemoryCard {
protected:
    void SetUp() override
    {
        MemoryCard::SetUp();
        // 2004-03-05 06:07:08 local time, 90 s of guest time later.
        runtime.guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(1078466828 - 90 - 3600, 60);
        // The clock starts 90 s and one hour before the wanted time. The hour comes back through
        // the offset of 60 minutes, and the 90 s through 26542080000 cycles at 294912000 per
        // second, which is more than 32 bits can hold.
        runtime.virtualCycles = 90ull * 294912000ull;
        guest.runtime = &runtime;
    }
    // Returns the number of records, or a negative result. The maximum travels as an unsigned
    // word, so -1 reaches the routine as 0xFFFFFFFF.
    std::int32_t list(const std::string& name, std::int32_t maximum = 100, std::uint32_t table = kBuffer)
    {
        return guest.command(&ps2_stubs::sceMcGetDir,
                             {0, 0, guest.text(name), 0, static_cast<std::uint32_t>(maximum), table});
    }
    // Records lie 64 bytes apart from kBuffer. One past the last listing's count holds whatever
    // was there before, so read only as many as list returned.
    const ps2_stubs::SceMcTblGetDir& record(int i) const
    {
        return *reinterpret_cast<const ps2_stubs::SceMcTblGetDir*>(guest.memory.data() + kBuffer + 64 * i);
    }
    std::vector<std::string> names(int count) const
    {
        std::vector<std::string> listed;
        for (int i = 0; i < count; ++i)
            listed.emplace_back(record(i).name);
        return listed;
    }

    PS2Runtime runtime;
};

TEST_F(McDirectoryListing, ListsDotsThenEntriesInCaseBlindOrder)
{
    writeFile(card("b"), "");
    writeFile(card("A"), std::string(100, 'x'));
    fs::create_directories(card("c"));
    writeFile(card("a"), "");
    // Two dot entries and four others. The files were made in another order, and A and a, equal
    // without case, come out with the capital first.
    ASSERT_EQ(list("/"), 6);
    EXPECT_EQ(names(6), (std::vector<std::string>{".", "..", "A", "a", "b", "c"}));

    // Records byte for byte: the guest's local clock in both date blocks, sizes and attributes.
    const std::uint8_t when[8] = {0, 8, 7, 6, 5, 3, 2004 & 0xFF, 2004 >> 8};
    // The date block holds a zero byte, then second, minute, hour, day, month and the year with
    // its low byte first: 2004 is 0x07D4, stored as D4 07.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(std::memcmp(record(i).created, when, 8), 0) << i;
        EXPECT_EQ(std::memcmp(record(i).modified, when, 8), 0) << i;
    }
    EXPECT_EQ(record(2).size, 100u);
    // File and folder attributes differ in two bits: 0x10 is set for a file and 0x20 for a folder.
    EXPECT_EQ(record(2).attributes, 0x8093);
    EXPECT_EQ(record(5).size, 0u);
    EXPECT_EQ(record(5).attributes, 0x80A3);
    EXPECT_EQ(record(0).attributes, 0x80A3);
    // The dates, size and attributes end at byte 22 and the name starts at byte 32. With the
    // one-letter name A, the gap before it and the rest of its field must be zero.
    const std::uint8_t* bytes = guest.memory.data() + kBuffer + 64 * 2;
    for (int i = 22; i < 32; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    for (int i = 33; i < 64; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(McDirectoryListing, NamesPatternsAndLimits)
{
    fs::create_directories(card("SAVE"));
    writeFile(card("SAVE/DATA"), "12345");
    writeFile(card("ONE.BIN"), "");
    writeFile(card("TWO.BIN"), "");
    writeFile(card("three.bin"), "");
    writeFile(card(std::string(40, 'N')), "");

    // Only the last component is a pattern, and its case counts, so three.bin is left out. The dot
    // entries have to match as well and are missing here.
    EXPECT_EQ(list("/*.BIN"), 2);
    EXPECT_EQ(names(2), (std::vector<std::string>{"ONE.BIN", "TWO.BIN"}));
    EXPECT_EQ(list("/T?O.*"), 1);
    EXPECT_EQ(list("/SAVE/DATA"), 1);
    EXPECT_EQ(names(1), (std::vector<std::string>{"DATA"}));
    EXPECT_EQ(record(0).size, 5u);
    // A folder without a match is an empty listing with result 0. A missing folder is an error.
    EXPECT_EQ(list("/SAVE/NONE"), 0);
    EXPECT_EQ(list("/NOFOLDER/X"), -4);
    EXPECT_EQ(list("/NNNN*"), 1);
    // The host name has 40 letters. The name field keeps 31 and a terminating zero.
    EXPECT_EQ(std::string(record(0).name), std::string(31, 'N'));

    EXPECT_EQ(guest.command(&ps2_stubs::sceMcChdir, {0, 0, guest.text("/SAVE"), 0}), 0);
    // Relative patterns work on the current directory, and an empty one lists it completely, like
    // the star.
    EXPECT_EQ(list("*"), 3);
    EXPECT_EQ(names(3), (std::vector<std::string>{".", "..", "DATA"}));
    EXPECT_EQ(list(""), 3);

    // Limits: only the first records are written; the table may be absent.
    std::memset(guest.memory.data() + kBuffer, 0xCC, 64 * 4);
    // Two records fill bytes 0 to 127. Byte 127 was cleared with the second record, and byte 128
    // still has the fill value.
    EXPECT_EQ(list("/", 2), 2);
    EXPECT_EQ(guest.memory[kBuffer + 127], 0);
    EXPECT_EQ(guest.memory[kBuffer + 128], 0xCC);
    EXPECT_EQ(list("/", 0), 0);
    EXPECT_EQ(list("/", -1), 0);
    EXPECT_EQ(guest.memory[kBuffer + 128], 0xCC);
    // Without a table the result is the number of matches: two dot entries, four files and one
    // folder.
    EXPECT_EQ(list("/", 100, 0), 7);
    // A table that would run past the end of RDRAM is refused and nothing is written.
    guest.memory[kRdramSize - 1] = 0x77;
    // Seven records need 448 bytes and 192 are left. The listing is refused as a whole and not cut
    // down to the three that would fit.
    EXPECT_EQ(list("/", 100, kRdramSize - 64 * 3), -5);
    EXPECT_EQ(guest.memory[kRdramSize - 1], 0x77);
}

TEST_F(McDirectoryListing, WithoutAGuestClockTheListingFailsAndReleasesTheLock)
{
    runtime.guestRtc.reset();
    // The listing needs the clock for its dates, so the call throws in the middle of a command.
    try {
        list("/");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 workload RTC identity is not bound");
    }
    // Taking the mutex shows that the exception released it. It is global, so it is handed back
    // for later card commands.
    EXPECT_TRUE(ps2_stubs::g_mcMutex.try_lock());
    ps2_stubs::g_mcMutex.unlock();
}

TEST(McNamePattern, MatchesLikeTheCardLibrary)
{
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // The pattern must cover the whole name, so A.BIN.X fails on *.BIN. A star may stand for
    // nothing, as in AB with A*B*, while a question mark needs exactly one character. A star in
    // the name itself is plain text.
    for (const Case& c : {Case{"ABC", "*", true},
                          {"ABC", "A?C", true},
                          {"ABC", "a?c", false},
                          {"A.BIN", "*.BIN", true},
                          {"A.BIN.X", "*.BIN", false},
                          {"AB", "A*B*", true},
                          {"", "*", true},
                          {"", "?", false},
                          {"A*B", "A*B", true},
                          {"AXXB", "A*B", true},
                          {".", "*.BIN", false},
                          {"..", "*", true}}) {
        EXPECT_EQ(ps2_stubs::mcNameMatches(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
    }
}

} // namespace
