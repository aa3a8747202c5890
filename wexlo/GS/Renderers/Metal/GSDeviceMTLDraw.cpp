// The hardware draw path: one draw record into passes, bindings and draw calls, with destination
// alpha by stencil or primitive IDs, the colour-clip target, texture barriers and attachment-less
// passes.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Assertions.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSVertex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	// Lets callers pass a null target through to Metal as nullptr. MTLTex below makes no such
	// check on behalf of callers that dereference its result.
	MTLTexture* MetalOf(GSTexture* t)
	{
		return t ? static_cast<GSTextureMTL*>(t)->GetTexture() : nullptr;
	}
	GSTextureMTL* MTLTex(GSTexture* t)
	{
		return static_cast<GSTextureMTL*>(t);
	}
	// Indexed by config.topology in SendHWDraw, so the order has to match that enum: 0 draws
	// points, 1 lines, 2 triangles.
	constexpr MTLPrimitiveType PRIMITIVE[3] = {MTLPrimitiveTypePoint, MTLPrimitiveTypeLine, MTLPrimitiveTypeTriangle};
} // namespace

// The scissor holds left, top, right and bottom edges, with right and bottom exclusive. For
// example (16, 8, 80, 40) becomes x 16, y 8, width 64, height 32. The casts are unsigned, so right
// must not be below left nor bottom below top, or the size wraps to a huge value.
void GSDeviceMTL::SetScissor(const GSVector4i& scissor)
{
	// The cached value counts only while its pass flag is set; with the flag clear, the state is
	// sent again even if it is equal. The sampler, blend colour and uniform caches follow the same
	// rule.
	if ((m_pass_flags & GSMTLPassFlag_Scissor) && m_cached_scissor.eq(scissor))
		return;
	MTLScissorRect r;
	r.x = static_cast<NSUInteger>(scissor.x);
	r.y = static_cast<NSUInteger>(scissor.y);
	r.width = static_cast<NSUInteger>(scissor.z - scissor.x);
	r.height = static_cast<NSUInteger>(scissor.w - scissor.y);
	m_render_encoder->setScissorRect(r);
	m_cached_scissor = scissor;
	m_pass_flags |= GSMTLPassFlag_Scissor;
}

void GSDeviceMTL::SetTexture(GSTexture* tex, u32 pos)
{
	// A null texture leaves the slot's earlier binding in place, so this method cannot unbind. A
	// texture already in the slot returns here as well, without a new SetLastRead.
	if (!tex || m_bound_textures[pos] == tex)
		return;
	m_render_encoder->setFragmentTexture(MetalOf(tex), pos);
	m_bound_textures[pos] = tex;
	MTLTex(tex)->SetLastRead(m_draw_serial);
}

// Drops the device's references to a texture. An open pass that renders to it has to end first,
// since the encoder still targets it.
void GSDeviceMTL::ForgetTexture(GSTexture* tex)
{
	if (tex == m_current_color || tex == m_current_depth || tex == m_current_stencil)
		EndRenderPass();
	for (GSTexture*& bound : m_bound_textures)
	{
		// The table is compared by pointer. A stale entry could match a new texture created at the
		// same address, and SetTexture would then skip a binding that is needed.
		if (bound == tex)
			bound = nullptr;
	}
}

void GSDeviceMTL::SetSampler(GSHWDrawConfig::SamplerSelector sel)
{
	if ((m_pass_flags & GSMTLPassFlag_Sampler) && m_cached_sampler == sel.key)
		return;
	m_render_encoder->setFragmentSamplerState(GetSamplerState(sel), 0);
	m_cached_sampler = sel.key;
	m_pass_flags |= GSMTLPassFlag_Sampler;
}

void GSDeviceMTL::SetDepthStencil(u8 index)
{
	// Without a depth attachment the call does nothing, so passes that attach only stencil set
	// their state on the encoder directly.
	if (!m_current_depth || m_cached_depth_stencil == index)
		return;
	m_render_encoder->setDepthStencilState(m_dss_hw[index]);
	m_cached_depth_stencil = index;
}

void GSDeviceMTL::SetBlendColor(u8 color)
{
	if ((m_pass_flags & GSMTLPassFlag_BlendColor) && m_cached_blend_color == color)
		return;
	// 128 stands for 1.0, so 64 gives 0.5 and 255 gives about 1.99. The same factor goes to all
	// four channels.
	const float c = static_cast<float>(color) / 128.0f;
	m_render_encoder->setBlendColor(c, c, c, c);
	m_cached_blend_color = color;
	m_pass_flags |= GSMTLPassFlag_BlendColor;
}

