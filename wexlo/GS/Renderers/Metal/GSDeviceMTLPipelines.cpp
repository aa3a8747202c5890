// Pipeline states of hardware draws: the key of selectors, blend, mask and open pass, the specialised
// fragment functions and the pipeline states, both cached for the device's life.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Path.h"
#include "common/Timer.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/config/EmuFolders.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <string>
#include <thread>

namespace
{
	// A function constant carried by a field of the pixel selector: its first bit and width in the
	// 128-bit selector, and whether it is an unsigned integer (else a bool).
	struct PSConstant
	{
		u8 index;
		// Counted from the lowest bit of key_lo; 64 and up lie in key_hi, so 89 is bit 25 of
		// key_hi.
		u8 bit;
		u8 width;
		bool uint;
	};

	// The bits must follow the layout of the pixel selector, and no row may straddle bit 64, as
	// SelectorBits reads a single word: the row at bit 62 with width 2 just ends the low word, and
	// the one at 64 starts the high word.
	constexpr PSConstant PS_CONSTANTS[] = {
		{7, 23, 1, false},
		{8, 11, 1, false},
		{11, 0, 2, true},
		{12, 2, 2, true},
		{13, 4, 2, true},
		{14, 6, 2, true},
		{15, 8, 1, false},
		{16, 9, 1, false},
		{17, 10, 1, false},
		{18, 12, 3, true},
		{19, 15, 3, true},
		{20, 18, 3, true},
		{21, 21, 2, true},
		{22, 24, 3, true},
		{23, 27, 1, false},
		{24, 28, 2, true},
		{25, 30, 2, true},
		{26, 32, 1, false},
		{27, 33, 1, false},
		{28, 34, 1, false},
		{29, 35, 1, false},
		{30, 36, 1, false},
		{31, 38, 2, true},
		{32, 40, 2, true},
		{33, 42, 1, false},
		{34, 37, 1, false},
		{35, 43, 1, false},
		{36, 44, 1, false},
		{37, 45, 2, true},
		{38, 47, 2, true},
		{39, 49, 2, true},
		{40, 51, 2, true},
		{41, 54, 3, true},
		{42, 57, 1, false},
		{43, 58, 1, false},
		{44, 59, 1, false},
		{45, 60, 1, false},
		{46, 61, 1, false},
		{47, 62, 2, true},
		{48, 64, 1, false},
		{49, 53, 1, false},
		{50, 65, 1, false},
		{51, 66, 1, false},
		{52, 67, 1, false},
		{53, 68, 3, true},
		{54, 71, 2, true},
		{55, 73, 1, true},
		{56, 74, 1, false},
		{57, 75, 1, false},
		{58, 76, 1, false},
		{59, 77, 1, false},
		{60, 78, 1, false},
		{61, 79, 1, false},
		{62, 80, 1, false},
		{63, 81, 1, false},
		{64, 83, 1, false},
		{65, 84, 2, true},
		{66, 86, 2, true},
		{67, 88, 1, false},
		{68, 89, 5, true},
		{69, 94, 1, false},
		{70, 95, 2, true},
		{71, 97, 1, false},
	};
	// 7 to 71 but the vertex functions' 9 and 10.
	static_assert(std::size(PS_CONSTANTS) == 63);

	u32 SelectorBits(const GSHWDrawConfig::PSSelector& ps, u32 bit, u32 width)
	{
		// Every field lies within one of the two words.
		const u64 word = bit < 64 ? ps.key_lo : ps.key_hi;
		// For bit 89 and width 5 this shifts key_hi right by 25 and keeps the low five bits, a
		// value from 0 to 31.
		return static_cast<u32>((word >> (bit & 63)) & ((1ull << width) - 1));
	}

