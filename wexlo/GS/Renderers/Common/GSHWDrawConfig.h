// The complete description of one host draw: targets, geometry, the packed pipeline selectors,
// barrier and hazard decisions, the two optional extra passes, the colour-clip bookkeeping and the
// constant blocks of the vertex and pixel stages. The hardware renderer fills it and the device's
// RenderHW turns it into pipeline state and draw calls without reading any other renderer state.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSVector.h"

#include <string>
#include <vector>

class GSTexture;
struct GSVertex;

// A default-constructed record has null pointers, zero counts, zero selector keys and no barriers,
// so code that fills it needs to set only what differs.
struct alignas(16) GSHWDrawConfig
{
	// The values index the name table in DumpText, so renumbering them means reordering that table
	// too.
	enum class Topology : u8
	{
		Point = 0,
		Line = 1,
		Triangle = 2,
	};

	// Stored in the three-bit expand field of VSSelector, so no value may exceed 7.
	enum class VSExpand : u8
	{
		None = 0,
		Point = 1,
		Line = 2,
		Sprite = 3,
		LineAA1 = 4,
		TriangleAA1 = 5,
	};

	enum class DestinationAlphaMode : u8
	{
		Off = 0,
		Stencil = 1,
		StencilOne = 2,
		PrimIDTracking = 3,
		Full = 4,
	};

	// Bit 0 tells DATM1 from DATM0 and bit 1 adds the correction: DATM1_RTA_CORRECTION is 2 + 1 =
	// 3.
	enum class SetDATM : u8
	{
		DATM0 = 0,
		DATM1 = 1,
		DATM0_RTA_CORRECTION = 2,
		DATM1_RTA_CORRECTION = 3,
	};

	enum class TextureHazard : u32
	{
		NONE = 0,
		RT = 1,
		DEPTH = 2,
	};

	// ConvertAndResolve is ConvertOnly plus ResolveOnly, 1 + 2 = 3. EarlyResolve is 4 and has
	// neither of those bits, so testing bit 1 for a resolve would miss it.
	enum class ColClipMode : u8
	{
		NoModify = 0,
		ConvertOnly = 1,
		ResolveOnly = 2,
		ConvertAndResolve = 3,
		EarlyResolve = 4,
	};

	// The pixel stage's selector: two 64-bit words, fields LSB first.
	struct PSSelector
	{
		// The named fields and the two key words share the same 16 bytes: setting a field changes
		// the key, and comparing or hashing the keys covers every field at once.
		union
		{
			struct
			{
				u64 aem_fmt : 2;
				u64 pal_fmt : 2;
				u64 dst_fmt : 2;
				u64 depth_fmt : 2;
				u64 aem : 1;
				u64 fba : 1;
				u64 fog : 1;
				u64 iip : 1;
				u64 date : 3;
				u64 atst : 3;
				u64 afail : 3;
				u64 ztst : 2;
				u64 fst : 1;
				u64 tfx : 3;
				u64 tcc : 1;
				u64 wms : 2;
				u64 wmt : 2;
				u64 adjs : 1;
				u64 adjt : 1;
				u64 ltf : 1;
				u64 shuffle : 1;
				u64 shuffle_same : 1;
				u64 real16src : 1;
				u64 process_ba : 2;
				u64 process_rg : 2;
				u64 shuffle_across : 1;
				u64 write_rg : 1;
				u64 fbmask : 1;
				u64 blend_a : 2;
				u64 blend_b : 2;
				u64 blend_c : 2;
				u64 blend_d : 2;
				u64 fixed_one_a : 1;
				u64 blend_hw : 3;
				u64 a_masked : 1;
				u64 colclip_hw : 1;
				u64 rta_correction : 1;
				u64 rta_source_correction : 1;
				u64 colclip : 1;
				// Ends the first word at exactly 64 bits. Widening a field above would push this
				// one into the next word and shift everything after it.
				u64 blend_mix : 2;

				// Bit 0 of key_hi.
				u64 round_inv : 1;
				u64 pabe : 1;
				u64 no_color : 1;
				u64 no_color1 : 1;
				u64 channel : 3;
				u64 dither : 2;
				u64 dither_adjust : 1;
				u64 zclamp : 1;
				u64 zfloor : 1;
				u64 tcoffsethack : 1;
				u64 urban_chaos_hle : 1;
				u64 vespary_hle : 1;
				u64 tex_is_fb : 1;
				u64 automatic_lod : 1;
				u64 manual_lod : 1;
				u64 point_sampler : 1;
				u64 region_rect : 1;
				u64 scanmsk : 2;
				u64 aa1 : 2;
				u64 abe : 1;
				u64 sw_aniso : 5;
				u64 rov_color : 1;
				u64 rov_depth : 2;
				u64 sprite_cov : 1;
				// The named fields of this word take 34 bits, and these 30 fill it up. A new field
				// should take its bits from here, so that the selector stays two words long.
				u64 : 30;
			};
			struct
			{
				u64 key_lo;
				u64 key_hi;
			};
		};

