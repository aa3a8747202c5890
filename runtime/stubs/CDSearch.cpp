// sceCdSearchFile: finds the host file of a guest disc path under the CD root (the map of files found
// so far, the direct path, a case-blind walk, then a name index and a loose index of the whole tree),
// gives it a pseudo-LBN range that stays fixed for the process and writes the SDK's file record.
// Nothing found may lie outside the CD root, whatever ".." or links the path or the tree hold.
#include "runtime/stubs/ps2_cd.h"
#include "runtime/stubs/ps2_host_paths.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_file_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace ps2_stubs {
namespace {

// Turns a guest path into a host file and a range of made-up sector numbers. sceCdSearchFile
// normalises the path, looks it up in g_cdFiles and, on a miss, tries ever looser matches,
// building the two indexes only when the direct path and the walk have failed. Each candidate must
// pass hostPathStaysInside before it is used. A success stays in g_cdFiles under its lower-case
// path, so its sectors never change, and also moves the shared g_cdReadPos to the start of the
// file. The state is plain globals with no locking here.
std::uint32_t g_nextPseudoLbn = 4096;
// The root the indexes were built for; a lookup under another root rebuilds them.
fs::path g_cdIndexRoot;
bool g_cdIndexBuilt = false;
// Lower-case file name without its folder, mapped to the host path.
std::unordered_map<std::string, std::string> g_cdNameIndex;
// Lower-case folder plus a name whose numbers have lost their leading zeros, as made by
// cdLoosePathKeyFromRelative.
std::unordered_map<std::string, std::string> g_cdLooseIndex;
std::string g_cdLastFailedPath;
std::uint32_t g_cdFailRepeat = 0;
std::uint32_t g_cdEmptyPathLogs = 0;
std::uint32_t g_cdEmptyNormLogs = 0;

// Takes the count before it is raised: 0 to 63 pass, then 512, 1024 and so on, so a game polling
// in a loop cannot flood the log.
bool rateAllows(std::uint32_t countBefore) { return countBefore < 64 || countBefore % 512 == 0; }

// Folds A to Z only and ignores the locale, so map keys come out the same on every host; bytes
// above 0x7F pass unchanged.
std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Cuts at the first semicolon, and only if digits alone follow it: "A.BIN;1" becomes "A.BIN",
// while "A.BIN;" and "A.BIN;1a" stay whole.
std::string dropVersionSuffix(std::string text)
{
    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string::npos && semicolon + 1 < text.size()
        && text.find_first_not_of("0123456789", semicolon + 1) == std::string::npos)
        text.erase(semicolon);
    return text;
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further slash, find returns npos and min turns it into the text's length, so
        // start then passes the end and the loop stops. Empty parts are skipped: "a//b/" gives "a"
        // and "b".
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isRegularFile(const fs::path& path)
{
    std::error_code ec;
    // fs::status follows links, so a link to a regular file counts; an error counts as no file.
    return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

// root joined with the path's components; ".." drops the last one and never climbs above root.
fs::path directPath(const fs::path& root, const std::string& normalised)
{
    std::vector<std::string> kept;
    for (const std::string& part : components(normalised)) {
        if (part == "..") {
            // A ".." with nothing left to drop is ignored: "a/../../b" ends as root/b.
            if (!kept.empty())
                kept.pop_back();
        } else if (part != ".") {
            kept.push_back(part);
        }
    }
    fs::path result = root;
    for (const std::string& part : kept)
        result /= part;
    // Works on the text alone. A link inside the tree can still lead elsewhere, which is why the
    // caller also asks hostPathStaysInside.
    return result.lexically_normal();
}

// Component by component from the root, stepping into an existing entry or else into the first entry
// of the folder (in byte order of names) whose lower-case name matches.
fs::path caseBlindWalk(const fs::path& root, const std::string& normalised)
{
    // The trail holds each folder entered so that ".." can step back. The root is never popped, so
    // trail.back() is always valid.
    std::vector<fs::path> trail{root};
    for (const std::string& part : components(normalised)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (trail.size() > 1)
                trail.pop_back();
            continue;
        }
        const fs::path current = trail.back();
        std::error_code ec;
        const fs::path joined = current / part;
        // An exact name wins over one that differs in case. symlink_status does not follow the
        // link, so even a dangling link is stepped into and then fails the regular-file test at
        // the end.
        if (fs::exists(fs::symlink_status(joined, ec))) {
            trail.push_back(joined);
            continue;
        }
        std::vector<std::string> names;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        // Also reached when the current entry is not a folder or cannot be listed; the empty path
        // means not found.
        if (ec)
            return {};
        // Hosts list folders in different orders. Sorted, a wanted "DATA" picks "Data" over "data"
        // everywhere, as capitals come first in byte order.
        std::sort(names.begin(), names.end());
        const std::string wanted = lowerAscii(part);
        const auto match =
            std::find_if(names.begin(), names.end(), [&](const std::string& n) { return lowerAscii(n) == wanted; });
        if (match == names.end())
            return {};
        trail.push_back(current / *match);
    }
    return isRegularFile(trail.back()) ? trail.back() : fs::path();
}

void buildIndexes(const fs::path& root)
{
    g_cdNameIndex.clear();
    g_cdLooseIndex.clear();
    g_cdIndexRoot = root;
    // Set before the scan, so a missing root leaves empty indexes that are not rebuilt for that
    // same root. Files added to the tree later are not seen by the indexes either.
    g_cdIndexBuilt = true;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return;
    // The tree is visited in byte order of relative paths, so the same duplicate wins on every host.
    std::vector<std::pair<std::string, fs::path>> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so one entry with an unreadable status is skipped without ending the
        // walk.
        std::error_code statusError;
        if (fs::is_regular_file(it->status(statusError)))
            files.emplace_back(it->path().lexically_relative(root).generic_string(), it->path());
    }
    std::sort(files.begin(), files.end());
    std::error_code rootError;
    const fs::path canonicalRoot = fs::weakly_canonical(root, rootError);
    for (const auto& [relative, host] : files) {
        // emplace keeps the first entry: with a/x.bin and b/x.bin in the tree, "x.bin" stands for
        // a/x.bin.
        g_cdNameIndex.emplace(lowerAscii(host.filename().string()), host.string());
        std::error_code fileError;
        const fs::path canonicalFile = fs::weakly_canonical(host, fileError);
        // A file whose real path cannot be resolved is left out of the loose index but stays in
        // the name index.
        if (rootError || fileError || canonicalFile.empty() || canonicalRoot.empty())
            continue;
        const std::string key = cdLoosePathKeyFromRelative(relative);
        if (!key.empty())
            g_cdLooseIndex.emplace(key, host.string());
    }
}

