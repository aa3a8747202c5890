// The Vulkan device's texture-to-texture operations outside the GS draws: stretches through the
// conversion and present pipelines, batches of rectangles, copies, palette and index conversions,
// downsampling, the circuit merge, deinterlacing, the post-effects and sharpening.
#include "GSDeviceVK.h"
#include "VKBuilders.h"

#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPCRTCRegs.h"
#include "wexlo/GS/GSPerfMon.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	// One corner of a stretched quad: position in normalised device coordinates (z 0.5, w 1), the
	// texture coordinate, padding.
	struct UtilityVertex
	{
		float x, y, z, w;
		float u, v;
		float pad[2];
	};
	static_assert(sizeof(UtilityVertex) == 32);

	// The quad of sRect (normalised) onto dRect (pixels of a `ds`-sized target), in strip order. The
	// positions are in Vulkan's clip space, whose y points down: the conversion vertex function passes
	// them on unchanged and the viewport is not flipped.
	void MakeQuad(UtilityVertex* out, const GSVector4& sRect, const GSVector4& dRect, const GSVector2i& ds)
	{
		// For a target 640 wide, x = 160 gives 2 * 160 / 640 - 1 = -0.5 and x = 640 gives 1.
		// Neither side of ds may be zero.
		const float left = 2.0f * dRect.x / ds.x - 1.0f, right = 2.0f * dRect.z / ds.x - 1.0f;
		const float top = 2.0f * dRect.y / ds.y - 1.0f, bottom = 2.0f * dRect.w / ds.y - 1.0f;
		out[0] = {left, top, 0.5f, 1.0f, sRect.x, sRect.y, {0.0f, 0.0f}};
		out[1] = {right, top, 0.5f, 1.0f, sRect.z, sRect.y, {0.0f, 0.0f}};
		out[2] = {left, bottom, 0.5f, 1.0f, sRect.x, sRect.w, {0.0f, 0.0f}};
		out[3] = {right, bottom, 0.5f, 1.0f, sRect.z, sRect.w, {0.0f, 0.0f}};
	}

	bool IsColourToDepth(ShaderConvert s)
	{
		const u32 i = static_cast<u32>(s);
		// The test relies on the enum order: whatever lies between these two values is treated as
		// a colour-to-depth shader, so a new one belongs inside this range.
		return i >= static_cast<u32>(ShaderConvert::RGBA8_TO_DEPTH32) && i <= static_cast<u32>(ShaderConvert::RGB5A1_TO_DEPTH16);
	}

	struct alignas(16) Uniforms32
	{
		u32 u[4];
		float f[4];
	};
	static_assert(sizeof(Uniforms32) == 32);
} // namespace

// The upload comes first because it may submit and restart the pass on a new command buffer.
// ApplyUtilityState then records the state into the buffer the draw goes to; the other order would
// leave the state behind in the submitted one.
void GSDeviceVK::DrawStretchRect(const GSVector4& sRect, const GSVector4& dRect, const GSVector2i& ds)
{
	UtilityVertex quad[4];
	MakeQuad(quad, sRect, dRect, ds);
	if (!IASetVertexBuffer(quad, sizeof(UtilityVertex), 4))
		return;
	ApplyUtilityState();
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	vkCmdDraw(m_current_command_buffer, 4, 1, m_vertex.start, 0);
}

