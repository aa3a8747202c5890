// The game disc: its ISO9660 root directory, the test that an image is the supported disc, and the
// unpacking of its files with their digests checked.
#include "disc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quorel::disc {

namespace detail {

namespace {

constexpr std::uint32_t kSector = 2048;
// Bounds the length an image claims for its root directory, so a corrupt field cannot ask for a
// buffer of up to 4 GiB.
constexpr std::uint32_t kMaxRootBytes = 4u << 20;
constexpr std::uint32_t kMaxSystemCnf = 4096;
// One step of the unpacking: 256 sectors are 512 KiB, read, hashed and written between two
// progress reports.
constexpr std::uint32_t kChunkSectors = 256;
constexpr std::uint64_t kSpaceMargin = 1048576;
constexpr std::size_t kWriteSlice = std::size_t{1} << 30;

const char* const kWrongDisc = "This is not the Velvet Circuit (USA) disc.";

Result fail(DiscStatus status, std::string message) { return Result{status, std::move(message)}; }

// Built from single bytes, so neither the host's byte order nor the alignment of p matters. Four
// bytes must be readable at p.
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Rounds up: 2048 bytes take one sector, 2049 take two, 0 take none.
std::uint64_t sectorsFor(std::uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Cuts at the last semicolon only when at least one character follows and all that follow are
// digits: "A.BIN;1" gives "A.BIN", while "A.BIN;" and "A.BIN;x" come back whole. The result points
// into the caller's text.
std::string_view withoutVersion(std::string_view name)
{
    const std::size_t semicolon = name.rfind(';');
    if (semicolon == std::string_view::npos || semicolon + 1 == name.size())
        return name;
    const std::string_view suffix = name.substr(semicolon + 1);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return name;
    return name.substr(0, semicolon);
}

int hostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t hostWrite(int fd, const void* data, std::size_t length) { return ::write(fd, data, length); }
int hostFsync(int fd) { return ::fsync(fd); }
int hostClose(int fd) { return ::close(fd); }
bool hostFreeBytes(const char* path, std::uint64_t& bytes)
{
    struct statvfs st {};
    if (::statvfs(path, &st) != 0)
        return false;
    // f_bavail counts the blocks open to an unprivileged user, in units of f_frsize; the product
    // is formed in 64 bits.
    bytes = std::uint64_t{st.f_bavail} * st.f_frsize;
    return true;
}

} // namespace

const FileOps& hostFileOps()
{
    static const FileOps ops{hostOpen, hostWrite, hostFsync, hostClose, hostFreeBytes};
    return ops;
}

FileOps& fileOps()
{
    // A copy, so that a change made through this reference leaves hostFileOps() intact for
    // restoring the table.
    static FileOps ops = hostFileOps();
    return ops;
}

Fd::~Fd()
{
    // -1 is what a failed open returns and what release leaves behind; in both cases there is
    // nothing to close.
    if (m_fd != -1)
        fileOps().close(m_fd);
}

int Fd::release()
{
    const int fd = m_fd;
    // Cleared before the caller closes the descriptor, so the destructor cannot close the same
    // number again after it has been reused for another file.
    m_fd = -1;
    return fd;
}

TempFiles::~TempFiles()
{
    // An empty path marks a file that keep has taken off the list. Errors of unlink are ignored,
    // since a listed file may never have been created.
    for (const auto& path : m_paths)
        if (!path.empty())
            ::unlink(path.c_str());
}

std::size_t TempFiles::add(std::filesystem::path path)
{
    m_paths.push_back(std::move(path));
    // The index stays valid for the life of the list: entries are cleared, not erased.
    return m_paths.size() - 1;
}

Result writeError(int error)
{
    if (error == EDQUOT || error == ENOSPC)
        return fail(NoSpace, "The destination ran out of free space.");
    return fail(WriteFailed, std::string("Could not write to the destination folder: ") + std::strerror(error));
}

bool readBytes(SectorSource& source, std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out)
{
    // count is in bytes, not sectors. For 3000 bytes two sectors are read into 4096 bytes, and the
    // resize at the end trims them to 3000.
    const std::uint64_t n = sectorsFor(count);
    // Added in 64 bits: a start sector near the 32-bit limit, taken from the image, cannot wrap
    // around and pass the test.
    if (std::uint64_t{first} + n > source.sectorCount())
        return false;
    out.resize(static_cast<std::size_t>(n * kSector));
    for (std::uint64_t i = 0; i < n; ++i)
        if (!source.readSector(static_cast<std::uint32_t>(first + i), out.data() + i * kSector))
            return false;
    out.resize(count);
    return true;
}

Result parseRootDirectory(SectorSource& source, std::vector<IsoEntry>& out)
{
    out.clear();
    std::uint8_t descriptor[kSector];
    // ISO9660 puts its first volume descriptor in sector 16; type 1 with the identifier "CD001" is
    // the primary one, which carries the root directory.
    if (source.sectorCount() <= 16 || !source.readSector(16, descriptor) || descriptor[0] != 1
        || std::memcmp(descriptor + 1, "CD001", 5) != 0)
        return fail(NotADisc, "This disc image has no ISO9660 file system.");
    // The descriptor embeds the root's own directory record at byte 156. It has the layout of the
    // records read below: start sector at 2, length in bytes at 10, flags at 25, name length at
    // 32, name at 33.
    const std::uint8_t* root = descriptor + 156;
    const std::uint32_t rootLength = le32(root + 10);
    // A record has 33 fixed bytes and a name of at least one, hence 34. Flag 2 marks a directory.
    if (root[0] < 34 || !(root[25] & 2) || rootLength < 1 || rootLength > kMaxRootBytes)
        return fail(NotADisc, "The disc image's root directory is invalid.");
    std::vector<std::uint8_t> dir;
    if (!readBytes(source, le32(root + 2), rootLength, dir))
        return fail(Damaged, "The disc image's root directory cannot be read.");

    std::uint32_t at = 0;
    while (at < rootLength) {
        const std::uint32_t length = dir[at];
        if (length == 0) {
            // Records do not cross sector boundaries; a zero length means that the rest of the
            // sector is padding. From offset 2000 the walk goes on at 2048, and from 2048 at 4096.
            at = (at / kSector + 1) * kSector;
            continue;
        }
        const std::uint8_t* record = dir.data() + at;
        // A corrupt record fails the whole directory: no partial listing is handed out.
        if (length < 34 || std::uint64_t{at} + length > rootLength || std::uint32_t{record[32]} + 33 > length) {
            out.clear();
            return fail(Damaged, "The disc image's root directory is corrupt.");
        }
        const std::uint32_t nameLength = record[32];
        // The one-byte names 0 and 1 stand for the directory itself and its parent, so they are
        // not listed.
        if (!(nameLength == 1 && (record[33] == 0 || record[33] == 1)))
            out.push_back(IsoEntry{std::string(reinterpret_cast<const char*>(record + 33), nameLength),
                                   le32(record + 2), le32(record + 10), (record[25] & 2) != 0});
        // length is at least 34 here, so the walk always moves on and ends.
        at += length;
    }
    return Result{};
}

bool sameName(std::string_view discName, std::string_view name)
{
    // Only the disc's name loses its suffix; `name` is compared as it stands.
    const std::string_view bare = withoutVersion(discName);
    if (bare.size() != name.size())
        return false;
    for (std::size_t i = 0; i < bare.size(); ++i)
        if (lowerAscii(bare[i]) != lowerAscii(name[i]))
            return false;
    return true;
}

// Checks names, sizes, extents and the boot path without hashing file contents; extractSource does
// that while it copies. matched is written on success only and follows the order of profile.files,
// which extractSource needs to pair the two lists by index.
Result probeSource(SectorSource& source, const Profile& profile, std::vector<IsoEntry>* matched)
{
    std::vector<IsoEntry> entries;
    Result result = parseRootDirectory(source, entries);
    if (result.status != Ok)
        return result;
    std::vector<IsoEntry> found;
    for (const ProfileFile& file : profile.files) {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const IsoEntry& e) { return !e.directory && sameName(e.name, file.name); });
        // A missing file or another size means a different disc. Once both agree, an extent past
        // the end of the image means that the right disc was cut short, hence the other status
        // below.
        if (it == entries.end() || it->size != file.size)
            return fail(WrongDisc, kWrongDisc);
        if (std::uint64_t{it->lba} + sectorsFor(it->size) > source.sectorCount())
            return fail(Damaged, "The disc image is incomplete.");
        found.push_back(*it);
    }
    for (std::size_t i = 0; i < profile.files.size(); ++i) {
        // The boot path is tested only when the profile itself lists SYSTEM.CNF.
        if (!sameName(withoutVersion(profile.files[i].name), "system.cnf"))
            continue;
        std::vector<std::uint8_t> content;
        if (found[i].size > kMaxSystemCnf || !readBytes(source, found[i].lba, found[i].size, content))
            return fail(Damaged, "SYSTEM.CNF cannot be read from the disc image.");
        std::string normalised;
        for (std::uint8_t byte : content) {
            // Dropping spaces, line breaks and control bytes makes the layout of the text
            // irrelevant: "BOOT2 = cdrom0:/ABC" becomes "boot2=cdrom0:\abc", the form in which
            // bootPath is kept.
            if (byte < 0x21)
                continue;
            char c = static_cast<char>(byte);
            normalised += c == '/' ? '\\' : lowerAscii(c);
        }
        // A substring search, because the lines now run together and a version suffix may follow
        // the path.
        if (normalised.find("boot2=" + profile.bootPath) == std::string::npos)
            return fail(WrongDisc, kWrongDisc);
    }
    if (matched)
        *matched = std::move(found);
    return Result{};
}

