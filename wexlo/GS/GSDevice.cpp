/*
 * Implements the part of the graphics device that does not depend on the API: texture pooling, the
 * choice of conversion shaders, and the passes that turn a frame into the picture to show. Merge
 * fills m_merge_output and points m_current_output at it; Interlace, FXAA, ShadeBoost and Resize
 * then move that pointer on to their own results, so Merge must come first. CAS works on the
 * caller's texture and rectangles instead. Textures are handed out by FetchSurface and come back
 * through Recycle, while AgePool frees those left unused. Drawing itself goes through the Do
 * functions.
 */
#include "wexlo/GS/GSDevice.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/ImGui/ImGuiTextures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::unique_ptr<GSDevice> g_gs_device;

// Four entries per ShaderConvert value, one for each variant; 255 marks a combination without a
// pipeline. The other numbers are positions in SHADERS, so both tables have to change together:
// row 17, variant 2 gives 18, the filtered RGBA8_TO_DEPTH32. Rows 0 and 9, COPY and
// RTA_CORRECTION, are blank because PipelineIndex numbers those by write mask.
const u8 ShaderConvertSelector::INDEX_REMAP[static_cast<u32>(ShaderConvert::Count) * 4] = {
	255, 255, 255, 255, // 0
	0, 1, 255, 255,     // 1
	2, 255, 255, 255,   // 2
	3, 255, 255, 255,   // 3
	4, 255, 255, 255,   // 4
	5, 255, 255, 255,   // 5
	6, 255, 255, 255,   // 6
	7, 255, 255, 255,   // 7
	8, 255, 255, 255,   // 8
	255, 255, 255, 255, // 9
	9, 255, 255, 255,   // 10
	10, 255, 255, 255,  // 11
	11, 255, 255, 255,  // 12
	12, 255, 255, 255,  // 13
	13, 255, 255, 255,  // 14
	14, 255, 255, 255,  // 15
	15, 255, 255, 255,  // 16
	16, 17, 18, 19,     // 17
	20, 21, 22, 23,     // 18
	24, 25, 26, 27,     // 19
	28, 29, 30, 31,     // 20
	32, 33, 255, 255,   // 21
	34, 255, 255, 255,  // 22
	35, 255, 255, 255,  // 23
	36, 255, 255, 255,  // 24
	37, 255, 255, 255,  // 25
	38, 255, 255, 255,  // 26
	39, 255, 255, 255,  // 27
};

namespace
{
	// Write masks have one bit per channel: red 1, green 2, blue 4, alpha 8.
	constexpr u32 ALL_CHANNELS = 0xF;
	constexpr u32 RED_GREEN_BLUE = 0x7;

	// The four variants of a conversion that has them: neither, depth output, filtered, both.
	constexpr ShaderConvertSelector WithVariant(ShaderConvert shader, u32 variant)
	{
		return ShaderConvertSelector(shader, ALL_CHANNELS, (variant & 1) != 0, (variant & 2) != 0);
	}

	constexpr ShaderConvertSelector Masked(ShaderConvert shader, u32 mask)
	{
		return ShaderConvertSelector(shader, mask);
	}
} // namespace

#define SC(name) ShaderConvertSelector(ShaderConvert::name, ALL_CHANNELS)
#define SC4(name)                                                                                                                \
	WithVariant(ShaderConvert::name, 0), WithVariant(ShaderConvert::name, 1), WithVariant(ShaderConvert::name, 2),               \
		WithVariant(ShaderConvert::name, 3)
// The masks must stay in ascending order, because PipelineIndex adds the write mask to the start
// of the block.
#define SC16(name)                                                                                                               \
	Masked(ShaderConvert::name, 0), Masked(ShaderConvert::name, 1), Masked(ShaderConvert::name, 2),                              \
		Masked(ShaderConvert::name, 3), Masked(ShaderConvert::name, 4), Masked(ShaderConvert::name, 5),                          \
		Masked(ShaderConvert::name, 6), Masked(ShaderConvert::name, 7), Masked(ShaderConvert::name, 8),                          \
		Masked(ShaderConvert::name, 9), Masked(ShaderConvert::name, 10), Masked(ShaderConvert::name, 11),                        \
		Masked(ShaderConvert::name, 12), Masked(ShaderConvert::name, 13), Masked(ShaderConvert::name, 14),                       \
		Masked(ShaderConvert::name, 15)

// Lists the selector for each pipeline number, the reverse of PipelineIndex. The first 40 entries
// follow the numbers in INDEX_REMAP, and the two blocks of sixteen masks come after them, so
// NUM_REMAPPED_SHADERS has to equal the number of entries ahead of SC16(COPY).
const ShaderConvertSelector ShaderConvertSelector::SHADERS[NUM_TOTAL_SHADERS] = {
	WithVariant(ShaderConvert::DEPTH_COPY, 0),
	WithVariant(ShaderConvert::DEPTH_COPY, 1),
	SC(RGB5A1_TO_16_BITS),
	SC(DATM_1),
	SC(DATM_0),
	SC(DATM_1_RTA_CORRECTION),
	SC(DATM_0_RTA_CORRECTION),
	SC(COLCLIP_INIT),
	SC(COLCLIP_RESOLVE),
	SC(RTA_DECORRECTION),
	SC(TRANSPARENCY_FILTER),
	SC(DEPTH32_TO_16_BITS),
	SC(DEPTH32_TO_32_BITS),
	SC(DEPTH32_TO_RGBA8),
	ShaderConvertSelector(ShaderConvert::DEPTH32_TO_RGB8, RED_GREEN_BLUE),
	SC(DEPTH16_TO_RGB5A1),
	SC4(RGBA8_TO_DEPTH32),
	SC4(RGBA8_TO_DEPTH24),
	SC4(RGBA8_TO_DEPTH16),
	SC4(RGB5A1_TO_DEPTH16),
	WithVariant(ShaderConvert::DEPTH32_TO_DEPTH24, 0),
	WithVariant(ShaderConvert::DEPTH32_TO_DEPTH24, 1),
	SC(DOWNSAMPLE_COPY),
	SC(RGBA_TO_8I),
	SC(RGB5A1_TO_8I),
	SC(CLUT_4),
	SC(CLUT_8),
	SC(YUV),
	SC16(COPY),
	SC16(RTA_CORRECTION),
};

#undef SC
#undef SC4
#undef SC16

// Maps a selector to its place in SHADERS. COPY with mask 7 lands 7 entries into the first mask
// block; RTA_CORRECTION with mask 15 lands 16 + 15 = 31 entries in, the last one.
u32 ShaderConvertSelector::PipelineIndex() const
{
	const u32 shader = key & 0xFF;
	// Guards the table read below against a shader number outside the enum.
	if (shader >= static_cast<u32>(ShaderConvert::Count))
		return 255;
	// COPY and RTA_CORRECTION with a non-zero variant fall through to their blank rows and yield
	// 255.
	if (Variant() == 0 && (Shader() == ShaderConvert::COPY || Shader() == ShaderConvert::RTA_CORRECTION))
		return NUM_REMAPPED_SHADERS + (Shader() == ShaderConvert::COPY ? 0u : 16u) + WriteMask();
	return INDEX_REMAP[shader * 4 + Variant()];
}

