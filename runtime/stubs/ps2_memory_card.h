// The memory cards as host folders: where the two card folders are, how a guest card path becomes a
// host path, the card commands' shared state, the save journal that makes a save all-or-nothing, and
// the observer of every file-system step that the card unit and its journal take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {

// ---- Card folders and guest paths ----

struct McPortState {
    std::string currentDir = "/";
    bool formatted = true;
};

struct McOpenFile {
    std::FILE* file = nullptr;
    int port = 0;
    std::filesystem::path hostPath;
};

struct McLastCommand {
    int command = 0;
    int result = 0;
};

// The save journal's state (guarded by g_mcMutex). `recoveryPending` is set while a journal that
// could not be rolled back (or that no save of this process owns) is on disk: card changes are
// refused until a later start rolls it back.
struct Gate8McJournal {
    bool active = false;
    std::uint64_t nextBackup = 0;
    std::set<std::string> journaledPaths;
    std::set<std::FILE*> openWriters;
    bool recoveryPending = false;
    // Bytes of "entries.txt" known to be whole lines; an append cut short is cut back to it.
    std::uint64_t indexLength = 0;
    // Set by the start-up rollback for a port whose card folder is not a real folder of the base
    // folder (a link, a file): every command on that port is refused for the rest of the process.
    bool cardRefused[2] = {false, false};
    // The lines of a refused card that the rollback left in the index, untouched, for a start that
    // finds that card a real folder again: their bytes at the head of "entries.txt" and the first
    // backup number after their items. A save on the other card appends after them, and its commit
    // cuts the index back to them instead of removing it.
    std::uint64_t keptLength = 0;
    std::uint64_t keptNextBackup = 0;
};

extern std::mutex g_mcMutex;
extern McPortState g_mcPorts[2];
extern McLastCommand g_mcLastCommand;
extern std::unordered_map<int, McOpenFile> g_mcOpenFiles;
extern int g_mcNextFd;
extern Gate8McJournal g_mcJournal;

// The port's card folder (port 0, else port 1). The first call of the process rolls back a journal
// left by an interrupted save first.
std::filesystem::path getMcRootPath(int port);
std::vector<std::string> splitMcPathComponents(const std::string& path);
// The absolute guest path of a path given on a port; the caller holds g_mcMutex.
std::string normalizeGuestMcPathLocked(int port, std::string path);
std::filesystem::path guestMcPathToHostPath(int port, const std::string& normalised);

// ---- The directory listing's record ----

struct SceMcTblGetDir {
    std::uint8_t created[8];
    std::uint8_t modified[8];
    std::uint32_t size;
    std::uint16_t attributes;
    std::uint8_t reserved[10];
    char name[32];
};
static_assert(sizeof(SceMcTblGetDir) == 64, "a listing record is 64 bytes");

void fillMcDirTableEntry(SceMcTblGetDir& record, const std::string& name, bool isDirectory, unsigned size,
                         long seconds);
// The listing's name pattern: "?" any one character, "*" any run; byte by byte, case-sensitive.
bool mcNameMatches(const std::string& name, const std::string& pattern);

// ---- The save journal ----

std::filesystem::path gate8McJournalDir();
// Records `target`'s state before the first change of it in a save; false when that could not be done
// durably, and then the caller must not change it. Caller holds g_mcMutex.
bool gate8McJournalBefore(const std::filesystem::path& target);
void gate8McSyncFile(const std::filesystem::path& path);
// Commits the save when `command` is a read-type command and no file written in it is still open.
void gate8McJournalCommitCheckLocked(int command);
void gate8McJournalRecoverOnce();
// The rollback itself: restores what a journal left on disk names and removes the journal, but for
// the lines and backups of a card whose folder it refuses, which it keeps in the journal. Run once
// at the start by gate8McJournalRecoverOnce (whose flag it does not touch); a caller that runs it
// again first ends every save of its own (sceMcEnd, a fresh g_mcJournal).
void gate8McJournalRollBack();

// ---- File-system steps ----

// Every change that the card unit makes on disk, and every flush to stable storage, is one step.
enum class McFsStep {
    JournalClear,  // the journal folder removed before a save's first entry
    JournalCreate, // the journal folder made
    BackupCopy,    // one file, folder or link copied into a backup
    SyncFile,      // a file forced to stable storage
    SyncFolder,    // a folder's entries forced to stable storage
    BackupRename,  // "n.tmp" renamed to "n"
    IndexAppend,   // a line appended to "entries.txt"
    CardOpen,      // a card file opened for writing (created or truncated)
    CardWrite,     // bytes written to a card file
    CardMkdir,     // a card folder made
    CardRemove,    // a card entry removed
    CardRename,    // a card entry renamed
    CardClear,     // a whole card folder emptied (format)
    CardCreate,    // a card folder made again (format) or made on first use
    IndexRemove,   // "entries.txt" removed: the commit point (of a save, or of a rollback)
    IndexCut,      // "entries.txt" cut back to the kept lines of a refused card: the commit point
                   // of a save beside them
    IndexReplace,  // "entries.txt" replaced by the kept lines of a refused card: the end of a rollback
    JournalRemove, // the journal folder removed
    RestoreRemove, // a journaled path removed during rollback
    RestoreCopy,   // one backup item copied back during rollback
};
const char* mcFsStepName(McFsStep step);

// Called before every step with the path it acts on; returning false makes that step fail as a host
// error would. Null (the default) lets every step go ahead. For tests of failures and interruptions.
using McFsStepObserver = bool (*)(McFsStep step, const std::filesystem::path& path, void* user);
void setMcFsStepObserver(McFsStepObserver observer, void* user);
// Runs the observer for one step; false when the step must fail.
bool mcFsStep(McFsStep step, const std::filesystem::path& path);

// Forces a folder's entries to stable storage; false on failure.
bool mcSyncFolder(const std::filesystem::path& folder);
// Forces a file's bytes to stable storage; false on failure.
bool mcSyncFileChecked(const std::filesystem::path& file);

} // namespace ps2_stubs
