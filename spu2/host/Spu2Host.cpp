// The library's SPU2 host layer: the SPU2's reset, its audio output stream and what the virtual
// machine changes about it (speed, pause, volume, mute, configuration). The output stage and the
// state it shares are in spu2/host/Spu2Output.cpp.

#include "spu2/host/Spu2Host.h"
#include "spu2/host/Spu2Output.h"

#include "common/Error.h"
#include "spu2/audio/AudioStream.h"
#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/host/Spu2VMQueries.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/Host.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
	using Spu2Output::s_stream;

	const SPU2::VMQueries& VM()
	{
		return SPU2::GetVMQueries();
	}

	bool s_muted = false;
	// Volumes in percent for normal speed and for any other speed.
	u32 s_normal_volume = 100;
	u32 s_fast_volume = 100;
	// Whether the speed the stream's volume was last chosen for is the normal one.
	bool s_stream_at_normal_speed = true;

	// The GS's video capture takes the output's sound through this table.
	constexpr GSCapture::AudioSource AUDIO_SOURCE = {&SPU2::GetConsoleSampleRate, &SPU2::SetAudioCaptureActive};

	bool IsNormalSpeed()
	{
		return VM().target_speed() == 1.0f;
	}

	u32& VolumeForSpeed(bool normal)
	{
		return normal ? s_normal_volume : s_fast_volume;
	}

	// What the stream plays at for the current speed.
	u32 CurrentVolume()
	{
		return s_muted ? 0 : VolumeForSpeed(IsNormalSpeed());
	}

	float NominalRate()
	{
		return VM().is_target_speed_adjusted_to_host() ? VM().target_speed() : 1.0f;
	}

	void ApplyMute(bool muted)
	{
		if (muted)
		{
			VolumeForSpeed(IsNormalSpeed()) = s_stream->GetOutputVolume();
			s_muted = true;
			s_stream->SetOutputVolume(0);
		}
		else
		{
			s_muted = false;
			s_stream->SetOutputVolume(CurrentVolume());
		}
	}

	void InstallMixer()
	{
		spu2Mix = isa_native::spu2Mix;
		ReverbDownsample = isa_native::ReverbDownsample;
		ReverbUpsample = isa_native::ReverbUpsample;
	}

	// Sound RAM and the registers start afresh, with the two silent looping blocks voices rest on
	// (the initial voice start 0x2800 and 0xE870).
	void ClearSpu2()
	{
		std::memset(spu2regs, 0, sizeof(spu2regs));
		std::memset(_spu2mem, 0, sizeof(_spu2mem));
		std::fill_n(GetMemPtr(0x2800), 8, static_cast<u16>(0x0707));
		std::fill_n(GetMemPtr(0xE870), 8, static_cast<u16>(0x0707));
		// Blocks decoded from the RAM just cleared must not play again.
		std::memset(static_cast<void*>(pcm_cache_data), 0, sizeof(pcm_cache_data));
		Spu2Output::Reset();
		Spdif.Info = 0;
		Cores[0].Init(0);
		Cores[1].Init(1);
	}

	void ResetSpu2(bool ps1_mode)
	{
		InstallMixer();
		Spu2Output::DropChunk();
		Spu2Output::s_ps1_mode = ps1_mode;
		if (!ps1_mode)
			ClearSpu2();
	}
} // namespace

bool SPU2::Open()
{
	SPU2SetOutput(spu2Output);
	GSCapture::SetAudioSource(&AUDIO_SOURCE);
	lClocks = psxRegs.cycle;
	ResetSpu2(false);
	CreateOutputStream();
	return true;
}

void SPU2::Close()
{
	s_stream.reset();
}

void SPU2::Reset(bool ps1_mode)
{
	ResetSpu2(ps1_mode);
	if (s_stream && s_stream->GetSampleRate() == GetConsoleSampleRate())
		return;
	CreateOutputStream();
	// A capture took its audio rate when it began; it cannot go on at another.
	if (Spu2Output::s_capture_active.load(std::memory_order_relaxed))
	{
		ZADA::RunOnGSThread(&GSEndCapture);
		ZADA::WaitGS(false, false, false);
	}
}