// Rows are found by position, and the trailing number is the row's index, so a row cannot be
// moved, inserted or dropped without changing which blend the others describe.
const HWBlend GSDevice::m_blendMap[81] = {
	{0x4000, 0, 14, 15}, // 0
	{0x0001, 0, 15, 14}, // 1
	{0x4000, 0, 15, 15}, // 2
	{0x4000, 0, 14, 15}, // 3
	{0x0001, 0, 15, 14}, // 4
	{0x4000, 0, 15, 15}, // 5
	{0x4000, 0, 14, 15}, // 6
	{0x0001, 0, 15, 14}, // 7
	{0x4000, 0, 15, 15}, // 8
	{0x8800, 1, 14, 4},  // 9
	{0x0400, 0, 4, 5},   // 10
	{0x0400, 1, 4, 4},   // 11
	{0x8000, 1, 14, 8},  // 12
	{0x0000, 0, 8, 9},   // 13
	{0x0020, 1, 8, 8},   // 14
	{0x8800, 1, 14, 12}, // 15
	{0x0400, 0, 12, 13}, // 16
	{0x0400, 1, 12, 12}, // 17
	{0x4000, 0, 14, 15}, // 18
	{0x2000, 0, 4, 14},  // 19
	{0x4000, 0, 4, 15},  // 20
	{0x8100, 0, 14, 15}, // 21
	{0x0008, 0, 8, 14},  // 22
	{0x0008, 0, 8, 15},  // 23
	{0x4000, 0, 14, 15}, // 24
	{0x2000, 0, 12, 14}, // 25
	{0x4000, 0, 12, 15}, // 26
	{0x1000, 0, 5, 4},   // 27
	{0x8400, 2, 4, 14},  // 28
	{0x0400, 2, 4, 4},   // 29
	{0x0000, 0, 9, 8},   // 30
	{0x8000, 2, 8, 14},  // 31
	{0x0020, 2, 8, 8},   // 32
	{0x1000, 0, 13, 12}, // 33
	{0x8400, 2, 12, 14}, // 34
	{0x0400, 2, 12, 12}, // 35
	{0x4000, 0, 14, 15}, // 36
	{0x0001, 0, 15, 14}, // 37
	{0x4000, 0, 15, 15}, // 38
	{0x4000, 0, 14, 15}, // 39
	{0x0001, 0, 15, 14}, // 40
	{0x4000, 0, 15, 15}, // 41
	{0x4000, 0, 14, 15}, // 42
	{0x0001, 0, 15, 14}, // 43
	{0x4000, 0, 15, 15}, // 44
	{0x0010, 0, 14, 4},  // 45
	{0x0002, 0, 2, 4},   // 46
	{0x0004, 0, 2, 4},   // 47
	{0x0040, 0, 14, 8},  // 48
	{0x0002, 0, 2, 8},   // 49
	{0x0020, 0, 15, 8},  // 50
	{0x0010, 0, 14, 12}, // 51
	{0x0002, 0, 2, 12},  // 52
	{0x0004, 0, 2, 12},  // 53
	{0x4000, 0, 5, 15},  // 54
	{0x2000, 2, 4, 14},  // 55
	{0x4000, 2, 4, 15},  // 56
	{0x0200, 0, 9, 15},  // 57
	{0x0008, 2, 8, 14},  // 58
	{0x0000, 2, 8, 15},  // 59
	{0x4000, 0, 13, 15}, // 60
	{0x2000, 2, 12, 14}, // 61
	{0x4000, 2, 12, 15}, // 62
	{0x0010, 1, 14, 4},  // 63
	{0x0000, 0, 15, 5},  // 64
	{0x0000, 1, 15, 4},  // 65
	{0x0040, 1, 14, 8},  // 66
	{0x0080, 0, 15, 9},  // 67
	{0x0000, 1, 15, 8},  // 68
	{0x0010, 1, 14, 12}, // 69
	{0x0000, 0, 15, 13}, // 70
	{0x0000, 1, 15, 12}, // 71
	{0x4000, 0, 14, 15}, // 72
	{0x0001, 0, 15, 14}, // 73
	{0x4000, 0, 15, 15}, // 74
	{0x4000, 0, 14, 15}, // 75
	{0x0001, 0, 15, 14}, // 76
	{0x4000, 0, 15, 15}, // 77
	{0x4000, 0, 14, 15}, // 78
	{0x0001, 0, 15, 14}, // 79
	{0x4000, 0, 15, 15}, // 80
};

namespace
{
	// Indexed by ShaderConvert value. Some conversions share a shader function: DEPTH32_TO_RGBA8
	// and DEPTH32_TO_RGB8 both use ps_convert_depth32_rgba8 and differ in the write mask only.
	constexpr const char* s_convert_entry_points[] = {
		"ps_copy",
		"ps_depth_copy",
		"ps_convert_rgb5a1_16bits",
		"ps_datm1",
		"ps_datm0",
		"ps_datm1_rta_correction",
		"ps_datm0_rta_correction",
		"ps_colclip_init",
		"ps_colclip_resolve",
		"ps_rta_correction",
		"ps_rta_decorrection",
		"ps_filter_transparency",
		"ps_convert_depth32_32bits",
		"ps_convert_depth32_32bits",
		"ps_convert_depth32_rgba8",
		"ps_convert_depth32_rgba8",
		"ps_convert_depth16_rgb5a1",
		"ps_convert_rgba8_depth32",
		"ps_convert_rgba8_depth24",
		"ps_convert_rgba8_depth16",
		"ps_convert_rgb5a1_depth16",
		"ps_convert_depth32_depth24",
		"ps_downsample_copy",
		"ps_convert_rgba_8i",
		"ps_convert_rgb5a1_8i",
		"ps_convert_clut_4",
		"ps_convert_clut_8",
		"ps_yuv",
	};
	// This checks the number of names, not their order; a swapped pair would still compile.
	static_assert(std::size(s_convert_entry_points) == static_cast<size_t>(ShaderConvert::Count));

	constexpr const char* s_convert_names[] = {
		"COPY",
		"DEPTH_COPY",
		"RGB5A1_TO_16_BITS",
		"DATM_1",
		"DATM_0",
		"DATM_1_RTA_CORRECTION",
		"DATM_0_RTA_CORRECTION",
		"COLCLIP_INIT",
		"COLCLIP_RESOLVE",
		"RTA_CORRECTION",
		"RTA_DECORRECTION",
		"TRANSPARENCY_FILTER",
		"DEPTH32_TO_16_BITS",
		"DEPTH32_TO_32_BITS",
		"DEPTH32_TO_RGBA8",
		"DEPTH32_TO_RGB8",
		"DEPTH16_TO_RGB5A1",
		"RGBA8_TO_DEPTH32",
		"RGBA8_TO_DEPTH24",
		"RGBA8_TO_DEPTH16",
		"RGB5A1_TO_DEPTH16",
		"DEPTH32_TO_DEPTH24",
		"DOWNSAMPLE_COPY",
		"RGBA_TO_8I",
		"RGB5A1_TO_8I",
		"CLUT_4",
		"CLUT_8",
		"YUV",
	};
	static_assert(std::size(s_convert_names) == static_cast<size_t>(ShaderConvert::Count));

