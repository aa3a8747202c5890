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
#include "wexlo/GS/GSUtil.h"
#include "wexlo/Host.h"
#include "wexlo/config/Config.h"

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
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// Returns a temporary string. Callers that pass its c_str() directly to a draw call may do so
	// because the temporary lives until that call has returned.
	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// The settings section of the page's keys, apart from the two patch toggles, which live in
	// "EmuCore".
	constexpr const char* GS = "EmuCore/GS";

	// Names and values pair up by index: choosing "Software Renderer" stores "13". The Direct3D
	// and OpenGL kinds have no row, yet a settings file can still hold one, so the page's
	// decisions cover them too.
	constexpr const char* s_renderer_names[] = {"Automatic (Default)", "Vulkan", "Metal", "Software Renderer", "Null"};
	constexpr const char* s_renderer_values[] = {"-1", "14", "17", "13", "11"};
	static_assert(std::size(s_renderer_names) == std::size(s_renderer_values));

	// Row i stands for multiplier i + 1, and BuildPageContext relies on this when it looks up row
	// n - 1. The pixel figures are 360 times the multiplier: 2x gives 720, 12x gives 4320.
	constexpr const char* s_resolution_options[] = {"Native (PS2)", "2x Native (~720px/HD)", "3x Native (~1080px/FHD)",
		"4x Native (~1440px/QHD)", "5x Native (~1800px/QHD+)", "6x Native (~2160px/4K UHD)", "7x Native (~2520px)",
		"8x Native (~2880px/5K UHD)", "9x Native (~3240px)", "10x Native (~3600px/6K UHD)", "11x Native (~3960px)",
		"12x Native (~4320px/8K UHD)", "13x Native (~4680px)", "14x Native (~5040px)", "15x Native (~5400px)", "16x Native (~5760px)",
		"17x Native (~6120px)", "18x Native (~6480px/12K UHD)", "19x Native (~6840px)", "20x Native (~7200px)", "21x Native (~7560px)",
		"22x Native (~7920px)", "23x Native (~8280px)", "24x Native (~8640px/16K UHD)", "25x Native (~9000px)"};
	// The text stored when a row is chosen, in the same order as the names above.
	constexpr const char* s_resolution_values[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
		"17", "18", "19", "20", "21", "22", "23", "24", "25"};
	// The length of both resolution tables and the highest multiplier the page can show.
	constexpr u32 MAX_UPSCALE = 25;
	// The number of multipliers offered without the extended ones, and the least any adapter is
	// given.
	constexpr u32 STANDARD_UPSCALE = 12;
	// Copying the first rows and looking up row n - 1 are unchecked at run time, so both tables
	// must have exactly this length.
	static_assert(std::size(s_resolution_options) == MAX_UPSCALE && std::size(s_resolution_values) == MAX_UPSCALE);

	// The stored number is the row's position: the default 0 is "Automatic (Default)". Reordering
	// rows would change the meaning of settings already saved.
	constexpr const char* s_deinterlacing_options[] = {"Automatic (Default)", "No Deinterlacing", "Weave (Top Field First, Sawtooth)",
		"Weave (Bottom Field First, Sawtooth)", "Bob (Top Field First)", "Bob (Bottom Field First)", "Blend (Top Field First, Half FPS)",
		"Blend (Bottom Field First, Half FPS)", "Adaptive (Top Field First)", "Adaptive (Bottom Field First)"};
	constexpr const char* s_screenshot_sizes[] = {"Display Resolution (Aspect Corrected)", "Internal Resolution (Aspect Corrected)",
		"Internal Resolution (No Aspect Correction)"};
	constexpr const char* s_screenshot_formats[] = {"PNG", "JPEG", "WebP"};
	constexpr const char* s_bilinear_present_options[] = {"Off", "Bilinear (Smooth)", "Bilinear (Sharp)"};

	constexpr const char* s_bilinear_options[] = {"Nearest", "Bilinear (Forced)", "Bilinear (PS2)", "Bilinear (Forced excluding sprite)"};
	// This list starts at -1, not 0: the setting's default is -1 for "Automatic (Default)", and
	// "Off (None)" follows as 0.
	constexpr const char* s_trilinear_options[] = {"Automatic (Default)", "Off (None)", "Trilinear (PS2)", "Trilinear (Forced)"};
	constexpr const char* s_anisotropic_filtering_entries[] = {"Off (Default)", "2x", "4x", "8x", "16x"};
	// The stored text is the sample factor and not the row's position ("8x" is row 3 but stores
	// "8"), which is why this setting is drawn as a string list.
	constexpr const char* s_anisotropic_filtering_values[] = {"0", "2", "4", "8", "16"};
	static_assert(std::size(s_anisotropic_filtering_entries) == std::size(s_anisotropic_filtering_values));
	constexpr const char* s_dithering_options[] = {"Off", "Scaled", "Unscaled (Default)", "Force 32bit"};
	constexpr const char* s_blending_options[] = {"Minimum", "Basic (Recommended)", "Medium", "High", "Full (Slow)", "Maximum (Very Slow)"};

	constexpr const char* s_hw_download[] = {"Accurate (Recommended)", "Accurate Force Full (Can Reduce Readbacks)",
		"Disable Readbacks (Synchronize GS Thread)", "Unsynchronized (Non-Deterministic)", "Disabled (Ignore Transfers)"};
	constexpr const char* s_generic_options[] = {"Automatic (Default)", "Force Disabled", "Force Enabled"};
	constexpr const char* s_gsdump_compression[] = {"Uncompressed", "LZMA (xz)", "Zstandard (zst)"};
	constexpr const char* s_preloading_options[] = {"None", "Partial", "Full (Hash Cache)"};

	// The source in place until another is set. Its empty list leaves the page with the standard
	// 12 multipliers.
	std::vector<GSAdapterInfo> NoAdapters(GSRendererType)
	{
		return {};
	}

	std::vector<GSAdapterInfo> s_graphics_adapter_list_cache;
	// Never null, because SetGraphicsAdapterSource turns null into NoAdapters; the callers
	// therefore call it without a check.
	FullscreenUI::GraphicsAdapterSource s_adapter_source = &NoAdapters;

	// The renderer kind the page last fetched the adapter list for. Opening the global settings refills
	// the list without touching this, so the page fetches again only when its own renderer changes.
	struct AdapterListTag
	{
		// False until the first fetch, so the first frame fetches whatever its renderer is.
		bool valid = false;
		GSRendererType renderer = GSRendererType::Auto;
	};
	AdapterListTag s_adapter_list_tag;

	// The "Internal Resolution" options of this frame: the first M of the table, and a stored whole
	// multiplier above M so that it is still shown by its name.
	std::array<const char*, MAX_UPSCALE> s_upscale_options{};
	// The stored texts of the same rows, filled in step with s_upscale_options.
	std::array<const char*, MAX_UPSCALE> s_upscale_values{};
	// Only the rows below this count belong to the current frame; those above may be left over
	// from an earlier one.
	u32 s_upscale_count = 0;

	// What every section of the page decides by, worked out before anything is drawn.
	struct PageContext
	{
		GSRendererType setting; // as stored, Auto included
		GSRendererType in_use;  // what Auto stands for resolved
		// Also true for Auto, whatever it resolves to.
		bool hardware;
		// This and `vulkan` test the stored setting, so both are false under Auto even when Auto
		// resolves to that renderer.
		bool dx11;
		bool vulkan;
		bool game;
		// The adapter can go above 12x. It says nothing about whether the user has switched the
		// extended multipliers on.
		bool extended_multipliers;
		// How many leading rows of the table are offered: 12, or the adapter's limit once the
		// extended ones are allowed. An extra row for a stored higher multiplier is not counted
		// here.
		u32 multiplier_count;
		bool advanced;
	};

	// Auto, the software renderer and Null all give false; BuildPageContext adds Auto itself.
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

	// The integer counterpart of GetEffectiveBoolSetting: the game's own value if its layer yields
	// one, else the base layer's, else the default.
	int GetEffectiveIntSetting(const SettingsInterface* bsi, const char* section, const char* key, int default_value)
	{
		int value;
		// This overload reports whether it found a value, so `value` is read only after it has
		// been written.
		if (IsEditingGameSettings(bsi) && bsi->GetIntValue(section, key, &value))
			return value;
		return Host::Internal::GetBaseSettingsLayer()->GetIntValue(section, key, default_value);
	}

	// The whole text as a decimal number; nothing for text with anything else in it.
	std::optional<float> ParseMultiplier(const std::string& text)
	{
		return StringUtil::FromChars<float>(text);
	}

	// Works out the page's decisions for one frame. Besides the returned context it refreshes the
	// cached adapter list and the s_upscale_ arrays, so it has to run before
	// DrawInternalResolutionSetting.
	PageContext BuildPageContext(SettingsInterface* bsi, bool show_advanced_settings)
	{
		PageContext ctx;
		// Only the low 8 bits of the stored number name the renderer kind.
		ctx.setting = static_cast<GSRendererType>(static_cast<s8>(GetEffectiveIntSetting(bsi, GS, "Renderer", -1)));
		// Because of the narrowing above, a stored 255 becomes -1 and is treated as Auto as well.
		const bool automatic = ctx.setting == GSRendererType::Auto;
		// The adapter list is fetched for an actual renderer, so Auto is resolved first.
		ctx.in_use = automatic ? GSUtil::GetPreferredRenderer() : ctx.setting;
		ctx.hardware = automatic || IsHardwareRenderer(ctx.setting);
		ctx.dx11 = ctx.setting == GSRendererType::DX11;
		ctx.vulkan = ctx.setting == GSRendererType::VK;
		ctx.game = IsEditingGameSettings(bsi);
		ctx.advanced = show_advanced_settings;

		// Fetches on the first frame and whenever the resolved renderer changes, not on every
		// frame. Going from Auto to the renderer Auto already stood for keeps the list.
		if (!s_adapter_list_tag.valid || s_adapter_list_tag.renderer != ctx.in_use)
		{
			s_graphics_adapter_list_cache = s_adapter_source(ctx.in_use);
			s_adapter_list_tag = {true, ctx.in_use};
		}

		// These two values stand for the software renderer, for Null and for an empty adapter
		// list.
		ctx.extended_multipliers = false;
		ctx.multiplier_count = STANDARD_UPSCALE;
		if (ctx.hardware && !s_graphics_adapter_list_cache.empty())
		{
			// The edited layer alone names the adapter and allows the extended multipliers: a game's file
			// without them does not take the global ones.
			const std::string name = bsi->GetStringValue(GS, "Adapter");
			const auto it = std::find_if(s_graphics_adapter_list_cache.begin(), s_graphics_adapter_list_cache.end(),
				[&name](const GSAdapterInfo& a) { return a.name == name; });
			// With no name stored, or a name that is not in the list, the first adapter is used.
			// front() is valid because the list was found not to be empty.
			const GSAdapterInfo& adapter = (name.empty() || it == s_graphics_adapter_list_cache.end()) ? s_graphics_adapter_list_cache.front() : *it;
			// An adapter reporting 8 is still given 12, one reporting 16 keeps 16, and one
			// reporting 30 is held to the table's 25.
			const u32 limit = std::clamp(adapter.max_upscale_multiplier, STANDARD_UPSCALE, MAX_UPSCALE);
			ctx.extended_multipliers = limit > STANDARD_UPSCALE;
			bool extended_allowed = false;
			// The limit alone does not widen the list: the edited layer must also hold the toggle
			// as true. A missing key leaves the count at 12.
			if (ctx.extended_multipliers && bsi->GetBoolValue(GS, "ExtendedUpscalingMultipliers", &extended_allowed) && extended_allowed)
				ctx.multiplier_count = limit;
		}

		// Rebuilt every frame, which also drops an extra row added for an earlier frame's stored
		// value.
		s_upscale_count = ctx.multiplier_count;
		std::copy_n(std::begin(s_resolution_options), s_upscale_count, s_upscale_options.begin());
		std::copy_n(std::begin(s_resolution_values), s_upscale_count, s_upscale_values.begin());
		std::string stored;
		// Reads the edited layer only, so a game without its own multiplier gets no extra row for
		// a high global one.
		if (bsi->GetStringValue(GS, "upscale_multiplier", &stored))
		{
			const std::optional<float> v = ParseMultiplier(stored);
			// With 12 rows offered, a stored "16.000000" passes: it is whole, above 12 and at most
			// 25. "2.500000" fails as a fraction, and "8.000000" fails because its row is already
			// in the list.
			if (v && *v == std::floor(*v) && *v > static_cast<float>(s_upscale_count) && *v <= static_cast<float>(MAX_UPSCALE))
			{
				const u32 n = static_cast<u32>(*v);
				// For 16 this puts row 15, "16x Native", at index 12 and makes the count 13. The
				// write stays inside the array, since the count is below a multiplier of at most
				// 25 and so at most 24.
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
		constexpr const char* key = "upscale_multiplier";
		const std::string title = Title("\uF08E", "Internal Resolution");
		// Stays empty only for a game whose file has no multiplier, which is shown as "Use Global
		// Setting". The global settings fall back to "1.000000", the native resolution.
		std::optional<std::string> value;
		std::string stored;
		if (bsi->GetStringValue(GS, key, &stored))
			value = std::move(stored);
		else if (!game)
			value = "1.000000";

		// One past the last row means that no option matches. It is then shown as "Unknown" and no
		// row of the dialog is ticked.
		u32 index = s_upscale_count;
		if (value)
		{
			// Text that is not a number leaves the index unmatched.
			if (const std::optional<float> v = ParseMultiplier(*value))
			{
				for (u32 i = 0; i < s_upscale_count; i++)
				{
					// Compares numbers and not texts, so a stored "2.000000" finds the option "2"
					// at index 1. Exact comparison is enough because whole numbers this small have
					// exact float values.
					if (ParseMultiplier(s_upscale_values[i]) == v)
					{
						index = i;
						break;
					}
				}
			}
		}
		const char* shown = !value ? TR("Use Global Setting") : (index < s_upscale_count ? TR(s_upscale_options[index]) : TR("Unknown"));
		// The row is drawn on every frame; the code below, which builds the dialog, runs only on
		// the frame in which it is activated.
		if (!MenuButtonWithValue(title.c_str(), TR("Multiplies the render resolution by the specified factor (upscaling)."), shown))
			return;

		ChoiceDialogOptions entries;
		// For a game this row takes position 0 and moves every multiplier down by one, which the
		// callback has to undo.
		if (game)
			entries.emplace_back(TR("Use Global Setting"), !value.has_value());
		// The callback takes its own copies, because the shared s_upscale_ arrays are rebuilt on
		// every frame and may hold other rows by the time a choice is made.
		std::vector<std::string> values;
		for (u32 i = 0; i < s_upscale_count; i++)
		{
			entries.emplace_back(TR(s_upscale_options[i]), i == index);
			values.emplace_back(s_upscale_values[i]);
		}
		OpenChoiceDialog(title, false, std::move(entries), [game, values = std::move(values)](s32 choice, const std::string&, bool) {
			// A negative choice means that nothing was picked: no setting is touched and the
			// dialog just closes.
			if (choice >= 0)
			{
				auto lock = Host::GetSettingsLock();
				// The layer is looked up again when the choice is made, so the callback does not
				// hold on to `bsi`, which might be gone by then. With `game` false this gives the
				// base layer even if a game's layer exists.
				SettingsInterface* si = GetEditingSettingsInterface(game);
				// For a game, choice 0 deletes the key so that the global value applies again.
				// Choice 2 there is values[1], the text "2"; in the global settings the same text
				// comes from choice 1.
				if (game && choice == 0)
					si->DeleteValue(GS, key);
				else
					si->SetStringValue(GS, key, values[static_cast<size_t>(game ? choice - 1 : choice)].c_str());
				SetSettingsChanged(si);
			}
			CloseChoiceDialog();
		});
	}

	// Needs no context, since it is shown for every renderer and in both editing modes. A renderer
	// chosen here affects the other sections from the next frame, because this frame's context is
	// already built.
	void DrawGraphicsAPISection(SettingsInterface* bsi)
	{
		MenuHeading(TR("Graphics API"));
		FullscreenUI::DrawStringListSetting(bsi, Title("\uF1FC", "Graphics API").c_str(), TR("Selects the API used to render the emulated GS."),
			GS, "Renderer", "-1", s_renderer_names, s_renderer_values, std::size(s_renderer_names), true);
	}

	// Drawn for every renderer; only the two patch toggles depend on what is being edited.
	void DrawDisplaySection(SettingsInterface* bsi, const PageContext& ctx)
	{
		using namespace FullscreenUI;
		MenuHeading(TR("Display"));
		// The same table serves as names and values, so the setting stores the displayed English
		// name itself. Renaming an entry would stop saved settings from matching it.
		DrawStringListSetting(bsi, Title("\uF066", "Aspect Ratio").c_str(), TR("Selects the aspect ratio to display the game content at."), GS,
			"AspectRatio", "Auto 4:3/3:2", WexloConfig::GSOptions::AspectRatioNames, WexloConfig::GSOptions::AspectRatioNames, 0, false);
		DrawStringListSetting(bsi, Title("\uF03D", "FMV Aspect Ratio Override").c_str(),
			TR("Selects the aspect ratio for display when a FMV is detected as playing."), GS, "FMVAspectRatioSwitch", "Auto 4:3/3:2",
			WexloConfig::GSOptions::FMVAspectRatioSwitchNames, WexloConfig::GSOptions::FMVAspectRatioSwitchNames, 0, false);
		DrawIntListSetting(bsi, Title("\uF26C", "Deinterlacing").c_str(),
			TR("Selects the algorithm used to convert the PS2's interlaced output to progressive for display."), GS, "deinterlace_mode", 0,
			s_deinterlacing_options, std::size(s_deinterlacing_options), true);
		DrawToggleSetting(bsi, Title("\uF26C", "Disable Interlace Offset").c_str(),
			TR("Disables interlacing offset which may reduce blurring in some situations."), GS, "disable_interlace_offset", false);
		DrawIntListSetting(bsi, Title("\uF047", "Screenshot Resolution").c_str(), TR("Determines the resolution at which screenshots will be saved."),
			GS, "ScreenshotSize", 0, s_screenshot_sizes, std::size(s_screenshot_sizes), true);
		DrawIntListSetting(bsi, Title("\uF87C", "Screenshot Format").c_str(), TR("Selects the format which will be used to save screenshots."), GS,
			"ScreenshotFormat", 0, s_screenshot_formats, std::size(s_screenshot_formats), true);
		// Default 90, range 1 to 100. The doubled percent sign prints as a single one, so the
		// value reads "90%".
		DrawIntRangeSetting(bsi, Title("\uF624", "Screenshot Quality").c_str(), TR("Selects the quality at which screenshots will be compressed."),
			GS, "ScreenshotQuality", 90, 1, 100, TR("%d%%"));
		DrawIntRangeSetting(bsi, Title("\uF0EC", "Vertical Stretch").c_str(), TR("Increases or decreases the virtual picture size vertically."), GS,
			"StretchY", 100, 10, 300, TR("%d%%"));
		// One row edits four keys, each with default 0 and a range of 0 to 720 pixels.
		DrawIntRectSetting(bsi, Title("\uF125", "Crop").c_str(), TR("Crops the image, while respecting aspect ratio."), GS, "CropLeft", 0,
			"CropTop", 0, "CropRight", 0, "CropBottom", 0, 0, 720, 1, TR("%dpx"));
		// Offered for the global settings only. These keys belong to "EmuCore", not to the GS
		// section.
		if (!ctx.game)
		{
			DrawToggleSetting(bsi, Title("\uF26C", "Apply Widescreen Patches").c_str(), TR("Enables loading widescreen patches from pnach files."),
				"EmuCore", "EnableWideScreenPatches", false);
			DrawToggleSetting(bsi, Title("\uF26C", "Apply No-Interlacing Patches").c_str(),
				TR("Enables loading no-interlacing patches from pnach files."), "EmuCore", "EnableNoInterlacingPatches", false);
		}
		// The default 2 is the third row, "Bilinear (Sharp)".
		DrawIntListSetting(bsi, Title("\uF00A", "Bilinear Filtering").c_str(), TR("Smooths out the image when upscaling the console to the screen."),
			GS, "linear_present_mode", 2, s_bilinear_present_options, std::size(s_bilinear_present_options), true);
		DrawToggleSetting(bsi, Title("\uF14C", "Integer Scaling").c_str(),
			TR("Adds padding to the display area to ensure that the ratio between pixels on the host to pixels in the console is an integer "
			   "number. May result in a sharper image in some 2D games."),
			GS, "IntegerScaling", false);
		DrawToggleSetting(bsi, Title("\uF360", "Screen Offsets").c_str(), TR("Enables PCRTC Offsets which position the screen as the game requests."),
			GS, "pcrtc_offsets", false);
		DrawToggleSetting(bsi, Title("\uF31E", "Show Overscan").c_str(),
			TR("Enables the option to show the overscan area on games which draw more than the safe area of the screen."), GS, "pcrtc_overscan",
			false);
		// The one toggle of this section that is on by default.
		DrawToggleSetting(bsi, Title("\uF530", "Anti-Blur").c_str(),
			TR("Enables internal Anti-Blur hacks. Less accurate to PS2 rendering but will make a lot of games look less blurry."), GS,
			"pcrtc_antiblur", true);
	}

	// Shows either the hardware or the software group of settings, never both.
	void DrawRenderingSection(SettingsInterface* bsi, const PageContext& ctx)
	{
		using namespace FullscreenUI;
		MenuHeading(TR("Rendering"));
		// Auto takes this branch too; the else branch serves the software renderer and also Null.
		if (ctx.hardware)
		{
			// Uses the s_upscale_ arrays that BuildPageContext filled for this frame.
			DrawInternalResolutionSetting(bsi, ctx.game);
			DrawIntListSetting(bsi, Title("\uF009", "Texture Filtering").c_str(), TR("Selects where bilinear filtering is utilized when rendering textures."),
				GS, "filter", 2, s_bilinear_options, std::size(s_bilinear_options), true);
			// The default -1 and the closing -1 belong together: the list's first row stands for
			// -1, so "Trilinear (Forced)" is 2.
			DrawIntListSetting(bsi, Title("\uF009", "Trilinear Filtering").c_str(),
				TR("Selects where trilinear filtering is utilized when rendering textures."), GS, "TriFilter", -1, s_trilinear_options,
				std::size(s_trilinear_options), true, -1);
			DrawStringListSetting(bsi, Title("\uF2A8", "Anisotropic Filtering").c_str(),
				TR("Selects where anisotropic filtering is utilized when rendering textures."), GS, "MaxAnisotropy", "0",
				s_anisotropic_filtering_entries, s_anisotropic_filtering_values, std::size(s_anisotropic_filtering_entries), true);
			DrawIntListSetting(bsi, Title("\uF5C7", "Dithering").c_str(), TR("Selects the type of dithering applies when the game requests it."), GS,
				"dithering_ps2", 2, s_dithering_options, std::size(s_dithering_options), true);
			// The default 1 is "Basic (Recommended)"; 0 is "Minimum".
			DrawIntListSetting(bsi, Title("\uF5BC", "Blending Accuracy").c_str(),
				TR("Determines the level of accuracy when emulating blend modes not supported by the host graphics API."), GS,
				"accurate_blending_unit", 1, s_blending_options, std::size(s_blending_options), true);
			DrawToggleSetting(bsi, Title("\uF1FB", "AA1").c_str(), TR("Enables emulation of the GS's edge anti-aliasing (AA1)."), GS, "HWAA1", false);
			DrawToggleSetting(bsi, Title("\uF043", "Accurate Alpha Test").c_str(),
				TR("Enables accurate alpha testing, which some games require to render correctly. This may require more draw calls and result "
				   "in a speed penalty."),
				GS, "HWAccurateAlphaTest", false);
			// The hardware renderers keep mipmapping under a key of their own; the software branch
			// uses "mipmap", so changing one does not change the other.
			DrawToggleSetting(bsi, Title("\uF140", "Mipmapping").c_str(), TR("Enables emulation of the GS's texture mipmapping."), GS, "hw_mipmap",
				true);
			// Tests the resolved renderer, so the row is also hidden when Auto stands for OpenGL.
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
			// Counts the threads besides the main GS thread, so 0 is a valid choice.
			DrawIntRangeSetting(bsi, Title("\uF0C0", "Software Rendering Threads").c_str(),
				TR("Number of threads to use in addition to the main GS thread for rasterization."), GS, "extrathreads", 2, 0, 10, "%d");
			DrawToggleSetting(bsi, Title("\uF7D8", "Auto Flush").c_str(), TR("Force a primitive flush when a framebuffer is also an input texture."),
				GS, "autoflush_sw", true);
			DrawToggleSetting(bsi, Title("\uF140", "Mipmapping").c_str(), TR("Enables emulation of the GS's texture mipmapping."), GS, "mipmap", true);
		}
	}

	// Drawn only when the caller asks for advanced settings. Some rows depend on the context: one
	// is left out for the global settings, others are passed a condition that enables them.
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
		// Enabled only when Direct3D 11 is stored explicitly; under Auto the row stays disabled.
		DrawToggleSetting(bsi, Title("\uF24D", "Use Blit Swap Chain").c_str(),
			TR("Uses a blit presentation model instead of flipping when using the Direct3D 11 graphics API. This usually results in slower "
			   "performance, but may be required for some streaming applications, or to uncap framerates on some systems."),
			GS, "UseBlitSwapChain", false, ctx.dx11);
		// Enabled when the chosen adapter goes above 12x. Switching it on lengthens the "Internal
		// Resolution" list from the next frame, when the context is built again.
		DrawToggleSetting(bsi, Title("\uF08E", "Extended Upscaling Multipliers").c_str(),
			TR("Displays additional, very high upscaling multipliers dependent on GPU and driver capability."), GS, "ExtendedUpscalingMultipliers",
			false, ctx.extended_multipliers);
		// Offered only while a game's settings are edited, the reverse of the patch toggles in the
		// Display section.
		if (ctx.game)
		{
			DrawIntListSetting(bsi, Title("\uF2DB", "Hardware Download Mode").c_str(), TR("Changes synchronization behavior for GS downloads."), GS,
				"HWDownloadMode", 0, s_hw_download, std::size(s_hw_download), true);
		}
		// As with trilinear filtering the values start at -1, so "Force Disabled" is 0 and "Force
		// Enabled" is 1. The last argument enables the row for a stored Vulkan and for Auto,
		// whatever Auto resolves to.
		DrawIntListSetting(bsi, Title("\uF065", "Allow Exclusive Fullscreen").c_str(),
			TR("Overrides the driver's heuristics for enabling exclusive fullscreen, or direct flip/scanout."), GS, "ExclusiveFullscreenControl", -1,
			s_generic_options, std::size(s_generic_options), true, -1, ctx.setting == GSRendererType::Auto || ctx.vulkan);
		DrawIntListSetting(bsi, Title("\uF3ED", "Override Texture Barriers").c_str(),
			TR("Forces texture barrier functionality to the specified value."), GS, "OverrideTextureBarriers", -1, s_generic_options,
			std::size(s_generic_options), true, -1);
		// The default 1 is "LZMA (xz)"; 0 stores dumps uncompressed.
		DrawIntListSetting(bsi, Title("\uF1C6", "GS Dump Compression").c_str(), TR("Sets the compression algorithm for GS dumps."), GS,
			"GSDumpCompression", 1, s_gsdump_compression, std::size(s_gsdump_compression), true);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Framebuffer Fetch").c_str(),
			TR("Prevents the usage of framebuffer fetch when supported by host GPU."), GS, "DisableFramebufferFetch", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Shader Cache").c_str(), TR("Prevents the loading and saving of shaders/pipelines to disk."),
			GS, "DisableShaderCache", false);
		DrawToggleSetting(bsi, Title("\uF05E", "Disable Vertex Shader Expand").c_str(), TR("Falls back to the CPU for expanding sprites/lines."),
			GS, "DisableVertexShaderExpand", false);
		DrawToggleSetting(bsi, Title("\uE562", "ROV Barriers Vulkan").c_str(),
			TR("Forces extra barriers when using ROV with Vulkan to fix graphical issues present in some games and hardware configurations."), GS,
			"HWROVBarriersVK", false);
		DrawToggleSetting(bsi, Title("\uF2DB", "Spin CPU During Readbacks").c_str(),
			TR("Does useless work on the CPU during readbacks to prevent it from going into powersave modes. May improve performance during "
			   "readbacks but with a significant increase in power usage."),
			GS, "HWSpinCPUForReadbacks", false);
		DrawToggleSetting(bsi, Title("\uF2DB", "Spin GPU During Readbacks").c_str(),
			TR("Submits useless work to the GPU during readbacks to prevent it from going into powersave modes. May improve performance during "
			   "readbacks but with a significant increase in power usage."),
			GS, "HWSpinGPUForReadbacks", false);
		DrawIntListSetting(bsi, Title("\uF019", "Texture Preloading").c_str(),
			TR("Uploads full textures to the GPU on use, rather than only the utilized regions. Can improve performance in some games."), GS,
			"texture_preloading", 0, s_preloading_options, std::size(s_preloading_options), true);
		// The NTSC and PAL rates share the range 10 to 300 Hz and differ in key and default.
		DrawFloatRangeSetting(bsi, Title("\uF26C", "NTSC Frame Rate").c_str(), TR("Determines what frame rate NTSC games run at."), GS,
			"FrameRateNTSC", 59.94f, 10.0f, 300.0f, "%.2f Hz", 1.0f);
		DrawFloatRangeSetting(bsi, Title("\uF26C", "PAL Frame Rate").c_str(), TR("Determines what frame rate PAL games run at."), GS,
			"FrameRatePAL", 50.0f, 10.0f, 300.0f, "%.2f Hz", 1.0f);
	}
} // namespace

