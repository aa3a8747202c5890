// The Vulkan device's GPU spin for readbacks: while the CPU waits on read-backs, useless compute work
// keeps the GPU from slowing down between submissions. The spin manager picks each spin's length from
// measured draw and spin times, which this file measures in host nanoseconds and reports back.
#include "GSDeviceVK.h"
#include "VKBuilders.h"
#include "VKShaderCache.h"

#include "common/Console.h"

#include <algorithm>
#include <ctime>

namespace
{
	// Each slot owns two neighbouring queries from here on: slot 0 has 6 and 7, slot 1 has 8 and
	// 9. SubmitSpinCommand writes them and SpinCommandCompleted reads them, so both must compute
	// the index alike.
	constexpr u32 SPIN_QUERY_BASE = 6;

	// Each read takes its index from the read before, so the reads form a chain that cannot run in
	// parallel and the time grows with the cycle count. The final write gives the loop a visible
	// result and puts the zero back for the next spin.
	constexpr const char* SPIN_SHADER = R"(#version 460 core

layout(std430, set=0, binding=0) buffer SpinBuffer { uint spin[]; };
layout(push_constant) uniform constants { uint cycles; };
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

void main()
{
	uint value = spin[0];
	// The buffer holds zeros: every read is of element 0, yet the compiler cannot shorten the loop.
	for (uint i = 0; i < cycles; i++)
		value = spin[value];
	spin[0] = value;
}
)";
} // namespace

// Turns a requested spin into the one to submit, or 0 when it is too short to be worth it. With
// rate 0.5 and no calibration, minimum is 200000 and margin 100000: a request of 500000 gives
// 300000, while 300000 gives 0 because the comparison is strict. With calibration, minimum halves
// to 100000 and the same requests give 400000 and 200000.
u32 GSDeviceVK::ComputeSpinCycles(double rate, u32 requested, bool calibrated_timestamps)
{
	u32 minimum = static_cast<u32>(rate * 400000.0);
	if (calibrated_timestamps)
		minimum >>= 1;
	const u32 margin = static_cast<u32>(rate * 200000.0);
	// The floor counts while the rate is zero or tiny. At rate 0 both minimum and margin are 0, so
	// a request of 5000 is cut to 1024 instead of to nothing.
	const u32 maximum = std::max(static_cast<u32>(rate * 16000000.0), 1024u);
	// The test also keeps the unsigned subtraction from wrapping, since requested is larger than
	// minimum whenever it is reached.
	return (minimum + margin < requested) ? std::min(requested - minimum, maximum) : 0;
}

// Reads the clock that the calibration compares the GPU with, so that both sides share a time
// base. Only the low 32 bits are kept, so the value wraps about every 4.3 seconds; differences
// hold only for shorter spans and in unsigned arithmetic.
u32 GSDeviceVK::HostNanoseconds() const
{
	timespec ts{};
	clock_gettime(
		m_calibrated_timestamp_type == VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_EXT ? CLOCK_MONOTONIC_RAW : CLOCK_MONOTONIC, &ts);
	return static_cast<u32>(static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec));
}

