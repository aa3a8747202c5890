// The mirrored store behind GS local memory.

#include "GSWrappedMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t kSize = 0x400000;

// 0 when a fresh allocation shows one set of bytes through all four windows.
int checkMirror()
{
    // Volatile: the compiler may otherwise reorder accesses to what it takes for distinct bytes.
    auto* base = static_cast<volatile std::uint8_t*>(GSAllocateWrappedMemory(kSize, 4));
    if (!base)
        return 1;
    int rc = 0;
    base[kSize + 5] = 0x5A;
    if (base[5] != 0x5A || base[3 * kSize + 5] != 0x5A)
        rc = 2;
    base[kSize - 1] = 0x77;
    if (base[2 * kSize - 1] != 0x77)
        rc = 3;
    const std::uint8_t word[4] = {0x44, 0x33, 0x22, 0x11};
    for (int i = 0; i < 4; i++)
        base[kSize - 2 + i] = word[i];  // a run across the end lands at the start
    if (base[0] != 0x22 || base[1] != 0x11)
        rc = 4;
    GSFreeWrappedMemory(const_cast<std::uint8_t*>(base), kSize, 4);
    return rc;
}

TEST(WrappedMemory, WindowsShowTheSameBytes)
{
    EXPECT_EQ(checkMirror(), 0);
}

TEST(WrappedMemory, SeveralAllocationsAreIndependent)
{
    auto* a = static_cast<std::uint8_t*>(GSAllocateWrappedMemory(kSize, 4));
    auto* b = static_cast<std::uint8_t*>(GSAllocateWrappedMemory(kSize, 4));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a[10] = 1;
    b[10] = 2;
    EXPECT_EQ(a[kSize + 10], 1);
    EXPECT_EQ(b[kSize + 10], 2);
    GSFreeWrappedMemory(a, kSize, 4);
    GSFreeWrappedMemory(b, kSize, 4);
    GSFreeWrappedMemory(nullptr, kSize, 4);
}

// Two processes released at the same moment both get working memory.
TEST(WrappedMemory, TwoProcessesAllocateAtOnce)
{
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) != 1)
                _exit(10);
            _exit(checkMirror());
        }
    }
    close(gate[0]);
    // One write releases both children together.
    EXPECT_EQ(write(gate[1], "go", 2), 2);
    close(gate[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pid_t child : children) {
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (r == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "child did not finish";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
