// Where the guest's devices live in the host file system: the record the runtime keeps once per process
// (PS2Runtime::getIoPaths) and the path normalisation that setting it applies.
#pragma once

#include <string>

struct PS2IoPaths {
    std::string elfPath;
    std::string elfDirectory;
    std::string hostRoot;
    std::string cdRoot;
    std::string memoryCardRoot;
    std::string cdImagePath;
};

// The absolute, lexically normal form of a path; empty stays empty, and a path whose absolute form
// cannot be determined is only made normal.
std::string normalizeAbsolutePath(const std::string& path);
