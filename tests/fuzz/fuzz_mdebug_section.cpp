// The .mdebug reader: the .mdebug section of any ELF file is refused with a message or read; every file,
// the external symbols and both listings are then read or fail with a message, and every string and
// procedure descriptor handed out lies inside the image. Each file's symbols are then classified, or fail
// with a message, each classified symbol coming from one of them. Last the whole table is imported into
// a fresh database, with and without strict checks: it imports or fails with a message.
#include "fuzz_target.h"

#include "ccc/elf.h"
#include "ccc/importer_flags.h"
#include "ccc/mdebug_importer.h"
#include "ccc/mdebug_section.h"
#include "ccc/mdebug_symbols.h"
#include "ccc/symbol_database.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Image {
    const ccc::u8* begin;
    const ccc::u8* end;

    void check(const ccc::mdebug::Symbol& symbol) const
    {
        const ccc::u8* string = reinterpret_cast<const ccc::u8*>(symbol.string);
        if (!string || string < begin || string >= end
            || !std::memchr(string, 0, static_cast<std::size_t>(end - string)))
            quorel::fuzz::broken("a symbol string outside the image");
        const ccc::u8* descriptor = reinterpret_cast<const ccc::u8*>(symbol.procedure_descriptor);
        if (descriptor && (descriptor < begin || descriptor + sizeof(ccc::mdebug::ProcedureDescriptor) > end))
            quorel::fuzz::broken("a procedure descriptor outside the image");
    }
};

template <typename Value>
void expect_message(const ccc::Result<Value>& result)
{
    if (!result.success() && result.error().message.empty())
        quorel::fuzz::broken("a failure without a message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Warnings of the reader go nowhere; a failure is checked where it is returned.
    ccc::set_custom_error_callback([](const ccc::Error&, ccc::ErrorLevel) {});

    ccc::Result<ccc::ElfFile> elf = ccc::ElfFile::parse(std::vector<ccc::u8>(data, data + size));
    if (!elf.success())
        return 0;
    const ccc::ElfSection* section = elf->lookup_section(".mdebug");
    if (!section)
        return 0;
    const Image image{elf->image.data(), elf->image.data() + elf->image.size()};

    ccc::mdebug::SymbolTableReader reader;
    ccc::Result<void> init = reader.init(elf->image, static_cast<ccc::s32>(section->header.sh_offset));
    expect_message(init);
    if (!init.success())
        return 0;

    // A count from the file may be huge; past the image every file fails, so a few beyond it are enough.
    const ccc::s32 files = reader.file_count();
    for (ccc::s32 i = 0; i < files && i < 64; i++) {
        ccc::Result<ccc::mdebug::File> file = reader.parse_file(i);
        expect_message(file);
        if (!file.success())
            continue;
        for (const ccc::mdebug::Symbol& symbol : file->symbols)
            image.check(symbol);

        ccc::u32 flags = ccc::STRICT_CHECKS;
        ccc::Result<std::vector<ccc::mdebug::ParsedSymbol>> parsed = ccc::mdebug::parse_symbols(file->symbols, flags);
        expect_message(parsed);
        if (!parsed.success())
            continue;
        const ccc::mdebug::Symbol* first = file->symbols.data();
        for (const ccc::mdebug::ParsedSymbol& symbol : *parsed) {
            if (symbol.raw < first || symbol.raw >= first + file->symbols.size())
                quorel::fuzz::broken("a classified symbol that is none of the file's");
        }
    }
    ccc::Result<std::vector<ccc::mdebug::Symbol>> externals = reader.parse_external_symbols();
    expect_message(externals);
    if (externals.success()) {
        for (const ccc::mdebug::Symbol& symbol : *externals)
            image.check(symbol);
    }

    if (FILE* null = std::fopen("/dev/null", "w")) {
        reader.print_header(null);
        expect_message(reader.print_symbols(null, true, true, true));
        expect_message(reader.print_symbols(null, false, true, false));
        std::fclose(null);
    }

    const ccc::u32 flag_sets[] = {ccc::NO_IMPORTER_FLAGS, ccc::STRICT_CHECKS | ccc::DROP_FUNCTIONS_WITHOUT_ADDRESS};
    for (const ccc::u32 flags : flag_sets) {
        ccc::SymbolDatabase database;
        ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("MIPS Debug Symbol Table");
        if (!source.success())
            quorel::fuzz::broken("no symbol source in a fresh database");
        const ccc::SymbolGroup group{*source, nullptr};
        expect_message(ccc::mdebug::import_symbol_table(database, elf->image,
                                                        static_cast<ccc::s32>(section->header.sh_offset), group, flags,
                                                        ccc::DemanglerFunctions(), nullptr));
    }
    return 0;
}
