// Spin prediction for GPU read-backs.
#include "ReadbackSpinManager.h"

#include <cmath>
#include <cstdlib>

namespace
{

	// Predicts how long to spin after each draw by replaying the timings of recent frames. Three
	// event lists form a ring: draws and read-backs append to the current one, and DrawCompleted
	// fills in times through the id that DrawSubmitted returned. NextFrame picks the earlier frame
	// to follow, and a cursor walks it in step with the new draws. SpinCompleted supplies the
	// cycles-per-time rate that turns a predicted idle gap into a spin count.
	constexpr u32 kUncalibratedSpin = 128;

	u32 Prev(u32 frame)
	{
		return frame == 0 ? 2 : frame - 1;
	}

	u32 Next(u32 frame)
	{
		return frame == 2 ? 0 : frame + 1;
	}

	// Events start with both times at 0, so equal times mean no completion yet; a batch that took
	// zero time also counts as untimed.
	bool IsTimed(const ReadbackSpinManager::Event& event)
	{
		return event.begin != event.end;
	}

	bool IsBatch(const ReadbackSpinManager::Event& event)
	{
		return event.size >= 0;
	}

	// The first batch after `index` in `frame`, else the first batch of the frame after it.
	const ReadbackSpinManager::Event* NextBatch(const std::vector<ReadbackSpinManager::Event> (&frames)[3], u32 frame, u32 index)
	{
		const auto& list = frames[frame];
		for (size_t i = static_cast<size_t>(index) + 1; i < list.size(); i++)
		{
			if (IsBatch(list[i]))
				return &list[i];
		}
		for (const auto& event : frames[Next(frame)])
		{
			if (IsBatch(event))
				return &event;
		}
		return nullptr;
	}

	// Unsigned halves with the remainder dropped: two sizes are alike when neither is less than half the
	// other.
	bool SizesAlike(u64 a, u64 b)
	{
		return a >= b / 2 && b >= a / 2;
	}

} // namespace

void ReadbackSpinManager::ReadbackRequested()
{
	m_frames[m_current_frame].push_back({-1, 0, 0});

	const auto& reference = m_frames[m_reference_frame];
	if (m_reference_frame_idx < reference.size())
	{
		// Moves the cursor just past the reference's next read-back, so both frames realign even
		// if their batch counts differ. With batch, batch, read-back, batch and the cursor at 1,
		// it lands on 3. If no read-back is left, it stops at the end and prediction ceases for
		// this frame.
		size_t i = m_reference_frame_idx;
		while (i < reference.size() && IsBatch(reference[i]))
			i++;
		m_reference_frame_idx = static_cast<u32>(i < reference.size() ? i + 1 : reference.size());
	}
}

ReadbackSpinManager::DrawSubmittedReturn ReadbackSpinManager::DrawSubmitted(u64 size)
{
	auto& current = m_frames[m_current_frame];
	const u32 id = (m_current_frame << 28) | static_cast<u32>(current.size());
	// Appended before the search below, because NextBatch may look into this list and returns a
	// pointer that a later push_back could invalidate.
	current.push_back({static_cast<s64>(size), 0, 0});
	u32 spin = 0;

	const auto& reference = m_frames[m_reference_frame];
	if (m_reference_frame != m_current_frame && m_reference_frame_idx < reference.size() &&
		IsBatch(reference[m_reference_frame_idx]))
	{
		const Event* r = &reference[m_reference_frame_idx];
		const Event* n = NextBatch(m_frames, m_reference_frame, m_reference_frame_idx);
		const bool reference_is_previous = m_reference_frame == Prev(m_current_frame);

		// When the reference is the previous frame, its successor is the current one, whose
		// batches may still be untimed; the same position one frame further back is then tried.
		if (n && IsTimed(*r) && (!reference_is_previous || IsTimed(*n)))
		{
			// (R, N) as found.
		}
		else if (reference_is_previous)
		{
			const u32 f = Prev(m_reference_frame);
			const auto& older = m_frames[f];
			if (m_reference_frame_idx < older.size() && IsBatch(older[m_reference_frame_idx]))
			{
				r = &older[m_reference_frame_idx];
				n = NextBatch(m_frames, f, m_reference_frame_idx);
			}
		}

		if (n)
		{
			const u32 duration = r->end - r->begin;
			if (duration != 0 && IsTimed(*n) && m_spins_per_unit_time != 0 && SizesAlike(static_cast<u64>(r->size), size))
			{
				// An eighth of the batch's duration is kept as margin. A batch running 100 to 180
				// with the next starting at 250 leaves 250 - 190 = 60; at 2 cycles per unit that
				// is a spin of 120.
				const s32 gap = static_cast<s32>(n->begin - (r->end + static_cast<u32>(static_cast<s32>(duration) >> 3)));
				if (gap >= 1)
					spin = static_cast<u32>(m_spins_per_unit_time * gap);
			}
		}
		m_reference_frame_idx++;
	}

	if (m_spins_per_unit_time == 0)
		spin = kUncalibratedSpin;
	return {id, spin};
}

