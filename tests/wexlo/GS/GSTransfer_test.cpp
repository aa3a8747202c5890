// GIF packet walker: tag parsing, the data modes, state carried across packets.
#include "GifStream.h"
#include "DumpTap.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
	// Each packet gets its own buffer of exactly its size, so that reading past a packet's end shows.
	void Send(GSState& gs, const std::vector<GSVector4i>& mem, size_t first, size_t count)
	{
		const std::vector<GSVector4i> packet(
			mem.begin() + static_cast<std::ptrdiff_t>(first), mem.begin() + static_cast<std::ptrdiff_t>(first + count));
		gs.Transfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(count));
	}

	void SendWhole(GSState& gs, const GifStream& s)
	{
		const auto mem = Aligned(s);
		Send(gs, mem, 0, mem.size());
	}

	void SendInPieces(GSState& gs, const GifStream& s, const std::vector<size_t>& cuts)
	{
		const auto mem = Aligned(s);
		size_t at = 0;
		for (size_t cut : cuts)
		{
			Send(gs, mem, at, cut - at);
			at = cut;
		}
		Send(gs, mem, at, mem.size() - at);
	}

	HandlerCall P(u32 reg, const Quad& q)
	{
		return {'P', reg, q.lo, q.hi};
	}
	HandlerCall R(u32 reg, u64 value)
	{
		return {'R', reg, value, 0};
	}

	struct ParseCase
	{
		const char* name;
		GifStream stream;
		std::vector<HandlerCall> expected;
	};

	const Quad kQ0{0x1111, 0xaaaa}, kQ1{0x2222, 0xbbbb}, kQ2{0x3333, 0xcccc}, kQ3{0x4444, 0xdddd};
} // namespace

TEST(GSTransfer, TagParsingTable)
{
	const u64 ST_RGBA_XYZF2 = RegList({2, 1, 4});
	const std::vector<ParseCase> cases = {
		{"packed list in register order", {Tag({.nloop = 1, .flg = 0, .nreg = 3, .regs = RegList({0xa, 3, 6})}), kQ0, kQ1, kQ2},
			{P(0xa, kQ0), P(3, kQ1), P(6, kQ2)}},
		{"A+D by the address byte's low 7 bits",
			{Tag({.nloop = 2, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(0x81, 5), AD(0x4c, 6)}, {R(0x01, 5), R(0x4c, 6)}},
		{"nloop 0 tags are skipped",
			{Tag({.nloop = 0, .flg = 0, .nreg = 1, .regs = RegList({1}), .eop = true}), Tag({.nloop = 0, .flg = 1}),
				Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({1})}), kQ0},
			{P(1, kQ0)}},
		{"NREG 0 means 16 registers",
			{Tag({.nloop = 1,
				 .flg = 0,
				 .nreg = 0,
				 .regs = RegList({1, 2, 3, 4, 5, 0xa, 0xb, 0xc, 0xd, 0xf, 1, 2, 3, 4, 5, 0xa})}),
				kQ0, kQ1, kQ2, kQ3, kQ0, kQ1, kQ2, kQ3, kQ0, kQ1, kQ2, kQ3, kQ0, kQ1, kQ2, kQ3},
			{P(1, kQ0), P(2, kQ1), P(3, kQ2), P(4, kQ3), P(5, kQ0), P(0xa, kQ1), P(0xb, kQ2), P(0xc, kQ3), P(0xd, kQ0),
				P(0xf, kQ1), P(1, kQ2), P(2, kQ3), P(3, kQ0), P(4, kQ1), P(5, kQ2), P(0xa, kQ3)}},
		{"ST RGBAQ XYZF2 run", {Tag({.nloop = 1, .flg = 0, .nreg = 3, .regs = ST_RGBA_XYZF2}), kQ0, kQ1, kQ2},
			{P(2, kQ0), P(1, kQ1), P(4, kQ2)}},
		{"REGLIST with an odd word count skips the last upper half",
			{Tag({.nloop = 1, .flg = 1, .nreg = 3, .regs = RegList({0x6, 0xe, 0x1})}), kQ0, kQ1,
				Tag({.nloop = 1, .flg = 1, .nreg = 1, .regs = RegList({0xf})}), kQ3},
			{R(0x6, kQ0.lo), R(0xe, kQ0.hi), R(0x1, kQ1.lo), R(0xf, kQ3.lo)}},
		{"REGLIST of two loops", {Tag({.nloop = 2, .flg = 1, .nreg = 1, .regs = RegList({0xa})}), kQ2},
			{R(0xa, kQ2.lo), R(0xa, kQ2.hi)}},
		{"IMAGE data reaches no handler",
			{Tag({.nloop = 2, .flg = 2}), kQ0, kQ1, Tag({.nloop = 1, .flg = 3}), kQ2,
				Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({1})}), kQ3},
			{P(1, kQ3)}},
	};

	for (const ParseCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		RecordingRenderer gs;
		gs.InstallRecorders();
		SendWhole(gs, c.stream);
		EXPECT_EQ(gs.calls, c.expected);
		EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u) << "the stream ends on a tag boundary";
	}
}

