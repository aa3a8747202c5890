// The save-state selector: the cards of a game's slot states with their screenshots, drawn as a grid
// in a modal popup with an options popup per card, or, for a game's resume state, as a small dialog;
// the loads and saves it hands to the CPU thread; the achievements windows' entry points; and the
// reports of a failed load or save.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/SaveState.h"
#include "wexlo/VMManager.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace
{
	using FullscreenUI::MainWindowType;
	using FullscreenUI::SaveStateListEntry;
	using ImGuiAdapter::Key;
	using ImGuiFullscreen::FooterItem;
	using ImGuiFullscreen::LayoutScale;

	// Slots run from 1 to 10 inclusive, so the resume slot below can't collide with a numbered
	// one.
	constexpr s32 MAX_SAVE_STATE_SLOTS = 10;
	constexpr s32 RESUME_STATE_SLOT = -1;

	// The cards in display order, each owning its preview texture. Before entries go away, their
	// textures are released to the texture cleanup queue, as ClearSaveStateEntryList does.
	std::vector<SaveStateListEntry> s_save_state_selector_slots;
	bool s_save_state_selector_open = false;
	// Decides which cards PopulateSaveStateListEntries builds, so it must be set before that call.
	bool s_save_state_selector_loading = true;
	// Set when the list holds the single resume state of a game rather than its numbered slots.
	bool s_save_state_selector_resuming = false;
	// The index of the card whose options popup is open, or -1 for none.
	s32 s_save_state_selector_submenu_index = -1;
	// Set when the selector was opened for a game in the list, and empty when it was opened over
	// the running game. DoLoadState uses it to decide what to boot or which disc to insert.
	std::string s_save_state_selector_game_path;

	const char* FSUI_CSTR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	void QueueWindowChanged()
	{
		ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
	}

	std::string LocalTimeString(time_t t)
	{
		return FullscreenUI::TimeToPrintableString(t);
	}

	// A card's visible title is kept to 64 characters.
	std::string ShortName(std::string name)
	{
		if (name.size() > 64)
			name.resize(64);
		return name;
	}

	std::string_view VisibleTitle(const std::string& title)
	{
		// Cuts a title before its identifier suffix: "Save Slot 3##game_slot_3" gives "Save Slot
		// 3". Without a '#' the whole title is returned. The view points into the title and must
		// not outlive it.
		return std::string_view(title).substr(0, title.find('#'));
	}

	// Puts the selector back to closed and empty. The game path goes too, so a load has to be
	// started before this runs, and references to entries are invalid afterwards. The resume
	// dialog passes true, which leaves the options index as it was.
	void ResetSelectorState(bool keep_submenu_index)
	{
		FullscreenUI::ClearSaveStateEntryList();
		s_save_state_selector_open = false;
		if (!keep_submenu_index)
			s_save_state_selector_submenu_index = -1;
		s_save_state_selector_loading = false;
		s_save_state_selector_resuming = false;
		s_save_state_selector_game_path = {};
	}

	// Where the interface goes once the selector has closed without loading or saving: back to the
	// pause menu it was opened from, or the main window.
	void ReturnFromSelector()
	{
		// Both conditions are needed: the VM may have gone while the selector was up, and then
		// there is no pause menu to return to.
		if (VMManager::HasValidVM() && FullscreenUI::Internal::WasPauseMenuOpen())
		{
			FullscreenUI::Internal::SetCurrentMainWindow(MainWindowType::PauseMenu);
			QueueWindowChanged();
		}
		else
		{
			FullscreenUI::ReturnToMainWindow();
		}
	}

	void CloseSelectorAndReturn()
	{
		ResetSelectorState(false);
		ReturnFromSelector();
	}

	// The state was handed to the CPU thread: the selector closes and the game shows.
	void CloseSelectorAfterAction()
	{
		ResetSelectorState(false);
		FullscreenUI::ReturnToMainWindow();
	}

	// What the chosen card does.
	void ActOnEntry(const SaveStateListEntry& entry, bool is_loading)
	{
		// Runs before the selector is reset, since it reads the entry and DoLoadState copies the
		// selector's game path.
		if (is_loading)
			FullscreenUI::DoLoadState(entry.path, entry.slot, false);
		else
			FullscreenUI::DoSaveState(entry.slot);
	}

	// The options popup of one card; true when it ended the selector's drawing.
	bool DrawStateOptions(s32 index, bool is_loading)
	{
		using namespace ImGuiFullscreen;
		// The reference dies once the selector is reset or the card is erased, so nothing after
		// those points may read it; the ended flag keeps the later buttons from being handled
		// after a reset.
		SaveStateListEntry& entry = s_save_state_selector_slots[static_cast<size_t>(index)];
		bool ended = false;

		PushResetLayout();
		PushFont(g_large_font);
		ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
		ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
		ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
		ImGui::PushStyleColor(ImGuiCol_TitleBg, UIPrimaryDarkColor);
		ImGui::PushStyleColor(ImGuiCol_TitleBgActive, UIPrimaryColor);
		ImGui::PushStyleColor(ImGuiCol_PopupBg, UIPopupBackgroundColor);

		// Read after the style pushes, so the frame padding in the height below is the one just
		// pushed.
		const ImGuiStyle& style = ImGui::GetStyle();
		// Three buttons of 46 units, a title bar of one large line with its frame padding, and the
		// window padding above and below.
		const float height =
			3.0f * LayoutScale(46.0f) + g_large_font.second + 2.0f * style.FramePadding.y + 2.0f * style.WindowPadding.y;
		ImGui::SetNextWindowSize(ImVec2(LayoutScale(600.0f), height));
		ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
			ImGuiCond_Always, ImVec2(0.5f, 0.5f));
		// Requested again in every frame while the card's index is set. Closing the popup
		// therefore also needs the index cleared, or the next frame would open it again.
		ImGui::OpenPopup(entry.title.c_str());

		bool open = true;
		if (ImGui::BeginPopupModal(
				entry.title.c_str(), &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
		{
			// The pushed text colour is for the title bar; the buttons inside use the background's
			// text colour, popped before EndPopup.
			ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);
			BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

			// Hardcore mode disables the load button but has no bearing on saving.
			const bool act = is_loading ? ActiveButton(fmt::format("{} {}", "\uF07C", FSUI_CSTR("Load State")).c_str(), false,
											  !Achievements::IsHardcoreModeActive(), MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font)
										: ActiveButton(fmt::format("{} {}", "\uF07C", FSUI_CSTR("Save State")).c_str(), false,
											  true, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
			if (act)
			{
				// The order matters: the action reads the entry and the game path, and closing the
				// selector destroys both.
				ActOnEntry(entry, is_loading);
				CloseSelectorAfterAction();
				ended = true;
			}

			if (!ended &&
				ActiveButton(fmt::format("{} {}", "\uF1F8", FSUI_CSTR("Delete Save")).c_str(), false, true,
					MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			{
				const std::string visible(VisibleTitle(entry.title));
				// A file that is already gone gets a toast and nothing else: the card stays and so
				// does the popup.
				if (!FileSystem::FileExists(entry.path.c_str()))
				{
					ShowToast("\uF071", fmt::format(fmt::runtime(FSUI_CSTR("{} does not exist.")), visible), 10.0f);
				}
				else if (FileSystem::DeleteFilePath(entry.path.c_str()))
				{
					ShowToast("\uF1F8", fmt::format(fmt::runtime(FSUI_CSTR("{} deleted.")), visible), 10.0f);
					// When loading, a card without a file has no use and is removed. When saving,
					// the slot remains a valid target, so its card turns into a placeholder and
					// the list keeps its length.
					if (is_loading)
					{
						// The texture is released to the cleanup queue first, so that erasing the
						// entry does not destroy it directly.
						FullscreenUI::Internal::QueueTextureCleanup(entry.preview_texture.release());
						s_save_state_selector_slots.erase(s_save_state_selector_slots.begin() + index);
					}
					else
					{
						FullscreenUI::InitializePlaceholderSaveStateListEntry(&entry, entry.slot);
					}
					// Can happen only when loading, after the last card was deleted. There is
					// nothing left to choose, so the whole selector closes.
					if (s_save_state_selector_slots.empty())
					{
						CloseSelectorAfterAction();
						ended = true;
					}
					else
					{
						ImGui::CloseCurrentPopup();
						// Makes the block below clear the index. After an erase that index would
						// name the next card, whose options would otherwise pop up.
						open = false;
					}
				}
				else
				{
					ShowToast("\uF071", fmt::format(fmt::runtime(FSUI_CSTR("Failed to delete {}.")), visible), 10.0f);
					ImGui::CloseCurrentPopup();
					open = false;
				}
			}

			if (!ended &&
				ActiveButton(fmt::format("{} {}", "\uF2D3", FSUI_CSTR("Close Menu")).c_str(), false, true,
					MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			{
				ImGui::CloseCurrentPopup();
				open = false;
			}

			EndMenuButtons();
			ImGui::PopStyleColor();
			ImGui::EndPopup();
		}

		// After a reset the index is already -1 and the next window has its own focus handling, so
		// this covers just the return from the popup to the cards.
		if (!open && !ended)
		{
			s_save_state_selector_submenu_index = -1;
			QueueWindowChanged();
		}

		// Every path reaches these pops, as there is no early return above. They must match the
		// four colours and three variables pushed at the start.
		ImGui::PopStyleColor(4);
		ImGui::PopStyleVar(3);
		PopFont();
		PopResetLayout();
		return ended;
	}

	// The glyph of the button that confirms, which is B instead of A when the navigation buttons
	// are swapped; CancelGlyph gives the other one.
	const char* ConfirmGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_b : g.button_a;
	}
	const char* CancelGlyph(const ImGuiFullscreen::GamepadGlyphs& g)
	{
		return ImGuiAdapter::GetNavSwapGamepadButtons() ? g.button_a : g.button_b;
	}

	// Tells the player which inputs the cards react to, for a gamepad or for a keyboard. The
	// options glyph follows the north and west button swap, separately from the swap of confirm
	// and cancel.
	void SetSelectorFooter()
	{
		if (ImGuiFullscreen::IsGamepadInputSource())
		{
			const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
			const std::array items = {FooterItem(g.dpad, FSUI_CSTR("Select State")),
				FooterItem(ImGuiManager::IsGamepadNorthWestSwapped() ? g.button_y : g.button_x, FSUI_CSTR("Options")),
				FooterItem(ConfirmGlyph(g), FSUI_CSTR("Load/Save State")), FooterItem(CancelGlyph(g), FSUI_CSTR("Cancel"))};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
		else
		{
			const std::array items = {FooterItem("\u23F5\u23F7\u23F4\u23F6", FSUI_CSTR("Select State")),
				FooterItem("\u2460", FSUI_CSTR("Options")), FooterItem("\u242E", FSUI_CSTR("Load/Save State")),
				FooterItem("\u242F", FSUI_CSTR("Cancel"))};
			ImGuiFullscreen::SetFullscreenFooterText(items);
		}
	}

	// A state-error report on the GS thread: the dialog, pausing a running VM until it closes, or the
	// on-screen message when no dialog is wanted or the interface cannot start.
	void ShowStateErrorDialog(std::string title, const std::string& message)
	{
		ImGuiFullscreen::InfoMessageDialogCallback on_close;
		// Only a VM found running is paused and later resumed. One that was already paused gets no
		// close callback, so dismissing the dialog does not start it.
		if (VMManager::GetState() == VMState::Running)
		{
			Host::RunOnCPUThread([]() { VMManager::SetPaused(true); }, false);
			on_close = []() { Host::RunOnCPUThread([]() { VMManager::SetPaused(false); }, false); };
		}
		ImGuiFullscreen::OpenInfoMessageDialog(
			fmt::format("{} {}", "\uF071", title), message, std::move(on_close), "\uF2D3 Close");
	}

	bool WantsStateErrorDialog()
	{
		// The setting is tested first, so the interface is not started for someone who has turned
		// the dialogs off.
		return Host::GetBaseBoolSettingValue("UI", "PromptOnStateLoadSaveFailure", true) &&
			ImGuiManager::InitializeFullscreenUI();
	}
} // namespace

namespace FullscreenUI
{
	void PostStateLoadErrorReport(const std::string& message, std::optional<s32> slot, bool backup);
	void PostStateSaveErrorReport(const std::string& message, std::optional<s32> slot);
} // namespace FullscreenUI

// Describes a slot without a file: empty path, timestamp 0 and no preview. It may be applied to an
// entry already in use, as after a delete, so an existing texture is queued for cleanup.
void FullscreenUI::InitializePlaceholderSaveStateListEntry(SaveStateListEntry* li, s32 slot)
{
	const std::string name = ShortName(fmt::format(fmt::runtime(FSUI_CSTR("Save Slot {0}")), slot));
	// The suffix after ## keeps the identifier distinct per slot. The name is shortened before it
	// is added, so the 64 character cut can't remove it.
	li->title = fmt::format("{}##game_slot_{}", name, slot);
	li->summary = FSUI_CSTR("No save present in this slot.");
	li->path = {};
	li->timestamp = 0;
	li->slot = slot;
	if (li->preview_texture)
		Internal::QueueTextureCleanup(li->preview_texture.release());
}

// Fills the entry from the slot's file and returns whether that file exists. On false the entry is
// still usable, as a placeholder. A missing or unreadable screenshot does not change the result,
// because the state itself can still be loaded.
bool FullscreenUI::InitializeSaveStateListEntry(
	SaveStateListEntry* li, const std::string& /*title*/, const std::string& serial, u32 crc, s32 slot, bool backup)
{
	std::string path = VMManager::GetSaveStateFileName(serial, crc, slot, backup);
	FILESYSTEM_STAT_DATA sd;
	if (path.empty() || !FileSystem::StatFile(path.c_str(), &sd))
	{
		InitializePlaceholderSaveStateListEntry(li, slot);
		return false;
	}

	const std::string name =
		ShortName(fmt::format(fmt::runtime(FSUI_CSTR("{0} Slot {1}")), backup ? "Backup Save" : "Save", slot));
	li->title = fmt::format("{}##game_slot_{}", name, slot);
	li->summary = fmt::format(fmt::runtime(FSUI_CSTR("Saved {}")), LocalTimeString(static_cast<time_t>(sd.modification_time)));
	li->slot = slot;
	li->timestamp = static_cast<time_t>(sd.modification_time);
	// The local path is moved from here on, so the screenshot is read through li->path.
	li->path = std::move(path);
	// Drops the previous picture before a new one is tried, so a failed upload can't leave the old
	// state's image on the card.
	if (li->preview_texture)
		Internal::QueueTextureCleanup(li->preview_texture.release());

	u32 width = 0, height = 0;
	std::vector<u32> pixels;
	// Needs the graphics device, so this part belongs on the GS thread. Without a device or a
	// picture the preview stays null and the cards show the placeholder texture.
	if (SaveState_ReadScreenshot(li->path, &width, &height, &pixels) && g_gs_device)
	{
		GSTexture* texture =
			g_gs_device->CreateTexture(static_cast<int>(width), static_cast<int>(height), 1, GSTexture::Format::RGBA8);
		// The last argument is the row pitch in bytes: a picture 640 pixels wide has rows of 2560
		// bytes.
		if (texture &&
			texture->Update(GSVector4i(0, 0, static_cast<int>(width), static_cast<int>(height)), pixels.data(),
				static_cast<int>(width * sizeof(u32))))
		{
			li->preview_texture.reset(texture);
		}
		else
		{
			Console.Error("Failed to upload save state image to GPU");
			// The entry has not taken ownership yet at this point, so the texture has to be given
			// back to the device here.
			if (texture)
				g_gs_device->Recycle(texture);
		}
	}
	return true;
}

// Replaces the list and returns its length. For loading, only slots with a file appear, each
// followed by its backup: files in slots 2 and 5 and a backup of 2 give three cards, in the order
// 2, backup of 2, 5. For saving, all ten slots appear, without backups.
u32 FullscreenUI::PopulateSaveStateListEntries(const std::string& title, const std::string& serial, u32 crc)
{
	ClearSaveStateEntryList();
	for (s32 slot = 1; slot <= MAX_SAVE_STATE_SLOTS; slot++)
	{
		SaveStateListEntry li;
		// The initialiser stands first so that it always runs; when it returns false, li holds the
		// placeholder that a save list keeps and a load list drops.
		if (InitializeSaveStateListEntry(&li, title, serial, crc, slot) || !s_save_state_selector_loading)
			s_save_state_selector_slots.push_back(std::move(li));
		if (s_save_state_selector_loading)
		{
			SaveStateListEntry backup;
			if (InitializeSaveStateListEntry(&backup, title, serial, crc, slot, true))
				s_save_state_selector_slots.push_back(std::move(backup));
		}
	}
	return static_cast<u32>(s_save_state_selector_slots.size());
}

// Textures are released to the cleanup queue before the entries are destroyed. Callers use this
// instead of clearing the vector themselves.
void FullscreenUI::ClearSaveStateEntryList()
{
	for (SaveStateListEntry& entry : s_save_state_selector_slots)
	{
		if (entry.preview_texture)
			Internal::QueueTextureCleanup(entry.preview_texture.release());
	}
	s_save_state_selector_slots.clear();
}

bool FullscreenUI::OpenSaveStateSelector(bool is_loading)
{
	// With an empty path DoLoadState leaves the current disc alone, which suits a selector opened
	// over the running game.
	s_save_state_selector_game_path = {};
	s_save_state_selector_loading = is_loading;
	s_save_state_selector_resuming = false;
	// A save list always has ten cards, so the toast and the false result below can be reached
	// only when loading.
	if (PopulateSaveStateListEntries(
			Internal::GetCurrentGameTitle(), Internal::GetCurrentDiscSerial(), Internal::GetCurrentDiscCRC()) > 0)
	{
		s_save_state_selector_open = true;
		return true;
	}
	ImGuiFullscreen::ShowToast("\uF0C7", FSUI_CSTR("No save states found."), 5.0f);
	return false;
}

bool FullscreenUI::OpenLoadStateSelectorForGame(const std::string& game_path)
{
	{
		// The entry points into the game list, so the lock is held while its title, serial and CRC
		// are used. It is released before the toast on failure.
		auto lock = GameList::GetLock();
		if (const GameList::Entry* entry = GameList::GetEntryForPath(game_path))
		{
			s_save_state_selector_loading = true;
			if (PopulateSaveStateListEntries(entry->title, entry->serial, entry->crc) > 0)
			{
				s_save_state_selector_open = true;
				s_save_state_selector_resuming = false;
				s_save_state_selector_game_path = game_path;
				return true;
			}
		}
	}
	// An unknown path and a game without states end here alike.
	ImGuiFullscreen::ShowToast("\uF0C7", FSUI_CSTR("No save states found."), 5.0f);
	return false;
}

bool FullscreenUI::OpenLoadStateSelectorForGameResume(const GameList::Entry* entry)
{
	// Built in a local first, so that a game without a resume state leaves the selector exactly as
	// it was.
	SaveStateListEntry li;
	if (!InitializeSaveStateListEntry(&li, entry->title, entry->serial, entry->crc, RESUME_STATE_SLOT))
		return false;

	// Must come before the fields are set, since it clears the list, the flags and the path that
	// follow.
	ResetSelectorState(false);
	s_save_state_selector_slots.push_back(std::move(li));
	s_save_state_selector_game_path = entry->path;
	s_save_state_selector_loading = true;
	s_save_state_selector_open = true;
	s_save_state_selector_resuming = true;
	return true;
}

// Loads a state into the running VM, or boots the game with it when there is none. The path alone
// chooses the file; slot and backup serve the error report.
void FullscreenUI::DoLoadState(std::string path, std::optional<s32> slot, bool backup)
{
	// The game path is copied into the task on the calling thread. Callers reset the selector
	// right after this returns, so the task must not read the shared variable.
	Host::RunOnCPUThread(
		[game_path = s_save_state_selector_game_path, path = std::move(path), slot, backup]()
		{
			if (VMManager::HasValidVM())
			{
				Error error;
				// A failed load returns before the disc is touched, so the game keeps its disc
				// along with its error report.
				if (!VMManager::LoadState(path.c_str(), &error))
				{
					ReportStateLoadError(error.GetDescription(), slot, backup);
					return;
				}
				// The state may belong to another game than the one running, so the disc follows
				// it. An empty path, or the disc already inserted, needs no change.
				if (!game_path.empty() && game_path != VMManager::GetDiscPath())
					VMManager::ChangeDisc(CDVD_SourceType::Iso, game_path);
				return;
			}

			VMBootParameters params;
			params.filename = game_path;
			params.save_state = path;
			DoVMInitialize(params, false);
		},
		false);
}

void FullscreenUI::DoSaveState(s32 slot)
{
	// The slot is captured by value in both lambdas, because they can run after this function has
	// returned.
	Host::RunOnCPUThread([slot]()
		{ VMManager::SaveStateToSlot(slot, true, [slot](const std::string& error) { ReportStateSaveError(error, slot); }); },
		false);
}

// Splits the width into whole columns and centres them. A width of 1000 with a pitch of 320 gives
// 3 columns and a left margin of 20, and a width of 1280 gives 4 and 0. A width below the pitch
// gives 0 columns, which the caller must handle. The pitch must not be 0.
FullscreenUI::Internal::SaveStateGrid FullscreenUI::Internal::ComputeSaveStateGrid(float width, float pitch)
{
	// The clamp comes before the cast, as converting a negative float to an unsigned integer is
	// undefined.
	const u32 columns = static_cast<u32>(std::max(0.0f, std::floor(width / pitch)));
	return {columns, (width - pitch * static_cast<float>(columns)) / 2.0f};
}

// Draws one frame of the grid and acts on its input. Each way out has to end the popup if it began
// and pop the five style variables before the selector is reset or left. Closing goes through
// CloseSelectorAndReturn, while a load or save goes through CloseSelectorAfterAction.
void FullscreenUI::DrawSaveStateSelector(bool is_loading)
{
	using namespace ImGuiFullscreen;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float footer = LayoutScale(34.0f);

	ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
	ImGui::SetNextWindowSize(ImVec2(display.x, display.y - footer));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
	ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);

	const char* window_title = is_loading ? FSUI_CSTR("Load State") : FSUI_CSTR("Save State");
	// Called in every frame, so the modal stays up for as long as this function is called.
	ImGui::OpenPopup(window_title);
	bool is_open = true;
	const bool shown = ImGui::BeginPopupModal(window_title, &is_open,
		ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
			ImGuiWindowFlags_NoBackground);
	if (!shown || !is_open)
	{
		// EndPopup may be called only when BeginPopupModal returned true, whereas the style
		// variables are popped in either case.
		if (shown)
			ImGui::EndPopup();
		ImGui::PopStyleVar(5);
		if (!is_open)
			CloseSelectorAndReturn();
		return;
	}

	// Comes to 48 units: 2, a 26 unit line and 10 above and below. The list starts at this height
	// and takes what is left above the footer.
	const float title_height = LayoutScale(2.0f) + LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f);
	ImVec4 title_colour = UIPrimaryColor;
	title_colour.w = 0.9f;
	ImGui::PushStyleColor(ImGuiCol_ChildBg, title_colour);
	bool closed = false;
	if (ImGui::BeginChild("state_titlebar", ImVec2(display.x, title_height), false, ImGuiWindowFlags_NavFlattened))
	{
		BeginNavBar(15.0f, 10.0f);
		if (NavButton("\u23CC", true, true, -1.0f, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
			closed = true;
		NavTitle(window_title, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
		EndNavBar();
	}
	ImGui::EndChild();
	ImGui::PopStyleColor();

	// Handled after the title bar's child has ended, so the only things left to unwind are the
	// popup and the style variables.
	if (closed)
	{
		ImGui::EndPopup();
		ImGui::PopStyleVar(5);
		CloseSelectorAndReturn();
		return;
	}

	ImVec4 list_colour = UIBackgroundColor;
	list_colour.w = 0.9f;
	ImGui::PushStyleColor(ImGuiCol_ChildBg, list_colour);
	ImGui::SetCursorPos(ImVec2(0.0f, title_height));

	bool ended = false;
	bool drew_options = false;
	if (s_save_state_selector_open)
	{
		const bool child_visible = ImGui::BeginChild(
			"state_list", ImVec2(display.x, display.y - footer - title_height), false, ImGuiWindowFlags_NavFlattened);
		if (child_visible)
		{
			BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

			const ImGuiStyle& style = ImGui::GetStyle();
			const float pitch = LayoutScale(320.0f);
			const float gap = LayoutScale(20.0f);
			// A card is 300 units wide, the pitch of 320 less the gap of 20. With a horizontal
			// frame padding of 15 units the picture is 270 wide and about 203 high.
			const float image_width = pitch - gap - 2.0f * style.FramePadding.x;
			const float image_height = image_width / 1.33f;
			const ImVec2 card_size(pitch - gap,
				image_height + 2.0f * style.FramePadding.y + LayoutScale(10.0f) + g_large_font.second + LayoutScale(4.0f) +
					g_medium_font.second);
			const Internal::SaveStateGrid grid = Internal::ComputeSaveStateGrid(ImGui::GetWindowWidth(), pitch);
			// A window narrower than one card yields 0 columns, and i % columns would then divide
			// by zero.
			const u32 columns = std::max(grid.columns, 1u);

			ImGuiWindow* window = ImGui::GetCurrentWindow();
			// The size is read again on each pass, because the options popup can delete a card
			// during the loop.
			for (u32 i = 0; i < s_save_state_selector_slots.size(); i++)
			{
				if (i == 0)
					ResetFocusHere();

				if (static_cast<s32>(i) == s_save_state_selector_submenu_index)
				{
					drew_options = true;
					// True means the list has been cleared, so the loop must stop before it looks
					// at a card again.
					if (DrawStateOptions(static_cast<s32>(i), is_loading))
					{
						ended = true;
						break;
					}
					// A delete may have taken this card away.
					if (i >= s_save_state_selector_slots.size())
						break;
				}

				// Tested after the options popup, so the popup is still handled when the list
				// itself has nothing to lay out.
				if (window->SkipItems)
					continue;

				// With 4 columns, card 5 falls in column 1 of the second row, at the left margin
				// plus one pitch. Column 0 starts a new row, one gap below the last.
				const u32 column = i % columns;
				if (column == 0)
					ImGui::SetCursorPos(ImVec2(grid.left_margin, ImGui::GetCursorPosY() + gap));
				else
					ImGui::SameLine(grid.left_margin + pitch * static_cast<float>(column));

				// Looked up after the popup, since a delete moves the next card into this index.
				const SaveStateListEntry& entry = s_save_state_selector_slots[i];
				const ImGuiID id = window->GetID(static_cast<int>(i));
				const ImVec2 pos = window->DC.CursorPos;
				const ImRect bb(pos, ImVec2(pos.x + card_size.x, pos.y + card_size.y));
				ImGui::ItemSize(card_size);
				// A card scrolled out of view is not drawn, but ItemSize has already reserved its
				// space, so the scroll range and the later rows stay right.
				if (!ImGui::ItemAdd(bb, id))
					continue;

				bool hovered = false, held = false;
				bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
				RecordMenuRow(entry.title, entry.title.c_str(), entry.summary.c_str(), nullptr, true, false, pressed);
				if (hovered)
				{
					// A slow pulse of the border's opacity. The sine is scaled by 1.1 and capped
					// at 1, so the border rests at full strength around each peak; one pulse lasts
					// about 4.2 seconds.
					const float t = static_cast<float>(std::min(std::abs(std::sin(ImGui::GetTime() * 0.75) * 1.1), 1.0));
					ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetColorU32(ImGuiCol_Border, t));
					DrawMenuButtonFrame(bb.Min, bb.Max,
						ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, 0.7f), true, LayoutScale(6.0f));
					ImGui::PopStyleColor();
				}

				const ImRect inner(ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
					ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y));
				GSTexture* image = entry.preview_texture ? entry.preview_texture.get() : GetPlaceholderTexture().get();
				if (image)
				{
					// Pictures of other proportions are centred in the fixed area, so the titles
					// of a row stay on one line.
					const ImRect image_rect =
						CenterImage(ImRect(inner.Min, ImVec2(inner.Min.x + image_width, inner.Min.y + image_height)),
							ImVec2(static_cast<float>(image->GetWidth()), static_cast<float>(image->GetHeight())));
					window->DrawList->AddImage(image->GetNativeHandle(), image_rect.Min, image_rect.Max, ImVec2(0.0f, 0.0f),
						ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255));
				}

				const ImVec2 title_pos(inner.Min.x, inner.Min.y + image_height + LayoutScale(10.0f));
				const ImRect title_bb(title_pos, ImVec2(inner.Max.x, title_pos.y + g_large_font.second));
				PushFont(g_large_font);
				RenderTextClippedWithShadow(
					title_bb.Min, title_bb.Max, entry.title.c_str(), nullptr, nullptr, ImVec2(0.0f, 0.0f), &title_bb);
				PopFont();
				if (!entry.summary.empty())
				{
					const ImVec2 summary_pos(inner.Min.x, title_bb.Max.y + LayoutScale(4.0f));
					const ImRect summary_bb(summary_pos, ImVec2(inner.Max.x, summary_pos.y + g_medium_font.second));
					PushFont(g_medium_font);
					RenderTextClippedWithShadow(
						summary_bb.Min, summary_bb.Max, entry.summary.c_str(), nullptr, nullptr, ImVec2(0.0f, 0.0f), &summary_bb);
					PopFont();
				}

				if (pressed)
				{
					// Acting comes first and closing second, because closing clears the list that
					// entry refers to. The break then leaves the loop before that reference is
					// used again, and the normal unwinding below still runs.
					ActOnEntry(entry, is_loading);
					CloseSelectorAfterAction();
					ended = true;
					break;
				}

				// Right click, the left face button and F1 count only on the hovered card, and
				// held keys do not repeat. The popup appears in the next frame, since this card's
				// index was already compared above.
				if (hovered &&
					(ImGui::IsItemClicked(ImGuiMouseButton_Right) || ImGuiAdapter::IsKeyPressed(Key::GamepadFaceLeft, false) ||
						ImGuiAdapter::IsKeyPressed(Key::F1, false)))
				{
					s_save_state_selector_submenu_index = static_cast<s32>(i);
				}
			}

			EndMenuButtons();
		}
		ImGui::EndChild();
	}
	ImGui::PopStyleColor();

	ImGui::EndPopup();
	ImGui::PopStyleVar(5);

	// The selector has been reset and the next window chosen, so neither the cancel key nor the
	// footer may be handled for it any more.
	if (ended)
		return;

	if (drew_options && !WantsToCloseMenu())
	{
		// The options popup takes the input.
	}
	else if (WantsToCloseMenu())
	{
		CloseSelectorAndReturn();
		return;
	}

	SetSelectorFooter();
}

// Draws the dialog for the single entry that OpenLoadStateSelectorForGameResume stored. Its
// buttons do not touch the selector's state; they set is_open to false, and the reset at the end
// does the rest.
void FullscreenUI::DrawResumeStateSelector()
{
	using namespace ImGuiFullscreen;
	if (s_save_state_selector_slots.empty())
	{
		// With no entry there is nothing to ask about, and front() below would be undefined on an
		// empty list.
		ResetSelectorState(true);
		return;
	}

	ImGui::SetNextWindowSize(LayoutScale(800.0f, 600.0f));
	ImGui::SetNextWindowPos(
		ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	const char* title = FSUI_CSTR("Load Resume State");
	ImGui::OpenPopup(title);
	PushFont(g_large_font);
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));

	bool is_open = true;
	if (ImGui::BeginPopupModal(
			title, &is_open, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar))
	{
		const SaveStateListEntry& entry = s_save_state_selector_slots.front();
		const std::string time = LocalTimeString(entry.timestamp);
		// The translated text is never used as a format string: its %s is replaced by hand, and a
		// translation that lacks it is shown without the time.
		std::string text =
			FSUI_CSTR("A resume save state created at %s was found.\n\nDo you want to load this save and continue?");
		if (const size_t at = text.find("%s"); at != std::string::npos)
			text.replace(at, 2, time);
		ImGui::TextWrapped("%s", text.c_str());

		GSTexture* image = entry.preview_texture ? entry.preview_texture.get() : GetPlaceholderTexture().get();
		if (image)
		{
			const float image_height = LayoutScale(250.0f);
			// The height is fixed at 250 units and the width follows the picture: one of 640 by
			// 480 becomes about 333 wide.
			const float image_width =
				image_height * (static_cast<float>(image->GetWidth()) / static_cast<float>(image->GetHeight()));
			const ImVec2 cursor = ImGui::GetCursorScreenPos();
			const ImVec2 pos(cursor.x + (ImGui::GetContentRegionAvail().x - image_width) * 0.5f, cursor.y + LayoutScale(20.0f));
			ImGui::GetWindowDrawList()->AddImage(image->GetNativeHandle(), pos, ImVec2(pos.x + image_width, pos.y + image_height),
				ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
			// Drawing on the list does not move the cursor, so it is advanced by hand: the
			// picture's height plus 20 units above and 20 below.
			ImGui::SetCursorPosY(ImGui::GetCursorPosY() + image_height + LayoutScale(40.0f));
		}

		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
		// A copy, so the path passed to DoStartPath does not depend on the selector's state.
		const std::string game_path = s_save_state_selector_game_path;
		if (ActiveButton(fmt::format("{} {}", "\uF04B", FSUI_CSTR("Load State")).c_str(), false, true,
				MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
		{
			DoStartPath(game_path, RESUME_STATE_SLOT, std::nullopt);
			// Also keeps the buttons below from being drawn or handled in this frame, so one frame
			// carries out one choice.
			is_open = false;
		}
		if (is_open &&
			ActiveButton(fmt::format("{} {}", "\uF51F", FSUI_CSTR("Default Boot")).c_str(), false, true,
				MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
		{
			DoStartPath(game_path, std::nullopt, std::nullopt);
			is_open = false;
		}
		if (is_open &&
			ActiveButton(fmt::format("{} {}", "\uF1F8", FSUI_CSTR("Delete State")).c_str(), false, true,
				MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font))
		{
			// The game is booted without a state only once the file is gone. If deleting fails,
			// the dialog stays open and the other choices remain.
			if (FileSystem::DeleteFilePath(entry.path.c_str()))
			{
				DoStartPath(game_path, std::nullopt, std::nullopt);
				is_open = false;
			}
			else
			{
				ShowToast("\uF071", FSUI_CSTR("Failed to delete save state."), 10.0f);
			}
		}
		if (is_open &&
			(ActiveButton(fmt::format("{} {}", "\uF2D3", FSUI_CSTR("Cancel")).c_str(), false, true, MENU_BUTTON_HEIGHT_NO_SUMMARY,
				 g_large_font) ||
				WantsToCloseMenu()))
		{
			ImGui::CloseCurrentPopup();
			is_open = false;
		}
		EndMenuButtons();
		ImGui::EndPopup();
	}

	ImGui::PopStyleVar(2);
	PopFont();

	// The reset waits until the popup has ended, because entry refers into the list that it
	// clears.
	if (is_open)
		SetStandardSelectionFooterText(false);
	else
		ResetSelectorState(true);
}

bool FullscreenUI::IsAchievementsWindowOpen()
{
	return Internal::GetCurrentMainWindow() == MainWindowType::Achievements;
}

bool FullscreenUI::IsLeaderboardsWindowOpen()
{
	return Internal::GetCurrentMainWindow() == MainWindowType::Leaderboards;
}

// The first test runs on the calling thread and saves a pointless post. The window itself is
// opened on the GS thread, once the interface has started.
void FullscreenUI::PostOpenAchievementsWindow()
{
	if (!VMManager::HasValidVM() || !Achievements::IsActive())
		return;
	ZADA::RunOnGSThread(
		[]()
		{
			if (ImGuiManager::InitializeFullscreenUI())
				SwitchToAchievementsWindow();
		});
}

void FullscreenUI::PostOpenLeaderboardsWindow()
{
	if (!VMManager::HasValidVM() || !Achievements::IsActive())
		return;
	ZADA::RunOnGSThread(
		[]()
		{
			if (ImGuiManager::InitializeFullscreenUI())
				SwitchToLeaderboardsWindow();
		});
}

namespace
{
	// Opens one of the two windows, with the checks for content and the preparation passed in as
	// functions. Everything that can fail comes before the pause, so a refusal leaves the game
	// running and the current window in place.
	void SwitchToAchievementsMainWindow(MainWindowType type, bool (*has)(), const char* none_text, bool (*prepare)())
	{
		// Tested again here, since the VM may have stopped between the post and its turn on the GS
		// thread.
		if (!VMManager::HasValidVM())
			return;
		if (!has())
		{
			// The callers pass the text untranslated; it is translated here, when it is shown.
			ImGuiFullscreen::ShowToast("\uF091", FSUI_CSTR(none_text), 10.0f);
			return;
		}
		if (!prepare())
			return;
		// From the pause menu the game is already paused, so pausing and enabling key navigation
		// are needed only when coming from elsewhere, such as a posted request.
		if (FullscreenUI::Internal::GetCurrentMainWindow() != MainWindowType::PauseMenu)
		{
			FullscreenUI::PauseForMenuOpen(false);
			ImGuiFullscreen::ForceKeyNavEnabled();
		}
		FullscreenUI::Internal::SetCurrentMainWindow(type);
		QueueWindowChanged();
	}
} // namespace

void FullscreenUI::SwitchToAchievementsWindow()
{
	SwitchToAchievementsMainWindow(MainWindowType::Achievements, &Achievements::HasAchievements, "This game has no achievements.",
		&Achievements::PrepareAchievementsWindow);
}

void FullscreenUI::SwitchToLeaderboardsWindow()
{
	SwitchToAchievementsMainWindow(MainWindowType::Leaderboards, &Achievements::HasLeaderboards, "This game has no leaderboards.",
		&Achievements::PrepareLeaderboardsWindow);
}

void FullscreenUI::PostStateLoadErrorReport(const std::string& message, std::optional<s32> slot, bool backup)
{
	// Without an open GS thread a posted report would never run, and no dialog could show.
	if (!ZADA::IsOpen())
	{
		SaveState_ReportLoadErrorOSD(message, slot, backup);
		return;
	}
	// The message, slot and backup flag are captured by value, as the report may run after the
	// caller has returned.
	ZADA::RunOnGSThread(
		[message, slot, backup]()
		{
			// Decided on the GS thread, because answering may start the interface. If it can't
			// start or the setting is off, the on-screen message takes over, so the error is
			// reported in any case.
			if (!WantsStateErrorDialog())
			{
				SaveState_ReportLoadErrorOSD(message, slot, backup);
				return;
			}
			std::string title;
			// The slot is tested first, as the other two titles read its value. A state loaded
			// without a slot gets the general title.
			if (!slot.has_value())
				title = FSUI_CSTR("Failed to Load State");
			else if (backup)
				title = fmt::format(fmt::runtime(FSUI_CSTR("Failed to Load State From Backup Slot {}")), *slot);
			else
				title = fmt::format(fmt::runtime(FSUI_CSTR("Failed to Load State From Slot {}")), *slot);
			ShowStateErrorDialog(std::move(title), message);
		});
}

// Follows the same path as the load report: the on-screen message without an open GS thread,
// otherwise the dialog or its fallback from that thread.
void FullscreenUI::PostStateSaveErrorReport(const std::string& message, std::optional<s32> slot)
{
	if (!ZADA::IsOpen())
	{
		SaveState_ReportSaveErrorOSD(message, slot);
		return;
	}
	ZADA::RunOnGSThread(
		[message, slot]()
		{
			if (!WantsStateErrorDialog())
			{
				SaveState_ReportSaveErrorOSD(message, slot);
				return;
			}
			std::string title = slot.has_value() ? fmt::format(fmt::runtime(FSUI_CSTR("Failed to Save State To Slot {}")), *slot)
												 : std::string(FSUI_CSTR("Failed to Save State"));
			ShowStateErrorDialog(std::move(title), message);
		});
}

// A reference to the live list, not a snapshot: filling, clearing or deleting changes what it
// shows and invalidates references to its entries.
const std::vector<SaveStateListEntry>& FullscreenUI::Internal::GetSaveStateSelectorSlots()
{
	return s_save_state_selector_slots;
}
bool FullscreenUI::Internal::IsSaveStateSelectorOpen()
{
	return s_save_state_selector_open;
}
bool FullscreenUI::Internal::IsSaveStateSelectorLoading()
{
	return s_save_state_selector_loading;
}
bool FullscreenUI::Internal::IsSaveStateSelectorResuming()
{
	return s_save_state_selector_resuming;
}
s32 FullscreenUI::Internal::GetSaveStateSelectorSubmenuIndex()
{
	return s_save_state_selector_submenu_index;
}
// The index is not checked. One that matches no card, such as -1, simply opens no popup, as the
// grid compares it with each card's position.
void FullscreenUI::Internal::SetSaveStateSelectorSubmenuIndex(s32 index)
{
	s_save_state_selector_submenu_index = index;
}
const std::string& FullscreenUI::Internal::GetSaveStateSelectorGamePath()
{
	return s_save_state_selector_game_path;
}
// Clears the selector without choosing a window to go to, so the caller decides what is shown
// next.
void FullscreenUI::Internal::CloseSaveStateSelector()
{
	ResetSelectorState(false);
}
