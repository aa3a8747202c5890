/*
 * Reads the YAML game index into a map from lower-case serial to entry, and answers lookups from
 * it. The first lookup runs the load through a once flag; the load parses the text and hands the
 * tree to addEntries, which skips repeated serials and has each remaining mapping turned into one
 * entry. Bad items inside an entry are mostly logged and dropped one by one, so the rest of that
 * entry still loads. The map is written during that single load and only read afterwards, which is
 * why lookups take no lock and can hand out pointers into it.
 */
#include "GameDatabase.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Timer.h"
#include "common/YAML.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GS.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>

namespace
{

	// Database spellings indexed by GSHWFixId, so the order must follow the enum. The assertion
	// below checks the number of names, not their order: a new fix goes at the same position in
	// both.
	constexpr const char* s_gs_hw_fix_names[] = {"autoFlush", "cpuFramebufferConversion", "readTCOnClose", "disableDepthSupport",
		"preloadFrameData", "disablePartialInvalidation", "textureInsideRT", "limit24BitDepth", "alignSprite", "mergeSprite",
		"mipmap", "accurateAlphaTest", "forceEvenSpritePosition", "bilinearUpscale", "nativePaletteDraw", "estimateTextureRegion",
		"drawBuffering", "PCRTCOffsets", "PCRTCOverscan", "trilinearFiltering", "skipDrawStart", "skipDrawEnd", "halfPixelOffset",
		"roundSprite", "nativeScaling", "texturePreloading", "deinterlace", "cpuSpriteRenderBW", "cpuSpriteRenderLevel",
		"cpuCLUTRender", "gpuTargetCLUT", "gpuPaletteConversion", "minimumBlendingLevel", "maximumBlendingLevel",
		"recommendedBlendingLevel", "recommendedAccurateAlphaTest", "recommendedHWAA1", "getSkipCount", "beforeDraw",
		"moveHandler"};
	static_assert(std::size(s_gs_hw_fix_names) == static_cast<size_t>(GameDatabaseSchema::GSHWFixId::Count));

	// Filled by Load under s_load_done; read it through findGame, which makes sure that the load
	// has finished.
	GameDatabase::detail::Entries s_game_db;
	std::once_flag s_load_done;

	// The finished text is passed as an argument to "%s", so a percent sign in the database's text
	// is not taken for a printf conversion.
	template <typename... T>
	void LogError(fmt::format_string<T...> format, T&&... args)
	{
		Console.Error("%s", fmt::format(format, std::forward<T>(args)...).c_str());
	}

	// The speed-hack and fix values: an optional '-', at least one decimal digit, reading up to the first
	// other character; the value must fit in 32 signed bits.
	std::optional<s32> ParseDecimal(std::string_view text)
	{
		s64 value = 0;
		size_t i = 0;
		const bool negative = !text.empty() && text[0] == '-';
		if (negative)
			i++;
		const size_t first = i;
		for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
		{
			value = value * 10 + (text[i] - '0');
			// One more than the s32 maximum is let through here because the sign is applied later:
			// "-2147483648" is valid, while "2147483648" fails the second check. Stopping inside
			// the loop also keeps a long digit string from overflowing the s64.
			if (value > s64(std::numeric_limits<s32>::max()) + 1)
				return std::nullopt;
		}
		// Empty text, a lone '-' and text that starts with another character have no digit and
		// give no value.
		if (i == first)
			return std::nullopt;
		value = negative ? -value : value;
		if (value > std::numeric_limits<s32>::max())
			return std::nullopt;
		return static_cast<s32>(value);
	}

