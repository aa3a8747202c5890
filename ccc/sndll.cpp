#include "ccc/sndll.h"

#include <algorithm>
#include <cstring>

namespace ccc
{
	static const char* const SNDLL_SOURCE = "ccc/sndll.cpp";

#define SNDLL_ERROR(...) ::ccc::format_error(SNDLL_SOURCE, __LINE__, __VA_ARGS__)

	static constexpr u32 MAX_SNDLL_SYMBOLS = 0xfffff;
	static constexpr u32 SNDLL_RECORD_SIZE = 12;

	static u32 read_u32(std::span<const u8> image, size_t offset)
	{
		u32 value;
		memcpy(&value, image.data() + offset, sizeof(value));
		return value;
	}

	static Result<SNDLLFile> parse_sndll_common(
		std::span<const u8> image, Address address, SNDLLType type, const SNDLLHeaderCommon& header, SNDLLVersion version)
	{
		SNDLLFile sndll;
		sndll.address = address;
		sndll.type = type;
		sndll.version = version;

		// The path is an offset into the bytes themselves, whatever the load address.
		if (header.elf_path != 0)
		{
			std::optional<std::string_view> path = get_string(image, header.elf_path);
			if (!path)
				return SNDLL_ERROR("SNDLL header has invalid ELF path field.");
			sndll.elf_path = *path;
		}

		if (header.symbol_count > MAX_SNDLL_SYMBOLS)
			return SNDLL_ERROR("SNDLL symbol count is too high.");

		// The count comes from the file: room for more records than the bytes can hold would be asked for
		// before any record is checked.
		sndll.symbols.reserve(std::min<size_t>(header.symbol_count, image.size() / SNDLL_RECORD_SIZE));
		const u32 base = address.valid() ? address.value() : 0;
		for (u32 i = 0; i < header.symbol_count; i++)
		{
			const u32 offset = header.symbols + SNDLL_RECORD_SIZE * i - base;
			if (static_cast<u64>(offset) + SNDLL_RECORD_SIZE > image.size())
				return SNDLL_ERROR("SNDLL symbol out of range.");

			SNDLLSymbol& symbol = sndll.symbols.emplace_back();
			const u32 string = read_u32(image, offset);
			symbol.value = read_u32(image, offset + 4);
			symbol.type = image[offset + 10];
			if (string != 0)
			{
				if (std::optional<std::string_view> name = get_string(image, static_cast<u32>(string - base)))
					symbol.string = *name;
			}
		}
		return sndll;
	}

	Result<SNDLLFile> parse_sndll_file(std::span<const u8> image, Address address, SNDLLType type)
	{
		if (image.size() < 4)
			return SNDLL_ERROR("Failed to read SNDLL header.");
		if (image[0] != 'S' || image[1] != 'N' || image[2] != 'R')
			return SNDLL_ERROR("Not a SNDLL %s.", address.valid() ? "section" : "file");

		SNDLLVersion version;
		switch (image[3])
		{
			case '1':
				if (image.size() < 52)
					return SNDLL_ERROR("File too small to contain SNDLL V1 header.");
				version = SNDLL_V1;
				break;
			case '2':
				if (image.size() < 60)
					return SNDLL_ERROR("File too small to contain SNDLL V2 header.");
				version = SNDLL_V2;
				break;
			default: return SNDLL_ERROR("Unknown SNDLL version '%c'.", image[3]);
		}

		SNDLLHeaderCommon header;
		memcpy(&header, image.data(), sizeof(header));
		return parse_sndll_common(image, address, type, header, version);
	}

	static bool has_variable_or_function_at(const SymbolDatabase& database, Address address)
	{
		return database.functions.first_handle_from_starting_address(address).valid() ||
			database.global_variables.first_handle_from_starting_address(address).valid() ||
			database.local_variables.first_handle_from_starting_address(address).valid();
	}

	Result<void> import_sndll_symbols(SymbolDatabase& database, const SNDLLFile& sndll, const SymbolGroup& group,
		u32 importer_flags, DemanglerFunctions demangler)
	{
		for (const SNDLLSymbol& symbol : sndll.symbols)
		{
			if (symbol.value == 0 || symbol.string.empty())
				continue;

			u32 address = symbol.value;
			if (sndll.type == SNDLLType::FILE && sndll.address.valid() && symbol.type != SNDLL_SYMBOL_ABSOLUTE)
				address += sndll.address.value();

			if ((importer_flags & KEEP_DUPLICATE_SYMBOLS) == 0 && has_variable_or_function_at(database, address))
				continue;

			const Section* section = database.sections.symbol_overlapping_address(address);
			if (section && section->contains_code())
			{
				Result<Function*> function = database.functions.create_symbol(
					symbol.string, group.source, group.module_symbol, address, importer_flags, demangler);
				if (!function.success())
					return function;
			}
			else if (section && section->contains_data())
			{
				Result<GlobalVariable*> global = database.global_variables.create_symbol(
					symbol.string, group.source, group.module_symbol, address, importer_flags, demangler);
				if (!global.success())
					return global;
			}
			else
			{
				Result<Label*> label = database.labels.create_symbol(
					symbol.string, group.source, group.module_symbol, address, importer_flags, demangler);
				if (!label.success())
					return label;
			}
		}
		return Result<void>();
	}

	static const char* sndll_symbol_type_to_string(u8 type)
	{
		switch (type)
		{
			case SNDLL_SYMBOL_NIL: return "NIL";
			case SNDLL_SYMBOL_EXTERNAL: return "EXTERNAL";
			case SNDLL_SYMBOL_RELATIVE: return "RELATIVE";
			case SNDLL_SYMBOL_WEAK: return "WEAK";
			case SNDLL_SYMBOL_ABSOLUTE: return "ABSOLUTE";
			default: return "invalid";
		}
	}

	void print_sndll_symbols(FILE* out, const SNDLLFile& sndll)
	{
		fprintf(out, "SNDLL SYMBOLS:\n");
		for (const SNDLLSymbol& symbol : sndll.symbols)
		{
			fprintf(out, "%8s %08x %s\n", sndll_symbol_type_to_string(symbol.type), symbol.value,
				symbol.string.empty() ? "(no string)" : symbol.string.c_str());
		}
	}
} // namespace ccc
