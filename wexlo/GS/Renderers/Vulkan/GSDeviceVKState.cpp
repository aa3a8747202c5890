// The Vulkan device's draw state: what is bound is cached and only changes reach the command buffer,
// when a draw applies them; the uploads of vertices and indices; and the submission that keeps an
// open render pass going.
#include "GSDeviceVK.h"
#include "VKBuilders.h"

#include "common/Console.h"
#include "wexlo/GS/GSConfig.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr u32 NVIDIA_VENDOR_ID = 0x10DE;
} // namespace

// Rebinding goes in three steps: pick a framebuffer if the targets or the feedback mode changed,
// deal with pending clears if an open pass goes on, then move the images to the layouts the next
// pass needs. No pass is begun here: callers check InRenderPass() afterwards and begin one
// themselves.
void GSDeviceVK::OMSetRenderTargets(
	GSTexture* rt, GSTexture* ds, const GSVector4i& scissor, FeedbackLoopFlag feedback_loop, const GSVector2i& size)
{
	GSTextureVK* const vkRt = static_cast<GSTextureVK*>(rt);
	GSTextureVK* const vkDs = static_cast<GSTextureVK*>(ds);

	if (m_current_render_target != vkRt || m_current_depth_target != vkDs ||
		m_current_framebuffer_feedback_loop != feedback_loop || m_current_framebuffer == VK_NULL_HANDLE)
	{
		// A render pass instance is tied to the framebuffer it began with, so the open pass ends
		// before another framebuffer is chosen.
		EndRenderPass();
		const bool depth_feedback = (feedback_loop & (FeedbackLoopFlag_ReadDS | FeedbackLoopFlag_ReadAndWriteDS)) != 0;
		if (vkRt)
			m_current_framebuffer =
				vkRt->GetLinkedFramebuffer(vkDs, (feedback_loop & FeedbackLoopFlag_ReadAndWriteRT) != 0, depth_feedback);
		else if (vkDs)
			m_current_framebuffer = vkDs->GetLinkedFramebuffer(nullptr, false, depth_feedback);
		else
			m_current_framebuffer = m_null_framebuffer;
	}
	else if (InRenderPass())
	{
		// Same targets inside an open pass: their pending clears happen now.
		if (GetVendorID() == NVIDIA_VENDOR_ID)
		{
			for (GSTextureVK* t : {vkRt, vkDs})
			{
				if (!t)
					continue;
				if (t->GetState() == GSTexture::StateCleared)
				{
					// Ending the pass leaves the texture in StateCleared, so the clear is still
					// pending and whoever begins the next pass has to carry it out, as
					// BeginRenderPassForStretchRect does with a CLEAR load op.
					EndRenderPass();
					// A barrier within the layout, so the pass's writes are ordered before the clear.
					const GSTextureVK::Layout layout = t->GetLayout();
					t->TransitionSubresourcesToLayout(m_current_command_buffer, 0, 1, layout, layout);
				}
				else if (t->GetState() == GSTexture::StateInvalidated)
				{
					t->SetState(GSTexture::StateDirty);
				}
			}
		}
		else
		{
			VkClearAttachment cas[2];
			u32 n = 0;
			if (vkRt && vkRt->GetState() == GSTexture::StateCleared)
			{
				cas[n++] = {VK_IMAGE_ASPECT_COLOR_BIT, 0, {.color = GetClearColorValue(vkRt)}};
				vkRt->SetState(GSTexture::StateDirty);
			}
			if (vkDs && vkDs->GetState() == GSTexture::StateCleared)
			{
				VkClearValue cv{};
				cv.depthStencil = {vkDs->GetClearDepth(), 0};
				cas[n++] = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, cv};
				vkDs->SetState(GSTexture::StateDirty);
			}
			for (GSTextureVK* t : {vkRt, vkDs})
			{
				if (t && t->GetState() == GSTexture::StateInvalidated)
					t->SetState(GSTexture::StateDirty);
			}
			if (n > 0)
			{
				// The clear covers the whole target whatever the scissor is, because
				// vkCmdClearAttachments takes its area from this rectangle alone. Colour decides
				// the size when both targets are bound.
				const GSTextureVK* sized = vkRt ? vkRt : vkDs;
				const VkClearRect rc{{{0, 0}, {static_cast<u32>(sized->GetWidth()), static_cast<u32>(sized->GetHeight())}}, 0, 1};
				vkCmdClearAttachments(m_current_command_buffer, n, cas, 1, &rc);
			}
		}
	}

	m_current_render_target = vkRt;
	m_current_depth_target = vkDs;
	m_current_framebuffer_feedback_loop = feedback_loop;

	// Layout changes are recorded only outside a pass. When the same targets go on in an open
	// pass, the images stay in the layouts they were given before it began.
	if (!InRenderPass())
	{
		if (vkRt)
		{
			if (feedback_loop & FeedbackLoopFlag_ReadAndWriteRT)
			{
				if (GetVendorID() == NVIDIA_VENDOR_ID && vkRt->GetState() == GSTexture::StateCleared)
					vkRt->CommitClear(m_current_command_buffer);
				if (vkRt->GetLayout() != GSTextureVK::Layout::FeedbackLoop)
				{
					// Bit n of the dirty flags stands for texture slot n, so 0x4 is slot 2 and 0x1
					// is slot 0. The descriptor stores the image layout, so a slot showing this
					// target has to be written again once the layout changes.
					m_dirty_flags |= 0x4u | (m_tfx_textures[0] == vkRt ? 0x1u : 0u);
					vkRt->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::FeedbackLoop);
				}
			}
			else
			{
				vkRt->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ColorAttachment);
			}
		}
		if (vkDs)
		{
			if (feedback_loop & FeedbackLoopFlag_ReadAndWriteDS)
			{
				if (GetVendorID() == NVIDIA_VENDOR_ID && vkDs->GetState() == GSTexture::StateCleared)
					vkDs->CommitClear(m_current_command_buffer);
				if (vkDs->GetLayout() != GSTextureVK::Layout::FeedbackLoop)
				{
					m_dirty_flags |= 0x10u | (m_tfx_textures[0] == vkDs ? 0x1u : 0u);
					vkDs->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::FeedbackLoop);
				}
			}
			else if (feedback_loop & FeedbackLoopFlag_ReadDS)
			{
				// Depth that is bound and read at the same time needs a layout valid for both
				// uses, which is the feedback layout where the feature exists and General
				// otherwise.
				const GSTextureVK::Layout want =
					m_feature_flags.depth_feedback ? GSTextureVK::Layout::FeedbackLoop : GSTextureVK::Layout::General;
				if (vkDs->GetLayout() != want)
				{
					m_dirty_flags |= 0x1u;
					vkDs->TransitionToLayout(m_current_command_buffer, want);
				}
			}
			else
			{
				vkDs->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::DepthStencilAttachment);
			}
		}
	}

	// The size argument counts only when both targets are null. For a 640x448 target the viewport
	// is 0, 0, 640, 448, with a depth range of 0 to 1.
	const GSVector2i vp_size = vkRt ? vkRt->GetSize() : vkDs ? vkDs->GetSize() : size;
	SetViewport(VkViewport{0.0f, 0.0f, static_cast<float>(vp_size.x), static_cast<float>(vp_size.y), 0.0f, 1.0f});
	SetScissor(scissor);
}

