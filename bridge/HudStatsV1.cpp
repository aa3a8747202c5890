/*
 * Walks each submitted GIF packet, tallies vertices and their horizontal reach per path and
 * primitive type, and prints the tallies as text at every field end. For one chosen field it also
 * prints textured vertices and register writes as the walk meets them, and queues per-tag extents
 * for the field end. Observe passes itself to the walk as the visitor, so Vertex and RegisterWrite
 * rely on the path it has just stored. Without an open file, Observe and FieldEnd return at once.
 */
#include "bridge/HudStatsV1.h"

#include <climits>
#include <cstdlib>

HudStatsV1::HudStatsV1(std::FILE* file, s64 chosen_field)
	: m_file(file)
	, m_chosen_field(chosen_field)
{
	ResetHistograms();
	if (m_file)
		std::fputs("# field path prim count textured minx maxx (pixels from GS x=2048)\n", m_file);
}

HudStatsV1::~HudStatsV1()
{
	if (m_file)
		std::fclose(m_file);
}

HudStatsV1& HudStatsV1::Get()
{
	static HudStatsV1 s_instance = []
	{
		const char* path = std::getenv("JXO_WEXLO_GS_HUDSTATS");
		std::FILE* file = (path && path[0]) ? std::fopen(path, "w") : nullptr;
		// The field counter starts at 0, so -1 matches no field.
		s64 chosen = -1;
		const char* field = std::getenv("JXO_WEXLO_GS_HUDSTATS_FIELD");
		if (file && field && field[0])
			chosen = std::strtoll(field, nullptr, 10);
		return HudStatsV1(file, chosen);
	}();
	return s_instance;
}

void HudStatsV1::ResetHistograms()
{
	// The inverted limits let the first vertex set both ends; FieldEnd skips rows without
	// vertices, so the limits themselves are never printed.
	for (auto& path : m_histograms)
		for (Histogram& h : path)
			h = {0, 0, INT_MAX, INT_MIN};
}

void HudStatsV1::Observe(u32 path, const u8* data, u32 bytes)
{
	if (!m_file || bytes < 16 || path < 1 || path > 3)
		return;
	// Paths index the arrays directly and slot 0 stays unused. Clearing the coordinate pointers
	// keeps a vertex from being paired with coordinates of an earlier packet.
	HudGif::PathState& st = m_paths[path];
	st.last_uv = nullptr;
	st.last_st = nullptr;
	st.st_packed = false;
	m_path = path;
	// The walk only reads the packet.
	HudGif::Walk(st, const_cast<u8*>(data), bytes, *this);
}

void HudStatsV1::Vertex(HudGif::PathState& st, u32 prim, u8* data, HudGif::VertexForm form)
{
	const HudGif::VertexXYZ v = HudGif::DecodeVertex(data, form);
	// Positions are in sixteenths of a pixel: v.x = 33280 gives 2080, then 32 after the 2048
	// origin is taken off.
	const s32 x = static_cast<s32>(v.x / 16) - 2048;
	const s32 y = static_cast<s32>(v.y / 16) - 2048;
	const bool tme = (prim >> 4) & 1;
	const bool fst = (prim >> 8) & 1;
	if (InChosenField())
	{
		if (tme && !fst && m_path != 1 && st.last_st)
		{
			float s, t, q = 0.0f;
			std::memcpy(&s, st.last_st, 4);
			std::memcpy(&t, st.last_st + 4, 4);
			if (st.st_packed)
				std::memcpy(&q, st.last_st + 8, 4);
			std::fprintf(m_file, "Q path=%u prim=0x%03x x=%u y=%u s=%.9g t=%.9g q=%.9g\n", m_path, prim, v.x, v.y,
				static_cast<double>(s), static_cast<double>(t), static_cast<double>(q));
		}
		else if (tme && fst && st.last_uv)
		{
			std::fprintf(m_file, "S path=%u prim=0x%03x kind=%u x=%u y=%u u=%u v=%u|%u\n", m_path, prim, static_cast<u32>(form),
				v.x, v.y, HudGif::Load16(st.last_uv) & 0x3FFFu, HudGif::Load16(st.last_uv + 2) & 0x3FFFu,
				HudGif::Load16(st.last_uv + 4) & 0x3FFFu);
		}
		const s64 tag = static_cast<s64>(st.tags_seen);
		// A register record has tag -1 and so also ends a run: one GIF tag with an offset write
		// between its vertices yields two records.
		if (m_tags.empty() || m_tags.back().tag != tag || m_tags.back().path != m_path || m_tags.back().prim != prim)
			m_tags.push_back({m_path, prim, 0, x, x, y, y, v.z, v.z, tag, 0, 0});
		Tag& t = m_tags.back();
		t.count++;
		t.min_x = std::min(t.min_x, x);
		t.max_x = std::max(t.max_x, x);
		t.min_y = std::min(t.min_y, y);
		t.max_y = std::max(t.max_y, y);
		t.min_z = std::min(t.min_z, v.z);
		t.max_z = std::max(t.max_z, v.z);
	}
	Histogram& h = m_histograms[m_path][prim & 7];
	h.vertices++;
	h.textured += tme ? 1 : 0;
	h.min_x = std::min(h.min_x, x);
	h.max_x = std::max(h.max_x, x);
}

