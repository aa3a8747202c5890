// The overlays drawn over the game's picture while a virtual machine runs: the frame of the pass, the
// metrics and text conventions its elements share, and the placement of boxes and lines.
#pragma once

#include "common/HostSys.h"
#include "common/SmallString.h"
#include "common/Types.h"
#include "wexlo/PerformanceMetrics.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/InputBindingInfo.h"

#include <imgui.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>

// A position of an on-screen element: none, or the top, middle and bottom rows times the left,
// centre and right columns.
enum class OsdOverlayPos : u8
{
	None = 0,
	TopLeft,
	TopCenter,
	TopRight,
	CenterLeft,
	Center,
	CenterRight,
	BottomLeft,
	BottomCenter,
	BottomRight,
};

namespace ImGuiManager
{
	// Draws the overlays into the current frame (GS thread, fonts built).
	void RenderOverlays();
} // namespace ImGuiManager

// The top-left corner of a box of `size` placed at `position` in a width x height area, `margin` from
// its edges; (0, 0) for no position.
ImVec2 CalculateOSDPosition(OsdOverlayPos position, float margin, const ImVec2& size, float width, float height);
// The left end of a performance line at height y: |margin| from the left or right edge, or centred;
// at the right edge for no position.
ImVec2 CalculatePerformanceOverlayTextPosition(
	OsdOverlayPos position, float margin, const ImVec2& text_size, float width, float y);

namespace ImGuiOverlays
{
	inline constexpr u32 SHADOW_COLOR = 0x64000000u;
	inline constexpr u32 WHITE_COLOR = 0xFFFFFFFFu;
	// The horizontal offset of a bold text's second drawing.
	inline constexpr float BOLD_OFFSET = 0.6f;

	// What every element of one pass measures by, from the global scale and the settings.
	struct Metrics
	{
		float margin;
		float spacing;
		float shadow_offset;
		float text_size;
		float line_height;
		float display_width;
		float display_height;
	};
	Metrics ComputeMetrics();

	// Text with its shadow (shadow first, offset by the shadow offset), in the OSD font at the text
	// size unless a font and size are given; with `bold` and the bold setting on, drawn once more
	// 0.6 px to the right.
	void DrawShadowedText(ImDrawList* dl, const Metrics& m, ImVec2 pos, u32 color, std::string_view text, bool bold,
		ImFont* font = nullptr, float size = 0.0f, u32 shadow_color = SHADOW_COLOR);

	// A user-read sentence of the overlays through the translation lookup.
	std::string_view Translate(std::string_view text);

	// The status indicators, right-aligned from the cursor `y`, which each moves past itself: pause or
	// speed mode, video capture, input recording, texture replacement counters.
	void DrawIndicators(const Metrics& m, float& y);
	// The settings summary line on the bottom margin, right-aligned.
	void DrawSettingsOverlay(const Metrics& m);
	// While shaders were compiled less than the hold time ago: the count and time of the burst with a
	// spinner, above the summary's row. Timed on the OSD clock (the compile counters' clock) and on
	// ImGui's time for its fade-in.
	void DrawShaderCompileNotice(const Metrics& m);

	// The settings summary text: each entry with its trailing space, in the fixed order, and the
	// hardware renderer's entries only with `hardware_renderer`; one trailing space removed.
	struct PatchCounts
	{
		int gamedb;
		int patches;
		int cheats;
	};
	void FormatSettingsSummary(SmallStringBase& text, const WexloConfig::GSOptions& gs, const WexloConfig& emu,
		bool hardware_renderer, const PatchCounts& patches);
	// The active patches' counts for the summary: the patches library, above this one, installs its
	// query where it is linked; without it there are none. Inline, so that the patches install it
	// without linking the overlays.
	using PatchCountsQuery = PatchCounts (*)();
	namespace Internal
	{
		inline std::atomic<PatchCountsQuery> s_patch_counts_query{nullptr};
	}
	inline void SetPatchCountsQuery(PatchCountsQuery query)
	{
		Internal::s_patch_counts_query.store(query, std::memory_order_release);
	}

	// Every connected pad and USB device in use, one line each with the inputs pressed or deflected,
	// on the bottom-left margin.
	void DrawInputsOverlay(const Metrics& m);
	// The emulated pads the input overlay reads: the machine, above this library, installs its pads
	// where it is linked; without it no pad is connected. A binding is read by its place in the pad's
	// list. (The USB ports' devices are the configuration's, wexlo/config/USBRegistry.h.)
	struct InputSources
	{
		u32 num_pad_ports;
		bool (*pad_connected)(u32 port);
		// The pad's glyph, or null.
		const char* (*pad_icon)(u32 port);
		std::span<const InputBindingInfo> (*pad_bindings)(u32 port);
		float (*pad_value)(u32 port, u32 bind);
	};
	// Installs the sources (null: none); the table must outlive its use. Inline, so that the machine
	// installs it without linking the overlays.
	namespace Internal
	{
		inline std::atomic<const InputSources*> s_input_sources{nullptr};
	}
	inline void SetInputSources(const InputSources* sources)
	{
		Internal::s_input_sources.store(sources, std::memory_order_release);
	}
	// The save-state selector's window while the selector is open; it closes the selector once its
	// time is up.
	void DrawSaveStateSelector();

