// A camera capture source on the host's V4L2 video devices: opens a device, takes 32-bit BGR frames
// (or YUYV, converted to BGRA), and streams them through mapped buffers on its own thread into a
// CameraDelegate. Nothing in the emulator creates one; a camera device model would.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class CameraDelegate;
class Error;

class CameraCaptureV4L2
{
public:
	// The delegate receives every frame and must outlive the capture.
	explicit CameraCaptureV4L2(CameraDelegate* delegate);
	~CameraCaptureV4L2();

	CameraCaptureV4L2(const CameraCaptureV4L2&) = delete;
	CameraCaptureV4L2& operator=(const CameraCaptureV4L2&) = delete;

	// Opens `path`, asks for frames of about width × height (the device picks the nearest it has)
	// and starts streaming. False, with the reason in `error` and the log, when the device is
	// missing, is no video capture device, offers no usable format or cannot stream; nothing is
	// left open then.
	bool Start(const char* path, int width, int height, Error* error);
	// Stops the thread and releases the device. Harmless when not capturing.
	void Stop();
	// False again once the device stopped delivering (unplugged, failed); Stop still releases it.
	bool IsCapturing() const { return m_running.load(std::memory_order_acquire); }

	// What the device agreed to; 0 when not capturing.
	int FrameWidth() const { return m_width; }
	int FrameHeight() const { return m_height; }
	u32 PixelFormat() const { return m_pixel_format; }

	// BT.601 studio-range YUYV (Y0 U Y1 V per pixel pair) to BGRA with alpha 255; `bgra` holds
	// width × height × 4 bytes. An odd last pixel takes its pair's colour.
	static void ConvertYuyvToBgra(const u8* yuyv, int width, int height, int stride, u8* bgra);

	// The bytes a frame of `format` (one of the taken formats) reads: `stride` bytes a row, the
	// last row only as far as its pixels reach (a YUYV row ends with a whole pair, so an odd
	// width reads two bytes beyond its pixels). 0 when a row of `stride` bytes cannot hold them.
	static size_t FrameBytes(u32 format, int width, int height, int stride);

private:
	struct MappedBuffer
	{
		void* start = nullptr;
		size_t length = 0;
	};

	bool Negotiate(const std::string& path, int width, int height, Error* error);
	bool MapBuffers(const std::string& path, Error* error);
	void Release();
	void CaptureLoop();
	void Deliver(const MappedBuffer& buffer, size_t bytes_used);

	CameraDelegate* m_delegate;
	int m_fd = -1;
	// Written by Stop to end the thread's wait.
	int m_wake_fd = -1;
	std::vector<MappedBuffer> m_buffers;
	bool m_streaming = false;
	int m_width = 0;
	int m_height = 0;
	int m_stride = 0;
	u32 m_pixel_format = 0;
	std::vector<u8> m_bgra;
	std::thread m_thread;
	std::atomic<bool> m_running{false};
};
