// COP0 over assembled programs and direct register set-ups: the moves with Count, Status, Config and
// the performance counters, the condition branches, ERET, EI and DI, the TLB instructions with the
// virtual-map entries their writes make, the COP2 branches and micro calls against VU0, and the
// register files with the TLB through a save state.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "common/Error.h"
#include "tests/common/log_capture.h"
#include "wexlo/emu/EE/COP0.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/vtlb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace EETest;
namespace P = EEPrograms::cop0;

namespace
{
	// Bits of the Status register. EXL and ERL are the two exception levels, EIE is what EI and DI
	// change, and EDI lets them do so outside kernel mode.
	constexpr u32 EXL = 1u << 1, ERL = 1u << 2, EIE = 1u << 16, EDI = 1u << 17;
	constexpr u32 KSU_SUPERVISOR = 1u << 3, KSU_USER = 2u << 3;
	constexpr u32 V = 0x2, D = 0x4, G = 0x1;
	constexpr u32 Mode(u32 c)
	{
		return c << 3;
	}
	constexpr u32 Pfn(u32 paddr)
	{
		return (paddr >> 12) << 6;
	}

	// Writes the register's bytes straight into the hardware page, so none of the side effects of
	// a guest store take place. DMAC_STAT can thus be given any value in one step.
	void SetHw(u32 addr, u32 v)
	{
		std::memcpy(&eeHw[addr & 0xFFFF], &v, 4);
	}
	// Hands out a reference, so a case can set a register past the masks that MTC0 would apply,
	// such as all ones in Status.
	u32& Cop0(int r)
	{
		return cpuRegs.CP0[r];
	}

	// The host byte an EE address reaches through the virtual map, or null for a handler page.
	u8* Host(u32 vaddr)
	{
		// An entry of the map holds the host address minus the guest address, so adding the guest
		// address gives the host byte. The sum is unsigned because it may wrap. Handler entries
		// hold no such difference and must be ruled out first.
		const std::intptr_t e = vtlb_private::vtlbdata.vmap[vaddr >> 12];
		if (vtlb_private::IsHandler(e, vaddr))
			return nullptr;
		return reinterpret_cast<u8*>(static_cast<std::uintptr_t>(e) + vaddr);
	}

	// Stricter than a null from Host, which any handler page gives: this accepts only the exact
	// value that an address without a mapping has.
	bool Unmapped(u32 vaddr)
	{
		return vtlb_private::vtlbdata.vmap[vaddr >> 12] == vtlb_private::POINTER_SIGN_BIT;
	}

	// The TLB array and the cached records are zeroed directly, without unmapping, so this has to
	// follow ResetMachine.
	void ResetCop0Machine()
	{
		ResetMachine();
		Load(P::kCode);
		std::memset(tlb, 0, sizeof(tlb));
		std::memset(&cachedTlbs, 0, sizeof(cachedTlbs));
		resetCache();
		std::memset(eeHw, 0, sizeof(eeHw));
		// VPU_STAT and TPC are kept in VI, so clearing it also ends any micro program still marked
		// as running. Zeroed micro memory matters too: the tests place a single pair and let the
		// pair after it act as an empty delay slot.
		for (VURegs& vu : vuRegs)
		{
			std::memset(vu.VI, 0, sizeof(vu.VI));
			std::memset(vu.microMem, 0, vu.MicroSize);
			vu.endCountdown = vu.branchCountdown = 0;
		}
		CpuVU0 = &CpuIntVU0;
		CpuVU1 = &CpuIntVU1;
	}

	// Runs a TLB write of the entry through the guest program (TLBWI at `index`).
	void GuestTlbwi(int index, u32 page_mask, u32 hi, u32 lo0, u32 lo1)
	{
		// The register order is fixed by the assembled program: v0 index, a0 PageMask, a1 EntryHi,
		// a2 and a3 the two EntryLo halves. Going through the guest instruction updates the
		// virtual map and the cached records, which a plain store to tlb would not.
		SetGpr(2, static_cast<u32>(index));
		SetGpr(4, page_mask);
		SetGpr(5, hi);
		SetGpr(6, lo0);
		SetGpr(7, lo1);
		ASSERT_TRUE(RunCase(P::c0_tlbwi, P::c0_tlbwi_end));
	}

	class EECop0Test : public testing::Test
	{
	protected:
		void SetUp() override { ResetCop0Machine(); }
		void TearDown() override
		{
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}
	};

	// setup runs after the machine has been reset and check after the program has reached its end,
	// so neither depends on the case before it.
	struct Case
	{
		const char* name;
		u32 start, end;
		std::function<void()> setup;
		std::function<void()> check;
	};