// Picks the cheapest load op that keeps what has to survive. A 640x448 target drawn over 0, 0,
// 640, 448 with allow_discard needs none of its old contents; drawn over only half, it is loaded,
// or cleared if a clear is still pending.
void GSDeviceVK::BeginRenderPassForStretchRect(
	GSTextureVK* dTex, const GSVector4i& dtex_rc, const GSVector4i& dst_rc, bool allow_discard)
{
	VkAttachmentLoadOp load_op;
	if (allow_discard && dst_rc.eq(dtex_rc))
		load_op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
	else if (dTex->GetState() == GSTexture::StateCleared)
		load_op = VK_ATTACHMENT_LOAD_OP_CLEAR;
	else if (dTex->GetState() == GSTexture::StateInvalidated)
		load_op = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
	else
		load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
	// Marked dirty only after the state has chosen the load op, because from here on the pending
	// clear counts as done.
	dTex->SetState(GSTexture::StateDirty);

	VkClearValue cv{};
	VkRenderPass rp;
	if (dTex->IsDepthStencil())
	{
		rp = GetUtilityDepthRenderPass(load_op);
		cv.depthStencil = {dTex->GetClearDepth(), 0};
	}
	else
	{
		rp = dTex->GetFormat() == GSTexture::Format::RGBA8
			? GetUtilityColorRenderPass(load_op)
			: GetRenderPass(dTex->GetVkFormat(), VK_FORMAT_UNDEFINED, load_op, VK_ATTACHMENT_STORE_OP_STORE,
				  VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
				  VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
		cv.color = PlainClearColorValue(dTex);
	}
	BeginClearRenderPass(
		rp, dtex_rc, load_op == VK_ATTACHMENT_LOAD_OP_CLEAR ? &cv : nullptr, load_op == VK_ATTACHMENT_LOAD_OP_CLEAR ? 1 : 0);
}

// Common path of the single stretches: it puts the source in a readable layout, binds it, binds
// the target or goes on in the present pass, and draws one quad. An open pass is reused when the
// target has not changed.
void GSDeviceVK::DoStretchRect(GSTextureVK* sTex, const GSVector4& sRect, GSTextureVK* dTex, const GSVector4& dRect,
	VkPipeline pipeline, Filter filter, bool allow_discard)
{
	if (sTex->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
	{
		EndRenderPass();
		sTex->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
	}
	SetUtilityTexture(sTex, filter == Filter::Linear ? m_linear_sampler : m_point_sampler);
	SetPipeline(pipeline);

	// Without a destination the drawing goes into the open present pass, or nowhere when none is open.
	if (!dTex && !InRenderPass())
		return;
	const GSVector2i size = dTex ? dTex->GetSize() : GSVector2i(m_window_info.surface_width, m_window_info.surface_height);
	// Clipping makes an oversized destination count as full coverage: -8, -8, 648, 456 on a
	// 640x448 target becomes 0, 0, 640, 448, which then matches the discard test in
	// BeginRenderPassForStretchRect.
	const GSVector4i dst_rc = GSVector4i(dRect).rintersect(GSVector4i(0, 0, size.x, size.y));

	if (dTex)
	{
		if (dTex->IsDepthStencil())
			OMSetRenderTargets(nullptr, dTex, dst_rc);
		else
			OMSetRenderTargets(dTex, nullptr, dst_rc);
		if (InRenderPass() && dTex->GetState() == GSTexture::StateCleared)
			EndRenderPass();
		if (!InRenderPass())
			BeginRenderPassForStretchRect(dTex, GSVector4i(0, 0, size.x, size.y), dst_rc, allow_discard);
	}
	else
	{
		// The bits are dropped so that ApplyUtilityState leaves the viewport and scissor of the
		// command buffer alone; the cached values may belong to an earlier texture target.
		m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);
	}

	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	DrawStretchRect(sRect, dRect, size);
}

void GSDeviceVK::DoStretchRect(
	GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderConvertSelector shader, Filter filter)
{
	const u32 index = shader.PipelineIndex();
	if (index >= m_convert.size())
		return;
	// Linear filtering would mix the channels of neighbouring texels one by one, and the depth
	// packed from the result could match neither texel.
	if (IsColourToDepth(shader.Shader()))
		filter = Filter::Nearest;
	// Old contents may be discarded only when all four channels are written. With a mask such as
	// 0x7 one channel of the destination must be loaded and kept.
	DoStretchRect(static_cast<GSTextureVK*>(sTex), sRect, static_cast<GSTextureVK*>(dTex), dRect, m_convert[index], filter,
		shader.WriteMask() == 0xF);
}

void GSDeviceVK::DoStretchRect(
	GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader, Filter filter)
{
	const u32 i = static_cast<u32>(shader);
	if (i >= m_present.size())
		return;
	DoStretchRect(static_cast<GSTextureVK*>(sTex), sRect, nullptr, dRect, m_present[i], filter, true);
}

void GSDeviceVK::PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	PresentShader shader, float shaderTime, Filter filter)
{
	const u32 i = static_cast<u32>(shader);
	if (i >= m_present.size())
		return;
	const GSVector2i ts = dTex ? dTex->GetSize() : GSVector2i(m_window_info.surface_width, m_window_info.surface_height);
	const GSVector2 ss(static_cast<float>(sTex->GetWidth()), static_cast<float>(sTex->GetHeight()));
	// In order: source rectangle, destination rectangle, source size in pixels, destination size,
	// target size and its inverse, texture size and its inverse, then the time four times. A
	// source rectangle from 0 to 0.5 across a texture 640 wide gives a source width of 320.
	const float constants[24] = {sRect.x, sRect.y, sRect.z, sRect.w, dRect.x, dRect.y, dRect.z, dRect.w,
		(sRect.z - sRect.x) * ss.x, (sRect.w - sRect.y) * ss.y, dRect.z - dRect.x, dRect.w - dRect.y, static_cast<float>(ts.x),
		static_cast<float>(ts.y), 1.0f / static_cast<float>(ts.x), 1.0f / static_cast<float>(ts.y), ss.x, ss.y, 1.0f / ss.x,
		1.0f / ss.y, shaderTime, shaderTime, shaderTime, shaderTime};
	static_assert(sizeof(constants) == UTILITY_PUSH_CONSTANT_SIZE);
	// Pushed before the stretch. If the vertex upload has to submit, the restart code repeats this
	// push from its copy, so the draw still sees the values.
	SetUtilityPushConstants(constants, sizeof(constants));
	DoStretchRect(static_cast<GSTextureVK*>(sTex), sRect, static_cast<GSTextureVK*>(dTex), dRect, m_present[i], filter, true);
}

