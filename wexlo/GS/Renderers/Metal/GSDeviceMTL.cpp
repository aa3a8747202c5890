// The Metal device's life: construction, Create (adapter, queue, surface, capabilities, every fixed
// pipeline, samplers and depth-stencil states), Destroy, the surface binding, the driver text and the
// adapter list.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Timer.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSVertex.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"

#include <cfloat>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{
	// Bits of the capability byte that follows the base's capability word.
	constexpr u32 FEATURE_BYTE_HW_AA1 = 1u << 0;
	constexpr u32 FEATURE_BYTE_ROV = 1u << 1;

	// This is passed by value in the setDrawableSize: message, so it must keep the layout of
	// CGSize on a 64-bit system: two doubles, width first.
	struct CGSizeABI
	{
		double width, height;
	};

	// It does not return, which is why LoadShader and the pipeline makers can hand back their
	// result without their callers testing for null.
	[[noreturn]] void Fatal(const std::string& message)
	{
		Console.Error("%s", message.c_str());
		pxFailRel(message.c_str());
	}

	// Target colour format of a conversion shader.
	MTLPixelFormat ConvertTargetFormat(ShaderConvert value)
	{
		// Metal requires a pipeline's attachment format to equal that of the texture it draws
		// into. This is asked only for the variants that write colour, so the depth results listed
		// here are the ones kept as floats in a colour texture.
		switch (value)
		{
			case ShaderConvert::DEPTH_COPY:
			case ShaderConvert::RGBA8_TO_DEPTH32:
			case ShaderConvert::RGBA8_TO_DEPTH24:
			case ShaderConvert::RGBA8_TO_DEPTH16:
			case ShaderConvert::RGB5A1_TO_DEPTH16:
			case ShaderConvert::DEPTH32_TO_DEPTH24: return MTLPixelFormatR32Float;
			case ShaderConvert::RGB5A1_TO_16_BITS:
			case ShaderConvert::DEPTH32_TO_16_BITS: return MTLPixelFormatR16Uint;
			case ShaderConvert::DEPTH32_TO_32_BITS: return MTLPixelFormatR32Uint;
			// The texture cache keeps 8-bit texels in a single-channel texture.
			case ShaderConvert::RGBA_TO_8I:
			case ShaderConvert::RGB5A1_TO_8I: return MTLPixelFormatA8Unorm;
			default: return MTLPixelFormatRGBA8Unorm;
		}
	}

	// The skipped shaders leave their slots in m_convert_pipelines null. The two CLUT shaders are
	// built as full-screen pipelines in m_clut_pipelines instead. The range 3 to 8 goes by
	// position in the enumeration, so inserting a value ahead of it changes which shaders are
	// skipped.
	bool IsSkippedConvert(ShaderConvert value)
	{
		const u32 v = static_cast<u32>(value);
		return (v >= 3 && v <= 8) || value == ShaderConvert::CLUT_4 || value == ShaderConvert::CLUT_8;
	}

	// Metal's write mask from the conversion mask (bit 0 red .. bit 3 alpha).
	MTLColorWriteMask ConvertWriteMask(u32 mask)
	{
		// The bits are translated one by one because Metal orders them the other way round, with
		// red highest and alpha lowest. A mask of 7 becomes red, green and blue, and leaves alpha
		// untouched.
		MTLColorWriteMask m = MTLColorWriteMaskNone;
		if (mask & 1)
			m |= MTLColorWriteMaskRed;
		if (mask & 2)
			m |= MTLColorWriteMaskGreen;
		if (mask & 4)
			m |= MTLColorWriteMaskBlue;
		if (mask & 8)
			m |= MTLColorWriteMaskAlpha;
		return m;
	}

	// Only the colour factors are set; the alpha factors keep Metal's defaults of one and zero, so
	// the source alpha replaces the stored one. With a source alpha of 0.25 the colour is a
	// quarter source and three quarters destination.
	void ApplyStandardBlend(MTLRenderPipelineColorAttachmentDescriptor* att)
	{
		att->setBlendingEnabled(true);
		att->setRgbBlendOperation(MTLBlendOperationAdd);
		att->setSourceRGBBlendFactor(MTLBlendFactorSourceAlpha);
		att->setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
	}
} // namespace

// The block is aligned to 32 bytes and has to be released by _aligned_free, so this operator and
// the delete below can only be changed together.
void* GSDeviceMTL::operator new(size_t size)
{
	void* p = _aligned_malloc(size, 32);
	if (!p)
		throw std::bad_alloc();
	return p;
}

void GSDeviceMTL::operator delete(void* ptr)
{
	_aligned_free(ptr);
}

std::unique_ptr<GSDevice> MakeGSDeviceMTL()
{
	// A throwing constructor frees the aligned block through the class's operator delete.
	return std::unique_ptr<GSDevice>(new GSDeviceMTL());
}

// No GPU object is made here; that is left to Create, which can fail and say so. The shared back
// reference can outlive the device, and Destroy clears its pointer under its mutex. The buffer
// options combine CPU writes, which suits buffers that the CPU fills in order and does not read
// back.
GSDeviceMTL::GSDeviceMTL()
	: m_backref(std::make_shared<BackRef>(this))
	, m_cpu_buffer_options(MTLResourceStorageModeShared | MTLResourceCPUCacheModeWriteCombined)
{
	m_convert_pipelines.resize(ShaderConvertSelector::NUM_TOTAL_SHADERS);
	m_hw_ps.max_load_factor(1.0f);
	m_hw_pipelines.max_load_factor(1.0f);
}

GSDeviceMTL::~GSDeviceMTL()
{
	// Destroy stops this work too; the call here covers a device that is deleted without having
	// gone through Destroy.
	StopAheadPipelines();
	// A pooled scratch target belongs to the pool, which the base destroys.
	if (m_ds_as_rt_texture && !m_ds_as_rt_texture->IsPooled())
		delete m_ds_as_rt_texture;
}

// The value goes into the one constant table that LoadShader reads, and stays there for every
// later load until it is set again. A shader's constants must therefore be set before it is
// loaded. The casts to bool in Create select this overload, because the type given to Metal must
// match the one the shader declares.
void GSDeviceMTL::SetFnConstant(u32 index, bool value)
{
	m_fn_constants->setConstantValue(&value, MTLDataTypeBool, index);
}

void GSDeviceMTL::SetFnConstant(u32 index, u32 value)
{
	m_fn_constants->setConstantValue(&value, MTLDataTypeUInt, index);
}

// The function is specialised with the constants as they stand at this moment; changing them later
// does not affect it. A missing function or a failed specialisation ends in Fatal, so the result
// is not null.
MRCOwned<MTLFunction*> GSDeviceMTL::LoadShader(const char* name)
{
	NSError* err = nullptr;
	// Metal's methods named "new" return a reference that the caller owns, so it is transferred
	// here. Retaining it as well would leak the function.
	MRCOwned<MTLFunction*> fn = MRCTransfer(m_gpu.library->newFunctionWithName(name, m_fn_constants, &err));
	if (!fn)
		Fatal(std::string("Failed to load shader ") + name + ": " +
			(err ? err->localizedDescription() : std::string("unknown error")));
	return fn;
}

