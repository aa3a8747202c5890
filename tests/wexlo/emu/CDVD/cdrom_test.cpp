// The PlayStation CD-ROM controller over the IOP harness, spoken to through its four registers as a
// PlayStation program does: a read script over a framed disc image, the command set with its first
// and second responses, sector arrival with its errors, retries and auto-pause, the transfer's
// bounds inside the sector buffer and IOP RAM, and the "cdrom" save-state block.
#include "common/Error.h"
#include "tests/common/log_capture.h"
#include "tests/support/fake_disc.h"
#include "tests/support/iop_fake.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CDVDiop.h"
#include "wexlo/emu/CDVD/CdRom.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

using quorel::testing::g_fakeDisc;
using quorel::testing::IopFake;
using testing::HasSubstr;

namespace
{
	using Bytes = std::vector<u8>;
	constexpr int kLine = 2;
	constexpr u32 kDmaNormal = 0x11000000;
	constexpr u32 kDmaBurst = 0x11400100;

	// The sector lsn as a read leaves it in the buffer: the raw sector without its sync field.
	Bytes FakeSector(u32 lsn)
	{
		Bytes out(CDR_SECTOR_BYTES);
		for (u32 i = 0; i < out.size(); i++)
			out[i] = quorel::testing::FakeDiscRawByte(lsn, 12 + i);
		return out;
	}

	u8 Bcd(u32 v)
	{
		return static_cast<u8>(((v / 10) << 4) | (v % 10));
	}

	// The setloc parameters of a sector (two seconds of lead-in before sector 0).
	Bytes Msf(u32 lsn)
	{
		const u32 a = lsn + 150;
		return {Bcd(a / 4500), Bcd(a / 75 % 60), Bcd(a % 75)};
	}

	class CdRomBase
	{
	protected:
		void Start()
		{
			g_fakeDisc = quorel::testing::FakeDisc();
			EmuConfig.CdvdVerboseReads = false;
			m_previous = CDVD;
			CDVD = &quorel::testing::kFakeDiscSource;
			DoCDVDresetDiskTypeCache();
			std::memset(&cdvd, 0, sizeof(cdvd));
			cdvd.speed = 2;
			cdrReset();
			sectorSeekReadDelay = 2048;
			iop.ClearRecords();
		}

		void Stop()
		{
			CDVD = m_previous;
			DoCDVDresetDiskTypeCache();
		}

		// A command as a program writes it: index 0, its parameters, the command byte.
		static void Command(u8 command, const Bytes& params = {})
		{
			cdrWrite0(0);
			for (const u8 p : params)
				cdrWrite2(p);
			cdrWrite1(command);
		}

		// The result FIFO, read with index 1 while register 0 says results are there.
		static Bytes Results()
		{
			cdrWrite0(1);
			Bytes out;
			while ((cdrRead0() & 0x20) && out.size() < 16)
				out.push_back(cdrRead1());
			return out;
		}

		static u8 Code()
		{
			cdrWrite0(1);
			const u8 v = cdrRead3();
			return v == 0 ? 0 : static_cast<u8>(v & 0x07);
		}

		static void Acknowledge()
		{
			cdrWrite0(1);
			cdrWrite3(7);
		}

		static void RequestSector()
		{
			cdrWrite0(0);
			cdrWrite3(0x80);
		}

		// Runs to the controller's next event and returns its cycle.
		u64 RunToNextEvent()
		{
			u64 due = std::numeric_limits<u64>::max();
			for (const IopEventId e : {IopEventId::Cdr, IopEventId::CdrRead})
			{
				if (iop.Pending(e))
					due = std::min(due, std::max(iop.DueAt(e), iop.Cycle()));
			}
			if (due == std::numeric_limits<u64>::max())
			{
				ADD_FAILURE() << "no CD-ROM event is pending";
				return 0;
			}
			iop.RunFor(due - iop.Cycle());
			return due;
		}

		bool RaisedAt(u64 cycle) const
		{
			for (const IopFake::Raised& r : iop.RaisedLines())
			{
				if (r.line == kLine && r.cycle == cycle)
					return true;
			}
			return false;
		}

		std::optional<u64> DueIn(IopEventId event) const
		{
			if (!iop.Pending(event))
				return std::nullopt;
			return iop.DueAt(event) - iop.Cycle();
		}

		// The DMA a program starts for `bytes` of the sector at `madr`.
		static void Dma(u32 madr, u32 bytes, u32 chcr = kDmaNormal)
		{
			const u32 bcr = (1u << 16) | (bytes / 4);
			IopFake::SetDma(3, madr, bcr, chcr | IOP_DMA_BUSY);
			psxDma3(madr, bcr, chcr);
		}

		// Starts a read at lsn in `mode` and takes the read start's response: the first sector is due
		// next.
		void StartRead(u32 lsn, u8 mode, u8 command = 0x06)
		{
			Command(0x0E, {mode});
			RunToNextEvent();
			Acknowledge();
			Command(0x02, Msf(lsn));
			RunToNextEvent();
			Acknowledge();
			Command(command);
			RunToNextEvent();
			ASSERT_EQ(Code(), CDR_IRQ_ACKNOWLEDGE);
			Acknowledge();
			iop.ClearRecords();
		}

