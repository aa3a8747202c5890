// The frame's command buffers and their order, the upload rings and how their space is recycled, the
// completion handlers (completed draws, GPU time, spin calibration) and the GPU spin after a commit.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include "common/Assertions.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
	template <typename T>
	constexpr bool IsPair = std::is_same_v<T, GSDeviceMTL::BufferPair>;

	// The u64 step keeps the conversion defined for large times; the cut to u32 then wraps about
	// every 4.29 s. 5.0 s gives 705032704, so these stamps are good for unsigned differences over
	// short spans, not as absolute times.
	u32 Nanoseconds(double seconds)
	{
		return static_cast<u32>(static_cast<u64>(seconds * 1e9));
	}
} // namespace

// Replaces the ring's storage without carrying old contents over, and leaves ring.usage alone. A
// caller with live entries or bytes not yet copied has to deal with both, as AllocateFrom does.
template <typename Ring>
void GSDeviceMTL::MakeRingBuffer(Ring& ring, u64 size)
{
	MRCAutoreleasePool pool;
	MRCOwned<MTLBuffer*> cpu = MRCTransfer(m_gpu.device->newBufferWithLength(size, m_cpu_buffer_options));
	pxAssertRel(cpu, "Failed to allocate MTLBuffer (out of memory?)");
	if constexpr (IsPair<Ring>)
	{
		// On unified memory this stays null, which AllocateFrom reads as the sign to hand out the
		// CPU buffer itself and skip the copies.
		ring.gpubuffer.Reset();
		if (!m_gpu.features.unified_memory)
		{
			ring.gpubuffer = MRCTransfer(
				m_gpu.device->newBufferWithLength(size, MTLResourceStorageModePrivate | MTLResourceHazardTrackingModeUntracked));
			pxAssertRel(ring.gpubuffer, "Failed to allocate MTLBuffer (out of memory?)");
		}
		ring.cpubuffer = std::move(cpu);
		ring.buffer = ring.cpubuffer->contents();
		ring.last_upload = 0;
	}
	else
	{
		ring.mtlbuffer = std::move(cpu);
		ring.buffer = ring.mtlbuffer->contents();
	}
	ring.size = size;
	ring.pos = 0;
}

// Hands out space between ring.pos and the start of the oldest draw still in flight. Each usage
// entry holds a draw serial and the offset of that draw's first allocation, oldest first. When the
// space runs out the ring wraps, waits or grows.
template <typename Ring>
GSDeviceMTL::Map GSDeviceMTL::AllocateFrom(Ring& ring, size_t requested)
{
	// Sizes round up to a multiple of 32, so every offset stays a multiple of 32 too: 100 becomes
	// 128.
	const u64 size = (static_cast<u64>(requested) + 31) & ~u64(31);
	std::vector<UsageTracker::UsageEntry>& usage = ring.usage.m_usage;

	const u64 old_pos = ring.pos;
	u64 pos;
	bool fits;
	for (;;)
	{
		// The acquire pairs with the release in the completion handler. Entries are in rising
		// serial order, so all finished ones form a prefix that can be erased in one go.
		const u64 completed = m_completed_serial.load(std::memory_order_acquire);
		const auto done = std::find_if(usage.begin(), usage.end(), [completed](const auto& e) { return e.drawno > completed; });
		usage.erase(usage.begin(), done);

		// Begins again from the saved position, since an earlier round may have set pos to 0 for a
		// wrap.
		pos = old_pos;
		if (usage.empty())
		{
			if (pos + size > ring.size)
				pos = 0;
			fits = size <= ring.size;
		}
		else
		{
			const u64 oldest = usage.front().pos;
			// The new range must not contain the oldest live offset. If pos equals oldest the ring
			// is full, not empty, so that is refused as well.
			if (pos + size <= ring.size)
				fits = !(pos <= oldest && oldest < pos + size);
			else
			{
				// Wrapping works only if the live region has not wrapped already and the front has
				// room. With a ring of 65536, old_pos 65024 and size 1024, an oldest offset of
				// 2048 fits at 0, while 512 does not.
				pos = 0;
				fits = oldest < old_pos && oldest >= size;
			}
			fits = fits && size <= ring.size;
		}

		// At the limit, space held by a committed draw is waited for rather than grown around; the
		// draw being recorded cannot be waited for, so only it makes the ring grow further.
		if (fits || size > ring.size || ring.size * 2 <= UPLOAD_RING_LIMIT || usage.empty() ||
			usage.front().drawno >= m_draw_serial)
			break;
		// Returns once the front entry's draw is complete, so the next round erases at least that
		// entry and the loop moves forward.
		WaitForCompletedDraw(usage.front().drawno);
	}

	if constexpr (IsPair<Ring>)
	{
		// FlushEncoders copies one contiguous span, from last_upload to pos. Before a wrap or a
		// new buffer breaks that span, the tail written so far is copied here, while the old
		// buffers are still in place.
		if (ring.gpubuffer && (pos == 0 || !fits))
		{
			if (old_pos > ring.last_upload)
				GetVertexUploadEncoder()->copyFromBuffer(
					ring.cpubuffer, ring.last_upload, ring.gpubuffer, ring.last_upload, old_pos - ring.last_upload);
			ring.last_upload = 0;
		}
	}

	if (!fits)
	{
		// Doubles at least once and until the request fits: an empty ring asked for 10016 bytes
		// goes 4096, 8192, 16384.
		u64 new_size = std::max<u64>(ring.size * 2, 4096);
		while (new_size < size)
			new_size *= 2;
		MakeRingBuffer(ring, new_size);
		// The entries are offsets into the buffer just replaced and say nothing about the new one.
		usage.clear();
		pos = 0;
	}

	// One entry per draw is enough: later allocations of the same draw follow the first, and its
	// start bounds them all.
	if (usage.empty() || usage.back().drawno != m_draw_serial)
		usage.push_back({m_draw_serial, pos});

	Map map;
	if constexpr (IsPair<Ring>)
		map.gpu_buffer = ring.gpubuffer ? ring.gpubuffer.Get() : ring.cpubuffer.Get();
	else
		map.gpu_buffer = ring.mtlbuffer;
	// One offset serves both buffers, because copies to the GPU buffer keep the offset they had in
	// the CPU buffer.
	map.gpu_offset = pos;
	map.cpu_buffer = static_cast<u8*>(ring.buffer) + pos;
	ring.pos = pos + size;
	return map;
}

