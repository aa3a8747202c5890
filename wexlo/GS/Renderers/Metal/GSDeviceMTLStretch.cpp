// Rectangle stretches through the conversion pipelines, many rectangles in one pass, the present
// rectangle, the merge of the two read circuits, deinterlacing, the post-effects, sharpening, the CLUT
// update, the indexed conversion and the filtered downsample.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Assertions.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPCRTCRegs.h"
#include "wexlo/GS/GSPerfMon.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <string>

namespace
{
	// The cast is unchecked, so a texture handed to this renderer has to be a GSTextureMTL. Null
	// stays null, and callers that accept an absent texture test it before using the result.
	GSTextureMTL* MTLTex(GSTexture* t)
	{
		return static_cast<GSTextureMTL*>(t);
	}

	// One corner as the vertex stage reads it: clip-space position, then texture coordinate. The
	// stride is pinned at 16 bytes, so a rectangle takes 64.
	struct QuadVertex
	{
		float x, y, u, v;
	};
	static_assert(sizeof(QuadVertex) == 16);

	// Top-left, top-right, bottom-left, bottom-right of a pixel rectangle on a w x h target, in clip
	// space with y up.
	void WriteQuad(QuadVertex* out, const GSVector4& s, const GSVector4& d, float w, float h)
	{
		// Pixels map to the clip range -1 to 1. On a 640 wide target, d.x = 160 gives 2 * 160 /
		// 640 - 1 = -0.5 and d.z = 480 gives 0.5.
		const float left = 2.0f * d.x / w - 1.0f, right = 2.0f * d.z / w - 1.0f;
		// Pixel rows grow downward while clip space grows upward, hence the subtraction from 1:
		// row 0 lands at 1 and row h at -1.
		const float top = 1.0f - 2.0f * d.y / h, bottom = 1.0f - 2.0f * d.w / h;
		out[0] = {left, top, s.x, s.y};
		out[1] = {right, top, s.z, s.y};
		out[2] = {left, bottom, s.x, s.w};
		out[3] = {right, bottom, s.z, s.w};
	}

	// Just the filtering bit depends on the argument; the rest of the selector keeps its
	// default-constructed value.
	GSHWDrawConfig::SamplerSelector SamplerFor(Filter filter)
	{
		GSHWDrawConfig::SamplerSelector sel;
		sel.biln = filter == Filter::Linear;
		return sel;
	}

	// Two vectors of 16 bytes, six pairs of 8 and four floats make 96 bytes with no padding.
	// Fields must keep this order, because the block is handed to the fragment stage as raw bytes.
	struct PresentUniform
	{
		GSVector4 src_rect;
		GSVector4 dst_rect;
		GSVector2 src_size;
		GSVector2 dst_size;
		GSVector2 target_resolution;
		GSVector2 rcp_target_resolution;
		GSVector2 source_resolution;
		GSVector2 rcp_source_resolution;
		float time[4];
	};
	static_assert(sizeof(PresentUniform) == 96);

	// pad0 moves the offset pair to byte 8, the alignment Metal gives a two-component 32-bit
	// vector, and pad1 rounds the block up to a multiple of 8.
	struct ClutUniform
	{
		float scale;
		u32 pad0;
		u32 offset_x;
		u32 offset_y;
		u32 dst_offset;
		u32 pad1;
	};
	static_assert(sizeof(ClutUniform) == 24 && offsetof(ClutUniform, offset_x) == 8 && offsetof(ClutUniform, dst_offset) == 16);

	struct IndexedUniform
	{
		float scale;
		u32 sbw;
		u32 dbw;
		u32 spsm;
	};
	static_assert(sizeof(IndexedUniform) == 16);

	struct DownsampleUniform
	{
		s32 clamp_min_x;
		s32 clamp_min_y;
		s32 factor;
		float weight;
		float step;
		u32 pad;
	};
	static_assert(sizeof(DownsampleUniform) == 24 && offsetof(DownsampleUniform, step) == 16);

	struct YuvUniform
	{
		u32 emoda;
		u32 emodc;
	};
	static_assert(sizeof(YuvUniform) == 8);

