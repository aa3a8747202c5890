/*
 * Collects the arguments of Vulkan's create and update calls in fixed arrays inside builder
 * objects, then makes the object or writes the descriptors from them. The setters only fill
 * structures, and nothing reaches the driver until Create, Update or PushUpdate runs. Each
 * builder's main structure or its writes point into that same builder, so a memberwise copy would
 * still point at the source object. Clear rebuilds those pointers and the defaults, and each
 * constructor calls it. A failed Create logs the result, returns VK_NULL_HANDLE and keeps the
 * contents, so they must be cleared before an unrelated object is described.
 */
#include "VKBuilders.h"

#include "wexlo/GS/GSShaderCompileIndicator.h"

#include "common/Assertions.h"

#include <cstring>

namespace Vulkan
{

	namespace
	{

		constexpr VkColorComponentFlags ALL_COLOR_COMPONENTS =
			VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;

	} // namespace

// A full array is a caller's fault; the check keeps it from writing past the builder.
#define BUILDER_CAPACITY(count, capacity, what) pxAssertRel((count) < (capacity), "Too many " what " for the builder")

	DescriptorSetLayoutBuilder::DescriptorSetLayoutBuilder()
	{
		Clear();
	}

	// Zeroing m_ci also drops the binding count and the flags, so the next layout starts empty,
	// and a push-descriptor layout has to ask for its flag again.
	void DescriptorSetLayoutBuilder::Clear()
	{
		m_ci = {};
		m_ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
		m_ci.pBindings = m_bindings.data();
		m_bindings = {};
	}

	// Marks the layout for descriptors recorded straight into a command buffer, as
	// DescriptorSetUpdateBuilder::PushUpdate does, instead of sets allocated from a pool.
	void DescriptorSetLayoutBuilder::SetPushFlag()
	{
		m_ci.flags |= VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
	}

	// Takes the next free slot, so slot and binding number are independent: binding 5 added first
	// sits in slot 0. Vulkan wants binding numbers to be distinct within a layout, and nothing
	// here compares them.
	void DescriptorSetLayoutBuilder::AddBinding(u32 binding, VkDescriptorType type, u32 count, VkShaderStageFlags stages)
	{
		BUILDER_CAPACITY(m_ci.bindingCount, MAX_BINDINGS, "descriptor bindings");
		VkDescriptorSetLayoutBinding& b = m_bindings[m_ci.bindingCount++];
		b.binding = binding;
		b.descriptorType = type;
		b.descriptorCount = count;
		b.stageFlags = stages;
		// With no immutable samplers, a sampler has to come with the descriptor write.
		b.pImmutableSamplers = nullptr;
	}

	// Success clears the builder without being asked, so a second similar layout must be described
	// again from the start. The caller owns the returned handle.
	VkDescriptorSetLayout DescriptorSetLayoutBuilder::Create(VkDevice device)
	{
		VkDescriptorSetLayout layout;
		const VkResult res = vkCreateDescriptorSetLayout(device, &m_ci, nullptr, &layout);
		if (res != VK_SUCCESS)
		{
			LogVulkanResult("Create", res, "vkCreateDescriptorSetLayout() failed: ");
			return VK_NULL_HANDLE;
		}
		Clear();
		return layout;
	}

	PipelineLayoutBuilder::PipelineLayoutBuilder()
	{
		Clear();
	}

	void PipelineLayoutBuilder::Clear()
	{
		m_ci = {};
		m_ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
		m_ci.pSetLayouts = m_sets.data();
		m_ci.pPushConstantRanges = m_push_constants.data();
		m_sets = {};
		m_push_constants = {};
	}

	// The order of calls decides the set numbers: the first layout added is set 0 in the shaders,
	// the second is set 1.
	void PipelineLayoutBuilder::AddDescriptorSet(VkDescriptorSetLayout set_layout)
	{
		BUILDER_CAPACITY(m_ci.setLayoutCount, MAX_SETS, "descriptor set layouts");
		m_sets[m_ci.setLayoutCount++] = set_layout;
	}

