// The freeze protocol over a small machine whose records hold patterned bytes: the byte layout of the
// BIOS section and the internal structures, the round trip into cleared records, and how truncated
// or corrupt blocks fail.
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/SaveState.h"

#include "common/Error.h"
#include "spu2/Host.h"
#include "spu2/Spu2.h"
#include "tests/common/log_capture.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CdRom.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/Spr.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/Mpeg.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/VMManager.h"
#include "tests/wexlo/savestate/AllocationCounter.h"
#include "tests/support/vif_state_fixture.h"
#include "tests/support/vu_registers_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<u8>;

	// Byte i is seed + 31 * i modulo 256, so seed 1 gives 1, 32, 63 and so on. As 31 is odd, any
	// 256 consecutive bytes all differ, and data read from a slightly wrong offset does not
	// compare equal.
	void Pattern(void* data, size_t size, u8 seed)
	{
		u8* p = static_cast<u8*>(data);
		for (size_t i = 0; i < size; i++)
			p[i] = static_cast<u8>(seed + i * 31);
	}

	// The IOP's SIF register area in the machine's memory block, reserved on first use.
	u8* SifArea()
	{
		if (!iopMem)
		{
			EXPECT_TRUE(SysMemory::Allocate());
		}
		return iopSifArea();
	}

	// Sets every record to known, mostly nonzero contents. Records are patterned first and then
	// have selected fields overwritten with values in range, so the order within each group
	// matters. Each Pattern call has a seed of its own, which makes two swapped records visible.
	void FillMachine()
	{
		Pattern(&_cpuRegistersPack, sizeof(_cpuRegistersPack), 1);
		Pattern(tlb, sizeof(tlb), 2);
		Pattern(&cachedTlbs, sizeof(cachedTlbs), 3);
		// The two flags differ so that exchanging them in the stored order would be noticed; the
		// SPR flags below are set the same way.
		AllowParams1 = true;
		AllowParams2 = false;
		EEsCycle = 0x11111111u;
		EEoCycle = 0x2222222233333333ull;
		deci2Address = 0x00123450u;
		deci2Handler = 0x00123460u;
		Pattern(deci2Buffer, sizeof(deci2Buffer), 60);
		Pattern(&psxRegs, sizeof(psxRegs), 4);
		Pattern(SifArea(), IopMemLayout::SifSize, 5);
		// The counters as a reset leaves them at the patterned cycle, so that a loaded state
		// reschedules to the next event it stored.
		rcntInit();
		// Set after rcntInit, so that the value does not depend on what the initialisation leaves
		// in the field.
		counters[1].hold = 0x1111;
		// The IOP's counters likewise, after the event a load runs again, with the SPU2 caught up.
		lClocks = psxRegs.cycle;
		psxRcntInit();
		psxRcntUpdate();
		Pattern(g_RealGSMem, sizeof(g_RealGSMem), 62);
		gsVideoMode = GS_VideoMode::PAL;
		gsIsInterlaced = true;
		// Post-increment hands 6 to the VIF pattern and 7 to the VU pattern.
		u8 seed = 6;
		quorel::testing::PatternVifState(seed++);
		quorel::testing::PatternVuRegisters(seed++);
		g_FrameCount = 0x01234567u;
		// The IPU with its positions and counts in range.
		Pattern(&ipu_fifo, sizeof(ipu_fifo), 70);
		// These assignments must follow the Pattern call above, which would otherwise leave
		// arbitrary bytes in the positions.
		ipu_fifo.in.read_pos = 4;
		ipu_fifo.in.write_pos = 12;
		ipu_fifo.out.read_pos = 16;
		ipu_fifo.out.write_pos = 28;
		Pattern(&g_BP, sizeof(g_BP), 71);
		g_BP.BP = 99;
		g_BP.IFC = 6;
		g_BP.FP = 1;
		Pattern(g_ipu_vqclut, sizeof(g_ipu_vqclut), 72);
		g_ipu_thresh[0] = 0x40;
		g_ipu_thresh[1] = 0x80;
		coded_block_pattern = 0x15;
		Pattern(&decoder, sizeof(decoder), 73);
		decoder.ipu0_idx = decoder_t::kRaw16Index;
		decoder.ipu0_data = 48;
		decoder.intra_dc_precision = 2;
		decoder.quantizer_scale = 40;
		ipu_cmd = {};
		ipu_cmd.command = 0x20000000;
		ipu_cmd.step[0] = 3;
		IPUCoreStatus = {true, true, false};
		IPU1Status = {false, true};
		// The SIF channels with their positions and counts in range.
		for (sifChannelState* s : {&sif0, &sif1})
		{
			Pattern(s, sizeof(*s), s == &sif0 ? 80 : 81);
			// Count and positions agree with each other: for sif0, 3 + 37 = 40. For sif1 the
			// contents wrap, since 120 + 16 = 136, which is 8 past 128.
			s->fifoReadPos = s == &sif0 ? 3 : 120;
			s->fifoWritePos = s == &sif0 ? 40 : 8;
			s->fifoCount = s == &sif0 ? 37 : 16;
			s->iopFillWords = 2;
			s->iopWordsLeft = 0x1234;
		}
		// The drive's record with its counts and sizes in range, and no read outstanding.
		Pattern(&cdvd, sizeof(cdvd), 45);
		cdvd.nParamCount = cdvd.nParamPos = cdvd.sParamCount = cdvd.sParamPos = 5;
		cdvd.sResultCount = 9;
		cdvd.sResultPos = 4;
		cdvd.sectorsBuffered = 7;
		cdvd.blockSize = 2352;
		cdvd.rtcFrames = 12.5;
		cdvd.reading = 0;
		// The CD-ROM controller's record with its positions and counts inside their buffers.
		Pattern(&cdr, sizeof(cdr), 55);
		Pattern(cdvdSectorBuffer, sizeof(cdvdSectorBuffer), 56);
		cdr.transferPos = 2000;
		cdr.paramCount = cdr.paramPos = 3;
		cdr.resultCount = 8;
		cdr.resultPos = 2;
		// The serial devices start from freshly constructed objects instead of patterns. Only the
		// fields assigned here differ from a new device, which is why Expected can write zeros for
		// most of the others.
		g_Sio0 = Sio0();
		g_Sio0.txData = 0xA1;
		g_Sio0.stat = 0xA2A3;
		g_Sio0.baud = 0x88;
		g_Sio0.reserved2 = true;
		g_Sio0.slot = 3;
		Pattern(g_Sio2.send3, sizeof(g_Sio2.send3), 40);
		g_Sio2.ctrl = 0xC0;
		g_Sio2.recv1 = 0x1100;
		g_MultitapArr[0] = {1, 2};
		g_MultitapArr[1] = {3, 0};
		BiosChecksum = 0x12345678u;
		BiosDescription = "USA     v02.30(01/01/2000)  Console";
		// Selects the 32MB mode. This also undoes the mode that an earlier test may have left,
		// because ClearMachine does not touch it.
		memSetExtraMemMode(false);
		MemoryInternal::Ba0State& ba0 = MemoryInternal::GetBa0ForTest();
		Pattern(&ba0, sizeof(ba0), 50);
		VMManager::Internal::LoadedELF elf;
		elf.path = "cdrom0:\\SLUS_000.01;1";
		elf.crc = 0x1234ABCDu;
		elf.entered = true;
		VMManager::Internal::SetLoadedELFForTest(elf);
		spr0_done = true;
		spr1_done = false;
		spr_kept_word = 0xA1B2C3D4u;
	}

	// Wipes the records before a load, so that a value found afterwards must come from the loaded
	// bytes. The BIOS checksum and description stay as they are, so a load that follows still sees
	// the BIOS the state was saved with.
	void ClearMachine()
	{
		std::memset(&_cpuRegistersPack, 0, sizeof(_cpuRegistersPack));
		std::memset(tlb, 0, sizeof(tlb));
		spr0_done = spr1_done = false;
		spr_kept_word = 0;
		std::memset(&cachedTlbs, 0, sizeof(cachedTlbs));
		AllowParams1 = AllowParams2 = false;
		EEsCycle = nextDeltaCounter = 0;
		EEoCycle = nextStartCounter = psxNextStartCounter = 0;
		psxNextDeltaCounter = 0;
		std::memset(psxCounters, 0, sizeof(psxCounters));
		Deci2Reset();
		std::memset(&psxRegs, 0, sizeof(psxRegs));
		std::memset(SifArea(), 0, IopMemLayout::SifSize);
		std::memset(counters, 0, sizeof(counters));
		hsyncCounter = vsyncCounter = {};
		video_timing = {};
		std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
		gsVideoMode = GS_VideoMode::Uninitialized;
		gsIsInterlaced = false;
		quorel::testing::ClearVifState();
		quorel::testing::ClearVuRegisters();
		g_FrameCount = 0;
		ipuReset();
		sifReset();
		std::memset(&cdvd, 0, sizeof(cdvd));
		std::memset(&cdr, 0, sizeof(cdr));
		std::memset(cdvdSectorBuffer, 0, sizeof(cdvdSectorBuffer));
		MemoryInternal::GetBa0ForTest() = {};
		g_Sio0 = Sio0();
		g_Sio2 = Sio2();
		g_MultitapArr[0] = g_MultitapArr[1] = MultitapProtocol();
		VMManager::Internal::SetLoadedELFForTest(VMManager::Internal::LoadedELF());
	}

	// Every record of the machine, the serial devices by their fields.
	Bytes Snapshot()
	{
		// Concatenates the records in a fixed order, so two snapshots are equal only if all the
		// listed state is. The order is the snapshot's own and need not follow that of the save
		// state.
		Bytes out;
		auto add = [&](const void* p, size_t n)
		{ out.insert(out.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n); };
		const u32 elf_crc = VMManager::GetCurrentCRC();
		const bool entered = VMManager::Internal::IsELFEntered();
		add(&elf_crc, 4);
		add(VMManager::GetCurrentELF().data(), VMManager::GetCurrentELF().size());
		add(&entered, 1);
		add(&_cpuRegistersPack, sizeof(_cpuRegistersPack));
		add(tlb, sizeof(tlb));
		add(&cachedTlbs, sizeof(cachedTlbs));
		add(&AllowParams1, 1);
		add(&AllowParams2, 1);
		add(&EEsCycle, 4);
		add(&EEoCycle, 8);
		add(&nextDeltaCounter, 4);
		add(&nextStartCounter, 8);
		add(&psxNextStartCounter, 8);
		add(&psxNextDeltaCounter, 4);
		add(psxCounters, sizeof(psxCounters));
		add(&psxRegs, sizeof(psxRegs));
		add(SifArea(), IopMemLayout::SifSize);
		add(&deci2Address, 4);
		add(&deci2Handler, 4);
		add(deci2Buffer, sizeof(deci2Buffer));
		add(counters, sizeof(counters));
		// Added field by field, so that any padding around the eight-byte cycle stays out of the
		// comparison.
		for (const SyncCounter* s : {&hsyncCounter, &vsyncCounter})
		{
			add(&s->phase, 4);
			add(&s->start_cycle, 8);
			add(&s->phase_length, 4);
		}
		add(&video_timing, sizeof(video_timing));
		add(g_RealGSMem, sizeof(g_RealGSMem));
		add(&gsVideoMode, sizeof(gsVideoMode));
		add(&gsIsInterlaced, 1);
		const Bytes vif = quorel::testing::VifStateBytes();
		out.insert(out.end(), vif.begin(), vif.end());
		{
			// The VU registers as their section holds them (no padding, no memory pointers).
			Bytes vu;
			memSavingState state(vu);
			EXPECT_TRUE(state.vuMicroFreeze());
			out.insert(out.end(), vu.begin(), vu.end());
		}
		// Copied into a local so that its bytes can be appended as a plain 32-bit value, the width
		// Expected also uses for it.
		const u32 frame_count = static_cast<u32>(g_FrameCount);
		add(&frame_count, 4);
		add(&ipu_fifo, sizeof(ipu_fifo));
		add(&g_BP, sizeof(g_BP));
		add(g_ipu_vqclut, sizeof(g_ipu_vqclut));
		add(g_ipu_thresh, sizeof(g_ipu_thresh));
		add(&coded_block_pattern, sizeof(coded_block_pattern));
		add(&decoder, sizeof(decoder));
		add(&ipu_cmd, sizeof(ipu_cmd));
		add(&IPUCoreStatus, sizeof(IPUCoreStatus));
		add(&IPU1Status, sizeof(IPU1Status));
		add(&sif0, sizeof(sif0));
		add(&sif1, sizeof(sif1));
		add(&spr0_done, 1);
		add(&spr1_done, 1);
		add(&spr_kept_word, 4);
		add(&cdr, sizeof(cdr));
		add(cdvdSectorBuffer, sizeof(cdvdSectorBuffer));
		add(&cdvd, sizeof(cdvd));
		u8 memory[kMemFreezeSize];
		memSaveFields(memory);
		add(memory, sizeof(memory));
		// The devices go through their own DoState in write mode, so the snapshot sees the fields
		// they serialise and not the raw object bytes.
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, g_SaveVersion);
		g_Sio0.DoState(sw);
		g_Sio2.DoState(sw);
		g_MultitapArr[0].DoState(sw);
		g_MultitapArr[1].DoState(sw);
		add(stream.GetBuffer().data(), stream.GetBuffer().size());
		return out;
	}

	// The expected bytes, written out field by field.
	struct Layout
	{
		Bytes bytes;
		// Offsets noted while Expected builds the bytes. Tests use them to cut or damage a saved
		// block at a known place, so those places move along when an earlier section changes size.
		size_t cycles_tag = 0;
		size_t cpu_regs_tag = 0;
		size_t memory_flag = 0;
		size_t sio = 0;
		size_t sio_end = 0;

		void Raw(const void* p, size_t n) { bytes.insert(bytes.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n); }
		template <typename T>
		void Le(T v)
		{
			// Writes the least significant byte first whatever the host's order:
			// Le<u32>(0x12345678) appends 78 56 34 12. Callers spell out T because it alone
			// decides how many bytes are written.
			for (size_t i = 0; i < sizeof(T); i++)
				bytes.push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
		}
		void Tag(const char* name)
		{
			// A tag always takes 32 bytes, padded with zeros. The name may have at most 31
			// characters, so that its terminator still fits.
			char field[32] = {};
			std::strcpy(field, name);
			Raw(field, sizeof(field));
		}
		void Marker(const char* text)
		{
			// A 32-bit length and then the characters without a terminator: "Sio0" takes 8 bytes.
			// The executable's path is stored in the same form, so Expected uses this for it too.
			Le(static_cast<u32>(std::strlen(text)));
			Raw(text, std::strlen(text));
		}
	};

	// A section as its own freeze writes it (its layout is the counters' and the GS registers' tests').
	Bytes SectionBytes(bool (SaveStateBase::*freeze)())
	{
		// Each call begins with an empty buffer, so the result holds that one section and can be
		// appended as it is.
		Bytes buffer;
		memSavingState state(buffer);
		EXPECT_TRUE((state.*freeze)());
		return buffer;
	}

	// Reads many values from the live machine, so it must run while the machine is still filled,
	// before any ClearMachine or load. Sections taken from their own freeze are checked here for
	// their place and length in the block, while the rest is spelled out.
	Layout Expected()
	{
		Layout l;
		l.Tag("BIOS");
		l.Le<u32>(0x12345678u);
		// The description occupies a fixed 256 bytes, zero-filled after the text, so its length
		// does not move what follows.
		char description[256] = {};
		std::strcpy(description, BiosDescription.c_str());
		l.Raw(description, sizeof(description));

		// The running executable: CRC, path length and bytes, entered flag.
		l.Le<u32>(0x1234ABCDu);
		l.Marker("cdrom0:\\SLUS_000.01;1");
		l.Le<u8>(1);

		l.cpu_regs_tag = l.bytes.size();
		l.Tag("cpuRegs");
		// The sizes are literal numbers where a sizeof would follow the struct. If a record grows
		// or shrinks, the comparison fails here instead of the saved format changing unnoticed.
		l.Raw(&_cpuRegistersPack.cpuRegs, 1160);
		l.Raw(&psxRegs, 952);
		l.Raw(&_cpuRegistersPack.fpuRegs, 264);
		l.Raw(tlb, 768);
		l.Raw(&cachedTlbs, 976);
		// AllowParams1 and AllowParams2 are the last two bytes before the "Cycles" tag. The flag
		// test relies on this when it addresses them as cycles_tag - 2 and cycles_tag - 1.
		l.Le<u8>(1);
		l.Le<u8>(0);
		l.cycles_tag = l.bytes.size();
		l.Tag("Cycles");
		l.Le<u32>(0x11111111u);
		l.Le<u64>(0x2222222233333333ull);
		l.Le<u32>(static_cast<u32>(nextDeltaCounter));
		l.Le<u64>(nextStartCounter);
		l.Le<u64>(psxNextStartCounter);
		l.Le<u32>(static_cast<u32>(psxNextDeltaCounter));
		l.Tag("EE-Subsystems");
		const Bytes counter_section = SectionBytes(&SaveStateBase::rcntFreeze);
		l.Raw(counter_section.data(), counter_section.size());
		l.Tag("eeMemory"); // the ba0 device's fields, then the memory size flag
		u8 memory[kMemFreezeSize];
		memSaveFields(memory);
		// The last byte of the memory fields is the size flag. It is left out here and written
		// separately below, so that its offset can be recorded.
		l.Raw(memory, sizeof(memory) - 1);
		l.memory_flag = l.bytes.size();
		l.Le<u8>(0);
		const Bytes gs_section = SectionBytes(&SaveStateBase::gsFreeze);
		l.Raw(gs_section.data(), gs_section.size());
		const Bytes vu_section = SectionBytes(&SaveStateBase::vuMicroFreeze);
		l.Raw(vu_section.data(), vu_section.size());
		l.bytes.insert(l.bytes.end(), 192, 0); // the recompilers' two zero blocks
		// Each VIF unit: its cycles, its record, the bytes of its split UNPACK and those bytes.
		for (int idx = 0; idx < 2; idx++)
		{
			l.Tag(idx ? "VIF1dma" : "VIF0dma");
			l.Le<u32>(idx ? g_vif1Cycles : g_vif0Cycles);
			l.Raw(&GetVif(idx), 144);
			// The count decides how many buffer bytes follow, so a VIF section has no fixed
			// length. Writing the whole buffer would shift everything behind it.
			l.Le<u32>(nVif[idx].bufferedBytes);
			l.Raw(nVif[idx].buffer, nVif[idx].bufferedBytes);
		}
		l.Tag("SIFdma");
		l.Raw(&sif0, 580);
		l.Raw(&sif1, 580);
		// The IPU: FIFOs, bitstream buffer, table, thresholds, pattern, decoder, command, flags.
		l.Tag("IPU");
		l.Raw(&ipu_fifo, 288);
		l.Raw(&g_BP, 48);
		l.Raw(g_ipu_vqclut, 32);
		l.Raw(g_ipu_thresh, 4);
		l.Le<u32>(coded_block_pattern);
		l.Raw(&decoder, 3028);
		l.Raw(&ipu_cmd, 32);
		// Three core flags, as FillMachine set them, end the "IPU" section. The two IPU1 flags
		// follow under a tag of their own.
		l.Le<u8>(1);
		l.Le<u8>(1);
		l.Le<u8>(0);
		l.Tag("IPUdma");
		l.Le<u8>(0);
		l.Le<u8>(1);
		const Bytes gif_section = SectionBytes(&SaveStateBase::gifFreeze);
		l.Raw(gif_section.data(), gif_section.size());
		const Bytes gif_dma_section = SectionBytes(&SaveStateBase::gifDmaFreeze);
		l.Raw(gif_dma_section.data(), gif_dma_section.size());
		l.Tag("SPRdma"); // channel 8 done, channel 9 not, the kept word
		l.Le<u8>(1);
		l.Le<u8>(0);
		l.Le<u32>(0xA1B2C3D4u);
		// The VU1 thread: its four cycle counters, change flags, signal, label and state word.
		l.Tag("MTVU");
		for (const std::atomic<u32>& cycles : vu1Thread.vuCycles)
			l.Le<u32>(cycles.load());
		l.Le<u32>(vu1Thread.mtvuInterrupts.load());
		l.Le<u64>(vu1Thread.gsSignal.load());
		l.Le<u64>(vu1Thread.gsLabel.load());
		l.Le<u32>(vu1Thread.vuCycleIdx);
		l.Tag("IOP-Subsystems");
		l.Raw(SifArea(), 256);
		const Bytes iop_counter_section = SectionBytes(&SaveStateBase::psxRcntFreeze);
		l.Raw(iop_counter_section.data(), iop_counter_section.size());

		l.sio = l.bytes.size();
		l.Marker("Sio0");
		// The nonzero values in this run are those FillMachine assigned: 0xA1, 0xA2A3, 0x88, the
		// true reserved2 and slot 3. The widths matter as much as the values, since one wrong
		// width shifts every later byte.
		l.Le<u32>(0xA1);
		l.Le<u32>(0);
		l.Le<u32>(0xA2A3);
		l.Le<u16>(0);
		l.Le<u16>(0);
		l.Le<u16>(0x88);
		l.Le<u8>(0);
		l.Le<u32>(0);
		l.Le<u8>(0);
		l.Le<u8>(0);
		l.Le<u8>(0);
		l.Le<u8>(1);
		l.Le<u8>(0);
		l.Le<u8>(3);
		l.Marker("Sio2");
		l.Raw(g_Sio2.send3, sizeof(g_Sio2.send3));
		for (int i = 0; i < 8 + 2; i++) // the port words, data in and out
			l.Le<u32>(0);
		l.Le<u32>(0xC0);
		l.Le<u32>(0x1100);
		for (int i = 0; i < 5; i++) // the other status words
			l.Le<u32>(0);
		l.Le<u8>(0); // port, entry read
		l.Le<u8>(0);
		for (int i = 0; i < 4; i++) // queue position and lengths
			l.Le<u64>(0);
		l.Le<u8>(0);  // queue complete
		l.Le<u32>(0); // both byte queues empty
		l.Le<u32>(0);
		for (int i = 0; i < 8; i++) // no card inserted
			l.Le<u64>(0);
		l.Le<u32>(0); // the frame of the last card write
		l.Marker("Multitap");
		l.Le<u8>(1);
		l.Le<u8>(2);
		l.Marker("Multitap");
		l.Le<u8>(3);
		l.Le<u8>(0);
		// One past the serial data, which is also the first byte of the "cdrom" tag. A block cut
		// here ends exactly with the serial section.
		l.sio_end = l.bytes.size();

		l.Tag("cdrom");
		l.Raw(&cdr, sizeof(cdr));
		l.Raw(cdvdSectorBuffer, sizeof(cdvdSectorBuffer));
		l.Tag("cdvd");
		l.Raw(&cdvd, sizeof(cdvd));
		l.Tag("deci2");
		l.Le<u32>(deci2Address);
		l.Le<u32>(deci2Handler);
		l.Raw(deci2Buffer, sizeof(deci2Buffer));
		l.Tag("InputRecording");
		l.Le<u32>(static_cast<u32>(g_FrameCount));
		// The host device's open files: none while the device is off.
		l.Tag("hostHandles");
		l.Le<u64>(0);
		return l;
	}

	Bytes Save()
	{
		Bytes buffer;
		memSavingState state(buffer);
		// The BIOS section comes first and the internals continue at the same cursor; Load has to
		// use the same order.
		EXPECT_TRUE(state.FreezeBios());
		EXPECT_TRUE(state.FreezeInternals(nullptr));
		// The cursor must finish at the end of the buffer. A difference would mean that space was
		// added without being passed, or passed without being added.
		EXPECT_EQ(static_cast<size_t>(state.GetCurrentPos()), buffer.size());
		return buffer;
	}

	// Loads the bytes as they stand, from a copy of exactly their size (so that a read beyond them is
	// one beyond an allocation).
	bool Load(const Bytes& bytes, Error* error = nullptr)
	{
		Bytes buffer(bytes);
		memLoadingState state(buffer);
		// Both steps share one state, and a failed BIOS section stops the load before any internal
		// record is read.
		return state.FreezeBios() && state.FreezeInternals(error);
	}

	// Every test starts from the filled machine and leaves it cleared, so that tests do not see
	// each other's records.
	class SaveStateTest : public ::testing::Test
	{
	protected:
		void SetUp() override { FillMachine(); }
		void TearDown() override { ClearMachine(); }
	};

	TEST_F(SaveStateTest, TheBlockHasTheFixedLayoutAndLoadsBackIntoClearedRecords)
	{
		// Built before Save and from the same filled machine, since both read the live records.
		const Layout expected = Expected();
		const Bytes saved = Save();
		ASSERT_EQ(saved.size(), expected.bytes.size());
		EXPECT_EQ(saved, expected.bytes);
		// The checksum follows the tag, least significant byte first.
		EXPECT_EQ(Bytes(saved.begin() + 32, saved.begin() + 36), (Bytes{0x78, 0x56, 0x34, 0x12}));

		const Bytes before = Snapshot();
		ClearMachine();
		// Shows that clearing really changed the state. Without this, the last comparison could
		// pass even if the load restored nothing.
		ASSERT_NE(Snapshot(), before);
		EXPECT_TRUE(Load(saved));
		EXPECT_EQ(Snapshot(), before);
	}

	TEST_F(SaveStateTest, EveryShorterPrefixFailsAndTouchesOnlyTheRecords)
	{
		const Bytes saved = Save();
		// Covers every length from the empty block to one byte short of the full one. The machine
		// is cleared each time because the previous partial load has already changed some records.
		for (size_t size = 0; size < saved.size(); size++)
		{
			ClearMachine();
			ASSERT_FALSE(Load(Bytes(saved.begin(), saved.begin() + size))) << size;
		}
	}

	TEST_F(SaveStateTest, ABlockCutInsideTheCyclesLeavesTheRestZeroAndFailsAtTheNextTagSilently)
	{
		const Layout layout = Expected();
		const Bytes saved = Save();
		// EEsCycle and half of EEoCycle remain.
		const Bytes cut(saved.begin(), saved.begin() + layout.cycles_tag + 32 + 4 + 4);
		ClearMachine();
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				if (Load(cut))
					return 1;
				// A value that is only partly present must load as zero. Copying the four bytes
				// that remain would give EEoCycle 0x33333333 instead.
				const bool zero = EEoCycle == 0 && nextDeltaCounter == 0 && nextStartCounter == 0 && psxNextStartCounter == 0 &&
					psxNextDeltaCounter == 0;
				// Exit code 1 means that the cut block loaded, 2 that it failed but left the wrong
				// values, and 0 the expected result.
				return EEsCycle == 0x11111111u && zero && AllowParams1 ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_EQ(child.output.find("corruption"), std::string::npos) << child.output;
	}

	TEST_F(SaveStateTest, AWrongFirstTagIsReportedBeforeAnyRegisterIsRead)
	{
		const Layout layout = Expected();
		Bytes saved = Save();
		// Changes only the last letter, so the tag keeps its length and padding and the load must
		// compare the full name to notice.
		std::memcpy(saved.data() + layout.cpu_regs_tag, "cpuRegz", 7);
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				ClearMachine();
				const u8 marker = 0x5A;
				// Fills the registers with a known byte after the clearing. If the first and the
				// last of their 1160 bytes still hold it, the load stopped before reading them.
				std::memset(&_cpuRegistersPack.cpuRegs, marker, sizeof(_cpuRegistersPack.cpuRegs));
				if (Load(saved))
					return 1;
				const u8* regs = reinterpret_cast<const u8*>(&_cpuRegistersPack.cpuRegs);
				return regs[0] == marker && regs[1159] == marker ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Savestate data corruption detected while reading tag: cpuRegs"), std::string::npos)
			<< child.output;
	}

	TEST_F(SaveStateTest, ASerialSectionThatEndsTheBufferFails)
	{
		const Layout layout = Expected();
		const Bytes saved = Save();
		const Bytes cut(saved.begin(), saved.begin() + layout.sio_end);
		const auto child = quorel::testing::RunWithLog([&] { return Load(cut) ? 1 : 0; });
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// It fails on the section's own check, before the next tag is looked for.
		EXPECT_EQ(child.output.find("corruption"), std::string::npos) << child.output;
		// One byte more, and it is the next tag that fails.
		const Bytes longer(saved.begin(), saved.begin() + layout.sio_end + 1);
		// The serial section is no longer the end of the buffer, so its own check passes, but a
		// single byte cannot hold the 32-byte "cdrom" tag.
		EXPECT_FALSE(Load(longer));
	}

	TEST_F(SaveStateTest, TagsAreShorterThan32Characters)
	{
		// 31 characters and the terminator fill the 32-byte field exactly; a 32nd character leaves
		// no room for the terminator.
		const std::string name31(31, 'T');
		const std::string name32(32, 'T');
		Bytes buffer;
		memSavingState ok(buffer);
		EXPECT_TRUE(ok.FreezeTag(name31.c_str()));
		EXPECT_EQ(buffer.size(), 32u);
		EXPECT_EQ(buffer[31], 0u);

		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				Bytes b;
				memSavingState state(b);
				if (state.FreezeTag(name32.c_str()) || !state.HasError())
					return 1;
				// The state stays failed: nothing more is written.
				u32 word = 7;
				state.Freeze(word);
				// The failed tag has still written its 32 bytes, with the name cut to 31
				// characters. The word frozen afterwards would have made the buffer 36 bytes long.
				return b.size() == 32 && std::string(reinterpret_cast<char*>(b.data()), 31) == name31 ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Savestate data corruption detected while reading tag: " + name32), std::string::npos)
			<< child.output;
	}

	TEST_F(SaveStateTest, EmptyFreezesNeitherGrowNorFail)
	{
		Bytes buffer;
		memSavingState saving(buffer);
		u8 byte = 1;
		saving.FreezeMem(&byte, 0);
		EXPECT_TRUE(buffer.empty());
		EXPECT_TRUE(saving.IsOkay());
		memLoadingState loading(buffer);
		loading.FreezeMem(&byte, 0);
		EXPECT_TRUE(loading.IsOkay());
		EXPECT_EQ(byte, 1u);
		// Reading one byte from an empty buffer fails and also zeroes the destination, which
		// therefore goes from 1 to 0 and does not keep its old value.
		loading.FreezeMem(&byte, 1);
		EXPECT_FALSE(loading.IsOkay());
		EXPECT_EQ(byte, 0u);
	}

	TEST_F(SaveStateTest, PrepBlockGrowsWhenSavingAndChecksWhenLoading)
	{
		Bytes buffer(4, 0xEE);
		memSavingState saving(buffer);
		u32 word = 0xAABBCCDD;
		// Saving starts at position 0, not at the end of the buffer, so the word replaces the four
		// 0xEE bytes. The 12-byte block then grows the buffer from 4 to 16.
		saving.Freeze(word);
		saving.PrepBlock(12);
		EXPECT_EQ(buffer.size(), 16u);
		std::memset(saving.GetBlockPtr(), 0x42, 12);
		// PrepBlock only makes room; the position moves here. The block has to be filled between
		// the two calls, through the pointer to the current position.
		saving.CommitBlock(12);
		EXPECT_EQ(saving.GetCurrentPos(), 16);

		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				Bytes copy(buffer);
				memLoadingState loading(copy);
				u32 read = 0;
				loading.Freeze(read);
				loading.PrepBlock(12);
				if (!loading.IsOkay() || loading.GetBlockPtr()[11] != 0x42)
					return 1;
				loading.CommitBlock(12);
				// The position is now 16, the end of the buffer, so one more byte would need 17.
				// Those are the two numbers in the logged message.
				loading.PrepBlock(1);
				return loading.HasError() ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("(SaveStateBase) Buffer overflow in PrepBlock(), expected 17 got 16"), std::string::npos)
			<< child.output;
	}

	TEST_F(SaveStateTest, ADifferentBiosOnlyWarns)
	{
		const Bytes saved = Save();
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				// Both are changed after the save, so the stored BIOS and the current one differ.
				// The load must still succeed, and the log has to name both.
				BiosChecksum = 0xCAFEBABEu;
				BiosDescription = "Other BIOS";
				return Load(saved) ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Warning: BIOS Version Mismatch, savestate may be unstable!"), std::string::npos)
			<< child.output;
		EXPECT_NE(child.output.find("Current BIOS:   Other BIOS (crc=0xcafebabe)"), std::string::npos) << child.output;
		EXPECT_NE(child.output.find("Savestate BIOS: USA     v02.30(01/01/2000)  Console (crc=0x12345678)"), std::string::npos)
			<< child.output;
	}

	// A flag stored as a byte other than 0 and 1 (a corrupt state) loads as true, and the bool holds
	// a valid value afterwards.
	TEST_F(SaveStateTest, AnyNonZeroFlagByteLoadsAsTrue)
	{
		const Layout layout = Expected();
		const Bytes saved = Save();
		auto raw = [](const bool& flag)
		{
			// Looks at the stored byte itself. Testing the bool directly could not tell a 1 from a
			// 2 that had been copied in unchanged.
			u8 byte;
			std::memcpy(&byte, &flag, 1);
			return byte;
		};
		const struct
		{
			size_t offset;
			// A true size flag is accepted only by a machine in the larger mode, so that row
			// switches the mode before loading. Otherwise the load would be refused for the size
			// and say nothing about the flag.
			bool extra_memory; // the machine's mode, the one a true flag asks for
		} rows[] = {
			{layout.cycles_tag - 2, false}, // AllowParams1
			{layout.cycles_tag - 1, false}, // AllowParams2
			{layout.memory_flag, true},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.offset);
			Bytes corrupt = saved;
			corrupt[row.offset] = 2;
			ClearMachine();
			memSetExtraMemMode(row.extra_memory);
			Error error;
			EXPECT_TRUE(Load(corrupt, &error)) << error.GetDescription();
			// AllowParams1 was saved as 1 and is therefore 1 in every row. AllowParams2 was saved
			// as 0 and becomes 1 only in the row that damages its byte.
			EXPECT_EQ(raw(AllowParams1), 1u);
			EXPECT_EQ(raw(AllowParams2), row.offset == layout.cycles_tag - 1 ? 1u : 0u);
			memSetExtraMemMode(false);
		}
	}

	TEST_F(SaveStateTest, AStateOfTheOtherMemorySizeIsRefusedWithTheReason)
	{
		const Bytes saved = Save();
		// The state was saved in the 32MB mode, so its flag is 0 and disagrees with the mode set
		// here.
		memSetExtraMemMode(true);
		Error error;
		EXPECT_FALSE(Load(saved, &error));
		EXPECT_EQ(error.GetDescription(), "Memory size mismatch, save state requires 32MB, but VM currently has 128MB.");
	}
} // namespace

