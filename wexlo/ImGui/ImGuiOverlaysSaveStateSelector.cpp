// The quick save-state selector: its slots and legend, and its window in the overlay pass. The hotkeys,
// which post to the GS and CPU threads, live apart (SaveStateSelectorHotkeys.cpp), so that programs
// that draw the overlay without those threads link none of them.
#include "ImGuiOverlays.h"
#include "UIEntries.h"
#include "ImGuiAdapter.h"
#include "ImGuiManager.h"
#include "SaveStateSelectorUI.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SmallString.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/GS/GSVMQueries.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
	using SaveStateSelectorUI::Internal::Animation;

	constexpr const char* ICON_UNAVAILABLE = "\xe2\x8d\xa4"; // U+2364
	constexpr const char* ICON_SEARCH = "\xef\x80\x82";      // U+F002

	// DrawSaveStateSelector returns at once while this is false, and CloseSelector is the one
	// place that clears it.
	bool s_open = false;
	// Seconds the selector has been open. AdvanceOpenTime adds each drawn frame's time, and
	// closing follows once this reaches s_close_time.
	float s_open_time = 0.0f;
	float s_close_time = 0.0f;
	// Counts from 0, while slot numbers in titles and file names count from 1, so index 0 is shown
	// as slot 1. Code that builds a path or a message from it must add 1.
	std::atomic<s32> s_current_slot{0};
	// Holds raw preview textures, which have to go back through RecycleTexture before their
	// pointers are overwritten.
	std::array<SaveStateSelectorUI::ListEntry, SaveStateSelectorUI::NUM_SLOTS> s_slots;
	std::shared_ptr<GSTexture> s_placeholder_texture;
	std::string s_load_legend;
	std::string s_save_legend;
	std::string s_prev_legend;
	std::string s_next_legend;
	std::string s_close_legend;

	// Runs over scroll offsets of the list, while the highlight's animation runs over screen Y
	// positions.
	Animation s_scroll_animation;
	Animation s_highlight_animation;

	// When null, Now reads the system time. SetClock puts another source here, which makes the
	// "ago" texts repeatable.
	time_t (*s_clock)() = nullptr;

	time_t Now()
	{
		return s_clock ? s_clock() : std::time(nullptr);
	}

	// The selector shows each preview at this size (times the interface's scale).
	constexpr float kPreviewWidth = 128.0f;
	// DrawSaveStateSelector repeats 128 and 96 as plain numbers for the text indent and the row
	// height, so a change to the preview size has to be made there too.
	constexpr float kPreviewHeight = 96.0f;

	// Reduces a picture larger than max_width x max_height to fit them, keeping its shape: each pixel
	// is the mean of the box of pixels it stands for. A picture that fits is kept as it is.
	void ShrinkToFit(u32* width, u32* height, std::vector<u32>* pixels, u32 max_width, u32 max_height)
	{
		const u32 w = *width, h = *height;
		// A limit of 0 is raised to 1, which keeps the divisions below defined and gives
		// std::clamp a valid range.
		max_width = std::max(max_width, 1u);
		max_height = std::max(max_height, 1u);
		if (w <= max_width && h <= max_height)
			return;
		// The side that overshoots more sets the factor for both. For 640x448 into 128x96 the
		// ratios are 5 and 4.67, so 5 is used and the result is 128x89.
		const double factor = std::max(static_cast<double>(w) / max_width, static_cast<double>(h) / max_height);
		// Truncation could bring a very thin picture to 0 on one side, so the lower bound of 1
		// applies: 1000x2 into 128x96 has a factor of 7.81 and a height of 0.26, which becomes 1.
		const u32 out_w = std::clamp<u32>(static_cast<u32>(w / factor), 1, max_width);
		const u32 out_h = std::clamp<u32>(static_cast<u32>(h / factor), 1, max_height);
		std::vector<u32> out(static_cast<size_t>(out_w) * out_h);
		for (u32 oy = 0; oy < out_h; oy++)
		{
			// Box edges come from the output index, so one row's end is the next row's start and
			// no source row is skipped or counted twice. With 448 rows into 89, row 0 covers 0 to
			// 4 and row 1 starts at 5. The product is taken in 64 bits so that it can't overflow.
			const u32 y0 = static_cast<u32>(static_cast<u64>(oy) * h / out_h);
			const u32 y1 = std::max(y0 + 1, static_cast<u32>(static_cast<u64>(oy + 1) * h / out_h));
			for (u32 ox = 0; ox < out_w; ox++)
			{
				const u32 x0 = static_cast<u32>(static_cast<u64>(ox) * w / out_w);
				const u32 x1 = std::max(x0 + 1, static_cast<u32>(static_cast<u64>(ox + 1) * w / out_w));
				u64 sum[4] = {};
				for (u32 y = y0; y < y1; y++)
				{
					for (u32 x = x0; x < x1; x++)
					{
						const u32 pixel = (*pixels)[static_cast<size_t>(y) * w + x];
						for (int c = 0; c < 4; c++)
							sum[c] += (pixel >> (8 * c)) & 0xFF;
					}
				}
				const u64 count = static_cast<u64>(y1 - y0) * (x1 - x0);
				u32 mean = 0;
				// Each of the four bytes is averaged on its own. Adding half the count rounds to
				// nearest: a sum of 38 over 25 pixels gives (38 + 12) / 25 = 2, where plain
				// division would give 1.
				for (int c = 0; c < 4; c++)
					mean |= static_cast<u32>((sum[c] + count / 2) / count) << (8 * c);
				out[static_cast<size_t>(oy) * out_w + ox] = mean;
			}
		}
		*pixels = std::move(out);
		*width = out_w;
		*height = out_h;
	}

	// Returns an owned string, so a temporary from it can back fmt::runtime until the end of the
	// formatting call.
	std::string TranslateString(const char* context, std::string_view text)
	{
		return Host::TranslateToString(context, text);
	}

	void ClearLegends()
	{
		s_load_legend.clear();
		s_save_legend.clear();
		s_prev_legend.clear();
		s_next_legend.clear();
		s_close_legend.clear();
	}

	// Joins the key bound to a hotkey with the translated name of its action. An unbound hotkey
	// gives the translated "Empty" in place of the key, so in English the legend reads "Empty -
	// Load".
	std::string MakeLegend(const char* key, std::string_view action)
	{
		SmallStackString<256> binding = Host::GetSmallStringSettingValue("Hotkeys", key, "");
		FullscreenUI::Kit::PrettifyInputBinding(binding, true);
		std::string text(binding.view());
		if (text.empty())
			text = TranslateString("ImGuiOverlays", "Empty");
		return fmt::format(
			fmt::runtime(TranslateString("ImGuiOverlays", "{} - {}")), text, TranslateString("ImGuiOverlays", action));
	}

	// The summary of an existing file, or nothing when there is no file.
	std::optional<std::string> FileSummary(const std::string& path)
	{
		FILESYSTEM_STAT_DATA sd;
		if (path.empty() || !FileSystem::StatFile(path.c_str(), &sd))
			return std::nullopt;
		return SaveStateSelectorUI::GetSaveStateTimestampSummary(static_cast<time_t>(sd.modification_time));
	}

	// Sets current along with start, so a value read before the first step is the starting point
	// and not a leftover from the last motion.
	void StartAnimation(Animation& a, float from, float to, float duration)
	{
		a.start = a.current = from;
		a.target = to;
		a.elapsed = 0.0f;
		a.duration = duration;
	}

	// One frame's step; false when there was nothing left to move.
	bool StepAnimation(Animation& a, float frame_time)
	{
		// Equal current and target mean rest. Open leaves both animations that way, so duration
		// isn't used as a divisor until StartAnimation has set it.
		if (a.current == a.target)
			return false;
		a.elapsed += frame_time;
		// An ease-out curve. The added 0.05 lets it reach 1 early, once 2^(-8t) falls to 0.05, at
		// about 54% of the duration: a 0.25 second scroll arrives after about 0.135 seconds.
		const float f = std::min(1.0f - std::exp2(-8.0f * a.elapsed / a.duration) + 0.05f, 1.0f);
		const float value = a.start + (a.target - a.start) * f;
		// std::clamp needs its lower bound first, so a motion towards a smaller value swaps the
		// bounds.
		a.current = a.start <= a.target ? std::clamp(value, a.start, a.target) : std::clamp(value, a.target, a.start);
		return true;
	}

	// Leaves the textures alone. The next Open replaces the previews through RefreshList and
	// reuses the placeholder.
	void CloseSelector()
	{
		s_open = false;
		ClearLegends();
	}

} // namespace

