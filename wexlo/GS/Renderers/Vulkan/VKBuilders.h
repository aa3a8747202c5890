// Builders of Vulkan layouts, pipelines, descriptor writes and framebuffers: each holds its create info
// and fixed arrays for everything the info points to, so filling one allocates nothing. Builders point
// into themselves and are not copied; keep one on the stack for one creation.
#pragma once

#include "VKLoader.h"

#include "common/Types.h"

#include <array>

namespace Vulkan
{

	class DescriptorSetLayoutBuilder
	{
	public:
		static constexpr u32 MAX_BINDINGS = 16;

		DescriptorSetLayoutBuilder();
		DescriptorSetLayoutBuilder(const DescriptorSetLayoutBuilder&) = delete;
		DescriptorSetLayoutBuilder& operator=(const DescriptorSetLayoutBuilder&) = delete;

		void Clear();
		void SetPushFlag();
		void AddBinding(u32 binding, VkDescriptorType type, u32 count, VkShaderStageFlags stages);

		// Resets the builder when the layout was created.
		VkDescriptorSetLayout Create(VkDevice device);

	private:
		VkDescriptorSetLayoutCreateInfo m_ci{};
		std::array<VkDescriptorSetLayoutBinding, MAX_BINDINGS> m_bindings{};
	};

	class PipelineLayoutBuilder
	{
	public:
		static constexpr u32 MAX_SETS = 8;
		static constexpr u32 MAX_PUSH_CONSTANTS = 1;

		PipelineLayoutBuilder();
		PipelineLayoutBuilder(const PipelineLayoutBuilder&) = delete;
		PipelineLayoutBuilder& operator=(const PipelineLayoutBuilder&) = delete;

		void Clear();
		void AddDescriptorSet(VkDescriptorSetLayout set_layout);
		void AddPushConstants(VkShaderStageFlags stages, u32 offset, u32 size);

		// Resets the builder when the layout was created.
		VkPipelineLayout Create(VkDevice device);

	private:
		VkPipelineLayoutCreateInfo m_ci{};
		std::array<VkDescriptorSetLayout, MAX_SETS> m_sets{};
		std::array<VkPushConstantRange, MAX_PUSH_CONSTANTS> m_push_constants{};
	};

	class GraphicsPipelineBuilder
	{
	public:
		static constexpr u32 MAX_SHADER_STAGES = 3;
		static constexpr u32 MAX_VERTEX_BUFFERS = 8;
		static constexpr u32 MAX_VERTEX_ATTRIBUTES = 16;
		static constexpr u32 MAX_ATTACHMENTS = 2;
		static constexpr u32 MAX_DYNAMIC_STATE = 8;

		GraphicsPipelineBuilder();
		GraphicsPipelineBuilder(const GraphicsPipelineBuilder&) = delete;
		GraphicsPipelineBuilder& operator=(const GraphicsPipelineBuilder&) = delete;

		// Back to the defaults.
		void Clear();

		// The pipeline, or null (logged); `clear` resets the builder after a successful creation.
		VkPipeline Create(VkDevice device, VkPipelineCache pipeline_cache = VK_NULL_HANDLE, bool clear = true);

		// Replaces the stage's entry when it has one.
		void SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entry_point);

		void AddVertexBuffer(u32 binding, u32 stride, VkVertexInputRate input_rate = VK_VERTEX_INPUT_RATE_VERTEX);
		void AddVertexAttribute(u32 location, u32 binding, VkFormat format, u32 offset);

		void SetPrimitiveTopology(VkPrimitiveTopology topology, bool enable_primitive_restart = false);

		void SetRasterizationState(VkPolygonMode polygon_mode, VkCullModeFlags cull_mode, VkFrontFace front_face);
		void SetNoCullRasterizationState();
		// Each chains its structure into the rasterization state on the first call.
		void SetLineRasterizationMode(VkLineRasterizationModeEXT mode);
		void SetProvokingVertex(VkProvokingVertexModeEXT mode);

