// The emulator's log sources: line format, line gathering of the guest's text outputs, and the
// trace-log filters switching the trace sources.
#include "wexlo/config/Config.h"
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "wexlo/config/SourceLog.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorel::testing;

namespace
{

	// "ELF" is padded with five spaces before the colon. "Input Recording" is already longer than
	// eight columns and is written whole, not cut.
	TEST(SourceLog, WriteIndentsTheShortNameToEightColumns)
	{
		LogCapture log;
		ConsoleLogging.ELF.Write("%u sections", 12u);
		// The qualified name picks the formatting Write of the base type. An unqualified call
		// would find the guest-text Write, which gathers characters instead of formatting
		// arguments.
		ConsoleLogging.recordingConsole.ConsoleLog::Write("frame %d", 3);
		const std::string text = log.text();
		EXPECT_NE(text.find("ELF     : 12 sections\n"), std::string::npos) << text;
		EXPECT_NE(text.find("Input Recording: frame 3\n"), std::string::npos) << text;
	}

	TEST(SourceLog, GuestTextIsWrittenLineByLine)
	{
		LogCapture log;
		// A local source starts with an empty buffer and leaves the shared console sources
		// untouched; it only borrows the descriptor, which supplies the name put before each line.
		ConsoleLogFromVM<Color_Cyan> source;
		source.Descriptor = ConsoleLogging.eeConsole.Descriptor;
		source.Color = Color_Cyan;
		source.Enabled = true;

		// Without a newline nothing is logged yet: "hel" waits in the buffer for the next call.
		EXPECT_FALSE(source.Write("hel"));
		source.Write("lo\tworld\r\nsecond");
		// The tab and the carriage return are dropped and the newline sends "helloworld", so only
		// the text after it remains.
		EXPECT_EQ(source.m_buffer, "second");
		source.Write(std::string(5000, 'x'));
		// A line without a newline is sent once 4096 characters have gathered. The 6 of "second"
		// and 5000 more make 5006, of which 910 stay behind.
		EXPECT_EQ(source.m_buffer.size(), 5000u + 6 - 4096);

		const std::string text = log.text();
		EXPECT_NE(text.find("helloworld\n"), std::string::npos) << text;
		// The forced line holds "second" and 4090 of the x characters, 4096 in all, and gets its
		// own newline.
		EXPECT_NE(text.find("second" + std::string(4090, 'x') + "\n"), std::string::npos);
	}

	TEST(SourceLog, SourcesStartDisabledAndFiltersSwitchThemOneByOne)
	{
		// The loops step through the EE sources as a run of 19 starting at Bios. They depend on
		// the members lying side by side in that order, so adding or moving a source means
		// adjusting the count.
		const TraceLog* ee = &TraceLogging.EE.Bios;
		for (int i = 0; i < 19; i++)
			EXPECT_FALSE(ee[i].Enabled) << i;
		EXPECT_FALSE(TraceLogging.SIF.Enabled);
		EXPECT_FALSE(ConsoleLogging.eeConsole.Enabled);
		EXPECT_EQ(TraceLogging.EE.GIF.Descriptor->ShortName, "GIF");
		EXPECT_EQ(TraceLogging.IOP.COP2.Descriptor->ShortName, "COP2/GPU");

		WexloConfig::TraceLogFilters filters;
		filters.Enabled = true;
		filters.EE.gif = true;
		filters.EE.cache = true;
		filters.IOP.mdec = true;
		filters.SyncToConfig();

		EXPECT_TRUE(TraceLogging.EE.GIF.Enabled);
		EXPECT_TRUE(TraceLogging.IOP.MDEC.Enabled);
		// The cache source is not the filters' to switch.
		EXPECT_FALSE(TraceLogging.EE.Cache.Enabled);
		// Three filters were set, but MDEC belongs to the IOP group and the cache source is not
		// switched, which leaves GIF as the only enabled source in this run.
		int enabled = 0;
		for (int i = 0; i < 19; i++)
			enabled += ee[i].Enabled;
		EXPECT_EQ(enabled, 1);
		EXPECT_TRUE(EmuConfig.TraceLog.Enabled);

		// The opposite direction: default filters switch GIF off again, yet a cache source enabled
		// by hand stays on.
		TraceLogging.EE.Cache.Enabled = true;
		WexloConfig::TraceLogFilters().SyncToConfig();
		EXPECT_TRUE(TraceLogging.EE.Cache.Enabled);
		EXPECT_FALSE(TraceLogging.EE.GIF.Enabled);
		EXPECT_FALSE(EmuConfig.TraceLog.Enabled);
		// The sources are global and no filter resets this one, so the test must do it; other
		// tests expect every source to start disabled.
		TraceLogging.EE.Cache.Enabled = false;
	}

} // namespace

