// The memory card page on a headless context over a base layer in memory and a game's settings file,
// with cards made in a temporary memory-card folder: what each slot shows and enables, which cards its
// choice offers and what choosing, ejecting and swapping store.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogContent;
	using ImGuiFullscreen::ChoiceDialogOptions;

	// The tests queue a press on a row by its id, draw one frame of the page, then read the
	// recorded rows, the dialog that opened and the stored settings. The order matters: a press
	// takes effect only while Frame draws. A choice is made by calling the dialog's callback with
	// a position and label. Choices go to the game's file while OpenGame's interface is set, and
	// to the in-memory base layer otherwise. The card folder holds three 8 MB PS2 files, one PS1
	// file and one folder card.
	std::string CardName(u32 port)
	{
		return fmt::format("\uF15B Card Name##card_name_{}", port);
	}
	// Ports count from 0 while the settings keys count from 1: port 0 is "Slot1_Enable". The port
	// stands after "##", so both slots show the same text under different ids.
	std::string Enable(u32 port)
	{
		return fmt::format("\u2364 Memory Card Enabled##card_enabled_{}", port);
	}
	std::string Eject(u32 port)
	{
		return fmt::format("\uF052 Eject Card##eject_card_{}", port);
	}
	// One row serves both slots, so its id carries no port.
	const std::string kSwap = "\uF021 Swap Memory Cards";

	// The base layer starts empty, so the slots begin with the default names, Mcd001.ps2 and
	// Mcd002.ps2, and both exist in the card folder.
	class FsuiMemoryCards : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			m_saved_folder = EmuFolders::GameSettings;
			EmuFolders::GameSettings = m_dir.path().string();
			// The running configuration's slots hold Mcd001.ps2 and Mcd002.ps2.
			m_saved_cards = EmuFolders::MemoryCards;
			const std::filesystem::path cards = m_dir.path() / "memcards";
			EmuFolders::MemoryCards = cards.string();
			std::filesystem::create_directories(cards / "Saves.ps2");
			// The superblock file is what makes a directory a card; an empty one is enough to be
			// listed.
			std::ofstream(cards / "Saves.ps2" / FOLDER_MEMORY_CARD_SUPERBLOCK_NAME).close();
			// Created in no particular order, while the choices expected below are sorted by name.
			// 0x840000 is 8650752 bytes, listed as "PS2 (8MB)", and 0x20000 is 131072, listed as
			// "PS1".
			for (const auto& [name, size] : {std::pair{"Zeta.ps2", 0x840000}, std::pair{"Mcd002.ps2", 0x840000},
					 std::pair{"Mcd001.ps2", 0x840000}, std::pair{"Old.mcr", 0x20000}})
			{
				// resize_file works only on an existing file, so each is first created empty.
				std::ofstream(cards / name).close();
				std::filesystem::resize_file(cards / name, size);
			}
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// The recorder is a member of the fixture, so the global pointer to it is dropped
			// before it is destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			EmuFolders::MemoryCards = m_saved_cards;
			// Returns to the global settings, so a game left open by one test does not carry over
			// into the next.
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved_folder;
		}

		void Frame()
		{
			// Drops only the rows of the last frame; a press queued before the call is kept for
			// this one.
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 4000.0f), "page"))
					{
						// Held for the whole page, so whatever a pressed row does also runs under
						// the lock.
						auto lock = Host::GetSettingsLock();
						UI::DrawMemoryCardSettingsPage();
					}
					// Called whether or not the window opened, like ImGui's own End after Begin.
					ImGuiFullscreen::EndFullscreenWindow();
					ImGuiFullscreen::EndLayout();
				});
		}
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& id) const { return fsui_test::FindRow(rows, id); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		bool Enabled(const std::string& id) const { return fsui_test::RowEnabled(rows, id); }
		ChoiceDialogContent OpenChoice(u32 port)
		{
			rows.Press(CardName(port));
			Frame();
			// Taken as a copy, so the caller can still read the options once the callback has
			// closed the dialog.
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value());
			// Without a dialog the options are empty, so tests that index them check their number
			// first.
			return dialog.value_or(ChoiceDialogContent{});
		}
		INISettingsInterface* OpenGame()
		{
			UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
			// Callers check this for null before use. The page works on the game's file until
			// SetGameSettingsInterface(nullptr).
			return UIInternal::GetGameSettingsInterface();
		}
		std::string Stored(SettingsInterface& si, const char* key) const
		{
			// The default tells a missing key from a stored empty name, which is how an ejected
			// slot is kept.
			return si.GetStringValue("MemoryCards", key, "<unset>");
		}

		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::string m_saved_folder;
		std::string m_saved_cards;
	};

	TEST_F(FsuiMemoryCards, GlobalSlotsShowTheirCardAndOfferOnlyCardsNoSlotUses)
	{
		// The counter runs across tests, so only the difference from this starting value means
		// anything.
		const u32 calls = FileMcd_Internal::GetAvailableCardsCallsForTest();
		// Drawn twice, so a listing on the first frame or on a later one would be noticed.
		Frame();
		Frame();
		EXPECT_EQ(FileMcd_Internal::GetAvailableCardsCallsForTest(), calls) << "drawing lists no folder";
		EXPECT_EQ(Shown(CardName(0)), "Mcd001.ps2");
		EXPECT_EQ(Shown(CardName(1)), "Mcd002.ps2");
		for (u32 port : {0u, 1u})
		{
			EXPECT_TRUE(Enabled(CardName(port)));
			EXPECT_TRUE(Enabled(Eject(port)));
		}

		const ChoiceDialogContent d = OpenChoice(0);
		EXPECT_EQ(FileMcd_Internal::GetAvailableCardsCallsForTest(), calls + 1);
		EXPECT_EQ(d.title, "Slot 1##choice_dialog");
		EXPECT_FALSE(d.checkable);
		// Mcd002.ps2 is left out because slot 2 holds it. The slot's own card comes first, with
		// "(Current)" in place of its type.
		EXPECT_EQ(d.options,
			(ChoiceDialogOptions{{"Mcd001.ps2 (Current)", true}, {"Old.mcr (PS1)", false}, {"Saves.ps2 (Folder)", false},
				{"Zeta.ps2 (PS2 (8MB))", false}}));

		// Position 2 is the folder card, and its file name is stored without the label's suffix.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "Saves.ps2 (Folder)", false);
		EXPECT_EQ(Stored(base, "Slot1_Filename"), "Saves.ps2");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		// Position -1 is a dismissal and leaves the stored name alone.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		EXPECT_EQ(Stored(base, "Slot1_Filename"), "Saves.ps2");
	}

	TEST_F(FsuiMemoryCards, AGameWithoutACardUsesTheGlobalOneAndMayChooseAnyCard)
	{
		// Differs from the default name, so the later check shows that the global value was kept
		// and not merely absent.
		base.SetStringValue("MemoryCards", "Slot1_Filename", "Zeta.ps2");
		INISettingsInterface* game = OpenGame();
		ASSERT_NE(game, nullptr);
		Frame();
		EXPECT_EQ(Shown(CardName(0)), "Use Global Setting");

		ChoiceDialogContent d = OpenChoice(0);
		EXPECT_EQ(d.options,
			(ChoiceDialogOptions{{"Use Global Setting", true}, {"Mcd001.ps2 (PS2 (8MB))", false},
				{"Mcd002.ps2 (PS2 (8MB))", false}, {"Old.mcr (PS1)", false}, {"Saves.ps2 (Folder)", false},
				{"Zeta.ps2 (PS2 (8MB))", false}}))
			<< "no current card, and the cards in use are offered too";

		// "Use Global Setting" takes position 0, so 2 is the second card.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "Mcd002.ps2 (PS2 (8MB))", false);
		EXPECT_EQ(Stored(*game, "Slot1_Filename"), "Mcd002.ps2");
		EXPECT_EQ(Stored(base, "Slot1_Filename"), "Zeta.ps2");
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());

		// With a card of its own the list starts with it as the current one, after "Use Global Setting".
		d = OpenChoice(0);
		ASSERT_GE(d.options.size(), 2u);
		EXPECT_EQ(d.options[0], (std::pair<std::string, bool>{"Use Global Setting", false}));
		EXPECT_EQ(d.options[1], (std::pair<std::string, bool>{"Mcd002.ps2 (Current)", true}));
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(static_cast<s32>(d.options.size() - 1), "Zeta.ps2 (PS2 (8MB))", false);
		EXPECT_EQ(Stored(*game, "Slot1_Filename"), "Zeta.ps2") << "the last entry, past the shift of the first";

		OpenChoice(0);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Use Global Setting", false);
		// The key has to be gone altogether: an empty name would mean an ejected slot, not the
		// global card.
		EXPECT_FALSE(game->ContainsValue("MemoryCards", "Slot1_Filename"));
		Frame();
		EXPECT_EQ(Shown(CardName(0)), "Use Global Setting");

		// Slot 2 under its own key: the row after "Use Global Setting" is the first card, and the
		// first row removes the key again.
		d = OpenChoice(1);
		ASSERT_GE(d.options.size(), 2u);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(1, d.options[1].first, false);
		EXPECT_EQ(Stored(*game, "Slot2_Filename"), "Mcd001.ps2");
		// Shows that slot 2's choice did not write to slot 1's key.
		EXPECT_EQ(Stored(*game, "Slot1_Filename"), "<unset>");
		OpenChoice(1);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Use Global Setting", false);
		EXPECT_FALSE(game->ContainsValue("MemoryCards", "Slot2_Filename"));
	}

	TEST_F(FsuiMemoryCards, AGameClosedUnderItsOpenChoiceStoresTheChosenCardGlobally)
	{
		// The entries keep their cards past "Use Global Setting", which has nothing to delete globally.
		base.SetStringValue("MemoryCards", "Slot2_Filename", "Zeta.ps2");
		// The second pass starts from what the first one stored, so "Saves.ps2" there means that
		// nothing changed.
		for (const auto& [index, label, stored] :
			{std::tuple{4, "Saves.ps2 (Folder)", "Saves.ps2"}, std::tuple{0, "Use Global Setting", "Saves.ps2"}})
		{
			SCOPED_TRACE(label);
			ASSERT_NE(OpenGame(), nullptr);
			Frame();
			const ChoiceDialogContent d = OpenChoice(1);
			// "Use Global Setting" and the five cards; Saves.ps2 is at position 4, after Mcd001,
			// Mcd002 and Old.
			ASSERT_EQ(d.options.size(), 6u);
			EXPECT_EQ(d.options[index].first, label);
			// The list was built for the game, but the callback now runs without one, so it must
			// still skip the first row when it looks up the card.
			UIInternal::SetGameSettingsInterface(nullptr);
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(index, label, false);
			EXPECT_EQ(Stored(base, "Slot2_Filename"), stored);
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		}
	}

	TEST_F(FsuiMemoryCards, ASlotTurnedOffOrEjectedLosesItsCardRows)
	{
		// Turned off in this frame, slot 1's rows below follow in the same frame; slot 2 stays.
		rows.Press(Enable(0));
		Frame();
		// The default is true, so only a stored false passes.
		EXPECT_FALSE(base.GetBoolValue("MemoryCards", "Slot1_Enable", true));
		EXPECT_FALSE(Enabled(CardName(0)));
		EXPECT_FALSE(Enabled(Eject(0)));
		EXPECT_TRUE(Enabled(CardName(1)));

		rows.Press(Eject(1));
		Frame();
		// Ejecting keeps the key with an empty name. Without the key the slot would fall back to
		// Mcd002.ps2.
		EXPECT_TRUE(base.ContainsValue("MemoryCards", "Slot2_Filename"));
		EXPECT_EQ(Stored(base, "Slot2_Filename"), "");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		Frame();
		EXPECT_EQ(Shown(CardName(1)), "");
		const ChoiceDialogContent d = OpenChoice(1);
		for (const auto& [label, checked] : d.options)
		{
			// An empty name matches no card, so no entry may be marked as current.
			EXPECT_EQ(label.find("(Current)"), std::string::npos) << label;
			EXPECT_FALSE(checked) << label;
		}
	}

	TEST_F(FsuiMemoryCards, SwappingExchangesTheSlotsCardsUnlessOneIsEjected)
	{
		// Nothing stored: the default names are swapped (while the page holds the settings lock).
		rows.Press(kSwap);
		Frame();
		EXPECT_EQ(Stored(base, "Slot1_Filename"), "Mcd002.ps2");
		EXPECT_EQ(Stored(base, "Slot2_Filename"), "Mcd001.ps2");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF021");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Swapped Slot 1 and Slot 2 memory cards.");
		// This time the names come from the stored values, not the defaults, and a second swap
		// restores the first order.
		rows.Press(kSwap);
		Frame();
		EXPECT_EQ(Stored(base, "Slot1_Filename"), "Mcd001.ps2");
		EXPECT_EQ(Stored(base, "Slot2_Filename"), "Mcd002.ps2");

		// A game's file without the names takes the global ones and keeps the swap to itself.
		base.SetStringValue("MemoryCards", "Slot1_Filename", "Zeta.ps2");
		INISettingsInterface* game = OpenGame();
		ASSERT_NE(game, nullptr);
		rows.Press(kSwap);
		Frame();
		// Globally the slots hold Zeta.ps2 and Mcd002.ps2; the game's file gets both names,
		// exchanged.
		EXPECT_EQ(Stored(*game, "Slot1_Filename"), "Mcd002.ps2");
		EXPECT_EQ(Stored(*game, "Slot2_Filename"), "Zeta.ps2");
		EXPECT_EQ(Stored(base, "Slot1_Filename"), "Zeta.ps2");

		// An ejected slot refuses the swap and changes nothing.
		game->SetStringValue("MemoryCards", "Slot2_Filename", "");
		rows.Press(kSwap);
		Frame();
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Both slots must have a card selected to swap.");
		EXPECT_EQ(Stored(*game, "Slot1_Filename"), "Mcd002.ps2");
		EXPECT_EQ(Stored(*game, "Slot2_Filename"), "");
	}
} // namespace
