// The STABS reader: one symbol text parses into a tree whose numbered types enumerate, or fails with a
// message; either way the reader stays inside the text (its terminator is the last byte of an exactly
// sized buffer, so a read past it is a heap overflow under the address sanitizer). A parsed symbol's type
// then converts into a type tree with the numbered types it defines, with and without strict checks and
// with each of the importer's substitution settings, or fails with a message; nothing aborts and the
// conversion neither recurses without bound nor expands without bound.
#include "fuzz_target.h"

#include "ccc/importer_flags.h"
#include "ccc/stabs.h"
#include "ccc/stabs_to_ast.h"

#include <cstring>
#include <map>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Degraded conversions report warnings; they go nowhere here.
    ccc::set_custom_error_callback([](const ccc::Error&, ccc::ErrorLevel) {});

    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const char* const begin = text.get();
    const char* const end = begin + std::strlen(begin);

    const char* input = begin;
    ccc::Result<ccc::StabsSymbol> symbol = ccc::parse_stabs_symbol(input);
    if (input < begin || input > end)
        quorel::fuzz::broken("the reader left the text");
    if (!symbol.success()) {
        if (symbol.error().message.empty())
            quorel::fuzz::broken("a failure without a message");
        return 0;
    }
    if (!symbol->type)
        quorel::fuzz::broken("a symbol without a type");

    std::map<ccc::StabsTypeNumber, const ccc::StabsType*> numbered;
    symbol->type->enumerate_numbered_types(numbered);
    for (const auto& [number, type] : numbered) {
        if (!number.valid() || !type->descriptor.has_value() || !(type->type_number == number))
            quorel::fuzz::broken("an enumerated type that is not a numbered definition");
    }

    // Data types, variables, and functions with their parameters.
    const bool settings[3][2] = {{false, false}, {true, false}, {true, true}};
    for (ccc::u32 flags : {0u, static_cast<ccc::u32>(ccc::STRICT_CHECKS)}) {
        const ccc::StabsToAstState state{1, &numbered, flags, ccc::DemanglerFunctions()};
        for (const auto& setting : settings) {
            ccc::Result<std::unique_ptr<ccc::ast::Node>> node =
                ccc::stabs_type_to_ast(*symbol->type, nullptr, state, 0, setting[0], setting[1]);
            if (node.success() ? *node == nullptr : node.error().message.empty())
                quorel::fuzz::broken("a conversion without a node or a message");
        }
    }
    return 0;
}
