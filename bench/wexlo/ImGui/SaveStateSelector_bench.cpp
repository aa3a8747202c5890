// Opening the save-state selector in load mode over ten slots with their backups (twenty archives
// with 640 x 480 screenshots), which reads, decodes and uploads every preview, beside reading and
// decoding the same twenty screenshots directly.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/Error.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/SaveState.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
	constexpr const char* kSerial = "SLUS-00001";
	constexpr u32 kCRC = 0x1A2B3C4Du;

	// Twenty archives in a folder of their own, made once per process.
	const std::vector<std::string>& Archives()
	{
		static const std::vector<std::string> s_paths = []
		{
			const std::filesystem::path dir =
				std::filesystem::temp_directory_path() / ("quorel-selector-bench-" + std::to_string(getpid()));
			std::filesystem::create_directories(dir);
			EmuFolders::Savestates = dir.string();
			std::vector<std::string> paths;
			for (s32 slot = 1; slot <= 10; slot++)
			{
				for (bool backup : {false, true})
				{
					const std::string path = VMManager::GetSaveStateFileName(kSerial, kCRC, slot, backup);
					auto entries = std::make_unique<ArchiveEntryList>();
					entries->data.resize(16);
					entries->entries.push_back({"Bench.bin", 0, 16});
					auto shot = std::make_unique<SaveStateScreenshotData>();
					shot->width = 640;
					shot->height = 480;
					shot->pixels.resize(640 * 480);
					// A picture with detail, so that the PNG is not trivially small.
					for (u32 i = 0; i < shot->pixels.size(); i++)
						shot->pixels[i] = 0xFF000000u | ((i * 2654435761u) >> 8) | static_cast<u32>(slot);
					Error error;
					if (!SaveState_ZipToDisk(std::move(entries), std::move(shot), path.c_str(), &error))
						std::abort();
					paths.push_back(path);
				}
			}
			std::atexit([] { std::filesystem::remove_all(std::filesystem::path(EmuFolders::Savestates)); });
			return paths;
		}();
		return s_paths;
	}

	void BM_OpenLoadStateSelectorOver20Archives(benchmark::State& state)
	{
		const size_t count = Archives().size();
		g_gs_device = std::make_unique<GSDeviceCPU>();
		FullscreenUI::UpdateGameDetails("/games/a.iso", kSerial, "A Game", kCRC, kCRC);
		for (auto _ : state)
		{
			if (!FullscreenUI::OpenSaveStateSelector(true) || FullscreenUI::Internal::GetSaveStateSelectorSlots().size() != count)
			{
				state.SkipWithError("the selector did not show every archive");
				break;
			}
			FullscreenUI::Internal::CloseSaveStateSelector();
			// The previews go back to the device, as the next frame gives them back.
			FullscreenUI::DestroyResources();
		}
		g_gs_device.reset();
	}
	BENCHMARK(BM_OpenLoadStateSelectorOver20Archives)->Unit(benchmark::kMillisecond);

	void BM_ReadAndDecode20Screenshots(benchmark::State& state)
	{
		const std::vector<std::string>& paths = Archives();
		for (auto _ : state)
		{
			for (const std::string& path : paths)
			{
				u32 width = 0, height = 0;
				std::vector<u32> pixels;
				if (!SaveState_ReadScreenshot(path, &width, &height, &pixels))
				{
					state.SkipWithError("a screenshot did not read");
					return;
				}
				benchmark::DoNotOptimize(pixels.data());
			}
		}
	}
	BENCHMARK(BM_ReadAndDecode20Screenshots)->Unit(benchmark::kMillisecond);
} // namespace
