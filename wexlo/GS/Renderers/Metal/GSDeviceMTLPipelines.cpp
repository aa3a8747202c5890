// Pipeline states of hardware draws: the key of selectors, blend, mask and open pass, the specialised
// fragment functions and the pipeline states, both cached for the device's life.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Assertions.h"
#include "common/Console.h"

#include <cstdio>
#include <string>

namespace
{
	// A function constant carried by a field of the pixel selector: its first bit and width in the
	// 128-bit selector, and whether it is an unsigned integer (else a bool).
	struct PSConstant
	{
		u8 index;
		u8 bit;
		u8 width;
		bool uint;
	};

	constexpr PSConstant PS_CONSTANTS[] = {
		{7, 23, 1, false}, {8, 11, 1, false}, {11, 0, 2, true}, {12, 2, 2, true}, {13, 4, 2, true}, {14, 6, 2, true},
		{15, 8, 1, false}, {16, 9, 1, false}, {17, 10, 1, false}, {18, 12, 3, true}, {19, 15, 3, true}, {20, 18, 3, true},
		{21, 21, 2, true}, {22, 24, 3, true}, {23, 27, 1, false}, {24, 28, 2, true}, {25, 30, 2, true}, {26, 32, 1, false},
		{27, 33, 1, false}, {28, 34, 1, false}, {29, 35, 1, false}, {30, 36, 1, false}, {31, 38, 2, true}, {32, 40, 2, true},
		{33, 42, 1, false}, {34, 37, 1, false}, {35, 43, 1, false}, {36, 44, 1, false}, {37, 45, 2, true}, {38, 47, 2, true},
		{39, 49, 2, true}, {40, 51, 2, true}, {41, 54, 3, true}, {42, 57, 1, false}, {43, 58, 1, false}, {44, 59, 1, false},
		{45, 60, 1, false}, {46, 61, 1, false}, {47, 62, 2, true}, {48, 64, 1, false}, {49, 53, 1, false}, {50, 65, 1, false},
		{51, 66, 1, false}, {52, 67, 1, false}, {53, 68, 3, true}, {54, 71, 2, true}, {55, 73, 1, true}, {56, 74, 1, false},
		{57, 75, 1, false}, {58, 76, 1, false}, {59, 77, 1, false}, {60, 78, 1, false}, {61, 79, 1, false}, {62, 80, 1, false},
		{63, 81, 1, false}, {64, 83, 1, false}, {65, 84, 2, true}, {66, 86, 2, true}, {67, 88, 1, false}, {68, 89, 5, true},
		{69, 94, 1, false}, {70, 95, 2, true}, {71, 97, 1, false},
	};
	// 7 to 71 but the vertex functions' 9 and 10.
	static_assert(std::size(PS_CONSTANTS) == 63);

	u32 SelectorBits(const GSHWDrawConfig::PSSelector& ps, u32 bit, u32 width)
	{
		// Every field lies within one of the two words.
		const u64 word = bit < 64 ? ps.key_lo : ps.key_hi;
		return static_cast<u32>((word >> (bit & 63)) & ((1ull << width) - 1));
	}

	constexpr MTLBlendFactor BLEND_FACTORS[16] = {
		MTLBlendFactorSourceColor, MTLBlendFactorOneMinusSourceColor, MTLBlendFactorDestinationColor,
		MTLBlendFactorOneMinusDestinationColor, MTLBlendFactorSource1Color, MTLBlendFactorOneMinusSource1Color,
		MTLBlendFactorSourceAlpha, MTLBlendFactorOneMinusSourceAlpha, MTLBlendFactorDestinationAlpha,
		MTLBlendFactorOneMinusDestinationAlpha, MTLBlendFactorSource1Alpha, MTLBlendFactorOneMinusSource1Alpha,
		MTLBlendFactorBlendColor, MTLBlendFactorOneMinusBlendColor, MTLBlendFactorOne, MTLBlendFactorZero,
	};
	constexpr MTLBlendOperation BLEND_OPS[4] = {
		MTLBlendOperationAdd, MTLBlendOperationSubtract, MTLBlendOperationReverseSubtract, MTLBlendOperationAdd};
} // namespace

size_t GSMTLHashWords(const u64* words, size_t count)
{
	u64 seed = words[0] + 0x9e3779b9ull;
	for (size_t i = 1; i < count; i++)
		seed ^= words[i] + (seed << 6) + (seed >> 2) + 0x9e3779b9ull;
	return static_cast<size_t>(seed);
}