// This setter and the ones like it only record a value and raise its dirty bit; ApplyTFXState or
// ApplyUtilityState turns it into a command later. Setting an equal value leaves the bits alone.
void GSDeviceVK::SetViewport(const VkViewport& viewport)
{
	if (std::memcmp(&viewport, &m_viewport, sizeof(viewport)) == 0)
		return;
	m_viewport = viewport;
	m_dirty_flags |= DIRTY_FLAG_VIEWPORT;
}

void GSDeviceVK::SetScissor(const GSVector4i& scissor)
{
	if (m_scissor.eq(scissor))
		return;
	m_scissor = scissor;
	m_dirty_flags |= DIRTY_FLAG_SCISSOR;
}

void GSDeviceVK::SetPipeline(VkPipeline pipeline)
{
	if (m_current_pipeline == pipeline)
		return;
	m_current_pipeline = pipeline;
	m_dirty_flags |= DIRTY_FLAG_PIPELINE;
}

void GSDeviceVK::SetBlendConstants(u8 color)
{
	if (m_blend_constant_color == color)
		return;
	m_blend_constant_color = color;
	m_dirty_flags |= DIRTY_FLAG_BLEND_CONSTANTS;
}

void GSDeviceVK::SetLineWidth(float width)
{
	if (m_current_line_width == width)
		return;
	m_current_line_width = width;
	m_dirty_flags |= DIRTY_FLAG_LINE_WIDTH;
}

