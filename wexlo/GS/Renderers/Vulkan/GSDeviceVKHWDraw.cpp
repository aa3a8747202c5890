// The Vulkan device's hardware draws: one draw record of the hardware renderer turned into commands,
// with its destination-alpha preparation (stencil or primitive-ID image), the colour-clip target and
// its conversions, copies of a target the device cannot read while drawing to it, raster-order views,
// the barriers between overlapping primitives and the two extra passes.
#include "GSDeviceVK.h"

#include "common/Console.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSVertex.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr u32 NVIDIA_VENDOR_ID = 0x10DE;
	constexpr u32 ZTST_ALWAYS = 1;

	using VSExpand = GSHWDrawConfig::VSExpand;

	// Vertices each index becomes in the unindexed expansion, by expand mode.
	constexpr int EXPAND_VERTICES_PER_INDEX[] = {1, 4, 4, 2, 4, 13};

	// Modes above 5 take the last entry, 13, so a new mode cannot read past the table. The factor
	// matters in unindexed draws alone: indexed expansion passes it along, but
	// DrawIndexedPrimitiveVSExpand ignores it there.
	int ExpandFactor(VSExpand e)
	{
		return EXPAND_VERTICES_PER_INDEX[std::min<u32>(static_cast<u32>(e), 5)];
	}

	// Gives the load op that carries out the texture's pending state when a pass opens. The result
	// also serves as an array index into m_tfx_render_pass, so a missing attachment still needs a
	// value and gets DONT_CARE. It must be asked before the state is set to dirty, or a pending
	// clear turns into a load.
	VkAttachmentLoadOp LoadOpForState(const GSTexture* t)
	{
		if (!t)
			return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
		switch (t->GetState())
		{
			case GSTexture::StateCleared: return VK_ATTACHMENT_LOAD_OP_CLEAR;
			case GSTexture::StateInvalidated: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
			default: return VK_ATTACHMENT_LOAD_OP_LOAD;
		}
	}

	// Inverted rectangles count as zero area rather than giving a negative or falsely positive
	// product, and the multiplication is done in 64 bits so large targets do not overflow.
	s64 Area(const GSVector4i& r)
	{
		return static_cast<s64>(std::max(r.width(), 0)) * std::max(r.height(), 0);
	}

	// A target size as (w, h, w, h), for rectangles in normalised form.
	GSVector4 SizeXYXY(const GSVector2i& s)
	{
		// Dividing a pixel rectangle by this gives texture coordinates: (160, 112, 480, 336) on a
		// 640 by 448 target becomes (0.25, 0.25, 0.75, 0.75).
		return GSVector4(static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.x), static_cast<float>(s.y));
	}

	// The extent is unsigned, so a negative width or height is held at 0 instead of wrapping to a
	// huge size. The last two values pick layer 0 and a count of one layer.
	VkClearRect ClearRect(const GSVector4i& r)
	{
		return {{{r.left, r.top}, {static_cast<u32>(std::max(r.width(), 0)), static_cast<u32>(std::max(r.height(), 0))}}, 0, 1};
	}
} // namespace

// The result depends on the current m_pipeline_selector as well as the texture, so the selector
// must already describe the draw when a pass with a clear is opened.
VkClearColorValue GSDeviceVK::GetClearColorValue(const GSTexture* t) const
{
	VkClearColorValue v = PlainClearColorValue(t);
	if (t->IsDepthStencil() || t->GetFormat() == GSTexture::Format::R32F)
		return v;
	// The colour-clip target keeps GS bytes as 16-bit values (255 is 255 / 65535), not as fractions of
	// 255; the render target a colour-clip draw resolves into keeps the plain form.
	if (m_pipeline_selector.ps.colclip_hw && t->GetFormat() == GSTexture::Format::RGBA16)
	{
		// 257 is 65535 / 255, so a channel of 128 goes from 128 / 255 to 128 / 65535. The loop
		// stops before alpha, which keeps its plain value.
		for (int i = 0; i < 3; i++)
			v.float32[i] /= 257.0f;
	}
	return v;
}

// Fills the stream buffers and leaves the positions in m_vertex and m_index, which the draw
// methods read afterwards. On false nothing may be drawn, since those positions do not describe
// this draw.
bool GSDeviceVK::UploadHWDrawVerticesAndIndices(const GSHWDrawConfig& config)
{
	const VSExpand expand = config.vs.Expand();
	if (!IASetVertexBuffer(config.vertices, sizeof(GSVertex), config.vertex_count, expand == VSExpand::Sprite ? 2 : 1))
		return false;

	if (expand == VSExpand::Point || expand == VSExpand::Sprite)
	{
		// Quads come from the fixed expansion indices; the shader finds its vertices by vertex index.
		m_index.start = 0;
		m_index.count = config.index_count;
		if (m_index_buffer != m_expand_index_buffer)
		{
			m_index_buffer = m_expand_index_buffer;
			m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
		}
		return true;
	}

	if (expand == VSExpand::TriangleAA1)
	{
		// The shader reads the triangle list itself, from the storage stream.
		const u32 size = config.index_count * sizeof(u16);
		// The size is compared with the whole buffer first: a list larger than the buffer can
		// never fit, so submitting the command buffer to free space would be wasted on it.
		bool reserved = size <= m_vertex_storage_stream_buffer.GetCurrentSize() &&
			m_vertex_storage_stream_buffer.ReserveMemory(size, sizeof(u16));
		if (!reserved && size <= m_vertex_storage_stream_buffer.GetCurrentSize())
		{
			ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to index buffer");
			reserved = m_vertex_storage_stream_buffer.ReserveMemory(size, sizeof(u16));
		}
		if (!reserved)
		{
			Console.Error("Failed to reserve space for vertices");
			return false;
		}
		// The start is counted in 16-bit indices, not bytes: byte offset 4096 becomes 2048. It
		// reaches the shader as a push constant, which is how the shader finds its list without a
		// bound index buffer.
		m_index.start = m_vertex_storage_stream_buffer.GetCurrentOffset() / sizeof(u16);
		m_index.count = config.index_count;
		std::memcpy(m_vertex_storage_stream_buffer.GetCurrentHostPointer(), config.indices, size);
		m_vertex_storage_stream_buffer.CommitMemory(size);
		// A submission for space resets the cached constants.
		SetVSConstantBuffer(config.cb_vs);
		return true;
	}

	return IASetIndexBuffer(config.indices, config.index_count);
}

