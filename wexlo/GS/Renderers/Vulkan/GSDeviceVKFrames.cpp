// The Vulkan device's frame ring: three frame resources of [upload, draw] command buffers, each named
// by the 64-bit fence counter of its submission, the deferred destruction of objects the GPU may still
// use, the descriptor and query pools, GPU timing and pipeline statistics.
#include "GSDeviceVK.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "wexlo/GS/GSPerfMon.h"

namespace
{
	// Descriptor counts here are totals for the whole pool, not per set, so allocation stops at
	// whichever runs out first: these descriptors or the set limit below.
	constexpr VkDescriptorPoolSize pool_sizes[] = {
		{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 2},
		{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3},
	};
	constexpr u32 MAX_DESCRIPTOR_SETS = 1024;
} // namespace

// Returns false at the first failure and leaves what was already created in place.
// DestroyCommandBuffers tests each handle, so it can clear up a half-built ring; that is why the
// failure paths put null back into the handle.
bool GSDeviceVK::CreateCommandBuffers()
{
	for (FrameResources& resources : m_frame_resources)
	{
		VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
		pool_info.queueFamilyIndex = m_graphics_queue_family_index;
		VkResult res = vkCreateCommandPool(m_device, &pool_info, nullptr, &resources.command_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateCommandPool failed: ");
			resources.command_pool = VK_NULL_HANDLE;
			return false;
		}

		VkCommandBufferAllocateInfo buffer_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
		buffer_info.commandPool = resources.command_pool;
		buffer_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		buffer_info.commandBufferCount = static_cast<u32>(resources.command_buffers.size());
		res = vkAllocateCommandBuffers(m_device, &buffer_info, resources.command_buffers.data());
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkAllocateCommandBuffers failed: ");
			resources.command_buffers = {};
			return false;
		}

		VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
		// A fence created signaled lets a wait on a frame that was never submitted return at once.
		// ActivateCommandBuffer resets it before the frame's first use.
		fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		res = vkCreateFence(m_device, &fence_info, nullptr, &resources.fence);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateCommandBuffers", res, "vkCreateFence failed: ");
			resources.fence = VK_NULL_HANDLE;
			return false;
		}
	}

	ActivateCommandBuffer(0);
	return true;
}

// Must run while the allocator and the device still exist, because the deferred callbacks call
// into both. The global fence counters are left alone, so a ring created afterwards carries on
// with higher numbers instead of reusing old ones.
void GSDeviceVK::DestroyCommandBuffers()
{
	for (FrameResources& resources : m_frame_resources)
	{
		// The device is idle: whatever was deferred may go now.
		for (const std::function<void()>& cleanup : resources.cleanup_resources)
			cleanup();
		resources.cleanup_resources.clear();
		if (resources.fence)
		{
			vkDestroyFence(m_device, resources.fence, nullptr);
			resources.fence = VK_NULL_HANDLE;
		}
		if (resources.command_pool)
		{
			// Destroying the pool frees its command buffers.
			vkDestroyCommandPool(m_device, resources.command_pool, nullptr);
			resources.command_pool = VK_NULL_HANDLE;
		}
		resources.command_buffers = {};
		// A counter of zero can never be above the completed counter, so the frame reads as having
		// nothing in flight.
		resources.fence_counter = 0;
		resources.init_buffer_used = false;
		resources.timestamp_written = false;
		resources.pipeline_statistics_state = 0;
	}
	m_current_command_buffer = VK_NULL_HANDLE;

	if (m_timestamp_query_pool)
	{
		vkDestroyQueryPool(m_device, m_timestamp_query_pool, nullptr);
		m_timestamp_query_pool = VK_NULL_HANDLE;
	}
	if (m_pipeline_statistics_query_pool)
	{
		vkDestroyQueryPool(m_device, m_pipeline_statistics_query_pool, nullptr);
		m_pipeline_statistics_query_pool = VK_NULL_HANDLE;
	}
	if (m_global_descriptor_pool)
	{
		vkDestroyDescriptorPool(m_device, m_global_descriptor_pool, nullptr);
		m_global_descriptor_pool = VK_NULL_HANDLE;
	}
}

