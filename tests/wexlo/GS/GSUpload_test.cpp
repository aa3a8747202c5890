// Local-memory transfers: uploads in every format and every split, the upload queue, flushes of
// draws that a transfer overwrites or reads, renderer hooks, read-back and local-to-local moves.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

using namespace gstest;

namespace
{
	// Packs a BITBLTBUF value: source base at bit 0, width at 16 and format at 24, then the
	// destination's three at 32, 48 and 56. Nothing is masked, so an argument too large for its
	// field spills into the next one. Blit(0, 0, 0, 0x100, 2, 0) gives 0x2010000000000.
	u64 Blit(u32 sbp, u32 sbw, u32 spsm, u32 dbp, u32 dbw, u32 dpsm)
	{
		return sbp | (static_cast<u64>(sbw) << 16) | (static_cast<u64>(spsm) << 24) | (static_cast<u64>(dbp) << 32) |
			(static_cast<u64>(dbw) << 48) | (static_cast<u64>(dpsm) << 56);
	}
	// The parameters take dirx before diry, but DIRY sits at bit 59 and DIRX at bit 60, so
	// swapping the shifts would silently reverse the wrong axis.
	u64 Pos(u32 sx, u32 sy, u32 dx, u32 dy, u32 dirx = 0, u32 diry = 0)
	{
		return sx | (static_cast<u64>(sy) << 16) | (static_cast<u64>(dx) << 32) | (static_cast<u64>(dy) << 48) |
			(static_cast<u64>(diry) << 59) | (static_cast<u64>(dirx) << 60);
	}
	u64 Reg(u32 w, u32 h)
	{
		return w | (static_cast<u64>(h) << 32);
	}

	// BITBLTBUF, TRXPOS, TRXREG, TRXDIR.
	Gif& StartTransfer(Gif& g, u64 blit, u64 pos, u64 reg, u32 xdir)
	{
		// TRXDIR has to come last: writing the direction starts the transfer, which then works
		// from the other three registers.
		return g.ad(GIF_A_D_REG_BITBLTBUF, blit)
			.ad(GIF_A_D_REG_TRXPOS, pos)
			.ad(GIF_A_D_REG_TRXREG, reg)
			.ad(GIF_A_D_REG_TRXDIR, xdir);
	}

	// The generator is fully specified by the standard, so a given seed yields the same bytes on
	// every run and a failure can be repeated.
	std::vector<u8> RandomBytes(size_t n, u32 seed)
	{
		std::mt19937 rng(seed);
		std::vector<u8> v(n);
		for (u8& b : v)
			b = static_cast<u8>(rng());
		return v;
	}

	// Sends one stream in several Transfer calls. The cuts index quadwords, not bytes. A cut that
	// doesn't advance, or that lies at or past the end, is skipped, so no call gets an empty
	// range: cuts 4, 4 and 12 on a stream of 10 send 4 and then 6 quadwords.
	void SendCut(GSState& gs, const Gif& g, const std::vector<size_t>& cuts)
	{
		const auto mem = Aligned(g.s);
		size_t at = 0;
		for (size_t c : cuts)
		{
			if (c <= at || c >= mem.size())
				continue;
			gs.Transfer(reinterpret_cast<const u8*>(mem.data() + at), static_cast<u32>(c - at));
			at = c;
		}
		gs.Transfer(reinterpret_cast<const u8*>(mem.data() + at), static_cast<u32>(mem.size() - at));
	}

	// Hooks and draws in the order the renderer sees them.
	class SpyRenderer : public RecordingRenderer
	{
	public:
		std::vector<std::string> events;
		void Draw() override
		{
			// The base class records the draw first, so draw_log already holds the entry when its
			// event is added.
			RecordingRenderer::Draw();
			events.push_back(std::string("draw ") + GetFlushReasonString(m_flush_reason));
		}
		// Names the destination base, while InvalidateLocalMem names the source base. Both print
		// it in decimal, so 0x100 appears as 256 and 0x3000 as 12288.
		void InvalidateVideoMem(const GIFRegBITBLTBUF& b, const GSVector4i& r) override
		{
			events.push_back("video " + std::to_string(b.DBP) + " " + Rect(r));
		}
		void InvalidateLocalMem(const GIFRegBITBLTBUF& b, const GSVector4i& r, bool clut) override
		{
			events.push_back(std::string(clut ? "clut " : "local ") + std::to_string(b.SBP) + " " + Rect(r));
		}
		// Calls GSState's move directly, so pixels are really copied and the move tests can
		// compare memory.
		void Move() override { GSState::Move(); }
		static std::string Rect(const GSVector4i& r)
		{
			return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.z) + "," + std::to_string(r.w);
		}
	};

	class GSUploadTest : public testing::Test
	{
	protected:
		// Both variables are global to the test program. Resetting them here also covers a test
		// that left early through a failed ASSERT.
		void TearDown() override
		{
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
		}
	};
} // namespace

