// Plays a GS dump in place of a game: an EE processor provider that feeds the dump's packets to the
// multi-threaded GS one per step, paces field ends to the target speed, starts over at the end and
// draws the frame and packet numbers.
#pragma once

#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/Processors.h"
#include "common/Types.h"

#include <cstddef>
#include <string>

class Error;

namespace GSDumpReplayer
{
	bool IsReplayingDump();
	bool IsRunner();
	s32 GetLoopCount();
	u32 GetFrameNumber();
	// The packet to play next and the number of packets, for the overlay.
	u32 GetPacketNumber();
	u32 GetPacketCount();

	bool Initialize(const char* filename, Error* error = nullptr);
	void Shutdown();

	std::string GetDumpSerial();
	u32 GetDumpCRC();

	void RenderUI();

	// The frame and loop counters as the GS thread last received them.
	u32 GetReplayFrameNumberOnGSThread();
	s32 GetReplayLoopCountOnGSThread();
	// Loop counts other than the endless -1 that Initialize sets (for a runner that plays N passes).
	void SetLoopCount(s32 loops);
} // namespace GSDumpReplayer

extern R5900cpu GSDumpReplayerCpu;

namespace Host
{
	// Runs the replayer's per-frame work on the CPU thread: hands its frame and loop counters to the
	// GS thread.
	void PumpMessagesOnCPUThread();
} // namespace Host

void GSDumpReplayerSendPacketToZADA(GIF_PATH path, const u8* data, size_t size);