// Binds a pipeline outside the hardware draw cache. Clearing the flag marks the cached draw
// pipeline as no longer bound, so a hardware draw later in the same pass does not rely on it.
void GSDeviceMTL::SetFixedPipeline(MTLRenderPipelineState* pipeline)
{
	m_render_encoder->setRenderPipelineState(pipeline);
	m_pass_flags &= ~GSMTLPassFlag_Pipeline;
}

// Issues three vertices with no vertex buffer bound here, leaving positions to the pipeline's
// vertex function. The caller must already have opened a pass and set the scissor, which limits
// the pixels touched, and the pipeline.
void GSDeviceMTL::DrawFullscreen()
{
	// The stand-in combines every sampled texture with sampler 0 and drops a draw without one; the
	// full-screen functions fetch texels, so the point sampler does.
	if (m_bound_textures[0])
		SetSampler(GSHWDrawConfig::SamplerSelector());
	m_render_encoder->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
}

void GSDeviceMTL::EnableRasterOrderForTest()
{
	m_feature_flags.raster_order_views = true;
	// The factory method returns an autoreleased object, so it is retained to outlive the current
	// pool. BeginFullROV asserts that this descriptor exists.
	m_rov_pass_desc = MRCRetain(MTLRenderPassDescriptor::renderPassDescriptor());
	// With no attachment to take a sample count from, the pass needs one stated explicitly.
	m_rov_pass_desc->setDefaultRasterSampleCount(1);
}

// Opens a pass whose size comes from the descriptor instead of from attachments, or keeps the open
// one if it is of that kind and large enough.
void GSDeviceMTL::BeginFullROV(const char* name, u32 width, u32 height)
{
	// An open encoder with no colour, depth or stencil target is already an attachment-less pass.
	if (m_render_encoder && !m_current_color && !m_current_depth && !m_current_stencil)
	{
		if (width <= m_rov_width && height <= m_rov_height)
		{
			if (m_pass_label != name)
			{
				m_pass_label = name;
				m_render_encoder->setLabel(name);
			}
			return;
		}
		// The replacement covers both sizes: with 640x448 open and 512x512 requested, it becomes
		// 640x512. Draws that alternate between the two sizes can then share one pass.
		width = std::max(width, m_rov_width);
		height = std::max(height, m_rov_height);
	}
	pxAssertRel(m_rov_pass_desc, "Attachment-less passes need raster-order support");
	m_rov_width = width;
	m_rov_height = height;
	m_rov_pass_desc->setRenderTargetWidth(width);
	m_rov_pass_desc->setRenderTargetHeight(height);
	// Some devices use a real colour attachment here. It is replaced only when too small in either
	// dimension and never shrinks, so it covers the requested size; the descriptor keeps it for
	// later passes.
	if (m_gpu.features.rov_with_rt && (width > m_rov_dummy_width || height > m_rov_dummy_height))
	{
		MRCAutoreleasePool pool;
		m_rov_dummy_width = std::max(width, m_rov_dummy_width);
		m_rov_dummy_height = std::max(height, m_rov_dummy_height);
		MTLTextureDescriptor* desc = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
			MTLPixelFormatR8Unorm, m_rov_dummy_width, m_rov_dummy_height, false);
		desc->setUsage(MTLTextureUsageRenderTarget);
		desc->setStorageMode(MTLStorageModePrivate);
		m_rov_dummy = MRCTransfer(m_gpu.device->newTextureWithDescriptor(desc));
		m_rov_dummy->setLabel("ROV Dummy Texture");
		m_rov_pass_desc->colorAttachments()[0]->setTexture(m_rov_dummy);
	}
	MTLCommandBuffer* cmdbuf = GetRenderCmdBuf();
	m_passes_in_cmdbuf++;
	// A Metal command buffer allows one open encoder at a time, so the upload encoder and the
	// previous pass must both end before the new encoder is created.
	EndLateTextureUploadEncoder();
	EndRenderPass();
	MRCAutoreleasePool pool;
	m_render_encoder = MRCRetain(cmdbuf->renderCommandEncoderWithDescriptor(m_rov_pass_desc));
	pxAssertRel(m_render_encoder, "Failed to create render encoder!");
	m_render_encoder->setLabel(name);
	m_pass_label = name;
	if (!m_gpu.features.unified_memory)
		m_render_encoder->waitForFence(m_draw_sync_fence, MTLRenderStageVertex);
}

