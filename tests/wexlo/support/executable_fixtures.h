// Small executables and disc images made by the tests: 32-bit little-endian ELF files from a list of
// segments and sections, PlayStation executables, and ISO9660 images written by genisoimage.
#pragma once

#include "common/Types.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace wexlo_test
{
	struct ElfSegment
	{
		u32 type = 1;
		u32 vaddr = 0;
		u32 memsz = 0;
		std::vector<u8> payload;
	};

	struct ElfSection
	{
		std::string name;
		u32 type = 1;
		u32 addr = 0;
		std::vector<u8> payload;
	};

	struct ElfLayout
	{
		u16 type = 2;
		u16 machine = 8;
		u32 entry = 0x100000;
		std::vector<ElfSegment> segments;
		// A null section comes first and the section-name table last.
		std::vector<ElfSection> sections;
	};

	// Header, program headers, payloads, the name table, section headers.
	std::vector<u8> MakeElf(const ElfLayout& layout);
	// Pads to whole words and appends one word that brings the exclusive or of all words to `crc`.
	void SetCrc(std::vector<u8>* data, u32 crc);
	// A PlayStation executable header with its pc and text size, padded with zeros to `size` bytes.
	std::vector<u8> MakePsxExe(u32 pc, u32 text_size, size_t size);

	void Put32(std::vector<u8>* data, size_t offset, u32 value);
	void Put16(std::vector<u8>* data, size_t offset, u16 value);

	// An ISO9660 image of the files (names as written on the disc, folders with '/'), grown with
	// zeros (sparsely) to `sectors` 2048-byte sectors when that is more than it holds.
	void MakeIso(const std::filesystem::path& image, const std::map<std::string, std::vector<u8>>& files, u64 sectors = 0);
	std::vector<u8> Bytes(const std::string& text);
} // namespace wexlo_test
