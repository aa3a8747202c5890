// The unpack recompiler against the interpreter over format, signedness, mask and MASK, MODE 0 to
// 3, filling and skipping cycles with CL or WL of 0, and NUM 0, 1 and counts that are no multiple
// of 4, with data, registers and addresses of a fixed seed, both units, data inside and outside the
// VM data block, and the code area placed once beside the units' records (their ROW and COL reached
// page-relative) and once far from them. VU memory and ROW must agree after every unpack but for
// lane w of the V3 formats and of V2-32 under an odd alignment byte, which the routines clear where
// the interpreter writes the next element; there an unmasked MODE 0 routine leaves that element or 0.
#include "tests/wexlo/emu/VIF/VifRecompilerTestSupport.h"

#include "wexlo/emu/EE/Memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <random>

using namespace HwTest;
using namespace VifRecTest;

namespace
{
	constexpr size_t kAreaStride = 0x800000;
	constexpr size_t kAreaBytes = 0x7C0000;

	// A mapping for both units' code areas within 2 GiB of the units' records, or null.
	u8* MapNearTheUnits(size_t size)
	{
		const uintptr_t at = reinterpret_cast<uintptr_t>(&vif0) & ~uintptr_t{0xFFFFF};
		for (uintptr_t off = uintptr_t{1} << 28; off < (uintptr_t{1} << 31); off += uintptr_t{1} << 28)
		{
			for (const uintptr_t base : {at + off, at - off})
			{
				void* p = mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
					MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
				if (p != MAP_FAILED)
					return static_cast<u8*>(p);
			}
		}
		return nullptr;
	}

	struct Placement
	{
		const char* name;
		bool near;
	};

	void PrintTo(const Placement& p, std::ostream* os)
	{
		*os << p.name;
	}

	class VifRecompilerDifferential : public ::testing::TestWithParam<Placement>
	{
	protected:
		void SetUp() override
		{
			CpuVU0 = &vu0;
			CpuVU1 = &vu1;
			ResetMachine();
			if (GetParam().near)
			{
				near = MapNearTheUnits(2 * kAreaStride);
				ASSERT_NE(near, nullptr) << "no free range within 2 GiB of the units' records";
			}
			Place();
		}
		void TearDown() override
		{
			dVifReset(0);
			dVifReset(1);
			if (near)
				munmap(near, 2 * kAreaStride);
			CpuVU0 = CpuVU1 = nullptr;
		}
		// Fresh caches in the placement's code areas.
		void Place()
		{
			for (int unit = 0; unit < 2; unit++)
			{
				dVifReset(unit);
				if (near)
				{
					nVif[unit].codeWritePtr = near + unit * kAreaStride;
					nVif[unit].codeEndPtr = nVif[unit].codeWritePtr + kAreaBytes;
				}
			}
		}
		quorel::testing::VUProviderDouble vu0{0}, vu1{1};
		u8* near = nullptr;
	};