namespace {

// Writes all of `length` bytes, in calls of at most 1 GiB, repeating interrupted calls.
int writeAll(int fd, const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        // write may take less than it was offered; the pointer and length move on by what it took,
        // and the next pass offers the rest. The result is 0 or an errno value.
        const ssize_t n = fileOps().write(fd, data, std::min(length, kWriteSlice));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no error: without this exit the loop could run forever.
        if (n == 0)
            return EIO;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::filesystem::path temporaryPath(const std::filesystem::path& destination, const std::string& name)
{
    // The name is the same in every run, so a later run finds what a killed one left. The file
    // lies in the destination folder itself, which keeps the final rename within one folder.
    return destination / (".quorel-" + name + ".part");
}

} // namespace

// Works in two phases: every file is first written under a temporary name and checked, then all
// are renamed. Any return in between runs the destructors, which close the open file and remove
// the temporary ones. If a rename fails, the files renamed before it stay and the remaining
// temporaries go.
Result extractSource(SectorSource& source, const Profile& profile, const std::filesystem::path& destination,
                     const ProgressCallback& progress)
{
    std::vector<IsoEntry> entries;
    Result result = probeSource(source, profile, &entries);
    if (result.status != Ok)
        return result;
    std::uint64_t total = 0;
    for (const ProfileFile& file : profile.files)
        total += file.size;

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    // The folder's existence decides, not the error of the creation, which is overwritten here.
    if (!std::filesystem::is_directory(destination, ec))
        return fail(WriteFailed, "Could not create the destination folder.");

    // Leftovers of an unpacking that was killed hold space this one needs: they go first.
    for (const ProfileFile& file : profile.files)
        ::unlink(temporaryPath(destination, file.name).c_str());
    std::uint64_t available = 0;
    // When the free space cannot be told, the unpacking goes ahead and a full volume shows up as a
    // write error. The message rounds up: 5000000 bytes plus the margin give 6048576, shown as 7
    // MB.
    if (fileOps().freeBytes(destination.c_str(), available) && available < total + kSpaceMargin)
        return fail(NoSpace, "Not enough free space: " + std::to_string((total + kSpaceMargin + 999999) / 1000000)
                                 + " MB needed.");

    std::vector<std::uint8_t> buffer(std::size_t{kChunkSectors} * kSector, 0);
    Progress state;
    state.bytesTotal = total;
    TempFiles temporary;
    auto report = [&]() { return !progress || progress(state); };

    for (std::size_t i = 0; i < profile.files.size(); ++i) {
        const ProfileFile& file = profile.files[i];
        state.file = file.name;
        // Listed before it is opened, so that a file left half-made by any later return is
        // removed.
        const std::size_t slot = temporary.add(temporaryPath(destination, file.name));
        Fd fd(fileOps().open(temporary[slot].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            return writeError(errno);
        // Reported once before the first chunk too, so the callback learns the new name and can
        // cancel before any data is copied.
        if (!report())
            return fail(Cancelled, "Cancelled.");
        Sha256 digest;
        std::uint64_t sector = entries[i].lba;
        std::uint64_t remaining = file.size;
        while (remaining != 0) {
            const std::uint64_t n = std::min<std::uint64_t>(sectorsFor(remaining), kChunkSectors);
            for (std::uint64_t k = 0; k < n; ++k)
                if (!source.readSector(static_cast<std::uint32_t>(sector + k), buffer.data() + k * kSector))
                    return fail(Damaged, "A read error occurred in the disc image (" + file.name + ").");
            // Whole sectors are read, but only the file's own bytes count: with 5000 bytes
            // remaining, three sectors (6144 bytes) are read and 5000 are hashed and written.
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n * kSector, remaining));
            digest.update(buffer.data(), chunk);
            if (const int error = writeAll(fd.get(), buffer.data(), chunk))
                return writeError(error);
            state.bytesDone += chunk;
            if (!report())
                return fail(Cancelled, "Cancelled.");
            sector += n;
            remaining -= chunk;
        }
        // The digest covers the bytes as they came from the image, so a mismatch points to the
        // image, not to the destination.
        if (digest.finishHex() != file.sha256)
            return fail(Damaged,
                        file.name + " does not match the expected checksum. The disc image is damaged or modified.");
        if (fileOps().fsync(fd.get()) != 0)
            return writeError(errno);
        // Closed by hand because close can still report a write error, which the destructor would
        // ignore.
        if (fileOps().close(fd.release()) != 0)
            return writeError(errno);
    }

    for (std::size_t i = 0; i < profile.files.size(); ++i) {
        if (std::rename(temporary[i].c_str(), (destination / profile.files[i].name).c_str()) != 0)
            return fail(WriteFailed, "Could not finish writing " + profile.files[i].name + ".");
        // The temporary name no longer exists; the list must forget it.
        temporary.keep(i);
    }
    // The new names reach storage with the folder.
    Fd folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Done as far as possible: the files are complete by now, so a failure here does not change
    // the result.
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return Result{};
}

} // namespace detail

