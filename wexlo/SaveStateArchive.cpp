// Reading save-state archives: the screenshot the slot selectors show; and the on-screen reports of
// failed loads and saves.
#include "wexlo/SaveState.h"

#include "common/Console.h"
#include "wexlo/Host.h"

#include <fmt/format.h>

#include <png.h>
#include <zip.h>

#include <csetjmp>
#include <cstring>

namespace
{
	// A screenshot is 640 x 480; these bounds keep a damaged header from asking for gigabytes.
	constexpr u32 kMaxScreenshotSide = 16384;

	void PNGReadFromZip(png_structp png, png_bytep data, png_size_t length)
	{
		zip_file_t* file = static_cast<zip_file_t*>(png_get_io_ptr(png));
		if (zip_fread(file, data, length) != static_cast<zip_int64_t>(length))
			png_error(png, "screenshot entry ends early");
	}

	// libpng's own handlers print to the standard error; a bad screenshot is only a false result.
	[[noreturn]] void PNGError(png_structp png, png_const_charp)
	{
		png_longjmp(png, 1);
	}

	void PNGWarning(png_structp, png_const_charp) {}

	// `row` belongs to the caller: a jump back from libpng leaves this frame's own locals, changed
	// after the jump point, with no defined values.
	bool DecodeScreenshot(zip_file_t* file, u32* width, u32* height, std::vector<u32>* pixels, std::vector<u8>& row)
	{
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_read_struct(&png, nullptr, nullptr);
			return false;
		}

		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_read_struct(&png, &info, nullptr);
			return false;
		}

		png_set_user_limits(png, kMaxScreenshotSide, kMaxScreenshotSide);
		png_set_read_fn(png, file, PNGReadFromZip);
		png_read_info(png, info);
		const u32 w = png_get_image_width(png, info);
		const u32 h = png_get_image_height(png, info);
		if (w == 0 || h == 0)
		{
			png_destroy_read_struct(&png, &info, nullptr);
			return false;
		}

		// Sixteen-bit channels are read as their upper bytes, so that a row always holds one 3- or
		// 4-byte pixel per column.
		png_set_strip_16(png);
		const int passes = png_set_interlace_handling(png);
		png_read_update_info(png, info);
		const int colour_type = png_get_color_type(png, info);

		*width = w;
		*height = h;
		pixels->assign(static_cast<size_t>(w) * h, 0u);
		// Each interlace pass adds only its own pixels to a row and later passes skip whole rows, so
		// an interlaced picture keeps every row until the last pass; a plain one needs only one row.
		const size_t stride = png_get_rowbytes(png, info);
		const auto convert = [&](u32 y, const u8* in) {
			u32* out = pixels->data() + static_cast<size_t>(y) * w;
			if (colour_type == PNG_COLOR_TYPE_RGB)
			{
				for (u32 x = 0; x < w; x++)
				{
					const u8* p = &in[x * 3];
					out[x] = static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) | 0xFF000000u;
				}
			}
			else if (colour_type == PNG_COLOR_TYPE_RGB_ALPHA)
			{
				for (u32 x = 0; x < w; x++)
				{
					u32 pixel;
					std::memcpy(&pixel, &in[x * 4], sizeof(pixel));
					out[x] = pixel | 0xFF000000u;
				}
			}
		};
		if (passes == 1)
		{
			row.resize(stride);
			for (u32 y = 0; y < h; y++)
			{
				png_read_row(png, row.data(), nullptr);
				convert(y, row.data());
			}
		}
		else
		{
			// Each pass adds only its own pixels to a row and the later passes skip whole rows, so an
			// interlaced picture is kept whole until its last pass.
			row.resize(stride * h);
			for (int pass = 0; pass < passes; pass++)
			{
				for (u32 y = 0; y < h; y++)
					png_read_row(png, row.data() + y * stride, nullptr);
			}
			for (u32 y = 0; y < h; y++)
				convert(y, row.data() + y * stride);
		}
		png_destroy_read_struct(&png, &info, nullptr);
		return true;
	}
} // namespace

bool SaveState_ReadScreenshot(zip_t* archive, u32* width, u32* height, std::vector<u32>* pixels)
{
	zip_file_t* file = zip_fopen(archive, "Screenshot.png", 0);
	if (!file)
		return false;
	std::vector<u8> row;
	const bool result = DecodeScreenshot(file, width, height, pixels, row);
	zip_fclose(file);
	return result;
}

bool SaveState_ReadScreenshot(const std::string& path, u32* width, u32* height, std::vector<u32>* pixels)
{
	int error_code = 0;
	zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error_code);
	if (!archive)
	{
		zip_error_t error;
		zip_error_init_with_code(&error, error_code);
		Console.Error("Failed to open zip file '%s' for save state screenshot: %s", path.c_str(), zip_error_strerror(&error));
		zip_error_fini(&error);
		return false;
	}

	const bool result = SaveState_ReadScreenshot(archive, width, height, pixels);
	if (zip_close(archive) != 0)
	{
		Console.Error("Failed to close zip file: %d", zip_error_code_zip(zip_get_error(archive)));
		zip_discard(archive);
	}
	return result;
}

void SaveState_ReportLoadErrorOSD(const std::string& message, std::optional<s32> slot, bool backup)
{
	std::string text;
	if (!slot.has_value())
		text = fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to load state: {}")), message);
	else if (backup)
		text = fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to load state from backup slot {}: {}")), *slot, message);
	else
		text = fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to load state from slot {}: {}")), *slot, message);
	Host::AddIconOSDMessage("LoadState", "\xef\x81\xb1", text, 10.0f);
}

void SaveState_ReportSaveErrorOSD(const std::string& message, std::optional<s32> slot)
{
	std::string text;
	if (!slot.has_value())
		text = fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to save state: {}")), message);
	else
		text = fmt::format(fmt::runtime(Host::TranslateToString("VMManager", "Failed to save state to slot {}: {}")), *slot, message);
	Host::AddIconOSDMessage("SaveState", "\xef\x81\xb1", text, 10.0f);
}
