// Sequential block reads through the disc-image front end (one block per read, as the drive reads, in
// the 2048-byte user-data mode) of a 32 MiB image stored flat, as CSO (raw deflate frames), as ZSO
// (LZ4 frames), as gzip and as CHD (zlib hunks of 16 KiB, made by chdman), all in the same run and
// warm in the page cache; single-block reads at random places of the gzip image, each of which
// starts again from an access point; and, to tell the decoders' cost from the hand-over to the read
// thread, every chunk of each image read straight through its reader on the calling thread.
#include "common/MemorySettingsInterface.h"
#include "tests/wexlo/emu/CDVD/cso_writer.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/Images/ChdFileReader.h"
#include "wexlo/emu/CDVD/Images/CsoFileReader.h"
#include "wexlo/emu/CDVD/Images/FlatFileReader.h"
#include "wexlo/emu/CDVD/Images/GzippedFileReader.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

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

	// The CHD is made by chdman; without it the CHD row reports that it could not open the image.
	void MakeChd(const std::string& iso, const std::string& chd)
	{
		const pid_t pid = ::fork();
		if (pid == 0)
		{
			const int null = ::open("/dev/null", O_WRONLY);
			::dup2(null, 1);
			::dup2(null, 2);
			::execlp("chdman", "chdman", "createraw", "-f", "-hs", "16384", "-us", "2048", "-c", "zlib", "-i", iso.c_str(), "-o",
				chd.c_str(), static_cast<char*>(nullptr));
			::_exit(127);
		}
		int status = 0;
		if (pid > 0)
			::waitpid(pid, &status, 0);
	}

	std::vector<u8> Gzip(const std::vector<u8>& data)
	{
		z_stream z = {};
		if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			std::abort();
		std::vector<u8> out(deflateBound(&z, static_cast<uLong>(data.size())));
		z.next_in = const_cast<Bytef*>(data.data());
		z.avail_in = static_cast<uInt>(data.size());
		z.next_out = out.data();
		z.avail_out = static_cast<uInt>(out.size());
		if (deflate(&z, Z_FINISH) != Z_STREAM_END)
			std::abort();
		out.resize(z.total_out);
		deflateEnd(&z);
		return out;
	}

	// Disc-like contents: a volume descriptor at block 16, then runs of text, tables of numbers and
	// stretches of noise, so that frames compress to different degrees.
	const std::vector<std::string>& Images()
	{
		static MemorySettingsInterface settings;
		static const std::vector<std::string> paths = []
		{
			// The gzip index template comes from the base settings (the default: beside the image).
			Host::Internal::SetBaseSettingsLayer(&settings);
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
						case 1:
							image[at + i] = static_cast<u8>("the quick brown fox jumps over the lazy dog "[(at + i) % 44]);
							break;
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

			std::vector<std::string> out = {PathFor(".iso"), PathFor(".cso"), PathFor(".zso"), PathFor(".gz"), PathFor(".chd")};
			WriteFile(out[0], image);
			cdvd_test::CsoOptions cso;
			cso.zlib_level = 6;
			WriteFile(out[1], cdvd_test::MakeCso(image, cso));
			cdvd_test::CsoOptions zso;
			zso.lz4 = true;
			WriteFile(out[2], cdvd_test::MakeCso(image, zso));
			WriteFile(out[3], Gzip(image));
			MakeChd(out[0], out[4]);
			std::atexit(
				[]
				{
					for (const std::string& p : Images())
						std::remove(p.c_str());
					std::remove((Images()[3] + ".pindex.tmp").c_str());
				});
			// The gzip index is built here, once, and not in the measured reads.
			InputIsoFile warm;
			if (!warm.Open(out[3], nullptr))
				std::abort();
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
		static const char* const kLabels[] = {"flat", "cso (zlib)", "zso (lz4)", "gzip", "chd (zlib)"};
		state.SetLabel(kLabels[state.range(0)]);
	}

	// The reader's worker stays idle: only this thread reads chunks, one after the other.
	void DecodeChunks(benchmark::State& state)
	{
		const size_t format = static_cast<size_t>(state.range(0));
		std::unique_ptr<ThreadedFileReader> reader;
		switch (format)
		{
			case 0: reader = std::make_unique<FlatFileReader>(); break;
			case 1:
			case 2: reader = std::make_unique<CsoFileReader>(); break;
			case 3: reader = std::make_unique<GzippedFileReader>(); break;
			default: reader = std::make_unique<ChdFileReader>(); break;
		}
		if (!reader->Open(Images()[format], nullptr))
			return state.SkipWithError("cannot open the image");
		std::vector<u8> chunk(4u << 20);
		u64 offset = 0;
		int64_t bytes = 0;
		for (auto _ : state)
		{
			ThreadedFileReader::Chunk c = reader->ChunkForOffset(offset);
			if (c.chunkID < 0)
				c = reader->ChunkForOffset(offset = 0);
			const int n = reader->ReadChunk(chunk.data(), c.chunkID);
			if (n <= 0)
			{
				state.SkipWithError("chunk read failed");
				break;
			}
			benchmark::DoNotOptimize(chunk.data());
			bytes += n;
			offset = c.offset + c.length;
		}
		state.SetBytesProcessed(bytes);
		static const char* const kLabels[] = {"flat", "cso (zlib)", "zso (lz4)", "gzip", "chd (zlib)"};
		state.SetLabel(kLabels[format]);
	}

	void RandomGzipRead(benchmark::State& state)
	{
		InputIsoFile iso;
		if (!iso.Open(Images()[3], nullptr))
			return state.SkipWithError("cannot open the image");
		std::vector<u8> out(2352);
		std::mt19937 rng(4);
		for (auto _ : state)
		{
			iso.BeginRead2(rng() % iso.GetBlockCount());
			if (iso.FinishRead3(out.data(), 3) != 0)
			{
				state.SkipWithError("read failed");
				break;
			}
			benchmark::DoNotOptimize(out.data());
		}
	}
} // namespace

BENCHMARK(ReadImage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->UseRealTime();
BENCHMARK(RandomGzipRead)->UseRealTime();
BENCHMARK(DecodeChunks)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);