// The caller prepares formats, blending and vertex layout in the descriptor; this adds only label
// and functions and then compiles on the calling thread. The descriptor can be reused afterwards,
// since the pipeline state keeps no tie to it. A null fragment function is allowed, as the stencil
// clear shows.
MRCOwned<MTLRenderPipelineState*> GSDeviceMTL::MakePipeline(
	MTLRenderPipelineDescriptor* desc, MTLFunction* vertex, MTLFunction* fragment, const char* label)
{
	GSShaderCompileIndicator::CompileTimer timer;
	const Common::Timer elapsed;
	desc->setLabel(label);
	desc->setVertexFunction(vertex);
	desc->setFragmentFunction(fragment);
	NSError* err = nullptr;
	MRCOwned<MTLRenderPipelineState*> res = MRCTransfer(m_gpu.device->newRenderPipelineStateWithDescriptor(desc, &err));
	// The time is taken before the result is checked, so it covers the compilation alone and not
	// the building of an error text.
	CountCompile(static_cast<u64>(elapsed.GetTimeNanoseconds()));
	if (!res)
		Fatal(std::string("Failed to create pipeline ") + label + ": " +
			(err ? err->localizedDescription() : std::string("unknown error")));
	return res;
}

MRCOwned<MTLComputePipelineState*> GSDeviceMTL::MakeComputePipeline(MTLFunction* compute, const char* label)
{
	GSShaderCompileIndicator::CompileTimer timer;
	const Common::Timer elapsed;
	// Nothing else has to be configured for a compute pipeline, so a fresh descriptor is used on
	// each call instead of one passed in by the caller.
	MRCOwned<MTLComputePipelineDescriptor*> desc = MRCTransfer(new MTLComputePipelineDescriptor);
	desc->setLabel(label);
	desc->setComputeFunction(compute);
	NSError* err = nullptr;
	MRCOwned<MTLComputePipelineState*> res =
		MRCTransfer(m_gpu.device->newComputePipelineStateWithDescriptor(desc, MTLPipelineOptionNone, nullptr, &err));
	CountCompile(static_cast<u64>(elapsed.GetTimeNanoseconds()));
	if (!res)
		Fatal(std::string("Failed to create pipeline ") + label + ": " +
			(err ? err->localizedDescription() : std::string("unknown error")));
	return res;
}

MRCOwned<MTLSamplerState*> CreateSampler(MTLDevice* dev, GSHWDrawConfig::SamplerSelector sel)
{
	MRCAutoreleasePool pool;
	MRCOwned<MTLSamplerDescriptor*> sdesc = MRCTransfer(new MTLSamplerDescriptor);
	const char* taudesc = sel.tau ? "Repeat" : "Clamp";
	// The vertical mode is named only when it differs from the horizontal one: repeat in both
	// directions reads "Repeat", repeat across with clamp down reads "RepeatClamp".
	const char* tavdesc = sel.tav == sel.tau ? "" : sel.tav ? "Repeat" : "Clamp";
	const char* biln = sel.biln ? "Ln" : "Pt";
	const char* triln = biln;
	const MTLSamplerMinMagFilter filter = sel.biln ? MTLSamplerMinMagFilterLinear : MTLSamplerMinMagFilterNearest;
	sdesc->setMinFilter(filter);
	sdesc->setMagFilter(filter);
	// Values 2 to 5 replace the minification filter and choose the mip filter, while magnification
	// keeps following biln. With biln set and triln 3, magnification is linear, minification
	// nearest and mip levels are blended, which the label shows as "LnPtLn".
	switch (sel.triln)
	{
		case 2:
			sdesc->setMinFilter(MTLSamplerMinMagFilterNearest);
			sdesc->setMipFilter(MTLSamplerMipFilterNearest);
			triln = "PtPt";
			break;
		case 3:
			sdesc->setMinFilter(MTLSamplerMinMagFilterNearest);
			sdesc->setMipFilter(MTLSamplerMipFilterLinear);
			triln = "PtLn";
			break;
		case 4:
			sdesc->setMinFilter(MTLSamplerMinMagFilterLinear);
			sdesc->setMipFilter(MTLSamplerMipFilterNearest);
			triln = "LnPt";
			break;
		case 5:
			sdesc->setMinFilter(MTLSamplerMinMagFilterLinear);
			sdesc->setMipFilter(MTLSamplerMipFilterLinear);
			triln = "LnLn";
			break;
		default:
			// 0 and 1 are not mipmapped; 6 and 7 leave the mip filter as it is.
			break;
	}
	sdesc->setSAddressMode(sel.tau ? MTLSamplerAddressModeRepeat : MTLSamplerAddressModeClampToEdge);
	sdesc->setTAddressMode(sel.tav ? MTLSamplerAddressModeRepeat : MTLSamplerAddressModeClampToEdge);
	sdesc->setRAddressMode(MTLSamplerAddressModeClampToEdge);
	sdesc->setMaxAnisotropy(1);
	// Samplers without mipmapping are clamped even if lodclamp is off. With a nearest mip filter
	// the limit of 0.25 rounds to level 0, so the smaller levels are not read.
	const bool clamped = sel.lodclamp || sel.triln <= 1;
	sdesc->setLodMaxClamp(clamped ? 0.25f : FLT_MAX);
	char label[64];
	std::snprintf(label, sizeof(label), "%s%s %s%s%s", taudesc, tavdesc, biln, triln, clamped ? " LODClamp" : "");
	sdesc->setLabel(label);
	MRCOwned<MTLSamplerState*> ret = MRCTransfer(dev->newSamplerStateWithDescriptor(sdesc));
	if (!ret)
		pxFailRel("Failed to create sampler!");
	return ret;
}

// Samplers are made on first use and kept by key. The pointer returned is borrowed from m_samplers
// and is no longer backed by it once ClearSamplerCache has run.
MTLSamplerState* GSDeviceMTL::GetSamplerState(GSHWDrawConfig::SamplerSelector sel)
{
	MRCOwned<MTLSamplerState*>& s = m_samplers[sel.key];
	if (!s)
		s = CreateSampler(m_gpu.device, sel);
	return s;
}

void GSDeviceMTL::ClearSamplerCache()
{
	MRCAutoreleasePool pool;
	for (auto& s : m_samplers)
		s.Reset();
	// The two samplers that Create makes in advance are made again at once; the others come back
	// through GetSamplerState when a draw asks for them.
	GSHWDrawConfig::SamplerSelector sel;
	sel.key = 4;
	m_samplers[4] = CreateSampler(m_gpu.device, sel);
	sel.key = 0;
	m_samplers[0] = CreateSampler(m_gpu.device, sel);
}