void ReadbackSpinManager::DrawCompleted(u32 id, u32 begin_time, u32 end_time)
{
	const u32 frame = id >> 28;
	if (frame > 2)
		return;
	const u32 index = id & ((1u << 28) - 1);
	auto& list = m_frames[frame];
	if (index >= list.size())
		return;
	list[index].begin = begin_time;
	list[index].end = end_time;
}

void ReadbackSpinManager::SpinCompleted(u32 cycles, u32 begin_time, u32 end_time)
{
	const double elapsed = static_cast<double>(end_time - begin_time);
	constexpr double decay = 15.0 / 16.0;
	// Both totals decay alike, so old samples fade without skewing the ratio: 1600 cycles over 800
	// units plus a sample of 500 over 250 gives 2000 / 1000.
	m_total_spin_cycles = std::fma(m_total_spin_cycles, decay, static_cast<double>(cycles));
	m_total_spin_time = std::fma(m_total_spin_time, decay, elapsed);
	m_spins_per_unit_time = m_total_spin_cycles / m_total_spin_time;
}

void ReadbackSpinManager::NextFrame()
{
	const u32 p0 = Prev(m_current_frame);
	const u32 p1 = Prev(p0);
	const s32 s0 = Similarity(m_frames[m_current_frame], m_frames[p0]);
	const s32 s1 = Similarity(m_frames[m_current_frame], m_frames[p1]);
	// If the finished frame resembles the one two back more, frames seem to alternate, so the next
	// should resemble p0. A tie picks the finished frame.
	m_reference_frame = s1 > s0 ? p0 : m_current_frame;
	m_reference_frame_idx = 0;
	m_current_frame = Next(m_current_frame);
	// This slot is p1, so it may be emptied only after the comparisons.
	m_frames[m_current_frame].clear();
}

s32 ReadbackSpinManager::Similarity(const std::vector<Event>& a, const std::vector<Event>& b)
{
	auto readbacks = [](const std::vector<Event>& list)
	{
		size_t count = 0;
		for (const Event& event : list)
			count += !IsBatch(event);
		return count;
	};

	u32 score = 16;
	if (readbacks(a) == readbacks(b))
		score += 65536;
	// May wrap below zero; the cast on return restores the negative score.
	score -= static_cast<u32>(std::abs(static_cast<s32>(a.size()) - static_cast<s32>(b.size())));

	size_t ia = 0, ib = 0;
	while (ia < a.size() && ib < b.size())
	{
		const bool batch_a = IsBatch(a[ia]);
		const bool batch_b = IsBatch(b[ib]);
		if (!batch_a && !batch_b)
		{
			score += 4096;
			ia++;
			ib++;
		}
		else if (!batch_a)
		{
			ib++;
		}
		else if (!batch_b)
		{
			ia++;
		}
		else
		{
			const u64 sa = static_cast<u64>(a[ia].size);
			const u64 sb = static_cast<u64>(b[ib].size);
			if (sa == sb)
				score += 256;
			else if (SizesAlike(sa, sb))
				score += 16;
			ia++;
			ib++;
		}
	}
	if (ia == a.size() && ib == b.size())
		score += 4096;
	return static_cast<s32>(score);
}
