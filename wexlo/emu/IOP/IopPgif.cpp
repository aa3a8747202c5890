// The PS1 GPU bridge. Data moves only when one side reads or writes a port, when the EE sets the fill
// request, or when a channel 2 transfer starts; nothing is timed.
#include "wexlo/emu/IOP/IopPgif.h"

#include "common/Console.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <algorithm>
#include <cstring>

namespace
{
	// eeHw offsets.
	constexpr u32 kStatus = 0xF300;
	// The EE writes these four words; a GP1 query from the IOP picks one of them as its answer in
	// psxGPUw.
	constexpr u32 kInfo1 = 0xF310;
	constexpr u32 kInfo2 = 0xF320;
	constexpr u32 kInfo3 = 0xF330;
	constexpr u32 kInfo4 = 0xF340;
	// The control word the EE reaches at 0xF380 is kept at this other offset of the image.
	constexpr u32 kControlStore = 0xF370;
	// The EE addresses' low halves.
	constexpr u32 kControlPort = 0xF380;
	constexpr u32 kCommandPort = 0xF3C0;
	constexpr u32 kDataPort = 0xF3E0;

	// Physical addresses: the IOP-side entry points strip the segment bits before comparing.
	constexpr u32 kGp0 = 0x1F801810;
	constexpr u32 kGp1 = 0x1F801814;
	constexpr u32 kMadrAddr = 0x1F8010A0;
	constexpr u32 kBcrAddr = 0x1F8010A4;
	constexpr u32 kChcrAddr = 0x1F8010A8;
	constexpr u32 kTadrAddr = 0x1F8010AC;

	constexpr u32 kStatIrq = 1u << 24;
	constexpr u32 kStatDmaRequest = 1u << 25;
	constexpr u32 kStatReadyToSend = 1u << 27;
	constexpr u32 kStatReadyForBlock = 1u << 28;
	// Set by the EE to ask for data. Fill clears it when a transfer is still unfinished
	// afterwards.
	constexpr u32 kCtrlFill = 1u << 3;
	constexpr u32 kCtrlReadyToSend = 1u << 4;
	constexpr u32 kListEnd = 0xFFFFFF;

	// `count` tells an empty ring from a full one, since `read` equals `write` in both cases.
	struct Ring
	{
		u32* buffer;
		s32 size;
		s32 count;
		u32 write;
		u32 read;
	};

	u32 s_gp0_buffer[IopPgif::kDataFifoSize];
	u32 s_gp1_buffer[IopPgif::kCommandFifoSize];
	// Serves both directions: the IOP or its DMA pushes for the EE, and the EE pushes for the IOP.
	Ring rb_gp0{s_gp0_buffer, IopPgif::kDataFifoSize, 0, 0, 0};
	Ring rb_gp1{s_gp1_buffer, IopPgif::kCommandFifoSize, 0, 0, 0};
	// The answer to the last GP1 query, returned by data port reads while the data FIFO is empty.
	u32 old_gp0_value = 0;

	// Progress of the channel 2 transfers, kept between calls because a full or empty FIFO can
	// stop one midway. `ll` follows a linked list node by node; `nr` serves block transfers in
	// either direction.
	struct Engine
	{
		bool ll_active;
		bool to_gpu_active;
		bool to_iop_active;
		struct
		{
			u32 data_address;
			u32 total_words;
			u32 current_word;
			u32 next_address;
		} ll;
		struct
		{
			u32 total_words;
			u32 current_word;
			u32 address;
		} nr;
	};
	Engine dma = {};

