// The save journal of the memory cards: before the first change of a path in a save, the path's state
// is copied into the journal folder and named in its index, both on stable storage; the first read-type
// command with no written file still open commits the save; a journal left by an interrupted process
// is rolled back at the next start. Also the observer of file-system steps that the card commands and
// the journal share.
#include "runtime/stubs/ps2_memory_card.h"
#include "runtime/stubs/ps2_host_paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ps2_stubs {

namespace {

McFsStepObserver s_observer = nullptr;
void* s_observerUser = nullptr;
std::atomic<bool> s_recoveryStarted{false};

bool syncDescriptorOf(const fs::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool entryExists(const fs::path& path, bool& exists)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        exists = false;
        return true;
    }
    if (ec)
        return false;
    exists = true;
    return true;
}

// A backup item the rollback may put back: a regular file or a real folder. A link restored into a
// card could lead every later command on it out of the cards (a whole card replaced by a link to a
// folder elsewhere); sockets, pipes and devices have no place on a card.
bool restorable(const fs::file_status& st) { return fs::is_regular_file(st) || fs::is_directory(st); }

void sayNotRestored(const fs::path& item)
{
    std::fprintf(stderr, "[gate8-mc-journal] %s is a link or neither a file nor a folder; not restored\n",
                 item.c_str());
}

// Copies a file, a link (as a link) or a whole tree to `to`, forcing every file and folder it makes to
// stable storage. `to` must not exist yet. For a restore (kind RestoreCopy) only files and real
// folders are copied: anything else in the tree is left out with a line and the copy goes on.
bool copyDurably(const fs::path& from, const fs::path& to, McFsStep kind)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(from, ec);
    if (ec)
        return false;
    if (kind == McFsStep::RestoreCopy && !restorable(st)) {
        sayNotRestored(from);
        return true;
    }
    if (fs::is_symlink(st)) {
        if (!mcFsStep(kind, to))
            return false;
        fs::copy_symlink(from, to, ec);
        return !ec;
    }
    if (fs::is_directory(st)) {
        if (!mcFsStep(kind, to))
            return false;
        if (!fs::create_directory(to, ec) || ec)
            return false;
        std::vector<fs::path> children;
        fs::directory_iterator it(from, ec);
        if (ec)
            return false;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec)
                return false;
            children.push_back(it->path().filename());
        }
        if (ec)
            return false;
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children)
            if (!copyDurably(from / child, to / child, kind))
                return false;
        return mcSyncFolder(to);
    }
    if (fs::is_regular_file(st)) {
        if (!mcFsStep(kind, to))
            return false;
        if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec)
            return false;
        return mcSyncFileChecked(to);
    }
    return false; // sockets, pipes and devices have no place on a card
}

fs::path journalBase() { return gate8McJournalDir().parent_path(); }

// Forces a folder's whole tree to stable storage: every file and folder in it, then the folder. Links
// are not followed.
bool syncTree(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec)
            return false;
        if (fs::is_directory(st) ? !syncTree(it->path()) : fs::is_regular_file(st) && !mcSyncFileChecked(it->path()))
            return false;
    }
    return !ec && mcSyncFolder(folder);
}

// Forces the removal or creation of an entry in `folder` to stable storage. A folder that is gone
// (removed or moved away later in the same save) is itself an entry of a folder further up, so the
// nearest folder that still exists is the one to flush.
bool syncNearestFolder(fs::path folder)
{
    std::error_code ec;
    while (!fs::is_directory(fs::status(folder, ec)) && folder.has_relative_path())
        folder = folder.parent_path();
    return mcSyncFolder(folder);
}

fs::path indexPath() { return gate8McJournalDir() / "entries.txt"; }

bool isReadTypeCommand(int command)
{
    switch (command) {
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x0C:
    case 0x0D:
    case 0x12: return true;
    default: return false;
    }
}

