// The PlayStation BIOS's standard-output calls, gathered into lines for the IOP console
// (wexlo/emu/IOP/PsxBios.h).
#include "wexlo/emu/IOP/PsxBios.h"

#include "wexlo/ShiftJisToUnicode.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	// Neither the text nor the folding starts anew at an IOP reset: a reset only pushes the
	// unfinished line out.
	std::string s_pending;
	std::string s_last_line;
	s32 s_repeats = 0;

	constexpr int kA0 = 4, kA1 = 5, kA2 = 6, kT1 = 9;
	constexpr u32 kStringLimit = 65536;

	void Emit(const std::string& text)
	{
		if (ConsoleLogging.iopConsole.Enabled)
			ConsoleLogging.iopConsole.Write(ShiftJIS_ConvertString(text.data(), static_cast<int>(text.size())));
	}

	void EmitRepeats()
	{
		if (s_repeats <= 0)
			return;
		Emit(fmt::format("[{} more]\n", s_repeats));
		s_repeats = 0;
	}

	void WriteLine(std::string line)
	{
		if (line == s_last_line)
		{
			s_repeats++;
			return;
		}
		EmitRepeats();
		Emit(line);
		s_last_line = std::move(line);
	}

	// A guest that prints without ever ending a line must not grow the buffer without bound: a full
	// buffer goes out as one line of its own.
	void Append(char ch)
	{
		if (s_pending.size() >= PsxBiosInternal::kMaxPending)
		{
			flush_stdout(false);
			if (s_pending.size() >= PsxBiosInternal::kMaxPending)
			{
				WriteLine(std::move(s_pending));
				s_pending.clear();
			}
		}
		s_pending.push_back(ch);
	}
} // namespace

void flush_stdout(bool force)
{
	while (!s_pending.empty())
	{
		const size_t end = s_pending.find_first_of(std::string_view("\0\n", 2));
		size_t length;
		if (end != std::string::npos)
		{
			s_pending[end] = '\n';
			if (end == 0)
			{
				s_pending.erase(0, 1);
				continue;
			}
			length = end + 1;
		}
		else if (!force)
			break;
		else
			length = s_pending.size();

		WriteLine(s_pending.substr(0, length));
		s_pending.erase(0, length);
	}
	if (force)
		EmitRepeats();
}

void psxBiosReset()
{
	flush_stdout(true);
}

int psxBiosCall()
{
	const u32 key = (((psxRegs.pc >> 4) & 0xF) << 8) | (psxRegs.GPR[kT1] & 0xFF);
	const u32 a0 = psxRegs.GPR[kA0];
	const u32 a1 = psxRegs.GPR[kA1];
	switch (key)
	{
		case 0xA03:
		case 0xB35: // write(fd, buffer, count)
		{
			if (a0 != 1)
				return 0;
			// More than the exposed RAM would only read it again, or wander over the hardware
			// registers past it, one byte at a time: the count stops at one pass over the RAM.
			const u32 count = std::min(psxRegs.GPR[kA2], Ps2MemSize::ExposedIopRam);
			for (u32 i = 0; i < count; i++)
				Append(static_cast<char>(iopMemRead8(a1 + i)));
			break;
		}
		case 0xA09:
		case 0xB3B: // putc(char, fd)
			if (a1 != 1)
				return 0;
			Append(static_cast<char>(a0));
			break;
		case 0xA3C:
		case 0xB3D: // putchar(char)
			Append(static_cast<char>(a0));
			break;
		case 0xA3E:
		case 0xB3F: // puts(string)
			for (const char ch : iopMemReadString(a0, kStringLimit))
				Append(ch);
			Append('\n');
			break;
		default: return 0;
	}
	flush_stdout(false);
	return 0;
}

const std::string& PsxBiosInternal::Pending()
{
	return s_pending;
}

void PsxBiosInternal::Clear()
{
	s_pending.clear();
	s_last_line.clear();
	s_repeats = 0;
}
