// What the capture's own tests reach below its interface: the part-name rule, the audio buffer's
// fill, the folder the FFmpeg libraries are opened from, and the work the encoder thread does on a
// slot.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/GSVector.h"

#include <functional>
#include <string>

namespace GSCapture::Internal
{
	// The FFmpeg library majors this build is compiled against and opens.
	inline constexpr int AVUTIL_MAJOR = 57;
	inline constexpr int AVCODEC_MAJOR = 59;
	inline constexpr int AVFORMAT_MAJOR = 59;
	inline constexpr int SWSCALE_MAJOR = 6;
	inline constexpr int SWRESAMPLE_MAJOR = 4;

	// Loads and binds FFmpeg once; false when a library or function is missing.
	bool LoadFFmpeg();
	// The start and stop of a capture, without the host's notifications; FFmpeg is loaded.
	bool Start(float fps, GSVector2T<int> recommended_resolution, float aspect, std::string filename);
	void Stop();

	// `filename` with the next "_partNNN" number, in the same folder.
	std::string NextPartFileName(std::string_view filename);

	// Stereo frames of sound waiting in the audio buffer.
	u32 GetBufferedAudioFrames();

	// Opens the FFmpeg libraries from `directory` instead of through the loader's search; empty
	// restores the search. Takes effect at the next load.
	void SetLibraryDirectory(std::string directory);

	// Replaces what the encoder thread does with each slot it takes (called without the capture
	// mutex, with the slot's index and time stamp); an empty function restores the encoding.
	using SlotEncoder = std::function<void(u32 slot, s64 pts)>;
	void SetSlotEncoder(SlotEncoder encoder);
	// From a slot encoder: takes `count` frames from the front of the audio buffer, as encoding
	// them would.
	void TakeAudioFrames(u32 count);
} // namespace GSCapture::Internal
