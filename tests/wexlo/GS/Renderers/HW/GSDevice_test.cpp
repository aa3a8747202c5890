// The device base on the CPU test device: the texture pool, pending clears, copy areas, pacing,
// the conversion-shader vocabulary and the overlay textures.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/ImGui/ImGuiTextures.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <set>

namespace
{
	using Format = GSTexture::Format;
	using quorel::testing::RunWithLog;

	// Value initialisation first, so a capability that is not passed in keeps its default and a
	// test varies just these two.
	GSDeviceFeatures Features(bool prefer_new_textures, bool depth_feedback)
	{
		GSDeviceFeatures f{};
		f.prefer_new_textures = prefer_new_textures;
		f.depth_feedback = depth_feedback;
		return f;
	}

	// GetPoolSize(1) counts pooled targets and GetPoolSize(0) pooled plain textures; other tests
	// here rely on the same split.
	TEST(GSDevicePool, ReusesTheMostRecentExactMatch)
	{
		GSDeviceCPU device;
		GSTexture* a = device.CreateRenderTarget(64, 32, Format::RGBA8);
		GSTexture* b = device.CreateRenderTarget(64, 32, Format::RGBA8);
		// The order matters: b goes in last, so it is the most recent match and must come out
		// first below.
		device.Recycle(a);
		device.Recycle(b);
		device.AgePool(); // a new pool frame, so that both may be taken without prefer_reuse

		// Requests that differ in any of usage, format, size or levels create a new texture.
		struct Case
		{
			TextureUsage usage;
			int w, h, levels;
			Format format;
		};
		// The pooled pair is a one-level 64x32 RGBA8 render target. Each row departs from that in
		// a single field, so a lookup that ignored that field would hand out a or b.
		const Case misses[] = {{UsageTexture, 64, 32, 1, Format::RGBA8}, {UsageRenderTarget, 64, 32, 1, Format::RGB10A2},
			{UsageRenderTarget, 32, 32, 1, Format::RGBA8}, {UsageRenderTarget, 64, 16, 1, Format::RGBA8},
			{UsageRenderTarget, 64, 32, 2, Format::RGBA8}, {static_cast<TextureUsage>(6), 64, 32, 1, Format::RGBA8}};
		for (const Case& c : misses)
		{
			// The last argument is prefer_reuse. With it set the same-frame rule cannot be what
			// causes the miss, only the mismatch can.
			GSTexture* t = device.FetchSurface(c.usage, c.w, c.h, c.levels, c.format, false, true);
			EXPECT_NE(t, a);
			EXPECT_NE(t, b);
			// Deleted rather than recycled, so that the pool still holds exactly a and b when it
			// is counted after the loop.
			delete t;
		}
		EXPECT_EQ(device.GetPoolSize(1), 2u);
		EXPECT_EQ(device.CreateRenderTarget(64, 32, Format::RGBA8, true, false), b);
		EXPECT_EQ(device.CreateRenderTarget(64, 32, Format::RGBA8, true, false), a);
		EXPECT_EQ(device.GetPoolSize(1), 0u);
		// The usage counts pooled textures only: a and b are still alive here, but they have left
		// the pool.
		EXPECT_EQ(device.GetPoolMemoryUsage(), 0u);
		delete a;
		delete b;
	}

	TEST(GSDevicePool, ATextureRecycledThisFrameIsTakenOnlyFromAFullPool)
	{
		// The boundary lies at 300 pooled entries: with 299 a match from this frame is passed
		// over, with 300 it is taken.
		struct Case
		{
			size_t pooled;
			bool reused;
		};
		for (const Case c : {Case{299, false}, Case{300, true}})
		{
			GSDeviceCPU device;
			std::vector<GSTexture*> fillers;
			// Two places are left for the matching textures, so 299 means 297 fillers. Writing i +
			// 2 avoids subtracting from an unsigned count.
			for (size_t i = 0; i + 2 < c.pooled; i++)
				fillers.push_back(device.CreateTexture(8, 8, 1, Format::R8));
			// Two matches recycled this frame: the more recent one is the one taken.
			GSTexture* older = device.CreateTexture(16, 16, 1, Format::RGBA8);
			// Everything is created before anything is recycled; otherwise a later creation could
			// take an earlier texture back out and the count would fall short.
			GSTexture* wanted = device.CreateTexture(16, 16, 1, Format::RGBA8);
			for (GSTexture* t : fillers)
				device.Recycle(t);
			device.Recycle(older);
			device.Recycle(wanted);
			ASSERT_EQ(device.GetPoolSize(0), c.pooled);

			// AgePool has not run since the recycling, so both candidates still belong to the
			// current frame.
			GSTexture* got = device.FetchSurface(UsageTexture, 16, 16, 1, Format::RGBA8, false, false);
			EXPECT_EQ(got == wanted, c.reused) << c.pooled << " pooled";
			// With prefer_reuse the same-frame rule does not apply.
			GSTexture* again = device.FetchSurface(UsageTexture, 16, 16, 1, Format::RGBA8, false, true);
			// The second result mirrors the first. At 299 the first fetch made a new texture, so
			// wanted is still pooled and comes out now. At 300 wanted is already gone and older is
			// the match that remains.
			EXPECT_EQ(again == wanted, !c.reused) << c.pooled << " pooled";
			delete got;
			delete again;
			// The two fetched textures have left the pool and are deleted by hand; the purge takes
			// the fillers and whatever match is still pooled.
			device.PurgePool();
		}
	}

	TEST(GSDevicePool, RecyclingBeyondTheLimitKeepsYoungEntries)
	{
		GSDeviceCPU device;
		std::vector<GSTexture*> targets;
		for (int i = 0; i < 301; i++)
			targets.push_back(device.CreateRenderTarget(4, 4, Format::RGBA8));
		// One target goes in ahead of the others, so that a single entry has aged when the pool
		// passes its limit.
		device.Recycle(targets[0]);
		for (int i = 0; i < 19; i++)
			device.AgePool(); // the oldest target is 19 frames old: young for a target
		for (int i = 1; i < 301; i++)
			device.Recycle(targets[i]);
		// The limit of 300 is not a hard cap. The 301st entry goes over it, yet the oldest one is
		// at age 19, one short of the 20 at which a target dies, so nothing is destroyed.
		EXPECT_EQ(device.GetPoolSize(1), 301u);
		EXPECT_EQ(device.LiveTextures(), 301);
		device.PurgePool();
		EXPECT_EQ(device.LiveTextures(), 0);
	}

