// A random draw for the scanline functions: local memory with a frame and depth buffer, texture
// levels, palette, dither table, constants consistent with a key, and a thread's local data.
#pragma once

#include "ScanlineModel.h"

#include <memory>
#include <set>

namespace scanline_model
{
	// Turns the key's format number into a register value: 32-bit, 24-bit, or one of the two
	// 16-bit layouts. A random number is drawn only in the 16-bit case.
	inline u32 FramePsm(u32 fpsm, std::mt19937& rng)
	{
		return fpsm == 0 ? 0x00 : fpsm == 1 ? 0x01 : (rng() & 1) ? 0x02 : 0x0A;
	}
	// Works like FramePsm, except that 3, which RandomKey can produce for depth, is given the
	// 32-bit format.
	inline u32 DepthPsm(u32 zpsm, std::mt19937& rng)
	{
		return zpsm == 0 ? 0x30 : zpsm == 1 ? 0x31 : zpsm == 2 ? ((rng() & 1) ? 0x32 : 0x3A) : 0x30;
	}

	// A random key with fields in the ranges a draw can have.
	inline u64 RandomKey(std::mt19937& rng)
	{
		GSScanlineSelector s(((static_cast<u64>(rng()) << 32) | rng()) & ((1ull << 58) - 1));
		// The remainders narrow fields whose bits could hold more: frame formats 0 to 2, tfx 0 to
		// 4, mmin 0 to 2.
		s.fpsm = rng() % 3;
		s.zpsm = rng() % 4;
		s.tfx = rng() % 5;
		s.mmin = rng() % 3;
		s.edge = 0;
		// Clears notest in half the cases that have it, since RandomSpan limits such keys to whole
		// groups of four pixels.
		if (s.notest && (rng() & 1))
			s.notest = 0;
		return s.key;
	}

	// The constants point at this object's own palette and dither arrays, so a Draw must stay
	// where it was built; moving it would leave those pointers at the old place.
	struct Draw
	{
		GSLocalMemory* mem;
		std::unique_ptr<GSRasterizerData> data = std::make_unique<GSRasterizerData>();
		GSScanlineLocalData local;
		GSVertexSW scan;
		// Points at buffers shared by all draws; nothing here is owned.
		std::vector<u32>* tex32[7];
		u32 palette[256];
		GSVector4i dither[8];
		u32 fpsm_fmt = 0, zpsm_fmt = 0;

		Draw(GSLocalMemory* m, u64 key, std::mt19937& rng)
			: mem(m)
		{
			GSScanlineConstants& g = data->constants;
			const GSScanlineSelector sel(key);
			g.selector = sel;
			// Points into the caller's memory, which therefore has to outlive this draw.
			g.localMemory = mem->vm8();

			GIFRegFRAME FRAME = {};
			GIFRegZBUF ZBUF = {};
			FRAME.FBP = rng() % 512;
			FRAME.FBW = 1 + rng() % 10;
			FRAME.PSM = fpsm_fmt = FramePsm(sel.fpsm, rng);
			ZBUF.ZBP = rng() % 512;
			ZBUF.PSM = zpsm_fmt = DepthPsm(sel.zpsm, rng);
			GSPixelOffset4* po4 = mem->GetPixelOffset4(FRAME, ZBUF);
			g.rowOffsets = po4->rowAddress;
			g.columnOffsets = po4->columnOffset;
			// The base pointers count pages while GetOffset takes blocks, hence the 32. The depth
			// layout uses the frame's width because ZBUF has none of its own.
			g.frameLayout = GSLocalMemory::GetOffset(
				static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM));
			g.depthLayout = GSLocalMemory::GetOffset(
				static_cast<u32>(ZBUF.ZBP) * 32, static_cast<u32>(FRAME.FBW), static_cast<u32>(ZBUF.PSM));

