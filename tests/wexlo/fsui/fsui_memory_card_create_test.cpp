// Making memory cards from the settings window into a memory-card folder the tests make: the name
// and type dialogs, the names refused, the cards the card layer writes and the toasts that say so.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace fs = std::filesystem;

	// Drives the card-creation flow through the callbacks of its two dialogs: EnterName opens the
	// name dialog and submits a name, Create goes on to pick a type and returns the text of the
	// toast that follows. The tests then compare the dialogs' contents, the toast and what is on
	// disk, the last partly through FileMcd_GetCardInfo. The settings layer and
	// EmuFolders::MemoryCards are global, so SetUp saves what it replaces and TearDown puts it
	// back.
	class FsuiMemoryCardCreate : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Saved because the layer installed next is a member of this fixture and dies with it,
			// while the global pointer lives on.
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			m_saved = EmuFolders::MemoryCards;
			// One level below the temporary directory, so that a test can put something beside the
			// card folder without it counting as a card.
			EmuFolders::MemoryCards = (m_dir / "memcards").string();
			fs::create_directories(EmuFolders::MemoryCards);
		}
		void TearDown() override
		{
			::chmod(EmuFolders::MemoryCards.c_str(), 0755);
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseInputDialog();
			// Shuts down while the test's own layer and folder are still in place; the earlier
			// ones return only afterwards.
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::MemoryCards = m_saved;
		}

		// Reads the global folder at each call, so it follows a test that redirects it.
		fs::path Card(const std::string& name) const { return fs::path(EmuFolders::MemoryCards) / name; }
		// Types the name into the dialog; the type list that opens, if any.
		std::optional<ImGuiFullscreen::ChoiceDialogContent> EnterName(const std::string& name)
		{
			// A list left from an earlier name would pass for this one's result. Closed first, an
			// empty optional means that this name opened no list.
			ImGuiFullscreen::CloseChoiceDialog();
			UI::OpenMemoryCardCreateDialog();
			ImGuiFullscreen::CallInputDialogCallbackForTest(name);
			return ImGuiFullscreen::GetChoiceDialogForTest();
		}
		// Names the card and picks type position `type`; the toast that follows.
		std::string Create(const std::string& name, int type)
		{
			const std::optional<ImGuiFullscreen::ChoiceDialogContent> types = EnterName(name);
			// Matches no expected toast, so a missing list fails the caller's comparison instead
			// of dereferencing an empty optional.
			if (!types)
				return "<no type list>";
			// The position indexes the list unchecked, so it has to be 0 to 5.
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(type, types->options[type].first, true);
			// EXPECT, as ASSERT returns without a value and does not compile in a function that
			// returns a string.
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
			return ImGuiFullscreen::GetToastForTest().message;
		}
		// A missing or empty file yields no bytes and also gives true, so the caller first checks
		// that the file exists and has its size.
		static bool AllErased(const fs::path& path)
		{
			std::ifstream in(path, std::ios::binary);
			// The cast below matters where char is signed: 0xFF would read as -1 and never equal
			// 255.
			for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
				if (static_cast<unsigned char>(*it) != 0xFF)
					return false;
			return true;
		}

		fsui_test::Harness h;
		MemorySettingsInterface base;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::string m_saved;
	};

	TEST_F(FsuiMemoryCardCreate, TheDialogsAskForANameThenForOneOfSixTypes)
	{
		UI::OpenMemoryCardCreateDialog();
		const std::optional<ImGuiFullscreen::InputDialogContent> input = ImGuiFullscreen::GetInputDialogForTest();
		ASSERT_TRUE(input);
		EXPECT_EQ(input->title, "\uF0C7 Create Memory Card");
		EXPECT_EQ(input->message, "Enter the name for the new memory card.");
		EXPECT_EQ(input->caption, "");
		EXPECT_EQ(input->ok_button, "\uF00C Create");
		EXPECT_EQ(input->text, "");
		EXPECT_EQ(input->filter, ImGuiFullscreen::InputFilterType::None);

		// An empty name does nothing; dots alone say the name is empty.
		const std::string before = ImGuiFullscreen::GetToastForTest().message;
		EXPECT_FALSE(EnterName(""));
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, before);
		EXPECT_FALSE(EnterName("..."));
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Memory card name cannot be empty.");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");

		const std::optional<ImGuiFullscreen::ChoiceDialogContent> types = EnterName("card");
		ASSERT_TRUE(types);
		// ImGui does not display what follows "##", so only the visible part is compared.
		EXPECT_EQ(types->title.substr(0, types->title.find("##")), "\uF0C7 Memory Card Type");
		EXPECT_FALSE(types->checkable);
		// The order counts: the type numbers the other tests pass are positions in this list.
		const std::vector<std::pair<std::string, bool>> want = {{"PS2 (8MB)", true}, {"PS2 (16MB)", false}, {"PS2 (32MB)", false},
			{"PS2 (64MB)", false}, {"PS1 (128KB)", false}, {"Folder", false}};
		EXPECT_EQ(types->options, want);

		// Dismissed, nothing is made.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		// Covers the names refused above as well: they left nothing behind either.
		EXPECT_TRUE(fs::is_empty(EmuFolders::MemoryCards));
	}

	TEST_F(FsuiMemoryCardCreate, EachTypeMakesItsCardOfErasedBytes)
	{
		// Each PS2 size is twice the one before, and the PS1 card is 128 * 1024 = 131072 bytes.
		// "my.card" loses its dot and becomes "mycard.ps2".
		const struct
		{
			const char* name;
			int type;
			const char* file;
			uintmax_t size;
		} cases[] = {
			{"my.card", 0, "mycard.ps2", 8650752},
			{"c16", 1, "c16.ps2", 17301504},
			{"c32", 2, "c32.ps2", 34603008},
			{"c64", 3, "c64.ps2", 69206016},
			{"old", 4, "old.mcr", 131072},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The toast gives the name as cleaned up, not as typed: "mycard" for "my.card".
			const std::string stem = fs::path(c.file).stem().string();
			EXPECT_EQ(Create(c.name, c.type), "Memory Card '" + stem + "' created.");
			EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF00C");
			ASSERT_TRUE(fs::is_regular_file(Card(c.file)));
			EXPECT_EQ(fs::file_size(Card(c.file)), c.size);
			EXPECT_TRUE(AllErased(Card(c.file)));
			const std::optional<AvailableMcdInfo> info = FileMcd_GetCardInfo(c.file);
			ASSERT_TRUE(info);
			EXPECT_EQ(info->type, MemoryCardType_File);
			// The enum's values run one ahead of the list: position 0 is value 1 and position 4 is
			// value 5. Reordering either one breaks this.
			EXPECT_EQ(info->file_type, static_cast<MemoryCardFileType>(c.type + 1));
		}

		// "old.mcr" from the last case does not stand in the way, as the folder card is called
		// "old.ps2".
		EXPECT_EQ(Create("old", 5), "Memory Card 'old' created.");
		ASSERT_TRUE(fs::is_directory(Card("old.ps2")));
		EXPECT_TRUE(fs::is_regular_file(Card("old.ps2") / FOLDER_MEMORY_CARD_SUPERBLOCK_NAME));
		const std::optional<AvailableMcdInfo> folder = FileMcd_GetCardInfo("old.ps2");
		ASSERT_TRUE(folder);
		EXPECT_EQ(folder->type, MemoryCardType_Folder);
		// A folder without the superblock is no card.
		fs::create_directory(Card("plain.ps2"));
		EXPECT_FALSE(FileMcd_GetCardInfo("plain.ps2"));
		EXPECT_FALSE(FileMcd_GetCardInfo("missing.ps2"));
	}

	TEST_F(FsuiMemoryCardCreate, ExistingCardsAndInvalidNamesAreRefused)
	{
		// Names clash with their extension included: types 0 and 5 both lead to "old.ps2", type 4
		// to "old.mcr".
		EXPECT_EQ(Create("old", 0), "Memory Card 'old' created.");
		EXPECT_EQ(Create("old", 0), "Failed to create the Memory Card, because another card with the name 'old' already exists.");
		EXPECT_EQ(Create("old", 5), "Failed to create the Memory Card, because another card with the name 'old' already exists.")
			<< "a folder card takes the same name";
		EXPECT_EQ(Create("old", 4), "Memory Card 'old' created.") << "the other extension is another card";
		EXPECT_TRUE(fs::is_regular_file(Card("old.mcr")));

		for (const char* name : {"a:b", "a*b", "a/b"})
		{
			// The type list still opens for these names, or Create would return "<no type list>".
			// The refusal comes only after a type is picked.
			EXPECT_EQ(Create(name, 0),
				std::string("Failed to create the Memory Card, because the name '") + name +
					"' contains one or more invalid characters.");
			EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
		}
		// The two are "old.ps2" and "old.mcr"; no refused name added an entry.
		EXPECT_EQ(std::distance(fs::directory_iterator(EmuFolders::MemoryCards), fs::directory_iterator()), 2);
	}

	TEST_F(FsuiMemoryCardCreate, AFolderThatRefusesTheCardSaysSo)
	{
		// A memory-card folder that is a file holds no card, whoever runs the test.
		const std::string folder = EmuFolders::MemoryCards;
		EmuFolders::MemoryCards = (m_dir / "not-a-folder").string();
		std::ofstream(EmuFolders::MemoryCards) << "x";
		EXPECT_EQ(Create("card", 0), "Failed to create the Memory Card, the log may contain more information.");
		EXPECT_EQ(Create("card", 5), "Failed to create the Memory Card, the log may contain more information.");
		// Put back before the read-only part, which needs a real directory to change the mode of.
		EmuFolders::MemoryCards = folder;

		// A read-only folder does the same, except for the superuser, who writes anywhere.
		if (::geteuid() == 0)
			return;
		// Can be listed and entered but not written to. TearDown sets 0755 again before the
		// temporary directory goes.
		ASSERT_EQ(::chmod(EmuFolders::MemoryCards.c_str(), 0555), 0);
		EXPECT_EQ(Create("card", 0), "Failed to create the Memory Card, the log may contain more information.");
		EXPECT_EQ(Create("card", 4), "Failed to create the Memory Card, the log may contain more information.");
		EXPECT_FALSE(fs::exists(Card("card.ps2")));
	}
} // namespace
