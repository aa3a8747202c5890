// Symbol files: the first byte picks the demangler call at which another thread would ask the import to
// stop (0: never), the rest is the file. It parses or fails with a message; its tables are listed, by
// section too, and print; they import as one module, or fail with a message and leave nothing of that
// module behind; the database's indexes stay whole either way.
#include "fuzz_target.h"
#include "database_check.h"

#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

std::atomic<bool> s_interrupt;
unsigned s_calls_left;

// Demangles nothing, and raises the interrupt flag at the chosen call.
char* interrupting_demangler(const char*, int)
{
    if (s_calls_left != 0 && --s_calls_left == 0)
        s_interrupt = true;
    return nullptr;
}

template <typename Value>
void expect_message(const ccc::Result<Value>& result)
{
    if (!result.success() && result.error().message.empty())
        quorel::fuzz::broken("a failure without a message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ccc::set_custom_error_callback([](const ccc::Error&, ccc::ErrorLevel) {});
    if (size < 1)
        return 0;
    s_interrupt = false;
    s_calls_left = data[0];

    ccc::Result<std::unique_ptr<ccc::SymbolFile>> file =
        ccc::parse_symbol_file(std::vector<ccc::u8>(data + 1, data + size), "fuzz.elf");
    expect_message(file);
    if (!file.success())
        return 0;

    std::vector<ccc::SymbolTableLocation> locations;
    for (const ccc::SymbolTableFormatInfo& info : ccc::SYMBOL_TABLE_FORMATS)
        locations.push_back({info.section_name, info.format});
    expect_message((*file)->get_symbol_tables_from_sections(locations));

    ccc::Result<std::vector<std::unique_ptr<ccc::SymbolTable>>> tables = (*file)->get_all_symbol_tables();
    expect_message(tables);
    if (!tables.success())
        return 0;

    if (FILE* null = std::fopen("/dev/null", "w")) {
        for (const auto& table : *tables) {
            expect_message(table->print_headers(null));
            expect_message(table->print_symbols(null, 7));
        }
        std::fclose(null);
    }

    ccc::SymbolDatabase database;
    ccc::DemanglerFunctions demangler;
    demangler.cplus_demangle = interrupting_demangler;
    // Without and with the flags the debugger imports with.
    for (const ccc::u32 flags : {ccc::u32(ccc::NO_IMPORTER_FLAGS), ccc::u32(0x2180 | ccc::STRICT_CHECKS)}) {
        const ccc::s32 before = database.symbol_count() - database.symbol_sources.size();
        ccc::Result<ccc::ModuleHandle> module = ccc::import_symbol_tables(
            database, *tables, (*file)->name(), ccc::Address(), flags, demangler, &s_interrupt);
        expect_message(module);
        // Only the symbol sources made on the way may outlive a failed import.
        if (!module.success() && database.symbol_count() - database.symbol_sources.size() != before)
            quorel::fuzz::broken("symbols of a failed import left behind");
        if (module.success() && !database.modules.symbol_from_handle(*module))
            quorel::fuzz::broken("the module of an import is missing");
        quorel::fuzz::check_database(database);
    }
    return 0;
}