TEST(GSTransfer, TagSetUpOfThePathState)
{
	RecordingRenderer gs;
	gs.InstallRecorders();

	// A 9-register triple list folds to three registers and three times the loops.
	SendWhole(gs, {Tag({.nloop = 5, .flg = 0, .nreg = 9, .regs = RegList({2, 1, 4, 2, 1, 4, 2, 1, 4})})});
	const GIFPathState& path = gs.m_gif_paths[3];
	// The record then reads as that three-register tag: its tag fields and its register list too.
	auto expect_folded = [&](u32 nloop)
	{
		EXPECT_EQ(path.nreg, 3u);
		EXPECT_EQ(path.nloop, nloop);
		EXPECT_EQ(path.fast_mode, GIFPathState::StqRgbaXyzf2);
		EXPECT_EQ(path.tag.NREG, 3u);
		EXPECT_EQ(path.tag.NLOOP, nloop);
		const u8 regs[16] = {2, 1, 4};
		EXPECT_EQ(std::memcmp(path.regs, regs, sizeof(regs)), 0);
	};
	expect_folded(15);

	// Twelve registers, four triples.
	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 2, .flg = 0, .nreg = 12, .regs = RegList({2, 1, 4, 2, 1, 4, 2, 1, 4, 2, 1, 4})})});
	expect_folded(8);

	// Unless the folded count would not fit the tag's 15 loop bits: a save writes the record as the
	// tag it has become, and 4 x 0x2000 loops would read back as none.
	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 0x2000, .flg = 0, .nreg = 12, .regs = RegList({2, 1, 4, 2, 1, 4, 2, 1, 4, 2, 1, 4})})});
	EXPECT_EQ(path.nreg, 12u);
	EXPECT_EQ(path.nloop, 0x2000u);
	EXPECT_EQ(path.tag.NLOOP, 0x2000u);
	EXPECT_EQ(path.fast_mode, GIFPathState::General);
	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 0x2AAA, .flg = 0, .nreg = 9, .regs = RegList({2, 1, 4, 2, 1, 4, 2, 1, 4})})});
	expect_folded(0x7FFE);

	// The same lists with XYZ2 stay general.
	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 2, .flg = 0, .nreg = 9, .regs = RegList({2, 1, 5, 2, 1, 5, 2, 1, 5})})});
	EXPECT_EQ(path.nreg, 9u);
	EXPECT_EQ(path.nloop, 2u);
	EXPECT_EQ(path.fast_mode, GIFPathState::General);
	EXPECT_EQ(path.regs[8], 5u);
	EXPECT_EQ(path.regs[9], 0u);

	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 3, .regs = RegList({2, 1, 5})})});
	EXPECT_EQ(path.fast_mode, GIFPathState::StqRgbaXyz2);
	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 2, .regs = RegList({0xe, 0xe})})});
	EXPECT_EQ(path.fast_mode, GIFPathState::AddressDataOnly);
	// A+D lists only count for PACKED.
	gs.Reset(true);
	SendWhole(gs, {Tag({.nloop = 1, .flg = 1, .nreg = 2, .regs = RegList({0xe, 0xe})})});
	EXPECT_EQ(path.fast_mode, GIFPathState::General);
}

