// Console paths on host folders and guest file descriptors, on real temporary folders.
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_file_io.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "sound/ps2_vag.h"
#include "tests/runtime/stubs/card_guest.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace quorel::card_test;
using quorel::testing::readFile;
using quorel::testing::TempDirTest;
using quorel::testing::writeFile;

namespace {

// Opens, reads, writes and closes files through the guest file routines and compares the results
// with real host folders. SetUp points the process-wide IO paths at a temporary tree, and the
// small helpers place paths and data in guest memory before each call. The tests follow a file
// from path translation through the open mode and descriptor number to its bytes. They also cover
// guest ranges that do not fit, long paths, and the capture that passes a VAG file to the audio
// backend when it is closed.
class FileIo : public TempDirTest {
protected:
    void SetUp() override
    {
        PS2Runtime::IoPaths paths;
        paths.elfDirectory = (tmp / "base").string();
        paths.hostRoot = (tmp / "host").string();
        paths.cdRoot = (tmp / "cd").string();
        paths.memoryCardRoot = (tmp / "mc" / "mc0").string();
        PS2Runtime::setIoPaths(paths);
        // Only the disc folder is created. The host and card cases below check translated names,
        // which do not need an existing folder.
        fs::create_directories(tmp / "cd");
        guest.runtime = &runtime;
    }
    std::string content(const fs::path& file)
    {
        const std::vector<std::uint8_t> bytes = readFile(file);
        return std::string(bytes.begin(), bytes.end());
    }
    std::int32_t open(const std::string& path, std::uint32_t flags)
    {
        return guest.call(&ps2_stubs::sceOpen, {guest.text(path), flags});
    }
    // The data passes through kBuffer, the same place that read() uses by default, so a write
    // replaces what an earlier read left there.
    std::int32_t write(int fd, const std::string& bytes)
    {
        std::memcpy(guest.rdram() + kBuffer, bytes.data(), bytes.size());
        return guest.call(&ps2_stubs::sceWrite,
                          {static_cast<std::uint32_t>(fd), kBuffer, static_cast<std::uint32_t>(bytes.size())});
    }
    // A negative result becomes text such as "<-1>", which keeps a failed read apart from the
    // empty string of a read at the end of the file.
    std::string read(int fd, std::uint32_t count, std::uint32_t at = kBuffer)
    {
        const std::int32_t got = guest.call(&ps2_stubs::sceRead, {static_cast<std::uint32_t>(fd), at, count});
        return got < 0 ? "<" + std::to_string(got) + ">"
                       : std::string(reinterpret_cast<const char*>(guest.rdram() + at), static_cast<std::size_t>(got));
    }
    std::int32_t close(int fd) { return guest.call(&ps2_stubs::sceClose, {static_cast<std::uint32_t>(fd)}); }

