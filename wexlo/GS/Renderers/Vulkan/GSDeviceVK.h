// The hardware renderer's graphics device on Vulkan: it owns the instance, the chosen GPU, the logical
// device with its queues and the memory allocator, chooses the GPU, its queues, extensions and features,
// and reports to the renderer what the GPU can do. Built only for renderer type 14.
#pragma once

#include "GSTextureVK.h"
#include "VKLoader.h"
#include "VKMemoryAllocator.h"
#include "VKStreamBuffer.h"
#include "VKSwapChain.h"

#include "common/ReadbackSpinManager.h"
#include "common/Types.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class GSDeviceVK final : public GSDevice, public VKFenceSource
{
public:
	struct OptionalExtensions
	{
		bool vk_ext_provoking_vertex : 1;
		bool vk_ext_memory_budget : 1;
		bool vk_ext_calibrated_timestamps : 1;
		bool vk_ext_rasterization_order_attachment_access : 1;
		bool vk_ext_full_screen_exclusive : 1;
		bool vk_ext_line_rasterization : 1;
		bool vk_swapchain_maintenance1 : 1;
		// True: the KHR-named surface and swap-chain maintenance extensions; false: the EXT-named ones.
		bool vk_khr_swapchain_maintenance1 : 1;
		bool vk_khr_driver_properties : 1;
		bool vk_khr_shader_non_semantic_info : 1;
		bool vk_ext_attachment_feedback_loop_layout : 1;
		bool vk_ext_fragment_shader_interlock : 1;
	};

	struct FrameResources
	{
		VkCommandPool command_pool = VK_NULL_HANDLE;
		// [0] the upload ("init") buffer, [1] the draw buffer.
		std::array<VkCommandBuffer, 2> command_buffers{};
		VkFence fence = VK_NULL_HANDLE;
		u64 fence_counter = 0;
		s32 spin_id = -1;
		u32 submit_timestamp = 0;
		bool init_buffer_used = false;
		bool timestamp_written = false;
		s32 pipeline_statistics_state = 0;
		std::vector<std::function<void()>> cleanup_resources;
	};

	struct SpinResources
	{
		VkCommandPool command_pool = VK_NULL_HANDLE;
		VkCommandBuffer command_buffer = VK_NULL_HANDLE;
		VkSemaphore semaphore = VK_NULL_HANDLE;
		VkFence fence = VK_NULL_HANDLE;
		u32 cycles = 0;
		bool in_progress = false;
	};

	// How ExecuteCommandBuffer waits for the work it submitted.
	enum class WaitType : u32
	{
		None = 0,
		Sleep = 1,
		// Spin on the fence status, then wait.
		Spin = 2,
	};

	// A render pass as a 32-bit key, from bit 0: colour format (8 bits, 0 none), depth format (8 bits),
	// colour load (2) and store (1), depth load (2) and store (1), stencil load (2) and store (1), colour
	// feedback loop, depth sampling. The formats used are all below 256.
	using RenderPassCacheKey = u32;
	static constexpr RenderPassCacheKey MakeRenderPassKey(VkFormat color_format, VkFormat depth_format,
		VkAttachmentLoadOp color_load, VkAttachmentStoreOp color_store, VkAttachmentLoadOp depth_load,
		VkAttachmentStoreOp depth_store, VkAttachmentLoadOp stencil_load, VkAttachmentStoreOp stencil_store,
		bool color_feedback_loop, bool depth_sampling)
	{
		return (static_cast<u32>(color_format) & 0xFF) | ((static_cast<u32>(depth_format) & 0xFF) << 8) |
			((static_cast<u32>(color_load) & 3) << 16) | ((static_cast<u32>(color_store) & 1) << 18) |
			((static_cast<u32>(depth_load) & 3) << 19) | ((static_cast<u32>(depth_store) & 1) << 21) |
			((static_cast<u32>(stencil_load) & 3) << 22) | ((static_cast<u32>(stencil_store) & 1) << 24) |
			(color_feedback_loop ? (1u << 25) : 0u) | (depth_sampling ? (1u << 26) : 0u);
	}

	// The key of a TFX pipeline, compared and hashed as its 32 bytes. The blend constant (byte 23)
	// stays 0: it is dynamic state.
	struct alignas(8) PipelineSelector
	{
		GSHWDrawConfig::PSSelector ps;
		union
		{
			struct
			{
				u32 topology : 2;
				u32 rt : 1;
				u32 ds : 1;
				u32 line_width : 1;
				// Bit 5 render target read and written, bit 6 depth sampled while tested, bit 7 depth
				// read and written.
				u32 feedback_loop_flags : 3;
				u32 : 24;
			};
			u32 flags_key;
		};
		GSHWDrawConfig::BlendState bs;
		GSHWDrawConfig::VSSelector vs;
		GSHWDrawConfig::DepthStencilSelector dss;
		GSHWDrawConfig::ColorMaskSelector cms;
		u8 pad[5];

		PipelineSelector() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
		PipelineSelector(const PipelineSelector& o) { std::memcpy(static_cast<void*>(this), &o, sizeof(*this)); }
		PipelineSelector& operator=(const PipelineSelector& o)
		{
			std::memcpy(static_cast<void*>(this), &o, sizeof(*this));
			return *this;
		}
		bool operator==(const PipelineSelector& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
		bool operator!=(const PipelineSelector& o) const { return !(*this == o); }
	};
	static_assert(sizeof(PipelineSelector) == 32);
	struct PipelineSelectorHash
	{
		size_t operator()(const PipelineSelector& p) const;
	};
	static constexpr u32 FEEDBACK_LOOP_RENDER_TARGET = 1;
	static constexpr u32 FEEDBACK_LOOP_DEPTH_SAMPLED = 2;
	static constexpr u32 FEEDBACK_LOOP_DEPTH = 4;

	// Feedback loops of the bound framebuffer.
	enum FeedbackLoopFlag : u8
	{
		FeedbackLoopFlag_None = 0,
		FeedbackLoopFlag_ReadAndWriteRT = 1,
		FeedbackLoopFlag_ReadDS = 2,
		FeedbackLoopFlag_ReadAndWriteDS = 4,
	};

	// Where the last upload put its vertices or indices, in elements.
	struct DrawRange
	{
		u32 start = 0;
		u32 count = 0;
	};

	static constexpr u32 NUM_COMMAND_BUFFERS = 3;
	static constexpr u32 VERTEX_BUFFER_SIZE = 32 * 1024 * 1024;
	static constexpr u32 INDEX_BUFFER_SIZE = 16 * 1024 * 1024;
	static constexpr u32 VERTEX_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
	static constexpr u32 FRAGMENT_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
	static constexpr u32 TEXTURE_BUFFER_SIZE = 64 * 1024 * 1024;
	static constexpr u32 VERTEX_STORAGE_BUFFER_SIZE_AA1 = 16 * 1024 * 1024;
	// The constant blocks of hardware draws and the push constants of the layouts.
	static constexpr u32 VS_CONSTANT_BUFFER_SIZE = 48;
	static constexpr u32 PS_CONSTANT_BUFFER_SIZE = 272;
	static constexpr u32 UTILITY_PUSH_CONSTANT_SIZE = 96;
	static constexpr u32 TFX_PUSH_CONSTANT_SIZE = 16;
	static constexpr u32 CAS_PUSH_CONSTANT_SIZE = 48;
	static constexpr u32 NUM_TFX_TEXTURES = 7;
	static constexpr u32 NUM_TIMESTAMP_QUERIES = 12;
	static constexpr u32 NUM_PIPELINE_STATISTICS_QUERIES = 3;
	// Every cached-state bit but the TFX uniform descriptor set's.
	static constexpr u32 DIRTY_FLAGS_AFTER_RESET = 0x3FF7F;
	static constexpr u32 DIRTY_FLAG_TFX_UBO = 0x80;
	static constexpr u32 DIRTY_FLAG_UTILITY_TEXTURE = 0x100;
	static constexpr u32 DIRTY_FLAG_BLEND_CONSTANTS = 0x200;
	static constexpr u32 DIRTY_FLAG_LINE_WIDTH = 0x400;
	static constexpr u32 DIRTY_FLAG_INDEX_BUFFER = 0x800;
	static constexpr u32 DIRTY_FLAG_VIEWPORT = 0x1000;
	static constexpr u32 DIRTY_FLAG_SCISSOR = 0x2000;
	static constexpr u32 DIRTY_FLAG_PIPELINE = 0x4000;
	static constexpr u32 DIRTY_FLAG_VS_CONSTANT_BUFFER = 0x8000;
	static constexpr u32 DIRTY_FLAG_PS_CONSTANT_BUFFER = 0x10000;
	static constexpr u32 DIRTY_FLAG_VS_PUSH_CONSTANTS = 0x20000;
	static constexpr u32 DIRTY_TFX_TEXTURES = 0x7F;
	// The push descriptors the TFX layout binds in one set.
	static constexpr u32 REQUIRED_PUSH_DESCRIPTORS = 7;

	GSDeviceVK();
	~GSDeviceVK() override;

	// The device is allocated aligned, as its members ask.
	static void* operator new(size_t size);
	static void operator delete(void* ptr);

	// Serialises instance creation and destruction against the static GPU enumeration.
	static std::mutex s_instance_mutex;

	// The GPUs this instance offers, with their adapter descriptions; GPUs below Vulkan 1.1 or without
	// push descriptors are left out, and repeated names made unique.
	static std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> EnumerateGPUs(VkInstance instance);
	// The same through the open device's instance, else a temporary one.
	static std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>> EnumerateGPUs();
	static std::vector<GSAdapterInfo> GetAdapterInfo();

	static VkInstance CreateVulkanInstance(
		const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils, bool enable_validation_layer);
	static bool SelectInstanceExtensions(
		std::vector<const char*>* extension_list, const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils);
	// Whether an enumerated extension list holds `name`.
	static bool HasExtension(const std::vector<VkExtensionProperties>& available, const char* name);
	// Adds `name` to `extension_list` once if `available` holds it; a missing required one is logged.
	static bool EnableExtension(const std::vector<VkExtensionProperties>& available, std::vector<const char*>* extension_list,
		const char* name, bool required);

	static VKAPI_ATTR VkBool32 VKAPI_CALL DebugMessengerCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
		VkDebugUtilsMessageTypeFlagsEXT message_type, const VkDebugUtilsMessengerCallbackDataEXT* callback_data, void* user_data);

	// The base's slots.
	GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override;
	void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
		const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) override;
	void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, ShaderInterlace shader,
		Filter filter, const InterlaceConstantBuffer& cb) override;
	void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
	void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) override;
	bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) override;
	void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
		ShaderConvertSelector selector, Filter filter) override;
	void DoStretchRect(
		GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader, Filter filter) override;

	bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
	void Destroy() override;

	RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
	bool HasSurface() const override;
	void DestroySurface() override;
	bool UpdateWindow() override;
	void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) override;
	bool SupportsExclusiveFullscreen() const override { return false; }
	PresentResult BeginPresent(bool frame_skip) override;
	void EndPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
	std::string GetDriverInfo() const override;
	bool SetGPUTimingEnabled(bool enabled) override;
	float GetAndResetAccumulatedGPUTime() override;
	bool SetGPUPipelineStatisticsEnabled(bool enabled) override;
	void GetAndResetAccumulatedGPUPipelineStatistics() override;
	void PushDebugGroup(const char* fmt, ...) override;
	void PopDebugGroup() override;
	void InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...) override;
	std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override;
	void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) override;
	void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, PresentShader shader,
		float shaderTime, Filter filter) override;
	void DrawMultiStretchRects(
		const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, ShaderConvertSelector shader) override;
	void UpdateCLUTTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset, u32 dSize) override;
	void ConvertToIndexedTexture(
		GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW, u32 DPSM) override;
	void FilteredDownsampleTexture(
		GSTexture* sTex, GSTexture* dTex, u32 downsample_factor, const GSVector2i& clamp_min, const GSVector4& dRect) override;
	void RenderHW(GSHWDrawConfig& config) override;
	void ClearSamplerCache() override;

	// The parts of a hardware draw. SendHWDraw issues the draw with the barriers that let the pixel
	// shader read what it writes; the two textures are given only when the pipeline reads them back.
	void SendHWDraw(
		const GSHWDrawConfig& config, GSTextureVK* draw_rt, GSTextureVK* draw_ds, bool one_barrier, bool full_barrier);
	void Draw(const GSHWDrawConfig& config);
	// Expanded primitives pull their vertices in the shader: `unindexed` draws `count` x
	// `vertices_per_index` vertices without an index buffer.
	void DrawIndexedPrimitiveVSExpand(int offset, int count, bool unindexed, int vertices_per_index);
	// Writes the stencil of stencil destination-alpha: 1 where the target's alpha passes the test.
	void SetupDATE(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::SetDATM datm, const GSVector4i& bbox);
	// The primitive-ID image of the draw, bound to slot 3; null when it cannot be allocated.
	GSTextureVK* SetupPrimitiveTrackingDATE(GSHWDrawConfig& config);
	void PSSetROVs(GSTexture* color, GSTexture* depth, bool color_write, bool depth_write);
	// False when the draw's geometry cannot fit in its stream buffer at all: nothing is drawn then.
	bool UploadHWDrawVerticesAndIndices(const GSHWDrawConfig& config);
	// The colour a pending clear of `t` gives: depth and 32-bit float targets take the clear depth in
	// red; colour-clip targets of a colour-clip draw hold bytes as 16-bit values, so their colour is
	// the byte over 255 x 257.
	VkClearColorValue GetClearColorValue(const GSTexture* t) const;
	// The texture's clear value as the texture holds it: its depth, or its colour bytes as fractions of 255.
	static VkClearColorValue PlainClearColorValue(const GSTexture* t);
	const PipelineSelector& GetPipelineSelector() const { return m_pipeline_selector; }
	const std::array<u32, 2>& GetVSPushConstants() const { return m_vs_push_constants; }

	// The frame ring. Every recording goes to the current frame resource's draw buffer; uploads that
	// must come first go to its upload buffer.
	VkCommandBuffer GetCurrentCommandBuffer() const { return m_current_command_buffer; }
	VkCommandBuffer GetCurrentInitCommandBuffer();
	u32 GetCurrentFrame() const { return m_current_frame; }
	u64 GetCurrentFenceCounter() const { return m_frame_resources[m_current_frame].fence_counter; }
	u64 GetCompletedFenceCounter() const { return m_completed_fence_counter; }
	bool IsDeviceLost() const { return m_device_is_lost; }
	u32 GetDirtyFlags() const { return m_dirty_flags; }
	VkDescriptorPool GetGlobalDescriptorPool() const { return m_global_descriptor_pool; }
	// With a swap chain the submission waits for its current image and presents it.
	void SubmitCommandBuffer(VKSwapChain* present_swap_chain = nullptr);
	void ExecuteCommandBuffer(WaitType wait_for_completion);
	// Ends the render pass and submits; `wait` waits for completion, spinning when the settings ask.
	void ExecuteCommandBuffer(bool wait);
	[[gnu::format(printf, 3, 4)]] void ExecuteCommandBuffer(bool wait, const char* reason, ...);
	// Submits and waits, then keeps the GPU spinning for the next 30 frames when the settings ask.
	void ExecuteCommandBufferForReadback();
	void WaitForFenceCounter(u64 fence_counter) override;
	u64 CurrentFenceCounter() const override { return GetCurrentFenceCounter(); }
	u64 CompletedFenceCounter() const override { return m_completed_fence_counter; }
	void WaitForGPUIdle();
	void ScanForCommandBufferCompletion();
	void EndRenderPass();
	bool InRenderPass() const { return m_current_render_pass != VK_NULL_HANDLE; }
	// Objects the GPU may still use go when the current frame resource's fence has passed.
	void DeferBufferDestruction(VkBuffer object, VmaAllocation allocation);
	void DeferImageDestruction(VkImage object, VmaAllocation allocation);
	void DeferFramebufferDestruction(VkFramebuffer object);
	void DeferImageViewDestruction(VkImageView object);
	// A device-local index buffer of `size` bytes filled by `fill` through a staging buffer copied in the
	// upload buffer; `usage` is not used.
	bool AllocatePreinitializedGPUBuffer(
		u32 size, VkBuffer* buffer, VmaAllocation* allocation, VkBufferUsageFlags usage, const std::function<void(void*)>& fill);
	const std::array<u64, 2>& GetAccumulatedPipelineStatistics() const { return m_accumulated_pipeline_statistics; }

	// Textures
	VkFormat LookupNativeFormat(GSTexture::Format format) const;
	// The attachment-feedback-loop layout serves feedback: the device has it and no rasterization-order access.
	bool UseFeedbackLoopLayout() const
	{
		return m_optional_extensions.vk_ext_attachment_feedback_loop_layout &&
			!m_optional_extensions.vk_ext_rasterization_order_attachment_access;
	}
	VKStreamBuffer& GetTextureUploadBuffer() { return m_texture_stream_buffer; }
	VKStreamBuffer& GetVertexUploadBuffer() { return m_vertex_stream_buffer; }
	VKStreamBuffer& GetIndexUploadBuffer() { return m_index_stream_buffer; }
	VkBuffer GetExpandIndexBuffer() const { return m_expand_index_buffer; }
	VkFramebuffer GetNullFramebuffer() const { return m_null_framebuffer; }
	// Forgets a texture about to be destroyed wherever the draw state holds it.
	void UnbindTexture(GSTextureVK* tex);

	// Draw state. Each setter compares with what is bound and only marks what changed.
	void OMSetRenderTargets(GSTexture* rt, GSTexture* ds, const GSVector4i& scissor,
		FeedbackLoopFlag feedback_loop = FeedbackLoopFlag_None, const GSVector2i& size = GSVector2i(0, 0));
	bool ApplyTFXState(bool already_execed = false);
	bool ApplyUtilityState();
	// Uploads; false when the data cannot fit even in an empty stream buffer (nothing is drawn then).
	bool IASetVertexBuffer(const void* vertex, size_t stride, size_t count, size_t align_multiplier = 1);
	bool IASetIndexBuffer(const void* index, size_t count);
	const DrawRange& GetVertexRange() const { return m_vertex; }
	const DrawRange& GetIndexRange() const { return m_index; }
	void PSSetShaderResource(int i, GSTexture* sr, bool check_state);
	void PSSetSampler(GSHWDrawConfig::SamplerSelector sel);
	void SetUtilityTexture(GSTexture* tex, VkSampler sampler);
	void SetUtilityPushConstants(const void* data, u32 size);
	void SetPipeline(VkPipeline pipeline);
	void SetBlendConstants(u8 color);
	void SetLineWidth(float width);
	void SetViewport(const VkViewport& viewport);
	void SetScissor(const GSVector4i& scissor);
	void SetVSConstantBuffer(const GSHWDrawConfig::VSConstantBuffer& cb);
	void SetPSConstantBuffer(const GSHWDrawConfig::PSConstantBuffer& cb);
	void SetVSPushConstants(const void* data, u32 size);
	void BeginRenderPass(VkRenderPass rp, const GSVector4i& rect);
	void BeginClearRenderPass(VkRenderPass rp, const GSVector4i& rect, const VkClearValue* cv, u32 cv_count);
	void BeginClearRenderPass(VkRenderPass rp, const GSVector4i& rect, u32 clear_color);
	void BeginClearRenderPass(VkRenderPass rp, const GSVector4i& rect, float depth, u8 stencil);
	void ExecuteCommandBufferAndRestartRenderPass(bool wait, const char* reason);
	GSTextureVK* GetCurrentRenderTarget() const { return m_current_render_target; }
	GSTextureVK* GetCurrentDepthTarget() const { return m_current_depth_target; }
	VkRenderPass GetCurrentRenderPass() const { return m_current_render_pass; }
	const GSVector4i& GetCurrentRenderPassArea() const { return m_current_render_pass_area; }
	// The PCI vendor the device reports, which decides how clears inside an open pass are done.
	u32 GetVendorID() const { return m_device_properties.vendorID; }
	void OverrideVendorIDForTest(u32 vendor) { m_device_properties.vendorID = vendor; }

	// Utility drawing: the worker behind the stretch forms; `dTex` null is the swap chain.
	void DoStretchRect(GSTextureVK* sTex, const GSVector4& sRect, GSTextureVK* dTex, const GSVector4& dRect, VkPipeline pipeline,
		Filter filter, bool allow_discard);
	void BeginRenderPassForStretchRect(
		GSTextureVK* dTex, const GSVector4i& dtex_rc, const GSVector4i& dst_rc, bool allow_discard = true);
	void DoMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTextureVK* dTex, ShaderConvertSelector shader);
	void DrawStretchRect(const GSVector4& sRect, const GSVector4& dRect, const GSVector2i& ds);

	// Layouts, the null texture and samplers
	GSTextureVK* GetNullTexture() const { return m_null_texture.get(); }
	GSTextureVK* GetTFXTexture(u32 slot) const { return m_tfx_textures[slot]; }
	GSTextureVK* GetUtilityTexture() const { return m_utility_texture; }
	VkDescriptorSet GetTFXUBODescriptorSet() const { return m_tfx_ubo_descriptor_set; }
	u32 GetVertexStorageBufferSize() const { return m_vertex_storage_stream_buffer.GetCurrentSize(); }
	VkPipelineLayout GetUtilityPipelineLayout() const { return m_utility_pipeline_layout; }
	VkPipelineLayout GetTFXPipelineLayout() const { return m_tfx_pipeline_layout; }
	VkPipelineLayout GetCASPipelineLayout() const { return m_cas_pipeline_layout; }
	// Cached per selector; a failed creation is cached as null.
	VkSampler GetSampler(GSHWDrawConfig::SamplerSelector ss);
	VkSampler GetPointSampler() const { return m_point_sampler; }
	VkSampler GetLinearSampler() const { return m_linear_sampler; }
	VkSampler GetUtilitySampler() const { return m_utility_sampler; }
	VkSampler GetTFXSampler() const { return m_tfx_sampler; }
	u32 GetTFXSamplerSelector() const { return m_tfx_sampler_sel; }

	// Shaders and pipelines. The TFX caches keep a failed compilation or creation as null.
	VkShaderModule GetTFXVertexShader(GSHWDrawConfig::VSSelector sel);
	VkShaderModule GetTFXFragmentShader(const GSHWDrawConfig::PSSelector& sel);
	// The generated texts, header first, then one line per selector field, then the TFX source.
	std::string GetTFXVertexShaderText(GSHWDrawConfig::VSSelector sel) const;
	std::string GetTFXFragmentShaderText(const GSHWDrawConfig::PSSelector& sel) const;
	VkShaderModule GetUtilityVertexShader(const std::string& source, const char* entry);
	VkShaderModule GetUtilityFragmentShader(const std::string& source, const char* entry);
	std::string GetShaderHeader() const;
	VkPipeline CreateTFXPipeline(const PipelineSelector& p);
	void UpdateHWPipelineSelector(GSHWDrawConfig& config, PipelineSelector& p);
	// A pixel selector that reads the render target it draws to.
	static bool IsFeedbackLoop(const GSHWDrawConfig::PSSelector& ps);
	// The cached pipeline of a selector, created on the first request.
	VkPipeline GetTFXPipeline(const PipelineSelector& p);
	const std::vector<VkPipeline>& GetConvertPipelines() const { return m_convert; }
	VkPipeline GetPresentPipeline(u32 i) const { return m_present[i]; }
	VkPipeline GetInterlacePipeline(u32 i) const { return m_interlace[i]; }
	VkPipeline GetMergePipeline(u32 i) const { return m_merge[i]; }
	VkPipeline GetColClipSetupPipeline(u32 ds, u32 feedback) const { return m_colclip_setup_pipelines[ds][feedback]; }
	VkPipeline GetColClipFinishPipeline(u32 ds, u32 feedback) const { return m_colclip_finish_pipelines[ds][feedback]; }
	VkPipeline GetDATEImageSetupPipeline(u32 ds, u32 datm) const { return m_date_image_setup_pipelines[ds][datm]; }
	VkRenderPass GetDATEImageSetupRenderPass(u32 ds, u32 clear) const { return m_date_image_setup_render_passes[ds][clear]; }
	VkPipeline GetFXAAPipeline() const { return m_fxaa_pipeline; }
	VkPipeline GetShadeBoostPipeline() const { return m_shadeboost_pipeline; }
	VkPipeline GetCASPipeline(u32 i) const { return m_cas_pipelines[i]; }
	VkPipeline GetImGuiPipeline() const { return m_imgui_pipeline; }
	VkRenderPass GetSwapChainRenderPass() const { return m_swap_chain_render_pass; }
	size_t GetTFXPipelineCount() const { return m_tfx_pipelines.size(); }
	size_t GetTFXFragmentShaderCount() const { return m_tfx_fragment_shaders.size(); }

	// Render passes
	VkRenderPass GetRenderPass(VkFormat color_format, VkFormat depth_format, VkAttachmentLoadOp color_load,
		VkAttachmentStoreOp color_store, VkAttachmentLoadOp depth_load, VkAttachmentStoreOp depth_store,
		VkAttachmentLoadOp stencil_load, VkAttachmentStoreOp stencil_store, bool color_feedback_loop, bool depth_sampling);
	VkRenderPass GetRenderPass(RenderPassCacheKey key);
	// The pass that resumes `render_pass` after an interruption: every clear becomes a load.
	VkRenderPass GetRenderPassForRestarting(VkRenderPass render_pass);
	const std::map<u32, VkRenderPass>& GetRenderPassCache() const { return m_render_pass_cache; }
	VkRenderPass GetTFXRenderPass(bool rt, bool ds, bool colclip, u32 stencil_mode, bool feedback_loop, bool depth_sampling,
		VkAttachmentLoadOp rt_op, VkAttachmentLoadOp ds_op) const
	{
		return m_tfx_render_pass[rt][ds][colclip][stencil_mode][feedback_loop][depth_sampling][rt_op][ds_op];
	}
	VkRenderPass GetUtilityColorRenderPass(VkAttachmentLoadOp op) const
	{
		return op == VK_ATTACHMENT_LOAD_OP_LOAD ? m_utility_color_render_pass_load
			: op == VK_ATTACHMENT_LOAD_OP_CLEAR ? m_utility_color_render_pass_clear
												: m_utility_color_render_pass_discard;
	}
	VkRenderPass GetUtilityDepthRenderPass(VkAttachmentLoadOp op) const
	{
		return op == VK_ATTACHMENT_LOAD_OP_LOAD ? m_utility_depth_render_pass_load
			: op == VK_ATTACHMENT_LOAD_OP_CLEAR ? m_utility_depth_render_pass_clear
												: m_utility_depth_render_pass_discard;
	}
	VkRenderPass GetDATESetupRenderPass() const { return m_date_setup_render_pass; }

	// GPU spin for readbacks. The spin length for a requested one at a manager's rate (iterations per
	// nanosecond): nothing unless it exceeds the minimum and a margin, and never above the maximum.
	static u32 ComputeSpinCycles(double rate, u32 requested, bool calibrated_timestamps);
	bool CalibrateSpinTimestamp();
	const ReadbackSpinManager& GetSpinManager() const { return m_spin_manager; }
	const std::array<SpinResources, NUM_COMMAND_BUFFERS>& GetSpinResources() const { return m_spin_resources; }
	u32 GetSpinTimer() const { return m_spin_timer; }
	double GetSpinTimestampOffset() const { return m_spin_timestamp_offset; }
	double GetSpinTimestampScale() const { return m_spin_timestamp_scale; }

	// Presentation. Between a successful BeginPresent and EndPresent the present pass over the
	// current swap-chain image is open; drawing without a destination goes there.
	bool IsPresenting() const { return m_is_presenting; }
	VKSwapChain* GetSwapChain() const { return m_swap_chain.get(); }
	bool IsResizeRequested() const { return m_resize_requested; }
	void RenderBlankFrame();
	void RenderImGui();
	[[gnu::format(printf, 3, 4)]] void ExecuteCommandBufferAndRestartPresent(bool wait, const char* reason, ...);

	// What creation chose.
	VkInstance GetInstance() const { return m_instance; }
	VkPhysicalDevice GetPhysicalDevice() const { return m_physical_device; }
	VkDevice GetDevice() const { return m_device; }
	VmaAllocator GetAllocator() const { return m_allocator; }
	VkQueue GetGraphicsQueue() const { return m_graphics_queue; }
	VkQueue GetPresentQueue() const { return m_present_queue; }
	u32 GetGraphicsQueueFamilyIndex() const { return m_graphics_queue_family_index; }
	u32 GetPresentQueueFamilyIndex() const { return m_present_queue_family_index; }
	u32 GetSpinQueueFamilyIndex() const { return m_spin_queue_family_index; }
	VkQueue GetSpinQueue() const { return m_spin_queue; }
	bool IsSpinningSupported() const { return m_spinning_supported; }
	bool IsSpinQueueGraphicsQueue() const { return m_spin_queue_is_graphics_queue; }
	bool IsGPUTimingSupported() const { return m_gpu_timing_supported; }
	bool IsPipelineStatisticsSupported() const { return m_pipeline_statistics_supported; }
	VkDebugUtilsMessengerEXT GetDebugMessenger() const { return m_debug_messenger; }
	const VkPhysicalDeviceFeatures& GetDeviceFeatures() const { return m_device_features; }
	const VkPhysicalDeviceProperties& GetDeviceProperties() const { return m_device_properties; }
	const VkPhysicalDeviceLimits& GetDeviceLimits() const { return m_device_properties.limits; }
	const OptionalExtensions& GetOptionalExtensions() const { return m_optional_extensions; }
	u32 GetMaxFramebufferWidth() const { return m_max_framebuffer_width; }
	u32 GetMaxFramebufferHeight() const { return m_max_framebuffer_height; }
	VkTimeDomainEXT GetCalibratedTimestampType() const { return m_calibrated_timestamp_type; }