TEST(GSTransfer, EmptyTagKeepsRegistersAndQ)
{
	RecordingRenderer gs;
	gs.InstallRecorders();
	// STQ with Q = 2.0 inside a tag whose data is still owed, then an empty tag after it ends.
	const float q = 2.0f;
	u32 qbits;
	std::memcpy(&qbits, &q, 4);
	SendWhole(gs,
		{Tag({.nloop = 1, .flg = 0, .nreg = 2, .regs = RegList({2, 0xf})}), {0, qbits}, kQ1,
			Tag({.nloop = 0, .flg = 2, .nreg = 5, .regs = RegList({1, 1, 1, 1, 1})})});
	const GIFPathState& path = gs.m_gif_paths[3];
	EXPECT_EQ(path.nreg, 2u);
	EXPECT_EQ(path.regs[0], 2u);
	EXPECT_EQ(path.regs[1], 0xfu);
	EXPECT_EQ(gs.m_packed_q, 2.0f);
	EXPECT_EQ(path.tag.FLG, 2u) << "the empty tag is still the last tag read";

	// A non-empty tag of any kind resets the packed Q.
	for (u32 flg = 0; flg < 4; flg++)
	{
		gs.m_packed_q = 2.0f;
		SendWhole(gs, {Tag({.nloop = 1, .flg = flg, .nreg = 1, .regs = RegList({0xf})}), kQ0});
		EXPECT_EQ(gs.m_packed_q, 1.0f) << "FLG " << flg;
	}
}

TEST(GSTransfer, PreAppliesPrimOnlyForPacked)
{
	RecordingRenderer gs;
	gs.InstallRecorders();
	// PRE with PACKED: the type changes before the first data quadword, which is fed as usual.
	SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xf}), .pre = true, .prim = GS_SPRITE})});
	EXPECT_EQ(gs.m_live_env.PRIM.PRIM, GS_SPRITE);
	EXPECT_EQ(gs.m_gif_paths[3].nloop, 1u);

	SendWhole(gs,
		{kQ0, Tag({.nloop = 1, .flg = 1, .nreg = 1, .regs = RegList({0xf}), .pre = true, .prim = GS_TRIANGLELIST}), kQ1,
			Tag({.nloop = 1, .flg = 2, .pre = true, .prim = GS_LINELIST}), kQ2});
	EXPECT_EQ(gs.m_live_env.PRIM.PRIM, GS_SPRITE) << "PRE with REGLIST or IMAGE has no effect";

	// With AC 1 the whole PRIM field is applied, context bit included.
	SendWhole(gs,
		{Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(GIF_A_D_REG_PRMODECONT, 1),
			Tag({.nloop = 0, .flg = 0, .pre = true, .prim = 0x200 | GS_TRIANGLESTRIP}),
			Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xf}), .pre = true, .prim = 0x200 | GS_TRIANGLEFAN}), kQ0});
	EXPECT_EQ(gs.m_live_env.PRIM.PRIM, GS_TRIANGLEFAN) << "an empty tag ignores PRE";
	EXPECT_EQ(gs.m_live_env.PRIM.CTXT, 1u);
}

