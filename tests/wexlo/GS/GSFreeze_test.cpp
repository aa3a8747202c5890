// Freeze and defrost: the layout round trip, continuation of transfers and tags, older versions
// and every refusal.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstring>
#include <random>

using namespace gstest;

namespace
{
	// Saving isn't passive: a queued batch is drawn first, so the draw count may rise. The 0xCD
	// fill makes a byte that Freeze leaves unwritten stand out, as in the check that the reserved
	// bytes are 0.
	std::vector<u8> FreezeOf(GSState& gs)
	{
		std::vector<u8> buf(GSState::FREEZE_SIZE, 0xCD);
		freezeData fd{static_cast<int>(buf.size()), buf.data()};
		EXPECT_EQ(gs.Freeze(&fd, false), 0);
		return buf;
	}

	int Load(GSState& gs, std::vector<u8>& buf)
	{
		freezeData fd{static_cast<int>(buf.size()), buf.data()};
		return gs.Defrost(&fd);
	}

	// A state with registers in both contexts, a texture and memory contents.
	Gif Busy()
	{
		Gif g = Env();
		g.ad(GIF_A_D_REG_TEX0_2, 0x123456789ull).ad(GIF_A_D_REG_ALPHA_2, 0x1234000000000044ull).ad(GIF_A_D_REG_TEST_1, 0x5000d);
		g.ad(GIF_A_D_REG_FOGCOL, 0x332211).ad(GIF_A_D_REG_TEXA, 0x80000080ull).ad(GIF_A_D_REG_XYOFFSET_2, 0x0000800000008000ull);
		g.rgbaq(0x80402010, 0.5f).ad(GIF_A_D_REG_ST, 0x3f0000003e800000ull).ad(GIF_A_D_REG_UV, 0x00100020);
		// The sprite is complete but nothing here flushes it, so callers get a state with drawing
		// still outstanding.
		g.prim(GS_SPRITE).xyz2(0, 0).xyz2(32, 32);
		return g;
	}

	// 32x32 at 0x800 in 32-bit colour, `bytes` of it.
	Gif Upload(const std::vector<u8>& data, size_t from, size_t bytes, bool start)
	{
		// With `start` false only image data is sent, which carries on the transfer already open.
		// Writing the registers again would begin a new one, since the write to TRXDIR is what
		// starts a transfer; that is also why it comes last.
		Gif g;
		if (start)
		{
			g.ad(GIF_A_D_REG_BITBLTBUF, 0x800ull << 32 | 1ull << 48)
				.ad(GIF_A_D_REG_TRXPOS, 0)
				.ad(GIF_A_D_REG_TRXREG, 32 | 32ull << 32);
			g.ad(GIF_A_D_REG_TRXDIR, 0);
		}
		AppendImage(g, data.data() + from, bytes);
		return g;
	}

	std::vector<u8> Random(size_t n)
	{
		std::mt19937 rng(77);
		std::vector<u8> v(n);
		for (u8& b : v)
			b = static_cast<u8>(rng());
		return v;
	}

	class GSFreezeTest : public testing::Test
	{
	protected:
		void TearDown() override { GSConfig = WexloConfig::GSOptions(); }
	};
} // namespace

