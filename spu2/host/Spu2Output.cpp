// The SPU2 host layer's output stage: each mixer sample clamped, scaled to float and freed of its DC
// offset, collected into chunks of 64 stereo frames for the output stream. With it the state the rest of the host layer shares.

#include "spu2/host/Spu2Output.h"

#include "spu2/audio/AudioStream.h"
#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/GS/GSCapture.h"

#include <algorithm>
#include <iterator>

namespace
{
	struct FloatPair
	{
		float Left;
		float Right;
	};

	// 64 interleaved stereo frames on their way to the stream.
	float s_chunk[AudioStream::CHUNK_SIZE * 2];
	u32 s_chunk_fill = 0;
	// The DC filter's previous input and output.
	FloatPair DCFilterIn{};
	FloatPair DCFilterOut{};
} // namespace

std::unique_ptr<AudioStream> Spu2Output::s_stream;

void Spu2Output::DropChunk()
{
	s_chunk_fill = 0;
}

void Spu2Output::Reset()
{
	s_chunk_fill = 0;
	DCFilterIn = {};
	DCFilterOut = {};
}

bool SPU2::IsRunningPSXMode()
{
	return Spu2Output::s_ps1_mode;
}

AudioStream* SPU2::Internal::GetOutputStream()
{
	return Spu2Output::s_stream.get();
}

void spu2Output(StereoOut32 out)
{
	const float xl = static_cast<float>(std::clamp(out.Left, -0x8000, 0x7FFF)) / 32767.0f;
	const float xr = static_cast<float>(std::clamp(out.Right, -0x8000, 0x7FFF)) / 32767.0f;
	const float yl = xl - DCFilterIn.Left + 0.995f * DCFilterOut.Left;
	const float yr = xr - DCFilterIn.Right + 0.995f * DCFilterOut.Right;
	DCFilterIn = {xl, xr};
	DCFilterOut = {yl, yr};

	s_chunk[s_chunk_fill++] = yl;
	s_chunk[s_chunk_fill++] = yr;
	if (s_chunk_fill < std::size(s_chunk))
		return;
	s_chunk_fill = 0;
	if (Spu2Output::s_stream)
		Spu2Output::s_stream->WriteChunk(s_chunk);
	if (Spu2Output::s_capture_active.load(std::memory_order_relaxed))
		GSCapture::DeliverAudioPacket(s_chunk);
}
