// The machine as a save-state archive holds it: the entry objects, one per component, that write the
// component into a gathered state and read it back from the archive, the gathering itself and the
// restoring of a whole machine from an archive. The archive is outside input: no size it declares
// is trusted for an allocation, and memory entries are read into their blocks only.
#include "wexlo/SaveState.h"

#include "common/BuildVersion.h"
#include "common/Console.h"
#include "common/Error.h"
#include "spu2/Host.h"
#include "spu2/host/Spu2Freeze.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/debugger/breakpoints/Breakpoints.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SaveStateComponents.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/config/Config.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <zip.h>

#include <array>
#include <cstring>
#include <span>
#include <vector>

#ifndef QUOREL_PROJECT_WEBSITE
#error "the build names the project's website"
#endif

namespace
{
	std::string Translate(const char* text)
	{
		// Every text this file translates itself goes through here, so they share the one
		// "SaveState" context.
		return Host::TranslateToString("SaveState", text);
	}

	// Reads as much as arrives, up to `size` bytes into `dst`; the count read.
	u64 ReadInto(zip_file_t* file, u8* dst, u64 size)
	{
		// One zip_fread may return less than asked, so the loop goes on until the buffer is full
		// or nothing more comes. End of data (0) and a read error (-1) both stop it and look the
		// same to the caller: a count below `size`. Bytes of the entry beyond `size` stay unread,
		// which lets CheckVersion read two fields one after the other from the same open file.
		u64 got = 0;
		while (got < size)
		{
			const zip_int64_t n = zip_fread(file, dst + got, size - got);
			if (n <= 0)
				break;
			got += static_cast<u64>(n);
		}
		return got;
	}

	// The two failures are kept apart because callers treat them differently: the stream entries
	// and the achievements refuse a TooLarge entry but go on with no bytes after a ReadError.
	enum class WholeRead
	{
		Ok,
		ReadError,
		TooLarge,
	};

	// The whole entry as its bytes arrive, in 4 KiB pieces, never more than the cap: the size the
	// archive declares is not believed.
	WholeRead ReadWhole(zip_file_t* file, std::vector<u8>* out)
	{
		// On ReadError or TooLarge the vector still holds the pieces read so far, so a caller that
		// carries on must clear it first.
		out->clear();
		u8 piece[4096];
		for (;;)
		{
			const zip_int64_t n = zip_fread(file, piece, sizeof(piece));
			if (n < 0)
				return WholeRead::ReadError;
			if (n == 0)
				return WholeRead::Ok;
			// The test comes before the insert, so the vector stays within the cap. An entry of
			// exactly kSaveStateMaxEntryBytes passes: its last piece makes the sum equal, not
			// greater, and the next read returns 0.
			if (out->size() + static_cast<size_t>(n) > kSaveStateMaxEntryBytes)
				return WholeRead::TooLarge;
			out->insert(out->end(), piece, piece + n);
		}
	}

	class BaseSavestateEntry
	{
	public:
		virtual ~BaseSavestateEntry() = default;
		// This name both labels the entry when the state is gathered and finds it in the archive
		// on load, so renaming one makes existing states appear to lack it.
		virtual const char* GetFilename() const = 0;
		// The entry's bytes from the archive; null for an optional entry the archive lacks.
		virtual bool FreezeIn(zip_file_t* file) const = 0;
		// Appends at the writer's current position. Appending nothing and returning true is
		// allowed; the gathering then records an entry of size 0.
		virtual bool FreezeOut(SaveStateBase& writer) const = 0;
		virtual bool IsRequired() const = 0;
	};

