// The full-screen interface's frame on the GS thread, opened on the GS doubles of the multi-threaded
// GS tests: frames run as tasks on that thread, as the product presents them, so tasks the interface
// posts interleave with frames; work it posts to the CPU thread lands in a queue the test drains.
#include "tests/wexlo/mtgs/GSDoubles.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
	using namespace mtgs_test;
	using FullscreenUI::MainWindowType;
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;

	// A base settings layer that counts every read, over a store in memory.
	class CountingSettings final : public SettingsInterface
	{
	public:
		// Mutable because the getters are const, and atomic because the interface reads settings
		// on the GS thread while the test looks at the count from its own.
		mutable std::atomic<int> reads{0};
		// Public, so that a test can also write straight to the store.
		MemorySettingsInterface m;

		bool Save(Error* e) override { return m.Save(e); }
		void Clear() override { m.Clear(); }
		bool IsEmpty() override { return m.IsEmpty(); }
		// This and the other getters count a read whether or not the key exists. Lists, key-value
		// lists and ContainsValue count as well, so a check followed by a get makes two.
		bool GetIntValue(const char* s, const char* k, int* v) const override
		{
			reads++;
			return m.GetIntValue(s, k, v);
		}
		bool GetUIntValue(const char* s, const char* k, u32* v) const override
		{
			reads++;
			return m.GetUIntValue(s, k, v);
		}
		bool GetFloatValue(const char* s, const char* k, float* v) const override
		{
			reads++;
			return m.GetFloatValue(s, k, v);
		}
		bool GetDoubleValue(const char* s, const char* k, double* v) const override
		{
			reads++;
			return m.GetDoubleValue(s, k, v);
		}
		bool GetBoolValue(const char* s, const char* k, bool* v) const override
		{
			reads++;
			return m.GetBoolValue(s, k, v);
		}
		bool GetStringValue(const char* s, const char* k, std::string* v) const override
		{
			reads++;
			return m.GetStringValue(s, k, v);
		}
		bool GetStringValue(const char* s, const char* k, SmallStringBase* v) const override
		{
			reads++;
			return m.GetStringValue(s, k, v);
		}
		// Writes, removals and clears pass through uncounted, so a test can prepare settings
		// without moving the number it compares.
		void SetIntValue(const char* s, const char* k, int v) override { m.SetIntValue(s, k, v); }
		void SetUIntValue(const char* s, const char* k, u32 v) override { m.SetUIntValue(s, k, v); }
		void SetFloatValue(const char* s, const char* k, float v) override { m.SetFloatValue(s, k, v); }
		void SetDoubleValue(const char* s, const char* k, double v) override { m.SetDoubleValue(s, k, v); }
		void SetBoolValue(const char* s, const char* k, bool v) override { m.SetBoolValue(s, k, v); }
		void SetStringValue(const char* s, const char* k, const char* v) override { m.SetStringValue(s, k, v); }
		std::vector<std::string> GetStringList(const char* s, const char* k) const override
		{
			reads++;
			return m.GetStringList(s, k);
		}
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& v) override { m.SetStringList(s, k, v); }
		bool RemoveFromStringList(const char* s, const char* k, const char* i) override
		{
			return m.RemoveFromStringList(s, k, i);
		}
		bool AddToStringList(const char* s, const char* k, const char* i) override { return m.AddToStringList(s, k, i); }
		std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* s) const override
		{
			reads++;
			return m.GetKeyValueList(s);
		}
		void SetKeyValueList(const char* s, const std::vector<std::pair<std::string, std::string>>& v) override
		{
			m.SetKeyValueList(s, v);
		}
		bool ContainsValue(const char* s, const char* k) const override
		{
			reads++;
			return m.ContainsValue(s, k);
		}
		void DeleteValue(const char* s, const char* k) override { m.DeleteValue(s, k); }
		void ClearSection(const char* s) override { m.ClearSection(s); }
		void RemoveSection(const char* s) override { m.RemoveSection(s); }
		void RemoveEmptySections() override { m.RemoveEmptySections(); }
	};

	// The first call installs the store as the host's base layer; being static, it outlives every
	// test that uses it. If some other layer were already in place it would stay, and the store
	// returned here would not be the one the host reads.
	CountingSettings& BaseSettings()
	{
		static CountingSettings s_settings;
		if (!Host::Internal::GetBaseSettingsLayer())
			Host::Internal::SetBaseSettingsLayer(&s_settings);
		return s_settings;
	}

	// What the interface asked of the CPU thread, run when the test says.
	std::mutex s_cpu_mutex;
	// Guarded by s_cpu_mutex, since tasks are posted from the GS thread as well as from the test's
	// own.
	std::deque<std::function<void()>> s_cpu_queue;

	size_t CPUQueueSize()
	{
		std::lock_guard lock(s_cpu_mutex);
		return s_cpu_queue.size();
	}

	void DrainCPUQueue()
	{
		// The tasks are taken out under the lock and run without it. A task may post another, and
		// the executor takes the same mutex, which is not recursive. What is posted meanwhile
		// waits for the next drain.
		std::deque<std::function<void()>> tasks;
		{
			std::lock_guard lock(s_cpu_mutex);
			tasks.swap(s_cpu_queue);
		}
		for (auto& task : tasks)
			task();
	}

	// Runs on the GS thread and waits for it.
	void OnGS(std::function<void()> task)
	{
		// The wait lets callers capture their locals by reference and read the results as soon as
		// this returns.
		ZADA::RunOnGSThread(std::move(task));
		ZADA::WaitGS(false, false, false);
	}

	// One presented frame, as the renderer draws the interface between the picture and the present.
	void Frame()
	{
		OnGS(
			[]
			{
				// The interface adds its windows to the ImGui frame that is already open, Render
				// closes that frame and NewFrame opens the next. Between two calls there is thus
				// always an open frame, and tasks given to OnGS may draw into it.
				UI::Render();
				ImGui::Render();
				ImGuiManager::NewFrame();
			});
	}

	std::string ResourcesDir()
	{
		return (quorel::testing::buildDir() / "lib" / "resources").string();
	}

	// Opens the GS thread on the doubles for each test but leaves the interface stopped, so a test
	// calls Initialize() when it is ready. Tasks for the CPU thread only pile up in the queue
	// until the test drains or clears it.
	class FsuiFrame : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The store is shared by all tests of the program, so whatever an earlier one wrote is
			// removed first.
			BaseSettings().Clear();
			EmuFolders::Resources = ResourcesDir();
			// The factories have to be in place before WaitForOpen, which creates the device and
			// the renderer through them.
			GSSetFactories(MakeDevice, MakeRenderer);
			GSSetSoftwareRendererFactory(MakeRenderer);
			g_fail_open = false;
			// The flag that comes with a task is ignored: the task is queued and the poster goes
			// on at once. A test can therefore count what was posted before any of it runs.
			Host::Internal::SetCPUThreadExecutor(
				[](std::function<void()> f, bool)
				{
					std::lock_guard lock(s_cpu_mutex);
					s_cpu_queue.push_back(std::move(f));
				});
			VMManager::Internal::StoreState(VMState::Shutdown);
			ASSERT_TRUE(ZADA::WaitForOpen());
			ZADA::WaitGS(false, false, false);
		}
		void TearDown() override
		{
			// The interface goes first and on its own thread, while the device that its textures
			// belong to still exists. Only then is the thread stopped.
			OnGS([] { UI::Shutdown(true); });
			ZADA::SetRunIdle(false);
			ZADA::StopThread();
			VMManager::Internal::StoreState(VMState::Shutdown);
			Host::Internal::SetCPUThreadExecutor({});
			std::lock_guard lock(s_cpu_mutex);
			// Tasks left over are dropped without being run, as what they were posted for is gone.
			s_cpu_queue.clear();
		}

		static bool Initialize()
		{
			// Stays false unless the task on the GS thread reports a successful start.
			bool ok = false;
			OnGS([&] { ok = UI::Initialize(); });
			return ok;
		}
		// The cast holds because the fixture's factory makes this type of device. The test's
		// thread may look at the device after OnGS or Frame, since both wait until the GS thread
		// is done.
		static GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }
		static MainWindowType Window() { return UIInternal::GetCurrentMainWindow(); }
	};

	// Without a start nothing of the interface runs: no setting is read, nothing is made, nothing is
	// open; a stop of an interface never started does nothing harmful, twice.
	TEST(FsuiUninitialised, RenderReadsNothingAndMakesNothing)
	{
		CountingSettings& settings = BaseSettings();
		// No GS thread runs here. The device is made by hand and the interface is called from the
		// test's own thread, so every read and every call on the device would be its doing.
		g_gs_device = std::make_unique<GSDeviceCPU>();
		auto& device = static_cast<GSDeviceCPU&>(*g_gs_device);
		const int reads = settings.reads;
		for (int i = 0; i < 100; i++)
			UI::Render();
		EXPECT_EQ(settings.reads, reads);
		EXPECT_TRUE(device.Calls().empty());
		EXPECT_FALSE(UI::IsInitialized());
		EXPECT_FALSE(UI::HasActiveWindow());
		EXPECT_FALSE(UI::ReloadSvgResources());
		UI::Shutdown(true);
		UI::Shutdown(true);
		EXPECT_FALSE(UI::IsInitialized());
		EXPECT_EQ(device.Count("CreateSurface"), 0u);
		g_gs_device.reset();
	}

	TEST_F(FsuiFrame, StartsOnceFailsWithoutRetryingAndForgetsOnlyWhatItIsToldTo)
	{
		// Counted from here, so that surfaces made while the GS was opening do not enter the sum
		// of 1 + 1 + 6 = 8.
		const size_t before = Device().Count("CreateSurface");
		ASSERT_TRUE(Initialize());
		const size_t made = Device().Count("CreateSurface") - before;
		EXPECT_EQ(made, 8u) << "the placeholder, the banner and six stars";
		EXPECT_NE(UIInternal::GetBannerTexture(), nullptr);
		// Stars are numbered from 0, so 5 is the last of the six.
		EXPECT_NE(UIInternal::GetStarTexture(5), nullptr);
		EXPECT_GT(UIInternal::GetHotkeyListSize(), 0u) << "the graphics hotkeys";
		EXPECT_EQ(VMManager::Internal::GetVMResumedHook(), &UI::OnVMResumed);
		EXPECT_EQ(Window(), MainWindowType::Landing) << "no VM: the landing window";
		EXPECT_TRUE(UI::HasActiveWindow());
		ASSERT_TRUE(Initialize());
		EXPECT_EQ(Device().Count("CreateSurface") - before, made) << "a second start loads nothing";

		// Stopped without clearing: the screen and the game stay for the next start.
		OnGS(
			[]
			{
				UIInternal::SetCurrentMainWindow(MainWindowType::GameList);
				UI::UpdateGameDetails("/games/a.iso", "SLUS-12345", "A Game", 0x1234u, 0xABCDEFu);
				UI::Shutdown(false);
			});
		EXPECT_FALSE(UI::IsInitialized());
		EXPECT_EQ(UIInternal::GetBannerTexture(), nullptr);
		ASSERT_TRUE(Initialize());
		EXPECT_EQ(Window(), MainWindowType::GameList);
		EXPECT_EQ(UIInternal::GetCurrentGameTitle(), "A Game");
		// The subtitle is the serial and the last number given, padded to eight hexadecimal
		// digits: 0xABCDEF becomes 00ABCDEF. The number before it is the disc's and is kept apart.
		EXPECT_EQ(UIInternal::GetCurrentGameSubtitle(), "SLUS-12345 / 00ABCDEF");
		EXPECT_EQ(UIInternal::GetCurrentDiscCRC(), 0x1234u);

		// Cleared: all of it goes; the next start picks the main window anew.
		OnGS([] { UI::Shutdown(true); });
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(UIInternal::GetCurrentGameTitle(), "");
		EXPECT_EQ(VMManager::Internal::GetVMResumedHook(), nullptr);
		// Every texture made is back with the device.
		EXPECT_EQ(Device().LiveTextures(), static_cast<int>(Device().GetPoolSize(0)));

		// Without the placeholder the start fails and is not tried again until a stop.
		quorel::testing::TempDir empty;
		EmuFolders::Resources = empty.path().string();
		EXPECT_FALSE(Initialize());
		// The resources are back before the second try, so what refuses it is the remembered
		// failure and not a missing file.
		EmuFolders::Resources = ResourcesDir();
		EXPECT_FALSE(Initialize()) << "failed once: no retry";
		EXPECT_FALSE(UI::IsInitialized());
		OnGS([] { UI::Shutdown(true); });
		EXPECT_TRUE(Initialize());
	}

	TEST_F(FsuiFrame, AFrameRecyclesQueuedTexturesAndCommitsSettingsChanges)
	{
		ASSERT_TRUE(Initialize());
		GSTexture* retired = nullptr;
		OnGS(
			[&]
			{
				// Created and queued in one task between two frames, so no frame can start before
				// the texture is in the queue.
				retired = g_gs_device->CreateTexture(4, 4, 1, GSTexture::Format::RGBA8);
				UIInternal::QueueTextureCleanup(retired);
			});
		EXPECT_FALSE(retired->IsPooled()) << "kept while the frame may still draw it";
		Frame();
		// The pointer is still good here because the device's pool keeps the texture for reuse
		// instead of destroying it.
		EXPECT_TRUE(retired->IsPooled()) << "handed back at the start of the next frame";

		// The base settings: committed and applied on the CPU thread, once.
		OnGS([] { UIInternal::SetSettingsChanged(); });
		Frame();
		// The frame only posts the commit. Nothing is applied until the queue is drained.
		EXPECT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		Frame();
		EXPECT_EQ(CPUQueueSize(), 0u) << "the flag was cleared";

		// A frame reads the background setting and no more.
		const int reads = BaseSettings().reads;
		// The count was taken after the commit had run, so the reads of applying the settings stay
		// out of it and the difference is this frame's alone.
		Frame();
		EXPECT_EQ(BaseSettings().reads, reads + 1);
	}

	TEST_F(FsuiFrame, PerGameSettingsAreSavedOrTheirEmptiedFileDeleted)
	{
		ASSERT_TRUE(Initialize());
		quorel::testing::TempDir dir;
		const std::string path = (dir.path() / "SLUS-12345_ABCDEF.ini").string();
		OnGS(
			[&]
			{
				// The layer belongs to the interface once it is handed over, and the changed flag
				// is what makes the next frame save it.
				auto layer = std::make_unique<INISettingsInterface>(path);
				layer->SetIntValue("EmuCore", "Speed", 2);
				UIInternal::SetGameSettingsInterface(std::move(layer));
				UIInternal::SetGameSettingsChanged();
			});
		Frame();
		EXPECT_TRUE(std::filesystem::exists(path));
		EXPECT_EQ(CPUQueueSize(), 0u) << "no VM: nothing to reload";

		OnGS(
			[]
			{
				// This was the only key, so the layer is empty when the frame comes to save it.
				UIInternal::GetGameSettingsInterface()->DeleteValue("EmuCore", "Speed");
				UIInternal::SetGameSettingsChanged();
			});
		VMManager::Internal::StoreState(VMState::Running);
		Frame();
		EXPECT_FALSE(std::filesystem::exists(path)) << "emptied: the file goes instead of an empty one";
		EXPECT_EQ(CPUQueueSize(), 1u) << "a running VM reloads the game's settings";
		// Set back before the drain, so that the posted reload finds no running VM.
		VMManager::Internal::StoreState(VMState::Shutdown);
		DrainCPUQueue();

		// A file that cannot be written: an information dialog says so, and the flag is cleared.
		const std::string unwritable = (dir.path() / "missing" / "x.ini").string();
		// The folder "missing" is never created, so the file cannot be opened for writing and the
		// save fails.
		OnGS(
			[&]
			{
				auto layer = std::make_unique<INISettingsInterface>(unwritable);
				layer->SetIntValue("EmuCore", "Speed", 3);
				UIInternal::SetGameSettingsInterface(std::move(layer));
				UIInternal::SetGameSettingsChanged();
			});
		Frame();
		std::optional<ImGuiFullscreen::MessageDialogContent> dialog;
		// The dialog's state belongs to the GS thread, so it is copied there and looked at here.
		OnGS([&] { dialog = ImGuiFullscreen::GetMessageDialogForTest(); });
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "Error");
		// Only the beginning is compared; the reason that follows comes from the failed save.
		EXPECT_EQ(dialog->message.rfind("An error occurred while saving game settings:\n", 0), 0u) << dialog->message;
		EXPECT_EQ(dialog->buttons[0], "\uF2D3 Close");
		EXPECT_FALSE(dialog->confirmation);
		OnGS([] { ImGuiFullscreen::CloseMessageDialog(); });
		// Had the flag survived the failure, this frame would try the save again and bring the
		// dialog back.
		Frame();
		OnGS([&] { dialog = ImGuiFullscreen::GetMessageDialogForTest(); });
		EXPECT_FALSE(dialog) << "not retried until the next edit";
		OnGS([] { UIInternal::SetGameSettingsInterface(nullptr); });
	}

	// A binding capture writes into the game's layer under the settings lock on the input thread, two
	// keys at a time here: every file the frame saves holds a pair that was written together.
	TEST_F(FsuiFrame, PerGameSettingsAreSavedUnderTheSettingsLock)
	{
		ASSERT_TRUE(Initialize());
		quorel::testing::TempDir dir;
		const std::string path = (dir.path() / "SLUS-12345_ABCDEF.ini").string();
		INISettingsInterface* game = nullptr;
		OnGS(
			[&]
			{
				auto layer = std::make_unique<INISettingsInterface>(path);
				// The pair is equal from the start, so a save that comes before the writer's first
				// round is a whole one too.
				layer->SetIntValue("Pad1", "First", 0);
				layer->SetIntValue("Pad1", "Second", 0);
				// A bare pointer for the writer, while the interface owns the layer. It stays good
				// until the layer is replaced at the end of the test, which is why the writer is
				// joined before that.
				game = layer.get();
				UIInternal::SetGameSettingsInterface(std::move(layer));
			});
		std::atomic<bool> stop{false};
		std::thread writer(
			[&]
			{
				for (int i = 0; !stop.load(); i++)
				{
					{
						// One lock covers both writes, so whoever holds it sees the pair either
						// before or after a round. It is released before the yield, so that the
						// frame can get in between rounds.
						auto lock = Host::GetSettingsLock();
						game->SetIntValue("Pad1", "First", i);
						game->SetIntValue("Pad1", "Second", i);
					}
					std::this_thread::yield();
				}
			});
		int torn = 0;
		for (int frame = 0; frame < 100; frame++)
		{
			// A save clears the flag, so it is set anew for each of the hundred frames to have
			// every one write the file.
			OnGS([] { UIInternal::SetGameSettingsChanged(); });
			Frame();
			INISettingsInterface saved(path);
			ASSERT_TRUE(saved.Load());
			// The two defaults differ, so a file that lacks both keys counts as torn instead of
			// passing as an equal pair.
			int first = -1, second = -2;
			saved.GetIntValue("Pad1", "First", &first);
			saved.GetIntValue("Pad1", "Second", &second);
			torn += first != second;
		}
		stop = true;
		writer.join();
		EXPECT_EQ(torn, 0) << "saves caught a pair half written";
		OnGS([] { UIInternal::SetGameSettingsInterface(nullptr); });
	}

	// The settings window's copy and clear of a game's settings reach its file through the frame: the
	// copy writes it, the clear of a file holding only the configuration's keys deletes it.
	TEST_F(FsuiFrame, AGamesCopiedSettingsAreWrittenAndClearedOnesDeleted)
	{
		ASSERT_TRUE(Initialize());
		quorel::testing::TempDir dir;
		const std::string saved_folder = EmuFolders::GameSettings;
		// The folder is global, so the old value is kept and put back at the end. The file's name
		// is the serial and the CRC in eight hexadecimal digits: 0xABCD gives 0000ABCD.
		EmuFolders::GameSettings = dir.path().string();
		const std::filesystem::path file = dir.path() / "SLUS-12345_0000ABCD.ini";
		BaseSettings().SetBoolValue("EmuCore", "EnableCheats", true);
		BaseSettings().SetBoolValue("EmuCore", "EnableWideScreenPatches", true);

		OnGS(
			[]
			{
				UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
				UI::DoCopyGameSettings();
			});
		EXPECT_FALSE(std::filesystem::exists(file)) << "written by the frame, not by the copy";
		Frame();
		ASSERT_TRUE(std::filesystem::exists(file));
		INISettingsInterface written(file.string());
		ASSERT_TRUE(written.Load());
		EXPECT_TRUE(written.GetBoolValue("EmuCore", "EnableCheats", false));
		// Switched on in the base layer like the cheats, yet the copy does not carry it over.
		EXPECT_FALSE(written.ContainsValue("EmuCore", "EnableWideScreenPatches"));
		EXPECT_FALSE(UIInternal::HasGameSettingsChanged());

		OnGS([] { UI::DoClearGameSettings(); });
		Frame();
		EXPECT_FALSE(std::filesystem::exists(file));
		EXPECT_EQ(CPUQueueSize(), 0u) << "no VM: no global apply and no reload";
		OnGS([] { UI::SwitchToSettings(); });
		EmuFolders::GameSettings = saved_folder;
	}

	// A pad of another layout re-applies the button layout, but only while the interface runs; its
	// start applies the layout for the pad seen by then.
	TEST_F(FsuiFrame, APadLayoutChangeReappliesTheButtonLayoutWhileStarted)
	{
		BaseSettings().m.SetStringValue("UI", "SwapOKFullscreenUI", "auto");
		BaseSettings().m.SetStringValue("UI", "SDL2NintendoLayout", "auto");
		bool swapped = true;
		OnGS(
			[&]
			{
				// The first report makes the Nintendo pad that follows a change of layout, and the
				// swap is turned off in between. Only the interface applying the layout could then
				// turn it on.
				ImGuiFullscreen::ReportGamepadLayout(InputLayout::Playstation);
				ImGuiAdapter::SetNavSwapGamepadButtons(false);
				ImGuiFullscreen::ReportGamepadLayout(InputLayout::Nintendo);
				swapped = ImGuiAdapter::GetNavSwapGamepadButtons();
			});
		EXPECT_FALSE(swapped) << "not started: nothing applied";

		ASSERT_TRUE(Initialize());
		OnGS([&] { swapped = ImGuiAdapter::GetNavSwapGamepadButtons() && ImGuiManager::IsGamepadNorthWestSwapped(); });
		EXPECT_TRUE(swapped) << "the start applied the Nintendo pad's layout";
		OnGS(
			[&]
			{
				ImGuiFullscreen::ReportGamepadLayout(InputLayout::Xbox);
				// Joined with "or", so that one swap left behind is enough to fail. The Nintendo
				// checks use "and", since both swaps have to be on.
				swapped = ImGuiAdapter::GetNavSwapGamepadButtons() || ImGuiManager::IsGamepadNorthWestSwapped();
			});
		EXPECT_FALSE(swapped);
		OnGS(
			[&]
			{
				ImGuiFullscreen::ReportGamepadLayout(InputLayout::Nintendo);
				swapped = ImGuiAdapter::GetNavSwapGamepadButtons() && ImGuiManager::IsGamepadNorthWestSwapped();
				// Reported after the result was read, so that no pad's layout is left over for
				// later tests.
				ImGuiFullscreen::ReportGamepadLayout(InputLayout::Unknown);
			});
		EXPECT_TRUE(swapped);
	}

	TEST_F(FsuiFrame, ReturningToTheMainWindow)
	{
		ASSERT_TRUE(Initialize());
		OnGS([] { UI::ReturnToMainWindow(); });
		EXPECT_EQ(Window(), MainWindowType::Landing);

		// The same call now leads to the list, in the view given by number: the settings are read
		// when returning and not kept from the start.
		BaseSettings().SetBoolValue("UI", "FullscreenUIDefaultToGameList", true);
		BaseSettings().SetIntValue("UI", "DefaultFullscreenUIGameView", 1);
		OnGS([] { UI::ReturnToMainWindow(); });
		EXPECT_EQ(Window(), MainWindowType::GameList);
		EXPECT_EQ(UIInternal::GetGameListView(), 1);

		VMManager::Internal::StoreState(VMState::Running);
		OnGS([] { UI::ReturnToMainWindow(); });
		EXPECT_EQ(Window(), MainWindowType::None) << "a VM runs: back to the game";
		EXPECT_EQ(CPUQueueSize(), 0u) << "a running VM is not resumed";
	}

	// The pause menu pauses a running VM when "PauseOnMenu" is on, and its closing resumes only a VM
	// it paused.
	TEST_F(FsuiFrame, PauseBookkeeping)
	{
		ASSERT_TRUE(Initialize());
		// In the first row the setting is unset, so opening the menu posts one pause and closing
		// it posts one resume. In the second the menu leaves the VM alone. In the third the VM was
		// paused before the menu came, so it must stay paused after it.
		struct Case
		{
			const char* pause_on_menu; // null: not set (on)
			VMState state;
			size_t pause_posts;
			bool was_paused;
			size_t resume_posts;
		} cases[] = {
			{nullptr, VMState::Running, 1, false, 1},
			{"false", VMState::Running, 0, false, 0},
			{nullptr, VMState::Paused, 0, true, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << (c.pause_on_menu ? c.pause_on_menu : "unset") << " " << static_cast<int>(c.state));
			BaseSettings().Clear();
			// The text only labels the trace: being non-null is what writes false.
			if (c.pause_on_menu)
				BaseSettings().SetBoolValue("UI", "PauseOnMenu", false);
			VMManager::Internal::StoreState(c.state);
			OnGS([] { UIInternal::SetCurrentMainWindow(MainWindowType::None); });
			UI::OpenPauseMenu();
			// OpenPauseMenu is called from the test's thread and does its work on the GS thread,
			// so the result is only there after the wait.
			ZADA::WaitGS(false, false, false);
			EXPECT_EQ(Window(), MainWindowType::PauseMenu);
			EXPECT_TRUE(UIInternal::WasPauseMenuOpen());
			EXPECT_EQ(UIInternal::WasPausedOnMenuOpen(), c.was_paused);
			EXPECT_EQ(CPUQueueSize(), c.pause_posts);
			{
				// The posted pause is dropped, and the state it would have led to is stored by
				// hand below. The braces release the mutex at once, because CPUQueueSize takes it
				// again further down.
				std::lock_guard lock(s_cpu_mutex);
				s_cpu_queue.clear();
			}
			// The VM is paused now, by the menu or before it.
			VMManager::Internal::StoreState(c.pause_on_menu ? VMState::Running : VMState::Paused);
			OnGS([] { UI::ClosePauseMenu(); });
			EXPECT_EQ(Window(), MainWindowType::None);
			EXPECT_FALSE(UIInternal::WasPauseMenuOpen());
			EXPECT_EQ(CPUQueueSize(), c.resume_posts);
			std::lock_guard lock(s_cpu_mutex);
			s_cpu_queue.clear();
		}

		// Opening it while a main window is shown does nothing.
		VMManager::Internal::StoreState(VMState::Running);
		OnGS([] { UIInternal::SetCurrentMainWindow(MainWindowType::Settings); });
		UI::OpenPauseMenu();
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(Window(), MainWindowType::Settings);
		EXPECT_EQ(CPUQueueSize(), 0u);
		// Without a VM there is no pause menu.
		VMManager::Internal::StoreState(VMState::Shutdown);
		// With no window shown, only the missing VM can be what keeps the menu shut.
		OnGS([] { UIInternal::SetCurrentMainWindow(MainWindowType::None); });
		UI::OpenPauseMenu();
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(Window(), MainWindowType::None);
	}

	TEST_F(FsuiFrame, AResumedVMClosesTheWindowsOfThePause)
	{
		ASSERT_TRUE(Initialize());
		// Windows that belong to a running game close when it resumes. Landing and the game list
		// do not depend on a VM and stay.
		const std::pair<MainWindowType, MainWindowType> rows[] = {
			{MainWindowType::Settings, MainWindowType::None},
			{MainWindowType::PauseMenu, MainWindowType::None},
			{MainWindowType::Achievements, MainWindowType::None},
			{MainWindowType::Leaderboards, MainWindowType::None},
			{MainWindowType::Landing, MainWindowType::Landing},
			{MainWindowType::GameList, MainWindowType::GameList},
		};
		for (const auto& [shown, after] : rows)
		{
			SCOPED_TRACE(static_cast<int>(shown));
			// A structured binding cannot be captured by its plain name in C++17, hence the copy
			// under the same name.
			OnGS([shown = shown] { UIInternal::SetCurrentMainWindow(shown); });
			// The VM manager's resume hook, from the CPU thread; the work lands on the GS thread.
			VMManager::Internal::GetVMResumedHook()();
			ZADA::WaitGS(false, false, false);
			EXPECT_EQ(Window(), after);
		}

		// The other hooks: a started VM shows the game, a destroyed one the main window.
		UI::OnVMStarted();
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(Window(), MainWindowType::None);
		UI::OnVMDestroyed();
		ZADA::WaitGS(false, false, false);
		// The settings are empty in this test, so the main window is the landing page and not the
		// game list.
		EXPECT_EQ(Window(), MainWindowType::Landing);
		UI::GameChanged("/g.iso", "", "Untitled", 7, 9);
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(UIInternal::GetCurrentGameTitle(), "Untitled");
		EXPECT_EQ(UIInternal::GetCurrentGameSubtitle(), "") << "no serial, no subtitle";
		EXPECT_EQ(UIInternal::GetCurrentDiscPath(), "/g.iso");
	}

	TEST_F(FsuiFrame, ConfigChangesReapplyTheThemeAndCloseAchievementsBeforeReturning)
	{
		ASSERT_TRUE(Initialize());
		BaseSettings().SetStringValue("UI", "FullscreenUITheme", "Light");
		// A copy of the current configuration: nothing differs, so the theme must come from the
		// settings store and not from a comparison of the two.
		WexloConfig old_config = EmuConfig;
		UI::CheckForConfigChanges(old_config);
		EXPECT_EQ(ImGuiFullscreen::UIBackgroundColor.x, 200 / 255.0f) << "applied before it returns";

		OnGS([] { UIInternal::SetCurrentMainWindow(MainWindowType::Leaderboards); });
		// Enabled in the old configuration and disabled in the new one is the change that closes
		// the achievement windows.
		old_config.Achievements.Enabled = true;
		EmuConfig.Achievements.Enabled = false;
		UI::CheckForConfigChanges(old_config);
		EXPECT_EQ(Window(), MainWindowType::Landing) << "closed before CheckForConfigChanges returned";

		// Still enabled: the window stays.
		OnGS([] { UIInternal::SetCurrentMainWindow(MainWindowType::Achievements); });
		EmuConfig.Achievements.Enabled = true;
		UI::CheckForConfigChanges(old_config);
		// A close posted by mistake would have landed by the end of this wait, so the window seen
		// afterwards has truly stayed.
		ZADA::WaitGS(false, false, false);
		EXPECT_EQ(Window(), MainWindowType::Achievements);
		// EmuConfig is global, so the change is taken back for the tests that follow.
		EmuConfig.Achievements.Enabled = false;
	}

	TEST_F(FsuiFrame, SvgTexturesShowTheirSizeOfTheTextureAndThePlaceholderWhole)
	{
		ASSERT_TRUE(Initialize());
		ImVec2 uv_texture, uv_placeholder;
		OnGS(
			[&]
			{
				GSTexture* texture = UIInternal::GetStarTexture(0);
				ImDrawList* dl = ImGui::GetForegroundDrawList();
				// The quad's vertices start at this index and run clockwise from the upper left,
				// so the third is the lower right corner and carries the largest texture
				// coordinates.
				const int first = dl->VtxBuffer.Size;
				UI::DrawListSvgTexture(
					dl, texture, ImVec2(0, 0), ImVec2(texture->GetWidth() / 2.0f, texture->GetHeight() / 4.0f));
				// The image is shown at its own scale: a texture of 64 by 64 drawn into 32 by 16
				// ends at 0.5 and 0.25. The placeholder is stretched instead and ends at 1 and 1
				// whatever the rectangle.
				uv_texture = dl->VtxBuffer[first + 2].uv;
				const int second = dl->VtxBuffer.Size;
				UI::DrawListSvgTexture(dl, ImGuiFullscreen::GetPlaceholderTexture().get(), ImVec2(0, 0), ImVec2(3, 3));
				uv_placeholder = dl->VtxBuffer[second + 2].uv;
				// Closes the frame that was drawn into and opens another, the state in which
				// Frame() leaves ImGui too.
				ImGui::Render();
				ImGuiManager::NewFrame();
			});
		EXPECT_FLOAT_EQ(uv_texture.x, 0.5f);
		EXPECT_FLOAT_EQ(uv_texture.y, 0.25f);
		EXPECT_FLOAT_EQ(uv_placeholder.x, 1.0f);
		EXPECT_FLOAT_EQ(uv_placeholder.y, 1.0f);
	}

	TEST(FsuiTime, PrintableTimeIsTheLocalTimeInTheCLibrarysForm)
	{
		// 31536000 seconds, one year after the epoch. The expected text goes through the same
		// local time zone and locale as the interface's, so the test holds wherever it runs.
		const time_t t = 86400 * 365;
		struct tm lt = {};
		localtime_r(&t, &lt);
		char expected[65];
		std::strftime(expected, sizeof(expected), "%c", &lt);
		EXPECT_EQ(UI::TimeToPrintableString(t), expected);
		EXPECT_FALSE(UI::TimeToPrintableString(t).empty());
	}
} // namespace