// Draws with the vertex stage fetching its own vertices. The base vertex therefore travels as a
// push constant and the draw's own vertex offset stays 0. An unindexed draw also starts at vertex
// 0 and passes its first index by push constant, while an indexed one uses the first-index
// argument. Three indices at 13 vertices each make a draw of 39 vertices.
void GSDeviceVK::DrawIndexedPrimitiveVSExpand(int offset, int count, bool unindexed, int vertices_per_index)
{
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	const std::array<u32, 2> push = {m_vertex.start, unindexed ? m_index.start + static_cast<u32>(offset) : 0u};
	// Push constants belong to a command buffer, so skipping the push relies on the cached pair
	// being what the current one holds.
	if (push != m_vs_push_constants)
	{
		m_vs_push_constants = push;
		const u32 data[4] = {push[0], push[1], 0, 0};
		vkCmdPushConstants(m_current_command_buffer, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(data), data);
	}
	if (unindexed)
		vkCmdDraw(m_current_command_buffer, static_cast<u32>(count * vertices_per_index), 1, 0, 0);
	else
		vkCmdDrawIndexed(m_current_command_buffer, static_cast<u32>(count), 1, m_index.start + static_cast<u32>(offset), 0, 0);
}

// Draws the whole index range in one call, without any barrier. Unexpanded draws pass the base
// vertex as the vertex offset, expanded ones leave it to the push constants.
void GSDeviceVK::Draw(const GSHWDrawConfig& config)
{
	const VSExpand expand = config.vs.Expand();
	if (expand != VSExpand::None)
	{
		DrawIndexedPrimitiveVSExpand(
			0, static_cast<int>(config.index_count), expand == VSExpand::TriangleAA1, ExpandFactor(expand));
		return;
	}
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	vkCmdDrawIndexed(m_current_command_buffer, m_index.count, 1, m_index.start, static_cast<s32>(m_vertex.start), 0);
}