TEST(GSTransfer, ImageDataByTransferDirection)
{
	// FLG 3 is IMAGE too.
	for (u32 flg : {2u, 3u})
	{
		SCOPED_TRACE(testing::Message() << "FLG " << flg);
		RecordingRenderer gs;
		gs.InstallRecorders();
		const GifStream image = {Tag({.nloop = 3, .flg = flg}), kQ0, kQ1, kQ2};

		// Host to local: the data of a transfer larger than the packet is staged, split or not.
		SendWhole(gs,
			{Tag({.nloop = 2, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(GIF_A_D_REG_TRXREG, 64 | (64ull << 32)),
				AD(GIF_A_D_REG_TRXDIR, 0)});
		SendInPieces(gs, image, {2});
		ASSERT_EQ(gs.m_transfer.end, 48);
		const u64 expected[6] = {kQ0.lo, kQ0.hi, kQ1.lo, kQ1.hi, kQ2.lo, kQ2.hi};
		EXPECT_EQ(std::memcmp(gs.m_transfer.buffer, expected, sizeof(expected)), 0);
		EXPECT_EQ(gs.moves, 0);

		// Local to local: the TRXDIR write moves, and so does every packet that carries part of the
		// image's data while the move is active (this renderer's move does not end it); none for the
		// tag alone.
		SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(GIF_A_D_REG_TRXDIR, 2)});
		EXPECT_EQ(gs.moves, 1);
		SendInPieces(gs, image, {1, 2, 3});
		EXPECT_EQ(gs.moves, 4);
		SendWhole(gs, image);
		EXPECT_EQ(gs.moves, 5);

		// Local to host and none: discarded.
		for (u64 xdir : {1, 3})
		{
			SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(GIF_A_D_REG_TRXDIR, xdir)});
			SendWhole(gs, image);
		}
		EXPECT_EQ(gs.moves, 5);
		EXPECT_EQ(gs.m_transfer.end, 0) << "a read-back starts a new record and image data does not feed it";
		EXPECT_FALSE(gs.m_transfer.write);
	}
}

TEST(GSTransfer, DumpRecordsWhatEachCallConsumed)
{
	RecordingRenderer gs;
	std::vector<size_t> sizes;
	gs.SetDump(std::make_unique<DumpTap>(
		[&](u8 path, std::vector<u8> data, u32)
		{
			EXPECT_EQ(path, 3);
			sizes.push_back(data.size());
		}));
	const GifStream s = {Tag({.nloop = 2, .flg = 0, .nreg = 1, .regs = RegList({0xf})}), kQ0, kQ1, Tag({.nloop = 0}),
		Tag({.nloop = 1, .flg = 2}), kQ2};
	const auto mem = Aligned(s);
	Send(gs, mem, 0, 0);
	EXPECT_TRUE(sizes.empty()) << "an empty call writes no record";
	Send(gs, mem, 0, 2);
	Send(gs, mem, 2, 4);
	EXPECT_EQ(sizes, (std::vector<size_t>{32, 64}));
}

TEST(GSTransfer, PackedRunBeforeFirstPrimIsFedRegisterByRegister)
{
	// Fresh state: no run handler has been installed yet. The triples must neither crash nor be lost:
	// ST and RGBAQ still reach their registers.
	RecordingRenderer gs;
	ASSERT_EQ(gs.m_packed_run_handlers[0], nullptr);
	const float s = 0.5f, t = 0.25f;
	u32 sb, tb;
	std::memcpy(&sb, &s, 4);
	std::memcpy(&tb, &t, 4);
	SendWhole(gs,
		{Tag({.nloop = 1, .flg = 0, .nreg = 3, .regs = RegList({2, 1, 4})}), {sb | (u64(tb) << 32), 0},
			{0x40 | (u64(0x30) << 32), 0x20 | (u64(0x10) << 32)}, {0x100 | (u64(0x200) << 32), 0}});
	EXPECT_EQ(gs.m_vertex_regs.ST.S, 0.5f);
	EXPECT_EQ(gs.m_vertex_regs.ST.T, 0.25f);
	EXPECT_EQ(gs.m_vertex_regs.RGBAQ.R, 0x40);
	EXPECT_EQ(gs.m_vertex_regs.RGBAQ.G, 0x30);
	EXPECT_EQ(gs.m_vertex_regs.RGBAQ.B, 0x20);
	EXPECT_EQ(gs.m_vertex_regs.RGBAQ.A, 0x10);
	EXPECT_EQ(gs.m_vertex_regs.XYZ.X, 0) << "the vertex-kick slot is still the Null handler";
	EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u);
}

