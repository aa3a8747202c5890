// A headless ImGui context for the full-screen kit's tests: a fixed display size, the built-in font,
// keyboard, mouse and pad input through the ImGui manager's input adapter, a clock the test advances,
// and frames without a backend, whose draw lists and window and item state the tests read.
#pragma once

#include "wexlo/config/Host.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/fsui/ImGuiFullscreen.h"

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
	// The row drawn with identifier id in the recorder's last frames, or null.
	inline const ImGuiFullscreen::MenuRowRecord* FindRow(const ImGuiFullscreen::MenuRowRecorder& recorder, const std::string& id)
	{
		for (const ImGuiFullscreen::MenuRowRecord& r : recorder.rows)
			if (r.id == id)
				return &r;
		return nullptr;
	}

	// The value the row with identifier id shows, or "<no row>" when no such row was drawn.
	inline std::string ShownValue(const ImGuiFullscreen::MenuRowRecorder& recorder, const std::string& id)
	{
		const ImGuiFullscreen::MenuRowRecord* r = FindRow(recorder, id);
		return r ? r->value : "<no row>";
	}

	// Whether the row with identifier id was drawn enabled; a row that was not drawn fails the test.
	inline bool RowEnabled(const ImGuiFullscreen::MenuRowRecorder& recorder, const std::string& id)
	{
		const ImGuiFullscreen::MenuRowRecord* r = FindRow(recorder, id);
		EXPECT_NE(r, nullptr) << id;
		return r && r->enabled;
	}

	using ImGuiAdapter::Key;

	class Harness
	{
	public:
		explicit Harness(float width = 1280.0f, float height = 720.0f)
		{
			m_context = ImGui::CreateContext();
			ImGuiIO& io = ImGui::GetIO();
			io.IniFilename = nullptr;
			io.LogFilename = nullptr;
			io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
			ImGuiAdapter::InitializeContext();
			io.Fonts->AddFontDefault();
			unsigned char* pixels;
			int w, h;
			io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
			io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
			io.DisplaySize = ImVec2(width, height);
			ImGuiFullscreen::UpdateLayoutScale();
			ImGuiFullscreen::SetFont(io.Fonts->Fonts[0]);
			ImGuiFullscreen::UpdateFontScale();
			// A focus reset an earlier context queued and never applied is not this one's.
			ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::None);
		}
		~Harness()
		{
			if (ImGui::GetCurrentContext() && GImGui->WithinFrameScope)
				ImGui::EndFrame();
			ImGuiFullscreen::SetFont(nullptr);
			ImGuiAdapter::ShutdownContext();
			ImGui::DestroyContext(m_context);
		}
		Harness(const Harness&) = delete;
		Harness& operator=(const Harness&) = delete;

		void SetDisplaySize(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

		// Opens a frame `dt` seconds after the last one.
		void BeginFrame(float dt = 1.0f / 60.0f)
		{
			ImGui::GetIO().DeltaTime = dt;
			ImGuiAdapter::PrepareFrame();
			ImGui::NewFrame();
		}
		void EndFrame() { ImGui::Render(); }
		// A whole frame around `body`.
		void Frame(const std::function<void()>& body, float dt = 1.0f / 60.0f)
		{
			BeginFrame(dt);
			body();
			EndFrame();
		}

		static void Key(ImGuiAdapter::Key key, bool down) { ImGuiAdapter::AddKeyEvent(key, down); }
		static void MoveMouse(float x, float y) { ImGuiAdapter::AddMousePosEvent(x, y); }
		static void MouseButton(int button, bool down) { ImGuiAdapter::AddMouseButtonEvent(button, down); }

		// The draw list of a window drawn in the last rendered frame, or null.
		static ImDrawList* WindowDrawList(const char* name)
		{
			ImGuiWindow* window = ImGui::FindWindowByName(name);
			return window ? window->DrawList : nullptr;
		}

	private:
		ImGuiContext* m_context = nullptr;
	};

	// Draws a settings page in a full-screen window under the settings lock, recording its rows afresh.
	// With a harness display as tall as the window (4000), every row of a page is drawn, and so can be pressed.
	inline void DrawSettingsPage(Harness& h, ImGuiFullscreen::MenuRowRecorder& rows, void (*page)())
	{
		rows.rows.clear();
		h.Frame(
			[&]
			{
				ImGuiFullscreen::BeginLayout();
				if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 4000.0f), "page"))
				{
					auto lock = Host::GetSettingsLock();
					page();
				}
				ImGuiFullscreen::EndFullscreenWindow();
				ImGuiFullscreen::EndLayout();
			});
	}

	// The work posted to the CPU thread, held until the test runs it; posting may come from any thread.
	class CPUQueue
	{
	public:
		void Post(std::function<void()> task)
		{
			std::lock_guard lock(m_mutex);
			m_tasks.push_back(std::move(task));
		}
		size_t Size()
		{
			std::lock_guard lock(m_mutex);
			return m_tasks.size();
		}
		// Takes what was posted so far out of the queue, to run it or to drop it.
		std::deque<std::function<void()>> Take()
		{
			std::deque<std::function<void()>> tasks;
			std::lock_guard lock(m_mutex);
			tasks.swap(m_tasks);
			return tasks;
		}
		// Runs what was posted so far (and not what those tasks post in turn).
		void Drain()
		{
			for (auto& task : Take())
				task();
		}

	private:
		std::mutex m_mutex;
		std::deque<std::function<void()>> m_tasks;
	};
} // namespace fsui_test
