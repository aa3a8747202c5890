// What the overlay tests set up alike: the OSD font read once from the resources and handed to the
// ImGui manager, and a 1280 x 720 CPU test device as the GS device.
#pragma once

#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/FileSystem.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/ImGui/ImGuiManager.h"

#include <memory>
#include <vector>

namespace overlay_test
{

	// False when the font is missing from the resources.
	inline bool UseOverlayFontAndDevice()
	{
		static const std::vector<u8> roboto = []
		{
			auto data = FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str());
			return data ? *data : std::vector<u8>();
		}();
		if (roboto.empty())
			return false;
		std::vector<ImGuiManager::FontInfo> fonts(1);
		fonts[0].data = roboto;
		ImGuiManager::SetFonts(std::move(fonts));
		g_gs_device = std::make_unique<GSDeviceCPU>();
		g_gs_device->ResizeWindow(1280, 720, 1.0f);
		return true;
	}

} // namespace overlay_test
