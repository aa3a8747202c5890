/*
 * Turns a boot executable into symbols in two stages. On the caller's thread, a change of
 * executable stops the previous worker, resets the guardian's database to the built-in types and
 * starts a new worker. The worker imports tables and symbol files into a database of its own, then
 * takes the guardian's lock to remove stale symbols, merge and scan for functions. An atomic
 * interrupt flag and a mutex-guarded loaded flag link the two threads. The worker must be joined
 * before the built-in type map is changed, since it reads that map without a lock.
 */
#include "wexlo/debugger/SymbolImporter.h"

#include "ccc/demangler.h"
#include "ccc/elf.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/ExpressionParser.h"
#include "wexlo/debugger/MIPSAnalyst.h"
#include "wexlo/debugger/MipsExpressionFunctions.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
	// The table's stated length has to equal its number of rows: with fewer rows the rest would
	// hold a null name, which Reset passes on as a string.
	struct BuiltInTypeEntry
	{
		const char* name;
		ccc::ast::BuiltInClass bclass;
	};

	using BC = ccc::ast::BuiltInClass;

	// "long" and "unsigned long" are 64 bits wide on the EE.
	constexpr std::array<BuiltInTypeEntry, 28> DEFAULT_BUILT_IN_TYPES = {{
		{"char", BC::UNQUALIFIED_8},
		{"signed char", BC::SIGNED_8},
		{"unsigned char", BC::UNSIGNED_8},
		{"short", BC::SIGNED_16},
		{"unsigned short", BC::UNSIGNED_16},
		{"int", BC::SIGNED_32},
		{"unsigned int", BC::UNSIGNED_32},
		{"unsigned", BC::UNSIGNED_32},
		{"long", BC::SIGNED_64},
		{"unsigned long", BC::UNSIGNED_64},
		{"long long", BC::SIGNED_64},
		{"unsigned long long", BC::UNSIGNED_64},
		{"bool", BC::BOOL_8},
		{"float", BC::FLOAT_32},
		{"double", BC::FLOAT_64},
		{"void", BC::VOID},
		{"s8", BC::SIGNED_8},
		{"u8", BC::UNSIGNED_8},
		{"s16", BC::SIGNED_16},
		{"u16", BC::UNSIGNED_16},
		{"s32", BC::SIGNED_32},
		{"u32", BC::UNSIGNED_32},
		{"s64", BC::SIGNED_64},
		{"u64", BC::UNSIGNED_64},
		{"s128", BC::SIGNED_128},
		{"u128", BC::UNSIGNED_128},
		{"f32", BC::FLOAT_32},
		{"f64", BC::FLOAT_64},
	}};

	// The element types of a nocash data directive.
	struct DataDirective
	{
		// Text before the colon of a directive, dot included, matched without regard to case.
		const char* kind;
		// Key looked up in the importer's built-in type map; it has to match a name in
		// DEFAULT_BUILT_IN_TYPES for the variable to refer to that named type.
		const char* type_name;
		ccc::ast::BuiltInClass bclass;
	};

	constexpr std::array<DataDirective, 4> DATA_DIRECTIVES = {{
		{".byt", "u8", BC::UNSIGNED_8},
		{".wrd", "u16", BC::UNSIGNED_16},
		{".dbl", "u32", BC::UNSIGNED_32},
		{".asc", "char", BC::UNQUALIFIED_8},
	}};

	// A null pointer means the import cannot be interrupted.
	bool Interrupted(const std::atomic<bool>* interrupt)
	{
		return interrupt && interrupt->load();
	}

	u32 ImporterFlags(const WexloConfig::DebugAnalysisOptions& options)
	{
		u32 flags = ccc::SKIP_MEMBER_FUNCTIONS | ccc::DROP_FUNCTIONS_WITHOUT_ADDRESS | ccc::UNIQUE_FUNCTION_ADDRESSES;
		if (options.DemangleParameters)
			flags |= ccc::DEMANGLE_PARAMETERS;
		return flags;
	}

	// One line of a nocash file; the creation of its symbol may fail.
	ccc::Result<void> ImportNocashLine(ccc::SymbolDatabase& database, ccc::SymbolSourceHandle source, const char* line,
		u32 base_address, const SymbolImporter::BuiltInTypes& builtin_types)
	{
		u32 address = 0;
		char value[256] = {};
		// At most 8 hexadecimal digits, then one word of at most 255 characters, which leaves room
		// for the terminator. Blank lines and lines with a single field are skipped without an
		// error.
		if (std::sscanf(line, "%08x %255s", &address, value) != 2)
			return ccc::Result<void>();
		// Tested before the base is added: with a nonzero base, the line "00000000 0" would
		// otherwise pass as a label named "0".
		if (address == 0 && std::strcmp(value, "0") == 0)
			return ccc::Result<void>();
		address += base_address;

		// A leading dot marks data, as in ".wrd:0010"; anything else is a function or label name.
		// An unknown directive, or one without a colon or size, is skipped without an error.
		if (value[0] == '.')
		{
			const char* colon = std::strchr(value, ':');
			if (!colon)
				return ccc::Result<void>();
			const std::string_view kind(value, colon - value);
			const DataDirective* directive = nullptr;
			for (const DataDirective& candidate : DATA_DIRECTIVES)
				if (StringUtil::compareNoCase(kind, candidate.kind))
					directive = &candidate;
			// The size is hexadecimal digits: a sign, which the conversion would accept, is no size (a
			// negative one would make a type of a negative size).
			u32 size = 0;
			if (!directive || !std::isxdigit(static_cast<unsigned char>(colon[1])) || std::sscanf(colon + 1, "%04x", &size) != 1)
				return ccc::Result<void>();

			std::unique_ptr<ccc::ast::Node> element =
				SymbolImporter::GetBuiltInType(directive->type_name, directive->bclass, builtin_types);
			std::unique_ptr<ccc::ast::Node> type;
			const s32 element_size = element->computed_size_bytes;
			// The size counts bytes, not elements. ".dbl:0004" equals the size of one u32 and
			// gives a plain variable, while ".wrd:0010" is 16 bytes and gives an array of 16 / 2 =
			// 8 u16 elements.
			if (element_size == static_cast<s32>(size))
				type = std::move(element);
			else
			{
				auto array = std::make_unique<ccc::ast::Array>();
				// The cast cannot turn negative, because at most four digits were read and the
				// size is therefore at most 0xFFFF.
				array->computed_size_bytes = static_cast<s32>(size);
				array->element_count = static_cast<s32>(size / static_cast<u32>(element_size));
				array->element_type = std::move(element);
				type = std::move(array);
			}

			ccc::Result<ccc::GlobalVariable*> variable = database.global_variables.create_symbol(line, address, source, nullptr);
			if (!variable.success())
				return variable;
			(*variable)->set_type(std::move(type));
			return ccc::Result<void>();
		}

		// "main,20" gives the name "main" and the size 0x20; "loop" has no comma and is all name.
		const char* comma = std::strchr(value, ',');
		const std::string name = comma ? std::string(value, comma - value) : std::string(value);
		u32 size = 0;
		// Only a readable size other than 1 makes a function. "main,20" becomes a function of 32
		// bytes, while "loop" and "loop,1" both become labels, which carry no size.
		if (comma && !name.empty() && std::sscanf(comma + 1, "%08x", &size) == 1 && size != 1)
		{
			ccc::Result<ccc::Function*> function = database.functions.create_symbol(name, address, source, nullptr);
			if (!function.success())
				return function;
			(*function)->set_size(size);
			return ccc::Result<void>();
		}

		ccc::Result<ccc::Label*> label = database.labels.create_symbol(name, address, source, nullptr);
		if (!label.success())
			return label;
		return ccc::Result<void>();
	}

	// A user's extra file that is not a nocash file: any symbol file the reader recognises.
	void ImportExtraSymbolFile(ccc::SymbolDatabase& database, const std::string& path, ccc::Address base_address,
		u32 importer_flags, const ccc::DemanglerFunctions& demangler, const std::atomic<bool>* interrupt)
	{
		std::optional<std::vector<u8>> image = FileSystem::ReadBinaryFile(path.c_str());
		if (!image.has_value())
		{
			Console.Error("Failed to read extra symbol file '%s'.", path.c_str());
			return;
		}

		// Has to stay alive until the import below is done, because the tables refer to the file's
		// bytes. Any failure here is reported and ends this file only; the caller goes on with the
		// next one.
		ccc::Result<std::unique_ptr<ccc::SymbolFile>> symbol_file =
			ccc::parse_symbol_file(std::move(*image), std::string(Path::GetFileName(path)));
		if (!symbol_file.success())
		{
			ccc::report_error(symbol_file.error());
			return;
		}

		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*symbol_file)->get_all_symbol_tables();
		if (!tables.success())
		{
			ccc::report_error(tables.error());
			return;
		}

		ccc::Result<ccc::ModuleHandle> module = ccc::import_symbol_tables(
			database, *tables, (*symbol_file)->name(), base_address, importer_flags, demangler, interrupt);
		if (!module.success())
			ccc::report_error(module.error());
	}
} // namespace