// Creates the descriptor pool and then the query pools the device supports. If a query pool fails,
// the matching support flags are cleared as well as false being returned, so the setters further
// down can no longer switch that feature on.
bool GSDeviceVK::CreateGlobalDescriptorPool()
{
	VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
	// Without this flag, sets could not be freed one by one, only by resetting the whole pool.
	pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
	pool_info.maxSets = MAX_DESCRIPTOR_SETS;
	pool_info.poolSizeCount = static_cast<u32>(std::size(pool_sizes));
	pool_info.pPoolSizes = pool_sizes;
	VkResult res = vkCreateDescriptorPool(m_device, &pool_info, nullptr, &m_global_descriptor_pool);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateDescriptorPool failed: ");
		m_global_descriptor_pool = VK_NULL_HANDLE;
		return false;
	}

	// Frame timestamps and the spins' own share one pool.
	if (m_gpu_timing_supported || m_spinning_supported)
	{
		VkQueryPoolCreateInfo query_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
		query_info.queryType = VK_QUERY_TYPE_TIMESTAMP;
		// Each frame owns two neighbouring queries, index * 2 for its start and index * 2 + 1 for
		// its end, so the count must cover at least two per frame.
		query_info.queryCount = NUM_TIMESTAMP_QUERIES;
		res = vkCreateQueryPool(m_device, &query_info, nullptr, &m_timestamp_query_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateQueryPool failed: ");
			m_timestamp_query_pool = VK_NULL_HANDLE;
			m_gpu_timing_supported = false;
			m_spinning_supported = false;
			return false;
		}
	}

	if (m_pipeline_statistics_supported)
	{
		VkQueryPoolCreateInfo query_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
		query_info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
		// Queries are indexed directly by frame, one each.
		query_info.queryCount = NUM_PIPELINE_STATISTICS_QUERIES;
		// Results come back in the order of the flag bits, lowest first: element 0 is vertex
		// shader invocations and element 1 is fragment shader invocations. Adding a statistic
		// changes the size of the array that ActivateCommandBuffer reads.
		query_info.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
			VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
		res = vkCreateQueryPool(m_device, &query_info, nullptr, &m_pipeline_statistics_query_pool);
		if (res != VK_SUCCESS)
		{
			Vulkan::LogVulkanResult("CreateGlobalDescriptorPool", res, "vkCreateQueryPool failed: ");
			m_pipeline_statistics_query_pool = VK_NULL_HANDLE;
			m_pipeline_statistics_supported = false;
			return false;
		}
	}

	return true;
}

// The upload buffer is begun only on first request, so a frame without uploads submits just its
// draw buffer. Since it is placed first in the submission, commands recorded here run ahead of the
// frame's draws even when they are recorded after some of them.
VkCommandBuffer GSDeviceVK::GetCurrentInitCommandBuffer()
{
	FrameResources& resources = m_frame_resources[m_current_frame];
	if (!resources.init_buffer_used)
	{
		VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
		begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		const VkResult res = vkBeginCommandBuffer(resources.command_buffers[0], &begin_info);
		if (res != VK_SUCCESS)
			Vulkan::LogVulkanResult("GetCurrentInitCommandBuffer", res, "vkBeginCommandBuffer failed: ");
		resources.init_buffer_used = true;
	}
	return resources.command_buffers[0];
}

// Blocks without a time limit, so the frame's fence must belong to a submission that succeeded. On
// failure the device is marked lost and nothing is completed: the cleanups stay queued and the
// completed counter does not move.
void GSDeviceVK::WaitForCommandBufferCompletion(u32 index)
{
	const VkResult res = vkWaitForFences(m_device, 1, &m_frame_resources[index].fence, VK_TRUE, UINT64_MAX);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("WaitForCommandBufferCompletion", res, "vkWaitForFences failed: ");
		m_device_is_lost = true;
		return;
	}

	CompleteUpTo(m_frame_resources[index].fence_counter);
}

