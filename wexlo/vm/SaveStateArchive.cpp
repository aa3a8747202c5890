// Writing save-state archives, crash-safe; reading the screenshot the slot selectors show; and the
// on-screen reports of failed loads and saves.
#include "wexlo/SaveState.h"

#include "common/BuildVersion.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/Path.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/Config.h"

#include <fmt/format.h>

#include <png.h>
#include <zip.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
	// Deflate makes at most this many bytes of one byte of its stream (258 bytes from a code of about
	// two bits): the most picture data an entry of a given size can hold.
	constexpr u64 kMaxInflateRatio = 1032;

	std::string Translate(const char* text)
	{
		return Host::TranslateToString("SaveState", text);
	}

	struct Compression
	{
		zip_int32_t method;
		zip_uint32_t level; // 0: the library's default
	};

	// This build's zip library has no Zstandard entries: type 2 is Deflate at the levels of type 1 for
	// the same ratio.
	Compression ChooseCompression(u8 type, u8 ratio)
	{
		static constexpr zip_uint32_t kDeflateLevels[] = {1, 5, 7, 9};
		const zip_uint32_t deflate_level = ratio < std::size(kDeflateLevels) ? kDeflateLevels[ratio] : 0;
		switch (type)
		{
			case 0: return {ZIP_CM_STORE, 0};
			case 1:
			case 2: return {ZIP_CM_DEFLATE, deflate_level};
			default: return {ZIP_CM_DEFAULT, 0};
		}
	}

	void PNGWriteToVector(png_structp png, png_bytep data, png_size_t length)
	{
		std::vector<u8>* out = static_cast<std::vector<u8>*>(png_get_io_ptr(png));
		out->insert(out->end(), data, data + length);
	}

	void PNGFlushNothing(png_structp) {}

	[[noreturn]] void PNGWriteError(png_structp png, png_const_charp)
	{
		png_longjmp(png, 1);
	}

	void PNGWriteWarning(png_structp, png_const_charp) {}

	// `out` belongs to the caller, for the same reason as the reader's row below.
	bool EncodeScreenshot(SaveStateScreenshotData& shot, std::vector<u8>& out)
	{
		if (shot.width == 0 || shot.height == 0 || shot.pixels.size() != static_cast<size_t>(shot.width) * shot.height)
			return false;
		for (u32& pixel : shot.pixels)
			pixel |= 0xFF000000u;

		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGWriteError, PNGWriteWarning);
		if (!png)
			return false;
		png_infop info = png_create_info_struct(png);
		if (!info)
		{
			png_destroy_write_struct(&png, nullptr);
			return false;
		}
		if (setjmp(png_jmpbuf(png)))
		{
			png_destroy_write_struct(&png, &info);
			return false;
		}
		png_set_write_fn(png, &out, PNGWriteToVector, PNGFlushNothing);
		png_set_compression_level(png, 5);
		png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
			PNG_FILTER_TYPE_DEFAULT);
		png_write_info(png, info);
		for (u32 y = 0; y < shot.height; y++)
			png_write_row(png, reinterpret_cast<png_bytep>(shot.pixels.data() + static_cast<size_t>(y) * shot.width));
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		return true;
	}

	// Adds bytes that stay alive until the archive is closed.
	bool AddBuffer(zip_t* archive, const char* name, const void* data, size_t size, Compression compression, zip_flags_t flags)
	{
		zip_source_t* source = zip_source_buffer(archive, data, size, 0);
		if (!source)
			return false;
		const zip_int64_t index = zip_file_add(archive, name, source, flags);
		if (index < 0)
		{
			zip_source_free(source);
			return false;
		}
		return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), compression.method, compression.level) == 0;
	}

	bool WriteAll(int fd, zip_source_t* source)
	{
		if (zip_source_open(source) != 0)
			return false;
		std::vector<u8> chunk(1024 * 1024);
		bool ok = true;
		for (;;)
		{
			const zip_int64_t got = zip_source_read(source, chunk.data(), chunk.size());
			if (got < 0)
			{
				ok = false;
				break;
			}
			if (got == 0)
				break;
			for (zip_int64_t done = 0; done < got;)
			{
				const ssize_t written = ::write(fd, chunk.data() + done, static_cast<size_t>(got - done));
				if (written < 0 && errno == EINTR)
					continue;
				if (written <= 0)
				{
					ok = false;
					break;
				}
				done += written;
			}
			if (!ok)
				break;
		}
		zip_source_close(source);
		return ok;
	}

	bool SyncDirectoryOf(const std::string& path)
	{
		const std::string_view directory = Path::GetDirectory(path);
		const std::string dir = directory.empty() ? std::string(".") : std::string(directory);
		const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (fd < 0)
			return false;
		const bool ok = ::fsync(fd) == 0;
		::close(fd);
		return ok;
	}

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
	bool DecodeScreenshot(
		zip_file_t* file, u64 entry_size, u32* width, u32* height, std::vector<u32>* pixels, std::vector<u8>& row)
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

		// A damaged or crafted header may ask for any size: only what a save writes is read, and only
		// when the entry is large enough to hold its rows.
		png_set_user_limits(png, kSaveStateScreenshotWidth, kSaveStateScreenshotHeight);
		png_set_read_fn(png, file, PNGReadFromZip);
		png_read_info(png, info);
		const u32 w = png_get_image_width(png, info);
		const u32 h = png_get_image_height(png, info);
		const u64 file_rows = static_cast<u64>(png_get_rowbytes(png, info)) * h;
		if (w == 0 || h == 0 || (file_rows + kMaxInflateRatio - 1) / kMaxInflateRatio > entry_size)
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
		const auto convert = [&](u32 y, const u8* in)
		{
			u32* out = pixels->data() + static_cast<size_t>(y) * w;
			if (colour_type == PNG_COLOR_TYPE_RGB)
			{
				for (u32 x = 0; x < w; x++)
				{
					const u8* p = &in[x * 3];
					out[x] =
						static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) | 0xFF000000u;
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

ArchiveEntryList::ArchiveEntryList()
	: data(kInitialBufferSize, 0)
	, compression_type(EmuConfig.SavestateCompressionType)
	, compression_ratio(EmuConfig.SavestateCompressionRatio)
{
}

// The archive is put together in memory and written to the side under the name with ".partial"
// after it: only a whole, synced file is renamed over the previous one, and a process that ends
// midway leaves the previous file and a partial one that the next save of that name replaces.
bool SaveState_ZipToDisk(std::unique_ptr<ArchiveEntryList> entries, std::unique_ptr<SaveStateScreenshotData> screenshot,
	const char* filename, Error* error, const char* backup_filename)
{
	const std::string path(filename);
	const std::string partial = path + ".partial";

	zip_error_t zerror;
	zip_error_init(&zerror);
	zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &zerror);
	zip_t* archive = memory ? zip_open_from_source(memory, ZIP_CREATE | ZIP_TRUNCATE, &zerror) : nullptr;
	if (!archive)
	{
		Error::SetStringFmt(error, fmt::runtime(Translate("Failed to open zip file '{}' for save state: {}.")), path,
			zip_error_strerror(&zerror));
		if (memory)
			zip_source_free(memory);
		zip_error_fini(&zerror);
		return false;
	}
	zip_error_fini(&zerror);
	// The archive frees its source when it closes; the bytes it wrote are read from it afterwards.
	zip_source_keep(memory);

	const auto fail_unwritten = [&]()
	{
		Error::SetStringFmt(error, fmt::runtime(Translate("Failed to save state to zip file '{}'.")), path);
		zip_discard(archive);
		zip_source_free(memory);
		return false;
	};

	const Compression compression = ChooseCompression(entries->compression_type, entries->compression_ratio);
	constexpr Compression stored = {ZIP_CM_STORE, 0};

	u8 version[36] = {};
	std::memcpy(version, &g_SaveVersion, sizeof(g_SaveVersion));
	const char* tag = BuildVersion::GitTaggedCommit ? BuildVersion::GitTag : "Unknown";
	std::strncpy(reinterpret_cast<char*>(version + 4), tag, 31);
	if (!AddBuffer(archive, kSaveStateVersionEntryName, version, sizeof(version), stored, ZIP_FL_ENC_UTF_8))
		return fail_unwritten();

	for (const ArchiveEntry& entry : entries->entries)
	{
		if (entry.data_size == 0)
			continue;
		if (entry.data_offset > entries->data.size() || entry.data_size > entries->data.size() - entry.data_offset ||
			!AddBuffer(archive, entry.name.c_str(), entries->data.data() + entry.data_offset, entry.data_size, compression,
				ZIP_FL_ENC_UTF_8))
			return fail_unwritten();
	}

	std::vector<u8> png;
	if (screenshot)
	{
		if (!EncodeScreenshot(*screenshot, png) ||
			!AddBuffer(archive, kSaveStateScreenshotEntryName, png.data(), png.size(), stored, ZIP_FL_ENC_GUESS))
			return fail_unwritten();
	}

	if (zip_close(archive) != 0)
	{
		Error::SetStringFmt(error, fmt::runtime(Translate("Failed to save state to zip file '{}': {}.")), path,
			zip_error_strerror(zip_get_error(archive)));
		zip_discard(archive);
		zip_source_free(memory);
		return false;
	}
	entries.reset();

	const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0)
	{
		Error::SetStringFmt(
			error, fmt::runtime(Translate("Failed to open zip file '{}' for save state: {}.")), path, std::strerror(errno));
		zip_source_free(memory);
		return false;
	}
	bool written = WriteAll(fd, memory);
	zip_source_free(memory);
	written = written && ::fsync(fd) == 0;
	written = ::close(fd) == 0 && written;
	const int write_errno = errno;
	// The previous file becomes the backup only now, just before the new one takes its name: at
	// every moment the name or its backup holds a whole archive.
	if (written && backup_filename && ::access(path.c_str(), F_OK) == 0)
	{
		Console.WriteLn("Creating save state backup %s...", backup_filename);
		if (std::rename(path.c_str(), backup_filename) != 0)
		{
			::unlink(partial.c_str());
			Error::SetStringFmt(error, fmt::runtime(Host::TranslateToString("VMManager", "Cannot back up old save state '{}'.")),
				Path::GetFileName(path));
			return false;
		}
	}
	if (!written || std::rename(partial.c_str(), path.c_str()) != 0)
	{
		const int reason = written ? errno : write_errno;
		::unlink(partial.c_str());
		Error::SetStringFmt(
			error, fmt::runtime(Translate("Failed to save state to zip file '{}': {}.")), path, std::strerror(reason));
		return false;
	}
	// The rename itself survives a power loss only once the folder is on disk.
	if (!SyncDirectoryOf(path))
		Console.Warning("Failed to sync the folder of save state '%s'.", path.c_str());
	return true;
}