	// Vulkan requires offset and size to be multiples of four, and a shader stage may appear in
	// only one range of a layout.
	void PipelineLayoutBuilder::AddPushConstants(VkShaderStageFlags stages, u32 offset, u32 size)
	{
		BUILDER_CAPACITY(m_ci.pushConstantRangeCount, MAX_PUSH_CONSTANTS, "push-constant ranges");
		VkPushConstantRange& r = m_push_constants[m_ci.pushConstantRangeCount++];
		r.stageFlags = stages;
		r.offset = offset;
		r.size = size;
	}

	VkPipelineLayout PipelineLayoutBuilder::Create(VkDevice device)
	{
		VkPipelineLayout layout;
		const VkResult res = vkCreatePipelineLayout(device, &m_ci, nullptr, &layout);
		if (res != VK_SUCCESS)
		{
			LogVulkanResult("Create", res, "vkCreatePipelineLayout() failed: ");
			return VK_NULL_HANDLE;
		}
		Clear();
		return layout;
	}

	GraphicsPipelineBuilder::GraphicsPipelineBuilder()
	{
		Clear();
	}

	// Leaves a description with one sample, triangle strips, no culling, no depth or stencil test
	// and one unblended colour attachment. Shader stages, pipeline layout and render pass have no
	// default and must be set before Create.
	void GraphicsPipelineBuilder::Clear()
	{
		m_ci = {};
		m_ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;

		m_shader_stages = {};
		m_ci.pStages = m_shader_stages.data();

		m_vertex_input_state = {};
		m_vertex_input_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
		m_vertex_input_state.pVertexBindingDescriptions = m_vertex_buffers.data();
		m_vertex_input_state.pVertexAttributeDescriptions = m_vertex_attributes.data();
		m_vertex_buffers = {};
		m_vertex_attributes = {};
		m_ci.pVertexInputState = &m_vertex_input_state;

		m_input_assembly = {};
		m_input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
		m_ci.pInputAssemblyState = &m_input_assembly;

		m_rasterization_state = {};
		m_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
		// Zero is not a valid width, and any value but 1.0 needs the wideLines device feature.
		m_rasterization_state.lineWidth = 1.0f;
		m_ci.pRasterizationState = &m_rasterization_state;

		m_depth_state = {};
		m_depth_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
		m_ci.pDepthStencilState = &m_depth_state;

		m_blend_state = {};
		m_blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
		m_blend_state.pAttachments = m_blend_attachments.data();
		m_blend_attachments = {};
		m_ci.pColorBlendState = &m_blend_state;

		m_viewport_state = {};
		m_viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
		// Vulkan ignores the 1x1 viewport and scissor values once both states are dynamic, but it
		// still reads the two counts.
		m_viewport_state.viewportCount = 1;
		m_viewport_state.pViewports = &m_viewport;
		m_viewport_state.scissorCount = 1;
		m_viewport_state.pScissors = &m_scissor;
		m_viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
		m_scissor = {{0, 0}, {1, 1}};
		m_ci.pViewportState = &m_viewport_state;

		// The structure is prepared but not linked into m_ci here; AddDynamicState links it when
		// there is a state to list.
		m_dynamic_state = {};
		m_dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
		m_dynamic_state.pDynamicStates = m_dynamic_state_values.data();
		m_dynamic_state_values = {};

		m_multisample_state = {};
		m_multisample_state.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
		m_multisample_state.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
		m_ci.pMultisampleState = &m_multisample_state;

		// These two extension structures get their types but stay off the pNext chain, so a
		// pipeline that never asks for them does not depend on their extensions.
		m_provoking_vertex = {};
		m_provoking_vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT;
		m_line_rasterization_state = {};
		m_line_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT;

		// The setters must run after the structures are zeroed above, or their defaults would be
		// wiped.
		SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
		SetNoCullRasterizationState();
		SetNoDepthTestState();
		SetNoStencilState();
		SetNoBlendingState();
	}

