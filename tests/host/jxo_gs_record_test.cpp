// The GS stream recorder, each run in a child process (the environment is read once per process),
// its files parsed by a reader of the test's own.
#include "host/jxo_gs_record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace jxo::gsrecord;

namespace {

// 4 MiB, or 4194304 bytes. The first test matches that number as text in the log, so both must
// change together.
constexpr std::uint32_t kVram = 4 * 1024 * 1024;

// One entry read back from the file. On disk it is a kind byte, a path byte, two zero bytes, a
// 32-bit payload length and then the payload. The tests expect kind 1 for a GIF packet and kind 2
// for a present.
struct Record {
    std::uint8_t kind;
    std::uint8_t path;
    std::vector<std::uint8_t> payload;
};

// What the reader got out of a file. Fields filled before an early return keep their values while
// `ok` stays false, so a test may look at the header of a file that was never finished.
struct Parsed {
    bool ok = false;
    std::uint32_t version = 0, imageSize = 0, regSize = 0, full = 0;
    // 19 registers of 8 bytes make the 152 bytes that Parse copies from offset 16 and that the
    // tests expect in `regSize`.
    std::uint64_t regs[19] = {};
    std::uint64_t count = 0;
    std::vector<std::uint8_t> image;
    std::vector<Record> records;
};

// Loads the whole file and walks it by fixed offsets: magic at 0, version at 4, image size at 8,
// register size at 12, registers from 16 to 167, record count at 168, full flag at 176. The image
// follows the header, and the records run from there to the end of the file.
Parsed Parse(const fs::path& p)
{
    Parsed r;
    std::ifstream f(p, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    // A file that is absent reads as zero bytes and leaves here too, with every field at its
    // default.
    if (b.size() < kHeaderBytes || std::memcmp(b.data(), "JGRC", 4) != 0)
        return r;
    std::memcpy(&r.version, &b[4], 4);
    std::memcpy(&r.imageSize, &b[8], 4);
    std::memcpy(&r.regSize, &b[12], 4);
    // The length is fixed rather than taken from `regSize`, so a wrong size in the file cannot
    // write past `regs`; the tests check `regSize` on its own.
    std::memcpy(r.regs, &b[16], 152);
    std::memcpy(&r.count, &b[168], 8);
    std::memcpy(&r.full, &b[176], 4);
    size_t at = kHeaderBytes;
    if (b.size() < at + r.imageSize)
        return r;
    r.image.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                   b.begin() + static_cast<std::ptrdiff_t>(at + r.imageSize));
    at += r.imageSize;
    // Each pass needs a full 8-byte record head. A packet of 32 bytes therefore moves `at` by 40,
    // and a tail of 1 to 7 bytes ends the loop with `ok` still false.
    while (at + 8 <= b.size()) {
        std::uint32_t length;
        std::memcpy(&length, &b[at + 4], 4);
        // Non-zero padding or a payload running past the end stops the walk. The records read so
        // far are kept, but `ok` is not set.
        if (b[at + 2] != 0 || b[at + 3] != 0 || at + 8 + length > b.size())
            return r;
        r.records.push_back({b[at], b[at + 1],
                             std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                                       b.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        at += 8 + length;
    }
    // The header's record count is not compared here; tests that care check `count` against
    // `records` themselves.
    r.ok = at == b.size();
    return r;
}

// A fake runtime: its local memory, its registers and the active GS's local memory.
struct Runtime {
    // Filled with another value than `active`, so one byte of the recorded image tells which of
    // the two memories it came from.
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(kVram, 0x11);
    std::uint64_t regs[19];
    std::uint8_t active = 0x22;
    bool snapshotFails = false;
    bool postFails = false;
    int posts = 0;

    Runtime()
    {
        for (int i = 0; i < 19; i++)
            regs[i] = 0x1000 + static_cast<std::uint64_t>(i);
    }
    // Static because the recorder takes a plain function pointer; the Runtime comes back through
    // `user`. It fills `dst` with the value `active` has at the time of the call, so a test can
    // change `active` to tell an early snapshot from a late one.
    static bool Snapshot(void* user, std::uint8_t* dst, std::uint32_t size)
    {
        auto* rt = static_cast<Runtime*>(user);
        if (rt->snapshotFails)
            return false;
        std::memset(dst, rt->active, size);
        return true;
    }
    // Counts the call before reporting failure, so `posts` includes failed attempts.
    static bool Post(void* user, const std::uint8_t*, std::uint32_t)
    {
        auto* rt = static_cast<Runtime*>(user);
        rt->posts++;
        return !rt->postFails;
    }
    // The callbacks receive `this`, so the Runtime must stay alive for as long as the recorder may
    // call them.
    void Init(bool withPost = false)
    {
        jxo_gs_record_init_from_env(vram.data(), kVram, regs, Snapshot, this, withPost ? Post : nullptr, this);
    }
};

// Only 16 values are listed; the other 16 bytes are zero. Tests send either the whole array or its
// first 16 bytes.
const std::uint8_t kPacket[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// `field` serves as a tag: tests read it back from offset 48 of the present's payload to tell
// which present was recorded.
RecordPresent Present(std::uint64_t field)
{
    RecordPresent p;
    p.pmode = 0x66;
    p.field = field;
    return p;
}

class RecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        m_dir = fs::temp_directory_path()
                / ("gsrecord-" + std::to_string(::getpid()) + "-"
                   + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::chmod(m_dir.c_str(), 0700);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs `body` in a child with the environment given; returns its exit status and stderr.
    std::pair<int, std::string> Child(const std::map<std::string, std::string>& env, const std::function<int()>& body)
    {
        const fs::path err = m_dir / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The recorder reports through stderr, so the child's stream goes to a file that the
            // parent can search afterwards.
            std::freopen(err.c_str(), "w", stderr);
            ::setenv("TMPDIR", m_dir.c_str(), 1);
            // Settings inherited from the shell would change what is being tested. They are
            // cleared before the test's own values are set; the other order would wipe those
            // values.
            for (const char* name :
                 {"JXO_GS_RECORD", "JXO_GS_RECORD_FRAMES", "JXO_GS_RECORD_DELAY", "JXO_GS_RECORD_ARM",
                  "JXO_GS_RECORD_SIGNAL", "JXO_GS_RECORD_QUIT", "JXO_GS_RECORD_VRAM_AT_CLOSE"})
                ::unsetenv(name);
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            // Ends the child here, so that it never returns into the test framework's copy of the
            // parent's state. Unlike `_exit`, this runs exit handlers and flushes streams.
            std::exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Read only after waitpid, when the child can write no more.
        std::ifstream f(err);
        std::string text((std::istreambuf_iterator<char>(f)), {});
        // A child killed by a signal yields 128 plus the signal number, as a shell reports it:
        // SIGKILL, 9, gives 137.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1), text};
    }

    // Where a recording lands when JXO_GS_RECORD is "1". It lies under `m_dir` because Child
    // points TMPDIR there, and the user id is the same in parent and child.
    fs::path DefaultFile() const
    {
        return m_dir / ("quorel-" + std::to_string(::getuid())) / "jxo_gs_record" / "rec.gsr";
    }

    fs::path m_dir;
};

} // namespace

TEST_F(RecorderTest, ImmediateRecordingToTheDefaultFile)
{
    // The child can only hand back a number, so each failed check inside a body returns its own
    // non-zero code.
    const auto [code, err] = Child({{"JXO_GS_RECORD", "1"}}, [] {
        Runtime rt;
        rt.Init();
        if (!jxo_gs_record_enabled())
            return 1;
        hookGifPacket(3, kPacket, sizeof(kPacket));
        hookGifPacket(3, kPacket, 0);
        hookGifPacket(3, nullptr, 16);
        hookPresent(Present(7));
        hookGifPacket(1, kPacket, 16);
        jxo_gs_record_shutdown();
        // Shutdown must also turn the recorder off; code 2 means it still reports itself enabled.
        return jxo_gs_record_enabled() ? 2 : 0;
    });
    ASSERT_EQ(code, 0) << err;
    EXPECT_NE(err.find("[jxo-gs-record] recording ENABLED -> " + DefaultFile().string()
                       + " (initial VRAM snapshot 4194304 bytes)"),
              std::string::npos)
        << err;
    const Parsed p = Parse(DefaultFile());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.version, 1u);
    EXPECT_EQ(p.imageSize, kVram);
    EXPECT_EQ(p.regSize, 152u);
    EXPECT_EQ(p.regs[0], 0x1000u);
    // The last register: 0x1000 + 18 is 0x1012, so the block was copied to its end.
    EXPECT_EQ(p.regs[18], 0x1012u);
    EXPECT_EQ(p.image[12345], 0x22) << "the active GS's memory, through the snapshot function";
    EXPECT_EQ(p.full, 0u);
    ASSERT_EQ(p.records.size(), 3u) << "empty and null packets write nothing";
    EXPECT_EQ(p.count, 3u);
    EXPECT_EQ(p.records[0].kind, 1);
    EXPECT_EQ(p.records[0].path, 3);
    EXPECT_EQ(p.records[0].payload, std::vector<std::uint8_t>(kPacket, kPacket + 32));
    EXPECT_EQ(p.records[1].kind, 2);
    EXPECT_EQ(p.records[1].path, 0);
    // `field` takes the last 8 of the 56 bytes, from offset 48.
    ASSERT_EQ(p.records[1].payload.size(), 56u);
    std::uint64_t field;
    std::memcpy(&field, p.records[1].payload.data() + 48, 8);
    EXPECT_EQ(field, 7u);
    EXPECT_EQ(p.records[2].path, 1);
}

TEST_F(RecorderTest, AKilledRunLeavesZeroRecords)
{
    const auto [code, err] = Child({{"JXO_GS_RECORD", (m_dir / "sub" / "killed.gsr").string()}}, [] {
        Runtime rt;
        rt.Init();
        hookGifPacket(3, kPacket, 16);
        hookPresent(Present(1));
        // Flushes the open C output streams first, since SIGKILL leaves the process no chance to
        // do so.
        std::fflush(nullptr);
        ::raise(SIGKILL);
        return 1;
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    // `ok` is left unchecked; what matters is that the header is in place while its count is still
    // 0, because no shutdown ran.
    const Parsed p = Parse(m_dir / "sub" / "killed.gsr");
    EXPECT_EQ(p.count, 0u) << "a path the user names is used as given, parents made";
    EXPECT_EQ(p.imageSize, kVram);
}

TEST_F(RecorderTest, ArmedWithADelayOpensAtTheThirdPresent)
{
    const fs::path file = m_dir / "delay.gsr";
    const auto [code, err] =
        Child({{"JXO_GS_RECORD", file.string()}, {"JXO_GS_RECORD_ARM", "1"}, {"JXO_GS_RECORD_DELAY", "3"}}, [&] {
            Runtime rt;
            rt.Init(true);
            if (!jxo_gs_record_armed() || jxo_gs_record_enabled())
                return 1;
            // A present before the anchor must not use up any of the delay of 3.
            hookPresent(Present(0));
            jxo_gs_record_trigger();
            // The anchor moves the recorder from armed to enabled at once, although the file does
            // not exist until the delay has passed.
            if (jxo_gs_record_armed() || !jxo_gs_record_enabled())
                return 2;
            hookPresent(Present(1));
            hookPresent(Present(2));
            if (fs::exists(file))
                return 3;
            hookPresent(Present(3));
            // The post-snapshot action must have run exactly once, as part of opening the file.
            if (!fs::exists(file) || rt.posts != 1)
                return 4;
            jxo_gs_record_trigger(); // a second anchor does nothing
            // This packet and the present after it are the two records expected below.
            hookGifPacket(2, kPacket, 16);
            hookPresent(Present(4));
            jxo_gs_record_shutdown();
            return 0;
        });
    ASSERT_EQ(code, 0) << err;
    const Parsed p = Parse(file);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.records.size(), 2u) << "the present that opened the file writes no record";
    EXPECT_EQ(p.count, 2u);
    std::uint64_t field;
    std::memcpy(&field, p.records[1].payload.data() + 48, 8);
    EXPECT_EQ(field, 4u);
    EXPECT_NE(err.find("anchor hit \u2014 JXO_GS_RECORD_DELAY=3"), std::string::npos) << err;
}

TEST_F(RecorderTest, FrameCapHoldsTwoPresentsAndQuitSkipsExitHandlers)
{
    const fs::path file = m_dir / "cap.gsr";
    const fs::path marker = m_dir / "atexit-ran";
    const auto [code, err] =
        Child({{"JXO_GS_RECORD", file.string()}, {"JXO_GS_RECORD_FRAMES", "2"}, {"JXO_GS_RECORD_QUIT", "1"}}, [&] {
            // Static because `std::atexit` takes a plain function pointer, which a capturing
            // lambda cannot become.
            static std::string markerPath = marker.string();
            std::atexit([] { std::ofstream(markerPath) << "ran"; });
            Runtime rt;
            rt.Init();
            for (int i = 0; i < 5; i++) {
                hookGifPacket(3, kPacket, 16);
                hookPresent(Present(static_cast<std::uint64_t>(i)));
            }
            return 7; // not reached: the cap ends the process
        });
    // Status 0 instead of the body's 7 shows that the recorder ended the process.
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(marker)) << "no exit handler ran";
    EXPECT_NE(err.find("frame cap 2 reached"), std::string::npos) << err;
    // The body never calls shutdown, so a complete file with a matching count shows that reaching
    // the cap closed it.
    const Parsed p = Parse(file);
    ASSERT_TRUE(p.ok);
    size_t presents = 0;
    for (const Record& r : p.records)
        presents += r.kind == 2;
    EXPECT_EQ(presents, 2u);
    EXPECT_EQ(p.count, p.records.size());
}

TEST_F(RecorderTest, SignalModeIgnoresTheAnchorAndRestoresTheDisposition)
{
    const fs::path file = m_dir / "signal.gsr";
    const auto [code, err] =
        Child({{"JXO_GS_RECORD", file.string()}, {"JXO_GS_RECORD_ARM", "1"}, {"JXO_GS_RECORD_SIGNAL", "USR1"}}, [&] {
            struct sigaction mine {};
            // Ignoring the signal differs from the system default, so the check at the end can
            // tell a restored disposition from one merely reset to SIG_DFL.
            mine.sa_handler = SIG_IGN;
            ::sigaction(SIGUSR1, &mine, nullptr);
            Runtime rt;
            rt.Init();
            // With a signal chosen, neither this anchor nor the present after it may open the
            // file.
            jxo_gs_record_trigger();
            hookPresent(Present(0));
            if (fs::exists(file))
                return 1;
            ::raise(SIGUSR1);
            hookPresent(Present(1)); // starts the recording, writes no record
            if (!fs::exists(file))
                return 2;
            // The only present that leaves a record.
            hookPresent(Present(2));
            jxo_gs_record_shutdown();
            struct sigaction now {};
            ::sigaction(SIGUSR1, nullptr, &now);
            return now.sa_handler == SIG_IGN ? 0 : 3;
        });
    ASSERT_EQ(code, 0) << err;
    EXPECT_NE(err.find("trigger with: kill -USR1 "), std::string::npos);
    const Parsed p = Parse(file);
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.count, 1u);
}

TEST_F(RecorderTest, FailedTriggeredStartsLeaveNoFile)
{
    // `line` is the log text that names the step that failed.
    struct Case {
        const char* name;
        bool snapshotFails;
        bool postFails;
        const char* line;
    };
    const Case cases[] = {
        {"snapshot", true, false, "active GS VRAM snapshot failed; recording disabled"},
        {"post", false, true, "post-snapshot action failed for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / (std::string(c.name) + ".gsr");
        // Arming puts off the start until the trigger, so the failure happens in a triggered start
        // and not inside Init.
        const auto [code, err] = Child({{"JXO_GS_RECORD", file.string()}, {"JXO_GS_RECORD_ARM", "1"}}, [&] {
            Runtime rt;
            rt.snapshotFails = c.snapshotFails;
            rt.postFails = c.postFails;
            rt.Init(true);
            jxo_gs_record_trigger();
            hookGifPacket(3, kPacket, 16);
            hookPresent(Present(0));
            // A failed start must leave the recorder off, not waiting to try again.
            return jxo_gs_record_enabled() ? 1 : 0;
        });
        EXPECT_EQ(code, 0) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(RecorderTest, ADirectoryIsRefusedAndTheCloseImageIsWritten)
{
    const auto [code, err] = Child({{"JXO_GS_RECORD", m_dir.string()}}, [] {
        Runtime rt;
        rt.Init();
        return jxo_gs_record_enabled() ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(err.find("[jxo-gs-record] FAILED to open " + m_dir.string() + " for writing \u2014 recording disabled"),
              std::string::npos)
        << err;

    const fs::path image = m_dir / "close.vram";
    const auto [code2, err2] =
        Child({{"JXO_GS_RECORD", (m_dir / "c.gsr").string()}, {"JXO_GS_RECORD_VRAM_AT_CLOSE", image.string()}}, [] {
            Runtime rt;
            rt.Init();
            // Changed after Init, so finding 0x5C in the close image proves that a fresh snapshot
            // was taken at shutdown; the one from the start would hold 0x22.
            rt.active = 0x5C;
            jxo_gs_record_shutdown();
            return 0;
        });
    ASSERT_EQ(code2, 0) << err2;
    ASSERT_EQ(fs::file_size(image), kVram);
    std::ifstream f(image, std::ios::binary);
    EXPECT_EQ(f.get(), 0x5C);
}
