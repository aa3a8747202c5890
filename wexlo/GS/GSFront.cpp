// The GS front API over the process's one device and renderer.
#include "wexlo/GS/GSFront.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace
{
	// Null until GSSetFactories runs. With no device factory OpenGSDevice logs an error and
	// returns false, while a missing renderer factory is caught only by the assertion in
	// OpenGSRenderer.
	GSDeviceFactory s_device_factory = nullptr;
	GSRendererFactory s_renderer_factory = nullptr;
	GSRendererFactory s_software_factory = nullptr;
	// A copy of the caller's hooks. A hook may be null, so the code here tests each one before
	// calling it.
	GSTextureReplacementHooks s_replacement_hooks;

	// 4 MiB, or 4194304 bytes. Snapshot and restore accept a buffer of exactly this size.
	constexpr size_t kLocalMemorySize = 0x400000;

	// The switch has no default, so a compiler can warn when a new mode lacks a name; a value
	// outside the enum gives an empty string.
	const char* VSyncModeName(GSVSyncMode mode)
	{
		switch (mode)
		{
			case GSVSyncMode::Disabled: return "Disabled";
			case GSVSyncMode::FIFO: return "FIFO";
			case GSVSyncMode::Mailbox: return "Mailbox";
		}
		return "";
	}

	// Does nothing without a device, so failure paths may call it again after the device has gone.
	void DestroyDevice(bool clear_imgui_state)
	{
		if (!g_gs_device)
			return;
		// The overlay gives its textures back to the device before the device goes.
		ImGuiManager::Shutdown(clear_imgui_state);
		g_gs_device->Destroy();
		g_gs_device.reset();
	}

	// Makes the device, then the overlay on top of it. If either fails to start, the half-built
	// device is taken down again, so a caller may retry with another renderer type.
	bool OpenGSDevice(GSRendererType renderer, bool clear_state_on_fail, GSVSyncMode vsync_mode, bool allow_present_throttle)
	{
		if (renderer == GSRendererType::OGL)
		{
			Console.Error("Unsupported render API %s", "OpenGL");
			return false;
		}
		// Types without a device API of their own, such as SW, run on the preferred API's device.
		// Only the local copy changes: the caller still passes SW on to OpenGSRenderer.
		if (renderer != GSRendererType::Metal && renderer != GSRendererType::VK)
			renderer = GSUtil::GetPreferredRenderer();

		std::unique_ptr<GSDevice> device = s_device_factory ? s_device_factory(renderer) : nullptr;
		if (!device)
		{
			Console.Error("Failed to create GS device");
			return false;
		}
		// Stored in the global before Create is called, because DestroyDevice, which cleans up
		// after a failure, works on the global.
		g_gs_device = std::move(device);

		if (!g_gs_device->Create(vsync_mode, allow_present_throttle))
		{
			Console.Error("Failed to create GS device");
			DestroyDevice(clear_state_on_fail);
			return false;
		}

		if (!ImGuiManager::Initialize())
		{
			Console.Error("Failed to initialize ImGuiManager");
			DestroyDevice(clear_state_on_fail);
			return false;
		}

		// If the device refuses GPU timing, the option is cleared in the live GSConfig, so the
		// overlay does not go on showing a figure nobody measures.
		if (!g_gs_device->SetGPUTimingEnabled(true))
			GSConfig.OsdShowGPU = false;
		if (GSConfig.OsdShowGPUStats && !g_gs_device->SetGPUPipelineStatisticsEnabled(true))
			GSConfig.OsdShowGPUStats = false;

		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongGreen,
			"{} Graphics Driver Info:", fmt::make_format_args(GSDevice::RenderAPIToString(g_gs_device->GetRenderAPI())));
		Log::Write(LOGLEVEL_INFO, Color_Default, g_gs_device->GetDriverInfo());
		return true;
	}

	// Needs an open device when called from GSopen and GSreopen, which both see to that first. The
	// register block is only pointed to, never taken over, which lets GSreopen hand the same block
	// to the next renderer.
	void OpenGSRenderer(GSRendererType renderer, GSPrivRegSet* basemem)
	{
		GSCurrentRenderer = renderer;
		if (renderer != GSRendererType::SW && renderer != GSRendererType::Null)
			GSClampUpscaleMultiplier(GSConfig);
		std::unique_ptr<GSRenderer> created;
		if (renderer == GSRendererType::SW)
		{
			if (s_software_factory)
				created = s_software_factory(renderer);
		}
		else if (s_renderer_factory)
			created = s_renderer_factory(renderer);
		pxAssertRel(created != nullptr, "No GS renderer can be made");
		g_gs_renderer = std::move(created);
		g_gs_renderer->SetPrivRegs(basemem);
		g_gs_renderer->ResetPCRTC();
		g_gs_renderer->UpdateRenderFixes();
		g_perfmon.Reset();
	}

	// Reinterprets a raw 64-bit register value as its bit-field type. Copying the bytes avoids the
	// aliasing trouble of a pointer cast, and the assertion rejects a type of another size.
	template <typename R>
	R Reg(u64 value)
	{
		R out;
		static_assert(sizeof(R) == sizeof(value));
		std::memcpy(&out, &value, sizeof(out));
		return out;
	}

	bool ValidLocalMemoryCall(const void* buffer, size_t size)
	{
		return buffer && g_gs_renderer && size == kLocalMemorySize;
	}
} // namespace