// Marks in stencil the pixels of the area that pass the destination alpha test. One draw zeroes
// the area, then a second writes the reference value 1 where the datm pipeline lets a pixel
// through. Old stencil contents are not loaded, so only the area holds meaningful values
// afterwards.
void GSDeviceMTL::SetupDestinationAlpha(GSTexture* rt, GSTexture* ds, const GSVector4i& area, GSHWDrawConfig::SetDATM datm)
{
	// The colour target is sampled below, so a clear that is still pending must reach the texture
	// first.
	MTLTex(rt)->FlushClears();
	BeginRenderPass(
		"Destination Alpha Setup", nullptr, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare, ds, MTLLoadActionDontCare);
	m_render_encoder->setStencilReferenceValue(1);
	m_render_encoder->setDepthStencilState(m_dss_stencil_zero);
	// 255 records that the state was set without SetDepthStencil, so the next call there with a
	// real index cannot match the cache and be skipped.
	m_cached_depth_stencil = 255;
	SetScissor(area);
	SetFixedPipeline(m_stencil_clear_pipeline);
	DrawFullscreen();
	m_render_encoder->setDepthStencilState(m_dss_stencil_write);
	m_cached_depth_stencil = 255;
	SetFixedPipeline(m_datm_pipelines[static_cast<u32>(datm)]);
	SetTexture(rt, 0);
	DrawFullscreen();
}

// Binds the state shared by the PrimID pre-pass and the main draw. It needs an open encoder; the
// pipeline and depth state are left to the caller.
void GSDeviceMTL::MREInitHWDraw(GSHWDrawConfig& config, const Map& verts)
{
	SetScissor(config.scissor);
	SetTexture(config.texture, 1);
	SetTexture(config.palette, 2);
	SetSampler(config.sampler);
	if (!(m_pass_flags & GSMTLPassFlag_VSUniforms) ||
		std::memcmp(&m_cached_vs_uniforms, &config.cb_vs, sizeof(config.cb_vs)) != 0)
	{
		// setVertexBytes copies the data into the command stream, so config may change afterwards.
		// The memcmp covers padding too, which can at worst cause a needless upload, never a
		// missed one.
		m_render_encoder->setVertexBytes(&config.cb_vs, sizeof(config.cb_vs), 3);
		std::memcpy(&m_cached_vs_uniforms, &config.cb_vs, sizeof(config.cb_vs));
		m_pass_flags |= GSMTLPassFlag_VSUniforms;
	}
	if (!(m_pass_flags & GSMTLPassFlag_PSUniforms) ||
		std::memcmp(&m_cached_ps_uniforms, &config.cb_ps, sizeof(config.cb_ps)) != 0)
	{
		m_render_encoder->setFragmentBytes(&config.cb_ps, sizeof(config.cb_ps), 3);
		std::memcpy(&m_cached_ps_uniforms, &config.cb_ps, sizeof(config.cb_ps));
		m_pass_flags |= GSMTLPassFlag_PSUniforms;
	}
	// When the buffer is already bound at that index, only the offset changes, which is cheaper
	// than a full bind. Draws whose allocations share a ring buffer take this path.
	const auto bind_vertices = [this](MTLBuffer*& bound, MTLBuffer* buffer, u64 offset, u32 index)
	{
		if (bound == buffer)
			m_render_encoder->setVertexBufferOffset(offset, index);
		else
		{
			m_render_encoder->setVertexBuffer(buffer, offset, index);
			bound = buffer;
		}
	};
	bind_vertices(m_bound_vertex_buffer, verts.gpu_buffer, verts.gpu_offset, 2);
	// Every expanding vertex function declares the index list at buffer 4; only TriangleAA1 reads it,
	// but the others must have it bound too. Their allocation holds no indices, so they bind it at the
	// vertices (an offset at the allocation's end may lie past the end of the buffer).
	const GSHWDrawConfig::VSExpand expand = config.vs.Expand();
	if (expand != GSHWDrawConfig::VSExpand::None)
		bind_vertices(m_bound_index_vertex_buffer, verts.gpu_buffer,
			verts.gpu_offset + (expand == GSHWDrawConfig::VSExpand::TriangleAA1 ? config.vertex_count * sizeof(GSVertex) : 0), 4);
}

