// One frame of the game list's grid over a list of 5,000 executables beside the same frame over 50,
// on a headless ImGui context: only the visible cells should cost, so the two stay close.
#include "common/MemorySettingsInterface.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
	// The smallest executable the list takes: a 32-bit little-endian MIPS header and one word.
	std::string SmallElf()
	{
		std::string bytes(56, '\0');
		std::memcpy(bytes.data(),
			"\x7F"
			"ELF\x01\x01\x01",
			7);
		const auto put16 = [&bytes](size_t at, unsigned v)
		{
			bytes[at] = static_cast<char>(v & 0xFF);
			bytes[at + 1] = static_cast<char>(v >> 8);
		};
		const auto put32 = [&put16](size_t at, unsigned v)
		{
			put16(at, v & 0xFFFF);
			put16(at + 2, v >> 16);
		};
		put16(16, 2);
		put16(18, 8);
		put32(20, 1);
		put32(24, 0x100000);
		put16(40, 52);
		put16(42, 32);
		put16(46, 40);
		return bytes;
	}

	MemorySettingsInterface s_settings;
	std::filesystem::path s_dir;
	u32 s_scanned = 0;

	// The list grows to `count` executables (the list has no removal, so the smaller case runs first).
	bool GrowListTo(u32 count)
	{
		if (s_dir.empty())
		{
			s_dir = std::filesystem::temp_directory_path() / ("quorel-gamelist-bench-" + std::to_string(getpid()));
			std::filesystem::create_directories(s_dir / "covers");
			EmuFolders::Cache = EmuFolders::Settings = s_dir.string();
			EmuFolders::Covers = (s_dir / "covers").string();
			std::atexit([] { std::filesystem::remove_all(s_dir); });
		}
		static const std::string elf = SmallElf();
		for (; s_scanned < count; s_scanned++)
		{
			const std::string path = (s_dir / ("game" + std::to_string(s_scanned) + ".elf")).string();
			std::ofstream(path, std::ios::binary) << elf;
			if (!GameList::RescanPath(path))
				return false;
		}
		return GameList::GetEntryCount() == count;
	}

	void BM_GameGridFrame(benchmark::State& state)
	{
		Host::Internal::SetBaseSettingsLayer(&s_settings);
		if (!GrowListTo(static_cast<u32>(state.range(0))))
		{
			state.SkipWithError("the list did not take the executables");
			Host::Internal::SetBaseSettingsLayer(nullptr);
			return;
		}
		ImGuiContext* context = ImGui::CreateContext();
		ImGuiIO& io = ImGui::GetIO();
		io.IniFilename = nullptr;
		io.Fonts->AddFontDefault();
		unsigned char* pixels;
		int w, h;
		io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
		io.DisplaySize = ImVec2(1280.0f, 720.0f);
		io.DeltaTime = 1.0f / 60.0f;
		ImGuiFullscreen::UpdateLayoutScale();
		ImGuiFullscreen::SetFont(io.Fonts->Fonts[0]);
		ImGuiFullscreen::UpdateFontScale();
		FullscreenUI::Internal::SetGameListView(0);

		for (auto _ : state)
		{
			ImGui::NewFrame();
			ImGuiFullscreen::BeginLayout();
			FullscreenUI::DrawGameListWindow();
			ImGuiFullscreen::EndLayout();
			ImGui::Render();
			benchmark::DoNotOptimize(ImGui::GetDrawData());
		}
		state.counters["entries"] = static_cast<double>(GameList::GetEntryCount());

		FullscreenUI::ClearGameListCaches();
		ImGuiFullscreen::SetFont(nullptr);
		ImGui::DestroyContext(context);
		Host::Internal::SetBaseSettingsLayer(nullptr);
	}
	BENCHMARK(BM_GameGridFrame)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);
} // namespace