	// The value that tells present and deinterlace configurations apart.
	u64 ConfigValue(
		const GSVector4& s, const GSVector4& d, u32 sw, u32 sh, u32 tw, u32 th, u32 shader, Filter filter, const void* pipeline)
	{
		using jxo::metal_lifetime::FoldConfig;
		u64 h = jxo::metal_lifetime::CONFIG_SEED;
		for (const GSVector4* r : {&s, &d})
		{
			// The raw bits are folded, not a rounded value, so the slightest change of a rectangle
			// counts, and 0.0 and -0.0 are different inputs.
			for (float f : {r->x, r->y, r->z, r->w})
				h = FoldConfig(h, std::bit_cast<u32>(f));
		}
		// The pipeline takes part by its address, so swapping the pipeline object feeds a
		// different input even when sizes, shader and filter stay the same.
		for (u64 v : {u64(sw), u64(sh), u64(tw), u64(th), u64(shader), u64(filter),
				 static_cast<u64>(reinterpret_cast<uintptr_t>(pipeline))})
			h = FoldConfig(h, v);
		return h;
	}
} // namespace

// Gives null both for a slot past the end of the table and for an entry that holds no pipeline, so
// the result needs a test before it is bound.
MTLRenderPipelineState* GSDeviceMTL::ConvertPipelineFor(ShaderConvertSelector selector) const
{
	const u32 slot = selector.PipelineIndex();
	return slot < m_convert_pipelines.size() ? m_convert_pipelines[slot].Get() : nullptr;
}

// The common path of the single-rectangle draws: it opens or continues a pass on dTex, resets
// scissor and depth state, binds the inputs and draws one quad. dRect is in pixels of dTex, while
// sRect goes to the shader unchanged as texture coordinates. An empty filter means the shader does
// not depend on the caller's choice of sampler.
void GSDeviceMTL::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	MTLRenderPipelineState* pipeline, std::optional<Filter> filter, LoadAction load, const void* uniform, size_t uniform_size)
{
	// This has to come before BeginRenderPass, since a pending clear of the source needs its own
	// pass and could not run inside the one opened below.
	if (sTex)
		MTLTex(sTex)->FlushClears();

	const GSVector4i di(dRect);
	// On a 640 x 448 target the rectangle 0, 0, 640, 448 covers and 0, 0, 640, 447 does not, as
	// its last row would keep old pixels.
	const bool covers = di.x <= 0 && di.y <= 0 && di.z >= dTex->GetWidth() && di.w >= dTex->GetHeight();
	// Metal leaves the target undefined after a DontCare load, so DontCareIfFull turns into a
	// plain load as soon as one pixel lies outside the rectangle. A bare DontCare skips that test,
	// and the caller answers for the pixels left out.
	const MTLLoadAction action = (load == LoadAction::DontCare || (load == LoadAction::DontCareIfFull && covers))
		? MTLLoadActionDontCare
		: MTLLoadActionLoad;
	const bool depth_target = dTex->GetFormat() == GSTexture::Format::D32FS8;
	if (depth_target)
		BeginRenderPass("StretchRect", nullptr, MTLLoadActionDontCare, dTex, action);
	else
		BeginRenderPass("StretchRect", dTex, action, nullptr, MTLLoadActionDontCare);

	// A scissor left by earlier draws of the same pass would clip the quad, so it is opened to the
	// full target. The flag ends up cleared whatever SetScissor does to it.
	if (m_pass_flags & GSMTLPassFlag_Scissor)
	{
		m_pass_flags &= ~GSMTLPassFlag_Scissor;
		SetScissor(GSVector4i(0, 0, dTex->GetWidth(), dTex->GetHeight()));
		m_pass_flags &= ~GSMTLPassFlag_Scissor;
	}
	SetDepthStencil(depth_target ? 5 : 1);

	SetFixedPipeline(pipeline);
	SetTexture(sTex, 0);
	if (uniform && uniform_size)
		m_render_encoder->setFragmentBytes(uniform, uniform_size, 1);
	if (filter)
		SetSampler(SamplerFor(*filter));
	else if (sTex && !(m_pass_flags & GSMTLPassFlag_Sampler))
	{
		// The stand-in samples every texture through fragment sampler 0 and drops a draw without one;
		// the functions that take no filter fetch texels, so the point sampler serves them.
		SetSampler(SamplerFor(Filter::Nearest));
	}

	QuadVertex quad[4];
	WriteQuad(quad, sRect, dRect, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight()));
	// Metal copies these bytes while encoding, so the array may live on the stack. The corner
	// order makes the strip's two triangles share the diagonal from top right to bottom left.
	m_render_encoder->setVertexBytes(quad, sizeof(quad), 0);
	m_render_encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
}

