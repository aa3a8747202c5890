// Sequential block reads through the disc-image front end (one block per read, as the drive reads, in
// the 2048-byte user-data mode) of a 32 MiB image stored flat, as CSO (raw deflate frames) and as ZSO
// (LZ4 frames), all in the same run and warm in the page cache.
#include "tests/wexlo/emu/CDVD/cso_writer.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
	constexpr size_t kImageSize = 32u << 20;

	std::string PathFor(const char* extension)
	{
		const char* tmp = std::getenv("TMPDIR");
		return std::string(tmp && tmp[0] ? tmp : "/tmp") + "/cdvd-compressed-bench-" + std::to_string(::getpid()) + extension;
	}

	void WriteFile(const std::string& path, const std::vector<u8>& bytes)
	{
		std::FILE* f = std::fopen(path.c_str(), "wb");
		if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
			std::abort();
	}

	// Disc-like contents: a volume descriptor at block 16, then runs of text, tables of numbers and
	// stretches of noise, so that frames compress to different degrees.
	const std::vector<std::string>& Images()
	{
		static const std::vector<std::string> paths = [] {
			std::vector<u8> image(kImageSize, 0);
			std::mt19937 rng(1);
			for (size_t at = 18 * 2048; at < image.size();)
			{
				const size_t run = std::min<size_t>(image.size() - at, 4096 + rng() % 60000);
				const u32 kind = rng() % 4;
				for (size_t i = 0; i < run; i++)
				{
					switch (kind)
					{
						case 0: image[at + i] = static_cast<u8>(rng()); break;
						case 1: image[at + i] = static_cast<u8>("the quick brown fox jumps over the lazy dog "[(at + i) % 44]); break;
						default: image[at + i] = static_cast<u8>(((at + i) / 4) * kind + (rng() % 4 == 0 ? rng() % 8 : 0)); break;
					}
				}
				at += run;
			}
			u8* pvd = image.data() + 16 * 2048;
			pvd[0] = 1;
			std::copy_n("CD001", 5, pvd + 1);
			pvd[166] = 0x00;
			pvd[167] = 0x08;

			std::vector<std::string> out = {PathFor(".iso"), PathFor(".cso"), PathFor(".zso")};
			WriteFile(out[0], image);
			cdvd_test::CsoOptions cso;
			cso.zlib_level = 6;
			WriteFile(out[1], cdvd_test::MakeCso(image, cso));
			cdvd_test::CsoOptions zso;
			zso.lz4 = true;
			WriteFile(out[2], cdvd_test::MakeCso(image, zso));
			std::atexit([] {
				for (const std::string& p : Images())
					std::remove(p.c_str());
			});
			return out;
		}();
		return paths;
	}

	void ReadImage(benchmark::State& state)
	{
		InputIsoFile iso;
		if (!iso.Open(Images()[static_cast<size_t>(state.range(0))], nullptr))
			return state.SkipWithError("cannot open the image");
		std::vector<u8> out(2352);
		const u32 blocks = iso.GetBlockCount();
		u32 lsn = 0;
		for (auto _ : state)
		{
			iso.BeginRead2(lsn);
			if (iso.FinishRead3(out.data(), 3) != 0)
			{
				state.SkipWithError("read failed");
				break;
			}
			benchmark::DoNotOptimize(out.data());
			if (++lsn == blocks)
				lsn = 0;
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
		state.SetLabel(state.range(0) == 0 ? "flat" : state.range(0) == 1 ? "cso (zlib)" : "zso (lz4)");
	}
} // namespace

BENCHMARK(ReadImage)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