	// Indexed directly by the four-bit factor fields of the blend state, so the order is part of
	// their encoding and all 16 values have an entry.
	constexpr MTLBlendFactor BLEND_FACTORS[16] = {
		MTLBlendFactorSourceColor,
		MTLBlendFactorOneMinusSourceColor,
		MTLBlendFactorDestinationColor,
		MTLBlendFactorOneMinusDestinationColor,
		MTLBlendFactorSource1Color,
		MTLBlendFactorOneMinusSource1Color,
		MTLBlendFactorSourceAlpha,
		MTLBlendFactorOneMinusSourceAlpha,
		MTLBlendFactorDestinationAlpha,
		MTLBlendFactorOneMinusDestinationAlpha,
		MTLBlendFactorSource1Alpha,
		MTLBlendFactorOneMinusSource1Alpha,
		MTLBlendFactorBlendColor,
		MTLBlendFactorOneMinusBlendColor,
		MTLBlendFactorOne,
		MTLBlendFactorZero,
	};
	// Indexed by the two-bit operation; the value 3 falls back to add.
	constexpr MTLBlendOperation BLEND_OPS[4] = {
		MTLBlendOperationAdd, MTLBlendOperationSubtract, MTLBlendOperationReverseSubtract, MTLBlendOperationAdd};
} // namespace

// Folds the words one after the other into the seed, so their order matters. The first word is
// read unconditionally: count must be at least 1.
size_t GSMTLHashWords(const u64* words, size_t count)
{
	u64 seed = words[0] + 0x9e3779b9ull;
	for (size_t i = 1; i < count; i++)
		seed ^= words[i] + (seed << 6) + (seed >> 2) + 0x9e3779b9ull;
	return static_cast<size_t>(seed);
}

// Packs what a pipeline depends on besides the pixel selector: format in bits 0 to 3, write mask 4
// to 7, blend factors 8 to 23, operation 24 and 25, the blend state's lowest bit at 26, then
// depth, stencil and second colour, and the vertex selector from bit 32. The blend state's top
// byte and bit 1 are left out, so draws differing only there share a pipeline. Format 1 with a
// full mask, a zero blend state and depth gives 0x080000F1. Inputs is the reverse and must change
// together with this.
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

// The same three words that SetHWPipelineStateFor puts together from the open pass, here with the
// attachments given by the caller.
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

// Takes the format number kept in the key's low four bits. 0 stands for no colour target and gives
// the invalid format, which leaves the attachment unused.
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

// Depends on the selector alone, so the name needs no place in the key: equal selectors give the
// same function.
const char* GSDeviceMTL::HWFragmentFunctionName(GSHWDrawConfig::PSSelector ps)
{
	// The raster-order variant cannot write depth from the shader or test it itself.
	const bool rov_eft =
		ps.rov_color && ps.rov_depth == 0 && !ps.zclamp && !ps.zfloor && (ps.afail & 3) != 1 && ps.ztst < 2 && ps.aa1 != 3;
	return rov_eft ? "ps_main_rov_eft" : "ps_main";
}

void GSDeviceMTL::MRESetHWPipelineState(GSHWDrawConfig::VSSelector vs, GSHWDrawConfig::PSSelector ps,
	GSHWDrawConfig::BlendState blend, GSHWDrawConfig::ColorMaskSelector colormask)
{
	// While a pipeline is in force the pass and its attachments stay the same (a new pass clears the
	// flag), so the draw's own inputs, as given, decide whether the key changed.
	const u64 inputs = static_cast<u64>(vs.key) | (static_cast<u64>(blend.key) << 8) | (static_cast<u64>(colormask.key) << 40);
	// Compares the raw inputs without building a key, which keeps a repeated state cheap. The flag
	// has to be tested as well: the cached values outlast the encoder they were set on.
	if ((m_pass_flags & GSMTLPassFlag_Pipeline) && m_cached_pipeline_inputs == inputs &&
		m_cached_pipeline.words[0] == ps.key_lo && m_cached_pipeline.words[1] == ps.key_hi) [[likely]]
		return;
	SetHWPipelineStateFor(inputs, ps.key_lo, ps.key_hi);
}

