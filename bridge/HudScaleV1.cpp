/*
 * Narrows the 2D display in GIF packets of paths 2 and 3 by moving vertex X towards an anchor at
 * the left edge, the right edge or the centre. Apply walks a copy of each packet, collects the
 * vertices of interest into pieces, and scales each with the anchor of a group found in the
 * previous field. FieldEnd joins the boxes seen during the field into the groups for the next one,
 * so it must run once per field after that field's packets. It also decides whether the race state
 * is on, which in race mode gates scaling and otherwise tightens grouping.
 */
#include "bridge/HudScaleV1.h"

#include "bridge/HudStatsV1.h"
#include "wexlo/GS/GS.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace
{

	// Positions are in sixteenths of a pixel. Piece and box bounds are relative to this centre, so
	// 4992 below is 312 pixels to either side and 5120 is 320.
	constexpr s32 kCentre = 0x8000;
	constexpr s32 kFullWidth = 4992;
	constexpr s32 kEdge = 5120;
	constexpr s32 kNearCentre = 3423;
	constexpr s32 kRaceInner = 1712;
	// These limits apply to raw vertex X: 26368 and 39168 are 400 pixels either side of the
	// centre, while 27776 and 37760 match kFullWidth.
	constexpr u32 kPositionMin = 26368;
	constexpr u32 kPositionMax = 39168;
	constexpr u32 kPartialMin = 27776;
	constexpr u32 kPartialMax = 37760;
	constexpr s32 kJoinX = 384;
	constexpr s32 kJoinY = 128;
	constexpr u32 kRacePrim = 0x2CC;
	constexpr u32 kRaceX = 34368;
	constexpr u32 kRaceOffFields = 60;

	template <typename B>
	bool FullWidth(const B& b)
	{
		return b.min_x <= -kFullWidth && b.max_x >= kFullWidth;
	}

	template <typename B>
	bool NearCentre(const B& b)
	{
		// The sum is twice the midpoint, so the limit allows about 107 pixels of offset. A box
		// from 1000 to 2000 gives 3000 and passes; 2000 to 3000 gives 5000 and does not.
		const s32 sum = b.min_x + b.max_x;
		return sum >= -kNearCentre && sum <= kNearCentre;
	}

	template <typename B>
	bool StrictlyInside(const B& b)
	{
		return b.min_x > -kFullWidth && b.max_x < kFullWidth;
	}

	// A group of boxes that would span from one side's limit across towards the other side.
	template <typename B>
	bool SpansAcross(const B& b)
	{
		return (b.min_x <= -kFullWidth && b.max_x > -kRaceInner) || (b.max_x >= kFullWidth && b.min_x < kRaceInner);
	}

	template <typename A, typename B>
	void Widen(A& a, const B& b)
	{
		a.min_x = std::min(a.min_x, b.min_x);
		a.max_x = std::max(a.max_x, b.max_x);
		a.min_y = std::min(a.min_y, b.min_y);
		a.max_y = std::max(a.max_y, b.max_y);
	}

	// Compares the gaps on each axis, up to 24 pixels across and 8 down. Overlapping boxes have
	// negative gaps and pass.
	template <typename A, typename B>
	bool Close(const A& run, const B& p)
	{
		return p.min_x - run.max_x <= kJoinX && run.min_x - p.max_x <= kJoinX && p.min_y - run.max_y <= kJoinY &&
			run.min_y - p.max_y <= kJoinY;
	}

	u32 ReadU(const u8* uv)
	{
		return HudGif::Load16(uv) & 0x3FFFu;
	}

	void WriteU(u8* uv, u32 value)
	{
		// U takes the low 14 bits; the two above it are kept as sent.
		const u16 word = static_cast<u16>((HudGif::Load16(uv) & ~0x3FFFu) | (value & 0x3FFFu));
		std::memcpy(uv, &word, sizeof(word));
	}

	s32 FloorDiv16(s32 v)
	{
		// Rounds towards minus infinity, where plain division rounds towards zero: -1 gives -1,
		// -16 gives -1 and -17 gives -2.
		return v >= 0 ? v / 16 : -((-v + 15) / 16);
	}

	bool IsUvSprite(u32 prim)
	{
		// In the GS PRIM value type 6 is a sprite, bit 4 turns texturing on and bit 8 selects UV
		// coordinates instead of ST.
		return (prim & 7) == 6 && ((prim >> 4) & 1) && ((prim >> 8) & 1);
	}

} // namespace

