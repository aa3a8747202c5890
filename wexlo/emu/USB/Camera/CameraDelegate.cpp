/*
 * Turns frames pushed by a capture source into the one encoded picture that a reader polls for.
 * onFrame checks the geometry, processFrameData scales and encodes into the working buffers under
 * m_encode_mutex, and storeFrame copies the result under m_mutex, from where getImage takes it.
 * m_mutex is held only for short copies inside the encode lock, so a reader does not wait for an
 * encoder. A new frame replaces one not yet read.
 */
#include "wexlo/emu/USB/Camera/CameraDelegate.h"

#include "wexlo/emu/USB/Camera/CameraJPEG.h"
#include "wexlo/emu/USB/Camera/CameraMPEG.h"

#include "common/Console.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
	size_t PixelCount(int width, int height)
	{
		if (width <= 0 || height <= 0)
			return 0;
		return static_cast<size_t>(width) * static_cast<size_t>(height);
	}

	void ScaleBgraToRgb24(const u8* src, int srcWidth, int srcHeight, int stride, int width, int height, std::vector<u8>* rgb)
	{
		rgb->resize(PixelCount(width, height) * 3);
		if (width <= 0 || height <= 0)
			return;
		u8* dst = rgb->data();
		for (int y = 0; y < height; y++)
		{
			// Truncation keeps the index below srcHeight: scaling 480 rows to 240 maps y 100 to
			// 200 and the last, 239, to 478. The product is formed in 64 bits so that it cannot
			// overflow before the division.
			const s64 sy = static_cast<s64>(y) * srcHeight / height;
			const u8* line = src + sy * stride;
			for (int x = 0; x < width; x++)
			{
				const s64 sx = static_cast<s64>(x) * srcWidth / width;
				const u8* px = line + sx * 4;
				dst[0] = px[2];
				dst[1] = px[1];
				dst[2] = px[0];
				dst += 3;
			}
		}
	}
} // namespace

CameraDelegate::CameraDelegate()
	: m_buffer(INITIAL_FRAME_BYTES, 0)
{
}

CameraDelegate::~CameraDelegate() = default;

bool CameraDelegate::setup(int width, int height, int format, bool mirror)
{
	// Refused here rather than found out on the capture thread, where the buffers of the first frame
	// would fail to allocate with nothing to catch it.
	if (width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE)
	{
		Console.Error("Camera: a frame of %d x %d is larger than the capture can hold (at most %d x %d).", width, height,
			MAX_FRAME_SIDE, MAX_FRAME_SIDE);
		return false;
	}
	{
		std::lock_guard lock(m_mutex);
		m_settings = Settings{width, height, format, mirror};
	}
	// Published after the settings, so that a thread that sees this store also finds the settings
	// of this call or a later one.
	m_active.store(true, std::memory_order_release);
	return true;
}

void CameraDelegate::shutdown()
{
	m_active.store(false, std::memory_order_release);
}

CameraDelegate::Settings CameraDelegate::CurrentSettings() const
{
	std::lock_guard lock(m_mutex);
	return m_settings;
}

void CameraDelegate::onFrame(const u8* bgra, int width, int height, int stride)
{
	if (!bgra || width <= 0 || height <= 0 || stride <= 0)
		return;
	// A row shorter than its pixels would make the scaler read past the frame.
	if (static_cast<s64>(stride) < static_cast<s64>(width) * 4)
		return;
	processFrameData(bgra, width, height, stride);
}

void CameraDelegate::storeFrame(const u8* data, size_t length)
{
	if (!isActive())
		return;
	std::lock_guard lock(m_mutex);
	if (length > m_buffer.size())
		m_buffer.resize(length);
	if (length > 0)
		std::memcpy(m_buffer.data(), data, length);
	m_length = length;
}

int CameraDelegate::getImage(u8* dst, size_t capacity)
{
	if (!isActive())
		return 0;
	std::lock_guard lock(m_mutex);
	// With 1500 bytes waiting and room for 1000, 1000 are copied and the other 500 go when
	// m_length is cleared; INT_MAX keeps the count within the return type.
	const size_t n = std::min({capacity, m_length, static_cast<size_t>(INT_MAX)});
	if (n > 0)
		std::memcpy(dst, m_buffer.data(), n);
	m_length = 0;
	return static_cast<int>(n);
}

void CameraDelegate::convertBgraToRgb24Scaled(const u8* src, int srcWidth, int srcHeight, int stride, std::vector<u8>* rgb) const
{
	const Settings s = CurrentSettings();
	ScaleBgraToRgb24(src, srcWidth, srcHeight, stride, s.width, s.height, rgb);
}

void CameraDelegate::WriteLumaTiles(std::vector<u8>* out, const u8* rgb, int width, int height)
{
	out->resize(LUMA_TILES_BYTES);
	u8* dst = out->data();
	for (int tr = 0; tr < 8; tr++)
	{
		for (int tc = 0; tc < 10; tc++)
		{
			for (int r = 0; r < 8; r++)
			{
				for (int c = 0; c < 8; c++)
				{
					// The last sample of a row is at x = 32 * 9 + 4 * 7 = 316 and the last row at
					// y = 252, so the grid spans 320 x 256 whatever the picture's size; a picture
					// 240 high gets 1 from y = 240 on.
					const int x = 32 * tc + 4 * c;
					const int y = 32 * tr + 4 * r;
					if (x >= width || y >= height)
					{
						*dst++ = 1;
						continue;
					}
					const u8* px = rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
					const float luma = 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
					*dst++ = static_cast<u8>(luma);
				}
			}
		}
	}
}

void CameraDelegate::processFrameData(const u8* bgra, int width, int height, int stride)
{
	if (!isActive())
		return;

	// Held until the frame is stored, since every caller shares m_rgb and m_encoded.
	std::lock_guard encode_lock(m_encode_mutex);
	// One set of settings for the whole frame: the picture is converted and encoded at one size.
	const Settings s = CurrentSettings();
	ScaleBgraToRgb24(bgra, width, height, stride, s.width, s.height, &m_rgb);

	switch (s.format)
	{
		case FORMAT_MPEG: CameraMPEG::mpeg_write_intra_frame(&m_encoded, m_rgb.data(), s.width, s.height, s.mirror); break;
		case FORMAT_JPEG:
			m_encoded.resize(PixelCount(s.width, s.height) * 3);
			if (!CompressCamJPEG(&m_encoded, m_rgb.data(), static_cast<unsigned>(std::max(s.width, 0)),
					static_cast<unsigned>(std::max(s.height, 0)), JPEG_QUALITY))
				m_encoded.clear();
			break;
		case FORMAT_LUMA_TILES: WriteLumaTiles(&m_encoded, m_rgb.data(), s.width, s.height); break;
		default: m_encoded.clear(); break;
	}

	// A failed JPEG or an unknown format arrives here empty, and storing length 0 also drops a
	// frame still waiting.
	storeFrame(m_encoded.data(), m_encoded.size());
}
