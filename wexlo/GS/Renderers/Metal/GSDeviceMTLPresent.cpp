// Presentation: the present pass on the layer's next drawable, the overlay drawn over it, the three
// ways of presenting, the spin-frame countdown and the GPU trace capture.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/GS/Renderers/Metal/JxoPresentPacer.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GS.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiTextures.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	constexpr const char* CAPTURE_PATH = "/tmp/WEXLOMTLCapture.gputrace";

	// Capture state of the process: asked for at the end of the frame whose number was given, then
	// running for this many presents.
	bool s_capture_requested = false;
	// 0 means that no capture is running; EndPresent counts it down.
	u32 s_capture_presents_left = 0;

	// For frames that are not presented: ImGui::Render would end the ImGui frame, but those never
	// reach it, and the next frame must not begin with this one still open.
	void EndImGuiFrame()
	{
		if (ImGui::GetCurrentContext())
			ImGui::EndFrame();
	}
} // namespace

// Mode 1 presents directly, mode 2 only with FIFO, and everything else from the scheduled handler.
// Mode 2 without FIFO is thus Scheduled; with FIFO it is Paced on a host's layer and CommandBuffer
// otherwise.
GSDeviceMTL::PresentPath GSDeviceMTL::ChoosePresentPath(u8 present_mode, GSVSyncMode vsync, bool host_layer)
{
	if (present_mode != 1 && !(present_mode == 2 && vsync == GSVSyncMode::FIFO))
		return PresentPath::Scheduled;
	return host_layer ? PresentPath::Paced : PresentPath::CommandBuffer;
}

// On OK the present pass is open and m_drawable is set, ready for drawing and then EndPresent. On
// the other results no present pass was opened.
GSDevice::PresentResult GSDeviceMTL::BeginPresent(bool frame_skip)
{
	MRCAutoreleasePool pool;
	// Tested ahead of the early returns: if the chosen frame is skipped, the request stays and the
	// next EndPresent acts on it. A frame number of 0 means no capture.
	if (m_capture_frame && m_capture_frame == GetPoolFrame())
		s_capture_requested = true;
	if (IsDeviceLost())
		return PresentResult::DeviceLost;
	if (frame_skip)
	{
		EndImGuiFrame();
		return PresentResult::FrameSkipped;
	}
	// A frame with nowhere to go still commits its work, as one without a drawable does: left
	// uncommitted, the frames' uploads would pile up in one draw that never completes.
	if (m_window_info.type == WindowInfo::Type::Surfaceless || !g_gs_device || !m_metal_layer)
	{
		// Only when some work is pending. GetRenderCmdBuf comes first so that there is a draw
		// command buffer to flush even if only uploads were recorded.
		if (m_render_cmdbuf || m_tex_upload_cmdbuf || m_vtx_upload_cmdbuf)
		{
			GetRenderCmdBuf();
			FlushEncoders();
		}
		EndImGuiFrame();
		return PresentResult::FrameSkipped;
	}

	MTLCommandBuffer* cmdbuf = GetRenderCmdBuf();
	// The layer may have no drawable to give, so null is an ordinary result here and leads to the
	// skipped path below.
	m_drawable =
		MRCRetain(static_cast<CAMetalDrawable*>(static_cast<NSObject*>(GSMTL::Send<id>(m_metal_layer.Get(), "nextDrawable"))));
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled() && m_drawable)
		RecordLifetime(jxo::metal_lifetime::Event::DrawableAcquire, cmdbuf, m_drawable.Get(),
			jxo::metal_lifetime::IsPresentPending(m_drawable.Get()) ? 1 : 0);
	// A command buffer can have only one open encoder, so the game's last pass ends before the
	// present pass begins.
	EndRenderPass();
	if (m_drawable)
	{
		m_present_pass->colorAttachments()[0]->setTexture(m_drawable->texture());
		m_render_encoder = MRCRetain(cmdbuf->renderCommandEncoderWithDescriptor(m_present_pass));
		pxAssertRel(m_render_encoder, "Failed to create render encoder!");
		m_render_encoder->setLabel("Present");
		m_pass_label = "Present";
		return PresentResult::OK;
	}
	// An empty group, there only to mark the skipped present in a GPU trace.
	cmdbuf->pushDebugGroup("Present Skipped");
	cmdbuf->popDebugGroup();
	FlushEncoders();
	EndImGuiFrame();
	return PresentResult::FrameSkipped;
}