void GSSetFactories(GSDeviceFactory device_factory, GSRendererFactory renderer_factory)
{
	s_device_factory = device_factory;
	s_renderer_factory = renderer_factory;
}

void GSSetTextureReplacementHooks(const GSTextureReplacementHooks& hooks)
{
	s_replacement_hooks = hooks;
}

const GSTextureReplacementHooks& GSGetTextureReplacementHooks()
{
	return s_replacement_hooks;
}

void GSSetSoftwareRendererFactory(GSRendererFactory software_factory)
{
	s_software_factory = software_factory;
}

// GSConfig is replaced before anything is opened and stays replaced on failure. Auto is resolved
// here, so the renderer factory gets a concrete type.
bool GSopen(const WexloConfig::GSOptions& config, GSRendererType renderer, GSPrivRegSet* basemem, GSVSyncMode vsync_mode,
	bool allow_present_throttle)
{
	GSConfig = config;
	if (renderer == GSRendererType::Auto)
		renderer = GSUtil::GetPreferredRenderer();

	if (OpenGSDevice(renderer, true, vsync_mode, allow_present_throttle))
	{
		OpenGSRenderer(renderer, basemem);
		return true;
	}

	// The translated text is known only at run time, so fmt::runtime is needed to skip the
	// compile-time format check. The renderer named is the one in GSConfig, not the resolved
	// argument.
	const std::string text = fmt::format(fmt::runtime(Host::TranslateToString("GS",
											 "Failed to create render device. This may be due to your GPU not supporting the "
											 "chosen renderer ({}), or because your graphics drivers need to be updated.")),
		WexloConfig::GSOptions::GetRendererName(GSConfig.Renderer));
	Host::ReportErrorAsync("Error", text);
	return false;
}

