// Machine snapshots: the chunked file (writer, reader, META), the triggers, capture and restore on a
// runtime with the built-in GS, their refusals while a bridge is active, and crash-safe writing.
#include "game/crc32.h"
#include "game/snapshot.h"
#include "game/snapshot_file.h"
#include "game/snapshot_state.h"
#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/time/ps2_visible_state.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace jxo::snapshot;
using quorel::kernel_kit::GuestHold;
using quorel::testing::readFile;
using quorel::testing::TempDir;
using quorel::testing::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMeta = tagOf("META");

// Puts the process-wide state back to what the first call builds.
void resetState()
{
    // The snapshot state is one object per process, shared by all tests in it. A field added to
    // State needs a line here too, or its value carries over from one test to the next.
    State& s = state();
    s.enabled = false;
    s.captureArmed = false;
    s.restoreArmed = false;
    s.captureInProgress = false;
    s.options = Options{};
    s.capturePath.clear();
    s.restorePath.clear();
    s.elfName.clear();
    s.elfBytes = 0;
    s.elfEntry = 0;
    s.runStarted = false;
    s.captureRequested = false;
    s.latchLabel.clear();
    s.traceEnabled = false;
    s.traceAfterCheckpoint = false;
    s.checkpointReached = false;
    // A stream that is still open would make a later open() on it fail, and the next trace test
    // would write nothing.
    if (s.sampleStream.is_open())
        s.sampleStream.close();
    s.sampleNumber = 0;
    s.lastSampledTick = 0;
    s.baselineTick = 0;
    s.baselineCounters = {};
    s.baselineSet = false;
    s.threads.clear();
}

// The tests' setter of the options, the paths and the guest-image identity.
void armCapture(const std::string& path, std::uint32_t kind, std::uint64_t a = 0, std::uint64_t b = 0,
                bool exitAfter = false)
{
    // Stands in for the command line: name, trigger and path are written straight into the shared
    // state. It does not touch captureRequested or latchLabel, so a test that arms several
    // captures has to clear those itself.
    State& s = state();
    s.capturePath = path;
    s.options.captureName = "cap";
    s.options.triggerKind = kind;
    s.options.triggerA = a;
    s.options.triggerB = b;
    s.options.exitAfterCapture = exitAfter;
    s.captureArmed = true;
    // The hooks return early while the state is disabled, so arming without this would have no
    // effect.
    s.enabled = true;
}

void armRestore(const std::string& path)
{
    // Leaves the capture fields alone. The name "back" is the one that appears in the "restored
    // 'back'" line.
    State& s = state();
    s.restorePath = path;
    s.options.restoreName = "back";
    s.restoreArmed = true;
    s.enabled = true;
}

void setIdentity(const std::string& name, std::uint64_t bytes, std::uint64_t entry)
{
    // A capture writes these into META, the entry in hexadecimal, and a restore compares META with
    // them. With "boot.elf" set here, a file that names "other.elf" is refused.
    State& s = state();
    s.elfName = name;
    s.elfBytes = bytes;
    s.elfEntry = entry;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Writes the low byte first by shifting, whatever the host's byte order: 0x12345678 becomes 78
    // 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A hand-made file: header fields and raw chunks, each with the fields a test may falsify.
struct RawChunk {
    // Every field has a default, so a test names no more than the ones it wants to falsify; the
    // remaining header fields are worked out from the payload.
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> payload = {};
    std::optional<std::uint64_t> size = {}; // the size field, when it lies
    // Unset means the right checksum; a value here is written as it is, even if it does not fit
    // the payload.
    std::optional<std::uint32_t> crc = {};
    std::uint32_t compression = 0;
};
// Writes the format without using Writer, so that the reader is tested against an independent
// encoder and can be given headers Writer would not produce.
std::vector<std::uint8_t> craft(const std::vector<RawChunk>& chunks, std::optional<std::uint32_t> count = {},
                                std::uint32_t version = 1, std::uint32_t headerSize = 64)
{
    // Header offsets: magic at 0, version at 8, header size at 12, time at 16, chunk count at 24.
    // Other tests patch or read these offsets directly.
    std::vector<std::uint8_t> out = {'J', 'X', 'O', 'S', 'N', 'A', 'P', 0};
    put32(out, version);
    put32(out, headerSize);
    put64(out, 0);
    put32(out, count.value_or(static_cast<std::uint32_t>(chunks.size())));
    // Fills the header with zeros up to its stated size. The fields take 28 bytes, so a smaller
    // header size would cut them off.
    out.resize(headerSize, 0);
    for (const RawChunk& c : chunks) {
        // A chunk header takes 32 bytes: tag, value, two 64-bit sizes, compression and CRC. The
        // CRC therefore lies 28 bytes in.
        put32(out, c.tag);
        put32(out, 1);
        // Only this first size can be falsified; the second one is always the real payload length.
        put64(out, c.size.value_or(c.payload.size()));
        put64(out, c.payload.size());
        put32(out, c.compression);
        // The checksum of an empty payload is stored as 0, and crc32 is not called with the null
        // pointer an empty vector may hold.
        put32(out, c.crc.value_or(c.payload.empty() ? 0 : jxo::crc32(c.payload.data(), c.payload.size())));
        out.insert(out.end(), c.payload.begin(), c.payload.end());
        // Rounds up to a multiple of 16: a chunk with one payload byte ends at 33 and is padded to
        // 48. Rounding the total file size does the same, since the header sizes in use, 64 and
        // 128, are multiples of 16 themselves.
        out.resize((out.size() + 15) & ~std::size_t{15}, 0);
    }
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Runs `body` in a child process with the variables set; its exit status (128 + signal when killed).
int inChild(const std::map<std::string, std::string>& env, const std::function<int()>& body)
{
    // Output still in the buffers would be copied by the fork and come out twice, once from each
    // process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        const int code = body();
        // _exit neither flushes streams nor runs exit handlers. That keeps the child out of the
        // parent's test teardown, but makes this flush necessary.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by SIGKILL, signal 9, gives 137, so a kill cannot be mistaken for one of the
    // small codes that `body` returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
}

// A runtime whose GS is the built-in one (no bridge active), as captures and restores need.
std::unique_ptr<PS2Runtime> builtinGsRuntime()
{
    // makeRuntime() comes with an active GS backend, and with one active both capture and restore
    // are refused. Shutting it down leaves the built-in GS.
    auto runtime = quorel::kernel_kit::makeRuntime();
    runtime->gsBackend.shutdown();
    return runtime;
}

// Fills every captured memory and register block with a pattern of its own.
void fillMachine(PS2Runtime& rt, std::uint8_t seed)
{
    // Each block gets its own constant, so two blocks swapped in a file would show. The seed
    // changes the contents of all the blocks, so a block that a restore leaves out keeps the wrong
    // bytes and shows as well.
    PS2Memory& m = rt.memory;
    auto fill = [&](std::uint8_t* p, std::size_t n, std::uint8_t k) {
        // The sum is cut to one byte: with constant 1 and seed 0 the bytes run 1, 8, 15 and so on.
        // As 7 is odd, the pattern repeats after 256 bytes.
        for (std::size_t i = 0; i < n; ++i)
            p[i] = static_cast<std::uint8_t>(i * 7 + k + seed);
    };
    fill(m.getRDRAM(), 32u << 20, 1);
    fill(m.getScratchpad(), PS2Memory::kScratchpadSize, 2);
    fill(m.vu0Code(), PS2Memory::kVu0MemorySize, 3);
    fill(m.vu0Data(), PS2Memory::kVu0MemorySize, 4);
    fill(m.vu1Code(), PS2Memory::kVu1MemorySize, 5);
    fill(m.vu1Data(), PS2Memory::kVu1MemorySize, 6);
    fill(m.getGSMemory(), PS2Memory::kGsLocalMemorySize, 7);
    // The IOP memory may be absent, in which case there is nothing to fill.
    if (m.iopRam())
        fill(m.iopRam(), PS2Memory::kIopRamSize, 8);
    // The high half differs from register to register and the seed goes into the low half:
    // register 0 with seed 0x40 holds 0x1111111100000040. The product may wrap, which unsigned
    // arithmetic allows.
    for (std::size_t i = 0; i < PS2Memory::kGsRegisterCount; ++i)
        m.gsPrivilegedRegisters()[i] = 0x1111111100000000ull * (i + 1) + seed;
    for (std::size_t i = 0; i < m.vif0Registers.size(); ++i) {
        m.vif0Registers[i] = static_cast<std::uint32_t>(0x100 + i + seed);
        m.vif1Registers[i] = static_cast<std::uint32_t>(0x200 + i + seed);
    }
    fill(m.dmaRegisterBlock.data(), m.dmaRegisterBlock.size(), 9);
    // Old entries go first, so that the block holds just these three. They are inserted out of
    // address order; the ascending order checked in the IORG chunk must then come from the
    // capture.
    m.ioRegisters.clear();
    m.ioRegisters[0x1000A000] = 0x12u + seed;
    m.ioRegisters[0x10003000] = 0x34u + seed;
    m.ioRegisters[0x1000E000] = 0x56u + seed;
    fill(reinterpret_cast<std::uint8_t*>(&rt.mainContext), sizeof(R5900Context), 10);
    // pc and the instruction count are set after the byte fill, which would otherwise overwrite
    // them. Both reappear in the checks, as pc=0x123450 and capture.insnCount=987654.
    rt.mainContext.pc = 0x00123450;
    rt.mainContext.insnCount = 987654;
}

// Resets before and after each test: before, because a plain TEST may have left something in the
// shared state, and after, so that no armed capture or open stream outlives the test.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { resetState(); }
    void TearDown() override { resetState(); }
    TempDir tmp;
};

} // namespace