	// A guest memory block, read back into the block itself and only as far as it reaches.
	class MemorySavestateEntry final : public BaseSavestateEntry
	{
	public:
		using Block = std::span<u8> (*)();
		// Judges a whole entry before it is taken; an entry it refuses leaves the block as it was.
		using Check = bool (*)(const u8* data);
		// The block is given as a function, not as a span, because these entries are static
		// objects and the memory pointers are to be read at the time of each save or load, not
		// when the entry is constructed.
		MemorySavestateEntry(const char* filename, Block block, Check check = nullptr)
			: m_filename(filename)
			, m_block(block)
			, m_check(check)
		{
		}
		const char* GetFilename() const override { return m_filename; }
		// A short entry would leave the block half old and half new: it is refused like any other
		// corrupt entry, and the caller resets the machine.
		bool FreezeIn(zip_file_t* file) const override
		{
			// SurveyEntries stops a load that lacks a required entry, so a null file is simply a
			// failure here.
			if (!file)
				return false;
			const std::span<u8> block = m_block();
			const u32 expected = static_cast<u32>(block.size());
			std::vector<u8> copy;
			// Only a checked entry pays for a second buffer. Without a check the bytes go straight
			// into the guest block, which a short read has then already partly overwritten.
			if (m_check)
				copy.resize(expected);
			u8* const into = m_check ? copy.data() : block.data();
			const u64 got = ReadInto(file, into, expected);
			// The length asked for is the block's own size. For a block of 0x4000 bytes, an entry
			// of 0x3FFF fails here, while one of 0x4001 loads with its last byte ignored.
			if (got != expected)
			{
				Console.WriteLn(Color_Yellow, " '%s' is incomplete (expected 0x%x bytes, loading only 0x%x bytes)", GetFilename(),
					expected, static_cast<u32>(got));
				return false;
			}
			if (m_check)
			{
				// The check sees the complete image while the block still holds its old contents;
				// the copy into the block follows only on approval.
				if (!m_check(copy.data()))
					return false;
				std::memcpy(block.data(), copy.data(), expected);
			}
			return true;
		}
		bool FreezeOut(SaveStateBase& writer) const override
		{
			const std::span<u8> block = m_block();
			writer.FreezeMem(block.data(), static_cast<int>(block.size()));
			return writer.IsOkay();
		}
		bool IsRequired() const override { return true; }

	private:
		const char* m_filename;
		Block m_block;
		Check m_check;
	};

	// A component that freezes itself into a block of the size it names.
	class FreezeBlockEntry : public BaseSavestateEntry
	{
	public:
		// Asks the component for its size, reads exactly that many bytes, then hands them over.
		// The buffer is sized by the running component, so the archive has no say in the
		// allocation.
		bool FreezeIn(zip_file_t* file) const override
		{
			if (!file)
				return true;
			freezeData fp = {0, nullptr};
			// A failed size query does not end the load: the component still gets its Load call,
			// with size 0 and a null pointer, and decides the result itself. With no GS thread,
			// for example, Size returns -1, Load returns -1 as well, and the entry fails there.
			if (Freeze(FreezeAction::Size, fp) != 0)
				fp.size = 0;
			Console.WriteLn("  Loading %s", Name());
			std::vector<u8> buffer;
			if (fp.size >= 1)
			{
				buffer.assign(static_cast<size_t>(fp.size), 0);
				// A short read fails before Load is called, so the component does not receive a
				// buffer padded with the zeros from the assign.
				if (ReadInto(file, buffer.data(), buffer.size()) != buffer.size())
				{
					Console.Error("* %s: Failed to decompress save data", Name());
					return false;
				}
				fp.data = buffer.data();
			}
			if (Freeze(FreezeAction::Load, fp) != 0)
			{
				Console.Error("* %s: Failed to load freeze data", Name());
				return false;
			}
			return true;
		}
		bool FreezeOut(SaveStateBase& writer) const override
		{
			freezeData fp = {0, nullptr};
			// Unlike in FreezeIn, a failed or negative size is an error here, since going on would
			// record a state without this component's data.
			if (Freeze(FreezeAction::Size, fp) != 0 || fp.size < 0)
			{
				Console.Error("* %s: Failed to get freeze size", Name());
				return false;
			}
			// A component with nothing to save succeeds without touching the writer.
			if (fp.size == 0)
				return true;
			// The order matters: PrepBlock makes room, the writer's state is checked, and only
			// then is the block pointer taken. The component writes directly into the gathered
			// state, and CommitBlock follows once the save has succeeded.
			writer.PrepBlock(fp.size);
			if (!writer.IsOkay())
				return false;
			fp.data = writer.GetBlockPtr();
			Console.WriteLn("  Saving %s", Name());
			if (Freeze(FreezeAction::Save, fp) != 0)
			{
				Console.Error("* %s: Failed to save freeze data", Name());
				return false;
			}
			writer.CommitBlock(fp.size);
			return writer.IsOkay();
		}
		bool IsRequired() const override { return true; }

