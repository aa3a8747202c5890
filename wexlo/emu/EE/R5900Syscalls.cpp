// The BIOS system calls the EE observes before it raises the system-call exception: the GS video
// mode, the debugger's pause at the entry point, the thread list's place for the debugger, the
// extended RAM's size, the OSD parameters, the guest's formatted print and the debug-message
// interface (DECI2).
//
// The guest's print is formatted by a formatter of our own over guest values: a guest never hands
// a format string or a pointer to the host's formatter, and its strings are read through the bounded
// RAM accessors.
#include "wexlo/emu/EE/R5900.h"

#include "common/Console.h"
#include "wexlo/debugger/breakpoints/Breakpoints.h"
#include "wexlo/emu/DebugPauseOnEntry.h"
#include "wexlo/ShiftJisToUnicode.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/GuestMemory.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Memory.h"

#include <cstring>
#include <string>
#include <string_view>

// Runs ahead of a guest system call: cpuSyscallHooks takes the call number from GPR 3 and hands a
// handful of calls to helpers that read their arguments from GPR 4 upward. Some helpers only
// watch, some rewrite the guest's registers so that the BIOS goes on with other values, and the
// ones that answer the call themselves make the hook return true. The OSD helpers share the
// AllowParams flags, which cpuReset sets and which decide whether host or BIOS values win. The
// DECI2 state below lasts from an open call to later sends, until a close or Deci2Reset.
u32 deci2Address = 0;
u32 deci2Handler = 0;
// Holds at most 255 message characters and their terminator; the send call clamps its length to
// match.
char deci2Buffer[256] = {};

namespace
{
	// Takes the low 32 bits of a register, so a sign-extended 64-bit argument of -1 reads as
	// 0xFFFFFFFF.
	u32 Arg(int reg)
	{
		return cpuRegs.GPR[reg].UL[0];
	}

	// Drops the success flag of the read. The value starts at 0, so a read that stores nothing
	// yields 0.
	u32 ReadWord(u32 addr)
	{
		u32 v = 0;
		eeGuestRead32(addr, v);
		return v;
	}

	void ToEEConsole(std::string_view text)
	{
		if (ConsoleLogging.eeConsole.Enabled)
			ConsoleLogging.eeConsole.Write(text);
	}

	// ---- call 2: the GS CRT set-up -------------------------------------------------------------

	struct CrtMode
	{
		u8 value;
		GS_VideoMode mode;
		const char* text;
	};

	// The first entry with a matching value wins, so values must stay unique; their order does not
	// matter otherwise.
	constexpr CrtMode kCrtModes[] = {
		{0, GS_VideoMode::NTSC, "NTSC 640x448 @ 59.940 (59.82)"},
		{2, GS_VideoMode::NTSC, "NTSC 640x448 @ 59.940 (59.82)"},
		{1, GS_VideoMode::PAL, "PAL  640x512 @ 50.000 (49.76)"},
		{3, GS_VideoMode::PAL, "PAL  640x512 @ 50.000 (49.76)"},
		{26, GS_VideoMode::VESA, "VESA 640x480 @ 59.940"},
		{27, GS_VideoMode::VESA, "VESA 640x480 @ 72.809"},
		{28, GS_VideoMode::VESA, "VESA 640x480 @ 75.000"},
		{29, GS_VideoMode::VESA, "VESA 640x480 @ 85.008"},
		{42, GS_VideoMode::VESA, "VESA 800x600 @ 56.250"},
		{43, GS_VideoMode::VESA, "VESA 800x600 @ 60.317"},
		{44, GS_VideoMode::VESA, "VESA 800x600 @ 72.188"},
		{45, GS_VideoMode::VESA, "VESA 800x600 @ 75.000"},
		{46, GS_VideoMode::VESA, "VESA 800x600 @ 85.061"},
		{59, GS_VideoMode::VESA, "VESA 1024x768 @ 60.004"},
		{60, GS_VideoMode::VESA, "VESA 1024x768 @ 70.069"},
		{61, GS_VideoMode::VESA, "VESA 1024x768 @ 75.029"},
		{62, GS_VideoMode::VESA, "VESA 1024x768 @ 84.997"},
		{74, GS_VideoMode::VESA, "VESA 1280x1024 @ 63.981"},
		{75, GS_VideoMode::VESA, "VESA 1280x1024 @ 79.976"},
		{80, GS_VideoMode::SDTV_480P, "SDTV   720x480 @ 59.94"},
		{81, GS_VideoMode::HDTV_1080I, "HDTV 1920x1080 @ 60.00"},
		{82, GS_VideoMode::HDTV_720P, "HDTV  1280x720 @ ??.???"},
		{83, GS_VideoMode::SDTV_576P, "SDTV   768x576 @ ??.???"},
		{84, GS_VideoMode::HDTV_1080P, "HDTV 1920x1080 @ ??.???"},
		{114, GS_VideoMode::DVD_NTSC, "DVD NTSC 640x448 @ ??.???"},
		{130, GS_VideoMode::DVD_NTSC, "DVD NTSC 640x448 @ ??.???"},
		{115, GS_VideoMode::DVD_PAL, "DVD PAL 720x480 @ ??.???"},
		{131, GS_VideoMode::DVD_PAL, "DVD PAL 720x480 @ ??.???"},
	};

