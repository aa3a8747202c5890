/*
 * Serves settings and translated texts from process-wide state, each behind its own locking.
 * Settings accessors take the settings mutex for a single read or write, then ask either the base
 * layer alone or the layered view; writes go to the base layer, because the view refuses them.
 * Translations are found through an index of offsets into one character buffer, and a miss appends
 * the text under an exclusive lock. When the buffer has no room, the index and the buffer position
 * are reset together and filling starts again.
 */
#include "wexlo/config/Host.h"

#include "common/Assertions.h"
#include "common/BuildVersion.h"
#include "common/HostSys.h"
#include "common/Console.h"
#include "LayeredSettingsInterface.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace
{

	// Not recursive: a thread that already holds it through GetSettingsLock() must not call the
	// locking accessors below, or it would wait for itself.
	std::mutex s_settings_mutex;
	std::mutex s_secrets_settings_mutex;
	LayeredSettingsInterface s_layered_settings_interface;

	// Together with std::equal_to<>, the transparent hash lets the maps be searched with a
	// string_view, so a cache hit builds no std::string. The standard guarantees equal hashes for
	// a string and a view of the same characters.
	struct StringHash
	{
		using is_transparent = void;
		size_t operator()(std::string_view str) const { return std::hash<std::string_view>()(str); }
	};

	// Offset and length of a stored text in the cache buffer.
	using TranslationStringMap = std::unordered_map<std::string, std::pair<u32, u32>, StringHash, std::equal_to<>>;
	using TranslationStringContextMap = std::unordered_map<std::string, TranslationStringMap, StringHash, std::equal_to<>>;

	constexpr u32 TRANSLATION_STRING_CACHE_SIZE = 0x400000;

	std::shared_mutex s_translation_string_mutex;
	std::unique_ptr<char[]> s_translation_string_cache;
	u32 s_translation_string_cache_pos = 0;
	TranslationStringContextMap s_translation_string_map;

	// Reads the map without locking, so the caller must hold s_translation_string_mutex, shared or
	// exclusive.
	std::optional<std::pair<u32, u32>> FindTranslation(std::string_view context, std::string_view msg)
	{
		const auto cit = s_translation_string_map.find(context);
		if (cit == s_translation_string_map.end())
			return std::nullopt;
		const auto mit = cit->second.find(msg);
		if (mit == cit->second.end())
			return std::nullopt;
		return mit->second;
	}

	// Takes no lock, so that accessors can call it while they hold the mutex. They dereference the
	// result unchecked, which requires an installed base layer.
	SettingsInterface* BaseLayer()
	{
		return s_layered_settings_interface.GetLayer(LayeredSettingsInterface::LAYER_BASE);
	}

} // namespace

std::unique_lock<std::mutex> Host::GetSettingsLock()
{
	return std::unique_lock<std::mutex>(s_settings_mutex);
}

std::unique_lock<std::mutex> Host::GetSecretsSettingsLock()
{
	return std::unique_lock<std::mutex>(s_secrets_settings_mutex);
}

SettingsInterface* Host::GetSettingsInterface()
{
	return &s_layered_settings_interface;
}

std::string Host::GetBaseStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	// The result is built before the lock object is destroyed, so the whole read happens while the
	// layer is guarded.
	return BaseLayer()->GetStringValue(section, key, default_value);
}

SmallStackString<256> Host::GetBaseSmallStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->GetSmallStringValue(section, key, default_value);
}

SmallStackString<64> Host::GetBaseTinyStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->GetTinyStringValue(section, key, default_value);
}

bool Host::GetBaseBoolSettingValue(const char* section, const char* key, bool default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->GetBoolValue(section, key, default_value);
}

int Host::GetBaseIntSettingValue(const char* section, const char* key, int default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->GetIntValue(section, key, default_value);
}

float Host::GetBaseFloatSettingValue(const char* section, const char* key, float default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->GetFloatValue(section, key, default_value);
}

std::vector<std::string> Host::GetBaseStringListSetting(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->GetStringList(section, key);
}

