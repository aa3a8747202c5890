// Game patches and cheats from ".pnach" text files: the records a parsed file is made of, the four
// line handlers that fill them, finding the files on disk and in the built-in archive
// "patches.zip", the descriptions the settings screens list, and the patch manager of the running
// game: its loaded groups, the active set the settings enable and the writes into guest memory.
#pragma once

#include "common/Types.h"
#include "wexlo/gamedb/DynamicPatch.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MemoryInterface;
typedef struct zip zip_t;

namespace Patch
{

	// Where a game's settings list the names of the patch and cheat groups it enables.
	constexpr const char* PATCHES_CONFIG_SECTION = "Patches";
	constexpr const char* CHEATS_CONFIG_SECTION = "Cheats";
	constexpr const char* PATCH_ENABLE_CONFIG_KEY = "Enable";
	constexpr const char* PATCH_DISABLE_CONFIG_KEY = "Disable";

	// The groups the switches "EnableWideScreenPatches" and "EnableNoInterlacingPatches" enable.
	constexpr const char* WS_PATCH_NAME = "Widescreen 16:9";
	constexpr const char* NI_PATCH_NAME = "No-Interlacing";

	// When a command is applied.
	enum PatchPlace : u8
	{
		PPT_ONCE_ON_LOAD = 0,
		PPT_CONTINUOUSLY = 1,
		PPT_COMBINED_0_1 = 2,
		PPT_ON_LOAD_OR_WHEN_ENABLED = 3,
		PPT_END_MARKER
	};

	enum PatchCPU : u8
	{
		CPU_EE = 0,
		CPU_IOP = 1,
		CPU_END_MARKER
	};

	enum PatchDataType : u8
	{
		BYTE_T = 0,
		SHORT_T,
		WORD_T,
		DOUBLE_T,
		EXTENDED_T,
		SHORT_BE_T,
		WORD_BE_T,
		DOUBLE_BE_T,
		BYTES_T,
		TYPE_END_MARKER
	};

	// The words of the three fields, also the only ones a "patch" line accepts.
	extern const std::array<const char*, PPT_END_MARKER> s_place_to_string;
	extern const std::array<const char*, CPU_END_MARKER> s_cpu_to_string;
	extern const std::array<const char*, TYPE_END_MARKER> s_type_to_string;

	// One "patch" line. For BYTES_T `data` is the byte count and `data_ptr` holds the bytes; moving a
	// command moves its bytes, so a command is never copied.
	struct PatchCommand
	{
		PatchPlace placetopatch = PPT_ONCE_ON_LOAD;
		PatchCPU cpu = CPU_EE;
		PatchDataType type = BYTE_T;
		u32 addr = 0;
		u64 data = 0;
		std::unique_ptr<u8[]> data_ptr;

		// "place,cpu,type,address,data" as the developer log shows an enabled command.
		std::string ToString() const;
	};

	// The lines between two group headers; the name is empty for the lines before the first header.
	struct PatchGroup
	{
		std::string name;
		std::optional<float> override_aspect_ratio;
		std::optional<u8> override_interlace_mode; // the GS's interlace mode, 0 to 9
		std::vector<PatchCommand> patches;
		std::vector<DynamicPatch> dpatches;
	};

	using PatchList = std::vector<PatchGroup>;

	// One group as the settings screens list it.
	struct PatchInfo
	{
		std::string name;
		std::string description;
		std::string author;
		std::optional<u8> place; // known only when every "patch" line of the group names the same one
	};

	// The cursor of the extended-code interpreter. All zero is idle; a pointer write keeps the value to
	// write in `IterationIncrement` and the width (0 byte, 1 halfword, 2 word) in `PointerWriteWidth`.
	struct ExtendedState
	{
		u32 SkipCount = 0;
		u32 IterationCount = 0;
		u32 IterationIncrement = 0;
		u32 PrevCheatType = 0;
		u32 PrevCheatAddr = 0;
		u32 PointerWriteWidth = 0;
		bool IsNullPointer = false;
	};

	// A line handler: the current group, the key and the value. A bad value is logged with the key and
	// the value and adds nothing.
	using PatchCommandHandler = void (*)(PatchGroup* group, std::string_view cmd, std::string_view param);

	struct PatchTextTable
	{
		const char* keyword;
		PatchCommandHandler func;
	};

	namespace PatchFunc
	{
		void patch(PatchGroup* group, std::string_view cmd, std::string_view param);
		void gsaspectratio(PatchGroup* group, std::string_view cmd, std::string_view param);
		void gsinterlacemode(PatchGroup* group, std::string_view cmd, std::string_view param);
		void dpatch(PatchGroup* group, std::string_view cmd, std::string_view param);
	} // namespace PatchFunc

	// The keys a line may have, matched exactly, in this order; lines with other keys add nothing.
	extern const std::array<PatchTextTable, 4> s_patch_commands;