// Neighbouring entries that share source, filter and write mask go into one batch, and the order
// of the list is kept, so overlapping rectangles still land in the order given.
void GSDeviceVK::DrawMultiStretchRects(
	const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader)
{
	if (num_rects == 0)
		return;
	// The transitions happen before the first batch. One done between batches would end the pass
	// and force a new one for the same target.
	for (u32 i = 0; i < num_rects; i++)
	{
		GSTextureVK* t = static_cast<GSTextureVK*>(rects[i].src);
		if (!t)
			continue;
		if (t->GetState() == GSTexture::StateCleared)
			t->CommitClear(m_current_command_buffer);
		if (t->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
		{
			EndRenderPass();
			t->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
		}
	}
	u32 first = 0;
	// The loop runs one past the end so that the last group is flushed too. For sources A, A, B
	// with equal filters and masks it draws entries 0 and 1 at i = 2 and entry 2 at i = 3.
	for (u32 i = 1; i <= num_rects; i++)
	{
		if (i < num_rects && rects[i].src == rects[first].src && rects[i].linear == rects[first].linear &&
			(rects[i].wmask & 0xF) == (rects[first].wmask & 0xF))
			continue;
		DoMultiStretchRects(rects + first, i - first, static_cast<GSTextureVK*>(dTex), shader);
		first = i;
	}
}

void GSDeviceVK::DoMultiStretchRects(
	const MultiStretchRect* rects, u32 num_rects, GSTextureVK* dTex, ShaderConvertSelector shader)
{
	// The indices are 16 bits from one vertex base: a longer batch is drawn in parts.
	constexpr u32 MAX_RECTS_PER_DRAW = 65536 / 4;
	// 65536 / 4 is 16384 rectangles, whose last index is 65535. For 20000 rectangles the loop
	// draws 16384 and then 3616.
	if (num_rects > MAX_RECTS_PER_DRAW)
	{
		for (u32 first = 0; first < num_rects; first += MAX_RECTS_PER_DRAW)
			DoMultiStretchRects(rects + first, std::min(num_rects - first, MAX_RECTS_PER_DRAW), dTex, shader);
		return;
	}

	const u32 vertex_bytes = num_rects * 4 * sizeof(UtilityVertex);
	// The first quad takes five indices and each later one six, because its first index is
	// repeated: three rectangles give 5 + 6 + 6 = 17. This has to agree with the loop that fills
	// idx.
	const u32 index_count = num_rects * 6 - 1;
	const u32 index_bytes = index_count * sizeof(u16);
	// Both reservations are made before anything is committed. If the index part fails, the vertex
	// part is simply reserved again after the submit.
	const auto reserve = [&]
	{
		return m_vertex_stream_buffer.ReserveMemory(vertex_bytes, sizeof(UtilityVertex)) &&
			m_index_stream_buffer.ReserveMemory(index_bytes, sizeof(u16));
	};
	const bool fits =
		vertex_bytes <= m_vertex_stream_buffer.GetCurrentSize() && index_bytes <= m_index_stream_buffer.GetCurrentSize();
	if (!fits || !reserve())
	{
		if (fits)
			ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to vertex buffer");
		if (!fits || !reserve())
		{
			Console.Error("Failed to reserve space for vertices");
			return;
		}
	}

	const GSVector2i ds = dTex->GetSize();
	UtilityVertex* verts = reinterpret_cast<UtilityVertex*>(m_vertex_stream_buffer.GetCurrentHostPointer());
	u16* idx = reinterpret_cast<u16*>(m_index_stream_buffer.GetCurrentHostPointer());
	u32 n = 0;
	for (u32 k = 0; k < num_rects; k++)
	{
		MakeQuad(verts + k * 4, rects[k].src_rect, rects[k].dst_rect, ds);
		// Two rectangles give 0 1 2 3 3 4 4 5 6 7 7. The triangles between the quads have no area,
		// and the second quad starts at an even position in the strip, so its winding is that of
		// the first.
		const u16 b = static_cast<u16>(k * 4);
		// One strip, joined by degenerate triangles.
		if (k > 0)
			idx[n++] = b;
		idx[n++] = b;
		idx[n++] = static_cast<u16>(b + 1);
		idx[n++] = static_cast<u16>(b + 2);
		idx[n++] = static_cast<u16>(b + 3);
		idx[n++] = static_cast<u16>(b + 3);
	}
	m_vertex.start = m_vertex_stream_buffer.GetCurrentOffset() / sizeof(UtilityVertex);
	m_vertex.count = num_rects * 4;
	m_index.start = m_index_stream_buffer.GetCurrentOffset() / sizeof(u16);
	m_index.count = n;
	m_vertex_stream_buffer.CommitMemory(vertex_bytes);
	m_index_stream_buffer.CommitMemory(index_bytes);
	if (m_index_buffer != m_index_stream_buffer.GetBuffer())
	{
		m_index_buffer = m_index_stream_buffer.GetBuffer();
		m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
	}

	const GSVector4i whole(0, 0, ds.x, ds.y);
	OMSetRenderTargets(dTex->IsRenderTarget() ? dTex : nullptr, dTex->IsDepthStencil() ? dTex : nullptr, whole);
	// A pass left open by the previous batch on the same target goes on here. Discard is not
	// allowed, since the rectangles need not cover the target and the pixels between them have to
	// survive.
	if (!InRenderPass())
		BeginRenderPassForStretchRect(dTex, whole, whole, false);

	SetUtilityTexture(rects[0].src, rects[0].linear == 1 ? m_linear_sampler : m_point_sampler);
	const bool masked =
		shader.Variant() == 0 && (shader.Shader() == ShaderConvert::COPY || shader.Shader() == ShaderConvert::RTA_CORRECTION);
	const u32 index =
		masked ? ShaderConvertSelector(shader.Shader(), rects[0].wmask & 0xFu).PipelineIndex() : shader.PipelineIndex();
	if (index >= m_convert.size())
		return;
	SetPipeline(m_convert[index]);
	ApplyUtilityState();
	g_perfmon.Put(GSPerfMon::DrawCalls, 1);
	// Indices count from 0 within the batch and the vertex offset moves them: with m_vertex.start
	// at 100, index 8 reads vertex 108.
	vkCmdDrawIndexed(m_current_command_buffer, m_index.count, 1, m_index.start, static_cast<s32>(m_vertex.start), 0);
}

// A source with a pending clear holds one value everywhere, so if the destination is a render
// target or depth texture the copy can become a clear of the destination area. In the other cases
// an image copy is recorded outside any pass.
void GSDeviceVK::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY)
{
	if (r.left >= r.right || r.top >= r.bottom)
		return;
	GSTextureVK* const sTexVK = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	const GSVector4i dtex_rc(0, 0, dTex->GetWidth(), dTex->GetHeight());
	const bool full = r.eq(dtex_rc) && destX == 0 && destY == 0;

	if (sTex->GetState() == GSTexture::StateCleared)
	{
		if (dTex->IsRenderTargetOrDepthStencil())
		{
			if (ProcessClearsBeforeCopy(sTex, dTex, full))
				return;
			if (dTex->IsDepthStencil())
				OMSetRenderTargets(nullptr, dTex, dtex_rc);
			else
				OMSetRenderTargets(dTex, nullptr, dtex_rc);
			const GSVector4i dst_rc(destX, destY, destX + r.width(), destY + r.height());
			// The destination's own pending clear is handled by the load op, then the copied area
			// alone gets the source's value. With r 64x32 and a destination of 16, 8, the cleared
			// rectangle is 64x32 at 16, 8 and the rest keeps the destination's contents.
			BeginRenderPassForStretchRect(dTexVK, dtex_rc, dst_rc, true);
			VkClearAttachment ca{};
			if (dTex->IsDepthStencil())
			{
				ca.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
				ca.clearValue.depthStencil = {sTex->GetClearDepth(), 0};
			}
			else
			{
				ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
				ca.colorAttachment = 0;
				ca.clearValue.color = PlainClearColorValue(sTex);
			}
			const VkClearRect rc{
				{{static_cast<s32>(destX), static_cast<s32>(destY)}, {static_cast<u32>(r.width()), static_cast<u32>(r.height())}},
				0, 1};
			vkCmdClearAttachments(m_current_command_buffer, 1, &ca, 1, &rc);
			return;
		}
		// A clear outside the pass: the open pass may be the draw's on either texture.
		EndRenderPass();
		sTexVK->CommitClear(m_current_command_buffer);
	}
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);

	EndRenderPass();
	// A partial copy leaves pixels outside the area that must show the pending clear, so it is
	// carried out first. A full copy overwrites them all and skips it.
	if (dTex->GetState() == GSTexture::StateCleared && !full)
		dTexVK->CommitClear(m_current_command_buffer);
	sTexVK->SetUseFenceCounter(GetCurrentFenceCounter());
	dTexVK->SetUseFenceCounter(GetCurrentFenceCounter());
	VkImageLayout src_layout, dst_layout;
	// An image subresource has one layout at a time, so copying within one texture needs a layout
	// valid for reading and writing at once.
	if (sTexVK == dTexVK)
	{
		sTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::TransferReadWrite);
		src_layout = dst_layout = VK_IMAGE_LAYOUT_GENERAL;
	}
	else
	{
		sTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::TransferSource);
		dTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::TransferDestination);
		src_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
		dst_layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
	}
	src_layout = sTexVK->GetVkLayout();
	dst_layout = dTexVK->GetVkLayout();
	const VkImageAspectFlags aspect = dTex->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
	const VkImageCopy ic{{aspect, 0, 0, 1}, {r.left, r.top, 0}, {aspect, 0, 0, 1},
		{static_cast<s32>(destX), static_cast<s32>(destY), 0}, {static_cast<u32>(r.width()), static_cast<u32>(r.height()), 1u}};
	vkCmdCopyImage(m_current_command_buffer, sTexVK->GetImage(), src_layout, dTexVK->GetImage(), dst_layout, 1, &ic);
	dTex->SetState(GSTexture::StateDirty);
}

