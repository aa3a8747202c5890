#include "games_database.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace {

// Catalogue serial (four capital letters, a hyphen, five digits; "?" for a title without a known
// serial) and display title. A serial listed again keeps its first title. The game this program
// runs has no row: its window shows the boot file's name.
constexpr std::pair<const char*, const char*> kRows[] = {
    {"SLUS-20001", "Harbour Lights (USA)"},
    {"SLUS-20002", "Copper Canyon Rally (USA)"},
    {"SLUS-20002", "Copper Canyon Rally (USA) (Rev 1)"},
    {"SLES-50003", "Copper Canyon Rally (Europe) (En,Fr,De)"},
    {"SLPM-60004", "Night Garden (Japan)"},
    {"SCUS-97005", "Tin Soldiers (USA) (v2.00)"},
    {"?", "Demo Disc Sampler (USA)"},
    {"SCES-50006", "Tin Soldiers (Europe)"},
    {"?", "Kiosk Demo (Europe)"},
    {"SLPS-20007", "Paper Lanterns (Japan) (Rev 2)"},
};

const std::unordered_map<std::string, std::string>& gameDatabase()
{
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> map;
        map.max_load_factor(1.0f);
        for (const auto& [serial, title] : kRows)
            map.emplace(serial, title); // a serial already present keeps its first title
        return map;
    }();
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