		void SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op);
		void SetNoDepthTestState();
		void SetStencilState(bool stencil_test, const VkStencilOpState& front, const VkStencilOpState& back);
		void SetNoStencilState();

		// Raises the attachment count to index + 1 when it was lower.
		void SetBlendAttachment(u32 attachment, bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor,
			VkBlendOp op, VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor, VkBlendOp alpha_op,
			VkColorComponentFlags write_mask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
				VK_COLOR_COMPONENT_A_BIT);
		void SetColorWriteMask(u32 attachment, VkColorComponentFlags write_mask);
		void AddBlendFlags(u32 flags);
		void ClearBlendAttachments();
		void SetNoBlendingState();

		// The dynamic-state structure joins the pipeline with the first state added.
		void AddDynamicState(VkDynamicState state);
		void SetDynamicViewportAndScissorState();

		void SetPipelineLayout(VkPipelineLayout layout);
		void SetRenderPass(VkRenderPass render_pass, u32 subpass);

	private:
		VkGraphicsPipelineCreateInfo m_ci;
		std::array<VkPipelineShaderStageCreateInfo, MAX_SHADER_STAGES> m_shader_stages;

		VkPipelineVertexInputStateCreateInfo m_vertex_input_state;
		std::array<VkVertexInputBindingDescription, MAX_VERTEX_BUFFERS> m_vertex_buffers;
		std::array<VkVertexInputAttributeDescription, MAX_VERTEX_ATTRIBUTES> m_vertex_attributes;

		VkPipelineInputAssemblyStateCreateInfo m_input_assembly;

		VkPipelineRasterizationStateCreateInfo m_rasterization_state;
		VkPipelineDepthStencilStateCreateInfo m_depth_state;

		VkPipelineColorBlendStateCreateInfo m_blend_state;
		std::array<VkPipelineColorBlendAttachmentState, MAX_ATTACHMENTS> m_blend_attachments;

		VkPipelineViewportStateCreateInfo m_viewport_state;
		VkViewport m_viewport;
		VkRect2D m_scissor;

		VkPipelineDynamicStateCreateInfo m_dynamic_state;
		std::array<VkDynamicState, MAX_DYNAMIC_STATE> m_dynamic_state_values;

		VkPipelineMultisampleStateCreateInfo m_multisample_state;

		VkPipelineRasterizationProvokingVertexStateCreateInfoEXT m_provoking_vertex;
		VkPipelineRasterizationLineStateCreateInfoEXT m_line_rasterization_state;
	};

	class ComputePipelineBuilder
	{
	public:
		static constexpr u32 SPECIALIZATION_CONSTANT_SIZE = 4;
		static constexpr u32 MAX_SPECIALIZATION_CONSTANTS = 4;

		ComputePipelineBuilder();
		ComputePipelineBuilder(const ComputePipelineBuilder&) = delete;
		ComputePipelineBuilder& operator=(const ComputePipelineBuilder&) = delete;

		void Clear();

		// The pipeline, or null (logged); `clear` resets the builder after a successful creation.
		VkPipeline Create(VkDevice device, VkPipelineCache pipeline_cache = VK_NULL_HANDLE, bool clear = true);

		void SetShader(VkShaderModule module, const char* entry_point);
		void SetPipelineLayout(VkPipelineLayout layout);

		// Constant `constant_id` (0 to 3) as a 32-bit 0 or 1 at byte 4 x constant_id of the data; the ids
		// of one pipeline run from 0 without gaps.
		void SetSpecializationBool(u32 constant_id, bool value);

	private:
		VkComputePipelineCreateInfo m_ci;
		VkSpecializationInfo m_si;
		std::array<VkSpecializationMapEntry, MAX_SPECIALIZATION_CONSTANTS> m_smap_entries;
		std::array<u8, SPECIALIZATION_CONSTANT_SIZE * MAX_SPECIALIZATION_CONSTANTS> m_smap_constant_data;
	};

	class DescriptorSetUpdateBuilder
	{
	public:
		static constexpr u32 MAX_WRITES = 16;
		static constexpr u32 MAX_IMAGE_INFOS = 8;
		static constexpr u32 MAX_BUFFER_INFOS = 4;

		DescriptorSetUpdateBuilder();
		DescriptorSetUpdateBuilder(const DescriptorSetUpdateBuilder&) = delete;
		DescriptorSetUpdateBuilder& operator=(const DescriptorSetUpdateBuilder&) = delete;

		void Clear();

		// All writes at once, no copies; `clear` discards the writes afterwards.
		void Update(VkDevice device, bool clear = true);
		// The writes as push descriptors of `set` (each write's own set is left null).
		void PushUpdate(
			VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point, VkPipelineLayout layout, u32 set, bool clear = true);

		// Each write fills array element 0 of (set, binding).
		void AddImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, bool storage = false);
		void AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view, VkSampler sampler,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		void AddBufferDescriptorWrite(
			VkDescriptorSet set, u32 binding, VkDescriptorType dtype, VkBuffer buffer, u32 offset, u32 size);
		void AddInputAttachmentDescriptorWrite(
			VkDescriptorSet set, u32 binding, VkImageView view, VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);
		void AddStorageImageDescriptorWrite(
			VkDescriptorSet set, u32 binding, VkImageView view, VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);

	private:
		VkWriteDescriptorSet& NewWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type);
		void AddImageWrite(
			VkDescriptorSet set, u32 binding, VkDescriptorType type, VkImageView view, VkSampler sampler, VkImageLayout layout);

		std::array<VkWriteDescriptorSet, MAX_WRITES> m_writes;
		u32 m_num_writes = 0;

		std::array<VkDescriptorImageInfo, MAX_IMAGE_INFOS> m_image_infos;
		std::array<VkDescriptorBufferInfo, MAX_BUFFER_INFOS> m_buffer_infos;
		u32 m_num_image_infos = 0;
		u32 m_num_buffer_infos = 0;
	};

	class FramebufferBuilder
	{
	public:
		static constexpr u32 MAX_ATTACHMENTS = 2;

		FramebufferBuilder();
		FramebufferBuilder(const FramebufferBuilder&) = delete;
		FramebufferBuilder& operator=(const FramebufferBuilder&) = delete;

		void Clear();

		// The framebuffer, or null (logged); `clear` resets the builder after a successful creation.
		VkFramebuffer Create(VkDevice device, bool clear = true);

		void AddAttachment(VkImageView image);
		void SetSize(u32 width, u32 height, u32 layers);
		void SetRenderPass(VkRenderPass render_pass);

	private:
		VkFramebufferCreateInfo m_ci;
		std::array<VkImageView, MAX_ATTACHMENTS> m_images;
	};

} // namespace Vulkan
