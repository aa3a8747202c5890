// The Vulkan device's window side: the surface and swap chain when the window changes, resizes and
// vsync modes, the present pass of each frame with the overlay drawn into it, and the black frame a
// new swap chain shows first.
#include "GSDeviceVK.h"

#include "common/Console.h"
#include "common/StringUtil.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiTextures.h"

#include <imgui.h>

#include <cstdarg>
#include <cstring>

namespace
{
	// Opaque black, shared by the direct image clear in RenderBlankFrame and by the clear value of
	// the present pass in BeginPresent.
	constexpr VkClearColorValue PRESENT_CLEAR_COLOR = {{0.0f, 0.0f, 0.0f, 1.0f}};
} // namespace

bool GSDeviceVK::HasSurface() const
{
	return static_cast<bool>(m_swap_chain);
}

// The wait comes first because submitted frames may still use the swap chain's images. Afterwards
// HasSurface returns false and BeginPresent skips frames until UpdateWindow has built a new swap
// chain.
void GSDeviceVK::DestroySurface()
{
	WaitForGPUIdle();
	m_swap_chain.reset();
}

// Rebuilds everything tied to the window: the old swap chain goes, the window is acquired, pending
// commands are flushed, then surface, present mode and swap chain are made in that order, each
// needing the one before. A false return leaves no swap chain. A surfaceless window returns true,
// also without one.
bool GSDeviceVK::UpdateWindow()
{
	WaitForGPUIdle();
	m_swap_chain.reset();

	if (!AcquireWindow(false))
		return false;
	if (m_window_info.type == WindowInfo::Type::Surfaceless)
		return true;

	// What was recorded for the old window runs before the new surface exists.
	EndRenderPass();
	// A lost device accepts no more work, so its recorded commands are not submitted.
	if (!m_device_is_lost)
	{
		SubmitCommandBuffer();
		// The index wraps, so the last command buffer is followed by buffer 0.
		ActivateCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
		// A fresh command buffer has no pipeline, descriptors or dynamic state bound, so the
		// cached idea of what is bound must be dropped with the old one.
		ResetCachedState();
	}
	WaitForGPUIdle();

	const VkSurfaceKHR surface = VKSwapChain::CreateVulkanSurface(m_instance, m_physical_device, m_window_info);
	if (surface == VK_NULL_HANDLE)
	{
		Console.Error("VK: Failed to create new surface for swap chain");
		return false;
	}

	VkPresentModeKHR present_mode;
	// The mode is passed by address, so the selection can replace m_vsync_mode with one that suits
	// this surface.
	if (!VKSwapChain::SelectPresentMode(surface, &m_vsync_mode, &present_mode))
	{
		Console.Error("VK: Failed to create swap chain");
		// No swap chain owns the surface yet, so this path has to destroy it itself.
		VKSwapChain::DestroyVulkanSurface(m_instance, m_window_info, surface);
		return false;
	}

	// A failed creation has destroyed the surface it was given.
	m_swap_chain = VKSwapChain::Create(m_window_info, surface, present_mode,
		WexloConfig::GSOptions::TriStateToOptionalBoolean(GSConfig.ExclusiveFullscreenControl));
	if (!m_swap_chain)
	{
		Console.Error("VK: Failed to create swap chain");
		return false;
	}

	// The size actually created can differ from the one asked for. RenderImGui scales the overlay
	// by these values, so they are copied back.
	m_window_info = m_swap_chain->GetWindowInfo();
	// A failure in here is only logged and the update still succeeds, since the next BeginPresent
	// acquires an image of its own.
	RenderBlankFrame();
	ResetCachedState();
	return true;
}