			const int row = 1 << (sel.tw + 3);
			// Shared texel buffers, large enough for any row length and the 64 rows the bounds allow.
			static std::vector<u32> s_tex32[7];
			static std::vector<u8> s_tex8[7];
			// Filled once, by a generator with its own seed, so the first draw takes no more
			// numbers from the caller's generator than later ones do.
			if (s_tex32[0].empty())
			{
				std::mt19937 trng(31337);
				for (int l = 0; l < 7; l++)
				{
					s_tex32[l].resize(1024 * 64);
					s_tex8[l].resize(1024 * 64);
					for (auto& t : s_tex32[l])
						t = trng();
					for (auto& t : s_tex8[l])
						t = static_cast<u8>(trng());
				}
			}
			for (int l = 0; l < 7; l++)
			{
				tex32[l] = &s_tex32[l];
				// With tlu set the texels are one-byte palette indices, otherwise 32-bit colours.
				g.textureLevels[l] =
					sel.tlu ? static_cast<const void*>(s_tex8[l].data()) : static_cast<const void*>(s_tex32[l].data());
			}
			for (auto& p : palette)
				p = rng();
			g.palette = palette;
			for (auto& d : dither)
				for (int j = 0; j < 8; j++)
					d.I16[j] = static_cast<s16>(static_cast<int>(rng() % 8) - 4);
			g.ditherTable = dither;

			g.alphaRef = GSVector4i(static_cast<int>(rng() % 256));
			// 0 to 255 with 7 fraction bits; the largest, 32640, still fits a signed 16-bit lane.
			g.blendFix = GSVector4i::broadcast16(static_cast<int>((rng() % 256) << 7));
			// The limit itself can come up, as the + 1 shows.
			const auto bound = [&](int limit) { return static_cast<int>(rng() % static_cast<u32>(limit + 1)); };
			const int umax = row - 1;
			const bool repU = rng() & 1, repV = rng() & 1;
			// When repeating, the first value is a mask and the second holds bits outside it, so
			// (u & mask) | bits stays in the row. With umax 63, mask 15 and a random 40, the
			// second becomes 32 and u runs from 32 to 47. When clamping, both are plain bounds.
			const int um0 = repU ? (umax >> (rng() % 3)) : bound(umax / 2), uM0 = repU ? bound(umax) & ~um0 : bound(umax);
			const int vm0 = repV ? (63 >> (rng() % 3)) : bound(31), vM0 = repV ? bound(63) & ~vm0 : bound(63);
			// Lanes 0 to 3 hold the bounds for u and lanes 4 to 7 those for v.
			g.wrapMin = GSVector4i(static_cast<s16>(um0), static_cast<s16>(um0), static_cast<s16>(um0), static_cast<s16>(um0),
				static_cast<s16>(vm0), static_cast<s16>(vm0), static_cast<s16>(vm0), static_cast<s16>(vm0));
			g.wrapMax = GSVector4i(static_cast<s16>(uM0), static_cast<s16>(uM0), static_cast<s16>(uM0), static_cast<s16>(uM0),
				static_cast<s16>(vM0), static_cast<s16>(vM0), static_cast<s16>(vM0), static_cast<s16>(vM0));
			// The same four bounds as single numbers; they have to agree with the vectors above.
			g.wrapBounds[0] = static_cast<u16>(um0);
			g.wrapBounds[1] = static_cast<u16>(vm0);
			g.wrapBounds[2] = static_cast<u16>(uM0);
			g.wrapBounds[3] = static_cast<u16>(vM0);
			// -1 sets all bits. Each 32-bit lane spans two 16-bit lanes, so two for u and two for
			// v match the layout of the bounds.
			g.wrapRepeat = GSVector4i(repU ? -1 : 0, repU ? -1 : 0, repV ? -1 : 0, repV ? -1 : 0);