// Walks the ring from the oldest frame, the one after the current, and finishes each that the
// counter covers. Say frame 2 is current with counter 6, frames 0 and 1 hold 4 and 5, and 3 is
// completed. Waiting for 4 completes frame 0, stops at frame 1 because 5 > 4, and leaves the
// completed counter at 4. The current frame is never visited.
void GSDeviceVK::CompleteUpTo(u64 counter)
{
	// Resources submitted earlier than the waited one have passed too: the queue completes in order.
	for (u32 i = 1; i < NUM_COMMAND_BUFFERS; i++)
	{
		const u32 index = (m_current_frame + i) % NUM_COMMAND_BUFFERS;
		const FrameResources& resources = m_frame_resources[index];
		if (resources.fence_counter > counter)
			break;
		if (resources.fence_counter > m_completed_fence_counter)
			CommandBufferCompleted(index);
	}
	// The maximum keeps the completed counter from moving backwards when an older counter is
	// passed in.
	m_completed_fence_counter = std::max(m_completed_fence_counter, counter);
}

// Must run once per submission, and only after its fence has signaled. Both callers ensure this by
// comparing the frame's counter with the completed one before they call and raising the completed
// one afterwards.
void GSDeviceVK::CommandBufferCompleted(u32 index)
{
	FrameResources& resources = m_frame_resources[index];
	for (const std::function<void()>& cleanup : resources.cleanup_resources)
		cleanup();
	resources.cleanup_resources.clear();

	// A frame begun without a start timestamp has no results to read. A negative spin_id means the
	// frame was submitted while not spinning, so then only GPU timing could want the values.
	if (!resources.timestamp_written || (!m_gpu_timing_enabled && resources.spin_id < 0))
		return;

	std::array<u64, 2> timestamps{};
	// No wait flag is needed, because the fence has already shown that the submission finished.
	const VkResult res = vkGetQueryPoolResults(m_device, m_timestamp_query_pool, index * 2, 2, sizeof(timestamps),
		timestamps.data(), sizeof(u64), VK_QUERY_RESULT_64_BIT);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("CommandBufferCompleted", res, "vkGetQueryPoolResults failed: ");
		return;
	}

	if (timestamps[0] > 0 && m_gpu_timing_enabled)
	{
		// timestampPeriod is nanoseconds per tick, and the sum is kept in milliseconds. For
		// example, 50,000 ticks at a period of 40 give 2,000,000 ns, which adds 2.0.
		const double ns_diff =
			static_cast<double>(timestamps[1] - timestamps[0]) * static_cast<double>(m_device_properties.limits.timestampPeriod);
		m_accumulated_gpu_time += static_cast<float>(ns_diff / 1000000.0);
	}

	if (resources.spin_id >= 0)
	{
		// With calibrated timestamps the draw began at its submission on the host clock; without, both
		// ends are GPU ticks scaled to nanoseconds.
		const double scale = m_spin_timestamp_scale;
		// Keeps the low 32 bits of the nanosecond count, so it wraps about every 4.29 seconds:
		// 5,000,000,000 becomes 705,032,704. The step through u64 matters, since converting a
		// double that is out of range straight to u32 is undefined. Unsigned subtraction of two
		// such values still gives the right interval if it is shorter than one wrap.
		auto Nanoseconds = [](double value) { return static_cast<u32>(static_cast<u64>(value)); };
		if (m_optional_extensions.vk_ext_calibrated_timestamps)
		{
			if (timestamps[1] != 0)
			{
				// The start is the host time taken just before submission, so the GPU end time
				// needs the offset as well as the scale to land on the same clock.
				m_spin_manager.DrawCompleted(static_cast<u32>(resources.spin_id), resources.submit_timestamp,
					Nanoseconds(scale * static_cast<double>(timestamps[1]) + m_spin_timestamp_offset));
			}
		}
		else if (timestamps[0] != 0)
		{
			m_spin_manager.DrawCompleted(static_cast<u32>(resources.spin_id),
				Nanoseconds(scale * static_cast<double>(timestamps[0])), Nanoseconds(scale * static_cast<double>(timestamps[1])));
		}
	}
}

