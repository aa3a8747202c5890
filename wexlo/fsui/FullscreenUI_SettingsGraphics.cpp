// The settings window's Graphics page: the renderer, adapter and upscale choices worked out before each
// frame, then the page's sections in their fixed order, each shown only for the renderers and editing
// modes it applies to.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::GetEffectiveBoolSetting;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	// The English text is itself the lookup key in the "FullscreenUI" translation context, so
	// rewording a literal anywhere on this page also changes the key it is looked up by. The
	// option tables below keep plain English for this reason and hold no translated pointers.
	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Builds a row title as icon, one space, translated label. It returns an owning string, and
	// most callers pass .c_str() of the temporary straight into a draw call. That pointer lives
	// until the end of the full expression, so a title needed in more than one statement has to be
	// kept in a local, as DrawInternalResolutionSetting does.
	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// Settings section shared by nearly every key on the page. The two patch toggles ("EmuCore")
	// and the texture directory ("Folders") are the exceptions and spell their section out.
	constexpr const char* GS = "EmuCore/GS";

	// Names and values are parallel: the entry at a given position is shown from this table and
	// stored from the next one. The stored numbers are not positions, so "Vulkan" is second in the
	// list but is written as "14". BuildPageContext casts that same number to GSRendererType.
	constexpr const char* s_renderer_names[] = {"Automatic (Default)", "Vulkan", "Metal", "Software Renderer", "Null"};
	constexpr const char* s_renderer_values[] = {"-1", "14", "17", "13", "11"};
	// Checks the lengths only. A reordering in one table that is not repeated in the other still
	// compiles and would store the wrong renderer for a name.
	static_assert(std::size(s_renderer_names) == std::size(s_renderer_values));

	// Entry i describes multiplier i + 1, and the heights are 360 lines per step: 2x gives 720,
	// 12x gives 4320, 25x gives 9000. BuildPageContext relies on this order when it looks a
	// multiplier n up at index n - 1, so no step may be skipped or moved.
	constexpr const char* s_resolution_options[] = {"Native (PS2)", "2x Native (~720px/HD)", "3x Native (~1080px/FHD)",
		"4x Native (~1440px/QHD)", "5x Native (~1800px/QHD+)", "6x Native (~2160px/4K UHD)", "7x Native (~2520px)",
		"8x Native (~2880px/5K UHD)", "9x Native (~3240px)", "10x Native (~3600px/6K UHD)", "11x Native (~3960px)",
		"12x Native (~4320px/8K UHD)", "13x Native (~4680px)", "14x Native (~5040px)", "15x Native (~5400px)",
		"16x Native (~5760px)", "17x Native (~6120px)", "18x Native (~6480px/12K UHD)", "19x Native (~6840px)",
		"20x Native (~7200px)", "21x Native (~7560px)", "22x Native (~7920px)", "23x Native (~8280px)",
		"24x Native (~8640px/16K UHD)", "25x Native (~9000px)"};
	constexpr const char* s_resolution_values[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
		"15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25"};
	// Upper bound of the multiplier tables and also the capacity of the per-frame arrays below, so
	// raising it means adding a name and a value for each new step.
	constexpr u32 MAX_UPSCALE = 25;
	// Number of multipliers offered without the extended setting. It is also the lower bound of
	// the adapter's limit, so the list never has fewer than 12 entries.
	constexpr u32 STANDARD_UPSCALE = 12;
	static_assert(std::size(s_resolution_options) == MAX_UPSCALE && std::size(s_resolution_values) == MAX_UPSCALE);

	// This and the other lists handed to DrawIntListSetting have no value table: the position of
	// an entry, plus an optional offset, is the number in the configuration. Inserting or
	// reordering entries would change the meaning of settings already saved, so new ones belong at
	// the end.
	constexpr const char* s_deinterlacing_options[] = {"Automatic (Default)", "No Deinterlacing",
		"Weave (Top Field First, Sawtooth)", "Weave (Bottom Field First, Sawtooth)", "Bob (Top Field First)",
		"Bob (Bottom Field First)", "Blend (Top Field First, Half FPS)", "Blend (Bottom Field First, Half FPS)",
		"Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
	constexpr const char* s_screenshot_sizes[] = {"Display Resolution (Aspect Corrected)",
		"Internal Resolution (Aspect Corrected)", "Internal Resolution (No Aspect Correction)"};
	constexpr const char* s_screenshot_formats[] = {"PNG", "JPEG", "WebP"};
	constexpr const char* s_bilinear_present_options[] = {"Off", "Bilinear (Smooth)", "Bilinear (Sharp)"};

	constexpr const char* s_bilinear_options[] = {
		"Nearest", "Bilinear (Forced)", "Bilinear (PS2)", "Bilinear (Forced excluding sprite)"};
	// Drawn with an offset of -1, so the first entry stands for -1, "Off (None)" for 0, "Trilinear
	// (PS2)" for 1 and "Trilinear (Forced)" for 2.
	constexpr const char* s_trilinear_options[] = {"Automatic (Default)", "Off (None)", "Trilinear (PS2)", "Trilinear (Forced)"};
	constexpr const char* s_anisotropic_filtering_entries[] = {"Off (Default)", "2x", "4x", "8x", "16x"};
	// Anisotropy is stored as the factor and not as the position, which is why it needs its own
	// value table: the fourth entry, "8x", is written as "8" and not as 3.
	constexpr const char* s_anisotropic_filtering_values[] = {"0", "2", "4", "8", "16"};
	static_assert(std::size(s_anisotropic_filtering_entries) == std::size(s_anisotropic_filtering_values));
	constexpr const char* s_dithering_options[] = {"Off", "Scaled", "Unscaled (Default)", "Force 32bit"};
	constexpr const char* s_blending_options[] = {
		"Minimum", "Basic (Recommended)", "Medium", "High", "Full (Slow)", "Maximum (Very Slow)"};

	// The position is the stored number and each step adds 64 to the width: 3 means 3 * 64 = 192,
	// and 10 means 640.
	constexpr const char* s_cpu_sprite_render_bw_options[] = {"0 (Disabled)", "1 (64 Max Width)", "2 (128 Max Width)",
		"3 (192 Max Width)", "4 (256 Max Width)", "5 (320 Max Width)", "6 (384 Max Width)", "7 (448 Max Width)",
		"8 (512 Max Width)", "9 (576 Max Width)", "10 (640 Max Width)"};
	constexpr const char* s_cpu_sprite_render_level_options[] = {
		"Sprites Only", "Sprites/Triangles", "Blended Sprites/Triangles"};
	constexpr const char* s_cpu_clut_render_options[] = {"0 (Disabled)", "1 (Normal)", "2 (Aggressive)"};
	constexpr const char* s_gpu_clut_options[] = {"Disabled (Default)", "Enabled (Exact Match)", "Enabled (Check Inside Target)"};
	constexpr const char* s_auto_flush_options[] = {"Disabled (Default)", "Enabled (Sprites Only)", "Enabled (All Primitives)"};
	constexpr const char* s_texture_inside_rt_options[] = {"Disabled", "Inside Target", "Merge Targets"};
	constexpr const char* s_limit_24bit_depth_options[] = {
		"Disabled (Default)", "Prioritize Upper Bits", "Prioritize Lower Bits"};
	constexpr const char* s_half_pixel_offset_options[] = {"Off (Default)", "Normal (Vertex)", "Special (Texture)",
		"Special (Texture - Aggressive)", "Align to Native", "Align to Native - with Texture Offset"};
	constexpr const char* s_native_scaling_options[] = {
		"Off (Default)", "Normal", "Aggressive", "Normal (Maintain Upscale)", "Aggressive (Maintain Upscale)"};
	constexpr const char* s_round_sprite_options[] = {"Off (Default)", "Half", "Full"};
	constexpr const char* s_bilinear_dirty_options[] = {"Automatic (Default)", "Force Bilinear", "Force Nearest"};

	constexpr const char* s_cas_options[] = {
		"None (Default)", "Sharpen Only (Internal Resolution)", "Sharpen and Resize (Display Resolution)"};
	constexpr const char* s_tv_shaders[] = {"None (Default)", "Scanline Filter", "Diagonal Filter", "Triangular Filter",
		"Wave Filter", "Lottes CRT", "4xRGSS", "NxAGSS"};

	constexpr const char* s_hw_download[] = {"Accurate (Recommended)", "Accurate Force Full (Can Reduce Readbacks)",
		"Disable Readbacks (Synchronize GS Thread)", "Unsynchronized (Non-Deterministic)", "Disabled (Ignore Transfers)"};
	// Tri-state list for driver overrides, also drawn with an offset of -1: -1 is automatic, 0
	// forces the feature off and 1 forces it on.
	constexpr const char* s_generic_options[] = {"Automatic (Default)", "Force Disabled", "Force Enabled"};
	constexpr const char* s_gsdump_compression[] = {"Uncompressed", "LZMA (xz)", "Zstandard (zst)"};
	constexpr const char* s_preloading_options[] = {"None", "Partial", "Full (Hash Cache)"};

	std::vector<GSAdapterInfo> NoAdapters(GSRendererType)
	{
		return {};
	}

	// Adapters returned by the last fetch. Whoever assigns this must set s_adapter_list_tag in the
	// same step, because BuildPageContext trusts the tag alone to tell whether the list can be
	// reused.
	std::vector<GSAdapterInfo> s_graphics_adapter_list_cache;
	// Never null: it starts at NoAdapters and SetGraphicsAdapterSource puts NoAdapters back when
	// given null, so the two fetches call it without a check.
	FullscreenUI::GraphicsAdapterSource s_adapter_source = &NoAdapters;

	// The renderer kind whose adapters the list holds, whoever filled it. Opening the global settings
	// fills it for the configured renderer (automatic included, which has none) and the interface's
	// shutdown empties it, so the page fetches again whenever the list is not that of the renderer it
	// stands for, and only then.
	struct AdapterListTag
	{
		// Separates "not fetched yet" from "fetched and found empty". An empty result still counts
		// as valid, so a renderer without adapters is not queried again on each frame.
		bool valid = false;
		GSRendererType renderer = GSRendererType::Auto;
	};
	AdapterListTag s_adapter_list_tag;

	// The "Internal Resolution" options of this frame: the first M of the table, and a stored whole
	// multiplier above M so that it is still shown by its name.
	std::array<const char*, MAX_UPSCALE> s_upscale_options{};
	// Stored text for the name at the same index in s_upscale_options. Both arrays hold pointers
	// into the constant tables, so nothing here is owned or freed.
	std::array<const char*, MAX_UPSCALE> s_upscale_values{};
	// Number of entries in use this frame. Slots at or past it may still hold pointers from an
	// earlier frame and must not be read.
	u32 s_upscale_count = 0;

	// What every section of the page decides by, worked out before anything is drawn.
	struct PageContext
	{
		GSRendererType setting; // as stored, Auto included
		GSRendererType in_use;  // what Auto stands for resolved
		// True for the stored Auto as well, without looking at what it resolves to. It decides
		// between the hardware and the software rows and whether the fixes and texture sections
		// appear.
		bool hardware;
		// True only when DX11 itself is stored; an Auto that resolves to DX11 does not set it.
		bool dx11;
		bool vulkan;
		bool game;
		// Whether the chosen adapter can go beyond 12x at all. This makes the toggle in the
		// Advanced section available; whether the additional steps are listed also depends on that
		// toggle.
		bool extended_multipliers;
		// Multipliers offered by right, 12 to 25. A stored value above it may add one more entry
		// to the arrays, so s_upscale_count can be one higher than this.
		u32 multiplier_count;
		bool advanced;
	};

	// Auto, the software renderer and Null all fall to the default case and give false. Auto has
	// to be handled by the caller before asking, as BuildPageContext does.
	bool IsHardwareRenderer(GSRendererType type)
	{
		switch (type)
		{
			case GSRendererType::DX11:
			case GSRendererType::OGL:
			case GSRendererType::VK:
			case GSRendererType::DX12:
			case GSRendererType::Metal: return true;
			default: return false;
		}
	}

	// Reads a number the way it will take effect: the game's own value if its file has one,
	// otherwise the base layer, otherwise the default. With no "Renderer" in a game's file and 13
	// in the base layer, the game's page gets 13 and shows the software rows.
	int GetEffectiveIntSetting(const SettingsInterface* bsi, const char* section, const char* key, int default_value)
	{
		// Left unset on purpose of the flow below: it is read only after GetIntValue has returned
		// true and filled it.
		int value;
		if (IsEditingGameSettings(bsi) && bsi->GetIntValue(section, key, &value))
			return value;
		return Host::Internal::GetBaseSettingsLayer()->GetIntValue(section, key, default_value);
	}

	// The whole text as a decimal number; nothing for text with anything else in it.
	std::optional<float> ParseMultiplier(const std::string& text)
	{
		return StringUtil::FromChars<float>(text);
	}

	// Works out everything the sections branch on, refreshes the adapter list if it belongs to
	// another renderer, and rebuilds the upscale arrays. It has to run before any section is
	// drawn, because DrawInternalResolutionSetting reads those arrays and not the tables.
	PageContext BuildPageContext(SettingsInterface* bsi, bool show_advanced_settings)
	{
		PageContext ctx;
		// Only the low 8 bits of the stored number name the renderer kind.
		ctx.setting = static_cast<GSRendererType>(static_cast<s8>(GetEffectiveIntSetting(bsi, GS, "Renderer", -1)));
		// Auto is kept apart from its resolved renderer because some rows depend on the stored
		// choice and others on the renderer it leads to. A stored 270 (0x10E) is cut to its low
		// byte, 14, and so counts as the "Vulkan" option's value.
		const bool automatic = ctx.setting == GSRendererType::Auto;
		ctx.in_use = automatic ? GSUtil::GetPreferredRenderer() : ctx.setting;
		ctx.hardware = automatic || IsHardwareRenderer(ctx.setting);
		ctx.dx11 = ctx.setting == GSRendererType::DX11;
		ctx.vulkan = ctx.setting == GSRendererType::VK;
		ctx.game = IsEditingGameSettings(bsi);
		ctx.advanced = show_advanced_settings;

		// Compares with the resolved renderer, never with Auto. A list filled through
		// PopulateGraphicsAdapterList for Auto is therefore fetched once more here, after which
		// the tag matches and later frames reuse it until the renderer changes.
		if (!s_adapter_list_tag.valid || s_adapter_list_tag.renderer != ctx.in_use)
		{
			s_graphics_adapter_list_cache = s_adapter_source(ctx.in_use);
			s_adapter_list_tag = {true, ctx.in_use};
		}

		// Defaults for the software and Null renderers and for an empty adapter list: 12 steps and
		// no extended ones.
		ctx.extended_multipliers = false;
		ctx.multiplier_count = STANDARD_UPSCALE;
		if (ctx.hardware && !s_graphics_adapter_list_cache.empty())
		{
			// The edited layer alone names the adapter and allows the extended multipliers: a game's file
			// without them does not take the global ones.
			const std::string name = bsi->GetStringValue(GS, "Adapter");
			// An exact name match is needed. With no name stored, or with one that is not in the
			// list, such as an adapter since removed, the first adapter decides the limit. The
			// list was checked to be non-empty above, so front() is valid.
			const auto it = std::find_if(s_graphics_adapter_list_cache.begin(), s_graphics_adapter_list_cache.end(),
				[&name](const GSAdapterInfo& a) { return a.name == name; });
			const GSAdapterInfo& adapter =
				(name.empty() || it == s_graphics_adapter_list_cache.end()) ? s_graphics_adapter_list_cache.front() : *it;
			// Keeps the limit between 12 and 25 so that it can index the tables: an adapter
			// reporting 8 gives 12, one reporting 16 gives 16, and one reporting 40 gives 25.
			const u32 limit = std::clamp(adapter.max_upscale_multiplier, STANDARD_UPSCALE, MAX_UPSCALE);
			ctx.extended_multipliers = limit > STANDARD_UPSCALE;
			bool extended_allowed = false;
			// GetBoolValue returns false when the key is absent from the edited layer, so a
			// missing key and a stored false both keep the list at 12. With a limit of 16 and the
			// key set to true, 16 steps are offered.
			if (ctx.extended_multipliers && bsi->GetBoolValue(GS, "ExtendedUpscalingMultipliers", &extended_allowed) &&
				extended_allowed)
				ctx.multiplier_count = limit;
		}

		// The arrays are refilled from the start on each call, which also drops the additional
		// entry that the previous frame may have appended.
		s_upscale_count = ctx.multiplier_count;
		std::copy_n(std::begin(s_resolution_options), s_upscale_count, s_upscale_options.begin());
		std::copy_n(std::begin(s_resolution_values), s_upscale_count, s_upscale_values.begin());
		std::string stored;
		// Without this step, a multiplier saved while more steps were offered would have no entry
		// to match and would be shown as "Unknown".
		if (bsi->GetStringValue(GS, "upscale_multiplier", &stored))
		{
			const std::optional<float> v = ParseMultiplier(stored);
			// The floor test rejects fractions such as 2.5, and the upper bound rejects values
			// without a name in the table. The lower bound prevents a duplicate of an entry
			// already copied. It also protects the arrays: with 25 entries in use no value can
			// pass both bounds, so there is always a free slot when one is appended.
			if (v && *v == std::floor(*v) && *v > static_cast<float>(s_upscale_count) && *v <= static_cast<float>(MAX_UPSCALE))
			{
				// Example: "16.000000" with 12 steps offered gives n = 16, so "16x Native
				// (~5760px)" and "16" from index 15 go into slot 12 and the count becomes 13. The
				// list then runs from 1x to 12x and ends with 16x.
				const u32 n = static_cast<u32>(*v);
				s_upscale_options[s_upscale_count] = s_resolution_options[n - 1];
				s_upscale_values[s_upscale_count] = s_resolution_values[n - 1];
				s_upscale_count++;
			}
		}
		return ctx;
	}

	// "Internal Resolution": the configuration writes the multiplier as a float ("2.000000") while the
	// options store their whole number ("2"), so the stored text is matched to them by value; a choice
	// stores the option's own text.
	void DrawInternalResolutionSetting(SettingsInterface* bsi, bool game)
	{
		// Being a constexpr pointer, it can be used inside the callback below without being
		// captured.
		constexpr const char* key = "upscale_multiplier";
		const std::string title = Title("\uF08E", "Internal Resolution");
		// Empty means the game's file has no value of its own and follows the global setting. On
		// the global page a missing key is treated as 1x instead, so the value is never empty
		// there.
		std::optional<std::string> value;
		std::string stored;
		if (bsi->GetStringValue(GS, key, &stored))
			value = std::move(stored);
		else if (!game)
			value = "1.000000";

		// The count serves as "no match": it is one past the last entry, so no option is ticked in
		// the dialog, and the row shows "Unknown" if a value is present.
		u32 index = s_upscale_count;
		if (value)
		{
			if (const std::optional<float> v = ParseMultiplier(*value))
			{
				for (u32 i = 0; i < s_upscale_count; i++)
				{
					// Comparing numbers makes "2" and "2.000000" equal, which a text comparison
					// would not. Exact float equality is enough, since whole numbers up to 25 have
					// exact float representations.
					if (ParseMultiplier(s_upscale_values[i]) == v)
					{
						index = i;
						break;
					}
				}
			}
		}
		// The missing value is tested first because index is also at the count in that case, and a
		// game that follows the global setting would otherwise read "Unknown".
		const char* shown =
			!value ? TR("Use Global Setting") : (index < s_upscale_count ? TR(s_upscale_options[index]) : TR("Unknown"));
		// The row is drawn on each frame, but the dialog's lists are built only on the frame in
		// which it is activated.
		if (!MenuButtonWithValue(
				title.c_str(), TR("Multiplies the render resolution by the specified factor (upscaling)."), shown))
			return;

		ChoiceDialogOptions entries;
		// On a game's page this additional first entry shifts every multiplier down by one. The
		// callback undoes the shift with choice - 1.
		if (game)
			entries.emplace_back(TR("Use Global Setting"), !value.has_value());
		// The callback gets its own copy of the values as they were listed. The shared arrays are
		// rebuilt on each drawn frame and could have a different length or last entry by the time
		// a choice is made.
		std::vector<std::string> values;
		for (u32 i = 0; i < s_upscale_count; i++)
		{
			entries.emplace_back(TR(s_upscale_options[i]), i == index);
			values.emplace_back(s_upscale_values[i]);
		}
		// Runs when the user chooses or leaves the dialog, after this function may have returned,
		// so it captures the game flag and looks the settings interface up again instead of
		// keeping bsi.
		OpenChoiceDialog(title, false, std::move(entries),
			[game, values = std::move(values)](s32 choice, const std::string&, bool)
			{
				// A negative choice means nothing was picked: the settings stay untouched and the
				// dialog is merely closed.
				if (choice >= 0)
				{
					// The lock covers the lookup of the interface, the write and the change
					// notice, and is released before the dialog is closed.
					auto lock = Host::GetSettingsLock();
					SettingsInterface* si = GetEditingSettingsInterface(game);
					// Entry 0 on a game's page removes the key, so the game follows the global
					// value again. Otherwise choice 3 for a game stores values[2], which is "3",
					// while on the global page choice 2 stores that same text.
					if (game && choice == 0)
						si->DeleteValue(GS, key);
					else
						si->SetStringValue(GS, key, values[static_cast<size_t>(game ? choice - 1 : choice)].c_str());
					SetSettingsChanged(si);
				}
				CloseChoiceDialog();
			});
	}

	// Drawn for all renderers and in both editing modes, since it is the way back from any choice.
	// A change made here reaches the other sections on the next frame, because their PageContext
	// has already been built.
	void DrawGraphicsAPISection(SettingsInterface* bsi)
	{
		MenuHeading(TR("Graphics API"));
		FullscreenUI::DrawStringListSetting(bsi, Title("\uF1FC", "Graphics API").c_str(),
			TR("Selects the API used to render the emulated GS."), GS, "Renderer", "-1", s_renderer_names, s_renderer_values,
			std::size(s_renderer_names), true);
	}

	// Rows that do not depend on the renderer. The two aspect ratio lists pass one table as both
	// names and values, so the text stored in the configuration is the displayed name itself and
	// renaming an entry would orphan saved settings.
	void DrawDisplaySection(SettingsInterface* bsi, const PageContext& ctx)
	{
		using namespace FullscreenUI;
		MenuHeading(TR("Display"));
		DrawStringListSetting(bsi, Title("\uF066", "Aspect Ratio").c_str(),
			TR("Selects the aspect ratio to display the game content at."), GS, "AspectRatio", "Auto 4:3/3:2",
			WexloConfig::GSOptions::AspectRatioNames, WexloConfig::GSOptions::AspectRatioNames, 0, false);
		DrawStringListSetting(bsi, Title("\uF03D", "FMV Aspect Ratio Override").c_str(),
			TR("Selects the aspect ratio for display when a FMV is detected as playing."), GS, "FMVAspectRatioSwitch",
			"Auto 4:3/3:2", WexloConfig::GSOptions::FMVAspectRatioSwitchNames, WexloConfig::GSOptions::FMVAspectRatioSwitchNames,
			0, false);
		DrawIntListSetting(bsi, Title("\uF26C", "Deinterlacing").c_str(),
			TR("Selects the algorithm used to convert the PS2's interlaced output to progressive for display."), GS,
			"deinterlace_mode", 0, s_deinterlacing_options, std::size(s_deinterlacing_options), true);
		DrawToggleSetting(bsi, Title("\uF26C", "Disable Interlace Offset").c_str(),
			TR("Disables interlacing offset which may reduce blurring in some situations."), GS, "disable_interlace_offset",
			false);
		DrawIntListSetting(bsi, Title("\uF047", "Screenshot Resolution").c_str(),
			TR("Determines the resolution at which screenshots will be saved."), GS, "ScreenshotSize", 0, s_screenshot_sizes,
			std::size(s_screenshot_sizes), true);
		DrawIntListSetting(bsi, Title("\uF87C", "Screenshot Format").c_str(),
			TR("Selects the format which will be used to save screenshots."), GS, "ScreenshotFormat", 0, s_screenshot_formats,
			std::size(s_screenshot_formats), true);
		DrawIntRangeSetting(bsi, Title("\uF624", "Screenshot Quality").c_str(),
			TR("Selects the quality at which screenshots will be compressed."), GS, "ScreenshotQuality", 90, 1, 100, TR("%d%%"));
		DrawIntRangeSetting(bsi, Title("\uF0EC", "Vertical Stretch").c_str(),
			TR("Increases or decreases the virtual picture size vertically."), GS, "StretchY", 100, 10, 300, TR("%d%%"));
		DrawIntRectSetting(bsi, Title("\uF125", "Crop").c_str(), TR("Crops the image, while respecting aspect ratio."), GS,
			"CropLeft", 0, "CropTop", 0, "CropRight", 0, "CropBottom", 0, 0, 720, 1, TR("%dpx"));
		// The patch switches are offered on the global page only. They are stored under "EmuCore"
		// and not in the section used by the rest of the page.
		if (!ctx.game)
		{
			DrawToggleSetting(bsi, Title("\uF26C", "Apply Widescreen Patches").c_str(),
				TR("Enables loading widescreen patches from pnach files."), "EmuCore", "EnableWideScreenPatches", false);
			DrawToggleSetting(bsi, Title("\uF26C", "Apply No-Interlacing Patches").c_str(),
				TR("Enables loading no-interlacing patches from pnach files."), "EmuCore", "EnableNoInterlacingPatches", false);
		}
		DrawIntListSetting(bsi, Title("\uF00A", "Bilinear Filtering").c_str(),
			TR("Smooths out the image when upscaling the console to the screen."), GS, "linear_present_mode", 2,
			s_bilinear_present_options, std::size(s_bilinear_present_options), true);
		DrawToggleSetting(bsi, Title("\uF14C", "Integer Scaling").c_str(),
			TR("Adds padding to the display area to ensure that the ratio between pixels on the host to pixels in the console is an integer "
			   "number. May result in a sharper image in some 2D games."),
			GS, "IntegerScaling", false);
		DrawToggleSetting(bsi, Title("\uF360", "Screen Offsets").c_str(),
			TR("Enables PCRTC Offsets which position the screen as the game requests."), GS, "pcrtc_offsets", false);
		DrawToggleSetting(bsi, Title("\uF31E", "Show Overscan").c_str(),
			TR("Enables the option to show the overscan area on games which draw more than the safe area of the screen."), GS,
			"pcrtc_overscan", false);
		DrawToggleSetting(bsi, Title("\uF530", "Anti-Blur").c_str(),
			TR("Enables internal Anti-Blur hacks. Less accurate to PS2 rendering but will make a lot of games look less blurry."),
			GS, "pcrtc_antiblur", true);
	}

	// Shows one of two sets of rows, never both. Settings that exist on both sides use separate
	// keys: mipmapping is "hw_mipmap" for hardware and "mipmap" for software, and auto flush is
	// "autoflush_sw" here but "UserHacks_AutoFlushLevel" among the hardware fixes.
	void DrawRenderingSection(SettingsInterface* bsi, const PageContext& ctx)
	{
		using namespace FullscreenUI;
		MenuHeading(TR("Rendering"));
		if (ctx.hardware)
		{
			DrawInternalResolutionSetting(bsi, ctx.game);
			DrawIntListSetting(bsi, Title("\uF009", "Texture Filtering").c_str(),
				TR("Selects where bilinear filtering is utilized when rendering textures."), GS, "filter", 2, s_bilinear_options,
				std::size(s_bilinear_options), true);
			// Both the default and the offset are -1, so an unset key selects "Automatic
			// (Default)" at position 0.
			DrawIntListSetting(bsi, Title("\uF009", "Trilinear Filtering").c_str(),
				TR("Selects where trilinear filtering is utilized when rendering textures."), GS, "TriFilter", -1,
				s_trilinear_options, std::size(s_trilinear_options), true, -1);
			DrawStringListSetting(bsi, Title("\uF2A8", "Anisotropic Filtering").c_str(),
				TR("Selects where anisotropic filtering is utilized when rendering textures."), GS, "MaxAnisotropy", "0",
				s_anisotropic_filtering_entries, s_anisotropic_filtering_values, std::size(s_anisotropic_filtering_entries),
				true);
			DrawIntListSetting(bsi, Title("\uF5C7", "Dithering").c_str(),
				TR("Selects the type of dithering applies when the game requests it."), GS, "dithering_ps2", 2,
				s_dithering_options, std::size(s_dithering_options), true);
			DrawIntListSetting(bsi, Title("\uF5BC", "Blending Accuracy").c_str(),
				TR("Determines the level of accuracy when emulating blend modes not supported by the host graphics API."), GS,
				"accurate_blending_unit", 1, s_blending_options, std::size(s_blending_options), true);
			DrawToggleSetting(bsi, Title("\uF1FB", "AA1").c_str(), TR("Enables emulation of the GS's edge anti-aliasing (AA1)."),
				GS, "HWAA1", false);
			DrawToggleSetting(bsi, Title("\uF043", "Accurate Alpha Test").c_str(),
				TR("Enables accurate alpha testing, which some games require to render correctly. This may require more draw calls and result "
				   "in a speed penalty."),
				GS, "HWAccurateAlphaTest", false);
			DrawToggleSetting(bsi, Title("\uF140", "Mipmapping").c_str(), TR("Enables emulation of the GS's texture mipmapping."),
				GS, "hw_mipmap", true);
			// Uses the resolved renderer and not the stored one, so the row also disappears when
			// Auto leads to OpenGL.
			if (ctx.in_use != GSRendererType::OGL)
			{
				DrawToggleSetting(bsi, Title("\uF5FD", "Rasterizer Ordered View").c_str(),
					TR("Enables Rasterizer Ordered View (ROV), which allows feedback loops to be executed with fewer draw calls. Can improve "
					   "performance in feedback heavy games with higher accuracy settings."),
					GS, "HWROV", false);
			}
		}
		else
		{
			// Counts workers beyond the main GS thread, so 0 is a valid setting and the default of
			// 2 means three threads in all.
			DrawIntRangeSetting(bsi, Title("\uF0C0", "Software Rendering Threads").c_str(),
				TR("Number of threads to use in addition to the main GS thread for rasterization."), GS, "extrathreads", 2, 0, 10,
				"%d");
			DrawToggleSetting(bsi, Title("\uF7D8", "Auto Flush").c_str(),
				TR("Force a primitive flush when a framebuffer is also an input texture."), GS, "autoflush_sw", true);
			DrawToggleSetting(bsi, Title("\uF140", "Mipmapping").c_str(), TR("Enables emulation of the GS's texture mipmapping."),
				GS, "mipmap", true);
		}
	}

	// Drawn only for one game on a hardware renderer. The master toggle's value is read right after it
	// is drawn, so turning it on shows the fixes in the same frame.
	void DrawHardwareFixesSections(SettingsInterface* bsi)
	{
		using namespace FullscreenUI;
		// The heading and the master toggle are drawn even while manual fixes are off, since the
		// toggle is the way to turn them on.
		MenuHeading(TR("Hardware Fixes"));
		DrawToggleSetting(bsi, Title("\uF552", "Manual Hardware Renderer Fixes").c_str(),
			TR("Disables automatic hardware fixes, allowing you to set fixes manually."), GS, "UserHacks", false);
		// Leaving here hides the upscaling fixes too, as they follow in the same function. Values
		// already stored for the hidden rows are not deleted.
		if (!GetEffectiveBoolSetting(bsi, GS, "UserHacks", false))
			return;

		DrawIntListSetting(bsi, Title("\uF61F", "CPU Sprite Render Size").c_str(),
			TR("Uses software renderer to draw texture decompression-like sprites."), GS, "UserHacks_CPUSpriteRenderBW", 0,
			s_cpu_sprite_render_bw_options, std::size(s_cpu_sprite_render_bw_options), true);
		DrawIntListSetting(bsi, Title("\uF61F", "CPU Sprite Render Level").c_str(),
			TR("Determines filter level for CPU sprite render."), GS, "UserHacks_CPUSpriteRenderLevel", 0,
			s_cpu_sprite_render_level_options, std::size(s_cpu_sprite_render_level_options), true);
		DrawIntListSetting(bsi, Title("\uF53F", "Software CLUT Render").c_str(),
			TR("Uses software renderer to draw texture CLUT points/sprites."), GS, "UserHacks_CPUCLUTRender", 0,
			s_cpu_clut_render_options, std::size(s_cpu_clut_render_options), true);
		DrawIntListSetting(bsi, Title("\uF53F", "GPU Target CLUT").c_str(),
			TR("Try to detect when a game is drawing its own color palette and then renders it on the GPU with special handling."),
			GS, "UserHacks_GPUTargetCLUTMode", 0, s_gpu_clut_options, std::size(s_gpu_clut_options), true);
		// Start and end are two independent rows with the same 0 to 5000 range; nothing here keeps
		// the end at or above the start.
		DrawIntSpinBoxSetting(bsi, Title("\uF04E", "Skip Draw Range Start").c_str(), TR("Object range to skip drawing."), GS,
			"UserHacks_SkipDraw_Start", 0, 0, 5000, 1, "%d");
		DrawIntSpinBoxSetting(bsi, Title("\uF051", "Skip Draw Range End").c_str(), TR("Object range to skip drawing."), GS,
			"UserHacks_SkipDraw_End", 0, 0, 5000, 1, "%d");
		DrawIntListSetting(bsi, Title("\uF51A", "Auto Flush").c_str(),
			TR("Force a primitive flush when a framebuffer is also an input texture."), GS, "UserHacks_AutoFlushLevel", 0,
			s_auto_flush_options, std::size(s_auto_flush_options), true);
		DrawToggleSetting(bsi, Title("\uF2DB", "Framebuffer Conversion").c_str(),
			TR("Convert 4-bit and 8-bit framebuffer on the CPU instead of the GPU."), GS, "UserHacks_CPU_FB_Conversion", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Depth Conversion").c_str(),
			TR("Disable the support of depth buffers in the texture cache."), GS, "UserHacks_DisableDepthSupport", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Safe Features").c_str(),
			TR("This option disables multiple safe features."), GS, "UserHacks_Disable_Safe_Features", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Render Fixes").c_str(),
			TR("This option disables game-specific render fixes."), GS, "UserHacks_DisableRenderFixes", false);
		DrawToggleSetting(bsi, Title("\uF019", "Preload Frame Data").c_str(),
			TR("Uploads GS data when rendering a new frame to reproduce some effects accurately."), GS,
			"preload_frame_with_gs_data", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Partial Source Invalidation").c_str(),
			TR("Removes texture cache entries when there is any intersection, rather than only the intersected areas."), GS,
			"UserHacks_DisablePartialInvalidation", false);
		DrawIntListSetting(bsi, Title("\uF49E", "Texture Inside RT").c_str(),
			TR("Allows the texture cache to reuse as an input texture the inner portion of a previous framebuffer."), GS,
			"UserHacks_TextureInsideRt", 0, s_texture_inside_rt_options, std::size(s_texture_inside_rt_options), true);
		DrawToggleSetting(bsi, Title("\uF52A", "Read Targets When Closing").c_str(),
			TR("Flushes all targets in the texture cache back to local memory when shutting down."), GS,
			"UserHacks_ReadTCOnClose", false);
		DrawToggleSetting(bsi, Title("\uF125", "Estimate Texture Region").c_str(),
			TR("Attempts to reduce the texture size when games do not set it themselves."), GS, "UserHacks_EstimateTextureRegion",
			false);
		DrawToggleSetting(bsi, Title("\uF53F", "GPU Palette Conversion").c_str(),
			TR("When enabled GPU converts colormap-textures, otherwise the CPU will. It is a trade-off between GPU and CPU."), GS,
			"paltex", false);
		DrawToggleSetting(bsi, Title("\uF5FD", "Draw Buffering").c_str(),
			TR("Attempts to reduce draw calls in games which do heavy context switching for blending purposes."), GS,
			"UserHacks_DrawBuffering", false);
		DrawIntListSetting(bsi, Title("\uF5FD", "Limit Depth to 24 Bits").c_str(),
			TR("Truncate 32-bit depth values to 24 bits. Helps games struggling with Z-fighting."), GS,
			"UserHacks_Limit24BitDepth", 0, s_limit_24bit_depth_options, std::size(s_limit_24bit_depth_options), true);

		MenuHeading(TR("Upscaling Fixes"));
		DrawIntListSetting(bsi, Title("\uF047", "Half Pixel Offset").c_str(), TR("Adjusts vertices relative to upscaling."), GS,
			"UserHacks_HalfPixelOffset", 0, s_half_pixel_offset_options, std::size(s_half_pixel_offset_options), true);
		DrawIntListSetting(bsi, Title("\uF066", "Native Scaling").c_str(), TR("Attempt to do rescaling at native resolution."),
			GS, "UserHacks_native_scaling", 0, s_native_scaling_options, std::size(s_native_scaling_options), true);
		DrawIntListSetting(bsi, Title("\uF111", "Round Sprite").c_str(), TR("Adjusts sprite coordinates."), GS,
			"UserHacks_round_sprite_offset", 0, s_round_sprite_options, std::size(s_round_sprite_options), true);
		DrawIntListSetting(bsi, Title("\uF55D", "Bilinear Dirty Upscale").c_str(),
			TR("Can smooth out textures due to be bilinear filtered when upscaling. For example, it can smooth the edges of a bright glare drawn over the scene."),
			GS, "UserHacks_BilinearHack", 0, s_bilinear_dirty_options, std::size(s_bilinear_dirty_options), true);
		// Unlike the skip range, the offsets are signed: each axis goes from -4096 to 4096, with 0
		// meaning no shift.
		DrawIntSpinBoxSetting(bsi, Title("\uF07E", "Texture Offsets X").c_str(), TR("Adjusts target texture offsets."), GS,
			"UserHacks_TCOffsetX", 0, -4096, 4096, 1, "%d");
		DrawIntSpinBoxSetting(bsi, Title("\uF07D", "Texture Offsets Y").c_str(), TR("Adjusts target texture offsets."), GS,
			"UserHacks_TCOffsetY", 0, -4096, 4096, 1, "%d");
		DrawToggleSetting(bsi, Title("\uF037", "Align Sprite").c_str(),
			TR("Fixes issues with upscaling (vertical lines) in some games."), GS, "UserHacks_align_sprite_X", false);
		DrawToggleSetting(bsi, Title("\uF066", "Merge Sprite").c_str(),
			TR("Replaces multiple post-processing sprites with a larger single sprite."), GS, "UserHacks_merge_pp_sprite", false);
		DrawToggleSetting(bsi, Title("\uF037", "Force Even Sprite Position").c_str(),
			TR("Lowers the GS precision to avoid gaps between pixels when upscaling. Fixes the text of games whose fonts are built from many "
			   "small sprites."),
			GS, "UserHacks_ForceEvenSpritePosition", false);
		DrawToggleSetting(bsi, Title("\uF53F", "Unscaled Palette Texture Draws").c_str(),
			TR("Can fix some broken effects which rely on pixel perfect precision."), GS, "UserHacks_NativePaletteDraw", false);
	}

	// The dependent rows follow "Load Textures" and "Dump Textures" as they stood before this frame's
	// draw, so a change there takes effect on them from the next frame.
	void DrawTextureSections(SettingsInterface* bsi, const PageContext& ctx)
	{
		using namespace FullscreenUI;
		// Read once here and passed to the rows below as their last argument, which ties them to
		// the switch they depend on.
		const bool dumping = GetEffectiveBoolSetting(bsi, GS, "DumpReplaceableTextures", false);
		const bool replacing = GetEffectiveBoolSetting(bsi, GS, "LoadTextureReplacements", false);

		MenuHeading(TR("Texture Replacement"));
		DrawToggleSetting(bsi, Title("\uF302", "Load Textures").c_str(),
			TR("Loads replacement textures where available and user-provided."), GS, "LoadTextureReplacements", false);
		DrawToggleSetting(bsi, Title("\uF110", "Asynchronous Texture Loading").c_str(),
			TR("Loads replacement textures on a worker thread, reducing microstutter when replacements are enabled."), GS,
			"LoadTextureReplacementsAsync", true, replacing);
		DrawToggleSetting(bsi, Title("\uF1C0", "Precache Textures").c_str(),
			TR("Preloads all replacement textures to memory. Not necessary with asynchronous loading."), GS,
			"PrecacheTextureReplacements", false, replacing);
		// The directory lives in "Folders" and is offered for the global settings only, so a
		// game's page has no row for a texture folder of its own.
		if (!ctx.game)
			DrawFolderSetting(bsi, Title("\uF07C", "Search Directory").c_str(), "Folders", "Textures", EmuFolders::Textures);

		MenuHeading(TR("Texture Dumping"));
		DrawToggleSetting(bsi, Title("\uF019", "Dump Textures").c_str(),
			TR("Dumps replaceable textures to disk. Will reduce performance."), GS, "DumpReplaceableTextures", false);
		DrawToggleSetting(bsi, Title("\uF302", "Dump Mipmaps").c_str(), TR("Includes mipmaps when dumping textures."), GS,
			"DumpReplaceableMipmaps", false, dumping);
		DrawToggleSetting(bsi, Title("\uF03D", "Dump FMV Textures").c_str(),
			TR("Allows texture dumping when FMVs are active. You should not enable this."), GS, "DumpTexturesWithFMVActive",
			false, dumping);
	}

	// As with the textures, the sharpening mode and the shade boost are read before their rows.
	void DrawPostProcessingSections(SettingsInterface* bsi)
	{
		using namespace FullscreenUI;
		MenuHeading(TR("Post-Processing"));
		// Any mode other than 0, "None (Default)", counts as sharpening, so both CAS modes make
		// the "Sharpness" row available.
		const bool sharpening = GetEffectiveIntSetting(bsi, GS, "CASMode", 0) != 0;
		DrawToggleSetting(bsi, Title("\uF06E", "FXAA").c_str(), TR("Enables FXAA post-processing shader."), GS, "fxaa", false);
		DrawIntListSetting(bsi, Title("\uF185", "Contrast Adaptive Sharpening").c_str(),
			TR("Enables FidelityFX Contrast Adaptive Sharpening."), GS, "CASMode", 0, s_cas_options, std::size(s_cas_options),
			true);
		DrawIntSpinBoxSetting(bsi, Title("\uF303", "Sharpness").c_str(),
			TR("Determines the intensity the sharpening effect in CAS post-processing."), GS, "CASSharpness", 50, 0, 100, 1,
			TR("%d%%"), sharpening);

		MenuHeading(TR("Filters"));
		// Governs the four adjustment rows below but not "TV Shader", which is independent of
		// shade boost. Each adjustment runs from 1 to 100 around a neutral 50, so enabling shade
		// boost with unset values starts from neutral on all four.
		const bool shade_boost = GetEffectiveBoolSetting(bsi, GS, "ShadeBoost", false);
		DrawToggleSetting(bsi, Title("\uF3A5", "Shade Boost").c_str(),
			TR("Enables brightness/contrast/gamma/saturation adjustment."), GS, "ShadeBoost", false);
		DrawIntRangeSetting(bsi, Title("\uF185", "Brightness").c_str(), TR("Adjusts brightness. 50 is normal."), GS,
			"ShadeBoost_Brightness", 50, 1, 100, "%d", shade_boost);
		DrawIntRangeSetting(bsi, Title("\uF0EB", "Contrast").c_str(), TR("Adjusts contrast. 50 is normal."), GS,
			"ShadeBoost_Contrast", 50, 1, 100, "%d", shade_boost);
		DrawIntRangeSetting(bsi, Title("\uF5C7", "Gamma").c_str(), TR("Adjusts gamma. 50 is normal."), GS, "ShadeBoost_Gamma", 50,
			1, 100, "%d", shade_boost);
		DrawIntRangeSetting(bsi, Title("\uF043", "Saturation").c_str(), TR("Adjusts saturation. 50 is normal."), GS,
			"ShadeBoost_Saturation", 50, 1, 100, "%d", shade_boost);
		DrawIntListSetting(bsi, Title("\uF26C", "TV Shader").c_str(),
			TR("Applies a shader which replicates the visual effects of different styles of television set."), GS, "TVShader", 0,
			s_tv_shaders, std::size(s_tv_shaders), true);
	}

	// Drawn last and only if advanced settings were asked for. Rows that depend on the renderer or
	// the adapter stay visible and receive their condition as the last argument, while the
	// download mode is left out entirely on the global page.
	void DrawAdvancedSection(SettingsInterface* bsi, const PageContext& ctx)
	{
		using namespace FullscreenUI;
		MenuHeading(TR("Advanced"));
		DrawToggleSetting(bsi, Title("\uF04E", "Skip Presenting Duplicate Frames").c_str(),
			TR("Skips displaying frames that don't change in 25/30fps games. Can improve speed, but increase input lag/make frame pacing "
			   "worse."),
			GS, "SkipDuplicateFrames", true);
		DrawToggleSetting(bsi, Title("\uF0E0", "Disable Mailbox Presentation").c_str(),
			TR("Forces the use of FIFO over Mailbox presentation, i.e. double buffering instead of triple buffering. Usually results in worse "
			   "frame pacing."),
			GS, "DisableMailboxPresentation", false);
		DrawToggleSetting(bsi, Title("\uF24D", "Use Blit Swap Chain").c_str(),
			TR("Uses a blit presentation model instead of flipping when using the Direct3D 11 graphics API. This usually results in slower "
			   "performance, but may be required for some streaming applications, or to uncap framerates on some systems."),
			GS, "UseBlitSwapChain", false, ctx.dx11);
		// Available only if the adapter's limit is above 12x. The value is stored in the edited
		// layer and BuildPageContext reads it from that same layer, so turning it on for a game
		// extends that game's list and leaves the global list alone; the longer list appears on
		// the next frame.
		DrawToggleSetting(bsi, Title("\uF08E", "Extended Upscaling Multipliers").c_str(),
			TR("Displays additional, very high upscaling multipliers dependent on GPU and driver capability."), GS,
			"ExtendedUpscalingMultipliers", false, ctx.extended_multipliers);
		// Offered per game only, since its choices go as far as ignoring transfers altogether.
		if (ctx.game)
		{
			DrawIntListSetting(bsi, Title("\uF2DB", "Hardware Download Mode").c_str(),
				TR("Changes synchronization behavior for GS downloads."), GS, "HWDownloadMode", 0, s_hw_download,
				std::size(s_hw_download), true);
		}
		// Available when Vulkan is stored and also for Auto, whatever Auto resolves to. The
		// default of -1 with the offset of -1 selects "Automatic (Default)".
		DrawIntListSetting(bsi, Title("\uF065", "Allow Exclusive Fullscreen").c_str(),
			TR("Overrides the driver's heuristics for enabling exclusive fullscreen, or direct flip/scanout."), GS,
			"ExclusiveFullscreenControl", -1, s_generic_options, std::size(s_generic_options), true, -1,
			ctx.setting == GSRendererType::Auto || ctx.vulkan);
		DrawIntListSetting(bsi, Title("\uF3ED", "Override Texture Barriers").c_str(),
			TR("Forces texture barrier functionality to the specified value."), GS, "OverrideTextureBarriers", -1,
			s_generic_options, std::size(s_generic_options), true, -1);
		DrawIntListSetting(bsi, Title("\uF1C6", "GS Dump Compression").c_str(),
			TR("Sets the compression algorithm for GS dumps."), GS, "GSDumpCompression", 1, s_gsdump_compression,
			std::size(s_gsdump_compression), true);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Framebuffer Fetch").c_str(),
			TR("Prevents the usage of framebuffer fetch when supported by host GPU."), GS, "DisableFramebufferFetch", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Shader Cache").c_str(),
			TR("Prevents the loading and saving of shaders/pipelines to disk."), GS, "DisableShaderCache", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Vertex Shader Expand").c_str(),
			TR("Falls back to the CPU for expanding sprites/lines."), GS, "DisableVertexShaderExpand", false);
		DrawToggleSetting(bsi, Title("\uE562", "ROV Barriers Vulkan").c_str(),
			TR("Forces extra barriers when using ROV with Vulkan to fix graphical issues present in some games and hardware configurations."),
			GS, "HWROVBarriersVK", false);
		DrawToggleSetting(bsi, Title("\uF2DB", "Spin CPU During Readbacks").c_str(),
			TR("Does useless work on the CPU during readbacks to prevent it from going into powersave modes. May improve performance during "
			   "readbacks but with a significant increase in power usage."),
			GS, "HWSpinCPUForReadbacks", false);
		DrawToggleSetting(bsi, Title("\uF2DB", "Spin GPU During Readbacks").c_str(),
			TR("Submits useless work to the GPU during readbacks to prevent it from going into powersave modes. May improve performance during "
			   "readbacks but with a significant increase in power usage."),
			GS, "HWSpinGPUForReadbacks", false);
		DrawIntListSetting(bsi, Title("\uF019", "Texture Preloading").c_str(),
			TR("Uploads full textures to the GPU on use, rather than only the utilized regions. Can improve performance in some games."),
			GS, "texture_preloading", 0, s_preloading_options, std::size(s_preloading_options), true);
		// Both frame rates are in Hz and limited to 10 to 300. They are separate keys, so changing
		// the NTSC rate leaves PAL at its own default of 50.
		DrawFloatRangeSetting(bsi, Title("\uF26C", "NTSC Frame Rate").c_str(),
			TR("Determines what frame rate NTSC games run at."), GS, "FrameRateNTSC", 59.94f, 10.0f, 300.0f, "%.2f Hz", 1.0f);
		DrawFloatRangeSetting(bsi, Title("\uF26C", "PAL Frame Rate").c_str(), TR("Determines what frame rate PAL games run at."),
			GS, "FrameRatePAL", 50.0f, 10.0f, 300.0f, "%.2f Hz", 1.0f);
	}
} // namespace

