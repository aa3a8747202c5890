// The owner-stream observer: capture ranges, the counters file and its summary lines.
#include "bridge/Gate4GsObserverV1.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/GS/GSPerfMon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

	using quorel::testing::RunWithLog;
	using Range = Gate4GsObserverV1::Range;

	// The rows fix the grammar first-last/step, where a lone number is a range of one with step 1
	// and a trailing comma is accepted. A backward range or a zero step at the end of the text
	// counts as valid but adds nothing, while "5-3,7" is refused. "1,,2" shows that refused text
	// leaves the list empty, although its first item was good.
	TEST(Gate4Observer, CaptureRanges)
	{
		struct Row
		{
			const char* text;
			bool valid;
			std::vector<std::vector<u64>> ranges;
		} rows[] = {
			{"100-200/50", true, {{100, 200, 50}}},
			{"5,7,", true, {{5, 5, 1}, {7, 7, 1}}},
			{"5-3", true, {}},
			{"5-3,7", false, {}},
			{"x", false, {}},
			{"3/0", true, {}},
			{"1,2-4/2,9", true, {{1, 1, 1}, {2, 4, 2}, {9, 9, 1}}},
			{"1,,2", false, {}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.text);
			std::vector<Range> ranges;
			EXPECT_EQ(Gate4GsObserverV1::ParseRanges(row.text, &ranges), row.valid);
			// Fatal on purpose: the loop below uses the same index on both lists.
			ASSERT_EQ(ranges.size(), row.ranges.size());
			for (size_t i = 0; i < ranges.size(); i++)
			{
				EXPECT_EQ(ranges[i].first, row.ranges[i][0]);
				EXPECT_EQ(ranges[i].last, row.ranges[i][1]);
				EXPECT_EQ(ranges[i].step, row.ranges[i][2]);
			}
		}
	}

	std::vector<std::string> Lines(const std::string& path)
	{
		// A file that cannot be opened gives an empty list, which the callers' size check then
		// reports.
		std::ifstream in(path);
		std::vector<std::string> out;
		for (std::string line; std::getline(in, line);)
			out.push_back(line);
		return out;
	}

	TEST(Gate4Observer, CountersFile)
	{
		quorel::testing::TempDir tmp;
		const std::string path = (tmp.path() / "gate4.txt").string();
		// The lambda's return value comes back as child.exitCode and what it logs as child.output.
		// The environment is set before Configure, since the paths and the capture text come from
		// there.
		const auto child = RunWithLog(
			[&]
			{
				::setenv("JXO_GATE4_GS_COUNTERS", path.c_str(), 1);
				::setenv("JXO_GATE4_GS_CAPTURE_DIR", "/nonexistent", 1);
				::setenv("JXO_GATE4_GS_CAPTURE_FIELDS", "5-3,7", 1);
				g_perfmon.Reset();
				Gate4GsObserverV1& o = Gate4GsObserverV1::Get();
				o.Configure();
				// Field 1: two packets, a read-back and counters before and inside the field end.
				Gate4GsFieldV1& f = o.Current();
				f.packets = 2;
				f.bytes = 64;
				f.gif_ns = 10;
				f.readbacks = 1;
				g_perfmon.Put(GSPerfMon::Prim, 3);
				o.BeginFieldEnd(1000, -1.0f);
				// Counted between BeginFieldEnd and EndField, so it belongs to the work inside the
				// field end and not to the field before it.
				g_perfmon.Put(GSPerfMon::Draw, 2);
				o.EndField(1, 1, 0.5f, 0.0f);
				// Field 2: the counters are reset inside the field end.
				o.BeginFieldEnd(2000, 0.25f);
				g_perfmon.Reset();
				o.EndField(2, 0, 0.0f, 0.0f);
				// Fill up to one more than the list holds.
				for (u64 i = 3; i <= Gate4GsObserverV1::kMaxFields + 1; i++)
				{
					o.BeginFieldEnd(i, 0.0f);
					o.EndField(i, 0, 0.0f, 0.0f);
				}
				o.Write();
				// Removing the file first makes a second write visible: if the next call wrote
				// again, the file would exist and the child would return 1.
				std::remove(path.c_str());
				o.Write(); // written once per process
				return std::ifstream(path).good() ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_NE(child.output.find("[gate4-gs] counters -> " + path + "\n"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("[gate4-gs] invalid JXO_GATE4_GS_CAPTURE_FIELDS=5-3,7; capture off\n"), std::string::npos);
		EXPECT_NE(child.output.find("[gate4-gs] fields=32768 dropped=1 path=" + path + "\n"), std::string::npos) << child.output;
		EXPECT_EQ(child.output.find("[gate4-gs] captures="), std::string::npos) << "no ranges, no capture summary";
	}

	TEST(Gate4Observer, RecordLines)
	{
		quorel::testing::TempDir tmp;
		const std::string path = (tmp.path() / "gate4.txt").string();
		const auto child = RunWithLog(
			[&]
			{
				::setenv("JXO_GATE4_GS_COUNTERS", path.c_str(), 1);
				g_perfmon.Reset();
				Gate4GsObserverV1& o = Gate4GsObserverV1::Get();
				o.Configure();
				// The reference points at the record being filled. Field 2 below sets none of
				// these members and prints zeros, so a field does not inherit the figures of the
				// one before.
				Gate4GsFieldV1& f = o.Current();
				f.packets = 2;
				f.bytes = 64;
				f.gif_ns = 10;
				f.readbacks = 1;
				f.result_changes = 1;
				f.local_reads = 1;
				f.local_read_bytes = 16;
				f.local_read_ns = 5;
				g_perfmon.Put(GSPerfMon::Prim, 3);
				o.BeginFieldEnd(1000, -1.0f);
				g_perfmon.Put(GSPerfMon::Draw, 2);
				// The first GPU column adds the two calls' figures: -1.0 from BeginFieldEnd and
				// 0.5 here give the expected -0.5000.
				o.EndField(1, 1, 0.5f, 0.0f);
				o.BeginFieldEnd(2000, 0.25f);
				// A reset inside the field end makes a before-and-after difference meaningless,
				// which the v: group of this field shows as -1 in its 13 places. The p: group had
				// been taken before the reset and stays at zero.
				g_perfmon.Reset();
				o.EndField(2, 0, 0.0f, 0.0f);
				o.Write();
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		const std::vector<std::string> lines = Lines(path);
		// One heading and two records; fatal because the lines are indexed below.
		ASSERT_EQ(lines.size(), 3u);
		EXPECT_EQ(lines[0],
			"# gate4-gs v1 columns: field parity entry_ns packets bytes gif_ns vsync_ns readbacks result_changes local_reads "
			"local_read_bytes local_read_ns p:Prim,Draw,DrawCalls,Readbacks,Swizzle,Unswizzle,TextureCopies,TextureUploads,Barriers,"
			"RenderPasses,TextureCopiesROV,DrawCallsROV,BarriersROV v:<same, inside GSvsync, -1 if WEXLO reset> g:gpu_ms,wexlo_avg_gpu_ms");
		// Every column but vsync_ns (a clock difference) is fixed.
		auto without_vsync_ns = [](const std::string& line)
		{
			std::istringstream in(line);
			std::vector<std::string> words;
			for (std::string w; in >> w;)
				words.push_back(w);
			// Index 6 counts from zero: field, parity, entry_ns, packets, bytes, gif_ns, then
			// vsync_ns.
			words.erase(words.begin() + 6);
			std::string out;
			for (const std::string& w : words)
				out += w + " ";
			return out;
		};
		// Prim was counted before BeginFieldEnd and appears under p:, Draw after it and appears
		// under v:. The trailing space comes from the joining loop above.
		EXPECT_EQ(without_vsync_ns(lines[1]),
			"1 1 1000 2 64 10 1 1 1 16 5 p:3,0,0,0,0,0,0,0,0,0,0,0,0 v:0,2,0,0,0,0,0,0,0,0,0,0,0 g:-0.5000,0.0000 ");
		EXPECT_EQ(without_vsync_ns(lines[2]),
			"2 0 2000 0 0 0 0 0 0 0 0 p:0,0,0,0,0,0,0,0,0,0,0,0,0 v:-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1 g:0.2500,0.0000 ");
	}

} // namespace