SymbolImporter::SymbolImporter(SymbolGuardian& guardian)
	: m_guardian(&guardian)
{
}

SymbolImporter::~SymbolImporter()
{
	StopWorker();
}

void SymbolImporter::OnElfChanged(std::vector<u8> elf, const std::string& elf_file_name)
{
	// Runs even when the settings then forbid an analysis, so the symbols of the previous
	// executable never outlive it.
	Reset();

	const WexloConfig::DebugAnalysisOptions& options = EmuConfig.DebuggerAnalysis;
	if (options.RunCondition == WexloConfig::DebugAnalysisCondition_Never)
		return;
	if (options.RunCondition == WexloConfig::DebugAnalysisCondition_IfDebuggerIsOpen && !m_debugger_open)
		return;

	// The new executable is not in guest memory yet, so a scan of memory has to wait for
	// OnElfLoadedInMemory.
	AnalyseElf(std::move(elf), elf_file_name, options, true);
}

void SymbolImporter::OnElfLoadedInMemory()
{
	{
		// The waiting worker tests the flag under this mutex. Setting it without the lock could
		// fall between that test and the sleep, and the wake-up would be lost.
		std::lock_guard lock(m_elf_loaded_in_memory_mutex);
		m_elf_loaded_in_memory = true;
	}
	m_elf_loaded_in_memory_condition_variable.notify_one();
}

