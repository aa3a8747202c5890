// SNDLL lists: the first four bytes are a load address, the rest the list. It is parsed as a standalone
// file and as a section loaded at that address: each parses or fails with a message; what parses imports
// into a database that has a code and a data section there, keeping the database's indexes whole, and
// prints.
#include "fuzz_target.h"
#include "database_check.h"

#include "ccc/sndll.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ccc::set_custom_error_callback([](const ccc::Error&, ccc::ErrorLevel) {});
    if (size < 4)
        return 0;
    ccc::u32 load;
    std::memcpy(&load, data, 4);
    const std::span<const ccc::u8> bytes(data + 4, size - 4);

    const ccc::Address addresses[] = {ccc::Address(), load != 0 ? ccc::Address(load) : ccc::Address()};
    const ccc::SNDLLType types[] = {ccc::SNDLLType::FILE, ccc::SNDLLType::SECTION};
    for (int i = 0; i < 2; i++) {
        ccc::Result<ccc::SNDLLFile> sndll = ccc::parse_sndll_file(bytes, addresses[i], types[i]);
        if (!sndll.success()) {
            if (sndll.error().message.empty())
                quorel::fuzz::broken("a refusal without a message");
            continue;
        }
        if (sndll->symbols.size() > bytes.size() / 12)
            quorel::fuzz::broken("more records than the bytes hold");

        ccc::SymbolDatabase database;
        ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("SNDLL Symbol Table");
        if (!source.success())
            quorel::fuzz::broken("no source in a fresh database");
        const char* names[] = {".text", ".data"};
        for (int s = 0; s < 2; s++) {
            ccc::Result<ccc::Section*> section =
                database.sections.create_symbol(names[s], ccc::Address(load + 0x1000u * s), *source, nullptr);
            if (!section.success())
                quorel::fuzz::broken("no section in a fresh database");
            (*section)->set_size(0x1000);
        }
        const ccc::SymbolGroup group{*source, nullptr};
        for (const ccc::u32 flags : {ccc::u32(ccc::NO_IMPORTER_FLAGS), ccc::u32(ccc::KEEP_DUPLICATE_SYMBOLS)}) {
            ccc::Result<void> imported =
                ccc::import_sndll_symbols(database, *sndll, group, flags, ccc::DemanglerFunctions());
            if (!imported.success() && imported.error().message.empty())
                quorel::fuzz::broken("an import failure without a message");
        }
        quorel::fuzz::check_database(database);

        if (FILE* null = std::fopen("/dev/null", "w")) {
            ccc::print_sndll_symbols(null, *sndll);
            std::fclose(null);
        }
    }
    return 0;
}
