// Saving a whole machine state to a slot and loading it back, against a copy of the same bytes in
// the same run. The machine: EE main memory (32 MiB), IOP memory, the GS on the GS thread (software
// renderer, 4 MiB of local memory), the SPU2 and the rest; every memory a third zero pages, a third a
// repeated structure and a third random bytes. The save is timed until the caller has control again
// (the archive is written on a background thread); the time until that write is on disk, the peak
// resident memory and the state's size are counters.
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Timer.h"
#include "spu2/Defs.h"
#include "spu2/Host.h"
#include "wexlo/GS/GSFront.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/config/Host.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/Processors.h"
#include "wexlo/mtgs/ZADA.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
	namespace fs = std::filesystem;
	constexpr u32 kGSMemorySize = 4 * 1024 * 1024;
	constexpr s32 kSlot = 1;

	void FillThirds(u8* p, size_t size, u32 seed)
	{
		const size_t third = size / 3;
		std::memset(p, 0, third);
		u8 structure[4096];
		for (size_t i = 0; i < sizeof(structure); i++)
			structure[i] = static_cast<u8>((i % 48) * 5 + (i / 48));
		for (size_t i = third; i < 2 * third; i += sizeof(structure))
			std::memcpy(p + i, structure, std::min(sizeof(structure), 2 * third - i));
		std::mt19937 random(seed);
		for (size_t i = 2 * third; i < size; i++)
			p[i] = static_cast<u8>(random());
	}

	MemorySettingsInterface s_settings;
	std::vector<u8> s_font;

	// The machine as a boot leaves it, with its memories filled; once per process.
	void Machine()
	{
		static const bool ready = []
		{
			const fs::path exe = fs::read_symlink("/proc/self/exe");
			EmuFolders::Resources = (exe.parent_path().parent_path() / "lib" / "resources").string();
			if (auto font =
					FileSystem::ReadBinaryFile(EmuFolders::GetOverridableResourcePath("fonts/Roboto-Regular.ttf").c_str()))
			{
				s_font = std::move(*font);
				std::vector<ImGuiManager::FontInfo> fonts(1);
				fonts[0].data = s_font;
				ImGuiManager::SetFonts(std::move(fonts));
			}
			// The software renderer on the CPU test device, for every kind: a reset after a failed load applies
			// the settings, whose renderer may be another.
			GSSetFactories(MakeGSDeviceCPU, GSMakeRendererSW);
			GSSetSoftwareRendererFactory(GSMakeRendererSW);
			Cores[0].Init(0);
			Cores[1].Init(1);
			Cpu = &intCpu;
			psxCpu = &psxInt;
			CpuVU0 = &CpuIntVU0;
			CpuVU1 = &CpuIntVU1;
			Host::Internal::SetBaseSettingsLayer(&s_settings);
			EmuConfig.GS.Renderer = GSRendererType::SW;
			EmuConfig.BackupSavestate = false;
			if (!ZADA::WaitForOpen())
				std::abort();

			const fs::path folder = fs::temp_directory_path() / ("save-state-bench-" + std::to_string(getpid()));
			fs::create_directories(folder);
			EmuFolders::Savestates = folder.string();
			VMManager::Internal::DiscIdentity identity;
			identity.serial = "BENC-00001";
			identity.crc = 0x12345678u;
			VMManager::Internal::SetDiscIdentityForTest(identity);
			VMManager::Internal::StoreState(VMState::Paused);

			FillThirds(eeMem->Main, Ps2MemSize::ExposedRam, 1);
			FillThirds(iopMem->Main, Ps2MemSize::ExposedIopRam, 2);
			std::vector<u8> gs(kGSMemorySize);
			FillThirds(gs.data(), gs.size(), 3);
			ZADA::RunOnGSThread([&]() { GSRestoreLocalMemory(gs.data(), gs.size()); });
			ZADA::WaitGS(false, false, false);
			std::atexit(
				[]
				{
					VMManager::WaitForSaveStateFlush();
					ZADA::StopThread();
					fs::remove_all(EmuFolders::Savestates);
				});
			return true;
		}();
		(void)ready;
	}

	// The bytes a state holds of the machine: its memories, the GS's local memory and the SPU2's block.
	size_t StateBytes()
	{
		return Ps2MemSize::ExposedRam + Ps2MemSize::ExposedIopRam + kGSMemorySize + 2178992 + 0x10000 * 2 + 0x4000 + 0xA000;
	}

	double PeakResidentMiB()
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
		{
			if (line.rfind("VmHWM:", 0) == 0)
				return std::stod(line.substr(6)) / 1024.0;
		}
		return 0.0;
	}

	void BM_CopySameBytes(benchmark::State& state)
	{
		Machine();
		std::vector<u8> source(StateBytes());
		std::memcpy(source.data(), eeMem->Main, Ps2MemSize::ExposedRam);
		std::vector<u8> target(source.size());
		for (auto _ : state)
		{
			std::memcpy(target.data(), source.data(), source.size());
			benchmark::DoNotOptimize(target.data());
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
	}
	BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond);

	// Argument: the compression type (0 stored, 2 the default).
	void BM_SaveToSlotOnThread(benchmark::State& state)
	{
		Machine();
		EmuConfig.SavestateCompressionType = static_cast<u8>(state.range(0));
		EmuConfig.SavestateCompressionRatio = 1;
		double on_disk_ms = 0;
		for (auto _ : state)
		{
			Common::Timer timer;
			VMManager::SaveStateToSlot(
				kSlot, true, [](const std::string& e) { std::fprintf(stderr, "save failed: %s\n", e.c_str()); });
			state.PauseTiming();
			VMManager::WaitForSaveStateFlush();
			on_disk_ms += timer.GetTimeMilliseconds();
			state.ResumeTiming();
		}
		state.counters["until_on_disk_ms"] = on_disk_ms / static_cast<double>(state.iterations());
		state.counters["archive_MiB"] =
			static_cast<double>(fs::file_size(VMManager::GetSaveStateFileName("BENC-00001", 0x12345678u, kSlot, false))) /
			1048576.0;
		state.counters["peak_rss_MiB"] = PeakResidentMiB();
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StateBytes()));
	}
	BENCHMARK(BM_SaveToSlotOnThread)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(8);

	void BM_LoadFromSlot(benchmark::State& state)
	{
		Machine();
		EmuConfig.SavestateCompressionType = static_cast<u8>(state.range(0));
		EmuConfig.SavestateCompressionRatio = 1;
		VMManager::SaveStateToSlot(kSlot, true, nullptr);
		VMManager::WaitForSaveStateFlush();
		for (auto _ : state)
		{
			Error error;
			if (!VMManager::LoadStateFromSlot(kSlot, false, &error))
			{
				state.SkipWithError(error.GetDescription().c_str());
				break;
			}
		}
		state.counters["peak_rss_MiB"] = PeakResidentMiB();
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * StateBytes()));
	}
	BENCHMARK(BM_LoadFromSlot)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(8);
} // namespace