	// Patch CRCs: hexadecimal without sign or prefix, reading up to the first other character.
	std::optional<u32> ParseHexCRC(std::string_view text)
	{
		size_t i = 0;
		// Leading zeros do not count towards the eight-digit limit: "000012345678" reads as
		// 0x12345678, while "123456789" is refused.
		while (i < text.size() && text[i] == '0')
			i++;
		const bool had_zero = i > 0;
		u64 value = 0;
		size_t digits = 0;
		for (; i < text.size(); i++)
		{
			const char c = text[i];
			int d;
			if (c >= '0' && c <= '9')
				d = c - '0';
			else if (c >= 'a' && c <= 'f')
				d = c - 'a' + 10;
			else if (c >= 'A' && c <= 'F')
				d = c - 'A' + 10;
			else
				break;
			if (++digits > 8)
				return std::nullopt;
			value = (value << 4) | static_cast<u64>(d);
		}
		// Zeros alone are a valid number, so "0" gives 0; text without any leading hexadecimal
		// digit gives nothing.
		if (!had_zero && digits == 0)
			return std::nullopt;
		return static_cast<u32>(value);
	}

	// A whole scalar as an integer, the way the file's integer fields are converted: decimal with an
	// optional sign for signed fields; for unsigned ones an optional '+', no '-', and a 0x, 0o or 0b prefix
	// allowed. Anything else in the scalar makes it unreadable.
	template <typename T>
	std::optional<T> ParseScalarInteger(std::string_view text)
	{
		size_t i = 0;
		bool negative = false;
		// The sign is taken off by hand because std::from_chars does not accept a '+'.
		if (i < text.size() && (text[i] == '+' || (std::is_signed_v<T> && text[i] == '-')))
		{
			negative = text[i] == '-';
			i++;
		}
		int base = 10;
		// std::from_chars does not recognise base prefixes either, so the prefix picks the base
		// and is skipped: "0x1F" leaves "1F" to be read in base 16. Without a prefix the base
		// stays 10, even after a leading zero.
		if (!std::is_signed_v<T> && i + 1 < text.size() && text[i] == '0')
		{
			const char p = text[i + 1];
			if (p == 'x' || p == 'X')
				base = 16;
			else if (p == 'o' || p == 'O')
				base = 8;
			else if (p == 'b' || p == 'B')
				base = 2;
			if (base != 10)
				i += 2;
		}
		// Nothing is left after a bare sign or a bare prefix such as "0x".
		if (i >= text.size())
			return std::nullopt;
		using Wide = std::conditional_t<std::is_signed_v<T>, s64, u64>;
		Wide value = 0;
		const char* begin = text.data() + i;
		const char* end = text.data() + text.size();
		const auto [ptr, ec] = std::from_chars(begin, end, value, base);
		// Stopping before the end means trailing characters, so "12abc" is refused here, unlike in
		// ParseDecimal.
		if (ec != std::errc() || ptr != end)
			return std::nullopt;
		if (negative)
			value = -value;
		// Parsing in 64 bits lets the target's range be tested before narrowing: "0x100000000"
		// parses, but does not fit a u32.
		if (value < static_cast<Wide>(std::numeric_limits<T>::min()) || value > static_cast<Wide>(std::numeric_limits<T>::max()))
			return std::nullopt;
		return static_cast<T>(value);
	}

	// The validity test must come first, since yaml-cpp throws when the type of an invalid node,
	// such as a missing key, is asked for.
	bool HasChildren(const YAML::Node& node)
	{
		return node && (node.IsMap() || node.IsSequence()) && node.size() > 0;
	}

	// Gives an empty string for a missing, null or non-scalar node, so callers can compare or log
	// the result without checking the node.
	std::string ScalarText(const YAML::Node& node)
	{
		return node && node.IsScalar() ? node.Scalar() : std::string();
	}

	// Converts single fields of one entry and logs those that do not convert under the entry's
	// serial. The caller decides what a failure drops: a field, a patch item or a whole patch.
	class EntryParser
	{
	public:
		explicit EntryParser(const std::string& serial)
			: m_serial(serial)
		{
		}