// Null selects NoAdapters, which keeps s_adapter_source callable at all times. Setting a source
// fetches nothing by itself; it is first asked at the next fetch, whether by
// PopulateGraphicsAdapterList or by the page.
void FullscreenUI::SetGraphicsAdapterSource(GraphicsAdapterSource source)
{
	s_adapter_source = source ? source : &NoAdapters;
}

// Fetches without looking at the tag, so it can also be used to refresh a list that is already
// held. The tag records the renderer exactly as passed, Auto included.
void FullscreenUI::PopulateGraphicsAdapterList(GSRendererType renderer)
{
	s_graphics_adapter_list_cache = s_adapter_source(renderer);
	s_adapter_list_tag = {true, renderer};
}

// Returns the cache itself and not a copy. The reference stays valid, but pointers and iterators
// to its elements do not survive the next fetch or clear. It never fetches, so the list is empty
// until something has filled it.
const std::vector<GSAdapterInfo>& FullscreenUI::GetGraphicsAdapterList()
{
	return s_graphics_adapter_list_cache;
}

// Empties the list and resets the tag together. If the tag stayed valid, the page would take the
// empty list for a finished fetch and would not ask the source again for that renderer.
void FullscreenUI::ClearGraphicsAdapterList()
{
	s_graphics_adapter_list_cache = {};
	s_adapter_list_tag = {};
}