	constexpr const char* s_present_entry_points[] = {
		"ps_copy",
		"ps_filter_scanlines",
		"ps_filter_diagonal",
		"ps_filter_triangular",
		"ps_filter_complex",
		"ps_filter_lottes",
		"ps_4x_rgss",
		"ps_automagical_supersampling",
	};
	static_assert(std::size(s_present_entry_points) == static_cast<size_t>(PresentShader::Count));

	// Relies on the four colour-to-depth conversions being neighbours in the enum, so a new value
	// placed between them would count as one too.
	bool IsColourToDepth(ShaderConvert shader)
	{
		return shader >= ShaderConvert::RGBA8_TO_DEPTH32 && shader <= ShaderConvert::RGB5A1_TO_DEPTH16;
	}
} // namespace

// Returns an owned texture to the pool while a device exists. After the device is gone there is no
// pool left to take it, so the texture is deleted directly.
void GSDevice::TextureRecycleDeleter::operator()(GSTexture* texture) const
{
	if (g_gs_device)
		g_gs_device->Recycle(texture);
	else
		delete texture;
}

// The pacing code reads time only through these three hooks. They have to share one unit:
// frequency gives ticks per second, and sleep_until takes an absolute tick, not a duration.
GSDevice::GSDevice()
	: m_device_name("Unknown")
{
	m_clock.now = [] { return GetCPUTicks(); };
	m_clock.frequency = [] { return GetTickFrequency(); };
	m_clock.sleep_until = [](u64 tick) { Threading::SleepUntil(tick); };
}

// Pooled textures are Destroy's to release; a device destroyed without it leaves them to the process.
GSDevice::~GSDevice() = default;

void GSDevice::DoStretchRect(GSTexture*, const GSVector4&, const GSVector4&, PresentShader, Filter)
{
	pxOnAssertFail("GS/Renderers/Common/GSDevice", __LINE__, __PRETTY_FUNCTION__, "Not implemented");
}

// Copies the given part of a depth buffer into a temporary R32F colour target. Texels outside rect
// are undefined, since the target is fetched without a clear. A successful call must be paired
// with EndDSAsRT, as another Begin would overwrite the only pointer to the texture. After a failed
// fetch the pointer is null, which EndDSAsRT accepts.
void GSDevice::BeginDSAsRT(GSTexture* ds, const GSVector4i& rect)
{
	m_ds_as_rt = FetchSurface(
		static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback), ds->GetSize(), 1, GSTexture::Format::R32F, false, true);
	if (!m_ds_as_rt)
		return;
	const GSVector4 size(static_cast<float>(ds->GetWidth()), static_cast<float>(ds->GetHeight()),
		static_cast<float>(ds->GetWidth()), static_cast<float>(ds->GetHeight()));
	const GSVector4 dst(rect);
	// The source rectangle is in 0 to 1 coordinates and the destination in pixels, hence the
	// division: 0,0,320,224 of a 640x448 buffer becomes 0,0,0.5,0.5.
	StretchRectAuto(ds, dst / size, m_ds_as_rt, dst, Filter::Nearest, 32, 32);
}

void GSDevice::EndDSAsRT()
{
	Recycle(m_ds_as_rt);
	m_ds_as_rt = nullptr;
}

bool GSDevice::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	m_vsync_mode = vsync_mode;
	m_allow_present_throttle = allow_present_throttle;
	return true;
}

// Leaves null pointers and an empty pool behind, so a repeated call finds nothing more to free
// here.
void GSDevice::Destroy()
{
	ClearCurrent();
	// A colour-clip texture held across a run of draws is the device's own until the run resolves it.
	delete m_colclip_target;
	m_colclip_target = nullptr;
	PurgePool();
}

// m_current_output only refers to one of the outputs and owns nothing, so it is reset along with
// them. The outputs are deleted, not recycled; the passes that read m_current_output return early
// until Merge sets it again.
void GSDevice::ClearCurrent()
{
	m_current_output = nullptr;
	for (GSTexture** t :
		{&m_merge_output, &m_deinterlace_output, &m_blend_output, &m_adaptive_history, &m_postfx_output, &m_cas_output})
	{
		delete *t;
		*t = nullptr;
	}
}

// Draws the rectangles one after another through DoStretchRect, building a selector for each.
void GSDevice::DrawMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader)
{
	if (num_rects == 0)
		return;
	// Strips the write mask (bits 8 to 11) and the filter flag (bit 17) from the caller's
	// selector, as both are set again for each rectangle.
	const ShaderConvertSelector base(shader.key & ~((0xFu << 8) | (1u << 17)));
	const ShaderConvert k = base.Shader();
	for (u32 i = 0; i < num_rects; i++)
	{
		const MultiStretchRect& r = rects[i];
		ShaderConvertSelector s = base;
		// The first rectangle's mask applies to the whole batch, so rectangles with different
		// masks belong in separate calls.
		if (k == ShaderConvert::COPY || k == ShaderConvert::RTA_CORRECTION)
			s.key |= static_cast<u32>(rects[0].wmask & 0xF) << 8;
		else
		{
			// Other conversions have fixed masks. DEPTH32_TO_RGB8 leaves the target's alpha alone,
			// since 24-bit depth has no bits for it.
			s.key |= (k == ShaderConvert::DEPTH32_TO_RGB8 ? 0x7u : 0xFu) << 8;
			// Colour-to-depth conversions have a filtered shader variant, so linear filtering has
			// to be selected in the key as well as in the filter argument.
			if (IsColourToDepth(k) && r.linear)
				s.key |= 1u << 17;
		}
		DoStretchRect(r.src, r.src_rect, dTex, r.dst_rect, s, r.linear ? Filter::Linear : Filter::Nearest);
	}
}

// Brings rectangles with the same source together, nearest before linear, so that state changes
// between them are few. The sort is not stable: rectangles that overlap in the target may be drawn
// in a different order afterwards.
void GSDevice::SortMultiStretchRects(MultiStretchRect* rects, u32 count)
{
	std::sort(rects, rects + count,
		[](const MultiStretchRect& a, const MultiStretchRect& b)
		{
			const uintptr_t pa = reinterpret_cast<uintptr_t>(a.src), pb = reinterpret_cast<uintptr_t>(b.src);
			return pa != pb ? pa < pb : a.linear < b.linear;
		});
}

// Estimates the size of the top level at four bytes per texel, or one for R8: 640x448 in RGBA8
// counts 1146880 bytes. The result must not change while a texture is pooled, because the same
// figure is added on recycling and subtracted on removal.
u64 GSDevice::TextureBytes(const GSTexture* t)
{
	const u64 texels = static_cast<u64>(t->GetWidth()) * static_cast<u64>(t->GetHeight());
	return t->GetFormat() == GSTexture::Format::R8 ? texels : texels * 4;
}

