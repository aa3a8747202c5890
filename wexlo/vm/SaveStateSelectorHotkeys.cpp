// The save-state selector's slot hotkeys: moving the selection (on the caller's thread, opening the
// selector on the GS thread), loading and saving the current slot on the CPU thread, and forgetting
// the list when the game goes.
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"

#include "common/Error.h"
#include "wexlo/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <string>

namespace
{
	void SelectSlot(s32 slot, bool open_selector)
	{
		SaveStateSelectorUI::Internal::SetCurrentSlot(slot);
		if (!open_selector)
		{
			SaveStateSelectorUI::ShowSlotOSDMessage();
			return;
		}
		ZADA::RunOnGSThread(
			[]
			{
				if (!SaveStateSelectorUI::IsOpen())
					SaveStateSelectorUI::Open(SaveStateSelectorUI::DEFAULT_OPEN_TIME);
				SaveStateSelectorUI::Internal::RestartOpenTime();
			});
	}
} // namespace

void SaveStateSelectorUI::SelectNextSlot(bool open_selector)
{
	const s32 slot = Internal::GetCurrentSlot();
	SelectSlot(slot >= static_cast<s32>(NUM_SLOTS) - 1 ? 0 : slot + 1, open_selector);
}

void SaveStateSelectorUI::SelectPreviousSlot(bool open_selector)
{
	const s32 slot = Internal::GetCurrentSlot();
	SelectSlot(slot <= 0 ? static_cast<s32>(NUM_SLOTS) - 1 : slot - 1, open_selector);
}

void SaveStateSelectorUI::LoadCurrentSlot()
{
	const s32 slot = Internal::GetCurrentSlot() + 1;
	Host::RunOnCPUThread(
		[slot]()
		{
			Error error;
			if (!VMManager::LoadStateFromSlot(slot, false, &error))
				FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, false);
		});
}

void SaveStateSelectorUI::LoadCurrentBackupSlot()
{
	const s32 slot = Internal::GetCurrentSlot() + 1;
	Host::RunOnCPUThread(
		[slot]()
		{
			Error error;
			if (!VMManager::LoadStateFromSlot(slot, true, &error))
				FullscreenUI::ReportStateLoadError(error.GetDescription(), slot, true);
		});
}

void SaveStateSelectorUI::SaveCurrentSlot()
{
	const s32 slot = Internal::GetCurrentSlot() + 1;
	Host::RunOnCPUThread(
		[slot]()
		{
			VMManager::SaveStateToSlot(
				slot, true, [slot](const std::string& error) { FullscreenUI::ReportStateSaveError(error, slot); });
		});
}

void SaveStateSelectorUI::Clear()
{
	// The list belongs to the GS thread, which may be drawing it or reading it anew right now: the
	// previews and the texts are dropped there, never from the caller's thread.
	ZADA::RunOnGSThread(
		[]()
		{
			for (ListEntry& entry : Internal::GetSlots())
			{
				Internal::RecycleTexture(entry.preview_texture);
				entry.title.clear();
				entry.summary.clear();
				entry.filename.clear();
			}
		});
	Internal::SetCurrentSlot(0);
}