void GSDeviceMTL::CreateDepthStencilStates()
{
	MRCOwned<MTLDepthStencilDescriptor*> dssdesc = MRCTransfer(new MTLDepthStencilDescriptor);
	MRCOwned<MTLStencilDescriptor*> stencildesc = MRCTransfer(new MTLStencilDescriptor);
	// The comparison lets every fragment through and a pass replaces the stencil with the
	// reference value, so the shape drawn and the fragments its shader keeps decide where the
	// stencil is written.
	stencildesc->setStencilCompareFunction(MTLCompareFunctionAlways);
	stencildesc->setDepthFailureOperation(MTLStencilOperationKeep);
	stencildesc->setStencilFailureOperation(MTLStencilOperationKeep);
	stencildesc->setDepthStencilPassOperation(MTLStencilOperationReplace);
	dssdesc->setFrontFaceStencil(stencildesc);
	dssdesc->setBackFaceStencil(stencildesc);
	dssdesc->setLabel("Stencil Write");
	m_dss_stencil_write = MRCTransfer(m_gpu.device->newDepthStencilStateWithDescriptor(dssdesc));
	stencildesc->setDepthStencilPassOperation(MTLStencilOperationZero);
	// Metal copies the stencil descriptor when it is assigned. The changed operation would not
	// reach the depth-stencil descriptor without setting both faces again.
	dssdesc->setFrontFaceStencil(stencildesc);
	dssdesc->setBackFaceStencil(stencildesc);
	dssdesc->setLabel("Stencil Zero");
	m_dss_stencil_zero = MRCTransfer(m_gpu.device->newDepthStencilStateWithDescriptor(dssdesc));

	static constexpr MTLCompareFunction ztst[] = {
		MTLCompareFunctionNever, MTLCompareFunctionAlways, MTLCompareFunctionGreaterEqual, MTLCompareFunctionGreater};
	static constexpr const char* ztstname[] = {"DepthNever", "DepthAlways", "DepthGEq", "DepthGt"};
	for (u32 j = 0; j < m_dss_hw.size(); j++)
	{
		MRCOwned<MTLDepthStencilDescriptor*> desc = MRCTransfer(new MTLDepthStencilDescriptor);
		// The index is the key: bits 0 and 1 choose the depth test, bit 2 enables depth writes and
		// bit 3 the stencil test. Index 14 is 2 + 4 + 8, giving "DepthGEq ZWE DATE".
		desc->setDepthCompareFunction(ztst[j & 3]);
		desc->setDepthWriteEnabled((j & 4) != 0);
		if (j & 8)
		{
			MRCOwned<MTLStencilDescriptor*> sdesc = MRCTransfer(new MTLStencilDescriptor);
			sdesc->setStencilCompareFunction(MTLCompareFunctionEqual);
			sdesc->setReadMask(1);
			sdesc->setWriteMask(1);
			sdesc->setStencilFailureOperation(MTLStencilOperationKeep);
			sdesc->setDepthFailureOperation(MTLStencilOperationKeep);
			// From index 16 on, a passing fragment also zeroes the stencil bit. With a reference
			// of 1, the first fragment at a pixel passes and the later ones fail the comparison.
			sdesc->setDepthStencilPassOperation(j < 16 ? MTLStencilOperationKeep : MTLStencilOperationZero);
			desc->setFrontFaceStencil(sdesc);
			desc->setBackFaceStencil(sdesc);
		}
		char label[64];
		std::snprintf(label, sizeof(label), "%s%s%s", ztstname[j & 3], (j & 4) ? " ZWE" : "",
			(j & 8) ? (j < 16 ? " DATE" : " DATE_ONE") : "");
		desc->setLabel(label);
		m_dss_hw[j] = MRCTransfer(m_gpu.device->newDepthStencilStateWithDescriptor(desc));
	}
}