HudScaleV1::HudScaleV1(const Config& config)
	: m_config(config)
{
	// Written as a negated range so that NaN is refused too. A factor of 0 means off throughout
	// the class.
	if (!(m_config.factor > 0.0f && m_config.factor < 1.0f))
		m_config.factor = 0.0f;
}

HudScaleV1::Config HudScaleV1::ConfigFromEnvironment()
{
	Config c;
	if (const char* v = std::getenv("JXO_WEXLO_GS_HUD_SCALE"))
		c.factor = std::strtof(v, nullptr);
	if (!(c.factor > 0.0f && c.factor < 1.0f))
		c.factor = 0.0f;
	if (const char* v = std::getenv("JXO_WEXLO_GS_HUD_ZMIN"); v && v[0])
		c.zmin = static_cast<u32>(std::strtoul(v, nullptr, 0));
	const char* anchor = std::getenv("JXO_WEXLO_GS_HUD_ANCHOR");
	// Edges are the default: only the exact text "center" turns them off.
	c.edge_anchor = !(anchor && std::strcmp(anchor, "center") == 0);
	const char* mode = std::getenv("JXO_WEXLO_GS_HUD_MODE");
	c.race_mode = mode && std::strcmp(mode, "race") == 0;
	return c;
}

HudScaleV1& HudScaleV1::Get()
{
	// The environment is read on the first call only, so later changes to the variables have no
	// effect.
	static HudScaleV1 s_instance = []
	{
		const Config c = ConfigFromEnvironment();
		if (c.factor > 0.0f)
			std::fprintf(stderr, "[wexlo-gs-bridge] HUD un-stretch: far-plane PATH2/3 2D x%.4f, anchored to %s, %s (Z >= 0x%X)\n",
				static_cast<double>(c.factor), c.edge_anchor ? "edges" : "centre", c.race_mode ? "races only" : "always", c.zmin);
		return HudScaleV1(c);
	}();
	return s_instance;
}

void HudScaleV1::ClearCounters()
{
	s_sprites_aligned = 0;
	s_filter_not_seen = 0;
}

