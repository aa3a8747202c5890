// Texture formats, their size and pitch arithmetic, mipmap generation and saving through the device.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/RGBA8Image.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/GS/GSConfig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace
{
	using Format = GSTexture::Format;
	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;

	// The expected bytes and block sizes are indexed by the numeric value of Format, so reordering
	// the enum breaks this test even if the arithmetic is unchanged.
	TEST(GSTextureFormat, BytesPerBlockAndBlockSizeOfEveryFormat)
	{
		// One entry for each value up to Format::Last, since the loop indexes by it; a new format
		// needs a new entry here. Entries 11 to 14 are the block-compressed formats, counted per
		// 4x4 block (8 bytes for BC1, 16 for the others); the rest count a single texel.
		const u32 bytes[] = {1, 4, 4, 8, 8, 4, 4, 1, 2, 4, 4, 8, 16, 16, 16};
		for (u32 f = 0; f <= static_cast<u32>(Format::Last); f++)
		{
			EXPECT_EQ(GSTexture::GetCompressedBytesPerBlock(static_cast<Format>(f)), bytes[f]) << f;
			EXPECT_EQ(GSTexture::GetCompressedBlockSize(static_cast<Format>(f)), f >= 11 ? 4u : 1u) << f;
		}
		EXPECT_TRUE(GSTexture::IsShaderWriteFormat(Format::RGBA8));
		EXPECT_TRUE(GSTexture::IsShaderWriteFormat(Format::R32F));
		EXPECT_FALSE(GSTexture::IsShaderWriteFormat(Format::RGBA16F));
	}

	TEST(GSTextureFormat, UploadPitchRowLengthAndSize)
	{
		// width feeds only the upload pitch, while pitch is an independent input to the other two
		// results. For R16UI, width 3 gives 3 * 2 = 6 bytes, but the given pitch of 7 gives a row
		// length of (7 + 1) / 2 = 4 texels and a size of 2 rows * 7 = 14.
		struct Case
		{
			Format format;
			u32 width, height, pitch;
			u32 upload_pitch, row_length, upload_size;
		};
		// Row length is taken from `pitch`, the upload size from height and `pitch`.
		const Case cases[] = {
			{Format::BC1, 5, 5, 16, 16, 8, 32}, // two blocks a row, two block rows
			{Format::RGBA8, 5, 3, 20, 20, 5, 60},
			{Format::BC7, 8, 4, 32, 32, 8, 32},
			{Format::R16UI, 3, 2, 7, 6, 4, 14}, // an odd pitch rounds up to whole texels
			{Format::R8, 9, 2, 9, 9, 9, 18},
			{Format::BC3, 1, 1, 16, 16, 4, 16}, // a partial block is a whole block
			{Format::RGBA16F, 3, 1, 24, 24, 3, 24},
		};
		for (const Case& c : cases)
		{
			EXPECT_EQ(GSTexture::CalcUploadPitch(c.format, c.width), c.upload_pitch) << static_cast<int>(c.format);
			EXPECT_EQ(GSTexture::CalcUploadRowLengthFromPitch(c.format, c.pitch), c.row_length) << static_cast<int>(c.format);
			EXPECT_EQ(GSTexture::CalcUploadSize(c.format, c.height, c.pitch), c.upload_size) << static_cast<int>(c.format);
		}
	}

	TEST(GSTextureFormatDeathTest, AFormatPastTheLastEndsTheProgram)
	{
		// The threadsafe style runs the test binary again for the dying statement instead of only
		// forking, so threads already running in this process cannot upset it.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		EXPECT_DEATH(GSTexture::CalcUploadPitch(static_cast<Format>(15), 4),
			"GS/Renderers/Common/GSTexture:[0-9]+: assertion failed in function "
			"static u32 GSTexture::GetCompressedBytesPerBlock\\(Format\\): Invalid texture format");
		// The buffer size calculation has to reach the same assertion; the pattern only needs to
		// match part of the output.
		EXPECT_DEATH(GSDownloadTexture::GetBufferSize(4, 4, static_cast<Format>(15), 1), "Invalid texture format");
	}

	TEST(GSDownloadTextureSizes, BufferPitchAndTransferRectangles)
	{
		EXPECT_EQ(GSDownloadTexture::GetBufferSize(5, 3, Format::RGBA8, 1), 60u);
		EXPECT_EQ(GSDownloadTexture::GetBufferSize(5, 3, Format::RGBA8, 32), 96u);   // 20-byte rows padded to 32
		EXPECT_EQ(GSDownloadTexture::GetBufferSize(9, 9, Format::BC1, 64), 64u * 3); // 3 blocks of 8 bytes a row, 3 block rows
		EXPECT_EQ(GSDownloadTexture::GetBufferSize(3, 2, Format::R8, 4), 8u);

		GSDeviceCPU device;
		auto rgba = device.CreateDownloadTexture(64, 8, Format::RGBA8);
		// 5 texels take 20 bytes, rounded up to the alignment of 32.
		EXPECT_EQ(rgba->GetTransferPitch(5, 32), 32u);
		ASSERT_TRUE(rgba->Map(GSVector4i(0, 0, 64, 8)));
		EXPECT_EQ(rgba->GetMapPitch(), 256u);
		u32 offset, size, rows;
		// The rectangle is left, top, right, bottom, so it covers 8x4 texels. The offset is 2 * 4
		// + 3 * 256 = 776, and the size is the bytes of one row (8 * 4 = 32), not of the whole
		// transfer.
		rgba->GetTransferSize(GSVector4i(2, 3, 10, 7), &offset, &size, &rows);
		EXPECT_EQ(offset, 2u * 4 + 3u * 256);
		EXPECT_EQ(size, 32u);
		EXPECT_EQ(rows, 4u);

		auto bc = device.CreateDownloadTexture(16, 16, Format::BC7);
		ASSERT_TRUE(bc->Map(GSVector4i(0, 0, 16, 16)));
		// For a compressed format everything is counted in blocks: x from 4 to 16 is 3 blocks of
		// 16 bytes, y from 8 to 16 is 2 block rows.
		bc->GetTransferSize(GSVector4i(4, 8, 16, 16), &offset, &size, &rows);
		EXPECT_EQ(offset, 16u + 2 * bc->GetMapPitch()); // block (1, 2)
		EXPECT_EQ(size, 48u);
		EXPECT_EQ(rows, 2u);
	}

	TEST(GSTextureMipmaps, OnlyUncompressedTexturesWithLevelsGenerateThemOnce)
	{
		GSDeviceCPU device;
		struct Case
		{
			int levels;
			Format format;
			size_t generated;
		};
		// A single level has nothing to generate and BC1 is excluded despite its 3 levels, so only
		// the last case reaches the device.
		const Case cases[] = {{1, Format::RGBA8, 0}, {3, Format::BC1, 0}, {3, Format::RGBA8, 1}};
		for (const Case& c : cases)
		{
			GSTexture* t = device.CreateTexture(16, 16, c.levels, c.format);
			// Drops whatever creating the texture recorded, so the count covers the two calls
			// below alone.
			device.ClearCalls();
			t->GenerateMipmapsIfNeeded();
			// The second call must find the work already done; a count of 2 would mean the levels
			// are rebuilt on each request.
			t->GenerateMipmapsIfNeeded();
			EXPECT_EQ(device.Count("GenerateMipmap"), c.generated)
				<< c.levels << " levels, format " << static_cast<int>(c.format);
			delete t;
		}
	}

	// Save works through the global g_gs_device and GSConfig, so the fixture installs a fresh CPU
	// device and default options for each test and clears both afterwards. Otherwise SaveAlpha,
	// set by one test, would carry over into the next.
	class GSTextureSaveTest : public TempDirTest
	{
	protected:
		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			g_gs_device = std::make_unique<GSDeviceCPU>();
		}
		void TearDown() override
		{
			g_gs_device.reset();
			GSConfig = WexloConfig::GSOptions();
		}
		// The cast holds because SetUp installs a GSDeviceCPU; the reference is valid until
		// TearDown resets the pointer.
		GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }

		// An RGBA8 texture of noise, which PNG cannot compress much.
		GSTexture* Pattern(int w, int h, std::vector<u32>* texels)
		{
			GSTexture* t = g_gs_device->CreateTexture(w, h, 1, Format::RGBA8);
			texels->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
			// A fixed nonzero seed makes the noise the same on each run. Zero would stay zero
			// under these xorshift steps and give a blank, highly compressible image.
			u32 x = 0x12345678u;
			for (u32& texel : *texels)
			{
				x ^= x << 13;
				x ^= x >> 17;
				x ^= x << 5;
				texel = x;
			}
			t->Update(GSVector4i(0, 0, w, h), texels->data(), w * 4);
			return t;
		}
	};

	TEST_F(GSTextureSaveTest, RGBA8ReadsBackExactlyFromItsPngAndAlphaFile)
	{
		GSConfig.SaveAlpha = true;
		std::vector<u32> texels;
		GSTexture* t = Pattern(13, 7, &texels);
		// The name passed in ends in .bmp, yet the files read back below are tex.png and
		// tex_alpha.png: the extension is replaced.
		ASSERT_TRUE(t->Save((tmp / "tex.bmp").string()));

		RGBA8Image colour, alpha;
		ASSERT_TRUE(colour.LoadFromFile((tmp / "tex.png").c_str()));
		ASSERT_TRUE(alpha.LoadFromFile((tmp / "tex_alpha.png").c_str()));
		ASSERT_EQ(colour.GetWidth(), 13u);
		ASSERT_EQ(colour.GetHeight(), 7u);
		for (size_t i = 0; i < texels.size(); i++)
		{
			// The top byte is masked off because alpha is checked through the second file, where
			// it is read from the lowest channel.
			ASSERT_EQ(colour.GetPixels()[i] & 0x00FFFFFFu, texels[i] & 0x00FFFFFFu) << i;
			ASSERT_EQ(alpha.GetPixels()[i] & 0xFFu, texels[i] >> 24) << i;
		}
		// The copy went through a download texture with padded rows.
		EXPECT_EQ(Device().Count("DownloadCopy"), 1u);
		EXPECT_FALSE(std::filesystem::exists(tmp / "tex.png.partial"));
		g_gs_device->Recycle(t);
	}

	TEST_F(GSTextureSaveTest, RefusedFormatsAndFailedDownloadsReportAndWriteNothing)
	{
		// Each step returns its own exit code, so a failure tells which save wrongly succeeded, or
		// with 5 that a file was left behind.
		const auto child = RunWithLog(
			[&]
			{
				GSDeviceCPU& device = Device();
				GSTexture* r32 = device.CreateTexture(4, 4, 1, Format::R32UI);
				if (r32->Save((tmp / "a.bmp").string()))
					return 1;
				std::vector<u32> texels;
				GSTexture* rgba = Pattern(4, 4, &texels);
				device.fail_downloads = true;
				if (rgba->Save((tmp / "b.bmp").string()))
					return 2;
				// Cleared before the next case, so that the download texture is created and the
				// failure comes from mapping it.
				device.fail_downloads = false;
				device.fail_map = true;
				if (rgba->Save((tmp / "c.bmp").string()))
					return 3;
				device.fail_map = false;
				// Depth is converted through a colour target first; without one nothing is saved.
				GSTexture* depth = device.CreateDepthStencil(8, 6);
				// Set only after the depth texture exists, so the failure falls on the colour
				// target that Save asks for.
				device.fail_create_surface = 2;
				if (depth->Save((tmp / "d.bmp").string()))
					return 4;
				return std::filesystem::is_empty(tmp.path()) ? 0 : 5;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Format 9 not saved to image"), std::string::npos) << child.output;
		const std::string failed = "(GSTexture) DownloadTexture() failed.";
		const size_t first = child.output.find(failed);
		ASSERT_NE(first, std::string::npos) << child.output;
		// Searching from one past the first match demands a second message, one for each of the
		// two failing downloads.
		EXPECT_NE(child.output.find(failed, first + 1), std::string::npos)
			<< "no download texture, then a failed map: " << child.output;
		EXPECT_NE(child.output.find("Failed to allocate 8x6 texture for depth conversion"), std::string::npos) << child.output;
	}

	TEST_F(GSTextureSaveTest, DepthIsConvertedToColourBeforeSaving)
	{
		GSTexture* depth = g_gs_device->CreateDepthStencil(8, 6);
		EXPECT_TRUE(depth->Save((tmp / "depth.bmp").string()));
		EXPECT_TRUE(std::filesystem::exists(tmp / "depth.png"));
		// The colour copy is a pool target, returned once written.
		EXPECT_EQ(Device().GetPoolSize(1), 1u);
		const std::vector<std::string> stretches = Device().CallsNamed("DoStretchRect");
		// Fatal on a mismatch, since the next check reads the first element.
		ASSERT_EQ(stretches.size(), 1u);
		// Whole texture, DEPTH32_TO_RGBA8 with all channels written, nearest filtering.
		EXPECT_EQ(stretches[0], "DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(depth)) + " 0,0,1,1 2 0,0,8,6 f0e 0");
		EXPECT_EQ(Device().Count("DownloadCopy"), 1u);
		g_gs_device->Recycle(depth);
	}

	TEST_F(GSTextureSaveTest, AWriteThatFailsPartWayLeavesNoFile)
	{
		// The file size limit applies to the whole process, so it is set in the child and not in
		// the test runner.
		const auto child = RunWithLog(
			[&]
			{
				std::vector<u32> texels;
				GSTexture* t = Pattern(256, 256, &texels);
				// Writes past 4 KiB fail (the noise texture compresses to far more than that).
				std::signal(SIGXFSZ, SIG_IGN);
				// Ignoring SIGXFSZ matters because its default action kills the process; ignored,
				// the write fails with an error that Save can handle. The raw texels are 256 * 256
				// * 4 = 262144 bytes, far over 4096.
				const rlimit limit{4096, 4096};
				if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
					return 10;
				if (t->Save((tmp / "big.bmp").string()))
					return 1;
				// Both the final name and any partial file must be gone, as either would make the
				// directory non-empty.
				return std::filesystem::is_empty(tmp.path()) ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}
} // namespace