void GSDeviceMTL::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderConvertSelector selector, Filter filter)
{
	MRCAutoreleasePool pool;
	MTLRenderPipelineState* pipeline = ConvertPipelineFor(selector);
	if (!pipeline)
		pxFailRel(fmt::format("No pipeline for {}", ShaderEntryPoint(selector.Shader())).c_str());
	const u32 value = static_cast<u32>(selector.Shader());
	// This range test relies on the order of the ShaderConvert enumerators: the conversions to
	// depth must stay contiguous between these two. A value inserted between them would lose its
	// filter as well.
	const bool to_depth =
		value >= static_cast<u32>(ShaderConvert::RGBA8_TO_DEPTH32) && value <= static_cast<u32>(ShaderConvert::RGB5A1_TO_DEPTH16);
	// With a partial write mask the masked channels must survive, so the old contents are loaded
	// even when the rectangle covers the target. Only the full mask 0xF allows them to be dropped.
	DoStretchRect(sTex, sRect, dTex, dRect, pipeline, to_depth ? std::nullopt : std::optional<Filter>(filter),
		selector.WriteMask() == 0xF ? LoadAction::DontCareIfFull : LoadAction::Load, nullptr, 0);
}

// With a target texture this is an ordinary stretch in its own pass. With a null dTex it draws
// into the encoder that is already open for the window, so the caller must have begun the present
// pass, and any pending clear of sTex must have been carried out before that.
void GSDeviceMTL::PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	PresentShader shader, float shaderTime, Filter filter)
{
	MRCAutoreleasePool pool;
	const float tw = dTex ? static_cast<float>(dTex->GetWidth()) : static_cast<float>(m_window_info.surface_width);
	const float th = dTex ? static_cast<float>(dTex->GetHeight()) : static_cast<float>(m_window_info.surface_height);
	const float sw = static_cast<float>(sTex->GetWidth()), sh = static_cast<float>(sTex->GetHeight());
	PresentUniform cb;
	cb.src_rect = sRect;
	cb.dst_rect = dRect;
	// sRect is in fractions of the source, unlike dRect, which is in pixels. The range 0 to 0.5
	// across a 640 wide source therefore gives a width of 320.
	cb.src_size = GSVector2((sRect.z - sRect.x) * sw, (sRect.w - sRect.y) * sh);
	cb.dst_size = GSVector2(dRect.z - dRect.x, dRect.w - dRect.y);
	cb.target_resolution = GSVector2(tw, th);
	cb.rcp_target_resolution = GSVector2(1.0f / tw, 1.0f / th);
	cb.source_resolution = GSVector2(sw, sh);
	cb.rcp_source_resolution = GSVector2(1.0f / sw, 1.0f / sh);
	for (float& t : cb.time)
		t = shaderTime;

	MTLRenderPipelineState* pipeline = m_present_pipelines[static_cast<u32>(shader)];
	if (dTex)
	{
		DoStretchRect(sTex, sRect, dTex, dRect, pipeline, filter, LoadAction::DontCareIfFull, &cb, sizeof(cb));
		return;
	}

	// The configuration is folded only while recording is on, so the normal present does not pay
	// for it. A missing drawable is recorded as a null target.
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
	{
		MTLTexture* target = m_drawable ? m_drawable->texture() : nullptr;
		JxoMetalLifetimeRecordConfigIfChanged(jxo::metal_lifetime::Event::PresentConfig,
			jxo::metal_lifetime::s_jxo_last_present_config,
			ConfigValue(sRect, dRect, sTex->GetWidth(), sTex->GetHeight(), m_window_info.surface_width,
				m_window_info.surface_height, static_cast<u32>(shader), filter, pipeline),
			pipeline, target, m_cmd_queue.Get(), m_metal_layer.Get(), m_drawable.Get(), m_draw_serial);
	}

	// Straight into the present pass: nothing here goes through the binding caches, which keep what
	// the pass's own draws bound.
	MTLRenderCommandEncoder* enc = m_render_encoder;
	enc->setRenderPipelineState(pipeline);
	// The encoder now holds a pipeline that the cache has not seen. Dropping the flag stops later
	// draws of this pass from relying on the cached one; the sampler flag below is dropped for the
	// same reason.
	m_pass_flags &= ~GSMTLPassFlag_Pipeline;
	GSHWDrawConfig::SamplerSelector sel = SamplerFor(filter);
	enc->setFragmentSamplerState(GetSamplerState(sel), 0);
	m_pass_flags &= ~GSMTLPassFlag_Sampler;
	enc->setFragmentTexture(MTLTex(sTex)->GetTexture(), 0);
	enc->setFragmentBytes(&cb, sizeof(cb), 1);
	QuadVertex quad[4];
	WriteQuad(quad, sRect, dRect, tw, th);
	enc->setVertexBytes(quad, sizeof(quad), 0);
	enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
}