TEST_F(GSUploadTest, UploadsInEveryFormatAreTheSameHoweverTheyArrive)
{
	const u32 formats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};
	for (u32 psm : formats)
	{
		SpyRenderer ref; // also fills the format table that the size rule reads
		SCOPED_TRACE(testing::Message() << "PSM 0x" << std::hex << psm);
		// At 40 by 24 the image is a whole number of quadwords in each listed format: 480 bytes at
		// 4 bits per pixel, 2880 at 24 and 3840 at 32. The assertion below guards this if the size
		// is changed.
		const u32 w = 40, h = 24;
		const size_t bytes = GSState::TransferSize(w, h, psm);
		ASSERT_EQ(bytes % 16, 0u);
		const std::vector<u8> data = RandomBytes(bytes, psm);
		const u64 blit = Blit(0, 0, 0, 0x100, 2, psm);
		// (24, 8) is a block corner for the 8x8 blocks of 32-bit formats, but lies inside a block
		// for 16-bit, 8-bit and 4-bit ones, so those uploads have partly covered blocks at their
		// edges.
		const u64 pos = Pos(0, 0, 24, 8);

		Gif whole;
		StartTransfer(whole, blit, pos, Reg(w, h), 0);
		AppendImage(whole, data.data(), bytes);

		Send(ref, whole);
		// Direction 3 is the deactivated state, so this shows that the last byte ended the
		// transfer.
		EXPECT_EQ(ref.GetLiveEnv().TRXDIR.XDIR, 3u);
		ASSERT_EQ(ref.GetUploadQueue().size(), 1u);

		// One quadword per Transfer call, and cuts at random points.
		SpyRenderer per_qw;
		// Cutting at each index also separates the register writes and the image data from the
		// tags that announce them.
		std::vector<size_t> every;
		for (size_t i = 1; i < whole.s.size(); i++)
			every.push_back(i);
		SendCut(per_qw, whole, every);

		std::mt19937 rng(psm + 7);
		std::vector<size_t> cuts;
		for (size_t at = 1 + rng() % 20; at < whole.s.size(); at += 1 + rng() % 20)
			cuts.push_back(at);
		SpyRenderer random;
		SendCut(random, whole, cuts);

		// A BITBLTBUF change between two parts writes the first part where the transfer began,
		// then the rest follows with the transfer's own copies.
		SpyRenderer changed;
		Gif first, second, middle;
		StartTransfer(first, blit, pos, Reg(w, h), 0);
		// Image data travels in whole quadwords, so the split is rounded up to 16 bytes. With the
		// present size half is already a multiple, such as 240 for 4-bit data; the rounding
		// matters once w or h changes.
		const size_t half = (bytes / 2 + 15) & ~size_t(15);
		AppendImage(first, data.data(), half);
		// Base, width and format all differ from the running transfer. If the second part used the
		// live register instead of the transfer's copy, it would land elsewhere and the memory
		// comparison would fail.
		middle.ad(GIF_A_D_REG_BITBLTBUF, Blit(0, 0, 0, 0x2000, 1, psm == 0 ? 1 : 0));
		AppendImage(second, data.data() + half, bytes - half);
		Send(changed, first);
		Send(changed, middle);
		EXPECT_GT(changed.GetTransfer().start, 0) << "the register change wrote the staged part";
		Send(changed, second);
		EXPECT_EQ(changed.GetLiveEnv().TRXDIR.XDIR, 3u);

		// Comparing the whole of local memory catches stray writes outside the rectangle as well
		// as wrong pixels inside it.
		for (const SpyRenderer* gs : {&per_qw, &random, &changed})
			EXPECT_EQ(std::memcmp(gs->GetLocalMemory().vm8(), ref.GetLocalMemory().vm8(), GSLocalMemory::m_vmsize), 0);

		// The whole upload really wrote the pixels: read them back through the format's reader.
		std::vector<u8> back(bytes);
		int x = 24, y = 8;
		GIFReg b, p, r;
		// The upload's destination is now the source, so base, width and format move to the source
		// fields and (24, 8) to the source position. The running x and y must begin at that same
		// position.
		b.U64 = Blit(0x100, 2, psm, 0, 0, 0);
		p.U64 = Pos(24, 8, 0, 0);
		r.U64 = Reg(w, h);
		GSLocalMemory::m_readImageX(
			ref.m_local_memory, x, y, back.data(), static_cast<int>(bytes), b.BITBLTBUF, p.TRXPOS, r.TRXREG);
		EXPECT_EQ(back, data);
	}
}

