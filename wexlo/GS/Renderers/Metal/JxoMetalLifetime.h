// A lock-free flight recorder of the Metal device's object lifetimes (surfaces, command buffers,
// drawables, readiness, present and deinterlace configurations), on with JXO_METAL_LIFETIME_DIAG=1 and
// printed to the log when the device is destroyed. Off, a record site costs one atomic load.
#pragma once

#include "common/Types.h"
#include "platform/metal/Metal.h"
#include "common/Fnv1a.h"

#include <atomic>

namespace jxo::metal_lifetime
{
	enum class Event : u64
	{
		Attach = 1,
		Detach = 2,
		UpdateWindow = 3,
		DestroySurface = 4,
		Destroy = 5,
		CommandBufferCreate = 6,
		Commit = 7,
		Complete = 8,
		SpinComplete = 9,
		DrawableAcquire = 10,
		DrawablePresent = 11,
		DeviceReady = 12,
		PipelineReady = 13,
		PresentConfig = 14,
		InterlaceConfig = 15,
	};

	// The name an event prints as; "unknown" for any other value.
	const char* EventName(u64 event);

	// One record in the ring. The sequence is the ticket it holds, with bit 63 set while a writer fills
	// it, 0 when never written.
	struct Slot
	{
		std::atomic<u64> sequence{0};
		std::atomic<u64> lifecycle{0};
		std::atomic<u64> command_buffer{0};
		std::atomic<u64> queue{0};
		std::atomic<u64> layer{0};
		std::atomic<u64> drawable{0};
		std::atomic<u64> draw{0};
		std::atomic<u64> status{0};
		std::atomic<u64> thread{0};
		std::atomic<u64> event{0};
		std::atomic<u64> width{0};
		std::atomic<u64> height{0};
		std::atomic<u64> pixel_format{0};
		std::atomic<u64> reacquire_pending{0};
	};
	static_assert(sizeof(Slot) == 112);

	// A record as a snapshot keeps it.
	struct Record
	{
		u64 ticket, lifecycle, command_buffer, queue, layer, drawable, draw, status, thread, width, height, pixel_format,
			reacquire_pending, event;
	};

	struct Ring;

	struct Snapshot
	{
		u64 first = 0, next = 0, overwritten = 0, gaps = 0, count = 0;
		Record records[512];
	};

	// The values of one record, before it is given a ticket.
	struct Values
	{
		u64 command_buffer, queue, layer, drawable, draw, status, width, height, pixel_format, reacquire_pending;
	};

	struct Ring
	{
		static constexpr u64 SLOTS = 512;
		static constexpr u64 WRITING = 1ull << 63;

		Slot slots[SLOTS];
		std::atomic<u64> next{1};
		std::atomic<u64> lifecycle{0};
		std::atomic<u8> once{0};
		std::atomic<u8> enabled{0};
		// Drawables presented and not yet completed, by bits 4 to 6 of their address; 0 = empty.
		std::atomic<u64> presented[8] = {};

		bool Enabled() const { return enabled.load(std::memory_order_relaxed) != 0; }
		// Claims the next ticket's slot and fills it; false when the record was dropped (its slot still
		// being written, or already holding a later ticket).
		bool Write(Event event, const Values& v, u64 thread);
		Snapshot snapshot() const;
	};

	extern Ring s_jxo_metal_lifetime;
	// The last configuration value of each kind of draw operation that records one.
	extern std::atomic<u64> s_jxo_last_present_config;
	extern std::atomic<u64> s_jxo_last_interlace_config;

	// At every device Create: the first of the process decides from JXO_METAL_LIFETIME_DIAG whether
	// the recorder is on; each while on starts a new lifecycle.
	void OnDeviceCreate();

	// FNV-1a with 64-bit steps, as the present and deinterlace configurations are told apart.
	constexpr u64 CONFIG_SEED = 0x14650FB0739D0383ull;
	constexpr u64 FoldConfig(u64 hash, u64 value)
	{
		return Fnv1a::Step64(hash, value);
	}

	// Presented-drawable notes: a present stores the drawable, its completion clears it, an acquisition
	// asks whether the drawable handed out is still waiting for its present to complete.
	void NotePresented(const void* drawable);
	void NoteCompleted(const void* drawable);
	bool IsPresentPending(const void* drawable);

	namespace detail
	{
		// `object` fills the command-buffer field; the status is read from `cmdbuf` when there is one.
		[[gnu::noinline]] void Record(Event event, const void* object, MTLCommandBuffer* cmdbuf, MTLCommandQueue* queue, id layer,
			const void* drawable, u64 draw, u64 reacquire_pending);
		[[gnu::noinline]] void RecordConfig(Event event, std::atomic<u64>& last, u64 config, const void* object,
			MTLTexture* texture, MTLCommandQueue* queue, id layer, const void* drawable, u64 draw);
	} // namespace detail
} // namespace jxo::metal_lifetime

inline void JxoMetalLifetimeRecord(jxo::metal_lifetime::Event event, MTLCommandBuffer* cmdbuf, MTLCommandQueue* queue, id layer,
	const void* drawable, u64 draw, u64 reacquire_pending = 0)
{
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
		jxo::metal_lifetime::detail::Record(event, cmdbuf, cmdbuf, queue, layer, drawable, draw, reacquire_pending);
}

// The device's own records (device-ready, pipeline-ready): the command-buffer field names the device
// and there is no status to read.
inline void JxoMetalLifetimeRecordDevice(
	jxo::metal_lifetime::Event event, MTLDevice* device, MTLCommandQueue* queue, id layer, u64 draw)
{
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
		jxo::metal_lifetime::detail::Record(event, device, nullptr, queue, layer, nullptr, draw, 0);
}

// Records only when `config` differs from the value it replaces in `last`: the status field holds the
// configuration, the command-buffer field the object, size and format come from the texture.
inline void JxoMetalLifetimeRecordConfigIfChanged(jxo::metal_lifetime::Event event, std::atomic<u64>& last, u64 config,
	const void* object, MTLTexture* texture, MTLCommandQueue* queue, id layer, const void* drawable, u64 draw)
{
	if (jxo::metal_lifetime::s_jxo_metal_lifetime.Enabled())
		jxo::metal_lifetime::detail::RecordConfig(event, last, config, object, texture, queue, layer, drawable, draw);
}

// Prints the ring's snapshot to the log: a summary line, then one line per record.
void GSJxoMetalLifetimeDump();
