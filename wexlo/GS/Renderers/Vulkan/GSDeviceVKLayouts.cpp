// The Vulkan device's objects that no draw changes: the null texture every empty slot holds, the
// descriptor-set and pipeline layouts, the persistent uniform descriptor set, and the samplers made
// from the draws' sampler selectors.
#include "GSDeviceVK.h"
#include "VKBuilders.h"

#include "common/Console.h"

namespace
{
	// The sampler selector's minification filter (its `triln` field).
	constexpr u8 TRILN_NEAREST_MIPMAP_NEAREST = 2;
	constexpr u8 TRILN_NEAREST_MIPMAP_LINEAR = 3;
	constexpr u8 TRILN_LINEAR_MIPMAP_NEAREST = 4;
	constexpr u8 TRILN_LINEAR_MIPMAP_LINEAR = 5;

	// Sets all the selector's fields at once from the packed key, the same value GetSampler caches
	// under.
	GSHWDrawConfig::SamplerSelector Selector(u8 key)
	{
		GSHWDrawConfig::SamplerSelector sel;
		sel.key = key;
		return sel;
	}
} // namespace

// The clear is only recorded here, so a command buffer must be open, and it takes effect once that
// buffer is submitted. The texture needs all three usages because the same image fills sampled,
// read-back and storage slots alike.
bool GSDeviceVK::CreateNullTexture()
{
	m_null_texture = GSTextureVK::Create(
		static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback | UsageShaderWrite), GSTexture::Format::RGBA8, 1, 1, 1);
	if (!m_null_texture)
		return false;

	const VkCommandBuffer cmdbuf = GetCurrentCommandBuffer();
	m_null_texture->TransitionToLayout(cmdbuf, GSTextureVK::Layout::ClearDestination);
	const VkClearColorValue colour{};
	const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdClearColorImage(cmdbuf, m_null_texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
	// The move to General alone waits for nothing, so the clear would not be visible to the shaders
	// that read the empty slots: this barrier makes the transfer write available to them.
	const VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, VK_ACCESS_TRANSFER_WRITE_BIT,
		VK_ACCESS_SHADER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_QUEUE_FAMILY_IGNORED,
		VK_QUEUE_FAMILY_IGNORED, m_null_texture->GetImage(), range};
	vkCmdPipelineBarrier(cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT,
		VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
	// The barrier above was recorded directly and not through TransitionToLayout, so the texture's
	// own record has to be brought into step. Otherwise its next transition would start from the
	// wrong old layout.
	m_null_texture->OverrideImageLayout(GSTextureVK::Layout::General);
	return true;
}