	u32 Ee(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &eeHw[offset], 4);
		return v;
	}
	void SetEe(u32 offset, u32 v)
	{
		std::memcpy(&eeHw[offset], &v, 4);
	}
	u32 Iop(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}
	void SetIop(u32 offset, u32 v)
	{
		std::memcpy(&iopHw[offset], &v, 4);
	}

	u32 Madr()
	{
		return Iop(IopDma::Madr(2));
	}
	u32 Bcr()
	{
		return Iop(IopDma::Bcr(2));
	}
	u32 Chcr()
	{
		return Iop(IopDma::Chcr(2));
	}
	void SetMadr(u32 v)
	{
		SetIop(IopDma::Madr(2), v);
	}
	void SetBcr(u32 v)
	{
		SetIop(IopDma::Bcr(2), v);
	}
	void SetChcr(u32 v)
	{
		SetIop(IopDma::Chcr(2), v);
	}

	u32 Control()
	{
		return Ee(kControlStore);
	}

	template <typename... Args>
	void Trace(const char* format, Args... args)
	{
		if (ConsoleLogging.pgifLog.Enabled)
			ConsoleLogging.pgifLog.Write(format, args...);
	}

	void Push(Ring& rb, u32 value)
	{
		// A value that finds the ring full is reported and lost; what is already queued stays
		// intact.
		if (rb.count >= rb.size)
		{
			Console.Error("PGIF FIFO overflow! sz= %X", static_cast<u32>(rb.size));
			return;
		}
		rb.buffer[rb.write] = value;
		rb.write = (rb.write + 1) % static_cast<u32>(rb.size);
		rb.count++;
	}

	u32 Pop(Ring& rb)
	{
		// Does not test for an empty ring, so each caller checks `count` first; otherwise it would
		// go negative.
		const u32 value = rb.buffer[rb.read];
		rb.read = (rb.read + 1) % static_cast<u32>(rb.size);
		rb.count--;
		return value;
	}

	bool DataRoom()
	{
		// Keeps one slot free, so the DMA steps stop one word short of a full FIFO.
		return rb_gp0.count < rb_gp0.size - 1;
	}

	void EndChannel()
	{
		// Clears the busy bit only; raising the channel's interrupt is left to the caller.
		SetChcr(Chcr() & ~IopDma::Busy);
	}

	// After each count of `blockSize` words, BCR's block count goes down by one.
	void CountBlock(u32 done)
	{
		const u32 bcr = Bcr();
		const u32 blockSize = bcr & 0xFFFF;
		// With BCR 0x00020010, the sixteenth word makes it 0x00010010 and the thirty-second
		// 0x00000010. The zero test also guards the modulo. A count of 0, which stands for 0x10000
		// blocks, wraps to 0xFFFF.
		if (blockSize != 0 && done % blockSize == 0)
			SetBcr((bcr & 0xFFFF) | ((((bcr >> 16) - 1) & 0xFFFF) << 16));
	}

	enum class LlStep
	{
		None,
		Data,
		Header,
		End
	};

	// Does one thing per call, a data word, a header or the end of the list, so that the caller
	// can check for room and count headers between steps.
	LlStep LinkedListStep()
	{
		if (!dma.ll_active || !DataRoom())
			return LlStep::None;
		if (Chcr() & 2)
			DevCon.Error("Unimplemented backward memory step on PGPU DMA Linked List");
		// The current node's words must all be sent before the next header is loaded, as loading
		// it overwrites the node's address and count.
		if (dma.ll.current_word < dma.ll.total_words)
		{
			const u32 word = iopMemRead32(dma.ll.data_address);
			Trace("PGPU LL DMA data= %08X  addr %08X ", word, dma.ll.data_address);
			Push(rb_gp0, word);
			dma.ll.data_address += 4;
			dma.ll.current_word++;
			return LlStep::Data;
		}
		// The end is noticed one step after the last node's data, when its link would be followed.
		if (dma.ll.next_address == kListEnd)
		{
			dma.ll_active = false;
			SetMadr(kListEnd);
			EndChannel();
			psxDmaInterrupt(2);
			Trace("PGPU DMA Linked List Finished");
			return LlStep::End;
		}
		const u32 header = iopMemRead32(dma.ll.next_address);
		Trace("Next PGPU LL DMA header= %08X  ", header);
		SetMadr(header & 0xFFFFFF);
		dma.ll.data_address = dma.ll.next_address + 4;
		// A header of 0x03001000 means three data words right after it and the next node at
		// 0x001000. With a count of 0, the next step goes straight to the link.
		dma.ll.total_words = header >> 24;
		dma.ll.current_word = 0;
		dma.ll.next_address = header & 0xFFFFFF;
		return LlStep::Header;
	}

	void ToGpuStep()
	{
		if (!dma.to_gpu_active || !DataRoom())
			return;
		if (dma.nr.current_word < dma.nr.total_words)
		{
			const u32 word = iopMemRead32(dma.nr.address);
			Trace("To GPU Normal DMA data= %08X  addr %08X ", word, dma.nr.address);
			Push(rb_gp0, word);
			if (Chcr() & 2)
				DevCon.Error("Unimplemented backward memory step on TO GPU DMA");
			SetMadr(Madr() + 4);
			dma.nr.current_word++;
			dma.nr.address += 4;
			CountBlock(dma.nr.current_word);
		}
		// Tested again after the push, so the last word ends the transfer in the same step. A
		// transfer of zero words ends here without pushing anything.
		if (dma.nr.current_word >= dma.nr.total_words)
		{
			dma.to_gpu_active = false;
			EndChannel();
			Trace("To GPU DMA Normal FINISHED");
		}
	}

	void DrainToIop()
	{
		// Stops when the FIFO runs dry and resumes at the EE's next write to the data port. Words
		// beyond the transfer's length stay queued.
		while (dma.to_iop_active && rb_gp0.count > 0)
		{
			if (dma.nr.current_word < dma.nr.total_words)
			{
				const u32 word = Pop(rb_gp0);
				// Written through the IOP's accessor, so the processor is told about the changed
				// word as for any other store.
				iopMemWrite32(dma.nr.address, word);
				if (Chcr() & 2)
					DevCon.Error("Unimplemented backward memory step on FROM GPU DMA");
				SetMadr(Madr() + 4);
				dma.nr.current_word++;
				dma.nr.address += 4;
				CountBlock(dma.nr.current_word);
				Trace("GPU->IOP ba: %x , cw: %x , tw: %x", Bcr() >> 16, dma.nr.current_word, dma.nr.total_words);
			}
			if (dma.nr.current_word >= dma.nr.total_words)
			{
				dma.to_iop_active = false;
				EndChannel();
				psxDmaInterrupt(2);
			}
		}
	}

	// A list of zero-word nodes can point back into itself; each header then pushes nothing, so one
	// fill step follows a bounded number of them and leaves the rest for the next request.
	void Fill()
	{
		int headersWithoutData = 0;
		while (DataRoom() && (dma.ll_active || dma.to_gpu_active) && headersWithoutData < IopPgif::kHeadersPerFill)
		{
			const LlStep step = LinkedListStep();
			if (step == LlStep::Header)
				headersWithoutData++;
			else if (step == LlStep::Data)
				headersWithoutData = 0;
			ToGpuStep();
		}
		// The request is withdrawn only if the fill stopped early, for lack of room or at the
		// header limit, and the EE must ask again. If the transfer finished, the bit stays set and
		// the next transfer starts filling at once.
		if ((dma.ll_active || dma.to_gpu_active) && !dma.to_iop_active)
			SetEe(kControlStore, Control() & ~kCtrlFill);
	}

	void FillIfRequested()
	{
		if (Control() & kCtrlFill)
			Fill();
	}

	u32 Gp0Read()
	{
		if (rb_gp0.count < 1)
			return old_gp0_value;
		const u32 word = Pop(rb_gp0);
		// A word with 0x1F in its top byte is the GPU's interrupt request command. It takes effect
		// as the word leaves the FIFO, not when it was queued, and the word is still handed to the
		// reader.
		if ((word >> 24) == 0x1F)
		{
			SetEe(kStatus, Ee(kStatus) | kStatIrq);
			iopIntcIrq(1);
		}
		return word;
	}

	u32 CommandPop()
	{
		// An empty FIFO yields 0, which matches neither command below and so changes no state.
		u32 word = 0;
		if (rb_gp1.count < 1)
			Console.Error("PGIF FIFO underflow! sz= %X", static_cast<u32>(rb_gp1.size));
		else
			word = Pop(rb_gp1);
		const u32 cmd = (word >> 24) & 0x3F;
		if (cmd == 4)
		{
			const u32 d = word & 3;
			u32 status = Ee(kStatus);
			const u32 before = status;
			// The DMA direction goes to status bits 29 and 30: the command 0x04000002 sets them to
			// 2, or 0x40000000.
			status = (status & ~(3u << 29)) | (d << 29);
			bool request = false;
			// What the DMA request bit reports depends on the direction: nothing, room in the data
			// FIFO, ready for a block, or ready to send.
			switch (d)
			{
				case 0: request = false; break;
				case 1: request = rb_gp0.count < rb_gp0.size - 1; break;
				case 2: request = (before & kStatReadyForBlock) != 0; break;
				case 3: request = (before & kStatReadyToSend) != 0; break;
			}
			status = request ? (status | kStatDmaRequest) : (status & ~kStatDmaRequest);
			SetEe(kStatus, status);
			// Advances an active list by one step even when the EE has not set the fill request.
			if (d == 2)
				LinkedListStep();
		}
		else if (cmd == 2)
		{
			// Acknowledges the interrupt flag that Gp0Read raised.
			SetEe(kStatus, Ee(kStatus) & ~kStatIrq);
		}
		return word;
	}

	void StartTransfer()
	{
		u32 chcr = Chcr();
		u32 mode = (chcr >> 9) & 3;
		if (mode == 0)
		{
			Console.Error("SyncMode 0 on GPU DMA!");
			// Treated as block mode for this transfer only; CHCR keeps the mode as written, while
			// mode 3 is rewritten in the register.
			mode = 1;
		}
		else if (mode == 3)
		{
			Console.Warning("SyncMode 3! Assuming SyncMode 1");
			chcr = (chcr & ~(3u << 9)) | (1u << 9);
			SetChcr(chcr);
			mode = 1;
		}
		Trace("Starting GPU DMA! CHCR %08X  BCR %08X  MADR %08X", chcr, Bcr(), Madr());
		if (mode == 2)
		{
			if (!(chcr & 1))
			{
				Console.Error("Error: Linked list from GPU DMA!");
				return;
			}
			dma.ll_active = true;
			// With both counts at 0, the first step skips the data branch and loads the header at
			// the list's head, or ends at once if MADR already holds the end marker.
			dma.ll.next_address = Madr() & 0xFFFFFF;
			dma.ll.total_words = 0;
			dma.ll.current_word = 0;
			Trace("LL DMA FILL");
			FillIfRequested();
			return;
		}
		const u32 bcr = Bcr();
		// BCR 0x00040010 gives 4 blocks of 16, so 64 words. A block count of 0 means 0x10000, and
		// even with the largest block size the product fits in 32 bits.
		const u32 blocks = (bcr >> 16) ? (bcr >> 16) : 0x10000;
		dma.nr.total_words = blocks * (bcr & 0xFFFF);
		dma.nr.current_word = 0;
		dma.nr.address = Madr() & 0x1FFFFFFF;
		if (chcr & 1)
		{
			Trace("NORMAL DMA TO GPU");
			dma.to_gpu_active = true;
			FillIfRequested();
		}
		else
		{
			Trace("NORMAL DMA FROM GPU");
			dma.to_iop_active = true;
			// The EE may have queued words before the channel started, so they are moved right
			// away.
			DrainToIop();
		}
	}
} // namespace

