// Guest file descriptors on host files, and the translation of console device paths into host paths
// under the runtime's device roots. A VAG sound file read through a descriptor is handed to the audio
// back end when the descriptor is closed.
#include "runtime/syscalls/ps2_file_io.h"

#include "runtime/ps2_runtime.h"
#include "runtime/ps2_io_paths.h"
#include "sound/ps2_audio_backend.h"
#include "runtime/stubs/ps2_host_paths.h"
#include "runtime/stubs/ps2_stubs.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/types.h>
#include <vector>

namespace fs = std::filesystem;
using ps2_syscalls::detail::setReturn;

namespace {

// Counts bytes for one descriptor and is inclusive: a capture of exactly 16 MiB is still kept.
constexpr std::size_t kVagCaptureLimit = 0x1000000;

// What has been read through one descriptor since a read whose data began with a VAG magic. That
// need not be the first read of the file; later reads are appended in call order, whatever buffer
// they went to.
struct VagAccumEntry {
    std::vector<std::uint8_t> bytes;
    // Guest buffer of the read that started the capture; later reads leave it alone.
    std::uint32_t address = 0;
    bool full = false; // a read did not fit: nothing after it is captured, so the bytes keep no hole
};

// Keyed by guest descriptor and guarded by g_vagAccumMutex. fioRead creates and fills an entry,
// fioClose removes it.
std::unordered_map<int, VagAccumEntry> g_vagAccum;
std::mutex g_vagAccumMutex;
int g_nextFd = 3; // guarded by g_fd_mutex

// Changes ASCII letters only, byte for byte and whatever the locale, so the copy is as long as the
// input and a prefix length found in it also fits the original.
std::string lowerCopy(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// The error_code overload keeps an unreadable working directory from throwing; the fallback then
// comes back as given. Passing "" lets a caller tell that failure apart.
std::string workingDirectoryOr(const char* fallback)
{
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    return ec ? std::string(fallback) : current.lexically_normal().string();
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// root joined with a console path's rest: backslashes become slashes, an ISO version suffix (";"
// and digits) goes, and the components are folded so that ".." never climbs above root. Then the
// result must still be inside root once links are followed.
std::string joinUnderRoot(const std::string& root, std::string rel)
{
    for (char& c : rel)
        if (c == '\\')
            c = '/';
    // Only the first semicolon counts, and digits must follow it to the very end: "A.BIN;1"
    // becomes "A.BIN", while "A;" and "A;1/B" stay as they are.
    const std::size_t semicolon = rel.find(';');
    if (semicolon != std::string::npos && semicolon + 1 < rel.size()
        && rel.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        rel.erase(semicolon);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive so that the text after the last slash is taken even when empty. For
    // "a/" the passes see "a" and then "", which is dropped, and start becomes 3, past the size of
    // 2.
    while (start <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', start), rel.size());
        const std::string part = rel.substr(start, end - start);
        if (part == "..") {
            // With nothing left to pop, ".." is simply dropped: "../../a/../b" ends as "b" under
            // root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    fs::path result(root);
    // No component holds a slash, so on a POSIX host none is absolute and /= cannot replace the
    // root.
    for (const std::string& part : parts)
        result /= part;
    result = result.lexically_normal();
    // Folding the text cannot see where a link leads, hence this second test. A refused path comes
    // back empty, which fioOpen turns into -1.
    if (!ps2_stubs::hostPathStaysInside(result, root))
        return {};
    return result.string();
}

// Reads four bytes without a length, so callers check the size first. Both byte orders of the
// magic are accepted.
bool isVagMagic(const std::uint8_t* bytes)
{
    return std::memcmp(bytes, "VAGp", 4) == 0 || std::memcmp(bytes, "pGAV", 4) == 0;
}

// Keeps the low 32 bits of the register. Descriptors and offsets are cast to signed by the
// callers, so 0xFFFFFFFF arrives as -1.
std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

} // namespace

// The first root that is set wins, then the working directory, then ".", so callers do not get an
// empty root.
std::string getConfiguredCdRoot()
{
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    if (!paths.cdRoot.empty())
        return paths.cdRoot;
    if (!paths.elfDirectory.empty())
        return paths.elfDirectory;
    return workingDirectoryOr(".");
}

// Devices are matched in the lowered copy but the rest is cut from the original, so file names
// keep their case: "CDROM0:\DATA\A.BIN;1" becomes DATA/A.BIN under the CD root. Null, an empty
// path and a path refused by joinUnderRoot all give an empty string.
std::string translatePs2Path(const char* path)
{
    if (!path || !*path)
        return {};
    const std::string given(path);
    const std::string lowered = lowerCopy(given);
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    std::string root;
    std::size_t prefix = 0;
    // Other unit numbers, such as "host1:" or "mc1:", match no branch and keep their device text
    // as a name under the CD root.
    if (startsWith(lowered, "host0:") || startsWith(lowered, "host:")) {
        prefix = startsWith(lowered, "host0:") ? 6 : 5;
        root = !paths.hostRoot.empty()       ? paths.hostRoot
               : !paths.elfDirectory.empty() ? paths.elfDirectory
                                             : workingDirectoryOr(".");
    } else if (startsWith(lowered, "cdrom0:") || startsWith(lowered, "cdrom:")) {
        prefix = startsWith(lowered, "cdrom0:") ? 7 : 6;
        root = getConfiguredCdRoot();
    } else if (startsWith(lowered, "mc0:")) {
        prefix = 4;
        if (!paths.memoryCardRoot.empty()) {
            root = paths.memoryCardRoot;
        } else if (!paths.elfDirectory.empty()) {
            root = (fs::path(paths.elfDirectory) / "mc0").string();
        } else {
            // An empty answer means the working directory is unknown; the card root is then the
            // relative "mc0".
            const std::string current = workingDirectoryOr("");
            root = current.empty() ? std::string("mc0") : (fs::path(current) / "mc0").lexically_normal().string();
        }
    } else {
        // No known device: under the CD root, a drive-letter form ("c:\x") included, which must not
        // reach the working directory.
        return joinUnderRoot(getConfiguredCdRoot(), given);
    }
    return joinUnderRoot(root, given.substr(prefix));
}

namespace ps2_syscalls {

// The lock covers the lookup only. The caller borrows the stream, which stays usable until
// fioClose closes it.
std::FILE* getHostFile(int fd)
{
    std::lock_guard<std::mutex> lock(g_fd_mutex);
    const auto it = g_fileDescriptors.find(fd);
    return it == g_fileDescriptors.end() ? nullptr : it->second;
}

void fioOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t address = arg(ctx, 4);
    const std::uint32_t flags = arg(ctx, 5);
    // The path runs to its NUL or to the end of the memory region it starts in, never shorter: a path
    // cut early names another file.
    const std::uint32_t limit = guestRoom(rdram, address);
    if (limit == 0) {
        std::cerr << "fioOpen error: Invalid path address" << std::endl;
        setReturn(ctx, -1);
        return;
    }
    const std::string path = readPs2CStringBounded(rdram, nullptr, address, limit);
    const std::string host = translatePs2Path(path.c_str());
    if (host.empty()) {
        std::cerr << "fioOpen error: Failed to translate path '" << boundedForLog(path) << "'" << std::endl;
        setReturn(ctx, -1);
        return;
    }
    // Low bits 0 give "rb" whatever else is set. Otherwise 0x602 truncates or creates, 0x202
    // creates but keeps old content and writes at the end, and plain 2 needs a file that exists.
    const char* mode = "r+b";
    if ((flags & 3u) == 0)
        mode = "rb";
    else if ((flags & 0x200u) && (flags & 0x400u))
        mode = "w+b";
    else if (flags & 0x200u)
        mode = "a+b";
    std::FILE* file = std::fopen(host.c_str(), mode);
    if (!file) {
        // Copied first, because the stream output may change errno before strerror reads it.
        const int error = errno;
        std::cerr << "fioOpen error: fopen failed for '" << boundedForLog(host) << "': " << std::strerror(error)
                  << std::endl;
        setReturn(ctx, -1);
        return;
    }
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(g_fd_mutex);
        // Numbers are handed out upwards from 3 and not reused after a close. Once INT_MAX is
        // given, the counter turns negative and later opens leave fd at -1.
        if (g_nextFd > 0) {
            fd = g_nextFd;
            g_nextFd = fd == INT_MAX ? INT_MIN : fd + 1; // past the largest: no descriptor is left
            g_fileDescriptors[fd] = file;
        }
    }
    if (fd < 0) {
        std::cerr << "fioOpen error: Failed to allocate PS2 file descriptor" << std::endl;
        // The stream never entered the map, so no later fioClose could reach it.
        std::fclose(file);
        setReturn(ctx, -1);
        return;
    }
    setReturn(ctx, fd);
}

void fioClose(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    std::FILE* file = getHostFile(fd);
    if (!file) {
        std::cerr << "fioClose warning: Invalid PS2 file descriptor " << fd << std::endl;
        setReturn(ctx, -1);
        return;
    }
    // fclose writes out buffered data, so a failed late write shows up here as -1. The descriptor
    // goes away in either case, since the stream is gone.
    const bool closed = std::fclose(file) == 0;
    {
        std::lock_guard<std::mutex> lock(g_fd_mutex);
        g_fileDescriptors.erase(fd);
    }
    {
        std::lock_guard<std::mutex> lock(g_vagAccumMutex);
        const auto it = g_vagAccum.find(fd);
        if (it != g_vagAccum.end()) {
            const VagAccumEntry& capture = it->second;
            // A capture that filled up midway is handed over with the bytes it has; one whose
            // first read was too big is empty and fails the size test. The call runs under
            // g_vagAccumMutex, so the audio side must not come back into fioRead or fioClose on
            // this thread.
            if (capture.bytes.size() >= 48 && isVagMagic(capture.bytes.data()) && runtime)
                runtime->audio.onVagTransferFromBuffer(
                    capture.bytes.data(), static_cast<std::uint32_t>(capture.bytes.size()), capture.address);
            g_vagAccum.erase(it);
        }
    }
    setReturn(ctx, closed ? 0 : -1);
}

void fioRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    const std::uint32_t buffer = arg(ctx, 5);
    const std::uint32_t count = arg(ctx, 6);
    std::uint8_t* host = getMemRange(rdram, buffer, count);
    if (!host) {
        std::cerr << "fioRead error: Invalid buffer address for fd " << fd << std::endl;
        setReturn(ctx, -1);
        return;
    }
    // Looked up before the zero-count shortcut, so an empty read on an unknown descriptor still
    // returns -1.
    std::FILE* file = getHostFile(fd);
    if (!file) {
        std::cerr << "fioRead error: Invalid file descriptor " << fd << std::endl;
        setReturn(ctx, -1);
        return;
    }
    if (count == 0) {
        setReturn(ctx, 0);
        return;
    }
    std::size_t got = 0;
    {
        // fioWrite takes the same mutex, so one transfer runs at a time across all descriptors.
        std::lock_guard<std::mutex> lock(g_sys_fd_mutex);
        got = std::fread(host, 1, count, file);
        // A short count without the error flag is the end of the file and is returned as it is, 0
        // included. After a real error the flag is cleared so a later read starts afresh, and the
        // capture gets nothing.
        if (got < count && std::ferror(file)) {
            const int error = errno;
            std::cerr << "fioRead error: fread failed for fd " << fd << ": " << std::strerror(error) << std::endl;
            std::clearerr(file);
            setReturn(ctx, -1);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_vagAccumMutex);
        const auto it = g_vagAccum.find(fd);
        if (it != g_vagAccum.end()) {
            VagAccumEntry& capture = it->second;
            // With 0xFFFFF0 bytes held, a read of 0x20 would reach 0x1000010, so the capture is
            // marked full. A following read of 4 bytes would fit but is refused too.
            if (!capture.full && capture.bytes.size() + got <= kVagCaptureLimit)
                capture.bytes.insert(capture.bytes.end(), host, host + got);
            else
                capture.full = true;
        } else if (got >= 4 && isVagMagic(host)) {
            // The entry is made even when this read is over the limit; being full, it keeps later
            // reads of the descriptor from starting another capture.
            VagAccumEntry& capture = g_vagAccum[fd];
            capture.address = buffer;
            if (got <= kVagCaptureLimit)
                capture.bytes.assign(host, host + got);
            else
                capture.full = true;
        }
    }
    setReturn(ctx, static_cast<std::int32_t>(got));
}

void fioWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    const std::uint32_t buffer = arg(ctx, 5);
    const std::uint32_t count = arg(ctx, 6);
    const std::uint8_t* host = getMemRange(rdram, buffer, count);
    // One null stands for both a bad buffer and an unknown descriptor.
    std::FILE* file = host ? getHostFile(fd) : nullptr;
    if (!file) {
        setReturn(ctx, -1);
        return;
    }
    if (count == 0) {
        setReturn(ctx, 0);
        return;
    }
    std::lock_guard<std::mutex> lock(g_sys_fd_mutex);
    const std::size_t put = std::fwrite(host, 1, count, file);
    // As in fioRead, a short count counts as failure only when the stream reports an error;
    // otherwise the partial count is returned.
    if (put < count && std::ferror(file)) {
        std::clearerr(file);
        setReturn(ctx, -1);
        return;
    }
    setReturn(ctx, static_cast<std::int32_t>(put));
}

void fioLseek(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    const std::int32_t offset = static_cast<std::int32_t>(arg(ctx, 5));
    const std::uint32_t whence = arg(ctx, 6);
    std::FILE* file = getHostFile(fd);
    if (!file) {
        std::cerr << "fioLseek error: Invalid file descriptor " << fd << std::endl;
        setReturn(ctx, -1);
        return;
    }
    // The value is unsigned, so a negative whence is refused here as well.
    if (whence > 2) {
        std::cerr << "fioLseek error: Invalid whence value " << whence << " for fd " << fd << std::endl;
        setReturn(ctx, -1);
        return;
    }
    const int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    // The offset is signed: 0xFFFFFFFC in the register moves four bytes back.
    if (::fseeko(file, static_cast<off_t>(offset), origin) != 0) {
        const int error = errno;
        std::cerr << "fioLseek error: fseek failed for fd " << fd << ": " << std::strerror(error) << std::endl;
        setReturn(ctx, -1);
        return;
    }
    const off_t position = ::ftello(file);
    if (position < 0) {
        const int error = errno;
        std::cerr << "fioLseek error: ftell failed after fseek for fd " << fd << ": " << std::strerror(error)
                  << std::endl;
        setReturn(ctx, -1);
        return;
    }
    // Positions up to 0xFFFFFFFF are returned as their 32-bit pattern, so 0x80000000 reaches the
    // guest as a negative int. Beyond that the answer is -1, although the stream has already
    // moved.
    if (static_cast<std::uint64_t>(position) >= 0x100000000ull) {
        std::cerr << "fioLseek warning: New position exceeds 32-bit for fd " << fd << std::endl;
        setReturn(ctx, -1);
        return;
    }
    setReturn(ctx, static_cast<std::int32_t>(static_cast<std::uint32_t>(position)));
}

} // namespace ps2_syscalls
