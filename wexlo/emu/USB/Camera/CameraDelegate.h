// The host side of an emulated USB camera: takes BGRA frames from a capture source, scales them to
// the size the emulated camera reports, encodes each in the camera's format, and keeps the latest
// encoded frame until a reader takes it (each frame is handed out at most once).
#pragma once

#include "common/Types.h"

#include <atomic>
#include <mutex>
#include <vector>

class CameraDelegate
{
public:
	enum Format : int
	{
		FORMAT_MPEG = 0, // an MPEG intra frame in an IPU stream
		FORMAT_JPEG = 1,
		FORMAT_LUMA_TILES = 2, // 80 tiles of 8 × 8 luminance samples
	};

	static constexpr size_t INITIAL_FRAME_BYTES = 640 * 480 * 2;
	static constexpr size_t LUMA_TILES_BYTES = 5120;
	static constexpr int JPEG_QUALITY = 80;
	// The largest frame side set up: the frame header holds 16 bits a side, and the capture keeps
	// three pictures of the frame's size between frames.
	static constexpr int MAX_FRAME_SIDE = 4096;

	CameraDelegate();
	~CameraDelegate();

	CameraDelegate(const CameraDelegate&) = delete;
	CameraDelegate& operator=(const CameraDelegate&) = delete;

	// Stores the frame settings, then accepts frames. A format other than the three gives empty frames.
	// A side above MAX_FRAME_SIDE is refused with a message (false), and the settings and the active
	// state stay as they were.
	bool setup(int width, int height, int format, bool mirror);
	// Drops frames from now on; getImage answers 0.
	void shutdown();
	bool isActive() const { return m_active.load(std::memory_order_acquire); }

	// The capture source's entry: one BGRA frame (B, G, R, A bytes per pixel, `stride` bytes a
	// row). Ignored without pixels. Frames of one source arrive one after another; frames of
	// several sources are encoded one at a time.
	void onFrame(const u8* bgra, int width, int height, int stride);

	// Replaces the stored frame (length 0: no frame waiting). Only while active.
	void storeFrame(const u8* data, size_t length);
	// Copies up to `capacity` bytes of the waiting frame to `dst` and clears it (what does not fit
	// is lost); the number of bytes copied, 0 when inactive or no frame is waiting.
	int getImage(u8* dst, size_t capacity);

	// Scales a BGRA frame to the frame size by nearest neighbour into RGB24 (`rgb` resized to
	// width × height × 3).
	void convertBgraToRgb24Scaled(const u8* src, int srcWidth, int srcHeight, int stride, std::vector<u8>* rgb) const;
	// Converts, encodes and stores one frame; does nothing unless active.
	void processFrameData(const u8* bgra, int width, int height, int stride);

	// The luminance tiles of an RGB24 picture of width × height: 8 rows of 10 tiles, each 8 × 8
	// samples 4 pixels apart; a sample outside the picture is 1.
	static void WriteLumaTiles(std::vector<u8>* out, const u8* rgb, int width, int height);

private:
	struct Settings
	{
		int width = 0;
		int height = 0;
		int format = 0;
		bool mirror = true;
	};
	Settings CurrentSettings() const;

	// The last encoded frame: `m_buffer` grows to the largest frame stored and keeps that capacity;
	// `m_length` 0 means no frame is waiting.
	std::vector<u8> m_buffer;
	size_t m_length = 0;
	// Guards the stored frame and the settings (a camera may be set up again while frames arrive).
	mutable std::mutex m_mutex;
	Settings m_settings;
	std::atomic<bool> m_active{false};

	// The encoder's working buffers, kept between frames.
	std::mutex m_encode_mutex;
	std::vector<u8> m_rgb;
	std::vector<u8> m_encoded;
};
