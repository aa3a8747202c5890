/*
 * Captures frames from a V4L2 device on a worker thread and hands them to a delegate as 32-bit BGR
 * pictures. Start opens the device, agrees on a format, maps and queues the buffers, turns
 * streaming on and only then starts the thread. That thread waits on the device and on a wake-up
 * descriptor, takes a filled buffer, delivers it and queues it again. The descriptors, mappings
 * and frame geometry are set before the thread exists and released after it is joined, so they
 * need no lock; the running flag is the one atomic.
 */
#include "wexlo/emu/USB/Camera/CameraV4L2.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Threading.h"
#include "wexlo/emu/USB/Camera/CameraDelegate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	constexpr u32 BUFFER_COUNT = 4;
	// The thread looks at its wake-up descriptor at least this often, even from a stalled device.
	constexpr int POLL_TIMEOUT_MS = 1000;

	// Pixel formats in order of preference: 32-bit BGR in memory order B, G, R, x needs no
	// conversion; YUYV is what nearly every USB camera offers.
	constexpr u32 PREFERRED_FORMATS[] = {V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_BGR32, V4L2_PIX_FMT_YUYV};

	// Feeds only the default stride in Negotiate. Any format other than YUYV counts as four bytes,
	// which holds for the rest of PREFERRED_FORMATS.
	int BytesPerPixel(u32 format)
	{
		return format == V4L2_PIX_FMT_YUYV ? 2 : 4;
	}

	// What one row of pixels occupies: YUYV codes pixels in pairs of four bytes.
	size_t RowSpan(u32 format, int width)
	{
		// A YUYV row of 5 pixels takes (5 + 1) / 2 * 4 = 12 bytes, three whole pairs; a 32-bit row
		// of 5 takes 20.
		const size_t w = static_cast<size_t>(width);
		return format == V4L2_PIX_FMT_YUYV ? (w + 1) / 2 * 4 : w * 4;
	}

	// Repeats a call that a signal interrupted, so a failure seen by the callers is a real one.
	// errno is left as the last ioctl set it, and callers read it at once.
	int Xioctl(int fd, unsigned long request, void* arg)
	{
		int r;
		do
			r = ::ioctl(fd, request, arg);
		while (r == -1 && errno == EINTR);
		return r;
	}

	// Returns false so that a failing step can log, fill `error` and leave in one statement. The
	// log line comes first because the message is moved from afterwards.
	bool Refuse(Error* error, std::string message)
	{
		Console.Error("(Camera) %s", message.c_str());
		Error::SetString(error, std::move(message));
		return false;
	}

	// strerror's buffer is shared between threads; the category's text is not.
	std::string ErrnoText(int err)
	{
		return std::error_code(err, std::generic_category()).message();
	}

	// Conversion overshoots for strong colours: y = 235, v = 240 gives a red of (65262 + 45808 +
	// 128) >> 8 = 434, which has to saturate at 255 rather than wrap.
	u8 Clamp8(int v)
	{
		return static_cast<u8>(std::clamp(v, 0, 255));
	}

	// Fixed-point conversion with factors scaled by 256; the added 128 rounds before the shift.
	// With neutral chroma (128), y = 16 gives 0 and y = 235 gives (298 * 219 + 128) >> 8 = 255.
	// Bytes go out as B, G, R, alpha.
	void YuvToBgra(int y, int u, int v, u8* out)
	{
		const int c = 298 * (y - 16);
		const int d = u - 128;
		const int e = v - 128;
		out[0] = Clamp8((c + 516 * d + 128) >> 8);
		out[1] = Clamp8((c - 100 * d - 208 * e + 128) >> 8);
		out[2] = Clamp8((c + 409 * e + 128) >> 8);
		out[3] = 0xFF;
	}
} // namespace

CameraCaptureV4L2::CameraCaptureV4L2(CameraDelegate* delegate)
	: m_delegate(delegate)
{
}

CameraCaptureV4L2::~CameraCaptureV4L2()
{
	// The thread uses this object's members, and destroying a joinable std::thread ends the
	// program, so it is joined here.
	Stop();
}