void GSDeviceMTL::CreateFixedPipelines()
{
	// Hardware vertex functions: k = iip + 2 fst + 4 point_size + 8 expand; expansion never has the
	// point-size bit.
	for (u32 k = 0; k < m_hw_vs.size(); k++)
	{
		// Combinations such as 13 = 8 + 4 + 1 are left null in m_hw_vs, so a key must not combine
		// expansion with the point-size bit.
		if (k >= 8 && (k & 4))
			continue;
		SetFnConstant(GSMTLConstantIndex_VS_FST, (k & 2) != 0);
		SetFnConstant(GSMTLConstantIndex_VS_IIP, (k & 1) != 0);
		SetFnConstant(GSMTLConstantIndex_VS_POINT_SIZE, (k & 4) != 0);
		// For k = 18 this gives expansion type 2, with the FST constant on and the IIP constant
		// off. Below 8 the type is 0, which has to be written all the same because the table is
		// shared.
		SetFnConstant(GSMTLConstantIndex_VS_EXPAND_TYPE, k >> 3);
		m_hw_vs[k] = LoadShader(k < 8 ? "vs_main" : "vs_main_expand");
	}

	MRCOwned<MTLFunction*> vs_convert = LoadShader("vs_convert");
	MRCOwned<MTLFunction*> fs_triangle = LoadShader("fs_triangle");
	MRCOwned<MTLRenderPipelineDescriptor*> pdesc = MRCTransfer(new MTLRenderPipelineDescriptor);

	// Full-screen passes drawn from the three-vertex triangle, no vertex buffer.
	const auto fullscreen =
		[&](const char* fn, const char* label, MTLPixelFormat color, MTLPixelFormat depth, MTLPixelFormat stencil)
	{
		// One descriptor serves all the passes, so it is reset first. Otherwise a format, write
		// mask or vertex layout from the previous pipeline would carry over into this one.
		pdesc->reset();
		pdesc->colorAttachments()[0]->setPixelFormat(color);
		pdesc->setDepthAttachmentPixelFormat(depth);
		pdesc->setStencilAttachmentPixelFormat(stencil);
		MRCOwned<MTLFunction*> ps = fn ? LoadShader(fn) : MRCOwned<MTLFunction*>();
		return MakePipeline(pdesc, fs_triangle, ps, label);
	};
	constexpr MTLPixelFormat none = MTLPixelFormatInvalid;
	constexpr MTLPixelFormat ds = MTLPixelFormatDepth32Float_Stencil8;
	m_colclip_resolve_pipeline = fullscreen("ps_colclip_resolve", "ColorClip Resolve", MTLPixelFormatRGBA8Unorm, none, none);
	m_fxaa_pipeline = fullscreen("ps_fxaa", "fxaa", MTLPixelFormatRGBA8Unorm, none, none);
	m_shadeboost_pipeline = fullscreen("ps_shadeboost", "shadeboost", MTLPixelFormatRGBA8Unorm, none, none);
	m_clut_pipelines[0] = fullscreen("ps_convert_clut_4", "4-bit CLUT Update", MTLPixelFormatRGBA8Unorm, none, none);
	m_clut_pipelines[1] = fullscreen("ps_convert_clut_8", "8-bit CLUT Update", MTLPixelFormatRGBA8Unorm, none, none);
	m_colclip_init_pipeline = fullscreen("ps_colclip_init", "ColorClip Init", MTLPixelFormatRGBA16Unorm, none, none);
	m_colclip_clear_pipeline = fullscreen("ps_clear", "ColorClip Clear", MTLPixelFormatRGBA16Unorm, none, none);
	// The index is the datm number plus 2 for the rta variant. These pipelines have no colour
	// attachment; stencil is the only thing they can change.
	m_datm_pipelines[0] = fullscreen("ps_datm0", "datm0", none, none, ds);
	m_datm_pipelines[1] = fullscreen("ps_datm1", "datm1", none, none, ds);
	m_datm_pipelines[2] = fullscreen("ps_datm0_rta_correction", "datm0 rta", none, none, ds);
	m_datm_pipelines[3] = fullscreen("ps_datm1_rta_correction", "datm1 rta", none, none, ds);
	// Without a fragment function nothing but the fixed stencil operation takes effect, so the
	// written value depends on the depth-stencil state and reference bound with it.
	m_stencil_clear_pipeline = fullscreen(nullptr, "Stencil Clear", none, none, ds);
	static constexpr const char* primid_fn[] = {
		"ps_primid_init_datm0", "ps_primid_init_datm1", "ps_primid_rta_init_datm0", "ps_primid_rta_init_datm1"};
	static constexpr const char* primid_label[] = {
		"PrimID DATM0 Clear", "PrimID DATM1 Clear", "PrimID DATM0 RTA Clear", "PrimID DATM1 RTA Clear"};
	// The first index tells whether a depth attachment is bound during the pass, because a
	// pipeline has to name the depth format of its pass. The second follows the same order as
	// m_datm_pipelines.
	for (u32 i = 0; i < 4; i++)
		m_primid_init_pipelines[1][i] = fullscreen(primid_fn[i], primid_label[i], MTLPixelFormatR32Float, ds, none);
	for (u32 i = 0; i < 4; i++)
		m_primid_init_pipelines[0][i] = fullscreen(primid_fn[i], primid_label[i], MTLPixelFormatR32Float, none, none);

	// The rest draw 16-byte vertices (position, texture coordinate) from buffer 0.
	pdesc->reset();
	// This factory method returns an autoreleased object, so it is retained, in contrast to the
	// objects made with "new", whose reference is transferred.
	MRCOwned<MTLVertexDescriptor*> vdesc = MRCRetain(MTLVertexDescriptor::vertexDescriptor());
	vdesc->attributes()[0]->setFormat(MTLVertexFormatFloat2);
	vdesc->attributes()[0]->setOffset(0);
	vdesc->attributes()[0]->setBufferIndex(0);
	vdesc->attributes()[1]->setFormat(MTLVertexFormatFloat2);
	vdesc->attributes()[1]->setOffset(8);
	vdesc->attributes()[1]->setBufferIndex(0);
	vdesc->layouts()[0]->setStride(16);
	const auto convert_desc = [&](MTLPixelFormat color, MTLPixelFormat depth)
	{
		// The reset drops the vertex layout along with everything else, hence it is assigned again
		// for each pipeline.
		pdesc->reset();
		pdesc->setVertexDescriptor(vdesc);
		pdesc->colorAttachments()[0]->setPixelFormat(color);
		pdesc->setDepthAttachmentPixelFormat(depth);
	};

	for (u32 i = 0; i < m_interlace_pipelines.size(); i++)
	{
		char name[32];
		std::snprintf(name, sizeof(name), "ps_interlace%u", i);
		convert_desc(MTLPixelFormatRGBA8Unorm, none);
		m_interlace_pipelines[i] = MakePipeline(pdesc, vs_convert, LoadShader(name), name);
	}

	// The conversion list: every shader and variant with a slot of its own, then the masked copies.
	struct ConvertEntry
	{
		ShaderConvert value;
		u32 mask;
		bool depth;
		bool linear;
		u32 slot;
	};
	std::vector<ConvertEntry> entries;
	for (u32 v = 0; v < static_cast<u32>(ShaderConvert::Count); v++)
	{
		for (u32 variant = 0; variant < 4; variant++)
		{
			// The table has four places for each shader: bit 0 of the variant means depth output
			// and bit 1 linear sampling. Shader value 2 with variant 3 is read at index 11 and has
			// both. An entry of 255 means that the variant does not exist.
			const u8 slot = ShaderConvertSelector::INDEX_REMAP[v * 4 + variant];
			if (slot == 255)
				continue;
			const ShaderConvert value = static_cast<ShaderConvert>(v);
			// The mask of 7 keeps the depth to RGB8 conversion from touching the destination's
			// alpha.
			entries.push_back(
				{value, value == ShaderConvert::DEPTH32_TO_RGB8 ? 7u : 15u, (variant & 1) != 0, (variant & 2) != 0, slot});
		}
	}
	for (u32 mask = 0; mask < 16; mask++)
	{
		// The masked pipelines follow the remapped ones, 16 for the plain copy and then 16 for RTA
		// correction. Mask 5 lands 5 and 21 places after the start of that range.
		entries.push_back({ShaderConvert::COPY, mask, false, false, ShaderConvertSelector::NUM_REMAPPED_SHADERS + mask});
		entries.push_back(
			{ShaderConvert::RTA_CORRECTION, mask, false, false, ShaderConvertSelector::NUM_REMAPPED_SHADERS + 16 + mask});
	}
	for (const ConvertEntry& e : entries)
	{
		if (IsSkippedConvert(e.value))
			continue;
		const char* fn = ShaderEntryPoint(e.value);
		std::string label = fn;
		if (e.value == ShaderConvert::COPY || e.value == ShaderConvert::RTA_CORRECTION)
		{
			char mask[16];
			std::snprintf(mask, sizeof(mask), " Mask=%x", e.mask);
			label += mask;
		}
		if (e.linear)
			label += " Biln";
		const u32 v = static_cast<u32>(e.value);
		// These shaders exist with depth output and with float colour output under the same
		// function name, so the label tells them apart. The range test relies on the enumeration
		// keeping the depth conversions next to each other.
		if (e.value == ShaderConvert::DEPTH_COPY ||
			(v >= static_cast<u32>(ShaderConvert::RGBA8_TO_DEPTH32) && v <= static_cast<u32>(ShaderConvert::DEPTH32_TO_DEPTH24)))
			label += e.depth ? " \u2192 Depth" : " \u2192 Float";
		// Depth variants name no colour format, so the write mask set afterwards matters only for
		// the colour variants.
		if (e.depth)
			convert_desc(none, ds);
		else
			convert_desc(ConvertTargetFormat(e.value), none);
		pdesc->colorAttachments()[0]->setWriteMask(ConvertWriteMask(e.mask));
		// Both constants must be in place before LoadShader runs in the call below. They are set
		// for each entry because the previous entry's values would otherwise remain.
		SetFnConstant(GSMTLConstantIndex_LINEAR_SAMPLE, e.linear);
		SetFnConstant(GSMTLConstantIndex_WRITE_DEPTH, e.depth);
		m_convert_pipelines[e.slot] = MakePipeline(pdesc, vs_convert, LoadShader(fn), label.c_str());
	}

	for (u32 i = 0; i < m_present_pipelines.size(); i++)
	{
		const char* fn = ShaderEntryPoint(static_cast<PresentShader>(i));
		// Adding 3 skips the "ps_" prefix of the entry point, so a function called ps_copy would
		// be labelled present_copy.
		const std::string label = std::string("present_") + (fn + 3);
		// Presentation draws into the layer's drawable, so these pipelines use the format that
		// Create read from the layer before calling this method.
		convert_desc(m_layer_pixel_format, none);
		m_present_pipelines[i] = MakePipeline(pdesc, vs_convert, LoadShader(fn), label.c_str());
	}

	for (u32 i = 0; i < m_merge_pipelines.size(); i++)
	{
		// Bit 0 of the index selects the shader and bit 1 leaves alpha out of the write mask.
		// Index 3 uses ps_merge1, is labelled "Merge MMOD AMOD" and writes only colour.
		const bool mmod = i & 1;
		const bool amod = i & 2;
		char name[32], label[32];
		std::snprintf(name, sizeof(name), "ps_merge%d", mmod ? 1 : 0);
		std::snprintf(label, sizeof(label), "Merge%s%s", mmod ? " MMOD" : "", amod ? " AMOD" : "");
		convert_desc(MTLPixelFormatRGBA8Unorm, none);
		ApplyStandardBlend(pdesc->colorAttachments()[0]);
		pdesc->colorAttachments()[0]->setWriteMask(
			amod ? (MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue) : MTLColorWriteMaskAll);
		m_merge_pipelines[i] = MakePipeline(pdesc, vs_convert, LoadShader(name), label);
	}

	pdesc->reset();
	// A vertex here is 20 bytes: position at 0, texture coordinate at 8 and four colour bytes at
	// 16, read as values from 0 to 1. This has to agree with the vertex structure of Dear ImGui.
	MRCOwned<MTLVertexDescriptor*> imgui_layout = MRCRetain(MTLVertexDescriptor::vertexDescriptor());
	imgui_layout->attributes()[0]->setFormat(MTLVertexFormatFloat2);
	imgui_layout->attributes()[0]->setOffset(0);
	imgui_layout->attributes()[0]->setBufferIndex(0);
	imgui_layout->attributes()[1]->setFormat(MTLVertexFormatFloat2);
	imgui_layout->attributes()[1]->setOffset(8);
	imgui_layout->attributes()[1]->setBufferIndex(0);
	imgui_layout->attributes()[2]->setFormat(MTLVertexFormatUChar4Normalized);
	imgui_layout->attributes()[2]->setOffset(16);
	imgui_layout->attributes()[2]->setBufferIndex(0);
	imgui_layout->layouts()[0]->setStride(20);
	pdesc->setVertexDescriptor(imgui_layout);
	pdesc->colorAttachments()[0]->setPixelFormat(m_layer_pixel_format);
	ApplyStandardBlend(pdesc->colorAttachments()[0]);
	m_imgui_pipeline = MakePipeline(pdesc, LoadShader("vs_imgui"), LoadShader("ps_imgui"), "imgui");
}