// Rebuilds the device, the renderer or both while keeping the GS state. Teardown runs renderer
// first, then device; setup runs the other way round, because a renderer works on the current
// device. A new renderer gets the old one's state through a freeze and a defrost.
bool GSreopen(bool recreate_device, bool recreate_renderer, GSRendererType new_renderer,
	std::optional<const WexloConfig::GSOptions*> old_config)
{
	Console.WriteLn("Reopening GS with %s device", recreate_device ? "new" : "existing");

	g_gs_renderer->Flush(GSState::FLUSH_GS_REOPEN);
	// Only a device change that keeps the renderer takes the other branch. There the renderer
	// outlives the device its cached textures came from, so they must be dropped before that
	// device is destroyed.
	if (recreate_renderer || !recreate_device)
	{
		if (GSConfig.UserHacks_ReadTCOnClose)
			g_gs_renderer->ReadbackTextureCache();
	}
	else
	{
		g_gs_renderer->PurgeTextureCache(true, true, true);
		g_gs_device->ClearCurrent();
		g_gs_device->PurgePool();
	}

	std::string capture_filename;
	GSVector2i capture_size;
	if (GSCapture::IsCapturing())
	{
		// Name and size are fetched while the old capture still runs. A non-empty name later tells
		// the end of the function to start recording again.
		capture_filename = GSCapture::GetNextCaptureFileName();
		capture_size = GSCapture::GetSize();
		Log::WriteFmtArgs(
			LOGLEVEL_INFO, Color_StrongOrange, "Restarting video capture to {}.", fmt::make_format_args(capture_filename));
		g_gs_renderer->EndCapture();
	}

	// Must be fetched now, since the renderer that holds the pointer may be destroyed below.
	GSPrivRegSet* basemem = g_gs_renderer->GetPrivRegs();

	std::vector<u8> state;
	// Freeze is called twice: the first call only reports the size, the second fills the buffer.
	// fd.data points into state, so state must neither be resized nor go out of scope before
	// Defrost has read it.
	freezeData fd = {0, nullptr};
	if (recreate_renderer)
	{
		if (g_gs_renderer->Freeze(&fd, true) != 0)
		{
			Console.Error("(GSreopen) Failed to get GS freeze size");
			return false;
		}
		state.assign(static_cast<size_t>(fd.size), 0);
		fd.data = state.data();
		if (g_gs_renderer->Freeze(&fd, false) != 0)
		{
			Console.Error("(GSreopen) Failed to freeze GS");
			return false;
		}
		if (s_replacement_hooks.shutdown)
			s_replacement_hooks.shutdown();
		g_gs_renderer->Destroy();
		g_gs_renderer.reset();
	}

	if (recreate_device)
	{
		// Both settings live in the old device, so they are read before it is destroyed and given
		// to its successor.
		const GSVSyncMode vsync_mode = g_gs_device->GetVSyncMode();
		const bool allow_present_throttle = g_gs_device->IsPresentThrottleAllowed();
		DestroyDevice(false);

		if (!OpenGSDevice(new_renderer, false, vsync_mode, allow_present_throttle))
		{
			Host::AddKeyedOSDMessage(
				"GSReopenFailed", Host::TranslateToString("GS", "Failed to reopen, restoring old configuration."), 20.0f);
			DestroyDevice(false);
			// Without an old configuration the second attempt uses GSConfig as it stands. If that
			// fails too there is no device left to run on, hence the assertion.
			if (old_config.has_value())
				GSConfig = *old_config.value();
			if (!OpenGSDevice(GSConfig.Renderer, false, vsync_mode, allow_present_throttle))
			{
				pxOnAssertFail("GS/GS", 409,
					"bool GSreopen(bool, bool, GSRendererType, std::optional<const WexloConfig::GSOptions *>)",
					"Failed to reopen GS on old config");
			}
		}
	}

	if (recreate_renderer)
	{
		OpenGSRenderer(new_renderer, basemem);
		if (g_gs_renderer->Defrost(&fd) != 0)
		{
			Console.Error("(GSreopen) Failed to defrost");
			return false;
		}
	}

	if (!capture_filename.empty())
		g_gs_renderer->BeginCapture(std::move(capture_filename), capture_size);
	return true;
}

// Takes things down in order of dependence: capture, replacement hooks, renderer, device, and last
// the window the device presented to.
void GSclose()
{
	// Screenshots still being written finish before the GS goes.
	GSJoinSnapshotThreads();
	if (GSCapture::IsCapturing())
		GSCapture::EndCapture();
	if (s_replacement_hooks.shutdown)
		s_replacement_hooks.shutdown();
	if (g_gs_renderer)
	{
		g_gs_renderer->Destroy();
		g_gs_renderer.reset();
	}
	DestroyDevice(true);
	Host::ReleaseRenderWindow();
}

void GSreset(bool hardware_reset)
{
	g_gs_renderer->Reset(hardware_reset);

	// A hardware reset goes on recording into the next part of the capture.
	if (hardware_reset && GSCapture::IsCapturing())
	{
		std::string next_filename = GSCapture::GetNextCaptureFileName();
		const GSVector2i size = GSCapture::GetSize();
		Log::WriteFmtArgs(
			LOGLEVEL_INFO, Color_StrongOrange, "Restarting video capture to {}.", fmt::make_format_args(next_filename));
		g_gs_renderer->EndCapture();
		g_gs_renderer->BeginCapture(std::move(next_filename), size);
	}
}

