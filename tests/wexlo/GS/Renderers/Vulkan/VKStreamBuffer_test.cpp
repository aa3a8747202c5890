// The stream ring: one table of cases run on the ring's bookkeeping over a fake fence source, then on a
// stream buffer of the Vulkan device with its real fences (skipped without a Vulkan driver).
#include "tests/common/log_capture.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;
	using quorel::testing::RunWithLog;

	// Counters as the device keeps them: the recording command buffer's, and the last completed one.
	class FakeFences final : public VKFenceSource
	{
	public:
		u64 CurrentFenceCounter() const override { return current; }
		u64 CompletedFenceCounter() const override { return completed; }
		void WaitForFenceCounter(u64 counter) override
		{
			waits++;
			completed = std::max(completed, counter);
		}

		u64 current = 1;
		u64 completed = 0;
		int waits = 0;
	};

	// What a case does with a ring and what it reads back, the same for both kinds.
	struct Ring
	{
		std::function<bool(u32, u32)> reserve;
		std::function<void(u32)> commit;
		std::function<void()> submit;
		// Waits until the submission `n` submissions after the case began has completed (1 = the first).
		std::function<void(u64)> complete;
		std::function<u32()> offset;
		std::function<u32()> space;
		std::function<const std::deque<std::pair<u64, u32>>&()> entries;
		// Fence waits the ring made, and the base counter the case began at.
		std::function<int()> waits;
		u64 base = 0;
	};

	struct Case
	{
		const char* name;
		// Returns the first failed check, or empty.
		std::function<std::string(Ring&)> run;
	};

