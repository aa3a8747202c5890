// The input layer's key codes as PC scan codes (set 1), for keyboard-type devices. Keys that send an
// 0xE0 prefix are given as 0x80 plus their second byte. The rows are inserted in their stored order
// and a key keeps its first value.
#include "wexlo/emu/USB/USBDevice.h"

#include <utility>

namespace
{
	// (key code, scan code): the digit row first, then the rest by key code.
	constexpr std::pair<s32, u16> s_keycode_rows[] = {
		{18, 0x0B},
		{9, 0x02},
		{10, 0x03},
		{11, 0x04},
		{12, 0x05},
		{13, 0x06},
		{14, 0x07},
		{15, 0x08},
		{16, 0x09},
		{17, 0x0A},
		// Modifiers and escape.
		{1, 0x2A},
		{2, 0x36},
		{3, 0x38},
		{4, 0xB8},
		{5, 0x1D},
		{6, 0x9D},
		{7, 0xDD},
		{8, 0x01},
		// Minus, equals, backspace, tab, the top letter row and its brackets, return.
		{19, 0x0C},
		{20, 0x0D},
		{21, 0x0E},
		{22, 0x0F},
		{23, 0x10},
		{24, 0x11},
		{25, 0x12},
		{26, 0x13},
		{27, 0x14},
		{28, 0x15},
		{29, 0x16},
		{30, 0x17},
		{31, 0x18},
		{32, 0x19},
		{33, 0x1A},
		{34, 0x1B},
		{35, 0x1C},
		// The home row with semicolon, apostrophe, grave and backslash.
		{36, 0x1E},
		{37, 0x1F},
		{38, 0x20},
		{39, 0x21},
		{40, 0x22},
		{41, 0x23},
		{42, 0x24},
		{43, 0x25},
		{44, 0x26},
		{45, 0x27},
		{46, 0x28},
		{47, 0x29},
		{48, 0x2B},
		// The bottom row, keypad asterisk, space, caps lock.
		{49, 0x2C},
		{50, 0x2D},
		{51, 0x2E},
		{52, 0x2F},
		{53, 0x30},
		{54, 0x31},
		{55, 0x32},
		{56, 0x33},
		{57, 0x34},
		{58, 0x35},
		{59, 0x37},
		{60, 0x39},
		{61, 0x3A},
		// F1 to F10, num lock, scroll lock.
		{62, 0x3B},
		{63, 0x3C},
		{64, 0x3D},
		{65, 0x3E},
		{66, 0x3F},
		{67, 0x40},
		{68, 0x41},
		{69, 0x42},
		{70, 0x43},
		{71, 0x44},
		{72, 0x45},
		{73, 0x46},
		// Keypad operators, enter, decimal point, system request.
		{74, 0xB5},
		{75, 0x37},
		{76, 0x4A},
		{77, 0x4E},
		{78, 0x9C},
		{79, 0x53},
		{80, 0x54},
		// Keypad 0 to 9.
		{81, 0x52},
		{82, 0x4F},
		{83, 0x50},
		{84, 0x51},
		{85, 0x4B},
		{86, 0x4C},
		{87, 0x4D},
		{88, 0x47},
		{89, 0x48},
		{90, 0x49},
		// The extra key beside left shift, F11, F12, print screen.
		{91, 0x56},
		{92, 0x57},
		{93, 0x58},
		{94, 0xB7},
		// Navigation block and cursor keys.
		{95, 0xC7},
		{96, 0xC9},
		{97, 0xD1},
		{98, 0xCF},
		{99, 0xCB},
		{100, 0xC8},
		{101, 0xD0},
		{102, 0xCD},
		{103, 0xD2},
		{104, 0xD3},
		// Application keys (stop, again, properties, undo, front, copy, open, paste, find, cut), line
		// feed, help.
		{105, 0xE8},
		{106, 0x85},
		{107, 0x86},
		{108, 0x87},
		{109, 0x8C},
		{110, 0xF8},
		{111, 0x64},
		{112, 0x65},
		{113, 0xC1},
		{114, 0xBC},
		{115, 0x5B},
		{116, 0xF5},
		// The system keys, compose (menu), pause.
		{117, 0xDB},
		{118, 0xDC},
		{119, 0xDD},
		{120, 0xC6},
		// Japanese and Brazilian keys, keypad comma and equals.
		{121, 0x73},
		{122, 0x77},
		{123, 0x79},
		{124, 0x7D},
		{125, 0x7B},
		{126, 0x70},
		{127, 0x7E},
		{128, 0x59},
		// Power management.
		{129, 0xDE},
		{130, 0xDF},
		{131, 0xE3},
		// Media and application-control keys.
		{132, 0x99},
		{133, 0x90},
		{134, 0xA4},
		{135, 0xA2},
		{136, 0xA0},
		{137, 0xB0},
		{138, 0xAE},
		{139, 0xED},
		{140, 0xEC},
		{141, 0xA1},
		{142, 0xEB},
		{143, 0xB2},
		{144, 0xEA},
		{145, 0xE9},
		{146, 0xE7},
		{147, 0xE6},
	};

	std::map<s32, u16> BuildKeyMap()
	{
		std::map<s32, u16> map;
		for (const auto& [key, code] : s_keycode_rows)
			map.emplace(key, code);
		return map;
	}
} // namespace

const std::map<s32, u16> input_map_keycode_to_scancode = BuildKeyMap();