// Draws the geometry whole, whole after one barrier, or in groups with a barrier before each. A
// null index buffer selects a plain vertex draw, in which index_count is the number of vertices.
void GSDeviceMTL::SendHWDraw(GSHWDrawConfig& config, MTLRenderCommandEncoder* enc, MTLBuffer* index_buffer, size_t index_offset,
	bool one_barrier, bool full_barrier)
{
	const MTLPrimitiveType prim = PRIMITIVE[static_cast<u32>(config.topology)];
	const auto draw = [&](u32 first, u32 count)
	{
		// Indices are 16-bit, so a start at index 6 lies 12 bytes past index_offset.
		if (index_buffer)
			enc->drawIndexedPrimitives(prim, count, MTLIndexTypeUInt16, index_buffer, index_offset + 2 * first);
		else
			enc->drawPrimitives(prim, first, count);
	};
	// Makes colour writes of earlier fragments visible to fragment reads in the draws that follow,
	// without ending the pass.
	const auto barrier = [enc]
	{ enc->memoryBarrierWithScope(MTLBarrierScopeRenderTargets, MTLRenderStageFragment, MTLRenderStageFragment); };
	// Without the barrier feature both barrier arguments are ignored and the draw goes out in one
	// piece.
	if (!m_feature_flags.texture_barrier)
	{
		draw(0, config.index_count);
		g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	}
	else if (full_barrier)
	{
		// draw_list must be non-null here. Its entries count primitives, and together they must
		// cover the whole draw, because index_count is not used to pick up a remainder.
		const std::vector<size_t>& groups = *config.draw_list;
		char name[96];
		std::snprintf(name, sizeof(name), "Full barrier split draw (%d primitives in %zu groups)",
			static_cast<int>(config.index_count / std::max(config.indices_per_primitive, 1u)), groups.size());
		enc->pushDebugGroup(name);
		g_perfmon.Put(GSPerfMon::DrawCalls, static_cast<double>(groups.size()));
		g_perfmon.Put(GSPerfMon::Barriers, static_cast<double>(groups.size()));
		u32 first = 0;
		for (size_t g : groups)
		{
			// With 3 indices per primitive, groups {3, 2} draw 9 indices from 0 and then 6 from 9.
			// No barrier separates the primitives inside a group.
			const u32 count = static_cast<u32>(g) * config.indices_per_primitive;
			barrier();
			draw(first, count);
			first += count;
		}
		enc->popDebugGroup();
	}
	else if (one_barrier)
	{
		barrier();
		g_perfmon.Put(GSPerfMon::Barriers, 1);
		draw(0, config.index_count);
		g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	}
	else
	{
		draw(0, config.index_count);
		g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	}
}

// Provides the R32 float colour attachment that carries depth for shaders to read. Without
// framebuffer fetch the base class does the work; with it, just the attachment is prepared here.
void GSDeviceMTL::BeginDSAsRT(GSTexture* ds, const GSVector4i& rect)
{
	if (!m_feature_flags.framebuffer_fetch)
	{
		GSDevice::BeginDSAsRT(ds, rect);
		return;
	}
	const NSUInteger w = static_cast<NSUInteger>(ds->GetWidth()), h = static_cast<NSUInteger>(ds->GetHeight());
	MRCAutoreleasePool pool;
	if (m_gpu.features.memoryless_textures)
	{
		// A memoryless texture has no backing store and its contents do not outlive a pass, so one
		// texture can serve all sizes and only grows: 640x448 asked for 512x512 becomes 640x512.
		const NSUInteger ow = m_ds_as_rt_mtl ? m_ds_as_rt_mtl->width() : 0, oh = m_ds_as_rt_mtl ? m_ds_as_rt_mtl->height() : 0;
		if (w > ow || h > oh)
		{
			MTLTextureDescriptor* desc = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
				MTLPixelFormatR32Float, std::max(w, ow), std::max(h, oh), false);
			desc->setUsage(MTLTextureUsageRenderTarget);
			desc->setStorageMode(MTLStorageModeMemoryless);
			m_ds_as_rt_mtl = MRCTransfer(m_gpu.device->newTextureWithDescriptor(desc));
			// Allocation can fail and leave null, so the label is set only on success.
			if (m_ds_as_rt_mtl)
				m_ds_as_rt_mtl->setLabel("DS as RT");
		}
	}
	else if (!m_ds_as_rt_mtl || m_ds_as_rt_mtl->width() != w || m_ds_as_rt_mtl->height() != h)
	{
		// This branch matches the size exactly, so the old texture goes back to the pool whenever
		// either dimension differs.
		Recycle(m_ds_as_rt_texture);
		m_ds_as_rt_texture = CreateRenderTarget(static_cast<int>(w), static_cast<int>(h), GSTexture::Format::R32F, false, true);
		m_ds_as_rt_mtl = m_ds_as_rt_texture ? MRCRetain(MetalOf(m_ds_as_rt_texture)) : nullptr;
		if (m_ds_as_rt_mtl)
		{
			char label[48];
			std::snprintf(label, sizeof(label), "DS as RT %dx%d", static_cast<int>(w), static_cast<int>(h));
			m_ds_as_rt_mtl->setLabel(label);
		}
	}
}

