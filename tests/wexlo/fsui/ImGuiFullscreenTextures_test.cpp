// The widget kit's textures on the CPU test device: SVG rasterising by pixels, the cache keys, the
// loader thread's queues and its shutdown, a device that cannot make or fill textures, textures let
// go of while a frame may still draw them, and the interface's own images.
#include "wexlo/fsui/ImGuiFullscreenTextures.h"
#include "wexlo/fsui/ImGuiFullscreen.h"

#include "common/RGBA8Image.h"
#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "platform/sanitized_build.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace
{
	using namespace ImGuiFullscreen;
	using quorel::testing::RunWithLog;
	using quorel::testing::writeFile;

	// A texture whose uploads fail.
	class UnwritableTexture final : public GSTexture
	{
	public:
		UnwritableTexture(int width, int height, int* live)
			: m_live(live)
		{
			m_dimensions = GSVector2i(width, height);
			m_level_count = 1;
			m_format = Format::RGBA8;
			++*m_live;
		}
		~UnwritableTexture() override { --*m_live; }
		void* GetNativeHandle() const override { return const_cast<UnwritableTexture*>(this); }
		bool Update(const GSVector4i&, const void*, int, int) override { return false; }
		bool Map(GSMap&, const GSVector4i*, int) override { return false; }
		void Unmap() override {}
		void GenerateMipmap() override {}

	private:
		int* m_live;
	};

	// The CPU device, whose textures can be made unwritable on request.
	class TextureDevice final : public GSDeviceCPU
	{
	public:
		bool unwritable = false;
		int unwritable_live = 0;

		GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override
		{
			if (unwritable)
				return new UnwritableTexture(width, height, &unwritable_live);
			return GSDeviceCPU::CreateSurface(usage, width, height, levels, format);
		}
	};

	class UITextures : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			g_gs_device = std::make_unique<TextureDevice>();
		}
		void TearDown() override
		{
			Shutdown(true);
			g_gs_device.reset();
		}

		TextureDevice& Device() { return static_cast<TextureDevice&>(*g_gs_device); }

		std::string Write(const std::string& name, const std::string& text)
		{
			writeFile(tmp / name, text);
			return (tmp / name).string();
		}

		std::string WritePNG(const std::string& name, u32 width, u32 height, u32 colour)
		{
			const std::string path = (tmp / name).string();
			EXPECT_TRUE(RGBA8Image(width, height, std::vector<u32>(width * height, colour)).SaveToFile(path.c_str()));
			return path;
		}

		// Runs frames until `done` holds; false after ten seconds.
		static bool PumpUntil(const std::function<bool()>& done)
		{
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (!done())
			{
				if (std::chrono::steady_clock::now() > deadline)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				UploadAsyncTextures();
			}
			return true;
		}

		static u32 Pixel(const RGBA8Image& image, u32 x, u32 y) { return image.GetPixel(x, y); }

		quorel::testing::TempDir tmp;
	};

	constexpr u32 RED = 0xFF0000FFu, BLUE = 0xFFFF0000u;

	// A 2:1 document whose left half is red and right half blue.
	const char* kHalves =
		"<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
		"<rect width='100' height='100' fill='#ff0000'/><rect x='100' width='100' height='100' fill='#0000ff'/></svg>";

	TEST_F(UITextures, SvgScalingModesByPixels)
	{
		const std::string path = Write("halves.svg", kHalves);

		// Fit: drawn 100 x 50 between transparent bands of 25 rows.
		const std::optional<RGBA8Image> fit = LoadSvgTextureImage(path.c_str(), ImVec2(100, 100), SvgScaling::Fit);
		ASSERT_TRUE(fit);
		ASSERT_EQ(fit->GetWidth(), 100u);
		ASSERT_EQ(fit->GetHeight(), 100u);
		for (u32 y : {0u, 24u, 75u, 99u})
			EXPECT_EQ(Pixel(*fit, 10, y), 0u) << "row " << y;
		for (u32 y : {25u, 50u, 74u})
		{
			EXPECT_EQ(Pixel(*fit, 0, y), RED) << "row " << y;
			EXPECT_EQ(Pixel(*fit, 49, y), RED) << "row " << y;
			EXPECT_EQ(Pixel(*fit, 50, y), BLUE) << "row " << y;
			EXPECT_EQ(Pixel(*fit, 99, y), BLUE) << "row " << y;
		}

		// Zoom: drawn 200 x 100 shifted 50 left, so the middle of the document fills the image.
		const std::optional<RGBA8Image> zoom = LoadSvgTextureImage(path.c_str(), ImVec2(100, 100), SvgScaling::Zoom);
		ASSERT_TRUE(zoom);
		for (u32 y : {0u, 50u, 99u})
		{
			EXPECT_EQ(Pixel(*zoom, 0, y), RED) << "row " << y;
			EXPECT_EQ(Pixel(*zoom, 49, y), RED) << "row " << y;
			EXPECT_EQ(Pixel(*zoom, 50, y), BLUE) << "row " << y;
			EXPECT_EQ(Pixel(*zoom, 99, y), BLUE) << "row " << y;
		}

		// Stretch: the document squeezed into the square, every pixel covered.
		const std::optional<RGBA8Image> stretch = LoadSvgTextureImage(path.c_str(), ImVec2(100, 100), SvgScaling::Stretch);
		ASSERT_TRUE(stretch);
		for (u32 y : {0u, 99u})
		{
			EXPECT_EQ(Pixel(*stretch, 0, y), RED);
			EXPECT_EQ(Pixel(*stretch, 49, y), RED);
			EXPECT_EQ(Pixel(*stretch, 50, y), BLUE);
			EXPECT_EQ(Pixel(*stretch, 99, y), BLUE);
		}
	}

	TEST_F(UITextures, SvgSizesKeysAndStraightAlpha)
	{
		const std::string half = Write("half.svg",
			"<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
			"<rect width='10' height='10' fill='#ff8000' fill-opacity='0.5'/></svg>");
		const std::optional<RGBA8Image> image = LoadSvgTextureImage(half.c_str(), ImVec2(37.5f, 20.2f), SvgScaling::Stretch);
		ASSERT_TRUE(image);
		EXPECT_EQ(image->GetWidth(), 38u);
		EXPECT_EQ(image->GetHeight(), 21u);
		// Half-covered edge pixels aside, the colour comes back unmultiplied.
		const u32 p = Pixel(*image, 10, 10);
		EXPECT_EQ(p & 0xFF, 0xFFu);
		EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x80, 1);
		EXPECT_EQ((p >> 16) & 0xFF, 0u);
		EXPECT_NEAR(static_cast<int>(p >> 24), 0x80, 1);

		EXPECT_EQ(SvgTextureKey("x.svg", ImVec2(37.5f, 20.2f), SvgScaling::Stretch), "x.svg_37.5x20.2_0");
		EXPECT_EQ(SvgTextureKey("fullscreenui/exit.svg", ImVec2(64, 64), SvgScaling::Fit), "fullscreenui/exit.svg_64x64_1");
		EXPECT_EQ(SvgTextureKey("a.svg", ImVec2(500, 76), SvgScaling::Zoom), "a.svg_500x76_2");

		GSTexture* t = GetCachedSvgTexture(half, ImVec2(37.5f, 20.2f), SvgScaling::Stretch);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->GetWidth(), 38);
		EXPECT_EQ(t->GetHeight(), 21);
		EXPECT_EQ(GetCachedSvgTexture(half, ImVec2(37.5f, 20.2f), SvgScaling::Stretch), t) << "a second request is a hit";
	}

	TEST_F(UITextures, TwoSizesOfOneFileReadItOnce)
	{
		const std::string path = Write("once.svg", kHalves);
		GSTexture* big = GetCachedSvgTexture(path, ImVec2(64, 64), SvgScaling::Fit);
		// The file is gone, but its bytes stay in the SVG file cache.
		std::filesystem::remove(path);
		GSTexture* small = GetCachedSvgTexture(path, ImVec2(32, 32), SvgScaling::Fit);
		ASSERT_NE(big, nullptr);
		ASSERT_NE(small, nullptr);
		EXPECT_NE(big, small);
		EXPECT_EQ(big->GetWidth(), 64);
		EXPECT_EQ(small->GetWidth(), 32);
		EXPECT_EQ(Device().Count("CreateSurface"), 2u);
	}

	TEST_F(UITextures, TheInterfacesOwnImagesLoadAtTheirSizes)
	{
		for (const char* png : {"fullscreenui/placeholder.png", "icons/AppIconLarge.png"})
		{
			const std::optional<RGBA8Image> image = LoadTextureImage(png);
			ASSERT_TRUE(image) << png;
			EXPECT_TRUE(image->IsValid()) << png;
		}
		struct Svg
		{
			std::string path;
			ImVec2 size;
		};
		std::vector<Svg> svgs = {{"icons/AppBanner.svg", ImVec2(500, 76)}};
		for (int i = 0; i <= 5; i++)
			svgs.push_back({"icons/star-" + std::to_string(i) + ".svg", ImVec2(64, 16)});
		for (const char* name : {"media-cdrom", "start-game", "applications-system", "exit", "start-file", "drive-cdrom",
				 "start-bios", "back-icon", "desktop-mode"})
			svgs.push_back({std::string("fullscreenui/") + name + ".svg", ImVec2(64, 64)});
		for (const char* stem : {"Other", "at", "au", "be", "br", "ch", "cn", "de", "es", "eu", "fi", "fr", "gb", "gr", "hk",
				 "in", "it", "jp", "kr", "nl", "no", "pl", "pt", "ru", "scn", "se", "tw", "us", "za"})
			svgs.push_back({std::string("icons/flags/") + stem + ".svg", ImVec2(23, 16)});
		for (const Svg& svg : svgs)
		{
			const std::optional<RGBA8Image> image = LoadSvgTextureImage(svg.path.c_str(), svg.size, SvgScaling::Fit);
			ASSERT_TRUE(image) << svg.path;
			bool drawn = false;
			for (u32 pixel : image->GetPixels())
				drawn |= (pixel >> 24) != 0;
			EXPECT_TRUE(drawn) << svg.path << " draws nothing";
		}
	}

	TEST_F(UITextures, BrokenImagesAreRefusedWithTheirMessages)
	{
		const std::string not_svg = Write("broken.svg", "<svg");
		const std::string not_png = Write("broken.png", "not a picture");
		const auto child = RunWithLog(
			[&]
			{
				if (LoadTextureImage("no/such.png") || LoadTextureImage(not_png.c_str()))
					return 1;
				if (LoadSvgTextureImage(not_svg.c_str(), ImVec2(8, 8), SvgScaling::Fit) ||
					LoadSvgTextureImage("no/such.svg", ImVec2(8, 8), SvgScaling::Fit))
					return 2;
				// Nothing is loaded yet, so there is no placeholder to answer with.
				return LoadTexture("no/such.png") == nullptr ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		for (const std::string& line :
			{std::string("Failed to open texture resource 'no/such.png'"), "Failed to read texture resource '" + not_png + "'",
				"Failed to load svg '" + not_svg + "'", std::string("Failed to open texture resource 'no/such.svg'")})
			EXPECT_NE(child.output.find(line), std::string::npos) << line << "\n" << child.output;
	}

	TEST_F(UITextures, AsynchronousRequestsAnswerThePlaceholderUntilUploaded)
	{
		const std::string good = WritePNG("good.png", 4, 2, RED);
		const std::string later = (tmp / "later.png").string();
		const auto child = RunWithLog(
			[&]
			{
				if (!Initialize("fullscreenui/placeholder.png"))
					return 1;
				GSTexture* placeholder = GetPlaceholderTexture().get();
				const size_t created = Device().Count("CreateSurface");
				// Asked twice before the upload: queued once, the placeholder both times.
				if (GetCachedTextureAsync(good) != placeholder || GetCachedTextureAsync(good) != placeholder)
					return 2;
				// A file that is missing now, requested behind it.
				if (GetCachedTextureAsync(later) != placeholder)
					return 3;
				if (!PumpUntil([&] { return GetCachedTextureAsync(good) != placeholder; }))
					return 4;
				GSTexture* texture = GetCachedTextureAsync(good);
				if (texture->GetWidth() != 4 || texture->GetHeight() != 2 || Device().Count("CreateSurface") != created + 1)
					return 5;
				// The loader has passed the missing file too (first in, first out); it stays the placeholder
				// without being asked for again, even once the file exists.
				WritePNG("later.png", 2, 2, BLUE);
				for (int frame = 0; frame < 20; frame++)
				{
					UploadAsyncTextures();
					if (GetCachedTextureAsync(later) != placeholder)
						return 6;
				}
				if (!InvalidateCachedTexture(later) || InvalidateCachedTexture(later))
					return 7;
				GetCachedTextureAsync(later);
				if (!PumpUntil([&] { return GetCachedTextureAsync(later) != placeholder; }))
					return 8;
				return GetCachedTextureAsync(later)->GetWidth() == 2 ? 0 : 9;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		const std::string missing = "Failed to open texture resource '" + later + "'";
		const size_t first = child.output.find(missing);
		EXPECT_NE(first, std::string::npos) << child.output;
		EXPECT_EQ(child.output.find(missing, first + 1), std::string::npos) << "asked for once until invalidated\n"
																			<< child.output;
	}

	TEST_F(UITextures, AsynchronousSvgRequestsUseTheirKey)
	{
		const std::string path = Write("async.svg", kHalves);
		ASSERT_TRUE(Initialize("fullscreenui/placeholder.png"));
		GSTexture* placeholder = GetPlaceholderTexture().get();
		ASSERT_EQ(GetCachedSvgTextureAsync(path, ImVec2(20, 10), SvgScaling::Fit), placeholder);
		ASSERT_TRUE(PumpUntil([&] { return GetCachedSvgTextureAsync(path, ImVec2(20, 10), SvgScaling::Fit) != placeholder; }));
		EXPECT_EQ(GetCachedSvgTextureAsync(path, ImVec2(20, 10), SvgScaling::Fit)->GetWidth(), 20);
		// The same texture under the key the synchronous getter builds.
		EXPECT_EQ(GetCachedSvgTexture(path, ImVec2(20, 10), SvgScaling::Fit),
			GetCachedSvgTextureAsync(path, ImVec2(20, 10), SvgScaling::Fit));
	}

	TEST_F(UITextures, ShutdownDrainsTheQueuesAndDropsTheResults)
	{
		std::vector<std::string> good;
		for (int i = 0; i < 5; i++)
			good.push_back(WritePNG("good" + std::to_string(i) + ".png", 2, 2, RED));
		const auto child = RunWithLog(
			[&]
			{
				if (!Initialize("fullscreenui/placeholder.png"))
					return 1;
				for (int i = 0; i < 30; i++)
				{
					GetCachedTextureAsync("missing/" + std::to_string(i) + ".png");
					if (i < 5)
						GetCachedTextureAsync(good[static_cast<size_t>(i)]);
				}
				const size_t created = Device().Count("CreateSurface");
				Shutdown(true);
				// The finished images were dropped: nothing is left to upload.
				UploadAsyncTextures();
				if (Device().Count("CreateSurface") != created)
					return 2;
				std::printf("live %d pooled %zu\n", Device().LiveTextures(), Device().GetPoolSize(0));
				return Device().LiveTextures() == static_cast<int>(Device().GetPoolSize(0)) ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		for (int i = 0; i < 30; i++)
		{
			const std::string line = "Failed to open texture resource 'missing/" + std::to_string(i) + ".png'";
			EXPECT_NE(child.output.find(line), std::string::npos)
				<< "request " << i << " was not decoded before the loader stopped";
		}
	}

	TEST_F(UITextures, ADeviceThatCannotMakeOrFillTexturesLeavesThePlaceholder)
	{
		const std::string a = WritePNG("a.png", 3, 5, RED);
		const std::string b = WritePNG("b.png", 6, 7, RED);
		const auto child = RunWithLog(
			[&]
			{
				if (!Initialize("fullscreenui/placeholder.png"))
					return 1;
				GSTexture* placeholder = GetPlaceholderTexture().get();
				// The pool's retry included, every creation fails.
				Device().fail_create_surface = 2;
				if (GetCachedTexture(a) != placeholder)
					return 2;
				Device().unwritable = true;
				if (GetCachedTexture(b) != placeholder || Device().unwritable_live != 1 || Device().GetPoolSize(0) != 1)
					return 3; // the texture that could not be filled went back to the pool
				Device().unwritable = false;
				Shutdown(true);
				// Every texture made is back in the pool: none lost, none handed back twice.
				const int live = Device().LiveTextures() + Device().unwritable_live;
				std::printf("live %d pooled %zu\n", live, Device().GetPoolSize(0));
				return live == static_cast<int>(Device().GetPoolSize(0)) ? 0 : 4;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("failed to create 3x5 texture for resource"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("Failed to upload 6x7 texture for resource"), std::string::npos) << child.output;
	}

	TEST_F(UITextures, AnImageLargerThanTheDevicesLargestTextureKeepsThePlaceholder)
	{
		const std::string svg = Write("wide.svg", kHalves);
		const auto child = RunWithLog(
			[&]
			{
				if (!Initialize("fullscreenui/placeholder.png"))
					return 1;
				// Within the rasteriser's limit, past the device's 8192.
				if (GetCachedSvgTexture(svg, ImVec2(9000.0f, 10.0f), SvgScaling::Stretch) != GetPlaceholderTexture().get())
					return 2;
				return Device().CallsNamed("Update").size() == 1 ? 0 : 3; // the placeholder's own upload only
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("failed to create 9000x10 texture for resource"), std::string::npos) << child.output;
	}

	TEST_F(UITextures, AnEvictedTextureOutlivesTheFrameThatMayDrawIt)
	{
		const std::string path = WritePNG("one.png", 2, 2, RED);
		ASSERT_TRUE(Initialize("fullscreenui/placeholder.png"));
		// The same file under 129 names: the last evicts the first.
		std::vector<std::string> names;
		for (int i = 0; i < 129; i++)
		{
			std::filesystem::create_directories(tmp / std::to_string(i));
			names.push_back((tmp / std::to_string(i) / ".." / "one.png").string());
		}
		GSTexture* first = GetCachedTexture(names[0]);
		ASSERT_NE(first, GetPlaceholderTexture().get());
		for (int i = 1; i < 129; i++)
			GetCachedTexture(names[static_cast<size_t>(i)]);
		// Evicted in this frame, but the frame's draw data may still name it.
		EXPECT_FALSE(first->IsPooled());
		const size_t pooled = Device().GetPoolSize(0);
		UploadAsyncTextures(); // the next frame: the last one has been rendered
		EXPECT_TRUE(first->IsPooled());
		EXPECT_EQ(Device().GetPoolSize(0), pooled + 1);
	}
	// A cover or resource file larger than any picture the kit shows (a sparse terabyte here) is refused
	// before anything is allocated for it, on the loader thread and on the caller's; the loader goes on
	// with the next request.
	TEST_F(UITextures, AFileLargerThanAnyPictureIsRefusedUnread)
	{
		const std::string huge = Write("huge.png", "");
		std::filesystem::resize_file(huge, (std::uintmax_t{1} << 40) + 1);
		const std::string good = WritePNG("good.png", 4, 2, RED);
		const auto child = RunWithLog(
			[&]
			{
				if (!Initialize("fullscreenui/placeholder.png"))
					return 1;
				GSTexture* placeholder = GetPlaceholderTexture().get();
				GetCachedTextureAsync(huge);
				GetCachedTextureAsync(good);
				if (!PumpUntil([&] { return GetCachedTextureAsync(good) != placeholder; }))
					return 2;
				if (GetCachedTextureAsync(huge) != placeholder)
					return 3;
				return LoadTextureImage(huge.c_str()) ? 4 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		const std::string refused = "Texture resource '" + huge + "' is too large";
		const size_t first = child.output.find(refused);
		EXPECT_NE(first, std::string::npos) << child.output;
		EXPECT_NE(child.output.find(refused, first + 1), std::string::npos) << "the caller's own read\n" << child.output;
	}

	// A load that cannot get its memory on the loader thread (the address space is capped just above
	// what the process holds) leaves the placeholder and is reported; the thread loads the next request.
	TEST_F(UITextures, ALoadOutOfMemoryOnTheLoaderThreadLeavesThePlaceholder)
	{
#if defined(QUOREL_SANITIZED_BUILD)
		GTEST_SKIP() << "a capped address space leaves a sanitizer no room for its own maps";
#endif
		const std::string big = Write("big.png", "");
		std::filesystem::resize_file(big, std::uintmax_t{256} << 20);
		const std::string first = WritePNG("first.png", 2, 2, RED);
		const std::string next = WritePNG("next.png", 4, 2, BLUE);
		const auto child = RunWithLog(
			[&]
			{
				if (!Initialize("fullscreenui/placeholder.png"))
					return 1;
				GSTexture* placeholder = GetPlaceholderTexture().get();
				// The loader thread has its allocator's arena before the cap.
				GetCachedTextureAsync(first);
				if (!PumpUntil([&] { return GetCachedTextureAsync(first) != placeholder; }))
					return 2;
				std::FILE* status = std::fopen("/proc/self/status", "r");
				if (!status)
					return 3;
				char line[256];
				unsigned long long vm_kib = 0;
				while (vm_kib == 0 && std::fgets(line, sizeof line, status))
					std::sscanf(line, "VmSize: %llu kB", &vm_kib);
				std::fclose(status);
				rlimit cap{};
				if (vm_kib == 0 || ::getrlimit(RLIMIT_AS, &cap) != 0)
					return 4;
				cap.rlim_cur = static_cast<rlim_t>(vm_kib * 1024 + (64u << 20));
				if (::setrlimit(RLIMIT_AS, &cap) != 0)
					return 5;
				GetCachedTextureAsync(big);
				GetCachedTextureAsync(next);
				if (!PumpUntil([&] { return GetCachedTextureAsync(next) != placeholder; }))
					return 6;
				return GetCachedTextureAsync(big) == placeholder ? 0 : 7;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("The texture loader could not load '" + big + "'"), std::string::npos) << child.output;
	}
} // namespace