		// Clearing through the keys zeroes the unnamed bits too; otherwise two selectors with
		// equal fields could compare unequal.
		PSSelector()
			: key_lo(0)
			, key_hi(0)
		{
		}
		bool operator==(const PSSelector& o) const { return key_lo == o.key_lo && key_hi == o.key_hi; }
		bool operator!=(const PSSelector& o) const { return !(*this == o); }
	};
	static_assert(sizeof(PSSelector) == 16);

	// Hash of a pixel selector for pipeline caches.
	struct PSSelectorHash
	{
		size_t operator()(const PSSelector& s) const;
	};

	// All eight bits are in use, so another field would break the size assertion below.
	struct VSSelector
	{
		union
		{
			struct
			{
				u8 fst : 1;
				u8 tme : 1;
				u8 iip : 1;
				u8 point_size : 1;
				u8 expand : 3;
				u8 jxo_snap : 1;
			};
			u8 key;
		};
		VSSelector()
			: key(0)
		{
		}
		VSExpand Expand() const { return static_cast<VSExpand>(expand); }
	};
	static_assert(sizeof(VSSelector) == 1);

	struct BlendState
	{
		union
		{
			struct
			{
				u32 enable : 1;
				u32 constant_enable : 1;
				// DumpBlend reads 0 as source plus destination, 1 as source minus destination and
				// 2 as destination minus source.
				u32 op : 6;
				u32 src_factor : 4;
				u32 dst_factor : 4;
				u32 src_factor_alpha : 4;
				u32 dst_factor_alpha : 4;
				u32 constant : 8;
			};
			u32 key;
		};
		BlendState()
			: key(0)
		{
		}
		// True when blending changes a channel the mask writes.
		bool IsEffective(u8 colormask) const;
	};
	static_assert(sizeof(BlendState) == 4);

	struct SamplerSelector
	{
		union
		{
			struct
			{
				u8 tau : 1;
				u8 tav : 1;
				u8 biln : 1;
				u8 triln : 3;
				u8 lodclamp : 1;
			};
			u8 key;
		};
		SamplerSelector()
			: key(0)
		{
		}
	};
	static_assert(sizeof(SamplerSelector) == 1);

	struct ColorMaskSelector
	{
		union
		{
			struct
			{
				u8 wr : 1;
				u8 wg : 1;
				u8 wb : 1;
				u8 wa : 1;
			};
			u8 key;
		};
		ColorMaskSelector()
			: key(0)
		{
		}
		// wr is bit 0 and wa is bit 3, so red, green and blue without alpha give 0x7. The mask
		// drops the upper four bits of the key, which belong to no field. IsEffective tests its
		// argument by this same layout.
		u8 wrgba() const { return key & 0xF; }
	};
	static_assert(sizeof(ColorMaskSelector) == 1);

	struct DepthStencilSelector
	{
		union
		{
			struct
			{
				u8 ztst : 2;
				u8 zwe : 1;
				u8 date : 1;
				u8 date_one : 1;
			};
			u8 key;
		};
		DepthStencilSelector()
			: key(0)
		{
		}
	};
	static_assert(sizeof(DepthStencilSelector) == 1);

	// Has its own pixel selector, masks, depth state and reference value, but no targets, geometry
	// or blend state.
	struct AlphaSecondPass
	{
		PSSelector ps;
		union
		{
			struct
			{
				u8 enable : 1;
				u8 require_one_barrier : 1;
				u8 require_full_barrier : 1;
			};
			// Overlays the three bits above, so this one initialiser clears them all.
			u8 flags = 0;
		};
		ColorMaskSelector colormask;
		DepthStencilSelector depth;
		float ps_aref = 0.0f;
	};

	struct BlendMultiPass
	{
		BlendState blend;
		union
		{
			struct
			{
				u8 enable : 1;
				u8 no_color1 : 1;
				u8 blend_hw : 3;
				u8 dither : 2;
			};
			u8 flags = 0;
		};
	};