void failureMessage(const std::string& raw, const fs::path& root)
{
    // Repeats of the same path print 16 times and then at every 512th; a different path starts the
    // count again.
    if (raw == g_cdLastFailedPath) {
        ++g_cdFailRepeat;
        if (g_cdFailRepeat > 16 && g_cdFailRepeat % 512 != 0)
            return;
    } else {
        g_cdLastFailedPath = raw;
        g_cdFailRepeat = 1;
    }
    std::fprintf(stderr, "sceCdSearchFile failed: %s (root: %s, repeat=%u)\n",
                 sanitizeForLog(boundedForLog(raw)).c_str(), root.string().c_str(), g_cdFailRepeat);
}

void setResult(R5900Context* ctx, std::int32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

} // namespace

// Turns "cdrom0:\DATA\A.BIN;1" into "DATA/A.BIN", keeping the case. The order matters: backslashes
// go first so that the leading ones are stripped as slashes, and trailing blanks go before the
// version suffix, which is recognised only at the very end. Just one device prefix is removed, so
// "cdrom0:\cdrom0:;1" leaves "cdrom0:".
std::string normalizeCdPathNoPrefix(const std::string& path)
{
    std::string text = path;
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string lowered = lowerAscii(text.substr(0, 7));
    if (lowered.rfind("cdrom0:", 0) == 0)
        text.erase(0, 7);
    else if (lowered.rfind("cdrom:", 0) == 0)
        text.erase(0, 6);
    std::size_t start = text.find_first_not_of('/');
    text = start == std::string::npos ? std::string() : text.substr(start);
    start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    text.erase(0, start);
    while (!text.empty() && isBlank(text.back()))
        text.pop_back();
    return dropVersionSuffix(text);
}