bool SaveState_ReadScreenshot(zip_t* archive, u32* width, u32* height, std::vector<u32>* pixels)
{
	zip_stat_t st;
	zip_stat_init(&st);
	if (zip_stat(archive, kSaveStateScreenshotEntryName, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
		return false;
	zip_file_t* file = zip_fopen(archive, kSaveStateScreenshotEntryName, 0);
	if (!file)
		return false;
	std::vector<u8> row;
	const bool result = DecodeScreenshot(file, st.size, width, height, pixels, row);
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
		text = fmt::format(fmt::runtime(Translate("Failed to load state: {}")), message);
	else if (backup)
		text = fmt::format(fmt::runtime(Translate("Failed to load state from backup slot {}: {}")), *slot, message);
	else
		text = fmt::format(fmt::runtime(Translate("Failed to load state from slot {}: {}")), *slot, message);
	Host::AddIconOSDMessage("LoadState", "\xef\x81\xb1", text, 10.0f);
}

void SaveState_ReportSaveErrorOSD(const std::string& message, std::optional<s32> slot)
{
	std::string text;
	if (!slot.has_value())
		text = fmt::format(fmt::runtime(Translate("Failed to save state: {}")), message);
	else
		text = fmt::format(fmt::runtime(Translate("Failed to save state to slot {}: {}")), *slot, message);
	Host::AddIconOSDMessage("SaveState", "\xef\x81\xb1", text, 10.0f);
}
