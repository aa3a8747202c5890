// The lifetime flight recorder: ticketed slots claimed without locks, a validated snapshot and the dump.

#include "wexlo/GS/Renderers/Metal/JxoMetalLifetime.h"
#include "wexlo/GS/Renderers/Metal/MRCOwned.h"

#include "common/Console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace jxo::metal_lifetime
{
	// Keeps the last 512 lifetime events in a static ring and prints them on request. The inline
	// helpers in the header call detail::Record or RecordConfig when the recorder is on; these
	// gather the values and pass them to Ring::Write, which takes a ticket and claims a slot
	// without waiting. snapshot() copies the slots while writers may still be running and counts
	// what it could not read whole as gaps, and GSJxoMetalLifetimeDump prints that copy.
	// OnDeviceCreate has to run first, as it alone switches the recorder on.
	constinit Ring s_jxo_metal_lifetime;
	// Zero means nothing recorded yet, so a first configuration that folds to 0 would count as
	// unchanged.
	constinit std::atomic<u64> s_jxo_last_present_config{0};
	constinit std::atomic<u64> s_jxo_last_interlace_config{0};

	namespace
	{
		// Indexed by event value minus one, so the order must follow the Event enum; a new event
		// needs its name at the same position.
		constexpr const char* EVENT_NAMES[] = {"attach", "detach", "update-window", "destroy-surface", "destroy",
			"command-buffer-create", "commit", "complete", "spin-complete", "drawable-acquire", "drawable-present",
			"device-ready", "pipeline-ready", "present-config", "interlace-config"};

		// Has the layout of CGSize on 64-bit systems, two doubles, because a message send returns
		// the struct by the calling convention for that layout.
		struct CGSizeABI
		{
			double width, height;
		};

		u64 Address(const void* p)
		{
			// Only the number is kept and no reference is taken, so an address in the log may
			// belong to an object long gone, or to two objects in turn.
			return static_cast<u64>(reinterpret_cast<uintptr_t>(p));
		}

		u64 ThreadHash()
		{
			return static_cast<u64>(std::hash<std::thread::id>()(std::this_thread::get_id()));
		}

		std::atomic<u64>& NoteOf(const void* drawable)
		{
			// Eight entries share all drawables: 0x1230 gives 0x123, whose low three bits are 3,
			// and 0x12B0 gives entry 3 as well. The later present then replaces the earlier note,
			// so the users of an entry compare the full address.
			return s_jxo_metal_lifetime.presented[(Address(drawable) >> 4) & 7];
		}
	} // namespace

	const char* EventName(u64 event)
	{
		// The lower bound keeps 0 from wrapping in the subtraction; 15 gives the last name and 16
		// gives "unknown".
		return event >= 1 && event <= std::size(EVENT_NAMES) ? EVENT_NAMES[event - 1] : "unknown";
	}

	void OnDeviceCreate()
	{
		Ring& r = s_jxo_metal_lifetime;
		u8 expected = 0;
		// One caller wins this exchange and reads the environment; later changes to the variable
		// have no effect in this process. Only the exact text "1" turns the recorder on.
		if (r.once.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
		{
			const char* v = std::getenv("JXO_METAL_LIFETIME_DIAG");
			r.enabled.store(v && std::strcmp(v, "1") == 0 ? 1 : 0, std::memory_order_release);
		}
		if (r.Enabled())
			r.lifecycle.fetch_add(1, std::memory_order_relaxed);
	}

	bool Ring::Write(Event ev, const Values& v, u64 thread)
	{
		// Tickets start at 1 because a sequence of 0 means never written. Tickets 1 and 513 share
		// slot 1. A ticket is used up even if its record is dropped, and the snapshot then shows a
		// gap.
		const u64 ticket = next.fetch_add(1, std::memory_order_relaxed);
		Slot& s = slots[ticket % SLOTS];
		u64 seq = s.sequence.load(std::memory_order_acquire);
		// A slow writer may find its slot taken by a later lap: ticket 513 gives up if slot 1
		// already holds 1025, so newer records are not replaced by older ones.
		if ((seq & WRITING) || seq >= ticket)
			return false;
		// Losing the slot to another writer drops the record instead of retrying, so a record site
		// never waits. The marked value equals no ticket, which makes readers skip the slot while
		// it is filled.
		if (!s.sequence.compare_exchange_strong(seq, ticket | WRITING, std::memory_order_acquire, std::memory_order_relaxed))
			return false;
		// Fields are stored with release: a reader that sees one of them also sees the claim, so its
		// second look at the sequence tells it the copy may be mixed.
		constexpr auto publish = std::memory_order_release;
		s.lifecycle.store(lifecycle.load(std::memory_order_relaxed), publish);
		s.command_buffer.store(v.command_buffer, publish);
		s.queue.store(v.queue, publish);
		s.layer.store(v.layer, publish);
		s.drawable.store(v.drawable, publish);
		s.draw.store(v.draw, publish);
		s.status.store(v.status, publish);
		s.thread.store(thread, publish);
		s.event.store(static_cast<u64>(ev), publish);
		s.width.store(v.width, publish);
		s.height.store(v.height, publish);
		s.pixel_format.store(v.pixel_format, publish);
		s.reacquire_pending.store(v.reacquire_pending, publish);
		// Comes last and with release: a reader that sees the plain ticket also sees all the
		// fields stored before it.
		s.sequence.store(ticket, std::memory_order_release);
		return true;
	}

	Snapshot Ring::snapshot() const
	{
		Snapshot out;
		const u64 n = next.load(std::memory_order_acquire);
		// With next at 10, top is 513, so first is 1 and nothing is overwritten. With next at 600,
		// first is 88, tickets 1 to 87 are overwritten and 88 to 599 are read. The loop thus
		// covers at most 512 tickets, the size of `records`.
		const u64 top = std::max<u64>(n, SLOTS + 1);
		out.first = top - SLOTS;
		out.next = n;
		out.overwritten = top - (SLOTS + 1);
		// Fields are read with acquire, so that the second look at the sequence comes after them.
		constexpr auto read = std::memory_order_acquire;
		for (u64 t = out.first; t < n; t++)
		{
			const Slot& s = slots[t % SLOTS];
			// Another value means the ticket was dropped, is still being written, or was replaced
			// by a later one. Gaps and records together equal next minus first.
			if (s.sequence.load(std::memory_order_acquire) != t)
			{
				out.gaps++;
				continue;
			}
			Record r;
			r.ticket = t;
			r.lifecycle = s.lifecycle.load(read);
			r.command_buffer = s.command_buffer.load(read);
			r.queue = s.queue.load(read);
			r.layer = s.layer.load(read);
			r.drawable = s.drawable.load(read);
			r.draw = s.draw.load(read);
			r.status = s.status.load(read);
			r.thread = s.thread.load(read);
			r.width = s.width.load(read);
			r.height = s.height.load(read);
			r.pixel_format = s.pixel_format.load(read);
			r.reacquire_pending = s.reacquire_pending.load(read);
			r.event = s.event.load(read);
			// The copy holds only if no writer claimed the slot meanwhile.
			if (s.sequence.load(std::memory_order_relaxed) != t)
			{
				out.gaps++;
				continue;
			}
			out.records[out.count++] = r;
		}
		return out;
	}

	void NotePresented(const void* drawable)
	{
		if (s_jxo_metal_lifetime.Enabled() && drawable)
			NoteOf(drawable).store(Address(drawable), std::memory_order_release);
	}

	void NoteCompleted(const void* drawable)
	{
		if (!drawable)
			return;
		u64 expected = Address(drawable);
		// Clears the entry only if it still holds this drawable, so a completion cannot erase the
		// note of another one presented since. With the recorder off the entries are 0 and nothing
		// changes.
		NoteOf(drawable).compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
	}

	bool IsPresentPending(const void* drawable)
	{
		// False can also mean that another drawable took over the entry.
		return drawable && NoteOf(drawable).load(std::memory_order_acquire) == Address(drawable);
	}

	namespace detail
	{
		void Record(Event event, const void* object, MTLCommandBuffer* cmdbuf, MTLCommandQueue* queue, id layer,
			const void* drawable, u64 draw, u64 reacquire_pending)
		{
			Values v{};
			v.command_buffer = Address(object);
			v.queue = Address(queue);
			v.layer = Address(layer);
			v.drawable = Address(drawable);
			v.draw = draw;
			v.reacquire_pending = reacquire_pending;
			// Without a layer, the size and format stay 0 from the initialisation above.
			if (layer)
			{
				const CGSizeABI size = GSMTL::Send<CGSizeABI>(layer, "drawableSize");
				v.width = static_cast<u64>(size.width);
				v.height = static_cast<u64>(size.height);
				v.pixel_format = static_cast<u64>(GSMTL::Send<unsigned long>(layer, "pixelFormat"));
			}
			// 0 is also Metal's not-enqueued status, so the event has to tell the two apart.
			v.status = cmdbuf ? static_cast<u64>(cmdbuf->status()) : 0;
			if (!s_jxo_metal_lifetime.Enabled())
				return;
			const u64 thread = ThreadHash();
			if (!s_jxo_metal_lifetime.Enabled())
				return;
			s_jxo_metal_lifetime.Write(event, v, thread);
		}

		void RecordConfig(Event event, std::atomic<u64>& last, u64 config, const void* object, MTLTexture* texture,
			MTLCommandQueue* queue, id layer, const void* drawable, u64 draw)
		{
			// Swapping and comparing in one step lets one of several threads bringing the same new
			// value record it. The sequence A, A, B, A records the first, third and fourth. The
			// new value stays in `last` even if Write drops the record.
			if (last.exchange(config, std::memory_order_acq_rel) == config)
				return;
			Values v{};
			v.command_buffer = Address(object);
			v.queue = Address(queue);
			v.layer = Address(layer);
			v.drawable = Address(drawable);
			v.draw = draw;
			v.status = config;
			if (texture)
			{
				v.width = texture->width();
				v.height = texture->height();
				v.pixel_format = static_cast<u64>(texture->pixelFormat());
			}
			if (!s_jxo_metal_lifetime.Enabled())
				return;
			const u64 thread = ThreadHash();
			if (!s_jxo_metal_lifetime.Enabled())
				return;
			s_jxo_metal_lifetime.Write(event, v, thread);
		}
	} // namespace detail
} // namespace jxo::metal_lifetime

void GSJxoMetalLifetimeDump()
{
	using namespace jxo::metal_lifetime;
	// Printing works from this copy, about 56 KiB on the stack, so slow logging cannot mix with
	// slots being rewritten. An empty ring still gives the summary line, with first=1, next=1 and
	// records=0.
	const Snapshot snap = s_jxo_metal_lifetime.snapshot();
	using ull = unsigned long long;
	Console.WriteLn("JXO Metal lifetime: first=%llu next=%llu overwritten=%llu gaps=%llu records=%llu", ull(snap.first),
		ull(snap.next), ull(snap.overwritten), ull(snap.gaps), ull(snap.count));
	// The snapshot is filled in ticket order, so lines run from oldest to newest, with jumps in
	// the ticket number where there were gaps.
	for (u64 i = 0; i < snap.count; i++)
	{
		const Record& r = snap.records[i];
		Console.WriteLn(
			"JXO Metal lifetime: ticket=%llu lifecycle=%llu event=%s cb=0x%llx queue=0x%llx layer=0x%llx drawable=0x%llx draw=%llu "
			"status=%llu thread=0x%llx size=%llux%llu format=%llu reacquire-pending=%llu",
			ull(r.ticket), ull(r.lifecycle), EventName(r.event), ull(r.command_buffer), ull(r.queue), ull(r.layer),
			ull(r.drawable), ull(r.draw), ull(r.status), ull(r.thread), ull(r.width), ull(r.height), ull(r.pixel_format),
			ull(r.reacquire_pending));
	}
}
