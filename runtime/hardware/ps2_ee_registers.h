// The EE's device registers as the game process meets them: the timers, the IPU, the GIF, VIF0 and
// VIF1, the DMA controller and its channels, the interrupt controller, the SIF flags and the GS
// privileged registers, by physical address, with the fields the runtime reads and writes. Every unit
// of the game process that touches one of these registers names it from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2_regs {

// ---- Timers: T0 and T1 in the first page, T2 and T3 in the second, 0x800 apart ----

inline constexpr std::uint32_t kTimerBase = 0x10000000; // T0 COUNT
inline constexpr std::uint32_t kTimerStride = 0x800;
// Within a timer: COUNT, MODE, COMP and HOLD.
inline constexpr std::uint32_t kTimerCount = 0x00, kTimerMode = 0x10, kTimerComp = 0x20, kTimerHold = 0x30;
inline constexpr std::uint32_t kTimerRegisterStride = 0x10;
inline constexpr std::uint32_t kTimerLast = kTimerBase + 3 * kTimerStride + kTimerHold; // T3 HOLD
// The two timer pages.
inline constexpr std::uint32_t kTimerPagesLast = 0x10001FFF;
// The two windows of T0's page that the register file knows besides the timers: the words from T0's
// COUNT to 0x100000FF, and a block at 0x10000200 that reads 0; both take writes.
inline constexpr std::uint32_t kTimer0RegistersLast = 0x100000FF;
inline constexpr std::uint32_t kTimer0ZeroFirst = 0x10000200, kTimer0ZeroLast = 0x100002FF;
// True for COUNT, MODE, COMP or HOLD of T0 to T3.
inline constexpr bool isTimerRegister(std::uint32_t address)
{
    return address >= kTimerBase && address <= kTimerPagesLast && (address & 0xF) == 0
           && (address & (kTimerStride - 1)) <= kTimerHold;
}

// ---- IPU ----

inline constexpr std::uint32_t kIpuCmd = 0x10002000;
inline constexpr std::uint32_t kIpuCtrl = 0x10002010;
inline constexpr std::uint32_t kIpuBp = 0x10002020;
inline constexpr std::uint32_t kIpuTop = 0x10002030;
inline constexpr std::uint32_t kIpuOutFifo = 0x10007000;
inline constexpr std::uint32_t kIpuInFifo = 0x10007010;
// IPU_CTRL: RST (write) resets the unit, BUSY (read) says a command runs.
inline constexpr std::uint32_t kIpuCtrlReset = 1u << 30;
inline constexpr std::uint32_t kIpuCtrlBusy = 1u << 31;
// IPU_CMD: the command code in the top four bits. BCLR clears the input FIFO; SETIQ loads a quantiser
// matrix (the intra one, or with bit 27 the non-intra one), SETVQ the VQ colour table, SETTH the
// thresholds.
inline constexpr std::uint32_t kIpuCmdBclr = 0x0u << 28;
inline constexpr std::uint32_t kIpuCmdSetiq = 0x5u << 28;
inline constexpr std::uint32_t kIpuCmdSetiqNonIntra = kIpuCmdSetiq | 1u << 27;
inline constexpr std::uint32_t kIpuCmdSetvq = 0x6u << 28;
inline constexpr std::uint32_t kIpuCmdSetth = 0x9u << 28;

// ---- GIF ----

inline constexpr std::uint32_t kGifCtrl = 0x10003000;
inline constexpr std::uint32_t kGifMode = 0x10003010;
inline constexpr std::uint32_t kGifStat = 0x10003020;
// GIF_STAT APATH: the path that transfers now (0 idle).
inline constexpr std::uint32_t kGifStatApath = 3u << 10;