// Writes the palette as a single row of dSize pixels. The source position and scale travel in the
// push constants, so the source rectangle is zero and all four corners carry the same coordinate.
// A dSize of 16 picks CLUT_4, and other values pick CLUT_8.
void GSDeviceVK::UpdateCLUTTexture(
	GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize)
{
	const Uniforms32 uniforms{{offsetX, offsetY, dOffset, 0}, {sScale, 0.0f, 0.0f, 0.0f}};
	SetUtilityPushConstants(&uniforms, sizeof(uniforms));
	const ShaderConvert shader = dSize == 16 ? ShaderConvert::CLUT_4 : ShaderConvert::CLUT_8;
	const GSVector4 dRect(0.0f, 0.0f, static_cast<float>(dSize), 1.0f);
	DoStretchRect(static_cast<GSTextureVK*>(sTex), GSVector4::zero(), static_cast<GSTextureVK*>(dTex), dRect,
		m_convert[ShaderConvertSelector(shader, 0xF).PipelineIndex()], Filter::Nearest, true);
}

void GSDeviceVK::ConvertToIndexedTexture(
	GSTexture* sTex, float sScale, u32, u32, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32)
{
	const Uniforms32 uniforms{{SBW, DBW, SPSM, 0}, {sScale, 0.0f, 0.0f, 0.0f}};
	SetUtilityPushConstants(&uniforms, sizeof(uniforms));
	// The mask ignores the lowest bit: SPSM 0 and 1 both take the RGBA path, while 2 gives 2 & 0xE
	// = 2 and takes the RGB5A1 one.
	const ShaderConvert shader = (SPSM & 0xE) == 0 ? ShaderConvert::RGBA_TO_8I : ShaderConvert::RGB5A1_TO_8I;
	const GSVector4 dRect(0.0f, 0.0f, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight()));
	DoStretchRect(static_cast<GSTextureVK*>(sTex), GSVector4::zero(), static_cast<GSTextureVK*>(dTex), dRect,
		m_convert[ShaderConvertSelector(shader, 0xF).PipelineIndex()], Filter::Nearest, true);
}