	protected:
		virtual const char* Name() const = 0;
		// Returns 0 on success. The Size action fills in fp.size; Load and Save work on fp.data
		// with that size, so a Size call has to come first.
		virtual s32 Freeze(FreezeAction action, freezeData& fp) const = 0;
	};

	class SavestateEntry_SPU2 final : public FreezeBlockEntry
	{
	public:
		const char* GetFilename() const override { return "SPU2.bin"; }

	protected:
		const char* Name() const override { return "SPU2"; }
		s32 Freeze(FreezeAction action, freezeData& fp) const override { return SPU2freeze(action, &fp); }
	};

	class SavestateEntry_GS final : public FreezeBlockEntry
	{
	public:
		const char* GetFilename() const override { return "GS.bin"; }

	protected:
		const char* Name() const override { return "GS"; }
		// Without a GS thread there is no GS state to give or take: the entry fails rather than the
		// GS thread's invariant stopping the program.
		s32 Freeze(FreezeAction action, freezeData& fp) const override
		{
			if (!ZADA::IsOpen())
				return -1;
			// The outcome comes back in `retval`, not as a return value, and is read straight
			// after the call, so the action must be complete by the time ZADA::Freeze returns.
			ZADA::FreezeData data = {&fp, 0};
			ZADA::Freeze(action, data);
			return data.retval;
		}
	};

	// A device that saves and restores itself through a state stream.
	class StateStreamEntry : public BaseSavestateEntry
	{
	public:
		bool FreezeIn(zip_file_t* file) const override
		{
			// Absent and unreadable entries end up alike, as an empty stream. DoState still runs
			// on it, so the device takes part in the load and its answer decides the result.
			std::vector<u8> bytes;
			if (file)
			{
				const WholeRead read = ReadWhole(file, &bytes);
				if (read == WholeRead::TooLarge)
					return false;
				if (read == WholeRead::ReadError)
					bytes.clear();
			}
			// The stream is built on the vector's memory, so `bytes` has to stay alive and
			// unchanged until DoState returns.
			StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, g_SaveVersion);
			return DoState(sw);
		}
		bool FreezeOut(SaveStateBase& writer) const override
		{
			StateWrapper::VectorMemoryStream stream(16384);
			StateWrapper sw(&stream, StateWrapper::Mode::Write, g_SaveVersion);
			const bool result = DoState(sw);
			// The position after writing is the number of bytes the device produced. Only that
			// many are copied out of the stream's buffer.
			const u32 size = stream.GetPosition();
			// A device that succeeds but writes nothing adds no block and still counts as saved; a
			// failed one adds nothing and fails the gathering.
			if (result && size > 0)
			{
				writer.PrepBlock(static_cast<int>(size));
				if (!writer.IsOkay())
					return false;
				std::memcpy(writer.GetBlockPtr(), stream.GetBuffer().data(), size);
				writer.CommitBlock(static_cast<int>(size));
			}
			return result;
		}