u32 SPU2::GetOutputVolume()
{
	return s_stream ? s_stream->GetOutputVolume() : 0;
}

void SPU2::SetOutputVolume(u32 volume)
{
	VolumeForSpeed(IsNormalSpeed()) = volume;
	if (s_stream)
		s_stream->SetOutputVolume(CurrentVolume());
}

bool SPU2::SetOutputMuted(bool muted)
{
	if (!s_stream || (!muted && EmuConfig.SPU2.OutputMuted))
		return false;
	if (muted != s_muted)
		ApplyMute(muted);
	return true;
}

bool SPU2::IsOutputMuted()
{
	return s_muted;
}

void SPU2::SetOutputPaused(bool paused)
{
	if (s_stream)
		s_stream->SetPaused(paused);
}

void SPU2::OnTargetSpeedChanged()
{
	if (!s_stream)
		return;
	// Without stretching, what is buffered would play at the old speed.
	if (!s_stream->IsStretchEnabled())
	{
		s_stream->EmptyBuffer();
		Spu2Output::DropChunk();
	}
	s_stream->SetNominalRate(NominalRate());
	// The volume in effect belongs to the speed being left, which may be of the same kind as the new
	// one (one fast speed for another, or normal speed again).
	const bool normal = IsNormalSpeed();
	if (!s_muted)
	{
		VolumeForSpeed(s_stream_at_normal_speed) = s_stream->GetOutputVolume();
		s_stream->SetOutputVolume(VolumeForSpeed(normal));
	}
	s_stream_at_normal_speed = normal;
}

void SPU2::CreateOutputStream()
{
	const WexloConfig::SPU2Options& opts = EmuConfig.SPU2;
	if (!s_stream)
	{
		s_normal_volume = opts.StandardVolume;
		s_fast_volume = opts.FastForwardVolume;
		s_muted = opts.OutputMuted;
	}
	else
	{
		if (!s_muted)
			VolumeForSpeed(IsNormalSpeed()) = s_stream->GetOutputVolume();
		s_stream.reset();
	}

	const u32 rate = GetConsoleSampleRate();
	Error error;
	s_stream = AudioStream::CreateStream(opts.Backend, rate, opts.StreamParameters, opts.DriverName.c_str(),
		opts.DeviceName.c_str(), opts.SyncMode == SPU2SyncMode::TimeStretch, &error);
	if (!s_stream)
	{
		Host::ReportErrorAsync("Error",
			fmt::format("Failed to create or configure audio stream, falling back to null output. The error was:\n{}",
				error.GetDescription()));
		s_stream = AudioStream::CreateNullStream(rate, opts.StreamParameters.BufferMS);
	}

	s_stream->SetOutputVolume(CurrentVolume());
	s_stream_at_normal_speed = IsNormalSpeed();
	s_stream->SetNominalRate(NominalRate());
	s_stream->SetPaused(VM().is_paused());
}

void SPU2::CheckForConfigChanges(const WexloConfig& old)
{
	const WexloConfig::SPU2Options& opts = EmuConfig.SPU2;
	const WexloConfig::SPU2Options& oldopts = old.SPU2;

	if (opts.OutputMuted != oldopts.OutputMuted && s_stream && s_muted != opts.OutputMuted)
		ApplyMute(opts.OutputMuted);

	const bool normal_changed = opts.StandardVolume != oldopts.StandardVolume;
	const bool fast_changed = opts.FastForwardVolume != oldopts.FastForwardVolume;
	if (normal_changed)
		s_normal_volume = opts.StandardVolume;
	if (fast_changed)
		s_fast_volume = opts.FastForwardVolume;
	if ((normal_changed || fast_changed) && s_stream)
		s_stream->SetOutputVolume(CurrentVolume());

	const bool stretch = opts.SyncMode == SPU2SyncMode::TimeStretch;
	if (opts.Backend != oldopts.Backend || !(opts.StreamParameters == oldopts.StreamParameters) ||
		opts.DriverName != oldopts.DriverName || opts.DeviceName != oldopts.DeviceName)
	{
		CreateOutputStream();
	}
	else if (stretch != (oldopts.SyncMode == SPU2SyncMode::TimeStretch) && s_stream)
	{
		s_stream->SetStretchEnabled(stretch);
	}
}
