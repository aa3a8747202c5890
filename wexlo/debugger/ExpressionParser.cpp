/*
 * Turns debugger expression text into a number in two stages joined by a postfix list. The first
 * stage reads the text from left to right, sends operands straight to the list and holds operators
 * on a stack until priority, a closing bracket or the end releases them. The second walks the list
 * with a stack of values, popping an operator's arguments and pushing its result. The operator
 * table serves both: names and priorities in the first stage, argument counts in the second. The
 * first stage checks tokens and brackets but does not count operands, so a missing or surplus one
 * is found in the second.
 */
#include "wexlo/debugger/ExpressionParser.h"

#include "common/StringUtil.h"
#include "wexlo/config/Host.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
	// Each value is an index into ExpressionOpcodes and is also what a postfix list stores for an
	// operator, so the order here and in the table must stay the same. Operators that text can
	// name come before EXOP_NUMBER, where the search in MatchOperator stops.
	enum ExpressionOpcodeType
	{
		EXOP_BRACKETL = 0,
		EXOP_BRACKETR,
		EXOP_MEML,
		EXOP_MEMR,
		EXOP_MEMSIZE,
		EXOP_SIGNPLUS,
		EXOP_SIGNMINUS,
		EXOP_BITNOT,
		EXOP_LOGNOT,
		EXOP_MUL,
		EXOP_DIV,
		EXOP_MOD,
		EXOP_ADD,
		EXOP_SUB,
		EXOP_SHL,
		EXOP_SHR,
		EXOP_GREATEREQUAL,
		EXOP_GREATER,
		EXOP_LOWEREQUAL,
		EXOP_LOWER,
		EXOP_EQUAL,
		EXOP_NOTEQUAL,
		EXOP_BITAND,
		EXOP_XOR,
		EXOP_BITOR,
		EXOP_LOGAND,
		EXOP_LOGOR,
		EXOP_TERTIF,
		EXOP_TERTELSE,
		EXOP_NUMBER,
		EXOP_MEM,
		EXOP_COUNT
	};

	// A higher Priority binds tighter. `len` must equal the length of Name, `args` is how many
	// values the evaluation pops, and `sign` marks the unary "+" and "-", which cannot follow an
	// operand.
	struct ExpressionOpcode
	{
		char Name[5];
		u8 Priority;
		u8 len;
		u8 args;
		bool sign;
	};

	// "?" ranks just below ":", so in "a ? b : c" it stays on the stack under the ":" and the
	// output is a b c : ?, where ":" makes the choice with three arguments. "," ranks below every
	// operator but the square brackets, so in "[a+4,2]" the sum is complete before the size is
	// read.
	constexpr ExpressionOpcode ExpressionOpcodes[EXOP_COUNT] = {
		{"(", 25, 1, 0, false},
		{")", 25, 1, 0, false},
		{"[", 4, 1, 0, false},
		{"]", 4, 1, 0, false},
		{",", 5, 1, 2, false},
		{"+", 22, 1, 1, true},
		{"-", 22, 1, 1, true},
		{"~", 22, 1, 1, false},
		{"!", 22, 1, 1, false},
		{"*", 21, 1, 2, false},
		{"/", 21, 1, 2, false},
		{"%", 21, 1, 2, false},
		{"+", 20, 1, 2, false},
		{"-", 20, 1, 2, false},
		{"<<", 19, 2, 2, false},
		{">>", 19, 2, 2, false},
		{">=", 18, 2, 2, false},
		{">", 18, 1, 2, false},
		{"<=", 18, 2, 2, false},
		{"<", 18, 1, 2, false},
		{"==", 17, 2, 2, false},
		{"!=", 17, 2, 2, false},
		{"&", 16, 1, 2, false},
		{"^", 15, 1, 2, false},
		{"|", 14, 1, 2, false},
		{"&&", 13, 2, 2, false},
		{"||", 12, 2, 2, false},
		{"?", 10, 1, 0, false},
		{":", 11, 1, 3, false},
		{"", 0, 0, 0, false},
		{"[]", 0, 2, 1, false},
	};

	// The text can name every entry but the last two.
	constexpr int kWritableOpcodes = EXOP_NUMBER;
	// A token must be shorter than this, so the longest one accepted has 254 characters.
	constexpr size_t kMaxTokenLength = 255;

	const char* Translate(const char* message)
	{
		return Host::TranslateToCString("ExpressionParser", message);
	}

	void SetError(std::string& error, const char* message)
	{
		error = Translate(message);
	}

	// The translated message is itself the format string, so a translation must keep the one "%s"
	// that `text` fills.
	void SetError(std::string& error, const char* format, const char* text)
	{
		error = StringUtil::StdStringFromFormat(Translate(format), text);
	}

	bool IsDigit(char c)
	{
		return c >= '0' && c <= '9';
	}
	bool IsLetter(char c)
	{
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
	}
	// "." and "$" can continue an operand but not begin one: one half is written "0.5", not ".5".
	bool StartsToken(char c)
	{
		return IsDigit(c) || IsLetter(c) || c == '_' || c == '@';
	}
	bool ContinuesToken(char c)
	{
		return StartsToken(c) || c == '$' || c == '.';
	}

	// Accepts digits with exactly one dot, such as "1.5" or "1.". "10" has no dot and is left to
	// be read as hexadecimal, and "1.5e3" is refused for its "e".
	bool IsFloatToken(const char* token)
	{
		int dots = 0;
		for (const char* c = token; *c; c++)
		{
			if (*c == '.')
				dots++;
			else if (!IsDigit(*c))
				return false;
		}
		return dots == 1;
	}

	// The upper 32 bits are zero: 1.0f gives 0x3F800000.
	u64 FloatBits(float value)
	{
		return std::bit_cast<u32>(value);
	}

	// Reads one operand token into `token`; false with the message when it is too long.
	bool ReadOperand(const char* infix, size_t& pos, char (&token)[kMaxTokenLength + 1], std::string& error)
	{
		const size_t start = pos;
		while (infix[pos] && ContinuesToken(infix[pos]))
			pos++;
		const size_t length = pos - start;
		if (length >= kMaxTokenLength)
		{
			SetError(error, "Token too long.");
			return false;
		}
		std::memcpy(token, infix + start, length);
		token[length] = '\0';
		return true;
	}

	// A token that starts with a digit is always a number, in hexadecimal by default, so "10" is
	// 16. Any other token is tried as a reference, then as a symbol, and only then as a number:
	// "ff" is 255 only if nothing has that name, while "0ff" is 255 regardless.
	bool ConvertOperand(char* token, IExpressionFunctions* functions, PostfixList& dest, std::string& error)
	{
		u64 value;
		if (IsDigit(token[0]))
		{
			if (IsFloatToken(token))
			{
				dest.emplace_back(EXCOMM_CONST_FLOAT, FloatBits(static_cast<float>(std::atof(token))));
				return true;
			}
			if (!parseNumber(token, 16, 0, value))
			{
				SetError(error, "Invalid number \"%s\".", token);
				return false;
			}
			dest.emplace_back(EXCOMM_CONST, value);
			return true;
		}
		if (functions->parseReference(token, value))
			dest.emplace_back(EXCOMM_REF, value);
		else if (functions->parseSymbol(token, value) || parseNumber(token, 16, 0, value))
			dest.emplace_back(EXCOMM_CONST, value);
		else
		{
			SetError(error, "Invalid symbol \"%s\".", token);
			return false;
		}
		return true;
	}

	// The longest name that matches at `text`, the first in the table among equal lengths; -1 for none.
	int MatchOperator(const char* text, bool after_operand)
	{
		int best = -1;
		size_t best_length = 0;
		for (int i = 0; i < kWritableOpcodes; i++)
		{
			if (after_operand && ExpressionOpcodes[i].sign)
				continue;
			const size_t length = ExpressionOpcodes[i].len;
			// Where an operand is expected, both entries for "-" match with length 1, and the
			// strict comparison keeps the earlier one, the sign. "3--2" therefore becomes 3, 2,
			// sign, subtraction.
			if (length > best_length && std::strncmp(text, ExpressionOpcodes[i].Name, length) == 0)
			{
				best = i;
				best_length = length;
			}
		}
		return best;
	}

	// Moves operators from the stack to the output until `open` is taken off it.
	bool CloseGroup(std::vector<u64>& stack, PostfixList& dest, u64 open)
	{
		while (!stack.empty())
		{
			const u64 op = stack.back();
			stack.pop_back();
			if (op == open)
				return true;
			dest.emplace_back(EXCOMM_OP, op);
		}
		return false;
	}

	// Operators of higher or equal priority go out first, so equal ones group to the left: in
	// "9-3-2" the second "-" releases the first, giving 9 3 - 2 -, which is 4. In "1+2*3" the "+"
	// ranks lower than "*" and stays, giving 1 2 3 * +.
	void PushOperator(std::vector<u64>& stack, PostfixList& dest, int op)
	{
		// Brackets are tested by name because "(" has the highest priority in the table and would
		// otherwise be moved out by the first operator inside the group.
		while (!stack.empty() && stack.back() != EXOP_BRACKETL && stack.back() != EXOP_MEML &&
			ExpressionOpcodes[stack.back()].Priority >= ExpressionOpcodes[op].Priority)
		{
			dest.emplace_back(EXCOMM_OP, stack.back());
			stack.pop_back();
		}
		stack.push_back(static_cast<u64>(op));
	}

	// `value` holds a float's bit pattern in its low 32 bits when `is_float` is set, and an
	// unsigned integer otherwise.
	struct Value
	{
		u64 value;
		bool is_float;
	};

	float AsFloat(const Value& v)
	{
		return v.is_float ? std::bit_cast<float>(static_cast<u32>(v.value)) : static_cast<float>(v.value);
	}

	// Operators left out here, such as "%", the shifts and the bitwise and logical ones, work on
	// the raw 64-bit values even in a float expression, so a float operand enters them as its bit
	// pattern.
	bool IsFloatOperator(u64 op)
	{
		switch (op)
		{
			case EXOP_SIGNMINUS:
			case EXOP_MUL:
			case EXOP_DIV:
			case EXOP_ADD:
			case EXOP_SUB:
			case EXOP_GREATEREQUAL:
			case EXOP_GREATER:
			case EXOP_LOWEREQUAL:
			case EXOP_LOWER:
			case EXOP_EQUAL:
			case EXOP_NOTEQUAL: return true;
			default: return false;
		}
	}

	// In single precision: constants and references of float type by their bit patterns, integers by
	// value. Arithmetic gives a float's bit pattern, a comparison 1 or 0.
	bool FloatOperation(u64 op, const Value& a0, const Value& a1, Value& result, std::string& error)
	{
		// The right operand is popped first, so `a0` is the right side and `a1` the left; a sign
		// has only `a0`.
		const float f0 = AsFloat(a0);
		const float f1 = op == EXOP_SIGNMINUS ? 0.0f : AsFloat(a1);
		auto arithmetic = [&](float value) { result = {FloatBits(value), true}; };
		auto comparison = [&](bool value) { result = {value ? 1u : 0u, false}; };
		switch (op)
		{
			case EXOP_SIGNMINUS: arithmetic(-f0); break;
			case EXOP_MUL: arithmetic(f1 * f0); break;
			case EXOP_DIV:
				if (f0 == 0.0f)
				{
					SetError(error, "Division by zero.");
					return false;
				}
				arithmetic(f1 / f0);
				break;
			case EXOP_ADD: arithmetic(f1 + f0); break;
			case EXOP_SUB: arithmetic(f1 - f0); break;
			case EXOP_GREATEREQUAL: comparison(f1 >= f0); break;
			case EXOP_GREATER: comparison(f1 > f0); break;
			case EXOP_LOWEREQUAL: comparison(f1 <= f0); break;
			case EXOP_LOWER: comparison(f1 < f0); break;
			case EXOP_EQUAL: comparison(f1 == f0); break;
			// The default stands for "!=" only because the caller lets through nothing but what
			// IsFloatOperator accepts.
			default: comparison(f1 != f0); break;
		}
		return true;
	}

	// Everything is unsigned and wraps in 64 bits: negating 1 gives 0xFFFFFFFFFFFFFFFF, which then
	// compares greater than 0. As in FloatOperation, `a0` is the right operand.
	bool IntegerOperation(u64 op, u64 a0, u64 a1, u64& result, std::string& error)
	{
		switch (op)
		{
			case EXOP_SIGNMINUS: result = 0 - a0; break;
			case EXOP_BITNOT: result = ~a0; break;
			case EXOP_LOGNOT: result = a0 == 0; break;
			case EXOP_MUL: result = a1 * a0; break;
			case EXOP_DIV:
			case EXOP_MOD:
				if (a0 == 0)
				{
					SetError(error, op == EXOP_DIV ? "Division by zero." : "Modulo by zero.");
					return false;
				}
				result = op == EXOP_DIV ? a1 / a0 : a1 % a0;
				break;
			case EXOP_ADD: result = a1 + a0; break;
			case EXOP_SUB: result = a1 - a0; break;
			// Shifting a 64-bit value by 64 or more is undefined in C++, so only the low six bits
			// of the count are used: a shift by 64 leaves the value as it is.
			case EXOP_SHL: result = a1 << (a0 & 63); break;
			case EXOP_SHR: result = a1 >> (a0 & 63); break;
			case EXOP_GREATEREQUAL: result = a1 >= a0; break;
			case EXOP_GREATER: result = a1 > a0; break;
			case EXOP_LOWEREQUAL: result = a1 <= a0; break;
			case EXOP_LOWER: result = a1 < a0; break;
			case EXOP_EQUAL: result = a1 == a0; break;
			case EXOP_NOTEQUAL: result = a1 != a0; break;
			case EXOP_BITAND: result = a1 & a0; break;
			case EXOP_XOR: result = a1 ^ a0; break;
			case EXOP_BITOR: result = a1 | a0; break;
			// Both sides were evaluated before this point, so "&&" and "||" do not short-circuit:
			// a failed memory read on the right fails the expression even when the left side
			// decides the result.
			case EXOP_LOGAND: result = a1 != 0 && a0 != 0; break;
			default: result = a1 != 0 || a0 != 0; break;
		}
		return true;
	}

	bool NextIs(const PostfixList& postfix, size_t index, u64 op)
	{
		return index + 1 < postfix.size() && postfix[index + 1].first == EXCOMM_OP && postfix[index + 1].second == op;
	}
} // namespace

