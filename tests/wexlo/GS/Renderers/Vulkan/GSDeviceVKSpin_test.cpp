// The Vulkan device's GPU spin for readbacks: the spin decision as a table, a spin after a readback on
// the machine's Vulkan driver (skipped without one) reporting its times, and the clock calibration.
#include "vk_device_kit.h"

#include "wexlo/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
	using quorel::testing::ChildOutput;

	TEST(GSDeviceVKSpin, TheSpinDecision)
	{
		// rate in iterations per nanosecond: minimum 400 000 ns (halved when calibrated), margin 200 000 ns,
		// maximum 16 000 000 ns and never below 1024 iterations.
		const struct
		{
			// The fixed times are turned into iterations by this rate before they meet the
			// request: at 0.001 the minimum of 400 000 ns is 400 iterations, and at 0.00001 the
			// maximum would be 160, so the floor of 1024 applies.
			double rate;
			u32 requested;
			bool calibrated;
			// Expected spin length in iterations, where 0 means no spin. A zero rate makes minimum
			// and margin 0, so even a request of 1 passes through.
			u32 cycles;
		} cases[] = {
			{0.001, 600, false, 0},   // minimum 400 + margin 200: not above
			{0.001, 601, false, 201}, // above: requested - minimum
			{0.001, 401, true, 201},  // calibrated: minimum 200, margin 200
			{0.001, 400, true, 0},
			{0.001, 1000000, false, 16000},  // cut to the maximum
			{0.00001, 1000000, false, 1024}, // the maximum's floor
			{0.0, 0, false, 0},
			{0.0, 1, false, 1},
			{0.0, 5000, true, 1024},
		};
		for (const auto& c : cases)
		{
			// The rows share one expectation, so a failure needs the trace to tell which row it
			// came from.
			SCOPED_TRACE(testing::Message() << c.rate << " " << c.requested << " " << c.calibrated);
			EXPECT_EQ(GSDeviceVK::ComputeSpinCycles(c.rate, c.requested, c.calibrated), c.cycles);
		}
	}

	class GSDeviceVKSpinTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// Must hold the driver's entry point before CountSubmit is installed, because CountSubmit
	// forwards through it.
	PFN_vkQueueSubmit s_real_submit;
	// Counts VkSubmitInfo entries, while s_submits counts calls; one call may carry several
	// entries.
	int s_submits_with_semaphores = 0;
	int s_submits = 0;
	VKAPI_ATTR VkResult VKAPI_CALL CountSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f)
	{
		s_submits++;
		for (uint32_t i = 0; i < n; i++)
			s_submits_with_semaphores += (s[i].signalSemaphoreCount + s[i].waitSemaphoreCount) != 0;
		return s_real_submit(q, n, s, f);
	}

	TEST_F(GSDeviceVKSpinTest, ASpinAfterAReadbackReportsItsTimes)
	{
		const ChildOutput out = vktest::OnDevice(
			[]
			{
				GSConfig.HWSpinGPUForReadbacks = true;
				GSConfig.UseDebugDevice = true;
			},
			nullptr,
			[](GSDeviceVK& device)
			{
				if (!device.IsSpinningSupported())
				{
					std::fprintf(stderr, "SKIP no spinning\n");
					return;
				}
				// The software driver spins on its one graphics queue: no semaphores at all.
				VK_CHECK(device.IsSpinQueueGraphicsQueue());
				for (const GSDeviceVK::SpinResources& r : device.GetSpinResources())
					VK_CHECK(r.semaphore == VK_NULL_HANDLE && r.fence != VK_NULL_HANDLE && r.command_buffer != VK_NULL_HANDLE);
				VK_CHECK_EQ(device.GetSpinTimer(), 0u);

				// A readback arms the spin for 30 frames.
				std::unique_ptr<GSTextureVK> rt = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, 4, 4, 1);
				rt->SetState(GSTexture::StateCleared);
				std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(4, 4, GSTexture::Format::RGBA8);
				dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt.get(), GSVector4i(0, 0, 4, 4), 0, true);
				dl->Flush();
				VK_CHECK_EQ(device.GetSpinTimer(), 30u);
				// No spin has been measured yet. The zero rate lets a first short spin through,
				// and gives the check for a positive rate below its meaning.
				VK_CHECK(device.GetSpinManager().SpinRate() == 0.0);

				// Hooked only after the readback, so the counts start with the loop below.
				s_real_submit = vkQueueSubmit;
				vkQueueSubmit = CountSubmit;
				// Frames with work: each submission asks for a spin, the first uncalibrated one runs.
				for (int i = 0; i < 3; i++)
				{
					rt->SetState(GSTexture::StateCleared);
					rt->CommitClear();
					device.ExecuteCommandBuffer(GSDeviceVK::WaitType::Sleep);
				}
				// The GPU has to finish before the scan can collect completed command buffers; the
				// rate and event times checked below depend on that order.
				device.WaitForGPUIdle();
				device.ScanForCommandBufferCompletion();
				std::fprintf(stderr, "SUBMITS %d WITH SEMAPHORES %d\n", s_submits, s_submits_with_semaphores);
				// The loop itself asks for three submissions, so a larger count shows that
				// something more, the spin, was submitted.
				VK_CHECK(s_submits > 3);
				VK_CHECK_EQ(s_submits_with_semaphores, 0);
				VK_CHECK(device.GetSpinManager().SpinRate() > 0.0);

				const ReadbackSpinManager& m = device.GetSpinManager();
				const std::vector<ReadbackSpinManager::Event>& frame = m.Frame(m.CurrentFrame());
				int timed = 0;
				for (const ReadbackSpinManager::Event& e : frame)
				{
					// Only events with a non-negative size and an end time already filled in are
					// counted.
					if (e.size >= 0 && e.end != 0)
					{
						timed++;
						// The difference is read as signed 32 bits, so an end past a counter wrap
						// is still later: begin 0xFFFFFFF0 and end 0x10 give 32.
						VK_CHECK(static_cast<s32>(e.end - e.begin) >= 0);
					}
				}
				std::fprintf(stderr, "EVENTS %zu TIMED %d RATE %g\n", frame.size(), timed, m.SpinRate());
				VK_CHECK(timed >= 2);
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	PFN_vkGetCalibratedTimestampsEXT s_real_calibrated;
	int s_calibration_calls = 0;
	// In nanoseconds: 150000 appears in the log as 150us.
	u64 s_deviation = 0;
	VKAPI_ATTR VkResult VKAPI_CALL FakeCalibrated(
		VkDevice, uint32_t n, const VkCalibratedTimestampInfoEXT*, uint64_t* t, uint64_t* dev)
	{
		s_calibration_calls++;
		// Both slots are written only when the caller asked for two clocks. The fixed pair, device
		// ticks first and host time second, makes the resulting offset predictable: a scale of 1.0
		// would give 4999000.
		if (n == 2)
		{
			t[0] = 1000;
			t[1] = 5000000;
		}
		*dev = s_deviation;
		return VK_SUCCESS;
	}

	TEST_F(GSDeviceVKSpinTest, TheCalibrationRetriesAHighDeviationThenUsesIt)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				if (!device.GetOptionalExtensions().vk_ext_calibrated_timestamps)
				{
					std::fprintf(stderr, "SKIP no calibrated timestamps\n");
					return;
				}
				VK_CHECK(device.GetCalibratedTimestampType() == VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT ||
					device.GetCalibratedTimestampType() == VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT);
				// Creation calibrated on the driver's clocks already; what follows is on the fake ones.
				std::fprintf(stderr, "FAKE CLOCKS\n");
				s_real_calibrated = vkGetCalibratedTimestampsEXT;
				vkGetCalibratedTimestampsEXT = FakeCalibrated;
				// Nanoseconds per device tick depend on the driver, so the expected offset is
				// built from the device's own scale.
				const double scale = device.GetSpinTimestampScale();

				s_deviation = 50000;
				VK_CHECK(device.CalibrateSpinTimestamp());
				VK_CHECK_EQ(s_calibration_calls, 1);
				std::fprintf(stderr, "LOW DONE\n");

				s_calibration_calls = 0;
				s_deviation = 150000;
				VK_CHECK(device.CalibrateSpinTimestamp());
				// The fake reports the same high deviation on every call, so the retries run out
				// after four calls and the last reading is still accepted.
				VK_CHECK_EQ(s_calibration_calls, 4);
				VK_CHECK(device.GetSpinTimestampOffset() == 5000000.0 - scale * 1000.0);
				// Put back before the callback returns, so later device work sees the driver's
				// function again.
				vkGetCalibratedTimestampsEXT = s_real_calibrated;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		// This line is missing when the child returned early for lack of the extension. When
		// present, FAKE CLOCKS was printed before it, so the substr below has a valid start.
		if (vktest::Has(out.output, "LOW DONE"))
		{
			// Drops the log of device creation, where the driver's real clocks may have caused a
			// warning of their own.
			const std::string fake = out.output.substr(out.output.find("FAKE CLOCKS"));
			const std::string warning = "vkGetCalibratedTimestampsEXT returned high max deviation of 150us";
			const size_t at = fake.find(warning);
			EXPECT_NE(at, std::string::npos) << out.output;
			EXPECT_EQ(fake.find(warning, at + 1), std::string::npos) << "warned once\n" << out.output;
			// The first mention of a high deviation must lie inside the 150us warning; an earlier
			// one would come from the 50 000 ns calibration.
			EXPECT_EQ(fake.find("high max deviation"), at + warning.find("high max deviation")) << "not for the low deviation\n"
																								<< out.output;
		}
	}
} // namespace
