// The card interface of the eight slots, dispatched on each slot's type: a file card is served by the
// file back end here, a folder card by the folder cards' aggregator.
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCardAggregator.h"
#include "wexlo/osd/HostOSD.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

// The file back end: one host file per card slot, written straight through. A card access never
// reaches outside the file: the guest's sector numbers become byte offsets unchecked, so an offset
// past the end would otherwise grow the file.
namespace
{
	// A PS2 card's image is its pages with their spare areas: (512 + 16) bytes × 16 pages per erase block.
	constexpr u32 PS2_BLOCK_SIZE = 8448;
	// A card file of exactly this size, 128 KiB, is treated as a PS1 card when it opens; a file of
	// another size is handled as a PS2 card.
	constexpr u32 PS1_CARD_SIZE = 131072;
	constexpr u32 PAGE_DATA = 512;
	// One page with its 16 spare bytes, as an ordinary card file and a working copy hold it. The
	// raw images (.bin, .mc2) hold PAGE_DATA bytes per page instead.
	constexpr u32 PAGE_RAW = 528;
	constexpr u32 RAW_IMAGE_PAGES = 16384;
	constexpr u32 PS1_CHUNK = 0x8400;
	constexpr const char* ICON_MEMORY_CARD = "\xe2\x8d\xa4"; // U+2364
	constexpr u64 NOTICE_INTERVAL_US = 5'000'000;