// A GIF tag (the low 64 bits of its quadword; the high 64 bits are REGS, four bits a register):
// NLOOP, EOP, PRE and PRIM, FLG (the data format) and NREG (0 means 16).
enum GifFlg : std::uint64_t { kGifPacked = 0, kGifReglist = 1, kGifImage = 2, kGifDisable = 3 };
inline constexpr std::uint64_t kGifTagEop = 1ull << 15;
inline constexpr std::uint64_t kGifTagPre = 1ull << 46;
inline constexpr std::uint64_t gifTag(std::uint64_t nloop, bool eop, std::uint64_t flg, std::uint64_t nreg)
{
    return (nloop & 0x7FFF) | (eop ? kGifTagEop : 0) | (flg & 3) << 58 | (nreg & 0xF) << 60;
}
inline constexpr std::uint64_t gifTagWithPrim(std::uint64_t tag, std::uint64_t prim)
{
    return tag | kGifTagPre | (prim & 0x7FF) << 47;
}
inline constexpr std::uint32_t gifTagNloop(std::uint64_t tag) { return static_cast<std::uint32_t>(tag & 0x7FFF); }
inline constexpr bool gifTagEop(std::uint64_t tag) { return (tag & kGifTagEop) != 0; }
inline constexpr bool gifTagPre(std::uint64_t tag) { return (tag & kGifTagPre) != 0; }
inline constexpr std::uint32_t gifTagPrim(std::uint64_t tag) { return static_cast<std::uint32_t>((tag >> 47) & 0x7FF); }
inline constexpr std::uint32_t gifTagFlg(std::uint64_t tag) { return static_cast<std::uint32_t>((tag >> 58) & 3); }
// NREG as a count: 1 to 16.
inline constexpr std::uint32_t gifTagNreg(std::uint64_t tag)
{
    const std::uint32_t n = static_cast<std::uint32_t>((tag >> 60) & 0xF);
    return n == 0 ? 16 : n;
}
// The register descriptor of entry `index` (0 to 15) of REGS.
inline constexpr std::uint32_t gifTagRegister(std::uint64_t regs, unsigned index)
{
    return static_cast<std::uint32_t>((regs >> (4 * index)) & 0xF);
}
// Register descriptors of PACKED data beyond the GS registers 0x0 to 0xD: A+D (an address and its data)
// and NOP.
inline constexpr std::uint32_t kGifRegAd = 0xE, kGifRegNop = 0xF;

// ---- VIF0 and VIF1: the same register layout from each unit's base ----

inline constexpr std::uint32_t kVif0Base = 0x10003800;
inline constexpr std::uint32_t kVif1Base = 0x10003C00;
// The last address of each unit's register block.
inline constexpr std::uint32_t kVif0Last = 0x100039FF;
inline constexpr std::uint32_t kVif1Last = 0x10003DFF;
// Offsets from a unit's base.
inline constexpr std::uint32_t kVifStat = 0x00, kVifFbrst = 0x10, kVifErr = 0x20, kVifMark = 0x30, kVifCycle = 0x40,
                               kVifMode = 0x50, kVifNum = 0x60, kVifMask = 0x70, kVifCode = 0x80, kVifItops = 0x90,
                               kVifBase = 0xA0, kVifOfst = 0xB0, kVifTops = 0xC0, kVifItop = 0xD0, kVifTop = 0xE0;
// R0 to R3 (the filling row) and C0 to C3 (the filling column), one register per 16 bytes.
inline constexpr std::uint32_t kVifRow0 = 0x100, kVifCol0 = 0x140, kVifCol3 = 0x170;
// VIF STAT: VPS (the command state), MRK (MARK written by the EE), the stall and error flags that
// FBRST STC clears, and FQC (the FIFO's quadword count).
inline constexpr std::uint32_t kVifStatVps = 3u;
inline constexpr std::uint32_t kVifStatMrk = 1u << 6;
inline constexpr std::uint32_t kVifStatStallsAndErrors = 0x3Fu << 8;
inline constexpr std::uint32_t kVifStatFqc = 0x1Fu << 24;
// VIF STAT: DBF (the double buffer in use: TOPS at BASE + OFST) and INT (a command with its
// interrupt bit arrived).
inline constexpr std::uint32_t kVifStatDbf = 1u << 7;
inline constexpr std::uint32_t kVifStatInt = 1u << 11;
// A unit that runs a command or holds data in its FIFO.
inline constexpr std::uint32_t kVifStatBusy = kVifStatVps | kVifStatFqc;
// VIF FBRST: RST resets the unit, STC cancels its stalls.
inline constexpr std::uint32_t kVifFbrstReset = 1u << 0;
inline constexpr std::uint32_t kVifFbrstStallCancel = 1u << 3;
// The widths the registers keep: MARK and CYCLE 16 bits, MODE 2, NUM 8, the VU addresses 10.
inline constexpr std::uint32_t kVifMarkMask = 0xFFFF, kVifCycleMask = 0xFFFF, kVifModeMask = 3, kVifNumMask = 0xFF,
                               kVifVuAddressMask = 0x3FF;