void GSDeviceVK::SetVSConstantBuffer(const GSHWDrawConfig::VSConstantBuffer& cb)
{
	if (std::memcmp(&m_vs_cb_cache, &cb, sizeof(cb)) == 0)
		return;
	std::memcpy(static_cast<void*>(&m_vs_cb_cache), &cb, sizeof(cb));
	m_dirty_flags |= DIRTY_FLAG_VS_CONSTANT_BUFFER;
}

void GSDeviceVK::SetPSConstantBuffer(const GSHWDrawConfig::PSConstantBuffer& cb)
{
	if (std::memcmp(&m_ps_cb_cache, &cb, sizeof(cb)) == 0)
		return;
	std::memcpy(static_cast<void*>(&m_ps_cb_cache), &cb, sizeof(cb));
	m_dirty_flags |= DIRTY_FLAG_PS_CONSTANT_BUFFER;
}

void GSDeviceVK::SetVSPushConstants(const void* data, u32 size)
{
	// Missing words stay zero, so a 4-byte push of 7 is cached as {7, 0} and replaces an earlier
	// second word. Bytes past the eighth are dropped.
	std::array<u32, 2> v{};
	std::memcpy(v.data(), data, std::min<u32>(size, sizeof(v)));
	if (v == m_vs_push_constants)
		return;
	m_vs_push_constants = v;
	m_dirty_flags |= DIRTY_FLAG_VS_PUSH_CONSTANTS;
}

// Unlike the cached setters, this records the push at once. The copy is kept so that
// ExecuteCommandBufferAndRestartRenderPass can repeat it in a new command buffer, where push
// constants start undefined.
void GSDeviceVK::SetUtilityPushConstants(const void* data, u32 size)
{
	m_utility_push_constant_size = std::min<u32>(size, UTILITY_PUSH_CONSTANT_SIZE);
	std::memcpy(m_utility_push_constants.data(), data, m_utility_push_constant_size);
	vkCmdPushConstants(m_current_command_buffer, m_utility_pipeline_layout,
		VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, size, data);
}

// With check_state false neither a pending clear nor the layout is looked at, so the caller must
// have dealt with both before the texture is drawn with.
void GSDeviceVK::PSSetShaderResource(int i, GSTexture* sr, bool check_state)
{
	GSTextureVK* vkTex = static_cast<GSTextureVK*>(sr);
	bool transitioned = false;
	if (vkTex)
	{
		if (check_state)
		{
			if (vkTex->GetState() == GSTexture::StateCleared)
				vkTex->CommitClear(m_current_command_buffer);
			if (vkTex->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
			{
				EndRenderPass();
				vkTex->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
				transitioned = true;
			}
		}
		vkTex->SetUseFenceCounter(GetCurrentFenceCounter());
	}
	else
	{
		// Slots hold the null texture rather than nullptr, because ApplyTFXState and the restart
		// code dereference them without checking.
		vkTex = m_null_texture.get();
	}
	// The slot is also marked when only the layout changed, since the descriptor written earlier
	// names the old layout.
	if (transitioned || m_tfx_textures[i] != vkTex)
	{
		m_tfx_textures[i] = vkTex;
		m_dirty_flags |= 1u << i;
	}
}

void GSDeviceVK::PSSetSampler(GSHWDrawConfig::SamplerSelector sel)
{
	if (m_tfx_sampler_sel == sel.key)
		return;
	m_tfx_sampler_sel = sel.key;
	m_tfx_sampler = GetSampler(sel);
	// Slot 0 is the only one that ApplyTFXState writes with a sampler, so a new sampler means
	// writing that slot again.
	m_dirty_flags |= 0x1u;
}

// Bringing the texture to the read-only layout may end the open pass. Call this before beginning
// the pass it is drawn in, or transition the texture beforehand, as DrawMultiStretchRects does.
void GSDeviceVK::SetUtilityTexture(GSTexture* tex, VkSampler sampler)
{
	GSTextureVK* vkTex = static_cast<GSTextureVK*>(tex);
	if (vkTex)
	{
		if (vkTex->GetState() == GSTexture::StateCleared)
			vkTex->CommitClear(m_current_command_buffer);
		if (vkTex->GetLayout() != GSTextureVK::Layout::ShaderReadOnly)
		{
			EndRenderPass();
			vkTex->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ShaderReadOnly);
		}
		vkTex->SetUseFenceCounter(GetCurrentFenceCounter());
	}
	else
	{
		vkTex = m_null_texture.get();
	}
	if (m_utility_texture == vkTex && m_utility_sampler == sampler)
		return;
	m_utility_texture = vkTex;
	m_utility_sampler = sampler;
	m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
}