// Without a disc serial there is nothing to look up, so a message is shown and the state stays as
// it was. Calling this while the selector is open only restarts its time with the new limit:
// slots, legends and animations are kept.
void SaveStateSelectorUI::Open(float close_time)
{
	const std::string serial = GSGetVMQueries().disc_serial();
	if (serial.empty())
	{
		Host::AddIconOSDMessage("SaveStateSelectorUIUnavailable", ICON_UNAVAILABLE,
			TranslateString("ImGuiOverlays", "Save state selector is unavailable without a valid game serial."), 2.0f);
		return;
	}

	s_open_time = 0.0f;
	s_close_time = close_time;
	if (s_open)
		return;

	if (!s_placeholder_texture)
		s_placeholder_texture = FullscreenUI::Kit::LoadTexture("fullscreenui/no-save.png");

	// Puts both animations at rest at 0, so that a motion cut short by the last closing doesn't
	// carry on.
	s_scroll_animation.current = s_scroll_animation.start = s_scroll_animation.target = 0.0f;
	s_highlight_animation.current = s_highlight_animation.start = s_highlight_animation.target = 0.0f;
	s_open = true;
	RefreshList(serial, GSGetVMQueries().disc_crc());

	s_load_legend = MakeLegend("LoadStateFromSlot", "Load");
	s_save_legend = MakeLegend("SaveStateToSlot", "Save");
	s_prev_legend = MakeLegend("PreviousSaveStateSlot", "Select Previous");
	s_next_legend = MakeLegend("NextSaveStateSlot", "Select Next");
	s_close_legend = MakeLegend("OpenPauseMenu", "Close Menu");
}

