// The settings window's storage: the memory card page, and the internal hard disk's section of the
// network page with the dialogs that choose, browse for or make its image.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	constexpr const char* ICON_HDD = "\uF0A0";
	constexpr const char* ICON_WARNING = "\uF071";
	constexpr const char* ICON_CHECK = "\uF00C";
	constexpr const char* ICON_CROSS = "\uF00D";
	constexpr const char* ICON_EDIT = "\uF044";

	constexpr const char* HDD_SECTION = "DEV9/Hdd";
	// These two markers stand in the value list among real paths. The image dialog's callback
	// compares against them before it stores anything, so they do not reach the settings.
	constexpr const char* BROWSE_VALUE = "__browse__";
	constexpr const char* CREATE_VALUE = "__create__";
	// Above this an image needs 48-bit addressing.
	constexpr s64 LBA28_MAX_BYTES = s64(120) << 30;
	// The same limit in gigabytes, for a size that is chosen and not measured. Both limits are
	// tested with a strict greater-than, so 120 GB is still LBA28 and 121 GB is LBA48; the two
	// must change together.
	constexpr int LBA28_MAX_GB = 120;
	constexpr int CUSTOM_MIN_GB = 40;
	constexpr int CUSTOM_MAX_GB = 2000;

	struct HddSize
	{
		const char* label;
		int size_gb; // -1 asks for a number
	};
	constexpr std::array<HddSize, 5> s_hdd_sizes = {{
		{"40 GB (Recommended)", 40},
		{"80 GB", 80},
		{"120 GB (Max LBA28)", 120},
		{"200 GB", 200},
		{"Custom...", -1},
	}};

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// Stores the image under "HddFile" of the layer the dialog was opened for.
	void StoreHddFile(bool game, const std::string& path)
	{
		// The layer is looked up again from the flag rather than kept by the dialogs, which may be
		// answered long after the page was drawn. Callers hold the settings lock.
		SettingsInterface* si = GetEditingSettingsInterface(game);
		si->SetStringValue(HDD_SECTION, "HddFile", path.c_str());
		SetSettingsChanged(si);
	}

	// Names the image for its size, then makes it, asking first when a file of that name is there;
	// nothing is stored before that.
	void CreateOrConfirm(bool game, int size_gb)
	{
		// The size decides the name too: 120 gives DEV9hdd_120GB_LBA28.raw and 200 gives
		// DEV9hdd_200GB_LBA48.raw. Two images of one size therefore share a name in the data
		// folder, which is how an existing one is met.
		const bool lba48 = size_gb > LBA28_MAX_GB;
		const std::string name = fmt::format("DEV9hdd_{}GB_{}.raw", size_gb, lba48 ? "LBA48" : "LBA28");
		std::string path = Path::Combine(EmuFolders::DataRoot, name);
		if (FileSystem::FileExists(path.c_str()))
		{
			OpenConfirmMessageDialog(
				Title(ICON_WARNING, "File Already Exists"),
				fmt::format(fmt::runtime(TR("HDD image '{}' already exists. Do you want to overwrite it?")), name),
				[game, path, size_gb, lba48](bool confirmed)
				{
					if (!confirmed)
						return;
					auto lock = Host::GetSettingsLock();
					StoreHddFile(game, path);
					FullscreenUI::CreateHardDriveWithProgress(path, size_gb, lba48);
				},
				true, fmt::format("{} Yes", ICON_CHECK), fmt::format("{} No", ICON_CROSS));
			return;
		}

		auto lock = Host::GetSettingsLock();
		StoreHddFile(game, path);
		FullscreenUI::CreateHardDriveWithProgress(path, size_gb, lba48);
	}

	// Text that does not begin with a number and a number outside 40 to 2000 both get a toast and
	// end here. 40 and 2000 themselves pass; 39 and 2001 do not. ParseTypedInt stops where the
	// number ends, so 100.5 counts as 100.
	void OnCustomHddSize(bool game, const std::string& text)
	{
		if (text.empty())
			return;
		const std::optional<int> size_gb = FullscreenUI::ParseTypedInt(text);
		if (!size_gb)
		{
			ShowToast(ICON_WARNING, TR("Invalid size. Please enter a number between 40 and 2000."), 10.0f);
			return;
		}
		if (*size_gb < CUSTOM_MIN_GB || *size_gb > CUSTOM_MAX_GB)
		{
			ShowToast(ICON_WARNING, TR("HDD size must be between 40 GB and 2000 GB."), 10.0f);
			return;
		}
		CreateOrConfirm(game, *size_gb);
	}

	void OpenHddSizeDialog(bool game)
	{
		ChoiceDialogOptions options;
		for (const HddSize& size : s_hdd_sizes)
			options.emplace_back(size.label, false);
		OpenChoiceDialog(fmt::format("+ {}", TR("Select HDD Size")), false, std::move(options),
			[game](s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= s_hdd_sizes.size())
					return;
				const int size_gb = s_hdd_sizes[index].size_gb;
				// The custom row has no size yet, so this dialog gives way to a text input, whose
				// answer goes through OnCustomHddSize and its range check. The listed sizes skip
				// that check.
				if (size_gb < 0)
				{
					CloseChoiceDialog();
					OpenInputStringDialog(
						Title(ICON_EDIT, "Custom HDD Size"), TR("Enter custom HDD size in gigabytes (40\u20132000):"),
						std::string(), Title(ICON_CHECK, "Create"), [game](std::string text) { OnCustomHddSize(game, text); },
						"40", InputFilterType::Numeric);
					return;
				}
				CreateOrConfirm(game, size_gb);
				CloseChoiceDialog();
			});
	}

	// The chosen path is stored whole, as given, and not made relative to the data root. An empty
	// path, from a selector left without a choice, changes nothing.
	void OpenHddFileSelector(bool game)
	{
		OpenFileSelector(
			Title(ICON_HDD, "Select HDD Image File"), false,
			[game](const std::string& path)
			{
				if (path.empty())
					return;
				auto lock = Host::GetSettingsLock();
				StoreHddFile(game, path);
				// The selector stays open: a user may pick again until they dismiss it.
				ShowToast(ICON_HDD, fmt::format(fmt::runtime(TR("Selected HDD image: {}")), Path::GetFileName(path)), 10.0f);
			},
			{"*.raw", "*"}, EmuFolders::DataRoot);
	}

	// The images of the data folder, listed only when the row is pressed.
	void OpenHddImageDialog(bool game, const std::string& current)
	{
		// options and values grow in step: the label at an index belongs to the value at the same
		// index, which is what the callback goes by. None pairs with an empty path.
		ChoiceDialogOptions options;
		std::vector<std::string> values;
		options.emplace_back(TR("None"), current.empty());
		values.emplace_back();

		FileSystem::FindResultsArray files;
		FileSystem::FindFiles(EmuFolders::DataRoot.c_str(), "*.raw", FINDFILES_FILES | FINDFILES_HIDDEN, &files);
		for (const FILESYSTEM_FIND_DATA& file : files)
		{
			const s64 size = FileSystem::GetPathFileSize(file.file_name.c_str());
			if (size <= 0)
				continue;
			// The shift by 30 divides by 1073741824 and drops the remainder, so 42949672960 bytes
			// show as 40 GB and one byte less as 39 GB. The row is marked when its full path
			// equals the stored one; an image picked from another folder leaves no row marked.
			options.emplace_back(fmt::format("{} ({} GB, {})", Path::GetFileName(file.file_name), size >> 30,
									 size > LBA28_MAX_BYTES ? "LBA48" : "LBA28"),
				file.file_name == current);
			values.push_back(file.file_name);
		}

		options.emplace_back(TR("Browse..."), false);
		values.emplace_back(BROWSE_VALUE);
		options.emplace_back(TR("Create New..."), false);
		values.emplace_back(CREATE_VALUE);

		OpenChoiceDialog(TR("HDD Image Selection"), false, std::move(options),
			[game, values = std::move(values)](s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= values.size())
					return;
				const std::string& value = values[index];
				if (value == BROWSE_VALUE)
				{
					CloseChoiceDialog();
					OpenHddFileSelector(game);
				}
				else if (value == CREATE_VALUE)
				{
					CloseChoiceDialog();
					OpenHddSizeDialog(game);
				}
				else
				{
					auto lock = Host::GetSettingsLock();
					StoreHddFile(game, value);
					CloseChoiceDialog();
				}
			});
	}

	constexpr const char* MCD_SECTION = "MemoryCards";
	// Indexed by MemoryCardFileType, so the names must stay in the enumeration's order.
	constexpr std::array<const char*, MemoryCardFileType_MaxCount> s_file_type_names = {
		"Unknown", "PS2 (8MB)", "PS2 (16MB)", "PS2 (32MB)", "PS2 (64MB)", "PS1"};

	std::string SlotHeading(u32 slot)
	{
		return fmt::format(fmt::runtime(TR("Slot {}")), slot);
	}

	// The icon and the label, with an identifier that differs between the slots.
	std::string SlotTitle(const char* icon, const char* label, const char* id_pattern, u32 port)
	{
		// Formatted twice: the inner pass puts icon, label and pattern together and leaves the {}
		// inside the pattern alone, the outer pass fills it with the port. Port 1 with
		// card_enabled_{} ends in ##card_enabled_1. ImGui does not show what follows ## but counts
		// it in the widget's identifier, which keeps the equal rows of the two slots apart.
		return fmt::format(fmt::runtime(fmt::format("{} {}##{}", icon, TR(label), id_pattern)), port);
	}

	// The folder's cards are listed only now, never while the page is merely drawn.
	void OpenCardChoice(bool game, u32 slot, std::string key, const std::optional<std::string>& card)
	{
		ChoiceDialogOptions options;
		std::vector<std::string> values;
		// This entry exists only for a game and has no partner in values, so a game's options run
		// one ahead of values; the callback takes that one off again.
		if (game)
			options.emplace_back(TR("Use Global Setting"), !card.has_value());
		if (card && !card->empty())
		{
			options.emplace_back(fmt::format(fmt::runtime(TR("{} (Current)")), *card), true);
			values.push_back(*card);
		}
		for (const AvailableMcdInfo& info : FileMcd_GetAvailableCards(game))
		{
			if (info.type == MemoryCardType_Folder)
			{
				options.emplace_back(fmt::format(fmt::runtime(TR("{} (Folder)")), info.name), false);
			}
			else
			{
				const size_t file_type = info.file_type < s_file_type_names.size() ? static_cast<size_t>(info.file_type) : 0;
				options.emplace_back(fmt::format("{} ({})", info.name, TR(s_file_type_names[file_type])), false);
			}
			values.push_back(info.name);
		}

		OpenChoiceDialog(SlotHeading(slot), false, std::move(options),
			[game, key = std::move(key), values = std::move(values)](s32 index, const std::string&, bool)
			{
				if (index < 0)
					return;
				auto lock = Host::GetSettingsLock();
				SettingsInterface* si = GetEditingSettingsInterface(game);
				// The first entry of a game's list is "Use Global Setting", which has no card.
				const s32 first_card = game ? 1 : 0;
				// For a game, index 0 is below first_card and index 3 means values[2]; on the
				// global page index 3 means values[3]. The key is deleted only after checking that
				// the layer is a game's, so the global settings keep theirs.
				if (index < first_card)
				{
					if (IsEditingGameSettings(si))
						si->DeleteValue(MCD_SECTION, key.c_str());
				}
				else if (static_cast<size_t>(index - first_card) < values.size())
				{
					si->SetStringValue(MCD_SECTION, key.c_str(), values[index - first_card].c_str());
				}
				SetSettingsChanged(si);
				CloseChoiceDialog();
			});
	}

	// A slot's name in the edited layer, else the base layer's with the slot's default. The page is
	// drawn under the settings lock, so the base layer is read as it stands.
	std::string SwapName(SettingsInterface* si, const char* key, u32 port)
	{
		// The key's presence is tested, not whether the name is empty: an ejected slot has the key
		// with an empty name, and it must be seen as ejected and not replaced by the base layer's
		// card.
		if (si->ContainsValue(MCD_SECTION, key))
			return si->GetStringValue(MCD_SECTION, key);
		return Host::Internal::GetBaseSettingsLayer()->GetStringValue(MCD_SECTION, key, FileMcd_GetDefaultName(port).c_str());
	}

	// Both names are read before either is written, else the second slot would get its own card
	// back. The results go into the edited layer, so for a game a name taken from the base layer
	// becomes the game's own. If either slot is ejected, nothing is written.
	void SwapMemoryCards()
	{
		SettingsInterface* si = GetEditingSettingsInterface();
		const std::string first = SwapName(si, "Slot1_Filename", 0);
		const std::string second = SwapName(si, "Slot2_Filename", 1);
		if (first.empty() || second.empty())
		{
			ShowToast(ICON_WARNING, TR("Both slots must have a card selected to swap."), 10.0f);
			return;
		}
		si->SetStringValue(MCD_SECTION, "Slot1_Filename", second.c_str());
		si->SetStringValue(MCD_SECTION, "Slot2_Filename", first.c_str());
		SetSettingsChanged(si);
		ShowToast("\uF021", TR("Swapped Slot 1 and Slot 2 memory cards."), 10.0f);
	}
} // namespace