TEST_F(GSFreezeTest, SizeAndLayout)
{
	RecordingRenderer gs;
	freezeData fd{0, nullptr};
	EXPECT_EQ(gs.Freeze(&fd, true), 0);
	// 425 bytes of version, registers and transfer state, 4194304 of local memory and 84 after it
	// make 4194813.
	EXPECT_EQ(fd.size, 4194813);
	EXPECT_EQ(gs.Freeze(&fd, false), -1) << "no buffer";
	std::vector<u8> small(4194812);
	freezeData sfd{static_cast<int>(small.size()), small.data()};
	EXPECT_EQ(gs.Freeze(&sfd, false), -1);
	// Version 7 lacks the 61 bytes of transfer state at 364 to 424: 4194813 - 61 = 4194752.
	// Version 5 has 8 more bytes after PRIM and 8 in each context, 24 in all, and version 0 a
	// further 28 per context, 56 in all.
	EXPECT_EQ(GSState::FreezeSize(7), 4194752);
	EXPECT_EQ(GSState::FreezeSize(5), 4194776);
	EXPECT_EQ(GSState::FreezeSize(0), 4194832);

	Send(gs, Busy());
	const std::vector<u8> buf = FreezeOf(gs);
	u32 version;
	std::memcpy(&version, buf.data(), 4);
	EXPECT_EQ(version, 9u);
	u64 prim, tex0_2;
	std::memcpy(&prim, buf.data() + 4, 8);
	// The contexts start at 124 and take 96 bytes each, so the second starts at 220, and its TEX0
	// follows the 8 bytes of XYOFFSET.
	std::memcpy(&tex0_2, buf.data() + 220 + 8, 8);
	EXPECT_EQ(prim, static_cast<u64>(GS_SPRITE));
	EXPECT_EQ(tex0_2, 0x123456789ull);
	for (int i = 348; i < 356; i++)
		EXPECT_EQ(buf[i], 0) << "reserved byte " << i;
	float q;
	// The last four bytes hold a Q apart from the one in RGBAQ: Busy writes 0.5 to the register,
	// yet this one stays at 1.
	std::memcpy(&q, buf.data() + 4194809, 4);
	EXPECT_EQ(q, 1.0f);
}

TEST_F(GSFreezeTest, RoundTripAndContinuation)
{
	const std::vector<u8> image = Random(32 * 32 * 4);
	RecordingRenderer a;
	Send(a, Busy());
	Send(a, Upload(image, 0, 1024, true)); // a quarter of the upload
	// A tag of four A+D writes, two of them received.
	Gif tag;
	tag.s.push_back(Tag({.nloop = 4, .flg = 0, .nreg = 1, .regs = RegList({0xe})}));
	tag.s.push_back(AD(GIF_A_D_REG_FOGCOL, 0x111111));
	tag.s.push_back(AD(GIF_A_D_REG_TEXA, 0x22));
	const auto rest = Aligned({AD(GIF_A_D_REG_DTHE, 1), AD(GIF_A_D_REG_PABE, 1)});
	Send(a, tag);
	ASSERT_EQ(a.GetPathState(3).nloop, 2u);

	std::vector<u8> first = FreezeOf(a);
	EXPECT_GT(a.draws, 0) << "the pending batch was drawn for the save";
	RecordingRenderer b;
	ASSERT_EQ(Load(b, first), 0);
	EXPECT_EQ(FreezeOf(b), first);
	EXPECT_EQ(b.GetTransfer().end, 1024);
	EXPECT_EQ(b.GetPathState(3).nloop, 2u);

	// Both go on with the rest of the tag and of the upload.
	for (RecordingRenderer* gs : {&a, &b})
	{
		// The open tag must be finished first. Sent the other way round, the upload's own tag
		// would be taken as one of the two register writes still owed.
		gs->Transfer(reinterpret_cast<const u8*>(rest.data()), 2);
		Send(*gs, Upload(image, 1024, image.size() - 1024, false));
		EXPECT_EQ(gs->GetLiveEnv().TRXDIR.XDIR, 3u);
		EXPECT_EQ(gs->GetLiveEnv().PABE.PABE, 1u);
	}
	EXPECT_EQ(std::memcmp(a.GetLocalMemory().vm8(), b.GetLocalMemory().vm8(), GSLocalMemory::m_vmsize), 0);
	EXPECT_EQ(a.GetLocalMemory().ReadPixel32(31, 31, 0x800, 1), b.GetLocalMemory().ReadPixel32(31, 31, 0x800, 1));
	// Two equal memories could both lack the upload, so the last pixel is also checked against the
	// source: (31, 31) is the final four bytes of the image.
	u32 last;
	std::memcpy(&last, image.data() + image.size() - 4, 4);
	EXPECT_EQ(b.GetLocalMemory().ReadPixel32(31, 31, 0x800, 1), last);
}