namespace
{
	// What a restored executable section asked of the identity.
	std::vector<std::string> g_elf_calls;
	// Replaces the handlers the freeze calls, so no file is needed. The lambdas capture nothing
	// and therefore record into a global list. The CRC and entry point stored here appear in no
	// test's section or running machine, so finding them proves that they came from this handler.
	const VMManager::Internal::StateELFHandlers kRecordingHandlers = {
		[](std::string path)
		{
			g_elf_calls.push_back("UpdateELFInfo(" + path + ")");
			VMManager::Internal::StoreLoadedELF(path, 0x0BADF00Du, 0x00100008u);
		},
		[](bool verbose) { g_elf_calls.push_back(verbose ? "HandleELFChange(true)" : "HandleELFChange(false)"); },
	};

	// Builds a section by making the given executable the current one, and leaves it current.
	// LoadOver must therefore set the running machine afterwards, or the load would compare the
	// section with itself.
	Bytes VMSection(u32 crc, const std::string& path, bool entered)
	{
		VMManager::Internal::LoadedELF elf;
		elf.path = path;
		elf.crc = crc;
		elf.entered = entered;
		VMManager::Internal::SetLoadedELFForTest(elf);
		Bytes buffer;
		memSavingState state(buffer);
		EXPECT_TRUE(state.vmFreeze());
		return buffer;
	}

