// The SDK memory-card library on host folders: one folder per card port mirrors the card's tree. Every
// command does its whole work at once and records its result for the next sceMcSync; every change goes
// through the save journal first, and nothing reaches outside the card folders.
#include "runtime/stubs/ps2_host_paths.h"
#include "runtime/stubs/ps2_memory_card.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/ps2_r5900_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_io_paths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ps2_stubs {

// The commands hold this around their work on the state below. Functions with the Locked suffix
// expect the caller to hold it and must not take it again, since std::mutex is not recursive.
std::mutex g_mcMutex;
McPortState g_mcPorts[2];
// One slot, not a queue: a second command issued before sceMcSync replaces the first one's result.
McLastCommand g_mcLastCommand;
// Keyed by the handle given to the guest. The map owns the host streams, so an entry has to go
// through closeHandleLocked before it is erased.
std::unordered_map<int, McOpenFile> g_mcOpenFiles;
// Where the search for a free handle starts. It moves past each number handed out, so a handle
// just closed is not given straight to the next file, and a stale one fails instead of reaching
// another file.
int g_mcNextFd = 1;
Gate8McJournal g_mcJournal;

namespace {

constexpr int kMaxOpenFiles = 32;

// These numbers are not dispatched on here. They are recorded with the result, passed to the
// journal's commit check and handed back to the guest by sceMcSync.
constexpr int kCmdGetInfo = 0x01;
constexpr int kCmdOpen = 0x02;
constexpr int kCmdClose = 0x03;
constexpr int kCmdSeek = 0x04;
constexpr int kCmdRead = 0x05;
constexpr int kCmdWrite = 0x06;
constexpr int kCmdFlush = 0x0A;
constexpr int kCmdMkdir = 0x0B;
constexpr int kCmdChdir = 0x0C;
constexpr int kCmdGetDir = 0x0D;
constexpr int kCmdSetFileInfo = 0x0E;
constexpr int kCmdDelete = 0x0F;
constexpr int kCmdFormat = 0x10;
constexpr int kCmdUnformat = 0x11;
constexpr int kCmdRename = 0x13;

// These sit above the access mode in the low two bits, so 0x0202 is write access plus create.
constexpr unsigned kOpenAppend = 0x0100;
constexpr unsigned kOpenCreate = 0x0200;
constexpr unsigned kOpenTruncate = 0x0400;

std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

void setResult(R5900Context* ctx, std::int32_t value)
{
    // The value is sign-extended to 64 bits, so -4 is stored as 0xFFFFFFFFFFFFFFFC and still
    // compares as negative in a guest test of the whole register.
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

void writeGuestWord(std::uint8_t* rdram, std::uint32_t address, std::int32_t value)
{
    // Output pointers are optional: a zero address is skipped, and so is one that getMemRange
    // cannot map. The copy by memcpy asks no alignment of the guest address.
    if (address == 0)
        return;
    if (std::uint8_t* host = getMemRange(rdram, address, 4))
        std::memcpy(host, &value, 4);
}

bool traceOn()
{
    // Read once, at the first recorded command; later changes to the variable have no effect. The
    // first character decides, so "10" switches tracing on as well.
    static const bool on = [] {
        const char* value = jxo::env::text("JXO_GATE8_MC_TRACE");
        return value != nullptr && value[0] == '1';
    }();
    return on;
}

// A port the commands may use: 0 or 1 with slot 0, whose card folder the start-up rollback (run
// first, here, so that its verdict is known) has not refused.
bool validPortSlot(int port, int slot)
{
    // The range test has to come first, because port is used below as an index into a two-element
    // array.
    if (port < 0 || port > 1 || slot != 0)
        return false;
    gate8McJournalRecoverOnce();
    return !g_mcJournal.cardRefused[port];
}

// Each recorded command ends here, whether it succeeded or failed, while still holding the lock.
// The result is stored before the journal's commit check runs for that command.
void setMcCommandResultLocked(int command, int result)
{
    g_mcLastCommand = {command, result};
    gate8McJournalCommitCheckLocked(command);
    if (traceOn())
        std::fprintf(stderr, "[gate8-mc] cmd=0x%02x result=%d\n", command, result);
}

// A second close is harmless: with the stream already null it returns and leaves *failed
// untouched. The map entry stays, so erasing it is the caller's part.
void closeHandleLocked(McOpenFile& open, bool* failed = nullptr)
{
    if (!open.file)
        return;
    // The pointer leaves the set before fclose, because afterwards it is invalid and a later fopen
    // may return the same address for a stream that is only read.
    g_mcJournal.openWriters.erase(open.file);
    const int rc = std::fclose(open.file);
    if (failed)
        *failed = rc != 0;
    open.file = nullptr;
}

// Shared by sceMcInit and sceMcEnd: closes every handle, restarts the numbering, forgets the last
// result and returns both ports to the root directory. Only initialisation also marks the cards
// formatted.
void resetUnitLocked(bool resetFormatted)
{
    for (auto& [fd, open] : g_mcOpenFiles) {
        (void)fd;
        closeHandleLocked(open);
    }
    g_mcOpenFiles.clear();
    g_mcNextFd = 1;
    g_mcLastCommand = {0, 0};
    for (McPortState& port : g_mcPorts) {
        port.currentDir = "/";
        if (resetFormatted)
            port.formatted = true;
    }
}

// A host path that the card's commands may act on: it leads into the port's card folder with every
// link on it followed.
bool insideCard(int port, const fs::path& host) { return hostPathStaysInside(host, getMcRootPath(port)); }

// Nothing is returned when the folder cannot be made or the step is refused; callers notice
// through their own directory checks or through the host call that follows.
void ensureCardFolder(int port)
{
    const fs::path root = getMcRootPath(port);
    std::error_code ec;
    if (fs::exists(root, ec))
        return;
    if (mcFsStep(McFsStep::CardCreate, root))
        fs::create_directories(root, ec);
}

// fs::status follows links, so a dangling link counts as missing. An entry whose status cannot be
// read counts as missing too.
bool hostEntryExists(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

bool isDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec) && !ec;
}

bool isRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// Null when the file cannot be opened; `refused` tells a change the journal could not record (or
// that the observer failed) from a host open that failed.
std::FILE* openMcHostFile(const fs::path& host, unsigned flags, bool* refused = nullptr)
{
    // Access 2 writes, 3 reads and writes, and any other value opens read-only, in which case the
    // append and truncate flags have no effect.
    const unsigned access = flags & 3u;
    const bool append = (flags & kOpenAppend) != 0;
    const bool truncate = (flags & kOpenTruncate) != 0;
    const bool present = hostEntryExists(host);
    const char* mode = "rb";
    if (access == 3) {
        if (append)
            mode = present ? "a+b" : "w+b";
        else
            mode = (present && !truncate) ? "r+b" : "w+b";
    } else if (access == 2) {
        // "wb" empties an existing file, so a write without truncate uses "r+b" to keep its
        // contents. On an existing file, flags 0x0202 give "r+b" and 0x0602 give "wb"; on a
        // missing one both give "wb".
        if (append)
            mode = present ? "ab" : "wb";
        else
            mode = (present && !truncate) ? "r+b" : "wb";
    }
    const bool writer = std::strcmp(mode, "rb") != 0;
    if (writer) {
        // This has to precede fopen, because opening with a "w" mode already creates or empties
        // the file, and after that there is no earlier state left to record.
        if (!gate8McJournalBefore(host) || !mcFsStep(McFsStep::CardOpen, host)) {
            if (refused)
                *refused = true;
            return nullptr;
        }
    }
    std::FILE* file = std::fopen(host.c_str(), mode);
    // The set holds the streams that can write. Whoever closes such a stream must remove it:
    // closeHandleLocked normally, sceMcOpen when no handle could be given.
    if (file && writer)
        g_mcJournal.openWriters.insert(file);
    return file;
}

// Gives the stream a handle of 1 or more, or returns -7. On -7 the stream still belongs to the
// caller, who must close it.
int allocateMcFdLocked(std::FILE* file, int port, const fs::path& host)
{
    if (g_mcOpenFiles.size() >= static_cast<std::size_t>(kMaxOpenFiles))
        return -7;
    int candidate = g_mcNextFd < 1 ? 1 : g_mcNextFd;
    // Probes upwards past handles in use: with the next number at 3 and 3 still open, it returns 4
    // and leaves 5 for next time. Fewer than 32 entries can be in the way, so the 65536 limit is a
    // backstop.
    for (int tried = 0; g_mcOpenFiles.count(candidate) != 0; ++tried) {
        if (tried >= 65536) {
            g_mcNextFd = candidate + 1;
            return -7;
        }
        ++candidate;
    }
    g_mcNextFd = candidate + 1;
    g_mcOpenFiles.emplace(candidate, McOpenFile{file, port, host});
    return candidate;
}

// The pointer stays good until the entry is erased, so it must not be kept once the lock is
// released.
McOpenFile* findOpenLocked(int fd)
{
    auto it = g_mcOpenFiles.find(fd);
    if (it == g_mcOpenFiles.end() || !it->second.file)
        return nullptr;
    return &it->second;
}

// Changes A to Z alone and leaves other bytes as they are, so the outcome does not depend on the
// host locale.
std::string lowerAscii(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

struct ListedEntry {
    std::string name;
    fs::path path;
    // Noted while iterating, because the fs::status call made later follows the link and would no
    // longer show that there was one.
    bool symlink = false;
};

// Splits the name into a folder and a pattern, builds every matching record in host memory, then
// copies as many as fit to the guest at once. Returns the number of records, -4 for an unusable
// folder, or -5 when the folder or the guest table cannot be accessed.
int listDirectoryLocked(int port, const std::string& name, std::int32_t maximum, std::uint32_t table,
                        std::uint8_t* rdram, PS2Runtime* runtime)
{
    ensureCardFolder(port);
    const std::string normalised = normalizeGuestMcPathLocked(port, name.empty() ? std::string(".") : name);
    // The normalised path starts with "/". Without removing it, card / folderPart would drop the
    // card folder, since joining an absolute path replaces the left side.
    const std::string relative = normalised.substr(1);
    const fs::path relativePath(relative);
    fs::path folderPart;
    std::string pattern;
    if (normalised.find_first_of("*?") != std::string::npos) {
        folderPart = relativePath.parent_path();
        pattern = relativePath.filename().string();
    } else if (isDirectory(guestMcPathToHostPath(port, normalised))) {
        folderPart = relativePath;
        pattern = "*";
    } else {
        folderPart = relativePath.parent_path();
        pattern = relativePath.filename().string();
    }
    if (pattern.empty())
        pattern = "*";
    const fs::path card = getMcRootPath(port);
    const fs::path folder = (folderPart.empty() ? card : card / folderPart).lexically_normal();
    // The folder itself may be a link, so being a directory is not enough: its real place must
    // also be in the card.
    if (!isDirectory(folder) || !insideCard(port, folder))
        return -4;

    // Leaving by exception releases the lock through lock_guard, but sceMcGetDir then records no
    // result, so sceMcSync would still report the command before it.
    if (!runtime || !runtime->guestRtc)
        throw std::logic_error("Gate3 workload RTC identity is not bound");
    // One stamp, taken from the guest clock, serves all the records. Host file times are not read,
    // so the same virtual time gives the same stamps on any host.
    const long seconds = static_cast<long>(runtime->guestRtc->LocalSeconds(runtime->virtualCycles));

    std::vector<SceMcTblGetDir> records;
    // Directory iterators leave out these two entries, so they are added by hand when the pattern
    // accepts them: "*" lists both, "B*" neither. They stand ahead of the sorted names.
    for (const char* dot : {".", ".."}) {
        if (mcNameMatches(dot, pattern)) {
            SceMcTblGetDir record;
            fillMcDirTableEntry(record, dot, true, 0, seconds);
            records.push_back(record);
        }
    }

    std::vector<ListedEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return -5;
    for (const fs::directory_iterator end; it != end;) {
        std::error_code kindError;
        entries.push_back({it->path().filename().string(), it->path(), it->is_symlink(kindError)});
        // A failed increment turns the iterator into the end iterator. Without the throw the loop
        // would simply stop, and a partial listing would pass for a complete one.
        it.increment(ec);
        if (ec)
            throw fs::filesystem_error("card folder listing", folder, ec);
    }
    // Host iteration order is unspecified, so the entries are sorted to give the guest a
    // repeatable list. Case is ignored first; the exact comparison then settles names differing
    // only in case, putting "A.dat" before "a.dat".
    std::sort(entries.begin(), entries.end(), [](const ListedEntry& a, const ListedEntry& b) {
        const std::string la = lowerAscii(a.name);
        const std::string lb = lowerAscii(b.name);
        if (la != lb)
            return la < lb;
        return a.name < b.name;
    });
    for (const ListedEntry& entry : entries) {
        if (!mcNameMatches(entry.name, pattern))
            continue;
        // A link that leads out of the card is shown as an entry whose size cannot be read.
        const bool leadsOut = entry.symlink && !insideCard(port, entry.path);
        std::error_code statusError;
        const bool directory = !leadsOut && fs::is_directory(fs::status(entry.path, statusError));
        // This value also remains when file_size fails, for example on an entry that is not a
        // regular file.
        unsigned size = 0xFFFFFFFFu;
        if (!directory && !leadsOut) {
            std::error_code sizeError;
            const std::uintmax_t bytes = fs::file_size(entry.path, sizeError);
            if (!sizeError)
                size = static_cast<unsigned>(bytes);
        }
        SceMcTblGetDir record;
        fillMcDirTableEntry(record, entry.name, directory, size, seconds);
        records.push_back(record);
    }

    // Records beyond the maximum are dropped: 8 matches with a maximum of 5 return 5, and a
    // maximum of zero or less returns 0. With a null table the count is still returned, but
    // nothing is written.
    const std::size_t count =
        maximum <= 0 ? 0 : std::min<std::size_t>(records.size(), static_cast<std::size_t>(maximum));
    if (count != 0 && table != 0) {
        std::uint8_t* host = getMemRange(rdram, table, static_cast<std::uint64_t>(count) * sizeof(SceMcTblGetDir));
        if (!host)
            return -5;
        std::memcpy(host, records.data(), count * sizeof(SceMcTblGetDir));
    }
    return static_cast<int>(count);
}

// Commands that take a port and slot: -4 for a bad one, -2 for an unformatted card (unless told not to
// check), else 1 to go on.
int checkPortLocked(int port, int slot, bool checkFormatted = true)
{
    if (!validPortSlot(port, slot))
        return -4;
    if (checkFormatted && !g_mcPorts[port].formatted)
        return -2;
    // This 1 is just a go-ahead, and callers replace it before recording. A recorded 1 from
    // sceMcOpen is therefore a real handle.
    return 1;
}

// Serves both format and unformat, which differ only in the flag left behind. If a step fails, the
// port keeps its formatted flag and current directory, but its handles have already been closed.
int formatLocked(int port, bool formatted)
{
    // Handles on this port are closed before their files are removed; those of the other port stay
    // open. Erasing returns the next iterator, so the loop advances by hand only when it keeps an
    // entry.
    for (auto it = g_mcOpenFiles.begin(); it != g_mcOpenFiles.end();) {
        if (it->second.port == port) {
            closeHandleLocked(it->second);
            it = g_mcOpenFiles.erase(it);
        } else {
            ++it;
        }
    }
    const fs::path root = getMcRootPath(port);
    if (!gate8McJournalBefore(root))
        return -4;
    // A card that could not be emptied is not formatted: the failure is reported, not hidden.
    std::error_code ec;
    if (!mcFsStep(McFsStep::CardClear, root))
        return -4;
    fs::remove_all(root, ec);
    if (ec)
        return -4;
    if (!mcFsStep(McFsStep::CardCreate, root))
        return -4;
    fs::create_directories(root, ec);
    if (ec || !isDirectory(root))
        return -4;
    // The folder that was current went with the old contents, so the port returns to the root.
    g_mcPorts[port].currentDir = "/";
    g_mcPorts[port].formatted = formatted;
    return 0;
}

} // namespace

// ---- Card folders and guest paths ----

fs::path getMcRootPath(int port)
{
    // Run on every request for a folder, so a command cannot get a card path before the start-up
    // rollback has been through.
    gate8McJournalRecoverOnce();
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    fs::path start;
    // The configured folder wins, then "mc0" beside the program, then "mc0" in the working
    // directory. If even that directory cannot be read, the path stays relative.
    if (!paths.memoryCardRoot.empty()) {
        start = paths.memoryCardRoot;
    } else if (!paths.elfDirectory.empty()) {
        start = fs::path(paths.elfDirectory) / "mc0";
    } else {
        std::error_code ec;
        const fs::path current = fs::current_path(ec);
        start = ec ? fs::path("mc0") : current / "mc0";
    }
    // A trailing separator names the same folder; kept, it would make port 1's folder a folder of
    // card 0 (which a format of card 0 would then sweep away).
    fs::path port0 = start.lexically_normal();
    // The file-system root has an empty filename too, but no relative part. It is left alone here
    // and handled by the last return.
    if (port0.filename().empty() && port0.has_relative_path())
        port0 = port0.parent_path();
    if (port == 0)
        return port0;
    const std::string name = port0.filename().string();
    // Port 1 gets a sibling folder: "/saves/mc0" leads to "/saves/mc1", and "/saves/cards" to
    // "/saves/cards_slot1". The test ignores case, so "MC0" is also paired with "mc1".
    if (lowerAscii(name) == "mc0")
        return (port0.parent_path() / "mc1").lexically_normal();
    if (!name.empty())
        return (port0.parent_path() / (name + "_slot1")).lexically_normal();
    return (port0 / "mc1").lexically_normal(); // the file-system root itself
}

// Both kinds of slash separate, and empty pieces vanish, so "/a//b/" gives "a" and "b".
std::vector<std::string> splitMcPathComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next part.
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// Returns a path that starts with "/" and has no ".", ".." or trailing slash. With the current
// directory "/SAVE", "mc0:../X/./y" starts from SAVE, drops it at "..", then adds X and y to give
// "/X/y".
std::string normalizeGuestMcPathLocked(int port, std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    // The prefix is removed without looking at its digit: the port argument alone selects the
    // card. What follows may still be relative, so "mc0:" by itself means the current directory.
    const std::string prefix = lowerAscii(path.substr(0, 4));
    if (prefix == "mc0:" || prefix == "mc1:")
        path.erase(0, 4);
    std::vector<std::string> working;
    if (path.empty() || path[0] != '/')
        working = splitMcPathComponents(g_mcPorts[port == 0 ? 0 : 1].currentDir);
    for (std::string& part : splitMcPathComponents(path)) {
        if (part == ".")
            continue;
        if (part == "..") {
            // At the root there is nothing left to remove, so extra ".." parts are ignored and the
            // path cannot climb above the card.
            if (!working.empty())
                working.pop_back();
            continue;
        }
        working.push_back(std::move(part));
    }
    std::string result = "/";
    for (std::size_t i = 0; i < working.size(); ++i) {
        if (i)
            result += '/';
        result += working[i];
    }
    return result;
}

// Expects the output of normalizeGuestMcPathLocked. This is text work only and does not look at
// links, which is why callers also ask insideCard.
fs::path guestMcPathToHostPath(int port, const std::string& normalised)
{
    const fs::path root = getMcRootPath(port);
    if (normalised.size() <= 1)
        return root.lexically_normal();
    return (root / normalised.substr(1)).lexically_normal();
}

// ---- The directory listing's record ----

void fillMcDirTableEntry(SceMcTblGetDir& record, const std::string& name, bool isDirectory, unsigned size, long seconds)
{
    // Clearing first means that bytes not set below, such as the tail of the name, reach the guest
    // as zeros. The time fields also stay zero when the conversion fails.
    std::memset(&record, 0, sizeof record);
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&when, &calendar) != nullptr) {
        for (std::uint8_t* block : {record.created, record.modified}) {
            block[0] = 0;
            block[1] = static_cast<std::uint8_t>(calendar.tm_sec);
            block[2] = static_cast<std::uint8_t>(calendar.tm_min);
            block[3] = static_cast<std::uint8_t>(calendar.tm_hour);
            block[4] = static_cast<std::uint8_t>(calendar.tm_mday);
            block[5] = static_cast<std::uint8_t>(calendar.tm_mon + 1);
            // The year is stored low byte first: 2004 is 0x07D4, so block[6] is 0xD4 and block[7]
            // is 0x07. tm_year counts from 1900 and tm_mon from 0, hence the additions.
            const std::uint16_t year = static_cast<std::uint16_t>(calendar.tm_year + 1900);
            block[6] = static_cast<std::uint8_t>(year & 0xFF);
            block[7] = static_cast<std::uint8_t>(year >> 8);
        }
    }
    // A folder's size is forced to zero here, because the listing passes 0xFFFFFFFF for folders.
    record.size = isDirectory ? 0 : size;
    record.attributes = isDirectory ? 0x80A3 : 0x8093;
    // At most 31 bytes are copied, leaving the last for the terminator. A 40-character host name
    // is listed by its first 31.
    std::memcpy(record.name, name.data(), std::min<std::size_t>(name.size(), 31));
    record.name[31] = '\0';
}