namespace
{
	// Reserves `bytes` in `buffer`: a first failure submits and retries once. An upload larger than the
	// whole buffer can never be served: it is refused at once and the draw is skipped.
	bool ReserveOrSubmit(GSDeviceVK& dev, VKStreamBuffer& buffer, u64 bytes, u32 alignment, const char* reason)
	{
		// The test is made in 64 bits, before the casts to u32 below, so a size over 4 GiB cannot
		// wrap to a small one that seems to fit.
		if (bytes <= buffer.GetCurrentSize())
		{
			if (buffer.ReserveMemory(static_cast<u32>(bytes), alignment))
				return true;
			dev.ExecuteCommandBufferAndRestartRenderPass(false, reason);
			if (buffer.ReserveMemory(static_cast<u32>(bytes), alignment))
				return true;
		}
		Console.Error("Failed to reserve space for vertices");
		return false;
	}
} // namespace

// The position of the uploaded vertices is left in m_vertex for the draw call. On false nothing
// was written or committed, and the caller has to skip its draw.
bool GSDeviceVK::IASetVertexBuffer(const void* vertex, size_t stride, size_t count, size_t align_multiplier)
{
	const u64 size = static_cast<u64>(stride) * count;
	if (!ReserveOrSubmit(
			*this, m_vertex_stream_buffer, size, static_cast<u32>(stride * align_multiplier), "Uploading bytes to vertex buffer"))
		return false;
	// The offset is aligned to a multiple of stride, so the division is exact: 96 bytes at a
	// stride of 32 gives first vertex 3. It is read before CommitMemory moves past this data.
	m_vertex.start = m_vertex_stream_buffer.GetCurrentOffset() / static_cast<u32>(stride);
	m_vertex.count = static_cast<u32>(count);
	std::memcpy(m_vertex_stream_buffer.GetCurrentHostPointer(), vertex, size);
	m_vertex_stream_buffer.CommitMemory(static_cast<u32>(size));
	return true;
}

bool GSDeviceVK::IASetIndexBuffer(const void* index, size_t count)
{
	const u64 size = static_cast<u64>(count) * sizeof(u16);
	if (!ReserveOrSubmit(*this, m_index_stream_buffer, size, sizeof(u16), "Uploading bytes to index buffer"))
		return false;
	m_index.start = m_index_stream_buffer.GetCurrentOffset() / sizeof(u16);
	m_index.count = static_cast<u32>(count);
	std::memcpy(m_index_stream_buffer.GetCurrentHostPointer(), index, size);
	m_index_stream_buffer.CommitMemory(static_cast<u32>(size));
	// The buffer is bound at offset 0 and draws pass their own start index, so later uploads need
	// no new bind unless the handle differs.
	if (m_index_buffer != m_index_stream_buffer.GetBuffer())
	{
		m_index_buffer = m_index_stream_buffer.GetBuffer();
		m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
	}
	return true;
}