// Goes through ever slower sources until it has the pipeline: the one in force, the recent table,
// the cache, those made ahead, and last a compile on the spot. It needs an open encoder and
// unpacks the inputs just as MRESetHWPipelineState packed them.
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
		m_current_color ? static_cast<u32>(m_current_color->GetFormat()) : 0u, m_current_depth != nullptr,
		m_current_stencil != nullptr, (m_pass_flags & GSMTLPassFlag_SecondColor) != 0);
	// Stored before the early return below, so that a draw repeating these inputs is caught by the
	// quick test in MRESetHWPipelineState.
	m_cached_pipeline_inputs = inputs;
	// Other inputs (a blend constant) may still give the key in force.
	if ((m_pass_flags & GSMTLPassFlag_Pipeline) && m_cached_pipeline == key)
		return;
	m_cached_pipeline = key;
	m_pass_flags |= GSMTLPassFlag_Pipeline;

	// The pipelines used last, by a few bits of their key, in front of the cache.
	const u64 mixed = (key.words[0] ^ key.words[1] ^ key.words[2]) * 0x9E3779B97F4A7C15ull;
	// The top bits of the product choose the slot, since a multiplication carries every lower bit
	// of the input up into them. Keys may share a slot, so the whole key is compared and the later
	// one replaces the earlier.
	RecentPipeline& recent = m_recent_pipelines[mixed >> (64 - RECENT_PIPELINE_BITS)];
	if (recent.pipeline && recent.key == key)
	{
		m_render_encoder->setRenderPipelineState(recent.pipeline);
		return;
	}
	// The recent table holds plain pointers; m_hw_pipelines owns the pipelines. TakeAheadPipeline
	// and CreateHWPipeline therefore put theirs into that map before they return it.
	if (auto it = m_hw_pipelines.find(key); it != m_hw_pipelines.end())
		recent = {key, it->second.Get()};
	else if (MTLRenderPipelineState* ahead = m_ahead ? TakeAheadPipeline(key) : nullptr)
		recent = {key, ahead};
	else
	{
		GSHWDrawConfig::PSSelector ps;
		ps.key_lo = ps_lo;
		ps.key_hi = ps_hi;
		recent = {key, CreateHWPipeline(key, vs, ps, blend, colormask)};
	}
	m_render_encoder->setRenderPipelineState(recent.pipeline);
}

// Specialises the fragment function for one selector. The constants object must already hold the
// device-wide values; it is changed here, so two threads must not share one. On failure the result
// is null and error is filled in, otherwise error is left as it was.
MRCOwned<MTLFunction*> GSDeviceMTL::MakeHWFragmentFunction(
	GSHWDrawConfig::PSSelector ps, MTLFunctionConstantValues* constants, std::string* error) const
{
	// Every constant of the table is set on every call, zeros included: the object is reused, and
	// a skipped one would keep the value of the selector before.
	for (const PSConstant& c : PS_CONSTANTS)
	{
		const u32 v = SelectorBits(ps, c.bit, c.width);
		if (c.uint)
			constants->setConstantValue(&v, MTLDataTypeUInt, c.index);
		else
		{
			const bool b = v != 0;
			constants->setConstantValue(&b, MTLDataTypeBool, c.index);
		}
	}
	const char* name = HWFragmentFunctionName(ps);
	NSError* err = nullptr;
	MRCOwned<MTLFunction*> fn = MRCTransfer(m_gpu.library->newFunctionWithName(name, constants, &err));
	if (!fn)
		*error = std::string("Failed to load shader ") + name + ": " +
			(err ? err->localizedDescription() : std::string("unknown error"));
	return fn;
}