// Case-sensitive matching without recursion. With "B*S" and "BASLUS", the star first takes "A",
// the S after it matches too early, and the star is widened until the final S ends both strings.
bool mcNameMatches(const std::string& name, const std::string& pattern)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembering the latest star is enough: whatever an earlier star could give up by
            // growing, the later one can absorb. On a mismatch the name position moves one further
            // and the pattern resumes after the star.
            starPattern = p;
            starName = n;
            ++p;
        } else if (starPattern != std::string::npos) {
            n = ++starName;
            p = starPattern + 1;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing, so "AB*" accepts "AB".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// ---- Recorded commands ----

void sceMcGetInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // Arguments come from registers 4 upwards in order, so the fifth is in register 8.
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    int type = 0;
    int free = 0;
    int format = 0;
    {
        std::lock_guard<std::mutex> lock(g_mcMutex);
        // A refused port keeps this result, and type, free and format go out as zeros.
        int result = -4;
        if (validPortSlot(port, slot)) {
            const bool formatted = g_mcPorts[port].formatted;
            type = 2;
            // A fixed figure that does not follow the space on the host disk. An unformatted card
            // still reports its type, but no free space.
            free = formatted ? 8192 : 0;
            format = formatted ? 1 : 0;
            result = formatted ? 0 : -2;
        }
        setMcCommandResultLocked(kCmdGetInfo, result);
    }
    writeGuestWord(rdram, arg(ctx, 6), type);
    writeGuestWord(rdram, arg(ctx, 7), free);
    writeGuestWord(rdram, arg(ctx, 8), format);
    // The call itself returns 0 even when the command failed; the outcome is read through
    // sceMcSync. The other recorded commands do the same.
    setResult(ctx, 0);
}

