// The ELF reader: any file parses or is refused with a message; a parsed file answers every lookup and
// every virtual range taken from the input inside its image, and its sections and .symtab import into a
// fresh database and print, or fail with a message.
#include "fuzz_target.h"

#include "ccc/elf.h"
#include "ccc/elf_symtab.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ccc::Result<ccc::ElfFile> elf = ccc::ElfFile::parse(std::vector<ccc::u8>(data, data + size));
    if (!elf.success()) {
        if (elf.error().message.empty())
            quorel::fuzz::broken("a refusal without a message");
        return 0;
    }
    const ccc::u8* begin = elf->image.data();
    const ccc::u8* end = begin + elf->image.size();
    auto inside = [&](std::span<const ccc::u8> bytes) {
        return bytes.empty() || (bytes.data() >= begin && bytes.data() + bytes.size() <= end);
    };

    for (const ccc::ElfSection& section : elf->sections) {
        if (elf->lookup_section(section.name.c_str()) == nullptr)
            quorel::fuzz::broken("a section not found by its own name");
    }
    (void)elf->entry_point_segment();

    // Ranges from the input's own bytes: every 8 bytes an address and a size.
    for (std::size_t at = 0; at + 8 <= size && at < 512; at += 8) {
        ccc::u32 address, length;
        std::memcpy(&address, data + at, 4);
        std::memcpy(&length, data + at + 4, 4);
        std::optional<std::span<const ccc::u8>> bytes = elf->get_virtual(address, length % 0x10000);
        if (bytes && (!inside(*bytes) || bytes->size() != length % 0x10000))
            quorel::fuzz::broken("virtual bytes outside the image or of another size");
    }

    ccc::SymbolDatabase database;
    ccc::SymbolGroup group{*database.get_symbol_source("Fuzz"), nullptr};
    (void)elf->create_section_symbols(database, group);

    const ccc::ElfSection* symtab = elf->lookup_section(".symtab");
    if (symtab && symtab->header.sh_link < elf->sections.size()) {
        const ccc::ElfSectionHeader& strtab = elf->sections[symtab->header.sh_link].header;
        auto section_bytes = [&](const ccc::ElfSectionHeader& header) -> std::span<const ccc::u8> {
            const std::uint64_t first = header.sh_offset;
            const std::uint64_t last = first + header.sh_size;
            if (last > elf->image.size())
                return {};
            return std::span<const ccc::u8>(begin + first, header.sh_size);
        };
        ccc::Result<void> imported =
            ccc::elf::import_symbols(database, group, section_bytes(symtab->header), section_bytes(strtab),
                                     ccc::DEMANGLE_PARAMETERS, ccc::DemanglerFunctions());
        if (!imported.success() && imported.error().message.empty())
            quorel::fuzz::broken("an import failure without a message");
        FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            (void)ccc::elf::print_symbol_table(null, section_bytes(symtab->header), section_bytes(strtab));
            std::fclose(null);
        }
    }
    return 0;
}
