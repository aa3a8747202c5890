// The root counters and the video timing, driven by moving the cycle counter and running the
// counters' event at each cycle it asks for: the timing of every video mode against an independent
// computation, the gates, targets and overflows, hblank-clocked counters, the interrupts and frame
// tasks of a run of fields, re-timing on an SMODE1 write, and the save-state section.
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "tests/wexlo/emu/EE/VideoModeForTest.h"

#include "wexlo/GS/GS.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IPU/IPU.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace HwTest;

namespace
{
	// Each counter's block is 0x800 past the one before, with the count at +0, the mode at +0x10
	// and the target at +0x20. Counter 1's target, 0x10000820, is written as a literal where it is
	// needed.
	constexpr u32 COUNT0 = 0x10000000, MODE0 = 0x10000010, COMP0 = 0x10000020;
	constexpr u32 COUNT1 = 0x10000800, MODE1 = 0x10000810;
	constexpr u32 MODE2 = 0x10001010, COMP2 = 0x10001020;
	constexpr u32 MODE3 = 0x10001810, COMP3 = 0x10001820;
	// The mode's two low bits pick the clock and are written as plain numbers in the tests: 0
	// counts once per 2 cycles, 1 per 32, 2 per 512, and 3 once per horizontal blank. Bits 4 and 5
	// hold the gate mode.
	constexpr u32 kEnable = RcntMode::CountEnable, kGate = RcntMode::GateEnable, kVsync = RcntMode::GateVsync;
	constexpr u32 kZeroReturn = RcntMode::ZeroReturn, kCmpInt = RcntMode::CompareInterrupt, kOvfInt = RcntMode::OverflowInterrupt;

	u32 IntcStat()
	{
		return Reg(INTC_STAT);
	}
	void ClearIntc()
	{
		SetReg(INTC_STAT, 0);
	}
	// Bits 9 to 12 belong to counters 0 to 3, bit 2 to the vertical blank's start and bit 3 to its
	// end. A raised bit stays set until ClearIntc, so a test has to clear it before it can see the
	// same line raised again.
	bool Raised(int bit)
	{
		return (IntcStat() >> bit) & 1;
	}
	u32 IopStat()
	{
		u32 v;
		std::memcpy(&v, &iopHw[IopIntc::I_STAT], 4);
		return v;
	}

	// The hooks append their names here, which makes both the set of frame tasks and their order
	// comparable. The recorder is a global because the hook lambdas capture nothing; `interrupted`
	// is the answer a test gives through the second hook.
	struct Recorder
	{
		std::vector<std::string> calls;
		bool interrupted = false;
	} g_rec;

	constexpr EEFrameHooks kHooks = {
		[] { g_rec.calls.push_back("vsync"); },
		[] { return g_rec.interrupted; },
		[] { g_rec.calls.push_back("throttle"); },
		[] { g_rec.calls.push_back("poll"); },
		[] { g_rec.calls.push_back("frame rate"); },
	};

	class CountersTest : public testing::Test
	{
	protected:
		// The hooks must be in place before UpdateVSyncRate, which calls the frame-rate hook; that
		// setup call is then dropped from the record. Starting at the odd cycle 1001 puts the
		// counters off a tick boundary, so tests round down: at 2 cycles a count the base is 1000.
		// Tests with a table of rows call this again to start each row fresh.
		void SetUp() override
		{
			ResetMachine();
			g_rec = {};
			SetEEFrameHooks(&kHooks);
			std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
			cpuRegs.cycleCount = 1001;
			rcntInit();
			EETest::SetVideoMode(GS_VideoMode::NTSC);
			gsIsInterlaced = true;
			UpdateVSyncRate(true);
			g_rec.calls.clear();
		}
		void TearDown() override
		{
			// The hook table is a global pointer that would otherwise outlast the test, as would
			// the video mode the test set.
			SetEEFrameHooks(nullptr);
			EETest::ClearVideoMode();
		}

		// The delta is signed and is widened before the addition, so a negative one works by
		// wraparound: a start of 5000 with a delta of -4 gives 4996.
		static u64 Due() { return nextStartCounter + static_cast<u64>(static_cast<s64>(nextDeltaCounter)); }

		// Runs every counter event due up to `cycle`, each at the cycle it asked for.
		static void RunTo(u64 cycle)
		{
			// The iteration cap ends the loop if events keep asking for a cycle that is already
			// reached, as a delta of 0 does.
			for (int i = 0; i < 1000000 && Due() <= cycle; i++)
			{
				// An overdue event runs at the present cycle, because taking the maximum keeps the
				// clock from moving backwards.
				cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, Due());
				rcntUpdate();
			}
			// The clock lands exactly on `cycle` with no further update, so a later register read
			// has to catch the count up itself. The assignment is unconditional: callers must pass
			// a cycle that is not before the present one.
			cpuRegs.cycleCount = cycle;
		}

