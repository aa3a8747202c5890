/*
 * Checks the Vulkan builders by swapping the global Vulkan command pointers for wrappers that turn
 * the arguments of each call into text or records, which the tests compare with what they expect.
 * The tests on the VKBuilders fixture use a device: a wrapper stores its description in a global
 * Watch, then either returns a chosen error or forwards to the real command, so pipelines can also
 * be drawn or dispatched and their output read back. The last two tests need no device and put in
 * recording commands through ScopedCommand. All this recording state is global, so it has to be
 * reset before a test relies on it.
 */
#include "vk_test_device.h"

#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/GS/Renderers/Vulkan/VKBuilders.h"

#include "shaders/fullscreen_vert.h"
#include "shaders/green_frag.h"
#include "shaders/red_frag.h"
#include "shaders/store_constant_comp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

namespace
{

	// Each create and update command the builders call can be watched: the wrapper records what it was
	// given and then fails with `fail` or calls the real command.
	template <typename PFN>
	struct Watch
	{
		// The driver's command, taken before the global pointer is replaced. The wrapper has to
		// forward through this copy, because calling the global again would land in the wrapper
		// itself.
		PFN real = nullptr;
		// Sticky: once set, each later call through the wrapper fails until a test puts VK_SUCCESS
		// back.
		VkResult fail = VK_SUCCESS;
		int calls = 0;
		// Text of the latest call only. The wrappers that can fail write it before they look at
		// `fail`, so a refused creation can be inspected as well as a successful one.
		std::string last;
	};

	// These are globals because a Vulkan command is a plain C function pointer, which leaves a
	// wrapper no way to reach the fixture object.
	Watch<PFN_vkCreateGraphicsPipelines> s_graphics;
	Watch<PFN_vkCreateComputePipelines> s_compute;
	Watch<PFN_vkCreateDescriptorSetLayout> s_set_layout;
	Watch<PFN_vkCreatePipelineLayout> s_pipeline_layout;
	Watch<PFN_vkCreateFramebuffer> s_framebuffer;
	Watch<PFN_vkUpdateDescriptorSets> s_update;

	// Every state of a graphics pipeline's create info, as text, so that two infos compare in one check.
	std::string Describe(const VkGraphicsPipelineCreateInfo& ci)
	{
		// Apart from pTessellationState and pDynamicState, the sub-state pointers are dereferenced
		// without a check, so the info must carry them, and it must have at least one viewport and
		// one scissor. Each group starts on a new line with its own keyword, which lets a test
		// search for a single line of the result.
		std::ostringstream o;
		o << "stages";
		for (u32 i = 0; i < ci.stageCount; i++)
			o << " " << ci.pStages[i].stage << ":" << ci.pStages[i].module << ":" << ci.pStages[i].pName;
		const VkPipelineVertexInputStateCreateInfo& vi = *ci.pVertexInputState;
		o << "\nbuffers";
		for (u32 i = 0; i < vi.vertexBindingDescriptionCount; i++)
		{
			const auto& b = vi.pVertexBindingDescriptions[i];
			o << " " << b.binding << "/" << b.stride << "/" << b.inputRate;
		}
		o << "\nattributes";
		for (u32 i = 0; i < vi.vertexAttributeDescriptionCount; i++)
		{
			const auto& a = vi.pVertexAttributeDescriptions[i];
			o << " " << a.location << "/" << a.binding << "/" << a.format << "/" << a.offset;
		}
		o << "\ntopology " << ci.pInputAssemblyState->topology << " restart " << ci.pInputAssemblyState->primitiveRestartEnable
		  << " tessellation " << (ci.pTessellationState != nullptr);
		const VkPipelineRasterizationStateCreateInfo& rs = *ci.pRasterizationState;
		o << "\nraster " << rs.polygonMode << " " << rs.cullMode << " " << rs.frontFace << " clamp " << rs.depthClampEnable
		  << " discard " << rs.rasterizerDiscardEnable << " bias " << rs.depthBiasEnable << " width " << rs.lineWidth;
		// Extensible Vulkan structures begin with sType and pNext, so the chain can be walked
		// without knowing the concrete types. The text follows chain order, and a structure
		// chained twice would show up twice.
		for (const auto* n = static_cast<const VkBaseInStructure*>(rs.pNext); n; n = n->pNext)
		{
			o << " chained " << n->sType;
			if (n->sType == VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT)
				o << " mode " << reinterpret_cast<const VkPipelineRasterizationLineStateCreateInfoEXT*>(n)->lineRasterizationMode;
			if (n->sType == VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT)
				o << " mode "
				  << reinterpret_cast<const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT*>(n)->provokingVertexMode;
		}
		const VkPipelineDepthStencilStateCreateInfo& ds = *ci.pDepthStencilState;
		// Fail op, pass op, compare op and write mask of a face are printed without separators, so
		// ops of 0 and a mask of 0 read "0000". The depth-fail op, compare mask and reference are
		// not part of the text, and a difference in them goes unnoticed by the comparisons.
		o << "\ndepth " << ds.depthTestEnable << " " << ds.depthWriteEnable << " " << ds.depthCompareOp << " bounds "
		  << ds.depthBoundsTestEnable << " stencil " << ds.stencilTestEnable << " " << ds.front.failOp << ds.front.passOp
		  << ds.front.compareOp << ds.front.writeMask << " " << ds.back.failOp << ds.back.passOp << ds.back.compareOp
		  << ds.back.writeMask;
		const VkPipelineColorBlendStateCreateInfo& bs = *ci.pColorBlendState;
		o << "\nblend flags " << bs.flags << " logic " << bs.logicOpEnable << " constants " << bs.blendConstants[0]
		  << bs.blendConstants[1] << bs.blendConstants[2] << bs.blendConstants[3];
		for (u32 i = 0; i < bs.attachmentCount; i++)
		{
			const auto& a = bs.pAttachments[i];
			o << " [" << a.blendEnable << " " << a.srcColorBlendFactor << " " << a.dstColorBlendFactor << " " << a.colorBlendOp
			  << " " << a.srcAlphaBlendFactor << " " << a.dstAlphaBlendFactor << " " << a.alphaBlendOp << " " << a.colorWriteMask
			  << "]";
		}
		const VkPipelineViewportStateCreateInfo& vs = *ci.pViewportState;
		// Only the first viewport and scissor are spelled out; further ones would show in the
		// counts alone.
		o << "\nviewports " << vs.viewportCount << " " << vs.pViewports[0].x << "," << vs.pViewports[0].y << ","
		  << vs.pViewports[0].width << "," << vs.pViewports[0].height << "," << vs.pViewports[0].minDepth << ","
		  << vs.pViewports[0].maxDepth << " scissors " << vs.scissorCount << " " << vs.pScissors[0].offset.x << ","
		  << vs.pScissors[0].offset.y << "," << vs.pScissors[0].extent.width << "," << vs.pScissors[0].extent.height;
		o << "\ndynamic";
		// A missing structure prints "none" while a present but empty one prints nothing, so the
		// two cases stay distinguishable.
		if (ci.pDynamicState)
		{
			for (u32 i = 0; i < ci.pDynamicState->dynamicStateCount; i++)
				o << " " << ci.pDynamicState->pDynamicStates[i];
		}
		else
		{
			o << " none";
		}
		o << "\nsamples " << ci.pMultisampleState->rasterizationSamples << " shading "
		  << ci.pMultisampleState->sampleShadingEnable;
		o << "\nlayout " << ci.layout << " pass " << ci.renderPass << " subpass " << ci.subpass;
		return o.str();
	}