// Belongs before the first Allocate, as positions go back to 0 while the usage lists stay as they
// are.
void GSDeviceMTL::ReserveUploadRings()
{
	// Grown from nothing, the texture ring doubles its way to 16 MiB in the software renderer's first
	// fields, each growth a new buffer whose pages fault in while a frame writes its uploads, the old
	// one dropped; made at the start sizes here, every page touched, the fields write into memory
	// that is there.
	MakeRingBuffer(m_tex_upload_ring, TEXTURE_RING_START);
	std::memset(m_tex_upload_ring.buffer, 0, TEXTURE_RING_START);
	MakeRingBuffer(m_vtx_upload_ring, VERTEX_RING_START);
	std::memset(m_vtx_upload_ring.buffer, 0, VERTEX_RING_START);
}

// The draw must already be committed, or nothing will ever raise the serial to it. The caller must
// not hold m_backref->mtx, which is taken here and by the handler that raises the serial and
// notifies, so no wake-up is lost.
void GSDeviceMTL::WaitForCompletedDraw(u64 draw)
{
	std::unique_lock<std::mutex> lock(m_backref->mtx);
	m_backref->draw_completed.wait(lock, [this, draw] { return m_completed_serial.load(std::memory_order_acquire) >= draw; });
}

GSDeviceMTL::Map GSDeviceMTL::Allocate(UploadBuffer& buffer, size_t size)
{
	return AllocateFrom(buffer, size);
}

GSDeviceMTL::Map GSDeviceMTL::Allocate(BufferPair& buffer, size_t size)
{
	return AllocateFrom(buffer, size);
}

// Opened on first use and kept until FlushEncoders commits it ahead of the draw buffer, so these
// uploads come before all draws of that buffer.
MTLBlitCommandEncoder* GSDeviceMTL::GetTextureUploadEncoder()
{
	if (!m_tex_upload_cmdbuf)
	{
		MRCAutoreleasePool pool;
		// Both are made before either is kept: a buffer kept without its encoder would be taken for one
		// that has it.
		MRCOwned<MTLCommandBuffer*> cmdbuf = MRCRetain(m_cmd_queue->commandBuffer());
		RecordLifetime(jxo::metal_lifetime::Event::CommandBufferCreate, cmdbuf, m_drawable.Get());
		MRCOwned<MTLBlitCommandEncoder*> encoder = cmdbuf ? MRCRetain(cmdbuf->blitCommandEncoder()) : nullptr;
		pxAssertRel(encoder, "Failed to create texture upload encoder!");
		cmdbuf->setLabel("Texture Upload");
		m_tex_upload_cmdbuf = std::move(cmdbuf);
		m_tex_upload_encoder = std::move(encoder);
	}
	return m_tex_upload_encoder;
}