namespace
{

	// Reads the colour out of the source's type by template deduction. The parameter has no name
	// because the object itself is not looked at.
	template <ConsoleColors conColor>
	ConsoleColors printColour(const ConsoleLogFromVM<conColor>&)
	{
		return conColor;
	}

	// Expected texts of one source, compared with its descriptor by expectDescriptor.
	struct DescriptorRow
	{
		const char* shortName;
		const char* name;
		const char* description;
	};

	// Checks the texts and that the source is off, so it also fails when an earlier test left a
	// source enabled. The null check is fatal because the next lines dereference the descriptor,
	// but it only leaves this helper and the caller goes on to its next check.
	void expectDescriptor(const ConsoleLog& source, const DescriptorRow& row)
	{
		SCOPED_TRACE(row.shortName);
		ASSERT_NE(source.Descriptor, nullptr);
		EXPECT_EQ(source.Descriptor->ShortName, row.shortName);
		EXPECT_EQ(source.Descriptor->Name, row.name);
		EXPECT_EQ(source.Descriptor->Description, row.description);
		EXPECT_FALSE(source.Enabled);
	}

	TEST(SourceLog, ConsolePackHoldsItsSourcesWithTheirColours)
	{
		struct Row
		{
			// A base pointer lets plain sources and guest-text sources of different colour types
			// share one table.
			const ConsoleLog* source;
			DescriptorRow descriptor;
			ConsoleColors colour;
		};
		const ConsoleLogPack& p = ConsoleLogging;
		// Colours are given as numbers, so renumbering the enumeration fails here even when the
		// names still agree.
		const Row rows[] = {
			{&p.ELF, {"ELF", "E&LF", "Dumps detailed information for PS2 executables (ELFs)."}, ConsoleColors(7)},
			{&p.eeRecPerf,
				{"EErecPerf", "EErec &Performance",
					"Logs manual protection, split blocks, and other things that might impact performance."},
				ConsoleColors(7)},
			{&p.pgifLog, {"PGIFout", "&PGIF Console", "Shows output from pgif the emulated ps1 gpu"}, ConsoleColors(7)},
			{&p.eeConsole, {"EEout", "EE C&onsole", "Shows the game developer's logging text (EE processor)."}, ConsoleColors(8)},
			{&p.iopConsole, {"IOPout", "&IOP Console", "Shows the game developer's logging text (IOP processor)."},
				ConsoleColors(9)},
			{&p.deci2, {"DECI2", "DECI&2 Console", "Shows DECI2 debugging logs (EE processor)."}, ConsoleColors(8)},
			{&p.recordingConsole, {"Input Recording", "Input Recording Console", "Shows recording related logs and information."},
				ConsoleColors(15)},
			{&p.controlInfo,
				{"Controller Info", "Controller Info", "Shows detailed controller input values for port 1, every frame."},
				ConsoleColors(3)},
		};
		for (const Row& row : rows)
		{
			expectDescriptor(*row.source, row.descriptor);
			// This is the colour stored in the object; the one fixed in the type is compared
			// separately below.
			EXPECT_EQ(row.source->Color, row.colour) << row.descriptor.shortName;
		}

		// The guest-text sources print in their type's colour, which must be the member's.
		EXPECT_EQ(printColour(p.eeConsole), ConsoleColors(8));
		EXPECT_EQ(printColour(p.iopConsole), ConsoleColors(9));
		EXPECT_EQ(printColour(p.deci2), ConsoleColors(8));
		EXPECT_EQ(printColour(p.recordingConsole), ConsoleColors(15));
		EXPECT_EQ(printColour(p.controlInfo), ConsoleColors(3));
		// The pointer type accepts only cyan sources, so the loop compiles only while both members
		// have that type.
		for (const ConsoleLogFromVM<Color_Cyan>* source : {&p.eeConsole, &p.deci2})
			EXPECT_TRUE(source->m_buffer.empty());
	}

