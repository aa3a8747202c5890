// The Vulkan device's textures: one image with its view and memory, the layout it is in and the
// barriers that move it between layouts, uploads through the device's texture ring, deferred clears,
// mipmaps by blits and framebuffers made on demand; and the mapped buffers that textures are copied
// into for reading back on the CPU.
#pragma once

#include "VKLoader.h"
#include "VKMemoryAllocator.h"

#include "wexlo/GS/GSTexture.h"

#include <climits>
#include <memory>
#include <vector>

class GSTextureVK final : public GSTexture
{
public:
	enum class Layout : u32
	{
		Undefined,
		Preinitialized,
		ColorAttachment,
		DepthStencilAttachment,
		ShaderReadOnly,
		ClearDestination,
		TransferSource,
		TransferDestination,
		TransferReadWrite,
		Present,
		FeedbackLoop,
		FragmentReadWrite,
		ComputeReadWrite,
		General,
	};
	static constexpr u32 NUM_LAYOUTS = 14;

	// One framebuffer made for this texture: with `linked`, the other attachment (shared with it).
	struct FramebufferEntry
	{
		GSTextureVK* linked;
		VkFramebuffer framebuffer;
		bool feedback_loop;
		bool depth_sampling;
	};

	~GSTextureVK() override;

	static std::unique_ptr<GSTextureVK> Create(TextureUsage usage, Format format, int width, int height, int levels);
	// Wraps an image owned elsewhere; destroying the texture leaves the image alone.
	static std::unique_ptr<GSTextureVK> Adopt(
		VkImage image, TextureUsage usage, Format format, int width, int height, int levels, VkFormat vk_format);
	static VkFramebuffer CreateNullFramebuffer(u32 width, u32 height);

	void Destroy(bool defer);

	void* GetNativeHandle() const override;
	bool Update(const GSVector4i& rect, const void* data, int pitch, int layer = 0) override;
	bool Map(GSMap& m, const GSVector4i* rect = nullptr, int layer = 0) override;
	void Unmap() override;
	void GenerateMipmap() override;
	bool IsShaderWriteMode() const override { return m_layout == Layout::FragmentReadWrite; }

	VkImage GetImage() const { return m_image; }
	VkImageView GetView() const { return m_view; }
	// The view framebuffers attach: the sampled view, or for a target with stencil one with both aspects.
	VkImageView GetAttachmentView() const { return m_attachment_view != VK_NULL_HANDLE ? m_attachment_view : m_view; }
	VkFormat GetVkFormat() const { return m_vk_format; }
	Layout GetLayout() const { return m_layout; }
	VkImageLayout GetVkLayout() const;
	u64 GetUseFenceCounter() const { return m_use_fence_counter; }
	void SetUseFenceCounter(u64 counter) { m_use_fence_counter = counter; }
	const std::vector<FramebufferEntry>& GetFramebuffers() const { return m_framebuffers; }
	bool HasAllocation() const { return m_allocation != VK_NULL_HANDLE; }

	// The first form records into the device's draw buffer and leaves an open render pass to the caller.
	void TransitionToLayout(Layout layout);
	void TransitionToLayout(VkCommandBuffer command_buffer, Layout layout);
	// Records the barrier only: the remembered layout stays.
	void TransitionSubresourcesToLayout(
		VkCommandBuffer command_buffer, int start_level, int num_levels, Layout old_layout, Layout new_layout);
	// For a layout a render pass has already established.
	void OverrideImageLayout(Layout new_layout) { m_layout = new_layout; }

	// Carries out a pending clear, ending the device's render pass.
	void CommitClear();
	void CommitClear(VkCommandBuffer command_buffer);

	VkFramebuffer GetFramebuffer(bool feedback_loop) { return GetLinkedFramebuffer(nullptr, feedback_loop, false); }
	VkFramebuffer GetLinkedFramebuffer(GSTextureVK* depth_texture, bool feedback_loop, bool depth_sampling);

	void UpdateFromBuffer(VkCommandBuffer command_buffer, int level, u32 x, u32 y, u32 width, u32 height, u32 buffer_height,
		u32 row_length, VkBuffer buffer, u32 buffer_offset);
	VkBuffer AllocateUploadStagingBuffer(const void* data, u32 pitch, u32 upload_pitch, u32 height) const;

	// The Vulkan side of a layout, for tests and the device: image layout, and the access and stage
	// masks of a barrier leaving it (source) or entering it (destination).
	struct LayoutMasks
	{
		VkImageLayout layout;
		VkAccessFlags src_access;
		VkPipelineStageFlags src_stage;
		VkAccessFlags dst_access;
		VkPipelineStageFlags dst_stage;
	};
	static LayoutMasks GetLayoutMasks(Layout layout, bool depth, bool feedback_loop_layout_usable);

private:
	GSTextureVK(TextureUsage usage, Format format, int width, int height, int levels, VkImage image, VmaAllocation allocation,
		VkImageView view, VkFormat vk_format);

	// The command buffer that takes a CPU update: the upload buffer for a plain texture the current
	// draw buffer has not used, else the draw buffer after the render pass has ended.
	VkCommandBuffer GetCommandBufferForUpdate();
	// Copies rows `pitch` apart into rows `upload_pitch` apart.
	void CopyTextureDataForUpload(void* dst, const void* src, u32 pitch, u32 upload_pitch, u32 height) const;
	// Update's steps after the data are in `buffer`.
	void FinishUpload(const GSVector4i& rect, int layer, u32 upload_pitch, VkBuffer buffer, u32 buffer_offset);

	VkImage m_image = VK_NULL_HANDLE;
	VmaAllocation m_allocation = VK_NULL_HANDLE;
	VkImageView m_view = VK_NULL_HANDLE;
	VkImageView m_attachment_view = VK_NULL_HANDLE;
	VkFormat m_vk_format = VK_FORMAT_UNDEFINED;
	Layout m_layout = Layout::Undefined;
	u64 m_use_fence_counter = 0;
	int m_map_level = INT_MAX;
	GSVector4i m_map_area = GSVector4i::zero();
	std::vector<FramebufferEntry> m_framebuffers;
};

class GSDownloadTextureVK final : public GSDownloadTexture
{
public:
	~GSDownloadTextureVK() override;

	static std::unique_ptr<GSDownloadTextureVK> Create(u32 width, u32 height, GSTexture::Format format);

	void CopyFromTexture(const GSVector4i& dst_rect, GSTexture* stex, const GSVector4i& src_rect, u32 src_level,
		bool use_transfer_pitch = true) override;
	bool Map(const GSVector4i& read_rect) override;
	void Unmap() override;
	void Flush() override;

	VkBuffer GetBuffer() const { return m_buffer; }
	u64 GetCopyFenceCounter() const { return m_copy_fence_counter; }

private:
	GSDownloadTextureVK(u32 width, u32 height, GSTexture::Format format);

	VmaAllocation m_allocation = VK_NULL_HANDLE;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	u64 m_copy_fence_counter = 0;
	u32 m_buffer_size = 0;
	bool m_needs_cache_invalidate = false;
};
