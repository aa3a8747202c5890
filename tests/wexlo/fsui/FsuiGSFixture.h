// The full-screen interface started on the GS doubles of the multi-threaded GS tests, for the tests of
// its screens: frames run as tasks on the GS thread as the product presents them, the rows each frame
// draws land in a recorder, and the work the interface posts to the CPU thread waits in a queue until
// the test runs it.
#pragma once

#include "tests/wexlo/fsui/FsuiHarness.h"
#include "tests/wexlo/mtgs/GSDoubles.h"

#include "common/MemorySettingsInterface.h"
#include "tests/support/build_paths.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fsui_test
{
	class GSFixture : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			GSSetFactories(mtgs_test::MakeDevice, mtgs_test::MakeRenderer);
			GSSetSoftwareRendererFactory(mtgs_test::MakeRenderer);
			mtgs_test::g_fail_open = false;
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { m_cpu_queue.Post(std::move(f)); });
			VMManager::Internal::StoreState(VMState::Shutdown);
			ASSERT_TRUE(ZADA::WaitForOpen());
			ZADA::WaitGS(false, false, false);
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
			bool ok = false;
			OnGS(
				[&]
				{
					// The doubles' device has no window: the frames draw on the 1280 x 720 canvas at scale 1.
					ImGui::GetIO().DisplaySize = ImVec2(1280.0f, 720.0f);
					ImGuiFullscreen::UpdateLayoutScale();
					ok = FullscreenUI::Initialize();
					// The frame open since the device's start began at no size.
					ImGui::Render();
					ImGuiManager::NewFrame();
				});
			ASSERT_TRUE(ok);
		}
		void TearDown() override
		{
			OnGS(
				[]
				{
					ImGuiFullscreen::CloseChoiceDialog();
					ImGuiFullscreen::CloseFileSelector();
					ImGuiFullscreen::CloseMessageDialog();
					FullscreenUI::Shutdown(true);
				});
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiAdapter::SetNavSwapGamepadButtons(false);
			ImGuiManager::SwapGamepadNorthWest(false);
			ZADA::SetRunIdle(false);
			ZADA::StopThread();
			VMManager::Internal::StoreState(VMState::Shutdown);
			Host::Internal::SetCPUThreadExecutor({});
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
		}

		// Runs on the GS thread and waits for it.
		static void OnGS(std::function<void()> task)
		{
			ZADA::RunOnGSThread(std::move(task));
			ZADA::WaitGS(false, false, false);
		}

		// One presented frame; the recorder then holds the rows of this frame alone.
		void Frame()
		{
			rows.rows.clear();
			OnGS(
				[]
				{
					FullscreenUI::Render();
					ImGui::Render();
					ImGuiManager::NewFrame();
				});
		}
		void Frames(int n)
		{
			for (int i = 0; i < n; i++)
				Frame();
		}
		// Presses a row by its identifier on the next frame, then lets the press take effect.
		void Press(const std::string& id)
		{
			rows.Press(id);
			Frame();
			ASSERT_TRUE(FindRow(rows, id)) << id << " was not drawn";
			EXPECT_TRUE(FindRow(rows, id)->pressed) << id;
		}
		// A key pressed and released; a frame sees input given before the one before it began, so the
		// release is drawn two frames after the press.
		void Tap(Key key)
		{
			OnGS([key] { ImGuiAdapter::AddKeyEvent(key, true); });
			Frame();
			OnGS([key] { ImGuiAdapter::AddKeyEvent(key, false); });
			Frame();
			Frame();
		}
		// The footer a screen sets, read inside one frame that draws it alone (the kit's layout end
		// clears the footer after drawing it).
		static std::string FooterOf(const std::function<void()>& draw)
		{
			std::string text;
			OnGS(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					draw();
					text = std::string(ImGuiFullscreen::GetFullscreenFooterText());
					ImGuiFullscreen::EndLayout();
					ImGui::Render();
					ImGuiManager::NewFrame();
				});
			return text;
		}
		static std::string VisibleTitle(const std::string& title) { return title.substr(0, title.find("##")); }
		// The next frames see the last input as a pad's.
		static void UseGamepad(bool gamepad)
		{
			OnGS([gamepad] { GImGui->NavInputSource = gamepad ? ImGuiInputSource_Gamepad : ImGuiInputSource_Keyboard; });
		}

		std::vector<std::string> RowIds() const
		{
			std::vector<std::string> ids;
			for (const ImGuiFullscreen::MenuRowRecord& r : rows.rows)
				ids.push_back(r.id);
			return ids;
		}
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& id) const { return FindRow(rows, id); }

		size_t CPUQueueSize() { return m_cpu_queue.Size(); }
		// Takes what was posted so far out of the queue, to run it or to drop it.
		std::deque<std::function<void()>> TakeCPUQueue() { return m_cpu_queue.Take(); }
		// Runs what was posted so far (and not what those tasks post in turn).
		void DrainCPUQueue() { m_cpu_queue.Drain(); }

		static FullscreenUI::MainWindowType Window() { return FullscreenUI::Internal::GetCurrentMainWindow(); }
		static void SetWindow(FullscreenUI::MainWindowType type)
		{
			OnGS([type] { FullscreenUI::Internal::SetCurrentMainWindow(type); });
		}
		static std::optional<ImGuiFullscreen::MessageDialogContent> MessageDialog()
		{
			std::optional<ImGuiFullscreen::MessageDialogContent> content;
			OnGS([&] { content = ImGuiFullscreen::GetMessageDialogForTest(); });
			return content;
		}
		static std::optional<ImGuiFullscreen::ChoiceDialogContent> ChoiceDialog()
		{
			std::optional<ImGuiFullscreen::ChoiceDialogContent> content;
			OnGS([&] { content = ImGuiFullscreen::GetChoiceDialogForTest(); });
			return content;
		}
		static ImGuiFullscreen::ToastContent Toast()
		{
			ImGuiFullscreen::ToastContent toast;
			OnGS([&] { toast = ImGuiFullscreen::GetToastForTest(); });
			return toast;
		}

		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;

	private:
		SettingsInterface* m_previous_base = nullptr;
		fsui_test::CPUQueue m_cpu_queue;
	};
} // namespace fsui_test
