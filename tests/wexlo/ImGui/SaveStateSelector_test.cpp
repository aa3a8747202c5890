// The save-state selector over a folder of archives written here, on the CPU test device: its list,
// legends, time summaries, slot hotkeys and their messages, loads and saves through a test CPU
// thread, its window's closing and scrolling, and the textures it gives back.
#include "tests/support/temp_dir.h"
#include "tests/wexlo/ImGui/OverlayFixture.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/GS/GSFront.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/mtgs/ZADA.h"
#include "common/RGBA8Image.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"
#include "wexlo/ImGui/SaveStateSelectorUI.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/config/EmuFolders.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

	namespace SSS = SaveStateSelectorUI;

	// The fixture gives these two to the VM and the tests build archive names from them, so the
	// selector finds the files written here. Slot 1 becomes "SLUS-20001 (1234ABCD).01.p2s".
	constexpr const char* kSerial = "SLUS-20001";
	constexpr u32 kCRC = 0x1234ABCDu;

	// What Now() returns. A plain function carries no state of its own, so the time sits here, and
	// a test sets it before or after handing Now to SetClock.
	time_t s_now = 0;
	time_t Now()
	{
		return s_now;
	}

	// Formats `t` in the machine's own time zone, so the expected texts hold wherever the tests
	// run. The format is a run-time argument, hence fmt::runtime.
	std::string Local(const char* format, time_t t)
	{
		std::tm local = {};
		localtime_r(&t, &local);
		return fmt::format(fmt::runtime(format), local);
	}

	TEST(SaveStateTimestampSummary, ByAge)
	{
		// Must come before the table: the expected texts below are built from s_now when the rows
		// are initialised.
		s_now = 1800000000;
		SSS::Internal::SetClock(Now);
		const struct
		{
			// Seconds before s_now; a negative age is a time in the future. The rows sit on the
			// limits: 4 and 5, 59 and 60, and 86399, the last second before a full day. 3725 is
			// 3600 + 2 * 60 + 5, and its 5 odd seconds are dropped.
			time_t age;
			std::string text;
		} rows[] = {
			{3725, "Saved 1 hours, 2 minutes ago at " + Local("{:%H:%M}", s_now - 3725)},
			{59, "Saved 59 seconds ago"},
			{5, "Saved 5 seconds ago"},
			{4, "Saved just now"},
			{0, "Saved just now"},
			{60, "Saved 1 minutes ago at " + Local("{:%H:%M}", s_now - 60)},
			{86399, "Saved 23 hours, 59 minutes ago at " + Local("{:%H:%M}", s_now - 86399)},
			{2 * 86400 + 7, "Saved 2 days ago at " + Local("{0:%H:%M} on {0:%a} {0:%Y/%m/%d}", s_now - 2 * 86400 - 7)},
			{-90, "Saved in the future at " + Local("{0:%H:%M} on {0:%a} {0:%Y/%m/%d}", s_now + 90)},
		};
		for (const auto& row : rows)
		{
			const time_t t = s_now - row.age;
			EXPECT_EQ(SSS::GetSaveStateTimestampSummary(t), row.text) << row.age;
		}
		// The clock is shared state that outlives this test, so the fixed one is taken out again.
		SSS::Internal::SetClock(nullptr);
	}

	// The archive of a state with a screenshot of `width` x `height` pixels, or none.
	void WriteArchive(const std::string& path, u32 width, u32 height)
	{
		int error = 0;
		// ZIP_TRUNCATE discards an archive already at this path, so a slot written twice holds
		// just the later contents.
		zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
		// A fatal assertion leaves this helper alone; the test that called it runs on. It also
		// needs the function to return void.
		ASSERT_NE(archive, nullptr);
		// Declared outside the branch because libzip does not copy a source buffer: it reads the
		// bytes in zip_close, so they must live until then.
		std::vector<u8> png;
		if (width)
		{
			std::vector<u32> pixels(width * height);
			// The index goes in the low bits under a full top byte, so the pixels are opaque and
			// differ from each other.
			for (u32 i = 0; i < pixels.size(); i++)
				pixels[i] = 0xFF000000u | i;
			png = *RGBA8Image(width, height, std::move(pixels)).SaveToBuffer("Screenshot.png");
			// The final 0 leaves the buffer's ownership here; libzip will not free it.
			zip_source_t* source = zip_source_buffer(archive, png.data(), png.size(), 0);
			ASSERT_GE(zip_file_add(archive, "Screenshot.png", source, ZIP_FL_OVERWRITE), 0);
		}
		else
		{
			// Static for the same reason as `png` above: the bytes are read when the archive is
			// closed, after this block has ended.
			static const char state[] = "state";
			zip_source_t* source = zip_source_buffer(archive, state, sizeof(state), 0);
			ASSERT_GE(zip_file_add(archive, "eeMemory.bin", source, ZIP_FL_OVERWRITE), 0);
		}
		// The file is written here, so an error in the data or on the disk shows up in this result
		// and not in the calls before it.
		ASSERT_EQ(zip_close(archive), 0);
	}

	// Uses EXPECT because a function returning a value cannot use ASSERT. If stat fails, the
	// zeroed struct makes the result 0.
	time_t ModificationTime(const std::string& path)
	{
		struct stat st = {};
		EXPECT_EQ(stat(path.c_str(), &st), 0);
		return st.st_mtime;
	}

	// Textures handed back to the device land in one of these two pools. Tests take the sum before
	// and after a step, and the rise is the number of textures given back.
	size_t PooledTextures()
	{
		return g_gs_device->GetPoolSize(0) + g_gs_device->GetPoolSize(1);
	}

	class SaveStateSelectorTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Both copies of the GS options go back to defaults first, so settings changed by an
			// earlier test do not carry over.
			GSConfig = WexloConfig::GSOptions();
			EmuConfig.GS = WexloConfig::GSOptions();
			// A save gathers the machine's memories, which its first reset reserves, and the USB bus,
			// which a boot opens.
			ASSERT_TRUE(SysMemory::Allocate());
			ASSERT_TRUE(USBopen());
			// The font and the device have to be in place before the ImGui manager is initialised
			// on the next line.
			ASSERT_TRUE(overlay_test::UseOverlayFontAndDevice());
			ASSERT_TRUE(ImGuiManager::Initialize());
			GSConfig.OsdPerformancePos = 0;
			GSConfig.OsdShowIndicators = GSConfig.OsdShowVideoCapture = GSConfig.OsdShowInputRec = false;
			GSConfig.OsdShowTextureReplacements = GSConfig.OsdShowSettings = GSConfig.OsdShowGPU = GSConfig.OsdShowInputs = false;

			// Static because the host keeps the pointer after this test ends. It is installed just
			// when no base layer exists, and later tests find it there and reuse it.
			static MemorySettingsInterface base_settings;
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&base_settings);
			m_settings = Host::Internal::GetBaseSettingsLayer();
			// Left unbound on purpose: the legend test expects "Empty" for the load hotkey, while
			// the other four have a key.
			m_settings->DeleteValue("Hotkeys", "LoadStateFromSlot");
			m_settings->SetStringValue("Hotkeys", "SaveStateToSlot", "Keyboard/F1");
			m_settings->SetStringValue("Hotkeys", "PreviousSaveStateSlot", "Keyboard/F2");
			m_settings->SetStringValue("Hotkeys", "NextSaveStateSlot", "Keyboard/F3");
			m_settings->SetStringValue("Hotkeys", "OpenPauseMenu", "Keyboard/Escape");

			// The folder is a global setting; TearDown puts this value back.
			m_saved_folder = EmuFolders::Savestates;
			EmuFolders::Savestates = m_dir.path().string();
			VMManager::Internal::DiscIdentity identity;
			identity.serial = kSerial;
			identity.crc = kCRC;
			VMManager::Internal::SetDiscIdentityForTest(identity);
			SSS::Internal::SetCurrentSlot(0);
			Host::ClearOSDMessages();
			Frame(1.0f / 60.0f);
		}
		void TearDown() override
		{
			// The order matters: the selector is closed and the ImGui manager shut down while the
			// device still exists, since that shutdown returns the selector's textures to it. The
			// device goes after them.
			Host::Internal::SetCPUThreadExecutor({});
			SSS::Close();
			ImGuiManager::Shutdown(true);
			g_gs_device.reset();
			SSS::Internal::SetClock(nullptr);
			VMManager::Internal::SetDiscIdentityForTest({});
			EmuFolders::Savestates = m_saved_folder;
			Host::ClearOSDMessages();
			USBclose();
		}

		// File names count slots from 1, whereas SetCurrentSlot and GetSlots count from 0:
		// SlotPath(1) belongs to entry 0.
		std::string SlotPath(s32 slot) const { return VMManager::GetSaveStateFileName(kSerial, kCRC, slot, false); }

		// Slot 1 with a screenshot, slot 2 without one, the rest missing.
		void WriteSlots()
		{
			WriteArchive(SlotPath(1), 8, 6);
			// A width of 0 writes an archive without a screenshot, so slot 2 has a save time but
			// no preview.
			WriteArchive(SlotPath(2), 0, 0);
		}

		// One frame of the overlay pass that lasted `frame_time` seconds.
		static void Frame(float frame_time)
		{
			ImGuiManager::NewFrame();
			// Set after NewFrame and before the overlays are drawn, so the close timer and the
			// animations advance by this amount, however long the test really took.
			ImGui::GetIO().DeltaTime = frame_time;
			ImGuiManager::RenderOverlays();
		}

		// Loads and saves run on a thread of their own, as on the VM's CPU thread.
		static void InstallCPUThread()
		{
			// The thread is joined before the executor returns, whatever its bool argument says. A
			// load or save has therefore finished, and its messages are posted, when the call that
			// started it comes back.
			Host::Internal::SetCPUThreadExecutor(
				[](std::function<void()> function, bool)
				{
					std::thread cpu(std::move(function));
					cpu.join();
				});
		}

		// The result points into `messages`, so the caller must keep that vector in a variable and
		// look the message up again after assigning to it. Null when no message has the key.
		static const Host::OSDMessage* Message(const std::vector<Host::OSDMessage>& messages, const std::string& key)
		{
			const auto it =
				std::find_if(messages.begin(), messages.end(), [&](const Host::OSDMessage& m) { return m.key == key; });
			return it == messages.end() ? nullptr : &*it;
		}

		quorel::testing::TempDir m_dir;
		std::string m_saved_folder;
		SettingsInterface* m_settings = nullptr;
	};

	TEST_F(SaveStateSelectorTest, OpenReadsTheSlotsAndTheLegends)
	{
		WriteSlots();
		const time_t modified = ModificationTime(SlotPath(1));
		// Four seconds is the largest age that reads "Saved just now". Slot 2 is written right
		// after slot 1, so its age is the same or slightly less.
		s_now = modified + 4;
		SSS::Internal::SetClock(Now);

		SSS::Open(5.0f);
		ASSERT_TRUE(SSS::IsOpen());
		// A reference to the selector's own list, so the checks after later openings and closings
		// see its current state.
		const auto& slots = SSS::Internal::GetSlots();
		for (u32 i = 0; i < SSS::NUM_SLOTS; i++)
		{
			EXPECT_EQ(slots[i].title, fmt::format("Save Slot {}", i + 1));
			EXPECT_EQ(slots[i].filename, fmt::format("{} ({:08X}).{:02d}.p2s", kSerial, kCRC, i + 1));
			EXPECT_EQ(slots[i].summary, i < 2 ? "Saved just now" : "No save present in this slot") << i;
			EXPECT_EQ(slots[i].preview_texture != nullptr, i == 0) << "a preview only from a screenshot, slot " << i + 1;
		}
		ASSERT_NE(slots[0].preview_texture, nullptr);
		EXPECT_EQ(slots[0].preview_texture->GetWidth(), 8);
		EXPECT_EQ(slots[0].preview_texture->GetHeight(), 6);
		EXPECT_EQ(slots[0].preview_texture->GetFormat(), GSTexture::Format::RGBA8);

		GSTexture* placeholder = SSS::Internal::GetPlaceholderTexture();
		ASSERT_NE(placeholder, nullptr) << "fullscreenui/no-save.png is in the resources";
		EXPECT_EQ(placeholder->GetWidth(), 128);
		EXPECT_EQ(placeholder->GetHeight(), 96);

		EXPECT_EQ(SSS::Internal::GetLegends(),
			(std::array<std::string, 5>{"Empty - Load", "Keyboard/F1 - Save", "Keyboard/F2 - Select Previous",
				"Keyboard/F3 - Select Next", "Keyboard/Escape - Close Menu"}));

		// Opening again only restarts the time: the list is not read again.
		SSS::Internal::AdvanceOpenTime(2.0f);
		// With the file gone, a second reading would change slot 1's summary and drop its preview;
		// both staying the same shows that the list was not read.
		std::filesystem::remove(SlotPath(1));
		GSTexture* preview = slots[0].preview_texture;
		SSS::Open(7.0f);
		EXPECT_EQ(SSS::Internal::GetOpenTime(), 0.0f);
		EXPECT_EQ(SSS::Internal::GetCloseTime(), 7.0f);
		EXPECT_EQ(slots[0].summary, "Saved just now");
		EXPECT_EQ(slots[0].preview_texture, preview);

		// Closing keeps the list; the next opening reads it again.
		SSS::Close();
		EXPECT_FALSE(SSS::IsOpen());
		EXPECT_EQ(SSS::Internal::GetLegends()[0], "");
		EXPECT_EQ(slots[0].preview_texture, preview);
		// Counted after Close and before the reopening, so the rise below comes from the
		// reopening, which finds slot 1 missing.
		const size_t pooled = PooledTextures();
		SSS::Open(5.0f);
		EXPECT_EQ(slots[0].summary, "No save present in this slot");
		EXPECT_EQ(slots[0].preview_texture, nullptr);
		EXPECT_EQ(PooledTextures(), pooled + 1) << "the old preview went back to the device";
	}

	// A slot's preview is no larger than the selector shows it, whatever size its screenshot is: a save's
	// 640 x 480 picture becomes the preview's size, a wide one keeps its shape.
	TEST_F(SaveStateSelectorTest, PreviewsAreMadeNoLargerThanTheSelectorShowsThem)
	{
		WriteArchive(SlotPath(3), 640, 480);
		WriteArchive(SlotPath(4), 300, 100);
		WriteArchive(SlotPath(5), 128, 96);
		SSS::Open(5.0f);
		const float scale = ImGuiManager::GetGlobalScale();
		// Rounded up, so a fractional scale does not leave the texture a pixel short of its place
		// on screen.
		const int shown_width = static_cast<int>(std::ceil(128.0f * scale));
		const int shown_height = static_cast<int>(std::ceil(96.0f * scale));
		const auto& slots = SSS::Internal::GetSlots();
		struct Case
		{
			size_t slot;
			int width, height;
		};
		// At scale 1 the first case gives 128 x 96. The 300 x 100 picture gives 128 x 42, as 100 *
		// 128 / 300 is 42.67 and integer division cuts it. The last is never enlarged: at scale
		// 1.5 the place is 192 x 144, yet the texture stays 128 x 96.
		for (const Case& c : {Case{2, shown_width, shown_height}, Case{3, shown_width, static_cast<int>(100 * shown_width / 300)},
				 Case{4, std::min(128, shown_width), std::min(96, shown_height)}})
		{
			SCOPED_TRACE(c.slot + 1);
			ASSERT_NE(slots[c.slot].preview_texture, nullptr);
			EXPECT_EQ(slots[c.slot].preview_texture->GetWidth(), c.width);
			EXPECT_EQ(slots[c.slot].preview_texture->GetHeight(), c.height);
		}
	}

	TEST_F(SaveStateSelectorTest, DestroyTexturesGivesBackEveryTexture)
	{
		WriteSlots();
		WriteArchive(SlotPath(7), 4, 4);
		SSS::Open(5.0f);
		ASSERT_NE(SSS::Internal::GetSlots()[6].preview_texture, nullptr);
		// Taken while the selector still holds its textures: the previews of slots 1 and 7 and the
		// placeholder. Slot 2 has no screenshot and adds nothing.
		const size_t pooled = PooledTextures();
		SSS::DestroyTextures();
		EXPECT_FALSE(SSS::IsOpen());
		EXPECT_EQ(SSS::Internal::GetLegends()[1], "");
		EXPECT_EQ(SSS::Internal::GetPlaceholderTexture(), nullptr);
		for (const SSS::ListEntry& entry : SSS::Internal::GetSlots())
			EXPECT_EQ(entry.preview_texture, nullptr);
		EXPECT_EQ(PooledTextures(), pooled + 3) << "two previews and the placeholder";

		// The ImGui manager's shutdown does it too.
		SSS::Open(5.0f);
		ASSERT_NE(SSS::Internal::GetSlots()[0].preview_texture, nullptr);
		ImGuiManager::Shutdown(false);
		EXPECT_EQ(SSS::Internal::GetSlots()[0].preview_texture, nullptr);
		EXPECT_EQ(SSS::Internal::GetPlaceholderTexture(), nullptr);
		// Started again because TearDown shuts the manager down once more.
		ASSERT_TRUE(ImGuiManager::Initialize());
	}

	TEST_F(SaveStateSelectorTest, WithoutASerialItSaysSoAndStaysClosed)
	{
		// Replaces the identity from SetUp with an empty one, so there is no serial to build file
		// names from.
		VMManager::Internal::SetDiscIdentityForTest({});
		SSS::Open(5.0f);
		EXPECT_FALSE(SSS::IsOpen());
		const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		const Host::OSDMessage* m = Message(messages, "SaveStateSelectorUIUnavailable");
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->text, "Save state selector is unavailable without a valid game serial.");
		EXPECT_EQ(m->icon, "\xe2\x8d\xa4");
		EXPECT_EQ(m->duration, 2.0f);
	}

	TEST_F(SaveStateSelectorTest, SlotHotkeysWrapAndSayWhichSlot)
	{
		WriteSlots();
		const time_t modified = ModificationTime(SlotPath(1));
		// 59 seconds is the largest age whose text carries no clock time, so the message expected
		// below does not depend on the time zone.
		s_now = modified + 59;
		SSS::Internal::SetClock(Now);

		// Slots run from 0 to 9 here and are shown as 1 to 10, so the next one after 9 wraps to 0.
		SSS::Internal::SetCurrentSlot(9);
		SSS::SelectNextSlot(false);
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 0);
		std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		const Host::OSDMessage* m = Message(messages, "ShowSlotOSDMessage");
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->text, "Save slot 1 selected (Saved 59 seconds ago).");
		EXPECT_EQ(m->icon, "\xef\x80\x82");
		EXPECT_EQ(m->duration, 2.5f);

		SSS::SelectPreviousSlot(false);
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 9);
		// Fetched anew, which ends the life of the message `m` pointed to. The new text is found
		// under the same key, so it has taken the place of the earlier one.
		messages = Host::GetOSDMessages();
		m = Message(messages, "ShowSlotOSDMessage");
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->text, "Save slot 10 selected (no save yet).");
		SSS::SelectPreviousSlot(false);
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 8);
		SSS::SelectNextSlot(false);
		SSS::SelectNextSlot(false);
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 0);
		EXPECT_FALSE(SSS::IsOpen()) << "without open_selector the selector stays closed";
	}

	TEST_F(SaveStateSelectorTest, LoadsAndSavesReachTheVMOnTheCPUThreadAndReportFailures)
	{
		WriteSlots();
		InstallCPUThread();
		const struct
		{
			s32 slot; // 0-based
			void (*action)();
			const char* key;
			const char* text;
		} rows[] = {
			{2, SSS::LoadCurrentSlot, "LoadState", "Failed to load state from slot 3: The save slot is empty."},
			// The slots written here hold a screenshot and no version entry.
			{0, SSS::LoadCurrentSlot, "LoadState",
				"Failed to load state from slot 1: Savestate file does not contain version indicator."},
			{0, SSS::LoadCurrentBackupSlot, "LoadState", "Failed to load state from backup slot 1: The save slot is empty."},
			// No GS thread runs to give its state.
			{3, SSS::SaveCurrentSlot, "SaveState", "Failed to save state to slot 4: FreezeOut() failed for GS.bin."},
		};
		for (const auto& row : rows)
		{
			// Three rows share the key "LoadState"; without clearing, a message left by one row
			// could be taken for the next row's.
			Host::ClearOSDMessages();
			SSS::Internal::SetCurrentSlot(row.slot);
			row.action();
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			const Host::OSDMessage* m = Message(messages, row.key);
			ASSERT_NE(m, nullptr) << row.text;
			EXPECT_EQ(m->text, row.text);
			EXPECT_EQ(m->icon, "\xef\x81\xb1");
		}
		// The failed save took its progress message with it.
		const std::vector<Host::OSDMessage> after = Host::GetOSDMessages();
		// The save is the last row and the messages were cleared before it, so what is read here
		// comes from that save alone. Slot index 3 is named 4 in the key.
		const Host::OSDMessage* progress = Message(after, "SaveStateSlot4");
		EXPECT_TRUE(progress == nullptr || progress->text.empty()) << progress->text;
	}

	TEST_F(SaveStateSelectorTest, WindowClosesAfterItsTimeOfFrames)
	{
		WriteSlots();
		SSS::Open(5.0f);
		// Nine frames of 0.5 s make 4.5 s, still under the 5 s limit; the tenth, below, reaches
		// it. 0.5 is exact in binary, so the sum has no rounding error.
		for (int i = 0; i < 9; i++)
		{
			Frame(0.5f);
			ASSERT_TRUE(SSS::IsOpen()) << "frame " << i;
		}
		ImGuiWindow* window = ImGui::FindWindowByName("##save_state_selector");
		ASSERT_NE(window, nullptr);
		EXPECT_EQ(window->Size.x, 600.0f);
		EXPECT_EQ(window->Size.y, 430.0f);
		EXPECT_EQ(window->Pos.x, (1280.0f - 600.0f) / 2.0f);
		EXPECT_EQ(window->Pos.y, (720.0f - 430.0f) / 2.0f);
		Frame(0.5f);
		EXPECT_FALSE(SSS::IsOpen());
		EXPECT_EQ(SSS::Internal::GetLegends()[0], "");
		EXPECT_EQ(SSS::Internal::GetSlots()[1].title, "Save Slot 2") << "the entries stay";
		EXPECT_NE(SSS::Internal::GetSlots()[0].preview_texture, nullptr);
	}

	// ImGui builds a child window's full name from its parent's name, its own and an id, so the
	// list is found by a part of the name. Null until a frame has drawn it.
	ImGuiWindow* ItemList()
	{
		for (ImGuiWindow* window : GImGui->Windows)
		{
			if (std::string_view(window->Name).find("##item_list") != std::string_view::npos)
				return window;
		}
		return nullptr;
	}

	bool DrawsTexture(const ImGuiWindow* window, const GSTexture* texture)
	{
		for (const ImDrawCmd& cmd : window->DrawList->CmdBuffer)
		{
			// A command without elements draws nothing, so its texture does not count. `texture`
			// must not be null.
			if (cmd.ElemCount && cmd.TextureId == texture->GetNativeHandle())
				return true;
		}
		return false;
	}

	TEST_F(SaveStateSelectorTest, ScrollsSmoothlyToASlotBelowTheVisibleOnesAndTheHighlightFollows)
	{
		WriteSlots();
		// The test runs about two seconds of frames, so 100 s keeps the selector open throughout.
		SSS::Open(100.0f);
		Frame(1.0f / 60.0f);
		ImGuiWindow* list = ItemList();
		ASSERT_NE(list, nullptr);
		EXPECT_TRUE(DrawsTexture(list, SSS::Internal::GetSlots()[0].preview_texture)) << "slot 1's screenshot";
		EXPECT_TRUE(DrawsTexture(list, SSS::Internal::GetPlaceholderTexture())) << "the placeholder for slot 2";
		for (int i = 0; i < 30; i++)
			Frame(1.0f / 60.0f);
		EXPECT_EQ(list->Scroll.y, 0.0f) << "slot 1 is visible";

		const float item_height = std::floor(96.0f + 20.0f);
		// The child has no padding, so it shows its whole height.
		const float visible = list->Size.y;
		// Slot 6 starts 5 * 116 = 580 below the top of the list. The visible part must end above
		// that, or the slot would already be partly in view and the scroll would prove less.
		ASSERT_LT(visible, 5 * item_height);
		SSS::Internal::SetCurrentSlot(5);
		// The smallest scroll that shows slot 6 whole: its bottom, at 6 * 116 = 696, lands on the
		// lower edge of the visible part.
		const float expected_scroll = 6 * item_height - visible;

		float last = 0.0f;
		int moving_frames = 0;
		for (int i = 0; i < 90; i++)
		{
			Frame(1.0f / 60.0f);
			const float scroll = SSS::Internal::GetScrollAnimation().current;
			EXPECT_GE(scroll, last) << "never back, frame " << i;
			EXPECT_LE(scroll, expected_scroll + 0.5f) << "never past, frame " << i;
			// Counts frames that moved and ended strictly between start and goal. A jump straight
			// to the goal would count none.
			if (scroll > last && scroll < expected_scroll - 0.5f)
				moving_frames++;
			last = scroll;
		}
		EXPECT_GE(moving_frames, 3) << "a glide, not a jump";
		// ImGui applies a scroll position set during a frame when the window next begins, so the
		// list needs one more frame to catch up with the animation.
		Frame(1.0f / 60.0f);
		EXPECT_NEAR(list->Scroll.y, expected_scroll, 0.5f);
		// The slot's top on screen: the list's top, less what is scrolled away, plus the five
		// items above it.
		const float item_top = list->Pos.y - list->Scroll.y + 5 * item_height;
		EXPECT_NEAR(item_top + item_height, list->Pos.y + list->Size.y, 0.5f) << "the slot's bottom meets the clip edge";
		EXPECT_NEAR(SSS::Internal::GetHighlightAnimation().current, item_top, 0.5f) << "the highlight glided there";
	}

	// The slot hotkeys that open the selector and Clear post to the emulator's GS thread, which holds the
	// overlay and the device it opened.
	class SaveStateSelectorOnGSThreadTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(overlay_test::UseOverlayFontAndDevice());
			// The helper is needed here for its font. Its device is dropped, since the GS thread
			// opens its own through the factory set next.
			g_gs_device.reset();
			GSSetFactories(MakeGSDeviceCPU, nullptr);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			EmuConfig.GS = WexloConfig::GSOptions();
			EmuConfig.GS.Renderer = GSRendererType::SW;
			EmuConfig.GS.VsyncQueueSize = 2;
			m_saved_folder = EmuFolders::Savestates;
			EmuFolders::Savestates = m_dir.path().string();
			VMManager::Internal::DiscIdentity identity;
			identity.serial = kSerial;
			identity.crc = kCRC;
			VMManager::Internal::SetDiscIdentityForTest(identity);
			SSS::Internal::SetCurrentSlot(0);
			ZADA::SetRunIdle(false);
			// The renderer, folder, identity and slot are set above, before the GS thread opens
			// and can read them.
			ASSERT_TRUE(ZADA::WaitForOpen());
			Drain();
		}
		void TearDown() override
		{
			// Closed on the GS thread, which owns the selector's state, and waited for before that
			// thread is stopped. The factories are removed after it has ended.
			ZADA::RunOnGSThread([] { SSS::Close(); });
			Drain();
			ZADA::StopThread();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			VMManager::Internal::SetDiscIdentityForTest({});
			EmuFolders::Savestates = m_saved_folder;
			Host::ClearOSDMessages();
		}
		static void Drain() { ZADA::WaitGS(false, false, false); }
		// Runs on the GS thread and waits for it.
		template <typename F>
		static auto OnGS(F f)
		{
			// `f` must return a value that can be default-constructed, not void; a caller with
			// nothing to report returns 0. Capturing by reference works because Drain waits for
			// the task before these locals go.
			decltype(f()) result{};
			ZADA::RunOnGSThread([&] { result = f(); });
			Drain();
			return result;
		}

		quorel::testing::TempDir m_dir;
		std::string m_saved_folder;
	};

	TEST_F(SaveStateSelectorOnGSThreadTest, HotkeysOpenOrRestartTheSelectorAndClearGivesTexturesBack)
	{
		// File slots 2 and 9 are entries 1 and 8 of the list, the two previews counted further
		// down.
		WriteArchive(VMManager::GetSaveStateFileName(kSerial, kCRC, 2, false), 4, 4);
		WriteArchive(VMManager::GetSaveStateFileName(kSerial, kCRC, 9, false), 4, 4);
		Host::ClearOSDMessages();

		SSS::SelectNextSlot(true);
		// The opening is posted to the GS thread, so it must be waited for before its effects are
		// checked.
		Drain();
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 1);
		EXPECT_TRUE(OnGS([] { return SSS::IsOpen(); }));
		EXPECT_EQ(OnGS([] { return SSS::Internal::GetCloseTime(); }), 5.0f);
		EXPECT_TRUE(Host::GetOSDMessages().empty()) << "no slot message while the selector shows";

		OnGS(
			[]
			{
				SSS::Internal::AdvanceOpenTime(3.0f);
				return 0;
			});
		SSS::SelectPreviousSlot(true);
		Drain();
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 0);
		EXPECT_EQ(OnGS([] { return SSS::Internal::GetOpenTime(); }), 0.0f) << "another 5 s";
		EXPECT_TRUE(OnGS([] { return SSS::IsOpen(); }));

		// Any slot but 0 would do: it lets the check after Clear see that the selection went back
		// to 0.
		SSS::Internal::SetCurrentSlot(4);
		const size_t pooled = OnGS([] { return g_gs_device->GetPoolSize(0) + g_gs_device->GetPoolSize(1); });
		ASSERT_TRUE(OnGS(
			[] {
				return SSS::Internal::GetSlots()[1].preview_texture != nullptr &&
					SSS::Internal::GetSlots()[8].preview_texture != nullptr;
			}));
		// Clear from this thread while the GS thread is in the middle of its work (as when it draws the
		// list): what the GS thread reads must not change under it; the list goes after that work.
		std::promise<void> cleared;
		std::future<void> cleared_done = cleared.get_future();
		bool released = false;
		std::string title_seen;
		GSTexture* preview_seen = nullptr;
		ZADA::RunOnGSThread(
			[&]
			{
				// Holds the GS thread until Clear has returned on the test's thread. If Clear
				// waited for the GS thread instead, neither could go on, and the 10 s limit turns
				// that into a failed check of `released` rather than a hang.
				released = cleared_done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
				title_seen = SSS::Internal::GetSlots()[1].title;
				preview_seen = SSS::Internal::GetSlots()[1].preview_texture;
			});
		SSS::Clear();
		// The selection is reset at once on the calling thread, while the list waits behind the
		// task still running.
		EXPECT_EQ(SSS::Internal::GetCurrentSlot(), 0);
		cleared.set_value();
		// The task writes to this test's locals by reference, so they are read after this wait. It
		// also lets the clearing queued behind the task finish.
		Drain();
		ASSERT_TRUE(released);
		EXPECT_EQ(title_seen, "Save Slot 2") << "the caller's thread emptied a text the GS thread was reading";
		EXPECT_NE(preview_seen, nullptr) << "the caller's thread took a preview the GS thread was drawing";
		EXPECT_EQ(OnGS([] { return g_gs_device->GetPoolSize(0) + g_gs_device->GetPoolSize(1); }), pooled + 2)
			<< "both previews recycled on the GS thread";
		// Clear empties the texts too, unlike Close, which keeps the entries. Reading them from
		// this thread is possible because the GS thread has no posted work left.
		for (const SSS::ListEntry& entry : SSS::Internal::GetSlots())
		{
			EXPECT_EQ(entry.preview_texture, nullptr);
			EXPECT_TRUE(entry.title.empty() && entry.summary.empty() && entry.filename.empty());
		}
	}

} // namespace
