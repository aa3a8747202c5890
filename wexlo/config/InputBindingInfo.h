// One input of an emulated pad or USB device: its settings key, its display name, its glyph, its kind,
// the index the device reads it by, and what it stands for on a generic pad (automatic mapping).
#pragma once

#include "common/Types.h"

// The pad's inputs by meaning.
enum class GenericInputBinding : u8
{
	Unknown = 0,
	DPadUp,
	DPadRight,
	DPadLeft,
	DPadDown,
	LeftStickUp,
	LeftStickRight,
	LeftStickDown,
	LeftStickLeft,
	L3,
	RightStickUp,
	RightStickRight,
	RightStickDown,
	RightStickLeft,
	R3,
	Triangle,
	Circle,
	Cross,
	Square,
	Select,
	Start,
	Analog,
	L1,
	L2,
	R1,
	R2,
	SmallMotor,
	LargeMotor,
	Count,
};

struct InputBindingInfo
{
	enum class Type : u8
	{
		Unknown = 0,
		Button = 1,   // pressure-sensitive, 0 to 255
		Axis = 2,     // -1 to 1
		HalfAxis = 3, // one direction of an axis, 0 to 1
		Motor = 4,
		Pointer = 5,  // a whole pointer device, named "Pointer-" and its number
		Keyboard = 6, // every key of a keyboard
		Device = 7,   // a whole device chosen for a special purpose
		Macro = 8,    // a pad's macro trigger
	};

	const char* name = nullptr;
	const char* display_name = nullptr;
	const char* icon_name = nullptr; // NUL-terminated glyph text, or null
	Type bind_type = Type::Unknown;
	u16 bind_index = 0;
	GenericInputBinding generic_mapping = GenericInputBinding::Unknown;
};
