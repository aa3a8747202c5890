// The bridge's per-field measurements of the GS owner stream (packets, bytes and time in transfers,
// read-backs, local-memory reads, field-end time, GS counters, GPU time), written as one text line
// per field, and raw RGBA dumps of chosen fields. Off unless JXO_GATE4_GS_COUNTERS or the capture
// variables are set. All calls come from the handle's owner thread.
#pragma once

#include "common/Types.h"

#include <string>
#include <vector>

struct Gate4GsFieldV1
{
	u64 field;
	u64 entry_ns;
	u64 packets;
	u64 bytes;
	u64 gif_ns;
	u64 vsync_ns;
	u64 readbacks;
	u64 result_changes;
	u64 local_reads;
	u64 local_read_bytes;
	u64 local_read_ns;
	u32 parity;
	float gpu_ms;
	float wexlo_avg_gpu_ms;
	bool v_valid;
	double p[13];
	double v[13];
};
static_assert(sizeof(Gate4GsFieldV1) == 312);

class Gate4GsObserverV1
{
public:
	static constexpr size_t kMaxFields = 32768;

	struct Range
	{
		u64 first;
		u64 last;
		u64 step;
	};

	static Gate4GsObserverV1& Get();

	// At every successful creation: reads the variables, restarts the counters.
	void Configure();
	// Once per process: the counters file and the capture summary.
	void Write();

	bool CountersOn() const { return m_enabled; }
	Gate4GsFieldV1& Current() { return m_current; }

	// vsync: the entry stamp and counters before the field end, then the field's record.
	void BeginFieldEnd(u64 entry_ns, float gpu_ms_before);
	void EndField(u64 field, u32 parity, float gpu_ms_inside, float avg_gpu_ms);
	// vsync, with a display circuit enabled: dumps the field when a range asks for it.
	void CaptureField(u64 field);

	// Comma-separated first[-last][/step] ranges; false for an invalid list.
	static bool ParseRanges(const char* text, std::vector<Range>* ranges);

	size_t FieldCount() const { return m_fields.size(); }
	u64 Dropped() const { return m_dropped; }

	static u64 NowNs();

private:
	static void Counters(double out[13]);

	bool m_enabled = false;
	bool m_written = false;
	std::string m_path;
	std::vector<Gate4GsFieldV1> m_fields;
	u64 m_dropped = 0;
	Gate4GsFieldV1 m_current{};
	double m_baseline[13] = {};
	double m_entry[13] = {};
	std::string m_capture_dir;
	std::vector<Range> m_ranges;
	u64 m_captures = 0;
	u64 m_failures = 0;
	bool m_exit_hook = false;
};