			// Set bits protect memory. A quarter of the masks are empty, a quarter leave only the
			// bits outside the stored ones, and the rest set each bit with a chance of one in
			// four.
			const auto mask = [&](u32 stored) -> u32
			{
				switch (rng() % 4)
				{
					case 0: return 0;
					case 1: return ~stored;
					default: return rng() & rng();
				}
			};
			u32 fm = mask(GSLocalMemory::m_psm[fpsm_fmt].frameMask);
			// Bits beyond the format's width are always protected: the top byte for 24 bits, the
			// upper half for 16.
			if (sel.fpsm == 1)
				fm |= 0xFF000000u;
			if (sel.fpsm == 2)
				fm |= 0xFFFF0000u;
			// With depth writes off the whole word is protected.
			u32 zm = sel.zw ? mask(0xFFFFFFFFu) : 0xFFFFFFFFu;
			if (sel.zpsm == 1)
				zm |= 0xFF000000u;
			g.frameMask = GSVector4i(static_cast<int>(fm));
			g.depthMask = GSVector4i(static_cast<int>(zm));
			const int fcr = rng() % 256, fcg = rng() % 256, fcb = rng() % 256;
			// Red sits in the low half of each 32-bit lane and blue in the high half: red 1 and
			// blue 2 give 0x00020001.
			g.fogRB = GSVector4i(fcr | (fcb << 16));
			g.fogGA = GSVector4i(fcg);
			std::uniform_real_distribution<float> lodk(-3.0f * 65536, 6.0f * 65536);
			// Levels of detail have 16 fraction bits here, so this maximum lies below level 5.
			g.maxLod = GSVector4(static_cast<float>(rng() % (5 * 65536)));
			g.lodK = GSVector4(lodk(rng));
			g.lodL = GSVector4(-static_cast<float>(65536 << (rng() % 3)));
			// At most 5, so the next level is still one of the seven in textureLevels.
			g.lodLevel = GSVector4i(static_cast<int>(rng() % 6));
			g.lodFraction = GSVector4i::broadcast16(static_cast<int>(rng() & 0xFFFF));

			std::memset(static_cast<void*>(&local), 0, sizeof(local));
			std::uniform_real_distribution<float> off(-3000.0f, 3000.0f), small(-0.01f, 0.01f);
			std::uniform_int_distribution<int> c16(-400, 400);
			for (auto& p : local.pixelOffsets)
			{
				for (int k = 0; k < 4; k++)
				{
					p.z.F32[k] = off(rng) * 10.0f;
					if (sel.fst)
					{
						p.u.I32[k] = static_cast<int>(off(rng) * 64.0f);
						p.v.I32[k] = static_cast<int>(off(rng) * 64.0f);
					}
					else
					{
						p.s.F32[k] = off(rng) * 64.0f;
						p.t.F32[k] = off(rng) * 64.0f;
					}
					// Kept small so that q stays positive over a span: the lowest start of 0.5,
					// less twelve group steps of 0.04 and one offset of 0.01, leaves 0.01.
					p.q.F32[k] = small(rng);
				}
				for (int j = 0; j < 8; j++)
				{
					p.rb.I16[j] = static_cast<s16>(c16(rng));
					p.ga.I16[j] = static_cast<s16>(c16(rng));
					p.fog.I16[j] = static_cast<s16>(c16(rng));
				}
			}
			local.step.z = GSVector4::f64(off(rng) * 100.0, off(rng) * 100.0);
			// Both doubles must hold the same step, so the second random value is replaced; it has
			// still been drawn from the generator.
			local.step.z.F64[1] = local.step.z.F64[0];
			if (sel.fst)
				local.step.stqi = GSVector4i(static_cast<int>(off(rng) * 256), static_cast<int>(off(rng) * 256), 0, 0);
			else
				local.step.stq = GSVector4(off(rng) * 256.0f, off(rng) * 256.0f, small(rng) * 4.0f, off(rng));
			for (int j = 0; j < 8; j++)
			{
				local.step.rbga.I16[j] = static_cast<s16>(c16(rng) * 2);
				local.step.fog.I16[j] = static_cast<s16>(c16(rng));
				// 0 to 32640, which is 255 with 7 fraction bits.
				local.step.flatRB.I16[j] = static_cast<s16>(rng() % 32641);
				local.step.flatGA.I16[j] = static_cast<s16>(rng() % 32641);
				local.step.spriteFog.I16[j] = static_cast<s16>(rng() % 32641);
			}
			local.step.spriteZ = GSVector4i(static_cast<int>(rng()));
			// A sprite's exact coordinates: whole parts, and remainders below den. From a generator of
			// their own, so that the draws' other values stay what the callers' seeds give.
			{
				std::mt19937 srng(static_cast<u32>(local.step.spriteZ.U32[0]));
				// At least 1, so the remainders below never divide by zero; with den 1 they are
				// all 0.
				const int den = 1 + static_cast<int>(srng() % 4096);
				local.sprite.den = GSVector4i(den);
				local.sprite.den1 = GSVector4i(den - 1);
				for (int k = 0; k < 4; k++)
				{
					local.sprite.u.I32[k] = static_cast<int>(off(srng) * 64.0f);
					local.sprite.rem.I32[k] = static_cast<int>(srng() % static_cast<u32>(den));
				}
				local.sprite.ustep = GSVector4i(static_cast<int>(off(srng) * 256));
				// Also below den, so a remainder plus this step stays under 2 * den and taking den
				// off once brings it back into range.
				local.sprite.remstep = GSVector4i(static_cast<int>(srng() % static_cast<u32>(den)));
				local.sprite.v = GSVector4i(static_cast<int>(off(srng) * 64.0f));
			}

