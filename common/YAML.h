// Parsing a YAML document held in memory into a tree, with the parser's complaint (file name and
// position) in an Error instead of an exception or a log line.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string_view>

class Error;

struct YAMLTree
{
	// The document's root; the tree owns every scalar it holds, so it outlives the caller's text.
	YAML::Node root;
};

// Empty on a syntax error, with "file:line:column: message" in `error` (when not null). Aliases are
// resolved to their anchors while the document loads, so `resolve` false leaves them resolved too.
std::optional<YAMLTree> ParseYAMLFromString(std::string_view yaml, std::string_view file_name, Error* error, bool resolve);
