// The GIF unit: its three paths (wexlo/mtgs/GifPath.h, which the GS thread reads through the table the
// unit registers as the program starts), a GS SIGNAL or FINISH waiting for the EE, and the hand-over of
// finished packets to the GS ring. The GIF's own transfer emulation is not part of this library yet:
// which path transfers and the packet each path is parsing are a small record here, and resuming
// the paths only counts the resumes.
#pragma once

#include "common/Types.h"
#include "wexlo/mtgs/GifPath.h"

// The EE's 8192-byte image of the GS privileged registers, laid out as GSPrivRegSet.
alignas(16) extern u8 g_RealGSMem[8192];

struct Gif_Unit
{
	Gif_Path gifPath[3];
	// A GS SIGNAL that arrived while the EE had not acknowledged the last one: its data and mask.
	struct
	{
		u32 data[2] = {};
		bool queued = false;
	} gsSIGNAL;
	// A GS FINISH waiting for the paths to go idle, and whether its interrupt was raised.
	struct
	{
		bool gsFINISHPending = false;
		bool gsFINISHFired = false;
	} gsFINISH;

	// The path transferring now (-1: none) and each path's packet being parsed: where it starts in
	// the path's buffer, its bytes so far (0xFFFFFFFF: a path-1 packet the VU1 thread queues), and
	// where the parse stands.
	s32 activePath = -1;
	struct
	{
		GS_Packet packet;
		u32 parseOffset = 0;
	} pathState[3];
	// The resumes asked for since the unit was made.
	u32 resumes = 0;

	Gif_Unit();
	// Whether every path is idle: none holds data past its last whole packet.
	bool CheckPaths() const;
	// Runs the paths again after an acknowledge released them.
	void Execute(bool isPath3, bool isResume);
	// The active path's unfinished packet goes to the GS ring as a packet of its own; the path's
	// next packet starts where the parse stands.
	void FlushActivePath();
};

extern Gif_Unit gifUnit;

// Raises the GS FINISH event: CSR's FINISH bit, and the GS interrupt unless IMR masks it.
void Gif_FinishIRQ();

// A finished packet of a path's buffer (or `size` bytes of nothing) goes to the GS ring: its bytes are
// counted outstanding until the GS thread has consumed them.
void Gif_AddCompletedGSPacket(GS_Packet& packet, GIF_PATH path);
void Gif_AddBlankGSPacket(u32 size, GIF_PATH path);
// The VU1 thread queued a packet for path 1: the GS ring takes it from path 1's queue.
void Gif_AddGSPacketMTVU(GS_Packet& packet, GIF_PATH path);
// Waits until the GS thread made progress (ZADA::WaitGS with a weak wait).
void Gif_ZADA_Wait(bool is_mtvu);
