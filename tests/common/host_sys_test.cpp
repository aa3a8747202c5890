/*
 * Checks host services on the running Linux system: the spin budget, spin calibration, page
 * protection, file views inside a reserved address range, and processor classes. Cases that need a
 * chosen environment, an uncalibrated PAUSE_TIME, captured output or a process that dies run in a
 * child and are judged by its exit code or text. PAUSE_TIME is state of the whole process, and one
 * test here calibrates it in the parent, so others that calibrate do so in children. The mapping
 * tests use a temporary backing file, and most processor tests build a small sysfs-like tree in a
 * temporary directory and pass its root in.
 */
#include "common/Darwin/DarwinMisc.h"
#include "common/HostSys.h"

#include "log_capture.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{

	using quorel::testing::RunWithLog;
	using quorel::testing::TempDirTest;
	using quorel::testing::writeFile;

	// Run by SpinBudget in a child process whose environment it controls; disabled so the suite itself
	// never runs it.
	TEST(SpinBudgetChild, DISABLED_Print)
	{
		std::printf("SPIN_TIME_NS=%d\n", SPIN_TIME_NS);
	}

	TEST(SpinBudget, FollowsTheEnvironment)
	{
		struct Case
		{
			std::optional<std::string> value;
			const char* expected;
		};
		// The variable counts microseconds and the result nanoseconds, so "20" gives 20 * 1000 =
		// 20000. An unset variable takes the default of 50000, whereas text that is no number
		// gives 0.
		const Case cases[] = {
			{std::nullopt, "SPIN_TIME_NS=50000\n"},
			{"20", "SPIN_TIME_NS=20000\n"},
			{"word", "SPIN_TIME_NS=0\n"},
		};
		for (const Case& c : cases)
		{
			quorel::testing::ProcessOptions options;
			options.env["WAIT_SPIN_MICROSECONDS"] = c.value;
			// The link names this same test binary, so the child runs the disabled printing test
			// with the environment set above. Without the first flag the filter would match a test
			// that gtest skips.
			const auto result = quorel::testing::runProgram(
				"/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=SpinBudgetChild.DISABLED_Print"}, options);
			EXPECT_EQ(result.exitCode, 0) << result.err;
			// The child's gtest banner surrounds the line, hence a substring match. The newline in
			// the expected text keeps 20000 from matching 200000.
			EXPECT_THAT(result.out, ::testing::HasSubstr(c.expected)) << c.value.value_or("(unset)");
		}
	}

	TEST(ShortSpin, CalibratesOnceThenSpinsAboutHalfAMicrosecond)
	{
		// The elapsed-time check below holds only for the first spin in a process, so repeating
		// this test within one process stops here.
		ASSERT_EQ(PAUSE_TIME, 0u) << "nothing else in this process spins first";
		const u64 start = GetCPUTicks();
		const u32 first = ShortSpin();
		const u64 elapsed = GetCPUTicks() - start;
		// The warm-up alone takes a hundredth of a second.
		EXPECT_GE(elapsed, GetTickFrequency() / 100);
		const u32 calibrated = PAUSE_TIME;
		ASSERT_GT(calibrated, 0u);
		EXPECT_GE(first, 500u);
		// These bounds fit a sum of whole pauses that ends on reaching 500. With a pause time of
		// 40, twelve pauses give 480 and the thirteenth gives 520, which lies below 540.
		EXPECT_LT(first, 500u + calibrated);
		EXPECT_EQ(ShortSpin(), first);
		EXPECT_EQ(PAUSE_TIME, calibrated);
	}

	TEST(ShortSpin, TwoThreadsCalibratingAtOnce)
	{
		// In a child, so the pause time starts unset: two first spins at once both calibrate, and
		// either result stands (a data race here shows under the thread sanitizer).
		const auto child = RunWithLog(
			[]
			{
				u32 spun[2] = {};
				std::thread a([&] { spun[0] = ShortSpin(); });
				std::thread b([&] { spun[1] = ShortSpin(); });
				a.join();
				b.join();
				const u32 calibrated = PAUSE_TIME.load();
				// The exit code tells the parent which check failed: 1 for no calibration, 2 for a
				// spin that was too short. It is read after both joins, when neither thread can
				// still change the value.
				if (calibrated == 0)
					return 1;
				for (const u32 total : spun)
				{
					if (total < 500)
						return 2;
				}
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}

	TEST(ShortSpin, CalibrationLogsThePauseTime)
	{
		// In a child: the calibration above must find the pause time still unset.
		const auto child = RunWithLog(
			[]
			{
				UpdatePauseTime();
				std::printf("PAUSE_TIME=%u\n", PAUSE_TIME.load());
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0);
		const size_t at = child.output.rfind("PAUSE_TIME=");
		ASSERT_NE(at, std::string::npos) << child.output;
		// Skips the 11 characters of the label and drops the final newline: for "PAUSE_TIME=42\n",
		// 14 characters long, 14 - 12 leaves the two digits.
		const std::string value = child.output.substr(at + 11, child.output.size() - at - 12);
		EXPECT_NE(value, "0");
		EXPECT_EQ(child.output, "MultiPause time: " + value + "ns\nPAUSE_TIME=" + value + "\n");
	}

	TEST(HostSys, ProtectionBits)
	{
		struct Case
		{
			PageProtectionMode mode;
			int bits;
		};
		// Execute counts only together with read: write plus execute yields just PROT_WRITE, and
		// execute alone yields PROT_NONE.
		const Case cases[] = {
			{PageProtectionMode(), PROT_NONE},
			{PageProtectionMode().Read(), PROT_READ},
			{PageProtectionMode().Read().Write(), PROT_READ | PROT_WRITE},
			{PageProtectionMode().Read().Execute(), PROT_READ | PROT_EXEC},
			{PageProtectionMode().Write().Execute(), PROT_WRITE},
			{PageProtectionMode().Execute(), PROT_NONE},
		};
		for (const Case& c : cases)
			EXPECT_EQ(HostSys::ProtectionBits(c.mode), c.bits) << c.mode.m_read << c.mode.m_write << c.mode.m_exec;
		EXPECT_EQ(HostSys::GetRuntimePageSize(), static_cast<u32>(sysconf(_SC_PAGESIZE)));
	}

	class MappingAreaTest : public TempDirTest
	{
	};

	TEST_F(MappingAreaTest, MapsAFileIntoTheAreaAndUnmapsIt)
	{
		const size_t page = HostSys::GetRuntimePageSize();
		writeFile(tmp / "backing", std::string(2 * page, 'm'));
		const int fd = ::open((tmp / "backing").c_str(), O_RDWR);
		ASSERT_GE(fd, 0);

		auto area = SharedMemoryMappingArea::Create(4 * page);
		ASSERT_TRUE(area);
		u8* at = area->BasePointer() + page;
		// The handle is the descriptor number itself carried in a pointer, not the address of a
		// variable that holds it.
		void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
		ASSERT_EQ(area->Map(handle, page, at, page, PageProtectionMode().Read().Write()), at);
		EXPECT_EQ(area->GetNumMappings(), 1u);
		EXPECT_EQ(at[0], 'm');
		at[0] = 'w';
		char back = 0;
		// Reading through the descriptor bypasses the mapping, so a private copy-on-write mapping
		// would still show 'm' here.
		ASSERT_EQ(::pread(fd, &back, 1, static_cast<off_t>(page)), 1);
		EXPECT_EQ(back, 'w') << "the mapping is shared with the file";

		EXPECT_TRUE(area->Unmap(at, page));
		EXPECT_EQ(area->GetNumMappings(), 0u);
		::close(fd);
		area.reset();
	}

	TEST_F(MappingAreaTest, AdjacentViewsInOneCallCountOneEachAndReturnToTheReservation)
	{
		const size_t page = HostSys::GetRuntimePageSize();
		std::string bytes;
		for (char c : {'a', 'b', 'c', 'd'})
			bytes += std::string(page, c);
		writeFile(tmp / "backing", bytes);
		const int fd = ::open((tmp / "backing").c_str(), O_RDWR);
		ASSERT_GE(fd, 0);
		void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(fd));

		auto area = SharedMemoryMappingArea::Create(8 * page);
		ASSERT_TRUE(area);
		u8* const base = area->BasePointer();
		// Starts one page into the file, so the pages of 'b', 'c' and 'd' land on pages 2, 3 and 4
		// of the area and 'a' stays unmapped.
		ASSERT_EQ(area->MapViews(handle, page, base + 2 * page, page, 3, PageProtectionMode().Read()), base + 2 * page);
		EXPECT_EQ(area->GetNumMappings(), 3u);
		EXPECT_EQ(base[2 * page], 'b');
		EXPECT_EQ(base[3 * page], 'c');
		EXPECT_EQ(base[5 * page - 1], 'd');

		// Removing the run leaves reserved space of the kind around it, which the kernel joins up again:
		// one inaccessible mapping covers the whole area.
		EXPECT_TRUE(area->UnmapViews(base + 2 * page, page, 3));
		EXPECT_EQ(area->GetNumMappings(), 0u);
		FILE* maps = std::fopen("/proc/self/maps", "r");
		ASSERT_NE(maps, nullptr);
		char line[512];
		bool whole = false;
		while (std::fgets(line, sizeof(line), maps))
		{
			unsigned long begin, end;
			char perms[8];
			// The kernel may also join the area with a like neighbour, so the line must contain
			// the range rather than equal it. If the area were still split, no single line would
			// span all eight pages and the flag would stay false.
			if (std::sscanf(line, "%lx-%lx %7s", &begin, &end, perms) == 3 && begin <= reinterpret_cast<uintptr_t>(base) &&
				end >= reinterpret_cast<uintptr_t>(base) + 8 * page)
				whole = std::string(perms) == "---p";
		}
		std::fclose(maps);
		EXPECT_TRUE(whole);
		::close(fd);
	}

	TEST_F(MappingAreaTest, DestroyingWithAMappingLeftStopsTheProcess)
	{
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// The view is left mapped on purpose, so the reset destroys an area whose count is still
		// one. The pattern is matched against the child's stderr.
		EXPECT_DEATH(
			{
				const size_t page = HostSys::GetRuntimePageSize();
				auto area = SharedMemoryMappingArea::Create(2 * page);
				area->Map(nullptr, 0, area->BasePointer(), page, PageProtectionMode().Read());
				area.reset();
			},
			"common/Linux/LnxHostSys:149: .*No mappings left");
	}

	class CPUClassesTest : public TempDirTest
	{
	protected:
		// Writes the two topology files for one logical processor. Processors given the same
		// package and core count as threads of one physical core.
		void AddCPU(unsigned cpu, unsigned package, unsigned core)
		{
			const auto topo = tmp / ("devices/system/cpu/cpu" + std::to_string(cpu)) / "topology";
			writeFile(topo / "physical_package_id", std::to_string(package) + "\n");
			writeFile(topo / "core_id", std::to_string(core) + "\n");
		}
	};

	TEST_F(CPUClassesTest, WithoutPerformanceLevelsOneDefaultClass)
	{
		// Four processors on two cores (two threads each).
		for (unsigned cpu = 0; cpu < 4; cpu++)
			AddCPU(cpu, 0, cpu / 2);
		writeFile(tmp / "devices/system/cpu/online", "0-3\n");
		const auto classes = DarwinMisc::GetCPUClasses(tmp.path().c_str());
		ASSERT_EQ(classes.size(), 1u);
		EXPECT_EQ(classes[0].name, "Default");
		EXPECT_EQ(classes[0].num_physical, 2u);
		EXPECT_EQ(classes[0].num_logical, 4u);
	}

	TEST_F(CPUClassesTest, HybridProcessorsGiveOneClassPerCoreType)
	{
		// Performance cores 0-3 (two cores, two threads each), efficiency cores 4,5 (one thread each).
		for (unsigned cpu = 0; cpu < 4; cpu++)
			AddCPU(cpu, 0, cpu / 2);
		// Core ids may have gaps: 8 and 9 follow 0 and 1, so the expected counts rest on distinct
		// ids, not on the highest one.
		AddCPU(4, 0, 8);
		AddCPU(5, 0, 9);
		writeFile(tmp / "devices/system/cpu/online", "0-5\n");
		writeFile(tmp / "devices/cpu_core/cpus", "0-3\n");
		writeFile(tmp / "devices/cpu_atom/cpus", "4,5\n");
		const auto classes = DarwinMisc::GetCPUClasses(tmp.path().c_str());
		ASSERT_EQ(classes.size(), 2u);
		EXPECT_EQ(classes[0].name, "Performance");
		EXPECT_EQ(classes[0].num_physical, 2u);
		EXPECT_EQ(classes[0].num_logical, 4u);
		EXPECT_EQ(classes[1].name, "Efficiency");
		EXPECT_EQ(classes[1].num_physical, 2u);
		EXPECT_EQ(classes[1].num_logical, 2u);
	}

	TEST_F(CPUClassesTest, ALevelWithMissingDataIsSkipped)
	{
		AddCPU(0, 0, 0);
		writeFile(tmp / "devices/cpu_core/cpus", "0\n");
		writeFile(tmp / "devices/cpu_atom/cpus", "1\n"); // cpu1 has no topology
		const std::string root = tmp.path().string();
		const auto child = RunWithLog(
			[&]
			{
				const auto classes = DarwinMisc::GetCPUClasses(root.c_str());
				std::printf("%zu %s\n", classes.size(), classes.empty() ? "" : classes[0].name.c_str());
				return 0;
			});
		EXPECT_EQ(child.output, "(DarwinMisc) Perf level 1 is missing data on physical cpus!\n1 Performance\n");
	}

	TEST(CPUClasses, NothingReadableGivesNoClass)
	{
		EXPECT_TRUE(DarwinMisc::GetCPUClasses("/nonexistent-root").empty());
	}

	TEST(SystemInformation, SummaryCountsTheFirstClassApartFromTheOthers)
	{
		using DarwinMisc::CPUClass;
		struct Case
		{
			std::vector<CPUClass> classes;
			u32 first, other, logical;
		};
		// With three classes the cores after the first add up, 4 + 3 = 7, while the logical count
		// takes in the first class too: 4 + 4 + 3 = 11.
		const Case cases[] = {
			{{}, 0, 0, 0},
			{{{"Default", 4, 8}}, 4, 0, 8},
			{{{"Performance", 6, 12}, {"Efficiency", 8, 8}}, 6, 8, 20},
			{{{"Performance", 2, 4}, {"Efficiency", 4, 4}, {"Low", 3, 3}}, 2, 7, 11},
		};
		for (const Case& c : cases)
		{
			CPUInfo info;
			DarwinMisc::SummarizeCPUClasses(c.classes, &info);
			EXPECT_EQ(info.class_count, c.classes.size());
			EXPECT_EQ(info.first_class_cores, c.first) << c.classes.size() << " classes";
			EXPECT_EQ(info.other_cores, c.other) << c.classes.size() << " classes";
			EXPECT_EQ(info.logical_processors, c.logical) << c.classes.size() << " classes";
		}
	}

	TEST(SystemInformation, SummaryMatchesTheClassesOfThisMachine)
	{
		const CPUInfo& info = GetCPUInfo();
		EXPECT_EQ(&info, &GetCPUInfo());
		const auto classes = DarwinMisc::GetCPUClasses();
		ASSERT_FALSE(classes.empty());
		EXPECT_EQ(info.class_count, classes.size());
		EXPECT_EQ(info.first_class_cores, classes[0].num_physical);
		u32 logical = 0;
		for (const auto& c : classes)
			logical += c.num_logical;
		EXPECT_EQ(info.logical_processors, logical);
		EXPECT_EQ(logical, static_cast<u32>(sysconf(_SC_NPROCESSORS_ONLN)));
		EXPECT_FALSE(info.name.empty());

		struct utsname name;
		ASSERT_EQ(uname(&name), 0);
		EXPECT_EQ(GetOSVersionString(), std::string(name.sysname) + " " + name.release + " " + name.machine);
		EXPECT_GT(GetAvailablePhysicalMemory(), 0u);
	}

} // namespace