// ---- The file ----

TEST_F(SnapshotTest, WriterLaysOutAlignedChunksThatTheReaderGivesBack)
{
    // The folder "sub" does not exist yet, so open() has to create it.
    const fs::path path = tmp / "sub" / "a.jxosnap";
    Writer w;
    ASSERT_TRUE(w.open(path.string()));
    const std::uint8_t one = 0xAB;
    std::vector<std::uint8_t> seventeen(17, 0x5A);
    // A null pointer is a valid payload as long as the size is 0.
    ASSERT_TRUE(w.addChunk(tagOf("ZERO"), 1, nullptr, 0));
    ASSERT_TRUE(w.addChunk(tagOf("ONE "), 7, &one, 1));
    ASSERT_TRUE(w.addChunk(tagOf("SEVN"), 1, seventeen.data(), seventeen.size()));
    // Until finish() the data is under the ".partial" name. A reader that looks for the final name
    // finds either nothing or a whole file.
    EXPECT_TRUE(fs::exists(path.string() + ".partial"));
    EXPECT_FALSE(fs::exists(path)) << "nothing under the final name before finish";
    ASSERT_TRUE(w.finish());
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));

    const std::vector<std::uint8_t> file = readFile(path);
    // 64 header, then 32 (empty), 32 + 1 + 15, 32 + 17 + 15.
    ASSERT_EQ(file.size(), 64u + 32 + 48 + 64);
    std::uint32_t u32;
    // Offset 24 in the header. The count is known only after the last chunk, so the field has its
    // final value once finish() is done.
    std::memcpy(&u32, file.data() + 24, 4);
    EXPECT_EQ(u32, 3u) << "chunk count";
    std::memcpy(&u32, file.data() + 64 + 28, 4);
    EXPECT_EQ(u32, 0u) << "an empty payload has CRC 0";
    // The second chunk starts at 64 + 32 = 96 and its one payload byte at 128. Bytes 129 to 143
    // are padding and must be zero.
    EXPECT_EQ(file[96 + 32], 0xAB);
    for (std::size_t i = 96 + 33; i < 144; ++i)
        EXPECT_EQ(file[i], 0) << "padding byte " << i;
    std::uint64_t time;
    std::memcpy(&time, file.data() + 16, 8);
    EXPECT_GT(time, 0u);

    Reader r;
    std::string error;
    ASSERT_TRUE(r.load(path.string(), &error)) << error;
    ASSERT_EQ(r.chunks().size(), 3u);
    EXPECT_EQ(r.chunks()[0].payload.size(), 0u);
    // The number passed to addChunk after the tag comes back as the chunk's value.
    EXPECT_EQ(r.chunks()[1].value, 7u);
    EXPECT_EQ(r.chunks()[1].payload, std::vector<std::uint8_t>{0xAB});
    EXPECT_EQ(r.find(tagOf("SEVN"))->payload, seventeen);
    // A tag that is not in the file gives a null pointer, so callers have to check before using
    // the result.
    EXPECT_EQ(r.find(tagOf("NONE")), nullptr);
}

TEST_F(SnapshotTest, WriterErrorsAbortAndDestruction)
{
    Writer w;
    std::string error;
    // Without an open file both calls fail with a message instead of writing anywhere.
    EXPECT_FALSE(w.addChunk(kMeta, 1, "x", 1, &error));
    EXPECT_EQ(error, "snapshot writer is not open");
    EXPECT_FALSE(w.finish(&error));
    EXPECT_EQ(error, "snapshot writer is not open");

    // A regular file stands where a folder would be needed, so the open fails whatever rights the
    // test runs with.
    writeFile(tmp / "file", std::string_view("x"));
    const std::string bad = (tmp / "file" / "a.jxosnap").string();
    EXPECT_FALSE(w.open(bad, &error));
    EXPECT_EQ(error, "cannot open " + bad + ".partial for writing");

    const fs::path path = tmp / "b.jxosnap";
    // The same writer opens another path after the failed attempt; an error does not use it up.
    ASSERT_TRUE(w.open(path.string()));
    ASSERT_TRUE(w.addChunk(kMeta, 1, "a=b\n", 4));
    w.abort();
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
    EXPECT_FALSE(fs::exists(path));
    {
        // Left open without finish() or abort(), so its destructor has to remove the partial file.
        Writer scoped;
        ASSERT_TRUE(scoped.open(path.string()));
        EXPECT_TRUE(fs::exists(path.string() + ".partial"));
    }
    EXPECT_FALSE(fs::exists(path.string() + ".partial")) << "an open writer that goes aborts";
}

TEST_F(SnapshotTest, MetaTextRules)
{
    // The keys come out sorted, and a value may itself contain "=".
    EXPECT_EQ(encodeMeta({{"b", "2"}, {"a", "1=x"}}), "a=1=x\nb=2\n");
    // A line is split at its first "=", so "a=b=c" gives the value "b=c". Empty lines, lines
    // starting with "#" and lines without "=" are dropped. The first "k" wins over the second, an
    // empty key is kept, and the last line needs no newline.
    const auto meta = decodeMeta("a=b=c\n\n# comment=no\nnoequals\nk=first\nk=second\n=x\nlast=end");
    const std::map<std::string, std::string> expected = {{"a", "b=c"}, {"k", "first"}, {"", "x"}, {"last", "end"}};
    EXPECT_EQ(meta, expected);
    EXPECT_TRUE(decodeMeta("").empty());
}