void FullscreenUI::DrawInternalHddSettings(SettingsInterface* bsi)
{
	const bool game = IsEditingGameSettings(bsi);

	MenuHeading(TR("Internal HDD"));
	DrawToggleSetting(bsi, Title("\uF0C7", "Enable HDD").c_str(),
		TR("Enables the internal Hard Disk Drive for expanded storage."), HDD_SECTION, "HddEnable", false);
	// Read after the switch is drawn, so the row below follows a flip in the same frame.
	const bool enabled = GetEffectiveBoolSetting(bsi, HDD_SECTION, "HddEnable", false);

	const std::string current = bsi->GetStringValue(HDD_SECTION, "HddFile", "");
	const std::string value = current.empty() ? std::string(TR("None")) : std::string(Path::GetFileName(current));
	if (MenuButtonWithValue(Title(ICON_HDD, "HDD Image Selection").c_str(),
			TR("Changes the HDD image used for PS2 internal storage."), value.c_str(), enabled))
	{
		OpenHddImageDialog(game, current);
	}
}

namespace
{
	struct MemoryCardTypeOption
	{
		const char* label;
		MemoryCardType type;
		MemoryCardFileType file_type;
	};
	constexpr MemoryCardTypeOption s_memcard_types[] = {
		{"PS2 (8MB)", MemoryCardType_File, MemoryCardFileType_PS2_8MB},
		{"PS2 (16MB)", MemoryCardType_File, MemoryCardFileType_PS2_16MB},
		{"PS2 (32MB)", MemoryCardType_File, MemoryCardFileType_PS2_32MB},
		{"PS2 (64MB)", MemoryCardType_File, MemoryCardFileType_PS2_64MB},
		{"PS1 (128KB)", MemoryCardType_File, MemoryCardFileType_PS1},
		{"Folder", MemoryCardType_Folder, MemoryCardFileType_Unknown},
	};
} // namespace