namespace
{
	// A random but well-formed stream that mixes every tag kind the walker distinguishes.
	GifStream RandomStream(u32 seed)
	{
		std::mt19937 rng(seed);
		auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
		auto data = [&]() { return Quad{(static_cast<u64>(rng()) << 32) | rng(), (static_cast<u64>(rng()) << 32) | rng()}; };
		auto ad = [&]()
		{
			static const u32 kAddrs[] = {GIF_A_D_REG_PRIM, GIF_A_D_REG_PRMODECONT, GIF_A_D_REG_TRXDIR, GIF_A_D_REG_XYZF2,
				GIF_A_D_REG_RGBAQ, GIF_A_D_REG_HWREG};
			Quad q = data();
			q.hi = (q.hi & ~u64(0xff)) | (pick(2) ? kAddrs[pick(6)] : pick(256));
			if ((q.hi & 0x7f) == GIF_A_D_REG_TRXDIR)
				q.lo &= 3;
			return q;
		};

		GifStream s;
		const u32 tags = 10 + pick(20);
		for (u32 t = 0; t < tags; t++)
		{
			const u32 nloop = pick(8) == 0 ? 0 : 1 + pick(4);
			const bool pre = pick(3) == 0;
			const u32 prim = pick(0x800);
			switch (pick(7))
			{
				case 0: // all A+D
				{
					const u32 nreg = 1 + pick(3);
					u64 regs = 0;
					for (u32 k = 0; k < nreg; k++)
						regs |= u64(0xe) << (4 * k);
					s.push_back(Tag({.nloop = nloop, .flg = 0, .nreg = nreg, .regs = regs, .pre = pre, .prim = prim}));
					for (u32 i = 0; i < nloop * nreg; i++)
						s.push_back(ad());
					break;
				}
				case 1: // triples, folded or not
				{
					static const u32 kN[] = {3, 9, 12};
					const u32 nreg = kN[pick(3)];
					const u32 xyz = pick(2) ? GIF_REG_XYZF2 : GIF_REG_XYZ2;
					u64 regs = 0;
					for (u32 k = 0; k < nreg; k += 3)
						regs |= (u64(2) | (u64(1) << 4) | (u64(xyz) << 8)) << (4 * k);
					s.push_back(Tag({.nloop = nloop, .flg = 0, .nreg = nreg % 16, .regs = regs, .pre = pre, .prim = prim}));
					for (u32 i = 0; i < nloop * nreg; i++)
						s.push_back(data());
					break;
				}
				case 2: // any packed list, NREG 0 included
				{
					const u32 nreg = 1 + pick(16);
					u64 regs = 0;
					for (u32 k = 0; k < nreg; k++)
						regs |= u64(pick(16)) << (4 * k);
					s.push_back(Tag({.nloop = nloop, .flg = 0, .nreg = nreg % 16, .regs = regs, .pre = pre, .prim = prim}));
					for (u32 i = 0; i < nloop * nreg; i++)
						s.push_back(((regs >> (4 * (i % nreg))) & 0xf) == 0xe ? ad() : data());
					break;
				}
				case 3:
				case 4: // register lists of any length, odd word counts included
				{
					const u32 nreg = 1 + pick(16);
					s.push_back(Tag({.nloop = nloop,
						.flg = 1,
						.nreg = nreg % 16,
						.regs = (u64(rng()) << 32) | rng(),
						.pre = pre,
						.prim = prim}));
					for (u32 i = 0; i < (nloop * nreg + 1) / 2; i++)
						s.push_back(data());
					break;
				}
				default: // image, either FLG value
				{
					s.push_back(Tag({.nloop = nloop * 3, .flg = 2 + pick(2), .pre = pre, .prim = prim}));
					for (u32 i = 0; i < nloop * 3; i++)
						s.push_back(data());
					break;
				}
			}
		}
		// Sometimes the stream stops inside a tag's data.
		if (pick(2) && s.size() > 3)
			s.resize(s.size() - 1 - pick(3));
		return s;
	}

