/*
 * Records GIF packets and presents to a file that starts with a header and an image of local
 * memory. Initialisation reads the environment and either opens the file at once or arms the
 * recorder; an armed one waits for a trigger call or SIGUSR1, then optionally for a number of
 * presents. The hooks append records under one mutex, while atomic flags let them return early
 * when nothing is being recorded. Presents also drive the waiting states and the frame cap.
 * Shutdown writes the record count into the file and closes it, so initialisation must come first
 * and shutdown last.
 */
#include "jxo_gs_record.h"

#include "host/jxo_gs_render_mode.h"
#include "platform/diagnostics_folder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace jxo::gsrecord {

namespace {

// The process-wide state. Once recording starts, the file and the two counters are changed under
// the mutex; the atomics are tested without it. The paths, pointers and limits are set once during
// initialisation.
struct Recorder {
    bool initialized = false;
    std::string path;
    bool defaultPath = false;
    std::uint8_t* vram = nullptr;
    std::uint32_t vramSize = 0;
    std::uint64_t* registers = nullptr;
    SnapshotVramFn snapshot = nullptr;
    void* snapshotUser = nullptr;
    RestoreVramFn postSnapshot = nullptr;
    void* postUser = nullptr;
    // 0 means no cap.
    std::uint64_t frameCap = 0;
    std::uint64_t delay = 0;
    // Cleared by exchange, so one arming gives at most one start, even if triggers race.
    std::atomic<bool> armed{false};
    std::atomic<bool> active{false};
    std::atomic<bool> delayPending{false};
    std::atomic<bool> signalMode{false};
    std::atomic<bool> signalRaised{false};
    bool handlerInstalled = false;
    // The SIGUSR1 disposition found at installation, put back by shutdown.
    struct sigaction previous {};
    std::atomic<std::uint64_t> delayCounter{0};
    bool headerWritten = false;
    std::uint64_t records = 0;
    std::uint64_t presents = 0;
    std::FILE* file = nullptr;
    std::mutex mutex;
    std::vector<std::uint8_t> snapshotBuffer;
};

Recorder& rec()
{
    static Recorder r;
    return r;
}

// Unset, empty or beginning with 0 counts as off, so "0" and "01" are off while "1" and "yes" are
// on.
bool switchOn(const char* name)
{
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

std::uint64_t count(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::strtoull(v, nullptr, 10) : 0;
}

// Does nothing but set a flag, because opening files, locking and printing are not allowed in a
// signal handler; hookPresent() picks the flag up. The recorder is already constructed by then,
// since initialisation calls rec() before installing this.
void onSignal(int) { rec().signalRaised.store(true, std::memory_order_release); }

void makeParents(const std::string& path)
{
    // The search starts at 1 to skip a leading slash: "/a/b/c.gsr" makes "/a" and "/a/b", not the
    // last part. Results are ignored because existing folders fail too; a real failure shows when
    // the file is opened.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
}

// The recording's file: a path the user named as given; the default in the per-user diagnostics
// folder, created exclusively under a temporary name and renamed into place.
std::FILE* openRecording(const Recorder& r)
{
    if (!r.defaultPath) {
        makeParents(r.path);
        return std::fopen(r.path.c_str(), "wb");
    }
    const std::string folder = r.path.substr(0, r.path.rfind('/'));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return nullptr;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused, as is a
    // folder owned by another user.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return nullptr;
    std::string temp = r.path + ".XXXXXX";
    // mkostemp replaces the X's in place, so `temp` then holds the real name that the rename and
    // unlink need.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The rename replaces the directory entry of an earlier recording instead of writing into that
    // file; the open descriptor stays valid under the new name.
    if (::rename(temp.c_str(), r.path.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return nullptr;
    }
    return ::fdopen(fd, "wb");
}

// The local-memory image: the caller's pointer, or a snapshot into the reused buffer. Null with
// `failed` set when the snapshot failed.
const std::uint8_t* takeImage(Recorder& r, bool& failed)
{
    failed = false;
    // The caller's pointer may itself be null. That is no failure: the header then gives an image
    // size of 0, which is why failure needs its own flag.
    if (!r.snapshot || r.vramSize == 0)
        return r.vram;
    r.snapshotBuffer.assign(r.vramSize, 0);
    if (!r.snapshot(r.snapshotUser, r.snapshotBuffer.data(), r.vramSize)) {
        std::fprintf(stderr, "[jxo-gs-record] active GS VRAM snapshot failed; recording disabled\n");
        failed = true;
        return nullptr;
    }
    return r.snapshotBuffer.data();
}

// Layout: magic at 0, version at 4, image size at 8, register size at 12, 152 register bytes from
// 16, the render-mode flag at 176, then the image after the header. Numbers are in host byte
// order, and bytes not set here stay zero.
bool writeHeader(Recorder& r, std::FILE* f, const std::uint8_t* image)
{
    std::uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, "JGRC", 4);
    const std::uint32_t version = 1, imageSize = image ? r.vramSize : 0, regSize = 152;
    std::memcpy(header + 4, &version, 4);
    std::memcpy(header + 8, &imageSize, 4);
    std::memcpy(header + 12, &regSize, 4);
    if (r.registers)
        std::memcpy(header + 16, r.registers, 152);
    const std::uint32_t full = jxo::gs::g_captureRenderMode.load(std::memory_order_relaxed) == 1 ? 1 : 0;
    std::memcpy(header + 176, &full, 4);
    bool ok = std::fwrite(header, 1, sizeof(header), f) == sizeof(header);
    if (image && imageSize != 0)
        ok = std::fwrite(image, 1, imageSize, f) == imageSize && ok;
    return ok;
}

void closeAndRemove(Recorder& r, std::FILE* f)
{
    std::fclose(f);
    std::remove(r.path.c_str());
}

// The image is taken before the file is opened, so a failed snapshot leaves no file behind. Every
// early return leaves recording inactive, and as the arming is already used up, there is no second
// attempt.
void openTriggered(Recorder& r)
{
    if (!r.defaultPath)
        makeParents(r.path);
    bool failed = false;
    const std::uint8_t* image = takeImage(r, failed);
    if (failed)
        return;
    std::FILE* f = openRecording(r);
    if (!f) {
        std::fprintf(stderr, "[jxo-gs-record] FAILED to open %s at trigger \u2014 recording disabled\n",
                     r.path.c_str());
        return;
    }
    if (!writeHeader(r, f, image) || std::fflush(f) != 0) {
        std::fprintf(stderr, "[jxo-gs-record] FAILED to write initial snapshot to %s \u2014 recording disabled\n",
                     r.path.c_str());
        closeAndRemove(r, f);
        return;
    }
    if (r.postSnapshot) {
        bool ok = false;
        try {
            // Gets the very bytes just written to the file, or null and size 0 when there is no
            // image.
            ok = r.postSnapshot(r.postUser, image, image ? r.vramSize : 0);
        } catch (...) {
            // The file is not yet in the recorder, so shutdown could not close it; it has to be
            // dropped here before the exception goes on.
            closeAndRemove(r, f);
            throw;
        }
        if (!ok) {
            std::fprintf(stderr, "[jxo-gs-record] post-snapshot action failed for %s \u2014 recording disabled\n",
                         r.path.c_str());
            closeAndRemove(r, f);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.headerWritten = true;
        r.records = 0;
        r.presents = 0;
        r.file = f;
    }
    // Set after the file is in place, so a hook that sees the flag finds a file to write to.
    r.active.store(true, std::memory_order_release);
    std::fprintf(stderr, "[jxo-gs-record] TRIGGERED -> %s (VRAM snapshot %u bytes)\n", r.path.c_str(),
                 image ? r.vramSize : 0u);
}

void startFromTrigger(Recorder& r)
{
    if (r.delay == 0) {
        openTriggered(r);
        return;
    }
    // The counter is stored before the flag, since hookPresent() counts down as soon as it sees
    // the flag.
    r.delayCounter.store(r.delay, std::memory_order_release);
    r.delayPending.store(true, std::memory_order_release);
    std::fprintf(
        stderr,
        "[jxo-gs-record] anchor hit \u2014 JXO_GS_RECORD_DELAY=%llu, holding off the recording for that many presents\n",
        static_cast<unsigned long long>(r.delay));
}

// The caller holds the mutex and has checked the file. A record is an 8-byte head (kind, path, two
// zero bytes, length) and the payload without padding, so 100 bytes of payload take 108.
void writeRecord(Recorder& r, std::uint8_t kind, std::uint8_t path, const void* payload, std::uint32_t length)
{
    std::uint8_t head[8] = {kind, path, 0, 0};
    std::memcpy(head + 4, &length, 4);
    std::fwrite(head, 1, sizeof(head), r.file);
    std::fwrite(payload, 1, length, r.file);
    r.records++;
}

} // namespace

void jxo_gs_record_init_from_env(std::uint8_t* gsLocalMemory, std::uint32_t size, std::uint64_t* privilegedRegisters,
                                 SnapshotVramFn snapshot, void* snapshotUser, RestoreVramFn postSnapshot,
                                 void* postUser)
{
    Recorder& r = rec();
    // The first call decides for the whole process, even if it finds no recording requested.
    if (r.initialized)
        return;
    r.initialized = true;
    const char* value = std::getenv("JXO_GS_RECORD");
    if (!value || value[0] == '\0') {
        r.active.store(false);
        return;
    }
    struct stat st {};
    // A value with a slash, or one naming an existing folder, is used as the path; a plain value
    // such as "1" selects the default file.
    if (std::strchr(value, '/') || (::stat(value, &st) == 0 && S_ISDIR(st.st_mode))) {
        r.path = value;
    } else {
        std::string error;
        const std::string folder = jxo::platform::diagnosticsFolder(&error);
        if (folder.empty()) {
            std::fprintf(stderr, "[jxo-gs-record] FAILED to open %s for writing \u2014 recording disabled\n",
                         error.c_str());
            return;
        }
        r.path = folder + "/jxo_gs_record/rec.gsr";
        r.defaultPath = true;
    }
    r.vram = gsLocalMemory;
    r.vramSize = size;
    r.registers = privilegedRegisters;
    r.snapshot = snapshot;
    r.snapshotUser = snapshotUser;
    r.postSnapshot = postSnapshot;
    r.postUser = postUser;
    r.frameCap = count("JXO_GS_RECORD_FRAMES");
    r.delay = count("JXO_GS_RECORD_DELAY");

    if (switchOn("JXO_GS_RECORD_ARM")) {
        r.armed.store(true);
        r.active.store(false);
        const char* sig = std::getenv("JXO_GS_RECORD_SIGNAL");
        if (sig && std::strcmp(sig, "USR1") == 0) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            if (::sigaction(SIGUSR1, &action, &r.previous) != 0) {
                std::fprintf(stderr, "[jxo-gs-record] could not install SIGUSR1 trigger\n");
                // Disarmed as well, so that a later trigger call cannot start the recording
                // either.
                r.armed.store(false);
                return;
            }
            r.handlerInstalled = true;
            r.signalMode.store(true);
            std::fprintf(stderr, "[jxo-gs-record] trigger with: kill -USR1 %ld\n", static_cast<long>(::getpid()));
        }
        std::fprintf(stderr, "[jxo-gs-record] ARMED -> %s (waiting for trigger; frame cap %llu)\n", r.path.c_str(),
                     static_cast<unsigned long long>(r.frameCap));
        return;
    }

    // Immediate mode opens the file before taking the image, so a failed snapshot must remove it.
    // The post-snapshot action is run by triggered starts only.
    std::FILE* f = openRecording(r);
    if (!f) {
        std::fprintf(stderr, "[jxo-gs-record] FAILED to open %s for writing \u2014 recording disabled\n",
                     r.path.c_str());
        r.active.store(false);
        return;
    }
    bool failed = false;
    const std::uint8_t* image = takeImage(r, failed);
    if (failed) {
        closeAndRemove(r, f);
        r.active.store(false);
        return;
    }
    writeHeader(r, f, image);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.headerWritten = true;
    r.file = f;
    r.records = 0;
    r.active.store(true);
    std::fprintf(stderr, "[jxo-gs-record] recording ENABLED -> %s (initial VRAM snapshot %u bytes)\n", r.path.c_str(),
                 image ? r.vramSize : 0u);
}

// Also true while a delay or a signal is awaited, though nothing is written yet: those states
// advance only in hookPresent(), so a caller testing this first must still reach it. Armed without
// signal mode gives false.
bool jxo_gs_record_enabled()
{
    const Recorder& r = rec();
    return r.active.load(std::memory_order_acquire) || r.delayPending.load(std::memory_order_acquire)
           || r.signalMode.load(std::memory_order_acquire);
}

bool jxo_gs_record_armed() { return rec().armed.load(std::memory_order_acquire); }

void jxo_gs_record_trigger()
{
    Recorder& r = rec();
    // In signal mode the signal alone starts the recording, and calls here are ignored.
    if (r.signalMode.load(std::memory_order_acquire))
        return;
    if (!r.armed.exchange(false, std::memory_order_acq_rel))
        return;
    startFromTrigger(r);
}

void hookGifPacket(std::uint8_t path, const std::uint8_t* data, std::uint32_t size)
{
    Recorder& r = rec();
    if (!r.active.load(std::memory_order_acquire) || !data || size == 0)
        return;
    std::lock_guard<std::mutex> lock(r.mutex);
    // Tested again under the lock, because shutdown may have closed the file after the check of
    // the active flag.
    if (r.file)
        writeRecord(r, 1, path, data, size);
}

void hookPresent(const RecordPresent& present)
{
    Recorder& r = rec();
    if (r.signalMode.load(std::memory_order_acquire) && r.signalRaised.exchange(false, std::memory_order_acq_rel)) {
        r.signalMode.store(false, std::memory_order_release);
        if (r.armed.exchange(false, std::memory_order_acq_rel))
            startFromTrigger(r);
        // The present that takes the signal is neither recorded nor counted towards the delay.
        return;
    }
    if (r.delayPending.load(std::memory_order_acquire)) {
        // fetch_sub returns the value before the subtraction: with a delay of 3 it gives 3, 2, 1,
        // so the third present opens the file. That present is not recorded.
        if (r.delayCounter.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
            r.delayPending.store(false, std::memory_order_release);
            openTriggered(r);
        }
        return;
    }
    if (!r.active.load(std::memory_order_acquire))
        return;
    bool capped = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.file)
            writeRecord(r, 2, 0, &present, sizeof(present));
        // With a cap of 2 the second present is written first and then reaches the cap, so the
        // file holds both.
        if (r.frameCap != 0)
            capped = ++r.presents >= r.frameCap;
    }
    if (capped) {
        std::fprintf(stderr, "[jxo-gs-record] frame cap %llu reached \u2014 closing recording\n",
                     static_cast<unsigned long long>(r.frameCap));
        // Called after the lock above is released, since shutdown takes the same non-recursive
        // mutex.
        jxo_gs_record_shutdown();
        if (switchOn("JXO_GS_RECORD_QUIT")) {
            std::fprintf(stderr, "[jxo-gs-record] JXO_GS_RECORD_QUIT set \u2014 exiting\n");
            // _exit skips the usual flushing of streams, so it is done by hand.
            std::fflush(nullptr);
            ::_exit(0);
        }
    }
}