	// GPR 4 bit 0 chooses interlace, the low byte of GPR 5 the mode, and GPR 6 bit 0 frame or
	// field, which is only logged here.
	void SetGsCrt()
	{
		gsIsInterlaced = Arg(4) & 1;
		const u8 value = static_cast<u8>(Arg(5));
		GS_VideoMode mode = GS_VideoMode::Unknown;
		const char* text = "Unknown";
		bool found = false;
		for (const CrtMode& m : kCrtModes)
		{
			if (m.value == value)
			{
				mode = m.mode;
				text = m.text;
				found = true;
				break;
			}
		}
		if (!found)
			Console.Error("Mode %x is not supported. Report me upstream", value);
		// Reached for a value outside the table too, which sets the mode to Unknown rather than
		// keeping the previous one.
		gsSetVideoMode(mode);
		Console.Warning("Set GS CRTC configuration. %s %s (%s)", text, (Arg(4) & 1) ? "Interlaced" : "Progressive",
			(Arg(6) & 1) ? "FRAME" : "FIELD");
	}

	// ---- calls 34 and 41: where the BIOS keeps its thread list ---------------------------------

	void FindThreadList()
	{
		// Nonzero means the search has already ended, with an address or with the failure mark, so
		// the scan runs once however often the calls come.
		if (CurrentBiosInformation.eeThreadListAddr != 0)
			return;
		for (u32 addr = 0x80000000; addr <= 0x80004FFC; addr += 4)
		{
			u32 w0, w1, w2;
			if (!eeGuestRead32(addr, w0) || w0 != 0xAC420000)
				continue;
			// The pattern is the word 0xAC420000 followed by two zero words; a partial match only
			// moves the scan on by one word.
			if (!eeGuestRead32(addr + 4, w1) || !eeGuestRead32(addr + 8, w2) || w1 != 0 || w2 != 0)
				continue;
			// The low half of the word 24 bytes past the match is added unsigned to a fixed base:
			// 0x1234 there gives 0x8001122C.
			CurrentBiosInformation.eeThreadListAddr = 0x8000FFF8 + (ReadWord(addr + 24) & 0xFFFF);
			Console.WriteLn("BIOS: Successfully found the instruction pattern. Assuming the thread list is here: %0x",
				CurrentBiosInformation.eeThreadListAddr);
			return;
		}
		// The failure mark is nonzero on purpose: it makes the check at the top stop a new scan
		// and a repeated warning.
		CurrentBiosInformation.eeThreadListAddr = 0xFFFFFFFF;
		Console.Warning("BIOS Warning: Unable to get a thread list offset. The debugger thread and stack frame views "
						"will not be functional.");
	}

	// ---- calls 74, 75, 110, 111: the OSD parameters ---------------------------------------------

	void SetOsdConfigParam()
	{
		// Once the guest has set its own parameters, GetOsdConfigParam steps aside and leaves
		// later reads to the BIOS.
		AllowParams1 = true;
	}

