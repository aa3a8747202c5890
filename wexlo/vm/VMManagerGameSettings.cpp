// The running game's settings layer and the input profile it names, and the warnings about risky
// settings and an unbound first controller. The game settings files' names and the disc a bare
// executable boots with, which the game list below the VM manager asks for too, are the core's
// (wexlo/VMManager.cpp).
#include "wexlo/VMManager.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <memory>

namespace
{
	// Installed under the settings lock; the previous one is destroyed only after its successor is in.
	std::unique_ptr<INISettingsInterface> s_game_settings_layer;
	std::unique_ptr<INISettingsInterface> s_input_settings_layer;
	std::string s_input_profile_name;

	std::string Translate(std::string_view text)
	{
		return Host::TranslateToString("VMManager", text);
	}

	void AddLine(std::string& text, const char* icon, std::string_view message)
	{
		text += icon;
		text += ' ';
		text += message;
		text += '\n';
	}

	// Hands a finished summary over: logged and shown under its key, or its message removed.
	void ShowSummary(std::string text, const char* key)
	{
		if (text.empty())
		{
			Host::RemoveKeyedOSDMessage(key);
			return;
		}
		text.pop_back();
		VMManager::LogUnsafeSettingsToConsole(text);
		Host::AddKeyedOSDMessage(key, std::move(text), 10.0f);
	}
} // namespace

std::string VMManager::GetInputProfilePath(std::string_view name)
{
	return Path::Combine(EmuFolders::InputProfiles, fmt::format("{}.ini", name));
}

std::string VMManager::GetInputProfileName()
{
	auto lock = Host::GetSettingsLock();
	return s_input_profile_name;
}

bool VMManager::UpdateGameSettingsLayer()
{
	std::unique_ptr<INISettingsInterface> new_layer;
	std::string profile_name;
	const u32 crc = GetDiscCRC();
	if (crc != 0)
	{
		// An executable booted in place of the disc's own has no serial of its own to be named by.
		const std::string serial = Internal::GetELFOverride().empty() ? GetDiscSerial() : std::string();
		std::string path = GetGameSettingsPath(serial, crc);
		if (!FileSystem::FileExists(path.c_str()))
			path = GetGameSettingsPath(std::string_view(), crc);

		if (FileSystem::FileExists(path.c_str()))
		{
			Console.WriteLn("Loading game settings from '%s'...", path.c_str());
			new_layer = std::make_unique<INISettingsInterface>(path);
			if (!new_layer->Load())
			{
				Console.Error("Failed to parse game settings ini '%s'", path.c_str());
				new_layer.reset();
			}
		}
		else
		{
			DevCon.WriteLn("No game settings found (tried '%s')", path.c_str());
		}

		if (new_layer)
			new_layer->GetStringValue("EmuCore", "InputProfileName", &profile_name);
	}

	auto lock = Host::GetSettingsLock();
	if (!s_game_settings_layer && !new_layer && profile_name == s_input_profile_name)
		return false;

	Host::Internal::SetGameSettingsLayer(new_layer.get(), lock);
	s_game_settings_layer = std::move(new_layer);

	std::unique_ptr<INISettingsInterface> input_layer;
	if (!profile_name.empty())
	{
		const std::string path = GetInputProfilePath(profile_name);
		// The name comes from the game's file, which is outside input: one that is no plain file name
		// would reach outside the profiles folder, so it names no profile at all.
		if (!Path::IsValidFileName(profile_name))
		{
			Console.Error("Input profile name '%s' is not a file name; no input profile is used.", profile_name.c_str());
			profile_name.clear();
		}
		else if (FileSystem::FileExists(path.c_str()))
		{
			Console.WriteLn("Loading input profile from '%s'...", path.c_str());
			input_layer = std::make_unique<INISettingsInterface>(path);
			if (!input_layer->Load())
			{
				Console.Error("Failed to parse input profile ini '%s'", path.c_str());
				input_layer.reset();
				profile_name.clear();
			}
		}
		else
		{
			profile_name.clear();
		}
	}

	Host::Internal::SetInputSettingsLayer(input_layer.get(), lock);
	s_input_settings_layer = std::move(input_layer);
	s_input_profile_name = std::move(profile_name);
	return true;
}

bool VMManager::ReloadGameSettings()
{
	if (!UpdateGameSettingsLayer())
		return false;
	Patch::UpdateActivePatches(true, false, true, HasValidVM());
	ApplySettings();
	return true;
}