// The order carries dependencies: the adapter gives the queue, the attached layer gives the pixel
// format of the present pipelines, and the capabilities give the function constants that must be
// set before the first shader is loaded. Failure to find a device, make the queue or acquire the
// window returns false; a shader or pipeline that cannot be made ends in Fatal.
bool GSDeviceMTL::Create(GSVSyncMode vsync_mode, bool allow_present_throttle)
{
	MRCAutoreleasePool pool;
	jxo::metal_lifetime::OnDeviceCreate();

	if (!GSDevice::Create(vsync_mode, allow_present_throttle))
		return false;

	{
		std::vector<MRCOwned<MTLDevice*>> devs;
		std::vector<std::string> names;
		for (MTLDevice* dev : MTLCopyAllDevices())
		{
			// Each device in the copied array comes with a reference to be released. The owning
			// vector releases the ones not chosen at the end of this block.
			devs.push_back(MRCTransfer(dev));
			names.push_back(dev->name());
		}
		const int chosen = FindAdapter(names, GSConfig.Adapter);
		if (chosen >= 0)
			m_gpu = GSMTLDevice(devs[static_cast<size_t>(chosen)]);
	}
	if (!m_gpu.device)
	{
		// Only a configured name that is not the default choice and was not found earns a warning;
		// an empty setting falls back silently.
		if (GSConfig.Adapter == GetDefaultAdapter())
			Console.WriteLn("Metal: Using default adapter");
		else if (!GSConfig.Adapter.empty())
			Console.Warning("Metal: Couldn't find adapter %s, using default", GSConfig.Adapter.c_str());
		m_gpu = GSMTLDevice(MRCTransfer(MTLCreateSystemDefaultDevice()));
		if (!m_gpu.device)
		{
			Host::ReportErrorAsync(Host::TranslateToStringView("GSDeviceMTL", "No Metal Devices Available"),
				Host::TranslateToStringView("GSDeviceMTL",
					"No Metal-supporting GPUs were found.  WEXLO requires a Metal GPU (available on all Macs from 2012 onwards)."));
			return false;
		}
	}

	m_device_name = m_gpu.device->name();
	m_cmd_queue = MRCTransfer(m_gpu.device->newCommandQueue());
	JxoMetalLifetimeRecordDevice(
		jxo::metal_lifetime::Event::DeviceReady, m_gpu.device.Get(), m_cmd_queue.Get(), nullptr, m_draw_serial);

	m_present_pass = MRCRetain(MTLRenderPassDescriptor::renderPassDescriptor());
	m_present_pass->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
	m_present_pass->colorAttachments()[0]->setClearColor(MTLClearColorMake(0, 0, 0, 0));
	m_present_pass->colorAttachments()[0]->setStoreAction(MTLStoreActionStore);
	if (const char* env = std::getenv("MTL_USE_PRESENT_DRAWABLE"))
		m_present_mode = static_cast<u8>(std::atoi(env));
	else
		m_present_mode = 1; // the stand-in answers for a system of version 13 or later
	// Text that is not a number reads as 0, and 0 means that no frame is captured.
	if (const char* env = std::getenv("MTL_CAPTURE"))
		m_capture_frame = static_cast<u32>(std::atoi(env));
	if (m_capture_frame)
		Console.WriteLn("Metal will capture frame %u", m_capture_frame);

	// The window is asked for last, so an unusable GPU or a missing queue fails before any window
	// is acquired.
	if (!m_gpu.IsOk() || !m_cmd_queue || !AcquireWindow(true))
		return false;
	RunSurfaceTask(&GSDeviceMTL::AttachSurfaceOnMainThread);

	// The layer can only have display sync on or off, so a mailbox request is treated as FIFO, as
	// in SetVSyncMode.
	if (vsync_mode == GSVSyncMode::Mailbox)
		vsync_mode = GSVSyncMode::FIFO;
	m_vsync_mode = vsync_mode;
	GSMTL::Send<void>(m_metal_layer.Get(), "setDisplaySyncEnabled:", static_cast<signed char>(vsync_mode == GSVSyncMode::FIFO));
	// The format is read once and built into the present and ImGui pipelines. UpdateWindow does
	// not rebuild them, so a layer attached later has to use the same format.
	m_layer_pixel_format = static_cast<MTLPixelFormat>(GSMTL::Send<unsigned long>(m_metal_layer.Get(), "pixelFormat"));

	const GSMTLDevice::Features f = m_gpu.features;
	m_feature_flags = {};
	m_feature_flags.vs_expand = !GSConfig.DisableVertexShaderExpand;
	m_feature_flags.primitive_id = f.primitive_id;
	m_feature_flags.texture_barrier = true;
	m_feature_flags.hw_point_expand = true;
	m_feature_flags.prefer_new_textures = true;
	m_feature_flags.bc1_to_bc3_textures = true;
	m_feature_flags.bc7_textures = true;
	m_feature_flags.has_stencil = true;
	m_feature_flags.cas_sharpening = true;
	m_feature_flags.sample_bound_depth = true;
	// This is settled before depth feedback and raster order views because both depend on it. With
	// fetch on, depth feedback modes other than 0 and 1 give off, and raster order views stay off
	// whatever the GPU reports.
	m_feature_flags.framebuffer_fetch = f.framebuffer_fetch && !GSConfig.DisableFramebufferFetch;
	switch (GSConfig.DepthFeedbackMode)
	{
		case 0: m_feature_flags.depth_feedback = false; break;
		case 1: m_feature_flags.depth_feedback = f.depth_feedback; break;
		default: m_feature_flags.depth_feedback = !m_feature_flags.framebuffer_fetch; break;
	}
	m_feature_flags.hw_aa1 = GSConfig.HWAA1 && !GSConfig.DisableVertexShaderExpand;
	m_feature_flags.raster_order_views = !m_feature_flags.framebuffer_fetch && f.rov;
	m_max_texture_size = static_cast<int>(m_gpu.max_texture_size);

	// The table is created here and filled with the values that hold for the whole life of the
	// device. Every LoadShader call passes it, so none may come earlier.
	m_fn_constants = MRCTransfer(new MTLFunctionConstantValues);
	SetFnConstant(GSMTLConstantIndex_FRAMEBUFFER_FETCH, static_cast<bool>(m_feature_flags.framebuffer_fetch));
	SetFnConstant(GSMTLConstantIndex_FB_FETCH_DEPTH, static_cast<bool>(m_feature_flags.depth_feedback));
	SetFnConstant(GSMTLConstantIndex_ROV_R32_REINTERPRET, static_cast<bool>(f.rov_r32_reinterpret));
	SetFnConstant(GSMTLConstantIndex_SHADER_DEPTH_WORKAROUND, static_cast<bool>(f.shader_depth_workaround));

	m_draw_sync_fence = MRCTransfer(m_gpu.device->newFence());
	m_draw_sync_fence->setLabel("Draw Sync Fence");
	m_spin_fence = MRCTransfer(m_gpu.device->newFence());
	m_spin_fence->setLabel("Spin Fence");
	// With hazard tracking off, Metal does not order accesses to these buffers by itself. Their
	// users have to wait on a fence, which is why the first fill of the spin buffer updates the
	// spin fence.
	constexpr MTLResourceOptions private_untracked = MTLResourceStorageModePrivate | MTLResourceHazardTrackingModeUntracked;
	m_spin_buffer = MRCTransfer(m_gpu.device->newBufferWithLength(4, private_untracked));
	m_spin_buffer->setLabel("Spin Buffer");
	ReserveUploadRings();

	// This command buffer stays open while the pipelines are built and is committed at the very
	// end. Its work precedes that of later commits, because a queue runs its buffers in commit
	// order.
	MRCOwned<MTLCommandBuffer*> initCommands = MRCRetain(m_cmd_queue->commandBuffer());
	RecordLifetime(jxo::metal_lifetime::Event::CommandBufferCreate, initCommands, nullptr);
	initCommands->setLabel("Device Init");
	MTLBlitCommandEncoder* init = initCommands->blitCommandEncoder();
	init->fillBuffer(m_spin_buffer, NSMakeRange(0, 4), 0);
	init->updateFence(m_spin_fence);

	// Pipelines outlive the run in the cache folder (the driver's cache and the specialised shaders).
	if (const std::string file = PipelineFilePath();
		!file.empty() && FileSystem::EnsureDirectoryExists(EmuFolders::Cache.c_str(), true))
		jxo::mtl::usePipelineFile(m_gpu.device, m_gpu.library, file);

	// The first pipeline is made only after the pipeline file has been attached, so that the ones
	// compiled from here on can be looked up in it.
	m_spin_pipeline = MakeComputePipeline(LoadShader("waste_time"), "waste_time");
	const char* cas = f.half_precision ? "CASHalf" : "CASFloat";
	// Both pipelines come from the same function; the constant must be changed before each load,
	// as it is compiled into the result.
	SetFnConstant(GSMTLConstantIndex_CAS_SHARPEN_ONLY, false);
	m_cas_pipelines[0] = MakeComputePipeline(LoadShader(cas), "CAS Upscale");
	SetFnConstant(GSMTLConstantIndex_CAS_SHARPEN_ONLY, true);
	m_cas_pipelines[1] = MakeComputePipeline(LoadShader(cas), "CAS Sharpen");

	{
		constexpr NSUInteger size = EXPANSION_INDEX_COUNT * sizeof(u16);
		// The CPU cannot write a private buffer, so the indices are written to a shared one and
		// copied by the GPU. The command buffer retains the shared buffer, which may therefore
		// leave scope before the copy has run.
		MRCOwned<MTLBuffer*> shared = MRCTransfer(m_gpu.device->newBufferWithLength(size, MTLResourceStorageModeShared));
		GenerateExpansionIndexBuffer(shared->contents());
		m_expand_indices = MRCTransfer(m_gpu.device->newBufferWithLength(size, private_untracked));
		m_expand_indices->setLabel("Point/Sprite Expand Indices");
		init->copyFromBuffer(shared, 0, m_expand_indices, 0, size);
	}
	// Metal demands that an encoder be ended before its command buffer is committed. The index
	// copy above had to be encoded before this point.
	init->endEncoding();

	m_hw_vertex_layout = MRCRetain(MTLVertexDescriptor::vertexDescriptor());
	{
		struct Attr
		{
			MTLVertexFormat format;
			NSUInteger offset;
		};
		// The offsets mirror the fields of GSVertex without gaps: the last attribute takes bytes
		// 28 to 31, which fills the 32 asserted below. The assertion catches a change of size but
		// not fields that swap places.
		static constexpr Attr attrs[] = {{MTLVertexFormatFloat2, 0}, {MTLVertexFormatUChar4, 8}, {MTLVertexFormatFloat, 12},
			{MTLVertexFormatUShort2, 16}, {MTLVertexFormatUInt, 20}, {MTLVertexFormatUShort2, 24},
			{MTLVertexFormatUChar4Normalized, 28}};
		for (u32 i = 0; i < std::size(attrs); i++)
		{
			m_hw_vertex_layout->attributes()[i]->setFormat(attrs[i].format);
			m_hw_vertex_layout->attributes()[i]->setOffset(attrs[i].offset);
			m_hw_vertex_layout->attributes()[i]->setBufferIndex(2);
		}
		m_hw_vertex_layout->layouts()[2]->setStride(sizeof(GSVertex));
		static_assert(sizeof(GSVertex) == 32);
	}

	for (u32 key = 0; key < m_pass_desc.size(); key++)
	{
		// The second colour attachment is used only together with depth and without depth
		// feedback, and stencil only without framebuffer fetch. Keys outside these rules stay null
		// in m_pass_desc, so a pass must not be looked up with them.
		if ((key & PassKeyColor2) && (!(key & PassKeyDepth) || m_feature_flags.depth_feedback))
			continue;
		if ((key & PassKeyStencil) && m_feature_flags.framebuffer_fetch)
			continue;
		MRCOwned<MTLRenderPassDescriptor*> desc = MRCRetain(MTLRenderPassDescriptor::renderPassDescriptor());
		desc->depthAttachment()->setStoreAction(MTLStoreActionStore);
		desc->stencilAttachment()->setStoreAction(MTLStoreActionStore);
		if (key & PassKeyColor2)
		{
			// What the second attachment holds is not needed after the pass, so it is not stored.
			// With framebuffer fetch it starts from a clear, otherwise from the texture's
			// contents.
			desc->colorAttachments()[1]->setStoreAction(MTLStoreActionDontCare);
			desc->colorAttachments()[1]->setLoadAction(
				m_feature_flags.framebuffer_fetch ? MTLLoadActionClear : MTLLoadActionLoad);
		}
		m_pass_desc[key] = std::move(desc);
	}

	if (m_feature_flags.raster_order_views)
	{
		m_rov_pass_desc = MRCRetain(MTLRenderPassDescriptor::renderPassDescriptor());
		// A render pass without attachments has nothing to take its sample count from, so Metal
		// needs it stated.
		m_rov_pass_desc->setDefaultRasterSampleCount(1);
		if (f.rov_with_rt)
		{
			m_rov_pass_desc->colorAttachments()[0]->setLoadAction(MTLLoadActionDontCare);
			m_rov_pass_desc->colorAttachments()[0]->setStoreAction(MTLStoreActionDontCare);
		}
	}

	{
		GSHWDrawConfig::SamplerSelector sel;
		sel.key = 4;
		m_samplers[4] = CreateSampler(m_gpu.device, sel);
		sel.key = 0;
		m_samplers[0] = CreateSampler(m_gpu.device, sel);
	}

	CreateDepthStencilStates();
	CreateFixedPipelines();
	StartAheadPipelines();
	JxoMetalLifetimeRecordDevice(
		jxo::metal_lifetime::Event::PipelineReady, m_gpu.device.Get(), m_cmd_queue.Get(), m_metal_layer.Get(), m_draw_serial);

	RecordLifetime(jxo::metal_lifetime::Event::Commit, initCommands, nullptr);
	// Create does not wait for the GPU here.
	initCommands->commit();
	return true;
}