TEST_F(GSFreezeTest, ReadBackContinuesAfterLoad)
{
	// The 32x32 image is read back in two pieces with a save and a load into a fresh state between.
	const std::vector<u8> image = Random(32 * 32 * 4);
	RecordingRenderer a;
	Send(a, Upload(image, 0, image.size(), true));
	Gif start;
	start.ad(GIF_A_D_REG_BITBLTBUF, 0x800ull | 1ull << 16).ad(GIF_A_D_REG_TRXPOS, 0).ad(GIF_A_D_REG_TRXREG, 32 | 32ull << 32);
	start.ad(GIF_A_D_REG_TRXDIR, 1);
	Send(a, start);
	std::vector<u8> got(image.size(), 0xEE);
	// 16 quadwords are 256 bytes, the first two rows of 32 pixels at 4 bytes each. The remaining
	// 3840 bytes, 240 quadwords, have to come from the loaded state.
	a.InitReadFIFO(got.data(), 16);
	a.ReadFIFO(got.data(), 16);
	ASSERT_EQ(std::memcmp(got.data(), image.data(), 256), 0);

	std::vector<u8> saved = FreezeOf(a);
	RecordingRenderer b;
	ASSERT_EQ(Load(b, saved), 0);
	EXPECT_EQ(b.GetTransfer().end, 256);
	const int rest = static_cast<int>(image.size() - 256) / 16;
	b.InitReadFIFO(got.data() + 256, rest);
	b.ReadFIFO(got.data() + 256, rest);
	EXPECT_EQ(std::memcmp(got.data(), image.data(), image.size()), 0) << "the loaded state hands out the rest of the image";
	EXPECT_EQ(b.GetLiveEnv().TRXDIR.XDIR, 3u);
}