TEST_F(SnapshotTest, ReaderAcceptsWhatItShould)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::size_t chunks;
        std::map<std::string, std::string> meta;
    };
    // A header of 128 bytes, which a reader has to get through by using the size field and not a
    // constant 64.
    std::vector<std::uint8_t> wideHeader = craft({{tagOf("DATA"), {1, 2, 3}}}, {}, 1, 128);
    // In the last case the second META chunk replaces the first one whole: a and b are gone, not
    // merged with c. This is the reverse of the rule inside one chunk, where the first of two
    // equal keys wins.
    const Case cases[] = {
        {"no chunks", craft({}), 0, {}},
        {"empty chunk with CRC 0", craft({{tagOf("NULL"), {}}}), 1, {}},
        {"header size 128", wideHeader, 1, {}},
        {"two META chunks, the later wins",
         craft({{kMeta, bytesOf("a=1\nb=2\n")}, {tagOf("DATA"), {9}}, {kMeta, bytesOf("c=3\n")}}),
         3,
         {{"c", "3"}}},
    };
    // One path is written anew for each file, and each gets a new Reader, so no result carries
    // over.
    for (const Case& c : cases) {
        const fs::path path = tmp / "ok.jxosnap";
        writeFile(path, c.file);
        Reader r;
        std::string error;
        ASSERT_TRUE(r.load(path.string(), &error)) << c.name << ": " << error;
        EXPECT_EQ(r.chunks().size(), c.chunks) << c.name;
        EXPECT_EQ(r.meta(), c.meta) << c.name;
    }
    Reader r;
    writeFile(tmp / "wide.jxosnap", wideHeader);
    ASSERT_TRUE(r.load((tmp / "wide.jxosnap").string()));
    // The count alone would not show a wrong start, so the bytes are compared too.
    EXPECT_EQ(r.chunks()[0].payload, (std::vector<std::uint8_t>{1, 2, 3})) << "chunks start at the header size";
}

TEST_F(SnapshotTest, ReaderRefusesEveryMalformedFileWithItsMessage)
{
    const std::string p = (tmp / "bad.jxosnap").string();
    std::vector<std::uint8_t> wrongMagic = craft({});
    wrongMagic[0] = 'K';
    std::vector<std::uint8_t> crcFlipped = craft({{tagOf("DATA"), {1, 2, 3, 4}}});
    // Flips one bit of the first payload byte, which follows the 64-byte header and the 32-byte
    // chunk header. The stored checksum stays as it was and no longer fits.
    crcFlipped[64 + 32] ^= 1;
    std::vector<std::uint8_t> cutPayload = craft({{tagOf("DATA"), std::vector<std::uint8_t>(40, 1)}});
    // The chunk header still promises 40 bytes while 20 are left in the file.
    cutPayload.resize(64 + 32 + 20);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string message;
    };
    // Chunk numbers in the messages start at 0: a file with one chunk and a count of 3 fails at
    // chunk header 1. The two huge sizes must be compared with the bytes that are left: 2^60 could
    // not be allocated, and adding an offset to 2^64 - 1 would wrap round.
    const Case cases[] = {
        {"short header", std::vector<std::uint8_t>(40, 0), p + " is not an .jxosnap file"},
        {"wrong magic", wrongMagic, p + " is not an .jxosnap file"},
        {"version 2", craft({}, {}, 2), "snapshot format version 2 (this build reads version 1)"},
        {"count past the chunks", craft({{tagOf("DATA"), {1}}}, 3), "truncated snapshot: chunk header 1"},
        {"header size past the file", craft({}, 1, 1, 64), "truncated snapshot: chunk header 0"},
        {"compression", craft({{tagOf("DATA"), {1}, {}, {}, 1}}), "unsupported chunk compression in " + p},
        {"payload cut short", cutPayload, "truncated snapshot: chunk payload 0"},
        {"CRC mismatch", crcFlipped, "snapshot chunk 0 failed its CRC check"},
        {"empty chunk with a CRC", craft({{tagOf("NULL"), {}, {}, 0x1234u}}), "snapshot chunk 0 failed its CRC check"},
        {"EERM size of 2^60", craft({{tagOf("EERM"), {1, 2, 3, 4}, std::uint64_t{1} << 60}}),
         "truncated snapshot: chunk payload 0"},
        {"second chunk's size past the file", craft({{tagOf("DATA"), {1}}, {tagOf("EERM"), {}, ~std::uint64_t{0}}}),
         "truncated snapshot: chunk payload 1"},
    };
    for (const Case& c : cases) {
        writeFile(p, c.file);
        Reader r;
        std::string error;
        EXPECT_FALSE(r.load(p, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        // Holds even where chunk 0 was sound and a later one failed: a failed load hands out no
        // partial list.
        EXPECT_TRUE(r.chunks().empty()) << c.name;
    }
    // A header size far past the end of the file, with chunks to read.
    std::vector<std::uint8_t> farHeader = craft({{tagOf("DATA"), {1}}});
    // Patched in afterwards at offset 12, because craft() would really grow the file to the header
    // size it is given.
    const std::uint32_t far = 0xFFFFFFF0u;
    std::memcpy(farHeader.data() + 12, &far, 4);
    writeFile(p, farHeader);
    Reader r;
    std::string error;
    EXPECT_FALSE(r.load(p, &error));
    EXPECT_EQ(error, "truncated snapshot: chunk header 0");
    EXPECT_FALSE(r.load((tmp / "missing").string(), &error));
    EXPECT_EQ(error, "cannot open " + (tmp / "missing").string());
}

// none
TEST_F(SnapshotTest, CopyChunkIntoWantsTheExactSize)
{
    const fs::path path = tmp / "c.jxosnap";
    writeFile(path, craft({{tagOf("EECX"), std::vector<std::uint8_t>(1000, 3)}}));
    Reader r;
    ASSERT_TRUE(r.load(path.string()));
    R5900Context ctx{};
    std::string error;
    // The chunk is smaller than the context, and the copy is refused instead of filling a part of
    // it. The 1648 in the message is the size of R5900Context, so a change to that struct needs a
    // change here.
    EXPECT_FALSE(r.copyChunkInto(tagOf("EECX"), &ctx, sizeof ctx, &error));
    EXPECT_EQ(error, "snapshot chunk 'EECX' is 1000 bytes, this build expects 1648");
    EXPECT_FALSE(r.copyChunkInto(tagOf("EERM"), &ctx, sizeof ctx, &error));
    EXPECT_EQ(error, "snapshot is missing required chunk 'EERM'");
    // The same chunk is accepted once the target has its exact size, which shows that the earlier
    // refusal was about size alone.
    std::vector<std::uint8_t> exact(1000);
    EXPECT_TRUE(r.copyChunkInto(tagOf("EECX"), exact.data(), exact.size(), &error));
    EXPECT_EQ(exact, std::vector<std::uint8_t>(1000, 3));
}

// A capture killed at any step leaves the earlier snapshot or the complete new one under the final name.
TEST_F(SnapshotTest, AKilledWriterNeverLeavesATornFile)
{
    const fs::path path = tmp / "k.jxosnap";
    const std::vector<std::uint8_t> big(4u << 20, 0x77);
    // Writes a snapshot of four chunks and kills its own process when the step counter reaches
    // killAt. Step 0 is before open, 1 after it, 2 to 5 after the four chunks and 6 after finish;
    // 7 is never reached, so that run ends normally.
    auto writeAll = [&](std::uint8_t fillByte, int killAt) {
        Writer w;
        int step = 0;
        auto maybeKill = [&] {
            if (step++ == killAt)
                ::raise(SIGKILL);
        };
        maybeKill();
        if (!w.open(path.string()))
            return 1;
        maybeKill();
        std::vector<std::uint8_t> payload(big.size(), fillByte);
        for (int i = 0; i < 4; ++i) {
            if (!w.addChunk(tagOf("DATA"), 1, payload.data(), payload.size()))
                return 2;
            maybeKill();
        }
        if (!w.finish())
            return 3;
        maybeKill();
        return 0;
    };
    // A step of -1 matches nothing, so this run completes and leaves the earlier snapshot that the
    // kills must not damage.
    ASSERT_EQ(writeAll(0x11, -1), 0);
    const std::vector<std::uint8_t> earlier = readFile(path);
    for (int killAt = 0; killAt <= 7; ++killAt) {
        // Each run writes a byte of its own, 0x26 for a kill at step 6, so the check can tell
        // which run made the file.
        const int status = inChild({}, [&] { return writeAll(static_cast<std::uint8_t>(0x20 + killAt), killAt); });
        EXPECT_EQ(status, killAt == 7 ? 0 : 128 + SIGKILL) << killAt;
        Reader r;
        std::string error;
        ASSERT_TRUE(r.load(path.string(), &error)) << "kill at step " << killAt << ": " << error;
        ASSERT_EQ(r.chunks().size(), 4u);
        const std::uint8_t got = r.chunks()[3].payload[0];
        // The final name changes hands within finish(), which lies between steps 5 and 6.
        if (killAt < 6)
            EXPECT_EQ(readFile(path), earlier) << "kill before the rename at step " << killAt;
        else
            EXPECT_EQ(got, 0x20 + killAt) << "kill after the rename at step " << killAt;
        // A killed child leaves its partial file behind, and runs 6 and 7 replace the snapshot
        // itself. Both are put back so that each run starts from the same files.
        fs::remove(path.string() + ".partial");
        writeFile(path, earlier);
    }
}

// ---- Capture and restore ----

namespace {

std::map<std::uint32_t, std::vector<std::uint8_t>> chunksOf(const fs::path& path)
{
    Reader r;
    std::string error;
    EXPECT_TRUE(r.load(path.string(), &error)) << error;
    std::map<std::uint32_t, std::vector<std::uint8_t>> out;
    // emplace keeps the first chunk of a tag and drops any later one. That is enough for comparing
    // captures, but it is not the rule for META, where the later chunk counts.
    for (const auto& c : r.chunks())
        out.emplace(c.tag, c.payload);
    return out;
}

std::map<std::string, std::string> metaOf(const fs::path& path)
{
    Reader r;
    EXPECT_TRUE(r.load(path.string()));
    return r.meta();
}

} // namespace

// Runs one of the SnapshotChild tests below in a fresh process (the restore switch is read once per
// process) with the variables given.
namespace {

quorel::testing::ProcessResult runChild(const char* name, const std::map<std::string, std::string>& env)
{
    // The variables are in place before the child starts, so they are there when it reads its
    // switch for the first time.
    quorel::testing::ProcessOptions options;
    for (const auto& [k, v] : env)
        options.env[k] = v;
    return quorel::testing::runProcess(
        "/proc/self/exe",
        {"child", "--gtest_also_run_disabled_tests", std::string("--gtest_filter=SnapshotChild.") + name}, options);
}

} // namespace

// Captures a filled machine, restores it into a fresh runtime and captures that again, in SNAPSHOT_DIR.
TEST(SnapshotChild, DISABLED_RoundTrip)
{
    // SNAPSHOT_DIR must be set by the parent; it is also where the parent looks for both files
    // afterwards.
    const fs::path dir = std::getenv("SNAPSHOT_DIR");
    const fs::path first = dir / "first.jxosnap";
    const fs::path second = dir / "second.jxosnap";
    // Holds for the capture and the restore alike, so the check for a different guest image
    // passes.
    setIdentity("demo_boot.elf", 4096, 0x100008);
    // Two handlers that differ in nearly all their fields. The second one's address, 0x202000, is
    // looked up again after the restore.
    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> handlers(2);
    handlers[0] = {0, 1, 2, 0x201000, 0x11, 0x340000, 0x1F0000, 1, 0};
    handlers[1] = {1, 1, 5, 0x202000, 0x22, 0x340000, 0x1F0000, 0, 1};
    const ps2_syscalls::IrqHandlerSnapshotCounters counters{0x4, 0x20, 2, 2, 0, 1, 1, 2};
    {
        // The first runtime lives in this block alone, so nothing of it is left when the second
        // one is built.
        auto rt = builtinGsRuntime();
        fillMachine(*rt, 0);
        // Imported after the runtime is built and before the capture, so the handler table holds
        // these two records when it is written.
        ps2_syscalls::importIrqHandlerState(handlers, counters);
        armCapture(first.string(), kTriggerNow);
        GuestHold hold(*rt);
        ::testing::internal::CaptureStdout();
        hookDispatchBoundary(rt.get(), &rt->mainContext);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("[snapshot] saved 'cap' -> " + first.string() + " (pc=0x123450 vsync="));
        EXPECT_THAT(out, HasSubstr(" threads=0 pendingDma=0)\n"));
        // A capture works once: it disarms itself, and with no restore armed and no trace on, the
        // whole state turns inactive.
        EXPECT_FALSE(state().captureArmed);
        EXPECT_FALSE(enabled());
        EXPECT_TRUE(state().checkpointReached);
    }
    // Empties the handler table, so the two records found further down can only have come from the
    // file.
    ps2_syscalls::importIrqHandlerState({}, {});
    auto rt = builtinGsRuntime();
    // Another seed than the first machine, so memory that the restore misses will differ in the
    // second capture.
    fillMachine(*rt, 0x40);
    armRestore(first.string());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The restore happens here, when the run starts, and not at a dispatch boundary.
    hookRunStart(rt.get());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "[snapshot] restored 'back' from " + first.string() + " (pc=0x123450)\n");
    EXPECT_THAT(err, Not(HasSubstr("aborting")));
    // The notes on handlers and field state appear when a part is left out, so their absence shows
    // that both were restored.
    EXPECT_THAT(err, Not(HasSubstr("NOTE")));
    EXPECT_FALSE(state().restoreArmed);
    EXPECT_FALSE(rt->stopFlag.load());
    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> back;
    ps2_syscalls::IrqHandlerSnapshotCounters backCounters;
    ps2_syscalls::exportIrqHandlerState(back, backCounters);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].handler, 0x202000u);
    EXPECT_EQ(backCounters.enabledDmacMask, 0x20u);
    // Captures the restored machine before any guest code runs, so the second file can be compared
    // with the first byte for byte. The trigger differs from the first, and so does
    // capture.trigger in META.
    armCapture(second.string(), kTriggerPc, 0x123450);
    GuestHold hold(*rt);
    ::testing::internal::CaptureStdout();
    hookDispatchBoundary(rt.get(), &rt->mainContext);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[snapshot] saved"));
}