namespace
{
	// The state both kinds of draw apply from the same bits.
	void ApplyCommonState(GSDeviceVK& dev, VkCommandBuffer cmd, u32 flags, VkBuffer index_buffer, VkPipeline pipeline,
		const VkViewport& viewport, const GSVector4i& scissor, u8 blend_constant, float line_width)
	{
		// Nothing is bound before the first pipeline or index buffer exists.
		if ((flags & GSDeviceVK::DIRTY_FLAG_INDEX_BUFFER) && index_buffer != VK_NULL_HANDLE)
			vkCmdBindIndexBuffer(cmd, index_buffer, 0, VK_INDEX_TYPE_UINT16);
		if ((flags & GSDeviceVK::DIRTY_FLAG_PIPELINE) && pipeline != VK_NULL_HANDLE)
			vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
		if (flags & GSDeviceVK::DIRTY_FLAG_VIEWPORT)
			vkCmdSetViewport(cmd, 0, 1, &viewport);
		if (flags & GSDeviceVK::DIRTY_FLAG_SCISSOR)
		{
			// The rectangle may be empty or inverted. A negative width cast to u32 would become a
			// huge extent, so it is clamped to 0.
			const VkRect2D rc{{scissor.left, scissor.top},
				{static_cast<u32>(std::max(scissor.width(), 0)), static_cast<u32>(std::max(scissor.height(), 0))}};
			vkCmdSetScissor(cmd, 0, 1, &rc);
		}
		if (flags & GSDeviceVK::DIRTY_FLAG_BLEND_CONSTANTS)
		{
			// 128 stands for 1.0, so 64 gives 0.5 and 255 gives about 1.99.
			const float c = static_cast<float>(blend_constant) / 128.0f;
			const float constants[4] = {c, c, c, c};
			vkCmdSetBlendConstants(cmd, constants);
		}
		if (flags & GSDeviceVK::DIRTY_FLAG_LINE_WIDTH)
			vkCmdSetLineWidth(cmd, line_width);
		(void)dev;
	}
} // namespace

