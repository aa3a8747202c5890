// The save-state freeze protocol: a cursor over one byte buffer that copies values into it (saving)
// or out of it (loading), so that each component writes one freeze routine for both directions;
// tags mark sections and catch corrupt data. The first failure is sticky: later freezes do nothing
// when saving and yield zeros when loading.
#pragma once

#include "common/Types.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class Error;
struct zip;

// The version every state is written with and every stream of it is read with.
inline constexpr u32 g_SaveVersion = 0x9A590000u;

class SaveStateBase
{
public:
	virtual ~SaveStateBase() = default;

	virtual void FreezeMem(void* data, int size) = 0;
	virtual bool IsSaving() const = 0;
	bool IsLoading() const { return !IsSaving(); }

	bool IsOkay() const { return !m_error; }
	bool HasError() const { return m_error; }
	u32 GetVersion() const { return m_version; }
	s32 GetCurrentPos() const { return m_idx; }
	std::vector<u8>& GetBuffer() { return m_memory; }

	template <typename T>
	void Freeze(T& value)
	{
		static_assert(std::is_trivially_copyable_v<T>, "only plain values are frozen as bytes");
		FreezeMem(&value, static_cast<int>(sizeof(T)));
	}
	// One byte, 0 or 1 when saving; any non-zero byte loads as true, so that a corrupt state cannot
	// leave a bool holding a value that is neither.
	void Freeze(bool& value);

	// A 32-byte field holding the name (cut to 31 characters); false, with the corruption message,
	// when the stored one differs.
	bool FreezeTag(const char* name);

	// Makes room for a block the component then accesses at GetBlockPtr() and commits. When loading,
	// a block that the buffer does not hold fails the state with its numbers logged.
	void PrepBlock(int size);
	u8* GetBlockPtr() { return m_memory.data() + m_idx; }
	void CommitBlock(int size) { m_idx += size; }

	// The BIOS's checksum and description; a different BIOS on loading only warns.
	bool FreezeBios();

	// Every component of the machine, in the state format's fixed order.
	bool FreezeInternals(Error* error);

	// The components' sections (their subsystems own their contents).
	bool vmFreeze();
	// The "cpuRegs" section: the EE's and the IOP's register files, the FPU's, the TLB entries and
	// their cacheable records raw, and the BIOS parameter flags.
	bool cpuRegsFreeze();
	// The "Cycles" section: the EE's cycles owed to the IOP and when it last paid them, and the next
	// counter events of both processors.
	bool cyclesFreeze();
	bool rcntFreeze();
	bool memFreeze(Error* error);
	bool gsFreeze();
	bool vuMicroFreeze();
	bool vuJITFreeze();
	bool vif0Freeze();
	bool vif1Freeze();
	bool sifFreeze();
	bool ipuFreeze();
	bool ipuDmaFreeze();
	bool gifFreeze();
	bool gifDmaFreeze();
	bool sprFreeze();
	bool mtvuFreeze();
	bool psxRcntFreeze();
	bool cdrFreeze();
	bool cdvdFreeze();
	bool deci2Freeze();
	bool InputRecordingFreeze();
	bool handleFreeze();

protected:
	SaveStateBase(std::vector<u8>& memory);

	std::vector<u8>& m_memory;
	u32 m_version = g_SaveVersion;
	s32 m_idx = 0;
	bool m_error = false;

private:
	bool FreezeSerialInterfaces();
};

class memSavingState final : public SaveStateBase
{
public:
	explicit memSavingState(std::vector<u8>& save_to);
	void FreezeMem(void* data, int size) override;
	bool IsSaving() const override { return true; }
};

class memLoadingState final : public SaveStateBase
{
public:
	explicit memLoadingState(std::vector<u8>& load_from);
	void FreezeMem(void* data, int size) override;
	bool IsSaving() const override { return false; }
};

// A gathered state: every entry's bytes back to back in one buffer, which starts at 64 MiB (zero
// filled) and only grows; each entry is a name and a range of the buffer. The compression is the
// settings' at gathering time, so that the archive can be written on any thread.
struct ArchiveEntry
{
	std::string name;
	uintptr_t data_offset;
	uintptr_t data_size;
};

struct ArchiveEntryList
{
	static constexpr size_t kInitialBufferSize = 0x4000000;

	ArchiveEntryList();

	std::vector<ArchiveEntry> entries;
	std::vector<u8> data;
	u8 compression_type;
	u8 compression_ratio;
};

// Width x height pixels, row by row, each R, G, B, A in memory order.
struct SaveStateScreenshotData
{
	u32 width;
	u32 height;
	std::vector<u32> pixels;
};

// The archive's version entry and the names of the two entries of its own.
inline constexpr const char* kSaveStateVersionEntryName = "WEXLO Savestate Version.id";
inline constexpr const char* kSaveStateInternalStructuresEntryName = "WEXLO Internal Structures.dat";
inline constexpr const char* kSaveStateScreenshotEntryName = "Screenshot.png";
// Entries read whole (internal structures, pad, USB, achievements) stop being trusted beyond this.
inline constexpr size_t kSaveStateMaxEntryBytes = 0x4000000;
// The screenshot a save writes (SaveState_SaveScreenshot's frame); a larger one is refused unread.
inline constexpr u32 kSaveStateScreenshotWidth = 640;
inline constexpr u32 kSaveStateScreenshotHeight = 480;

// Gathers a complete state from the machine, on the VM thread while the machine stands still; null,
// with the reason, when a component fails.
std::unique_ptr<ArchiveEntryList> SaveState_DownloadState(Error* error);
// The display as the GS thread has it, in a 640 x 480 frame with the aspect ratio applied, padded
// rather than cropped; null when nothing can be captured.
std::unique_ptr<SaveStateScreenshotData> SaveState_SaveScreenshot();
// Writes the archive, on any thread: into the path with ".partial" after it, synced, then renamed
// over the path, so that a crash or a failure leaves the previous file whole (a failure removes the
// partial file). With a backup name, an existing file is renamed to it just before; when that fails
// nothing is saved. The screenshot's alpha is set to 0xFF.
bool SaveState_ZipToDisk(std::unique_ptr<ArchiveEntryList> entries, std::unique_ptr<SaveStateScreenshotData> screenshot,
	const char* filename, Error* error, const char* backup_filename = nullptr);
// Reads an archive and restores the machine, on the VM thread. Refused before anything changed when
// the file, its version or a required entry is missing; any later failure resets the machine.
bool SaveState_UnzipFromDisk(const std::string& filename, Error* error);

// The screenshot of a save-state archive ("Screenshot.png"), for the slot selectors: width x height
// pixels row by row, each R, G, B, A in memory order with A 0xFF. Colour PNGs keep their colours;
// the other colour types read as zeros. False, with the reason logged for an archive that cannot be
// opened, when the archive or its screenshot cannot be read. A picture larger than a save writes, or
// larger than its entry's bytes can inflate to, is refused before anything is allocated for it.
bool SaveState_ReadScreenshot(const std::string& path, u32* width, u32* height, std::vector<u32>* pixels);
bool SaveState_ReadScreenshot(struct zip* archive, u32* width, u32* height, std::vector<u32>* pixels);

// A failed load or save as an on-screen message (keys "LoadState" and "SaveState", 10 s), naming the
// slot when there is one; from any thread.
void SaveState_ReportLoadErrorOSD(const std::string& message, std::optional<s32> slot, bool backup);
void SaveState_ReportSaveErrorOSD(const std::string& message, std::optional<s32> slot);
