// The library's SPU2 host layer, which the virtual machine drives: opening, resetting and closing the
// SPU2 with its audio output stream, the output volume per emulation speed, mute, pause and
// configuration changes (spu2/host/Spu2Host.cpp). On opening it hands the SPU2 core its entries
// (spu2/Host.h): the library's IOP-side interrupt requests and its own output stage.
#pragma once

#include "common/Types.h"
#include "spu2/host/Spu2Output.h"

class AudioStream;
struct WexloConfig;

namespace SPU2
{
	// Resets the SPU2 (as Reset(false), with the clock taken from the IOP's counter) and creates the
	// output stream, and registers the output as the GS capture's audio source. Always true: a stream
	// that cannot be made is replaced by the null stream.
	bool Open();
	// Destroys the output stream.
	void Close();
	// ps1_mode false: sound RAM, registers and both cores start afresh. ps1_mode true (the IOP
	// restarted in PlayStation mode): everything is kept and only the output rate changes. The
	// stream is re-created when its rate is not the console's rate; a capture running then ends.
	void Reset(bool ps1_mode);

	bool IsRunningPSXMode();
	// 44,100 Hz in PlayStation mode, else 48,000 Hz.
	inline u32 GetConsoleSampleRate()
	{
		return Spu2Output::s_ps1_mode ? 44100 : 48000;
	}

	// The stream's volume in percent (0 without a stream, and while muted).
	u32 GetOutputVolume();
	// Sets the volume of the current speed (normal or fast-forward) and, unless muted, applies it.
	void SetOutputVolume(u32 volume);
	// False without a stream, or for an unmute while the configuration keeps the output muted.
	bool SetOutputMuted(bool muted);
	bool IsOutputMuted();
	void SetOutputPaused(bool paused);
	// While active, every output chunk also goes to the GS capture.
	inline void SetAudioCaptureActive(bool active)
	{
		Spu2Output::s_capture_active.store(active, std::memory_order_relaxed);
	}

	// The VM's speed changed: the stream takes the new nominal rate and the volume of the new speed.
	void OnTargetSpeedChanged();
	// Applies what changed in EmuConfig's SPU2 group since `old`.
	void CheckForConfigChanges(const WexloConfig& old);
	// (Re)creates the output stream from EmuConfig's SPU2 group at the console's rate.
	void CreateOutputStream();

	namespace Internal
	{
		// The stream the host layer owns, or null: for tests to look at.
		AudioStream* GetOutputStream();
	} // namespace Internal
} // namespace SPU2