s32 IopPgif::DataCount()
{
	return rb_gp0.count;
}
s32 IopPgif::CommandCount()
{
	return rb_gp1.count;
}
bool IopPgif::LinkedListActive()
{
	return dma.ll_active;
}
bool IopPgif::ToGpuActive()
{
	return dma.to_gpu_active;
}
bool IopPgif::ToIopActive()
{
	return dma.to_iop_active;
}
u32 IopPgif::OldGp0Value()
{
	return old_gp0_value;
}

void pgifInit()
{
	// The buffers keep their old words, which the zero counts put out of reach.
	rb_gp0 = {s_gp0_buffer, IopPgif::kDataFifoSize, 0, 0, 0};
	rb_gp1 = {s_gp1_buffer, IopPgif::kCommandFifoSize, 0, 0, 0};
	SetEe(kStatus, 0);
	SetEe(kControlStore, 0);
	old_gp0_value = 0;
	SetMadr(0);
	SetBcr(0);
	SetChcr(0);
	dma = {};
}

// ---- the IOP side ----

void psxGPUw(u32 address, u32 value)
{
	address &= 0x1FFFFFFF;
	if (address == kGp0)
	{
		Push(rb_gp0, value);
	}
	else if (address == kGp1)
	{
		// Commands 0x10 to 0x1F, with the top two bits ignored, are queries answered here without
		// involving the EE. Selectors other than 2 to 5 leave the previous answer in place.
		if ((value & 0x30000000) == 0x10000000)
		{
			switch (value & 7)
			{
				case 2: old_gp0_value = Ee(kInfo1) & 0xFFFFF; break;
				case 3: old_gp0_value = Ee(kInfo2) & 0x7FFFF; break;
				case 4: old_gp0_value = Ee(kInfo3) & 0x7FFFF; break;
				case 5: old_gp0_value = Ee(kInfo4) & 0x3FFFFF; break;
				default: break;
			}
			return;
		}
		// Other GP1 commands take effect only when the EE pops them, so it is interrupted to come
		// and look.
		hwIntcIrq(15);
		cpuSetEvent();
		Push(rb_gp1, value);
	}
}

