// Display targets, the lookups of targets by address and moves on the CPU test device: which target
// shows a frame buffer (as it is, re-laid out, inside a larger one, or made from the newest upload),
// how it grows to the displayed area, doubled alpha, and local-to-local moves done target to target,
// whose pixels must equal those of the same move done in GS memory. The byte counters and page lists
// are checked after every case.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSState.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
	// GS pixel format codes as the PSM register fields hold them. PSMT8H is the odd one: its 8
	// bits are the top byte of a 32-bit word, so it shares storage with the alpha of PSMCT32.
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMT8 = 0x13, PSMT8H = 0x1b, PSMZ32 = 0x30;
	using Target = GSTextureCache::Target;
	namespace M = GSConversionMeanings;

	// Opens a cache on the CPU device for each test and closes it again. Tests put targets into a
	// known state with Drawn, queue uploads by hand, then ask the cache for a target and look at
	// its fields and pixels. The cache keeps its targets in its own lists, so a Target pointer
	// held by a test is stale after RemoveAll or after a lookup that deletes it.
	class GSTextureCacheDisplayTest : public testing::Test
	{
	protected:
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			device = OpenTestTextureCache();
			// The draw counter starts well above zero so that a test can date an upload in the
			// past: 1000 - 501 still gives draw 499 and does not wrap.
			GSState::s_n = 1000;
		}
		void TearDown() override
		{
			// The books have to be checked while the targets still exist, so this comes before the
			// cache is closed.
			CheckBookkeeping();
			CloseTestTextureCache();
		}
		void CheckBookkeeping() { ExpectCacheBooksBalance(); }
		OpenTextureCache& Cache() { return OpenedTextureCache(); }
		GSState& State() { return *g_gs_renderer; }
		static GSTextureCPU& Tex(const Target* t) { return *static_cast<GSTextureCPU*>(t->m_texture); }
		static GIFRegTEX0 Tex0(u32 tbp, u32 tbw, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			return t;
		}
		// Makes a target that looks as if a draw had just covered all of it: every channel valid,
		// nothing waiting to be loaded, the whole area newer than GS memory, and used in the
		// current draw and frame. Tests then spoil single fields, such as m_age, to reach the case
		// they want. The type is 0 for colour and 1 for depth.
		Target* Drawn(u32 tbp, u32 tbw, u32 psm, int w, int h, int type = GSTextureCache::ColorTarget)
		{
			Target* t = Cache().CreateTarget(Tex0(tbp, tbw, psm), GSVector2i(w, h), GSVector2i(w, h), 1.0f, type, true, 0, false,
				false, false, GSVector4i(0, 0, w, h), nullptr);
			EXPECT_NE(t, nullptr);
			t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
			t->m_alpha_scaled = false;
			// With no dirty area left, a later update has no reason to load GS memory over pixels
			// that a test writes straight into the texture.
			t->m_dirty_rects.clear();
			t->UpdateValidity(GSVector4i(0, 0, w, h), false);
			t->m_drawn_since_readback = GSVector4i(0, 0, w, h);
			t->m_last_draw_number = GSState::s_n;
			t->m_age = 0;
			return t;
		}
		// Compares addresses only and never reads through t, so it can be asked about a target
		// that has already been deleted.
		bool Listed(const Target* t)
		{
			for (int type : {0, 1})
				for (Target* x : Cache().Targets(type))
					if (x == t)
						return true;
			return false;
		}
		// Appends an upload at the back of the queue, the newest end. The rectangle is in pixels
		// of the destination buffer, the draw number dates the upload, and the kind separates an
		// ordinary upload (0) from the clear used below (3).
		void QueueUpload(u32 dbp, u32 dbw, u32 dpsm, const GSVector4i& r, u64 draw, s32 kind = 0)
		{
			GIFRegBITBLTBUF b = {};
			b.DBP = dbp;
			b.DBW = dbw;
			b.DPSM = dpsm;
			u64 bits;
			// The queue holds the register as raw 64 bits, so the bit fields are copied out
			// bytewise.
			std::memcpy(&bits, &b, sizeof(bits));
			State().GetUploadQueue().push_back({bits, draw, r, kind});
		}
		Target* Display(u32 bp, u32 bw, GSVector2i size, bool feedback = false)
		{
			return Cache().LookupDisplayTarget(Tex0(bp, bw, PSMCT32), size, 1.0f, feedback);
		}
	};

	TEST_F(GSTextureCacheDisplayTest, TargetsAtTheFrameBuffer)
	{
		{
			SCOPED_TRACE("another width, used this frame: served as it is");
			// A buffer width counts 64 pixels, so this target is 256 pixels wide, while the
			// display below asks for width 10, which is 640. Drawn leaves the age at 0, which is
			// what lets the mismatch pass.
			Target* t = Drawn(0x1000, 4, PSMCT32, 256, 224);
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 64), PSMCT32, 4, 0xF, false);
			EXPECT_EQ(Display(0x1000, 10, GSVector2i(256, 224)), t);
			EXPECT_EQ(t->m_TEX0.TBW, 4u);
			Cache().RemoveAll(true, true, true);
		}
		{
			SCOPED_TRACE("last written by one upload of the display's width: re-laid out");
			Target* t = Drawn(0x1000, 4, PSMCT32, 256, 224);
			// A target not used in this frame no longer gets the benefit of the doubt, so its
			// width now has to be reconciled with the display's.
			t->m_age = 3;
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 640, 64), PSMCT32, 10, 0xF, false);
			EXPECT_EQ(Display(0x1000, 10, GSVector2i(640, 64)), t);
			EXPECT_EQ(t->m_TEX0.TBW, 10u);
			// Only the uploaded 640x64 area survives the new layout. The 256x224 pixels drawn at
			// the old width would sit in the wrong places, so they count neither as valid nor as
			// waiting to be read back.
			EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 640, 64)));
			EXPECT_TRUE(t->m_drawn_since_readback.rempty());
			Cache().RemoveAll(true, true, true);
		}
		{
			SCOPED_TRACE("a layout that disagrees: deleted, and nothing to make one from");
			Target* t = Drawn(0x1000, 4, PSMCT32, 256, 224);
			t->m_age = 3;
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 32), PSMCT32, 4, 0xF, false);
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(128, 64, 192, 96), PSMCT32, 4, 0xF, false);
			// The two rectangles lie apart and must stay separate entries; merged into one, they
			// would test the single-upload case again.
			ASSERT_EQ(t->m_dirty_rects.size(), 2u);
			EXPECT_EQ(Display(0x1000, 10, GSVector2i(640, 224)), nullptr);
			EXPECT_FALSE(Listed(t));
		}
	}

	TEST_F(GSTextureCacheDisplayTest, ABufferInsideALargerTarget)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		Target* big = Drawn(0x1000, 10, PSMCT32, 640, 448);
		// The lower half of the target: seven page rows of ten pages further on.
		const u32 bp = 0x1000 + 7 * 10 * 32;
		// The start is 2240 blocks into the target, which is row 224, and 224 more rows end
		// exactly at its last row, 448. The buffer therefore fits without growing the target.
		EXPECT_EQ(Display(bp, 10, GSVector2i(640, 224)), big);
		EXPECT_EQ(Cache().Targets(0).size(), 1u);
	}

	TEST_F(GSTextureCacheDisplayTest, ANewTargetFromTheNewestUpload)
	{
		const GSVector2i size(64, 64);
		{
			SCOPED_TRACE("nothing uploaded: nothing to show");
			EXPECT_EQ(Display(0x2000, 1, size), nullptr);
		}
		{
			SCOPED_TRACE("the newest upload wrote exactly the buffer");
			QueueUpload(0x2000, 1, PSMCT32, GSVector4i(0, 0, 64, 64), GSState::s_n);
			// Width 1 and 64x64 pixels match the queued rectangle exactly. A 32-bit upload
			// supplies colour and both halves of alpha, hence the three valid flags below.
			Target* t = Display(0x2000, 1, size);
			ASSERT_NE(t, nullptr);
			EXPECT_TRUE(t->m_rgb_valid && t->m_alpha_low_valid && t->m_alpha_high_valid);
			EXPECT_TRUE(t->m_frame_buffer && t->m_used_by_draw);
			EXPECT_TRUE(State().GetUploadQueue().empty()) << "the upload is consumed";
			Cache().RemoveAll(true, true, true);
		}
		{
			SCOPED_TRACE("the newest upload was a clear");
			// Same address, size and draw as the upload accepted above; only the kind differs, so
			// the refusal can come from nothing else.
			QueueUpload(0x2000, 1, PSMCT32, GSVector4i(0, 0, 64, 64), GSState::s_n, 3);
			EXPECT_EQ(Display(0x2000, 1, size), nullptr);
			// Emptied by hand so that the next case does not find this entry.
			State().GetUploadQueue().clear();
		}
		{
			SCOPED_TRACE("too old");
			// Neither entry may serve: this one has the right address but is 501 draws old (499
			// against 1000), and the one after it is current but wrote another buffer.
			QueueUpload(0x2000, 1, PSMCT32, GSVector4i(0, 0, 64, 64), GSState::s_n - 501);
			QueueUpload(0x3000, 1, PSMCT32, GSVector4i(0, 0, 64, 64), GSState::s_n);
			EXPECT_EQ(Display(0x2000, 1, size), nullptr);
			State().GetUploadQueue().clear();
		}
		{
			SCOPED_TRACE("the feedback buffer needs no upload");
			// The queue is empty here, as in the first case, so the feedback argument alone makes
			// the difference between a target and null.
			Target* t = Display(0x2000, 1, size, true);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(t->m_unscaled_size.y, 64);
		}
	}

	TEST_F(GSTextureCacheDisplayTest, DisplayTargetsGrowToTheDisplayedArea)
	{
		Target* t = Drawn(0x1000, 10, PSMCT32, 640, 448);
		const std::vector<u32> picture(640 * 448, 0x12345678u);
		t->m_texture->Update(GSVector4i(0, 0, 640, 448), picture.data(), 640 * 4);
		// Two page rows into the target, 600 rows shown.
		Cache().ScaleTargetForDisplay(t, Tex0(0x1000 + 2 * 10 * 32, 10, PSMCT32), 640, 600);
		EXPECT_EQ(t->m_unscaled_size.y, 600 + 2 * 32);
		EXPECT_EQ(t->m_texture->GetHeight(), 600 + 2 * 32);
		// Row 400 lies inside the old 448 rows, so its pixel can only have come through the copy
		// into the larger texture.
		EXPECT_EQ(Tex(t).PixelRGBA8(100, 400), 0x12345678u) << "the old picture is kept";
		// The new rows come from GS memory.
		ASSERT_FALSE(t->m_dirty_rects.empty());
		// The 216 added rows, 448 to 664, must be marked dirty; otherwise the display would show
		// whatever the new texture started with.
		EXPECT_TRUE(t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rcontains(GSVector4i(0, 448, 640, 664)));
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 640, 664)));
		// Never past 1280 rows.
		Cache().ScaleTargetForDisplay(t, Tex0(0x1000, 10, PSMCT32), 640, 2000);
		EXPECT_EQ(t->m_unscaled_size.y, 1280);
	}

	TEST_F(GSTextureCacheDisplayTest, DoubledAlphaFollowsThePixels)
	{
		Target* t = Drawn(0x1000, 1, PSMCT32, 64, 32);
		t->m_alpha_max = 128;
		const std::vector<u32> pixels(64 * 32, 0x40112233u);
		t->m_texture->Update(GSVector4i(0, 0, 64, 32), pixels.data(), 64 * 4);
		// Without a texture to convert into (the pool's retry failing too), the pixels stay plain and
		// so does the flag.
		device->fail_create_surface = 2;
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				t->ScaleRTAlpha();
				// The flag is handed back as the exit code, so 0 below means that the alpha is
				// still recorded as plain.
				return t->m_alpha_scaled ? 1 : 0;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("it stays plain"), std::string::npos) << out.output;
		// Reset outright, so the next conversion gets its texture however many of the two failures
		// have been used up.
		device->fail_create_surface = 0;
		t->ScaleRTAlpha();
		EXPECT_TRUE(t->m_alpha_scaled);
		// The top byte of the pixel is alpha. Flag and pixels must change together: if only one
		// did, later reads would correct the alpha twice or not at all.
		EXPECT_EQ(Tex(t).PixelRGBA8(3, 3) >> 24, M::CorrectAlpha(0x40));
		EXPECT_EQ(Tex(t).PixelRGBA8(3, 3) & 0xFFFFFF, 0x112233u);
		// Back again.
		t->UnscaleRTAlpha();
		// The round trip has to give back 0x40 exactly, with no rounding loss.
		EXPECT_EQ(Tex(t).PixelRGBA8(3, 3), 0x40112233u);
		CheckBookkeeping();
	}

	TEST_F(GSTextureCacheDisplayTest, TargetsByAddress)
	{
		// Two pages wide and two page rows high, so it covers four pages of 32 blocks, 0x1000 to
		// 0x107F. The addresses asked for below are offsets into that range.
		Target* rt = Drawn(0x1000, 2, PSMCT24, 128, 64);
		Target* other = Drawn(0x3000, 1, PSMCT32, 64, 64);
		Target* ds = Drawn(0x2000, 1, PSMZ32, 64, 64, GSTextureCache::DepthTarget);
		// The last argument is the block that the target must reach at the end. Here it is just
		// the start block, so any target at the address and width will do.
		EXPECT_EQ(Cache().GetExactTarget(0x1000, 2, GSTextureCache::ColorTarget, 0x1000), rt);
		EXPECT_EQ(Cache().Targets(0).front(), rt) << "found targets become the newest";
		EXPECT_EQ(Cache().GetExactTarget(0x1000, 1, GSTextureCache::ColorTarget, 0x1000), nullptr) << "another width";
		EXPECT_EQ(Cache().GetExactTarget(0x1000, 2, GSTextureCache::ColorTarget, rt->m_last_block + 1), nullptr)
			<< "not reaching the end";
		// A page row into the target, with textures inside targets allowed.
		EXPECT_EQ(Cache().GetExactTarget(0x1040, 2, GSTextureCache::ColorTarget, 0x1040), nullptr);
		GSConfig.UserHacks_TextureInsideRt = 1;
		// 0x40 blocks are two pages, one full row of this target, so the address is the left edge
		// of the second row. 0x1020 is only one page in, the middle of a row, and stays refused.
		EXPECT_EQ(Cache().GetExactTarget(0x1040, 2, GSTextureCache::ColorTarget, 0x1040), rt);
		EXPECT_EQ(Cache().GetExactTarget(0x1020, 2, GSTextureCache::ColorTarget, 0x1020), nullptr) << "not the start of a row";
		GSConfig.UserHacks_TextureInsideRt = 0;

		// A 24-bit target shares no bits with alpha, unless its alpha is valid.
		rt->m_alpha_low_valid = rt->m_alpha_high_valid = false;
		// 0x1b is PSMT8H, which uses only the alpha byte. One valid half of the alpha is enough
		// for the target to match.
		EXPECT_EQ(Cache().GetTargetWithSharedBits(0x1000, 0x1b), nullptr);
		rt->m_alpha_high_valid = true;
		EXPECT_EQ(Cache().GetTargetWithSharedBits(0x1000, 0x1b), rt);
		EXPECT_EQ(Cache().GetTargetWithSharedBits(0x2000, PSMZ32), ds);
		EXPECT_EQ(Cache().GetTargetWithSharedBits(0x2000, PSMCT32), nullptr) << "colour formats look among colour targets";

		// The depth target covers two pages, 0x2000 to 0x203F. This lookup takes no type, so it
		// has to find depth targets as well as colour ones.
		EXPECT_EQ(Cache().FindOverlappingTarget(0x2010, 0x2011), ds);
		EXPECT_EQ(Cache().FindOverlappingTarget(0x3000, 1, PSMCT32, GSVector4i(0, 0, 8, 8)), other);
		EXPECT_EQ(Cache().FindOverlappingTarget(0x3800, 0x3900), nullptr);

		// The target is PSMZ32 in both checks, so the answer follows this flag and not the format.
		ds->m_32bit_format = true;
		EXPECT_TRUE(Cache().Has32BitTarget(0x2000));
		ds->m_32bit_format = false;
		EXPECT_FALSE(Cache().Has32BitTarget(0x2000));
	}

	TEST_F(GSTextureCacheDisplayTest, WholePagesMoveBetweenOnePageWideBuffers)
	{
		Target* src = Drawn(0x1000, 1, PSMCT32, 64, 128);
		Target* dst = Drawn(0x2000, 1, PSMCT32, 64, 128);
		for (int page = 0; page < 4; page++)
		{
			// Each page gets its own value, page 0 being 0x01010101 and page 3 being 0x04040404,
			// so a pixel found later tells which page it came from.
			const std::vector<u32> pixels(64 * 32, 0x01010101u * static_cast<u32>(page + 1));
			src->m_texture->Update(GSVector4i(0, page * 32, 64, page * 32 + 32), pixels.data(), 64 * 4);
		}
		Tex(dst).ResolveClear();
		const size_t targets = Cache().Targets(0).size();
		// Destination row 8 is not a multiple of the 32-row page height.
		EXPECT_FALSE(Cache().PageMove(0x1000, 0x2000, 1, PSMCT32, 0, 0, 0, 8, 64, 32)) << "not page aligned";
		// Source pages 1 and 2 to destination pages 2 and 3.
		ASSERT_TRUE(Cache().PageMove(0x1000, 0x2000, 1, PSMCT32, 0, 32, 0, 64, 64, 64));
		EXPECT_EQ(Tex(dst).PixelRGBA8(5, 64 + 5), 0x02020202u);
		EXPECT_EQ(Tex(dst).PixelRGBA8(5, 96 + 5), 0x03030303u);
		EXPECT_EQ(Cache().Targets(0).size(), targets) << "no target is made";
		EXPECT_FALSE(Cache().PageMove(0x1000, 0x6000, 1, PSMCT32, 0, 0, 0, 0, 64, 32)) << "no destination target";
	}

	// ---- moves ----

	class GSTextureCacheMoveTest : public GSTextureCacheDisplayTest
	{
	protected:
		GSLocalMemory& Mem() { return g_gs_renderer->GetLocalMemory(); }
		// The accessor comes from the format table as a member function pointer. Note the order:
		// coordinates first, then base and width.
		u32 Pixel(u32 bp, u32 bw, u32 psm, int x, int y) { return (Mem().*GSLocalMemory::m_psm[psm].readPixel)(x, y, bp, bw); }
		// A target over (w, h) holding what GS memory holds there.
		Target* Uploaded(u32 tbp, u32 tbw, u32 psm, int w, int h, int type)
		{
			Target* t = Drawn(tbp, tbw, psm, w, h, type);
			// Marking the whole area dirty makes Update load it from GS memory; an empty dirty
			// list afterwards shows that the load took place.
			GSTextureCache::AddDirtyRectTarget(t, t->m_valid_rect, psm, tbw, GSUtil::GetChannelMask(psm), false);
			t->Update(true);
			EXPECT_TRUE(t->m_dirty_rects.empty());
			return t;
		}
	};

	// Each case runs the move twice from the same start, once between targets followed by a
	// readback, and once pixel by pixel in GS memory. The whole 64x64 destination is compared, so
	// damage outside the moved rectangle is caught too.
	TEST_F(GSTextureCacheMoveTest, AMoveOnTheGPUMovesWhatGSMemoryWouldHave)
	{
		struct Case
		{
			const char* what;
			u32 sbp, spsm;
			int stype;
			u32 dbp, dpsm;
			int dtype;
			int sx, sy, dx, dy, w, h;
		};
		const Case cases[] = {
			{"between two colour targets", 0x1000, PSMCT32, 0, 0x2000, PSMCT32, 0, 8, 4, 16, 20, 32, 24},
			{"inside one target, overlapping", 0x1000, PSMCT32, 0, 0x1000, PSMCT32, 0, 0, 0, 8, 4, 40, 40},
			{"depth into colour", 0x3000, PSMZ32, 1, 0x2000, PSMCT32, 0, 0, 0, 0, 0, 64, 32},
			{"colour into depth", 0x2000, PSMCT32, 0, 0x3000, PSMZ32, 1, 0, 0, 0, 0, 64, 32},
			// The colour of the destination stays its own.
			{"alpha bytes only", 0x1000, PSMT8H, 0, 0x2000, PSMT8H, 0, 0, 0, 8, 8, 32, 16},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			// The fixed seed gives every case the same memory contents and makes a failure
			// repeatable.
			std::mt19937 rng(7);
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				Mem().vm32()[i] = rng();
			// The targets hold 32-bit data in both cases of alpha bytes (PSMT8H lives in PSMCT32 words).
			const u32 sfmt = k.spsm == PSMT8H ? PSMCT32 : k.spsm, dfmt = k.dpsm == PSMT8H ? PSMCT32 : k.dpsm;
			Uploaded(k.sbp, 1, sfmt, 64, 64, k.stype);
			// When source and destination are one buffer, a second target at the same address
			// would defeat the case of a move inside a single target.
			if (k.dbp != k.sbp)
				Uploaded(k.dbp, 1, dfmt, 64, 64, k.dtype);
			// Taken after the targets are loaded but before the move, because the readback below
			// writes into GS memory and the second run needs the original contents.
			std::vector<u32> saved(Mem().vm32(), Mem().vm32() + GSLocalMemory::m_vmsize / 4);

			ASSERT_TRUE(Cache().Move(k.sbp, 1, k.spsm, k.sx, k.sy, k.dbp, 1, k.dpsm, k.dx, k.dy, k.w, k.h));
			Target* dst = Cache().GetExactTarget(k.dbp, 1, k.dtype, k.dbp);
			ASSERT_NE(dst, nullptr);
			// Reading back the whole valid area, not just the moved part, brings the neighbouring
			// pixels into the comparison.
			Cache().Read(dst, dst->m_valid_rect);
			std::vector<u32> gpu(64 * 64);
			for (int y = 0; y < 64; y++)
				for (int x = 0; x < 64; x++)
					gpu[static_cast<size_t>(y * 64 + x)] = Mem().ReadPixel32(x, y, k.dbp, 1);

			// The same move in GS memory: every pixel read before any is written.
			std::copy(saved.begin(), saved.end(), Mem().vm32());
			std::vector<u32> moved(static_cast<size_t>(k.w * k.h));
			for (int y = 0; y < k.h; y++)
				for (int x = 0; x < k.w; x++)
					moved[static_cast<size_t>(y * k.w + x)] = Pixel(k.sbp, 1, k.spsm, k.sx + x, k.sy + y);
			for (int y = 0; y < k.h; y++)
				for (int x = 0; x < k.w; x++)
					(Mem().*GSLocalMemory::m_psm[k.dpsm].writePixel)(
						k.dx + x, k.dy + y, moved[static_cast<size_t>(y * k.w + x)], k.dbp, 1);
			// Counting the differences gives one failure per case in place of up to 4096.
			int wrong = 0;
			for (int y = 0; y < 64; y++)
				for (int x = 0; x < 64; x++)
					wrong += gpu[static_cast<size_t>(y * 64 + x)] != Mem().ReadPixel32(x, y, k.dbp, 1);
			EXPECT_EQ(wrong, 0);
			CheckBookkeeping();
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheMoveTest, SomeBackEndsMoveInsideOneTargetThroughATemporaryCopy)
	{
		struct Case
		{
			int renderer;
			bool temporary;
		};
		// The product's back end (17) and the Vulkan device (14) copy directly unless the rectangles
		// overlap; types 15 and 3 always go through a temporary.
		const Case cases[] = {{17, false}, {14, false}, {15, true}, {3, true}};
		// Puts the global renderer type back when the test ends, also when a failed ASSERT returns
		// early from the loop.
		struct RendererKept
		{
			GSRendererType saved = GSCurrentRenderer;
			~RendererKept() { GSCurrentRenderer = saved; }
		} kept;
		for (const Case& k : cases)
		{
			SCOPED_TRACE(testing::Message() << "renderer type " << k.renderer);
			GSCurrentRenderer = static_cast<GSRendererType>(k.renderer);
			Target* t = Drawn(0x1000, 1, PSMCT32, 64, 64);
			std::vector<u32> pixels(64 * 64);
			for (size_t i = 0; i < pixels.size(); i++)
				pixels[i] = 0x01000000u * static_cast<u32>(i & 0xff) + static_cast<u32>(i * 0x0305u);
			t->m_texture->Update(GSVector4i(0, 0, 64, 64), pixels.data(), 64 * 4);
			// Forgets the calls made while setting up, so the count below is that of the move
			// alone.
			device->ClearCalls();
			// Source (0..16) and destination (32..48) do not overlap, which leaves the renderer
			// type as the only reason for a temporary. Going through one takes two copies, in and
			// out again.
			ASSERT_TRUE(Cache().Move(0x1000, 1, PSMCT32, 0, 0, 0x1000, 1, PSMCT32, 32, 32, 16, 16));
			EXPECT_EQ(device->Count("CopyRect"), k.temporary ? 2u : 1u);
			int wrong = 0;
			for (int y = 0; y < 16; y++)
				for (int x = 0; x < 16; x++)
					wrong += Tex(t).PixelRGBA8(32 + x, 32 + y) != pixels[static_cast<size_t>(y * 64 + x)];
			EXPECT_EQ(wrong, 0);
			EXPECT_EQ(Tex(t).PixelRGBA8(5, 5), pixels[5 * 64 + 5]) << "the source stays";
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheMoveTest, MovesThatAreLeftToGSMemory)
	{
		// The only target in the cache at the start. The check after the loop compares the whole
		// list against it, so a refused move that leaves a target behind is noticed.
		Target* src = Drawn(0x1000, 2, PSMCT32, 128, 64);
		struct Case
		{
			const char* what;
			u32 spsm, dbp, dbw, dpsm;
			int sx, sy, dx, dy, w, h;
		};
		// The fourth case goes from (8, 8) to (16, 16), which is neither the origin nor the same
		// place. The fifth would end at row 1270 + 32 = 1302.
		const Case cases[] = {
			{"different bits per pixel", PSMCT32, 0x2000, 2, PSMCT16, 0, 0, 0, 0, 32, 32},
			{"a paletted format", PSMT8, 0x2000, 2, PSMT8, 0, 0, 0, 0, 32, 32},
			{"no source target", PSMCT32, 0x2000, 2, PSMCT32, 0, 0, 0, 0, 32, 32},
			{"elsewhere, with no target or size there", PSMCT32, 0x3000, 2, PSMCT32, 8, 8, 16, 16, 32, 32},
			{"taller than 1280 rows", PSMCT32, 0x1000, 2, PSMCT32, 0, 0, 0, 1270, 32, 32},
			// 16-bit coordinates do not address the 32-bit target's picture.
			{"16-bit pixels inside a 32-bit target", PSMCT16, 0x1000, 2, PSMCT16, 0, 0, 16, 0, 8, 32},
			{"16-bit pixels onto themselves in a 32-bit target", PSMCT16, 0x1000, 2, PSMCT16, 0, 0, 0, 0, 64, 32},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			// The source address hangs on the wording of the case: changing that text in the table
			// would move its source onto the existing target.
			const u32 sbp = std::string(k.what) == "no source target" ? 0x2800 : 0x1000;
			EXPECT_FALSE(Cache().Move(sbp, 2, k.spsm, k.sx, k.sy, k.dbp, k.dbw, k.dpsm, k.dx, k.dy, k.w, k.h));
		}
		EXPECT_EQ(Cache().Targets(0), std::vector<Target*>{src}) << "no target is made by a refused move";
		// The two places a target is made for: the origin of a wide enough buffer, and the same place
		// of a buffer of the same width.
		EXPECT_TRUE(Cache().Move(0x1000, 2, PSMCT32, 8, 8, 0x3000, 2, PSMCT32, 0, 0, 32, 32));
		EXPECT_NE(Cache().GetExactTarget(0x3000, 2, GSTextureCache::ColorTarget, 0x3000), nullptr);
		EXPECT_TRUE(Cache().Move(0x1000, 2, PSMCT32, 8, 8, 0x3800, 2, PSMCT32, 8, 8, 32, 32));
		EXPECT_NE(Cache().GetExactTarget(0x3800, 2, GSTextureCache::ColorTarget, 0x3800), nullptr);
	}

	TEST_F(GSTextureCacheMoveTest, APageByPageCopyContinuesInTheSameTargets)
	{
		Target* src = Drawn(0x1000, 2, PSMCT32, 128, 64);
		Target* dst = Drawn(0x2000, 2, PSMCT32, 128, 64);
		ASSERT_TRUE(Cache().Move(0x1000, 2, PSMCT32, 0, 0, 0x2000, 2, PSMCT32, 0, 0, 64, 32));
		// After a move of one page, the cache remembers where the next one would start: 0x20
		// blocks further on in both the source and the destination.
		EXPECT_EQ(Cache().m_last_move[0], 0x1020u);
		EXPECT_EQ(Cache().m_last_move[2], 0x2020u);
		// The next page, addressed from its own base: it lands in the second column of the same target.
		const std::vector<u32> pixels(64 * 32, 0x5500AA11u);
		src->m_texture->Update(GSVector4i(64, 0, 128, 32), pixels.data(), 64 * 4);
		// In a buffer two pages wide, 0x1020 and 0x2020 are the second page of the first row, so
		// (0, 0) there is x = 64 in the existing targets. Pixel (6, 5) of the move lands at (70,
		// 5).
		ASSERT_TRUE(Cache().Move(0x1020, 2, PSMCT32, 0, 0, 0x2020, 2, PSMCT32, 0, 0, 64, 32));
		EXPECT_EQ(Tex(dst).PixelRGBA8(70, 5), 0x5500AA11u);
		EXPECT_EQ(Cache().GetExactTarget(0x2020, 2, GSTextureCache::ColorTarget, 0x2020), nullptr) << "no target was made for it";
		// Whole pages between one-page-wide buffers make no target either.
		const size_t targets = Cache().Targets(0).size();
		Drawn(0x3000, 1, PSMCT32, 64, 64);
		Drawn(0x3400, 1, PSMCT32, 64, 64);
		EXPECT_TRUE(Cache().Move(0x3000, 1, PSMCT32, 0, 0, 0x3400, 1, PSMCT32, 0, 32, 64, 32));
		// The two extra targets are the ones drawn just above; the move itself adds none.
		EXPECT_EQ(Cache().Targets(0).size(), targets + 2);
	}
} // namespace
