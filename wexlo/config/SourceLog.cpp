/*
 * Defines the log sources and turns what is written to them into console lines. A printf-style
 * write produces one line with the source's name in front, while a source fed by guest text
 * collects characters in its own buffer and emits a line at a newline or when the buffer is full.
 * The pack constructors tie each source to a static descriptor and start it disabled. Neither
 * write tests the enabled flag, so switching a source off works only through its callers.
 */
#include "SourceLog.h"

#include "common/StringUtil.h"

#include <cstdarg>

#include <fmt/format.h>

// Formats in two passes: fmt joins the padded name and the caller's format, then the arguments are
// expanded into the result. The name "SIF" with the format "%08x" gives "SIF     : %08x". A name
// longer than eight characters, such as "Controller Info", is not cut; its colon just moves right.
// The result is false in every case and says nothing about whether a line was written.
bool ConsoleLog::Write(const char* fmt, ...) const
{
	// The short name becomes part of the printf format; no name holds a '%'.
	const std::string format = fmt::format("{:<8}: {}", Descriptor->ShortName, fmt);
	va_list ap;
	va_start(ap, fmt);
	const std::string line = StringUtil::StdStringFromFormatV(format.c_str(), ap);
	va_end(ap);
	// The finished line is passed as an argument to "%s" because the expanded text may itself hold
	// a '%', which would be read as a conversion if the line were used as the format.
	ConsoleLogWriter<LOGLEVEL_INFO>::WriteLn(Color, "%s", line.c_str());
	return false;
}

// An unfinished line stays in m_buffer between calls: "ab" followed by "c\nd" logs "abc" and
// leaves "d" waiting for the next newline. The buffer has no lock, so calls on one source must not
// overlap.
template <ConsoleColors conColor>
bool ConsoleLogFromVM<conColor>::Write(std::string_view text)
{
	// Bounds the buffer when the guest sends no newline. A run of 5000 printable characters and a
	// newline gives a line of 4096 and one of 904; exactly 4096 and a newline give the full line
	// and then an empty one.
	static constexpr size_t MAX_LINE = 4096;
	for (const char ch : text)
	{
		if (ch == '\n')
		{
			// A plain write, so that an empty line is a line too (a printf-style one would drop it).
			Log::Write(LOGLEVEL_INFO, conColor, m_buffer);
			m_buffer.clear();
			continue;
		}
		// Drops the other control characters, tab and carriage return included, so "a\r\n" logs
		// "a". The cast is needed where char is signed: bytes from 0x80 up would compare as
		// negative and be dropped too.
		if (static_cast<unsigned char>(ch) < 0x20)
			continue;
		m_buffer.push_back(ch);
		if (m_buffer.size() >= MAX_LINE)
		{
			Log::Write(LOGLEVEL_INFO, conColor, m_buffer);
			m_buffer.clear();
		}
	}
	return false;
}

// The body of Write is visible only in this unit, so each color needs an instantiation here to
// match the extern declaration in the header. A new color without one leaves callers of Write with
// an unresolved symbol.
template struct ConsoleLogFromVM<Color_Cyan>;
template struct ConsoleLogFromVM<Color_Yellow>;
template struct ConsoleLogFromVM<Color_StrongMagenta>;
template struct ConsoleLogFromVM<Color_Red>;

namespace
{
	// Sources refer to these descriptors by address and never copy them, so they must live as long
	// as the packs do.
	const LogDescriptor LD_SIF = {"SIF", "SIF (EE <-> IOP)", ""};

	const LogDescriptor LD_ELF = {"ELF", "E&LF", "Dumps detailed information for PS2 executables (ELFs)."};
	const LogDescriptor LD_RecPerf = {"EErecPerf", "EErec &Performance",
		"Logs manual protection, split blocks, and other things that might impact performance."};
	const LogDescriptor LD_PGIF = {"PGIFout", "&PGIF Console", "Shows output from pgif the emulated ps1 gpu"};
	const LogDescriptor LD_EEout = {"EEout", "EE C&onsole", "Shows the game developer's logging text (EE processor)."};
	const LogDescriptor LD_IOPout = {"IOPout", "&IOP Console", "Shows the game developer's logging text (IOP processor)."};
	const LogDescriptor LD_DECI2 = {"DECI2", "DECI&2 Console", "Shows DECI2 debugging logs (EE processor)."};
	const LogDescriptor LD_Recording = {
		"Input Recording", "Input Recording Console", "Shows recording related logs and information."};
	const LogDescriptor LD_ControlInfo = {
		"Controller Info", "Controller Info", "Shows detailed controller input values for port 1, every frame."};

