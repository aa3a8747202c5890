// The Vulkan device's render passes, all of one subpass and at most one colour and one depth
// attachment, made from a 32-bit key into a cache that keeps them for the device's life; the fixed set
// made at creation; the texture formats; the streaming buffers.
#include "GSDeviceVK.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <cstdarg>
#include <cstring>

namespace
{
	// The two highest fields of the key. CreateCachedRenderPass reads the rest as bits 0-7 colour
	// format, 8-15 depth format, 16-17 colour load, 18 colour store, 19-20 depth load, 21 depth
	// store, 22-23 stencil load and 24 stencil store. MakeRenderPassKey has to pack them in the
	// same places.
	constexpr u32 KEY_COLOR_FEEDBACK = 1u << 25;
	constexpr u32 KEY_DEPTH_SAMPLING = 1u << 26;
} // namespace

VkRenderPass GSDeviceVK::GetRenderPass(VkFormat color_format, VkFormat depth_format, VkAttachmentLoadOp color_load,
	VkAttachmentStoreOp color_store, VkAttachmentLoadOp depth_load, VkAttachmentStoreOp depth_store,
	VkAttachmentLoadOp stencil_load, VkAttachmentStoreOp stencil_store, bool color_feedback_loop, bool depth_sampling)
{
	return GetRenderPass(MakeRenderPassKey(color_format, depth_format, color_load, color_store, depth_load, depth_store,
		stencil_load, stencil_store, color_feedback_loop, depth_sampling));
}

// Equal keys give the same handle, and the cache owns it, so callers must not destroy it. A failed
// creation returns null and is not cached, unlike in GetSampler, so the next request tries again.
VkRenderPass GSDeviceVK::GetRenderPass(RenderPassCacheKey key)
{
	const auto it = m_render_pass_cache.find(key);
	if (it != m_render_pass_cache.end())
		return it->second;
	return CreateCachedRenderPass(key);
}

