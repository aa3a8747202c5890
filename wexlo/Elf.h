// A reader of an executable file as the VM manager needs it: its bytes, its entry point and its CRC
// (the exclusive or of its 32-bit little-endian words), which names the game's settings and patches.
#pragma once

#include "common/Types.h"

#include <string>
#include <string_view>
#include <vector>

class Error;

class ElfObject
{
public:
	// Reads the whole file; it must start with an ELF header.
	bool OpenFile(std::string_view path, bool is_psx_elf, Error* error);
	// Takes the entry point from the header.
	void LoadHeaders();
	u32 GetCRC() const;
	u32 GetEntryPoint() const { return m_entry_point; }
	const std::vector<u8>& GetData() const { return m_data; }

private:
	std::vector<u8> m_data;
	u32 m_entry_point = 0xFFFFFFFFu;
};