TEST_F(GSUploadTest, UploadQueueMergesByBaseAndKind)
{
	struct Case
	{
		const char* what;
		std::vector<std::pair<u32, u32>> ops; // (DBP, 0 upload / 1 move)
		std::vector<std::pair<u32, u32>> queue;
	};
	// Only the newest entry is a candidate for merging. In the last case the third upload has the
	// base of the first entry, but 0x200 was queued in between, so a third entry is added.
	const Case cases[] = {
		{"two uploads to one base merge", {{0x100, 0}, {0x100, 0}}, {{0x100, 0}}},
		{"an upload after a move appends", {{0x100, 1}, {0x100, 0}}, {{0x100, 1}, {0x100, 0}}},
		{"two moves to one base merge", {{0x100, 1}, {0x100, 1}}, {{0x100, 1}}},
		{"other bases append", {{0x100, 0}, {0x200, 0}, {0x100, 0}}, {{0x100, 0}, {0x200, 0}, {0x100, 0}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		SpyRenderer gs;
		const std::vector<u8> data(16 * 16 * 4, 0x5A);
		int k = 0;
		for (auto [dbp, kind] : c.ops)
		{
			Gif g;
			// Each operation is shifted by (8, 4) from the one before, so two merged rectangles
			// overlap without being equal and the union has to grow.
			StartTransfer(g, Blit(0x3000, 1, 0, dbp, 1, 0), Pos(0, 0, 8 * k, 4 * k), Reg(16, 16), kind == 0 ? 0 : 2);
			if (kind == 0)
				AppendImage(g, data.data(), data.size());
			Send(gs, g);
			k++;
		}
		const auto& q = gs.GetUploadQueue();
		ASSERT_EQ(q.size(), c.queue.size());
		for (size_t i = 0; i < q.size(); i++)
		{
			GIFReg b;
			b.U64 = q[i].blit;
			EXPECT_EQ(b.BITBLTBUF.DBP, c.queue[i].first);
			// Kind 0 is an upload and 1 a move, whereas the direction register uses 0 and 2 for
			// them.
			EXPECT_EQ(q[i].kind, static_cast<s32>(c.queue[i].second));
		}
		if (c.queue.size() == 1)
		{
			// The union of (0,0,16,16) and (8,4,24,20).
			EXPECT_TRUE(q[0].rect.eq(GSVector4i(0, 0, 24, 20)));
		}
	}
}

TEST_F(GSUploadTest, TransfersFlushTheDrawsTheyMeet)
{
	// A pending sprite batch in context 1 (frame at page 0, depth at page 100), then a transfer.
	struct Case
	{
		const char* what;
		u64 prim;
		u64 test;
		u64 tex0;
		u64 blit;
		u32 xdir;
		const char* reason; // null: nothing drawn before the transfer
	};
	const u64 tme = 1u << 4;
	// GEQUAL is a test that can write depth, which makes the depth buffer a target of the pending
	// batch.
	const u64 ztest = (1u << 16) | (2u << 17); // ZTE, GEQUAL
	// Only the alpha test enable bit is set, so the comparison is NEVER and the failure action
	// KEEP: no pixel reaches frame or depth, and an upload over them has nothing to wait for.
	const u64 never_keep = 1;
	// The texture is 64x64 in a 32-bit format, exactly one page or 32 blocks from 0x2000, so
	// 0x2800 is well clear of it. Depth at page 100 begins at block 100 * 32 = 3200.
	const Case cases[] = {
		{"upload over the texture", GS_SPRITE | tme, 0, 0x2000 | (1ull << 14) | (6ull << 26) | (6ull << 30),
			Blit(0, 0, 0, 0x2000, 1, 0), 0, "GS UPLOAD OVERWRITES CURRENT TEXTURE OR CLUT"},
		{"upload beside the texture", GS_SPRITE | tme, 0, 0x2000 | (1ull << 14) | (6ull << 26) | (6ull << 30),
			Blit(0, 0, 0, 0x2800, 1, 0), 0, nullptr},
		{"upload over the frame", GS_SPRITE, 0, 0, Blit(0, 0, 0, 0, 10, 0), 0, "GS UPLOAD OVERWRITES CURRENT FRAME BUFFER"},
		{"upload over a frame that is never written", GS_SPRITE, never_keep, 0, Blit(0, 0, 0, 0, 10, 0), 0, nullptr},
		{"upload over the depth buffer", GS_SPRITE, ztest, 0, Blit(0, 0, 0, 3200, 10, 0x30), 0,
			"GS UPLOAD OVERWRITES CURRENT ZBUFFER"},
		{"move out of the frame", GS_SPRITE, 0, 0, Blit(0, 10, 0, 0x3000, 1, 0), 2,
			"GS LOCAL TO LOCAL OVERWRITES CURRENT TEXTURE OR CLUT"},
		{"read-back of the frame", GS_SPRITE, 0, 0, Blit(0, 10, 0, 0, 0, 0), 1, "DOWNLOAD FIFO"},
		{"read-back elsewhere", GS_SPRITE, 0, 0, Blit(0x3000, 1, 0, 0, 0, 0), 1, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		SpyRenderer gs;
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEST_1, c.test).ad(GIF_A_D_REG_TEX0_1, c.tex0);
		g.prim(c.prim).xyz2(0, 0).xyz2(32, 16);
		Send(gs, g);
		// The batch must still be pending here. A draw that had already gone out would carry some
		// other reason, and the transfer would have nothing to flush.
		ASSERT_TRUE(gs.draw_log.empty());
		Gif t;
		StartTransfer(t, c.blit, Pos(0, 0, 0, 0), Reg(16, 16), c.xdir);
		const std::vector<u8> data(16 * 16 * 4, 0x77);
		if (c.xdir == 0)
			AppendImage(t, data.data(), data.size());
		Send(gs, t);
		// Starting a read-back delivers no data by itself; the host has to pull it through these
		// two calls. Their size is in quadwords, so 1024 bytes are passed as 64.
		if (c.xdir == 1)
		{
			std::vector<u8> out(16 * 16 * 4);
			gs.InitReadFIFO(out.data(), static_cast<int>(out.size() / 16));
			gs.ReadFIFO(out.data(), static_cast<int>(out.size() / 16));
		}
		if (!c.reason)
		{
			EXPECT_TRUE(gs.draw_log.empty());
			continue;
		}
		ASSERT_EQ(gs.draw_log.size(), 1u);
		EXPECT_STREQ(GSState::GetFlushReasonString(gs.draw_log[0].reason), c.reason);
		// The draw comes before the renderer hears of the memory change.
		ASSERT_FALSE(gs.events.empty());
		// A result of 0 from rfind with position 0 means the event starts with "draw". The order
		// matters because the draw was issued before the transfer and must still see the old
		// memory.
		EXPECT_EQ(gs.events[0].rfind("draw", 0), 0u) << gs.events[0];
	}
}

TEST_F(GSUploadTest, HookOrderOfEachDirection)
{
	struct Case
	{
		const char* what;
		u32 xdir;
		bool split;
		std::vector<std::string> events;
	};
	// The source rectangle starts at (0, 0) and the destination at (8, 4), so a hook given the
	// wrong end of the transfer shows up in both base and rectangle.
	const Case cases[] = {
		{"whole upload", 0, false, {"video 256 8,4,24,20"}},
		{"split upload writes once at its end", 0, true, {"video 256 8,4,24,20"}},
		{"move", 2, false, {"local 12288 0,0,16,16", "video 256 8,4,24,20"}},
		{"read-back", 1, false, {"local 12288 0,0,16,16"}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		SpyRenderer gs;
		Gif g;
		StartTransfer(g, Blit(0x3000, 1, 0, 0x100, 1, 0), Pos(0, 0, 8, 4), Reg(16, 16), c.xdir);
		const std::vector<u8> data(16 * 16 * 4, 0x11);
		if (c.xdir == 0)
			AppendImage(g, data.data(), data.size());
		// The stream ends with 64 quadwords of image data, so these cuts deliver it as 54, 7 and
		// 3. A write per piece would leave three events instead of one.
		if (c.split)
			SendCut(gs, g, {g.s.size() - 10, g.s.size() - 3});
		else
			Send(gs, g);
		if (c.xdir == 1)
		{
			std::vector<u8> out(data.size());
			gs.InitReadFIFO(out.data(), static_cast<int>(out.size() / 16));
			gs.ReadFIFO(out.data(), static_cast<int>(out.size() / 16));
		}
		// The whole list is compared, so an extra hook call fails the test just as a missing or
		// misplaced one does.
		EXPECT_EQ(gs.events, c.events);
		EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 3u);
	}
}

TEST_F(GSUploadTest, PartialWriteInvalidatesTheRowsItWrote)
{
	// Under the hardware renderer a forced write of part of a transfer names only the rows that the
	// written bytes reach; a second partial write names the rows after the first.
	SpyRenderer gs;
	const u32 w = 64, h = 64;
	const std::vector<u8> data = RandomBytes(w * h * 4, 3);
	Gif a, b, mid;
	StartTransfer(a, Blit(0, 0, 0, 0x400, 1, 0), Pos(0, 0, 0, 32), Reg(w, h), 0);
	AppendImage(a, data.data(), w * 4 * 16);              // rows 0-15
	AppendImage(b, data.data() + w * 4 * 16, w * 4 * 16); // rows 16-31
	// Only the source x changes, which an upload doesn't use. The value still differs from what
	// the register holds, 0 here and 1 at the later write, so each is a real register change while
	// staged data waits.
	mid.ad(GIF_A_D_REG_TRXPOS, Pos(1, 0, 0, 32));
	Send(gs, a);
	Send(gs, mid);
	Send(gs, b);
	// After both parts only 8192 of the 16384 bytes have arrived, so the upload doesn't complete
	// by itself and this register change is what forces the second write.
	Send(gs, Gif().ad(GIF_A_D_REG_TRXPOS, Pos(2, 0, 0, 32)));
	ASSERT_EQ(gs.events.size(), 2u);
	EXPECT_EQ(gs.events[0], "video 1024 0,32,64,48");
	EXPECT_EQ(gs.events[1], "video 1024 0,48,64,64");
	EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 0u) << "the transfer goes on";
}

TEST_F(GSUploadTest, CheckedReadBack)
{
	const u64 blit = Blit(0x200, 2, 0, 0, 0, 0);
	const u64 pos = Pos(4, 6, 0, 0);
	const u64 reg = Reg(20, 10);
	// Uploads a 64x32 image at 0x200 and then starts a read-back from pos. The upload must be
	// complete before the second set of registers is written, since both use the same ones.
	auto prepare = [&](SpyRenderer& gs, u64 b, u64 r)
	{
		Gif g;
		StartTransfer(g, Blit(0, 0, 0, 0x200, 2, 0), Pos(0, 0, 0, 0), Reg(64, 32), 0);
		const std::vector<u8> img = RandomBytes(64 * 32 * 4, 9);
		AppendImage(g, img.data(), img.size());
		StartTransfer(g, b, pos, r, 1);
		Send(gs, g);
	};
	// Goes through the register union to turn raw 64-bit values into the typed registers that the
	// read functions take.
	auto regs = [](u64 b, u64 p, u64 r)
	{
		GIFReg B, P, R;
		B.U64 = b;
		P.U64 = p;
		R.U64 = r;
		return std::make_tuple(B.BITBLTBUF, P.TRXPOS, R.TRXREG);
	};

	// Piecewise: 16-byte multiples, then the rest; the last piece ends the transfer.
	{
		SpyRenderer gs;
		prepare(gs, blit, reg);
		// 800 bytes, or 50 quadwords. The first piece takes 320, the refused one would end at 420,
		// short of the end and off a quadword boundary, and the last takes the remaining 480.
		const u32 size = 20 * 10 * 4;
		std::vector<u8> got(size);
		auto [B, P, R] = regs(blit, pos, reg);
		EXPECT_TRUE(gs.JxoReadLocalMemoryChecked(got.data(), 320, B, P, R));
		EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 1u);
		EXPECT_FALSE(gs.JxoReadLocalMemoryChecked(got.data() + 320, 100, B, P, R))
			<< "a piece inside a quadword that is not the last";
		// This starts at byte 320 again, so the refused call must not have moved the read
		// position; otherwise the comparison with the direct read would fail.
		EXPECT_TRUE(gs.JxoReadLocalMemoryChecked(got.data() + 320, size - 320, B, P, R));
		EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 3u);
		std::vector<u8> want(size);
		int x = 4, y = 6;
		GSLocalMemory::m_readImageX(gs.m_local_memory, x, y, want.data(), static_cast<int>(size), B, P, R);
		EXPECT_EQ(got, want);
		EXPECT_FALSE(gs.JxoReadLocalMemoryChecked(got.data(), 16, B, P, R)) << "the transfer is over";
	}

	struct Refusal
	{
		const char* what;
		u64 start_blit, start_reg; // the guest's transfer
		u64 ask_blit, ask_pos, ask_reg;
		u32 len;
		bool null_mem;
	};
	// Each row breaks one condition. Where the format or the width is at fault, the guest's
	// transfer has the same value, so a mismatch between request and transfer can't be what causes
	// the refusal. The length case asks for 816 bytes of 800.
	const Refusal refusals[] = {
		{"null buffer", blit, reg, blit, pos, reg, 16, true},
		{"zero length", blit, reg, blit, pos, reg, 0, false},
		{"another source", blit, reg, Blit(0x201, 2, 0, 0, 0, 0), pos, reg, 16, false},
		{"another position", blit, reg, blit, Pos(5, 6, 0, 0), reg, 16, false},
		{"another size", blit, reg, blit, pos, Reg(20, 11), 16, false},
		{"PSMT4", Blit(0x200, 2, 0x14, 0, 0, 0), reg, Blit(0x200, 2, 0x14, 0, 0, 0), pos, reg, 16, false},
		{"longer than the transfer", blit, reg, blit, pos, reg, 20 * 10 * 4 + 16, false},
		{"zero width", Blit(0x200, 2, 0, 0, 0, 0), Reg(0, 10), blit, pos, Reg(0, 10), 16, false},
	};
	for (const Refusal& c : refusals)
	{
		SCOPED_TRACE(c.what);
		SpyRenderer gs;
		prepare(gs, c.start_blit, c.start_reg);
		// The buffer is larger than the longest request, and its 0xEE fill reveals a write made
		// before the refusal.
		std::vector<u8> got(4096, 0xEE);
		auto [B, P, R] = regs(c.ask_blit, c.ask_pos, c.ask_reg);
		EXPECT_FALSE(gs.JxoReadLocalMemoryChecked(c.null_mem ? nullptr : got.data(), c.len, B, P, R));
		EXPECT_EQ(gs.GetTransfer().end, 0) << "nothing was read";
		EXPECT_EQ(got[0], 0xEE);
	}

	// No read-back active.
	SpyRenderer idle;
	std::vector<u8> got(16);
	auto [B, P, R] = regs(blit, pos, reg);
	EXPECT_FALSE(idle.JxoReadLocalMemoryChecked(got.data(), 16, B, P, R));
}

