// A stand-in for the main program in package tests: the package is found from the process image, so
// the tests copy this program into a "bin" folder beside a package and drive it from the command
// line. Each command prints one line; the first failure prints "error: <message>" and exits 2.
//
//   package_probe <binding file | built-in> <command>...
//
// A binding file has the lines "identity <text>", "digest <hex>", "bridge <path>", and one line per
// inventory row, "f <path> <size> <digest>" or "d <path>". Commands: open, bridge-path,
// try-open (reports a failure and goes on), lease <lock file>,
// resource <path>, symbol <name>, optional <name>, call-version, open-bridge, loaded-count,
// close, rename <from> <to>, symlink <target> <link>, mkfifo <path>.
#include "host/jxo_resource_package.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <dlfcn.h>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <link.h>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace jxo::resource_package;

namespace {

struct OwnedBinding {
    std::deque<std::string> text; // stable storage behind the views
    std::vector<InventoryEntry> rows;
    Binding binding;
};

std::string_view keep(OwnedBinding& owned, std::string value)
{
    owned.text.push_back(std::move(value));
    return owned.text.back();
}

OwnedBinding readBinding(const std::string& file)
{
    OwnedBinding owned;
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read binding file " + file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "identity" || kind == "digest" || kind == "bridge") {
            std::string value;
            std::getline(fields >> std::ws, value);
            const std::string_view view = keep(owned, value);
            (kind == "identity" ? owned.binding.identity
             : kind == "digest" ? owned.binding.identity_digest
                                : owned.binding.bridge) = view;
        } else if (kind == "f") {
            std::string path, digest;
            std::uint64_t size = 0;
            fields >> path >> size >> digest;
            owned.rows.push_back({keep(owned, path), EntryType::File, size, keep(owned, digest)});
        } else if (kind == "d") {
            std::string path;
            fields >> path;
            owned.rows.push_back({keep(owned, path), EntryType::Directory, 0, {}});
        }
    }
    owned.binding.inventory = owned.rows.empty() ? nullptr : owned.rows.data();
    owned.binding.inventory_count = owned.rows.size();
    return owned;
}

// How many loaded images have this file name.
int loadedCount(const std::string& path)
{
    struct Search {
        std::string path;
        int count = 0;
    } search{path, 0};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && s->path == info->dlpi_name)
                ++s->count;
            return 0;
        },
        &search);
    return search.count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: package_probe <binding file | built-in> <command>...\n");
        return 64;
    }
    std::optional<OwnedBinding> owned;
    const Binding* binding = &jxo_resource_package_binding;
    std::unique_ptr<Package> package;
    std::string bridgePath;
    try {
        if (std::string(argv[1]) != "built-in") {
            owned = readBinding(argv[1]);
            binding = &owned->binding;
        }
        for (int i = 2; i < argc; ++i) {
            const std::string command = argv[i];
            const auto operand = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::runtime_error(command + " needs an operand");
                return argv[++i];
            };
            const auto need = [&]() -> Package& {
                if (!package)
                    throw std::runtime_error(command + " needs an open package");
                return *package;
            };
            if (command == "open") {
                package = std::make_unique<Package>(Package::Open(*binding));
                bridgePath = package->bridge_path().string();
                std::cout << "opened" << std::endl;
            } else if (command == "try-open") {
                try {
                    package = std::make_unique<Package>(Package::Open(*binding));
                    std::cout << "opened" << std::endl;
                } catch (const std::exception& e) {
                    std::cout << "failed: " << e.what() << std::endl;
                }
            } else if (command == "lease") {
                // Whether anyone (this process included) still holds the lease on this file.
                const std::string path = operand();
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    throw std::runtime_error("cannot open " + path);
                const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                ::close(fd);
                std::cout << (free ? "lease free" : "lease held") << std::endl;
            } else if (command == "bridge-path") {
                std::cout << need().bridge_path().string() << std::endl;
            } else if (command == "resource") {
                std::cout << need().resource_path(operand()).string() << std::endl;
            } else if (command == "symbol") {
                const std::string name = operand();
                need().symbol(name);
                std::cout << "symbol " << name << " from " << package->loaded_image_path() << std::endl;
            } else if (command == "optional") {
                const std::string name = operand();
                const bool found = need().optional_symbol(name) != nullptr;
                std::cout << "optional " << name << (found ? " found" : " null") << std::endl;
            } else if (command == "call-version") {
                auto version = reinterpret_cast<std::uint32_t (*)()>(need().symbol("jxo_wexlo_gs_bridge_version"));
                std::cout << "version " << version() << std::endl;
            } else if (command == "open-bridge") {
                need().open_bridge();
                std::cout << "bridge loaded" << std::endl;
            } else if (command == "loaded-count") {
                std::cout << "loaded " << loadedCount(bridgePath) << std::endl;
            } else if (command == "close") {
                package.reset();
                // Still mapped only if something else holds a reference to it.
                void* again = ::dlopen(bridgePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
                std::cout << (again ? "still loaded" : "unloaded") << std::endl;
                if (again)
                    ::dlclose(again);
            } else if (command == "rename") {
                const std::string from = operand(), to = operand();
                if (std::rename(from.c_str(), to.c_str()) != 0)
                    throw std::runtime_error("rename failed");
                std::cout << "renamed" << std::endl;
            } else if (command == "symlink") {
                const std::string target = operand(), link = operand();
                if (::symlink(target.c_str(), link.c_str()) != 0)
                    throw std::runtime_error("symlink failed");
                std::cout << "linked" << std::endl;
            } else if (command == "mkfifo") {
                const std::string path = operand();
                if (::mkfifo(path.c_str(), 0600) != 0)
                    throw std::runtime_error("mkfifo failed");
                std::cout << "made fifo" << std::endl;
            } else {
                throw std::runtime_error("unknown command " + command);
            }
        }
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
        return 2;
    }
    return 0;
}