// Unpacks the key into attachments, references and dependencies. Key 0x1B10025, for example, has
// 0x25 or 37 in its low byte, which is VK_FORMAT_R8G8B8A8_UNORM, and 0 in the next, so no depth;
// bits 16-17 hold 1 for clear and bit 18 holds 0 for store. The remaining set bits say don't care
// for depth and stencil.
VkRenderPass GSDeviceVK::CreateCachedRenderPass(RenderPassCacheKey key)
{
	// Eight bits are enough for core formats such as VK_FORMAT_D32_SFLOAT_S8_UINT, which is 130.
	// Formats added by extensions have far larger values and would be cut off.
	const VkFormat color_format = static_cast<VkFormat>(key & 0xFF);
	const VkFormat depth_format = static_cast<VkFormat>((key >> 8) & 0xFF);
	const bool color_feedback = (key & KEY_COLOR_FEEDBACK) != 0;
	const bool depth_sampling = (key & KEY_DEPTH_SAMPLING) != 0;
	const bool feedback_mode = UseFeedbackLoopLayout();
	const bool framebuffer_fetch = m_feature_flags.framebuffer_fetch;

	VkAttachmentDescription attachments[2] = {};
	VkAttachmentReference color_reference{};
	VkAttachmentReference depth_reference{};
	VkAttachmentReference input_references[2] = {};
	VkSubpassDependency dependencies[2] = {};
	u32 num_attachments = 0;
	u32 num_inputs = 0;
	u32 num_dependencies = 0;
	// The dependencies below go from subpass 0 to itself. Vulkan requires the by-region flag for
	// that between framebuffer stages, and the feedback-loop flag where an attachment is read in
	// the feedback-loop layout. A barrier recorded inside the pass has to use matching flags.
	const VkDependencyFlags dependency_flags =
		VK_DEPENDENCY_BY_REGION_BIT | (feedback_mode ? static_cast<VkDependencyFlags>(VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT) : 0u);

	// A feedback flag without its attachment has nothing to read back, so it adds nothing.
	const bool has_color = color_format != VK_FORMAT_UNDEFINED;
	const bool has_depth = depth_format != VK_FORMAT_UNDEFINED;

	if (has_color)
	{
		// A target that is read and written in one pass needs a layout that permits both.
		// COLOR_ATTACHMENT_OPTIMAL permits no shader reads, so it serves only the passes without
		// feedback.
		const VkImageLayout layout = color_feedback
			? (feedback_mode ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL)
			: VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
		VkAttachmentDescription& a = attachments[num_attachments];
		a.format = color_format;
		a.samples = VK_SAMPLE_COUNT_1_BIT;
		a.loadOp = static_cast<VkAttachmentLoadOp>((key >> 16) & 3);
		a.storeOp = static_cast<VkAttachmentStoreOp>((key >> 18) & 1);
		a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
		a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
		// With equal initial and final layouts the pass makes no transition. The image must
		// already be in this layout when the pass begins, and it is still in it afterwards.
		a.initialLayout = layout;
		a.finalLayout = layout;
		color_reference = {num_attachments, layout};

		if (color_feedback)
		{
			// In the feedback-loop layout the shader samples the target through an image
			// descriptor, so it is not an input attachment. Otherwise it is listed here; when both
			// targets are read back, colour is input 0 and depth is input 1.
			if (!feedback_mode)
				input_references[num_inputs++] = {num_attachments, layout};
			// This self-dependency is what permits a pipeline barrier inside the pass, so that
			// earlier colour writes become visible to the fragment shader. With framebuffer fetch
			// none is declared, and no such barrier may then be recorded.
			if (!framebuffer_fetch)
			{
				VkSubpassDependency& d = dependencies[num_dependencies++];
				d.srcSubpass = 0;
				d.dstSubpass = 0;
				d.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
				d.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
				d.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
				d.dstAccessMask = feedback_mode ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
				d.dependencyFlags = dependency_flags;
			}
		}
		num_attachments++;
	}

	if (has_depth)
	{
		// Depth takes the feedback-loop layout only if depth_feedback is on as well. A device that
		// uses that layout for colour alone therefore reads depth in General.
		const VkImageLayout layout = depth_sampling
			? ((m_feature_flags.depth_feedback && feedback_mode) ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
																 : VK_IMAGE_LAYOUT_GENERAL)
			: VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
		// Depth is attachment 1 beside a colour target and attachment 0 without one. A framebuffer
		// for the pass has to list its views in the same order, colour first.
		VkAttachmentDescription& a = attachments[num_attachments];
		a.format = depth_format;
		a.samples = VK_SAMPLE_COUNT_1_BIT;
		a.loadOp = static_cast<VkAttachmentLoadOp>((key >> 19) & 3);
		a.storeOp = static_cast<VkAttachmentStoreOp>((key >> 21) & 1);
		a.stencilLoadOp = static_cast<VkAttachmentLoadOp>((key >> 22) & 3);
		a.stencilStoreOp = static_cast<VkAttachmentStoreOp>((key >> 24) & 1);
		a.initialLayout = layout;
		a.finalLayout = layout;
		depth_reference = {num_attachments, layout};

		if (depth_sampling)
		{
			if (!feedback_mode)
				input_references[num_inputs++] = {num_attachments, layout};
			if (!framebuffer_fetch)
			{
				VkSubpassDependency& d = dependencies[num_dependencies++];
				d.srcSubpass = 0;
				d.dstSubpass = 0;
				// Depth may be written before or after the fragment shader runs, depending on the
				// pipeline, so both test stages are named as the source.
				d.srcStageMask = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
				d.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
				d.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
				d.dstAccessMask = feedback_mode ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
				d.dependencyFlags = dependency_flags;
			}
		}
		num_attachments++;
	}

	VkSubpassDescription subpass{};
	subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
	// Makes overlapping fragments read the colour target in rasterization order without a barrier
	// between them. A pipeline whose blend state asks for that order is valid only in a subpass
	// that carries this flag.
	if (has_color && color_feedback && m_optional_extensions.vk_ext_rasterization_order_attachment_access)
		subpass.flags = VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT;
	subpass.inputAttachmentCount = num_inputs;
	subpass.pInputAttachments = num_inputs ? input_references : nullptr;
	subpass.colorAttachmentCount = has_color ? 1 : 0;
	subpass.pColorAttachments = has_color ? &color_reference : nullptr;
	subpass.pDepthStencilAttachment = has_depth ? &depth_reference : nullptr;

	VkRenderPassCreateInfo rpci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
	rpci.attachmentCount = num_attachments;
	rpci.pAttachments = num_attachments ? attachments : nullptr;
	rpci.subpassCount = 1;
	rpci.pSubpasses = &subpass;
	rpci.dependencyCount = num_dependencies;
	rpci.pDependencies = num_dependencies ? dependencies : nullptr;

	VkRenderPass pass = VK_NULL_HANDLE;
	const VkResult res = vkCreateRenderPass(m_device, &rpci, nullptr, &pass);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateCachedRenderPass", res, "vkCreateRenderPass failed: ");
		return VK_NULL_HANDLE;
	}
	m_render_pass_cache.emplace(key, pass);
	return pass;
}

