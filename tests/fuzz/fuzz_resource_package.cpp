// The resource package's checks against an expected identity and listing, and its path rules. The
// input is text: the identity, its digest, then one inventory row per line ("file SIZE DIGEST PATH" or
// "dir PATH"); the package checked is the one assembled beside bin/ in the build tree, so this
// program lives in bin/. Every refusal is a std::runtime_error.
#include "fuzz_target.h"

#include "host/jxo_resource_package.h"

#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace jxo::resource_package;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::deque<std::string> strings; // the binding holds views
    std::string identity, digest, line;
    std::getline(in, identity);
    std::getline(in, digest);
    std::vector<InventoryEntry> rows;
    while (rows.size() < 64 && std::getline(in, line)) {
        std::istringstream row(line);
        std::string kind;
        row >> kind;
        InventoryEntry entry{};
        if (kind == "file") {
            std::string rowDigest, path;
            row >> entry.size >> rowDigest >> path;
            entry.type = EntryType::File;
            entry.digest = strings.emplace_back(rowDigest);
            entry.path = strings.emplace_back(path);
        } else {
            std::string path;
            row >> path;
            entry.type = EntryType::Directory;
            entry.path = strings.emplace_back(path);
        }
        try {
            detail::validate_relative(entry.path);
        } catch (const std::runtime_error&) {
        }
        rows.push_back(entry);
    }
    Binding binding;
    binding.identity = identity;
    binding.identity_digest = digest;
    binding.bridge = "libjxo-wexlo-gs-bridge.dylib";
    binding.inventory = rows.data();
    binding.inventory_count = rows.size();
    try {
        Package package = Package::Open(binding);
        for (const InventoryEntry& row : rows)
            (void)package.resource_path(row.path);
    } catch (const std::runtime_error&) {
    } catch (const std::exception& e) {
        quorel::fuzz::broken("resource package: a failure that is not std::runtime_error:", e.what());
    }
    return 0;
}