// Issues the draw inside the open pass, with barriers for the targets the shader also reads.
// Callers pass null for a target that is not in a feedback loop, and it then gets no barrier.
// Without texture barriers the shader reads a copy made earlier, so a plain draw is enough.
void GSDeviceVK::SendHWDraw(
	const GSHWDrawConfig& config, GSTextureVK* draw_rt, GSTextureVK* draw_ds, bool one_barrier, bool full_barrier)
{
	if (!m_feature_flags.texture_barrier)
	{
		Draw(config);
		return;
	}

	const bool feedback_layout = UseFeedbackLoopLayout();
	// The same layout is used as old and new, because a barrier inside a render pass may not
	// change an attachment's layout. It has to be the layout the attachment has in that pass.
	const VkImageLayout layout = feedback_layout ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
	const VkAccessFlags dst_access = feedback_layout ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
	// A self-dependency between framebuffer stages must be by region: a pixel waits for earlier
	// writes to its own region, not for the whole target.
	const VkDependencyFlags dependency = VK_DEPENDENCY_BY_REGION_BIT |
		(feedback_layout ? static_cast<VkDependencyFlags>(VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT) : 0u);

	// One barrier per target, each recorded with the stages of its own self-dependency in the pass.
	struct TargetBarrier
	{
		VkImageMemoryBarrier barrier;
		VkPipelineStageFlags src_stages;
	};
	TargetBarrier barriers[2];
	u32 num_barriers = 0;
	const auto add = [&](GSTextureVK* t, VkAccessFlags src_access, VkImageAspectFlags aspect, VkPipelineStageFlags stages)
	{
		barriers[num_barriers++] = {{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, src_access, dst_access, layout, layout,
										VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, t->GetImage(), {aspect, 0, 1, 0, 1}},
			stages};
	};
	if (draw_rt)
	{
		add(draw_rt, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
			VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
	}
	if (draw_ds)
	{
		add(draw_ds, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
			// A depth format without stencil has the depth aspect alone.
			m_feature_flags.has_stencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) : VK_IMAGE_ASPECT_DEPTH_BIT,
			VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
	}
	const auto record = [&]
	{
		for (u32 i = 0; i < num_barriers; i++)
		{
			vkCmdPipelineBarrier(m_current_command_buffer, barriers[i].src_stages, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
				dependency, 0, nullptr, 0, nullptr, 1, &barriers[i].barrier);
		}
	};

	const VSExpand expand = config.vs.Expand();
	// A missing or empty list falls through to the single draw below, where one_barrier alone
	// decides whether a barrier is recorded.
	if (full_barrier && config.draw_list && !config.draw_list->empty())
	{
		// Every primitive sees what the ones before it wrote.
		g_perfmon.Put(GSPerfMon::Barriers, static_cast<double>(num_barriers * config.draw_list->size()));
		u32 drawn = 0;
		for (const size_t entry : *config.draw_list)
		{
			// List entries count primitives, so they are scaled to indices. With three indices per
			// primitive, entries 2 and 1 give a draw of 6 indices at offset 0 and one of 3 at
			// offset 6. With both targets in a loop, that records four barriers.
			const u32 count = static_cast<u32>(entry) * config.indices_per_primitive;
			record();
			if (expand != VSExpand::None)
			{
				DrawIndexedPrimitiveVSExpand(
					static_cast<int>(drawn), static_cast<int>(count), expand == VSExpand::TriangleAA1, ExpandFactor(expand));
			}
			else
			{
				g_perfmon.Put(GSPerfMon::DrawCalls, 1);
				vkCmdDrawIndexed(m_current_command_buffer, count, 1, m_index.start + drawn, static_cast<s32>(m_vertex.start), 0);
			}
			drawn += count;
		}
		return;
	}

	if (one_barrier)
	{
		g_perfmon.Put(GSPerfMon::Barriers, num_barriers);
		record();
	}
	Draw(config);
	if (m_pipeline_selector.ps.rov_color || m_pipeline_selector.ps.rov_depth)
		g_perfmon.Put(GSPerfMon::DrawCallsROV, 1);
}

// Prepares the stencil for the destination-alpha test: the pass clears it to 0 inside the box,
// then a quad over the same box runs the test shader chosen by datm on the target's pixels. It
// ends any open pass and leaves none open, so the draw has to begin its own.
void GSDeviceVK::SetupDATE(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::SetDATM datm, const GSVector4i& bbox)
{
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	const GSVector2i size = ds->GetSize();
	// The coordinates are divided by the depth target's size but sample rt, so a pixel is tested
	// against its own alpha only when both have the same size.
	const GSVector4 src = GSVector4(bbox) / SizeXYXY(size);
	const GSVector4 dst = GSVector4(bbox);

	EndRenderPass();
	SetUtilityTexture(rt, m_point_sampler);
	OMSetRenderTargets(nullptr, ds, bbox);

	static constexpr ShaderConvert shaders[4] = {
		ShaderConvert::DATM_0, ShaderConvert::DATM_1, ShaderConvert::DATM_0_RTA_CORRECTION, ShaderConvert::DATM_1_RTA_CORRECTION};
	const u32 index = ShaderConvertSelector(shaders[static_cast<u32>(datm) & 3], 0xF).PipelineIndex();
	if (index >= m_convert.size())
		return;
	SetPipeline(m_convert[index]);

	VkClearValue cv{};
	cv.depthStencil = {0.0f, 0};
	BeginClearRenderPass(m_date_setup_render_pass, bbox, &cv, 1);
	DrawStretchRect(src, dst, size);
	EndRenderPass();
}

// Builds an image with one value per pixel in two steps, test marks and then the draw's own
// primitives, and binds it at slot 3 for the real draw. The caller owns the returned image and
// must recycle it. Null means there was no render target or no memory, and RenderHW then gives up
// the draw.
GSTextureVK* GSDeviceVK::SetupPrimitiveTrackingDATE(GSHWDrawConfig& config)
{
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	GSTexture* const rt = config.render_target;
	if (!rt)
		return nullptr;
	const GSVector2i rtsize = rt->GetSize();
	GSTextureVK* const image =
		static_cast<GSTextureVK*>(CreateRenderTarget(rtsize.x, rtsize.y, GSTexture::Format::PrimIDR32F, false));
	if (!image)
		return nullptr;

	EndRenderPass();
	SetUtilityTexture(rt, m_point_sampler);
	GSTextureVK* const ds = static_cast<GSTextureVK*>(config.depth_stencil);
	OMSetRenderTargets(image, ds, config.drawarea);

	// The marks: which pixels fail the test before the draw.
	const u32 has_ds = ds ? 1 : 0;
	// A pending depth clear covers the whole target, so this pass must too. With only the draw
	// area as render area, marking the depth dirty would lose the clear everywhere else.
	if (ds && ds->GetState() == GSTexture::StateCleared)
	{
		ds->SetState(GSTexture::StateDirty);
		VkClearValue cvs[2]{};
		cvs[1].depthStencil = {ds->GetClearDepth(), 1};
		BeginClearRenderPass(m_date_image_setup_render_passes[1][1], GSVector4i(0, 0, rtsize.x, rtsize.y), cvs, 2);
	}
	else
	{
		if (ds && ds->GetState() == GSTexture::StateInvalidated)
			ds->SetState(GSTexture::StateDirty);
		BeginRenderPass(m_date_image_setup_render_passes[has_ds][0], config.drawarea);
	}
	SetPipeline(m_date_image_setup_pipelines[has_ds][static_cast<u32>(config.datm) & 3]);
	const GSVector4 dst = GSVector4(config.drawarea);
	DrawStretchRect(dst / SizeXYXY(rtsize), dst, rtsize);

	// The draw's primitives then write the number of the first primitive that closes each pixel.
	const bool uploaded = UploadHWDrawVerticesAndIndices(config);
	// Slot 3 is where the finished image will be read. It is emptied here because the image is
	// still the render target of this pass.
	PSSetShaderResource(3, nullptr, false);

	// A local selector leaves the device's own untouched. It starts from the draw's settings, but
	// depth writes are off: the real draw must later test against the same depth values, which
	// this pass would otherwise have replaced.
	PipelineSelector init;
	UpdateHWPipelineSelector(config, init);
	init.dss.zwe = 0;
	init.cms.key = 0;
	init.bs.key = 0;
	init.feedback_loop_flags = 0;
	init.rt = 1;
	init.ps.blend_a = init.ps.blend_b = init.ps.blend_c = init.ps.blend_d = 0;
	init.ps.no_color = 0;
	init.ps.no_color1 = 1;
	// After a failed upload or without a pipeline, the image is still returned, holding the marks
	// alone.
	const VkPipeline pipeline = uploaded ? GetTFXPipeline(init) : VK_NULL_HANDLE;
	if (pipeline != VK_NULL_HANDLE)
	{
		SetPipeline(pipeline);
		if (ApplyTFXState())
			Draw(config);
	}

	EndRenderPass();
	image->SetState(GSTexture::StateDirty);
	// The draw and its alpha second pass both run with the image bound, so both get the same mode.
	// RenderHW fills its pipeline selector after this call, which is what lets the change reach
	// the pipelines.
	config.ps.date = 3;
	config.alpha_second_pass.ps.date = 3;
	image->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
	PSSetShaderResource(3, image, false);
	m_dirty_flags |= 1u << 3;
	return image;
}

// Binds the colour and depth targets as storage images in slots 5 and 6, or empties those slots.
// It may end the open pass, so BeginHWDrawPass calls it before checking whether a pass has to be
// started.
void GSDeviceVK::PSSetROVs(GSTexture* color, GSTexture* depth, bool color_write, bool depth_write)
{
	GSTextureVK* const vkColor = static_cast<GSTextureVK*>(color);
	GSTextureVK* const vkDepth = static_cast<GSTextureVK*>(depth);
	GSTextureVK* const null_texture = m_null_texture.get();
	// With nothing to bind and both slots already empty, the open pass and the dirty flags are
	// left alone.
	if (!vkColor && !vkDepth && m_tfx_textures[5] == null_texture && m_tfx_textures[6] == null_texture)
		return;

	const GSTextureVK* const previous_color = m_tfx_textures[5];
	const GSTextureVK* const previous_depth = m_tfx_textures[6];
	const auto bind = [&](GSTextureVK* t, u32 slot, u32 read_slot, bool write)
	{
		if (!t)
		{
			if (m_tfx_textures[slot] != null_texture)
			{
				m_tfx_textures[slot] = null_texture;
				m_dirty_flags |= 1u << slot;
			}
			return;
		}
		// A storage image is no attachment, so no load op will ever carry out its pending clear.
		// The clear has to be recorded before the shader reads it.
		t->CommitClear();
		bool transitioned = false;
		// The layout change is an ordinary barrier and cannot be recorded for this image inside a
		// render pass, hence the pass is ended first.
		if (t->GetLayout() != GSTextureVK::Layout::FragmentReadWrite)
		{
			EndRenderPass();
			t->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::FragmentReadWrite);
			transitioned = true;
		}
		t->SetUseFenceCounter(GetCurrentFenceCounter());
		if (transitioned || m_tfx_textures[slot] != t)
		{
			m_tfx_textures[slot] = t;
			m_dirty_flags |= 1u << slot;
		}
		// The storage image is the only view of it the draw may have.
		if (m_tfx_textures[read_slot] != null_texture)
		{
			m_tfx_textures[read_slot] = null_texture;
			m_dirty_flags |= 1u << read_slot;
		}
		if (m_tfx_textures[0] == t)
		{
			m_tfx_textures[0] = null_texture;
			m_dirty_flags |= 1u;
		}
		// A depth target that is only tested keeps its state; just a written one is marked dirty.
		if (write)
			t->SetState(GSTexture::StateDirty);
	};
	bind(vkColor, 5, 2, color_write);
	bind(vkDepth, 6, 4, depth_write);

	// On this vendor's devices a change of storage image closes the open pass, and BeginHWDrawPass
	// then opens a new one. The earlier bindings were saved before bind replaced them, so an
	// unchanged pair keeps the pass.
	if (GetVendorID() == NVIDIA_VENDOR_ID && InRenderPass() &&
		(previous_color != m_tfx_textures[5] || previous_depth != m_tfx_textures[6]))
		EndRenderPass();

	if ((vkColor || vkDepth) && GSConfig.HWROVBarriersVK)
	{
		// One draw's storage writes become visible to the next.
		EndRenderPass();
		for (GSTextureVK* t : {vkColor, vkDepth})
		{
			// Old and new layout are equal, so this serves purely as a memory barrier between
			// draws.
			if (t)
				t->TransitionSubresourcesToLayout(m_current_command_buffer, 0, 1, GSTextureVK::Layout::FragmentReadWrite,
					GSTextureVK::Layout::FragmentReadWrite);
		}
	}
}