		// A field read directly whose scalar does not convert is dropped, and the rest of the entry loads.
		bool ReadString(const YAML::Node& node, const char* key, std::string& out)
		{
			if (node.IsScalar())
			{
				out = node.Scalar();
				return true;
			}
			Unreadable(node, key);
			return false;
		}

		template <typename T>
		std::optional<T> ReadInteger(const YAML::Node& node, const char* key)
		{
			std::optional<T> value = node.IsScalar() ? ParseScalarInteger<T>(node.Scalar()) : std::nullopt;
			if (!value)
				Unreadable(node, key);
			return value;
		}

	private:
		void Unreadable(const YAML::Node& node, const char* key)
		{
			LogError(
				"GameDB: Invalid value '{}' for '{}', specified for serial: '{}'. Dropping!", ScalarText(node), key, m_serial);
		}

		// Held by reference, so the serial string must outlive the parser; ParseAndInsert keeps
		// both for the same call.
		const std::string& m_serial;
	};

	// Writes one mode to each target, or leaves them all alone when the key is missing, unreadable
	// or outside 0 to 3. The fields then keep their previous value, initially 4 for "not set".
	void ParseRoundMode(EntryParser& p, const YAML::Node& modes, const char* key, const char* what, const std::string& serial,
		std::initializer_list<u8*> targets)
	{
		const YAML::Node node = modes[key];
		if (!node)
			return;
		const std::optional<s32> mode = p.ReadInteger<s32>(node, key);
		if (!mode)
			return;
		if (*mode < 0 || *mode > 3)
		{
			LogError("GameDB: Invalid {} round mode '{}', specified for serial: '{}'.", what, *mode, serial);
			return;
		}
		for (u8* t : targets)
			*t = static_cast<u8>(*mode);
	}

	// Unlike the round modes, the number is not range-checked: applyGameFixes compares it with
	// thresholds and does not use it as an index. A stored -1 means "not set".
	void ParseClampMode(EntryParser& p, const YAML::Node& modes, const char* key, std::initializer_list<s32*> targets)
	{
		const YAML::Node node = modes[key];
		if (!node)
			return;
		if (const std::optional<s32> mode = p.ReadInteger<s32>(node, key))
			for (s32* t : targets)
				*t = *mode;
	}

	// An entry needs both numbers: if either is missing or unreadable, the item is logged and left
	// out while the others are kept in order.
	std::vector<Patch::DynamicPatchEntry> ParsePatchEntries(EntryParser& p, const YAML::Node& list)
	{
		std::vector<Patch::DynamicPatchEntry> entries;
		if (!HasChildren(list))
			return entries;
		for (const YAML::Node& item : list)
		{
			// Items of a mapping iterate as invalid nodes, and scalars or sequences have no keys: such an
			// item has neither number.
			const bool keyed = item && item.IsMap();
			const YAML::Node offset = keyed ? item["offset"] : YAML::Node();
			const YAML::Node value = keyed ? item["value"] : YAML::Node();
			// A missing key yields an invalid node, on which IsScalar would throw. The null node
			// put in its place takes the ordinary "unreadable" path and is logged.
			const std::optional<u32> o = p.ReadInteger<u32>(offset ? offset : YAML::Node(), "offset");
			if (!o)
				continue;
			const std::optional<u32> v = p.ReadInteger<u32>(value ? value : YAML::Node(), "value");
			if (!v)
				continue;
			entries.push_back({*o, *v});
		}
		return entries;
	}