// Returns either the caller's data or the internal copy, which stays valid only until the next
// Apply.
const u8* HudScaleV1::Apply(u32 path, const u8* data, u32 bytes)
{
	if (path < 2 || path > 3 || bytes == 0 || m_config.factor == 0.0f)
		return data;

	// The walk keeps pointers into the copy: it is sized before the walk and never grows during it.
	m_copy.assign(data, data + bytes);
	m_pieces.clear();
	m_vertex_x.clear();
	m_vertex_uv.clear();
	m_vertex_filter.clear();
	HudGif::PathState& st = m_paths[path];
	// These pointers led into the previous packet's copy. The rest of the path state is kept,
	// because a tag's loops may continue in this packet.
	st.last_uv = nullptr;
	st.last_st = nullptr;
	HudGif::Walk(st, m_copy.data(), bytes, *this);

	for (Piece& p : m_pieces)
	{
		// A full-width piece keeps the current layer and raises it for the pieces that follow,
		// until FieldEnd resets it.
		p.layer = m_layer;
		if (FullWidth(p))
			m_layer++;
	}
	// Boxes record the positions as sent, before scaling, so that next field's unscaled pieces can
	// be matched against them.
	for (const Piece& p : m_pieces)
		m_boxes.push_back({p.min_x, p.max_x, p.min_y, p.max_y, p.layer});
	// The test comes after the walk so that a race can be sighted, and groups built, while scaling
	// is still off.
	if (m_config.race_mode && !m_race_on)
		return data;
	if (m_pieces.empty())
		return data;

	// Each piece goes with the last field's group it overlaps most.
	m_piece_group.assign(m_pieces.size(), -1);
	for (size_t i = 0; i < m_pieces.size(); i++)
	{
		const Piece& p = m_pieces[i];
		s64 best_score = -1;
		s64 best_area = 0;
		for (size_t g = 0; g < m_groups.size(); g++)
		{
			const Group& group = m_groups[g];
			if (m_race_on && static_cast<s32>(group.layer) != p.layer)
				continue;
			const s32 ow = std::min(p.max_x, group.max_x) - std::max(p.min_x, group.min_x);
			const s32 oh = std::min(p.max_y, group.max_y) - std::max(p.min_y, group.min_y);
			// Gaps of up to 31 units still match: a gap of 31 contributes a factor of 1 to the
			// score, and an exact touch contributes 32.
			if (ow < -31 || oh < -31)
				continue;
			const s64 score = s64(ow + 32) * s64(oh + 32);
			const s64 area = s64(group.max_x - group.min_x) * s64(group.max_y - group.min_y);
			// During a race, equal scores go to the smaller group, so a piece prefers a tight
			// group over a large one around it.
			if (score > best_score || (m_race_on && score == best_score && area < best_area))
			{
				best_score = score;
				best_area = area;
				m_piece_group[i] = static_cast<s32>(g);
			}
		}
	}

	for (size_t i = 0; i < m_pieces.size();)
	{
		const Piece& p = m_pieces[i];
		if (m_piece_group[i] >= 0)
		{
			const Group& group = m_groups[static_cast<size_t>(m_piece_group[i])];
			// Using the group's anchor and not the piece's own keeps parts of one element together
			// when they arrive in separate packets.
			if (!group.not_scaled)
				ScalePiece(p, group.anchor, group.full_width);
			i++;
			continue;
		}

		// An unmatched piece starts a run of nearby unmatched pieces.
		Bounds run{p.min_x, p.max_x, p.min_y, p.max_y};
		size_t end = i + 1;
		if (!FullWidth(p))
		{
			while (end < m_pieces.size() && m_piece_group[end] < 0)
			{
				const Piece& next = m_pieces[end];
				if (FullWidth(next) || (m_race_on && next.layer != p.layer) || !Close(run, next))
					break;
				Bounds widened = run;
				Widen(widened, next);
				if (m_race_on && SpansAcross(widened))
					break;
				run = widened;
				end++;
			}
		}
		const size_t pieces = end - i;
		if (FullWidth(run))
		{
			// A lone full-width piece is left alone. Several pieces that reach both sides together
			// are scaled about the centre, with the partial test applied.
			if (pieces > 1)
				for (size_t k = i; k < end; k++)
					ScalePiece(m_pieces[k], 0, true);
		}
		else
		{
			for (size_t k = i; k < end; k++)
				ScalePiece(m_pieces[k], AnchorFor(run, m_pieces[k].layer), false);
		}
		i = end;
	}
	return m_copy.data();
}

// Gives the offset from the centre that stays fixed: 0, or 320 pixels to the left or right.
// FieldEnd applies the same rule to groups, so the two must change together.
s32 HudScaleV1::AnchorFor(const Bounds& b, s32 layer) const
{
	if (NearCentre(b) || !m_config.edge_anchor || (m_race_on && StrictlyInside(b) && layer != 0))
		return 0;
	return b.min_x + b.max_x < -1 ? -kEdge : kEdge;
}

