// The primitive set-up body shared by the generic and the specialised set-up functions.
#pragma once

#include "GSDrawScanline.h"

template <class Sel>
void GSDrawScanline::SetupPrim(
	const Sel& sel, const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local)
{
	const bool frame = sel.fwrite() || sel.ftest();
	const bool needDepth = sel.zw() || sel.ztest();
	const bool needFog = frame && sel.fge();
	const bool needTexture = frame && sel.tfx() != 4;
	const bool needColour = frame && !(sel.tcc() && sel.tfx() == 1);
	const bool sprite = sel.prim() == 3;

	static const GSVector4 shift[4] = {
		GSVector4(0.0f, 1.0f, 2.0f, 3.0f),
		GSVector4(-1.0f, 0.0f, 1.0f, 2.0f),
		GSVector4(-2.0f, -1.0f, 0.0f, 1.0f),
		GSVector4(-3.0f, -2.0f, -1.0f, 0.0f),
	};
	const GSVector4i low16 = GSVector4i(0xFFFF);

	if (needDepth || needFog)
	{
		if (sprite)
		{
			const GSVertexSW& v = vertices[index[1]];
			if (needFog)
			{
				const int f = GSVector4i(v.position.wwww()).x;
				local.step.spriteFog = GSVector4i::broadcast16(f);
			}
			if (needDepth)
				local.step.spriteZ = GSVector4i(static_cast<int>(v.texCoord.U32[3]));
		}
		else
		{
			if (needFog)
			{
				const GSVector4 df = dscan.texCoord.wwww();
				local.step.fog = GSVector4i::broadcast16(GSVector4i(df * 4.0f).x);
				for (int i = 0; i < 4; i++)
				{
					const GSVector4i f = GSVector4i(df * shift[i]) & low16;
					local.pixelOffsets[i].fog = f | f.sll32<16>();
				}
			}
			if (needDepth && !sel.zequal())
			{
				const double dz = dscan.position.F64[1];
				local.step.z = GSVector4::f64(dz * 4.0, dz * 4.0);
				const GSVector4 dzf(static_cast<float>(dz));
				for (int i = 0; i < 4; i++)
					local.pixelOffsets[i].z = dzf * shift[i];
			}
		}
	}

	if (needTexture)
	{
		const GSVector4 t = dscan.texCoord;
		if (!sel.fst())
		{
			local.step.stq = t * 4.0f;
			const GSVector4 ds = t.xxxx(), dt = t.yyyy(), dq = t.zzzz();
			for (int i = 0; i < 4; i++)
			{
				local.pixelOffsets[i].s = ds * shift[i];
				local.pixelOffsets[i].t = dt * shift[i];
				local.pixelOffsets[i].q = dq * shift[i];
			}
		}
		else
		{
			local.step.stqi = GSVector4i(t * 4.0f);
			const GSVector4 du = t.xxxx(), dv = t.yyyy();
			for (int i = 0; i < 4; i++)
			{
				local.pixelOffsets[i].u = GSVector4i(du * shift[i]);
				local.pixelOffsets[i].v = GSVector4i(dv * shift[i]);
			}
		}
	}

	if (needColour)
	{
		if (sel.iip())
		{
			const GSVector4 c = dscan.colour;                          // r, g, b, a
			const GSVector4i c4 = GSVector4i(c * 4.0f).xzyw() & low16; // r, b, g, a
			local.step.rbga = c4.pu32(c4);
			const GSVector4 dr = c.xxxx(), dg = c.yyyy(), db = c.zzzz(), da = c.wwww();
			for (int i = 0; i < 4; i++)
			{
				const GSVector4i r = GSVector4i(dr * shift[i]) & low16;
				const GSVector4i g = GSVector4i(dg * shift[i]) & low16;
				const GSVector4i b = GSVector4i(db * shift[i]);
				const GSVector4i a = GSVector4i(da * shift[i]);
				local.pixelOffsets[i].rb = r | b.sll32<16>();
				local.pixelOffsets[i].ga = g | a.sll32<16>();
			}
		}
		else
		{
			static constexpr int provoking[4] = {0, 1, 2, 1};
			GSVector4i c = GSVector4i(vertices[index[provoking[sel.prim()]]].colour);
			if (sel.tfx() == 4)
				c = c.srl32<7>();
			c &= low16;
			// r, g, b, a -> {r, b} and {g, a} in every lane
			local.step.flatRB = c.xxxx() | c.zzzz().sll32<16>();
			local.step.flatGA = c.yyyy() | c.wwww().sll32<16>();
		}
	}
}

template <u64 key>
void GSDrawScanline::CSetupPrimT(
	const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local)
{
	SetupPrim(GSScanlineStaticKey<key>{}, vertices, index, dscan, local);
}
