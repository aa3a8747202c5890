// A small writer of SNDLL symbol lists for the reader's tests: a header of either version, the records
// and the names they point at, laid out for a given load address (0 for a standalone file).
#pragma once

#include "ccc/sndll.h"
#include "elf_writer.h"

#include <cstring>
#include <string>
#include <vector>

namespace ccc::test
{
	struct SndllRecord
	{
		std::string name; // empty: the record's name field is 0
		u32 value = 0;
		u8 type = SNDLL_SYMBOL_EXTERNAL;
	};

	struct SndllWriter
	{
		char version = '2';
		u32 load_address = 0; // added to every address the list records
		std::vector<SndllRecord> records;
		std::string elf_path; // empty: the path field is 0

		u32 header_size() const { return version == '1' ? 52 : 60; }

		std::vector<u8> build() const
		{
			const u32 first_record = header_size();
			std::vector<u8> out(first_record + 12 * records.size());
			for (size_t i = 0; i < records.size(); i++)
			{
				u8* record = out.data() + first_record + 12 * i;
				u32 string = 0;
				if (!records[i].name.empty())
				{
					string = load_address + static_cast<u32>(out.size());
					out.insert(out.end(), records[i].name.begin(), records[i].name.end());
					out.push_back(0);
					record = out.data() + first_record + 12 * i;
				}
				memcpy(record, &string, 4);
				memcpy(record + 4, &records[i].value, 4);
				record[10] = records[i].type;
			}
			u32 path = 0;
			if (!elf_path.empty())
			{
				path = static_cast<u32>(out.size());
				out.insert(out.end(), elf_path.begin(), elf_path.end());
				out.push_back(0);
			}
			while (out.size() % 4)
				out.push_back(0);

			const char magic[4] = {'S', 'N', 'R', version};
			memcpy(out.data(), magic, 4);
			const u32 symbols = load_address + first_record;
			const u32 count = static_cast<u32>(records.size());
			memcpy(out.data() + 12, &symbols, 4);
			memcpy(out.data() + 16, &count, 4);
			memcpy(out.data() + 20, &path, 4);
			return out;
		}
	};
} // namespace ccc::test
