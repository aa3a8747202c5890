// Image files: PNG through libpng, JPEG through libjpeg, WebP through libwebp, BMP by our own code.
// Sizes from headers are checked in 64 bits and against MAX_PIXELS before any pixel array exists, and
// no exception leaves a loader or saver.
#include "common/RGBA8Image.h"

#include "common/Console.h"
#include "common/FastJmp.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <strings.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace
{

	// The arguments are passed on as lvalues because make_format_args only refers to them; they
	// live until WriteFmtArgs returns.
	template <typename... T>
	void LogError(fmt::format_string<T...> format, T&&... args)
	{
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongRed, format, fmt::make_format_args(args...));
	}

	// The factors come from 32-bit sizes, so their 64-bit product cannot wrap. 65536 x 65536 is
	// 4294967296 here, but would be 0 in 32 bits and pass the test.
	bool CheckPixelCount(u64 width, u64 height)
	{
		if (width * height <= RGBA8Image::MAX_PIXELS)
			return true;
		Console.Error("Image too large: %llux%llu (at most %llu pixels)", static_cast<unsigned long long>(width),
			static_cast<unsigned long long>(height), static_cast<unsigned long long>(RGBA8Image::MAX_PIXELS));
		return false;
	}

	// Runs a codec step; an allocation failure inside it is the step's failure.
	template <typename F>
	bool NoThrow(F&& step)
	{
		try
		{
			// The step's own false passes through unchanged, so callers see one result for a codec
			// failure and for a lack of memory.
			return step();
		}
		catch (const std::bad_alloc&)
		{
			Console.Error("Out of memory while processing an image");
			return false;
		}
		catch (const std::length_error&)
		{
			// A vector asked for more than its max_size throws length_error, not bad_alloc, so a
			// huge size needs this second handler.
			Console.Error("Out of memory while processing an image");
			return false;
		}
	}

	// ---- PNG --------------------------------------------------------------------------------------------

	struct PNGBufferReader
	{
		// A cursor over the caller's memory, which it does not own. pos never exceeds size, and
		// PNGBufferRead relies on that when it subtracts.
		const u8* data;
		size_t size;
		size_t pos;
	};

	void PNGFileRead(png_structp png, png_bytep out, png_size_t length)
	{
		// libpng wants exactly length bytes or an error, so a short read is fatal. png_error does
		// not return: it jumps to the setjmp in PNGReadImage.
		std::FILE* fp = static_cast<std::FILE*>(png_get_io_ptr(png));
		if (std::fread(out, 1, length, fp) != length)
			png_error(png, "Read error");
	}

	void PNGBufferRead(png_structp png, png_bytep out, png_size_t length)
	{
		PNGBufferReader* reader = static_cast<PNGBufferReader*>(png_get_io_ptr(png));
		// Compared with what is left, not as pos + length, which could wrap for a large length.
		if (length > reader->size - reader->pos)
			png_error(png, "Read past the end of the data");
		std::memcpy(out, reader->data + reader->pos, length);
		reader->pos += length;
	}

	void PNGFileWrite(png_structp png, png_bytep data, png_size_t length)
	{
		std::FILE* fp = static_cast<std::FILE*>(png_get_io_ptr(png));
		if (std::fwrite(data, 1, length, fp) != length)
			png_error(png, "file write error");
	}

	void PNGBufferWrite(png_structp png, png_bytep data, png_size_t length)
	{
		// No C++ exception may travel through libpng's C frames, so a failed insert is noted and
		// turned into a libpng error below.
		auto* out = static_cast<std::vector<u8>*>(png_get_io_ptr(png));
		bool appended = true;
		try
		{
			out->insert(out->end(), data, data + length);
		}
		catch (...)
		{
			appended = false;
		}
		// Outside the handler: the error jumps away.
		if (!appended)
			png_error(png, "out of memory");
	}

	// Nothing to do for either destination: a vector needs no flush, and SaveToFile flushes the
	// file itself. It must still be supplied, because libpng would otherwise use its default
	// flush, which takes the io pointer for a FILE*, and PNGBufferWrite's is a vector.
	void PNGFlush(png_structp) {}

	// Reads the image after the caller has set up the input. The pixel storage lives in the caller's
	// frame, outside the long jump's reach.
	bool PNGReadImage(RGBA8Image* image, png_structp png, png_infop info, std::vector<u32>& pixels, std::vector<png_bytep>& rows)
	{
		// Every later libpng error in this function comes back here with a nonzero value. The
		// function then only reports failure; PNGLoad destroys the codec structs.
		if (setjmp(png_jmpbuf(png)))
			return false;

		png_read_info(png, info);
		const u32 width = png_get_image_width(png, info);
		const u32 height = png_get_image_height(png, info);
		const int bit_depth = png_get_bit_depth(png, info);
		const int color_type = png_get_color_type(png, info);

		// These requests bring each kind of PNG to four 8-bit channels in the order R, G, B, A, so
		// that one pixel fills one u32. 16-bit samples lose their low byte, palette entries become
		// RGB, and grey of fewer than 8 bits is widened to 8.
		if (bit_depth == 16)
			png_set_strip_16(png);
		if (color_type == PNG_COLOR_TYPE_PALETTE)
			png_set_palette_to_rgb(png);
		if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
			png_set_expand_gray_1_2_4_to_8(png);
		// Transparency stored apart from the pixels becomes a real alpha channel.
		if (png_get_valid(png, info, PNG_INFO_tRNS))
			png_set_tRNS_to_alpha(png);
		// Images without an alpha channel get an opaque 0xFF after the colour, so the row size is
		// still four bytes per pixel.
		if (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_PALETTE)
			png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
		if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
			png_set_gray_to_rgb(png);
		// Must follow the requests above: it makes libpng work out the row layout they lead to,
		// which png_read_image then uses.
		png_read_update_info(png, info);

		// Comes before the resize, so a header with an absurd size costs no memory.
		if (!CheckPixelCount(width, height))
			return false;
		if (!NoThrow(
				[&]
				{
					pixels.resize(static_cast<size_t>(width) * height);
					rows.resize(height);
					return true;
				}))
			return false;
		// libpng takes an array of row pointers. They all point into the one pixel block, so the
		// rows land next to each other without a copy; pixels must not be resized from here on.
		for (u32 y = 0; y < height; y++)
			rows[y] = reinterpret_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * width);
		png_read_image(png, rows.data());
		// The image is changed only once all rows are read, so a failed load leaves its old
		// contents.
		image->SetPixels(width, height, std::move(pixels));
		return true;
	}

	// Shared by the file and memory loaders, which differ only in the reader and its io pointer.
	// The structs are made and destroyed here, outside the function that gets jumped out of, so
	// one cleanup serves success and failure.
	bool PNGLoad(RGBA8Image* image, void* io, png_rw_ptr reader)
	{
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_read_struct(&png, nullptr, nullptr);
			return false;
		}
		// io is what png_get_io_ptr returns inside the reader, so its type must be the one that
		// reader casts to.
		png_set_read_fn(png, io, reader);
		std::vector<u32> pixels;
		std::vector<png_bytep> rows;
		const bool result = PNGReadImage(image, png, info, pixels, rows);
		png_destroy_read_struct(&png, &info, nullptr);
		return result;
	}

	// Needs its own mark, since an error in any write call, including one raised by the writer
	// callback, jumps back here.
	bool PNGWriteImage(const RGBA8Image& image, png_structp png, png_infop info, u8 quality)
	{
		if (setjmp(png_jmpbuf(png)))
			return false;
		// Quality picks the zlib effort, not the picture: PNG stays lossless. 85 gives level 8,
		// and 100 would give 10 and is held at 9.
		png_set_compression_level(png, std::min(quality / 10, 9));
		png_set_IHDR(png, info, image.GetWidth(), image.GetHeight(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		// Rows are handed over without conversion: on a little-endian host a pixel with red in its
		// low byte already lies in memory as R, G, B, A.
		for (u32 y = 0; y < image.GetHeight(); y++)
			png_write_row(
				png, reinterpret_cast<png_const_bytep>(image.GetPixels().data() + static_cast<size_t>(y) * image.GetWidth()));
		png_write_end(png, nullptr);
		return true;
	}

	bool PNGBufferLoader(RGBA8Image* image, const void* data, size_t size)
	{
		PNGBufferReader reader{static_cast<const u8*>(data), size, 0};
		return PNGLoad(image, &reader, PNGBufferRead);
	}

	bool PNGFileLoader(RGBA8Image* image, const char*, std::FILE* fp)
	{
		return PNGLoad(image, fp, PNGFileRead);
	}

	bool PNGSave(const RGBA8Image& image, void* io, png_rw_ptr writer, u8 quality)
	{
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_write_struct(&png, nullptr);
			return false;
		}
		png_set_write_fn(png, io, writer, PNGFlush);
		const bool result = PNGWriteImage(image, png, info, quality);
		png_destroy_write_struct(&png, &info);
		return result;
	}

	bool PNGBufferSaver(const RGBA8Image& image, std::vector<u8>* out, u8 quality)
	{
		return NoThrow(
			[&]
			{
				out->clear();
				// Half of the raw size as a first guess, to spare reallocations; the vector grows
				// if the data is larger.
				out->reserve(static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 2);
				return PNGSave(image, out, PNGBufferWrite, quality);
			});
	}

	bool PNGFileSaver(const RGBA8Image& image, const char*, std::FILE* fp, u8 quality)
	{
		return PNGSave(image, fp, PNGFileWrite, quality);
	}

	// ---- JPEG -------------------------------------------------------------------------------------------

	struct JPEGErrorHandler
	{
		// Must stay the first member: libjpeg knows only the address of err, and ErrorExit casts
		// that back to the whole handler.
		jpeg_error_mgr err;
		fastjmp_context jbuf;

		JPEGErrorHandler()
		{
			jpeg_std_error(&err);
			// The default error_exit ends the process, so it is replaced by one that jumps back to
			// JPEGLoad or JPEGSave.
			err.error_exit = &ErrorExit;
		}

		// libjpeg requires that this does not return. The message is logged before the jump,
		// because the jump abandons every frame between here and the mark.
		static void ErrorExit(j_common_ptr cinfo)
		{
			JPEGErrorHandler* handler = reinterpret_cast<JPEGErrorHandler*>(cinfo->err);
			char message[JMSG_LENGTH_MAX];
			handler->err.format_message(cinfo, message);
			LogError("libjpeg fatal error: {}", message);
			fastjmp_jmp(&handler->jbuf, 1);
		}
	};

	constexpr size_t kJPEGBufferSize = 16384;

	struct JPEGFileSource
	{
		// First member, because the callbacks receive cinfo->src and cast it to the whole source.
		// The same layout rule holds for both destination structs below.
		jpeg_source_mgr mgr;
		std::FILE* fp;
		bool end_of_file;
		u8 buffer[kJPEGBufferSize];
	};

	void JPEGFileInit(j_decompress_ptr) {}
	void JPEGFileTerm(j_decompress_ptr) {}

	// Called when libjpeg has used up the buffer; it must return with at least one byte available.
	boolean JPEGFileFill(j_decompress_ptr cinfo)
	{
		JPEGFileSource* src = reinterpret_cast<JPEGFileSource*>(cinfo->src);
		// Static because libjpeg keeps the pointer after this call returns.
		static const u8 eoi[2] = {0xFF, JPEG_EOI};
		if (src->end_of_file)
		{
			// After the end of the file the decoder is fed an end-of-image marker, as often as it
			// asks, so a truncated JPEG finishes instead of waiting for more data.
			src->mgr.next_input_byte = eoi;
			src->mgr.bytes_in_buffer = sizeof(eoi);
			return TRUE;
		}
		const size_t read = std::fread(src->buffer, 1, kJPEGBufferSize, src->fp);
		// A short read means the end of the file or a read error; both are treated as the end, and
		// the bytes that did arrive are still used.
		if (read < kJPEGBufferSize)
			src->end_of_file = true;
		src->mgr.next_input_byte = src->buffer;
		src->mgr.bytes_in_buffer = read;
		// An empty buffer must not be returned. The flag has just been set, so this calls itself
		// once and delivers the marker.
		if (read == 0)
			return JPEGFileFill(cinfo);
		return TRUE;
	}

	void JPEGFileSkip(j_decompress_ptr cinfo, long num_bytes)
	{
		if (num_bytes <= 0)
			return;
		JPEGFileSource* src = reinterpret_cast<JPEGFileSource*>(cinfo->src);
		// Takes what it can from the buffer and seeks over the rest: with 100 bytes buffered, a
		// skip of 250 drops those 100 and moves the file on by 150. The buffer is then empty, so
		// the next read refills it from the new position.
		const size_t skip_buffered = std::min(static_cast<size_t>(num_bytes), src->mgr.bytes_in_buffer);
		src->mgr.next_input_byte += skip_buffered;
		src->mgr.bytes_in_buffer -= skip_buffered;
		const s64 rest = num_bytes - static_cast<s64>(skip_buffered);
		// If the file cannot seek, the data is treated as ended, and the next refill supplies the
		// marker.
		if (rest > 0 && FileSystem::FSeek64(src->fp, rest, SEEK_CUR) != 0)
			src->end_of_file = true;
	}

	bool JPEGDecode(RGBA8Image* image, jpeg_decompress_struct& info, std::vector<u8>& row)
	{
		const int header = jpeg_read_header(&info, TRUE);
		if (header != JPEG_HEADER_OK)
		{
			LogError("jpeg_read_header() returned {}", header);
			return false;
		}
		// Images with fewer than three components, such as greyscale ones, are turned away here as
		// well as empty ones.
		if (info.image_width == 0 || info.image_height == 0 || info.num_components < 3)
		{
			LogError("Invalid image dimensions: {}x{}x{}", info.image_width, info.image_height, info.num_components);
			return false;
		}
		if (!CheckPixelCount(info.image_width, info.image_height))
			return false;
		// Set after the header is read, because reading it fills in libjpeg's defaults, and before
		// the decompressor starts, because that fixes the conversion.
		info.out_color_space = JCS_RGB;
		info.out_color_components = 3;
		if (!jpeg_start_decompress(&info))
		{
			LogError("jpeg_start_decompress() returned failure");
			return false;
		}

		bool result = NoThrow(
			[&]
			{
				row.resize(static_cast<size_t>(info.image_width) * 3);
				// The image gets its new size and zeroed pixels first, and the rows are then
				// written straight into it. Only one row is buffered in between, since libjpeg
				// delivers three bytes per pixel and the image keeps four.
				image->SetPixels(info.image_width, info.image_height,
					std::vector<u32>(static_cast<size_t>(info.image_width) * info.image_height, 0));
				return true;
			});
		for (u32 y = 0; result && y < info.image_height; y++)
		{
			JSAMPROW rows[1] = {row.data()};
			// One row is asked for at a time, so any count but 1 means that no row came.
			if (jpeg_read_scanlines(&info, rows, 1) != 1)
			{
				LogError("jpeg_read_scanlines() failed at row {}", y);
				result = false;
				break;
			}
			u32* out = image->GetPixels().data() + static_cast<size_t>(y) * info.image_width;
			for (u32 x = 0; x < info.image_width; x++)
			{
				const u8* p = &row[x * 3];
				// Red goes to the low byte and alpha is set to opaque: the bytes 0x11, 0x22, 0x33
				// become 0xFF332211.
				out[x] = u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | 0xFF000000u;
			}
		}
		// If rows are still missing, libjpeg treats the early finish as an error, which leaves
		// through ErrorExit; the load then fails by that way instead of by result.
		jpeg_finish_decompress(&info);
		return result;
	}

	// The codec object is destroyed in every case; an error inside libjpeg jumps back to the mark.
	template <typename SetSource>
	bool JPEGLoad(RGBA8Image* image, SetSource&& set_source)
	{
		JPEGErrorHandler err;
		jpeg_decompress_struct info;
		// Declared before the mark, so that after a jump it is still alive and is destroyed by the
		// normal return; a vector created further in would be skipped by the jump.
		std::vector<u8> row;
		if (fastjmp_set(&err.jbuf) != 0)
		{
			jpeg_destroy_decompress(&info);
			return false;
		}
		// The error handler comes before the create call, which can already report errors. The
		// source comes after it, because creating clears the rest of the struct.
		info.err = &err.err;
		jpeg_create_decompress(&info);
		set_source(info);
		const bool result = JPEGDecode(image, info, row);
		jpeg_destroy_decompress(&info);
		return result;
	}

	bool JPEGBufferLoader(RGBA8Image* image, const void* data, size_t size)
	{
		return JPEGLoad(image,
			[&](jpeg_decompress_struct& info)
			{ jpeg_mem_src(&info, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size)); });
	}

	bool JPEGFileLoader(RGBA8Image* image, const char*, std::FILE* fp)
	{
		JPEGFileSource src;
		src.mgr.init_source = JPEGFileInit;
		src.mgr.fill_input_buffer = JPEGFileFill;
		src.mgr.skip_input_data = JPEGFileSkip;
		// libjpeg's own recovery routine; it works with any source that fills the buffer as this
		// one does.
		src.mgr.resync_to_restart = jpeg_resync_to_restart;
		src.mgr.term_source = JPEGFileTerm;
		// No bytes and no pointer: the first read finds the buffer empty and calls JPEGFileFill.
		src.mgr.next_input_byte = nullptr;
		src.mgr.bytes_in_buffer = 0;
		src.fp = fp;
		src.end_of_file = false;
		return JPEGLoad(image, [&](jpeg_decompress_struct& info) { info.src = &src.mgr; });
	}

	bool JPEGEncode(const RGBA8Image& image, jpeg_compress_struct& info, u8 quality, std::vector<u8>& row)
	{
		info.image_width = image.GetWidth();
		info.image_height = image.GetHeight();
		info.input_components = 3;
		info.in_color_space = JCS_RGB;
		// Chooses the file's colour space and tables from in_color_space, so that must already be
		// set; the quality is applied to those defaults and so follows.
		jpeg_set_defaults(&info);
		jpeg_set_quality(&info, quality, TRUE);
		jpeg_start_compress(&info, TRUE);

		bool result = NoThrow(
			[&]
			{
				row.resize(static_cast<size_t>(image.GetWidth()) * 3);
				return true;
			});
		for (u32 y = 0; result && y < image.GetHeight(); y++)
		{
			const u32* in = image.GetPixels().data() + static_cast<size_t>(y) * image.GetWidth();
			for (u32 x = 0; x < image.GetWidth(); x++)
			{
				// The reverse of the packing in JPEGDecode. JPEG has no alpha channel, so the top
				// byte is dropped.
				row[x * 3 + 0] = static_cast<u8>(in[x]);
				row[x * 3 + 1] = static_cast<u8>(in[x] >> 8);
				row[x * 3 + 2] = static_cast<u8>(in[x] >> 16);
			}
			JSAMPROW rows[1] = {row.data()};
			if (jpeg_write_scanlines(&info, rows, 1) != 1)
			{
				LogError("jpeg_write_scanlines() failed at row {}", y);
				result = false;
			}
		}
		// Writes out what is still buffered through the destination's term callback, so the output
		// is complete only after this call.
		jpeg_finish_compress(&info);
		return result;
	}

	// Follows the same order as JPEGLoad: mark, error handler, create, destination, work, destroy.
	// The codec object is destroyed on both ways out.
	template <typename SetDestination>
	bool JPEGSave(const RGBA8Image& image, u8 quality, SetDestination&& set_destination)
	{
		JPEGErrorHandler err;
		jpeg_compress_struct info;
		std::vector<u8> row;
		if (fastjmp_set(&err.jbuf) != 0)
		{
			jpeg_destroy_compress(&info);
			return false;
		}
		info.err = &err.err;
		jpeg_create_compress(&info);
		set_destination(info);
		const bool result = JPEGEncode(image, info, quality, row);
		jpeg_destroy_compress(&info);
		return result;
	}

	struct JPEGBufferDestination
	{
		jpeg_destination_mgr mgr;
		std::vector<u8>* out;
	};

	// Empty because JPEGBufferSaver has already pointed the manager at the vector.
	void JPEGBufferInit(j_compress_ptr) {}

	// Called when the vector is full. It doubles the size and offers the new half: 64 bytes become
	// 128, with writing going on at offset 64 and 64 bytes free.
	boolean JPEGBufferEmpty(j_compress_ptr cinfo)
	{
		JPEGBufferDestination* dst = reinterpret_cast<JPEGBufferDestination*>(cinfo->dest);
		const size_t old_size = dst->out->size();
		bool grown = true;
		try
		{
			dst->out->resize(old_size * 2);
		}
		catch (...)
		{
			grown = false;
		}
		// Outside the handler: the error exit jumps away.
		if (!grown)
			ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
		// Computed anew from data(), because the resize may have moved the storage.
		dst->mgr.next_output_byte = dst->out->data() + old_size;
		dst->mgr.free_in_buffer = dst->out->size() - old_size;
		return TRUE;
	}

	void JPEGBufferTerm(j_compress_ptr cinfo)
	{
		JPEGBufferDestination* dst = reinterpret_cast<JPEGBufferDestination*>(cinfo->dest);
		// Cuts off the part that was never written: 5000 bytes with 1200 free leaves 3800 bytes of
		// JPEG.
		dst->out->resize(dst->out->size() - dst->mgr.free_in_buffer);
	}

	bool JPEGBufferSaver(const RGBA8Image& image, std::vector<u8>* out, u8 quality)
	{
		JPEGBufferDestination dst;
		if (!NoThrow(
				[&]
				{
					// Two bytes per pixel as a first guess, and never less than 64: a 4 x 4 image
					// would get 32 and is raised to 64. The minimum also keeps the size above
					// zero, which doubling could not grow.
					out->resize(std::max<size_t>(static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 2, 64));
					return true;
				}))
			return false;
		dst.out = out;
		dst.mgr.init_destination = JPEGBufferInit;
		dst.mgr.empty_output_buffer = JPEGBufferEmpty;
		dst.mgr.term_destination = JPEGBufferTerm;
		dst.mgr.next_output_byte = out->data();
		dst.mgr.free_in_buffer = out->size();
		return JPEGSave(image, quality, [&](jpeg_compress_struct& info) { info.dest = &dst.mgr; });
	}

	struct JPEGFileDestination
	{
		jpeg_destination_mgr mgr;
		std::FILE* fp;
		// Set by the first failed write and never cleared. Later output is then dropped while the
		// encoder runs on, and JPEGFileSaver reports the failure at the end.
		bool errored;
		u8 buffer[kJPEGBufferSize];
	};

	void JPEGFileDestInit(j_compress_ptr cinfo)
	{
		JPEGFileDestination* dst = reinterpret_cast<JPEGFileDestination*>(cinfo->dest);
		dst->mgr.next_output_byte = dst->buffer;
		dst->mgr.free_in_buffer = kJPEGBufferSize;
	}

	boolean JPEGFileDestEmpty(j_compress_ptr cinfo)
	{
		JPEGFileDestination* dst = reinterpret_cast<JPEGFileDestination*>(cinfo->dest);
		// libjpeg calls this with the whole buffer to be written and free_in_buffer not to be
		// trusted, so the full size is written whatever that field says.
		if (!dst->errored && std::fwrite(dst->buffer, 1, kJPEGBufferSize, dst->fp) != kJPEGBufferSize)
			dst->errored = true;
		dst->mgr.next_output_byte = dst->buffer;
		dst->mgr.free_in_buffer = kJPEGBufferSize;
		return TRUE;
	}

	void JPEGFileDestTerm(j_compress_ptr cinfo)
	{
		JPEGFileDestination* dst = reinterpret_cast<JPEGFileDestination*>(cinfo->dest);
		// The last buffer is usually only partly filled: with 16000 of the 16384 bytes free, 384
		// are written.
		const size_t left = kJPEGBufferSize - dst->mgr.free_in_buffer;
		if (!dst->errored && left > 0 && std::fwrite(dst->buffer, 1, left, dst->fp) != left)
			dst->errored = true;
	}

	bool JPEGFileSaver(const RGBA8Image& image, const char*, std::FILE* fp, u8 quality)
	{
		JPEGFileDestination dst;
		dst.fp = fp;
		dst.errored = false;
		dst.mgr.init_destination = JPEGFileDestInit;
		dst.mgr.empty_output_buffer = JPEGFileDestEmpty;
		dst.mgr.term_destination = JPEGFileDestTerm;
		const bool result = JPEGSave(image, quality, [&](jpeg_compress_struct& info) { info.dest = &dst.mgr; });
		// The encoder is not told of failed writes, so its own result is not enough.
		return result && !dst.errored;
	}

	// ---- WebP -------------------------------------------------------------------------------------------

	bool WebPBufferLoader(RGBA8Image* image, const void* data, size_t size)
	{
		int width, height;
		// The size is read from the header alone, so that it can be checked and the pixels
		// allocated before anything is decoded.
		if (!WebPGetInfo(static_cast<const u8*>(data), size, &width, &height) || width <= 0 || height <= 0)
		{
			Console.Error("WebPGetInfo() failed");
			return false;
		}
		if (!CheckPixelCount(static_cast<u64>(width), static_cast<u64>(height)))
			return false;
		std::vector<u32> pixels;
		if (!NoThrow(
				[&]
				{
					pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
					return true;
				}))
			return false;
		// Decodes directly into the vector, four bytes per pixel in the order R, G, B, A; the last
		// argument is the length of a row in bytes.
		if (!WebPDecodeRGBAInto(
				static_cast<const u8*>(data), size, reinterpret_cast<u8*>(pixels.data()), pixels.size() * sizeof(u32), width * 4))
		{
			Console.Error("WebPDecodeRGBAInto() failed");
			return false;
		}
		image->SetPixels(static_cast<u32>(width), static_cast<u32>(height), std::move(pixels));
		return true;
	}

	bool WebPBufferSaver(const RGBA8Image& image, std::vector<u8>* out, u8 quality)
	{
		u8* encoded = nullptr;
		const size_t size = WebPEncodeRGBA(reinterpret_cast<const u8*>(image.GetPixels().data()),
			static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()), static_cast<int>(image.GetWidth() * 4),
			static_cast<float>(quality), &encoded);
		if (size == 0)
			return false;
		// The copy may run out of memory. NoThrow catches that here, so the encoder's block is
		// freed below in either case.
		const bool result = NoThrow(
			[&]
			{
				out->assign(encoded, encoded + size);
				return true;
			});
		WebPFree(encoded);
		return result;
	}

	bool WebPFileLoader(RGBA8Image* image, const char*, std::FILE* fp)
	{
		// WebP is decoded from memory, so the file is read whole; this outer guard also covers the
		// memory for that read.
		return NoThrow(
			[&]
			{
				std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(fp);
				return data.has_value() && WebPBufferLoader(image, data->data(), data->size());
			});
	}

	bool WriteWhole(std::FILE* fp, const std::vector<u8>& data)
	{
		return std::fwrite(data.data(), 1, data.size(), fp) == data.size();
	}

	bool WebPFileSaver(const RGBA8Image& image, const char*, std::FILE* fp, u8 quality)
	{
		std::vector<u8> data;
		return WebPBufferSaver(image, &data, quality) && WriteWhole(fp, data);
	}

	// ---- BMP --------------------------------------------------------------------------------------------

	u16 Read16(const u8* p)
	{
		// Reading byte by byte gives little-endian values on any host and allows any alignment,
		// which matters since the header fields do not all start at multiples of their size.
		return static_cast<u16>(p[0] | (p[1] << 8));
	}

	u32 Read32(const u8* p)
	{
		return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
	}

	void Write16(u8* p, u16 v)
	{
		p[0] = static_cast<u8>(v);
		p[1] = static_cast<u8>(v >> 8);
	}

	void Write32(u8* p, u32 v)
	{
		for (int i = 0; i < 4; i++)
			p[i] = static_cast<u8>(v >> (i * 8));
	}

	// One channel of a bit-field pixel, widened to 8 bits by replicating its top bits.
	u32 DecodeBitField(u32 pixel, u32 mask)
	{
		// Finds the shift that brings the mask down to at most 8 bits with its lowest bit set. The
		// mask 0x7E0 ends as 63 with a shift of 5; one wider than 8 bits loses its low bits. A
		// mask of 0 gives no shift, and the channel comes out as 0.
		u32 shift = 0;
		u32 shifted = mask;
		while (shifted > 255 || (shifted != 0 && (shifted & 1) == 0))
		{
			shifted >>= 1;
			shift++;
		}
		const u32 max = mask >> shift;
		u32 field = (pixel & mask) >> shift;
		u32 bits = 0;
		for (u32 v = max; v != 0; v >>= 1)
			bits++;
		const u32 missing = 8 - std::min<u32>(bits, 8);
		if (missing >= 1 && missing <= 7)
		{
			// Moves the field to the top of the byte and copies its high bits into the gap, so
			// that full scale becomes 255: six bits of 63 become 252, and 252 >> 6 adds 3. k
			// doubles because each pass doubles the filled bits, as a one-bit field needs: 128,
			// 192, 240, 255.
			field <<= missing;
			for (u32 k = 8 - missing; k < 8; k *= 2)
				field |= field >> k;
		}
		return field & 0xFF;
	}

	struct BMPInfo
	{
		u32 width;
		u32 height;
		// True when the first stored row is the lowest one of the picture; ImageRow turns the
		// order round.
		bool bottom_up;
		u32 bit_count;
		u32 compression;
		u32 masks[4]; // red, green, blue, alpha
		bool has_alpha;
		// Where the pixel data starts, counted from the beginning of the file.
		u32 offset;
	};

	u32 Pack(u32 r, u32 g, u32 b, u32 a)
	{
		return r | (g << 8) | (b << 16) | (a << 24);
	}

	u32 ImageRow(const BMPInfo& info, u64 stored_row)
	{
		// With a height of 4, stored row 0 of a bottom-up file is image row 3.
		return static_cast<u32>(info.bottom_up ? info.height - 1 - stored_row : stored_row);
	}

	// Relies on BMPBufferLoader having checked that offset plus all rows lies inside the data; it
	// makes no bounds checks on the file itself. Returns false only for a palette index out of
	// range.
	bool BMPDecodeUncompressed(const BMPInfo& info, const std::vector<u32>& palette, const u8* data, std::vector<u32>& pixels)
	{
		// Rows are padded to whole groups of 4 bytes: 3 pixels of 24 bits are 72 bits, which round
		// up to 3 groups or 12 bytes.
		const u64 stride = ((static_cast<u64>(info.width) * info.bit_count + 31) / 32) * 4;
		for (u64 i = 0; i < info.height; i++)
		{
			const u8* row = data + info.offset + i * stride;
			u32* out = pixels.data() + static_cast<size_t>(ImageRow(info, i)) * info.width;
			for (u32 x = 0; x < info.width; x++)
			{
				if (info.bit_count <= 8)
				{
					u32 index;
					// The leftmost pixel sits in the highest bits: at 1 bit per pixel, x = 10 is
					// bit 5 of byte 1; at 4 bits, even x takes the upper half of the byte.
					if (info.bit_count == 1)
						index = (row[x / 8] >> (7 - (x % 8))) & 1;
					else if (info.bit_count == 4)
						index = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
					else
						index = row[x];
					if (index >= palette.size())
					{
						Console.Error("Invalid palette index: %u (palette size: %zu)", index, palette.size());
						return false;
					}
					out[x] = palette[index];
				}
				else if (info.bit_count == 16)
				{
					const u32 p = Read16(row + x * 2);
					if (info.compression == 3)
					{
						out[x] = Pack(DecodeBitField(p, info.masks[0]), DecodeBitField(p, info.masks[1]),
							DecodeBitField(p, info.masks[2]), 255);
					}
					else
					{
						// Five bits per channel with red highest; each is moved to the top of its
						// byte, and the low three bits stay 0.
						out[x] = Pack(((p >> 10) & 0x1F) << 3, ((p >> 5) & 0x1F) << 3, (p & 0x1F) << 3, 255);
					}
				}
				else if (info.bit_count == 24)
				{
					const u8* p = row + x * 3;
					// The file stores blue, green, red, so the first and third bytes change
					// places.
					out[x] = Pack(p[2], p[1], p[0], 255);
				}
				else if (info.compression == 0)
				{
					const u8* p = row + x * 4;
					// The fourth byte is taken as it is; the loader overwrites it with 255
					// afterwards when the header declares no alpha.
					out[x] = Pack(p[2], p[1], p[0], p[3]);
				}
				else
				{
					const u32 p = Read32(row + x * 4);
					const u32 a = (info.has_alpha && info.masks[3] != 0) ? DecodeBitField(p, info.masks[3]) : 255;
					out[x] = Pack(
						DecodeBitField(p, info.masks[0]), DecodeBitField(p, info.masks[1]), DecodeBitField(p, info.masks[2]), a);
				}
			}
		}
		return true;
	}

	bool BMPDecodeRLE(const BMPInfo& info, const std::vector<u32>& palette, const u8* data, size_t size, std::vector<u32>& pixels)
	{
		const bool rle8 = info.compression == 1;
		// pos must never exceed size, or the subtractions below would wrap. The loader checks that
		// offset lies inside the data, and each advance is tested first.
		size_t pos = info.offset;
		u64 row = 0;
		u64 x = 0;
		auto put = [&](u32 index)
		{
			// Pixels beyond the right edge are dropped, though x still counts them. The row needs
			// no test, because the codes that change it return once it reaches the height. An
			// index outside the palette gives 0 instead of an error.
			if (x < info.width)
				pixels[static_cast<size_t>(ImageRow(info, row)) * info.width + x] = index < palette.size() ? palette[index] : 0;
			x++;
		};

		for (;;)
		{
			// Data that runs out before an end code is a failure.
			if (size - pos < 2)
				return false;
			const u32 count = data[pos];
			const u32 value = data[pos + 1];
			pos += 2;
			if (count > 0)
			{
				// A run: value is one index repeated, or in the 4-bit form two that alternate,
				// upper half first. Count 5 with value 0x12 gives 1, 2, 1, 2, 1.
				for (u32 i = 0; i < count; i++)
					put(rle8 ? value : ((i & 1) ? (value & 0x0F) : (value >> 4)));
				continue;
			}
			// A zero count introduces a code: 0 ends the row, 1 ends the picture, 2 moves the
			// position, and anything higher is a number of literal pixels.
			if (value == 0)
			{
				row++;
				x = 0;
				if (row >= info.height)
					return true;
			}
			else if (value == 1)
			{
				return true;
			}
			else if (value == 2)
			{
				if (size - pos < 2)
					return false;
				// Moves right and on by whole rows; the pixels passed over keep the 0 they were
				// created with.
				x += data[pos];
				row += data[pos + 1];
				pos += 2;
				if (row >= info.height || x >= info.width)
					return false;
			}
			else
			{
				// Literal pixels are padded to an even number of bytes: 5 pixels of 4 bits take 3
				// bytes and occupy 4. The check covers the padding, which is skipped with the
				// data.
				const size_t bytes = rle8 ? value : (value + 1) / 2;
				const size_t total = bytes + (bytes & 1);
				if (size - pos < total)
					return false;
				for (u32 i = 0; i < value; i++)
					put(rle8 ? data[pos + i] : ((i & 1) ? (data[pos + i / 2] & 0x0F) : (data[pos + i / 2] >> 4)));
				pos += total;
			}
		}
	}

	bool BMPBufferLoader(RGBA8Image* image, const void* buffer, size_t size)
	{
		const u8* data = static_cast<const u8*>(buffer);
		// The fixed fields read below all lie within the first 54 bytes, so this one test covers
		// them.
		if (size <= 53)
		{
			Console.Error("BMP file too small");
			return false;
		}
		// The letters "BM" read as a little-endian number: 0x42 + 0x4D * 256.
		if (Read16(data) != 19778)
		{
			Console.Error("Invalid BMP signature");
			return false;
		}

		const u32 header_size = Read32(data + 14);
		if (header_size == 108)
			Console.Warning("BITMAPV4HEADER detected, reading as BITMAPINFOHEADER");
		else if (header_size == 124)
			Console.Warning("BITMAPV5HEADER detected, reading as BITMAPINFOHEADER");
		else if (header_size != 40)
			Console.Warning("Unknown BMP header size: %u, attempting to read as BITMAPINFOHEADER", header_size);

		BMPInfo info{};
		const s32 width = static_cast<s32>(Read32(data + 18));
		const s32 height = static_cast<s32>(Read32(data + 22));
		// The sign is removed in unsigned arithmetic, because negating the lowest s32 would
		// overflow. That value becomes 2147483648 and is refused by the limit below.
		info.width = width < 0 ? 0u - static_cast<u32>(width) : static_cast<u32>(width);
		info.height = height < 0 ? 0u - static_cast<u32>(height) : static_cast<u32>(height);
		// A negative height marks a file stored from the top row down.
		info.bottom_up = height > 0;
		info.bit_count = Read16(data + 28);
		info.compression = Read32(data + 30);
		info.offset = Read32(data + 10);
		const u32 image_size = Read32(data + 34);
		const u32 colors_used = Read32(data + 46);

		const u32 c = info.compression;
		const u32 b = info.bit_count;
		// Only these pairs pass, so the decoders need no branch for other depths or compressions.
		const bool supported = (c == 0 && (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) || (c == 1 && b == 8) ||
			(c == 2 && b == 4) || ((c == 3 || c == 4) && (b == 16 || b == 32));
		if (!supported)
		{
			Console.Error("Unsupported BMP format: compression=%u, bit_count=%u", c, b);
			return false;
		}
		if (info.width == 0 || info.height == 0)
		{
			Console.Error("Invalid BMP dimensions: %ux%u", info.width, info.height);
			return false;
		}
		if (info.width >= 65536 || info.height >= 65536)
		{
			Console.Error("BMP dimensions too large: %ux%u", info.width, info.height);
			return false;
		}
		Console.WriteLn("BMP: %ux%u, %u-bit, compression=%u", info.width, info.height, b, c);

		// Kept in 64 bits, since header_size comes from the file and the sum could wrap in 32.
		const u64 after_header = 14 + static_cast<u64>(header_size);
		if (header_size >= 108 && size >= 70)
		{
			// The longer headers carry the four masks themselves, at offset 54, so they end at
			// byte 70.
			for (int i = 0; i < 4; i++)
				info.masks[i] = Read32(data + 54 + i * 4);
		}
		else if (header_size < 108 && (c == 3 || c == 4))
		{
			// With a shorter header the masks follow it: 14 + header_size + 12 bytes are needed
			// for three, and 4 more for alpha. Masks that do not fit stay 0.
			if (size >= static_cast<u64>(header_size) + 26)
			{
				for (int i = 0; i < 3; i++)
					info.masks[i] = Read32(data + after_header + i * 4);
			}
			if (c == 4 && size >= static_cast<u64>(header_size) + 30)
				info.masks[3] = Read32(data + after_header + 12);
		}
		// Alpha counts only when the file declares it: by a nonzero mask, or for plain 32-bit
		// pixels by a mask that is exactly the top byte.
		if (c == 3 || c == 4)
			info.has_alpha = info.masks[3] != 0;
		else if (c == 0)
			info.has_alpha = b == 32 && info.masks[3] == 0xFF000000u;

		const u64 stride = ((static_cast<u64>(info.width) * b + 31) / 32) * 4;
		bool complete = true;
		// Here the data size follows from the dimensions, so it can be checked in full; this is
		// the guarantee BMPDecodeUncompressed depends on.
		if (c == 0 || c == 3 || c == 4)
			complete = static_cast<u64>(info.offset) + stride * info.height <= size;
		if (c >= 1 && c <= 4)
		{
			// Run-length data has no size to compute, so only its start and the declared size are
			// tested; a declared size of 0 is taken as not given. BMPDecodeRLE does the remaining
			// checks as it reads.
			complete = complete && info.offset < size;
			if (image_size != 0)
				complete = complete && static_cast<u64>(info.offset) + image_size <= size;
		}
		if (!complete)
		{
			Console.Error("BMP file data incomplete");
			return false;
		}
		if (!CheckPixelCount(info.width, info.height))
			return false;

		return NoThrow(
			[&]
			{
				// Zero-filled, because run-length data may leave pixels unwritten.
				std::vector<u32> pixels(static_cast<size_t>(info.width) * info.height, 0);

				std::vector<u32> palette;
				if (b <= 8)
				{
					if (b == 1)
					{
						palette = {0xFFFFFFFFu, 0xFF000000u};
					}
					else
					{
						// A count of 0 means the full palette for the depth, so 16 entries at 4
						// bits and 256 at 8.
						const u32 length = colors_used != 0 ? colors_used : (1u << b);
						bool ok = true;
						if (length > 256)
						{
							Console.Error("Invalid palette size: %u", length);
							ok = false;
						}
						else if (after_header + static_cast<u64>(length) * 4 > size)
						{
							ok = false;
						}
						else
						{
							palette.resize(length);
							for (u32 i = 0; i < length; i++)
							{
								// Entries are four bytes in the order blue, green, red and one
								// that is ignored; each colour becomes opaque.
								const u8* entry = data + after_header + i * 4;
								palette[i] = Pack(entry[2], entry[1], entry[0], 255);
							}
						}
						if (!ok)
						{
							Console.Error("Failed to load BMP palette");
							return false;
						}
					}
				}

				if (c == 1 || c == 2)
				{
					if (!BMPDecodeRLE(info, palette, data, size, pixels))
					{
						Console.Error("Failed to load compressed BMP data");
						return false;
					}
				}
				else if (!BMPDecodeUncompressed(info, palette, data, pixels))
				{
					Console.Error("Failed to load uncompressed BMP data");
					return false;
				}

				if (b == 32 && !info.has_alpha)
				{
					// Without declared alpha the fourth byte has no meaning and is often 0, which
					// would make the picture invisible.
					for (u32& pixel : pixels)
						pixel |= 0xFF000000u;
				}
				// Reached only after a complete decode, so a failed load leaves the image as it
				// was.
				image->SetPixels(info.width, info.height, std::move(pixels));
				return true;
			});
	}

	bool BMPBufferSaver(const RGBA8Image& image, std::vector<u8>* out, u8)
	{
		const u32 width = image.GetWidth();
		const u32 height = image.GetHeight();
		if (width == 0 || height == 0)
		{
			Console.Error("Invalid BMP dimensions: %ux%u", width, height);
			return false;
		}
		// Rounds the row up to a multiple of 4: a width of 5 needs 15 bytes and takes 16.
		const u64 stride = (static_cast<u64>(width) * 3 + 3) & ~u64(3);
		const u64 data_size = stride * height;
		// The header stores the file size in 32 bits, so a larger file cannot be described.
		if (54 + data_size > 0xFFFFFFFFu)
		{
			Console.Error("BMP dimensions too large: %ux%u", width, height);
			return false;
		}
		return NoThrow(
			[&]
			{
				// The zero fill also supplies the row padding and the header fields not written
				// below, among them the compression, where 0 means plain pixels.
				out->assign(54 + data_size, 0);
				u8* p = out->data();
				p[0] = 'B';
				p[1] = 'M';
				Write32(p + 2, static_cast<u32>(54 + data_size));
				Write32(p + 10, 54);
				Write32(p + 14, 40);
				Write32(p + 18, width);
				Write32(p + 22, height);
				Write16(p + 26, 1);
				Write16(p + 28, 24);
				Write32(p + 34, static_cast<u32>(data_size));
				for (u32 i = 0; i < height; i++)
				{
					u8* row = p + 54 + i * stride;
					// The positive height in the header promises bottom-up order, so the first
					// stored row is the image's last.
					const u32* in = image.GetPixels().data() + static_cast<size_t>(height - 1 - i) * width;
					for (u32 x = 0; x < width; x++)
					{
						// Written as blue, green, red; alpha is dropped, since the file has 24
						// bits per pixel.
						row[x * 3 + 0] = static_cast<u8>(in[x] >> 16);
						row[x * 3 + 1] = static_cast<u8>(in[x] >> 8);
						row[x * 3 + 2] = static_cast<u8>(in[x]);
					}
				}
				return true;
			});
	}

	bool BMPFileLoader(RGBA8Image* image, const char*, std::FILE* fp)
	{
		return NoThrow(
			[&]
			{
				std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(fp);
				return data.has_value() && BMPBufferLoader(image, data->data(), data->size());
			});
	}

	bool BMPFileSaver(const RGBA8Image& image, const char*, std::FILE* fp, u8 quality)
	{
		std::vector<u8> data;
		return BMPBufferSaver(image, &data, quality) && WriteWhole(fp, data);
	}

	// ---- Format table -----------------------------------------------------------------------------------

	struct FormatHandler
	{
		// One row per name, without the dot. All four functions must be set, because the callers
		// test only the row pointer before they call through it.
		const char* extension;
		bool (*buffer_loader)(RGBA8Image*, const void*, size_t);
		bool (*buffer_saver)(const RGBA8Image&, std::vector<u8>*, u8);
		bool (*file_loader)(RGBA8Image*, const char*, std::FILE*);
		bool (*file_saver)(const RGBA8Image&, const char*, std::FILE*, u8);
	};

	// Order matters, since the first match wins: "jp" finds the jpg row, and an empty extension
	// matches whatever row stands first.
	constexpr FormatHandler s_format_handlers[] = {
		{"png", PNGBufferLoader, PNGBufferSaver, PNGFileLoader, PNGFileSaver},
		{"jpg", JPEGBufferLoader, JPEGBufferSaver, JPEGFileLoader, JPEGFileSaver},
		{"jpeg", JPEGBufferLoader, JPEGBufferSaver, JPEGFileLoader, JPEGFileSaver},
		{"webp", WebPBufferLoader, WebPBufferSaver, WebPFileLoader, WebPFileSaver},
		{"bmp", BMPBufferLoader, BMPBufferSaver, BMPFileLoader, BMPFileSaver},
	};

	// The first row whose name starts with the extension, compared without case; no extension is PNG.
	const FormatHandler* GetFormatHandler(std::string_view path)
	{
		const std::string_view extension = Path::GetExtension(path);
		for (const FormatHandler& handler : s_format_handlers)
		{
			// The length compared is that of the path's extension, so a shorter text matches as a
			// prefix, while "pngx" fails against the end of "png". The copy gives strncasecmp a
			// terminated string, which a view does not promise.
			if (::strncasecmp(handler.extension, std::string(extension).c_str(), extension.length()) == 0)
				return &handler;
		}
		LogError("Unknown extension '{}'", extension);
		return nullptr;
	}

} // namespace

