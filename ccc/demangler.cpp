/*
 * Supplies the two callbacks through which symbol readers demangle names. Whole names go straight
 * to libiberty's cplus_demangle, while operator codes are looked up in a local table. Both
 * callbacks hand back heap memory that the caller releases with free, or null when there is no
 * result.
 */
#include "ccc/demangler.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The C library declares basename already, and in C++ differently.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

namespace ccc
{
	struct OperatorCode
	{
		const char* code;
		const char* name;
	};

	// Two-letter codes after "__" as the old GNU scheme writes member operators.
	static const OperatorCode OPERATOR_CODES[] = {
		{"nw", "new"},
		{"dl", "delete"},
		{"vn", "new []"},
		{"vd", "delete []"},
		{"as", "="},
		{"ne", "!="},
		{"eq", "=="},
		{"ge", ">="},
		{"gt", ">"},
		{"le", "<="},
		{"lt", "<"},
		{"pl", "+"},
		{"apl", "+="},
		{"mi", "-"},
		{"ami", "-="},
		{"ml", "*"},
		{"aml", "*="},
		{"dv", "/"},
		{"adv", "/="},
		{"md", "%"},
		{"amd", "%="},
		{"er", "^"},
		{"aer", "^="},
		{"ad", "&"},
		{"aad", "&="},
		{"or", "|"},
		{"aor", "|="},
		{"aa", "&&"},
		{"oo", "||"},
		{"nt", "!"},
		{"pp", "++"},
		{"mm", "--"},
		{"ls", "<<"},
		{"als", "<<="},
		{"rs", ">>"},
		{"ars", ">>="},
		{"co", "~"},
		{"rf", "->"},
		{"rm", "->*"},
		{"cl", "()"},
		{"vc", "[]"},
		{"cm", ","},
	};

	char* demangle_operator_name(const char* opname, int)
	{
		if (!opname || strncmp(opname, "__", 2) != 0)
			return nullptr;
		// The rest of the string must equal a code in full, so "__apl" finds "+=" and is not taken
		// for "pl", whatever the order of the table.
		for (const OperatorCode& code : OPERATOR_CODES)
		{
			if (strcmp(opname + 2, code.code) != 0)
				continue;
			// Operators spelled as words need a space and symbols do not: "__nw" gives "operator
			// new", "__pl" gives "operator+".
			const std::string name =
				std::string("operator") + (code.name[0] >= 'a' && code.name[0] <= 'z' ? " " : "") + code.name;
			return strdup(name.c_str());
		}
		return nullptr;
	}

	static char* demangle(const char* mangled, int options)
	{
		return cplus_demangle(mangled, options);
	}

	DemanglerFunctions demangler_functions()
	{
		DemanglerFunctions functions;
		functions.cplus_demangle = demangle;
		functions.cplus_demangle_opname = demangle_operator_name;
		return functions;
	}
} // namespace ccc
