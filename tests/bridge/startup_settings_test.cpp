// The VM manager's early check, default settings and start-up settings, each in a child process with
// its own data folder.
#include "bridge/BridgeHost.h"

#include "common/Console.h"
#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;
	using quorel::testing::writeFile;

	// TempDirTest supplies `tmp`. The made-up processor trees and the home and data folders of the
	// tests are built below it.
	class StartupSettings : public TempDirTest
	{
	protected:
		// A processor tree with `big` two-thread performance cores and two efficiency cores.
		std::string ProcessorTree(unsigned big)
		{
			// The core count is part of the folder name, so the trees for 8 and 2 lie side by side
			// as sys8 and sys2 and the second does not mix with the first.
			const auto root = tmp / ("sys" + std::to_string(big));
			// Threads are told apart from cores by these two files: two processors with the same
			// core_id in package 0 are threads of one core.
			auto add = [&](unsigned cpu, unsigned core)
			{
				const auto topo = root / ("devices/system/cpu/cpu" + std::to_string(cpu)) / "topology";
				writeFile(topo / "physical_package_id", "0\n");
				writeFile(topo / "core_id", std::to_string(core) + "\n");
			};
			// Integer halving pairs the threads: with big = 2, processors 0 and 1 get core 0, and
			// processors 2 and 3 get core 1.
			for (unsigned cpu = 0; cpu < big * 2; cpu++)
				add(cpu, cpu / 2);
			// The efficiency cores have one thread each. Their ids 100 and 101 lie beyond the
			// halved numbers above, so they do not pair up with a performance core.
			add(big * 2, 100);
			add(big * 2 + 1, 101);
			// With big = 2 the three lists read 0-5 online, 0-3 for cpu_core and 4,5 for cpu_atom.
			// They must agree with the processors added above.
			writeFile(root / "devices/system/cpu/online", "0-" + std::to_string(big * 2 + 1) + "\n");
			writeFile(root / "devices/cpu_core/cpus", "0-" + std::to_string(big * 2 - 1) + "\n");
			writeFile(root / "devices/cpu_atom/cpus", std::to_string(big * 2) + "," + std::to_string(big * 2 + 1) + "\n");
			return root.string();
		}
	};

	TEST_F(StartupSettings, EarlyCheckComparesTheHostPageSize)
	{
		// The marker text shows that a check that passes leaves the caller's pointer alone.
		const char* error = "untouched";
		EXPECT_TRUE(VMManager::PerformEarlyHardwareChecks(&error));
		EXPECT_STREQ(error, "untouched");
		// Whichever of the two sizes the host does not have is expected here, so the mismatch
		// arises on 4096-byte and 16384-byte hosts alike.
		VMManager::Internal::SetExpectedPageSizeForTest(16384 == ::sysconf(_SC_PAGESIZE) ? 4096 : 16384);
		EXPECT_FALSE(VMManager::PerformEarlyHardwareChecks(&error));
		// rfind with position 0 can match at the start alone, so this is a prefix test and leaves
		// the rest of the message open.
		EXPECT_EQ(std::string(error).rfind("Page size mismatch. This build cannot run on your system.\n\n", 0), 0u);
		VMManager::Internal::SetExpectedPageSizeForTest(0);
	}

	TEST_F(StartupSettings, DefaultsFollowTheBigCoreCount)
	{
		// 8 and 2 lie on either side of the choice: 8 must enable MTVU, while 2 is not above the
		// limit and must disable it.
		for (unsigned big : {8u, 2u})
		{
			SCOPED_TRACE(big);
			const std::string root = ProcessorTree(big);
			const auto child = RunWithLog(
				[&]
				{
					VMManager::Internal::SetProcessorInfoRootForTest(root.c_str());
					MemorySettingsInterface si;
					// Starting from 2 proves that the version=1 printed below was written by
					// SetDefaultSettings.
					si.SetUIntValue("UI", "SettingsVersion", 2);
					VMManager::SetDefaultSettings(si, true, true, true, true, true);
					// For version, fastboot, filelog and console the fallback is a value the test
					// does not expect, so a key that was not written shows up as a failure.
					std::printf("version=%u vuThread=%d fastboot=%d filelog=%d console=%d pad1=%s pad2=%s usb1=%s\n",
						si.GetUIntValue("UI", "SettingsVersion", 0u), si.GetBoolValue("EmuCore/Speedhacks", "vuThread", false),
						si.GetBoolValue("EmuCore", "EnableFastBoot", false),
						si.GetBoolValue("Logging", "EnableFileLogging", false),
						si.GetBoolValue("Logging", "EnableSystemConsole", true), si.GetStringValue("Pad1", "Type").c_str(),
						si.GetStringValue("Pad2", "Type").c_str(), si.GetStringValue("USB1", "Type").c_str());
					return 0;
				});
			EXPECT_EQ(child.exitCode, 0);
			const std::string mtvu = big > 2 ? "  So enabling MTVU.\n" : "  So disabling MTVU.\n";
			// Both lines are searched as one text, so the decision must directly follow the count
			// it is based on.
			EXPECT_NE(child.output.find("Detected " + std::to_string(big) + " big cores\n" + mtvu), std::string::npos)
				<< child.output;
			EXPECT_NE(child.output.find("version=1 vuThread=" + std::string(big > 2 ? "1" : "0") +
						  " fastboot=1 filelog=1 console=0 pad1=DualShock2 pad2=None usb1=None\n"),
				std::string::npos)
				<< child.output;
		}
	}

	TEST_F(StartupSettings, FoldersOnlyWritesNothingOfTheRecord)
	{
		MemorySettingsInterface si;
		si.SetUIntValue("UI", "SettingsVersion", 1);
		// With the first switch alone turned on, folder keys appear but the boot and logging keys
		// stay absent.
		VMManager::SetDefaultSettings(si, true, false, false, false, false);
		EXPECT_EQ(si.GetUIntValue("UI", "SettingsVersion", 0u), 1u);
		EXPECT_FALSE(si.ContainsValue("EmuCore", "EnableFastBoot"));
		EXPECT_FALSE(si.ContainsValue("Logging", "EnableFileLogging"));
		EXPECT_TRUE(si.ContainsValue("Folders", "Logs"));
	}

	TEST_F(StartupSettings, LogMovesFromTheConsoleToTheLogFile)
	{
		const std::string home = (tmp / "home").string();
		const std::string data = (tmp / "data").string();
		std::filesystem::create_directories(home);
		const auto child = RunWithLog(
			[&]
			{
				::setenv("HOME", home.c_str(), 1);
				::setenv("XDG_DATA_HOME", data.c_str(), 1);
				::unsetenv("WEXLO_NOCONSOLE");
				jxo_wexlo_gs_bridge_initialize_host_console();
				EmuFolders::SetAppRoot();
				if (!EmuFolders::SetDataDirectory(nullptr))
					return 1;
				// Static, because the settings layer is handed over by address and must still
				// exist for whatever the child does until it exits.
				static MemorySettingsInterface base;
				// LoadStartupSettings takes no settings argument, so the layer has to be installed
				// and filled with defaults before that call.
				Host::Internal::SetBaseSettingsLayer(&base);
				VMManager::SetDefaultSettings(base, true, true, true, true, true);
				VMManager::Internal::LoadStartupSettings();
				Console.WriteLn("a message at level three");
				// This goes to standard error directly and not through Console, so it must still
				// show in the captured output once the log has moved.
				std::fprintf(stderr, "[wexlo-gs-bridge] still on standard error\n");
				std::printf("logs=%s\n", EmuFolders::Logs.c_str());
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		EXPECT_EQ(child.output.find("a message at level three"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("[wexlo-gs-bridge] still on standard error\n"), std::string::npos);

		const auto logs_line = child.output.find("logs=");
		ASSERT_NE(logs_line, std::string::npos);
		// "logs=" has five characters. If it starts at 10 and the line ends at 30, the path is the
		// 15 characters from position 15.
		const std::string logs = child.output.substr(logs_line + 5, child.output.find('\n', logs_line) - logs_line - 5);
		EXPECT_EQ(logs.rfind(data, 0), 0u) << logs;
		// Were the file missing, the text would stay empty and the search below would fail.
		std::ifstream log(std::filesystem::path(logs) / "emulog.txt");
		std::stringstream text;
		text << log.rdbuf();
		EXPECT_NE(text.str().find("a message at level three"), std::string::npos) << text.str();
		// Below the data folder only what was written: the settings folder and the log's folder, no tree of
		// empty folders.
		std::vector<std::string> folders;
		for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(logs).parent_path()))
			folders.push_back(entry.path().filename().string());
		// A directory iterator promises no order, so the names are sorted before they are compared
		// with a fixed list.
		std::sort(folders.begin(), folders.end());
		EXPECT_EQ(folders, (std::vector<std::string>{"inis", "logs"}));
	}

} // namespace