// Changes the base layer only, so a layer that is searched earlier can still hide the new value
// from GetBoolSettingValue().
void Host::SetBaseBoolSettingValue(const char* section, const char* key, bool value)
{
	std::unique_lock lock(s_settings_mutex);
	BaseLayer()->SetBoolValue(section, key, value);
}

void Host::SetBaseStringSettingValue(const char* section, const char* key, const char* value)
{
	std::unique_lock lock(s_settings_mutex);
	BaseLayer()->SetStringValue(section, key, value);
}

bool Host::ContainsBaseSettingValue(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	return BaseLayer()->ContainsValue(section, key);
}

void Host::RemoveBaseSettingValue(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	BaseLayer()->DeleteValue(section, key);
}

std::string Host::GetStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return s_layered_settings_interface.GetStringValue(section, key, default_value);
}

SmallStackString<256> Host::GetSmallStringSettingValue(const char* section, const char* key, const char* default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return s_layered_settings_interface.GetSmallStringValue(section, key, default_value);
}

bool Host::GetBoolSettingValue(const char* section, const char* key, bool default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return s_layered_settings_interface.GetBoolValue(section, key, default_value);
}

int Host::GetIntSettingValue(const char* section, const char* key, int default_value)
{
	std::unique_lock lock(s_settings_mutex);
	return s_layered_settings_interface.GetIntValue(section, key, default_value);
}

std::vector<std::string> Host::GetStringListSetting(const char* section, const char* key)
{
	std::unique_lock lock(s_settings_mutex);
	return s_layered_settings_interface.GetStringList(section, key);
}

// Hands out the pointer without locking; the caller holds the settings lock while using the layer.
SettingsInterface* Host::Internal::GetBaseSettingsLayer()
{
	return s_layered_settings_interface.GetLayer(LayeredSettingsInterface::LAYER_BASE);
}

SettingsInterface* Host::Internal::GetSecretsSettingsLayer()
{
	return s_layered_settings_interface.GetLayer(LayeredSettingsInterface::LAYER_SECRETS);
}

SettingsInterface* Host::Internal::GetInputSettingsLayer()
{
	return s_layered_settings_interface.GetLayer(LayeredSettingsInterface::LAYER_INPUT);
}

// The slot must still be empty. Unlike the other setters, this one has no lock parameter, and it
// has to run before the first base accessor, which needs the layer.
void Host::Internal::SetBaseSettingsLayer(SettingsInterface* sif)
{
	pxAssertMsg(!s_layered_settings_interface.GetLayer(LayeredSettingsInterface::LAYER_BASE), "Base layer has already been set");
	s_layered_settings_interface.SetLayer(LayeredSettingsInterface::LAYER_BASE, sif);
}

// The lock parameter is not read and nothing is locked here, so the lock must already be held on
// entry.
void Host::Internal::SetGameSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>&)
{
	s_layered_settings_interface.SetLayer(LayeredSettingsInterface::LAYER_GAME, sif);
}

void Host::Internal::SetInputSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>&)
{
	s_layered_settings_interface.SetLayer(LayeredSettingsInterface::LAYER_INPUT, sif);
}

void Host::Internal::SetSecretsSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>&)
{
	s_layered_settings_interface.SetLayer(LayeredSettingsInterface::LAYER_SECRETS, sif);
}

// Yields the message itself as its translation, whatever the context. The size test comes first,
// so nothing is written when the result is -1. A message of exactly tbuf_space bytes still fits,
// which is why the caller keeps the terminator's byte out of the size it passes.
s32 Host::Internal::GetTranslatedStringImpl(std::string_view, std::string_view msg, char* tbuf, size_t tbuf_space)
{
	if (msg.size() > tbuf_space)
		return -1;
	if (msg.empty())
		return 0;
	std::memcpy(tbuf, msg.data(), msg.size());
	return static_cast<s32>(msg.size());
}