// The vertices and indices of one hardware draw in the upload ring, and the index buffer it draws with.
struct GSDeviceMTL::HWDrawGeometry
{
	Map allocation;
	// Null means the draw is not indexed by Metal. index_offset is in bytes, not in indices.
	MTLBuffer* index_buffer;
	size_t index_offset;
};

// Places the vertices first and any indices directly behind them in one allocation. It may scale
// counts in config, so it must run once per draw and before anything that uses those counts.
GSDeviceMTL::HWDrawGeometry GSDeviceMTL::UploadHWDrawGeometry(GSHWDrawConfig& config)
{
	using VSExpand = GSHWDrawConfig::VSExpand;
	const VSExpand expand = config.vs.Expand();
	const bool expand_quads = expand == VSExpand::Point || expand == VSExpand::Sprite;
	const size_t vsize = static_cast<size_t>(config.vertex_count) * sizeof(GSVertex);
	// Points and sprites draw with the shared m_expand_indices buffer, so their own indices are
	// not uploaded.
	const size_t isize = expand_quads ? 0 : static_cast<size_t>(config.index_count) * sizeof(u16);
	const Map allocation = Allocate(m_vtx_upload_ring, vsize + isize);
	std::memcpy(allocation.cpu_buffer, config.vertices, vsize);
	if (isize)
		std::memcpy(static_cast<u8*>(allocation.cpu_buffer) + vsize, config.indices, isize);
	if (expand_quads)
		return HWDrawGeometry{allocation, m_expand_indices, 0};
	if (expand == VSExpand::TriangleAA1)
	{
		// The vertex function reads the uploaded indices itself, so Metal draws plain vertices: 3
		// indices become 39. Scaling indices_per_primitive by the same factor keeps the primitive
		// count and the barrier groups valid. isize was taken earlier and still measures the
		// unscaled list.
		config.index_count *= 13;
		config.indices_per_primitive *= 13;
		return HWDrawGeometry{allocation, nullptr, 0};
	}
	return HWDrawGeometry{allocation, allocation.gpu_buffer, allocation.gpu_offset + vsize};
}