void SymbolImporter::Reset()
{
	// Has to come before the guardian's lock is taken: the worker needs that lock to merge, so
	// joining it with the lock held could wait forever.
	StopWorker();
	ClearElfLoadedFlag();

	m_guardian->ReadWrite(
		[&](ccc::SymbolDatabase& database)
		{
			database.clear();
			// The map holds handles to data types of the database just cleared, so both are
			// emptied and refilled together.
			m_builtin_types.clear();

			ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Built-In");
			if (!source.success())
				return;

			for (const BuiltInTypeEntry& entry : DEFAULT_BUILT_IN_TYPES)
			{
				// A failure here or above leaves the map partly filled or empty. GetBuiltInType
				// copes with that by building an unnamed type for a missing name.
				ccc::Result<ccc::DataType*> data_type = database.data_types.create_symbol(entry.name, *source, nullptr);
				if (!data_type.success())
					return;

				auto type = std::make_unique<ccc::ast::BuiltIn>();
				type->name = entry.name;
				type->bclass = entry.bclass;
				type->computed_size_bytes = ccc::ast::builtin_class_size(entry.bclass);
				(*data_type)->set_type(std::move(type));

				m_builtin_types.emplace(entry.name, (*data_type)->handle());
			}
		});
}

void SymbolImporter::AnalyseElf(std::vector<u8> elf, const std::string& elf_file_name, WexloConfig::DebugAnalysisOptions options,
	bool wait_until_elf_is_loaded)
{
	// Returns before StopWorker, so without a valid VM a worker already running is left alone.
	if (!VMManager::HasValidVM())
		return;

	// Without an image's path there is nothing for a symbol file to lie beside.
	std::string nocash_path;
	// Looked up on the caller's thread and handed over as a string. For any other disc source the
	// path stays empty, and ImportSymbols then skips the disc's symbol file.
	if (CDVDsys_GetSourceType() == CDVD_SourceType::Iso && !CDVDsys_GetFile(CDVD_SourceType::Iso).empty())
		nocash_path = NocashPathForDiscImage(CDVDsys_GetFile(CDVD_SourceType::Iso));

	StopWorker();
	// Has to follow StopWorker, which sets the flag to wake the old worker; left set, it would let
	// the new worker scan memory before the executable is there. It also has to precede the new
	// thread and its OnElfLoadedInMemory signal, or that signal would be erased.
	ClearElfLoadedFlag();

	// The EE's importer lives until the process ends, and so does the guardian its worker writes, whose
	// destructor was registered as the program loaded: a stop registered after it runs before it.
	if (this == &R5900SymbolImporter)
	{
		// The static registers the stop once, however many analyses are started.
		[[maybe_unused]] static const bool s_stop_at_exit = (std::atexit([] { R5900SymbolImporter.StopWorker(); }), true);
	}

	// The arguments are moved or copied into the thread, so the worker never refers to the
	// caller's variables. What it shares with other threads are this object's members and the
	// guardian.
	m_import_thread = std::thread(&SymbolImporter::RunWorker, this, std::move(elf), elf_file_name, std::move(nocash_path),
		std::move(options), wait_until_elf_is_loaded);
}