void GSDeviceVK::FilteredDownsampleTexture(
	GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect)
{
	const float step = GSConfig.UserHacks_native_scaling > 2 ? 2.0f : 1.0f;
	const Uniforms32 uniforms{{static_cast<u32>(clamp_min.x), static_cast<u32>(clamp_min.y), downsample_factor, 0},
		{static_cast<float>(downsample_factor * downsample_factor), step, 0.0f, 0.0f}};
	SetUtilityPushConstants(&uniforms, sizeof(uniforms));
	DoStretchRect(static_cast<GSTextureVK*>(sTex), GSVector4::zero(), static_cast<GSTextureVK*>(dTex), dRect,
		m_convert[ShaderConvertSelector(ShaderConvert::DOWNSAMPLE_COPY, 0xF).PipelineIndex()], Filter::Nearest, true);
}

// Works in stages on dTex: sTex[1] over the background colour, an optional write-back to sTex[2],
// sTex[0] on top through a merge pipeline, then an optional write-back of the result. A stage that
// reads dTex must first end the pass that writes it.
void GSDeviceVK::DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
	const GSRegEXTBUF& EXTBUF, u32 c, Filter filter)
{
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	// FBIN selects which image is written back: 1 takes dTex before sTex[0] is merged in, 0 takes
	// it afterwards. Both need their circuit enabled and a texture in sTex[2].
	const bool feedback_write_2 = PMODE.EN2 && sTex[2] && EXTBUF.FBIN == 1;
	const bool feedback_write_1 = PMODE.EN1 && sTex[2] && EXTBUF.FBIN == 0;
	// With SLBG set the second input is not shown. It is drawn only when the write-back needs it,
	// and dTex is cleared again afterwards.
	const bool blend_background = feedback_write_2 && PMODE.SLBG;
	const u32 yuv[4] = {static_cast<u32>(EXTBUF.EMODA), static_cast<u32>(EXTBUF.EMODC), 0, 0};
	float background[4];
	for (int i = 0; i < 4; i++)
		background[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
	const VkSampler sampler = filter == Filter::Linear ? m_linear_sampler : m_point_sampler;
	const GSVector2i dsize = dTex->GetSize();
	const GSVector4i dwhole(0, 0, dsize.x, dsize.y);

	const auto used = [](GSTexture* t) {
		return t &&
			(t->GetState() == GSTexture::StateDirty || t->GetState() == GSTexture::StateCleared || t->GetClearColor() != 0);
	};
	EndRenderPass();
	const bool use0 = used(sTex[0]);
	const bool use1 = (!PMODE.SLBG || blend_background) && used(sTex[1]);
	// The inputs are cleared and made readable while no pass is open, so that binding sTex[0]
	// inside the pass further down does not have to end it.
	for (int i : {0, 1})
	{
		if (!(i == 0 ? use0 : use1))
			continue;
		GSTextureVK* t = static_cast<GSTextureVK*>(sTex[i]);
		if (t->GetState() == GSTexture::StateCleared)
			t->CommitClear(m_current_command_buffer);
		t->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
	}
	dTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ColorAttachment);

	bool dcleared = false;
	bool blitted = false;
	if (sTex[1] && (!PMODE.SLBG || blend_background) && sTex[1]->GetState() == GSTexture::StateDirty)
	{
		OMSetRenderTargets(dTex, nullptr, dwhole);
		SetUtilityTexture(sTex[1], sampler);
		BeginClearRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR), dwhole, c);
		SetPipeline(m_convert[ShaderConvertSelector(ShaderConvert::COPY, 0xF).PipelineIndex()]);
		g_perfmon.Put(GSPerfMon::TextureCopies, 1);
		DrawStretchRect(sRect[1], PMODE.SLBG ? dRect[2] : dRect[1], dsize);
		dTex->SetState(GSTexture::StateDirty);
		dcleared = true;
		blitted = true;
	}

	if (feedback_write_2)
	{
		EndRenderPass();
		GSTextureVK* const fb = static_cast<GSTextureVK*>(sTex[2]);
		const GSVector4i fwhole(0, 0, fb->GetWidth(), fb->GetHeight());
		OMSetRenderTargets(fb, nullptr, fwhole);
		if (dcleared)
			SetUtilityTexture(dTex, sampler);
		BeginRenderPassForStretchRect(fb, fwhole, GSVector4i(dRect[2]), true);
		if (dcleared)
		{
			SetPipeline(m_convert[ShaderConvertSelector(ShaderConvert::YUV, 0xF).PipelineIndex()]);
			SetUtilityPushConstants(yuv, sizeof(yuv));
			g_perfmon.Put(GSPerfMon::TextureCopies, 1);
			DrawStretchRect(GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dRect[2], fb->GetSize());
		}
		EndRenderPass();
		if (sTex[0] == sTex[2])
			fb->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
	}

	// Either nothing has been drawn yet, or the second input was drawn for the write-back alone.
	// In both cases dTex starts again from the colour c.
	if (!dcleared || blend_background)
	{
		EndRenderPass();
		OMSetRenderTargets(dTex, nullptr, dwhole);
		BeginClearRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR), dwhole, c);
		dTex->SetState(GSTexture::StateDirty);
	}
	else if (!InRenderPass())
	{
		OMSetRenderTargets(dTex, nullptr, dwhole);
		BeginRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), dwhole);
	}

	if (sTex[0] && sTex[0]->GetState() == GSTexture::StateDirty)
	{
		SetUtilityTexture(sTex[0], sampler);
		SetPipeline(m_merge[PMODE.MMOD]);
		SetUtilityPushConstants(background, sizeof(background));
		g_perfmon.Put(GSPerfMon::TextureCopies, 1);
		DrawStretchRect(sRect[0], dRect[0], dsize);
		blitted = true;
	}
	// A frame buffer reached the display: one blit of this field for the internal frame rate.
	if (blitted)
		g_perfmon.CountDisplayBlit();

	if (feedback_write_1)
	{
		EndRenderPass();
		GSTextureVK* const fb = static_cast<GSTextureVK*>(sTex[2]);
		const GSVector4i fwhole(0, 0, fb->GetWidth(), fb->GetHeight());
		SetPipeline(m_convert[ShaderConvertSelector(ShaderConvert::YUV, 0xF).PipelineIndex()]);
		SetUtilityTexture(dTex, sampler);
		SetUtilityPushConstants(yuv, sizeof(yuv));
		OMSetRenderTargets(fb, nullptr, fwhole);
		BeginRenderPass(GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), fwhole);
		g_perfmon.Put(GSPerfMon::TextureCopies, 1);
		DrawStretchRect(GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dRect[2], dsize);
	}

	EndRenderPass();
	if (dTex->GetState() == GSTexture::StateCleared)
		dTexVK->CommitClear(m_current_command_buffer);
	dTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
}