TEST_F(GSUploadTest, UnsynchronisedReadStopsAtTheImagesEnd)
{
	SpyRenderer gs;
	Gif g;
	StartTransfer(g, Blit(0, 0, 0, 0x200, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8), 0);
	const std::vector<u8> img = RandomBytes(8 * 8 * 4, 5);
	AppendImage(g, img.data(), img.size());
	Send(gs, g);
	GIFReg B, P, R;
	B.U64 = Blit(0x200, 1, 0, 0, 0, 0);
	P.U64 = Pos(0, 0, 0, 0);
	R.U64 = Reg(8, 8);
	// The 8x8 image is 256 bytes and the two reads ask for 160 each, 320 in all, which is what
	// this buffer holds. The second read may deliver only 96 bytes, leaving the last 64 at 0xEE.
	std::vector<u8> out(img.size() + 64, 0xEE);
	gs.ReadLocalMemoryUnsync(out.data(), 10, B.BITBLTBUF, P.TRXPOS, R.TRXREG);
	// The registers are the same as before, yet the data must follow on from byte 160: the read
	// position is kept between calls.
	gs.ReadLocalMemoryUnsync(out.data() + 160, 10, B.BITBLTBUF, P.TRXPOS, R.TRXREG);
	EXPECT_TRUE(std::equal(img.begin(), img.end(), out.begin()));
	EXPECT_EQ(out[img.size()], 0xEE) << "nothing past the image";
}

