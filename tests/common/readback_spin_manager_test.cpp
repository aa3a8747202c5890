#include "common/ReadbackSpinManager.h"

#include <gtest/gtest.h>

namespace
{

	using Event = ReadbackSpinManager::Event;

	TEST(ReadbackSpinManager, FreshManagerAsksForCalibrationSpin)
	{
		ReadbackSpinManager manager;
		manager.ReadbackRequested();
		const auto first = manager.DrawSubmitted(100);
		EXPECT_EQ(first.id, 1u) << "frame 0, index after the read-back";
		EXPECT_EQ(first.recommended_spin, 128u);
		const auto second = manager.DrawSubmitted(100);
		EXPECT_EQ(second.id, 2u);
		EXPECT_EQ(second.recommended_spin, 128u);
		manager.NextFrame();
		EXPECT_EQ(manager.DrawSubmitted(5).id, (1u << 28) | 0u);
	}

	TEST(ReadbackSpinManager, IgnoresCompletionsOutsideTheLists)
	{
		ReadbackSpinManager manager;
		manager.DrawSubmitted(7);
		manager.DrawCompleted(3u << 28, 10, 20);
		manager.DrawCompleted(15u << 28, 10, 20);
		manager.DrawCompleted(1, 10, 20);        // past the end of frame 0
		manager.DrawCompleted(1u << 28, 10, 20); // frame 1 is empty
		EXPECT_EQ(manager.Frame(0)[0].begin, 0u);
		EXPECT_EQ(manager.Frame(0)[0].end, 0u);
		manager.DrawCompleted(0, 10, 20);
		EXPECT_EQ(manager.Frame(0)[0].begin, 10u);
		EXPECT_EQ(manager.Frame(0)[0].end, 20u);
	}

	TEST(ReadbackSpinManager, SpinRateCalibration)
	{
		ReadbackSpinManager manager;
		manager.SpinCompleted(1000, 0, 1000);
		EXPECT_EQ(manager.SpinRate(), 1.0);
		manager.SpinCompleted(1000, 0, 1000);
		EXPECT_EQ(manager.SpinRate(), 1.0);
		// A wrap of the 32-bit clock between start and end is harmless.
		ReadbackSpinManager wrapped;
		wrapped.SpinCompleted(500, 0xFFFFFF00u, 0xFFFFFF00u + 1000u);
		EXPECT_EQ(wrapped.SpinRate(), 0.5);
	}

	TEST(ReadbackSpinManager, Similarity)
	{
		const std::vector<Event> empty;
		const std::vector<Event> rb{{-1, 0, 0}};
		const std::vector<Event> b100{{100, 0, 0}};
		const std::vector<Event> b150{{150, 0, 0}};
		const std::vector<Event> b300{{300, 0, 0}};
		struct Row
		{
			const std::vector<Event>* a;
			const std::vector<Event>* b;
			s32 score;
		} rows[] = {
			{&empty, &empty, 16 + 65536 + 4096}, {&rb, &rb, 16 + 65536 + 4096 + 4096}, {&b100, &b100, 16 + 65536 + 256 + 4096},
			{&b100, &b150, 16 + 65536 + 16 + 4096}, {&b100, &b300, 16 + 65536 + 4096},
			{&rb, &b100, 16},                // B's batch is skipped and A's read-back is left over
			{&empty, &b100, 16 + 65536 - 1}, // lengths differ by one; cursors do not end together
		};
		for (const Row& row : rows)
			EXPECT_EQ(ReadbackSpinManager::Similarity(*row.a, *row.b), row.score);
	}

	// Fills the current frame with batches of the given sizes and reports GPU times for them.
	void Frame(ReadbackSpinManager& manager, std::initializer_list<std::pair<u64, std::pair<u32, u32>>> batches)
	{
		for (const auto& [size, times] : batches)
		{
			const auto r = manager.DrawSubmitted(size);
			manager.DrawCompleted(r.id, times.first, times.second);
		}
	}

