// The screenshot of save-state archives written here with libzip and libpng: colour PNGs read back
// with opaque pixels, other colour types as zeros, and archives or entries that cannot be read.
#include "wexlo/SaveState.h"

#include "tests/common/log_capture.h"
#include "tests/wexlo/savestate/AllocationCounter.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<u8>;

	// libpng calls this for each piece of output. The io pointer is the vector that EncodePNG
	// passed to png_set_write_fn, so that vector has to outlive the write struct.
	void AppendToBytes(png_structp png, png_bytep data, png_size_t length)
	{
		Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
		out->insert(out->end(), data, data + length);
	}

	// Passed explicitly because a null flush callback makes libpng fall back to its stdio flush,
	// which would treat the vector behind the io pointer as a FILE.
	void FlushNothing(png_structp) {}

	// A PNG of `colour_type` at eight bits whose rows are `rows` (height rows of packed pixels).
	Bytes EncodePNG(u32 width, u32 height, int colour_type, const Bytes& rows, int interlace = PNG_INTERLACE_NONE)
	{
		Bytes out;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		// An error inside libpng jumps back here. The caller then gets an empty vector, which the
		// tests check before using the picture.
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			return {};
		}
		png_set_write_fn(png, &out, AppendToBytes, FlushNothing);
		png_set_IHDR(png, info, width, height, 8, colour_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		// The row length comes from the data rather than from the colour type: 16 bytes over 2
		// rows gives 8, or two RGBA pixels. The height must not be zero, and rows must hold a
		// whole number of packed rows.
		const size_t stride = rows.size() / height;
		std::vector<png_bytep> pointers;
		for (u32 y = 0; y < height; y++)
			pointers.push_back(const_cast<png_bytep>(rows.data() + y * stride));
		// This call runs all the Adam7 passes itself when the header asks for them, so callers
		// supply complete rows in either mode.
		png_write_image(png, pointers.data());
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		return out;
	}

	// An archive holding each named entry (the data are copied by libzip before the close returns).
	std::string WriteArchive(const std::string& name, const std::vector<std::pair<std::string, Bytes>>& entries)
	{
		const std::string path = (std::filesystem::temp_directory_path() / name).string();
		int error = 0;
		zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
		EXPECT_NE(archive, nullptr);
		for (const auto& [entry, data] : entries)
		{
			// The final 0 leaves ownership of the buffer with the caller. libzip reads it during
			// zip_close, so the entries must stay alive and unchanged until then.
			zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
			EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
		}
		EXPECT_EQ(zip_close(archive), 0);
		return path;
	}

	u32 RGBA(u8 r, u8 g, u8 b, u8 a)
	{
		// Red lands in the lowest byte: RGBA(1, 2, 3, 255) is 0xFF030201. Alpha is widened to u32
		// first because 255 << 24 does not fit in a signed int.
		return r | (g << 8) | (b << 16) | (static_cast<u32>(a) << 24);
	}

	struct Read
	{
		bool ok;
		u32 width = 0, height = 0;
		std::vector<u32> pixels;
	};

	Read ReadScreenshot(const std::string& path)
	{
		Read r;
		r.ok = SaveState_ReadScreenshot(path, &r.width, &r.height, &r.pixels);
		return r;
	}

	TEST(SaveStateScreenshot, ColourPicturesReadBackOpaque)
	{
		// Two rows of two pixels; the stored alpha of the RGBA picture is anything but 0xFF.
		const Bytes rgba = {1, 2, 3, 0, 4, 5, 6, 0x10, 7, 8, 9, 0x80, 10, 11, 12, 0xFE};
		const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
		// One expectation serves all three cases, since both source arrays hold the same colours
		// and a stored alpha must come back as 255.
		const std::vector<u32> expected = {RGBA(1, 2, 3, 255), RGBA(4, 5, 6, 255), RGBA(7, 8, 9, 255), RGBA(10, 11, 12, 255)};
		struct Case
		{
			const char* name;
			Bytes png;
		} cases[] = {
			{"rgba", EncodePNG(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, rgba)},
			{"rgb", EncodePNG(2, 2, PNG_COLOR_TYPE_RGB, rgb)},
			{"interlaced", EncodePNG(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, rgba, PNG_INTERLACE_ADAM7)},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ASSERT_FALSE(c.png.empty());
			// Another entry comes first in the archive, so the screenshot has to be found by its
			// name and not by its position.
			const std::string path =
				WriteArchive(std::string(c.name) + ".p2s", {{"eeMemory.bin", Bytes(64, 7)}, {"Screenshot.png", c.png}});
			const Read r = ReadScreenshot(path);
			ASSERT_TRUE(r.ok);
			EXPECT_EQ(r.width, 2u);
			EXPECT_EQ(r.height, 2u);
			EXPECT_EQ(r.pixels, expected);
		}
	}

	// Large enough that every interlace pass holds pixels and later passes skip rows, so each pixel
	// must come through from the pass that carried it.
	TEST(SaveStateScreenshot, InterlacedPicturesKeepEveryPixel)
	{
		const u32 w = 11, h = 9;
		Bytes rows;
		std::vector<u32> expected;
		for (u32 y = 0; y < h; y++)
		{
			for (u32 x = 0; x < w; x++)
			{
				// No channel wraps at this size: red ends at 201, green at 202 and blue at 94. Red
				// identifies the column and green the row, so every pixel is unique and a
				// misplaced one shows up in the comparison.
				const u8 r = static_cast<u8>(x * 20 + 1), g = static_cast<u8>(y * 25 + 2), b = static_cast<u8>(x * 7 + y * 3);
				rows.insert(rows.end(), {r, g, b});
				expected.push_back(RGBA(r, g, b, 255));
			}
		}
		const Bytes png = EncodePNG(w, h, PNG_COLOR_TYPE_RGB, rows, PNG_INTERLACE_ADAM7);
		ASSERT_FALSE(png.empty());
		const Read r = ReadScreenshot(WriteArchive("interlaced-large.p2s", {{"Screenshot.png", png}}));
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.width, w);
		EXPECT_EQ(r.height, h);
		EXPECT_EQ(r.pixels, expected);
	}

	// The accepted end of the size range; 641 wide and 481 tall are refused in the tests below.
	TEST(SaveStateScreenshot, TheLargestPictureReads)
	{
		const Read r = ReadScreenshot(
			WriteArchive("largest.p2s", {{"Screenshot.png", EncodePNG(640, 480, PNG_COLOR_TYPE_RGB, Bytes(640 * 480 * 3, 9))}}));
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.width, 640u);
		EXPECT_EQ(r.height, 480u);
		EXPECT_EQ(r.pixels, std::vector<u32>(640 * 480, RGBA(9, 9, 9, 255)));
	}

	void AppendChunk(Bytes& png, const char* type, const Bytes& data)
	{
		for (int shift = 24; shift >= 0; shift -= 8)
			png.push_back(static_cast<u8>(data.size() >> shift));
		// The checksum covers the chunk's type and data but not its length, so its start is marked
		// after the length has been written.
		const size_t start = png.size();
		png.insert(png.end(), type, type + 4);
		png.insert(png.end(), data.begin(), data.end());
		const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
		// PNG stores integers most significant byte first, hence the shifts running down from 24
		// for both the length and the checksum.
		for (int shift = 24; shift >= 0; shift -= 8)
			png.push_back(static_cast<u8>(crc >> shift));
	}

	// A PNG whose header says width x height while its picture data are a few bytes.
	Bytes HeaderOnlyPNG(u32 width, u32 height, u8 colour_type, u8 interlace)
	{
		Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
		Bytes header;
		for (const u32 v : {width, height})
			for (int shift = 24; shift >= 0; shift -= 8)
				header.push_back(static_cast<u8>(v >> shift));
		// Eight bytes of dimensions and these five (bit depth, colour type, compression, filter,
		// interlace) make the 13 bytes that an IHDR must have.
		header.insert(header.end(), {8, colour_type, 0, 0, interlace});
		AppendChunk(png, "IHDR", header);
		AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
		AppendChunk(png, "IEND", {});
		return png;
	}

	// A damaged header asks for a picture larger than a save writes, or larger than its entry can
	// inflate to: refused before anything is allocated for its pixels.
	TEST(SaveStateScreenshot, AHeaderAskingForMoreThanTheEntryHoldsIsRefusedBeforeTheAllocation)
	{
		// The first two headers exceed the size limit. The 640 x 480 ones are within it, so they
		// can be refused only by comparing the claimed picture with the few bytes in the entry.
		struct Case
		{
			const char* name;
			Bytes png;
		} cases[] = {
			{"4096 x 4096 interlaced", HeaderOnlyPNG(4096, 4096, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7)},
			{"641 x 1", HeaderOnlyPNG(641, 1, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE)},
			{"640 x 480 in a few bytes", HeaderOnlyPNG(640, 480, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE)},
			{"640 x 480 interlaced in a few bytes", HeaderOnlyPNG(640, 480, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7)},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const std::string path = WriteArchive("huge-header.p2s", {{"Screenshot.png", c.png}});
			// The result is dropped on purpose: this call starts a new measuring span, so that
			// building the PNG and the archive is not counted against the read.
			test_alloc::LargestSince();
			EXPECT_FALSE(ReadScreenshot(path).ok);
			// At four bytes a pixel, 640 x 480 would need 1,228,800 bytes, far above this bound of
			// 65,536.
			EXPECT_LT(test_alloc::LargestSince(), 64u * 1024) << "no allocation for the pixels the header claims";
		}
	}

	// A grey picture is not a failure: the read succeeds and keeps the dimensions, but every pixel
	// is 0, alpha included, instead of opaque black.
	TEST(SaveStateScreenshot, AGreyPictureIsAZeroFilledPicture)
	{
		const std::string path =
			WriteArchive("grey.p2s", {{"Screenshot.png", EncodePNG(3, 1, PNG_COLOR_TYPE_GRAY, {9, 99, 199})}});
		const Read r = ReadScreenshot(path);
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.width, 3u);
		EXPECT_EQ(r.height, 1u);
		EXPECT_EQ(r.pixels, std::vector<u32>(3, 0u));
	}

	TEST(SaveStateScreenshot, ArchivesWithoutAReadableScreenshot)
	{
		Bytes cut = EncodePNG(2, 2, PNG_COLOR_TYPE_RGB, Bytes(12, 5));
		// Twenty bytes take away the whole 12-byte IEND chunk, the checksum of the image data
		// chunk before it and the last four bytes of that chunk's data.
		cut.resize(cut.size() - 20);
		struct Case
		{
			const char* name;
			std::vector<std::pair<std::string, Bytes>> entries;
		} cases[] = {
			{"none", {{"eeMemory.bin", Bytes(16, 1)}}},
			{"other-case", {{"screenshot.png", EncodePNG(2, 2, PNG_COLOR_TYPE_RGB, Bytes(12, 5))}}},
			{"not-png", {{"Screenshot.png", Bytes(100, 0x42)}}},
			{"cut", {{"Screenshot.png", cut}}},
			{"too-wide", {{"Screenshot.png", EncodePNG(641, 1, PNG_COLOR_TYPE_RGB, Bytes(641 * 3, 1))}}},
			{"too-tall", {{"Screenshot.png", EncodePNG(1, 481, PNG_COLOR_TYPE_RGB, Bytes(481 * 3, 1))}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The case name doubles as the archive name. "other-case" shows that the entry lookup
			// respects case, and the last two pictures are complete PNGs that exceed the limit by
			// a single pixel.
			EXPECT_FALSE(ReadScreenshot(WriteArchive(std::string(c.name) + ".p2s", c.entries)).ok);
		}
	}

	TEST(SaveStateScreenshot, AMissingArchiveIsLogged)
	{
		const std::string path = (std::filesystem::temp_directory_path() / "absent.p2s").string();
		// The callback returns 0 when the read fails, so an exit code of 0 means the refusal that
		// is wanted here.
		const auto child = quorel::testing::RunWithLog([&] { return ReadScreenshot(path).ok ? 1 : 0; });
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_NE(child.output.find("Failed to open zip file '" + path + "' for save state screenshot: No such file"),
			std::string::npos)
			<< child.output;
	}
} // namespace