TEST_F(GSFreezeTest, OlderVersionsLoad)
{
	RecordingRenderer src;
	Send(src, Busy());
	Gif t;
	t.ad(GIF_A_D_REG_TRXPOS, 5ull << 32 | 7ull << 48).ad(GIF_A_D_REG_TRXREG, 16 | 8ull << 32);
	Send(src, t);
	std::vector<u8> v9 = FreezeOf(src);
	// An older layout's position may lie anywhere, as a finished read left it.
	const s32 far_x = 1000;
	std::memcpy(v9.data() + 356, &far_x, 4);

	// Build an older buffer: version number, the extra slots of that version, no transfer sizes.
	auto older = [&](u32 version)
	{
		// `put` copies from offsets in the version 9 buffer, and `pad` fills slots that the older
		// version had and version 9 does not. Their 0xAB bytes would turn up in the registers if
		// Defrost failed to skip them.
		std::vector<u8> o;
		auto put = [&](size_t from, size_t n) { o.insert(o.end(), v9.begin() + from, v9.begin() + from + n); };
		auto pad = [&](size_t n) { o.insert(o.end(), n, 0xAB); };
		o.resize(4);
		std::memcpy(o.data(), &version, 4);
		put(4, 8); // PRIM
		if (version <= 6)
			pad(8);
		put(12, 112);
		for (size_t c = 0; c < 2; c++)
		{
			const size_t at = 124 + c * 96;
			put(at, 24); // XYOFFSET, TEX0, TEX1
			if (version <= 6)
				pad(8);
			put(at + 24, 72);
			if (version <= 4)
				pad(28);
		}
		put(316, 40 + 8); // vertex registers, reserved, x, y
		// The jump from 364 to 425 leaves out the transfer state, which these versions don't
		// carry, and goes on with local memory and the 84 bytes behind it.
		put(425, GSLocalMemory::m_vmsize + 84);
		EXPECT_EQ(o.size(), static_cast<size_t>(GSState::FreezeSize(version)));
		return o;
	};
	// Versions 8 and 7 share one layout, 6 and 5 add 24 bytes of extra slots, and 4 and 0 the 28
	// bytes per context as well, so both sides of each layout change are loaded.
	for (u32 version : {8u, 7u, 6u, 5u, 4u, 0u})
	{
		SCOPED_TRACE(version);
		std::vector<u8> buf = older(version);
		RecordingRenderer gs;
		ASSERT_EQ(Load(gs, buf), 0);
		const GSDrawingEnvironment& e = gs.GetLiveEnv();
		const GSDrawingEnvironment& want = src.GetLiveEnv();
		EXPECT_EQ(std::memcmp(&e, &want, offsetof(GSDrawingEnvironment, CTXT)), 0);
		for (int c = 0; c < 2; c++)
			EXPECT_EQ(std::memcmp(&e.CTXT[c], &want.CTXT[c], offsetof(GSDrawingContext, pixel_scissor)), 0) << "context " << c;
		EXPECT_EQ(e.CTXT[1].XYOFFSET.OFY, 0x8000u);
		EXPECT_EQ(gs.GetVertexRegs().RGBAQ.Q, 0.5f);
		// The transfer is rebuilt from the registers.
		EXPECT_EQ(gs.GetTransfer().w, 16);
		EXPECT_EQ(gs.GetTransfer().h, 8);
		EXPECT_TRUE(gs.GetTransfer().rect.eq(GSVector4i(5, 7, 21, 15)));
		EXPECT_EQ(gs.GetTransfer().total, 0);
		EXPECT_TRUE(gs.GetTransfer().write);
		// This has to come before the upload below, which changes the loaded memory but not that
		// of `src`.
		EXPECT_EQ(std::memcmp(gs.GetLocalMemory().vm8(), src.GetLocalMemory().vm8(), GSLocalMemory::m_vmsize), 0);
		// The rebuilt upload starts at its corner: data sent now lands there.
		EXPECT_EQ(gs.GetTransfer().x, 5);
		EXPECT_EQ(gs.GetTransfer().y, 7);
		const std::vector<u8> pixels(16 * 8 * 4, 0x5A);
		Gif image;
		AppendImage(image, pixels.data(), pixels.size());
		Send(gs, image);
		const GIFRegBITBLTBUF blit = gs.GetLiveEnv().BITBLTBUF;
		EXPECT_EQ(gs.GetLocalMemory().ReadPixel32(5, 7, blit.DBP, blit.DBW), 0x5A5A5A5Au);
		EXPECT_EQ(gs.GetLocalMemory().ReadPixel32(20, 14, blit.DBP, blit.DBW), 0x5A5A5A5Au);
	}
}

