/*
 * Wraps yaml-cpp's throwing loader so that its errors come back as values.
 */
#include "YAML.h"

#include "Error.h"

#include <fmt/format.h>

#include <string>

std::optional<YAMLTree> ParseYAMLFromString(std::string_view yaml, std::string_view file_name, Error* error, bool)
{
	try
	{
		YAMLTree tree;
		tree.root = YAML::Load(std::string(yaml));
		return tree;
	}
	catch (const YAML::Exception& e)
	{
		Error::SetString(error,
			e.mark.is_null() ? fmt::format("{}: {}", file_name, e.msg)
							 : fmt::format("{}:{}:{}: {}", file_name, e.mark.line + 1, e.mark.column + 1, e.msg));
		return std::nullopt;
	}
}