// Hands out a pooled texture that matches usage, size, levels and format exactly, or creates one.
// The caller owns the result and must handle null.
GSTexture* GSDevice::FetchSurface(
	TextureUsage usage, int width, int height, int levels, GSTexture::Format format, bool clear, bool prefer_reuse)
{
	// Sizes are forced into 1 to the device limit, so the texture returned can be smaller than the
	// one asked for.
	const int limit = std::max(m_max_texture_size, 1);
	width = std::clamp(width, 1, limit);
	height = std::clamp(height, 1, limit);

	// Plain textures live in pool 0 and the rest in pool 1. Recycle makes the same split, and a
	// mismatch between the two would leave textures where they are not found.
	FastList<GSTexture*>& pool = m_pool[usage == UsageTexture ? 0 : 1];
	u16 taken = 0;
	u16 same_frame = 0;
	for (u16 i = pool.Front(); i != 0; i = pool.Next(i))
	{
		const GSTexture* t = pool.Get(i);
		if (t->GetUsage() != usage || t->GetFormat() != format || t->GetWidth() != width || t->GetHeight() != height ||
			t->GetMipmapLevels() != levels)
			continue;
		// Without prefer_reuse, a texture recycled in this same frame is passed over, since
		// earlier draws of the frame may still be using it. The first such match is remembered as
		// a fallback.
		if (prefer_reuse || t->GetPoolStamp() != m_pool_frame)
		{
			taken = i;
			break;
		}
		if (same_frame == 0)
			same_frame = i;
	}
	// The fallback is taken only once the pool has reached its limit; below that a new texture is
	// created instead.
	if (taken == 0 && same_frame != 0 && pool.Size() >= MAX_POOLED_TEXTURES)
		taken = same_frame;

	GSTexture* t = nullptr;
	if (taken != 0)
	{
		t = pool.Get(taken);
		pool.Erase(taken);
		m_pool_bytes -= TextureBytes(t);
		t->SetPooled(false);
	}
	else
	{
		t = CreateSurface(usage, width, height, levels, format);
		if (!t)
		{
			Console.Error("GS: Memory allocation failure for %dx%d texture. Purging pool and retrying.", width, height);
			// Pooled textures are idle, so freeing them is the one way here to make room before
			// the second and last attempt.
			PurgePool();
			t = CreateSurface(usage, width, height, levels, format);
			if (!t)
			{
				Console.Error("GS: Memory allocation failure for %dx%d texture after purging pool.", width, height);
				return nullptr;
			}
		}
	}

	// A pooled target still holds its old pixels, so it is marked either cleared to 0 or
	// invalidated. Plain textures get no such mark: the clear argument has no effect on them, and
	// the caller has to fill them.
	if (t->IsRenderTargetOrDepthStencil())
	{
		if (clear)
		{
			t->SetClearValue(0);
			t->SetState(GSTexture::StateCleared);
		}
		else
			t->SetState(GSTexture::StateInvalidated);
	}
	return t;
}

GSTexture* GSDevice::CreateRenderTarget(int w, int h, GSTexture::Format format, bool clear, bool prefer_reuse)
{
	return FetchSurface(UsageRenderTarget, w, h, 1, format, clear, prefer_reuse);
}

GSTexture* GSDevice::CreateFeedbackTarget(int w, int h, GSTexture::Format format, bool clear, bool prefer_reuse)
{
	return FetchSurface(static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback), w, h, 1, format, clear, prefer_reuse);
}

// FetchSurface compares usage exactly, so depth buffers must be requested with this same value to
// be found in the pool again.
TextureUsage GSDevice::GetDepthStencilUsage() const
{
	return m_feature_flags.depth_feedback ? static_cast<TextureUsage>(UsageDepthStencil | UsageFeedback) : UsageDepthStencil;
}

GSTexture* GSDevice::CreateDepthStencil(int w, int h, bool clear, bool prefer_reuse)
{
	return FetchSurface(GetDepthStencilUsage(), w, h, 1, GSTexture::Format::D32FS8, clear, prefer_reuse);
}

GSTexture* GSDevice::CreateTexture(int w, int h, int mipmap_levels, GSTexture::Format format, bool prefer_reuse)
{
	// A negative level count asks for a chain that suits the size; other values are used as given.
	const int levels = mipmap_levels < 0 ? GetMipmapLevelsForSize(w, h) : mipmap_levels;
	// prefer_reuse matters only on devices that prefer new textures; elsewhere a match from the
	// same frame is accepted.
	return FetchSurface(UsageTexture, w, h, levels, format, false, m_feature_flags.prefer_new_textures ? prefer_reuse : true);
}

GSTexture* GSDevice::CreateCompatible(GSTexture* tex, bool clear, bool prefer_reuse)
{
	return CreateCompatible(tex, tex->GetWidth(), tex->GetHeight(), clear, prefer_reuse);
}

// Keeps the usage and format of tex, but the new texture has one level however many tex has.
GSTexture* GSDevice::CreateCompatible(GSTexture* tex, int w, int h, bool clear, bool prefer_reuse)
{
	return FetchSurface(tex->GetUsage(), w, h, 1, tex->GetFormat(), clear, prefer_reuse);
}

void GSDevice::DestroyPooled(GSTexture* t)
{
	m_pool_bytes -= TextureBytes(t);
	delete t;
}

// Frees textures from the back, where the oldest are, while the pool holds more than keep. Recycle
// inserts at the front with the current stamp, so the first one that is too young ends the search.
// With max_age 10 at frame 110, stamp 100 is freed and stamp 101 stops the loop, even if the pool
// is still above keep.
void GSDevice::TrimPool(int index, u32 max_age, size_t keep)
{
	FastList<GSTexture*>& pool = m_pool[index];
	while (pool.Size() > keep)
	{
		const u16 back = pool.Back();
		GSTexture* t = pool.Get(back);
		if (m_pool_frame - t->GetPoolStamp() < max_age)
			break;
		pool.Erase(back);
		DestroyPooled(t);
	}
}

// Takes ownership of the texture; the caller must not use it afterwards. Null is accepted, which
// lets cleanup code pass pointers that were never filled.
void GSDevice::Recycle(GSTexture* t)
{
	if (!t)
		return;
	// A second recycle would link the texture twice and hand it out to two owners.
	if (t->IsPooled())
	{
		Console.Error("GS: Refusing to recycle a %dx%d texture that is already in the pool.", t->GetWidth(), t->GetHeight());
		return;
	}
	const int index = t->IsTexture() ? 0 : 1;
	t->SetPoolStamp(m_pool_frame);
	t->SetPooled(true);
	m_pool[index].InsertFront(t);
	m_pool_bytes += TextureBytes(t);
	// Trims by age only above the pool limit, whereas AgePool trims with a limit of 0, so that
	// there age alone decides.
	TrimPool(index, index == 0 ? MAX_TEXTURE_AGE : MAX_TARGET_AGE, MAX_POOLED_TEXTURES);
}

// Advances the frame number that both the age test and the same-frame test of FetchSurface compare
// with, so it is meant to run once per frame.
void GSDevice::AgePool()
{
	m_pool_frame++;
	TrimPool(0, MAX_TEXTURE_AGE, 0);
	TrimPool(1, MAX_TARGET_AGE, 0);
}

// Deletes the textures waiting in both pools. Those handed out are not listed there and stay
// valid.
void GSDevice::PurgePool()
{
	for (FastList<GSTexture*>& pool : m_pool)
	{
		pool.ForEach([](GSTexture* t, u16) { delete t; });
		pool.Clear();
	}
	m_pool_bytes = 0;
}

