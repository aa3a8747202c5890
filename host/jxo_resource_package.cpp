/*
 * Finds an installed resource package from the running executable's own path, checks its contents
 * against the caller's binding, then hands out paths and bridge symbols from it. Package::Open
 * walks down from / without following symlinks, takes a shared lock, compares the identity file,
 * the listing and the SHA-256 of the listed files, and remembers the bridge's device and inode.
 * Symbol lookups load the bridge on first use and compare the image in memory with that remembered
 * pair. The lease stays with the Package until its library has been closed. Failed checks leave as
 * std::runtime_error through fail.
 */
#include "jxo_resource_package.h"

#include "app/disc.h"
#include "platform/leak_check_pause.h"
#include "platform/executable_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jxo::resource_package {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Descriptors

Fd& Fd::operator=(Fd&& other) noexcept
{
    // The source gives up its descriptor before this object adopts it, so the two never own the
    // same one.
    if (this != &other)
        reset(other.release());
    return *this;
}

// Gives up ownership without closing: the caller must close the result or pass it to another
// owner. The object is left at -1, which reset takes as empty.
int Fd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// `fd` must not be the descriptor already held, because that one is closed before the new number
// is stored.
void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

// ---------------------------------------------------------------------------------------------
// detail

namespace detail {

// Does not return, so the checks that call it go on without an else branch.
void fail(const char* message) { throw std::runtime_error(std::string("resource package: ") + message); }

// Accepts names joined by single slashes: "a/b.txt" passes, while "", "/a", "a/", "a//b" and
// "../a" throw. Without "..", a path cannot climb above the directory it is resolved against.
void validate_relative(std::string_view relative)
{
    if (relative.empty() || relative.front() == '/' || relative.back() == '/')
        fail("invalid package relative path");
    std::size_t start = 0;
    // For "ab/c", of size 4, the components are [0,2) and [3,4); start then becomes 5 and the loop
    // ends.
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view component = relative.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            fail("invalid package relative path");
        for (const char c : component) {
            // Explicit ranges keep the result independent of the locale. A NUL is refused too, so
            // the later c_str() calls see the whole component.
            const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'
                            || c == '.' || c == '_';
            if (!ok)
                fail("invalid package relative path");
        }
        start = end + 1;
    }
}

} // namespace detail

using detail::fail;

// ---------------------------------------------------------------------------------------------
// Walks and listing

namespace {

constexpr const char* kLeaseFile = ".jxo-resource-package.lock";
constexpr const char* kCurrentDir = ".jxo-resource-packages/current";
// The expected text is 23 characters of identity, a newline, 64 digest characters and a newline,
// 89 bytes in all, so the limit leaves room.
constexpr std::size_t kIdentityLimit = 128;
constexpr std::size_t kHashChunk = 65536;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// A link count above 1 means the same inode has a further name, through which its content could
// change without touching the package's own entry.
bool isSingleLinkFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

// A regular file gets the ordinary blocking descriptor back; anything else keeps O_NONBLOCK, so
// that a read of it by mistake cannot stall either. Callers refuse such nodes by their type.
void makeBlockingIfRegular(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The device and inode of the file that this process has mapped at `address`, from the kernel's
// own list of mappings. The loader maps every segment of an object from the one descriptor it
// opened, so the mapping at an object's base names the file actually loaded, whatever has been
// put at its path since.
bool mappedFileAt(const void* address, dev_t& device, ino_t& inode)
{
    Fd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    if (maps.get() < 0)
        return false;
    // The whole list is gathered before parsing, since one read may end in the middle of a line.
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(maps.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long low = 0, high = 0, node = 0;
        unsigned major = 0, minor = 0;
        // In "7f10a000-7f10c000 r-xp 00000000 08:01 1234 /lib" the permissions and the offset are
        // skipped, which leaves five values: low, high, major, minor and inode. Addresses and
        // device numbers are hexadecimal, the inode decimal.
        if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %x:%x %lu", &low, &high, &major, &minor, &node) != 5)
            continue;
        // The upper address is exclusive: it is the first byte after the mapping.
        if (at < low || at >= high)
            continue;
        if (node == 0)
            return false; // not backed by a file
        device = makedev(major, minor);
        inode = static_cast<ino_t>(node);
        return true;
    }
    return false;
}

// Takes the shared lease without giving up on an installer that holds the lock exclusively, but
// says so after a second instead of stalling start-up in silence.
bool acquireSharedLease(int fd, const fs::path& lockPath)
{
    // The first attempt does not block. EWOULDBLOCK alone means that someone else holds the lock;
    // other errors end the attempt at once.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK)
            return false;
    }
    std::fprintf(stderr,
                 "[resource-package] waiting for a shared lock on \"%s\": another process holds it exclusively "
                 "(a package install in progress?)\n",
                 lockPath.c_str());
    // From here the wait has no time limit.
    return ::flock(fd, LOCK_SH) == 0;
}

} // namespace