TEST_F(GSFreezeTest, RefusalsLeaveTheStateAlone)
{
	RecordingRenderer gs;
	Send(gs, Busy());
	const std::vector<u8> before = FreezeOf(gs);
	// Counted after FreezeOf, because that call draws the sprite Busy left queued.
	const int draws = gs.draws;

	std::vector<u8> good = before;
	good[4194812] ^= 0; // the same buffer
	auto set32 = [](std::vector<u8>& b, size_t at, s32 v) { std::memcpy(b.data() + at, &v, 4); };

	struct Case
	{
		const char* what;
		void (*damage)(std::vector<u8>&, decltype(set32)&);
		int size_delta;
	};
	// Offsets are those of version 9: x, y, w and h from 356, the rectangle's left, top, right and
	// bottom from 396, then total, start and end from 412, and the write flag at 424.
	const Case cases[] = {
		{"one byte short", [](std::vector<u8>&, decltype(set32)&) {}, -1},
		{"version 10", [](std::vector<u8>& b, decltype(set32)&) { b[0] = 10; }, 0},
		{"start after end",
			[](std::vector<u8>& b, decltype(set32)& s)
			{
				s(b, 412, 64);
				s(b, 416, 32);
				s(b, 420, 16);
			},
			0},
		{"end after total",
			[](std::vector<u8>& b, decltype(set32)& s)
			{
				s(b, 412, 64);
				s(b, 420, 65);
			},
			0},
		{"total past the staging buffer", [](std::vector<u8>& b, decltype(set32)& s) { s(b, 412, 0x400001); }, 0},
		{"negative start", [](std::vector<u8>& b, decltype(set32)& s) { s(b, 416, -4); }, 0},
		{"position past what the registers hold", [](std::vector<u8>& b, decltype(set32)& s) { s(b, 356, 7000); }, 0},
		{"upload position outside its rectangle",
			[](std::vector<u8>& b, decltype(set32)& s)
			{
				s(b, 356, 5);
				b[424] = 1;
			},
			0},
		{"rectangle wider than the transfer",
			[](std::vector<u8>& b, decltype(set32)& s)
			{
				s(b, 364, 4);
				s(b, 404, 9);
			},
			0},
		{"write flag not a flag", [](std::vector<u8>& b, decltype(set32)&) { b[424] = 7; }, 0},
		// Corners whose difference only matches the width once it has wrapped around 32 bits.
		{"read rectangle with corners far apart",
			[](std::vector<u8>& b, decltype(set32)& s)
			{
				s(b, 364, 4);
				// In 32 bits, INT32_MIN + 3 - INT32_MAX wraps to 4, the width stored above, so a
				// plain 32-bit difference would let this rectangle through.
				s(b, 396, INT32_MAX);
				s(b, 404, INT32_MIN + 3);
				b[424] = 0;
			},
			0},
		{"upload rectangle apart from its registers",
			[](std::vector<u8>& b, decltype(set32)& s)
			{
				s(b, 356, 1000);
				s(b, 364, 8);
				s(b, 368, 8);
				s(b, 388, 8);
				s(b, 392, 8);
				// The rectangle agrees with itself: 1008 - 1000 = 8, and x lies on its left edge.
				// What gives it away is the position held in the saved registers.
				s(b, 396, 1000);
				s(b, 404, 1008);
				s(b, 408, 8);
				b[424] = 1;
			},
			0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::vector<u8> buf = before;
		c.damage(buf, set32);
		freezeData fd{static_cast<int>(buf.size()) + c.size_delta, buf.data()};
		EXPECT_EQ(gs.Defrost(&fd), -1);
	}
	freezeData none{0, nullptr};
	EXPECT_EQ(gs.Defrost(nullptr), -1);
	EXPECT_EQ(gs.Defrost(&none), -1);
	freezeData empty{0, good.data()};
	EXPECT_EQ(gs.Defrost(&empty), -1);

	EXPECT_EQ(gs.draws, draws) << "a refusal flushes nothing";
	EXPECT_EQ(FreezeOf(gs), before);
}

TEST_F(GSFreezeTest, RandomTrafficWithFreezes)
{
	// Random register writes, vertices, transfers of every direction with image data, vertical
	// blanks and, now and then, a freeze restored into a fresh state that then carries on. A
	// restored state must freeze to the same bytes.
	std::mt19937_64 rng(4242);
	auto gs = std::make_unique<RecordingRenderer>();
	gs->record_draws = false;
	std::vector<u8> buf(GSState::FREEZE_SIZE);
	const u8 regs[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0c, 0x14, 0x18, 0x1a, 0x1b, 0x1c, 0x3b, 0x3f, 0x40, 0x42,
		0x47, 0x4c, 0x4e, 0x50, 0x51, 0x52, 0x53, 0x54};
	u64 quadwords = 0;
	int freezes = 0;
	while (quadwords < 1'500'000)
	{
		GifStream s;
		const u32 kind = rng() % 5;
		const u32 nloop = 1 + rng() % 64;
		if (kind <= 1)
		{
			s.push_back(Tag({.nloop = nloop, .flg = 0, .nreg = 1, .regs = 0xe}));
			for (u32 i = 0; i < nloop; i++)
			{
				const u8 r = regs[rng() % sizeof(regs)];
				u64 v = rng();
				if (r == 0x52) // transfers of up to 128x64 pixels
					v &= 0x0000003F0000007Full;
				// Keeping 14 bits of X and Y holds vertices below 0x4000, which is 1024 pixels in
				// units of a sixteenth.
				if (r == 0x04 || r == 0x05 || r == 0x0c)
					v &= 0xFFFFFFFF3FFF3FFFull;
				if (r == 0x40)
					v &= 0x01FF01FF01FF01FFull;
				if (r == 0x18)
					v &= 0x000001FF000001FFull;
				s.push_back(AD(r, v));
			}
		}
		else if (kind == 2)
		{
			s.push_back(Tag({.nloop = nloop, .flg = 2}));
			for (u32 i = 0; i < nloop; i++)
				s.push_back({rng(), rng()});
		}
		else
		{
			s.push_back(Tag({.nloop = nloop,
				.flg = 0,
				.nreg = 3,
				.regs = RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2}),
				.pre = true,
				.prim = static_cast<u32>(rng() & 0x7ff)}));
			// Every third quadword is an XYZF2. The mask on the upper half clears its bit 47, bit
			// 111 of the quadword, which would otherwise hold back the drawing kick.
			for (u32 i = 0; i < nloop * 3; i++)
				s.push_back({i % 3 == 2 ? ((rng() & 0x3FFF) | (rng() & 0x3FFF) << 32) : rng(), rng() & 0xFFFF7FFFFFFFFFFFull});
		}
		const auto mem = Aligned(s);
		// The cut can fall anywhere from 0 to the full size, so either call may get nothing and a
		// tag can be split from its data.
		const u32 cut = static_cast<u32>(rng() % (mem.size() + 1));
		gs->Transfer(reinterpret_cast<const u8*>(mem.data()), cut);
		gs->Transfer(reinterpret_cast<const u8*>(mem.data() + cut), static_cast<u32>(mem.size()) - cut);
		quadwords += mem.size();

		// The random number here is taken only while a read is active, so the traffic depends on
		// the emulated state: a change in behaviour can shift all that follows, even with the seed
		// fixed.
		if (gs->GetLiveEnv().TRXDIR.XDIR == 1 && rng() % 4 == 0)
		{
			std::vector<u8> out(1024);
			gs->InitReadFIFO(out.data(), 64);
			gs->ReadFIFO(out.data(), 64);
		}
		if (rng() % 32 == 0)
			gs->Flush(GSState::FLUSH_VSYNC);
		// A stream averages about 60 quadwords, so the run has some 25,000 streams and about 126
		// freezes, well clear of the 10 that the end of the test asks to exceed.
		if (rng() % 200 == 0)
		{
			freezeData fd{static_cast<int>(buf.size()), buf.data()};
			ASSERT_EQ(gs->Freeze(&fd, false), 0);
			auto next = std::make_unique<RecordingRenderer>();
			next->record_draws = false;
			s32 tr[17];
			std::memcpy(tr, buf.data() + 356, sizeof(tr));
			ASSERT_EQ(next->Defrost(&fd), 0)
				<< "x " << tr[0] << " y " << tr[1] << " w " << tr[2] << " h " << tr[3] << " rect " << tr[10] << "," << tr[11]
				<< "," << tr[12] << "," << tr[13] << " total " << tr[14] << " start " << tr[15] << " end " << tr[16];
			std::vector<u8> again(buf.size());
			freezeData fd2{static_cast<int>(again.size()), again.data()};
			ASSERT_EQ(next->Freeze(&fd2, false), 0);
			const auto diff = std::mismatch(again.begin(), again.end(), buf.begin());
			ASSERT_TRUE(diff.first == again.end()) << "first difference at byte " << (diff.first - again.begin());
			// The restored state replaces the old one, so anything lost in a load has the rest of
			// the run to show up.
			gs = std::move(next);
			freezes++;
		}
		const GSVertexBuffer& vb = *gs->m_active_vertices;
		ASSERT_LE(vb.head, vb.tail);
		ASSERT_LE(gs->GetTransfer().start, gs->GetTransfer().end);
	}
	EXPECT_GT(freezes, 10);
}
