// What the symbol-table fuzz targets check of a database after an import: every symbol is found again
// through its kind's handle, address and name indexes.
#pragma once

#include "fuzz_target.h"

#include "ccc/symbol_database.h"

namespace quorel::fuzz {

inline void check_database(ccc::SymbolDatabase& database)
{
    database.for_each_list([](auto& list) {
        for (const auto& symbol : list) {
            if (list.symbol_from_handle(symbol.handle()) != &symbol)
                broken("a symbol not found by its handle");
            using List = std::remove_reference_t<decltype(list)>;
            if constexpr (List::HAS_ADDRESS_INDEX) {
                if (symbol.address().valid()) {
                    bool found = false;
                    for (const auto& entry : list.handles_from_starting_address(symbol.address()))
                        found |= entry.second == symbol.handle();
                    if (!found)
                        broken("a symbol missing from its address index");
                }
            }
            if constexpr (List::HAS_NAME_INDEX) {
                bool found = false;
                for (const auto& entry : list.handles_from_name(symbol.name()))
                    found |= entry.second == symbol.handle();
                if (!found)
                    broken("a symbol missing from its name index");
            }
        }
    });
}

} // namespace quorel::fuzz