	// The info is turned into text during the call because the structures it points to belong to
	// the caller and need not outlive it. Describe handles one info, so a batch is reduced to its
	// count. When `fail` is set, `pipelines` is left unwritten and the caller has only the result
	// code to go by.
	VKAPI_ATTR VkResult VKAPI_CALL WatchGraphics(VkDevice device, VkPipelineCache cache, uint32_t count,
		const VkGraphicsPipelineCreateInfo* infos, const VkAllocationCallbacks* alloc, VkPipeline* pipelines)
	{
		s_graphics.calls++;
		s_graphics.last = (count == 1) ? Describe(infos[0]) : "count " + std::to_string(count);
		if (s_graphics.fail != VK_SUCCESS)
			return s_graphics.fail;
		return s_graphics.real(device, cache, count, infos, alloc, pipelines);
	}

	// Describes the first info only, with the count in front so that a batch would still change
	// the text. The specialization part appears only if the stage has such data, as size, then
	// id@offset/size=value for each entry.
	VKAPI_ATTR VkResult VKAPI_CALL WatchCompute(VkDevice device, VkPipelineCache cache, uint32_t count,
		const VkComputePipelineCreateInfo* infos, const VkAllocationCallbacks* alloc, VkPipeline* pipelines)
	{
		s_compute.calls++;
		std::ostringstream o;
		const VkComputePipelineCreateInfo& ci = infos[0];
		o << count << " " << ci.stage.stage << " " << ci.stage.module << " " << ci.stage.pName << " " << ci.layout;
		if (const VkSpecializationInfo* si = ci.stage.pSpecializationInfo)
		{
			o << " spec " << si->dataSize;
			for (u32 i = 0; i < si->mapEntryCount; i++)
			{
				// Reads four bytes whatever size the entry claims, which fits a VkBool32, the form
				// a boolean constant takes. The copy avoids assuming that the data is aligned for
				// a u32.
				u32 word;
				std::memcpy(&word, static_cast<const u8*>(si->pData) + si->pMapEntries[i].offset, 4);
				o << " " << si->pMapEntries[i].constantID << "@" << si->pMapEntries[i].offset << "/" << si->pMapEntries[i].size
				  << "=" << word;
			}
		}
		s_compute.last = o.str();
		if (s_compute.fail != VK_SUCCESS)
			return s_compute.fail;
		return s_compute.real(device, cache, count, infos, alloc, pipelines);
	}

	// Writes each binding as number/type/count/stages/has immutable samplers. The samplers are
	// reduced to a yes or no, so their handles are not compared.
	VKAPI_ATTR VkResult VKAPI_CALL WatchSetLayout(VkDevice device, const VkDescriptorSetLayoutCreateInfo* ci,
		const VkAllocationCallbacks* alloc, VkDescriptorSetLayout* layout)
	{
		s_set_layout.calls++;
		std::ostringstream o;
		o << "flags " << ci->flags << " bindings";
		for (u32 i = 0; i < ci->bindingCount; i++)
		{
			const auto& b = ci->pBindings[i];
			o << " " << b.binding << "/" << b.descriptorType << "/" << b.descriptorCount << "/" << b.stageFlags << "/"
			  << (b.pImmutableSamplers != nullptr);
		}
		s_set_layout.last = o.str();
		if (s_set_layout.fail != VK_SUCCESS)
			return s_set_layout.fail;
		return s_set_layout.real(device, ci, alloc, layout);
	}

	// Set layouts are only counted, not identified; push constant ranges are written as
	// stages/offset/size.
	VKAPI_ATTR VkResult VKAPI_CALL WatchPipelineLayout(
		VkDevice device, const VkPipelineLayoutCreateInfo* ci, const VkAllocationCallbacks* alloc, VkPipelineLayout* layout)
	{
		s_pipeline_layout.calls++;
		std::ostringstream o;
		o << "sets " << ci->setLayoutCount << " push";
		for (u32 i = 0; i < ci->pushConstantRangeCount; i++)
			o << " " << ci->pPushConstantRanges[i].stageFlags << "/" << ci->pPushConstantRanges[i].offset << "/"
			  << ci->pPushConstantRanges[i].size;
		s_pipeline_layout.last = o.str();
		if (s_pipeline_layout.fail != VK_SUCCESS)
			return s_pipeline_layout.fail;
		return s_pipeline_layout.real(device, ci, alloc, layout);
	}

	// The render pass is recorded as present or not, so the expected text can be a fixed string
	// that does not depend on a handle value.
	VKAPI_ATTR VkResult VKAPI_CALL WatchFramebuffer(
		VkDevice device, const VkFramebufferCreateInfo* ci, const VkAllocationCallbacks* alloc, VkFramebuffer* fb)
	{
		s_framebuffer.calls++;
		std::ostringstream o;
		o << "pass " << (ci->renderPass != VK_NULL_HANDLE) << " attachments " << ci->attachmentCount << " size " << ci->width
		  << "x" << ci->height << "x" << ci->layers;
		s_framebuffer.last = o.str();
		if (s_framebuffer.fail != VK_SUCCESS)
			return s_framebuffer.fail;
		return s_framebuffer.real(device, ci, alloc, fb);
	}

	// The command returns nothing, so `fail` has no effect here and the call is always forwarded.
	// Noting whether each array pointer is null tells an empty update apart from one that passes a
	// pointer along with a count of 0.
	VKAPI_ATTR void VKAPI_CALL WatchUpdate(VkDevice device, uint32_t write_count, const VkWriteDescriptorSet* writes,
		uint32_t copy_count, const VkCopyDescriptorSet* copies)
	{
		s_update.calls++;
		s_update.last = "writes " + std::to_string(write_count) + (writes ? " array" : " null") + " copies " +
			std::to_string(copy_count) + (copies ? " array" : " null");
		s_update.real(device, write_count, writes, copy_count, copies);
	}

