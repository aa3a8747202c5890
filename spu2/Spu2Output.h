// What the SPU2 host layer's control (spu2/Spu2Host.cpp) shares with its output stage
// (spu2/Spu2Output.cpp): the mode, the capture switch, the owned stream and the chunk being filled.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <memory>

class AudioStream;

namespace Spu2Output
{
	extern bool s_ps1_mode;
	// Written on the GS thread when a capture begins or ends, read on the sound thread.
	extern std::atomic<bool> s_capture_active;
	extern std::unique_ptr<AudioStream> s_stream;

	// The chunk being filled is dropped.
	void DropChunk();
	// The chunk is dropped and the DC filter starts from silence.
	void Reset();
} // namespace Spu2Output
