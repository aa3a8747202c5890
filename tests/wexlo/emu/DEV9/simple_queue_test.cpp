// The lock-free reply queue: entries from several producer threads all reach the one consumer, each
// producer's in the order it queued them, and a queue destroyed with entries left says so.
#include "tests/common/log_capture.h"

#include "wexlo/emu/DEV9/Sessions/SimpleQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

TEST(SimpleQueue, ManyProducersOneConsumerLoseNothingAndKeepEachProducersOrder)
{
	constexpr int producers = 4;
	constexpr int perProducer = 20000;
	SimpleQueue<int> queue;
	std::vector<std::thread> threads;
	for (int p = 0; p < producers; p++)
		threads.emplace_back(
			[&queue, p]
			{
				// Each value encodes its producer and sequence number, so 45000 can only be
				// producer 2's entry 5000.
				for (int i = 0; i < perProducer; i++)
					queue.Enqueue(p * perProducer + i);
			});

	std::vector<int> next(producers, 0);
	int received = 0;
	bool ordered = true;
	// The time limit turns a lost entry into a failed count instead of an endless loop.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (received < producers * perProducer && std::chrono::steady_clock::now() < deadline)
	{
		int value;
		if (!queue.Dequeue(&value))
		{
			std::this_thread::yield();
			continue;
		}
		const int producer = value / perProducer;
		ordered = ordered && producer >= 0 && producer < producers && value % perProducer == next[producer];
		// The range check keeps a corrupt value from indexing outside `next`. After a gap the
		// expected number resumes from the value received, while `ordered` stays false.
		if (producer >= 0 && producer < producers)
			next[producer] = value % perProducer + 1;
		received++;
	}
	// Joining first means the emptiness checks below run with no producer still queueing.
	for (std::thread& thread : threads)
		thread.join();

	EXPECT_EQ(received, producers * perProducer);
	EXPECT_TRUE(ordered);
	EXPECT_EQ(next, std::vector<int>(producers, perProducer));
	int extra;
	EXPECT_FALSE(queue.Dequeue(&extra));
	EXPECT_TRUE(queue.IsEmpty());
}

TEST(SimpleQueue, DestroyedWithEntriesLeftLogsOnce)
{
	const auto child = quorel::testing::RunWithLog(
		[]
		{
			{
				// The inner scope destroys this emptied queue before `left` exists; a message from
				// it would raise the count to two.
				SimpleQueue<int> drained;
				drained.Enqueue(1);
				int value = 0;
				if (!drained.Dequeue(&value) || value != 1)
					return 1;
			}
			SimpleQueue<int> left;
			left.Enqueue(1);
			// Two entries remain but one message is expected, so the log is per queue, not per
			// entry.
			left.Enqueue(2);
			return 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	size_t count = 0;
	for (size_t at = child.output.find("DEV9: Queue not empty"); at != std::string::npos;
		 at = child.output.find("DEV9: Queue not empty", at + 1))
		count++;
	EXPECT_EQ(count, 1u) << child.output;
}