TEST_F(SnapshotTest, CaptureRestoreCaptureGivesTheSameMachine)
{
    const fs::path first = tmp / "first.jxosnap";
    const fs::path second = tmp / "second.jxosnap";
    const auto result =
        runChild("DISABLED_RoundTrip", {{"JXO_SNAPSHOT_RESTORE_IRQ", "1"}, {"SNAPSHOT_DIR", tmp.path().string()}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto a = chunksOf(first);
    const auto b = chunksOf(second);
    ASSERT_EQ(a.size(), b.size());
    // META is left out here because its trigger text differs; it is compared key by key below,
    // once that entry is erased.
    for (const auto& [tag, payload] : a) {
        if (tag == kMeta)
            continue;
        ASSERT_TRUE(b.count(tag)) << tagText(tag);
        EXPECT_TRUE(payload == b.at(tag)) << tagText(tag) << " differs after the round trip";
    }
    auto metaA = metaOf(first);
    auto metaB = metaOf(second);
    EXPECT_EQ(metaA["capture.trigger"], "now");
    EXPECT_EQ(metaB["capture.trigger"], "pc:123450");
    metaA.erase("capture.trigger");
    metaB.erase("capture.trigger");
    EXPECT_EQ(metaA, metaB);
    EXPECT_EQ(metaA["elf.name"], "demo_boot.elf");
    // Hexadecimal without a prefix, unlike the decimal handler and instruction counts below.
    EXPECT_EQ(metaA["elf.entry"], "100008");
    EXPECT_EQ(metaA["capture.irqHandlers"], "2");
    EXPECT_EQ(metaA["capture.insnCount"], "987654");
    EXPECT_EQ(metaA["capture.guestThreads"], "0");
    EXPECT_EQ(metaA.count("warning.pendingTransfers"), 0u);
    // With no guest threads the chunk is still written, but empty.
    EXPECT_EQ(a.at(tagOf("THRD")).size(), 0u);
    // 48 bytes are twelve words: the record count, eight counters and three words of watermarks.
    // Each handler record takes ten words, 40 bytes; kirq() further down builds the same layout.
    EXPECT_EQ(a.at(tagOf("KIRQ")).size(), 48u + 2 * 40);
    const auto& io = a.at(tagOf("IORG"));
    // Three registers of 8 bytes each, the address first.
    ASSERT_EQ(io.size(), 24u);
    std::uint32_t addresses[3];
    for (int i = 0; i < 3; ++i)
        std::memcpy(&addresses[i], io.data() + 8 * i, 4);
    EXPECT_TRUE(addresses[0] < addresses[1] && addresses[1] < addresses[2]) << "IORG ascends by address";
}

TEST_F(SnapshotTest, CaptureRecordsGuestThreadsAndQueuedTransfers)
{
    auto rt = builtinGsRuntime();
    const fs::path path = tmp / "t.jxosnap";
    // Arming comes before the thread hooks, since a disabled state ignores them.
    armCapture(path.string(), kTriggerNow);
    R5900Context thread{};
    thread.pc = 0x250000;
    hookGuestThreadStart(7, &thread);
    // A thread without a context cannot be saved, so it is not recorded and the line below says
    // threads=1.
    hookGuestThreadStart(8, nullptr);
    // One empty entry in each queue gives the two pending transfers that META reports.
    rt->memory.gifQueue.emplace_back();
    rt->memory.vif1Queue.emplace_back();
    {
        GuestHold hold(*rt);
        ::testing::internal::CaptureStdout();
        // Called directly, without waiting for the trigger at a boundary.
        ASSERT_TRUE(performCapture(rt.get(), &rt->mainContext));
        EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("threads=1 pendingDma=2)"));
    }
    // The queued entries were made up for the capture and are removed so that nothing later tries
    // to process them.
    rt->memory.gifQueue.clear();
    rt->memory.vif1Queue.clear();
    const auto meta = metaOf(path);
    EXPECT_EQ(meta.at("capture.guestThreads"), "1");
    EXPECT_EQ(meta.at("capture.pendingTransfers"), "2");
    EXPECT_EQ(meta.at("warning.pendingTransfers"), "captured with queued DMA transfers; those are not restored");
    EXPECT_EQ(meta.at("warning.guestThreads"), "captured with live guest threads; format v1 cannot resume them");
    const auto thrd = chunksOf(path).at(tagOf("THRD"));
    // One entry has 72 bytes of its own fields followed by the context: 72 + 1648 = 1720.
    ASSERT_EQ(thrd.size(), 1720u);
    std::uint32_t words[3];
    std::memcpy(&words[0], thrd.data(), 4);
    std::memcpy(&words[1], thrd.data() + 64, 4);
    std::memcpy(&words[2], thrd.data() + 68, 4);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[1], 4u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(std::memcmp(thrd.data() + 72, &thread, sizeof thread), 0);
    // The exit hook removes the entry again. The thread count in the refusal below must therefore
    // come from the file.
    hookGuestThreadExit(7);
    EXPECT_TRUE(state().threads.empty());

    // Restoring it is refused: only the main thread can resume.
    auto fresh = builtinGsRuntime();
    armRestore(path.string());
    ::testing::internal::CaptureStderr();
    hookRunStart(fresh.get());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[snapshot] restore refused: snapshot contains 1 live guest thread(s); this build can "
                               "only resume the main game thread (docs/SNAPSHOTS.md §7).\n"));
    EXPECT_THAT(err, HasSubstr("[snapshot] aborting: --snapshot could not be honoured\n"));
    // A restore that cannot be done stops the run, so the game does not start from a state nobody
    // asked for.
    EXPECT_TRUE(fresh->stopFlag.load());
}

