#include "ccc/mdebug_symbols.h"

#include "ccc/importer_flags.h"

#include <cstring>
#include <map>
#include <string>

namespace ccc::mdebug
{
	static const char* const MDEBUG_SYMBOLS_SOURCE = "ccc/mdebug_symbols.cpp";

#define SYMBOLS_ERROR(...) ::ccc::format_error(MDEBUG_SYMBOLS_SOURCE, __LINE__, __VA_ARGS__)

	static void mark_duplicates(std::vector<ParsedSymbol>& symbols);

	static bool has_name_and_type(StabsCode code)
	{
		switch (code)
		{
			case N_GSYM:
			case N_FUN:
			case N_STSYM:
			case N_LCSYM:
			case N_RSYM:
			case N_LSYM:
			case N_PSYM: return true;
			default: return false;
		}
	}

	// Appends the stab that text holds, or drops a truncated one (with a warning, and the unit's strict
	// checks relaxed); any other fault fails the unit.
	static Result<void> parse_name_and_type(
		const Symbol& symbol, const std::string& text, std::vector<ParsedSymbol>& output, u32& importer_flags)
	{
		const char* input = text.c_str();
		Result<StabsSymbol> parsed = parse_stabs_symbol(input);
		if (!parsed.success())
		{
			if (parsed.error().message == STAB_TRUNCATED_ERROR_MESSAGE)
			{
				report_warning(SYMBOLS_ERROR("%s Symbol string: %s", STAB_TRUNCATED_ERROR_MESSAGE, text.c_str()));
				importer_flags &= ~STRICT_CHECKS;
				return Result<void>();
			}
			return SYMBOLS_ERROR("%s Symbol string: %s", parsed.error().message.c_str(), text.c_str());
		}

		if (*input != '\0')
		{
			Error error = SYMBOLS_ERROR("Unknown data '%s' at the end of the '%s' stab.", input, parsed->name.c_str());
			if (importer_flags & STRICT_CHECKS)
				return error;
			report_warning(error);
		}

		ParsedSymbol& result = output.emplace_back();
		result.type = ParsedSymbolKind::NAME_AND_TYPE;
		result.raw = &symbol;
		result.stabs_symbol = std::move(*parsed);
		return Result<void>();
	}

	Result<std::vector<ParsedSymbol>> parse_symbols(const std::vector<Symbol>& input, u32& importer_flags)
	{
		std::vector<ParsedSymbol> output;
		std::string prefix;
		for (const Symbol& symbol : input)
		{
			if (!symbol.is_stabs())
			{
				ParsedSymbol& parsed = output.emplace_back();
				parsed.type = ParsedSymbolKind::NOT_STABS;
				parsed.raw = &symbol;
				continue;
			}

			const StabsCode code = symbol.code();
			if (has_name_and_type(code))
			{
				const size_t length = strlen(symbol.string);
				if (length == 0)
				{
					if (!prefix.empty())
						return SYMBOLS_ERROR("Invalid STABS continuation.");
					if (code == N_FUN)
					{
						ParsedSymbol& parsed = output.emplace_back();
						parsed.type = ParsedSymbolKind::FUNCTION_END;
						parsed.raw = &symbol;
					}
					continue;
				}
				// A long stab is written in pieces, each but the last ending in a backslash.
				if (symbol.string[length - 1] == '\\')
				{
					prefix.append(symbol.string, length - 1);
					continue;
				}
				std::string text = prefix.empty() ? std::string(symbol.string) : prefix + symbol.string;
				prefix.clear();
				Result<void> parsed = parse_name_and_type(symbol, text, output, importer_flags);
				if (!parsed.success())
					return parsed;
				continue;
			}

			ParsedSymbolKind kind;
			switch (code)
			{
				case N_SO: kind = ParsedSymbolKind::SOURCE_FILE; break;
				case N_SOL: kind = ParsedSymbolKind::SUB_SOURCE_FILE; break;
				case N_LBRAC: kind = ParsedSymbolKind::LBRAC; break;
				case N_RBRAC: kind = ParsedSymbolKind::RBRAC; break;
				case STAB:
				case N_OPT:
				case N_BINCL:
				case N_EINCL: continue;
				default:
				{
					// The reader accepts only known codes, so every other one has a name.
					const char* name = stabs_code_to_string(code);
					report_warning(SYMBOLS_ERROR("Unhandled N_%s symbol: %s", name ? name : "?", symbol.string));
					continue;
				}
			}
			ParsedSymbol& parsed = output.emplace_back();
			parsed.type = kind;
			parsed.raw = &symbol;
		}

		mark_duplicates(output);
		return output;
	}

	static bool is_type_symbol(const ParsedSymbol& symbol)
	{
		return symbol.type == ParsedSymbolKind::NAME_AND_TYPE &&
			(symbol.stabs_symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME ||
				symbol.stabs_symbol.descriptor == StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG);
	}

	static void mark_duplicates(std::vector<ParsedSymbol>& symbols)
	{
		// Where each type number of the file is defined; the first definition wins.
		std::map<StabsTypeNumber, size_t> definitions;
		for (size_t i = 0; i < symbols.size(); i++)
		{
			if (symbols[i].type != ParsedSymbolKind::NAME_AND_TYPE)
				continue;
			const StabsType& type = *symbols[i].stabs_symbol.type;
			if (type.type_number.type >= 0 && type.descriptor)
				definitions.emplace(type.type_number, i);
		}

		for (ParsedSymbol& symbol : symbols)
		{
			if (symbol.type != ParsedSymbolKind::NAME_AND_TYPE)
				continue;
			const StabsType& type = *symbol.stabs_symbol.type;
			symbol.is_typedef = symbol.stabs_symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME &&
				(!type.descriptor || *type.descriptor != StabsTypeDescriptor::ENUM);
		}

		for (size_t i = 0; i < symbols.size(); i++)
		{
			ParsedSymbol& symbol = symbols[i];
			if (!is_type_symbol(symbol))
				continue;
			const StabsType& type = *symbol.stabs_symbol.type;
			if (!type.descriptor)
			{
				auto found = definitions.find(type.type_number);
				if (found != definitions.end() && symbols[found->second].stabs_symbol.name == symbol.stabs_symbol.name)
					symbol.is_duplicate = true;
			}
			else if (*type.descriptor == StabsTypeDescriptor::TYPE_REFERENCE)
			{
				auto found = definitions.find(type.as<StabsTypeReferenceType>().type->type_number);
				if (found == definitions.end() || found->second == i)
					continue;
				ParsedSymbol& definition = symbols[found->second];
				// An anonymous tag named by a typedef takes the typedef's name and stands for both.
				if (definition.stabs_symbol.name == " ")
				{
					definition.stabs_symbol.name = symbol.stabs_symbol.name;
					definition.is_typedef = true;
					symbol.is_duplicate = true;
				}
				if (definition.stabs_symbol.name == symbol.stabs_symbol.name)
				{
					definition.is_typedef = true;
					symbol.is_duplicate = true;
				}
			}
		}
	}
} // namespace ccc::mdebug
