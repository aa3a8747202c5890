// The overlay's UI table on a live overlay context: key and mouse input, the presentation setters
// and the menu window.
#include "bridge/BridgeOverlay.h"

#include "tests/common/log_capture.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/ImGui/ImGuiAdapter.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstring>
#include <string>

namespace
{

	using Key = ImGuiAdapter::Key;

	// The table's key codes 1 to 23, in order.
	constexpr Key kTableKeys[] = {Key::Tab, Key::LeftArrow, Key::RightArrow, Key::UpArrow, Key::DownArrow, Key::PageUp,
		Key::PageDown, Key::Home, Key::End, Key::Space, Key::Enter, Key::Escape, Key::LeftShift, Key::GamepadDpadUp,
		Key::GamepadDpadDown, Key::GamepadDpadLeft, Key::GamepadDpadRight, Key::GamepadFaceDown, Key::GamepadFaceRight,
		Key::GamepadFaceLeft, Key::GamepadFaceUp, Key::GamepadL1, Key::GamepadR1};

	// Opens GS with the software renderer on the CPU test device, so the table's calls act on a
	// real Dear ImGui context whose state the tests read back directly.
	class OverlayTableTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSSetFactories(MakeGSDeviceCPU, nullptr);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			std::memset(&regs, 0, sizeof(regs));
			ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::SW, &regs, GSVSyncMode::FIFO, false));
			// The size is set before the first overlay frame and before the table is filled,
			// because KeyCodes expects the table to report 1280 by 720 at scale 1.
			GSResizeDisplayWindow(1280, 720, 1.0f);
			ImGuiManager::NewFrame();
			BridgeOverlay::FillTable(ui);
		}
		void TearDown() override
		{
			GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		static bool NoKeyHeld()
		{
			for (Key k : kTableKeys)
				if (ImGuiAdapter::IsKeyDown(k))
					return false;
			// The Shift modifier is a separate flag in Dear ImGui's IO, so it could stay set after
			// the key itself is up.
			return !ImGui::GetIO().KeyShift;
		}
		GSPrivRegSet regs;
		JxoWexloGsBridgeUi ui;
	};

	TEST_F(OverlayTableTest, KeyCodes)
	{
		EXPECT_EQ(ui.display_width, 1280.0f);
		EXPECT_EQ(ui.display_height, 720.0f);
		EXPECT_EQ(ui.scale, 1.0f);

		// 0 and 24 lie just outside the valid range of 1 to 23, and 1000 lies far outside it.
		for (u32 ignored : {0u, 24u, 1000u})
		{
			ui.AddKey(ignored, 1);
			EXPECT_TRUE(NoKeyHeld()) << ignored;
		}
		for (u32 code = 1; code <= 23; code++)
		{
			SCOPED_TRACE(code);
			// Codes start at 1 and the array at 0, so code 13 reads kTableKeys[12], LeftShift.
			const Key key = kTableKeys[code - 1];
			ui.AddKey(code, 1);
			EXPECT_TRUE(ImGuiAdapter::IsKeyDown(key));
			EXPECT_EQ(ImGui::GetIO().KeyShift, code == 13) << "only LeftShift carries the Shift modifier";
			// Releasing each key before the next one is pressed lets NoKeyHeld catch a press that
			// landed on a different key.
			ui.AddKey(code, 0);
			EXPECT_TRUE(NoKeyHeld());
		}

		// Keyboard keys land in Dear ImGui's key state; gamepad buttons become navigation inputs at the
		// next frame's start.
		ui.AddKey(1, 1);
		EXPECT_TRUE(ImGui::GetIO().KeysDown[ImGui::GetKeyIndex(ImGuiKey_Tab)]);
		// Code 14 is GamepadDpadUp and code 18 GamepadFaceDown, which show up as DpadUp and
		// Activate once NewFrame has run.
		ui.AddKey(14, 1);
		ui.AddKey(18, 1);
		ImGuiManager::NewFrame();
		EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_DpadUp], 1.0f);
		EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Activate], 1.0f);
		EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_Cancel], 0.0f);
		ui.ClearInput();
		ImGuiManager::NewFrame();
		EXPECT_TRUE(NoKeyHeld());
		EXPECT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_DpadUp], 0.0f);
	}

	TEST_F(OverlayTableTest, MouseAndClearInput)
	{
		ImGuiIO& io = ImGui::GetIO();
		ui.AddMousePosition(12.0f, 34.0f);
		EXPECT_EQ(io.MousePos.x, 12.0f);
		EXPECT_EQ(io.MousePos.y, 34.0f);
		// Dear ImGui has a slot for button 3, so the table itself has to drop it.
		ui.AddMouseButton(3, 1);
		for (bool down : io.MouseDown)
			EXPECT_FALSE(down) << "only buttons 0 to 2";
		ui.AddMouseButton(2, 1);
		EXPECT_TRUE(io.MouseDown[2]);
		// The first argument is horizontal, and calls within one frame add up: 1.0 + 0.5 = 1.5
		// across and -2.0 - 1.0 = -3.0 down.
		ui.AddMouseWheel(1.0f, -2.0f);
		ui.AddMouseWheel(0.5f, -1.0f);
		EXPECT_EQ(io.MouseWheelH, 1.5f);
		EXPECT_EQ(io.MouseWheel, -3.0f);
		// Holds LeftShift so that ClearInput has both a key and the Shift modifier to let go.
		ui.AddKey(13, 1);

		ui.ClearInput();
		EXPECT_FALSE(io.MouseDown[2]);
		EXPECT_EQ(io.MouseWheel, 0.0f);
		// Dear ImGui uses -FLT_MAX for a mouse position that is not available.
		EXPECT_EQ(io.MousePos.x, -FLT_MAX);
		EXPECT_EQ(io.MousePos.y, -FLT_MAX);
		EXPECT_TRUE(NoKeyHeld());
	}

	TEST_F(OverlayTableTest, ConsumesCancelWhileAPopupIsOpen)
	{
		EXPECT_FALSE(ui.ConsumesCancel());
		// OpenPopup marks the popup as open at once, so no BeginPopup is needed before asking.
		ImGui::OpenPopup("popup");
		EXPECT_TRUE(ui.ConsumesCancel());
	}

	TEST_F(OverlayTableTest, MenuWindowAndFont)
	{
		EXPECT_TRUE(ui.BeginMenu("Settings", 1));
		EXPECT_EQ(ImGuiAdapter::GetBakedSizes(ImGui::GetFont()), std::vector<float>{15.0f}) << "the 15 px font, no size to bake";
		EXPECT_EQ(ImGui::GetFontSize(), 15.0f);
		const ImVec2 size = ImGui::GetWindowSize();
		// 94 % of 1280 is 1203.2, so the 600 limit applies; 92 % of 720 is 662.4, below 760, and
		// is cut to 662.
		EXPECT_FLOAT_EQ(size.x, 600.0f);
		EXPECT_FLOAT_EQ(size.y, 662.0f) << "94 % by 92 % of the display, at most 600 by 760, in whole pixels";
		const ImVec2 pos = ImGui::GetWindowPos();
		EXPECT_FLOAT_EQ(pos.x, (1280.0f - 600.0f) / 2);
		EXPECT_GT(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0) << "the display is dimmed";
		// Must come before the NewFrame below, which would otherwise end the frame with the menu's
		// window still open.
		ui.EndMenu();
		EXPECT_FALSE(BridgeOverlay::MenuWindowOpen());
		EXPECT_FALSE(BridgeOverlay::MenuFontPushed());
		EXPECT_EQ(ImGuiManager::GetStandardFont()->Scale, 1.0f) << "the font's own scale comes back";
		ImGuiManager::NewFrame();
	}

	// Without the bridge's clean-up, a menu left open stops the process at the overlay frame's end.
	TEST_F(OverlayTableTest, AMenuLeftOpenEndsTheFrameBadlyOnItsOwn)
	{
		// The statement runs in a child process, so the abort leaves this process's overlay intact
		// for TearDown.
		EXPECT_DEATH(
			{
				ui.BeginMenu("Menu", 0);
				ImGuiManager::NewFrame();
			},
			"Mismatched Begin");
	}

	TEST(OverlaySetters, PresentationSettings)
	{
		// The lambda returns its count of failed checks, which arrives as child.exitCode, while
		// the log lines are matched in child.output afterwards.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				struct AspectCase
				{
					const char* text;
					bool accepted;
					AspectRatioType ratio;
					float custom;
				};
				// The order matters, since settings carry over from row to row: the rejected texts
				// follow 16:9 and must leave R16_9 in place. A ratio without its own enum value is
				// kept as the auto type plus a custom number, 16 / 10 = 1.6, which 4:3 must reset
				// to 0 after 21:9.
				const AspectCase aspects[] = {
					{"16:10", true, AspectRatioType::RAuto4_3_3_2, 1.6f},
					{"21:9", true, AspectRatioType::RAuto4_3_3_2, 2.3333333f},
					{"4:3", true, AspectRatioType::R4_3, 0.0f},
					{"stretch", true, AspectRatioType::Stretch, 0.0f},
					{"16:9", true, AspectRatioType::R16_9, 0.0f},
					{"16:9 ", false, AspectRatioType::R16_9, 0.0f},
					{"16", false, AspectRatioType::R16_9, 0.0f},
					{nullptr, false, AspectRatioType::R16_9, 0.0f},
					{"auto", true, AspectRatioType::RAuto4_3_3_2, 0.0f},
				};
				JxoWexloGsBridgeUi ui;
				BridgeOverlay::FillTable(ui);
				int bad = 0;
				for (const AspectCase& c : aspects)
				{
					const bool accepted = ui.SetAspect(c.text);
					bad += accepted != c.accepted || GSConfig.AspectRatio != c.ratio || EmuConfig.GS.AspectRatio != c.ratio ||
						EmuConfig.RuntimeAspectRatio != c.ratio || (c.accepted && EmuConfig.RuntimeCustomAspectRatio != c.custom);
				}

				// A known sharpness shows that the out-of-range values -1 and 101 are refused
				// without changing anything.
				GSConfig.CASSharpness = EmuConfig.GS.CASSharpness = 50;
				bad += ui.SetCas(-1) || ui.SetCas(101) || GSConfig.CASMode != 0 || GSConfig.CASSharpness != 50;
				bad += !ui.SetCas(80) || GSConfig.CASMode != 2 || EmuConfig.GS.CASMode != 2 || GSConfig.CASSharpness != 80 ||
					EmuConfig.GS.CASSharpness != 80;
				// Zero is accepted and switches the mode off, but the sharpness stays at the last
				// value, 80.
				bad += !ui.SetCas(0) || GSConfig.CASMode != 0 || EmuConfig.GS.CASMode != 0 || GSConfig.CASSharpness != 80;

				// Any nonzero value counts as on, and the log line expected below reads 1, not 5.
				ui.SetIntegerScaling(5);
				bad += !GSConfig.IntegerScaling || !EmuConfig.GS.IntegerScaling;
				// Only the final off state is compared here; the switch to on is proved by its log
				// line.
				ui.SetFxaa(1);
				ui.SetFxaa(0);
				bad += GSConfig.fxaa || EmuConfig.GS.fxaa;
				return bad;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// The space before the line break sets the refused text apart from the accepted 16:9, so
		// this shows that a refused aspect is not logged.
		EXPECT_EQ(child.output.find("aspect=16:9 \n"), std::string::npos);
		// The two fxaa lines form one search string, so they must appear next to each other and in
		// this order.
		for (const char* line : {"[wexlo-gs-bridge] menu: presentation aspect=16:10\n",
				 "[wexlo-gs-bridge] menu: presentation aspect=auto\n", "[wexlo-gs-bridge] menu: cas=80\n",
				 "[wexlo-gs-bridge] menu: cas=0\n", "[wexlo-gs-bridge] menu: integer-scaling=1\n",
				 "[wexlo-gs-bridge] menu: fxaa=1\n[wexlo-gs-bridge] menu: fxaa=0\n"})
			EXPECT_NE(child.output.find(line), std::string::npos) << line << child.output;
		EXPECT_EQ(child.output.find("cas=-1"), std::string::npos);
	}

} // namespace
