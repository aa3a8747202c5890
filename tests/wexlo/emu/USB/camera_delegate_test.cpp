// The camera's frame store, fed through its capture entry: scaling, what each format stores, the
// hand-over of each frame at most once, frames larger than the first frame block, and a capture
// thread feeding frames while a reader polls.
#include "wexlo/emu/USB/Camera/CameraDelegate.h"

#include "wexlo/emu/USB/Camera/CameraJPEG.h"
#include "wexlo/emu/USB/Camera/CameraMPEG.h"

#include "../../../common/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace
{

	using Bytes = std::vector<u8>;

	// A BGRA frame with `pad` bytes after each row.
	struct Frame
	{
		int width, height, stride;
		Bytes bgra;

		Frame(int w, int h, int pad = 0)
			: width(w)
			, height(h)
			, stride(w * 4 + pad)
			, bgra(static_cast<size_t>(stride) * h, 0xAB)
		{
		}
		void Set(int x, int y, u8 r, u8 g, u8 b)
		{
			u8* p = &bgra[static_cast<size_t>(y) * stride + x * 4];
			p[0] = b;
			p[1] = g;
			p[2] = r;
			p[3] = 0xFF;
		}
		void Feed(CameraDelegate& cam) const { cam.onFrame(bgra.data(), width, height, stride); }
	};

	Frame Noise(int w, int h, unsigned seed)
	{
		Frame f(w, h);
		std::mt19937 rng(seed);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				f.Set(x, y, rng() & 0xFF, rng() & 0xFF, rng() & 0xFF);
		return f;
	}

	// The RGB24 picture of a frame at its own size.
	Bytes Rgb(const Frame& f)
	{
		Bytes rgb;
		for (int y = 0; y < f.height; y++)
			for (int x = 0; x < f.width; x++)
			{
				const u8* p = &f.bgra[static_cast<size_t>(y) * f.stride + x * 4];
				rgb.insert(rgb.end(), {p[2], p[1], p[0]});
			}
		return rgb;
	}

	Bytes Take(CameraDelegate& cam, size_t capacity = 4 << 20)
	{
		Bytes out(capacity);
		const int n = cam.getImage(out.data(), out.size());
		out.resize(static_cast<size_t>(std::max(n, 0)));
		return out;
	}

	TEST(CameraDelegate, ScalesByNearestNeighbourIntoRgb)
	{
		// Source pixel (x, y) holds R = x, G = y, B = 200; rows padded by 12 bytes.
		Frame src(6, 4, 12);
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 6; x++)
				src.Set(x, y, static_cast<u8>(x), static_cast<u8>(y), 200);
		struct Case
		{
			int width, height;
			std::vector<int> xs, ys; // the source column and row of each output column and row
		};
		const Case cases[] = {
			{3, 2, {0, 2, 4}, {0, 2}},
			{4, 3, {0, 1, 3, 4}, {0, 1, 2}},
			{12, 5, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, {0, 0, 1, 2, 3}},
			{6, 4, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
			CameraDelegate cam;
			cam.setup(c.width, c.height, 0, false);
			Bytes rgb;
			cam.convertBgraToRgb24Scaled(src.bgra.data(), src.width, src.height, src.stride, &rgb);
			ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width * c.height * 3));
			for (int y = 0; y < c.height; y++)
				for (int x = 0; x < c.width; x++)
				{
					const u8* p = &rgb[(static_cast<size_t>(y) * c.width + x) * 3];
					EXPECT_EQ(p[0], c.xs[x]);
					EXPECT_EQ(p[1], c.ys[y]);
					EXPECT_EQ(p[2], 200);
				}
		}

		CameraDelegate cam;
		cam.setup(0, 10, 0, false);
		Bytes rgb(9, 1);
		cam.convertBgraToRgb24Scaled(src.bgra.data(), src.width, src.height, src.stride, &rgb);
		EXPECT_TRUE(rgb.empty());
	}

	// What each format stores for a frame at the camera's own size.
	TEST(CameraDelegate, EachFormatStoresItsEncoding)
	{
		const Frame f = Noise(48, 32, 5);
		const Bytes rgb = Rgb(f);

		CameraDelegate cam;
		for (const bool mirror : {false, true})
		{
			cam.setup(48, 32, CameraDelegate::FORMAT_MPEG, mirror);
			f.Feed(cam);
			Bytes want;
			CameraMPEG::mpeg_write_intra_frame(&want, rgb.data(), 48, 32, mirror);
			EXPECT_EQ(Take(cam), want) << "mirror " << mirror;
		}

		cam.setup(48, 32, CameraDelegate::FORMAT_JPEG, false);
		f.Feed(cam);
		Bytes want(48 * 32 * 3);
		ASSERT_TRUE(CompressCamJPEG(&want, rgb.data(), 48, 32, 80));
		EXPECT_EQ(Take(cam), want);

		// An unknown format stores an empty frame in place of the waiting one.
		cam.setup(48, 32, CameraDelegate::FORMAT_MPEG, false);
		f.Feed(cam);
		cam.setup(48, 32, 7, false);
		f.Feed(cam);
		EXPECT_TRUE(Take(cam).empty());
	}

	// Format 2 on a 160 x 120 picture: samples 4 pixels apart inside the picture, 1 outside it.
	TEST(CameraDelegate, LuminanceTilesSampleInsideAndMarkOutside)
	{
		Frame f(160, 120);
		for (int y = 0; y < 120; y++)
			for (int x = 0; x < 160; x++)
				f.Set(x, y, static_cast<u8>(x), static_cast<u8>(y + 10), static_cast<u8>(x ^ y));
		CameraDelegate cam;
		cam.setup(160, 120, CameraDelegate::FORMAT_LUMA_TILES, true);
		f.Feed(cam);
		const Bytes tiles = Take(cam);
		ASSERT_EQ(tiles.size(), 5120u);

		int outside = 0;
		for (size_t i = 0; i < tiles.size(); i++)
		{
			const int tile = static_cast<int>(i / 64), r = static_cast<int>(i % 64) / 8, c = static_cast<int>(i % 8);
			const int x = 32 * (tile % 10) + 4 * c;
			const int y = 32 * (tile / 10) + 4 * r;
			if (x >= 160 || y >= 120)
			{
				EXPECT_EQ(tiles[i], 1) << i;
				outside++;
				continue;
			}
			const float luma =
				0.299f * static_cast<float>(x) + 0.587f * static_cast<float>(y + 10) + 0.114f * static_cast<float>(x ^ y);
			EXPECT_EQ(tiles[i], static_cast<u8>(luma)) << x << "," << y;
		}
		// 40 sample columns and 30 sample rows lie inside.
		EXPECT_EQ(outside, 5120 - 40 * 30);
	}

	TEST(CameraDelegate, EachFrameIsHandedOutOnce)
	{
		const Frame f = Noise(32, 16, 9);
		CameraDelegate cam;
		Bytes full;

		// Inactive before setup: the frame is dropped.
		f.Feed(cam);
		cam.setup(32, 16, CameraDelegate::FORMAT_MPEG, false);
		EXPECT_TRUE(Take(cam).empty());

		f.Feed(cam);
		full = Take(cam);
		ASSERT_GT(full.size(), 40u);
		EXPECT_TRUE(Take(cam).empty());

		// A smaller capacity takes the beginning; the rest is gone.
		f.Feed(cam);
		EXPECT_EQ(Take(cam, 10), Bytes(full.begin(), full.begin() + 10));
		EXPECT_TRUE(Take(cam).empty());

		// Frames without pixels, or rows shorter than their pixels, are ignored.
		f.Feed(cam);
		cam.onFrame(nullptr, 32, 16, 128);
		cam.onFrame(f.bgra.data(), 32, 0, 128);
		cam.onFrame(f.bgra.data(), 32, 16, 0);
		cam.onFrame(f.bgra.data(), 32, 16, 64);
		EXPECT_EQ(Take(cam), full);

		// After shutdown nothing is stored or handed out.
		cam.shutdown();
		f.Feed(cam);
		EXPECT_EQ(cam.getImage(full.data(), full.size()), 0);
		EXPECT_FALSE(cam.isActive());
	}

	// Every byte the encoder wrote is stored: 640 x 480 noise in formats 0 and 1, 1280 x 960 noise,
	// which codes larger than the first frame block (640 x 480 x 2 bytes), and a 1 x 1 picture, whose
	// stream is longer than its 3 bytes of pixels.
	TEST(CameraDelegate, FramesAreStoredWholeWhateverTheirSize)
	{
		struct Case
		{
			int width, height, format;
			size_t larger_than;
		};
		const Case cases[] = {
			{640, 480, CameraDelegate::FORMAT_MPEG, 0},
			{640, 480, CameraDelegate::FORMAT_JPEG, 0},
			{1280, 960, CameraDelegate::FORMAT_MPEG, CameraDelegate::INITIAL_FRAME_BYTES},
			{1, 1, CameraDelegate::FORMAT_MPEG, 3},
		};
		CameraDelegate cam;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format);
			const Frame f = Noise(c.width, c.height, static_cast<unsigned>(c.width));
			const Bytes rgb = Rgb(f);
			Bytes want;
			if (c.format == CameraDelegate::FORMAT_MPEG)
				CameraMPEG::mpeg_write_intra_frame(&want, rgb.data(), c.width, c.height, false);
			else
				ASSERT_TRUE(CompressCamJPEG(&want, rgb.data(), c.width, c.height, 80));
			EXPECT_GT(want.size(), c.larger_than);

			cam.setup(c.width, c.height, c.format, false);
			f.Feed(cam);
			EXPECT_EQ(Take(cam, 8 << 20), want);
		}
	}

	// A JPEG frame the library refuses stores an empty frame in place of the waiting one.
	TEST(CameraDelegate, RefusedJpegFrameStoresNothing)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				const Frame f = Noise(16, 16, 2);
				CameraDelegate cam;
				cam.setup(16, 16, CameraDelegate::FORMAT_MPEG, false);
				f.Feed(cam);
				cam.setup(0, 16, CameraDelegate::FORMAT_JPEG, false);
				f.Feed(cam);
				u8 buf[64];
				return cam.getImage(buf, sizeof(buf)) == 0 ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("libjpeg fatal error: "), std::string::npos) << child.output;
	}

	// A capture thread stores frames while a reader polls: every frame read is one whole encoding.
	TEST(CameraDelegate, ReaderSeesWholeFramesWhileCaptureRuns)
	{
		const Frame frames[2] = {Noise(64, 48, 21), Noise(64, 48, 22)};
		Bytes encoded[2];
		for (int i = 0; i < 2; i++)
		{
			const Bytes rgb = Rgb(frames[i]);
			CameraMPEG::mpeg_write_intra_frame(&encoded[i], rgb.data(), 64, 48, true);
		}
		ASSERT_NE(encoded[0].size(), encoded[1].size());

		CameraDelegate cam;
		cam.setup(64, 48, CameraDelegate::FORMAT_MPEG, true);
		std::atomic<bool> done{false};
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		std::thread capture(
			[&]
			{
				for (int i = 0; i < 300 && std::chrono::steady_clock::now() < deadline; i++)
					frames[i & 1].Feed(cam);
				done = true;
			});

		int torn = 0;
		Bytes buf(1 << 16);
		while (!done && std::chrono::steady_clock::now() < deadline)
		{
			const int n = cam.getImage(buf.data(), buf.size());
			if (n == 0)
				continue;
			const Bytes got(buf.begin(), buf.begin() + n);
			if (got != encoded[0] && got != encoded[1])
				torn++;
		}
		capture.join();
		frames[0].Feed(cam);
		EXPECT_EQ(Take(cam), encoded[0]);
		EXPECT_EQ(torn, 0);
	}

} // namespace

