// The records that steer the software scanline functions: the 64-bit draw key, the per-draw
// constants every drawing thread reads, the per-thread gradients the set-up writes, and the types of
// the set-up, scanline and edge functions.
#pragma once

#include "GSVertexSW.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSVector.h"

#include <cstddef>
#include <string>

// name, first bit, width
#define GS_SCANLINE_SELECTOR_FIELDS(X)                                                                                           \
	X(fpsm, 0, 2)                                                                                                                \
	X(zpsm, 2, 2)                                                                                                                \
	X(ztst, 4, 2)                                                                                                                \
	X(atst, 6, 3)                                                                                                                \
	X(afail, 9, 2)                                                                                                               \
	X(iip, 11, 1)                                                                                                                \
	X(tfx, 12, 3)                                                                                                                \
	X(tcc, 15, 1)                                                                                                                \
	X(fst, 16, 1)                                                                                                                \
	X(ltf, 17, 1)                                                                                                                \
	X(tlu, 18, 1)                                                                                                                \
	X(fge, 19, 1)                                                                                                                \
	X(date, 20, 1)                                                                                                               \
	X(abe, 21, 1)                                                                                                                \
	X(blenda, 22, 2)                                                                                                             \
	X(blendb, 24, 2)                                                                                                             \
	X(blendc, 26, 2)                                                                                                             \
	X(blendd, 28, 2)                                                                                                             \
	X(pabe, 30, 1)                                                                                                               \
	X(aa1, 31, 1)                                                                                                                \
	X(fwrite, 32, 1)                                                                                                             \
	X(ftest, 33, 1)                                                                                                              \
	X(rfb, 34, 1)                                                                                                                \
	X(zw, 35, 1)                                                                                                                 \
	X(ztest, 36, 1)                                                                                                              \
	X(zoverflow, 37, 1)                                                                                                          \
	X(zclamp, 38, 1)                                                                                                             \
	X(wms, 39, 2)                                                                                                                \
	X(wmt, 41, 2)                                                                                                                \
	X(datm, 43, 1)                                                                                                               \
	X(cclamp, 44, 1)                                                                                                             \
	X(fba, 45, 1)                                                                                                                \
	X(dthe, 46, 1)                                                                                                               \
	X(prim, 47, 2)                                                                                                               \
	X(edge, 49, 1)                                                                                                               \
	X(tw, 50, 3)                                                                                                                 \
	X(lcm, 53, 1)                                                                                                                \
	X(mmin, 54, 2)                                                                                                               \
	X(notest, 56, 1)                                                                                                             \
	X(zequal, 57, 1)

// The bit-fields, the two-bit views and key all overlay the same eight bytes. The fields must keep
// the first bits and widths of GS_SCANLINE_SELECTOR_FIELDS: a selector is filled through the
// fields here, while the key readers below take the same values out of key by shift and mask.
// Adding, moving or widening a field means changing the table and this struct together, and taking
// the bits from the unnamed tail.
union GSScanlineSelector
{
	struct
	{
		u64 fpsm : 2;
		u64 zpsm : 2;
		u64 ztst : 2;
		u64 atst : 3;
		u64 afail : 2;
		u64 iip : 1;
		u64 tfx : 3;
		u64 tcc : 1;
		u64 fst : 1;
		u64 ltf : 1;
		u64 tlu : 1;
		u64 fge : 1;
		u64 date : 1;
		u64 abe : 1;
		u64 blenda : 2;
		u64 blendb : 2;
		u64 blendc : 2;
		u64 blendd : 2;
		u64 pabe : 1;
		u64 aa1 : 1;
		u64 fwrite : 1;
		u64 ftest : 1;
		u64 rfb : 1;
		u64 zw : 1;
		u64 ztest : 1;
		u64 zoverflow : 1;
		u64 zclamp : 1;
		u64 wms : 2;
		u64 wmt : 2;
		u64 datm : 1;
		u64 cclamp : 1;
		u64 fba : 1;
		u64 dthe : 1;
		u64 prim : 2;
		u64 edge : 1;
		u64 tw : 3;
		u64 lcm : 1;
		u64 mmin : 2;
		u64 notest : 1;
		u64 zequal : 1;
		// The named fields end at bit 57, so six bits are left to fill the 64.
		u64 : 6;
	};
	// Two-bit views: frame written / tested, depth written / tested.
	struct
	{
		// The padding lines these views up with the fields above: fb covers bits 32 and 33
		// (fwrite, ftest), bit 34 (rfb) is skipped, and zb covers bits 35 and 36 (zw, ztest). The
		// write flag is the low bit, so fb == 1 is written but not tested, zb == 2 is tested but
		// not written, and 0 means that the buffer is not used in either way.
		u64 : 32;
		u64 fb : 2;
		u64 : 1;
		u64 zb : 2;
		u64 : 27;
	};
	// The whole selector as one number. Two draws with equal keys have equal fields, so the key
	// can stand for the scanline function they need.
	u64 key;