// Chooses the conversion from which sides are depth formats. Depth widths other than 32 and 24 are
// treated as 16, and colour_bpp matters only for colour to 16-bit depth. RGBA8 to D32FS8 with
// depth_bits 24, for example, gives RGBA8_TO_DEPTH24 with depth output.
ShaderConvertSelector GSDevice::SelectConvert(GSTexture::Format src, GSTexture::Format dst, int colour_bpp, int depth_bits)
{
	const bool src_depth = GSTexture::IsDepthFormat(src);
	const bool dst_depth = GSTexture::IsDepthFormat(dst);
	ShaderConvert shader = ShaderConvert::COPY;
	if (!src_depth && dst_depth)
		shader = depth_bits == 32 ? ShaderConvert::RGBA8_TO_DEPTH32
			: depth_bits == 24    ? ShaderConvert::RGBA8_TO_DEPTH24
			: colour_bpp == 16    ? ShaderConvert::RGB5A1_TO_DEPTH16
								  : ShaderConvert::RGBA8_TO_DEPTH16;
	else if (src_depth && !dst_depth)
		shader = depth_bits == 32 ? ShaderConvert::DEPTH32_TO_RGBA8
			: depth_bits == 24    ? ShaderConvert::DEPTH32_TO_RGB8
								  : ShaderConvert::DEPTH16_TO_RGB5A1;
	else if (src_depth && dst_depth)
		shader = depth_bits == 24 ? ShaderConvert::DEPTH32_TO_DEPTH24 : ShaderConvert::DEPTH_COPY;
	// The depth output variant is used only when the target is D32FS8; another depth format is
	// written through the shader's colour output.
	const bool writes_depth =
		shader == ShaderConvert::DEPTH_COPY || shader == ShaderConvert::DEPTH32_TO_DEPTH24 || IsColourToDepth(shader);
	return ShaderConvertSelector(
		shader, shader == ShaderConvert::DEPTH32_TO_RGB8 ? 0x7 : 0xF, writes_depth && dst == GSTexture::Format::D32FS8);
}

Filter GSDevice::ConvertFilter(ShaderConvertSelector selector, Filter filter)
{
	// Depth values are not interpolated: a blend of two packed colours is no depth of either.
	return IsColourToDepth(selector.Shader()) ? Filter::Nearest : filter;
}

// The shorter overloads end up here, filling in the whole source or the whole target. sRect is in
// 0 to 1 coordinates, dRect in target pixels.
void GSDevice::StretchRectAuto(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, Filter filter,
	int colour_bpp, int depth_bits)
{
	const ShaderConvertSelector selector = SelectConvert(sTex->GetFormat(), dTex->GetFormat(), colour_bpp, depth_bits);
	DoStretchRect(sTex, sRect, dTex, dRect, selector, ConvertFilter(selector, filter));
}

void GSDevice::StretchRectAuto(
	GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, Filter filter, int colour_bpp, int depth_bits)
{
	StretchRectAuto(sTex, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dTex, dRect, filter, colour_bpp, depth_bits);
}

void GSDevice::StretchRectAuto(GSTexture* sTex, GSTexture* dTex, Filter filter, int colour_bpp, int depth_bits)
{
	StretchRectAuto(sTex, dTex,
		GSVector4(0.0f, 0.0f, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight())), filter, colour_bpp,
		depth_bits);
}

void GSDevice::StretchRectAutoMask(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, bool red,
	bool green, bool blue, bool alpha, int colour_bpp, int depth_bits)
{
	ShaderConvertSelector selector = SelectConvert(sTex->GetFormat(), dTex->GetFormat(), colour_bpp, depth_bits);
	// The channel flags apply only between two colour formats; red and alpha, for example, give
	// mask 1 + 8 = 9. If either side is depth, the mask from SelectConvert stands.
	if (!GSTexture::IsDepthFormat(sTex->GetFormat()) && !GSTexture::IsDepthFormat(dTex->GetFormat()))
		selector = ShaderConvertSelector(
			ShaderConvert::COPY, (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u));
	DoStretchRect(sTex, sRect, dTex, dRect, selector, Filter::Nearest);
}

// An output that is replaced gets deleted instead of entering the pool. On failure the old
// texture, or null, stays in place.
bool GSDevice::EnsureOutput(GSTexture** t, int w, int h, bool preserve_contents)
{
	return ResizeRenderTarget(t, w, h, preserve_contents, false);
}

void GSDevice::Merge(GSTexture* sTex[3], GSVector4* sRect, GSVector4* dRect, const GSVector2i& fs, const GSRegPMODE& PMODE,
	const GSRegEXTBUF& EXTBUF, u32 c)
{
	if (EnsureOutput(&m_merge_output, fs.x, fs.y, false))
		DoMerge(sTex, sRect, m_merge_output, dRect, PMODE, EXTBUF, c, GSConfig.pcrtc_offsets ? Filter::Linear : Filter::Nearest);
	// If the allocation failed, this is still the earlier output or null, and the passes reading
	// m_current_output check for null.
	m_current_output = m_merge_output;
}

namespace
{
	// Slot of the last field stored by deinterlace mode 3. It is file-level state, so it carries
	// over from one device to the next.
	int s_interlace_history_index = 0;

	InterlaceConstantBuffer InterlaceConstants(float c0, const GSTexture* dst)
	{
		const float h = static_cast<float>(dst->GetHeight());
		InterlaceConstantBuffer cb;
		// The first value depends on the pass: the field for weave, the history slot for the two
		// adaptive passes, and 0 for bob and blend. The height is that of the texture being drawn
		// into.
		cb.ZrH = GSVector4(c0, 1.0f / h, h, 0.08f);
		return cb;
	}

	// IEEE half of a float in the normal half range, rounded to nearest even.
	u16 FloatToHalf(float f)
	{
		const u32 bits = std::bit_cast<u32>(f);
		const u32 sign = (bits >> 16) & 0x8000;
		// Moves the exponent from the float bias of 127 to the half bias of 15. For -0.125 the
		// stored 124 becomes 12, and with the sign the result is 0xB000.
		const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
		if (f == 0.0f)
			return static_cast<u16>(sign);
		// Values too small for a normal half become a signed zero, and values too large become
		// infinity.
		if (exponent <= 0 || exponent >= 31)
			return static_cast<u16>(sign | (exponent <= 0 ? 0 : 0x7C00));
		u32 mantissa = bits & 0x7FFFFF;
		u32 half = sign | (static_cast<u32>(exponent) << 10) | (mantissa >> 13);
		const u32 rest = mantissa & 0x1FFF;
		// The 13 dropped bits decide the rounding, and an exact tie goes to the even result. A
		// carry out of the mantissa runs into the exponent, which gives the correct next value.
		if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
			half++;
		return static_cast<u16>(half);
	}
} // namespace

int GSDevice::GetInterlaceHistoryIndex()
{
	return s_interlace_history_index;
}

void GSDevice::ResetInterlaceHistoryIndexForTest()
{
	s_interlace_history_index = 0;
}