private:
	bool CreateDeviceAndSwapChain();
	bool CheckFeatures();
	bool SelectDeviceExtensions(std::vector<const char*>* extension_list, bool enable_surface);
	bool CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer);
	// The graphics, present and spin queue families (and the spin family's queue); false when a needed
	// one is missing.
	bool SelectQueueFamilies(VkSurfaceKHR surface, const std::vector<VkQueueFamilyProperties>& families, u32& spin_queue_index);
	u32 FillQueueCreateInfos(std::array<VkDeviceQueueCreateInfo, 3>& queue_infos, VkSurfaceKHR surface, u32 queue_family_count,
		u32 spin_queue_index) const;
	// The core features the device asks for: those of them the GPU has.
	void SelectDeviceFeatures();
	void ReadQueueTimingSupport(const VkQueueFamilyProperties& graphics_family, u32 queue_family_count, u32 spin_queue_index);
	bool ProcessDeviceExtensions();
	bool CreateAllocator();

	bool CreateCommandBuffers();
	VkRenderPass CreateCachedRenderPass(RenderPassCacheKey key);
	bool CreateRenderPasses();
	bool CreateNullTexture();
	bool CreatePipelineLayouts();
	bool CreatePersistentDescriptorSets();
	void InitializeState();
	void DestroySamplers();
	void DestroyLayouts();
	bool CreateBuffers();
	bool CompileConvertPipelines();
	bool CompilePresentPipelines();
	bool CompileInterlacePipelines();
	bool CompileMergePipelines();
	bool CompilePostProcessingPipelines();
	bool CompileCASPipelines();
	bool CompileImGuiPipeline();
	void DestroyPipelines();
	bool InitSpinResources();
	void DestroySpinResources();
	void SubmitSpinCommand(u32 index, u32 cycles);
	void WaitForSpinCompletion(u32 index);
	void SpinCommandCompleted(u32 index);
	void ScanSpinCompletion();
	// The host clock of the calibrated domain, in nanoseconds modulo 2^32.
	u32 HostNanoseconds() const;
	void DestroyResources();
	void DestroyCommandBuffers();
	bool CreateGlobalDescriptorPool();
	void ActivateCommandBuffer(u32 index);
	// Completes every resource after the current one, in ring order, up to the one of `counter`.
	void WaitForCommandBufferCompletion(u32 index);
	void CommandBufferCompleted(u32 index);
	void CompleteUpTo(u64 counter);
	void ResetCachedState();

	// Core objects
	VkInstance m_instance = VK_NULL_HANDLE;
	VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
	VkDevice m_device = VK_NULL_HANDLE;
	VmaAllocator m_allocator = VK_NULL_HANDLE;
	VkCommandBuffer m_current_command_buffer = VK_NULL_HANDLE;
	VkDescriptorPool m_global_descriptor_pool = VK_NULL_HANDLE;
	VkQueue m_graphics_queue = VK_NULL_HANDLE;
	VkQueue m_present_queue = VK_NULL_HANDLE;
	u32 m_graphics_queue_family_index = 0;
	u32 m_present_queue_family_index = 0;

	// GPU spin timing
	ReadbackSpinManager m_spin_manager;
	VkQueue m_spin_queue = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_spin_descriptor_set_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_spin_pipeline_layout = VK_NULL_HANDLE;
	VkPipeline m_spin_pipeline = VK_NULL_HANDLE;
	VkBuffer m_spin_buffer = VK_NULL_HANDLE;
	VmaAllocation m_spin_buffer_allocation = VK_NULL_HANDLE;
	VkDescriptorSet m_spin_descriptor_set = VK_NULL_HANDLE;
	std::array<SpinResources, NUM_COMMAND_BUFFERS> m_spin_resources;
	double m_spin_timestamp_scale = 0.0;
	double m_spin_timestamp_offset = 0.0;
	u32 m_spin_queue_family_index = 0;
	u32 m_command_buffer_render_passes = 0;
	u32 m_spin_timer = 0;
	bool m_spinning_supported = false;
	bool m_spin_queue_is_graphics_queue = false;
	bool m_spin_buffer_initialized = false;

	// GPU timing and pipeline statistics
	VkQueryPool m_timestamp_query_pool = VK_NULL_HANDLE;
	float m_accumulated_gpu_time = 0.0f;
	bool m_gpu_timing_enabled = false;
	bool m_gpu_timing_supported = false;
	bool m_wants_new_timestamp_calibration = false;
	VkTimeDomainEXT m_calibrated_timestamp_type = VK_TIME_DOMAIN_DEVICE_EXT;
	VkQueryPool m_pipeline_statistics_query_pool = VK_NULL_HANDLE;
	std::array<u64, 2> m_accumulated_pipeline_statistics{};
	bool m_pipeline_statistics_enabled = false;
	bool m_pipeline_statistics_supported = false;

	// Frames and fences
	std::array<FrameResources, NUM_COMMAND_BUFFERS> m_frame_resources;
	u64 m_next_fence_counter = 1;
	u64 m_completed_fence_counter = 0;
	u32 m_current_frame = 0;
	bool m_device_is_lost = false;

	// Render passes
	std::map<u32, VkRenderPass> m_render_pass_cache;
	// [colour][depth][colour clip][stencil mode][colour feedback][depth sampling][colour load][depth load]
	VkRenderPass m_tfx_render_pass[2][2][2][3][2][2][3][3] = {};
	VkRenderPass m_utility_color_render_pass_load = VK_NULL_HANDLE;
	VkRenderPass m_utility_color_render_pass_clear = VK_NULL_HANDLE;
	VkRenderPass m_utility_color_render_pass_discard = VK_NULL_HANDLE;
	VkRenderPass m_utility_depth_render_pass_load = VK_NULL_HANDLE;
	VkRenderPass m_utility_depth_render_pass_clear = VK_NULL_HANDLE;
	VkRenderPass m_utility_depth_render_pass_discard = VK_NULL_HANDLE;
	VkRenderPass m_date_setup_render_pass = VK_NULL_HANDLE;
	VkFramebuffer m_null_framebuffer = VK_NULL_HANDLE;

	// Layouts and the persistent set
	VkDescriptorSetLayout m_utility_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_utility_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_tfx_ubo_ds_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_tfx_texture_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_tfx_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSetLayout m_cas_ds_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_cas_pipeline_layout = VK_NULL_HANDLE;
	VkDescriptorSet m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;

	// Shaders and pipelines
	std::string m_tfx_source;
	std::unordered_map<u8, VkShaderModule> m_tfx_vertex_shaders;
	std::unordered_map<GSHWDrawConfig::PSSelector, VkShaderModule, GSHWDrawConfig::PSSelectorHash> m_tfx_fragment_shaders;
	std::unordered_map<PipelineSelector, VkPipeline, PipelineSelectorHash> m_tfx_pipelines;
	std::vector<VkPipeline> m_convert;
	std::array<VkPipeline, static_cast<u32>(PresentShader::Count)> m_present{};
	std::array<VkPipeline, 2> m_merge{};
	std::array<VkPipeline, static_cast<u32>(ShaderInterlace::Count)> m_interlace{};
	// [depth attached][colour feedback loop]
	VkPipeline m_colclip_setup_pipelines[2][2] = {};
	VkPipeline m_colclip_finish_pipelines[2][2] = {};
	// [depth attached][depth cleared]
	VkRenderPass m_date_image_setup_render_passes[2][2] = {};
	// [depth attached][destination-alpha mode]
	VkPipeline m_date_image_setup_pipelines[2][4] = {};
	VkPipeline m_fxaa_pipeline = VK_NULL_HANDLE;
	VkPipeline m_shadeboost_pipeline = VK_NULL_HANDLE;
	std::array<VkPipeline, 2> m_cas_pipelines{};
	VkPipeline m_imgui_pipeline = VK_NULL_HANDLE;
	VkRenderPass m_swap_chain_render_pass = VK_NULL_HANDLE;

	// Samplers
	std::unordered_map<u32, VkSampler> m_samplers;
	VkSampler m_point_sampler = VK_NULL_HANDLE;
	VkSampler m_linear_sampler = VK_NULL_HANDLE;
	VkSampler m_utility_sampler = VK_NULL_HANDLE;
	VkSampler m_tfx_sampler = VK_NULL_HANDLE;
	u32 m_tfx_sampler_sel = 0;

	// The texture every empty slot holds, and the slots.
	std::unique_ptr<GSTextureVK> m_null_texture;
	std::array<GSTextureVK*, NUM_TFX_TEXTURES> m_tfx_textures{};
	GSTextureVK* m_utility_texture = nullptr;

	// Buffers
	VKStreamBuffer m_vertex_stream_buffer;
	VKStreamBuffer m_index_stream_buffer;
	VKStreamBuffer m_vertex_storage_stream_buffer;
	VKStreamBuffer m_vertex_uniform_stream_buffer;
	VKStreamBuffer m_fragment_uniform_stream_buffer;
	VKStreamBuffer m_texture_stream_buffer;
	VkBuffer m_expand_index_buffer = VK_NULL_HANDLE;
	VmaAllocation m_expand_index_buffer_allocation = VK_NULL_HANDLE;
	// The index buffer bound for draws.
	VkBuffer m_index_buffer = VK_NULL_HANDLE;
	bool m_shown_no_calibrated_timestamps_message = false;
	VkDebugUtilsMessengerEXT m_debug_messenger = VK_NULL_HANDLE;

	// Device description
	VkPhysicalDeviceFeatures m_device_features{};
	VkPhysicalDeviceProperties m_device_properties{};
	VkPhysicalDeviceDriverProperties m_device_driver_properties{};
	OptionalExtensions m_optional_extensions;
	u32 m_max_framebuffer_width = 0;
	u32 m_max_framebuffer_height = 0;

	// Presentation
	std::unique_ptr<VKSwapChain> m_swap_chain;
	bool m_resize_requested = false;
	bool m_is_presenting = false;
	// Whether a submission has already waited on the acquisition of the image the present pass draws
	// into: its semaphore is signalled once per acquisition and may be waited on only once.
	bool m_present_image_wait_submitted = false;

	// Per-draw cached state
	u32 m_dirty_flags = 0;
	u8 m_current_framebuffer_feedback_loop = 0;
	// 0 none, 1 TFX, 2 utility.
	u32 m_current_pipeline_layout = 0;
	GSVector4i m_current_render_pass_area = GSVector4i(0);
	GSVector4i m_scissor = GSVector4i(0);
	VkViewport m_viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
	u8 m_blend_constant_color = 0;
	float m_current_line_width = 1.0f;
	VkPipeline m_current_pipeline = VK_NULL_HANDLE;
	DrawRange m_vertex;
	DrawRange m_index;
	std::array<u32, 2> m_tfx_dynamic_offsets{};
	GSHWDrawConfig::VSConstantBuffer m_vs_cb_cache;
	GSHWDrawConfig::PSConstantBuffer m_ps_cb_cache;
	std::array<u32, 2> m_vs_push_constants{};
	// The utility constants last pushed, pushed again into the command buffer a forced submission starts.
	std::array<u8, UTILITY_PUSH_CONSTANT_SIZE> m_utility_push_constants{};
	u32 m_utility_push_constant_size = 0;
	GSTextureVK* m_current_render_target = nullptr;
	GSTextureVK* m_current_depth_target = nullptr;
	VkFramebuffer m_current_framebuffer = VK_NULL_HANDLE;
	VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
	// The selector of the hardware draw being recorded.
	PipelineSelector m_pipeline_selector;

	// Draws the colour-clip texture back into the render target over the update area.
	void ResolveColorClip(GSTextureVK* rt, GSTextureVK* ds, GSTextureVK* colclip, const GSVector4i& update_area, u8 feedback);

	// The steps of RenderHW over the draw's targets.
	struct HWDrawTargets;
	void BindHWDrawState(const GSHWDrawConfig& config);
	// A colour-clip target kept from earlier draws: resolved now, or drawn into.
	void ResumeColorClip(GSHWDrawConfig& config, HWDrawTargets& T);
	// False, with the draw's temporaries gone, when no colour-clip target can be had.
	bool CreateColorClipTarget(GSHWDrawConfig& config, HWDrawTargets& T);
	// The open pass's targets for those the draw lacks.
	void KeepOpenPassTargets(const GSHWDrawConfig& config, HWDrawTargets& T);
	// A copy of the render target for a draw that reads it without texture barriers.
	void CopyTargetForSelfRead(const GSHWDrawConfig& config, HWDrawTargets& T);
	void BindFeedbackTargets(const HWDrawTargets& T);
	void BeginHWDrawPass(const GSHWDrawConfig& config, HWDrawTargets& T);
	void ConvertIntoColorClip(const GSHWDrawConfig& config, const HWDrawTargets& T);
	// The draw and its blend and alpha second passes.
	void DrawHWPasses(GSHWDrawConfig& config, const HWDrawTargets& T);
	void DrawBlendSecondPass(const GSHWDrawConfig& config);
	void DrawAlphaSecondPass(GSHWDrawConfig& config, const HWDrawTargets& T, const GSHWDrawConfig::BlendState& draw_blend);
	// The draw's temporaries go; the colour-clip target is resolved when the renderer asks.
	void FinishHWDraw(GSHWDrawConfig& config, const HWDrawTargets& T);
};