void HudStatsV1::RegisterWrite(HudGif::PathState&, u32 address, u64 value)
{
	using namespace HudGif;
	if (!InChosenField())
		return;
	if (address == REG_TEX0_1 || address == REG_TEX0_2 || address == REG_CLAMP_1 || address == REG_CLAMP_2 ||
		address == REG_TEX1_1 || address == REG_TEX1_2 || address == REG_XYOFFSET_1 || address == REG_XYOFFSET_2)
		std::fprintf(m_file, "r path=%u reg=0x%02x val=0x%016llx\n", m_path, address, static_cast<unsigned long long>(value));
	// Queued with the tags so that FieldEnd prints state changes in drawing order; the offset
	// registers are also printed at once above.
	if (address == REG_XYOFFSET_1 || address == REG_XYOFFSET_2 || address == REG_SCISSOR_1 || address == REG_SCISSOR_2 ||
		address == REG_FRAME_1 || address == REG_FRAME_2)
		m_tags.push_back({m_path, 0, 0, 0, 0, 0, 0, 0, 0, -1, address, value});
}

void HudStatsV1::FieldEnd()
{
	if (!m_file)
		return;
	for (u32 path = 1; path <= 3; path++)
	{
		for (u32 type = 0; type < 8; type++)
		{
			const Histogram& h = m_histograms[path][type];
			if (h.vertices != 0)
				std::fprintf(m_file, "%llu %u %u %u %u %d %d\n", static_cast<unsigned long long>(m_field), path, type, h.vertices,
					h.textured, h.min_x, h.max_x);
		}
	}
	for (const Tag& t : m_tags)
	{
		if (t.tag < 0)
		{
			// lo and hi are two 11-bit halves: 0x027F0000 prints lo=0 hi=639.
			std::fprintf(m_file, "R path=%u reg=0x%02x val=0x%016llx lo=%llu hi=%llu\n", t.path, t.reg,
				static_cast<unsigned long long>(t.value), static_cast<unsigned long long>(t.value & 0x7FF),
				static_cast<unsigned long long>((t.value >> 16) & 0x7FF));
		}
		else
		{
			std::fprintf(m_file, "T %llu path=%u prim=0x%03x type=%u tme=%u fst=%u abe=%u n=%u x=%d..%d y=%d..%d z=%u..%u\n",
				static_cast<unsigned long long>(t.tag), t.path, t.prim, t.prim & 7, (t.prim >> 4) & 1, (t.prim >> 8) & 1,
				(t.prim >> 6) & 1, t.count, t.min_x, t.max_x, t.min_y, t.max_y, t.min_z, t.max_z);
		}
	}
	m_tags.clear();
	// Flushed per field, so finished fields survive a process that ends abruptly. The counter
	// moves last because the rows above carry the number of the field that just ended.
	std::fflush(m_file);
	ResetHistograms();
	m_field++;
}

void HudStatsObserve(u32 path, const u8* data, u32 bytes)
{
	HudStatsV1::Get().Observe(path, data, bytes);
}

void HudStatsFieldEnd()
{
	HudStatsV1::Get().FieldEnd();
}