    PS2Runtime runtime;
    CardGuest guest;
};

TEST_F(FileIo, ConsolePathsStayUnderTheirDeviceRoots)
{
    fs::create_directories(tmp / "outside");
    fs::create_directory_symlink(tmp / "outside", tmp / "cd" / "LINK");
    fs::create_directories(tmp / "cd" / "REAL");
    fs::create_directory_symlink(tmp / "cd" / "REAL", tmp / "cd" / "INSIDE");
    const std::string cd = (tmp / "cd").string();
    // An empty host string means that the path is refused.
    struct Case {
        std::string path;
        std::string host;
    };
    // Translation keeps the case as given and strips only a numeric version. An unknown device
    // such as c: or rom0: counts as an ordinary name under the disc root, and ".." stops at the
    // root. Links are judged by their target: LINK leads outside and is refused, while INSIDE
    // stays within the root and keeps its own name in the result.
    const Case cases[] = {
        {"cdrom0:\\DATA\\FILE.BIN;1", cd + "/DATA/FILE.BIN"},
        {"CDROM0:\\data\\file.bin;1", cd + "/data/file.bin"},
        {"cdrom:\\A.BIN;12", cd + "/A.BIN"},
        {"cdrom0:\\A.TXT;X", cd + "/A.TXT;X"},
        {"cdrom0:\\A.TXT;", cd + "/A.TXT;"},
        {"host0:save/x.dat", (tmp / "host" / "save" / "x.dat").string()},
        {"host:save/x.dat", (tmp / "host" / "save" / "x.dat").string()},
        {"mc0:/SAVE/icon.sys", (tmp / "mc" / "mc0" / "SAVE" / "icon.sys").string()},
        {"\\DATA\\A.BIN", cd + "/DATA/A.BIN"},
        {"DATA/A.BIN", cd + "/DATA/A.BIN"},
        {"cdrom0:\\..\\..\\x", cd + "/x"},
        {"..", cd},
        {"/..", cd},
        {"cdrom0:\\DATA\\..\\..\\..\\etc\\passwd", cd + "/etc/passwd"},
        {"c:\\x", cd + "/c:/x"},
        {"mc1:/X", cd + "/mc1:/X"},
        {"rom0:OSDSYS", cd + "/rom0:OSDSYS"},
        {"cdrom0:\\LINK\\x", ""},
        {"cdrom0:\\LINK", ""},
        {"cdrom0:\\INSIDE\\x", cd + "/INSIDE/x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translatePs2Path(c.path.c_str()), c.host) << c.path;
    EXPECT_EQ(translatePs2Path(nullptr), "");

    // Unset roots fall back to the base folder.
    PS2Runtime::getIoPaths().hostRoot.clear();
    PS2Runtime::getIoPaths().memoryCardRoot.clear();
    PS2Runtime::getIoPaths().cdRoot.clear();
    EXPECT_EQ(translatePs2Path("host0:a"), (tmp / "base" / "a").string());
    // The fallback adds mc0 to the base folder, whereas a configured card root is used as it is
    // and already ends in mc0 here.
    EXPECT_EQ(translatePs2Path("mc0:a"), (tmp / "base" / "mc0" / "a").string());
    EXPECT_EQ(getConfiguredCdRoot(), (tmp / "base").string());
}

TEST_F(FileIo, OpenReadsTheFileAndDescriptorsCountUp)
{
    writeFile(tmp / "cd" / "DATA" / "A.BIN", "disc bytes");
    // The numbering is process-wide and other tests of this program open files first: 0 to 2 are
    // never given, and each open takes the next number.
    const std::int32_t fd = open("cdrom0:\\DATA\\A.BIN;1", 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(read(fd, 4), "disc");
    // Six bytes are left, so a request for 100 returns those six. The next read returns nothing,
    // which is not an error.
    EXPECT_EQ(read(fd, 100), " bytes");
    EXPECT_EQ(read(fd, 100), "");
    EXPECT_EQ(write(fd, "x"), -1); // opened read-only
    // The plain open shares its numbering with sceOpen. fd stays open here, so both descriptors
    // refer to the file at once.
    EXPECT_EQ(guest.call(&ps2_stubs::open, {guest.text("cdrom0:\\DATA\\A.BIN;1"), 0}), fd + 1);
    EXPECT_EQ(close(fd), 0);
    // A closed descriptor is gone at once, so closing it a second time fails.
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(open("cdrom0:\\DATA\\A.BIN;1", 0), fd + 2); // never reused
    EXPECT_EQ(open("cdrom0:\\NONE", 0), -1);
    // These flags would create the file. The path leads through a link out of the root, so the
    // open must fail before it touches the outside folder.
    EXPECT_EQ(open("cdrom0:\\LINK\\x", 0x602), -1);
    EXPECT_EQ(guest.call(&ps2_stubs::sceRead, {static_cast<std::uint32_t>(fd + 100), kBuffer, 4}), -1); // never given
}

TEST_F(FileIo, ALongPathIsReadWholeAndOpensTheFileItNames)
{
    // 1032 characters: cut anywhere short of its end, the path would name SAVE.DAT, which the
    // truncating open would empty.
    writeFile(tmp / "cd" / "SAVE.DAT", "keep");
    std::string path = "cdrom0:\\";
    // The prefix has 8 characters and the 504 pairs 1008, so SAVE.DAT ends exactly at 1024 and
    // only .TMP lies beyond.
    for (int i = 0; i < 504; ++i)
        path += "./";
    path += "SAVE.DAT.TMP";
    constexpr std::uint32_t kLongText = 0x00180000;
    std::memcpy(guest.rdram() + kLongText, path.c_str(), path.size() + 1);
    const std::int32_t fd = guest.call(&ps2_stubs::sceOpen, {kLongText, 0x602});
    ASSERT_GE(fd, 3);
    EXPECT_EQ(write(fd, "new"), 3);
    EXPECT_EQ(close(fd), 0);
    // The old file must keep its content: an open that had used the shortened name would have
    // truncated it, and the write would have gone there.
    EXPECT_EQ(content(tmp / "cd" / "SAVE.DAT"), "keep");
    ASSERT_TRUE(fs::exists(tmp / "cd" / "SAVE.DAT.TMP"));
    EXPECT_EQ(content(tmp / "cd" / "SAVE.DAT.TMP"), "new");
}

TEST_F(FileIo, FailureLinesShowTheFirstKibibyteOfALongPath)
{
    // A failure line shows the first 1024 characters of a longer path, then "...", and the host path
    // it became likewise. The paths have no NUL for 64 KiB: one name too long to translate, or folders
    // of 200 characters each, which translate to a host path that fails to open.
    const std::string cd = (tmp / "cd").string();
    const std::string run(64 * 1024, 'A');
    std::string folders, hostFolders;
    // Each round adds 201 characters to both strings, so 327 rounds pass 64 KiB. No single name
    // exceeds 200 characters, so translation succeeds and the failure comes later, at the host
    // open.
    while (folders.size() < 64 * 1024) {
        folders += std::string(200, 'B') + "\\";
        hostFolders += std::string(200, 'B') + "/";
    }
    folders += "GAME.ELF";
    hostFolders += "GAME.ELF";
    // Meant for texts longer than 1024 characters, since the dots are added in any case.
    const auto shown = [](const std::string& text) { return text.substr(0, 1024) + "..."; };
    struct Case {
        const char* what;
        Routine routine;
        bool pathInA1; // the CD search takes its record first
        std::int32_t failed;
        std::string path;
        std::string expected; // the part of the failure line that holds the path
    };
    const Case cases[] = {
        {"open, host file", &ps2_stubs::sceOpen, false, -1, "cdrom0:\\" + folders,
         "fopen failed for '" + shown(cd + "/" + hostFolders) + "': "},
        {"open, no host path", &ps2_stubs::sceOpen, false, -1, "cdrom0:\\" + run,
         "Failed to translate path '" + shown("cdrom0:\\" + run) + "'\n"},
        {"executable load", &ps2_syscalls::SifLoadElfPart, false, -1, "cdrom0:\\" + folders,
         "failed path=\"" + shown("cdrom0:\\" + folders) + "\" host=\"" + shown(cd + "/" + hostFolders) + "\" reason="},
        {"CD search", &ps2_stubs::sceCdSearchFile, true, 0, "cdrom0:\\" + run,
         "sceCdSearchFile failed: " + shown("cdrom0:\\" + run) + " (root: "},
        {"CD search, empty name", &ps2_stubs::sceCdSearchFile, true, 0, std::string(64 * 1024, '/'),
         "sceCdSearchFile failed: " + shown(std::string(64 * 1024, '/')) + " (normalized path is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(guest.rdram() + kBuffer, c.path.c_str(), c.path.size() + 1);
        ::testing::internal::CaptureStderr();
        // The CD search gets the record in a0 and the path in a1. The other routines get the path
        // in a0 and 0 in a1, which for an open means read-only.
        EXPECT_EQ(guest.call(c.routine, {c.pathInA1 ? kOut : kBuffer, c.pathInA1 ? kBuffer : 0u, 0}), c.failed);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.expected), std::string::npos) << err.substr(0, 200);
        // Bounds the whole output. Even the executable load, which shows two shortened paths of
        // 1027 characters each, stays far below the 64 KiB of a single full path.
        EXPECT_LT(err.size(), 4096u);
    }
}

TEST_F(FileIo, OpenFlagsChooseTheHostMode)
{
    // One row gives the open flags, whether the file exists beforehand, whether the open must
    // succeed, and the content expected after the write.
    struct Case {
        std::uint32_t flags;
        bool existing;
        bool opens;
        std::string after; // after writing "XY"
    };
    const Case cases[] = {
        {0x000, true, true, "abcd"},                                // rb: the write fails
        {0x001, false, false, ""},                                  // r+b needs the file
        {0x001, true, true, "XYcd"},                                // the console's read-only flag opens r+b
        {0x002, true, true, "XYcd"},   {0x402, true, true, "XYcd"}, // truncate without create truncates nothing
        {0x202, true, true, "abcdXY"},                              // a+b
        {0x202, false, true, "XY"},    {0x602, true, true, "XY"},   // w+b
        {0x602, false, true, "XY"},
    };
    for (const Case& c : cases) {
        // Each row starts from a known state, since the row before may have created, extended or
        // emptied the same file.
        fs::remove(tmp / "cd" / "F");
        if (c.existing)
            writeFile(tmp / "cd" / "F", "abcd");
        const std::int32_t fd = open("cdrom0:\\F", c.flags);
        EXPECT_EQ(fd >= 3, c.opens) << std::hex << c.flags;
        // Without a descriptor there is nothing to write or close, so a refused open ends its row
        // here.
        if (fd < 3)
            continue;
        EXPECT_EQ(write(fd, "XY"), c.flags == 0 ? -1 : 2) << std::hex << c.flags;
        EXPECT_EQ(close(fd), 0);
        // Read only after the close, because written bytes may sit in the host stream's buffer
        // until then.
        EXPECT_EQ(content(tmp / "cd" / "F"), c.after) << std::hex << c.flags;
    }
}

TEST_F(FileIo, SeekAndItsErrors)
{
    writeFile(tmp / "cd" / "F", "0123456789");
    const std::int32_t fd = open("cdrom0:F", 0);
    auto seek = [&](std::int32_t offset, std::uint32_t whence) {
        return guest.call(&ps2_stubs::sceLseek,
                          {static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(offset), whence});
    };
    // Whence 2 counts from the end, 0 from the start and 1 from the current position. The 10 bytes
    // give 10, then 4, then 4 - 2 = 2, and the read after that confirms the position by its
    // content.
    EXPECT_EQ(seek(0, 2), 10);
    EXPECT_EQ(seek(4, 0), 4);
    EXPECT_EQ(seek(-2, 1), 2);
    EXPECT_EQ(read(fd, 2), "23");
    ::testing::internal::CaptureStderr();
    // The three failures are an unknown whence, a target before the start of the file, and an
    // unknown descriptor. Each one has its own message.
    EXPECT_EQ(seek(0, 3), -1);
    EXPECT_EQ(seek(-20, 0), -1);
    EXPECT_EQ(guest.call(&ps2_stubs::lseek, {99, 0, 0}), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string fdText = std::to_string(fd);
    EXPECT_NE(err.find("fioLseek error: Invalid whence value 3 for fd " + fdText + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("fioLseek error: fseek failed for fd " + fdText + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("fioLseek error: Invalid file descriptor 99\n"), std::string::npos) << err;
}

TEST_F(FileIo, GuestRangesThatDoNotFitAreBadAddresses)
{
    writeFile(tmp / "cd" / "F", std::string(64, 'f'));
    const std::int32_t fd = open("cdrom0:F", 0);
    // A marker in the last byte of RDRAM. The refused read would have covered it, so finding it
    // unchanged shows that not even the fitting half was copied.
    guest.memory[kRdramSize - 1] = 0x42;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(guest.call(&ps2_stubs::sceRead, {static_cast<std::uint32_t>(fd), kRdramSize - 8, 16}), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fioRead error: Invalid buffer address for fd " + std::to_string(fd) + "\n"), std::string::npos)
        << err;
    EXPECT_EQ(guest.memory[kRdramSize - 1], 0x42);
    // 16 bytes from here end exactly at the end of RDRAM and are accepted. The read overwrites the
    // marker with file data, so the next line sets it again.
    EXPECT_EQ(guest.call(&ps2_stubs::sceRead, {static_cast<std::uint32_t>(fd), kRdramSize - 16, 16}), 16);
    guest.memory[kRdramSize - 1] = 0x42;
    // The scratchpad ends at 0x70004000, and this range would run to 0x70004008.
    EXPECT_EQ(guest.call(&ps2_stubs::sceRead, {static_cast<std::uint32_t>(fd), 0x70003FF8, 16}),
              -1); // past the scratchpad
    EXPECT_EQ(guest.call(&ps2_stubs::sceWrite, {static_cast<std::uint32_t>(fd), kRdramSize - 8, 16}), -1);

    // stat and fstat: 128 zero bytes, or -1 when the record does not fit.
    std::memset(guest.rdram() + kOut, 0xFF, 128);
    // The file does not exist, yet stat returns 0 and a zeroed record, so a guest cannot use it to
    // test for existence.
    EXPECT_EQ(guest.call(&ps2_stubs::stat, {guest.text("cdrom0:NONE"), kOut}), 0);
    EXPECT_TRUE(std::all_of(guest.rdram() + kOut, guest.rdram() + kOut + 128, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(guest.call(&ps2_stubs::fstat, {3, kRdramSize - 64}), -1);
    EXPECT_EQ(guest.memory[kRdramSize - 1], 0x42);
    // sceIoctl: request 1 writes a zero word when it fits.
    std::memset(guest.rdram() + kOut, 0xFF, 4);
    // Any other request succeeds as well but leaves the word alone. Request 1 accepts a null
    // address too and then has nothing to write.
    EXPECT_EQ(guest.call(&ps2_stubs::sceIoctl, {3, 2, kOut}), 0);
    EXPECT_EQ(guest.memory[kOut], 0xFF);
    EXPECT_EQ(guest.call(&ps2_stubs::sceIoctl, {3, 1, 0}), 0);
    EXPECT_EQ(guest.call(&ps2_stubs::sceIoctl, {3, 1, kOut}), 0);
    EXPECT_EQ(guest.memory[kOut], 0);
    EXPECT_EQ(guest.call(&ps2_stubs::sceIoctl, {3, 1, kRdramSize - 2}), -1);
    EXPECT_EQ(guest.call(&ps2_stubs::sceFsInit, {}), 0);
    EXPECT_EQ(guest.call(&ps2_stubs::sceFsReset, {}), 0);

    // A path at the very end of RDRAM without its NUL ends there; it does not run on at address 0.
    writeFile(tmp / "cd" / "AB", "end");
    std::memcpy(guest.rdram() + kRdramSize - 9, "cdrom0:AB", 9);
    // If reading wrapped around to address 0, the name would become ABCD, which does not exist,
    // and the open would fail.
    std::memcpy(guest.rdram(), "CD", 3);
    const std::int32_t atEnd = guest.call(&ps2_stubs::sceOpen, {kRdramSize - 9, 0});
    EXPECT_GE(atEnd, 3);
    EXPECT_EQ(read(atEnd, 8), "end");
}

TEST_F(FileIo, AVagFileReadInPiecesReachesTheAudioBackendOnClose)
{
    // The file has 100 bytes: a 48-byte header, three blocks of 16 and 4 bytes over. The loop
    // starts at 4 to keep the magic intact.
    std::string vag = "VAGp" + std::string(96, '\0');
    for (std::size_t i = 4; i < vag.size(); ++i)
        vag[i] = static_cast<char>(i);
    writeFile(tmp / "cd" / "S.VAG", vag);
    writeFile(tmp / "cd" / "SHORT.VAG", "VAGp" + std::string(40, 'x'));
    writeFile(tmp / "cd" / "PLAIN", std::string(100, 'p'));

    std::int32_t fd = open("cdrom0:S.VAG", 0);
    // The buffers join up in guest memory: 16 bytes, 50 from offset 0x10 and the last 34 from
    // offset 0x42. The clip is later looked up by the first of these addresses.
    EXPECT_EQ(read(fd, 16, 0x00400000).size(), 16u);
    EXPECT_EQ(read(fd, 50, 0x00400010).size(), 50u);
    EXPECT_EQ(read(fd, 100, 0x00400042).size(), 34u);
    EXPECT_FALSE(runtime.audio.clip(0x00400000)); // only on close
    EXPECT_EQ(close(fd), 0);
    // The whole image arrived: its 3 blocks decode as the same bytes decode here.
    std::vector<std::int16_t> expected;
    std::uint32_t rate = 0;
    // Decoding the same bytes directly gives the expected clip, and a missing or shifted piece
    // would change it. Each block yields 28 samples, so three give 84.
    ASSERT_TRUE(ps2_vag::decode(reinterpret_cast<const std::uint8_t*>(vag.data()),
                                static_cast<std::uint32_t>(vag.size()), expected, rate));
    ASSERT_EQ(expected.size(), 3u * 28);
    const std::optional<VagClip> kept = runtime.audio.clip(0x00400000);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->samples, expected);
    EXPECT_EQ(kept->rate, rate);
    EXPECT_EQ(runtime.audio.lastAddress(), 0x00400000u);

    // SHORT.VAG has the magic but only 44 bytes, and PLAIN is long enough but lacks the magic.
    // Neither may produce a clip or change the last address.
    fd = open("cdrom0:SHORT.VAG", 0); // under 48 bytes: not handed over
    read(fd, 100, 0x00500000);
    close(fd);
    fd = open("cdrom0:PLAIN", 0);
    read(fd, 100, 0x00600000);
    close(fd);
    EXPECT_FALSE(runtime.audio.clip(0x00500000));
    EXPECT_FALSE(runtime.audio.clip(0x00600000));
    EXPECT_EQ(runtime.audio.lastAddress(), 0x00400000u);
}

TEST_F(FileIo, AVagCaptureStopsGrowingAtSixteenMebibytes)
{
    const std::size_t mib = 1u << 20;
    std::string big(16 * mib + 100, 'v');
    // The magic is accepted in reversed byte order too, so this file is captured like the other.
    std::memcpy(big.data(), "pGAV", 4);
    writeFile(tmp / "cd" / "BIG.VAG", big);
    const std::int32_t fd = open("cdrom0:BIG.VAG", 0);
    // Sixteen reads return a full MiB and the last one the remaining 100 bytes, so the guest still
    // receives the whole file while the capture stops at its limit.
    for (int piece = 0; piece < 17; ++piece)
        EXPECT_GT(guest.call(&ps2_stubs::sceRead,
                             {static_cast<std::uint32_t>(fd), 0x00800000, static_cast<std::uint32_t>(mib)}),
                  0);
    EXPECT_EQ(close(fd), 0);
    // The blocks of the first 16 MiB, and no more, reached the backend.
    const std::optional<VagClip> kept = runtime.audio.clip(0x00800000);
    ASSERT_TRUE(kept);
    // After the header, the first 16 MiB hold 1048573 whole blocks. Capturing the last 100 bytes
    // as well would add six more.
    EXPECT_EQ(kept->samples.size(), (16 * mib - 48) / 16 * 28);

    // Once a read did not fit, later reads that would fit are not captured either: the capture holds
    // the file's first bytes without a hole.
    const std::int32_t again = open("cdrom0:BIG.VAG", 0);
    // After the first read 50 bytes of room remain. The read of 100 does not fit and stops the
    // capture, so the 40 bytes after it are left out although they would fit.
    for (const std::uint32_t count : {static_cast<std::uint32_t>(16 * mib - 50), 100u, 40u})
        EXPECT_EQ(guest.call(&ps2_stubs::sceRead, {static_cast<std::uint32_t>(again), 0x00900000, count}),
                  static_cast<std::int32_t>(count));
    EXPECT_EQ(close(again), 0);
    const std::optional<VagClip> stopped = runtime.audio.clip(0x00900000);
    ASSERT_TRUE(stopped);
    // Only the first read counts, with 1048569 whole blocks. Adding the 40 bytes would have made
    // three more.
    EXPECT_EQ(stopped->samples.size(), (16 * mib - 50 - 48) / 16 * 28);
}

} // namespace