// Tries a shared lock first so that hits can run side by side, and takes the exclusive one only
// after a miss. The returned pointer leads into the cache buffer, except for an empty message,
// which gets a static empty string and touches neither lock nor cache.
std::pair<const char*, u32> Host::LookupTranslationString(const std::string_view context, const std::string_view msg)
{
	if (msg.empty())
		return {"", 0};

	{
		std::shared_lock lock(s_translation_string_mutex);
		if (const auto found = FindTranslation(context, msg))
			return {s_translation_string_cache.get() + found->first, found->second};
	}

	std::unique_lock lock(s_translation_string_mutex);
	// Another thread may have stored the pair between the two locks; storing it again would hand
	// out a second pointer for it.
	if (const auto found = FindTranslation(context, msg))
		return {s_translation_string_cache.get() + found->first, found->second};

	if (!s_translation_string_cache)
	{
		s_translation_string_cache = std::make_unique<char[]>(TRANSLATION_STRING_CACHE_SIZE);
		s_translation_string_cache[0] = '\0';
		s_translation_string_cache_pos = 0;
	}

	// One byte always stays free for the terminator. A cache filled to its last byte has no room
	// left at all; the subtraction alone would wrap around to a huge size.
	const u32 room = (s_translation_string_cache_pos < TRANSLATION_STRING_CACHE_SIZE - 1)
		? (TRANSLATION_STRING_CACHE_SIZE - 1 - s_translation_string_cache_pos)
		: 0;
	// A room of 0 gives -1 here, since the message is not empty, and so leads into the clearing
	// below.
	s32 len =
		Internal::GetTranslatedStringImpl(context, msg, s_translation_string_cache.get() + s_translation_string_cache_pos, room);
	if (len < 0)
	{
		Console.Error("WARNING: Clearing translation string cache, it might need to be larger.");
		// The stored texts are about to be overwritten, so the index that points at them goes too.
		s_translation_string_cache_pos = 0;
		s_translation_string_map.clear();
		// The whole buffer less the terminator's byte is offered this time, so a second failure
		// means that this one text exceeds 4194303 bytes.
		len =
			Internal::GetTranslatedStringImpl(context, msg, s_translation_string_cache.get(), TRANSLATION_STRING_CACHE_SIZE - 1);
		if (len < 0)
			pxFailRel("Failed to get translated string after clearing cache.");
	}

	const u32 pos = s_translation_string_cache_pos;
	const u32 length = static_cast<u32>(len);
	s_translation_string_cache[pos + length] = '\0';
	// The subscript creates the context's inner map on first use. The pair cannot be there yet,
	// because the lookup under this same exclusive lock has just missed.
	s_translation_string_map[std::string(context)].emplace(std::string(msg), std::make_pair(pos, length));
	// The step covers the text and its terminator: "Load" at position 0 takes bytes 0 to 3, its
	// NUL byte 4, and the next text starts at 5.
	s_translation_string_cache_pos = pos + length + 1;
	return {s_translation_string_cache.get() + pos, length};
}

const char* Host::TranslateToCString(std::string_view context, std::string_view msg)
{
	return LookupTranslationString(context, msg).first;
}

std::string_view Host::TranslateToStringView(std::string_view context, std::string_view msg)
{
	const auto [text, length] = LookupTranslationString(context, msg);
	return std::string_view(text, length);
}

// Copies the text out of the cache, so the result does not depend on the buffer's later contents.
std::string Host::TranslateToString(std::string_view context, std::string_view msg)
{
	return std::string(TranslateToStringView(context, msg));
}

std::string Host::GetHTTPUserAgent()
{
	return fmt::format("WEXLO {} ({})", BuildVersion::GitRev, GetOSVersionString());
}

// Works on msg alone: the context and the disambiguation are ignored, and the count does not
// select a plural form. msg must not be null, as it initialises a std::string.
std::string Host::TranslatePluralToString(const char*, const char* msg, const char*, int count)
{
	SmallStackString<32> count_text;
	count_text.assign(fmt::format("{}", count));

	std::string result(msg);
	// Each pass replaces the first remaining "%n". Digits and a minus sign cannot form a new one,
	// so the loop ends: "%n of %n" with 3 becomes "3 of %n", then "3 of 3".
	for (std::string::size_type pos = result.find("%n"); pos != std::string::npos; pos = result.find("%n"))
		result.replace(pos, 2, count_text.view());
	return result;
}
