// The threaded block reader over an image held in memory, with chunk sizes, latency and failing chunks
// chosen by the test: every read path against the image's own bytes, the cache and read-ahead
// decisions, the stride conversion, closing during read-ahead and the worker's end.
#include "common/Error.h"
#include "wexlo/emu/CDVD/Images/ThreadedFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
	// Runs the body on a thread of its own; a body that does not end within the bound ends the program,
	// so that a hang in the reader cannot hold the suite.
	void RunBounded(std::chrono::seconds bound, const std::function<void()>& body)
	{
		std::packaged_task<void()> task(body);
		std::future<void> done = task.get_future();
		std::thread runner(std::move(task));
		if (done.wait_for(bound) != std::future_status::ready)
		{
			std::fprintf(stderr, "the reader did not finish within %lld seconds\n", static_cast<long long>(bound.count()));
			std::_Exit(1);
		}
		runner.join();
		done.get();
	}

	std::vector<u8> Pattern(size_t size, u32 seed)
	{
		std::vector<u8> bytes(size);
		std::mt19937 rng(seed);
		for (u8& b : bytes)
			b = static_cast<u8>(rng());
		return bytes;
	}

	// An image in memory, read in chunks of a chosen size.
	class MemoryReader final : public ThreadedFileReader
	{
	public:
		MemoryReader(std::vector<u8> image, u32 chunk_size, u32 internal_block_size = 0)
			: m_image(std::move(image))
			, m_chunk(chunk_size)
			, m_test_thread(std::this_thread::get_id())
		{
			m_internalBlockSize = internal_block_size;
		}
		~MemoryReader() override { Close(); }

		Chunk ChunkForOffset(u64 offset) override
		{
			if (std::this_thread::get_id() != m_test_thread)
			{
				std::lock_guard lock(m_log_mutex);
				m_worker_offsets.push_back(offset);
			}
			if (offset >= m_image.size())
				return {-1, 0, 0};
			const u64 id = offset / m_chunk;
			return {static_cast<s64>(id), id * m_chunk, static_cast<u32>(std::min<u64>(m_chunk, m_image.size() - id * m_chunk))};
		}

		int ReadChunk(void* dst, s64 id) override
		{
			m_inflight++;
			m_reads++;
			if (latency.count() > 0)
				std::this_thread::sleep_for(latency);
			int result = -1;
			if (id >= 0 && static_cast<u64>(id) * m_chunk < m_image.size() && !IsFailing(id))
			{
				const u64 start = static_cast<u64>(id) * m_chunk;
				const u32 length = static_cast<u32>(std::min<u64>(m_chunk, m_image.size() - start));
				std::memcpy(dst, m_image.data() + start, length);
				result = static_cast<int>(length);
			}
			m_inflight--;
			return result;
		}

		// Only when `direct` is set, as for an image stored as it is; a range over a failing chunk fails.
		s64 ReadDirect(void* dst, u64 offset, u32 size) override
		{
			if (!direct)
				return kNoDirectRead;
			m_direct_reads++;
			if (std::this_thread::get_id() == m_test_thread)
				m_direct_reads_by_caller++;
			if (latency.count() > 0)
				std::this_thread::sleep_for(latency);
			if (offset >= m_image.size())
				return -1;
			const u32 length = static_cast<u32>(std::min<u64>(size, m_image.size() - offset));
			for (u64 id = offset / m_chunk; id * m_chunk < offset + length; id++)
				if (IsFailing(static_cast<s64>(id)))
					return -1;
			std::memcpy(dst, m_image.data() + offset, length);
			return length;
		}

		bool Open2(std::string filename, Error*) override
		{
			m_filename = std::move(filename);
			m_open = true;
			return true;
		}

		void Close2() override
		{
			if (m_inflight.load() != 0)
				m_closed_during_read = true;
			m_open = false;
		}

		u32 GetBlockCount() const override { return static_cast<u32>(m_image.size() / m_blocksize); }

		// Only while the reader is closed.
		void ReplaceImage(std::vector<u8> image) { m_image = std::move(image); }

		void FailChunk(s64 id)
		{
			std::lock_guard lock(m_log_mutex);
			m_failing.insert(id);
		}

		std::vector<u64> WorkerOffsets()
		{
			std::lock_guard lock(m_log_mutex);
			return m_worker_offsets;
		}
		void ClearWorkerOffsets()
		{
			std::lock_guard lock(m_log_mutex);
			m_worker_offsets.clear();
		}
		bool WorkerAsked(u64 offset)
		{
			const std::vector<u64> offsets = WorkerOffsets();
			return std::find(offsets.begin(), offsets.end(), offset) != offsets.end();
		}
		// Waits (within the bound) until the worker has asked for the chunk at `offset`.
		bool WaitForWorker(u64 offset, std::chrono::milliseconds bound = 5000ms)
		{
			const auto deadline = std::chrono::steady_clock::now() + bound;
			while (!WorkerAsked(offset))
			{
				if (std::chrono::steady_clock::now() > deadline)
					return false;
				std::this_thread::sleep_for(1ms);
			}
			return true;
		}

		std::chrono::microseconds latency{0};
		bool direct = false;
		std::atomic<int> m_reads{0};
		std::atomic<int> m_direct_reads{0};
		std::atomic<int> m_direct_reads_by_caller{0};
		std::atomic<bool> m_closed_during_read{false};
		bool m_open = false;

	private:
		bool IsFailing(s64 id)
		{
			std::lock_guard lock(m_log_mutex);
			return m_failing.count(id) != 0;
		}

		std::vector<u8> m_image;
		u32 m_chunk;
		std::thread::id m_test_thread;
		std::atomic<int> m_inflight{0};
		std::mutex m_log_mutex;
		std::vector<u64> m_worker_offsets;
		std::set<s64> m_failing;
	};

	// The bytes a read of `count` blocks from `lsn` must deliver.
	std::vector<u8> Expected(const std::vector<u8>& image, u32 lsn, u32 count, u32 block, u32 stride, u32 data_offset)
	{
		std::vector<u8> out;
		for (u32 i = 0; i < count; i++)
		{
			const u64 at = static_cast<u64>(lsn + i) * stride + data_offset;
			out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
				image.begin() + static_cast<std::ptrdiff_t>(at + block));
		}
		return out;
	}

	struct MixCase
	{
		const char* what;
		u32 chunk;
		u32 block;
		u32 internal; // 0: no stride conversion
		u32 data_offset;
		int latency_us;
		bool direct = false;
	};

	TEST(ThreadedFileReader, EveryMixOfReadsDeliversTheImageBytes)
	{
		const MixCase cases[] = {
			{"flat-like 128 KiB chunks", 131072, 2048, 0, 0, 0},
			{"flat-like chunks with latency", 131072, 2048, 0, 0, 300},
			{"small frames appended into one buffer", 2048, 2048, 0, 0, 0},
			{"small odd frames with latency", 5000, 2352, 0, 0, 100},
			{"chunks as large as a buffer", ThreadedFileReader::MIN_BUFFER_SIZE, 2048, 0, 0, 0},
			{"chunks larger than a buffer", 1600000, 2048, 0, 0, 0},
			{"raw blocks behind a lead-in", 131072, 2352, 0, 307200, 0},
			{"hunks of whole units, stride 2448", 2448 * 8, 2048, 2448, 0, 0},
			{"hunks of whole units with latency", 2448 * 8, 2048, 2448, 0, 200},
			{"chunks that split units", 10000, 2048, 2448, 0, 0},
			{"direct reads, flat-like chunks", 131072, 2048, 0, 0, 0, true},
			{"direct reads with latency", 131072, 2048, 0, 0, 300, true},
			{"direct reads behind a lead-in, small frames", 5000, 2352, 0, 307200, 0, true},
			{"direct reads ignored under a stride", 2448 * 8, 2048, 2448, 0, 0, true},
		};
		for (const MixCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			RunBounded(120s,
				[&]
				{
					const u32 stride = c.internal ? c.internal : c.block;
					// Several buffers' worth, so that the reads move through both buffers many times.
					const u32 blocks = 2600;
					const std::vector<u8> image = Pattern(static_cast<size_t>(blocks) * stride + c.data_offset, c.chunk);
					MemoryReader reader(image, c.chunk, c.internal);
					reader.latency = std::chrono::microseconds(c.latency_us);
					reader.direct = c.direct;
					ASSERT_TRUE(reader.Open("memory", nullptr));
					reader.SetBlockSize(c.block);
					reader.SetDataOffset(c.data_offset);

					std::mt19937 rng(7);
					std::vector<u8> out;
					u32 next = 0;
					for (int i = 0; i < 1500; i++)
					{
						// Mostly sequential runs, with jumps; reads of one to sixteen blocks.
						const u32 count = 1 + rng() % 16;
						u32 lsn = (rng() % 5 == 0) ? static_cast<u32>(rng() % blocks) : next;
						lsn = std::min(lsn, blocks - count);
						next = lsn + count;
						if (next >= blocks)
							next = 0;

						out.assign(static_cast<size_t>(count) * c.block + 64, 0xEE);
						int delivered;
						if (rng() % 2)
						{
							delivered = reader.ReadSync(out.data(), lsn, count);
						}
						else
						{
							reader.BeginRead(out.data(), lsn, count);
							delivered = reader.FinishRead();
						}
						ASSERT_EQ(delivered, static_cast<int>(count * c.block)) << "lsn " << lsn << " count " << count;
						ASSERT_TRUE(std::equal(out.begin(), out.begin() + delivered,
							Expected(image, lsn, count, c.block, stride, c.data_offset).begin()))
							<< "lsn " << lsn << " count " << count;
						ASSERT_EQ(out[static_cast<size_t>(delivered)], 0xEE) << "a read wrote past what it delivered";
					}
					if (c.internal)
					{
						EXPECT_EQ(reader.m_direct_reads.load(), 0) << "a strided range was read as it is stored";
					}
					else if (c.direct)
					{
						EXPECT_GT(reader.m_direct_reads.load(), 0);
					}
				});
		}
	}

	TEST(ThreadedFileReader, AStrideDeliversTheFirstBlockBytesOfEachUnit)
	{
		RunBounded(30s,
			[]
			{
				const std::vector<u8> image = Pattern(2448 * 64, 3);
				MemoryReader reader(image, 2448 * 4, 2448);
				ASSERT_TRUE(reader.Open("memory", nullptr));
				std::vector<u8> out(8192, 0);
				ASSERT_EQ(reader.ReadSync(out.data(), 0, 2), 4096);
				EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, image.begin()));
				EXPECT_TRUE(std::equal(out.begin() + 2048, out.begin() + 4096, image.begin() + 2448));

				reader.BeginRead(out.data(), 5, 2);
				ASSERT_EQ(reader.FinishRead(), 4096);
				EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, image.begin() + 5 * 2448));
				EXPECT_TRUE(std::equal(out.begin() + 2048, out.begin() + 4096, image.begin() + 6 * 2448));
			});
	}

	// Chunks as large as a buffer, so that each buffer holds one; blocks of 2048 bytes in each.
	constexpr u32 kBuf = ThreadedFileReader::MIN_BUFFER_SIZE;
	constexpr u32 kBlocksPerBuf = kBuf / 2048;

	// Waits until the read-ahead after the first read has filled both buffers: chunk 0 in buffer 0 and
	// chunk 1 in buffer 1, and the worker has looked for the chunk after them.
	void WarmTwoBuffers(MemoryReader& reader)
	{
		std::vector<u8> out(2048);
		ASSERT_EQ(reader.ReadSync(out.data(), 0, 1), 2048);
		ASSERT_TRUE(reader.WaitForWorker(2 * kBuf)) << "the read-ahead did not reach the third chunk";
		reader.ClearWorkerOffsets();
	}

	TEST(ThreadedFileReader, ARequestWhoseContinuationIsCachedWakesNobody)
	{
		RunBounded(30s,
			[]
			{
				const std::vector<u8> image = Pattern(kBuf * 4, 5);
				MemoryReader reader(image, kBuf);
				ASSERT_TRUE(reader.Open("memory", nullptr));
				WarmTwoBuffers(reader);
				const int reads = reader.m_reads.load();

				// Fully inside buffer 0, whose end is where buffer 1 begins.
				std::vector<u8> out(4 * 2048);
				reader.BeginRead(out.data(), 10, 4);
				EXPECT_EQ(reader.FinishRead(), 4 * 2048);
				EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + 10 * 2048));
				std::this_thread::sleep_for(200ms);
				EXPECT_TRUE(reader.WorkerOffsets().empty()) << "the worker was given a request";
				EXPECT_EQ(reader.m_reads.load(), reads);
			});
	}

	TEST(ThreadedFileReader, ARequestEndingAtTheBufferEndStillReadsAhead)
	{
		RunBounded(30s,
			[]
			{
				const std::vector<u8> image = Pattern(kBuf * 4, 6);
				MemoryReader reader(image, kBuf);
				ASSERT_TRUE(reader.Open("memory", nullptr));
				WarmTwoBuffers(reader);

				// The last four blocks of buffer 0 end exactly at its end; buffer 1 holds what follows, so
				// the end marker moves to buffer 1's end and the read-ahead goes on from there.
				const u32 lsn = kBlocksPerBuf - 4;
				std::vector<u8> out(4 * 2048);
				reader.BeginRead(out.data(), lsn, 4);
				EXPECT_EQ(reader.FinishRead(), 4 * 2048);
				EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + lsn * 2048));
				EXPECT_TRUE(reader.WaitForWorker(kBuf)) << "no read-ahead request was posted";
			});
	}

	TEST(ThreadedFileReader, AMissIsReadOnceIntoTheDestinationAndTheReadAheadServesWhatFollows)
	{
		RunBounded(30s,
			[]
			{
				const std::vector<u8> image = Pattern(131072 * 32, 13);
				for (const bool sync : {true, false})
				{
					SCOPED_TRACE(sync ? "ReadSync" : "BeginRead");
					MemoryReader reader(image, 131072);
					reader.direct = true;
					ASSERT_TRUE(reader.Open("memory", nullptr));
					const auto read = [&](std::vector<u8>& out, u32 lsn, u32 count)
					{
						if (sync)
							return reader.ReadSync(out.data(), lsn, count);
						reader.BeginRead(out.data(), lsn, count);
						return reader.FinishRead();
					};

					// The worker is idle: the caller reads the range itself, and no chunk passes through a
					// buffer on its way.
					std::vector<u8> out(16 * 2048);
					ASSERT_EQ(read(out, 200, 16), 16 * 2048);
					EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + 200 * 2048));
					EXPECT_EQ(reader.m_direct_reads_by_caller.load(), 1);
					EXPECT_EQ(reader.m_direct_reads.load(), 1);

					// The read-ahead starts at the chunk holding the end of that range (chunk 3) and fills both
					// buffers; it looks up the chunk after them last.
					ASSERT_TRUE(reader.WaitForWorker(3 * 131072 + 2 * ThreadedFileReader::MIN_BUFFER_SIZE));
					for (u32 lsn = 216; lsn < 216 + 64; lsn += 16)
					{
						ASSERT_EQ(read(out, lsn, 16), 16 * 2048);
						EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + lsn * 2048)) << "lsn " << lsn;
					}
					EXPECT_EQ(reader.m_direct_reads.load(), 1) << "what the read-ahead cached was read again";
				}
			});
	}

	TEST(ThreadedFileReader, AReadAfterAnAbandonedOneGetsOnlyItsOwnBytes)
	{
		RunBounded(30s,
			[]
			{
				const std::vector<u8> image = Pattern(kBuf * 6, 9);
				MemoryReader reader(image, kBuf);
				ASSERT_TRUE(reader.Open("memory", nullptr));
				WarmTwoBuffers(reader);
				reader.latency = 30ms;

				// A cached read at the end of chunk 1 sends the worker on to chunk 2 (into buffer 0), which
				// takes it 30 ms; while it is busy, reads that miss the cache go to it.
				std::vector<u8> out(4 * 2048);
				reader.BeginRead(out.data(), 2 * kBlocksPerBuf - 4, 4);
				ASSERT_EQ(reader.FinishRead(), 4 * 2048);
				ASSERT_TRUE(reader.WaitForWorker(2 * kBuf));

				// The first read (in chunk 4) is never finished; the second, into the same buffer, is in
				// chunk 2, which the worker has cached by the time the first is done.
				const u32 abandoned = 4 * kBlocksPerBuf + 44;
				const u32 later = 2 * kBlocksPerBuf + 70;
				reader.BeginRead(out.data(), abandoned, 4);
				ASSERT_TRUE(reader.WaitForWorker(static_cast<u64>(abandoned) * 2048));
				reader.BeginRead(out.data(), later, 4);
				EXPECT_EQ(reader.FinishRead(), 4 * 2048);
				std::this_thread::sleep_for(100ms);
				EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + later * 2048))
					<< "the abandoned read was written over the later one";
			});
	}

	TEST(ThreadedFileReader, AFailedChunkFailsOnlyTheReadsThatNeedIt)
	{
		RunBounded(60s,
			[]
			{
				const std::vector<u8> image = Pattern(131072 * 4, 8);
				for (const int variant : {0, 1, 2, 3})
				{
					const bool sync = variant & 1;
					SCOPED_TRACE(sync ? "ReadSync" : "BeginRead");
					SCOPED_TRACE(variant & 2 ? "direct reads" : "chunk reads");
					MemoryReader reader(image, 131072);
					reader.latency = 100us;
					reader.direct = variant & 2;
					reader.FailChunk(2);
					ASSERT_TRUE(reader.Open("memory", nullptr));
					std::vector<u8> out(16 * 2048);
					const auto read = [&](u32 lsn, u32 count)
					{
						if (sync)
							return reader.ReadSync(out.data(), lsn, count);
						reader.BeginRead(out.data(), lsn, count);
						return reader.FinishRead();
					};

					EXPECT_LT(read(130, 2), 2 * 2048) << "a block of the failing chunk was delivered";
					EXPECT_LT(read(120, 16), 16 * 2048) << "a range into the failing chunk was delivered whole";
					EXPECT_EQ(read(192, 16), 16 * 2048);
					EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + 192 * 2048));
					EXPECT_EQ(read(10, 16), 16 * 2048);
					EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + 10 * 2048));
					EXPECT_LT(read(400, 1), 2048) << "a block beyond the image was delivered";
				}
			});
	}

	TEST(ThreadedFileReader, CloseWaitsForTheReadAheadAndReopenStartsEmpty)
	{
		RunBounded(60s,
			[]
			{
				const std::vector<u8> first = Pattern(131072 * 6, 11);
				const std::vector<u8> second = Pattern(131072 * 6, 12);
				MemoryReader reader(first, 16384);
				reader.latency = 2ms;
				ASSERT_TRUE(reader.Open("memory", nullptr));

				std::vector<u8> out(2048);
				ASSERT_EQ(reader.ReadSync(out.data(), 0, 1), 2048);
				// The read-ahead now reads chunk after chunk, 2 ms each.
				ASSERT_TRUE(reader.WaitForWorker(16384));
				reader.Close();
				EXPECT_FALSE(reader.m_closed_during_read.load()) << "the image was released while the worker read it";
				const int reads = reader.m_reads.load();
				std::this_thread::sleep_for(50ms);
				EXPECT_EQ(reader.m_reads.load(), reads) << "the worker went on reading after Close";

				// Stale buffers would hand out the first image's bytes.
				reader.ReplaceImage(second);
				reader.latency = std::chrono::microseconds(0);
				ASSERT_TRUE(reader.Open("memory", nullptr));
				for (const u32 lsn : {0u, 3u, 8u, 70u})
				{
					ASSERT_EQ(reader.ReadSync(out.data(), lsn, 1), 2048);
					EXPECT_TRUE(std::equal(out.begin(), out.end(), second.begin() + lsn * 2048)) << "lsn " << lsn;
				}
			});
	}

	int CountThreadsNamed(const std::string& name)
	{
		int count = 0;
		DIR* dir = opendir("/proc/self/task");
		if (!dir)
			return -1;
		while (const dirent* entry = readdir(dir))
		{
			if (entry->d_name[0] == '.')
				continue;
			std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
			std::string line;
			if (std::getline(comm, line) && line == name)
				count++;
		}
		closedir(dir);
		return count;
	}

	TEST(ThreadedFileReader, DestroyingAnIdleReaderEndsItsWorker)
	{
		RunBounded(30s,
			[]
			{
				const int before = CountThreadsNamed("ISO Decompress");
				ASSERT_GE(before, 0);
				{
					MemoryReader reader(Pattern(131072 * 2, 1), 131072);
					ASSERT_TRUE(reader.Open("memory", nullptr));
					std::vector<u8> out(2048);
					ASSERT_EQ(reader.ReadSync(out.data(), 0, 1), 2048);
					// The thread takes its name as it starts.
					const auto deadline = std::chrono::steady_clock::now() + 5s;
					while (CountThreadsNamed("ISO Decompress") != before + 1 && std::chrono::steady_clock::now() < deadline)
						std::this_thread::sleep_for(1ms);
					EXPECT_EQ(CountThreadsNamed("ISO Decompress"), before + 1);
					// Let the read-ahead finish, so that the worker is idle when the reader goes.
					reader.WaitForWorker(131072);
					std::this_thread::sleep_for(20ms);
				}
				// Joined: the thread is gone (its entry may linger for a moment after it ended).
				const auto deadline = std::chrono::steady_clock::now() + 2s;
				while (CountThreadsNamed("ISO Decompress") != before && std::chrono::steady_clock::now() < deadline)
					std::this_thread::sleep_for(1ms);
				EXPECT_EQ(CountThreadsNamed("ISO Decompress"), before);
			});
	}

	TEST(ThreadedFileReader, PrecachingIsRefusedUnlessTheImageSupportsIt)
	{
		MemoryReader reader(Pattern(4096, 1), 2048);
		ASSERT_TRUE(reader.Open("memory", nullptr));
		Error error;
		EXPECT_FALSE(reader.Precache(nullptr, &error));
		EXPECT_EQ(error.GetDescription(), "Precaching is not supported for this file format.");
	}
} // namespace