// Neighbouring rectangles that share source, filter and write mask are drawn as one run, in list
// order, so later rectangles land on top of earlier ones. The write mask inside the shader
// argument is replaced by that of the rectangles. The target is loaded, so pixels outside the
// rectangles are kept.
void GSDeviceMTL::DrawMultiStretchRects(
	const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader)
{
	if (num_rects == 0)
		return;
	MRCAutoreleasePool pool;
	// A pending clear of a source is a pass of its own: all of them go before this pass opens.
	for (u32 i = 0; i < num_rects; i++)
		MTLTex(rects[i].src)->FlushClears();
	const bool depth_target = dTex->GetFormat() == GSTexture::Format::D32FS8;
	if (depth_target)
		BeginRenderPass("MultiStretchRect", nullptr, MTLLoadActionDontCare, dTex, MTLLoadActionLoad);
	else
		BeginRenderPass("MultiStretchRect", dTex, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
	if (m_pass_flags & GSMTLPassFlag_Scissor)
	{
		m_pass_flags &= ~GSMTLPassFlag_Scissor;
		SetScissor(GSVector4i(0, 0, dTex->GetWidth(), dTex->GetHeight()));
		m_pass_flags &= ~GSMTLPassFlag_Scissor;
	}
	SetDepthStencil(depth_target ? 5 : 1);

	// At 64 bytes a rectangle, 100 of them need 6400 bytes, more than the 4 KB Metal accepts as
	// inline vertex bytes, so they go through the upload ring. Widening the count first keeps the
	// product from wrapping at 32 bits.
	const Map map = Allocate(m_vtx_upload_ring, static_cast<size_t>(num_rects) * 4 * sizeof(QuadVertex));
	m_render_encoder->setVertexBuffer(map.gpu_buffer, map.gpu_offset, 0);
	QuadVertex* verts = static_cast<QuadVertex*>(map.cpu_buffer);
	const float w = static_cast<float>(dTex->GetWidth()), h = static_cast<float>(dTex->GetHeight());

	// The expansion index buffer holds this many quads: one indexed draw covers no more.
	constexpr u32 MAX_RUN = EXPANSION_INDEX_COUNT / 6;
	MTLRenderPipelineState* last_pipeline = nullptr;
	// Start of the run not yet drawn: rectangles from first up to the current index are pending,
	// and flush moves it forward.
	u32 first = 0;
	const auto flush = [&](u32 end)
	{
		const MultiStretchRect& r = rects[first];
		// Bits 8 to 11 of the key hold the write mask. They are cleared and refilled from the
		// run's first rectangle, so a wmask of 0x7 puts 0x700 into the key.
		ShaderConvertSelector s(shader.key & ~(0xFu << 8));
		s.key |= static_cast<u32>(r.wmask & 0xF) << 8;
		MTLRenderPipelineState* pipeline = ConvertPipelineFor(s);
		if (!pipeline)
			pxFailRel(fmt::format("No pipeline for {}", ShaderEntryPoint(s.Shader())).c_str());
		// The shader is the same for all runs, so the pipeline can change only through the mask.
		// Starting from null makes the first run bind its own.
		if (pipeline != last_pipeline)
		{
			SetFixedPipeline(pipeline);
			last_pipeline = pipeline;
		}
		SetSampler(SamplerFor(r.linear ? Filter::Linear : Filter::Nearest));
		SetTexture(r.src, 0);
		const u32 first_vertex = first * 4;
		// Four vertices become six indices. For first = 2 and end = 5 this is (20 - 8) * 3 / 2 =
		// 18, three quads. The base vertex 8 lets the run read the index buffer from its start,
		// which keeps the 16-bit indices small however long the list is.
		m_render_encoder->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, (end * 4 - first_vertex) * 3 / 2, MTLIndexTypeUInt16,
			m_expand_indices, 0, 1, first_vertex, 0);
		first = end;
	};
	for (u32 i = 0; i < num_rects; i++)
	{
		const MultiStretchRect& r = rects[i];
		if (i != first)
		{
			const MultiStretchRect& run = rects[first];
			// Comparing with the first of the run is enough, as all members so far match it. After
			// the flush, first equals i and this rectangle opens the next run.
			if (r.src != run.src || r.linear != run.linear || (r.wmask & 0xF) != (run.wmask & 0xF) || i - first == MAX_RUN)
				flush(i);
		}
		WriteQuad(verts + i * 4, r.src_rect, r.dst_rect, w, h);
	}
	// The loop draws a run only when the next one begins, so the last is still pending. It is not
	// empty, because a count of zero returned at the top.
	flush(num_rects);
}