bool SaveStateSelectorUI::IsOpen()
{
	return s_open;
}

void SaveStateSelectorUI::Close()
{
	CloseSelector();
}

// Closes first, so that no later draw uses the slots while their textures are gone. The
// placeholder is dropped too, and the next Open loads it again.
void SaveStateSelectorUI::DestroyTextures()
{
	CloseSelector();
	for (ListEntry& entry : s_slots)
		SaveStateSelectorUI::Internal::RecycleTexture(entry.preview_texture);
	s_placeholder_texture.reset();
}

// Recycles every preview before rebuilding, so a slot that leaves the loop early has a null
// texture and is drawn with the placeholder. Title and file name are set even for an empty slot.
void SaveStateSelectorUI::RefreshList(const std::string& serial, u32 crc)
{
	for (ListEntry& entry : s_slots)
		SaveStateSelectorUI::Internal::RecycleTexture(entry.preview_texture);

	for (u32 i = 0; i < NUM_SLOTS; i++)
	{
		ListEntry& entry = s_slots[i];
		const s32 slot = static_cast<s32>(i + 1);
		const std::string path = GSGetVMQueries().save_state_file_name(serial, crc, slot, false);
		entry.title = fmt::format(fmt::runtime(TranslateString("ImGuiOverlays", "Save Slot {0}")), slot);
		entry.filename = std::string(Path::GetFileName(path));

		FILESYSTEM_STAT_DATA sd;
		if (!FileSystem::StatFile(path.c_str(), &sd))
		{
			entry.summary = TranslateString("ImGuiOverlays", "No save present in this slot");
			continue;
		}
		// Set before the screenshot is read, so a save whose picture can't be read or uploaded
		// still shows its time.
		entry.summary = GetSaveStateTimestampSummary(static_cast<time_t>(sd.modification_time));

		u32 width, height;
		std::vector<u32> pixels;
		if (!GSGetVMQueries().read_save_state_screenshot(path, &width, &height, &pixels))
			continue;
		// A texture per slot no larger than the selector shows it.
		const float scale = ImGuiManager::GetGlobalScale();
		// Limits are rounded up to whole pixels: at a scale of 1.25 they are 160x120. The size is
		// taken at refresh, so a later change of scale stretches the existing texture until the
		// next refresh.
		ShrinkToFit(&width, &height, &pixels, static_cast<u32>(std::ceil(kPreviewWidth * scale)),
			static_cast<u32>(std::ceil(kPreviewHeight * scale)));
		GSTexture* texture = g_gs_device
			? g_gs_device->CreateTexture(static_cast<int>(width), static_cast<int>(height), 1, GSTexture::Format::RGBA8)
			: nullptr;
		// The pitch is in bytes, four for each pixel. A failed upload gives the new texture back
		// before moving on, since no entry holds it yet.
		if (!texture ||
			!texture->Update(
				GSVector4i(0, 0, static_cast<int>(width), static_cast<int>(height)), pixels.data(), static_cast<int>(width * 4)))
		{
			SaveStateSelectorUI::Internal::RecycleTexture(texture);
			Console.Error("Failed to upload save state image to GPU");
			continue;
		}
		entry.preview_texture = texture;
	}
}