// Writes the colour-clip target back into rt inside the update area, loading rt so that pixels
// outside keep their values. m_colclip_target must be non-null on entry and is null on return,
// because colclip is a reference to the member.
void GSDeviceMTL::ResolveColorClipInto(GSTexture* rt, const GSVector4i& update_area)
{
	GSTexture*& colclip = m_colclip_target;
	BeginRenderPass("ColorClip Resolve", rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
	SetScissor(update_area);
	SetFixedPipeline(m_colclip_resolve_pipeline);
	SetTexture(colclip, 0);
	DrawFullscreen();
	Recycle(colclip);
	colclip = nullptr;
}

// Creates the colour-clip target and fills it from rt. If rt is neither cleared nor dirty, nothing
// is drawn and the new contents stay undefined.
void GSDeviceMTL::StartColorClip(GSHWDrawConfig& config)
{
	GSTexture*& colclip = m_colclip_target;
	GSTexture* rt = config.render_target;
	config.colclip_update_area = config.drawarea;
	colclip = CreateFeedbackTarget(rt->GetWidth(), rt->GetHeight(), GSTexture::Format::RGBA16, false, true);
	// ConvertOnly leaves the target alive for later draws, which may touch other places, so the
	// whole surface is converted. Other modes convert just this draw's area.
	const GSVector4i area = config.colclip_mode == GSHWDrawConfig::ColClipMode::ConvertOnly
		? GSVector4i(0, 0, rt->GetWidth(), rt->GetHeight())
		: config.drawarea;
	if (colclip && rt->GetState() == GSTexture::StateCleared)
	{
		const u32 c = rt->GetClearValue();
		// Colour is divided by 65535, so a clear byte of 255 lands at 255 in a 16-bit normalized
		// channel, leaving room above for sums that exceed 255. Alpha keeps the usual scale: 128
		// gives about 0.5.
		const float value[4] = {static_cast<float>(c & 0xFF) / 65535.0f, static_cast<float>((c >> 8) & 0xFF) / 65535.0f,
			static_cast<float>((c >> 16) & 0xFF) / 65535.0f, static_cast<float>(c >> 24) / 255.0f};
		BeginRenderPass("ColorClip Clear", colclip, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
		m_render_encoder->setFragmentBytes(value, sizeof(value), 1);
		SetScissor(area);
		SetFixedPipeline(m_colclip_clear_pipeline);
		DrawFullscreen();
	}
	else if (colclip && rt->GetState() == GSTexture::StateDirty)
	{
		BeginRenderPass("ColorClip Init", colclip, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
		SetScissor(area);
		SetFixedPipeline(m_colclip_init_pipeline);
		SetTexture(rt, 0);
		DrawFullscreen();
	}
}

// Runs the geometry once into a separate target so the main draw can look up primitive IDs per
// pixel. The caller owns the returned texture and must recycle it.
GSTexture* GSDeviceMTL::DrawPrimIDInit(GSHWDrawConfig& config, GSTexture* color, const HWDrawGeometry& geo)
{
	MTLTex(color)->FlushClears();
	GSTexture* primid = CreateRenderTarget(color->GetWidth(), color->GetHeight(), GSTexture::Format::PrimIDR32F, true, true);
	GSHWDrawConfig::DepthStencilSelector init = config.depth;
	// Depth writes stay off, or the main draw would later be tested against depth left by its own
	// pre-pass.
	init.zwe = 0;
	GSTexture* init_depth = init.key == 1 ? nullptr : config.depth_stencil;
	BeginRenderPass("PrimID Destination Alpha Init", primid, MTLLoadActionDontCare, init_depth, MTLLoadActionLoad);
	SetScissor(config.drawarea);
	SetFixedPipeline(m_primid_init_pipelines[init_depth ? 1 : 0][static_cast<u32>(config.datm)]);
	SetTexture(color, 0);
	DrawFullscreen();
	SetDepthStencil(init.key);
	if (config.ps.tex_is_fb)
		SetTexture(color, 3);
	// This pass writes primid, not the colour it reads. The change persists in config, so the main
	// draw also goes out without the single barrier; the pass change between them separates the
	// work.
	config.require_one_barrier = false;
	GSHWDrawConfig::ColorMaskSelector all;
	// The IDs are written with all channels enabled and default blending, whatever mask and blend
	// the main draw asks for.
	all.key = 0xF;
	MRESetHWPipelineState(config.vs, config.ps, GSHWDrawConfig::BlendState(), all);
	MREInitHWDraw(config, geo.allocation);
	SendHWDraw(config, m_render_encoder, geo.index_buffer, geo.index_offset, false, false);
	// Set after the pre-pass, which needs the incoming value for its pipeline. From here on the
	// main draw selects its shader with 3.
	config.ps.date = 3;
	return primid;
}

// Prepares at most one of the two outputs: stencil names the attachment the main pass must load,
// primid the texture its shader reads. Other modes leave both null.
void GSDeviceMTL::SetupHWDestinationAlpha(
	GSHWDrawConfig& config, GSTexture* color, const HWDrawGeometry& geo, GSTexture*& stencil, GSTexture*& primid)
{
	using DAMode = GSHWDrawConfig::DestinationAlphaMode;
	switch (config.destination_alpha)
	{
		case DAMode::Stencil:
			SetupDestinationAlpha(color, config.depth_stencil, config.drawarea, config.datm);
			stencil = config.depth_stencil;
			break;
		case DAMode::StencilOne:
			BeginRenderPass("Destination Alpha Stencil Clear", nullptr, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare,
				config.depth_stencil, MTLLoadActionDontCare);
			// The whole draw area is set to 1 without sampling the colour target, unlike the
			// Stencil case.
			m_render_encoder->setStencilReferenceValue(1);
			m_render_encoder->setDepthStencilState(m_dss_stencil_write);
			m_cached_depth_stencil = 255;
			SetScissor(config.drawarea);
			SetFixedPipeline(m_stencil_clear_pipeline);
			DrawFullscreen();
			stencil = config.depth_stencil;
			break;
		case DAMode::PrimIDTracking: primid = DrawPrimIDInit(config, color, geo); break;
		default: break;
	}
}

// Targets that the shader accesses as raster-order views are left out of the attachments. What a
// render pass would do for them, flushing clears and recording use, is done by hand here.
void GSDeviceMTL::BeginHWDrawPass(GSHWDrawConfig& config, GSTexture* color, GSTexture* stencil, bool second_color)
{
	GSTexture* pass_color = color;
	GSTexture* pass_depth = config.depth_stencil;
	if (config.ps.rov_color && color)
	{
		MTLTex(color)->FlushClears();
		MTLTex(color)->SetLastRead(m_draw_serial);
		MTLTex(color)->SetLastWrite(m_draw_serial);
		pass_color = nullptr;
	}
	if (config.ps.rov_depth && config.depth_stencil)
	{
		MTLTex(config.depth_stencil)->FlushClears();
		MTLTex(config.depth_stencil)->SetLastRead(m_draw_serial);
		MTLTex(config.depth_stencil)->SetLastWrite(m_draw_serial);
		pass_depth = nullptr;
	}

	if (pass_color || pass_depth || stencil)
		BeginRenderPass(
			"RenderHW", pass_color, MTLLoadActionLoad, pass_depth, MTLLoadActionLoad, stencil, MTLLoadActionLoad, second_color);
	else
	{
		// Nothing is attached, so the size comes from colour, or from depth if there is no colour.
		// RenderHW returns earlier when both are null.
		GSTexture* sized = color ? color : config.depth_stencil;
		BeginFullROV("RenderHWROV", static_cast<u32>(sized->GetWidth()), static_cast<u32>(sized->GetHeight()));
	}
}

// Slot 3 takes colour, 4 the primitive IDs and 5 depth. Depth is read from the real texture if the
// device supports fetch or feedback, otherwise from the colour copy made by the DS-as-RT path.
void GSDeviceMTL::BindHWDrawTargetReads(const GSHWDrawConfig& config, GSTexture* color, bool shader_depth, GSTexture* primid)
{
	// The target the shader reads.
	if (config.ps.rov_color)
	{
		if (m_gpu.features.rov_r32_reinterpret && MTLTex(color)->GetR32UintView())
			m_render_encoder->setFragmentTexture(MTLTex(color)->GetR32UintView(), 3);
		else
			SetTexture(color, 3);
	}
	else if (config.require_one_barrier || config.require_full_barrier)
	{
		SetTexture(color, 3);
	}

	// The depth the shader reads.
	if (config.ps.rov_depth)
		SetTexture(config.depth_stencil, 5);
	else if (shader_depth)
		SetTexture((m_feature_flags.framebuffer_fetch || m_feature_flags.depth_feedback) ? config.depth_stencil : GetDSAsRT(), 5);

	if (primid)
		SetTexture(primid, 4);
}

// Draws the same geometry again in the open pass, relying on the textures, sampler, scissor and
// vertex buffers bound for the main draw. Only the alpha reference, pipeline and depth state may
// differ.
void GSDeviceMTL::DrawAlphaSecondPass(GSHWDrawConfig& config, const HWDrawGeometry& geo)
{
	if (config.alpha_second_pass.ps_aref != config.cb_ps.FogColor_AREF.a)
	{
		config.cb_ps.FogColor_AREF.a = config.alpha_second_pass.ps_aref;
		if (!(m_pass_flags & GSMTLPassFlag_PSUniforms) ||
			std::memcmp(&m_cached_ps_uniforms, &config.cb_ps, sizeof(config.cb_ps)) != 0)
		{
			m_render_encoder->setFragmentBytes(&config.cb_ps, sizeof(config.cb_ps), 3);
			std::memcpy(&m_cached_ps_uniforms, &config.cb_ps, sizeof(config.cb_ps));
			m_pass_flags |= GSMTLPassFlag_PSUniforms;
		}
	}
	MRESetHWPipelineState(config.vs, config.alpha_second_pass.ps, config.blend, config.alpha_second_pass.colormask);
	SetDepthStencil(config.alpha_second_pass.depth.key);
	SendHWDraw(config, m_render_encoder, geo.index_buffer, geo.index_offset, config.alpha_second_pass.require_one_barrier,
		config.alpha_second_pass.require_full_barrier);
}

// Runs a draw from upload to optional resolve. Helpers edit config in place, so one config must
// not be submitted twice: a TriangleAA1 draw would have its counts multiplied again.
void GSDeviceMTL::RenderHW(GSHWDrawConfig& config)
{
	MRCAutoreleasePool pool;
	using DAMode = GSHWDrawConfig::DestinationAlphaMode;
	using ColClip = GSHWDrawConfig::ColClipMode;

	// 1. A texture that is a target of the open pass ends it.
	if (config.texture && (config.texture == config.render_target || config.texture == config.depth_stencil))
		EndRenderPass();

	// 2.
	if (m_gpu.features.shader_depth_workaround && (config.depth.ztst >= 2 || config.depth.zwe))
		config.ps.zfloor = 1;

	// 3. Vertices and indices in one ring allocation.
	const HWDrawGeometry geo = UploadHWDrawGeometry(config);

	// 4.
	if (config.texture)
		MTLTex(config.texture)->FlushClears();
	if (config.palette)
		MTLTex(config.palette)->FlushClears();

	// 5. Colour clip, first half.
	GSTexture*& colclip = m_colclip_target;
	// A target left by an earlier draw is either resolved now, so this draw can go straight to the
	// render target, or kept in use by forcing the colour-clip shader path.
	if (colclip)
	{
		if (config.colclip_mode == ColClip::EarlyResolve)
			ResolveColorClipInto(config.render_target, config.colclip_update_area);
		else
			config.ps.colclip_hw = 1;
	}

	// 6.
	GSTexture* color = config.render_target;
	if (config.ps.colclip_hw)
	{
		if (!colclip && config.render_target)
			StartColorClip(config);
		color = colclip;
	}

	// 7. Destination alpha.
	GSTexture* stencil = nullptr;
	GSTexture* primid = nullptr;
	SetupHWDestinationAlpha(config, color, geo, stencil, primid);

	// 8. Depth adoption: a draw without depth into the open pass's targets keeps its depth.
	if (!config.ps.rov_color && !config.depth_stencil && color == m_current_color && stencil == m_current_stencil &&
		m_current_depth != config.texture)
		config.depth_stencil = m_current_depth;

	// 9.
	if (!color && config.depth_stencil == m_current_depth && m_current_color != config.texture)
		color = m_current_color;
	// Neither the config nor the open pass supplied a target, so there is nothing to render to.
	// primid still has to be recycled on this exit.
	if (!color && !config.depth_stencil)
	{
		if (m_render_encoder)
			m_render_encoder->insertDebugSignpost("Skipped no-color no-depth draw");
		Recycle(primid);
		return;
	}

	// 10.
	const bool shader_depth = (config.ps.afail & 3) == 1 || config.ps.ztst >= 2 || config.ps.aa1 == 3;
	// When the shader needs depth but can use neither feedback nor a raster-order view, the pass
	// gets a second colour attachment to carry it.
	const bool second_color = shader_depth && !m_feature_flags.depth_feedback && config.ps.rov_depth == 0;

	// 11-12. The pass, or the attachment-less pass of raster-order views.
	BeginHWDrawPass(config, color, stencil, second_color);

	// 13.
	if (config.destination_alpha == DAMode::Stencil || config.destination_alpha == DAMode::StencilOne)
		m_render_encoder->setStencilReferenceValue(1);

	// 14.
	MREInitHWDraw(config, geo.allocation);

	// 15-17. The targets, depth and primitive IDs the shader reads.
	BindHWDrawTargetReads(config, color, shader_depth, primid);

	// 18.
	if (config.blend.constant_enable)
		SetBlendColor(config.blend.constant);

	// 19, 20.
	MRESetHWPipelineState(config.vs, config.ps, config.blend, config.colormask);
	SetDepthStencil(config.depth.key);
	SendHWDraw(
		config, m_render_encoder, geo.index_buffer, geo.index_offset, config.require_one_barrier, config.require_full_barrier);

	// 21. The second alpha pass.
	if (config.alpha_second_pass.enable)
		DrawAlphaSecondPass(config, geo);

	// 22. Colour clip, second half.
	if (config.ps.colclip_hw && colclip)
	{
		// The target may hold output of several draws, so the areas are merged: (0, 0, 64, 64) and
		// (32, 32, 128, 96) give (0, 0, 128, 96). In modes that do not resolve here, the target
		// stays alive and the area must carry over to the config that resolves it.
		config.colclip_update_area = config.colclip_update_area.runion(config.drawarea);
		if (config.colclip_mode == ColClip::ResolveOnly || config.colclip_mode == ColClip::ConvertAndResolve)
			ResolveColorClipInto(config.render_target, config.colclip_update_area);
	}

	// 23.
	Recycle(primid);
}
