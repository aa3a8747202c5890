// The sound output's settings as the configuration stores them: the back ends and their stored
// names, the surround expansion modes and the output stream's parameter record. The audio stream
// (spu2/audio) builds on them; the configuration needs only these to read and write its sound options.
#pragma once

#include "common/Types.h"

#include <cstring>
#include <iterator>
#include <optional>

class SettingsWrapper;

enum class AudioBackend : u8
{
	Null = 0,
	Cubeb = 1,
	SDL = 2,
	Count
};

// The stored name of a back end ("" for a value out of range), and the back end a stored name
// names exactly, if any.
inline const char* GetAudioBackendName(AudioBackend backend)
{
	static constexpr const char* names[] = {"Null", "Cubeb", "SDL"};
	const unsigned index = static_cast<unsigned>(backend);
	return index < std::size(names) ? names[index] : "";
}

inline std::optional<AudioBackend> ParseAudioBackendName(const char* str)
{
	for (unsigned i = 0; i < static_cast<unsigned>(AudioBackend::Count); i++)
	{
		if (std::strcmp(str, GetAudioBackendName(static_cast<AudioBackend>(i))) == 0)
			return static_cast<AudioBackend>(i);
	}
	return std::nullopt;
}

// Channel layout the stereo output is expanded to.
enum class AudioExpansionMode : u8
{
	Disabled,
	StereoLFE,
	Quadraphonic,
	QuadraphonicLFE,
	Surround51,
	Surround71,
	Count
};

struct AudioStreamParameters
{
	AudioExpansionMode ExpansionMode = AudioExpansionMode::Disabled;
	bool OutputLatencyMinimal = false;
	u16 BufferMS = 50;
	u16 OutputLatencyMS = 20;
	u16 StretchSequenceLengthMS = 30;
	u16 StretchSeekWindowMS = 20;
	u16 StretchOverlapMS = 10;
	bool StretchUseQuickSeek = false;
	bool StretchUseAAFilter = false;
	float ExpandCircularWrap = 90.0f;
	float ExpandShift = 0.0f;
	float ExpandDepth = 1.0f;
	float ExpandFocus = 0.0f;
	float ExpandCenterImage = 1.0f;
	float ExpandFrontSeparation = 1.0f;
	float ExpandRearSeparation = 1.0f;
	u16 ExpandBlockSize = 2048;
	u8 ExpandLowCutoff = 40;
	u8 ExpandHighCutoff = 90;

	static const char* const ExpansionModeNames[];

	void LoadSave(SettingsWrapper& wrap, const char* section);
};

bool operator==(const AudioStreamParameters& lhs, const AudioStreamParameters& rhs);
