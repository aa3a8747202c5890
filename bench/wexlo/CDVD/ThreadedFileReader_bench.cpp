// Sequential 16-block reads of a 64 MiB flat image, warm in the page cache: the threaded block reader
// (BeginRead/FinishRead, as the drive reads) against plain pread of the same ranges in the same run;
// then both with 1 ms added to every 128 KiB chunk read.
#include "common/Error.h"
#include "wexlo/emu/CDVD/Images/FlatFileReader.h"
#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
	constexpr u64 kImageSize = 64ull << 20;
	constexpr u32 kBlocksPerRead = 16;
	constexpr u32 kBlock = 2048;
	constexpr u32 kChunk = 131072;

	// The image is written once, on the first call, and the same path is returned from then on.
	// The process id in the name keeps runs at the same time apart.
	const std::string& ImagePath()
	{
		static const std::string path = []
		{
			// An empty TMPDIR counts as unset and falls back to /tmp.
			const char* tmp = std::getenv("TMPDIR");
			std::string p = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/cdvd-bench-" + std::to_string(::getpid()) + ".iso";
			// A 1 MiB pattern is written 64 times to make up the image.
			std::vector<char> bytes(1 << 20);
			for (size_t i = 0; i < bytes.size(); i++)
				bytes[i] = static_cast<char>(i * 31 + 7);
			std::FILE* f = std::fopen(p.c_str(), "wb");
			for (u64 done = 0; f && done < kImageSize; done += bytes.size())
				std::fwrite(bytes.data(), 1, bytes.size(), f);
			if (!f || std::fclose(f) != 0)
				std::abort();
			std::atexit([] { std::remove(ImagePath().c_str()); });
			// Warm the page cache.
			const int fd = ::open(p.c_str(), O_RDONLY);
			for (u64 at = 0; at < kImageSize; at += bytes.size())
				if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) <= 0)
					std::abort();
			::close(fd);
			return p;
		}();
		return path;
	}

	// The flat reader's chunks over pread, with a delay added to every chunk read.
	class DelayedFlatReader final : public ThreadedFileReader
	{
	public:
		// The delay is slept once per ReadChunk call, whatever thread makes that call.
		explicit DelayedFlatReader(std::chrono::microseconds delay)
			: m_delay(delay)
		{
		}
		// Close has to run here: once the base destructor starts, virtual calls no longer reach
		// this class's Close2, and the descriptor would stay open.
		~DelayedFlatReader() override { Close(); }

		// Offset 200000 gives chunk 1, starting at 131072 and 131072 bytes long. An offset at or
		// past the end gives id -1.
		Chunk ChunkForOffset(u64 offset) override
		{
			if (offset >= kImageSize)
				return {-1, 0, 0};
			// The minimum would shorten a last partial chunk, but 64 MiB is exactly 512 whole
			// chunks.
			return {static_cast<s64>(offset / kChunk), offset - offset % kChunk,
				static_cast<u32>(std::min<u64>(kImageSize - offset, kChunk))};
		}
		int ReadChunk(void* dst, s64 id) override
		{
			// Accepts the same ids that ChunkForOffset hands out, 0 to 511.
			if (id < 0 || static_cast<u64>(id) * kChunk >= kImageSize)
				return -1;
			std::this_thread::sleep_for(m_delay);
			// pread takes its own offset, so no file position is shared between calls. A failure
			// comes back as -1.
			return static_cast<int>(::pread(m_fd, dst, kChunk, static_cast<off_t>(id) * kChunk));
		}
		bool Open2(std::string filename, Error*) override
		{
			m_filename = std::move(filename);
			m_fd = ::open(m_filename.c_str(), O_RDONLY);
			return m_fd >= 0;
		}
		void Close2() override
		{
			if (m_fd >= 0)
				::close(m_fd);
			// Resetting the descriptor makes a repeated close do nothing.
			m_fd = -1;
		}
		u32 GetBlockCount() const override { return static_cast<u32>(kImageSize / m_blocksize); }

	private:
		std::chrono::microseconds m_delay;
		int m_fd = -1;
	};

	// Shared by the flat and the delayed reader, which must already be open, so that the two
	// differ only in how they get their chunks.
	void ReadSequentially(benchmark::State& state, ThreadedFileReader& reader)
	{
		std::vector<u8> out(kBlocksPerRead * kBlock);
		const u32 blocks = reader.GetBlockCount();
		u32 lsn = 0;
		for (auto _ : state)
		{
			reader.BeginRead(out.data(), lsn, kBlocksPerRead);
			// Anything but the full 32 KiB, a failure included, ends the run instead of skewing
			// the throughput.
			if (reader.FinishRead() != static_cast<int>(out.size()))
			{
				state.SkipWithError("short read");
				break;
			}
			benchmark::DoNotOptimize(out.data());
			lsn += kBlocksPerRead;
			// Wraps before a read could cross the end. With 32768 blocks the last read starts at
			// 32752, and the next one at 0.
			if (lsn + kBlocksPerRead > blocks)
				lsn = 0;
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocksPerRead * kBlock);
	}

	void PreadSequentially(benchmark::State& state, std::chrono::microseconds delay_per_chunk)
	{
		// Opening the image, and creating it on first use, happens before the timed loop.
		const int fd = ::open(ImagePath().c_str(), O_RDONLY);
		std::vector<u8> out(kBlocksPerRead * kBlock);
		u64 at = 0;
		for (auto _ : state)
		{
			// The same cost per chunk as the delayed reader: charged when a read enters a new chunk.
			if (delay_per_chunk.count() > 0 && at % kChunk == 0)
				std::this_thread::sleep_for(delay_per_chunk);
			if (::pread(fd, out.data(), out.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(out.size()))
			{
				state.SkipWithError("short read");
				break;
			}
			benchmark::DoNotOptimize(out.data());
			at += out.size();
			// 64 MiB is a whole number of reads, so the wrap leaves no tail unread.
			if (at + out.size() > kImageSize)
				at = 0;
		}
		::close(fd);
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocksPerRead * kBlock);
	}

	void BM_FlatReaderBeginFinish(benchmark::State& state)
	{
		FlatFileReader reader;
		if (!reader.Open(ImagePath(), nullptr))
			return state.SkipWithError("cannot open the image");
		ReadSequentially(state, reader);
	}

	void BM_PlainPread(benchmark::State& state)
	{
		PreadSequentially(state, std::chrono::microseconds(0));
	}

	void BM_DelayedReaderBeginFinish(benchmark::State& state)
	{
		// The millisecond converts to the 1000 microseconds the constructor takes, the same delay
		// BM_DelayedPread pays per chunk.
		DelayedFlatReader reader(std::chrono::milliseconds(1));
		if (!reader.Open(ImagePath(), nullptr))
			return state.SkipWithError("cannot open the image");
		ReadSequentially(state, reader);
	}

	void BM_DelayedPread(benchmark::State& state)
	{
		PreadSequentially(state, std::chrono::milliseconds(1));
	}
} // namespace

// Wall time is needed in all four rows, since CPU time of the calling thread would miss both the
// sleeps and the work done on the reader's thread.
BENCHMARK(BM_FlatReaderBeginFinish)->UseRealTime();
BENCHMARK(BM_PlainPread)->UseRealTime();
BENCHMARK(BM_DelayedReaderBeginFinish)->UseRealTime();
BENCHMARK(BM_DelayedPread)->UseRealTime();