std::string cdLoosePathKeyFromRelative(const std::string& relative)
{
    const std::string normalised = normalizeCdPathNoPrefix(relative);
    // Callers must rule this out first. Since the path is normalised again here, one that was
    // already normalised can still become empty, as "cdrom0:" does.
    if (normalised.empty())
        throw std::runtime_error("cdLoosePathKeyFromRelative: normalized path is empty");
    const std::size_t slash = normalised.rfind('/');
    std::string parent = slash == std::string::npos ? std::string() : normalised.substr(0, slash);
    std::string name = slash == std::string::npos ? normalised : normalised.substr(slash + 1);
    std::replace(parent.begin(), parent.end(), '\\', '/');
    parent = lowerAscii(parent);
    name = lowerAscii(dropVersionSuffix(name));
    // Only the file name loses its zeros; folders are matched by case-blind name.
    // "DATA/VO0012_07.BIN" becomes "data/vo12_7.bin".
    std::string loose;
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] >= '0' && name[i] <= '9') {
            std::size_t end = i;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            std::size_t first = i;
            // Stops one digit short of the end, so "000" becomes "0" and does not vanish.
            while (first + 1 < end && name[first] == '0')
                ++first;
            loose.append(name, first, end - first);
            i = end;
        } else {
            loose.push_back(name[i++]);
        }
    }
    return parent.empty() ? loose : parent + "/" + loose;
}

fs::path getCdRootPath() { return fs::path(getConfiguredCdRoot()); }

