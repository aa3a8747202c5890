/*
 * Takes a game executable from a host file or a ready-made buffer, keeps the whole image in memory
 * and answers questions about it from those bytes. Both ways in store the data, the name and the
 * kind first and then run InitElfHeaders, which sets the two table pointers the header readers
 * depend on. A null table pointer stands for a table that is absent or does not fit, and the
 * readers then give a zero count or a zeroed record. PlayStation executables leave both pointers
 * null, so only the entry point and the checksum are worked out from their bytes.
 */
#include "wexlo/elf/Elf.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "wexlo/config/SourceLog.h"

#include <cstring>

namespace
{
	// The text follows this header, so GetEntryPoint adds it to the stated text size when it
	// checks the file's length.
	constexpr size_t kPsxHeaderSize = 2048;
	constexpr u32 kPsxPcOffset = 16;
	constexpr u32 kPsxTextSizeOffset = 28;
	// Refused from this size on.
	constexpr s64 kMaxElfSize = 0x10000000;

	// Does no bounds check: the caller must know that four bytes lie at `offset`. GetCRC ensures
	// it by its loop condition, GetEntryPoint by asking IsPsxExecutable first. The copy allows any
	// alignment.
	u32 ReadU32(const std::vector<u8>& data, size_t offset)
	{
		u32 value;
		std::memcpy(&value, data.data() + offset, sizeof(value));
		return value;
	}

	bool IsPsxExecutable(const std::vector<u8>& data)
	{
		// The size test has to come first, because the comparison reads eight bytes. It also
		// covers the header reads in GetEntryPoint.
		return data.size() >= kPsxHeaderSize && std::memcmp(data.data(), "PS-X EXE", 8) == 0;
	}

	// Whether `count` records of `size` bytes from `offset` lie inside `data_size` bytes.
	bool TableFits(u64 offset, u64 count, u64 size, u64 data_size)
	{
		// The offset is tested first so that the subtraction cannot wrap. With 1000 bytes of data,
		// one 40-byte record fits at offset 960 (40 <= 40) but not at 961, where 39 bytes remain.
		return offset <= data_size && count * size <= data_size - offset;
	}
} // namespace

ElfObject::ElfObject() = default;
ElfObject::~ElfObject() = default;

bool ElfObject::CheckElfSize(s64 size, Error* error)
{
	const char* message = nullptr;
	// -1 must be tested before the lower limit, which would otherwise claim it with the wrong
	// message. A size of 52, the bare header, is refused and 53 is accepted.
	if (size == -1)
		message = "ELF file does not exist!";
	else if (size <= static_cast<s64>(sizeof(ELF_HEADER)))
		message = "Unexpected end of ELF file.";
	else if (size >= kMaxElfSize)
		message = "Illegal ELF file size over 256MB!";
	if (!message)
		return true;
	Error::SetString(error, message);
	return false;
}

bool ElfObject::OpenFile(std::string path, bool is_psx_elf, Error* error)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
	FILESYSTEM_STAT_DATA sd;
	if (!fp || !FileSystem::StatFile(fp.get(), &sd))
	{
		Error::SetStringFmt(error, "Failed to read ELF from '{}'", path);
		return false;
	}
	if (!is_psx_elf && !CheckElfSize(sd.size, error))
		return false;

	std::vector<u8> data(static_cast<size_t>(sd.size));
	// Reading one item of the full size makes any short read a failure. An empty PlayStation file
	// gets this far, and the read is skipped for it because an item of size 0 would return 0 and
	// look like an error.
	if (!data.empty() && std::fread(data.data(), data.size(), 1, fp.get()) != 1)
	{
		Error::SetStringFmt(error, "Failed to read ELF from '{}'", path);
		return false;
	}

	// The members change only after the whole file is read, so a failed open leaves the previous
	// executable in place. The path moves last because the error messages above still need it.
	m_data = std::move(data);
	m_filename = std::move(path);
	m_is_psx_elf = is_psx_elf;
	InitElfHeaders();
	return true;
}

void ElfObject::OpenData(std::string name, std::vector<u8> data, bool is_psx_elf)
{
	m_data = std::move(data);
	m_filename = std::move(name);
	m_is_psx_elf = is_psx_elf;
	InitElfHeaders();
}

ELF_HEADER ElfObject::GetHeader() const
{
	// A buffer too short for the header gives zero table counts, which makes InitElfHeaders leave
	// both tables unset.
	ELF_HEADER header = {};
	if (m_data.size() >= sizeof(header))
		std::memcpy(&header, m_data.data(), sizeof(header));
	return header;
}

u32 ElfObject::GetProgramHeaderCount() const
{
	// The pointer decides, not the header's claim: a header that states five entries whose table
	// runs past the data counts as 0.
	return m_proghead ? GetHeader().e_phnum : 0;
}

