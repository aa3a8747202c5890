// The overlays that tell the state of the emulator rather than its speed: the status indicators,
// the settings summary and the shader-compile notice.
#include "ImGuiOverlays.h"
#include "UIEntries.h"
#include "ImGuiAdapter.h"
#include "ImGuiManager.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSShaderCompileIndicator.h"
#include "wexlo/GS/GSTextureReplacementCounts.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/GS/GSVMQueries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace
{
	// Glyphs of the icon fonts merged into the OSD font.
	constexpr const char* ICON_PAUSE = "\xef\x81\x8c";        // U+F04C
	constexpr const char* ICON_PLAY = "\xef\x81\x8b";         // U+F04B
	constexpr const char* ICON_FORWARD = "\xef\x81\x8e";      // U+F04E
	constexpr const char* ICON_FAST_FORWARD = "\xef\x81\x90"; // U+F050
	constexpr const char* ICON_SLOW_MOTION = "\xe2\x8d\xba";  // U+237A
	constexpr const char* ICON_RECORD = "\xe2\x8d\x89";       // U+2349
	constexpr const char* ICON_IMAGES = "\xef\x8c\x82";       // U+F302
	constexpr const char* ICON_DOWNLOAD = "\xef\x80\x99";     // U+F019

	// ImGui packs colours with alpha in the top byte and red in the lowest, so this is opaque red
	// and the next one is green.
	constexpr u32 kRecordColor = 0xFF0000FFu;
	constexpr u32 kReplayColor = 0xFF54F061u;
	constexpr u32 kRecordingTextColor = 0xFFF1FF75u;

	// Written again each time a speed icon is about to be drawn, so nothing depends on what it
	// held before.
	SmallStackString<16> s_speed_icon;

	// True while the notice is on screen. It marks the first frame of an appearance, from which
	// s_compile_notice_start times the fade-in.
	bool s_compile_notice_active = false;
	double s_compile_notice_start = 0.0;

	// Formats into a stack buffer first, which spares a heap string for short texts.
	template <typename... T>
	void AppendFmt(SmallStringBase& out, fmt::format_string<T...> format, T&&... args)
	{
		char buffer[256];
		const auto result = fmt::format_to_n(buffer, sizeof(buffer), format, std::forward<T>(args)...);
		// format_to_n reports the full length even when it had to cut the text. A result of 300
		// characters therefore fails this test and is formatted again in full, so nothing is
		// appended in part.
		if (result.size <= sizeof(buffer))
			out.append(buffer, static_cast<u32>(result.size));
		else
			out.append(fmt::format(format, std::forward<T>(args)...));
	}

	// A translated sentence with its one glyph.
	void AppendSentence(SmallStringBase& out, std::string_view sentence, const char* glyph)
	{
		// The format is a translation known only at run time, so it goes through fmt::runtime and
		// isn't checked at compile time. A translation has to keep a valid placeholder for the
		// glyph.
		out.append(fmt::format(fmt::runtime(ImGuiOverlays::Translate(sentence)), glyph));
	}

	ImFont* OSDFont(const ImGuiOverlays::Metrics& m)
	{
		return ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), m.text_size);
	}

	ImVec2 TextSize(const ImGuiOverlays::Metrics& m, std::string_view text)
	{
		// FLT_MAX and a wrap width of 0 measure the text without cutting or wrapping it.
		return OSDFont(m)->CalcTextSizeA(m.text_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
	}

	// One right-aligned indicator row at the cursor, which moves past it. Indicators are never bold.
	void DrawIndicatorRow(ImDrawList* dl, const ImGuiOverlays::Metrics& m, float& y, std::string_view text, u32 color)
	{
		// The width is measured first because the row is placed by its right edge: on a display
		// 1920 wide with a margin of 10, a text 100 wide starts at 1810.
		const ImVec2 size = TextSize(m, text);
		ImGuiOverlays::DrawShadowedText(dl, m, ImVec2(m.display_width - m.margin - size.x, y), color, text, false);
		y += m.spacing + size.y;
	}

	// Draws the icon and the elapsed time as two pieces, since only the icon is red. The text is
	// placed from the right edge and the icon directly to its left, with the leading space in the
	// text as the gap between them.
	void DrawCaptureIndicator(ImDrawList* dl, const ImGuiOverlays::Metrics& m, float& y)
	{
		SmallStackString<64> text;
		AppendFmt(text, " {}", GSCapture::GetElapsedTime().view());
		const ImVec2 text_size = TextSize(m, text.view());
		const ImVec2 icon_size = TextSize(m, ICON_RECORD);
		const float text_x = m.display_width - m.margin - text_size.x;
		const float icon_x = text_x - icon_size.x;
		ImFont* font = OSDFont(m);
		// Both shadows go down before either glyph run, so the shadow of one can't darken the
		// other.
		const std::string_view icon = ICON_RECORD;
		// The icon's shadow, the text's, then the icon and the text.
		dl->AddText(font, m.text_size, ImVec2(icon_x + m.shadow_offset, y + m.shadow_offset), ImGuiOverlays::SHADOW_COLOR,
			icon.data(), icon.data() + icon.size());
		dl->AddText(font, m.text_size, ImVec2(text_x + m.shadow_offset, y + m.shadow_offset), ImGuiOverlays::SHADOW_COLOR,
			text.c_str(), text.c_str() + text.length());
		dl->AddText(font, m.text_size, ImVec2(icon_x, y), kRecordColor, icon.data(), icon.data() + icon.size());
		dl->AddText(font, m.text_size, ImVec2(text_x, y), ImGuiOverlays::WHITE_COLOR, text.c_str(), text.c_str() + text.length());
		// Moves on by the taller of the two pieces, so the next row overlaps neither.
		y += m.spacing + std::max(text_size.y, icon_size.y);
	}

	// Replaces the alpha byte and keeps the colour. White at an alpha of 0.5 and a scale of 255
	// gives 127.5, rounded to 128, or 0x80FFFFFF. The product has to stay within 0 to 255 to fit
	// the byte.
	u32 FadedColor(u32 rgb, float alpha, float scale)
	{
		const u32 a = static_cast<u32>(std::lround(alpha * scale));
		return (rgb & 0x00FFFFFFu) | (a << 24);
	}
} // namespace