bool validBackupField(const std::string& field)
{
    if (field == "-")
        return true;
    return !field.empty() && field.size() <= 10
           && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validRelativePath(const std::string& text)
{
    if (text.empty())
        return false;
    const fs::path rel(text);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return false;
    for (const fs::path& part : rel)
        if (part == "..")
            return false;
    return true;
}

// Appends one whole line to the index and forces it and the journal folder to stable storage; a line
// cut short is cut back off, so the index holds only whole lines.
bool appendIndexLine(const std::string& line)
{
    const fs::path index = indexPath();
    if (!mcFsStep(McFsStep::IndexAppend, index))
        return false;
    const int fd = ::open(index.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok)
        ok = mcFsStep(McFsStep::SyncFile, index) && ::fsync(fd) == 0;
    if (!ok && ::ftruncate(fd, static_cast<off_t>(g_mcJournal.indexLength)) == 0)
        (void)::fsync(fd);
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        return false;
    if (!mcSyncFolder(gate8McJournalDir()))
        return false;
    g_mcJournal.indexLength += line.size();
    return true;
}

bool activateJournal()
{
    const fs::path dir = gate8McJournalDir();
    bool indexThere = false;
    if (!entryExists(dir / "entries.txt", indexThere))
        return false;
    if (indexThere && g_mcJournal.keptLength != 0) {
        // The kept lines of a refused card, left by this process's rollback: the save goes after them.
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec)
            return false;
        g_mcJournal.active = true;
        g_mcJournal.nextBackup = g_mcJournal.keptNextBackup;
        g_mcJournal.indexLength = g_mcJournal.keptLength;
        g_mcJournal.journaledPaths.clear();
        return true;
    }
    if (indexThere) {
        // A journal that no save of this process wrote: it belongs to an interrupted save whose
        // rollback did not finish. It must stay until a start rolls it back.
        g_mcJournal.recoveryPending = true;
        return false;
    }
    std::error_code ec;
    if (!mcFsStep(McFsStep::JournalClear, dir))
        return false;
    fs::remove_all(dir, ec);
    if (ec)
        return false;
    if (!mcFsStep(McFsStep::JournalCreate, dir))
        return false;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(fs::symlink_status(dir, ec)))
        return false;
    if (!mcSyncFolder(dir.parent_path()))
        return false;
    g_mcJournal.active = true;
    g_mcJournal.nextBackup = 0;
    g_mcJournal.indexLength = 0;
    g_mcJournal.journaledPaths.clear();
    return true;
}

// Cuts the index back to its first `length` bytes on stable storage.
bool cutIndex(const fs::path& index, std::uint64_t length)
{
    const int fd = ::open(index.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Puts `text` in place of the index at once: written beside it, forced to stable storage, renamed
// over it and the folder flushed, so a start cut short finds the old index or the new one whole.
bool replaceIndex(const fs::path& index, const std::string& text)
{
    const fs::path fresh = index.parent_path() / "entries.new";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    if (!mcFsStep(McFsStep::IndexReplace, index))
        return false;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(fresh.c_str(), index.c_str()) != 0)
        ok = false;
    if (!ok) {
        fs::remove(fresh, ec);
        return false;
    }
    return mcSyncFolder(index.parent_path());
}

const char* entries(std::size_t n) { return n == 1 ? "entry" : "entries"; }

void resetJournalState()
{
    g_mcJournal.active = false;
    g_mcJournal.nextBackup = 0;
    g_mcJournal.indexLength = 0;
    g_mcJournal.journaledPaths.clear();
    g_mcJournal.openWriters.clear();
}

} // namespace

const char* mcFsStepName(McFsStep step)
{
    switch (step) {
    case McFsStep::JournalClear: return "journal-clear";
    case McFsStep::JournalCreate: return "journal-create";
    case McFsStep::BackupCopy: return "backup-copy";
    case McFsStep::SyncFile: return "sync-file";
    case McFsStep::SyncFolder: return "sync-folder";
    case McFsStep::BackupRename: return "backup-rename";
    case McFsStep::IndexAppend: return "index-append";
    case McFsStep::CardOpen: return "card-open";
    case McFsStep::CardWrite: return "card-write";
    case McFsStep::CardMkdir: return "card-mkdir";
    case McFsStep::CardRemove: return "card-remove";
    case McFsStep::CardRename: return "card-rename";
    case McFsStep::CardClear: return "card-clear";
    case McFsStep::CardCreate: return "card-create";
    case McFsStep::IndexRemove: return "index-remove";
    case McFsStep::IndexCut: return "index-cut";
    case McFsStep::IndexReplace: return "index-replace";
    case McFsStep::JournalRemove: return "journal-remove";
    case McFsStep::RestoreRemove: return "restore-remove";
    case McFsStep::RestoreCopy: return "restore-copy";
    }
    return "unknown";
}

void setMcFsStepObserver(McFsStepObserver observer, void* user)
{
    s_observer = observer;
    s_observerUser = user;
}