// Finds the key by a linear search for the handle and returns the matching pass with each clear
// turned into a load, so that reopening it does not wipe what was drawn. Key 0x1B10025 becomes
// 0x1B00025, the same pass with a colour load. Don't-care loads stay as they are, and a handle
// that is not in the cache comes back unchanged.
VkRenderPass GSDeviceVK::GetRenderPassForRestarting(VkRenderPass render_pass)
{
	for (const auto& [key, pass] : m_render_pass_cache)
	{
		if (pass != render_pass)
			continue;

		RenderPassCacheKey restart = key;
		for (const u32 shift : {16u, 19u, 22u})
		{
			// Clear is 1 and load is 0 in Vulkan's enum, so zeroing the two bits is enough. The
			// shifts are those of the colour, depth and stencil load fields.
			if (((restart >> shift) & 3) == VK_ATTACHMENT_LOAD_OP_CLEAR)
				restart &= ~(3u << shift); // load
		}
		// GetRenderPass may insert into the map that this loop walks, which can invalidate the
		// loop's iterator. Returning at once means it is not used again.
		return restart == key ? render_pass : GetRenderPass(restart);
	}
	return render_pass;
}

// Fills all 576 slots of the table, six two-way choices times three colour and three depth loads,
// but many slots share a handle. Without a colour target, colclip and rt_op do not reach the key,
// so their six combinations give one pass. The feature flags must be final by now, since they
// decide the depth format, layouts and dependencies. On failure the passes already made stay in
// the cache for DestroyResources.
bool GSDeviceVK::CreateRenderPasses()
{
	const bool stencil = m_feature_flags.has_stencil;
	const VkFormat depth_format = LookupNativeFormat(GSTexture::Format::D32FS8);
	constexpr VkAttachmentLoadOp DONT_CARE = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
	constexpr VkAttachmentStoreOp STORE = VK_ATTACHMENT_STORE_OP_STORE;
	constexpr VkAttachmentStoreOp NO_STORE = VK_ATTACHMENT_STORE_OP_DONT_CARE;

	for (u32 rt = 0; rt < 2; rt++)
	{
		for (u32 ds = 0; ds < 2; ds++)
		{
			for (u32 colclip = 0; colclip < 2; colclip++)
			{
				// Stencil mode 2 is never drawn with a pass of its own.
				for (u32 stencil_mode = 0; stencil_mode < 2; stencil_mode++)
				{
					for (u32 feedback = 0; feedback < 2; feedback++)
					{
						for (u32 sampling = 0; sampling < 2; sampling++)
						{
							// The values 0 to 2 are VK_ATTACHMENT_LOAD_OP_LOAD, CLEAR and
							// DONT_CARE, cast directly below. The table can therefore be indexed
							// with the Vulkan enum itself.
							for (u32 rt_op = 0; rt_op < 3; rt_op++)
							{
								for (u32 ds_op = 0; ds_op < 3; ds_op++)
								{
									const VkFormat color = rt
										? (colclip ? VK_FORMAT_R16G16B16A16_UNORM : VK_FORMAT_R8G8B8A8_UNORM)
										: VK_FORMAT_UNDEFINED;
									// Mode 1 loads the stencil that an earlier pass stored, as
									// m_date_setup_render_pass does. None of the table's passes
									// stores it again, so its contents are undefined after one of
									// them ends.
									const bool keep_stencil = ds && stencil_mode == 1 && stencil;
									const VkRenderPass pass = GetRenderPass(color, ds ? depth_format : VK_FORMAT_UNDEFINED,
										rt ? static_cast<VkAttachmentLoadOp>(rt_op) : DONT_CARE, rt ? STORE : NO_STORE,
										ds ? static_cast<VkAttachmentLoadOp>(ds_op) : DONT_CARE, ds ? STORE : NO_STORE,
										keep_stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : DONT_CARE, NO_STORE, feedback != 0,
										sampling != 0);
									if (pass == VK_NULL_HANDLE)
										return false;
									m_tfx_render_pass[rt][ds][colclip][stencil_mode][feedback][sampling][rt_op][ds_op] = pass;
								}
							}
						}
					}
				}
			}
		}
	}

	const VkFormat rgba8 = VK_FORMAT_R8G8B8A8_UNORM;
	m_utility_color_render_pass_load = GetRenderPass(
		rgba8, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD, STORE, DONT_CARE, NO_STORE, DONT_CARE, NO_STORE, false, false);
	m_utility_color_render_pass_clear = GetRenderPass(
		rgba8, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_CLEAR, STORE, DONT_CARE, NO_STORE, DONT_CARE, NO_STORE, false, false);
	// Discard refers to the old contents only: what the pass draws is still stored.
	m_utility_color_render_pass_discard =
		GetRenderPass(rgba8, VK_FORMAT_UNDEFINED, DONT_CARE, STORE, DONT_CARE, NO_STORE, DONT_CARE, NO_STORE, false, false);
	m_utility_depth_render_pass_load = GetRenderPass(VK_FORMAT_UNDEFINED, depth_format, DONT_CARE, NO_STORE,
		VK_ATTACHMENT_LOAD_OP_LOAD, STORE, DONT_CARE, NO_STORE, false, false);
	m_utility_depth_render_pass_clear = GetRenderPass(VK_FORMAT_UNDEFINED, depth_format, DONT_CARE, NO_STORE,
		VK_ATTACHMENT_LOAD_OP_CLEAR, STORE, DONT_CARE, NO_STORE, false, false);
	m_utility_depth_render_pass_discard = GetRenderPass(
		VK_FORMAT_UNDEFINED, depth_format, DONT_CARE, NO_STORE, DONT_CARE, STORE, DONT_CARE, NO_STORE, false, false);
	// There is no colour attachment, so the colour load and store given here affect the key and
	// not the pass. Depth is loaded and kept, while the stencil, if the format has one, starts
	// cleared and is stored for later passes to test.
	m_date_setup_render_pass = stencil ? GetRenderPass(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_LOAD, STORE,
											 VK_ATTACHMENT_LOAD_OP_LOAD, STORE, VK_ATTACHMENT_LOAD_OP_CLEAR, STORE, false, false)
									   : GetRenderPass(VK_FORMAT_UNDEFINED, depth_format, VK_ATTACHMENT_LOAD_OP_LOAD, STORE,
											 VK_ATTACHMENT_LOAD_OP_LOAD, STORE, DONT_CARE, NO_STORE, false, false);

	return m_utility_color_render_pass_load && m_utility_color_render_pass_clear && m_utility_color_render_pass_discard &&
		m_utility_depth_render_pass_load && m_utility_depth_render_pass_clear && m_utility_depth_render_pass_discard &&
		m_date_setup_render_pass;
}