void CameraCaptureV4L2::ConvertYuyvToBgra(const u8* yuyv, int width, int height, int stride, u8* bgra)
{
	for (int y = 0; y < height; y++)
	{
		const u8* in = yuyv + static_cast<size_t>(y) * static_cast<size_t>(stride);
		u8* out = bgra + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
		for (int x = 0; x < width; x += 2)
		{
			// Two bytes per pixel put the pair of x = 2 at byte 4. Both pixels share U (byte 1)
			// and V (byte 3) and differ only in their Y.
			const u8* pair = in + static_cast<size_t>(x) * 2;
			YuvToBgra(pair[0], pair[1], pair[3], out + static_cast<size_t>(x) * 4);
			if (x + 1 < width)
				YuvToBgra(pair[2], pair[1], pair[3], out + static_cast<size_t>(x + 1) * 4);
		}
	}
}

// Both Negotiate, to reject a stride, and Deliver, to check a filled buffer, rely on this. For
// YUYV at 640x480 with a stride of 1300 it gives 1300 * 479 + 1280 = 623980.
size_t CameraCaptureV4L2::FrameBytes(u32 format, int width, int height, int stride)
{
	if (width <= 0 || height <= 0 || stride <= 0)
		return 0;
	const size_t span = RowSpan(format, width);
	if (static_cast<size_t>(stride) < span)
		return 0;
	return static_cast<size_t>(stride) * static_cast<size_t>(height - 1) + span;
}

bool CameraCaptureV4L2::Start(const char* path, int width, int height, Error* error)
{
	// A thread that ended by itself stays joinable, so after a device failure Stop has to run
	// before a new Start is accepted.
	if (m_thread.joinable())
		return Refuse(error, fmt::format("{}: the camera is already capturing", path));

	const std::string name(path);
	// Non-blocking mode makes VIDIOC_DQBUF return EAGAIN when no frame is ready, so the thread
	// only ever waits in poll, where Stop can reach it.
	m_fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (m_fd < 0)
	{
		const int err = errno;
		if (err == ENOENT)
			return Refuse(error, fmt::format("{}: no such camera device", name));
		return Refuse(error, fmt::format("{}: cannot open the camera device: {}", name, ErrnoText(err)));
	}

	if (!Negotiate(name, width, height, error) || !MapBuffers(name, error))
	{
		Release();
		return false;
	}

	m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	if (m_wake_fd < 0 || Xioctl(m_fd, VIDIOC_STREAMON, &type) < 0)
	{
		// Saved before Release, whose own system calls may overwrite errno.
		const int err = errno;
		Release();
		return Refuse(error, fmt::format("{}: cannot start streaming: {}", name, ErrnoText(err)));
	}
	m_streaming = true;
	// Sized once before the thread starts, so Deliver converts without allocating. The 32-bit
	// formats are passed on straight from the mapping and need no buffer.
	m_bgra.resize(m_pixel_format == V4L2_PIX_FMT_YUYV ? static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4 : 0);

	DevCon.WriteLn("(Camera) %s: capturing %dx%d", name.c_str(), m_width, m_height);
	// Set before the thread exists; set afterwards, it could overwrite the false of a loop that
	// had already ended.
	m_running.store(true, std::memory_order_release);
	m_thread = std::thread(
		[this]
		{
			CaptureLoop();
			m_running.store(false, std::memory_order_release);
		});
	return true;
}