	// Five vectors of two floats and two 4-byte values make 5 * 8 + 8 = 48 bytes, three full
	// 16-byte rows with no hidden padding.
	struct alignas(16) VSConstantBuffer
	{
		GSVector2 vertex_scale;
		GSVector2 vertex_offset;
		GSVector2 texture_scale;
		GSVector2 texture_offset;
		GSVector2 point_size;
		u32 max_depth = 0;
		float line_aa1_width = 0.0f;
	};
	static_assert(sizeof(VSConstantBuffer) == 48);

	// Member order is the memory layout, so a member cannot be moved without changing whatever
	// reads the block by offset.
	struct alignas(16) PSConstantBuffer
	{
		GSVector4 FogColor_AREF;
		GSVector4 WH;
		GSVector4 TA_MaxDepth_Af;
		GSVector4i FbMask;
		GSVector4 HalfTexel;
		GSVector4 MinMax;
		GSVector4 LODParams;
		GSVector4 STRange;
		GSVector4i ChannelShuffle;
		GSVector2 ChannelShuffleOffset;
		GSVector2 TCOffsetHack;
		GSVector2 STScale;
		// 1 where the pixel function blends two mip levels itself (the sampler cannot read the second
		// level where the GS does), else 0.
		float LevelBlend = 0.0f;
		// Completes the row: nine 16-byte vectors, three pairs, LevelBlend and this make 144 + 24
		// + 8 = 176, where DitherMatrix starts on a 16-byte boundary.
		float pad0 = 0.0f;
		GSVector4 DitherMatrix[4];
		GSVector4 ScaleFactor;
		GSVector4 LineCovScale;

		PSConstantBuffer()
		{
			// A new GSVector4 member has to be added to this list to start at zero. The two
			// integer vectors have another type and are cleared separately below.
			for (GSVector4* v : {&FogColor_AREF, &WH, &TA_MaxDepth_Af, &HalfTexel, &MinMax, &LODParams, &STRange,
					 &DitherMatrix[0], &DitherMatrix[1], &DitherMatrix[2], &DitherMatrix[3], &ScaleFactor, &LineCovScale})
				*v = GSVector4(0.0f);
			FbMask = GSVector4i(0);
			ChannelShuffle = GSVector4i(0);
		}
	};
	static_assert(sizeof(PSConstantBuffer) == 272);

	// The record has no destructor and releases nothing. What these pointers and those below refer
	// to must outlive its use, and copying the record copies only the pointers.
	GSTexture* render_target = nullptr;
	GSTexture* depth_stencil = nullptr;
	GSTexture* texture = nullptr;
	GSTexture* palette = nullptr;
	const GSVertex* vertices = nullptr;
	const u16* indices = nullptr;
	u32 vertex_count = 0;
	u32 index_count = 0;
	u32 indices_per_primitive = 0;
	// Points at a list held elsewhere; null means that none was supplied, which differs from an
	// empty list.
	const std::vector<size_t>* draw_list = nullptr;
	const std::vector<GSVector4i>* draw_list_extra = nullptr;
	GSVector4i scissor = GSVector4i(0);
	GSVector4i drawarea = GSVector4i(0);
	GSVector4i samplearea = GSVector4i(0);
	Topology topology = Topology::Point;
	PSSelector ps;
	VSSelector vs;
	BlendState blend;
	SamplerSelector sampler;
	ColorMaskSelector colormask;
	DepthStencilSelector depth;
	bool require_one_barrier = false;
	bool require_full_barrier = false;
	TextureHazard tex_hazard = TextureHazard::NONE;
	u32 alpha_test_mode = 0;
	DestinationAlphaMode destination_alpha = DestinationAlphaMode::Off;
	SetDATM datm = SetDATM::DATM0;
	bool line_expand = false;
	AlphaSecondPass alpha_second_pass;
	BlendMultiPass blend_multi_pass;
	VSConstantBuffer cb_vs;
	PSConstantBuffer cb_ps;
	ColClipMode colclip_mode = ColClipMode::NoModify;
	u64 colclip_frame = 0;
	GSVector4i colclip_update_area = GSVector4i(0);

	// Writes the record as indented text; the flags select the sections after the common lines. A
	// file that cannot be written is skipped; no part-written file is left behind.
	static void DumpConfig(const std::string& path, const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth,
		bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs, bool cb_ps);
	// The text DumpConfig writes.
	static std::string DumpText(const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth, bool sampler,
		bool alpha_second_pass, bool blend_multi_pass, bool cb_vs, bool cb_ps);
};