// Picks the wording by age: 45 gives seconds, 3725 gives 1 hour and 2 minutes, and 90000 gives 1
// day. Divisions truncate, so 119 seconds reads as 1 minute.
std::string SaveStateSelectorUI::GetSaveStateTimestampSummary(const time_t& modification_time)
{
	std::tm local = {};
	localtime_r(&modification_time, &local);
	// std::mktime may rewrite its argument, so it works on a copy and the formatted fields stay as
	// localtime_r gave them.
	std::tm copy = local;
	const time_t diff = Now() - std::mktime(&copy);
	const auto text = [](std::string_view s) { return TranslateString("ImGuiOverlays", s); };
	if (diff < 0)
		return fmt::format(fmt::runtime(text("Saved in the future at {0:%H:%M} on {0:%a} {0:%Y/%m/%d}")), local);
	if (diff < 5)
		return TranslateString("ImGuiOverlays", "Saved just now");
	if (diff < 60)
		return fmt::format(fmt::runtime(text("Saved {} seconds ago")), diff);
	if (diff < 3600)
		return fmt::format(fmt::runtime(text("Saved {0} minutes ago at {1:%H:%M}")), diff / 60, local);
	if (diff < 86400)
		return fmt::format(
			fmt::runtime(text("Saved {0} hours, {1} minutes ago at {2:%H:%M}")), diff / 3600, (diff / 60) % 60, local);
	return fmt::format(fmt::runtime(text("Saved {0} days ago at {1:%H:%M} on {1:%a} {1:%Y/%m/%d}")), diff / 86400, local);
}

void SaveStateSelectorUI::ShowSlotOSDMessage()
{
	const s32 slot = s_current_slot.load(std::memory_order_acquire) + 1;
	const std::string path =
		GSGetVMQueries().save_state_file_name(GSGetVMQueries().disc_serial(), GSGetVMQueries().disc_crc(), slot, false);
	const std::string date = FileSummary(path).value_or(TranslateString("Hotkeys", "no save yet"));
	Host::AddIconOSDMessage("ShowSlotOSDMessage", ICON_SEARCH,
		fmt::format(fmt::runtime(TranslateString("Hotkeys", "Save slot {0} selected ({1}).")), slot, date), 2.5f);
}