void HudScaleV1::Vertex(HudGif::PathState& st, u32 prim, u8* data, HudGif::VertexForm form)
{
	const HudGif::VertexXYZ v = HudGif::DecodeVertex(data, form);
	// Vertices nearer than zmin or far off to the side join no piece and so keep their positions.
	if (v.z < m_config.zmin || v.x < kPositionMin || v.x > kPositionMax)
		return;
	const s32 x = static_cast<s32>(v.x) - kCentre;
	const s32 y = static_cast<s32>(v.y) - kCentre;
	// A new tag or a changed PRIM starts a new piece, whose vertices are a contiguous run in the
	// three vertex arrays.
	if (m_pieces.empty() || m_pieces.back().tag != st.tags_seen || m_pieces.back().prim != prim)
		m_pieces.push_back({st.tags_seen, prim, x, x, y, y, static_cast<u32>(m_vertex_x.size()), 0, 0});
	Piece& piece = m_pieces.back();
	piece.min_x = std::min(piece.min_x, x);
	piece.max_x = std::max(piece.max_x, x);
	piece.min_y = std::min(piece.min_y, y);
	piece.max_y = std::max(piece.max_y, y);
	piece.count++;
	m_vertex_x.push_back(data);
	// Null when no UV has been sent in this packet; ScalePiece tests for that before using the
	// pair.
	m_vertex_uv.push_back(const_cast<u8*>(st.last_uv));
	// Bit 9 of PRIM selects the drawing context, and each context has its own TEX1 filter.
	m_vertex_filter.push_back(m_mag_filter[(prim >> 9) & 1]);

	if (prim == kRacePrim && v.x >= kRaceX && v.y >= static_cast<u32>(kCentre))
	{
		m_sighted = true;
		m_sighting_prim = prim;
		m_sighting_x = x / 16;
		m_sighting_y = y / 16;
	}
}

void HudScaleV1::RegisterWrite(HudGif::PathState&, u32 address, u64 value)
{
	// Bit 5 of TEX1 is the magnification filter: 0 for nearest, 1 for linear.
	if (address == HudGif::REG_TEX1_1 || address == HudGif::REG_TEX1_2)
		m_mag_filter[address - HudGif::REG_TEX1_1] = static_cast<u8>((value >> 5) & 1);
}

s32 HudScaleV1::Scaled(u32 x, s32 anchor) const
{
	const s32 origin = anchor + kCentre;
	// With a factor of 0.75 and the right anchor, the origin is 37888: X 36864 lies 1024 to its
	// left and moves to 37120, while 37888 stays put.
	const float moved = std::round(m_config.factor * static_cast<float>(static_cast<s32>(x) - origin));
	return static_cast<s32>(static_cast<u16>(origin + static_cast<s32>(moved)));
}