// Each row that is drawn moves y down, so hidden indicators leave no gap and the caller can go on
// below the last one. An active fullscreen window hides them all.
void ImGuiOverlays::DrawIndicators(const Metrics& m, float& y)
{
	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	const bool fullscreen_window = FullscreenUI::HasActiveWindow();

	if (GSConfig.OsdShowIndicators && !fullscreen_window)
	{
		// Pausing takes precedence: while paused, the speed icon isn't considered.
		if (GSGetVMQueries().is_paused())
		{
			SmallStackString<64> text;
			AppendSentence(text, "{} Paused", ICON_PAUSE);
			DrawIndicatorRow(dl, m, y, text.view(), WHITE_COLOR);
		}
		else
		{
			const float target = GSGetVMQueries().target_speed();
			const WexloConfig::EmulationSpeedOptions& speed = EmuConfig.EmulationSpeed;
			// No icon appears at nominal speed, or when the target differs only because it was
			// adjusted to the host.
			if (target != speed.NominalScalar && !GSGetVMQueries().is_target_speed_adjusted_to_host())
			{
				// A target equal to neither the slow-motion nor the turbo setting gets the plain
				// forward icon.
				s_speed_icon.assign(target == speed.SlomoScalar ? ICON_SLOW_MOTION
						: target == speed.TurboScalar           ? ICON_FAST_FORWARD
																: ICON_FORWARD);
				DrawIndicatorRow(dl, m, y, s_speed_icon.view(), WHITE_COLOR);
			}
		}
	}

	if (GSConfig.OsdShowVideoCapture && GSCapture::IsCapturing() && !fullscreen_window)
		DrawCaptureIndicator(dl, m, y);

	// The query is a function pointer that may not be set. It is loaded once into a local, so the
	// null test and the call use the same value.
	const InputRecordingQuery recording_query = Internal::s_input_recording_query.load(std::memory_order_acquire);
	InputRecordingLines recording{};
	// The query both fills the lines and says whether there is anything to show, so it has to run
	// before recording is read.
	if (GSConfig.OsdShowInputRec && recording_query && recording_query(&recording) && !fullscreen_window)
	{
		SmallStackString<64> header;
		if (recording.is_recording)
			AppendSentence(header, "{} Recording Input", ICON_RECORD);
		else
			AppendSentence(header, "{} Replaying", ICON_PLAY);
		DrawIndicatorRow(dl, m, y, header.view(), recording.is_recording ? kRecordColor : kReplayColor);
		DrawIndicatorRow(dl, m, y, recording.file_line, kRecordingTextColor);
		DrawIndicatorRow(dl, m, y, recording.frame_line, kRecordingTextColor);
		DrawIndicatorRow(dl, m, y, recording.undo_line, kRecordingTextColor);
	}

	if (GSConfig.OsdShowTextureReplacements && !fullscreen_window &&
		(GSConfig.LoadTextureReplacements || GSConfig.DumpReplaceableTextures))
	{
		SmallStackString<128> line;
		if (GSConfig.LoadTextureReplacements)
			AppendFmt(line, "{} Replaced: {}", ICON_IMAGES, GSTextureReplacements::GetLoadedTextureCount());
		if (GSConfig.DumpReplaceableTextures)
		{
			// The separator is added only when the first part was written, giving "Replaced: 12 |
			// Dumped: 3" with both settings on and no stray bar with one.
			if (!line.empty())
				line.append(" | ");
			AppendFmt(line, "{} Dumped: {}", ICON_DOWNLOAD, GSTextureReplacements::GetDumpedTextureCount());
		}
		DrawIndicatorRow(dl, m, y, line.view(), WHITE_COLOR);
	}
}