	const LogDescriptor LD_EE_Bios = {"Bios", "Bios", "SYSCALL and DECI2 activity."};
	const LogDescriptor LD_EE_Memory = {"Memory", "Memory", "Direct memory accesses to unknown or unmapped EE memory space."};
	const LogDescriptor LD_EE_GIFtag = {"GIFtags", "GIFtags", "All GIFtag parse activity; path index, tag type, etc."};
	const LogDescriptor LD_EE_VIFcode = {"VIFcodes", "VIFcodes", "All VIFcode processing; command, tag style, interrupts."};
	const LogDescriptor LD_EE_MSKPATH3 = {"MSKPATH3", "MSKPATH3", "All processing involved in Path3 Masking."};
	const LogDescriptor LD_EE_R5900 = {
		"R5900", "R5900 Core", "Disasm of executing core instructions (excluding COPs and CACHE)."};
	const LogDescriptor LD_EE_COP0 = {"COP0", "COP0", "Disasm of COP0 instructions (MMU, cpu and dma status, etc)."};
	const LogDescriptor LD_EE_COP1 = {"FPU", "COP1/FPU", "Disasm of the EE's floating point unit (FPU) only."};
	const LogDescriptor LD_EE_COP2 = {"VUmacro", "COP2/VUmacro", "Disasm of the EE's VU0macro co-processor instructions."};
	const LogDescriptor LD_EE_Cache = {"Cache", "Cache", "Execution of EE cache instructions."};
	const LogDescriptor LD_EE_KnownHw = {
		"HwRegs", "Hardware Regs", "All known hardware register accesses (very slow!); not including sub filter options below."};
	const LogDescriptor LD_EE_UnknownHw = {
		"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."};
	const LogDescriptor LD_EE_DMAhw = {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."};
	const LogDescriptor LD_EE_IPU = {"IPU", "IPU", "IPU activity: hardware registers, decoding operations, DMA status, etc."};
	const LogDescriptor LD_EE_DMAC = {
		"DmaCtrl", "DMA Controller", "Actual data transfer logs, bus right arbitration, stalls, etc."};
	const LogDescriptor LD_EE_Counters = {
		"Counters", "Counters", "Tracks all EE counters events and some counter register activity."};
	const LogDescriptor LD_EE_SPR = {"MFIFO", "Scratchpad MFIFO", "Scratchpad's MFIFO activity."};
	const LogDescriptor LD_EE_VIF = {"VIF", "VIF", "Dumps various VIF and VIFcode processing data."};
	const LogDescriptor LD_EE_GIF = {"GIF", "GIF", "Dumps various GIF and GIFtag parsing data."};

	// Several short names here, such as "Bios", "Memory" and "HwRegs", are also used by EE
	// sources, and both groups are gray, so the prefix of a line does not tell which processor it
	// came from.
	const LogDescriptor LD_IOP_Bios = {"Bios", "Bios", "SYSCALL and IRX activity."};
	const LogDescriptor LD_IOP_Memcards = {
		"Memorycards", "Memorycards", "Memorycard reads, writes, erases, terminators, and other processing."};
	const LogDescriptor LD_IOP_PAD = {"Pad", "Pad", "Gamepad activity on the SIO."};
	const LogDescriptor LD_IOP_R3000A = {
		"R3000A", "R3000A Core", "Disasm of executing core instructions (excluding COPs and CACHE)."};
	const LogDescriptor LD_IOP_COP2 = {"COP2/GPU", "COP2", "Disasm of the IOP's GPU co-processor instructions."};
	const LogDescriptor LD_IOP_Memory = {"Memory", "Memory", "Direct memory accesses to unknown or unmapped IOP memory space."};
	const LogDescriptor LD_IOP_KnownHw = {
		"HwRegs", "Hardware Regs", "All known hardware register accesses, not including the sub-filters below."};
	const LogDescriptor LD_IOP_UnknownHw = {
		"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."};
	const LogDescriptor LD_IOP_DMAhw = {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."};
	const LogDescriptor LD_IOP_DMAC = {"DmaCtrl", "DMA Controller", "Actual DMA event processing and data transfer logs."};
	const LogDescriptor LD_IOP_Counters = {
		"Counters", "Counters", "Tracks all IOP counters events and some counter register activity."};
	const LogDescriptor LD_IOP_CDVD = {"CDVD", "CDVD", "Detailed logging of CDVD hardware."};
	const LogDescriptor LD_IOP_MDEC = {"MDEC", "MDEC", "Detailed logging of the Motion (FMV) Decoder hardware unit."};

	// Keeps the address of its argument, so it may only be given an object with static lifetime; a
	// temporary would leave the source with a dangling descriptor.
	constexpr TraceLog trace(const LogDescriptor& desc)
	{
		return TraceLog{&desc, Color_Gray, false};
	}

	// Takes the color once and puts it in two places: the type, whose line writer uses it, and the
	// Color field, which ConsoleLog::Write uses. Both ways of writing therefore print in the same
	// color.
	template <ConsoleColors color>
	ConsoleLogFromVM<color> fromVM(const LogDescriptor& desc)
	{
		ConsoleLogFromVM<color> log;
		log.Descriptor = &desc;
		log.Color = color;
		log.Enabled = false;
		return log;
	}
} // namespace

// eeConsole and deci2 have the same type and color but separate buffers, so their unfinished lines
// never mix.
ConsoleLogPack::ConsoleLogPack()
	: ELF{&LD_ELF, Color_Gray, false}
	, eeRecPerf{&LD_RecPerf, Color_Gray, false}
	, pgifLog{&LD_PGIF, Color_Gray, false}
	, eeConsole(fromVM<Color_Cyan>(LD_EEout))
	, iopConsole(fromVM<Color_Yellow>(LD_IOPout))
	, deci2(fromVM<Color_Cyan>(LD_DECI2))
	, recordingConsole(fromVM<Color_StrongMagenta>(LD_Recording))
	, controlInfo(fromVM<Color_Red>(LD_ControlInfo))
{
}

// A new source needs a member in the header, a descriptor above and an entry here. One left out of
// this list would have a null Descriptor in the global pack, which Write dereferences.
TraceLogPack::EE_PACK::EE_PACK()
	: Bios(trace(LD_EE_Bios))
	, Memory(trace(LD_EE_Memory))
	, GIFtag(trace(LD_EE_GIFtag))
	, VIFcode(trace(LD_EE_VIFcode))
	, MSKPATH3(trace(LD_EE_MSKPATH3))
	, R5900(trace(LD_EE_R5900))
	, COP0(trace(LD_EE_COP0))
	, COP1(trace(LD_EE_COP1))
	, COP2(trace(LD_EE_COP2))
	, Cache(trace(LD_EE_Cache))
	, KnownHw(trace(LD_EE_KnownHw))
	, UnknownHw(trace(LD_EE_UnknownHw))
	, DMAhw(trace(LD_EE_DMAhw))
	, IPU(trace(LD_EE_IPU))
	, DMAC(trace(LD_EE_DMAC))
	, Counters(trace(LD_EE_Counters))
	, SPR(trace(LD_EE_SPR))
	, VIF(trace(LD_EE_VIF))
	, GIF(trace(LD_EE_GIF))
{
}

TraceLogPack::IOP_PACK::IOP_PACK()
	: Bios(trace(LD_IOP_Bios))
	, Memcards(trace(LD_IOP_Memcards))
	, PAD(trace(LD_IOP_PAD))
	, R3000A(trace(LD_IOP_R3000A))
	, COP2(trace(LD_IOP_COP2))
	, Memory(trace(LD_IOP_Memory))
	, KnownHw(trace(LD_IOP_KnownHw))
	, UnknownHw(trace(LD_IOP_UnknownHw))
	, DMAhw(trace(LD_IOP_DMAhw))
	, DMAC(trace(LD_IOP_DMAC))
	, Counters(trace(LD_IOP_Counters))
	, CDVD(trace(LD_IOP_CDVD))
	, MDEC(trace(LD_IOP_MDEC))
{
}

// EE and IOP are not listed because their own default constructors set them up.
TraceLogPack::TraceLogPack()
	: SIF(trace(LD_SIF))
{
}

// Defined after the descriptors, so that within this unit the names are built before the packs and
// destroyed after them.
ConsoleLogPack ConsoleLogging;
TraceLogPack TraceLogging;
