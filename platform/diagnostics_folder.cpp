/*
 * Keeps diagnostic dumps in a private folder per user and gives a dump its final name only once it
 * is complete. Both public functions go through openFolder, which creates the folder if needed and
 * checks it on an open descriptor. writeDiagnosticsFile then works relative to that descriptor, so
 * its create, rename and removal stay in the folder that was checked even if the path comes to
 * name another.
 */
#include "diagnostics_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jxo::platform {

namespace {

void setError(std::string* error, const std::string& what)
{
    if (error != nullptr)
        *error = what;
}

// Reads errno, so it has to run before clean-up calls that could overwrite it.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens the folder as a directory descriptor, refusing a link, another owner or access for others.
int openFolder(std::string& path, std::string* error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // A TMPDIR of /var/tmp/ and user id 1000 give /var/tmp/quorel-1000.
    path = base + "/quorel-" + std::to_string(static_cast<unsigned long>(::getuid()));
    // An entry that already exists is no error yet; the open and the checks below decide whether
    // it can be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, errnoText("cannot create " + path));
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText("cannot open " + path));
        return -1;
    }
    struct stat st {};
    // 077 masks the group and other bits: mode 0700 passes, 0750 does not.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        setError(error, path + " is not a private folder of this user");
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string diagnosticsFolder(std::string* error)
{
    std::string path;
    const int fd = openFolder(path, error);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

bool writeDiagnosticsFile(const std::string& name, const void* data, std::size_t size, std::string* error)
{
    // The name is resolved against the folder's descriptor, where a separator or a dot name would
    // lead out of the folder or to the folder itself.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        setError(error, "invalid dump name: " + name);
        return false;
    }
    std::string folder;
    const int dir = openFolder(folder, error);
    if (dir < 0)
        return false;
    const std::string partial = name + ".partial";
    // A stale partial file of an earlier run is removed so that the exclusive create can succeed; the
    // folder is ours alone, so nobody else can slip a link in between.
    ::unlinkat(dir, partial.c_str(), 0);
    const int fd = ::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, errnoText("cannot create " + folder + "/" + partial));
        ::close(dir);
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the rest is offered again. A size of 0 skips the
    // loop and gives an empty dump.
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // close can report a late write error, so it counts towards success. It runs here only when
    // all bytes were written; otherwise the next statement closes, and fd is closed once either
    // way.
    const bool complete = written == size && ::close(fd) == 0;
    if (written != size)
        ::close(fd);
    if (!complete) {
        setError(error, errnoText("cannot write " + folder + "/" + partial));
        ::unlinkat(dir, partial.c_str(), 0);
        ::close(dir);
        return false;
    }
    // The rename replaces an earlier dump of that name in one step, so a reader finds the old one
    // or the new one.
    if (::renameat(dir, partial.c_str(), dir, name.c_str()) != 0) {
        setError(error, errnoText("cannot rename " + folder + "/" + partial));
        ::unlinkat(dir, partial.c_str(), 0);
        ::close(dir);
        return false;
    }
    ::close(dir);
    return true;
}

} // namespace jxo::platform