// Draws the update area of the colour-clip target back into rt with the finish pipeline. Callers
// must first make colclip readable by shaders and set rt as the target. The pass stays open
// afterwards, and recycling colclip is left to the caller.
void GSDeviceVK::ResolveColorClip(
	GSTextureVK* rt, GSTextureVK* ds, GSTextureVK* colclip, const GSVector4i& update_area, u8 feedback)
{
	const GSVector2i size = rt->GetSize();
	const GSVector4i whole(0, 0, size.x, size.y);
	const u32 has_ds = ds ? 1 : 0;
	const u32 rt_feedback = (feedback & FeedbackLoopFlag_ReadAndWriteRT) ? 1 : 0;
	// If rt still has a clear pending, the pass performs it over the whole target and the quad
	// then replaces just the update area. Pixels no colour-clip draw touched thus end up with the
	// clear colour.
	if (rt->GetState() == GSTexture::StateCleared)
	{
		VkClearValue cvs[2]{};
		cvs[0].color = GetClearColorValue(rt);
		if (ds)
			cvs[1].depthStencil = {ds->GetClearDepth(), 1};
		BeginClearRenderPass(m_tfx_render_pass[1][has_ds][0][0][rt_feedback][0][VK_ATTACHMENT_LOAD_OP_CLEAR]
											  [ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE],
			whole, cvs, ds ? 2 : 1);
		rt->SetState(GSTexture::StateDirty);
	}
	else
	{
		BeginRenderPass(m_tfx_render_pass[1][has_ds][0][0][rt_feedback][0][VK_ATTACHMENT_LOAD_OP_LOAD]
										 [ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE],
			whole);
		rt->SetState(GSTexture::StateDirty);
	}

	SetPipeline(m_colclip_finish_pipelines[has_ds][rt_feedback]);
	SetUtilityTexture(colclip, m_point_sampler);
	const GSVector4 area = GSVector4(update_area);
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	DrawStretchRect(area / SizeXYXY(size), area, size);
}

// The targets of one hardware draw as RenderHW settles them.
struct GSDeviceVK::HWDrawTargets
{
	GSTextureVK* rt;
	GSTextureVK* ds;
	GSVector2i rtsize;
	GSVector4i whole;
	GSTextureVK* draw_rt; // what the pass attaches
	GSTextureVK* draw_ds;
	GSTextureVK* rov_rt; // what the raster-order views take instead
	GSTextureVK* rov_ds;
	// Null unless the draw uses primitive-ID tracking. Owned by the draw and recycled in
	// FinishHWDraw, or in CreateColorClipTarget when that fails.
	GSTextureVK* date_image = nullptr;
	// Mirrors m_colclip_target, which outlives the draw until a resolve. A non-null value means
	// the draw writes here instead of into rt.
	GSTextureVK* colclip = nullptr;
	// Null when no copy was needed, and also when its allocation failed.
	GSTextureVK* draw_rt_clone = nullptr;
	bool converts = false; // the render target goes into the colour-clip target first
	// Copied from the selector only after KeepOpenPassTargets may have widened it, so that pass,
	// pipeline and barriers agree on the feedback kind.
	u8 feedback = 0;
	bool rt_feedback = false;
	bool ds_feedback = false;
};

// A draw without a texture or palette leaves the earlier binding in its slot. RenderHW later
// empties slot 0 if that leftover is one of the draw's own targets.
void GSDeviceVK::BindHWDrawState(const GSHWDrawConfig& config)
{
	SetVSConstantBuffer(config.cb_vs);
	SetPSConstantBuffer(config.cb_ps);
	if (config.texture)
	{
		PSSetShaderResource(0, config.texture, config.texture != config.render_target && config.texture != config.depth_stencil);
		PSSetSampler(config.sampler);
	}
	if (config.palette)
		PSSetShaderResource(1, config.palette, true);
	if (config.blend.constant_enable)
		SetBlendConstants(config.blend.constant);
	if (config.topology == GSHWDrawConfig::Topology::Line)
		SetLineWidth(config.line_expand ? config.cb_ps.ScaleFactor.z : 1.0f);
}

