// The IOP root counters driven the way the IOP core and the EE's video timing drive them: the cycle
// counter moved, the event test run when the next counter event falls due, the register page's reads
// and writes and the blank edges called; with the real SPU2 core pacing a DMA transfer, and the USB
// and DEV9 ticks replaced by recorders at link time (--wrap), so that the calls can be seen.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "spu2/Defs.h"
#include "spu2/Spu2.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/IopDma.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace
{
	using namespace IopTest;

	struct Ticks
	{
		std::vector<u32> usb;   // USBasync's cycles
		std::vector<u64> usbAt; // the IOP cycle of each
		std::vector<u32> dev9;  // DEV9async's cycles
	};
	Ticks g_ticks;
} // namespace

// The library's calls of the two ticks reach these instead of the devices.
void RecordUsbAsync(u32 cycles) asm("__wrap__Z8USBasyncj");
void RecordUsbAsync(u32 cycles)
{
	g_ticks.usb.push_back(cycles);
	g_ticks.usbAt.push_back(psxRegs.cycle);
}
void RecordDev9Async(u32 cycles) asm("__wrap__Z9DEV9asyncj");
void RecordDev9Async(u32 cycles)
{
	g_ticks.dev9.push_back(cycles);
}

namespace
{
	constexpr u64 kTargetOff = 1ull << 36;
	constexpr u32 kIrqRequest = 0x400, kTargetReached = 0x800, kOverflowReached = 0x1000, kStopped = 0x8000;

	u64 NextEvent()
	{
		return psxNextStartCounter + static_cast<u64>(static_cast<s64>(psxNextDeltaCounter));
	}

	// The counter event runs at each cycle it asks for before `cycle`, then the event test runs at
	// `cycle` itself, as an IOP that arrives there late would run it. Returns the counter events run.
	int RunTo(u64 cycle)
	{
		int updates = 0;
		for (int bound = 0;; bound++)
		{
			const u64 due = NextEvent();
			if (due >= cycle)
				break;
			if (bound == 1000000)
			{
				ADD_FAILURE() << "the counter event stays due at cycle " << psxRegs.cycle;
				return updates;
			}
			psxRegs.cycle = std::max(due, psxRegs.cycle);
			const u64 before = psxNextStartCounter;
			iopEventTest();
			updates += psxNextStartCounter != before;
		}
		psxRegs.cycle = cycle;
		const u64 before = psxNextStartCounter;
		const bool due = NextEvent() <= cycle;
		iopEventTest();
		return updates + (due && psxNextStartCounter != before);
	}