// Draws the overlay into the pass BeginPresent opened, ends it, attaches the present to the
// command buffer and commits. The capture logic comes last, so that a trace starts and stops
// between frames.
void GSDeviceMTL::EndPresent()
{
	MRCAutoreleasePool pool;
	if (ImGui::GetCurrentContext())
	{
		ImGui::Render();
		RenderImGui(ImGui::GetDrawData());
	}
	EndRenderPass();
	if (m_drawable)
	{
		const bool host_layer = m_window_info.surface_handle != nullptr;
		MTLCommandBuffer* cmdbuf = GetRenderCmdBuf();
		if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
		{
			RecordLifetime(jxo::metal_lifetime::Event::DrawablePresent, cmdbuf, m_drawable.Get());
			jxo::metal_lifetime::NotePresented(m_drawable.Get());
			// The handler keeps what it records: the layer may be gone when the buffer completes.
			MRCOwned<id> layer = m_metal_layer;
			MRCOwned<MTLCommandQueue*> queue = m_cmd_queue;
			// Kept as an address for the record only; unlike the layer and the queue it is not
			// retained by the handler.
			const void* drawable = m_drawable.Get();
			const u64 draw = m_draw_serial;
			cmdbuf->addCompletedHandler(
				[layer, queue, drawable, draw](MTLCommandBuffer* buf)
				{
					JxoMetalLifetimeRecord(jxo::metal_lifetime::Event::Complete, buf, queue.Get(), layer.Get(), drawable, draw);
					jxo::metal_lifetime::NoteCompleted(drawable);
				});
		}
		switch (ChoosePresentPath(m_present_mode, m_vsync_mode, host_layer))
		{
			case PresentPath::Scheduled:
			{
				// The handler holds the drawable until it has presented it.
				CAMetalDrawable* drawable = m_drawable.Get();
				// Balanced by the release in the handler, which may run after this method has
				// returned. The member gives up its own reference at once, and the reset further
				// down then finds it empty.
				drawable->retain();
				m_drawable.Reset();
				cmdbuf->addScheduledHandler(
					[drawable](MTLCommandBuffer*)
					{
						drawable->present();
						drawable->release();
					});
				break;
			}
			case PresentPath::Paced: JxoPresentPacer::Get().Present(cmdbuf, m_drawable, m_vsync_mode == GSVSyncMode::FIFO); break;
			case PresentPath::CommandBuffer: cmdbuf->presentDrawable(m_drawable); break;
		}
		if (host_layer)
			GSJxoRecordDirectPresent();
	}
	// Comes after the handlers and the present were added: Metal accepts neither on a command
	// buffer that is already committed.
	FlushEncoders();
	if (m_gpu_spin_frames > 0)
		m_gpu_spin_frames--;
	{
		std::lock_guard<std::mutex> guard(m_backref->mtx);
		m_readback_spin.NextFrame();
	}
	m_drawable.Reset();

	if (!m_capture_frame)
		return;
	MTLCaptureManager* capture = MTLCaptureManager::sharedCaptureManager();
	// While a capture runs, a new request waits. One started at the end of frame 10 is set to 2,
	// drops to 1 at the end of frame 11 and stops at the end of frame 12, so it holds frames 11
	// and 12.
	if (s_capture_presents_left)
	{
		if (--s_capture_presents_left == 0)
		{
			capture->stopCapture();
			Console.WriteLn("Metal Trace Capture to %s finished", CAPTURE_PATH);
			// This platform has no file viewer to reveal the trace in.
		}
	}
	else if (s_capture_requested)
	{
		// Cleared before the attempt, so that a failure is reported once and not tried again at
		// every present.
		s_capture_requested = false;
		if (capture->supportsDestination(MTLCaptureDestinationGPUTraceDocument))
		{
			MRCOwned<MTLCaptureDescriptor*> desc = MRCTransfer(new MTLCaptureDescriptor);
			desc->setCaptureObject(m_gpu.device);
			desc->setDestination(MTLCaptureDestinationGPUTraceDocument);
			desc->setOutputURL(CAPTURE_PATH);
			// Metal does not start a capture into a file that already exists.
			std::remove(CAPTURE_PATH);
			NSError* err = nullptr;
			if (!capture->startCaptureWithDescriptor(desc, &err))
			{
				Console.Error("Metal Trace Capture failed: %s", err ? err->localizedDescription().c_str() : "unknown error");
			}
			else
			{
				Console.WriteLn("Metal Trace Capture to %s started", CAPTURE_PATH);
				s_capture_presents_left = 2;
			}
		}
		else
		{
			Console.Error(
				"Metal Trace Capture Failed: MTLCaptureManager doesn't support GPU trace documents! (Did you forget to run "
				"with METAL_CAPTURE_ENABLED=1?)");
		}
	}
}