	// Supplies the configured parameters for the first read only. It stores them at the guest's
	// pointer and then changes the call number in GPR 3, while the hook still returns false.
	void GetOsdConfigParam()
	{
		if (NoOSD || AllowParams1)
			return;
		ReadOSDConfigParames();
		eeGuestWrite32(Arg(4), static_cast<u32>(configParams1));
		// Turned into the set call, so that the BIOS keeps what was read.
		if (cpuRegs.GPR[3].SL[0] < 0)
			cpuRegs.GPR[3].SD[0] = -74;
		else
			cpuRegs.GPR[3].UC[0] = 74;
		// The hook has already dispatched this call as a get, so the flag that a real set call
		// would raise is raised here.
		SetOsdConfigParam();
	}

	// Gathers the guest's writes in configParams2 until one call starts at offset 0 with at least
	// four bytes; from then on both call 110 and call 111 pass through untouched.
	void SetOsdConfigParam2()
	{
		if (AllowParams2)
			return;
		ReadOSDConfigParames();
		const u32 src = Arg(4);
		const u32 n = Arg(5);
		const u32 o = Arg(6);
		// Raised before the copy, yet this call still stores its bytes, as the flag was tested on
		// entry.
		if (o == 0 && n > 3)
			AllowParams2 = true;
		if (n == 0 || o >= 4)
			return;
		// Stays within the four stored bytes: a count of 8 at offset 2 writes bytes 2 and 3 only.
		// The offset is below 4 here, so the sum cannot wrap before the bound stops it.
		for (u32 i = 0; i < n && o + i < 4; i++)
		{
			u8 b;
			if (!eeGuestRead8(src + i, b))
				break;
			configParams2[o + i] = b;
		}
	}

	// Returns true when the answer was written here, and false to leave the call to the BIOS.
	bool GetOsdConfigParam2()
	{
		if (NoOSD || AllowParams2)
			return false;
		ReadOSDConfigParames();
		const u32 dst = Arg(4);
		const u32 n = Arg(5);
		const u32 o = Arg(6);
		if (static_cast<u64>(n) + o > 2)
			Console.Warning("Warning: GetOsdConfigParam2 Reading extended language/version configs, may be incorrect!");
		for (u32 i = 0; i < n; i++)
		{
			// Summed in 64 bits: offset 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits and return a
			// stored byte where a zero belongs.
			const u64 pos = static_cast<u64>(o) + i;
			if (!eeGuestWrite8(dst + i, pos < 4 ? configParams2[pos] : 0))
				break;
		}
		return true;
	}

	// ---- call 117: the guest's formatted print --------------------------------------------------

	constexpr size_t kPrintBuffer = 2048;
	// Arguments come from GPR 5 to GPR 11, after the format pointer in GPR 4; none are fetched
	// from the stack.
	constexpr int kPrintArgs = 7;

	// Builds at most kPrintBuffer - 1 characters; everything beyond is dropped.
	class GuestFormatter
	{
	public:
		explicit GuestFormatter(u32 format)
			: m_format(format)
		{
		}

		std::string Run()
		{
			while (!Full())
			{
				const int c = FormatChar();
				if (c < 0)
					break;
				if (c != '%')
				{
					Put(static_cast<char>(c));
					continue;
				}
				Conversion();
			}
			return m_out;
		}

	private:
		// A precision of -1 means none was given, which differs from 0: zero prints as "0" with
		// the first and as nothing with the second.
		struct Spec
		{
			bool left = false, plus = false, space = false, alt = false, zero = false;
			int width = 0;
			int precision = -1;
			int length = 0; // 0 none, 1 h, 2 hh
		};

		bool Full() const { return m_out.size() >= kPrintBuffer - 1; }
		// Cannot underflow, because each append to m_out is cut to this room and the size never
		// passes kPrintBuffer - 1.
		size_t Room() const { return kPrintBuffer - 1 - m_out.size(); }

		void Put(char c)
		{
			if (!Full())
				m_out.push_back(c);
		}

		void Put(std::string_view text) { m_out.append(text.substr(0, std::min(text.size(), Room()))); }

		void Pad(char c, size_t n) { m_out.append(std::min(n, Room()), c); }

		// The next format character, or -1 at its NUL or outside RAM.
		int FormatChar()
		{
			u8 c;
			if (!eeGuestRead8(m_format + m_pos, c) || c == 0)
				return -1;
			m_pos++;
			return c;
		}

