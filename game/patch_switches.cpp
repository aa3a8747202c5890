/*
 * Turns the text of each switch variable into a typed value without reading the environment
 * itself. The optional readings give none for null or empty text, so a caller can tell an unset
 * switch from a chosen value. Numbers are read up to the first character that does not fit.
 */
#include "game/patch_switches.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace jxo::patches {

bool switchOn(const char* value) { return value != nullptr && value[0] != '\0' && value[0] != '0'; }

std::optional<float> carLodFactor(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    if (std::strcmp(value, "best") == 0)
        return kCarLodBest;
    // Text that is no number gives 0, which carLodApplies turns down.
    return std::strtof(value, nullptr);
}

std::optional<std::uint32_t> carDepthTieAmount(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    const long amount = std::strtol(value, nullptr, 10);
    // Out of range means none, not the nearest limit: 5000 is refused, whereas
    // drawDistanceSections cuts 50 to 32.
    if (amount < 1 || amount > 4096)
        return std::nullopt;
    return static_cast<std::uint32_t>(amount);
}

std::optional<std::uint32_t> drawDistanceSections(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    const long sections = std::strtol(value, nullptr, 10);
    if (sections < 1)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::min<long>(sections, kDrawDistanceMaxSections));
}

std::optional<float> widescreenAspect(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    if (std::strcmp(value, "1") == 0 || std::strcmp(value, "16:9") == 0)
        return 16.0f / 9.0f;
    if (std::strcmp(value, "16:10") == 0)
        return 1.6f;
    if (std::strcmp(value, "21:9") == 0)
        return 2.3333333f;
    return std::nullopt;
}

std::optional<FnHitsList> fnHitsList(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    FnHitsList list;
    if (std::strcmp(value, "all") == 0) {
        list.all = true;
        return list;
    }
    const char* at = value;
    // "0x2000C0,0,294460" stores the first and last address, then strtoul consumes nothing at the
    // end and the loop stops. "A,,B" stops at the second comma. Text without a number gives an
    // empty list, not none.
    for (;;) {
        char* end = nullptr;
        const unsigned long address = std::strtoul(at, &end, 16);
        if (end == at)
            break;
        if (address != 0)
            list.addresses.push_back(static_cast<std::uint32_t>(address));
        at = *end == ',' ? end + 1 : end;
    }
    return list;
}

int fastUnpackMode(const char* value)
{
    if (!switchOn(value))
        return 0;
    return std::strcmp(value, "verify") == 0 ? 2 : 1;
}

} // namespace jxo::patches
