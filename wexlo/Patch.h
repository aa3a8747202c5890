// Game patches and cheats from ".pnach" text files: the records a parsed file is made of, the four
// line handlers that fill them, finding the files on disk and in the built-in archive
// "patches.zip", the descriptions the settings screens list, and the writes that reach guest memory.
#pragma once

#include "common/Types.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MemoryInterface;
typedef struct zip zip_t;

namespace Patch {

// Where a game's settings list the names of the patch and cheat groups it enables.
constexpr const char* PATCHES_CONFIG_SECTION = "Patches";
constexpr const char* CHEATS_CONFIG_SECTION = "Cheats";
constexpr const char* PATCH_ENABLE_CONFIG_KEY = "Enable";

// When a command is applied.
enum PatchPlace : u8 {
	PPT_ONCE_ON_LOAD = 0,
	PPT_CONTINUOUSLY = 1,
	PPT_COMBINED_0_1 = 2,
	PPT_ON_LOAD_OR_WHEN_ENABLED = 3,
	PPT_END_MARKER
};

enum PatchCPU : u8 {
	CPU_EE = 0,
	CPU_IOP = 1,
	CPU_END_MARKER
};

enum PatchDataType : u8 {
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
struct PatchCommand {
	PatchPlace placetopatch = PPT_ONCE_ON_LOAD;
	PatchCPU cpu = CPU_EE;
	PatchDataType type = BYTE_T;
	u32 addr = 0;
	u64 data = 0;
	std::unique_ptr<u8[]> data_ptr;

	// "place,cpu,type,address,data" as the developer log shows an enabled command.
	std::string ToString() const;
};

struct DynamicPatchEntry {
	u32 offset;
	u32 value;
};

struct DynamicPatch {
	std::vector<DynamicPatchEntry> pattern;
	std::vector<DynamicPatchEntry> replacement;
};

// The lines between two group headers; the name is empty for the lines before the first header.
struct PatchGroup {
	std::string name;
	std::optional<float> override_aspect_ratio;
	std::optional<u8> override_interlace_mode; // the GS's interlace mode, 0 to 9
	std::vector<PatchCommand> patches;
	std::vector<DynamicPatch> dpatches;
};

using PatchList = std::vector<PatchGroup>;

// One group as the settings screens list it.
struct PatchInfo {
	std::string name;
	std::string description;
	std::string author;
	std::optional<u8> place; // known only when every "patch" line of the group names the same one
};

// The cursor of the extended-code interpreter. All zero is idle; a pointer write keeps the value to
// write in `IterationIncrement` and the width (0 byte, 1 halfword, 2 word) in `PointerWriteWidth`.
struct ExtendedState {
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

struct PatchTextTable {
	const char* keyword;
	PatchCommandHandler func;
};

namespace PatchFunc {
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
std::vector<PatchInfo> GetPatchInfo(std::string_view serial, u32 crc, bool cheats, bool show_all_crcs, u32* num_unlabelled_codes);

// The last step of a pointer-write extended code: the state's value at its address, by its width.
void writeCheat(MemoryInterface& ee, const ExtendedState& state);

// Applies one command; the patch manager's.
using PatchApplier = void (*)(const PatchCommand& patch, MemoryInterface& ee, MemoryInterface& iop, ExtendedState& state);

// What runs on the CPU thread after groups were enabled while the game runs: for each group of
// `groups` in order whose name is in `enabled_now`, its place-3 commands in order through `apply`,
// each group from an idle extended state.
void ApplyNewlyEnabledPatches(const PatchList& groups, const std::vector<std::string>& enabled_now,
	MemoryInterface& ee, MemoryInterface& iop, PatchApplier apply);

// The patch manager's loading and applying for the running game (wexlo/MachineUnits.cpp; they do
// nothing until the patch manager lands): reload the game's patches and cheats, recompute the active
// set, apply the boot-time patches, drop every patch.
void ReloadPatches(const std::string& serial, u32 crc, bool reload_files, bool reload_enabled_list, bool verbose,
	bool verbose_if_changed);
void UpdateActivePatches(bool reload_enabled_list, bool verbose, bool verbose_if_changed, bool apply_new_patches);
void ApplyBootPatches();
void UnloadPatches();
// The per-frame patches; the settings the loaded patches override; whether a loaded patch changes
// options (so the settings must be applied again).
void ApplyVsyncPatches();
void ApplyPatchSettingOverrides();
bool ReloadPatchAffectingOptions();

// The numbers of game-database patches, patches and cheats active for the running game, and their
// sum. Groups are enabled for a running VM only, which this library never starts: all are 0.
int GetActiveGameDBPatchesCount();
int GetActivePatchesCount();
int GetActiveCheatsCount();
int GetAllActivePatchesCount();

} // namespace Patch

// The entry `name` (found ignoring case) of an open archive, read whole. Nothing when it is missing,
// unreadable, larger than 16 MiB, or not as long as the archive's directory says.
std::optional<std::string> ReadFileInZipToString(zip_t* zip, const char* name);
