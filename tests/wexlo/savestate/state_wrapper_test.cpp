// The state stream: the wrapper's transfers in both directions over the two memory streams, the
// sticky error, the string and marker rules, growth and seeks.
#include "wexlo/StateWrapper.h"

#include "tests/common/log_capture.h"
#include "tests/wexlo/savestate/AllocationCounter.h"
#include "wexlo/SaveState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<u8>;

	// Runs a routine in write mode and returns the bytes it wrote.
	template <typename F>
	Bytes Written(F&& routine)
	{
		// The wrapper holds a pointer to the stream, so the stream is declared first and outlives
		// it.
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, g_SaveVersion);
		routine(sw);
		// This check does not stop the helper: a routine that failed still returns the bytes it
		// managed to write, and the caller's comparison then shows how far it got.
		EXPECT_FALSE(sw.HasError());
		return stream.GetBuffer();
	}

	TEST(StateWrapper, BoolsReadAnyNonZeroByteAsTrueAndAnExhaustedStreamAsFalse)
	{
		const struct
		{
			Bytes stored;
			bool value;
			bool error;
		} rows[] = {
			{{0}, false, false},
			{{1}, true, false},
			{{2}, true, false},
			{{0xFF}, true, false},
			{{}, false, true},
		};
		for (const auto& row : rows)
		{
			StateWrapper::ReadOnlyMemoryStream stream(row.stored.data(), static_cast<u32>(row.stored.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
			// Starting from the opposite value proves that Do stores a result in every row, the
			// empty one included, where a true must become false although no byte was read.
			bool value = !row.value;
			sw.Do(&value);
			EXPECT_EQ(value, row.value) << row.stored.size();
			EXPECT_EQ(sw.HasError(), row.error);
		}
		EXPECT_EQ(Written(
					  [](StateWrapper& sw)
					  {
						  bool t = true, f = false;
						  sw.Do(&t);
						  sw.Do(&f);
					  }),
			(Bytes{1, 0}));
	}

	TEST(StateWrapper, StringsAreALengthAndTheirBytesCutAtTheFirstNul)
	{
		EXPECT_EQ(Written(
					  [](StateWrapper& sw)
					  {
						  std::string empty;
						  sw.Do(&empty);
					  }),
			(Bytes{0, 0, 0, 0}));

		// The explicit length keeps the bytes after the embedded NUL; without it the string would
		// be built as "ab".
		std::string with_nul("ab\0cd", 5);
		const Bytes wire = Written([&](StateWrapper& sw) { sw.Do(&with_nul); });
		// Writing sends all five bytes and only then shows the cut: the caller's own string,
		// captured by reference, comes back shortened to "ab".
		EXPECT_EQ(wire, (Bytes{5, 0, 0, 0, 'a', 'b', 0, 'c', 'd'}));
		EXPECT_EQ(with_nul, "ab");

		const struct
		{
			Bytes stored;
			std::string value;
			bool error;
		} rows[] = {
			{{0, 0, 0, 0}, "", false}, {{3, 0, 0, 0, 'P', 'A', 'D'}, "PAD", false},
			{{5, 0, 0, 0, 'a', 'b', 0, 'c', 'd'}, "ab", false}, {{4, 0, 0, 0, 'P', 'A', 'D'}, "", true}, // one byte short
			{{0xFF, 0xFF, 0xFF, 0xFF, 'x'}, "", true},                     // a corrupt length of 4 GiB
			{{0xFF, 0xFF, 0xFF, 0x7F, 'x'}, "", true}, {{3, 0}, "", true}, // the length itself is cut
		};
		for (const auto& row : rows)
		{
			StateWrapper::ReadOnlyMemoryStream stream(row.stored.data(), static_cast<u32>(row.stored.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
			std::string value = "old";
			// This result is dropped on purpose. The call only starts a new measurement, so the
			// next one reports the largest allocation made by Do.
			test_alloc::LargestSince();
			sw.Do(&value);
			const u64 largest = test_alloc::LargestSince();
			// A failed read must leave an empty string, neither the earlier "old" nor the part
			// that was present, such as "PAD" for a stored length of 4.
			EXPECT_EQ(value, row.value) << row.stored.size();
			EXPECT_EQ(sw.HasError(), row.error);
			EXPECT_LT(largest, 1024u) << "a stored length was allocated";
		}
	}

	TEST(StateWrapper, AMarkerMismatchLogsAndAnswersFalseWithTheErrorClear)
	{
		const Bytes wire = Written([](StateWrapper& sw) { EXPECT_TRUE(sw.DoMarker("PAD")); });
		EXPECT_EQ(wire, (Bytes{3, 0, 0, 0, 'P', 'A', 'D'}));

		// The routine reports through its exit code: 1 when the wrong marker matched or set the
		// error, 2 when the right one was refused, 0 when both behaved.
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				StateWrapper::ReadOnlyMemoryStream stream(wire.data(), static_cast<u32>(wire.size()));
				StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
				if (sw.DoMarker("SIO") || sw.HasError())
					return 1;
				// The failed comparison has already consumed the marker, four bytes of length and
				// three of text, hence offset 7 in the log. Trying the right name needs a stream
				// back at the start.
				StateWrapper::ReadOnlyMemoryStream again(wire.data(), static_cast<u32>(wire.size()));
				StateWrapper sw2(&again, StateWrapper::Mode::Read, g_SaveVersion);
				return sw2.DoMarker("PAD") ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Marker mismatch at offset 7: found 'PAD' expected 'SIO'"), std::string::npos)
			<< child.output;

		// A marker cut short is a read error: false, and no mismatch to log.
		StateWrapper::ReadOnlyMemoryStream cut(wire.data(), 5);
		StateWrapper sw(&cut, StateWrapper::Mode::Read, g_SaveVersion);
		// Five bytes hold the whole length, 3, but just the first of the three letters.
		EXPECT_FALSE(sw.DoMarker("PAD"));
		EXPECT_TRUE(sw.HasError());
	}

	TEST(StateWrapper, TheVectorGrowsByUpTo4KiBBeyondWhatItHolds)
	{
		// The spare room equals the size held, capped at 4096: 100 grows by 100 to 200, while
		// 10000 grows by 4096 to 14096.
		const struct
		{
			u32 size;
			size_t capacity_after_one_more;
		} rows[] = {{10000, 14096}, {100, 200}, {5000, 9096}};
		for (const auto& row : rows)
		{
			StateWrapper::VectorMemoryStream stream(row.size);
			const Bytes fill(row.size, 0xAB);
			ASSERT_EQ(stream.Write(fill.data(), row.size), row.size);
			// The buffer must be exactly full here, otherwise the extra byte would fit and no
			// growth would be measured.
			ASSERT_EQ(stream.GetBuffer().capacity(), row.size);
			const u8 one = 1;
			EXPECT_EQ(stream.Write(&one, 1), 1u);
			EXPECT_EQ(stream.GetBuffer().size(), row.size + 1u);
			EXPECT_EQ(stream.GetBuffer().capacity(), row.capacity_after_one_more) << row.size;
		}
	}

	TEST(StateWrapper, SeeksStayWithinTheBytes)
	{
		const Bytes data(10, 7);
		StateWrapper::ReadOnlyMemoryStream ro(data.data(), 10);
		StateWrapper::VectorMemoryStream vec;
		ASSERT_EQ(vec.Write(data.data(), 10), 10u);
		for (StateWrapper::IStream* stream :
			{static_cast<StateWrapper::IStream*>(&ro), static_cast<StateWrapper::IStream*>(&vec)})
		{
			// The position just past the last byte is valid, so 10 is accepted for ten bytes and
			// 11 is not.
			EXPECT_TRUE(stream->SeekAbsolute(10));
			EXPECT_EQ(stream->GetPosition(), 10u);
			EXPECT_TRUE(stream->SeekAbsolute(4));
			EXPECT_FALSE(stream->SeekAbsolute(11));
			EXPECT_EQ(stream->GetPosition(), 4u);
			// From 4, a step of -5 would land on -1 and one of 7 on 11. Both are refused without
			// moving, so the later steps of 6 and -10 go to 10 and back to 0.
			EXPECT_FALSE(stream->SeekRelative(-5));
			EXPECT_FALSE(stream->SeekRelative(7));
			EXPECT_EQ(stream->GetPosition(), 4u);
			EXPECT_TRUE(stream->SeekRelative(6));
			EXPECT_TRUE(stream->SeekRelative(-10));
			EXPECT_EQ(stream->GetPosition(), 0u);
		}
	}

	TEST(StateWrapper, AfterAFailureReadsYieldZerosAndWritesAreSkipped)
	{
		const Bytes data = {1, 2, 3, 4, 5, 6};
		StateWrapper::ReadOnlyMemoryStream stream(data.data(), static_cast<u32>(data.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
		// Eight bytes are wanted and six exist. The all-ones start shows that the failed read
		// clears the whole value.
		u64 too_big = ~0ull;
		sw.Do(&too_big);
		EXPECT_TRUE(sw.HasError());
		EXPECT_EQ(too_big, 0u);
		ASSERT_TRUE(stream.SeekAbsolute(0)); // the data is there again, but the error sticks
		u32 value = ~0u;
		sw.Do(&value);
		EXPECT_EQ(value, 0u);
		// Four bytes were available, yet the position has not moved: once the error is set, the
		// read does not touch the stream.
		EXPECT_EQ(stream.GetPosition(), 0u);

		// Writing over read-only bytes fails at once; later writes do not reach the stream.
		StateWrapper::ReadOnlyMemoryStream target(data.data(), static_cast<u32>(data.size()));
		StateWrapper writer(&target, StateWrapper::Mode::Write, g_SaveVersion);
		u32 word = 0x11223344;
		writer.Do(&word);
		EXPECT_TRUE(writer.HasError());
		EXPECT_FALSE(writer.DoMarker("PAD"));
		EXPECT_EQ(target.GetPosition(), 0u);
	}
} // namespace