// Makes a frame the one being recorded. Its last submission has to be finished first, because
// neither a fence nor a command pool may be reset while the GPU still uses it. m_current_frame
// changes only near the end, so a wait in here still walks the ring from the old position and
// reaches this frame first.
void GSDeviceVK::ActivateCommandBuffer(u32 index)
{
	FrameResources& resources = m_frame_resources[index];

	if (resources.fence_counter > m_completed_fence_counter)
		WaitForCommandBufferCompletion(index);

	VkResult res = vkResetFences(m_device, 1, &resources.fence);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkResetFences failed: ");
	// Resetting the pool resets the upload and draw buffers together, which is why
	// init_buffer_used has to be cleared below.
	res = vkResetCommandPool(m_device, resources.command_pool, 0);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkResetCommandPool failed: ");

	VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
	begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	res = vkBeginCommandBuffer(resources.command_buffers[1], &begin_info);
	if (res != VK_SUCCESS)
		Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkBeginCommandBuffer failed: ");

	if (m_gpu_timing_enabled || m_spin_timer)
	{
		// A query must be reset before it is written again. The start timestamp sits in the draw
		// buffer and waits for all earlier commands, so this frame's uploads fall outside the
		// measured time.
		vkCmdResetQueryPool(resources.command_buffers[1], m_timestamp_query_pool, index * 2, 2);
		vkCmdWriteTimestamp(resources.command_buffers[1], VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, index * 2);
		resources.timestamp_written = true;
	}
	else
	{
		resources.timestamp_written = false;
	}

	// The state is 0 with no query, 1 while one is open and 2 once it was ended for submission.
	// Results are collected only when the frame comes round again, and must be read before the
	// reset below discards them. Going by the state rather than the enabled flag still collects
	// them if statistics were switched off meanwhile.
	if (resources.pipeline_statistics_state == 2)
	{
		std::array<u64, 2> statistics{};
		res = vkGetQueryPoolResults(m_device, m_pipeline_statistics_query_pool, index, 1, sizeof(statistics), statistics.data(),
			sizeof(statistics), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
		if (res == VK_SUCCESS)
		{
			m_accumulated_pipeline_statistics[0] += statistics[0];
			m_accumulated_pipeline_statistics[1] += statistics[1];
		}
		else
		{
			Vulkan::LogVulkanResult("ActivateCommandBuffer", res, "vkGetQueryPoolResults failed: ");
		}
		resources.pipeline_statistics_state = 0;
	}
	if (m_pipeline_statistics_enabled)
	{
		resources.pipeline_statistics_state = 1;
		vkCmdResetQueryPool(resources.command_buffers[1], m_pipeline_statistics_query_pool, index, 1);
		vkCmdBeginQuery(resources.command_buffers[1], m_pipeline_statistics_query_pool, index, 0);
	}

	// The counter is handed out when recording starts, not at submission, so work can be tagged
	// with it while being recorded. The current frame therefore holds the highest counter in the
	// ring.
	resources.fence_counter = m_next_fence_counter++;
	resources.init_buffer_used = false;
	m_current_frame = index;
	m_current_command_buffer = resources.command_buffers[1];
	vmaSetCurrentFrameIndex(m_allocator, static_cast<u32>(m_next_fence_counter));
}

// The counter must belong to a buffer already submitted. Passing the one still being recorded
// would select the current frame, whose fence nothing has submitted, and the wait would not
// return.
void GSDeviceVK::WaitForFenceCounter(u64 fence_counter)
{
	// A lost device may hold a fence whose submission failed and so never signals.
	if (m_completed_fence_counter >= fence_counter || m_device_is_lost)
		return;

	// The first resource in ring order whose submission is the waited one or a later one.
	u32 index = (m_current_frame + 1) % NUM_COMMAND_BUFFERS;
	for (u32 i = 0; i < NUM_COMMAND_BUFFERS; i++)
	{
		if (m_frame_resources[index].fence_counter >= fence_counter)
			break;
		index = (index + 1) % NUM_COMMAND_BUFFERS;
	}

	WaitForCommandBufferCompletion(index);
}

// Only waits: it neither advances the completed counter nor runs deferred destruction. Those
// follow at the next wait or scan.
void GSDeviceVK::WaitForGPUIdle()
{
	vkDeviceWaitIdle(m_device);
}

// The polling counterpart of the fence wait, which never blocks on a frame fence. It goes from
// oldest to newest and stops at the first fence that is not signaled, since later submissions
// cannot have finished before it. The current frame is left out because its fence is not submitted
// yet.
void GSDeviceVK::ScanForCommandBufferCompletion()
{
	ScanSpinCompletion();
	for (u32 i = 1; i < NUM_COMMAND_BUFFERS; i++)
	{
		const u32 index = (m_current_frame + i) % NUM_COMMAND_BUFFERS;
		FrameResources& resources = m_frame_resources[index];
		if (resources.fence_counter > m_completed_fence_counter)
		{
			if (vkGetFenceStatus(m_device, resources.fence) != VK_SUCCESS)
				break;
			CommandBufferCompleted(index);
			m_completed_fence_counter = resources.fence_counter;
		}
	}
}

// Ends and submits the current frame, and presents if given a swap chain. Any render pass must
// have been ended first. It does not start another frame, so ActivateCommandBuffer has to follow
// before anything more is recorded, as ExecuteCommandBuffer does.
void GSDeviceVK::SubmitCommandBuffer(VKSwapChain* present_swap_chain)
{
	FrameResources& resources = m_frame_resources[m_current_frame];

	VkResult res = VK_SUCCESS;
	if (resources.init_buffer_used)
		res = vkEndCommandBuffer(resources.command_buffers[0]);
	if (res == VK_SUCCESS)
	{
		// Timing may have been switched on after this buffer was begun. Its queries were then
		// never reset, so timestamp_written is checked too.
		if ((m_gpu_timing_enabled || m_spin_timer) && resources.timestamp_written)
		{
			vkCmdWriteTimestamp(
				m_current_command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, m_timestamp_query_pool, m_current_frame * 2 + 1);
		}
		// Testing the state instead of the enabled flag closes an open query even if statistics
		// were switched off in the middle of the frame.
		if (resources.pipeline_statistics_state == 1)
		{
			vkCmdEndQuery(m_current_command_buffer, m_pipeline_statistics_query_pool, m_current_frame);
			resources.pipeline_statistics_state = 2;
		}
		res = vkEndCommandBuffer(resources.command_buffers[1]);
	}
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SubmitCommandBuffer", res, "vkEndCommandBuffer failed: ");
		pxFailRel("Failed to end command buffer");
	}

	// While spinning, the manager learns of this submission and may ask for a spin after it.
	const u32 index = m_current_frame;
	const bool spin_enabled = m_spin_timer != 0;
	const bool calibrated = m_optional_extensions.vk_ext_calibrated_timestamps;
	u32 spin_cycles = 0;
	if (spin_enabled)
	{
		// Finished draws are reported first, so that the manager has their timings before it
		// recommends a spin for this one.
		ScanForCommandBufferCompletion();
		const ReadbackSpinManager::DrawSubmittedReturn draw = m_spin_manager.DrawSubmitted(m_command_buffer_render_passes);
		resources.spin_id = static_cast<s32>(draw.id);
		spin_cycles = ComputeSpinCycles(m_spin_manager.SpinRate(), draw.recommended_spin, calibrated);
	}
	else
	{
		resources.spin_id = -1;
	}
	m_command_buffer_render_passes = 0;
	// Spinning lasts a number of presented frames after each readback.
	if (present_swap_chain && m_spinning_supported)
	{
		m_spin_manager.NextFrame();
		if (m_spin_timer > 0)
			m_spin_timer--;
		m_wants_new_timestamp_calibration = calibrated;
	}

	// The spin resources are per frame like the command buffers, so an earlier spin in this slot
	// must end before they are used again.
	if (spin_cycles > 0 && m_spin_resources[index].in_progress)
		WaitForSpinCompletion(index);
	// Taken after the possible wait above, so that this wait does not count as part of the draw's
	// time.
	if (spin_enabled && calibrated)
		resources.submit_timestamp = HostNanoseconds();

	VkSubmitInfo submit_info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
	// The array holds upload then draw, so starting at element 1 with a count of one leaves out an
	// upload buffer that was never begun.
	submit_info.commandBufferCount = resources.init_buffer_used ? 2u : 1u;
	submit_info.pCommandBuffers = resources.init_buffer_used ? &resources.command_buffers[0] : &resources.command_buffers[1];
	const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
	std::array<VkSemaphore, 2> signal_semaphores{};
	u32 signal_count = 0;
	// A submission forced inside the present pass already writes the swap-chain image, so the first
	// one after the acquisition waits for it, whether it presents or not.
	VKSwapChain* const image_swap_chain = present_swap_chain ? present_swap_chain
		: m_is_presenting                                    ? m_swap_chain.get()
															 : nullptr;
	// An acquire signals its semaphore once, so only one submission may wait on it. If a
	// submission forced inside the present pass has waited already, the presenting one skips the
	// wait.
	if (image_swap_chain && !m_present_image_wait_submitted)
	{
		submit_info.waitSemaphoreCount = 1;
		submit_info.pWaitSemaphores = image_swap_chain->GetImageAvailableSemaphorePtr();
		submit_info.pWaitDstStageMask = &wait_stage;
	}
	if (present_swap_chain)
		signal_semaphores[signal_count++] = present_swap_chain->GetRenderingFinishedSemaphore();
	// Signaled under the same spin_cycles test that guards SubmitSpinCommand, so the semaphore is
	// not signaled when no spin is going to follow.
	if (spin_cycles > 0 && !m_spin_queue_is_graphics_queue)
		signal_semaphores[signal_count++] = m_spin_resources[index].semaphore;
	submit_info.signalSemaphoreCount = signal_count;
	submit_info.pSignalSemaphores = signal_count ? signal_semaphores.data() : nullptr;
	res = vkQueueSubmit(m_graphics_queue, 1, &submit_info, resources.fence);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("SubmitCommandBuffer", res, "vkQueueSubmit failed: ");
		m_device_is_lost = true;
		return;
	}
	// Recorded only after a successful submit, because a failed one has not consumed the
	// semaphore.
	if (submit_info.waitSemaphoreCount != 0)
		m_present_image_wait_submitted = true;

	if (spin_cycles > 0)
		SubmitSpinCommand(index, spin_cycles);

	if (present_swap_chain)
	{
		// The next acquired image brings a new semaphore signal, so the following frame has to
		// wait again.
		m_present_image_wait_submitted = false;
		present_swap_chain->ResetImageAcquireResult();
		VkPresentInfoKHR present_info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
		present_info.waitSemaphoreCount = 1;
		present_info.pWaitSemaphores = present_swap_chain->GetRenderingFinishedSemaphorePtr();
		present_info.swapchainCount = 1;
		present_info.pSwapchains = present_swap_chain->GetSwapChainPtr();
		present_info.pImageIndices = present_swap_chain->GetCurrentImageIndexPtr();
		res = vkQueuePresentKHR(m_present_queue, &present_info);
		// A suboptimal present has still shown the image, so it carries on as a success. An
		// out-of-date swap chain asks for a resize instead and acquires nothing.
		if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR)
		{
			// The next image is asked for at once, so that its wait overlaps the next frame's work.
			present_swap_chain->AcquireNextImage();
		}
		else if (res == VK_ERROR_OUT_OF_DATE_KHR)
		{
			m_resize_requested = true;
		}
		else
		{
			Vulkan::LogVulkanResult("SubmitCommandBuffer", res, "vkQueuePresentKHR failed: ");
		}
	}
}