void jxo_gs_record_shutdown()
{
    Recorder& r = rec();
    r.signalMode.store(false, std::memory_order_release);
    r.signalRaised.store(false, std::memory_order_release);
    if (r.handlerInstalled) {
        if (::sigaction(SIGUSR1, &r.previous, nullptr) != 0)
            std::fprintf(stderr, "[jxo-gs-record] could not restore SIGUSR1 disposition\n");
        r.handlerInstalled = false;
    }
    const char* vramPath = std::getenv("JXO_GS_RECORD_VRAM_AT_CLOSE");
    // Depends on the variable and the memory pointer, not on an open recording, so the image can
    // be written without one.
    if (vramPath && vramPath[0] != '\0' && r.vram && r.vramSize != 0) {
        bool failed = false;
        const std::uint8_t* image = takeImage(r, failed);
        if (image) {
            if (std::FILE* f = std::fopen(vramPath, "wb")) {
                std::fwrite(image, 1, r.vramSize, f);
                std::fclose(f);
                std::fprintf(stderr, "[jxo-gs-record] closing VRAM snapshot -> %s (%u bytes)\n", vramPath, r.vramSize);
            }
        }
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.file) {
        std::fflush(r.file);
        const long at = std::ftell(r.file);
        if (at >= 0) {
            // The count is known only now, so it is written over its place near the start; the
            // position is then restored.
            std::fseek(r.file, kRecordCountOffset, SEEK_SET);
            std::fwrite(&r.records, 1, 8, r.file);
            std::fseek(r.file, at, SEEK_SET);
        }
        std::fclose(r.file);
        // Cleared under the lock, so a hook already waiting for the mutex finds null and writes
        // nothing. A second shutdown skips this block for the same reason.
        r.file = nullptr;
        r.active.store(false, std::memory_order_release);
    }
}

} // namespace jxo::gsrecord