MTLBlitCommandEncoder* GSDeviceMTL::GetVertexUploadEncoder()
{
	if (!m_vtx_upload_cmdbuf)
	{
		MRCAutoreleasePool pool;
		// Both are made before either is kept: a buffer kept without its encoder would be taken for one
		// that has it.
		MRCOwned<MTLCommandBuffer*> cmdbuf = MRCRetain(m_cmd_queue->commandBuffer());
		RecordLifetime(jxo::metal_lifetime::Event::CommandBufferCreate, cmdbuf, m_drawable.Get());
		MRCOwned<MTLBlitCommandEncoder*> encoder = cmdbuf ? MRCRetain(cmdbuf->blitCommandEncoder()) : nullptr;
		pxAssertRel(encoder, "Failed to create vertex upload encoder!");
		cmdbuf->setLabel("Vertex Upload");
		m_vtx_upload_cmdbuf = std::move(cmdbuf);
		m_vtx_upload_encoder = std::move(encoder);
	}
	return m_vtx_upload_encoder;
}

// Uploads through this encoder sit inside the draw buffer, after the passes already recorded
// there. The render pass has to end first, since a command buffer can have only one open encoder.
MTLBlitCommandEncoder* GSDeviceMTL::GetLateTextureUploadEncoder()
{
	if (!m_late_tex_upload_encoder)
	{
		MRCAutoreleasePool pool;
		EndRenderPass();
		m_late_tex_upload_encoder = MRCRetain(GetRenderCmdBuf()->blitCommandEncoder());
		pxAssertRel(m_late_tex_upload_encoder, "Failed to create late texture upload encoder!");
		m_late_tex_upload_encoder->setLabel("Late Texture Upload");
		if (!m_gpu.features.unified_memory)
			m_late_tex_upload_encoder->waitForFence(m_draw_sync_fence);
	}
	return m_late_tex_upload_encoder;
}

void GSDeviceMTL::EndLateTextureUploadEncoder()
{
	if (m_late_tex_upload_encoder)
	{
		m_late_tex_upload_encoder->endEncoding();
		m_late_tex_upload_encoder.Reset();
	}
}

// Opened on first use. Whether this buffer exists is how FlushEncoders decides if there are draws
// to commit.
MTLCommandBuffer* GSDeviceMTL::GetRenderCmdBuf()
{
	if (!m_render_cmdbuf)
	{
		MRCAutoreleasePool pool;
		m_passes_in_cmdbuf = 0;
		m_render_cmdbuf = MRCRetain(m_cmd_queue->commandBuffer());
		RecordLifetime(jxo::metal_lifetime::Event::CommandBufferCreate, m_render_cmdbuf, m_drawable.Get());
		pxAssertRel(m_render_cmdbuf, "Failed to create draw command buffer!");
		m_render_cmdbuf->setLabel("Draw");
	}
	return m_render_cmdbuf;
}

void GSDeviceMTL::EndRenderPass()
{
	if (!m_render_encoder)
		return;
	g_perfmon.Put(GSPerfMon::RenderPasses, 1);
	// The spin buffer waits on this fence, so it starts only after the fragment work of the pass.
	if (m_gpu_spin_frames)
		m_render_encoder->updateFence(m_spin_fence, MTLRenderStageFragment);
	m_render_encoder->endEncoding();
	m_render_encoder.Reset();
	// A new encoder starts with nothing bound, so what was remembered about the old one must be
	// forgotten.
	m_current_color = nullptr;
	m_current_depth = nullptr;
	m_current_stencil = nullptr;
	m_bound_textures.fill(nullptr);
	m_bound_vertex_buffer = nullptr;
	m_bound_index_vertex_buffer = nullptr;
	m_pass_label.clear();
	m_pass_flags = 0;
	m_cached_depth_stencil = 1;
}

// Returns 0 unless the predicted idle exceeds twice the margin, then spins for the idle less the
// margin, up to a cap. At rate 0.5 the margin is 100000 and the cap 8000000: an idle of 200000
// gives 0, 300000 gives 200000, and 10000000 gives the cap.
u32 GSDeviceMTL::SpinCount(double rate, u32 predicted_idle)
{
	const u32 margin = static_cast<u32>(rate * 200000.0);
	if (static_cast<u64>(predicted_idle) <= 2 * static_cast<u64>(margin))
		return 0;
	const u32 cap = std::max<u32>(1024, static_cast<u32>(rate * 16000000.0));
	return std::min(predicted_idle - margin, cap);
}

