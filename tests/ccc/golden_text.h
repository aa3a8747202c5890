// Golden texts of the toolchain tests: written from the C sources, they name each address or size as
// {SYMBOL}, {size:SYMBOL}, {UNIT:LABEL}, {section:NAME} or {section-size:NAME}, which the test fills in from
// the cross toolchain's readelf of the executable and of each unit assembled with its local labels kept,
// so that a text does not depend on how the compiler laid the code out.
#pragma once

#include "ccc/util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace ccc::test
{
	inline std::string run(const std::string& command)
	{
		std::string output;
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return output;
		char buffer[4096];
		size_t read;
		while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			output.append(buffer, read);
		pclose(pipe);
		return output;
	}

	inline std::string read_file(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		EXPECT_TRUE(file.good()) << path;
		return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	}

	struct ElfSymbolRow
	{
		u32 value = 0;
		u32 size = 0;
	};

	// readelf -s of a file: each named symbol's value and size.
	inline std::map<std::string, ElfSymbolRow> readelf_symbols(const std::string& path)
	{
		std::map<std::string, ElfSymbolRow> symbols;
		const std::regex row(R"(^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S+)\s*$)");
		std::istringstream in(run(std::string(CCC_READELF) + " -sW " + path));
		for (std::string line; std::getline(in, line);)
		{
			std::smatch m;
			if (std::regex_match(line, m, row))
				symbols.emplace(
					m[3], ElfSymbolRow{static_cast<u32>(std::stoul(m[1], nullptr, 16)), static_cast<u32>(std::stoul(m[2]))});
		}
		return symbols;
	}

	// readelf -S of a file: each section's address and size.
	inline std::map<std::string, ElfSymbolRow> readelf_sections(const std::string& path)
	{
		std::map<std::string, ElfSymbolRow> sections;
		const std::regex row(R"(^\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s.*$)");
		std::istringstream in(run(std::string(CCC_READELF) + " -SW " + path));
		for (std::string line; std::getline(in, line);)
		{
			std::smatch m;
			if (std::regex_match(line, m, row))
				sections.emplace(m[1],
					ElfSymbolRow{
						static_cast<u32>(std::stoul(m[2], nullptr, 16)), static_cast<u32>(std::stoul(m[3], nullptr, 16))});
		}
		return sections;
	}

	// Fills in {TERM+TERM-...}, the sum written in hexadecimal: a term is SYMBOL (its value in the
	// executable), UNIT:LABEL (its value in label_prefix-UNIT-labels.o), section:NAME (the section's
	// address) or a hexadecimal number. {size:SYMBOL} and {section-size:NAME} are written in decimal.
	inline std::string fill_in(const std::string& golden, const std::string& elf_path, const std::string& label_prefix)
	{
		std::map<std::string, std::map<std::string, ElfSymbolRow>> objects;
		objects[""] = readelf_symbols(elf_path);
		const std::map<std::string, ElfSymbolRow> sections = readelf_sections(elf_path);
		auto lookup = [&](const std::string& unit, const std::string& name) -> ElfSymbolRow
		{
			if (unit == "section" || unit == "section-size")
			{
				auto found = sections.find(name);
				EXPECT_NE(found, sections.end()) << "no section " << name;
				return found == sections.end() ? ElfSymbolRow{} : found->second;
			}
			if (!objects.count(unit))
				objects[unit] = readelf_symbols(label_prefix + "-" + unit + "-labels.o");
			auto found = objects[unit].find(name);
			EXPECT_NE(found, objects[unit].end()) << "no symbol " << name << " in " << (unit.empty() ? "the executable" : unit);
			return found == objects[unit].end() ? ElfSymbolRow{} : found->second;
		};

		std::string out;
		size_t at = 0;
		for (size_t open; (open = golden.find('{', at)) != std::string::npos;)
		{
			const size_t close = golden.find('}', open);
			out += golden.substr(at, open - at);
			const std::string expression = golden.substr(open + 1, close - open - 1);
			at = close + 1;
			if (expression.rfind("size:", 0) == 0)
			{
				out += std::to_string(lookup("", expression.substr(5)).size);
				continue;
			}
			if (expression.rfind("section-size:", 0) == 0)
			{
				out += std::to_string(lookup("section-size", expression.substr(13)).size);
				continue;
			}
			u32 sum = 0;
			const std::regex term(R"(([+-]?)([^+-]+))");
			for (auto it = std::sregex_iterator(expression.begin(), expression.end(), term); it != std::sregex_iterator(); ++it)
			{
				const std::string text = (*it)[2];
				u32 value;
				if (text.rfind("0x", 0) == 0)
					value = static_cast<u32>(std::stoul(text, nullptr, 16));
				else if (const size_t colon = text.find(':'); colon != std::string::npos)
					value = lookup(text.substr(0, colon), text.substr(colon + 1)).value;
				else
					value = lookup("", text).value;
				sum = (*it)[1] == "-" ? sum - value : sum + value;
			}
			char hex[16];
			snprintf(hex, sizeof(hex), "0x%x", sum);
			out += hex;
		}
		return out + golden.substr(at);
	}
} // namespace ccc::test