// Records a handle of 1 or more, or a negative code. Every check that can refuse comes before the
// host open, because that open may already create or empty the file.
void sceMcOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string name = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    const unsigned flags = arg(ctx, 7);
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = checkPortLocked(port, slot);
    if (result == 1) {
        const std::string normalised = normalizeGuestMcPathLocked(port, name);
        const fs::path host = guestMcPathToHostPath(port, normalised);
        const bool present = hostEntryExists(host);
        // Only a regular file opens: a folder is no file, and an open of a pipe (or a device) would
        // wait for the other end or reach outside the card.
        if (normalised == "/" || (present && !isRegularFile(host)) || !insideCard(port, host)) {
            result = -5;
        } else if (!present && (flags & kOpenCreate) == 0) {
            result = -4;
        } else if (!isDirectory(host.parent_path())) {
            // Opening with create makes the file but not its folders, so the parent has to exist
            // already.
            result = -4;
        } else if (g_mcOpenFiles.size() >= static_cast<std::size_t>(kMaxOpenFiles)) {
            // Refused before the open: a create or truncate must not reach the card for an open that fails.
            result = -7;
        } else {
            bool refused = false;
            if (std::FILE* file = openMcHostFile(host, flags, &refused)) {
                result = allocateMcFdLocked(file, port, host);
                // No handle means nobody else will close the stream, so it is taken out of the
                // writers and closed here.
                if (result == -7) {
                    g_mcJournal.openWriters.erase(file);
                    std::fclose(file);
                }
            } else {
                // A file that exists but will not open, or a change that was refused, is -5. A
                // missing file that could not be created is -4.
                result = (present || refused) ? -5 : -4;
            }
        }
    }
    setMcCommandResultLocked(kCmdOpen, result);
    setResult(ctx, 0);
}