// Builds the compute pipeline, its one-element buffer and a set of command objects per slot, each
// step using handles from earlier ones. It stops at the first failure and leaves what exists in
// place, for DestroySpinResources to release.
bool GSDeviceVK::InitSpinResources()
{
	// Without support there is nothing to create, and that does not count as a failure.
	if (!m_spinning_supported)
		return true;

	auto Fail = [](VkResult res, const char* what)
	{
		Vulkan::LogVulkanResult("InitSpinResources", res, "%s", what);
		return false;
	};

	const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
	VkDescriptorSetLayoutCreateInfo dslci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
	dslci.bindingCount = 1;
	dslci.pBindings = &binding;
	VkResult res = vkCreateDescriptorSetLayout(m_device, &dslci, nullptr, &m_spin_descriptor_set_layout);
	if (res != VK_SUCCESS)
		return Fail(res, "vkCreateDescriptorSetLayout failed: ");

	// Matches the shader's single uint, which SubmitSpinCommand fills with the cycle count.
	const VkPushConstantRange push{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(u32)};
	VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
	plci.setLayoutCount = 1;
	plci.pSetLayouts = &m_spin_descriptor_set_layout;
	plci.pushConstantRangeCount = 1;
	plci.pPushConstantRanges = &push;
	res = vkCreatePipelineLayout(m_device, &plci, nullptr, &m_spin_pipeline_layout);
	if (res != VK_SUCCESS)
		return Fail(res, "vkCreatePipelineLayout failed: ");

	const VkShaderModule module = g_vulkan_shader_cache->GetComputeShader(SPIN_SHADER);
	if (module == VK_NULL_HANDLE)
		return false;

	VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
	cpci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
	cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
	cpci.stage.module = module;
	cpci.stage.pName = "main";
	cpci.layout = m_spin_pipeline_layout;
	res = vkCreateComputePipelines(m_device, VK_NULL_HANDLE, 1, &cpci, nullptr, &m_spin_pipeline);
	// The module is not needed once the creation call has returned, whatever its result, so
	// destroying it before the test covers the failure path too.
	vkDestroyShaderModule(m_device, module, nullptr);
	if (res != VK_SUCCESS)
	{
		// Cleared so that DestroySpinResources does not try to destroy a pipeline that was never
		// made.
		m_spin_pipeline = VK_NULL_HANDLE;
		return Fail(res, "vkCreateComputePipelines failed: ");
	}

	VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	// One uint is enough, because the shader only reads and writes element 0 as long as it holds
	// zero.
	bci.size = sizeof(u32);
	// The transfer usage is for vkCmdFillBuffer: the memory is meant for the GPU alone, so the
	// zero is written by a command rather than by the CPU.
	bci.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	VmaAllocationCreateInfo aci{};
	aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	res = vmaCreateBuffer(m_allocator, &bci, &aci, &m_spin_buffer, &m_spin_buffer_allocation, nullptr);
	if (res != VK_SUCCESS)
		return Fail(res, "vmaCreateBuffer failed: ");

	VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
	dsai.descriptorPool = m_global_descriptor_pool;
	dsai.descriptorSetCount = 1;
	dsai.pSetLayouts = &m_spin_descriptor_set_layout;
	res = vkAllocateDescriptorSets(m_device, &dsai, &m_spin_descriptor_set);
	if (res != VK_SUCCESS)
	{
		m_spin_descriptor_set = VK_NULL_HANDLE;
		return Fail(res, "vkAllocateDescriptorSets failed: ");
	}
	const VkDescriptorBufferInfo buffer_info{m_spin_buffer, 0, VK_WHOLE_SIZE};
	VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
	write.dstSet = m_spin_descriptor_set;
	write.dstBinding = 0;
	write.descriptorCount = 1;
	write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
	write.pBufferInfo = &buffer_info;
	vkUpdateDescriptorSets(m_device, 1, &write, 0, nullptr);

	// One set per command buffer slot, so that a spin can be recorded while those of other slots
	// are still running.
	for (SpinResources& resources : m_spin_resources)
	{
		// No flag for resetting single buffers is given, so SubmitSpinCommand resets the whole
		// pool. A pool per slot keeps that from touching a buffer another slot has in flight.
		VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
		pool_info.queueFamilyIndex = m_spin_queue_family_index;
		res = vkCreateCommandPool(m_device, &pool_info, nullptr, &resources.command_pool);
		if (res != VK_SUCCESS)
		{
			resources.command_pool = VK_NULL_HANDLE;
			return Fail(res, "vkCreateCommandPool failed: ");
		}

		VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
		cbai.commandPool = resources.command_pool;
		cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		cbai.commandBufferCount = 1;
		res = vkAllocateCommandBuffers(m_device, &cbai, &resources.command_buffer);
		if (res != VK_SUCCESS)
		{
			resources.command_buffer = VK_NULL_HANDLE;
			return Fail(res, "vkAllocateCommandBuffers failed: ");
		}

		VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
		// The fence of an unused slot is already signaled, so the fence alone does not tell
		// whether a spin has run; in_progress does.
		fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		res = vkCreateFence(m_device, &fci, nullptr, &resources.fence);
		if (res != VK_SUCCESS)
		{
			resources.fence = VK_NULL_HANDLE;
			return Fail(res, "vkCreateFence failed: ");
		}

		// A pipeline barrier cannot order work across two queues, so a separate spin queue needs a
		// semaphore to wait for the frame.
		if (!m_spin_queue_is_graphics_queue)
		{
			const VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
			res = vkCreateSemaphore(m_device, &sci, nullptr, &resources.semaphore);
			if (res != VK_SUCCESS)
			{
				resources.semaphore = VK_NULL_HANDLE;
				return Fail(res, "vkCreateSemaphore failed: ");
			}
		}
	}
	return true;
}

