// The demangler the readers are given: current-ABI names through the system's demangler, with and
// without their parameters, older names left alone, and the table of old operator codes.
#include "ccc/demangler.h"
#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

namespace
{
	using namespace ccc;

	// Takes ownership of what the demangler returned.
	std::string take(char* text)
	{
		if (!text)
			return "(null)";
		std::string copy(text);
		free(text);
		return copy;
	}

	TEST(Demangler, NamesOfTheCurrentAbiDemangleAndOlderOnesStay)
	{
		const DemanglerFunctions demangler = demangler_functions();
		ASSERT_NE(demangler.cplus_demangle, nullptr);
		EXPECT_EQ(take(demangler.cplus_demangle("_Z3fooi", 1)), "foo(int)");
		EXPECT_EQ(take(demangler.cplus_demangle("_Z3fooi", 0)), "foo");
		EXPECT_EQ(take(demangler.cplus_demangle("foo__Fi", 1)), "(null)");
		EXPECT_EQ(take(demangler.cplus_demangle("plain", 1)), "(null)");

		// Through symbol creation, as the importers use it.
		SymbolDatabase database;
		Result<SymbolSourceHandle> source = database.get_symbol_source("test");
		ASSERT_TRUE(source.success());
		for (const auto& [mangled, flags, name] :
			{std::tuple<const char*, u32, const char*>{"_Z3fooi", DEMANGLE_PARAMETERS, "foo(int)"},
				{"_Z3fooi", NO_IMPORTER_FLAGS, "foo"}, {"foo__Fi", DEMANGLE_PARAMETERS, "foo__Fi"}})
		{
			Result<Function*> function = database.functions.create_symbol(mangled, *source, nullptr, Address(), flags, demangler);
			ASSERT_TRUE(function.success());
			EXPECT_EQ((*function)->name(), name);
			EXPECT_EQ((*function)->mangled_name(), mangled);
		}
	}

	TEST(Demangler, OldOperatorCodesNameTheirOperators)
	{
		const DemanglerFunctions demangler = demangler_functions();
		ASSERT_EQ(demangler.cplus_demangle_opname, &demangle_operator_name);
		struct Case
		{
			const char* code;
			const char* name;
		};
		for (const Case& c :
			{Case{"__as", "operator="}, Case{"__pl", "operator+"}, Case{"__eq", "operator=="}, Case{"__apl", "operator+="},
				Case{"__vc", "operator[]"}, Case{"__cl", "operator()"}, Case{"__nw", "operator new"},
				Case{"__vd", "operator delete []"}, Case{"__rf", "operator->"}, Case{"__cm", "operator,"},
				// Not operator codes.
				Case{"__zz", "(null)"}, Case{"pl", "(null)"}, Case{"__plx", "(null)"}, Case{"", "(null)"}, Case{"_", "(null)"}})
		{
			SCOPED_TRACE(c.code);
			EXPECT_EQ(take(demangler.cplus_demangle_opname(c.code, 0)), c.name);
		}
	}
} // namespace