// Each pipeline layout is made after the set layouts it names. Both builders are reused, and
// binding 0 is added again after each Create, so the code relies on Create leaving them empty. On
// failure the handles made so far stay in their members, where DestroyLayouts finds them.
bool GSDeviceVK::CreatePipelineLayouts()
{
	const VkDevice dev = m_device;
	const GSDeviceFeatures& f = m_feature_flags;

	Vulkan::DescriptorSetLayoutBuilder dslb;
	Vulkan::PipelineLayoutBuilder plb;

	dslb.SetPushFlag();
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	if ((m_utility_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	plb.AddDescriptorSet(m_utility_ds_layout);
	plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, UTILITY_PUSH_CONSTANT_SIZE);
	if ((m_utility_pipeline_layout = plb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	// No push flag here: Vulkan does not allow dynamic uniform buffers in a push-descriptor set.
	// This set is allocated once, in CreatePersistentDescriptorSets.
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT);
	dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	// Bindings 2 and 3 exist only while their feature is on. CreatePersistentDescriptorSets tests
	// the same two flags, and both places must change together, because writing a binding that the
	// layout lacks is invalid.
	if (f.vs_expand)
		dslb.AddBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
	if (f.hw_aa1)
		dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
	if ((m_tfx_ubo_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	// The targets read back by the shader: input attachments where the device has texture barriers and
	// feedback does not go through the feedback-loop layout, else sampled images.
	const VkDescriptorType target_read =
		(f.texture_barrier && !UseFeedbackLoopLayout()) ? VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
	dslb.SetPushFlag();
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	// Bindings 2 and 4 share the type chosen above. An input attachment must also be listed by the
	// render pass, which CreateCachedRenderPass does while the feedback-loop layout is not in use.
	dslb.AddBinding(2, target_read, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.AddBinding(4, target_read, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.AddBinding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	dslb.AddBinding(6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
	if ((m_tfx_texture_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	// The order sets the set numbers: the uniforms become set 0 and the textures set 1. Shaders
	// refer to these numbers, so the two lines cannot be swapped alone.
	plb.AddDescriptorSet(m_tfx_ubo_ds_layout);
	plb.AddDescriptorSet(m_tfx_texture_ds_layout);
	if (f.vs_expand)
		plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, TFX_PUSH_CONSTANT_SIZE);
	if ((m_tfx_pipeline_layout = plb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	dslb.SetPushFlag();
	dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
	if ((m_cas_ds_layout = dslb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	plb.AddDescriptorSet(m_cas_ds_layout);
	plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, CAS_PUSH_CONSTANT_SIZE);
	if ((m_cas_pipeline_layout = plb.Create(dev)) == VK_NULL_HANDLE)
		return false;

	return true;
}

// Needs the layouts, the global pool and the stream buffers to exist already. Each uniform binding
// covers one constant block from offset 0, not the whole buffer; the dynamic offset given at bind
// time is added to it, so the set needs no rewriting as the stream advances.
bool GSDeviceVK::CreatePersistentDescriptorSets()
{
	VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
	dsai.descriptorPool = m_global_descriptor_pool;
	dsai.descriptorSetCount = 1;
	dsai.pSetLayouts = &m_tfx_ubo_ds_layout;
	const VkResult res = vkAllocateDescriptorSets(m_device, &dsai, &m_tfx_ubo_descriptor_set);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreatePersistentDescriptorSets", res, "vkAllocateDescriptorSets failed: ");
		// Keeps the teardown code from freeing a set that was not allocated.
		m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
		return false;
	}

	Vulkan::DescriptorSetUpdateBuilder dsub;
	dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
		m_vertex_uniform_stream_buffer.GetBuffer(), 0, VS_CONSTANT_BUFFER_SIZE);
	dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
		m_fragment_uniform_stream_buffer.GetBuffer(), 0, PS_CONSTANT_BUFFER_SIZE);
	if (m_feature_flags.vs_expand)
	{
		dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
			m_vertex_stream_buffer.GetBuffer(), 0, VERTEX_BUFFER_SIZE);
	}
	if (m_feature_flags.hw_aa1)
	{
		dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
			m_vertex_storage_stream_buffer.GetBuffer(), 0, VERTEX_STORAGE_BUFFER_SIZE_AA1);
	}
	dsub.Update(m_device);
	return true;
}

// The cache owns the samplers, so callers must not destroy what they get. A failed creation is
// cached too, as VK_NULL_HANDLE: the same selector then returns null without another attempt until
// DestroySamplers empties the map.
VkSampler GSDeviceVK::GetSampler(GSHWDrawConfig::SamplerSelector ss)
{
	const auto it = m_samplers.find(ss.key);
	if (it != m_samplers.end())
		return it->second;

	const bool mipmapped = ss.triln >= TRILN_NEAREST_MIPMAP_NEAREST;
	const VkFilter mag = ss.biln ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	// With triln below 2, minification follows magnification. From 2 on, triln decides alone: with
	// biln set, triln 3 gives linear magnification, nearest minification and linear blending
	// between mips, while triln 4 gives linear minification and the nearest mip.
	VkFilter min = mag;
	if (mipmapped)
		min = ss.triln >= TRILN_LINEAR_MIPMAP_NEAREST ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	const VkSamplerMipmapMode mip = (ss.triln == TRILN_NEAREST_MIPMAP_LINEAR || ss.triln == TRILN_LINEAR_MIPMAP_LINEAR)
		? VK_SAMPLER_MIPMAP_MODE_LINEAR
		: VK_SAMPLER_MIPMAP_MODE_NEAREST;

	VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
	ci.magFilter = mag;
	ci.minFilter = min;
	ci.mipmapMode = mip;
	ci.addressModeU = ss.tau ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	ci.addressModeV = ss.tav ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	ci.mipLodBias = 0.0f;
	ci.anisotropyEnable = VK_FALSE;
	ci.maxAnisotropy = 1.0f;
	ci.compareEnable = VK_FALSE;
	ci.compareOp = VK_COMPARE_OP_ALWAYS;
	ci.minLod = 0.0f;
	// Vulkan samplers have no switch that turns mipmapping off. Without it the mip mode is nearest
	// here, so a level of at most 0.25 rounds to level 0, yet it can still be above 0, which is
	// what selects minFilter over magFilter. 1000 lies beyond the end of any mip chain.
	ci.maxLod = (mipmapped && !ss.lodclamp) ? 1000.0f : 0.25f;
	ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
	ci.unnormalizedCoordinates = VK_FALSE;

	VkSampler sampler = VK_NULL_HANDLE;
	const VkResult res = vkCreateSampler(m_device, &ci, nullptr, &sampler);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("GetSampler", res, "vkCreateSampler() failed: ");
		sampler = VK_NULL_HANDLE;
	}
	m_samplers.emplace(ss.key, sampler);
	return sampler;
}

// The four named members are copies of handles in the map, so they are set to null and not
// destroyed a second time. The GPU must have finished with the samplers before this is called.
void GSDeviceVK::DestroySamplers()
{
	for (const auto& [key, sampler] : m_samplers)
	{
		if (sampler != VK_NULL_HANDLE)
			vkDestroySampler(m_device, sampler, nullptr);
	}
	m_samplers.clear();
	m_point_sampler = VK_NULL_HANDLE;
	m_linear_sampler = VK_NULL_HANDLE;
	m_utility_sampler = VK_NULL_HANDLE;
	m_tfx_sampler = VK_NULL_HANDLE;
}

// The submit and wait come first because recorded or running commands may still use the old
// samplers, and Vulkan forbids destroying them until those commands are done.
void GSDeviceVK::ClearSamplerCache()
{
	ExecuteCommandBuffer(true);
	DestroySamplers();
	m_point_sampler = GetSampler(Selector(0));
	m_linear_sampler = GetSampler(Selector(4));
	m_utility_sampler = m_point_sampler;
	m_tfx_sampler = m_point_sampler;
	// Must change together with m_tfx_sampler: the point sampler is the one made for key 0, so any
	// other selector value would describe a different sampler.
	m_tfx_sampler_sel = 0;
}

void GSDeviceVK::InitializeState()
{
	m_current_framebuffer = VK_NULL_HANDLE;
	m_current_render_pass = VK_NULL_HANDLE;
	// Empty slots hold the null texture and not a null pointer, so there is a real image for every
	// descriptor. CreateNullTexture has to succeed before this runs.
	for (GSTextureVK*& slot : m_tfx_textures)
		slot = m_null_texture.get();
	m_utility_texture = m_null_texture.get();
	m_point_sampler = GetSampler(Selector(0));
	m_linear_sampler = GetSampler(Selector(4));
	m_utility_sampler = m_point_sampler;
	m_tfx_sampler = m_point_sampler;
	m_tfx_sampler_sel = 0;
	ResetCachedState();
}

// Each handle is tested and then set to null, so this also works after CreatePipelineLayouts
// stopped halfway, or when DestroyResources has already freed the set. The pool must still exist
// if the set does.
void GSDeviceVK::DestroyLayouts()
{
	if (m_tfx_ubo_descriptor_set != VK_NULL_HANDLE)
	{
		vkFreeDescriptorSets(m_device, m_global_descriptor_pool, 1, &m_tfx_ubo_descriptor_set);
		m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
	}
	for (VkPipelineLayout* layout : {&m_utility_pipeline_layout, &m_tfx_pipeline_layout, &m_cas_pipeline_layout})
	{
		if (*layout != VK_NULL_HANDLE)
			vkDestroyPipelineLayout(m_device, *layout, nullptr);
		*layout = VK_NULL_HANDLE;
	}
	for (VkDescriptorSetLayout* layout : {&m_utility_ds_layout, &m_tfx_ubo_ds_layout, &m_tfx_texture_ds_layout, &m_cas_ds_layout})
	{
		if (*layout != VK_NULL_HANDLE)
			vkDestroyDescriptorSetLayout(m_device, *layout, nullptr);
		*layout = VK_NULL_HANDLE;
	}
}
