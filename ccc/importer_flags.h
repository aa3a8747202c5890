// What every importer of symbol tables is passed: the importer flag bits and the demangler's two entry
// points. Bits not listed have no effect.
#pragma once

#include "ccc/util.h"

namespace ccc
{
	enum ImporterFlags : u32
	{
		NO_IMPORTER_FLAGS = 0,
		DEMANGLE_PARAMETERS = 1 << 0,
		DEMANGLE_RETURN_TYPES = 1 << 1,
		KEEP_DUPLICATE_SYMBOLS = 1 << 2,
		KEEP_DUPLICATE_TYPES = 1 << 3,
		KEEP_MANGLED_NAMES = 1 << 4,
		KEEP_SPECIAL_MEMBER_FUNCTIONS = 1 << 5,
		SKIP_ACCESS_SPECIFIERS = 1 << 6,
		SKIP_MEMBER_FUNCTIONS = 1 << 7,
		DROP_FUNCTIONS_WITHOUT_ADDRESS = 1 << 8,
		STRICT_CHECKS = 1 << 9,
		TYPEDEF_EVERY_ENUM = 1 << 10,
		TYPEDEF_EVERY_STRUCT = 1 << 11,
		TYPEDEF_EVERY_UNION = 1 << 12,
		UNIQUE_FUNCTION_ADDRESSES = 1 << 13,
	};

	// The demangler, reached only through these: each returns a newly allocated name (released with free)
	// or null. Both null means nothing is demangled.
	struct DemanglerFunctions
	{
		char* (*cplus_demangle)(const char* mangled, int options) = nullptr;
		char* (*cplus_demangle_opname)(const char* opname, int options) = nullptr;
	};
} // namespace ccc
