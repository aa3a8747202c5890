// The debugger's expressions: C-like text over 64-bit unsigned values that may name registers,
// symbols and guest memory. Text becomes a postfix list (initPostfixExpression), which is then
// evaluated on a value stack (parsePostfixExpression); everything known of the guest comes through an
// IExpressionFunctions. Reentrant: all state lives in the caller's objects. Failures return false
// with a translated message and leave the destination untouched.
#pragma once

#include "common/Types.h"

#include <string>
#include <utility>
#include <vector>

// Pairs of (kind, value): the kinds of ExpressionCommand with a number, a float's bit pattern, a
// reference code or an operator's index in the operator table.
typedef std::vector<std::pair<u64, u64>> PostfixList;

enum ExpressionCommand
{
	EXCOMM_CONST = 0,
	EXCOMM_CONST_FLOAT = 1,
	EXCOMM_REF = 2,
	EXCOMM_OP = 3,
};

enum ExpressionType
{
	EXPR_TYPE_UINT = 0,
	EXPR_TYPE_FLOAT = 2,
};

class IExpressionFunctions
{
public:
	virtual bool parseReference(char* str, u64& referenceIndex) = 0;
	virtual bool parseSymbol(char* str, u64& symbolValue) = 0;
	virtual u64 getReferenceValue(u64 referenceIndex) = 0;
	virtual ExpressionType getReferenceType(u64 referenceIndex) = 0;
	virtual bool getMemoryValue(u32 address, int size, u64& dest, std::string& error) = 0;

protected:
	~IExpressionFunctions() = default;
};

// `length` 0 reads the whole string. Prefixes "0x", "0o" and "$" and suffixes "b" (not with radix 16),
// "o" and "h" choose the radix; otherwise `default_radix` (2, 8, 10 or 16). Wraps in 64 bits.
bool parseNumber(char* str, int default_radix, int length, u64& result);

bool initPostfixExpression(const char* infix, IExpressionFunctions* functions, PostfixList& dest, std::string& error);
bool parsePostfixExpression(PostfixList& postfix, IExpressionFunctions* functions, u64& dest, std::string& error);
bool parseExpression(const char* expression, IExpressionFunctions* functions, u64& dest, std::string& error);