// Works in a fixed order: texel alignment needs the original X values, then X is moved, then the
// sprites left unaligned have their U inset.
void HudScaleV1::ScalePiece(const Piece& piece, s32 anchor, bool partial_flag)
{
	u8* const* xs = m_vertex_x.data() + piece.first;
	u8* const* uvs = m_vertex_uv.data() + piece.first;
	const u8* filters = m_vertex_filter.data() + piece.first;
	const bool tme = (piece.prim >> 4) & 1;
	const bool uv_sprite = IsUvSprite(piece.prim) && piece.count >= 2;

	bool partial = false;
	if (partial_flag)
	{
		if (!tme)
		{
			partial = true;
		}
		else if (uv_sprite && uvs[0] && uvs[1] && uvs[0] != uvs[1])
		{
			const s32 du = std::abs(static_cast<s32>(ReadU(uvs[1])) - static_cast<s32>(ReadU(uvs[0])));
			// True when the first sprite's U span is under two thirds of the piece's width. At
			// width 9984, a span of 4096 gives 12288 < 19968 and is partial; 8192 gives 24576 and
			// is not.
			partial = 3 * du < 2 * (piece.max_x - piece.min_x);
		}
	}

	// Whole texels for point-sampled sprites the renderer will recognise by their coordinates.
	m_aligned.assign(piece.count / 2, 0);
	if (!partial && uv_sprite && s_sprite_coverage)
	{
		for (u32 k = 0; k + 1 < piece.count; k += 2)
		{
			u8* uv0 = uvs[k];
			u8* uv1 = uvs[k + 1];
			if (!uv0 || !uv1 || uv0 == uv1)
				continue;
			// The second vertex completes the sprite, so the filter in force at that vertex is the
			// one that counts.
			if (filters[k + 1] != 0)
			{
				if (filters[k + 1] == 2)
					s_filter_not_seen++;
				continue;
			}
			const u32 x0 = HudGif::Load16(xs[k]);
			const u32 x1 = HudGif::Load16(xs[k + 1]);
			if (x0 >= x1)
				continue;
			const float u0 = static_cast<float>(ReadU(uv0));
			const float u1 = static_cast<float>(ReadU(uv1));
			// Takes the first and last whole pixel positions in the sprite. For X 32776 to 33040
			// with U 0 to 264, these are 32784 and 33024, where U is about 8 and 248; cut to whole
			// texels and extended by one, U becomes 0 to 256, 16 texels for 16 pixels.
			const u32 c = (x0 + 15) & ~15u;
			const u32 d = (x1 - 1) & ~15u;
			const float span = static_cast<float>(x1 - x0);
			const float f0 = (static_cast<float>(c) - static_cast<float>(x0)) / span;
			const float f1 = (static_cast<float>(d) - static_cast<float>(x0)) / span;
			s32 ul = static_cast<s32>(std::trunc((1.0f - f0) * u0 + f0 * u1)) & ~15;
			s32 ur = static_cast<s32>(std::trunc((1.0f - f1) * u0 + f1 * u1)) & ~15;
			// The far end is exclusive and gains one texel; for a mirrored sprite that is the left
			// end.
			if (ul > ur)
				ul += 16;
			else
				ur += 16;
			if (ul < 0 || ul > 0x3FFF || ur < 0 || ur > 0x3FFF)
				continue;
			WriteU(uv0, static_cast<u32>(ul));
			WriteU(uv1, static_cast<u32>(ur));
			// Packs the X values as they will be after scaling with the new U values, so the key
			// describes the sprite in the returned packet.
			const u64 key = u64(static_cast<u16>(Scaled(x0, anchor))) | (u64(static_cast<u16>(Scaled(x1, anchor))) << 16) |
				(u64(static_cast<u32>(ul)) << 32) | (u64(static_cast<u32>(ur)) << 48);
			GSJxoMarkAlignedSprite(key);
			m_aligned[k / 2] = 1;
			s_sprites_aligned++;
		}
	}

	for (u32 k = 0; k < piece.count; k++)
	{
		const u32 x = HudGif::Load16(xs[k]);
		// Vertices at or beyond 312 pixels from the centre stay, so the outer ends of a wide piece
		// still reach the sides.
		if (partial && !(x > kPartialMin && x < kPartialMax))
			continue;
		const u16 moved = static_cast<u16>(Scaled(x, anchor));
		std::memcpy(xs[k], &moved, sizeof(moved));
	}

	// Half a texel in from each edge of sprites that were not aligned, so sampling stays inside.
	if (!partial && uv_sprite)
	{
		for (u32 k = 0; k + 1 < piece.count; k += 2)
		{
			u8* uv0 = uvs[k];
			u8* uv1 = uvs[k + 1];
			if (!uv0 || !uv1 || uv0 == uv1 || m_aligned[k / 2])
				continue;
			const u32 a = ReadU(uv0);
			const u32 b = ReadU(uv1);
			// Unsigned arithmetic makes this one test for a U difference of at most 16 either way.
			// Insetting so narrow a sprite by 8 at both ends would collapse or reverse it.
			if (b - a + 16u < 33u)
				continue;
			if (b > a)
			{
				WriteU(uv0, a + 8);
				WriteU(uv1, b - 8);
			}
			else
			{
				WriteU(uv0, a - 8);
				WriteU(uv1, b + 8);
			}
		}
	}
}