TEST_F(GSUploadTest, MovesMatchACopyThroughATemporary)
{
	struct Case
	{
		const char* what;
		u32 sbp, dbp;
		u32 sx, sy, dx, dy, w, h;
		u32 dirx, diry;
	};
	// Where source and destination overlap, the result must still equal a copy through a
	// temporary. Moving 20 pixels from x 4 to x 9 one at a time from the left would overwrite
	// pixel 9 before it is read, so plain order isn't enough there.
	const Case cases[] = {
		{"separate buffers", 0x000, 0x800, 3, 5, 10, 7, 40, 30, 0, 0},
		{"one buffer, apart", 0x000, 0x000, 0, 0, 100, 40, 30, 20, 0, 0},
		{"right, DIRX set", 0x000, 0x000, 10, 10, 14, 10, 40, 20, 1, 0},
		{"left, DIRX set runs left to right", 0x000, 0x000, 14, 10, 10, 10, 40, 20, 1, 0},
		{"down by a row in the same page row", 0x000, 0x000, 4, 3, 4, 4, 20, 10, 0, 0},
		{"right inside the page, DIRX clear", 0x000, 0x000, 4, 3, 9, 3, 20, 10, 0, 0},
		{"down, DIRY set", 0x000, 0x000, 0, 10, 0, 50, 30, 60, 0, 1},
		{"up, DIRY set runs top to bottom", 0x000, 0x000, 0, 50, 0, 10, 30, 60, 0, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		SpyRenderer gs;
		GSLocalMemory& mem = gs.m_local_memory;
		std::mt19937 rng(11);
		// Random content everywhere makes a wrong source pixel or a stray write visible in the
		// final comparison.
		for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
			mem.vm32()[i] = rng();

		// The oracle: read every source pixel, then write them all.
		std::vector<u32> tmp(c.w * c.h);
		for (u32 y = 0; y < c.h; y++)
			for (u32 x = 0; x < c.w; x++)
				tmp[y * c.w + x] = mem.ReadPixel32(c.sx + x, c.sy + y, c.sbp, 4);
		// This copy has to be taken before the transfer is sent, because it supplies the expected
		// value of all memory that the move leaves alone.
		std::vector<u8> want(mem.vm8(), mem.vm8() + GSLocalMemory::m_vmsize);
		{
			// Apply to a copy through the same addressing.
			for (u32 y = 0; y < c.h; y++)
				for (u32 x = 0; x < c.w; x++)
				{
					// Addresses count 32-bit words. The mask wraps them at the end of local
					// memory, which works because its size is a power of two, and a * 4 turns the
					// word index into a byte offset.
					const u32 a = GSLocalMemory::PixelAddress32(c.dx + x, c.dy + y, c.dbp, 4) & (GSLocalMemory::m_vmsize / 4 - 1);
					std::memcpy(&want[a * 4], &tmp[y * c.w + x], 4);
				}
		}
		// The counter is static and shared by all states, so only its change can be tested, not
		// its value.
		const u64 before = GSState::s_transfer_n;
		Gif g;
		StartTransfer(g, Blit(c.sbp, 4, 0, c.dbp, 4, 0), Pos(c.sx, c.sy, c.dx, c.dy, c.dirx, c.diry), Reg(c.w, c.h), 2);
		Send(gs, g);
		EXPECT_EQ(GSState::s_transfer_n, before + 1);
		EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 3u);
		EXPECT_EQ(std::memcmp(mem.vm8(), want.data(), want.size()), 0);
	}
}