TEST_F(SnapshotTest, ABridgeRefusesCaptureAndRestore)
{
    auto rt = quorel::kernel_kit::makeRuntime();
    GuestHold hold(*rt);
    // The rest of the test depends on an active backend, so it is checked first.
    ASSERT_TRUE(rt->activeGsBackend());
    const fs::path path = tmp / "r.jxosnap";
    armCapture(path.string(), kTriggerNow, 0, 0, true);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    hookDispatchBoundary(rt.get(), &rt->mainContext);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The refusal goes to standard error and the stop message to standard output, and each stream
    // is compared whole.
    EXPECT_EQ(err, "[snapshot] capture refused: WEXLO GS full-state freeze/restore is not implemented (ABI v3 exposes "
                   "local VRAM only)\n");
    EXPECT_EQ(out, "[snapshot] --snapshot-exit: stopping the run\n");
    // The refusal comes before the file is opened, so there is not even a partial one.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
    // A refused capture is used up as well; otherwise the same line would come at each boundary.
    EXPECT_FALSE(state().captureArmed);
    EXPECT_FALSE(enabled());
    EXPECT_FALSE(state().checkpointReached);
    // The wish to exit after the capture is honoured even though the capture failed, so a scripted
    // run does not go on without end.
    EXPECT_TRUE(rt->stopFlag.load());

    auto rt2 = quorel::kernel_kit::makeRuntime();
    // No file exists at this path, yet the message is about the bridge: that check comes before
    // the file is read.
    armRestore(path.string());
    ::testing::internal::CaptureStderr();
    hookRunStart(rt2.get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[snapshot] restore refused: WEXLO GS full-state freeze/restore is not implemented (ABI v3 exposes local "
              "VRAM only)\n[snapshot] aborting: --snapshot could not be honoured\n");
    EXPECT_TRUE(rt2->stopFlag.load());
    EXPECT_FALSE(state().restoreArmed);
    // The run clock is started even when the restore is refused.
    EXPECT_TRUE(state().runStarted);
}

// In a whole run with the bridge, `exitAfterCapture` ends the run at the first boundary.
TEST_F(SnapshotTest, ExitAfterARefusedCaptureStopsTheRun)
{
    auto rt = quorel::kernel_kit::makeRuntime();
    armCapture((tmp / "run.jxosnap").string(), kTriggerNow, 0, 0, true);
    ::testing::internal::CaptureStdout();
    // The guest function is empty, so the stop can come from nothing but the trigger at the run's
    // first boundary.
    const std::string err = quorel::kernel_kit::runMain(*rt, [](std::uint8_t*, R5900Context*, PS2Runtime*) {});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(err, HasSubstr("[snapshot] capture refused"));
    EXPECT_THAT(out, HasSubstr("[snapshot] --snapshot-exit: stopping the run\n"));
    EXPECT_FALSE(state().captureArmed);
}

TEST_F(SnapshotTest, InactiveStateDoesNothing)
{
    EXPECT_FALSE(enabled());
    EXPECT_FALSE(ownsRecorderArming());
    // Neither a request nor a long GIF packet may leave a mark while nothing is armed, since a
    // later capture would otherwise fire on an old request.
    requestCapture("x");
    hookGifPacket(3, 100000);
    EXPECT_FALSE(state().captureRequested);
    auto rt = builtinGsRuntime();
    hookRunStart(rt.get());
    EXPECT_FALSE(state().runStarted) << "a disabled state keeps no run clock";
    hookGuestThreadStart(1, &rt->mainContext);
    EXPECT_TRUE(state().threads.empty());
    // Enabled with no restore armed: only the run clock starts.
    state().enabled = true;
    hookRunStart(rt.get());
    EXPECT_TRUE(state().runStarted);
    EXPECT_FALSE(rt->stopFlag.load());
}

// The triggers on a runtime with the bridge, where a capture that fires is refused: firing shows as the
// refusal line and the disarmed capture.
TEST_F(SnapshotTest, TriggersFireWhenTheirConditionHolds)
{
    auto rt = quorel::kernel_kit::makeRuntime();
    GuestHold hold(*rt);
    std::uint8_t* rdram = rt->memory.getRDRAM();
    const std::uint32_t word = 0xCAFEF00D;
    // This word is what the two mem32 cases compare with.
    std::memcpy(rdram + 0x1000, &word, 4);
    // hookRunStart() is not called here, so the clock that the seconds triggers measure from is
    // started by hand.
    state().runStarted = true;
    state().runStartTime = std::chrono::steady_clock::now();

    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint64_t a, b;
        std::uint32_t pc;
        std::function<void()> before; // run before the boundaries
        int fireWithin;               // boundaries until it fires; 0 never within 10,000
        const char* description;
    };
    // The vsync and seconds triggers are allowed up to 4096 boundaries, as they need not be
    // checked at each one; the others must fire at the first. 0x20001003 reads the word at 0x1000,
    // so the upper address bits and the low two bits are masked. For GIF packets path 0 means any
    // path, and the length is a minimum: 64 fires, 63 does not.
    const Case cases[] = {
        {"none", kTriggerNone, 0, 0, 0x100, {}, 0, "none"},
        {"now", kTriggerNow, 0, 0, 0x100, {}, 1, "now"},
        {"vsync reached", kTriggerVsync, 0, 0, 0x100, {}, 4096, "vsync:0"},
        {"vsync ahead", kTriggerVsync, 1000, 0, 0x100, {}, 0, "vsync:1000"},
        {"seconds reached", kTriggerSeconds, 0, 0, 0x100, {}, 4096, "seconds:0"},
        {"seconds ahead", kTriggerSeconds, 3600, 0, 0x100, {}, 0, "seconds:3600"},
        {"pc equal", kTriggerPc, 0x2C3000, 0, 0x2C3000, {}, 1, "pc:2c3000"},
        {"pc other", kTriggerPc, 0x2C3000, 0, 0x2C3004, {}, 0, "pc:2c3000"},
        {"mem32 masked", kTriggerMem32, 0x20001003, 0xCAFEF00D, 0x100, {}, 1, "mem32:20001003=cafef00d"},
        {"mem32 other", kTriggerMem32, 0x1000, 0x1, 0x100, {}, 0, "mem32:1000=1"},
        {"latch", kTriggerLatch, 0, 0, 0x100,
         [] {
             requestCapture("first");
             requestCapture("second");
         },
         1, "latch:first"},
        {"latch unnamed", kTriggerLatch, 0, 0, 0x100, [] { requestCapture(nullptr); }, 1, "latch:unnamed"},
        {"latch not asked", kTriggerLatch, 0, 0, 0x100, {}, 0, "latch:unnamed"},
        {"gif any path", kTriggerGif, 0, 64, 0x100, [] { hookGifPacket(2, 64); }, 1, "gif:0:64"},
        {"gif its path", kTriggerGif, 3, 64, 0x100, [] { hookGifPacket(3, 80); }, 1, "gif:3:64"},
        {"gif other path", kTriggerGif, 3, 64, 0x100, [] { hookGifPacket(1, 80); }, 0, "gif:3:64"},
        {"gif too short", kTriggerGif, 0, 64, 0x100, [] { hookGifPacket(3, 63); }, 0, "gif:0:64"},
        {"latch call under a gif trigger", kTriggerGif, 0, 64, 0x100, [] { requestCapture("x"); }, 0, "gif:0:64"},
        {"unknown kind", 9, 0, 0, 0x100, {}, 0, "none"},
    };
    for (const Case& c : cases) {
        // armCapture() leaves both fields alone, so a request from the last case would fire this
        // one.
        state().captureRequested = false;
        state().latchLabel.clear();
        armCapture((tmp / "never.jxosnap").string(), c.kind, c.a, c.b);
        if (c.before)
            c.before();
        // Checked after `before` has run, because the latch text includes the label. The first
        // request names it: "first" stays when "second" follows.
        EXPECT_EQ(triggerDescription(), c.description) << c.name;
        rt->mainContext.pc = c.pc;
        ::testing::internal::CaptureStderr();
        int fired = 0;
        // The armed flag drops when the trigger fires, even though the capture is refused. The
        // limit of 10,000 covers the 4096 boundaries allowed above more than twice, so a trigger
        // checked that seldom still gets its chance to fire wrongly.
        for (int n = 1; n <= 10000 && !fired; ++n) {
            hookDispatchBoundary(rt.get(), &rt->mainContext);
            if (!state().captureArmed)
                fired = n;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.fireWithin == 0) {
            EXPECT_EQ(fired, 0) << c.name;
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_GE(fired, 1) << c.name;
            EXPECT_LE(fired, c.fireWithin) << c.name;
            EXPECT_THAT(err, HasSubstr("capture refused")) << c.name;
            // A failed capture does not fire again.
            ::testing::internal::CaptureStderr();
            // 5000 boundaries exceed the 4096 within which the slower triggers must fire, so a
            // second shot would be seen.
            for (int n = 0; n < 5000; ++n)
                hookDispatchBoundary(rt.get(), &rt->mainContext);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        }
        // The cases that never fire are still armed at this point.
        state().captureArmed = false;
    }
    // The gif trigger keeps a label set before it.
    state().captureRequested = false;
    state().latchLabel = "mine";
    // Path 0 and length 0 accept any packet, so the 16 bytes below are enough to make the request.
    armCapture((tmp / "never.jxosnap").string(), kTriggerGif, 0, 0);
    hookGifPacket(2, 16);
    EXPECT_EQ(state().latchLabel, "mine");
    EXPECT_TRUE(state().captureRequested);
}