// Queries and configures the open device. The geometry members are written only after every check
// has passed.
bool CameraCaptureV4L2::Negotiate(const std::string& path, int width, int height, Error* error)
{
	struct stat st;
	if (::fstat(m_fd, &st) != 0 || !S_ISCHR(st.st_mode))
		return Refuse(error, fmt::format("{}: not a video device", path));

	v4l2_capability cap{};
	if (Xioctl(m_fd, VIDIOC_QUERYCAP, &cap) < 0)
		return Refuse(error, fmt::format("{}: not a V4L2 device: {}", path, ErrnoText(errno)));
	// `capabilities` describes the whole physical device, `device_caps` the opened node. The
	// node's own set is used when the driver reports one.
	const u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
	if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
		return Refuse(error, fmt::format("{}: the device does not capture video", path));
	if (!(caps & V4L2_CAP_STREAMING))
		return Refuse(error, fmt::format("{}: the device cannot stream", path));

	// The device's formats, by the order of preference.
	u32 chosen = 0;
	// One past the last rank means nothing found yet. A format outside the list gets the same rank
	// from std::find and so never wins, while a device listing YUYV (3) before XBGR32 (0) ends up
	// with XBGR32.
	size_t chosen_rank = std::size(PREFERRED_FORMATS);
	for (u32 index = 0;; index++)
	{
		v4l2_fmtdesc desc{};
		desc.index = index;
		desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		if (Xioctl(m_fd, VIDIOC_ENUM_FMT, &desc) < 0)
			break;
		const auto it = std::find(std::begin(PREFERRED_FORMATS), std::end(PREFERRED_FORMATS), desc.pixelformat);
		const size_t rank = static_cast<size_t>(it - std::begin(PREFERRED_FORMATS));
		if (rank < chosen_rank)
		{
			chosen_rank = rank;
			chosen = desc.pixelformat;
		}
	}
	if (chosen == 0)
		return Refuse(error, fmt::format("{}: the device offers neither 32-bit BGR nor YUYV frames", path));

	v4l2_format format{};
	format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	format.fmt.pix.width = static_cast<u32>(std::max(width, 1));
	format.fmt.pix.height = static_cast<u32>(std::max(height, 1));
	format.fmt.pix.pixelformat = chosen;
	format.fmt.pix.field = V4L2_FIELD_NONE;
	// The driver rewrites `format` with what it settled on, so size, stride and pixel format are
	// read back from it below.
	if (Xioctl(m_fd, VIDIOC_S_FMT, &format) < 0)
		return Refuse(error, fmt::format("{}: cannot set the frame format: {}", path, ErrnoText(errno)));

	const u32 bpp = static_cast<u32>(BytesPerPixel(chosen));
	const u32 w = format.fmt.pix.width;
	const u32 h = format.fmt.pix.height;
	u32 stride = format.fmt.pix.bytesperline ? format.fmt.pix.bytesperline : w * bpp;
	// A format the driver swapped for another, or a size no frame could hold, is not taken.
	if (format.fmt.pix.pixelformat != chosen || w == 0 || h == 0 || w > 16384 || h > 16384 ||
		FrameBytes(chosen, static_cast<int>(w), static_cast<int>(h), static_cast<int>(stride)) == 0 ||
		(chosen == V4L2_PIX_FMT_YUYV && (stride % 2) != 0))
		return Refuse(error, fmt::format("{}: the device gave an unusable frame format", path));

	m_pixel_format = chosen;
	m_width = static_cast<int>(w);
	m_height = static_cast<int>(h);
	m_stride = static_cast<int>(stride);
	return true;
}

bool CameraCaptureV4L2::MapBuffers(const std::string& path, Error* error)
{
	v4l2_requestbuffers req{};
	req.count = BUFFER_COUNT;
	req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	req.memory = V4L2_MEMORY_MMAP;
	if (Xioctl(m_fd, VIDIOC_REQBUFS, &req) < 0)
		return Refuse(error, fmt::format("{}: the device cannot stream through mapped buffers: {}", path, ErrnoText(errno)));
	// The driver may change the requested count. With a single buffer it would have none to fill
	// while the delegate holds that one.
	if (req.count < 2)
		return Refuse(error, fmt::format("{}: the device gave too few buffers", path));

	const size_t frame_bytes = static_cast<size_t>(m_stride) * static_cast<size_t>(m_height);
	for (u32 i = 0; i < req.count; i++)
	{
		v4l2_buffer buf{};
		buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		buf.memory = V4L2_MEMORY_MMAP;
		buf.index = i;
		if (Xioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0)
			return Refuse(error, fmt::format("{}: cannot query buffer {}: {}", path, i, ErrnoText(errno)));
		if (buf.length < frame_bytes)
			return Refuse(error, fmt::format("{}: buffer {} is smaller than a frame", path, i));
		void* start = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
		if (start == MAP_FAILED)
			return Refuse(error, fmt::format("{}: cannot map buffer {}: {}", path, i, ErrnoText(errno)));
		// Recorded before it is queued, so Release unmaps it even if queuing fails. Its place in
		// the vector equals the driver's index, which CaptureLoop uses for lookup.
		m_buffers.push_back({start, buf.length});
		if (Xioctl(m_fd, VIDIOC_QBUF, &buf) < 0)
			return Refuse(error, fmt::format("{}: cannot queue buffer {}: {}", path, i, ErrnoText(errno)));
	}
	return true;
}

