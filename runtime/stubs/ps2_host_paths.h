// Where host paths lead once their symbolic links are followed: the check that keeps a path built from
// guest input inside the host folder it was meant for.
#pragma once

#include <filesystem>
#include <optional>

namespace ps2_stubs {

// Where a host path leads with every symbolic link on it followed (dangling ones too), the missing tail
// taken as it is written; empty when a link or an entry cannot be read or links nest too deeply.
std::optional<std::filesystem::path> resolvedHostLocation(const std::filesystem::path& path);
// True when `path` leads to `folder` itself or to something inside it, both with their links followed.
bool hostPathStaysInside(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace ps2_stubs