void GSgifSoftReset(u32 mask)
{
	g_gs_renderer->SoftReset(mask);
}

// The deinterlace mode is stored even when the renderer already is of the wanted kind and no
// switch follows.
void GSSetSoftwareRendering(bool software_renderer, u8 new_interlace)
{
	if (!g_gs_renderer)
		return;
	GSConfig.deinterlace_mode = new_interlace;
	if (software_renderer == !GSIsHardwareRenderer())
		return;

	// If SW is the configured renderer, leaving software mode would select SW again, so Auto is
	// asked for instead. With VK configured, switching off software goes back to VK.
	const GSRendererType configured = GSConfig.Renderer == GSRendererType::SW ? GSRendererType::Auto : GSConfig.Renderer;
	if (!GSreopen(false, true, software_renderer ? GSRendererType::SW : configured, std::nullopt))
		pxOnAssertFail(
			"GS/GS", 1060, "void GSSetSoftwareRendering(bool, GSInterlaceMode)", "Failed to reopen GS for renderer switch.");
}

void GSInitAndReadFIFO(u8* mem, u32 size)
{
	g_gs_renderer->InitReadFIFO(mem, static_cast<int>(size));
	g_gs_renderer->ReadFIFO(mem, static_cast<int>(size));
}

void GSReadLocalMemoryUnsync(u8* mem, u32 qwc, u64 BITBLTBUF, u64 TRXPOS, u64 TRXREG)
{
	g_gs_renderer->ReadLocalMemoryUnsync(
		mem, static_cast<int>(qwc), Reg<GIFRegBITBLTBUF>(BITBLTBUF), Reg<GIFRegTRXPOS>(TRXPOS), Reg<GIFRegTRXREG>(TRXREG));
}

bool GSReadLocalMemoryChecked(u8* mem, u32 size, u64 BITBLTBUF, u64 TRXPOS, u64 TRXREG)
{
	if (!mem || !g_gs_renderer)
		return false;
	g_gs_renderer->JxoSyncRasterizer();
	return g_gs_renderer->JxoReadLocalMemoryChecked(
		mem, size, Reg<GIFRegBITBLTBUF>(BITBLTBUF), Reg<GIFRegTRXPOS>(TRXPOS), Reg<GIFRegTRXREG>(TRXREG));
}

// The order matters: pending draws are flushed, the rasterizer is synced and cached textures are
// read back before the copy. Copying earlier would miss results not yet in local memory.
bool GSSnapshotLocalMemory(void* dst, size_t size)
{
	if (!ValidLocalMemoryCall(dst, size))
		return false;
	g_gs_renderer->Flush(GSState::FLUSH_LOAD_SAVESTATE);
	g_gs_renderer->JxoSyncRasterizer();
	g_gs_renderer->ReadbackTextureCache();
	std::memcpy(dst, g_gs_renderer->LocalMemoryImage(), kLocalMemorySize);
	return true;
}

// Outstanding work is finished first so that it cannot land on top of the restored image.
// Afterwards the CLUT and texture caches are dropped, as they were built from the old contents.
bool GSRestoreLocalMemory(const void* src, size_t size)
{
	if (!ValidLocalMemoryCall(src, size))
		return false;
	g_gs_renderer->Flush(GSState::FLUSH_LOAD_SAVESTATE);
	g_gs_renderer->JxoSyncRasterizer();
	std::memcpy(g_gs_renderer->LocalMemoryImage(), src, kLocalMemorySize);
	g_gs_renderer->ResetClutCache();
	g_gs_renderer->PurgeTextureCache(true, true, true);
	g_gs_renderer->LocalMemoryRestored();
	return true;
}

