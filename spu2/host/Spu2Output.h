// What the SPU2 host layer's control (spu2/host/Spu2Host.cpp) shares with its output stage
// (spu2/host/Spu2Output.cpp): the mode, the capture switch, the owned stream and the chunk being
// filled; and the output stage itself, which the host layer hands the core as its output entry.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <memory>

class AudioStream;
struct StereoOut32;

// One stereo sample of the mixer into the output stream (and the GS capture while it takes sound).
void spu2Output(StereoOut32 out);

// The mode and the capture switch, which the GS's video capture reads and sets through the audio
// source SPU2::Open registers with it (SPU2::GetConsoleSampleRate, SPU2::SetAudioCaptureActive).
namespace Spu2Output
{
	inline bool s_ps1_mode = false;
	// Written on the GS thread when a capture begins or ends, read on the sound thread.
	inline std::atomic<bool> s_capture_active{false};
	extern std::unique_ptr<AudioStream> s_stream;

	// The chunk being filled is dropped.
	void DropChunk();
	// The chunk is dropped and the DC filter starts from silence.
	void Reset();
} // namespace Spu2Output