// The order of steps is the result: background, then sTex[1], then sTex[0] blended on top. The
// optional copy into sTex[2] is taken either between the two layers or after both, depending on
// EXTBUF.FBIN.
void GSDeviceMTL::DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
	const GSRegEXTBUF& EXTBUF, u32 c, Filter filter)
{
	MRCAutoreleasePool pool;
	MTLCommandBuffer* cmdbuf = GetRenderCmdBuf();
	cmdbuf->pushDebugGroup("DoMerge");

	// FBIN decides which of the two copies can happen, so at most one of these flags is true.
	const bool feedback_write_2 = PMODE.EN2 && sTex[2] && EXTBUF.FBIN == 1;
	const bool feedback_write_1 = PMODE.EN1 && sTex[2] && EXTBUF.FBIN == 0;
	// SLBG asks for the plain background under sTex[0], yet the copy still needs sTex[1]. In this
	// case it is drawn, copied out and then cleared away again.
	const bool feedback_write_2_but_blend_bg = feedback_write_2 && PMODE.SLBG;
	const YuvUniform yuv{static_cast<u32>(EXTBUF.EMODA), static_cast<u32>(EXTBUF.EMODC)};
	MTLRenderPipelineState* yuv_pipeline = ConvertPipelineFor(ShaderConvertSelector(ShaderConvert::YUV, 0xF));
	const GSVector4 full(0.0f, 0.0f, 1.0f, 1.0f);

	ClearRenderTarget(dTex, c);

	bool blitted = false;
	if (sTex[1] && (!PMODE.SLBG || feedback_write_2_but_blend_bg))
	{
		StretchRect(sTex[1], sRect[1], dTex, dRect[1], ShaderConvertSelector(ShaderConvert::COPY, 0xF), filter);
		blitted = true;
	}

	if (feedback_write_2)
	{
		// Must run before sTex[0] is drawn, or the copy would contain both layers.
		DoStretchRect(dTex, full, sTex[2], dRect[1], yuv_pipeline, filter, LoadAction::DontCareIfFull, &yuv, sizeof(yuv));
		if (feedback_write_2_but_blend_bg)
			ClearRenderTarget(dTex, c);
	}

	if (sTex[0])
	{
		// The lowest byte of c is the first component. For c = 0x80FF0000 the vector is 0, 0, 1,
		// 128 / 255, about 0.5 in the last place.
		const GSVector4 bg(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
			static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f);
		// Two bits pick one of four pipelines: MMOD = 1 with AMOD = 1 gives entry 3, MMOD = 0 with
		// AMOD = 1 gives entry 2.
		const u32 entry = static_cast<u32>(PMODE.MMOD) + 2 * static_cast<u32>(PMODE.AMOD);
		// The old contents are loaded even for a full rectangle, because the blend reads what lies
		// beneath. The constant goes along only when MMOD is set.
		DoStretchRect(sTex[0], sRect[0], dTex, dRect[0], m_merge_pipelines[entry], filter, LoadAction::Load,
			PMODE.MMOD ? &bg : nullptr, PMODE.MMOD ? sizeof(bg) : 0);
		blitted = true;
	}
	// A frame buffer reached the display: one blit of this field for the internal frame rate.
	if (blitted)
		g_perfmon.CountDisplayBlit();

	// Comes after the blend, so this copy holds the merged picture, not one layer.
	if (feedback_write_1)
		DoStretchRect(dTex, full, sTex[2], dRect[0], yuv_pipeline, filter, LoadAction::DontCareIfFull, &yuv, sizeof(yuv));

	// When no circuit drew, the background is still only a pending clear; the present samples the
	// output inside the present pass, where no clear can be carried out any more.
	MTLTex(dTex)->FlushClears();
	cmdbuf->popDebugGroup();
}