void GSDeviceVK::DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
	ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb)
{
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	const u32 i = static_cast<u32>(shader);
	if (i >= m_interlace.size())
		return;
	const GSVector4i dwhole(0, 0, dTex->GetWidth(), dTex->GetHeight());
	const GSVector4i draw_rc = GSVector4i(dRect).rintersect(dwhole);
	EndRenderPass();
	dTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ColorAttachment);
	OMSetRenderTargets(dTex, nullptr, draw_rc);
	SetUtilityTexture(sTex, filter == Filter::Linear ? m_linear_sampler : m_point_sampler);
	// With discard refused, earlier contents of dTex are loaded unless it is cleared or
	// invalidated, so pixels that this draw does not write keep their value.
	BeginRenderPassForStretchRect(dTexVK, dwhole, draw_rc, false);
	SetPipeline(m_interlace[i]);
	SetUtilityPushConstants(&cb, sizeof(cb));
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	DrawStretchRect(sRect, dRect, dTex->GetSize());
	EndRenderPass();
	dTexVK->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
}

namespace
{
	// Runs one full-size pass from sTex to dTex. The DONT_CARE load op relies on the quad covering
	// the target completely. With a null push no constants are recorded, which suits a pipeline
	// that takes none.
	template <typename Push>
	void PostEffect(GSDeviceVK& dev, GSTexture* sTex, GSTexture* dTex, VkSampler sampler, VkPipeline pipeline, const Push* push)
	{
		GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
		const GSVector4i dwhole(0, 0, dTex->GetWidth(), dTex->GetHeight());
		dev.EndRenderPass();
		dev.OMSetRenderTargets(dTex, nullptr, dwhole);
		dev.SetUtilityTexture(sTex, sampler);
		dev.BeginRenderPass(dev.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_DONT_CARE), dwhole);
		dTex->SetState(GSTexture::StateDirty);
		dev.SetPipeline(pipeline);
		if (push)
			dev.SetUtilityPushConstants(push, sizeof(*push));
		g_perfmon.Put(GSPerfMon::TextureCopies, 1);
		dev.DrawStretchRect(GSVector4(0.0f, 0.0f, 1.0f, 1.0f), GSVector4(dwhole), dTex->GetSize());
		dev.EndRenderPass();
		dTexVK->TransitionToLayout(dev.GetCurrentCommandBuffer(), GSTextureVK::Layout::ShaderReadOnly);
	}
} // namespace