	TEST(ReadbackSpinManager, ReferenceFrameChoice)
	{
		// Identical frames: the frame just finished becomes the reference.
		{
			ReadbackSpinManager manager;
			for (int i = 0; i < 3; i++)
			{
				Frame(manager, {{100, {0, 10}}});
				manager.NextFrame();
			}
			EXPECT_EQ(manager.ReferenceFrame(), 2u);
			EXPECT_EQ(manager.CurrentFrame(), 0u);
		}
		// Alternating patterns A, B, A: the frame just before the finished one (B) is the reference,
		// which is two before the next frame.
		{
			ReadbackSpinManager manager;
			Frame(manager, {{100, {0, 10}}});
			manager.NextFrame();
			Frame(manager, {{100, {0, 10}}, {100, {20, 30}}, {100, {40, 50}}});
			manager.NextFrame();
			Frame(manager, {{100, {0, 10}}});
			manager.NextFrame();
			EXPECT_EQ(manager.ReferenceFrame(), 1u);
			EXPECT_EQ(manager.CurrentFrame(), 0u);
			EXPECT_TRUE(manager.Frame(0).empty());
		}
		// Equal scores keep the frame just finished.
		{
			ReadbackSpinManager manager;
			manager.NextFrame();
			manager.NextFrame();
			manager.NextFrame();
			EXPECT_EQ(manager.ReferenceFrame(), 2u);
		}
	}

	TEST(ReadbackSpinManager, PredictsTheIdleGapFromTheReferenceFrame)
	{
		ReadbackSpinManager manager;
		manager.SpinCompleted(2000, 0, 1000); // rate 2
		// Reference pattern: batch 0-80, idle, batch 200-300, readback.
		Frame(manager, {{100, {0, 80}}, {100, {200, 300}}});
		manager.ReadbackRequested();
		manager.NextFrame();
		ASSERT_EQ(manager.ReferenceFrame(), 0u);

		// Matching batch: gap = 200 - (80 + 80/8) = 110, spin = 220.
		auto r = manager.DrawSubmitted(100);
		EXPECT_EQ(r.recommended_spin, 220u);
		EXPECT_EQ(manager.ReferencePosition(), 1u);
		// Next batch in the reference is followed by nothing timed in frame 1 yet: N absent -> 0.
		r = manager.DrawSubmitted(100);
		EXPECT_EQ(r.recommended_spin, 0u);
		EXPECT_EQ(manager.ReferencePosition(), 2u);
		// At a read-back in the reference: no prediction and the position stays.
		r = manager.DrawSubmitted(100);
		EXPECT_EQ(r.recommended_spin, 0u);
		EXPECT_EQ(manager.ReferencePosition(), 2u);
		manager.ReadbackRequested();
		EXPECT_EQ(manager.ReferencePosition(), 3u);
	}

	TEST(ReadbackSpinManager, SizeMismatchAndNonPositiveGapGiveNoSpin)
	{
		struct Row
		{
			u64 size;
			u32 second_start; // start of the reference's next batch
			u32 spin;
		} rows[] = {
			{100, 200, 220},
			{49, 200, 0},  // reference batch (100) is more than twice this size
			{202, 200, 0}, // reference batch is less than half of it (202 / 2 = 101)
			{200, 200, 220},
			{100, 90, 0}, // 90 - (80 + 10) = 0
			{100, 89, 0}, // negative gap
			{100, 91, 2},
		};
		for (const Row& row : rows)
		{
			ReadbackSpinManager manager;
			manager.SpinCompleted(2000, 0, 1000);
			Frame(manager, {{100, {0, 80}}, {100, {row.second_start, row.second_start + 50}}});
			manager.NextFrame();
			const auto r = manager.DrawSubmitted(row.size);
			EXPECT_EQ(r.recommended_spin, row.spin) << row.size << " " << row.second_start;
			EXPECT_EQ(manager.ReferencePosition(), 1u);
		}
		// Uncalibrated: 128 whatever the prediction, and the position still advances.
		ReadbackSpinManager manager;
		Frame(manager, {{100, {0, 80}}, {100, {200, 300}}});
		manager.NextFrame();
		EXPECT_EQ(manager.DrawSubmitted(10).recommended_spin, 128u);
		EXPECT_EQ(manager.ReferencePosition(), 1u);
	}

} // namespace