// A VIFcode: the command in bits 24 to 30, NUM in bits 16 to 23, IMMEDIATE in the low 16 bits; bit 31
// asks for an interrupt when the command ends.
inline constexpr std::uint32_t vifCodeNum(std::uint32_t code) { return (code >> 16) & 0xFF; }
inline constexpr std::uint32_t vifCodeImmediate(std::uint32_t code) { return code & 0xFFFF; }
inline constexpr std::uint32_t kVifCodeInterrupt = 1u << 31;
// The commands (VU1's VIF has all of them; VIF0 lacks OFFSET, BASE, MSKPATH3 and DIRECT/DIRECTHL).
enum class VifCommand : std::uint32_t {
    Nop = 0x00,
    Stcycl = 0x01,
    Offset = 0x02,
    Base = 0x03,
    Itop = 0x04,
    Stmod = 0x05,
    Mskpath3 = 0x06,
    Mark = 0x07,
    Flushe = 0x10,
    Flush = 0x11,
    Flusha = 0x13,
    Mscal = 0x14,
    Mscalf = 0x15,
    Mscnt = 0x17,
    Stmask = 0x20,
    Strow = 0x30,
    Stcol = 0x31,
    Mpg = 0x4A,
    Direct = 0x50,
    Directhl = 0x51,
    // 0x60 to 0x7F: UNPACK, with the mask bit (bit 4 of the command: bit 28 of the VIFcode).
    Unpack = 0x60,
};
inline constexpr VifCommand vifCodeCommand(std::uint32_t code) { return static_cast<VifCommand>((code >> 24) & 0x7F); }
inline constexpr bool isVifUnpack(VifCommand command) { return command >= VifCommand::Unpack; }
// UNPACK's IMMEDIATE: the VU address in the low 10 bits, USN (unsigned) bit 14, FLG (add TOPS) bit 15;
// MSKPATH3's IMMEDIATE: bit 15 masks PATH3.
inline constexpr std::uint32_t kVifUnpackMasked = 1u << 28;
inline constexpr std::uint32_t kVifUnpackUnsigned = 1u << 14;
inline constexpr std::uint32_t kVifUnpackAddTops = 1u << 15;
inline constexpr std::uint32_t kVifMaskPath3 = 1u << 15;

// ---- DMA channels: each named by its base address, which is its CHCR ----

inline constexpr std::uint32_t kVif0Chcr = 0x10008000;
inline constexpr std::uint32_t kVif1Chcr = 0x10009000;
inline constexpr std::uint32_t kGifChcr = 0x1000A000;
inline constexpr std::uint32_t kFromIpuChcr = 0x1000B000;
inline constexpr std::uint32_t kToIpuChcr = 0x1000B400;
inline constexpr std::uint32_t kSif0Chcr = 0x1000C000;
inline constexpr std::uint32_t kSif1Chcr = 0x1000C400;
inline constexpr std::uint32_t kSif2Chcr = 0x1000C800;
inline constexpr std::uint32_t kFromSprChcr = 0x1000D000;
inline constexpr std::uint32_t kToSprChcr = 0x1000D400;
// The ten channels in the controller's order (the bit order of D_STAT and D_PCR).
inline constexpr std::uint32_t kDmaChannels[10] = {kVif0Chcr, kVif1Chcr, kGifChcr,  kFromIpuChcr, kToIpuChcr,
                                                   kSif0Chcr, kSif1Chcr, kSif2Chcr, kFromSprChcr, kToSprChcr};