u32 psxGPUr(u32 address)
{
	address &= 0x1FFFFFFF;
	if (address == kGp1)
	{
		u32 status = Ee(kStatus) & ~kStatReadyToSend;
		if (Control() & kCtrlReadyToSend)
			status |= kStatReadyToSend;
		// The merged bit is stored as well as returned, because a later direction 3 command tests
		// it in the stored status.
		SetEe(kStatus, status);
		return status;
	}
	if (address == kGp0)
		return Gp0Read();
	return 0;
}

u32 psxDma2GpuR(u32 address)
{
	address &= 0x1FFFFFFF;
	u32 value;
	switch (address)
	{
		case kMadrAddr: value = Madr(); break;
		case kBcrAddr: value = Bcr(); break;
		case kChcrAddr: return Chcr();
		case kTadrAddr:
			value = Iop(IopDma::Tadr(2));
			Console.Error("PGPU DMA read TADR!");
			break;
		default:
			Console.Error("Unknown PGPU DMA read 0x%08X", address);
			value = 0;
			break;
	}
	Trace("PGPU DMA read  0x%08X = 0x%08X", address, value);
	return value;
}

void psxDma2GpuW(u32 address, u32 value)
{
	address &= 0x1FFFFFFF;
	Trace("PGPU DMA write 0x%08X = 0x%08X", address, value);
	switch (address)
	{
		case kMadrAddr: SetMadr(value & 0xFFFFFF); break;
		case kBcrAddr: SetBcr(value); break;
		case kChcrAddr:
			// Stored before the start because StartTransfer reads CHCR back. MADR and BCR must be
			// in place by then too, as the transfer takes its address and length from them.
			SetChcr(value);
			if (value & IopDma::Busy)
				StartTransfer();
			break;
		case kTadrAddr:
			SetIop(IopDma::Tadr(2), value);
			Console.Error("PGPU DMA write TADR!");
			break;
		default: Console.Error("Unknown PGPU DMA write 0x%08X = 0x%08X", address, value); break;
	}
}