	// Surrounding white space goes, then everything from the first "//" on.
	void TrimPatchLine(std::string& line);

	// The patch files of a game in the cheats or the patches folder: "SERIAL_CRC*.pnach" (every CRC of
	// the serial with `all_crcs`), then "CRC*.pnach". Each path appears once, where it was first found.
	std::vector<std::string> FindPatchFilesOnDisk(std::string_view serial, u32 crc, bool cheats, bool all_crcs);

	// Opens "patches.zip" of the resources folder once and keeps it until the process exits. A failure
	// warns on screen once per run and logs every time.
	bool OpenPatchesZip();
	// The open archive, null while it is not open.
	zip_t* GetPatchesZip();

	// Whether a "patch" line comes before the first group header.
	bool PatchStringHasUnlabelledPatch(const std::string& pnach_data);

	// Appends one description per named group of the text (the first of a name wins) and, with a
	// counter, counts the "patch" lines before the first header.
	void ExtractPatchInfo(std::vector<PatchInfo>* dst, u32* num_unlabelled_patches, std::string_view pnach_data);

	// The descriptions of a game's patch files (cheats or patches; with `show_all_crcs` those of every
	// CRC of the serial too), in the order found; counts the lines outside every group into the counter
	// when one is given. Game patches also list the built-in archive's entry for the game, unless a file
	// has a line outside every group. In hardcore mode only the archive is listed, unless every CRC is.
	std::vector<PatchInfo> GetPatchInfo(
		std::string_view serial, u32 crc, bool cheats, bool show_all_crcs, u32* num_unlabelled_codes);

	// The last step of a pointer-write extended code: the state's value at its address, by its width.
	void writeCheat(MemoryInterface& ee, const ExtendedState& state);

	// Parses patch text into groups appended to `patch_list`: lines outside a group, or after an empty
	// group name, join the list's one unlabelled group; a group with neither commands nor dynamic patches
	// is dropped, and so is a group whose name the list already holds. Returns the number of groups added.
	u32 LoadPatchesFromString(PatchList* patch_list, const std::string& patch_file);

	// Appends the groups of `patches` that take part (the unlabelled ones, and the named ones whose name
	// is in `enable_list`) to the active patches, each opened by a null entry, with their dynamic patches
	// and overrides. With a non-empty `enable_immediately_list` the place-3 commands of the groups named
	// there are applied once on the CPU thread. Returns 1 per named group and 1 per command or dynamic
	// patch of an unlabelled one.
	using EnablePatchList = std::vector<std::string>;
	u32 EnablePatches(
		const PatchList& patches, const EnablePatchList& enable_list, const EnablePatchList* enable_immediately_list);

	// Applies one command to EE or IOP memory, reached only through the two interfaces; extended codes
	// go through `state`, the cursor of multi-line codes and skips.
	void ApplyPatch(const PatchCommand& patch, MemoryInterface& ee, MemoryInterface& iop, ExtendedState& state);

	// Reloads the game's patches (the game database's, loose files and the built-in archive's) and
	// cheats when asked to or when the CRC changed, then rebuilds the active set.
	void ReloadPatches(
		const std::string& serial, u32 crc, bool reload_files, bool reload_enabled_list, bool verbose, bool verbose_if_changed);
	// Rebuilds the active set from the loaded groups and the settings; with `apply_new_patches` the
	// place-3 commands of groups enabled since the last time are applied at once.
	void UpdateActivePatches(bool reload_enabled_list, bool verbose, bool verbose_if_changed, bool apply_new_patches);
	// The active commands of places 0, 2 and 3 (at the entry point) or 1 and 2 (every vertical sync), in
	// EE and IOP memory.
	void ApplyBootPatches();
	void ApplyVsyncPatches();
	// Forgets the groups, the active set and the overrides; the counts stay until the next activation.
	void UnloadPatches();
	// Carries the enabled groups' aspect-ratio and deinterlace overrides into the configuration where its
	// settings leave them to the game; the second re-reads those two settings first and tells whether
	// anything the renderer reads changed.
	void ApplyPatchSettingOverrides();
	bool ReloadPatchAffectingOptions();

	// The numbers of game-database patches, patches and cheats the last activation enabled, and their sum.
	int GetActiveGameDBPatchesCount();
	int GetActivePatchesCount();
	int GetActiveCheatsCount();
	int GetAllActivePatchesCount();

	namespace Internal
	{
		// Where an activation leaves its counts; kept apart from the patch manager so that reading them
		// needs none of its neighbours.
		void SetActiveCounts(int gamedb, int patches, int cheats);
	} // namespace Internal

} // namespace Patch

// The entry `name` (found ignoring case) of an open archive, read whole. Nothing when it is missing,
// unreadable, larger than 16 MiB, or not as long as the archive's directory says.
std::optional<std::string> ReadFileInZipToString(zip_t* zip, const char* name);
