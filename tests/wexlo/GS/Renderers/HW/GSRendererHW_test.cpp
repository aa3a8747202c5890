// The hardware renderer object, opened through the GS front API on the CPU test device, with a texture
// cache that writes down what the renderer asks of it: the derived settings, the fix selection, the
// skip window, the field end, the display outputs and the transfer hooks.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
	// Rectangles read left, top, right, bottom with the last two exclusive, so an 8 x 8 area at
	// 4,2 is logged as "4,2,12,10". The recording cache builds its log lines with this, and the
	// tests compare whole strings.
	std::string R(const GSVector4i& r)
	{
		return fmt::format("{},{},{},{}", r.x, r.y, r.z, r.w);
	}

	// Opens the renderer's protected state to the test.
	class TestHW final : public GSRendererHW
	{
	public:
		using GSRendererHW::m_skip_draws;
		using GSState::m_active_context;
		using GSState::m_active_prim;
		using GSState::m_live_env;
		using GSState::m_local_memory;
		using GSState::m_mipmap;
		using GSState::m_native_resolution;
		using GSState::m_pcrtc;
		using GSState::m_upload_queue;
		using GSState::m_vertex_trace;
	};

	// A texture with a size and no texels, for counting.
	class SizeOnlyTexture final : public GSTexture
	{
	public:
		SizeOnlyTexture(int w, int h)
		{
			// The protected fields of the base are filled by hand because no device makes this
			// texture. A huge size can be claimed without the memory behind it, since size queries
			// are answered from these fields alone.
			m_dimensions = GSVector2i(w, h);
			m_format = Format::RGBA8;
			m_level_count = 1;
		}
		void* GetNativeHandle() const override { return nullptr; }
		bool Update(const GSVector4i&, const void*, int, int) override { return false; }
		bool Map(GSMap&, const GSVector4i*, int) override { return false; }
		void Unmap() override {}
		void GenerateMipmap() override {}
	};

	// Writes down the calls the renderer makes; display lookups answer with a target it makes.
	class RecordingCache final : public GSTextureCache
	{
	public:
		using GSTextureCache::m_hash_cache;
		using GSTextureCache::m_hash_cache_bytes;

		// Unlike the other overrides, this one also runs the base version, so the entries really
		// go. The overflow test depends on that when it expects an empty hash cache and a byte
		// count of zero.
		void RemoveAll(bool s, bool t, bool h) override
		{
			calls.push_back(fmt::format("RemoveAll {} {} {}", s, t, h));
			GSTextureCache::RemoveAll(s, t, h);
		}
		void IncAge() override { calls.push_back("IncAge"); }
		void ReadbackAll() override { calls.push_back("ReadbackAll"); }
		void InvalidateVideoMem(const GSOffset& off, const GSVector4i& r, bool target) override
		{
			calls.push_back(fmt::format("Video {:#x} {} {}", off.bp, R(r), target));
		}
		// Logs without reading anything back, so a target drawn over stays marked as drawn after
		// the call. Tests that call InvalidateLocalMem several times in a row on one target count
		// on this.
		void InvalidateLocalMem(const GSOffset& off, const GSVector4i& r, bool same) override
		{
			calls.push_back(fmt::format("Local {:#x} {} {}", off.bp, R(r), same));
		}
		// The buffer widths and formats are left unnamed and do not appear in the log; a test that
		// cares about them has to check them another way. The return value decides whether the
		// renderer still copies in GS memory.
		bool Move(u32 SBP, u32, u32, int sx, int sy, u32 DBP, u32, u32, int dx, int dy, int w, int h) override
		{
			calls.push_back(fmt::format("Move {:#x} {},{} {:#x} {},{} {}x{}", SBP, sx, sy, DBP, dx, dy, w, h));
			return move_answer;
		}
		Target* LookupDisplayTarget(GIFRegTEX0 TEX0, const GSVector2i&, float scale, bool feedback) override
		{
			calls.push_back(fmt::format("Display {:#x} {} {}", static_cast<u32>(TEX0.TBP0), scale, feedback));
			if (!display_tbp)
				return nullptr;
			// The base comes from display_tbp rather than from the address asked for, so a test
			// can answer with a target that starts below, at or above the frame buffer and see
			// which line offset the renderer works out. The target's scale is 2 whatever scale was
			// requested; the log shows the requested one.
			GIFRegTEX0 layout = {};
			layout.TBP0 = *display_tbp;
			layout.TBW = TEX0.TBW;
			layout.PSM = TEX0.PSM;
			Target* t = Target::Create(layout, 640, 448, 2.0f, ColorTarget, true);
			// The end block is set by hand, independent of the target's real size. An end lower
			// than the base stands for a target that runs past the end of GS memory and continues
			// at block 0.
			t->m_last_block = display_end;
			return t;
		}

		std::vector<std::string> calls;
		bool move_answer = false;
		std::optional<u32> display_tbp;
		u32 display_end = 0;
	};

	// The capabilities the next device made reports.
	GSDeviceFeatures s_device_features;
	// The capabilities are read when the device is made, so a test has to set s_device_features
	// before Open; a later change reaches only the next device.
	std::unique_ptr<GSDevice> MakeCPUDevice(GSRendererType)
	{
		return std::make_unique<GSDeviceCPU>(s_device_features);
	}
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<TestHW>();
	}

	// Counts calls of the skip and move fixes together; the before-draw fix does not count. SetUp
	// zeroes it, so a test sees its own calls only.
	s32 s_fix_calls = 0;
	bool SkipFixRefuses(GSRendererHW&, s32&)
	{
		s_fix_calls++;
		return false;
	}
	bool BeforeDrawFix(GSRendererHW&, GSTexture*, GSTexture*, GSTextureCache::Source*)
	{
		return false;
	}
	// True makes MoveFix claim the move as done although it copies nothing, which lets a test tell
	// from the untouched destination that the renderer stopped there.
	bool s_move_fix_answer = false;
	bool MoveFix(GSRendererHW&)
	{
		s_fix_calls++;
		return s_move_fix_answer;
	}
	// Each table has a single entry, so index 0 is the one valid selection, and 1 and -1 are the
	// nearest values outside the range on either side.
	const GSHwHack::Entry<GSHwHack::SkipCountFunction> kSkipFixes[] = {{"SkipFixRefuses", SkipFixRefuses}};
	const GSHwHack::Entry<GSHwHack::BeforeDrawFunction> kBeforeDrawFixes[] = {{"BeforeDrawFix", BeforeDrawFix}};
	const GSHwHack::Entry<GSHwHack::MoveHandlerFunction> kMoveFixes[] = {{"MoveFix", MoveFix}};

	class GSRendererHWTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The options, the draw counter and the last transfer's draw number are globals which
			// the tests overwrite directly. They are kept here and put back in TearDown so that
			// one test does not set the stage for the next.
			saved_config = GSConfig;
			saved_n = GSState::s_n;
			saved_last = GSState::s_last_transfer_draw_n;
			std::memset(&regs, 0, sizeof(regs));
			regs.SMODE1 = 2ull << 13; // NTSC
			Host::ClearOSDMessages();
			GSHwHack::s_get_skip_count_functions = kSkipFixes;
			GSHwHack::s_before_draw_functions = kBeforeDrawFixes;
			GSHwHack::s_move_handler_functions = kMoveFixes;
			s_fix_calls = 0;
			s_move_fix_answer = false;
		}
		void TearDown() override
		{
			// The renderer is closed first, while the factories, fix tables and options it ran
			// with are still in place. The check covers tests that have already closed it
			// themselves.
			if (g_gs_renderer)
				GSclose();
			GSSetFactories(nullptr, nullptr);
			s_device_features = {};
			GSHwHack::s_get_skip_count_functions = {};
			GSHwHack::s_before_draw_functions = {};
			GSHwHack::s_move_handler_functions = {};
			GSConfig = saved_config;
			GSState::s_n = saved_n;
			GSState::s_last_transfer_draw_n = saved_last;
		}

		// Opens the GS with the options as they stand and puts the recording cache in place, unless
		// the renderer's own cache is wanted.
		void Open(bool recording = true)
		{
			GSSetFactories(MakeCPUDevice, MakeHW);
			// Options that matter at opening have to be in GSConfig before this call. The
			// registers are passed by address, which is why a test can write regs.EXTBUF after
			// Open and have the renderer see it. A failed ASSERT here returns from Open, not from
			// the test that called it.
			ASSERT_TRUE(GSopen(GSConfig, GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false));
			ASSERT_NE(g_texture_cache, nullptr);
			// The swap comes after opening, so the log starts empty and holds nothing the opening
			// itself asked of the cache. Assigning the global destroys the cache that was there.
			if (recording)
				g_texture_cache = std::make_unique<RecordingCache>();
			// Draws read their registers through the active pointers; point them at test-owned ones.
			Hw().m_active_prim = &prim;
			Hw().m_active_context = &ctx;
		}
		TestHW& Hw() { return static_cast<TestHW&>(*g_gs_renderer); }
		// Valid only after Open(true). After Open(false) the global holds a different type and
		// this cast would be undefined, so those tests go through g_texture_cache or
		// OpenedTextureCache instead.
		RecordingCache& Cache() { return static_cast<RecordingCache&>(*g_texture_cache); }
		int Messages(const std::string& key)
		{
			int n = 0;
			for (const Host::OSDMessage& m : Host::GetOSDMessages())
				n += m.key == key;
			return n;
		}

		// Has no initializer of its own; SetUp clears it and selects NTSC before a test can open
		// the GS.
		GSPrivRegSet regs;
		GIFRegPRIM prim = {};
		GSDrawingContext ctx = {};
		WexloConfig::GSOptions saved_config;
		u64 saved_n = 0;
		u64 saved_last = 0;
	};

	TEST_F(GSRendererHWTest, TextureCoordinateOffsetsAndMipmapsFollowTheOptions)
	{
		// The offsets are given in thousandths and come out negated: 500 becomes -0.5 and 250
		// becomes -0.25. Negative options count as zero, so -20 on Y gives 0. One axis other than
		// zero is enough to make the offset active.
		GSConfig.hw_mipmap = true;
		GSConfig.UserHacks_TCOffsetX = 500;
		GSConfig.UserHacks_TCOffsetY = -20;
		Open();
		EXPECT_FLOAT_EQ(Hw().GetTCOffsetX(), -0.5f);
		EXPECT_FLOAT_EQ(Hw().GetTCOffsetY(), 0.0f);
		EXPECT_TRUE(Hw().IsTCOffsetActive());
		EXPECT_TRUE(Hw().m_mipmap);

		// A copy of the options before the edits, which UpdateSettings takes as its argument. The
		// new values are read from GSConfig, so the edits have to be made before the call; the
		// second call passes the same copy again.
		const WexloConfig::GSOptions old = GSConfig;
		GSConfig.hw_mipmap = false;
		GSConfig.UserHacks_TCOffsetX = -1;
		GSConfig.UserHacks_TCOffsetY = 0;
		Hw().UpdateSettings(old);
		EXPECT_FLOAT_EQ(Hw().GetTCOffsetX(), 0.0f);
		EXPECT_FALSE(Hw().IsTCOffsetActive());
		EXPECT_FALSE(Hw().m_mipmap);

		GSConfig.UserHacks_TCOffsetY = 250;
		Hw().UpdateSettings(old);
		EXPECT_FLOAT_EQ(Hw().GetTCOffsetY(), -0.25f);
		EXPECT_TRUE(Hw().IsTCOffsetActive());
	}

	TEST_F(GSRendererHWTest, FixesAreSelectedByIndexUnlessDisabled)
	{
		Open();
		struct Case
		{
			bool disabled;
			s16 id;
			bool selected;
		};
		// Index 0 picks the single entry unless fixes are disabled. Index 1 is one past the end
		// and -1 lies before the start; both have to give a null fix instead of reading outside
		// the table.
		for (const Case& k : {Case{false, 0, true}, Case{true, 0, false}, Case{false, 1, false}, Case{false, -1, false}})
		{
			SCOPED_TRACE(testing::Message() << "disabled " << k.disabled << " index " << k.id);
			GSConfig.UserHacks_DisableRenderFixes = k.disabled;
			GSConfig.GetSkipCountFunctionId = k.id;
			GSConfig.BeforeDrawFunctionId = k.id;
			GSConfig.MoveHandlerFunctionId = k.id;
			Hw().UpdateRenderFixes();
			EXPECT_EQ(Hw().GetSkipCountFix() == &SkipFixRefuses, k.selected);
			EXPECT_EQ(Hw().GetBeforeDrawFix() == &BeforeDrawFix, k.selected);
			EXPECT_EQ(Hw().GetMoveHandlerFix() == &MoveFix, k.selected);
			if (!k.selected)
			{
				EXPECT_EQ(Hw().GetSkipCountFix(), nullptr);
				EXPECT_EQ(Hw().GetBeforeDrawFix(), nullptr);
				EXPECT_EQ(Hw().GetMoveHandlerFix(), nullptr);
			}
		}
		// UpdateRenderFixes also works out again whether the renderer runs at native resolution,
		// so both directions of the change are tried on the same open renderer.
		GSConfig.upscale_multiplier = 2.0f;
		Hw().UpdateRenderFixes();
		EXPECT_FALSE(Hw().m_native_resolution);
		GSConfig.upscale_multiplier = 1.0f;
		Hw().UpdateRenderFixes();
		EXPECT_TRUE(Hw().m_native_resolution);
	}

	TEST_F(GSRendererHWTest, SkipWindowSkipsDrawsStartToEndOfASequence)
	{
		// The draw that opens the window is number 1 and is itself drawn, because Start is 2. It
		// leaves End - 1 = 3 draws to skip, so draws 2, 3 and 4 are skipped, and draw 5 finds the
		// count at zero and opens the next window.
		GSConfig.UserHacks_SkipDraw_Start = 2;
		GSConfig.UserHacks_SkipDraw_End = 4;
		Open();
		// Textured draws that read their own frame buffer (page 10, block 320).
		prim.TME = 1;
		ctx.FRAME.FBP = 10;
		ctx.TEX0.TBP0 = 320;
		std::vector<bool> skipped;
		for (int i = 0; i < 5; i++)
			skipped.push_back(Hw().IsBadFrame());
		EXPECT_EQ(skipped, (std::vector<bool>{false, true, true, true, false}));

		// A field end cancels the window the fifth draw opened: the next draw opens a new one.
		Hw().VSync(0, true, false);
		// Had the count of 3 survived the field end, this draw would be skipped. It is drawn
		// because it opens a window, and the one after it is the first to be skipped.
		EXPECT_FALSE(Hw().IsBadFrame());
		EXPECT_TRUE(Hw().IsBadFrame());

		// Draws without a texture, or reading other memory, open no window.
		Hw().VSync(0, true, false);
		prim.TME = 0;
		EXPECT_FALSE(Hw().IsBadFrame());
		EXPECT_EQ(Hw().m_skip_draws, 0);
		prim.TME = 1;
		ctx.TEX0.TBP0 = 0x2000;
		EXPECT_FALSE(Hw().IsBadFrame());
		EXPECT_EQ(Hw().m_skip_draws, 0);
		// A depth texture opens one wherever it lies.
		ctx.TEX0.PSM = 0x31;
		// The texture base is still 0x2000, so the format is all that differs from the draw
		// before, which opened no window. The count of 3 is again End - 1.
		EXPECT_FALSE(Hw().IsBadFrame());
		EXPECT_EQ(Hw().m_skip_draws, 3);
	}

	TEST_F(GSRendererHWTest, ASkipCountFixAnsweringFalseLeavesTheDrawDrawn)
	{
		GSConfig.UserHacks_SkipDraw_Start = 1;
		GSConfig.UserHacks_SkipDraw_End = 3;
		GSConfig.GetSkipCountFunctionId = 0;
		Open();
		prim.TME = 1;
		ctx.FRAME.FBP = 10;
		ctx.TEX0.TBP0 = 320;
		// With Start at 1 and a count of 2, both the open window and the options would skip this
		// draw. The fix is asked once, and its false ends the decision: the draw is drawn, and the
		// count is neither lowered nor set anew.
		Hw().m_skip_draws = 2; // a window is open
		EXPECT_FALSE(Hw().IsBadFrame());
		EXPECT_EQ(s_fix_calls, 1);
		EXPECT_EQ(Hw().m_skip_draws, 2);
	}

	TEST_F(GSRendererHWTest, UploadsPastTheEdgeOfTheAddressSpaceWrapOnEachAxis)
	{
		Open();
		struct Case
		{
			GSVector4i r;
			std::vector<std::string> want;
		};
		// Coordinates wrap at 2048, so a right or bottom edge of 2100 leaves 2100 - 2048 = 52 on
		// the far side. The log is compared in order: the part inside the range first, then the
		// strip wrapped in x, the strip wrapped in y and the corner.
		const Case cases[] = {
			{GSVector4i(0, 0, 64, 64), {"Video 0x1c0 0,0,64,64 true"}},
			{GSVector4i(0, 2000, 100, 2100), {"Video 0x1c0 0,2000,100,2048 true", "Video 0x1c0 0,0,100,52 true"}},
			{GSVector4i(2000, 8, 2100, 16), {"Video 0x1c0 2000,8,2048,16 true", "Video 0x1c0 0,8,52,16 true"}},
			// Both axes: the two strips wrapped on one axis and clamped on the other, and the corner.
			{GSVector4i(2000, 2000, 2100, 2100),
				{"Video 0x1c0 2000,2000,2048,2048 true", "Video 0x1c0 0,2000,52,2048 true", "Video 0x1c0 2000,0,2048,52 true",
					"Video 0x1c0 0,0,52,52 true"}},
		};
		GIFRegBITBLTBUF blit = {};
		blit.DBP = 0x1C0;
		blit.DBW = 4;
		for (const Case& k : cases)
		{
			Cache().calls.clear();
			Hw().InvalidateVideoMem(blit, k.r);
			EXPECT_EQ(Cache().calls, k.want) << R(k.r);
		}
	}

	TEST_F(GSRendererHWTest, ReadsOfLocalMemory)
	{
		Open();
		// Fixes the number of the current draw. The upload log further down is matched against it:
		// an entry of draw 500 is this draw's, one of draw 499 is not.
		GSState::s_n = 500;
		GIFRegBITBLTBUF blit = {};
		blit.SBP = 0x300;
		blit.SBW = 2;
		blit.DBP = 0x300;
		const GSVector4i r(0, 0, 32, 32);

		// A palette load reads back what the GPU drew over the palette's page since its last
		// read-back, unless the GPU palette comes from the target itself or read-back is off.
		GSConfig.UserHacks_GPUTargetCLUTMode = 0;
		GSConfig.HWDownloadMode = 0;
		Hw().InvalidateLocalMem(blit, r, true);
		EXPECT_TRUE(Cache().calls.empty()) << "nothing drawn: nothing to read back";
		GIFRegTEX0 layout = {};
		layout.TBP0 = 0x300;
		// A width of 2 is 128 pixels, and a 32-bit page is 64 x 32 pixels, so the top row of the
		// target holds two pages. The palette rectangle r lies wholly in the first.
		layout.TBW = 2;
		GSTextureCache::Target* t = GSTextureCache::Target::Create(layout, 128, 64, 1.0f, GSTextureCache::ColorTarget, true);
		ASSERT_NE(t, nullptr);
		t->UpdateValidity(GSVector4i(0, 0, 128, 64));
		t->UpdateDrawn(GSVector4i(64, 0, 128, 32)); // the second page of the row
		Hw().InvalidateLocalMem(blit, r, true);
		EXPECT_TRUE(Cache().calls.empty()) << "drawn over another page only";
		// This area shares the page with r but no pixel, since r ends at x = 32 and the area
		// starts at x = 40. The read-back is expected all the same: overlap is judged by page, not
		// by rectangle.
		t->UpdateDrawn(GSVector4i(40, 8, 48, 16)); // now over the palette's page as well
		Hw().InvalidateLocalMem(blit, r, true);
		EXPECT_EQ(Cache().calls, (std::vector<std::string>{"Local 0x300 0,0,32,32 false"}));
		Cache().calls.clear();
		// The recording cache read nothing back, so the target still counts as drawn over the
		// palette's page. An empty log here and in the loop below therefore comes from the option,
		// not from a lack of drawn data.
		GSConfig.UserHacks_GPUTargetCLUTMode = 1;
		Hw().InvalidateLocalMem(blit, r, true);
		EXPECT_TRUE(Cache().calls.empty()) << "a GPU palette reads nothing back";
		GSConfig.UserHacks_GPUTargetCLUTMode = 0;
		for (const int mode : {2, 3})
		{
			GSConfig.HWDownloadMode = mode;
			Hw().InvalidateLocalMem(blit, r, true);
			EXPECT_TRUE(Cache().calls.empty()) << "read-back off (mode " << mode << ")";
		}
		GSConfig.HWDownloadMode = 0;

		// The last flag tells a move within one buffer. It is true only for a local to local
		// transfer (XDIR 2) whose source and destination share the base: XDIR 1 clears it, and so
		// does a destination at 0x400. DBW is still 0 against an SBW of 2, so the widths do not
		// have to agree.
		Hw().m_live_env.TRXDIR.XDIR = 2;
		Hw().InvalidateLocalMem(blit, r, false);
		Hw().m_live_env.TRXDIR.XDIR = 1;
		Hw().InvalidateLocalMem(blit, r, false);
		Hw().m_live_env.TRXDIR.XDIR = 2;
		blit.DBP = 0x400;
		Hw().InvalidateLocalMem(blit, r, false);
		EXPECT_EQ(Cache().calls,
			(std::vector<std::string>{
				"Local 0x300 0,0,32,32 true", "Local 0x300 0,0,32,32 false", "Local 0x300 0,0,32,32 false"}));

		// Uploaded by this very draw: only the GPU copies are stale. An upload of another draw, base,
		// format or rectangle does not count.
		GIFRegBITBLTBUF up = {};
		up.DBP = 0x300;
		u64 bits;
		// The upload log keeps the transfer register as its raw 64 bits, so the entries are built
		// by copying the register's bytes.
		std::memcpy(&bits, &up, sizeof(bits));
		GIFRegBITBLTBUF other_format = up;
		other_format.DPSM = 2;
		u64 other_bits;
		std::memcpy(&other_bits, &other_format, sizeof(other_bits));
		// The first entry answers the 32 x 32 read. For the 16 x 16 read each entry fails on one
		// point: a larger rectangle, an older draw, a smaller rectangle, another format. A logged
		// upload that merely contains the area read is not enough; the rectangle has to be equal.
		Hw().m_upload_queue = {{bits, 500, r, 0}, {bits, 499, GSVector4i(0, 0, 16, 16), 0},
			{bits, 500, GSVector4i(0, 0, 8, 8), 0}, {other_bits, 500, GSVector4i(0, 0, 16, 16), 0}};
		Cache().calls.clear();
		Hw().InvalidateLocalMem(blit, r, false);
		Hw().InvalidateLocalMem(blit, GSVector4i(0, 0, 16, 16), false);
		EXPECT_EQ(Cache().calls, (std::vector<std::string>{"Video 0x300 0,0,32,32 true", "Local 0x300 0,0,16,16 false"}));
	}

	TEST_F(GSRendererHWTest, LocalToLocalMoves)
	{
		GSConfig.MoveHandlerFunctionId = 0;
		Open();
		TestHW& hw = Hw();
		GSLocalMemory& mem = hw.m_local_memory;
		// A reference to the live registers, so the values written here are those Move reads, and
		// the change Move makes to XDIR can be seen through it.
		auto& env = hw.m_live_env;
		env.BITBLTBUF.SBP = 0;
		env.BITBLTBUF.SBW = 1;
		env.BITBLTBUF.DBP = 0x100;
		env.BITBLTBUF.DBW = 1;
		env.TRXPOS.SSAX = 0;
		env.TRXPOS.SSAY = 0;
		env.TRXPOS.DSAX = 4;
		env.TRXPOS.DSAY = 2;
		env.TRXREG.RRW = 8;
		env.TRXREG.RRH = 8;
		// Puts everything a move uses up back in place before each try. The direction is written
		// again because a finished move deactivates it. Source pixel 0,0 lands on 4,2 at the
		// destination, so that single pixel, cleared here, shows whether memory was copied.
		auto Arm = [&]
		{
			env.TRXDIR.XDIR = 2;
			mem.WritePixel32(0, 0, 0x11223344u, 0, 1);
			mem.WritePixel32(4, 2, 0, 0x100, 1);
			Cache().calls.clear();
		};

		// A move handler that does the move ends it.
		s_move_fix_answer = true;
		Arm();
		hw.Move();
		EXPECT_TRUE(Cache().calls.empty());
		// MoveFix claimed the move without copying, so a zero here proves that neither the cache
		// nor the copy in memory ran after it.
		EXPECT_EQ(mem.ReadPixel32(4, 2, 0x100, 1), 0u);

		// One that declines leaves it to the cache; a cache that declines leaves the copy in memory.
		s_move_fix_answer = false;
		Arm();
		hw.Move();
		// The copy in memory brings the cache's read-back of the source and invalidation of the
		// destination with it.
		EXPECT_EQ(Cache().calls,
			(std::vector<std::string>{"Move 0x0 0,0 0x100 4,2 8x8", "Local 0x0 0,0,8,8 false", "Video 0x100 4,2,12,10 true"}));
		EXPECT_EQ(mem.ReadPixel32(4, 2, 0x100, 1), 0x11223344u);

		// A cache that did it on the GPU deactivates the transfer; memory is not copied.
		Cache().move_answer = true;
		Arm();
		hw.Move();
		EXPECT_EQ(Cache().calls.size(), 1u);
		EXPECT_EQ(mem.ReadPixel32(4, 2, 0x100, 1), 0u);
		EXPECT_EQ(env.TRXDIR.XDIR, 3u);

		// A deactivated transfer does nothing.
		Cache().calls.clear();
		// XDIR is still 3 from the move before, and the cache would still answer true. Arm is left
		// out on purpose: it would activate the transfer again and hide whether Move checks the
		// direction first.
		hw.Move();
		EXPECT_TRUE(Cache().calls.empty());
		EXPECT_EQ(mem.ReadPixel32(4, 2, 0x100, 1), 0u);
	}

	TEST_F(GSRendererHWTest, FieldEndTrimsTheUploadLog)
	{
		Open();
		auto Draws = [&]
		{
			std::vector<u64> out;
			for (const GSState::GSUploadQueue& u : Hw().m_upload_queue)
				out.push_back(u.draw);
			return out;
		};
		auto Fill = [&](std::initializer_list<u64> draws)
		{
			Hw().m_upload_queue.clear();
			for (u64 d : draws)
				Hw().m_upload_queue.push_back({0, d, GSVector4i(0, 0, 8, 8), 0});
		};
		struct Case
		{
			u64 last_transfer;
			std::initializer_list<u64> before;
			std::vector<u64> after;
		};
		// The current draw is 100. A last transfer at 95 is 5 draws ago and clears the log; at 96
		// it is 4 and only old entries go. Entries count as old when more than 50 draws back, so
		// 45 is old and 50 is not. In the second case 45 is the newest old entry: it stays, and 10
		// and 40 before it are dropped.
		const Case cases[] = {
			{95, {10, 60, 99}, {}},                   // more than 4 draws since the last transfer: all go
			{96, {10, 40, 45, 60, 99}, {45, 60, 99}}, // older than the newest one over 50 draws old
			{96, {10, 60, 99}, {10, 60, 99}},         // that one is the oldest: all stay
			{96, {50, 60, 99}, {50, 60, 99}},         // none over 50 draws old
		};
		for (const Case& k : cases)
		{
			GSState::s_n = 100;
			GSState::s_last_transfer_draw_n = k.last_transfer;
			Fill(k.before);
			Cache().calls.clear();
			Hw().VSync(0, true, false);
			EXPECT_EQ(Draws(), k.after) << k.last_transfer;
			EXPECT_EQ(Cache().calls, (std::vector<std::string>{"IncAge"}));
		}

		// An idle field neither trims nor ages.
		GSState::s_last_transfer_draw_n = 10;
		// The last transfer is 90 draws back, which would empty the log at a normal field end.
		// That it stays whole shows that the idle flag is looked at before any trimming.
		Fill({10, 60, 99});
		Cache().calls.clear();
		Hw().VSync(0, false, true);
		EXPECT_EQ(Draws(), (std::vector<u64>{10, 60, 99}));
		EXPECT_TRUE(Cache().calls.empty());
	}

	TEST_F(GSRendererHWTest, AnOverflowingHashCacheIsEmptiedOnceAndSwitchedOff)
	{
		GSConfig.texture_preloading = 2;
		Open();
		// 16384 x 16385 RGBA8 texels: just over 1 GiB.
		GSTextureCache::HashCacheEntry entry;
		entry.texture = new SizeOnlyTexture(16384, 16385);
		Cache().m_hash_cache.emplace(GSTextureCache::HashCacheKey{1, 0, 0, 0, 16384, 16385}, entry);
		// Inserting into the map directly bypasses the cache's own accounting, so the byte count
		// is set by hand. 16384 x 16385 x 4 is 1073807360 bytes, or 1024.0625 MB, which the
		// message prints as 1024.06.
		Cache().m_hash_cache_bytes = 16384ull * 16385ull * 4ull;

		Hw().VSync(0, true, false);
		EXPECT_EQ(Messages("HashCacheOverflow"), 1);
		bool found = false;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
		{
			if (m.key == "HashCacheOverflow")
			{
				found = true;
				EXPECT_EQ(m.text, "Hash cache has used 1024.06 MB of VRAM, disabling.");
				EXPECT_FLOAT_EQ(m.duration, 15.0f);
			}
		}
		EXPECT_TRUE(found);
		// The cache is aged before its size is judged. The middle flag is false, so emptying an
		// overflowing hash cache leaves the render targets alone.
		EXPECT_EQ(Cache().calls, (std::vector<std::string>{"IncAge", "RemoveAll true false true"}));
		EXPECT_EQ(Cache().GetHashCacheMemoryUsage(), 0u);
		EXPECT_TRUE(Cache().m_hash_cache.empty());
		EXPECT_EQ(GSConfig.texture_preloading, 1);

		// The hash cache is now empty and preloading has dropped from 2 to 1, so a second field
		// end has nothing to report and the message count stays at 1.
		Hw().VSync(0, true, false);
		EXPECT_EQ(Messages("HashCacheOverflow"), 1);
	}

	TEST_F(GSRendererHWTest, DisplayOutputs)
	{
		Open();
		TestHW& hw = Hw();
		GSPCRTCDisplay& d = hw.m_pcrtc.display[0];
		// Sets up circuit 0 completely and clears the log, so each lookup is checked by itself.
		// The display rectangle stays full size in all cases; emptiness is tried through the frame
		// buffer's rectangle and width.
		auto Show = [&](int fbp, int fbw, const GSVector4i& rect)
		{
			d.enabled = true;
			d.fbp = fbp;
			d.fbw = fbw;
			d.psm = 0;
			d.framebufferRect = rect;
			d.displayRect = GSVector4i(0, 0, 640, 448);
			Cache().calls.clear();
		};
		float scale = 0.0f;
		int y = -1;

		// A rectangle without height, and below it a buffer without width, each make the circuit
		// empty. Both have to be caught before the cache is asked.
		Show(8, 10, GSVector4i(0, 0, 640, 0));
		EXPECT_EQ(hw.GetOutput(0, scale, y), nullptr);
		Show(8, 0, GSVector4i(0, 0, 640, 448));
		EXPECT_EQ(hw.GetOutput(0, scale, y), nullptr);
		EXPECT_TRUE(Cache().calls.empty()) << "no lookup for an empty circuit";

		// No target: no picture.
		Show(8, 10, GSVector4i(0, 0, 640, 448));
		EXPECT_EQ(hw.GetOutput(0, scale, y), nullptr);
		// The frame buffer is given in pages and the lookup in blocks: page 8 x 32 blocks = 0x100.
		EXPECT_EQ(Cache().calls, (std::vector<std::string>{"Display 0x100 1 false"}));

		struct Case
		{
			const char* what;
			int fbp;
			u32 base, end;
			int y;
		};
		// In the first case page 20 is two full rows of 10 pages below a target at block 0, and
		// each row is 32 lines. The result is in GS lines and is not multiplied by the target's
		// scale of 2. In the wrapping case 136 pages over 10 give 13 rows; the 6 pages left over
		// do not add to the offset.
		const Case cases[] = {
			// 20 pages past the target's base in a 10-page-wide buffer: two rows of 32 lines.
			{"below the frame buffer", 20, 0, 0x2000, 64},
			{"at the frame buffer", 8, 0x100, 0x2000, -1},
			// 0x100 + 0x4000 - 0x3000 = 0x1100 blocks: 136 pages, 13 rows.
			{"wrapping target", 8, 0x3000, 0x0800, 13 * 32},
			{"target above, not wrapping", 8, 0x3000, 0x3FFF, -1},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			Show(k.fbp, 10, GSVector4i(0, 0, 640, 448));
			Cache().display_tbp = k.base;
			Cache().display_end = k.end;
			// Both are reset so that the values checked come from this call. A y that is still -1
			// means GetOutput did not write it, which is what is expected when no line offset is
			// needed.
			scale = 0.0f;
			y = -1;
			GSTexture* t = hw.GetOutput(0, scale, y);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(t->GetWidth(), 1280);
			EXPECT_FLOAT_EQ(scale, 2.0f);
			EXPECT_EQ(y, k.y);
		}

		// The feedback circuit reads EXTBUF's buffer, at the circuit EXTBUF.FBIN names.
		Show(8, 10, GSVector4i(0, 0, 640, 448));
		// The low 14 bits hold the base, 0x1800, in blocks already, and the width of 4 follows at
		// bit 14. FBIN stays 0, which names circuit 0, the one set up above.
		regs.EXTBUF = 0x1800ull | (4ull << 14);
		Cache().display_tbp = 0x1800;
		scale = 0.0f;
		ASSERT_NE(hw.GetFeedbackOutput(scale), nullptr);
		EXPECT_FLOAT_EQ(scale, 2.0f);
		EXPECT_EQ(Cache().calls, (std::vector<std::string>{"Display 0x1800 1 true"}));
	}

	TEST_F(GSRendererHWTest, OutputsAreDumpedWhenFrameDumpsAreOn)
	{
		// mkdtemp replaces the X characters in the buffer it is given, so this has to be a
		// writable array, and the path is taken from it only after the call.
		char pattern[] = "/tmp/gs-hw-dump-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		const std::filesystem::path dir = pattern;
		GSConfig.DumpGSData = true;
		GSConfig.SaveFrame = true;
		GSConfig.HWDumpDirectory = dir.string();
		Open();
		TestHW& hw = Hw();
		GSPCRTCDisplay& d = hw.m_pcrtc.display[0];
		d.enabled = true;
		d.fbp = 8;
		d.fbw = 10;
		d.psm = 0;
		d.framebufferRect = GSVector4i(0, 0, 640, 448);
		d.displayRect = GSVector4i(0, 0, 640, 448);
		Cache().display_tbp = 0x100;
		regs.EXTBUF = 0x1800ull | (4ull << 14);
		// These two numbers make the start of the file names: draw 7 gives "00007" and frame 3
		// gives "f00003". After them come fr0 for circuit 0 or fr3 for the feedback output, and
		// the buffer's base in hexadecimal.
		GSState::s_n = 7;
		g_perfmon.SetFrame(3);
		float scale = 0.0f;
		int y = 0;
		ASSERT_NE(hw.GetOutput(0, scale, y), nullptr);
		Cache().display_tbp = 0x1800;
		ASSERT_NE(hw.GetFeedbackOutput(scale), nullptr);

		// The texture writer saves PNG files and names them so.
		const std::string psm = GSUtil::GetPSMName(0);
		EXPECT_TRUE(std::filesystem::exists(dir / ("00007_f00003_fr0_00100_" + psm + ".png")));
		EXPECT_TRUE(std::filesystem::exists(dir / ("00007_f00003_fr3_01800_" + psm + ".png")));
		int files = 0;
		for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
			files++;
		EXPECT_EQ(files, 2);

		// Off: nothing more is written.
		GSConfig.SaveFrame = false;
		// DumpGSData is still on and the base is one that was dumped before, so a count that stays
		// at 2 could also come from overwriting; what is checked is that no further file appears.
		Cache().display_tbp = 0x100;
		ASSERT_NE(hw.GetOutput(0, scale, y), nullptr);
		files = 0;
		for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
			files++;
		EXPECT_EQ(files, 2);
		std::filesystem::remove_all(dir);
	}

	// The front, not the renderer, learns of a new game and of new options, so a new serial under the
	// same renderer brings its own replacements, and switching loading off and on follows at once.
	TEST_F(GSRendererHWTest, TheFrontKeepsTheReplacementsWithTheGameAndTheOptions)
	{
		quorel::testing::TempDir tmp;
		const std::string saved_textures = EmuFolders::Textures;
		EmuFolders::Textures = (tmp / "textures").string();
		// The file holds one character and is no image. The test asks only whether a replacement
		// was found for the serial, not whether it loads.
		quorel::testing::writeFile(tmp / "textures" / "SLUS-20002" / "replacements" / "aaaa-00000000.png", std::string_view("x"));
		VMManager::Internal::DiscIdentity identity;
		// This serial has no folder under the textures directory, so the first check is false even
		// though loading is switched on.
		identity.serial = "SLUS-20001";
		VMManager::Internal::SetDiscIdentityForTest(identity);
		GSConfig.LoadTextureReplacements = true;
		Open();
		EXPECT_FALSE(GSTextureReplacements::HasAnyReplacementTextures());

		identity.serial = "SLUS-20002";
		VMManager::Internal::SetDiscIdentityForTest(identity);
		GSGameChanged(false);
		EXPECT_TRUE(GSTextureReplacements::HasAnyReplacementTextures());

		// Here the change goes in through a copy and GSUpdateConfig, so the front gets the new
		// options while GSConfig still holds the old ones. Other tests edit GSConfig in place and
		// call the renderer directly.
		WexloConfig::GSOptions changed = GSConfig;
		changed.LoadTextureReplacements = false;
		GSUpdateConfig(changed);
		EXPECT_FALSE(GSTextureReplacements::HasAnyReplacementTextures());
		changed.LoadTextureReplacements = true;
		GSUpdateConfig(changed);
		EXPECT_TRUE(GSTextureReplacements::HasAnyReplacementTextures());

		// Closed within the test because dropping the replacements is part of what is checked. The
		// disc identity and the textures folder are globals that TearDown does not restore, so
		// they are put back here.
		GSclose();
		EXPECT_FALSE(GSTextureReplacements::HasAnyReplacementTextures());
		VMManager::Internal::SetDiscIdentityForTest(VMManager::Internal::DiscIdentity());
		EmuFolders::Textures = saved_textures;
	}

	TEST_F(GSRendererHWTest, ForwardsAndResets)
	{
		GSConfig.upscale_multiplier = 3.0f;
		Open();
		TestHW& hw = Hw();
		EXPECT_TRUE(hw.CanUpscale());
		EXPECT_FLOAT_EQ(hw.GetTextureScaleFactor(), 3.0f);
		hw.PurgeTextureCache(true, false, true);
		hw.ReadbackTextureCache();
		// A soft reset first reads the targets back, so that what the GPU drew is in GS memory
		// before the cache is emptied. A hardware reset empties the cache without the read-back,
		// which is why the log ends with two RemoveAll lines and one ReadbackAll between them and
		// the start of the resets.
		hw.Reset(false);
		hw.Reset(true);
		EXPECT_EQ(Cache().calls,
			(std::vector<std::string>{"RemoveAll true false true", "ReadbackAll", "ReadbackAll", "RemoveAll true true true",
				"RemoveAll true true true"}));
		const std::optional<GSRenderer::TextureCacheMemory> memory = hw.GetTextureCacheMemory();
		ASSERT_TRUE(memory.has_value());
		EXPECT_EQ(memory->target, 0u);
	}

	TEST_F(GSRendererHWTest, TransfersReachTheTextureCache)
	{
		Open(false);
		// The renderer's kind of cache, opened to the test.
		g_texture_cache = std::make_unique<OpenTextureCache>();
		TestHW& hw = Hw();
		OpenTextureCache& cache = OpenedTextureCache();
		GIFRegTEX0 layout = {};
		layout.TBP0 = 0x1000;
		layout.TBW = 1;
		layout.PSM = 0;
		// Makes a 64 x 64 target whose texels differ from GS memory, as if the GPU had drawn them.
		// All channels are marked valid, the dirty list is emptied so that later dirt comes from
		// the transfer under test, and the whole area is marked as drawn since the last read-back
		// so that a read has something to fetch. It also moves the shared layout to the new base.
		const auto Drawn = [&](u32 tbp, u32 colour)
		{
			layout.TBP0 = tbp;
			GSTextureCache::Target* t = cache.CreateTarget(layout, GSVector2i(64, 64), GSVector2i(64, 64), 1.0f,
				GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 64, 64), nullptr);
			EXPECT_NE(t, nullptr);
			t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
			t->m_alpha_scaled = false;
			t->m_dirty_rects.clear();
			t->m_drawn_since_readback = t->m_valid_rect;
			const std::vector<u32> pixels(64 * 64, colour);
			t->m_texture->Update(GSVector4i(0, 0, 64, 64), pixels.data(), 64 * 4);
			return t;
		};
		// Packs the transfer register: source base at bit 0, source width at bit 16, destination
		// base at bit 32, destination width at bit 48. Both widths are 1, or 64 pixels, and the
		// formats stay 0.
		const auto Blit = [](u32 sbp, u32 dbp)
		{ return static_cast<u64>(sbp) | (1ull << 16) | (static_cast<u64>(dbp) << 32) | (1ull << 48); };

		// Host to local over a drawn target: the part written is dirty in it, the sources copied from it go.
		GSTextureCache::Target* t = Drawn(0x1000, 0x11111111u);
		GIFRegTEX0 tex = layout;
		tex.TW = 6;
		tex.TH = 6;
		GIFRegTEXA texa = {};
		GIFRegFRAME frame = {};
		// Page 0x1F0 is block 0x3E00, well away from the texture at 0x1000, so the lookup is an
		// ordinary read from another target and not a draw reading its own buffer.
		frame.FBP = 0x1F0;
		GSTextureCache::Source* src = cache.LookupSource(
			true, tex, texa, GIFRegCLAMP{}, GSVector4i(0, 0, 64, 64), nullptr, false, false, frame, true, true);
		ASSERT_NE(src, nullptr);
		ASSERT_EQ(src->m_origin_target, t);
		gstest::Gif up;
		// The size is 16 x 8 pixels. The direction register is written after the other three
		// because writing it starts the transfer with whatever they hold at that moment; the image
		// data follows.
		up.ad(GIF_A_D_REG_BITBLTBUF, Blit(0, 0x1000)).ad(GIF_A_D_REG_TRXPOS, 0).ad(GIF_A_D_REG_TRXREG, 16 | (8ull << 32));
		up.ad(GIF_A_D_REG_TRXDIR, 0);
		const std::vector<u8> image(16 * 8 * 4, 0x77);
		gstest::AppendImage(up, image.data(), image.size());
		gstest::Send(hw, up);
		EXPECT_EQ(hw.m_local_memory.ReadPixel32(3, 3, 0x1000, 1), 0x77777777u);
		ASSERT_FALSE(t->m_dirty_rects.empty());
		EXPECT_TRUE(t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rcontains(GSVector4i(0, 0, 16, 8)));
		// The pointer serves as a lookup key only. The source may already be destroyed, so it must
		// not be dereferenced here.
		EXPECT_EQ(cache.m_sources.m_all.count(src), 0u) << "the source copied from the target is gone";
		EXPECT_EQ(cache.GetTargetMemoryUsage(), cache.CountedTargetBytes());

		// Local to host: the state machine hands out what the target drew, not GS memory's older data.
		Drawn(0x2000, 0x22334455u);
		gstest::Gif down;
		down.ad(GIF_A_D_REG_BITBLTBUF, Blit(0x2000, 0)).ad(GIF_A_D_REG_TRXPOS, 0).ad(GIF_A_D_REG_TRXREG, 16 | (8ull << 32));
		down.ad(GIF_A_D_REG_TRXDIR, 1);
		gstest::Send(hw, down);
		std::vector<u32> got(16 * 8, 0);
		// Lengths are in quadwords of 16 bytes: 16 x 8 pixels are 128 words, or 32 quadwords.
		// InitReadFIFO comes first, so that the target's pixels are in GS memory before ReadFIFO
		// takes data from it.
		hw.InitReadFIFO(reinterpret_cast<u8*>(got.data()), static_cast<int>(got.size() / 4));
		hw.ReadFIFO(reinterpret_cast<u8*>(got.data()), static_cast<int>(got.size() / 4));
		EXPECT_EQ(std::count(got.begin(), got.end(), 0x22334455u), static_cast<std::ptrdiff_t>(got.size()));
	}

	// A palette the GPU drew is read back on its first load and left alone on the loads after it
	// until something is drawn over it again; with read-back off no load reads or logs anything.
	TEST_F(GSRendererHWTest, APaletteLoadReadsBackOnlyWhatWasDrawnSinceTheLastReadBack)
	{
		Open(false);
		g_texture_cache = std::make_unique<OpenTextureCache>();
		TestHW& hw = Hw();
		OpenTextureCache& cache = OpenedTextureCache();
		GIFRegTEX0 layout = {};
		layout.TBP0 = 0x300;
		layout.TBW = 1;
		GSTextureCache::Target* t = cache.CreateTarget(layout, GSVector2i(64, 64), GSVector2i(64, 64), 1.0f,
			GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 64, 64), nullptr);
		ASSERT_NE(t, nullptr);
		t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
		t->m_alpha_scaled = false;
		t->m_dirty_rects.clear();
		// Stands in for a GPU draw. Changing the texels alone would not be noticed by a palette
		// load; UpdateDrawn is what marks the area as newer than GS memory.
		const auto Draw = [&](u32 colour)
		{
			const std::vector<u32> pixels(16 * 16, colour);
			t->m_texture->Update(GSVector4i(0, 0, 16, 16), pixels.data(), 16 * 4);
			t->UpdateDrawn(GSVector4i(0, 0, 16, 16));
		};
		GIFRegBITBLTBUF blit = {};
		blit.SBP = 0x300;
		blit.SBW = 1;
		const GSVector4i r(0, 0, 16, 16);

		Draw(0x80402010u);
		hw.InvalidateLocalMem(blit, r, true);
		EXPECT_EQ(hw.m_local_memory.ReadPixel32(5, 7, 0x300, 1), 0x80402010u);
		EXPECT_EQ(t->m_readbacks_since_draw, 1u);
		for (int load = 0; load < 3; load++)
			hw.InvalidateLocalMem(blit, r, true);
		EXPECT_EQ(t->m_readbacks_since_draw, 1u) << "loads with nothing drawn between walk past the target";

		// The new colour is in the target but not in GS memory. Drawing does not reset the
		// read-back count, so 1 is still the right value while read-back is off.
		Draw(0x11223344u);
		GSConfig.HWDownloadMode = 2;
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				hw.InvalidateLocalMem(blit, r, true);
				// Two results share one exit code: bit 0 says GS memory still holds the first
				// colour, bit 1 that the count is still 1. Both together give the 3 expected
				// below.
				return (hw.m_local_memory.ReadPixel32(5, 7, 0x300, 1) == 0x80402010u ? 1 : 0) |
					(t->m_readbacks_since_draw == 1u ? 2 : 0);
			});
		EXPECT_EQ(out.exitCode, 3) << "read-back off: GS memory and the target's count unchanged";
		EXPECT_EQ(out.output.find("Skipping"), std::string::npos) << out.output;
		// The skipped load must not have marked the area as read back. With read-back on again,
		// the same call now has to fetch the second colour.
		GSConfig.HWDownloadMode = 0;
		hw.InvalidateLocalMem(blit, r, true);
		EXPECT_EQ(hw.m_local_memory.ReadPixel32(5, 7, 0x300, 1), 0x11223344u);
	}

	TEST_F(GSRendererHWTest, AnUploadedFrameBufferIsShownAsUploaded)
	{
		for (const float scale : {1.0f, 2.0f})
		{
			SCOPED_TRACE(testing::Message() << "scale " << scale);
			GSConfig.upscale_multiplier = scale;
			// Uploaded frames are upscaled smoothly unless the bilinear option says otherwise; here
			// each GS pixel is to become a block.
			GSConfig.UserHacks_BilinearHack = 2;
			Open(false);
			TestHW& hw = Hw();
			GSState::s_n = 10;
			// A 64 x 32 picture into the frame buffer at page 8, through the state machine.
			std::vector<u32> picture(64 * 32);
			// The step is odd, so the low 24 bits differ for all 2048 pixels and a pixel in the
			// wrong place shows up. Pixel 1, for example, is 0x80010307. Larger products spill
			// into the top byte, which the comparison masks off.
			for (size_t i = 0; i < picture.size(); i++)
				picture[i] = 0x80000000u | static_cast<u32>(i * 0x010307u);
			gstest::Gif up;
			up.ad(GIF_A_D_REG_BITBLTBUF, (0x100ull << 32) | (1ull << 48))
				.ad(GIF_A_D_REG_TRXPOS, 0)
				.ad(GIF_A_D_REG_TRXREG, 64 | (32ull << 32));
			up.ad(GIF_A_D_REG_TRXDIR, 0);
			gstest::AppendImage(up, reinterpret_cast<const u8*>(picture.data()), picture.size() * 4);
			gstest::Send(hw, up);

			GSPCRTCDisplay& d = hw.m_pcrtc.display[0];
			d.enabled = true;
			d.fbp = 8;
			d.fbw = 1;
			d.psm = 0;
			d.framebufferRect = GSVector4i(0, 0, 64, 32);
			d.displayRect = GSVector4i(0, 0, 64, 32);
			float out_scale = 0.0f;
			int y = -1;
			GSTexture* shown = hw.GetOutput(0, out_scale, y);
			ASSERT_NE(shown, nullptr);
			EXPECT_FLOAT_EQ(out_scale, scale);
			const GSTextureCPU& tex = *static_cast<const GSTextureCPU*>(shown);
			const int s = static_cast<int>(scale);
			// Integer division maps each output pixel back to its GS pixel. At scale 2, output
			// pixel 5,3 is compared with picture pixel 2,1, which is index 1 x 64 + 2 = 66. Alpha
			// is ignored.
			int wrong = 0;
			for (int py = 0; py < 32 * s; py++)
				for (int px = 0; px < 64 * s; px++)
					wrong += (tex.PixelRGBA8(px, py) & 0x00FFFFFFu) !=
						(picture[static_cast<size_t>((py / s) * 64 + px / s)] & 0x00FFFFFFu);
			EXPECT_EQ(wrong, 0);
			// Closed at the end of each round so that the next Open builds a renderer with the new
			// scale.
			GSclose();
		}
	}

	TEST_F(GSRendererHWTest, TheFirstFrameIsPresentedAsUploaded)
	{
		// Restores the aspect ratio in a destructor because a failing ASSERT returns from the test
		// at once, and TearDown puts back GSConfig but not EmuConfig.
		struct AspectKept
		{
			AspectRatioType saved = EmuConfig.RuntimeAspectRatio;
			~AspectKept() { EmuConfig.RuntimeAspectRatio = saved; }
		} kept;
		// Stretched into a window of the merged size with nearest sampling, the presented image maps
		// one to one onto the merged one.
		EmuConfig.RuntimeAspectRatio = AspectRatioType::Stretch;
		for (const float scale : {1.0f, 2.0f})
		{
			SCOPED_TRACE(testing::Message() << "scale " << scale);
			GSConfig.upscale_multiplier = scale;
			GSConfig.UserHacks_BilinearHack = 2;
			GSConfig.linear_present_mode = 0;
			GSConfig.deinterlace_mode = 1; // off
			// Circuit 1 shows a 640 x 448 NTSC picture in frame mode from page 8, 10 pages wide.
			regs.PMODE = 1;
			regs.SMODE2 = 1;
			regs.SYNCV = 1;
			regs.DISPFB1 = 8 | (10ull << 9);
			// The width field counts in video clocks, less one, and the magnification is also
			// stored less one: (2559 + 1) / (3 + 1) = 640 pixels. The height is 447 + 1 = 448
			// lines. The two low fields place the picture on the screen.
			regs.DISPLAY1 = 652ull | (25ull << 12) | (3ull << 23) | (2559ull << 32) | (447ull << 44);
			Open(false);
			TestHW& hw = Hw();
			GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
			const int s = static_cast<int>(scale);
			device.ResizeWindow(640 * s, 448 * s, 1.0f);
			GSState::s_n = 10;
			std::vector<u32> picture(64 * 32);
			for (size_t i = 0; i < picture.size(); i++)
				picture[i] = 0x80000000u | static_cast<u32>(i * 0x010307u);
			gstest::Gif up;
			// The destination width has to equal the 10 of DISPFB1. With another width the rows of
			// the picture would land elsewhere in the buffer the circuit shows, instead of in its
			// top left 64 x 32 pixels.
			up.ad(GIF_A_D_REG_BITBLTBUF, (0x100ull << 32) | (10ull << 48))
				.ad(GIF_A_D_REG_TRXPOS, 0)
				.ad(GIF_A_D_REG_TRXREG, 64 | (32ull << 32));
			up.ad(GIF_A_D_REG_TRXDIR, 0);
			gstest::AppendImage(up, reinterpret_cast<const u8*>(picture.data()), picture.size() * 4);
			gstest::Send(hw, up);

			hw.VSync(0, true, false);
			// Fatal checks, because the loops below index the presented image by these sizes and
			// would read past its end if it were smaller.
			ASSERT_EQ(device.presented_size, GSVector2i(640 * s, 448 * s));
			ASSERT_EQ(device.presented.size(), static_cast<size_t>(640 * s * 448 * s));
			int wrong = 0, wrong_outside = 0;
			for (int py = 0; py < 448 * s; py++)
				for (int px = 0; px < 640 * s; px++)
				{
					const u32 got = device.presented[static_cast<size_t>(py * 640 * s + px)] & 0x00FFFFFFu;
					if (px < 64 * s && py < 32 * s)
						wrong += got != (picture[static_cast<size_t>((py / s) * 64 + px / s)] & 0x00FFFFFFu);
					else
						wrong_outside += got != 0;
				}
			EXPECT_EQ(wrong, 0);
			EXPECT_EQ(wrong_outside, 0) << "the rest of the frame buffer is as GS memory holds it, black";
			GSclose();
		}
	}

	TEST_F(GSRendererHWTest, PassesOfTheRenderersOwn)
	{
		for (const bool fetch : {true, false})
		{
			SCOPED_TRACE(fetch ? "with framebuffer fetch" : "without framebuffer fetch");
			s_device_features = {};
			s_device_features.framebuffer_fetch = fetch;
			Open(false);
			GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
			GSTexture* rt = g_gs_device->CreateRenderTarget(64, 64, GSTexture::Format::RGBA8, false);
			ASSERT_NE(rt, nullptr);
			// The pass reads its own target: through the frame buffer, with one barrier only where the
			// device cannot fetch it.
			GSHWDrawConfig& conf = Hw().BeginHLEHardwareDraw(rt, nullptr, 2.0f, rt, 2.0f, GSVector4i(8, 8, 24, 16));
			// Positions are in sixteenths of a pixel, and vertex 3 is the bottom right corner of
			// 8,8,24,16. They stay in GS pixels: the target's scale of 2 does not enter them.
			EXPECT_EQ(conf.vertex_count, 4u);
			EXPECT_EQ(conf.vertices[3].XYZ.X, 24 * 16);
			EXPECT_EQ(conf.vertices[3].XYZ.Y, 16 * 16);
			EXPECT_EQ(conf.colormask.wrgba(), 0xF);
			Hw().EndHLEHardwareDraw(false);
			ASSERT_EQ(device.draws.size(), 1u);
			const GSHWDrawConfig& drawn = device.draws[0].config;
			// With the target as its own texture nothing is bound as a texture; the shader reads
			// the frame buffer instead. The barrier is the exact opposite of framebuffer fetch, as
			// a device that can fetch does not need one.
			EXPECT_EQ(drawn.texture, nullptr);
			EXPECT_EQ(drawn.ps.tex_is_fb, 1u);
			EXPECT_EQ(drawn.require_one_barrier, !fetch);
			EXPECT_EQ(drawn.ps.no_color, 0u);
			g_gs_device->Recycle(rt);
			GSclose();
		}

		// The features are still those of the last round, so this device has no framebuffer fetch.
		Open(false);
		GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
		GSTexture* ds = g_gs_device->CreateDepthStencil(64, 64, false);
		GSTexture* tex = g_gs_device->CreateTexture(64, 64, 1, GSTexture::Format::RGBA8);
		ASSERT_TRUE(ds && tex);
		// No render target: no colour written.
		Hw().BeginHLEHardwareDraw(nullptr, ds, 1.0f, tex, 1.0f, GSVector4i(0, 0, 64, 64));
		Hw().EndHLEHardwareDraw(false);
		ASSERT_EQ(device.draws.size(), 1u);
		EXPECT_EQ(device.draws[0].config.ps.no_color, 1u);
		EXPECT_EQ(device.draws[0].config.texture, tex);
		// A depth target sampled while bound needs a copy on this device; one that cannot be had drops the pass.
		GSTexture* rt = g_gs_device->CreateRenderTarget(64, 64, GSTexture::Format::RGBA8, false);
		ASSERT_NE(rt, nullptr);
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				device.fail_create_surface = 2;
				Hw().BeginHLEHardwareDraw(rt, ds, 1.0f, ds, 1.0f, GSVector4i(0, 0, 64, 64));
				Hw().EndHLEHardwareDraw(false);
				// One draw is already recorded from the pass above, so a count that stays at 1
				// means the failed pass was dropped without reaching the device.
				return device.draws.size() == 1 ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0) << "nothing is drawn";
		EXPECT_NE(out.output.find("HW: Texture allocation failure in EndHLEHardwareDraw()"), std::string::npos) << out.output;
		// The same pass again, now with the copy available. It has to go through, which shows that
		// a dropped pass leaves nothing behind that would block the next one.
		Hw().BeginHLEHardwareDraw(rt, ds, 1.0f, ds, 1.0f, GSVector4i(0, 0, 64, 64));
		Hw().EndHLEHardwareDraw(false);
		ASSERT_EQ(device.draws.size(), 2u);
		EXPECT_NE(device.draws[1].config.texture, ds) << "drawn from a copy";
		EXPECT_NE(device.draws[1].config.texture, nullptr);
		for (GSTexture* t : {ds, tex, rt})
			g_gs_device->Recycle(t);
	}

	TEST_F(GSRendererHWTest, CoverageAlphaSupport)
	{
		struct Case
		{
			const char* what;
			bool aa1;
			u32 fbmsk;
			bool abe;
			u32 a, b, c, d, fix;
			int alpha_max;
			bool never_zb_only;
			bool hw_aa1;
			bool want;
		};
		// The blend is (A - B) x C + D, where for A, B and D 0 is the source colour and 1 the
		// destination Cd, and for C 0 is source alpha and 2 is FIX. With D = 1 it keeps Cd when A
		// equals B or when C is zero. Coverage is then of no use if alpha is masked as well, but
		// writing alpha alone is enough to need it.
		const Case cases[] = {
			{"no AA1", false, 0, false, 0, 0, 0, 0, 0, 128, false, true, false},
			{"AA1 on a device that has it", true, 0, false, 0, 0, 0, 0, 0, 128, false, true, true},
			{"AA1 on a device without", true, 0, false, 0, 0, 0, 0, 0, 128, false, false, false},
			{"alpha test that never passes and writes only depth", true, 0, false, 0, 0, 0, 0, 0, 128, true, true, false},
			{"nothing written", true, 0xFFFFFFFFu, false, 0, 0, 0, 0, 0, 128, false, true, false},
			{"alpha masked, a blend that keeps Cd (A = B)", true, 0xFF000000u, true, 1, 1, 0, 1, 0, 128, false, true, false},
			{"alpha masked, a blend that keeps Cd (FIX 0)", true, 0xFF000000u, true, 0, 1, 2, 1, 0, 128, false, true, false},
			{"alpha masked, a blend that keeps Cd (As 0)", true, 0xFF000000u, true, 0, 1, 0, 1, 0, 0, false, true, false},
			{"alpha masked, a blend that changes Cd", true, 0xFF000000u, true, 0, 1, 0, 1, 0, 128, false, true, true},
			{"alpha written, the same blend", true, 0, true, 1, 1, 0, 1, 0, 128, false, true, true},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			s_device_features = {};
			s_device_features.hw_aa1 = k.hw_aa1;
			Open(false);
			TestHW& hw = Hw();
			prim = {};
			prim.AA1 = k.aa1;
			prim.ABE = k.abe;
			ctx = {};
			ctx.FRAME.FBMSK = k.fbmsk;
			ctx.ALPHA.A = k.a;
			ctx.ALPHA.B = k.b;
			ctx.ALPHA.C = k.c;
			ctx.ALPHA.D = k.d;
			ctx.ALPHA.FIX = k.fix;
			// Alpha test on, set to never pass, with failing pixels writing depth only: no colour
			// or alpha reaches the frame buffer, so coverage would have no effect.
			if (k.never_zb_only)
			{
				ctx.TEST.ATE = 1;
				ctx.TEST.ATST = 0;
				ctx.TEST.AFAIL = 2;
			}
			// No vertices are sent, so the values normally traced from them are set by hand. The
			// largest source alpha decides the As 0 case.
			hw.m_vertex_trace.m_primclass = GS_TRIANGLE_CLASS;
			hw.m_vertex_trace.m_alpha.max = k.alpha_max;
			EXPECT_EQ(hw.IsCoverageAlphaSupported(), k.want);
			GSclose();
		}
	}

	TEST_F(GSRendererHWTest, APSMCT16MoveBy8PixelsSwapsHalvesOfThe32BitTarget)
	{
		for (const bool left : {true, false})
		{
			SCOPED_TRACE(left ? "to the left" : "to the right");
			Open(false);
			GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
			GSTextureCache& cache = *g_texture_cache;
			GIFRegTEX0 layout = {};
			layout.TBP0 = 0x1000;
			layout.TBW = 1;
			GSTextureCache::Target* t = cache.CreateTarget(layout, GSVector2i(64, 32), GSVector2i(64, 32), 1.0f,
				GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 64, 32), nullptr);
			ASSERT_NE(t, nullptr);
			t->m_alpha_scaled = false;
			// Drops whatever making the target may have recorded, so that the count of one below
			// belongs to the move.
			device.draws.clear();
			const int sx = left ? 8 : 0, dx = left ? 0 : 8;
			ASSERT_TRUE(cache.Move(0x1000, 1, 0x02, sx, 0, 0x1000, 1, 0x02, dx, 0, 8, 8));
			ASSERT_EQ(device.draws.size(), 1u);
			const GSHWDrawConfig& conf = device.draws[0].config;
			// In 16-bit pixels over a 32-bit target, 8 pixels to the side is the other half of the
			// same pixels. A move from x = 8 to 0 reads blue and alpha and writes red and green,
			// mask 0x3; the opposite move writes blue and alpha, mask 0xC.
			EXPECT_EQ(conf.colormask.wrgba(), left ? 0x3 : 0xC);
			EXPECT_EQ(conf.ps.shuffle, 1u);
			EXPECT_EQ(conf.ps.shuffle_across, 1u);
			EXPECT_EQ(conf.ps.write_rg, left ? 1u : 0u);
			EXPECT_EQ(conf.ps.process_rg, left ? 2u : 0u);
			EXPECT_EQ(conf.ps.process_ba, left ? 0u : 2u);
			EXPECT_EQ(conf.ps.tex_is_fb, 1u) << "the target is its own texture";
			if (!left)
			{
				// The move to the right overwrites alpha with bits that were colour, so the known
				// alpha range has to widen to the full 0 to 255. The move to the left does not
				// write alpha, so nothing is checked for it.
				EXPECT_EQ(t->m_alpha_min, 0);
				EXPECT_EQ(t->m_alpha_max, 255);
				EXPECT_TRUE(t->m_alpha_range);
			}
			// Not 8 pixels sideways: no shuffle.
			EXPECT_FALSE(cache.ShuffleMove(0x1000, 1, 0x02, 0, 0, 16, 0, 8, 8));
			GSclose();
		}
	}
} // namespace