	// Starting from zero also clears the six unnamed bits. Field writes do not touch them, so
	// selectors with the same fields compare equal by key.
	constexpr GSScanlineSelector()
		: key(0)
	{
	}
	// Explicit, so that a plain number does not turn into a selector unnoticed; the other
	// direction, below, is implicit.
	constexpr explicit GSScanlineSelector(u64 k)
		: key(k)
	{
	}
	operator u64() const { return key; }

	std::string to_string() const;
};
// A field that no longer fits in the 64 bits would open a second storage unit, and key would then
// cover only part of the selector. This stops the build instead.
static_assert(sizeof(GSScanlineSelector) == 8);

// Field readers over a key. The generic functions read the draw's key at run time; the specialised
// ones read a constant and lose the branches on it.
struct GSScanlineRuntimeKey
{
	// A copy of the draw's key; the readers work on this number and not on the union's bit-fields.
	u64 key;
// Shifts the field down to bit 0 and masks off what lies above it. With key 0x5000, tfx (bit 12,
// width 3) gives 0x5 & 7 = 5, and iip (bit 11, width 1) gives 0xA & 1 = 0.
#define GS_SEL_RUNTIME_FIELD(name, shift, width)                                                                                 \
	u32 name() const                                                                                                             \
	{                                                                                                                            \
		return static_cast<u32>((key >> (shift)) & ((1ull << (width)) - 1));                                                     \
	}
	// One reader for each row of the table, under the field's own name. GSScanlineStaticKey gets
	// the same names, and its static functions can also be called through an object, so code
	// templated on the key type reads sel.tfx() either way.
	GS_SCANLINE_SELECTOR_FIELDS(GS_SEL_RUNTIME_FIELD)
#undef GS_SEL_RUNTIME_FIELD
};

// The key is part of the type, so each different key makes its own instantiation of a function
// templated on it.
template <u64 Key>
struct GSScanlineStaticKey
{
	static constexpr u64 key = Key;
// The same shift and mask as the run-time reader, but constexpr, so a field can be used in if
// constexpr and an untaken path is left out.
#define GS_SEL_STATIC_FIELD(name, shift, width)                                                                                  \
	static constexpr u32 name()                                                                                                  \
	{                                                                                                                            \
		return static_cast<u32>((Key >> (shift)) & ((1ull << (width)) - 1));                                                     \
	}
	GS_SCANLINE_SELECTOR_FIELDS(GS_SEL_STATIC_FIELD)
#undef GS_SEL_STATIC_FIELD
};

// Holds plain pointers and frees nothing: the texels, palette, dither table and offset tables
// belong to others and must stay alive and in place until the last scanline of the draw is
// finished.
struct alignas(32) GSScanlineConstants
{
	GSScanlineSelector selector;
	u8* localMemory;
	// Texel buffers of mip levels 0 to 6: 32-bit texels, or 8-bit indices for palette draws.
	const void* textureLevels[7];
	// Indexed by the 8-bit texels of a palette draw, so it needs 256 entries of four bytes, the
	// 1024 bytes that GSScanlineSources::Palette supplies.
	const u32* palette;
	// Four rows of two vectors of eight 16-bit lanes.
	const GSVector4i* ditherTable;
	GSOffset frameLayout;
	GSOffset depthLayout;
	const GSVector2i* rowOffsets;
	const GSVector2i* columnOffsets;
	GSVector4i alphaRef;
	GSVector4i blendFix;
	GSVector4i wrapMin;
	GSVector4i wrapMax;
	// These four values take 8 bytes, half a vector, so 8 bytes of padding follow to bring
	// wrapRepeat back to a multiple of 16.
	u16 wrapBounds[4];
	GSVector4i wrapRepeat;
	GSVector4i frameMask;
	GSVector4i depthMask;
	GSVector4i fogRB;
	GSVector4i fogGA;
	GSVector4 maxLod;
	GSVector4 lodK;
	GSVector4 lodL;
	GSVector4i lodLevel;
	GSVector4i lodFraction;
	GSVector4 log2Coefficients;
};
// With the selector at offset 0, the address of the constants is also the address of the key.
static_assert(offsetof(GSScanlineConstants, selector) == 0);
// Aligned 16-byte loads fault on other addresses, so the vector fields must start at multiples of
// 16; the four u16 bounds need only 8.
static_assert(offsetof(GSScanlineConstants, alphaRef) % 16 == 0);
static_assert(offsetof(GSScanlineConstants, wrapBounds) % 8 == 0);
static_assert(offsetof(GSScanlineConstants, log2Coefficients) % 16 == 0);
static_assert(sizeof(GSScanlineConstants) % 32 == 0);