bool mcFsStep(McFsStep step, const fs::path& path)
{
    return s_observer == nullptr || s_observer(step, path, s_observerUser);
}

bool mcSyncFolder(const fs::path& folder)
{
    return mcFsStep(McFsStep::SyncFolder, folder) && syncDescriptorOf(folder, O_RDONLY | O_DIRECTORY);
}

bool mcSyncFileChecked(const fs::path& file)
{
    return mcFsStep(McFsStep::SyncFile, file) && syncDescriptorOf(file, O_RDONLY | O_NOFOLLOW);
}

fs::path gate8McJournalDir()
{
    // The folder that holds the port-0 card folder (which never ends in a separator).
    return getMcRootPath(0).parent_path() / ".jxo-mc-journal";
}

void gate8McSyncFile(const fs::path& path) { (void)mcSyncFileChecked(path); }

bool gate8McJournalBefore(const fs::path& target)
{
    const fs::path base = journalBase();
    const fs::path rel = target.lexically_normal().lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
        return true;
    if (g_mcJournal.recoveryPending)
        return false;
    const std::string key = rel.generic_string();
    // The index holds one path a line: a path with a line break in it cannot be journaled.
    if (key.find('\n') != std::string::npos)
        return false;
    if (g_mcJournal.journaledPaths.count(key) != 0)
        return true;
    if (!g_mcJournal.active && !activateJournal())
        return false;
    const fs::path dir = gate8McJournalDir();

    bool exists = false;
    if (!entryExists(target, exists))
        return false;
    std::string field = "-";
    if (exists) {
        const std::uint64_t n = g_mcJournal.nextBackup;
        // A backup field has at most ten digits; a rollback would pass over a longer one.
        if (n > 9999999999u)
            return false;
        const fs::path temporary = dir / (std::to_string(n) + ".tmp");
        const fs::path item = dir / std::to_string(n);
        std::error_code ec;
        fs::remove_all(temporary, ec);
        fs::remove_all(item, ec);
        if (!copyDurably(target, temporary, McFsStep::BackupCopy)) {
            fs::remove_all(temporary, ec);
            return false;
        }
        if (!mcFsStep(McFsStep::BackupRename, item))
            return false;
        fs::rename(temporary, item, ec);
        if (ec || !mcSyncFolder(dir))
            return false;
        g_mcJournal.nextBackup = n + 1;
        field = std::to_string(n);
    }
    if (!appendIndexLine(field + "\t" + key + "\n"))
        return false;
    g_mcJournal.journaledPaths.insert(key);
    return true;
}

void gate8McJournalCommitCheckLocked(int command)
{
    if (!g_mcJournal.active || !isReadTypeCommand(command))
        return;
    for (const auto& [fd, open] : g_mcOpenFiles) {
        (void)fd;
        if (open.file && g_mcJournal.openWriters.count(open.file) != 0)
            return;
    }
    // Every change of the save reaches stable storage before its backups may go.
    const fs::path base = journalBase();
    for (const std::string& key : g_mcJournal.journaledPaths) {
        const fs::path path = base / key;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(path, ec);
        if (fs::is_regular_file(st) && !mcSyncFileChecked(path))
            return;
        // A folder made, moved or formatted in the save holds files of it that may be journaled
        // under another name (a folder moved after files were written into it).
        if (fs::is_directory(st) && !syncTree(path))
            return;
        if (!syncNearestFolder(path.parent_path()))
            return;
    }
    const fs::path dir = gate8McJournalDir();
    const fs::path index = dir / "entries.txt";
    if (g_mcJournal.keptLength != 0) {
        // Beside the kept lines of a refused card, the commit point cuts the index back to them; the
        // save's backups go after that.
        if (!mcFsStep(McFsStep::IndexCut, index) || !cutIndex(index, g_mcJournal.keptLength))
            return;
        for (std::uint64_t n = g_mcJournal.keptNextBackup; n < g_mcJournal.nextBackup; ++n) {
            const fs::path item = dir / std::to_string(n);
            if (!mcFsStep(McFsStep::JournalRemove, item))
                break;
            std::error_code ec;
            fs::remove_all(item, ec);
        }
        resetJournalState();
        return;
    }
    if (!mcFsStep(McFsStep::IndexRemove, index))
        return;
    if (::unlink(index.c_str()) != 0 && errno != ENOENT)
        return;
    const bool removalDurable = mcSyncFolder(dir);
    if (removalDurable && mcFsStep(McFsStep::JournalRemove, dir)) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    resetJournalState();
}

