// The whole EE and VU machine through a save state: an assembled program that starts the root
// counters, a GIF DMA transfer and a VU1 program whose XGKICK is under way, saved in the middle of its
// run through the state's fixed order with the memories beside it, loaded into a machine reset anew
// and saved again; and the loaded run carried on to its end against the run that was never saved.
#include "EEPrograms.h"

#include "common/Error.h"
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <tuple>
#include <vector>

namespace
{
	namespace P = EEPrograms::machine;

	constexpr u32 kProgram = 0x00100000;
	constexpr u32 kOut = 0x00200000;
	constexpr u32 kGifPacket = 0x00300000;
	constexpr u32 kGifQwords = 4096;
	constexpr u32 kLoops = 4000;

	using Packet = std::tuple<u32, u32, int>; // offset, bytes, path
	std::vector<Packet> s_packets;

	GifStream ImagePacket(u32 data_qw, u64 seed)
	{
		GifStream s = {Tag({.nloop = data_qw, .flg = 2, .eop = true})};
		for (u32 i = 0; i < data_qw; i++)
			s.push_back({seed * (i + 1), ~seed ^ i});
		return s;
	}

	// The reset the VM manager gives a machine, then the program, its data and its VU1 program.
	void BootProgram()
	{
		EmuConfig = WexloConfig();
		// VU1 runs beside the EE rather than to its end at the start. The wait-loop speed hack goes by
		// the interpreter's last branch, which no state holds: off, so that both runs count alike.
		EmuConfig.Speedhacks.vu1Instant = false;
		EmuConfig.Speedhacks.WaitLoop = false;
		Cpu = &intCpu;
		memSetExtraMemMode(false);
		SysMemory::Reset();
		cpuReset();
		hwReset();
		quorel::testing::StartVuInterpreters();
		R5900Internal::PendingCycleUnitsForTest() = 0;
		R5900Internal::ClearEventsForTest();

		std::memcpy(eeMem->Main + kProgram, P::kCode, sizeof(P::kCode));
		const GifStream dma = ImagePacket(kGifQwords - 1, 0x0123456789ABCDEFull);
		std::memcpy(eeMem->Main + kGifPacket, dma.data(), dma.size() * 16);
		const GifStream kick = ImagePacket(700, 0x1111111111111111ull);
		std::memcpy(vuRegs[1].dataMem + 0x200, kick.data(), kick.size() * 16);
		vutest::place(vuRegs[1].microMem, 0,
			vutest::assemble("nop | iaddiu vi3, vi0, 0x20\n"
							 "nop | iaddiu vi5, vi0, 400\n"
							 "nop | xgkick vi3\n"
							 "loop: nop | isubiu vi5, vi5, 1\n"
							 "nop | iaddiu vi6, vi6, 3\n"
							 "nop | ibne vi5, vi0, loop\n"
							 "nop\n"
							 "nop | iaddiu vi7, vi0, 1 !e\n"
							 "nop"));

		cpuRegs.CP0[COP0Reg::Status] = 0;
		cpuRegs.pc = P::machine_run;
		cpuRegs.GPR[4].UD[0] = kGifPacket;
		cpuRegs.GPR[5].UD[0] = kGifQwords;
		cpuRegs.GPR[6].UD[0] = 0;
		cpuRegs.GPR[7].UD[0] = kOut;
		cpuRegs.GPR[8].UD[0] = kLoops;
	}

	// Steps until `done` holds at the top of the loop; false past the bound.
	template <typename Done>
	bool StepUntil(Done done, u32 bound = 200000)
	{
		for (u32 i = 0; i < bound; i++)
		{
			if (done())
				return true;
			intCpu.Step();
		}
		return false;
	}

	std::vector<std::span<u8>> Memories()
	{
		return {
			{eeMem->Main, Ps2MemSize::ExposedRam},
			{iopMem->Main, Ps2MemSize::ExposedIopRam},
			{eeHw, sizeof(eeHw)},
			{iopHw, sizeof(iopHw)},
			{eeMem->Scratch, sizeof(eeMem->Scratch)},
			{vuRegs[0].dataMem, vuRegs[0].MemSize},
			{vuRegs[1].dataMem, vuRegs[1].MemSize},
			{vuRegs[0].microMem, vuRegs[0].MicroSize},
			{vuRegs[1].microMem, vuRegs[1].MicroSize},
		};
	}

	struct State
	{
		std::vector<u8> internals;
		std::vector<u8> memories;
		bool operator==(const State&) const = default;
	};

	State Save()
	{
		State s;
		memSavingState saver(s.internals);
		Error error;
		EXPECT_TRUE(saver.FreezeBios());
		EXPECT_TRUE(saver.FreezeInternals(&error)) << error.GetDescription();
		s.internals.resize(static_cast<size_t>(saver.GetCurrentPos()));
		for (const std::span<u8> m : Memories())
			s.memories.insert(s.memories.end(), m.begin(), m.end());
		return s;
	}

