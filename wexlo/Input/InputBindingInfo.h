// One input of an emulated pad or USB device as the overlays list it: its name, its glyph, its kind
// and, for USB devices, the index the device reads it by.
#pragma once

#include "common/Types.h"

struct InputBindingInfo
{
	enum class Type : u8
	{
		Unknown = 0,
		Button = 1, // pressure-sensitive, 0 to 255
		Axis = 2, // -1 to 1
		HalfAxis = 3, // one direction of an axis, 0 to 1
		Motor = 4,
		Macro = 8, // a pad's macro trigger
	};

	const char* name = nullptr;
	const char* icon_name = nullptr; // NUL-terminated glyph text, or null
	Type bind_type = Type::Unknown;
	u16 bind_index = 0;
};