// ---- the EE side ----

u32 PGIFr(int address)
{
	// Keeps the low half and drops the two byte bits, so each port is matched by any address
	// within its word.
	const u32 reg = static_cast<u32>(address) & 0xFFFC;
	switch (reg)
	{
		case kStatus:
		case kInfo1:
		case kInfo2:
		case kInfo3:
		case kInfo4: return Ee(reg);
		case kControlPort:
		{
			// The field is five bits wide, so 40 waiting words read as 31. With 5 data words and 1
			// command, the value gains 0x00010500.
			const u32 data = static_cast<u32>(std::min(rb_gp0.count, 31));
			const u32 commands = static_cast<u32>(rb_gp1.count) & 7;
			const u32 value = (Control() & ~(0x1Fu << 8) & ~(7u << 16)) | (data << 8) | (commands << 16);
			SetEe(kControlStore, value);
			return value;
		}
		case kCommandPort: return CommandPop();
		// Filled first so that an active transfer can supply the word this read is about to take.
		case kDataPort: FillIfRequested(); return Gp0Read();
		default:
			// Written out in full: the address is text here, never a format.
			DevCon.Error("PGIF read from unknown location 0x%08X", static_cast<u32>(address));
			return 0;
	}
}

void PGIFw(int address, u32 value)
{
	const u32 reg = static_cast<u32>(address) & 0xFFFC;
	switch (reg)
	{
		case kStatus:
		case kInfo1:
		case kInfo2:
		case kInfo3:
		case kInfo4: SetEe(reg, value); break;
		case kControlPort:
			// Stored before the fill, which tests the request bit in the stored word. The FIFO
			// counts the EE writes here are replaced at its next read of the port.
			SetEe(kControlStore, value);
			FillIfRequested();
			break;
		case kDataPort:
			Push(rb_gp0, value);
			// Hands the word to a waiting transfer at once; without one it stays queued for a GP0
			// read or a later transfer.
			DrainToIop();
			break;
		case kCommandPort:
			Console.Error("PGIF CMD FIFO write by EE (SHOULDN'T HAPPEN) 0x%08X = 0x%08X", static_cast<u32>(address), value);
			break;
		default: DevCon.Error("PGIF write to unknown location 0x%08X , data: %x", static_cast<u32>(address), value); break;
	}
}

