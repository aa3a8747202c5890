// The demangler the symbol readers are given: the system's C++ demangler for names, and a table of the
// old GNU operator codes for the member function names of STABS.
#pragma once

#include "ccc/importer_flags.h"

namespace ccc
{
	// Both entry points filled in. The system's demangler reads the current C++ ABI only: names of older
	// schemes come back null and stay as written.
	DemanglerFunctions demangler_functions();

	// An operator's name from its old GNU code ("__pl" gives "operator+"), newly allocated; null for
	// anything else. options is not used.
	char* demangle_operator_name(const char* opname, int options);
} // namespace ccc
