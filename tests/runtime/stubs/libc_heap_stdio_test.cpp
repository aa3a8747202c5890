// The guest C library's allocator on the guest heap, the fixed-result routines, and the streams on
// host files (with temporary files).
#include "tests/runtime/stubs/libc_kit.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>
#include <unistd.h>

using namespace quorel::libc_kit;
using testing::HasSubstr;
namespace stubs = ps2_stubs;

namespace {

using HeapRoutines = GuestLibC;

TEST_F(HeapRoutines, AllocationOntoTheGuestHeap)
{
    EXPECT_EQ(call(stubs::calloc, {0x10000, 0x10000}), 0); // 2^32 bytes
    EXPECT_EQ(call(stubs::calloc, {0, 8}), 0);
    EXPECT_EQ(call(stubs::calloc, {8, 0}), 0);
    EXPECT_EQ(runtime.guestHeapTop(), runtime.guestHeapBase()); // nothing was allocated

    const auto first = static_cast<std::uint32_t>(call(stubs::malloc, {32}));
    ASSERT_NE(first, 0u);
    std::memset(rdram + first, 0xEE, 32);
    call(stubs::free, {first});
    const auto zeroed = static_cast<std::uint32_t>(call(stubs::calloc_r, {0xBAD, 4, 8}));
    EXPECT_EQ(zeroed, first); // the same memory again, now cleared
    EXPECT_EQ(zeroed % 16, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(rdram + zeroed, rdram + zeroed + 32), std::vector<std::uint8_t>(32, 0));

    EXPECT_EQ(call(stubs::memalign, {64, 40}) % 64, 0);
    const auto odd = static_cast<std::uint32_t>(call(stubs::memalign_r, {0xBAD, 24, 40}));
    EXPECT_NE(odd, 0u);
    EXPECT_EQ(odd % 16, 0u);

    const auto grown = static_cast<std::uint32_t>(call(stubs::realloc, {0, 16})); // as malloc
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(call(stubs::realloc, {grown, 0}), 0); // frees
    EXPECT_EQ(call(stubs::malloc, {16}), grown);
    EXPECT_NE(call(stubs::realloc_r, {0xBAD, grown, 64}), 0);

    // The reentrant forms take their arguments one register later.
    const auto r = static_cast<std::uint32_t>(call(stubs::malloc_r, {0xFFFFFFF0u, 16}));
    EXPECT_NE(r, 0u);
    call(stubs::free_r, {0xBAD, r});
    EXPECT_EQ(call(stubs::malloc, {16}), r);

    const auto blocks = [&] {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>> all;
        for (const auto& b : runtime.heapBlocks)
            all.emplace_back(b.address, b.size, b.free);
        return all;
    };
    const auto before = blocks();
    call(stubs::free, {r + 8}); // no block starts there: nothing happens
    EXPECT_EQ(blocks(), before);
    call(stubs::free, {0});
    call(stubs::free_r, {0xBAD, 0});
    EXPECT_EQ(ctx.gpr[2].low, 0xDEADBEEFCAFEF00Dull); // v0 untouched

    ctx.gpr[4].low = 32;
    stubs::malloc(rdram, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0u); // no runtime, no heap
}

TEST_F(HeapRoutines, FixedResults)
{
    struct Case {
        Routine routine;
        std::uint32_t a0;
        std::uint64_t v0;
        bool returns;
    };
    for (const Case& c : {Case{stubs::ret0, 5, 0, true},
                          {stubs::ret1, 5, 1, true},
                          {stubs::reta0, 0x80000000u, 0xFFFFFFFF80000000ull, true},
                          {stubs::malloc_extend_top, 5, 0, false},
                          {stubs::malloc_trim_r, 5, 0, false},
                          {stubs::__malloc_lock, 5, 0xDEADBEEFCAFEF00Dull, false},
                          {stubs::__malloc_unlock, 5, 0xDEADBEEFCAFEF00Dull, false}}) {
        ctx.pc = 0x00200000;
        call(c.routine, {c.a0});
        EXPECT_EQ(ctx.gpr[2].low, c.v0);
        EXPECT_EQ(ctx.pc, c.returns ? 0x00123450u : 0x00200000u);
    }
}

class Streams : public GuestLibC {
protected:
    void SetUp() override
    {
        GuestLibC::SetUp();
        char pattern[] = "/tmp/quorel-stdio-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // fopen of a path and mode placed in guest memory.
    std::int64_t open(const std::string& path, const std::string& mode)
    {
        put(0x8000, path);
        put(0x8800, mode);
        return call(stubs::fopen, {0x8000, 0x8800});
    }
    std::string file(const std::string& name)
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir;
};

TEST_F(Streams, HandlesOpenCloseAndTheirFailures)
{
    EXPECT_EQ(open(dir + "/a", "w"), 1);
    EXPECT_EQ(open(dir + "/b", "w"), 2);
    EXPECT_EQ(open(dir + "/c", "w+"), 3);
    EXPECT_EQ(call(stubs::fclose, {2}), 0);
    EXPECT_EQ(open(dir + "/b", "r"), 4);

    testing::internal::CaptureStderr();
    EXPECT_EQ(open(dir + "/missing", "r"), 0);
    EXPECT_EQ(call(stubs::fclose, {0}), 0);
    EXPECT_EQ(call(stubs::fclose, {2}), -1); // closed already
    EXPECT_EQ(call(stubs::fclose, {0x77}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ps2_stub fopen error: Failed to open '" + dir
                  + "/missing' with mode 'r'. Error: No such file or directory\n"
                    "ps2_stub fclose error: Invalid file handle 0x2\n"
                    "ps2_stub fclose error: Invalid file handle 0x77\n");

    ps2ScratchpadHostPtrStorage() = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(stubs::fopen, {0x8000, 0x70000000}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fopen error: Invalid address provided for path or mode. Path: 0x8000 (host ptr valid: 1), "
              "Mode: 0x70000000 (host ptr valid: 0)\n");
    ps2ScratchpadHostPtrStorage() = scratchpad;

    // A path running to the end of RDRAM without a terminator ends there.
    const std::string tail = dir + "/end";
    put(0x02000000 - static_cast<std::uint32_t>(tail.size()), tail, false);
    put(0x8800, "w");
    EXPECT_EQ(call(stubs::fopen, {0x02000000 - static_cast<std::uint32_t>(tail.size()), 0x8800}), 5);
    EXPECT_EQ(call(stubs::fclose, {5}), 0);
    EXPECT_EQ(::access((dir + "/end").c_str(), F_OK), 0);
    for (std::uint32_t h : {1u, 3u, 4u})
        EXPECT_EQ(call(stubs::fclose, {h}), 0);
}

TEST_F(Streams, ReadWriteSeekTellFlush)
{
    const auto h = static_cast<std::uint32_t>(open(dir + "/data", "w+"));
    ASSERT_NE(h, 0u);
    put(0x9000, "0123456789");
    EXPECT_EQ(call(stubs::fwrite, {0x9000, 2, 5, h}), 5);
    EXPECT_EQ(call(stubs::fflush, {0}), 0); // every host stream
    EXPECT_EQ(file("data"), "0123456789");
    EXPECT_EQ(call(stubs::ftell, {h}), 10);
    EXPECT_EQ(call(stubs::fseek, {h, 0xFFFFFFFC, 2}), 0); // 4 before the end
    EXPECT_EQ(call(stubs::ftell, {h}), 6);
    EXPECT_EQ(call(stubs::fread, {0xA000, 1, 100, h}), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rdram + 0xA000), 4), "6789");