Animation& SaveStateSelectorUI::Internal::GetScrollAnimation()
{
	return s_scroll_animation;
}
Animation& SaveStateSelectorUI::Internal::GetHighlightAnimation()
{
	return s_highlight_animation;
}
s32 SaveStateSelectorUI::Internal::GetCurrentSlot()
{
	return s_current_slot.load(std::memory_order_acquire);
}
// Expects an index from 0 to NUM_SLOTS - 1. Another value matches no row while drawing, so nothing
// is highlighted or scrolled into view.
void SaveStateSelectorUI::Internal::SetCurrentSlot(s32 slot)
{
	s_current_slot.store(slot, std::memory_order_release);
}
// Gives access to the live array. A preview pointer taken from it is good only until the next
// RefreshList or DestroyTextures.
std::array<SaveStateSelectorUI::ListEntry, SaveStateSelectorUI::NUM_SLOTS>& SaveStateSelectorUI::Internal::GetSlots()
{
	return s_slots;
}
GSTexture* SaveStateSelectorUI::Internal::GetPlaceholderTexture()
{
	return s_placeholder_texture.get();
}
float SaveStateSelectorUI::Internal::GetOpenTime()
{
	return s_open_time;
}
float SaveStateSelectorUI::Internal::GetCloseTime()
{
	return s_close_time;
}
void SaveStateSelectorUI::Internal::SetClock(time_t (*now)())
{
	s_clock = now;
}
// Starts the countdown again but keeps the limit that Open was given.
void SaveStateSelectorUI::Internal::RestartOpenTime()
{
	s_open_time = 0.0f;
}

// Takes the pointer by reference and nulls it, so a second call on the same entry does nothing. A
// null texture is accepted.
void SaveStateSelectorUI::Internal::RecycleTexture(GSTexture*& texture)
{
	if (texture && g_gs_device)
		g_gs_device->Recycle(texture);
	texture = nullptr;
}

// DrawSaveStateSelector calls this last, so the selector appears for at least one frame even with
// a limit of 0, and the legends aren't cleared while they are being drawn.
void SaveStateSelectorUI::Internal::AdvanceOpenTime(float seconds)
{
	s_open_time += seconds;
	if (s_open_time >= s_close_time)
		CloseSelector();
}

std::array<std::string, 5> SaveStateSelectorUI::Internal::GetLegends()
{
	return {s_load_legend, s_save_legend, s_prev_legend, s_next_legend, s_close_legend};
}

