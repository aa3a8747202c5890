// Named log sources of the emulated machine: console sources for its text outputs and trace
// sources its EE, IOP and SIF code test before writing a line. The trace-log settings switch them.
#pragma once

#include "common/Console.h"

#include <string>

struct LogDescriptor
{
	std::string ShortName;
	std::string Name;
	std::string Description;
};

struct ConsoleLog
{
	const LogDescriptor* Descriptor;
	ConsoleColors Color;
	bool Enabled;

	// One line prefixed by the short name padded to eight columns; callers test Enabled first.
	[[gnu::format(printf, 2, 3)]] bool Write(const char* fmt, ...) const;
};

// Trace sources share the console sources' shape.
using TraceLog = ConsoleLog;

// Sources fed by the guest's own text output: characters are gathered into lines.
template <ConsoleColors conColor>
struct ConsoleLogFromVM : ConsoleLog
{
	std::string m_buffer;

	bool Write(std::string_view text);
};

extern template struct ConsoleLogFromVM<Color_Cyan>;
extern template struct ConsoleLogFromVM<Color_Yellow>;
extern template struct ConsoleLogFromVM<Color_StrongMagenta>;
extern template struct ConsoleLogFromVM<Color_Red>;

struct ConsoleLogPack
{
	ConsoleLog ELF;
	ConsoleLog eeRecPerf;
	ConsoleLog pgifLog;
	ConsoleLogFromVM<Color_Cyan> eeConsole;
	ConsoleLogFromVM<Color_Yellow> iopConsole;
	ConsoleLogFromVM<Color_Cyan> deci2;
	ConsoleLogFromVM<Color_StrongMagenta> recordingConsole;
	ConsoleLogFromVM<Color_Red> controlInfo;

	ConsoleLogPack();
};

struct TraceLogPack
{
	TraceLog SIF;

	struct EE_PACK
	{
		TraceLog Bios;
		TraceLog Memory;
		TraceLog GIFtag;
		TraceLog VIFcode;
		TraceLog MSKPATH3;
		TraceLog R5900;
		TraceLog COP0;
		TraceLog COP1;
		TraceLog COP2;
		TraceLog Cache;
		TraceLog KnownHw;
		TraceLog UnknownHw;
		TraceLog DMAhw;
		TraceLog IPU;
		TraceLog DMAC;
		TraceLog Counters;
		TraceLog SPR;
		TraceLog VIF;
		TraceLog GIF;

		EE_PACK();
	} EE;

	struct IOP_PACK
	{
		TraceLog Bios;
		TraceLog Memcards;
		TraceLog PAD;
		TraceLog R3000A;
		TraceLog COP2;
		TraceLog Memory;
		TraceLog KnownHw;
		TraceLog UnknownHw;
		TraceLog DMAhw;
		TraceLog DMAC;
		TraceLog Counters;
		TraceLog CDVD;
		TraceLog MDEC;

		IOP_PACK();
	} IOP;

	TraceLogPack();
};

extern ConsoleLogPack ConsoleLogging;
extern TraceLogPack TraceLogging;