// Picks up a colour-clip target left by earlier draws. EarlyResolve writes it back before this
// draw, which then goes to the ordinary target; any other mode directs the draw into it. It edits
// the selector, so UpdateHWPipelineSelector must have run first or the flag would be overwritten.
void GSDeviceVK::ResumeColorClip(GSHWDrawConfig& config, HWDrawTargets& T)
{
	T.colclip = static_cast<GSTextureVK*>(m_colclip_target);
	if (!T.colclip)
		return;
	if (config.colclip_mode == GSHWDrawConfig::ColClipMode::EarlyResolve)
	{
		EndRenderPass();
		T.colclip->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
		// Depth feedback bits are dropped because ResolveColorClip picks a pass without depth
		// feedback.
		const u8 rt_feedback = m_pipeline_selector.feedback_loop_flags & FeedbackLoopFlag_ReadAndWriteRT;
		OMSetRenderTargets(T.rt, T.draw_ds, T.whole, static_cast<FeedbackLoopFlag>(rt_feedback));
		ResolveColorClip(T.rt, T.draw_ds, T.colclip, config.colclip_update_area, rt_feedback);
		Recycle(T.colclip);
		m_colclip_target = nullptr;
		T.colclip = nullptr;
		T.draw_rt = config.ps.rov_color ? nullptr : T.rt;
	}
	else
	{
		m_pipeline_selector.ps.colclip_hw = 1;
		T.draw_rt = T.colclip;
	}
}

// Allocates the target and restarts the update area at this draw's area, to be widened by later
// draws. On failure it recycles the primitive-ID image and returns false, and RenderHW must stop
// there because FinishHWDraw will not run.
bool GSDeviceVK::CreateColorClipTarget(GSHWDrawConfig& config, HWDrawTargets& T)
{
	GSTextureVK* const rt = T.rt;
	GSTextureVK* const ds = T.ds;
	config.colclip_update_area = config.drawarea;
	EndRenderPass();
	T.colclip = static_cast<GSTextureVK*>(CreateFeedbackTarget(T.rtsize.x, T.rtsize.y, GSTexture::Format::RGBA16, false));
	if (!T.colclip)
	{
		Console.Warning("VK: Failed to allocate ColorClip render target, aborting draw.");
		if (T.date_image)
			Recycle(T.date_image);
		return false;
	}
	m_colclip_target = T.colclip;
	switch (rt->GetState())
	{
		case GSTexture::StateDirty: rt->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly); break;
		case GSTexture::StateCleared:
			// A cleared render target needs no conversion quad: the new target takes over the
			// pending clear and its colour, and GetClearColorValue rescales it when the pass
			// opens. rt itself stays cleared until the resolve.
			T.colclip->SetState(GSTexture::StateCleared);
			T.colclip->SetClearColor(rt->GetClearColor());
			// The colour-clip pass may cover only the draw area: the rest of the depth needs its clear now.
			if (ds && ds->GetState() == GSTexture::StateCleared && !config.drawarea.eq(T.whole))
				ds->CommitClear(m_current_command_buffer);
			break;
		default: break;
	}
	if (config.require_one_barrier && !m_feature_flags.texture_barrier)
		PSSetShaderResource(2, rt, true);
	T.draw_rt = T.colclip;
	return true;
}

// Switching framebuffers would end the open pass. A draw that lacks depth or colour therefore
// borrows the pass's own target, provided it has the same size, is not the draw's texture and is
// not replaced by a raster-order view.
void GSDeviceVK::KeepOpenPassTargets(const GSHWDrawConfig& config, HWDrawTargets& T)
{
	if (!T.draw_ds && !T.rov_ds && T.draw_rt && m_current_depth_target &&
		m_current_depth_target->GetSize() == T.draw_rt->GetSize() && m_current_depth_target != config.texture)
	{
		T.draw_ds = m_current_depth_target;
		// The pipeline must be compatible with the pass, so the selector has to count the borrowed
		// attachment as well.
		m_pipeline_selector.ds = 1;
	}
	if (!T.draw_rt && !T.rov_rt && T.draw_ds && m_current_render_target &&
		m_current_render_target->GetSize() == T.draw_ds->GetSize() && m_current_render_target != config.texture)
	{
		T.draw_rt = m_current_render_target;
		m_pipeline_selector.rt = 1;
	}
	// The render-target flag comes along even without a target, so the draw keeps the pass's kind.
	const u8 widen = m_current_framebuffer_feedback_loop &
		(FeedbackLoopFlag_ReadAndWriteRT | (T.draw_ds ? (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS) : 0));
	// Only flags the open pass already has are added. Depth flags need an attached depth target to
	// refer to.
	m_pipeline_selector.feedback_loop_flags |= widen;
}

// Copies the pixels the shader may read to the same coordinates in a temporary texture, so the
// shader's addressing does not change. Texels outside the copied areas are undefined. It must run
// before the draw's pass opens, since image copies are not allowed inside one.
void GSDeviceVK::CopyTargetForSelfRead(const GSHWDrawConfig& config, HWDrawTargets& T)
{
	GSTextureVK* const draw_rt = T.draw_rt;
	const GSVector4i& whole = T.whole;
	T.draw_rt_clone = static_cast<GSTextureVK*>(CreateTexture(T.rtsize.x, T.rtsize.y, 1, draw_rt->GetFormat(), true));
	if (!T.draw_rt_clone)
	{
		// The draw goes on after this warning, with no copy bound.
		Console.Warning("VK: Failed to allocate temp texture for RT copy.");
		return;
	}
	EndRenderPass();
	GSTextureVK* const clone = T.draw_rt_clone;
	const auto copy = [&](const GSVector4i& r)
	{
		if (r.rvalid())
			CopyRect(draw_rt, clone, r, r.left, r.top);
	};
	if (config.tex_hazard != GSHWDrawConfig::TextureHazard::NONE)
	{
		const GSVector4i both = config.drawarea.runion(config.samplearea);
		// One copy is used when the joint rectangle is no larger than the two parts. Areas (0, 0,
		// 64, 64) and (64, 0, 128, 64) join to 8192 pixels, equal to 4096 + 4096, so one copy. If
		// the second is (512, 384, 576, 448), the union has 258048 pixels and two copies are made.
		if (Area(both) <= Area(config.drawarea) + Area(config.samplearea))
		{
			copy(both.rintersect(whole));
		}
		else
		{
			copy(ProcessCopyArea(whole, config.drawarea));
			copy(ProcessCopyArea(whole, config.samplearea));
		}
	}
	else
	{
		// Without a texture hazard the shader reads the target just where it draws, so the draw
		// area is enough.
		copy(config.drawarea.rintersect(whole));
	}
	// Slot 2 serves reads of the destination pixel and slot 0 serves the target used as a texture.
	// One draw may need both, and they then share the copy.
	if (config.require_one_barrier)
		PSSetShaderResource(2, clone, true);
	if (config.tex_hazard == GSHWDrawConfig::TextureHazard::RT)
		PSSetShaderResource(0, clone, true);
}