std::string SymbolImporter::NocashPathForDiscImage(const std::string& image_path)
{
	// A dot counts only inside the file name. "/games/disc.iso" gives "/games/disc.sym"; in
	// "/games/v1.2/disc" the last dot is at 9 and the name starts at 12, so the whole path is kept
	// and becomes "/games/v1.2/disc.sym".
	const size_t file_name_start = image_path.size() - Path::GetFileName(image_path).size();
	const size_t dot = image_path.rfind('.');
	const size_t stem_end = (dot != std::string::npos && dot >= file_name_start) ? dot : image_path.size();
	return image_path.substr(0, stem_end) + ".sym";
}

// Must not be called with the guardian's lock held, nor from the worker itself, since it joins the
// thread. It returns once the worker has ended.
void SymbolImporter::StopWorker()
{
	// A worker that has finished but was not joined is still joinable and goes through the steps
	// below, which is harmless. Only when there is no thread to join is there nothing to do.
	if (!m_import_thread.joinable())
		return;

	// Set before the loaded flag, so that a worker woken from its wait already sees the interrupt
	// and does not take the wake-up for a loaded executable.
	m_interrupt_import_thread = true;
	{
		std::lock_guard lock(m_elf_loaded_in_memory_mutex);
		m_elf_loaded_in_memory = true;
	}
	m_elf_loaded_in_memory_condition_variable.notify_one();
	m_import_thread.join();
	// Cleared only after the join: earlier, the old worker could miss the request; left set, the
	// next worker would give up at its first check.
	m_interrupt_import_thread = false;
}

void SymbolImporter::ClearElfLoadedFlag()
{
	std::lock_guard lock(m_elf_loaded_in_memory_mutex);
	m_elf_loaded_in_memory = false;
}

// False means the wait was ended by StopWorker and not by the executable being loaded; both set
// the same flag, and the interrupt tells them apart.
bool SymbolImporter::WaitUntilElfIsLoaded()
{
	std::unique_lock lock(m_elf_loaded_in_memory_mutex);
	// The predicate covers spurious wake-ups, and also a signal that came before the worker
	// reached this point: the flag is then already true and there is no sleep.
	m_elf_loaded_in_memory_condition_variable.wait(lock, [&] { return m_elf_loaded_in_memory; });
	return !m_interrupt_import_thread;
}