    // Ranges past the end of their buffer move only the whole elements before it.
    EXPECT_EQ(call(stubs::fseek, {h, 0, 0}), 0);
    EXPECT_EQ(call(stubs::fread, {0x70003FF8, 4, 10, h}), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3FF8), 8), "01234567");
    std::memset(rdram + 0x1FFFFF9, 'e', 7);
    EXPECT_EQ(call(stubs::fseek, {h, 0, 1}), 0); // from reading to writing
    EXPECT_EQ(call(stubs::fwrite, {0x1FFFFF9, 2, 100, h}), 3);
    EXPECT_EQ(call(stubs::fflush, {h}), 0);
    EXPECT_EQ(file("data"), "01234567eeeeee");

    testing::internal::CaptureStderr();
    EXPECT_EQ(call(stubs::fread, {0xA000, 1, 0, h}), 0);
    EXPECT_EQ(call(stubs::fwrite, {0xA000, 1, 4, 0x99}), 0);
    EXPECT_EQ(call(stubs::fseek, {h, 0, 3}), -1);
    EXPECT_EQ(call(stubs::fseek, {0x99, 0, 0}), -1);
    EXPECT_EQ(call(stubs::ftell, {0x99}), -1);
    EXPECT_EQ(call(stubs::fflush, {0x99}), -1);
    EXPECT_EQ(call(stubs::fseek, {h, 0, 0xFFFFFFFF}), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "fread error: Invalid arguments. Ptr: 0xa000 (host ptr valid: 1), Handle: 0x" +
            [&] {
                std::ostringstream x;
                x << std::hex << h;
                return x.str();
            }()
            + " (file valid: 1), Size: 1, Count: 0\n"
              "fwrite error: Invalid arguments. Ptr: 0xa000 (host ptr valid: 1), Handle: 0x99 (file valid: 0), "
              "Size: 1, Count: 4\n"
              "fseek error: Invalid whence value: 3\n"
              "fseek error: Invalid file handle 0x99\n"
              "ftell error: Invalid file handle 0x99\n"
              "fflush error: Invalid file handle 0x99\n"
              "fseek error: Invalid whence value: -1\n");
    EXPECT_EQ(call(stubs::fclose, {h}), 0);
}

