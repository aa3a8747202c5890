// The function table in its least form, until the table with its page index and miss recovery is part
// of the runtime: registration by address (the last one wins), lookup with the dispatch history, and a
// miss that fails the calling guest thread.
#include "ps2_runtime.h"

#include <cstdio>
#include <stdexcept>

namespace {

void unregisteredFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    char text[80];
    std::snprintf(text, sizeof text, "Error: Called unimplemented function at address 0x%x", ctx->pc);
    throw std::runtime_error(text);
}

} // namespace

void PS2RuntimeBase::registerFunction(std::uint32_t address, TranslatedFunction function)
{
    static_cast<PS2Runtime*>(this)->functionTable[address] = function;
}

bool PS2RuntimeBase::hasFunction(std::uint32_t address) const
{
    const auto& table = static_cast<const PS2Runtime*>(this)->functionTable;
    return table.find(address) != table.end();
}

TranslatedFunction PS2RuntimeBase::lookupFunction(std::uint32_t address)
{
    g_dispatchHistory.append(address);
    const auto& table = static_cast<PS2Runtime*>(this)->functionTable;
    auto it = table.find(address);
    return it == table.end() ? &unregisteredFunction : it->second;
}
