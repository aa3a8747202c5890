// The write-back of a new 128 KiB save on a folder card: the save folder, its file, index and data
// reach the host folder (a local temporary folder) in one flush, the figure the card logs as
// "Done! Took".
#include "tests/wexlo/emu/SIO/memcard_fs_tool.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace
{

	void FlushNewSave(benchmark::State& state)
	{
		const fs::path root = fs::temp_directory_path() / ("quorel-bench-fmc-" + std::to_string(::getpid()));
		const fs::path cardDir = root / "card";
		fs::remove_all(root);
		fs::create_directories(cardDir);
		const std::vector<u8> superblock = sio_test::McFsTool::StandardSuperblock();
		std::ofstream(cardDir / "_wexlo_superblock", std::ios::binary)
			.write(reinterpret_cast<const char*>(superblock.data()), static_cast<std::streamsize>(superblock.size()));

		std::vector<u8> save(128 * 1024);
		for (size_t i = 0; i < save.size(); i++)
			save[i] = static_cast<u8>(i * 2654435761u >> 24);
		WexloConfig::McdOptions options;
		options.Enabled = true;
		options.Type = MemoryCardType_Folder;

		for (auto _ : state)
		{
			state.PauseTiming();
			fs::remove_all(cardDir / "BENCHSAVE");
			auto card = std::make_unique<FolderMemoryCard>();
			card->Open(cardDir.string(), options, 0, false, {});
			sio_test::McFsTool tool{[&](u8* d, u32 a, u32 s) { card->Read(d, a, static_cast<int>(s)); },
				[&](const u8* d, u32 a, u32 s) { card->Save(d, a, static_cast<int>(s)); }};
			const sio_test::McTime t = sio_test::McTime::FromUnix(1700000000);
			tool.MakeDir("", "BENCHSAVE", t, t);
			tool.MakeFile("BENCHSAVE", "save.dat", save, t, t);
			state.ResumeTiming();

			card->Flush();

			state.PauseTiming();
			if (fs::file_size(cardDir / "BENCHSAVE" / "save.dat") != save.size())
				state.SkipWithError("the save did not reach the host folder");
			card->Close(false);
			state.ResumeTiming();
		}
		fs::remove_all(root);
	}
	BENCHMARK(FlushNewSave)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
