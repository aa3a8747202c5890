// The GS entry points' shared state: the one renderer object while the GS is open, the kind of
// renderer in use, and the packet entry.
#pragma once

#include "GSConfig.h"
#include "common/Types.h"

#include <memory>

class GSRenderer;

extern std::unique_ptr<GSRenderer> g_gs_renderer;
// The kind of the renderer object now alive; written when a renderer is created.
extern GSRendererType GSCurrentRenderer;

// True unless the renderer in use is the software renderer.
bool GSIsHardwareRenderer();

// Hands a GIF packet of `size` quadwords to the open GS.
void GSgifTransfer(const u8* mem, u32 size);