void sceMcClose(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = -4;
    auto it = g_mcOpenFiles.find(fd);
    if (it != g_mcOpenFiles.end() && it->second.file) {
        bool failed = false;
        closeHandleLocked(it->second, &failed);
        // The entry goes even when fclose reports failure, because the stream is unusable
        // afterwards either way. The failure still shows as -4.
        g_mcOpenFiles.erase(it);
        result = failed ? -4 : 0;
    }
    setMcCommandResultLocked(kCmdClose, result);
    setResult(ctx, 0);
}

void sceMcSeek(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    const std::int32_t offset = static_cast<std::int32_t>(arg(ctx, 5));
    const std::uint32_t origin = arg(ctx, 6);
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = -4;
    if (McOpenFile* open = findOpenLocked(fd)) {
        // Any origin other than 1 or 2 counts from the start. The offset is signed, so -16 with
        // origin 2 lands 16 bytes before the end.
        const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
        if (::fseeko(open->file, static_cast<off_t>(offset), whence) != 0) {
            result = -5;
        } else {
            const off_t position = ::ftello(open->file);
            result = position < 0 ? -5 : static_cast<int>(position);
        }
    }
    setMcCommandResultLocked(kCmdSeek, result);
    setResult(ctx, 0);
}

void sceMcRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    const std::uint32_t buffer = arg(ctx, 5);
    const std::int32_t size = static_cast<std::int32_t>(arg(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    // A size of zero or less succeeds with 0, without looking at the handle or the buffer.
    int result = 0;
    if (size > 0) {
        McOpenFile* open = findOpenLocked(fd);
        // The whole requested range must be mapped, even when the file has fewer bytes left.
        std::uint8_t* host = getMemRange(rdram, buffer, static_cast<std::uint64_t>(size));
        if (!open) {
            result = -4;
        } else if (!host) {
            result = -5;
        } else {
            const std::size_t got = std::fread(host, 1, static_cast<std::size_t>(size), open->file);
            if (std::ferror(open->file)) {
                // The error flag is sticky: left set, it would make the next read fail the ferror
                // test even if its data arrived.
                std::clearerr(open->file);
                result = -5;
            } else {
                // A short count at the end of the file is no error: asking for 1024 bytes with 100
                // left records 100.
                result = static_cast<int>(got);
            }
        }
    }
    setMcCommandResultLocked(kCmdRead, result);
    setResult(ctx, 0);
}

void sceMcWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    const std::uint32_t buffer = arg(ctx, 5);
    const std::int32_t size = static_cast<std::int32_t>(arg(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = 0;
    if (size > 0) {
        McOpenFile* open = findOpenLocked(fd);
        const std::uint8_t* host = getMemRange(rdram, buffer, static_cast<std::uint64_t>(size));
        if (!open) {
            result = -4;
        } else if (!host || !mcFsStep(McFsStep::CardWrite, open->hostPath)) {
            result = -5;
        } else {
            const std::size_t put = std::fwrite(host, 1, static_cast<std::size_t>(size), open->file);
            // Flushing with each write makes host errors that stdio would otherwise hold back,
            // such as a full disk, show in this command's result. The journal is not called here,
            // as it was when the file was opened for writing.
            if (put != static_cast<std::size_t>(size) || std::fflush(open->file) != 0 || std::ferror(open->file)) {
                std::clearerr(open->file);
                result = -5;
            } else {
                result = static_cast<int>(put);
            }
        }
    }
    setMcCommandResultLocked(kCmdWrite, result);
    setResult(ctx, 0);
}

void sceMcFlush(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const int fd = static_cast<std::int32_t>(arg(ctx, 4));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = -4;
    if (McOpenFile* open = findOpenLocked(fd))
        result = std::fflush(open->file) == 0 ? 0 : -5;
    setMcCommandResultLocked(kCmdFlush, result);
    setResult(ctx, 0);
}

void sceMcMkdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string name = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = checkPortLocked(port, slot);
    if (result == 1) {
        // Only one level is created below, so the card folder must exist before a folder can be
        // made in its root.
        ensureCardFolder(port);
        const fs::path host = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, name));
        if (!insideCard(port, host)) {
            result = -5;
        } else if (hostEntryExists(host)) {
            // Making a folder that already exists succeeds, so a repeated call is harmless. A file
            // of that name gives -5.
            result = isDirectory(host) ? 0 : -5;
        } else if (!gate8McJournalBefore(host) || !mcFsStep(McFsStep::CardMkdir, host)) {
            result = -5;
        } else {
            std::error_code ec;
            if (fs::create_directory(host, ec) && !ec) {
                result = 0;
            } else {
                // The host error is not translated directly. The parent is examined instead: if it
                // is missing or unreadable the result is -4, otherwise -5.
                std::error_code parentError;
                const fs::file_status parent = fs::status(host.parent_path(), parentError);
                result = (parentError || parent.type() == fs::file_type::not_found) ? -4 : -5;
            }
        }
    }
    setMcCommandResultLocked(kCmdMkdir, result);
    setResult(ctx, 0);
}

void sceMcChdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string path = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    const std::uint32_t out = arg(ctx, 7);
    std::string local = "/";
    std::uint8_t* outHost = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mcMutex);
        int result = -4;
        if (validPortSlot(port, slot)) {
            // Taken before the formatted check, so an unformatted card still hands back its
            // current directory. A refused port hands back "/".
            local = g_mcPorts[port].currentDir;
            result = g_mcPorts[port].formatted ? 1 : -2;
        }
        if (result == 1) {
            ensureCardFolder(port);
            const std::string target =
                path.empty() ? g_mcPorts[port].currentDir : normalizeGuestMcPathLocked(port, path);
            const fs::path host = guestMcPathToHostPath(port, target);
            const bool ok = isDirectory(host) && insideCard(port, host);
            const std::string next = ok ? target : local;
            result = ok ? 0 : -4;
            // The buffer is mapped for the directory that will be current afterwards, terminator
            // included, and before anything changes.
            if (out != 0 && !(outHost = getMemRange(rdram, out, next.size() + 1))) {
                result = -5; // the current directory cannot be handed back: nothing changes
            } else if (ok) {
                g_mcPorts[port].currentDir = target;
                local = target;
            }
        } else if (out != 0) {
            outHost = getMemRange(rdram, out, local.size() + 1);
        }
        setMcCommandResultLocked(kCmdChdir, result);
    }
    // On every route here the range was mapped for exactly the string now in local, so this copy
    // fits.
    if (outHost)
        std::memcpy(outHost, local.c_str(), local.size() + 1);
    setResult(ctx, 0);
}

