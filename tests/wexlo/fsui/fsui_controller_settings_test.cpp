// The controller page's operations: automatic mapping across the CPU queue and the GS thread, input
// profiles in a folder of real settings files, and the controller reset, answered through the kit's
// dialog accessors.
#include "tests/wexlo/fsui/FsuiGSFixture.h"
#include "tests/wexlo/fsui/FsuiHarness.h"
#include "tests/wexlo/Input/FakeInputSource.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogOptions;

	// A dialog's title as shown, without the identifier the kit appends.
	std::string Visible(const std::string& title)
	{
		// Without a "##" in the title, find returns npos and substr keeps the whole string, so
		// plain titles pass through unchanged. "Select Device##x" gives "Select Device".
		return title.substr(0, title.find("##"));
	}

	// Keeps a missing key apart from a key holding an empty string, so a test can expect
	// std::nullopt for a binding that was deleted. It takes no lock itself; a caller that shares
	// the layer with other threads holds the settings lock around it.
	std::optional<std::string> Get(const SettingsInterface& si, const char* section, const char* key)
	{
		std::string value;
		if (!si.GetStringValue(section, key, &value))
			return std::nullopt;
		return value;
	}

	// ---- Automatic mapping ----

	class FsuiAutomaticMapping : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			GSFixture::SetUp();
			{
				// The lock is taken just to learn which mutex stands behind it. It is released at
				// the end of this block, while the pointer stays valid for the hook below.
				auto lock = Host::GetSettingsLock();
				settings_mutex = lock.mutex();
			}
			// The hook reads the fixture's members when it is called, not when it is installed, so
			// a test may fill in the mapping after SetUp has run.
			sdl->mapping = [this](std::string_view device, InputManager::GenericInputBindingMapping* out)
			{
				// Whether the caller holds the settings lock: another thread cannot take it meanwhile.
				held_during_mapping = !std::async(std::launch::async,
					[this] {
						// The probe needs its own thread because try_lock on a std::mutex the
						// calling thread already owns is undefined. If the probe does get the
						// mutex, the temporary lock gives it back at once, and get() waits for the
						// answer before the hook goes on.
						return std::unique_lock<std::mutex>(*settings_mutex, std::try_to_lock).owns_lock();
					}).get();
				// Taken outside the async lambda, so this is the thread that asked for the mapping
				// and not the one that ran the probe.
				mapped_on = std::this_thread::get_id();
				asked.push_back(std::string(device));
				*out = mapping;
				// An empty mapping is reported as a failure, which is what a test gets when it
				// leaves the member untouched.
				return !mapping.empty();
			};
		}
		void TearDown() override { GSFixture::TearDown(); }

		// Runs the posted CPU work, then lets the GS thread run what that posted back.
		void RunCPUThenGS()
		{
			// The queue runs on the calling thread, here the test's own. The caller must therefore
			// not hold the settings lock, since queued work such as the mapping takes it and
			// std::mutex is not recursive.
			DrainCPUQueue();
			// The empty function has no work of its own. It is a point on the GS thread to wait
			// for, so that dialogs and toasts posted by the CPU work can be checked afterwards.
			OnGS([] {});
		}

		// The controllers the manager lists after the keyboard and the mouse.
		void SetControllers(InputManager::DeviceList devices) { sdl->devices = std::move(devices); }

		input_test::ScopedFakeSDLSource sdl;
		// Not owned: it points at the mutex of the host's settings lock and is set in SetUp before
		// a test can trigger the hook.
		std::mutex* settings_mutex = nullptr;
		// What the fake source hands out for whichever device is asked about; left empty, the
		// device has no bindings.
		InputManager::GenericInputBindingMapping mapping;
		// The identifiers passed to the hook in call order. An empty list proves that no mapping
		// was requested.
		std::vector<std::string> asked;
		// Written by the hook along with mapped_on and read by the test after the queue has run,
		// when the hook is no longer active.
		bool held_during_mapping = false;
		std::thread::id mapped_on;
	};

	TEST_F(FsuiAutomaticMapping, WithoutControllersTheKeyboardAndMouseAreOffered)
	{
		OnGS([] { UI::StartAutomaticBinding(0); });
		ASSERT_EQ(CPUQueueSize(), 1u) << "the devices are listed on the CPU thread";
		EXPECT_FALSE(ChoiceDialog().has_value()) << "nothing happens before the CPU thread has run";
		RunCPUThenGS();
		const auto dialog = ChoiceDialog();
		ASSERT_TRUE(dialog.has_value());
		EXPECT_EQ(dialog->options, (ChoiceDialogOptions{{"Keyboard", false}, {"Mouse", false}}));
		EXPECT_EQ(CPUQueueSize(), 0u);
	}

	TEST_F(FsuiAutomaticMapping, DevicesAreOfferedAndACancelMapsNothing)
	{
		// The two devices cover both label forms. "Pad Pro" differs from its identifier and is
		// shown as "SDL-0: Pad Pro", while "sdl-1" matches "SDL-1" apart from case and is shown
		// once, in the spelling of the name.
		SetControllers({{"SDL-0", "Pad Pro"}, {"SDL-1", "sdl-1"}});
		OnGS([] { UI::StartAutomaticBinding(3); });
		RunCPUThenGS();
		const auto dialog = ChoiceDialog();
		ASSERT_TRUE(dialog.has_value());
		EXPECT_EQ(Visible(dialog->title), "Select Device");
		EXPECT_FALSE(dialog->checkable);
		EXPECT_EQ(dialog->options,
			(ChoiceDialogOptions{{"Keyboard", false}, {"Mouse", false}, {"SDL-0: Pad Pro", false}, {"sdl-1", false}}))
			<< "the name alone where it equals the identifier but for case";

		// Index -1 with an empty text is how the dialog reports a cancel. The callback has to
		// return before it queues CPU work, so the queue stays empty without being drained.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false); });
		EXPECT_EQ(CPUQueueSize(), 0u);
		EXPECT_TRUE(asked.empty());
		EXPECT_FALSE(UIInternal::HasSettingsChanged());
	}

	TEST_F(FsuiAutomaticMapping, TheChosenDeviceIsMappedOnTheCPUThreadUnderTheLock)
	{
		SetControllers({{"SDL-0", "Pad Pro"}});
		// Circle is left out on purpose: the pad has an old binding for it, which has to disappear
		// although the device offers nothing in its place.
		mapping = {{GenericInputBinding::Cross, "SDL-0/Button0"}, {GenericInputBinding::L2, "SDL-0/+Axis4"},
			{GenericInputBinding::LargeMotor, "SDL-0/LargeMotor"}};
		{
			// The scope matters, as the mapping later takes this same lock on this same thread.
			// Holding it across RunCPUThenGS would deadlock.
			auto lock = Host::GetSettingsLock();
			base.SetStringValue("Pad3", "Type", "DualShock2");
			base.SetStringValue("Pad3", "Circle", "Keyboard/L");
			base.SetStringValue("Pad3", "Pressure", "Keyboard/P");
		}
		// The argument counts pads from zero while the section names count from one, so 2 edits
		// "Pad3".
		OnGS([] { UI::StartAutomaticBinding(2); });
		RunCPUThenGS();
		// Keyboard and Mouse take indices 0 and 1, which puts the first controller at index 2.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "SDL-0: Pad Pro", false); });
		EXPECT_FALSE(ChoiceDialog().has_value()) << "the choice closes the dialog";
		ASSERT_EQ(CPUQueueSize(), 1u);
		EXPECT_TRUE(asked.empty()) << "the mapping waits for the CPU thread";

		RunCPUThenGS();
		// The source receives the bare identifier, not the label "SDL-0: Pad Pro" that was shown
		// in the dialog.
		EXPECT_EQ(asked, std::vector<std::string>{"SDL-0"});
		EXPECT_TRUE(held_during_mapping);
		EXPECT_EQ(mapped_on, std::this_thread::get_id()) << "the thread that ran the CPU queue";
		{
			auto lock = Host::GetSettingsLock();
			EXPECT_EQ(Get(base, "Pad3", "Cross"), "SDL-0/Button0");
			EXPECT_EQ(Get(base, "Pad3", "L2"), "SDL-0/+Axis4");
			EXPECT_EQ(Get(base, "Pad3", "LargeMotor"), "SDL-0/LargeMotor");
			EXPECT_EQ(Get(base, "Pad3", "Circle"), std::nullopt) << "an input the device has no binding for is unbound";
			EXPECT_EQ(Get(base, "Pad3", "Pressure"), "Keyboard/P") << "an input without a generic meaning is left alone";
			EXPECT_EQ(Get(base, "Pad1", "Cross"), std::nullopt) << "only the chosen pad";
		}
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		EXPECT_EQ(Toast().title, "\uF058");
		EXPECT_EQ(Toast().message, "Automatic mapping completed for SDL-0.");
	}

	// The mapping member stays empty, so the hook returns false. The old bindings are cleared even
	// so, and because the settings did change, they must be marked as changed despite the failure
	// toast.
	TEST_F(FsuiAutomaticMapping, AMappingThatBindsNothingFailsButStillMarksTheChange)
	{
		SetControllers({{"SDL-0", "Pad Pro"}});
		{
			auto lock = Host::GetSettingsLock();
			// Pad1 has no Type here, yet its Cross is cleared below, so an absent Type still
			// counts as a known kind of pad.
			base.SetStringValue("Pad1", "Cross", "Keyboard/K");
		}
		OnGS([] { UI::StartAutomaticBinding(0); });
		RunCPUThenGS();
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "SDL-0: Pad Pro", false); });
		RunCPUThenGS();
		EXPECT_EQ(Toast().title, "\uF071");
		EXPECT_EQ(Toast().message, "Automatic mapping failed for SDL-0.");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		// Taken after the last RunCPUThenGS, because it is held until the test ends and the queued
		// work needs the same lock.
		auto lock = Host::GetSettingsLock();
		EXPECT_EQ(Get(base, "Pad1", "Cross"), std::nullopt);
	}

	TEST_F(FsuiAutomaticMapping, APadOfNoKnownTypeMapsNothing)
	{
		SetControllers({{"SDL-0", "Pad Pro"}});
		mapping = {{GenericInputBinding::Cross, "SDL-0/Button0"}};
		{
			auto lock = Host::GetSettingsLock();
			// The device does offer a binding for Cross, so the failure comes from the Type, which
			// names no pad the program knows, and not from an empty mapping.
			base.SetStringValue("Pad2", "Type", "Steering");
		}
		OnGS([] { UI::StartAutomaticBinding(1); });
		RunCPUThenGS();
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "SDL-0: Pad Pro", false); });
		RunCPUThenGS();
		EXPECT_EQ(Toast().message, "Automatic mapping failed for SDL-0.");
		auto lock = Host::GetSettingsLock();
		EXPECT_EQ(Get(base, "Pad2", "Cross"), std::nullopt);
	}

	// ---- Input profiles and the reset ----

	class FsuiInputProfiles : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The old layer is remembered before it is replaced, so TearDown can put it back. The
			// host holds a plain pointer to base, which dies with this fixture.
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			m_saved_profiles = EmuFolders::InputProfiles;
			std::filesystem::create_directories(profiles());
			EmuFolders::InputProfiles = profiles().string();
		}
		void TearDown() override
		{
			// The kit's dialogs live outside the fixture, so one left open would carry its
			// callback into the next test.
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseInputDialog();
			ImGuiFullscreen::CloseMessageDialog();
			// Drops the game layer a test may have opened; otherwise the next test would edit that
			// layer instead of the global settings.
			UIInternal::SetGameSettingsInterface(nullptr);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::InputProfiles = m_saved_profiles;
		}

		std::filesystem::path profiles() const { return dir / "inputprofiles"; }
		void WriteProfile(const std::string& name, const char* text)
		{
			quorel::testing::writeFile(profiles() / (name + ".ini"), text);
		}
		std::unique_ptr<INISettingsInterface> ReadProfile(const std::string& name)
		{
			// A fresh interface loaded from disk shows what was really written, not what some
			// object still holds in memory. The check is an EXPECT because ASSERT cannot be used
			// in a function that returns a value.
			auto ini = std::make_unique<INISettingsInterface>((profiles() / (name + ".ini")).string());
			EXPECT_TRUE(ini->Load()) << name;
			return ini;
		}
		std::vector<std::string> FilesUnder(const std::filesystem::path& root)
		{
			std::vector<std::string> files;
			// Folders are listed as well as files, so a folder created by mistake shows up too.
			for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
				files.push_back(std::filesystem::relative(entry.path(), root).string());
			// Directory iteration has no fixed order, so the list is sorted before it is compared.
			std::sort(files.begin(), files.end());
			return files;
		}
		// Opens a game's file as the edited layer.
		INISettingsInterface* OpenGameLayer()
		{
			auto game = std::make_unique<INISettingsInterface>((dir / "SLUS-00001_00000001.ini").string());
			// The plain pointer is taken before ownership moves to the UI. It stays usable until
			// the game layer is replaced or dropped, which TearDown does. The file is not loaded
			// here, so the layer starts out empty.
			INISettingsInterface* raw = game.get();
			UIInternal::SetGameSettingsInterface(std::move(game));
			return raw;
		}
		void Choose(s32 index, const std::string& text) { ImGuiFullscreen::CallChoiceDialogCallbackForTest(index, text, false); }

		quorel::testing::TempDir dir;
		MemorySettingsInterface base;

	private:
		// Not owned, just kept for TearDown to restore.
		SettingsInterface* m_previous_base = nullptr;
		std::string m_saved_profiles;
	};

	TEST_F(FsuiInputProfiles, WithoutProfilesLoadingToldAndSavingOffersOnlyANewOne)
	{
		// A file without the .ini extension must not be offered as a profile.
		quorel::testing::writeFile(profiles() / "notes.txt", "x");
		// This fixture has no GS thread or CPU queue: the page's functions run directly on the
		// test thread and their results can be checked at once.
		UI::DoLoadInputProfile();
		EXPECT_FALSE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "No input profiles available.");

		UI::DoSaveInputProfile();
		const auto dialog = ImGuiFullscreen::GetChoiceDialogForTest();
		ASSERT_TRUE(dialog.has_value());
		EXPECT_EQ(Visible(dialog->title), std::string(UI::ICON_SAVE_PROFILE) + " Save Profile");
		EXPECT_EQ(dialog->options, (ChoiceDialogOptions{{"Create New...", false}}));
	}

	TEST_F(FsuiInputProfiles, LoadingCopiesTheProfileAndDeletesWhatItLacks)
	{
		// The profile holds keys the base lacks, one key that both have with different values
		// (Macro1Binds), and a hotkey that must not reach the global settings.
		WriteProfile("b",
			"[Pad]\nMultitapPort1 = true\n[Pad1]\nType = DualShock2\nCross = SDL-0/Button0\nMacro1Binds = Cross\n"
			"[Hotkeys]\nOpenPauseMenu = SDL-0/Button9\n");
		// Written second but expected first in the dialog, so the list is sorted and not in order
		// of creation.
		WriteProfile("A", "[Pad]\n");
		{
			auto lock = Host::GetSettingsLock();
			base.SetBoolValue("Pad", "MultitapPort2", true);
			base.SetStringValue("Pad1", "Circle", "Keyboard/L");
			base.SetStringValue("Pad1", "Macro1Binds", "Circle");
			base.SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");
		}
		UI::DoLoadInputProfile();
		const auto dialog = ImGuiFullscreen::GetChoiceDialogForTest();
		ASSERT_TRUE(dialog.has_value());
		EXPECT_EQ(Visible(dialog->title), std::string(UI::ICON_LOAD_PROFILE) + " Load Profile");
		EXPECT_EQ(dialog->options, (ChoiceDialogOptions{{"A", false}, {"b", false}}));

		Choose(-1, "");
		// Calling the callback does not close the dialog by itself. That it is still open shows
		// that the cancel returned before the step that closes it.
		EXPECT_TRUE(ImGuiFullscreen::GetChoiceDialogForTest().has_value()) << "a cancel changes nothing";
		EXPECT_FALSE(UIInternal::HasSettingsChanged());

		Choose(1, "b");
		EXPECT_FALSE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF058");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Input profile 'b' loaded.");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		auto lock = Host::GetSettingsLock();
		EXPECT_TRUE(base.GetBoolValue("Pad", "MultitapPort1", false));
		EXPECT_FALSE(base.ContainsValue("Pad", "MultitapPort2")) << "the profile lacks it, so the default applies again";
		EXPECT_EQ(Get(base, "Pad1", "Cross"), "SDL-0/Button0");
		EXPECT_EQ(Get(base, "Pad1", "Circle"), std::nullopt);
		// The key exists on both sides, and the profile's value replaces the base's "Circle".
		EXPECT_EQ(Get(base, "Pad1", "Macro1Binds"), "Cross");
		EXPECT_EQ(Get(base, "Hotkeys", "TogglePause"), "Keyboard/Space") << "the global settings keep their hotkeys";
		// The rule works both ways for the global settings: existing hotkeys are not deleted, and
		// those in the profile are not copied in.
		EXPECT_EQ(Get(base, "Hotkeys", "OpenPauseMenu"), std::nullopt);
	}

	TEST_F(FsuiInputProfiles, AGameLayerTakesTheHotkeysToo)
	{
		WriteProfile("p", "[Hotkeys]\nOpenPauseMenu = SDL-0/Button9\n[Pad1]\nCross = SDL-0/Button0\n");
		INISettingsInterface* game = OpenGameLayer();
		// This hotkey is missing from the profile. With a game layer it has to be deleted, whereas
		// the same key survives a load into the global settings.
		game->SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");
		UI::DoLoadInputProfile();
		Choose(0, "p");
		// The change is marked on the game layer alone, and the base layer gets none of the
		// profile's bindings.
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
		EXPECT_FALSE(UIInternal::HasSettingsChanged());
		EXPECT_EQ(Get(*game, "Hotkeys", "OpenPauseMenu"), "SDL-0/Button9");
		EXPECT_EQ(Get(*game, "Hotkeys", "TogglePause"), std::nullopt);
		EXPECT_EQ(Get(*game, "Pad1", "Cross"), "SDL-0/Button0");
		EXPECT_EQ(Get(base, "Pad1", "Cross"), std::nullopt);
	}

	TEST_F(FsuiInputProfiles, AProfileThatCannotBeReadIsToldAndCopiesNothing)
	{
		WriteProfile("gone", "[Pad1]\nCross = SDL-0/Button0\n");
		UI::DoLoadInputProfile();
		// The names are read when the dialog opens, so a profile can vanish between the listing
		// and the choice. The load has to cope with that.
		std::filesystem::remove(profiles() / "gone.ini");
		{
			auto lock = Host::GetSettingsLock();
			base.SetStringValue("Pad1", "Cross", "Keyboard/K");
		}
		Choose(0, "gone");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Failed to load 'gone'.");
		// Unlike a cancel, a failed load closes the dialog. It must fail before anything is
		// deleted, so the base keeps its own Cross and no change is marked.
		EXPECT_FALSE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
		EXPECT_FALSE(UIInternal::HasSettingsChanged());
		auto lock = Host::GetSettingsLock();
		EXPECT_EQ(Get(base, "Pad1", "Cross"), "Keyboard/K");
	}

	TEST_F(FsuiInputProfiles, SavingOverAProfileLeavesOnlyTheCopiedConfiguration)
	{
		// Junk and Circle have no counterpart in the settings being saved, so they would remain if
		// the save merged into the existing file.
		WriteProfile("old", "[Junk]\nkey = 1\n[Pad1]\nCross = SDL-0/Button0\nCircle = SDL-0/Button1\n");
		{
			auto lock = Host::GetSettingsLock();
			base.SetBoolValue("Pad", "MultitapPort1", true);
			base.SetStringValue("Pad1", "Type", "DualShock2");
			base.SetStringValue("Pad1", "Cross", "Keyboard/K");
			base.SetStringValue("Pad1", "Macro2Binds", "Cross & Circle");
			base.SetUIntValue("Pad1", "Macro2Frequency", 12);
			base.SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");
			base.SetStringValue("EmuCore", "EnableCheats", "true");
		}
		UI::DoSaveInputProfile();
		EXPECT_EQ(
			ImGuiFullscreen::GetChoiceDialogForTest()->options, (ChoiceDialogOptions{{"Create New...", false}, {"old", false}}));
		// Index 0 is "Create New...", so the existing profiles start at index 1.
		Choose(1, "old");
		EXPECT_FALSE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF058");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Input profile 'old' saved.");

		const auto saved = ReadProfile("old");
		EXPECT_FALSE(saved->ContainsValue("Junk", "key")) << "the file is written afresh";
		EXPECT_EQ(Get(*saved, "Pad1", "Circle"), std::nullopt);
		EXPECT_EQ(Get(*saved, "Pad1", "Cross"), "Keyboard/K");
		EXPECT_EQ(Get(*saved, "Pad1", "Macro2Binds"), "Cross & Circle");
		// The fallback of 0 differs from the expected 12, so a missing key cannot pass as a saved
		// one.
		EXPECT_EQ(saved->GetUIntValue("Pad1", "Macro2Frequency", 0u), 12u);
		EXPECT_TRUE(saved->GetBoolValue("Pad", "MultitapPort1", false));
		EXPECT_FALSE(saved->ContainsValue("Hotkeys", "TogglePause")) << "a profile saved from the global settings has no hotkeys";
		EXPECT_FALSE(saved->ContainsValue("EmuCore", "EnableCheats"));
	}

	TEST_F(FsuiInputProfiles, ANewProfileFromAGameLayerHoldsItsHotkeys)
	{
		INISettingsInterface* game = OpenGameLayer();
		game->SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");
		game->SetStringValue("Pad1", "Cross", "SDL-0/Button0");
		UI::DoSaveInputProfile();
		// The first entry leads to a second step: the choice dialog closes and an input dialog
		// asks for the name.
		Choose(0, "Create New...");
		EXPECT_FALSE(ImGuiFullscreen::GetChoiceDialogForTest().has_value());
		const auto input = ImGuiFullscreen::GetInputDialogForTest();
		ASSERT_TRUE(input.has_value());
		EXPECT_EQ(Visible(input->title), std::string(UI::ICON_SAVE_PROFILE) + " Save Profile");
		// Just the first 40 characters are compared, which is why the expected text stops in the
		// middle of a word.
		EXPECT_EQ(input->message.substr(0, 40), "Custom input profiles are used to overri");
		EXPECT_TRUE(input->message.ends_with("Enter the name for the new input profile:"));
		EXPECT_EQ(input->caption, "");
		EXPECT_EQ(input->ok_button, "\uF067 Create");
		EXPECT_EQ(input->text, "");
		EXPECT_EQ(input->filter, ImGuiFullscreen::InputFilterType::None);

		// The game's own file belongs beside the profiles folder and not inside it, so this
		// listing would show nothing but a profile saved by mistake.
		ImGuiFullscreen::CallInputDialogCallbackForTest("");
		EXPECT_TRUE(FilesUnder(profiles()).empty()) << "an empty name saves nothing";
		// A space is allowed in a name, and the text becomes the file name as it stands: "My
		// Pad.ini".
		ImGuiFullscreen::CallInputDialogCallbackForTest("My Pad");
		const auto saved = ReadProfile("My Pad");
		EXPECT_EQ(Get(*saved, "Hotkeys", "TogglePause"), "Keyboard/Space");
		EXPECT_EQ(Get(*saved, "Pad1", "Cross"), "SDL-0/Button0");
	}

	TEST_F(FsuiInputProfiles, NamesThatAreNoPlainFileNameWriteNothing)
	{
		// With this folder in place "a/b" would be a writable path, so its refusal has to come
		// from the check of the name and not from a missing folder.
		std::filesystem::create_directories(profiles() / "a");
		{
			auto lock = Host::GetSettingsLock();
			base.SetStringValue("Pad1", "Cross", "Keyboard/K");
		}
		// The names cover a step upwards, a subfolder, a colon, and the two special folder names.
		// The colon is refused even on systems whose file names may contain one.
		for (const char* name : {"../x", "a/b", "a:b", "..", ".", "../../x"})
		{
			SCOPED_TRACE(name);
			// Passing a name skips both dialogs and goes straight to the save.
			UI::DoSaveInputProfile(name);
			EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
			EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, fmt::format("Failed to save input profile '{}'.", name));
		}
		// The listing starts at the temporary folder rather than the profiles folder because
		// "../x" would land there. Exactly the two folders made for the test may be present.
		EXPECT_EQ(FilesUnder(dir.path()), (std::vector<std::string>{"inputprofiles", "inputprofiles/a"}));
	}

	TEST_F(FsuiInputProfiles, AProfilesFolderThatCannotBeWrittenIsTold)
	{
		// The tests may run as root, which writes into any folder: a missing folder fails for everyone.
		EmuFolders::InputProfiles = (dir / "missing").string();
		UI::DoSaveInputProfile("p");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Failed to save input profile 'p'.");
		// The save reports the failure and does not create the missing folder itself.
		EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
	}

	TEST_F(FsuiInputProfiles, TheResetAsksAndOnYesWritesTheDefaults)
	{
		{
			// Each controller section gets a value that differs from its default, and EmuCore gets
			// one that the reset must leave alone.
			auto lock = Host::GetSettingsLock();
			base.SetStringValue("Pad1", "Type", "Guitar");
			base.SetStringValue("Pad2", "Circle", "SDL-0/Button1");
			base.SetBoolValue("Pad", "MultitapPort1", true);
			base.SetStringValue("Hotkeys", "Screenshot", "SDL-0/Button3");
			base.SetStringValue("USB1", "Type", "Pad");
			base.SetStringValue("USB1", "Pad_Button", "Keyboard/Z");
			base.SetStringValue("EmuCore", "EnableCheats", "true");
		}
		// A snapshot of the whole section, so that the answer No is checked against every key of
		// Pad1 and not just one.
		const std::vector<std::pair<std::string, std::string>> before = base.GetKeyValueList("Pad1");

		UI::ResetControllerSettings();
		const auto dialog = ImGuiFullscreen::GetMessageDialogForTest();
		ASSERT_TRUE(dialog.has_value());
		EXPECT_TRUE(dialog->confirmation);
		EXPECT_EQ(Visible(dialog->title), std::string(UI::ICON_RESET_CONTROLLER) + " Reset Controller Settings");
		EXPECT_TRUE(dialog->message.starts_with("Are you sure you want to restore the default controller configuration?\n\n"));
		EXPECT_EQ(dialog->buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog->buttons[1], "\uF00D No");

		// False is the answer No: the callback runs, but neither the settings nor the changed mark
		// may move.
		ImGuiFullscreen::CallMessageDialogCallbackForTest(false);
		EXPECT_FALSE(UIInternal::HasSettingsChanged());
		{
			auto lock = Host::GetSettingsLock();
			EXPECT_EQ(base.GetKeyValueList("Pad1"), before);
			EXPECT_EQ(Get(base, "USB1", "Pad_Button"), "Keyboard/Z");
		}

		// Puts an unrelated dialog with an empty callback in place of the first one. The Yes below
		// can then reset something only if the second call opened its own dialog, and not through
		// a callback left over from the first round.
		ImGuiFullscreen::OpenConfirmMessageDialog("", "", {});
		UI::ResetControllerSettings();
		ImGuiFullscreen::CallMessageDialogCallbackForTest(true);
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF058");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Controller settings reset to default.");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		auto lock = Host::GetSettingsLock();
		EXPECT_EQ(Get(base, "Pad1", "Type"), "DualShock2");
		EXPECT_EQ(Get(base, "Pad1", "Cross"), "Keyboard/K");
		EXPECT_EQ(Get(base, "Pad1", "LLeft"), "Keyboard/A");
		EXPECT_EQ(Get(base, "Pad1", "Analog"), std::nullopt) << "the keyboard has no key for it";
		// The fallback values in these checks differ from the expected ones (0 against 1.33 here,
		// -1 against 0 below), so the defaults must really be written and not merely be absent.
		EXPECT_FLOAT_EQ(base.GetFloatValue("Pad1", "AxisScale", 0.0f), 1.33f);
		EXPECT_EQ(base.GetIntValue("Pad1", "InvertL", -1), 0);
		for (const char* pad : {"Pad2", "Pad8"})
		{
			EXPECT_EQ(Get(base, pad, "Type"), "None") << pad;
			// The single key is the Type, so Pad2's old Circle binding is gone as well.
			EXPECT_EQ(base.GetKeyValueList(pad).size(), 1u) << pad;
		}
		EXPECT_FALSE(base.GetBoolValue("Pad", "MultitapPort1", true));
		EXPECT_FLOAT_EQ(base.GetFloatValue("Pad", "PointerXScale", 0.0f), 8.0f);
		for (const char* source : {"Keyboard", "Mouse", "SDL", "SDLControllerEnhancedMode", "SDLPS5PlayerLED"})
			EXPECT_TRUE(base.GetBoolValue("InputSources", source, false)) << source;
		EXPECT_EQ(Get(base, "Hotkeys", "Screenshot"), "Keyboard/F8");
		EXPECT_EQ(Get(base, "Hotkeys", "ToggleFullscreen"), "Keyboard/Alt & Keyboard/Return");
		// The count covers the full set of default hotkeys, so adding or removing a default means
		// changing this number too.
		EXPECT_EQ(base.GetKeyValueList("Hotkeys").size(), 21u);
		EXPECT_EQ(Get(base, "USB1", "Type"), "None");
		// The reset also removes the bindings of the former USB device, not just its Type.
		EXPECT_EQ(Get(base, "USB1", "Pad_Button"), std::nullopt);
		EXPECT_EQ(Get(base, "USB2", "Type"), "None");
		EXPECT_EQ(Get(base, "EmuCore", "EnableCheats"), "true") << "only the controller configuration";
	}
} // namespace
