// The analyser of one translation unit, driven through whole imports of tables made with the .mdebug
// writer: how functions open and close, what their parameters, locals and blocks become, the data types a
// unit defines, and the failures that end a unit.
#include "ccc/mdebug_analysis.h"
#include "import_tables.h"
#include "warning_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;
	using mdebug::SymbolClass;
	using mdebug::SymbolType;

	// Runs hand-made symbol lists through the importer and checks the database that comes out.
	// Most tests give import_unit one list for unit.c; it writes the table, wraps it in an ELF
	// image and imports it into a fresh Import, whose lookups by name then find the results. Tests
	// that need two files or a module fill an MdebugWriter and call import_table themselves. The
	// last test drives the analyser directly, opening a procedure before it adds locals and
	// closing it before finish.
	class MdebugAnalysis : public WarningCapture
	{
	};

	// Keeps the database's order and any repeats, so a function opened twice would show up as two
	// equal names.
	std::vector<std::string> function_names(const Import& import)
	{
		std::vector<std::string> names;
		for (const Function& function : import.database.functions)
			names.push_back(function.name());
		return names;
	}

	// A procedure symbol and a function stab can both announce a function. With one name they must
	// share a single Function, whichever comes first; with different names each opens its own,
	// even at the same address.
	TEST_F(MdebugAnalysis, ProcedureAndFunctionStabsOfOneNameOpenOneFunction)
	{
		struct Case
		{
			const char* what;
			std::vector<MdebugSymbol> symbols;
			std::vector<std::string> functions;
		};
		// INT_TYPE leads each list because the "F1" in the function stabs refers to the type
		// number 1 it defines.
		const Case cases[] = {
			{"same name", {lsym(INT_TYPE), proc("f", 0x100), fun("f:F1", 0x100), end("f", 16)}, {"f"}},
			{"other name", {lsym(INT_TYPE), proc("f", 0x100), fun("g:F1", 0x100), end("g", 16)}, {"f", "g"}},
			{"stabs first", {lsym(INT_TYPE), fun("f:F1", 0x100), proc("f", 0x100), end("f", 16)}, {"f"}},
			{"two in turn",
				{lsym(INT_TYPE), proc("f", 0x100), fun("f:F1", 0x100), end("f", 16), proc("g", 0x110), fun("g:F1", 0x110),
					end("g", 8)},
				{"f", "g"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			auto import = import_unit(c.symbols);
			// An assertion that fails here ends the whole test, so the rows after it do not run.
			ASSERT_TRUE(import->result.success()) << import->error();
			EXPECT_EQ(function_names(*import), c.functions);
			for (const Function& function : import->database.functions)
				EXPECT_TRUE(function.source_file().valid()) << function.name();
			// The function the stab named has the stab's type.
			EXPECT_NE(import->database.functions.symbol_from_index(import->database.functions.size() - 1)->type(), nullptr);
		}
	}

	// Each list breaks one rule of the symbol order or of the storage classes, and the import must
	// return exactly the message given for it.
	TEST_F(MdebugAnalysis, FailuresEndTheUnitWithTheirMessage)
	{
		struct Case
		{
			const char* what;
			std::vector<MdebugSymbol> symbols;
			const char* message;
		};
		// In the two static local rows the variable follows END. Locals there still belong to the
		// function, so the variable is not dropped and its storage class gets checked. The number
		// in "SC(  28)" is padded to four characters.
		const Case cases[] = {
			{"parameter first", {lsym(INT_TYPE), psym("p:p1", 8)}, "Parameter symbol before first func/proc symbol."},
			{"rbrac alone", {lsym(INT_TYPE), proc("f", 0x100), stab(mdebug::N_RBRAC, "", 8), end("f", 16)},
				"RBRAC symbol without a matching LBRAC symbol."},
			{"rbrac after its block closed",
				{lsym(INT_TYPE), proc("f", 0x100), stab(mdebug::N_LBRAC, "", 0), stab(mdebug::N_RBRAC, "", 8),
					stab(mdebug::N_RBRAC, "", 8), end("f", 16)},
				"RBRAC symbol without a matching LBRAC symbol."},
			{"no end", {lsym(INT_TYPE), proc("f", 0x100), fun("f:F1", 0x100)}, "Unexpected end of symbol table for 'unit.c'."},
			{"static local in text",
				{lsym(INT_TYPE), proc("f", 0x100), end("f", 16),
					with_class(stab(mdebug::N_STSYM, "s:V1", 0x200), SymbolClass::TEXT)},
				"Invalid static local variable location TEXT."},
			// Classes 28 to 31 fit the field but have no name.
			{"static local in class 28",
				{lsym(INT_TYPE), proc("f", 0x100), end("f", 16),
					with_class(stab(mdebug::N_STSYM, "s:V1", 0x200), SymbolClass(28))},
				"Invalid static local variable location SC(  28)."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			auto import = import_unit(c.symbols);
			// error() is empty after a successful import, so a list that wrongly imports fails
			// this comparison too.
			EXPECT_EQ(import->error(), c.message);
		}
	}

	// A local with no function open is no error, unlike a parameter in the same place, which ends
	// the unit with a message.
	TEST_F(MdebugAnalysis, LocalsOutsideFunctionsAreDroppedQuietly)
	{
		// No PROC or function stab appears, so neither the stack variable x nor the register
		// variable r has a function to go to.
		auto import = import_unit({lsym(INT_TYPE), lsym("x:1", 0xfffffff8), stab(mdebug::N_RSYM, "r:r1", 4)});
		ASSERT_TRUE(import->result.success()) << import->error();
		EXPECT_EQ(import->database.local_variables.size(), 0);
		EXPECT_TRUE(s_warnings.empty());
	}

	// Brackets carry offsets from the file's address, and a local's live range comes from a block
	// that opens after the local is declared.
	TEST_F(MdebugAnalysis, BlockBracketsGiveLiveRangesFromTheFileAddress)
	{
		// With the file at 0x100000, brackets 8 and 24 give x the range 0x100008 to 0x100018. The
		// second block, 32 to 48, gives 0x100020 to 0x100030, and the one nested in it, 36 to 40,
		// gives 0x100024 to 0x100028. The first RBRAC after the nested pair opens closes the inner
		// block, the next the outer one. The function stab with an empty name comes after the last
		// local.
		auto import = import_unit({lsym(INT_TYPE), proc("f", 0x100000), fun("f:F1", 0x100000), end("f", 64),
									  lsym("x:1", 0xfffffff8), stab(mdebug::N_LBRAC, "", 8), lsym("between:1", 0xfffffff4),
									  stab(mdebug::N_RBRAC, "", 24), lsym("outer:1", 0xfffffff0), stab(mdebug::N_LBRAC, "", 32),
									  lsym("inner:1", 0xffffffec), stab(mdebug::N_LBRAC, "", 36), stab(mdebug::N_RBRAC, "", 40),
									  stab(mdebug::N_RBRAC, "", 48), lsym("last:1", 0xffffffe8), fun("", 0)},
			NO_IMPORTER_FLAGS, 0x100000);
		ASSERT_TRUE(import->result.success()) << import->error();

		struct Expected
		{
			const char* name;
			Address low, high;
		};
		// 'between' is declared inside the first block, after it opened, so that block's brackets are not its:
		// it waits for the next block to open. 'last' follows every block.
		for (const Expected& e :
			{Expected{"x", 0x100008, 0x100018}, Expected{"between", 0x100020, 0x100030}, Expected{"outer", 0x100020, 0x100030},
				Expected{"inner", 0x100024, 0x100028}, Expected{"last", Address(), Address()}})
		{
			SCOPED_TRACE(e.name);
			const LocalVariable* local = import->local(e.name);
			ASSERT_NE(local, nullptr);
			// For 'last' both ends are compared with a default Address: no block opens after it,
			// so its range stays unset.
			EXPECT_EQ(local->live_range.low, e.low);
			EXPECT_EQ(local->live_range.high, e.high);
			ASSERT_TRUE(std::holds_alternative<StackStorage>(local->storage));
			EXPECT_EQ(local->function(), import->function("f")->handle());
		}
		// The symbol value is unsigned, and 0xfffffff8 read as a signed 32-bit offset is -8.
		EXPECT_EQ(std::get<StackStorage>(import->local("x")->storage).stack_pointer_offset, -8);
		// All five are attached to the function, including the one without a range.
		EXPECT_EQ(import->function("f")->local_variables()->size(), 5u);
	}

	// One function carrying many kinds of symbol at once, to check which symbol each property of a
	// Function and its variables is taken from.
	TEST_F(MdebugAnalysis, ProcedureSymbolsGiveStorageFrameLinesAndPaths)
	{
		mdebug::ProcedureDescriptor descriptor{};
		descriptor.frameoffset = 32;
		// The index of the procedure's symbol in the list below: INT_TYPE is 0, the two source
		// file stabs are 1 and 2, and the STATICPROC for f is 3. Adding a symbol before f means
		// changing this number too, or the descriptor no longer points at f.
		descriptor.isym = 3;
		auto import =
			import_unit({lsym(INT_TYPE), stab(mdebug::N_SO, "unit.c", 0x1000), stab(mdebug::N_SOL, "header.h", 0x1000),
							text_symbol(SymbolType::STATICPROC, "f", 0x1000), fun("f:f1", 0x1000),
							text_symbol(SymbolType::LABEL, "$L12", 0x1004, 42), text_symbol(SymbolType::LABEL, "L13", 0x1008, 43),
							stab(mdebug::N_SOL, "inline.h", 0x100c), psym("onstack:p1", 8), stab(mdebug::N_RSYM, "inreg:P1", 4),
							stab(mdebug::N_PSYM, "byref:v1", 5), stab(mdebug::N_RSYM, "r:r1", 17),
							with_class(stab(mdebug::N_LCSYM, "counter:V1", 0x2000), SymbolClass::BSS), end("f", 16), fun("", 0)},
				NO_IMPORTER_FLAGS, 0x1000, {descriptor});
		ASSERT_TRUE(import->result.success()) << import->error();
		const Function* f = import->function("f");
		ASSERT_NE(f, nullptr);
		// Both the STATICPROC symbol and the lower-case f in "f:f1" describe a function local to
		// its file.
		EXPECT_EQ(f->storage_class, ast::STORAGE_CLASS_STATIC);
		// Comes from the descriptor's frameoffset, whereas the size below is the value of the END
		// symbol.
		EXPECT_EQ(f->stack_frame_size, 32);
		EXPECT_EQ(f->size(), 16u);
		// The sub-source file named before the function is where it lives; one inside its text is a part of it.
		EXPECT_EQ(f->relative_path, "header.h");
		// The size is asserted first because the lines below index the vector; the line numbers
		// and parameters are handled likewise.
		ASSERT_EQ(f->sub_source_files.size(), 1u);
		EXPECT_EQ(f->sub_source_files[0].relative_path, "inline.h");
		EXPECT_EQ(f->sub_source_files[0].address, Address(0x100c));
		// Only '$' labels are line numbers; the line is the label symbol's index.
		ASSERT_EQ(f->line_numbers.size(), 1u);
		// "$L12" supplies both numbers, its value 0x1004 as the address and its index 42 as the
		// line. "L13" with index 43 must leave nothing behind.
		EXPECT_EQ(f->line_numbers[0].address, Address(0x1004));
		EXPECT_EQ(f->line_numbers[0].line_number, 42);

		// The list is optional, so its presence is checked before it is dereferenced. Parameters
		// keep the order of their symbols, which is why positions 0, 1 and 2 are onstack, inreg
		// and byref.
		ASSERT_TRUE(f->parameter_variables());
		ASSERT_EQ(f->parameter_variables()->size(), 3u);
		const ParameterVariable* onstack =
			import->database.parameter_variables.symbol_from_handle((*f->parameter_variables())[0]);
		const ParameterVariable* inreg = import->database.parameter_variables.symbol_from_handle((*f->parameter_variables())[1]);
		const ParameterVariable* byref = import->database.parameter_variables.symbol_from_handle((*f->parameter_variables())[2]);
		ASSERT_TRUE(onstack && inreg && byref);
		// What a symbol's value means depends on the descriptor letter: for p it is a stack
		// offset, for P a register number, and for v the number of a register that holds the
		// argument's address.
		EXPECT_EQ(std::get<StackStorage>(onstack->storage).stack_pointer_offset, 8);
		EXPECT_EQ(std::get<RegisterStorage>(inreg->storage).dbx_register_number, 4);
		EXPECT_FALSE(std::get<RegisterStorage>(inreg->storage).is_by_reference);
		EXPECT_EQ(std::get<RegisterStorage>(byref->storage).dbx_register_number, 5);
		EXPECT_TRUE(std::get<RegisterStorage>(byref->storage).is_by_reference);

		const LocalVariable* r = import->local("r");
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(std::get<RegisterStorage>(r->storage).dbx_register_number, 17);
		// A variable kept in a register has no place in memory, so its address must stay unset.
		EXPECT_FALSE(r->address().valid());
		const LocalVariable* counter = import->local("counter");
		ASSERT_NE(counter, nullptr);
		// A V stab is a static local: its value is a real address, and the symbol's storage class,
		// BSS here, becomes its location.
		EXPECT_EQ(counter->address(), Address(0x2000));
		EXPECT_EQ(std::get<GlobalStorage>(counter->storage).location, BSS);
		EXPECT_EQ(counter->type()->storage_class, ast::STORAGE_CLASS_STATIC);
		// The stab gives no size, so the four bytes come from its type, int.
		EXPECT_EQ(counter->size(), 4u);
	}

	// The procedure symbol and the stab disagree about where f starts, 0x10 against 0x40. Without
	// a module the procedure's address stands; in a module at address 0 the stab's larger one
	// replaces it.
	TEST_F(MdebugAnalysis, AStabsAddressBeyondTheProcedureMovesAFunctionOfAModuleAtZero)
	{
		for (const bool with_module : {false, true})
		{
			SCOPED_TRACE(with_module ? "module at 0" : "no module");
			MdebugWriter writer;
			writer.files = {MdebugFileSpec{"unit.c", 0, {lsym(INT_TYPE), proc("f", 0x10), fun("f:F1", 0x40), end("f", 8)}, {}}};
			Import import;
			if (with_module)
			{
				// The group is filled in before the import because import_table makes a source
				// only when the group has none, and the group it makes there would carry no
				// module.
				Result<SymbolSourceHandle> source = import.database.get_symbol_source("MIPS Debug Symbol Table");
				ASSERT_TRUE(source.success());
				Result<Module*> module = import.database.modules.create_symbol("module.irx", Address(0), *source, nullptr);
				ASSERT_TRUE(module.success());
				import.group = SymbolGroup{*source, *module};
			}
			import_table(import, writer);
			ASSERT_TRUE(import.result.success()) << import.error();
			EXPECT_EQ(import.function("f")->address(), Address(with_module ? 0x40 : 0x10));
		}
	}

	// An unnamed struct followed by a typedef of it must become one named type, and
	// TYPEDEF_EVERY_ENUM must change how a tagged enum is stored without touching the struct.
	TEST_F(MdebugAnalysis, DataTypesTakeTheirTypedefNamesAndForcedTypedefs)
	{
		// Type 2 is a struct whose name is a single space, and "pair:t3=2" makes type 3 a typedef
		// of it. The enum has only a tag, from the T descriptor, and no typedef of its own.
		const std::vector<MdebugSymbol> symbols = {
			lsym(INT_TYPE), lsym(" :T2=s4a:1,0,32;;"), lsym("pair:t3=2"), lsym("colour:T4=eRED:0,GREEN:1,;")};
		for (const bool every_enum : {false, true})
		{
			SCOPED_TRACE(every_enum ? "every enum a typedef" : "plain");
			auto import = import_unit(symbols, every_enum ? TYPEDEF_EVERY_ENUM : NO_IMPORTER_FLAGS);
			ASSERT_TRUE(import->result.success()) << import->error();
			// The anonymous struct is the typedef's, under its name; no second type stands for it.
			const DataType* pair = import->data_type("pair");
			ASSERT_NE(pair, nullptr);
			ASSERT_EQ(pair->type()->descriptor, ast::STRUCT_OR_UNION);
			EXPECT_EQ(pair->type()->name, "pair");
			EXPECT_EQ(pair->type()->storage_class, ast::STORAGE_CLASS_TYPEDEF);
			EXPECT_EQ(import->data_type(""), nullptr);
			// Four type numbers give three data types, int, pair and colour, since 2 and 3 become
			// one.
			EXPECT_EQ(import->database.data_types.size(), 3);

			const DataType* colour = import->data_type("colour");
			ASSERT_NE(colour, nullptr);
			// The tag alone leaves the storage class at none; only the flag turns the enum into a
			// typedef.
			EXPECT_EQ(colour->type()->storage_class, every_enum ? ast::STORAGE_CLASS_TYPEDEF : ast::STORAGE_CLASS_NONE);
		}
	}

	TEST_F(MdebugAnalysis, EqualTypesOfTwoUnitsAreOneDataTypeUnlessDuplicatesAreKept)
	{
		MdebugWriter writer;
		// Two 32-bit members at bit offsets 0 and 32 make a struct of 64 bits, the 8 bytes checked
		// below.
		const std::vector<MdebugSymbol> symbols = {lsym(INT_TYPE), lsym("point:T2=s8x:1,0,32;y:1,32,32;;")};
		writer.files = {MdebugFileSpec{"a.c", 0, symbols, {}}, MdebugFileSpec{"b.c", 0, symbols, {}}};
		for (const bool keep : {false, true})
		{
			SCOPED_TRACE(keep ? "kept" : "merged");
			// A new database for each pass; types left over from the merged pass would add to the
			// count in the kept one.
			Import import;
			import_table(import, writer, keep ? KEEP_DUPLICATE_TYPES : NO_IMPORTER_FLAGS);
			ASSERT_TRUE(import.result.success()) << import.error();
			std::vector<const DataType*> points;
			for (const DataType& data_type : import.database.data_types)
				if (data_type.name() == "point")
					points.push_back(&data_type);
			ASSERT_EQ(points.size(), keep ? 2u : 1u);
			for (const DataType* point : points)
			{
				// A merged type lists both files and is no longer marked as defined in a single
				// unit. A kept duplicate lists just its own file and keeps the mark.
				EXPECT_EQ(point->files.size(), keep ? 1u : 2u);
				EXPECT_EQ(point->only_defined_in_single_translation_unit, keep ? 1 : 0);
				EXPECT_EQ(point->type()->computed_size_bytes, 8);
			}
			// Each unit maps its number to the type it got.
			for (const SourceFile& file : import.database.source_files)
			{
				// The stab writes a plain 2 with no file number, which is stored as -1 in the key.
				// Merging must not leave the second file's entry without a type: with one "point"
				// in the database, both files have to lead to it.
				auto found = file.stabs_type_number_to_handle.find(StabsTypeNumber{-1, 2});
				ASSERT_NE(found, file.stabs_type_number_to_handle.end());
				EXPECT_EQ(import.database.data_types.symbol_from_handle(found->second)->name(), "point");
			}
		}
	}

	// Calls the analyser without a table, because the descriptor passed to local_variable can then
	// be one that does not belong to a local.
	TEST_F(MdebugAnalysis, OnlyTheThreeLocalDescriptorsAreLocals)
	{
		SymbolDatabase database;
		Result<SymbolSourceHandle> source = database.get_symbol_source("test");
		ASSERT_TRUE(source.success());
		Result<SourceFile*> file = database.source_files.create_symbol("unit.c", Address(0), *source, nullptr);
		ASSERT_TRUE(file.success());
		const char* text = INT_TYPE;
		Result<StabsSymbol> int_type = parse_stabs_symbol(text);
		ASSERT_TRUE(int_type.success());
		// The map holds pointers into the type owned by int_type, and state points at the map, so
		// both must outlive the analyser.
		std::map<StabsTypeNumber, const StabsType*> types;
		int_type->type->enumerate_numbered_types(types);
		const StabsToAstState state{(*file)->handle().value(), &types, NO_IMPORTER_FLAGS, DemanglerFunctions()};
		mdebug::AnalysisContext context;
		context.group = SymbolGroup{*source, nullptr};
		mdebug::LocalSymbolTableAnalyser analyser(database, state, context, **file);
		// A procedure has to be open first; outside a function locals are dropped without an
		// error, and the bad descriptor would not be reported.
		ASSERT_TRUE(analyser.procedure("f", 0x100, nullptr, false).success());
		Result<void> local =
			analyser.local_variable("x", *int_type->type, 0, StabsSymbolDescriptor::VALUE_PARAMETER, SymbolClass::NIL);
		// A call that succeeds yields the empty string here and so fails the comparison.
		EXPECT_EQ(local.success() ? "" : local.error().message,
			"LocalSymbolTableAnalyser::local_variable() called with bad symbol descriptor.");
		// DATA is a location a static local may have, so one class serves all three descriptors.
		// Reusing the name y is fine: each call adds its own variable.
		for (const StabsSymbolDescriptor descriptor : {StabsSymbolDescriptor::LOCAL_VARIABLE,
				 StabsSymbolDescriptor::REGISTER_VARIABLE, StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE})
			EXPECT_TRUE(analyser.local_variable("y", *int_type->type, 0, descriptor, SymbolClass::DATA).success());
		EXPECT_TRUE(analyser.text_end("f", 8).success());
		EXPECT_TRUE(analyser.finish().success());
		// Four, not three: the count takes in the x of the rejected call beside the three named y,
		// so the error does not take back the variable that call added.
		EXPECT_EQ(database.local_variables.size(), 4);
	}
} // namespace
