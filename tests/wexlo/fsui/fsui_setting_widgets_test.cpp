// The settings pages' rows drawn on a headless context over a base layer that checks every write is
// made under the settings lock, and over a game's real settings file: what each shows, what its
// dialog or pop-up offers, and what choosing writes, globally and per game.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogContent;

	// A layer in memory that counts the writes made while another thread could take the settings lock.
	class LockCheckingSettings final : public SettingsInterface
	{
	public:
		// The tests seed and read this inner store directly, which skips Check, so a test can set
		// up values without holding the lock and without being counted.
		MemorySettingsInterface m;
		// Has to be set before the first write through this layer, because Check dereferences it
		// without a null test. SetUp does so before it installs the layer.
		std::mutex* settings_mutex = nullptr;
		// Counted rather than failed on the spot, so a test runs to its end. TearDown expects
		// zero.
		int unlocked_writes = 0;

		// Finds out whether the settings lock is held at this moment by trying to take it from a
		// second thread. The writing thread can't try for itself: calling try_lock on a std::mutex
		// the caller already owns is undefined behaviour. The probe shows that the lock is held,
		// not by whom.
		void Check()
		{
			// The async policy forces a real second thread. With the default policy the probe
			// could be deferred and would then run inside get(), on the very thread that may own
			// the mutex.
			const bool free = std::async(std::launch::async,
				[this]
				{
					// Failing to get the mutex is the good case: the writer holds it, and nothing
					// is counted.
					if (!settings_mutex->try_lock())
						return false;
					// Given back at once, or the next frame to take the settings lock would wait
					// for ever.
					settings_mutex->unlock();
					return true;
				}).get();
			unlocked_writes += free ? 1 : 0;
		}

		bool Save(Error* e) override { return m.Save(e); }
		void Clear() override { m.Clear(); }
		bool IsEmpty() override { return m.IsEmpty(); }
		// Reads pass straight through and are not counted; the lock rule is tested for the writes
		// below.
		bool GetIntValue(const char* s, const char* k, int* v) const override { return m.GetIntValue(s, k, v); }
		bool GetUIntValue(const char* s, const char* k, u32* v) const override { return m.GetUIntValue(s, k, v); }
		bool GetFloatValue(const char* s, const char* k, float* v) const override { return m.GetFloatValue(s, k, v); }
		bool GetDoubleValue(const char* s, const char* k, double* v) const override { return m.GetDoubleValue(s, k, v); }
		bool GetBoolValue(const char* s, const char* k, bool* v) const override { return m.GetBoolValue(s, k, v); }
		bool GetStringValue(const char* s, const char* k, std::string* v) const override { return m.GetStringValue(s, k, v); }
		bool GetStringValue(const char* s, const char* k, SmallStringBase* v) const override { return m.GetStringValue(s, k, v); }
		// As in the other writers, the check comes before the value is passed on, while the
		// caller's lock is still in the state it had when it made the call.
		void SetIntValue(const char* s, const char* k, int v) override
		{
			Check();
			m.SetIntValue(s, k, v);
		}
		void SetUIntValue(const char* s, const char* k, u32 v) override
		{
			Check();
			m.SetUIntValue(s, k, v);
		}
		void SetFloatValue(const char* s, const char* k, float v) override
		{
			Check();
			m.SetFloatValue(s, k, v);
		}
		void SetDoubleValue(const char* s, const char* k, double v) override
		{
			Check();
			m.SetDoubleValue(s, k, v);
		}
		void SetBoolValue(const char* s, const char* k, bool v) override
		{
			Check();
			m.SetBoolValue(s, k, v);
		}
		void SetStringValue(const char* s, const char* k, const char* v) override
		{
			Check();
			m.SetStringValue(s, k, v);
		}
		std::vector<std::string> GetStringList(const char* s, const char* k) const override { return m.GetStringList(s, k); }
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& v) override
		{
			Check();
			m.SetStringList(s, k, v);
		}
		// Counts as a write whether or not the item is in the list, since the check runs before
		// the result is known.
		bool RemoveFromStringList(const char* s, const char* k, const char* i) override
		{
			Check();
			return m.RemoveFromStringList(s, k, i);
		}
		bool AddToStringList(const char* s, const char* k, const char* i) override
		{
			Check();
			return m.AddToStringList(s, k, i);
		}
		std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* s) const override
		{
			return m.GetKeyValueList(s);
		}
		void SetKeyValueList(const char* s, const std::vector<std::pair<std::string, std::string>>& v) override
		{
			Check();
			m.SetKeyValueList(s, v);
		}
		bool ContainsValue(const char* s, const char* k) const override { return m.ContainsValue(s, k); }
		// Deleting needs the lock too: it is how a per-game row goes back to the global setting.
		// It is checked even when the key is absent.
		void DeleteValue(const char* s, const char* k) override
		{
			Check();
			m.DeleteValue(s, k);
		}
		void ClearSection(const char* s) override
		{
			Check();
			m.ClearSection(s);
		}
		void RemoveSection(const char* s) override
		{
			Check();
			m.RemoveSection(s);
		}
		void RemoveEmptySections() override { m.RemoveEmptySections(); }
	};

	// Installs the checking layer as the global base layer and a temporary folder as the place for
	// game files, then puts the process-wide state back. A test calls rows.Press, then Frame to
	// let the page act on it, then inspects the rows, the open dialog or the stored values.
	class FsuiWidgets : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The temporary lock object is released at the end of this statement; what is kept is
			// the pointer to its mutex, which Check needs later.
			base.settings_mutex = Host::GetSettingsLock().mutex();
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// The order counts: TearDown restores these by index, so a folder added here needs its
			// own line there and a larger m_saved.
			m_saved = {EmuFolders::GameSettings, EmuFolders::DataRoot, EmuFolders::Patches, EmuFolders::Cheats};
			// The game's settings file is written in the temporary folder, and the same folder is
			// the data root, so picked paths inside it are stored relative to it.
			EmuFolders::GameSettings = m_dir.path().string();
			EmuFolders::DataRoot = m_dir.path().string();
			// A name under the temporary folder that no line here creates, which keeps the user's
			// own patches and cheats out of the tests.
			EmuFolders::Patches = (m_dir / "none").string();
			EmuFolders::Cheats = (m_dir / "none").string();
			// Tasks meant for the CPU thread are queued instead of run, so a test can count them
			// and choose when, or whether, one runs.
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { cpu_tasks.push_back(std::move(f)); });
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// Applies to each test of the fixture: a widget that writes the base layer without the
			// lock fails here even if the value it stored was right.
			EXPECT_EQ(base.unlocked_writes, 0) << "every write to the base layer holds the settings lock";
			// The recorder is a member of this fixture, so the pointer to it has to be dropped
			// before the fixture is destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			// Dialogs live in ImGuiFullscreen, not in the fixture. One left open would still hold
			// its callback when the next test starts.
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseInputDialog();
			ImGuiFullscreen::CloseFileSelector();
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			// The executor captured this fixture's address, so it can't be left installed once the
			// fixture is gone.
			Host::Internal::SetCPUThreadExecutor({});
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved[0];
			EmuFolders::DataRoot = m_saved[1];
			EmuFolders::Patches = m_saved[2];
			EmuFolders::Cheats = m_saved[3];
		}

		// One frame of a page holding `draw`'s rows, drawn under the settings lock as the window does.
		void Frame(const std::function<void(SettingsInterface*)>& draw)
		{
			// Drops the previous frame's records, so Row and Shown speak of the latest frame alone
			// and a row no longer drawn is not found. A press made beforehand still takes effect
			// in this frame.
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 720.0f), "page"))
					{
						ImGuiFullscreen::BeginMenuButtons();
						// Held until the rows are finished. A direct write by a row therefore
						// finds the mutex taken, and a row that took the same lock again while
						// drawing would deadlock.
						auto lock = Host::GetSettingsLock();
						// Asked for anew in each frame, so the same draw function edits the global
						// layer until OpenGame is called and the game's file afterwards.
						draw(UI::GetEditingSettingsInterface());
						ImGuiFullscreen::EndMenuButtons();
					}
					ImGuiFullscreen::EndFullscreenWindow();
					ImGuiFullscreen::EndLayout();
				});
		}
		// Null when the last frame drew no such row, which is how tests check for absence. Use the
		// result before the next Frame, which clears the records.
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& id) const { return fsui_test::FindRow(rows, id); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		// Presses the row and returns the choice dialog it opened.
		ChoiceDialogContent OpenChoice(const std::string& id, const std::function<void(SettingsInterface*)>& draw)
		{
			// The press comes first and the frame after it: the row opens its dialog while it is
			// being drawn. The dialog then stays open until a test calls its callback or closes
			// it.
			rows.Press(id);
			Frame(draw);
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			// An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a
			// value. If no dialog opened, the caller gets one without options.
			EXPECT_TRUE(dialog.has_value()) << id;
			return dialog.value_or(ChoiceDialogContent{});
		}
		void OpenGame()
		{
			UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
			// A key no row touches, so the game's layer still holds something after a test has
			// deleted the key it was working on.
			UIInternal::GetGameSettingsInterface()->SetStringValue("Keep", "File", "1");
		}
		// The game's settings as a fresh read of its file.
		std::unique_ptr<INISettingsInterface> SavedGame()
		{
			INISettingsInterface* game = UIInternal::GetGameSettingsInterface();
			// Rows change the game's layer in memory. Saving it and loading a second interface
			// from the same path shows what really reaches the file.
			EXPECT_TRUE(game->Save());
			auto file = std::make_unique<INISettingsInterface>(game->GetPath());
			EXPECT_TRUE(file->Load());
			return file;
		}
		// Returns the option labels in dialog order. If asked, it appends each marked label and a
		// semicolon to `checked`, so "High;" proves that exactly one option was marked and an
		// empty string that none was. Start with an empty string, as nothing is cleared.
		static std::vector<std::string> Labels(const ChoiceDialogContent& d, std::string* checked = nullptr)
		{
			std::vector<std::string> labels;
			for (const auto& [label, marked] : d.options)
			{
				labels.push_back(label);
				if (checked && marked)
					*checked += label + ";";
			}
			return labels;
		}

		fsui_test::Harness h;
		LockCheckingSettings base;
		ImGuiFullscreen::MenuRowRecorder rows;
		// Tasks pile up here and are not removed, even after a test has run one, so compare sizes
		// before and after an action.
		std::vector<std::function<void()>> cpu_tasks;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::array<std::string, 4> m_saved;
	};

	// The null entry ends the list for a row that passes a count of 0. Rows that pass 3 stop at
	// the count.
	constexpr const char* kModes[] = {"Off", "Low", "High", nullptr};
	// Matched to kModes by index: option 2 is shown as "High" and stored as "high". kScales below
	// is matched the same way.
	constexpr const char* kModeValues[] = {"off", "low", "high"};
	constexpr float kScales[] = {0.1f, 0.5f, 1.0f};

	// The four choice lists, each with a key of its own.
	void DrawLists(SettingsInterface* si)
	{
		// The default 1 is an index into kModes, so an absent key shows "Low". The count of 0
		// makes the row count the labels itself.
		UI::DrawIntListSetting(si, "Int", "", "S", "int", 1, kModes, 0, false);
		UI::DrawStringListSetting(si, "String", "", "S", "str", "low", kModes, kModeValues, 3, false);
		// This form gets its options from a function, each pair being the stored value and then
		// the label. The row shows the stored text, so the default appears as "b", not "Beta".
		UI::DrawStringListSetting(si, "Function", "", "S", "fn", "b",
			[] {
				return std::vector<std::pair<std::string, std::string>>{{"a", "Alpha"}, {"b", "Beta"}};
			});
		UI::DrawFloatListSetting(si, "Float", "", "S", "float", 0.5f, kModes, kScales, 3, false);
	}

	TEST_F(FsuiWidgets, ChoiceListsShowTheStoredOptionAndStoreTheChosenOne)
	{
		// Absent keys show the defaults; values off the list show "Unknown" (the function form shows the
		// stored text itself).
		Frame(DrawLists);
		EXPECT_EQ(Shown("Int"), "Low");
		EXPECT_EQ(Shown("String"), "Low");
		EXPECT_EQ(Shown("Function"), "b");
		EXPECT_EQ(Shown("Float"), "Low");
		// None of these four values is among the options. They go in through base.m, as no lock is
		// held between frames.
		base.m.SetIntValue("S", "int", 7);
		base.m.SetStringValue("S", "str", "max");
		base.m.SetStringValue("S", "fn", "z");
		// This text parses to the float just above 0.1f, so a comparison with a tolerance would
		// wrongly show "Off".
		base.m.SetStringValue("S", "float", "0.10000001");
		Frame(DrawLists);
		EXPECT_EQ(Shown("Int"), "Unknown");
		EXPECT_EQ(Shown("String"), "Unknown");
		EXPECT_EQ(Shown("Function"), "z");
		EXPECT_EQ(Shown("Float"), "Unknown") << "matched exactly, not nearly";

		// The dialogs list the options, the current one marked; choosing stores its value.
		base.m.SetIntValue("S", "int", 2);
		std::string checked;
		ChoiceDialogContent d = OpenChoice("Int", DrawLists);
		// ImGui doesn't display what follows "##"; it only makes the window's identifier distinct.
		EXPECT_EQ(d.title, "Int##choice_dialog") << "titled like the row";
		EXPECT_EQ(Labels(d, &checked), (std::vector<std::string>{"Off", "Low", "High"})) << "counted up to the null entry";
		EXPECT_EQ(checked, "High;");
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Off", false);
		EXPECT_EQ(base.m.GetIntValue("S", "int", -1), 0);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		EXPECT_TRUE(UIInternal::HasSettingsChanged());

		OpenChoice("String", DrawLists);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "High", false);
		EXPECT_EQ(base.m.GetStringValue("S", "str"), "high");
		d = OpenChoice("Function", DrawLists);
		EXPECT_EQ(Labels(d), (std::vector<std::string>{"Alpha", "Beta"}));
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Alpha", false);
		EXPECT_EQ(base.m.GetStringValue("S", "fn"), "a");
		OpenChoice("Float", DrawLists);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Off", false);
		// Compared exactly on purpose: if 0.1f came back as a neighbouring float, the row would
		// show "Unknown" for an option just chosen.
		EXPECT_EQ(base.m.GetFloatValue("S", "float", 0.0f), 0.1f);

		// A cancelled dialog writes nothing and closes.
		OpenChoice("Int", DrawLists);
		// Index -1 is how the dialog reports a cancel. The 0 stored earlier has to survive it.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		EXPECT_EQ(base.m.GetIntValue("S", "int", -1), 0);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
	}

	TEST_F(FsuiWidgets, PerGameListsOfferTheGlobalSettingFirst)
	{
		// If the rows fell back to the global layer, the Int row would show "High" instead of "Use
		// Global Setting".
		base.m.SetIntValue("S", "int", 2);
		OpenGame();
		Frame(DrawLists);
		for (const char* id : {"Int", "String", "Function", "Float"})
			EXPECT_EQ(Shown(id), "Use Global Setting") << id << ": the game's file has no key, whatever the global one says";

		// `choice` counts the extra first entry, so it is the option's index plus one: choice 3 of
		// the Int row is option 2, stored as "2", and choice 1 of the String row is option 0,
		// stored as "off".
		const struct
		{
			const char* row;
			const char* key;
			s32 choice;
			std::string stored;
		} cases[] = {
			{"Int", "int", 3, "2"}, {"String", "str", 1, "off"}, {"Function", "fn", 2, "b"}, {"Float", "float", 2, "0.5"}};
		for (const auto& c : cases)
		{
			std::string checked;
			const ChoiceDialogContent d = OpenChoice(c.row, DrawLists);
			const std::vector<std::string> labels = Labels(d, &checked);
			ASSERT_FALSE(labels.empty());
			EXPECT_EQ(labels.front(), "Use Global Setting") << c.row;
			// The function supplies two options and the other lists have three; the global entry
			// adds one to each.
			EXPECT_EQ(labels.size(), std::string(c.row) == "Function" ? 3u : 4u) << c.row;
			EXPECT_EQ(checked, "Use Global Setting;") << c.row;
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(c.choice, "", false);
			EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
			std::string stored;
			EXPECT_TRUE(SavedGame()->GetStringValue("S", c.key, &stored)) << c.row;
			// The text of a stored float depends on how it was formatted, so its value is compared
			// instead.
			if (std::string(c.row) == "Float")
				EXPECT_FLOAT_EQ(std::stof(stored), 0.5f);
			else
				EXPECT_EQ(stored, c.stored) << c.row;

			// Entry 0 takes the key out of the game's file again.
			OpenChoice(c.row, DrawLists);
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "", false);
			EXPECT_FALSE(SavedGame()->ContainsValue("S", c.key)) << c.row;
		}
		EXPECT_EQ(base.m.GetIntValue("S", "int", -1), 2) << "the global layer is left alone";
	}

	TEST_F(FsuiWidgets, AnIntListWithAnOffsetStoresIndexPlusOffset)
	{
		const auto draw = [](SettingsInterface* si)
		{ UI::DrawIntListSetting(si, "Offset", "", "S", "o", 1, kModes, 3, true, 1); };
		// With an offset of 1 the stored 1 is option 0, "Off". A stored 0 would be option -1,
		// which is off the list. Choosing row 2 below stores 2 + 1 = 3.
		base.m.SetIntValue("S", "o", 1);
		Frame(draw);
		EXPECT_EQ(Shown("Offset"), "Off");
		base.m.SetIntValue("S", "o", 0);
		Frame(draw);
		EXPECT_EQ(Shown("Offset"), "Unknown");
		std::string checked;
		Labels(OpenChoice("Offset", draw), &checked);
		EXPECT_EQ(checked, "") << "nothing marked for a value off the list";
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "High", false);
		EXPECT_EQ(base.m.GetIntValue("S", "o", -1), 3);

		// A negative offset: the first option is -1, in the plain form at row 0 and per game at row 1.
		const auto negative = [](SettingsInterface* si)
		{ UI::DrawIntListSetting(si, "Negative", "", "S", "n", 0, kModes, 3, false, -1); };
		// Globally the value is row + offset: row 0 gives -1 and row 2 gives 1. Per game the first
		// entry shifts that by one: row 1 gives -1, row 3 gives 1, and row 0 removes the key. The
		// global cases must come first, as the game stays open once opened.
		const struct
		{
			bool game;
			s32 row;
			// -1 is a real value here, so a missing key needs its own state. For the same reason
			// the reads below use 99 as their fallback.
			std::optional<int> stored; // empty: the key removed
		} cases[] = {{false, 0, -1}, {false, 2, 1}, {true, 1, -1}, {true, 3, 1}, {true, 0, std::nullopt}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << (c.game ? "game" : "global") << " row " << c.row);
			if (c.game && !UIInternal::GetGameSettingsInterface())
				OpenGame();
			OpenChoice("Negative", negative);
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(c.row, "", false);
			if (!c.game)
			{
				EXPECT_EQ(base.m.GetIntValue("S", "n", 99), *c.stored);
			}
			else if (c.stored)
			{
				EXPECT_EQ(SavedGame()->GetIntValue("S", "n", 99), *c.stored);
			}
			else
			{
				EXPECT_FALSE(SavedGame()->ContainsValue("S", "n"));
			}
		}
		EXPECT_EQ(base.m.GetIntValue("S", "n", 99), 1) << "the game's choices stay in its file";
	}

	TEST_F(FsuiWidgets, TogglesHaveTwoStatesGloballyAndThreePerGame)
	{
		// Holds what the first toggle returned in the latest frame; the other two rows don't touch
		// it.
		bool changed = false;
		SettingInfo info{};
		info.type = SettingInfo::Type::Boolean;
		info.display_name = "Rumble";
		info.description = "";
		info.default_value = "true";
		const auto draw = [&](SettingsInterface* si)
		{
			changed = UI::DrawToggleSetting(si, "Toggle", "", "S", "t", true);
			UI::DrawToggleSetting(si, "Plain", "", "S", "p", false, true, false);
			UI::DrawSettingInfoSetting(si, "S", "info", info, "Pad");
		};
		Frame(draw);
		EXPECT_EQ(Shown("Toggle"), "on");
		EXPECT_FALSE(changed);
		rows.Press("Toggle");
		Frame(draw);
		EXPECT_TRUE(changed) << "the frame of the change";
		// Read with a fallback of true, so an absent key would fail the check: false has to have
		// been stored.
		EXPECT_FALSE(base.m.GetBoolValue("S", "t", true));
		Frame(draw);
		EXPECT_FALSE(changed);

		// Per game: unset, on, off, unset again (the key deleted); a plain toggle and a setting's
		// boolean stay two-state. A row shows its state as it was drawn, so each is read a frame later.
		OpenGame();
		std::vector<std::string> states;
		Frame(draw);
		// Each round notes the state, presses, and draws twice: the first frame applies the press
		// and reports the change, the second shows the new state. Three presses lead from unset
		// through on and off back to unset.
		for (int i = 0; i < 3; i++)
		{
			states.push_back(Shown("Toggle"));
			rows.Press("Toggle");
			Frame(draw);
			EXPECT_TRUE(changed);
			Frame(draw);
		}
		states.push_back(Shown("Toggle"));
		EXPECT_EQ(states, (std::vector<std::string>{"unset", "on", "off", "unset"}));
		EXPECT_FALSE(SavedGame()->ContainsValue("S", "t"));
		EXPECT_EQ(Shown("Plain"), "off");
		EXPECT_EQ(Shown("\uF013 Rumble"), "on") << "the setting's default, not unset";
		rows.Press("\uF013 Rumble");
		Frame(draw);
		Frame(draw);
		EXPECT_EQ(Shown("\uF013 Rumble"), "off");
		EXPECT_FALSE(SavedGame()->GetBoolValue("S", "info", true));
	}

	// Pressing the row opens its pop-up, drawn from the next frame on.
	TEST_F(FsuiWidgets, SpinBoxesStepWithinTheirRangeAndResetToTheDefault)
	{
		const auto draw = [](SettingsInterface* si)
		{
			UI::DrawIntSpinBoxSetting(si, "Spin", "", "S", "i", 5, 0, 10, 4, "%d px");
			UI::DrawFloatSpinBoxSetting(si, "Scale", "", "S", "f", 1.0f, 0.5f, 2.0f, 0.25f, 100.0f, "%.0f%%");
		};
		// One step of 4 from 9 would be 13, so the first press has to stop at 10. The four presses
		// down then go 6, 2, 0 and 0, as -2 is below the range.
		base.m.SetIntValue("S", "i", 9);
		Frame(draw);
		EXPECT_EQ(Shown("Spin"), "9 px");
		EXPECT_EQ(Shown("Scale"), "100%") << "shown times the multiplier";

		rows.Press("Spin");
		// Two frames: the first takes the press and opens the pop-up, the second draws it and
		// records its buttons.
		Frame(draw);
		Frame(draw);
		ASSERT_NE(Row("\uF077"), nullptr) << "the pop-up's step buttons";
		rows.Press("\uF077");
		Frame(draw);
		EXPECT_EQ(base.m.GetIntValue("S", "i", -1), 10) << "held to the maximum";
		for (int i = 0; i < 4; i++)
		{
			rows.Press("\uF078");
			Frame(draw);
		}
		EXPECT_EQ(base.m.GetIntValue("S", "i", -1), 0) << "held to the minimum";
		rows.Press("\uF1F8");
		Frame(draw);
		EXPECT_EQ(base.m.GetIntValue("S", "i", -1), 5) << "reset stores the default globally";
		rows.Press("OK");
		Frame(draw);
		Frame(draw);
		EXPECT_EQ(Row("\uF077"), nullptr) << "OK closes the pop-up";

		// The float steps in shown units; per game, reset deletes the key.
		OpenGame();
		Frame(draw);
		EXPECT_EQ(Shown("Scale"), "Use Global Setting");
		rows.Press("Scale");
		Frame(draw);
		Frame(draw);
		rows.Press("\uF077");
		Frame(draw);
		// Neither layer has the key, so stepping starts from the default 1.0. In shown units that
		// is 100 plus 25, stored divided by the multiplier as 1.25.
		EXPECT_FLOAT_EQ(SavedGame()->GetFloatValue("S", "f", 0.0f), 1.25f) << "from the default, one step up";
		rows.Press("\uF1F8");
		Frame(draw);
		EXPECT_FALSE(SavedGame()->ContainsValue("S", "f")) << "the default goes back to the global setting";
	}

	TEST_F(FsuiWidgets, TheRectangleEditsFourKeysWithDefaultsPerField)
	{
		const auto draw = [](SettingsInterface* si)
		{ UI::DrawIntRectSetting(si, "Crop", "", "S", "l", 0, "t", 1, "r", 2, "b", 3, 0, 8, 1, "%dpx"); };
		Frame(draw);
		EXPECT_EQ(Shown("Crop"), "0px/1px/2px/3px");
		OpenGame();
		// Only the top edge gets a key, so the row has to decide between value and "Default" field
		// by field.
		UIInternal::GetGameSettingsInterface()->SetIntValue("S", "t", 5);
		Frame(draw);
		EXPECT_EQ(Shown("Crop"), "Default/5px/Default/Default");
		rows.Press("Crop");
		Frame(draw);
		Frame(draw);
		size_t increase_buttons = 0;
		for (const ImGuiFullscreen::MenuRowRecord& r : rows.rows)
			increase_buttons += r.id == "\uF077";
		EXPECT_EQ(increase_buttons, 4u) << "one spin row per field";
		rows.Press("\uF077"); // the first row's: the left edge
		Frame(draw);
		Frame(draw);
		// The left edge had no key, so the step starts from its default: 0 + 1 = 1. The other
		// three fields stay as they were.
		EXPECT_EQ(Shown("Crop"), "1px/5px/Default/Default");
	}

	TEST_F(FsuiWidgets, TypedNumbersAndAddressesAreNormalised)
	{
		// Leading digits count and trailing text is dropped. Text without a leading number, or a
		// number too large for an int, gives no value; the largest int itself is still accepted.
		const struct
		{
			const char* text;
			std::optional<int> value;
		} ints[] = {{"12abc", 12}, {"-7", -7}, {"abc", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt},
			{"2147483647", 2147483647}};
		for (const auto& c : ints)
			EXPECT_EQ(UI::ParseTypedInt(c.text), c.value) << c.text;

		const struct
		{
			const char* text;
			const char* address;
		} addresses[] = {{"10.0.300", "10.0.255.0"}, {"192.168.1.20", "192.168.1.20"}, {"-4.1", "0.1.0.0"}, {"", "0.0.0.0"},
			{"1.2.3.4.5", "1.2.3.4"}, {"99999999999999999999.x", "255.0.0.0"}, {"192.168.1.300", "192.168.1.255"},
			{"10", "10.0.0.0"}, {"1..3", "1.0.3.0"}, {".", "0.0.0.0"}};
		for (const auto& c : addresses)
			EXPECT_EQ(UI::NormalizeIPAddress(c.text), c.address) << c.text;
	}

	TEST_F(FsuiWidgets, TheAddressDialogAsksByTypeAndStoresTheNormalisedText)
	{
		const auto draw = [](SettingsInterface* si)
		{
			UI::DrawIPAddressSetting(si, "Gateway", "", "DEV9/Eth", "Gateway", "0.0.0.0", true, 50.0f,
				ImGuiFullscreen::g_large_font, ImGuiFullscreen::g_medium_font, UI::IPAddressType::Gateway);
		};
		base.m.SetStringValue("DEV9/Eth", "Gateway", "10.0.300");
		rows.Press("Gateway");
		Frame(draw);
		std::optional<ImGuiFullscreen::InputDialogContent> d = ImGuiFullscreen::GetInputDialogForTest();
		ASSERT_TRUE(d);
		EXPECT_EQ(d->title, "Gateway");
		EXPECT_EQ(d->message, "Enter the Gateway address");
		EXPECT_EQ(d->ok_button, "\uF00C OK");
		EXPECT_EQ(d->text, "10.0.255.0") << "normalised when opened";
		EXPECT_EQ(d->filter, ImGuiFullscreen::InputFilterType::IPAddress);
		ImGuiFullscreen::CallInputDialogCallbackForTest("192.168.300");
		EXPECT_EQ(base.m.GetStringValue("DEV9/Eth", "Gateway"), "192.168.255.0");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		rows.Press("Gateway");
		Frame(draw);
		ImGuiFullscreen::CallInputDialogCallbackForTest("0.0.0.0");
		// The fallback "<absent>" tells a stored default from a key that was removed.
		EXPECT_EQ(base.m.GetStringValue("DEV9/Eth", "Gateway", "<absent>"), "0.0.0.0") << "globally the default is written";

		// Per game the default is stored as the global setting.
		OpenGame();
		rows.Press("Gateway");
		Frame(draw);
		ImGuiFullscreen::CallInputDialogCallbackForTest("1.2.3.4");
		EXPECT_EQ(SavedGame()->GetStringValue("DEV9/Eth", "Gateway"), "1.2.3.4");
		rows.Press("Gateway");
		Frame(draw);
		ImGuiFullscreen::CallInputDialogCallbackForTest("0.0");
		EXPECT_FALSE(SavedGame()->ContainsValue("DEV9/Eth", "Gateway"));
	}

	// The game's settings close (and their layer goes) while its address dialog is open: the answer
	// then goes to the global layer, default and all.
	TEST_F(FsuiWidgets, AnAddressConfirmedAfterTheGamesSettingsClosedGoesToTheGlobalLayer)
	{
		const auto draw = [](SettingsInterface* si)
		{
			UI::DrawIPAddressSetting(si, "DNS", "", "DEV9/Eth", "DNS1", "0.0.0.0", true, 50.0f, ImGuiFullscreen::g_large_font,
				ImGuiFullscreen::g_medium_font, UI::IPAddressType::DNS1);
		};
		for (const char* text : {"8.8.4.4", "0.0.0.0"})
		{
			SCOPED_TRACE(text);
			// Differs from both answers, so the check below can't pass on a value left from before
			// or from the previous round.
			base.m.SetStringValue("DEV9/Eth", "DNS1", "1.1.1.1");
			OpenGame();
			rows.Press("DNS");
			Frame(draw);
			ASSERT_TRUE(ImGuiFullscreen::GetInputDialogForTest());
			// Drops the game's layer while the dialog still waits, so its callback has to look up
			// the layer to write when it runs.
			UIInternal::SetGameSettingsInterface(nullptr);
			// Clears both change marks, so the ones checked below can come from the callback
			// alone.
			UIInternal::ForgetSettingsChangesForTest();
			ImGuiFullscreen::CallInputDialogCallbackForTest(text);
			EXPECT_EQ(base.m.GetStringValue("DEV9/Eth", "DNS1", "<absent>"), text);
			EXPECT_TRUE(UIInternal::HasSettingsChanged());
			EXPECT_FALSE(UIInternal::HasGameSettingsChanged());
		}
	}

	TEST_F(FsuiWidgets, FoldersAndPathsAreStoredRelativeToTheDataRoot)
	{
		const auto draw = [](SettingsInterface* si)
		{
			UI::DrawFolderSetting(si, "Cards", "Folders", "MemoryCards", "/in/effect");
			UI::DrawPathSetting(si, "Image", "UI", "FSUIBackgroundPath", "");
		};
		// The reload below reads every folder again; they are put back afterwards.
		std::string* const folders[] = {&EmuFolders::Settings, &EmuFolders::DebuggerLayouts, &EmuFolders::DebuggerSettings,
			&EmuFolders::Bios, &EmuFolders::Snapshots, &EmuFolders::Savestates, &EmuFolders::MemoryCards, &EmuFolders::Logs,
			&EmuFolders::Cheats, &EmuFolders::Patches, &EmuFolders::Resources, &EmuFolders::UserResources, &EmuFolders::Cache,
			&EmuFolders::Covers, &EmuFolders::GameSettings, &EmuFolders::Textures, &EmuFolders::InputProfiles,
			&EmuFolders::Videos};
		std::vector<std::string> saved;
		for (std::string* f : folders)
			saved.push_back(*f);
		// Restores in a destructor, so the folders are put back even when an ASSERT leaves the
		// test early. It runs before TearDown, which then restores the folders that SetUp had
		// replaced.
		struct Restore
		{
			// The size is part of the type: adding a folder to the list above means changing this
			// 18 as well.
			std::string* const (&folders)[18];
			std::vector<std::string>& saved;
			~Restore()
			{
				for (size_t i = 0; i < saved.size(); i++)
					*folders[i] = saved[i];
			}
		} restore{folders, saved};

		std::filesystem::create_directories(m_dir / "pictures");
		base.m.SetStringValue("UI", "FSUIBackgroundPath", (m_dir / "pictures" / "bg.png").string().c_str());
		Frame(draw);
		EXPECT_EQ(Row("Cards")->summary, "/in/effect");

		rows.Press("Image");
		Frame(draw);
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(ImGuiFullscreen::GetFileSelectorDirectoryForTest(), (m_dir / "pictures").string())
			<< "starts at the current file's folder";
		ImGuiFullscreen::CallFileSelectorCallbackForTest((m_dir / "pictures" / "new.png").string());
		EXPECT_EQ(base.m.GetStringValue("UI", "FSUIBackgroundPath"), "pictures/new.png");
		// The task is only queued here, so the folders in use have not changed yet.
		EXPECT_EQ(cpu_tasks.size(), 1u) << "the folders are reloaded on the CPU thread";
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());

		rows.Press("Cards");
		Frame(draw);
		ImGuiFullscreen::CallFileSelectorCallbackForTest("");
		EXPECT_FALSE(base.m.ContainsValue("Folders", "MemoryCards")) << "an empty choice is ignored";
		rows.Press("Cards");
		Frame(draw);
		ImGuiFullscreen::CallFileSelectorCallbackForTest((m_dir / "cards").string());
		EXPECT_EQ(base.m.GetStringValue("Folders", "MemoryCards"), "cards");
		// One task for the image and one for this folder: the empty choice in between queued none.
		ASSERT_EQ(cpu_tasks.size(), 2u);
		// Runs the latest task by hand, between frames, when the fixture doesn't hold the settings
		// lock.
		cpu_tasks.back()();
		EXPECT_EQ(EmuFolders::MemoryCards, (m_dir / "cards").string()) << "the reload reads the new folder";
		EXPECT_TRUE(std::filesystem::is_directory(m_dir / "cards"));

		// A folder on another top-level folder is kept whole, one beside the data root is reached with
		// "..", and per game the folder goes into the game's file; every pick forgets the looked-up covers.
		const struct
		{
			bool game;
			std::string picked;
			std::string stored;
		} picks[] = {{false, "/elsewhere/cards", "/elsewhere/cards"},
			{false, (m_dir.path().parent_path() / "beside").string(), "../beside"},
			{true, (m_dir / "game cards").string(), "game cards"}};
		for (const auto& c : picks)
		{
			SCOPED_TRACE(c.picked);
			if (c.game)
				OpenGame();
			// Looking the cover up first puts an entry in the cache, so its absence after the pick
			// shows that the pick cleared it.
			GameList::Entry entry;
			entry.path = (m_dir / "game.iso").string();
			UI::GetGameListCover(&entry);
			ASSERT_TRUE(UIInternal::GetCachedCoverPath(entry.path).has_value());
			// Earlier tasks are still in the queue, so one more than before is expected rather
			// than a fixed number.
			const size_t queued = cpu_tasks.size();
			rows.Press("Cards");
			Frame(draw);
			ImGuiFullscreen::CallFileSelectorCallbackForTest(c.picked);
			const std::string stored =
				c.game ? SavedGame()->GetStringValue("Folders", "MemoryCards") : base.m.GetStringValue("Folders", "MemoryCards");
			EXPECT_EQ(stored, c.stored);
			EXPECT_EQ(cpu_tasks.size(), queued + 1);
			EXPECT_FALSE(UIInternal::GetCachedCoverPath(entry.path).has_value());
		}
	}
} // namespace