// Each handle is tested and then cleared, so this also works after an InitSpinResources that
// stopped halfway, and when called twice. The GPU must be done with the objects before they go.
void GSDeviceVK::DestroySpinResources()
{
	if (m_spin_buffer != VK_NULL_HANDLE)
	{
		vmaDestroyBuffer(m_allocator, m_spin_buffer, m_spin_buffer_allocation);
		m_spin_buffer = VK_NULL_HANDLE;
		m_spin_buffer_allocation = VK_NULL_HANDLE;
	}
	if (m_spin_pipeline != VK_NULL_HANDLE)
	{
		vkDestroyPipeline(m_device, m_spin_pipeline, nullptr);
		m_spin_pipeline = VK_NULL_HANDLE;
	}
	if (m_spin_pipeline_layout != VK_NULL_HANDLE)
	{
		vkDestroyPipelineLayout(m_device, m_spin_pipeline_layout, nullptr);
		m_spin_pipeline_layout = VK_NULL_HANDLE;
	}
	if (m_spin_descriptor_set_layout != VK_NULL_HANDLE)
	{
		vkDestroyDescriptorSetLayout(m_device, m_spin_descriptor_set_layout, nullptr);
		m_spin_descriptor_set_layout = VK_NULL_HANDLE;
	}
	if (m_spin_descriptor_set != VK_NULL_HANDLE)
	{
		// The set came from the shared descriptor pool, which is not destroyed here, so it has to
		// be handed back on its own.
		vkFreeDescriptorSets(m_device, m_global_descriptor_pool, 1, &m_spin_descriptor_set);
		m_spin_descriptor_set = VK_NULL_HANDLE;
	}
	for (SpinResources& resources : m_spin_resources)
	{
		if (resources.semaphore != VK_NULL_HANDLE)
		{
			vkDestroySemaphore(m_device, resources.semaphore, nullptr);
			resources.semaphore = VK_NULL_HANDLE;
		}
		if (resources.fence != VK_NULL_HANDLE)
		{
			vkDestroyFence(m_device, resources.fence, nullptr);
			resources.fence = VK_NULL_HANDLE;
		}
		// The buffer belongs to the pool, so it is freed while the pool still exists.
		if (resources.command_buffer != VK_NULL_HANDLE)
		{
			vkFreeCommandBuffers(m_device, resources.command_pool, 1, &resources.command_buffer);
			resources.command_buffer = VK_NULL_HANDLE;
		}
		if (resources.command_pool != VK_NULL_HANDLE)
		{
			vkDestroyCommandPool(m_device, resources.command_pool, nullptr);
			resources.command_pool = VK_NULL_HANDLE;
		}
		resources.in_progress = false;
	}
	// A buffer created later starts with undefined contents, and this makes the first spin fill it
	// again.
	m_spin_buffer_initialized = false;
}