// The display circuits are set up from the privileged registers as they stand now, before the
// flush and VSync. Rectangles for both circuits must be set before the source check and the offset
// calculations that compare them.
void GSvsync(u32 field, bool registers_written)
{
	GSRenderer& r = *g_gs_renderer;
	const GSPrivRegSet& regs = *r.GetPrivRegs();
	GSPCRTCRegs& pcrtc = r.GetPCRTC();
	pcrtc.SetVideoMode(r.GetVideoMode());
	pcrtc.EnableDisplays(Reg<GSRegPMODE>(regs.PMODE), Reg<GSRegSMODE2>(regs.SMODE2), r.isReallyInterlaced());
	pcrtc.SetRects(0, Reg<GSRegDISPLAY>(regs.DISPLAY1), Reg<GSRegDISPFB>(regs.DISPFB1));
	pcrtc.SetRects(1, Reg<GSRegDISPLAY>(regs.DISPLAY2), Reg<GSRegDISPFB>(regs.DISPFB2));
	pcrtc.CheckSameSource();
	const bool scanmask = r.ScanMaskInUse();
	pcrtc.CalculateDisplayOffset(scanmask);
	pcrtc.CalculateFramebufferOffset(scanmask, Reg<GSRegDISPFB>(regs.DISPFB1), Reg<GSRegDISPFB>(regs.DISPFB2));

	r.Flush(GSState::FLUSH_VSYNC);
	r.VSync(field, registers_written, r.IsIdleFrame());
}

// Returns 0 on success, as GSreopen expects of the same calls. Size and Save are tested by name;
// every other mode is treated as a load.
int GSfreeze(FreezeAction mode, freezeData* data)
{
	if (mode == FreezeAction::Size)
		return g_gs_renderer->Freeze(data, true);
	if (mode == FreezeAction::Save)
		return g_gs_renderer->Freeze(data, false);
	if (g_gs_device)
		g_gs_device->ClearCurrent();
	if (GSCapture::IsCapturing())
		GSCapture::Flush();
	return g_gs_renderer->Defrost(data);
}

void GSQueueSnapshot(const std::string& path, u32 gsdump_frames)
{
	if (g_gs_renderer)
		g_gs_renderer->QueueSnapshot(path, gsdump_frames);
}

void GSEndCapture()
{
	if (g_gs_renderer)
		g_gs_renderer->EndCapture();
}

// Without a VM there is nothing more to record, so a running capture ends.
void GSGameChanged(bool has_vm)
{
	if (GSIsHardwareRenderer() && s_replacement_hooks.game_changed)
		s_replacement_hooks.game_changed();
	if (!has_vm && GSCapture::IsCapturing())
		GSCapture::EndCapture();
}

void GSPresentCurrentFrame()
{
	g_gs_renderer->PresentCurrentFrame();
}

void GSThrottlePresentation()
{
	// In FIFO mode presenting already waits for the display's refresh, so a second throttle is not
	// needed.
	if (g_gs_device->GetVSyncMode() == GSVSyncMode::FIFO)
		return;
	g_gs_device->ThrottlePresentation();
}

bool GSSaveSnapshotToMemory(
	u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders, u32* width, u32* height, std::vector<u32>* pixels)
{
	if (!g_gs_renderer)
		return false;
	return g_gs_renderer->SaveSnapshotToMemory(window_width, window_height, apply_aspect, crop_borders, width, height, pixels);
}

bool GSHasDisplayWindow()
{
	return g_gs_device && g_gs_device->GetWindowInfo().type != WindowInfo::Type::Surfaceless;
}

void GSResizeDisplayWindow(int width, int height, float scale)
{
	// Negative sizes become 0 before the cast; otherwise -1 would turn into 4294967295. The
	// overlay is told only after the device has its new size.
	g_gs_device->ResizeWindow(static_cast<u32>(std::max(width, 0)), static_cast<u32>(std::max(height, 0)), scale);
	ImGuiManager::WindowResized();
}

void GSSetVSyncMode(GSVSyncMode mode, bool allow_present_throttle)
{
	if (Log::GetMaxLevel() >= LOGLEVEL_INFO)
	{
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongCyan, "Setting vsync mode: {}{}",
			fmt::make_format_args(VSyncModeName(mode), allow_present_throttle ? " (throttle allowed)" : ""));
	}
	g_gs_device->SetVSyncMode(mode, allow_present_throttle);
}

std::optional<float> GSGetHostRefreshRate()
{
	if (!g_gs_device)
		return std::nullopt;
	const float rate = g_gs_device->GetWindowInfo().surface_refresh_rate;
	// A rate of exactly 0 means unknown and is returned as no value, so callers never divide by
	// it.
	if (rate == 0.0f)
		return std::nullopt;
	return rate;
}