// Draws all lists from a single upload: the vertices of every list, then the indices of every
// list. It uses the encoder that is open and sets state on it directly, so the binding caches are
// corrected for what it changed.
void GSDeviceMTL::RenderImGui(ImDrawData* data)
{
	if (!data || data->CmdListsCount == 0)
		return;
	UpdateImGuiTextures();

	const float sx = 2.0f / data->DisplaySize.x;
	const float sy = -2.0f / data->DisplaySize.y;
	// A scale and an offset for x and y that map the display to clip space, with y turned over.
	// For a 1920 by 1080 display at position 0, x goes from -1 at 0 to 1 at 1920, and y from 1 at
	// 0 to -1 at 1080.
	const float projection[4] = {sx, sy, -1.0f - sx * data->DisplayPos.x, 1.0f - sy * data->DisplayPos.y};

	size_t vertex_count = 0, index_count = 0;
	for (int i = 0; i < data->CmdListsCount; i++)
	{
		vertex_count += static_cast<size_t>(data->CmdLists[i]->VtxBuffer.Size);
		index_count += static_cast<size_t>(data->CmdLists[i]->IdxBuffer.Size);
	}
	const size_t vertex_bytes = vertex_count * sizeof(ImDrawVert);
	// The draws below pass 16-bit indices, which must match ImDrawIdx.
	static_assert(sizeof(ImDrawVert) == 20 && sizeof(ImDrawIdx) == 2);

	MTLRenderCommandEncoder* enc = m_render_encoder;
	enc->pushDebugGroup("ImGui");
	const Map map = Allocate(m_vtx_upload_ring, vertex_bytes + index_count * sizeof(ImDrawIdx));
	enc->setRenderPipelineState(m_imgui_pipeline);
	// The pipeline was replaced without going through MRESetHWPipelineState, whose quick test
	// would otherwise take the old one to be still in force.
	m_pass_flags &= ~GSMTLPassFlag_Pipeline;
	enc->setVertexBuffer(map.gpu_buffer, map.gpu_offset, 0);
	enc->setVertexBytes(projection, sizeof(projection), 1);
	// The stand-in combines every sampled texture with sampler 0: the overlay's is the linear one.
	GSHWDrawConfig::SamplerSelector linear;
	linear.biln = 1;
	SetSampler(linear);

	const u32 surface_w = m_window_info.surface_width, surface_h = m_window_info.surface_height;
	// Starts as the full surface, which is what a fresh encoder's scissor covers, so a command
	// clipped to all of it sets nothing.
	GSVector4i last_scissor(0, 0, static_cast<int>(surface_w), static_cast<int>(surface_h));
	MTLTexture* last_texture = nullptr;
	// With lists of 4 and 8 vertices, 20 bytes each, the indices start at 240. If the first list
	// has 6 indices, the second list's vertices are at 80 and its indices at 252.
	size_t vertex_at = 0, index_at = vertex_bytes;
	for (int i = 0; i < data->CmdListsCount; i++)
	{
		const ImDrawList* list = data->CmdLists[i];
		const size_t list_vertices = static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert);
		const size_t list_indices = static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
		// An empty list copies nothing: its buffers, and the mapping of an empty upload, may have no storage.
		if (list_vertices != 0)
			std::memcpy(static_cast<u8*>(map.cpu_buffer) + vertex_at, list->VtxBuffer.Data, list_vertices);
		if (list_indices != 0)
			std::memcpy(static_cast<u8*>(map.cpu_buffer) + index_at, list->IdxBuffer.Data, list_indices);
		for (const ImDrawCmd& cmd : list->CmdBuffer)
		{
			if (cmd.UserCallback)
				NSException::raise("Unimplemented", "UserCallback not implemented");
			if (cmd.ElemCount == 0)
				continue;
			const float scale_x = data->FramebufferScale.x, scale_y = data->FramebufferScale.y;
			// Clamped as floats: an edge far outside the surface does not fit in an int (NaN gives 0).
			const auto clamp_to = [](float v, u32 limit)
			{ return v > 0.0f ? static_cast<int>(std::min(v, static_cast<float>(limit))) : 0; };
			const auto clamp_x = [&](float v) { return clamp_to(v, surface_w); };
			const auto clamp_y = [&](float v) { return clamp_to(v, surface_h); };
			// Moves the rectangle to the display's origin, scales it to pixels and clamps it, as
			// Metal requires a scissor within the target. With a position of 10 and a scale of 2,
			// an edge at 110 becomes 200; one at 5000 ends at the surface's edge.
			const GSVector4i clip(clamp_x((cmd.ClipRect.x - data->DisplayPos.x) * scale_x),
				clamp_y((cmd.ClipRect.y - data->DisplayPos.y) * scale_y),
				clamp_x((cmd.ClipRect.z - data->DisplayPos.x) * scale_x),
				clamp_y((cmd.ClipRect.w - data->DisplayPos.y) * scale_y));
			// Nothing of the command is visible, and past this point the width and height are
			// positive, so their conversion to unsigned cannot wrap.
			if (clip.z <= clip.x || clip.w <= clip.y)
				continue;
			if (!clip.eq(last_scissor))
			{
				MTLScissorRect r;
				r.x = static_cast<NSUInteger>(clip.x);
				r.y = static_cast<NSUInteger>(clip.y);
				r.width = static_cast<NSUInteger>(clip.z - clip.x);
				r.height = static_cast<NSUInteger>(clip.w - clip.y);
				enc->setScissorRect(r);
				last_scissor = clip;
			}
			MTLTexture* tex = static_cast<MTLTexture*>(static_cast<NSObject*>(ImGuiManager::GetTextureID(cmd.TextureId)));
			if (tex != last_texture)
			{
				enc->setFragmentTexture(tex, 0);
				last_texture = tex;
			}
			// Only the offset moves; the buffer stays bound from above. Indices count from the
			// start of their list plus VtxOffset, which lets 16-bit indices reach past the first
			// 65536 vertices.
			enc->setVertexBufferOffset(map.gpu_offset + vertex_at + cmd.VtxOffset * sizeof(ImDrawVert), 0);
			enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, cmd.ElemCount, MTLIndexTypeUInt16, map.gpu_buffer,
				map.gpu_offset + index_at + cmd.IdxOffset * sizeof(ImDrawIdx));
			g_perfmon.Put(GSPerfMon::DrawCalls, 1);
		}
		// Advanced by the whole list even if commands were skipped, since its data was copied in
		// full.
		vertex_at += list_vertices;
		index_at += list_indices;
	}
	enc->popDebugGroup();
	// The scissor and texture 0 changed behind the binding caches.
	m_pass_flags &= ~GSMTLPassFlag_Scissor;
	m_bound_textures[0] = nullptr;
}