TEST_F(SnapshotTest, ATriggerDuringACaptureIsIgnored)
{
    auto rt = quorel::kernel_kit::makeRuntime();
    GuestHold hold(*rt);
    armCapture((tmp / "x.jxosnap").string(), kTriggerNow);
    EXPECT_TRUE(ownsRecorderArming());
    // Plays the part of a capture that is still writing. The boundary must then leave the trigger
    // alone, and the capture stays armed for a later boundary.
    state().captureInProgress = true;
    ::testing::internal::CaptureStderr();
    hookDispatchBoundary(rt.get(), &rt->mainContext);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(state().captureArmed);
    state().captureInProgress = false;
}

// ---- Restore details ----

namespace {

// The defaults describe a small file that restores without trouble: META, RDRAM and a context of
// the right size. A test case changes the one part it is about.
struct RestoreFile {
    std::map<std::string, std::string> meta = {};
    bool withMeta = true;
    std::vector<RawChunk> extra = {};
    // A size below that of the real context gives a chunk cut short; a larger one is padded with
    // zeros.
    std::size_t contextSize = sizeof(R5900Context);
    bool withRdram = true;
};

std::vector<std::uint8_t> restoreFile(const RestoreFile& f, const R5900Context& ctx)
{
    std::vector<RawChunk> chunks;
    if (f.withMeta)
        chunks.push_back({kMeta, bytesOf(encodeMeta(f.meta))});
    // RDRAM and the context are the chunks a restore cannot do without, so each can be left out or
    // cut for a test.
    if (f.withRdram)
        chunks.push_back({tagOf("EERM"), std::vector<std::uint8_t>(32u << 20, 0x3C)});
    std::vector<std::uint8_t> context(f.contextSize, 0);
    // Copies no more than the smaller of both sizes, so neither buffer is overrun.
    std::memcpy(context.data(), &ctx, std::min(f.contextSize, sizeof ctx));
    chunks.push_back({tagOf("EECX"), context});
    // Extra chunks come last, after the required ones.
    chunks.insert(chunks.end(), f.extra.begin(), f.extra.end());
    return craft(chunks);
}

std::vector<std::uint8_t> kirq(std::uint32_t count, std::size_t records, std::uint32_t valid, std::uint32_t top,
                               std::uint32_t floor)
{
    // count is what the chunk announces and records is what it holds; they are separate so that
    // they can disagree. The size is 48 bytes plus 40 for each record.
    std::vector<std::uint8_t> out;
    put32(out, count);
    // The first of the eight counters is the enabled INTC mask, which the child test prints as
    // mask=4.
    for (std::uint32_t i = 0; i < 8; ++i)
        put32(out, i == 0 ? 0x4 : 0);
    put32(out, valid);
    put32(out, top);
    put32(out, floor);
    for (std::size_t i = 0; i < records; ++i) {
        put32(out, 0);                                 // INTC
        put32(out, static_cast<std::uint32_t>(i + 1)); // id
        put32(out, 2);                                 // cause
        // Each record gets an address of its own, 0x100 apart, so the second is 0x201100.
        put32(out, 0x201000 + static_cast<std::uint32_t>(i) * 0x100);
        for (int w = 0; w < 3; ++w)
            put32(out, 0);
        put32(out, 1);
        put32(out, static_cast<std::uint32_t>(i));
        put32(out, 0);
    }
    return out;
}

// Holds copies of what a restore left behind, since the runtime is gone when the caller reads it.
struct RestoreResult {
    bool stopped;
    std::string out, err;
    std::uint32_t pc;
};

RestoreResult runRestore(const fs::path& path, const std::vector<std::uint8_t>& file,
                         const std::function<void(PS2Runtime&)>& inspect = {})
{
    writeFile(path, file);
    // A new runtime for each file, so a failed restore cannot influence the next case.
    auto rt = builtinGsRuntime();
    armRestore(path.string());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    hookRunStart(rt.get());
    RestoreResult r;
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    r.stopped = rt->stopFlag.load();
    r.pc = rt->mainContext.pc;
    // Runs while the runtime still lives, for checks on state that goes away with it.
    if (inspect)
        inspect(*rt);
    return r;
}

} // namespace

