// The BIOS loader's hooks: launch arguments for the loader's first module and for the booted
// executable, the fast boot's executable over "rom0:OSDSYS", and the argument parser, with strings
// that run into the end of RAM.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "tests/common/log_capture.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/GuestMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace EETest;

namespace
{
	void PokeString(u32 at, const std::string& s)
	{
		std::memcpy(eeMem->Main + at, s.c_str(), s.size() + 1);
	}
	std::string PeekString(u32 at)
	{
		return reinterpret_cast<const char*>(eeMem->Main + at);
	}

	// The VM manager's side, as the tests set it.
	bool s_fast_boot = false;
	std::string s_override;
	std::vector<std::string> s_loading;
	u32 s_fast_boot_disabled = 0;
	const EEBootQueries kQueries = {
		[] { return false; },
		[] { return 0xFFFFFFFFu; },
		[] { return s_fast_boot; },
		[] {},
		[]() -> const std::string& { return s_override; },
		[](std::string path) { s_loading.push_back(std::move(path)); },
		[]
		{
			s_fast_boot_disabled++;
			s_fast_boot = false;
		},
	};

	constexpr u32 kArgv = 0x1000;
	constexpr u32 kStrings = 0x2000;

	class EEBootHookTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			SetEEBootQueries(&kQueries);
			s_fast_boot = false;
			s_override.clear();
			s_loading.clear();
			s_fast_boot_disabled = 0;
			g_osdsys_str = 0;
			AllowParams1 = AllowParams2 = false;
		}
		void TearDown() override
		{
			SetEEBootQueries(nullptr);
			memSetExtraMemMode(false);
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}

		// The loader's argc and argv: the strings one after the other, as the loader lays them out.
		static void SetLoaderArgs(const std::vector<std::string>& args, u32 at = kStrings)
		{
			u32 p = at;
			for (size_t i = 0; i < args.size(); i++)
			{
				Poke32(kArgv + static_cast<u32>(i) * 4, p);
				PokeString(p, args[i]);
				p += static_cast<u32>(args[i].size()) + 1;
			}
			SetGpr(4, args.size());
			SetGpr(5, kArgv);
		}
	};

	TEST_F(EEBootHookTest, TheParserSplitsAtSpacesAndKeepsSixteen)
	{
		PokeString(kStrings, "a  b");
		EXPECT_EQ(ParseArgumentString(kStrings), 2u);
		EXPECT_EQ(g_argPtrs[0], kStrings);
		EXPECT_EQ(g_argPtrs[1], kStrings + 3);
		EXPECT_EQ(std::memcmp(eeMem->Main + kStrings, "a\0\0b\0", 5), 0);
		EXPECT_EQ(ParseArgumentString(0), 0u);
		PokeString(kStrings, "");
		EXPECT_EQ(ParseArgumentString(kStrings), 0u);

		std::string many;
		for (int i = 0; i < 17; i++)
			many += std::string(1, static_cast<char>('a' + i)) + " ";
		PokeString(kStrings, many);
		const auto out = quorel::testing::RunWithLog([] { return static_cast<int>(ParseArgumentString(kStrings)); });
		EXPECT_EQ(out.exitCode, 16);
		EXPECT_NE(
			out.output.find("ParseArgumentString: Discarded additional arguments beyond the maximum of 16."), std::string::npos)
			<< out.output;
		// The child's writes went to the machine's shared memory block: the line is laid out again.
		PokeString(kStrings, many);
		EXPECT_EQ(ParseArgumentString(kStrings), 16u);
		EXPECT_EQ(g_argPtrs[15], kStrings + 30);
		EXPECT_EQ(eeMem->Main[kStrings + 32], 'q'); // the 17th is left as it was

		// A line without an end stops at the end of RAM.
		constexpr u32 kEnd = Ps2MemSize::MainRam;
		std::memset(eeMem->Main + kEnd - 5, 'x', 5);
		eeMem->Main[kEnd - 3] = ' ';
		std::memset(eeMem->Main + kEnd, 'Q', 16);
		EXPECT_EQ(ParseArgumentString(kEnd - 5), 2u);
		EXPECT_EQ(eeMem->Main[kEnd - 3], 0);
		EXPECT_EQ(eeMem->Main[kEnd], 'Q');
	}

	TEST_F(EEBootHookTest, LaunchArgumentsGoToTheLogoModule)
	{
		EmuConfig.RuntimeLaunchArguments = "-x fast";
		SetLoaderArgs({"EELOAD", "rom0:PS2LOGO"});
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				eeloadHook();
				return static_cast<int>(Gpr(4));
			});
		EXPECT_EQ(out.exitCode, 4);
		EXPECT_NE(
			out.output.find("eeloadHook: Supplying launch argument(s) '-x fast' to module 'rom0:PS2LOGO'..."), std::string::npos)
			<< out.output;
		SetLoaderArgs({"EELOAD", "rom0:PS2LOGO"});
		eeloadHook();
		EXPECT_EQ(Gpr(4), 4u);
		const std::vector<std::string> expect = {"EELOAD", "rom0:PS2LOGO", "-x", "fast"};
		for (u32 i = 0; i < 4; i++)
			EXPECT_EQ(PeekString(Peek32(kArgv + i * 4)), expect[i]) << i;
		EXPECT_EQ(s_loading, (std::vector<std::string>{"rom0:PS2LOGO"}));

		// Another module, or no launch arguments: argv stays.
		for (const bool other_module : {true, false})
		{
			const std::string module = other_module ? "rom0:OSDSYS" : "rom0:PS2LOGO";
			EmuConfig.RuntimeLaunchArguments = other_module ? "-x" : "";
			SetLoaderArgs({"EELOAD", module});
			eeloadHook();
			EXPECT_EQ(Gpr(4), 2u);
			EXPECT_EQ(PeekString(Peek32(kArgv + 4)), module);
			EXPECT_EQ(PeekString(Peek32(kArgv)), "EELOAD");
		}
	}

	TEST_F(EEBootHookTest, TheLogoModulesLineStopsAtTheEndOfRam)
	{
		EmuConfig.RuntimeLaunchArguments = "-late";
		constexpr u32 kEnd = Ps2MemSize::MainRam;
		const std::string logo = "rom0:PS2LOGO";
		SetLoaderArgs({"EELOAD", logo}, kEnd - 7 - static_cast<u32>(logo.size()) - 1);
		std::memset(eeMem->Main + kEnd, 'Q', 64);
		eeloadHook();
		EXPECT_EQ(Gpr(4), 2u); // the launch arguments had no room
		for (int i = 0; i < 64; i++)
			ASSERT_EQ(eeMem->Main[kEnd + i], 'Q') << "written past the end of RAM at +" << i;
	}

	TEST_F(EEBootHookTest, TheSecondHookHandsTheArgumentsToTheBootedExecutable)
	{
		EmuConfig.RuntimeLaunchArguments = "one two";
		const auto early = quorel::testing::RunWithLog(
			[]
			{
				eeloadHook2();
				return 0;
			});
		EXPECT_NE(early.output.find("eeloadHook2: Called before \"rom0:OSDSYS\" was found by eeloadHook()!"), std::string::npos)
			<< early.output;

		constexpr u32 kOsdsys = 0x82040;
		PokeString(kOsdsys, "cdrom0:\\GAME.ELF");
		g_osdsys_str = kOsdsys;
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				eeloadHook2();
				return 0;
			});
		EXPECT_NE(
			out.output.find("eeloadHook2: Supplying launch argument(s) 'one two' to ELF 'cdrom0:\\GAME.ELF'."), std::string::npos)
			<< out.output;
		PokeString(kOsdsys, "cdrom0:\\GAME.ELF");
		eeloadHook2();
		EXPECT_EQ(Gpr(4), 3u);
		EXPECT_EQ(Gpr(5), kOsdsys - 12);
		const std::vector<std::string> expect = {"cdrom0:\\GAME.ELF", "one", "two"};
		for (u32 i = 0; i < 3; i++)
			EXPECT_EQ(PeekString(Peek32(kOsdsys - 12 + i * 4)), expect[i]) << i;

		EmuConfig.RuntimeLaunchArguments = "";
		SetGpr(4, 77);
		eeloadHook2();
		EXPECT_EQ(Gpr(4), 77u);
	}

	TEST_F(EEBootHookTest, FastBootWritesTheExecutableOverTheLoadersOsdsys)
	{
		constexpr u32 kOsdsys = 0x82000 + 8 * 20;
		struct Row
		{
			const char* name;
			std::string override_path;
			bool osdsys_present;
			std::string elf;
			u32 osdsys;
		};
		const Row rows[] = {
			{"an override", "/games/demo/GAME.ELF", true, "host:GAME.ELF", kOsdsys},
			{"no OSDSYS string", "/games/demo/GAME.ELF", false, "host:GAME.ELF", 0xA2000},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			s_loading.clear();
			s_fast_boot = true;
			s_override = row.override_path;
			std::memset(eeMem->Main + 0x82000, 0, 0x20000);
			if (row.osdsys_present)
				PokeString(kOsdsys, "rom0:OSDSYS");
			SetLoaderArgs({"EELOAD"});
			eeloadHook();
			EXPECT_EQ(g_osdsys_str, row.osdsys);
			if (row.osdsys_present)
			{
				EXPECT_EQ(PeekString(kOsdsys), row.elf);
			}
			EXPECT_EQ(s_loading, (std::vector<std::string>{row.elf}));
			EXPECT_EQ(s_fast_boot_disabled, 0u);
			EXPECT_FALSE(AllowParams1);
		}

		// No override and no PS2 disc in the drive: fast boot is abandoned.
		s_loading.clear();
		s_fast_boot = true;
		s_override.clear();
		g_osdsys_str = 0;
		SetLoaderArgs({"EELOAD"});
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				eeloadHook();
				return 0;
			});
		EXPECT_NE(out.output.find("Not allowing fast boot for non-PS2 ELF"), std::string::npos) << out.output;
		eeloadHook();
		EXPECT_EQ(s_fast_boot_disabled, 1u);
		EXPECT_TRUE(AllowParams1);
		EXPECT_TRUE(AllowParams2);
		EXPECT_EQ(g_osdsys_str, 0u);
		EXPECT_EQ(s_loading, (std::vector<std::string>{""}));
	}

	TEST_F(EEBootHookTest, TheExtendedRamAppearsAtEachSegment)
	{
		memSetExtraMemMode(true);
		SysMemory::Reset();
		SetLoaderArgs({"EELOAD"});
		for (const u32 base : {0x22000000u, 0x32000000u})
			EXPECT_EQ(eeGuestRamPtr(base + 0x100), nullptr) << std::hex << base;
		eeloadHook();
		for (const u32 base : {0x02000000u, 0x22000000u, 0x32000000u})
		{
			EXPECT_EQ(eeGuestRamPtr(base + 0x100), eeMem->Main + 0x02000100) << std::hex << base;
			EXPECT_EQ(eeGuestRamPtr(base + 0x05FFFFFF), eeMem->Main + 0x07FFFFFF) << std::hex << base;
		}
	}
} // namespace
