// The V4L2 capture source: its refusal of paths that are no usable camera (each with its reason,
// leaving nothing open), its YUYV conversion, and, where the host has a camera, frames streamed
// into the frame store.
#include "wexlo/emu/USB/Camera/CameraV4L2.h"

#include "wexlo/emu/USB/Camera/CameraDelegate.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

	int OpenDescriptors()
	{
		int n = 0;
		for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
		{
			(void)e;
			n++;
		}
		return n;
	}

	TEST(CameraV4L2, RefusesWhatIsNoUsableCamera)
	{
		const std::string dir = testing::TempDir() + "camera_v4l2_refusals";
		std::filesystem::create_directories(dir);
		const std::string file = dir + "/frames.raw";
		if (FILE* f = std::fopen(file.c_str(), "wb"))
		{
			std::fputs("not a camera", f);
			std::fclose(f);
		}

		struct Case
		{
			std::string path;
			const char* reason;
		};
		std::vector<Case> cases = {
			{dir + "/video9", "no such camera device"},
			{dir, "cannot open the camera device"},
			{file, "not a video device"},
		};
		if (access("/dev/null", R_OK | W_OK) == 0)
			cases.push_back({"/dev/null", "not a V4L2 device"});

		CameraDelegate cam;
		cam.setup(64, 48, CameraDelegate::FORMAT_MPEG, false);
		CameraCaptureV4L2 capture(&cam);
		const int before = OpenDescriptors();
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.path);
			Error error;
			EXPECT_FALSE(capture.Start(c.path.c_str(), 64, 48, &error));
			EXPECT_NE(error.GetDescription().find(c.path), std::string::npos) << error.GetDescription();
			EXPECT_NE(error.GetDescription().find(c.reason), std::string::npos) << error.GetDescription();
			EXPECT_FALSE(capture.IsCapturing());
			EXPECT_EQ(capture.FrameWidth(), 0);
			EXPECT_EQ(OpenDescriptors(), before);
		}
		// Refused without an error record as well.
		EXPECT_FALSE(capture.Start((dir + "/video9").c_str(), 64, 48, nullptr));
		capture.Stop();
		std::filesystem::remove_all(dir);
	}

	TEST(CameraV4L2, YuyvConvertsToBgraInTheStudioRange)
	{
		struct Case
		{
			u8 y, u, v;
			u8 b, g, r;
		};
		const Case cases[] = {
			{16, 128, 128, 0, 0, 0},
			{235, 128, 128, 255, 255, 255},
			{126, 128, 128, 128, 128, 128},
			{81, 90, 240, 0, 0, 255},
			{145, 54, 34, 1, 255, 0},
			{41, 240, 110, 255, 0, 0},
			{0, 0, 255, 0, 0, 184},
			{255, 255, 0, 255, 255, 74},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
			// Three pixels: a pair sharing U and V, then an odd last pixel taking the next pair's colour.
			const u8 row[8] = {c.y, c.u, c.y, c.v, c.y, c.u, 0, c.v};
			u8 bgra[12];
			CameraCaptureV4L2::ConvertYuyvToBgra(row, 3, 1, 8, bgra);
			for (int px = 0; px < 3; px++)
			{
				EXPECT_NEAR(bgra[px * 4 + 0], c.b, 1) << px;
				EXPECT_NEAR(bgra[px * 4 + 1], c.g, 1) << px;
				EXPECT_NEAR(bgra[px * 4 + 2], c.r, 1) << px;
				EXPECT_EQ(bgra[px * 4 + 3], 0xFF);
			}
		}

		// Rows are read `stride` apart and written packed.
		const u8 two_rows[16] = {16, 128, 16, 128, 9, 9, 9, 9, 235, 128, 235, 128, 9, 9, 9, 9};
		u8 out[16];
		CameraCaptureV4L2::ConvertYuyvToBgra(two_rows, 2, 2, 8, out);
		EXPECT_EQ(out[0], 0);
		EXPECT_EQ(out[4], 0);
		EXPECT_EQ(out[8], 255);
		EXPECT_EQ(out[12], 255);
	}

	// The bytes a frame must hold before it is delivered: a row of an odd-width YUYV frame ends with
	// a whole pair, so a device whose rows hold only 2 bytes a pixel is refused, and a frame of the
	// computed size converts without reading past it (under ASan).
	TEST(CameraV4L2, FrameSizeCoversWhatTheConverterReads)
	{
		struct Case
		{
			u32 format;
			int width, height, stride;
			size_t bytes;
		};
		const Case cases[] = {
			{V4L2_PIX_FMT_XBGR32, 4, 2, 16, 32},
			{V4L2_PIX_FMT_XBGR32, 4, 2, 20, 36},
			{V4L2_PIX_FMT_XBGR32, 4, 2, 12, 0},
			{V4L2_PIX_FMT_YUYV, 4, 2, 8, 16},
			{V4L2_PIX_FMT_YUYV, 3, 2, 10, 18},
			{V4L2_PIX_FMT_YUYV, 3, 2, 6, 0},
			{V4L2_PIX_FMT_YUYV, 0, 2, 8, 0},
			{V4L2_PIX_FMT_YUYV, 4, 0, 8, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
			EXPECT_EQ(CameraCaptureV4L2::FrameBytes(c.format, c.width, c.height, c.stride), c.bytes);
		}

		const size_t bytes = CameraCaptureV4L2::FrameBytes(V4L2_PIX_FMT_YUYV, 3, 2, 10);
		ASSERT_EQ(bytes, 18u);
		std::vector<u8> frame(bytes, 128);
		std::vector<u8> bgra(3 * 2 * 4);
		CameraCaptureV4L2::ConvertYuyvToBgra(frame.data(), 3, 2, 10, bgra.data());
		EXPECT_EQ(bgra[5 * 4 + 3], 0xFF);
	}

	// Only where the host has a camera: frames reach the store, and Stop ends the thread.
	TEST(CameraV4L2, StreamsFramesFromAHostCamera)
	{
		CameraDelegate cam;
		cam.setup(160, 120, CameraDelegate::FORMAT_LUMA_TILES, false);
		CameraCaptureV4L2 capture(&cam);
		std::string opened;
		for (int i = 0; i < 8 && opened.empty(); i++)
		{
			const std::string path = "/dev/video" + std::to_string(i);
			if (access(path.c_str(), F_OK) == 0 && capture.Start(path.c_str(), 320, 240, nullptr))
				opened = path;
		}
		if (opened.empty())
			GTEST_SKIP() << "no V4L2 camera on this host";

		EXPECT_GT(capture.FrameWidth(), 0);
		std::vector<u8> frame(8192);
		int n = 0;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (n == 0 && std::chrono::steady_clock::now() < deadline)
		{
			n = cam.getImage(frame.data(), frame.size());
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		capture.Stop();
		EXPECT_FALSE(capture.IsCapturing());
		EXPECT_EQ(n, static_cast<int>(CameraDelegate::LUMA_TILES_BYTES)) << opened;
	}

} // namespace