// The table is indexed by the numeric value of Format, so a new format must take the same position
// in both. A value past the end gives VK_FORMAT_UNDEFINED, which the render pass code treats as no
// attachment.
VkFormat GSDeviceVK::LookupNativeFormat(GSTexture::Format format) const
{
	static constexpr VkFormat formats[] = {
		VK_FORMAT_UNDEFINED,
		VK_FORMAT_R8G8B8A8_UNORM,
		VK_FORMAT_A2B10G10R10_UNORM_PACK32,
		VK_FORMAT_R16G16B16A16_SFLOAT,
		VK_FORMAT_R16G16B16A16_UNORM,
		VK_FORMAT_D32_SFLOAT_S8_UINT,
		VK_FORMAT_R32_SFLOAT,
		VK_FORMAT_R8_UNORM,
		VK_FORMAT_R16_UINT,
		VK_FORMAT_R32_UINT,
		VK_FORMAT_R32_SFLOAT,
		VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
		VK_FORMAT_BC2_UNORM_BLOCK,
		VK_FORMAT_BC3_UNORM_BLOCK,
		VK_FORMAT_BC7_UNORM_BLOCK,
	};
	const u32 i = static_cast<u32>(format);
	if (i >= std::size(formats))
		return VK_FORMAT_UNDEFINED;
	// Tested before the table is used because this entry depends on the device: without stencil
	// support the depth-only format takes its place. CreateRenderPasses asks here too, so its
	// passes follow the same choice.
	if (format == GSTexture::Format::D32FS8 && !m_feature_flags.has_stencil)
		return VK_FORMAT_D32_SFLOAT;
	return formats[i];
}