// Scratch state of one drawing thread. The set-up function writes the gradients of a primitive
// here and the scanline function reads them for its spans, so the set-up has to run first, and two
// threads must not share a record.
struct alignas(32) GSScanlineLocalData
{
	// Record i: each attribute of the four lanes of a group relative to the scan-start vertex when
	// the first pixel is lane i of its group.
	struct alignas(16) PixelOffsets
	{
		GSVector4 z;
		// Both members name the same 16 bytes, so the reader must use the view that was written:
		// 1.0f stored through s reads back through u as 0x3F800000.
		union
		{
			GSVector4 s;
			GSVector4i u;
		};
		union
		{
			GSVector4 t;
			GSVector4i v;
		};
		GSVector4 q;
		GSVector4i rb;
		GSVector4i ga;
		GSVector4i fog;
	};

	// There is one Step for a primitive, against four PixelOffsets: the start depends on the lane
	// of the first pixel, the advance does not.
	struct alignas(16) Step
	{
		GSVector4 z; // two doubles
		union
		{
			GSVector4 stq;
			GSVector4i stqi;
		};
		GSVector4i rbga;
		GSVector4i fog;
		GSVector4i flatRB;
		GSVector4i flatGA;
		GSVector4i spriteZ;
		GSVector4i spriteFog;
	};

	// For i = 2 the lanes stand at -2, -1, 0 and 1 pixels from the scan start, so lanes 0 and 1
	// lie left of the span and must not be drawn.
	PixelOffsets pixelOffsets[4];
	Step step;
	// Wrap limits that a thread can change for the level it is sampling; those in the draw's
	// constants are reached through a const pointer and are common to the threads.
	GSVector4i levelWrapMin;
	GSVector4i levelWrapMax;
	// The only way from the function arguments to the draw's state, so it has to be set before a
	// set-up or scanline function is called.
	const GSScanlineConstants* constants;
	// A sprite's fixed-point coordinates without levels, exact: the rasteriser sets U of the span's
	// first group (lane k the floor of the exact 16.16 value, and its remainder over den) and the
	// steps of a group, once a sprite, and V, once a row.
	struct alignas(16) SpriteUV
	{
		// The exact coordinate is u + rem / den with 0 <= rem < den. A step adds ustep and
		// remstep; when rem reaches den, one is carried into u and den is taken off. With den = 3,
		// u = 10, rem = 2 and steps of 1 and 2, rem becomes 4, so the result is u = 12, rem = 1.
		GSVector4i u, rem;
		GSVector4i ustep, remstep;
		// rem > den1 is the same test as rem >= den, and SSE2 compares signed 32-bit lanes for
		// greater-than but not for greater-or-equal.
		GSVector4i den1; // den - 1
		GSVector4i den;
		// V does not change along a sprite's row, so it needs no step or remainder here, but it
		// must be set again before the next row is drawn.
		GSVector4i v;
	} sprite;
};
// The offsets follow from 16-byte vectors: seven make a PixelOffsets of 112 bytes, four of those
// put step at 448, its eight vectors put levelWrapMin at 576, and two more put constants at 608. A
// field added before any of these moves the ones after it.
static_assert(sizeof(GSScanlineLocalData::PixelOffsets) == 112);
static_assert(offsetof(GSScanlineLocalData::PixelOffsets, s) == 16);
static_assert(offsetof(GSScanlineLocalData::PixelOffsets, fog) == 96);
static_assert(offsetof(GSScanlineLocalData::Step, stq) == 16);
static_assert(offsetof(GSScanlineLocalData::Step, spriteFog) == 112);
static_assert(offsetof(GSScanlineLocalData, step) == 448);
static_assert(offsetof(GSScanlineLocalData, levelWrapMin) == 576);
static_assert(offsetof(GSScanlineLocalData, constants) == 608);

using SetupPrimFunction = void (*)(
	const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan, GSScanlineLocalData& local);
using DrawScanlineFunction = void (*)(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
