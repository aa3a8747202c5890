// The PNG and DDS loaders of replacement images, their alpha range and their GPU textures.
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/HW/BCDecompress.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace GSTextureReplacements
{
	namespace
	{

		struct LoaderEntry
		{
			const char* extension;
			ReplacementTextureLoader loader;
		};

		// GetLoader walks this table from the top and returns the first entry that fits, so the
		// order counts. A new file type needs a row here and a function with the
		// ReplacementTextureLoader signature.
		constexpr LoaderEntry s_loaders[] = {
			{"png", PNGLoader},
			{"dds", DDSLoader},
		};

		// Set once a compressed replacement without levels was asked for with mipmaps; never cleared.
		bool s_compressed_mipmap_warned = false;

		// ---- PNG --------------------------------------------------------------------------------------

		// Deflate never expands data by more than this factor, so a PNG cannot hold more image bytes than
		// its size times this; a larger claim is refused before anything is allocated for it.
		constexpr u64 MAX_DEFLATE_RATIO = 1032;

		// Shared by the loader, the reading code and the error callback. Its address is registered
		// with libpng as the error pointer, so it must stay in place until the read struct is
		// destroyed.
		struct PNGReadState
		{
			png_structp png = nullptr;
			png_infop info = nullptr;
			std::string message;
		};

		// Stores the message in the PNGReadState behind the error pointer, then jumps to the
		// setjmp in ReadPNG. libpng requires an error callback not to return. The text is copied
		// into the string first because the pointer need not remain valid after the jump.
		[[noreturn]] void PNGErrorHandler(png_structp png, png_const_charp message)
		{
			static_cast<PNGReadState*>(png_get_error_ptr(png))->message = message ? message : "";
			png_longjmp(png, 1);
		}

		// Warnings are dropped on purpose-built silence: the image still decodes after one, and
		// only errors end the load.
		void PNGWarningHandler(png_structp, png_const_charp) {}

		// Runs entirely under the setjmp of ReadPNG, so any libpng call here may leave the
		// function without running destructors. Locals must therefore stay trivial; anything that
		// owns memory, such as the row buffer and the output, belongs to a caller.
		bool ReadPNGImage(
			PNGReadState& state, std::FILE* fp, s64 file_size, ReplacementTexture* out, std::vector<u8>& row, Error* error)
		{
			png_init_io(state.png, fp);
			png_read_info(state.png, state.info);

			png_uint_32 width = 0, height = 0;
			int bit_depth = 0, colour_type = -1, interlace = 0;
			if (png_get_IHDR(state.png, state.info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr) !=
					1 ||
				width == 0 || height == 0)
			{
				Error::SetStringView(error, "the header has no size");
				return false;
			}
			// Only three or four channels in RGB order pass, since the copy loop below knows just
			// those two layouts and no libpng transformation is set up to turn other types into
			// them.
			if (colour_type != PNG_COLOR_TYPE_RGB && colour_type != PNG_COLOR_TYPE_RGB_ALPHA)
			{
				Error::SetStringView(error,
					colour_type == PNG_COLOR_TYPE_PALETTE      ? "palette images are not supported"
						: (colour_type & PNG_COLOR_MASK_ALPHA) ? "grey images with alpha are not supported"
															   : "grey images are not supported");
				return false;
			}
			// The row loop moves whole bytes as channels, so a 16-bit image would be misread and
			// its rows would be twice as long as expected.
			if (bit_depth != 8)
			{
				Error::SetStringFmt(error, "{}-bit channels are not supported", bit_depth);
				return false;
			}
			// Each row is read once, from top to bottom. An interlaced image arrives in several
			// passes over the rows and would need a different loop.
			if (interlace != PNG_INTERLACE_NONE)
			{
				Error::SetStringView(error, "interlaced images are not supported");
				return false;
			}
			const size_t row_bytes = png_get_rowbytes(state.png, state.info);
			// Each PNG row carries one filter byte ahead of its pixels, hence the extra 1. A 100 x
			// 100 RGB image has 300-byte rows and needs 301 * 100 = 30100 bytes; a 29-byte file
			// can expand to at most 29 * 1032 = 29928 and is refused, while 30 bytes give 30960
			// and pass. The 64-bit arithmetic keeps the product from wrapping.
			const u64 stream_bytes = (static_cast<u64>(row_bytes) + 1) * height;
			if (stream_bytes > static_cast<u64>(file_size) * MAX_DEFLATE_RATIO)
			{
				Error::SetStringFmt(error, "a {} x {} image cannot fit in a file of {} bytes", width, height, file_size);
				return false;
			}

			out->width = width;
			out->height = height;
			out->format = GSTexture::Format::RGBA8;
			// The output is always four bytes per texel, even for an RGB source, so this pitch
			// differs from row_bytes there: a width of 100 gives 400 against 300.
			out->pitch = width * 4;
			out->data.assign(static_cast<size_t>(out->pitch) * height, 0);
			row.assign(row_bytes, 0);
			const bool has_alpha = colour_type == PNG_COLOR_TYPE_RGB_ALPHA;
			for (u32 y = 0; y < height; y++)
			{
				// Reading goes through the separate row buffer because an RGB row is shorter than
				// the output row and has to be widened. A truncated or corrupt stream raises a
				// libpng error here, which abandons the loop and leaves the output partly filled.
				png_read_row(state.png, row.data(), nullptr);
				u8* dst = out->data.data() + static_cast<size_t>(y) * out->pitch;
				if (has_alpha)
				{
					std::memcpy(dst, row.data(), static_cast<size_t>(width) * 4);
					continue;
				}
				// The source advances by three bytes and the destination by four. An RGB file has
				// no alpha of its own, so a constant is written to the fourth byte.
				const u8* src = row.data();
				for (u32 x = 0; x < width; x++, src += 3, dst += 4)
				{
					dst[0] = src[0];
					dst[1] = src[1];
					dst[2] = src[2];
					dst[3] = 0x80;
				}
			}
			return true;
		}

		// libpng reports errors by jumping back here. This frame changes no local after the jump is set,
		// and everything the reading changes lives outside it, so the jump finds it all as it was left.
		bool ReadPNG(
			PNGReadState& state, std::FILE* fp, s64 file_size, ReplacementTexture* out, std::vector<u8>& row, Error* error)
		{
			// setjmp gives 0 on the first pass, so reading goes on below; a libpng error returns
			// here with 1. It must be armed before the first libpng call that can fail, and the
			// jump is valid only while this function is still active, which is why the reading is
			// a nested call.
			if (setjmp(png_jmpbuf(state.png)))
			{
				Error::SetStringView(
					error, state.message.empty() ? std::string_view("libpng failed") : std::string_view(state.message));
				return false;
			}
			return ReadPNGImage(state, fp, file_size, out, row, error);
		}

		// ---- DDS --------------------------------------------------------------------------------------

		constexpr u32 DDS_MAGIC = 0x20534444;
		constexpr u32 DDSD_PITCH = 0x8;
		constexpr u32 DDSD_MIPMAPCOUNT = 0x20000;
		constexpr u32 DDSD_LINEARSIZE = 0x80000;
		constexpr u32 DDSD_DEPTH = 0x800000;
		constexpr u32 DDPF_FOURCC = 0x4;
		// Besides refusing absurd sizes, this cap keeps the 32-bit size arithmetic in range: a row
		// of 32767 four-byte texels is 131068 bytes.
		constexpr u32 DDS_MAX_DIMENSION = 32767;
		constexpr u32 DDS_DIMENSION_TEXTURE2D = 3;

		// Packs the first character into the lowest byte, matching how a little-endian read of the
		// file yields the field: 'D', 'X', 'T', '1' gives 0x31545844. The casts through u8 stop a
		// negative char from spreading its sign over the upper bytes.
		constexpr u32 MakeFourCC(char a, char b, char c, char d)
		{
			return static_cast<u32>(static_cast<u8>(a)) | (static_cast<u32>(static_cast<u8>(b)) << 8) |
				(static_cast<u32>(static_cast<u8>(c)) << 16) | (static_cast<u32>(static_cast<u8>(d)) << 24);
		}

		// Just the UNORM variants are listed. Other DXGI values, including the sRGB counterparts,
		// reach the unsupported-format error in SelectCompressedFormat.
		enum : u32
		{
			DXGI_FORMAT_BC1_UNORM = 71,
			DXGI_FORMAT_BC2_UNORM = 74,
			DXGI_FORMAT_BC3_UNORM = 77,
			DXGI_FORMAT_BC7_UNORM = 98,
		};

		// This struct and the two headers below are filled straight from the file's bytes. Field
		// order and widths are the file layout, so nothing may be added, removed or reordered; the
		// size assertions catch padding or a miscounted field.
		struct DDS_PIXELFORMAT
		{
			u32 dwSize;
			u32 dwFlags;
			u32 dwFourCC;
			u32 dwRGBBitCount;
			u32 dwRBitMask;
			u32 dwGBitMask;
			u32 dwBBitMask;
			u32 dwABitMask;
		};
		static_assert(sizeof(DDS_PIXELFORMAT) == 32);

		struct DDS_HEADER
		{
			u32 dwSize;
			u32 dwFlags;
			u32 dwHeight;
			u32 dwWidth;
			u32 dwPitchOrLinearSize;
			u32 dwDepth;
			u32 dwMipMapCount;
			u32 dwReserved1[11];
			DDS_PIXELFORMAT ddspf;
			u32 dwCaps;
			u32 dwCaps2;
			u32 dwCaps3;
			u32 dwCaps4;
			u32 dwReserved2;
		};
		static_assert(sizeof(DDS_HEADER) == 124);

		// Follows DDS_HEADER in the file only when the FourCC is 'DX10', and carries the real
		// format in that case.
		struct DDS_HEADER_DXT10
		{
			u32 dxgiFormat;
			u32 resourceDimension;
			u32 miscFlag;
			u32 arraySize;
			u32 miscFlags2;
		};
		static_assert(sizeof(DDS_HEADER_DXT10) == 20);

		using DDSConverter = void (*)(u32 width, u32 height, std::vector<u8>& data, u32& pitch);

		// Collects what the header says so that every level can be read the same way. Uncompressed
		// data counts as 1 x 1 blocks, so one rounding formula serves both kinds: a width of 10 is
		// 10 blocks uncompressed, and (10 + 3) / 4 = 3 blocks with a block size of 4.
		struct DDSLoadInfo
		{
			u32 block_size = 1;
			u32 bytes_per_block = 4;
			u32 width = 0;
			u32 height = 0;
			u32 mip_count = 0;
			GSTexture::Format format = GSTexture::Format::RGBA8;
			u64 base_offset = 0;
			u32 level0_size = 0;
			u32 level0_pitch = 0;
			// Null means the bytes are used as read. Block-compressed formats keep this default.
			DDSConverter convert = nullptr;
		};

		// The file stores blue first, so bytes 0 and 2 trade places and alpha stays where it is.
		// Rows are found through the pitch, which leaves any padding after a row untouched and the
		// pitch valid.
		void ConvertTexture_A8R8G8B8(u32 width, u32 height, std::vector<u8>& data, u32& pitch)
		{
			for (u32 y = 0; y < height; y++)
			{
				u8* texel = data.data() + static_cast<size_t>(y) * pitch;
				for (u32 x = 0; x < width; x++, texel += 4)
					std::swap(texel[0], texel[2]);
			}
		}

		// The fourth byte is outside the format's colour masks and may hold anything. It is
		// overwritten so that leftovers do not reach the texture or the alpha range computed from
		// it.
		void ConvertTexture_X8R8G8B8(u32 width, u32 height, std::vector<u8>& data, u32& pitch)
		{
			for (u32 y = 0; y < height; y++)
			{
				u8* texel = data.data() + static_cast<size_t>(y) * pitch;
				for (u32 x = 0; x < width; x++, texel += 4)
				{
					std::swap(texel[0], texel[2]);
					texel[3] = 0xFF;
				}
			}
		}

		void ConvertTexture_X8B8G8R8(u32 width, u32 height, std::vector<u8>& data, u32& pitch)
		{
			for (u32 y = 0; y < height; y++)
			{
				u8* texel = data.data() + static_cast<size_t>(y) * pitch;
				for (u32 x = 0; x < width; x++, texel += 4)
					texel[3] = 0x80;
			}
		}

		// Texels grow from three to four bytes, so this converter cannot work in place like the
		// others. It reads with the old pitch, writes tightly packed rows and then replaces both
		// the buffer and the pitch: two texels take 6 bytes before and 8 after. Callers must use
		// the updated pitch from then on.
		void ConvertTexture_R8G8B8(u32 width, u32 height, std::vector<u8>& data, u32& pitch)
		{
			const u32 new_pitch = width * 4;
			std::vector<u8> converted(static_cast<size_t>(new_pitch) * height);
			for (u32 y = 0; y < height; y++)
			{
				const u8* src = data.data() + static_cast<size_t>(y) * pitch;
				u8* dst = converted.data() + static_cast<size_t>(y) * new_pitch;
				for (u32 x = 0; x < width; x++, src += 3, dst += 4)
				{
					dst[0] = src[2];
					dst[1] = src[1];
					dst[2] = src[0];
					dst[3] = 0xFF;
				}
			}
			data = std::move(converted);
			pitch = new_pitch;
		}

		struct UncompressedFormat
		{
			DDS_PIXELFORMAT pf;
			DDSConverter convert;
		};

		// Tried in this order; a pixel format matches only when all eight fields are equal.
		constexpr UncompressedFormat s_uncompressed_formats[] = {
			{{32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, ConvertTexture_A8R8G8B8}, // DDSPF_A8R8G8B8
			{{32, 0x40, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0}, ConvertTexture_X8R8G8B8},          // DDSPF_X8R8G8B8
			{{32, 0x40, 0, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0}, ConvertTexture_X8B8G8R8},          // DDSPF_X8B8G8R8
			{{32, 0x40, 0, 24, 0x00FF0000, 0x0000FF00, 0x000000FF, 0}, ConvertTexture_R8G8B8},            // DDSPF_R8G8B8
			{{32, 0x41, 0, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, nullptr},                 // DDSPF_A8B8G8R8
		};

		// Comparing raw memory equals comparing the fields, because eight u32 values fill the 32
		// bytes with no padding between them.
		bool DDSPixelFormatMatches(const DDS_PIXELFORMAT& a, const DDS_PIXELFORMAT& b)
		{
			return std::memcmp(&a, &b, sizeof(DDS_PIXELFORMAT)) == 0;
		}

		std::string FourCCText(u32 fourcc)
		{
			std::string text;
			for (u32 i = 0; i < 4; i++)
			{
				const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
				text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
			}
			return text;
		}

		// Picks the block-compressed format of a FourCC or DXGI value; refuses a format the device cannot
		// sample.
		bool SelectCompressedFormat(
			u32 fourcc, u32 dxgi_format, const CompressedFormatSupport& support, DDSLoadInfo* info, Error* error)
		{
			// The DXGI value counts only behind a 'DX10' FourCC; for the older codes the caller
			// passes 0 and it is ignored.
			const bool dx10 = fourcc == MakeFourCC('D', 'X', '1', '0');
			if (fourcc == MakeFourCC('D', 'X', 'T', '1') || (dx10 && dxgi_format == DXGI_FORMAT_BC1_UNORM))
			{
				info->format = GSTexture::Format::BC1;
				// BC1 packs 16 texels into 8 bytes; the other formats handled here use 16. A wrong
				// value would shift every pitch, level size and file offset derived from it.
				info->bytes_per_block = 8;
			}
			else if (fourcc == MakeFourCC('D', 'X', 'T', '2') || fourcc == MakeFourCC('D', 'X', 'T', '3') ||
				(dx10 && dxgi_format == DXGI_FORMAT_BC2_UNORM))
			{
				info->format = GSTexture::Format::BC2;
				info->bytes_per_block = 16;
			}
			else if (fourcc == MakeFourCC('D', 'X', 'T', '4') || fourcc == MakeFourCC('D', 'X', 'T', '5') ||
				(dx10 && dxgi_format == DXGI_FORMAT_BC3_UNORM))
			{
				info->format = GSTexture::Format::BC3;
				info->bytes_per_block = 16;
			}
			else if (dx10 && dxgi_format == DXGI_FORMAT_BC7_UNORM)
			{
				info->format = GSTexture::Format::BC7;
				info->bytes_per_block = 16;
			}
			else
			{
				if (dx10)
					Error::SetStringFmt(error, "DXGI format {} is not supported", dxgi_format);
				else
					Error::SetStringFmt(error, "FourCC '{}' is not supported", FourCCText(fourcc));
				return false;
			}
			if (info->format == GSTexture::Format::BC7 ? !support.bc7_textures : !support.bc1_to_bc3_textures)
			{
				Error::SetStringFmt(
					error, "the device cannot sample {} textures", info->format == GSTexture::Format::BC7 ? "BC7" : "BC1-BC3");
				return false;
			}
			// Set for all accepted formats alike. On a refusal the info may already hold a format,
			// so the caller must give up on it, as DDSLoader does.
			info->block_size = 4;
			return true;
		}

		// Reads one level of `size` bytes at the file's position and converts it. A level that the rest of
		// the file cannot hold is refused before anything is allocated for it.
		bool ReadDDSMipLevel(std::FILE* fp, const std::string& path, u32 level, const DDSLoadInfo& info, u32 width, u32 height,
			std::vector<u8>& data, u32& pitch, u32 size, Error* error)
		{
			// The rule is for the top level alone. Smaller levels of a valid chain fall below the
			// block size, such as 2 x 2, and still occupy one whole block.
			if (level == 0 && info.block_size > 1 && ((width % info.block_size) != 0 || (height % info.block_size) != 0))
			{
				Console.Error(
					"Invalid dimensions for DDS texture %s. For compressed textures of this format, the width/height of the first mip "
					"level must be a multiple of %u.",
					path.c_str(), info.block_size);
				Error::SetStringFmt(
					error, "the top level's size {} x {} is not a multiple of {}", width, height, info.block_size);
				return false;
			}
			const s64 file_size = FileSystem::FSize64(fp);
			const s64 position = ftello(fp);
			// Clamping the position to the file size makes the remainder 0 when the position lies
			// past the end; a negative difference cast to u64 would look like a huge amount of
			// available data.
			if (file_size < 0 || position < 0 ||
				static_cast<u64>(size) > static_cast<u64>(file_size - std::min(position, file_size)))
			{
				Error::SetStringFmt(error, "level {} needs {} bytes but the file holds {} after offset {}", level, size,
					std::max<s64>(file_size - position, 0), position);
				return false;
			}
			data.resize(size);
			// fread reports 0 items for a size of 0, which would look like a failure, so an empty
			// level skips the call.
			if (size != 0 && std::fread(data.data(), size, 1, fp) != 1)
			{
				Error::SetStringFmt(error, "level {} could not be read", level);
				return false;
			}
			// Comes last because a converter may replace both data and pitch; the size checked and
			// read above is the one in the file, not the converted one.
			if (info.convert)
				info.convert(width, height, data, pitch);
			return true;
		}

		// Reads the block as one item, so a partial read counts as failure. A size of 0 also gives
		// false, as fread then returns 0.
		bool ReadExactly(std::FILE* fp, void* dst, size_t size)
		{
			return std::fread(dst, size, 1, fp) == 1;
		}

	} // namespace

	// A null result means no loader was found. LoadReplacementTexture turns it into an empty
	// result without logging anything, unlike a loader that fails.
	ReplacementTextureLoader GetLoader(std::string_view file_name)
	{
		const std::string_view extension = Path::GetExtension(file_name);
		if (extension.empty())
			return nullptr;
		for (const LoaderEntry& entry : s_loaders)
		{
			const std::string_view known(entry.extension);
			if (extension.size() > known.size())
				continue;
			bool equal = true;
			for (size_t i = 0; i < extension.size() && equal; i++)
				equal =
					std::tolower(static_cast<unsigned char>(extension[i])) == std::tolower(static_cast<unsigned char>(known[i]));
			if (equal)
				return entry.loader;
		}
		return nullptr;
	}

	// Counts halvings of the longer side until it reaches 1, plus the top level. For 256 x 64 that
	// is 256, 128, 64, 32, 16, 8, 4, 2, 1, so 9 levels. Sizes of 0 or 1 give 1.
	u32 CalcMipmapLevelsForReplacement(u32 width, u32 height)
	{
		u32 side = std::max(width, height);
		u32 levels = 1;
		while (side > 1)
		{
			side >>= 1;
			levels++;
		}
		return levels;
	}

	// Opens the file, sets up libpng, and leaves decoding to ReadPNG. From the creation of the
	// read struct on, each way out has to destroy it, including the one taken by an exception. On
	// failure the output may be partly written and must be discarded.
	bool PNGLoader(const std::string& path, ReplacementTexture* out, bool only_base_image, const CompressedFormatSupport& support,
		Error* error)
	{
		(void)only_base_image; // a PNG has only its top level
		(void)support;
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb", error);
		if (!fp)
			return false;
		// A negative size means the query failed. Ruling it out here matters because ReadPNGImage
		// casts the size to an unsigned type for its plausibility check.
		const s64 file_size = FileSystem::FSize64(fp.get());
		if (file_size <= 0)
		{
			Error::SetStringView(error, "the file is empty");
			return false;
		}

		PNGReadState state;
		state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PNGErrorHandler, PNGWarningHandler);
		if (!state.png)
		{
			Error::SetStringView(error, "libpng could not start");
			return false;
		}
		state.info = png_create_info_struct(state.png);
		if (!state.info)
		{
			// No info struct exists yet, so only the read struct is released.
			png_destroy_read_struct(&state.png, nullptr, nullptr);
			Error::SetStringView(error, "libpng could not start");
			return false;
		}
		// Lives in this frame because an error jump skips destructors in the functions it leaves;
		// here the buffer is released normally afterwards.
		std::vector<u8> row;
		bool result;
		try
		{
			result = ReadPNG(state, fp.get(), file_size, out, row, error);
		}
		catch (...)
		{
			// The image's buffers may not fit in the heap; libpng's own must go all the same.
			png_destroy_read_struct(&state.png, &state.info, nullptr);
			throw;
		}
		png_destroy_read_struct(&state.png, &state.info, nullptr);
		return result;
	}

	// Works front to back: magic, header, optional DX10 header, then the levels, each starting
	// where the previous one ended. The header checks come before any image memory is allocated. A
	// broken top level fails the load, whereas a broken smaller level only shortens the chain.
	bool DDSLoader(const std::string& path, ReplacementTexture* out, bool only_base_image, const CompressedFormatSupport& support,
		Error* error)
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb", error);
		if (!fp)
			return false;

		u32 magic = 0;
		DDS_HEADER header;
		if (!ReadExactly(fp.get(), &magic, sizeof(magic)) || magic != DDS_MAGIC)
		{
			Error::SetStringView(error, "not a DDS file");
			return false;
		}
		if (!ReadExactly(fp.get(), &header, sizeof(header)))
		{
			Error::SetStringView(error, "the header is cut short");
			return false;
		}
		if (header.dwSize < sizeof(header))
		{
			Error::SetStringFmt(error, "the header size {} is below {}", header.dwSize, sizeof(header));
			return false;
		}
		if (header.dwWidth == 0 || header.dwWidth > DDS_MAX_DIMENSION || header.dwHeight == 0 ||
			header.dwHeight > DDS_MAX_DIMENSION)
		{
			Error::SetStringFmt(error, "the size {} x {} is outside 1 .. {}", header.dwWidth, header.dwHeight, DDS_MAX_DIMENSION);
			return false;
		}
		if (header.dwFlags & DDSD_DEPTH)
		{
			Error::SetStringView(error, "volume textures are not supported");
			return false;
		}

		DDSLoadInfo info;
		info.width = header.dwWidth;
		info.height = header.dwHeight;
		// A level count beyond the full chain would shift the size past its width.
		const u32 full_chain = CalcMipmapLevelsForReplacement(info.width, info.height);
		if (header.dwFlags & DDSD_MIPMAPCOUNT)
			info.mip_count = header.dwMipMapCount == 0 ? full_chain : std::min(header.dwMipMapCount, full_chain);
		else
			info.mip_count = 1;

		u64 header_size = sizeof(DDS_HEADER);
		if (header.ddspf.dwFlags & DDPF_FOURCC)
		{
			u32 dxgi_format = 0;
			if (header.ddspf.dwFourCC == MakeFourCC('D', 'X', '1', '0'))
			{
				// This header starts directly after the main one, so it must be read before
				// anything moves the file position.
				DDS_HEADER_DXT10 dx10;
				if (!ReadExactly(fp.get(), &dx10, sizeof(dx10)))
				{
					Error::SetStringView(error, "the DX10 header is cut short");
					return false;
				}
				if (dx10.resourceDimension != DDS_DIMENSION_TEXTURE2D || dx10.arraySize != 1)
				{
					Error::SetStringFmt(error, "only single two-dimensional textures are supported (dimension {}, array size {})",
						dx10.resourceDimension, dx10.arraySize);
					return false;
				}
				header_size += sizeof(DDS_HEADER_DXT10);
				dxgi_format = dx10.dxgiFormat;
			}
			if (!SelectCompressedFormat(header.ddspf.dwFourCC, dxgi_format, support, &info, error))
				return false;
		}
		else
		{
			const UncompressedFormat* match = nullptr;
			// Without a FourCC the format is identified by its masks, and the match also supplies
			// the converter to RGBA8.
			for (const UncompressedFormat& format : s_uncompressed_formats)
			{
				if (DDSPixelFormatMatches(header.ddspf, format.pf))
				{
					match = &format;
					break;
				}
			}
			if (!match)
			{
				Error::SetStringFmt(error, "the pixel format ({} bits, flags 0x{:x}) is not supported",
					header.ddspf.dwRGBBitCount, header.ddspf.dwFlags);
				return false;
			}
			info.format = GSTexture::Format::RGBA8;
			info.block_size = 1;
			// This is the texel size in the file, 3 for 24-bit data. The pitch and level sizes
			// derive from it because they describe the bytes to read; the converter raises the
			// pitch to four bytes per texel later.
			info.bytes_per_block = header.ddspf.dwRGBBitCount / 8;
			info.convert = match->convert;
		}

		const u32 rows = (info.height + info.block_size - 1) / info.block_size;
		// Bytes of one row of blocks without padding. A 256-wide BC1 image has (256 + 3) / 4 = 64
		// blocks of 8 bytes, so 512.
		const u32 packed_pitch = ((info.width + info.block_size - 1) / info.block_size) * info.bytes_per_block;
		if ((header.dwFlags & (DDSD_PITCH | DDSD_LINEARSIZE)) == (DDSD_PITCH | DDSD_LINEARSIZE))
		{
			if (header.dwPitchOrLinearSize < packed_pitch)
			{
				Error::SetStringFmt(error, "the pitch {} is below one row of {} bytes", header.dwPitchOrLinearSize, packed_pitch);
				return false;
			}
			info.level0_pitch = header.dwPitchOrLinearSize;
		}
		else
		{
			info.level0_pitch = packed_pitch;
		}
		// Computed in 64 bits because a pitch taken from the header can be far larger than the
		// packed one. Tightly packed data within the dimension cap still fits, at most 131068 *
		// 32767 = 4294705156 bytes.
		const u64 level0_size = static_cast<u64>(info.level0_pitch) * rows;
		if (level0_size > 0xFFFFFFFFu)
		{
			Error::SetStringView(error, "the top level's size does not fit in 32 bits");
			return false;
		}
		info.level0_size = static_cast<u32>(level0_size);

		// Pixel data begins at 4 + 124 = 128 bytes, or at 148 when the DX10 header is present.
		info.base_offset = header_size + sizeof(magic);
		const s64 file_size = FileSystem::FSize64(fp.get());
		if (file_size < 0 || info.base_offset >= static_cast<u64>(file_size) ||
			FileSystem::FSeek64(fp.get(), static_cast<s64>(info.base_offset), SEEK_SET) != 0)
		{
			Error::SetStringView(error, "the file holds no image data after its header");
			return false;
		}

		out->format = info.format;
		out->width = info.width;
		out->height = info.height;
		out->pitch = info.level0_pitch;
		out->mips.clear();
		// The pitch is passed by reference so that a converter can update it; out->pitch therefore
		// describes the converted data, while info.level0_pitch keeps the file's value.
		if (!ReadDDSMipLevel(fp.get(), path, 0, info, info.width, info.height, out->data, out->pitch, info.level0_size, error))
			return false;
		if (only_base_image)
			return true;

		// A file that ends inside a level keeps the levels before it.
		for (u32 level = 1; level < info.mip_count; level++)
		{
			ReplacementTexture::MipData mip;
			// The shorter side runs out first and is held at 1: level 7 of 256 x 64 is 2 x 1,
			// since 64 >> 7 is 0.
			mip.width = std::max<u32>(1, info.width >> level);
			mip.height = std::max<u32>(1, info.height >> level);
			mip.pitch = ((mip.width + info.block_size - 1) / info.block_size) * info.bytes_per_block;
			// Smaller levels are taken as tightly packed. The product fits in 32 bits, as level 1
			// is at most 16383 x 16383 four-byte texels, about 1.07 billion bytes.
			const u32 size = mip.pitch * ((mip.height + info.block_size - 1) / info.block_size);
			// The null error leaves the reason unreported, because a missing level is no failure
			// of the image. The incomplete level is dropped with the local variable and never
			// joins the chain.
			if (!ReadDDSMipLevel(fp.get(), path, level, info, mip.width, mip.height, mip.data, mip.pitch, size, nullptr))
				break;
			out->mips.push_back(std::move(mip));
		}
		return true;
	}

	namespace
	{
		// The decoder gives BC1 texels alpha 255 throughout, but the device samples the black of a
		// three-colour block (first colour not above the second, index 3) as transparent: the alpha
		// range is of what the device samples.
		void MarkBC1TransparentBlack(const u8* block, u8* texels)
		{
			const u32 c0 = block[0] | (static_cast<u32>(block[1]) << 8);
			const u32 c1 = block[2] | (static_cast<u32>(block[3]) << 8);
			if (c0 > c1)
				return;
			const u32 indices = block[4] | (static_cast<u32>(block[5]) << 8) | (static_cast<u32>(block[6]) << 16) |
				(static_cast<u32>(block[7]) << 24);
			// Indices take two bits per texel, starting at the lowest. With indices 0x0000000C,
			// texel 1 yields (0xC >> 2) & 3 = 3, so the alpha at texels[7] becomes 0 and the other
			// fifteen keep theirs.
			for (u32 i = 0; i < 16; i++)
				if (((indices >> (2 * i)) & 3) == 3)
					texels[i * 4 + 3] = 0;
		}
	} // namespace

	// Runs the matching loader, then measures the lowest and highest alpha of the top level;
	// smaller levels are not examined. A loader's failure is logged with its reason and gives an
	// empty result, so a half-filled texture never leaves this function.
	std::optional<ReplacementTexture> LoadReplacementTexture(
		const std::string& path, bool only_base_image, const CompressedFormatSupport& support)
	{
		const ReplacementTextureLoader loader = GetLoader(path);
		if (!loader)
			return std::nullopt;

		ReplacementTexture rtex{};
		Error error;
		if (!loader(path, &rtex, only_base_image, support, &error))
		{
			Console.Warning("Failed to load replacement texture %s: %s", path.c_str(), error.GetDescription().c_str());
			return std::nullopt;
		}

		if (rtex.format == GSTexture::Format::RGBA8)
		{
			const u32 range = GSGetRGBA8AlphaMinMax(rtex.data.data(), rtex.width, rtex.height, rtex.pitch);
			// The range comes packed in one value, minimum in the low byte and maximum in the
			// next: 0xFF80 means 0x80 to 0xFF.
			rtex.alpha_min = static_cast<u8>(range & 0xFF);
			rtex.alpha_max = static_cast<u8>((range >> 8) & 0xFF);
			return rtex;
		}

		// The range starts inverted so that the first texel sets both ends.
		u8 alpha_min = 255, alpha_max = 0;
		const u32 block_bytes = rtex.format == GSTexture::Format::BC1 ? 8 : 16;
		const u32 blocks_y = (rtex.height + 3) / 4;
		const u32 blocks_x = (rtex.width + 3) / 4;
		// Holds one decoded block: 16 texels of 4 bytes, with the 16-byte row stride passed to the
		// decoders below.
		u8 texels[4 * 4 * 4];
		for (u32 by = 0; by < blocks_y; by++)
		{
			const u8* block = rtex.data.data() + static_cast<size_t>(by) * rtex.pitch;
			for (u32 bx = 0; bx < blocks_x; bx++, block += block_bytes)
			{
				switch (rtex.format)
				{
					case GSTexture::Format::BC1:
						DecompressBlockBC1(0, 0, 16, block, texels);
						MarkBC1TransparentBlack(block, texels);
						break;
					case GSTexture::Format::BC2: DecompressBlockBC2(0, 0, 16, block, texels); break;
					case GSTexture::Format::BC3: DecompressBlockBC3(0, 0, 16, block, texels); break;
					// BC7 is the only format left here, as RGBA8 returned earlier and the DDS
					// loader yields no others. The buffer is viewed as sixteen four-byte colours.
					default: bc7decomp::unpack_bc7(block, reinterpret_cast<bc7decomp::color_rgba*>(texels)); break;
				}
				for (u32 i = 0; i < 16; i++)
				{
					alpha_min = std::min(alpha_min, texels[i * 4 + 3]);
					alpha_max = std::max(alpha_max, texels[i * 4 + 3]);
				}
			}
		}
		rtex.alpha_min = alpha_min;
		rtex.alpha_max = alpha_max;
		return rtex;
	}

	// Creates a device texture and uploads the top level plus whatever smaller levels the file
	// supplied. The mipmap argument affects only the warning; the level count follows from the
	// loaded data. Null means the image is too large or the device could not create the texture,
	// so callers must check. The returned pointer is not kept here.
	GSTexture* CreateReplacementTexture(const ReplacementTexture& rtex, bool mipmap)
	{
		if (mipmap && GSTexture::IsCompressedFormat(rtex.format) && rtex.mips.empty() && !s_compressed_mipmap_warned)
		{
			Console.Warning("Disabling autogenerated mipmaps on one or more compressed replacement textures.");
			Host::AddIconOSDMessage("DisablingReplacementAutoGeneratedMipmap", "\xef\x81\xaa",
				std::string(Host::TranslateToStringView("GS",
					"Disabling autogenerated mipmaps on one or more compressed replacement textures. Please generate mipmaps when "
					"compressing your textures.")),
				10.0f);
			s_compressed_mipmap_warned = true;
		}

		// The device's pool makes a texture no larger than its limit; uploading the image's full
		// rectangle into that would write past the texture.
		const u32 limit = static_cast<u32>(std::max(g_gs_device->GetMaxTextureSize(), 1));
		if (rtex.width > limit || rtex.height > limit)
		{
			Console.Error("Replacement texture of %ux%u is larger than the device's largest texture (%u); not used.", rtex.width,
				rtex.height, limit);
			return nullptr;
		}

		GSTexture* texture = g_gs_device->CreateTexture(static_cast<int>(rtex.width), static_cast<int>(rtex.height),
			static_cast<int>(rtex.mips.size() + 1), rtex.format, false);
		if (!texture)
			return nullptr;
		texture->Update(GSVector4i(0, 0, static_cast<int>(rtex.width), static_cast<int>(rtex.height)), rtex.data.data(),
			static_cast<int>(rtex.pitch), 0);
		// The list starts at the first smaller level, so entry i goes to texture level i + 1. Each
		// level uses its own pitch, which a converter may have changed from the one in the file.
		for (size_t i = 0; i < rtex.mips.size(); i++)
		{
			const ReplacementTexture::MipData& mip = rtex.mips[i];
			texture->Update(GSVector4i(0, 0, static_cast<int>(mip.width), static_cast<int>(mip.height)), mip.data.data(),
				static_cast<int>(mip.pitch), static_cast<int>(i + 1));
		}
		return texture;
	}

} // namespace GSTextureReplacements