// Counts overlapping buffers once by clamping the start to the last end: 0 to 10 ms followed by 8
// to 15 ms adds up to 15 ms, not 17. FlushEncoders' handler calls it with m_gpu_timing_lock held.
void GSDeviceMTL::AccumulateGPUTime(double start, double end)
{
	start = std::max(start, m_gpu_time_last_end);
	if (end > start)
	{
		m_gpu_time_total += end - start;
		m_gpu_time_last_end = end;
	}
}

// Commits in a fixed order: vertex uploads, texture uploads, draws, then the optional spin. The
// queue runs buffers in commit order, so the draws come after their data.
void GSDeviceMTL::FlushEncoders()
{
	if (m_render_cmdbuf)
	{
		EndRenderPass();
		BufferPair& vtx = m_vtx_upload_ring;
		if (!m_gpu.features.unified_memory && vtx.last_upload != vtx.pos)
		{
			MTLBlitCommandEncoder* enc = GetVertexUploadEncoder();
			enc->copyFromBuffer(vtx.cpubuffer, vtx.last_upload, vtx.gpubuffer, vtx.last_upload, vtx.pos - vtx.last_upload);
			// The ring's GPU buffer is made with untracked hazards, so Metal does not order this
			// copy against its readers; the fence does.
			enc->updateFence(m_draw_sync_fence);
			vtx.last_upload = vtx.pos;
		}
	}
	if (!m_gpu.features.unified_memory && m_vtx_upload_cmdbuf)
	{
		m_vtx_upload_encoder->endEncoding();
		RecordLifetime(jxo::metal_lifetime::Event::Commit, m_vtx_upload_cmdbuf, m_drawable.Get());
		m_vtx_upload_cmdbuf->commit();
		m_vtx_upload_encoder.Reset();
		m_vtx_upload_cmdbuf.Reset();
	}
	if (m_tex_upload_cmdbuf)
	{
		m_tex_upload_encoder->endEncoding();
		RecordLifetime(jxo::metal_lifetime::Event::Commit, m_tex_upload_cmdbuf, m_drawable.Get());
		m_tex_upload_cmdbuf->commit();
		m_tex_upload_encoder.Reset();
		m_tex_upload_cmdbuf.Reset();
	}
	// Uploads can go out alone. The serial then stays put, and their ring space is held until the
	// next draw buffer completes.
	if (!m_render_cmdbuf)
		return;
	EndLateTextureUploadEncoder();

	u32 spin_cycles = 0;
	const u64 draw = m_draw_serial;
	// The handlers share ownership of this block, so its mutex outlives the device; a null dev
	// tells them the device is gone.
	std::shared_ptr<BackRef> backref = m_backref;
	// The read-back spin's number for this buffer, when the spin is on.
	std::optional<u32> spin_id;
	if (m_gpu_spin_frames)
	{
		ReadbackSpinManager::DrawSubmittedReturn submitted;
		double spin_rate;
		{
			std::lock_guard<std::mutex> lock(m_backref->mtx);
			submitted = m_readback_spin.DrawSubmitted(m_passes_in_cmdbuf);
			spin_rate = m_readback_spin.SpinRate();
		}
		spin_cycles = SpinCount(spin_rate, submitted.recommended_spin);
		spin_id = submitted.id;
	}
	// Metal requires handlers to be added before the commit. This one runs on another thread,
	// hence the locks.
	m_render_cmdbuf->addCompletedHandler(
		[backref, draw, spin_id](MTLCommandBuffer* buf)
		{
			std::lock_guard<std::mutex> lock(backref->mtx);
			GSDeviceMTL* dev = backref->dev;
			if (!dev)
				return;
			// Raises the serial but never lowers it: if 7 is already stored, a late handler for
			// draw 6 changes nothing.
			u64 prev = dev->m_completed_serial.load(std::memory_order_relaxed);
			while (prev < draw && !dev->m_completed_serial.compare_exchange_weak(prev, draw, std::memory_order_release))
				;
			backref->draw_completed.notify_all();
			{
				std::lock_guard<std::mutex> timing(dev->m_gpu_timing_lock);
				if (dev->m_gpu_timing)
					dev->AccumulateGPUTime(buf->GPUStartTime(), buf->GPUEndTime());
			}
			if (spin_id)
				dev->m_readback_spin.DrawCompleted(*spin_id, Nanoseconds(buf->kernelStartTime()), Nanoseconds(buf->GPUEndTime()));
		});
	RecordLifetime(jxo::metal_lifetime::Event::Commit, m_render_cmdbuf, m_drawable.Get());
	m_render_cmdbuf->commit();
	m_render_cmdbuf.Reset();
	// Moves on only after the commit, so m_draw_serial names the draw being recorded and every
	// lower serial is committed. AllocateFrom relies on this when it decides whether it may wait.
	m_draw_serial++;

	if (spin_cycles)
	{
		MRCAutoreleasePool pool;
		MTLCommandBuffer* spin = m_cmd_queue->commandBuffer();
		RecordLifetime(jxo::metal_lifetime::Event::CommandBufferCreate, spin, m_drawable.Get());
		spin->setLabel("Spin");
		MTLComputeCommandEncoder* enc = spin->computeCommandEncoder();
		enc->setLabel("Spin");
		enc->waitForFence(m_spin_fence);
		enc->setComputePipelineState(m_spin_pipeline);
		enc->setBytes(&spin_cycles, sizeof(spin_cycles), 0);
		enc->setBuffer(m_spin_buffer, 0, 1);
		enc->dispatchThreadgroups(MTLSizeMake(1, 1, 1), MTLSizeMake(1, 1, 1));
		enc->endEncoding();
		if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
		{
			// The handler keeps what it records: the layer may be gone when the buffer completes.
			MRCOwned<id> layer = m_metal_layer;
			MRCOwned<MTLCommandQueue*> queue = m_cmd_queue;
			const void* drawable = m_drawable.Get();
			spin->addCompletedHandler(
				[layer, queue, drawable, draw](MTLCommandBuffer* buf) {
					JxoMetalLifetimeRecord(
						jxo::metal_lifetime::Event::SpinComplete, buf, queue.Get(), layer.Get(), drawable, draw);
				});
		}
		spin->addCompletedHandler(
			[backref, spin_cycles](MTLCommandBuffer* buf)
			{
				const double begin = buf->GPUStartTime();
				const double end = buf->GPUEndTime();
				std::lock_guard<std::mutex> lock(backref->mtx);
				if (backref->dev)
					backref->dev->m_readback_spin.SpinCompleted(spin_cycles, Nanoseconds(begin), Nanoseconds(end));
			});
		RecordLifetime(jxo::metal_lifetime::Event::Commit, spin, m_drawable.Get());
		spin->commit();
	}
}