// Mode 0 weaves, 1 bobs, 2 weaves and then blends, 3 stores the field in a history and rebuilds
// the frame from it; other modes pass the merged picture through. It reads m_merge_output
// directly. When an allocation fails, m_current_output stays as it was, so after Merge the merged
// picture is shown.
void GSDevice::Interlace(const GSVector2i& ds, int field, int mode, float yoffset)
{
	const GSVector4 full(0.0f, 0.0f, 1.0f, 1.0f);
	// Only field 1 is shifted, and the option can turn this off. Bob computes its own offset with
	// the fields reversed and does not look at the option.
	const float yoff = GSConfig.disable_interlace_offset ? 0.0f : yoffset * static_cast<float>(field);
	const float w = static_cast<float>(ds.x), h = static_cast<float>(ds.y);

	// Weave: this field's lines over the other field's, kept from the last frame.
	auto weave = [&]()
	{
		// The old contents are kept on a size change, because this pass needs the other field's
		// lines that are already in the texture.
		if (!EnsureOutput(&m_deinterlace_output, ds.x, ds.y, true))
			return false;
		DoInterlace(m_merge_output, full, m_deinterlace_output, GSVector4(0.0f, yoff, w, h + yoff), ShaderInterlace::WEAVE,
			Filter::Nearest, InterlaceConstants(static_cast<float>(field), m_deinterlace_output));
		return true;
	};

	switch (mode)
	{
		case 0:
			if (weave())
				m_current_output = m_deinterlace_output;
			break;
		case 1:
		{
			const float bob_off = yoffset * static_cast<float>(1 - field);
			if (!EnsureOutput(&m_deinterlace_output, ds.x, ds.y, true))
				break;
			DoInterlace(m_merge_output, full, m_deinterlace_output, GSVector4(0.0f, bob_off, w, h + bob_off),
				ShaderInterlace::BOB, Filter::Linear, InterlaceConstants(0.0f, m_deinterlace_output));
			m_current_output = m_deinterlace_output;
			break;
		}
		case 2:
			if (!weave())
				break;
			if (!EnsureOutput(&m_blend_output, ds.x, ds.y, true))
				break;
			DoInterlace(m_deinterlace_output, full, m_blend_output, GSVector4(0.0f, 0.0f, w, h), ShaderInterlace::BLEND,
				Filter::Linear, InterlaceConstants(0.0f, m_blend_output));
			m_current_output = m_blend_output;
			break;
		case 3:
		{
			int& i = s_interlace_history_index;
			// Bit 0 is the field and bit 1 flips after each odd slot, so alternating fields
			// starting with 0 give slots 0, 1, 2, 3 and then 0 again.
			i = (field & 3) | ((i + 1) & 2);
			// The history is two pictures high: slots 0 and 1 draw into the upper half, 2 and 3
			// into the lower. Its contents must be preserved, since the reconstruction reads
			// earlier fields as well.
			if (!EnsureOutput(&m_adaptive_history, ds.x, ds.y * 2, true))
				break;
			const float hh = static_cast<float>(m_adaptive_history->GetHeight());
			const GSVector4 half =
				i < 2 ? GSVector4(0.0f, yoff, w, yoff + hh / 2.0f) : GSVector4(0.0f, yoff + hh / 2.0f, w, yoff + hh);
			DoInterlace(m_merge_output, full, m_adaptive_history, half, ShaderInterlace::MAD_BUFFER, Filter::Nearest,
				InterlaceConstants(static_cast<float>(i), m_adaptive_history));
			if (!EnsureOutput(&m_deinterlace_output, ds.x, ds.y, true))
				break;
			DoInterlace(m_adaptive_history, full, m_deinterlace_output, GSVector4(0.0f, 0.0f, w, h),
				ShaderInterlace::MAD_RECONSTRUCT, Filter::Nearest,
				InterlaceConstants(static_cast<float>(i), m_deinterlace_output));
			m_current_output = m_deinterlace_output;
			break;
		}
		default: m_current_output = m_merge_output; break;
	}
}

void GSDevice::FXAA()
{
	GSTexture* src = m_current_output;
	if (!src)
		return;
	// A pass cannot read and write the same texture, so a picture already in m_postfx_output goes
	// back to m_merge_output. m_deinterlace_output is not used as a target here, because the next
	// weave needs its lines.
	GSTexture** dst = src == m_postfx_output ? &m_merge_output : &m_postfx_output;
	if (!EnsureOutput(dst, src->GetWidth(), src->GetHeight(), false))
		return;
	DoFXAA(src, *dst);
	m_current_output = *dst;
}

// The result goes to m_postfx_output whatever the source is, so the current picture must not be
// there already. When both are used, this therefore belongs before FXAA.
void GSDevice::ShadeBoost()
{
	GSTexture* src = m_current_output;
	if (!src)
		return;
	if (!EnsureOutput(&m_postfx_output, src->GetWidth(), src->GetHeight(), false))
		return;
	// Scales the settings so that 50 becomes 1.0 and 100 becomes 2.0.
	const float params[4] = {static_cast<float>(GSConfig.ShadeBoost_Brightness) * 0.02f,
		static_cast<float>(GSConfig.ShadeBoost_Contrast) * 0.02f, static_cast<float>(GSConfig.ShadeBoost_Saturation) * 0.02f,
		static_cast<float>(GSConfig.ShadeBoost_Gamma) * 0.02f};
	DoShadeBoost(src, m_postfx_output, params);
	m_current_output = m_postfx_output;
}

// Brings the picture to the window size if it covers the window in both directions; otherwise it
// is enlarged by a whole factor. For 640x448 in a 1920x1080 window both axes need 3, giving
// 1920x1344, which is larger than the window.
void GSDevice::Resize(int width, int height)
{
	GSTexture* src = m_current_output;
	if (!src)
		return;
	const GSVector2i s = src->GetSize();
	GSVector2i target(width, height);
	if (s.x < width || s.y < height)
	{
		// The smallest whole multiple that covers the window, so that every source texel stays square.
		const int k = std::max((width + s.x - 1) / s.x, (height + s.y - 1) / s.y);
		target = GSVector2i(s.x * k, s.y * k);
	}
	GSTexture** dst = src == m_postfx_output ? &m_merge_output : &m_postfx_output;
	if (!EnsureOutput(dst, target.x, target.y, false))
		return;
	StretchRectAuto(
		src, *dst, GSVector4(0.0f, 0.0f, static_cast<float>(target.x), static_cast<float>(target.y)), Filter::Nearest, 32, 32);
	m_current_output = *dst;
}

