// The EE side of the GS privileged registers.
#include "wexlo/emu/EE/Gs.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/mtgs/ZADA.h"

#include <cstring>

namespace
{
	// PMODE or a display frame buffer was written since the last vertical-blank start.
	bool s_GSRegistersWritten = false;
	bool s_fmv_playing = false;
	constexpr s64 kFmvIdleCycles = 60000000;

	constexpr u32 kGifStatImt = 1u << 9;
	constexpr u32 kGifStatDir = 1u << 12;

	u32 Offset(u32 mem)
	{
		return mem & GS_REG_MASK;
	}
	bool SecondPage(u32 mem)
	{
		return (mem & 0x1000) != 0;
	}

	template <typename T>
	T Load(u32 offset)
	{
		T value;
		std::memcpy(&value, &g_RealGSMem[offset & ~static_cast<u32>(sizeof(T) - 1)], sizeof(T));
		return value;
	}

	template <typename T>
	void Store(u32 mem, T value)
	{
		std::memcpy(&g_RealGSMem[Offset(mem) & ~static_cast<u32>(sizeof(T) - 1)], &value, sizeof(T));
	}

	// The second page reads back the CSR slot everywhere but SIGLBLID's.
	template <typename T>
	T Read(u32 mem)
	{
		const u32 off = Offset(mem);
		if (!SecondPage(mem) || (off >= GS_SIGLBLID && off < GS_SIGLBLID + 16))
			return Load<T>(off);
		switch (sizeof(T))
		{
			case 1: return Load<T>(GS_CSR + (mem & 0xF));
			case 2: return Load<T>(GS_CSR + (mem & 0x7));
			case 4: return Load<T>(GS_CSR + (mem & 0xC));
			default: return Load<T>(GS_CSR + (mem & 0x8));
		}
	}

	// ---- CSR --------------------------------------------------------------------------------------

	void CsrReset()
	{
		gifUnit.held_signal.held = 0;
		gifUnit.finish.finish_raised = 1;
		gifUnit.finish.finish_pending = 0;
		std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
		gsRegs().IMR = IMR_RESET_VALUE;
		gsRegs().CSR = CSR_RESET_VALUE;
		ZADA::ResetGS(false);
	}

	// A SIGNAL the GS held while the last one was unacknowledged takes its place now.
	void CsrSignalAcknowledge()
	{
		GSPrivRegSet& regs = gsRegs();
		const bool was_set = (regs.CSR & CSR_SIGNAL) != 0;
		if (gifUnit.held_signal.held)
		{
			const u32 data = gifUnit.held_signal.value_mask[0];
			const u32 mask = gifUnit.held_signal.value_mask[1];
			const u32 sigid = static_cast<u32>(regs.SIGLBLID);
			regs.SIGLBLID = (regs.SIGLBLID & ~0xFFFFFFFFull) | ((sigid & ~mask) | (data & mask));
			if (!(regs.IMR & IMR_SIGMSK))
				gsIrq();
		}
		else
		{
			regs.CSR &= ~CSR_SIGNAL;
		}
		gifUnit.held_signal.held = 0;
		if (was_set)
			gifUnit.Execute(false, true);
	}

	// Steps 2 to 4 of a CSR write: the acknowledges.
	void CsrAcknowledge(u64 value)
	{
		GSPrivRegSet& regs = gsRegs();
		if (value & CSR_SIGNAL)
			CsrSignalAcknowledge();
		if (value & CSR_FINISH)
		{
			regs.CSR &= ~CSR_FINISH;
			gifUnit.finish.finish_pending = 0;
			gifUnit.finish.finish_raised = 0;
		}
		regs.CSR &= ~(value & (CSR_HSINT | CSR_VSINT | CSR_EDWINT));
	}

	// The CSR is never stored from the written value: bits reset or acknowledge.
	void CsrWrite(u64 value)
	{
		if (value & CSR_RESET)
			CsrReset();
		CsrAcknowledge(value);
	}

	// ---- IMR --------------------------------------------------------------------------------------

	void ImrWrite(u64 value)
	{
		GSPrivRegSet& regs = gsRegs();
		const u64 unmasked = (regs.IMR & ~value) >> 8;
		if (regs.CSR & unmasked & CSR_INTERRUPTS)
			gsIrq();
		regs.IMR = (value & IMR_MASKS) | IMR_ALWAYS_SET;
	}

	// ---- BUSDIR -----------------------------------------------------------------------------------

	// Turning the bus towards the EE flushes what the active path parsed so far, so that the GS
	// thread has drawn it before the download begins.
	void BusdirWrite(u64 value)
	{
		u32 stat = HwRead32At(GIF_STAT);
		stat = (stat & ~kGifStatDir) | ((value & 1) ? kGifStatDir : 0);
		if (stat & kGifStatDir)
		{
			stat |= kGifStatImt;
			gifUnit.FlushActivePath();
		}
		HwWrite32At(GIF_STAT, stat);
		gsRegs().BUSDIR = value;
	}

	// ---- the write sets ---------------------------------------------------------------------------

