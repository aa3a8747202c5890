// The graphics adapters of a renderer kind, as the settings screens list them. Each device library
// enumerates its own; the program that links the devices registers each enumerator at start-up
// (GSSetAdapterEnumerator), so that this layer and the devices reach no other device.
#pragma once

#include "common/Types.h"

#include <string>
#include <vector>

enum class GSRendererType : s8;

// One GPU as the settings screens list it.
struct GSAdapterInfo
{
	std::string name;
	std::vector<std::string> fullscreen_modes;
	u32 max_texture_size = 0;
	u32 max_upscale_multiplier = 0;
};

using GSAdapterEnumerator = std::vector<GSAdapterInfo> (*)();

// The enumerator that answers for a renderer kind; null removes it.
void GSSetAdapterEnumerator(GSRendererType renderer, GSAdapterEnumerator enumerator);

// The adapters of a renderer kind: what its registered enumerator lists, none for a kind without one
// (the software and null renderers have no adapters).
std::vector<GSAdapterInfo> GSGetAdapterInfo(GSRendererType renderer);