Result probeKv4Usa(const std::filesystem::path& path)
{
    try {
        Result result;
        auto source = detail::openImage(path, result);
        if (!source)
            return result;
        return detail::probeSource(*source, detail::kv4UsaProfile());
    } catch (...) {
        // No exception leaves this function; whatever the opener or the probe throws becomes a
        // result.
        return Result{Damaged, "An unexpected error occurred while reading the disc image."};
    }
}

Result extractKv4Usa(const std::filesystem::path& path, const std::filesystem::path& destination,
                     const ProgressCallback& progress)
{
    try {
        Result result;
        auto source = detail::openImage(path, result);
        if (!source)
            return result;
        return detail::extractSource(*source, detail::kv4UsaProfile(), destination, progress);
    } catch (...) {
        // Also takes in what the digest or the caller's progress callback throws. The temporary
        // files are removed as the stack unwinds.
        return Result{Damaged, "An unexpected error occurred while reading the disc image."};
    }
}

std::uint64_t requiredBytes()
{
    std::uint64_t total = 0;
    // Saturates instead of wrapping: once the sum would pass the 64-bit maximum it stays at that
    // maximum, so an oversized entry cannot make the total look small.
    for (const detail::ProfileFile& file : detail::kv4UsaProfile().files)
        total = file.size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + file.size;
    return total;
}

bool profileKnown()
{
    const std::vector<detail::ProfileFile>& files = detail::kv4UsaProfile().files;
    // all_of is true for an empty list, hence the separate test. An entry counts when its digest
    // has 64 characters and its size is below the type's maximum; the characters themselves are
    // not examined.
    return !files.empty() && std::all_of(files.begin(), files.end(), [](const detail::ProfileFile& f) {
        return f.sha256.size() == 64 && f.size != std::numeric_limits<std::uint64_t>::max();
    });
}

} // namespace quorel::disc
