#include "tests/support/build_paths.h"
#include "platform/fp_control.h"
#include "bridge/jxo_wexlo_gs_bridge.h"

#include "bridge_layout_facts.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" const size_t* jxo_bridge_header_c_layout(size_t* count);

using namespace quorel::testing;

TEST(BridgeHeader, CAndCppAgreeOnEveryRecordLayout)
{
	const std::vector<size_t> cpp = {JXO_LAYOUT_FACTS};
	size_t count = 0;
	const size_t* c = jxo_bridge_header_c_layout(&count);
	ASSERT_EQ(count, cpp.size());
	for (size_t i = 0; i < count; i++)
		EXPECT_EQ(c[i], cpp[i]) << "fact " << i;
}

TEST(BridgeHeader, PrivilegedRegistersSitInTheConsoleMap)
{
	// The GS reads a register by its address in the console's map; check two through raw bytes.
	GSPrivRegSet regs;
	std::memset(&regs, 0, sizeof(regs));
	regs.DISPLAY2 = 0x1122334455667788ull;
	regs.SIGLBLID = 0x0102030405060708ull;
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&regs);
	EXPECT_EQ(bytes[0xA0], 0x88);
	EXPECT_EQ(bytes[0xA7], 0x11);
	EXPECT_EQ(bytes[0x1080], 0x08);
	EXPECT_EQ(bytes[0x1087], 0x01);
}

TEST(BridgeLibrary, OwnerThreadInitPutsTheFpControlWordInItsDefaultState)
{
	void* lib = ::dlopen(bridgeLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(lib, nullptr) << ::dlerror();
	auto init =
		reinterpret_cast<decltype(&jxo_wexlo_gs_bridge_owner_thread_init)>(::dlsym(lib, "jxo_wexlo_gs_bridge_owner_thread_init"));
	ASSERT_NE(init, nullptr) << ::dlerror();

	using namespace jxo::platform;
	FpControlScope restore;
	writeFpControl(fpWithRounding(kFpControlDefault, FpRounding::TowardZero) | kFpFlushToZero | kFpDenormalsAreZero);
	ASSERT_NE(readFpControl(), kFpControlDefault);
	init();
	EXPECT_EQ(readFpControl(), kFpControlDefault);
	::dlclose(lib);
}