// Records a clear into the current command buffer and submits it together with the swap chain. No
// render pass may be open, because vkCmdClearColorImage is not allowed inside one; UpdateWindow
// has ended it before calling.
void GSDeviceVK::RenderBlankFrame()
{
	const VkResult res = m_swap_chain->AcquireNextImage();
	if (res != VK_SUCCESS)
	{
		Console.Error("VK: Failed to acquire image for blank frame present");
		return;
	}
	m_present_image_wait_submitted = false;

	const VkCommandBuffer cmdbuffer = m_current_command_buffer;
	GSTextureVK* const sctex = m_swap_chain->GetCurrentTexture();
	// The clear needs a transfer layout and presentation needs the present layout, so the two
	// transitions must enclose the clear in this order.
	sctex->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::TransferDestination);
	const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	vkCmdClearColorImage(cmdbuffer, sctex->GetImage(), sctex->GetVkLayout(), &PRESENT_CLEAR_COLOR, 1, &range);
	sctex->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::Present);
	SubmitCommandBuffer(m_swap_chain.get());
	ActivateCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
}

// Rebuilds the swap chain only when the size differs. Going from 1280x720 at scale 1 to 1280x720
// at scale 2 just stores the scale, with no GPU wait. After a failed resize m_window_info keeps
// its old values.
void GSDeviceVK::ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale)
{
	// This call answers any pending request. Left set, the flag would make the next BeginPresent
	// resize again.
	m_resize_requested = false;

	if (!m_swap_chain || (m_swap_chain->GetWidth() == new_window_width && m_swap_chain->GetHeight() == new_window_height))
	{
		m_window_info.surface_scale = new_window_scale;
		return;
	}

	WaitForGPUIdle();
	if (!m_swap_chain->ResizeSwapChain(new_window_width, new_window_height, new_window_scale))
	{
		Console.Error("VK: Failed to resize swap chain. Next present will fail.");
		return;
	}
	m_window_info = m_swap_chain->GetWindowInfo();
}

// Changes the present mode of a live swap chain and goes back to the previous mode if that fails.
// The throttle flag is stored in every case, even when the mode change is ignored.
void GSDeviceVK::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	m_allow_present_throttle = allow_present_throttle;
	if (!m_swap_chain)
	{
		// There is no surface to check the mode against yet; UpdateWindow does that when it
		// selects a present mode.
		m_vsync_mode = mode;
		return;
	}

	VkPresentModeKHR present_mode;
	if (!VKSwapChain::SelectPresentMode(m_swap_chain->GetSurface(), &mode, &present_mode))
	{
		Console.Error("Ignoring vsync mode change.");
		return;
	}
	// Compared after the selection, which may have changed the mode. A request that falls back to
	// the mode already in use therefore costs no GPU wait and no swap chain change.
	if (mode == m_vsync_mode)
		return;

	// Both halves of the old setting are kept, because m_vsync_mode is overwritten before the
	// outcome is known.
	const GSVSyncMode old_mode = m_vsync_mode;
	const VkPresentModeKHR old_present_mode = m_swap_chain->GetPresentMode();
	m_vsync_mode = mode;
	WaitForGPUIdle();
	if (m_swap_chain->SetPresentMode(present_mode))
		return;

	// The mode the swap chain had worked before; without it the device presents nothing, skipping
	// frames, until the window is updated.
	Console.Error("Failed to update swap chain present mode.");
	m_vsync_mode = old_mode;
	if (!m_swap_chain->SetPresentMode(old_present_mode))
		m_swap_chain.reset();
	else
		m_window_info = m_swap_chain->GetWindowInfo();
}

