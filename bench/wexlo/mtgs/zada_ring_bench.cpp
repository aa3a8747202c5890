// The cost of queueing one command on the GS ring from the CPU thread: blank packets (no data, so the
// GS thread only keeps the books) queued back to back, then the ring drained. The figure is the
// producer's time per packet, the path every GIF packet of a running game takes. A batch of 4096 packets
// stays under the wake threshold, so the GS thread sleeps while it is timed and the figure is the producer's
// alone; one of 65536 wakes it every 4096 packets and times the producer beside a consuming GS thread.
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/config/Host.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{
	MemorySettingsInterface s_settings;
	std::vector<u8> s_font;

	void OpenGS()
	{
		static const bool ready = []
		{
			// The GS front end starts the overlay, which needs a font from the build's resources.
			const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
			EmuFolders::Resources = (exe.parent_path().parent_path() / "lib" / "resources").string();
			if (auto font =
					FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
			{
				s_font = std::move(*font);
				std::vector<ImGuiManager::FontInfo> fonts(1);
				fonts[0].data = s_font;
				ImGuiManager::SetFonts(std::move(fonts));
			}
			GSSetFactories(MakeGSDeviceCPU, nullptr);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			Host::Internal::SetBaseSettingsLayer(&s_settings);
			EmuConfig.GS.Renderer = GSRendererType::SW;
			if (!ZADA::WaitForOpen())
				std::abort();
			std::atexit([] { ZADA::StopThread(); });
			return true;
		}();
		(void)ready;
	}

	void BM_QueueBlankPacket(benchmark::State& state)
	{
		OpenGS();
		const s64 batch = state.range(0);
		for (auto _ : state)
		{
			for (s64 i = 0; i < batch; i++)
				Gif_AddBlankGSPacket(16, GIF_PATH_2);
			state.PauseTiming();
			ZADA::WaitGS(false, false, false);
			state.ResumeTiming();
		}
		state.SetItemsProcessed(state.iterations() * batch);
	}
	BENCHMARK(BM_QueueBlankPacket)->Arg(4096)->Arg(65536);
} // namespace