void sceMcGetDir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string name = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    const std::int32_t maximum = static_cast<std::int32_t>(arg(ctx, 8));
    const std::uint32_t table = arg(ctx, 9);
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = checkPortLocked(port, slot);
    if (result == 1)
        result = listDirectoryLocked(port, name, maximum, table, rdram, runtime);
    setMcCommandResultLocked(kCmdGetDir, result);
    setResult(ctx, 0);
}

void sceMcSetFileInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string name = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = checkPortLocked(port, slot);
    if (result == 1) {
        const fs::path host = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, name));
        // A missing entry and one whose links lead out of the card give the same result.
        result = hostEntryExists(host) && insideCard(port, host) ? 0 : -4;
    }
    setMcCommandResultLocked(kCmdSetFileInfo, result);
    setResult(ctx, 0);
}

void sceMcDelete(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string name = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = checkPortLocked(port, slot);
    if (result == 1) {
        const std::string normalised = normalizeGuestMcPathLocked(port, name);
        const fs::path host = guestMcPathToHostPath(port, normalised);
        std::error_code ec;
        // The root is refused, because removing it would take away the card folder itself.
        if (normalised == "/" || !hostEntryExists(host)) {
            result = -4;
        } else if (!insideCard(port, host)) {
            result = -5;
        } else if (isDirectory(host) && (!fs::is_empty(host, ec) || ec)) {
            // Folders must be emptied first. One whose contents cannot be read is treated as not
            // empty, so it is kept.
            result = -6;
        } else if (!gate8McJournalBefore(host) || !mcFsStep(McFsStep::CardRemove, host)) {
            result = -5;
        } else {
            result = fs::remove(host, ec) && !ec ? 0 : -5;
        }
    }
    setMcCommandResultLocked(kCmdDelete, result);
    setResult(ctx, 0);
}

