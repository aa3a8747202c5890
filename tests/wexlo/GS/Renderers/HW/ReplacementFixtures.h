// Replacement image files made by the tests: DDS files from a header description and a payload, and
// PNG files of any colour type, depth and interlacing written through libpng.
#pragma once

#include "common/Types.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace replacement_fixtures
{

	// These bits go into DDSDesc::flags and pf_flags, which MakeDDS writes as given: filling in
	// mip_count or pitch_or_linear_size does not set the matching bit.
	constexpr u32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PITCH = 0x8, DDSD_PIXELFORMAT = 0x1000,
				  DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
	constexpr u32 DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40;

	// The first character lands in the lowest byte, so "DXT1" becomes 0x31545844 and Put32 writes
	// the letters in reading order. The string needs at least four characters.
	constexpr u32 FourCC(const char* s)
	{
		return static_cast<u32>(static_cast<u8>(s[0])) | (static_cast<u32>(static_cast<u8>(s[1])) << 8) |
			(static_cast<u32>(static_cast<u8>(s[2])) << 16) | (static_cast<u32>(static_cast<u8>(s[3])) << 24);
	}

	// The defaults describe a 4x4 DXT1 image with no payload. Nothing is checked for consistency,
	// so tests can also describe malformed files.
	struct DDSDesc
	{
		u32 width = 4;
		u32 height = 4;
		u32 flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
		u32 pitch_or_linear_size = 0;
		u32 mip_count = 0;
		u32 pf_flags = DDPF_FOURCC;
		u32 fourcc = FourCC("DXT1");
		u32 bit_count = 0;
		u32 masks[4] = {0, 0, 0, 0};
		// Written after the header when the FourCC is "DX10".
		u32 dxgi_format = 0;
		u32 resource_dimension = 3;
		u32 array_size = 1;
		std::vector<u8> payload;
	};

	// Shifting writes the low byte first whatever the byte order of the host.
	inline void Put32(std::vector<u8>& out, u32 v)
	{
		for (int i = 0; i < 4; i++)
			out.push_back(static_cast<u8>(v >> (8 * i)));
	}

	inline std::vector<u8> MakeDDS(const DDSDesc& d)
	{
		std::vector<u8> out;
		Put32(out, 0x20534444);
		// The header size: 7 words, 11 reserved words, the 32-byte pixel format and 5 closing
		// words make 28 + 44 + 32 + 20 = 124.
		Put32(out, 124);
		Put32(out, d.flags);
		// Height comes before width in this header.
		Put32(out, d.height);
		Put32(out, d.width);
		Put32(out, d.pitch_or_linear_size);
		Put32(out, 0);
		Put32(out, d.mip_count);
		for (int i = 0; i < 11; i++)
			Put32(out, 0);
		Put32(out, 32);
		Put32(out, d.pf_flags);
		// Without DDPF_FOURCC the field is zeroed, so an uncompressed description need not clear
		// the default fourcc.
		Put32(out, (d.pf_flags & DDPF_FOURCC) ? d.fourcc : 0);
		Put32(out, d.bit_count);
		for (u32 m : d.masks)
			Put32(out, m);
		Put32(out, 0x1000);
		for (int i = 0; i < 4; i++)
			Put32(out, 0);
		// The extra 20 bytes move the payload from offset 128 to 148.
		if ((d.pf_flags & DDPF_FOURCC) && d.fourcc == FourCC("DX10"))
		{
			Put32(out, d.dxgi_format);
			Put32(out, d.resource_dimension);
			Put32(out, 0);
			Put32(out, d.array_size);
			Put32(out, 0);
		}
		out.insert(out.end(), d.payload.begin(), d.payload.end());
		return out;
	}

	inline void WriteBytes(const std::string& path, const std::vector<u8>& bytes)
	{
		std::FILE* fp = std::fopen(path.c_str(), "wb");
		if (!fp)
			return;
		// Empty input still creates an empty file, since opening with "wb" has already truncated
		// it.
		if (!bytes.empty())
			std::fwrite(bytes.data(), bytes.size(), 1, fp);
		std::fclose(fp);
	}

	// Writes a PNG whose rows are libpng's packed rows for the colour type and depth (`rows` holds
	// height rows of that many bytes); false when libpng refuses.
	inline bool WritePNG(const std::string& path, u32 width, u32 height, int colour_type, int bit_depth, bool interlaced,
		const std::vector<u8>& rows)
	{
		std::FILE* fp = std::fopen(path.c_str(), "wb");
		if (!fp)
			return false;
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		bool ok = png && info;
		// A libpng error jumps back here with a nonzero value and ends in the else branch, which
		// also handles failed allocation.
		if (ok && setjmp(png_jmpbuf(png)) == 0)
		{
			png_init_io(png, fp);
			png_set_IHDR(png, info, width, height, bit_depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
				PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
			if (colour_type == PNG_COLOR_TYPE_PALETTE)
			{
				// Palette images have just two colours, so rows may use only index 0 (red) and 1
				// (blue).
				png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
				png_set_PLTE(png, info, palette, 2);
			}
			png_write_info(png, info);
			// Derived from the data, so rows must be an exact multiple of height: 32 bytes over 4
			// rows gives 8 each.
			const size_t row_bytes = rows.size() / height;
			std::vector<png_bytep> pointers(height);
			for (u32 y = 0; y < height; y++)
				pointers[y] = const_cast<png_bytep>(rows.data() + y * row_bytes);
			// Runs all the Adam7 passes itself, so interlaced images take the same full rows as
			// plain ones.
			png_write_image(png, pointers.data());
			png_write_end(png, nullptr);
		}
		else
		{
			ok = false;
		}
		png_destroy_write_struct(&png, &info);
		std::fclose(fp);
		return ok;
	}

} // namespace replacement_fixtures