std::string sanitizeForLog(const std::string& text)
{
    std::string copy = text;
    for (char& c : copy) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Control and non-ASCII bytes each become one dot, so the length is kept; tabs and line
        // ends pass through.
        if (!((byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r'))
            c = '.';
    }
    return copy;
}

void sceCdSearchFile(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t recordAddress = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const std::uint32_t pathAddress = static_cast<std::uint32_t>(ctx->gpr[5].low);
    // The path runs to its NUL or to the end of the memory region it starts in: a path cut early names
    // another file.
    const std::uint32_t limit = guestRoom(rdram, pathAddress);
    const std::string raw = limit == 0 ? std::string() : readPs2CStringBounded(rdram, nullptr, pathAddress, limit);
    const fs::path root = getCdRootPath();
    if (raw.empty()) {
        if (rateAllows(g_cdEmptyPathLogs)) {
            std::string preview;
            for (std::uint32_t i = 0; i < 16; ++i) {
                // Each byte is looked up by itself, so a preview that runs off the end of memory
                // shows 0 there.
                const std::uint8_t* byte = pathAddress == 0 ? nullptr : getMemRange(rdram, pathAddress + i, 1);
                char hex[8];
                std::snprintf(hex, sizeof hex, "%s%x", i ? " " : "", byte ? *byte : 0u);
                preview += hex;
            }
            std::fprintf(stderr, "[sceCdSearchFile] empty path at 0x%x preview=%s ra=0x%x\n", pathAddress,
                         preview.c_str(), static_cast<std::uint32_t>(ctx->gpr[31].low));
        }
        ++g_cdEmptyPathLogs;
        g_cdError = true;
        setResult(ctx, 0);
        return;
    }
    const std::string normalised = normalizeCdPathNoPrefix(raw);
    if (normalised.empty()) {
        if (rateAllows(g_cdEmptyNormLogs))
            std::fprintf(stderr, "sceCdSearchFile failed: %s (normalized path is empty, root: %s)\n",
                         sanitizeForLog(boundedForLog(raw)).c_str(), root.string().c_str());
        ++g_cdEmptyNormLogs;
        g_cdError = true;
        setResult(ctx, 0);
        return;
    }
    // Spellings that differ only in case share one entry and one sector range. ".." is not
    // resolved here, so "a/../b" and "b" get separate ranges for the same file.
    const std::string key = lowerAscii(normalised);
    auto hit = g_cdFiles.find(key);
    if (hit == g_cdFiles.end()) {
        fs::path host = directPath(root, normalised);
        // Also tried when the direct path exists but leads outside the root.
        if (!isRegularFile(host) || !hostPathStaysInside(host, root))
            host = caseBlindWalk(root, normalised);
        if (host.empty() || !hostPathStaysInside(host, root)) {
            host.clear();
            if (!g_cdIndexBuilt || g_cdIndexRoot != root)
                buildIndexes(root);
            const std::size_t slash = normalised.rfind('/');
            const std::string name = lowerAscii(slash == std::string::npos ? normalised : normalised.substr(slash + 1));
            // The folder is ignored at this step, so X/A.BIN may be answered by Y/A.BIN; the loose
            // index, which does compare folders, comes after it.
            auto named = g_cdNameIndex.find(name);
            if (named != g_cdNameIndex.end() && hostPathStaysInside(named->second, root)) {
                host = named->second;
            } else if (!normalizeCdPathNoPrefix(normalised).empty()) {
                // A guest path with no loose key ("cdrom0:\cdrom0:;1") is not found; only an index
                // entry without one ends the run.
                auto loose = g_cdLooseIndex.find(cdLoosePathKeyFromRelative(normalised));
                if (loose != g_cdLooseIndex.end() && hostPathStaysInside(loose->second, root))
                    host = loose->second;
            }
        }
        std::error_code ec;
        const std::uintmax_t size = host.empty() ? 0 : fs::file_size(host, ec);
        // Failures are not remembered: the next call searches again, so a file added meanwhile can
        // still be found by the direct path or the walk.
        if (host.empty() || ec) {
            g_cdError = true;
            failureMessage(raw, root);
            setResult(ctx, 0);
            return;
        }
        CdFileEntry entry;
        entry.hostPath = host.string();
        // The record has 32 bits for the size, so a larger file reports the maximum instead of a
        // wrapped, small number.
        entry.sizeBytes = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
        const std::uint64_t sectors = (static_cast<std::uint64_t>(size) + kCdSectorBytes - 1) / kCdSectorBytes;
        // An empty file still gets one sector, so its range is not empty.
        entry.sectorCount =
            sectors == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, 0xFFFFFFFEull));
        entry.firstLbn = g_nextPseudoLbn;
        // The extra 1 leaves a gap between files: three sectors from 4096 take 4096 to 4098, and
        // the next file starts at 4100. A sector just past one file's end therefore belongs to no
        // other.
        g_nextPseudoLbn += entry.sectorCount + 1;
        hit = g_cdFiles.emplace(key, entry).first;
    }
    // The 32-byte record: lsn, size, the name as the game wrote it (at most 15 characters), no date.
    std::uint8_t* record = getMemRange(rdram, recordAddress, 32);
    // Tested after the file has entered the map, so a bad record address fails this call but the
    // file keeps its sectors for the next one.
    if (!record) {
        g_cdError = true;
        setResult(ctx, 0);
        return;
    }
    const CdFileEntry& entry = hit->second;
    std::memset(record, 0, 32);
    std::memcpy(record, &entry.firstLbn, 4);
    std::memcpy(record + 4, &entry.sizeBytes, 4);
    const std::size_t slash = normalised.rfind('/');
    const std::string name = dropVersionSuffix(slash == std::string::npos ? normalised : normalised.substr(slash + 1));
    // The cap of 15 leaves the last of the 16 name bytes at the zero set by memset, so even a cut
    // name is terminated.
    std::memcpy(record + 8, name.data(), std::min<std::size_t>(name.size(), 15));
    // A stream read that follows the search without a seek starts at the file's first sector.
    g_cdReadPos = entry.firstLbn;
    g_cdError = false;
    setResult(ctx, 1);
}

} // namespace ps2_stubs