	// Fixture for the tests that need a device. It installs the wrappers over the loaded commands
	// and owns the shader modules, render pass and empty layout; what a test creates beyond those
	// it has to destroy itself.
	class VKBuilders : public vk_test::VulkanDeviceTest
	{
	protected:
		void SetUp() override
		{
			VulkanDeviceTest::SetUp();
			// The base may have skipped or failed the test. GoogleTest then leaves out the test
			// body but still runs TearDown, so nothing may be wrapped here and TearDown has to
			// cope with a null device.
			if (IsSkipped() || HasFatalFailure())
				return;
			// Assigning a braced pointer stores the real command and at the same time resets fail,
			// calls and last to their defaults, so nothing leaks in from the test before. All six
			// assignments must come before the replacements below: a wrapper stored as its own
			// `real` would call itself without end.
			s_graphics = {vkCreateGraphicsPipelines};
			s_compute = {vkCreateComputePipelines};
			s_set_layout = {vkCreateDescriptorSetLayout};
			s_pipeline_layout = {vkCreatePipelineLayout};
			s_framebuffer = {vkCreateFramebuffer};
			s_update = {vkUpdateDescriptorSets};
			vkCreateGraphicsPipelines = WatchGraphics;
			vkCreateComputePipelines = WatchCompute;
			vkCreateDescriptorSetLayout = WatchSetLayout;
			vkCreatePipelineLayout = WatchPipelineLayout;
			vkCreateFramebuffer = WatchFramebuffer;
			vkUpdateDescriptorSets = WatchUpdate;
		}

		// The pipeline of the drawing test: the full-screen triangle, the given fragment shader.
		void SetUpDrawing(Vulkan::GraphicsPipelineBuilder& gpb, VkShaderModule vs, VkShaderModule fs)
		{
			// Needs the layout and render pass from MakeDrawingObjects. No vertex input is set
			// because the draw uses no vertex buffers, and the triangle list has to be requested
			// since the builder starts out with a strip. Viewport and scissor are dynamic, so the
			// command buffer must set both before drawing.
			gpb.SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs, "main");
			gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main");
			gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
			gpb.SetDynamicViewportAndScissorState();
			gpb.SetPipelineLayout(empty_layout);
			gpb.SetRenderPass(render_pass, 0);
		}

		// The ASSERT in here returns from this function only, which is why callers wrap the call
		// in ASSERT_NO_FATAL_FAILURE to stop the test as well. The objects go into members, so
		// TearDown destroys them even when a later assertion ends the test early.
		void MakeDrawingObjects()
		{
			vs = createShaderModule(spv_fullscreen_vert, sizeof(spv_fullscreen_vert));
			red = createShaderModule(spv_red_frag, sizeof(spv_red_frag));
			green = createShaderModule(spv_green_frag, sizeof(spv_green_frag));
			render_pass = createRenderPass(VK_FORMAT_R8G8B8A8_UNORM);
			Vulkan::PipelineLayoutBuilder plb;
			empty_layout = plb.Create(device);
			ASSERT_NE(empty_layout, VK_NULL_HANDLE);
		}

		// Also runs after a skip or a failed assertion. Vulkan's destroy commands ignore null
		// handles, so objects the test never created need no check. The wait comes first because
		// objects may not be destroyed while the GPU uses them, and the base goes last because a
		// device must outlive its children.
		void TearDown() override
		{
			if (device)
			{
				vkDeviceWaitIdle(device);
				for (VkShaderModule m : {vs, red, green, compute})
					vkDestroyShaderModule(device, m, nullptr);
				vkDestroyRenderPass(device, render_pass, nullptr);
				vkDestroyPipelineLayout(device, empty_layout, nullptr);
			}
			VulkanDeviceTest::TearDown();
		}

		VkShaderModule vs = VK_NULL_HANDLE, red = VK_NULL_HANDLE, green = VK_NULL_HANDLE, compute = VK_NULL_HANDLE;
		VkRenderPass render_pass = VK_NULL_HANDLE;
		VkPipelineLayout empty_layout = VK_NULL_HANDLE;
	};

} // namespace