// Replaces the caller's texture and rectangles only on success. After a failure they are
// unchanged, so the unsharpened picture can still be drawn.
void GSDevice::CAS(GSTexture*& sTex, GSVector4i& src_rect, GSVector4& src_uv, const GSVector4& draw_rect, bool sharpen_only)
{
	// Sharpening alone keeps the source size; otherwise the output takes the size of the draw
	// rectangle, rounded up to whole pixels.
	const int ow = sharpen_only ? src_rect.width() : static_cast<int>(std::ceil(draw_rect.z - draw_rect.x));
	const int oh = sharpen_only ? src_rect.height() : static_cast<int>(std::ceil(draw_rect.w - draw_rect.y));
	// Handled apart from EnsureOutput because a compute pass writes this texture, so it is created
	// with shader-write usage instead of as a render target.
	if (!m_cas_output || m_cas_output->GetWidth() != ow || m_cas_output->GetHeight() != oh)
	{
		delete m_cas_output;
		m_cas_output = CreateSurface(UsageShaderWrite, ow, oh, 1, GSTexture::Format::RGBA8);
		if (!m_cas_output)
		{
			Console.Error("Failed to allocate CAS RW texture.");
			return;
		}
	}

	const float iw = static_cast<float>(src_rect.width()), ih = static_cast<float>(src_rect.height());
	const float fw = static_cast<float>(ow), fh = static_cast<float>(oh);
	const float s = std::min(static_cast<float>(GSConfig.CASSharpness) * 0.01f, 1.0f);
	// Sharpness 0 gives -1/8 = -0.125 and 100 gives -1/5 = -0.2. The line above caps larger
	// settings at 100.
	const float sharp = -1.0f / (8.0f + (5.0f - 8.0f) * s);
	// The layout is the one the CAS shader expects. Words 0 to 3 map output pixels to source
	// pixels by scale and offset: 640 to 1920 wide gives a scale of 1/3 and an offset of -1/3. The
	// sharpness is passed both as a float and as a half.
	std::array<u32, 12> constants{};
	constants[0] = std::bit_cast<u32>(iw / fw);
	constants[1] = std::bit_cast<u32>(ih / fh);
	constants[2] = std::bit_cast<u32>(0.5f * iw / fw - 0.5f);
	constants[3] = std::bit_cast<u32>(0.5f * ih / fh - 0.5f);
	constants[4] = std::bit_cast<u32>(sharp);
	constants[5] = FloatToHalf(sharp);
	constants[6] = std::bit_cast<u32>(8.0f * iw / fw);
	constants[7] = 0;
	// The source rectangle need not start at 0,0, so its origin is passed on separately.
	constants[8] = static_cast<u32>(src_rect.x);
	constants[9] = static_cast<u32>(src_rect.y);

	if (!DoCAS(sTex, m_cas_output, sharpen_only, constants))
	{
		Console.Warning("Applying CAS failed.");
		return;
	}
	sTex = m_cas_output;
	// The output holds just the processed area, so both rectangles now cover the whole of it.
	src_rect = GSVector4i(0, 0, ow, oh);
	src_uv = GSVector4(0.0f, 0.0f, 1.0f, 1.0f);
}

// Expects the main shader text in source and pastes the two headers in place of their include
// lines. Both files are read first, so a false result leaves source unchanged.
bool GSDevice::GetCASShaderSource(std::string* source)
{
	const std::optional<std::string> a = ReadShaderSource("shaders/common/ffx_a.h");
	const std::optional<std::string> cas = ReadShaderSource("shaders/common/ffx_cas.h");
	if (!a.has_value() || !cas.has_value())
		return false;
	const auto inline_header = [source](const std::string& directive, const std::string& content)
	{
		// The search resumes behind the inserted text; otherwise a header that contains its own
		// directive would be expanded without end.
		for (size_t pos = source->find(directive); pos != std::string::npos; pos = source->find(directive, pos + content.size()))
			source->replace(pos, directive.size(), content);
	};
	inline_header("#include \"ffx_a.h\"", *a);
	inline_header("#include \"ffx_cas.h\"", *cas);
	return true;
}

// Gives *t the requested size while keeping its usage and format; a null *t becomes an RGBA8
// render target. On failure *t still points to the old, valid texture.
bool GSDevice::ResizeRenderTarget(GSTexture** t, int w, int h, bool preserve_contents, bool recycle)
{
	GSTexture* old = *t;
	if (old && old->GetWidth() == w && old->GetHeight() == h)
	{
		if (!preserve_contents)
			InvalidateRenderTarget(old);
		return true;
	}

	const TextureUsage usage = old ? old->GetUsage() : UsageRenderTarget;
	const GSTexture::Format format = old ? old->GetFormat() : GSTexture::Format::RGBA8;
	// The clear is left out only when the old picture is about to be copied in.
	GSTexture* fresh = FetchSurface(usage, w, h, 1, format, !(old && preserve_contents), false);
	if (!fresh)
	{
		Console.Error("%dx%d texture allocation failed in ResizeTexture()", w, h);
		return false;
	}
	if (old && preserve_contents)
	{
		// The target rectangle has the old size, so the picture is copied one to one into the top
		// left corner and not scaled to the new size.
		const GSVector4 dst(0.0f, 0.0f, static_cast<float>(old->GetWidth()), static_cast<float>(old->GetHeight()));
		StretchRect(
			old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), fresh, dst, ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Linear);
	}
	if (old)
	{
		if (recycle)
			Recycle(old);
		else
			delete old;
	}
	*t = fresh;
	return true;
}

// Only records the colour and the state; no drawing happens here. Code that uses the texture
// afterwards has to honour StateCleared.
void GSDevice::ClearRenderTarget(GSTexture* t, u32 c)
{
	t->SetClearColor(c);
	t->SetState(GSTexture::StateCleared);
}

void GSDevice::ClearDepth(GSTexture* t, float d)
{
	t->SetClearDepth(d);
	t->SetState(GSTexture::StateCleared);
}

void GSDevice::InvalidateRenderTarget(GSTexture* t)
{
	t->SetState(GSTexture::StateInvalidated);
}

// For a source that is in the cleared state, which the caller must have checked: returns true if
// no real copy is needed. A full copy just hands the clear value on. A partial copy can be left
// out only if the target is cleared to the same value, since a texture has one clear value for its
// whole area.
bool GSDevice::ProcessClearsBeforeCopy(GSTexture* sTex, GSTexture* dTex, bool full_copy)
{
	if (full_copy)
	{
		dTex->SetClearValue(sTex->GetClearValue());
		dTex->SetState(GSTexture::StateCleared);
		return true;
	}
	if (dTex->GetState() != GSTexture::StateCleared)
		return false;
	if (dTex->IsDepthStencil())
		return dTex->GetClearDepth() == sTex->GetClearDepth();
	return dTex->GetClearValue() == sTex->GetClearValue();
}

// Widens a copy area outwards to multiples of 4 and keeps it inside the texture: 5,6 to 18,19
// becomes 4,4 to 20,20. From 95 percent coverage the whole texture is taken, and an empty area is
// returned unchanged.
GSVector4i GSDevice::ProcessCopyArea(const GSVector4i& texture_rect, const GSVector4i& area)
{
	if (area.rempty())
		return area;
	const float covered = static_cast<float>(static_cast<double>(area.width()) * area.height()) /
		static_cast<float>(static_cast<double>(texture_rect.width()) * texture_rect.height());
	if (covered >= 0.95f)
		return texture_rect;
	const GSVector4i aligned((area.x & ~3), (area.y & ~3), (area.z + 3) & ~3, (area.w + 3) & ~3);
	return GSVector4i(std::clamp(aligned.x, texture_rect.x, texture_rect.z),
		std::clamp(aligned.y, texture_rect.y, texture_rect.w), std::clamp(aligned.z, texture_rect.x, texture_rect.z),
		std::clamp(aligned.w, texture_rect.y, texture_rect.w));
}

// An unknown refresh rate counts as 60 Hz: at 10000000 ticks per second that is 166666 ticks.
u64 GSDevice::RefreshPeriodTicks() const
{
	const double rate =
		m_window_info.surface_refresh_rate > 0.0f ? static_cast<double>(m_window_info.surface_refresh_rate) : 60.0;
	return static_cast<u64>(static_cast<double>(m_clock.frequency()) / rate);
}

