// Video capture of the GS output and the console's sound into a video file, through the FFmpeg
// libraries loaded at run time while a capture starts and unloaded when it stops. All capture state is
// process-wide. The renderer starts and stops captures and delivers one frame per field end; the
// registered audio source (the SPU2 output) delivers its sound in blocks of 64 stereo frames; one encoder thread converts, encodes and
// writes both.
#pragma once

#include "common/SmallString.h"
#include "common/Threading.h"
#include "common/Types.h"
#include "wexlo/GS/GSVector.h"

#include <mutex>
#include <string>

class GSTexture;

namespace GSCapture
{
	// Starts a capture into `filename` (the container follows its extension) at `fps`, with a size of
	// `recommended_resolution` raised to multiples of 8 and `aspect` as the display aspect ratio. Any
	// running capture is stopped first. False when nothing is recorded.
	bool BeginCapture(float fps, GSVector2T<int> recommended_resolution, float aspect, std::string filename);
	// Stops a running capture: what is queued is encoded, the file is finished, FFmpeg is unloaded.
	void EndCapture();

	bool IsCapturing();
	// The running capture has a video stream.
	bool IsCapturingVideo();
	GSVector2T<int> GetSize();
	// The encoder thread; an empty handle while no capture runs.
	Threading::ThreadHandle GetEncoderThreadHandle();
	// The running capture's file name with the next "_partNNN" number, in the same folder; empty when
	// no capture runs.
	std::string GetNextCaptureFileName();
	// The time recorded so far as hh:mm:ss; empty when no stream exists.
	SmallStackString<64> GetElapsedTime();

	// One frame of the capture size, from the GS thread. False when the frame was not taken.
	bool DeliverVideoFrame(GSTexture* texture);
	// Where a capture takes the console's sound from. The SPU2 output registers itself as it opens; a
	// capture with sound reads the rate as it begins and switches the source on, and off as it ends.
	// While on, the source hands over its sound through DeliverAudioPacket.
	struct AudioSource
	{
		u32 (*GetSampleRate)();
		void (*SetCaptureActive)(bool active);
	};
	// The source from now on (null: none); the table must outlive its registration. Without a source
	// a capture takes its sound at the console's usual 48,000 Hz and switches nothing.
	void SetAudioSource(const AudioSource* source);

	// 64 interleaved stereo frames (128 floats), from the audio source while it is switched on.
	void DeliverAudioPacket(const float* frames);
	// Empties the pipeline (before a GS state is loaded): queued frames are encoded, buffered sound
	// is dropped.
	void Flush();

	// Internal: maps the oldest frame waiting for its copy; entered and left with the capture mutex
	// held in `lock`, which is released while the texture is flushed and mapped.
	void ProcessFramePendingMap(std::unique_lock<std::mutex>& lock);
	// Internal: the body of the encoder thread.
	void EncoderThreadEntryPoint();
} // namespace GSCapture
