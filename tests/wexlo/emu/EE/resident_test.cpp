// The machine's memory costs nothing until a machine is reset: loading the bridge library, as the
// product does, reserves no VM data block and leaves the resident size where it was but for the
// library's own pages.
#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
	// VmRSS of this process in KiB.
	long ResidentKiB()
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
		{
			if (line.rfind("VmRSS:", 0) == 0)
				return std::stol(line.substr(6));
		}
		return -1;
	}

	// The mappings of VM data blocks (this program's own, when one of its tests reset a machine).
	size_t DataBlocks()
	{
		std::ifstream maps("/proc/self/maps");
		std::string line;
		size_t n = 0;
		while (std::getline(maps, line))
			n += line.find("wexlo-vm-data") != std::string::npos;
		return n;
	}

	// A sanitizer's build of the library is several times larger (its checks in the code; the address
	// sanitizer's guard zones around its globals, the thread checker's shadow of the pages it touches)
	// and loading it makes that resident; the library's own pages then no longer stand for what the
	// test means to bound.
	constexpr bool kResidentSizeMeasurable =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
		false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
		false;
#else
		true;
#endif
#else
		true;
#endif

	TEST(MachineMemoryResidency, LoadingTheLibraryReservesNothing)
	{
		const std::string path = quorel::testing::bridgeLibrary().string();
		const auto out = quorel::testing::RunWithLog(
			[&path]
			{
				const size_t blocks = DataBlocks();
				const long before = ResidentKiB();
				void* const lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
				if (!lib)
				{
					std::printf("dlopen: %s\n", dlerror());
					return 1;
				}
				const long after = ResidentKiB();
				std::printf("resident before %ld KiB, after %ld KiB\n", before, after);
				if (DataBlocks() != blocks)
					return 2;
				// The EE memory alone is 142 MiB; the library's own pages are far fewer.
				return !kResidentSizeMeasurable || after - before < 48 * 1024 ? 0 : 3;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		if (!kResidentSizeMeasurable)
			GTEST_SKIP() << "the resident size is not bounded under a sanitizer, whose build of the library makes "
							"its own pages several times as many ("
						 << out.output << "); no data block was reserved";
	}
} // namespace
