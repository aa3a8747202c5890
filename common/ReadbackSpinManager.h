// Decides how many cycles a GPU device spins while the CPU waits for a read-back: it calibrates the
// GPU's spin cycles per time unit from past spin jobs and predicts the idle gap after each batch from
// the pattern of batches and read-backs of recent frames. Pure bookkeeping; the owner serialises calls.
#pragma once

#include "Types.h"

#include <vector>

class ReadbackSpinManager
{
public:
	struct Event
	{
		s64 size;  // a batch's work size; -1 marks a read-back
		u32 begin; // GPU start, in the owner's time unit
		u32 end;   // GPU end
	};

	// The batch identifier (frame in bits 28-31, index in bits 0-27) and the recommended spin cycles.
	struct DrawSubmittedReturn
	{
		u32 id;
		u32 recommended_spin;
	};

	void ReadbackRequested();
	DrawSubmittedReturn DrawSubmitted(u64 size);
	void DrawCompleted(u32 id, u32 begin_time, u32 end_time);
	void SpinCompleted(u32 cycles, u32 begin_time, u32 end_time);
	void NextFrame();

	double SpinRate() const { return m_spins_per_unit_time; }
	u32 CurrentFrame() const { return m_current_frame; }
	u32 ReferenceFrame() const { return m_reference_frame; }
	u32 ReferencePosition() const { return m_reference_frame_idx; }
	const std::vector<Event>& Frame(u32 index) const { return m_frames[index]; }

	// The likeness of two frames' event lists; higher is more alike.
	static s32 Similarity(const std::vector<Event>& a, const std::vector<Event>& b);

private:
	double m_spins_per_unit_time = 0;
	double m_total_spin_time = 0;
	double m_total_spin_cycles = 0;
	std::vector<Event> m_frames[3];
	u32 m_current_frame = 0;
	u32 m_reference_frame = 0;
	u32 m_reference_frame_idx = 0;
};