	// Builds the entry locally and inserts it at the end. Each section is optional, and an absent
	// one leaves the defaults of GameEntry.
	void ParseAndInsert(GameDatabase::detail::Entries& db, const std::string& serial, const YAML::Node& node)
	{
		using namespace GameDatabaseSchema;
		GameEntry entry;
		EntryParser p(serial);

		static constexpr std::pair<const char*, std::string GameEntry::*> kTexts[] = {{"name", &GameEntry::name},
			{"name-sort", &GameEntry::name_sort}, {"name-en", &GameEntry::name_en}, {"region", &GameEntry::region}};
		for (const auto& [key, member] : kTexts)
			if (const YAML::Node n = node[key])
				p.ReadString(n, key, entry.*member);

		if (const YAML::Node n = node["compat"])
			if (const std::optional<s32> compat = p.ReadInteger<s32>(n, "compat"))
				entry.compat = static_cast<Compatibility>(*compat);

		if (const YAML::Node modes = node["roundModes"]; modes && modes.IsMap())
		{
			ParseRoundMode(p, modes, "eeRoundMode", "EE", serial, {&entry.eeRoundMode});
			ParseRoundMode(p, modes, "eeDivRoundMode", "EE division", serial, {&entry.eeDivRoundMode});
			// The common key is read before the single-unit keys so that those can override it:
			// vuRoundMode 3 with vu1RoundMode 0 gives 3 for VU0 and 0 for VU1. The clamp modes
			// below depend on the same order.
			ParseRoundMode(p, modes, "vuRoundMode", "VU", serial, {&entry.vu0RoundMode, &entry.vu1RoundMode});
			ParseRoundMode(p, modes, "vu0RoundMode", "VU0", serial, {&entry.vu0RoundMode});
			ParseRoundMode(p, modes, "vu1RoundMode", "VU1", serial, {&entry.vu1RoundMode});
		}

		if (const YAML::Node modes = node["clampModes"]; modes && modes.IsMap())
		{
			ParseClampMode(p, modes, "eeClampMode", {&entry.eeClampMode});
			ParseClampMode(p, modes, "vuClampMode", {&entry.vu0ClampMode, &entry.vu1ClampMode});
			ParseClampMode(p, modes, "vu0ClampMode", {&entry.vu0ClampMode});
			ParseClampMode(p, modes, "vu1ClampMode", {&entry.vu1ClampMode});
		}

		if (const YAML::Node fixes = node["gameFixes"]; HasChildren(fixes))
		{
			for (const YAML::Node& item : fixes)
			{
				std::string fix = ScalarText(item);
				bool found = false;
				// The file's names carry a "Hack" suffix that GetGameFixName's names lack, so it
				// is cut off before comparing. A name without the suffix is refused.
				if (fix.size() >= 4 && fix.compare(fix.size() - 4, 4, "Hack") == 0)
				{
					fix.erase(fix.size() - 4);
					for (u32 id = 0; id < GamefixId_COUNT; id++)
					{
						const GamefixId gf = static_cast<GamefixId>(id);
						if (fix != WexloConfig::GamefixOptions::GetGameFixName(gf))
							continue;
						// A repeated fix is not added again; found stays false, so it is logged
						// like an unknown one.
						if (std::find(entry.gameFixes.begin(), entry.gameFixes.end(), gf) == entry.gameFixes.end())
						{
							entry.gameFixes.push_back(gf);
							found = true;
						}
						break;
					}
				}
				if (!found)
					LogError("GameDB: Invalid gamefix: '{}', specified for serial: '{}'. Dropping!", fix, serial);
			}
		}

		if (const YAML::Node hacks = node["speedHacks"]; HasChildren(hacks) && hacks.IsMap())
		{
			for (const auto& kv : hacks)
			{
				const std::string key = ScalarText(kv.first);
				const std::string value = ScalarText(kv.second);
				const std::optional<SpeedHack> id = WexloConfig::SpeedhackOptions::ParseSpeedHackName(key);
				const std::optional<s32> number = ParseDecimal(value);
				const bool listed = id &&
					std::any_of(entry.speedHacks.begin(), entry.speedHacks.end(), [&](const auto& h) { return h.first == *id; });
				// The first valid setting of a speed hack wins; a later one for the same id is
				// logged and dropped.
				if (id && number && !listed)
					entry.speedHacks.emplace_back(*id, *number);
				else
					LogError("GameDB: Invalid speedhack: '{}={}', specified for serial: '{}'. Dropping!", key, value, serial);
			}
		}

		if (const YAML::Node fixes = node["gsHWFixes"]; HasChildren(fixes) && fixes.IsMap())
		{
			for (const auto& kv : fixes)
			{
				const std::string key = ScalarText(kv.first);
				const bool has_value = kv.second && kv.second.IsScalar();
				const std::string value = has_value ? kv.second.Scalar() : std::string();
				std::optional<GSHWFixId> id;
				for (u32 i = 0; i < static_cast<u32>(GSHWFixId::Count); i++)
					if (key == s_gs_hw_fix_names[i])
						id = static_cast<GSHWFixId>(i);
				std::optional<s32> number;
				// These three take a function name as their value, which the GS lookups turn into
				// a number; a negative result means that the name is unknown. With an unknown key
				// id is empty, equals none of them and falls through to the check below.
				if (id == GSHWFixId::GetSkipCount || id == GSHWFixId::BeforeDraw || id == GSHWFixId::MoveHandler)
				{
					const s32 function = id == GSHWFixId::GetSkipCount ? GSLookupGetSkipCountFunctionId(value)
						: id == GSHWFixId::BeforeDraw                  ? GSLookupBeforeDrawFunctionId(value)
																	   : GSLookupMoveHandlerFunctionId(value);
					if (function < 0)
					{
						LogError("GameDB: Invalid GS HW Fix Value for '{}' in '{}': '{}'", key, serial, value);
						continue;
					}
					number = function;
				}
				else if (id)
				{
					// A key without a scalar value counts as 1, so "mipmap:" alone turns the fix
					// on. An empty quoted string is a scalar without digits and is dropped.
					number = has_value ? ParseDecimal(value) : std::optional<s32>(1);
				}
				if (!id || !number)
				{
					LogError("GameDB: Invalid GS HW Fix: '{}' specified for serial '{}'. Dropping!", key, serial);
					continue;
				}
				// File order is kept, and applyGSHardwareFixes applies the fixes in that order.
				entry.gsHWFixes.emplace_back(*id, *number);
			}
		}

		if (const YAML::Node filters = node["memcardFilters"]; HasChildren(filters))
			for (const YAML::Node& item : filters)
				entry.memcardFilters.push_back(ScalarText(item));

		if (const YAML::Node patches = node["patches"]; HasChildren(patches) && patches.IsMap())
		{
			for (const auto& kv : patches)
			{
				const std::string key = ScalarText(kv.first);
				// CRC 0 is the key of the default patch, so "default" in any letter case and a
				// written CRC of 0 share one slot, and the first of them is kept.
				const std::optional<u32> crc =
					StringUtil::compareNoCase(key, "default") ? std::optional<u32>(0) : ParseHexCRC(key);
				if (!crc)
				{
					LogError("GameDB: Invalid CRC '{}' found for serial: '{}'. Skipping!", key, serial);
					continue;
				}
				if (entry.patches.count(*crc) != 0)
				{
					LogError(
						"GameDB: Duplicate CRC '{}' found for serial: '{}'. Skipping, CRCs are case-insensitive!", key, serial);
					continue;
				}
				std::string content;
				// A patch without a "content" key is stored as an empty string, while content that
				// is present but not a scalar drops the patch.
				if (kv.second && kv.second.IsMap())
					if (const YAML::Node c = kv.second["content"])
						if (!p.ReadString(c, "content", content))
							continue;
				entry.patches.emplace(*crc, std::move(content));
			}
		}

		if (const YAML::Node patches = node["dynaPatches"]; HasChildren(patches))
		{
			for (const YAML::Node& item : patches)
			{
				Patch::DynamicPatch patch;
				if (item && item.IsMap())
				{
					// The replacement is read only if there is a pattern to find. An item without
					// one is still added below, with both lists empty.
					if (const YAML::Node pattern = item["pattern"]; HasChildren(pattern))
					{
						patch.pattern = ParsePatchEntries(p, pattern);
						patch.replacement = ParsePatchEntries(p, item["replacement"]);
					}
				}
				entry.dynaPatches.push_back(std::move(patch));
			}
		}

		db.emplace(serial, std::move(entry));
	}

