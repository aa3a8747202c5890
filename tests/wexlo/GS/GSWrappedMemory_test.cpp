// The mirrored store behind GS local memory.

#include "wexlo/GS/GSWrappedMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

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
			base[kSize - 2 + i] = word[i]; // a run across the end lands at the start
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
		for (pid_t& child : children)
		{
			child = fork();
			ASSERT_GE(child, 0);
			if (child == 0)
			{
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
		for (pid_t child : children)
		{
			int status = 0;
			pid_t r = 0;
			while ((r = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			if (r == 0)
			{
				kill(child, SIGKILL);
				waitpid(child, &status, 0);
				ADD_FAILURE() << "child did not finish";
				continue;
			}
			ASSERT_TRUE(WIFEXITED(status));
			EXPECT_EQ(WEXITSTATUS(status), 0);
		}
	}

	// Waits at most 30 s for a child; false (after killing it) when it did not finish.
	bool waitForChild(pid_t child, int& status)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		pid_t r = 0;
		while ((r = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		if (r != 0)
			return true;
		kill(child, SIGKILL);
		waitpid(child, &status, 0);
		return false;
	}

	// A failed allocation returns null and says why on standard error. Each case runs in a child under a
	// resource limit that makes one step fail: no descriptor for the memory object, or no address space
	// for the mapping.
	TEST(WrappedMemory, FailuresReturnNullAndNameTheCause)
	{
		struct Case
		{
			int resource;
			rlim_t limit;
			std::string want;
		};
		const Case cases[] = {
			{RLIMIT_NOFILE, 0, std::string("Failed to open /GS.mem due to ") + std::strerror(EMFILE) + "\n"},
			{RLIMIT_AS, 1 << 20, std::string("Failed to reserve memory due to ") + std::strerror(ENOMEM) + "\n"},
		};
		for (const Case& c : cases)
		{
			int out[2];
			ASSERT_EQ(pipe(out), 0);
			const pid_t child = fork();
			ASSERT_GE(child, 0);
			if (child == 0)
			{
				close(out[0]);
				if (dup2(out[1], STDERR_FILENO) < 0)
					_exit(10);
				const rlimit rl{c.limit, c.limit};
				if (setrlimit(c.resource, &rl) != 0)
					_exit(11);
				_exit(GSAllocateWrappedMemory(kSize, 4) == nullptr ? 0 : 12);
			}
			close(out[1]);
			int status = 0;
			const bool finished = waitForChild(child, status);
			std::string text;
			char buf[256];
			ssize_t n;
			while ((n = read(out[0], buf, sizeof buf)) > 0)
				text.append(buf, static_cast<std::size_t>(n));
			close(out[0]);
			ASSERT_TRUE(finished) << c.want;
			ASSERT_TRUE(WIFEXITED(status)) << c.want;
			EXPECT_EQ(WEXITSTATUS(status), 0) << c.want;
			EXPECT_EQ(text, c.want);
		}
	}

} // namespace
