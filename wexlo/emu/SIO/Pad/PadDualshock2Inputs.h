// The DualShock 2's inputs in the order the pad numbers them, apart from the pad itself: readers of a
// pad's inputs through PadBase (the input recording) take the numbers without the pad's class, which
// would let the compiler bind their calls to the pad's own members.
#pragma once

#include "common/Types.h"

struct PadDualshock2Inputs
{
	enum Inputs : u32
	{
		PAD_UP = 0,
		PAD_RIGHT,
		PAD_DOWN,
		PAD_LEFT,
		PAD_TRIANGLE,
		PAD_CIRCLE,
		PAD_CROSS,
		PAD_SQUARE,
		PAD_SELECT,
		PAD_START,
		PAD_L1,
		PAD_L2,
		PAD_R1,
		PAD_R2,
		PAD_L3,
		PAD_R3,
		PAD_ANALOG,
		PAD_PRESSURE,
		PAD_L_UP,
		PAD_L_RIGHT,
		PAD_L_DOWN,
		PAD_L_LEFT,
		PAD_R_UP,
		PAD_R_RIGHT,
		PAD_R_DOWN,
		PAD_R_LEFT,
		LENGTH,
	};
};
