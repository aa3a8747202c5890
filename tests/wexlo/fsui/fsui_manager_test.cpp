// What of the kit runs in the product: the ImGui manager hands it the text font once the atlas is
// built (null when it shuts down) and updates its layout and font scale when a scale update is due.
#include "common/FileSystem.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace
{
	using namespace ImGuiFullscreen;

	TEST(FsuiInTheProduct, TheManagerSetsTheFontAndTheScales)
	{
		GSConfig = WexloConfig::GSOptions();
		EmuConfig.GS = WexloConfig::GSOptions();
		// The manager keeps only a view of the bytes, and keeps its list after a shutdown for the tests
		// that start it later: the bytes live as long as the process.
		static const auto roboto =
			FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str());
		ASSERT_TRUE(roboto);
		std::vector<ImGuiManager::FontInfo> fonts(1);
		fonts[0].data = *roboto;
		ImGuiManager::SetFonts(std::move(fonts));
		g_gs_device = std::make_unique<GSDeviceCPU>();
		auto& device = static_cast<GSDeviceCPU&>(*g_gs_device);
		device.ResizeWindow(1280, 720, 1.0f);

		ASSERT_EQ(g_standard_font.first, nullptr);
		ASSERT_TRUE(ImGuiManager::Initialize());
		EXPECT_EQ(g_standard_font.first, ImGuiManager::GetStandardFont());
		EXPECT_EQ(g_large_font.first, ImGuiManager::GetStandardFont());

		device.ResizeWindow(1920, 1080, 1.0f);
		ImGuiManager::WindowResized();
		ImGuiManager::NewFrame();
		EXPECT_EQ(g_layout_scale, 1.5f);
		EXPECT_EQ(g_large_font.second, 33.0f);
		EXPECT_EQ(g_medium_font.second, 21.0f);
		EXPECT_EQ(g_standard_font.second, ImGuiManager::GetFontSizeStandard());

		// The overlay's own scale alone also updates the font sizes.
		EmuConfig.GS.OsdScale = 200.0f;
		ImGuiManager::RequestScaleUpdate();
		ImGuiManager::NewFrame();
		EXPECT_EQ(g_standard_font.second, 24.0f);

		// Nothing else of the kit ran: no interface, no placeholder, no texture loaded.
		EXPECT_FALSE(FullscreenUI::IsInitialized());
		EXPECT_EQ(GetPlaceholderTexture(), nullptr);

		ImGuiManager::Shutdown(true);
		EXPECT_EQ(g_standard_font.first, nullptr);
		g_gs_device.reset();
	}
} // namespace