	u64 SystemClockMicros()
	{
		return static_cast<u64>(
			std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
	}

	u64 (*s_clock)() = SystemClockMicros;
	// Shared by the eight slots: a save notice for one card also holds back the notices of the
	// others until the interval has passed.
	u64 s_last_notice_us = 0;

	// Compares the last four characters, case included, so "card.BIN" is opened as an ordinary
	// card file.
	bool IsRawImageName(const std::string& path)
	{
		return path.size() >= 4 &&
			(path.compare(path.size() - 4, 4, ".bin") == 0 || path.compare(path.size() - 4, 4, ".mc2") == 0);
	}

	// Each set bit n adds n in the high nibble and 7 - n in the low one, by XOR. 0x03 gives 0x07 ^
	// 0x16 = 0x11; 0xFF cancels out to 0.
	u8 ColumnMask(u8 b)
	{
		u8 mask = 0;
		for (u32 n = 0; n < 8; n++)
		{
			if (b & (1u << n))
				mask ^= static_cast<u8>((n << 4) | (7 - n));
		}
		return mask;
	}

	// The three ECC bytes of a 128-byte quarter of a page.
	void QuarterEcc(const u8* data, u8* ecc)
	{
		// Bytes with an even number of set bits leave l0 and l1 alone, and 0x00 and 0xFF leave c
		// alone as well, so an erased quarter gives 77 7F 7F.
		u8 c = 0x77, l0 = 0x7F, l1 = 0x7F;
		for (u32 i = 0; i < 128; i++)
		{
			c ^= ColumnMask(data[i]);
			// Only a byte of odd parity brings its index in. A lone 0x01 at index 5 gives l1 =
			// 0x7F ^ 0x05 = 0x7A, l0 = ~0x7A = 0x85 and c = 0x77 ^ 0x07 = 0x70.
			if (__builtin_popcount(data[i]) & 1)
			{
				l0 = static_cast<u8>(~(l0 ^ i));
				l1 ^= static_cast<u8>(i);
			}
		}
		ecc[0] = c;
		ecc[1] = l0;
		ecc[2] = l1;
	}

	// The XOR of the change between two runs of bytes at `address`, as the file's 8-byte words see it.
	u64 WordDelta(u64 address, const u8* before, const u8* after, size_t length)
	{
		u64 delta = 0;
		// The byte's place in the file, not in the run, picks its lane: offset 0x0B has 0x0B & 7 =
		// 3 and lands in bits 24 to 31. XORing the result into a slot's checksum takes the old
		// bytes out and puts the new ones in, with no need to read the file again.
		for (size_t i = 0; i < length; i++)
			delta ^= u64{static_cast<u8>(before[i] ^ after[i])} << (8 * ((address + i) & 7));
		return delta;
	}

	// Fills from the stream's current position, so the caller seeks first. The flush at the end
	// makes a failed write of buffered bytes show up in the result.
	bool WriteFill(std::FILE* fp, u64 bytes, u8 value)
	{
		std::array<u8, PS2_BLOCK_SIZE> fill;
		fill.fill(value);
		while (bytes > 0)
		{
			// The last piece may be short: a raw image of 8388608 bytes takes 992 full blocks and
			// one piece of 8192 bytes.
			const size_t chunk = static_cast<size_t>(std::min<u64>(fill.size(), bytes));
			if (std::fwrite(fill.data(), 1, chunk, fp) != chunk)
				return false;
			bytes -= chunk;
		}
		return std::fflush(fp) == 0;
	}

	// Rebuilds the spare areas a raw image lacks, so that the rest of the back end deals with one
	// layout. On failure a partial copy may stay behind, which Open deletes.
	bool ConvertToWorkingCopy(const std::string& raw_path, const std::string& copy_path)
	{
		FileSystem::ManagedCFilePtr in(FileSystem::OpenCFile(raw_path.c_str(), "rb"));
		FileSystem::ManagedCFilePtr out(FileSystem::OpenCFile(copy_path.c_str(), "wb"));
		if (!in || !out)
			return false;
		const s64 size = FileSystem::FSize64(in.get());
		if (size >= PAGE_DATA)
		{
			u8 page[PAGE_DATA];
			// Four quarters of three ECC bytes fill the first 12 bytes; the last four stay zero in
			// every page.
			u8 spare[16] = {};
			// Whole pages only: bytes after the last full 512 are not carried into the copy.
			for (s64 p = 0; p < size / PAGE_DATA; p++)
			{
				if (std::fread(page, 1, PAGE_DATA, in.get()) != PAGE_DATA ||
					std::fwrite(page, 1, PAGE_DATA, out.get()) != PAGE_DATA)
					return false;
				for (u32 q = 0; q < 4; q++)
					QuarterEcc(page + q * 128, spare + q * 3);
				if (std::fwrite(spare, 1, sizeof(spare), out.get()) != sizeof(spare))
					return false;
			}
		}
		return std::fflush(out.get()) == 0;
	}

	// The raw image is replaced only once its new content is complete beside it, so that a failed read
	// or write leaves both the old image and the working copy as they were.
	bool ConvertBack(const std::string& copy_path, const std::string& raw_path)
	{
		FileSystem::ManagedCFilePtr in(FileSystem::OpenCFile(copy_path.c_str(), "rb"));
		if (!in)
			return false;
		// The new image is built in the same folder as the old one, so the rename stays within one
		// file system and can replace the old image in one step.
		const std::string fresh = raw_path + ".new";
		bool written = false;
		{
			// This inner block closes the new file before it is renamed below.
			FileSystem::ManagedCFilePtr out(FileSystem::OpenCFile(fresh.c_str(), "wb"));
			if (!out)
				return false;
			const s64 size = FileSystem::FSize64(in.get());
			written = size >= 0;
			u8 page[PAGE_RAW];
			// Each page is read with its spare area, 528 bytes, and only its first 512 are
			// written: the spare bytes are dropped.
			for (s64 p = 0; written && p < size / PAGE_RAW; p++)
				written = std::fread(page, 1, PAGE_RAW, in.get()) == PAGE_RAW &&
					std::fwrite(page, 1, PAGE_DATA, out.get()) == PAGE_DATA;
			// The data is forced to disk before the rename, or a crash could leave the image's
			// name on a file whose content never arrived.
			written = written && std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
		}
		if (!written || !FileSystem::RenamePath(fresh.c_str(), raw_path.c_str()))
		{
			Console.Error("(FileMcd) Could not write the memory card back: %s (its working copy %s is kept)", raw_path.c_str(),
				copy_path.c_str());
			// Only the unfinished new image goes. The working copy stays, as it may hold the sole
			// copy of the last saves, and the next Open tries it again.
			FileSystem::DeleteFilePath(fresh.c_str());
			return false;
		}
		return true;
	}

	// A working copy still there when its card opens was left by a session that ended without closing
	// the card: it holds the last saves, so it goes back into the raw image before a new copy is made.
	// One whose size does not match the image was cut short while it was being made, and holds nothing
	// the image does not.
	bool RecoverWorkingCopy(const std::string& raw_path, const std::string& copy_path)
	{
		if (!FileSystem::FileExists(copy_path.c_str()))
			return true;
		FILESYSTEM_STAT_DATA raw_stat, copy_stat;
		if (!FileSystem::StatFile(raw_path.c_str(), &raw_stat) || !FileSystem::StatFile(copy_path.c_str(), &copy_stat))
			return false;
		// The size a complete copy must have: a raw image of 8388608 bytes is 16384 pages, and
		// 16384 * 528 = 8650752. Returning true here lets Open overwrite the copy.
		if (copy_stat.size != raw_stat.size / PAGE_DATA * PAGE_RAW)
			return true;
		Console.Warning("(FileMcd) Writing back the working copy of %s left by an earlier session", raw_path.c_str());
		return ConvertBack(copy_path, raw_path);
	}

	// The open file cards, indexed by combined slot number 0 to 7. A non-null m_file marks a slot
	// as open, and Close puts its size, name, checksum and PS1 flag back to their closed values.
	// The two scratch buffers serve all slots and no lock is taken here, so calls must not
	// overlap.
	class FileMemoryCard
	{
	public:
		void Open();
		void Close();
		bool Save(u32 slot, const u8* src, u32 address, int length);
		bool Read(u32 slot, u8* dest, u32 address, int length);
		bool Erase(u32 slot, u32 address);
		void GetSizeInfo(u32 slot, McdSizeInfo* info) const;
		u64 GetCRC(u32 slot);
		bool IsPresent(u32 slot) const { return m_file[slot] != nullptr; }
		bool IsPSX(u32 slot) const { return m_ps1[slot]; }

	private:
		// Whether [address, address + length) lies inside the card file; the first access outside is
		// warned about once per slot.
		bool Inside(u32 slot, u64 address, u64 length, const char* what);
		void ComputeChecksum(u32 slot);

		// For a raw image this is the working copy, not the image itself. The handles are owned
		// here and closed in Close.
		std::FILE* m_file[8] = {};
		// Taken once at opening and not updated: Inside refuses accesses past it, so saves and
		// erases do not grow the file. -1 makes Inside refuse everything.
		s64 m_size[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
		// The configured path, also for a raw image, whose open file is this name with "x" added.
		// Close needs it to find both files.
		std::string m_name[8];
		// The XOR of the file's 8-byte words, computed at opening and then adjusted by Save and
		// Erase. It is not kept for PS1 cards.
		u64 m_checksum[8] = {};
		bool m_ps1[8] = {};
		bool m_warned_outside[8] = {};
		std::vector<u8> m_buffer;
		// What the file held before the current save or erase, for the merge and the checksum
		// change.
		std::vector<u8> m_old;
	};

	FileMemoryCard s_file_cards;

	bool FileMemoryCard::Inside(u32 slot, u64 address, u64 length, const char* what)
	{
		// The sum is taken in 64 bits: 0xFFFFFFF0 + 0x210 would wrap to 0x200 in 32 bits and pass.
		// An access that ends exactly at the file's end is inside.
		if (m_size[slot] >= 0 && address + length <= static_cast<u64>(m_size[slot]))
			return true;
		if (!m_warned_outside[slot])
		{
			m_warned_outside[slot] = true;
			Console.Warning("(FileMcd) Refused %s of %llu bytes at %08llX outside the card (%d, %lld bytes).", what,
				static_cast<unsigned long long>(length), static_cast<unsigned long long>(address), static_cast<int>(slot),
				static_cast<long long>(m_size[slot]));
		}
		return false;
	}

	// Needs m_file set, and moves the file position; the accesses that follow seek for themselves.
	// If the first seek fails, the checksum stays 0.
	void FileMemoryCard::ComputeChecksum(u32 slot)
	{
		m_checksum[slot] = 0;
		std::FILE* fp = m_file[slot];
		if (FileSystem::FSeek64(fp, 0, SEEK_SET) != 0)
			return;
		std::vector<u8> chunk(PS2_BLOCK_SIZE * 16);
		u64 pos = 0;
		for (;;)
		{
			const size_t got = std::fread(chunk.data(), 1, chunk.size(), fp);
			if (got == 0)
				break;
			// Chunks are whole words but for the file's last, so the words stay aligned to the file.
			size_t i = 0;
			for (; i + 8 <= got; i += 8)
			{
				u64 word;
				std::memcpy(&word, chunk.data() + i, 8);
				m_checksum[slot] ^= word;
			}
			// Up to seven bytes left at the end count as a word padded with zeros: in a 13-byte
			// file, bytes 8 to 12 go into lanes 0 to 4.
			for (; i < got; i++)
				m_checksum[slot] ^= u64{chunk[i]} << (8 * ((pos + i) & 7));
			pos += got;
		}
	}

	// Opens what the configuration asks for, creating missing cards. A slot that cannot be opened
	// is reported and left closed while the loop goes on with the others.
	void FileMemoryCard::Open()
	{
		// Opening again settles what is open first, so no handle or working copy is left behind.
		Close();
		for (u32 slot = 0; slot < 8; slot++)
		{
			m_name[slot].clear();
			m_warned_outside[slot] = false;
			if (EmuConfig.Mcd[slot].Type != MemoryCardType_File)
				continue;
			// Slots behind a multitap open only while the multitap of their own port is switched
			// on.
			if (FileMcd_IsMultitapSlot(slot) &&
				!(FileMcd_GetMtapPort(slot) == 0 ? EmuConfig.Pad.MultitapPort1 : EmuConfig.Pad.MultitapPort2))
				continue;

			const std::string path = EmuConfig.FullpathToMcd(slot);
			if (!EmuConfig.Mcd[slot].Enabled || EmuConfig.Mcd[slot].Filename.empty())
			{
				Console.WriteLn("%s", fmt::format("McdSlot {} [File]: [disabled/empty filename]", slot).c_str());
				continue;
			}

			const bool raw = IsRawImageName(path);
			// An empty file is filled like a missing one.
			if (FileSystem::GetPathFileSize(path.c_str()) < 1)
			{
				// A raw image has no spare areas: it is made as raw pages, not as a card with them.
				Console.WriteLn("(FileMcd) Creating new %uMB memory card: %s", 8u, path.c_str());
				FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(path.c_str(), "wb"));
				// A raw image gets 16384 * 512 = 8388608 bytes, an ordinary card 8448 * 1024 =
				// 8650752: the same 16384 pages without and with spare areas.
				const bool made = fp &&
					(raw ? WriteFill(fp.get(), u64{RAW_IMAGE_PAGES} * PAGE_DATA, 0xFF)
						 : WriteFill(fp.get(), u64{PS2_BLOCK_SIZE} * 1024, 0xFF));
				// A failure is reported but does not skip the slot; the open below decides whether
				// there is a card.
				if (!made)
				{
					Host::ReportErrorAsync(Host::TranslateToStringView("MemoryCard", "Memory Card Creation Failed"),
						fmt::format(
							fmt::runtime(Host::TranslateToStringView("MemoryCard", "Could not create the memory card:\n{}")),
							path));
				}
			}

			std::FILE* fp = nullptr;
			if (raw)
			{
				const std::string copy = path + "x";
				// Recovery has to come before the conversion, which truncates the copy. If it
				// fails the slot stays closed, so that the saves in the copy are not overwritten.
				if (!RecoverWorkingCopy(path, copy))
				{
					Console.Error("Could not recover the memory card's working copy: %s", copy.c_str());
					continue;
				}
				if (!ConvertToWorkingCopy(path, copy))
				{
					Console.Error("Could convert memory card: %s", path.c_str());
					FileSystem::DeleteFilePath(copy.c_str());
					continue;
				}
				// From here on, reads and writes go to the copy; the raw image changes again only
				// when Close or a later recovery converts back.
				fp = FileSystem::OpenSharedCFile(copy.c_str(), "r+b", FileSystem::FileShareMode::DenyReadWrite);
			}
			else
			{
				fp = FileSystem::OpenSharedCFile(path.c_str(), "r+b", FileSystem::FileShareMode::DenyReadWrite);
			}
			if (!fp)
			{
				Host::ReportErrorAsync(Host::TranslateToStringView("MemoryCard", "Memory Card Read Failed"),
					fmt::format(
						fmt::runtime(Host::TranslateToStringView("MemoryCard",
							"Unable to access memory card:\n\n{}\n\nAnother instance of WEXLO may be using this memory card or the memory card is stored in a write-protected folder.\nClose any other instances of WEXLO, or restart your computer.\n")),
						path));
				continue;
			}

			m_file[slot] = fp;
			m_size[slot] = FileSystem::FSize64(fp);
			// 0x108000 is one MiB of data with its spare areas. For 8650752 bytes, (8650752 +
			// 131073) / 1081344 gives 8.
			Console.WriteLn(Color_Green, "%s",
				fmt::format("McdSlot {} [File]: {} [{} MB, {}]", slot, Path::GetFileName(path),
					(m_size[slot] + 0x20001) / 0x108000, FileMcd_IsMemoryCardFormatted(fp) ? "Formatted" : "UNFORMATTED")
					.c_str());
			m_name[slot] = path;
			m_ps1[slot] = m_size[slot] == static_cast<s64>(PS1_CARD_SIZE);
			// A PS1 card has no running checksum; GetCRC reads its file on each call instead.
			if (!m_ps1[slot])
				ComputeChecksum(slot);
		}
	}

	void FileMemoryCard::Close()
	{
		for (u32 slot = 0; slot < 8; slot++)
		{
			if (!m_file[slot])
				continue;
			// The change checksum is derived from the content; nothing of it is written into the card.
			std::fclose(m_file[slot]);
			// The file is closed before the conversion below opens the copy by name, so no
			// buffered byte is missing from what it reads.
			m_file[slot] = nullptr;
			if (IsRawImageName(m_name[slot]))
			{
				const std::string copy = m_name[slot] + "x";
				// The copy is deleted only after the image has been replaced. Otherwise it stays
				// for RecoverWorkingCopy at the next Open.
				if (ConvertBack(copy, m_name[slot]))
					FileSystem::DeleteFilePath(copy.c_str());
			}
			m_name[slot].clear();
			m_size[slot] = -1;
			m_checksum[slot] = 0;
			m_ps1[slot] = false;
		}
	}

	// Writes at a byte offset in the card file, with flash behaviour for PS2 cards: a write can
	// clear bits but not set them. A closed slot reports success and drops the data.
	bool FileMemoryCard::Save(u32 slot, const u8* src, u32 address, int length)
	{
		std::FILE* fp = m_file[slot];
		if (!fp)
		{
			DevCon.Error("(FileMcd) Ignoring attempted save/write to disabled slot.");
			return true;
		}
		// The sign is tested first, as the cast would turn a negative length into a huge one.
		if (length < 0 || !Inside(slot, address, static_cast<u64>(length), "write"))
			return false;

		const size_t n = static_cast<size_t>(length);
		m_buffer.assign(src, src + n);
		if (!m_ps1[slot])
		{
			m_old.assign(n, 0);
			if (FileSystem::FSeek64(fp, address, SEEK_SET) != 0)
				return false;
			if (n > 0 && std::fread(m_old.data(), 1, n, fp) == 0)
				Host::ReportErrorAsync("Memory Card Read Failed", "Error reading memory card.");
			for (size_t i = 0; i < n; i++)
			{
				// A new byte asking for a bit the old one has cleared is logged, and the AND below
				// drops that bit: 0x3C over 0xF0 stores 0x30. The warning comes once per such
				// byte, with the start address of the whole write.
				if (m_buffer[i] & ~m_old[i])
					Console.Warning("(FileMcd) Warning: writing to uncleared data. (%d) [%08X]", static_cast<int>(slot), address);
				m_buffer[i] &= m_old[i];
			}
			// This only logs: a write that starts at the second page is carried out like the
			// others.
			if (address == PAGE_RAW)
				Console.Warning("(FileMcd) Warning: checksum sector overwritten. (%d)", static_cast<int>(slot));
			// Uses the merged bytes, not the caller's, since those are what the file will hold.
			m_checksum[slot] ^= WordDelta(address, m_old.data(), m_buffer.data(), n);
		}

		// Written through: the host file holds every write as it happens.
		if (FileSystem::FSeek64(fp, address, SEEK_SET) != 0 || (n != 0 && std::fwrite(m_buffer.data(), 1, n, fp) != n) ||
			std::fflush(fp) != 0)
			return false;

		const u64 now = s_clock();
		// The difference is unsigned: if the clock was set back it wraps to a huge value and the
		// notice shows.
		if (now - s_last_notice_us > NOTICE_INTERVAL_US)
		{
			Host::AddIconOSDMessage(fmt::format("MemoryCardSave{}", slot), ICON_MEMORY_CARD,
				fmt::format(fmt::runtime(Host::TranslateToStringView("MemoryCard", "Memory Card '{}' was saved to storage.")),
					Path::GetFileName(m_name[slot])),
				5.0f);
			s_last_notice_us = now;
		}
		return true;
	}

	bool FileMemoryCard::Read(u32 slot, u8* dest, u32 address, int length)
	{
		// A negative length counts as zero: nothing is copied, though the address is still
		// checked.
		const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
		std::FILE* fp = m_file[slot];
		if (!fp)
		{
			DevCon.Error("(FileMcd) Ignoring attempted read from disabled slot.");
			// A closed slot reads as zeros and reports success, while an access outside an open
			// card gives zeros and failure.
			std::memset(dest, 0, n);
			return true;
		}
		if (!Inside(slot, address, n, "read"))
		{
			std::memset(dest, 0, n);
			return false;
		}
		return FileSystem::FSeek64(fp, address, SEEK_SET) == 0 && std::fread(dest, 1, n, fp) == n;
	}

	// Sets one erase block of 8448 bytes to 0xFF, starting at the byte offset given; the offset is
	// not rounded to a block boundary. This is how the bits of a PS2 card that Save can only clear
	// become 1 again.
	bool FileMemoryCard::Erase(u32 slot, u32 address)
	{
		std::FILE* fp = m_file[slot];
		if (!fp)
		{
			DevCon.Error("MemoryCard: Ignoring erase for disabled slot.");
			return true;
		}
		if (!Inside(slot, address, PS2_BLOCK_SIZE, "erase"))
			return false;
		if (!m_ps1[slot])
		{
			m_old.assign(PS2_BLOCK_SIZE, 0xFF);
			if (FileSystem::FSeek64(fp, address, SEEK_SET) != 0)
				return false;
			// The old content is needed in full to take it out of the checksum, so a short read
			// stops the erase before anything is changed.
			if (std::fread(m_old.data(), 1, PS2_BLOCK_SIZE, fp) != PS2_BLOCK_SIZE)
				return false;
			// Serves only as the "after" side of the checksum change; WriteFill makes its own
			// fill.
			m_buffer.assign(PS2_BLOCK_SIZE, 0xFF);
			m_checksum[slot] ^= WordDelta(address, m_old.data(), m_buffer.data(), PS2_BLOCK_SIZE);
		}
		if (FileSystem::FSeek64(fp, address, SEEK_SET) != 0)
			return false;
		return WriteFill(fp, PS2_BLOCK_SIZE, 0xFF);
	}

	void FileMemoryCard::GetSizeInfo(u32 slot, McdSizeInfo* info) const
	{
		info->SectorSize = PAGE_DATA;
		info->EraseBlockSizeInSectors = 16;
		// The count is of pages with spare areas: 8650752 / 528 = 16384 = 0x4000, which is also
		// what a closed slot reports.
		info->McdSizeInSectors =
			m_file[slot] ? static_cast<u32>(static_cast<u64>(m_size[slot]) & 0xFFFFFFFFu) / PAGE_RAW : 0x4000;
		const u32 s = info->McdSizeInSectors;
		// Folds the low three bytes of the page count into 0x12: for 0x4000 that is 0x12 ^ 0x00 ^
		// 0x40 ^ 0x00 = 0x52.
		info->Xor = static_cast<u8>(0x12 ^ (s & 0xFF) ^ ((s >> 8) & 0xFF) ^ ((s >> 16) & 0xFF));
	}

	// The value is an XOR of 8-byte words, not a polynomial CRC. A PS2 card answers from the
	// running checksum without touching the file. 0 also stands for a closed slot or a failed
	// read.
	u64 FileMemoryCard::GetCRC(u32 slot)
	{
		std::FILE* fp = m_file[slot];
		if (!fp)
			return 0;
		if (!m_ps1[slot])
			return m_checksum[slot];
		if (FileSystem::FSeek64(fp, 0, SEEK_SET) != 0 || m_size[slot] < static_cast<s64>(PS1_CHUNK))
			return 0;
		std::vector<u8> chunk(PS1_CHUNK);
		u64 crc = 0;
		for (s64 c = 0; c < m_size[slot] / PS1_CHUNK; c++)
		{
			if (std::fread(chunk.data(), 1, PS1_CHUNK, fp) != PS1_CHUNK)
				return 0;
			for (u32 i = 0; i < PS1_CHUNK; i += 8)
			{
				u64 word;
				std::memcpy(&word, chunk.data() + i, 8);
				crc ^= word;
			}
		}
		return crc;
	}

	// Gives the slot's configured type at the time of the call, and its combined index through
	// `combined`. The mask keeps that index within the eight entries of the per-slot arrays. The
	// index is set whatever the type, so callers can use it right after the call.
	MemoryCardType SlotType(u32 port, u32 slot, u32* combined)
	{
		*combined = FileMcd_ConvertToSlot(port, slot) & 7;
		return EmuConfig.Mcd[*combined].Type;
	}
} // namespace

// Looks for the PS2 format text at the start of the file, or for the two letters "MC" that open a
// formatted PS1 card. The stream's position is put back afterwards, so it can be called on a card
// in use.
bool FileMcd_IsMemoryCardFormatted(std::FILE* fp)
{
	// The size less one leaves out the terminating zero, so 27 characters are compared.
	static constexpr char ps2[] = "Sony PS2 Memory Card Format";
	const s64 pos = FileSystem::FTell64(fp);
	char head[sizeof(ps2) - 1] = {};
	bool formatted = false;
	if (FileSystem::FSeek64(fp, 0, SEEK_SET) == 0)
	{
		const size_t got = std::fread(head, 1, sizeof(head), fp);
		formatted =
			(got == sizeof(head) && std::memcmp(head, ps2, sizeof(head)) == 0) || (got >= 2 && head[0] == 'M' && head[1] == 'C');
	}
	if (pos >= 0)
		FileSystem::FSeek64(fp, pos, SEEK_SET);
	return formatted;
}

bool FileMcd_IsPresent(u32 port, u32 slot)
{
	u32 s;
	switch (SlotType(port, slot, &s))
	{
		case MemoryCardType_File: return s_file_cards.IsPresent(s);
		case MemoryCardType_Folder: return FolderMcd_Aggregator().IsPresent(s);
		default: return false;
	}
}

// For a slot of neither type the structure is left as the caller passed it.
void FileMcd_GetSizeInfo(u32 port, u32 slot, McdSizeInfo* outways)
{
	u32 s;
	switch (SlotType(port, slot, &s))
	{
		case MemoryCardType_File: s_file_cards.GetSizeInfo(s, outways); break;
		case MemoryCardType_Folder: FolderMcd_Aggregator().GetSizeInfo(s, *outways); break;
		default: break;
	}
}

bool FileMcd_IsPSX(u32 port, u32 slot)
{
	u32 s;
	return SlotType(port, slot, &s) == MemoryCardType_File && s_file_cards.IsPSX(s);
}

// A slot of neither type fails with `dest` untouched, unlike a closed file slot, which fills it
// with zeros.
bool FileMcd_Read(u32 port, u32 slot, u8* dest, u32 adr, int size)
{
	u32 s;
	switch (SlotType(port, slot, &s))
	{
		case MemoryCardType_File: return s_file_cards.Read(s, dest, adr, size);
		case MemoryCardType_Folder: return FolderMcd_Aggregator().Read(s, dest, adr, size);
		default: return false;
	}
}

bool FileMcd_Save(u32 port, u32 slot, const u8* src, u32 adr, int size)
{
	u32 s;
	switch (SlotType(port, slot, &s))
	{
		case MemoryCardType_File: return s_file_cards.Save(s, src, adr, size);
		case MemoryCardType_Folder: return FolderMcd_Aggregator().Save(s, src, adr, size);
		default: return false;
	}
}

bool FileMcd_EraseBlock(u32 port, u32 slot, u32 adr)
{
	u32 s;
	switch (SlotType(port, slot, &s))
	{
		case MemoryCardType_File: return s_file_cards.Erase(s, adr);
		case MemoryCardType_Folder: return FolderMcd_Aggregator().EraseBlock(s, adr);
		default: return false;
	}
}

u64 FileMcd_GetCRC(u32 port, u32 slot)
{
	u32 s;
	switch (SlotType(port, slot, &s))
	{
		case MemoryCardType_File: return s_file_cards.GetCRC(s);
		case MemoryCardType_Folder: return FolderMcd_Aggregator().GetCRC(s);
		default: return 0;
	}
}

// File cards need no step per frame, since their saves are written through at once.
void FileMcd_NextFrame(u32 port, u32 slot)
{
	u32 s;
	if (SlotType(port, slot, &s) == MemoryCardType_Folder)
		FolderMcd_Aggregator().NextFrame(s);
}

// Returns the combined slot index when the folder card reports success, and -1 otherwise, which
// includes slots that hold no folder card.
int FileMcd_ReIndex(u32 port, u32 slot, const std::string& filter)
{
	u32 s;
	if (SlotType(port, slot, &s) != MemoryCardType_Folder)
		return -1;
	return FolderMcd_Aggregator().ReIndex(s, true, filter) ? static_cast<int>(s) : -1;
}

void FileMcd_Files::Open()
{
	s_file_cards.Open();
}

void FileMcd_Files::Close()
{
	s_file_cards.Close();
}

// Passing null brings the system clock back. The clock set here drives both the save notices and
// NowMicros.
void FileMcd_Internal::SetClockForTest(u64 (*clock)())
{
	s_clock = clock ? clock : SystemClockMicros;
}

u64 FileMcd_Internal::NowMicros()
{
	return s_clock();
}