// Body of the worker thread. The interrupt is checked between the long steps, and stopping before
// the merge stage leaves the guardian's database untouched.
void SymbolImporter::RunWorker(std::vector<u8> elf, std::string elf_file_name, std::string nocash_path,
	WexloConfig::DebugAnalysisOptions options, bool wait_until_elf_is_loaded)
{
	Threading::SetNameOfCurrentThread("Symbol Worker");

	// An executable that cannot be parsed ends the analysis, so the disc's symbol file and the
	// extra files are not imported either.
	ccc::Result<ccc::ElfFile> parsed_elf = ccc::ElfFile::parse(std::move(elf));
	if (!parsed_elf.success())
	{
		ccc::report_error(parsed_elf.error());
		return;
	}

	// Owns the executable's bytes until the worker ends; the tables imported point into it.
	const ccc::ElfSymbolFile symbol_file(std::move(*parsed_elf), std::move(elf_file_name));
	ccc::SymbolDatabase temp_database;

	// The built-in handles belong to the guardian's database, not to this temporary one, so types
	// that refer to them have their targets only after the merge.
	ImportSymbols(temp_database, symbol_file, nocash_path, options, m_builtin_types, &m_interrupt_import_thread);

	if (m_interrupt_import_thread)
		return;

	if (options.GenerateFunctionHashes)
	{
		// Hashes the code as stored in the executable, not as it stands in guest memory, so a
		// later comparison with memory can show a change.
		ElfMemoryReader reader(symbol_file.elf());
		SymbolGuardian::GenerateFunctionHashes(temp_database, reader);
	}

	if (m_interrupt_import_thread)
		return;

	// Only a scan of guest memory depends on the load. The wait comes before the guardian's lock
	// is taken, so the debugger's readers are not blocked during it.
	if (wait_until_elf_is_loaded && options.FunctionScanMode == WexloConfig::DebugFunctionScanMode_ScanMemory)
	{
		if (!WaitUntilElfIsLoaded())
			return;
	}

	// Removal, merge and scan share one hold of the lock, so readers never see the database
	// between these steps; they wait until the scan is over.
	m_guardian->ReadWrite(
		[&](ccc::SymbolDatabase& database)
		{
			ClearExistingSymbols(database, options);

			if (m_interrupt_import_thread)
				return;

			database.merge_from(temp_database);

			if (m_interrupt_import_thread)
				return;

			ScanForFunctions(database, symbol_file, options);
		});
}

// Matches the sources an analysis produces again. "Built-In" is not among them, so the built-in
// types and the handles to them survive by default.
bool SymbolImporter::ShouldClearSymbolsFromSourceByDefault(const std::string& source_name)
{
	return source_name.find("Symbol Table") != std::string::npos || source_name == "ELF Section Headers" ||
		source_name == "Function Scanner" || source_name == "Nocash Symbols";
}

void SymbolImporter::ClearExistingSymbols(ccc::SymbolDatabase& database, const WexloConfig::DebugAnalysisOptions& options)
{
	// Handles are gathered first and the symbols destroyed afterwards, so nothing is removed while
	// the list of sources is being walked.
	std::vector<ccc::SymbolSourceHandle> sources_to_clear;
	for (const ccc::SymbolSource& source : database.symbol_sources)
	{
		bool clear = ShouldClearSymbolsFromSourceByDefault(source.name());

		if (!options.AutomaticallySelectSymbolsToClear)
		{
			// A configured entry overrides the default in either direction, and a source without
			// an entry keeps the default. If a name is listed twice, the last entry wins.
			for (const WexloConfig::DebugSymbolSource& configured : options.SymbolSources)
				if (configured.Name == source.name())
					clear = configured.ClearDuringAnalysis;
		}

		if (clear)
			sources_to_clear.emplace_back(source.handle());
	}

	for (const ccc::SymbolSourceHandle handle : sources_to_clear)
		database.destroy_symbols_from_source(handle, true);
}

void SymbolImporter::ImportSymbols(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf, const std::string& nocash_path,
	const WexloConfig::DebugAnalysisOptions& options, const BuiltInTypes& builtin_types, const std::atomic<bool>* interrupt)
{
	const ccc::DemanglerFunctions demangler = options.DemangleSymbols ? ccc::demangler_functions() : ccc::DemanglerFunctions();
	const u32 importer_flags = ImporterFlags(options);

	if (options.ImportSymbolsFromELF)
	{
		// A failure here is reported but does not end the import; the disc's symbol file and the
		// extra files still follow.
		ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = elf.get_all_symbol_tables();
		if (!tables.success())
			ccc::report_error(tables.error());
		else
		{
			ccc::Result<ccc::ModuleHandle> module =
				ccc::import_symbol_tables(database, *tables, elf.name(), ccc::Address(), importer_flags, demangler, interrupt);
			if (!module.success())
				ccc::report_error(module.error());
		}
	}

	if (!nocash_path.empty() && options.ImportDiscSymFile)
	{
		ccc::Result<bool> imported = ImportNocashSymbols(database, nocash_path, 0, builtin_types);
		// Only an error is logged. A result of false, meaning the file could not be opened, passes
		// silently here, while ImportExtraSymbols reports it for a file the user listed.
		if (!imported.success())
			Console.Error("Failed to import symbol file '%s': %s", nocash_path.c_str(), imported.error().message.c_str());
	}

	ImportExtraSymbols(database, options, builtin_types, importer_flags, demangler, interrupt);

	Console.WriteLn("Imported %d symbols.", database.symbol_count());
}