	// A missing or unparsable file is logged and leaves the map empty. Load still returns
	// normally, so the once flag is set and no later call tries again.
	void Load()
	{
		Common::Timer timer;
		Console.WriteLn("GameDB: Has not been initialized yet, initializing...");
		const std::string path = Path::Combine(EmuFolders::Resources, "GameIndex.yaml");
		const std::optional<std::string> text = FileSystem::ReadFileToString(path.c_str());
		if (!text)
		{
			Console.Error("GameDB: Unable to open GameDB file, file does not exist.");
		}
		else
		{
			Error error;
			std::optional<YAMLTree> tree = ParseYAMLFromString(*text, "GameIndex.yaml", &error, true);
			if (!tree)
			{
				LogError("GameDB: Failed to parse game database file {}:", path);
				Console.Error("%s", error.GetDescription().c_str());
			}
			else
			{
				GameDatabase::detail::addEntries(tree->root, s_game_db);
			}
		}
		Console.WriteLn("GameDB: %zu games on record (loaded in %.2fms)", s_game_db.size(), timer.GetTimeMilliseconds());
	}

} // namespace

const char* GameDatabaseSchema::GetGSHWFixName(GSHWFixId id)
{
	// Count and anything above it give null; the unsigned conversion means that one comparison is
	// enough.
	const u32 i = static_cast<u32>(id);
	return i < std::size(s_gs_hw_fix_names) ? s_gs_hw_fix_names[i] : nullptr;
}