	struct Identity
	{
		u32 crc;
		std::string path;
		bool entered;
		u32 entry_point;
		bool operator==(const Identity&) const = default;
	};

	// The section carries no entry point, but the identity compared here includes it, so a test
	// can see whether the running value was kept, replaced or cleared.
	Identity Current()
	{
		return {VMManager::GetCurrentCRC(), VMManager::GetCurrentELF(), VMManager::Internal::IsELFEntered(),
			VMManager::Internal::GetCurrentELFEntryPoint()};
	}

	class VMFreezeTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_elf_calls.clear();
			VMManager::Internal::SetStateELFHandlers(&kRecordingHandlers);
		}
		void TearDown() override
		{
			VMManager::Internal::SetStateELFHandlers(nullptr);
			VMManager::Internal::SetLoadedELFForTest(VMManager::Internal::LoadedELF());
		}

		// Loads the section over a machine running `running`.
		bool LoadOver(Bytes section, const VMManager::Internal::LoadedELF& running)
		{
			VMManager::Internal::SetLoadedELFForTest(running);
			// Cleared right before the load, so that the list holds the calls of this load alone
			// even when a test loads twice.
			g_elf_calls.clear();
			memLoadingState state(section);
			return state.vmFreeze();
		}
	};

	VMManager::Internal::LoadedELF Running(u32 crc, const std::string& path, bool entered, u32 entry_point)
	{
		VMManager::Internal::LoadedELF elf;
		elf.crc = crc;
		elf.path = path;
		elf.entered = entered;
		elf.entry_point = entry_point;
		return elf;
	}

	TEST_F(VMFreezeTest, TheSameExecutableInTheSameStateIsNoChange)
	{
		const Bytes section = VMSection(0x11112222u, "host:/game.elf", true);
		ASSERT_TRUE(LoadOver(section, Running(0x11112222u, "host:/game.elf", true, 0x00200000u)));
		EXPECT_TRUE(g_elf_calls.empty());
		EXPECT_EQ(Current(), (Identity{0x11112222u, "host:/game.elf", true, 0x00200000u}));

		// The same file, now entered: only the change is reported.
		ASSERT_TRUE(LoadOver(section, Running(0x11112222u, "host:/game.elf", false, 0x00200000u)));
		// CRC and path match, so the file is not read again; only the different entered flag leads
		// to a call.
		EXPECT_EQ(g_elf_calls, (std::vector<std::string>{"HandleELFChange(true)"}));
	}

	TEST_F(VMFreezeTest, AnotherExecutableIsReadAgainFromItsFile)
	{
		const Bytes section = VMSection(0x11112222u, "host:/other.elf", false);
		ASSERT_TRUE(LoadOver(section, Running(0x33334444u, "host:/game.elf", true, 0x00200000u)));
		EXPECT_EQ(g_elf_calls, (std::vector<std::string>{"UpdateELFInfo(host:/other.elf)", "HandleELFChange(true)"}));
		// The CRC and entry point are those the handler stored, not the section's 0x11112222,
		// while the entered flag does come from the section.
		EXPECT_EQ(Current(), (Identity{0x0BADF00Du, "host:/other.elf", false, 0x00100008u}));
	}

	TEST_F(VMFreezeTest, AnEnteredStateWithoutAnExecutableClearsTheIdentity)
	{
		// The section contradicts itself: it is marked as entered but has an empty path. The load
		// still succeeds, logs the problem and leaves no executable, dropping the section's CRC as
		// well.
		const Bytes section = VMSection(0x55556666u, "", true);
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]()
			{
				// Each way to fail has its own exit code: 1 for a refused load, 2 for a wrong
				// identity and 3 for wrong handler calls.
				if (!LoadOver(section, Running(0x33334444u, "host:/game.elf", true, 0x00200000u)))
					return 1;
				if (!(Current() == Identity{0, "", false, 0xFFFFFFFFu}))
					return 2;
				return g_elf_calls == std::vector<std::string>{"HandleELFChange(true)"} ? 0 : 3;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Somehow executed a non-existant ELF"), std::string::npos) << child.output;
	}

	TEST_F(VMFreezeTest, APathLongerThanTheSectionIsCorruptionNotAnAllocation)
	{
		Bytes section = VMSection(0x11112222u, "host:/game.elf", true);
		const u32 huge = 0xFFFFFFF0u;
		// Bytes 4 to 7 hold the path length, right after the CRC. The new value claims almost 4
		// GiB, while only 15 bytes follow: the 14 characters of the path and the entered flag.
		std::memcpy(section.data() + 4, &huge, 4);
		test_alloc::LargestSince();
		EXPECT_FALSE(LoadOver(section, Running(0x33334444u, "host:/game.elf", true, 0x00200000u)));
		// The length must be checked against the remaining bytes before a string of that size is
		// made, so no large allocation may show up during the load.
		EXPECT_LT(test_alloc::LargestSince(), 4096u);
		EXPECT_TRUE(g_elf_calls.empty());
		EXPECT_EQ(Current(), (Identity{0x33334444u, "host:/game.elf", true, 0x00200000u}))
			<< "a refused section changed the identity";
	}
} // namespace
