// The graphics hotkeys: each handler changes the emulator's or the GS's settings and shows a short
// on-screen message; GS work goes to the GS thread.
#include "wexlo/hotkeys/Hotkeys.h"

#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace
{
	constexpr const char* kUpscaleIcon = "\xef\x82\x8e"; // U+F08E

	// A hotkey changes the running GS options alone: they go to the GS thread as they stand, without
	// a reload from the settings layers that would undo the change.
	void ApplyGSOptions()
	{
		// With no GS thread open nothing is sent; the new value simply stays in EmuConfig.
		if (ZADA::IsOpen())
			ZADA::ApplySettings();
	}

	// Indexed by the value of deinterlace_mode, so the order is fixed. The ten names must match
	// the count CycleInterlaceMode gives to Cycle; with fewer, the look-up there would read past
	// the end.
	const char* const s_deinterlace_names[] = {"Automatic", "None", "Weave (Top Field First)", "Weave (Bottom Field First)",
		"Bob (Top Field First)", "Bob (Bottom Field First)", "Blend (Top Field First, Half FPS)",
		"Blend (Bottom Field First, Half FPS)", "Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
	// Indexed by TVShader; the eight names go with the count in CycleTVShader.
	const char* const s_tv_shader_names[] = {
		"None", "Scanline Filter", "Diagonal Filter", "Triangular Filter", "Wave Filter", "Lottes CRT", "4xRGSS", "NxAGSS"};
	// Indexed by accurate_blending_unit; the six names go with the count in CycleBlendingAccuracy.
	const char* const s_blending_names[] = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};

	// The videos folder joined with the capture's base name.
	std::string GSGetBaseVideoFilename()
	{
		// The name carries no extension: ToggleVideoCapture appends the container's.
		return Path::Combine(EmuFolders::Videos, "video");
	}

	// Returns a string of its own. As a temporary inside a fmt::format call it lives until that
	// call ends, which fmt::runtime needs, since it only refers to the text.
	std::string Tr(const char* msg)
	{
		return Host::TranslateToString("Hotkeys", msg);
	}

	// Moves the multiplier by whole steps and keeps it between 1 and a limit taken from the device
	// and the settings. The message is worked out along with the value; the value is stored and
	// sent even when it ends up unchanged.
	void HotkeyAdjustUpscaleMultiplier(s32 delta)
	{
		if (!g_gs_renderer)
			return;
		// These two renderers refuse the change with a message and leave the stored multiplier
		// alone.
		if (GSCurrentRenderer == GSRendererType::SW || GSCurrentRenderer == GSRendererType::Null)
		{
			Host::AddIconOSDMessage("UpscaleMultiplierChanged", kUpscaleIcon,
				Host::TranslateToString("GS", "Upscaling can only be changed while using the Hardware Renderer."), 2.5f);
			return;
		}
		// The cast drops a fraction before the step: from 2.5, a step up gives 3 and a step down
		// gives 1.
		s32 value = static_cast<s32>(EmuConfig.GS.upscale_multiplier) + delta;
		std::string text;
		if (value <= 1)
		{
			value = 1;
			text = Host::TranslateToString("GS", "Upscale multiplier set to native resolution.");
		}
		else
		{
			// The cap is 12, or 25 with the extended option, lowered to what the device can do but
			// not below 10. A device maximum of 16 gives 12 without the option and 16 with it; a
			// device maximum of 8 gives 10.
			const s32 device = static_cast<s32>(GSGetMaxUpscaleMultiplier(g_gs_device ? g_gs_device->GetMaxTextureSize() : 0));
			const s32 limit = std::max(10, std::min(device, EmuConfig.GS.ExtendedUpscalingMultipliers ? 25 : 12));
			// Reaching the limit exactly counts as maximized: with a limit of 12, 11 plus 1
			// reports the maximum. A stored value far above the limit is pulled down here even by
			// the decrease key, as 20 minus 1 becomes 12.
			if (value >= limit)
			{
				value = limit;
				text = fmt::format(fmt::runtime(Host::TranslateToString("GS", "Upscale multiplier maximized to {}x.")), value);
			}
			else
			{
				text = fmt::format(fmt::runtime(Host::TranslateToString("GS", "Upscale multiplier {} to {}x.")),
					Host::TranslateToStringView("GS", delta > 0 ? "increased" : "decreased"), value);
			}
		}
		// The size in the message is the PCRTC resolution times the new multiplier: 640 x 448 at 3
		// is shown as 1920 x 1344.
		const GSVector2T<int> res = g_gs_renderer->GetPCRTC().GetResolution();
		Host::AddIconOSDMessage("UpscaleMultiplierChanged", kUpscaleIcon,
			fmt::format(fmt::runtime(Host::TranslateToString("GS", "{} ({} x {})")), text,
				static_cast<int>(std::round(static_cast<float>(res.x) * static_cast<float>(value))),
				static_cast<int>(std::round(static_cast<float>(res.y) * static_cast<float>(value)))),
			2.5f);
		// Stored before ApplyGSOptions, which sends the options as they stand at that moment.
		EmuConfig.GS.upscale_multiplier = static_cast<float>(value);
		ApplyGSOptions();
	}

	// Flips nothing itself. The caller inverts its option first and passes the new value, which
	// picks the message; the options are then sent on.
	void ToggleFlag(bool enabled, const char* key, const char* on, const char* off)
	{
		Host::AddKeyedOSDMessage(key, Tr(enabled ? on : off), 5.0f);
		ApplyGSOptions();
	}

	// Steps one u8 option to its next value and wraps after the last. The member pointer is a
	// template argument, so the same option is addressed in EmuConfig.GS here and in GSConfig on
	// the GS thread. Count must equal the number of entries in `names`.
	template <u8 WexloConfig::GSOptions::*Member, u32 Count>
	void Cycle(const char* key, const char* format, const char* const* names)
	{
		// The modulo also brings an out-of-range stored value back into the table. With a count of
		// 10, 8 becomes 9 and 9 becomes 0, "Automatic" for the deinterlace mode.
		const u8 value = static_cast<u8>((EmuConfig.GS.*Member + 1) % Count);
		EmuConfig.GS.*Member = value;
		Host::AddKeyedOSDMessage(key, fmt::format(fmt::runtime(Tr(format)), Tr(names[value])), 2.5f);
		// Only this one field is written on the GS thread, without ApplyGSOptions. The value is
		// captured by copy because the function may have returned by the time the lambda runs.
		ZADA::RunOnGSThread([value]() { GSConfig.*Member = value; });
	}

	void Screenshot(s32 pressed)
	{
		// State 0 is the key's release, so holding the key takes no series of pictures. The second
		// argument tells the snapshot hotkeys apart: 0 here, 1 for the single frame dump.
		if (!pressed)
			ZADA::RunOnGSThread([]() { GSQueueSnapshot(std::string(), 0); });
	}

	void ToggleVideoCapture(s32 pressed)
	{
		if (pressed)
			return;
		// Whether to start or stop is decided on the GS thread, at the moment the work runs, so
		// the answer fits the capture's state there.
		ZADA::RunOnGSThread(
			[]()
			{
				// The renderer may be gone by the time the queued work runs.
				if (!g_gs_renderer)
					return;
				if (GSCapture::IsCapturing())
				{
					g_gs_renderer->EndCapture();
					return;
				}
				// The videos folder is made for its first video.
				FileSystem::EnsureDirectoryExists(EmuFolders::Videos.c_str(), false, nullptr);
				const std::string name = fmt::format("{}.{}", GSGetBaseVideoFilename(), GSConfig.CaptureContainer);
				g_gs_renderer->BeginCapture(name, GSVector2i(0, 0));
			});
		// The handler waits for the GS after queueing, so a start or stop is not left pending
		// behind it.
		ZADA::WaitGS(false, false, false);
	}

	void DumpSingleFrame(s32 pressed)
	{
		if (!pressed)
			ZADA::RunOnGSThread([]() { GSQueueSnapshot(std::string(), 1); });
	}

	// Works while held: the press starts a dump with the largest u32 as its count, and the release
	// ends it through StopGSDump. Both edges therefore matter, unlike in the handlers that act on
	// release alone.
	void DumpMultiFrame(s32 pressed)
	{
		if (pressed)
		{
			ZADA::RunOnGSThread([]() { GSQueueSnapshot(std::string(), 0xFFFFFFFFu); });
		}
		else
		{
			ZADA::RunOnGSThread(
				[]()
				{
					if (g_gs_renderer)
						g_gs_renderer->StopGSDump();
				});
		}
	}

	void ToggleSoftwareRendering(s32 pressed)
	{
		if (!pressed)
			ZADA::ToggleSoftwareRendering();
	}

	void IncreaseUpscale(s32 pressed)
	{
		if (!pressed)
			HotkeyAdjustUpscaleMultiplier(1);
	}

	void DecreaseUpscale(s32 pressed)
	{
		if (!pressed)
			HotkeyAdjustUpscaleMultiplier(-1);
	}

	// Hides and restores the display in GSConfig only. EmuConfig.GS stays untouched as the record
	// of what the user chose, so items switched off there are not turned on by this key.
	void ToggleOSD(s32 pressed)
	{
		if (pressed)
			return;
		const WexloConfig::GSOptions& user = EmuConfig.GS;
		WexloConfig::GSOptions& gs = GSConfig;
		if (user.OsdShowSettings)
			gs.OsdShowSettings = !gs.OsdShowSettings;
		if (user.OsdshowPatches)
			gs.OsdshowPatches = !gs.OsdshowPatches;
		if (user.OsdShowInputs)
			gs.OsdShowInputs = !gs.OsdShowInputs;
		if (user.OsdShowVideoCapture)
			gs.OsdShowVideoCapture = !gs.OsdShowVideoCapture;
		if (user.OsdShowInputRec)
			gs.OsdShowInputRec = !gs.OsdShowInputRec;
		if (user.OsdShowTextureReplacements)
			gs.OsdShowTextureReplacements = !gs.OsdShowTextureReplacements;
		// A position of 0 stands for hidden. With a user position of 2, presses go 2, 0, 2; with a
		// user position of 0 it stays 0.
		gs.OsdMessagesPos = gs.OsdMessagesPos == 0 ? user.OsdMessagesPos : 0;
		gs.OsdPerformancePos = gs.OsdPerformancePos == 0 ? user.OsdPerformancePos : 0;
	}

	void CycleAspectRatio(s32 pressed)
	{
		if (pressed)
			return;
		// MaxCount is the number of ratios, so the last one wraps to 0. AspectRatioNames is
		// indexed by the same value.
		const u32 next = (static_cast<u32>(EmuConfig.RuntimeAspectRatio) + 1) % static_cast<u32>(AspectRatioType::MaxCount);
		EmuConfig.RuntimeAspectRatio = static_cast<AspectRatioType>(next);
		Host::AddKeyedOSDMessage("CycleAspectRatio",
			fmt::format(fmt::runtime(Tr("Aspect ratio set to '{}'.")), Tr(WexloConfig::GSOptions::AspectRatioNames[next])), 2.5f);
	}

	void ToggleMipmapMode(s32 pressed)
	{
		if (pressed)
			return;
		// The flip comes first, because ToggleFlag reports and sends the value it finds.
		EmuConfig.GS.hw_mipmap = !EmuConfig.GS.hw_mipmap;
		ToggleFlag(EmuConfig.GS.hw_mipmap, "ToggleMipmapMode", "Hardware mipmapping is now enabled.",
			"Hardware mipmapping is now disabled.");
	}

	void CycleInterlaceMode(s32 pressed)
	{
		if (!pressed)
			Cycle<&WexloConfig::GSOptions::deinterlace_mode, 10>(
				"CycleInterlaceMode", "Deinterlace mode set to '{}'.", s_deinterlace_names);
	}

	void CycleTVShader(s32 pressed)
	{
		if (!pressed)
			Cycle<&WexloConfig::GSOptions::TVShader, 8>("CycleTVShader", "TV shader set to '{}'.", s_tv_shader_names);
	}

	void CycleBlendingAccuracy(s32 pressed)
	{
		if (!pressed)
			Cycle<&WexloConfig::GSOptions::accurate_blending_unit, 6>(
				"CycleBlendingAccuracy", "Blending Accuracy set to {}.", s_blending_names);
	}

	void ToggleTextureDumping(s32 pressed)
	{
		if (pressed)
			return;
		EmuConfig.GS.DumpReplaceableTextures = !EmuConfig.GS.DumpReplaceableTextures;
		ToggleFlag(EmuConfig.GS.DumpReplaceableTextures, "ToggleTextureReplacements", "Texture dumping is now enabled.",
			"Texture dumping is now disabled.");
	}

	void ToggleTextureReplacements(s32 pressed)
	{
		if (pressed)
			return;
		EmuConfig.GS.LoadTextureReplacements = !EmuConfig.GS.LoadTextureReplacements;
		ToggleFlag(EmuConfig.GS.LoadTextureReplacements, "ToggleTextureReplacements", "Texture replacements are now enabled.",
			"Texture replacements are now disabled.");
	}

	void ReloadTextureReplacements(s32 pressed)
	{
		if (pressed)
			return;
		// Without replacements enabled there is nothing to reload, so the map and the texture
		// cache are left alone.
		if (!EmuConfig.GS.LoadTextureReplacements)
		{
			Host::AddKeyedOSDMessage("ReloadTextureReplacements", Tr("Texture replacements are not enabled."), 5.0f);
			return;
		}
		Host::AddKeyedOSDMessage("ReloadTextureReplacements", Tr("Reloading texture replacements..."), 5.0f);
		// The map of replacement files is read again first: the purge drops the cached textures, and
		// those the draws then ask for are looked up in the new map.
		ZADA::RunOnGSThread(
			[]()
			{
				// The map is read again even without a renderer; only the purge needs one.
				GSTextureReplacements::ReloadReplacementMap();
				if (g_gs_renderer)
					g_gs_renderer->PurgeTextureCache(true, false, true);
			});
	}
} // namespace