// Brings the command buffer up to date for a GS draw. When a uniform buffer is full it submits
// once and calls itself with already_execed set, so a second failure returns false instead of
// looping.
bool GSDeviceVK::ApplyTFXState(bool already_execed)
{
	if (m_current_pipeline_layout == 1 && m_dirty_flags == 0)
		return true;

	const VkCommandBuffer cmd = m_current_command_buffer;
	// This is a working copy: later steps add bits to it for this call only, while the utility
	// texture bit stays pending in m_dirty_flags for ApplyUtilityState.
	u32 flags = m_dirty_flags;
	m_dirty_flags &= ~(0x3FFFFu & ~DIRTY_FLAG_UTILITY_TEXTURE);

	const u32 alignment = static_cast<u32>(GetDeviceLimits().minUniformBufferOffsetAlignment);
	if (flags & DIRTY_FLAG_VS_CONSTANT_BUFFER)
	{
		if (!m_vertex_uniform_stream_buffer.ReserveMemory(VS_CONSTANT_BUFFER_SIZE, alignment))
		{
			if (already_execed)
			{
				Console.Error("VK: Failed to reserve vertex uniform space");
				return false;
			}
			ExecuteCommandBufferAndRestartRenderPass(false, "Ran out of vertex uniform space");
			return ApplyTFXState(true);
		}
		std::memcpy(m_vertex_uniform_stream_buffer.GetCurrentHostPointer(), &m_vs_cb_cache, VS_CONSTANT_BUFFER_SIZE);
		// Constants go to a new place in the stream buffer each time, so earlier draws keep
		// theirs. Only the dynamic offset changes, and the descriptor set has to be bound again to
		// pass it on.
		m_tfx_dynamic_offsets[0] = m_vertex_uniform_stream_buffer.GetCurrentOffset();
		m_vertex_uniform_stream_buffer.CommitMemory(VS_CONSTANT_BUFFER_SIZE);
		flags |= DIRTY_FLAG_TFX_UBO;
	}
	if (flags & DIRTY_FLAG_PS_CONSTANT_BUFFER)
	{
		if (!m_fragment_uniform_stream_buffer.ReserveMemory(PS_CONSTANT_BUFFER_SIZE, alignment))
		{
			if (already_execed)
			{
				Console.Error("VK: Failed to reserve pixel uniform space");
				return false;
			}
			ExecuteCommandBufferAndRestartRenderPass(false, "Ran out of pixel uniform space");
			return ApplyTFXState(true);
		}
		std::memcpy(m_fragment_uniform_stream_buffer.GetCurrentHostPointer(), &m_ps_cb_cache, PS_CONSTANT_BUFFER_SIZE);
		m_tfx_dynamic_offsets[1] = m_fragment_uniform_stream_buffer.GetCurrentOffset();
		m_fragment_uniform_stream_buffer.CommitMemory(PS_CONSTANT_BUFFER_SIZE);
		flags |= DIRTY_FLAG_TFX_UBO;
	}

	// 1 means that the TFX layout was used last and 2 the utility layout. After a switch the
	// earlier TFX descriptors cannot be relied on, so the bits of the texture slots are added
	// below whether or not the textures changed.
	if (m_current_pipeline_layout != 1)
	{
		m_current_pipeline_layout = 1;
		// The targets read by the shader only stay while they are in a layout it can read.
		for (u32 slot : {2u, 4u})
		{
			// A target left in ColorAttachment, for example, is replaced by the null texture here,
			// because a descriptor must name a layout the shader can read.
			const GSTextureVK::Layout l = m_tfx_textures[slot]->GetLayout();
			if (l != GSTextureVK::Layout::ShaderReadOnly && l != GSTextureVK::Layout::FeedbackLoop)
				m_tfx_textures[slot] = m_null_texture.get();
		}
		flags |= 0x200FFu;
	}

	if (flags & DIRTY_FLAG_TFX_UBO)
	{
		vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 0, 1, &m_tfx_ubo_descriptor_set, 2,
			m_tfx_dynamic_offsets.data());
	}
	if ((flags & DIRTY_FLAG_VS_PUSH_CONSTANTS) && m_feature_flags.vs_expand)
	{
		const u32 push[4] = {m_vs_push_constants[0], m_vs_push_constants[1], 0, 0};
		vkCmdPushConstants(cmd, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(push), push);
	}
	if (flags & DIRTY_TFX_TEXTURES)
	{
		const bool input_attachments = m_feature_flags.texture_barrier && !UseFeedbackLoopLayout();
		Vulkan::DescriptorSetUpdateBuilder dsub;
		for (u32 i = 0; i < NUM_TFX_TEXTURES; i++)
		{
			if (!(flags & (1u << i)))
				continue;
			GSTextureVK* t = m_tfx_textures[i];
			switch (i)
			{
				case 0:
					dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 0, t->GetView(), m_tfx_sampler, t->GetVkLayout());
					break;
				case 2:
				case 4:
					if (input_attachments)
						dsub.AddInputAttachmentDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout());
					else
						dsub.AddImageDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout());
					break;
				case 5:
				case 6: dsub.AddStorageImageDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout()); break;
				default: dsub.AddImageDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout()); break;
			}
		}
		// Push descriptors are written into the command buffer itself, which is why the writes
		// above name no descriptor set. Slots that are not flagged keep what was pushed before.
		dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 1);
	}

	ApplyCommonState(*this, cmd, flags, m_index_buffer, m_current_pipeline, m_viewport, m_scissor, m_blend_constant_color,
		m_current_line_width);
	return true;
}

bool GSDeviceVK::ApplyUtilityState()
{
	if (m_current_pipeline_layout == 2 && m_dirty_flags == 0)
		return true;

	const VkCommandBuffer cmd = m_current_command_buffer;
	const u32 flags = m_dirty_flags;
	m_dirty_flags &= ~0x7F00u;

	if (m_current_pipeline_layout != 2 || (flags & DIRTY_FLAG_UTILITY_TEXTURE))
	{
		m_current_pipeline_layout = 2;
		Vulkan::DescriptorSetUpdateBuilder dsub;
		dsub.AddCombinedImageSamplerDescriptorWrite(
			VK_NULL_HANDLE, 0, m_utility_texture->GetView(), m_utility_sampler, m_utility_texture->GetVkLayout());
		dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_utility_pipeline_layout, 0);
	}

	ApplyCommonState(*this, cmd, flags, m_index_buffer, m_current_pipeline, m_viewport, m_scissor, m_blend_constant_color,
		m_current_line_width);
	return true;
}