// Asks in two steps, the name and then the type, and passes both to DoCreateMemoryCard. The name
// travels inside the second dialog's callback.
void FullscreenUI::OpenMemoryCardCreateDialog()
{
	OpenInputStringDialog(
		Title("\uF0C7", "Create Memory Card"), TR("Enter the name for the new memory card."), std::string(),
		Title("\uF00C", "Create"),
		[](std::string memcard_name)
		{
			if (memcard_name.empty())
				return;
			// Dots are removed because the extension is added later by type: my.card becomes
			// mycard. A name of dots alone ends up empty, hence the second test.
			memcard_name.erase(std::remove(memcard_name.begin(), memcard_name.end(), '.'), memcard_name.end());
			if (memcard_name.empty())
			{
				ShowToast(ICON_WARNING, TR("Memory card name cannot be empty."), 10.0f);
				return;
			}
			ChoiceDialogOptions options;
			for (size_t i = 0; i < std::size(s_memcard_types); i++)
				options.emplace_back(TR(s_memcard_types[i].label), i == 0);
			OpenChoiceDialog(Title("\uF0C7", "Memory Card Type"), false, std::move(options),
				[memcard_name = std::move(memcard_name)](s32 index, const std::string&, bool)
				{
					if (index < 0 || static_cast<size_t>(index) >= std::size(s_memcard_types))
						return;
					DoCreateMemoryCard(memcard_name, s_memcard_types[index].type, s_memcard_types[index].file_type);
					CloseChoiceDialog();
				});
		},
		std::string(), InputFilterType::None);
}