			// Reaches past both ends of the unsigned 32-bit range, so depths outside it come up as
			// well.
			std::uniform_real_distribution<double> zr(-1e6, 4.4e9);
			scan.position = GSVector4::f64(0.0, zr(rng));
			scan.position.U32[0] = rng();
			scan.position.U32[1] = rng();
			std::uniform_real_distribution<float> st(-2e6f, 2e6f), q(0.5f, 4.0f), col(0.0f, 32640.0f);
			scan.texCoord = GSVector4(st(rng), st(rng), q(rng), col(rng));
			scan.colour = GSVector4(col(rng), col(rng), col(rng), col(rng));

			// Comes last because it is handed the finished constants together with the local data.
			GSDrawScanline::BeginDraw(*data, local);
		}

		// The bytes a span may change: each pixel's frame and depth bytes in its format's width.
		std::set<u32> AllowedBytes(int pixels, int left, int top, bool edge) const
		{
			const GSScanlineConstants& g = data->constants;
			std::set<u32> out;
			// Byte offsets of the four pixels of a group: the second pair starts 16 bytes after
			// the first.
			static const int lane_off[4] = {0, 4, 16, 20};
			int end = left + pixels;
			// An edge span stays within its first group: from left 5 with 10 pixels, the end is 8
			// and not 15.
			if (edge)
				end = std::min(end, (left & ~3) + 4);
			// Three bytes for a 24-bit frame: the top byte of the word is not listed, so a change
			// to it counts as an error.
			const int fw = g.selector.fpsm == 0 ? 4 : g.selector.fpsm == 1 ? 3 : 2;
			const int zw = g.selector.zpsm == 0 ? 4 : g.selector.zpsm == 1 ? 3 : 2;
			for (int x = left; x < end; x++)
			{
				// Row and column offsets add up to an address in 16-bit units. The mask wraps it
				// at 2^21 units, and the factor 2 below turns it into bytes.
				const u32 fa = static_cast<u32>(g.rowOffsets[top].x + g.columnOffsets[x >> 2].x) & 0x1FFFFF;
				const u32 za = static_cast<u32>(g.rowOffsets[top].y + g.columnOffsets[x >> 2].y) & 0x1FFFFF;
				for (int b = 0; b < fw; b++)
					out.insert((fa * 2 + lane_off[x & 3] + b) & (GSLocalMemory::m_vmsize - 1));
				for (int b = 0; b < zw; b++)
					out.insert((za * 2 + lane_off[x & 3] + b) & (GSLocalMemory::m_vmsize - 1));
			}
			return out;
		}
	};

	inline void RandomSpan(std::mt19937& rng, u64 key, int& pixels, int& left, int& top)
	{
		top = static_cast<int>(rng() % 200);
		left = static_cast<int>(rng() % 900);
		pixels = 1 + static_cast<int>(rng() % 48);
		if (GSScanlineSelector(key).notest)
		{
			// Without tests a span has to start on a multiple of four and cover whole groups, here
			// 4 to 48 pixels.
			left &= ~3;
			pixels = 4 * (1 + static_cast<int>(rng() % 12));
		}
	}
} // namespace scanline_model