// Builds the descriptor from the key alone, so that a key read from the pipeline file gives the
// same pipeline as a draw would. It is called from the workers too and changes no member of the
// device.
MRCOwned<MTLRenderPipelineDescriptor*> GSDeviceMTL::HWPipelineDescriptor(
	const PipelineSelectorMTL& key, MTLFunction* fragment) const
{
	GSHWDrawConfig::VSSelector vs;
	GSHWDrawConfig::PSSelector ps;
	GSHWDrawConfig::BlendState blend;
	GSHWDrawConfig::ColorMaskSelector colormask;
	key.Inputs(&vs, &ps, &blend, &colormask);
	// Each field has its own place in the index: iip 1 and expand 2 with the others 0 give 1 + 8 *
	// 2 = 17.
	const u32 k = vs.iip + 2u * vs.fst + 4u * vs.point_size + 8u * vs.expand;
	MTLFunction* vertex = m_hw_vs[k];
	pxAssertRel(vertex, "No vertex function for this vertex selector");

	MRCOwned<MTLRenderPipelineDescriptor*> desc = MRCTransfer(new MTLRenderPipelineDescriptor);
	if (vs.point_size)
		desc->setInputPrimitiveTopology(MTLPrimitiveTopologyClassPoint);
	// Tested after point_size, so that expansion decides the topology if both are set. Expanded
	// draws get no vertex descriptor.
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
		// Replaces the mask from the key: only the red channel is written, so the alpha blend
		// state left at its defaults has no effect.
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
	// With no attachment at all the pipeline is given a colour format whose writes are masked off
	// entirely.
	if (m_gpu.features.rov_with_rt && !key.HasStencil() && !key.HasDepth() && key.ColorFormat() == 0)
	{
		color->setPixelFormat(MTLPixelFormatR8Unorm);
		color->setWriteMask(MTLColorWriteMaskNone);
	}
	char label[96];
	std::snprintf(label, sizeof(label), "HW Render %x.%llx.%llx.%x", k, static_cast<unsigned long long>(ps.key_hi),
		static_cast<unsigned long long>(ps.key_lo), key.AttachmentBlendWord());
	desc->setLabel(label);
	desc->setVertexFunction(vertex);
	desc->setFragmentFunction(fragment);
	return desc;
}

// Compiles on the calling thread, which is why it comes last in SetHWPipelineStateFor. The
// selectors are passed beside the key, but only the pixel selector is used; the descriptor is made
// from the key.
MTLRenderPipelineState* GSDeviceMTL::CreateHWPipeline(const PipelineSelectorMTL& key, GSHWDrawConfig::VSSelector,
	GSHWDrawConfig::PSSelector ps, GSHWDrawConfig::BlendState, GSHWDrawConfig::ColorMaskSelector)
{
	MRCAutoreleasePool pool;
	MTLFunction* fragment;
	// Looked up by the pixel selector alone: pipelines that differ only in blend, mask,
	// attachments or vertex selector share one specialised function.
	if (auto it = m_hw_ps.find(ps); it != m_hw_ps.end())
	{
		fragment = it->second;
	}
	else
	{
		std::string error;
		MRCOwned<MTLFunction*> fn = MakeHWFragmentFunction(ps, m_fn_constants, &error);
		if (!fn)
		{
			Console.Error("%s", error.c_str());
			pxFailRel(error.c_str());
		}
		// The plain pointer is taken before the move; the map then keeps the function alive.
		fragment = fn;
		m_hw_ps.emplace(ps, std::move(fn));
	}
	MRCOwned<MTLRenderPipelineDescriptor*> desc = HWPipelineDescriptor(key, fragment);
	const std::string label = desc->label();
	MRCOwned<MTLRenderPipelineState*> pipeline = MakePipeline(desc, desc->vertexFunction(), fragment, label.c_str());
	MTLRenderPipelineState* made = pipeline;
	m_hw_pipelines.emplace(key, std::move(pipeline));
	// The map has no order of first use, so it is recorded here for SavePipelineFile.
	m_hw_pipeline_order.push_back(key);
	return made;
}