// Null restores the empty source. The cached list is left as it is; the new source is asked at the
// next fetch.
void FullscreenUI::SetGraphicsAdapterSource(GraphicsAdapterSource source)
{
	s_adapter_source = source ? source : &NoAdapters;
}

// Replaces the whole list for the renderer as given: Auto is not resolved here, unlike in
// BuildPageContext.
void FullscreenUI::PopulateGraphicsAdapterList(GSRendererType renderer)
{
	s_graphics_adapter_list_cache = s_adapter_source(renderer);
}

// Refers to the cache itself, so pointers to its elements do not survive the next fetch or
// clearing.
const std::vector<GSAdapterInfo>& FullscreenUI::GetGraphicsAdapterList()
{
	return s_graphics_adapter_list_cache;
}

// While the list is empty the page has no adapter limit to go by and offers the standard 12
// multipliers.
void FullscreenUI::ClearGraphicsAdapterList()
{
	s_graphics_adapter_list_cache = {};
}

// Draws the page for one frame. `bsi` is the layer being edited and must not be null, since
// building the context reads from it directly.
void FullscreenUI::DrawGraphicsSettingsPage(SettingsInterface* bsi, bool show_advanced_settings)
{
	// Built before any widget is drawn, so all sections of a frame decide by the same values even
	// if a setting changes while they are drawn.
	const PageContext ctx = BuildPageContext(bsi, show_advanced_settings);
	// Opens the button layout that the sections draw into; EndMenuButtons has to close it on every
	// path, so nothing in between returns early.
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	DrawGraphicsAPISection(bsi);
	DrawDisplaySection(bsi, ctx);
	DrawRenderingSection(bsi, ctx);
	if (ctx.advanced)
		DrawAdvancedSection(bsi, ctx);

	EndMenuButtons();
}
