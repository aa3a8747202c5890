// The owner-stream observer's records, file and captures.
#include "bridge/Gate4GsObserverV1.h"

#include "wexlo/GS/GSFront.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Allocated once and not deleted, so the exit handler can still use it whatever the order in which
// static objects are destroyed.
Gate4GsObserverV1& Gate4GsObserverV1::Get()
{
	static Gate4GsObserverV1* s_observer = new Gate4GsObserverV1();
	return *s_observer;
}

u64 Gate4GsObserverV1::NowNs()
{
	timespec ts;
	::clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// Copies the first 13 counters in enumeration order, which is the order Write's column header
// names them in.
void Gate4GsObserverV1::Counters(double out[13])
{
	for (int i = 0; i < 13; i++)
		out[i] = g_perfmon.GetCounter(static_cast<GSPerfMon::counter_t>(i));
}

// Reads "10-20/5,40" as {10, 20, 5} and {40, 40, 1}: a missing last equals first, and a missing
// step is 1.
bool Gate4GsObserverV1::ParseRanges(const char* text, std::vector<Range>* ranges)
{
	ranges->clear();
	const char* p = text;
	auto number = [&](u64* out)
	{
		// strtoull would also take leading blanks or a sign, so the first character must be a
		// digit.
		if (*p < '0' || *p > '9')
			return false;
		char* end = nullptr;
		errno = 0;
		*out = std::strtoull(p, &end, 10);
		p = end;
		return errno == 0;
	};
	while (*p)
	{
		Range r{0, 0, 1};
		if (!number(&r.first))
			break;
		r.last = r.first;
		if (*p == '-')
		{
			p++;
			if (!number(&r.last))
				break;
		}
		if (*p == '/')
		{
			p++;
			if (!number(&r.step))
				break;
		}
		if (r.step == 0 || r.last < r.first)
			break;
		ranges->push_back(r);
		if (*p == ',')
		{
			p++;
			continue;
		}
		break;
	}
	if (*p != '\0')
	{
		ranges->clear();
		return false;
	}
	return true;
}

void Gate4GsObserverV1::Configure()
{
	// The files are written once per process: a later creation counts again, but its records are
	// never written.
	m_enabled = false;
	m_capture_dir.clear();
	m_ranges.clear();

	const char* counters = std::getenv("JXO_GATE4_GS_COUNTERS");
	if (counters && counters[0])
	{
		m_enabled = true;
		m_path = counters;
		// Reserved in full, 32768 records of 312 bytes or about 10 MB, so that EndField does not
		// reallocate while fields are being measured.
		if (m_fields.capacity() < kMaxFields)
			m_fields.reserve(kMaxFields);
		m_fields.clear();
		m_dropped = 0;
		m_current = Gate4GsFieldV1{};
		// The first field's counts start from here, not from whatever the counters held before.
		Counters(m_baseline);
		// Configure can run many times in a process, while the exit handler must be registered
		// only once.
		if (!m_exit_hook)
		{
			m_exit_hook = true;
			std::atexit([] { Gate4GsObserverV1::Get().Write(); });
		}
		std::fprintf(stderr, "[gate4-gs] counters -> %s\n", m_path.c_str());
	}

	const char* dir = std::getenv("JXO_GATE4_GS_CAPTURE_DIR");
	const char* fields = std::getenv("JXO_GATE4_GS_CAPTURE_FIELDS");
	// Both variables are needed. An empty range list is what makes CaptureField return at once.
	if (dir && dir[0] && fields && fields[0])
	{
		m_capture_dir = dir;
		if (!ParseRanges(fields, &m_ranges))
			std::fprintf(stderr, "[gate4-gs] invalid JXO_GATE4_GS_CAPTURE_FIELDS=%s; capture off\n", fields);
		else
			std::fprintf(stderr, "[gate4-gs] capture -> %s (%zu ranges)\n", m_capture_dir.c_str(), m_ranges.size());
	}
}

void Gate4GsObserverV1::BeginFieldEnd(u64 entry_ns, float gpu_ms_before)
{
	m_current.entry_ns = entry_ns;
	// This snapshot divides the field: counts before it go to p, counts after it to v.
	Counters(m_entry);
	m_current.gpu_ms = gpu_ms_before;
}

void Gate4GsObserverV1::EndField(u64 field, u32 parity, float gpu_ms_inside, float avg_gpu_ms)
{
	m_current.vsync_ns = NowNs() - m_current.entry_ns;
	m_current.field = field;
	m_current.parity = parity;
	m_current.gpu_ms += gpu_ms_inside;
	m_current.wexlo_avg_gpu_ms = avg_gpu_ms;
	double now[13];
	Counters(now);
	m_current.v_valid = true;
	for (int i = 0; i < 13; i++)
	{
		// With a baseline of 100, 130 at entry and 135 now, p is 30 and v is 5, and the next field
		// counts from 135.
		m_current.p[i] = m_entry[i] - m_baseline[i];
		m_current.v[i] = now[i] - m_entry[i];
		// A counter that fell was reset during the field end, which invalidates v for all 13;
		// Write then prints -1 for each.
		if (now[i] < m_entry[i])
			m_current.v_valid = false;
		m_baseline[i] = now[i];
	}
	// Once full, the earliest records are kept and later fields are only counted.
	if (m_fields.size() < kMaxFields)
		m_fields.push_back(m_current);
	else
		m_dropped++;
	m_current = Gate4GsFieldV1{};
}

void Gate4GsObserverV1::CaptureField(u64 field)
{
	if (m_ranges.empty())
		return;
	bool wanted = false;
	for (const Range& r : m_ranges)
	{
		// The range 10-20/5 selects fields 10, 15 and 20.
		if (r.first <= field && field <= r.last && (field - r.first) % r.step == 0)
		{
			wanted = true;
			break;
		}
	}
	if (!wanted)
		return;
	u32 width = 0, height = 0;
	std::vector<u32> pixels;
	if (!GSSaveSnapshotToMemory(0, 0, false, true, &width, &height, &pixels))
	{
		m_failures++;
		return;
	}
	// The file holds bare pixels without a header, so its name carries the dimensions, as in
	// field-15-640x448.rgba.
	const std::string name =
		m_capture_dir + "/field-" + std::to_string(field) + "-" + std::to_string(width) + "x" + std::to_string(height) + ".rgba";
	std::FILE* fp = std::fopen(name.c_str(), "wb");
	if (!fp)
	{
		m_failures++;
		return;
	}
	const bool complete = std::fwrite(pixels.data(), sizeof(u32), pixels.size(), fp) == pixels.size();
	// fclose comes first in the test so that it also runs after a short write; buffered data can
	// still fail to reach the disk at that point.
	if (std::fclose(fp) != 0 || !complete)
		m_failures++;
	else
		m_captures++;
}

void Gate4GsObserverV1::Write()
{
	if (m_written)
		return;
	m_written = true;
	// Reported before the m_enabled test, so captures are summarised even with the counters off.
	if (!m_capture_dir.empty() && !m_ranges.empty())
		std::fprintf(stderr, "[gate4-gs] captures=%llu failures=%llu\n", static_cast<unsigned long long>(m_captures),
			static_cast<unsigned long long>(m_failures));
	if (!m_enabled)
		return;
	std::FILE* fp = std::fopen(m_path.c_str(), "wt");
	if (!fp)
	{
		std::fprintf(stderr, "[gate4-gs] cannot open %s\n", m_path.c_str());
		return;
	}
	// The stream uses this 1 MiB buffer until fclose, so the vector must outlive it, and setvbuf
	// must come before the first output.
	std::vector<char> buffer(1 << 20);
	std::setvbuf(fp, buffer.data(), _IOFBF, buffer.size());
	std::fputs("# gate4-gs v1 columns: field parity entry_ns packets bytes gif_ns vsync_ns readbacks result_changes local_reads "
			   "local_read_bytes local_read_ns p:Prim,Draw,DrawCalls,Readbacks,Swizzle,Unswizzle,TextureCopies,TextureUploads,"
			   "Barriers,RenderPasses,TextureCopiesROV,DrawCallsROV,BarriersROV v:<same, inside GSvsync, -1 if WEXLO reset> "
			   "g:gpu_ms,wexlo_avg_gpu_ms\n",
		fp);
	for (const Gate4GsFieldV1& f : m_fields)
	{
		std::fprintf(fp, "%llu %u %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu p:", static_cast<unsigned long long>(f.field),
			f.parity, static_cast<unsigned long long>(f.entry_ns), static_cast<unsigned long long>(f.packets),
			static_cast<unsigned long long>(f.bytes), static_cast<unsigned long long>(f.gif_ns),
			static_cast<unsigned long long>(f.vsync_ns), static_cast<unsigned long long>(f.readbacks),
			static_cast<unsigned long long>(f.result_changes), static_cast<unsigned long long>(f.local_reads),
			static_cast<unsigned long long>(f.local_read_bytes), static_cast<unsigned long long>(f.local_read_ns));
		for (int i = 0; i < 13; i++)
			std::fprintf(fp, i ? ",%.0f" : "%.0f", f.p[i]);
		std::fputs(" v:", fp);
		for (int i = 0; i < 13; i++)
			std::fprintf(fp, i ? ",%.0f" : "%.0f", f.v_valid ? f.v[i] : -1.0);
		std::fprintf(fp, " g:%.4f,%.4f\n", static_cast<double>(f.gpu_ms), static_cast<double>(f.wexlo_avg_gpu_ms));
	}
	std::fclose(fp);
	std::fprintf(stderr, "[gate4-gs] fields=%zu dropped=%llu path=%s\n", m_fields.size(),
		static_cast<unsigned long long>(m_dropped), m_path.c_str());
}