void GSDeviceMTL::DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb)
{
	MRCAutoreleasePool pool;
	MTLRenderPipelineState* pipeline = m_interlace_pipelines[static_cast<u32>(shader)];
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
	{
		const u32 tw = dTex ? dTex->GetWidth() : m_window_info.surface_width,
				  th = dTex ? dTex->GetHeight() : m_window_info.surface_height;
		JxoMetalLifetimeRecordConfigIfChanged(jxo::metal_lifetime::Event::InterlaceConfig,
			jxo::metal_lifetime::s_jxo_last_interlace_config,
			ConfigValue(sRect, dRect, sTex->GetWidth(), sTex->GetHeight(), tw, th, static_cast<u32>(shader), filter, pipeline),
			pipeline, dTex ? MTLTex(dTex)->GetTexture() : nullptr, m_cmd_queue.Get(), m_metal_layer.Get(), m_drawable.Get(),
			m_draw_serial);
	}
	MTLCommandBuffer* cmdbuf = GetRenderCmdBuf();
	cmdbuf->pushDebugGroup("DoInterlace");
	// These two modes need the previous contents of the target to remain, so they load it even
	// when the rectangle covers it all. The other modes may discard it.
	const bool keeps = shader == ShaderInterlace::WEAVE || shader == ShaderInterlace::MAD_BUFFER;
	DoStretchRect(
		sTex, sRect, dTex, dRect, pipeline, filter, keeps ? LoadAction::Load : LoadAction::DontCareIfFull, &cb, sizeof(cb));
	cmdbuf->popDebugGroup();
}

void GSDeviceMTL::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	MRCAutoreleasePool pool;
	MTLTex(sTex)->FlushClears();
	BeginRenderPass("FXAA", dTex, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
	SetScissor(GSVector4i(0, 0, dTex->GetWidth(), dTex->GetHeight()));
	SetFixedPipeline(m_fxaa_pipeline);
	SetTexture(sTex, 0);
	DrawFullscreen();
}

// As a parameter, params is a plain pointer and its length is not checked; the caller must supply
// four floats. They are set after BeginRenderPass because they belong to the encoder it provides.
void GSDeviceMTL::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4])
{
	MRCAutoreleasePool pool;
	MTLTex(sTex)->FlushClears();
	BeginRenderPass("ShadeBoost", dTex, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
	m_render_encoder->setFragmentBytes(params, 4 * sizeof(float), 1);
	SetScissor(GSVector4i(0, 0, dTex->GetWidth(), dTex->GetHeight()));
	SetFixedPipeline(m_shadeboost_pipeline);
	SetTexture(sTex, 0);
	DrawFullscreen();
}

bool GSDeviceMTL::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants)
{
	MRCAutoreleasePool pool;
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	MTLTex(sTex)->FlushClears();
	// Metal allows one open encoder per command buffer, so the render pass and the late upload
	// encoder must end before the compute encoder is created.
	EndRenderPass();
	EndLateTextureUploadEncoder();
	MTLComputeCommandEncoder* enc = GetRenderCmdBuf()->computeCommandEncoder();
	enc->setLabel("CAS");
	enc->setComputePipelineState(m_cas_pipelines[sharpen_only ? 1 : 0]);
	enc->setTexture(MTLTex(sTex)->GetTexture(), 0);
	enc->setTexture(MTLTex(dTex)->GetTexture(), 1);
	enc->setBytes(constants.data(), sizeof(u32) * constants.size(), 1);
	// No render pass or SetTexture call is involved here, so the use of both textures and the new
	// contents of dTex are noted by hand.
	MTLTex(sTex)->SetLastRead(m_draw_serial);
	MTLTex(dTex)->SetLastWrite(m_draw_serial);
	dTex->SetState(GSTexture::StateDirty);
	const NSUInteger w = static_cast<NSUInteger>(dTex->GetWidth()), h = static_cast<NSUInteger>(dTex->GetHeight());
	// One group serves a 16 x 16 block, rounded up so the right and bottom edges are not lost:
	// 1920 x 1080 gives 120 x 68 groups, and 68 * 16 = 1088 rows reach past the last one.
	enc->dispatchThreadgroups(MTLSizeMake((w + 15) / 16, (h + 15) / 16, 1), MTLSizeMake(64, 1, 1));
	enc->endEncoding();
	return true;
}