inline constexpr std::uint32_t kDmaVif0Index = 0, kDmaVif1Index = 1, kDmaGifIndex = 2;
inline constexpr std::uint32_t kDmaChannelsFirst = kVif0Chcr;
inline constexpr std::uint32_t kDmaChannelsLast = 0x1000DFFF;
// The size of a channel's register block.
inline constexpr std::uint32_t kDmaChannelBlockSize = 0x100;
// A channel's registers, as offsets from its base (which is its CHCR).
inline constexpr std::uint32_t kDmaChcr = 0x00, kDmaMadr = 0x10, kDmaQwc = 0x20, kDmaTadr = 0x30, kDmaAsr0 = 0x40,
                               kDmaAsr1 = 0x50, kDmaSadr = 0x80;
// The offset of a register within its channel's block of 256 bytes.
inline constexpr std::uint32_t kDmaRegisterOffsetMask = 0xFF;

// CHCR: DIR, MOD, ASP, TTE, TIE, STR and TAG (the upper half of the last tag read).
inline constexpr std::uint32_t kChcrDirFromMemory = 1u << 0;
inline constexpr std::uint32_t kChcrModShift = 2;
inline constexpr std::uint32_t kChcrMod = 3u << kChcrModShift;
inline constexpr std::uint32_t kChcrModNormal = 0, kChcrModChain = 1, kChcrModInterleave = 2;
inline constexpr std::uint32_t kChcrAspShift = 4;
inline constexpr std::uint32_t kChcrAsp = 3u << kChcrAspShift;
inline constexpr std::uint32_t kChcrTte = 1u << 6;
inline constexpr std::uint32_t kChcrTie = 1u << 7;
inline constexpr std::uint32_t kChcrStr = 1u << 8;
inline constexpr std::uint32_t kChcrTagShift = 16;
// The bits CHCR keeps of a write.
inline constexpr std::uint32_t kChcrWritable =
    0xFFFF0000u | kChcrStr | kChcrTie | kChcrTte | kChcrAsp | kChcrMod | kChcrDirFromMemory;
inline constexpr std::uint32_t chcrMode(std::uint32_t chcr) { return (chcr & kChcrMod) >> kChcrModShift; }
inline constexpr bool chcrStarted(std::uint32_t chcr) { return (chcr & kChcrStr) != 0; }
inline constexpr std::uint32_t chcrWithMode(std::uint32_t mode) { return mode << kChcrModShift; }
// ASP: how many addresses a chain's CALL tags have pushed (0 to 2).
inline constexpr std::uint32_t chcrAsp(std::uint32_t chcr) { return (chcr & kChcrAsp) >> kChcrAspShift; }
inline constexpr std::uint32_t chcrWithAsp(std::uint32_t asp) { return (asp << kChcrAspShift) & kChcrAsp; }
inline constexpr std::uint32_t chcrTag(std::uint32_t chcr) { return chcr >> kChcrTagShift; }
// MADR and TADR: SPR says the address is in the scratchpad.
inline constexpr std::uint32_t kDmaAddressSpr = 1u << 31;
// QWC keeps 16 bits, SADR the scratchpad's 14.
inline constexpr std::uint32_t kDmaQwcMask = 0xFFFF;
inline constexpr std::uint32_t kDmaSadrMask = 0x3FFF;

// A source-chain tag (the low 64 bits of its quadword): QWC, the tag's ID, IRQ and ADDR.
enum DmaTagId : std::uint32_t { kTagRefe, kTagCnt, kTagNext, kTagRef, kTagRefs, kTagCall, kTagRet, kTagEnd };
inline constexpr std::uint32_t kDmaTagIdShift = 28;
inline constexpr std::uint32_t dmaTagQwc(std::uint64_t tag) { return static_cast<std::uint32_t>(tag & 0xFFFF); }
inline constexpr std::uint32_t dmaTagId(std::uint64_t tag)
{
    return static_cast<std::uint32_t>((tag >> kDmaTagIdShift) & 7);
}
inline constexpr bool dmaTagIrq(std::uint64_t tag) { return ((tag >> 31) & 1) != 0; }
inline constexpr std::uint32_t dmaTagAddress(std::uint64_t tag)
{
    return static_cast<std::uint32_t>((tag >> 32) & 0x7FFFFFFF);
}
inline constexpr std::uint32_t dmaTagIdWord(DmaTagId id) { return static_cast<std::uint32_t>(id) << kDmaTagIdShift; }
// A tag's address word as the SDK writes it: the address without its segment bits 29 and 30, and SPR.
inline constexpr std::uint32_t kDmaTagAddressWord = 0x9FFFFFFFu;
// The upper half of a tag's first word, which a chain leaves in CHCR's TAG field.
inline constexpr std::uint32_t kDmaTagUpperHalf = 0xFFFF0000u;