bool parseNumber(char* str, int default_radix, int length, u64& result)
{
	const char* digits = str;
	size_t count = length > 0 ? static_cast<size_t>(length) : std::strlen(str);
	int radix;
	// Reads `digits` and `count` as they stand at the call; the 0x20 bit folds upper case to
	// lower.
	auto last_is = [&](char lower) { return count > 0 && (digits[count - 1] | 0x20) == lower; };
	if (count >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
	{
		radix = 16;
		digits += 2;
		count -= 2;
	}
	else if (count >= 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O'))
	{
		radix = 8;
		digits += 2;
		count -= 2;
	}
	else if (count >= 1 && digits[0] == '$')
	{
		radix = 16;
		digits++;
		count--;
	}
	else if (default_radix != 16 && last_is('b'))
	{
		radix = 2;
		count--;
	}
	else if (last_is('o'))
	{
		radix = 8;
		count--;
	}
	else if (last_is('h'))
	{
		radix = 16;
		count--;
	}
	else
	{
		if (default_radix != 2 && default_radix != 8 && default_radix != 10 && default_radix != 16)
			return false;
		radix = default_radix;
	}

	u64 value = 0;
	for (size_t i = 0; i < count; i++)
	{
		const char c = digits[i];
		int digit;
		if (IsDigit(c))
			digit = c - '0';
		else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
			digit = (c | 0x20) - 'a' + 10;
		else
			return false;
		// Refuses digits the chosen radix lacks: "19o" fails on the 9.
		if (digit >= radix)
			return false;
		value = value * static_cast<u64>(radix) + static_cast<u64>(digit);
	}
	// Written only on success, so a failed parse leaves the caller's value alone.
	result = value;
	return true;
}

bool initPostfixExpression(const char* infix, IExpressionFunctions* functions, PostfixList& dest, std::string& error)
{
	// The list is filled as the text is read, so after a failure it can hold the part converted so
	// far.
	dest.clear();
	std::vector<u64> stack;
	// After an operand (or a closing bracket, which counts as one) "+" and "-" are binary.
	bool after_operand = false;
	size_t pos = 0;
	while (infix[pos])
	{
		const char c = infix[pos];
		if (c == ' ' || c == '\t')
		{
			pos++;
			continue;
		}

		if (StartsToken(c))
		{
			char token[kMaxTokenLength + 1];
			if (!ReadOperand(infix, pos, token, error) || !ConvertOperand(token, functions, dest, error))
				return false;
			after_operand = true;
			continue;
		}

		const int op = MatchOperator(infix + pos, after_operand);
		if (op < 0)
		{
			SetError(error, "Invalid operator at \"%s\".", infix + pos);
			return false;
		}
		pos += ExpressionOpcodes[op].len;
		switch (op)
		{
			case EXOP_BRACKETL:
			case EXOP_MEML:
				stack.push_back(static_cast<u64>(op));
				after_operand = false;
				break;
			case EXOP_BRACKETR:
				if (!CloseGroup(stack, dest, EXOP_BRACKETL))
				{
					SetError(error, "Closing parenthesis without opening one.");
					return false;
				}
				after_operand = true;
				break;
			case EXOP_MEMR:
				if (!CloseGroup(stack, dest, EXOP_MEML))
				{
					SetError(error, "Closing bracket without opening one.");
					return false;
				}
				// The closing bracket becomes the load itself: "[100,2]" gives 100 2 , [].
				dest.emplace_back(EXCOMM_OP, EXOP_MEM);
				after_operand = true;
				break;
			default:
				PushOperator(stack, dest, op);
				after_operand = false;
				break;
		}
	}

	// An unclosed "[" goes to the output, where the evaluation passes over it.
	while (!stack.empty())
	{
		const u64 op = stack.back();
		stack.pop_back();
		if (op == EXOP_BRACKETL)
		{
			SetError(error, "Parenthesis not closed.");
			return false;
		}
		dest.emplace_back(EXCOMM_OP, op);
	}
	return true;
}

// The list is only read, so it can be evaluated again; references and memory are fetched anew each
// time, while symbols were fixed as constants when the list was built.
bool parsePostfixExpression(PostfixList& postfix, IExpressionFunctions* functions, u64& dest, std::string& error)
{
	const char* const kTooMany = "Invalid expression (Too many constants?)";
	if (postfix.empty())
	{
		SetError(error, kTooMany);
		return false;
	}

	std::vector<Value> stack;
	// Set by the first float constant or float reference, for the rest of the evaluation.
	bool use_float = false;
	for (size_t index = 0; index < postfix.size(); index++)
	{
		const auto [kind, entry] = postfix[index];
		switch (kind)
		{
			case EXCOMM_CONST: stack.push_back({entry, false}); continue;
			case EXCOMM_CONST_FLOAT:
				use_float = true;
				stack.push_back({entry, true});
				continue;
			case EXCOMM_REF:
			{
				const bool is_float = functions->getReferenceType(entry) == EXPR_TYPE_FLOAT;
				use_float = use_float || is_float;
				stack.push_back({functions->getReferenceValue(entry), is_float});
				continue;
			}
			case EXCOMM_OP: break;
			default: SetError(error, kTooMany); return false;
		}

		if (entry >= EXOP_COUNT)
		{
			SetError(error, kTooMany);
			return false;
		}
		const u64 op = entry;
		// Checked before anything is popped, since taking from an empty vector is undefined.
		if (ExpressionOpcodes[op].args > stack.size())
		{
			SetError(error, "Not enough arguments.");
			return false;
		}
		switch (op)
		{
			case EXOP_TERTIF:
				// Only a ":" takes its "?" along; one on its own has no else part.
				return false;
			case EXOP_BRACKETL:
			case EXOP_BRACKETR:
			case EXOP_MEML:
			case EXOP_MEMR:
			case EXOP_NUMBER: continue;
			default: break;
		}

		Value args[3] = {};
		for (u32 i = 0; i < ExpressionOpcodes[op].args; i++)
		{
			args[i] = stack.back();
			stack.pop_back();
		}
		const Value& a0 = args[0];
		const Value& a1 = args[1];
		const Value& a2 = args[2];

		switch (op)
		{
			case EXOP_MEM:
			{
				u64 value;
				// Without a "," the load is 4 bytes, at the low 32 bits of the address. The result
				// counts as an integer.
				if (!functions->getMemoryValue(static_cast<u32>(a0.value), 4, value, error))
					return false;
				stack.push_back({value, false});
				break;
			}
			case EXOP_MEMSIZE:
			{
				if (!NextIs(postfix, index, EXOP_MEM))
				{
					SetError(error, "Invalid memsize operator.");
					return false;
				}
				// A size beyond int is no size, and must not wrap round to one.
				const int size = a0.value > static_cast<u64>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
																							  : static_cast<int>(a0.value);
				u64 value;
				if (!functions->getMemoryValue(static_cast<u32>(a1.value), size, value, error))
					return false;
				stack.push_back({value, false});
				// The load has been done here with its size, so the EXOP_MEM that follows is
				// skipped; it would otherwise take the loaded value for an address.
				index++;
				break;
			}
			case EXOP_TERTELSE:
				if (!NextIs(postfix, index, EXOP_TERTIF))
				{
					SetError(error, "Invalid tertiary operator.");
					return false;
				}
				// For a b c : ? the pops give a0 = c, a1 = b and a2 = a. Both arms are already
				// evaluated, and the chosen one keeps its type.
				stack.push_back(a2.value != 0 ? a1 : a0);
				index++;
				break;
			case EXOP_SIGNPLUS: stack.push_back(a0); break;
			default:
			{
				// Only operators reached after the first float value work in floats: "7/2+1.5"
				// divides as integers and gives 4.5, while "1.5+7/2" gives 5.0.
				if (use_float && IsFloatOperator(op))
				{
					Value result;
					if (!FloatOperation(op, a0, a1, result, error))
						return false;
					stack.push_back(result);
					break;
				}
				u64 result;
				if (!IntegerOperation(op, a0.value, a1.value, result, error))
					return false;
				stack.push_back({result, false});
				break;
			}
		}
	}

	// Operands with no operator between them end up here: "1 2" leaves two values.
	if (stack.size() != 1)
	{
		SetError(error, kTooMany);
		return false;
	}
	// The type is dropped: a float result arrives as its bit pattern, so "1.5+1.5" gives
	// 0x40400000.
	dest = stack.back().value;
	return true;
}

bool parseExpression(const char* expression, IExpressionFunctions* functions, u64& dest, std::string& error)
{
	PostfixList postfix;
	if (!initPostfixExpression(expression, functions, postfix, error))
		return false;
	return parsePostfixExpression(postfix, functions, dest, error);
}