// pixels must hold width * height entries, row by row from the top, because the savers index it by
// those sizes.
RGBA8Image::RGBA8Image(u32 width, u32 height, std::vector<u32> pixels)
	: m_width(width)
	, m_height(height)
	, m_pixels(std::move(pixels))
{
}

void RGBA8Image::SetPixels(u32 width, u32 height, std::vector<u32> pixels)
{
	m_width = width;
	m_height = height;
	m_pixels = std::move(pixels);
}

bool RGBA8Image::LoadFromFile(const char* path)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path, "rb");
	if (!fp)
		return false;
	return LoadFromFile(path, fp.get());
}

bool RGBA8Image::LoadFromFile(const char* path, std::FILE* fp)
{
	// The name alone decides the format; the content is not examined to choose one.
	const FormatHandler* handler = GetFormatHandler(path);
	return handler && handler->file_loader(this, path, fp);
}

bool RGBA8Image::LoadFromBuffer(const char* name, const void* data, size_t size)
{
	const FormatHandler* handler = GetFormatHandler(name);
	return handler && handler->buffer_loader(this, data, size);
}

bool RGBA8Image::SaveToFile(const char* path, u8 quality) const
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path, "wb");
	if (!fp)
		return false;
	if (SaveToFile(path, fp.get(), quality))
		return true;
	// The file is closed before it is deleted, so that a failed save leaves no half-written
	// picture behind.
	fp.reset();
	FileSystem::DeleteFilePath(path);
	return false;
}

bool RGBA8Image::SaveToFile(const char* path, std::FILE* fp, u8 quality) const
{
	const FormatHandler* handler = GetFormatHandler(path);
	if (!handler || !handler->file_saver(*this, path, fp, quality))
		return false;
	// Written bytes may still sit in the stream's buffer, so a full disk can show up only here;
	// success is reported after the flush.
	return std::fflush(fp) == 0;
}

std::optional<std::vector<u8>> RGBA8Image::SaveToBuffer(const char* name, u8 quality) const
{
	const FormatHandler* handler = GetFormatHandler(name);
	// Filled by the saver and discarded on failure, so the caller never gets a partial encoding.
	std::vector<u8> out;
	if (!handler || !handler->buffer_saver(*this, &out, quality))
		return std::nullopt;
	return out;
}