void ImGuiOverlays::DrawSaveStateSelector()
{
	if (!s_open)
		return;

	const float scale = ImGuiManager::GetGlobalScale();
	const float pad = 10.0f * scale;
	const float frame_time = ImGui::GetIO().DeltaTime;

	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, pad);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pad, pad));
	ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.11f, 0.15f, 0.17f, 0.8f));
	ImGui::SetNextWindowSize(ImVec2(600.0f * scale, 430.0f * scale), ImGuiCond_Always);
	ImGui::SetNextWindowPos(
		ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));

	// ImGui 1.86's values of the effects named: no title bar, scrollbar, mouse or navigation input,
	// no focus on appearing.
	constexpr ImGuiWindowFlags window_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
		ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
	// The list gets its scrollbar back, and has no background so that the parent's translucent one
	// isn't laid on twice.
	constexpr ImGuiWindowFlags list_flags = (window_flags & ~ImGuiWindowFlags_NoScrollbar) | ImGuiWindowFlags_NoBackground;
	constexpr ImGuiWindowFlags legend_flags = list_flags | ImGuiWindowFlags_NoScrollbar;

	if (ImGui::Begin("##save_state_selector", nullptr, window_flags))
	{
		// A negative height leaves that much room free at the bottom: four text lines for the
		// legend below.
		ImGui::BeginChild("##item_list", ImVec2(0.0f, -4.0f * ImGui::GetTextLineHeightWithSpacing()), false, list_flags);
		{
			const float item_width = std::floor(600.0f * scale - 2.0f * pad - ImGui::GetStyle().ScrollbarSize);
			const float item_height = std::floor(96.0f * scale + 2.0f * pad);
			const ImVec2 preview_size(kPreviewWidth * scale, kPreviewHeight * scale);
			// Read once, so the whole pass works on one slot even if SetCurrentSlot stores another
			// meanwhile.
			const s32 current_slot = s_current_slot.load(std::memory_order_acquire);
			ImGuiWindow* list = ImGui::GetCurrentWindow();

			for (u32 i = 0; i < SaveStateSelectorUI::NUM_SLOTS; i++)
			{
				const float top = item_height * static_cast<float>(i);
				const SaveStateSelectorUI::ListEntry& entry = s_slots[i];

				if (static_cast<s32>(i) == current_slot)
				{
					ImGui::SetCursorPosY(top);
					const ImVec2 p_start = ImGui::GetCursorScreenPos();
					const ImRect item_rect(p_start, ImVec2(p_start.x + item_width, p_start.y + item_height));
					const ImRect& clip = list->ClipRect;
					if (!clip.Contains(item_rect))
					{
						const float scroll = ImGui::GetScrollY();
						// Moves just far enough to bring the row inside. With a clip area from 100
						// to 400, a row from 420 to 536 adds 136 to the scroll, and a row starting
						// at 40 takes 60 away.
						const float new_target = item_rect.Min.y < clip.Min.y ? scroll - (clip.Min.y - item_rect.Min.y)
																			  : scroll + (item_rect.Max.y - clip.Max.y);
						// As the list scrolls, the row's position shifts by the same amount, so
						// the target stays put. Restarting only on a changed target lets the
						// motion finish.
						if (new_target != s_scroll_animation.target)
							StartAnimation(s_scroll_animation, scroll, new_target, 0.25f);
					}
					if (StepAnimation(s_scroll_animation, frame_time))
						ImGui::SetScrollY(s_scroll_animation.current);

					StepAnimation(s_highlight_animation, frame_time);
					// The row's screen position changes with the selection and with scrolling, so
					// the highlight sets off again from wherever it is now.
					if (p_start.y != s_highlight_animation.target)
						StartAnimation(s_highlight_animation, s_highlight_animation.current, p_start.y, 0.15f);
					ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p_start.x, s_highlight_animation.current),
						ImVec2(p_start.x + item_width, s_highlight_animation.current + item_height),
						ImGui::GetColorU32(ImVec4(0.22f, 0.30f, 0.34f, 0.9f)), pad);
				}

				// The placeholder can be null as well, in which case the row has text only.
				GSTexture* preview = entry.preview_texture ? entry.preview_texture : s_placeholder_texture.get();
				if (preview)
				{
					ImGui::SetCursorPos(ImVec2(pad, top + pad));
					ImGui::Image(preview->GetNativeHandle(), preview_size, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
				}

				ImGui::SetCursorPosY(top + pad);
				const float indent = 2.0f * pad + 128.0f * scale;
				ImGui::Indent(indent);
				ImGui::TextUnformatted(entry.title.c_str(), entry.title.c_str() + entry.title.size());
				ImGui::TextUnformatted(entry.summary.c_str(), entry.summary.c_str() + entry.summary.size());
				ImGuiAdapter::PushFont(ImGuiManager::GetFixedFont(), ImGuiManager::GetFontSizeStandard());
				ImGui::TextUnformatted(entry.filename.c_str(), entry.filename.c_str() + entry.filename.size());
				ImGuiAdapter::PopFont();
				ImGui::Unindent(indent);

				ImGui::SetCursorPosY(top);
				// Claims the full row whatever its contents took up, so the list's scroll range
				// covers every slot.
				ImGui::ItemSize(ImVec2(item_width, item_height));
			}
		}
		ImGui::EndChild();

		ImGui::BeginChild("##legend", ImVec2(0.0f, 0.0f), false, legend_flags);
		ImGui::SetCursorPosX(pad);
		if (ImGui::BeginTable("table", 2))
		{
			// The two columns fill from left to right, so load sits beside previous and save
			// beside next, with close on a third row. GetLegends returns a different order.
			for (const std::string* legend : {&s_load_legend, &s_prev_legend, &s_save_legend, &s_next_legend, &s_close_legend})
			{
				ImGui::TableNextColumn();
				ImGui::TextUnformatted(legend->c_str(), legend->c_str() + legend->size());
			}
			ImGui::EndTable();
		}
		ImGui::EndChild();
	}
	// ImGui wants End and EndChild whatever Begin and BeginChild returned, while EndTable is
	// called only after a BeginTable that returned true.
	ImGui::End();
	ImGui::PopStyleColor();
	ImGui::PopStyleVar(2);

	SaveStateSelectorUI::Internal::AdvanceOpenTime(frame_time);
}
