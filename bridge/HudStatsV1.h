// HUD statistics: which primitives each GIF path drew per field and where on the screen, and for one
// chosen field every textured vertex, the extent of every GIF tag's primitives and a few
// drawing-environment register writes. A diagnostic that never changes a packet.
#pragma once

#include "bridge/HudGifWalk.h"
#include "common/Types.h"

#include <cstdio>
#include <vector>

class HudStatsV1
{
public:
	struct Tag
	{
		u32 path;
		u32 prim;
		u32 count;
		s32 min_x, max_x, min_y, max_y;
		u32 min_z, max_z;
		s64 tag; // -1: a register record
		u32 reg;
		u64 value;
	};

	// Writes to `file` (taken over, closed by the destructor); chosen_field -1 lists no field.
	HudStatsV1(std::FILE* file, s64 chosen_field);
	~HudStatsV1();
	HudStatsV1(const HudStatsV1&) = delete;
	HudStatsV1& operator=(const HudStatsV1&) = delete;

	bool Enabled() const { return m_file != nullptr; }
	u64 FieldCounter() const { return m_field; }
	s64 ChosenField() const { return m_chosen_field; }
	std::FILE* File() const { return m_file; }

	void Observe(u32 path, const u8* data, u32 bytes);
	void FieldEnd();

	// The process's instance, configured from the environment on first use.
	static HudStatsV1& Get();

	// The walk's visitor.
	void Vertex(HudGif::PathState& state, u32 prim, u8* data, HudGif::VertexForm form);
	void RegisterWrite(HudGif::PathState& state, u32 address, u64 value);

private:
	struct Histogram
	{
		u32 vertices;
		u32 textured;
		s32 min_x;
		s32 max_x;
	};
	void ResetHistograms();
	bool InChosenField() const { return static_cast<s64>(m_field) == m_chosen_field; }

	std::FILE* m_file;
	s64 m_chosen_field;
	u64 m_field = 0;
	u32 m_path = 0;
	HudGif::PathState m_paths[4];
	Histogram m_histograms[4][8];
	std::vector<Tag> m_tags;
};

// Called by submit for every packet and by vsync at every field end.
void HudStatsObserve(u32 path, const u8* data, u32 bytes);
void HudStatsFieldEnd();
