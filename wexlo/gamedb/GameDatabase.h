// The per-game database: names, compatibility, floating-point round and clamp modes, game fixes,
// speed hacks, GS hardware-renderer fixes, memory-card filters and patches, keyed by disc serial and
// read once, lazily, from "GameIndex.yaml" in the resources folder.
#pragma once

#include "common/Types.h"
#include "wexlo/gamedb/DynamicPatch.h"
#include "wexlo/config/Config.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace YAML
{
	class Node;
}

namespace GameDatabaseSchema
{

	enum class Compatibility : s32
	{
		Unknown = 0,
		Nothing,
		Intro,
		Menu,
		InGame,
		Playable,
		Perfect,
	};

	enum class GSHWFixId : u32
	{
		AutoFlush,
		CPUFramebufferConversion,
		FlushTCOnClose,
		DisableDepthSupport,
		PreloadFrameData,
		DisablePartialInvalidation,
		TextureInsideRT,
		Limit24BitDepth,
		AlignSprite,
		MergeSprite,
		Mipmap,
		AccurateAlphaTest,
		ForceEvenSpritePosition,
		BilinearUpscale,
		NativePaletteDraw,
		EstimateTextureRegion,
		DrawBuffering,
		PCRTCOffsets,
		PCRTCOverscan,
		TrilinearFiltering,
		SkipDrawStart,
		SkipDrawEnd,
		HalfPixelOffset,
		RoundSprite,
		NativeScaling,
		TexturePreloading,
		Deinterlace,
		CPUSpriteRenderBW,
		CPUSpriteRenderLevel,
		CPUCLUTRender,
		GPUTargetCLUT,
		GPUPaletteConversion,
		MinimumBlendingLevel,
		MaximumBlendingLevel,
		RecommendedBlendingLevel,
		RecommendedAccurateAlphaTest,
		RecommendedHWAA1,
		GetSkipCount,
		BeforeDraw,
		MoveHandler,
		Count
	};

	// The fix's name in the database, or null outside the table.
	const char* GetGSHWFixName(GSHWFixId id);

	struct GameEntry
	{
		std::string name;
		std::string name_sort;
		std::string name_en;
		std::string region;
		Compatibility compat = Compatibility::Unknown;
		// 0 to 3 name a rounding mode (nearest, negative, positive, chop); 4 is "not set".
		u8 eeRoundMode = 4;
		u8 eeDivRoundMode = 4;
		u8 vu0RoundMode = 4;
		u8 vu1RoundMode = 4;
		// -1 is "not set".
		s32 eeClampMode = -1;
		s32 vu0ClampMode = -1;
		s32 vu1ClampMode = -1;
		std::vector<GamefixId> gameFixes;
		std::vector<std::pair<SpeedHack, s32>> speedHacks;
		std::vector<std::pair<GSHWFixId, s32>> gsHWFixes;
		std::vector<std::string> memcardFilters;
		std::unordered_map<u32, std::string> patches;
		std::vector<Patch::DynamicPatch> dynaPatches;

		std::string memcardFiltersAsString() const;
		// Null for CRC 0; else the patch of that CRC, else the default patch (CRC 0), else null.
		const std::string* findPatch(u32 crc) const;

		// Writes the round and clamp modes, speed hacks and game fixes into `config`; with `apply` false
		// only reports each as skipped.
		void applyGameFixes(WexloConfig& config, bool apply) const;
		// Writes the GS hardware-renderer fixes into `config`, respecting manual fixes.
		void applyGSHardwareFixes(WexloConfig::GSOptions& config) const;
		// Whether `config` already has the effect of fix `id` with `value`; false for ids outside the table.
		static bool configMatchesHWFix(const WexloConfig::GSOptions& config, GSHWFixId id, int value);
	};

} // namespace GameDatabaseSchema

namespace GameDatabase
{
	// Loads the file once per process; concurrent first callers wait for the one loader.
	void ensureLoaded();
	// The entry of the serial in any letter case, or null; valid for the life of the process.
	const GameDatabaseSchema::GameEntry* findGame(std::string_view serial);
} // namespace GameDatabase

namespace GameDatabase::detail
{
	using Entries = std::unordered_map<std::string, GameDatabaseSchema::GameEntry>;
	// Adds the entries of a parsed database document to `db` in document order, with the load's messages
	// for duplicate serials and bad items; the once-only load hands it the tree of the file.
	void addEntries(const YAML::Node& root, Entries& db);
} // namespace GameDatabase::detail