	void Page0Write64(u32 mem, u64 value)
	{
		const u32 off = Offset(mem);
		switch (off)
		{
			case GS_PMODE:
			case GS_DISPFB1:
			case GS_DISPFB2: s_GSRegistersWritten = true; break;
			case GS_SMODE1:
			case GS_SMODE2:
			{
				const bool changed = Load<u64>(off) != value;
				Store(mem, value);
				if (changed)
					UpdateVSyncRate(false);
				return;
			}
			default: break;
		}
		Store(mem, value);
	}

	// Page 1 in 64 and 128 bits: CSR and IMR act; BUSDIR acts only in 64 bits.
	bool Page1Write(u32 mem, u64 value, bool wide64)
	{
		switch (Offset(mem))
		{
			case GS_CSR: CsrWrite(value); return true;
			case GS_IMR: ImrWrite(value); return true;
			case GS_BUSDIR:
				if (!wide64)
					return false;
				BusdirWrite(value);
				return true;
			default: return false;
		}
	}
} // namespace

u8 gsRead8(u32 mem)
{
	return Read<u8>(mem);
}
u16 gsRead16(u32 mem)
{
	return Read<u16>(mem);
}
u32 gsRead32(u32 mem)
{
	return Read<u32>(mem);
}
u64 gsRead64(u32 mem)
{
	return Read<u64>(mem);
}

void gsWrite8(u32 mem, u8 value)
{
	switch (Offset(mem))
	{
		case GS_CSR: CsrAcknowledge(value); return;
		case GS_CSR + 1:
			if (value & (CSR_RESET >> 8))
				CsrReset();
			return;
		case GS_CSR + 2:
		case GS_CSR + 3: return;
		default: Store(mem, value); return;
	}
}

void gsWrite16(u32 mem, u16 value)
{
	switch (Offset(mem))
	{
		case GS_CSR: CsrWrite(value); return;
		case GS_CSR + 2: return;
		case GS_IMR: ImrWrite(value); return;
		default: Store(mem, value); return;
	}
}

void gsWrite32(u32 mem, u32 value)
{
	switch (Offset(mem))
	{
		case GS_CSR: CsrWrite(value); return;
		case GS_IMR: ImrWrite(value); return;
		default: Store(mem, value); return;
	}
}

void gsWrite64_generic(u32 mem, u64 value)
{
	Store(mem, value);
}
void gsWrite128_generic(u32 mem, u128 value)
{
	Store(mem, value);
}
void gsWrite64_page_00(u32 mem, u64 value)
{
	Page0Write64(mem, value);
}
void gsWrite128_page_00(u32 mem, u128 value)
{
	Store(mem, value);
}

void gsWrite64_page_01(u32 mem, u64 value)
{
	if (!Page1Write(mem, value, true))
		Store(mem, value);
}

void gsWrite128_page_01(u32 mem, u128 value)
{
	if (!Page1Write(mem, value.lo, false))
		Store(mem, value);
}

void gsReset()
{
	ZADA::ResetGS(true);
	gsVideoMode = GS_VideoMode::Uninitialized;
	std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
	UpdateVSyncRate(true);
}

void gsPostVsyncStart()
{
	const bool written = s_GSRegistersWritten;
	s_GSRegistersWritten = false;
	// A field end waits for the GS thread once a few are queued: without one open it would wait
	// for ever.
	if (ZADA::IsOpen())
		ZADA::PostVsyncStart(written);
}

namespace
{
	// A full-motion video switches the aspect ratio and, with the game fix, to the software
	// renderer for as long as it plays.
	void ApplyFmvState(bool playing)
	{
		const FMVAspectRatioSwitchType fmv_aspect = EmuConfig.GS.FMVAspectRatioSwitch;
		if (fmv_aspect != FMVAspectRatioSwitchType::Off && fmv_aspect < FMVAspectRatioSwitchType::MaxCount)
			EmuConfig.RuntimeAspectRatio = playing ? static_cast<AspectRatioType>(fmv_aspect) : EmuConfig.GS.AspectRatio;
		if (EmuConfig.Gamefixes.SoftwareRendererFMVHack && EmuConfig.GS.UseHardwareRenderer())
		{
			Console.Warning("FMV Switch");
			ZADA::SetSoftwareRendering(playing, playing ? 8 : EmuConfig.GS.deinterlace_mode, false);
		}
	}

	void FmvSwitch()
	{
		bool playing = s_fmv_playing;
		if (EnableFMV)
		{
			EnableFMV = false;
			Console.WriteLn("FMV started");
			playing = true;
		}
		else if (FMVstarted && static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount) - eecount_on_last_vdec) > kFmvIdleCycles)
		{
			FMVstarted = false;
			Console.WriteLn("FMV ended");
			playing = false;
		}
		if (playing == s_fmv_playing)
			return;
		s_fmv_playing = playing;
		ApplyFmvState(playing);
	}

	void FmvReset()
	{
		s_fmv_playing = false;
	}

	constexpr EEGsFrameTasks kFrameTasks = {FmvSwitch, gsPostVsyncStart, FmvReset};

	// A program that links the GS registers has the counters run their frame tasks from its start.
	[[maybe_unused]] const bool s_frame_tasks_installed = []
	{
		SetEEGsFrameTasks(&kFrameTasks);
		return true;
	}();
} // namespace
