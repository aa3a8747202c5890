// What the hardware draw benchmarks draw: the scene's registers with a 64x64 texture, and batches of
// small blended sprites; and the overlay font the devices' overlays start with.
#pragma once

#include "tests/wexlo/GS/Renderers/SW/SwScene.h"

#include "common/FileSystem.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"

#include <random>
#include <vector>

namespace hwdrawscene
{
	constexpr u32 TEX_BP = 0x3000;

	// The scene's registers with depth writes masked and the texture uploaded; blending on.
	inline gstest::Gif Setup()
	{
		using namespace swscene;
		gstest::Gif g = SceneSetup();
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		std::mt19937 rng(7);
		std::vector<u32> tex(64 * 64);
		for (u32& t : tex)
			t = rng() | 0x80000000u;
		Upload(g, TEX_BP, 1, 0x00, 0, 0, 64, 64, tex.data(), tex.size() * 4);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x00, 6, 6, 0));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		return g;
	}

	// Two batches, each one 8x8 sprite ended by a new FIX; textured from the whole texture or not.
	inline std::vector<GSVector4i> Batches(bool textured)
	{
		using namespace swscene;
		gstest::Gif g;
		for (int k = 0; k < 2; k++)
		{
			g.ad(GIF_A_D_REG_ALPHA_1, 0x44 | (static_cast<u64>(k + 1) << 32));
			g.prim(Prim(6, false, textured, true, false, textured));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x40, 0x20, 0x40));
			if (textured)
				g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(16, 16));
			if (textured)
				g.ad(GIF_A_D_REG_UV, Uv(8, 8));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 24));
		}
		return Aligned(g.s);
	}

	// The devices start the overlay, whose font comes from the resources EmuFolders names, as the
	// bridge's start-up hands it in; the bytes stay for the whole run.
	inline void UseOverlayFont()
	{
		static std::vector<u8> font;
		if (!font.empty())
			return;
		if (auto data = FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
		{
			font = std::move(*data);
			std::vector<ImGuiManager::FontInfo> fonts(1);
			fonts[0].data = font;
			ImGuiManager::SetFonts(std::move(fonts));
		}
	}
} // namespace hwdrawscene