void VMManager::WarnAboutUnsafeSettings()
{
	if (!EmuConfig.WarnAboutUnsafeSettings)
		return;

	static constexpr const char* ICON_DISC = "\uF51F";
	static constexpr const char* ICON_CLOCK = "\uF62A";
	static constexpr const char* ICON_TV = "\uF26C";
	static constexpr const char* ICON_FILTER_LINES = "\uF815";
	static constexpr const char* ICON_BRUSH = "\uF1FC";
	static constexpr const char* ICON_DOWNLOAD = "\uF019";
	static constexpr const char* ICON_EXCLAMATION = "\uF06A";
	static constexpr const char* ICON_IMAGES = "\uF302";
	static constexpr const char* ICON_BUG = "\uF188";
	static constexpr const char* ICON_CAMERA = "\uF5FD";
	static constexpr const char* ICON_FILTER = "\uF0B0";
	static constexpr const char* ICON_APL_CLAMP = "\u235E";
	static constexpr const char* ICON_GAMEPAD = "\uF11B";
	static bool render_change_warn = false;

	const WexloConfig& c = EmuConfig;
	const auto& gs = c.GS;
	const auto& rec = c.Cpu.Recompiler;
	const bool is_sw = gs.Renderer == GSRendererType::SW;

	std::string text;
	if (c.Speedhacks.fastCDVD)
		AddLine(text, ICON_DISC, Translate("Fast CDVD is enabled, this may break games."));
	if (c.Speedhacks.EECycleRate != 0 || c.Speedhacks.EECycleSkip != 0)
		AddLine(text, ICON_CLOCK, Translate("Cycle rate/skip is not at default, this may crash or make games run too slow."));
	if (!is_sw)
	{
		if (gs.upscale_multiplier < 1.0f)
			AddLine(text, ICON_TV, Translate("Upscale multiplier is below native, this will break rendering."));
		if (gs.TriFilter != -1)
			AddLine(text, ICON_FILTER_LINES,
				Translate("Trilinear filtering is not set to automatic. This may break rendering in some games."));
		if (gs.accurate_blending_unit == 0)
			AddLine(text, ICON_BRUSH, Translate("Blending Accuracy is below Basic, this may break effects in some games."));
		if (gs.HWDownloadMode >= 2)
			AddLine(text, ICON_DOWNLOAD,
				Translate("Hardware Download Mode is not set to Accurate, this may break rendering in some games."));
		if (gs.paltex)
			AddLine(text, ICON_EXCLAMATION, Translate("GPU Palette Conversion is enabled, this may reduce performance."));
		if (gs.texture_preloading != 2)
			AddLine(text, ICON_EXCLAMATION, Translate("Texture Preloading is not Full, this may reduce performance."));
		if (gs.UserHacks_EstimateTextureRegion)
			AddLine(text, ICON_EXCLAMATION, Translate("Estimate texture region is enabled, this may reduce performance."));
		if (gs.UserHacks_DrawBuffering)
			AddLine(text, ICON_EXCLAMATION, Translate("Draw Buffering is enabled, this may result in graphical errors."));
		if (gs.DumpReplaceableTextures)
			AddLine(
				text, ICON_EXCLAMATION, Translate("Texture dumping is enabled, this will continually dump textures to disk."));
		if (!gs.hw_mipmap)
			AddLine(text, ICON_IMAGES, Translate("Mipmapping is disabled. This may break rendering in some games."));
		if (gs.HWAccurateAlphaTest)
			AddLine(text, ICON_IMAGES, Translate("Accurate Alpha Test is enabled, this may reduce performance."));
		if (gs.HWAA1)
			AddLine(text, ICON_EXCLAMATION, Translate("AA1 is enabled, this may severely degrade performance."));
		if (gs.DepthFeedbackMode != 1)
			AddLine(
				text, ICON_IMAGES, Translate("Overriding default depth feedback mode, this may break rendering in some games."));
		if (gs.UseDebugDevice)
			AddLine(text, ICON_BUG, Translate("Debug device is enabled. This will massively reduce performance."));
		if (gs.dithering_ps2 == 3)
			AddLine(text, ICON_TV, Translate("Dithering is set to Force 32 bit. This will break rendering in some games."));
		if (gs.dithering_ps2 == 0)
			AddLine(text, ICON_TV, Translate("Dithering is disabled. This will cause color banding in some games."));
		if (gs.IntegerScaling)
			AddLine(text, ICON_TV, Translate("Integer scaling is enabled. This may shrink the image."));
		if (gs.Renderer != GSRendererType::Auto && !render_change_warn)
		{
			render_change_warn = true;
			AddLine(text, ICON_EXCLAMATION,
				Translate("Graphics API is not set to Automatic. This may cause performance problems and graphical issues."));
		}
	}
	if (gs.DumpGSData)
		AddLine(text, ICON_CAMERA,
			fmt::format(fmt::runtime(Translate("Dumping draw data to {}.")), is_sw ? gs.SWDumpDirectory : gs.HWDumpDirectory));
	if (gs.filter != 2)
		AddLine(text, ICON_FILTER,
			Translate("Texture filtering is not set to Bilinear (PS2). This will break rendering in some games."));
	if (c.Cpu.FPU.GetRoundModeSetting() != FPControlRegister::ChopZero)
		AddLine(text, ICON_APL_CLAMP, Translate("EE FPU Round Mode is not set to default, this may break some games."));
	if (!rec.fpuOverflow || rec.fpuExtraOverflow || rec.fpuFullMode)
		AddLine(text, ICON_APL_CLAMP, Translate("EE FPU Clamp Mode is not set to default, this may break some games."));
	if (c.Cpu.VU0.GetRoundModeSetting() != FPControlRegister::ChopZero)
		AddLine(text, ICON_APL_CLAMP, Translate("VU0 Round Mode is not set to default, this may break some games."));
	if (c.Cpu.VU1.GetRoundModeSetting() != FPControlRegister::ChopZero)
		AddLine(text, ICON_APL_CLAMP, Translate("VU1 Round Mode is not set to default, this may break some games."));
	if (!rec.vu0Overflow || rec.vu0ExtraOverflow || rec.vu0SignOverflow || !rec.vu1Overflow || rec.vu1ExtraOverflow ||
		rec.vu1SignOverflow)
		AddLine(text, ICON_APL_CLAMP, Translate("VU Clamp Mode is not set to default, this may break some games."));
	if (c.Cpu.ExtraMemory)
		AddLine(text, ICON_APL_CLAMP, Translate("Extended RAM is enabled. Compatibility with some games may be affected."));
	if (!c.EnableGameFixes)
		AddLine(text, ICON_GAMEPAD, Translate("Game Fixes are not enabled. Compatibility with some games may be affected."));
	if (!c.EnablePatches)
		AddLine(text, ICON_GAMEPAD,
			Translate("Compatibility Patches are not enabled. Compatibility with some games may be affected."));
	if (gs.FramerateNTSC != 59.94f)
		AddLine(text, ICON_TV, Translate("Frame rate for NTSC is not default. This may break some games."));
	if (gs.FrameratePAL != 50.0f)
		AddLine(text, ICON_TV, Translate("Frame rate for PAL is not default. This may break some games."));
	ShowSummary(std::move(text), "unsafe_settings_warning");

	text.clear();
	if (!rec.EnableEE)
		AddLine(text, ICON_EXCLAMATION, Translate("EE Recompiler is not enabled, this will significantly reduce performance."));
	if (!rec.EnableVU0)
		AddLine(text, ICON_EXCLAMATION, Translate("VU0 Recompiler is not enabled, this will significantly reduce performance."));
	if (!rec.EnableVU1)
		AddLine(text, ICON_EXCLAMATION, Translate("VU1 Recompiler is not enabled, this will significantly reduce performance."));
	if (!rec.EnableIOP)
		AddLine(text, ICON_EXCLAMATION, Translate("IOP Recompiler is not enabled, this will significantly reduce performance."));
	if (rec.EnableEECache)
		AddLine(text, ICON_EXCLAMATION, Translate("EE Cache is enabled, this will significantly reduce performance."));
	if (!c.Speedhacks.WaitLoop)
		AddLine(text, ICON_EXCLAMATION, Translate("EE Wait Loop Detection is not enabled, this may reduce performance."));
	if (!c.Speedhacks.IntcStat)
		AddLine(text, ICON_EXCLAMATION, Translate("INTC Spin Detection is not enabled, this may reduce performance."));
	if (!rec.EnableFastmem)
		AddLine(text, ICON_EXCLAMATION, Translate("Fastmem is not enabled, this will reduce performance."));
	if (!c.Speedhacks.vu1Instant)
		AddLine(text, ICON_EXCLAMATION, Translate("Instant VU1 is disabled, this may reduce performance."));
	if (!c.Speedhacks.vuFlagHack)
		AddLine(text, ICON_EXCLAMATION, Translate("mVU Flag Hack is not enabled, this may reduce performance."));
	ShowSummary(std::move(text), "performance_settings_warning");
}

