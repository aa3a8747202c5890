/*
 * Loads an executable's bytes and derives its entry point and checksum from them. OpenFile must
 * succeed before LoadHeaders, which relies on the header length checked there.
 */
#include "wexlo/Elf.h"

#include "common/Error.h"
#include "common/FileSystem.h"

#include <cstring>
#include <optional>

namespace
{
	constexpr size_t kHeaderSize = 52; // a 32-bit ELF header
	constexpr size_t kEntryOffset = 24;
} // namespace

bool ElfObject::OpenFile(std::string_view path, bool, Error* error)
{
	std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(std::string(path).c_str());
	if (!data.has_value())
	{
		Error::SetStringFmt(error, "Failed to read '{}'.", path);
		return false;
	}
	if (data->size() < kHeaderSize || std::memcmp(data->data(), "\x7F" "ELF", 4) != 0)
	{
		Error::SetStringFmt(error, "'{}' is not an executable.", path);
		return false;
	}
	m_data = std::move(*data);
	// Unset again until LoadHeaders runs for the new file.
	m_entry_point = 0xFFFFFFFFu;
	return true;
}

void ElfObject::LoadHeaders()
{
	u32 entry;
	std::memcpy(&entry, m_data.data() + kEntryOffset, sizeof(entry));
	m_entry_point = entry;
}

u32 ElfObject::GetCRC() const
{
	u32 crc = 0;
	// One to three bytes at the end are left out: a 54-byte file folds 13 words and skips two
	// bytes.
	for (size_t i = 0; i + 4 <= m_data.size(); i += 4)
	{
		u32 word;
		std::memcpy(&word, m_data.data() + i, sizeof(word));
		crc ^= word;
	}
	return crc;
}