// Submits, moves to the next frame and optionally waits for what was submitted. Even with
// WaitType::None it can block, because activating the next of the three frames waits for the
// submission made two before this one.
void GSDeviceVK::ExecuteCommandBuffer(WaitType wait_for_completion)
{
	if (m_device_is_lost)
		return;

	// Kept because ActivateCommandBuffer changes m_current_frame, while the wait at the end is for
	// the frame just submitted.
	const u32 current_frame = m_current_frame;
	SubmitCommandBuffer();
	ActivateCommandBuffer((current_frame + 1) % NUM_COMMAND_BUFFERS);
	// Has to come after activation, since it binds the vertex buffer on the new draw buffer.
	ResetCachedState();

	if (wait_for_completion == WaitType::None || m_device_is_lost)
		return;

	// Once frames are presented while spinning, the clocks are matched again before every wait.
	if (m_wants_new_timestamp_calibration)
		CalibrateSpinTimestamp();

	if (wait_for_completion == WaitType::Spin)
	{
		// Only VK_NOT_READY keeps the loop going, so an error status ends it too. The regular wait
		// below is still needed: it runs the cleanups and advances the completed counter, or marks
		// the device lost.
		while (vkGetFenceStatus(m_device, m_frame_resources[current_frame].fence) == VK_NOT_READY)
			ShortSpin();
	}
	WaitForCommandBufferCompletion(current_frame);
}

