// Fills a processor's symbol database whenever the boot executable changes: its symbol tables, a
// symbol file beside the disc image, the user's extra symbol files, the built-in C types, function
// hashes and a scan for functions no table names. The slow work runs on a worker thread into a
// private database; only the final merge holds the guardian's exclusive lock.
#pragma once

#include "ccc/ast.h"
#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"
#include "ccc/symbol_file.h"
#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DebugInterface;
class SymbolGuardian;

class SymbolImporter
{
public:
	using BuiltInTypes = std::map<std::string, ccc::DataTypeHandle>;

	explicit SymbolImporter(SymbolGuardian& guardian);
	// Stops and joins a running worker, as Reset does: a joinable thread destroyed ends the process.
	~SymbolImporter();

	SymbolImporter(const SymbolImporter&) = delete;
	SymbolImporter& operator=(const SymbolImporter&) = delete;

	// A new boot executable: the database goes back to the built-in types, then, as the analysis
	// settings ask, an analysis starts that waits for the executable to be in memory.
	void OnElfChanged(std::vector<u8> elf, const std::string& elf_file_name);
	// The executable's code is in guest memory: wakes a worker waiting to scan it.
	void OnElfLoadedInMemory();

	// Stops the worker and leaves the database with the built-in types alone.
	void Reset();

	// Only while the VM manager has a valid VM.
	void AnalyseElf(std::vector<u8> elf, const std::string& elf_file_name, WexloConfig::DebugAnalysisOptions options,
		bool wait_until_elf_is_loaded);

	// The symbol file beside a disc image: the image's file name with its extension (if any)
	// replaced by ".sym".
	static std::string NocashPathForDiscImage(const std::string& image_path);

	static bool ShouldClearSymbolsFromSourceByDefault(const std::string& source_name);
	static void ClearExistingSymbols(ccc::SymbolDatabase& database, const WexloConfig::DebugAnalysisOptions& options);

	static void ImportSymbols(ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf, const std::string& nocash_path,
		const WexloConfig::DebugAnalysisOptions& options, const BuiltInTypes& builtin_types, const std::atomic<bool>* interrupt);
	// True when imported, false when the file could not be opened; an error when creating a symbol
	// failed (the symbols created before it stay).
	static ccc::Result<bool> ImportNocashSymbols(
		ccc::SymbolDatabase& database, const std::string& file_name, u32 base_address, const BuiltInTypes& builtin_types);
	static void ImportExtraSymbols(ccc::SymbolDatabase& database, const WexloConfig::DebugAnalysisOptions& options,
		const BuiltInTypes& builtin_types, u32 importer_flags, const ccc::DemanglerFunctions& demangler,
		const std::atomic<bool>* interrupt);

	static std::unique_ptr<ccc::ast::Node> GetBuiltInType(
		const std::string& name, ccc::ast::BuiltInClass bclass, const BuiltInTypes& builtin_types);

	static void ScanForFunctions(
		ccc::SymbolDatabase& database, const ccc::ElfSymbolFile& elf, const WexloConfig::DebugAnalysisOptions& options);

	// The symbol-table reader's error sink: errors and warnings are logged, anything else dropped.
	static void error_callback(const ccc::Error& error, ccc::ErrorLevel level);

private:
	// The processor whose live state the scans from memory and the expressions of the options read.
	static DebugInterface& GuestCpu();

	void StopWorker();
	void ClearElfLoadedFlag();
	void RunWorker(std::vector<u8> elf, std::string elf_file_name, std::string nocash_path,
		WexloConfig::DebugAnalysisOptions options, bool wait_until_elf_is_loaded);
	bool WaitUntilElfIsLoaded();

	SymbolGuardian* m_guardian;
	bool m_debugger_open = false;
	std::thread m_import_thread;
	std::atomic<bool> m_interrupt_import_thread{false};
	std::mutex m_elf_loaded_in_memory_mutex;
	std::condition_variable m_elf_loaded_in_memory_condition_variable;
	bool m_elf_loaded_in_memory = false;
	BuiltInTypes m_builtin_types;
};

// The EE's importer, filling the EE's guardian.
extern SymbolImporter R5900SymbolImporter;
