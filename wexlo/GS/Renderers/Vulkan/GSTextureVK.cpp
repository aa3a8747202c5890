/*
 * Creates Vulkan textures, tracks their layouts, fills them from the CPU and reads them back.
 * Uploads pass through the device's ring buffer, or a one-off staging buffer when large, and
 * FinishUpload then records the copy and leaves the image ready for sampling. One layout member
 * stands for all mip levels, so code that moves a single level must move it back before the next
 * whole-image transition. Clears are held as a state and recorded later, which is why uploads and
 * readbacks check for a pending one first. Handles are released through the device's deferred
 * queues, since recorded commands may still use them. A download records its copy under a fence
 * counter; Flush waits for that counter, and Map then makes the bytes visible to the CPU.
 */
#include "GSTextureVK.h"

#include "GSDeviceVK.h"
#include "VKBuilders.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GSPerfMon.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
	// Yields null while no device exists, which Destroy checks for; the other callers here use the
	// result unchecked and so need a live device.
	GSDeviceVK* Device()
	{
		return static_cast<GSDeviceVK*>(g_gs_device.get());
	}

	// Rounds up by adding alignment - 1 and masking off the low bits: 1000 with 256 gives 1255,
	// masked to 1024. The mask works for powers of two alone, and the sum must fit in 32 bits. A
	// value already aligned, zero included, comes back unchanged.
	u32 AlignUpPow2(u32 value, u32 alignment)
	{
		return (value + alignment - 1) & ~(alignment - 1);
	}

	// Vulkan guarantees that this limit is a power of two, as AlignUpPow2 requires. Uploads and
	// downloads both take their row pitch from it.
	u32 RowPitchAlignment()
	{
		return static_cast<u32>(Device()->GetDeviceLimits().optimalBufferCopyRowPitchAlignment);
	}

	u32 CopyOffsetAlignment()
	{
		return static_cast<u32>(Device()->GetDeviceLimits().optimalBufferCopyOffsetAlignment);
	}
} // namespace

// Takes over the view. A null allocation marks an image that this object does not own, and Destroy
// then leaves the image alone.
GSTextureVK::GSTextureVK(TextureUsage usage, Format format, int width, int height, int levels, VkImage image,
	VmaAllocation allocation, VkImageView view, VkFormat vk_format)
	: m_image(image)
	, m_allocation(allocation)
	, m_view(view)
	, m_vk_format(vk_format)
{
	m_usage = usage;
	m_format = format;
	m_dimensions = GSVector2i(width, height);
	m_level_count = levels;
}

GSTextureVK::~GSTextureVK()
{
	Destroy(true);
}

// Builds the image, its sampling view and, for some targets, a second view for use as an
// attachment. Returns null on failure, with whatever was already created released.
std::unique_ptr<GSTextureVK> GSTextureVK::Create(TextureUsage usage, Format format, int width, int height, int levels)
{
	GSDeviceVK* const dev = Device();
	const VkFormat vk_format = dev->LookupNativeFormat(format);

	VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
	ici.imageType = VK_IMAGE_TYPE_2D;
	ici.format = vk_format;
	ici.extent = {static_cast<u32>(width), static_cast<u32>(height), 1};
	ici.mipLevels = static_cast<u32>(levels);
	ici.arrayLayers = 1;
	ici.samples = VK_SAMPLE_COUNT_1_BIT;
	ici.tiling = VK_IMAGE_TILING_OPTIMAL;
	ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	// Transfer use goes on every texture: uploads, clears and mip blits write to the image, while
	// readbacks and mip blits read from it.
	ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
	if (usage & UsageRenderTarget)
		ici.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	// The usage bit must agree with the layout and access masks that GetLayoutMasks picks for
	// Layout::FeedbackLoop. Both follow UseFeedbackLoopLayout, so that answer must not change
	// while textures are alive.
	if (usage & UsageFeedback)
	{
		ici.usage |=
			dev->UseFeedbackLoopLayout() ? VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT : VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
	}
	if (usage & UsageDepthStencil)
		ici.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
	if (usage & UsageShaderWrite)
		ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;

	VmaAllocationCreateInfo aci{};
	// With this flag the allocator reports out of device memory rather than going over the memory
	// budget, so that result can come up before the heap is really exhausted.
	aci.flags = VMA_ALLOCATION_CREATE_WITHIN_BUDGET_BIT;
	aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	aci.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	// Large targets get memory of their own, which drivers place and compress better.
	const bool dedicated = (usage & (UsageRenderTarget | UsageDepthStencil)) != 0 && width >= 512 && height >= 448;
	// Both dimensions must reach their limit: a 640x448 target qualifies, a 1024x256 one does not.
	if (dedicated)
		aci.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;

	VkImage image = VK_NULL_HANDLE;
	VmaAllocation allocation = VK_NULL_HANDLE;
	VkResult res = vmaCreateImage(dev->GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
	// A block of its own may be refused where a place in a shared block still fits, so the request
	// is repeated without the flag before giving up.
	if (dedicated && res != VK_SUCCESS)
	{
		aci.flags &= ~VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
		res = vmaCreateImage(dev->GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
	}
	// Running out of memory goes to the developer log alone and is handed to the caller as null;
	// other errors are logged as Vulkan failures.
	if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY)
	{
		DevCon.WriteLn("Failed to allocate device memory for %ux%u texture", width, height);
		return {};
	}
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vmaCreateImage failed: ");
		return {};
	}

	VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	vci.image = image;
	vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
	vci.format = vk_format;
	vci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
		VK_COMPONENT_SWIZZLE_IDENTITY};
	// The single-channel format is sampled as alpha, as the renderer's shaders expect of it.
	if (format == Format::R8)
		vci.components = {
			VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R};
	vci.subresourceRange = {
		static_cast<VkImageAspectFlags>((usage & UsageDepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), 0,
		static_cast<u32>(levels), 0, 1};
	VkImageView view = VK_NULL_HANDLE;
	res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &view);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
		// No object owns the image yet, so it has to be released by hand here. Past the
		// construction of tex, an early return leaves that to its destructor.
		vmaDestroyImage(dev->GetAllocator(), image, allocation);
		return {};
	}

	std::unique_ptr<GSTextureVK> tex(new GSTextureVK(usage, format, width, height, levels, image, allocation, view, vk_format));
	// A framebuffer takes only views of identity swizzle: the single-channel target is written through
	// a view of its own.
	if ((usage & UsageRenderTarget) && format == Format::R8)
	{
		vci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
			VK_COMPONENT_SWIZZLE_IDENTITY};
		// The handle is written straight into the texture, so Destroy releases it together with
		// the main view.
		res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &tex->m_attachment_view);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
			return {};
		}
	}
	// Shaders sample the depth aspect alone; as an attachment the view has the stencil too, which the
	// stencil clears and tests of the draws need.
	if ((usage & UsageDepthStencil) && vk_format == VK_FORMAT_D32_SFLOAT_S8_UINT)
	{
		vci.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
		res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &tex->m_attachment_view);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
			return {};
		}
	}
	return tex;
}