// Three checks in order, each ending in a toast on failure: the file name is valid, no card has it
// yet, and the card could be made. The new card is not put in a slot here; that is a choice on the
// slot's own row.
void FullscreenUI::DoCreateMemoryCard(std::string name, MemoryCardType type, MemoryCardFileType file_type)
{
	// PS1 cards get mcr; PS2 files and folders share ps2. So with the name save, an 8MB card and a
	// folder both become save.ps2 and clash, while a PS1 card, save.mcr, can stand beside them.
	const std::string file_name = fmt::format("{}.{}", name, file_type == MemoryCardFileType_PS1 ? "mcr" : "ps2");
	if (!Path::IsValidFileName(file_name, false))
	{
		ShowToast(ICON_WARNING,
			fmt::format(fmt::runtime(TR(
							"Failed to create the Memory Card, because the name '{}' contains one or more invalid characters.")),
				name),
			10.0f);
		return;
	}
	if (FileMcd_GetCardInfo(file_name).has_value())
	{
		ShowToast(ICON_WARNING,
			fmt::format(
				fmt::runtime(TR("Failed to create the Memory Card, because another card with the name '{}' already exists.")),
				name),
			10.0f);
		return;
	}
	if (!FileMcd_CreateNewCard(file_name, type, file_type))
	{
		ShowToast(ICON_WARNING, TR("Failed to create the Memory Card, the log may contain more information."), 10.0f);
		return;
	}
	ShowToast("\uF00C", fmt::format(fmt::runtime(TR("Memory Card '{}' created.")), name), 10.0f);
}