	protected:
		// One function serves both directions, with the mode of `sw` telling whether fields are
		// read or written. That keeps the field order of saving and loading the same.
		virtual bool DoState(StateWrapper& sw) const = 0;
	};

	class SavestateEntry_USB final : public StateStreamEntry
	{
	public:
		const char* GetFilename() const override { return "USB.bin"; }
		bool IsRequired() const override { return false; }

	protected:
		bool DoState(StateWrapper& sw) const override { return USB::DoState(sw); }
	};

	class SavestateEntry_PAD final : public StateStreamEntry
	{
	public:
		const char* GetFilename() const override { return "PAD.bin"; }
		bool IsRequired() const override { return true; }

	protected:
		bool DoState(StateWrapper& sw) const override { return Pad::Freeze(sw); }
	};

	class SaveStateEntry_Achievements final : public BaseSavestateEntry
	{
	public:
		const char* GetFilename() const override { return "Achievements.bin"; }
		bool IsRequired() const override { return false; }
		bool FreezeIn(zip_file_t* file) const override
		{
			// While achievements are inactive the entry is accepted unread, so a state saved with
			// them on still loads.
			if (!Achievements::IsActive())
				return true;
			std::vector<u8> bytes;
			if (file)
			{
				const WholeRead read = ReadWhole(file, &bytes);
				if (read == WholeRead::TooLarge)
					return false;
				if (read == WholeRead::ReadError)
					bytes.clear();
			}
			// An absent or unreadable entry arrives as an empty span. LoadState's outcome is not
			// examined, so past this point the entry cannot fail the load.
			Achievements::LoadState(std::span<const u8>(bytes.data(), bytes.size()));
			return true;
		}
		bool FreezeOut(SaveStateBase& writer) const override
		{
			if (!Achievements::IsActive())
				return true;
			Achievements::SaveState(writer);
			return writer.IsOkay();
		}
	};

	const MemorySavestateEntry s_ee_memory_entry{
		"eeMemory.bin", [] { return std::span<u8>(eeMem->Main, Ps2MemSize::ExposedRam); }};
	const MemorySavestateEntry s_iop_memory_entry{
		"iopMemory.bin", [] { return std::span<u8>(iopMem->Main, Ps2MemSize::ExposedIopRam); }};
	// The one memory entry with a check: ipuRegisterImageValid judges the staged register image
	// before any of it reaches eeHw.
	const MemorySavestateEntry s_hw_regs_entry{
		"eeHwRegs.bin", [] { return std::span<u8>(eeHw, sizeof(eeHw)); }, ipuRegisterImageValid};
	const MemorySavestateEntry s_iop_hw_regs_entry{"iopHwRegs.bin", [] { return std::span<u8>(iopHw, sizeof(iopHw)); }};
	const MemorySavestateEntry s_scratchpad_entry{
		"Scratchpad.bin", [] { return std::span<u8>(eeMem->Scratch, sizeof(eeMem->Scratch)); }};
	const MemorySavestateEntry s_vu0_mem_entry{
		"vu0Memory.bin", [] { return std::span<u8>(vuRegs[0].dataMem, vuRegs[0].MemSize); }};
	const MemorySavestateEntry s_vu1_mem_entry{
		"vu1Memory.bin", [] { return std::span<u8>(vuRegs[1].dataMem, vuRegs[1].MemSize); }};
	const MemorySavestateEntry s_vu0_prog_entry{
		"vu0MicroMem.bin", [] { return std::span<u8>(vuRegs[0].microMem, vuRegs[0].MicroSize); }};
	const MemorySavestateEntry s_vu1_prog_entry{
		"vu1MicroMem.bin", [] { return std::span<u8>(vuRegs[1].microMem, vuRegs[1].MicroSize); }};
	const SavestateEntry_SPU2 s_spu2_entry;
	const SavestateEntry_USB s_usb_entry;
	const SavestateEntry_PAD s_pad_entry;
	const SavestateEntry_GS s_gs_entry;
	const SaveStateEntry_Achievements s_achievements_entry;

	// The order here is the order of writing and of restoring, and a position here is also the
	// position in the index array SurveyEntries fills. The count 14 is repeated there and in
	// SaveState_UnzipFromDisk, so a new entry needs all three changed. USB and achievements are
	// the two optional ones.
	const std::array<const BaseSavestateEntry*, 14> s_savestate_entries = {&s_ee_memory_entry, &s_iop_memory_entry,
		&s_hw_regs_entry, &s_iop_hw_regs_entry, &s_scratchpad_entry, &s_vu0_mem_entry, &s_vu1_mem_entry, &s_vu0_prog_entry,
		&s_vu1_prog_entry, &s_spu2_entry, &s_usb_entry, &s_pad_entry, &s_gs_entry, &s_achievements_entry};

	// The archive is closed however the load ends; a failing close changes nothing of the result.
	struct ArchiveCloser
	{
		// Owned from construction on. A failed zip_close leaves the archive allocated, so
		// zip_discard has to free it.
		zip_t* archive;
		~ArchiveCloser()
		{
			if (zip_close(archive) != 0)
			{
				Console.Error("Failed to close zip file: %d", zip_error_code_zip(zip_get_error(archive)));
				zip_discard(archive);
			}
		}
	};

	// The version entry holds a 32-bit number followed by a 32-byte text naming the version that
	// wrote the state. The text serves only the error message, so a short one becomes "Unknown"
	// and does not fail the check.
	bool CheckVersion(zip_t* archive, Error* error)
	{
		zip_file_t* file = zip_fopen(archive, kSaveStateVersionEntryName, 0);
		u32 version = 0;
		if (!file || ReadInto(file, reinterpret_cast<u8*>(&version), sizeof(version)) != sizeof(version))
		{
			if (file)
				zip_fclose(file);
			Error::SetStringView(error, "Savestate file does not contain version indicator.");
			return false;
		}
		char version_string[32];
		if (ReadInto(file, reinterpret_cast<u8*>(version_string), sizeof(version_string)) != sizeof(version_string))
			std::strcpy(version_string, "Unknown");
		// The text comes from the archive and may fill all 32 bytes without a terminator, so the
		// last byte is forced to zero before it is formatted.
		version_string[sizeof(version_string) - 1] = '\0';
		zip_fclose(file);

		// The upper 16 bits must match and the whole number must not be newer. If the current
		// version were 0x00050003, 0x00050001 would pass, while 0x00050004 (newer) and 0x00040003
		// (other upper half) would be refused.
		if ((version >> 16) == (g_SaveVersion >> 16) && version <= g_SaveVersion)
			return true;

		const char* current = BuildVersion::GitTag[0] ? BuildVersion::GitTag : "Unknown";
		Error::SetString(error,
			fmt::format(
				fmt::runtime(Translate("This save state was created with WEXLO version {0}. It is no longer compatible with your "
									   "current WEXLO version {1}.\n\nIf you have any unsaved progress on this save state, you "
									   "can download the compatible WEXLO version {0} from ")),
				version_string, current) +
				QUOREL_PROJECT_WEBSITE + Translate(", load the save state, and save your progress to the memory card."));
		return false;
	}

	// Which entries the archive holds (index, or -1 for an absent optional entry); false when
	// anything required is missing.
	bool SurveyEntries(zip_t* archive, zip_int64_t* internal_index, std::array<zip_int64_t, 14>* indices)
	{
		*internal_index = zip_name_locate(archive, kSaveStateInternalStructuresEntryName, 0);
		// A missing internal entry does not return at once, so the log still reports on the
		// component entries that follow.
		if (*internal_index >= 0)
			DevCon.WriteLn(Color_Green, " ... found '%s'", kSaveStateInternalStructuresEntryName);
		else
			Console.WriteLn(Color_Red, " ... not found '%s'!", kSaveStateInternalStructuresEntryName);

		bool required_missing = false;
		for (size_t i = 0; i < s_savestate_entries.size(); i++)
		{
			const BaseSavestateEntry& entry = *s_savestate_entries[i];
			(*indices)[i] = zip_name_locate(archive, entry.GetFilename(), 0);
			if ((*indices)[i] >= 0)
			{
				DevCon.WriteLn(Color_Green, " ... found '%s'", entry.GetFilename());
				continue;
			}
			if (!entry.IsRequired())
			{
				DevCon.WriteLn(Color_Red, " ... not found '%s'!", entry.GetFilename());
				continue;
			}
			Console.WriteLn(Color_Red, " ... not found '%s'!", entry.GetFilename());
			required_missing = true;
			// The indices after this one stay unset. The caller gives up on a false result and
			// does not read them.
			break;
		}
		return *internal_index >= 0 && !required_missing;
	}

	bool LoadInternalStructures(zip_t* archive, zip_int64_t index, Error* error)
	{
		zip_stat_t st;
		zip_stat_init(&st);
		// The size must be known and fit a signed 32-bit integer. It is used for comparison only;
		// the buffer grows with the bytes that arrive.
		if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
			st.size > 0x7FFFFFFFu)
			return false;
		zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
		if (!file)
			return false;
		std::vector<u8> bytes;
		const WholeRead read = ReadWhole(file, &bytes);
		zip_fclose(file);
		// Catches an entry that ends early: one declaring 1000 bytes but yielding 900 is refused
		// before anything is loaded from it.
		if (read != WholeRead::Ok || bytes.size() != st.size)
			return false;

		memLoadingState loader(bytes);
		// BIOS data first, then the internals, as SaveState_DownloadState writes them. `error` may
		// remain unset on failure; the caller then supplies a general message.
		return loader.FreezeBios() && loader.FreezeInternals(error);
	}

	// Runs after the last entry has loaded, because these steps work on the restored memory and
	// settings of the machine.
	void FinishRestoring()
	{
		if (EmuConfig.Gamefixes.GoemonTlbHack)
			GoemonPreloadTlb();
		CBreakPoints::SetSkipFirst(BREAKPOINT_EE, 0);
		CBreakPoints::SetSkipFirst(BREAKPOINT_IOP, 0);
		UpdateVSyncRate(true);
		if (VMManager::Internal::HasBootedELF())
		{
			if (const VMManager::Internal::SymbolImporterHooks* hooks = VMManager::Internal::GetSymbolImporterHooks())
				hooks->elf_loaded_in_memory();
		}
	}
} // namespace