// The order is what keeps this correct: background pipeline work stops, the pipeline file is saved
// while the device still exists, the queue runs dry, the surface goes, and only then is the back
// reference cleared and the device released.
void GSDeviceMTL::Destroy()
{
	MRCAutoreleasePool pool;
	RecordLifetime(jxo::metal_lifetime::Event::Destroy, nullptr, m_drawable.Get());
	StopAheadPipelines();
	if (m_gpu.device)
	{
		SavePipelineFile();
		std::fprintf(stderr,
			"[wexlo-gs-bridge] metal compiled %u pipelines in %.1f ms; %u of %zu hardware draw pipelines known from an earlier run "
			"were taken, waited for %.1f ms\n",
			m_compiled.load(), static_cast<double>(m_compile_ns.load()) / 1e6, m_ahead_taken, m_ahead_known,
			static_cast<double>(m_ahead_wait_ns) / 1e6);
	}
	if (m_cmd_queue)
	{
		// Open encoders are finished first, so that their work is ahead of the last buffer and the
		// wait below covers it too.
		FlushEncoders();
		// The completion handlers of what was committed are this library's code, and the library may
		// be unloaded once the device is gone: the queue runs dry first (it completes in commit order).
		// A GPU that never finishes is waited for a while only: a stuck device must not hang the
		// product's exit, so it is reported and left behind.
		if (MTLCommandBuffer* last = m_cmd_queue->commandBuffer())
		{
			struct Drained
			{
				std::mutex mtx;
				std::condition_variable cv;
				bool done = false;
			};
			// The state is shared with the handler because the wait can time out. The handler may
			// then run after this method has returned, when a local variable would be gone.
			const auto drained = std::make_shared<Drained>();
			last->setLabel("Destroy");
			last->addCompletedHandler(
				[drained](MTLCommandBuffer*)
				{
					std::lock_guard<std::mutex> lock(drained->mtx);
					drained->done = true;
					drained->cv.notify_all();
				});
			last->commit();
			std::unique_lock<std::mutex> lock(drained->mtx);
			// The predicate is tested before sleeping, so a handler that finished before the wait
			// began is not missed. It also filters out spurious wake-ups.
			if (!drained->cv.wait_for(lock, std::chrono::duration<double>(m_destroy_wait_limit), [&] { return drained->done; }))
				Console.Error(
					"Metal: the GPU did not finish its work within %.1f seconds; leaving it unfinished", m_destroy_wait_limit);
			else
			{
				// Its handler has run, so this is short: the completion thread lets go of the buffer,
				// which this thread then holds last, and with it the queue, whose end joins that thread.
				lock.unlock();
				last->waitUntilCompleted();
			}
		}
	}
	// Before the lock: the layer's present thread waits for command buffers whose completion handlers
	// take it.
	DestroySurface();
	// Completion handlers reach the device through this shared object under the same mutex. One
	// that arrives after this sees a null pointer instead of a device that is being taken apart.
	std::lock_guard<std::mutex> guard(m_backref->mtx);
	m_backref->dev = nullptr;
	// The base goes first, while queue and device still exist, because it releases the textures it
	// has pooled.
	GSDevice::Destroy();
	m_cmd_queue.Reset();
	m_gpu = GSMTLDevice();
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
		GSJxoMetalLifetimeDump();
}