		IopFake iop;
		const CdvdSourceTable* m_previous = nullptr;
	};

	class CdRomTest : public ::testing::Test, public CdRomBase
	{
	protected:
		void SetUp() override { Start(); }
		void TearDown() override { Stop(); }
	};

	// ---- A read script over a disc image ----------------------------------------------------------

	class CdRomImageTest : public quorel::testing::TempDirTest, public CdRomBase
	{
	protected:
		void SetUp() override { Start(); }
		void TearDown() override
		{
			DoCDVDclose();
			Stop();
		}
	};

	// A disc image of MODE2 form 1 frames, as the disc tests' frame writer wraps an ISO image: the
	// script sets the position and mode, reads, and takes each sector on its data-ready interrupt by
	// DMA or through register 2; the payloads are the frames' bytes after the sync field (whole
	// sectors) or their user data, and every interrupt comes at its event's cycle.
	TEST_F(CdRomImageTest, AReadScriptDeliversTheFramedImagesSectors)
	{
		Bytes data(12 * 2048);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<u8>(i * 13 + i / 2048);
		const std::filesystem::path iso = tmp / "disc.iso";
		wexlo_test::MakeIso(iso, {{"DATA.BIN", data}});
		const std::filesystem::path bin = tmp / "disc.bin";
		const quorel::testing::ProcessResult written =
			quorel::testing::runProgram(QUOREL_DISC_FRAME_WRITER, {"MODE2", iso.string(), bin.string()});
		ASSERT_EQ(written.exitCode, 0) << written.err;
		const Bytes user = quorel::testing::readFile(iso);
		const Bytes frames = quorel::testing::readFile(bin);

		CDVDsys_SetFile(CDVD_SourceType::Iso, bin.string());
		CDVDsys_ChangeSource(CDVD_SourceType::Iso);
		Error error;
		ASSERT_TRUE(DoCDVDopen(&error)) << error.GetDescription();

		struct Row
		{
			const char* name;
			u8 mode;
			u32 payload;
			u32 read_time;
		};
		const Row rows[] = {
			{"user data, single speed", 0x00, 2048, 36864000 / 150},
			{"whole sectors, double speed", CDR_MODE_WHOLE_SECTOR | CDR_MODE_DOUBLE_SPEED, 2340, 36864000 / 150 / 2},
		};
		constexpr u32 kFirst = 16;
		constexpr u32 kCount = 6;
		constexpr u32 kMadr = 0x40000;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			cdrReset();
			Command(0x0E, {row.mode});
			RunToNextEvent();
			Acknowledge();
			Command(0x02, Msf(kFirst));
			RunToNextEvent();
			EXPECT_EQ(Results(), Bytes{0x02});
			Acknowledge();

			const u32 seek = std::max(1000u, (kFirst + 150) * 100);
			Command(0x06);
			EXPECT_EQ(DueIn(IopEventId::Cdr), std::optional<u64>(seek)) << "the read starts after the seek";
			const u64 started = RunToNextEvent();
			EXPECT_EQ(Code(), CDR_IRQ_ACKNOWLEDGE);
			EXPECT_EQ(Results(), Bytes{0x02});
			EXPECT_TRUE(RaisedAt(started));
			Acknowledge();

			u64 previous = started;
			for (u32 k = 0; k < kCount; k++)
			{
				SCOPED_TRACE(k);
				const u32 lsn = kFirst + k;
				const u64 at = RunToNextEvent();
				EXPECT_EQ(at - previous, row.read_time);
				previous = at;
				EXPECT_TRUE(RaisedAt(at));
				EXPECT_EQ(Code(), CDR_IRQ_DATA_READY);
				EXPECT_EQ(cdrRead0() & 0x40, 0x40) << "data ready";
				EXPECT_EQ(Results(), Bytes{CDR_STATUS_READ});
				Acknowledge();
				RequestSector();

				Bytes got;
				if (k % 2 == 0)
				{
					Dma(kMadr, row.payload);
					EXPECT_EQ(IopFake::Chcr(3) & IOP_DMA_BUSY, 0u) << "the DMA ended";
					got.assign(iop.Ram() + kMadr, iop.Ram() + kMadr + row.payload);
				}
				else
				{
					for (u32 i = 0; i < row.payload; i++)
						got.push_back(cdrRead2());
				}
				const Bytes expected = row.payload == 2048
					? Bytes(user.begin() + lsn * 2048, user.begin() + (lsn + 1) * 2048)
					: Bytes(frames.begin() + lsn * 2352 + 12, frames.begin() + (lsn + 1) * 2352);
				EXPECT_TRUE(got == expected) << "sector " << lsn;
			}
			Command(0x09);
			RunToNextEvent();
			Acknowledge();
			RunToNextEvent();
			Acknowledge();
			EXPECT_FALSE(iop.Pending(IopEventId::CdrRead)) << "the pause stopped the read";
		}
	}

	// ---- The command set --------------------------------------------------------------------------

	// Every command's first response and delay, and the second response that follows the IOP's
	// acknowledgment 2048 cycles later.
	TEST_F(CdRomTest, CommandsAnswerWithTheirResultsCodesAndSecondResponses)
	{
		struct Row
		{
			const char* name;
			u8 command;
			Bytes params;
			u8 status;
			u32 delay;
			Bytes first;
			u8 first_code;
			Bytes second; // empty: none
			u8 second_code;
			int status_after; // -1: not checked
		};
		const Row rows[] = {
			{"0x00 sets the motor bit", 0x00, {}, 0x00, 2048, {0x02}, 3, {}, 0, 0x02},
			{"0x01 clears bit 4", 0x01, {}, 0x12, 2048, {0x02}, 3, {}, 0, 0x02},
			{"0x02 setloc", 0x02, {0x00, 0x02, 0x10}, 0x00, 2048, {0x02}, 3, {}, 0, 0x00},
			{"0x03 play answers the status before", 0x03, {}, 0x00, 2048, {0x00}, 3, {}, 0, 0x82},
			{"0x04", 0x04, {}, 0x00, 2048, {0x02}, 2, {}, 0, -1},
			{"0x05", 0x05, {}, 0x00, 2048, {0x02}, 2, {}, 0, -1},
			{"0x07 with the motor on sets reading", 0x07, {}, 0x02, 2048, {0x22}, 2, {}, 0, 0x22},
			{"0x07 with the motor off starts it", 0x07, {}, 0x00, 2048, {0x02}, 2, {}, 0, 0x02},
			{"0x08 stops the motor", 0x08, {}, 0x22, 2048, {0x20}, 2, {}, 0, 0x20},
			{"0x09 pause", 0x09, {}, 0x22, 262144, {0x22}, 3, {0x02}, 2, 0x02},
			{"0x0A init", 0x0A, {}, 0x81, 2048, {0x02}, 3, {0x02}, 2, 0x02},
			{"0x0B", 0x0B, {}, 0x00, 2048, {0x02}, 3, {}, 0, -1},
			{"0x0C", 0x0C, {}, 0x00, 2048, {0x02}, 3, {}, 0, -1},
			{"0x0D filter", 0x0D, {3, 4}, 0x00, 2048, {0x02}, 3, {}, 0, -1},
			{"0x0E mode", 0x0E, {0x20}, 0x00, 2048, {0x02}, 3, {}, 0, -1},
			{"0x0F parameters", 0x0F, {}, 0x00, 2048, {0x02, 0x00, 1, 1, 0, 0}, 3, {}, 0, -1},
			{"0x10 the buffer's first bytes", 0x10, {}, 0x00, 2048, {1, 2, 3, 4, 5, 6, 7, 8}, 3, {}, 0, -1},
			{"0x11 position", 0x11, {}, 0x00, 2048, {1, 1, 0x00, 0x59, 0x23, 0x00, 0x01, 0x23}, 3, {}, 0, -1},
			{"0x13 track count", 0x13, {}, 0x00, 2048, {0x02, 0x01, 0x01}, 3, {}, 0, -1},
			{"0x14 start of track 0: the disc's end", 0x14, {0x00}, 0x00, 2048, {0x02, 0x25, 0x15, 0x22}, 3, {}, 0, 0x02},
			{"0x15 seek", 0x15, {}, 0x00, 5000, {0x02}, 3, {0x02}, 2, -1},
			{"0x16 seek", 0x16, {}, 0x00, 5000, {0x02}, 3, {0x02}, 2, -1},
			{"0x19 0x20", 0x19, {0x20}, 0x00, 2048, {0x98, 0x06, 0x10, 0xC3}, 3, {}, 0, -1},
			{"0x19 0x22", 0x19, {0x22}, 0x00, 2048, Bytes{'f', 'o', 'r', ' ', 'E', 'u', 'r', 'o'}, 3, {}, 0, -1},
			{"0x19 0x23", 0x19, {0x23}, 0x00, 2048, Bytes{'C', 'X', 'D', '2', '9', '4', '0', 'Q'}, 3, {}, 0, -1},
			{"0x19 0x24", 0x19, {0x24}, 0x00, 2048, Bytes{'C', 'X', 'D', '2', '9', '4', '0', 'Q'}, 3, {}, 0, -1},
			{"0x19 other: no results", 0x19, {0x21}, 0x00, 2048, {}, 3, {}, 0, -1},
			{"0x1A disc id", 0x1A, {}, 0x00, 2048, {0x02}, 3, Bytes{0x00, 0x80, 0x00, 0x00, 'W', 'E', 'X', 'L'}, 2, -1},
			{"0x1C", 0x1C, {}, 0xA1, 2048, {0x02}, 3, {}, 0, 0x02},
			{"0x1E", 0x1E, {}, 0x00, 2048, {0x02}, 3, {0x02}, 2, -1},
		};
		for (u8 i = 0; i < 8; i++)
			cdvdSectorBuffer[i] = static_cast<u8>(i + 1);
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			cdrReset();
			sectorSeekReadDelay = 5000;
			cdr.statusByte = row.status;
			cdr.lastPosition[0] = 0x00;
			cdr.lastPosition[1] = 0x01;
			cdr.lastPosition[2] = 0x23;
			iop.ClearRecords();

			Command(row.command, row.params);
			EXPECT_EQ(cdrRead0() & 0x80, 0x80) << "busy";
			ASSERT_EQ(DueIn(IopEventId::Cdr), std::optional<u64>(row.delay));
			const u64 at = RunToNextEvent();
			EXPECT_EQ(cdrRead0() & 0x80, 0) << "no longer busy";
			EXPECT_EQ(Code(), row.first_code);
			EXPECT_EQ(Results(), row.first);
			EXPECT_TRUE(RaisedAt(at));
			EXPECT_FALSE(iop.Pending(IopEventId::Cdr)) << "a second response waits for the acknowledgment";
			Acknowledge();
			if (!row.second.empty())
			{
				ASSERT_EQ(DueIn(IopEventId::Cdr), std::optional<u64>(2048));
				const u64 second = RunToNextEvent();
				EXPECT_EQ(Code(), row.second_code);
				EXPECT_EQ(Results(), row.second);
				EXPECT_TRUE(RaisedAt(second));
				Acknowledge();
			}
			EXPECT_FALSE(iop.Pending(IopEventId::Cdr));
			if (row.status_after >= 0)
			{
				EXPECT_EQ(cdr.statusByte, row.status_after);
			}
		}
	}

	TEST_F(CdRomTest, UnknownCommandsRunNothingAndAreLogged)
	{
		for (const u8 command : {0x12, 0x17, 0x18, 0x1D, 0x1F, 0x80})
		{
			SCOPED_TRACE(command);
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Command(command);
					return (cdrRead0() & 0x80) == 0 && !iop.Pending(IopEventId::Cdr) ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0) << "busy or a response scheduled";
			EXPECT_THAT(child.output, HasSubstr(fmt::format("Unknown CD Cmd: {:x}", command)));
		}
	}

	TEST_F(CdRomTest, TrackQueriesOnASourceThatCannotAnswerGiveAnError)
	{
		g_fakeDisc.failing_track_queries = true;
		struct Row
		{
			u8 command;
			Bytes params;
			size_t count;
		};
		for (const Row& row : {Row{0x13, {}, 3}, Row{0x14, {0x01}, 4}})
		{
			SCOPED_TRACE(row.command);
			cdrReset();
			Command(row.command, row.params);
			const u64 at = RunToNextEvent();
			EXPECT_EQ(Code(), CDR_IRQ_ERROR);
			const Bytes results = Results();
			ASSERT_EQ(results.size(), row.count);
			EXPECT_EQ(results[0], CDR_STATUS_MOTOR | CDR_STATUS_ERROR);
			EXPECT_TRUE(RaisedAt(at));
			Acknowledge();
		}
	}

	// ---- Registers and positions ------------------------------------------------------------------

	TEST_F(CdRomTest, TheParameterFifoKeepsEightBytesAndResultsNeedIndexBitZero)
	{
		cdrWrite0(0);
		for (u8 p = 1; p <= 9; p++)
			cdrWrite2(p);
		EXPECT_EQ(cdr.paramCount, 8) << "the ninth byte is dropped";
		EXPECT_EQ(Bytes(cdr.params, cdr.params + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

		Command(0x19, {0x20});
		RunToNextEvent();
		cdrWrite0(2);
		EXPECT_EQ(cdrRead1(), 0) << "index 2";
		EXPECT_EQ(cdrRead3(), 0xFF) << "the code reads 0xFF without index bit 0";
		cdrWrite0(3);
		EXPECT_EQ(cdrRead1(), 0x98) << "index 3 has bit 0";
		cdrWrite0(1);
		EXPECT_EQ(cdrRead1(), 0x06);
		EXPECT_EQ(cdrRead1(), 0x10);
		EXPECT_EQ(cdrRead1(), 0xC3);
		EXPECT_EQ(cdrRead0() & 0x20, 0) << "the last result read empties the FIFO";
		EXPECT_EQ(cdrRead1(), 0);
		EXPECT_EQ(iopHw[0x1801], 0) << "the register image follows the reads";

		// Index 1 with 7 on register 2 empties the parameters and clears the index.
		cdrWrite0(0);
		cdrWrite2(0x55);
		cdrWrite0(1);
		cdrWrite2(7);
		EXPECT_EQ(cdr.paramCount, 0);
		EXPECT_EQ(cdr.control & 3, 0);
		cdrWrite0(1);
		cdrWrite2(0x18);
		EXPECT_EQ(cdr.interruptMask, 0x18);
		Command(0x01);
		const u64 at = RunToNextEvent();
		EXPECT_EQ(Code(), CDR_IRQ_ACKNOWLEDGE);
		EXPECT_FALSE(RaisedAt(at)) << "the mask 0x18 takes no line for responses";
	}

	// Setloc 00:00:00 goes back to the last seek or play position; the read starts after 100
	// cycles per sector from the previous position, at least 1000.
	TEST_F(CdRomTest, SetlocOfZeroReusesTheSeekPosition)
	{
		Command(0x02, Msf(30));
		RunToNextEvent();
		Acknowledge();
		Command(0x15);
		RunToNextEvent();
		Acknowledge();
		RunToNextEvent();
		Acknowledge();
		Command(0x02, {0x05, 0x00, 0x00});
		RunToNextEvent();
		Acknowledge();
		Command(0x02, {0x00, 0x00, 0x00});
		RunToNextEvent();
		Acknowledge();
		EXPECT_EQ(Bytes(cdr.setPosition, cdr.setPosition + 4), (Bytes{0, 2, 30, 0}));

		Command(0x06);
		EXPECT_EQ(DueIn(IopEventId::Cdr), std::optional<u64>((22500 - 180) * 100));
		RunToNextEvent();
		EXPECT_EQ(g_fakeDisc.pending_lsn, 30u);
		EXPECT_EQ(Bytes(cdr.lastPosition, cdr.lastPosition + 3), (Bytes{0x00, 0x02, 0x30}));
		EXPECT_EQ(sectorSeekReadDelay, 1000u);

		// A near setloc still waits 1000 cycles.
		Acknowledge();
		Command(0x02, Msf(31));
		RunToNextEvent();
		Acknowledge();
		EXPECT_EQ(sectorSeekReadDelay, 1000u);
	}

	// Setloc decodes BCD digits, so minutes and seconds of ten and above land on the sector they name;
	// the sector after 19:59:74 is 20:00:00, and the position query answers in BCD.
	TEST_F(CdRomTest, SetlocDecodesTwoDigitMinutesAndSeconds)
	{
		Command(0x02, {0x19, 0x59, 0x74});
		RunToNextEvent();
		Acknowledge();
		EXPECT_EQ(Bytes(cdr.setPosition, cdr.setPosition + 4), (Bytes{19, 59, 74, 0}));
		Command(0x06);
		RunToNextEvent();
		Acknowledge();
		constexpr u32 kSector = 19 * 4500 + 59 * 75 + 74 - 150;
		EXPECT_EQ(g_fakeDisc.pending_lsn, kSector);
		EXPECT_EQ(Bytes(cdr.lastPosition, cdr.lastPosition + 3), (Bytes{0x19, 0x59, 0x74}));

		RunToNextEvent();
		ASSERT_EQ(Code(), CDR_IRQ_DATA_READY);
		EXPECT_EQ(Bytes(cdr.setPosition, cdr.setPosition + 3), (Bytes{20, 0, 0}));
		EXPECT_EQ(g_fakeDisc.pending_lsn, kSector + 1);
		EXPECT_EQ(Bytes(cdr.lastPosition, cdr.lastPosition + 3), (Bytes{0x20, 0x00, 0x00}));
		Acknowledge();

		Command(0x09);
		RunToNextEvent();
		Acknowledge();
		Command(0x11);
		RunToNextEvent();
		EXPECT_EQ(Results(), (Bytes{1, 1, 0x20, 0x58, 0x00, 0x20, 0x00, 0x00}));
	}

	// A response due while the IOP has not acknowledged the last code waits, 2048 cycles at a time;
	// a sector waits 8192 cycles at a time.
	TEST_F(CdRomTest, ResponsesAndSectorsWaitForTheAcknowledgment)
	{
		StartRead(20, 0x00);
		const u64 due = iop.DueAt(IopEventId::CdrRead);
		iop.RunFor(due - 1000 - iop.Cycle());
		Command(0x01);
		const u64 sector = RunToNextEvent();
		EXPECT_EQ(sector, due);
		EXPECT_EQ(Code(), CDR_IRQ_DATA_READY);
		for (int i = 0; i < 3; i++)
		{
			const u64 retry = RunToNextEvent();
			EXPECT_EQ(retry, due + 1048 + 2048 * i);
			EXPECT_EQ(Code(), CDR_IRQ_DATA_READY) << "the response did not replace the code";
		}
		// The acknowledgment schedules the waiting response again, after the deferred delay (none
		// yet): it comes at once.
		Acknowledge();
		const u64 delivered = RunToNextEvent();
		EXPECT_EQ(delivered, due + 1048 + 2048 * 2);
		EXPECT_EQ(Code(), CDR_IRQ_ACKNOWLEDGE);
		EXPECT_TRUE(RaisedAt(delivered));

		// The next sector finds the response's code and tries again after 8192 cycles.
		const u64 next = iop.DueAt(IopEventId::CdrRead);
		iop.RunFor(next - iop.Cycle());
		EXPECT_EQ(iop.DueAt(IopEventId::CdrRead), next + 8192);
		EXPECT_EQ(g_fakeDisc.pending_lsn, 21u) << "the sector was not taken";
		Acknowledge();
		iop.RunFor(8192);
		EXPECT_EQ(Code(), CDR_IRQ_DATA_READY);
		EXPECT_EQ(g_fakeDisc.pending_lsn, 22u);
	}

	// ---- Sector arrival ---------------------------------------------------------------------------

	// A failed read answers code 5 with the error bit, clears the buffer and reads again without an
	// interrupt; once acknowledged, the sector arrives.
	TEST_F(CdRomTest, AFailedReadClearsTheBufferAndIsRetried)
	{
		StartRead(20, 0x00);
		g_fakeDisc.failing_reads = 1;
		std::memset(cdvdSectorBuffer, 0xEE, sizeof(cdvdSectorBuffer));
		const u32 reads = g_fakeDisc.read_tracks;
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				const u64 at = RunToNextEvent();
				return Code() == CDR_IRQ_ERROR && !RaisedAt(at) ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << "code 5 and no line";
		EXPECT_THAT(child.output, HasSubstr("CD err"));

		const u64 at = RunToNextEvent();
		EXPECT_EQ(Code(), CDR_IRQ_ERROR);
		EXPECT_FALSE(RaisedAt(at));
		EXPECT_EQ(Results(), Bytes{CDR_STATUS_READ | CDR_STATUS_ERROR});
		EXPECT_TRUE(std::all_of(cdvdSectorBuffer, cdvdSectorBuffer + CDR_CLEARED_BYTES, [](u8 b) { return b == 0; }));
		EXPECT_EQ(cdvdSectorBuffer[CDR_CLEARED_BYTES], 0xEE) << "only the sector's bytes are cleared";
		EXPECT_EQ(g_fakeDisc.read_tracks, reads + 1) << "the sector is asked for again";
		EXPECT_EQ(g_fakeDisc.pending_lsn, 20u);
		EXPECT_EQ(DueIn(IopEventId::CdrRead), std::optional<u64>(36864000 / 150));

		Acknowledge();
		const u64 retried = RunToNextEvent();
		EXPECT_EQ(Code(), CDR_IRQ_DATA_READY);
		EXPECT_TRUE(RaisedAt(retried));
		EXPECT_TRUE(Bytes(cdvdSectorBuffer, cdvdSectorBuffer + CDR_SECTOR_BYTES) == FakeSector(20));
	}

	// A setloc inside the two-second lead-in names no sector: the read fails as a failed read does,
	// again on every retry, and the source is never asked for a sector.
	TEST_F(CdRomTest, AReadInsideTheLeadInFailsWithoutReadingTheSource)
	{
		Command(0x0E, {0x00});
		RunToNextEvent();
		Acknowledge();
		Command(0x02, {0x00, 0x01, 0x74});
		RunToNextEvent();
		Acknowledge();
		const u32 reads = g_fakeDisc.read_tracks;
		Command(0x06);
		RunToNextEvent();
		ASSERT_EQ(Code(), CDR_IRQ_ACKNOWLEDGE);
		Acknowledge();
		for (int attempt = 0; attempt < 2; attempt++)
		{
			SCOPED_TRACE(attempt);
			RunToNextEvent();
			EXPECT_EQ(Code(), CDR_IRQ_ERROR);
			EXPECT_EQ(Results(), Bytes{CDR_STATUS_READ | CDR_STATUS_ERROR});
			EXPECT_EQ(g_fakeDisc.read_tracks, reads) << "no sector is asked of the source";
			Acknowledge();
		}
	}

	// A sector marked as the end of a file stops an auto-pausing read: the pause response follows
	// 2048 cycles after the data-ready code is acknowledged. Without auto-pause the read goes on.
	TEST_F(CdRomTest, AnEndOfFileSectorAutoPauses)
	{
		g_fakeDisc.end_of_file = {21};
		StartRead(20, CDR_MODE_AUTO_PAUSE);
		RunToNextEvent();
		EXPECT_EQ(Code(), CDR_IRQ_DATA_READY);
		Acknowledge();
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				RunToNextEvent();
				return Code() == CDR_IRQ_DATA_READY && !iop.Pending(IopEventId::CdrRead) && !iop.Pending(IopEventId::Cdr) ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << "no further sector or response before the acknowledgment";
		EXPECT_THAT(child.output, HasSubstr("CD AutoPausing Read"));

		RunToNextEvent();
		EXPECT_FALSE(iop.Pending(IopEventId::CdrRead));
		Acknowledge();
		EXPECT_EQ(DueIn(IopEventId::Cdr), std::optional<u64>(2048));
		const u64 paused = RunToNextEvent();
		EXPECT_EQ(Code(), CDR_IRQ_ACKNOWLEDGE);
		EXPECT_EQ(Results(), Bytes{CDR_STATUS_READ});
		EXPECT_TRUE(RaisedAt(paused));
		Acknowledge();
		RunToNextEvent();
		EXPECT_EQ(Code(), CDR_IRQ_COMPLETE);
		EXPECT_EQ(Results(), Bytes{CDR_STATUS_MOTOR}) << "reading cleared";

		// The same disc without auto-pause reads on past the sector.
		cdrReset();
		StartRead(20, 0x00);
		for (int k = 0; k < 2; k++)
		{
			RunToNextEvent();
			Acknowledge();
		}
		EXPECT_TRUE(iop.Pending(IopEventId::CdrRead));
		EXPECT_EQ(g_fakeDisc.pending_lsn, 22u);
	}

	// ---- The transfer's bounds --------------------------------------------------------------------

	// Register 2 answers the sector's bytes from the requested start and 0 past its end; a DMA of
	// 0xFFFF words near the end of IOP RAM copies what is left of the sector and zeros, wrapping to
	// the start of RAM, and writes nothing past RAM.
	TEST_F(CdRomTest, TheTransferStaysInsideTheSectorAndIopRam)
	{
		StartRead(40, CDR_MODE_WHOLE_SECTOR);
		RunToNextEvent();
		Acknowledge();
		const Bytes sector = FakeSector(40);

		struct Row
		{
			const char* name;
			u8 mode;
			u32 start;
		};
		for (const Row& row : {Row{"user data", 0x00, 12}, Row{"whole sector", CDR_MODE_WHOLE_SECTOR, 0}})
		{
			SCOPED_TRACE(row.name);
			cdr.mode = row.mode;
			cdr.transferReady = 0;
			RequestSector();
			Bytes got;
			for (int i = 0; i < 3000; i++)
				got.push_back(cdrRead2());
			const u32 in_sector = CDR_SECTOR_BYTES - row.start;
			EXPECT_TRUE(std::equal(got.begin(), got.begin() + in_sector, sector.begin() + row.start));
			EXPECT_TRUE(std::all_of(got.begin() + in_sector, got.end(), [](u8 b) { return b == 0; }));
			EXPECT_EQ(cdr.transferPos, CDR_SECTOR_BYTES);
		}

		u8* const ram = iop.Ram();
		std::memset(ram, 0x77, IopFake::kRamSize + 0x10100);
		cdr.mode = 0;
		cdr.transferReady = 0;
		RequestSector();
		constexpr u32 kMadr = IopFake::kRamSize - 0x1000;
		constexpr u32 kBytes = 0xFFFF * 4;
		const u32 bcr = (1u << 16) | 0xFFFF;
		IopFake::SetDma(3, kMadr | 0x00A00000, bcr, kDmaBurst | IOP_DMA_BUSY);
		psxDma3(kMadr | 0x00A00000, bcr, kDmaBurst);
		EXPECT_EQ(IopFake::Chcr(3) & IOP_DMA_BUSY, 0u);
		EXPECT_TRUE(std::equal(ram + kMadr, ram + kMadr + 2328, sector.begin() + 12));
		EXPECT_TRUE(std::all_of(ram + kMadr + 2328, ram + IopFake::kRamSize, [](u8 b) { return b == 0; }));
		const u32 wrapped = kBytes - 0x1000;
		EXPECT_TRUE(std::all_of(ram, ram + wrapped, [](u8 b) { return b == 0; })) << "the rest at the start of RAM";
		EXPECT_EQ(ram[wrapped], 0x77) << "and no further";
		EXPECT_TRUE(std::all_of(ram + IopFake::kRamSize, ram + IopFake::kRamSize + 0x10100, [](u8 b) { return b == 0x77; }))
			<< "nothing past IOP RAM";
		EXPECT_EQ(cdr.transferPos, CDR_SECTOR_BYTES);
	}

	// Channel 3's control words: the controller's two modes copy only after a request; every other
	// word only ends the transfer.
	TEST_F(CdRomTest, Dma3ModesEndTheTransferAndOnlyTheControllersCopy)
	{
		StartRead(40, 0x00);
		RunToNextEvent();
		Acknowledge();
		u8* const ram = iop.Ram();
		struct Row
		{
			const char* name;
			u32 chcr;
			bool request;
			bool copies;
		};
		const Row rows[] = {
			{"normal mode", kDmaNormal, true, true},
			{"burst mode", kDmaBurst, true, true},
			{"not requested", kDmaNormal, false, false},
			{"another word", 0x01000201, true, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			std::memset(ram, 0x77, 0x1000);
			cdr.transferReady = 0;
			if (row.request)
				RequestSector();
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					Dma(0, 16, row.chcr);
					return (IopFake::Chcr(3) & IOP_DMA_BUSY) == 0 ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0) << "the transfer ended";
			if (!row.request)
			{
				EXPECT_THAT(child.output, HasSubstr("*** DMA 3 *** NOT READY"));
			}
			Dma(0, 16, row.chcr);
			EXPECT_EQ(ram[0] != 0x77, row.copies);
			if (row.copies)
			{
				EXPECT_EQ(ram[0], FakeSector(40)[12]);
			}
		}
	}

	// ---- The "cdrom" save-state block -------------------------------------------------------------

	Bytes SaveController()
	{
		Bytes data;
		memSavingState saver(data);
		EXPECT_TRUE(saver.cdrFreeze());
		return data;
	}

	bool LoadController(Bytes& data)
	{
		memLoadingState loader(data);
		return loader.cdrFreeze();
	}

	// A block saved in the middle of a transfer gives back the record and the sector: the rest of
	// the sector reads as it would have.
	TEST_F(CdRomTest, AStateSavedDuringATransferContinuesIt)
	{
		StartRead(60, 0x00);
		RunToNextEvent();
		Acknowledge();
		RequestSector();
		for (int i = 0; i < 100; i++)
			cdrRead2();
		Bytes state = SaveController();
		const cdrStruct saved = cdr;

		Bytes rest;
		while (cdr.transferPos < CDR_SECTOR_BYTES)
			rest.push_back(cdrRead2());

		cdrReset();
		std::memset(cdvdSectorBuffer, 0, sizeof(cdvdSectorBuffer));
		ASSERT_TRUE(LoadController(state));
		EXPECT_EQ(std::memcmp(&cdr, &saved, sizeof(cdr)), 0);
		Bytes again;
		while (cdr.transferPos < CDR_SECTOR_BYTES)
			again.push_back(cdrRead2());
		EXPECT_TRUE(again == rest);
	}

	TEST_F(CdRomTest, AHostileBlockIsRefusedAndTheControllerKeepsItsState)
	{
		StartRead(60, 0x00);
		RunToNextEvent();
		const Bytes good = SaveController();
		const size_t at = good.size() - sizeof(cdrStruct) - CDVD_SECTOR_BUFFER_SIZE;

		struct Row
		{
			const char* what;
			void (*corrupt)(cdrStruct& r);
			const char* message;
		};
		const Row rows[] = {
			{"transfer position", [](cdrStruct& r) { r.transferPos = 0x7FFFFFF0; },
				"the transfer position is 2147483632, more than 2340"},
			{"transfer position just past", [](cdrStruct& r) { r.transferPos = 2341; }, "the transfer position is 2341"},
			{"parameter count", [](cdrStruct& r) { r.paramCount = 9; }, "the parameter count is 9, more than 8"},
			{"parameter position", [](cdrStruct& r) { r.paramPos = 200; }, "the parameter position is 200"},
			{"result count", [](cdrStruct& r) { r.resultCount = 255; }, "the result count is 255"},
			{"result position past its count",
				[](cdrStruct& r)
				{
					r.resultCount = 2;
					r.resultPos = 3;
				},
				"the result position is 3, more than 2"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Bytes bad = good;
			cdrStruct r;
			std::memcpy(&r, &bad[at], sizeof(r));
			row.corrupt(r);
			std::memcpy(&bad[at], &r, sizeof(r));

			const cdrStruct before = cdr;
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog([&] { return LoadController(bad) ? 1 : 0; });
			EXPECT_EQ(child.exitCode, 0);
			EXPECT_THAT(child.output, HasSubstr("Savestate data corruption detected in the cdrom block: "));
			EXPECT_THAT(child.output, HasSubstr(row.message));
			EXPECT_FALSE(LoadController(bad));
			EXPECT_EQ(std::memcmp(&cdr, &before, sizeof(cdr)), 0);
		}

		Bytes cut(good.begin(), good.end() - 1);
		const cdrStruct before = cdr;
		EXPECT_FALSE(LoadController(cut));
		EXPECT_EQ(std::memcmp(&cdr, &before, sizeof(cdr)), 0);
	}

	// ---- Speeds and reset -------------------------------------------------------------------------

	TEST_F(CdRomTest, SpeedsResetAndTheAudioMode)
	{
		cdrReset();
		EXPECT_EQ(cdReadTime, (36864000u / 1757) * 2);
		EXPECT_EQ(cdr.filterFile, 1);
		EXPECT_EQ(cdr.filterChannel, 1);
		for (const int speed : {0, 1, 2, 24})
		{
			setPs1CDVDSpeed(speed);
			EXPECT_EQ(cdReadTime, speed == 0 ? 0u : 36864000u / (speed * 75)) << speed;
		}

		// Mode with the audio bit stops play and makes the disc a PlayStation audio CD; the sector
		// time follows the drive's speed.
		cdvd.speed = 4;
		Command(0x03);
		RunToNextEvent();
		Acknowledge();
		ASSERT_EQ(cdr.playing, 1);
		Command(0x0E, {CDR_MODE_AUDIO});
		EXPECT_EQ(cdr.playing, 0);
		EXPECT_EQ(cdr.statusByte & CDR_STATUS_PLAY, 0);
		EXPECT_EQ(cdvd.discType, CDVD_TYPE_PSCDDA);
		EXPECT_EQ(cdReadTime, 36864000u / 300);
	}
} // namespace