ccc::Result<bool> SymbolImporter::ImportNocashSymbols(
	ccc::SymbolDatabase& database, const std::string& file_name, u32 base_address, const BuiltInTypes& builtin_types)
{
	FileSystem::ManagedCFilePtr file = FileSystem::OpenManagedCFileTryIgnoreCase(file_name.c_str(), "r");
	if (!file)
		return false;

	ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Nocash Symbols");
	if (!source.success())
		return source;

	// A line longer than the buffer is read as several.
	char line[256];
	while (std::fgets(line, sizeof(line), file.get()))
	{
		// Cuts at the first carriage return or line feed, so both line-end styles work; a last
		// line without one is left as it is.
		line[std::strcspn(line, "\r\n")] = '\0';

		ccc::Result<void> imported = ImportNocashLine(database, *source, line, base_address, builtin_types);
		if (!imported.success())
			return imported;
	}

	return true;
}

void SymbolImporter::ImportExtraSymbols(ccc::SymbolDatabase& database, const WexloConfig::DebugAnalysisOptions& options,
	const BuiltInTypes& builtin_types, u32 importer_flags, const ccc::DemanglerFunctions& demangler,
	const std::atomic<bool>* interrupt)
{
	// Uses the database being filled, which already holds the symbols imported before this call
	// and gains those of each extra file in turn.
	MipsExpressionFunctions expression_functions(&GuestCpu(), &database, true);

	for (const WexloConfig::DebugExtraSymbolFile& extra : options.ExtraSymbolFiles)
	{
		if (Interrupted(interrupt))
			return;

		// A relative path is taken from the game settings folder, not from the working directory.
		std::string path = Path::ToNativePath(extra.Path);
		if (!Path::IsAbsolute(path))
			path = Path::Combine(EmuFolders::GameSettings, path);

		if (!extra.Condition.empty())
		{
			u64 condition = 0;
			std::string error;
			if (!parseExpression(extra.Condition.c_str(), &expression_functions, condition, error))
			{
				Console.Error("Failed to evaluate condition expression '%s' while importing extra symbol file '%s': %s",
					extra.Condition.c_str(), path.c_str(), error.c_str());
				// A condition that cannot be evaluated counts as false, so the file is skipped. An
				// empty condition never gets here and always imports.
				condition = 0;
			}
			if (condition == 0)
				continue;
		}

		// Stays invalid when no base is configured, which is distinct from a base of 0 for the
		// symbol-table reader; a nocash file treats both as 0.
		ccc::Address base_address;
		if (!extra.BaseAddress.empty())
		{
			u64 value = 0;
			std::string error;
			if (!parseExpression(extra.BaseAddress.c_str(), &expression_functions, value, error))
			{
				Console.Error("Failed to evaluate base address expression '%s' while importing extra symbol file '%s': %s",
					extra.BaseAddress.c_str(), path.c_str(), error.c_str());
				// Unlike a failed condition, a failed base address does not skip the file: it is
				// imported at base 0.
				value = 0;
			}
			// Keeps the low 32 bits: 0x100100000 becomes 0x00100000.
			base_address = static_cast<u32>(value);
		}

		// The extension alone selects the nocash reader, in any letter case. The length test keeps
		// the subtraction from wrapping on paths shorter than four characters.
		if (path.size() >= 4 && StringUtil::compareNoCase(std::string_view(path).substr(path.size() - 4), ".sym"))
		{
			const u32 nocash_base = base_address.valid() ? base_address.value() : 0;
			ccc::Result<bool> imported = ImportNocashSymbols(database, path, nocash_base, builtin_types);
			if (!imported.success())
				Console.Error("Failed to import symbol file '%s': %s", extra.Path.c_str(), imported.error().message.c_str());
			else if (!*imported)
				Console.Error("Cannot open symbol file '%s'.", path.c_str());
			continue;
		}

		ImportExtraSymbolFile(database, path, base_address, importer_flags, demangler, interrupt);
	}
}