TEST_F(Streams, FormattedOutputAndPuts)
{
    const auto h = static_cast<std::uint32_t>(open(dir + "/log", "w"));
    ASSERT_NE(h, 0u);
    put(0x9000, "%s=%d;");
    put(0x9100, "key");
    EXPECT_EQ(call(stubs::fprintf, {h, 0x9000, 0x9100, 42}), 7);
    const std::uint32_t list[] = {0x9100, 7};
    std::memcpy(rdram + 0x6000, list, sizeof list);
    EXPECT_EQ(call(stubs::vfprintf, {h, 0x9000, 0x6000}), 6);
    put(0x9200, "a%cb");
    EXPECT_EQ(call(stubs::fprintf, {h, 0x9200, 0}), 1); // the text ends at its NUL
    EXPECT_EQ(call(stubs::fclose, {h}), 0);
    EXPECT_EQ(file("log"), "key=42;key=7;a");

    testing::internal::CaptureStderr();
    EXPECT_EQ(call(stubs::fprintf, {0x99, 0x9000}), -1);
    EXPECT_EQ(call(stubs::vfprintf, {h, 0x9000, 0}), -1); // closed
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "fprintf error: Invalid file handle or format address. Handle: 0x99 (file valid: 0), Format: 0x9000\n"
        "vfprintf error: Invalid file handle or format address. Handle: 0x"
            +
            [&] {
                std::ostringstream x;
                x << std::hex << h;
                return x.str();
            }()
            + " (file valid: 0), Format: 0x9000\n");

    testing::internal::CaptureStdout();
    put(0x9300, "");
    EXPECT_EQ(call(stubs::puts, {0x9300}), 0);
    put(0x9300, "line");
    EXPECT_EQ(call(stubs::puts, {0x9300}), 0);
    std::memset(scratchpad + 0x3FFC, 'p', 4); // no terminator before the end of the scratchpad
    EXPECT_EQ(call(stubs::puts, {0x70003FFC}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nline\npppp\n");

    ps2ScratchpadHostPtrStorage() = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(stubs::puts, {0x70000000}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "puts error: Invalid address provided: 0x70000000\n");
    ps2ScratchpadHostPtrStorage() = scratchpad;
}

} // namespace
