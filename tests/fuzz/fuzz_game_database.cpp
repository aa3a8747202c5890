// The game database: any text parses into a tree that owns its text, or is refused with a message
// that names the file; the entries built from a tree are found by their serial in any letter case,
// hold only values the load accepts, and their lookups and fixes never throw or read outside them.
#include "fuzz_target.h"

#include "common/Error.h"
#include "common/StringUtil.h"
#include "common/YAML.h"
#include "wexlo/gamedb/GameDatabase.h"

#include <cctype>
#include <optional>
#include <string>

namespace {

using namespace GameDatabaseSchema;

void checkEntry(const std::string& serial, const GameEntry& entry, const GameDatabase::detail::Entries& db)
{
    if (serial != StringUtil::toLower(serial))
        quorel::fuzz::broken("game database: a serial kept in other than lower case:", serial.c_str());
    std::string upper = serial;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto found = db.find(StringUtil::toLower(upper));
    if (found == db.end() || &found->second != &entry)
        quorel::fuzz::broken("game database: the serial in capitals finds another entry:", serial.c_str());

    for (const u8 mode : {entry.eeRoundMode, entry.eeDivRoundMode, entry.vu0RoundMode, entry.vu1RoundMode})
        if (mode > 4)
            quorel::fuzz::broken("game database: a round mode outside 0 to 3 kept for", serial.c_str());
    for (const GamefixId id : entry.gameFixes)
        if (static_cast<u32>(id) >= GamefixId_COUNT)
            quorel::fuzz::broken("game database: a game fix outside the table kept for", serial.c_str());
    for (const auto& [id, value] : entry.speedHacks)
        if (WexloConfig::SpeedhackOptions::GetSpeedHackName(id) == nullptr)
            quorel::fuzz::broken("game database: a speed hack without a name kept for", serial.c_str());
    for (const auto& [id, value] : entry.gsHWFixes)
        if (GetGSHWFixName(id) == nullptr)
            quorel::fuzz::broken("game database: a GS fix outside the table kept for", serial.c_str());

    // A patch found is one of the entry's own; without one for the CRC the default (CRC 0) answers.
    for (const u32 crc : {0u, 1u, 0xFFFFFFFFu}) {
        const std::string* patch = entry.findPatch(crc);
        const auto own = entry.patches.find(crc);
        const auto fallback = entry.patches.find(0);
        const std::string* expected = crc == 0                          ? nullptr
                                      : own != entry.patches.end()      ? &own->second
                                      : fallback != entry.patches.end() ? &fallback->second
                                                                        : nullptr;
        if (patch != expected)
            quorel::fuzz::broken("game database: findPatch answered outside the entry's patches for", serial.c_str());
    }
    for (const auto& [crc, text] : entry.patches)
        if (crc != 0 && entry.findPatch(crc) != &text)
            quorel::fuzz::broken("game database: a patch of the entry not found by its CRC for", serial.c_str());

    size_t joined = entry.memcardFilters.empty() ? 0 : entry.memcardFilters.size() - 1;
    for (const std::string& filter : entry.memcardFilters)
        joined += filter.size();
    if (entry.memcardFiltersAsString().size() != joined)
        quorel::fuzz::broken("game database: the joined memory-card filters lost or gained bytes for", serial.c_str());

    // The fixes reach the configuration through every branch: applied, skipped, and under manual fixes.
    WexloConfig config;
    entry.applyGameFixes(config, true);
    entry.applyGameFixes(config, false);
    WexloConfig::GSOptions automatic;
    entry.applyGSHardwareFixes(automatic);
    WexloConfig::GSOptions manual;
    manual.UserHacks = true;
    entry.applyGSHardwareFixes(manual);
    for (const auto& [id, value] : entry.gsHWFixes)
        (void)GameEntry::configMatchesHWFix(manual, id, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<YAMLTree> tree;
    {
        std::string text(reinterpret_cast<const char*>(data), size);
        Error error;
        tree = ParseYAMLFromString(text, "GameIndex.yaml", &error, true);
        if (!tree && error.GetDescription().rfind("GameIndex.yaml", 0) != 0)
            quorel::fuzz::broken("game database: a refusal whose message does not name the file:",
                                 error.GetDescription().c_str());
    } // The text goes here: the tree must not lean on it.
    if (!tree)
        return 0;

    GameDatabase::detail::Entries db;
    GameDatabase::detail::addEntries(tree->root, db);
    tree.reset();
    for (const auto& [serial, entry] : db)
        checkEntry(serial, entry, db);
    return 0;
}