#define RING_CHECK(cond)                                                                                                         \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(cond))                                                                                                             \
			return std::string("line ") + std::to_string(__LINE__) + ": " #cond;                                                 \
	} while (0)

	// Leaves a 1000-byte ring at offset 900 with the GPU known to be at 400 (after its next update):
	// the first command buffer wrote 400 bytes and completed, the second wrote 500 and is pending.
	std::string AheadOfTheGPU(Ring& r)
	{
		RING_CHECK(r.reserve(400, 1));
		r.commit(400);
		r.submit();
		RING_CHECK(r.reserve(500, 1));
		r.commit(500);
		r.submit();
		r.complete(1);
		return {};
	}

	// Leaves a 1000-byte ring at offset 100 behind the GPU at 300.
	std::string BehindTheGPU(Ring& r)
	{
		RING_CHECK(r.reserve(300, 1));
		r.commit(300);
		r.submit();
		RING_CHECK(r.reserve(600, 1));
		r.commit(600);
		r.submit();
		r.complete(1);
		RING_CHECK(r.reserve(150, 1)); // 151 bytes do not fit in the last 100: wraps to 0 with 299
		RING_CHECK(r.offset() == 0 && r.space() == 299);
		r.commit(100);
		return {};
	}

	const std::vector<Case>& Cases()
	{
		static const std::vector<Case> cases = {
			{"a fresh ring takes num_bytes + alignment up to its size at offset 0",
				[](Ring& r)
				{
					RING_CHECK(r.reserve(990, 10));
					RING_CHECK(r.offset() == 0 && r.space() == 1000);
					return std::string();
				}},
			{"everything written completed: the next reservation restarts at 0",
				[](Ring& r)
				{
					RING_CHECK(r.reserve(100, 1));
					r.commit(100);
					RING_CHECK(r.reserve(50, 16));
					RING_CHECK(r.offset() == 112);
					r.commit(50);
					r.submit();
					r.complete(1);
					RING_CHECK(r.reserve(10, 1));
					RING_CHECK(r.offset() == 0 && r.space() == 1000 && r.entries().empty() && r.waits() == 0);
					return std::string();
				}},
			{"ahead: required 100 fits at the end",
				[](Ring& r)
				{
					if (std::string f = AheadOfTheGPU(r); !f.empty())
						return f;
					RING_CHECK(r.reserve(99, 1));
					RING_CHECK(r.offset() == 900 && r.space() == 100 && r.waits() == 0);
					return std::string();
				}},
			{"ahead: required 300 wraps to 0 with space 399",
				[](Ring& r)
				{
					if (std::string f = AheadOfTheGPU(r); !f.empty())
						return f;
					RING_CHECK(r.reserve(299, 1));
					RING_CHECK(r.offset() == 0 && r.space() == 399 && r.waits() == 0);
					return std::string();
				}},
			{"ahead: required 400 does not wrap onto the GPU position and waits",
				[](Ring& r)
				{
					if (std::string f = AheadOfTheGPU(r); !f.empty())
						return f;
					RING_CHECK(r.reserve(399, 1));
					RING_CHECK(r.waits() == 1);
					RING_CHECK(r.offset() == 0 && r.space() == 1000 && r.entries().empty());
					return std::string();
				}},
			{"behind: required 199 fits with space 199",
				[](Ring& r)
				{
					if (std::string f = BehindTheGPU(r); !f.empty())
						return f;
					RING_CHECK(r.reserve(198, 1));
					RING_CHECK(r.offset() == 100 && r.space() == 199 && r.waits() == 0);
					return std::string();
				}},
			{"behind: required 200 waits for the second command buffer",
				[](Ring& r)
				{
					if (std::string f = BehindTheGPU(r); !f.empty())
						return f;
					RING_CHECK(r.reserve(199, 1));
					RING_CHECK(r.waits() == 1);
					RING_CHECK(r.offset() == 100 && r.space() == 799);
					RING_CHECK(r.entries().size() == 1 && r.entries().front() == std::make_pair(r.base + 2, 100u));
					return std::string();
				}},
			{"only the recording command buffer wrote: false without a wait, then true after a submit",
				[](Ring& r)
				{
					RING_CHECK(r.reserve(900, 1));
					r.commit(900);
					RING_CHECK(!r.reserve(199, 1));
					RING_CHECK(r.waits() == 0);
					r.submit();
					RING_CHECK(r.reserve(199, 1));
					RING_CHECK(r.waits() == 1 && r.offset() == 0 && r.space() == 1000);
					return std::string();
				}},
			{"two commits in one command buffer leave one entry at the second's end",
				[](Ring& r)
				{
					RING_CHECK(r.reserve(10, 1));
					r.commit(10);
					RING_CHECK(r.reserve(20, 4));
					r.commit(20);
					RING_CHECK(r.entries().size() == 1 && r.entries().back() == std::make_pair(r.base, 32u));
					return std::string();
				}},
		};
		return cases;
	}

	TEST(VKStreamRing, TheTableOverAFakeFenceSource)
	{
		for (const Case& c : Cases())
		{
			SCOPED_TRACE(c.name);
			FakeFences fences;
			VKStreamRing ring(&fences);
			ring.Reset(1000);
			Ring r;
			r.base = fences.current;
			r.reserve = [&](u32 n, u32 a) { return ring.ReserveMemory(n, a); };
			r.commit = [&](u32 n) { ring.CommitMemory(n); };
			r.submit = [&] { fences.current++; };
			r.complete = [&](u64 n) { fences.completed = r.base + n - 1; };
			r.offset = [&] { return ring.GetCurrentOffset(); };
			r.space = [&] { return ring.GetCurrentSpace(); };
			r.entries = [&]() -> const std::deque<std::pair<u64, u32>>& { return ring.GetTrackedFences(); };
			r.waits = [&] { return fences.waits; };
			EXPECT_EQ(c.run(r), "");
		}
	}

	TEST(VKStreamRing, ARequestAboveTheRingIsFatal)
	{
		// The second request's size plus its alignment passes 32 bits: it must not wrap into a small one.
		const struct
		{
			u32 num_bytes;
			u32 alignment;
			const char* line;
		} cases[] = {
			{991, 10, "Attempting to allocate 991 bytes from a 1000 byte stream buffer"},
			{0xFFFFFF00u, 0x100, "Attempting to allocate 4294967040 bytes from a 1000 byte stream buffer"},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.line);
			const ChildOutput out = RunWithLog(
				[&c]
				{
					FakeFences fences;
					VKStreamRing ring(&fences);
					ring.Reset(1000);
					ring.ReserveMemory(c.num_bytes, c.alignment);
					std::fprintf(stderr, "STILL RUNNING\n");
					return 0;
				});
			EXPECT_NE(out.exitCode, 0) << out.output;
			EXPECT_NE(out.output.find(c.line), std::string::npos) << out.output;
			EXPECT_NE(out.output.find("Stream buffer overflow"), std::string::npos) << out.output;
			EXPECT_EQ(out.output.find("STILL RUNNING"), std::string::npos) << out.output;
		}
	}

	PFN_vkWaitForFences s_real_wait;
	int s_waits = 0;
	VKAPI_ATTR VkResult VKAPI_CALL CountedWait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t)
	{
		s_waits++;
		return s_real_wait(d, n, f, all, t);
	}

	TEST(VKStreamBuffer, TheTableOnTheDevicesFences)
	{
		GSConfig = WexloConfig::GSOptions();
		if (GSDeviceVK::GetAdapterInfo().empty())
			GTEST_SKIP() << "no Vulkan device on this machine";
		GSConfig.UseDebugDevice = true;
		const ChildOutput out = RunWithLog(
			[]
			{
				g_gs_device.reset(new GSDeviceVK());
				GSDeviceVK& device = *static_cast<GSDeviceVK*>(g_gs_device.get());
				if (!device.Create(GSVSyncMode::Disabled, false))
					return 1;
				s_real_wait = vkWaitForFences;
				vkWaitForFences = CountedWait;
				int failures = 0;
				for (const Case& c : Cases())
				{
					VKStreamBuffer buffer;
					if (!buffer.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 1000))
						return 2;
					Ring r;
					r.base = device.GetCurrentFenceCounter();
					const int waits_before = s_waits;
					r.reserve = [&](u32 n, u32 a) { return buffer.ReserveMemory(n, a); };
					r.commit = [&](u32 n)
					{
						std::memset(buffer.GetCurrentHostPointer(), 0xA5, n);
						buffer.CommitMemory(n);
					};
					r.submit = [&] { device.ExecuteCommandBuffer(GSDeviceVK::WaitType::None); };
					r.complete = [&](u64 n) { device.WaitForFenceCounter(r.base + n - 1); };
					r.offset = [&] { return buffer.GetCurrentOffset(); };
					r.space = [&] { return buffer.GetCurrentSpace(); };
					r.entries = [&]() -> const std::deque<std::pair<u64, u32>>& { return buffer.GetRing().GetTrackedFences(); };
					// The case's own fence waits: those of `complete` are the device's, not the ring's.
					int complete_waits = 0;
					r.complete = [&, inner = r.complete](u64 n)
					{
						const int before = s_waits;
						inner(n);
						complete_waits += s_waits - before;
					};
					r.waits = [&] { return s_waits - waits_before - complete_waits; };
					const std::string failure = c.run(r);
					if (!failure.empty())
					{
						std::fprintf(stderr, "CASE FAILED %s: %s\n", c.name, failure.c_str());
						failures++;
					}
					// Everything recorded completes before the next case, so each starts from an idle device.
					device.ExecuteCommandBuffer(GSDeviceVK::WaitType::Sleep);
				}
				vkWaitForFences = s_real_wait;
				device.Destroy();
				g_gs_device.reset();
				return failures;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_EQ(out.output.find("CASE FAILED"), std::string::npos) << out.output;
		EXPECT_EQ(out.output.find("Validation Error"), std::string::npos) << out.output;
		EXPECT_EQ(out.output.find("has not been destroyed"), std::string::npos) << out.output;
	}
} // namespace