void VMManager::LogUnsafeSettingsToConsole(const std::string& text)
{
	// Private-use icons (U+F000 to U+FFFF) are three UTF-8 bytes led by 0xEF; a log has no icon font.
	std::string log_text = text;
	for (std::string::size_type pos = log_text.find('\xEF'); pos != std::string::npos; pos = log_text.find('\xEF', pos))
	{
		log_text.replace(pos, std::min<std::string::size_type>(3, log_text.size() - pos), "[Unsafe Settings]");
		pos += sizeof("[Unsafe Settings]") - 1;
	}
	Log::Write(LOGLEVEL_INFO, Color_StrongOrange, log_text);
}

void VMManager::WarnAboutUnconfiguredController()
{
	bool configured = false;
	{
		auto lock = Host::GetSettingsLock();
		SettingsInterface* si = Host::GetSettingsInterface();
		const std::string section = Pad::GetConfigSection(0);
		if (const Pad::ControllerInfo* info = Pad::GetConfigControllerType(*si, section, 0);
			info && info->type != Pad::ControllerType::NotConnected)
		{
			for (u32 i = 0; i < info->num_bindings && !configured; i++)
				configured = !si->GetStringList(section.c_str(), info->bindings[i].name).empty();
		}
	}
	if (!configured)
	{
		Host::AddIconOSDMessage(
			"ControllerNotConfigured", "\uF11B", Translate("Controller 1 has no input bindings configured."), 10.0f);
	}
}