// Hotkeys.h must be included here: its extern declaration gives this const array external linkage,
// which it would not have by itself. The row of nulls has to stay last, as it is the only mark of
// the table's end.
const HotkeyInfo g_gs_hotkeys[] = {
	{"Screenshot", "Graphics", "Save Screenshot", Screenshot},
	{"ToggleVideoCapture", "Graphics", "Toggle Video Capture", ToggleVideoCapture},
	{"GSDumpSingleFrame", "Graphics", "Save Single Frame GS Dump", DumpSingleFrame},
	{"GSDumpMultiFrame", "Graphics", "Save Multi Frame GS Dump", DumpMultiFrame},
	{"ToggleSoftwareRendering", "Graphics", "Toggle Software Rendering", ToggleSoftwareRendering},
	{"IncreaseUpscaleMultiplier", "Graphics", "Increase Upscale Multiplier", IncreaseUpscale},
	{"DecreaseUpscaleMultiplier", "Graphics", "Decrease Upscale Multiplier", DecreaseUpscale},
	{"ToggleOSD", "Graphics", "Toggle On-Screen Display", ToggleOSD},
	{"CycleAspectRatio", "Graphics", "Cycle Aspect Ratio", CycleAspectRatio},
	{"ToggleMipmapMode", "Graphics", "Toggle Hardware Mipmapping", ToggleMipmapMode},
	{"CycleInterlaceMode", "Graphics", "Cycle Deinterlace Mode", CycleInterlaceMode},
	{"CycleTVShader", "Graphics", "Cycle TV Shader", CycleTVShader},
	{"CycleBlendingAccuracy", "Graphics", "Cycle Blending Accuracy", CycleBlendingAccuracy},
	{"ToggleTextureDumping", "Graphics", "Toggle Texture Dumping", ToggleTextureDumping},
	{"ToggleTextureReplacements", "Graphics", "Toggle Texture Replacements", ToggleTextureReplacements},
	{"ReloadTextureReplacements", "Graphics", "Reload Texture Replacements", ReloadTextureReplacements},
	{nullptr, nullptr, nullptr, nullptr},
};
