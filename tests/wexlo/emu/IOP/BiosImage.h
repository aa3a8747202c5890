// Small synthetic BIOS images for tests: the RESET file at offset 0, the ROM directory as the file
// after it, an EXTINFO file with a serial at its byte 16, the 14-character version file and any
// further entries, each file's data at the previous one's end rounded up to 16 bytes.
#pragma once

#include "common/Types.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace BiosImageTest
{

	struct RomImage
	{
		// RESET's code and its declared size (at least the code's; the directory starts at its end,
		// rounded up to 16).
		std::vector<u8> reset_code = std::vector<u8>(16, 0);
		u32 reset_size = 16;
		std::string romver = "0220EC20060905";
		bool with_romver = true;
		std::string serial = "SCPH-39004";
		// Further entries after the version file: name and declared size (their data is zero).
		std::vector<std::pair<std::string, u32>> extra;
		// The image's size: 0 for the end of the last file, else padded with zeros or cut there.
		size_t file_size = 0;
	};

	inline u32 Round16(u32 size)
	{
		return (size + 15) & ~15u;
	}

	inline std::vector<u8> Build(const RomImage& image)
	{
		struct Entry
		{
			std::string name;
			u32 size;
			std::vector<u8> data;
		};
		std::vector<Entry> entries;
		entries.push_back(
			{"RESET", std::max<u32>(image.reset_size, static_cast<u32>(image.reset_code.size())), image.reset_code});
		entries.push_back({"ROMDIR", 0, {}});
		std::vector<u8> extinfo(32, 0);
		std::memcpy(extinfo.data() + 16, image.serial.data(), std::min<size_t>(image.serial.size(), 15));
		entries.push_back({"EXTINFO", static_cast<u32>(extinfo.size()), extinfo});
		if (image.with_romver)
			entries.push_back({"ROMVER", 16, std::vector<u8>(image.romver.begin(), image.romver.end())});
		for (const auto& [name, size] : image.extra)
			entries.push_back({name, size, {}});

		// The directory: one 16-byte record per entry and a terminator of zeros.
		std::vector<u8> directory((entries.size() + 1) * 16, 0);
		entries[1].size = static_cast<u32>(directory.size());
		for (size_t i = 0; i < entries.size(); i++)
		{
			std::memcpy(directory.data() + i * 16, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 10));
			const u32 size = entries[i].size;
			for (int b = 0; b < 4; b++)
				directory[i * 16 + 12 + b] = static_cast<u8>(size >> (8 * b));
		}
		entries[1].data = directory;

		size_t total = 0;
		for (const Entry& e : entries)
			total += Round16(e.size);
		std::vector<u8> out(image.file_size ? image.file_size : total, 0);
		size_t offset = 0;
		for (const Entry& e : entries)
		{
			// memcpy takes no null source, which an empty vector may give, even for zero bytes.
			if (offset < out.size() && !e.data.empty())
				std::memcpy(out.data() + offset, e.data.data(), std::min(e.data.size(), out.size() - offset));
			offset += Round16(e.size);
		}
		return out;
	}

	inline void Write(const std::filesystem::path& path, const std::vector<u8>& bytes)
	{
		std::ofstream(path, std::ios::binary)
			.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

} // namespace BiosImageTest