void GSDeviceMTL::RunSurfaceTask(void (GSDeviceMTL::*task)())
{
	// The callback takes a single untyped pointer, so object and method travel in this structure.
	// It lives on the stack, so the call must not return before the task has run on the main
	// thread.
	struct Ctx
	{
		GSDeviceMTL* self;
		void (GSDeviceMTL::*task)();
	} ctx{this, task};
	GSMTL::RunOnMainThread(
		[](void* p)
		{
			auto* c = static_cast<Ctx*>(p);
			(c->self->*(c->task))();
		},
		&ctx);
}

// This reads m_window_info and m_gpu, so a window must have been acquired and a device chosen
// first. It uses the host's layer if there is one and otherwise a new one; both are retained, and
// DetachSurfaceOnMainThread gives the reference back.
void GSDeviceMTL::AttachSurfaceOnMainThread()
{
	MRCAutoreleasePool pool;
	if (m_window_info.surface_handle)
		m_metal_layer = MRCRetain(static_cast<id>(m_window_info.surface_handle));
	else
		m_metal_layer = MRCRetain(GSMTL::SendClass<id>("CAMetalLayer", "layer"));
	GSMTL::Send<void>(m_metal_layer.Get(), "setDrawableSize:",
		CGSizeABI{static_cast<double>(m_window_info.surface_width), static_cast<double>(m_window_info.surface_height)});
	GSMTL::Send<void>(m_metal_layer.Get(), "setDevice:", static_cast<id>(m_gpu.device.Get()));
	m_host_view = MRCRetain(static_cast<id>(m_window_info.window_handle));
	GSMTL::Send<void>(m_host_view.Get(), "setWantsLayer:", static_cast<signed char>(1));
	GSMTL::Send<void>(m_host_view.Get(), "setLayer:", m_metal_layer.Get());
	RecordLifetime(jxo::metal_lifetime::Event::Attach, nullptr, nullptr);
}

void GSDeviceMTL::DetachSurfaceOnMainThread()
{
	RecordLifetime(jxo::metal_lifetime::Event::Detach, nullptr, m_drawable.Get());
	// The layer may outlive this device and the library it lives in (the host's layer does).
	jxo::mtl::detachLayer(m_metal_layer.Get());
	// Only a layer made by this device is removed from the view. A layer supplied by the host
	// stays where the host put it.
	if (!m_window_info.surface_handle)
	{
		GSMTL::Send<void>(m_host_view.Get(), "setLayer:", static_cast<id>(nullptr));
		GSMTL::Send<void>(m_host_view.Get(), "setWantsLayer:", static_cast<signed char>(0));
	}
	m_host_view.Reset();
	m_metal_layer.Reset();
}