void sceMcRename(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    const std::string oldName = readPs2CStringBounded(rdram, runtime, arg(ctx, 6));
    const std::string newName = readPs2CStringBounded(rdram, runtime, arg(ctx, 7));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    int result = checkPortLocked(port, slot);
    if (result == 1) {
        // Both names are resolved against the current directory, so the new name is a full
        // destination, not just a new last component, and a rename can move an entry between
        // folders.
        const fs::path from = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, oldName));
        const fs::path to = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, newName));
        if (!hostEntryExists(from) || !isDirectory(to.parent_path())) {
            result = -4;
        } else if (!insideCard(port, from) || !insideCard(port, to)) {
            // Both paths are recorded because both can change: the old name disappears, and a file
            // already at the new name is replaced by the host rename.
            result = -5;
        } else if (!gate8McJournalBefore(from) || !gate8McJournalBefore(to) || !mcFsStep(McFsStep::CardRename, to)) {
            result = -5;
        } else {
            std::error_code ec;
            fs::rename(from, to, ec);
            result = ec ? -5 : 0;
        }
    }
    setMcCommandResultLocked(kCmdRename, result);
    setResult(ctx, 0);
}

void sceMcFormat(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    // The formatted flag is not consulted, since an unformatted card must be able to pass through
    // here to become usable.
    const int result = validPortSlot(port, slot) ? formatLocked(port, true) : -4;
    setMcCommandResultLocked(kCmdFormat, result);
    setResult(ctx, 0);
}