	// As the state loader does it: the TLB remapped from what it was, then the memories.
	bool Load(const State& s)
	{
		tlbs previous[kTlbEntries];
		std::memcpy(previous, tlb, sizeof(previous));
		mmap_ResetBlockTracking();
		std::vector<u8> block = s.internals;
		memLoadingState loader(block);
		Error error;
		if (!loader.FreezeBios() || !loader.FreezeInternals(&error) || !RestoreTLBAfterStateLoad(previous, &error))
		{
			ADD_FAILURE() << error.GetDescription();
			return false;
		}
		// The interpreter enters the loaded machine afresh, as it does after a load: nothing it had
		// counted of the run before carries over.
		R5900Internal::PendingCycleUnitsForTest() = 0;
		R5900Internal::LastBranchTargetForTest() = 0;
		size_t at = 0;
		for (const std::span<u8> m : Memories())
		{
			std::memcpy(m.data(), s.memories.data() + at, m.size());
			at += m.size();
		}
		return true;
	}

	// The next counter events of both processors. A load reschedules the counters from their own
	// records, so these hold other numbers after it; the EE's stand for the same moment.
	struct Schedule
	{
		u64 ee_start;
		s32 ee_delta;
		u64 iop_start;
		s32 iop_delta;
	};

	Schedule ScheduleNow()
	{
		return {nextStartCounter, nextDeltaCounter, psxNextStartCounter, psxNextDeltaCounter};
	}

	void SetSchedule(const Schedule& s)
	{
		nextStartCounter = s.ee_start;
		nextDeltaCounter = s.ee_delta;
		psxNextStartCounter = s.iop_start;
		psxNextDeltaCounter = s.iop_delta;
	}

	// What a run leaves: the registers of both processors and both units, EE RAM, the hardware
	// registers and the packets the GS side was handed after the state was taken.
	struct Outcome
	{
		std::vector<u8> ee, vu, ram, hw;
		std::vector<Packet> packets;
		bool operator==(const Outcome&) const = default;
	};

	template <typename T>
	void Append(std::vector<u8>& out, const T& value)
	{
		const u8* p = reinterpret_cast<const u8*>(&value);
		out.insert(out.end(), p, p + sizeof(T));
	}

	Outcome RunToEnd()
	{
		EXPECT_TRUE(StepUntil([] { return cpuRegs.pc == P::machine_run_end; }));
		Outcome o;
		Append(o.ee, cpuRegs);
		Append(o.ee, cop1Regs);
		for (const VURegs& vu : vuRegs)
		{
			Append(o.vu, vu.VF);
			Append(o.vu, vu.VI);
		}
		o.ram.assign(eeMem->Main, eeMem->Main + Ps2MemSize::ExposedRam);
		o.hw.assign(eeHw, eeHw + sizeof(eeHw));
		o.packets = s_packets;
		return o;
	}

	class MachineStateTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			s_packets.clear();
			ZADA::Internal::SetPathPacketHook(
				[](u32 offset, u32 size, GIF_PATH path) { s_packets.emplace_back(offset, size, static_cast<int>(path)); });
		}
		void TearDown() override
		{
			ZADA::Internal::SetPathPacketHook(nullptr);
			Cpu = nullptr;
			CpuVU0 = CpuVU1 = nullptr;
			EmuConfig = WexloConfig();
		}
	};

	TEST_F(MachineStateTest, AStateTakenMidRunSavesAgainToItsBytesAndRunsOnAsTheUnsavedRun)
	{
		BootProgram();
		// The save point: at the top of the loop, with the kick and the DMA transfer both under way.
		ASSERT_TRUE(StepUntil(
			[]
			{
				return cpuRegs.pc == P::machine_loop && cpuRegs.GPR[8].UL[0] < kLoops - 4 && vuRegs[1].kickActive &&
					dmacCh(DMAC_CH_GIF).str() && R5900Internal::PendingCycleUnitsForTest() == 0;
			}));
		ASSERT_NE(cpuRegs.GPR[8].UL[0], 0u) << "the loop has iterations left";
		const State saved = Save();
		const Schedule saved_schedule = ScheduleNow();
		s_packets.clear();
		const Outcome unsaved = RunToEnd();
		// By the end the kick and the transfer are done: both were carried on past the save point.
		ASSERT_EQ(vuRegs[1].kickActive, 0u);
		ASSERT_FALSE(dmacCh(DMAC_CH_GIF).str());
		ASSERT_FALSE(unsaved.packets.empty());

		// A machine reset anew (with a different program state) takes the state.
		BootProgram();
		ASSERT_TRUE(StepUntil([] { return cpuRegs.GPR[8].UL[0] == kLoops / 2; }));
		ASSERT_TRUE(Load(saved));
		// The EE's next counter event, rescheduled from the loaded counters, falls where it fell. (The
		// IOP does not run here: its counters stand still, and its rescheduled event is another.)
		const Schedule rescheduled = ScheduleNow();
		EXPECT_EQ(rescheduled.ee_start + rescheduled.ee_delta, saved_schedule.ee_start + saved_schedule.ee_delta);
		// With the schedule as it was, every byte of the state is what was saved.
		SetSchedule(saved_schedule);
		EXPECT_TRUE(Save() == saved) << "the loaded machine saves to the same bytes";
		SetSchedule(rescheduled);

		s_packets.clear();
		const Outcome loaded = RunToEnd();
		EXPECT_TRUE(loaded.ee == unsaved.ee) << "EE registers";
		EXPECT_TRUE(loaded.vu == unsaved.vu) << "VU registers";
		EXPECT_TRUE(loaded.ram == unsaved.ram) << "EE RAM";
		EXPECT_TRUE(loaded.hw == unsaved.hw) << "hardware registers";
		EXPECT_EQ(loaded.packets, unsaved.packets);
	}
} // namespace
