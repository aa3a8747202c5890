// The description of a native drawing surface that the render window publishes and the graphics
// devices read.
#pragma once

#include "Types.h"

struct WindowInfo
{
	enum class Type : u32
	{
		Surfaceless = 0,
		// An X11 window: display_connection is the Display*, window_handle the Window (an XID).
		X11 = 2,
		MacOS = 4,
	};

	Type type = Type::Surfaceless;
	void* display_connection = nullptr;
	void* window_handle = nullptr;  // the view
	void* surface_handle = nullptr; // the layer
	u32 surface_width = 0;
	u32 surface_height = 0;
	float surface_scale = 1.0f;
	float surface_refresh_rate = 0.0f;
};
