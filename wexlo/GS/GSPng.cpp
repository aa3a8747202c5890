// PNG output of GS images through libpng.
#include "wexlo/GS/GSPng.h"

#include "common/FileSystem.h"

#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace
{

	// One row describes one or two files. A second file takes the bytes of each pixel that the
	// first left over, so its size and offset follow from the two byte counts.
	struct FormatInfo
	{
		int type;
		int bytes_per_pixel_in;
		int bytes_per_pixel_out;
		int channel_bit_depth;
		const char* extension[2];
	};

	// Indexed by Format, so the rows must keep the order of that enum. A null second suffix means
	// a single file.
	constexpr FormatInfo pixel[GSPng::Format::COUNT] = {
		{PNG_COLOR_TYPE_RGBA, 4, 4, 8, {"_full.png", nullptr}},
		{PNG_COLOR_TYPE_RGB, 4, 3, 8, {".png", nullptr}},
		{PNG_COLOR_TYPE_RGB, 4, 3, 8, {".png", "_alpha.png"}},
		{PNG_COLOR_TYPE_GRAY, 4, 1, 8, {"_alpha.png", nullptr}},
		{PNG_COLOR_TYPE_GRAY, 1, 1, 8, {"_R8I.png", nullptr}},
		{PNG_COLOR_TYPE_GRAY, 2, 2, 16, {"_R16I.png", nullptr}},
		{PNG_COLOR_TYPE_GRAY, 4, 2, 16, {"_R32I_lsb.png", "_R32I_msb.png"}},
	};

	void WriteCallback(png_structp png, png_bytep data, png_size_t length)
	{
		std::FILE* fp = static_cast<std::FILE*>(png_get_io_ptr(png));
		// png_error does not return: it jumps back to the setjmp in WriteRows, which then reports
		// failure.
		if (std::fwrite(data, 1, length, fp) != length)
			png_error(png, "file write error");
	}

	void FlushCallback(png_structp) {}

	// Writes the rows, each taking `bytes_out` bytes from `offset` of every `bytes_in`-byte pixel. The row
	// buffer lives in the caller's frame, outside the long jump's reach.
	bool WriteRows(png_structp png, png_infop info, std::FILE* fp, const u8* image, int w, int h, int pitch, int compression,
		bool rb_swapped, int type, int depth, int bytes_in, int bytes_out, int offset, std::vector<u8>& row)
	{
		// Has to come before the libpng calls below, since any error in them lands here a second
		// time with a nonzero value.
		if (setjmp(png_jmpbuf(png)))
			return false;
		png_set_write_fn(png, fp, WriteCallback, FlushCallback);
		png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, type, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_set_compression_level(png, compression);
		png_write_info(png, info);
		if (rb_swapped && type != PNG_COLOR_TYPE_GRAY)
			png_set_bgr(png);
		// PNG stores 16-bit samples with the high byte first, while the image holds them in
		// little-endian order.
		if (depth > 8)
			png_set_swap(png);
		for (int y = 0; y < h; y++)
		{
			const u8* in = image + static_cast<size_t>(y) * pitch;
			// Packs the wanted bytes tightly: for 3 bytes out of 4, pixel 2 goes from input bytes
			// 8 to 10 to row bytes 6 to 8.
			for (int x = 0; x < w; x++)
				std::memcpy(&row[static_cast<size_t>(x) * bytes_out], in + static_cast<size_t>(x) * bytes_in + offset, bytes_out);
			png_write_row(png, row.data());
		}
		png_write_end(png, nullptr);
		return true;
	}

	bool SaveFile(const std::string& file, const u8* image, int w, int h, int pitch, int compression, bool rb_swapped, int type,
		int depth, int bytes_in, int bytes_out, int offset)
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(file.c_str(), "wb");
		if (!fp)
			return false;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_write_struct(&png, nullptr);
			return false;
		}
		// A negative width would turn into a huge size in the cast, so it is treated as 0.
		std::vector<u8> row(static_cast<size_t>(w > 0 ? w : 0) * bytes_out);
		const bool success = WriteRows(
			png, info, fp.get(), image, w, h, pitch, compression, rb_swapped, type, depth, bytes_in, bytes_out, offset, row);
		png_destroy_write_struct(&png, &info);
		const bool flushed = success && std::fflush(fp.get()) == 0;
		// The file is closed even if writing failed. release() keeps the smart pointer from
		// closing it again, and the result of the close counts because buffered data may fail only
		// then.
		return std::fclose(fp.release()) == 0 && flushed;
	}

} // namespace

namespace GSPng
{

	bool Save(Format fmt, const std::string& file, const u8* image, int w, int h, int pitch, int compression, bool rb_swapped)
	{
		const FormatInfo& format = pixel[fmt];
		// "shot.png" gives the root "shot". A name shorter than four characters gives an empty
		// root, so the suffix alone becomes the name.
		const std::string root = file.size() >= 4 ? file.substr(0, file.size() - 4) : std::string();
		const int level = compression < 10 ? compression : 1;

		// Each file is written under a temporary name and renamed once complete, so that a crash or a
		// failed write never leaves a cut image under the final name.
		std::string names[2];
		std::string partials[2];
		int count = 0;
		bool success = true;
		// The count also goes up after a failed file, so the cleanup below removes its partial as
		// well.
		for (int i = 0; i < 2 && success && format.extension[i]; i++, count++)
		{
			names[i] = root + format.extension[i];
			partials[i] = names[i] + ".partial";
			if (i == 0)
				success = SaveFile(partials[i], image, w, h, pitch, level, rb_swapped, format.type, format.channel_bit_depth,
					format.bytes_per_pixel_in, format.bytes_per_pixel_out, 0);
			else
				success = SaveFile(partials[i], image, w, h, pitch, level, rb_swapped, PNG_COLOR_TYPE_GRAY,
					format.channel_bit_depth, format.bytes_per_pixel_in, format.bytes_per_pixel_in - format.bytes_per_pixel_out,
					format.bytes_per_pixel_out);
		}
		int renamed = 0;
		for (; renamed < count && success; renamed++)
			success = FileSystem::RenamePath(partials[renamed].c_str(), names[renamed].c_str());
		if (!success)
		{
			// Half of a pair is no image either: the file renamed already goes too.
			for (int i = 0; i < count; i++)
				FileSystem::DeleteFilePath(partials[i].c_str());
			// The counter has also passed the rename that failed, hence the + 1: if the second
			// rename fails, renamed is 2 and only the first name is deleted.
			for (int i = 0; i + 1 < renamed; i++)
				FileSystem::DeleteFilePath(names[i].c_str());
		}
		return success;
	}

} // namespace GSPng
