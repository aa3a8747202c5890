// The internal hard disk's section of the network page on a headless context over a base layer in
// memory and a temporary data folder: what its rows show and enable, the image list, and what the
// choice, browse, size, custom size and overwrite dialogs store and make. The GS thread is not open
// here, so a job's end toast is not shown; a test "gigabyte" of 4 KiB keeps the images small.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_HddCreate.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using FullscreenUI::HddCreateInProgress;
	using ImGuiFullscreen::ChoiceDialogContent;

	// Stands in for 2^30 bytes wherever an image is made, so the largest size used here, 2000 GB,
	// comes to 2000 * 4096 = 8,192,000 bytes.
	constexpr u64 TEST_GB = 4096;
	constexpr u64 MiB = 1024 * 1024;
	// Rows are pressed and found by id, and the icon glyph is part of it: a row whose icon changes
	// is no longer found under these strings.
	const std::string kEnable = "\uF0C7 Enable HDD";
	const std::string kImage = "\uF0A0 HDD Image Selection";

	// Puts a base layer in memory, temporary folders and a small gigabyte in place of the
	// program's global ones, and gives them back afterwards. The tests press rows through the
	// recorder and answer dialogs by calling their callbacks directly, so most of them need a
	// frame only to open the first dialog.
	class FsuiInternalHdd : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// Both folders are process-wide strings, so later tests in the same program would see
			// the temporary paths if these copies were not put back.
			m_saved = {EmuFolders::GameSettings, EmuFolders::DataRoot};
			EmuFolders::GameSettings = (m_dir / "gamesettings").string();
			std::filesystem::create_directories(m_dir / "data");
			EmuFolders::DataRoot = (m_dir / "data").string();
			HddCreateInProgress::SetGigabyteForTest(TEST_GB);
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
			// A known toast to compare with: a test that expects no toast looks for "nothing yet"
			// and cannot be misled by one left over from an earlier test.
			ImGuiFullscreen::ShowToast("before", "nothing yet", 1.0f);
		}
		void TearDown() override
		{
			// Waiting comes first: a job still running writes into the temporary data folder,
			// which goes away with the fixture, and must not see the gigabyte change under it.
			EXPECT_TRUE(HddCreateInProgress::WaitForJobsForTest(std::chrono::seconds(60)));
			HddCreateInProgress::SetGigabyteForTest(u64(1) << 30);
			// The recorder is a member of this fixture, so the interface must let go of the
			// pointer before the fixture is destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseFileSelector();
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved[0];
			EmuFolders::DataRoot = m_saved[1];
		}

		// Draws into whichever layer is being edited: the game's file once one is open, otherwise
		// the base layer. It takes no lock itself; Frame holds the settings lock around it.
		static void Section()
		{
			ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
			UI::DrawInternalHddSettings(UI::GetEditingSettingsInterface());
			ImGuiFullscreen::EndMenuButtons();
		}
		void Frame()
		{
			// Only the records of the last frame are dropped. A press queued by rows.Press before
			// the call survives this and is acted on while the rows are drawn.
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 720.0f), "page"))
					{
						auto lock = Host::GetSettingsLock();
						Section();
					}
					ImGuiFullscreen::EndFullscreenWindow();
					ImGuiFullscreen::EndLayout();
				});
		}
		const ImGuiFullscreen::MenuRowRecord& Row(const std::string& id)
		{
			static const ImGuiFullscreen::MenuRowRecord none = []
			{
				ImGuiFullscreen::MenuRowRecord r;
				r.id = "<no row>";
				return r;
			}();
			const ImGuiFullscreen::MenuRowRecord* r = fsui_test::FindRow(rows, id);
			EXPECT_NE(r, nullptr) << id;
			return r ? *r : none;
		}
		ChoiceDialogContent OpenImageChoice()
		{
			// The image row is disabled while the disk is off, so the global switch is turned on
			// before the press. It works for a game's page too, as long as the game's file does
			// not hold the key itself.
			base.SetBoolValue("DEV9/Hdd", "HddEnable", true);
			rows.Press(kImage);
			Frame();
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value());
			// Returned by value, so the options can still be searched after the dialog has closed
			// or been replaced. With no dialog open the failure is noted and an empty content
			// returned.
			return dialog.value_or(ChoiceDialogContent{});
		}
		// Labels must match in full, including the size and addressing after an image's name. The
		// -1 for a missing label is also the index of a dismissal, so passing it on to the
		// callback chooses nothing.
		static s32 IndexOf(const ChoiceDialogContent& d, const std::string& label)
		{
			for (size_t i = 0; i < d.options.size(); i++)
				if (d.options[i].first == label)
					return static_cast<s32>(i);
			ADD_FAILURE() << "no option " << label;
			return -1;
		}
		// Opens "Create New..." and returns the size dialog.
		ChoiceDialogContent OpenSizeChoice()
		{
			const ChoiceDialogContent images = OpenImageChoice();
			// The callback swaps the image list for the size list within this one call, which is
			// why the new dialog can be read without drawing a frame.
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(IndexOf(images, "Create New..."), "Create New...", false);
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value());
			return dialog.value_or(ChoiceDialogContent{});
		}
		// Does not wait for the image: a preset size starts a job, so callers use FinishJobs
		// before they look at the file. An image of that name already there leads to a question
		// first, and "Custom..." to a text dialog.
		void ChooseSize(const std::string& label)
		{
			const ChoiceDialogContent sizes = OpenSizeChoice();
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(IndexOf(sizes, label), label, false);
		}
		std::string Data(const std::string& name) const { return Path::Combine(EmuFolders::DataRoot, name); }
		// Reads the global layer alone, never a game's file. The fallback tells a missing key from
		// the empty path that "None" stores.
		std::string Stored() const { return base.GetStringValue("DEV9/Hdd", "HddFile", "<unset>"); }
		static std::string Toast() { return ImGuiFullscreen::GetToastForTest().message; }
		// A failed ASSERT leaves only this helper, not the test that called it, so the checks
		// after the call still run.
		static void FinishJobs() { ASSERT_TRUE(HddCreateInProgress::WaitForJobsForTest(std::chrono::seconds(60))); }

		fsui_test::Harness h;
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::array<std::string, 2> m_saved;
	};

	TEST_F(FsuiInternalHdd, TheImageRowFollowsTheEffectiveEnableAndShowsTheStoredFileName)
	{
		// Nothing is stored yet: a missing enable key counts as off and a missing path is shown as
		// "None".
		Frame();
		EXPECT_FALSE(Row(kImage).enabled);
		EXPECT_EQ(Row(kImage).value, "None");
		EXPECT_EQ(Row(kImage).summary, "Changes the HDD image used for PS2 internal storage.");

		// The folder does not exist, and the row still shows the name: it is cut from the stored
		// text, "/nowhere/DEV9hdd_old.raw" giving "DEV9hdd_old.raw".
		base.SetStringValue("DEV9/Hdd", "HddFile", "/nowhere/DEV9hdd_old.raw");
		Frame();
		EXPECT_FALSE(Row(kImage).enabled) << "disabled, but still naming the image";
		EXPECT_EQ(Row(kImage).value, "DEV9hdd_old.raw");

		// Turned on in this frame, the row below follows in the same frame.
		rows.Press(kEnable);
		Frame();
		EXPECT_TRUE(base.GetBoolValue("DEV9/Hdd", "HddEnable", false));
		EXPECT_TRUE(Row(kImage).enabled);

		// A game's file without the key takes the global value; with it, its own.
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		// The interface owns this object; the pointer is good until TearDown sets the game's layer
		// to null.
		INISettingsInterface* game = UIInternal::GetGameSettingsInterface();
		ASSERT_NE(game, nullptr);
		Frame();
		EXPECT_TRUE(Row(kImage).enabled);
		// The global switch is still on from the press above, so a disabled row can only come from
		// the game's own value.
		game->SetBoolValue("DEV9/Hdd", "HddEnable", false);
		Frame();
		EXPECT_FALSE(Row(kImage).enabled);
	}

	TEST_F(FsuiInternalHdd, TheChoiceListsTheFoldersImagesWithTheirSizeAndAddressing)
	{
		const auto sized = [&](const char* name, std::uintmax_t size)
		{
			// The file is created empty first because resize_file works only on one that exists.
			quorel::testing::writeFile(m_dir / "data" / name, "");
			std::filesystem::resize_file(m_dir / "data" / name, size);
		};
		// Sparse: no space is taken for these.
		sized("exact.raw", std::uintmax_t(120) << 30);
		// One byte past 120 * 2^30 is enough to turn LBA28 into LBA48, while the size shown is
		// rounded down and stays 120 GB. In the same way the single byte of .hidden.raw reads as 0
		// GB.
		sized("over.raw", (std::uintmax_t(120) << 30) + 1);
		sized(".hidden.raw", 1);
		// This file, the text file and the folder named like an image are the three entries the
		// list must leave out.
		sized("empty.raw", 0);
		sized("notes.txt", 100);
		std::filesystem::create_directories(m_dir / "data" / "folder.raw");
		base.SetStringValue("DEV9/Hdd", "HddFile", Data("over.raw").c_str());

		ChoiceDialogContent d = OpenImageChoice();
		EXPECT_EQ(d.title, "HDD Image Selection##choice_dialog");
		EXPECT_FALSE(d.checkable);
		ASSERT_EQ(d.options.size(), 6u);
		EXPECT_EQ(d.options.front(), (std::pair<std::string, bool>{"None", false}));
		// Takes out what lies between "None" and the two closing commands: 6 options less 3 leaves
		// the 3 images. They are sorted here because a directory may be read in any order.
		std::vector<std::pair<std::string, bool>> images(d.options.begin() + 1, d.options.end() - 2);
		std::sort(images.begin(), images.end());
		EXPECT_EQ(images,
			(std::vector<std::pair<std::string, bool>>{
				{".hidden.raw (0 GB, LBA28)", false}, {"exact.raw (120 GB, LBA28)", false}, {"over.raw (120 GB, LBA48)", true}}));
		EXPECT_EQ(d.options[4], (std::pair<std::string, bool>{"Browse...", false}));
		EXPECT_EQ(d.options[5], (std::pair<std::string, bool>{"Create New...", false}));

		// An image is stored by its full path and closes the dialog.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(IndexOf(d, "exact.raw (120 GB, LBA28)"), "", false);
		EXPECT_EQ(Stored(), Data("exact.raw"));
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_TRUE(UIInternal::HasSettingsChanged());

		// "None" stores an empty path, and is then the checked entry; a dismissal stores nothing.
		d = OpenImageChoice();
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		EXPECT_EQ(Stored(), Data("exact.raw"));
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "None", false);
		// An empty value and a missing key are different things: in a game's file the empty one
		// overrides the global image, a missing one would let it through.
		EXPECT_TRUE(base.ContainsValue("DEV9/Hdd", "HddFile"));
		EXPECT_EQ(Stored(), "");
		Frame();
		EXPECT_EQ(Row(kImage).value, "None");
		d = OpenImageChoice();
		EXPECT_TRUE(d.options.front().second);

		// Per game the choice goes to the game's file, which then overrides the global image.
		base.SetStringValue("DEV9/Hdd", "HddFile", Data("exact.raw").c_str());
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		d = OpenImageChoice();
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "None", false);
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetStringValue("DEV9/Hdd", "HddFile", "<unset>"), "");
		EXPECT_EQ(Stored(), Data("exact.raw"));
	}

	TEST_F(FsuiInternalHdd, BrowsingStoresEachChosenFileAndLeavesTheSelectorOpen)
	{
		const ChoiceDialogContent d = OpenImageChoice();
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(IndexOf(d, "Browse..."), "Browse...", false);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(ImGuiFullscreen::GetFileSelectorDirectoryForTest(), EmuFolders::DataRoot);

		// No such file exists; the path is stored as it was handed over.
		ImGuiFullscreen::CallFileSelectorCallbackForTest("/elsewhere/disk.raw");
		EXPECT_EQ(Stored(), "/elsewhere/disk.raw");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF0A0");
		EXPECT_EQ(Toast(), "Selected HDD image: disk.raw");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().duration, 10.0f);
		EXPECT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());

		// A dismissed selector hands an empty path: nothing changes.
		ImGuiFullscreen::CallFileSelectorCallbackForTest("");
		EXPECT_EQ(Stored(), "/elsewhere/disk.raw");
	}

	TEST_F(FsuiInternalHdd, APresetSizeNamesTheImageByItsAddressingAndMakesIt)
	{
		const ChoiceDialogContent sizes = OpenSizeChoice();
		EXPECT_EQ(sizes.title, "+ Select HDD Size##choice_dialog");
		EXPECT_EQ(sizes.options,
			(ImGuiFullscreen::ChoiceDialogOptions{{"40 GB (Recommended)", false}, {"80 GB", false}, {"120 GB (Max LBA28)", false},
				{"200 GB", false}, {"Custom...", false}}));

		// Made with the test gigabyte, the images are 120 * 4096 = 491,520 and 200 * 4096 =
		// 819,200 bytes. The second is still named LBA48, so the name follows the number of
		// gigabytes chosen: 120 is the last with LBA28.
		for (const auto& [label, name, size_gb] : {std::tuple{"120 GB (Max LBA28)", "DEV9hdd_120GB_LBA28.raw", 120},
				 std::tuple{"200 GB", "DEV9hdd_200GB_LBA48.raw", 200}})
		{
			SCOPED_TRACE(label);
			ChooseSize(label);
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
			// Expected before the job is waited for: the setting names the image as soon as the
			// size is chosen.
			EXPECT_EQ(Stored(), Data(name));
			FinishJobs();
			ASSERT_TRUE(std::filesystem::exists(Data(name)));
			EXPECT_EQ(std::filesystem::file_size(Data(name)), size_gb * TEST_GB);
		}
	}

	// A real preset size, only where the file system leaves a resized file's blocks unallocated: the
	// image then takes one MiB of disk, which is all the writer writes and reports.
	TEST_F(FsuiInternalHdd, APresetImageOnASparseFileSystemIsMadeAtItsFullSize)
	{
		const std::filesystem::path probe = m_dir / "data" / "probe";
		quorel::testing::writeFile(probe, "");
		std::filesystem::resize_file(probe, 64 * MiB);
		struct stat st
		{
		};
		// st_blocks counts units of 512 bytes, so a fully allocated probe would have at least 64
		// MiB / 512 = 131,072 of them. Fewer means the file has holes.
		const bool sparse = ::stat(probe.c_str(), &st) == 0 && static_cast<u64>(st.st_blocks) < 64 * MiB / 512;
		std::filesystem::remove(probe);
		if (!sparse)
			GTEST_SKIP() << "this file system allocates a resized file: a full-size image would be written out";

		HddCreateInProgress::SetGigabyteForTest(u64(1) << 30);
		std::vector<ImGuiFullscreen::ProgressDialogData> log;
		ImGuiFullscreen::SetProgressDialogLogForTest(&log);
		const std::string image = Data("DEV9hdd_120GB_LBA28.raw");
		ChooseSize("120 GB (Max LBA28)");
		FinishJobs();
		// The log is a local vector, so it is detached before it goes out of scope, and only after
		// the jobs that add to it have ended.
		ImGuiFullscreen::SetProgressDialogLogForTest(nullptr);

		EXPECT_EQ(Stored(), image);
		ASSERT_TRUE(std::filesystem::exists(image));
		EXPECT_EQ(std::filesystem::file_size(image), 128849018880u);
		std::vector<std::pair<s32, s32>> steps;
		for (const ImGuiFullscreen::ProgressDialogData& d : log)
			steps.emplace_back(d.value, d.max);
		// 128,849,018,880 bytes are 122,880 MiB. The progress goes from 0 to 1 and ends there,
		// since the rest of the file is left as a hole and not counted.
		EXPECT_EQ(steps, (std::vector<std::pair<s32, s32>>{{0, 122880}, {1, 122880}}));
		ASSERT_FALSE(log.empty());
		EXPECT_EQ(log.back().message, "\uF0A0 Creating HDD Image\n1 / 122880 MiB");
		EXPECT_TRUE(ImGuiFullscreen::GetProgressDialogsForTest().empty()) << "closed at the end";
		std::filesystem::remove(image);
	}

	TEST_F(FsuiInternalHdd, ACustomSizeIsReadAsADecimalAndHeldToItsRange)
	{
		ChooseSize("Custom...");
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		const std::optional<ImGuiFullscreen::InputDialogContent> input = ImGuiFullscreen::GetInputDialogForTest();
		ASSERT_TRUE(input.has_value());
		EXPECT_EQ(input->title, "\uF044 Custom HDD Size");
		EXPECT_EQ(input->message, "Enter custom HDD size in gigabytes (40\u20132000):");
		EXPECT_EQ(input->caption, "");
		EXPECT_EQ(input->ok_button, "\uF00C Create");
		EXPECT_EQ(input->text, "40");
		EXPECT_EQ(input->filter, ImGuiFullscreen::InputFilterType::Numeric);

		struct Case
		{
			const char* text;
			const char* image; // null: nothing made
			const char* toast; // null: no toast
		};
		// An empty text is ignored silently. "abc" is no number and 99999999999 does not fit a
		// 32-bit integer, so both are invalid; 39, 2001 and 000 are read but lie outside 40 to
		// 2000. "0040" gives 40, where an octal reading would give 32 and be refused. 121 is the
		// first size with LBA48.
		for (const Case& c :
			{Case{"", nullptr, nullptr}, Case{"abc", nullptr, "Invalid size. Please enter a number between 40 and 2000."},
				Case{"99999999999", nullptr, "Invalid size. Please enter a number between 40 and 2000."},
				Case{"39", nullptr, "HDD size must be between 40 GB and 2000 GB."},
				Case{"2001", nullptr, "HDD size must be between 40 GB and 2000 GB."},
				Case{"000", nullptr, "HDD size must be between 40 GB and 2000 GB."},
				Case{"0040", "DEV9hdd_40GB_LBA28.raw", nullptr}, Case{"121", "DEV9hdd_121GB_LBA48.raw", nullptr},
				Case{"2000", "DEV9hdd_2000GB_LBA48.raw", nullptr}})
		{
			SCOPED_TRACE(c.text);
			// Path and toast are set afresh for each text, so a refused one is seen to leave both
			// the stored path and, where none is due, the toast alone.
			base.SetStringValue("DEV9/Hdd", "HddFile", "previous.raw");
			ImGuiFullscreen::ShowToast("before", "nothing yet", 1.0f);
			ImGuiFullscreen::CallInputDialogCallbackForTest(c.text);
			FinishJobs();
			EXPECT_EQ(Toast(), c.toast ? c.toast : "nothing yet");
			if (c.toast)
			{
				EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
			}
			EXPECT_EQ(Stored(), c.image ? Data(c.image) : "previous.raw");
			if (c.image)
			{
				EXPECT_TRUE(std::filesystem::exists(Data(c.image)));
			}
		}
	}

	TEST_F(FsuiInternalHdd, AnExistingImageIsReplacedOnlyAfterAYes)
	{
		quorel::testing::writeFile(m_dir / "data" / "DEV9hdd_80GB_LBA28.raw", "old image");
		base.SetStringValue("DEV9/Hdd", "HddFile", "previous.raw");

		// The name is built from the size, so choosing 80 GB meets the file written above and
		// opens the question instead of starting a job.
		ChooseSize("80 GB");
		std::optional<ImGuiFullscreen::MessageDialogContent> confirm = ImGuiFullscreen::GetMessageDialogForTest();
		ASSERT_TRUE(confirm.has_value());
		EXPECT_TRUE(confirm->confirmation);
		EXPECT_EQ(confirm->title, "\uF071 File Already Exists");
		EXPECT_EQ(confirm->message, "HDD image 'DEV9hdd_80GB_LBA28.raw' already exists. Do you want to overwrite it?");
		EXPECT_EQ(confirm->buttons[0], "\uF00C Yes");
		EXPECT_EQ(confirm->buttons[1], "\uF00D No");
		EXPECT_EQ(Stored(), "previous.raw") << "nothing stored while asking";

		ImGuiFullscreen::CallMessageDialogCallbackForTest(false);
		FinishJobs();
		EXPECT_EQ(Stored(), "previous.raw");
		// Nine bytes is the length of "old image", so the file was neither resized nor emptied.
		EXPECT_EQ(std::filesystem::file_size(Data("DEV9hdd_80GB_LBA28.raw")), 9u) << "the old image stays";

		// The answer closed the matter, so the way through both dialogs is taken again to be asked
		// a second time.
		ChooseSize("80 GB");
		ImGuiFullscreen::CallMessageDialogCallbackForTest(true);
		FinishJobs();
		EXPECT_EQ(Stored(), Data("DEV9hdd_80GB_LBA28.raw"));
		// 80 * 4096 = 327,680 bytes in place of the nine: the file was made anew at the chosen
		// size.
		EXPECT_EQ(std::filesystem::file_size(Data("DEV9hdd_80GB_LBA28.raw")), 80 * TEST_GB);
	}
} // namespace