// Acquires a swap chain image and opens the present pass on it. Only OK leaves the pass open and
// m_is_presenting set; the caller may then draw and must call EndPresent. With the other results
// there is no present to finish.
GSDevice::PresentResult GSDeviceVK::BeginPresent(bool frame_skip)
{
	// Done before the skip test, so that a skipped frame leaves no pass open either.
	EndRenderPass();

	if (frame_skip || m_device_is_lost)
		return m_device_is_lost ? PresentResult::DeviceLost : PresentResult::FrameSkipped;

	VkResult res = VK_ERROR_SURFACE_LOST_KHR;
	if (m_swap_chain)
	{
		// The present pass is not counted with the frame's drawing.
		FrameResources& resources = m_frame_resources[m_current_frame];
		// State 1 marks a query that is still running. Moving to 2 keeps it from being ended twice
		// in the same frame.
		if (resources.pipeline_statistics_state == 1)
		{
			vkCmdEndQuery(m_current_command_buffer, m_pipeline_statistics_query_pool, m_current_frame);
			resources.pipeline_statistics_state = 2;
		}

		bool resize = false;
		if (m_resize_requested)
		{
			m_swap_chain->ReleaseCurrentImage();
			resize = true;
		}
		else
		{
			res = m_swap_chain->AcquireNextImage();
			if (res != VK_SUCCESS)
			{
				m_swap_chain->ReleaseCurrentImage();
				// The image no longer matches the window, so it has been given back and the swap
				// chain is resized before another one is acquired.
				if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR)
				{
					resize = true;
				}
				else if (res == VK_ERROR_SURFACE_LOST_KHR)
				{
					Console.Warning("VK: Surface lost, attempting to recreate");
					// Frames in flight still use the images and semaphores that go with the surface.
					WaitForGPUIdle();
					if (!m_swap_chain->RecreateSurface(m_window_info))
					{
						Console.Error("VK: Failed to recreate surface after loss");
						// Nothing can be shown, but the frame's commands still run instead of
						// being carried into the next frame.
						ExecuteCommandBuffer(false);
						return PresentResult::FrameSkipped;
					}
					res = m_swap_chain->AcquireNextImage();
				}
				else
				{
					Vulkan::LogVulkanResult("BeginPresent", res, "vkAcquireNextImageKHR() failed: ");
				}
			}
		}

		if (resize)
		{
			m_resize_requested = false;
			if (m_swap_chain->GetWidth() != 0 || m_swap_chain->GetHeight() != 0)
			{
				// Zero keeps the size: the surface decides the extent.
				WaitForGPUIdle();
				if (m_swap_chain->ResizeSwapChain(0, 0, m_window_info.surface_scale))
					m_window_info = m_swap_chain->GetWindowInfo();
				else
					Console.Error("VK: Failed to resize swap chain. Next present will fail.");
			}
			ImGuiManager::WindowResized();
			res = m_swap_chain->AcquireNextImage();
		}

		// A suboptimal result can only get here after a resize or a recreated surface. The image
		// is still usable, so it is drawn into rather than resizing again in the same call.
		if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR)
		{
			const VkCommandBuffer cmdbuffer = m_current_command_buffer;
			GSTextureVK* const sctex = m_swap_chain->GetCurrentTexture();
			// What the image held is cleared by the pass.
			sctex->OverrideImageLayout(GSTextureVK::Layout::Undefined);
			sctex->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::ColorAttachment);

			// The display texture is drawn inside the present pass, where it cannot change layout.
			if (GSTextureVK* const display = static_cast<GSTextureVK*>(GetCurrent()))
			{
				// The pending clear is recorded now; otherwise the pass would sample what the
				// texture held before it.
				if (display->GetState() == GSTexture::StateCleared)
					display->CommitClear(cmdbuffer);
				display->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::ShaderReadOnly);
			}

			const VkFramebuffer fb = sctex->GetFramebuffer(false);
			const VkRenderPass rp = GetRenderPass(sctex->GetVkFormat(), VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_CLEAR,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
				VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
			if (fb == VK_NULL_HANDLE || rp == VK_NULL_HANDLE)
				return PresentResult::FrameSkipped;

			const u32 width = m_swap_chain->GetWidth();
			const u32 height = m_swap_chain->GetHeight();
			const GSVector4i whole(0, 0, static_cast<int>(width), static_cast<int>(height));
			// The swap chain image is not a tracked render target, so the old pointers must not
			// pass for what is bound. The framebuffer has to be set before the pass begins.
			m_current_render_target = nullptr;
			m_current_depth_target = nullptr;
			m_current_framebuffer = fb;
			VkClearValue cv{};
			cv.color = PRESENT_CLEAR_COLOR;
			BeginClearRenderPass(rp, whole, &cv, 1);

			SetViewport(VkViewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f});
			SetScissor(whole);
			const VkRect2D scissor{{0, 0}, {width, height}};
			// Both values go straight into the command buffer, which is why their dirty flags can
			// be dropped below without losing an update.
			vkCmdSetViewport(cmdbuffer, 0, 1, &m_viewport);
			vkCmdSetScissor(cmdbuffer, 0, 1, &scissor);
			m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);

			m_is_presenting = true;
			m_present_image_wait_submitted = false;
			return PresentResult::OK;
		}
	}

	// Nothing to present into: the frame's work still runs.
	EndRenderPass();
	// The loss may have been noticed only during the steps above, and then nothing can be
	// submitted.
	if (m_device_is_lost)
		return PresentResult::FrameSkipped;
	ExecuteCommandBuffer(WaitType::None);
	return PresentResult::FrameSkipped;
}