TEST_F(SnapshotTest, RestoreChecksAndWarnings)
{
    R5900Context ctx{};
    ctx.pc = 0x2C3000;
    const std::string abort = "[snapshot] aborting: --snapshot could not be honoured\n";
    struct Case {
        const char* name;
        RestoreFile file;
        bool ok;
        std::vector<std::string> lines; // each must appear in standard error
        std::string out;                // standard output when it succeeds
    };
    // A missing or short required chunk stops the run, while a bad optional one costs a warning
    // and is skipped. The 1700-byte case carries a context of the right size, so it is META alone
    // that refuses it. The pc in META is hexadecimal and beats the one in the context: "abc" gives
    // 0xabc, not 0x2c3000.
    const Case cases[] = {
        {"1,700-byte context",
         {{{"context.bytes", "1700"}}},
         false,
         {"[snapshot] restore refused: snapshot was taken by a build whose R5900Context is 1700 bytes; this build's "
          "is 1648. Re-capture with this build.\n"},
         ""},
        {"other guest image",
         {{{"elf.name", "other.elf"}, {"elf.bytes", "5000"}}},
         false,
         {"[snapshot] restore refused: snapshot was taken from a different guest image (other.elf, 5000 bytes)\n"},
         ""},
        {"no META, no pc key", {{}, false}, true, {}, "[snapshot] restored 'back' from PATH (pc=0x2c3000)\n"},
        {"META pc wins", {{{"capture.pc", "abc"}}}, true, {}, "[snapshot] restored 'back' from PATH (pc=0xabc)\n"},
        {"missing RDRAM",
         {{}, true, {}, sizeof(R5900Context), false},
         false,
         {"[snapshot] restore failed: snapshot is missing required chunk 'EERM'\n"},
         ""},
        {"short context",
         {{}, true, {}, 1000},
         false,
         {"[snapshot] restore failed: snapshot chunk 'EECX' is 1000 bytes, this build expects 1648\n"},
         ""},
        {"empty THRD passes", {{}, true, {{tagOf("THRD"), {}}}}, true, {}, ""},
        {"one thread refuses",
         {{}, true, {{tagOf("THRD"), std::vector<std::uint8_t>(1720, 0)}}},
         false,
         {"snapshot contains 1 live guest thread(s)"},
         ""},
        {"wrong-sized optional chunk",
         {{}, true, {{tagOf("SPRM"), std::vector<std::uint8_t>(100, 1)}}},
         true,
         {"[snapshot] warning: snapshot chunk 'SPRM' is 100 bytes, this build expects 16384 (chunk skipped)\n"},
         ""},
        {"16-byte VSYN",
         {{}, true, {{tagOf("VSYN"), std::vector<std::uint8_t>(16, 0)}}},
         true,
         {"[snapshot] warning: VSYN chunk truncated (field state not restored)\n",
          "[snapshot] WARNING: no interrupt-handler table"},
         ""},
        {"no KIRQ, no VSYN",
         {},
         true,
         {"[snapshot] WARNING: no interrupt-handler table in this snapshot (pre-KIRQ capture).",
          "[snapshot] NOTE: no field-state chunk (VSYN) in this snapshot (pre-M4 capture)."},
         ""},
        {"KIRQ with the switch off",
         {{}, true, {{tagOf("KIRQ"), kirq(1, 1, 1, 0, 0)}}},
         true,
         {"[snapshot] NOTE: guest INTC/DMAC handlers are NOT restored (JXO_SNAPSHOT_RESTORE_IRQ=1 to try)."},
         ""},
    };
    for (const Case& c : cases) {
        // A checkpoint reached in the last case would otherwise pass the check in this one.
        resetState();
        // Most of the cases have no elf keys in META and still pass, so the image is compared
        // where the file names one.
        setIdentity("boot.elf", 4096, 0x100008);
        const fs::path path = tmp / "restore.jxosnap";
        const RestoreResult r = runRestore(path, restoreFile(c.file, ctx));
        for (const std::string& line : c.lines)
            EXPECT_THAT(r.err, HasSubstr(line)) << c.name;
        // The stop flag is the whole difference for the caller: set when the restore failed, left
        // alone when there were just warnings.
        EXPECT_EQ(r.stopped, !c.ok) << c.name;
        if (c.ok) {
            EXPECT_THAT(r.err, Not(HasSubstr(abort))) << c.name;
            EXPECT_TRUE(state().checkpointReached) << c.name;
            if (!c.out.empty()) {
                std::string expected = c.out;
                // PATH in the table marks the place of the temporary file's name.
                expected.replace(expected.find("PATH"), 4, path.string());
                EXPECT_EQ(r.out, expected) << c.name;
            }
        } else {
            EXPECT_THAT(r.err, HasSubstr(abort)) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
        }
        EXPECT_FALSE(state().restoreArmed) << c.name;
    }
}

// Restores a KIRQ chunk that announces five handlers and holds two (SNAPSHOT_CASE "records"), or one
// with watermarks the runtime rejects ("marks").
TEST(SnapshotChild, DISABLED_RestoreIrq)
{
    const fs::path path = fs::path(std::getenv("SNAPSHOT_DIR")) / "irq.jxosnap";
    const std::string which = std::getenv("SNAPSHOT_CASE");
    R5900Context ctx{};
    ctx.pc = 0x100;
    // Starts from an empty table, so that records=0 can mean that nothing was restored.
    ps2_syscalls::importIrqHandlerState({}, {});
    RestoreFile f;
    // Rejected watermarks or too high a count must not stop the run; both cases expect r.stopped
    // to be false.
    f.extra = {{tagOf("KIRQ"), which == "marks" ? kirq(0, 0, 1, 0x1235, 0x1000) : kirq(5, 2, 1, 0, 0)}};
    // The runtime's end resets the kernel's tables, so they are read while it lives.
    std::vector<ps2_syscalls::IrqHandlerSnapshotRecord> records;
    ps2_syscalls::IrqHandlerSnapshotCounters counters;
    const RestoreResult r = runRestore(path, restoreFile(f, ctx),
                                       [&](PS2Runtime&) { ps2_syscalls::exportIrqHandlerState(records, counters); });
    EXPECT_FALSE(r.stopped);
    // runRestore() has captured the messages, so they are written out again for the parent to
    // read.
    std::fputs(r.err.c_str(), stderr);
    std::printf("records=%zu mask=%u", records.size(), counters.enabledIntcMask);
    // Reads the second record only when there is one.
    if (records.size() == 2)
        std::printf(" second=%x", records[1].handler);
    std::printf("\n");
}

