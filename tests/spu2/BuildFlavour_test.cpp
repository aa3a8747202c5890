// What differs between the library's build of the core and the main program's: the IRQA warning
// and where IOP memory lives. This file is compiled into the tests of both builds.

#include "spu2/Host.h"
#include "tests/common/log_capture.h"
#include "tests/spu2/RecordingHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace spu2test;

namespace
{

	TEST(Spu2Build, IrqEnableWithAnAddressOutsideSoundRamWarnsOnlyInTheLibrary)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				ResetSpu2();
				Cores[1].IRQA = 0x100000;
				Reg(0x400 + 0x19A, 0x0040); // switched on: the address is checked
				Reg(0x400 + 0x19A, 0x0040); // unchanged: no second check
				Cores[0].IRQA = 0xFFFFF;
				Reg(0x19A, 0x0040); // inside sound RAM
				return Cores[1].IrqEnable == 1 ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0);
#ifdef QUOREL_SPU2_MAIN_BUILD
		EXPECT_EQ(child.output, "");
#else
		EXPECT_THAT(child.output, ::testing::HasSubstr("SPU2: Core 1 IRQA Outside of SPU2 memory, Addr 100000"));
		EXPECT_EQ(child.output.find("Outside"), child.output.rfind("Outside")) << child.output;
#endif
	}

	TEST(Spu2Build, IopMemoryIsTheHostsImage)
	{
#ifdef QUOREL_SPU2_MAIN_BUILD
		EXPECT_EQ(Spu2Iop::RamBase(), jxo_spu2_iopRam);
		EXPECT_EQ(Spu2Iop::Hw(), jxo_spu2_iopHw);
#else
		iopMem = nullptr;
		EXPECT_EQ(Spu2Iop::RamBase(), nullptr) << "no IOP RAM until the IOP allocates it";
		static u8 ram[Ps2MemSize::IopRam];
		IopVM_MemoryAllocMess mem{ram};
		iopMem = &mem;
		EXPECT_EQ(Spu2Iop::RamBase(), ram);
		iopMem = nullptr;
		EXPECT_EQ(Spu2Iop::Hw(), iopHw);
#endif
		EXPECT_EQ(Spu2Iop::RamSize(), 0x200000u);
	}

} // namespace
