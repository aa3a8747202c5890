// The frame's front ends on the CPU test device: merge, the four deinterlacers, FXAA, ShadeBoost,
// the sharp-bilinear resize and contrast-adaptive sharpening, and which texture ends up current.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPCRTCRegs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	using Format = GSTexture::Format;
	using quorel::testing::RunWithLog;

	// The journal names textures by this number, so expected lines are built from it.
	int Id(const GSTexture* t)
	{
		return GSDeviceCPU::IdOf(t);
	}

	// The journal line of one DoInterlace as the test device writes it.
	std::string InterlaceLine(const GSTexture* s, const GSTexture* d, const GSVector4& r, int shader, int filter, float c0)
	{
		// The constants are the caller's value, one over the target height, the height and 0.08.
		// They are computed as floats because fmt prints the shortest text for the type, and a
		// double would give different digits for 1 / 448.
		const float h = static_cast<float>(d->GetHeight());
		return fmt::format("DoInterlace {} 0,0,1,1 {} {},{},{},{} {} {} {},{},{},{}", Id(s), Id(d), r.x, r.y, r.z, r.w, shader,
			filter, c0, 1.0f / h, h, 0.08f);
	}

	class GSDeviceFrontEnds : public testing::Test
	{
	protected:
		GSDeviceCPU device;
		GSRegPMODE pmode{};
		GSRegEXTBUF extbuf{};
		GSTexture* circuits[3] = {};
		GSVector4 src_rects[3] = {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1)};
		GSVector4 dst_rects[3] = {GSVector4(0, 0, 640, 448), GSVector4(0, 0, 640, 448), GSVector4(0, 0, 640, 448)};
		// A copy taken before the test changes anything, put back in TearDown.
		WexloConfig::GSOptions saved_config = GSConfig;

		// GSConfig and the interlace history index outlive the fixture, so both are reset here or
		// the next test would start with this one's values.
		void TearDown() override
		{
			GSConfig = saved_config;
			GSDevice::ResetInterlaceHistoryIndexForTest();
			// Only the first circuit is ever filled; deleting it is harmless where a test left it
			// null.
			delete circuits[0];
			device.Destroy();
		}

		void MergeFrame(int w = 640, int h = 448)
		{
			// The 0 is the background colour, which shows as 00000000 in the recorded merge.
			device.Merge(circuits, src_rects, dst_rects, GSVector2i(w, h), pmode, extbuf, 0);
		}
	};

	TEST_F(GSDeviceFrontEnds, MergeMakesTheFrameSizedTargetCurrentAndFiltersByTheOffsetsSetting)
	{
		circuits[0] = device.CreateTexture(2, 2, 1, Format::RGBA8);
		const u32 texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
		ASSERT_TRUE(circuits[0]->Update(GSVector4i(0, 0, 2, 2), texels, 8));
		// The 2 x 2 circuit goes to a 4 x 4 area starting at (2, 2).
		dst_rects[0] = GSVector4(2, 2, 6, 6);
		for (const bool offsets : {false, true})
		{
			GSConfig.pcrtc_offsets = offsets;
			// Clears the earlier round's calls so that exactly one merge is left to compare.
			device.ClearCalls();
			MergeFrame(8, 8);
			GSTexture* out = device.GetCurrent();
			ASSERT_NE(out, nullptr);
			EXPECT_EQ(out->GetSize(), GSVector2i(8, 8));
			EXPECT_EQ(out->GetUsage(), UsageRenderTarget);
			EXPECT_EQ(out->GetFormat(), Format::RGBA8);
			const std::vector<std::string> merges = device.CallsNamed("DoMerge");
			ASSERT_EQ(merges.size(), 1u);
			// The two 0s after the circuit are the empty second and third circuits. The last
			// number is the filter: 1 with the offsets setting on.
			EXPECT_EQ(merges[0],
				fmt::format("DoMerge {} 0 0 {} 0,0,1,1 2,2,6,6 00000000 {}", Id(circuits[0]), Id(out), offsets ? 1 : 0));
		}
		// The test device copies the circuit into its rectangle (nearest: each texel twice as large).
		GSConfig.pcrtc_offsets = false;
		MergeFrame(8, 8);
		const auto* out = static_cast<const GSTextureCPU*>(device.GetCurrent());
		EXPECT_EQ(out->PixelRGBA8(2, 2), 0xFF0000FFu);
		// Column 5 is 3 pixels into the area, and 3 / 2 gives texel 1 of the top row. (1, 1) below
		// lies outside the area and stays 0.
		EXPECT_EQ(out->PixelRGBA8(5, 2), 0xFF00FF00u);
		EXPECT_EQ(out->PixelRGBA8(2, 5), 0xFFFF0000u);
		EXPECT_EQ(out->PixelRGBA8(1, 1), 0u);
		// Same size again: no new texture.
		EXPECT_EQ(device.Count("CreateSurface"), 0u);
	}

	TEST_F(GSDeviceFrontEnds, WeaveAndBobOffsetByFieldAndTheDisableSetting)
	{
		struct Case
		{
			int mode, field;
			bool disable_offset;
			// How far down the output rectangle moves. Mode 0 moves on field 1 unless the setting
			// turns it off; mode 1 moves on field 0 whatever the setting says.
			float top;
			int shader, filter;
			// Mode 0 passes the field here even when the shift is disabled; mode 1 passes 0 for
			// both fields.
			float c0;
		};
		const Case cases[] = {
			{0, 0, false, 0.0f, 0, 0, 0.0f},
			{0, 1, false, 2.0f, 0, 0, 1.0f},
			{0, 1, true, 0.0f, 0, 0, 1.0f},
			{1, 0, false, 2.0f, 1, 1, 0.0f},
			{1, 1, false, 0.0f, 1, 1, 0.0f},
			{1, 0, true, 2.0f, 1, 1, 0.0f},
		};
		// One merge serves all cases: Interlace reads the merged frame each time, not the output
		// of the case before.
		MergeFrame();
		GSTexture* merged = device.GetCurrent();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("mode {} field {} disabled {}", c.mode, c.field, c.disable_offset));
			GSConfig.disable_interlace_offset = c.disable_offset;
			device.ClearCalls();
			device.Interlace(GSVector2i(640, 448), c.field, c.mode, 2.0f);
			GSTexture* out = device.GetCurrent();
			ASSERT_NE(out, merged);
			EXPECT_EQ(out->GetSize(), GSVector2i(640, 448));
			EXPECT_EQ(device.CallsNamed("DoInterlace"),
				std::vector<std::string>{
					InterlaceLine(merged, out, GSVector4(0, c.top, 640, 448 + c.top), c.shader, c.filter, c.c0)});
		}
	}

	// The first pass goes to a texture whose number the test cannot ask for, so that line is
	// matched by its start and its end around the gap.
	TEST_F(GSDeviceFrontEnds, BlendWeavesThenBlendsIntoItsOwnTarget)
	{
		MergeFrame();
		GSTexture* merged = device.GetCurrent();
		device.Interlace(GSVector2i(640, 448), 1, 2, 1.0f);
		const std::vector<std::string> passes = device.CallsNamed("DoInterlace");
		ASSERT_EQ(passes.size(), 2u);
		GSTexture* out = device.GetCurrent();
		ASSERT_NE(out, merged);
		const std::string weave_prefix = fmt::format("DoInterlace {} 0,0,1,1 ", Id(merged));
		ASSERT_EQ(passes[0].compare(0, weave_prefix.size(), weave_prefix), 0) << passes[0];
		// Field 1 with an offset of 1 moves the rectangle down a line: 1 to 449.
		EXPECT_NE(passes[0].find(" 0,1,640,449 0 0 1,"), std::string::npos) << passes[0];
		// The second pass is not shifted: the offset was already applied by the first.
		EXPECT_NE(passes[1].find(fmt::format("{} 0,0,640,448 2 1 0,", Id(out))), std::string::npos) << passes[1];
		// Any other mode leaves the merged frame current.
		device.Interlace(GSVector2i(640, 448), 0, 7, 1.0f);
		EXPECT_EQ(device.GetCurrent(), merged);
	}

	// Each call makes two passes: the first writes the merged frame into one half of a history
	// texture, the second rebuilds the output from it. The index moves through 0 to 3 and wraps,
	// so the fifth call is back at 0.
	TEST_F(GSDeviceFrontEnds, AdaptiveWritesTheHistoryHalvesOverFourFields)
	{
		MergeFrame();
		GSTexture* merged = device.GetCurrent();
		const int fields[] = {0, 1, 0, 1, 0};
		const int indices[] = {0, 1, 2, 3, 0};
		for (int n = 0; n < 5; n++)
		{
			SCOPED_TRACE(n);
			device.ClearCalls();
			device.Interlace(GSVector2i(640, 448), fields[n], 3, 0.0f);
			EXPECT_EQ(GSDevice::GetInterlaceHistoryIndex(), indices[n]);
			const std::vector<std::string> passes = device.CallsNamed("DoInterlace");
			ASSERT_EQ(passes.size(), 2u);
			GSTexture* out = device.GetCurrent();
			// The number after the name is the source of the second pass; stoi stops at the space
			// behind it.
			EXPECT_EQ(out->GetSize(), GSVector2i(640, 448));
			// The history is the one texture of twice the height; find it by the second pass's source.
			const int history_id = std::stoi(passes[1].substr(std::string("DoInterlace ").size()));
			// Indices 0 and 1 write the top half, 2 and 3 the bottom one, so each half collects
			// both fields.
			const float top = indices[n] < 2 ? 0.0f : 448.0f;
			// The height here is 896, that of the double-height history. The second pass has 448,
			// because the constants follow the target being written.
			const std::string first = fmt::format("DoInterlace {} 0,0,1,1 {} 0,{},640,{} 3 0 {},{},896,0.08", Id(merged),
				history_id, top, top + 448, indices[n], 1.0f / 896.0f);
			EXPECT_EQ(passes[0], first);
			EXPECT_EQ(passes[1],
				fmt::format(
					"DoInterlace {} 0,0,1,1 {} 0,0,640,448 4 0 {},{},448,0.08", history_id, Id(out), indices[n], 1.0f / 448.0f));
		}
		GSDevice::ResetInterlaceHistoryIndexForTest();
		EXPECT_EQ(GSDevice::GetInterlaceHistoryIndex(), 0);
	}

	// The two targets take turns because a pass cannot read the texture it writes: the first FXAA
	// goes from merged to postfx, the second back again.
	TEST_F(GSDeviceFrontEnds, FXAAAlternatesItsOutputsAndShadeBoostScalesTheSettings)
	{
		MergeFrame();
		GSTexture* merged = device.GetCurrent();
		device.FXAA();
		GSTexture* postfx = device.GetCurrent();
		ASSERT_NE(postfx, merged);
		EXPECT_EQ(postfx->GetSize(), GSVector2i(640, 448));
		device.FXAA();
		EXPECT_EQ(device.GetCurrent(), merged);
		EXPECT_EQ(device.CallsNamed("DoFXAA"),
			(std::vector<std::string>{
				fmt::format("DoFXAA {} {}", Id(merged), Id(postfx)), fmt::format("DoFXAA {} {}", Id(postfx), Id(merged))}));

		// Each setting is multiplied by 0.02, so 50 is neutral: 50 gives 1, 0 gives 0, 100 gives 2
		// and 255 about 5.1, with no upper clamp.
		GSConfig.ShadeBoost_Brightness = 50;
		GSConfig.ShadeBoost_Contrast = 0;
		GSConfig.ShadeBoost_Saturation = 100;
		GSConfig.ShadeBoost_Gamma = 255;
		device.ShadeBoost();
		EXPECT_EQ(device.GetCurrent(), postfx);
		EXPECT_EQ(device.CallsNamed("DoShadeBoost"),
			std::vector<std::string>{fmt::format("DoShadeBoost {} {} 1,0,2,{}", Id(merged), Id(postfx), 255 * 0.02f)});
	}

	TEST_F(GSDeviceFrontEnds, ResizeTakesTheSmallestCoveringMultipleElseTheWindow)
	{
		struct Case
		{
			int w, h;
			GSVector2i expected;
		};
		// The frame is 640 x 448. 1920 x 1080 needs 3 times the width and 2.41 times the height,
		// so a factor of 3 and 1920 x 1344. 641 is one pixel too wide for 1 and takes 2. A window
		// smaller than the frame gets its own size.
		const Case cases[] = {{1920, 1080, GSVector2i(1920, 1344)}, {641, 100, GSVector2i(1280, 896)},
			{640, 448, GSVector2i(640, 448)}, {320, 200, GSVector2i(320, 200)}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
			// Needed in every round: the second resize below leaves the merge target at another
			// size.
			MergeFrame();
			GSTexture* merged = device.GetCurrent();
			device.ClearCalls();
			device.Resize(c.w, c.h);
			GSTexture* out = device.GetCurrent();
			ASSERT_NE(out, merged);
			EXPECT_EQ(out->GetSize(), c.expected);
			EXPECT_EQ(device.CallsNamed("DoStretchRect"),
				std::vector<std::string>{
					fmt::format("DoStretchRect {} 0,0,1,1 {} 0,0,{},{} f00 0", Id(merged), Id(out), c.expected.x, c.expected.y)});
			// From the post-processing output the resize goes back into the merge target.
			device.Resize(c.w, c.h);
			EXPECT_NE(device.GetCurrent(), out);
			EXPECT_EQ(device.CallsNamed("DoStretchRect").back().find(fmt::format("DoStretchRect {} ", Id(out))), 0u);
		}
	}

	TEST_F(GSDeviceFrontEnds, AFailedOutputAllocationSkipsThePassAndKeepsTheFrame)
	{
		// Each exit code from 1 to 4 names the step that went wrong; 0 means every pass was
		// skipped as it should be.
		const auto child = RunWithLog(
			[]
			{
				GSDeviceCPU device;
				GSRegPMODE pmode{};
				GSRegEXTBUF extbuf{};
				GSTexture* circuits[3] = {};
				GSVector4 rects[3] = {};
				device.Merge(circuits, rects, rects, GSVector2i(64, 32), pmode, extbuf, 0);
				GSTexture* merged = device.GetCurrent();
				device.fail_create_surface = 2;
				device.FXAA();
				// Both parts matter: the pass must not run without its output, and the frame
				// already made must stay current so that something can still be shown.
				if (device.GetCurrent() != merged || device.Count("DoFXAA") != 0)
					return 1;
				device.fail_create_surface = 2;
				device.Interlace(GSVector2i(64, 32), 0, 0, 0.0f);
				if (device.GetCurrent() != merged || device.Count("DoInterlace") != 0)
					return 2;
				// Without a merge target the merged frame is null and nothing downstream runs.
				device.ClearCurrent();
				device.fail_create_surface = 2;
				device.Merge(circuits, rects, rects, GSVector2i(64, 32), pmode, extbuf, 0);
				// The count of 1 is the merge from the start; the failed one adds none.
				if (device.GetCurrent() != nullptr || device.Count("DoMerge") != 1)
					return 3;
				// Must return quietly although there is no current texture to read.
				device.ShadeBoost();
				device.Destroy();
				return device.Count("DoShadeBoost") == 0 ? 0 : 4;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("64x32 texture allocation failed in ResizeTexture()"), std::string::npos) << child.output;
	}

	// The twelve words of the last sharpening pass.
	std::vector<u32> CASConstants(const GSDeviceCPU& device)
	{
		const std::vector<std::string> calls = device.CallsNamed("DoCAS");
		EXPECT_FALSE(calls.empty());
		std::vector<u32> out;
		if (calls.empty())
			return out;
		std::string words = calls.back().substr(calls.back().rfind(' ') + 1);
		// The last word has no comma after it: find gives npos, min brings that down to the
		// length, and the step past it ends the loop.
		for (size_t at = 0; at < words.size();)
		{
			const size_t comma = std::min(words.find(',', at), words.size());
			out.push_back(static_cast<u32>(std::stoul(words.substr(at, comma - at), nullptr, 16)));
			at = comma + 1;
		}
		return out;
	}

	float AsFloat(u32 w)
	{
		// The words carry the bits of floats, so they are reinterpreted and not converted.
		return std::bit_cast<float>(w);
	}

	TEST_F(GSDeviceFrontEnds, SharpeningConstantsFollowTheSettingAndTheRectangles)
	{
		MergeFrame();
		struct Case
		{
			u8 sharpness;
			float sharp;
			u32 half;
		};
		// The strength is -1 / (8 - 3s), with s the setting over 100 and at most 1: 0 gives -1/8,
		// 50 gives -1/6.5, and 100 and 255 both give -1/5. The third column is the same number as
		// a 16-bit float: -0.125 is 0xB000.
		const Case cases[] = {{0, -0.125f, 0xB000u}, {100, -0.2f, 0xB266u}, {255, -0.2f, 0xB266u}, {50, -1.0f / 6.5f, 0xB0EC}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.sharpness));
			GSConfig.CASSharpness = c.sharpness;
			// Fetched again each round because CAS replaces the pointer it is given.
			GSTexture* tex = device.GetCurrent();
			GSVector4i src_rect(16, 8, 656, 456);
			GSVector4 uv(0.1f, 0.1f, 0.9f, 0.9f);
			device.CAS(tex, src_rect, uv, GSVector4(0, 0, 640, 448), true);
			const std::vector<u32> w = CASConstants(device);
			ASSERT_EQ(w.size(), 12u);
			EXPECT_EQ(AsFloat(w[0]), 1.0f);
			EXPECT_EQ(AsFloat(w[1]), 1.0f);
			EXPECT_EQ(AsFloat(w[2]), 0.0f);
			EXPECT_EQ(AsFloat(w[3]), 0.0f);
			EXPECT_FLOAT_EQ(AsFloat(w[4]), c.sharp);
			EXPECT_EQ(w[5], c.half);
			// Eight times the scale: 8 here, and 4 in the upscaling case below, where the scale is
			// 0.5.
			EXPECT_EQ(AsFloat(w[6]), 8.0f);
			EXPECT_EQ(w[7], 0u);
			// The corner of the source rectangle is passed on as integers, so the pass reads from
			// (16, 8).
			EXPECT_EQ(w[8], 16u);
			EXPECT_EQ(w[9], 8u);
			EXPECT_EQ(w[10], 0u);
			EXPECT_EQ(w[11], 0u);
			// The storage texture replaces the source, at the output size with the whole of it.
			EXPECT_EQ(tex->GetSize(), GSVector2i(640, 448));
			EXPECT_EQ(tex->GetUsage(), UsageShaderWrite);
			EXPECT_TRUE(src_rect.eq(GSVector4i(0, 0, 640, 448)));
			EXPECT_TRUE((uv == GSVector4(0, 0, 1, 1)).alltrue());
		}
		// Upscaling: the output is the draw rectangle rounded up, the scale its ratio.
		GSTexture* tex = device.GetCurrent();
		GSVector4i src_rect(0, 0, 640, 448);
		GSVector4 uv(0, 0, 1, 1);
		// The rectangle measures 1279.5 x 895.2, rounded up to 1280 x 896. The scale is 640 / 1280
		// = 0.5 and the offset 0.5 * 0.5 - 0.5 = -0.25.
		device.CAS(tex, src_rect, uv, GSVector4(10, 20, 1289.5f, 915.2f), false);
		EXPECT_EQ(tex->GetSize(), GSVector2i(1280, 896));
		const std::vector<u32> w = CASConstants(device);
		EXPECT_EQ(AsFloat(w[0]), 0.5f);
		EXPECT_EQ(AsFloat(w[1]), 0.5f);
		EXPECT_EQ(AsFloat(w[2]), -0.25f);
		EXPECT_EQ(AsFloat(w[3]), -0.25f);
		EXPECT_EQ(AsFloat(w[6]), 4.0f);
		// The source must still be the merged frame: CAS changes the caller's pointer, not the
		// current texture.
		EXPECT_EQ(device.CallsNamed("DoCAS").back().find(fmt::format("DoCAS {} ", Id(device.GetCurrent()))), 0u);
		// The four settings share one storage texture since their output size is the same.
		EXPECT_EQ(device.Count("CreateSurface"), 3u); // the merge target and the two storage sizes
	}

	TEST_F(GSDeviceFrontEnds, SharpeningFailuresLeaveTheArguments)
	{
		const auto child = RunWithLog(
			[]
			{
				GSDeviceCPU device;
				GSTexture* src = device.CreateRenderTarget(64, 32, Format::RGBA8);
				GSTexture* tex = src;
				GSVector4i rect(0, 0, 64, 32);
				GSVector4 uv(0.5f, 0.5f, 1.0f, 1.0f);
				// Fails the storage texture, so the first call must give up before DoCAS.
				device.fail_create_surface = 1;
				device.CAS(tex, rect, uv, GSVector4(0, 0, 64, 32), true);
				if (tex != src || !rect.eq(GSVector4i(0, 0, 64, 32)) || uv.x != 0.5f || device.Count("DoCAS") != 0)
					return 1;
				// Now the texture is made and the pass itself fails. The arguments must be
				// untouched here too, so they can only be replaced after it has succeeded.
				device.fail_cas = true;
				device.CAS(tex, rect, uv, GSVector4(0, 0, 64, 32), true);
				const bool ok = tex == src && uv.x == 0.5f && device.Count("DoCAS") == 1;
				delete src;
				device.Destroy();
				return ok ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Failed to allocate CAS RW texture."), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("Applying CAS failed."), std::string::npos) << child.output;
	}

	TEST(GSDevicePresent, TheTestDeviceKeepsTheLastImagePresentedToTheWindow)
	{
		GSDeviceCPU device;
		device.ResizeWindow(4, 2, 1.0f);
		GSTexture* frame = device.CreateRenderTarget(2, 1, Format::RGBA8);
		const u32 texels[2] = {0xFF0000FFu, 0xFF00FF00u};
		ASSERT_TRUE(frame->Update(GSVector4i(0, 0, 2, 1), texels, 8));
		// A null target means the window. The rectangle covers only its top row, so the bottom row
		// must come out as 0.
		device.PresentRect(
			frame, GSVector4(0, 0, 1, 1), nullptr, GSVector4(0, 0, 4, 1), PresentShader::COPY, 0.0f, Filter::Nearest);
		EXPECT_EQ(device.presented_size, GSVector2i(4, 2));
		EXPECT_EQ(device.presented, (std::vector<u32>{0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u, 0, 0, 0, 0}));
		// Presenting into a texture leaves the window's image alone.
		GSTexture* other = device.CreateRenderTarget(2, 1, Format::RGBA8);
		device.PresentRect(
			frame, GSVector4(0.5f, 0, 1, 1), other, GSVector4(0, 0, 2, 1), PresentShader::COPY, 0.0f, Filter::Nearest);
		// The source starts at 0.5, so only the green right half is stretched over the texture.
		EXPECT_EQ(static_cast<const GSTextureCPU*>(other)->PixelRGBA8(0, 0), 0xFF00FF00u);
		EXPECT_EQ(device.presented.size(), 8u);
		EXPECT_EQ(device.presented[0], 0xFF0000FFu);
		delete frame;
		delete other;
	}

	TEST(GSDeviceCASSource, InlinesBothHeadersOnlyWhenBothArePresent)
	{
		// One directive is repeated and one uses angle brackets, to show that quoted ones are
		// replaced wherever they occur and the other is left.
		const std::string shader = "#include \"ffx_a.h\"\nA\n#include \"ffx_cas.h\"\n#include <ffx_a.h>\n#include \"ffx_a.h\"\n";
		const std::string saved = EmuFolders::Resources;
		// Bit 0 puts ffx_a.h in place and bit 1 ffx_cas.h, so only 3 has both. The directory is
		// new each time, and no header is left from the round before.
		for (int present = 0; present < 4; present++)
		{
			SCOPED_TRACE(present);
			quorel::testing::TempDir dir;
			if (present & 1)
				quorel::testing::writeFile(
					dir / "shaders" / "common" / "ffx_a.h", std::string_view("// a #include \"ffx_a.h\"\n"));
			if (present & 2)
				quorel::testing::writeFile(dir / "shaders" / "common" / "ffx_cas.h", std::string_view("// cas\n"));
			EmuFolders::Resources = dir.path().string();
			std::string source = shader;
			EXPECT_EQ(GSDevice::GetCASShaderSource(&source), present == 3);
			// Every quoted directive is replaced once; a header naming itself does not recurse.
			EXPECT_EQ(source,
				present == 3 ? "// a #include \"ffx_a.h\"\n\nA\n// cas\n\n#include <ffx_a.h>\n// a #include \"ffx_a.h\"\n\n"
							 : shader);
		}
		EmuFolders::Resources = saved;
	}
} // namespace