void GSDeviceMTL::UpdateCLUTTexture(
	GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize)
{
	MRCAutoreleasePool pool;
	const ClutUniform cb{sScale, 0, offsetX, offsetY, dOffset, 0};
	MTLTex(sTex)->FlushClears();
	BeginRenderPass("CLUT Update", dTex, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
	m_render_encoder->setFragmentBytes(&cb, sizeof(cb), 1);
	// A size of 16 takes the first pipeline and any other size the second.
	SetFixedPipeline(m_clut_pipelines[dSize == 16 ? 0 : 1]);
	// The draw spans the whole target, so the scissor is what limits writing to the first dSize
	// texels of row 0. The old contents are not loaded, so nothing outside that strip may be
	// relied on afterwards.
	SetScissor(GSVector4i(0, 0, static_cast<int>(dSize), 1));
	SetTexture(sTex, 0);
	DrawFullscreen();
}

void GSDeviceMTL::ConvertToIndexedTexture(
	GSTexture* sTex, float sScale, u32, u32, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32)
{
	MRCAutoreleasePool pool;
	// The lowest bit is ignored: SPSM values 0 and 1 take the RGBA conversion, while 2 takes the
	// RGB5A1 one.
	const ShaderConvert shader = (SPSM & 0xE) ? ShaderConvert::RGB5A1_TO_8I : ShaderConvert::RGBA_TO_8I;
	MTLRenderPipelineState* pipeline = ConvertPipelineFor(ShaderConvertSelector(shader, 0xF));
	if (!pipeline)
		NSException::raise("StretchRect Missing Pipeline", fmt::format("No pipeline for {}", static_cast<u32>(shader)));
	const IndexedUniform cb{sScale, SBW, DBW, SPSM};
	// The zero source rectangle gives all four corners the same texture coordinate, so the
	// conversion must find its texels without it. The same holds for the downsample below.
	DoStretchRect(sTex, GSVector4::zero(), dTex,
		GSVector4(0.0f, 0.0f, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight())), pipeline,
		Filter::Nearest, LoadAction::DontCareIfFull, &cb, sizeof(cb));
}

void GSDeviceMTL::FilteredDownsampleTexture(
	GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect)
{
	MRCAutoreleasePool pool;
	MTLRenderPipelineState* pipeline = ConvertPipelineFor(ShaderConvertSelector(ShaderConvert::DOWNSAMPLE_COPY, 0xF));
	if (!pipeline)
		NSException::raise(
			"StretchRect Missing Pipeline", fmt::format("No pipeline for {}", static_cast<u32>(ShaderConvert::DOWNSAMPLE_COPY)));
	const s32 factor = static_cast<s32>(downsample_factor);
	// The weight is the number of texels in a factor x factor block: a factor of 4 gives 16.
	const DownsampleUniform cb{clamp_min.x, clamp_min.y, factor, static_cast<float>(factor * factor),
		GSConfig.UserHacks_native_scaling > 2 ? 2.0f : 1.0f, 0};
	DoStretchRect(sTex, GSVector4::zero(), dTex, dRect, pipeline, Filter::Nearest, LoadAction::DontCareIfFull, &cb, sizeof(cb));
}