void HudScaleV1::FieldEnd(HudStatsV1* stats)
{
	if (m_config.factor == 0.0f)
		return;

	const bool was_on = m_race_on;
	if (m_sighted)
	{
		m_fields_since_sighting = 0;
		m_race_on = true;
	}
	else if (++m_fields_since_sighting >= kRaceOffFields)
	{
		m_race_on = false;
	}
	if (m_config.race_mode && m_race_on != was_on)
		std::fprintf(stderr, "[wexlo-gs-bridge] HUD un-stretch: race HUD %s at field %llu (AA1 prim 0x%03x at %d,%d)\n",
			m_race_on ? "on" : "off", static_cast<unsigned long long>(m_field), m_sighting_prim, m_sighting_x, m_sighting_y);
	m_field++;
	m_sighted = false;

	struct Link
	{
		s32 cost, i, j;
	};
	std::vector<Link> links;
	const size_t n = m_boxes.size();
	for (size_t i = 0; i < n; i++)
	{
		const Box& a = m_boxes[i];
		if (FullWidth(a))
			continue;
		for (size_t j = i + 1; j < n; j++)
		{
			const Box& b = m_boxes[j];
			if (FullWidth(b) || (m_race_on && a.layer != b.layer))
				continue;
			const s32 dx = std::max(b.min_x - a.max_x, a.min_x - b.max_x);
			const s32 dy = std::max(b.min_y - a.max_y, a.min_y - b.max_y);
			if (dx <= kJoinX && dy <= kJoinY)
				links.push_back({std::max(dx, 3 * dy), static_cast<s32>(i), static_cast<s32>(j)});
		}
	}
	// Race merges can be refused, so their order matters and the cheapest links go first.
	// Otherwise all links are accepted and the order cannot change the groups.
	if (m_race_on)
		std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.cost < b.cost; });

	std::vector<s32> parent(n);
	std::iota(parent.begin(), parent.end(), 0);
	std::vector<Bounds> merged(n);
	for (size_t i = 0; i < n; i++)
		merged[i] = {m_boxes[i].min_x, m_boxes[i].max_x, m_boxes[i].min_y, m_boxes[i].max_y};
	// Finds a box's root, then points the whole chain straight at it to shorten later searches.
	const auto find = [&](s32 v)
	{
		s32 root = v;
		while (parent[root] != root)
			root = parent[root];
		while (parent[v] != root)
		{
			const s32 next = parent[v];
			parent[v] = root;
			v = next;
		}
		return root;
	};
	for (const Link& link : links)
	{
		const s32 ri = find(link.i);
		const s32 rj = find(link.j);
		if (ri == rj)
			continue;
		Bounds both = merged[ri];
		Widen(both, merged[rj]);
		if (m_race_on && SpansAcross(both))
			continue;
		// Only a root's merged bounds are kept up to date, which is why both ends are resolved
		// through find first.
		parent[ri] = rj;
		merged[rj] = both;
	}

	m_groups.clear();
	std::vector<s32> group_of_root(n, -1);
	for (size_t i = 0; i < n; i++)
	{
		const Box& box = m_boxes[i];
		const s32 root = find(static_cast<s32>(i));
		if (group_of_root[root] < 0)
		{
			group_of_root[root] = static_cast<s32>(m_groups.size());
			m_groups.push_back({box.min_x, box.max_x, box.min_y, box.max_y, 0, false, 0, false, static_cast<u32>(box.layer)});
		}
		Group& g = m_groups[static_cast<size_t>(group_of_root[root])];
		g.boxes++;
		Widen(g, box);
	}
	for (Group& g : m_groups)
	{
		g.full_width = FullWidth(g);
		// Full-width boxes are never linked, so each forms a group of one and stays unscaled. A
		// full-width group of several boxes is one whose smaller parts add up to the width.
		g.not_scaled = g.full_width && g.boxes == 1;
		if (g.full_width || !m_config.edge_anchor || NearCentre(g) || (m_race_on && StrictlyInside(g) && g.layer != 0))
			g.anchor = 0;
		else
			g.anchor = g.min_x + g.max_x < -1 ? -kEdge : kEdge;
	}

	if (stats && stats->Enabled() && static_cast<s64>(stats->FieldCounter()) == stats->ChosenField())
	{
		for (const Group& g : m_groups)
			std::fprintf(stats->File(), "E x=%d..%d y=%d..%d anchor=%s pieces=%u pin=%d layer=%u\n", FloorDiv16(g.min_x),
				FloorDiv16(g.max_x), FloorDiv16(g.min_y), FloorDiv16(g.max_y),
				g.not_scaled        ? "none"
					: g.anchor == 0 ? "centre"
					: g.anchor < 0  ? "left"
									: "right",
				g.boxes, g.full_width ? 1 : 0, g.layer);
	}

	// Cleared only now that the groups are built; the next field starts again with no boxes and at
	// layer 0.
	m_boxes.clear();
	m_layer = 0;
}

const u8* HudScaleApply(u32 path, const u8* data, u32 bytes)
{
	return HudScaleV1::Get().Apply(path, data, bytes);
}

void HudScaleFieldEnd()
{
	HudScaleV1::Get().FieldEnd(&HudStatsV1::Get());
}