u64 PipelineSelectorMTL::AttachmentWord(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::BlendState blend,
	GSHWDrawConfig::ColorMaskSelector colormask, u32 color_format, bool depth, bool stencil, bool second_color)
{
	// The mask with its bit order reversed (Metal's red is 8, alpha 1).
	static constexpr u8 REVERSED[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
	// The four factors lie at the same bits in the blend state's word and in the key's.
	const u32 word = (color_format & 0xF) | (static_cast<u32>(REVERSED[colormask.key & 0xF]) << 4) | (blend.key & 0x00FFFF00u) |
	                 (((blend.key >> 2) & 3u) << 24) | ((blend.key & 1u) << 26) | (static_cast<u32>(depth) << 27) |
	                 (static_cast<u32>(stencil) << 28) | (static_cast<u32>(second_color) << 29);
	return word | (static_cast<u64>(vs.key) << 32);
}

PipelineSelectorMTL PipelineSelectorMTL::Make(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::PSSelector ps,
	GSHWDrawConfig::BlendState blend, GSHWDrawConfig::ColorMaskSelector colormask, u32 color_format, bool depth, bool stencil,
	bool second_color)
{
	PipelineSelectorMTL sel;
	sel.words[0] = ps.key_lo;
	sel.words[1] = ps.key_hi;
	sel.words[2] = AttachmentWord(vs, blend, colormask, color_format, depth, stencil, second_color);
	return sel;
}

MTLPixelFormat GSDeviceMTL::HWColorFormat(u32 base_format)
{
	switch (base_format)
	{
		case 0: return MTLPixelFormatInvalid;
		case 1: return MTLPixelFormatRGBA8Unorm;
		case 2: return MTLPixelFormatRGB10A2Unorm;
		case 3: return MTLPixelFormatRGBA16Float;
		case 4: return MTLPixelFormatRGBA16Unorm;
		case 5: return MTLPixelFormatDepth32Float_Stencil8;
		case 7: return MTLPixelFormatA8Unorm;
		case 8: return MTLPixelFormatR16Uint;
		case 9: return MTLPixelFormatR32Uint;
		case 11: return MTLPixelFormatBC1_RGBA;
		case 12: return MTLPixelFormatBC2_RGBA;
		case 13: return MTLPixelFormatBC3_RGBA;
		case 14: return MTLPixelFormatBC7_RGBAUnorm;
		default: return MTLPixelFormatR32Float; // 6, 10 and 15
	}
}

const char* GSDeviceMTL::HWFragmentFunctionName(GSHWDrawConfig::PSSelector ps)
{
	// The raster-order variant cannot write depth from the shader or test it itself.
	const bool rov_eft = ps.rov_color && ps.rov_depth == 0 && !ps.zclamp && !ps.zfloor && (ps.afail & 3) != 1 && ps.ztst < 2 && ps.aa1 != 3;
	return rov_eft ? "ps_main_rov_eft" : "ps_main";
}

void GSDeviceMTL::MRESetHWPipelineState(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::PSSelector ps, GSHWDrawConfig::BlendState blend,
	GSHWDrawConfig::ColorMaskSelector colormask)
{
	// While a pipeline is in force the pass and its attachments stay the same (a new pass clears the
	// flag), so the draw's own inputs, as given, decide whether the key changed.
	const u64 inputs = static_cast<u64>(vs.key) | (static_cast<u64>(blend.key) << 8) | (static_cast<u64>(colormask.key) << 40);
	if ((m_pass_flags & GSMTLPassFlag_Pipeline) && m_cached_pipeline_inputs == inputs && m_cached_pipeline.words[0] == ps.key_lo &&
		m_cached_pipeline.words[1] == ps.key_hi) [[likely]]
		return;
	SetHWPipelineStateFor(inputs, ps.key_lo, ps.key_hi);
}

void GSDeviceMTL::SetHWPipelineStateFor(u64 inputs, u64 ps_lo, u64 ps_hi)
{
	GSHWDrawConfig::VSSelector vs;
	vs.key = static_cast<u8>(inputs);
	GSHWDrawConfig::BlendState blend;
	blend.key = static_cast<u32>(inputs >> 8);
	GSHWDrawConfig::ColorMaskSelector colormask;
	colormask.key = static_cast<u8>(inputs >> 40);
	PipelineSelectorMTL key;
	key.words[0] = ps_lo;
	key.words[1] = ps_hi;
	key.words[2] = PipelineSelectorMTL::AttachmentWord(vs, blend, colormask,
		m_current_color ? static_cast<u32>(m_current_color->GetFormat()) : 0u, m_current_depth != nullptr, m_current_stencil != nullptr,
		(m_pass_flags & GSMTLPassFlag_SecondColor) != 0);
	m_cached_pipeline_inputs = inputs;
	// Other inputs (a blend constant) may still give the key in force.
	if ((m_pass_flags & GSMTLPassFlag_Pipeline) && m_cached_pipeline == key)
		return;
	m_cached_pipeline = key;
	m_pass_flags |= GSMTLPassFlag_Pipeline;

	// The pipelines used last, by a few bits of their key, in front of the cache.
	const u64 mixed = (key.words[0] ^ key.words[1] ^ key.words[2]) * 0x9E3779B97F4A7C15ull;
	RecentPipeline& recent = m_recent_pipelines[mixed >> (64 - RECENT_PIPELINE_BITS)];
	if (recent.pipeline && recent.key == key)
	{
		m_render_encoder->setRenderPipelineState(recent.pipeline);
		return;
	}
	if (auto it = m_hw_pipelines.find(key); it != m_hw_pipelines.end())
		recent = {key, it->second.Get()};
	else
	{
		GSHWDrawConfig::PSSelector ps;
		ps.key_lo = ps_lo;
		ps.key_hi = ps_hi;
		recent = {key, CreateHWPipeline(key, vs, ps, blend, colormask)};
	}
	m_render_encoder->setRenderPipelineState(recent.pipeline);
}

MTLRenderPipelineState* GSDeviceMTL::CreateHWPipeline(const PipelineSelectorMTL& key, GSHWDrawConfig::VSSelector vs,
	GSHWDrawConfig::PSSelector ps, GSHWDrawConfig::BlendState blend, GSHWDrawConfig::ColorMaskSelector colormask)
{
	MRCAutoreleasePool pool;
	const u32 k = vs.iip + 2u * vs.fst + 4u * vs.point_size + 8u * vs.expand;
	MTLFunction* vertex = m_hw_vs[k];
	pxAssertRel(vertex, "No vertex function for this vertex selector");

	MTLFunction* fragment;
	if (auto it = m_hw_ps.find(ps); it != m_hw_ps.end())
	{
		fragment = it->second;
	}
	else
	{
		for (const PSConstant& c : PS_CONSTANTS)
		{
			const u32 v = SelectorBits(ps, c.bit, c.width);
			if (c.uint)
				SetFnConstant(c.index, v);
			else
				SetFnConstant(c.index, v != 0);
		}
		const char* name = HWFragmentFunctionName(ps);
		NSError* err = nullptr;
		MRCOwned<MTLFunction*> fn = MRCTransfer(m_gpu.library->newFunctionWithName(name, m_fn_constants, &err));
		if (!fn)
		{
			const std::string msg = std::string("Failed to load shader ") + name + ": " +
			                        (err ? err->localizedDescription() : std::string("unknown error"));
			Console.Error("%s", msg.c_str());
			pxFailRel(msg.c_str());
		}
		fragment = fn;
		m_hw_ps.emplace(ps, std::move(fn));
	}

	MRCOwned<MTLRenderPipelineDescriptor*> desc = MRCTransfer(new MTLRenderPipelineDescriptor);
	if (vs.point_size)
		desc->setInputPrimitiveTopology(MTLPrimitiveTopologyClassPoint);
	if (vs.expand != 0)
		desc->setInputPrimitiveTopology(MTLPrimitiveTopologyClassTriangle);
	else
		desc->setVertexDescriptor(m_hw_vertex_layout);

	MTLRenderPipelineColorAttachmentDescriptor* color = desc->colorAttachments()[0];
	color->setPixelFormat(HWColorFormat(key.ColorFormat()));
	if (key.HasDepth())
		desc->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
	if (key.HasStencil())
		desc->setStencilAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
	color->setWriteMask(key.WriteMask());
	if (ps.date == 1 || ps.date == 2)
	{
		// The primitive-ID target keeps the smallest primitive number.
		color->setBlendingEnabled(true);
		color->setRgbBlendOperation(MTLBlendOperationMin);
		color->setSourceRGBBlendFactor(MTLBlendFactorOne);
		color->setDestinationRGBBlendFactor(MTLBlendFactorOne);
		color->setWriteMask(MTLColorWriteMaskRed);
	}
	else if (blend.IsEffective(colormask.wrgba()))
	{
		color->setBlendingEnabled(true);
		color->setRgbBlendOperation(BLEND_OPS[blend.op & 3]);
		color->setSourceRGBBlendFactor(BLEND_FACTORS[blend.src_factor]);
		color->setDestinationRGBBlendFactor(BLEND_FACTORS[blend.dst_factor]);
		color->setSourceAlphaBlendFactor(BLEND_FACTORS[blend.src_factor_alpha]);
		color->setDestinationAlphaBlendFactor(BLEND_FACTORS[blend.dst_factor_alpha]);
	}
	if (key.HasSecondColor())
		desc->colorAttachments()[1]->setPixelFormat(MTLPixelFormatR32Float);
	if (m_gpu.features.rov_with_rt && !key.HasStencil() && !key.HasDepth() && key.ColorFormat() == 0)
	{
		color->setPixelFormat(MTLPixelFormatR8Unorm);
		color->setWriteMask(MTLColorWriteMaskNone);
	}
	char label[96];
	std::snprintf(label, sizeof(label), "HW Render %x.%llx.%llx.%x", k, static_cast<unsigned long long>(ps.key_hi),
		static_cast<unsigned long long>(ps.key_lo), key.AttachmentBlendWord());
	MRCOwned<MTLRenderPipelineState*> pipeline = MakePipeline(desc, vertex, fragment, label);
	MTLRenderPipelineState* made = pipeline;
	m_hw_pipelines.emplace(key, std::move(pipeline));
	return made;
}
