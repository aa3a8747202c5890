// The GS entry points' shared state: the one renderer object while the GS is open, the kind of
// renderer in use, and the packet entry.
#pragma once

#include <string_view>

#include "GSConfig.h"
#include "common/Types.h"

#include <memory>

class GSRenderer;

extern std::unique_ptr<GSRenderer> g_gs_renderer;
// The kind of the renderer object now alive; written when a renderer is created.
extern GSRendererType GSCurrentRenderer;
// A full-motion video is playing.
extern bool FMVstarted;

// True unless the renderer in use is the software renderer.
bool GSIsHardwareRenderer();

// Hands a GIF packet of `size` quadwords to the open GS.
void GSgifTransfer(const u8* mem, u32 size);

// The renderer kind in use.
GSRendererType GSGetCurrentRenderer();

// Port knobs of this product's full render mode. Settings are written before the GS opens; counters
// are atomic and may be read from any thread.
void GSJxoResetDirectPresentCount();
void GSJxoRecordDirectPresent();
u64 GSJxoGetDirectPresentCount();
// From 0 and to 0 (or any equal pair) switches the odd-field Y offset rewrite off.
void GSJxoSetFieldOfyCanonical(u32 from, u32 to);
u64 GSJxoGetFieldOfyCanonicalCount();
void GSJxoSetRoundSpriteUOnly(bool enabled);
// Sprites whose U coordinates the HUD rescaler aligned, keyed X0 | X1 << 16 | U0 << 32 | U1 << 48.
// Used only on the thread that drives the GS.
void GSJxoMarkAlignedSprite(u64 key);

// The hardware renderer's per-game functions by name: the index in its table of skip-count,
// before-draw or move-handler functions, or -1 when none bears the name.
s32 GSLookupGetSkipCountFunctionId(std::string_view name);
s32 GSLookupBeforeDrawFunctionId(std::string_view name);
s32 GSLookupMoveHandlerFunctionId(std::string_view name);
bool GSJxoIsAlignedSprite(u64 key);
void GSJxoClearAlignedSprites();
// Block 0 switches the native-size blur copies off.
void GSJxoSetNativeBlurCopy(u32 block);
u32 GSJxoNativeBlurCopyBlock();
// Pass 1 forward, 2 return; 0 for any other pass.
u64 GSJxoGetNativeBlurCopyCount(int pass);
void GSJxoSetSpriteCoverage(bool enabled);
u64 GSJxoGetSpriteCoverageDraws();
void GSJxoSetDropLargeSTTriangles(bool enabled);
u64 GSJxoGetDroppedLargeSTTriangles();
