// One game executable held in memory, read from a host file or from a file on a disc: a 32-bit
// little-endian ELF, or a PlayStation executable ("PS-X EXE") of which only the entry point is read.
// Its CRC (the exclusive or of its 32-bit little-endian words) names the game's settings and patches.
#pragma once

#include "common/Types.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;

struct ELF_HEADER
{
	u8 e_ident[16];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u32 e_entry;
	u32 e_phoff;
	u32 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};
static_assert(sizeof(ELF_HEADER) == 52);

struct ELF_PHR
{
	u32 p_type;
	u32 p_offset;
	u32 p_vaddr;
	u32 p_paddr;
	u32 p_filesz;
	u32 p_memsz;
	u32 p_flags;
	u32 p_align;
};
static_assert(sizeof(ELF_PHR) == 32);

struct ELF_SHR
{
	u32 sh_name;
	u32 sh_type;
	u32 sh_flags;
	u32 sh_addr;
	u32 sh_offset;
	u32 sh_size;
	u32 sh_link;
	u32 sh_info;
	u32 sh_addralign;
	u32 sh_entsize;
};
static_assert(sizeof(ELF_SHR) == 40);

class ElfObject
{
public:
	ElfObject();
	~ElfObject();

	// The file name is matched without regard to case. A PlayStation executable skips the size check.
	bool OpenFile(std::string path, bool is_psx_elf, Error* error);
	// An executable read from elsewhere (the drive reads the disc's files); its size was checked.
	void OpenData(std::string name, std::vector<u8> data, bool is_psx_elf);

	// -1 is a missing file; the size must leave room for more than the ELF header and stay below 256 MiB.
	static bool CheckElfSize(s64 size, Error* error);

	const std::vector<u8>& GetData() const { return m_data; }
	const std::string& GetPath() const { return m_filename; }
	bool IsPSXElf() const { return m_is_psx_elf; }
	// The ELF header as stored; all zero when the data cannot hold one.
	ELF_HEADER GetHeader() const;
	// The program-header table counts only when all of it lies inside the data.
	u32 GetProgramHeaderCount() const;
	ELF_PHR GetProgramHeader(u32 index) const;

	u32 GetCRC() const;
	u32 GetEntryPoint() const;
	// The segment that holds the entry point (start, size); (0, 0) when none does.
	std::pair<u32, u32> GetTextRange() const;

	// Dumps of the tables to the ELF log.
	void LoadHeaders();
	void LoadProgramHeaders();
	void LoadSectionHeaders();

private:
	void InitElfHeaders();
	// The section's name from the string table, read only inside that table and the data.
	std::string_view GetSectionName(const ELF_SHR& section) const;
	ELF_SHR GetSectionHeader(u32 index) const;

	std::vector<u8> m_data;
	const u8* m_proghead = nullptr;
	const u8* m_secthead = nullptr;
	std::string m_filename;
	bool m_is_psx_elf = false;
};
