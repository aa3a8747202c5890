// Binding rows and the capture of a new binding on a headless context: input events reach the capture
// through the input manager's hook from a second thread, as a host input source would report them,
// while the test's clock drives the capture's time-out.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Timer.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/Input/FakeInputSource.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/Input/InputManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	using Type = InputBindingInfo::Type;

	std::atomic<u64> s_now{1000};
	u64 TestClock()
	{
		return s_now.load();
	}
	void AdvanceClock(double seconds)
	{
		s_now += Common::Timer::ConvertSecondsToValue(seconds);
	}

	InputBindingKey Controller(InputElementKind element, u32 number)
	{
		InputBindingKey key;
		key.set_source(InputSourceType::SDL).set_element(element).set_code(number);
		return key;
	}
	const InputBindingKey A = Controller(InputElementKind::Button, 1);
	const InputBindingKey B = Controller(InputElementKind::Button, 2);
	const InputBindingKey STICK = Controller(InputElementKind::Axis, 1);
	const InputBindingKey TRIGGER = Controller(InputElementKind::Axis, 5);

	struct Event
	{
		InputBindingKey key;
		float value;
	};

	// Runs `body` on a thread of its own and waits for it; a thread stuck on a lock ends the program.
	void OnInputThread(const std::function<void()>& body)
	{
		std::future<void> done = std::async(std::launch::async, body);
		if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
		{
			ADD_FAILURE() << "the input thread did not finish";
			std::abort();
		}
		done.get();
	}

	// What the input manager made of each event: whether something took it.
	std::vector<bool> Deliver(const std::vector<Event>& events)
	{
		std::vector<bool> taken;
		OnInputThread(
			[&]
			{
				for (const Event& e : events)
					taken.push_back(InputManager::InvokeEvents(e.key, e.value));
			});
		return taken;
	}

	constexpr const char* CAPTURE_WINDOW = "\uF11B Set Input Binding";

	// The characters a window drew in the last frame, in drawing order and without blanks, with the
	// origin each was drawn at: a glyph quad is told by its texture coordinates in the atlas's fonts.
	struct DrawnGlyphs
	{
		std::string text;
		std::vector<ImVec2> positions;
	};
	DrawnGlyphs GlyphsOf(const char* window_name)
	{
		DrawnGlyphs drawn;
		const ImGuiWindow* window = ImGui::FindWindowByName(window_name);
		if (!window || !window->Active)
			return drawn;
		const ImVector<ImDrawVert>& v = window->DrawList->VtxBuffer;
		for (int i = 0; i + 3 < v.Size;)
		{
			const ImFontGlyph* found = nullptr;
			for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
			{
				for (const ImFontGlyph& g : font->Glyphs)
				{
					if (g.Visible && g.U0 == v[i].uv.x && g.V0 == v[i].uv.y && g.U1 == v[i + 2].uv.x && g.V1 == v[i + 2].uv.y)
					{
						found = &g;
						break;
					}
				}
				if (found)
					break;
			}
			if (found)
			{
				drawn.text += static_cast<char>(found->Codepoint);
				// The line's origin: the quad's corner less the glyph's offset, at the size drawn.
				const float scale = (v[i + 2].pos.y - v[i].pos.y) / (found->Y1 - found->Y0);
				drawn.positions.push_back(ImVec2(v[i].pos.x - found->X0 * scale, v[i].pos.y - found->Y0 * scale));
				i += 4;
			}
			else
			{
				i++;
			}
		}
		return drawn;
	}
	std::string DrawnText(const char* window_name)
	{
		return GlyphsOf(window_name).text;
	}

	bool Shows(const std::string& drawn, std::string expected)
	{
		std::erase(expected, ' ');
		return drawn.find(expected) != std::string::npos;
	}

	class FsuiInputBinding : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			UI::Internal::SetInputBindingClockForTest(&TestClock);
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// A capture still running ends by its time-out, which removes the hook.
			AdvanceClock(10.0);
			Frame([](SettingsInterface*) {});
			EXPECT_FALSE(UI::IsInputBindingActive());
			EXPECT_FALSE(InputManager::InvokeEvents(A, 1.0f)) << "no hook is left behind";
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			UI::Internal::SetGameSettingsInterface(nullptr);
			UI::Internal::SetInputBindingClockForTest(nullptr);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
		}

		// One frame as the interface draws it: the page's rows under the settings lock, the footer,
		// then the capture window without the lock while a capture runs.
		void Frame(const std::function<void(SettingsInterface*)>& draw)
		{
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 720.0f), "page"))
					{
						ImGuiFullscreen::BeginMenuButtons();
						auto lock = Host::GetSettingsLock();
						draw(UI::GetEditingSettingsInterface());
						ImGuiFullscreen::EndMenuButtons();
					}
					ImGuiFullscreen::EndFullscreenWindow();
					ImGuiFullscreen::DrawFullscreenFooter();
					footer = std::string(ImGuiFullscreen::GetFullscreenFooterText());
					UI::DrawInputBindingWindow();
					ImGuiFullscreen::EndLayout();
				});
			window_text = DrawnText(CAPTURE_WINDOW);
		}

		// The page of one binding row, "Pad1"/"Cross".
		void CrossRow()
		{
			Frame([](SettingsInterface* bsi) { UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Cross", "Cross"); });
		}
		// Presses the row and draws the frame after, in which the capture's hook is installed.
		void StartCapture()
		{
			rows.Press("Pad1/Cross");
			CrossRow();
			ASSERT_TRUE(UI::IsInputBindingActive());
			CrossRow();
		}
		std::optional<std::string> Stored(SettingsInterface& si, const char* section = "Pad1", const char* key = "Cross")
		{
			auto lock = Host::GetSettingsLock();
			std::string value;
			if (!si.GetStringValue(section, key, &value))
				return std::nullopt;
			return value;
		}

		fsui_test::Harness h;
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		std::string footer;
		std::string window_text;
		SettingsInterface* m_previous_base = nullptr;
		// Controller keys are written and shown by the SDL source.
		input_test::ScopedFakeSDLSource sdl;
	};

	TEST_F(FsuiInputBinding, EventSequencesStoreTheirBinding)
	{
		InputBindingKey flagged = B;
		flagged.set_polarity(InputPolarity::Negative).set_inverted(true);
		struct Case
		{
			const char* what;
			std::vector<Event> events;
			const char* stored;
		};
		const Case cases[] = {
			{"A, B, B released: the chord in press order", {{A, 1.0f}, {B, 1.0f}, {B, 0.0f}}, "SDL-0/Button1 & SDL-0/Button2"},
			{"a stick pushed to -1 and back", {{STICK, -0.3f}, {STICK, -1.0f}, {STICK, -0.2f}}, "SDL-0/-Axis1"},
			{"a stick pushed to +0.8 and back", {{STICK, 0.1f}, {STICK, 0.8f}, {STICK, 0.4f}}, "SDL-0/+Axis1"},
			{"a stick first seen beyond +0.5 rests there", {{STICK, 0.8f}, {STICK, 0.4f}, {STICK, 0.8f}}, "SDL-0/+Axis1~"},
			{"a trigger at rest +1 pushed to -1 and back to rest",
				{{TRIGGER, 1.0f}, {TRIGGER, 0.0f}, {TRIGGER, -1.0f}, {TRIGGER, 0.0f}, {TRIGGER, 1.0f}}, "SDL-0/FullAxis5~"},
			{"the trigger pushed only to 0 and back", {{TRIGGER, 1.0f}, {TRIGGER, 0.0f}, {TRIGGER, 0.8f}}, "SDL-0/+Axis5~"},
			{"the trigger near rest is still held", {{TRIGGER, 1.0f}, {TRIGGER, 0.2f}, {TRIGGER, 0.7f}, {TRIGGER, 0.76f}},
				"SDL-0/+Axis5~"},
			{"a key's own direction bits are dropped, and its release matches without them", {{flagged, 1.0f}, {B, 0.0f}},
				"SDL-0/Button2"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			{
				auto lock = Host::GetSettingsLock();
				base.SetStringValue("Pad1", "Cross", "old");
			}
			StartCapture();
			const std::vector<bool> taken = Deliver(c.events);
			EXPECT_EQ(taken, std::vector<bool>(c.events.size(), true)) << "the capture takes every event";
			EXPECT_EQ(Stored(base), c.stored);
			EXPECT_FALSE(UI::IsInputBindingActive());
			EXPECT_FALSE(InputManager::InvokeEvents(A, 1.0f)) << "the hook removed itself";
			CrossRow();
			EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "the next frame closes the window's modal popup";
		}
		EXPECT_TRUE(UI::Internal::HasSettingsChanged());
	}

	// An event that finds the hook with no capture in progress is taken and changes nothing; the hook
	// stays for whoever removes it.
	TEST_F(FsuiInputBinding, AnEventWithNoCaptureIsSwallowed)
	{
		{
			auto lock = Host::GetSettingsLock();
			base.SetStringValue("Pad1", "Cross", "old");
		}
		UI::Internal::ForgetSettingsChangesForTest();
		UI::Internal::InstallInputBindingHookWithoutCaptureForTest();
		EXPECT_EQ(
			Deliver({{A, 1.0f}, {B, 1.0f}, {B, 0.0f}, {A, 0.0f}, {STICK, -1.0f}, {STICK, 0.0f}}), std::vector<bool>(6, true));
		EXPECT_EQ(Stored(base), "old");
		EXPECT_FALSE(UI::IsInputBindingActive());
		EXPECT_FALSE(UI::Internal::HasSettingsChanged());
		EXPECT_TRUE(InputManager::InvokeEvents(A, 1.0f)) << "the hook is kept";
		InputManager::RemoveHook();
	}

	TEST_F(FsuiInputBinding, InputsUnderHalfTravelCollectNothingAndTheCaptureTimesOut)
	{
		{
			auto lock = Host::GetSettingsLock();
			base.SetStringValue("Pad1", "Cross", "old");
		}
		StartCapture();
		EXPECT_TRUE(Shows(window_text, "Setting Pad1 binding Cross.")) << window_text;
		EXPECT_TRUE(Shows(window_text, "Push a controller button or axis now.")) << window_text;
		EXPECT_TRUE(Shows(window_text, "Timing out in 5 seconds...")) << window_text;

		EXPECT_EQ(Deliver({{A, 0.4f}, {STICK, -0.45f}, {A, 0.0f}, {STICK, 0.0f}, {TRIGGER, 0.49f}, {TRIGGER, 0.0f}}),
			std::vector<bool>(6, true));
		AdvanceClock(2.6);
		CrossRow();
		EXPECT_TRUE(UI::IsInputBindingActive());
		EXPECT_TRUE(Shows(window_text, "Timing out in 2 seconds...")) << window_text;

		AdvanceClock(2.4);
		CrossRow();
		EXPECT_FALSE(UI::IsInputBindingActive()) << "five seconds have passed";
		EXPECT_EQ(window_text, "") << "nothing drawn in the frame it ends";
		EXPECT_EQ(Stored(base), "old");
		EXPECT_FALSE(InputManager::InvokeEvents(A, 1.0f)) << "the time-out removed the hook";
		EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "its modal popup is closed";
		CrossRow();
		EXPECT_EQ(DrawnText(CAPTURE_WINDOW), "");
	}

	TEST_F(FsuiInputBinding, ANewCaptureDropsTheRunningOne)
	{
		const auto rows_of_two = [](SettingsInterface* bsi)
		{
			UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Cross", "Cross");
			UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Circle", "Circle");
		};
		rows.Press("Pad1/Cross");
		Frame(rows_of_two);
		AdvanceClock(3.0);
		Deliver({{A, 1.0f}});

		rows.Press("Pad1/Circle");
		Frame(rows_of_two);
		AdvanceClock(3.0);
		Frame(rows_of_two);
		EXPECT_TRUE(UI::IsInputBindingActive()) << "the new capture has its own five seconds";
		EXPECT_TRUE(Shows(window_text, "Setting Pad1 binding Circle.")) << window_text;

		EXPECT_EQ(Deliver({{A, 0.0f}, {B, 1.0f}, {B, 0.0f}}), std::vector<bool>(3, true));
		EXPECT_EQ(Stored(base, "Pad1", "Circle"), "SDL-0/Button2") << "A was collected by the dropped capture";
		EXPECT_EQ(Stored(base, "Pad1", "Cross"), std::nullopt);
	}

	TEST_F(FsuiInputBinding, RowsShowTheBindingOnOneOrTwoLines)
	{
		struct Case
		{
			const char* stored;
			float height;
			const char* shown;
		};
		const Case cases[] = {
			{nullptr, ImGuiFullscreen::MENU_BUTTON_HEIGHT_NO_SUMMARY, "-"},
			{"SDL-0/Button1", ImGuiFullscreen::MENU_BUTTON_HEIGHT_NO_SUMMARY, "SDL-0 Button 1"},
			{"SDL-0/Button1 & SDL-0/Button2", ImGuiFullscreen::MENU_BUTTON_HEIGHT_NO_SUMMARY, "SDL-0 Button 1 + SDL-0 Button 2"},
			{"SDL-0/Button1 & SDL-0/Button2 & SDL-0/Button3", ImGuiFullscreen::MENU_BUTTON_HEIGHT,
				"SDL-0 Button 1 + SDL-0 Button 2 + SDL-0 Button 3"},
			{"Unknown/Input", ImGuiFullscreen::MENU_BUTTON_HEIGHT_NO_SUMMARY, "Unknown/Input"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.stored ? c.stored : "(none)");
			{
				auto lock = Host::GetSettingsLock();
				if (c.stored)
					base.SetStringValue("Pad1", "Cross", c.stored);
				else
					base.DeleteValue("Pad1", "Cross");
			}
			float height = 0.0f, expected = 0.0f;
			Frame(
				[&](SettingsInterface* bsi)
				{
					UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Cross", "Cross");
					height = ImGui::GetItemRectSize().y;
					expected = ImGuiFullscreen::LayoutScale(c.height) + 2.0f * ImGui::GetStyle().FramePadding.y;
				});
			EXPECT_EQ(height, expected);
			const ImGuiFullscreen::MenuRowRecord* row = fsui_test::FindRow(rows, "Pad1/Cross");
			ASSERT_NE(row, nullptr);
			EXPECT_EQ(row->value, c.shown);

			// Each text is drawn after its shadow: the last copy is the text itself.
			const DrawnGlyphs glyphs = GlyphsOf("page");
			std::string shown = c.shown;
			std::erase(shown, ' ');
			const size_t title_at = glyphs.text.rfind("Cross");
			const size_t value_at = glyphs.text.rfind(shown);
			ASSERT_NE(title_at, std::string::npos) << glyphs.text;
			ASSERT_NE(value_at, std::string::npos) << glyphs.text;
			const ImVec2 title = glyphs.positions[title_at];
			const ImVec2 value = glyphs.positions[value_at];
			if (c.height == ImGuiFullscreen::MENU_BUTTON_HEIGHT)
			{
				EXPECT_GT(value.y, title.y + ImGuiFullscreen::g_medium_font.second * 0.5f)
					<< "the value on its own line below the title";
			}
			else
			{
				EXPECT_NEAR(value.y, title.y, 1.0f) << "title and value on one line";
				EXPECT_GT(value.x, ImGuiFullscreen::LayoutScale(640.0f)) << "the value right-aligned";
			}
		}
	}

	TEST_F(FsuiInputBinding, RowTitlesByKindIconAndFlag)
	{
		struct Case
		{
			Type type;
			const char* icon;
			bool show_type;
			const char* title;
		};
		const Case cases[] = {
			{Type::Button, nullptr, false, "Name"},
			{Type::Axis, "\uE000", false, "Name"},
			{Type::Button, "\uE000", true, "\uE000 Name"},
			{Type::Button, nullptr, true, "\uF192 Name"},
			{Type::Axis, nullptr, true, "\uF140 Name"},
			{Type::HalfAxis, nullptr, true, "\uF140 Name"},
			{Type::Motor, nullptr, true, "\u221A Name"},
			{Type::Macro, nullptr, true, "\u235C Name"},
			{Type::Unknown, nullptr, true, "Name"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.title);
			Frame([&](SettingsInterface* bsi)
				{ UI::DrawInputBindingButton(bsi, c.type, "Pad1", "Key", "Name", c.icon, c.show_type); });
			const ImGuiFullscreen::MenuRowRecord* row = fsui_test::FindRow(rows, "Pad1/Key");
			ASSERT_NE(row, nullptr);
			EXPECT_EQ(row->title, c.title);
		}
	}

	TEST_F(FsuiInputBinding, ClearingDeletesTheKeyOfTheLayerThePageEdits)
	{
		quorel::testing::TempDir dir;
		auto game_file = std::make_unique<INISettingsInterface>((dir / "SLUS-12345_0000ABCD.ini").string());
		INISettingsInterface* game = game_file.get();
		UI::Internal::SetGameSettingsInterface(std::move(game_file));
		const auto bind = [](SettingsInterface* bsi) { bsi->SetStringValue("Pad1", "Cross", "SDL-0/Button1"); };

		struct Case
		{
			const char* what;
			std::function<void(bool down)> input;
		};
		const Case cases[] = {
			{"right click", [](bool down) { fsui_test::Harness::MouseButton(1, down); }},
			{"west face button", [](bool down) { fsui_test::Harness::Key(fsui_test::Key::GamepadFaceLeft, down); }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			{
				auto lock = Host::GetSettingsLock();
				bind(&base);
				bind(game);
			}
			ImVec2 centre;
			Frame(
				[&](SettingsInterface* bsi)
				{
					UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Cross", "Cross");
					centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
						(ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
				});
			fsui_test::Harness::MoveMouse(centre.x, centre.y);
			CrossRow();
			EXPECT_NE(footer.find("Clear Binding"), std::string::npos) << "the hint while hovered: " << footer;
			c.input(true);
			CrossRow();
			c.input(false);
			EXPECT_EQ(Stored(*game), std::nullopt) << "the game's binding is gone";
			EXPECT_EQ(Stored(base), "SDL-0/Button1") << "the global one stays";
			EXPECT_FALSE(UI::IsInputBindingActive()) << "clearing starts no capture";
			CrossRow();
			EXPECT_EQ(fsui_test::FindRow(rows, "Pad1/Cross")->value, "-");
		}
		EXPECT_TRUE(UI::Internal::HasGameSettingsChanged());
	}

	TEST_F(FsuiInputBinding, ACaptureOfTheGamesPageStoresIntoTheGamesFile)
	{
		quorel::testing::TempDir dir;
		auto game_file = std::make_unique<INISettingsInterface>((dir / "SLUS-12345_0000ABCD.ini").string());
		INISettingsInterface* game = game_file.get();
		UI::Internal::SetGameSettingsInterface(std::move(game_file));
		StartCapture();
		Deliver({{B, 1.0f}, {B, 0.0f}});
		EXPECT_EQ(Stored(*game), "SDL-0/Button2");
		EXPECT_EQ(Stored(base), std::nullopt);
		EXPECT_TRUE(UI::Internal::HasGameSettingsChanged());
	}

	TEST_F(FsuiInputBinding, ACaptureForAGameWhoseFileClosedStoresNothing)
	{
		quorel::testing::TempDir dir;
		UI::Internal::SetGameSettingsInterface(
			std::make_unique<INISettingsInterface>((dir / "SLUS-12345_0000ABCD.ini").string()));
		StartCapture();
		UI::Internal::SetGameSettingsInterface(nullptr);
		EXPECT_EQ(Deliver({{B, 1.0f}, {B, 0.0f}}), std::vector<bool>(2, true));
		EXPECT_EQ(Stored(base), std::nullopt) << "the global settings keep what they had";
		EXPECT_FALSE(UI::IsInputBindingActive());
		EXPECT_FALSE(InputManager::InvokeEvents(A, 1.0f));
	}

	// The hook would outlive the interface: no window counts the capture down any more, every input
	// event would be taken from the rest of the program, and the next press and release would store a
	// binding nobody asked for.
	TEST_F(FsuiInputBinding, StoppingTheInterfaceEndsTheCapture)
	{
		for (const bool clear_state : {false, true})
		{
			SCOPED_TRACE(clear_state ? "clearing its state" : "keeping its state");
			{
				auto lock = Host::GetSettingsLock();
				base.SetStringValue("Pad1", "Cross", "old");
			}
			StartCapture();
			EXPECT_EQ(Deliver({{A, 1.0f}}), std::vector<bool>{true});
			FullscreenUI::Shutdown(clear_state);
			EXPECT_FALSE(UI::IsInputBindingActive());
			EXPECT_EQ(Deliver({{A, 0.0f}, {B, 1.0f}, {B, 0.0f}}), std::vector<bool>(3, false))
				<< "the events go on to the program";
			EXPECT_EQ(Stored(base), "old");
			CrossRow();
			EXPECT_EQ(GImGui->OpenPopupStack.Size, 0) << "a frame after closes the capture's popup";
		}
	}

	// A capture's hook writes into the game's file under the settings lock on the input thread: the
	// file must not be closed and freed beneath it.
	TEST_F(FsuiInputBinding, TheGamesFileIsNotClosedWhileTheSettingsLockIsHeld)
	{
		quorel::testing::TempDir dir;
		auto game_file = std::make_unique<INISettingsInterface>((dir / "SLUS-12345_0000ABCD.ini").string());
		INISettingsInterface* game = game_file.get();
		UI::Internal::SetGameSettingsInterface(std::move(game_file));
		std::atomic<bool> closed{false};
		std::future<void> closing;
		{
			auto lock = Host::GetSettingsLock();
			closing = std::async(std::launch::async,
				[&]
				{
					UI::Internal::SetGameSettingsInterface(nullptr);
					closed = true;
				});
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			EXPECT_FALSE(closed.load()) << "the file was closed under a holder of the lock";
			EXPECT_EQ(UI::Internal::GetGameSettingsInterface(), game);
		}
		ASSERT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
		EXPECT_TRUE(closed.load());
		EXPECT_EQ(UI::Internal::GetGameSettingsInterface(), nullptr);
	}

	// The input thread reports presses and releases without pause while the UI thread draws rows and
	// the capture window and starts a capture whenever none runs; under the thread sanitizer this shows
	// the hook's and the interface's use of the two locks.
	TEST_F(FsuiInputBinding, TheHookOnItsThreadWhileTheInterfaceDraws)
	{
		std::atomic<bool> stop{false};
		std::atomic<int> taken{0};
		std::future<void> input = std::async(std::launch::async,
			[&]
			{
				while (!stop.load())
				{
					for (const Event& e : {Event{A, 1.0f}, Event{B, 1.0f}, Event{B, 0.0f}, Event{A, 0.0f}})
						taken += InputManager::InvokeEvents(e.key, e.value) ? 1 : 0;
				}
			});
		const auto page = [](SettingsInterface* bsi)
		{
			UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Cross", "Cross");
			if (!UI::IsInputBindingActive())
				UI::BeginInputBinding(bsi, Type::Button, "Pad1", "Cross", "Cross");
		};
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		int frames = 0;
		while ((frames < 200 || taken.load() < 100) && std::chrono::steady_clock::now() < deadline)
		{
			Frame(page);
			frames++;
		}
		stop = true;
		ASSERT_EQ(input.wait_for(std::chrono::seconds(20)), std::future_status::ready);
		EXPECT_GE(taken.load(), 100) << "the captures took events";
		const std::optional<std::string> stored = Stored(base);
		ASSERT_TRUE(stored.has_value()) << "some capture was committed";
		// A capture whose hook came between the presses of A and B sees B alone.
		EXPECT_TRUE(*stored == "SDL-0/Button1 & SDL-0/Button2" || *stored == "SDL-0/Button2") << *stored;
	}
} // namespace

namespace
{
	// Captures begun again and again from the page (under the settings lock) while another thread
	// reports input through the hook (under the hook's lock, then the settings lock): neither thread
	// waits on the other for good, and what lands in the settings is a whole binding.
	TEST_F(FsuiInputBinding, EventsDuringRestartedCapturesNeitherDeadlockNorTear)
	{
		std::atomic<bool> stop{false};
		std::future<void> input = std::async(std::launch::async,
			[&]
			{
				for (u32 i = 0; !stop.load(); i++)
					InputManager::InvokeEvents(i % 3 == 2 ? B : A, (i & 1) ? 0.0f : 1.0f);
			});
		for (int round = 0; round < 200; round++)
		{
			rows.Press(round % 2 ? "Pad1/Cross" : "Pad1/Circle");
			Frame(
				[](SettingsInterface* bsi)
				{
					UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Cross", "Cross");
					UI::DrawInputBindingButton(bsi, Type::Button, "Pad1", "Circle", "Circle");
				});
		}
		stop.store(true);
		if (input.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
		{
			ADD_FAILURE() << "the input thread did not finish";
			std::abort();
		}
		input.get();
		for (const char* key : {"Cross", "Circle"})
		{
			const std::optional<std::string> stored = Stored(base, "Pad1", key);
			if (!stored)
				continue;
			EXPECT_TRUE(*stored == "SDL-0/Button1" || *stored == "SDL-0/Button2" || *stored == "SDL-0/Button1 & SDL-0/Button2" ||
				*stored == "SDL-0/Button2 & SDL-0/Button1")
				<< key << ": " << *stored;
		}
	}
} // namespace