void GSDeviceVK::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4])
{
	struct alignas(16) Params
	{
		float v[4];
	} p{{params[0], params[1], params[2], params[3]}};
	PostEffect(*this, sTex, dTex, m_point_sampler, m_shadeboost_pipeline, &p);
}

void GSDeviceVK::DoFXAA(GSTexture* sTex, GSTexture* dTex)
{
	PostEffect<u32>(*this, sTex, dTex, m_linear_sampler, m_fxaa_pipeline, nullptr);
}

// Works through a compute shader, so there is no framebuffer: the source is a sampled image and
// the destination a storage image. The open pass ends first because a dispatch is not allowed
// inside one.
bool GSDeviceVK::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants)
{
	GSTextureVK* const sTexVK = static_cast<GSTextureVK*>(sTex);
	GSTextureVK* const dTexVK = static_cast<GSTextureVK*>(dTex);
	g_perfmon.Put(GSPerfMon::TextureCopies, 1);
	EndRenderPass();
	const VkCommandBuffer cmd = m_current_command_buffer;
	sTexVK->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderReadOnly);
	dTexVK->TransitionToLayout(cmd, GSTextureVK::Layout::ComputeReadWrite);
	Vulkan::DescriptorSetUpdateBuilder dsub;
	dsub.AddImageDescriptorWrite(VK_NULL_HANDLE, 0, sTexVK->GetView(), sTexVK->GetVkLayout());
	dsub.AddStorageImageDescriptorWrite(VK_NULL_HANDLE, 1, dTexVK->GetView(), dTexVK->GetVkLayout());
	dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_cas_pipeline_layout, 0);
	vkCmdPushConstants(cmd, m_cas_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, CAS_PUSH_CONSTANT_SIZE, constants.data());
	vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_cas_pipelines[sharpen_only ? 1 : 0]);
	// Rounded up so that a partial group covers the edge: 1920x1080 gives 120 groups across and 68
	// down, the last row reaching beyond the image.
	vkCmdDispatch(cmd, (static_cast<u32>(dTex->GetWidth()) + 15) / 16, (static_cast<u32>(dTex->GetHeight()) + 15) / 16, 1);
	dTexVK->TransitionToLayout(cmd, GSTextureVK::Layout::ShaderReadOnly);
	// Every pixel was written: a clear still pending must not overwrite them later.
	dTex->SetState(GSTexture::StateDirty);
	return true;
}

VkClearColorValue GSDeviceVK::PlainClearColorValue(const GSTexture* t)
{
	VkClearColorValue v{};
	// R32F colour textures take their clear value from the clear depth, placed in the red channel,
	// rather than from the packed colour.
	if (t->IsDepthStencil() || t->GetFormat() == GSTexture::Format::R32F)
	{
		v.float32[0] = t->GetClearDepth();
		return v;
	}
	const u32 c = t->GetClearColor();
	// Byte 0 is red: 0x80FF0000 gives red 0, green 0, blue 1 and alpha 0.502.
	for (int i = 0; i < 4; i++)
		v.float32[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
	return v;
}