// Opens one component at a time because O_NOFOLLOW covers only the last component of a path; this
// way a symlink at any level is refused. The walk starts from a duplicate, so `directory` stays
// open for the caller, who owns the returned descriptor.
Fd open_relative(int directory, std::string_view relative, bool want_directory)
{
    detail::validate_relative(relative);
    Fd current(::dup(directory));
    if (current.get() < 0)
        fail("cannot duplicate package descriptor");
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find('/', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = relative.size();
        const std::string component(relative.substr(start, end - start));
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
        // Components before the last must be directories whatever the caller asked for.
        if (!last || want_directory)
            flags |= O_DIRECTORY;
        else
            flags |= O_NONBLOCK; // opening a FIFO for reading would wait for a writer forever
        const int next = ::openat(current.get(), component.c_str(), flags);
        if (next < 0)
            fail("cannot open package node");
        // The parent is closed only now, after openat has used it to reach the child.
        current.reset(next);
        if (last) {
            if (!want_directory)
                makeBlockingIfRegular(current.get());
            return current;
        }
        start = end + 1;
    }
}

// Adds what lies below `directory` to `map`, keyed by the path from the starting directory: prefix
// "a/b" and entry "c.png" give "a/b/c.png". Symlinks, devices, FIFOs, sockets and files with
// several links throw, so the map holds only directories and single-link files.
void enumerate(int directory, const std::string& prefix, std::unordered_map<std::string, EntryType>& map)
{
    // closedir also closes the descriptor under the stream, so the stream gets a duplicate and the
    // caller's stays open.
    Fd copy(::dup(directory));
    if (copy.get() < 0)
        fail("cannot duplicate package directory");
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(copy.get()));
    if (!stream)
        fail("cannot enumerate package directory");
    // The stream owns the duplicate from here; keeping it in `copy` as well would close it twice.
    copy.release();
    // The duplicate shares its position with the caller's descriptor: start from the beginning
    // whatever was read through it before.
    ::rewinddir(stream.get());

    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Without AT_SYMLINK_NOFOLLOW the call would describe the link's target and S_ISLNK could
        // not be true.
        if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            fail("package contains an unsafe node");
        std::string key = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            map.emplace(key, EntryType::Directory);
            // The flags test the type again, as the entry may have been replaced since fstatat
            // looked at it.
            Fd sub(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
            if (sub.get() < 0)
                fail("cannot open package directory");
            enumerate(sub.get(), key, map);
        } else {
            if (!isSingleLinkFile(st))
                fail("package contains an unsafe node");
            map.emplace(std::move(key), EntryType::File);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Package

Package::Package(const Binding& binding, fs::path currentPath, Fd current, ReaderLease lease, FileId bridge)
    : m_binding(binding), m_currentPath(std::move(currentPath)), m_current(std::move(current)),
      m_lease(std::move(lease)), m_verifiedBridge(bridge)
{
}

// The source's library handle becomes null, so its destructor does not unload the bridge that now
// belongs to this object.
Package::Package(Package&& other) noexcept
    : m_binding(other.m_binding), m_currentPath(std::move(other.m_currentPath)), m_current(std::move(other.m_current)),
      m_library(std::exchange(other.m_library, nullptr)), m_loadedImagePath(std::move(other.m_loadedImagePath)),
      m_lease(std::move(other.m_lease)), m_verifiedBridge(other.m_verifiedBridge)
{
}

Package::~Package()
{
    // The library goes first and the lease last: nothing of the package is in use once the lock
    // is released.
    if (m_library) {
        ::dlclose(m_library);
        m_library = nullptr;
    }
    m_loadedImagePath.clear();
    m_current.reset();
    m_lease = ReaderLease();
}

// Returns a Package only when all the checks pass. The lease comes before the first look into the
// current package, so an installer that takes the same lock exclusively cannot change the files
// while they are being compared. The lock is advisory and binds only processes that use it.
Package Package::Open(const Binding& binding)
{
    const std::string image = jxo::platform::executablePath();
    if (image.empty())
        fail("cannot obtain actual process image");
    // Symlinks are resolved first, so the layout test sees the directory of the real executable
    // and not that of a link to it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(image.c_str(), nullptr), &std::free);
    if (!resolved)
        fail("cannot resolve actual process image");

    const fs::path exeDir = fs::path(resolved.get()).parent_path();
    // "/opt/x/bin/game" gives the root "/opt/x", and "/Apps/X.app/Contents/MacOS/game" gives
    // "/Apps/X.app/Contents/Resources/game". Other layouts are refused.
    fs::path root;
    if (exeDir.filename() == "bin") {
        root = exeDir.parent_path();
    } else if (exeDir.filename() == "MacOS" && exeDir.parent_path().filename() == "Contents"
               && exeDir.parent_path().parent_path().extension() == ".app") {
        root = exeDir.parent_path() / "Resources" / "game";
    } else {
        fail("process image is not in fixed B/bin layout");
    }
    if (!root.has_root_directory())
        fail("fixed root is not absolute");

    Fd rootFd(::open("/", O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
    if (rootFd.get() < 0)
        fail("cannot open package node");
    // The root is walked again by descriptor although realpath has resolved it: a component
    // replaced by a symlink since then makes the open fail.
    for (const fs::path& component : root.relative_path()) {
        if (component.empty())
            continue;
        const int next = ::openat(rootFd.get(), component.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0)
            fail("cannot open package node");
        rootFd.reset(next);
    }
    struct stat rootStat {};
    if (::fstat(rootFd.get(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        fail("fixed root is unsafe");

    Fd leaseFd = open_relative(rootFd.get(), kLeaseFile, false);
    {
        struct stat st {};
        if (::fstat(leaseFd.get(), &st) != 0 || !isSingleLinkFile(st)
            || !acquireSharedLease(leaseFd.get(), root / kLeaseFile))
            fail("cannot acquire package reader lease");
    }
    // A flock lasts as long as its open file, so the descriptor moves into the lease that the
    // Package keeps.
    ReaderLease lease(std::move(leaseFd));

    // Later opens start from this descriptor, so they stay in the same directory even if its path
    // comes to name another one.
    Fd current = open_relative(rootFd.get(), kCurrentDir, true);
    fs::path currentPath = root / kCurrentDir;

    const InventoryEntry* const rows = binding.inventory;
    // A null inventory counts as zero rows, which the binding check below refuses.
    const std::size_t rowCount = rows ? binding.inventory_count : 0;
    bool bridgeListed = false;
    for (std::size_t i = 0; i < rowCount; ++i)
        if (rows[i].path == binding.bridge && rows[i].type == EntryType::File)
            bridgeListed = true;
    // The bridge must be listed as a file because bridge_path goes through resource_path, which
    // rejects unlisted names.
    if (binding.identity != "jxo-resource-package-v1" || binding.identity_digest.size() != 64 || rowCount == 0
        || !bridgeListed)
        fail("invalid typed package binding");

    {
        Fd identity = open_relative(current.get(), "identity", false);
        struct stat st {};
        if (::fstat(identity.get(), &st) != 0 || !S_ISREG(st.st_mode))
            fail("package identity is absent");
        char text[kIdentityLimit];
        std::size_t have = 0;
        // A read may return fewer bytes than asked for, so the loop runs until the buffer is full
        // or the file ends.
        while (have < sizeof text) {
            const ssize_t n = ::read(identity.get(), text + have, sizeof text - have);
            if (n < 0)
                fail("cannot read package identity");
            if (n == 0)
                break;
            have += static_cast<std::size_t>(n);
        }
        // A full buffer alone cannot tell a file of exactly 128 bytes from a longer one; one more
        // byte does.
        char extra;
        const ssize_t more = ::read(identity.get(), &extra, 1);
        if (more < 0)
            fail("cannot read package identity");
        if (more != 0)
            fail("package identity is oversized");
        std::string expected;
        expected.append(binding.identity).append("\n").append(binding.identity_digest).append("\n");
        // The match is exact, including the final newline.
        if (std::string_view(text, have) != expected)
            fail("package identity mismatch");
    }

    std::unordered_map<std::string, EntryType> listing;
    enumerate(current.get(), "", listing);
    const auto identityEntry = listing.find("identity");
    if (identityEntry == listing.end() || identityEntry->second != EntryType::File)
        fail("package identity is absent");
    // The identity file is not an inventory row, so it has to go before the counts are compared.
    listing.erase(identityEntry);
    // With distinct row paths, equal counts and a match for every row in the loop below leave no
    // room for an extra entry.
    if (listing.size() != rowCount)
        fail("package inventory has unexpected entries");

    std::vector<unsigned char> chunk(kHashChunk);
    FileId bridgeId;
    for (std::size_t i = 0; i < rowCount; ++i) {
        const InventoryEntry& row = rows[i];
        detail::validate_relative(row.path);
        const auto found = listing.find(std::string(row.path));
        if (found == listing.end() || found->second != row.type)
            fail("package inventory mismatch");
        // Directories have no content to hash; presence and type are enough.
        if (row.type != EntryType::File)
            continue;
        Fd file = open_relative(current.get(), row.path, false);
        struct stat st {};
        // Comparing the size first refuses a truncated or extended file without reading it.
        if (::fstat(file.get(), &st) != 0 || !isSingleLinkFile(st)
            || static_cast<std::uint64_t>(st.st_size) != row.size)
            fail("package file digest mismatch");
        if (::lseek(file.get(), 0, SEEK_SET) != 0)
            fail("cannot seek package file");
        // Hashing in pieces of 64 KiB keeps memory use constant whatever the file size.
        quorel::disc::detail::Sha256 hash;
        for (;;) {
            const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
            if (n < 0)
                fail("cannot read package file");
            if (n == 0)
                break;
            hash.update(chunk.data(), static_cast<std::size_t>(n));
        }
        if (hash.finishHex() != row.digest)
            fail("package file digest mismatch");
        // Taken from the descriptor that was just hashed, so the pair names the very inode whose
        // digest matched. optional_symbol compares the loaded image with it.
        if (row.path == binding.bridge)
            bridgeId = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }

    return Package(binding, std::move(currentPath), std::move(current), std::move(lease), bridgeId);
}

// Loads the bridge once; after a failure m_library is still null, so a later call tries again.
// RTLD_NOW makes unresolved functions fail here and not at their first call, and RTLD_LOCAL keeps
// the bridge's symbols from resolving references in libraries loaded later.
void Package::open_bridge()
{
    if (m_library)
        return;
    const LeakCheckPause loading;
    m_library = ::dlopen(bridge_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
        fail("fixed bridge load failed");
}

// Returns null only when dlsym reports an error for the name. A bad name, a failed load or an
// image that does not match throws. The image is compared on each successful lookup, not just
// after the load.
void* Package::optional_symbol(std::string_view name)
{
    // With an embedded NUL, c_str() would end early and dlsym would look up a shorter name.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        fail("invalid bridge symbol");
    open_bridge();

    const std::string symbolName(name);
    ::dlerror();
    // The dlerror call before this clears older errors, so an error afterwards belongs to this
    // lookup. A symbol may also resolve to null without an error, and that case is refused
    // separately.
    void* const address = ::dlsym(m_library, symbolName.c_str());
    if (::dlerror() != nullptr)
        return nullptr;
    if (!address)
        fail("bridge symbol lookup failed");

    Dl_info info{};
    // dlsym also searches the bridge's dependencies. dladdr names the object that really holds the
    // address, so a symbol found in a dependency fails the comparison below.
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        fail("loaded bridge image identity mismatch");
    std::unique_ptr<char, decltype(&std::free)> imagePath(::realpath(info.dli_fname, nullptr), &std::free);
    std::unique_ptr<char, decltype(&std::free)> bridgePath(::realpath(bridge_path().c_str(), nullptr), &std::free);
    if (!imagePath || !bridgePath)
        fail("cannot canonicalize package bridge");

    // Reopened from the held directory descriptor. The file there now, the file at the path the
    // loader reports and the pair recorded by Open must all be the same inode.
    Fd verified = open_relative(m_current.get(), m_binding.bridge, false);
    struct stat verifiedStat {
    }, imageStat{};
    if (::fstat(verified.get(), &verifiedStat) != 0 || ::stat(imagePath.get(), &imageStat) != 0
        || verifiedStat.st_dev != imageStat.st_dev || verifiedStat.st_ino != imageStat.st_ino
        || static_cast<std::uint64_t>(imageStat.st_dev) != m_verifiedBridge.device
        || static_cast<std::uint64_t>(imageStat.st_ino) != m_verifiedBridge.inode
        || std::strcmp(imagePath.get(), bridgePath.get()) != 0)
        fail("loaded bridge image identity mismatch");
    // The path can be made to agree again after the load; the mapping cannot.
    dev_t mappedDevice = 0;
    ino_t mappedInode = 0;
    if (!mappedFileAt(info.dli_fbase, mappedDevice, mappedInode)
        || static_cast<std::uint64_t>(mappedDevice) != m_verifiedBridge.device
        || static_cast<std::uint64_t>(mappedInode) != m_verifiedBridge.inode)
        fail("loaded bridge image identity mismatch");

    // Set only after all comparisons have passed.
    m_loadedImagePath = imagePath.get();
    return address;
}

// For symbols the caller cannot do without: absence becomes an exception instead of null.
void* Package::symbol(std::string_view name)
{
    void* const address = optional_symbol(name);
    if (!address)
        fail("bridge symbol is absent");
    return address;
}

fs::path Package::bridge_path() const { return resource_path(m_binding.bridge); }

// Turns a listed name into a path below the current package without touching the disk. Names are
// compared as exact strings, and both file and directory rows count; an unlisted name throws.
fs::path Package::resource_path(std::string_view relative) const
{
    if (!m_binding.inventory || m_binding.inventory_count == 0)
        fail("unbound resource lookup");
    bool listed = false;
    for (std::size_t i = 0; i < m_binding.inventory_count && !listed; ++i)
        listed = m_binding.inventory[i].type == EntryType::File && m_binding.inventory[i].path == relative;
    // Runs only when no file row matched, since `listed` stops both loops.
    for (std::size_t i = 0; i < m_binding.inventory_count && !listed; ++i)
        listed = m_binding.inventory[i].type == EntryType::Directory && m_binding.inventory[i].path == relative;
    if (!listed)
        fail("unbound resource lookup");
    detail::validate_relative(relative);
    return m_currentPath / fs::path(relative);
}

} // namespace jxo::resource_package