ELF_PHR ElfObject::GetProgramHeader(u32 index) const
{
	ELF_PHR phr = {};
	// An index out of range gives a zeroed record. The stride is the struct's size, not
	// e_phentsize, and matches what TableFits was asked to check.
	if (index < GetProgramHeaderCount())
		std::memcpy(&phr, m_proghead + static_cast<size_t>(index) * sizeof(ELF_PHR), sizeof(phr));
	return phr;
}

ELF_SHR ElfObject::GetSectionHeader(u32 index) const
{
	ELF_SHR shr = {};
	if (m_secthead && index < GetHeader().e_shnum)
		std::memcpy(&shr, m_secthead + static_cast<size_t>(index) * sizeof(ELF_SHR), sizeof(shr));
	return shr;
}

void ElfObject::InitElfHeaders()
{
	// Cleared before anything else, since the old pointers refer to the buffer just replaced and
	// the PlayStation path returns without setting them.
	m_proghead = nullptr;
	m_secthead = nullptr;
	if (m_is_psx_elf)
		return;

	DevCon.WriteLn("Initializing Elf: %zu bytes", m_data.size());
	const ELF_HEADER header = GetHeader();

	// The tables count only when every record of them lies inside the data, so that nothing that
	// walks them later reads past a short or crafted file.
	if (header.e_phnum != 0)
	{
		if (!TableFits(header.e_phoff, header.e_phnum, sizeof(ELF_PHR), m_data.size()))
			Console.Error("(ELF) Program header offset %u is larger than file size %zu", header.e_phoff, m_data.size());
		else
			m_proghead = m_data.data() + header.e_phoff;
	}

	if (header.e_shnum != 0)
	{
		if (!TableFits(header.e_shoff, header.e_shnum, sizeof(ELF_SHR), m_data.size()))
			Console.Error("(ELF) Section header offset %u is larger than file size %zu", header.e_shoff, m_data.size());
		else
			m_secthead = m_data.data() + header.e_shoff;
		// An unusual entry size is only reported; the table is still walked in steps of the
		// struct's size.
		if (header.e_shentsize != sizeof(ELF_SHR))
			Console.Error("(ELF) Size of section headers is not standard");
	}

	if (header.e_phnum != 0 && header.e_phentsize != sizeof(ELF_PHR))
		Console.Error("(ELF) Size of program headers is not standard");

	// From here on the work is logging only; the table pointers are already settled.
	const ConsoleLog& log = ConsoleLogging.ELF;
	if (!log.Enabled)
		return;

	static constexpr const char* kTypes[] = {"no file type", "relocatable", "executable"};
	if (header.e_type < std::size(kTypes))
		log.Write("type:      %s", kTypes[header.e_type]);
	else
		log.Write("type:      unknown = %x", header.e_type);

	const char* machine = nullptr;
	switch (header.e_machine)
	{
		case 1: machine = "AT&T WE 32100"; break;
		case 2: machine = "SPARC"; break;
		case 3: machine = "Intel 80386"; break;
		case 4: machine = "Motorola 68000"; break;
		case 5: machine = "Motorola 88000"; break;
		case 7: machine = "Intel 80860"; break;
		case 8: machine = "mips_rs3000"; break;
		default: break;
	}
	if (machine)
		log.Write("machine:  %s", machine);
	else
		log.Write("machine:  unknown = %x", header.e_machine);

	log.Write("version:   %d", static_cast<int>(header.e_version));
	log.Write("entry:\t    %08x", header.e_entry);
	log.Write("flags:     %08x", header.e_flags);
	log.Write("eh size:   %08x", header.e_ehsize);
	log.Write("ph off:    %08x", header.e_phoff);
	log.Write("ph entsiz: %08x", header.e_phentsize);
	log.Write("ph num:    %08x", header.e_phnum);
	log.Write("sh off:    %08x", header.e_shoff);
	log.Write("sh entsiz: %08x", header.e_shentsize);
	log.Write("sh num:    %08x", header.e_shnum);
	log.Write("sh strndx: %08x", header.e_shstrndx);
	log.Write("\n");
}

u32 ElfObject::GetCRC() const
{
	u32 crc = 0;
	// Comparing i + 4 avoids an underflow on data shorter than a word and drops a tail of one to
	// three bytes: of 10 bytes, the words at 0 and 4 count and the last two do not. Empty data
	// gives 0.
	for (size_t i = 0; i + 4 <= m_data.size(); i += 4)
		crc ^= ReadU32(m_data, i);
	return crc;
}

u32 ElfObject::GetEntryPoint() const
{
	if (!m_is_psx_elf)
		return GetHeader().e_entry;

	// All ones marks data without a PlayStation header, as distinct from an address read out of
	// one.
	if (!IsPsxExecutable(m_data))
		return 0xFFFFFFFFu;
	const u32 text_size = ReadU32(m_data, kPsxTextSizeOffset);
	// The 64-bit sum cannot wrap on a huge stated size. A 10240-byte file has room for 8192 bytes
	// of text, so 8193 draws the warning, but the entry point is returned all the same.
	if (m_data.size() < kPsxHeaderSize + static_cast<u64>(text_size))
	{
		Console.Warning("Incorrect file size in PS-EXE header: %u bytes should not be greater than %u bytes", text_size,
			static_cast<unsigned>(m_data.size() - kPsxHeaderSize));
	}
	return ReadU32(m_data, kPsxPcOffset);
}