// The thread must be gone before Release closes the descriptors and unmaps the buffers it reads.
// Not to be called from the delegate's onFrame, since a thread cannot join itself.
void CameraCaptureV4L2::Stop()
{
	if (m_thread.joinable())
	{
		// An eventfd takes writes of exactly eight bytes. CaptureLoop never reads the counter, so
		// the descriptor stays readable until the loop sees it.
		const u64 one = 1;
		[[maybe_unused]] const ssize_t written = ::write(m_wake_fd, &one, sizeof(one));
		m_thread.join();
	}
	Release();
}

// Undoes whatever part of Start was reached and can run repeatedly, as each step checks its own
// state. Streaming stops before the buffers are unmapped, and they are unmapped before the driver
// is asked to free them.
void CameraCaptureV4L2::Release()
{
	if (m_streaming)
	{
		v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		Xioctl(m_fd, VIDIOC_STREAMOFF, &type);
		m_streaming = false;
	}
	for (const MappedBuffer& b : m_buffers)
		::munmap(b.start, b.length);
	m_buffers.clear();
	if (m_fd >= 0)
	{
		// Frees the driver's buffers before the descriptor goes.
		v4l2_requestbuffers req{};
		// `count` stays 0, which turns the request into one that frees the buffers.
		req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		req.memory = V4L2_MEMORY_MMAP;
		Xioctl(m_fd, VIDIOC_REQBUFS, &req);
		::close(m_fd);
		m_fd = -1;
	}
	if (m_wake_fd >= 0)
	{
		::close(m_wake_fd);
		m_wake_fd = -1;
	}
	m_width = 0;
	m_height = 0;
	m_stride = 0;
	m_pixel_format = 0;
}

// Runs on the capture thread, and the delegate is called synchronously. The pixels hold only for
// that call: the mapped buffer is queued again afterwards, and m_bgra is overwritten by the next
// frame.
void CameraCaptureV4L2::Deliver(const MappedBuffer& buffer, size_t bytes_used)
{
	// A short frame (a driver that filled less than a frame) is skipped rather than read past.
	const size_t needed = FrameBytes(m_pixel_format, m_width, m_height, m_stride);
	if (bytes_used < needed || buffer.length < needed)
		return;
	const u8* pixels = static_cast<const u8*>(buffer.start);
	if (m_pixel_format == V4L2_PIX_FMT_YUYV)
	{
		ConvertYuyvToBgra(pixels, m_width, m_height, m_stride, m_bgra.data());
		m_delegate->onFrame(m_bgra.data(), m_width, m_height, m_width * 4);
	}
	else
	{
		m_delegate->onFrame(pixels, m_width, m_height, m_stride);
	}
}

void CameraCaptureV4L2::CaptureLoop()
{
	Threading::SetNameOfCurrentThread("Camera Capture");
	for (;;)
	{
		pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
		const int r = ::poll(fds, 2, POLL_TIMEOUT_MS);
		if (r < 0)
		{
			if (errno == EINTR)
				continue;
			Console.Error("(Camera) waiting for a frame failed: %s", ErrnoText(errno).c_str());
			return;
		}
		// Checked ahead of the device, so Stop takes effect even when frames are always ready.
		if (fds[1].revents)
			return;
		if (r == 0)
			continue;
		if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
		{
			Console.Error("(Camera) the camera device stopped delivering frames");
			return;
		}

		v4l2_buffer buf{};
		buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
		buf.memory = V4L2_MEMORY_MMAP;
		if (Xioctl(m_fd, VIDIOC_DQBUF, &buf) < 0)
		{
			// poll reported the device, but no filled buffer was there; the loop waits again.
			if (errno == EAGAIN)
				continue;
			Console.Error("(Camera) taking a frame failed: %s", ErrnoText(errno).c_str());
			return;
		}
		// A driver that fills no count reports the whole buffer.
		if (buf.index < m_buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR))
			Deliver(m_buffers[buf.index], buf.bytesused ? buf.bytesused : m_buffers[buf.index].length);
		// Damaged and short frames are returned too; a buffer kept back would leave the driver one
		// fewer to fill.
		if (Xioctl(m_fd, VIDIOC_QBUF, &buf) < 0)
		{
			Console.Error("(Camera) returning a frame buffer failed: %s", ErrnoText(errno).c_str());
			return;
		}
	}
}