// Wraps an image created elsewhere. The null allocation passed on keeps Destroy from freeing it,
// so the image must outlive this texture and be released by its owner. On failure the image is
// left untouched.
std::unique_ptr<GSTextureVK> GSTextureVK::Adopt(
	VkImage image, TextureUsage usage, Format format, int width, int height, int levels, VkFormat vk_format)
{
	VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
	vci.image = image;
	vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
	vci.format = vk_format;
	vci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
		VK_COMPONENT_SWIZZLE_IDENTITY};
	vci.subresourceRange = {
		static_cast<VkImageAspectFlags>((usage & UsageDepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), 0,
		static_cast<u32>(levels), 0, 1};
	VkImageView view = VK_NULL_HANDLE;
	const VkResult res = vkCreateImageView(Device()->GetDevice(), &vci, nullptr, &view);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Adopt", res, "vkCreateImageView failed: ");
		return {};
	}
	return std::unique_ptr<GSTextureVK>(
		new GSTextureVK(usage, format, width, height, levels, image, VK_NULL_HANDLE, view, vk_format));
}

// With defer set, the handles go to the device's queues and stay valid for commands already
// recorded. Without it they are destroyed at once, which Vulkan permits only when no pending GPU
// work uses them. Handles are nulled and the framebuffer list is emptied, so a second call does
// not release them again.
void GSTextureVK::Destroy(bool defer)
{
	// Nothing can be released through a device that is gone; its objects went with it.
	GSDeviceVK* const dev = Device();
	if (!dev || !dev->GetDevice())
		return;
	// The device must drop its bindings first, or later draws could refer to views that are about
	// to go.
	dev->UnbindTexture(this);

	if (IsRenderTargetOrDepthStencil())
	{
		for (const FramebufferEntry& entry : m_framebuffers)
		{
			if (entry.linked)
			{
				// GetLinkedFramebuffer stores the same handle in both textures. Striking the
				// partner's entry keeps it from reusing or destroying a framebuffer that is
				// released here. When the pair shares several framebuffers with different flags,
				// each pass removes one partner entry, so none is left at the end of the loop.
				std::vector<FramebufferEntry>& other = entry.linked->m_framebuffers;
				const auto it =
					std::find_if(other.begin(), other.end(), [this](const FramebufferEntry& e) { return e.linked == this; });
				if (it != other.end())
					other.erase(it);
			}
			if (defer)
				dev->DeferFramebufferDestruction(entry.framebuffer);
			else
				vkDestroyFramebuffer(dev->GetDevice(), entry.framebuffer, nullptr);
		}
		m_framebuffers.clear();
	}

	for (VkImageView* view : {&m_view, &m_attachment_view})
	{
		if (*view == VK_NULL_HANDLE)
			continue;
		if (defer)
			dev->DeferImageViewDestruction(*view);
		else
			vkDestroyImageView(dev->GetDevice(), *view, nullptr);
		*view = VK_NULL_HANDLE;
	}

	// An adopted image has no allocation and is skipped; just its views were released above.
	if (m_allocation != VK_NULL_HANDLE)
	{
		if (defer)
			dev->DeferImageDestruction(m_image, m_allocation);
		else
			vmaDestroyImage(dev->GetAllocator(), m_image, m_allocation);
		m_image = VK_NULL_HANDLE;
		m_allocation = VK_NULL_HANDLE;
	}
}