TEST_F(GSUploadTest, MovePixelOperationsAndEmptyMoves)
{
	SpyRenderer gs;
	GSLocalMemory& mem = gs.m_local_memory;
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
			mem.WritePixel8(x, y, static_cast<u32>(x * 16 + y), 0, 2);
	// 8-bit to 8-bit copies bytes; 8-bit to 4-bit keeps the low nibble.
	Gif m8, m4;
	// With x * 16 + y each of the 256 pixels holds its own value. Pixel (3, 5) is 0x35, so the
	// 8-bit move must give 0x35 and the 4-bit move 5, which is why the second check depends on y
	// alone.
	Send(gs, StartTransfer(m8, Blit(0, 2, 0x13, 0x400, 2, 0x13), Pos(0, 0, 0, 0), Reg(16, 16), 2));
	Send(gs, StartTransfer(m4, Blit(0, 2, 0x13, 0x800, 2, 0x14), Pos(0, 0, 0, 0), Reg(16, 16), 2));
	for (int y = 0; y < 16; y++)
		for (int x = 0; x < 16; x++)
		{
			EXPECT_EQ(mem.ReadPixel8(x, y, 0x400, 2), static_cast<u32>(x * 16 + y));
			EXPECT_EQ(mem.ReadPixel4(x, y, 0x800, 2), static_cast<u32>(y & 15));
		}

	// An empty move is counted, recorded and ends.
	const u64 n = GSState::s_transfer_n;
	const size_t q = gs.GetUploadQueue().size();
	Gif e;
	// Base 0x1000 differs from that of the last queued move, 0x800, so the empty move can't merge
	// and the queue must grow by one.
	StartTransfer(e, Blit(0, 1, 0, 0x1000, 1, 0), Pos(0, 0, 0, 0), Reg(0, 5), 2);
	Send(gs, e);
	EXPECT_EQ(GSState::s_transfer_n, n + 1);
	EXPECT_EQ(gs.GetUploadQueue().size(), q + 1);
	EXPECT_EQ(gs.GetUploadQueue().back().kind, 1);
	EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 3u);
}