// A frame size whose buffers cannot be held is refused when set up, with a line saying so, and the
// camera goes on at the size it had: a frame fed on a capture thread is encoded at that size
// instead of failing to allocate there and ending the process.
TEST(CameraDelegate, ASizeTheCaptureCannotHoldIsRefused)
{
	const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
		[]
		{
			CameraDelegate cam;
			if (!cam.setup(64, 48, CameraDelegate::FORMAT_JPEG, false))
				return 1;
			const int refused[][2] = {
				{CameraDelegate::MAX_FRAME_SIDE + 1, 16}, {16, CameraDelegate::MAX_FRAME_SIDE + 1}, {100000, 100000}};
			for (const auto& size : refused)
				if (cam.setup(size[0], size[1], CameraDelegate::FORMAT_JPEG, false))
					return 2;
			if (!cam.isActive())
				return 3;
			const Frame f = Noise(64, 48, 3);
			std::thread capture([&] { f.Feed(cam); });
			capture.join();
			Bytes want(64 * 48 * 3);
			if (!CompressCamJPEG(&want, Rgb(f).data(), 64, 48, 80))
				return 4;
			if (Take(cam) != want)
				return 5;
			// The largest size accepted.
			return cam.setup(CameraDelegate::MAX_FRAME_SIDE, CameraDelegate::MAX_FRAME_SIDE, CameraDelegate::FORMAT_MPEG, false)
				? 0
				: 6;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_NE(child.output.find("Camera: a frame of 100000 x 100000 is larger than the capture can hold"), std::string::npos)
		<< child.output;
}