void* GSTextureVK::GetNativeHandle() const
{
	// The handle is the texture object itself, not the VkImage, so users must cast it back to this
	// class.
	return const_cast<GSTextureVK*>(this);
}

// Gives the Vulkan layout with two pairs of access and stage masks: the first pair is used when an
// image leaves the layout, the second when it enters. Barriers combine the first pair of the old
// layout with the second pair of the new one.
GSTextureVK::LayoutMasks GSTextureVK::GetLayoutMasks(Layout layout, bool depth, bool feedback_loop_layout_usable)
{
	// For layouts whose work is the same on both sides of a barrier, one access and stage serve
	// for leaving and entering.
	auto Same = [](VkImageLayout l, VkAccessFlags access, VkPipelineStageFlags stage) {
		return LayoutMasks{l, access, stage, access, stage};
	};
	switch (layout)
	{
		case Layout::Undefined: return Same(VK_IMAGE_LAYOUT_UNDEFINED, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
		// Leaving this layout has to publish what the CPU wrote into the image, hence the host
		// masks on the source side alone.
		case Layout::Preinitialized:
			return {VK_IMAGE_LAYOUT_PREINITIALIZED, VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
				VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
		case Layout::ColorAttachment:
			return Same(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
				VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
				VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
		case Layout::DepthStencilAttachment:
			return Same(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
				VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
				VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
		case Layout::ShaderReadOnly:
			return Same(
				VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
		// Both map to the same Vulkan layout but remain distinct values. Going from a clear to an
		// upload therefore still records a barrier, which orders the two transfer writes.
		case Layout::ClearDestination:
		case Layout::TransferDestination:
			return Same(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
		case Layout::TransferSource:
			return Same(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
		case Layout::TransferReadWrite:
			return Same(VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
				VK_PIPELINE_STAGE_TRANSFER_BIT);
		case Layout::Present: return Same(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
		case Layout::FeedbackLoop:
		{
			const VkImageLayout l =
				feedback_loop_layout_usable ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
			// With the feedback-loop layout the shader samples the image; without it the image is
			// read as an input attachment. The access bit has to name the kind of read that takes
			// place, or the barrier would not cover it.
			const VkAccessFlags read =
				feedback_loop_layout_usable ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
			if (depth)
			{
				return Same(l, read | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
					VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
						VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
			}
			return Same(l, read | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
				VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
		}
		// Shares the general layout with the compute and transfer variants; the difference lies in
		// the masks, so a change between them is still a real dependency although the image layout
		// stays put.
		case Layout::FragmentReadWrite:
			return Same(VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
				VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
		case Layout::ComputeReadWrite:
			return Same(VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
				VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
		case Layout::General:
		default: return {VK_IMAGE_LAYOUT_GENERAL, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
	}
}

// Uses the same table as the barriers, so the layout reported here agrees with the one the last
// whole-image transition left behind.
VkImageLayout GSTextureVK::GetVkLayout() const
{
	return GetLayoutMasks(m_layout, IsDepthStencil(), Device()->UseFeedbackLoopLayout()).layout;
}

void GSTextureVK::TransitionToLayout(Layout layout)
{
	TransitionToLayout(Device()->GetCurrentCommandBuffer(), layout);
}

// Moves all mip levels and records the new layout. Asking for the current layout does nothing, so
// it gives no ordering between two uses in the same layout.
void GSTextureVK::TransitionToLayout(VkCommandBuffer command_buffer, Layout layout)
{
	if (m_layout == layout)
		return;
	TransitionSubresourcesToLayout(command_buffer, 0, m_level_count, m_layout, layout);
	m_layout = layout;
}

// Records a barrier for a range of levels without touching m_layout. The levels must really be in
// old_layout, and a caller that moves part of the chain must return it to m_layout, or later
// whole-image barriers would name a wrong old layout.
void GSTextureVK::TransitionSubresourcesToLayout(
	VkCommandBuffer command_buffer, int start_level, int num_levels, Layout old_layout, Layout new_layout)
{
	// Shader writes are made available through the colour-attachment stage first.
	if (old_layout == Layout::FragmentReadWrite && new_layout != Layout::ColorAttachment &&
		new_layout != Layout::FragmentReadWrite)
	{
		// Going from fragment writes to sampling thus takes two barriers: fragment read-write to
		// colour attachment, then colour attachment to shader read. The inner call targets the
		// colour attachment, so it does not recurse again, and since old_layout is replaced
		// afterwards the transition is counted once in the statistics below.
		TransitionSubresourcesToLayout(
			command_buffer, start_level, num_levels, Layout::FragmentReadWrite, Layout::ColorAttachment);
		old_layout = Layout::ColorAttachment;
	}

	GSDeviceVK* const dev = Device();
	const bool feedback_layout = dev->UseFeedbackLoopLayout();
	const LayoutMasks src = GetLayoutMasks(old_layout, IsDepthStencil(), feedback_layout);
	const LayoutMasks dst = GetLayoutMasks(new_layout, IsDepthStencil(), feedback_layout);

	VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
	barrier.srcAccessMask = src.src_access;
	barrier.dstAccessMask = dst.dst_access;
	barrier.oldLayout = src.layout;
	barrier.newLayout = dst.layout;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.image = m_image;
	VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
	// Vulkan wants both aspects named when a combined depth and stencil image changes layout,
	// unless separate layouts are enabled.
	if (IsDepthStencil())
		aspect =
			dev->Features().has_stencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) : VK_IMAGE_ASPECT_DEPTH_BIT;
	barrier.subresourceRange = {aspect, static_cast<u32>(start_level), static_cast<u32>(num_levels), 0, 1};

	// Before presentation the barrier waits for all earlier commands, not just for the stage tied
	// to the old layout.
	const VkPipelineStageFlags src_stage =
		(new_layout == Layout::Present) ? static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT) : src.src_stage;
	vkCmdPipelineBarrier(command_buffer, src_stage, dst.dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);

	if (IsRenderTargetOrDepthStencil() && (old_layout == Layout::FragmentReadWrite || new_layout == Layout::FragmentReadWrite))
	{
		g_perfmon.Put(GSPerfMon::Barriers, 1);
		g_perfmon.Put(GSPerfMon::BarriersROV, 1);
	}
}

// Does nothing unless a clear is pending. Clear commands are not allowed inside a render pass, so
// any open one is ended before the other overload records the clear.
void GSTextureVK::CommitClear()
{
	if (m_state != StateCleared)
		return;
	GSDeviceVK* const dev = Device();
	dev->EndRenderPass();
	CommitClear(dev->GetCurrentCommandBuffer());
}

// Records the clear without testing the state, so callers must know that one is pending and that
// no render pass is open in command_buffer. The clear covers mip level 0.
void GSTextureVK::CommitClear(VkCommandBuffer command_buffer)
{
	TransitionToLayout(command_buffer, Layout::ClearDestination);

	if (IsDepthStencil())
	{
		// Just the depth aspect is cleared, so the stencil value given here has no effect.
		const VkClearDepthStencilValue value{GetClearDepth(), 0};
		const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
		vkCmdClearDepthStencilImage(command_buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
	}
	else if (IsRenderTarget())
	{
		VkClearColorValue value{};
		if (m_format == Format::R32F)
		{
			// For this format the clear value holds the bits of a float, not a packed colour:
			// 0x3F800000 becomes 1.0.
			value.float32[0] = std::bit_cast<float>(m_clear_value);
		}
		else
		{
			// Unpacks one byte per channel, with red in the lowest: 0x80FF0000 gives red 0, green
			// 0, blue 1.0 and alpha 128 / 255, about 0.5.
			for (int i = 0; i < 4; i++)
				value.float32[i] = static_cast<float>((m_clear_value >> (8 * i)) & 0xFF) / 255.0f;
		}
		const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		vkCmdClearColorImage(command_buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
	}
	else
	{
		pxFailRel("Illegal texture type for clear.");
	}

	// Ends the pending state; otherwise the same clear would be recorded again and wipe out
	// whatever was written since.
	SetState(StateDirty);
}

VkCommandBuffer GSTextureVK::GetCommandBufferForUpdate()
{
	GSDeviceVK* const dev = Device();
	// The init command buffer is open just to plain textures whose last use does not belong to the
	// current fence counter. Render targets and other special usages go in the draw buffer, in
	// order with the draws. On that path the render pass is ended, since copies cannot be recorded
	// inside one.
	if (m_usage != UsageTexture || m_use_fence_counter == dev->GetCurrentFenceCounter())
	{
		// The draw buffer may have read the old contents: the upload must come after those reads.
		dev->EndRenderPass();
		return dev->GetCurrentCommandBuffer();
	}
	return dev->GetCurrentInitCommandBuffer();
}

// Copies rows of blocks, not of texels, and changes the pitch where the two differ. With 4x4
// blocks a height of 10 makes (10 + 3) / 4 = 3 rows.
void GSTextureVK::CopyTextureDataForUpload(void* dst, const void* src, u32 pitch, u32 upload_pitch, u32 height) const
{
	const u32 block = GetCompressedBlockSize();
	const u32 rows = (height + block - 1) / block;
	if (pitch == upload_pitch)
	{
		// With equal pitches a single copy does, but it reads the full pitch of the last row too,
		// so the source must extend that far.
		std::memcpy(dst, src, static_cast<size_t>(rows) * pitch);
		return;
	}
	// The smaller pitch bounds each copy, so neither buffer is overrun; padding at the end of a
	// wider destination row stays unwritten.
	const u32 row_bytes = std::min(pitch, upload_pitch);
	const u8* s = static_cast<const u8*>(src);
	u8* d = static_cast<u8*>(dst);
	for (u32 row = 0; row < rows; row++)
	{
		std::memcpy(d, s, row_bytes);
		s += pitch;
		d += upload_pitch;
	}
}

// Makes a mapped buffer for one upload and fills it. The caller must not free the result, and gets
// null if the allocation fails.
VkBuffer GSTextureVK::AllocateUploadStagingBuffer(const void* data, u32 pitch, u32 upload_pitch, u32 height) const
{
	GSDeviceVK* const dev = Device();
	// Counts texel rows, so for block-compressed data this is more than the copy fills: a height
	// of 64 with 4x4 blocks reserves 64 rows and uses 16.
	const u32 size = upload_pitch * height;
	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = size;
	bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo aci{};
	aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = VK_NULL_HANDLE;
	VmaAllocationInfo info{};
	const VkResult res = vmaCreateBuffer(dev->GetAllocator(), &bci, &aci, &buffer, &allocation, &info);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("AllocateUploadStagingBuffer", res, "(AllocateUploadStagingBuffer) vmaCreateBuffer() failed: ");
		return VK_NULL_HANDLE;
	}

	// Freed once the command buffer that copies from it has completed.
	dev->DeferBufferDestruction(buffer, allocation);

	CopyTextureDataForUpload(info.pMappedData, data, pitch, upload_pitch, height);
	// The memory may not be host-coherent; without the flush the GPU could read stale bytes.
	vmaFlushAllocation(dev->GetAllocator(), allocation, 0, size);
	return buffer;
}

// Copies buffer data into one level of a colour image. From Undefined the whole image moves to the
// transfer layout and remains there; from another layout just this level is moved and then
// returned, which keeps m_layout true for the entire chain. Row length and buffer height are in
// texels, as Vulkan expects.
void GSTextureVK::UpdateFromBuffer(VkCommandBuffer command_buffer, int level, u32 x, u32 y, u32 width, u32 height,
	u32 buffer_height, u32 row_length, VkBuffer buffer, u32 buffer_offset)
{
	const Layout old_layout = m_layout;
	if (old_layout != Layout::TransferDestination)
	{
		if (old_layout == Layout::Undefined)
			TransitionToLayout(command_buffer, Layout::TransferDestination);
		else
			TransitionSubresourcesToLayout(command_buffer, level, 1, old_layout, Layout::TransferDestination);
	}

	VkBufferImageCopy bic{};
	bic.bufferOffset = buffer_offset;
	bic.bufferRowLength = row_length;
	bic.bufferImageHeight = buffer_height;
	bic.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(level), 0, 1};
	bic.imageOffset = {static_cast<s32>(x), static_cast<s32>(y), 0};
	bic.imageExtent = {width, height, 1};
	vkCmdCopyBufferToImage(command_buffer, buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &bic);

	if (old_layout != Layout::Undefined && old_layout != Layout::TransferDestination)
		TransitionSubresourcesToLayout(command_buffer, level, 1, Layout::TransferDestination, old_layout);
}

// Shared end of Update and Unmap, called once the data lies in the buffer. The command buffer is
// fetched here and not earlier, because reserving ring memory may submit the current one and make
// an older handle useless.
void GSTextureVK::FinishUpload(const GSVector4i& rect, int layer, u32 upload_pitch, VkBuffer buffer, u32 buffer_offset)
{
	const VkCommandBuffer cmdbuf = GetCommandBufferForUpdate();
	if (m_layout == Layout::Undefined)
		TransitionToLayout(cmdbuf, Layout::TransferDestination);

	if (IsRenderTarget())
	{
		if (!rect.eq(GSVector4i(0, 0, m_dimensions.x, m_dimensions.y)))
		{
			// A partial upload keeps the texels around it, so the pending clear has to be recorded
			// first. It leaves the layout at ClearDestination, and the barrier that
			// UpdateFromBuffer then adds orders the clear before the copy.
			if (m_state == StateCleared)
				CommitClear(cmdbuf);
		}
		else
		{
			// Every texel is overwritten: a pending clear would be wasted.
			SetState(StateDirty);
		}
	}

	const u32 block = GetCompressedBlockSize();
	const u32 height = static_cast<u32>(rect.height());
	// The buffer height is rounded up to whole blocks: 10 texel rows with 4x4 blocks are passed as
	// 12, while the copied extent stays at 10.
	UpdateFromBuffer(cmdbuf, layer, static_cast<u32>(rect.x), static_cast<u32>(rect.y), static_cast<u32>(rect.width()), height,
		(height + block - 1) / block * block, CalcUploadRowLengthFromPitch(upload_pitch), buffer, buffer_offset);

	TransitionToLayout(cmdbuf, Layout::ShaderReadOnly);

	// New contents in level 0 leave the smaller levels out of date. An upload to another level
	// does not raise the flag.
	if (m_usage == UsageTexture && layer == 0)
		m_mips_pending = true;
}

// Uploads a rectangle from CPU memory. Returns false for a level outside the chain or when no
// upload memory can be had, and in those cases no copy is recorded.
bool GSTextureVK::Update(const GSVector4i& rect, const void* data, int pitch, int layer)
{
	if (layer >= m_level_count)
		return false;

	g_perfmon.Put(GSPerfMon::TextureUploads, 1);

	GSDeviceVK* const dev = Device();
	const u32 upload_pitch = AlignUpPow2(static_cast<u32>(pitch), RowPitchAlignment());
	const u32 height = static_cast<u32>(rect.height());
	const u32 required = CalcUploadSize(height, upload_pitch);

	VkBuffer buffer;
	u32 buffer_offset;
	VKStreamBuffer& ring = dev->GetTextureUploadBuffer();
	// A request above half the ring gets its own buffer instead of crowding out other uploads.
	// With a ring of 64 MiB, for example, 32 MiB still goes through the ring and anything larger
	// does not.
	if (required > ring.GetCurrentSize() / 2)
	{
		buffer = AllocateUploadStagingBuffer(data, static_cast<u32>(pitch), upload_pitch, height);
		if (buffer == VK_NULL_HANDLE)
			return false;
		buffer_offset = 0;
	}
	else
	{
		if (!ring.ReserveMemory(required, CopyOffsetAlignment()))
		{
			// Submitting the current commands lets the ring take back space as they complete,
			// after which the reservation is tried once more.
			dev->ExecuteCommandBuffer(false, "While waiting for %u bytes in texture upload buffer", required);
			if (!ring.ReserveMemory(required, CopyOffsetAlignment()))
			{
				Console.Error("Failed to reserve texture upload memory (%u bytes).", required);
				return false;
			}
		}
		buffer = ring.GetBuffer();
		// The offset has to be read before CommitMemory, which moves the ring past this block.
		buffer_offset = ring.GetCurrentOffset();
		CopyTextureDataForUpload(ring.GetCurrentHostPointer(), data, static_cast<u32>(pitch), upload_pitch, height);
		ring.CommitMemory(required);
	}

	FinishUpload(rect, layer, upload_pitch, buffer, buffer_offset);
	return true;
}

// Hands out ring memory for the caller to fill; nothing is copied until Unmap. No other ring
// reservation may happen in between, because Unmap takes the ring's current offset to be the start
// of this block. A null rect means the whole of level 0's size.
bool GSTextureVK::Map(GSMap& m, const GSVector4i* rect, int layer)
{
	if (layer >= m_level_count || IsCompressedFormat())
		return false;

	m_map_area = rect ? *rect : GSVector4i(0, 0, m_dimensions.x, m_dimensions.y);
	m_map_level = layer;

	GSDeviceVK* const dev = Device();
	const u32 pitch = AlignUpPow2(CalcUploadPitch(static_cast<u32>(m_map_area.width())), RowPitchAlignment());
	const u32 required = CalcUploadSize(static_cast<u32>(m_map_area.height()), pitch);

	// A map has no staging path: its memory must come from the ring.
	VKStreamBuffer& ring = dev->GetTextureUploadBuffer();
	if (required >= ring.GetCurrentSize() / 2)
		return false;

	if (!ring.ReserveMemory(required, CopyOffsetAlignment()))
	{
		dev->ExecuteCommandBuffer(false, "While waiting for %u bytes in texture upload buffer", required);
		if (!ring.ReserveMemory(required, CopyOffsetAlignment()))
			pxFailRel("Failed to reserve texture upload memory");
	}

	// The caller must step by the pitch given here, which is aligned and may exceed the width of
	// the rectangle in bytes.
	m.bits = ring.GetCurrentHostPointer();
	m.pitch = static_cast<int>(pitch);
	return true;
}

void GSTextureVK::Unmap()
{
	pxAssertRel(m_map_level < m_level_count, "Texture is not mapped");
	g_perfmon.Put(GSPerfMon::TextureUploads, 1);

	GSDeviceVK* const dev = Device();
	// Repeats the calculation made in Map from the stored rectangle. The two must stay identical,
	// or the committed size and row length would no longer match what the caller wrote.
	const u32 pitch = AlignUpPow2(CalcUploadPitch(static_cast<u32>(m_map_area.width())), RowPitchAlignment());
	const u32 required = CalcUploadSize(static_cast<u32>(m_map_area.height()), pitch);
	VKStreamBuffer& ring = dev->GetTextureUploadBuffer();
	const u32 buffer_offset = ring.GetCurrentOffset();
	ring.CommitMemory(required);

	FinishUpload(m_map_area, m_map_level, pitch, ring.GetBuffer(), buffer_offset);
	// No level count reaches this value, so a second Unmap straight after this one fails the
	// assertion at the top.
	m_map_level = INT_MAX;
}

// Builds each level from the one above it with a linear blit, so level 0 must be filled
// beforehand. A texture with a single level skips the loop.
void GSTextureVK::GenerateMipmap()
{
	const VkCommandBuffer cmdbuf = GetCommandBufferForUpdate();
	if (m_layout == Layout::Undefined)
		TransitionToLayout(cmdbuf, Layout::TransferSource);

	for (int dst_level = 1; dst_level < m_level_count; dst_level++)
	{
		const int src_level = dst_level - 1;
		// Each level halves the size, with a floor of 1: for 256x64, level 1 is 128x32 and level 7
		// is 2x1, since 64 >> 7 would be 0.
		const int src_width = std::max<int>(m_dimensions.x >> src_level, 1);
		const int src_height = std::max<int>(m_dimensions.y >> src_level, 1);
		const int dst_width = std::max<int>(m_dimensions.x >> dst_level, 1);
		const int dst_height = std::max<int>(m_dimensions.y >> dst_level, 1);

		TransitionSubresourcesToLayout(cmdbuf, src_level, 1, m_layout, Layout::TransferSource);
		TransitionSubresourcesToLayout(cmdbuf, dst_level, 1, m_layout, Layout::TransferDestination);

		VkImageBlit blit{};
		blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(src_level), 0, 1};
		blit.srcOffsets[1] = {src_width, src_height, 1};
		blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(dst_level), 0, 1};
		blit.dstOffsets[1] = {dst_width, dst_height, 1};
		vkCmdBlitImage(cmdbuf, m_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
			&blit, VK_FILTER_LINEAR);

		// Both levels return to the tracked layout before the next pass, which takes the level
		// just written as its source and names m_layout as its old layout. The barriers also make
		// this blit's result visible to the next one.
		TransitionSubresourcesToLayout(cmdbuf, src_level, 1, Layout::TransferSource, m_layout);
		TransitionSubresourcesToLayout(cmdbuf, dst_level, 1, Layout::TransferDestination, m_layout);
	}
}

// Looks for a cached framebuffer that matches the partner and both flags, and creates one if there
// is none. Callers do not own the result; null means that the render pass or framebuffer could not
// be made, and since a failure is not cached the next call tries again.
VkFramebuffer GSTextureVK::GetLinkedFramebuffer(GSTextureVK* depth_texture, bool feedback_loop, bool depth_sampling)
{
	pxAssertRel(IsRenderTargetOrDepthStencil(), "Texture is a render target");

	for (const FramebufferEntry& entry : m_framebuffers)
	{
		if (entry.linked == depth_texture && entry.feedback_loop == feedback_loop && entry.depth_sampling == depth_sampling)
			return entry.framebuffer;
	}

	GSDeviceVK* const dev = Device();
	const VkFormat colour_format = IsDepthStencil() ? VK_FORMAT_UNDEFINED : m_vk_format;
	const VkFormat depth_format =
		IsDepthStencil() ? m_vk_format : (depth_texture ? depth_texture->m_vk_format : VK_FORMAT_UNDEFINED);
	// Load and store operations do not affect render pass compatibility in Vulkan, so the
	// framebuffer also works with passes that clear or discard. Formats do affect it, and the two
	// flags are therefore part of the cache key along with the partner.
	const VkRenderPass render_pass = dev->GetRenderPass(colour_format, depth_format, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, feedback_loop, depth_sampling);
	if (render_pass == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	Vulkan::FramebufferBuilder fbb;
	fbb.AddAttachment(GetAttachmentView());
	if (depth_texture)
		fbb.AddAttachment(depth_texture->GetAttachmentView());
	// The size comes from this texture, so a linked depth texture must be at least as large.
	fbb.SetSize(static_cast<u32>(m_dimensions.x), static_cast<u32>(m_dimensions.y), 1);
	fbb.SetRenderPass(render_pass);
	const VkFramebuffer framebuffer = fbb.Create(dev->GetDevice());
	if (framebuffer == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	// Both textures record the handle, so whichever is destroyed first can release it and remove
	// the other's entry.
	m_framebuffers.push_back({depth_texture, framebuffer, feedback_loop, depth_sampling});
	if (depth_texture)
		depth_texture->m_framebuffers.push_back({this, framebuffer, feedback_loop, depth_sampling});
	return framebuffer;
}

// Makes a framebuffer without attachments, so the given size alone bounds the rendering area. It
// enters no texture's list, which leaves its destruction to the caller.
VkFramebuffer GSTextureVK::CreateNullFramebuffer(u32 width, u32 height)
{
	GSDeviceVK* const dev = Device();
	const VkRenderPass render_pass = dev->GetRenderPass(VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
		VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
	if (render_pass == VK_NULL_HANDLE)
		return VK_NULL_HANDLE;

	Vulkan::FramebufferBuilder fbb;
	fbb.SetSize(width, height, 1);
	fbb.SetRenderPass(render_pass);
	return fbb.Create(dev->GetDevice());
}

GSDownloadTextureVK::GSDownloadTextureVK(u32 width, u32 height, GSTexture::Format format)
	: GSDownloadTexture(width, height, format)
{
}

GSDownloadTextureVK::~GSDownloadTextureVK()
{
	// A recorded copy may still be writing to the buffer, so its release is deferred.
	if (m_buffer != VK_NULL_HANDLE)
		Device()->DeferBufferDestruction(m_buffer, m_allocation);
}

std::unique_ptr<GSDownloadTextureVK> GSDownloadTextureVK::Create(u32 width, u32 height, GSTexture::Format format)
{
	GSDeviceVK* const dev = Device();
	const u32 buffer_size = GetBufferSize(width, height, format, RowPitchAlignment());

	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	bci.size = buffer_size;
	bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	VmaAllocationCreateInfo aci{};
	aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	aci.usage = VMA_MEMORY_USAGE_GPU_TO_CPU;
	// CPU reads from uncached memory are slow. Cached memory may lack coherence, which is why Map
	// invalidates it before reading.
	aci.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
	VkBuffer buffer = VK_NULL_HANDLE;
	VmaAllocation allocation = VK_NULL_HANDLE;
	VmaAllocationInfo info{};
	const VkResult res = vmaCreateBuffer(dev->GetAllocator(), &bci, &aci, &buffer, &allocation, &info);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("Create", res, "vmaCreateBuffer() failed: ");
		return {};
	}

	std::unique_ptr<GSDownloadTextureVK> tex(new GSDownloadTextureVK(width, height, format));
	tex->m_allocation = allocation;
	tex->m_buffer = buffer;
	tex->m_buffer_size = buffer_size;
	// The buffer stays mapped for its whole life, so this pointer holds until the allocation is
	// freed.
	tex->m_mapped_data = static_cast<const u8*>(info.pMappedData);
	return tex;
}

// Records a copy from one texture level into the buffer and returns without waiting. The data can
// be read after Flush and then Map.
void GSDownloadTextureVK::CopyFromTexture(
	const GSVector4i& dst_rect, GSTexture* stex, const GSVector4i& src_rect, u32 src_level, bool use_transfer_pitch)
{
	GSTextureVK* const tex = static_cast<GSTextureVK*>(stex);
	GSDeviceVK* const dev = Device();

	// The transfer pitch packs rows to the width being copied; otherwise rows span the full width
	// of the download texture.
	const u32 copy_width = use_transfer_pitch ? static_cast<u32>(dst_rect.width()) : m_width;
	m_mapped_pitch = GetTransferPitch(copy_width, RowPitchAlignment());
	u32 copy_offset, copy_size, copy_rows;
	GetTransferSize(dst_rect, &copy_offset, &copy_size, &copy_rows);

	g_perfmon.Put(GSPerfMon::Readbacks, 1);
	dev->EndRenderPass();
	const VkCommandBuffer cmdbuf = dev->GetCurrentCommandBuffer();
	// The clear exists only as a state so far, and copying without it would read the old texels.
	// It also changes the layout, so old_layout must be read after this step.
	if (tex->GetState() == GSTexture::StateCleared)
		tex->CommitClear(cmdbuf);

	const GSTextureVK::Layout old_layout = tex->GetLayout();
	if (old_layout != GSTextureVK::Layout::TransferSource)
	{
		if (old_layout == GSTextureVK::Layout::Undefined)
			tex->TransitionToLayout(cmdbuf, GSTextureVK::Layout::TransferSource);
		else
			tex->TransitionSubresourcesToLayout(
				cmdbuf, static_cast<int>(src_level), 1, old_layout, GSTextureVK::Layout::TransferSource);
	}

	VkBufferImageCopy bic{};
	bic.bufferOffset = copy_offset;
	bic.bufferRowLength = GSTexture::CalcUploadRowLengthFromPitch(m_format, m_mapped_pitch);
	bic.bufferImageHeight = 0;
	bic.imageSubresource = {
		static_cast<VkImageAspectFlags>(tex->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT), src_level,
		0, 1};
	bic.imageOffset = {src_rect.x, src_rect.y, 0};
	bic.imageExtent = {static_cast<u32>(src_rect.width()), static_cast<u32>(src_rect.height()), 1};
	vkCmdCopyImageToBuffer(cmdbuf, tex->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_buffer, 1, &bic);

	// Waiting on a fence does not by itself make GPU writes visible to the CPU; this barrier to
	// the host stage does that part.
	VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
	barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
	barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.buffer = m_buffer;
	barrier.offset = copy_offset;
	// The last row counts with its used bytes rather than a full pitch: 3 rows with a pitch of 256
	// and a copy_size of 100 give 2 * 256 + 100 = 612.
	barrier.size = (copy_rows - 1) * m_mapped_pitch + copy_size;
	vkCmdPipelineBarrier(
		cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier, 0, nullptr);

	if (old_layout != GSTextureVK::Layout::Undefined && old_layout != GSTextureVK::Layout::TransferSource)
		tex->TransitionSubresourcesToLayout(
			cmdbuf, static_cast<int>(src_level), 1, GSTextureVK::Layout::TransferSource, old_layout);

	// Identifies the command buffer that holds the copy, so it must be taken before anything can
	// submit that buffer. Flush uses it to tell whether to submit, wait or do nothing.
	m_copy_fence_counter = dev->GetCurrentFenceCounter();
	m_needs_cache_invalidate = true;
	m_flush_pending = true;
}

// Does not wait for the GPU: Flush must come first, or the caller may read bytes that have yet to
// arrive. Invalidating drops stale CPU cache contents where the memory is not coherent.
bool GSDownloadTextureVK::Map(const GSVector4i& read_rect)
{
	if (m_needs_cache_invalidate)
	{
		u32 copy_offset, copy_size, copy_rows;
		GetTransferSize(read_rect, &copy_offset, &copy_size, &copy_rows);
		vmaInvalidateAllocation(
			Device()->GetAllocator(), m_allocation, copy_offset, (copy_rows - 1) * m_mapped_pitch + copy_size);
		m_needs_cache_invalidate = false;
	}
	return true;
}

// The mapping is persistent, so there is nothing to release.
void GSDownloadTextureVK::Unmap() {}

void GSDownloadTextureVK::Flush()
{
	if (!m_flush_pending)
		return;
	// Repeated calls return at once until another copy is recorded.
	m_flush_pending = false;

	GSDeviceVK* const dev = Device();
	if (dev->GetCompletedFenceCounter() >= m_copy_fence_counter)
		return;

	// If the copy is still in the buffer being recorded, it must be submitted first, as its fence
	// could not complete otherwise. With a copy counter of 12 and 11 completed, a current counter
	// of 12 means submit, while 13 means it was already submitted and a wait is enough.
	if (dev->GetCurrentFenceCounter() == m_copy_fence_counter)
	{
		if (dev->InRenderPass())
			dev->EndRenderPass();
		dev->ExecuteCommandBufferForReadback();
	}
	else
	{
		dev->WaitForFenceCounter(m_copy_fence_counter);
	}
}