void GSDeviceVK::BeginRenderPass(VkRenderPass rp, const GSVector4i& rect)
{
	BeginClearRenderPass(rp, rect, nullptr, 0);
}

void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& rect, const VkClearValue* cv, u32 cv_count)
{
	EndRenderPass();
	m_current_render_pass = rp;
	m_current_render_pass_area = rect;
	const VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, rp, m_current_framebuffer,
		{{rect.x, rect.y}, {static_cast<u32>(rect.width()), static_cast<u32>(rect.height())}}, cv_count, cv};
	if (cv_count == 0)
		m_command_buffer_render_passes++;
	vkCmdBeginRenderPass(m_current_command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
}

void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& rect, u32 clear_color)
{
	VkClearValue cv{};
	// The lowest byte is red: 0xFF000080 gives red 0.502, green 0, blue 0 and alpha 1.
	for (int i = 0; i < 4; i++)
		cv.color.float32[i] = static_cast<float>((clear_color >> (8 * i)) & 0xFF) / 255.0f;
	BeginClearRenderPass(rp, rect, &cv, 1);
}

void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& rect, float depth, u8 stencil)
{
	VkClearValue cv{};
	cv.depthStencil = {depth, stencil};
	BeginClearRenderPass(rp, rect, &cv, 1);
}

// Submits in the middle of a draw's setup and puts the recording back where it was: textures,
// utility push constants, targets, scissor and pass. The command buffer is a new one afterwards,
// so a handle read before the call must not be used again.
void GSDeviceVK::ExecuteCommandBufferAndRestartRenderPass(bool wait, const char* reason)
{
	if (!m_is_presenting)
		Console.Warning("VK: Executing command buffer due to '%s'", reason);
	// The draw that ran out of space has already chosen its textures: they are bound again on the new
	// draw buffer (the reset marks every slot) instead of the null texture the reset leaves.
	const std::array<GSTextureVK*, NUM_TFX_TEXTURES> textures = m_tfx_textures;
	GSTextureVK* const utility_texture = m_utility_texture;
	const auto restore_textures = [&]
	{
		m_tfx_textures = textures;
		m_utility_texture = utility_texture;
		for (GSTextureVK* t : textures)
			t->SetUseFenceCounter(GetCurrentFenceCounter());
		utility_texture->SetUseFenceCounter(GetCurrentFenceCounter());
		if (m_utility_push_constant_size != 0)
		{
			vkCmdPushConstants(m_current_command_buffer, m_utility_pipeline_layout,
				VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, m_utility_push_constant_size,
				m_utility_push_constants.data());
		}
	};
	// Inside the present pass the drawing goes on in the swap-chain image, which has no target of its own.
	if (m_is_presenting)
	{
		ExecuteCommandBufferAndRestartPresent(wait, "%s", reason);
		restore_textures();
		return;
	}
	if (!InRenderPass())
	{
		ExecuteCommandBuffer(wait);
		restore_textures();
		return;
	}
	// These copies are taken before the pass ends and the buffer is submitted, because either step
	// may reset the members they come from.
	const VkRenderPass render_pass = m_current_render_pass;
	const GSVector4i area = m_current_render_pass_area;
	GSTextureVK* const rt = m_current_render_target;
	GSTextureVK* const ds = m_current_depth_target;
	const FeedbackLoopFlag feedback = static_cast<FeedbackLoopFlag>(m_current_framebuffer_feedback_loop);
	const GSVector4i scissor = m_scissor;
	EndRenderPass();
	ExecuteCommandBuffer(wait);
	restore_textures();
	OMSetRenderTargets(rt, ds, scissor, feedback);
	// The pass is looked up anew because the original may have cleared on load. BeginRenderPass
	// hands over no clear values, and a second clear would wipe what was drawn before the submit.
	BeginRenderPass(GetRenderPassForRestarting(render_pass), area);
}
