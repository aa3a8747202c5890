#include "games_database.h"

#include <string>
#include <unordered_map>

namespace {

// The table's rows come with the start-up shell; until then it is empty and every lookup gives none.
const std::unordered_map<std::string, std::string>& gameDatabase()
{
    static const std::unordered_map<std::string, std::string> table;
    return table;
}

} // namespace

const char* getGameName(const char* serial)
{
    if (!serial)
        return nullptr;
    const auto& table = gameDatabase();
    auto it = table.find(serial);
    return it == table.end() ? nullptr : it->second.c_str();
}
