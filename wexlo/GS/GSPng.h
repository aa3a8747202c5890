// Writes GS images (targets, textures, depth) to PNG files, in formats that choose which bytes of each
// pixel go into which file.
#pragma once

#include "common/Types.h"

#include <string>

namespace GSPng
{

	enum Format
	{
		RGBA_PNG,
		RGB_PNG,
		RGB_A_PNG,
		ALPHA_PNG,
		R8I_PNG,
		R16I_PNG,
		R32I_PNG,
		COUNT
	};

	// The file name's last four characters (its extension) are replaced by the format's suffix; formats
	// with a second file write it beside the first. Compression levels of 10 and above become 1.
	bool Save(
		Format fmt, const std::string& file, const u8* image, int w, int h, int pitch, int compression, bool rb_swapped = false);

} // namespace GSPng