// Bindings do not carry over from one command buffer to the next, so cached state must be
// forgotten or later draws would skip binds they need.
void GSDeviceVK::ResetCachedState()
{
	m_dirty_flags = DIRTY_FLAGS_AFTER_RESET;
	for (GSTextureVK*& slot : m_tfx_textures)
		slot = m_null_texture.get();
	m_utility_texture = m_null_texture.get();
	m_current_render_target = nullptr;
	m_current_depth_target = nullptr;
	m_current_framebuffer = VK_NULL_HANDLE;
	m_current_framebuffer_feedback_loop = 0;
	m_current_pipeline_layout = 0;
	// The chosen pipeline stays: the pipeline bit above binds it again on the new draw buffer, so a
	// draw whose state was applied across a submission keeps its pipeline.
	m_tfx_dynamic_offsets = {};
	// Utility and hardware draws all read their vertices from the one stream buffer.
	const VkBuffer vertex_buffer = m_vertex_stream_buffer.GetBuffer();
	// Either handle can be null, for instance before the stream buffer has been created, and then
	// there is nothing to bind.
	if (vertex_buffer != VK_NULL_HANDLE && m_current_command_buffer != VK_NULL_HANDLE)
	{
		const VkDeviceSize offset = 0;
		vkCmdBindVertexBuffers(m_current_command_buffer, 0, 1, &vertex_buffer, &offset);
	}
}