// ---- The DMA controller ----

inline constexpr std::uint32_t kDmaCtrl = 0x1000E000;
inline constexpr std::uint32_t kDmaStat = 0x1000E010;
inline constexpr std::uint32_t kDmaPcr = 0x1000E020;
inline constexpr std::uint32_t kDmaSqwc = 0x1000E030;
inline constexpr std::uint32_t kDmaRbsr = 0x1000E040;
inline constexpr std::uint32_t kDmaRbor = 0x1000E050;
inline constexpr std::uint32_t kDmaStadr = 0x1000E060;
inline constexpr std::uint32_t kDmaControllerLast = 0x1000EFFF;
// D_CTRL: DMAE enables every channel, RELE releases the bus every RCYC cycles; MFD, STS and STD
// name the channels of the memory FIFO, the stall source and the stall drain.
inline constexpr std::uint32_t kDmaCtrlEnable = 1u << 0;
inline constexpr std::uint32_t kDmaCtrlRele = 1u << 1;
inline constexpr std::uint32_t kDmaCtrlMfdShift = 2, kDmaCtrlStsShift = 4, kDmaCtrlStdShift = 6, kDmaCtrlRcycShift = 8;
inline constexpr std::uint32_t kDmaCtrlChannelFields = 0xFCu;
// D_STAT: CIS (a channel's interrupt status, cleared by writing 1), CIM (its mask, toggled by writing
// 1), the controller's own status and mask bits, and the summary bit of a pending, unmasked interrupt.
inline constexpr std::uint32_t kDmaStatCis = 0x3FFu;
inline constexpr std::uint32_t kDmaStatCimShift = 16;
inline constexpr std::uint32_t kDmaStatCim = kDmaStatCis << kDmaStatCimShift;
inline constexpr std::uint32_t kDmaStatOther = 0x7C00FC00u;
inline constexpr std::uint32_t kDmaStatPending = 1u << 31;
inline constexpr std::uint32_t dmaStatMasks(std::uint32_t stat) { return (stat & kDmaStatCim) >> kDmaStatCimShift; }

// ---- The interrupt controller and the SIF flags ----

inline constexpr std::uint32_t kIntcStat = 0x1000F000;
inline constexpr std::uint32_t kIntcMask = 0x1000F010;
// The SIF registers; SMFLG and CTRL read as the IOP leaves them after its boot.
inline constexpr std::uint32_t kSifFirst = 0x1000F200, kSifLast = 0x1000F260;
inline constexpr std::uint32_t kSifSmflg = 0x1000F230;
inline constexpr std::uint32_t kSifCtrl = 0x1000F240;
inline constexpr std::uint32_t kSifSmflgAfterBoot = 0x00060000;
inline constexpr std::uint32_t kSifCtrlAfterBoot = 0xF0000002;

// ---- GS privileged registers: PMODE at the base, one per 16 bytes, CSR from 0x12001000 ----

inline constexpr std::uint32_t kGsPmode = 0x12000000;
inline constexpr std::uint32_t kGsSmode1 = 0x12000010;
inline constexpr std::uint32_t kGsBgcolor = 0x120000E0;
inline constexpr std::uint32_t kGsCsr = 0x12001000;
inline constexpr std::uint32_t kGsImr = 0x12001010;
inline constexpr std::uint32_t kGsBusdir = 0x12001040;
inline constexpr std::uint32_t kGsSiglblid = 0x12001080;
inline constexpr std::uint32_t kGsRegisterStride = 0x10;
// The game process's image of the privileged registers, one 64-bit word each: PMODE to BGCOLOR in
// address order, then CSR, IMR, BUSDIR and SIGLBLID.
enum GsPrivilegedImage : std::size_t {
    kImagePmode,
    kImageSmode1,
    kImageSmode2,
    kImageSrfsh,
    kImageSynch1,
    kImageSynch2,
    kImageSyncv,
    kImageDispfb1,
    kImageDisplay1,
    kImageDispfb2,
    kImageDisplay2,
    kImageExtbuf,
    kImageExtdata,
    kImageExtwrite,
    kImageBgcolor,
    kImageCsr,
    kImageImr,
    kImageBusdir,
    kImageSiglblid,
    kImageCount
};

