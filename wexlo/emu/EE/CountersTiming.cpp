// The counters' video timing: the lengths of a mode in the scaled-integer arithmetic, and the
// re-timing of the sync machines. Apart from the counters' event so that a program may time the
// machine its own way (the VM manager's tests do).
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/CountersInternal.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/VideoModeTable.h"

using namespace VideoModeTable;

namespace
{
	constexpr double kEEClockTimes10000 = 2949120000000.0;

	// The timing lengths of one mode, all in ten-thousandths of a cycle before the last division.
	void ComputeTiming(u32 mode, double vertical, u32 lines)
	{
		const double frame_rate = vertical * 0.5;
		const u64 frame = static_cast<u64>(kEEClockTimes10000 / frame_rate);
		const u64 scanline = frame / lines;
		u64 line_render = static_cast<u64>(static_cast<float>(scanline) * 0.83682984f);
		u64 line_blank = scanline - line_render;
		if (!HasFullLines(mode))
		{
			line_render >>= 1;
			line_blank >>= 1;
		}

		const double progressive = IsInterlaced() ? 0.0 : 1.0;
		const double scan = static_cast<double>(scanline);
		u64 gs_blank, blank;
		if (IsPalLike(mode))
		{
			gs_blank = static_cast<u64>((3.0 + 1.5 * progressive) * scan);
			blank = static_cast<u64>((24.5 + 1.5 * progressive) * scan);
		}
		else
		{
			gs_blank = static_cast<u64>((3.5 + 0.5 * progressive) * scan);
			blank = static_cast<u64>((22.5 + 0.5 * progressive) * scan);
		}
		const u64 field = frame >> 1;
		const u64 render = field - blank;

		VideoTiming& t = video_timing;
		t.frame_rate = frame_rate;
		t.flip_delay = static_cast<u32>(gs_blank / 10000);
		t.field_blank = static_cast<u32>(blank / 10000);
		t.field_visible = static_cast<u32>(render / 10000) + (((render % 10000 + blank % 10000) / 16 > 624) ? 1 : 0);
		t.line_blank = static_cast<u32>(line_blank / 10000);
		t.frame_lines = lines;
		const u64 error = line_render % 10000 + line_blank % 10000;
		t.line_visible = static_cast<u32>(line_render / 10000) + ((error / 16 > 624) ? 1 : 0);
		const u64 carried = error / 16 >= 625 ? error - 10000 : error;
		t.line_error = static_cast<u32>(carried * (lines >> (HasFullLines(mode) ? 1 : 0)) / 10000);
	}

	// A new timing applies from the phase in progress, whose end stays where it was.
	void Retime(SyncCounter& s, u32 new_length)
	{
		s.start_cycle += static_cast<u64>(static_cast<s64>(s.phase_length) - static_cast<s64>(new_length));
		s.phase_length = new_length;
	}

	u32 HsyncLength(u32 phase)
	{
		return phase == SYNC_BLANK ? video_timing.line_blank : video_timing.line_visible;
	}

	u32 VsyncLength(u32 phase)
	{
		switch (phase)
		{
			case SYNC_GSBLANK: return video_timing.flip_delay;
			case SYNC_BLANK: return video_timing.field_blank;
			default: return video_timing.field_visible;
		}
	}

} // namespace

void UpdateVSyncRate(bool force)
{
	const u32 mode = Mode();
	const double vertical = GetVerticalFrequency();
	if (video_timing.frame_rate == vertical * 0.5 && !force && video_timing.timed_mode == mode)
		return;

	const u32 lines = ScanlinesPerFrame(mode);
	if (!IsKnown(mode))
		Console.Error("WEXLO-Counters: Unknown video mode detected");
	if (mode != 0 && mode != video_timing.timed_mode)
		gsRegs().CSR |= CSR_FIELD;
	video_timing.timed_mode = mode;

	ComputeTiming(mode, vertical, lines);

	if (mode != 0)
	{
		Console.WriteLn("UpdateVSyncRate: Mode Changed to %s.", ModeText(mode));
		if ((IsNtscLike(mode) && EmuConfig.GS.FramerateNTSC != 59.94f) || (IsPalLike(mode) && EmuConfig.GS.FrameratePAL != 50.0f))
			Console.WriteLn("  ... with user configured refresh rate: %.02f Hz", vertical);
	}

	Retime(hsyncCounter, HsyncLength(hsyncCounter.phase));
	Retime(vsyncCounter, VsyncLength(vsyncCounter.phase));
	CountersInternal::Reschedule();
	CountersInternal::FrameRateChanged();
}
