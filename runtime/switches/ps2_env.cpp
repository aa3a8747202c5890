// The environment-switch lookups and the process-wide cache behind jxoCachedEnv.
#include "ps2_env.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

const char* jxoCachedEnv(const char* name)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, const char*> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = cache.find(name);
    if (found != cache.end())
        return found->second;
    const char* value = std::getenv(name);
    cache.emplace(name, value);
    return value;
}

namespace jxo::env {

const char* text(const char* name, Lookup lookup)
{
    return lookup == Lookup::Cached ? jxoCachedEnv(name) : std::getenv(name);
}

const char* nonEmptyOrNull(const char* name, Lookup lookup)
{
    const char* value = text(name, lookup);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

const char* valueOrEmpty(const char* name, Lookup lookup)
{
    const char* value = text(name, lookup);
    return value != nullptr ? value : "";
}

} // namespace jxo::env