// Does nothing outside a render pass, so callers need not check first. It must come before the
// frame is submitted, because the end command has to go into the buffer that began the pass.
void GSDeviceVK::EndRenderPass()
{
	if (m_current_render_pass == VK_NULL_HANDLE)
		return;
	m_current_render_pass = VK_NULL_HANDLE;
	g_perfmon.Put(GSPerfMon::RenderPasses, 1);
	vkCmdEndRenderPass(m_current_command_buffer);
}

// Queues the destruction on the frame being recorded, the last one that can still use the object;
// when it completes, so have all earlier ones. The handles are captured by value, so the caller
// may clear its own copies at once but must not record further use in a later frame.
void GSDeviceVK::DeferBufferDestruction(VkBuffer object, VmaAllocation allocation)
{
	m_frame_resources[m_current_frame].cleanup_resources.push_back(
		[this, object, allocation]() { vmaDestroyBuffer(m_allocator, object, allocation); });
}

void GSDeviceVK::DeferImageDestruction(VkImage object, VmaAllocation allocation)
{
	m_frame_resources[m_current_frame].cleanup_resources.push_back(
		[this, object, allocation]() { vmaDestroyImage(m_allocator, object, allocation); });
}

void GSDeviceVK::DeferFramebufferDestruction(VkFramebuffer object)
{
	m_frame_resources[m_current_frame].cleanup_resources.push_back(
		[this, object]() { vkDestroyFramebuffer(m_device, object, nullptr); });
}

