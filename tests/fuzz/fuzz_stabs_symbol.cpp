// The STABS reader: one symbol text parses into a tree whose numbered types enumerate, or fails with a
// message; either way the reader stays inside the text (its terminator is the last byte of an exactly
// sized buffer, so a read past it is a heap overflow under the address sanitizer).
#include "fuzz_target.h"

#include "ccc/stabs.h"

#include <cstring>
#include <map>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
    return 0;
}
