/*
 * Builds small ELF, PS-X EXE and ISO images for tests, so that no real executables are needed. The
 * executable builders fill a byte vector through Put32 and Put16, which extend it on demand.
 * MakeElf appends payloads and records the vector's size as each file offset, so the order of its
 * steps decides the layout. SetCrc changes finished bytes and has to come last, while MakeIso
 * writes its files to a temporary directory and runs an external program on them.
 */
#include "tests/wexlo/support/executable_fixtures.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>

// Grows the vector with zeros when the field lies past its end: offset 20 in an empty vector gives
// 24 bytes. The value is copied in host byte order, which matches the little-endian formats only
// on a little-endian host.
void wexlo_test::Put32(std::vector<u8>* data, size_t offset, u32 value)
{
	if (data->size() < offset + 4)
		data->resize(offset + 4);
	std::memcpy(data->data() + offset, &value, 4);
}

void wexlo_test::Put16(std::vector<u8>* data, size_t offset, u16 value)
{
	if (data->size() < offset + 2)
		data->resize(offset + 2);
	std::memcpy(data->data() + offset, &value, 2);
}

std::vector<u8> wexlo_test::MakeElf(const ElfLayout& layout)
{
	std::vector<u8> out(52, 0);
	std::memcpy(out.data(),
		"\x7F"
		"ELF\x01\x01\x01",
		7);
	Put16(&out, 16, layout.type);
	Put16(&out, 18, layout.machine);
	Put32(&out, 20, 1);
	Put32(&out, 24, layout.entry);
	Put16(&out, 40, 52);

	const u32 phoff = layout.segments.empty() ? 0 : 52;
	Put32(&out, 28, phoff);
	Put16(&out, 42, 32);
	Put16(&out, 44, static_cast<u16>(layout.segments.size()));
	// Room for the 32-byte program headers must exist before any payload is appended. With one
	// segment the payload then starts at 52 + 32 = 84.
	out.resize(52 + 32 * layout.segments.size(), 0);

	for (size_t i = 0; i < layout.segments.size(); i++)
	{
		const ElfSegment& seg = layout.segments[i];
		const size_t at = 52 + 32 * i;
		Put32(&out, at + 0, seg.type);
		Put32(&out, at + 4, static_cast<u32>(out.size()));
		Put32(&out, at + 8, seg.vaddr);
		Put32(&out, at + 12, seg.vaddr);
		// File size and memory size are independent, so a segment can ask for more memory than it
		// has bytes.
		Put32(&out, at + 16, static_cast<u32>(seg.payload.size()));
		Put32(&out, at + 20, seg.memsz);
		Put32(&out, at + 24, 7);
		Put32(&out, at + 28, 16);
		out.insert(out.end(), seg.payload.begin(), seg.payload.end());
	}

	Put16(&out, 46, 40);
	if (layout.sections.empty())
		return out;

	// Names: the null section's empty one, the sections', then the table's own.
	std::vector<u8> names(1, 0);
	std::vector<u32> name_offsets;
	std::vector<u32> data_offsets;
	for (const ElfSection& section : layout.sections)
	{
		data_offsets.push_back(static_cast<u32>(out.size()));
		out.insert(out.end(), section.payload.begin(), section.payload.end());
		// The offset is taken before the name is appended. A first section ".text" gets 1, and the
		// next gets 7.
		name_offsets.push_back(static_cast<u32>(names.size()));
		names.insert(names.end(), section.name.begin(), section.name.end());
		names.push_back(0);
	}
	const u32 strtab_name = static_cast<u32>(names.size());
	const std::string strtab_text = ".shstrtab";
	names.insert(names.end(), strtab_text.begin(), strtab_text.end());
	names.push_back(0);
	const u32 strtab_offset = static_cast<u32>(out.size());
	out.insert(out.end(), names.begin(), names.end());
	while (out.size() % 4)
		out.push_back(0);

	const u32 shoff = static_cast<u32>(out.size());
	// Two entries are added: the null section in front and the name table, which is last and
	// therefore has index shnum - 1.
	const u16 shnum = static_cast<u16>(layout.sections.size() + 2);
	Put32(&out, 32, shoff);
	Put16(&out, 48, shnum);
	Put16(&out, 50, static_cast<u16>(shnum - 1));
	out.resize(shoff + 40 * shnum, 0);
	for (size_t i = 0; i < layout.sections.size(); i++)
	{
		const size_t at = shoff + 40 * (i + 1);
		Put32(&out, at + 0, name_offsets[i]);
		Put32(&out, at + 4, layout.sections[i].type);
		Put32(&out, at + 8, 6);
		Put32(&out, at + 12, layout.sections[i].addr);
		Put32(&out, at + 16, data_offsets[i]);
		Put32(&out, at + 20, static_cast<u32>(layout.sections[i].payload.size()));
		Put32(&out, at + 32, 4);
	}
	const size_t at = shoff + 40 * (shnum - 1);
	Put32(&out, at + 0, strtab_name);
	Put32(&out, at + 4, 3);
	Put32(&out, at + 16, strtab_offset);
	Put32(&out, at + 20, static_cast<u32>(names.size()));
	Put32(&out, at + 32, 1);
	return out;
}

// Makes the XOR of all 32-bit words equal crc. Words 1 and 2 give 3; for a crc of 5 the word 6 is
// appended, and 3 ^ 6 is 5. Padding comes first so the new word is aligned.
void wexlo_test::SetCrc(std::vector<u8>* data, u32 crc)
{
	while (data->size() % 4)
		data->push_back(0);
	u32 sum = 0;
	for (size_t i = 0; i < data->size(); i += 4)
	{
		u32 word;
		std::memcpy(&word, data->data() + i, 4);
		sum ^= word;
	}
	Put32(data, data->size(), sum ^ crc);
}

std::vector<u8> wexlo_test::MakePsxExe(u32 pc, u32 text_size, size_t size)
{
	std::vector<u8> out(size, 0);
	if (size < 32)
		out.resize(32);
	std::memcpy(out.data(), "PS-X EXE", 8);
	Put32(&out, 16, pc);
	Put32(&out, 28, text_size);
	// Cuts the file back after the header was written in full, so a size of 20 keeps pc but loses
	// the text size.
	out.resize(size);
	return out;
}

std::vector<u8> wexlo_test::Bytes(const std::string& text)
{
	return std::vector<u8>(text.begin(), text.end());
}

void wexlo_test::MakeIso(const std::filesystem::path& image, const std::map<std::string, std::vector<u8>>& files, u64 sectors)
{
	quorel::testing::TempDir root;
	for (const auto& [name, bytes] : files)
		quorel::testing::writeFile(root / "files" / name, bytes);
	// With no files the loop creates nothing, and the program still needs a directory to read.
	std::filesystem::create_directories(root / "files");

	const quorel::testing::ProcessResult result = quorel::testing::runProgram(
		"/usr/bin/genisoimage", {"-quiet", "-iso-level", "2", "-V", "TESTDISC", "-o", image.string(), (root / "files").string()});
	ASSERT_EQ(result.exitCode, 0) << result.err;
	// Only ever enlarges the image, to whole 2048-byte sectors; a count of 0 leaves it as it is.
	if (sectors * 2048 > std::filesystem::file_size(image))
		std::filesystem::resize_file(image, sectors * 2048);
}
