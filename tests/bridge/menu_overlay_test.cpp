// The in-game menu drawn by the bridge's own overlay table on a headless overlay context: inputs
// posted as the window layer does open it, toggle a setting and close it, and the settings file
// then holds the new value.
#include "app/menu.h"
#include "bridge/BridgeOverlay.h"

#include "tests/support/temp_dir.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSFront.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

	using quorel::menu::Input;

	class MenuOverlayTest : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			::unsetenv("JXO_QUOREL_CHILD");
			::unsetenv("JXO_GATE3_MC_ROOT");
			::unsetenv("JXO_GATE3_RECORD_PAD");
			GSSetFactories(MakeGSDeviceCPU, nullptr);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			std::memset(&regs, 0, sizeof(regs));
			ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::SW, &regs, GSVSyncMode::FIFO, false));
			GSResizeDisplayWindow(1280, 720, 1.0f);
			ImGuiManager::NewFrame();
		}
		void TearDown() override
		{
			GSclose();
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
		}
		// One field: the bridge's table for this frame, the menu's frame, then the next overlay frame.
		void field(quorel::menu::Menu& menu)
		{
			JxoWexloGsBridgeUi ui;
			BridgeOverlay::FillTable(ui);
			quorel::menu::Menu::frameCallback(&menu, &ui);
			EXPECT_FALSE(BridgeOverlay::MenuWindowOpen());
			ImGuiManager::NewFrame();
		}
		// A key pressed in one field and released in the next, as the window layer posts it.
		void tap(quorel::menu::Menu& menu, std::uint32_t code)
		{
			menu.post(Input{0, code, true, 0, 0});
			field(menu);
			menu.post(Input{0, code, false, 0, 0});
			field(menu);
		}
		std::string fileText(const std::filesystem::path& path)
		{
			const auto bytes = quorel::testing::readFile(path);
			return std::string(bytes.begin(), bytes.end());
		}
		GSPrivRegSet regs;
	};

	TEST_F(MenuOverlayTest, KeysOpenToggleAndCloseTheMenu)
	{
		const auto ini = tmp / "quorel.ini";
		quorel::testing::writeFile(ini, std::string_view("; mine\n[display]\ninteger_scaling = false\n"));
		quorel::menu::Menu menu(ini, "");
		menu.ready = true;
		menu.open();
		ASSERT_TRUE(menu.isOpen.load());
		field(menu); // first frame: Resume has the focus
		field(menu);
		// Down through Widescreen, HUD, Picture fit and Fullscreen to Integer scaling, then activate.
		for (int i = 0; i < 5; ++i)
			tap(menu, 15);
		tap(menu, 18);
		EXPECT_EQ(fileText(ini), "; mine\n[display]\ninteger_scaling = true\n");
		EXPECT_EQ(menu.currentValue("display", "integer_scaling"), "true");
		// The activated checkbox lets go one field later; then Escape, with nothing active, closes the menu.
		field(menu);
		menu.post(Input{0, 12, true, 0, 0});
		field(menu);
		EXPECT_FALSE(menu.isOpen.load());
	}

} // namespace