// Puts the attached targets in read slots 2 and 4 directly, and removes them from storage slots 5
// and 6. It is the counterpart of PSSetROVs, which empties the read slot of an image it binds, so
// a target is not left in both kinds of slot.
void GSDeviceVK::BindFeedbackTargets(const HWDrawTargets& T)
{
	if (T.rt_feedback && T.draw_rt)
	{
		T.draw_rt->SetUseFenceCounter(GetCurrentFenceCounter());
		if (m_tfx_textures[2] != T.draw_rt)
		{
			m_tfx_textures[2] = T.draw_rt;
			m_dirty_flags |= 1u << 2;
		}
		if (m_tfx_textures[5] == T.draw_rt)
		{
			m_tfx_textures[5] = m_null_texture.get();
			m_dirty_flags |= 1u << 5;
		}
	}
	else if (!T.draw_rt_clone)
	{
		// This branch is skipped when a copy exists, because CopyTargetForSelfRead may have bound
		// it to this slot.
		PSSetShaderResource(2, nullptr, false);
	}
	if (T.ds_feedback && T.draw_ds)
	{
		T.draw_ds->SetUseFenceCounter(GetCurrentFenceCounter());
		if (m_tfx_textures[4] != T.draw_ds)
		{
			m_tfx_textures[4] = T.draw_ds;
			m_dirty_flags |= 1u << 4;
		}
		if (m_tfx_textures[6] == T.draw_ds)
		{
			m_tfx_textures[6] = m_null_texture.get();
			m_dirty_flags |= 1u << 6;
		}
	}
	else
	{
		PSSetShaderResource(4, nullptr, false);
	}
}