std::pair<u32, u32> ElfObject::GetTextRange() const
{
	if (m_is_psx_elf || !m_proghead)
		return {0, 0};

	const u32 entry = GetEntryPoint();
	const u32 count = GetProgramHeaderCount();
	for (u32 i = 0; i < count; i++)
	{
		const ELF_PHR phr = GetProgramHeader(i);
		// Held in 64 bits so that a segment near the top of the address space keeps its order:
		// 0xFFFFF000 plus 0x2000 would wrap to 0x1000 and match nothing. The end is exclusive, and
		// the first match wins.
		const u64 start = phr.p_vaddr;
		const u64 end = start + phr.p_memsz;
		if (entry >= start && entry < end)
			return {phr.p_vaddr, phr.p_memsz};
	}
	return {0, 0};
}

void ElfObject::LoadHeaders()
{
	if (m_is_psx_elf)
		return;
	LoadProgramHeaders();
	LoadSectionHeaders();
}

void ElfObject::LoadProgramHeaders()
{
	const ConsoleLog& log = ConsoleLogging.ELF;
	if (!log.Enabled)
		return;
	const u32 count = GetProgramHeaderCount();
	for (u32 i = 0; i < count; i++)
	{
		const ELF_PHR phr = GetProgramHeader(i);
		log.Write("Elf32 Program Header");
		if (phr.p_type == 1)
			log.Write("type:      load");
		else
			log.Write("type:      unknown %x", phr.p_type);
		log.Write("offset:    %08x", phr.p_offset);
		log.Write("vaddr:     %08x", phr.p_vaddr);
		log.Write("paddr:     %08x", phr.p_paddr);
		log.Write("file size: %08x", phr.p_filesz);
		log.Write("mem size:  %08x", phr.p_memsz);
		log.Write("flags:     %08x", phr.p_flags);
		log.Write("palign:    %08x", phr.p_align);
	}
}

std::string_view ElfObject::GetSectionName(const ELF_SHR& section) const
{
	const ELF_HEADER header = GetHeader();
	const u32 index = header.e_shstrndx == 0xFFFF ? 0 : header.e_shstrndx;
	if (index >= header.e_shnum)
		return {};
	const ELF_SHR strtab = GetSectionHeader(index);
	const u64 table_end = static_cast<u64>(strtab.sh_offset) + strtab.sh_size;
	// The 64-bit table end cannot wrap. A zeroed string-table record has size 0, so every name
	// offset fails the second test.
	if (table_end > m_data.size() || section.sh_name >= strtab.sh_size)
		return {};
	const char* begin = reinterpret_cast<const char*>(m_data.data()) + strtab.sh_offset + section.sh_name;
	// A name without a terminator is cut at the table's end: offset 15 in a 20-byte table leaves
	// at most 5 characters. The view points into m_data and lasts only as long as that buffer.
	const size_t room = strtab.sh_size - section.sh_name;
	const void* nul = std::memchr(begin, 0, room);
	return std::string_view(begin, nul ? static_cast<const char*>(nul) - begin : room);
}

void ElfObject::LoadSectionHeaders()
{
	const ConsoleLog& log = ConsoleLogging.ELF;
	// The count below comes straight from the header, so the null test is what keeps a table that
	// did not fit from being listed.
	if (!log.Enabled || !m_secthead)
		return;

	const u32 count = GetHeader().e_shnum;
	for (u32 i = 0; i < count; i++)
	{
		const ELF_SHR shr = GetSectionHeader(i);
		// Copied into a string because the view may lack the terminator that %s needs.
		const std::string name(GetSectionName(shr));
		log.Write("ELF32 Section Header [%x] %s", i, name.c_str());

		const char* type = nullptr;
		switch (shr.sh_type)
		{
			case 0: type = "null"; break;
			case 1: type = "progbits"; break;
			case 2: type = "symtab"; break;
			case 3: type = "strtab"; break;
			case 4: type = "rela"; break;
			case 8: type = "no bits"; break;
			case 9: type = "rel"; break;
			default: break;
		}
		if (type)
			log.Write("type:      %s", type);
		else
			log.Write("type:      unknown %08x", shr.sh_type);
		log.Write("flags:     %08x", shr.sh_flags);
		log.Write("addr:      %08x", shr.sh_addr);
		log.Write("offset:    %08x", shr.sh_offset);
		log.Write("size:      %08x", shr.sh_size);
		log.Write("link:      %08x", shr.sh_link);
		log.Write("info:      %08x", shr.sh_info);
		log.Write("addralign: %08x", shr.sh_addralign);
		log.Write("entsize:   %08x", shr.sh_entsize);
	}
}
