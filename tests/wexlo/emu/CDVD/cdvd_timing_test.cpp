// The drive's timing model: seek classes and what they cost, the share of a revolution a read waits,
// the buffer a short seek keeps, the fast-CDVD halving, and the clock's once-a-second step with the
// tray's timer.
#include "tests/wexlo/emu/CDVD/drive_fixture.h"
#include "wexlo/config/Config.h"
#include "tests/wexlo/emu/EE/VideoModeForTest.h"
#include "wexlo/emu/EE/Counters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
	using namespace cdvd_test;

	constexpr float kClock = 36864000.0f;
	constexpr int kFast = 1105920;
	constexpr int kFull = 3686400;

	// One revolution at CLV, from the head's place on the disc (the size of the disc's side).
	int ClvRevolution(u32 sector, float speed_cap, float base_rpm, float disc_sectors, u32 speed)
	{
		const float p = static_cast<float>(sector) / disc_sectors;
		const float rpm = std::min(static_cast<float>(speed), speed_cap) * base_rpm * (1.0f - 0.6f * p + 0.4f);
		return static_cast<int>(static_cast<u32>(36864.0f * (1000.0f / (rpm / 60.0f))));
	}

	int ClvSectorTime(float speed_cap, float rate, u32 speed)
	{
		return static_cast<int>(kClock / (std::min(static_cast<float>(speed), speed_cap) * rate));
	}

	class TimingTest : public DriveTest
	{
	protected:
		void Head(u8 type, u32 sector, u8 buffered, bool spinning)
		{
			Insert(type, 1000000);
			cdvd.sector = sector;
			cdvd.sectorsBuffered = buffered;
			cdvd.spinning = spinning;
			cdvd.speed = 4;
			cdvd.spindleCtrl = 0;
			cdvd.blockSize = 2048;
		}
	};

	TEST_F(TimingTest, SeeksCostWhatTheirClassSays)
	{
		constexpr int kBS = (2048 / 4) * 12;
		const int cd_read = ClvSectorTime(10.3f, 75.0f, 4);
		const int dvd_read = ClvSectorTime(1.6f, 675.0f, 4);
		EXPECT_EQ(cd_read, 122880) << "4x is under the CD cap";
		EXPECT_EQ(dvd_read, 34133);
		const auto cd_half = [](u32 sector) { return ClvRevolution(sector, 10.3f, 497.0f, 360000.0f, 4) / 2; };
		const auto dvd_half = [](u32 sector) { return ClvRevolution(sector, 1.6f, 1515.0f, 2298496.0f, 4) / 2; };

		struct Row
		{
			const char* what;
			u8 type;
			u32 from;
			u32 to;
			u8 buffered;
			bool spinning;
			int delay;
			u8 buffered_after;
			bool sector_ready_pending;
		};
		const Row rows[] = {
			{"CD full seek", CDVD_TYPE_PS2CD, 0, 4371, 5, true, kFull, 0, true},
			{"CD short full seek", CDVD_TYPE_PS2CD, 0, 4370, 5, true, kFast, 0, true},
			{"CD contiguous limit", CDVD_TYPE_PS2CD, 100, 108, 5, true, kFast, 0, true},
			{"DVD full seek", CDVD_TYPE_PS2DVD, 0, 14764, 5, true, kFull, 0, true},
			{"DVD short full seek", CDVD_TYPE_PS2DVD, 14764, 1, 5, true, kFast, 0, true},
			{"DVD contiguous limit", CDVD_TYPE_PS2DVD, 100, 116, 5, true, kFast, 0, true},
			// A short move keeps what is buffered past the distance and waits for its next sector.
			{"CD move inside the buffer", CDVD_TYPE_PS2CD, 100, 107, 10, true, cd_read + kBS, 3, true},
			{"DVD move inside the buffer", CDVD_TYPE_PS2DVD, 100, 115, 16, true, dvd_read + kBS, 1, true},
			// A short move past the buffer waits for half a revolution and a sector.
			{"CD move past the buffer", CDVD_TYPE_PS2CD, 100, 107, 7, true, cd_half(107) + cd_read + kBS, 0, true},
			{"DVD move past the buffer", CDVD_TYPE_PS2DVD, 100, 90, 2, true, dvd_half(90) + dvd_read + kBS, 0, true},
			{"the head's sector, buffered", CDVD_TYPE_PS2DVD, 100, 100, 3, true, kBS, 3, false},
			{"a stopped disc spins up", CDVD_TYPE_PS2CD, 0, 50, 9, false,
				static_cast<int>(kClock) / 3 + cd_half(50) + cd_read + kBS, 0, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Head(row.type, row.from, row.buffered, row.spinning);
			EXPECT_EQ(cdvdStartSeek(row.to, cdvdIsDvd(row.type), false), row.delay);
			EXPECT_EQ(cdvd.sectorsBuffered, row.buffered_after);
			EXPECT_EQ(iop.Pending(IopEventId::CdvdSectorReady), row.sector_ready_pending);
			EXPECT_EQ(cdvd.seekToSector, row.to);
		}

		// A full seek's first sector is buffered when the seek ends.
		Head(CDVD_TYPE_PS2CD, 0, 0, true);
		cdvdStartSeek(5000, false, false);
		EXPECT_EQ(iop.DueAt(IopEventId::CdvdSectorReady), static_cast<u64>(kFull));

		// The head's sector with its next one on the way: the wait is what the scheduler says is
		// left of it, and one block's transfer.
		Head(CDVD_TYPE_PS2DVD, 100, 0, true);
		PSX_INT(IopEventId::CdvdSectorReady, 1000);
		iop.RunFor(300);
		const int left = psxRemainingCycles(IopEventId::CdvdSectorReady);
		EXPECT_EQ(cdvdStartSeek(100, true, false), left + 2 * kBS);

		// A seek command that moves a little, with nothing buffered, waits half a revolution and
		// drops the sector on its way.
		Head(CDVD_TYPE_PS2CD, 100, 0, true);
		PSX_INT(IopEventId::CdvdSectorReady, 500);
		cdvd.action = cdvdAction_Seek;
		EXPECT_EQ(cdvdStartSeek(103, false, false), cd_half(103));
		EXPECT_EQ(cdvd.sectorsBuffered, 0);
		EXPECT_FALSE(iop.Pending(IopEventId::CdvdSectorReady));

		// The guest may seek anywhere: far past the disc's size the revolution has no finite length,
		// and the wait comes out as none rather than as a wrapped or negative count.
		Head(CDVD_TYPE_PS2CD, 0xFFFFFF00u, 0, true);
		cdvd.action = cdvdAction_Seek;
		EXPECT_EQ(cdvdStartSeek(0xFFFFFF03u, false, false), 0);
		EXPECT_EQ(cdvd.rotationTime, 0);
		cdvd.speed = 0;
		cdvdStartSeek(0xFFFFFF05u, false, false);
		EXPECT_EQ(cdvd.readTime, 0x10000000u) << "no speed at all reads a sector in the longest time there is";
	}

	TEST_F(TimingTest, CavTimingFollowsTheHeadAndTheSpeed)
	{
		Head(CDVD_TYPE_PS2CD, 0, 0, true);
		cdvd.spindleCtrl = 0x80;
		cdvd.speed = 24;
		cdvd.seekToSector = 180000;
		const float rpm = 24.0f * 497.0f;
		EXPECT_EQ(cdvdRotationTime(false), static_cast<u32>(36864.0f * (1000.0f / (rpm / 60.0f))));
		cdvdStartSeek(180000, false, false);
		EXPECT_EQ(cdvd.readTime, static_cast<u32>(kClock / ((0.6f * 0.5f + 0.4f) * 24.0f * 75.0f))) << "halfway out at 24x";

		// On the second layer of a DVD the head's place counts from the layer's start.
		Head(CDVD_TYPE_PS2DVD, 0, 0, true);
		g_disc.dual_type = 1;
		g_disc.layer1_start = 2000000;
		cdvd.spindleCtrl = 0x80;
		cdvd.speed = 4;
		cdvdStartSeek(2000000, true, false);
		EXPECT_EQ(cdvd.readTime, static_cast<u32>(kClock / (0.4f * 4.0f * 675.0f)));
	}

	TEST_F(TimingTest, TheFastCdvdRuleHalvesOnlyMidRangeDelays)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		struct Row
		{
			u32 delay;
			s32 fast;
		};
		const Row rows[] = {
			{0, 0}, {1, 1}, {2, 1}, {3, 1}, {1000, 500}, {3686399, 1843199}, {3686400, 3686400}, {5000000, 5000000}};
		for (const bool fast : {false, true})
		{
			EmuConfig.Speedhacks.fastCDVD = fast;
			for (const Row& row : rows)
			{
				psxRegs.eventMask = 0;
				CDVDREAD_INT(row.delay);
				CDVDSECTORREADY_INT(row.delay);
				const s32 expected = fast ? row.fast : static_cast<s32>(row.delay);
				EXPECT_EQ(psxRegs.eventDelay[static_cast<u32>(IopEventId::CdvdRead)], expected) << row.delay << " fast " << fast;
				EXPECT_EQ(psxRegs.eventDelay[static_cast<u32>(IopEventId::CdvdSectorReady)], expected) << row.delay;
			}
		}

		// A pending sector event is not moved.
		EmuConfig.Speedhacks.fastCDVD = false;
		psxRegs.eventMask = 0;
		CDVDSECTORREADY_INT(500);
		CDVDSECTORREADY_INT(100);
		EXPECT_EQ(psxRegs.eventDelay[static_cast<u32>(IopEventId::CdvdSectorReady)], 500);
	}

	// One second passes when the count of video fields reaches the field rate.
	TEST_F(TimingTest, TheClockRollsOverDaysMonthsAndYears)
	{
		struct Row
		{
			cdvdRTC before;
			cdvdRTC after;
		};
		const Row rows[] = {
			{{30, 10, 12, 0, 5, 6, 21}, {31, 10, 12, 0, 5, 6, 21}},
			{{59, 59, 12, 0, 5, 6, 21}, {0, 0, 13, 0, 5, 6, 21}},
			{{59, 59, 23, 0, 30, 4, 21}, {0, 0, 0, 0, 1, 5, 21}},
			{{59, 59, 23, 0, 30, 1, 21}, {0, 0, 0, 0, 31, 1, 21}},
			{{59, 59, 23, 0, 28, 2, 24}, {0, 0, 0, 0, 29, 2, 24}},
			{{59, 59, 23, 0, 29, 2, 24}, {0, 0, 0, 0, 1, 3, 24}},
			{{59, 59, 23, 0, 28, 2, 23}, {0, 0, 0, 0, 1, 3, 23}},
			{{59, 59, 23, 0, 28, 2, 0}, {0, 0, 0, 0, 29, 2, 0}},
			{{59, 59, 23, 0, 31, 12, 21}, {0, 0, 0, 0, 1, 1, 22}},
			{{59, 59, 23, 0, 31, 12, 99}, {0, 0, 0, 0, 1, 1, 0}},
		};
		EETest::SetVideoMode(GS_VideoMode::PAL);
		for (const Row& row : rows)
		{
			cdvd.rtc = row.before;
			cdvd.rtcFrames = 0;
			for (int field = 0; field < 49; field++)
				cdvdVsync();
			EXPECT_EQ(cdvd.rtc.second, row.before.second) << "49 fields are less than a second";
			cdvdVsync();
			const cdvdRTC& r = cdvd.rtc;
			EXPECT_EQ((std::array<u8, 6>{r.second, r.minute, r.hour, r.day, r.month, r.year}),
				(std::array<u8, 6>{
					row.after.second, row.after.minute, row.after.hour, row.after.day, row.after.month, row.after.year}));
			EXPECT_EQ(cdvd.rtcFrames, 0.0);
		}
		EETest::ClearVideoMode();
	}

	// The tray's chain after a disc change: open, three seconds ejected, close, three seconds
	// seeking, two spinning up, ready.
	TEST_F(TimingTest, ADiscChangeRunsTheTrayThroughItsStates)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		cdvd.trayTimer = 1;
		cdvd.trayState = CDVD_TRAY_OPEN_REQUESTED;
		struct Step
		{
			s32 tray;
			u8 status;
			u8 ready;
		};
		// The fake disc is found as none; the NoDisc path of the chain is the same.
		CDVDsys_ChangeSource(CDVD_SourceType::NoDisc);
		CDVD = &kFakeDiscSource;
		const Step steps[] = {
			{CDVD_TRAY_EJECTED, CDVD_STATUS_TRAY_OPEN, CDVD_READY_TRAY_OPEN},
			{CDVD_TRAY_EJECTED, CDVD_STATUS_TRAY_OPEN, CDVD_READY_TRAY_OPEN},
			{CDVD_TRAY_EJECTED, CDVD_STATUS_TRAY_OPEN, CDVD_READY_TRAY_OPEN},
			{CDVD_TRAY_SEEKING, CDVD_STATUS_STOP, CDVD_READY_BUSY},
			{CDVD_TRAY_SEEKING, CDVD_STATUS_STOP, CDVD_READY_BUSY},
			{CDVD_TRAY_SEEKING, CDVD_STATUS_STOP, CDVD_READY_BUSY},
			{CDVD_TRAY_SPINNING_UP, CDVD_STATUS_SEEK, CDVD_READY_BUSY},
			{CDVD_TRAY_SPINNING_UP, CDVD_STATUS_SEEK, CDVD_READY_BUSY},
			{CDVD_TRAY_CLOSED, CDVD_STATUS_PAUSE, CDVD_READY_IDLE},
		};
		int second = 0;
		for (const Step& step : steps)
		{
			SCOPED_TRACE(second++);
			cdvdUpdateTrayState();
			EXPECT_EQ(cdvd.trayState, step.tray);
			EXPECT_EQ(cdvd.driveStatus, step.status);
			EXPECT_EQ(cdvd.readyFlags, step.ready);
		}
		EXPECT_EQ(iop.Raises(2), 0u);
		iop.Poll();
		EXPECT_EQ(iop.Raises(2), 1u) << "the opening raised the medium-change interrupt";
		EXPECT_EQ(cdvd.interruptFlags & CDVD_IRQ_MEDIUM_CHANGE, CDVD_IRQ_MEDIUM_CHANGE);
		EXPECT_EQ(cdvd.spinning, 1);
		CDVDsys_ChangeSource(CDVD_SourceType::Iso);
	}
} // namespace