		int PeekChar()
		{
			u8 c;
			if (!eeGuestRead8(m_format + m_pos, c) || c == 0)
				return -1;
			return c;
		}

		// Once the registers run out this fails for good, and the conversion that asked is printed
		// as written.
		bool NextArg(u32& value)
		{
			if (m_arg >= kPrintArgs)
				return false;
			value = cpuRegs.GPR[5 + m_arg].UL[0];
			m_arg++;
			return true;
		}

		// A number written in the format, kept within what the buffer can hold.
		int Number()
		{
			int n = 0;
			for (int c = PeekChar(); c >= '0' && c <= '9'; c = PeekChar())
			{
				m_pos++;
				// Digits past the limit are still consumed but no longer added, so n peaks at
				// 20479 and cannot overflow before the final clamp.
				if (n < static_cast<int>(kPrintBuffer))
					n = n * 10 + (c - '0');
			}
			return std::min(n, static_cast<int>(kPrintBuffer));
		}

		void Conversion()
		{
			// Run has already consumed the '%', so the conversion's text begins one character
			// back.
			const u32 start = m_pos - 1;
			Spec spec;
			for (bool flags = true; flags;)
			{
				switch (PeekChar())
				{
					case '-': spec.left = true; break;
					case '+': spec.plus = true; break;
					case ' ': spec.space = true; break;
					case '#': spec.alt = true; break;
					case '0': spec.zero = true; break;
					// The continue skips the advance below, leaving the first character that is
					// not a flag for the width.
					default: flags = false; continue;
				}
				m_pos++;
			}
			bool args_ok = true;
			if (PeekChar() == '*')
			{
				m_pos++;
				u32 w;
				if (NextArg(w))
				{
					const s32 sw = static_cast<s32>(w);
					if (sw < 0)
						spec.left = true;
					// Widened to 64 bits because the lowest 32-bit value has no positive
					// counterpart. A width of -8 becomes left alignment in 8 columns.
					const s64 mag = sw < 0 ? -static_cast<s64>(sw) : sw;
					spec.width = static_cast<int>(std::min<s64>(mag, kPrintBuffer));
				}
				else
				{
					args_ok = false;
				}
			}
			else
			{
				spec.width = Number();
			}
			if (PeekChar() == '.')
			{
				m_pos++;
				if (PeekChar() == '*')
				{
					m_pos++;
					u32 p;
					if (NextArg(p))
					{
						const s32 sp = static_cast<s32>(p);
						spec.precision = sp < 0 ? -1 : static_cast<int>(std::min<s32>(sp, kPrintBuffer));
					}
					else
					{
						args_ok = false;
					}
				}
				else
				{
					// A dot with no digits after it gives precision 0, not "none".
					spec.precision = Number();
				}
			}
			// Guest longs are 32 bits: l, ll, j, z and t change nothing; h and hh narrow the value.
			for (int c = PeekChar(); c == 'h' || c == 'l' || c == 'j' || c == 'z' || c == 't'; c = PeekChar())
			{
				m_pos++;
				if (c == 'h')
					spec.length = std::min(spec.length + 1, 2);
			}
			const int conv = FormatChar();
			if (conv < 0)
			{
				Literal(start);
				return;
			}
			if (conv == '%')
			{
				Put('%');
				return;
			}
			// FormatChar never returns 0, which strchr would otherwise match against the list's
			// terminator.
			if (!std::strchr("diuxXocsp", conv))
			{
				// %n and whatever this formatter does not know are shown as written.
				Literal(start);
				return;
			}
			u32 value;
			// A register already taken by '*' stays used even when the conversion falls back to
			// literal text.
			if (!args_ok || !NextArg(value))
			{
				Literal(start);
				return;
			}
			switch (conv)
			{
				case 'd':
				case 'i': Signed(spec, value); break;
				case 'u': Unsigned(spec, value, 10, false, ""); break;
				// An octal '#' always shows a leading zero, even for a zero with precision 0.
				case 'o': Unsigned(spec, value, 8, false, spec.alt ? "0" : ""); break;
				case 'x': Unsigned(spec, value, 16, false, (spec.alt && value) ? "0x" : ""); break;
				case 'X': Unsigned(spec, value, 16, true, (spec.alt && value) ? "0X" : ""); break;
				case 'p':
				{
					Spec p = spec;
					// Without a precision a null pointer still shows as 0x0, and the zero flag
					// keeps its effect.
					p.precision = -1;
					Unsigned(p, value, 16, false, "0x");
					break;
				}
				// Built with an explicit length, so a zero character is still put out as one
				// character.
				case 'c': Field(spec, "", std::string(1, static_cast<char>(value)), false); break;
				case 's':
				{
					// The precision bounds the read itself, so "%.3s" also works on three
					// characters with no terminator.
					const size_t limit = spec.precision < 0 ? kPrintBuffer : static_cast<size_t>(spec.precision);
					Field(spec, "", eeGuestReadString(value, limit), false);
					break;
				}
			}
		}

