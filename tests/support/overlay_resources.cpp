// Programs that open a GS device in process, without the bridge's start-up, read the overlay's fonts
// from the built library's resources folder and hand in its standard font, as the bridge's start-up
// does beside its library.
#include "tests/support/build_paths.h"
#include "common/FileSystem.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class OverlayResources : public testing::Environment {
public:
    void SetUp() override
    {
        if (EmuFolders::Resources.empty())
            EmuFolders::Resources = (quorel::testing::bridgeLibrary().parent_path() / "resources").string();
        const std::string font = EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf");
        if (auto data = FileSystem::ReadBinaryFile(font.c_str())) {
            m_font = std::move(*data);
            std::vector<ImGuiManager::FontInfo> fonts(1);
            fonts[0].data = m_font;
            ImGuiManager::SetFonts(std::move(fonts));
        }
    }

private:
    std::vector<u8> m_font;
};

// Registered before main runs; the environment's set-up runs after every static object exists.
[[maybe_unused]] testing::Environment* const s_overlay_resources =
    testing::AddGlobalTestEnvironment(new OverlayResources);

} // namespace

extern "C" const int quorel_test_overlay_resources = 1;
