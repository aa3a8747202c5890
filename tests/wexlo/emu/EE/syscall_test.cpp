// The BIOS system calls the EE observes: the GS CRT modes, the debugger's pause at the entry, the
// refill-handler line, the thread list's place, the extended RAM's size, the OSD parameters, the
// guest's formatted print on the EE console and the DECI2 calls.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "tests/common/log_capture.h"
#include "wexlo/debugger/breakpoints/Breakpoints.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/CDVD/CDVD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace EETest;

namespace
{
	bool Call(s64 number, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
	{
		SetGpr(3, static_cast<u64>(number));
		SetGpr(4, a0);
		SetGpr(5, a1);
		SetGpr(6, a2);
		SetGpr(7, a3);
		return cpuSyscallHooks();
	}

	void PokeString(u32 at, const std::string& s)
	{
		std::memcpy(eeMem->Main + at, s.c_str(), s.size() + 1);
	}

	// The lines the calls print, from a child with the EE console on.
	std::string Output(const std::function<void()>& body)
	{
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.eeConsole.Enabled = true;
				body();
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0);
		return out.output;
	}

	class EESyscallTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			AllowParams1 = AllowParams2 = true;
			NoOSD = false;
			CurrentBiosInformation = {};
			// The OSD configuration comes from an empty NVRAM, read afresh.
			const std::vector<u8> nvram(1024, 0);
			cdvdWriteNVM(nvram.data(), 0, static_cast<int>(nvram.size()));
			ParamsRead = false;
			configParams1 = 0;
			std::memset(configParams2, 0, sizeof(configParams2));
			Deci2Reset();
			CBreakPoints::ResetForTest();
			DebugInterface::m_pause_on_entry = false;
		}
		void TearDown() override
		{
			memSetExtraMemMode(false);
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}
	};

	TEST_F(EESyscallTest, TheCrtSetUpSelectsTheModeAndNamesIt)
	{
		struct Row
		{
			u32 value;
			GS_VideoMode mode;
			const char* text;
		};
		const Row rows[] = {
			{0, GS_VideoMode::NTSC, "NTSC 640x448 @ 59.940 (59.82)"}, {2, GS_VideoMode::NTSC, "NTSC 640x448 @ 59.940 (59.82)"},
			{1, GS_VideoMode::PAL, "PAL  640x512 @ 50.000 (49.76)"}, {3, GS_VideoMode::PAL, "PAL  640x512 @ 50.000 (49.76)"},
			{26, GS_VideoMode::VESA, "VESA 640x480 @ 59.940"}, {27, GS_VideoMode::VESA, "VESA 640x480 @ 72.809"},
			{28, GS_VideoMode::VESA, "VESA 640x480 @ 75.000"}, {29, GS_VideoMode::VESA, "VESA 640x480 @ 85.008"},
			{42, GS_VideoMode::VESA, "VESA 800x600 @ 56.250"}, {43, GS_VideoMode::VESA, "VESA 800x600 @ 60.317"},
			{44, GS_VideoMode::VESA, "VESA 800x600 @ 72.188"}, {45, GS_VideoMode::VESA, "VESA 800x600 @ 75.000"},
			{46, GS_VideoMode::VESA, "VESA 800x600 @ 85.061"}, {59, GS_VideoMode::VESA, "VESA 1024x768 @ 60.004"},
			{60, GS_VideoMode::VESA, "VESA 1024x768 @ 70.069"}, {61, GS_VideoMode::VESA, "VESA 1024x768 @ 75.029"},
			{62, GS_VideoMode::VESA, "VESA 1024x768 @ 84.997"}, {74, GS_VideoMode::VESA, "VESA 1280x1024 @ 63.981"},
			{75, GS_VideoMode::VESA, "VESA 1280x1024 @ 79.976"}, {80, GS_VideoMode::SDTV_480P, "SDTV   720x480 @ 59.94"},
			{81, GS_VideoMode::HDTV_1080I, "HDTV 1920x1080 @ 60.00"}, {82, GS_VideoMode::HDTV_720P, "HDTV  1280x720 @ ??.???"},
			{83, GS_VideoMode::SDTV_576P, "SDTV   768x576 @ ??.???"}, {84, GS_VideoMode::HDTV_1080P, "HDTV 1920x1080 @ ??.???"},
			{114, GS_VideoMode::DVD_NTSC, "DVD NTSC 640x448 @ ??.???"},
			{130, GS_VideoMode::DVD_NTSC, "DVD NTSC 640x448 @ ??.???"}, {115, GS_VideoMode::DVD_PAL, "DVD PAL 720x480 @ ??.???"},
			{131, GS_VideoMode::DVD_PAL, "DVD PAL 720x480 @ ??.???"},
			{0x105, GS_VideoMode::Unknown, "Unknown"}, // only the low byte counts: 5 is no mode
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.text);
			for (const u32 interlace : {0u, 1u})
			{
				const u32 frame = interlace ^ 1;
				EXPECT_FALSE(Call(2, interlace | 0x10, row.value, frame));
				EXPECT_EQ(gsVideoMode, row.mode);
				EXPECT_EQ(gsIsInterlaced, interlace == 1);
			}
		}
		const std::string out = Output(
			[&]
			{
				for (const Row& row : rows)
					Call(2, 1, row.value, 0);
				Call(2, 0, 80, 1);
			});
		for (const Row& row : rows)
			EXPECT_NE(out.find(std::string("Set GS CRTC configuration. ") + row.text + " Interlaced (FIELD)"), std::string::npos)
				<< row.text;
		EXPECT_NE(out.find("Set GS CRTC configuration. SDTV   720x480 @ 59.94 Progressive (FRAME)"), std::string::npos);
		EXPECT_NE(out.find("Mode 5 is not supported. Report me upstream"), std::string::npos) << out;
	}

	TEST_F(EESyscallTest, PauseOnEntryPlacesOneTemporaryBreakpoint)
	{
		EXPECT_FALSE(Call(7, 0x00100008));
		EXPECT_TRUE(CBreakPoints::GetBreakpoints().empty());
		DebugInterface::m_pause_on_entry = true;
		EXPECT_FALSE(Call(-7, 0x00100008));
		EXPECT_FALSE(DebugInterface::m_pause_on_entry);
		const auto bps = CBreakPoints::GetBreakpoints();
		ASSERT_EQ(bps.size(), 1u);
		EXPECT_EQ(bps[0].cpu, BREAKPOINT_EE);
		EXPECT_EQ(bps[0].address, 0x00100008u);
		EXPECT_TRUE(bps[0].temporary);
		EXPECT_TRUE(bps[0].enabled);
		EXPECT_FALSE(Call(7, 0x00100010));
		EXPECT_EQ(CBreakPoints::GetBreakpoints().size(), 1u);
		EXPECT_NE(
			Output([] { Call(13, 0, 0x80001000); }).find("A tlb refill handler is set. New handler 80001000"), std::string::npos);
	}

	TEST_F(EESyscallTest, TheThreadListIsLookedForOnce)
	{
		// The pattern, then the word whose low half gives the list's offset.
		Poke32(0x2000, 0xAC420000);
		Poke32(0x2004, 0);
		Poke32(0x2008, 0);
		Poke32(0x2000 + 24, 0xFFFF1234);
		const std::string found = Output([] { Call(34); });
		EXPECT_NE(found.find("BIOS: Successfully found the instruction pattern. Assuming the thread list is here: 8001122c"),
			std::string::npos)
			<< found;
		EXPECT_FALSE(Call(34));
		EXPECT_EQ(CurrentBiosInformation.eeThreadListAddr, 0x8000FFF8u + 0x1234);
		Poke32(0x2000 + 24, 0x00000010);
		Call(41);
		EXPECT_EQ(CurrentBiosInformation.eeThreadListAddr, 0x8000FFF8u + 0x1234); // found once per run

		// The two zero words must follow; the search ends at 0x80004FFC.
		CurrentBiosInformation.eeThreadListAddr = 0;
		Poke32(0x2004, 1);
		Poke32(0x5000, 0xAC420000);
		const std::string missing = Output([] { Call(41); });
		EXPECT_NE(missing.find("BIOS Warning: Unable to get a thread list offset."), std::string::npos) << missing;
		Call(41);
		EXPECT_EQ(CurrentBiosInformation.eeThreadListAddr, 0xFFFFFFFFu);
	}

	TEST_F(EESyscallTest, TheExtendedRamIsReportedOnlyInItsMode)
	{
		for (const bool extra : {false, true})
		{
			SCOPED_TRACE(extra ? "128 MiB" : "32 MiB");
			memSetExtraMemMode(extra);
			SetGpr(2, 0x1111);
			EXPECT_EQ(Call(127), extra);
			EXPECT_EQ(cpuRegs.GPR[2].UL[0], extra ? 0x8000000u : 0x1111u);
			EXPECT_EQ(Call(-127), extra);
			EXPECT_FALSE(Call(60, 0, 0xFFFFFFFF, 0x10000));
			EXPECT_EQ(Gpr(5), extra ? 0x8000000u - 0x10000 : 0xFFFFFFFFu);
			EXPECT_FALSE(Call(60, 0, 0x00200000, 0x10000));
			EXPECT_EQ(Gpr(5), 0x00200000u);
		}
		// The call ends without its exception only where the hook says so.
		memSetExtraMemMode(true);
		Poke32(kProgramBase, 0x0000000C); // syscall
		SetGpr(3, 127);
		cpuRegs.pc = kProgramBase;
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, kProgramBase + 4);
		SetGpr(3, 13);
		cpuRegs.pc = kProgramBase;
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, kGeneralVector);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], 0x20u);
	}

	TEST_F(EESyscallTest, TheOsdParametersAreSuppliedUntilTheGuestSetsThem)
	{
		constexpr u32 kParams = kData;
		// 75 while the parameters are not set: the word is written and the call becomes 74.
		AllowParams1 = false;
		Poke32(kParams, 0xFFFFFFFF);
		EXPECT_FALSE(Call(75, kParams));
		EXPECT_EQ(Peek32(kParams), 0u);
		EXPECT_EQ(Gpr(3), 74u);
		EXPECT_TRUE(AllowParams1);
		EXPECT_TRUE(ParamsRead);
		AllowParams1 = false;
		EXPECT_FALSE(Call(-75, kParams));
		EXPECT_EQ(cpuRegs.GPR[3].SD[0], -74);
		Poke32(kParams, 0xFFFFFFFF);
		EXPECT_FALSE(Call(0x1234004B, kParams)); // set now: left alone
		EXPECT_EQ(Peek32(kParams), 0xFFFFFFFFu);
		EXPECT_EQ(Gpr(3), 0x1234004Bu);
		NoOSD = true;
		AllowParams1 = false;
		Call(75, kParams);
		EXPECT_EQ(Peek32(kParams), 0xFFFFFFFFu);
		NoOSD = false;
		AllowParams1 = false;
		Call(74);
		EXPECT_TRUE(AllowParams1);

		// 110 copies into the four bytes as far as count and offset allow; the words were read from
		// the NVRAM once (byte 2 is always 2), and what the guest sets stays.
		const u8 read[4] = {0, 0, 2, 0};
		EXPECT_EQ(std::memcmp(configParams2, read, 4), 0);
		const u8 src[6] = {1, 2, 3, 4, 5, 6};
		std::memcpy(eeMem->Main + kParams, src, sizeof(src));
		struct Row
		{
			u32 n, o;
			u8 expect[4];
			bool allows;
		};
		const Row rows[] = {
			{2, 1, {0, 1, 2, 0}, false},
			{9, 2, {0, 1, 1, 2}, false},
			{4, 0, {1, 2, 3, 4}, true},
			{0, 0, {1, 2, 3, 4}, false},
			{3, 4, {1, 2, 3, 4}, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.n << " at " << row.o);
			AllowParams2 = false;
			EXPECT_FALSE(Call(110, kParams, row.n, row.o));
			EXPECT_EQ(std::memcmp(configParams2, row.expect, 4), 0);
			EXPECT_EQ(AllowParams2, row.allows);
		}

		// 111 answers from the four bytes, zeros beyond, and ends the call.
		AllowParams2 = false;
		std::memset(eeMem->Main + kParams, 0xEE, 16);
		const std::string out = Output([] { Call(111, kParams, 6, 1); });
		EXPECT_NE(out.find("Warning: GetOsdConfigParam2 Reading extended language/version configs, may be incorrect!"),
			std::string::npos);
		EXPECT_TRUE(Call(111, kParams, 6, 1));
		const u8 expect[8] = {2, 3, 4, 0, 0, 0, 0xEE, 0xEE};
		EXPECT_EQ(std::memcmp(eeMem->Main + kParams, expect, sizeof(expect)), 0);
		AllowParams2 = true;
		std::memset(eeMem->Main + kParams, 0xEE, 16);
		EXPECT_FALSE(Call(111, kParams, 6, 1));
		EXPECT_EQ(eeMem->Main[kParams], 0xEE);
	}

	TEST_F(EESyscallTest, TheGuestsPrintIsFormattedFromGuestValues)
	{
		constexpr u32 kFormat = kData;
		constexpr u32 kString = kData + 0x1000;
		PokeString(kString, "abcdef");
		struct Row
		{
			const char* format;
			std::vector<u32> args;
			const char* expect;
		};
		const Row rows[] = {
			{"[%d|%i|%u]", {0xFFFFFFFB, 0xFFFFFFFB, 0xFFFFFFFB}, "[-5|-5|4294967291]"},
			{"[%5d|%-5d|%05d|%+d|% d]", {42, 42, 42, 5, 5}, "[   42|42   |00042|+5| 5]"},
			{"[%x %X %#x %o %#o %.4x]", {255, 255, 255, 255, 255, 10}, "[ff FF 0xff 377 0377 000a]"},
			{"[%#o|%#.0o|%#.3o|%#x]", {0, 0, 8, 0}, "[0|0|010|0]"},
			{"[%hd %hhu %ld %lu]", {0x12345678, 0x12345678, 0xFFFFFFFF, 7}, "[22136 120 -1 7]"},
			{"[%c%c|%p]", {'h', 'i', 0x1000}, "[hi|0x1000]"},
			{"[%s|%.3s|%8s|%-8s]", {kString, kString, kString + 4, kString + 4}, "[abcdef|abc|      ef|ef      ]"},
			{"[%*d|%-*d|%.*d]", {4, 7, 3, 7, 3, 7}, "[   7|7  |007]"}, {"[%%|%n|%q|%]", {1, 2}, "[%|%n|%q|%]"},
			{"[%d %d %d %d %d %d %d %d]", {1, 2, 3, 4, 5, 6, 7, 8}, "[1 2 3 4 5 6 7 %d]"},
			{"[%s]", {0x30000000}, "[]"}, // an unmapped page gives nothing
		};
		const std::string out = Output(
			[&]
			{
				for (const Row& row : rows)
				{
					PokeString(kFormat, std::string(row.format) + "\n");
					for (size_t i = 0; i < row.args.size(); i++)
						SetGpr(5 + static_cast<int>(i), 0xFFFFFFFF00000000ull | row.args[i]);
					SetGpr(3, 117);
					SetGpr(4, kFormat);
					cpuSyscallHooks();
				}
				// Two lines in one print, control characters dropped.
				PokeString(kFormat, "one\x01\n\ttwo\n");
				Call(117, kFormat);
			});
		for (const Row& row : rows)
			EXPECT_NE(out.find(row.expect), std::string::npos) << row.format << "\n" << out;
		EXPECT_NE(out.find("one\n"), std::string::npos) << out;
		EXPECT_NE(out.find("two\n"), std::string::npos) << out;
		EXPECT_EQ(out.find('\x01'), std::string::npos);
		EXPECT_EQ(out.find('\t'), std::string::npos);
	}

	TEST_F(EESyscallTest, AHostileFormatStaysInsideItsBufferAndGuestRam)
	{
		constexpr u32 kFormat = kData;
		constexpr u32 kRamEnd = Ps2MemSize::MainRam;
		// A string that runs into the end of RAM: the bytes after it are host memory beyond the
		// exposed RAM, which must not be read.
		std::memset(eeMem->Main + kRamEnd - 6, 'z', 6);
		std::memset(eeMem->Main + kRamEnd, 'Q', 64);
		struct Row
		{
			std::string format;
			std::vector<u32> args;
			std::string line; // printed whole, and nothing more
		};
		const Row rows[] = {
			{"%s", {kRamEnd - 6}, "zzzzzz"},
			{"%999999d", {1}, std::string(2047, ' ')},
			{"%.999999d", {1}, std::string(2047, '0')},
			{std::string(4000, 'w'), {}, std::string(2047, 'w')},
			// The width is cut to the buffer, then the field to what is left of it.
			{"%999999s", {kRamEnd - 6}, std::string(2042, ' ') + "zzzzz"},
		};
		const std::string out = Output(
			[&]
			{
				for (const Row& row : rows)
				{
					PokeString(kFormat, row.format + "\n");
					for (size_t i = 0; i < row.args.size(); i++)
						SetGpr(5 + static_cast<int>(i), row.args[i]);
					Call(117, kFormat, row.args.empty() ? 0 : row.args[0]);
					ConsoleLogging.eeConsole.Write("\n");
				}
				// A format that runs to the end of RAM ends there.
				std::memset(eeMem->Main + kRamEnd - 4, 'e', 4);
				Call(117, kRamEnd - 4);
				ConsoleLogging.eeConsole.Write("\n");
			});
		for (const Row& row : rows)
			EXPECT_NE(("\n" + out).find("\n" + row.line + "\n"), std::string::npos) << row.format.substr(0, 16);
		EXPECT_NE(out.find("eeee\n"), std::string::npos);
		EXPECT_EQ(out.find('Q'), std::string::npos) << "read past the end of RAM";
	}

	TEST_F(EESyscallTest, Deci2OpensSendsPrintsAndCloses)
	{
		constexpr u32 kBlock = kData;
		constexpr u32 kArea = kData + 0x100;
		constexpr u32 kMessage = kData + 0x200;
		Poke32(kBlock + 4, kArea);
		Poke32(kBlock + 8, 0x00123400);
		EXPECT_FALSE(Call(124, 1, kBlock));
		EXPECT_EQ(deci2Address, kArea);
		EXPECT_EQ(deci2Handler, 0x00123400u);

		// A request of length 13 copies one byte from 12 bytes into its data; 12 copies nothing. The
		// word at +12 is cleared either way.
		Poke32(kArea + 16, kMessage);
		PokeString(kMessage + 12, "Hello\n");
		struct Row
		{
			u32 length;
			const char* buffer;
		};
		for (const Row row : {Row{12, ""}, Row{13, "H"}, Row{18, "Hello\n"}})
		{
			SCOPED_TRACE(row.length);
			std::memset(deci2Buffer, 0, sizeof(deci2Buffer));
			Poke32(kArea + 4, row.length);
			Poke32(kArea + 12, 0xAAAA);
			EXPECT_FALSE(Call(124, 3));
			EXPECT_STREQ(deci2Buffer, row.buffer);
			EXPECT_EQ(Peek32(kArea + 12), 0u);
		}
		// Long messages are cut at 255 bytes; data at the end of RAM is cut there.
		std::memset(eeMem->Main + kMessage + 12, 'm', 400);
		Poke32(kArea + 4, 1000);
		Call(124, 3);
		EXPECT_EQ(std::strlen(deci2Buffer), 255u);
		std::memset(eeMem->Main + Ps2MemSize::MainRam - 20, 'r', 20);
		std::memset(eeMem->Main + Ps2MemSize::MainRam, 'Q', 64);
		Poke32(kArea + 16, Ps2MemSize::MainRam - 32); // the data's 12-byte header, then 20 bytes
		Call(124, 3);
		EXPECT_EQ(std::string(deci2Buffer), std::string(20, 'r'));

		const std::string out = Output(
			[&]
			{
				Poke32(kArea + 16, kMessage);
				PokeString(kMessage + 12, "sent line\n");
				Poke32(kArea + 4, 12 + 10);
				Call(124, 3);
				PokeString(kMessage, "kputs line\n");
				Poke32(kBlock, kMessage);
				Call(124, 16, kBlock);
				Call(124, 1, 0);
			});
		EXPECT_NE(out.find("sent line\n"), std::string::npos) << out;
		EXPECT_NE(out.find("kputs line\n"), std::string::npos) << out;
		EXPECT_NE(out.find("Deci2Call.Open > NULL address ignored."), std::string::npos) << out;

		// A null open block clears only the handler; close clears both.
		Call(124, 1, 0);
		EXPECT_EQ(deci2Address, kArea);
		EXPECT_EQ(deci2Handler, 0u);
		Call(124, 2);
		EXPECT_EQ(deci2Address, 0u);
		// Without an open area a send touches nothing.
		Poke32(kArea + 12, 0xAAAA);
		Call(124, 3);
		EXPECT_EQ(Peek32(kArea + 12), 0xAAAAu);
	}
} // namespace