	class IopCounters : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			std::memset(_spu2mem, 0, sizeof(_spu2mem));
			std::memset(static_cast<void*>(Cores), 0, sizeof(Cores));
			Cores[0].Init(0);
			Cores[1].Init(1);
			lClocks = 0;
			psxRegs.cycle = 0;
			psxRegs.CP0[IopCop0::Status] = 0;
			hBlanking = vBlanking = 0;
			psxRcntInit();
			SetHw32(IopIntc::I_STAT, 0);
			g_ticks = {};
		}
	};

	// One step of a scenario: the event test runs up to `cycle`, then the action; then the checks of
	// counter `n` that are given.
	struct Step
	{
		const char* what;
		u64 cycle;
		std::function<void()> act = {};
		std::optional<u32> count = {}; // as the count register reads
		std::optional<u32> mode = {};  // the record's mode
		std::optional<u32> stat = {};  // I_STAT
		std::optional<u64> next = {};  // the next counter event
		bool late = false;             // the event test first runs at `cycle`, however long ago an event fell due
	};

	void Play(int n, const std::vector<Step>& steps)
	{
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.what);
			if (s.late)
			{
				psxRegs.cycle = s.cycle;
				iopEventTest();
			}
			else
			{
				RunTo(s.cycle);
			}
			if (s.act)
				s.act();
			if (s.mode)
			{
				EXPECT_EQ(psxCounters[n].mode, *s.mode) << std::hex;
			}
			if (s.stat)
			{
				EXPECT_EQ(Hw32(IopIntc::I_STAT), *s.stat) << std::hex;
			}
			if (s.next)
			{
				EXPECT_EQ(NextEvent(), *s.next);
			}
			if (s.count)
			{
				EXPECT_EQ(psxRcntRcount32(n), *s.count);
			}
		}
	}

	auto Mode(int n, u32 mode)
	{
		return [=] { n < 3 ? psxRcntWmode16(n, mode) : psxRcntWmode32(n, mode); };
	}
	auto Target(int n, u32 target)
	{
		return [=] { n < 3 ? psxRcntWtarget16(n, target) : psxRcntWtarget32(n, target); };
	}
	void ClearStat()
	{
		SetHw32(IopIntc::I_STAT, 0);
	}

	TEST_F(IopCounters, EachClockSourceAndPrescaler)
	{
		struct Case
		{
			int n;
			u32 mode;
			u32 rate;
		} cases[] = {
			{0, 0, 1},
			{0, 0x100, 3},
			{1, 0, 1},
			{2, 0, 1},
			{2, 0x200, 8},
			{3, 0, 1},
			{4, 0x2000, 8},
			{4, 0x4000, 16},
			{4, 0x6000, 256},
			{5, 0x6000, 256},
			{1, 0x100, psxRcntCountsHBlanks},
			{3, 0x100, psxRcntCountsHBlanks},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "counter " << c.n << " mode " << std::hex << c.mode);
			SetUp();
			psxRegs.cycle = 0x100000;
			Mode(c.n, c.mode)();
			EXPECT_EQ(psxCounters[c.n].rate, c.rate);
			psxRegs.cycle += 256 * 200 + 255;
			const u32 expected = c.rate == psxRcntCountsHBlanks ? 0 : (256 * 200 + 255) / c.rate;
			EXPECT_EQ(psxRcntRcount32(c.n), expected);
		}
	}

	TEST_F(IopCounters, HorizontalBlankCountersCountOnlyBlankStarts)
	{
		Play(1,
			{
				{"counter 1 on horizontal blanks, interrupting at 3 and restarting", 0,
					[]
					{
						Mode(1, 0x118)();
						Target(1, 3)();
					}},
				{"cycles alone do not count", 100000, {}, 0},
				{"two blank starts", 100100,
					[]
					{
						for (int i = 0; i < 2; i++)
						{
							psxHBlankStart();
							psxHBlankEnd();
						}
					},
					2, 0x518, 0},
				{"the third reaches the target", 100200, [] { psxHBlankStart(); }, 0, 0xD18, 0x20},
			});
	}

	TEST_F(IopCounters, ATargetWithResetInterruptsOnceUntilTheModeIsRead)
	{
		Play(0,
			{
				{"reset on target, interrupt on target, target 100", 0,
					[]
					{
						Mode(0, 0x18)();
						Target(0, 100)();
					},
					0, 0x418, 0},
				{"reached late: restarts from the excess", 105, {}, 5, 0xC18, 0x10, 200, true},
				{"", 150, ClearStat, 50},
				{"the second hit raises nothing", 200, {}, 0, 0xC18, 0, 300},
				{"reading the mode gives the reached flag and clears it", 250, [] { EXPECT_EQ(iopMemRead16(0x1F801104), 0xC18); },
					50, 0x418},
				{"the next hit interrupts again", 300, {}, 0, 0xC18, 0x10, 400},
				{"", 350, ClearStat},
				{"a mode write keeps a reached flag that asked for an interrupt", 360, Mode(0, 0x18), 0, 0xC18},
				{"so the next hit raises nothing", 460, {}, 0, 0xC18, 0},
			});
	}

	TEST_F(IopCounters, RepeatAndToggleInterruptOnEverySecondHit)
	{
		Play(0,
			{
				{"reset, interrupt on target, repeat, toggle; target 100", 0,
					[]
					{
						Mode(0, 0xD8)();
						Target(0, 100)();
					},
					0, 0x4D8},
				{"first hit: interrupt, request bit low", 100, {}, 0, 0x8D8, 0x10, 200},
				{"", 150, ClearStat},
				{"second hit: no interrupt, request bit back high", 200, {}, 0, 0xCD8, 0},
				{"third hit interrupts", 300, {}, 0, 0x8D8, 0x10},
				{"", 350, ClearStat},
				{"fourth does not", 400, {}, 0, 0xCD8, 0},
			});
	}

	TEST_F(IopCounters, ACountWrittenAboveTheTargetDisarmsItUntilTheOverflow)
	{
		Play(0,
			{
				{"target 100, then the count 200", 0,
					[]
					{
						Mode(0, 0x10)();
						Target(0, 100)();
						psxRcntWcount16(0, 200);
						EXPECT_EQ(psxCounters[0].target, kTargetOff | 100);
					},
					200, 0x410, 0},
				{"past the 16 bits: the target is armed again, no overflow interrupt asked", 0x10000 - 200, {}, 0, 0x1410, 0,
					0x10000 - 200 + 100},
				{"then reached", 0x10000 - 100, {}, 100, 0x1C10, 0x10},
			});
		EXPECT_EQ(psxCounters[0].target, kTargetOff | 100) << "without reset a reached target is disarmed";
	}

	TEST_F(IopCounters, OverflowFiresOnceAndReArmsTheTarget)
	{
		for (const int n : {1, 5})
		{
			SCOPED_TRACE(n);
			SetUp();
			const u32 max = n < 3 ? 0xFFFF : 0xFFFFFFFF;
			const u32 irq = n == 1 ? 0x20 : 0x10000;
			Play(n,
				{
					{"interrupt on overflow, target 16, count 16 below the overflow", 0,
						[=]
						{
							Mode(n, 0x20)();
							Target(n, 16)();
							n < 3 ? psxRcntWcount16(n, static_cast<u16>(max - 15)) : psxRcntWcount32(n, max - 15);
							EXPECT_EQ(psxCounters[n].target, kTargetOff | 16);
						}},
					{"overflow", 16, {}, 0, kIrqRequest | kOverflowReached | 0x20, irq, 32},
				});
			EXPECT_EQ(psxCounters[n].target, 16u) << "re-armed";
			ClearStat();
			Play(n,
				{{"the target is reached, with no interrupt asked for it", 32, {}, 16,
					kIrqRequest | kOverflowReached | kTargetReached | 0x20, 0}});
		}
	}

	TEST_F(IopCounters, GateModeThreeWaitsForTheBlankEnd)
	{
		Play(0,
			{
				{"gate enabled in mode 3", 0, Mode(0, 0x7), 0, 0x8407},
				{"stopped", 500, {}, 0},
				{"a blank start leaves it stopped", 600, [] { psxHBlankStart(); }, 0, 0x8407},
				{"the blank end starts it", 700, [] { psxHBlankEnd(); }, 0, 0x407},
				{"", 800, {}, 100},
			});
	}

	// Counter n in gate mode gm: the blank starts at 1000 and ends at 2000; the record right after each
	// edge, and the count read inside the blank (1500) and after it (2600).
	struct GateRow
	{
		u32 gate;
		u64 countAtStart, startAtStart;
		u32 readInBlank;
		u64 countAtEnd, startAtEnd;
		u32 readAfter;
	};

	TEST_F(IopCounters, GatesOfTheBlankGatedCounters)
	{
		const GateRow rows[] = {
			{0, 1000, 1000, 1000, 1000, 2000, 1600}, // counts outside the blank
			{1, 0, 0, 1500, 0, 2000, 600},           // counts always, restarts at the blank end
			{2, 0, 1000, 500, 0, 2000, 0},           // counts only inside the blank, from its start
			{3, 0, 0, 0, 0, 2000, 600},              // waits for the first blank end
		};
		for (const int n : {0, 1, 3})
		{
			for (const GateRow& row : rows)
			{
				SCOPED_TRACE(testing::Message() << "counter " << n << " gate mode " << row.gate);
				SetUp();
				const auto start = n == 0 ? psxHBlankStart : psxVBlankStart;
				const auto end = n == 0 ? psxHBlankEnd : psxVBlankEnd;
				psxRcntWmode16(n, 1 | (row.gate << 1));
				psxRegs.cycle = 1000;
				start();
				EXPECT_EQ(psxCounters[n].count, row.countAtStart);
				EXPECT_EQ(psxCounters[n].startCycle, row.startAtStart);
				psxRegs.cycle = 1500;
				EXPECT_EQ(psxRcntRcount32(n), row.readInBlank);
				psxRegs.cycle = 2000;
				end();
				EXPECT_EQ(psxCounters[n].count, row.countAtEnd);
				EXPECT_EQ(psxCounters[n].startCycle, row.startAtEnd);
				psxRegs.cycle = 2600;
				EXPECT_EQ(psxRcntRcount32(n), row.readAfter);
			}
		}
	}

	TEST_F(IopCounters, CountersWithoutASignalCountOnlyInGateModesOneAndThree)
	{
		for (const int n : {2, 4, 5})
		{
			for (u32 gate = 0; gate < 4; gate++)
			{
				SCOPED_TRACE(testing::Message() << "counter " << n << " gate mode " << gate);
				SetUp();
				Mode(n, 1 | (gate << 1))();
				EXPECT_EQ(psxCounters[n].mode & kStopped, 0u);
				psxRegs.cycle = 1000;
				EXPECT_EQ(psxRcntRcount32(n), (gate & 1) ? 1000u : 0u);
			}
		}
	}

	TEST_F(IopCounters, TheVerticalBlankEdgesRaiseLinesZeroAndEleven)
	{
		psxVBlankStart();
		EXPECT_EQ(Hw32(IopIntc::I_STAT), 1u << 0);
		EXPECT_EQ(vBlanking, 1);
		ClearStat();
		psxVBlankEnd();
		EXPECT_EQ(Hw32(IopIntc::I_STAT), 1u << 11);
		EXPECT_EQ(vBlanking, 0);
	}

	TEST_F(IopCounters, ModeWritesLogTheirWarnings)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				psxRcntWmode16(0, 0x100);
				// Counter 2 reaches an interrupting target; a mode write then keeps the flag and the latches.
				psxRcntWmode16(2, 0x10);
				psxRcntWtarget16(2, 10);
				psxRegs.cycle = 10;
				psxRcntUpdate();
				psxRcntWmode16(2, 0x50);
				const psxCounter& c = psxCounters[2];
				return psxCounters[0].rate == 3 && (c.mode & kTargetReached) && c.repeatLatch == 0 ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("PSX Pixel clock set to time 0, sync may be incorrect"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("Write to psxCounter[2] mode old repeat 0 new 1 old toggle 0 new 0"), std::string::npos)
			<< child.output;
	}

	TEST_F(IopCounters, ASpu2TransferEndsAtItsOwnCycle)
	{
		RunTo(1000);
		Cores[0].TSA = 0x3000;
		SetHw32(IopDma::Dpcr, 1u << 19);
		SetHw32(IopIntc::DICR, 1u << 20);
		iopMemWrite32(0x1F8010C0, 0x1000);
		iopMemWrite32(0x1F8010C4, 0x00010008); // one block of 8 words: 16 halfwords
		iopMemWrite32(0x1F8010C8, 0x01000201);
		const u64 end = Cores[0].DmaLastCycle + static_cast<u64>(Cores[0].DmaCountdown);
		ASSERT_GT(Cores[0].DmaCountdown, 0);
		ASSERT_LT(end, 1000u + 768) << "ends before the next sample tick";
		const psxCounter& spu = psxCounters[psxRcntSpu2];
		EXPECT_EQ(spu.startCycle + static_cast<u64>(spu.deltaCycles), end) << "the SPU2's record moved to the end";
		EXPECT_EQ(NextEvent(), end);

		RunTo(end - 1);
		EXPECT_EQ(Hw32(IopDma::Chcr(4)) & IopDma::Busy, IopDma::Busy);
		EXPECT_EQ(Hw32(IopIntc::DICR), 1u << 20);
		RunTo(end);
		EXPECT_EQ(Hw32(IopDma::Chcr(4)) & IopDma::Busy, 0u);
		EXPECT_EQ(Hw32(IopIntc::DICR), (1u << 20) | (1u << 28));
		EXPECT_EQ(Hw32(IopIntc::I_STAT), 1u << IopIntc::DmaLine);
		EXPECT_EQ(NextEvent(), end + 768) << "back to the sample ticks";
	}

	TEST_F(IopCounters, TheUsbTickEveryMillisecondAndTheDev9TickEveryEvent)
	{
		const int updates = RunTo(3 * 36864 + 1000);
		// The events fall every 768 cycles from cycle 1, but the USB tick brings the last one before
		// each millisecond forward to it, and hands over the cycles since the previous one.
		EXPECT_EQ(g_ticks.usbAt, (std::vector<u64>{36864, 2 * 36864, 3 * 36864}));
		EXPECT_EQ(g_ticks.usb, (std::vector<u32>{36864, 36864, 36864}));
		EXPECT_EQ(psxCounters[psxRcntUsb].startCycle, 3u * 36864);
		EXPECT_EQ(static_cast<int>(g_ticks.dev9.size()), updates);
		EXPECT_GT(updates, 140);
		for (const u32 cycles : g_ticks.dev9)
			ASSERT_EQ(cycles, 1u);
	}

	// ---- save state ----

	std::vector<u8> State()
	{
		std::vector<u8> out(
			reinterpret_cast<const u8*>(psxCounters), reinterpret_cast<const u8*>(psxCounters) + sizeof(psxCounters));
		auto add = [&](const void* p, size_t n)
		{ out.insert(out.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n); };
		add(&psxNextDeltaCounter, 4);
		add(&psxNextStartCounter, 8);
		add(&hBlanking, 1);
		add(&vBlanking, 1);
		return out;
	}

	std::vector<u8> Save()
	{
		std::vector<u8> buffer;
		memSavingState state(buffer);
		EXPECT_TRUE(state.psxRcntFreeze());
		return buffer;
	}

	bool Load(std::vector<u8> buffer)
	{
		memLoadingState state(buffer);
		return state.psxRcntFreeze();
	}

	// Counters in modes of their own, mid-way between events, inside a horizontal blank.
	void Busy()
	{
		psxRegs.cycle = 0x123400;
		lClocks = psxRegs.cycle; // the SPU2 caught up, so that its tick stays where it is
		psxRcntWmode16(0, 0x18);
		psxRcntWtarget16(0, 1000);
		psxRcntWmode16(1, 0x100);
		psxRcntWmode16(2, 0x258);
		psxRcntWmode32(4, 0x6030);
		psxRcntWcount32(5, 0x89ABCDEF);
		psxRcntUpdate();
		psxRegs.cycle += 300;
		psxHBlankStart();
		psxCounters[3].repeatLatch = 1;
	}

	TEST_F(IopCounters, ASaveStateRoundTripRestoresTheRecordsAndTheNextEvent)
	{
		Busy();
		const std::vector<u8> before = State();
		const std::vector<u8> saved = Save();
		ASSERT_EQ(saved.size(), 32u + 398);
		EXPECT_STREQ(reinterpret_cast<const char*>(saved.data()), "iopCounters");
		EXPECT_EQ(std::vector<u8>(saved.begin() + 32, saved.end()), before) << "the records, then delta, start and signals";

		// What a load must give: the saved state with its counter event run at once.
		psxRcntUpdate();
		const std::vector<u8> expected = State();
		ASSERT_NE(expected, before);

		const u64 cycle = psxRegs.cycle;
		psxRegs.cycle = 5;
		psxRcntInit();
		hBlanking = 0;
		psxRegs.cycle = cycle;
		ASSERT_TRUE(Load(saved));
		EXPECT_EQ(State(), expected);
		EXPECT_EQ(psxNextStartCounter, cycle) << "rescheduled from the load";
	}

	TEST_F(IopCounters, AnUnknownRateOrACountPastTheWidthRefusesTheSectionAndChangesNothing)
	{
		Busy();
		const u64 cycle = psxRegs.cycle;
		const std::vector<u8> saved = Save();
		for (const u32 rate : {0u, 2u, 0x2000u})
		{
			for (const int n : {2, 7})
			{
				SCOPED_TRACE(testing::Message() << "counter " << n << " rate " << rate);
				std::vector<u8> bad = saved;
				std::memcpy(&bad[32 + 48 * n + 16], &rate, 4);
				psxRegs.cycle = 77;
				psxRcntInit();
				const std::vector<u8> untouched = State();
				EXPECT_FALSE(Load(bad));
				EXPECT_EQ(State(), untouched);
			}
		}
		// A count one wrap past its width is what a read just before the overflow's event leaves; beyond
		// that no counter can hold it.
		struct WideCount
		{
			int n;
			u64 count;
			bool loads;
		};
		for (const WideCount c : {WideCount{0, 0x1FFFF, true}, WideCount{0, 0x20000, false}, WideCount{2, 1ull << 40, false},
				 WideCount{3, 0x1FFFFFFFFull, true}, WideCount{5, 0x200000000ull, false}})
		{
			SCOPED_TRACE(testing::Message() << "counter " << c.n << " count " << c.count);
			std::vector<u8> bad = saved;
			std::memcpy(&bad[32 + 48 * c.n], &c.count, 8);
			psxRegs.cycle = cycle;
			psxRcntInit();
			const std::vector<u8> untouched = State();
			EXPECT_EQ(Load(bad), c.loads);
			if (!c.loads)
			{
				EXPECT_EQ(State(), untouched);
			}
		}
		psxRcntInit();
		const std::vector<u8> untouched = State();
		EXPECT_FALSE(Load(std::vector<u8>(saved.begin(), saved.end() - 1))) << "a short section";
		EXPECT_EQ(State(), untouched);
	}
} // namespace

namespace
{
	TEST_F(IopCounters, AStartCycleAheadOfTheClockRefusesTheSection)
	{
		Busy();
		const u64 cycle = psxRegs.cycle;
		const std::vector<u8> saved = Save();
		// A start cycle ahead of the IOP clock has each read add a period count wrapped from below zero.
		for (const int n : {0, 2, 4})
		{
			SCOPED_TRACE(testing::Message() << "counter " << n);
			std::vector<u8> bad = saved;
			const u64 ahead = cycle + 12345;
			std::memcpy(&bad[32 + 48 * n + 24], &ahead, 8);
			psxRegs.cycle = cycle;
			psxRcntInit();
			const std::vector<u8> untouched = State();
			EXPECT_FALSE(Load(bad));
			EXPECT_EQ(State(), untouched);
		}
		psxRegs.cycle = cycle;
		psxRcntInit();
		EXPECT_TRUE(Load(saved)) << "a start cycle at or behind the clock loads";
	}
} // namespace
