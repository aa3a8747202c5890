// The GS front API: opening, reopening, closing and resetting the one device and renderer of the
// process, and the transfers, field end, local-memory and freeze calls that reach the renderer.
#pragma once

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSState.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class GSRenderer;

enum class FreezeAction : int
{
	Load = 0,
	Save = 1,
	Size = 2,
};

// Makers of the device and the renderer for a renderer kind. The library installs its own; tests
// install doubles. A device maker returns null for a kind it cannot make.
using GSDeviceFactory = std::unique_ptr<GSDevice> (*)(GSRendererType renderer);
using GSRendererFactory = std::unique_ptr<GSRenderer> (*)(GSRendererType renderer);
void GSSetFactories(GSDeviceFactory device_factory, GSRendererFactory renderer_factory);
// The maker of the software renderer (kind 13), which the front asks for that kind whatever renderer
// factory is installed. The GS library does not link the software renderer: whoever links it installs
// its maker (GSMakeRendererSW); without one, kind 13 cannot be opened.
void GSSetSoftwareRendererFactory(GSRendererFactory software_factory);

// The texture-replacement module lives in the hardware renderer's library, above this one. The
// hardware renderer installs its entry points when it is made; the front then tells it of a new game
// and of new options, and stops its worker before a renderer is closed or replaced. Unset entries are
// skipped.
struct GSTextureReplacementHooks
{
	void (*game_changed)() = nullptr;
	void (*update_config)(const WexloConfig::GSOptions& old_config) = nullptr;
	void (*shutdown)() = nullptr;
};
void GSSetTextureReplacementHooks(const GSTextureReplacementHooks& hooks);
const GSTextureReplacementHooks& GSGetTextureReplacementHooks();

bool GSopen(const WexloConfig::GSOptions& config, GSRendererType renderer, GSPrivRegSet* basemem, GSVSyncMode vsync_mode,
	bool allow_present_throttle);
bool GSreopen(bool recreate_device, bool recreate_renderer, GSRendererType new_renderer,
	std::optional<const WexloConfig::GSOptions*> old_config);
void GSclose();
void GSreset(bool hardware_reset);
void GSgifSoftReset(u32 mask);
void GSSetSoftwareRendering(bool software_renderer, u8 new_interlace);

void GSInitAndReadFIFO(u8* mem, u32 size);
void GSReadLocalMemoryUnsync(u8* mem, u32 qwc, u64 BITBLTBUF, u64 TRXPOS, u64 TRXREG);
bool GSReadLocalMemoryChecked(u8* mem, u32 size, u64 BITBLTBUF, u64 TRXPOS, u64 TRXREG);
// The 4 MiB local-memory image, copied out or in after every pending draw reached memory.
bool GSSnapshotLocalMemory(void* dst, size_t size);
bool GSRestoreLocalMemory(const void* src, size_t size);
void GSvsync(u32 field, bool registers_written);
int GSfreeze(FreezeAction mode, freezeData* data);
void GSQueueSnapshot(const std::string& path, u32 gsdump_frames);
void GSEndCapture();
// The running game changed: a hardware renderer's replacements follow the new serial, and a capture
// ends when no VM is behind it (`has_vm`, as the caller finds the VM manager).
void GSGameChanged(bool has_vm);
void GSPresentCurrentFrame();
void GSThrottlePresentation();
bool GSSaveSnapshotToMemory(
	u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height, std::vector<u32>* pixels);
bool GSHasDisplayWindow();
void GSResizeDisplayWindow(int width, int height, float scale);
void GSSetVSyncMode(GSVSyncMode mode, bool allow_present_throttle);
std::optional<float> GSGetHostRefreshRate();

class SmallStringBase;

// Applies new options with the least rebuilding: a full reopen for restart options, a renderer
// reopen for the rasteriser threads, else render fixes, texture-cache resets and device settings.
void GSUpdateConfig(const WexloConfig::GSOptions& new_config);
// Keeps the upscale multiplier within what the device's texture size allows.
void GSClampUpscaleMultiplier(WexloConfig::GSOptions& config);
u32 GSGetMaxUpscaleMultiplier(u32 max_texture_size);
// The performance overlay's statistics line and memory line.
void GSgetStats(SmallStringBase& info);
void GSgetMemoryStats(SmallStringBase& info);
void GSgetInternalResolution(int* width, int* height);
const char* GetDefaultAdapter();