	TEST(GSDevicePool, UnusedTexturesDieAfterTenFramesAndTargetsAfterTwenty)
	{
		GSDeviceCPU device;
		GSTexture* texture = device.CreateTexture(8, 8, 1, Format::RGBA8);
		GSTexture* target = device.CreateRenderTarget(8, 8, Format::RGBA8);
		// The log lines are built while both textures exist. Once the pool has destroyed them,
		// IdOf would read a deleted object.
		const std::string texture_death = "DestroyTexture " + std::to_string(GSDeviceCPU::IdOf(texture));
		const std::string target_death = "DestroyTexture " + std::to_string(GSDeviceCPU::IdOf(target));
		device.Recycle(texture);
		device.Recycle(target);
		// Looks in the device's call log instead of at the texture, which may be gone by the time
		// it is asked.
		const auto dead = [&](const std::string& line)
		{
			const auto& calls = device.Calls();
			return std::find(calls.begin(), calls.end(), line) != calls.end();
		};
		for (int frame = 1; frame <= 20; frame++)
		{
			device.AgePool();
			// Checked on every frame, so dying too early fails as well as dying too late: the
			// texture must survive frame 9 and be gone at frame 10, the target must survive frame
			// 19 and be gone at 20.
			EXPECT_EQ(dead(texture_death), frame >= 10) << "after AgePool " << frame;
			EXPECT_EQ(dead(target_death), frame >= 20) << "after AgePool " << frame;
		}
		EXPECT_EQ(device.GetPoolMemoryUsage(), 0u);
	}

