// The IPU's register page, FIFO ports, reset and save-state sections.
#include "wexlo/emu/IPU/IPU.h"

#include "common/Console.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IPU/IPUdma.h"
#include "wexlo/emu/IPU/Mpeg.h"

#include <cstring>

// Holds the state shared by the IPU's sources and routes accesses to its register page. Command
// writes go on to IPUCMD_WRITE, control writes are masked and may trigger the soft reset, and some
// reads first fold live bitstream state into the register image. A quadword entering the input
// FIFO wakes a suspended command through the IPU_PROCESS event, which runs the worker while BUSY
// is set.
alignas(16) IPU_Fifo ipu_fifo;
tIPU_BP g_BP;
IPUStatus IPUCoreStatus;
IPUDMAStatus IPU1Status;
IPU_cmd ipu_cmd;
u32 coded_block_pattern;
u16 g_ipu_thresh[2];
u16 g_ipu_vqclut[16];
u8 g_ipu_indx4[16 * 8];

namespace
{
	u32 StoredWord(u32 offset)
	{
		u32 v;
		std::memcpy(&v, reinterpret_cast<const u8*>(&ipuRegs()) + (offset & 0xfc), 4);
		return v;
	}

	u64 StoredDword(u32 offset)
	{
		u64 v;
		std::memcpy(&v, reinterpret_cast<const u8*>(&ipuRegs()) + (offset & 0xf8), 8);
		return v;
	}

	// IPU_CMD's read: the next 32 bitstream bits, unless a VDEC or FDEC result is waiting there.
	void PeekIntoCommandData()
	{
		const u32 code = ipu_cmd.code();
		if (code == SCE_IPU_VDEC || code == SCE_IPU_FDEC)
			return;
		u32 bits;
		// When the stream cannot supply 32 bits, DATA keeps its last value and the read returns
		// that.
		if (g_BP.Peek(32, bits))
			ipuRegs().cmd.DATA = bits;
	}

	void SoftReset()
	{
		IPUregisters& regs = ipuRegs();
		ipu_fifo.clear();
		g_BP = {};
		coded_block_pattern = 0;
		g_ipu_thresh[0] = g_ipu_thresh[1] = 0;
		// 128 is the start value for precision 0 only; ResetDcPredictors shifts it left by the
		// precision, giving 256 for 1.
		if (decoder.intra_dc_precision == 0)
			decoder.dc_dct_pred[0] = decoder.dc_dct_pred[1] = decoder.dc_dct_pred[2] = 128;
		// Drops RST and BUSY along with the FIFO counts and the ECD and SCD flags, so an
		// IPU_PROCESS event still pending finds nothing to run.
		regs.ctrl._u32 &= tIPU_CTRL::kKeptOnReset;
		regs.top.DATA = 0;
		ipu_cmd.clear();
		regs.cmd = {};
		hwIntcIrq(INTC_IPU);
	}

	void CtrlWrite(u32 value)
	{
		tIPU_CTRL& ctrl = ipuRegs().ctrl;
		// BUSY and the low 16 bits cannot be changed from here: writing 0x80020000 sets IDP to 2
		// and leaves BUSY as it was.
		ctrl._u32 = (value & tIPU_CTRL::kWritable) | (ctrl._u32 & tIPU_CTRL::kKeptOnWrite);
		if (ctrl.IDP() == 3)
		{
			Console.WriteLn("IPU Invalid Intra DC Precision, switching to 9 bits");
			ctrl.setIDP(1);
		}
		if (ctrl.RST())
			SoftReset();
	}
} // namespace

// ---- registers ----------------------------------------------------------------------------------

u32 ipuRead32(u32 mem)
{
	IPUregisters& regs = ipuRegs();
	switch (mem & 0xff)
	{
		case IPU_CTRL & 0xff:
			regs.ctrl._u32 =
				(regs.ctrl._u32 & ~(tIPU_CTRL::kIFC | tIPU_CTRL::kCBP)) | (g_BP.IFC & 0xf) | ((coded_block_pattern & 0x3f) << 8);
			return regs.ctrl._u32;
		// BP 5, IFC 3 and FP 2 compose to 0x00020305.
		case IPU_BP & 0xff: regs.ipubp = tIPU_BP_REG::Compose(g_BP.BP, g_BP.IFC, g_BP.FP); return regs.ipubp;
		case IPU_CMD & 0xff: PeekIntoCommandData(); return regs.cmd.DATA;
		default: return StoredWord(mem);
	}
}

u64 ipuRead64(u32 mem)
{
	if ((mem & 0xff) == (IPU_CMD & 0xff))
	{
		PeekIntoCommandData();
		return ipuRegs().cmd.value();
	}
	return StoredDword(mem);
}

bool ipuWrite32(u32 mem, u32 value)
{
	switch (mem & 0xfff)
	{
		case IPU_CTRL & 0xfff: CtrlWrite(value); return false;
		case IPU_CMD & 0xfff: IPUCMD_WRITE(value); return false;
		default: return true;
	}
}

bool ipuWrite64(u32 mem, u64 value)
{
	// IPU_CTRL included: a 64-bit write of it is stored as it stands, with no reset.
	if ((mem & 0xfff) != (IPU_CMD & 0xfff))
		return true;
	IPUCMD_WRITE(static_cast<u32>(value));
	return false;
}

// ---- the FIFO ports -----------------------------------------------------------------------------

void WriteFIFO_IPUin(const u128* value)
{
	if (g_BP.IFC == 8)
		return;
	ipu_fifo.in.write(reinterpret_cast<const u32*>(value), 1);
	if (ipuRegs().ctrl.BUSY())
	{
		IPUCoreStatus.waiting_on_output = false;
		IPUCoreStatus.waiting_on_input = false;
		// An event already pending keeps its time; it will run the worker anyway.
		if (!(cpuRegs.pendingEvents & (1u << IPU_PROCESS)))
			CPU_INT(IPU_PROCESS, 4);
	}
}

// ---- processing ---------------------------------------------------------------------------------

void IPUProcessInterrupt()
{
	if (ipuRegs().ctrl.BUSY())
		isa_native::IPUWorker();
}

void ipuCMDProcess()
{
	IPUProcessInterrupt();
}

// ---- reset --------------------------------------------------------------------------------------

void ipuReset()
{
	std::memset(&ipuRegs(), 0, sizeof(IPUregisters));
	g_BP = {};
	decoder = {};
	// Has to follow the clearing of decoder, which would zero it.
	decoder.picture_structure = 3;
	IPUCoreStatus = {};
	coded_block_pattern = 0;
	std::memset(g_ipu_thresh, 0, sizeof(g_ipu_thresh));
	std::memset(g_ipu_vqclut, 0, sizeof(g_ipu_vqclut));
	ipu_fifo.init();
	// Not a plain zeroing: command 0 would read as BCLR, whereas 0xffffffff gives code 15, which
	// the worker ignores.
	ipu_cmd.clear();
	ipuDmaReset();
}

void ipuDmaReset()
{
	IPU1Status.in_progress = false;
	IPU1Status.dma_finished = true;
}