// Undoes AttachmentWord. The blend state's top byte and bit 1 come back as 0, so these inputs
// serve to build a pipeline, not to set a blend constant.
void PipelineSelectorMTL::Inputs(GSHWDrawConfig::VSSelector* vs, GSHWDrawConfig::PSSelector* ps,
	GSHWDrawConfig::BlendState* blend, GSHWDrawConfig::ColorMaskSelector* colormask) const
{
	// The mask's bit reversal is its own inverse.
	static constexpr u8 REVERSED[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
	const u32 word = AttachmentBlendWord();
	ps->key_lo = words[0];
	ps->key_hi = words[1];
	vs->key = static_cast<u8>(words[2] >> 32);
	colormask->key = REVERSED[(word >> 4) & 0xF];
	blend->key = (word & 0x00FFFF00u) | (((word >> 24) & 3u) << 2) | ((word >> 26) & 1u);
}

// ---------------------------------------------------------------------------------------------------
// Pipelines outlive the run: the keys of this run's hardware pipelines go into the pipeline file as
// its notes, and the next run compiles them on worker threads from Create on, in the order they were
// first used, while the game starts.

namespace
{
	constexpr u32 NOTES_MAGIC = 0x4C50574Bu; // "KWPL": known hardware pipelines
	constexpr size_t MOST_NOTED = 4096;
} // namespace

// An empty path means that nothing is kept on disk, and SavePipelineFile then does nothing.
std::string GSDeviceMTL::PipelineFilePath()
{
	if (EmuFolders::Cache.empty() || GSConfig.DisableShaderCache)
		return {};
	return Path::Combine(EmuFolders::Cache, "metal_pipelines.bin");
}

// Reads the notes as SavePipelineFile lays them out: four bytes of magic, four of count, then the
// keys. Notes of another shape are ignored and m_ahead stays null, which makes
// SetHWPipelineStateFor compile each missing pipeline itself.
void GSDeviceMTL::StartAheadPipelines()
{
	const std::vector<u8> notes = jxo::mtl::pipelineFileNotes(m_gpu.device);
	u32 magic = 0, count = 0;
	if (notes.size() < 8)
		return;
	std::memcpy(&magic, notes.data(), 4);
	std::memcpy(&count, notes.data() + 4, 4);
	// The count is bounded before it is trusted as a length, and the size must match exactly, so
	// the copies below stay within the notes.
	if (magic != NOTES_MAGIC || count > MOST_NOTED || notes.size() != 8 + size_t(count) * sizeof(PipelineSelectorMTL))
		return;
	m_ahead = std::make_unique<AheadPipelines>();
	for (u32 i = 0; i < count; i++)
	{
		PipelineSelectorMTL key;
		std::memcpy(key.words, notes.data() + 8 + size_t(i) * sizeof(key), sizeof(key));
		// No lock is needed yet: the workers start only after the queue is complete.
		m_ahead->queued.push_back(key);
	}
	m_ahead_known = count;
	// A quarter of the hardware threads, from 1 to 4: 8 give 2, 32 give 4, and an unknown count,
	// reported as 0, gives 1. The loop starts no more workers than there are keys.
	const u32 threads = std::clamp<u32>(std::thread::hardware_concurrency() / 4, 1, 4);
	for (u32 i = 0; i < threads && i < count; i++)
		m_ahead->workers.emplace_back([this] { AheadWorker(); });
}

std::atomic<GSDeviceMTL::AheadCompileHook> GSDeviceMTL::s_ahead_compile_hook{nullptr};

// Takes keys from the front of the queue until it is empty or a stop is asked for. A key moves
// from queued to running to ready, each step under the mutex, while the compile itself runs
// unlocked so that draws and other workers can go on.
void GSDeviceMTL::AheadWorker()
{
	AheadPipelines& a = *m_ahead;
	// One object for each worker, as every key overwrites its values; m_fn_constants is used by
	// the drawing thread at the same time.
	MRCOwned<MTLFunctionConstantValues*> constants = MRCTransfer(new MTLFunctionConstantValues);
	// The device-wide constants of Create, then the selector's.
	const bool fetch = m_feature_flags.framebuffer_fetch, feedback = m_feature_flags.depth_feedback;
	constants->setConstantValue(&fetch, MTLDataTypeBool, GSMTLConstantIndex_FRAMEBUFFER_FETCH);
	constants->setConstantValue(&feedback, MTLDataTypeBool, GSMTLConstantIndex_FB_FETCH_DEPTH);
	const bool reinterpret = m_gpu.features.rov_r32_reinterpret, workaround = m_gpu.features.shader_depth_workaround;
	constants->setConstantValue(&reinterpret, MTLDataTypeBool, GSMTLConstantIndex_ROV_R32_REINTERPRET);
	constants->setConstantValue(&workaround, MTLDataTypeBool, GSMTLConstantIndex_SHADER_DEPTH_WORKAROUND);
	for (;;)
	{
		PipelineSelectorMTL key;
		{
			std::lock_guard<std::mutex> lock(a.mtx);
			if (a.stopping || a.queued.empty())
				return;
			key = a.queued.front();
			// Running from the moment it leaves the queue, so a draw asking for it waits for it.
			bool taken = false;
			try
			{
				a.running.push_back(key);
				taken = true;
			}
			catch (...)
			{
				// The exchange lets only the first failure of all workers be reported.
				if (!a.failed.exchange(true, std::memory_order_relaxed))
					ReportAheadFailure();
			}
			// Removed under the same lock that added it to running: otherwise a draw could find
			// the key in neither list and compile it a second time.
			a.queued.pop_front();
			if (!taken)
				continue;
		}
		MRCOwned<MTLRenderPipelineState*> made;
		// An exception here would end the process from a thread of ours: the key is given up instead,
		// and the draw that needs it makes it (and reports what fails then).
		try
		{
			if (const AheadCompileHook hook = s_ahead_compile_hook.load(std::memory_order_acquire))
				hook();
			made = MakeAheadPipeline(key, constants);
		}
		catch (...)
		{
			if (!a.failed.exchange(true, std::memory_order_relaxed))
				ReportAheadFailure();
		}
		std::lock_guard<std::mutex> lock(a.mtx);
		// Leaves running and enters ready under one lock. If nothing was made, the key is then in
		// no list, and a draw waiting for it wakes, finds that out and compiles the pipeline
		// itself.
		if (auto it = std::find(a.running.begin(), a.running.end(), key); it != a.running.end())
			a.running.erase(it);
		if (made)
		{
			try
			{
				a.ready.emplace(key, std::move(made));
			}
			catch (...)
			{
				if (!a.failed.exchange(true, std::memory_order_relaxed))
					ReportAheadFailure();
			}
		}
		a.cv.notify_all();
	}
}

// Returns null when the function or the pipeline cannot be made, without a report. It makes its
// own fragment function and leaves m_hw_ps alone, since CreateHWPipeline uses that map without a
// lock.
MRCOwned<MTLRenderPipelineState*> GSDeviceMTL::MakeAheadPipeline(
	const PipelineSelectorMTL& key, MTLFunctionConstantValues* constants)
{
	MRCAutoreleasePool pool;
	GSHWDrawConfig::VSSelector vs;
	GSHWDrawConfig::PSSelector ps;
	GSHWDrawConfig::BlendState blend;
	GSHWDrawConfig::ColorMaskSelector colormask;
	key.Inputs(&vs, &ps, &blend, &colormask);
	MRCOwned<MTLRenderPipelineState*> made;
	// A key that no longer makes a pipeline is left to the draw that needs it, which reports it.
	std::string error;
	if (MRCOwned<MTLFunction*> fragment = MakeHWFragmentFunction(ps, constants, &error))
	{
		MRCOwned<MTLRenderPipelineDescriptor*> desc = HWPipelineDescriptor(key, fragment);
		const Common::Timer timer;
		GSShaderCompileIndicator::CompileTimer indicator;
		NSError* err = nullptr;
		made = MRCTransfer(m_gpu.device->newRenderPipelineStateWithDescriptor(desc, &err));
		CountCompile(static_cast<u64>(timer.GetTimeNanoseconds()));
	}
	return made;
}

// Formatted without the heap, which may be what failed.
void GSDeviceMTL::ReportAheadFailure() noexcept
{
	const char* reason = "an exception of unknown type";
	try
	{
		// Throws the exception being handled again to learn its type. This works only when called
		// from within a catch block; with no exception in flight it would end the process.
		throw;
	}
	catch (const std::bad_alloc&)
	{
		reason = "out of memory";
	}
	catch (const std::exception& e)
	{
		// The text belongs to the exception, which stays alive until the caller's catch block
		// ends, so it can still be printed below.
		reason = e.what();
	}
	catch (...)
	{
	}
	std::fprintf(stderr, "metal: making a pipeline ahead failed (%s): the draws make the pipelines left\n", reason);
}

void GSDeviceMTL::SetAheadCompileHookForTest(AheadCompileHook hook)
{
	// The release pairs with the acquire in AheadWorker: what was written before the hook was set
	// is visible to the worker that calls it.
	s_ahead_compile_hook.store(hook, std::memory_order_release);
}

// Hands over a pipeline made ahead, waiting if a worker is at it now. Null means the caller has to
// compile it.
MTLRenderPipelineState* GSDeviceMTL::TakeAheadPipeline(const PipelineSelectorMTL& key)
{
	AheadPipelines& a = *m_ahead;
	MRCOwned<MTLRenderPipelineState*> taken;
	{
		std::unique_lock<std::mutex> lock(a.mtx);
		const Common::Timer timer;
		for (;;)
		{
			// Looked up again after each wake-up: the signal is given for every finished key, not
			// only for this one, and waits may also end without a signal.
			if (auto it = a.ready.find(key); it != a.ready.end())
			{
				taken = std::move(it->second);
				a.ready.erase(it);
				break;
			}
			// One being made now comes sooner than a new one; one not begun is made here.
			if (std::find(a.running.begin(), a.running.end(), key) == a.running.end())
			{
				// Taken off the queue, as the caller is about to compile it: a worker reaching it
				// later would do the same work again.
				if (auto it = std::find(a.queued.begin(), a.queued.end(), key); it != a.queued.end())
					a.queued.erase(it);
				return nullptr;
			}
			a.cv.wait(lock);
		}
		m_ahead_wait_ns += static_cast<u64>(timer.GetTimeNanoseconds());
	}
	m_ahead_taken++;
	MTLRenderPipelineState* made = taken;
	// From here on it is like any other pipeline: owned by the cache and recorded in the order of
	// first use.
	m_hw_pipelines.emplace(key, std::move(taken));
	m_hw_pipeline_order.push_back(key);
	return made;
}

void GSDeviceMTL::WaitForAheadPipelinesForTest()
{
	if (!m_ahead)
		return;
	std::unique_lock<std::mutex> lock(m_ahead->mtx);
	// Both lists must be empty: the queue runs out while the last keys are still being compiled.
	m_ahead->cv.wait(lock, [this] { return m_ahead->queued.empty() && m_ahead->running.empty(); });
}

void GSDeviceMTL::StopAheadPipelines()
{
	if (!m_ahead)
		return;
	{
		std::lock_guard<std::mutex> lock(m_ahead->mtx);
		m_ahead->stopping = true;
		// Those not taken are still known: noted again for the next run.
		for (const PipelineSelectorMTL& key : m_ahead->queued)
			m_hw_pipeline_order.push_back(key);
		for (const auto& [key, pipeline] : m_ahead->ready)
			m_hw_pipeline_order.push_back(key);
		m_ahead->queued.clear();
	}
	// Joined without the mutex, which a worker needs to store its last pipeline. The joins must
	// also come before the reset, since the workers hold a reference to this object.
	for (std::thread& t : m_ahead->workers)
		t.join();
	for (const PipelineSelectorMTL& key : m_ahead->running)
		m_hw_pipeline_order.push_back(key);
	m_ahead.reset();
}

// Writes the keys for StartAheadPipelines. Only m_hw_pipeline_order is read, so StopAheadPipelines
// has to come first if its unused keys are to be included.
void GSDeviceMTL::SavePipelineFile()
{
	if (PipelineFilePath().empty() || !m_gpu.device)
		return;
	std::vector<PipelineSelectorMTL> keys;
	keys.reserve(std::min(m_hw_pipeline_order.size(), MOST_NOTED));
	// The first occurrence of a key is kept, which preserves the order. The limit cuts from the
	// end, where the keys not used in this run stand, and holds the linear search to 4096 entries.
	for (const PipelineSelectorMTL& key : m_hw_pipeline_order)
	{
		if (keys.size() < MOST_NOTED && std::find(keys.begin(), keys.end(), key) == keys.end())
			keys.push_back(key);
	}
	std::vector<u8> notes(8 + keys.size() * sizeof(PipelineSelectorMTL));
	const u32 count = static_cast<u32>(keys.size());
	std::memcpy(notes.data(), &NOTES_MAGIC, 4);
	std::memcpy(notes.data() + 4, &count, 4);
	// An empty vector may have a null data pointer, which memcpy must not be given even for a size
	// of 0.
	if (!keys.empty())
		std::memcpy(notes.data() + 8, keys.data(), keys.size() * sizeof(PipelineSelectorMTL));
	// The notes are handed over before the file is saved, so that they are part of it.
	jxo::mtl::setPipelineFileNotes(m_gpu.device, std::move(notes));
	jxo::mtl::savePipelineFile(m_gpu.device);
}
