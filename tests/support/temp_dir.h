// Temporary folders for tests, removed with their contents afterwards, and fixture files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::testing {

// A fresh folder under the system's temporary folder; removed (without following links) when
// the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
};

// A test fixture that owns one TempDir.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
};

// Writes `bytes` to `path` (creating parent folders), replacing what was there.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

} // namespace quorel::testing