// All components go into the one buffer `list->data`, and each list element records a name, an
// offset and a size in it. A failure returns null and drops the partial list.
std::unique_ptr<ArchiveEntryList> SaveState_DownloadState(Error* error)
{
	auto list = std::make_unique<ArchiveEntryList>();
	memSavingState saver(list->data);

	if (!saver.FreezeBios())
	{
		Error::SetStringView(error, "FreezeBios() failed");
		return nullptr;
	}
	if (!saver.FreezeInternals(error))
	{
		// The more precise message from FreezeInternals is kept if it left one.
		if (!error || !error->IsValid())
			Error::SetStringView(error, "FreezeInternals() failed");
		return nullptr;
	}
	list->entries.push_back({kSaveStateInternalStructuresEntryName, 0, static_cast<uintptr_t>(saver.GetCurrentPos())});

	for (const BaseSavestateEntry* entry : s_savestate_entries)
	{
		const s32 start = saver.GetCurrentPos();
		if (!entry->FreezeOut(saver))
		{
			Error::SetStringFmt(error, "FreezeOut() failed for {}.", entry->GetFilename());
			return nullptr;
		}
		// The size is the distance the writer moved. If the internals end at 5000 and the first
		// entry writes 300 bytes, it is recorded as offset 5000, size 300, and the next starts at
		// 5300.
		list->entries.push_back(
			{entry->GetFilename(), static_cast<uintptr_t>(start), static_cast<uintptr_t>(saver.GetCurrentPos() - start)});
	}
	return list;
}