	// The performance overlay: its lines from the cursor `y` (which it moves past them), then the
	// frame-time graph. Its texts are rebuilt at most every 100 ms (the CPU name every 5 s) on the OSD
	// clock (Host::Internal::GetOSDTime) and drawn from their copies in between.
	void DrawPerformanceOverlay(const Metrics& m, float& y);

	// The GS thread's vsync queue size, for the frame-times line. The GS thread's ring lives above this
	// library and installs the query where it is linked; without it the queue reads as empty. Inline,
	// so that the ring installs it without linking the overlays.
	using VsyncQueueSizeQuery = s32 (*)();
	namespace Internal
	{
		inline std::atomic<VsyncQueueSizeQuery> s_vsync_queue_size_query{nullptr};
	}
	inline void SetVsyncQueueSizeQuery(VsyncQueueSizeQuery query)
	{
		Internal::s_vsync_queue_size_query.store(query, std::memory_order_release);
	}

	// The input recording's status rows: the recording library, above this one, installs its query
	// where it is linked; the query answers false while no recording runs (and without it none does).
	// Its lines are the GS thread's, read there.
	struct InputRecordingLines
	{
		bool is_recording; // false while replaying
		std::string_view file_line;
		std::string_view frame_line;
		std::string_view undo_line;
	};
	using InputRecordingQuery = bool (*)(InputRecordingLines* lines);
	namespace Internal
	{
		inline std::atomic<InputRecordingQuery> s_input_recording_query{nullptr};
	}
	inline void SetInputRecordingQuery(InputRecordingQuery query)
	{
		Internal::s_input_recording_query.store(query, std::memory_order_release);
	}

	// The texts of the performance lines, from the figures they show. Each builds its line anew.
	struct SpeedFigures
	{
		PerformanceMetrics::InternalFPSMethod fps_method;
		float internal_fps;
		float fps;          // vertical blanks per second
		float speed;        // percent
		float target_speed; // factor, 0 for unlimited
		const char* version;
	};
	// The parts the FPS, VPS, speed and version switches ask for; the line's colour follows the
	// speed and is set only when the line is not empty.
	void FormatSpeedLine(SmallStringBase& line, u32* colour, const WexloConfig::GSOptions& config, const SpeedFigures& f);
	// Led by the queued frames: the vsync queue's size less the field being shown.
	void FormatFrameTimesLine(SmallStringBase& line, s32 vsync_queue_size, float min_ms, float avg_ms, float max_ms);
	void FormatResolutionLine(SmallStringBase& line, int width, int height, const char* video_mode, const char* interlace_mode);
	void FormatCPULine(SmallStringBase& line, const CPUInfo& info);
	void FormatGPULine(SmallStringBase& line, std::string_view device_name, const WexloConfig::GSOptions& config);
	void FormatEEUsageLine(SmallStringBase& line, s32 cycle_rate, u32 cycle_skip, double usage, double time_ms);
	void FormatGPUStatsLine(SmallStringBase& line, double vs_invocations, double ps_invocations);
	// "100% (t ms)" from 99.95 % up, else one decimal of the usage.
	void AppendUsageText(SmallStringBase& line, double usage, double time_ms);
	// B, M and K from a billion, a million and a thousand, with five significant digits.
	void AppendShaderInvocations(SmallStringBase& line, double value);

	// The segments of a performance line, cut at " | ", walked from *pos: the next segment's bold
	// span is [*start, *end) (empty when it has none) and *pos moves past it and its separator;
	// false once no segment is left.
	bool FindBoldSpan(std::string_view line, size_t* pos, size_t* start, size_t* end);

	// The frame-time graph's series and the ranges its scales move towards, from the history ring
	// and its position (the oldest sample): gaps (samples not above 0) take the sample before them,
	// and each frame time gives a rate in frames per second.
	struct FrameTimeGraphTargets
	{
		std::array<float, PerformanceMetrics::NUM_FRAME_TIME_SAMPLES> times;
		std::array<float, PerformanceMetrics::NUM_FRAME_TIME_SAMPLES> rates;
		float time_min, time_max;
		float rate_min, rate_max;
	};
	void ComputeFrameTimeGraphTargets(const PerformanceMetrics::FrameTimeHistory& history, u32 pos, FrameTimeGraphTargets* out);
	// The number of grid steps of a plot area 60 x scale high with labels of `text_size` (1 to 8).
	int GetFrameTimeGridSteps(float scale, float text_size);
	// The graph's smoothed scale bounds as the last drawing left them.
	struct FrameTimeGraphScales
	{
		float time_min, time_max, rate_min, rate_max;
	};
	FrameTimeGraphScales GetFrameTimeGraphScales();
} // namespace ImGuiOverlays