TEST_F(VKBuilders, AFreshGraphicsBuilderHoldsTheDefaults)
{
	Vulkan::GraphicsPipelineBuilder gpb;
	// The fresh builder has no stages, layout or render pass, which a driver may not be given. The
	// forced error stops the call in the wrapper after the info has been described, and it stays
	// set for the rest of this test.
	s_graphics.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	EXPECT_EQ(gpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	ASSERT_EQ(s_graphics.calls, 1);
	std::ostringstream want;
	// The trailing 15 of the blend attachment is the full colour write mask, 1 + 2 + 4 + 8 for R,
	// G, B and A.
	want << "stages\nbuffers\nattributes\n"
		 << "topology " << VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP << " restart 0 tessellation 0\n"
		 << "raster " << VK_POLYGON_MODE_FILL << " " << VK_CULL_MODE_NONE << " " << VK_FRONT_FACE_CLOCKWISE
		 << " clamp 0 discard 0 bias 0 width 1\n"
		 << "depth 0 0 " << VK_COMPARE_OP_ALWAYS << " bounds 0 stencil 0 0000 0000\n"
		 << "blend flags 0 logic 0 constants 0000 [0 " << VK_BLEND_FACTOR_ONE << " " << VK_BLEND_FACTOR_ZERO << " "
		 << VK_BLEND_OP_ADD << " " << VK_BLEND_FACTOR_ONE << " " << VK_BLEND_FACTOR_ZERO << " " << VK_BLEND_OP_ADD << " 15]\n"
		 << "viewports 1 0,0,1,1,0,1 scissors 1 0,0,1,1\n"
		 << "dynamic none\n"
		 << "samples 1 shading 0\n"
		 << "layout 0 pass 0 subpass 0";
	EXPECT_EQ(s_graphics.last, want.str());

	// A second blend attachment on a fresh builder leaves the first at its defaults.
	Vulkan::GraphicsPipelineBuilder two;
	two.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MAX, VK_COLOR_COMPONENT_R_BIT);
	EXPECT_EQ(two.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	std::ostringstream blend;
	// With the enum values filled in, the second attachment reads "[1 6 7 0 1 0 4 1]": blending
	// on, source alpha 6, one minus source alpha 7, add 0, then one, zero and max 4 for alpha, and
	// a write mask of red only.
	blend << "[0 1 0 0 1 0 0 15] [1 " << VK_BLEND_FACTOR_SRC_ALPHA << " " << VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA << " 0 1 0 "
		  << VK_BLEND_OP_MAX << " 1]\n";
	EXPECT_NE(s_graphics.last.find(blend.str()), std::string::npos) << s_graphics.last;

	// The dynamic-state structure comes with the first dynamic state.
	two.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
	two.SetDynamicViewportAndScissorState();
	EXPECT_EQ(two.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	// States are listed in the order they were added: blend constants are 4, then viewport 0 and
	// scissor 1. The newline in the searched text makes sure that nothing follows them.
	EXPECT_NE(s_graphics.last.find("dynamic 4 0 1\n"), std::string::npos) << s_graphics.last;
}

// Setting a stage, the line mode or the provoking vertex a second time must replace the earlier
// value, not add another entry. The recorded text shows this first, then a real draw shows that
// the resulting pipeline runs the replacement shader.
TEST_F(VKBuilders, AGraphicsPipelineDrawsWithTheLastModuleOfAStage)
{
	ASSERT_NO_FATAL_FAILURE(MakeDrawingObjects());

	Vulkan::GraphicsPipelineBuilder gpb;
	SetUpDrawing(gpb, vs, red);
	gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, green, "main");
	// The two structures may only be chained if their extension is enabled on the device, so the
	// setters and the expected text depend on the same two flags.
	const bool lines = hasDeviceExtension(VK_EXT_LINE_RASTERIZATION_EXTENSION_NAME);
	const bool provoking = hasDeviceExtension(VK_EXT_PROVOKING_VERTEX_EXTENSION_NAME);
	if (lines)
	{
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
		gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
	}
	if (provoking)
	{
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
		gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);
	}
	const VkPipeline pipeline = gpb.Create(device, VK_NULL_HANDLE, true);
	ASSERT_NE(pipeline, VK_NULL_HANDLE);

	std::ostringstream stages;
	stages << "stages " << VK_SHADER_STAGE_VERTEX_BIT << ":" << vs << ":main " << VK_SHADER_STAGE_FRAGMENT_BIT << ":" << green
		   << ":main\n";
	// rfind with position 0 matches only at the very start, so this is a starts-with check. The
	// newline that ends the expected text rules out a third stage, such as the red module left
	// beside the green one.
	EXPECT_EQ(s_graphics.last.rfind(stages.str(), 0), 0u) << s_graphics.last;
	std::ostringstream chain;
	// Starts at the line width and ends with the newline, so the match covers the whole chain:
	// each structure appears once, with its second mode, and nothing else is chained.
	chain << " width 1";
	if (lines)
		chain << " chained " << VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT << " mode "
			  << VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT;
	if (provoking)
		chain << " chained " << VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT << " mode "
			  << VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT;
	chain << "\n";
	EXPECT_NE(s_graphics.last.find(chain.str()), std::string::npos) << s_graphics.last;

	// Draw into a 4 x 4 target through a framebuffer of the builder and read the target back.
	Image target =
		createImage(VK_FORMAT_R8G8B8A8_UNORM, 4, 4, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
	HostBuffer readback = createHostBuffer(4 * 4 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
	Vulkan::FramebufferBuilder fbb;
	fbb.AddAttachment(target.view);
	fbb.SetSize(4, 4, 1);
	fbb.SetRenderPass(render_pass);
	const VkFramebuffer fb = fbb.Create(device, true);
	ASSERT_NE(fb, VK_NULL_HANDLE);
	// 64 bytes are 4 x 4 pixels of 4 bytes. The fill value is neither 0 nor 255, so a copy that
	// never arrived cannot pass for a drawn pixel.
	std::memset(readback.data, 0xAB, 64);

	submitAndWait(
		[&](VkCommandBuffer cb)
		{
			// Clears to zero in all four channels, so a pixel the triangle missed would fail the
			// green and alpha checks below.
			const VkClearValue clear{};
			VkRenderPassBeginInfo rbi{};
			rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
			rbi.renderPass = render_pass;
			rbi.framebuffer = fb;
			rbi.renderArea = {{0, 0}, {4, 4}};
			rbi.clearValueCount = 1;
			rbi.pClearValues = &clear;
			vkCmdBeginRenderPass(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
			vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
			const VkViewport vp{0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 1.0f};
			const VkRect2D sc{{0, 0}, {4, 4}};
			vkCmdSetViewport(cb, 0, 1, &vp);
			vkCmdSetScissor(cb, 0, 1, &sc);
			vkCmdDraw(cb, 3, 1, 0, 0);
			vkCmdEndRenderPass(cb);
			VkBufferImageCopy region{};
			// The buffer row length stays 0, which means tightly packed rows, so pixel i starts at
			// byte i * 4.
			region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
			region.imageExtent = {4, 4, 1};
			// There is no layout transition in between, so the render pass itself has to leave the
			// attachment in TRANSFER_SRC_OPTIMAL.
			vkCmdCopyImageToBuffer(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
			VkMemoryBarrier mb{};
			mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
			mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
			mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
			// Waiting for the submission does not by itself make the copied bytes visible to the
			// CPU; this barrier does that for the host read after the submit.
			vkCmdPipelineBarrier(
				cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
		});
	const u8* px = static_cast<const u8*>(readback.data);
	for (int i = 0; i < 16; i++)
	{
		EXPECT_EQ(px[i * 4 + 0], 0) << "pixel " << i;
		EXPECT_EQ(px[i * 4 + 1], 255) << "pixel " << i;
		EXPECT_EQ(px[i * 4 + 2], 0) << "pixel " << i;
		EXPECT_EQ(px[i * 4 + 3], 255) << "pixel " << i;
	}

	vkDestroyFramebuffer(device, fb, nullptr);
	vkDestroyPipeline(device, pipeline, nullptr);
	destroyHostBuffer(readback);
	destroyImage(target);
}

// Follows one builder through failure, retry, reset and reuse, with the compile counter checked
// along the way. Each Create is counted once whether it succeeds or not.
TEST_F(VKBuilders, AFailedCreationKeepsTheBuilderAndStillCountsAsACompilation)
{
	ASSERT_NO_FATAL_FAILURE(MakeDrawingObjects());
	// The counters are static and keep what earlier tests added, so they are zeroed to allow exact
	// counts.
	GSShaderCompileIndicator::s_count = 0;
	GSShaderCompileIndicator::s_time_ns = 0;
	GSShaderCompileIndicator::s_last_time = 0;

	Vulkan::GraphicsPipelineBuilder gpb;
	SetUpDrawing(gpb, vs, red);
	// A blend state that differs from the defaults: had the failed creation reset the builder, the
	// text of the retry would differ from that of the first attempt.
	gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
		VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
	s_graphics.fail = VK_ERROR_OUT_OF_DEVICE_MEMORY;
	EXPECT_EQ(gpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	const std::string failed = s_graphics.last;
	EXPECT_EQ(GSShaderCompileIndicator::s_count.load(), 1u);
	EXPECT_NE(GSShaderCompileIndicator::s_last_time.load(), 0u);

	// Trying again creates the same pipeline, then the builder is back at its defaults.
	s_graphics.fail = VK_SUCCESS;
	const VkPipeline pipeline = gpb.Create(device, VK_NULL_HANDLE, true);
	EXPECT_NE(pipeline, VK_NULL_HANDLE);
	EXPECT_EQ(s_graphics.last, failed);
	EXPECT_EQ(GSShaderCompileIndicator::s_count.load(), 2u);
	vkDestroyPipeline(device, pipeline, nullptr);

	s_graphics.fail = VK_ERROR_OUT_OF_DEVICE_MEMORY;
	// A second, untouched builder supplies the reference text, so this check does not repeat the
	// default values. The error is set again because a builder at its defaults does not describe a
	// valid pipeline.
	Vulkan::GraphicsPipelineBuilder fresh;
	EXPECT_EQ(fresh.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	const std::string defaults = s_graphics.last;
	EXPECT_EQ(gpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	EXPECT_EQ(s_graphics.last, defaults);

	// Without the clear flag a successful creation keeps the states, so a second one can differ in one.
	s_graphics.fail = VK_SUCCESS;
	// The builder is at its defaults here, cleared by the successful retry and left alone by the
	// failed call after it, so all drawing states have to be set again.
	SetUpDrawing(gpb, vs, red);
	const VkPipeline first = gpb.Create(device, VK_NULL_HANDLE, false);
	gpb.SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, green, "main");
	const VkPipeline second = gpb.Create(device, VK_NULL_HANDLE, false);
	EXPECT_NE(first, VK_NULL_HANDLE);
	EXPECT_NE(second, VK_NULL_HANDLE);
	std::ostringstream stages;
	stages << "stages " << VK_SHADER_STAGE_VERTEX_BIT << ":" << vs << ":main " << VK_SHADER_STAGE_FRAGMENT_BIT << ":" << green
		   << ":main\n";
	EXPECT_EQ(s_graphics.last.rfind(stages.str(), 0), 0u) << s_graphics.last;
	vkDestroyPipeline(device, first, nullptr);
	vkDestroyPipeline(device, second, nullptr);

	// The compute builder alike.
	compute = createShaderModule(spv_store_constant_comp, sizeof(spv_store_constant_comp));
	Vulkan::ComputePipelineBuilder cpb;
	cpb.SetShader(compute, "main");
	// The shader's storage buffer is not declared in this empty layout. That does not matter
	// because both compute creations below fail in the wrapper, before a driver sees the info.
	cpb.SetPipelineLayout(empty_layout);
	cpb.SetSpecializationBool(0, true);
	s_compute.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	EXPECT_EQ(cpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	const std::string compute_failed = s_compute.last;
	// Seven creations so far: the failed one, its retry, the two refused ones at the defaults, the
	// two without the clear flag, and this compute one.
	EXPECT_EQ(GSShaderCompileIndicator::s_count.load(), 7u);
	// A different error code on the second attempt; the unchanged text shows that the first
	// failure kept the shader, layout and constant although the clear flag was set.
	s_compute.fail = VK_ERROR_INITIALIZATION_FAILED;
	EXPECT_EQ(cpb.Create(device, VK_NULL_HANDLE, true), VK_NULL_HANDLE);
	EXPECT_EQ(s_compute.last, compute_failed);
	// Four bytes of data holding constant 0 at offset 0 with size 4 and the value 1, for true.
	EXPECT_NE(compute_failed.find(" spec 4 0@0/4=1"), std::string::npos) << compute_failed;
}

// The two layout builders take no clear flag: a successful Create empties them and a failed one
// does not. The framebuffer builder keeps its values after a success unless told to clear. A
// forced failure is used to look at an emptied builder, as it yields no object to destroy.
TEST_F(VKBuilders, LayoutBuildersAlwaysResetAndTheFramebufferBuilderOnlyWhenAsked)
{
	Vulkan::DescriptorSetLayoutBuilder dslb;
	dslb.SetPushFlag();
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
	dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_FRAGMENT_BIT);
	s_set_layout.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	EXPECT_EQ(dslb.Create(device), VK_NULL_HANDLE);
	// Flag 1 marks a push descriptor layout. Binding 0 is a uniform buffer (type 6), one
	// descriptor, vertex stage 1; binding 3 is a combined image sampler (type 1), two descriptors,
	// fragment stage 16. Neither has immutable samplers.
	const std::string wanted = "flags 1 bindings 0/6/1/1/0 3/1/2/16/0";
	EXPECT_EQ(s_set_layout.last, wanted);
	s_set_layout.fail = VK_SUCCESS;
	const VkDescriptorSetLayout dsl = dslb.Create(device);
	EXPECT_NE(dsl, VK_NULL_HANDLE);
	EXPECT_EQ(s_set_layout.last, wanted); // kept after the failure
	vkDestroyDescriptorSetLayout(device, dsl, nullptr);
	s_set_layout.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	dslb.Create(device);
	EXPECT_EQ(s_set_layout.last, "flags 0 bindings");

	Vulkan::PipelineLayoutBuilder plb;
	plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, 16);
	s_pipeline_layout.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	EXPECT_EQ(plb.Create(device), VK_NULL_HANDLE);
	EXPECT_EQ(s_pipeline_layout.last, "sets 0 push 32/0/16");
	s_pipeline_layout.fail = VK_SUCCESS;
	const VkPipelineLayout pl = plb.Create(device);
	EXPECT_NE(pl, VK_NULL_HANDLE);
	s_pipeline_layout.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	plb.Create(device);
	EXPECT_EQ(s_pipeline_layout.last, "sets 0 push");
	s_pipeline_layout.fail = VK_SUCCESS;
	vkDestroyPipelineLayout(device, pl, nullptr);

	// Stored in the fixture's member, so TearDown destroys it after the framebuffers made from it
	// are gone.
	render_pass = createRenderPass(VK_FORMAT_R8G8B8A8_UNORM);
	Image target = createImage(VK_FORMAT_R8G8B8A8_UNORM, 8, 2, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
	Vulkan::FramebufferBuilder fbb;
	fbb.AddAttachment(target.view);
	fbb.SetSize(8, 2, 1);
	fbb.SetRenderPass(render_pass);
	const VkFramebuffer kept = fbb.Create(device, false);
	// Succeeds with the same values because the call before it did not clear; this one does, and
	// the next call shows the builder empty. The empty state is only described, never created,
	// since a framebuffer of size 0 is invalid.
	const VkFramebuffer cleared = fbb.Create(device, true);
	EXPECT_NE(kept, VK_NULL_HANDLE);
	EXPECT_NE(cleared, VK_NULL_HANDLE);
	EXPECT_EQ(s_framebuffer.last, "pass 1 attachments 1 size 8x2x1");
	s_framebuffer.fail = VK_ERROR_OUT_OF_HOST_MEMORY;
	EXPECT_EQ(fbb.Create(device, true), VK_NULL_HANDLE);
	EXPECT_EQ(s_framebuffer.last, "pass 0 attachments 0 size 0x0x0");
	vkDestroyFramebuffer(device, kept, nullptr);
	vkDestroyFramebuffer(device, cleared, nullptr);
	destroyImage(target);
}

// Runs three compute pipelines whose shader writes its specialization constant to a buffer: false
// and true through ordinary descriptor sets, and true through a push descriptor where the device
// has the extension. This covers the compute, layout and update builders working together on a
// real queue.
TEST_F(VKBuilders, ComputePipelinesStoreTheirBooleanConstant)
{
	compute = createShaderModule(spv_store_constant_comp, sizeof(spv_store_constant_comp));
	const bool push = hasDeviceExtension(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);

	Vulkan::DescriptorSetLayoutBuilder dslb;
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	const VkDescriptorSetLayout set_layout = dslb.Create(device);
	ASSERT_NE(set_layout, VK_NULL_HANDLE);
	// Reusing the builder relies on the successful Create above having emptied it; otherwise
	// binding 0 would be declared twice. The pipeline layout builder is reused in the same way
	// further down.
	dslb.SetPushFlag();
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	const VkDescriptorSetLayout push_layout = push ? dslb.Create(device) : VK_NULL_HANDLE;

	Vulkan::PipelineLayoutBuilder plb;
	plb.AddDescriptorSet(set_layout);
	const VkPipelineLayout layout = plb.Create(device);
	ASSERT_NE(layout, VK_NULL_HANDLE);
	VkPipelineLayout layout_push = VK_NULL_HANDLE;
	if (push)
	{
		plb.AddDescriptorSet(push_layout);
		layout_push = plb.Create(device);
		ASSERT_NE(layout_push, VK_NULL_HANDLE);
	}

	// Starts out null, so the third entry stays null without push descriptors and can still be
	// passed to the destroy call at the end.
	VkPipeline pipelines[3] = {};
	for (int i = 0; i < 3; i++)
	{
		Vulkan::ComputePipelineBuilder cpb;
		cpb.SetShader(compute, "main");
		cpb.SetPipelineLayout(i == 2 ? layout_push : layout);
		// Gives false, true, true for the three pipelines, hence the expected words 0, 1 and 1.
		cpb.SetSpecializationBool(0, i != 0);
		if (i < 2 || push)
			pipelines[i] = cpb.Create(device, VK_NULL_HANDLE, true);
	}
	ASSERT_NE(pipelines[0], VK_NULL_HANDLE);
	ASSERT_NE(pipelines[1], VK_NULL_HANDLE);

	// Three results, each at an offset the device accepts for storage buffers.
	const VkDeviceSize stride = std::max<VkDeviceSize>(16, properties.limits.minStorageBufferOffsetAlignment);
	HostBuffer result = createHostBuffer(3 * stride, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
	// Prefills each word with a pattern that is neither 0 nor 1, so a dispatch that wrote nothing
	// is noticed.
	for (int i = 0; i < 3; i++)
		std::memcpy(static_cast<u8*>(result.data) + i * stride, "\xEF\xBE\xAD\xDE", 4);

	// Room for two sets of one storage buffer each. The third pipeline takes nothing from the
	// pool, since its descriptor is pushed into the command buffer.
	VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2};
	VkDescriptorPoolCreateInfo dpci{};
	dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
	dpci.maxSets = 2;
	dpci.poolSizeCount = 1;
	dpci.pPoolSizes = &pool_size;
	VkDescriptorPool pool = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateDescriptorPool(device, &dpci, nullptr, &pool), VK_SUCCESS);
	const VkDescriptorSetLayout layouts[2] = {set_layout, set_layout};
	VkDescriptorSetAllocateInfo dsai{};
	dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
	dsai.descriptorPool = pool;
	dsai.descriptorSetCount = 2;
	dsai.pSetLayouts = layouts;
	VkDescriptorSet sets[2] = {};
	ASSERT_EQ(vkAllocateDescriptorSets(device, &dsai, sets), VK_SUCCESS);

	Vulkan::DescriptorSetUpdateBuilder dsub;
	dsub.AddBufferDescriptorWrite(sets[0], 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, result.buffer, 0, 4);
	dsub.AddBufferDescriptorWrite(sets[1], 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, result.buffer, static_cast<u32>(stride), 4);
	// Must happen before the sets are bound: updating a set that is already bound in a command
	// buffer would invalidate the recording.
	dsub.Update(device, true);
	EXPECT_EQ(s_update.last, "writes 2 array copies 0 null");

	submitAndWait(
		[&](VkCommandBuffer cb)
		{
			// The dispatches need no barrier between them because each writes its own word.
			for (int i = 0; i < 2; i++)
			{
				vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[i]);
				vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &sets[i], 0, nullptr);
				vkCmdDispatch(cb, 1, 1, 1);
			}
			if (push)
			{
				vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[2]);
				Vulkan::DescriptorSetUpdateBuilder pushed;
				// No set is named because Vulkan ignores the destination set of a pushed write;
				// the descriptor goes to set 0 of layout_push.
				pushed.AddBufferDescriptorWrite(
					VK_NULL_HANDLE, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, result.buffer, static_cast<u32>(2 * stride), 4);
				pushed.PushUpdate(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout_push, 0, true);
				vkCmdDispatch(cb, 1, 1, 1);
			}
			VkMemoryBarrier mb{};
			mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
			mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
			mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
			// Makes the shader's writes visible to the host, which reads the mapped words after
			// the submission.
			vkCmdPipelineBarrier(
				cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
		});

	u32 words[3];
	for (int i = 0; i < 3; i++)
		std::memcpy(&words[i], static_cast<const u8*>(result.data) + i * stride, 4);
	EXPECT_EQ(words[0], 0u);
	EXPECT_EQ(words[1], 1u);
	// Without the extension the third word still holds its fill pattern, so it is not checked.
	if (push)
	{
		EXPECT_EQ(words[2], 1u);
	}

	// The writes went with the clear flag: a further update has none, and passes no array.
	dsub.Update(device, true);
	// The command is still called when there is nothing to write. The count of 2 covers both uses
	// of `dsub`; the pushed write goes through a different command and is not included.
	EXPECT_EQ(s_update.last, "writes 0 null copies 0 null");
	EXPECT_EQ(s_update.calls, 2);

	for (VkPipeline p : pipelines)
		vkDestroyPipeline(device, p, nullptr);
	vkDestroyDescriptorPool(device, pool, nullptr);
	vkDestroyPipelineLayout(device, layout, nullptr);
	vkDestroyPipelineLayout(device, layout_push, nullptr);
	vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
	vkDestroyDescriptorSetLayout(device, push_layout, nullptr);
	destroyHostBuffer(result);
}

namespace
{

	// A command replaced for one test that needs no device; the previous pointer comes back afterwards.
	template <typename PFN>
	class ScopedCommand
	{
	public:
		// The old pointer is saved by the initializer list before the body overwrites the slot.
		// The template argument is deduced from both parameters, so the replacement must have
		// exactly the signature of the command. The slot is held by reference and has to outlive
		// this object.
		ScopedCommand(PFN& slot, PFN replacement)
			: m_slot(slot)
			, m_old(slot)
		{
			slot = replacement;
		}
		~ScopedCommand() { m_slot = m_old; }
		// A copy would restore the old pointer a second time, possibly over a replacement made in
		// the meantime.
		ScopedCommand(const ScopedCommand&) = delete;
		ScopedCommand& operator=(const ScopedCommand&) = delete;

	private:
		PFN& m_slot;
		PFN m_old;
	};

	// Makes a recognisable non-null handle from a number. Such handles are only passed through the
	// builder and compared, never given to a driver.
	template <typename Handle>
	Handle FakeHandle(uintptr_t value)
	{
		return reinterpret_cast<Handle>(value);
	}

	// One descriptor write as the command saw it.
	struct Written
	{
		// Fields that do not belong to the kind of write keep neutral values: null and 0 for the
		// buffer part of an image write, null and an undefined layout for the image part of a
		// buffer write.
		VkDescriptorSet set;
		u32 binding;
		VkDescriptorType type;
		VkSampler sampler;
		VkImageView view;
		VkImageLayout layout;
		VkBuffer buffer;
		VkDeviceSize offset, range;

		// Compares each field, so comparing two vectors of these also checks the number and order
		// of the writes.
		bool operator==(const Written&) const = default;
	};

	// GoogleTest finds this operator through the type's namespace and uses it to print both sides
	// when a comparison fails.
	std::ostream& operator<<(std::ostream& o, const Written& w)
	{
		return o << "{set " << w.set << " binding " << w.binding << " type " << w.type << " sampler " << w.sampler << " view "
				 << w.view << " layout " << w.layout << " buffer " << w.buffer << " " << w.offset << "+" << w.range << "}";
	}

	struct WriteCall
	{
		std::string target; // "update" or "push <bind point> <layout> <set>"
		// Whether the pointer was non-null, kept apart from the count so that an empty call with a
		// leftover pointer can be told from one with none.
		bool array = false;
		std::vector<Written> writes;
	};
	std::vector<WriteCall> s_write_calls;

	// Copies what the writes point to while the command is running, because the info structures
	// belong to the builder and may be gone once it is cleared. A breach of the common rules is
	// reported here, at the write that causes it, and recording carries on.
	void Record(std::string target, uint32_t count, const VkWriteDescriptorSet* writes)
	{
		WriteCall call{std::move(target), writes != nullptr, {}};
		for (u32 i = 0; i < count; i++)
		{
			const VkWriteDescriptorSet& w = writes[i];
			// Each write is one descriptor at element 0, with the info of its own kind only.
			EXPECT_EQ(w.sType, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
			EXPECT_EQ(w.dstArrayElement, 0u);
			EXPECT_EQ(w.descriptorCount, 1u);
			EXPECT_EQ(w.pTexelBufferView, nullptr);
			// Comparing the two null tests for inequality demands exactly one info pointer: both
			// set fails, and so does neither.
			EXPECT_NE(w.pImageInfo == nullptr, w.pBufferInfo == nullptr) << "write " << i;
			Written r{w.dstSet, w.dstBinding, w.descriptorType, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED,
				VK_NULL_HANDLE, 0, 0};
			if (w.pImageInfo)
			{
				r.sampler = w.pImageInfo->sampler;
				r.view = w.pImageInfo->imageView;
				r.layout = w.pImageInfo->imageLayout;
			}
			else if (w.pBufferInfo)
			{
				r.buffer = w.pBufferInfo->buffer;
				r.offset = w.pBufferInfo->offset;
				r.range = w.pBufferInfo->range;
			}
			call.writes.push_back(r);
		}
		s_write_calls.push_back(std::move(call));
	}

	// Stands in for the command completely and forwards nothing, so it works with a null device
	// and made-up handles.
	VKAPI_ATTR void VKAPI_CALL RecordUpdate(VkDevice, uint32_t write_count, const VkWriteDescriptorSet* writes,
		uint32_t copy_count, const VkCopyDescriptorSet* copies)
	{
		EXPECT_EQ(copy_count, 0u);
		EXPECT_EQ(copies, nullptr);
		Record("update", write_count, writes);
	}

	// Bind point, layout and set index go into the target text, so a single string comparison
	// checks all three.
	VKAPI_ATTR void VKAPI_CALL RecordPush(VkCommandBuffer, VkPipelineBindPoint bind_point, VkPipelineLayout layout, uint32_t set,
		uint32_t write_count, const VkWriteDescriptorSet* writes)
	{
		std::ostringstream o;
		o << "push " << bind_point << " " << layout << " " << set;
		Record(o.str(), write_count, writes);
	}

} // namespace

TEST(VKDescriptorUpdates, EachWriteIsOneDescriptorOfItsKindAndTheClearFlagDiscardsThem)
{
	const ScopedCommand update(vkUpdateDescriptorSets, RecordUpdate);
	const ScopedCommand push(vkCmdPushDescriptorSetKHR, RecordPush);
	// The list is global and would still hold the calls of an earlier run of this test.
	s_write_calls.clear();
	const auto set = FakeHandle<VkDescriptorSet>(0x5e7);
	const auto view_a = FakeHandle<VkImageView>(0xa1), view_b = FakeHandle<VkImageView>(0xb2);
	const auto sampler = FakeHandle<VkSampler>(0x5a);
	const auto buffer = FakeHandle<VkBuffer>(0xbf);
	const auto layout = FakeHandle<VkPipelineLayout>(0x1a);
	const VkImageLayout READ = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, GENERAL = VK_IMAGE_LAYOUT_GENERAL;

	Vulkan::DescriptorSetUpdateBuilder dsub;
	// The last argument chooses the descriptor type: false gives a sampled image, true a storage
	// image, as the first two expected entries show.
	dsub.AddImageDescriptorWrite(set, 0, view_a, READ, false);
	dsub.AddImageDescriptorWrite(set, 1, view_b, GENERAL, true);
	dsub.AddCombinedImageSamplerDescriptorWrite(set, 2, view_a, sampler, READ);
	dsub.AddBufferDescriptorWrite(set, 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, buffer, 64, 192);
	dsub.AddInputAttachmentDescriptorWrite(set, 4, view_b, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
	dsub.AddStorageImageDescriptorWrite(set, 5, view_a, GENERAL);
	dsub.AddBufferDescriptorWrite(set, 6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, buffer, 256, 4);
	// Image and buffer writes are mixed, so a write paired with the info of a neighbour would show
	// up as a difference. The 64 and 192 are the offset and range of the buffer.
	const std::vector<Written> want = {
		{set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_NULL_HANDLE, view_a, READ, VK_NULL_HANDLE, 0, 0},
		{set, 1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_NULL_HANDLE, view_b, GENERAL, VK_NULL_HANDLE, 0, 0},
		{set, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sampler, view_a, READ, VK_NULL_HANDLE, 0, 0},
		{set, 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED, buffer, 64,
			192},
		{set, 4, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, VK_NULL_HANDLE, view_b, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
			VK_NULL_HANDLE, 0, 0},
		{set, 5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_NULL_HANDLE, view_a, GENERAL, VK_NULL_HANDLE, 0, 0},
		{set, 6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED, buffer, 256, 4},
	};

	// Without the clear flag the writes stay for a second use; with it they are gone.
	dsub.Update(VK_NULL_HANDLE, false);
	// Repeats the writes that Update kept, now for set index 1, and then drops them, so the push
	// after it arrives with no writes and a null array.
	dsub.PushUpdate(VK_NULL_HANDLE, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 1, true);
	dsub.PushUpdate(VK_NULL_HANDLE, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, true);
	std::ostringstream pushed_compute, pushed_graphics;
	pushed_compute << "push " << VK_PIPELINE_BIND_POINT_COMPUTE << " " << layout << " 1";
	pushed_graphics << "push " << VK_PIPELINE_BIND_POINT_GRAPHICS << " " << layout << " 0";
	// Has to be an ASSERT, since the lines below index the three entries.
	ASSERT_EQ(s_write_calls.size(), 3u);
	EXPECT_EQ(s_write_calls[0].target, "update");
	EXPECT_EQ(s_write_calls[0].writes, want);
	EXPECT_EQ(s_write_calls[1].target, pushed_compute.str());
	EXPECT_EQ(s_write_calls[1].writes, want);
	EXPECT_EQ(s_write_calls[2].target, pushed_graphics.str());
	EXPECT_TRUE(s_write_calls[2].writes.empty());
	EXPECT_FALSE(s_write_calls[2].array);
}

TEST(VKGraphicsBuilderStates, BlendStencilAndDepthSettersReachTheCreateInfo)
{
	const ScopedCommand create(vkCreateGraphicsPipelines, WatchGraphics);
	// This also sets `real` to null, so the error below is required: with VK_SUCCESS the wrapper
	// would call through a null pointer.
	s_graphics = {};
	s_graphics.fail = VK_ERROR_INITIALIZATION_FAILED; // no device: the info is all that is looked at
	// Create is called without the clear flag, so the states build up on the same builder from one
	// check to the next.
	auto described = [](Vulkan::GraphicsPipelineBuilder& gpb)
	{
		EXPECT_EQ(gpb.Create(VK_NULL_HANDLE, VK_NULL_HANDLE, false), VK_NULL_HANDLE);
		return s_graphics.last;
	};
	// Cuts one line out of the description by its first word, without the newlines around it. With
	// "a\nblend x\ndepth" and "blend", `at` is 1 and the next newline is at 9, which gives 9 - 1 -
	// 1 = 7 characters, "blend x". On the last line there is no further newline and substr stops
	// at the end. The very first line cannot be found, as no newline comes before it.
	auto line = [](const std::string& text, const char* prefix)
	{
		const size_t at = text.find(std::string("\n") + prefix);
		return (at == std::string::npos) ? std::string("missing") : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
	};

	Vulkan::GraphicsPipelineBuilder gpb;
	// Cleared attachments are zero, not the defaults, and a later one at index 1 counts both.
	gpb.ClearBlendAttachments();
	EXPECT_EQ(line(described(gpb), "blend"), "blend flags 0 logic 0 constants 0000");
	gpb.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_SUBTRACT,
		VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_A_BIT);
	// Changes only the mask of attachment 0: red 1 and green 2 give the 3 in the expected text,
	// while its other fields stay zero.
	gpb.SetColorWriteMask(0, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT);
	gpb.AddBlendFlags(1);
	// Flags are combined, not replaced: 1 | 4 gives the 5 expected below.
	gpb.AddBlendFlags(4);
	std::ostringstream blend;
	blend << "blend flags 5 logic 0 constants 0000 [0 0 0 0 0 0 0 3] [1 " << VK_BLEND_FACTOR_SRC_ALPHA << " "
		  << VK_BLEND_FACTOR_ONE << " " << VK_BLEND_OP_SUBTRACT << " " << VK_BLEND_FACTOR_DST_ALPHA << " " << VK_BLEND_FACTOR_ZERO
		  << " " << VK_BLEND_OP_ADD << " 8]";
	EXPECT_EQ(line(described(gpb), "blend"), blend.str());
	// No blending is one attachment at the defaults again; the flags stay.
	gpb.SetNoBlendingState();
	std::ostringstream none;
	none << "blend flags 5 logic 0 constants 0000 [0 " << VK_BLEND_FACTOR_ONE << " " << VK_BLEND_FACTOR_ZERO << " "
		 << VK_BLEND_OP_ADD << " " << VK_BLEND_FACTOR_ONE << " " << VK_BLEND_FACTOR_ZERO << " " << VK_BLEND_OP_ADD << " 15]";
	EXPECT_EQ(line(described(gpb), "blend"), none.str());

	// The two faces differ in each printed field, so swapping them would be noticed. They come out
	// as "02215" (keep 0, replace 2, equal 2, mask 15) and "151240" (zero 1, invert 5, less 1,
	// mask 240).
	const VkStencilOpState front{
		VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_COMPARE_OP_EQUAL, 0xff, 0x0f, 1};
	const VkStencilOpState back{VK_STENCIL_OP_ZERO, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_LESS, 0xff, 0xf0, 2};
	gpb.SetDepthState(true, true, VK_COMPARE_OP_GREATER_OR_EQUAL);
	gpb.SetStencilState(true, front, back);
	std::ostringstream stencil;
	stencil << "depth 1 1 " << VK_COMPARE_OP_GREATER_OR_EQUAL << " bounds 0 stencil 1 " << front.failOp << front.passOp
			<< front.compareOp << front.writeMask << " " << back.failOp << back.passOp << back.compareOp << back.writeMask;
	EXPECT_EQ(line(described(gpb), "depth"), stencil.str());
	// Switching the tests off must also restore the compare op and clear both stencil faces, not
	// just the enable bits, so the line has to match that of a fresh builder.
	gpb.SetNoDepthTestState();
	gpb.SetNoStencilState();
	std::ostringstream off;
	off << "depth 0 0 " << VK_COMPARE_OP_ALWAYS << " bounds 0 stencil 0 0000 0000";
	EXPECT_EQ(line(described(gpb), "depth"), off.str());
}