// Settles storage images and attachments first, as either may close the pass, then opens a pass if
// none is left. An already open pass is reused with its load ops long done.
void GSDeviceVK::BeginHWDrawPass(const GSHWDrawConfig& config, HWDrawTargets& T)
{
	using DAM = GSHWDrawConfig::DestinationAlphaMode;
	GSTextureVK* const draw_rt = T.draw_rt;
	GSTextureVK* const draw_ds = T.draw_ds;
	const u8 feedback = T.feedback;
	PSSetROVs(T.rov_rt, T.rov_ds, !config.ps.no_color, config.ps.rov_depth == 1);
	OMSetRenderTargets(draw_rt, draw_ds, config.scissor, static_cast<FeedbackLoopFlag>(feedback), T.rtsize);
	if (!InRenderPass())
	{
		// Both ops are taken before the states are set to dirty below; that order is what carries
		// a pending clear into the pass.
		const VkAttachmentLoadOp rt_op = LoadOpForState(draw_rt);
		const VkAttachmentLoadOp ds_op = LoadOpForState(draw_ds);
		const bool colclip_hw = m_pipeline_selector.ps.colclip_hw != 0;
		const VkRenderPass rp =
			m_tfx_render_pass[draw_rt ? 1 : 0][draw_ds ? 1 : 0][colclip_hw ? 1 : 0]
							 [config.destination_alpha == DAM::Stencil ? 1 : 0][T.rt_feedback ? 1 : 0]
							 [(feedback & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS)) ? 1 : 0][rt_op][ds_op];
		// The colour-clip conversion of the draw area alone needs no more of the target.
		const GSVector4i area = (colclip_hw && ds_op != VK_ATTACHMENT_LOAD_OP_CLEAR &&
									config.colclip_mode == GSHWDrawConfig::ColClipMode::ConvertAndResolve)
			? config.drawarea
			: T.whole;
		VkClearValue cvs[2]{};
		// Clear values are indexed by attachment, so the count is the last clearing index plus
		// one. A loaded colour target with a cleared depth gives 2, and the unused first value is
		// ignored. Depth on its own is attachment 0 and gives 1.
		u32 num_clear = 0;
		u32 attachment = 0;
		if (draw_rt)
		{
			cvs[attachment].color = GetClearColorValue(draw_rt);
			if (rt_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
				num_clear = attachment + 1;
			attachment++;
			draw_rt->SetState(GSTexture::StateDirty);
		}
		if (draw_ds)
		{
			cvs[attachment].depthStencil = {draw_ds->GetClearDepth(), 0};
			if (ds_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
				num_clear = attachment + 1;
			draw_ds->SetState(GSTexture::StateDirty);
		}
		BeginClearRenderPass(rp, area, num_clear ? cvs : nullptr, num_clear);
	}
	// RenderHW has already turned StencilOne into Stencil if no barrier is available, so this is
	// the barrier case. The stencil is set to 1 over the draw area with an attachment clear, which
	// is valid only inside a pass and so comes after its start.
	if (config.destination_alpha == DAM::StencilOne && draw_ds)
	{
		VkClearAttachment ca{};
		ca.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
		ca.clearValue.depthStencil = {0.0f, 1};
		const VkClearRect rc = ClearRect(config.drawarea);
		vkCmdClearAttachments(m_current_command_buffer, 1, &ca, 1, &rc);
	}
}

// Runs inside the draw's pass, before its primitives, so that they blend over the converted
// colours. RenderHW made rt readable before the pass opened and calls this only when rt has real
// contents.
void GSDeviceVK::ConvertIntoColorClip(const GSHWDrawConfig& config, const HWDrawTargets& T)
{
	const FeedbackLoopFlag feedback = static_cast<FeedbackLoopFlag>(T.feedback);
	// The scissor is opened to the whole target for the quad and set back to the draw's at the
	// end. Targets and feedback flags are the same in both calls.
	OMSetRenderTargets(T.colclip, T.draw_ds, T.whole, feedback);
	SetUtilityTexture(T.rt, m_point_sampler);
	SetPipeline(m_colclip_setup_pipelines[T.draw_ds ? 1 : 0][T.rt_feedback ? 1 : 0]);
	// ConvertOnly keeps the target for later draws, which may touch any part, so everything is
	// converted. ConvertAndResolve writes back after this draw and needs its area alone.
	const GSVector4 area = GSVector4(config.colclip_mode == GSHWDrawConfig::ColClipMode::ConvertOnly ? T.whole : config.drawarea);
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	DrawStretchRect(area / SizeXYXY(T.rtsize), area, T.rtsize);
	OMSetRenderTargets(T.colclip, T.draw_ds, config.scissor, feedback);
}

// Changes the shared selector in place and does not restore it, so later passes must set what they
// need. The uploaded vertices are drawn again without barriers.
void GSDeviceVK::DrawBlendSecondPass(const GSHWDrawConfig& config)
{
	if (config.blend_multi_pass.blend.constant_enable)
		SetBlendConstants(config.blend_multi_pass.blend.constant);
	m_pipeline_selector.bs = config.blend_multi_pass.blend;
	m_pipeline_selector.ps.no_color1 = config.blend_multi_pass.no_color1;
	m_pipeline_selector.ps.blend_hw = config.blend_multi_pass.blend_hw;
	m_pipeline_selector.ps.dither = config.blend_multi_pass.dither;
	const VkPipeline second = GetTFXPipeline(m_pipeline_selector);
	if (second != VK_NULL_HANDLE)
	{
		SetPipeline(second);
		if (ApplyTFXState())
			Draw(config);
	}
}

void GSDeviceVK::DrawAlphaSecondPass(GSHWDrawConfig& config, const HWDrawTargets& T, const GSHWDrawConfig::BlendState& draw_blend)
{
	// The constants are uploaded again only when the alpha reference differs. The new value stays
	// in config after the draw.
	if (config.alpha_second_pass.ps_aref != config.cb_ps.FogColor_AREF.w)
	{
		config.cb_ps.FogColor_AREF.w = config.alpha_second_pass.ps_aref;
		SetPSConstantBuffer(config.cb_ps);
	}
	// The flag was set in the device's selector by ResumeColorClip, not in config, so copying the
	// second pass's shader settings would lose it and pick a pipeline for the wrong target format.
	const u64 colclip_hw = m_pipeline_selector.ps.colclip_hw;
	m_pipeline_selector.ps = config.alpha_second_pass.ps;
	// The pass draws into the same target as the first.
	m_pipeline_selector.ps.colclip_hw = colclip_hw;
	m_pipeline_selector.cms = config.alpha_second_pass.colormask;
	m_pipeline_selector.dss = config.alpha_second_pass.depth;
	// With depth as a storage image, the shader does the depth work, so the fixed-function test
	// must let everything through. The key is zeroed first because that would also wipe ztst.
	if (m_pipeline_selector.ps.rov_depth)
	{
		m_pipeline_selector.dss.key = 0;
		m_pipeline_selector.dss.ztst = ZTST_ALWAYS;
	}
	if (m_pipeline_selector.ps.rov_color)
		m_pipeline_selector.cms.key = 0xF;
	// The blend second pass may have replaced the blend state, so the first draw's state is put
	// back.
	m_pipeline_selector.bs = draw_blend;
	const VkPipeline second = GetTFXPipeline(m_pipeline_selector);
	if (second != VK_NULL_HANDLE)
	{
		SetPipeline(second);
		if (ApplyTFXState())
			SendHWDraw(config, T.rt_feedback ? T.draw_rt : nullptr, T.ds_feedback ? T.draw_ds : nullptr,
				config.alpha_second_pass.require_one_barrier, config.alpha_second_pass.require_full_barrier);
	}
}

// The main draw and both extra passes share one upload, so a failed upload skips them all. A
// pipeline that cannot be made skips just its own pass.
void GSDeviceVK::DrawHWPasses(GSHWDrawConfig& config, const HWDrawTargets& T)
{
	bool uploaded = true;
	if (!T.date_image || T.colclip)
		uploaded = UploadHWDrawVerticesAndIndices(config);
	if (!uploaded)
		return;
	const VkPipeline pipeline = GetTFXPipeline(m_pipeline_selector);
	if (pipeline != VK_NULL_HANDLE)
	{
		SetPipeline(pipeline);
		if (ApplyTFXState())
			SendHWDraw(config, T.rt_feedback ? T.draw_rt : nullptr, T.ds_feedback ? T.draw_ds : nullptr,
				config.require_one_barrier, config.require_full_barrier);
	}

	// Blend multi-pass: the same primitives again with a second blend.
	const GSHWDrawConfig::BlendState draw_blend = m_pipeline_selector.bs;
	if (config.blend_multi_pass.enable)
		DrawBlendSecondPass(config);

	// Alpha second pass: the primitives again with another alpha test.
	if (config.alpha_second_pass.enable)
		DrawAlphaSecondPass(config, T, draw_blend);
}

// Recycles temporaries once the draw is recorded, then either resolves the colour-clip target or
// leaves it in m_colclip_target for the next draw.
void GSDeviceVK::FinishHWDraw(GSHWDrawConfig& config, const HWDrawTargets& T)
{
	// The draw's own temporaries.
	if (T.draw_rt_clone)
		Recycle(T.draw_rt_clone);
	if (T.date_image)
		Recycle(T.date_image);

	// The colour-clip target goes back into the render target when the renderer says so.
	if (T.colclip)
	{
		using ColClip = GSHWDrawConfig::ColClipMode;
		// The area grows with each draw that goes into the target, so the resolve covers
		// everything written since its creation: (0, 0, 64, 64) and (32, 32, 128, 96) become (0,
		// 0, 128, 96).
		config.colclip_update_area = config.colclip_update_area.runion(config.drawarea);
		if (config.colclip_mode == ColClip::ResolveOnly || config.colclip_mode == ColClip::ConvertAndResolve)
		{
			// The target was attached to this pass and is about to be sampled, so the pass has to
			// end before its layout changes.
			EndRenderPass();
			T.colclip->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
			const u8 resolve_feedback = T.feedback & FeedbackLoopFlag_ReadAndWriteRT;
			OMSetRenderTargets(T.rt, T.draw_ds, config.colclip_mode == ColClip::ResolveOnly ? T.whole : config.scissor,
				static_cast<FeedbackLoopFlag>(resolve_feedback));
			ResolveColorClip(T.rt, T.draw_ds, T.colclip, config.colclip_update_area, resolve_feedback);
			Recycle(T.colclip);
			m_colclip_target = nullptr;
		}
	}

	// The requested action holds for one draw; resetting the mode keeps a reused config from
	// converting or resolving again.
	config.colclip_mode = GSHWDrawConfig::ColClipMode::NoModify;
}

// Runs the steps in a fixed order: whatever copies, clears or changes layouts comes before
// BeginHWDrawPass, because it would break up the pass. A draw with neither target is dropped.
void GSDeviceVK::RenderHW(GSHWDrawConfig& config)
{
	using DAM = GSHWDrawConfig::DestinationAlphaMode;
	using ColClip = GSHWDrawConfig::ColClipMode;

	GSTextureVK* const rt = static_cast<GSTextureVK*>(config.render_target);
	GSTextureVK* const ds = static_cast<GSTextureVK*>(config.depth_stencil);
	if (!rt && !ds)
		return;

	// 1. Targets: the attached ones, and those the raster-order views take instead.
	const GSVector2i rtsize = rt ? rt->GetSize() : ds->GetSize();
	// With a raster-order view the attachment pointer is null and the view pointer holds the
	// target, so a target is bound one way or the other.
	HWDrawTargets T{rt, ds, rtsize, GSVector4i(0, 0, rtsize.x, rtsize.y), config.ps.rov_color ? nullptr : rt,
		config.ps.rov_depth ? nullptr : ds, config.ps.rov_color ? rt : nullptr, config.ps.rov_depth ? ds : nullptr};

	// 2-4. Constants, textures, sampler, blend constant and line width.
	BindHWDrawState(config);

	// 5. The primitive-ID image, drawn against what the draw will write to.
	if (config.destination_alpha == DAM::PrimIDTracking)
	{
		// If earlier draws are still held in the colour-clip target, the newest alpha is there and
		// not in the render target. The marks are therefore made from it, and config gets its own
		// target back afterwards.
		GSTexture* const saved_rt = config.render_target;
		if (m_colclip_target)
			config.render_target = m_colclip_target;
		T.date_image = SetupPrimitiveTrackingDATE(config);
		config.render_target = saved_rt;
		if (!T.date_image)
		{
			Console.Warning("VK: Failed to allocate DATE image, aborting draw.");
			return;
		}
	}

	// 6-7. The selector, and a colour-clip target kept from earlier draws.
	UpdateHWPipelineSelector(config, m_pipeline_selector);
	ResumeColorClip(config, T);

	// 8. Stencil destination alpha, unless the draw can clear the stencil itself between barriers.
	const bool barrier_available = config.require_one_barrier || (config.require_full_barrier && m_feature_flags.texture_barrier);
	if (config.destination_alpha == DAM::Stencil || (config.destination_alpha == DAM::StencilOne && !barrier_available))
	{
		// This comes after ResumeColorClip so that T.draw_rt is the target with the current alpha,
		// possibly the colour-clip one.
		SetupDATE(T.draw_rt, config.depth_stencil, config.datm, config.drawarea);
		// From here on the draw counts as Stencil, so BeginHWDrawPass picks the stencil pass and
		// skips its clear to 1.
		config.destination_alpha = DAM::Stencil;
	}

	// 9. A new colour-clip target.
	if (m_pipeline_selector.ps.colclip_hw && !T.colclip && rt && !CreateColorClipTarget(config, T))
		return;

	// 10. The texture slot never keeps a target of this draw when the draw has no texture.
	if (!config.texture && (m_tfx_textures[0] == rt || m_tfx_textures[0] == ds))
	{
		m_tfx_textures[0] = m_null_texture.get();
		m_dirty_flags |= 1u;
	}

	// 11. Keep the open pass when the draw lacks a target the pass has.
	T.converts = T.colclip && (config.colclip_mode == ColClip::ConvertOnly || config.colclip_mode == ColClip::ConvertAndResolve);
	if (T.converts)
	{
		// Ending the pass makes BeginHWDrawPass open a new one for the colour-clip target, and
		// allows the layout change below.
		EndRenderPass();
		// The conversion reads the render target inside the draw's pass.
		if (rt->GetState() == GSTexture::StateDirty && rt->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
			rt->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
	}
	else if (InRenderPass())
	{
		KeepOpenPassTargets(config, T);
	}
	T.feedback = m_pipeline_selector.feedback_loop_flags;
	T.rt_feedback = (T.feedback & FeedbackLoopFlag_ReadAndWriteRT) != 0;
	T.ds_feedback = (T.feedback & FeedbackLoopFlag_ReadAndWriteDS) != 0;

	// 12. Without texture barriers, a draw reading its own target reads a copy.
	const bool reads_target =
		(config.require_one_barrier && (IsFeedbackLoop(config.ps) || IsFeedbackLoop(config.alpha_second_pass.ps))) ||
		config.tex_hazard == GSHWDrawConfig::TextureHazard::RT;
	// The copy precedes BindFeedbackTargets, which checks for it before emptying slot 2.
	if (T.draw_rt && reads_target && !m_feature_flags.texture_barrier)
		CopyTargetForSelfRead(config, T);

	// 13. The targets the shader reads while writing them.
	BindFeedbackTargets(T);

	// 14-15. Targets and the pass.
	BeginHWDrawPass(config, T);

	// 16. The render target into the colour-clip target.
	if (T.converts && rt->GetState() == GSTexture::StateDirty)
		ConvertIntoColorClip(config, T);

	// 17-20. The draw, and its second passes.
	DrawHWPasses(config, T);

	// 21-23. Temporaries, the colour-clip resolve and its mode.
	FinishHWDraw(config, T);
}
