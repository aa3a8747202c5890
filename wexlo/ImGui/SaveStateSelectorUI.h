// The quick save-state selector of the overlay: ten slots of the running disc with their times, file
// names and screenshots, the current slot, the key legend, and the slot hotkeys that load, save and
// move the selection. The overlay pass draws it while it is open (ImGuiOverlays).
//
// Open, Close, DestroyTextures and the window run on the GS thread; the slot hotkeys on the caller's
// thread, posting to the GS thread (ZADA::RunOnGSThread) and loads and saves to the CPU thread
// (Host::RunOnCPUThread).
#pragma once

#include "common/Types.h"

#include <array>
#include <ctime>
#include <string>

class GSTexture;

namespace SaveStateSelectorUI
{
	inline constexpr u32 NUM_SLOTS = 10;
	// How long the hotkeys keep the selector up after their last press.
	inline constexpr float DEFAULT_OPEN_TIME = 5.0f;

	struct ListEntry
	{
		std::string title;
		std::string summary;
		std::string filename;
		GSTexture* preview_texture = nullptr; // owned; recycled to the device
	};

	// Shows the selector for `close_time` seconds of frame time; an open selector only restarts its
	// time. Without a disc serial it says it is unavailable and stays closed.
	void Open(float close_time = DEFAULT_OPEN_TIME);
	bool IsOpen();
	// Hides it; the list and its textures stay.
	void Close();
	// Any thread: selects slot 1 and has the GS thread recycle the previews and empty the texts.
	void Clear();
	// GS thread, before the device goes: closes and drops every texture, the placeholder too.
	void DestroyTextures();

	void SelectNextSlot(bool open_selector);
	void SelectPreviousSlot(bool open_selector);
	void LoadCurrentSlot();
	void LoadCurrentBackupSlot();
	void SaveCurrentSlot();

	// Reads the ten slots' files of a disc into the list (GS thread).
	void RefreshList(const std::string& serial, u32 crc);
	// "Save slot N selected (...)." with the slot's time summary.
	void ShowSlotOSDMessage();
	// How long ago a state was saved, in words, from the local time of `modification_time`.
	std::string GetSaveStateTimestampSummary(const time_t& modification_time);

	// What the overlay's window reads and moves, and what tests look at.
	namespace Internal
	{
		// One eased move of a value: each step adds the frame time to `elapsed` and sets `current` to
		// start + (target - start) x min(1 - 2^(-8 elapsed / duration) + 0.05, 1).
		struct Animation
		{
			float current = 0.0f;
			float start = 0.0f;
			float target = 0.0f;
			float elapsed = 0.0f;
			float duration = 1.0f;
		};
		Animation& GetScrollAnimation();
		Animation& GetHighlightAnimation();

		s32 GetCurrentSlot(); // 0-based
		void SetCurrentSlot(s32 slot);
		std::array<ListEntry, NUM_SLOTS>& GetSlots();
		// Recycles a texture to the current device (GS thread) and forgets it.
		void RecycleTexture(GSTexture*& texture);
		void RestartOpenTime();
		GSTexture* GetPlaceholderTexture();
		float GetOpenTime();
		float GetCloseTime();
		// Adds a frame's time to the open time and closes the selector once it reaches the close time.
		void AdvanceOpenTime(float seconds);
		// Load, save, select previous, select next, close.
		std::array<std::string, 5> GetLegends();

		// The clock of the time summaries (null: the C library's time()).
		void SetClock(time_t (*now)());
	} // namespace Internal
} // namespace SaveStateSelectorUI