// Refers to the named type when the map has it, and otherwise builds an unnamed one. The size
// comes from `bclass` in both cases, so the class passed has to match the name.
std::unique_ptr<ccc::ast::Node> SymbolImporter::GetBuiltInType(
	const std::string& name, ccc::ast::BuiltInClass bclass, const BuiltInTypes& builtin_types)
{
	const auto it = builtin_types.find(name);
	if (it != builtin_types.end())
	{
		auto type_name = std::make_unique<ccc::ast::TypeName>();
		type_name->data_type_handle = it->second;
		type_name->computed_size_bytes = ccc::ast::builtin_class_size(bclass);
		return type_name;
	}

	auto builtin = std::make_unique<ccc::ast::BuiltIn>();
	builtin->bclass = bclass;
	builtin->computed_size_bytes = ccc::ast::builtin_class_size(bclass);
	return builtin;
}

// Takes the database directly because RunWorker calls it inside ReadWrite: going through the
// guardian again would lock a mutex that is not recursive.
void SymbolImporter::ScanForFunctions(
	ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf, const WexloConfig::DebugAnalysisOptions& options)
{
	u32 start_address = 0;
	u32 end_address = 0;
	if (options.CustomFunctionScanRange)
	{
		MipsExpressionFunctions expression_functions(&GuestCpu(), &database, true);

		u64 value = 0;
		std::string error;
		if (!parseExpression(options.FunctionScanStartAddress.c_str(), &expression_functions, value, error))
		{
			Console.Error("Failed to evaluate start address expression '%s' while scanning for functions: %s",
				options.FunctionScanStartAddress.c_str(), error.c_str());
			// Unlike the extra files' expressions, a range expression that fails has no fallback
			// value; the scan is abandoned and the merged symbols stay.
			return;
		}
		start_address = static_cast<u32>(value);

		if (!parseExpression(options.FunctionScanEndAddress.c_str(), &expression_functions, value, error))
		{
			Console.Error("Failed to evaluate end address expression '%s' while scanning for functions: %s",
				options.FunctionScanEndAddress.c_str(), error.c_str());
			return;
		}
		end_address = static_cast<u32>(value);
	}
	else
	{
		// Without a custom range, the part of the entry point's segment that is stored in the file
		// is scanned. An address of 0x100000 and a file size of 0x2000 give 0x100000 to 0x102000.
		const ccc::ElfProgramHeader* segment = elf.elf().entry_point_segment();
		if (!segment)
			return;
		start_address = segment->p_vaddr;
		end_address = segment->p_vaddr + segment->p_filesz;
	}

	switch (options.FunctionScanMode)
	{
		case WexloConfig::DebugFunctionScanMode_ScanElf:
		{
			ElfMemoryReader reader(elf.elf());
			MIPSAnalyst::ScanForFunctions(database, reader, start_address, end_address, options.GenerateFunctionHashes);
			break;
		}
		// Reads the live processor's memory, so the executable has to be loaded by now; RunWorker
		// waits for that when asked to.
		case WexloConfig::DebugFunctionScanMode_ScanMemory:
			MIPSAnalyst::ScanForFunctions(database, GuestCpu(), start_address, end_address, options.GenerateFunctionHashes);
			break;
		case WexloConfig::DebugFunctionScanMode_Skip: break;
	}
}

void SymbolImporter::error_callback(const ccc::Error& error, ccc::ErrorLevel level)
{
	switch (level)
	{
		case ccc::ERROR_LEVEL_ERROR: Console.Error("Error while importing symbol table: %s", error.message.c_str()); break;
		case ccc::ERROR_LEVEL_WARNING: Console.Warning("Warning while importing symbol table: %s", error.message.c_str()); break;
	}
}