// Completes what BeginPresent opened: the overlay is drawn while the pass is still open and on top
// of the frame, then the pass ends and the image is submitted for presentation. After a skipped
// frame it does nothing.
void GSDeviceVK::EndPresent()
{
	if (!m_is_presenting)
		return;

	RenderImGui();

	// Read after RenderImGui, since a handle taken earlier would be stale if the current command
	// buffer had changed meanwhile.
	const VkCommandBuffer cmdbuffer = m_current_command_buffer;
	if (m_current_render_pass != VK_NULL_HANDLE)
	{
		vkCmdEndRenderPass(cmdbuffer);
		m_current_render_pass = VK_NULL_HANDLE;
	}
	m_is_presenting = false;
	m_current_framebuffer = VK_NULL_HANDLE;
	// Recorded after the pass has ended and before the submit, because the image must be in the
	// present layout when it is queued.
	m_swap_chain->GetCurrentTexture()->TransitionToLayout(cmdbuffer, GSTextureVK::Layout::Present);
	g_perfmon.Put(GSPerfMon::RenderPasses, 1);

	SubmitCommandBuffer(m_swap_chain.get());
	ActivateCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
	ResetCachedState();
}

// Streams each ImGui draw list into the shared vertex and index buffers and issues one indexed
// draw per visible command. It needs the open present pass. When buffer space runs out, the
// remaining lists are dropped for this frame and those already drawn stay.
void GSDeviceVK::RenderImGui()
{
	// Without an overlay context nothing is drawn.
	if (!ImGui::GetCurrentContext())
		return;

	ImGui::Render();
	const ImDrawData* draw_data = ImGui::GetDrawData();
	if (!draw_data || draw_data->CmdListsCount == 0)
		return;

	UpdateImGuiTextures();

	// Scale and offset from pixels to clip space. At a width of 1920, x = 960 gives 960 * 2 / 1920
	// - 1 = 0, the centre. The y axis is not flipped, as it points down in Vulkan.
	const float uniforms[2][2] = {
		{2.0f / static_cast<float>(m_window_info.surface_width), 2.0f / static_cast<float>(m_window_info.surface_height)},
		{-1.0f, -1.0f},
	};
	SetUtilityPushConstants(uniforms, sizeof(uniforms));
	SetPipeline(m_imgui_pipeline);
	if (m_utility_sampler != m_linear_sampler)
	{
		m_utility_sampler = m_linear_sampler;
		m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
	}
	// The present pass has set viewport and scissor.
	m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);

	// The vertex offsets below are computed from this size and the indices are handed on as 16-bit
	// values, so an ImGui build with another layout must not compile.
	static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == sizeof(u16));
	for (int n = 0; n < draw_data->CmdListsCount; n++)
	{
		const ImDrawList* cmd_list = draw_data->CmdLists[n];

		const u32 vertex_size = static_cast<u32>(cmd_list->VtxBuffer.Size) * sizeof(ImDrawVert);
		// Aligning to the vertex size makes the byte offset divide exactly: offset 4000 is vertex
		// 200, and index 3 of this list then reads vertex 203.
		if (!m_vertex_stream_buffer.ReserveMemory(vertex_size, sizeof(ImDrawVert)))
		{
			Console.Warning("VK: Skipping ImGui draw because of no vertex buffer space");
			return;
		}
		const u32 vertex_offset = m_vertex_stream_buffer.GetCurrentOffset() / sizeof(ImDrawVert);
		std::memcpy(m_vertex_stream_buffer.GetCurrentHostPointer(), cmd_list->VtxBuffer.Data, vertex_size);
		m_vertex_stream_buffer.CommitMemory(vertex_size);

		if (!IASetIndexBuffer(cmd_list->IdxBuffer.Data, static_cast<size_t>(cmd_list->IdxBuffer.Size)))
			return;

		for (const ImDrawCmd& pcmd : cmd_list->CmdBuffer)
		{
			// An empty rectangle shows nothing, and an inverted one would give the scissor a
			// negative size.
			if (pcmd.ClipRect.x >= pcmd.ClipRect.z || pcmd.ClipRect.y >= pcmd.ClipRect.w)
				continue;

			// A clip rectangle can begin left of or above the window, but Vulkan forbids negative
			// scissor offsets.
			SetScissor(GSVector4i(GSVector4(pcmd.ClipRect.x, pcmd.ClipRect.y, pcmd.ClipRect.z, pcmd.ClipRect.w))
						   .max_i32(GSVector4i::zero()));

			// The overlay's textures are uploaded whole and sampled as they are: no clear and no layout
			// change, which the open pass would not allow.
			GSTextureVK* tex = static_cast<GSTextureVK*>(ImGuiManager::GetTextureID(pcmd.TextureId));
			// The counter ties the texture to the submission now being recorded. A missing texture
			// is replaced so that the descriptor stays valid.
			if (tex)
				tex->SetUseFenceCounter(GetCurrentFenceCounter());
			else
				tex = m_null_texture.get();
			// Consecutive draws with the same texture leave the flag alone and need no new
			// binding.
			if (m_utility_texture != tex)
			{
				m_utility_texture = tex;
				m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
			}

			if (ApplyUtilityState())
			{
				vkCmdDrawIndexed(m_current_command_buffer, pcmd.ElemCount, 1, m_index.start + pcmd.IdxOffset,
					static_cast<s32>(vertex_offset + pcmd.VtxOffset), 0);
			}
		}

		g_perfmon.Put(GSPerfMon::DrawCalls, static_cast<double>(cmd_list->CmdBuffer.Size));
	}
}

// Submits what has been recorded in the middle of a present and reopens the pass on the same
// image. It needs an acquired image, so it belongs between BeginPresent and EndPresent. The load
// operation replaces BeginPresent's clear, which would erase the picture so far.
void GSDeviceVK::ExecuteCommandBufferAndRestartPresent(bool wait, const char* reason, ...)
{
	std::va_list ap;
	va_start(ap, reason);
	const std::string text = StringUtil::StdStringFromFormatV(reason, ap);
	va_end(ap);
	Console.Warning("VK: Executing command buffer due to '%s'", text.c_str());

	// The present pass is the open one; it goes on in the same image, keeping what was drawn.
	EndRenderPass();
	ExecuteCommandBuffer(wait);

	GSTextureVK* const sctex = m_swap_chain->GetCurrentTexture();
	const VkRenderPass rp = GetRenderPass(sctex->GetVkFormat(), VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD,
		VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
		VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false);
	m_current_framebuffer = sctex->GetFramebuffer(false);
	BeginRenderPass(
		rp, GSVector4i(0, 0, static_cast<int>(m_swap_chain->GetWidth()), static_cast<int>(m_swap_chain->GetHeight())));
}