// PMODE: EN1 and EN2 switch the two read circuits on.
inline constexpr std::uint64_t kPmodeEn1 = 1u << 0, kPmodeEn2 = 1u << 1;
inline constexpr std::uint64_t kPmodeCircuits = kPmodeEn1 | kPmodeEn2;

// SMODE1: CMOD (the colour system; NTSC is 2) and SINT (bit 17; while it is set the video clock's
// edges are suppressed).
inline constexpr std::uint64_t kSmode1CmodNtsc = 2;
inline constexpr std::uint64_t smode1Cmod(std::uint64_t smode1) { return (smode1 >> 13) & 3; }
inline constexpr bool smode1Sint(std::uint64_t smode1) { return ((smode1 >> 17) & 1) != 0; }

// SMODE2: INT (interlaced) and FFMD (a frame read per field).
inline constexpr std::uint64_t kSmode2Int = 1u << 0;
inline constexpr unsigned kSmode2FfmdShift = 1;
inline constexpr std::uint64_t kSmode2Ffmd = 1u << kSmode2FfmdShift;

// SYNCV: the lowest bit of VFP, which makes the fields alternate.
inline constexpr std::uint64_t kSyncvVfpLowBit = 1u << 0;

// DISPFB: FBP (in units of 2048 words), FBW (in units of 64 pixels), PSM, DBX, DBY.
inline constexpr std::uint64_t dispfb(std::uint64_t fbp, std::uint64_t fbw, std::uint64_t psm, std::uint64_t dbx,
                                      std::uint64_t dby)
{
    return (fbp & 0x1FF) | (fbw & 0x3F) << 9 | (psm & 0x1F) << 15 | (dbx & 0x7FF) << 32 | (dby & 0x7FF) << 43;
}
// DISPLAY: DX, DY, MAGH, MAGV, DW and DH (the last two one less than the size).
inline constexpr std::uint64_t display(std::uint64_t dx, std::uint64_t dy, std::uint64_t magh, std::uint64_t magv,
                                       std::uint64_t dw, std::uint64_t dh)
{
    return (dx & 0xFFF) | (dy & 0x7FF) << 12 | (magh & 0xF) << 23 | (magv & 3) << 27 | (dw & 0xFFF) << 32
           | (dh & 0x7FF) << 44;
}

// CSR: SIGNAL and FINISH (cleared by writing 1), HSINT, VSINT, RESET, and FIELD (the field being
// displayed).
inline constexpr std::uint64_t kCsrSignal = 1u << 0;
inline constexpr std::uint64_t kCsrFinish = 1u << 1;
inline constexpr std::uint64_t kCsrHsint = 1u << 2;
inline constexpr std::uint64_t kCsrVsint = 1u << 3;
inline constexpr std::uint64_t kCsrReset = 1u << 9;
inline constexpr std::uint64_t kCsrFieldShift = 13;
inline constexpr std::uint64_t kCsrField = 1u << kCsrFieldShift;
// The five interrupt sources (SIGNAL to EDWINT), which IMR masks from its bit 8 on.
inline constexpr std::uint64_t kCsrInterrupts = 0x1F;
inline constexpr unsigned kImrMaskShift = 8;
// The bits of CSR that the runtime's video timing owns, never a read-back from the GS.
inline constexpr std::uint64_t kCsrTimingBits = kCsrVsint | kCsrField;
// The bits SIGNAL and FINISH, which a write of 1 clears and a write of 0 keeps.
inline constexpr std::uint64_t kCsrClearedByOne = kCsrSignal | kCsrFinish;
inline constexpr std::uint64_t csrAfterWrite(std::uint64_t old, std::uint64_t written)
{
    return (written & ~kCsrClearedByOne) | (old & kCsrClearedByOne & ~written);
}
// IMR as the GS leaves it after a reset: every interrupt masked.
inline constexpr std::uint64_t kImrAllMasked = 0x7F00;

} // namespace ps2_regs