// The spin is switched on after the flush, so this call's own buffer is followed by a spin only if
// it was on already.
void GSDeviceMTL::FlushEncodersForReadback()
{
	FlushEncoders();
	if (GSConfig.HWSpinGPUForReadbacks)
	{
		// Completion handlers of earlier buffers read and write the manager's frames meanwhile.
		std::lock_guard<std::mutex> lock(m_backref->mtx);
		m_readback_spin.ReadbackRequested();
		m_gpu_spin_frames = 30;
	}
}

// A real change clears the totals under the lock the handler uses; repeating the current setting
// keeps them.
bool GSDeviceMTL::SetGPUTimingEnabled(bool enabled)
{
	if (m_gpu_timing != enabled)
	{
		std::lock_guard<std::mutex> lock(m_gpu_timing_lock);
		m_gpu_timing = enabled;
		m_gpu_time_total = 0;
		m_gpu_time_last_end = 0;
	}
	return true;
}

// Converts seconds to milliseconds. The last end time is kept, so a buffer overlapping one already
// reported is still not counted twice.
float GSDeviceMTL::GetAndResetAccumulatedGPUTime()
{
	std::lock_guard<std::mutex> lock(m_gpu_timing_lock);
	const double time = m_gpu_time_total;
	m_gpu_time_total = 0;
	return static_cast<float>(time * 1000.0);
}

// Pipeline statistics are not available on this device.
bool GSDeviceMTL::SetGPUPipelineStatisticsEnabled(bool)
{
	return false;
}

void GSDeviceMTL::GetAndResetAccumulatedGPUPipelineStatistics() {}
void GSDeviceMTL::PushDebugGroup(const char*, ...) {}
void GSDeviceMTL::PopDebugGroup() {}
void GSDeviceMTL::InsertDebugMessage(DebugMessageCategory, const char*, ...) {}