void GSDeviceMTL::DestroySurface()
{
	RecordLifetime(jxo::metal_lifetime::Event::DestroySurface, nullptr, m_drawable.Get());
	// Without a layer there is nothing to detach, so a second call, such as Destroy after the
	// surface has already gone, has no effect.
	if (!m_metal_layer)
		return;
	RunSurfaceTask(&GSDeviceMTL::DetachSurfaceOnMainThread);
	m_metal_layer.Reset();
}

bool GSDeviceMTL::UpdateWindow()
{
	RecordLifetime(jxo::metal_lifetime::Event::UpdateWindow, nullptr, m_drawable.Get());
	// The old surface has to go before AcquireWindow replaces m_window_info, because detaching
	// looks there to find out whose layer it is. If acquiring fails or yields a surfaceless
	// window, the device is left without a layer.
	DestroySurface();
	const bool ok = AcquireWindow(false);
	if (ok && m_window_info.type != WindowInfo::Type::Surfaceless)
		RunSurfaceTask(&GSDeviceMTL::AttachSurfaceOnMainThread);
	return ok;
}

void GSDeviceMTL::ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale)
{
	RecordLifetime(jxo::metal_lifetime::Event::UpdateWindow, nullptr, m_drawable.Get());
	// The scale is stored even when the size is unchanged or no layer exists, since the return
	// below skips only the drawable size.
	m_window_info.surface_scale = new_window_scale;
	if (!m_metal_layer || (m_window_info.surface_width == new_window_width && m_window_info.surface_height == new_window_height))
		return;
	m_window_info.surface_width = new_window_width;
	m_window_info.surface_height = new_window_height;
	MRCAutoreleasePool pool;
	GSMTL::Send<void>(m_metal_layer.Get(),
		"setDrawableSize:", CGSizeABI{static_cast<double>(new_window_width), static_cast<double>(new_window_height)});
}

void GSDeviceMTL::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_allow_present_throttle = allow_present_throttle;
	if (mode == m_vsync_mode)
		return;
	// The stored mode is never Mailbox, so a repeated Mailbox request passes the comparison above
	// and sends the same setting again, which changes nothing.
	m_vsync_mode = mode == GSVSyncMode::Mailbox ? GSVSyncMode::FIFO : mode;
	GSMTL::Send<void>(m_metal_layer.Get(),
		"setDisplaySyncEnabled:", static_cast<signed char>(mode == GSVSyncMode::FIFO || mode == GSVSyncMode::Mailbox));
}

std::string GSDeviceMTL::GetDriverInfo() const
{
	MRCAutoreleasePool pool;
	const GSMTLDevice::Features f = m_gpu.features;
	const auto yn = [](bool on) { return on ? "Supported" : "Unsupported"; };
	// Without a device the text starts empty, and the capability lines are still added from m_gpu.
	std::string desc = m_gpu.device ? m_gpu.device->description() : std::string();
	desc += "\n    Texture Swizzle:     ";
	desc += yn(f.texture_swizzle);
	desc += "\n    Unified Memory:      ";
	desc += yn(f.unified_memory);
	desc += "\n    Framebuffer Fetch:   ";
	desc += yn(f.framebuffer_fetch);
	desc += "\n    Memoryless Textures: ";
	desc += yn(f.memoryless_textures);
	desc += "\n    Primitive ID:        ";
	desc += yn(f.primitive_id);
	desc += "\n    Depth Feedback:      ";
	desc += yn(f.depth_feedback);
	desc += "\n    ROV:                 ";
	// The case with both extras is tested before the single ones; in another order it would be
	// reported as having just one of them.
	if (!f.rov)
		desc += "Unsupported";
	else if (f.rov_r32_reinterpret && f.rov_with_rt)
		desc += "With R32 Reinterpret and RT Texture";
	else if (f.rov_r32_reinterpret)
		desc += "With R32 Reinterpret";
	else if (f.rov_with_rt)
		desc += "With RT Texture";
	else
		desc += "Supported";
	desc += "\n    Shader Version:      ";
	desc += to_string(m_gpu.metal_version);
	desc += "\n    Max Texture Size:    ";
	desc += std::to_string(m_gpu.max_texture_size);
	return desc;
}

int GSDeviceMTL::FindAdapter(const std::vector<std::string>& names, std::string_view configured)
{
	// The search does not stop at a match, so among equal names the last one wins: for A, B, A and
	// a configured A the result is 2. The comparison is exact, and no match gives -1, which makes
	// Create use the default device.
	int found = -1;
	for (size_t i = 0; i < names.size(); i++)
	{
		if (names[i] == configured)
			found = static_cast<int>(i);
	}
	return found;
}

// The pointers are borrowed from the members and stay valid only as long as the device keeps those
// pipelines. Empty slots are left out, so a position in the list does not correspond to a slot
// number.
std::vector<MTLRenderPipelineState*> GSDeviceMTL::GetFixedRenderPipelines() const
{
	std::vector<MTLRenderPipelineState*> out;
	const auto add = [&out](MTLRenderPipelineState* p)
	{
		if (p)
			out.push_back(p);
	};
	add(m_colclip_resolve_pipeline);
	add(m_fxaa_pipeline);
	add(m_shadeboost_pipeline);
	for (const auto& p : m_clut_pipelines)
		add(p);
	add(m_colclip_init_pipeline);
	add(m_colclip_clear_pipeline);
	for (const auto& p : m_datm_pipelines)
		add(p);
	add(m_stencil_clear_pipeline);
	for (const auto& row : m_primid_init_pipelines)
		for (const auto& p : row)
			add(p);
	for (const auto& p : m_interlace_pipelines)
		add(p);
	for (const auto& p : m_present_pipelines)
		add(p);
	for (const auto& p : m_merge_pipelines)
		add(p);
	add(m_imgui_pipeline);
	return out;
}

MTLRenderPipelineState* GSDeviceMTL::GetFixedPipeline(const char* label) const
{
	// The list is rebuilt on each call and searched for the first equal label, with null for none.
	// "Merge MMOD" finds entry 1 of m_merge_pipelines.
	for (MTLRenderPipelineState* p : GetFixedRenderPipelines())
		if (p->label() == label)
			return p;
	return nullptr;
}

std::vector<GSAdapterInfo> GetMetalAdapterList()
{
	MRCAutoreleasePool pool;
	std::vector<GSAdapterInfo> list;
	for (MTLDevice* dev : MTLCopyAllDevices())
	{
		// Taking over the reference releases each device at the end of its turn, after its name
		// and limits have been copied. No GSDeviceMTL is needed for this.
		MRCOwned<MTLDevice*> owned = MRCTransfer(dev);
		GSAdapterInfo ai;
		ai.name = dev->name();
		ai.max_texture_size = GSMTLDevice::GetMaxTextureSize(dev);
		ai.max_upscale_multiplier = GSGetMaxUpscaleMultiplier(ai.max_texture_size);
		list.push_back(std::move(ai));
	}
	return list;
}