	TEST_P(VifRecompilerDifferential, RoutinesWriteWhatTheInterpreterWritesButTheListedLanes)
	{
		struct Cycle
		{
			u32 cl, wl;
		};
		const Cycle cycles[] = {{1, 1}, {4, 4}, {2, 4}, {1, 3}, {4, 2}, {3, 1}, {1, 0}, {0, 2}};
		const u32 nums[] = {1, 0, 3, 5, 6, 17, 30};
		std::mt19937 rng(0x71C0DE);
		auto pick = [&rng](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };

		std::vector<u8> outside(256 * 16 + 64);
		u8* const inside = eeMem->Main + 0x10000;
		std::vector<u8> before, interpreted;
		size_t cases = 0, page_relative = 0;
		for (u32 fmt = 0; fmt < 16; fmt++)
			for (u32 usn = 0; usn < 2; usn++)
				for (u32 masked = 0; masked < 2; masked++)
					for (u32 mode = 0; mode < 4; mode++)
						for (const Cycle& cycle : cycles)
							for (const u32 num : nums)
							{
								Shape s;
								s.unit = static_cast<int>(pick(0, 1));
								s.cmd = 0x60 | (masked ? u32{MASKED} : 0u) | fmt;
								s.num = num;
								s.usn = usn;
								s.cl = cycle.cl;
								s.wl = cycle.wl;
								s.mode = mode;
								s.mask = static_cast<u32>(rng());
								s.aligned = pick(1, 4);
								s.addr = pick(0, (MemBytes(s.unit) >> 4) - 1) << 4;
								for (u32& w : s.row)
									w = static_cast<u32>(rng());
								for (u32& w : s.col)
									w = static_cast<u32>(rng());
								const bool in_block = pick(0, 1);
								u8* const data = in_block ? inside : outside.data();
								for (size_t i = 0; i < outside.size(); i++)
									data[i] = static_cast<u8>(rng());
								SCOPED_TRACE(testing::Message()
									<< "VIF" << s.unit << " cmd 0x" << std::hex << s.cmd << " num " << std::dec << num << " cl "
									<< s.cl << " wl " << s.wl << " mode " << mode << " mask 0x" << std::hex << s.mask
									<< " aligned " << s.aligned << " addr 0x" << s.addr
									<< (in_block ? " data in EE RAM" : " data outside"));

								if (cases++ % 1024 == 0)
									Place();
								u8* const mem = vuRegs[s.unit].dataMem;
								const u32 size = MemBytes(s.unit);
								before.assign(mem, mem + size);
								RunInterpreted(s, data);
								interpreted.assign(mem, mem + size);
								Vec row_interpreted;
								std::memcpy(row_interpreted.data(), GetVif(s.unit).row, 16);

								std::memcpy(mem, before.data(), size);
								RunRecompiled(s, data);
								Vec row;
								std::memcpy(row.data(), GetVif(s.unit).row, 16);

								const bool lane_w_differs = (fmt >= 8 && fmt <= 10) || (fmt == 4 && (s.aligned & 1));
								for (u32 q = 0; q < size; q += 16)
								{
									u32 got[4], want[4];
									std::memcpy(got, mem + q, 16);
									std::memcpy(want, interpreted.data() + q, 16);
									ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
										<< "quadword 0x" << std::hex << q;
									if (!lane_w_differs)
									{
										ASSERT_EQ(got[3], want[3]) << "quadword 0x" << std::hex << q;
									}
									else if (mode == 0 && !masked)
									{
										ASSERT_TRUE(got[3] == want[3] || got[3] == 0)
											<< "quadword 0x" << std::hex << q << " w " << got[3];
									}
								}
								EXPECT_TRUE(
									row[0] == row_interpreted[0] && row[1] == row_interpreted[1] && row[2] == row_interpreted[2]);
								if (!lane_w_differs)
								{
									EXPECT_EQ(row[3], row_interpreted[3]);
								}

								if (mode != 0 && fmt != 15)
								{
									// The routine loads ROW from the unit's record before its first vector.
									const std::vector<const nVifBlock*> chain = Chain(s.unit, HashKey(s));
									ASSERT_FALSE(chain.empty());
									for (const std::string& line : Instructions(chain.back()->code, 4))
										page_relative += line.rfind("adrp", 0) == 0;
								}
							}
		const intptr_t distance = reinterpret_cast<intptr_t>(nVif[0].codeWritePtr) - reinterpret_cast<intptr_t>(&vif0);
		const bool within_reach = distance > -(intptr_t{1} << 32) && distance < (intptr_t{1} << 32);
		EXPECT_EQ(page_relative > 0, within_reach) << "ROW loads are page-relative exactly when ROW is within reach";
		if (GetParam().near)
		{
			EXPECT_TRUE(within_reach);
		}
	}

	INSTANTIATE_TEST_SUITE_P(CodeAreas, VifRecompilerDifferential,
		::testing::Values(Placement{"CodeBlock", false}, Placement{"BesideTheUnits", true}),
		[](const ::testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });
} // namespace