		// The conversion's characters from its '%' up to where the reading stopped.
		void Literal(u32 start)
		{
			for (u32 i = start; i < m_pos; i++)
			{
				u8 c;
				if (!eeGuestRead8(m_format + i, c))
					break;
				Put(static_cast<char>(c));
			}
		}

		static u32 Narrow(const Spec& spec, u32 v)
		{
			if (spec.length == 1)
				return static_cast<u16>(v);
			if (spec.length == 2)
				return static_cast<u8>(v);
			return v;
		}

		static std::string Digits(u32 v, u32 base, bool upper)
		{
			const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
			std::string d;
			// Runs at least once, so that 0 yields one digit.
			do
			{
				d.insert(d.begin(), set[v % base]);
				v /= base;
			} while (v);
			return d;
		}

		void Signed(const Spec& spec, u32 raw)
		{
			s32 v = static_cast<s32>(raw);
			if (spec.length == 1)
				v = static_cast<s16>(raw);
			else if (spec.length == 2)
				v = static_cast<s8>(raw);
			// Negated as unsigned, so -2147483648 gives 2147483648 with no signed overflow.
			const u32 mag = v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
			const char* sign = v < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
			Number(spec, sign, mag, 10, false);
		}

		void Unsigned(const Spec& spec, u32 raw, u32 base, bool upper, const char* prefix)
		{
			Number(spec, prefix, Narrow(spec, raw), base, upper);
		}

		void Number(const Spec& spec, const char* prefix, u32 v, u32 base, bool upper)
		{
			std::string digits = (spec.precision == 0 && v == 0) ? std::string() : Digits(v, base, upper);
			// Precision counts digits without the sign: 42 at precision 5 becomes 00042.
			if (spec.precision > 0 && digits.size() < static_cast<size_t>(spec.precision))
				digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
			// An octal '#' is satisfied by a leading zero of the precision.
			std::string_view pre = prefix;
			// For example, "%#.3o" of 8 has the digits 010 and needs no prefix, while "%#.0o" of 0
			// has no digits and keeps it.
			if (pre == "0" && !digits.empty() && digits[0] == '0')
				pre = "";
			// Left alignment or an explicit precision cancels the zero flag.
			Field(spec, pre, digits, spec.zero && !spec.left && spec.precision < 0);
		}

		// Zeros go between prefix and digits but spaces go before both: -42 in width 6 is "-00042"
		// with zero padding and "   -42" without.
		void Field(const Spec& spec, std::string_view prefix, std::string_view body, bool zero_pad)
		{
			const size_t len = prefix.size() + body.size();
			const size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > len ? spec.width - len : 0;
			if (spec.left)
			{
				Put(prefix);
				Put(body);
				Pad(' ', pad);
			}
			else if (zero_pad)
			{
				Put(prefix);
				Pad('0', pad);
				Put(body);
			}
			else
			{
				Pad(' ', pad);
				Put(prefix);
				Put(body);
			}
		}

		u32 m_format;
		u32 m_pos = 0;
		int m_arg = 0;
		std::string m_out;
	};

	void GuestPrint()
	{
		// Tested before formatting, so a disabled console costs no guest reads.
		if (!ConsoleLogging.eeConsole.Enabled)
			return;
		ToEEConsole(GuestFormatter(Arg(4)).Run());
	}

	// ---- call 124: DECI2 ------------------------------------------------------------------------