TEST_F(SnapshotTest, RestoreSwitchAndHandlerRecords)
{
    struct Case {
        const char* value;
        bool on;
    };
    // "00" turns the switch on although it is zero as a number, so the value is compared as text
    // and not parsed.
    for (const Case c : {Case{"0", false}, Case{"00", true}, Case{"1", true}, Case{"", false}}) {
        const auto r = runChild("DISABLED_RestoreIrq", {{"JXO_SNAPSHOT_RESTORE_IRQ", c.value},
                                                        {"SNAPSHOT_DIR", tmp.path().string()},
                                                        {"SNAPSHOT_CASE", "records"}});
        ASSERT_EQ(r.exitCode, 0) << c.value << r.out << r.err;
        if (c.on) {
            // Five handlers are announced and two are present. Both are restored, and the missing
            // three are not read past the end of the chunk.
            EXPECT_THAT(r.out, HasSubstr("records=2 mask=4 second=201100\n")) << c.value;
            EXPECT_THAT(r.err, Not(HasSubstr("handlers are NOT restored"))) << c.value;
        } else {
            EXPECT_THAT(r.out, HasSubstr("records=0 mask=0\n")) << c.value;
            EXPECT_THAT(r.err, HasSubstr("[snapshot] NOTE: guest INTC/DMAC handlers are NOT restored")) << c.value;
        }
    }
    const auto r = runChild(
        "DISABLED_RestoreIrq",
        {{"JXO_SNAPSHOT_RESTORE_IRQ", "1"}, {"SNAPSHOT_DIR", tmp.path().string()}, {"SNAPSHOT_CASE", "marks"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Just the watermarks are dropped, with a warning; the run itself goes on.
    EXPECT_THAT(r.err, HasSubstr("[snapshot] warning: invalid async callback-stack watermarks in KIRQ (fresh allocator "
                                 "state retained)\n"));
}

// ---- The sample trace ----

namespace {

std::uint64_t fnv(const void* data, std::size_t size) { return Fnv1a::Hash64(data, size); }

// Lower case, with no prefix and no leading zeros: 255 gives "ff".
std::string hexOf(std::uint64_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

} // namespace

TEST_F(SnapshotTest, SampleTraceLinesForAScriptedRun)
{
    auto rt = builtinGsRuntime();
    const fs::path path = tmp / "samples.txt";
    State& s = state();
    // The stream is opened by hand because the test writes the state directly and does not go
    // through the options.
    s.sampleStream.open(path);
    s.traceEnabled = true;
    s.enabled = true;
    PS2Memory& m = rt->memory;
    // This value is process-wide and belongs to the kernel code, so it is put back after each part
    // of the test.
    const std::uint64_t savedVisible = ps2_syscalls::gate3VisibleState.load();
    // The counters may already have moved while the runtime was built, so the expected values are
    // worked out from where they stand now.
    const std::uint64_t base[4] = {m.dmaStartCount, m.gifCopyCount, m.gsWriteCount, m.vifWriteCount};
    std::vector<std::string> expected;
    // Ticks 5, 5 (not sampled again), 6, 9: three lines.
    const std::uint64_t ticks[] = {5, 5, 6, 9};
    std::uint64_t firstTick = 0;
    std::uint64_t sampleNo = 0;
    {
        GuestHold hold(*rt);
        for (std::size_t round = 0; round < 4; ++round) {
            // The tick lies above the lowest bit: tick 5 is stored as 10.
            ps2_syscalls::gate3VisibleState = ticks[round] << 1;
            m.dmaStartCount += 3;
            m.gifCopyCount += 1;
            m.vifWriteCount += 2;
            // Each round changes pc and one byte of VU1 data, so a line taken from the wrong round
            // would differ.
            rt->mainContext.pc = 0x200000 + static_cast<std::uint32_t>(round) * 4;
            m.vu1Data()[round] = static_cast<std::uint8_t>(round + 1);
            // 256 boundaries are enough for one sample. A second look at the same tick within them
            // must not add another line.
            for (int n = 0; n < 256; ++n)
                hookDispatchBoundary(rt.get(), &rt->mainContext);
            // Tick 5 again, so no line is expected. The counters raised in this round still count:
            // the line for tick 6 shows dmaStart=6, from two rounds of 3.
            if (round == 1)
                continue;
            if (round == 0)
                firstTick = ticks[0];
            // Both VIF register blocks, 92 bytes each, are laid end to end and hashed as one.
            std::uint8_t vif[184];
            std::memcpy(vif, m.vif0Registers.data(), 92);
            std::memcpy(vif + 92, m.vif1Registers.data(), 92);
            const std::uint64_t now[4] = {m.dmaStartCount, m.gifCopyCount, m.gsWriteCount, m.vifWriteCount};
            // Counters are relative to the first sample, which already includes the first round:
            // 3, 1, 0 and 2 above the start. The first line therefore shows zeros.
            const std::uint64_t first[4] = {base[0] + 3, base[1] + 1, base[2], base[3] + 2};
            // Ticks are relative too, so 5, 6 and 9 print as 0, 1 and 4, while the sample number
            // simply counts lines. The byte lengths are written out on purpose as part of the
            // trace: if one of the blocks changes size, its hash changes.
            expected.push_back(
                "sample=" + std::to_string(sampleNo++) + " tick=" + std::to_string(ticks[round] - firstTick)
                + " pc=" + hexOf(rt->mainContext.pc) + " ctx=" + hexOf(fnv(&rt->mainContext, 1648))
                + " dma=" + hexOf(fnv(m.dmaRegisterBlock.data(), 280)) + " vif=" + hexOf(fnv(vif, 184))
                + " vu0d=" + hexOf(fnv(m.vu0Data(), 4096)) + " vu1c=" + hexOf(fnv(m.vu1Code(), 16384))
                + " vu1d=" + hexOf(fnv(m.vu1Data(), 16384)) + " gsreg=" + hexOf(fnv(m.gsPrivilegedRegisters(), 152))
                + " dmaStart=" + std::to_string(now[0] - first[0]) + " gifCopy=" + std::to_string(now[1] - first[1])
                + " gsWrite=" + std::to_string(now[2] - first[2]) + " vifWrite=" + std::to_string(now[3] - first[3]));
        }
    }
    ps2_syscalls::gate3VisibleState = savedVisible;
    // Closing flushes the buffered lines; read earlier, the file could be short.
    s.sampleStream.close();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, expected);

    // Waiting for a checkpoint: nothing is sampled before one is reached.
    resetState();
    // The reference s is still good, because the reset changes the state object's fields and not
    // the object.
    s.sampleStream.open(tmp / "later.txt");
    s.traceEnabled = true;
    s.traceAfterCheckpoint = true;
    s.enabled = true;
    ps2_syscalls::gate3VisibleState = 40 << 1;
    {
        GuestHold hold(*rt);
        // Twice the number of boundaries that gave a line above, with a tick not seen before, so
        // the missing checkpoint is all that holds the sample back.
        for (int n = 0; n < 512; ++n)
            hookDispatchBoundary(rt.get(), &rt->mainContext);
    }
    ps2_syscalls::gate3VisibleState = savedVisible;
    s.sampleStream.close();
    EXPECT_EQ(fs::file_size(tmp / "later.txt"), 0u);
}