	TEST_F(EECop0Test, EdgeCasesOfTheMovesBranchesAndTlb)
	{
		const Case cases[] = {
			{"MFC0 of Count with rt 0 still advances Count", P::c0_count_rt0, P::c0_count_rt0_end,
				[]
				{
					// Count catches up when it is read: 1000 - 990 cycles have passed, so 100
					// becomes 110, even though the result goes to register 0 and is thrown away.
					Cop0(COP0Reg::Count) = 100;
					cpuRegs.cycleCount = 1000;
					cpuRegs.lastCop0CountAt = 990;
				},
				[]
				{
					EXPECT_EQ(Cop0(COP0Reg::Count), 110u);
					EXPECT_EQ(cpuRegs.lastCop0CountAt, 1000u);
					EXPECT_EQ(Gpr(0), 0u);
				}},
			{"two MFC0 of Count in one cycle differ by 1", P::c0_count_twice, P::c0_count_twice_end,
				[]
				{
					// No cycles have passed since the last update, yet a read adds at least 1. Two
					// reads therefore give 6 and 7, and a guest loop that waits for Count to
					// change can end.
					Cop0(COP0Reg::Count) = 5;
					cpuRegs.cycleCount = cpuRegs.lastCop0CountAt = 50;
				},
				[]
				{
					EXPECT_EQ(Gpr(2), 6u);
					EXPECT_EQ(Gpr(3), 7u);
				}},
			{"MFC0 of Status masks and sign-extends, the upper half kept", P::c0_status, P::c0_status_end,
				[]
				{
					// Reading through the mask 0xF0C79C1F leaves bit 31 set, so the low 64 bits
					// are sign-extended. The upper 64 bits of the register belong to the 128-bit
					// part and must be left alone.
					Cop0(COP0Reg::Status) = 0xFFFFFFFF;
					cpuRegs.GPR[2].UD[1] = 0x1234;
				},
				[]
				{
					EXPECT_EQ(Gpr(2), 0xFFFFFFFFF0C79C1Full);
					EXPECT_EQ(cpuRegs.GPR[2].UD[1], 0x1234u);
				}},
			{"MFC0 of Debug leaves the destination", P::c0_debug, P::c0_debug_end,
				[]
				{
					Cop0(COP0Reg::Debug) = 0x55;
					SetGpr(2, 0xABCD);
				},
				[] { EXPECT_EQ(Gpr(2), 0xABCDu); }},
			{"MTC0 of 0 to Config leaves 0x440", P::c0_config, P::c0_config_end, [] { SetGpr(4, 0); },
				[] { EXPECT_EQ(Gpr(2), 0x440u); }},
			{"MTC0 of all ones to Config forces bits 6-11", P::c0_config, P::c0_config_end, [] { SetGpr(4, 0xFFFFFFFF); },
				[] { EXPECT_EQ(Cop0(COP0Reg::Config), 0xFFFFF47Fu); }},
			{"EI in user mode does nothing", P::c0_ei, P::c0_ei_end, [] { Cop0(COP0Reg::Status) = KSU_USER; },
				[] { EXPECT_EQ(Cop0(COP0Reg::Status), KSU_USER); }},
			{"EI in user mode with EXL sets EIE", P::c0_ei, P::c0_ei_end, [] { Cop0(COP0Reg::Status) = KSU_USER | EXL; },
				[] { EXPECT_EQ(Cop0(COP0Reg::Status), KSU_USER | EXL | EIE); }},
			{"EI in supervisor mode with EDI sets EIE", P::c0_ei, P::c0_ei_end,
				[] { Cop0(COP0Reg::Status) = KSU_SUPERVISOR | EDI; },
				[] { EXPECT_EQ(Cop0(COP0Reg::Status), KSU_SUPERVISOR | EDI | EIE); }},
			{"DI in kernel mode clears EIE", P::c0_di, P::c0_di_end, [] { Cop0(COP0Reg::Status) = EIE | 1; },
				[] { EXPECT_EQ(Cop0(COP0Reg::Status), 1u); }},
			{"DI in user mode keeps EIE", P::c0_di, P::c0_di_end, [] { Cop0(COP0Reg::Status) = KSU_USER | EIE; },
				[] { EXPECT_EQ(Cop0(COP0Reg::Status), KSU_USER | EIE); }},
			{"ERET with ERL and EXL returns to ErrorPC and clears only ERL", P::c0_eret, P::c0_eret_end,
				[]
				{
					// Both levels are set and each return address points somewhere else, so the
					// final pc tells which one was used. ERL comes first, and EXL stays for a
					// second ERET.
					Cop0(COP0Reg::Status) = ERL | EXL;
					Cop0(COP0Reg::ErrorPC) = P::c0_eret_end;
					Cop0(COP0Reg::EPC) = P::c0_count_rt0;
				},
				[]
				{
					EXPECT_EQ(cpuRegs.pc, P::c0_eret_end);
					EXPECT_EQ(Cop0(COP0Reg::Status), EXL);
				}},
			{"ERET with EXL returns to EPC and clears it", P::c0_eret, P::c0_eret_end,
				[]
				{
					Cop0(COP0Reg::Status) = EXL | EIE;
					Cop0(COP0Reg::EPC) = P::c0_eret_end;
					Cop0(COP0Reg::ErrorPC) = P::c0_count_rt0;
				},
				[]
				{
					EXPECT_EQ(cpuRegs.pc, P::c0_eret_end);
					EXPECT_EQ(Cop0(COP0Reg::Status), EIE);
				}},
			// Taken: the delay slot sets v0 and v1 is jumped over; not taken: both run.
			{"BC0T with DMAC_PCR 0 branches", P::c0_bc0t, P::c0_bc0t_end, [] { SetHw(DMAC_STAT, 0); },
				[]
				{
					EXPECT_EQ(Gpr(2), 1u);
					EXPECT_EQ(Gpr(3), 0u);
				}},
			{"BC0T with a watched channel not done falls through", P::c0_bc0t, P::c0_bc0t_end,
				[]
				{
					// DMAC_PCR selects channels 0 and 1, but DMAC_STAT shows only channel 0 as
					// done. The condition needs every selected channel.
					SetHw(DMAC_PCR, 0x3);
					SetHw(DMAC_STAT, 0x1);
				},
				[]
				{
					EXPECT_EQ(Gpr(2), 1u);
					EXPECT_EQ(Gpr(3), 1u);
				}},
			{"BC0T with every watched channel done branches", P::c0_bc0t, P::c0_bc0t_end,
				[]
				{
					// Bit 15 of DMAC_PCR is set but is not done in DMAC_STAT, and the branch is
					// still taken: only the ten channel bits, 0x203 here, are compared.
					SetHw(DMAC_PCR, 0x8203);
					SetHw(DMAC_STAT, 0x203);
				},
				[] { EXPECT_EQ(Gpr(3), 0u); }},
			{"BC0F with a watched channel not done branches", P::c0_bc0f, P::c0_bc0f_end, [] { SetHw(DMAC_PCR, 0x200); },
				[]
				{
					EXPECT_EQ(Gpr(2), 1u);
					EXPECT_EQ(Gpr(3), 0u);
				}},
			{"BC0FL not taken skips its delay slot", P::c0_bc0fl, P::c0_bc0fl_end, [] {},
				[]
				{
					EXPECT_EQ(Gpr(2), 0u);
					EXPECT_EQ(Gpr(3), 1u);
				}},
			{"BC0TL taken runs its delay slot", P::c0_bc0tl, P::c0_bc0tl_end, [] {},
				[]
				{
					EXPECT_EQ(Gpr(2), 1u);
					EXPECT_EQ(Gpr(3), 0u);
				}},
			{"BC0TL not taken skips its delay slot", P::c0_bc0tl, P::c0_bc0tl_end, [] { SetHw(DMAC_PCR, 1); },
				[]
				{
					EXPECT_EQ(Gpr(2), 0u);
					EXPECT_EQ(Gpr(3), 1u);
				}},
			{"a cache mode of 0 or 1 is stored as 2; 7 is kept", P::c0_tlbwi, P::c0_tlbwi_end,
				[]
				{
					// Neither half uses mode 3, so the entry must be stored and mapped without
					// adding a cached record.
					SetGpr(2, 5);
					SetGpr(4, 0);
					SetGpr(5, 0x30000000);
					SetGpr(6, Pfn(0x400000) | Mode(0) | V);
					SetGpr(7, Pfn(0x401000) | Mode(7) | V);
				},
				[]
				{
					EXPECT_EQ(tlb[5].EntryLo0, Pfn(0x400000) | Mode(2) | V);
					EXPECT_EQ(tlb[5].EntryLo1, Pfn(0x401000) | Mode(7) | V);
					EXPECT_EQ(cachedTlbs.count, 0u);
				}},
			{"a cached valid half of a 16 KiB page records mask 0x3FFF", P::c0_tlbwi, P::c0_tlbwi_end,
				[]
				{
					SetGpr(2, 7);
					SetGpr(4, 0x6000);
					SetGpr(5, 0x30000000);
					SetGpr(6, Pfn(0x400000) | Mode(3) | V | D);
					SetGpr(7, Pfn(0x404000) | Mode(1) | V);
				},
				[]
				{
					// The mask of one half is half of PageMask with the page offset filled in:
					// 0x6000 >> 1 is 0x3000, and with 0xFFF that makes 0x3FFF. The frame of the
					// odd half is recorded as well, but its enable word stays 0 because that half
					// is not cached.
					ASSERT_EQ(cachedTlbs.count, 1u);
					EXPECT_EQ(cachedTlbs.PageMasks[0], 0x3FFFu);
					EXPECT_EQ(cachedTlbs.PFN0s[0], 0x400000u);
					EXPECT_EQ(cachedTlbs.CacheEnabled0[0], 0xFFFFFFFFu);
					EXPECT_EQ(cachedTlbs.PFN1s[0], 0x404000u);
					EXPECT_EQ(cachedTlbs.CacheEnabled1[0], 0u);
					EXPECT_EQ(tlb[7].EntryLo1 & 0x38, Mode(2));
				}},
			{"a cached half that is not valid records nothing", P::c0_tlbwi, P::c0_tlbwi_end,
				[]
				{
					SetGpr(2, 7);
					SetGpr(4, 0);
					SetGpr(5, 0x30000000);
					SetGpr(6, Pfn(0x400000) | Mode(3));
					SetGpr(7, 0);
				},
				[] { EXPECT_EQ(cachedTlbs.count, 0u); }},
			{"a scratchpad entry at 0x70000000 maps 16 KiB of scratchpad in mode 3", P::c0_tlbwi, P::c0_tlbwi_end,
				[]
				{
					// Bit 31 of EntryLo0 makes this a scratchpad entry. Its frame field is not
					// used, and the odd half may be 0.
					SetGpr(2, 1);
					SetGpr(4, 0x6000);
					SetGpr(5, 0x70000000);
					SetGpr(6, 0x80000000u | V | D);
					SetGpr(7, 0);
				},
				[]
				{
					for (u32 off = 0; off < 0x4000; off += 0x1000)
						EXPECT_EQ(Host(0x70000000 + off), eeMem->Scratch + off) << off;
					EXPECT_TRUE(Unmapped(0x70004000));
					// The mode written was 0, yet both halves are stored with mode 3. No cached
					// record follows from that, as the next check shows.
					EXPECT_EQ(tlb[1].EntryLo0 & 0x38, Mode(3));
					EXPECT_EQ(tlb[1].EntryLo1 & 0x38, Mode(3));
					EXPECT_EQ(cachedTlbs.count, 0u);
				}},
			{"a scratchpad entry elsewhere maps it there", P::c0_tlbwi, P::c0_tlbwi_end,
				[]
				{
					SetGpr(2, 1);
					SetGpr(4, 0x6000);
					SetGpr(5, 0x50000000);
					SetGpr(6, 0x80000000u | V);
					SetGpr(7, 0);
				},
				[]
				{
					EXPECT_EQ(Host(0x50000000), eeMem->Scratch);
					EXPECT_EQ(Host(0x50003000), eeMem->Scratch + 0x3000);
					EXPECT_EQ(Host(0x70000000), nullptr);
				}},
			{"TLBWR with Random 48 changes nothing", P::c0_tlbwr, P::c0_tlbwr_end,
				[]
				{
					// The table ends at entry 47, so 48 is the first value out of range. Both the
					// table and the virtual map must be untouched.
					SetGpr(2, 48);
					SetGpr(4, 0);
					SetGpr(5, 0x30000000);
					SetGpr(6, Pfn(0x400000) | V);
					SetGpr(7, 0);
				},
				[]
				{
					const tlbs zero[kTlbEntries] = {};
					EXPECT_EQ(std::memcmp(tlb, zero, sizeof(zero)), 0);
					EXPECT_TRUE(Unmapped(0x30000000));
				}},
			{"TLBWR writes the entry Random names, Random unchanged", P::c0_tlbwr, P::c0_tlbwr_end,
				[]
				{
					// Only the low six bits name the entry: 47 | 0x40 is 0x6F, and 0x6F & 0x3F is
					// 47. The extra bit has to stay in Random.
					SetGpr(2, 47 | 0x40);
					SetGpr(4, 0);
					SetGpr(5, 0x30000000);
					SetGpr(6, Pfn(0x400000) | Mode(2) | V);
					SetGpr(7, 0);
				},
				[]
				{
					EXPECT_EQ(tlb[47].EntryHi, 0x30000000u);
					EXPECT_EQ(Cop0(COP0Reg::Random), 47u | 0x40);
					EXPECT_EQ(Host(0x30000000), eeMem->Main + 0x400000);
				}},
			{"TLBP without a match stores 0x80000000", P::c0_tlbp, P::c0_tlbp_end, [] { SetGpr(5, 0x30000000); },
				[] { EXPECT_EQ(Cop0(COP0Reg::Index), 0x80000000u); }},
			{"TLBP matches a global entry whatever the ASID, ignoring the masked VPN bits", P::c0_tlbp, P::c0_tlbp_end,
				[]
				{
					// Entry 10 matches the probe exactly, but entry 9 comes first and matches too:
					// its mask 0x6000 removes bits 13 and 14 from the comparison, and with G in
					// both halves the ASID 0x11 does not have to equal 0x22.
					tlb[9] = {0x6000, 0x30000011, G, G};
					tlb[10] = {0, 0x30006022, 0, 0};
					SetGpr(5, 0x30006022);
				},
				[] { EXPECT_EQ(Gpr(2), 9u); }},
			{"TLBP needs the ASID of an entry that is not global", P::c0_tlbp, P::c0_tlbp_end,
				[]
				{
					// G in only one half does not make an entry global, so entry 9 fails on its
					// ASID and the search goes on to entry 10.
					tlb[9] = {0, 0x30000011, G, 0};
					tlb[10] = {0, 0x30000022, 0, 0};
					SetGpr(5, 0x30000022);
				},
				[] { EXPECT_EQ(Gpr(2), 10u); }},
			{"TLBR returns the masks cleared and G only when both halves have it", P::c0_tlbr, P::c0_tlbr_end,
				[]
				{
					// Every field is filled with more bits than a read returns. EntryLo1 lacks G,
					// so G is cleared from both results. EntryLo0 comes back with bits 1 to 25,
					// while EntryLo1 also keeps bit 31 and is therefore sign-extended.
					tlb[3] = {0xFE006000, 0x3000FFFF, 0xFFFFFFFF, 0xFFFFFFFE};
					SetGpr(2, 3);
				},
				[]
				{
					EXPECT_EQ(Gpr(4), 0x6000u);
					EXPECT_EQ(Gpr(5), 0x300080FFu); // bits 13-14 (the mask) and 8-12 cleared
					EXPECT_EQ(Gpr(6), 0x3FFFFFEu);
					EXPECT_EQ(Gpr(7), 0xFFFFFFFF83FFFFFEull);
				}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetCop0Machine();
			c.setup();
			ASSERT_TRUE(RunCase(c.start, c.end));
			// Every program has to stop exactly at its end address. For the ERET cases this holds
			// because the register that should win points there.
			EXPECT_EQ(cpuRegs.pc, c.end);
			c.check();
		}
	}

	TEST_F(EECop0Test, WarningsOfTheTlbAndMoves)
	{
		// v0 and a0 to a2 are loaded into the registers of those names, and a3 is 0 throughout. A
		// row without a line expects that nothing starting with "COP0:" was logged.
		struct Row
		{
			const char* name;
			u32 start, end;
			u32 v0, a0, a1, a2;
			const char* line; // expected, or null for "no warning"
		};
		const Row rows[] = {
			{"scratchpad at the default address", P::c0_tlbwi, P::c0_tlbwi_end, 0, 0x6000, 0x70000000, 0x80000002, nullptr},
			{"scratchpad elsewhere", P::c0_tlbwi, P::c0_tlbwi_end, 0, 0x6000, 0x50000000, 0x80000002,
				"COP0: Mapping Scratchpad to non-default address 0x50000000"},
			{"TLBWI past 47", P::c0_tlbwi, P::c0_tlbwi_end, 50, 0, 0x30000000, 0x2, "TLBWI with index > 47! (50)"},
			{"TLBWR past 47", P::c0_tlbwr, P::c0_tlbwr_end, 48, 0, 0x30000000, 0x2, "TLBWR with random > 47! (48)"},
			{"TLBWR names what it writes", P::c0_tlbwr, P::c0_tlbwr_end, 12, 0, 0x30000000, 0x2, "COP0_TLBWR 12:0,30000000,2,0"},
			{"TLBR past 47", P::c0_tlbr, P::c0_tlbr_end, 63, 0, 0, 0, "TLBR with index > 47! (63)"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const auto out = quorel::testing::RunWithLog(
				[&row]
				{
					ResetCop0Machine();
					SetGpr(2, row.v0);
					SetGpr(4, row.a0);
					SetGpr(5, row.a1);
					SetGpr(6, row.a2);
					SetGpr(7, 0);
					// The program must run to its end even when it warns: an index out of range is
					// reported and skipped, not treated as a guest exception.
					return RunCase(row.start, row.end) ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0);
			if (row.line)
				EXPECT_NE(out.output.find(row.line), std::string::npos) << out.output;
			else
				EXPECT_EQ(out.output.find("COP0:"), std::string::npos) << out.output;
		}
	}

	TEST_F(EECop0Test, A16KiBPageMapsFourPagesPerHalfAndARewriteUnmapsThem)
	{
		constexpr u32 kVirt = 0x30000000;
		// PageMask 0x6000 gives 16 KiB per half. The 0x2A in the low bits of EntryHi is the ASID,
		// which the probe further down has to repeat because the entry is not global.
		GuestTlbwi(5, 0x6000, kVirt | 0x2A, Pfn(0x400000) | Mode(2) | V | D, Pfn(0x800000) | Mode(2) | V | D);
		for (u32 k = 0; k < 4; k++)
		{
			SCOPED_TRACE(k);
			EXPECT_EQ(Host(kVirt + k * 0x1000), eeMem->Main + 0x400000 + k * 0x1000);
			EXPECT_EQ(Host(kVirt + 0x4000 + k * 0x1000), eeMem->Main + 0x800000 + k * 0x1000);
		}
		EXPECT_TRUE(Unmapped(kVirt + 0x8000));

		// A guest load reaches the physical page.
		Poke32(0x802010, 0x5EED);
		// Offset 0x6010 lies 0x2010 into the odd half, which starts at 0x4000. It should therefore
		// reach physical 0x800000 + 0x2010, the word written just above.
		SetGpr(5, kVirt + 0x6010);
		ASSERT_TRUE(RunCase(P::c0_load, P::c0_load_end));
		EXPECT_EQ(Gpr(2), 0x5EEDu);

		// Any address inside the pair finds the entry. Of the offset 0x7000, the mask takes out
		// bits 13 and 14, and bit 12 only selects the half.
		SetGpr(5, kVirt + 0x7000 + 0x2A);
		ASSERT_TRUE(RunCase(P::c0_tlbp, P::c0_tlbp_end));
		EXPECT_EQ(Gpr(2), 5u);

		// Only the odd half valid this time, elsewhere: the old pages are gone.
		GuestTlbwi(5, 0x6000, 0x40000000 | 0x2A, 0, Pfn(0xC00000) | Mode(2) | V);
		// Eight pages cover both halves of the old entry. A page left behind would keep reaching
		// memory that the guest has unmapped.
		for (u32 k = 0; k < 8; k++)
			EXPECT_TRUE(Unmapped(kVirt + k * 0x1000)) << k;
		EXPECT_TRUE(Unmapped(0x40000000));
		EXPECT_EQ(Host(0x40004000), eeMem->Main + 0xC00000);
		EXPECT_EQ(Host(0x40007000), eeMem->Main + 0xC03000);

		// The load raises an exception and never gets to the end of its program, so it is run as a
		// single step.
		SetGpr(5, kVirt + 0x10);
		cpuRegs.pc = P::c0_load;
		intCpu.Step();
		EXPECT_EQ(cpuRegs.pc, 0x80000000u); // the refill vector
		EXPECT_EQ(Cop0(COP0Reg::BadVaddr), kVirt + 0x10);
		// Code 2 is a TLB miss on a load or fetch. EPC names the load itself, so returning from
		// the handler tries it again.
		EXPECT_EQ((Cop0(COP0Reg::Cause) >> 2) & 0x1F, 2u);
		EXPECT_EQ(Cop0(COP0Reg::EPC), P::c0_load);
	}

	TEST_F(EECop0Test, UnmappingDropsTheCachedRecordOfTheEntryAndClosesUp)
	{
		// Three entries with one cached half each give three records. Entry 2 uses its odd half,
		// so its record can be recognised after it moves.
		GuestTlbwi(0, 0, 0x30000000, Pfn(0x100000) | Mode(3) | V, 0);
		GuestTlbwi(1, 0, 0x30002000, Pfn(0x200000) | Mode(3) | V, 0);
		GuestTlbwi(2, 0, 0x30004000, 0, Pfn(0x301000) | Mode(3) | V);
		ASSERT_EQ(cachedTlbs.count, 3u);
		// Rewriting entry 1 as uncached first removes its record, and nothing replaces it. The
		// record of entry 2 then closes the gap and sits in slot 1.
		GuestTlbwi(1, 0, 0x30002000, Pfn(0x200000) | Mode(2) | V, 0);
		ASSERT_EQ(cachedTlbs.count, 2u);
		EXPECT_EQ(cachedTlbs.PFN0s[0], 0x100000u);
		EXPECT_EQ(cachedTlbs.PFN1s[1], 0x301000u);
		EXPECT_EQ(cachedTlbs.CacheEnabled1[1], 0xFFFFFFFFu);
		// The even side must be empty. A value left here would mean that the removed record of
		// 0x200000 still showed through.
		EXPECT_EQ(cachedTlbs.CacheEnabled0[1], 0u);
		EXPECT_EQ(cachedTlbs.PageMasks[1], 0xFFFu);
	}

	// The PCCR control word: counting enabled, counter 0 and counter 1 fields.
	constexpr u32 CTE = 1u << 31;
	// Counter 0 has its mode bits at 1 to 4 and its event from bit 5; counter 1 has the same
	// layout ten bits higher. C0(0x4, 1) is 0x24 and C1(0x4, 1) is 0x9000.
	constexpr u32 C0(u32 modes, u32 event)
	{
		return modes | (event << 5);
	}
	constexpr u32 C1(u32 modes, u32 event)
	{
		return (modes << 10) | (event << 15);
	}
	constexpr u32 kExlBit = 0x2, kKernelBit = 0x4, kSupervisorBit = 0x8, kUserBit = 0x10;

	// The rows need no reset between them, because the loop sets everything the update reads: the
	// control word, both counters, Status, the clock and the two stamps.
	TEST_F(EECop0Test, PerformanceCountersByModeEventAndLevel)
	{
		struct Row
		{
			const char* name;
			u32 pccr, status;
			u32 elapsed;
			u32 d0, d1;
		};
		// d0 and d1 are what each counter should gain. Several rows give the counters different
		// modes or events, so one taking the other's settings would be noticed. The last three fix
		// the smallest step: 0 and 1 elapsed cycles both add 1, and 2 adds 2.
		const Row rows[] = {
			{"counting disabled", C0(kKernelBit, 1), 0, 100, 0, 0},
			{"ERL stops both", CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1), ERL, 100, 0, 0},
			{"kernel counts in kernel mode", CTE | C0(kKernelBit, 1) | C1(kKernelBit, 2), 0, 100, 100, 100},
			{"kernel does not count in user mode", CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1), KSU_USER, 100, 0, 0},
			{"user counts in user mode", CTE | C0(kUserBit, 3) | C1(kUserBit, 12), KSU_USER, 100, 100, 100},
			{"supervisor in supervisor mode", CTE | C0(kSupervisorBit, 13) | C1(kUserBit, 14), KSU_SUPERVISOR, 100, 100, 0},
			{"EXL counts with EXL whatever the mode", CTE | C0(kExlBit, 15) | C1(kExlBit, 15), KSU_USER | EXL, 100, 100, 100},
			{"EXL bit without EXL", CTE | C0(kExlBit, 1) | C1(kExlBit, 1), KSU_USER, 100, 0, 0},
			{"event 0 does not count", CTE | C0(kKernelBit, 0) | C1(kKernelBit, 0), 0, 100, 0, 0},
			{"events 4 and 11 do not count", CTE | C0(kKernelBit, 4) | C1(kKernelBit, 11), 0, 100, 0, 0},
			{"events 7 and 16 do not count", CTE | C0(kKernelBit, 7) | C1(kKernelBit, 16), 0, 100, 0, 0},
			{"events 2 and 31: only 2 counts", CTE | C0(kKernelBit, 2) | C1(kKernelBit, 31), 0, 100, 100, 0},
			{"a difference of 0 is taken as 1", CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1), 0, 0, 1, 1},
			{"a difference of 1 is 1", CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1), 0, 1, 1, 1},
			{"a difference of 2 is 2", CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1), 0, 2, 2, 2},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			cpuRegs.perfCounters[COP0Perf::PCCR] = row.pccr;
			cpuRegs.perfCounters[COP0Perf::PCR0] = 1000;
			cpuRegs.perfCounters[COP0Perf::PCR1] = 2000;
			Cop0(COP0Reg::Status) = row.status;
			// The clock starts beyond 32 bits, so a stamp cut down to 32 bits would fail the
			// checks at the end of the loop.
			cpuRegs.cycleCount = 0x1'0000'0000ull + 77;
			cpuRegs.lastPerfAt[0] = cpuRegs.lastPerfAt[1] = cpuRegs.cycleCount;
			cpuRegs.cycleCount += row.elapsed;
			COP0_UpdatePCCR();
			EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCR0], 1000 + row.d0);
			EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCR1], 2000 + row.d1);
			// The stamps move even when nothing was counted. Otherwise the time spent disabled or
			// in another mode would be added as soon as counting resumed.
			EXPECT_EQ(cpuRegs.lastPerfAt[0], cpuRegs.cycleCount);
			EXPECT_EQ(cpuRegs.lastPerfAt[1], cpuRegs.cycleCount);
		}
	}

	// MFPS/MTPS and MFPC/MTPC: MFC0 and MTC0 of register 25 with bits 0 and 1 selecting.
	constexpr u32 kMfps = 0x4002C800, kMtps = 0x4084C800; // v0 / a0
	// Bit 0 of the word selects a counter instead of the control word, and bit 1 tells which: 1 is
	// counter 0 and 3 is counter 1.
	constexpr u32 kPcr0 = 1, kPcr1 = 3;

	// Runs one encoded instruction from a fixed address outside the assembled programs. Each call
	// overwrites the word of the last one, and registers, counters and the clock carry over
	// between calls.
	void StepWord(u32 word)
	{
		Poke32(0x00110000, word);
		cpuRegs.pc = 0x00110000;
		intCpu.Step();
	}

	TEST_F(EECop0Test, ThePerformanceMovesReadAndWriteTheirCounters)
	{
		cpuRegs.cycleCount = 500;
		cpuRegs.lastPerfAt[0] = cpuRegs.lastPerfAt[1] = 500;
		SetGpr(4, CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1));
		StepWord(kMtps);
		EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCCR], CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1));

		// The control word's own update ran under the old word (counting off): nothing counted.
		EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCR0], 0u);
		cpuRegs.cycleCount = 530;
		StepWord(kMfps | kPcr1);
		// Cycles 500 to 530 give 30 in both counters. The next read in the same cycle updates both
		// again by the minimum of 1, so counter 0 shows 31.
		EXPECT_EQ(Gpr(2), 30u);
		// A second read in the same cycle still counts one.
		StepWord(kMfps | kPcr0);
		EXPECT_EQ(Gpr(2), 31u);
		StepWord(kMfps);
		// The enable bit is bit 31, so the control word comes back sign-extended.
		EXPECT_EQ(Gpr(2), static_cast<u64>(static_cast<s32>(CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1))));

		// A counter write stamps only that counter.
		SetGpr(4, 0xFFFFFFF0);
		cpuRegs.cycleCount = 540;
		StepWord(kMtps | kPcr0);
		EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCR0], 0xFFFFFFF0u);
		EXPECT_EQ(cpuRegs.lastPerfAt[0], 540u);
		EXPECT_EQ(cpuRegs.lastPerfAt[1], 530u);
		cpuRegs.cycleCount = 560;
		StepWord(kMfps | kPcr0);
		EXPECT_EQ(Gpr(2), 0x4u); // wrapped: 0xFFFFFFF0 + 20
		// Counter 1 stood at 31 in cycle 530 and gains 560 - 530 to reach 61. This also shows that
		// reading the control word counted nothing, and that the write to counter 0 in cycle 540
		// left counter 1 alone.
		EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCR1], 61u);

		// Encodings with bits 1-5 set and bit 0 clear are ignored.
		SetGpr(4, 0);
		StepWord(kMtps | 0x4);
		EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCCR], CTE | C0(kKernelBit, 1) | C1(kKernelBit, 1));

		// A Status write counts up to the change under the old mode.
		cpuRegs.cycleCount = 600;
		// The next event is put far away so that the effect of the Status write shows: it is
		// pulled in to 4 cycles from now, which lets a change of the interrupt bits be noticed
		// soon.
		cpuRegs.nextEventAt = 10000;
		WriteCP0Status(KSU_USER);
		// 40 cycles since 560 are still counted as kernel time, 61 + 40 = 101. Had the new Status
		// been stored before the update, user mode would have stopped the counter at 61.
		EXPECT_EQ(cpuRegs.perfCounters[COP0Perf::PCR1], 101u);
		EXPECT_EQ(Cop0(COP0Reg::Status), KSU_USER);
		EXPECT_EQ(cpuRegs.nextEventAt, cpuRegs.cycleCount + 4);
	}

	TEST_F(EECop0Test, UnsupportedPerformanceEventsAreTakenWithAWarning)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetCop0Machine();
				SetGpr(4, C0(kKernelBit, 8) | C1(kKernelBit, 10));
				StepWord(kMtps);
				// The warning does not reject the word: the register must hold exactly what was
				// written.
				return cpuRegs.perfCounters[COP0Perf::PCCR] == (C0(kKernelBit, 8) | C1(kKernelBit, 10)) ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("PERF/PCR0 Unsupported Update Event Mode = 0x8"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("PERF/PCR1 Unsupported Update Event Mode = 0xa"), std::string::npos) << out.output;
	}

	namespace Impl = R5900::Interpreter::OpcodeImpl;

	// A VU0 program of one pair with the E bit (its delay slot follows) at `pair`.
	void PlaceEndingVu0Program(u32 pair)
	{
		// A pair is 8 bytes with the lower word first, and the mask 0x1FF keeps it within the 512
		// pairs of VU0. The pair that follows is not written here, so it must already be empty.
		const u32 slot[2] = {0x8000033C, 0x400002FF};
		std::memcpy(vuRegs[0].microMem + (pair & 0x1FF) * 8, slot, sizeof(slot));
	}

	TEST_F(EECop0Test, MicroCallsStartVu0AtTheirMaskedAddress)
	{
		PlaceEndingVu0Program(0x034);
		// The start address comes from the field at bit 6 and is reduced to 512 pairs: 0x1234 &
		// 0x1FF is 0x034, where the program was placed. After that pair and its delay slot, TPC
		// stands at 0x036.
		cpuRegs.opcodeWord = 0x4A000038 | (0x1234 << 6); // VCALLMS 0x1234
		Impl::VCALLMS();
		EXPECT_EQ(vuRegs[0].VI[VUReg::TPC].UL, 0x036u); // the E pair and its delay slot ran
		EXPECT_EQ(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU0_RUNNING, 0u);
		PlaceEndingVu0Program(0x123);
		// The register form masks its address in the same way, so 0xABCD0123 starts at 0x123.
		vuRegs[0].VI[VUReg::CMSAR0].UL = 0xABCD0123;
		Impl::VCALLMSR();
		EXPECT_EQ(vuRegs[0].VI[VUReg::TPC].UL, 0x125u);
		// A program that runs past its first slice is finished by the next call before it starts.
		std::memset(vuRegs[0].microMem, 0, vuRegs[0].MicroSize);
		PlaceEndingVu0Program(0x40);
		cpuRegs.opcodeWord = 0x4A000038; // VCALLMS 0: 64 pairs of nothing before the end
		Impl::VCALLMS();
		// The 64 empty pairs do not fit in the first slice, so the call returns with VU0 still
		// running. The call below needs this state.
		EXPECT_NE(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU0_RUNNING, 0u);
		PlaceEndingVu0Program(0x100);
		cpuRegs.opcodeWord = 0x4A000038 | (0x100 << 6);
		const u64 before = cpuRegs.cycleCount;
		Impl::VCALLMS();
		// Ending at 0x102 shows that the second program ran from its own start. Without finishing
		// the first one, the new address would have replaced a program in progress.
		EXPECT_EQ(vuRegs[0].VI[VUReg::TPC].UL, 0x102u);
		EXPECT_GT(cpuRegs.cycleCount, before) << "the finish charges the EE";
	}

	TEST_F(EECop0Test, Cop2BranchesOnVpuStatBit8)
	{
		// op is called directly, without a fetch, so each row sets up what the interpreter would
		// have done before it. The values 0x001 and 0x0FF set other bits of VPU_STAT to show that
		// only bit 8 decides.
		struct Row
		{
			const char* name;
			void (*op)();
			u32 vpu_stat;
			bool taken, likely;
		};
		const Row rows[] = {
			{"BC2F with VU1 idle", Impl::BC2F, 0x001, true, false},
			{"BC2F with VU1 running", Impl::BC2F, 0x100, false, false},
			{"BC2T with VU1 running", Impl::BC2T, 0x100, true, false},
			{"BC2T with VU1 idle", Impl::BC2T, 0x0FF, false, false},
			{"BC2FL with VU1 running", Impl::BC2FL, 0x100, false, true},
			{"BC2TL with VU1 running", Impl::BC2TL, 0x100, true, true},
			{"BC2TL with VU1 idle", Impl::BC2TL, 0, false, true},
		};
		constexpr u32 kAt = 0x00120000;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			ResetCop0Machine();
			Poke32(kAt + 4, 0x24020001); // addiu v0, zero, 1 (the delay slot)
			vuRegs[0].VI[VUReg::VPU_STAT].UL = row.vpu_stat;
			// During a branch pc already points to the delay slot, and the target is counted from
			// there: 16 instructions of 4 bytes add 0x40.
			cpuRegs.pc = kAt + 4;
			cpuRegs.opcodeWord = 0x49000010; // offset 16 instructions
			row.op();
			if (row.taken)
			{
				EXPECT_EQ(cpuRegs.pc, kAt + 4 + 0x40);
				EXPECT_EQ(Gpr(2), 1u);
			}
			else
			{
				// A plain branch that is not taken leaves pc at the delay slot, which the next
				// step would run. A likely one moves past it. In neither case has the slot run
				// yet, so v0 is still 0.
				EXPECT_EQ(cpuRegs.pc, kAt + (row.likely ? 8 : 4));
				EXPECT_EQ(Gpr(2), 0u);
			}
		}
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetCop0Machine();
				vuRegs[0].VI[VUReg::VPU_STAT].UL = 0x100;
				cpuRegs.pc = 0x00120004;
				cpuRegs.opcodeWord = 0x49010010;
				Impl::BC2T();
				return 0;
			});
		EXPECT_NE(out.output.find("VU0 Macro Branch"), std::string::npos) << out.output;
	}

	TEST_F(EECop0Test, ALoadedStateMovesThePagesOfChangedEntriesAndKeepsItsRecords)
	{
		GuestTlbwi(4, 0, 0x30000000, Pfn(0x400000) | Mode(3) | V, 0);
		GuestTlbwi(6, 0, 0x31000000, Pfn(0x600000) | Mode(2) | V, 0);
		tlbs previous[kTlbEntries];
		// This copy has to be made before the table changes: the restore compares it with the new
		// table and needs the old entries to know which pages to unmap.
		std::memcpy(previous, tlb, sizeof(previous));

		// The state: entry 4 moved elsewhere, entry 6 unchanged, records of its own.
		tlb[4] = {0, 0x32000000, Pfn(0x400000) | Mode(3) | V, 0};
		cachedTlbs.count = 2;
		cachedTlbs.PFN0s[0] = 0x400000;
		// No entry maps 0x700000, so this record can survive only if the restore keeps the records
		// of the state instead of building them again from the TLB.
		cachedTlbs.PFN0s[1] = 0x700000;
		cachedTlbs.CacheEnabled0[0] = cachedTlbs.CacheEnabled0[1] = 0xFFFFFFFF;
		cachedTlbs.PageMasks[0] = cachedTlbs.PageMasks[1] = 0xFFF;
		cache[0].tags[0] = EECache::Valid | EECache::Dirty;

		Error error;
		ASSERT_TRUE(RestoreTLBAfterStateLoad(previous, &error));
		EXPECT_TRUE(Unmapped(0x30000000));
		EXPECT_EQ(Host(0x32000000), eeMem->Main + 0x400000);
		// The unchanged entry has to keep its pages through the restore.
		EXPECT_EQ(Host(0x31000000), eeMem->Main + 0x600000);
		EXPECT_EQ(cachedTlbs.count, 2u);
		EXPECT_EQ(cachedTlbs.PFN0s[0], 0x400000u);
		EXPECT_EQ(cachedTlbs.PFN0s[1], 0x700000u);
		EXPECT_EQ(cache[0].tags[0], 0u); // the cache starts over
	}

	TEST_F(EECop0Test, TheRegisterSectionRoundTripsWithTheTlbAndItsMappings)
	{
		// One entry with a cached and an uncached half and one scratchpad entry, so the restore
		// has to rebuild both kinds of mapping.
		GuestTlbwi(2, 0x6000, 0x30000000, Pfn(0x400000) | Mode(3) | V | D, Pfn(0x404000) | Mode(2) | V);
		GuestTlbwi(3, 0, 0x70000000, 0x80000000u | V, 0);
		cop1Regs.FPR[7] = 0x3F800000;
		cpuRegs.GPR[20].UD[1] = 0x0123456789ABCDEFull;
		std::vector<u8> saved;
		memSavingState saving(saved);
		ASSERT_TRUE(saving.cpuRegsFreeze());
		const std::vector<u8> image = saved;
		const tlbs before_tlb[2] = {tlb[2], tlb[3]};
		const cachedTlbs_t before_records = cachedTlbs;

		// Another machine: the entries gone, a different one in their place.
		for (int i = 0; i < kTlbEntries; i++)
			UnmapTLB(tlb[i], i);
		std::memset(tlb, 0, sizeof(tlb));
		GuestTlbwi(2, 0, 0x31000000, Pfn(0x500000) | Mode(2) | V, 0);
		cpuRegs.GPR[20].UD[1] = 0;
		cop1Regs.FPR[7] = 0;
		tlbs previous[kTlbEntries];
		std::memcpy(previous, tlb, sizeof(previous));

		// Loading works on a copy, so image stays as it was for the comparison at the end.
		std::vector<u8> load_from = image;
		memLoadingState loading(load_from);
		ASSERT_TRUE(loading.cpuRegsFreeze());
		// The load must use up exactly what the save wrote. A difference here would shift whatever
		// section comes next in a full state.
		EXPECT_EQ(static_cast<size_t>(loading.GetCurrentPos()), image.size());
		Error error;
		ASSERT_TRUE(RestoreTLBAfterStateLoad(previous, &error)) << error.GetDescription();
		EXPECT_EQ(std::memcmp(&tlb[2], &before_tlb[0], sizeof(tlbs)), 0);
		EXPECT_EQ(std::memcmp(&tlb[3], &before_tlb[1], sizeof(tlbs)), 0);
		EXPECT_EQ(std::memcmp(&cachedTlbs, &before_records, sizeof(cachedTlbs)), 0);
		EXPECT_EQ(cop1Regs.FPR[7], 0x3F800000u);
		EXPECT_EQ(cpuRegs.GPR[20].UD[1], 0x0123456789ABCDEFull);
		EXPECT_TRUE(Unmapped(0x31000000));
		EXPECT_EQ(Host(0x30000000), eeMem->Main + 0x400000);
		// The last page of the odd half: 0x7000 - 0x4000 is 0x3000, added to 0x404000.
		EXPECT_EQ(Host(0x30007000), eeMem->Main + 0x407000);
		// The scratchpad entry was written with PageMask 0, yet its second page is mapped as well.
		EXPECT_EQ(Host(0x70001000), eeMem->Scratch + 0x1000);

		std::vector<u8> again;
		memSavingState resaving(again);
		ASSERT_TRUE(resaving.cpuRegsFreeze());
		// Saving again must give the same bytes, which also covers fields that the checks above do
		// not name.
		EXPECT_EQ(again, image);
	}

	TEST_F(EECop0Test, AStateWithMoreCachedRecordsThanEntriesIsRefused)
	{
		GuestTlbwi(4, 0, 0x30000000, Pfn(0x400000) | Mode(2) | V, 0);
		tlbs previous[kTlbEntries];
		std::memcpy(previous, tlb, sizeof(previous));
		tlb[4] = {0, 0x32000000, Pfn(0x400000) | Mode(2) | V, 0};
		// 49 is the first count above the 48 entries of the table, and the largest 32-bit value
		// would make any loop over the records run far out of bounds.
		for (const u32 count : {49u, 0xFFFFFFFFu})
		{
			SCOPED_TRACE(count);
			cachedTlbs.count = count;
			cache[3].tags[1] = EECache::Valid;
			Error error;
			EXPECT_FALSE(RestoreTLBAfterStateLoad(previous, &error));
			EXPECT_NE(error.GetDescription().find(std::to_string(count)), std::string::npos) << error.GetDescription();
			// Nothing moved.
			EXPECT_EQ(Host(0x30000000), eeMem->Main + 0x400000);
			// The count has to be checked before any page is moved. A restore refused halfway
			// would leave the virtual map matching neither table.
			EXPECT_TRUE(Unmapped(0x32000000));
			EXPECT_EQ(cache[3].tags[1], EECache::Valid);
		}
		// Exactly 48 is still allowed. The refusals left both tables unchanged, so the same call
		// now goes through and moves entry 4.
		cachedTlbs.count = 48;
		Error error;
		EXPECT_TRUE(RestoreTLBAfterStateLoad(previous, &error));
		EXPECT_EQ(Host(0x32000000), eeMem->Main + 0x400000);
	}
} // namespace