// Records and submits one spin of the given length in a slot. The slot's previous spin must have
// finished, because its fence and command pool are reset at once. The result arrives later,
// through WaitForSpinCompletion or ScanSpinCompletion.
void GSDeviceVK::SubmitSpinCommand(u32 index, u32 cycles)
{
	SpinResources& resources = m_spin_resources[index];
	VkResult res = vkResetFences(m_device, 1, &resources.fence);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkResetFences failed: ");
	res = vkResetCommandPool(m_device, resources.command_pool, 0);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkResetCommandPool failed: ");

	const VkCommandBuffer cmdbuf = resources.command_buffer;
	VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	res = vkBeginCommandBuffer(cmdbuf, &begin_info);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkBeginCommandBuffer failed: ");

	// Needed once per buffer. Without the zero the shader would use an arbitrary value as an index
	// into a buffer of one element. The barrier keeps the dispatch from reading before the fill is
	// done.
	if (!m_spin_buffer_initialized)
	{
		m_spin_buffer_initialized = true;
		vkCmdFillBuffer(cmdbuf, m_spin_buffer, 0, VK_WHOLE_SIZE, 0);
		VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
		barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
		// The same family on both sides means that no queue ownership is transferred.
		barrier.srcQueueFamilyIndex = m_spin_queue_family_index;
		barrier.dstQueueFamilyIndex = m_spin_queue_family_index;
		barrier.buffer = m_spin_buffer;
		barrier.offset = 0;
		barrier.size = VK_WHOLE_SIZE;
		vkCmdPipelineBarrier(
			cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 1, &barrier, 0, nullptr);
	}

	// On the graphics queue the spin waits for the frame's drawing instead of a semaphore.
	if (m_spin_queue_is_graphics_queue)
	{
		vkCmdPipelineBarrier(cmdbuf, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0,
			nullptr, 0, nullptr);
	}

	const u32 start_query = SPIN_QUERY_BASE + index * 2;
	// A query must be reset before it is written again. Recording the reset here orders it before
	// the two timestamps around the dispatch.
	vkCmdResetQueryPool(cmdbuf, m_timestamp_query_pool, start_query, 2);
	vkCmdWriteTimestamp(cmdbuf, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, start_query);
	vkCmdPushConstants(cmdbuf, m_spin_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(u32), &cycles);
	vkCmdBindPipeline(cmdbuf, VK_PIPELINE_BIND_POINT_COMPUTE, m_spin_pipeline);
	vkCmdBindDescriptorSets(
		cmdbuf, VK_PIPELINE_BIND_POINT_COMPUTE, m_spin_pipeline_layout, 0, 1, &m_spin_descriptor_set, 0, nullptr);
	// With a local size of one this is a single invocation, so the time depends on the cycle count
	// and not on how wide the GPU is.
	vkCmdDispatch(cmdbuf, 1, 1, 1);
	vkCmdWriteTimestamp(cmdbuf, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, m_timestamp_query_pool, start_query + 1);
	res = vkEndCommandBuffer(cmdbuf);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("SubmitSpinCommand", res, "vkEndCommandBuffer failed: ");

	VkSubmitInfo submit_info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
	submit_info.commandBufferCount = 1;
	submit_info.pCommandBuffers = &cmdbuf;
	const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
	// The frame's own submission has to signal this semaphore, or the spin would never start. Only
	// the compute stage waits for it.
	if (!m_spin_queue_is_graphics_queue)
	{
		submit_info.waitSemaphoreCount = 1;
		submit_info.pWaitSemaphores = &resources.semaphore;
		submit_info.pWaitDstStageMask = &wait_stage;
	}
	vkQueueSubmit(m_spin_queue, 1, &submit_info, resources.fence);
	// From here on the slot's fence means something to the wait and scan methods. The cycle count
	// is kept so that SpinCommandCompleted can pair it with the measured time.
	resources.in_progress = true;
	resources.cycles = cycles;
}

// Blocks until the slot's spin has ended and reports its times; an idle slot returns at once. If
// the wait fails, the device is marked lost and the slot stays in progress with nothing reported.
void GSDeviceVK::WaitForSpinCompletion(u32 index)
{
	SpinResources& resources = m_spin_resources[index];
	if (!resources.in_progress)
		return;
	const VkResult res = vkWaitForFences(m_device, 1, &resources.fence, VK_TRUE, UINT64_MAX);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("WaitForSpinCompletion", res, "vkWaitForFences failed: ");
		m_device_is_lost = true;
		return;
	}
	SpinCommandCompleted(index);
}