	TEST(GSDevicePool, ACreationFailurePurgesThePoolAndRetriesOnce)
	{
		// The lambda's return value comes back as exitCode and what it logged as output. Each
		// failing step returns its own number, which tells which one broke.
		const auto child = RunWithLog(
			[]
			{
				GSDeviceCPU device;
				// Gives the purge something to destroy; the pool must be seen to be emptied by the
				// failed creation.
				device.Recycle(device.CreateTexture(32, 32, 1, Format::RGBA8));
				// Counts the CreateSurface calls still to fail. With 1 the first attempt fails and
				// the retry after the purge succeeds; with 2, further down, both attempts fail and
				// the caller gets null.
				device.fail_create_surface = 1;
				GSTexture* t = device.CreateRenderTarget(100, 50, Format::RGBA8);
				// One live texture means the pooled 32x32 one was really destroyed and the new
				// target is all that is left.
				if (!t || device.GetPoolSize(0) != 0 || device.GetPoolMemoryUsage() != 0 || device.LiveTextures() != 1)
					return 1;
				delete t;
				device.fail_create_surface = 2;
				// The height of 0 is raised to 1 before the allocation, which is why the messages
				// checked below say 70x1.
				if (device.CreateRenderTarget(70, 0, Format::RGBA8))
					return 2;
				// Failed attempts count too: one call for the 32x32 texture, two for 100x50 and
				// two for 70x1 make 5. A third attempt anywhere would change the sum.
				return device.Count("CreateSurface") == 5 ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(
			child.output.find("GS: Memory allocation failure for 100x50 texture. Purging pool and retrying."), std::string::npos)
			<< child.output;
		EXPECT_NE(
			child.output.find("GS: Memory allocation failure for 70x1 texture. Purging pool and retrying."), std::string::npos)
			<< child.output;
		EXPECT_NE(child.output.find("GS: Memory allocation failure for 70x1 texture after purging pool."), std::string::npos)
			<< child.output;
		// The retry for 100x50 succeeded, so the second message must not appear for that size.
		EXPECT_EQ(child.output.find("100x50 texture after purging pool"), std::string::npos) << child.output;
	}

	TEST(GSDevicePool, CountsFourBytesATexelOrOneForR8AndNotTheLevels)
	{
		GSDeviceCPU device;
		GSTexture* rgba = device.CreateRenderTarget(16, 8, Format::RGBA8);
		GSTexture* r8 = device.CreateTexture(16, 8, 1, Format::R8);
		// A level count of -1 asks for the full chain: 32, 16, 8, 4, 2, 1 are 6 levels.
		GSTexture* mips = device.CreateTexture(32, 32, -1, Format::RGBA16F);
		EXPECT_EQ(mips->GetMipmapLevels(), 6);
		device.Recycle(rgba);
		device.Recycle(r8);
		device.Recycle(mips);
		// 16 x 8 x 4 is 512, 16 x 8 x 1 is 128 and 32 x 32 x 4 is 4096. The RGBA16F texture counts
		// four bytes a texel although its texels take eight, and its five smaller levels add
		// nothing.
		EXPECT_EQ(device.GetPoolMemoryUsage(), 512u + 128u + 4096u);
		// Taking a texture out subtracts what recycling it added, here 128, so the sum cannot
		// drift over many round trips.
		EXPECT_EQ(device.CreateTexture(16, 8, 1, Format::R8), r8);
		EXPECT_EQ(device.GetPoolMemoryUsage(), 512u + 4096u);
		device.Recycle(r8);
		device.PurgePool();
		EXPECT_EQ(device.GetPoolMemoryUsage(), 0u);
		EXPECT_EQ(device.LiveTextures(), 0);
	}

	TEST(GSDevicePool, ASteadyFrameAllocatesNothing)
	{
		GSDeviceCPU device;
		// One frame as a renderer would run it: take everything, give everything back, then age
		// the pool. Recycling before AgePool is what lets the next frame take the textures again
		// with prefer_reuse off, since by then they belong to an earlier frame.
		const auto frame = [&]
		{
			GSTexture* rt = device.CreateRenderTarget(640, 448, Format::RGBA8, true, false);
			GSTexture* ds = device.CreateDepthStencil(640, 448, true, false);
			GSTexture* tex = device.CreateTexture(256, 256, 1, Format::RGBA8, false);
			GSTexture* tmp = device.CreateCompatible(rt, false, false);
			for (GSTexture* t : {tmp, tex, ds, rt})
				device.Recycle(t);
			device.AgePool();
		};
		// The first frame fills the empty pool and is the only one allowed to allocate; the
		// baseline is read after it.
		frame();
		const size_t created = device.Count("CreateSurface");
		for (int i = 0; i < 50; i++)
			frame();
		EXPECT_EQ(device.Count("CreateSurface"), created);
		// Each texture is taken out again every frame, so over 50 frames none reaches the age at
		// which unused ones die.
		EXPECT_EQ(device.Count("DestroyTexture"), 0u);
	}

	TEST(GSDevicePool, SizesAreClampedAndTargetsGetTheirInitialState)
	{
		// The second argument is the largest texture size the device accepts, the upper bound for
		// the clamping below.
		GSDeviceCPU device({}, 4096);
		GSTexture* tiny = device.CreateRenderTarget(0, 0, Format::RGBA8, true);
		EXPECT_EQ(tiny->GetSize(), GSVector2i(1, 1));
		EXPECT_EQ(tiny->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(tiny->GetClearValue(), 0u);
		// 5000 is cut to 4096 and -3 raised to 1. Without a clear the target starts as
		// invalidated, so its content counts as undefined.
		GSTexture* huge = device.CreateRenderTarget(5000, -3, Format::RGBA8, false);
		EXPECT_EQ(huge->GetSize(), GSVector2i(4096, 1));
		EXPECT_EQ(huge->GetState(), GSTexture::StateInvalidated);
		// A reused target is reset as asked; a plain texture keeps its state.
		device.ClearRenderTarget(huge, 0xFF00FF00u);
		device.Recycle(huge);
		// 9000 is clamped to 4096 before the pool is searched, which is why it matches the 4096x1
		// target. The pending clear to 0xFF00FF00 must not survive the reuse.
		GSTexture* reused = device.CreateRenderTarget(9000, 1, Format::RGBA8, true);
		EXPECT_EQ(reused, huge);
		EXPECT_EQ(reused->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(reused->GetClearValue(), 0u);
		GSTexture* plain = device.CreateTexture(4, 4, 1, Format::RGBA8);
		EXPECT_EQ(plain->GetState(), GSTexture::StateDirty);
		for (GSTexture* t : {tiny, reused, plain})
			delete t;
	}

	TEST(GSDevicePool, TheCapabilityProfileChoosesUsagesAndReuse)
	{
		for (const bool feedback : {false, true})
		{
			GSDeviceCPU device(Features(false, feedback));
			GSTexture* ds = device.CreateDepthStencil(8, 8);
			// With depth feedback the depth stencil carries an extra usage bit, 5 instead of 1.
			// Usage is part of the pool match, so the two kinds never stand in for each other.
			EXPECT_EQ(ds->GetUsage(), feedback ? 5 : 1);
			EXPECT_EQ(ds->GetFormat(), Format::D32FS8);
			delete ds;
		}
		// CreateTexture honours "no reuse" only where the device prefers new textures.
		for (const bool prefer_new : {false, true})
		{
			GSDeviceCPU device(Features(prefer_new, false));
			GSTexture* t = device.CreateTexture(8, 8, 1, Format::RGBA8);
			device.Recycle(t);
			// t was recycled in this very frame, and false asks for no reuse. A device that does
			// not prefer new textures ignores the request and returns t all the same.
			GSTexture* again = device.CreateTexture(8, 8, 1, Format::RGBA8, false);
			EXPECT_EQ(again == t, !prefer_new);
			delete again;
			device.PurgePool();
		}
	}

	TEST(GSDevicePool, ARecycledTextureIsRefusedASecondTimeAndNullIsIgnored)
	{
		const auto child = RunWithLog(
			[]
			{
				GSDeviceCPU device;
				GSTexture* t = device.CreateTexture(8, 8, 1, Format::RGBA8);
				device.Recycle(nullptr);
				device.Recycle(t);
				// The refused call must leave the bookkeeping alone: still one entry and 8 x 8 x 4
				// = 256 bytes, not two entries and 512.
				device.Recycle(t);
				if (device.GetPoolSize(0) != 1 || device.GetPoolMemoryUsage() != 256)
					return 1;
				GSTexture* first = device.CreateTexture(8, 8, 1, Format::RGBA8);
				// The pool is empty by now, so this has to be a new texture. Had t been entered
				// twice, two owners would now share it.
				GSTexture* second = device.CreateTexture(8, 8, 1, Format::RGBA8);
				if (first != t || second == t)
					return 2;
				// Taken out of the pool, it may be recycled again.
				device.Recycle(first);
				device.Recycle(second);
				return device.GetPoolSize(0) == 2 ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("GS: Refusing to recycle a 8x8 texture that is already in the pool."), std::string::npos)
			<< child.output;
	}

	TEST(GSDevicePool, DestroyReleasesOutputsAndThePoolAndClearCurrentKeepsThePool)
	{
		GSDeviceCPU device;
		// CreateSurface goes past the pool, so the device owns this texture through SetOutputs
		// alone.
		GSTexture* merge = device.CreateSurface(UsageRenderTarget, 8, 8, 1, Format::RGBA8);
		// One texture fills both outputs. ClearCurrent must release it once, not once for each
		// role.
		device.SetOutputs(merge, merge);
		device.Recycle(device.CreateTexture(4, 4, 1, Format::RGBA8));
		device.ClearCurrent();
		EXPECT_EQ(device.GetCurrent(), nullptr);
		// The one left is the pooled 4x4 texture; the shared output is gone.
		EXPECT_EQ(device.LiveTextures(), 1);
		// Outputs are set again, this time with one of them null, so that Destroy has an output, a
		// pooled texture and the colclip target to release together.
		device.SetOutputs(device.CreateSurface(UsageRenderTarget, 8, 8, 1, Format::RGBA8), nullptr);
		device.ColclipTarget() = device.CreateRenderTarget(8, 8, Format::RGBA16, false);
		device.Destroy();
		EXPECT_EQ(device.LiveTextures(), 0);
		EXPECT_EQ(device.GetPoolSize(0), 0u);
		EXPECT_EQ(device.ColclipTarget(), nullptr);
	}

	TEST(GSDeviceClears, PendingClearsAndCopiesOfClearedTextures)
	{
		GSDeviceCPU device;
		GSTexture* src = device.CreateRenderTarget(8, 8, Format::RGBA8);
		GSTexture* dst = device.CreateRenderTarget(8, 8, Format::RGBA8, false);
		device.ClearRenderTarget(src, 0x11223344u);
		EXPECT_FALSE(device.ProcessClearsBeforeCopy(src, dst, false)) << "the destination holds no clear";
		// One off in the lowest byte: two pending clears only make a copy needless when their
		// colours are equal.
		device.ClearRenderTarget(dst, 0x11223345u);
		EXPECT_FALSE(device.ProcessClearsBeforeCopy(src, dst, false));
		device.ClearRenderTarget(dst, 0x11223344u);
		EXPECT_TRUE(device.ProcessClearsBeforeCopy(src, dst, false));
		device.InvalidateRenderTarget(dst);
		// With true as the last argument the destination's old content does not matter. It takes
		// over the source's pending clear, and no texels are copied.
		EXPECT_TRUE(device.ProcessClearsBeforeCopy(src, dst, true));
		EXPECT_EQ(dst->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(dst->GetClearColor(), 0x11223344u);

		// Depth compares as floats: 0.0 and -0.0 are one clear.
		GSTexture* ds_src = device.CreateDepthStencil(8, 8);
		GSTexture* ds_dst = device.CreateDepthStencil(8, 8);
		device.ClearDepth(ds_src, 0.0f);
		// The bit patterns of 0.0 and -0.0 differ, so comparing the stored values as integers
		// would wrongly ask for a copy.
		device.ClearDepth(ds_dst, -0.0f);
		EXPECT_TRUE(device.ProcessClearsBeforeCopy(ds_src, ds_dst, false));

		// The clear is carried out when the texture is next copied: a full copy of a cleared source is
		// only a clear of the destination; a partial one copies the cleared texels.
		device.CopyRect(src, dst, GSVector4i(0, 0, 8, 8), 0, 0);
		EXPECT_EQ(device.Count("ResolveClear"), 0u);
		GSTexture* other = device.CreateRenderTarget(8, 8, Format::RGBA8, false);
		// The 2x2 source area lands on x 5 to 6 and y 6 to 7, so texel (6, 7) checked next is its
		// far corner. A partial copy needs real texels, so the source's clear is carried out and
		// the source turns dirty.
		device.CopyRect(src, other, GSVector4i(2, 2, 4, 4), 5, 6);
		EXPECT_EQ(static_cast<GSTextureCPU*>(other)->PixelRGBA8(6, 7), 0x11223344u);
		EXPECT_EQ(src->GetState(), GSTexture::StateDirty);
		for (GSTexture* t : {src, dst, ds_src, ds_dst, other})
			delete t;
	}

	TEST(GSDeviceCopyArea, MostOfTheTextureCopiesAllOfItElseAlignedToFour)
	{
		const GSVector4i texture(0, 0, 100, 100);
		struct Case
		{
			GSVector4i area, expected;
		};
		// Below 95 % of the area, low edges round down and high edges round up to a multiple of
		// four, then clamp to the texture. For 9,13,30,31 that gives 8,12,32,32; for the bottom
		// edge 101 it gives 104, clamped to 100.
		const Case cases[] = {
			{GSVector4i(0, 0, 95, 100), texture}, // exactly 95 %
			{GSVector4i(5, 0, 100, 100), texture},
			{GSVector4i(1, 0, 95, 100), GSVector4i(0, 0, 96, 100)}, // 94 %
			{GSVector4i(9, 13, 30, 31), GSVector4i(8, 12, 32, 32)},
			{GSVector4i(97, 97, 99, 101), GSVector4i(96, 96, 100, 100)}, // rounded up, clamped
			{GSVector4i(10, 10, 10, 20), GSVector4i(10, 10, 10, 20)},    // empty: unchanged
			{GSVector4i(30, 40, 20, 50), GSVector4i(30, 40, 20, 50)},
		};
		for (const Case& c : cases)
		{
			// Empty and inverted areas come back as they were: rounding them outwards would turn a
			// copy of nothing into a copy of some texels.
			const GSVector4i r = GSDevice::ProcessCopyArea(texture, c.area);
			EXPECT_TRUE(r.eq(c.expected)) << c.area.x << "," << c.area.y << "," << c.area.z << "," << c.area.w << " -> " << r.x
										  << "," << r.y << "," << r.z << "," << r.w;
		}
	}

	TEST(GSDevicePacing, SkipsAndThrottlesByTheRefreshPeriod)
	{
		GSDeviceCPU device;
		u64 now = 0;
		std::vector<u64> sleeps;
		// The clock reads now, 6000 ticks make a second, and the sleep only records its target.
		// Sleeping does not move the time on, so each step sets now itself.
		device.UseClock([&] { return now; }, 6000, [&](u64 t) { sleeps.push_back(t); });

		// Skipping needs both the throttle and FIFO.
		device.SetVSyncMode(GSVSyncMode::Mailbox, true);
		now = 10;
		EXPECT_FALSE(device.ShouldSkipPresentingFrame());
		device.SetVSyncMode(GSVSyncMode::FIFO, false);
		EXPECT_FALSE(device.ShouldSkipPresentingFrame());

		// A refresh rate of 0 paces at 60 Hz: 100 ticks at 6000 a second.
		device.SetVSyncMode(GSVSyncMode::FIFO, true);
		device.SetLastPresentTicks(0);
		now = 99;
		EXPECT_TRUE(device.ShouldSkipPresentingFrame());
		now = 100;
		EXPECT_FALSE(device.ShouldSkipPresentingFrame());
		// A frame that is not skipped stores the current time as the last present, so the next
		// period is measured from 100.
		EXPECT_EQ(device.GetLastPresentTicks(), 100u);
		// At 120 Hz a period is 6000 / 120 = 50 ticks, so the next frame is due at 100 + 50 = 150.
		device.SetRefreshRate(120.0f);
		now = 149;
		EXPECT_TRUE(device.ShouldSkipPresentingFrame());
		now = 150;
		EXPECT_FALSE(device.ShouldSkipPresentingFrame());

		// Throttling sleeps until a period after the last present, and restarts from now when it fell
		// more than two periods behind.
		device.SetRefreshRate(0.0f);
		device.SetLastPresentTicks(1000);
		now = 1050;
		device.ThrottlePresentation();
		now = 1300; // 200 after the last present: not more than two periods
		device.ThrottlePresentation();
		now = 1501; // 301 after it
		device.ThrottlePresentation();
		// The first call goes from 1000 to 1100. The second adds one period to that, 1200,
		// although this is already past: a small delay is caught up, not forgotten. The third is
		// 301 ticks behind 1200, so it starts over at 1501 + 100 = 1601.
		EXPECT_EQ(sleeps, (std::vector<u64>{1100, 1200, 1601}));
	}

	// Each pipeline index names the selector built for it, and the table's fixed points hold.
	TEST(GSDeviceShaders, TheShaderTableIsTheInverseOfThePipelineIndex)
	{
		// The table is written out while the index is computed, so an entry moved or added on one
		// side only shows up here.
		for (u32 i = 0; i < ShaderConvertSelector::NUM_TOTAL_SHADERS; i++)
			EXPECT_EQ(ShaderConvertSelector::SHADERS[i].PipelineIndex(), i) << "entry " << i;
		// The two masked shaders take 16 consecutive entries each, one per write mask: COPY is 40
		// plus the mask and RTA_CORRECTION 56 plus the mask. Indices below 40 go through the remap
		// table instead.
		const struct
		{
			u32 index;
			ShaderConvert shader;
			u32 mask;
			bool depth, filtered;
		} fixed[] = {
			{0, ShaderConvert::DEPTH_COPY, 0xF, false, false},
			{1, ShaderConvert::DEPTH_COPY, 0xF, true, false},
			{14, ShaderConvert::DEPTH32_TO_RGB8, 0x7, false, false},
			{19, ShaderConvert::RGBA8_TO_DEPTH32, 0xF, true, true},
			{30, ShaderConvert::RGB5A1_TO_DEPTH16, 0xF, false, true},
			{39, ShaderConvert::YUV, 0xF, false, false},
			{40, ShaderConvert::COPY, 0, false, false},
			{55, ShaderConvert::COPY, 15, false, false},
			{56, ShaderConvert::RTA_CORRECTION, 0, false, false},
			{71, ShaderConvert::RTA_CORRECTION, 15, false, false},
		};
		for (const auto& f : fixed)
		{
			const ShaderConvertSelector s = ShaderConvertSelector::SHADERS[f.index];
			EXPECT_EQ(s.Shader(), f.shader) << f.index;
			EXPECT_EQ(s.WriteMask(), f.mask) << f.index;
			EXPECT_EQ(s.DepthOutput(), f.depth) << f.index;
			EXPECT_EQ(s.Filtered(), f.filtered) << f.index;
		}
	}

	TEST(GSDeviceShaders, RemapTableAndPipelineIndices)
	{
		// The table has four slots for each shader, addressed as shader * 4 + variant, and 255
		// marks a combination without a pipeline.
		std::set<u32> remapped;
		for (u8 v : ShaderConvertSelector::INDEX_REMAP)
		{
			if (v == 255)
				continue;
			EXPECT_TRUE(remapped.insert(v).second) << "pipeline " << static_cast<int>(v) << " twice";
		}
		// No value occurs twice and 39 is the greatest, so the count also shows whether the
		// indices run without a gap.
		EXPECT_EQ(remapped.size(), ShaderConvertSelector::NUM_REMAPPED_SHADERS);
		EXPECT_EQ(*remapped.rbegin(), 39u);
		// Variant 3 is depth output together with filtering, which agrees with entry 19 of the
		// fixed points above.
		EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[17 * 4 + 3], 19);
		EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[21 * 4 + 1], 33);
		// Shader 0 is COPY. It has no entry here because its index comes from the write mask.
		EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[0 * 4 + 0], 255);
		EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[9 * 4 + 0], 255);
		EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[2 * 4 + 1], 255);

		// Every selector with a pipeline lands on one of 72, each reached.
		std::set<u32> all;
		for (u32 shader = 0; shader < static_cast<u32>(ShaderConvert::Count); shader++)
		{
			for (u32 mask = 0; mask < 16; mask++)
			{
				for (u32 variant = 0; variant < 4; variant++)
				{
					// The packed selector holds the shader in the low byte, the write mask from
					// bit 8 and the variant from bit 16. Every combination is tried, including
					// those that no caller builds.
					const u32 index = ShaderConvertSelector(shader | (mask << 8) | (variant << 16)).PipelineIndex();
					if (index != 255)
						all.insert(index);
				}
			}
		}
		EXPECT_EQ(all.size(), ShaderConvertSelector::NUM_TOTAL_SHADERS);
		// 72 distinct values with 71 as the greatest leave no hole, so a pipeline array of that
		// length is filled exactly.
		EXPECT_EQ(*all.rbegin(), 71u);
	}

	TEST(GSDeviceShaders, NamesEntryPointsAndLevels)
	{
		// Entry points do not follow the enumerator names, RGB8 against rgba8 here, so one cannot
		// be derived from the other.
		EXPECT_STREQ(GSDevice::ShaderEntryPoint(ShaderConvert::DEPTH32_TO_RGB8), "ps_convert_depth32_rgba8");
		EXPECT_STREQ(GSDevice::ShaderEntryPoint(ShaderConvert::DEPTH32_TO_16_BITS), "ps_convert_depth32_32bits");
		EXPECT_STREQ(GSDevice::ShaderEntryPoint(ShaderConvert::YUV), "ps_yuv");
		// A value without an entry yields a fixed text rather than null, so the result can be
		// compared or logged without a check.
		EXPECT_STREQ(GSDevice::ShaderEntryPoint(static_cast<ShaderConvert>(28)), "ShaderConvertUnknownShader");
		EXPECT_STREQ(GSDevice::ShaderEntryPoint(PresentShader::SUPERSAMPLE_AUTO), "ps_automagical_supersampling");
		EXPECT_STREQ(GSDevice::ShaderEntryPoint(static_cast<PresentShader>(8)), "DisplayShaderUnknownShader");
		EXPECT_STREQ(GSDevice::ShaderConvertName(ShaderConvert::RGB5A1_TO_8I), "RGB5A1_TO_8I");
		EXPECT_STREQ(GSDevice::ShaderConvertName(static_cast<ShaderConvert>(28)), "");
		EXPECT_STREQ(GSDevice::RenderAPIToString(RenderAPI::Vulkan), "Vulkan");
		EXPECT_STREQ(GSDevice::RenderAPIToString(static_cast<RenderAPI>(6)), "Unknown");

		// Each row is width, height and expected levels. The longer side decides, so 33x3 has 33,
		// 16, 8, 4, 2, 1, and the chain stops at 7: 4096x16 would have 13. A size of 0 still has
		// one level.
		const int levels[][3] = {{1, 1, 1}, {64, 64, 7}, {4096, 16, 7}, {2, 1, 2}, {33, 3, 6}, {0, 0, 1}};
		for (const auto& l : levels)
			EXPECT_EQ(GSDevice::GetMipmapLevelsForSize(l[0], l[1]), l[2]) << l[0] << "x" << l[1];
	}

	TEST(GSDeviceShaders, ExpansionIndicesMakeTwoTrianglesPerQuad)
	{
		// One element more than the generator may write, holding a marker that shows an overrun.
		std::vector<u16> indices(GSDevice::EXPANSION_INDEX_COUNT + 1, 0xABCD);
		GSDevice::GenerateExpansionIndexBuffer(indices.data());
		// The size in bytes: 16383 quads x 6 indices x 2. The last quad starts at 16382 x 4 =
		// 65528 and ends at 65531, so every index still fits in 16 bits.
		EXPECT_EQ(GSDevice::EXPANSION_INDEX_COUNT * 2, 196596u);
		EXPECT_EQ(
			std::vector<u16>(indices.begin(), indices.begin() + 12), (std::vector<u16>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
		EXPECT_EQ(
			std::vector<u16>(indices.end() - 7, indices.end() - 1), (std::vector<u16>{65528, 65529, 65530, 65529, 65530, 65531}));
		EXPECT_EQ(indices.back(), 0xABCD) << "nothing past the buffer";
	}

	TEST(GSDeviceStretch, MultiStretchRectsChooseMasksAndFilteredVariants)
	{
		GSDeviceCPU device;
		GSTexture* dst = device.CreateRenderTarget(16, 16, Format::RGBA8);
		GSTexture* a = device.CreateRenderTarget(16, 16, Format::RGBA8);
		const GSVector4 r(0.0f, 0.0f, 1.0f, 1.0f), d(0.0f, 0.0f, 16.0f, 16.0f);
		// After the two rectangles and the source come the linear flag and the write mask; flags
		// and masks differ between the entries so that it shows whose value was used.
		GSDevice::MultiStretchRect rects[2] = {{r, d, a, 1, 0x3}, {r, d, a, 0, 0xC}};
		// Draws both rectangles and returns the end of each logged call, the selector key in hex
		// and the linear flag. In 30f12, 12 is the shader, f the write mask and 3 the variant,
		// depth output plus filtered; 10f12 is the same without filtering.
		const auto keys = [&](ShaderConvertSelector s)
		{
			device.ClearCalls();
			device.DrawMultiStretchRects(rects, 2, dst, s);
			std::vector<std::string> out;
			// The line ends in a space and a one-digit flag. Searching back from size - 3 skips
			// that last space and finds the one before the key.
			for (const std::string& c : device.CallsNamed("DoStretchRect"))
				out.push_back(c.substr(c.rfind(' ', c.size() - 3) + 1));
			return out;
		};
		// COPY takes the first rectangle's mask for all; the selector's own mask and filter bit go.
		EXPECT_EQ(
			keys(ShaderConvertSelector(ShaderConvert::COPY, 0xF, false, true)), (std::vector<std::string>{"300 1", "300 0"}));
		// Neither the selector's mask of 0 nor the rectangles' 0x3 and 0xC are used: this shader
		// writes RGB, so its key carries mask 7.
		EXPECT_EQ(keys(ShaderConvertSelector(ShaderConvert::DEPTH32_TO_RGB8, 0)), (std::vector<std::string>{"70f 1", "70f 0"}));
		// Colour-to-depth shaders take the filtered variant from each rectangle; depth output stays.
		EXPECT_EQ(keys(ShaderConvertSelector(ShaderConvert::RGBA8_TO_DEPTH24, 0, true)),
			(std::vector<std::string>{"30f12 1", "10f12 0"}));
		device.ClearCalls();
		device.DrawMultiStretchRects(rects, 0, dst, ShaderConvertSelector(ShaderConvert::COPY, 0xF));
		EXPECT_EQ(device.Count("DoStretchRect"), 0u);

		GSTexture* b = device.CreateRenderTarget(16, 16, Format::RGBA8);
		GSDevice::MultiStretchRect many[4] = {{r, d, b, 1, 0}, {r, d, a, 1, 0}, {r, d, b, 0, 0}, {r, d, a, 0, 0}};
		GSDevice::SortMultiStretchRects(many, 4);
		// Which texture sits at the lower address varies from run to run, so the expected order is
		// stated through the addresses. Within one source, nearest comes before linear, giving the
		// flags 0, 1, 0, 1.
		GSTexture* low = std::min(a, b);
		for (int i = 0; i < 4; i++)
		{
			EXPECT_EQ(many[i].src, i < 2 ? low : std::max(a, b)) << i;
			EXPECT_EQ(many[i].linear, static_cast<u32>(i & 1)) << i;
		}
		for (GSTexture* t : {dst, a, b})
			delete t;
	}

	TEST(GSDeviceStretch, DepthAsColourTakesAFeedbackTargetAndCopiesTheRectangle)
	{
		GSDeviceCPU device;
		GSTexture* ds = device.CreateDepthStencil(64, 32);
		// The source rectangle is passed normalised to the 64x32 texture, 16/64, 8/32, 32/64 and
		// 24/32, while the destination stays in texels.
		device.BeginDSAsRT(ds, GSVector4i(16, 8, 32, 24));
		GSTexture* copy = device.GetDSAsRT();
		ASSERT_NE(copy, nullptr);
		EXPECT_EQ(copy->GetUsage(), 6);
		EXPECT_EQ(copy->GetFormat(), Format::R32F);
		EXPECT_EQ(copy->GetSize(), GSVector2i(64, 32));
		ASSERT_EQ(device.Count("DoStretchRect"), 1u);
		EXPECT_EQ(device.CallsNamed("DoStretchRect")[0],
			"DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(ds)) + " 0.25,0.25,0.5,0.75 " +
				std::to_string(GSDeviceCPU::IdOf(copy)) + " 16,8,32,24 f01 0");
		device.EndDSAsRT();
		EXPECT_EQ(device.GetDSAsRT(), nullptr);
		// Ending puts the copy back into the pool instead of destroying it.
		EXPECT_EQ(device.GetPoolSize(1), 1u);

		// Two failures cover the first attempt and its retry. The pool has to be emptied as well,
		// or the copy recycled above would be reused and no creation would be tried.
		device.fail_create_surface = 2;
		device.PurgePool();
		device.BeginDSAsRT(ds, GSVector4i(0, 0, 8, 8));
		EXPECT_EQ(device.GetDSAsRT(), nullptr);
		// Still the one stretch from before: without a target nothing is drawn, and GetDSAsRT
		// returns null, which callers have to expect.
		EXPECT_EQ(device.Count("DoStretchRect"), 1u);
		delete ds;
	}

	TEST(GSDeviceDeathTest, ThePresentShaderStretchIsNotImplemented)
	{
		// In this style the child process starts the test program afresh instead of continuing
		// from a fork, which holds up when threads are running.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		GSDeviceCPU device;
		EXPECT_DEATH(device.DoStretchRect(nullptr, GSVector4(0.0f), GSVector4(0.0f), PresentShader::COPY, Filter::Nearest),
			"GS/Renderers/Common/GSDevice:[0-9]+: assertion failed in function .*: Not implemented");
	}

	// Gives each test its own ImGui context and one atlas entry, whose status field drives the
	// device through creation, update and destruction.
	class GSDeviceOverlayTest : public testing::Test
	{
	protected:
		void SetUp() override { ImGui::CreateContext(); }
		void TearDown() override
		{
			// The entries point at objects the tests own, and the list can only be reached while
			// the context exists, so it is emptied first.
			ImGuiManager::GetTextureList()->clear();
			ImGui::DestroyContext();
		}

		// A 6 x 4 RGBA texture asking to be created; pixel i holds i in every byte.
		ImGuiManager::TextureData* Atlas()
		{
			for (size_t i = 0; i < m_pixels.size(); i++)
				m_pixels[i] = static_cast<u8>(i / 4);
			m_atlas.status = ImGuiManager::TextureStatus::WantCreate;
			m_atlas.width = 6;
			m_atlas.height = 4;
			m_atlas.pixels = m_pixels.data();
			ImGuiManager::GetTextureList()->push_back(&m_atlas);
			return &m_atlas;
		}

		// The entry keeps a raw pointer to these bytes, so the vector must not be resized after
		// Atlas(). Tests change pixels in place and the next upload sees it.
		std::vector<u8> m_pixels = std::vector<u8>(6 * 4 * 4);
		ImGuiManager::TextureData m_atlas;
	};

	TEST_F(GSDeviceOverlayTest, CreatedOnceThroughMapThenUpdatedAndDestroyed)
	{
		GSDeviceCPU device;
		ImGuiManager::TextureData* td = Atlas();
		device.UpdateImGuiTextures();
		ASSERT_EQ(td->status, ImGuiManager::TextureStatus::OK);
		auto* t = static_cast<GSTextureCPU*>(td->backend_user_data);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(td->tex_id, t->GetNativeHandle());
		EXPECT_EQ(t->GetUsage(), UsageTexture);
		EXPECT_EQ(t->GetFormat(), Format::RGBA8);
		EXPECT_EQ(device.Count("Map"), 1u);
		EXPECT_EQ(device.Count("Update"), 0u);
		// Multiplying by 0x01010101 repeats i in all four bytes; i stays below 24, so no byte
		// carries into the next.
		for (int i = 0; i < 24; i++)
			EXPECT_EQ(t->PixelRGBA8(i % 6, i / 6), 0x01010101u * static_cast<u32>(i)) << i;

		device.UpdateImGuiTextures(); // nothing asked: nothing done
		EXPECT_EQ(device.Count("Map"), 1u);

		// Changes at both corners of a 3 x 2 update rectangle, and one beside it that is not uploaded.
		m_pixels[(1 * 6 + 2) * 4] = 0xEE;
		m_pixels[(2 * 6 + 4) * 4] = 0xDD;
		m_pixels[(1 * 6 + 1) * 4] = 0xCC;
		td->status = ImGuiManager::TextureStatus::WantUpdates;
		// Given as x, y, width and height: 2,1,3,2 becomes the mapped rectangle 2,1,5,3.
		td->update_rect = {2, 1, 3, 2};
		device.UpdateImGuiTextures();
		EXPECT_EQ(device.CallsNamed("Map").back(), "Map " + std::to_string(t->Id()) + " 2,1,5,3 0");
		// Pixel (2, 1) is number 1 x 6 + 2 = 8. Only its first byte was changed, which is the
		// lowest one of the packed colour.
		EXPECT_EQ(t->PixelRGBA8(2, 1), 0x080808EEu);
		EXPECT_EQ(t->PixelRGBA8(4, 2), 0x101010DDu);
		// The pixel data holds 0xCC here by now, but the texel lies left of the rectangle, so the
		// texture keeps its old value.
		EXPECT_EQ(t->PixelRGBA8(1, 1), 0x07070707u);
		EXPECT_EQ(device.Count("CreateSurface"), 1u);

		td->status = ImGuiManager::TextureStatus::WantDestroy;
		device.UpdateImGuiTextures();
		EXPECT_EQ(td->status, ImGuiManager::TextureStatus::Destroyed);
		EXPECT_EQ(td->backend_user_data, nullptr);
		EXPECT_EQ(td->tex_id, nullptr);
		// The texture goes back to the pool and is not deleted, so t is still a live object here.
		EXPECT_EQ(device.GetPoolSize(0), 1u);
	}

	TEST_F(GSDeviceOverlayTest, WithoutMapEveryRowIsUploadedAlone)
	{
		GSDeviceCPU device;
		device.fail_map = true;
		ImGuiManager::TextureData* td = Atlas();
		device.UpdateImGuiTextures();
		const std::vector<std::string> updates = device.CallsNamed("Update");
		const int id = GSDeviceCPU::IdOf(static_cast<GSTexture*>(td->backend_user_data));
		ASSERT_EQ(updates.size(), 4u);
		// One upload for each row, with the pitch of the full atlas row, 6 x 4 = 24 bytes, at
		// level 0.
		for (int y = 0; y < 4; y++)
			EXPECT_EQ(updates[static_cast<size_t>(y)],
				"Update " + std::to_string(id) + " 0," + std::to_string(y) + ",6," + std::to_string(y + 1) + " 24 0");
		// The last pixel is number 3 x 6 + 5 = 23, or 0x17, so every row arrived at its own place.
		EXPECT_EQ(static_cast<GSTextureCPU*>(td->backend_user_data)->PixelRGBA8(5, 3), 0x17171717u);
		device.DestroyImGuiTextures();
	}

	TEST_F(GSDeviceOverlayTest, AFailedCreationIsRetriedNextFrameWithoutStopping)
	{
		const auto child = RunWithLog(
			[this]
			{
				GSDeviceCPU device;
				ImGuiManager::TextureData* td = Atlas();
				// Both failures are used up inside the first update, by the attempt and its retry
				// after the purge, so the second update can succeed.
				device.fail_create_surface = 2;
				device.UpdateImGuiTextures();
				// Leaving the status at WantCreate is what makes the next frame try again; no
				// separate retry flag exists.
				if (td->status != ImGuiManager::TextureStatus::WantCreate || td->backend_user_data)
					return 1;
				device.UpdateImGuiTextures();
				return td->status == ImGuiManager::TextureStatus::OK && td->backend_user_data ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Failed to create ImGui texture"), std::string::npos) << child.output;
	}

	TEST_F(GSDeviceOverlayTest, ShutdownReturnsEveryTextureToThePool)
	{
		GSDeviceCPU device;
		ImGuiManager::TextureData* td = Atlas();
		device.UpdateImGuiTextures();
		ImGuiManager::TextureData destroyed;
		// This entry never received a texture, so it must add nothing to the pool: the single one
		// counted below is the atlas.
		ImGuiManager::GetTextureList()->push_back(&destroyed);
		device.DestroyImGuiTextures();
		EXPECT_EQ(td->status, ImGuiManager::TextureStatus::Destroyed);
		EXPECT_EQ(td->backend_user_data, nullptr);
		EXPECT_EQ(device.GetPoolSize(0), 1u);
		device.Destroy();
		EXPECT_EQ(device.LiveTextures(), 0);

		// Without an overlay context there is nothing to walk.
		ImGuiManager::GetTextureList()->clear();
		ImGui::DestroyContext();
		EXPECT_EQ(ImGuiManager::GetTextureList(), nullptr);
		device.DestroyImGuiTextures();
		// TearDown uses the list and destroys a context, so one has to exist again.
		ImGui::CreateContext();
	}
} // namespace

namespace
{
	TEST(GSDeviceCPUDraws, RenderHWKeepsADeepCopyAndClearsTheTargetsItDrawsInto)
	{
		GSDeviceCPU device;
		GSTexture* rt = device.CreateRenderTarget(8, 8, Format::RGBA8);
		GSTexture* ds = device.CreateDepthStencil(8, 8);
		device.ClearRenderTarget(rt, 0x80402010u);
		device.ClearDepth(ds, 0.5f);

		std::vector<GSVertex> vertices(3);
		// A marker in the middle vertex. It is overwritten after the draw, so a record that merely
		// kept the pointer would show 0.
		vertices[1].XYZ.X = 0x1234;
		std::vector<u16> indices = {0, 1, 2};
		std::vector<size_t> draw_list = {1};
		GSHWDrawConfig config;
		config.render_target = rt;
		config.depth_stencil = ds;
		config.vertices = vertices.data();
		config.vertex_count = 3;
		config.indices = indices.data();
		config.index_count = 3;
		config.draw_list = &draw_list;
		config.ps.fog = 1;
		device.RenderHW(config);

		// The renderer reuses its buffers for the next draw; the record keeps what was drawn.
		vertices[1].XYZ.X = 0;
		indices[1] = 7;
		draw_list[0] = 9;
		ASSERT_EQ(device.draws.size(), 1u);
		const GSRecordedDraw& d = device.draws[0];
		EXPECT_EQ(d.config.vertices[1].XYZ.X, 0x1234);
		EXPECT_EQ(d.config.indices[1], 1);
		// The draw list is held through a pointer, so a deep copy needs a list of its own and must
		// point the copied config at it.
		ASSERT_NE(d.config.draw_list, nullptr);
		EXPECT_EQ((*d.config.draw_list)[0], 1u);
		EXPECT_EQ(d.config.ps.fog, 1u);
		// Textures are recorded by pointer, not copied, so the record is only good for looking at
		// them while they live.
		EXPECT_EQ(d.config.render_target, rt);

		// Drawing carries out the pending clears: the state turns dirty, and colour and depth are
		// found in the texels and no longer just as a stored clear value.
		EXPECT_EQ(rt->GetState(), GSTexture::StateDirty);
		EXPECT_EQ(static_cast<GSTextureCPU*>(rt)->PixelRGBA8(7, 7), 0x80402010u);
		EXPECT_EQ(static_cast<GSTextureCPU*>(ds)->Depth(3, 4), 0.5f);
		EXPECT_EQ(static_cast<GSTextureCPU*>(ds)->Stencil(3, 4), 0);
		delete rt;
		delete ds;
	}

	TEST(GSDeviceCPUDraws, ALostDeviceIsReportedByBeginPresent)
	{
		GSDeviceCPU device;
		EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
		// True asks for the frame to be skipped, which is an answer of its own and not an error.
		EXPECT_EQ(device.BeginPresent(true), GSDevice::PresentResult::FrameSkipped);
		device.device_lost = true;
		EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::DeviceLost);
	}
} // namespace

// This program stands in for the host layer the bridge provides: the render window it hands out and
// the errors reported to it.
namespace
{
	// What the host hands out on the next request; an empty optional plays the host that has no
	// window to give.
	std::optional<WindowInfo> s_host_window;
	std::vector<std::string> s_host_errors;
} // namespace

std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return s_host_window;
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
	// Copied into one string, since the views need not outlive the call. The colon explains the
	// "Error: " at the start of the text expected below.
	s_host_errors.push_back(std::string(title) + ": " + std::string(message));
}

// The rest of the host layer does nothing here (quorel_test_host_stubs). A sanitised build keeps the
// renderer, capture and overlay objects of the GS library whole, and those reach these callbacks.

namespace
{
	TEST(GSDeviceWindow, TheHostsWindowIsTakenAndItsAbsenceReported)
	{
		const auto child = RunWithLog(
			[]
			{
				GSDeviceCPU device;
				WindowInfo wi;
				wi.type = WindowInfo::Type::MacOS;
				wi.surface_width = 1280;
				wi.surface_refresh_rate = 59.94f;
				s_host_window = wi;
				if (!device.AcquireWindow(true) || device.GetWindowInfo().surface_width != 1280 ||
					device.GetWindowInfo().surface_refresh_rate != 59.94f)
					return 1;
				s_host_window.reset();
				// A failed request returns false but leaves the previous window info as it was, so
				// the width is still 1280.
				if (device.AcquireWindow(false) || device.GetWindowInfo().surface_width != 1280)
					return 2;
				// Comparing the whole list also shows that the successful request reported nothing
				// and the failed one reported once.
				return s_host_errors ==
						std::vector<std::string>{"Error: Failed to acquire render window. The log may have more information."}
					? 0
					: 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Failed to acquire render window."), std::string::npos) << child.output;
	}

	TEST(GSDeviceWindow, ShaderSourcesAreReadBelowTheResourcesFolder)
	{
		quorel::testing::TempDir dir;
		quorel::testing::writeFile(dir / "shaders" / "common" / "ffx_a.h", std::string_view("// a\n"));
		// The folder is a global that later tests share. The checks below use EXPECT, which goes
		// on after a failure, so the restoring line is still reached.
		const std::string saved = EmuFolders::Resources;
		EmuFolders::Resources = dir.path().string();
		EXPECT_EQ(GSDevice::ReadShaderSource("shaders/common/ffx_a.h"), std::optional<std::string>("// a\n"));
		// A missing file gives no value at all, which a caller can tell from an empty source.
		EXPECT_EQ(GSDevice::ReadShaderSource("shaders/common/missing.h"), std::nullopt);
		EmuFolders::Resources = saved;
	}
} // namespace