void FullscreenUI::DrawMemoryCardSettingsPage()
{
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	SettingsInterface* bsi = GetEditingSettingsInterface();
	const bool game = IsEditingGameSettings(bsi);

	MenuHeading(TR("Settings and Operations"));
	if (MenuButton(Title("\uE494", "Create Memory Card").c_str(), TR("Creates a new memory card file or folder.")))
		OpenMemoryCardCreateDialog();
	DrawFolderSetting(bsi, Title("\uF07C", "Memory Card Directory").c_str(), "Folders", "MemoryCards", EmuFolders::MemoryCards);
	DrawToggleSetting(bsi, Title("\uF002", "Folder Memory Card Filter").c_str(),
		TR("Simulates a larger memory card by filtering saves only to the current game."), "EmuCore", "McdFolderAutoManage",
		true);
	if (MenuButton(Title("\uF021", "Swap Memory Cards").c_str(), TR("Swaps the selected memory cards in Slot 1 and Slot 2.")))
		SwapMemoryCards();

	for (u32 port = 0; port < 2; port++)
	{
		const u32 slot = port + 1;
		MenuHeading(SlotHeading(slot).c_str());
		const std::string enable_key = fmt::format("Slot{}_Enable", slot);
		const std::string file_key = fmt::format("Slot{}_Filename", slot);

		DrawToggleSetting(bsi, SlotTitle("\u2364", "Memory Card Enabled", "card_enabled_{}", port).c_str(),
			TR("If not set, this card will be considered unplugged."), MCD_SECTION, enable_key.c_str(), true);
		const bool enabled = GetEffectiveBoolSetting(bsi, MCD_SECTION, enable_key.c_str(), true);

		std::optional<std::string> card;
		// Three cases: no value means the game follows the global setting, an empty string means
		// an ejected slot, and a name is the card. The global page has nothing above it to follow,
		// so a missing key there becomes the port's default name.
		if (bsi->ContainsValue(MCD_SECTION, file_key.c_str()))
			card = bsi->GetStringValue(MCD_SECTION, file_key.c_str());
		else if (!game)
			card = FileMcd_GetDefaultName(port);

		if (MenuButtonWithValue(SlotTitle("\uF15B", "Card Name", "card_name_{}", port).c_str(),
				TR("The selected memory card image will be used for this slot."), card ? card->c_str() : TR("Use Global Setting"),
				enabled))
		{
			OpenCardChoice(game, slot, file_key, card);
		}

		if (MenuButton(SlotTitle("\uF052", "Eject Card", "eject_card_{}", port).c_str(),
				TR("Removes the current card from the slot."), enabled))
		{
			// An empty name is stored instead of deleting the key, since without the key the slot
			// would go back to the default or global card.
			bsi->SetStringValue(MCD_SECTION, file_key.c_str(), "");
			SetSettingsChanged(bsi);
		}
	}

	EndMenuButtons();
}