// Takes all its inputs as parameters and reads no global settings. Each entry ends with a space so
// that entries can be left out freely, and the last space is trimmed at the end.
void ImGuiOverlays::FormatSettingsSummary(SmallStringBase& text, const WexloConfig::GSOptions& gs, const WexloConfig& emu,
	bool hardware_renderer, const PatchCounts& patches)
{
	text.clear();
	text.reserve(512);
	// All three counts are shown once they don't add up to zero, so a lone cheat reads "DB=0 P=0
	// C=1 | ".
	if (gs.OsdshowPatches && patches.gamedb + patches.patches + patches.cheats != 0)
		AppendFmt(text, "DB={} P={} C={} | ", patches.gamedb, patches.patches, patches.cheats);

	const WexloConfig::SpeedhackOptions& hacks = emu.Speedhacks;
	if (hacks.EECycleRate != 0)
		AppendFmt(text, "CR={} ", static_cast<int>(hacks.EECycleRate));
	if (hacks.EECycleSkip != 0)
		AppendFmt(text, "CS={} ", static_cast<unsigned>(hacks.EECycleSkip));
	if (hacks.fastCDVD)
		text.append("FCDVD ");
	if (hacks.vu1Instant)
		text.append("IVU ");
	if (hacks.vuThread)
		text.append("MTVU ");
	if (gs.VsyncEnable)
		text.append("VSYNC ");
	// This group has no condition, so the summary always has at least these five values.
	AppendFmt(text, "EER={} EEC={} VUR={} VUC={} VQS={} ", emu.Cpu.FPU.GetRoundModeSetting(), emu.Cpu.Recompiler.GetEEClampMode(),
		emu.Cpu.VU0.GetRoundModeSetting(), emu.Cpu.Recompiler.GetVUClampMode(), gs.VsyncQueueSize);

	// The remaining entries describe the hardware renderer's settings and are left out for other
	// renderers.
	if (hardware_renderer)
	{
		const float multiplier = gs.upscale_multiplier;
		// Fractional multipliers get two decimals and whole ones none: 2.25 gives "IR=2.25" and 2
		// gives "IR=2". The tolerance of 0.01 absorbs a small float error above a whole number.
		if (multiplier - std::floor(multiplier) > 0.01f)
			AppendFmt(text, "IR={:.2f} ", multiplier);
		else
			AppendFmt(text, "IR={} ", static_cast<unsigned>(multiplier));
		AppendFmt(text, "BL={} TPL={} ", static_cast<unsigned>(gs.accurate_blending_unit),
			static_cast<unsigned>(gs.texture_preloading));

		const auto flag = [&text](bool on, const char* entry)
		{
			if (on)
				text.append(entry);
		};
		// The format is typed for int, so v is moved to make AppendFmt deduce int. Passed as an
		// lvalue it would deduce int& and not match.
		const auto value = [&text](bool on, fmt::format_string<int> format, int v)
		{
			if (on)
				AppendFmt(text, format, std::move(v));
		};
		flag(gs.paltex, "PLTX ");
		value(gs.HWDownloadMode != 0, "HWDM={} ", gs.HWDownloadMode);
		flag(gs.hw_mipmap, "MM ");
		flag(gs.HWAccurateAlphaTest, "AAT ");
		flag(gs.HWAA1, "AA1 ");
		flag(gs.HWROV, "ROV ");
		flag(gs.HWROVBarriersVK, "RBVK ");
		// Not every entry is hidden at 0: this one is left out at 2, TriFilter at -1 and
		// dithering_ps2 at 2, so a 0 in any of them is printed.
		value(gs.filter != 2, "BF={} ", gs.filter);
		value(gs.TriFilter != -1, "TF={} ", gs.TriFilter);
		value(gs.MaxAnisotropy >= 2, "AF={} ", gs.MaxAnisotropy);
		value(gs.dithering_ps2 != 2, "DI={} ", gs.dithering_ps2);
		value(gs.UserHacks_HalfPixelOffset != 0, "HPO={} ", gs.UserHacks_HalfPixelOffset);
		value(gs.UserHacks_round_sprite_offset >= 1, "RS={} ", gs.UserHacks_round_sprite_offset);
		value(gs.UserHacks_native_scaling != 0, "NS={} ", gs.UserHacks_native_scaling);
		// Either offset is enough to show the pair, so a zero can appear beside the other value,
		// as in "TCO=0/8".
		if (gs.UserHacks_TCOffsetX != 0 || gs.UserHacks_TCOffsetY != 0)
			AppendFmt(text, "TCO={}/{} ", gs.UserHacks_TCOffsetX, gs.UserHacks_TCOffsetY);
		// The level is printed only along with a nonzero width setting.
		if (gs.UserHacks_CPUSpriteRenderBW != 0)
			AppendFmt(text, "CSBW={}/{} ", static_cast<unsigned>(gs.UserHacks_CPUSpriteRenderBW),
				static_cast<unsigned>(gs.UserHacks_CPUSpriteRenderLevel));
		value(gs.UserHacks_CPUCLUTRender != 0, "CCLUT={} ", gs.UserHacks_CPUCLUTRender);
		value(gs.UserHacks_GPUTargetCLUTMode != 0, "GCLUT={} ", gs.UserHacks_GPUTargetCLUTMode);
		if (gs.UserHacks_SkipDraw_Start != 0 || gs.UserHacks_SkipDraw_End != 0)
			AppendFmt(text, "SD={}/{} ", gs.UserHacks_SkipDraw_Start, gs.UserHacks_SkipDraw_End);
		value(gs.UserHacks_TextureInsideRt != 0, "TexRT={} ", gs.UserHacks_TextureInsideRt);
		value(gs.UserHacks_Limit24BitDepth != 0, "LDR={} ", gs.UserHacks_Limit24BitDepth);
		value(gs.UserHacks_BilinearHack != 0, "BLU={} ", gs.UserHacks_BilinearHack);
		flag(gs.UserHacks_ForceEvenSpritePosition, "FESP ");
		flag(gs.UserHacks_NativePaletteDraw, "NPD ");
		flag(gs.UserHacks_merge_pp_sprite, "MS ");
		flag(gs.UserHacks_align_sprite_X, "AS ");
		value(gs.UserHacks_AutoFlushLevel != 0, "ATFL={} ", gs.UserHacks_AutoFlushLevel);
		flag(gs.UserHacks_CPU_FB_Conversion, "FBC ");
		flag(gs.UserHacks_ReadTCOnClose, "RTOC ");
		flag(gs.UserHacks_DisableDepthSupport, "DDC ");
		flag(gs.UserHacks_DisablePartialInvalidation, "DPIV ");
		flag(gs.UserHacks_Disable_Safe_Features, "DSF ");
		flag(gs.UserHacks_DisableRenderFixes, "DRF ");
		flag(gs.preload_frame_with_gs_data, "PLFD ");
		flag(gs.UserHacks_EstimateTextureRegion, "ETR ");
		flag(gs.UserHacks_DrawBuffering, "DRWB ");
		flag(gs.HWSpinGPUForReadbacks, "RBSG ");
		flag(gs.HWSpinCPUForReadbacks, "RBSC ");
	}

	// The text is aligned by its right edge, so a trailing space would push it away from the
	// margin. The terminator cuts it off and update_size brings the stored length into line.
	if (!text.empty() && text.view().back() == ' ')
	{
		text.data()[text.length() - 1] = '\0';
		text.update_size();
	}
}

