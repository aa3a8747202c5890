// The drive's register page: N-command refusals and their error codes, the parameter buffers, the
// position and status registers, and S-commands that read and set the clock, NVRAM words,
// identifiers and configuration blocks.
#include "tests/wexlo/emu/CDVD/drive_fixture.h"
#include "wexlo/emu/EE/EventServices.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
	using namespace cdvd_test;

	using Bytes = std::vector<u8>;

	Bytes Repeat(u8 value, size_t n)
	{
		return Bytes(n, value);
	}

	TEST_F(DriveTest, RefusedNCommandsSetTheirErrorAndInterruptOnce)
	{
		struct Row
		{
			const char* what;
			std::function<void()> setup;
			u8 command;
			Bytes params;
			u8 error;
			u8 ready_after;
		};
		const Row rows[] = {
			{"drive not ready", [] { cdvd.readyFlags = CDVD_READY_BUSY; }, 0x00, {}, CDVD_ERROR_NOT_READY, 0x8D},
			{"invalid command", [] {}, 0x10, {}, CDVD_ERROR_INVALID_COMMAND, 0x4D},
			{"tray open with a disc", [] { cdvd.driveStatus = CDVD_STATUS_TRAY_OPEN; }, 0x05, Le32(5), CDVD_ERROR_TRAY_OPEN,
				0x4D},
			{"no disc", [] { cdvd.discType = CDVD_TYPE_NODISC; }, 0x05, Le32(5), CDVD_ERROR_NO_DISC, 0x4D},
			{"no disc and an invalid command", [] { cdvd.discType = CDVD_TYPE_NODISC; }, 0x10, {}, CDVD_ERROR_NO_DISC, 0x4D},
			{"DVD read of a CD", [] { cdvd.discType = CDVD_TYPE_PS2CD; }, 0x08, ReadParams(0, 1, 1, 0, 0), CDVD_ERROR_CD_NOT_DVD,
				0x4D},
			{"CD audio read of a DVD", [] {}, 0x07, ReadParams(0, 1, 1, 0, 0), CDVD_ERROR_CD_NOT_DVD, 0x4D},
			{"parameter count", [] {}, 0x05, Repeat(0, 3), CDVD_ERROR_PARAMETER, 0x4D},
			{"unknown read speed", [] {}, 0x06, ReadParams(0, 1, 1, 6, 0), CDVD_ERROR_PARAMETER, 0x4D},
			{"12x CD read of a DVD", [] {}, 0x06, ReadParams(0, 1, 1, 4, 0), CDVD_ERROR_PARAMETER, 0x4D},
			{"block size of a DVD CD read", [] {}, 0x06, ReadParams(0, 1, 1, 0, 1), CDVD_ERROR_PARAMETER, 0x4D},
			{"block size of a DVD read", [] {}, 0x08, ReadParams(0, 1, 1, 0, 1), CDVD_ERROR_PARAMETER, 0x4D},
			{"block size of a CD audio read", [] { cdvd.discType = CDVD_TYPE_PS2CD; }, 0x07, ReadParams(0, 1, 1, 0, 2),
				CDVD_ERROR_PARAMETER, 0x4D},
			{"no sectors", [] {}, 0x08, ReadParams(0, 0, 1, 0, 0), CDVD_ERROR_SECTOR_COUNT, 0x4D},
			{"start past the end", [] {}, 0x08, ReadParams(100000, 1, 1, 0, 0), CDVD_ERROR_PAST_END, 0x4D},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Insert(CDVD_TYPE_PS2DVD, 100000);
			row.setup();
			NCommand(row.command, row.params);
			EXPECT_TRUE(iop.RunUntilIdle());
			EXPECT_EQ(iop.Raises(2), 1u);
			EXPECT_EQ(cdvdRead(0x05), row.ready_after);
			EXPECT_EQ(cdvdRead(0x06), row.error);
			EXPECT_EQ(cdvdRead(0x06), 0);
			EXPECT_EQ(cdvd.nParamCount, 0) << "the parameters are used up";
		}

		// Command 0 is taken with the tray open and without a disc.
		for (const u8 type : {CDVD_TYPE_NODISC, CDVD_TYPE_PS2DVD})
		{
			Insert(CDVD_TYPE_PS2DVD, 100000);
			cdvd.discType = type;
			cdvd.driveStatus = CDVD_STATUS_TRAY_OPEN;
			NCommand(0x00, {});
			EXPECT_EQ(cdvdRead(0x06), 0);
			EXPECT_EQ(cdvdRead(0x05), CDVD_READY_IDLE);
			EXPECT_EQ(iop.Raises(2), 1u);
			EXPECT_EQ(cdvdRead(0x04), 0x00);
		}
	}

	// A second interrupt of a kind still pending is not raised again; clearing its flag lets the
	// next one through.
	TEST_F(DriveTest, AnInterruptStillPendingIsNotRaisedAgain)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		NCommand(0x00, {});
		NCommand(0x00, {});
		EXPECT_EQ(iop.Raises(2), 1u);
		EXPECT_EQ(cdvdRead(0x08), CDVD_IRQ_COMMAND_COMPLETE);
		cdvdWrite(0x08, CDVD_IRQ_COMMAND_COMPLETE);
		EXPECT_EQ(cdvdRead(0x08), 0);
		NCommand(0x00, {});
		EXPECT_EQ(iop.Raises(2), 2u);
	}

	// A 17th parameter byte starts the buffer again, so the command sees what followed it.
	TEST_F(DriveTest, AParameterOverflowRestartsTheBuffer)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		Bytes params = Repeat(0xEE, 16);
		params.push_back(7);
		NCommand(0x05, params);
		EXPECT_EQ(cdvdRead(0x06), CDVD_ERROR_PARAMETER) << "the seek sees one parameter";

		Insert(CDVD_TYPE_PS2DVD, 100000);
		params = Repeat(0xEE, 16);
		const Bytes sector = Le32(300);
		params.insert(params.end(), sector.begin(), sector.end());
		NCommand(0x05, params);
		EXPECT_EQ(cdvdRead(0x06), 0);
		EXPECT_TRUE(iop.RunUntilIdle());
		EXPECT_EQ(cdvd.sector, 300u);

		Bytes s_params = Repeat(0xEE, 16);
		s_params.push_back(0);
		s_params.push_back(3);
		cdvdWriteNVM(Bytes{0x11, 0x22}.data(), 6, 2);
		EXPECT_EQ(SCommand(0x0A, s_params), (Bytes{0, 0x22, 0x11}));
	}

	TEST_F(DriveTest, PositionAndStatusRegisters)
	{
		Insert(CDVD_TYPE_PS2CD, 100000);
		struct Row
		{
			u32 sector;
			u8 minute, second, frame;
		};
		// The seconds register adds the two-second lead-in without carrying into the minutes.
		const Row rows[] = {{0, 0x00, 0x02, 0x00}, {74, 0x00, 0x02, 0x74}, {4350, 0x00, 0x60, 0x00}, {4499, 0x00, 0x61, 0x74},
			{4500, 0x01, 0x02, 0x00}, {45000 + 75 * 13 + 9, 0x10, 0x15, 0x09}};
		for (const Row& row : rows)
		{
			cdvd.sector = row.sector;
			EXPECT_EQ(cdvdRead(0x0C), row.minute) << row.sector;
			EXPECT_EQ(cdvdRead(0x0D), row.second) << row.sector;
			EXPECT_EQ(cdvdRead(0x0E), row.frame) << row.sector;
		}

		// The speed register: the selection less one, 16 more for a DVD; 0 unless spinning and closed.
		EXPECT_EQ(cdvdRead(0x13), 4);
		cdvd.discType = CDVD_TYPE_PS2DVD;
		EXPECT_EQ(cdvdRead(0x13), 18);
		cdvd.spindleCtrl = 0x81;
		EXPECT_EQ(cdvdRead(0x13), 16);
		cdvd.spinning = 0;
		EXPECT_EQ(cdvdRead(0x13), 0);

		// The disc-type register while the tray goes through its states.
		struct TrayRow
		{
			s32 tray;
			u8 type;
			s32 dual;
			u8 answer;
		};
		const TrayRow trays[] = {{CDVD_TRAY_CLOSED, CDVD_TYPE_PS2DVD, 0, CDVD_TYPE_PS2DVD},
			{CDVD_TRAY_SEEKING, CDVD_TYPE_PS2DVD, 1, 1}, {CDVD_TRAY_SPINNING_UP, CDVD_TYPE_PS2CD, 0, 2},
			{CDVD_TRAY_SPINNING_UP, CDVD_TYPE_NODISC, 0, 1}, {CDVD_TRAY_SPINNING_UP, CDVD_TYPE_PS2DVD, 0, 3},
			{CDVD_TRAY_SPINNING_UP, CDVD_TYPE_PS2DVD, 1, 4}, {CDVD_TRAY_EJECTED, CDVD_TYPE_PS2DVD, 0, 0},
			{CDVD_TRAY_OPEN_REQUESTED, CDVD_TYPE_PS2DVD, 0, 0}};
		for (const TrayRow& row : trays)
		{
			cdvd.trayState = row.tray;
			cdvd.discType = row.type;
			g_disc.dual_type = row.dual;
			EXPECT_EQ(cdvdRead(0x0F), row.answer) << row.tray << " " << static_cast<int>(row.type);
		}

		EXPECT_EQ(cdvdRead(0x20), 0xFF) << "an unknown register";
		EXPECT_EQ(cdvdRead(0x07), 0);
	}

	TEST_F(DriveTest, SCommandsReadAndSetTheClock)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		cdvd.rtc = {59, 58, 23, 0, 31, 12, 99};
		EXPECT_EQ(SCommand(0x08, {}), (Bytes{0, 0x59, 0x58, 0x23, 0, 0x31, 0x12, 0x99}));

		// Minutes and hours wrap; the month's tens digit is bits 4-6.
		EXPECT_EQ(SCommand(0x09, {0x07, 0x75, 0x25, 0xEE, 0x29, 0x82, 0x04}), (Bytes{0}));
		EXPECT_EQ(cdvd.rtc.pad, 0);
		EXPECT_EQ(SCommand(0x08, {}), (Bytes{0, 0x07, 0x15, 0x01, 0, 0x29, 0x02, 0x04}));

		// With fewer bytes, the fields before the first one stay as they are.
		EXPECT_EQ(SCommand(0x09, {0x15, 0x11, 0x20}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x08, {}), (Bytes{0, 0x07, 0x15, 0x01, 0, 0x15, 0x11, 0x20}));
	}

	TEST_F(DriveTest, SCommandsReachTheNvram)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		cdvdWriteNVM(Repeat(0, 1024).data(), 0, 1024);
		const NVMLayout& layout = getNvmLayout();

		// Words: parameter 0 picks the half, parameter 1 the word; the two bytes come high first.
		EXPECT_EQ(SCommand(0x0B, {1, 5, 0xAB, 0xCD}), (Bytes{0}));
		u8 word[2];
		cdvdReadNVM(word, 512 + 10, 2);
		EXPECT_EQ(Bytes(word, word + 2), (Bytes{0xCD, 0xAB}));
		EXPECT_EQ(SCommand(0x0A, {1, 5}), (Bytes{0, 0xAB, 0xCD}));
		EXPECT_EQ(SCommand(0x0A, {2, 5}), (Bytes{0xFF}));
		EXPECT_EQ(SCommand(0x0B, {2, 5, 1, 1}), (Bytes{0xFF}));

		// The iLink ID, with the default while its bytes 2 and 3 are zero.
		EXPECT_EQ(SCommand(0x12, {}), (Bytes{0, 0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86}));
		EXPECT_EQ(SCommand(0x13, {0, 1, 2, 3, 4, 5, 6, 7, 8}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x12, {}), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}));
		u8 id[8];
		cdvdReadNVM(id, static_cast<int>(layout.ilinkId), 8);
		EXPECT_EQ(id[0], 1);

		// The console ID and the model number through their own commands.
		EXPECT_EQ(SCommand(0x03, {0x44, 9, 8, 7, 6, 5, 4, 3, 2}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x03, {0x45}), (Bytes{0, 9, 8, 7, 6, 5, 4, 3, 2}));
		EXPECT_EQ(SCommand(0x18, {2, 'S', 'C', 'P', 'H', '-', '7', '0', '0'}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x17, {2}), (Bytes{0, 'S', 'C', 'P', 'H', '-', '7', '0', '0'}));
		EXPECT_EQ(SCommand(0x17, {0}), (Bytes{0, 0, 0, 'S', 'C', 'P', 'H', '-', '7'}));

		// Region parameters go in at parameter 2 and come back after the mechanism's region bit.
		EXPECT_EQ(SCommand(0x3E, {0xEE, 0xEE, 'A', 'A', 'e', 'n', 'g', 'A', 'U', 0}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x36, {}), (Bytes{0, 0x08, 0, 'A', 'A', 'e', 'n', 'g', 'A', 'U', 0, 0, 0, 0, 0}));

		// Configuration blocks through the cursor.
		const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
		EXPECT_EQ(SCommand(0x40, {1, 2, 2}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x42, block), (Bytes{0}));
		EXPECT_EQ(SCommand(0x43, {}), (Bytes{0}));
		EXPECT_EQ(cdvd.configBlockCount, 0);
		EXPECT_EQ(SCommand(0x40, {0, 2, 2}), (Bytes{0}));
		EXPECT_EQ(SCommand(0x41, {}), block);
		EXPECT_EQ(SCommand(0x41, {}), Repeat(0, 16));
		EXPECT_EQ(SCommand(0x41, {}), Repeat(0, 16)) << "the cursor's count is used up";
		cdvdReadNVM(word, static_cast<int>(layout.config2), 2);
		EXPECT_EQ(word[0], 1);
	}

	TEST_F(DriveTest, SCommandResultsAndTheirBuffer)
	{
		Insert(CDVD_TYPE_PS2DVD, 100000);
		EXPECT_EQ(SCommand(0x03, {0x00}), (Bytes{0x03, 0x06, 0x02, 0x00})) << "the mechanism version";
		EXPECT_EQ(SCommand(0x03, {0x77}), (Bytes{0x81}));
		EXPECT_EQ(SCommand(0x03, {0xFD}), (Bytes{0x00, 0x04, 0x12, 0x10, 0x01, 0x30}));
		EXPECT_EQ(SCommand(0x7F, {}), (Bytes{0x80}));
		EXPECT_EQ(SCommand(0x15, {}), (Bytes{5}));
		EXPECT_EQ(SCommand(0x22, {}), Repeat(0, 10));
		cdvd.sector = 33;
		const Bytes subq = SCommand(0x02, {});
		ASSERT_EQ(subq.size(), 11u);
		EXPECT_EQ(subq[0], 0);
		EXPECT_EQ(subq[1], 0x14);
		EXPECT_EQ(subq[10], 33);

		// Exhausted, the buffer reads 0 and the status shows it empty.
		cdvdWrite(0x16, 0x20);
		EXPECT_EQ(cdvdRead(0x16), 0x20);
		EXPECT_EQ(cdvdRead(0x17) & 0x40, 0);
		EXPECT_EQ(cdvdRead(0x18), 0x00);
		EXPECT_EQ(cdvdRead(0x18), 0x01);
		EXPECT_EQ(cdvdRead(0x18), 0x00);
		EXPECT_EQ(cdvdRead(0x17) & 0x40, 0x40);
		EXPECT_EQ(cdvdRead(0x18), 0);
		EXPECT_EQ(cdvdRead(0x18), 0);

		// The PlayStation boot parameter carries the disc serial around its ninth character.
		static const CdvdVMQueries queries = {
			[] { return false; }, [] { return false; }, [] { return std::string("SLUS-12345"); }};
		SetCdvdVMQueries(&queries);
		EXPECT_EQ(SCommand(0x27, {}), (Bytes{0, 'S', 'L', 'U', 'S', '-', '1', '2', '3', '5', 0, 0, 0}));
		SetCdvdVMQueries(nullptr);
		EXPECT_EQ(SCommand(0x27, {}), Repeat(0, 13));

		// The tray through its S-command: open, open again, close.
		EXPECT_EQ(SCommand(0x06, {0}), (Bytes{0}));
		EXPECT_EQ(cdvdRead(0x0A), CDVD_STATUS_TRAY_OPEN);
		EXPECT_EQ(SCommand(0x06, {0}), (Bytes{0x80}));
		EXPECT_EQ(SCommand(0x03, {0x30}), (Bytes{CDVD_STATUS_TRAY_OPEN, 8}));
		EXPECT_EQ(SCommand(0x06, {1}), (Bytes{0}));
		EXPECT_EQ(cdvdRead(0x0A), CDVD_STATUS_STOP);
		EXPECT_EQ(SCommand(0x06, {1}), (Bytes{0x80}));
	}
} // namespace
