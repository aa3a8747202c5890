// The per-user folder for diagnostic dumps written under fixed names: $TMPDIR (or /tmp), then
// quorel-<uid>/. The folder must be a real directory owned by the user and closed to others, and a
// dump is created exclusively under a temporary name without following links, then renamed.
#pragma once

#include <cstddef>
#include <string>

namespace jxo::platform {

// The folder's path, created (mode 0700) when missing; empty with *error filled when it cannot be
// used safely.
std::string diagnosticsFolder(std::string* error = nullptr);

// Writes a whole dump named name (a plain file name, no separators) into the folder. False with
// *error filled when the folder is unusable or the file could not be written completely.
bool writeDiagnosticsFile(const std::string& name, const void* data, std::size_t size, std::string* error = nullptr);

} // namespace jxo::platform