// Draws the page for one frame. The context is built once and stays constant, so all sections
// agree on renderer and mode even if a row changes them while drawing; such a change shows from
// the next frame. The manual fixes switch is the exception, as its section reads it again after
// drawing it.
void FullscreenUI::DrawGraphicsSettingsPage(SettingsInterface* bsi, bool show_advanced_settings)
{
	const PageContext ctx = BuildPageContext(bsi, show_advanced_settings);
	// Opens the menu layout that all rows below are placed in. It must be matched by
	// EndMenuButtons, so no section may cause an early return from this function.
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	DrawGraphicsAPISection(bsi);
	DrawDisplaySection(bsi, ctx);
	DrawRenderingSection(bsi, ctx);
	// Fixes are specific to a game, so the global page never lists them, and they need a hardware
	// renderer. Texture replacement and dumping need hardware too but are offered in both editing
	// modes.
	if (ctx.hardware && ctx.game)
		DrawHardwareFixesSections(bsi);
	if (ctx.hardware)
		DrawTextureSections(bsi, ctx);
	DrawPostProcessingSections(bsi);
	if (ctx.advanced)
		DrawAdvancedSection(bsi, ctx);

	// Closes the layout opened above, reached whichever of the optional sections were drawn.
	EndMenuButtons();
}