	void ExpectSameOutcome(const RecordingRenderer& a, const RecordingRenderer& b)
	{
		ASSERT_EQ(a.calls.size(), b.calls.size());
		for (size_t i = 0; i < a.calls.size(); i++)
			ASSERT_EQ(a.calls[i], b.calls[i]) << "call " << i;
		EXPECT_EQ(std::memcmp(&a.m_gif_paths[3], &b.m_gif_paths[3], sizeof(GIFPathState)), 0);
		EXPECT_EQ(std::memcmp(&a.m_live_env.PRIM, &b.m_live_env.PRIM, sizeof(GIFRegPRIM)), 0);
		EXPECT_EQ(std::memcmp(&a.m_vertex_regs, &b.m_vertex_regs, sizeof(GSVertex)), 0);
		EXPECT_EQ(a.m_packed_q, b.m_packed_q);
		ASSERT_EQ(a.m_transfer.end, b.m_transfer.end);
		EXPECT_EQ(std::memcmp(a.m_transfer.buffer, b.m_transfer.buffer, static_cast<size_t>(a.m_transfer.end)), 0);
	}
} // namespace

namespace
{
	// Every kind of tag once, in a fixed order.
	GifStream MixedStream()
	{
		const Quad d[] = {{0x3f800000'3f000000ull, 0x3f800000}, {0x00000020'00000010ull, 0x00000080'00000040ull},
			{0x00000100'00000200ull, 0x12345670}};
		GifStream s = {Tag({.nloop = 2, .flg = 0, .nreg = 2, .regs = RegList({0xe, 0xe})}), AD(GIF_A_D_REG_PRMODECONT, 1),
			AD(GIF_A_D_REG_RGBAQ, 0x3f800000'11223344ull), AD(0x86, 0x123), AD(GIF_A_D_REG_PRIM, GS_TRIANGLELIST)};
		s.push_back(Tag({.nloop = 2, .flg = 0, .nreg = 3, .regs = RegList({2, 1, 4})}));
		for (int i = 0; i < 6; i++)
			s.push_back(d[i % 3]);
		s.push_back(
			Tag({.nloop = 1, .flg = 0, .nreg = 9, .regs = RegList({2, 1, 4, 2, 1, 4, 2, 1, 4}), .pre = true, .prim = GS_SPRITE}));
		for (int i = 0; i < 9; i++)
			s.push_back(d[i % 3]);
		s.push_back(Tag({.nloop = 1, .flg = 0, .nreg = 12, .regs = RegList({2, 1, 5, 2, 1, 5, 2, 1, 5, 2, 1, 5})}));
		for (int i = 0; i < 12; i++)
			s.push_back(d[i % 3]);
		s.push_back(Tag({.nloop = 0, .flg = 1, .nreg = 7}));
		s.push_back(Tag({.nloop = 3, .flg = 1, .nreg = 3, .regs = RegList({0x1, 0xe, 0x2})}));
		for (int i = 0; i < 5; i++)
			s.push_back(d[i % 3]);
		s.push_back(Tag({.nloop = 1, .flg = 0, .nreg = 0, .regs = 0x0123456789abcdefull, .pre = true, .prim = GS_LINESTRIP}));
		for (int i = 0; i < 16; i++)
			s.push_back(((0x0123456789abcdefull >> (4 * i)) & 0xf) == 0xe ? AD(GIF_A_D_REG_ST, 0x40000000) : d[i % 3]);
		s.push_back(Tag({.nloop = 2, .flg = 0, .nreg = 1, .regs = RegList({0xe})}));
		s.push_back(AD(GIF_A_D_REG_TRXREG, 32 | (32ull << 32)));
		s.push_back(AD(GIF_A_D_REG_TRXDIR, 0));
		s.push_back(Tag({.nloop = 4, .flg = 2}));
		for (int i = 0; i < 4; i++)
			s.push_back(d[i % 3]);
		return s;
	}

	// What the mixed stream must do, written out from the packet format rather than taken from a run.
	std::vector<HandlerCall> MixedStreamCalls()
	{
		const Quad d0{0x3f800000'3f000000ull, 0x3f800000}, d1{0x00000020'00000010ull, 0x00000080'00000040ull},
			d2{0x00000100'00000200ull, 0x12345670};
		std::vector<HandlerCall> c = {R(GIF_A_D_REG_PRMODECONT, 1), R(GIF_A_D_REG_RGBAQ, 0x3f800000'11223344ull),
			R(GIF_A_D_REG_TEX0_1, 0x123), R(GIF_A_D_REG_PRIM, GS_TRIANGLELIST)};
		// Two loops of ST, RGBAQ, XYZF2, then the nine-register list's three triples.
		for (int i = 0; i < 5; i++)
			c.insert(c.end(), {P(GIF_REG_STQ, d0), P(GIF_REG_RGBA, d1), P(GIF_REG_XYZF2, d2)});
		// Twelve registers of ST, RGBAQ, XYZ2 stay a general list.
		for (int i = 0; i < 4; i++)
			c.insert(c.end(), {P(GIF_REG_STQ, d0), P(GIF_REG_RGBA, d1), P(GIF_REG_XYZ2, d2)});
		// Three loops of the register list 1, E, 2 over nine words; the tenth word is skipped.
		c.insert(c.end(),
			{R(1, d0.lo), R(0xe, d0.hi), R(2, d1.lo), R(1, d1.hi), R(0xe, d2.lo), R(2, d2.hi), R(1, d0.lo), R(0xe, d0.hi),
				R(2, d1.lo)});
		// Sixteen registers F, E (an A+D to ST), D, ..., 0.
		c.insert(c.end(),
			{P(0xf, d0), R(GIF_A_D_REG_ST, 0x40000000), P(0xd, d2), P(0xc, d0), P(0xb, d1), P(0xa, d2), P(0x9, d0), P(0x8, d1),
				P(0x7, d2), P(0x6, d0), P(0x5, d1), P(0x4, d2), P(0x3, d0), P(0x2, d1), P(0x1, d2), P(0x0, d0)});
		c.push_back(R(GIF_A_D_REG_TRXREG, 32 | (32ull << 32)));
		c.push_back(R(GIF_A_D_REG_TRXDIR, 0));
		return c;
	}
} // namespace

TEST(GSTransfer, SplittingPacketsDoesNotChangeTheHandlerCalls)
{
	for (u32 seed = 0; seed <= 40; seed++)
	{
		SCOPED_TRACE(testing::Message() << "seed " << seed);
		const GifStream s = seed == 0 ? MixedStream() : RandomStream(seed);

		RecordingRenderer whole;
		whole.InstallRecorders();
		SendWhole(whole, s);
		ASSERT_FALSE(whole.calls.empty());
		if (seed == 0)
		{
			EXPECT_EQ(whole.calls, MixedStreamCalls());
			// The last image is staged whole: d0, d1, d2, d0.
			const u64 staged[8] = {0x3f800000'3f000000ull, 0x3f800000, 0x00000020'00000010ull, 0x00000080'00000040ull,
				0x00000100'00000200ull, 0x12345670, 0x3f800000'3f000000ull, 0x3f800000};
			ASSERT_EQ(whole.m_transfer.end, 64);
			EXPECT_EQ(std::memcmp(whole.m_transfer.buffer, staged, sizeof(staged)), 0);
			EXPECT_EQ(whole.m_live_env.PRIM.PRIM, GS_POINTLIST) << "the last PRIM came as packed register 0";
		}

		RecordingRenderer every;
		every.InstallRecorders();
		std::vector<size_t> cuts;
		for (size_t i = 1; i < s.size(); i++)
			cuts.push_back(i);
		SendInPieces(every, s, cuts);
		ExpectSameOutcome(whole, every);

		std::mt19937 rng(seed * 7919);
		RecordingRenderer random;
		random.InstallRecorders();
		cuts.clear();
		for (size_t at = 1 + rng() % 8; at < s.size(); at += 1 + rng() % 8)
			cuts.push_back(at);
		SendInPieces(random, s, cuts);
		ExpectSameOutcome(whole, random);
	}
}

TEST(GSTransfer, RandomPacketsKeepThePathStateConsistent)
{
	// Garbage in, no fault out: random tags and data, with the real handlers, split at random.
	RecordingRenderer gs;
	std::mt19937 rng(12345);
	std::vector<GSVector4i> packet;
	for (int n = 0; n < 400; n++)
	{
		packet.resize(1 + rng() % 64);
		for (GSVector4i& q : packet)
		{
			q = GSVector4i(static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()), static_cast<int>(rng()));
			// Keep most loop counts small so that tags follow each other often.
			if (rng() % 2)
				q.U32[0] &= 0xffff8007u;
		}
		gs.Transfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));

		const GIFPathState& path = gs.m_gif_paths[3];
		if (path.nloop != 0)
		{
			ASSERT_GE(path.nreg, 1u);
			ASSERT_LE(path.nreg, 16u);
			ASSERT_LT(path.reg, path.nreg);
		}
		ASSERT_LE(static_cast<u32>(gs.m_transfer.end), GSState::TRANSFER_BUFFER_SIZE);
		if (n % 50 == 49)
		{
			gs.Reset(n % 100 == 99);
			ASSERT_EQ(gs.m_gif_paths[3].nloop, 0u);
		}
	}
}

TEST(GSTransfer, SoftResetClearsThePathsOfItsMask)
{
	struct Case
	{
		u32 mask;
		bool cleared[4];
	};
	const Case cases[] = {
		{0, {false, false, false, false}},
		{1, {true, false, false, true}},
		{2, {false, true, false, false}},
		{4, {false, false, true, false}},
		{7, {true, true, true, true}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "mask " << c.mask);
		RecordingRenderer gs;
		for (int p = 0; p < 4; p++)
			std::memset(&gs.m_gif_paths[p], 0x11 * (p + 1), sizeof(GIFPathState));
		gs.m_packed_q = 2.0f;
		gs.SoftReset(c.mask);
		for (int p = 0; p < 4; p++)
		{
			GIFPathState expected;
			std::memset(&expected, c.cleared[p] ? 0 : 0x11 * (p + 1), sizeof(expected));
			EXPECT_EQ(std::memcmp(&gs.m_gif_paths[p], &expected, sizeof(expected)), 0) << "path " << p;
		}
		EXPECT_EQ(gs.m_packed_q, 1.0f);
		EXPECT_EQ(gs.m_live_env.TRXDIR.XDIR, 3u);
	}
}

TEST(GSTransfer, SoftResetDropsAPendingTag)
{
	RecordingRenderer gs;
	gs.InstallRecorders();
	SendWhole(gs, {Tag({.nloop = 4, .flg = 0, .nreg = 2, .regs = RegList({2, 0xf})}), {0, 0x40000000}});
	ASSERT_EQ(gs.m_gif_paths[3].nloop, 4u);
	gs.SoftReset(2);
	EXPECT_EQ(gs.m_gif_paths[3].nloop, 4u) << "bit 1 selects path 1 only";
	gs.SoftReset(1);
	EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u);
	EXPECT_EQ(gs.m_packed_q, 1.0f);
	EXPECT_EQ(gs.m_live_env.TRXDIR.XDIR, 3u);
	// The next quadword is a tag again.
	gs.calls.clear();
	SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({1})}), kQ0});
	EXPECT_EQ(gs.calls, (std::vector<HandlerCall>{P(1, kQ0)}));
}
