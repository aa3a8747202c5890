// The library's settings and texts, kept here for the host and for the emulator's code alike: the
// process-wide layered settings view with its lock, accessors for the base layer or all layers, and
// translated texts handed out through a cache so that callers may keep the returned pointers.
#pragma once

#include "common/SmallString.h"
#include "common/Types.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

namespace Host
{

	// Every accessor below takes the settings lock itself; hold it only around direct use of
	// GetSettingsInterface() or the layers.
	std::unique_lock<std::mutex> GetSettingsLock();
	std::unique_lock<std::mutex> GetSecretsSettingsLock();

	// The layered view of all settings layers (read only).
	SettingsInterface* GetSettingsInterface();

	std::string GetBaseStringSettingValue(const char* section, const char* key, const char* default_value = "");
	SmallStackString<256> GetBaseSmallStringSettingValue(const char* section, const char* key, const char* default_value = "");
	SmallStackString<64> GetBaseTinyStringSettingValue(const char* section, const char* key, const char* default_value = "");
	bool GetBaseBoolSettingValue(const char* section, const char* key, bool default_value = false);
	int GetBaseIntSettingValue(const char* section, const char* key, int default_value = 0);
	float GetBaseFloatSettingValue(const char* section, const char* key, float default_value = 0.0f);
	std::vector<std::string> GetBaseStringListSetting(const char* section, const char* key);
	void SetBaseBoolSettingValue(const char* section, const char* key, bool value);
	void SetBaseStringSettingValue(const char* section, const char* key, const char* value);
	bool ContainsBaseSettingValue(const char* section, const char* key);
	void RemoveBaseSettingValue(const char* section, const char* key);

	// The first layer that holds the key answers.
	std::string GetStringSettingValue(const char* section, const char* key, const char* default_value = "");
	SmallStackString<256> GetSmallStringSettingValue(const char* section, const char* key, const char* default_value = "");
	bool GetBoolSettingValue(const char* section, const char* key, bool default_value = false);
	int GetIntSettingValue(const char* section, const char* key, int default_value = 0);
	std::vector<std::string> GetStringListSetting(const char* section, const char* key);

	// The cached, NUL-terminated translation and its length. A pair asked for again gets the same
	// pointer, unless the cache filled up and was emptied in between.
	std::pair<const char*, u32> LookupTranslationString(std::string_view context, std::string_view msg);
	const char* TranslateToCString(std::string_view context, std::string_view msg);
	std::string_view TranslateToStringView(std::string_view context, std::string_view msg);
	std::string TranslateToString(std::string_view context, std::string_view msg);
	// Every "%n" in the message becomes the count; not cached.
	std::string TranslatePluralToString(const char* context, const char* msg, const char* disambiguation, int count);

	namespace Internal
	{

		SettingsInterface* GetBaseSettingsLayer();
		SettingsInterface* GetSecretsSettingsLayer();
		SettingsInterface* GetInputSettingsLayer();

		// Installed once per process.
		void SetBaseSettingsLayer(SettingsInterface* sif);
		// The caller holds the settings lock; null removes the layer.
		void SetGameSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>& settings_lock);
		void SetInputSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>& settings_lock);
		// The store of login tokens, installed by the host (null removes it); the caller holds the settings
		// lock. Its file is to be readable by the user alone.
		void SetSecretsSettingsLayer(SettingsInterface* sif, std::unique_lock<std::mutex>& settings_lock);

		// Writes the translation of `msg` into `tbuf` without a terminator and returns its length: 0 for an
		// empty message, -1 when it does not fit in `tbuf_space` bytes.
		s32 GetTranslatedStringImpl(std::string_view context, std::string_view msg, char* tbuf, size_t tbuf_space);

	} // namespace Internal

	// "WEXLO <revision> (<operating system version>)", the user agent of the library's HTTP requests.
	std::string GetHTTPUserAgent();

} // namespace Host
