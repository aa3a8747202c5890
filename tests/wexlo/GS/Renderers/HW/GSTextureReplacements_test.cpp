// Replacement images: choosing the loader, PNG and DDS files made here (accepted, refused with their
// reasons, clamped, cut short), the alpha range and the GPU texture made on the CPU test device.
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include "ReplacementFixtures.h"
#include "common/Error.h"
#include "tests/common/log_capture.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/osd/HostOSD.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

	using namespace GSTextureReplacements;
	using namespace replacement_fixtures;
	using Format = GSTexture::Format;
	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;

	// Going by the refusals expected in DDSCompressedFormats, the first flag stands for BC1 to BC3
	// and the second for BC7.
	constexpr CompressedFormatSupport kAllFormats{true, true};
	constexpr CompressedFormatSupport kNoFormats{false, false};

	// The loader goes by what follows the last dot, in either case: "tex.png.bak" gets none. A
	// shortened extension is taken as well ("p", "pn", "d"), but an empty or longer one ("tex.",
	// "pngx") is not.
	TEST(GSTextureReplacementLoaders, LoaderByExtension)
	{
		struct Case
		{
			const char* name;
			ReplacementTextureLoader expected;
		};
		const Case cases[] = {
			{"a/b/tex.png", PNGLoader},
			{"tex.PNG", PNGLoader},
			{"tex.p", PNGLoader},
			{"tex.pn", PNGLoader},
			{"tex.dds", DDSLoader},
			{"tex.DdS", DDSLoader},
			{"tex.d", DDSLoader},
			{"tex.pngx", nullptr},
			{"tex.png.bak", nullptr},
			{"tex.", nullptr},
			{"tex", nullptr},
			{"tex.jpg", nullptr},
		};
		for (const Case& c : cases)
			EXPECT_EQ(GetLoader(c.name), c.expected) << c.name;
	}

	// The count follows the longer side: one level plus one for each halving until 1, rounding
	// down. 3 x 5 goes 5, 2, 1 and so has 3 levels; 1 x 32768 has 16.
	TEST(GSTextureReplacementLoaders, MipmapLevelsOfAFullChain)
	{
		const u32 cases[][3] = {{1, 1, 1}, {2, 1, 2}, {64, 64, 7}, {256, 128, 9}, {3, 5, 3}, {32767, 1, 15}, {1, 32768, 16}};
		for (const auto& c : cases)
			EXPECT_EQ(CalcMipmapLevelsForReplacement(c[0], c[1]), c[2]) << c[0] << " x " << c[1];
	}

	// Each test gets a temporary folder. Tests write a file into it, run a loader on it and
	// compare either the image or the exact text of the refusal.
	class ReplacementFiles : public TempDirTest
	{
	protected:
		std::string Path(const std::string& name) const { return (tmp / name).string(); }

		// Writing under a name used before replaces that file, which lets the table tests reuse
		// one name for their cases.
		std::string WriteDDS(const std::string& name, const DDSDesc& desc)
		{
			WriteBytes(Path(name), MakeDDS(desc));
			return Path(name);
		}

		// Runs a loader and says why it refused, or "" when it loaded.
		static std::string Refusal(ReplacementTextureLoader loader, const std::string& path, ReplacementTexture* out,
			const CompressedFormatSupport& support = kAllFormats, bool only_base_image = false)
		{
			Error error;
			if (loader(path, out, only_base_image, support, &error))
				return "";
			// A refusal that gives no reason must not look like success, which is the empty
			// string, so it gets a text of its own.
			return error.GetDescription().empty() ? "(no reason)" : error.GetDescription();
		}
	};

	// ---- PNG ----------------------------------------------------------------------------------------

	TEST_F(ReplacementFiles, PNGWithoutAlphaLoadsWithGSAlphaOne)
	{
		// Red holds the column, green the row and blue a mix of both, so swapped channels, rows or
		// columns show up in the texel checked below.
		std::vector<u8> rows;
		for (u32 y = 0; y < 64; y++)
			for (u32 x = 0; x < 64; x++)
				rows.insert(rows.end(), {static_cast<u8>(x), static_cast<u8>(y), static_cast<u8>(x ^ y)});
		ASSERT_TRUE(WritePNG(Path("rgb.png"), 64, 64, PNG_COLOR_TYPE_RGB, 8, false, rows));

		const std::optional<ReplacementTexture> rtex = LoadReplacementTexture(Path("rgb.png"), false, kNoFormats);
		ASSERT_TRUE(rtex);
		EXPECT_EQ(rtex->width, 64u);
		EXPECT_EQ(rtex->height, 64u);
		EXPECT_EQ(rtex->format, Format::RGBA8);
		// Three bytes per texel in the file become four in memory: 64 * 4 = 256 bytes a row.
		EXPECT_EQ(rtex->pitch, 256u);
		ASSERT_EQ(rtex->data.size(), 256u * 64);
		EXPECT_TRUE(rtex->mips.empty());
		// The file has no alpha, so every texel gets 0x80, which is 1.0 on the GS scale, and not
		// 255.
		EXPECT_EQ(rtex->alpha_min, 0x80);
		EXPECT_EQ(rtex->alpha_max, 0x80);
		// Row 37, column 5: byte 37 * 256 + 5 * 4 = 9492. Its blue is 5 ^ 37 = 32.
		const u8* texel = &rtex->data[37 * 256 + 5 * 4];
		EXPECT_EQ(texel[0], 5);
		EXPECT_EQ(texel[1], 37);
		EXPECT_EQ(texel[2], 5 ^ 37);
		EXPECT_EQ(texel[3], 0x80);
	}

	// Alpha stored in the file is neither rescaled nor clamped to 0x80: 200 and 255 come through
	// as they are, and the range covers the four alphas 0, 200, 10 and 255.
	TEST_F(ReplacementFiles, PNGWithAlphaKeepsItsBytes)
	{
		const std::vector<u8> rows = {1, 2, 3, 0, 4, 5, 6, 200, 7, 8, 9, 10, 11, 12, 13, 255};
		ASSERT_TRUE(WritePNG(Path("rgba.png"), 2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows));
		const std::optional<ReplacementTexture> rtex = LoadReplacementTexture(Path("rgba.png"), true, kNoFormats);
		ASSERT_TRUE(rtex);
		EXPECT_EQ(rtex->pitch, 8u);
		EXPECT_EQ(rtex->data, rows);
		EXPECT_EQ(rtex->alpha_min, 0);
		EXPECT_EQ(rtex->alpha_max, 255);
	}

	// PNGLoader takes only 8-bit RGB or RGBA without interlacing. Each file here is a valid PNG
	// that breaks one of these conditions, so the reason can be compared word for word.
	TEST_F(ReplacementFiles, PNGsThatWouldLoadWrongAreRefused)
	{
		struct Case
		{
			const char* name;
			int colour_type;
			int bit_depth;
			bool interlaced;
			// Four texels times channels times bytes per channel: 16-bit RGB is 4 * 3 * 2 = 24, a
			// palette image one index byte per texel, so 4.
			u32 row_bytes; // for a 4 x 4 image
			const char* reason;
		};
		const Case cases[] = {
			{"grey.png", PNG_COLOR_TYPE_GRAY, 8, false, 4, "grey images are not supported"},
			{"grey-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 8, "grey images with alpha are not supported"},
			{"palette.png", PNG_COLOR_TYPE_PALETTE, 8, false, 4, "palette images are not supported"},
			{"rgb16.png", PNG_COLOR_TYPE_RGB, 16, false, 24, "16-bit channels are not supported"},
			{"rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 32, "16-bit channels are not supported"},
			{"interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, 12, "interlaced images are not supported"},
		};
		for (const Case& c : cases)
		{
			ASSERT_TRUE(
				WritePNG(Path(c.name), 4, 4, c.colour_type, c.bit_depth, c.interlaced, std::vector<u8>(c.row_bytes * 4, 1)))
				<< c.name;
			ReplacementTexture out{};
			EXPECT_EQ(Refusal(PNGLoader, Path(c.name), &out), c.reason) << c.name;
		}

		// The caller's message names the file and the reason.
		const std::string grey = Path("grey.png");
		// LoadReplacementTexture returns nothing but an empty optional on failure and puts the
		// reason in the log, so the call runs in a child whose output is captured. The file is the
		// one the loop wrote for its first case.
		const auto child = RunWithLog([&] { return LoadReplacementTexture(grey, false, kAllFormats) ? 1 : 0; });
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_NE(child.output.find("Failed to load replacement texture " + grey + ": grey images are not supported"),
			std::string::npos)
			<< child.output;
	}

	// The bitwise CRC-32 that PNG chunks carry, lowest bit first. It returns the running value
	// without the final inversion, which the caller has to apply.
	u32 Crc32(const u8* data, size_t size, u32 crc = 0xFFFFFFFFu)
	{
		for (size_t i = 0; i < size; i++)
		{
			crc ^= data[i];
			// 0u - (crc & 1) is all ones when the lowest bit is set and 0 otherwise, so the
			// polynomial is applied only for a set bit, without a branch.
			for (int k = 0; k < 8; k++)
				crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
		}
		return crc;
	}

	TEST_F(ReplacementFiles, BrokenPNGsAreRefused)
	{
		std::vector<u8> rows(16 * 16 * 3);
		// Varied bytes keep the image data from compressing to almost nothing, so that half the
		// file's length falls inside that data.
		for (size_t i = 0; i < rows.size(); i++)
			rows[i] = static_cast<u8>(i * 7919 >> 3);
		ASSERT_TRUE(WritePNG(Path("good.png"), 16, 16, PNG_COLOR_TYPE_RGB, 8, false, rows));
		const std::vector<u8> good = quorel::testing::readFile(tmp / "good.png");

		// Cut inside the image data: libpng's own error is the reason.
		WriteBytes(Path("cut.png"), std::vector<u8>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
		ReplacementTexture out{};
		// The wording of this reason belongs to libpng, so the test asks only that there is a
		// refusal.
		EXPECT_NE(Refusal(PNGLoader, Path("cut.png"), &out), "");

		// A header that claims 30000 x 30000 texels (2.7 GB of image data) in a file of a few hundred
		// bytes is refused before the image is allocated.
		std::vector<u8> huge = good;
		// Width and height are big-endian words at offsets 16 and 20, after the 8-byte signature
		// and the length and type of the IHDR chunk. 30000 is 0x7530, written as 00 00 75 30.
		for (int i = 0; i < 2; i++)
		{
			const u32 side = 30000;
			for (int b = 0; b < 4; b++)
				huge[16 + 4 * i + b] = static_cast<u8>(side >> (24 - 8 * b));
		}
		// The CRC covers the 4 type bytes and 13 data bytes from offset 12, and is stored at
		// offset 29. It has to match the changed size, since libpng treats a wrong CRC in this
		// chunk as an error of its own and the size would not be what gets refused.
		const u32 crc = Crc32(&huge[12], 17) ^ 0xFFFFFFFFu;
		for (int b = 0; b < 4; b++)
			huge[29 + b] = static_cast<u8>(crc >> (24 - 8 * b));
		WriteBytes(Path("huge.png"), huge);
		EXPECT_EQ(Refusal(PNGLoader, Path("huge.png"), &out),
			"a 30000 x 30000 image cannot fit in a file of " + std::to_string(huge.size()) + " bytes");

		WriteBytes(Path("empty.png"), {});
		EXPECT_EQ(Refusal(PNGLoader, Path("empty.png"), &out), "the file is empty");
		EXPECT_NE(Refusal(PNGLoader, Path("missing.png"), &out), "");
		// The unchanged file still loads, so the refusals above come from the edits and not from
		// the picture.
		EXPECT_EQ(Refusal(PNGLoader, Path("good.png"), &out), "");
	}

	// ---- DDS ----------------------------------------------------------------------------------------

	// Uncompressed 32-bit texels with distinct bytes, `levels` levels of a width x height chain.
	std::vector<u8> Chain(u32 width, u32 height, u32 levels, u32 bytes_per_texel)
	{
		// Levels are packed one after another without padding, each side halved and kept at 1 or
		// more: level 8 of 256 x 128 is 1 x 1.
		std::vector<u8> out;
		for (u32 level = 0; level < levels; level++)
		{
			const u32 w = std::max(1u, width >> level), h = std::max(1u, height >> level);
			// The first byte of a level is 16 times its number, so a level read from the wrong
			// offset does not match by accident of equal content.
			for (u32 i = 0; i < w * h * bytes_per_texel; i++)
				out.push_back(static_cast<u8>(level * 16 + i));
		}
		return out;
	}

	DDSDesc RGBA(u32 width, u32 height, std::vector<u8> payload)
	{
		DDSDesc d;
		d.width = width;
		d.height = height;
		d.pf_flags = DDPF_RGB | DDPF_ALPHAPIXELS;
		d.bit_count = 32;
		// The masks apply to a little-endian 32-bit texel, so red is the first byte in the file
		// and alpha the last. This is already the RGBA8 order and needs no conversion.
		d.masks[0] = 0x000000FF;
		d.masks[1] = 0x0000FF00;
		d.masks[2] = 0x00FF0000;
		d.masks[3] = 0xFF000000;
		d.payload = std::move(payload);
		return d;
	}

	// The number of levels loaded is the smallest of three: what the header claims (only with
	// DDSD_MIPMAPCOUNT set), what the size allows, and what the file holds in full. A chain cut
	// short is not an error as long as the top level is whole.
	TEST_F(ReplacementFiles, DDSMipLevels)
	{
		struct Case
		{
			const char* what;
			u32 width, height;
			u32 flags;
			u32 mip_count;
			// For count 40 the file holds 9 levels although 64 x 64 has only 7, so the clamp must
			// come from the image size and not from the file running out.
			u32 levels_in_file;
			bool only_base_image;
			// Levels below the top one, which is held apart in data: a full chain of 7 gives 6.
			u32 expected_mips;
		};
		const Case cases[] = {
			{"count 7", 64, 64, DDSD_MIPMAPCOUNT, 7, 7, false, 6},
			{"count 7, top level only", 64, 64, DDSD_MIPMAPCOUNT, 7, 7, true, 0},
			{"count 0 is the full chain", 256, 128, DDSD_MIPMAPCOUNT, 0, 9, false, 8},
			{"count 40 is clamped to the full chain", 64, 64, DDSD_MIPMAPCOUNT, 40, 9, false, 6},
			{"a count without its flag", 64, 64, 0, 7, 7, false, 0},
			{"a file ending inside level 3 keeps levels 1 and 2", 64, 64, DDSD_MIPMAPCOUNT, 7, 3, false, 2},
		};
		for (const Case& c : cases)
		{
			DDSDesc d = RGBA(c.width, c.height, Chain(c.width, c.height, c.levels_in_file, 4));
			d.flags |= c.flags;
			d.mip_count = c.mip_count;
			// Level 3 of 64 x 64 is 8 x 8 texels, or 256 bytes. With only 20 of them in the file
			// it is dropped whole, not loaded in part.
			if (c.levels_in_file == 3)
				d.payload.resize(d.payload.size() + 20); // part of level 3
			const std::string path = WriteDDS("mips.dds", d);
			ReplacementTexture out{};
			ASSERT_EQ(Refusal(DDSLoader, path, &out, kNoFormats, c.only_base_image), "") << c.what;
			EXPECT_EQ(out.pitch, c.width * 4) << c.what;
			EXPECT_EQ(out.data.size(), c.width * c.height * 4) << c.what;
			ASSERT_EQ(out.mips.size(), c.expected_mips) << c.what;
			// The smaller levels follow the top one directly, so a running sum of sizes gives each
			// one's place in the payload: 16384 for level 1 of 64 x 64, then 16384 + 4096 for
			// level 2.
			size_t offset = out.data.size();
			for (u32 i = 0; i < out.mips.size(); i++)
			{
				const ReplacementTexture::MipData& mip = out.mips[i];
				EXPECT_EQ(mip.width, std::max(1u, c.width >> (i + 1))) << c.what;
				EXPECT_EQ(mip.height, std::max(1u, c.height >> (i + 1))) << c.what;
				EXPECT_EQ(mip.pitch, mip.width * 4) << c.what;
				// This has to stop the test on failure, because the comparison below reads as many
				// payload bytes as the level claims to have.
				ASSERT_EQ(mip.data.size(), mip.pitch * mip.height) << c.what;
				EXPECT_TRUE(std::equal(mip.data.begin(), mip.data.end(), d.payload.begin() + static_cast<long>(offset)))
					<< c.what;
				offset += mip.data.size();
			}
		}
	}

	// Five uncompressed layouts are accepted, and each comes out as RGBA8. Where the file has no
	// alpha the filler depends on the layout: 0xFF for X8R8G8B8 and R8G8B8, 0x80 for X8B8G8R8.
	TEST_F(ReplacementFiles, DDSUncompressedFormatsConvertToRGBA8)
	{
		struct Case
		{
			const char* what;
			u32 pf_flags, bits, r, g, b, a;
			std::vector<u8> texel_in_file;
			// The names list channels from the highest bits down, while the bytes lie lowest
			// first. A8R8G8B8 is therefore stored blue, green, red, alpha, and {1, 2, 3, 4} loads
			// as {3, 2, 1, 4}.
			std::vector<u8> texel_loaded;
		};
		const Case cases[] = {
			{"A8R8G8B8", 0x41, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, {1, 2, 3, 4}, {3, 2, 1, 4}},
			{"X8R8G8B8", 0x40, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, {1, 2, 3, 4}, {3, 2, 1, 0xFF}},
			{"X8B8G8R8", 0x40, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0, {1, 2, 3, 4}, {1, 2, 3, 0x80}},
			{"R8G8B8", 0x40, 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, {1, 2, 3}, {3, 2, 1, 0xFF}},
			{"A8B8G8R8", 0x41, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, {1, 2, 3, 4}, {1, 2, 3, 4}},
		};
		for (const Case& c : cases)
		{
			DDSDesc d;
			d.width = 3;
			d.height = 2;
			d.pf_flags = c.pf_flags;
			d.bit_count = c.bits;
			d.masks[0] = c.r;
			d.masks[1] = c.g;
			d.masks[2] = c.b;
			d.masks[3] = c.a;
			// Six packed texels for 3 x 2. In the 24-bit case a row is 9 bytes and is not padded
			// to a multiple of four.
			for (int i = 0; i < 6; i++)
				d.payload.insert(d.payload.end(), c.texel_in_file.begin(), c.texel_in_file.end());
			const std::string path = WriteDDS("format.dds", d);
			const std::optional<ReplacementTexture> rtex = LoadReplacementTexture(path, false, kNoFormats);
			ASSERT_TRUE(rtex) << c.what;
			EXPECT_EQ(rtex->format, Format::RGBA8) << c.what;
			// The pitch is that of the converted image, 3 * 4 bytes, also where the file's rows
			// are 9 bytes.
			EXPECT_EQ(rtex->pitch, 12u) << c.what;
			ASSERT_EQ(rtex->data.size(), 24u) << c.what;
			for (int i = 0; i < 6; i++)
				EXPECT_TRUE(std::equal(c.texel_loaded.begin(), c.texel_loaded.end(), rtex->data.begin() + i * 4))
					<< c.what << ", texel " << i;
			// All six texels are the same, so both ends of the range equal the one alpha, filler
			// included.
			EXPECT_EQ(rtex->alpha_min, c.texel_loaded[3]) << c.what;
			EXPECT_EQ(rtex->alpha_max, c.texel_loaded[3]) << c.what;
		}

		// Only a whole match counts: an alpha mask on a format without alpha flag is none of the five.
		DDSDesc d = RGBA(1, 1, {1, 2, 3, 4});
		// RGBA() set the alpha mask, which stays; only the flag that announces it goes.
		d.pf_flags = DDPF_RGB;
		ReplacementTexture out{};
		EXPECT_EQ(Refusal(DDSLoader, WriteDDS("mixed.dds", d), &out), "the pixel format (32 bits, flags 0x40) is not supported");
	}

	TEST_F(ReplacementFiles, DDSHeaderPitch)
	{
		// Both pitch flags take the header's pitch for the top level: 3 texels in rows of 16 bytes.
		DDSDesc d = RGBA(3, 2, {});
		// RGBA() sets neither pitch flag by this name, so both are added here; one is taken away
		// again at the end of the test.
		d.flags |= DDSD_PITCH | DDSD_LINEARSIZE;
		d.pitch_or_linear_size = 16;
		for (int i = 0; i < 32; i++)
			d.payload.push_back(static_cast<u8>(i));
		ReplacementTexture out{};
		ASSERT_EQ(Refusal(DDSLoader, WriteDDS("pitch.dds", d), &out), "");
		EXPECT_EQ(out.pitch, 16u);
		// The 4 padding bytes of each row are kept: data is 2 * 16 = 32 bytes, and whoever reads
		// it must step by pitch, not by width * 4.
		EXPECT_EQ(out.data, d.payload);

		d.pitch_or_linear_size = 11;
		EXPECT_EQ(Refusal(DDSLoader, WriteDDS("pitch.dds", d), &out), "the pitch 11 is below one row of 12 bytes");
		// One flag alone is not enough: the packed pitch is used.
		d.flags &= ~DDSD_LINEARSIZE;
		// The header still says 11, which was refused a moment ago. It loads now because that
		// field is no longer consulted.
		ASSERT_EQ(Refusal(DDSLoader, WriteDDS("pitch.dds", d), &out), "");
		EXPECT_EQ(out.pitch, 12u);
	}

	// The format comes from the FourCC, or from the DXGI number when the FourCC is DX10, and must
	// also be one the device supports. Blocks are passed on as they are, never decoded to RGBA8.
	TEST_F(ReplacementFiles, DDSCompressedFormats)
	{
		struct Case
		{
			const char* fourcc;
			u32 dxgi;
			CompressedFormatSupport support;
			Format format; // Invalid: refused
			const char* reason;
		};
		// DXT2 shares BC2 with DXT3, and DXT4 shares BC3 with DXT5. DXGI numbers must match
		// exactly: 71 and 98 are taken, their neighbours 72 and 99 are not.
		const Case cases[] = {
			{"DXT1", 0, kAllFormats, Format::BC1, ""},
			{"DXT2", 0, kAllFormats, Format::BC2, ""},
			{"DXT3", 0, kAllFormats, Format::BC2, ""},
			{"DXT4", 0, kAllFormats, Format::BC3, ""},
			{"DXT5", 0, kAllFormats, Format::BC3, ""},
			{"DX10", 71, kAllFormats, Format::BC1, ""},
			{"DX10", 74, kAllFormats, Format::BC2, ""},
			{"DX10", 77, kAllFormats, Format::BC3, ""},
			{"DX10", 98, kAllFormats, Format::BC7, ""},
			{"DX10", 98, {true, false}, Format::Invalid, "the device cannot sample BC7 textures"},
			{"DXT5", 0, {false, true}, Format::Invalid, "the device cannot sample BC1-BC3 textures"},
			{"DX10", 99, kAllFormats, Format::Invalid, "DXGI format 99 is not supported"},
			{"DX10", 72, kAllFormats, Format::Invalid, "DXGI format 72 is not supported"},
			{"ATI2", 0, kAllFormats, Format::Invalid, "FourCC 'ATI2' is not supported"},
		};
		for (const Case& c : cases)
		{
			DDSDesc d;
			d.width = 8;
			d.height = 4;
			d.fourcc = FourCC(c.fourcc);
			d.dxgi_format = c.dxgi;
			// An 8 x 4 image is one row of two 4 x 4 blocks. BC1 has 8 bytes per block and the
			// others 16, so the pitch, which counts a row of blocks, is 16 or 32.
			const u32 block_bytes = c.format == Format::BC1 ? 8 : 16;
			d.payload.assign(2 * block_bytes, 0x5A);
			ReplacementTexture out{};
			const std::string why = Refusal(DDSLoader, WriteDDS("bc.dds", d), &out, c.support);
			EXPECT_EQ(why, c.reason) << c.fourcc << " " << c.dxgi;
			if (c.format == Format::Invalid)
				continue;
			EXPECT_EQ(out.format, c.format) << c.fourcc << " " << c.dxgi;
			EXPECT_EQ(out.pitch, 2 * block_bytes) << c.fourcc;
			EXPECT_EQ(out.data, d.payload) << c.fourcc;
		}

		DDSDesc array = DDSDesc{};
		array.fourcc = FourCC("DX10");
		array.dxgi_format = 98;
		// The format itself is supported (98 is BC7), which leaves the array size as the cause of
		// the refusal.
		array.array_size = 6;
		array.payload.assign(16, 0);
		ReplacementTexture out{};
		EXPECT_EQ(Refusal(DDSLoader, WriteDDS("array.dds", array), &out),
			"only single two-dimensional textures are supported (dimension 3, array size 6)");
	}

	TEST_F(ReplacementFiles, DDSCompressedTopLevelMustBeWholeBlocks)
	{
		DDSDesc d;
		d.width = 30;
		d.height = 32;
		// 30 texels round up to 8 blocks, so 8 x 8 blocks of 8 bytes are enough data and only the
		// width is at fault.
		d.payload.assign(8 * 8 * 8, 0);
		const std::string path = WriteDDS("odd.dds", d);
		// Two messages are expected from one load: the one that explains the multiple of 4, and
		// the general failure line naming the file.
		const auto child = RunWithLog([&] { return LoadReplacementTexture(path, false, kAllFormats) ? 1 : 0; });
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_NE(
			child.output.find("Invalid dimensions for DDS texture " + path +
				". For compressed textures of this format, the width/height of the first mip level must be a multiple of 4."),
			std::string::npos)
			<< child.output;
		EXPECT_NE(child.output.find("Failed to load replacement texture " + path), std::string::npos) << child.output;

		// Smaller levels need not be whole blocks: an 8 x 4 chain ends with one-block levels.
		DDSDesc chain;
		chain.width = 8;
		chain.height = 4;
		chain.flags |= DDSD_MIPMAPCOUNT;
		// Two blocks for 8 x 4, then one each for 4 x 2, 2 x 1 and 1 x 1. A level smaller than a
		// block still takes up a whole one.
		chain.payload.assign(8 * (2 + 1 + 1 + 1), 0);
		ReplacementTexture out{};
		ASSERT_EQ(Refusal(DDSLoader, WriteDDS("chain.dds", chain), &out), "");
		ASSERT_EQ(out.mips.size(), 3u);
		for (const auto& mip : out.mips)
			EXPECT_EQ(mip.data.size(), 8u);
		// The sizes of small levels stay in texels and are not rounded up to the block.
		EXPECT_EQ(out.mips[2].width, 1u);
	}

	// Each case spoils one thing in a header, and the exact reason shows which check answered.
	TEST_F(ReplacementFiles, DDSHeadersThatAreRefused)
	{
		struct Case
		{
			const char* what;
			DDSDesc desc;
			// Counts from the start of the file, header included: 128 + 10 keeps the 128 bytes
			// before the image and 10 bytes of it.
			size_t keep_bytes;   // 0: all
			std::vector<u8> raw; // used instead when not empty
			const char* reason;
		};
		DDSDesc base = RGBA(2, 2, std::vector<u8>(16, 7));
		DDSDesc wide = base;
		// One above the largest side accepted.
		wide.width = 32768;
		DDSDesc zero = base;
		zero.height = 0;
		DDSDesc volume = base;
		// The depth flag alone is enough for the refusal; no depth is set.
		volume.flags |= DDSD_DEPTH;
		DDSDesc header_only = base;
		header_only.payload.clear();
		DDSDesc dx10_short;
		dx10_short.fourcc = FourCC("DX10");
		// The extra DX10 header is 20 bytes after the usual 128, so the 135 bytes kept in its case
		// end 7 bytes into it.
		const std::vector<u8> dx10_bytes = MakeDDS(dx10_short);
		const std::vector<Case> cases = {
			{"wrong magic", base, 0, {'D', 'D', 'S', 'X', 0, 0, 0, 0}, "not a DDS file"},
			{"cut header", base, 60, {}, "the header is cut short"},
			{"too wide", wide, 0, {}, "the size 32768 x 2 is outside 1 .. 32767"},
			{"no height", zero, 0, {}, "the size 2 x 0 is outside 1 .. 32767"},
			{"volume", volume, 0, {}, "volume textures are not supported"},
			{"header only", header_only, 0, {}, "the file holds no image data after its header"},
			{"cut DX10 header", {}, 0, std::vector<u8>(dx10_bytes.begin(), dx10_bytes.begin() + 135),
				"the DX10 header is cut short"},
			{"cut top level", base, 128 + 10, {}, "level 0 needs 16 bytes but the file holds 10 after offset 128"},
		};
		for (const Case& c : cases)
		{
			std::vector<u8> bytes = c.raw.empty() ? MakeDDS(c.desc) : c.raw;
			if (c.keep_bytes)
				bytes.resize(c.keep_bytes);
			WriteBytes(Path("bad.dds"), bytes);
			ReplacementTexture out{};
			EXPECT_EQ(Refusal(DDSLoader, Path("bad.dds"), &out), c.reason) << c.what;
		}
		{
			DDSDesc small;
			small.payload.assign(4, 0);
			std::vector<u8> bytes = MakeDDS(small);
			// The header size is the little-endian word after the 4-byte magic. 124 fits in its
			// lowest byte, so changing that byte alone makes it 100.
			bytes[4] = 100;
			WriteBytes(Path("bad.dds"), bytes);
			ReplacementTexture out{};
			EXPECT_EQ(Refusal(DDSLoader, Path("bad.dds"), &out), "the header size 100 is below 124");
		}
	}

	// The size a header claims has to be checked against the file's length before any buffer is
	// made for it. Otherwise a file of under 200 bytes could ask for 4 GiB.
	TEST_F(ReplacementFiles, DDSClaimingMoreThanItHoldsAllocatesNothingLarge)
	{
		// A header of 32767 x 32767 RGBA texels (4 GiB) with a few bytes of data.
		const std::string path = WriteDDS("claim.dds", RGBA(32767, 32767, std::vector<u8>(64, 1)));
		const auto child = RunWithLog(
			[&]
			{
#if !defined(QUOREL_SANITIZED_BUILD)
				// Without a sanitizer's own mappings, a limit on the data segment shows that no large
				// buffer is even asked for.
				const rlimit limit{512u << 20, 512u << 20};
				setrlimit(RLIMIT_DATA, &limit);
#endif
				ReplacementTexture out{};
				Error error;
				if (DDSLoader(path, &out, false, kAllFormats, &error))
					return 1;
				// The reason leaves the child through its captured output: 32767 * 32767 * 4 =
				// 4294705156, just below 2^32.
				std::printf("reason: %s\n", error.GetDescription().c_str());
				// A capacity of 0 shows that the image buffer was never reserved, not even and
				// then emptied. Exit code 2 tells this failure apart from a load that succeeded.
				return out.data.capacity() == 0 ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(
			child.output.find("reason: level 0 needs 4294705156 bytes but the file holds 64 after offset 128"), std::string::npos)
			<< child.output;
	}

	// ---- Alpha range ------------------------------------------------------------------------------

	TEST_F(ReplacementFiles, AlphaRangeOfCompressedImagesComesFromTheirBlocks)
	{
		struct Case
		{
			const char* what;
			const char* fourcc;
			u32 dxgi;
			std::vector<u8> blocks; // two blocks of an 8 x 4 image
			u8 alpha_min, alpha_max;
		};
		std::vector<u8> bc3(32, 0);
		// The second endpoint, 10, is selected by no texel, so it must not lower the minimum: the
		// expected range is 30 to 200, with 30 coming from block 1.
		bc3[0] = 200; // block 0: every texel code 0 = 200
		bc3[1] = 10;
		bc3[16] = 30; // block 1: codes 0, so 30 everywhere ...
		bc3[17] = 90;
		bc3[18] = 1; // ... but texel 0 takes code 1: 90
		std::vector<u8> bc7(32, 0);
		// The mode of a BC7 block is the position of its lowest set bit, here bit 6. The second
		// block is all zero and so has no mode at all.
		bc7[0] = 0x40; // mode 6, every endpoint 0 with p-bit 0: alpha 0
		// A BC1 block has three colours and black when its first colour is not above its second.
		// Indices are 2 bits each, lowest first: 0x33 reads 3, 0, 3, 0 and uses the black, 0x24
		// reads 0, 1, 2, 0 and does not. BC2 stores 4 bits of alpha per texel, widened by 17: the
		// bytes 0x10, 0xF2 give 0, 17, 34 and 255.
		const std::vector<Case> cases = {
			// Colours 0xF800 above 0x001F: four colours, all opaque.
			{"BC1 of four colours", "DXT1", 0,
				{0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4, 0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 255, 255},
			// Equal colours give three and a black the device samples transparent: used (index 3) in
			// the first block, not in the second (indices 0 to 2 only).
			{"BC1 of three colours and black", "DXT1", 0,
				{0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1F, 0x00, 0x00, 0xF8, 0x24, 0x24, 0x24, 0x24}, 0, 255},
			{"BC1 of three colours, black unused", "DXT1", 0,
				{0x1F, 0x00, 0x00, 0xF8, 0x24, 0x89, 0x24, 0x89, 0x33, 0x33, 0x33, 0x33, 0x00, 0x00, 0x00, 0x00}, 255, 255},
			{"BC2 nibbles", "DXT3", 0,
				{0x10, 0xF2, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
					0x22, 0, 0, 0, 0, 0, 0, 0, 0},
				0, 255},
			{"BC3 palettes", "DXT5", 0, bc3, 30, 200},
			// The second block has no mode and counts as alpha 0 with the first block's alpha 0 too.
			{"BC7 with a block without mode", "DX10", 98, bc7, 0, 0},
		};
		for (const Case& c : cases)
		{
			DDSDesc d;
			d.width = 8;
			d.height = 4;
			d.fourcc = FourCC(c.fourcc);
			d.dxgi_format = c.dxgi;
			d.payload = c.blocks;
			const std::optional<ReplacementTexture> rtex = LoadReplacementTexture(WriteDDS("alpha.dds", d), false, kAllFormats);
			ASSERT_TRUE(rtex) << c.what;
			EXPECT_EQ(rtex->alpha_min, c.alpha_min) << c.what;
			EXPECT_EQ(rtex->alpha_max, c.alpha_max) << c.what;
		}

		// An opaque BC7 block beside a block without mode: the latter still counts as alpha 0.
		std::vector<u8> opaque(32, 0);
		opaque[0] = 0x40;
		for (int i = 7; i < 15; i++) // the alpha endpoints and p-bits of mode 6 all set
			opaque[i] = 0xFF;
		DDSDesc d;
		d.width = 8;
		d.height = 4;
		d.fourcc = FourCC("DX10");
		d.dxgi_format = 98;
		d.payload = opaque;
		const std::optional<ReplacementTexture> rtex = LoadReplacementTexture(WriteDDS("alpha7.dds", d), false, kAllFormats);
		ASSERT_TRUE(rtex);
		EXPECT_EQ(rtex->alpha_min, 0);
		EXPECT_GT(rtex->alpha_max, 0);

		EXPECT_FALSE(LoadReplacementTexture(Path("nothing.tga"), false, kAllFormats));
	}

	// ---- GPU textures -----------------------------------------------------------------------------

	ReplacementTexture CompressedImage(u32 mips)
	{
		// 8 x 8 texels in BC1 are 2 x 2 blocks of 8 bytes: a pitch of 16 and 32 bytes in all.
		// Every smaller level fits in one block, and three of them (4, 2 and 1 texels wide)
		// complete the chain.
		ReplacementTexture rtex{};
		rtex.width = 8;
		rtex.height = 8;
		rtex.format = Format::BC1;
		rtex.pitch = 16;
		rtex.data.assign(32, 0x11);
		for (u32 i = 0; i < mips; i++)
			rtex.mips.push_back(
				{std::max(1u, 8u >> (i + 1)), std::max(1u, 8u >> (i + 1)), 8, std::vector<u8>(8, static_cast<u8>(0x20 + i))});
		return rtex;
	}

	// Runs in a child, so the global device and the list of OSD messages start out fresh and end
	// with it. The exit code tells which step failed.
	TEST(GSTextureReplacementTextures, EveryLevelIsUploaded)
	{
		const auto child = RunWithLog(
			[]
			{
				g_gs_device = std::make_unique<GSDeviceCPU>();
				GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
				const ReplacementTexture rtex = CompressedImage(3);
				GSTexture* t = CreateReplacementTexture(rtex, true);
				// Four levels: the top one and the three in mips.
				if (!t || t->GetMipmapLevels() != 4 || t->GetFormat() != Format::BC1 || t->GetWidth() != 8)
					return 1;
				const std::vector<std::string> updates = device.CallsNamed("Update");
				const int id = GSDeviceCPU::IdOf(t);
				// Each entry reads id, rectangle, pitch, level. The rectangle is in texels even
				// where it is smaller than a block, while the pitch stays at one whole block, 8
				// bytes.
				const std::vector<std::string> expected = {
					"Update " + std::to_string(id) + " 0,0,8,8 16 0",
					"Update " + std::to_string(id) + " 0,0,4,4 8 1",
					"Update " + std::to_string(id) + " 0,0,2,2 8 2",
					"Update " + std::to_string(id) + " 0,0,1,1 8 3",
				};
				if (updates != expected)
				{
					for (const std::string& u : updates)
						std::printf("%s\n", u.c_str());
					return 2;
				}
				const auto* cpu = static_cast<const GSTextureCPU*>(t);
				// Level 3 is mips[2], filled with 0x20 + 2.
				if (cpu->Texels(0)[0] != 0x11 || cpu->Texels(3)[0] != 0x22)
					return 3;
				// The caller owns the texture, and gives it up while the device still exists.
				delete t;
				// A device that cannot make the texture (the pool's retry included) gives null, without a
				// message of its own.
				device.fail_create_surface = 2;
				if (CreateReplacementTexture(rtex, false))
					return 4;
				g_gs_device.reset();
				return Host::GetOSDMessages().empty() ? 0 : 5;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_EQ(child.output.find("Disabling autogenerated mipmaps"), std::string::npos)
			<< "an image with its levels needs none";
	}

	TEST(GSTextureReplacementTextures, ImageLargerThanTheDeviceAllowsIsRefused)
	{
		const auto child = RunWithLog(
			[]
			{
				// The second argument is the largest texture side this device allows.
				g_gs_device = std::make_unique<GSDeviceCPU>(GSDeviceFeatures{}, 4);
				GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
				// 8 x 8 on a device whose largest texture is 4 x 4: no texture, nothing uploaded.
				if (CreateReplacementTexture(CompressedImage(0), false))
					return 1;
				// The call list belongs to the device, so it has to be read before the device is
				// destroyed.
				const bool uploaded = !device.CallsNamed("Update").empty();
				g_gs_device.reset();
				return uploaded ? 2 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(
			child.output.find("Replacement texture of 8x8 is larger than the device's largest texture (4)"), std::string::npos)
			<< child.output;
	}

	// The warning is given once in a process, so the test needs a fresh one: an earlier test that
	// caused it would use it up.
	TEST(GSTextureReplacementTextures, CompressedMipmapWarningOncePerProcess)
	{
		const auto child = RunWithLog(
			[]
			{
				g_gs_device = std::make_unique<GSDeviceCPU>();
				const ReplacementTexture rtex = CompressedImage(0);
				// Not asked for mipmaps: no warning yet.
				delete CreateReplacementTexture(rtex, false);
				// The warning depends on the request for mipmaps as well as on a compressed image
				// that brings no levels of its own.
				if (!Host::GetOSDMessages().empty())
					return 1;
				for (int i = 0; i < 3; i++)
					delete CreateReplacementTexture(rtex, true);
				g_gs_device.reset();
				// The messages are kept by the host and not by the device, so they can still be
				// read after the reset.
				const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
				if (messages.size() != 1 || messages[0].key != "DisablingReplacementAutoGeneratedMipmap" ||
					messages[0].icon != "\xef\x81\xaa" || messages[0].duration != 10.0f ||
					messages[0].text !=
						"Disabling autogenerated mipmaps on one or more compressed replacement textures. Please generate mipmaps "
						"when compressing your textures.")
					return 2;
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// The log line ends after the first sentence. The line break in the pattern keeps it from
		// matching the longer OSD text, which goes on with a second sentence.
		const std::string warning = "Disabling autogenerated mipmaps on one or more compressed replacement textures.\n";
		const size_t first = child.output.find(warning);
		ASSERT_NE(first, std::string::npos) << child.output;
		EXPECT_EQ(child.output.find(warning, first + 1), std::string::npos) << child.output;
	}

} // namespace