// Joins the filters in file order with '/' between them: "A" and "B" give "A/B", and an empty list
// gives an empty string.
std::string GameDatabaseSchema::GameEntry::memcardFiltersAsString() const
{
	std::string joined;
	for (size_t i = 0; i < memcardFilters.size(); i++)
	{
		if (i != 0)
			joined += '/';
		joined += memcardFilters[i];
	}
	return joined;
}

const std::string* GameDatabaseSchema::GameEntry::findPatch(u32 crc) const
{
	// Key 0 holds the default patch, so 0 cannot stand for a real game's CRC and must not find
	// that patch directly.
	if (crc == 0)
		return nullptr;
	if (const auto it = patches.find(crc); it != patches.end())
		return &it->second;
	if (const auto it = patches.find(0); it != patches.end())
		return &it->second;
	return nullptr;
}

void GameDatabase::detail::addEntries(const YAML::Node& root, Entries& db)
{
	if (!root.IsMap())
		return;
	for (const auto& kv : root)
	{
		// Keys are stored in lower case, and findGame lowers its argument the same way; the two
		// must stay in step.
		const std::string serial = StringUtil::toLower(ScalarText(kv.first));
		if (db.count(serial) != 0)
		{
			LogError("GameDB: Duplicate serial '{}' found in GameDB. Skipping, Serials are case-insensitive!", serial);
			continue;
		}
		// A serial whose value is not a mapping adds nothing, so a later entry with the same
		// serial can still load.
		if (kv.second.IsMap())
			ParseAndInsert(db, serial, kv.second);
	}
}

void GameDatabase::ensureLoaded()
{
	std::call_once(s_load_done, Load);
}

// The returned pointer goes straight into the map, which does not change after the load. An empty
// database, as after a failed load, gives null for every serial.
const GameDatabaseSchema::GameEntry* GameDatabase::findGame(std::string_view serial)
{
	ensureLoaded();
	const auto it = s_game_db.find(StringUtil::toLower(serial));
	return it != s_game_db.end() ? &it->second : nullptr;
}