// Sits in the bottom right corner, one text line above the margin. With no patch query set, the
// counts are zero and their entry drops out.
void ImGuiOverlays::DrawSettingsOverlay(const Metrics& m)
{
	SmallStackString<512> text;
	const PatchCountsQuery patch_counts = Internal::s_patch_counts_query.load(std::memory_order_acquire);
	FormatSettingsSummary(
		text, GSConfig, EmuConfig, GSIsHardwareRenderer(), patch_counts ? patch_counts() : PatchCounts{0, 0, 0});
	if (text.empty())
		return;
	const ImVec2 size = TextSize(m, text.view());
	DrawShadowedText(ImGui::GetBackgroundDrawList(), m,
		ImVec2(m.display_width - m.margin - size.x, m.display_height - m.margin - m.text_size), WHITE_COLOR, text.view(), true);
}

// Shows how many shaders were compiled and for how long, beside a turning ring, and fades out over
// the hold time after the latest compile.
void ImGuiOverlays::DrawShaderCompileNotice(const Metrics& m)
{
	const u32 count = GSShaderCompileIndicator::s_count.load(std::memory_order_acquire);
	const Common::Timer::Value last = GSShaderCompileIndicator::s_last_time;
	const Common::Timer::Value hold = GSShaderCompileIndicator::GetRecentCompileHold();
	const Common::Timer::Value now = Host::Internal::GetOSDTime();
	// A last time at or ahead of now counts as no time elapsed, so the subtraction can't go below
	// zero or wrap.
	const Common::Timer::Value elapsed = now > last ? now - last : 0;
	// Past this test elapsed is below hold, so hold is greater than 0 and the division for the
	// fade-out is defined. Clearing the flag lets the next appearance fade in afresh.
	if (!GSConfig.OsdShowGPU || count == 0 || last == 0 || elapsed >= hold)
	{
		s_compile_notice_active = false;
		return;
	}

	const double t = ImGui::GetTime();
	// Only the first frame sets the start, so further compiles while the notice is up don't repeat
	// the fade-in. They do move the last time, which brings the fade-out back towards full.
	if (!s_compile_notice_active)
	{
		s_compile_notice_active = true;
		s_compile_notice_start = t;
	}
	// Fades in over 0.12 seconds and out in a straight line over the hold time. At 0.06 seconds
	// in, with a quarter of the hold gone, alpha is 0.5 * 0.75 = 0.375.
	const float fade_in = static_cast<float>(std::min((t - s_compile_notice_start) / 0.12, 1.0));
	const float fade_out =
		now <= last ? 1.0f : 1.0f - static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(hold));
	const float alpha = std::clamp(fade_in * fade_out, 0.0f, 1.0f);
	// The three parts share one alpha but peak at different strengths: 255 for the text and arc,
	// 100 for the shadow and 45 for the ring's track.
	const u32 text_color = FadedColor(WHITE_COLOR, alpha, 255.0f);
	const u32 shadow_color = FadedColor(0, alpha, 100.0f);
	const u32 track_color = FadedColor(WHITE_COLOR, alpha, 45.0f);

	u64 ms = GSShaderCompileIndicator::s_time_ns.load(std::memory_order_acquire) / 1'000'000;
	// The division drops fractions, so a total of 400,000 ns would read as 0ms. It is shown as 1ms
	// instead.
	if (ms == 0)
		ms = 1;
	SmallStackString<128> text;
	text.append(fmt::format(
		fmt::runtime(Translate(count == 1 ? "Compiled {0} shader in {1}ms" : "Compiled {0} shaders in {1}ms")), count, ms));

	const float scale = ImGuiManager::GetGlobalScale();
	const float radius = std::ceil(10.0f * scale);
	// Rises by one text line when the settings summary is enabled, since that occupies the same
	// corner.
	const float base = m.display_height - m.margin - (GSConfig.OsdShowSettings ? m.text_size : 0.0f);
	// Set in by the radius on both axes, so the ring's right edge meets the margin and its bottom
	// edge stays one spacing above the base.
	const ImVec2 centre(m.display_width - m.margin - radius, base - m.spacing - radius);
	const ImVec2 text_pos(
		centre.x - radius - std::ceil(6.0f * scale) - TextSize(m, text.view()).x, centre.y - m.text_size / 2.0f);

	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	// The shadow colour is passed explicitly so that it fades along with the text.
	DrawShadowedText(dl, m, text_pos, text_color, text.view(), true, nullptr, 0.0f, shadow_color);

	const float thickness = std::ceil(2.5f * scale);
	dl->PathClear();
	dl->PathArcTo(centre, radius, 0.0f, 2.0f * std::numbers::pi_v<float>, 32);
	// The full circle under the arc is thinner than the arc, but at least one pixel. At a scale of
	// 1 the arc is 3 wide and the track 1.95.
	dl->PathStroke(track_color, 0, std::max(0.65f * thickness, 1.0f));
	dl->PathClear();
	// The start angle advances 10 radians a second, a full turn in about 0.63 seconds whatever the
	// frame rate. The arc itself spans 1.12 pi, a little over half the ring.
	const float a = static_cast<float>(10.0 * t);
	dl->PathArcTo(centre, radius, a, a + 1.12f * std::numbers::pi_v<float>, 24);
	dl->PathStroke(text_color, 0, thickness);
	dl->PathClear();
}
