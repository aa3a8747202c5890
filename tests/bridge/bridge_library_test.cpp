/*
 * Checks the built bridge library from outside, as a program that loads it at run time would see
 * it. One test opens it with dlopen and calls its version function through dlsym; the other lists
 * its dynamic symbols with nm and holds their names to one prefix.
 */
#include "tests/support/build_paths.h"
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "tests/support/subprocess.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace quorel::testing;

TEST(BridgeLibrary, LoadsAndReportsInterfaceVersion5)
{
	// RTLD_NOW resolves function references at load time, so an undefined symbol fails here and
	// not at some later call.
	void* lib = ::dlopen(bridgeLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(lib, nullptr) << ::dlerror();
	using VersionFn = uint32_t (*)();
	auto version = reinterpret_cast<VersionFn>(::dlsym(lib, "jxo_wexlo_gs_bridge_version"));
	ASSERT_NE(version, nullptr) << ::dlerror();
	// The literal pins the number itself; comparing with the header's macro alone would still pass
	// if both moved together.
	EXPECT_EQ(version(), 5u);
	EXPECT_EQ(version(), JXO_WEXLO_GS_BRIDGE_ABI_VERSION);
	::dlclose(lib);
}

TEST(BridgeLibrary, ExportsOnlyItsCInterface)
{
	const ProcessResult nm = runProgram("/usr/bin/nm", {"-D", "--defined-only", bridgeLibrary().string()});
	ASSERT_EQ(nm.exitCode, 0) << nm.err;
	std::istringstream lines(nm.out);
	std::string line;
	int ours = 0;
	while (std::getline(lines, line))
	{
		// "<address> <type> <name>[@version]"
		std::istringstream fields(line);
		std::string address, type, name;
		fields >> address >> type >> name;
		if (name.empty())
			continue;
		// The linker defines the version node itself (type A, absolute); it carries no code.
		if (type == "A")
			continue;
		// rfind with start position 0 can match only at the beginning, which makes it a prefix
		// test.
		EXPECT_EQ(name.rfind("jxo_wexlo_gs_bridge_", 0), 0u) << "unexpected export: " << line;
		++ours;
	}
	// Without a minimum, an empty nm listing would skip the loop body and pass.
	EXPECT_GE(ours, 1);
}
