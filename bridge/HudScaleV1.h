// HUD un-stretch: narrows the far-plane 2D primitives of GIF paths 2 and 3 about the left edge, the
// right edge or the centre, so that a HUD drawn for 4:3 keeps its shape on a wider picture. Pieces of
// one tag and PRIM are grouped into elements that move together; an optional race mode rewrites only
// while the game's race HUD is on screen.
#pragma once

#include "bridge/HudGifWalk.h"
#include "common/Types.h"

#include <vector>

class HudStatsV1;

class HudScaleV1
{
public:
	struct Config
	{
		float factor = 0.0f; // strictly between 0 and 1, else the scaler is off
		u32 zmin = 0xFFFE28;
		bool edge_anchor = true;
		bool race_mode = false;
	};

	struct Piece
	{
		u64 tag;
		u32 prim;
		s32 min_x, max_x, min_y, max_y;
		u32 first;
		u32 count;
		s32 layer;
	};

	struct Box
	{
		s32 min_x, max_x, min_y, max_y;
		s32 layer;
	};

	struct Group
	{
		s32 min_x, max_x, min_y, max_y;
		s32 anchor;
		bool not_scaled;
		u32 boxes;
		bool full_width;
		u32 layer;
	};

	explicit HudScaleV1(const Config& config);

	// The environment's configuration (factor 0 when the scaler is off).
	static Config ConfigFromEnvironment();
	// The process's instance, configured from the environment on first use.
	static HudScaleV1& Get();

	bool On() const { return m_config.factor > 0.0f; }
	const Config& GetConfig() const { return m_config; }

	// The bridge's sprite-coverage flag (textured sprites get whole-texel coordinates) and the counters
	// destroy prints; process-wide, set and cleared by creation without configuring the scaler.
	static void SetSpriteCoverage(bool on) { s_sprite_coverage = on; }
	static void ClearCounters();
	static u64 SpritesAligned() { return s_sprites_aligned; }
	static u64 FilterNotSeen() { return s_filter_not_seen; }
	bool RaceHudOn() const { return m_race_on; }
	const std::vector<Group>& Groups() const { return m_groups; }

	// The bytes to transfer: the caller's, or a rewritten copy of the same length that stays valid
	// until the next packet.
	const u8* Apply(u32 path, const u8* data, u32 bytes);
	// `stats` (may be null) receives the anchor groups of its chosen field.
	void FieldEnd(HudStatsV1* stats);

	// The walk's visitor.
	void Vertex(HudGif::PathState& state, u32 prim, u8* data, HudGif::VertexForm form);
	void RegisterWrite(HudGif::PathState& state, u32 address, u64 value);

private:
	struct Bounds
	{
		s32 min_x, max_x, min_y, max_y;
	};
	void ScalePiece(const Piece& piece, s32 anchor, bool partial_flag);
	s32 AnchorFor(const Bounds& b, s32 layer) const;
	s32 Scaled(u32 x, s32 anchor) const;

	static inline bool s_sprite_coverage = false;
	static inline u64 s_sprites_aligned = 0;
	static inline u64 s_filter_not_seen = 0;

	Config m_config;

	bool m_sighted = false;
	bool m_race_on = false;
	u32 m_fields_since_sighting = 0;
	u64 m_field = 0;
	u32 m_sighting_prim = 0;
	s32 m_sighting_x = 0;
	s32 m_sighting_y = 0;

	s32 m_layer = 0;
	HudGif::PathState m_paths[4];
	u8 m_mag_filter[2] = {2, 2};

	std::vector<u8> m_copy;
	std::vector<Piece> m_pieces;
	std::vector<u8*> m_vertex_x;
	std::vector<u8*> m_vertex_uv;
	std::vector<u8> m_vertex_filter;
	std::vector<Box> m_boxes;
	std::vector<Group> m_groups;
	std::vector<s32> m_piece_group;
	std::vector<u8> m_aligned;
};

// Called by submit for every packet (after the statistics observer) and by vsync at every field end.
const u8* HudScaleApply(u32 path, const u8* data, u32 bytes);
void HudScaleFieldEnd();