std::unique_ptr<SaveStateScreenshotData> SaveState_SaveScreenshot()
{
	// The requested snapshot size. The width and height stored with the pixels are those the
	// snapshot call reports.
	static constexpr u32 kWidth = 640;
	static constexpr u32 kHeight = 480;
	auto data = std::make_unique<SaveStateScreenshotData>();
	if (!ZADA::SaveMemorySnapshot(kWidth, kHeight, true, false, &data->width, &data->height, &data->pixels))
		return nullptr;
	return data;
}

// Works in two phases. Opening, the version check and the survey leave the machine untouched, so a
// failure there lets the running game go on. After that, each failure path resets the machine.
bool SaveState_UnzipFromDisk(const std::string& filename, Error* error)
{
	int error_code = 0;
	zip_t* archive = zip_open(filename.c_str(), ZIP_RDONLY, &error_code);
	if (!archive)
	{
		zip_error_t zerror;
		zip_error_init_with_code(&zerror, error_code);
		Console.Error("Failed to open zip file '%s' for save state load: %s", filename.c_str(), zip_error_strerror(&zerror));
		if (error_code == ZIP_ER_NOENT)
			Error::SetStringView(error, "Savestate file does not exist.");
		else
			Error::SetStringFmt(error, "Savestate zip error: {}", zip_error_strerror(&zerror));
		// Released last, since the message strings used above belong to `zerror`.
		zip_error_fini(&zerror);
		return false;
	}
	ArchiveCloser closer{archive};

	if (!CheckVersion(archive, error))
		return false;

	zip_int64_t internal_index;
	std::array<zip_int64_t, 14> indices;
	if (!SurveyEntries(archive, &internal_index, &indices))
	{
		Error::SetStringView(error, "Some required components were not found or are incomplete.");
		return false;
	}

	// From here on the machine changes: whatever fails leaves it reset, never half restored.
	const auto fail = [&](std::string message)
	{
		// A message already set deeper in the load is more precise and is kept.
		if (!error || !error->IsValid())
			Error::SetString(error, std::move(message));
		VMManager::Reset();
		return false;
	};

	// The GS is waited for, then the old TLB is copied, because loading the internals replaces it
	// and RestoreTLBAfterStateLoad needs the old entries. Block tracking and the CPU execution
	// caches are dropped before new memory contents arrive, as they describe the old ones.
	ZADA::WaitGS(false, false, false);
	tlbs old_tlb[kTlbEntries];
	std::memcpy(old_tlb, tlb, sizeof(old_tlb));
	mmap_ResetBlockTracking();
	VMManager::Internal::ClearCPUExecutionCaches();

	if (!LoadInternalStructures(archive, internal_index, error))
		return fail("Save state corruption in internal structures.");
	if (!RestoreTLBAfterStateLoad(old_tlb, error))
		return fail("Save state corruption in internal structures.");

	for (size_t i = 0; i < s_savestate_entries.size(); i++)
	{
		const BaseSavestateEntry& entry = *s_savestate_entries[i];
		bool ok;
		if (indices[i] < 0)
		{
			// An absent optional entry is still called, with null, so that its component can
			// respond to having no data.
			ok = entry.FreezeIn(nullptr);
		}
		else
		{
			zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(indices[i]), 0);
			if (!file)
			{
				// Most often a compression method this build has no decoder for: the reason tells which.
				Error::SetStringFmt(error, "Save state corruption in {}. ({})", entry.GetFilename(), zip_strerror(archive));
				VMManager::Reset();
				return false;
			}
			ok = entry.FreezeIn(file);
			// Closed before the result is judged, so success and failure both release the file.
			zip_fclose(file);
		}
		if (!ok)
		{
			Error::SetStringFmt(error, "Save state corruption in {}.", entry.GetFilename());
			VMManager::Reset();
			return false;
		}
	}

	FinishRestoring();
	return true;
}