// One texture can sit in several slots, so the loop does not stop at the first match. Slot i owns
// bit i of the dirty flags, 0x8 for slot 3, which marks its descriptor to be written again.
void GSDeviceVK::UnbindTexture(GSTextureVK* tex)
{
	for (u32 i = 0; i < NUM_TFX_TEXTURES; i++)
	{
		if (m_tfx_textures[i] == tex)
		{
			m_tfx_textures[i] = m_null_texture.get();
			m_dirty_flags |= 1u << i;
		}
	}
	if (m_utility_texture == tex)
	{
		m_utility_texture = m_null_texture.get();
		m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
	}
	// Both targets are dropped even if only one matches, since the framebuffer was made for the
	// pair. The pass is ended first because it may still be drawing into the texture.
	if (m_current_render_target == tex || m_current_depth_target == tex)
	{
		EndRenderPass();
		m_current_render_target = nullptr;
		m_current_depth_target = nullptr;
		m_current_framebuffer = VK_NULL_HANDLE;
	}
}

// A command buffer cannot be ended inside a render pass, so the pass is closed before the submit.
// Without wait the GPU may still be working on return; with it, the setting chooses whether the
// CPU spins or sleeps until the work is done.
void GSDeviceVK::ExecuteCommandBuffer(bool wait)
{
	EndRenderPass();
	ExecuteCommandBuffer(!wait ? WaitType::None : GSConfig.HWSpinCPUForReadbacks ? WaitType::Spin : WaitType::Sleep);
}

// reason is a printf format and the arguments must match it.
void GSDeviceVK::ExecuteCommandBuffer(bool wait, const char* reason, ...)
{
	std::va_list ap;
	va_start(ap, reason);
	const std::string text = StringUtil::StdStringFromFormatV(reason, ap);
	va_end(ap);
	Console.Warning("VK: Executing command buffer due to '%s'", text.c_str());
	ExecuteCommandBuffer(wait);
}

// Waits for the GPU, so the results can be read by the CPU on return, and then tells the spin
// manager that a readback took place.
void GSDeviceVK::ExecuteCommandBufferForReadback()
{
	ExecuteCommandBuffer(true);
	if (m_spinning_supported && GSConfig.HWSpinGPUForReadbacks)
	{
		m_spin_timer = 30;
		m_spin_manager.ReadbackRequested();
		// The flag is set along with the message, so it does not appear again at every readback.
		if (!m_optional_extensions.vk_ext_calibrated_timestamps && !m_shown_no_calibrated_timestamps_message)
		{
			m_shown_no_calibrated_timestamps_message = true;
			Host::AddKeyedOSDMessage("GSDeviceVK_NoCalibratedTimestamps",
				Host::TranslateToString("GS",
					"Spin GPU During Readbacks is enabled, but calibrated timestamps are unavailable.  This might be really slow."),
				10.0f);
		}
	}
}