void gate8McJournalRecoverOnce()
{
    if (s_recoveryStarted.load() || s_recoveryStarted.exchange(true))
        return;
    gate8McJournalRollBack();
}

void gate8McJournalRollBack()
{
    const fs::path dir = gate8McJournalDir();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(dir, ec);
    if (ec || st.type() == fs::file_type::not_found)
        return;
    if (!fs::is_directory(st)) {
        // Not a journal this system wrote (a link or a file in its place): nothing to roll back.
        if (mcFsStep(McFsStep::JournalRemove, dir))
            fs::remove(dir, ec);
        return;
    }
    const fs::path base = dir.parent_path();
    const fs::path index = dir / "entries.txt";
    bool indexThere = false;
    if (!entryExists(index, indexThere)) {
        g_mcJournal.recoveryPending = true;
        return;
    }
    const fs::path cards[2] = {getMcRootPath(0), getMcRootPath(1)};
    if (indexThere) {
        // Before anything is restored, each card must be a real folder of the base folder (or not
        // there yet, to be made by the first command that needs it): a card folder that is a link
        // leads out of the base folder, and neither the rollback nor any card command acts through it.
        for (int port = 0; port < 2; ++port) {
            const fs::file_status cardStatus = fs::symlink_status(cards[port], ec);
            const bool realOrMissing =
                cardStatus.type() == fs::file_type::not_found || (!ec && fs::is_directory(cardStatus));
            if (realOrMissing && cards[port].parent_path() == base)
                continue;
            g_mcJournal.cardRefused[port] = true;
            std::fprintf(stderr,
                         "[gate8-mc-journal] the card folder %s is not a folder of %s; its card commands are refused\n",
                         cards[port].c_str(), base.c_str());
        }
    }
    if (indexThere) {
        // Opened once, without following a link and without waiting on a pipe, and judged by what was
        // opened: a name checked first and opened after could be swapped for a link in between. A
        // pipe would hold the start up for good and a link would be read from wherever it leads: not
        // an index this system wrote, so there is nothing to roll back.
        const int fd = ::open(index.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        const bool isFile = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
        const int openError = fd < 0 ? errno : 0;
        if (!isFile && (fd >= 0 || openError == ELOOP)) {
            if (fd >= 0)
                ::close(fd);
            std::fprintf(stderr, "[gate8-mc-journal] %s is not a file; the journal is removed without a rollback\n",
                         index.c_str());
            if (mcFsStep(McFsStep::JournalRemove, dir))
                fs::remove_all(dir, ec);
            return;
        }
        std::string text;
        bool readWhole = fd >= 0;
        for (char chunk[4096]; readWhole;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0)
                text.append(chunk, static_cast<std::size_t>(n));
            else if (n == 0)
                break;
            else if (errno != EINTR)
                readWhole = false;
        }
        if (fd >= 0)
            ::close(fd);
        if (!readWhole) {
            g_mcJournal.recoveryPending = true;
            std::fprintf(stderr,
                         "[gate8-mc-journal] could not roll back an interrupted save; kept for the next start\n");
            return;
        }
        struct Line {
            std::string field, rel;
            fs::path target;
            int port = -1; // the card the path lies in, or -1
        };
        std::vector<Line> lines;
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            Line parsed{line.substr(0, tab), line.substr(tab + 1), {}, -1};
            if (!validRelativePath(parsed.rel) || !validBackupField(parsed.field))
                continue;
            parsed.target = (base / parsed.rel).lexically_normal();
            // "mc0/" and "mc0/." name the card itself.
            if (parsed.target.filename().empty() && parsed.target.has_relative_path())
                parsed.target = parsed.target.parent_path();
            for (int port = 0; port < 2; ++port) {
                const fs::path inCard = parsed.target.lexically_relative(cards[port]);
                if (!inCard.empty() && *inCard.begin() != "..")
                    parsed.port = port;
            }
            lines.push_back(std::move(parsed));
        }
        // The lines of a refused card stay in the index with their backups, in their order, for a
        // start that finds the card a real folder: removed, they would leave the save the interrupted
        // process half wrote there for good.
        std::string keptText;
        std::set<std::string> keptItems;
        std::uint64_t keptNext = 0;
        std::size_t keptCount = 0;
        for (const Line& line : lines) {
            if (line.port < 0 || !g_mcJournal.cardRefused[line.port])
                continue;
            keptText += line.field + "\t" + line.rel + "\n";
            ++keptCount;
            if (line.field != "-") {
                keptItems.insert(line.field);
                keptNext = std::max<std::uint64_t>(keptNext, std::stoull(line.field) + 1);
            }
        }
        bool failed = false;
        std::size_t restored = 0;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->port < 0 || g_mcJournal.cardRefused[it->port])
                continue;
            const fs::path& target = it->target;
            const fs::path& card = cards[it->port];
            // Only where the folder a path lies in really is inside its card (or, for a whole card,
            // inside the journal's base) is it restored: a link planted in a card must not lead the
            // rollback elsewhere.
            const bool wholeCard = target == card.lexically_normal();
            if (!hostPathStaysInside(target.parent_path(), wholeCard ? base : card))
                continue;
            const fs::path item = it->field == "-" ? fs::path() : dir / it->field;
            if (!item.empty()) {
                std::error_code itemError;
                const fs::file_status itemStatus = fs::symlink_status(item, itemError);
                if (itemStatus.type() == fs::file_type::not_found) {
                    // Removing the path and then failing the copy would fail every later start.
                    std::fprintf(stderr, "[gate8-mc-journal] %s is missing; %s not restored\n", item.c_str(),
                                 target.c_str());
                    continue;
                }
                if (itemError) {
                    failed = true;
                    continue;
                }
                // Left as it is: the path keeps what the interrupted save left there.
                if (!restorable(itemStatus)) {
                    sayNotRestored(item);
                    continue;
                }
                if (wholeCard && !fs::is_directory(itemStatus)) {
                    // A card saved before a format is a folder; a file in its place would leave the
                    // port without a card folder.
                    std::fprintf(stderr, "[gate8-mc-journal] %s is not a folder; a card is not restored from it\n",
                                 item.c_str());
                    continue;
                }
            }
            if (!mcFsStep(McFsStep::RestoreRemove, target)) {
                failed = true;
                continue;
            }
            fs::remove_all(target, ec);
            if (ec) {
                failed = true;
                continue;
            }
            if (!item.empty()) {
                // The folder it lay in can be gone (moved or removed later in the save); a line further
                // up puts that folder back as it was, so making it here only gives the copy a place.
                fs::create_directories(target.parent_path(), ec);
                if (ec || !copyDurably(item, target, McFsStep::RestoreCopy)) {
                    failed = true;
                    continue;
                }
            }
            if (!syncNearestFolder(target.parent_path())) {
                failed = true;
                continue;
            }
            ++restored;
        }
        if (failed) {
            g_mcJournal.recoveryPending = true;
            std::fprintf(stderr,
                         "[gate8-mc-journal] could not roll back an interrupted save; kept for the next start\n");
            return;
        }
        std::fprintf(stderr, "[gate8-mc-journal] rolled back %zu %s of an interrupted save\n", restored,
                     entries(restored));
        if (keptCount != 0) {
            if ((keptText != text && !replaceIndex(index, keptText))) {
                g_mcJournal.recoveryPending = true;
                return;
            }
            // Backups no kept line names are of no use now.
            std::vector<fs::path> unused;
            for (fs::directory_iterator item(dir, ec), end; !ec && item != end; item.increment(ec)) {
                const std::string name = item->path().filename().string();
                if (name != "entries.txt" && keptItems.count(name) == 0)
                    unused.push_back(item->path());
            }
            for (const fs::path& item : unused)
                if (mcFsStep(McFsStep::JournalRemove, item))
                    fs::remove_all(item, ec);
            g_mcJournal.keptLength = keptText.size();
            g_mcJournal.keptNextBackup = keptNext;
            std::fprintf(stderr,
                         "[gate8-mc-journal] kept %zu %s of a refused card for a start that finds it a real folder\n",
                         keptCount, entries(keptCount));
            return;
        }
        if (!mcFsStep(McFsStep::IndexRemove, index) || (::unlink(index.c_str()) != 0 && errno != ENOENT)
            || !mcSyncFolder(dir)) {
            g_mcJournal.recoveryPending = true;
            return;
        }
    }
    if (mcFsStep(McFsStep::JournalRemove, dir))
        fs::remove_all(dir, ec);
}

} // namespace ps2_stubs