// Reads the slot's two timestamps and passes them to the spin manager. Both callers have seen the
// fence signal first, so the query asks for no waiting. The slot is freed before the read, so a
// failed read loses only this measurement.
void GSDeviceVK::SpinCommandCompleted(u32 index)
{
	SpinResources& resources = m_spin_resources[index];
	resources.in_progress = false;

	const u32 start_query = SPIN_QUERY_BASE + index * 2;
	std::array<u64, 2> timestamps{};
	const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, start_query, 2, sizeof(timestamps),
		timestamps.data(), sizeof(u64), VK_QUERY_RESULT_64_BIT);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SpinCommandCompleted", res, "vkGetQueryPoolResults failed: ");
		return;
	}

	const bool calibrated = m_optional_extensions.vk_ext_calibrated_timestamps;
	// Calibrated times land on the host clock. Without calibration they stay on the GPU's own
	// clock, where only the distance between begin and end has a meaning.
	const double offset = calibrated ? m_spin_timestamp_offset : 0.0;
	// The step through 64 bits makes large values wrap, where converting a double straight to u32
	// would be undefined out of range. Scale 10 and timestamp 500000000 give 5000000000, which is
	// kept as 705032704, the same wrapping as in HostNanoseconds.
	const u32 begin = static_cast<u32>(static_cast<u64>(m_spin_timestamp_scale * static_cast<double>(timestamps[0]) + offset));
	const u32 end = static_cast<u32>(static_cast<u64>(m_spin_timestamp_scale * static_cast<double>(timestamps[1]) + offset));
	m_spin_manager.SpinCompleted(resources.cycles, begin, end);
}

// Collects finished spins without blocking; those still running are left for a later scan or for
// WaitForSpinCompletion.
void GSDeviceVK::ScanSpinCompletion()
{
	for (u32 i = 0; i < NUM_COMMAND_BUFFERS; i++)
	{
		// The flag is tested first because unused slots have signaled fences too and would
		// otherwise report a spin that never ran.
		if (m_spin_resources[i].in_progress && vkGetFenceStatus(m_device, m_spin_resources[i].fence) == VK_SUCCESS)
			SpinCommandCompleted(i);
	}
}

// Samples the GPU and host clocks together and stores their distance, which SpinCommandCompleted
// adds to scaled GPU times. On a false return the previous offset stays in use.
bool GSDeviceVK::CalibrateSpinTimestamp()
{
	if (!m_optional_extensions.vk_ext_calibrated_timestamps || !vkGetCalibratedTimestampsEXT)
		return false;

	// The order fixes the results: element 0 is the device time in ticks, element 1 the host time
	// in nanoseconds.
	const VkCalibratedTimestampInfoEXT infos[2] = {
		{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, VK_TIME_DOMAIN_DEVICE_EXT},
		{VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT, nullptr, m_calibrated_timestamp_type},
	};
	u64 timestamps[2] = {};
	u64 max_deviation = 0;
	constexpr u64 MAX_MAX_DEVIATION = 99999;
	// A sample can be spoiled by a delay between the two clock reads, so up to four are taken and
	// the first one close enough ends the loop.
	for (int attempt = 0; attempt < 4; attempt++)
	{
		const VkResult res = vkGetCalibratedTimestampsEXT(m_device, 2, infos, timestamps, &max_deviation);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CalibrateSpinTimestamp", res, "vkGetCalibratedTimestampsEXT failed: ");
			return false;
		}
		if (max_deviation <= MAX_MAX_DEVIATION)
			break;
	}
	// Even then the last sample is used, since a coarse offset is accepted with a warning. The
	// deviation is in nanoseconds, so 150000 is logged as 150us.
	if (max_deviation > MAX_MAX_DEVIATION)
	{
		Console.Warning("vkGetCalibratedTimestampsEXT returned high max deviation of %lluus",
			static_cast<unsigned long long>(max_deviation / 1000));
	}

	// Only the device time needs scaling. With scale 2, device time 1000 and host time 5000 the
	// offset is 3000, and a later device time of 1100 maps to 5200.
	m_spin_timestamp_offset = static_cast<double>(timestamps[1]) - m_spin_timestamp_scale * static_cast<double>(timestamps[0]);
	return true;
}