// Applies only under FIFO, where presenting faster than the display refreshes would block. A
// skipped frame does not move the time stamp, so the period runs from the last frame that was
// shown.
bool GSDevice::ShouldSkipPresentingFrame()
{
	if (!m_allow_present_throttle || m_vsync_mode != GSVSyncMode::FIFO)
		return false;
	const u64 period = RefreshPeriodTicks();
	const u64 now = m_clock.now();
	if (now - m_last_present_ticks < period)
		return true;
	m_last_present_ticks = now;
	return false;
}

// Sleeps until the previous deadline plus one period. Building on the deadline and not on the
// current time keeps late wake-ups from adding up.
void GSDevice::ThrottlePresentation()
{
	const u64 period = RefreshPeriodTicks();
	const u64 now = m_clock.now();
	// The deadline may lie ahead of now, and an unsigned difference taken the wrong way round
	// would wrap to a huge value.
	const u64 distance = now > m_last_present_ticks ? now - m_last_present_ticks : m_last_present_ticks - now;
	// Restarts the schedule when it is more than two periods off. With period 100 and deadline
	// 1000, time 1150 gives 1100, already past, while time 1250 gives 1350.
	if (distance > period * 2)
		m_last_present_ticks = now;
	m_last_present_ticks += period;
	m_clock.sleep_until(m_last_present_ticks);
}

// Carries out what ImGui requests through each texture's status. Creation uploads the whole image
// and an update only its changed rectangle; both share the copy code at the end, and OK is set
// only after that.
void GSDevice::UpdateImGuiTextures()
{
	std::vector<ImGuiManager::TextureData*>* list = ImGuiManager::GetTextureList();
	if (!list)
		return;
	using ImGuiManager::TextureStatus;
	for (ImGuiManager::TextureData* td : *list)
	{
		GSTexture* t = static_cast<GSTexture*>(td->backend_user_data);
		GSVector4i region;
		switch (td->status)
		{
			case TextureStatus::WantDestroy:
				// Recycle accepts null, so a texture whose creation never succeeded can be
				// destroyed as well.
				Recycle(t);
				td->backend_user_data = nullptr;
				td->tex_id = nullptr;
				td->status = TextureStatus::Destroyed;
				continue;
			case TextureStatus::WantCreate:
				t = FetchSurface(UsageTexture, td->width, td->height, 1, GSTexture::Format::RGBA8, false,
					!m_feature_flags.prefer_new_textures);
				if (!t)
				{
					// Texture allocation failure is never fatal: the texture keeps asking and the next frame retries.
					Console.Error("Failed to create ImGui texture");
					continue;
				}
				td->backend_user_data = t;
				td->tex_id = t->GetNativeHandle();
				region = GSVector4i(0, 0, td->width, td->height);
				break;
			case TextureStatus::WantUpdates:
				if (!t)
					continue;
				region = GSVector4i(td->update_rect.x, td->update_rect.y, td->update_rect.x + td->update_rect.w,
					td->update_rect.y + td->update_rect.h);
				break;
			default: continue;
		}

		const size_t bpp = static_cast<size_t>(td->bytes_per_pixel);
		const size_t src_pitch = static_cast<size_t>(td->width) * bpp;
		const size_t row_bytes = static_cast<size_t>(region.width()) * bpp;
		// The CPU image is always stored at full width, so rows are src_pitch apart even though
		// only row_bytes of each are copied.
		const u8* src = td->pixels + static_cast<size_t>(region.y) * src_pitch + static_cast<size_t>(region.x) * bpp;
		GSTexture::GSMap map;
		// A mapping starts at the region's own corner, so its rows count from 0. If mapping fails,
		// rows are sent singly through Update with coordinates in the whole texture.
		if (t->Map(map, &region, 0))
		{
			for (int y = 0; y < region.height(); y++)
				std::memcpy(map.bits + static_cast<size_t>(y) * static_cast<size_t>(map.pitch), src + y * src_pitch, row_bytes);
			t->Unmap();
		}
		else
		{
			for (int y = 0; y < region.height(); y++)
				t->Update(GSVector4i(region.x, region.y + y, region.z, region.y + y + 1), src + y * src_pitch,
					static_cast<int>(row_bytes));
		}
		td->status = TextureStatus::OK;
	}
}

// Recycles the textures into the pool, so it has to run before Destroy for them to be freed there.
void GSDevice::DestroyImGuiTextures()
{
	std::vector<ImGuiManager::TextureData*>* list = ImGuiManager::GetTextureList();
	if (!list)
		return;
	for (ImGuiManager::TextureData* td : *list)
	{
		if (td->status == ImGuiManager::TextureStatus::Destroyed)
			continue;
		Recycle(static_cast<GSTexture*>(td->backend_user_data));
		td->backend_user_data = nullptr;
		td->tex_id = nullptr;
		td->status = ImGuiManager::TextureStatus::Destroyed;
	}
}

std::optional<std::string> GSDevice::ReadShaderSource(const char* name)
{
	return FileSystem::ReadFileToString(Path::Combine(EmuFolders::Resources, name).c_str());
}

int GSDevice::GetMipmapLevelsForSize(int width, int height)
{
	// The level count is the bit width of the larger side, at most 7: 16 gives 5 levels (16, 8, 4,
	// 2, 1), while 64 and anything larger gives 7.
	const int largest = std::max({width, height, 1});
	return std::min(static_cast<int>(std::bit_width(static_cast<unsigned>(largest))), 7);
}

const char* GSDevice::RenderAPIToString(RenderAPI api)
{
	switch (api)
	{
		case RenderAPI::None: return "None";
		case RenderAPI::D3D11: return "D3D11";
		case RenderAPI::Metal: return "Metal";
		case RenderAPI::D3D12: return "D3D12";
		case RenderAPI::Vulkan: return "Vulkan";
		case RenderAPI::OpenGL: return "OpenGL";
		default: return "Unknown";
	}
}

const char* GSDevice::ShaderEntryPoint(ShaderConvert value)
{
	const u32 i = static_cast<u32>(value);
	return i < std::size(s_convert_entry_points) ? s_convert_entry_points[i] : "ShaderConvertUnknownShader";
}

const char* GSDevice::ShaderEntryPoint(PresentShader value)
{
	const u32 i = static_cast<u32>(value);
	return i < std::size(s_present_entry_points) ? s_present_entry_points[i] : "DisplayShaderUnknownShader";
}

const char* GSDevice::ShaderConvertName(ShaderConvert value)
{
	const u32 i = static_cast<u32>(value);
	return i < std::size(s_convert_names) ? s_convert_names[i] : "";
}

// Writes two triangles per quad, vertices 0,1,2 and 1,2,3. The buffer must hold 16383 * 6 indices
// of 16 bits, 196596 bytes. The highest index is 65531; one more quad would reach 65535, the value
// that 16-bit index buffers use for primitive restart.
void GSDevice::GenerateExpansionIndexBuffer(void* buffer)
{
	u16* out = static_cast<u16*>(buffer);
	for (u32 q = 0; q < 16383; q++)
	{
		const u16 b = static_cast<u16>(q * 4);
		const u16 quad[6] = {b, static_cast<u16>(b + 1), static_cast<u16>(b + 2), static_cast<u16>(b + 1),
			static_cast<u16>(b + 2), static_cast<u16>(b + 3)};
		std::memcpy(out + q * 6, quad, sizeof(quad));
	}
}