void PGIFrQword(u32 address, void* data)
{
	u32 words[4];
	std::memcpy(words, data, 16);
	switch (address & 0xFFF0)
	{
		case kDataPort:
			FillIfRequested();
			// If the FIFO runs out partway, the remaining words are all the last query's answer.
			for (u32& w : words)
				w = Gp0Read();
			// Refills the places just emptied, so data is ready for the next read.
			FillIfRequested();
			std::memcpy(data, words, 16);
			break;
		case kCommandPort: Console.Error("PGIF QW CMD read =ERR!"); break;
		default:
			Console.WriteLn("PGIF QWord Read from address %08X  ERR - shouldnt happen!", address);
			Console.WriteLn("Data = %08X %08X %08X %08X ", words[0], words[1], words[2], words[3]);
			break;
	}
}

void PGIFwQword(u32 address, const void* data)
{
	u32 words[4];
	std::memcpy(words, data, 16);
	DevCon.Warning("WARNING PGIF WRITE BY PS1DRV ! - NOT KNOWN TO EVER BE DONE!");
	Console.WriteLn("PGIF QW write  0x%08X = 0x%08X %08X %08X %08X ", address, words[0], words[1], words[2], words[3]);
	switch (address & 0xFFF0)
	{
		case kDataPort:
			for (const u32 w : words)
				Push(rb_gp0, w);
			// Drained only after all four pushes, so the FIFO needs room for the whole quadword;
			// words that do not fit are dropped by Push.
			DrainToIop();
			break;
		case kCommandPort: Console.Error("PGIF QW CMD write!"); break;
		default: break;
	}
}
