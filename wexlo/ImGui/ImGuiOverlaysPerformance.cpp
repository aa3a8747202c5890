// The performance overlay of the overlay pass: its cached lines, their refresh, their bold spans and
// the frame-time graph below them.
#include "ImGuiOverlays.h"
#include "ImGuiAdapter.h"
#include "ImGuiManager.h"

#include "common/BuildVersion.h"
#include "common/Timer.h"
#include "wexlo/GS/GSCapture.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSFront.h"
#include "wexlo/Host.h"
#include "wexlo/GS/GSVMQueries.h"
#include "wexlo/osd/HostOSD.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
	using Line = SmallStackString<256>;

	// The cached texts. RefreshLines writes them and DrawPerformanceOverlay draws them on every
	// frame in between. No lock guards them or the timers and scales below, so refreshing and
	// drawing must stay on one thread.
	Line s_speed_line;
	u32 s_speed_line_color = ImGuiOverlays::WHITE_COLOR;
	Line s_gs_stats_line;
	Line s_gs_memory_stats_line;
	Line s_gs_frame_times_line;
	Line s_resolution_line;
	Line s_hardware_info_cpu_line;
	Line s_hardware_info_gpu_line;
	Line s_cpu_usage_ee_line;
	Line s_cpu_usage_gs_line;
	Line s_capture_line;
	// One line per software renderer thread. It grows but is not shrunk, so entries past the
	// current thread count can hold old text and must not be drawn.
	std::vector<Line> s_software_thread_lines;
	Line s_gpu_usage_line;
	Line s_gpu_stats_line;

	// Start values on the OSD clock; zero, so that the first frame refreshes.
	u64 s_last_update_timer = 0;
	// The CPU line has its own timer, as it is renewed far less often than the rest.
	u64 s_last_update_timer_cpu_info = 0;

	// The eased ends of the two graph axes, in milliseconds and in fields per second. They carry
	// over from frame to frame and start at the ranges that TargetRange gives for an empty
	// history, 0 to 20 and 0 to 100.
	float s_frame_time_scale_min = 0.0f;
	float s_frame_time_scale_max = 20.0f;
	float s_vblank_scale_min = 0.0f;
	float s_vblank_scale_max = 100.0f;

	// ImGui's default packing, with alpha in the top byte and red in the lowest: 0xFF6464FF is
	// opaque with red 255, green 100 and blue 100.
	constexpr u32 kSpeedLowColor = 0xFF6464FFu;
	constexpr u32 kSpeedHighColor = 0xFF64FF64u;
	// The same two colours are written out as ImVec4 values for the plotted curves in
	// DrawFrameTimeOverlay. Change both places together, or the axis labels and legend no longer
	// match their curves.
	constexpr u32 kFrameTimeColor = 0xE6FFC864u;
	constexpr u32 kRateColor = 0xE664FF64u;
	constexpr u32 kPlotAreaColor = 0x3C000000u;
	constexpr u32 kGridColor = 0x28FFFFFFu;
	constexpr size_t kSamples = PerformanceMetrics::NUM_FRAME_TIME_SAMPLES;
	// The 60 newest samples, which the scales follow.
	constexpr size_t kRecentSamples = 60;

	// Formats into a stack buffer and appends, so a line is built without a heap string unless its
	// text outgrows the buffer.
	template <typename... T>
	void AppendFmt(SmallStringBase& out, fmt::format_string<T...> format, T&&... args)
	{
		char buffer[256];
		const auto result = fmt::format_to_n(buffer, sizeof(buffer), format, std::forward<T>(args)...);
		// format_to_n reports the full length of the text even when it had to cut it, so a larger
		// size means the buffer holds only a part and the text is formatted again on the heap. The
		// buffer has no terminator, hence the explicit length.
		if (result.size <= sizeof(buffer))
			out.append(buffer, static_cast<u32>(result.size));
		else
			out.append(fmt::format(format, std::forward<T>(args)...));
	}

	// The character classes of the bold spans: ASCII only.
	bool IsDigit(char c)
	{
		return c >= '0' && c <= '9';
	}
	bool IsLetter(char c)
	{
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	}
	bool IsSpace(char c)
	{
		return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
	}

	// digits, x or X, digits: the width and height of a resolution.
	bool IsResolutionWord(std::string_view word)
	{
		// "640x448" passes. "x448" and "640x" fail for want of digits on one side, and a second x
		// fails the digit test in the loop.
		const size_t x = word.find_first_of("xX");
		if (x == std::string_view::npos || x == 0 || x + 1 >= word.size())
			return false;
		for (size_t i = 0; i < word.size(); i++)
		{
			if (i != x && !IsDigit(word[i]))
				return false;
		}
		return true;
	}

	// The span of one segment, relative to its start; start == end for none.
	std::pair<size_t, size_t> SegmentSpan(std::string_view seg)
	{
		// A label up to and including its colon is the bold part: "FPS: 59.94 [P]" gives 0 to 4,
		// which is "FPS:". This test comes first, so the later rules see only segments without a
		// colon.
		if (const size_t colon = seg.find(':'); colon != std::string_view::npos)
			return {0, colon + 1};
		const bool numeric = !seg.empty() && (IsDigit(seg[0]) || seg[0] == '+' || seg[0] == '-' || seg[0] == '.');
		// Text that does not start like a number, such as a name with a version, is bold as a
		// whole. An empty segment also ends here and yields an empty span.
		if (!numeric)
			return {0, seg.size()};

		const size_t space = seg.find(' ');
		// In "640x448 NTSC (Field)" the text after the size is bold, without the bracketed word:
		// start is 8, the bracket is found at 13 with a space before it, so end becomes 12 and
		// only "NTSC" remains.
		if (space != std::string_view::npos && space + 1 < seg.size() && IsResolutionWord(seg.substr(0, space)))
		{
			const size_t start = space + 1;
			size_t end = seg.size();
			size_t last = seg.size();
			while (last > start && IsSpace(seg[last - 1]))
				last--;
			if (last > start && seg[last - 1] == ')')
			{
				// The last "(" before it, after the span's start: a trailing bracketed word stays plain.
				for (size_t k = last - 1; k-- > start + 1;)
				{
					if (seg[k] == '(')
					{
						if (seg[k - 1] == ' ')
							end = k - 1;
						break;
					}
				}
			}
			return {start, end};
		}

		// A number followed by a unit has the unit in bold: "2 QF" gives 2 to 4. A last word
		// holding anything but ASCII letters, or a trailing space, leaves the segment plain.
		const size_t last_space = seg.rfind(' ');
		if (last_space == std::string_view::npos || last_space + 1 >= seg.size())
			return {0, 0};
		for (size_t i = last_space + 1; i < seg.size(); i++)
		{
			if (!IsLetter(seg[i]))
				return {0, 0};
		}
		return {last_space + 1, seg.size()};
	}

	// Text at exactly `pos`: this ImGui puts text on whole pixels, so the text is drawn there and its
	// vertices moved by the rest.
	void AddTextAt(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, u32 color, const char* begin, const char* end)
	{
		// AddText appends its vertices to the buffer, so those from this index on belong to this
		// text alone. For x = 10.4 they are moved right by 0.4; y is left as ImGui placed it.
		const int first = dl->VtxBuffer.Size;
		dl->AddText(font, size, pos, color, begin, end);
		const float rest = pos.x - std::floor(pos.x);
		if (rest != 0.0f)
		{
			for (int i = first; i < dl->VtxBuffer.Size; i++)
				dl->VtxBuffer[i].pos.x += rest;
		}
	}

	void DrawPerformanceLine(ImDrawList* dl, const ImGuiOverlays::Metrics& m, float& y, std::string_view text, u32 color)
	{
		// The font is resolved for this size first, so that the widths measured below are those of
		// the glyphs drawn.
		ImFont* font = ImGuiAdapter::GetFontForSize(ImGuiManager::GetOSDFont(), m.text_size);
		const char* begin = text.data();
		const char* end = text.data() + text.size();
		const ImVec2 size = font->CalcTextSizeA(m.text_size, FLT_MAX, 0.0f, begin, end);
		// The measured size goes into the position because the overlay can sit at the left, centre
		// or right.
		const ImVec2 pos = CalculatePerformanceOverlayTextPosition(
			static_cast<OsdOverlayPos>(GSConfig.OsdPerformancePos), m.margin, size, m.display_width, y);
		ImGuiOverlays::DrawShadowedText(dl, m, pos, color, text, false);

		if (GSConfig.OsdBoldText)
		{
			// The bold parts are drawn again over the finished line, once in place and once
			// shifted by BOLD_OFFSET, which thickens the strokes. The line's own width and its
			// advance stay the same as without bold text.
			size_t walk = 0, start = 0, stop = 0;
			while (ImGuiOverlays::FindBoldSpan(text, &walk, &start, &stop))
			{
				// A segment without a bold part still counts as found, with an empty span; the
				// walk has to go on, as later segments may have one.
				if (start == stop)
					continue;
				// The width of all text before the span is its offset from the start of the line.
				const float w = font->CalcTextSizeA(m.text_size, FLT_MAX, 0.0f, begin, begin + start).x;
				AddTextAt(dl, font, m.text_size, ImVec2(pos.x + w, pos.y), color, begin + start, begin + stop);
				AddTextAt(dl, font, m.text_size, ImVec2(pos.x + w + ImGuiOverlays::BOLD_OFFSET, pos.y), color, begin + start,
					begin + stop);
			}
		}
		// Moves the caller's y to the next line; the order of the calls is therefore the order on
		// screen.
		y += m.spacing + size.y;
	}

	bool AnySpeedPart()
	{
		return GSConfig.OsdShowFPS || GSConfig.OsdShowVPS || GSConfig.OsdShowSpeed || GSConfig.OsdShowVersion;
	}

	// Rebuilds only the texts of the parts that are switched on; the others keep their last text.
	// Values are read here and not while drawing, so the figures stand still between two
	// refreshes.
	void RefreshLines()
	{
		if (AnySpeedPart())
		{
			const ImGuiOverlays::SpeedFigures figures = {PerformanceMetrics::GetInternalFPSMethod(),
				PerformanceMetrics::GetInternalFPS(), PerformanceMetrics::GetFPS(), PerformanceMetrics::GetSpeed(),
				GSGetVMQueries().target_speed(), BuildVersion::GitRev};
			ImGuiOverlays::FormatSpeedLine(s_speed_line, &s_speed_line_color, GSConfig, figures);
		}

		if (GSConfig.OsdShowGSStats)
		{
			GSgetStats(s_gs_stats_line);
			GSgetMemoryStats(s_gs_memory_stats_line);
			// Read once into a local, so that the null test and the call use the same pointer.
			const ImGuiOverlays::VsyncQueueSizeQuery queue =
				ImGuiOverlays::Internal::s_vsync_queue_size_query.load(std::memory_order_acquire);
			ImGuiOverlays::FormatFrameTimesLine(s_gs_frame_times_line, queue ? queue() : 0,
				PerformanceMetrics::GetMinimumFrameTime(), PerformanceMetrics::GetAverageFrameTime(),
				PerformanceMetrics::GetMaximumFrameTime());
		}

		if (GSConfig.OsdShowResolution)
		{
			int width = 0, height = 0;
			GSgetInternalResolution(&width, &height);
			ImGuiOverlays::FormatResolutionLine(
				s_resolution_line, width, height, GSGetVMQueries().video_mode_name(), GSGetVMQueries().interlace_mode_name());
		}

		if (GSConfig.OsdShowHardwareInfo)
		{
			const u64 now = Host::Internal::GetOSDTime();
			// This runs only inside a refresh, so the CPU line is renewed at the first refresh at
			// least five seconds after the last renewal.
			if (now - s_last_update_timer_cpu_info >= Common::Timer::ConvertNanosecondsToValue(5'000'000'000.0))
			{
				s_last_update_timer_cpu_info = now;
				ImGuiOverlays::FormatCPULine(s_hardware_info_cpu_line, GetCPUInfo());
			}
			ImGuiOverlays::FormatGPULine(
				s_hardware_info_gpu_line, g_gs_device ? std::string_view(g_gs_device->GetName()) : std::string_view(), GSConfig);
		}

		if (GSConfig.OsdShowCPU)
		{
			ImGuiOverlays::FormatEEUsageLine(s_cpu_usage_ee_line, EmuConfig.Speedhacks.EECycleRate,
				EmuConfig.Speedhacks.EECycleSkip, PerformanceMetrics::GetCPUThreadUsage(),
				PerformanceMetrics::GetCPUThreadAverageTime());
			s_cpu_usage_gs_line.assign("GS: ");
			ImGuiOverlays::AppendUsageText(
				s_cpu_usage_gs_line, PerformanceMetrics::GetGSThreadUsage(), PerformanceMetrics::GetGSThreadAverageTime());
			const u32 threads = PerformanceMetrics::GetGSSWThreadCount();
			// Grows only, which keeps the lines already allocated when the thread count falls and
			// rises again.
			if (s_software_thread_lines.size() < threads)
				s_software_thread_lines.resize(threads);
			for (u32 i = 0; i < threads; i++)
			{
				Line& line = s_software_thread_lines[i];
				line.clear();
				AppendFmt(line, "SW-{}: ", i);
				ImGuiOverlays::AppendUsageText(
					line, PerformanceMetrics::GetGSSWThreadUsage(i), PerformanceMetrics::GetGSSWThreadAverageTime(i));
			}
			if (GSCapture::IsCapturing())
			{
				s_capture_line.assign("CAP: ");
				ImGuiOverlays::AppendUsageText(s_capture_line, PerformanceMetrics::GetCaptureThreadUsage(),
					PerformanceMetrics::GetCaptureThreadAverageTime());
			}
		}

		if (GSConfig.OsdShowGPU)
		{
			s_gpu_usage_line.assign("GPU: ");
			ImGuiOverlays::AppendUsageText(
				s_gpu_usage_line, PerformanceMetrics::GetGPUUsage(), PerformanceMetrics::GetGPUAverageTime());
		}

		if (GSConfig.OsdShowGPUStats)
			ImGuiOverlays::FormatGPUStatsLine(s_gpu_stats_line, PerformanceMetrics::GetGPUAverageVSInvocations(),
				PerformanceMetrics::GetGPUAveragePSInvocations());
	}

	// The rules of the two target ranges: a narrow range is widened around its samples.
	void TargetRange(const float* recent, size_t count, float empty_max, float* out_min, float* out_max, bool rates)
	{
		// Only positive samples count, since zero marks an empty slot. With none at all, hi stays
		// below lo and the fixed range from 0 to empty_max is used.
		float lo = 1'000'000'000.0f, hi = 0.0f;
		for (size_t i = 0; i < count; i++)
		{
			if (recent[i] > 0.0f)
			{
				lo = std::min(lo, recent[i]);
				hi = std::max(hi, recent[i]);
			}
		}
		if (hi < lo)
		{
			*out_min = 0.0f;
			*out_max = empty_max;
			return;
		}
		if (!rates)
		{
			// Steady frame times would otherwise fill the graph with noise. Samples from 16.6 to
			// 16.8 ms give trunc(14.6) = 14 to trunc(19.8) = 19.
			if (hi - lo < 4.0f)
			{
				*out_min = std::max(std::trunc(lo - 2.0f), 0.0f);
				*out_max = std::trunc(hi + 3.0f);
			}
			else
			{
				*out_min = lo;
				*out_max = hi;
			}
			*out_max = std::max(*out_max, *out_min + 1.0f);
			return;
		}
		// Rates are widened to multiples of 50 with 5 to spare: samples from 59.5 to 60.2 give 50
		// - 5 = 45 to 100 + 5 = 105. Whole steps keep the axis still while the rate wavers a
		// little.
		if (hi - lo < 10.0f)
		{
			*out_min = std::max(std::floor(lo / 50.0f) * 50.0f - 5.0f, 0.0f);
			*out_max = std::max(std::ceil(hi / 50.0f) * 50.0f + 5.0f, *out_min + 10.0f);
		}
		else
		{
			*out_min = lo;
			*out_max = hi;
		}
	}

	void DrawFrameTimeOverlay(const ImGuiOverlays::Metrics& m, float y)
	{
		const float scale = ImGuiManager::GetGlobalScale();
		const float z = m.text_size;
		const float pad = 4.0f * scale;
		const float plot_w = 200.0f * scale;
		const float plot_h = 60.0f * scale;

		ImGuiOverlays::FrameTimeGraphTargets data;
		ImGuiOverlays::ComputeFrameTimeGraphTargets(
			PerformanceMetrics::GetFrameTimeHistory(), PerformanceMetrics::GetFrameTimeHistoryPos(), &data);
		// Each drawn frame closes a quarter of the distance to the target, so the axes glide
		// instead of jumping: from 20 towards 40 the maximum goes to 25, then 28.75. The speed
		// follows the frame rate, not the clock.
		s_frame_time_scale_min += (data.time_min - s_frame_time_scale_min) * 0.25f;
		s_frame_time_scale_max += (data.time_max - s_frame_time_scale_max) * 0.25f;
		s_vblank_scale_min += (data.rate_min - s_vblank_scale_min) * 0.25f;
		s_vblank_scale_max += (data.rate_max - s_vblank_scale_max) * 0.25f;
		const float time_min = s_frame_time_scale_min;
		// The plot and the grid labels share these bounds, so the range is held at least 1 ms, or
		// 10 fields per second, wide.
		const float time_max = std::max(s_frame_time_scale_max, s_frame_time_scale_min + 1.0f);
		const float rate_min = s_vblank_scale_min;
		const float rate_max = std::max(s_vblank_scale_max, s_vblank_scale_min + 10.0f);

		ImFont* osd_font = ImGuiManager::GetOSDFont();
		ImFont* font = ImGuiAdapter::GetFontForSize(osd_font, z);
		auto text_width = [&](std::string_view text)
		{ return font->CalcTextSizeA(z, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x; };
		SmallStackString<32> label;
		// Every call overwrites the one shared label, and the returned view points into it. Use a
		// result before asking for the next, as the grid loop does with left and right.
		auto format_label = [&label](fmt::format_string<float> format, float value)
		{
			label.clear();
			// The move makes the argument an rvalue, so that T is deduced as float, just as in
			// format_string<float>. A plain value would deduce float& and not compile.
			AppendFmt(label, format, std::move(value));
			return label.view();
		};
		// The labels at the top of each axis set the width of the left and right columns, and
		// through them the window size and the plot's left edge.
		const float w1 = text_width(format_label("{:.1f}", time_max));
		const float w2 = text_width(format_label("{:.0f}", rate_max));

		const ImVec2 window_size(4.0f * pad + plot_w + w1 + w2, 3.0f * pad + plot_h + 2.0f * scale + 2.0f * z);
		// The same helper that places the text lines, so the graph lines up with them. Only x is
		// taken; the top stays at y, where the last line ended.
		const float window_x = CalculatePerformanceOverlayTextPosition(
			static_cast<OsdOverlayPos>(GSConfig.OsdPerformancePos), m.margin, window_size, m.display_width, y)
								   .x;
		ImGui::SetNextWindowSize(window_size, ImGuiCond_Always);
		ImGui::SetNextWindowPos(ImVec2(window_x, y), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
		// One colour, three style variables and the font are pushed before Begin and popped after
		// End, in reverse order. The counts in the pops must follow any change here.
		ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.45f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, pad);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
		ImGuiAdapter::PushFont(osd_font, z);

		constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
			ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs |
			ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
		if (ImGui::Begin("##frame_times", nullptr, flags))
		{
			ImDrawList* dl = ImGui::GetWindowDrawList();
			const ImVec2 p = ImGui::GetWindowPos();
			const ImVec2 plot_min(p.x + 2.0f * pad + w1, p.y + pad);
			const ImVec2 plot_max(plot_min.x + plot_w, plot_min.y + plot_h);
			dl->AddRectFilled(plot_min, plot_max, kPlotAreaColor);

			// At least one step comes back, so the division below is never by zero. The loop
			// includes both ends: 3 steps draw 4 lines, at 0, 1/3, 2/3 and 1 of the height.
			const int steps = ImGuiOverlays::GetFrameTimeGridSteps(scale, z);
			for (int i = 0; i <= steps; i++)
			{
				const float f = static_cast<float>(i) / static_cast<float>(steps);
				const float line_y = plot_max.y - plot_h * f;
				dl->AddLine(ImVec2(plot_min.x, line_y), ImVec2(plot_max.x, line_y), kGridColor, 1.0f);
				const std::string_view left = format_label("{:.1f}", time_min + (time_max - time_min) * f);
				ImGuiOverlays::DrawShadowedText(dl, m, ImVec2(plot_min.x - text_width(left) - 2.0f * scale, line_y - z / 2.0f),
					kFrameTimeColor, left, false, osd_font, z);
				const std::string_view right = format_label("{:.0f}", rate_min + (rate_max - rate_min) * f);
				ImGuiOverlays::DrawShadowedText(
					dl, m, ImVec2(plot_max.x + 2.0f * scale, line_y - z / 2.0f), kRateColor, right, false, osd_font, z);
			}

			// Both curves share one rectangle, so frame background and border are made invisible;
			// otherwise the second plot would cover the first, and both would cover the grid drawn
			// before them.
			ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
			ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
			ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
			// The history is a ring whose oldest sample lies at this position. As the plot's
			// offset it puts the oldest sample at the left edge and the newest at the right.
			const int offset = static_cast<int>(PerformanceMetrics::GetFrameTimeHistoryPos());
			ImGui::PushStyleColor(ImGuiCol_PlotLines, ImVec4(100.0f / 255.0f, 200.0f / 255.0f, 1.0f, 230.0f / 255.0f));
			ImGui::SetCursorScreenPos(plot_min);
			ImGui::PlotLines("##frame_time_plot", data.times.data(), static_cast<int>(kSamples), offset, nullptr, time_min,
				time_max, ImVec2(plot_w, plot_h), sizeof(float));
			ImGui::PopStyleColor();
			ImGui::PushStyleColor(ImGuiCol_PlotLines, ImVec4(100.0f / 255.0f, 1.0f, 100.0f / 255.0f, 230.0f / 255.0f));
			// PlotLines moves the cursor on past its item, so it is set back to lay the rates over
			// the frame times.
			ImGui::SetCursorScreenPos(plot_min);
			ImGui::PlotLines("##vps_plot", data.rates.data(), static_cast<int>(kSamples), offset, nullptr, rate_min, rate_max,
				ImVec2(plot_w, plot_h), sizeof(float));
			ImGui::PopStyleColor();
			ImGui::PopStyleVar();
			ImGui::PopStyleColor(2);

			const float box = 0.65f * z;
			// Two buffers of their own, because the rows below hold views of both texts at once
			// and the shared label could keep only one.
			SmallStackString<64> frame_text, rate_text;
			AppendFmt(frame_text, "Frame: {:.2f} ms", PerformanceMetrics::GetAverageFrameTime());
			AppendFmt(rate_text, "V-Blank: {:.2f}", PerformanceMetrics::GetFPS());
			// The wider of the two texts sets the block's width, so both rows start at the same x
			// and the block is centred as a whole.
			const float block_w = pad + box + std::max(text_width(frame_text.view()), text_width(rate_text.view()));
			const float block_left = p.x + (window_size.x - block_w) / 2.0f;
			const float row1 = plot_max.y + pad / 2.0f;
			const float row2 = row1 + z + 2.0f * scale;
			const struct
			{
				float y;
				u32 color;
				std::string_view text;
			} rows[] = {{row1, kFrameTimeColor, frame_text.view()}, {row2, kRateColor, rate_text.view()}};
			for (const auto& row : rows)
			{
				dl->AddRectFilled(
					ImVec2(block_left, row.y + (z - box) / 2.0f), ImVec2(block_left + box, row.y + (z + box) / 2.0f), row.color);
				ImGuiOverlays::DrawShadowedText(
					dl, m, ImVec2(block_left + pad + box, row.y), ImGuiOverlays::WHITE_COLOR, row.text, false, osd_font, z);
			}
		}
		// ImGui wants End after every Begin, also when Begin returned false, so this stands
		// outside the condition.
		ImGui::End();

		ImGuiAdapter::PopFont();
		ImGui::PopStyleVar(3);
		ImGui::PopStyleColor();
	}
} // namespace

void ImGuiOverlays::AppendUsageText(SmallStringBase& line, double usage, double time_ms)
{
	// From 99.95 on, one decimal would round to "100.0%", so a plain "100%" is written, for larger
	// values too. 99.94 still reads "99.9%".
	if (usage >= 99.95)
		AppendFmt(line, "100% ({:.2f}ms)", time_ms);
	else
		AppendFmt(line, "{:.1f}% ({:.2f}ms)", usage, time_ms);
}

void ImGuiOverlays::AppendShaderInvocations(SmallStringBase& line, double value)
{
	// The precision counts significant digits, not decimals: 1234567 becomes "1.2346M".
	if (value >= 1'000'000'000.0)
		AppendFmt(line, "{:.5}B", value / 1'000'000'000.0);
	else if (value >= 1'000'000.0)
		AppendFmt(line, "{:.5}M", value / 1'000'000.0);
	else if (value >= 1000.0)
		AppendFmt(line, "{:.5}K", value / 1000.0);
	else
		AppendFmt(line, "{:.5}", value);
}

void ImGuiOverlays::FormatSpeedLine(
	SmallStringBase& line, u32* colour, const WexloConfig::GSOptions& config, const SpeedFigures& f)
{
	line.clear();
	// Evaluated before its part is appended, so the first part shown gets no separator whichever
	// parts are off. The " | " must match the one FindBoldSpan splits at.
	auto separator = [&line]() { return line.empty() ? "" : " | "; };
	if (config.OsdShowFPS)
	{
		switch (f.fps_method)
		{
			case PerformanceMetrics::InternalFPSMethod::DISPFBBlit: AppendFmt(line, "FPS: {:.2f} [B]", f.internal_fps); break;
			case PerformanceMetrics::InternalFPSMethod::GSPrivilegedRegister:
				AppendFmt(line, "FPS: {:.2f} [P]", f.internal_fps);
				break;
			default: line.append("FPS: N/A"); break;
		}
	}
	if (config.OsdShowVPS)
		AppendFmt(line, "{}VPS: {:.2f}", separator(), f.fps);
	if (config.OsdShowSpeed)
	{
		AppendFmt(line, "{}Speed: {}%", separator(), static_cast<u32>(std::round(f.speed)));
		// A target of zero stands for no limit and reads "Max"; 1.0 reads "100%".
		if (f.target_speed != 0.0f)
			AppendFmt(line, " (T: {:.0f}%)", f.target_speed * 100.0f);
		else
			line.append(" (T: Max)");
	}
	if (config.OsdShowVersion)
		AppendFmt(line, "{}WEXLO {}", separator(), f.version ? f.version : "");
	// 95 and 105 themselves are still white. For an empty line the colour is left as it was.
	if (!line.empty())
		*colour = f.speed < 95.0f ? kSpeedLowColor : f.speed > 105.0f ? kSpeedHighColor : WHITE_COLOR;
}

void ImGuiOverlays::FormatFrameTimesLine(SmallStringBase& line, s32 vsync_queue_size, float min_ms, float avg_ms, float max_ms)
{
	// The field being shown is in the queue too; the others wait behind it.
	line.clear();
	// A queue size of 3 reads "2 QF".
	AppendFmt(line, "{} QF | Min: {:.2f}ms | Avg: {:.2f}ms | Max: {:.2f}ms", vsync_queue_size - 1, min_ms, avg_ms, max_ms);
}

void ImGuiOverlays::FormatResolutionLine(
	SmallStringBase& line, int width, int height, const char* video_mode, const char* interlace_mode)
{
	line.clear();
	AppendFmt(line, "{}x{} {} {}", width, height, video_mode, interlace_mode);
}

void ImGuiOverlays::FormatCPULine(SmallStringBase& line, const CPUInfo& info)
{
	line.clear();
	AppendFmt(line, "CPU: {}", info.name.empty() ? std::string_view("Unknown") : std::string_view(info.name));
	const u32 p = info.first_class_cores;
	const u32 e = info.other_cores;
	const u32 t = info.logical_processors;
	// The thread count is added to the two core kinds only if it tells more than their sum: 8, 16
	// and 32 give "(8P/16E/32T)", while 4, 4 and 8 give "(4P/4E)". With one kind of core, 8 and 16
	// give "(8C/16T)".
	if (e != 0 && p + e != t)
		AppendFmt(line, " ({}P/{}E/{}T)", p, e, t);
	else if (e != 0)
		AppendFmt(line, " ({}P/{}E)", p, e);
	else
		AppendFmt(line, " ({}C/{}T)", p, t);
}

void ImGuiOverlays::FormatGPULine(SmallStringBase& line, std::string_view device_name, const WexloConfig::GSOptions& config)
{
	const char* suffix = "";
	// The software renderer gets no suffix, whatever the two hardware options are set to.
	if (config.Renderer != GSRendererType::SW)
	{
		if (config.UseDebugDevice && config.HWROV)
			suffix = " (Debug & ROV)";
		else if (config.UseDebugDevice)
			suffix = " (Debug)";
		else if (config.HWROV)
			suffix = " (ROV)";
	}
	line.clear();
	AppendFmt(line, "GPU: {}{}", device_name, suffix);
}

void ImGuiOverlays::FormatEEUsageLine(SmallStringBase& line, s32 cycle_rate, u32 cycle_skip, double usage, double time_ms)
{
	line.clear();
	// The two settings appear only if one of them is not zero: a rate of -1 with no skip reads
	// "EE[-1/0]: ".
	if (cycle_rate != 0 || cycle_skip != 0)
		AppendFmt(line, "EE[{}/{}]: ", cycle_rate, cycle_skip);
	else
		line.append("EE: ");
	AppendUsageText(line, usage, time_ms);
}

void ImGuiOverlays::FormatGPUStatsLine(SmallStringBase& line, double vs_invocations, double ps_invocations)
{
	line.assign("VSI: ");
	AppendShaderInvocations(line, vs_invocations);
	line.append(" | PSI: ");
	AppendShaderInvocations(line, ps_invocations);
}

// Steps through the segments of a line; pos starts at 0 and is carried from call to call. For
// "FPS: 60 | VPS: 60" the first call gives 0 to 4 and moves pos to 10, the second gives 10 to 14
// and moves it to 17, and the third returns false. The offsets count from the start of the line.
bool ImGuiOverlays::FindBoldSpan(std::string_view line, size_t* pos, size_t* start, size_t* end)
{
	static constexpr std::string_view separator = " | ";
	if (*pos >= line.size())
		return false;
	const size_t seg_begin = *pos;
	size_t seg_end = line.find(separator, seg_begin);
	if (seg_end == std::string_view::npos)
	{
		seg_end = line.size();
		*pos = line.size();
	}
	else
	{
		*pos = seg_end + separator.size();
	}
	const auto [span_start, span_end] = SegmentSpan(line.substr(seg_begin, seg_end - seg_begin));
	*start = seg_begin + span_start;
	*end = seg_begin + span_end;
	return true;
}

// Expects pos to be the ring's oldest slot, so the newest sample lies just before it. The results
// keep the ring order of the history and must be plotted with the same pos.
void ImGuiOverlays::ComputeFrameTimeGraphTargets(
	const PerformanceMetrics::FrameTimeHistory& history, u32 pos, FrameTimeGraphTargets* out)
{
	float recent[kRecentSamples];
	for (size_t i = 0; i < kRecentSamples; i++)
		recent[i] = history[(pos + kSamples - kRecentSamples + i) % kSamples];
	TargetRange(recent, kRecentSamples, 20.0f, &out->time_min, &out->time_max, false);

	out->times = history;
	// Finds the newest filled sample. It stands in for the slots before the first filled one,
	// which have no earlier value to repeat.
	float last = 0.0f;
	for (size_t i = 0; i < kSamples; i++)
	{
		const float sample = history[(pos + kSamples - 1 - i) % kSamples];
		if (sample > 0.0f)
		{
			last = sample;
			break;
		}
	}
	// From oldest to newest, each empty slot takes the value before it: 0, 0, 16, 0, 17 becomes
	// 17, 17, 16, 16, 17. A wholly empty history stays at zero.
	for (size_t i = 0; i < kSamples; i++)
	{
		float& sample = out->times[(pos + i) % kSamples];
		if (sample > 0.0f)
			last = sample;
		else
			sample = last;
	}

	for (size_t i = 0; i < kSamples; i++)
	{
		const float t = out->times[i];
		// 20 ms gives 50 per second and 0.05 ms is capped at 10000. The lower bound keeps an empty
		// history from dividing by zero, and the resulting rate of 0 is ignored by TargetRange.
		out->rates[i] = t >= 0.01f ? std::min(1000.0f / t, 10000.0f) : 0.0f;
	}

	for (size_t i = 0; i < kRecentSamples; i++)
		recent[i] = out->rates[(pos + kSamples - kRecentSamples + i) % kSamples];
	TargetRange(recent, kRecentSamples, 100.0f, &out->rate_min, &out->rate_max, true);
}

int ImGuiOverlays::GetFrameTimeGridSteps(float scale, float text_size)
{
	// The 60 is the plot height from DrawFrameTimeOverlay and must change with it. Each step gets
	// 1.1 text heights so that labels do not overlap: scale 1 and size 16 give 60 / 17.6, so 3
	// steps.
	const int steps = static_cast<int>(60.0f * scale / (1.1f * text_size));
	return std::clamp(steps, 1, 8);
}

ImGuiOverlays::FrameTimeGraphScales ImGuiOverlays::GetFrameTimeGraphScales()
{
	// The eased values as of the last drawn graph, not the targets they are moving to.
	return {s_frame_time_scale_min, s_frame_time_scale_max, s_vblank_scale_min, s_vblank_scale_max};
}

// For the positions at the bottom and centre the incoming y is replaced; otherwise drawing starts
// where the caller left off. On return y lies below the last text line, and the graph's height is
// not added.
void ImGuiOverlays::DrawPerformanceOverlay(const Metrics& m, float& y)
{
	const u8 position = GSConfig.OsdPerformancePos;
	// The bottom block starts at a fixed reserve of 15 lines with 14 gaps, and the centre one at 8
	// lines, whatever is switched on, so the first line does not move when parts are toggled. The
	// range tests need the enum values of each row to be consecutive.
	if (position >= static_cast<u8>(OsdOverlayPos::BottomLeft) && position <= static_cast<u8>(OsdOverlayPos::BottomRight))
		y = m.display_height - m.margin - (15.0f * m.line_height + 14.0f * m.spacing);
	else if (position >= static_cast<u8>(OsdOverlayPos::CenterLeft) && position <= static_cast<u8>(OsdOverlayPos::CenterRight))
		y = (m.display_height - 8.0f * m.line_height) / 2.0f;

	// A paused VM is left out by the overlay pass, which does not call this then.
	const u64 now = Host::Internal::GetOSDTime();
	// The texts change at most every 100 ms, while the switches are read on every frame; a part
	// just switched on shows its cached text until the next refresh.
	const bool refresh = now - s_last_update_timer >= Common::Timer::ConvertNanosecondsToValue(100'000'000.0);
	if (refresh)
	{
		s_last_update_timer = now;
		RefreshLines();
	}

	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	if (AnySpeedPart() && (!refresh || !s_speed_line.empty()))
		DrawPerformanceLine(dl, m, y, s_speed_line.view(), s_speed_line_color);

	if (GSConfig.OsdShowGSStats)
	{
		if (!s_gs_stats_line.empty())
			DrawPerformanceLine(dl, m, y, s_gs_stats_line.view(), WHITE_COLOR);
		if (!s_gs_memory_stats_line.empty())
			DrawPerformanceLine(dl, m, y, s_gs_memory_stats_line.view(), WHITE_COLOR);
		DrawPerformanceLine(dl, m, y, s_gs_frame_times_line.view(), WHITE_COLOR);
	}

	if (GSConfig.OsdShowResolution)
		DrawPerformanceLine(dl, m, y, s_resolution_line.view(), WHITE_COLOR);

	if (GSConfig.OsdShowHardwareInfo)
	{
		DrawPerformanceLine(dl, m, y, s_hardware_info_cpu_line.view(), WHITE_COLOR);
		DrawPerformanceLine(dl, m, y, s_hardware_info_gpu_line.view(), WHITE_COLOR);
	}

	if (GSConfig.OsdShowCPU)
	{
		DrawPerformanceLine(dl, m, y, s_cpu_usage_ee_line.view(), WHITE_COLOR);
		DrawPerformanceLine(dl, m, y, s_cpu_usage_gs_line.view(), WHITE_COLOR);
		// The thread count is read live and may have risen since the last refresh, so it is
		// limited to the lines that exist.
		const size_t threads = std::min<size_t>(PerformanceMetrics::GetGSSWThreadCount(), s_software_thread_lines.size());
		for (size_t i = 0; i < threads; i++)
			DrawPerformanceLine(dl, m, y, s_software_thread_lines[i].view(), WHITE_COLOR);
		if (GSCapture::IsCapturing())
			DrawPerformanceLine(dl, m, y, s_capture_line.view(), WHITE_COLOR);
	}

	if (GSConfig.OsdShowGPU)
		DrawPerformanceLine(dl, m, y, s_gpu_usage_line.view(), WHITE_COLOR);

	if (GSConfig.OsdShowGPUStats)
		DrawPerformanceLine(dl, m, y, s_gpu_stats_line.view(), WHITE_COLOR);

	// Comes last because it takes y as its top edge, below all text lines.
	if (GSConfig.OsdShowFrameTimes)
		DrawFrameTimeOverlay(m, y);
}
