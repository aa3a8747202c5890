// The advanced and game-fix pages, the clamping-mode rows and the audio page's named choices, drawn on
// a headless context over a base layer in memory and a game's settings file; and the reset of the
// settings run on a file-backed base layer with the GS thread taking the toast it posts.
#include "tests/wexlo/fsui/FsuiGSFixture.h"
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogContent;

	// Gives each test its own base layer in memory, its own folder for game settings and a
	// recorder that notes the rows a page draws. Tests press rows by id, draw a page and then read
	// the recorded rows, the open dialog or the layers.
	class FsuiAdvanced : public testing::Test
	{
	protected:
		// Keeps the base layer and the game settings folder it found. Both are shared by the whole
		// process, so TearDown has to put them back.
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			m_saved_game_settings = EmuFolders::GameSettings;
			EmuFolders::GameSettings = m_dir.path().string();
			ImGuiFullscreen::SetTheme("Dark");
			// The recorder is handed over by address, as the base layer is, so both pointers must
			// be withdrawn before this fixture's members are destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// The pages were drawn without the frame that commits what they marked.
			UIInternal::ForgetSettingsChangesForTest();
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			// Leaves the game's settings that OpenGame switched to, so that the next test starts
			// on the global settings.
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			// The layer is swapped back only after the shutdown, so this test's layer stays in
			// place while the interface closes.
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved_game_settings;
		}

		// Draws one page once. A press noted with rows.Press is acted on during such a draw, and
		// the recorder afterwards holds the rows of the last draw alone.
		void Frame(void (*page)()) { fsui_test::DrawSettingsPage(h, rows, page); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		std::vector<std::string> RowIds() const
		{
			std::vector<std::string> ids;
			for (const auto& r : rows.rows)
				ids.push_back(r.id);
			return ids;
		}
		// Opens the dialog behind a row by pressing it and drawing its page once, then returns the
		// dialog's content, or nothing if none opened. The draw also refreshes the rows, so Shown
		// can be read straight afterwards.
		std::optional<ChoiceDialogContent> OpenChoice(const std::string& id, void (*page)())
		{
			// A dialog left open by an earlier call would otherwise be returned as this row's when
			// the press opened nothing.
			ImGuiFullscreen::CloseChoiceDialog();
			rows.Press(id);
			Frame(page);
			return ImGuiFullscreen::GetChoiceDialogForTest();
		}
		// The position marked in a dialog; -1 when none is.
		static int Marked(const ChoiceDialogContent& d)
		{
			// An option is a pair of its text and whether it is marked. The search stops at the
			// first mark.
			for (size_t i = 0; i < d.options.size(); i++)
				if (d.options[i].second)
					return static_cast<int>(i);
			return -1;
		}
		static std::vector<std::string> Texts(const ChoiceDialogContent& d)
		{
			std::vector<std::string> texts;
			for (const auto& option : d.options)
				texts.push_back(option.first);
			return texts;
		}
		// Switches the interface to one game's settings and returns the layer the pages now edit.
		// The pointer is not the caller's to delete, and tests check it for null before use. Pages
		// keep editing this game until SetGameSettingsInterface(nullptr).
		INISettingsInterface* OpenGame()
		{
			UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
			return UIInternal::GetGameSettingsInterface();
		}

		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::string m_saved_game_settings;
	};

	// The page wrappers take no arguments, so that their addresses fit the function pointer that
	// Frame and OpenChoice expect.
	void AdvancedPage()
	{
		UI::DrawAdvancedSettingsPage();
	}
	void GameFixesPage()
	{
		UI::DrawGameFixesSettingsPage();
	}
	void AudioPage()
	{
		UI::DrawAudioSettingsPage();
	}

	// Decides how a row is exercised. A toggle flips one bool, a list stores the chosen position
	// as an integer, a clamp is a list spread over three bools, and the spin box edits a number.
	enum class Kind
	{
		Toggle,
		List,
		Clamp,
		Spin
	};
	struct AdvancedRow
	{
		// The row's whole label with its icon, compared exactly. A part after ## is an ImGui id
		// suffix that is not displayed; it keeps the second "Enable Recompiler" row apart from the
		// first.
		const char* id;
		Kind kind;
		const char* section;
		// For a clamp row this is only the weakest of its three keys, the one that stands for
		// Normal.
		const char* key;
		int default_value; // a toggle's 0 or 1, a list's index, the spin box's value
		// The text the row shows on the global settings while nothing is stored.
		const char* shown;
	};

	const std::string kShowAdvanced = "\uF071 Show Advanced Settings";
	const std::string kEEClamp = "\uF6AD Clamping Mode";
	const std::string kVU0Clamp = "\uF6AD VU0 Clamping Mode";
	const std::string kVU1Clamp = "\uF6AD VU1 Clamping Mode";
	const std::string kEnablePINE = "\uF0C1 Enable PINE";
	const std::string kPINESlot = "\uF1E6 PINE Slot";

	// The page's rows in drawing order after the toggle that shows them, with where each stores its value.
	const AdvancedRow kAdvancedRows[] = {
		{"\uF120 System Console", Kind::Toggle, "Logging", "EnableSystemConsole", 0, "off"},
		{"\uF15C File Logging", Kind::Toggle, "Logging", "EnableFileLogging", 1, "on"},
		{"\uF4AD Verbose Logging", Kind::Toggle, "Logging", "EnableVerbose", 0, "off"},
		{"\uF017 Log Timestamps", Kind::Toggle, "Logging", "EnableTimestamps", 1, "on"},
		{"\uF2DB EE Console", Kind::Toggle, "Logging", "EnableEEConsole", 1, "on"},
		{"\uF2DB IOP Console", Kind::Toggle, "Logging", "EnableIOPConsole", 1, "on"},
		{"\uF51F CDVD Verbose Reads", Kind::Toggle, "EmuCore", "CdvdVerboseReads", 0, "off"},
		{"\uF1EC Rounding Mode", Kind::List, "EmuCore/CPU", "FPU.Roundmode", 3, "Chop/Zero (Default)"},
		{"\uF1EC Division Rounding Mode", Kind::List, "EmuCore/CPU", "FPUDiv.Roundmode", 0, "Nearest (Default)"},
		{"\uF6AD Clamping Mode", Kind::Clamp, "EmuCore/CPU/Recompiler", "fpuOverflow", 1, "Normal (Default)"},
		{"\uF135 Enable Recompiler", Kind::Toggle, "EmuCore/CPU/Recompiler", "EnableEE", 1, "on"},
		{"\uF1C0 Enable Cache (Slow)", Kind::Toggle, "EmuCore/CPU/Recompiler", "EnableEECache", 0, "off"},
		{"\uF2F1 INTC Spin Detection", Kind::Toggle, "EmuCore/Speedhacks", "IntcStat", 1, "on"},
		{"\uF2F1 Wait Loop Detection", Kind::Toggle, "EmuCore/Speedhacks", "WaitLoop", 1, "on"},
		{"\uF538 Enable Fast Memory Access", Kind::Toggle, "EmuCore/CPU/Recompiler", "EnableFastmem", 1, "on"},
		{"\uF04C Pause On TLB Miss", Kind::Toggle, "EmuCore/CPU/Recompiler", "PauseOnTLBMiss", 0, "off"},
		{"\uF538 Enable Extended RAM (Dev Console)", Kind::Toggle, "EmuCore/CPU", "ExtraMemory", 0, "off"},
		{"\uF1EC VU0 Rounding Mode", Kind::List, "EmuCore/CPU", "VU0.Roundmode", 3, "Chop/Zero (Default)"},
		{"\uF6AD VU0 Clamping Mode", Kind::Clamp, "EmuCore/CPU/Recompiler", "vu0Overflow", 1, "Normal (Default)"},
		{"\uF1EC VU1 Rounding Mode", Kind::List, "EmuCore/CPU", "VU1.Roundmode", 3, "Chop/Zero (Default)"},
		{"\uF6AD VU1 Clamping Mode", Kind::Clamp, "EmuCore/CPU/Recompiler", "vu1Overflow", 1, "Normal (Default)"},
		{"\uF135 Enable VU0 Recompiler (Micro Mode)", Kind::Toggle, "EmuCore/CPU/Recompiler", "EnableVU0", 1, "on"},
		{"\uF135 Enable VU1 Recompiler", Kind::Toggle, "EmuCore/CPU/Recompiler", "EnableVU1", 1, "on"},
		{"\uF024 mVU Flag Hack", Kind::Toggle, "EmuCore/Speedhacks", "vuFlagHack", 1, "on"},
		{"\uF0E7 Enable Instant VU1", Kind::Toggle, "EmuCore/Speedhacks", "vu1Instant", 1, "on"},
		{"\uF135 Enable Recompiler##iop_recompiler", Kind::Toggle, "EmuCore/CPU/Recompiler", "EnableIOP", 1, "on"},
		{"\uF0AD Enable Game Fixes", Kind::Toggle, "EmuCore", "EnableGameFixes", 1, "on"},
		{"\uF1E6 Enable Compatibility Patches", Kind::Toggle, "EmuCore", "EnablePatches", 1, "on"},
		{"\uF1C6 Compression Method", Kind::List, "EmuCore", "SavestateCompressionType", 2, "Zstandard"},
		{"\uF1C6 Compression Level", Kind::List, "EmuCore", "SavestateCompressionRatio", 1, "Medium (Recommended)"},
		{"\uF188 Use Debug Device", Kind::Toggle, "EmuCore/GS", "UseDebugDevice", 0, "off"},
		{"\uF188 Use Debug Blend", Kind::Toggle, "EmuCore/GS", "UseDebugBlend", 0, "off"},
		{"\uF0C1 Enable PINE", Kind::Toggle, "EmuCore", "EnablePINE", 0, "off"},
		{"\uF1E6 PINE Slot", Kind::Spin, "EmuCore", "PINESlot", 28011, "28011"},
	};

	// Runs once with the key missing and once with it stored as false. Both must give the same
	// four rows, which pins the default to hidden.
	TEST_F(FsuiAdvanced, HiddenAdvancedSettingsLeaveTheToggleAndTheThreeLoggingRows)
	{
		for (const bool stored : {false, true})
		{
			if (stored)
				base.SetBoolValue("UI", "ShowAdvancedSettings", false);
			Frame(&AdvancedPage);
			EXPECT_EQ(RowIds(),
				(std::vector<std::string>{kShowAdvanced, kAdvancedRows[0].id, kAdvancedRows[1].id, kAdvancedRows[2].id}))
				<< (stored ? "stored false" : "missing");
		}
		// The toggle shows the rest from the next frame on.
		rows.Press(kShowAdvanced);
		Frame(&AdvancedPage);
		EXPECT_TRUE(base.GetBoolValue("UI", "ShowAdvancedSettings", false));
		Frame(&AdvancedPage);
		// The toggle itself and the 34 rows of the table, 35 in all.
		EXPECT_EQ(rows.rows.size(), 1 + std::size(kAdvancedRows));
	}

	// Checks every default first and only then starts to press rows, because the presses write to
	// the same base layer. What one row writes stays there for the rest of the loop, which works
	// because each table row has a key of its own.
	TEST_F(FsuiAdvanced, EveryAdvancedRowShowsItsDefaultAndWritesItsOwnKey)
	{
		base.SetBoolValue("UI", "ShowAdvancedSettings", true);
		Frame(&AdvancedPage);
		std::vector<std::string> expected_ids = {kShowAdvanced};
		for (const AdvancedRow& r : kAdvancedRows)
			expected_ids.push_back(r.id);
		ASSERT_EQ(RowIds(), expected_ids);

		for (const AdvancedRow& r : kAdvancedRows)
		{
			EXPECT_EQ(Shown(r.id), r.shown) << r.id;
			// Only the PINE slot waits for PINE, which is off by default.
			EXPECT_EQ(fsui_test::RowEnabled(rows, r.id), r.kind != Kind::Spin) << r.id;
		}

		for (const AdvancedRow& r : kAdvancedRows)
		{
			SCOPED_TRACE(r.id);
			Frame(&AdvancedPage);
			switch (r.kind)
			{
				case Kind::Toggle:
					rows.Press(r.id);
					Frame(&AdvancedPage);
					ASSERT_TRUE(base.ContainsValue(r.section, r.key));
					// The fallback is the default, so a press that stored nothing would read as
					// unchanged and fail. With a default of 1 the fallback is true and the
					// expected value false.
					EXPECT_EQ(base.GetBoolValue(r.section, r.key, r.default_value != 0), r.default_value == 0);
					break;
				case Kind::List:
				{
					const std::optional<ChoiceDialogContent> d = OpenChoice(r.id, &AdvancedPage);
					ASSERT_TRUE(d);
					EXPECT_EQ(Marked(*d), r.default_value);
					// Mirrors the default within the list, so that the choice differs from it: of
					// four options, default 3 gives 0 and default 1 gives 2. A default in the
					// middle of an odd list would pick itself, and the table has none.
					const int pick = static_cast<int>(d->options.size()) - 1 - r.default_value;
					ImGuiFullscreen::CallChoiceDialogCallbackForTest(pick, d->options[pick].first, true);
					// The fallback of -1 is no list position, so a key that was never written
					// cannot pass.
					EXPECT_EQ(base.GetIntValue(r.section, r.key, -1), pick);
					break;
				}
				case Kind::Clamp:
				{
					// The normal key stands for the three; the truth tables are below.
					const std::optional<ChoiceDialogContent> d = OpenChoice(r.id, &AdvancedPage);
					ASSERT_TRUE(d);
					EXPECT_EQ(Marked(*d), r.default_value);
					// Position 0 of the global list is "None", which has to turn the normal key
					// off. The fallback of true makes a missing key fail.
					ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, d->options[0].first, true);
					EXPECT_FALSE(base.GetBoolValue(r.section, r.key, true));
					break;
				}
				// The slot is last in the table, so by now the row before it has switched PINE on.
				// Drawing the row, enabled or not, must not store a port.
				case Kind::Spin: EXPECT_FALSE(base.ContainsValue(r.section, r.key)); break;
			}
		}
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen()) << "every choice closes its dialog";
	}

	// Nothing is stored here, so each mark is the page's own default. The "(Default)" suffix is
	// part of the option's text and sits on a different entry for division than for the other
	// three rounding modes.
	TEST_F(FsuiAdvanced, RoundingTablesAndTheirDefaults)
	{
		base.SetBoolValue("UI", "ShowAdvancedSettings", true);
		Frame(&AdvancedPage);
		const std::vector<std::string> ee = {"Nearest", "Negative", "Positive", "Chop/Zero (Default)"};
		for (const char* id : {"\uF1EC Rounding Mode", "\uF1EC VU0 Rounding Mode", "\uF1EC VU1 Rounding Mode"})
		{
			const std::optional<ChoiceDialogContent> d = OpenChoice(id, &AdvancedPage);
			ASSERT_TRUE(d) << id;
			EXPECT_EQ(Texts(*d), ee) << id;
			EXPECT_EQ(Marked(*d), 3) << id;
		}
		const std::optional<ChoiceDialogContent> div = OpenChoice("\uF1EC Division Rounding Mode", &AdvancedPage);
		ASSERT_TRUE(div);
		EXPECT_EQ(Texts(*div), (std::vector<std::string>{"Nearest (Default)", "Negative", "Positive", "Chop/Zero"}));
		EXPECT_EQ(Marked(*div), 0);
		const std::optional<ChoiceDialogContent> method = OpenChoice("\uF1C6 Compression Method", &AdvancedPage);
		ASSERT_TRUE(method);
		EXPECT_EQ(Texts(*method), (std::vector<std::string>{"Uncompressed", "Deflate", "Zstandard"}));
		const std::optional<ChoiceDialogContent> level = OpenChoice("\uF1C6 Compression Level", &AdvancedPage);
		ASSERT_TRUE(level);
		EXPECT_EQ(Texts(*level),
			(std::vector<std::string>{"Low (Fast)", "Medium (Recommended)", "High", "Very High (Slow, Not Recommended)"}));
	}

	// Gives the two layers opposite answers in each half. Global missing with the game true leaves
	// three rows, and global true with the game false draws them all, so only the global value can
	// be what decides.
	TEST_F(FsuiAdvanced, AGamesPageHasNoToggleAndFollowsTheGlobalShowAdvanced)
	{
		INISettingsInterface* game = OpenGame();
		ASSERT_NE(game, nullptr);
		// The game's own value never decides.
		game->SetBoolValue("UI", "ShowAdvancedSettings", true);
		Frame(&AdvancedPage);
		EXPECT_EQ(RowIds(), (std::vector<std::string>{kAdvancedRows[0].id, kAdvancedRows[1].id, kAdvancedRows[2].id}));

		base.SetBoolValue("UI", "ShowAdvancedSettings", true);
		game->SetBoolValue("UI", "ShowAdvancedSettings", false);
		Frame(&AdvancedPage);
		std::vector<std::string> expected_ids;
		for (const AdvancedRow& r : kAdvancedRows)
			expected_ids.push_back(r.id);
		EXPECT_EQ(RowIds(), expected_ids);
		// A game's file without the keys names the global setting and does not copy its value, for
		// the spin box as well as for the lists.
		EXPECT_EQ(Shown(kEEClamp), "Use Global Setting");
		EXPECT_EQ(Shown(kPINESlot), "Use Global Setting");
	}

	// The game's value counts if its file has the key, and the global one otherwise. The layers
	// disagree both ways round, so a page that merely combined the two with "or" or with "and"
	// would fail one of the checks.
	TEST_F(FsuiAdvanced, ThePINESlotFollowsTheEffectivePINESwitch)
	{
		base.SetBoolValue("UI", "ShowAdvancedSettings", true);
		base.SetBoolValue("EmuCore", "EnablePINE", true);
		Frame(&AdvancedPage);
		EXPECT_TRUE(fsui_test::RowEnabled(rows, kPINESlot)) << "global settings, on";

		INISettingsInterface* game = OpenGame();
		ASSERT_NE(game, nullptr);
		Frame(&AdvancedPage);
		EXPECT_TRUE(fsui_test::RowEnabled(rows, kPINESlot)) << "the game's file without the key follows the global value";
		game->SetBoolValue("EmuCore", "EnablePINE", false);
		Frame(&AdvancedPage);
		EXPECT_FALSE(fsui_test::RowEnabled(rows, kPINESlot)) << "the game's false beats the global true";
		base.SetBoolValue("EmuCore", "EnablePINE", false);
		game->SetBoolValue("EmuCore", "EnablePINE", true);
		Frame(&AdvancedPage);
		EXPECT_TRUE(fsui_test::RowEnabled(rows, kPINESlot)) << "and its true beats the global false";
	}

	// Presses a step button at each end of the range, where the port must stay put, and once in
	// the middle. The middle case, 28011 to 28012, proves that the button does step; without it a
	// dead button would pass the other two.
	TEST_F(FsuiAdvanced, ThePINESlotStaysWithinItsPortRange)
	{
		base.SetBoolValue("UI", "ShowAdvancedSettings", true);
		base.SetBoolValue("EmuCore", "EnablePINE", true);
		const struct
		{
			int stored;
			const char* button;
			// The value expected after one press: the stored one at the ends of the range, one
			// more in the middle.
			int limit;
		} cases[] = {{1024, "\uF078", 1024}, {65535, "\uF077", 65535}, {28011, "\uF077", 28012}};
		for (const auto& c : cases)
		{
			base.SetIntValue("EmuCore", "PINESlot", c.stored);
			// Pressing the row opens its editor. One frame acts on the press, and a second is
			// drawn before the step button is looked up.
			rows.Press(kPINESlot);
			Frame(&AdvancedPage);
			Frame(&AdvancedPage);
			ASSERT_NE(fsui_test::FindRow(rows, c.button), nullptr) << c.stored;
			rows.Press(c.button);
			Frame(&AdvancedPage);
			EXPECT_EQ(base.GetIntValue("EmuCore", "PINESlot", -1), c.limit) << c.stored;
			// Closes the editor before the next case stores another port underneath it.
			rows.Press("OK");
			Frame(&AdvancedPage);
			Frame(&AdvancedPage);
		}
	}

	// The levels a combination of the three keys (top, extra, normal; absent, false or true) shows: the
	// first key from the top that is true decides; failing that a missing normal key means Normal on
	// the global settings and "Use Global Setting" on a game's.
	enum Key3 : int
	{
		// The values run from 0 to 2 so that the read test can cast its loop counters to this
		// type.
		Absent = 0,
		False = 1,
		True = 2
	};
	// One processor unit's clamping row: the three bools that hold its level, weakest first, and
	// the texts of the levels.
	struct ClampUnit
	{
		int vunum;
		const char* id;
		const char* normal;
		const char* extra;
		// The strongest key. It means "Full" for the first unit and "Extra + Preserve Sign" for
		// the two VUs.
		const char* top;
		// Indexed by the entries that ExpectedClampEntries returns. Entry 0 exists only in a
		// game's list, so a position in the global list is the entry less one.
		std::array<const char*, 5> texts;
	};
	// The order has to match kClampPages, as the tests index both with the same counter. "Extra +
	// Preserve Sign" is entry 3 of the first unit but entry 4 of the others, so a text alone does
	// not tell the level.
	const ClampUnit kUnits[] = {
		{-1, "\uF6AD Clamping Mode", "fpuOverflow", "fpuExtraOverflow", "fpuFullMode",
			{"Use Global Setting", "None", "Normal (Default)", "Extra + Preserve Sign", "Full"}},
		{0, "\uF6AD VU0 Clamping Mode", "vu0Overflow", "vu0ExtraOverflow", "vu0SignOverflow",
			{"Use Global Setting", "None", "Normal (Default)", "Extra", "Extra + Preserve Sign"}},
		{1, "\uF6AD VU1 Clamping Mode", "vu1Overflow", "vu1ExtraOverflow", "vu1SignOverflow",
			{"Use Global Setting", "None", "Normal (Default)", "Extra", "Extra + Preserve Sign"}},
	};
	constexpr const char* kClampSection = "EmuCore/CPU/Recompiler";

	// Absent deletes the key where False stores it, because the two differ for the normal key:
	// missing means the default, while a stored false means "None".
	void SetKey(SettingsInterface* si, const char* key, Key3 state)
	{
		if (state == Absent)
			si->DeleteValue(kClampSection, key);
		else
			si->SetBoolValue(kClampSection, key, state == True);
	}

	// The table entry each combination shows: on the global settings and on a game's.
	std::pair<int, int> ExpectedClampEntries(Key3 top, Key3 extra, Key3 normal)
	{
		// The top key wins whatever the others hold, even a combination the page itself never
		// writes, such as top true over a false extra and a false normal.
		if (top == True)
			return {4, 4};
		if (extra == True)
			return {3, 3};
		if (normal == True)
			return {2, 2};
		// The only case where the layers part: entry 2, "Normal (Default)", on the global settings
		// and entry 0, "Use Global Setting", on a game's. A false top or extra key counts here
		// just as a missing one does.
		if (normal == Absent)
			return {2, 0};
		// Only a stored false normal key, with neither stronger key true, gives "None".
		return {1, 1};
	}

	// Asks for the layer being edited at every draw, so the same wrapper serves the global
	// settings and, after OpenGame, the game's.
	void ClampPageEE()
	{
		UI::DrawClampingModeSetting(UI::GetEditingSettingsInterface(), kUnits[0].id, "", -1);
	}
	void ClampPageVU0()
	{
		UI::DrawClampingModeSetting(UI::GetEditingSettingsInterface(), kUnits[1].id, "", 0);
	}
	void ClampPageVU1()
	{
		UI::DrawClampingModeSetting(UI::GetEditingSettingsInterface(), kUnits[2].id, "", 1);
	}
	// In the order of kUnits.
	void (*const kClampPages[])() = {&ClampPageEE, &ClampPageVU0, &ClampPageVU1};

	// Tries all 27 states of three keys for three units on two layers, 162 combinations in all.
	TEST_F(FsuiAdvanced, ClampingReadsEveryKeyCombinationOnBothLayers)
	{
		// The global pass has to come first, since OpenGame moves the pages to the game. It leaves
		// every key true in the base layer, so a game's row that wrongly took its level from there
		// would show entry 4 where entry 0 is due.
		for (const bool on_game : {false, true})
		{
			SettingsInterface* si = &base;
			if (on_game)
				si = OpenGame();
			ASSERT_NE(si, nullptr);
			for (size_t u = 0; u < std::size(kUnits); u++)
			{
				const ClampUnit& unit = kUnits[u];
				for (int t = 0; t < 3; t++)
					for (int e = 0; e < 3; e++)
						for (int n = 0; n < 3; n++)
						{
							SetKey(si, unit.top, Key3(t));
							SetKey(si, unit.extra, Key3(e));
							SetKey(si, unit.normal, Key3(n));
							const auto [global_entry, game_entry] = ExpectedClampEntries(Key3(t), Key3(e), Key3(n));
							const int entry = on_game ? game_entry : global_entry;
							SCOPED_TRACE(testing::Message() << unit.id << (on_game ? " game" : " global") << " top " << t
															<< " extra " << e << " normal " << n);
							const std::optional<ChoiceDialogContent> d = OpenChoice(unit.id, kClampPages[u]);
							EXPECT_EQ(Shown(unit.id), unit.texts[entry]);
							ASSERT_TRUE(d);
							// The game's list holds all five entries, the global one the last four.
							EXPECT_EQ(d->options.size(), on_game ? 5u : 4u);
							// Without the leading entry the global list is shifted by one: "Normal
							// (Default)" is entry 2 and sits at position 1.
							EXPECT_EQ(Marked(*d), on_game ? entry : entry - 1);
							EXPECT_EQ(d->options[Marked(*d)].first, unit.texts[entry]);
						}
			}
		}
	}

	// Choosing a level turns on its own key and those of the weaker levels and stores false for
	// the stronger ones. The third global position, for example, stores top false, extra true and
	// normal true.
	TEST_F(FsuiAdvanced, ClampingWritesEveryChoiceForEveryUnit)
	{
		// (top, extra, normal) per position; on a game's list position 0 deletes all three.
		const std::array<std::array<bool, 3>, 4> global = {
			{{false, false, false}, {false, false, true}, {false, true, true}, {true, true, true}}};
		for (const bool on_game : {false, true})
		{
			SettingsInterface* si = &base;
			if (on_game)
			{
				// Clears what the global pass wrote, so that a key found in the base layer later
				// can only have come from a choice made on the game's page.
				base.RemoveSection(kClampSection);
				si = OpenGame();
			}
			ASSERT_NE(si, nullptr);
			for (size_t u = 0; u < std::size(kUnits); u++)
			{
				const ClampUnit& unit = kUnits[u];
				const int count = on_game ? 5 : 4;
				for (int p = 0; p < count; p++)
				{
					SCOPED_TRACE(testing::Message() << unit.id << (on_game ? " game" : " global") << " position " << p);
					// Start from keys unlike the choice, so that every write shows.
					for (const char* key : {unit.top, unit.extra, unit.normal})
						si->SetBoolValue(kClampSection, key, p == 0 || (on_game && p == 1));
					// The keys now start all true where the choice is to delete or to store
					// "None", and all false otherwise. At least the normal key therefore has to
					// change for the checks below to pass.
					const std::optional<ChoiceDialogContent> d = OpenChoice(unit.id, kClampPages[u]);
					ASSERT_TRUE(d);
					ImGuiFullscreen::CallChoiceDialogCallbackForTest(p, d->options[p].first, true);
					EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
					if (on_game && p == 0)
					{
						// The keys must be gone and not merely false, as a stored false normal key
						// would read back as "None".
						for (const char* key : {unit.top, unit.extra, unit.normal})
							EXPECT_FALSE(si->ContainsValue(kClampSection, key)) << key;
					}
					else
					{
						// A game's list is one longer at the front, so its position 3 uses the
						// third entry, index 2.
						const std::array<bool, 3>& want = global[on_game ? p - 1 : p];
						// Each fallback is the opposite of the wanted value, so a missing key
						// fails whichever value is wanted.
						EXPECT_EQ(si->GetBoolValue(kClampSection, unit.top, !want[0]), want[0]);
						EXPECT_EQ(si->GetBoolValue(kClampSection, unit.extra, !want[1]), want[1]);
						EXPECT_EQ(si->GetBoolValue(kClampSection, unit.normal, !want[2]), want[2]);
						if (on_game)
						{
							EXPECT_FALSE(base.ContainsValue(kClampSection, unit.top)) << "the global settings stay as they were";
						}
					}
					// Read back, the choice is what the row shows and what its list marks.
					const std::optional<ChoiceDialogContent> again = OpenChoice(unit.id, kClampPages[u]);
					ASSERT_TRUE(again);
					// On a game's list the position is the text's index; on the global one it is
					// one less, so position 0 shows text 1, "None".
					EXPECT_EQ(Shown(unit.id), unit.texts[on_game ? p : p + 1]);
					EXPECT_EQ(Marked(*again), p);
				}
			}
		}
		// A dismissed list writes nothing.
		base.SetBoolValue(kClampSection, "vu1Overflow", false);
		// The loop ended on the game's settings. This takes the pages back to the base layer,
		// where the key was just stored.
		UIInternal::SetGameSettingsInterface(nullptr);
		ASSERT_TRUE(OpenChoice(kUnits[2].id, kClampPages[2]));
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		// The fallback of true catches a key that the dismissal deleted as well as one that it
		// turned on.
		EXPECT_FALSE(base.GetBoolValue(kClampSection, "vu1Overflow", true));
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	}

	// Runs on a game's settings, where a fix that is not stored shows as "unset". The overflow
	// hack is the exception: its row is drawn with its value but cannot be changed.
	TEST_F(FsuiAdvanced, TheGameFixPageListsItsEighteenSwitchesWithTheOverflowHackLocked)
	{
		const struct
		{
			const char* id;
			const char* key;
		} fixes[] = {
			{"\uF0AE FPU Multiply Hack", "FpuMulHack"},
			{"\uF008 Use Software Renderer For FMVs", "SoftwareRendererFMVHack"},
			{"\uF04E Skip MPEG Hack", "SkipMPEGHack"},
			{"\uF2DB Preload TLB Hack", "GoemonTlbHack"},
			{"\uF017 EE Timing Hack", "EETimingHack"},
			{"\uF0E7 Instant DMA Hack", "InstantDMAHack"},
			{"\uF024 OPH Flag Hack", "OPHFlagHack"},
			{"\uF0C9 Emulate GIF FIFO", "GIFFIFOHack"},
			{"\uF251 DMA Busy Hack", "DMABusyHack"},
			{"\uF28B Delay VIF1 Stalls", "VIF1StallHack"},
			{"\uF0CB Emulate VIF FIFO", "VIFFIFOHack"},
			{"\uF021 Full VU0 Synchronization", "FullVU0SyncHack"},
			{"\uF12A VU I Bit Hack", "IbitHack"},
			{"\uF067 VU Add Hack", "VuAddSubHack"},
			{"\uF55A VU Overflow Hack", "VUOverflowHack"},
			{"\uF2F1 VU Sync", "VUSyncHack"},
			{"\uF1D8 VU XGKick Sync", "XgKickHack"},
			{"\uF3FD Force Blit Internal FPS Detection", "BlitInternalFPSHack"},
		};
		const std::string warning =
			"Game fixes should not be modified unless you are aware of what each option does and the implications of doing so.";
		const std::string overflow = "\uF55A VU Overflow Hack";

		INISettingsInterface* game = OpenGame();
		ASSERT_NE(game, nullptr);
		// Stored before the page is drawn, so that the locked row has a value to show and a press
		// that got through would change it.
		game->SetBoolValue("EmuCore/Gamefixes", "VUOverflowHack", true);
		Frame(&GameFixesPage);
		// The warning is recorded as a row too, first on the page and disabled.
		std::vector<std::string> expected_ids = {warning};
		for (const auto& f : fixes)
			expected_ids.push_back(f.id);
		ASSERT_EQ(RowIds(), expected_ids);
		EXPECT_FALSE(fsui_test::RowEnabled(rows, warning));
		EXPECT_EQ(Shown(overflow), "on") << "shown with its value";
		EXPECT_FALSE(fsui_test::RowEnabled(rows, overflow));
		EXPECT_EQ(fsui_test::FindRow(rows, "\uF021 Full VU0 Synchronization")->summary,
			"Forces tight VU0 sync on every COP2 instruction.");

		for (const auto& f : fixes)
		{
			// The right-hand side is a std::string, so this compares the texts and not the
			// pointers.
			if (f.id == overflow)
				continue;
			EXPECT_TRUE(fsui_test::RowEnabled(rows, f.id)) << f.id;
			EXPECT_EQ(Shown(f.id), "unset") << f.id << ": the game's file follows the global fix";
			// One press has to take the row from unset to a stored value. The check is for the
			// key's presence, whichever value it got.
			rows.Press(f.id);
			Frame(&GameFixesPage);
			EXPECT_TRUE(game->ContainsValue("EmuCore/Gamefixes", f.key)) << f.id;
		}
		// Pressed like the others, but a disabled row must ignore it and leave the stored true
		// alone.
		rows.Press(overflow);
		Frame(&GameFixesPage);
		EXPECT_TRUE(game->GetBoolValue("EmuCore/Gamefixes", "VUOverflowHack", false)) << "the locked switch does not move";
	}

	const std::string kBackend = "\uF026 Backend";
	const std::string kExpansion = "\u2367 Expansion Mode";
	const std::string kSync = "\uE4BB Synchronization";

	// These lists store a fixed name where the advanced page's lists store a position, and the
	// name can differ from the label: "7.1 Surround" is kept as "Surround71". The steps build on
	// each other, as the global choices made first are still in place when the game's page is
	// tested.
	TEST_F(FsuiAdvanced, TheAudioPagesNamedChoicesStoreNames)
	{
		// Global settings: a missing back end shows and marks the default.
		Frame(&AudioPage);
		EXPECT_EQ(Shown(kBackend), "Cubeb");
		std::optional<ChoiceDialogContent> d = OpenChoice(kBackend, &AudioPage);
		ASSERT_TRUE(d);
		EXPECT_EQ(Texts(*d), (std::vector<std::string>{"Null (No Output)", "Cubeb", "SDL"}));
		EXPECT_EQ(Marked(*d), 1);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "SDL", true);
		EXPECT_EQ(base.GetStringValue("SPU2/Output", "Backend"), "SDL");

		d = OpenChoice(kExpansion, &AudioPage);
		ASSERT_TRUE(d);
		ASSERT_EQ(d->options.size(), 6u);
		EXPECT_EQ(d->options[5].first, "7.1 Surround");
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(5, "7.1 Surround", true);
		EXPECT_EQ(base.GetStringValue("SPU2/Output", "ExpansionMode"), "Surround71");

		d = OpenChoice(kSync, &AudioPage);
		ASSERT_TRUE(d);
		EXPECT_EQ(Texts(*d), (std::vector<std::string>{"Disabled (Noisy)", "TimeStretch (Recommended)"}));
		EXPECT_EQ(Marked(*d), 1);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Disabled (Noisy)", true);
		EXPECT_EQ(base.GetStringValue("SPU2/Output", "SyncMode"), "Disabled");

		// Names are matched whole and with their letter case.
		base.SetStringValue("SPU2/Output", "SyncMode", "timestretch");
		Frame(&AudioPage);
		// An unknown name is not treated like a missing one. A missing back end showed its default
		// above, whereas this falls back to the text for no match, even on the global settings,
		// and marks nothing.
		EXPECT_EQ(Shown(kSync), "Use Global Setting");
		d = OpenChoice(kSync, &AudioPage);
		ASSERT_TRUE(d);
		EXPECT_EQ(Marked(*d), -1);

		// A game's file: nothing stored follows the global value; its list starts with that choice.
		INISettingsInterface* game = OpenGame();
		ASSERT_NE(game, nullptr);
		Frame(&AudioPage);
		EXPECT_EQ(Shown(kBackend), "Use Global Setting");
		// The base layer holds "SDL" by now, yet the game's row and its mark must name the global
		// setting and not that value.
		d = OpenChoice(kBackend, &AudioPage);
		ASSERT_TRUE(d);
		EXPECT_EQ(Texts(*d), (std::vector<std::string>{"Use Global Setting", "Null (No Output)", "Cubeb", "SDL"}));
		EXPECT_EQ(Marked(*d), 0);
		// The leading choice moves every back end down by one, so "SDL" is at position 3 here and
		// at 2 on the global list.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(3, "SDL", true);
		EXPECT_EQ(game->GetStringValue("SPU2/Output", "Backend"), "SDL");
		Frame(&AudioPage);
		EXPECT_EQ(Shown(kBackend), "SDL");
		d = OpenChoice(kBackend, &AudioPage);
		ASSERT_TRUE(d);
		// Choosing the global setting has to delete the game's key. A name stored in its place
		// would go on overriding the base layer.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Use Global Setting", true);
		EXPECT_FALSE(game->ContainsValue("SPU2/Output", "Backend"));
		EXPECT_EQ(base.GetStringValue("SPU2/Output", "Backend"), "SDL") << "the global value stays";

		// The six modes and the leading choice make seven, which moves "7.1 Surround" from
		// position 5 to 6.
		d = OpenChoice(kExpansion, &AudioPage);
		ASSERT_TRUE(d);
		ASSERT_EQ(d->options.size(), 7u);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(6, "7.1 Surround", true);
		EXPECT_EQ(game->GetStringValue("SPU2/Output", "ExpansionMode"), "Surround71");
		d = OpenChoice(kSync, &AudioPage);
		ASSERT_TRUE(d);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "TimeStretch (Recommended)", true);
		EXPECT_EQ(game->GetStringValue("SPU2/Output", "SyncMode"), "TimeStretch");
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	}

	// The reset on a base layer kept in a file, with the interface running on the GS thread.
	class FsuiReset : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			// The parent's setup runs first and the file-backed layer replaces its base layer
			// afterwards. TearDown undoes the two in the opposite order.
			GSFixture::SetUp();
			m_ini_path = (m_dir / "settings.ini").string();
			// Neither fixture nor tests save this interface themselves, so a settings file found
			// at the path later was written by the reset.
			m_ini = std::make_unique<INISettingsInterface>(m_ini_path);
			Host::Internal::SetBaseSettingsLayer(m_ini.get());
		}
		void TearDown() override
		{
			// Host holds a plain pointer to m_ini, so it is pointed back at the parent's layer
			// before m_ini is destroyed.
			Host::Internal::SetBaseSettingsLayer(&base);
			GSFixture::TearDown();
		}

		// Confirms the reset, runs what it queued on the CPU thread, and waits for the GS thread to show
		// what it posted back.
		void ConfirmAndRunReset()
		{
			// Kept for comparison, because a toast from an earlier step may still be there.
			const std::string before = Toast().message;
			// The dialog is opened in one call and answered in the next, both on the GS thread.
			// The answer only queues the reset, which is why the queue must then hold exactly one
			// entry.
			OnGS([] { UI::DoResetSettings(); });
			OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
			ASSERT_EQ(CPUQueueSize(), 1u);
			EXPECT_EQ(Toast().message, before) << "nothing is shown before the reset has run";
			DrainCPUQueue();
			// The toast is posted back to the GS thread, so a caller that read it before this wait
			// could still find the old one.
			ZADA::WaitGS(false, false, false);
		}

		// Declared before m_ini and so destroyed after it: the interface is gone before the
		// directory that holds its file.
		quorel::testing::TempDir m_dir;
		std::string m_ini_path;
		std::unique_ptr<INISettingsInterface> m_ini;
	};

	// Stores values in two groups. The EmuCore and Logging ones have to return to their defaults,
	// while those for the pad, the hotkeys and the input sources have to survive unchanged.
	TEST_F(FsuiReset, TheResetRestoresTheCoreDefaultsKeepsTheControllersSavesAndSaysSo)
	{
		// Both core values are stored as false and must read true afterwards with a fallback of
		// false, so neither an untouched key nor a deleted one passes.
		m_ini->SetBoolValue("EmuCore", "EnableFastBoot", false);
		m_ini->SetBoolValue("Logging", "EnableFileLogging", false);
		m_ini->SetStringValue("Pad1", "Type", "None");
		m_ini->SetStringValue("Pad1", "Cross", "Keyboard/X");
		m_ini->SetStringValue("Hotkeys", "OpenPauseMenu", "Keyboard/Escape");
		// Stored and compared as text, so that even a rewrite in another spelling of false would
		// be noticed.
		m_ini->SetStringValue("InputSources", "SDL", "false");

		// The refusal comes first, while the queue is still empty. An entry left by it would also
		// break the count of one in ConfirmAndRunReset.
		OnGS([] { UI::DoResetSettings(); });
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(false); });
		EXPECT_EQ(CPUQueueSize(), 0u) << "a refusal queues nothing";

		ConfirmAndRunReset();
		EXPECT_TRUE(m_ini->GetBoolValue("EmuCore", "EnableFastBoot", false));
		EXPECT_TRUE(m_ini->GetBoolValue("Logging", "EnableFileLogging", false));
		EXPECT_EQ(m_ini->GetStringValue("Pad1", "Type"), "None");
		EXPECT_EQ(m_ini->GetStringValue("Pad1", "Cross"), "Keyboard/X");
		EXPECT_EQ(m_ini->GetStringValue("Hotkeys", "OpenPauseMenu"), "Keyboard/Escape");
		EXPECT_EQ(m_ini->GetStringValue("InputSources", "SDL"), "false");
		// The reset must not fill in defaults for controller keys that were missing.
		EXPECT_FALSE(m_ini->ContainsValue("Pad2", "Type")) << "as it was: absent";

		// A second interface reads the file from disk, since m_ini could hold the right values
		// without having saved them.
		INISettingsInterface saved(m_ini_path);
		ASSERT_TRUE(saved.Load()) << "the reset saved the file";
		EXPECT_TRUE(saved.GetBoolValue("EmuCore", "EnableFastBoot", false));
		EXPECT_EQ(saved.GetStringValue("Pad1", "Cross"), "Keyboard/X");

		const ImGuiFullscreen::ToastContent toast = Toast();
		EXPECT_EQ(toast.message, "Settings reset to defaults.");
		EXPECT_EQ(toast.duration, 10.0f);
	}

	// The failure shows only when the queued reset runs and tries to save, so this test takes the
	// same path as the successful one and differs in the toast at the end.
	TEST_F(FsuiReset, AResetThatCannotSaveSaysItFailed)
	{
		m_ini->SetBoolValue("EmuCore", "EnableFastBoot", false);
		// A folder where the file should be refuses the save, whoever runs the test.
		std::filesystem::create_directory(m_ini_path);
		ConfirmAndRunReset();
		const ImGuiFullscreen::ToastContent toast = Toast();
		EXPECT_EQ(toast.title, "\uF071");
		EXPECT_EQ(toast.message, "Failed to reset settings.");
		// The refused save must leave the folder as it was, neither removed nor replaced by a
		// file.
		EXPECT_TRUE(std::filesystem::is_directory(m_ini_path));
	}
} // namespace
