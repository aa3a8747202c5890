/*
 * Tests the symbol lists and the database built on them: how handles are given out, how the name
 * and address indexes follow creation, moving, merging and destruction, and how equal data types
 * from several units become one. Fixture supplies a database with one symbol source, and Units
 * adds two source files for the data type tests. Handles come from counters that belong to the
 * process, so tests that expect exact handle values rely on starting in a fresh one. Creating a
 * symbol can move the others in its list, so the tests hold on to handles and look pointers up
 * again.
 */
#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using namespace ccc;

	// Each test runs in a process of its own (one CTest entry per test), so handle values start at 0.

	struct Fixture
	{
		SymbolDatabase database;
		SymbolSourceHandle source;

		// Asking for the source by name creates it, so each Fixture database starts with one
		// symbol in it, which the symbol counts below include.
		Fixture() { source = *database.get_symbol_source("Test Source"); }

		// The address is relative to the module when one is given. The pointer returned holds
		// until the next function is created, which is why callers that need it for longer take
		// the handle at once.
		Function* function(const char* name, u32 address, u32 size = 0, const Module* module = nullptr)
		{
			Result<Function*> created = database.functions.create_symbol(name, Address(address), source, module);
			EXPECT_TRUE(created.success());
			(*created)->set_size(size);
			return *created;
		}
	};

	TEST(SymbolHandles, EachKindCountsForTheWholeProcessAndClearDoesNotRestart)
	{
		// A list on its own does not look the source up, but it does insist on a valid handle, so
		// any number will do here.
		SymbolSourceHandle source(0);
		SymbolList<Function> first;
		SymbolList<Function> second;
		EXPECT_EQ((*first.create_symbol("a", source, nullptr))->handle().value(), 0u);
		// The second list goes on from the first, which is what lets two lists be merged later
		// without two symbols sharing a handle.
		EXPECT_EQ((*second.create_symbol("b", source, nullptr))->handle().value(), 1u);
		EXPECT_EQ((*second.create_symbol("c", source, nullptr))->handle().value(), 2u);
		first.clear();
		// Had clear() restarted the counter, an old handle could suddenly name a new symbol.
		EXPECT_EQ((*first.create_symbol("d", source, nullptr))->handle().value(), 3u);
		// Another kind has a counter of its own.
		SymbolList<Label> labels;
		EXPECT_EQ((*labels.create_symbol("e", source, nullptr))->handle().value(), 0u);

		EXPECT_EQ(first.symbol_from_handle(FunctionHandle(0)), nullptr); // cleared
		// An invalid handle is looked up like a missing one and gives nullptr, so callers need not
		// test it first.
		EXPECT_EQ(first.symbol_from_handle(FunctionHandle()), nullptr);
		EXPECT_EQ(first.symbol_from_handle(FunctionHandle(3))->name(), "d");
	}

	TEST(SymbolHandles, AnExhaustedCounterFailsAndLeavesTheListAlone)
	{
		SymbolList<Function> functions;
		ASSERT_TRUE(functions.create_symbol("kept", SymbolSourceHandle(0), nullptr).success());
		// Sets the counter for all functions in the process, not for this list alone. Creating a
		// function later in the same process would fail too.
		SymbolList<Function>::set_next_handle_for_testing(0xffffffff);
		Result<Function*> failed = functions.create_symbol("f", SymbolSourceHandle(0), nullptr);
		ASSERT_FALSE(failed.success());
		EXPECT_EQ(failed.error().message, "Ran out of handles to use for Function symbols.");
		// The failure has to come before anything is stored; otherwise the list or its name index
		// would keep half a symbol.
		EXPECT_EQ(functions.size(), 1);
		EXPECT_TRUE(functions.handles_from_name("f").empty());
	}

	TEST(Symbols, AModulesAddressIsAddedToItsSymbols)
	{
		Fixture f;
		// The handle is kept and not the pointer, because creating the next module may move this
		// one.
		const ModuleHandle placed_handle =
			(*f.database.modules.create_symbol("placed", Address(0x1000), f.source, nullptr))->handle();
		const ModuleHandle unplaced_handle =
			(*f.database.modules.create_symbol("unplaced", Address(), f.source, nullptr))->handle();
		const ModuleHandle high_handle =
			(*f.database.modules.create_symbol("high", Address(0xffffff00), f.source, nullptr))->handle();
		// Pointers into a list are good until the list changes: these are taken after the last creation.
		const Module* placed = f.database.modules.symbol_from_handle(placed_handle);
		const Module* unplaced = f.database.modules.symbol_from_handle(unplaced_handle);
		const Module* high = f.database.modules.symbol_from_handle(high_handle);
		EXPECT_EQ(placed->module_handle(), placed_handle); // a module is its own module

		struct Case
		{
			Address address;
			const Module* module;
			Address stored;
		};
		// The module at 0x1000 turns 0x100 into 0x1100. An invalid address stays invalid and does
		// not become the module's own, and a module without an address adds nothing. For the high
		// module, 0xffffff00 + 0x200 passes 32 bits and leaves 0x100.
		const Case cases[] = {
			{Address(0x100), placed, Address(0x1100)},
			{Address(0x100), unplaced, Address(0x100)},
			{Address(), placed, Address()},
			{Address(0x200), high, Address(0x100)}, // 32-bit wrap-around
			{Address(0x100), nullptr, Address(0x100)},
		};
		for (const Case& c : cases)
		{
			Label* label = *f.database.labels.create_symbol("l", c.address, f.source, c.module);
			EXPECT_EQ(label->address(), c.stored) << c.address.value();
			// The link to the module is recorded in every case, even where its address changed
			// nothing.
			EXPECT_EQ(label->module_handle(), c.module ? c.module->handle() : ModuleHandle());
		}
		// The source passed in is f.source, yet the new symbol reports its own handle.
		SymbolSource* source = *f.database.symbol_sources.create_symbol("own", f.source, nullptr);
		EXPECT_EQ(source->source(), source->handle()); // a source is its own source
	}

	TEST(Symbols, EachKindKeepsOnlyItsIndexes)
	{
		// The indexes are chosen at compile time for each kind, so a change to them stops the
		// build here before any test runs.
		static_assert(!SymbolList<LocalVariable>::HAS_NAME_INDEX && SymbolList<LocalVariable>::HAS_ADDRESS_INDEX);
		static_assert(!SymbolList<ParameterVariable>::HAS_NAME_INDEX && !SymbolList<ParameterVariable>::HAS_ADDRESS_INDEX);
		static_assert(SymbolList<DataType>::HAS_NAME_INDEX && !SymbolList<DataType>::HAS_ADDRESS_INDEX);

		Fixture f;
		LocalVariable* local = *f.database.local_variables.create_symbol("v", Address(0x40), f.source, nullptr);
		// The variable exists, but without a name index for its kind a search by name comes back
		// empty.
		EXPECT_EQ(f.database.symbol_with_name("v", LOCAL_VARIABLE), nullptr);
		EXPECT_EQ(f.database.local_variables.first_handle_from_starting_address(Address(0x40)), local->handle());
		EXPECT_EQ(local->storage.index(), 0u);

		ParameterVariable* parameter = *f.database.parameter_variables.create_symbol("p", Address(0x40), f.source, nullptr);
		ASSERT_EQ(parameter->storage.index(), 0u);
		// The address passed at creation has no effect on a parameter: its storage stays at the
		// first alternative, with no register number set.
		EXPECT_EQ(std::get<RegisterStorage>(parameter->storage).dbx_register_number, -1);
		EXPECT_EQ(f.database.symbol_with_name("p", ~0u), nullptr);
	}

	// The search takes the last symbol that starts at or below the address and tests its size
	// alone. It does not go further back to a longer symbol that encloses it.
	TEST(Symbols, AnOverlappingSymbolIsLookedForOnlyAtTheNearestStart)
	{
		Fixture f;
		const FunctionHandle a_handle = f.function("A", 0x100, 0x100)->handle();
		const FunctionHandle b_handle = f.function("B", 0x150, 0x10)->handle();
		f.function("empty", 0x300, 0);

		struct Case
		{
			u32 address;
			FunctionHandle expected;
		};
		// A covers 0x100 to 0x1ff and B covers 0x150 to 0x15f. At 0x170 the nearest start is B,
		// which has ended by then, so nothing is found although A reaches that far. At 0x14f the
		// nearest start is still A. A function of size 0 covers not even its own start.
		const Case cases[] = {
			{0x155, b_handle},
			{0x170, FunctionHandle()},
			{0x90, FunctionHandle()},
			{0x100, a_handle},
			{0x14f, a_handle},
			{0x300, FunctionHandle()},
		};
		for (const Case& c : cases)
		{
			Function* found = f.database.functions.symbol_overlapping_address(Address(c.address));
			EXPECT_EQ(found ? found->handle() : FunctionHandle(), c.expected) << std::hex << c.address;
		}
	}

	TEST(Symbols, MovingAFunctionKeepsItsIndexEntryInStep)
	{
		Fixture f;
		const FunctionHandle handle = f.function("f", 0x100)->handle();
		SymbolList<Function>& functions = f.database.functions;

		// Moving to the address it already has succeeds and must not add a second index entry,
		// which the count of 1 below makes sure of.
		EXPECT_TRUE(functions.move_symbol(handle, Address(0x100)));
		EXPECT_EQ(std::distance(functions.handles_from_starting_address(Address(0x100)).begin(),
					  functions.handles_from_starting_address(Address(0x100)).end()),
			1);

		EXPECT_TRUE(functions.move_symbol(handle, Address(0x200)));
		EXPECT_FALSE(functions.first_handle_from_starting_address(Address(0x100)).valid());
		EXPECT_EQ(functions.first_handle_from_starting_address(Address(0x200)), handle);

		// An invalid address takes the function out of the address index, but it stays in the list
		// and can still be found by its handle.
		EXPECT_TRUE(functions.move_symbol(handle, Address()));
		EXPECT_FALSE(functions.first_handle_from_starting_address(Address(0x200)).valid());
		EXPECT_EQ(functions.size(), 1);
		EXPECT_EQ(functions.symbol_from_handle(handle)->name(), "f");

		// The result tells whether there was a symbol to move, so an unknown handle and an invalid
		// one both give false.
		EXPECT_FALSE(functions.move_symbol(FunctionHandle(999), Address(0x10)));
		EXPECT_FALSE(functions.move_symbol(FunctionHandle(), Address(0x10)));
	}

	TEST(Symbols, MergingInterleavesByHandleAndEmptiesTheOther)
	{
		SymbolList<Function> left;
		SymbolList<Function> right;
		// Even numbers go left and odd ones right, so the handles are 0, 2, 4 and 1, 3 and the
		// merge has to interleave them. Appending one list to the other would break the ascending
		// order.
		for (int i = 0; i < 5; i++)
		{
			SymbolList<Function>& list = i % 2 == 0 ? left : right;
			list.create_symbol("f" + std::to_string(i), Address(0x100 * i), SymbolSourceHandle(0), nullptr);
		}
		left.merge_from(right);

		std::vector<u32> handles;
		for (const Function& function : left)
			handles.push_back(function.handle().value());
		EXPECT_EQ(handles, (std::vector<u32>{0, 1, 2, 3, 4}));
		EXPECT_EQ(right.size(), 0);
		// The indexes of the emptied list must be cleared with it, or they would name symbols that
		// now live elsewhere.
		EXPECT_TRUE(right.handles_from_name("f1").empty());
		EXPECT_EQ(left.handles_from_name("f3").begin()->second, FunctionHandle(3));
		// This function came from the right list, so the address index was carried over along with
		// the symbols.
		EXPECT_EQ(left.first_handle_from_starting_address(Address(0x100)), FunctionHandle(1));
	}

	// The list of parameters belongs to the function, but the parameters live in another list of
	// the database. Without the database on_destroy cannot reach them.
	TEST(Symbols, DestroyingAFunctionTakesItsParametersOnlyWhenTheDatabaseIsGiven)
	{
		Fixture f;
		for (bool with_database : {true, false})
		{
			Function* function = f.function("f", 0x100);
			const FunctionHandle handle = function->handle();
			std::vector<ParameterVariableHandle> parameters;
			for (int i = 0; i < 2; i++)
				parameters.push_back((*f.database.parameter_variables.create_symbol("p", f.source, nullptr))->handle());
			// Stores the handles in the function and also sets the link back from each parameter,
			// which is why the database is needed.
			function->set_parameter_variables(parameters, f.database);
			EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(parameters[0])->function(), handle);

			function->mark_for_destruction();
			// Must come between marking the function and destroying the marked symbols, since the
			// function still has to exist to name its parameters.
			function->on_destroy(with_database ? &f.database : nullptr);
			f.database.destroy_marked_symbols();

			EXPECT_EQ(f.database.functions.symbol_from_handle(handle), nullptr);
			const ParameterVariable* survivor = f.database.parameter_variables.symbol_from_handle(parameters[1]);
			if (with_database)
			{
				EXPECT_EQ(survivor, nullptr);
			}
			else
			{
				ASSERT_NE(survivor, nullptr);
				EXPECT_EQ(survivor->function(), handle); // names the dead function
			}
		}
	}

	TEST(Symbols, BackLinksFollowTheOwnersList)
	{
		Fixture f;
		SourceFile* file = *f.database.source_files.create_symbol("a.c", f.source, nullptr);
		const FunctionHandle one = f.function("one", 0x10)->handle();
		const FunctionHandle two = f.function("two", 0x20)->handle();
		// The handle 777 belongs to no function and is passed over without harm.
		file->set_functions({one, FunctionHandle(777)}, f.database);
		EXPECT_EQ(f.database.functions.symbol_from_handle(one)->source_file(), file->handle());
		// Setting a new list first undoes the links made by the old one; otherwise the function
		// named one would still claim to be in this file.
		file->set_functions({two}, f.database);
		EXPECT_FALSE(f.database.functions.symbol_from_handle(one)->source_file().valid());
		EXPECT_EQ(f.database.functions.symbol_from_handle(two)->source_file(), file->handle());
	}

	// Records the name and options of each call. An empty list is how the test shows that the
	// demangler was not called.
	std::vector<std::pair<std::string, int>> s_demangle_calls;

	// Returns heap memory from strdup, as a real demangler does. The three results stand for a
	// success, an empty name and a name that cannot be demangled.
	char* fake_demangle(const char* mangled, int options)
	{
		s_demangle_calls.emplace_back(mangled, options);
		if (strcmp(mangled, "_Z1fv") == 0)
			return strdup("f()");
		if (strcmp(mangled, "_Zempty") == 0)
			return strdup("");
		return nullptr;
	}

	TEST(Symbols, CreationDemanglesThroughTheGivenFunctionsOnly)
	{
		Fixture f;
		DemanglerFunctions demangler;
		demangler.cplus_demangle = fake_demangle;

		// The two flags are translated into the demangler's own options: parameters alone give
		// 0x1, as the next symbol shows, and return types add 0x20, which makes 0x21.
		Function* demangled = *f.database.functions.create_symbol(
			"_Z1fv", f.source, nullptr, Address(0x10), DEMANGLE_PARAMETERS | DEMANGLE_RETURN_TYPES, demangler);
		EXPECT_EQ(demangled->name(), "f()");
		EXPECT_EQ(demangled->mangled_name(), "_Z1fv");
		// The name index holds the demangled name, so the demangling has to take place before the
		// symbol is entered.
		EXPECT_EQ(f.database.functions.handles_from_name("f()").begin()->second, demangled->handle());
		ASSERT_EQ(s_demangle_calls.size(), 1u);
		EXPECT_EQ(s_demangle_calls[0].second, 0x21);

		// An empty result counts as a failure to demangle, and the symbol keeps its mangled name
		// instead of losing its name altogether.
		GlobalVariable* empty =
			*f.database.global_variables.create_symbol("_Zempty", f.source, nullptr, Address(), DEMANGLE_PARAMETERS, demangler);
		EXPECT_EQ(empty->name(), "_Zempty");
		EXPECT_EQ(empty->mangled_name(), "_Zempty");
		EXPECT_EQ(s_demangle_calls.back().second, 0x1);

		// From here on no call is expected: one symbol asks for mangled names, the label is of a
		// kind that is not demangled, and the last has no demangler.
		s_demangle_calls.clear();
		Function* kept =
			*f.database.functions.create_symbol("_Z1fv", f.source, nullptr, Address(), KEEP_MANGLED_NAMES, demangler);
		EXPECT_EQ(kept->name(), "_Z1fv");
		Label* label = *f.database.labels.create_symbol("_Z1fv", f.source, nullptr, Address(), DEMANGLE_PARAMETERS, demangler);
		EXPECT_EQ(label->name(), "_Z1fv");
		Function* plain = *f.database.functions.create_symbol("_Z1fv", f.source, nullptr, Address(), 0, DemanglerFunctions());
		EXPECT_EQ(plain->name(), "_Z1fv");
		EXPECT_TRUE(s_demangle_calls.empty());
	}

	TEST(Symbols, SectionsKnowCodeAndData)
	{
		Fixture f;
		// The first of each pair is for code and the second for data. Names are compared exactly,
		// so ".TEXT" is neither, and a section that is not known is neither as well.
		const std::pair<const char*, std::pair<bool, bool>> cases[] = {
			{".text", {true, false}},
			{".data", {false, true}},
			{".sbss", {false, true}},
			{".lit8", {false, true}},
			{".rodata", {false, true}},
			{".TEXT", {false, false}},
			{".debug", {false, false}},
		};
		for (const auto& [name, kinds] : cases)
		{
			Section* section = *f.database.sections.create_symbol(name, f.source, nullptr);
			EXPECT_EQ(section->contains_code(), kinds.first) << name;
			EXPECT_EQ(section->contains_data(), kinds.second) << name;
		}
	}

	// The second argument of EXPECT_DEATH is a regular expression matched against the error
	// output, hence the escaped parentheses. The statement runs in a child process, so the lists
	// of the test itself are not affected.
	TEST(SymbolsDeathTest, BrokenInvariantsOfTheListsEndTheProcess)
	{
		EXPECT_DEATH(
			{
				SymbolList<Function> functions;
				functions.create_symbol("f", SymbolSourceHandle(), nullptr);
			},
			"symbol.source\\(\\).valid\\(\\)");
		EXPECT_DEATH(
			{
				SymbolList<Function> functions;
				functions.symbol_from_index(0);
			},
			"index >= 0 && index < size\\(\\)");
	}

	TEST(SymbolDatabase, NamesAreSearchedOnlyInTheKindsThatHaveThem)
	{
		Fixture f;
		f.database.data_types.create_symbol("x", f.source, nullptr);
		f.database.modules.create_symbol("x", f.source, nullptr);
		// Data types do have a name index, as the static assertions above show, but this search
		// passes over them even when they are asked for.
		EXPECT_EQ(f.database.symbol_with_name("x", DATA_TYPE | MODULE), nullptr);

		const FunctionHandle function = f.function("both", 0x10)->handle();
		f.database.global_variables.create_symbol("both", Address(0x20), f.source, nullptr);
		// Starts with a value that neither search can give, so the check below shows that the
		// search wrote to it.
		SymbolDescriptor kind = SYMBOL_SOURCE;
		const Symbol* found = f.database.symbol_with_name("both", FUNCTION | GLOBAL_VARIABLE, &kind);
		ASSERT_NE(found, nullptr);
		// Both kinds hold the name, and the function is the one returned when both are asked for.
		EXPECT_EQ(kind, FUNCTION);
		EXPECT_EQ(found->raw_handle(), function.value());

		found = f.database.symbol_with_name("both", GLOBAL_VARIABLE, &kind);
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(kind, GLOBAL_VARIABLE);

		EXPECT_EQ(*f.database.get_symbol_source("Test Source"), f.source);
		EXPECT_EQ(f.database.symbol_sources.size(), 1);
		// Counts every kind together: the symbol source, the data type, the module, the function
		// and the global variable.
		EXPECT_EQ(f.database.symbol_count(), 5);
	}

	// Builds a struct with one 32-bit integer member at offset 0. A different member name makes
	// two definitions differ, while the typedef flag leaves them equal but changes which of them
	// is favoured.
	std::unique_ptr<ast::Node> struct_a(const char* member_name, bool typedefed = false)
	{
		auto node = std::make_unique<ast::StructOrUnion>();
		auto field = std::make_unique<ast::BuiltIn>();
		field->bclass = ast::BuiltInClass::SIGNED_32;
		field->name = member_name;
		field->offset_bytes = 0;
		node->fields.push_back(std::move(field));
		if (typedefed)
			node->storage_class = ast::STORAGE_CLASS_TYPEDEF;
		return node;
	}

	struct Units : Fixture
	{
		SourceFile* first;
		SourceFile* second;
		SymbolGroup group;

		// Both files are created before either pointer is taken, since the second creation may
		// move the first file.
		Units()
		{
			const SourceFileHandle first_handle = (*database.source_files.create_symbol("first.c", source, nullptr))->handle();
			const SourceFileHandle second_handle = (*database.source_files.create_symbol("second.c", source, nullptr))->handle();
			// No more source files are made, so these stay good.
			first = database.source_files.symbol_from_handle(first_handle);
			second = database.source_files.symbol_from_handle(second_handle);
			group.source = source;
		}
	};

	TEST(SymbolDatabase, EqualDefinitionsFromTwoUnitsBecomeOneType)
	{
		Units u;
		DataType* created = *u.database.create_data_type_if_unique(struct_a("x"), {0, 3}, "A", *u.first, u.group);
		ASSERT_NE(created, nullptr);
		const DataTypeHandle handle = created->handle();
		// Success with a null pointer means that the definition was merged into an existing type,
		// so callers must tell it apart from a failure.
		Result<DataType*> merged = u.database.create_data_type_if_unique(struct_a("x"), {0, 9}, "A", *u.second, u.group);
		ASSERT_TRUE(merged.success());
		EXPECT_EQ(*merged, nullptr);

		const DataType* type = u.database.data_types.symbol_from_handle(handle);
		EXPECT_EQ(type->files, (std::vector<SourceFileHandle>{u.first->handle(), u.second->handle()}));
		// Each file maps its own numbers. The second one called the type (0,9), and that number
		// must now lead to the type made from the first.
		EXPECT_EQ(u.second->stabs_type_number_to_handle.at({0, 9}), handle);
		EXPECT_EQ(u.database.data_types.size(), 1);
	}

	TEST(SymbolDatabase, DifferingDefinitionsBothRecordTheReason)
	{
		Units u;
		// The handle is taken at once, because creating the second type may move the first.
		const DataTypeHandle first =
			(*u.database.create_data_type_if_unique(struct_a("x"), {0, 3}, "A", *u.first, u.group))->handle();
		DataType* second = *u.database.create_data_type_if_unique(struct_a("y"), {0, 3}, "A", *u.second, u.group);
		ASSERT_NE(second, nullptr);
		// Both types are kept, and each gets the reason of the mismatch, here the name of the
		// member.
		EXPECT_STREQ(second->compare_fail_reason, "name");
		EXPECT_STREQ(u.database.data_types.symbol_from_handle(first)->compare_fail_reason, "name");
		EXPECT_EQ(u.database.data_types.size(), 2);
	}

	TEST(SymbolDatabase, AFavouredNewDefinitionReplacesTheNodeAndAdvancesTheGeneration)
	{
		Units u;
		DataType* type = *u.database.create_data_type_if_unique(struct_a("x"), {0, 3}, "A", *u.first, u.group);
		const DataTypeHandle handle = type->handle();
		const u32 generation = type->generation();

		// The definitions are equal, so no type is created, but the typedef's node takes the place
		// of the old one. The symbol and its handle stay the same.
		EXPECT_EQ(*u.database.create_data_type_if_unique(struct_a("x", true), {0, 3}, "A", *u.second, u.group), nullptr);
		type = u.database.data_types.symbol_from_handle(handle);
		EXPECT_EQ(type->type()->storage_class, ast::STORAGE_CLASS_TYPEDEF);
		// The generation tells holders of a pointer into the old node that it has been replaced.
		// Further down it must not advance again, because that node is kept.
		EXPECT_EQ(type->generation(), generation + 1);

		// Now the existing node is the typedef: a plain one is favoured less and discarded.
		EXPECT_EQ(*u.database.create_data_type_if_unique(struct_a("x"), {0, 4}, "A", *u.second, u.group), nullptr);
		type = u.database.data_types.symbol_from_handle(handle);
		EXPECT_EQ(type->type()->storage_class, ast::STORAGE_CLASS_TYPEDEF);
		EXPECT_EQ(type->generation(), generation + 1);
	}

	TEST(SymbolDatabase, DefinitionsOfOtherGroupsAndAnonymousEnumsRecordNothing)
	{
		Units u;
		const SymbolSourceHandle other_source = *u.database.get_symbol_source("Other");
		SymbolGroup other{other_source, nullptr};
		const DataTypeHandle first =
			(*u.database.create_data_type_if_unique(struct_a("x"), {0, 3}, "A", *u.first, other))->handle();
		// The name and the definition are the same, but the source is not. Types are compared
		// within one group, so this becomes a second type and no mismatch is noted.
		DataType* mine = *u.database.create_data_type_if_unique(struct_a("x"), {0, 3}, "A", *u.second, u.group);
		ASSERT_NE(mine, nullptr);
		EXPECT_EQ(mine->compare_fail_reason, nullptr);
		EXPECT_EQ(u.database.data_types.symbol_from_handle(first)->compare_fail_reason, nullptr);

		auto enumeration = [](s32 value)
		{
			auto node = std::make_unique<ast::Enum>();
			node->constants = {{value, "E"}};
			return node;
		};
		const DataTypeHandle anonymous =
			(*u.database.create_data_type_if_unique(enumeration(1), {0, 5}, "", *u.first, u.group))->handle();
		// Enums without a name share the empty one, so a difference between two of them says
		// nothing about either and is not recorded.
		DataType* second_enum = *u.database.create_data_type_if_unique(enumeration(2), {0, 6}, "", *u.first, u.group);
		ASSERT_NE(second_enum, nullptr);
		EXPECT_EQ(second_enum->compare_fail_reason, nullptr);
		EXPECT_EQ(u.database.data_types.symbol_from_handle(anonymous)->compare_fail_reason, nullptr);
	}

	// Destruction has to follow ownership downwards, from a source file to its functions and
	// globals and from a function to its parameters, without touching symbols that merely live in
	// the same lists.
	TEST(SymbolDatabase, DestroyingByModuleOrSourceTakesTheCascadeAndNothingElse)
	{
		Fixture f;
		Module* module = *f.database.modules.create_symbol("mod", Address(0x1000), f.source, nullptr);
		const ModuleHandle module_handle = module->handle();
		Module* other = *f.database.modules.create_symbol("other", Address(0x2000), f.source, nullptr);
		const ModuleHandle other_handle = other->handle();
		f.function("in module", 0x10, 4, f.database.modules.symbol_from_handle(module_handle));
		const FunctionHandle kept =
			f.function("in other", 0x10, 4, f.database.modules.symbol_from_handle(other_handle))->handle();

		f.database.destroy_symbols_from_module(module_handle, true);
		EXPECT_EQ(f.database.modules.symbol_from_handle(module_handle), nullptr);
		EXPECT_TRUE(f.database.functions.handles_from_name("in module").empty());
		EXPECT_NE(f.database.functions.symbol_from_handle(kept), nullptr);
		EXPECT_NE(f.database.modules.symbol_from_handle(other_handle), nullptr);

		// A source file's functions, their parameters and its globals go with it, even from another source.
		const SymbolSourceHandle importer = *f.database.get_symbol_source("Importer");
		// The file alone belongs to the importer. The function, parameter and global made below
		// come from the Fixture's source, so only the links from the file can lead to them.
		SourceFile* file = *f.database.source_files.create_symbol("a.c", importer, nullptr);
		const SourceFileHandle file_handle = file->handle();
		Function* function = f.function("f", 0x40);
		const FunctionHandle function_handle = function->handle();
		const ParameterVariableHandle parameter =
			(*f.database.parameter_variables.create_symbol("p", f.source, nullptr))->handle();
		function->set_parameter_variables(std::vector<ParameterVariableHandle>{parameter}, f.database);
		const GlobalVariableHandle global =
			(*f.database.global_variables.create_symbol("g", Address(0x80), f.source, nullptr))->handle();
		// The file is looked up again by its handle each time, so no pointer has to survive the
		// calls in between.
		f.database.source_files.symbol_from_handle(file_handle)->set_functions({function_handle}, f.database);
		f.database.source_files.symbol_from_handle(file_handle)->set_global_variables({global}, f.database);

		f.database.destroy_symbols_from_source(importer, true);
		EXPECT_EQ(f.database.source_files.symbol_from_handle(file_handle), nullptr);
		EXPECT_EQ(f.database.symbol_sources.symbol_from_handle(importer), nullptr);
		EXPECT_EQ(f.database.functions.symbol_from_handle(function_handle), nullptr);
		EXPECT_EQ(f.database.parameter_variables.symbol_from_handle(parameter), nullptr);
		EXPECT_EQ(f.database.global_variables.symbol_from_handle(global), nullptr);
		// This function shares its source with the ones destroyed above but is not linked to the
		// file, so it stays.
		EXPECT_NE(f.database.functions.symbol_from_handle(kept), nullptr);
		EXPECT_NE(f.database.symbol_sources.symbol_from_handle(f.source), nullptr);
	}

	TEST(SymbolDatabase, DestroyingByTheInvalidModuleChangesNothing)
	{
		Fixture f;
		f.function("no module", 0x10);
		const s32 before = f.database.symbol_count();
		// The function above has no module, so its module handle equals the one passed here. A
		// plain comparison would destroy it along with every other symbol that has no module.
		f.database.destroy_symbols_from_module(ModuleHandle(), true);
		EXPECT_EQ(f.database.symbol_count(), before);
		f.database.destroy_symbols_from_source(SymbolSourceHandle(), true);
		EXPECT_EQ(f.database.symbol_count(), before);
	}

	// A data type made directly in the list has no node yet. It has to be given one before another
	// type of the same name is offered, because the two nodes are then compared.
	TEST(SymbolDatabaseDeathTest, ADataTypeWithoutANodeIsABrokenInvariantWhenComparedAgainst)
	{
		EXPECT_DEATH(
			{
				Units u;
				u.database.data_types.create_symbol("A", u.source, nullptr);
				u.database.create_data_type_if_unique(struct_a("x"), {0, 1}, "A", *u.first, u.group);
			},
			"existing_type->type\\(\\)");
	}

	TEST(SymbolDatabase, DatabasesOnTwoThreadsHandOutDistinctHandlesAndMergeInOrder)
	{
		constexpr int count = 100000;
		SymbolDatabase databases[2];
		// Each thread fills a database of its own, so the handle counter is what the two share.
		// Names are unique, such as f0_17, but both threads use the same addresses.
		auto fill = [&](int which)
		{
			for (int i = 0; i < count; i++)
				databases[which].functions.create_symbol(
					"f" + std::to_string(which) + "_" + std::to_string(i), Address(i * 4), SymbolSourceHandle(0), nullptr);
		};
		std::thread first(fill, 0);
		std::thread second(fill, 1);
		first.join();
		second.join();

		std::set<u32> handles;
		for (const SymbolDatabase& database : databases)
		{
			for (const Function& function : database.functions)
				handles.insert(function.handle().value());
		}
		// The set drops duplicates, so 200000 entries mean that no handle was given out twice.
		EXPECT_EQ(handles.size(), 2u * count);

		databases[0].merge_from(databases[1]);
		const SymbolList<Function>& merged = databases[0].functions;
		ASSERT_EQ(merged.size(), 2 * count);
		// The two runs of handles may overlap in any pattern, depending on how the threads were
		// scheduled. Lookup by handle needs one ascending sequence, whatever the pattern was.
		for (s32 i = 1; i < merged.size(); i++)
			ASSERT_LT(merged.symbol_from_index(i - 1)->handle(), merged.symbol_from_index(i)->handle());
		for (const Function& function : merged)
		{
			auto by_name = merged.handles_from_name(function.name());
			ASSERT_FALSE(by_name.empty());
			EXPECT_EQ(by_name.begin()->second, function.handle());
		}
		EXPECT_EQ(databases[1].functions.size(), 0);
		size_t at_zero = 0;
		for (auto entry : merged.handles_from_starting_address(Address(0)))
			at_zero += entry.second.valid();
		// Both databases had a function at address 0, and the merged address index keeps the two
		// entries side by side.
		EXPECT_EQ(at_zero, 2u);
	}
} // namespace