		// Runs counter events until `sync` enters `phase`; the cycle it did.
		static u64 RunUntil(const SyncCounter& sync, u32 phase)
		{
			// What counts is entering the phase, not being in it. If `sync` is in `phase` at the
			// call, the loop runs on to the next entry, so two calls in a row for the same phase
			// end one full period apart.
			for (int i = 0; i < 1000000; i++)
			{
				cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, Due());
				const u32 before = sync.phase;
				rcntUpdate();
				if (sync.phase == phase && before != phase)
					return cpuRegs.cycleCount;
			}
			ADD_FAILURE() << "the phase never came";
			return 0;
		}
	};

	// ---- video timing -------------------------------------------------------------------------------

	// Checks every line of a table video_timing.py wrote against the timing the counters compute;
	// a table of user rates leads each line with the NTSC rate set. The number of lines read.
	int CheckTimingTable(const char* path, bool user_rates)
	{
		// A table that cannot be opened fails here and also gives 0 rows, so the caller's row
		// count fails too.
		std::ifstream table(path);
		EXPECT_TRUE(table) << path;
		const float default_ntsc = EmuConfig.GS.FramerateNTSC;
		std::string line;
		int rows = 0;
		while (std::getline(table, line))
		{
			std::istringstream in(line);
			float ntsc_rate = default_ntsc;
			if (user_rates)
				in >> ntsc_rate;
			u32 mode, interlaced, bios_interlaced;
			// The rate is read as text and converted with strtod, which also accepts hexadecimal
			// floats. It has to arrive exact to the last bit, since it is compared with EXPECT_EQ
			// and no tolerance.
			std::string rate;
			VideoTiming want{};
			in >> mode >> interlaced >> bios_interlaced >> rate >> want.timed_mode >> want.field_visible >> want.field_blank >>
				want.flip_delay >> want.line_error >> want.line_visible >> want.line_blank >> want.frame_lines;
			EXPECT_TRUE(in) << line;
			// A malformed line ends the loop instead of returning, so the default NTSC rate is
			// still restored below.
			if (!in)
				break;
			want.frame_rate = std::strtod(rate.c_str(), nullptr);

			// All the inputs have to be set before UpdateVSyncRate computes the timing from them.
			// The mode's interlace setting and `gsIsInterlaced` are separate inputs and vary
			// independently in the table.
			EmuConfig.GS.FramerateNTSC = ntsc_rate;
			EETest::SetVideoMode(static_cast<GS_VideoMode>(mode), interlaced != 0);
			gsIsInterlaced = bios_interlaced != 0;
			UpdateVSyncRate(true);
			const VideoTiming& t = video_timing;
			SCOPED_TRACE(line);
			EXPECT_EQ(t.frame_rate, want.frame_rate);
			// A frame is two fields, so the vertical frequency is twice the frame rate: 29.97
			// frames give 59.94 Hz.
			EXPECT_EQ(GetVerticalFrequency(), want.frame_rate * 2);
			EXPECT_EQ(t.timed_mode, want.timed_mode);
			EXPECT_EQ(t.field_visible, want.field_visible);
			EXPECT_EQ(t.field_blank, want.field_blank);
			EXPECT_EQ(t.flip_delay, want.flip_delay);
			EXPECT_EQ(t.line_error, want.line_error);
			EXPECT_EQ(t.line_visible, want.line_visible);
			EXPECT_EQ(t.line_blank, want.line_blank);
			EXPECT_EQ(t.frame_lines, want.frame_lines);
			rows++;
		}
		EmuConfig.GS.FramerateNTSC = default_ntsc;
		return rows;
	}

	TEST_F(CountersTest, EveryModeIsTimedAsTheIndependentComputationSays)
	{
		// The row count is part of the check: a table cut short would otherwise pass on the lines
		// it still has. 13 * 4 is 52 rows.
		EXPECT_EQ(CheckTimingTable(QUOREL_VIDEO_TIMING_TABLE, false), 13 * 4);
	}

	// At these rates the rounding error of a scanline or of a field sits just at the carry into a
	// whole cycle, where a rule off by one sixteenth of the error moves a length by one cycle.
	TEST_F(CountersTest, UserRatesWhoseRoundingErrorCarriesIntoAWholeCycle)
	{
		EXPECT_EQ(CheckTimingTable(QUOREL_VIDEO_TIMING_USER_RATES, true), 3 * 2 * 4);
	}

	TEST_F(CountersTest, NtscAtTheDefaultSettingsAndItsReports)
	{
		EETest::SetVideoMode(GS_VideoMode::NTSC, true);
		gsIsInterlaced = true;
		UpdateVSyncRate(true);
		EXPECT_NEAR(GetVerticalFrequency(), 59.94, 1e-5);
		EXPECT_EQ(video_timing.frame_lines, 525u);
		EXPECT_STREQ(ReportVideoMode(), "NTSC");
		EXPECT_STREQ(ReportInterlaceMode(), "Interlaced (Field)");
		// SMODE2's FFMD bit changes the report from field to frame while the output stays
		// interlaced.
		gsRegs().SMODE2 = SMODE2_FFMD;
		EXPECT_STREQ(ReportInterlaceMode(), "Interlaced (Frame)");

		// Progressive NTSC has its own rate and line count: 526 lines a frame, two fields of 263,
		// where the interlaced frame has 525, or 262.5 a field.
		EETest::SetVideoMode(GS_VideoMode::NTSC, false);
		gsIsInterlaced = false;
		UpdateVSyncRate(true);
		EXPECT_NEAR(GetVerticalFrequency(), 59.83, 1e-5);
		EXPECT_EQ(video_timing.frame_lines, 526u);
		EXPECT_STREQ(ReportInterlaceMode(), "Progressive");

		// SYNCV bit 0 alone, or CMOD alone, is not an interlaced output.
		gsRegs().SMODE1 = 2ull << 13;
		EXPECT_STREQ(ReportInterlaceMode(), "Progressive");
	}

	TEST_F(CountersTest, ModeChangesAreLoggedWithUnknownModesAndUserRates)
	{
		struct Row
		{
			GS_VideoMode mode;
			float ntsc_rate;
			bool unknown_error;
			bool user_rate_line;
		};
		// The user-rate line is expected where the mode reads a rate that differs from its
		// default. The second row sets NTSC to 60 and logs it; the third has the same 60 but a PAL
		// mode, and logs nothing of it.
		const Row rows[] = {
			{GS_VideoMode::NTSC, 59.94f, false, false},
			{GS_VideoMode::NTSC, 60.0f, false, true},
			{GS_VideoMode::PAL, 60.0f, false, false}, // a PAL mode reads the PAL rate
			{GS_VideoMode::Unknown, 59.94f, true, false},
			{static_cast<GS_VideoMode>(12), 59.94f, true, false},
		};
		for (const Row& row : rows)
		{
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					EmuConfig.GS.FramerateNTSC = row.ntsc_rate;
					EETest::SetVideoMode(row.mode);
					UpdateVSyncRate(true);
					return 0;
				});
			SCOPED_TRACE(static_cast<int>(row.mode));
			ASSERT_EQ(out.exitCode, 0);
			// Comparing the search result with the row's flag checks both ways: the message must
			// appear where it is expected and be absent everywhere else.
			EXPECT_EQ(out.output.find("WEXLO-Counters: Unknown video mode detected") != std::string::npos, row.unknown_error)
				<< out.output;
			EXPECT_EQ(
				out.output.find("  ... with user configured refresh rate: 60.00 Hz") != std::string::npos, row.user_rate_line)
				<< out.output;
			EXPECT_NE(out.output.find("UpdateVSyncRate: Mode Changed to "), std::string::npos) << out.output;
		}
	}

	// ---- gates ----------------------------------------------------------------------------------

	TEST_F(CountersTest, EachGateModeOnBothBlanks)
	{
		struct Row
		{
			bool vertical;
			u32 gate_mode;
		};
		for (const Row row :
			{Row{true, 0}, Row{true, 1}, Row{true, 2}, Row{true, 3}, Row{false, 0}, Row{false, 1}, Row{false, 2}, Row{false, 3}})
		{
			SetUp();
			SCOPED_TRACE(testing::Message() << (row.vertical ? "vertical" : "horizontal") << " gate mode " << row.gate_mode);
			// The vertical gate closes at the GS blank, the first phase after rendering, and the
			// horizontal one at its single blank phase. The reference follows the live counter
			// through the updates below.
			const SyncCounter& sync = row.vertical ? vsyncCounter : hsyncCounter;
			const u32 blank_phase = row.vertical ? SYNC_GSBLANK : SYNC_BLANK;
			// The vertical case needs the slow clock: at 2 cycles a count the 16-bit counter wraps
			// after 131072 cycles, well short of a field. The horizontal case takes the fast one
			// so that a few counts fit inside a blank.
			const u32 rate = row.vertical ? 512 : 2;
			const u64 mask = ~static_cast<u64>(rate - 1);
			// Starting at the beginning of rendering means the gate is open when the mode is
			// written, and the next edge it meets is the blank's start.
			RunUntil(sync, SYNC_RENDER);
			const u64 base = cpuRegs.cycleCount & mask;
			Write32(MODE0, kEnable | kGate | (row.vertical ? kVsync : 0) | (row.gate_mode << 4) | (row.vertical ? 2 : 0));

			const u64 start = RunUntil(sync, blank_phase);
			// Gate mode 0 stops the count during the blank, 1 restarts it at the blank's start, 2
			// at its end, and 3 at both. Modes 1 to 3 go on counting through the blank.
			const bool resets_at_start = row.gate_mode == 1 || row.gate_mode == 3;
			const bool resets_at_end = row.gate_mode == 2 || row.gate_mode == 3;
			const u32 at_start = Read32(COUNT0);
			EXPECT_EQ(at_start, resets_at_start ? 0u : static_cast<u32>((start - base) / rate));

			// Three counts and one cycle into the blank: long enough to tell a held count from a
			// running or a restarted one.
			const u64 mid = start + 3 * rate + 1;
			RunTo(mid);
			const u32 in_blank = Read32(COUNT0);
			if (row.gate_mode == 0)
				EXPECT_EQ(in_blank, at_start) << "held while the blank lasts";
			else if (resets_at_start)
				EXPECT_EQ(in_blank, 3u);
			else
				EXPECT_EQ(in_blank, static_cast<u32>((mid - base) / rate));

			const u64 end = RunUntil(sync, SYNC_RENDER);
			const u64 after = end + 5 * rate + 1;
			RunTo(after);
			// The expected count is measured from the last edge that affected it: the blank's end
			// for modes 2 and 3, its start for mode 1. Mode 0 adds the counts since the end to the
			// value it held.
			u32 want;
			if (resets_at_end)
				want = static_cast<u32>((after - (end & mask)) / rate);
			else if (row.gate_mode == 0)
				want = at_start + static_cast<u32>((after - (end & mask)) / rate);
			else
				want = static_cast<u32>((after - (start & mask)) / rate);
			EXPECT_EQ(Read32(COUNT0), want);
		}
	}

	// ---- targets and overflows -------------------------------------------------------------------

	TEST_F(CountersTest, ZeroReturnRepeatsTheTargetAndTheEqualFlagClearsOnlyByWritingOne)
	{
		// The target goes in before the counter is enabled. With 2 cycles a count, a target of 100
		// is met 200 cycles after the aligned base: written at cycle 1001, the base is 1000 and
		// the match comes at 1200, not at 1199.
		Write32(COMP0, 100);
		Write32(MODE0, kEnable | kZeroReturn | kCmpInt);
		const u64 base = cpuRegs.cycleCount & ~1ull;
		RunTo(base + 199);
		EXPECT_FALSE(Raised(9));
		RunTo(base + 200);
		EXPECT_TRUE(Raised(9));
		EXPECT_EQ(Read32(MODE0) & RcntMode::EqualFlag, RcntMode::EqualFlag);
		EXPECT_EQ(Read32(COUNT0), 0u) << "restarted at count - target";

		// Writing 0 to the flag's bit leaves it: the next period raises nothing.
		ClearIntc();
		Write32(MODE0, kEnable | kZeroReturn | kCmpInt);
		const u64 again = cpuRegs.cycleCount & ~1ull;
		RunTo(again + 200);
		// The interrupt comes with the equal flag going from 0 to 1. The count does reach the
		// target and restart, as the zero below shows, but the flag is still set and so no line is
		// raised.
		EXPECT_FALSE(Raised(9));
		EXPECT_EQ(Read32(MODE0) & RcntMode::EqualFlag, RcntMode::EqualFlag);
		EXPECT_EQ(Read32(COUNT0), 0u);

		// Writing 1 clears it, and the next period raises the interrupt again.
		Write32(MODE0, kEnable | kZeroReturn | kCmpInt | RcntMode::EqualFlag);
		EXPECT_EQ(Read32(MODE0) & RcntMode::EqualFlag, 0u);
		const u64 cleared = cpuRegs.cycleCount & ~1ull;
		RunTo(cleared + 199);
		EXPECT_FALSE(Raised(9));
		RunTo(cleared + 200);
		EXPECT_TRUE(Raised(9));
	}

	TEST_F(CountersTest, WithoutZeroReturnTheCountRunsOnAndOverflows)
	{
		Write32(COMP0, 100);
		Write32(MODE0, kEnable | kCmpInt | kOvfInt);
		const u64 base = cpuRegs.cycleCount & ~1ull;
		RunTo(base + 200);
		EXPECT_TRUE(Raised(9));
		// TARGET_PASSED is a mark kept inside the stored target, above the 16-bit value. While it
		// is there the count cannot match the target.
		EXPECT_EQ(counters[0].target, 100u | TARGET_PASSED);
		// The target and the overflow interrupts share bit 9, so the first has to be cleared for
		// the second to be seen.
		ClearIntc();
		// 2 * 0xFFFF is 131070 cycles, the last full count; two cycles more wrap the count to 0
		// and raise the overflow.
		RunTo(base + 2 * 0xFFFF);
		EXPECT_EQ(Read32(COUNT0), 0xFFFFu);
		EXPECT_FALSE(Raised(9)) << "a passed target does not match again";
		RunTo(base + 2 * 0x10000);
		EXPECT_TRUE(Raised(9));
		EXPECT_EQ(Read32(COUNT0), 0u);
		EXPECT_EQ(Read32(MODE0) & RcntMode::OverflowFlag, RcntMode::OverflowFlag);
		EXPECT_EQ(counters[0].target, 100u) << "the overflow lets the target match again";
	}

	TEST_F(CountersTest, ACountWrittenEqualToTheTargetDoesNotMatchUntilAnOverflow)
	{
		Write32(COMP0, 50);
		Write32(MODE0, kEnable | kCmpInt);
		Write32(COUNT0, 50);
		const u64 base = cpuRegs.cycleCount & ~1ull;
		EXPECT_EQ(counters[0].target, 50u | TARGET_PASSED);
		// The register read hides the mark that the stored target carries.
		EXPECT_EQ(Read32(COMP0), 50u);
		RunTo(base + 20);
		EXPECT_EQ(Read32(COUNT0), 60u);
		EXPECT_FALSE(Raised(9));
		// From 50 the wrap is 65486 counts away, or 130972 cycles. It raises nothing because the
		// overflow interrupt is not enabled, but it removes the mark, so the count matches when it
		// gets to 50 again 100 cycles later.
		RunTo(base + 2 * (0x10000 - 50));
		EXPECT_EQ(Read32(COUNT0), 0u);
		EXPECT_FALSE(Raised(9));
		RunTo(base + 2 * (0x10000 - 50) + 100);
		EXPECT_TRUE(Raised(9));
		EXPECT_EQ(Read32(COUNT0), 50u);
	}

	TEST_F(CountersTest, HblankClockedCountersStepOnlyAtHblankStart)
	{
		Write32(MODE1, kEnable | 3);
		for (int i = 0; i < 5; i++)
			RunUntil(hsyncCounter, SYNC_BLANK);
		EXPECT_EQ(Read32(COUNT1), 5u);
		// One cycle before the horizontal blank ends, the read has to leave the count alone: time
		// that has passed means nothing to this clock, and only the blank's start adds to it.
		RunTo(cpuRegs.cycleCount + video_timing.line_blank - 1);
		EXPECT_EQ(Read32(COUNT1), 5u) << "catching up adds nothing";
		RunUntil(hsyncCounter, SYNC_BLANK);
		EXPECT_EQ(Read32(COUNT1), 6u);

		// Gated off by a vertical gate in mode 0 for the whole vertical blank.
		Write32(MODE1, kEnable | kGate | kVsync | 3);
		Write32(COUNT1, 0);
		RunUntil(vsyncCounter, SYNC_GSBLANK);
		const u32 at_blank = Read32(COUNT1);
		// The count holds one field's visible lines, so a large value proves the gate was open
		// until the blank. Without this check a counter that never counted would pass the next
		// comparison.
		EXPECT_GT(at_blank, 200u);
		RunUntil(vsyncCounter, SYNC_RENDER);
		EXPECT_EQ(Read32(COUNT1), at_blank);
		RunUntil(hsyncCounter, SYNC_BLANK);
		EXPECT_EQ(Read32(COUNT1), at_blank + 1);
	}

	TEST_F(CountersTest, AMissedTargetAsksForFourCyclesAndAnOverdueEventForNone)
	{
		Write32(COMP0, 100);
		Write32(MODE0, kEnable | kZeroReturn | kCmpInt);
		// 2000 cycles are 1000 counts, but one update handles one match, so it takes off a single
		// target and leaves 900. That is still past the target, so the next event is asked for
		// only 4 cycles later.
		cpuRegs.cycleCount += 2 * 1000; // a long gap without counter events
		rcntUpdate();
		EXPECT_EQ(counters[0].count, 900u);
		EXPECT_EQ(nextDeltaCounter, 4);
		// Each of these events takes off another 100 while its 4 cycles add 2 counts, so nine of
		// them bring 900 down to about 18 and twelve are enough.
		RunTo(cpuRegs.cycleCount + 4 * 12);
		EXPECT_LT(counters[0].count, 100u) << "the pending events work the count down";

		// The counter is turned off so that its own request for 4 cycles cannot hide what the
		// overdue sync phases ask for.
		Write32(MODE0, 0);
		cpuRegs.cycleCount += 3 * (video_timing.line_visible + video_timing.line_blank);
		rcntUpdate();
		EXPECT_EQ(nextDeltaCounter, 0) << "a phase end already past is due now, not before now";
	}

	// ---- fields --------------------------------------------------------------------------------

	TEST_F(CountersTest, ARunOfFieldsRaisesItsInterruptsAtTheComputedCycles)
	{
		// The run is measured from the start of a visible field; clearing the status drops what
		// was raised on the way there. The four counters then each get a different clock, so one
		// run covers all of them.
		const u64 e0 = RunUntil(vsyncCounter, SYNC_RENDER);
		ClearIntc();
		Write32(COMP0, 1000);
		Write32(MODE0, kEnable | kCmpInt);
		Write32(0x10000820, 1000);
		Write32(MODE1, kEnable | kCmpInt | 1);
		Write32(COMP2, 1000);
		Write32(MODE2, kEnable | kCmpInt | 2);
		Write32(COMP3, 5);
		Write32(MODE3, kEnable | kCmpInt | 3);

		const u64 frames = g_FrameCount;
		std::map<int, u64> first;
		std::vector<u64> hblank_starts;
		int vblank_ends = 0;
		// Each pass runs one event and compares the phases before and after it, so an edge is
		// recorded at the exact cycle of its event. The status is not cleared inside the loop, so
		// the map keeps the first cycle at which each bit was seen.
		while (vblank_ends < 2)
		{
			cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, Due());
			const u32 h = hsyncCounter.phase, v = vsyncCounter.phase;
			rcntUpdate();
			if (h != SYNC_BLANK && hsyncCounter.phase == SYNC_BLANK)
				hblank_starts.push_back(cpuRegs.cycleCount);
			if (v == SYNC_BLANK && vsyncCounter.phase == SYNC_RENDER)
				vblank_ends++;
			for (int bit : {2, 3, 9, 10, 11, 12})
				if (Raised(bit) && !first.count(bit))
					first[bit] = cpuRegs.cycleCount;
		}
		// This has to be an ASSERT, since the fifth element is read below.
		ASSERT_GE(hblank_starts.size(), 5u);
		const VideoTiming& t = video_timing;
		EXPECT_EQ(first[2], e0 + t.field_visible);
		EXPECT_EQ(first[3], e0 + t.field_visible + t.field_blank);
		// Counts fall on multiples of the clock's period, so each prediction starts from `e0`
		// rounded down: for counter 2 that is 512000 cycles after the last multiple of 512.
		// Counter 3 has a target of 5 and matches on the fifth horizontal blank.
		EXPECT_EQ(first[9], (e0 & ~1ull) + 2 * 1000);
		EXPECT_EQ(first[10], (e0 & ~31ull) + 32 * 1000);
		EXPECT_EQ(first[11], (e0 & ~511ull) + 512 * 1000);
		EXPECT_EQ(first[12], hblank_starts[4]);
		EXPECT_EQ(g_FrameCount, frames + 2);
	}

	TEST_F(CountersTest, TheFieldBitAndTheGsInterruptsFollowTheOutputAndTheMasks)
	{
		struct Row
		{
			bool interlaced;
			u64 imr;
			bool gs_interrupt;
		};
		for (const Row row : {Row{true, 0, true}, Row{false, 0, true}, Row{true, IMR_VSMSK | IMR_HSMSK, false}})
		{
			SetUp();
			SCOPED_TRACE(testing::Message() << row.interlaced << " " << row.imr);
			EETest::SetVideoMode(GS_VideoMode::NTSC, row.interlaced);
			gsRegs().IMR = row.imr;
			RunUntil(vsyncCounter, SYNC_RENDER);
			std::vector<bool> fields;
			for (int i = 0; i < 3; i++)
			{
				// Both status bits and the interrupt line are cleared in every round, so a value
				// left from the previous field cannot satisfy the checks.
				gsRegs().CSR &= ~(CSR_VSINT | CSR_HSINT);
				ClearIntc();
				RunUntil(vsyncCounter, SYNC_BLANK); // the GS blank ends: the field flips
				fields.push_back((gsRegs().CSR & CSR_FIELD) != 0);
				// The masks hold back the interrupt line but not the CSR bit, which is expected in
				// all three rows.
				EXPECT_EQ(gsRegs().CSR & CSR_VSINT, CSR_VSINT);
				EXPECT_EQ(Raised(INTC_GS), row.gs_interrupt);
			}
			if (row.interlaced)
				EXPECT_NE(fields[0], fields[1]) << "interlaced fields alternate";
			else
				EXPECT_EQ(fields, (std::vector<bool>{true, true, true}));
			gsRegs().CSR &= ~CSR_HSINT;
			ClearIntc();
			RunUntil(hsyncCounter, SYNC_BLANK);
			EXPECT_EQ(gsRegs().CSR & CSR_HSINT, CSR_HSINT);
			EXPECT_EQ(Raised(INTC_GS), row.gs_interrupt);
		}
	}

	TEST_F(CountersTest, TheFrameTasksRunInOrderAndAnInterruptionLeavesTheCpu)
	{
		// The lambda cannot capture, so its tally is static; it is set to 0 because a static keeps
		// its value if the test is run again in the same process.
		static int exits;
		exits = 0;
		R5900cpu fake = intCpu;
		fake.ExitExecution = [] { exits++; };
		R5900cpu* const saved = Cpu;
		// `fake` is a local, so Cpu has to be put back before the test returns; TearDown does not
		// do it. The checks in between are EXPECTs, which do not leave the function early.
		Cpu = &fake;

		RunUntil(vsyncCounter, SYNC_GSBLANK);
		EXPECT_THAT(g_rec.calls, testing::ElementsAre("vsync", "throttle", "poll"));
		EXPECT_EQ(exits, 0);

		g_rec.calls.clear();
		// An interrupted field skips the throttle but still polls, and it leaves the CPU's
		// execution once.
		g_rec.interrupted = true;
		RunUntil(vsyncCounter, SYNC_GSBLANK);
		EXPECT_THAT(g_rec.calls, testing::ElementsAre("vsync", "poll"));
		EXPECT_EQ(exits, 1);
		Cpu = saved;
	}

	TEST_F(CountersTest, SintSuppressesTheInterruptsGatesAndIopNotificationsOnly)
	{
		gsRegs().SMODE1 |= SMODE1_SINT;
		RunUntil(vsyncCounter, SYNC_RENDER);
		Write32(MODE0, kEnable | kGate | kVsync | (1 << 4) | 2); // reset at vertical-blank start
		ClearIntc();
		// The IOP's counter 1 counts the horizontal blanks it is told of.
		psxRcntInit();
		psxRcntWmode16(1, 0x100);
		std::memset(&iopHw[IopIntc::I_STAT], 0, 4);
		gsRegs().CSR = 0;
		g_rec.calls.clear();
		const u64 frames = g_FrameCount;
		// The count should run from here through the whole field. Had the gate worked, the count
		// would start again at the vertical blank and come out smaller.
		const u64 base = cpuRegs.cycleCount & ~511ull;
		RunUntil(vsyncCounter, SYNC_GSBLANK);
		RunUntil(vsyncCounter, SYNC_RENDER);
		EXPECT_EQ(IntcStat() & ((1u << 2) | (1u << 3) | (1u << INTC_GS)), 0u);
		EXPECT_EQ(gsRegs().CSR, 0u);
		EXPECT_EQ(IopStat(), 0u);
		EXPECT_EQ(psxRcntRcount16(1), 0u);
		EXPECT_EQ(Read32(COUNT0), static_cast<u32>((cpuRegs.cycleCount - base) / 512)) << "no gate reset";
		// The frame count and the frame tasks go on as usual while the interrupts are suppressed.
		EXPECT_EQ(g_FrameCount, frames + 1);
		EXPECT_THAT(g_rec.calls, testing::ElementsAre("vsync", "throttle", "poll"));

		// Without it the same field notifies the IOP.
		gsRegs().SMODE1 &= ~SMODE1_SINT;
		RunUntil(vsyncCounter, SYNC_GSBLANK);
		RunUntil(vsyncCounter, SYNC_RENDER);
		EXPECT_EQ(IopStat(), (1u << 0) | (1u << 11)) << "the IOP's vertical-blank start and end lines";
		EXPECT_GT(psxRcntRcount16(1), 200u);
	}

	TEST_F(CountersTest, AFullMotionVideoSwitchesTheAspectRatioForAsLongAsItPlays)
	{
		EmuConfig.GS.AspectRatio = AspectRatioType::R4_3;
		EmuConfig.GS.FMVAspectRatioSwitch = FMVAspectRatioSwitchType::R16_9;
		EmuConfig.RuntimeAspectRatio = AspectRatioType::R4_3;
		FMVstarted = false;
		EnableFMV = true;
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				RunUntil(vsyncCounter, SYNC_GSBLANK);
				// Each failing step returns its own code, so the exit code tells which stage went
				// wrong. At the first field the request in EnableFMV must have been consumed and
				// the ratio switched.
				if (EnableFMV || EmuConfig.RuntimeAspectRatio != AspectRatioType::R16_9)
					return 1;
				// Still playing while pictures are decoded.
				FMVstarted = true;
				eecount_on_last_vdec = static_cast<u32>(cpuRegs.cycleCount);
				RunUntil(vsyncCounter, SYNC_GSBLANK);
				if (!FMVstarted || EmuConfig.RuntimeAspectRatio != AspectRatioType::R16_9)
					return 2;
				// Sixty million cycles without a picture end it.
				eecount_on_last_vdec = static_cast<u32>(cpuRegs.cycleCount) - 60000001u;
				RunUntil(vsyncCounter, SYNC_GSBLANK);
				return !FMVstarted && EmuConfig.RuntimeAspectRatio == AspectRatioType::R4_3 ? 0 : 3;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("FMV started"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("FMV ended"), std::string::npos) << out.output;
		EXPECT_EQ(out.output.find("FMV Switch"), std::string::npos) << "no renderer switch without the game fix";
	}

	// ---- re-timing -------------------------------------------------------------------------------

	TEST_F(CountersTest, AChangedSmode1RetimesWithoutMovingThePhaseEnds)
	{
		gsRegs().SYNCV = 1;
		RunTo(cpuRegs.cycleCount + 12345);
		// The end of the phase now running is its start plus its length. A re-timing has to keep
		// this sum, or the event already scheduled for it would move.
		const u64 vend = vsyncCounter.start_cycle + vsyncCounter.phase_length;
		const u64 hend = hsyncCounter.start_cycle + hsyncCounter.phase_length;
		const VideoTiming before = video_timing;
		g_rec.calls.clear();

		vtlb_memWrite<u64>(0xA0000000u | 0x12000010, 0); // CMOD off: progressive
		EXPECT_NE(video_timing.field_blank, before.field_blank);
		EXPECT_EQ(vsyncCounter.start_cycle + vsyncCounter.phase_length, vend);
		EXPECT_EQ(hsyncCounter.start_cycle + hsyncCounter.phase_length, hend);
		EXPECT_THAT(g_rec.calls, testing::ElementsAre("frame rate"));

		const VideoTiming after = video_timing;
		const SyncCounter v = vsyncCounter;
		// Writing back the values already held must not re-time anything, and the hook record
		// would show a second "frame rate" if it did.
		vtlb_memWrite<u64>(0xA0000000u | 0x12000010, 0);
		vtlb_memWrite<u64>(0xA0000000u | 0x12000020, gsRegs().SMODE2);
		EXPECT_EQ(std::memcmp(&after, &video_timing, sizeof(after)), 0);
		EXPECT_EQ(v.start_cycle, vsyncCounter.start_cycle);
		EXPECT_THAT(g_rec.calls, testing::ElementsAre("frame rate")) << "an unchanged value re-times nothing";

		// CMOD is 2 again and SYNCV still has bit 0, so the timing returns to exactly what it was.
		// VideoTiming is a double and eight 32-bit values, 40 bytes without padding, which makes
		// memcmp a fair comparison.
		vtlb_memWrite<u64>(0xA0000000u | 0x12000010, 2ull << 13);
		EXPECT_EQ(std::memcmp(&before, &video_timing, sizeof(before)), 0);
		EXPECT_EQ(vsyncCounter.start_cycle + vsyncCounter.phase_length, vend);
	}

	// ---- save state ------------------------------------------------------------------------------

	std::vector<u8> SaveCounters()
	{
		// rcntFreeze serves both directions; the kind of state object decides whether it writes
		// the section or reads it.
		std::vector<u8> buffer;
		memSavingState state(buffer);
		EXPECT_TRUE(state.rcntFreeze());
		return buffer;
	}

	bool LoadCounters(std::vector<u8> buffer)
	{
		memLoadingState state(buffer);
		return state.rcntFreeze();
	}

	template <typename T>
	T At(const std::vector<u8>& b, size_t off)
	{
		T v;
		// Offsets count from the end of the 32-byte name that opens the section. The copy is
		// needed because some fields are unaligned: the 64-bit value at 180 is not on a multiple
		// of 8.
		std::memcpy(&v, b.data() + 32 + off, sizeof(T));
		return v;
	}

	TEST_F(CountersTest, TheSectionHasItsLayoutAndRoundTrips)
	{
		Write32(COMP0, 300);
		Write32(MODE0, kEnable | kCmpInt);
		counters[1].hold = 0x1234;
		RunTo(cpuRegs.cycleCount + 100000);
		gsIsInterlaced = true;
		const std::vector<u8> saved = SaveCounters();
		// The 233 bytes are four counters of 32 (128), two sync counters of 24 (176), the delta
		// (180), its start (188), the 40-byte timing (228), the video mode (232) and one interlace
		// byte.
		ASSERT_EQ(saved.size(), 32u + 233u);
		EXPECT_STREQ(reinterpret_cast<const char*>(saved.data()), "eeCounters");
		EXPECT_EQ(At<u32>(saved, 4), counters[0].mode);
		EXPECT_EQ(At<u32>(saved, 8), counters[0].target);
		EXPECT_EQ(At<u32>(saved, 32 + 12), 0x1234u);
		EXPECT_EQ(At<u32>(saved, 32 + 20), 10u);
		EXPECT_EQ(At<u64>(saved, 24), counters[0].start_cycle);
		EXPECT_EQ(At<u32>(saved, 128 + 4), 0u) << "reserved";
		EXPECT_EQ(At<u64>(saved, 128 + 8), hsyncCounter.start_cycle);
		EXPECT_EQ(At<u32>(saved, 128 + 16), hsyncCounter.phase_length);
		EXPECT_EQ(At<u64>(saved, 152 + 8), vsyncCounter.start_cycle);
		EXPECT_EQ(At<s32>(saved, 176), nextDeltaCounter);
		EXPECT_EQ(At<u64>(saved, 180), nextStartCounter);
		EXPECT_EQ(At<double>(saved, 188), video_timing.frame_rate);
		EXPECT_EQ(At<u32>(saved, 188 + 36), video_timing.frame_lines);
		EXPECT_EQ(At<u32>(saved, 228), static_cast<u32>(GS_VideoMode::NTSC));
		EXPECT_EQ(At<u8>(saved, 232), 1u);

		const RootCounter c0 = counters[0];
		const SyncCounter h = hsyncCounter, v = vsyncCounter;
		// The live state is reset first, so what matches afterwards must have come from the load.
		rcntInit();
		gsIsInterlaced = false;
		ASSERT_TRUE(LoadCounters(saved));
		EXPECT_EQ(std::memcmp(&c0, &counters[0], sizeof(c0)), 0);
		EXPECT_EQ(counters[1].hold, 0x1234u);
		EXPECT_EQ(h.start_cycle, hsyncCounter.start_cycle);
		EXPECT_EQ(v.phase_length, vsyncCounter.phase_length);
		EXPECT_EQ(gsVideoMode, GS_VideoMode::NTSC);
		EXPECT_TRUE(gsIsInterlaced);

		// A short section changes nothing.
		rcntInit();
		const RootCounter fresh = counters[0];
		EXPECT_FALSE(LoadCounters(std::vector<u8>(saved.begin(), saved.end() - 1)));
		EXPECT_EQ(std::memcmp(&fresh, &counters[0], sizeof(fresh)), 0);
	}

	TEST_F(CountersTest, AHostileStateNeitherDividesByZeroNorRaisesAnyLine)
	{
		std::vector<u8> state = SaveCounters();
		// Writes a 32-bit value at an offset within the body, past the 32-byte name. Counter n
		// starts at n * 32, with its mode at +4, target at +8, rate at +16 and interrupt bit at
		// +20.
		auto put = [&](size_t off, u32 v) { std::memcpy(state.data() + 32 + off, &v, 4); };
		put(0 * 32 + 16, 0); // rate 0
		put(0 * 32 + 4, kEnable | kCmpInt | kOvfInt);
		put(1 * 32 + 16, 3); // not a power of two
		put(1 * 32 + 4, kEnable | kZeroReturn | kCmpInt);
		put(2 * 32 + 4, 0xFFFFFFFF); // every mode bit
		put(3 * 32 + 20, 99);        // an interrupt line that does not exist
		put(3 * 32 + 4, kEnable | kCmpInt);
		put(3 * 32 + 8, 0);
		put(128, 7); // phases outside 0 .. 2
		put(152, 0xFFFFFFFF);
		ASSERT_TRUE(LoadCounters(state));
		EXPECT_EQ(counters[3].intc_bit, 12u) << "a counter keeps its wiring";
		// Three fields make all the counters and both sync phases run on the altered values, and
		// the reads that follow make each counter catch up once more.
		RunTo(cpuRegs.cycleCount + 3 * (video_timing.field_visible + video_timing.field_blank));
		for (int i = 0; i < 4; i++)
			(void)Read32(RCNT_BASE + i * RCNT_STRIDE);
		EXPECT_EQ(vsyncCounter.phase < 3 && hsyncCounter.phase < 2, true);
		// The lines allowed are the GS's bit 0, the vertical blank's 2 and 3, and the counters' 9
		// to 12; any other bit means that a value from the state chose the line.
		EXPECT_EQ(IntcStat() & ~((1u << 2) | (1u << 3) | (1u << 0) | (0xFu << 9)), 0u);
	}
} // namespace
