/*
 * Exercises a ring allocator through its public counters: bytes in use, blocks per quarter of the
 * buffer, and live buffers in the process. Each test allocates, checks alignment or counts, frees,
 * and in most cases expects the counters back at their idle values. The random test passes block
 * records through a locked queue to other threads, which check the fill pattern before freeing.
 * The remaining tests cover growth up to the size limit and shared pointers released on several
 * threads at once.
 */
#include "wexlo/GS/GSRingHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

	// The payload starts prefix bytes into the allocation, and size excludes the prefix, so both
	// are needed to rebuild the range that is freed.
	struct Live
	{
		u8* payload;
		size_t size;
		size_t prefix;
		u8 fill;
	};

	// A mismatch returns from this function before the free, so a corrupted block also stays
	// counted in the heap. A zero-size block has nothing to compare and is just freed.
	void Free(const Live& block)
	{
		for (size_t i = 0; i < block.size; i++)
			ASSERT_EQ(block.payload[i], block.fill) << "a live block was overwritten";
		GSRingHeap::free_internal(block.payload - block.prefix, block.size + block.prefix);
	}

	TEST(GSRingHeap, FreshHeapAndSmallBlocks)
	{
		// The count is shared by all heaps, so the test compares against a baseline. The inner
		// scope destroys the heap before the last check.
		const u64 buffers_before = GSRingHeap::LiveBufferCount();
		{
			GSRingHeap heap;
			EXPECT_EQ(heap.BufferSize(), 0x10000u);
			EXPECT_EQ(heap.UseCount(), 1u);
			EXPECT_EQ(GSRingHeap::LiveBufferCount(), buffers_before + 1);

			void* p = heap.alloc(100, 64);
			EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
			// Use is counted in bytes on top of the idle value of 1, so this 100-byte block brings
			// it to 117.
			EXPECT_EQ(heap.UseCount(), 1u + 100 + 8 + 8);
			EXPECT_EQ(heap.QuarterCount(0), 1);
			GSRingHeap::free(p);
			EXPECT_EQ(heap.UseCount(), 1u);
			EXPECT_EQ(heap.QuarterCount(0), 0);
		}
		EXPECT_EQ(GSRingHeap::LiveBufferCount(), buffers_before);
	}

	TEST(GSRingHeap, BlockStartingInTheTailQuarterCountsEveryQuarterItTouches)
	{
		// The second block starts in the quarter the first ended in and runs into the next: both
		// quarters count it, so freeing it cannot borrow from a neighbour's count.
		GSRingHeap heap;
		// A quarter of the 64 KiB buffer is 16384 bytes. This block takes 16184, leaving at most
		// 200, so the next 1000 bytes must cross into quarter 1.
		void* first = heap.alloc(16 * 1024 - 200, 8);
		EXPECT_EQ(heap.QuarterCount(0), 1);
		void* second = heap.alloc(1000, 8);
		EXPECT_EQ(heap.QuarterCount(0), 2);
		EXPECT_EQ(heap.QuarterCount(1), 1);
		GSRingHeap::free(second);
		EXPECT_EQ(heap.QuarterCount(0), 1);
		EXPECT_EQ(heap.QuarterCount(1), 0);
		EXPECT_EQ(heap.QuarterCount(2), 0);
		GSRingHeap::free(first);
		for (int q = 0; q < 4; q++)
			EXPECT_EQ(heap.QuarterCount(q), 0);
		EXPECT_EQ(heap.UseCount(), 1u);
	}

	TEST(GSRingHeap, RandomBlocksFreedOnOtherThreads)
	{
		const u64 buffers_before = GSRingHeap::LiveBufferCount();
		{
			GSRingHeap heap;
			std::mutex lock;
			std::deque<Live> pending;
			std::atomic<bool> done{false};
			std::atomic<long> freed{0};

			std::vector<std::thread> freers;
			for (int t = 0; t < 3; t++)
			{
				freers.emplace_back(
					[&]
					{
						for (;;)
						{
							Live block;
							{
								std::lock_guard guard(lock);
								if (pending.empty())
								{
									// Pushes need the lock held here and done is set after the
									// last one, so an empty queue with done set means no block is
									// left behind.
									if (done)
										return;
									// Null marks an empty poll, letting the thread yield after the
									// lock is released.
									block.payload = nullptr;
								}
								else
								{
									block = pending.front();
									pending.pop_front();
								}
							}
							if (!block.payload)
							{
								std::this_thread::yield();
								continue;
							}
							Free(block);
							freed++;
						}
					});
			}

			std::mt19937 rng(12345);
			constexpr int kBlocks = 40000;
			std::vector<Live> kept; // some blocks live long, so rings fill and the heap grows
			for (int i = 0; i < kBlocks; i++)
			{
				const size_t size = (rng() % 8 == 0) ? rng() % 20000 : rng() % 300;
				const size_t align = size_t(1) << (rng() % 7); // 1 to 64
				const size_t prefix = (rng() % 3) * 8;
				// The alignment is passed as a mask and applies to the address after the prefix,
				// not to the block's start.
				u8* block = static_cast<u8*>(heap.alloc_internal(size, align - 1, prefix));
				u8* payload = block + prefix;
				ASSERT_EQ(reinterpret_cast<uintptr_t>(payload) % align, 0u);
				// The value wraps at 256, so block 300 is filled with 44; consecutive blocks still
				// differ, which exposes overlaps.
				const u8 fill = static_cast<u8>(i);
				std::memset(payload, fill, size);
				Live live{payload, size, prefix, fill};
				if (rng() % 50 == 0)
				{
					kept.push_back(live);
				}
				else
				{
					std::lock_guard guard(lock);
					pending.push_back(live);
				}
				// The oldest kept block goes first, so one survives roughly 2000 further
				// allocations (40 kept, one in 50).
				if (kept.size() > 40)
				{
					Free(kept.front());
					kept.erase(kept.begin());
					freed++;
				}
			}
			done = true;
			for (auto& thread : freers)
				thread.join();
			for (const Live& block : kept)
			{
				Free(block);
				freed++;
			}
			EXPECT_EQ(freed.load(), kBlocks);
			for (int q = 0; q < 4; q++)
				EXPECT_EQ(heap.QuarterCount(q), 0) << q;
			EXPECT_EQ(heap.UseCount(), 1u);
			EXPECT_GT(heap.BufferSize(), 0x10000u) << "the heap was expected to grow";
			// Only the current buffer is left: every retired one was freed with its last block.
			EXPECT_EQ(GSRingHeap::LiveBufferCount(), buffers_before + 1);
		}
		EXPECT_EQ(GSRingHeap::LiveBufferCount(), buffers_before);
	}

	TEST(GSRingHeap, GrowsForLargeBlocksAndRefusesPastTheLimit)
	{
		GSRingHeap heap;
		// A block larger than half the buffer grows it to the smallest buffer that holds it.
		void* big = heap.alloc(100 * 1024, 32);
		// 100 KiB is more than half of 128 KiB, so the buffer goes to 256 KiB, whose half is 128
		// KiB.
		EXPECT_EQ(heap.BufferSize(), 256u * 1024);
		GSRingHeap::free(big);

		// Fill up to a 64 MiB ring, then keep its blocks alive: the next ring is the same size with the
		// refusal line on standard error.
		std::vector<void*> blocks;
		// Each request stays 64 bytes under half the current buffer, and since none is freed, the
		// ring runs out of room and grows.
		while (heap.BufferSize() < 64u * 1024 * 1024)
			blocks.push_back(heap.alloc(heap.BufferSize() / 2 - 64, 32));
		ASSERT_EQ(heap.BufferSize(), 64u * 1024 * 1024);
		for (int i = 0; i < 3; i++)
			blocks.push_back(heap.alloc(12 * 1024 * 1024, 32));

		char path[] = "/tmp/ringheap-stderr-XXXXXX";
		const int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		// Flushing before the switch keeps earlier output out of the file; the flush after the
		// allocation gets the message in before stderr is restored.
		std::fflush(stderr);
		const int saved = dup(2);
		dup2(fd, 2);
		blocks.push_back(heap.alloc(12 * 1024 * 1024, 32));
		std::fflush(stderr);
		dup2(saved, 2);
		close(saved);
		EXPECT_EQ(heap.BufferSize(), 64u * 1024 * 1024);

		char text[128] = {};
		// Reading at offset 0 ignores the file position left by the write, and the spare byte
		// keeps the text terminated.
		ASSERT_GE(pread(fd, text, sizeof(text) - 1, 0), 0);
		close(fd);
		unlink(path);
		EXPECT_STREQ(text, "GSRingHeap: Refusing to grow to 128mb\n");
		for (void* block : blocks)
			GSRingHeap::free(block);
	}

	struct Base
	{
		virtual ~Base() = default;
	};

	// The counter lives outside the object so it can be read after destruction. The aligned member
	// raises the whole type's alignment to 32.
	struct Counted : Base
	{
		explicit Counted(std::atomic<int>& destroyed)
			: m_destroyed(destroyed)
		{
		}
		~Counted() override { m_destroyed++; }
		std::atomic<int>& m_destroyed;
		alignas(32) u8 data[40] = {};
	};

	TEST(GSRingHeap, SharedPtrDestroysOnceOnTheLastReleasingThread)
	{
		GSRingHeap heap;
		for (int round = 0; round < 200; round++)
		{
			std::atomic<int> destroyed{0};
			GSRingHeap::SharedPtr<Counted> ptr = heap.make_shared<Counted>(destroyed);
			ASSERT_EQ(reinterpret_cast<uintptr_t>(ptr.get()) % 32, 0u);
			EXPECT_EQ(ptr.use_count(), 1u);
			GSRingHeap::SharedPtr<Base> base = ptr;
			EXPECT_EQ(ptr.use_count(), 2u);

			std::vector<std::thread> threads;
			// Each copy is captured on this thread before the resets below, so the count cannot
			// reach zero early. Any of the four threads may drop the last reference.
			for (int t = 0; t < 3; t++)
				threads.emplace_back([copy = base]() mutable { copy.reset(); });
			ptr.reset();
			base.reset();
			for (auto& thread : threads)
				thread.join();
			EXPECT_EQ(destroyed.load(), 1);
		}
		EXPECT_EQ(heap.UseCount(), 1u);
		for (int q = 0; q < 4; q++)
			EXPECT_EQ(heap.QuarterCount(q), 0);
	}

} // namespace