	// Passing false for clear keeps the whole description, so a caller can change a few states and
	// create the next variant from it.
	VkPipeline GraphicsPipelineBuilder::Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear)
	{
		VkPipeline pipeline;
		VkResult res;
		{
			// The inner block ends the timer's life right after the driver call, leaving logging
			// and clearing outside it.
			GSShaderCompileIndicator::CompileTimer timer;
			res = vkCreateGraphicsPipelines(device, pipeline_cache, 1, &m_ci, nullptr, &pipeline);
		}
		if (res != VK_SUCCESS)
		{
			LogVulkanResult("Create", res, "vkCreateGraphicsPipelines() failed: ");
			return VK_NULL_HANDLE;
		}
		if (clear)
			Clear();
		return pipeline;
	}

	// Setting a stage that is already present replaces its module in place. After vertex, fragment
	// and vertex again, the second vertex module is in slot 0 and stageCount is still 2. Only the
	// pointer to the entry point's name is kept, so the string must live until Create.
	void GraphicsPipelineBuilder::SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entry_point)
	{
		u32 index = 0;
		while (index < m_ci.stageCount && m_shader_stages[index].stage != stage)
			index++;
		// The search ran off the end, so the stage is new and needs a free slot.
		if (index == m_ci.stageCount)
		{
			BUILDER_CAPACITY(m_ci.stageCount, MAX_SHADER_STAGES, "shader stages");
			m_ci.stageCount++;
		}

		VkPipelineShaderStageCreateInfo& s = m_shader_stages[index];
		s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
		s.stage = stage;
		s.module = module;
		s.pName = entry_point;
	}

	void GraphicsPipelineBuilder::AddVertexBuffer(u32 binding, u32 stride, VkVertexInputRate input_rate)
	{
		BUILDER_CAPACITY(m_vertex_input_state.vertexBindingDescriptionCount, MAX_VERTEX_BUFFERS, "vertex buffers");
		VkVertexInputBindingDescription& b = m_vertex_buffers[m_vertex_input_state.vertexBindingDescriptionCount++];
		b.binding = binding;
		b.stride = stride;
		b.inputRate = input_rate;
	}

	void GraphicsPipelineBuilder::AddVertexAttribute(u32 location, u32 binding, VkFormat format, u32 offset)
	{
		BUILDER_CAPACITY(m_vertex_input_state.vertexAttributeDescriptionCount, MAX_VERTEX_ATTRIBUTES, "vertex attributes");
		VkVertexInputAttributeDescription& a = m_vertex_attributes[m_vertex_input_state.vertexAttributeDescriptionCount++];
		a.location = location;
		a.binding = binding;
		a.format = format;
		a.offset = offset;
	}

	void GraphicsPipelineBuilder::SetPrimitiveTopology(VkPrimitiveTopology topology, bool enable_primitive_restart)
	{
		m_input_assembly.topology = topology;
		m_input_assembly.primitiveRestartEnable = enable_primitive_restart;
	}

	void GraphicsPipelineBuilder::SetRasterizationState(
		VkPolygonMode polygon_mode, VkCullModeFlags cull_mode, VkFrontFace front_face)
	{
		m_rasterization_state.polygonMode = polygon_mode;
		m_rasterization_state.cullMode = cull_mode;
		m_rasterization_state.frontFace = front_face;
	}

	void GraphicsPipelineBuilder::SetNoCullRasterizationState()
	{
		SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
	}

	// Chains the line structure onto the rasterization state. SetRasterizationState leaves pNext
	// alone and may come before or after, but Clear drops the chain, so the mode must be set again
	// for the next pipeline.
	void GraphicsPipelineBuilder::SetLineRasterizationMode(VkLineRasterizationModeEXT mode)
	{
		AddPointerToChain(&m_rasterization_state, &m_line_rasterization_state);
		m_line_rasterization_state.lineRasterizationMode = mode;
	}

	void GraphicsPipelineBuilder::SetProvokingVertex(VkProvokingVertexModeEXT mode)
	{
		AddPointerToChain(&m_rasterization_state, &m_provoking_vertex);
		m_provoking_vertex.provokingVertexMode = mode;
	}

	void GraphicsPipelineBuilder::SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op)
	{
		m_depth_state.depthTestEnable = depth_test;
		m_depth_state.depthWriteEnable = depth_write;
		m_depth_state.depthCompareOp = compare_op;
	}

	void GraphicsPipelineBuilder::SetNoDepthTestState()
	{
		// ALWAYS with the test off lets each fragment through, and depth is left unwritten.
		SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
	}

	void GraphicsPipelineBuilder::SetStencilState(bool stencil_test, const VkStencilOpState& front, const VkStencilOpState& back)
	{
		m_depth_state.stencilTestEnable = stencil_test;
		m_depth_state.front = front;
		m_depth_state.back = back;
	}

	void GraphicsPipelineBuilder::SetNoStencilState()
	{
		m_depth_state.stencilTestEnable = VK_FALSE;
		m_depth_state.front = {};
		m_depth_state.back = {};
	}

	// Attachments are addressed by index and may be set in any order. The index itself is checked
	// against the capacity, since it is not taken from a running count.
	void GraphicsPipelineBuilder::SetBlendAttachment(u32 attachment, bool blend_enable, VkBlendFactor src_factor,
		VkBlendFactor dst_factor, VkBlendOp op, VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
		VkBlendOp alpha_op, VkColorComponentFlags write_mask)
	{
		BUILDER_CAPACITY(attachment, MAX_ATTACHMENTS, "blend attachments");
		VkPipelineColorBlendAttachmentState& bs = m_blend_attachments[attachment];
		bs.blendEnable = blend_enable;
		bs.srcColorBlendFactor = src_factor;
		bs.dstColorBlendFactor = dst_factor;
		bs.colorBlendOp = op;
		bs.srcAlphaBlendFactor = alpha_src_factor;
		bs.dstAlphaBlendFactor = alpha_dst_factor;
		bs.alphaBlendOp = alpha_op;
		bs.colorWriteMask = write_mask;

		// The count grows to cover the highest index and never shrinks here. After Clear it is 1;
		// setting attachment 2 makes it 3, and the skipped attachment 1 stays zeroed, with a write
		// mask of 0 that discards its colour output.
		if (attachment >= m_blend_state.attachmentCount)
			m_blend_state.attachmentCount = attachment + 1u;
	}

	// Does not raise the attachment count, and SetBlendAttachment overwrites the mask, so call
	// this after the attachment has been set up.
	void GraphicsPipelineBuilder::SetColorWriteMask(u32 attachment, VkColorComponentFlags write_mask)
	{
		BUILDER_CAPACITY(attachment, MAX_ATTACHMENTS, "blend attachments");
		m_blend_attachments[attachment].colorWriteMask = write_mask;
	}

	void GraphicsPipelineBuilder::AddBlendFlags(u32 flags)
	{
		m_blend_state.flags |= flags;
	}

	// Also removes the default attachment 0, which suits a subpass without colour attachments,
	// because the count must match the subpass. Flags from AddBlendFlags remain.
	void GraphicsPipelineBuilder::ClearBlendAttachments()
	{
		m_blend_attachments = {};
		m_blend_state.attachmentCount = 0;
	}

	void GraphicsPipelineBuilder::SetNoBlendingState()
	{
		ClearBlendAttachments();
		SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
			VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, ALL_COLOR_COMPONENTS);
	}

	// Vulkan allows a state only once in the list and duplicates are not filtered here, so add
	// each one once between clears.
	void GraphicsPipelineBuilder::AddDynamicState(VkDynamicState state)
	{
		BUILDER_CAPACITY(m_dynamic_state.dynamicStateCount, MAX_DYNAMIC_STATE, "dynamic states");
		m_dynamic_state_values[m_dynamic_state.dynamicStateCount++] = state;
		m_ci.pDynamicState = &m_dynamic_state;
	}

	void GraphicsPipelineBuilder::SetDynamicViewportAndScissorState()
	{
		AddDynamicState(VK_DYNAMIC_STATE_VIEWPORT);
		AddDynamicState(VK_DYNAMIC_STATE_SCISSOR);
	}

	void GraphicsPipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
	{
		m_ci.layout = layout;
	}

	void GraphicsPipelineBuilder::SetRenderPass(VkRenderPass render_pass, u32 subpass)
	{
		m_ci.renderPass = render_pass;
		m_ci.subpass = subpass;
	}

	ComputePipelineBuilder::ComputePipelineBuilder()
	{
		Clear();
	}

	void ComputePipelineBuilder::Clear()
	{
		m_ci = {};
		m_ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
		m_ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
		m_ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
		m_si = {};
		m_smap_entries = {};
		// The constant data are zeroed too, but pSpecializationInfo is null after the reset, so
		// the shader's own defaults apply until a constant is set.
		m_smap_constant_data = {};
	}

	VkPipeline ComputePipelineBuilder::Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear)
	{
		VkPipeline pipeline;
		VkResult res;
		{
			GSShaderCompileIndicator::CompileTimer timer;
			res = vkCreateComputePipelines(device, pipeline_cache, 1, &m_ci, nullptr, &pipeline);
		}
		if (res != VK_SUCCESS)
		{
			LogVulkanResult("Create", res, "vkCreateComputePipelines() failed: ");
			return VK_NULL_HANDLE;
		}
		if (clear)
			Clear();
		return pipeline;
	}

	void ComputePipelineBuilder::SetShader(VkShaderModule module, const char* entry_point)
	{
		m_ci.stage.module = module;
		m_ci.stage.pName = entry_point;
	}

	void ComputePipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
	{
		m_ci.layout = layout;
	}

	// The id picks the place of the value in the data, while the map entries fill in call order:
	// id 2 set first uses entry 0 and offset 2 * SPECIALIZATION_CONSTANT_SIZE. Each call appends
	// an entry, so give an id once between clears.
	void ComputePipelineBuilder::SetSpecializationBool(u32 constant_id, bool value)
	{
		BUILDER_CAPACITY(constant_id, MAX_SPECIALIZATION_CONSTANTS, "specialization constants");
		BUILDER_CAPACITY(m_si.mapEntryCount, MAX_SPECIALIZATION_CONSTANTS, "specialization constants");
		if (m_si.mapEntryCount == 0)
		{
			m_si.pMapEntries = m_smap_entries.data();
			m_si.pData = m_smap_constant_data.data();
			m_ci.stage.pSpecializationInfo = &m_si;
		}

		VkSpecializationMapEntry& entry = m_smap_entries[m_si.mapEntryCount++];
		entry.constantID = constant_id;
		entry.offset = SPECIALIZATION_CONSTANT_SIZE * constant_id;
		entry.size = SPECIALIZATION_CONSTANT_SIZE;

		// Vulkan takes a boolean constant as a 32-bit VkBool32, so the C++ bool is widened before
		// its bytes are copied.
		const u32 word = value ? 1u : 0u;
		std::memcpy(&m_smap_constant_data[entry.offset], &word, sizeof(word));
		m_si.dataSize += SPECIALIZATION_CONSTANT_SIZE;
	}

	DescriptorSetUpdateBuilder::DescriptorSetUpdateBuilder()
	{
		Clear();
	}

	void DescriptorSetUpdateBuilder::Clear()
	{
		// The infos belong to the writes; with the writes gone their slots are free again.
		m_writes = {};
		m_num_writes = 0;
		m_image_infos = {};
		m_buffer_infos = {};
		m_num_image_infos = 0;
		m_num_buffer_infos = 0;
	}

	// The driver consumes the writes during the call, so the arrays can be cleared straight after.
	// With clear false they stay, and later additions are appended to them.
	void DescriptorSetUpdateBuilder::Update(VkDevice device, bool clear)
	{
		vkUpdateDescriptorSets(device, m_num_writes, (m_num_writes > 0) ? m_writes.data() : nullptr, 0, nullptr);
		if (clear)
			Clear();
	}

	// Needs a set layout made with SetPushFlag. The set number given here selects the target, and
	// the dstSet stored in the writes is ignored.
	void DescriptorSetUpdateBuilder::PushUpdate(
		VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point, VkPipelineLayout layout, u32 set, bool clear)
	{
		vkCmdPushDescriptorSetKHR(cmdbuf, bind_point, layout, set, m_num_writes, (m_num_writes > 0) ? m_writes.data() : nullptr);
		if (clear)
			Clear();
	}

	VkWriteDescriptorSet& DescriptorSetUpdateBuilder::NewWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type)
	{
		BUILDER_CAPACITY(m_num_writes, MAX_WRITES, "descriptor writes");
		VkWriteDescriptorSet& dw = m_writes[m_num_writes++];
		dw = {};
		dw.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
		dw.dstSet = set;
		dw.dstBinding = binding;
		// Each write covers one descriptor at element 0, so a binding declared with a larger count
		// gets only its first element from this builder.
		dw.dstArrayElement = 0;
		dw.descriptorCount = 1;
		dw.descriptorType = type;
		return dw;
	}

	void DescriptorSetUpdateBuilder::AddImageWrite(
		VkDescriptorSet set, u32 binding, VkDescriptorType type, VkImageView view, VkSampler sampler, VkImageLayout layout)
	{
		// The info needs a slot that outlives this function, because the write keeps a pointer to
		// it until Update or PushUpdate. The slots do not move as more are added.
		BUILDER_CAPACITY(m_num_image_infos, MAX_IMAGE_INFOS, "image descriptors");
		VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
		ii.sampler = sampler;
		ii.imageView = view;
		ii.imageLayout = layout;
		NewWrite(set, binding, type).pImageInfo = &ii;
	}

	void DescriptorSetUpdateBuilder::AddImageDescriptorWrite(
		VkDescriptorSet set, u32 binding, VkImageView view, VkImageLayout layout, bool storage)
	{
		AddImageWrite(set, binding, storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, view,
			VK_NULL_HANDLE, layout);
	}

	void DescriptorSetUpdateBuilder::AddCombinedImageSamplerDescriptorWrite(
		VkDescriptorSet set, u32 binding, VkImageView view, VkSampler sampler, VkImageLayout layout)
	{
		AddImageWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, sampler, layout);
	}

	// size must be a real byte count: VK_WHOLE_SIZE is a 64-bit value and does not survive the u32
	// parameter.
	void DescriptorSetUpdateBuilder::AddBufferDescriptorWrite(
		VkDescriptorSet set, u32 binding, VkDescriptorType dtype, VkBuffer buffer, u32 offset, u32 size)
	{
		BUILDER_CAPACITY(m_num_buffer_infos, MAX_BUFFER_INFOS, "buffer descriptors");
		VkDescriptorBufferInfo& bi = m_buffer_infos[m_num_buffer_infos++];
		bi.buffer = buffer;
		bi.offset = offset;
		bi.range = size;
		NewWrite(set, binding, dtype).pBufferInfo = &bi;
	}

	void DescriptorSetUpdateBuilder::AddInputAttachmentDescriptorWrite(
		VkDescriptorSet set, u32 binding, VkImageView view, VkImageLayout layout)
	{
		AddImageWrite(set, binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, view, VK_NULL_HANDLE, layout);
	}

	void DescriptorSetUpdateBuilder::AddStorageImageDescriptorWrite(
		VkDescriptorSet set, u32 binding, VkImageView view, VkImageLayout layout)
	{
		AddImageWrite(set, binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, layout);
	}

	FramebufferBuilder::FramebufferBuilder()
	{
		Clear();
	}

	// Width, height, layers and render pass become zero or null, so SetSize and SetRenderPass are
	// needed before each Create that follows a clear.
	void FramebufferBuilder::Clear()
	{
		m_ci = {};
		m_ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
		m_ci.pAttachments = m_images.data();
		m_images = {};
	}

	VkFramebuffer FramebufferBuilder::Create(VkDevice device, bool clear)
	{
		VkFramebuffer fb;
		const VkResult res = vkCreateFramebuffer(device, &m_ci, nullptr, &fb);
		if (res != VK_SUCCESS)
		{
			LogVulkanResult("Create", res, "vkCreateFramebuffer() failed: ");
			return VK_NULL_HANDLE;
		}
		if (clear)
			Clear();
		return fb;
	}

	// Views must be added in the order in which the render pass lists its attachments, since the
	// position is the attachment index.
	void FramebufferBuilder::AddAttachment(VkImageView image)
	{
		BUILDER_CAPACITY(m_ci.attachmentCount, MAX_ATTACHMENTS, "framebuffer attachments");
		m_images[m_ci.attachmentCount++] = image;
	}

	void FramebufferBuilder::SetSize(u32 width, u32 height, u32 layers)
	{
		m_ci.width = width;
		m_ci.height = height;
		m_ci.layers = layers;
	}

	// The framebuffer can later be used with any render pass compatible with this one, not just
	// this handle.
	void FramebufferBuilder::SetRenderPass(VkRenderPass render_pass)
	{
		m_ci.renderPass = render_pass;
	}

} // namespace Vulkan