// Callbacks run in the order they were queued, so a view queued before its image is also destroyed
// before it.
void GSDeviceVK::DeferImageViewDestruction(VkImageView object)
{
	m_frame_resources[m_current_frame].cleanup_resources.push_back(
		[this, object]() { vkDestroyImageView(m_device, object, nullptr); });
}

// Fills a GPU-only buffer by way of a mapped staging buffer. The fill callback gets a pointer to
// size writable bytes and runs before this returns, but the contents reach the GPU buffer only
// when the current frame is submitted and executed.
bool GSDeviceVK::AllocatePreinitializedGPUBuffer(
	u32 size, VkBuffer* buffer, VmaAllocation* allocation, VkBufferUsageFlags, const std::function<void(void*)>& fill)
{
	VkBufferCreateInfo staging_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	staging_info.size = size;
	staging_info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	VmaAllocationCreateInfo staging_alloc{};
	staging_alloc.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
	staging_alloc.usage = VMA_MEMORY_USAGE_CPU_ONLY;
	VkBuffer staging_buffer = VK_NULL_HANDLE;
	VmaAllocation staging_allocation = VK_NULL_HANDLE;
	VmaAllocationInfo staging_info_out{};
	VkResult res =
		vmaCreateBuffer(m_allocator, &staging_info, &staging_alloc, &staging_buffer, &staging_allocation, &staging_info_out);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for CPU expand buffer failed: ");
		return false;
	}

	VkBufferCreateInfo gpu_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
	gpu_info.size = size;
	gpu_info.usage = VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	VmaAllocationCreateInfo gpu_alloc{};
	gpu_alloc.usage = VMA_MEMORY_USAGE_GPU_ONLY;
	gpu_alloc.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
	res = vmaCreateBuffer(m_allocator, &gpu_info, &gpu_alloc, buffer, allocation, nullptr);
	if (res != VK_SUCCESS)
	{
		Vulkan::LogVulkanResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for expand buffer failed: ");
		// No command refers to the staging buffer yet, so it can be destroyed directly instead of
		// being deferred.
		vmaDestroyBuffer(m_allocator, staging_buffer, staging_allocation);
		return false;
	}

	fill(staging_info_out.pMappedData);
	// Makes the CPU writes visible to the GPU where the memory is not host-coherent; VMA skips the
	// flush where it is.
	vmaFlushAllocation(m_allocator, staging_allocation, 0, size);

	const VkBufferCopy copy{0, 0, size};
	vkCmdCopyBuffer(GetCurrentInitCommandBuffer(), staging_buffer, *buffer, 1, &copy);
	// The copy has only been recorded so far, so the staging buffer must live until this frame
	// completes.
	DeferBufferDestruction(staging_buffer, staging_allocation);
	return true;
}

// Returns whether the request was met: enabling without support gives false, while disabling gives
// true.
bool GSDeviceVK::SetGPUTimingEnabled(bool enabled)
{
	m_gpu_timing_enabled = enabled && m_gpu_timing_supported;
	return m_gpu_timing_enabled == enabled;
}

// Returns milliseconds summed over the frames whose completion has been noticed since the last
// call, so work still in flight is counted in a later one.
float GSDeviceVK::GetAndResetAccumulatedGPUTime()
{
	const float time = m_accumulated_gpu_time;
	m_accumulated_gpu_time = 0.0f;
	return time;
}

// Takes effect when the next frame is activated, because queries are begun only there; the return
// value works as for GPU timing.
bool GSDeviceVK::SetGPUPipelineStatisticsEnabled(bool enabled)
{
	m_pipeline_statistics_enabled = enabled && m_pipeline_statistics_supported;
	return m_pipeline_statistics_enabled == enabled;
}

void GSDeviceVK::GetAndResetAccumulatedGPUPipelineStatistics()
{
	m_accumulated_pipeline_statistics = {};
}