void sceMcUnformat(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const int port = static_cast<std::int32_t>(arg(ctx, 4));
    const int slot = static_cast<std::int32_t>(arg(ctx, 5));
    std::lock_guard<std::mutex> lock(g_mcMutex);
    const int result = validPortSlot(port, slot) ? formatLocked(port, false) : -4;
    setMcCommandResultLocked(kCmdUnformat, result);
    setResult(ctx, 0);
}

// ---- Immediate routines ----

void sceMcSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    McLastCommand last;
    {
        std::lock_guard<std::mutex> lock(g_mcMutex);
        // Copied under the lock and left in place, so syncing twice reports the same command
        // twice.
        last = g_mcLastCommand;
    }
    writeGuestWord(rdram, arg(ctx, 5), last.command);
    writeGuestWord(rdram, arg(ctx, 6), last.result);
    // Always reports completion: commands finish their work before they return, so there is
    // nothing to wait for.
    setResult(ctx, 1);
}

void sceMcInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    {
        std::lock_guard<std::mutex> lock(g_mcMutex);
        resetUnitLocked(true);
    }
    for (int port = 0; port < 2; ++port) {
        // Asking for the path also runs the start-up rollback, so the refusal flag read next is
        // already decided.
        const fs::path root = getMcRootPath(port);
        if (g_mcJournal.cardRefused[port])
            continue;
        std::error_code ec;
        if (!fs::exists(root, ec) && mcFsStep(McFsStep::CardCreate, root))
            fs::create_directories(root, ec);
    }
    setResult(ctx, 0);
}

void sceMcEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_mcMutex);
    // The formatted flags survive the end of the library. An unformatted card stays so until it is
    // formatted or sceMcInit runs again.
    resetUnitLocked(false);
    setResult(ctx, 0);
}

// These fixed answers record no command, so a sceMcSync after them still reports the last recorded
// one.
void sceMcGetEntSpace(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1024); }
void sceMcGetSlotMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }
void sceMcChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

} // namespace ps2_stubs