// Stops at the first failure and leaves the buffers already made to DestroyResources. It has to
// run before CreatePersistentDescriptorSets, which writes these handles into the set. With
// vs_expand the vertex buffer also gets storage usage, because binding 2 then reads it as a
// storage buffer.
bool GSDeviceVK::CreateBuffers()
{
	const bool vs_expand = m_feature_flags.vs_expand;
	const bool aa1 = m_feature_flags.hw_aa1;
	if (!m_vertex_stream_buffer.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
				(vs_expand ? static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) : 0u),
			VERTEX_BUFFER_SIZE))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate vertex buffer");
		return false;
	}
	if (!m_index_stream_buffer.Create(VK_BUFFER_USAGE_INDEX_BUFFER_BIT, INDEX_BUFFER_SIZE))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate index buffer");
		return false;
	}
	// A storage buffer must exist for the layout even when nothing is expanded through it.
	if (!m_vertex_storage_stream_buffer.Create(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, aa1 ? 16 * 1024 * 1024 : 4))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate expansion index buffer (VS resource)");
		return false;
	}
	if (!m_vertex_uniform_stream_buffer.Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VERTEX_UNIFORM_BUFFER_SIZE))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate vertex uniform buffer");
		return false;
	}
	if (!m_fragment_uniform_stream_buffer.Create(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, FRAGMENT_UNIFORM_BUFFER_SIZE))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate fragment uniform buffer");
		return false;
	}
	if (!m_texture_stream_buffer.Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, TEXTURE_BUFFER_SIZE))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate texture upload buffer");
		return false;
	}
	// Filled once by GenerateExpansionIndexBuffer and not streamed. Its indices are 16 bits wide,
	// hence two bytes for each.
	if (!AllocatePreinitializedGPUBuffer(EXPANSION_INDEX_COUNT * sizeof(u16), &m_expand_index_buffer,
			&m_expand_index_buffer_allocation, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &GSDevice::GenerateExpansionIndexBuffer))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate expansion index buffer");
		return false;
	}

	// The index buffer is marked for binding again only when the tracked handle really changes.
	if (m_index_buffer != m_index_stream_buffer.GetBuffer())
	{
		m_index_buffer = m_index_stream_buffer.GetBuffer();
		m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
	}
	return true;
}

// The tests for null let this run on a device whose creation stopped partway. The descriptor set
// is freed first, so DestroyLayouts finds it null further down and skips it.
void GSDeviceVK::DestroyResources()
{
	// The device is idle. Objects go before what they were made from or with.
	if (m_tfx_ubo_descriptor_set != VK_NULL_HANDLE)
	{
		vkFreeDescriptorSets(m_device, m_global_descriptor_pool, 1, &m_tfx_ubo_descriptor_set);
		m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
	}
	DestroyPipelines();
	DestroySamplers();

	m_vertex_stream_buffer.Destroy(false);
	m_index_stream_buffer.Destroy(false);
	m_vertex_storage_stream_buffer.Destroy(false);
	m_vertex_uniform_stream_buffer.Destroy(false);
	m_fragment_uniform_stream_buffer.Destroy(false);
	m_texture_stream_buffer.Destroy(false);
	if (m_expand_index_buffer != VK_NULL_HANDLE)
	{
		// Frees the buffer and its memory together, so it needs the allocator that is destroyed at
		// the end.
		vmaDestroyBuffer(m_allocator, m_expand_index_buffer, m_expand_index_buffer_allocation);
		m_expand_index_buffer = VK_NULL_HANDLE;
		m_expand_index_buffer_allocation = VK_NULL_HANDLE;
	}
	m_index_buffer = VK_NULL_HANDLE;

	DestroyLayouts();

	if (m_null_framebuffer != VK_NULL_HANDLE)
	{
		vkDestroyFramebuffer(m_device, m_null_framebuffer, nullptr);
		m_null_framebuffer = VK_NULL_HANDLE;
	}
	// Its memory goes through the frame ring, whose pending destructions run next.
	m_null_texture.reset();

	// Has to come after the null texture is released and before the allocator goes, because the
	// pending destructions still give memory back to it.
	DestroyCommandBuffers();

	// The map holds each pass once, while the table and the members below are copies, often of the
	// same handle. They are therefore only set to null; destroying passes through them would free
	// some handles twice.
	for (const auto& [key, pass] : m_render_pass_cache)
		vkDestroyRenderPass(m_device, pass, nullptr);
	m_render_pass_cache.clear();
	std::memset(m_tfx_render_pass, 0, sizeof(m_tfx_render_pass));
	m_utility_color_render_pass_load = VK_NULL_HANDLE;
	m_utility_color_render_pass_clear = VK_NULL_HANDLE;
	m_utility_color_render_pass_discard = VK_NULL_HANDLE;
	m_utility_depth_render_pass_load = VK_NULL_HANDLE;
	m_utility_depth_render_pass_clear = VK_NULL_HANDLE;
	m_utility_depth_render_pass_discard = VK_NULL_HANDLE;
	m_date_setup_render_pass = VK_NULL_HANDLE;

	// The memory allocator requires everything allocated from it to be freed first, so it goes
	// last.
	if (m_allocator != VK_NULL_HANDLE)
	{
		vmaDestroyAllocator(m_allocator);
		m_allocator = VK_NULL_HANDLE;
	}
}
