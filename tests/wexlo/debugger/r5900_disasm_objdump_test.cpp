// The EE disassembler against Debian's MIPS cross disassembler for the R5900: both sides reduced to a
// mnemonic, a dest mask and operands by bank and number, compared wherever the cross tool decodes the
// word. Where the two differ by design the difference falls in one of the known classes below; any
// other difference fails.
#include "wexlo/debugger/R5900Disassembler.h"
#include "wexlo/debugger/disasm/R5900Disasm.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	// A line reduced to what both tools must agree on.
	struct Insn
	{
		// In lower case and without the dest mask, which is split off into dest for COP2 words
		// only. The operands are in the form Canonical gives, such as "r4", "#16" or "vf3x".
		std::string mnemonic;
		std::string dest;
		std::vector<std::string> operands;

		bool operator==(const Insn&) const = default;
	};

	std::string Describe(const Insn& i)
	{
		std::string s = i.mnemonic + (i.dest.empty() ? "" : "." + i.dest);
		for (size_t k = 0; k < i.operands.size(); k++)
			s += (k ? "," : " ") + i.operands[k];
		return s;
	}

	std::string Lower(std::string s)
	{
		// The cast to unsigned char is needed because tolower is undefined for negative values
		// other than EOF.
		for (char& c : s)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		return s;
	}

	// An empty string counts as a mask too. Canonical relies on this to accept a register name
	// that has nothing after it.
	bool IsMask(const std::string& s)
	{
		return s.find_first_not_of("xyzw") == std::string::npos;
	}

	bool IsCop2(u32 word)
	{
		return (word >> 26) == 18;
	}

	// The table must have 32 entries. The first match wins, and -1 means the name is not in it.
	int IndexIn(const char* const* table, const std::string& name)
	{
		for (int i = 0; i < 32; i++)
		{
			if (name == table[i])
				return i;
		}
		return -1;
	}

	// Blanks are dropped wherever they stand. An empty operand between two commas is kept, but not
	// one at the end, so an empty text gives no operands at all.
	std::vector<std::string> SplitOperands(const std::string& text)
	{
		std::vector<std::string> out;
		std::string token;
		for (char c : text)
		{
			if (c == ',')
			{
				out.push_back(token);
				token.clear();
			}
			else if (c != ' ' && c != '\t')
			{
				token += c;
			}
		}
		if (!token.empty())
			out.push_back(token);
		return out;
	}

	// "off(base)" gives the offset and the base, "(vi02++)" and "(--vi02)" the register, and what follows
	// the parenthesis (the disassembler's dest after an integer load) stays with the base.
	void PushOperand(std::vector<std::string>& out, std::string token)
	{
		if (token.rfind("->", 0) == 0)
			token = token.substr(2);
		// "16(sp)" becomes "16" and "sp", "(--vi02)" becomes "vi02" alone, and "0(vi02)xy" becomes
		// "0" and "vi02xy". A token without a proper pair of parentheses goes through unchanged.
		const size_t open = token.find('(');
		const size_t close = token.find(')');
		if (open == std::string::npos || close == std::string::npos || close < open)
		{
			out.push_back(token);
			return;
		}
		if (open > 0)
			out.push_back(token.substr(0, open));
		std::string inner = token.substr(open + 1, close - open - 1);
		inner.erase(std::remove(inner.begin(), inner.end(), '+'), inner.end());
		inner.erase(std::remove(inner.begin(), inner.end(), '-'), inner.end());
		out.push_back(inner + token.substr(close + 1));
	}

	std::optional<long long> Integer(const std::string& token)
	{
		// The sign is matched apart from the digits, so that a negative hexadecimal such as
		// "-0x10" is read as -16.
		static const std::regex number("^(-?)(0x[0-9a-fA-F]+|[0-9]+)$");
		std::smatch m;
		if (!std::regex_match(token, m, number))
			return std::nullopt;
		const long long magnitude = std::stoll(m[2].str(), nullptr, 0);
		return m[1].length() ? -magnitude : magnitude;
	}

	// One operand by bank and number: r (general), c0_ (COP0), f, fcr, vf, vi, with a component suffix
	// kept unless it only repeats the dest mask; integers as "#" and their decimal value.
	std::string Canonical(std::string token, const std::string& mnemonic, const std::string& dest, size_t index, bool ours)
	{
		// The cross tool marks registers with "$"; here it only precedes the hexadecimal of a target.
		const bool marked = !token.empty() && token[0] == '$';
		// Remembered before it is removed: for the cross tool "$4" is register 4 and "4" the
		// number 4, and without the mark the two would look alike.
		if (marked)
			token = token.substr(1);
		if (auto value = Integer(token); value && (ours || !marked))
			return "#" + std::to_string(*value);
		// The second operand of these moves names a coprocessor register. With numeric names the
		// cross tool writes it like a general register, so only the mnemonic and the position can
		// tell the bank.
		const bool cop0_move = (mnemonic == "mfc0" || mnemonic == "mtc0") && index == 1;
		const bool fcr_move = (mnemonic == "cfc1" || mnemonic == "ctc1") && index == 1;
		if (ours)
		{
			// Has to come before the general names, since a COP0 move's second operand belongs to
			// the other bank.
			if (cop0_move && IndexIn(R5900::COP0_REG, token) >= 0)
				return "c0_" + std::to_string(IndexIn(R5900::COP0_REG, token));
			if (IndexIn(R5900::GPR_REG, token) >= 0)
				return "r" + std::to_string(IndexIn(R5900::GPR_REG, token));
			if (fcr_move && IndexIn(R5900::COP1_REG_FCR, token) >= 0)
				return "fcr" + std::to_string(IndexIn(R5900::COP1_REG_FCR, token));
			// The integer and control names of COP2 with the suffix that may follow them.
			for (int i = 0; i < 32; i++)
			{
				const std::string name = R5900::COP2_REG_CTL[i];
				// What follows the name may only be component letters, so a name "vi1" does not
				// match "vi12", which leaves "2". A one-letter name among the first 16 entries
				// must match the whole token.
				if (token.rfind(name, 0) == 0 && IsMask(token.substr(name.size())) &&
					!(name.size() == 1 && token.size() > 1 && i < 16))
				{
					const std::string suffix = token.substr(name.size());
					// A suffix that repeats the dest mask says nothing new and is dropped; any
					// other one is kept, so a different component still shows up as a difference.
					return "vi" + std::to_string(i) + (suffix == dest ? "" : suffix);
				}
			}
		}
		else
		{
			static const std::regex gpr("^[0-9]+$");
			if (cop0_move && std::regex_match(token, gpr))
				return "c0_" + token;
			if (fcr_move)
			{
				// The cross tool has names of its own for two FPU control registers even with
				// numeric general registers: c1_fcsr is 31 and c1_fir is 0.
				if (token == "c1_fcsr")
					return "fcr31";
				if (token == "c1_fir")
					return "fcr0";
				return "fcr" + token;
			}
			// Real integers have already returned above, so bare digits left here had the "$" and
			// are a general register.
			if (std::regex_match(token, gpr))
				return "r" + token;
		}
		// R, I and Q are the control registers 20 to 22, fixed operands or not.
		static const std::map<std::string, std::string> control = {{"R", "vi20"}, {"I", "vi21"}, {"Q", "vi22"}};
		if (control.count(token))
			return control.at(token);
		static const std::regex banked("^(vf|vi|fcr|f|ACC)([0-9]*)([xyzw]*)$");
		std::smatch m;
		if (std::regex_match(token, m, banked))
		{
			// Converting to a number and back drops leading zeros, so that "f05" and "f5" are both
			// "f5". ACC has no number and keeps an empty one.
			const std::string number = m[2].length() ? std::to_string(std::stoi(m[2].str())) : "";
			const std::string suffix = m[3].str() == dest ? "" : m[3].str();
			return m[1].str() + number + suffix;
		}
		// An unknown token is kept with a mark: two equal ones still compare equal, and a failure
		// message shows the name that was not recognized.
		return "?" + token;
	}

	Insn Reduce(const std::string& head, const std::string& rest, u32 word, bool ours)
	{
		Insn insn;
		insn.mnemonic = Lower(head);
		// The mnemonic is cut off at the first blank or tab, so a comma may still cling to it.
		while (!insn.mnemonic.empty() && insn.mnemonic.back() == ',')
			insn.mnemonic.pop_back();
		// Only COP2 mnemonics carry a dest mask: "vadd.xyz" splits into "vadd" and "xyz". The dots
		// in an FPU mnemonic such as "cvt.w.s" belong to its name.
		if (IsCop2(word))
		{
			const size_t dot = insn.mnemonic.find('.');
			if (dot != std::string::npos && IsMask(insn.mnemonic.substr(dot + 1)))
			{
				insn.dest = insn.mnemonic.substr(dot + 1);
				insn.mnemonic.resize(dot);
			}
		}
		// Split completely before any operand is named, because the position passed to Canonical
		// counts an offset and its base as two.
		std::vector<std::string> tokens;
		for (const std::string& t : SplitOperands(rest))
			PushOperand(tokens, t);
		for (size_t i = 0; i < tokens.size(); i++)
		{
			// A placeholder for a missing operand is left out of the result but still takes up its
			// position.
			if (tokens[i] == "---")
				continue;
			insn.operands.push_back(Canonical(tokens[i], insn.mnemonic, insn.dest, i, ours));
		}
		return insn;
	}

	Insn Ours(const std::string& text, u32 word)
	{
		const size_t sep = text.find_first_of("\t ");
		std::string rest = sep == std::string::npos ? "" : text.substr(sep + 1);
		// The accumulator forms set ACC apart from their first source by a space alone.
		if (rest.rfind("ACC ", 0) == 0)
			rest[3] = ',';
		// Without a separator the whole text is the mnemonic and there are no operands.
		return Reduce(text.substr(0, sep), rest, word, true);
	}

	// The cross tool's aliases in the canonical forms, from the word they stand for.
	Insn TheirsCanonical(Insn insn, u32 word)
	{
		const u32 major = word >> 26;
		static const std::map<std::string, std::string> negations = {
			{"neg", "sub"}, {"negu", "subu"}, {"dneg", "dsub"}, {"dnegu", "dsubu"}};
		// The word decides what the alias stands for. 0x24020005 has major opcode 9, so "li $2,5"
		// becomes addiu r2,r0,#5; with major opcode 13 it becomes ori. The zero register goes in
		// as the second operand.
		if ((insn.mnemonic == "li" || insn.mnemonic == "dli") && insn.operands.size() == 2)
		{
			insn.mnemonic = major == 13 ? "ori" : "addiu";
			insn.operands.insert(insn.operands.begin() + 1, "r0");
		}
		else if (negations.count(insn.mnemonic) && insn.operands.size() == 2)
		{
			// "neg rd,rt" is a subtraction from zero, so r0 becomes the first source.
			insn.mnemonic = negations.at(insn.mnemonic);
			insn.operands.insert(insn.operands.begin() + 1, "r0");
		}
		return insn;
	}

	std::optional<Insn> Theirs(const std::string& text, u32 word)
	{
		// An empty result means that there is nothing to compare with. The caller counts such
		// words apart, and they can neither agree nor fail.
		const size_t sep = text.find('\t');
		const std::string head = text.substr(0, sep);
		// Undecoded: a data word, or the tool's generic coprocessor form.
		if (head == ".word" || head == "c0" || head == "c1" || head == "c2")
			return std::nullopt;
		return TheirsCanonical(Reduce(head, sep == std::string::npos ? "" : text.substr(sep + 1), word, false), word);
	}

	// ---- the known classes ------------------------------------------------------------------------

	bool Undefined(const std::string& text)
	{
		// The whole line must be one of these texts, so a line that only contains question marks
		// among other text does not count as undefined.
		return text == "?????" || text == "MMI ??" || text == "COP0 ??" || text == "FPU ??" || text == "COP2 ??";
	}

	// Operands equal once every integer is taken as its 16-bit pattern.
	bool EqualAs16Bit(const Insn& a, const Insn& b)
	{
		if (a.mnemonic != b.mnemonic || a.dest != b.dest || a.operands.size() != b.operands.size())
			return false;
		for (size_t i = 0; i < a.operands.size(); i++)
		{
			// Indexing the first character needs no length check, since Canonical never returns an
			// empty string.
			const auto x = a.operands[i][0] == '#' ? Integer(a.operands[i].substr(1)) : std::nullopt;
			const auto y = b.operands[i][0] == '#' ? Integer(b.operands[i].substr(1)) : std::nullopt;
			// 65535 and -1 have the same low 16 bits, so they are equal here. If either side is
			// not an integer, the two are compared as text.
			if (x && y ? ((*x ^ *y) & 0xFFFF) != 0 : a.operands[i] != b.operands[i])
				return false;
		}
		return true;
	}

	bool EqualWithout(const Insn& ours, const Insn& theirs, size_t skip_ours, size_t skip_theirs)
	{
		// Works on copies and leaves out one operand on each side. An index past the end removes
		// nothing, which is why callers pass 9 for a side that should stay whole.
		Insn a = ours, b = theirs;
		if (skip_ours < a.operands.size())
			a.operands.erase(a.operands.begin() + static_cast<long>(skip_ours));
		if (skip_theirs < b.operands.size())
			b.operands.erase(b.operands.begin() + static_cast<long>(skip_theirs));
		return a == b;
	}

	// The disassembler's line with the dest mask, which it prints after a register, moved after the
	// mnemonic.
	Insn WithDestMoved(Insn insn, const std::string& dest)
	{
		// A line that already has a mask after its mnemonic is left alone. Otherwise, with dest
		// "xy", "vi2xy" becomes "vi2"; an operand that is nothing but the mask is not touched, so
		// none becomes empty.
		if (!insn.dest.empty())
			return insn;
		insn.dest = dest;
		for (std::string& op : insn.operands)
		{
			if (!dest.empty() && op.size() > dest.size() && op.compare(op.size() - dest.size(), std::string::npos, dest) == 0)
				op.resize(op.size() - dest.size());
		}
		return insn;
	}

	struct Case
	{
		u32 word;
		// The raw line is kept beside its reduced form because Undefined compares whole texts.
		std::string text;
		Insn ours;
		Insn theirs;
	};

	struct KnownClass
	{
		// Also the key under which matches are counted, so two classes must not share a name.
		const char* name;
		std::function<bool(const Case&)> holds;
	};

	const std::vector<KnownClass>& KnownClasses()
	{
		// Tried in this order, and the first that holds gets the word. The order only changes the
		// counts in the summary, not whether a word passes.
		static const std::vector<KnownClass> classes = {
			{"encodings of other MIPS processors (JALX, CFC0, CTC0, WAIT, the FPU's rounding and 64-bit "
			 "conversions) that the R5900 tables leave undefined",
				[](const Case& c)
				{
					// Both sides are checked: a defined line is not excused, nor is an undefined
					// line for a mnemonic outside this list.
					static const std::regex foreign("^(jalx|cfc0|ctc0|wait|(ceil|floor|round|trunc)\\.[lw]\\.[sd]|cvt\\.l\\.s)$");
					return Undefined(c.text) && std::regex_match(c.theirs.mnemonic, foreign);
				}},
			{"the zero word is nop", [](const Case& c) { return c.word == 0 && c.ours.mnemonic == "nop"; }},
			{"fixed texts without the code, hint or cache operands",
				[](const Case& c)
				{
					// Only the beginning of the cross tool's mnemonic has to match, so its
					// "sync.p" is covered by the plain "sync".
					return c.ours.operands.empty() && c.ours.mnemonic == c.theirs.mnemonic.substr(0, c.ours.mnemonic.size()) &&
						(c.ours.mnemonic == "syscall" || c.ours.mnemonic == "break" || c.ours.mnemonic == "cache" ||
							c.ours.mnemonic == "pref" || c.ours.mnemonic == "sync");
				}},
			{"immediates shown as their 16-bit pattern where the cross tool shows them signed",
				[](const Case& c)
				{
					static const std::regex raw("^(addi|slti|sltiu|daddi|daddiu|tgei|tgeiu|tlti|tltiu|teqi|tnei|mtsab|mtsah)$");
					return std::regex_match(c.ours.mnemonic, raw) && EqualAs16Bit(c.ours, c.theirs);
				}},
			{"MULT, MADD and their U and 1 forms with rd zero keep all three operands",
				[](const Case& c)
				{
					static const std::regex products("^(mult|madd)u?1?$");
					// Drops our first operand and nothing from the other side: "mult r0,r4,r5"
					// against "mult r4,r5".
					return std::regex_match(c.ours.mnemonic, products) && c.ours.operands.size() == 3 &&
						c.ours.operands[0] == "r0" && EqualWithout(c.ours, c.theirs, 0, 9);
				}},
			{"DIV, DIVU, DIV1 and DIVU1 without the cross tool's zero destination",
				[](const Case& c)
				{
					static const std::regex quotients("^divu?1?$");
					// The mirror image of the products above: here the extra r0 stands on the
					// cross tool's side.
					return std::regex_match(c.ours.mnemonic, quotients) && c.theirs.operands.size() == 3 &&
						c.theirs.operands[0] == "r0" && EqualWithout(c.ours, c.theirs, 9, 0);
				}},
			{"traps without their code field",
				[](const Case& c)
				{
					static const std::vector<std::string> traps = {"tge", "tgeu", "tlt", "tltu", "teq", "tne"};
					// The third operand, the code, is removed from the cross tool's side; the two
					// registers must still agree.
					return std::find(traps.begin(), traps.end(), c.ours.mnemonic) != traps.end() &&
						c.theirs.operands.size() == 3 && EqualWithout(c.ours, c.theirs, 9, 2);
				}},
			{"PMADDUW names rt before rs (the product is the same)",
				[](const Case& c)
				{
					Insn swapped = c.ours;
					if (swapped.mnemonic != "pmadduw" || swapped.operands.size() != 3)
						return false;
					std::swap(swapped.operands[1], swapped.operands[2]);
					return swapped == c.theirs;
				}},
			{"SQRT.S takes its source from ft, which the cross tool reads as fs",
				[](const Case& c)
				{
					// Each side must name exactly the field it is said to read, bits 16 to 20 for
					// ours and 11 to 15 for theirs, so a wrong register number still fails.
					return c.ours.mnemonic == "sqrt.s" && c.theirs.mnemonic == "sqrt.s" && c.ours.operands.size() == 2 &&
						c.theirs.operands.size() == 2 && c.ours.operands[0] == c.theirs.operands[0] &&
						c.ours.operands[1] == "f" + std::to_string((c.word >> 16) & 0x1F) &&
						c.theirs.operands[1] == "f" + std::to_string((c.word >> 11) & 0x1F);
				}},
			{"CVT.W.S, which truncates, is the cross tool's trunc.w.s",
				[](const Case& c)
				{
					Insn renamed = c.theirs;
					// Only the name may differ; the operands are compared in full after the
					// renaming.
					if (renamed.mnemonic != "trunc.w.s")
						return false;
					renamed.mnemonic = "cvt.w.s";
					return renamed == c.ours;
				}},
			{"VCALLMS and VCALLMSR without their operand",
				[](const Case& c)
				{
					return (c.ours.mnemonic == "vcallms" && c.theirs.mnemonic == "vcallms") ||
						(c.ours.mnemonic == "callmsr" && c.theirs.mnemonic == "vcallmsr");
				}},
			{"VIADDI's immediate unsigned where the cross tool shows it signed",
				[](const Case& c)
				{
					if (c.ours.mnemonic != "viaddi" || !EqualWithout(c.ours, c.theirs, 2, 2))
						return false;
					const auto x = Integer(c.ours.operands[2].substr(1)), y = Integer(c.theirs.operands[2].substr(1));
					// The field has five bits, so 31 and -1 are the same immediate: they agree in
					// the low five.
					return x && y && ((*x ^ *y) & 0x1F) == 0;
				}},
			{"VADDA and VMSUBA, whose sources the cross tool names ft first",
				[](const Case& c)
				{
					Insn swapped = c.theirs;
					if ((swapped.mnemonic != "vadda" && swapped.mnemonic != "vmsuba") || swapped.operands.size() != 3)
						return false;
					std::swap(swapped.operands[1], swapped.operands[2]);
					return swapped == c.ours;
				}},
			{"the dest mask after a register instead of after the mnemonic (VLQI, VSQI, VLQD, VSQD, VMFIR, VILWR, VISWR)",
				[](const Case& c)
				{
					static const std::regex after("^(vlqi|vsqi|vlqd|vsqd|vmfir|vilwr|viswr)$");
					// Canonical left the mask on the operand because our dest is empty, and
					// WithDestMoved takes it off there.
					return std::regex_match(c.ours.mnemonic, after) && !c.theirs.dest.empty() &&
						WithDestMoved(c.ours, c.theirs.dest) == c.theirs;
				}},
			{"the random-number unit's registers named from the integer table",
				[](const Case& c)
				{
					static const std::vector<std::string> random = {"vrnext", "vrget", "vrinit", "vrxor"};
					if (std::find(random.begin(), random.end(), c.ours.mnemonic) == random.end())
						return false;
					// Compared by mnemonic and register numbers: the cross tool adds the component of
					// the seed's source, the disassembler the dest mask.
					auto numbers = [](Insn insn)
					{
						insn.dest.clear();
						for (std::string& op : insn.operands)
						{
							if (op.rfind("vf", 0) == 0)
								op = "vi" + op.substr(2);
							// Stops at two characters so that the bank's name survives even when
							// no number follows it.
							while (op.size() > 2 && std::string("xyzw").find(op.back()) != std::string::npos)
								op.pop_back();
						}
						return insn;
					};
					return numbers(c.ours) == numbers(c.theirs);
				}},
		};
		return classes;
	}

	// ---- the words --------------------------------------------------------------------------------

	// Random words, and words per slot of every table: the selecting bits and random fields, each of
	// the five-bit fields cleared with even odds, so that some words leave the fields an instruction
	// ignores at zero, as the cross tool wants them.
	std::vector<u32> Words()
	{
		// The seed is fixed, so every run tests the same words and a reported one can be looked at
		// again.
		std::mt19937 rng(273);
		std::vector<u32> words;
		for (int i = 0; i < 20000; i++)
			words.push_back(static_cast<u32>(rng()));
		auto operands = [&rng](u32 keep)
		{
			// The bits in keep are cleared first, so that OR-ing the random value into a table's
			// base cannot change which slot is selected.
			u32 value = static_cast<u32>(rng()) & ~keep;
			// The shifts are 6, 11, 16 and 21, so four fields are cleared independently of each
			// other.
			for (int shift = 6; shift <= 21; shift += 5)
			{
				if (rng() & 1)
					value &= ~(0x1Fu << shift);
			}
			if (rng() & 1)
				value &= ~0x3Fu & ~keep;
			return value;
		};
		// keep covers the bits that select an instruction. A slot's word is base | slot << shift
		// plus random operands: slot 4 of MMI0 starts from 0x70000008 | 4 << 6 = 0x70000108.
		struct Slots
		{
			u32 base, keep, shift, count;
		};
		const Slots tables[] = {
			{0x00000000, 0xFC000000, 26, 64}, // standard
			{0x00000000, 0xFC00003F, 0, 64},  // SPECIAL
			{0x04000000, 0xFC1F0000, 16, 32}, // REGIMM
			{0x70000000, 0xFC00003F, 0, 64},  // MMI
			{0x70000008, 0xFC0007FF, 6, 32},  // MMI0
			{0x70000028, 0xFC0007FF, 6, 32},  // MMI1
			{0x70000009, 0xFC0007FF, 6, 32},  // MMI2
			{0x70000029, 0xFC0007FF, 6, 32},  // MMI3
			{0x40000000, 0xFFE00000, 21, 32}, // COP0
			{0x41000000, 0xFFFF0000, 16, 32}, // BC0
			{0x42000000, 0xFFE0003F, 0, 64},  // C0
			{0x44000000, 0xFFE00000, 21, 32}, // COP1
			{0x45000000, 0xFFFF0000, 16, 32}, // BC1
			{0x46000000, 0xFFE0003F, 0, 64},  // S
			{0x46800000, 0xFFE0003F, 0, 64},  // W
			{0x48000000, 0xFFE00000, 21, 32}, // COP2
			{0x49000000, 0xFFFF0000, 16, 32}, // BC2
			{0x4A000000, 0xFE00003F, 0, 64},  // SPECIAL1
			{0x4A00003C, 0xFE0007FF, 6, 32},  // SPECIAL2, funct & 3 = 0 .. 3
			{0x4A00003D, 0xFE0007FF, 6, 32},
			{0x4A00003E, 0xFE0007FF, 6, 32},
			{0x4A00003F, 0xFE0007FF, 6, 32},
		};
		for (const Slots& t : tables)
		{
			for (u32 slot = 0; slot < t.count; slot++)
			{
				// The tables have 928 slots in all, so 24 words each give 22272, and 42272
				// together with the 20000 random ones.
				for (int v = 0; v < 24; v++)
					words.push_back(t.base | (slot << t.shift) | operands(t.keep));
			}
		}
		return words;
	}

	TEST(EEDisassemblerAgainstCrossTool, AgreesWhereverTheCrossToolDecodesOrDiffersByAKnownClass)
	{
#ifndef QUOREL_MIPSEL_OBJDUMP
		GTEST_SKIP() << "no MIPS cross disassembler";
#else
		const std::vector<u32> words = Words();
		quorel::testing::TempDir dir;
		{
			// The inner block ends the stream's life, which writes out and closes the file before
			// the cross tool opens it.
			std::ofstream out(dir / "words.bin", std::ios::binary);
			for (u32 w : words)
			{
				// Split by hand into little-endian order, as "-EL" expects, whatever the byte
				// order of the host.
				const unsigned char bytes[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
					static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
				out.write(reinterpret_cast<const char*>(bytes), 4);
			}
		}
		quorel::testing::ProcessOptions options;
		options.timeout = std::chrono::milliseconds(120000);
		// A raw binary has no headers, so the tool has to be told the processor and starts at
		// address 0: word i is listed at i * 4. Numeric names spare Canonical a second set of
		// register names.
		const auto result = quorel::testing::runProgram(QUOREL_MIPSEL_OBJDUMP,
			{"-D", "-b", "binary", "-EL", "-m", "mips:5900", "-M", "no-aliases,gpr-names=numeric,cp0-names=numeric",
				(dir / "words.bin").string()},
			options);
		ASSERT_EQ(result.exitCode, 0) << result.err;

		std::map<u32, std::string> theirs;
		// Address, raw word and text. Headings and other lines do not match and are passed over.
		static const std::regex line("^ *([0-9a-f]+):\t[0-9a-f]{8} \t(.*)$");
		std::istringstream lines(result.out);
		for (std::string l; std::getline(lines, l);)
		{
			std::smatch m;
			if (std::regex_match(l, m, line))
				theirs[static_cast<u32>(std::stoul(m[1].str(), nullptr, 16))] = m[2].str();
		}
		// Each word must have its line, because the lookup by address below would quietly insert
		// an empty text for a missing one.
		ASSERT_EQ(theirs.size(), words.size());

		std::map<std::string, size_t> counts;
		size_t agreed = 0, undecoded = 0, unexplained = 0;
		for (size_t i = 0; i < words.size(); i++)
		{
			// The same address the cross tool used, so that branch and jump targets come out
			// equal.
			const u32 pc = static_cast<u32>(i * 4);
			std::string text;
			R5900::disR5900Fasm(text, words[i], pc, false);
			const auto other = Theirs(theirs[pc], words[i]);
			if (!other)
			{
				undecoded++;
				continue;
			}
			const Case c{words[i], text, Ours(text, words[i]), *other};
			if (c.ours == c.theirs)
			{
				agreed++;
				continue;
			}
			// Looked up only after a plain comparison failed, so words on which both tools agree
			// are not counted under a class.
			const KnownClass* known = nullptr;
			for (const KnownClass& k : KnownClasses())
			{
				if (k.holds(c))
				{
					known = &k;
					break;
				}
			}
			if (known)
			{
				counts[known->name]++;
				continue;
			}
			// The count goes on past 40 but the messages stop, so that one broken table does not
			// flood the log.
			if (++unexplained <= 40)
			{
				ADD_FAILURE() << std::hex << "word 0x" << words[i] << ": \"" << text << "\" is " << Describe(c.ours)
							  << ", the cross tool's \"" << theirs[pc] << "\" is " << Describe(c.theirs);
			}
		}
		// Gives the full number of differences, including those past the 40 that were printed.
		EXPECT_EQ(unexplained, 0u);
		// Most words the cross tool decodes read the same.
		EXPECT_GT(agreed, 10000u);
		std::ostringstream summary;
		summary << words.size() << " words: " << agreed << " agree, " << undecoded << " not decoded by the cross tool";
		for (const auto& [name, count] : counts)
			summary << "; " << count << " " << name;
		std::cout << summary.str() << "\n";
		// Also kept with the test's results, so that the counts per class can be compared between
		// runs.
		RecordProperty("summary", summary.str());
#endif
	}
} // namespace