TEST_F(GSUploadTest, HwregFeedsOnlyAnUpload)
{
	SpyRenderer gs;
	Gif g;
	// Direction 1 is a read-back, so the register data that follows has no upload to feed and the
	// pixel must keep its initial zero.
	StartTransfer(g, Blit(0, 0, 0, 0x200, 1, 0), Pos(0, 0, 0, 0), Reg(2, 1), 1);
	g.ad(GIF_A_D_REG_HWREG, 0x1122334455667788ull);
	Send(gs, g);
	EXPECT_EQ(gs.GetLocalMemory().ReadPixel32(0, 0, 0x200, 1), 0u);
	Gif u;
	StartTransfer(u, Blit(0, 0, 0, 0x200, 1, 0), Pos(0, 0, 0, 0), Reg(2, 1), 0);
	u.ad(GIF_A_D_REG_HWREG, 0x1122334455667788ull);
	Send(gs, u);
	// The low word of the 64-bit value is the first pixel and the high word the second. Two 32-bit
	// pixels are 8 bytes, so a single write completes the upload.
	EXPECT_EQ(gs.GetLocalMemory().ReadPixel32(0, 0, 0x200, 1), 0x55667788u);
	EXPECT_EQ(gs.GetLocalMemory().ReadPixel32(1, 0, 0x200, 1), 0x11223344u);
	EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 3u);
}

// A reset keeps the transfer record but makes the environment say "host to local": image data after
// it, with a read still recorded, is dropped instead of being written from the read's position.
TEST_F(GSUploadTest, ImageDataAfterAResetThatKeptAReadIsDropped)
{
	SpyRenderer gs;
	Gif g;
	StartTransfer(g, Blit(0, 1, 0, 0, 1, 0), Pos(1000, 0, 0, 0), Reg(8, 8), 1);
	Send(gs, g);
	gs.Reset(true);
	ASSERT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 0u);
	// Fresh local memory is zero, so data of all ones would show at any address it reached.
	const std::vector<u8> data(8 * 8 * 4, 0xFF);
	Gif image;
	AppendImage(image, data.data(), data.size());
	Send(gs, image);
	// Dropping the data still ends the transfer, so the direction doesn't stay at upload.
	EXPECT_EQ(gs.GetLiveEnv().TRXDIR.XDIR, 3u);
	const u8* vm = gs.GetLocalMemory().vm8();
	EXPECT_TRUE(std::all_of(vm, vm + GSLocalMemory::m_vmsize, [](u8 b) { return b == 0; })) << "nothing was written";
}