	// The message of a send request: copied from where the request's data pointer leads, by the DMA
	// controller's translation, or through the virtual map when that has no memory there.
	void CopyRequestMessage(u32 data, size_t length)
	{
		size_t n = 0;
		size_t available = 0;
		bool zero = false;
		if (const u8* host = eeDmaReadPtr(data, available, zero))
		{
			// The text follows 12 bytes of header. A run that ends sooner cuts the message short,
			// and one of 12 bytes or fewer leaves it empty.
			if (available > 12)
			{
				n = std::min(length, available - 12);
				std::memcpy(deci2Buffer, host + 12, n);
			}
		}
		else if (!zero)
		{
			for (; n < length; n++)
			{
				u8 c;
				if (!eeGuestRead8(data + 12 + static_cast<u32>(n), c))
					break;
				deci2Buffer[n] = static_cast<char>(c);
			}
		}
		deci2Buffer[n] = '\0';
	}

	void Deci2Call()
	{
		const u32 function = Arg(4);
		const u32 block = Arg(5);
		switch (function)
		{
			case 1:
				if (block)
				{
					// Remembers a guest address, not a copy: each later send reads the request's
					// fields afresh from there.
					deci2Address = ReadWord(block + 4);
					deci2Handler = ReadWord(block + 8);
				}
				else
				{
					deci2Handler = 0;
					Console.Warning("Deci2Call.Open > NULL address ignored.");
				}
				break;
			case 2:
				deci2Address = 0;
				deci2Handler = 0;
				break;
			case 3:
				if (deci2Address)
				{
					const u32 length = ReadWord(deci2Address + 4);
					if (length > 12)
					{
						// The request's length counts the 12 header bytes: 20 copies 8 characters,
						// and 300 is cut from 288 to 255.
						CopyRequestMessage(ReadWord(deci2Address + 16), std::min<u32>(length - 12, 255));
						ToEEConsole(ShiftJIS_ConvertString(deci2Buffer));
					}
					// Cleared even when the request was too short to print; only a missing address
					// skips it.
					eeGuestWrite32(deci2Address + 12, 0);
				}
				break;
			case 16:
			{
				const std::string text = eeGuestReadString(ReadWord(block), kPrintBuffer);
				ToEEConsole(ShiftJIS_ConvertString(text.c_str()));
				break;
			}
			default: break;
		}
	}
} // namespace

// Returns true when the call has been answered here, and false when it is to go on, perhaps with
// registers a helper changed.
bool cpuSyscallHooks()
{
	R5900Internal::EventsForHooks().syscall_hooks++;
	const u32 raw = cpuRegs.GPR[3].UL[0];
	// Negative numbers name the same calls: 0xFFFFFFB5 is -75 and gives 75. Only the low byte
	// counts, so 258 would be taken as call 2.
	const u8 call = static_cast<u8>(static_cast<s32>(raw) < 0 ? 0u - raw : raw);
	switch (call)
	{
		case 2: SetGsCrt(); break;
		case 7:
			if (DebugPauseOnEntry::m_pause_on_entry)
			{
				CBreakPoints::AddBreakPoint(BREAKPOINT_EE, Arg(4), true, true, false);
				// Cleared after one use, so later calls of this kind set no further breakpoint.
				DebugPauseOnEntry::m_pause_on_entry = false;
			}
			break;
		case 13: Console.Warning("A tlb refill handler is set. New handler %x", Arg(5)); break;
		case 34:
		case 41: FindThreadList(); break;
		case 60:
			if (memGetExtraMemMode() && Arg(5) == 0xFFFFFFFF)
				cpuRegs.GPR[5].UD[0] = Ps2MemSize::ExposedRam - Arg(6);
			break;
		case 74: SetOsdConfigParam(); break;
		case 75: GetOsdConfigParam(); break;
		case 110: SetOsdConfigParam2(); break;
		case 111: return GetOsdConfigParam2();
		case 117: GuestPrint(); break;
		case 124: Deci2Call(); break;
		case 127:
			if (memGetExtraMemMode())
			{
				cpuRegs.GPR[2].UL[0] = Ps2MemSize::ExposedRam;
				return true;
			}
			break;
		default: break;
	}
	return false;
}

// Part of cpuReset, so that a send after a reset cannot follow a request address from the earlier
// run.
void Deci2Reset()
{
	deci2Address = 0;
	deci2Handler = 0;
	std::memset(deci2Buffer, 0, sizeof(deci2Buffer));
}