	// The trace sources in the order the trace-log keys switch them, each with the key that does.
	struct TraceRow
	{
		// Key inside the "EmuCore/TraceLog" section, including its group prefix.
		const char* key;
		// Points into the global pack. The address also serves as identity, as when the cache
		// source is singled out.
		const TraceLog* source;
		DescriptorRow descriptor;
	};

	// Returns the table by value; the pointers in it stay good because they refer to the global
	// pack and not to the table.
	std::vector<TraceRow> traceRows()
	{
		const TraceLogPack& t = TraceLogging;
		// The key cannot be derived from the short name: "EE.cop1" switches "FPU" and "EE.spr"
		// switches "MFIFO". Short names also repeat between the groups, such as "Bios" and
		// "HwRegs".
		return {
			{"MISC.sif", &t.SIF, {"SIF", "SIF (EE <-> IOP)", ""}},
			{"EE.bios", &t.EE.Bios, {"Bios", "Bios", "SYSCALL and DECI2 activity."}},
			{"EE.memory", &t.EE.Memory, {"Memory", "Memory", "Direct memory accesses to unknown or unmapped EE memory space."}},
			{"EE.giftag", &t.EE.GIFtag, {"GIFtags", "GIFtags", "All GIFtag parse activity; path index, tag type, etc."}},
			{"EE.vifcode", &t.EE.VIFcode, {"VIFcodes", "VIFcodes", "All VIFcode processing; command, tag style, interrupts."}},
			{"EE.mskpath3", &t.EE.MSKPATH3, {"MSKPATH3", "MSKPATH3", "All processing involved in Path3 Masking."}},
			{"EE.r5900", &t.EE.R5900,
				{"R5900", "R5900 Core", "Disasm of executing core instructions (excluding COPs and CACHE)."}},
			{"EE.cop0", &t.EE.COP0, {"COP0", "COP0", "Disasm of COP0 instructions (MMU, cpu and dma status, etc)."}},
			{"EE.cop1", &t.EE.COP1, {"FPU", "COP1/FPU", "Disasm of the EE's floating point unit (FPU) only."}},
			{"EE.cop2", &t.EE.COP2, {"VUmacro", "COP2/VUmacro", "Disasm of the EE's VU0macro co-processor instructions."}},
			{"EE.cache", &t.EE.Cache, {"Cache", "Cache", "Execution of EE cache instructions."}},
			{"EE.knownhw", &t.EE.KnownHw,
				{"HwRegs", "Hardware Regs",
					"All known hardware register accesses (very slow!); not including sub filter options below."}},
			{"EE.unknownhw", &t.EE.UnknownHw,
				{"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."}},
			{"EE.dmahw", &t.EE.DMAhw, {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."}},
			{"EE.ipu", &t.EE.IPU, {"IPU", "IPU", "IPU activity: hardware registers, decoding operations, DMA status, etc."}},
			{"EE.dmac", &t.EE.DMAC,
				{"DmaCtrl", "DMA Controller", "Actual data transfer logs, bus right arbitration, stalls, etc."}},
			{"EE.counters", &t.EE.Counters,
				{"Counters", "Counters", "Tracks all EE counters events and some counter register activity."}},
			{"EE.spr", &t.EE.SPR, {"MFIFO", "Scratchpad MFIFO", "Scratchpad's MFIFO activity."}},
			{"EE.vif", &t.EE.VIF, {"VIF", "VIF", "Dumps various VIF and VIFcode processing data."}},
			{"EE.gif", &t.EE.GIF, {"GIF", "GIF", "Dumps various GIF and GIFtag parsing data."}},
			{"IOP.bios", &t.IOP.Bios, {"Bios", "Bios", "SYSCALL and IRX activity."}},
			{"IOP.memcards", &t.IOP.Memcards,
				{"Memorycards", "Memorycards", "Memorycard reads, writes, erases, terminators, and other processing."}},
			{"IOP.pad", &t.IOP.PAD, {"Pad", "Pad", "Gamepad activity on the SIO."}},
			{"IOP.r3000a", &t.IOP.R3000A,
				{"R3000A", "R3000A Core", "Disasm of executing core instructions (excluding COPs and CACHE)."}},
			{"IOP.cop2", &t.IOP.COP2, {"COP2/GPU", "COP2", "Disasm of the IOP's GPU co-processor instructions."}},
			{"IOP.memory", &t.IOP.Memory,
				{"Memory", "Memory", "Direct memory accesses to unknown or unmapped IOP memory space."}},
			{"IOP.knownhw", &t.IOP.KnownHw,
				{"HwRegs", "Hardware Regs", "All known hardware register accesses, not including the sub-filters below."}},
			{"IOP.unknownhw", &t.IOP.UnknownHw,
				{"UnknownRegs", "Unknown Regs", "Logs only unknown, unmapped, or unimplemented register accesses."}},
			{"IOP.dmahw", &t.IOP.DMAhw, {"DmaRegs", "DMA Regs", "Logs only DMA-related registers."}},
			{"IOP.dmac", &t.IOP.DMAC, {"DmaCtrl", "DMA Controller", "Actual DMA event processing and data transfer logs."}},
			{"IOP.counters", &t.IOP.Counters,
				{"Counters", "Counters", "Tracks all IOP counters events and some counter register activity."}},
			{"IOP.cdvd", &t.IOP.CDVD, {"CDVD", "CDVD", "Detailed logging of CDVD hardware."}},
			{"IOP.mdec", &t.IOP.MDEC, {"MDEC", "MDEC", "Detailed logging of the Motion (FMV) Decoder hardware unit."}},
		};
	}

	TEST(SourceLog, TracePackHoldsItsSourcesInGrey)
	{
		for (const TraceRow& row : traceRows())
		{
			expectDescriptor(*row.source, row.descriptor);
			// The key is printed because the short name would not tell an EE source from its IOP
			// namesake.
			EXPECT_EQ(row.source->Color, ConsoleColors(7)) << row.key;
		}
	}

	TEST(SourceLog, EachTraceKeySwitchesExactlyItsOwnSource)
	{
		// Both loops below must walk this one vector, since a row is recognised as the switched
		// one by its address. A second call to traceRows would make every comparison false.
		const std::vector<TraceRow> rows = traceRows();
		// Running with the cache source off and then on shows that the filters neither enable nor
		// disable it.
		for (const bool cacheWasOn : {false, true})
		{
			for (const TraceRow& on : rows)
			{
				SCOPED_TRACE(std::string(on.key) + (cacheWasOn ? " (cache source on)" : ""));
				TraceLogging.EE.Cache.Enabled = cacheWasOn;
				// A new store for each pass holds a single key, so nothing carries over from the
				// previous one. The overall Enabled flag is not set, and the source is still
				// expected to switch on.
				MemorySettingsInterface si;
				si.SetBoolValue("EmuCore/TraceLog", on.key, true);
				WexloConfig::TraceLogFilters filters;
				{
					SettingsLoadWrapper wrap(si);
					filters.LoadSave(wrap);
				}
				filters.SyncToConfig();
				for (const TraceRow& row : rows)
				{
					// The cache source belongs to the emulator: the filters never switch it.
					const bool expected = (row.source == &TraceLogging.EE.Cache) ? cacheWasOn : (&row == &on);
					// With "EE.gif" set, only the GIF row expects true. With "EE.cache" set, no
					// source changes and the cache row still expects its earlier state.
					EXPECT_EQ(row.source->Enabled, expected) << row.key;
				}
			}
		}
		// The last pass leaves "IOP.mdec" enabled in the global pack. Default filters clear it,
		// and the cache source needs its own reset.
		WexloConfig::TraceLogFilters().SyncToConfig();
		TraceLogging.EE.Cache.Enabled = false;
	}

	TEST(SourceLog, GuestTextKeepsEveryCharacterFromSpaceUp)
	{
		LogCapture log;
		ConsoleLogFromVM<Color_Yellow> source;
		// Enabled is left at its default here, and the line is still expected in the log.
		source.Descriptor = ConsoleLogging.iopConsole.Descriptor;
		source.Color = Color_Yellow;
		// 0x1F and the other control characters go; the space, 0x7F and bytes above 0x7F stay.
		source.Write("a b\x1f"
					 "c\x7f\xc3\xa9~\x01\x1b"
					 "d\n");
		// The literal above is split after \x1f and \x1b because the letters c and d are hex
		// digits and would otherwise become part of the escape.
		EXPECT_TRUE(source.m_buffer.empty());
		EXPECT_NE(log.text().find("a bc\x7f\xc3\xa9~d\n"), std::string::npos);
	}

} // namespace
