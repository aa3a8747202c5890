// Disc images as sources of 2048-byte sectors: compressed images, cue sheets with their bin files,
// and bare bin or iso files.
#include "disc.h"

#include "platform/chd/chd.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quorel::disc::detail {

namespace {

constexpr std::uint32_t kUserBytes = 2048;

Result fail(DiscStatus status, const char* message) { return Result{status, message}; }

// An image is a regular file under a name without NUL bytes (a cue sheet's file name is outside
// input: a NUL would cut the name short, and a folder opens for reading on this platform).
bool isRegularFile(const std::filesystem::path& path)
{
    if (path.native().find('\0') != std::string::npos)
        return false;
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result cannotOpen() { return fail(CannotOpen, "The disc image cannot be opened."); }

// Changes ASCII letters only, whatever the locale; other bytes pass through.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

// Splits off the next white-space-separated word of `rest`.
std::string_view nextWord(std::string_view& rest)
{
    // With no word left the result is empty and so is `rest`; callers can go on asking and get
    // empty words. The word points into the caller's text and lives no longer than it does.
    std::size_t i = 0;
    while (i < rest.size() && isSpace(rest[i]))
        ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSpace(rest[j]))
        ++j;
    const std::string_view word = rest.substr(i, j - i);
    rest.remove_prefix(j);
    return word;
}

// A decimal integer with an optional sign, saturating at the 32-bit range; false without digits.
bool parseInt(std::string_view text, std::int64_t& out)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    std::int64_t v = 0;
    // The cap of 2^32 is applied after each digit, so the next multiplication stays far inside 64
    // bits however long the number is.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min<std::int64_t>(v * 10 + (text[i] - '0'), std::int64_t{1} << 32);
    out = negative ? -v : v;
    // Trailing characters make the result false although out is already set: "12x" stores 12 and
    // fails.
    return i == text.size();
}

// Reads "KEY:value KEY:value ..." with the keys in this order, as a scanf format with %d and %s
// fields would (space before each key optional). Integer fields saturate instead of overflowing.
bool scanFields(std::string_view text, const std::vector<std::pair<const char*, bool>>& fields,
                std::vector<std::string>& values)
{
    values.clear();
    // The flag of each pair is true for an integer field. "TRACK:1 TYPE:MODE1" with the keys
    // TRACK: and TYPE: gives the values "1" and "MODE1". Values stay text, sign included;
    // converting them is left to parseInt.
    for (const auto& [key, isNumber] : fields) {
        while (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
        const std::size_t keyLength = std::strlen(key);
        if (text.substr(0, keyLength) != key)
            return false;
        text.remove_prefix(keyLength);
        while (!text.empty() && isSpace(text.front()))
            text.remove_prefix(1);
        std::size_t n = 0;
        if (isNumber) {
            if (n < text.size() && (text[n] == '+' || text[n] == '-'))
                ++n;
            const std::size_t digits = n;
            while (n < text.size() && text[n] >= '0' && text[n] <= '9')
                ++n;
            if (n == digits)
                return false;
        } else {
            // A NUL ends a word as white space does, so a terminator inside the metadata text does
            // not become part of the value.
            while (n < text.size() && !isSpace(text[n]) && text[n] != '\0')
                ++n;
            if (n == 0)
                return false;
        }
        values.emplace_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    // Text after the last field is ignored.
    return true;
}

// A compressed image's first data track, or its whole contents as 2048-byte units.
class ChdSource : public SectorSource {
public:
    // Takes over the file but does not look at it. Until setUp has succeeded the source is not
    // ready for use: the sector count starts at 0, so readSector refuses every sector.
    explicit ChdSource(std::unique_ptr<chd::File> file) : m_file(std::move(file)) {}

    std::uint32_t sectorCount() const override { return m_sectors; }

    bool readSector(std::uint32_t lba, std::uint8_t* out) override
    {
        if (lba >= m_sectors)
            return false;
        const std::uint64_t frame = std::uint64_t{m_firstFrame} + lba;
        // A hunk is the piece the image is read in, and it holds a whole number of units. With
        // 19584-byte hunks and 2448-byte units there are 8 per hunk, so frame 20 is unit 4 of hunk
        // 2 and starts at byte 9792 of it. setUp has made sure that neither divisor is zero.
        const std::uint64_t unitsPerHunk = m_hunkBytes / m_unitBytes;
        const std::uint64_t hunk = frame / unitsPerHunk;
        if (hunk >= m_file->header().hunkcount)
            return false;
        // Neighbouring sectors mostly share a hunk, so the last one read is kept and serves them
        // without another read.
        if (hunk != m_cachedHunk) {
            // Forgotten before the read: a failed one may leave the buffer partly overwritten, and
            // a later request for the old hunk must not be answered from it.
            m_cachedHunk = kNoHunk;
            if (m_file->readHunk(hunk, m_hunk.data()) != chd::None)
                return false;
            m_cachedHunk = hunk;
        }
        // setUp accepts only offsets with room for 2048 bytes behind them in a unit, which keeps
        // this copy inside the hunk.
        std::memcpy(out, m_hunk.data() + (frame - hunk * unitsPerHunk) * m_unitBytes + m_dataOffset, kUserBytes);
        return true;
    }

    Result setUp();

private:
    // Out of reach for a real hunk number, since a frame number here is a sum of two 32-bit
    // values.
    static constexpr std::uint64_t kNoHunk = ~std::uint64_t{0};

    bool findTrackOne(std::string& type, std::int64_t& frames, std::int64_t& pregap, std::string& pregapType);

    std::unique_ptr<chd::File> m_file;
    std::uint32_t m_hunkBytes = 0;
    std::uint32_t m_unitBytes = 0;
    std::uint32_t m_dataOffset = 0;
    std::uint32_t m_firstFrame = 0;
    std::uint32_t m_sectors = 0;
    std::vector<std::uint8_t> m_hunk;
    std::uint64_t m_cachedHunk = kNoHunk;
};

// Fills the outputs from the metadata of the track numbered 1. They mean something only when the
// result is true.
bool ChdSource::findTrackOne(std::string& type, std::int64_t& frames, std::int64_t& pregap, std::string& pregapType)
{
    // The order of the keys fixes the positions used below: 1 is the type, 3 the frames, 4 the
    // pregap and 5 the pregap type.
    static const std::vector<std::pair<const char*, bool>> kTrack2 = {
        {"TRACK:", true},  {"TYPE:", false},   {"SUBTYPE:", false}, {"FRAMES:", true},
        {"PREGAP:", true}, {"PGTYPE:", false}, {"PGSUB:", false},   {"POSTGAP:", true}};
    static const std::vector<std::pair<const char*, bool>> kTrack = {
        {"TRACK:", true}, {"TYPE:", false}, {"SUBTYPE:", false}, {"FRAMES:", true}};
    std::vector<std::string> values;
    // A CD has at most 99 tracks, so 99 entries cover them.
    for (std::uint32_t index = 0; index <= 98; ++index) {
        std::string text;
        bool parsed = false;
        bool hasPregap = false;
        // For each index the CHT2 form is tried first, because it also describes the pregap; a
        // CHTR entry leaves the pregap at 0 and its type empty.
        if (m_file->metadata(chd::tag("CHT2"), index, text) == chd::None) {
            parsed = scanFields(text, kTrack2, values);
            hasPregap = true;
        } else if (m_file->metadata(chd::tag("CHTR"), index, text) == chd::None) {
            parsed = scanFields(text, kTrack, values);
        }
        // An index without either entry, or with text of another shape, ends the search.
        if (!parsed)
            return false;
        std::int64_t number = 0;
        if (!parseInt(values[0], number) || number != 1)
            continue;
        type = values[1];
        if (!parseInt(values[3], frames))
            return false;
        pregap = 0;
        pregapType.clear();
        if (hasPregap) {
            if (!parseInt(values[4], pregap))
                return false;
            pregapType = values[5];
        }
        return true;
    }
    return false;
}

// Settles how sectors map to units, as a CD track when the metadata describes one, else as plain
// 2048-byte data. readSector depends on all the fields set here.
Result ChdSource::setUp()
{
    const chd::Header& h = m_file->header();
    m_hunkBytes = h.hunkbytes;
    m_unitBytes = h.unitbytes;
    // Guards the arithmetic of readSector: units are not empty and fill a hunk exactly, so there
    // is at least one per hunk.
    if (m_hunkBytes == 0 || m_unitBytes == 0 || m_hunkBytes % m_unitBytes != 0)
        return fail(Damaged, "The CHD file header is invalid.");
    m_hunk.assign(m_hunkBytes, 0);

    std::string type, pregapType;
    std::int64_t frames = 0, pregap = 0;
    const bool found = findTrackOne(type, frames, pregap, pregapType) && frames >= 1;
    // Only a pregap type that begins with V marks the pregap as stored; otherwise its length is
    // ignored and the data starts at frame 0.
    const bool storedPregap = found && !pregapType.empty() && pregapType[0] == 'V';
    if (storedPregap && pregap < 0)
        return fail(Damaged, "The CHD file is damaged or incomplete.");
    // A pregap stored in the image is counted in the track's frames; the data follows it.
    if (found && frames - (storedPregap ? pregap : 0) >= 1) {
        // The offset is what precedes the user data in a unit: a raw sector starts with 12 sync
        // and 4 header bytes, and MODE2 adds an 8-byte subheader. That gives 16 for raw MODE1, 24
        // for raw MODE2 and 8 for MODE2 stored without sync and header.
        std::uint32_t defaultOffset = 0;
        if (type == "MODE2" || type == "MODE2_FORM_MIX")
            defaultOffset = 8;
        else if (type == "MODE1_RAW")
            defaultOffset = 16;
        else if (type == "MODE2_RAW")
            defaultOffset = 24;
        // With 300 frames and a stored pregap of 150, the data starts at frame 150 and has 150
        // sectors.
        m_firstFrame = storedPregap ? static_cast<std::uint32_t>(std::min<std::int64_t>(pregap, UINT32_MAX)) : 0;
        m_sectors = static_cast<std::uint32_t>(std::min<std::int64_t>(frames - m_firstFrame, UINT32_MAX));
        if (m_unitBytes < kUserBytes)
            return fail(Damaged, "The CHD file header is invalid.");
        // The offset that the type implies is tried first, then the other usual ones, so an image
        // whose label does not match its layout can still be read.
        const std::uint32_t candidates[] = {defaultOffset, 16, 24, 8};
        bool accepted = false;
        for (std::uint32_t candidate : candidates) {
            if (m_unitBytes < candidate + kUserBytes)
                continue;
            // readSector uses this field, so it must hold the candidate before the trial read. The
            // first frame and the sector count are set earlier for the same reason.
            m_dataOffset = candidate;
            std::uint8_t sector[kUserBytes];
            // The trial looks for the ISO9660 identifier in sector 16, which needs at least 17
            // sectors. A failed read counts as no match.
            if (m_sectors >= 17 && readSector(16, sector) && std::memcmp(sector + 1, "CD001", 5) == 0) {
                accepted = true;
                break;
            }
        }
        if (!accepted) {
            // Never copy beyond a unit: a default offset that does not fit is a broken image.
            if (m_unitBytes < defaultOffset + kUserBytes)
                return fail(Damaged, "The CHD file header is invalid.");
            // No candidate showed a file system. That is no error yet: the source opens with the
            // default offset, and parseRootDirectory reports what is missing.
            m_dataOffset = defaultOffset;
        }
        return Result{};
    }

    std::string dvd;
    // Reached when no usable first track was described. Either a DVD entry or units of exactly
    // 2048 bytes lets the contents count as plain sectors.
    if (m_file->metadata(chd::tag("DVD "), 0, dvd) == chd::None || m_unitBytes == kUserBytes) {
        if (m_unitBytes < kUserBytes)
            return fail(Damaged, "The CHD file header is invalid.");
        m_dataOffset = 0;
        m_firstFrame = 0;
        const std::uint64_t byUnits = std::uint64_t{m_unitBytes} * h.unitcount / kUserBytes;
        const std::uint64_t byBytes = h.logicalbytes / kUserBytes;
        // The smallest of the three wins, so when the header's unit count and byte length
        // disagree, neither is exceeded.
        m_sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>({byUnits, byBytes, UINT32_MAX}));
        return Result{};
    }
    return fail(NotADisc, "This CHD is not a CD or DVD image.");
}

// Runs an opener, turning an allocation failure into a result instead of an exception.
template <typename F>
std::unique_ptr<SectorSource> guarded(Result& result, F&& open)
{
    try {
        // The opener sets the result itself when it fails in the ordinary way; only an exception
        // replaces it below. What does not derive from std::exception passes through.
        return open();
    } catch (const std::bad_alloc&) {
        result = fail(Damaged, "The disc image cannot be read.");
    } catch (const std::exception&) {
        result = fail(Damaged, "The disc image cannot be read.");
    }
    return nullptr;
}

} // namespace

// ---- Bare images ---------------------------------------------------------------------------------

BinSource::~BinSource()
{
    if (m_file)
        std::fclose(m_file);
}

Result BinSource::open(const std::filesystem::path& path, std::uint32_t sectorSize, std::uint32_t dataOffset,
                       std::uint64_t startFrame, std::uint64_t endFrame)
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    // Stays 0 until everything below has succeeded, so a source whose opening failed, or failed a
    // second time, serves no sectors.
    m_sectors = 0;
    // The type is tested before fopen, which could otherwise wait on a named pipe.
    if (!isRegularFile(path) || !(m_file = std::fopen(path.c_str(), "rb")))
        return cannotOpen();
    struct stat st {};
    // Asked of the open stream rather than the path, so the size belongs to the file that will be
    // read even if the name has changed hands since.
    if (sectorSize == 0 || ::fstat(fileno(m_file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return fail(Damaged, "The disc image cannot be read.");
    // An incomplete frame at the end does not count: 5000 bytes in 2048-byte frames give 2.
    std::uint64_t frames = static_cast<std::uint64_t>(st.st_size) / sectorSize;
    // The end can only shorten the window; one beyond the file is ignored.
    if (endFrame != 0 && endFrame < frames)
        frames = endFrame;
    if (frames <= startFrame)
        return fail(Damaged, "The disc image is empty or the cue sheet does not match it.");
    // Sectors are mostly read in order: a larger buffer, and no seek where the stream already is.
    std::setvbuf(m_file, nullptr, _IOFBF, 256 * 1024);
    // An unknown position makes the first read seek.
    m_position = ~std::uint64_t{0};
    m_sectorSize = sectorSize;
    m_dataOffset = dataOffset;
    m_startFrame = startFrame;
    m_sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - startFrame, UINT32_MAX));
    return Result{};
}

bool BinSource::readSector(std::uint32_t lba, std::uint8_t* out)
{
    if (lba >= m_sectors || !m_file)
        return false;
    // A frame's place in the file plus the offset of its user data, in 64 bits: sector 16 of a
    // 2352-byte image with offset 16 and start frame 0 lies at 16 * 2352 + 16 = 37648.
    const std::uint64_t at = (m_startFrame + lba) * m_sectorSize + m_dataOffset;
    if (at != m_position) {
        // Set to unknown before the seek, so that after a failure the next call seeks again
        // instead of trusting the old position.
        m_position = ~std::uint64_t{0};
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())
            || ::fseeko(m_file, static_cast<off_t>(at), SEEK_SET) != 0)
            return false;
    }
    // A short read fails the sector, though `out` may already hold part of it.
    if (std::fread(out, 1, kUserBytes, m_file) != kUserBytes) {
        m_position = ~std::uint64_t{0};
        return false;
    }
    // Only 2048-byte frames follow each other without a gap; raw frames seek (inside the buffer).
    m_position = m_sectorSize == kUserBytes ? at + kUserBytes : ~std::uint64_t{0};
    return true;
}

// The mode is compared without regard to case. When it is not a known data mode, both outputs keep
// their values.
bool trackLayout(std::string_view mode, std::uint32_t& sectorSize, std::uint32_t& dataOffset)
{
    const std::string m = upper(mode);
    if (m == "MODE1/2048" || m == "MODE2/2048")
        sectorSize = 2048, dataOffset = 0;
    else if (m == "MODE1/2352")
        sectorSize = 2352, dataOffset = 16;
    else if (m == "MODE2/2352")
        sectorSize = 2352, dataOffset = 24;
    else if (m == "MODE2/2336")
        sectorSize = 2336, dataOffset = 8;
    else
        return false;
    return true;
}

std::unique_ptr<SectorSource> openBin(const std::filesystem::path& path, Result& result)
{
    return guarded(result, [&]() -> std::unique_ptr<SectorSource> {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec || !isRegularFile(path)) {
            result = fail(CannotOpen, "The disc image cannot be opened.");
            return nullptr;
        }
        // A bare file says nothing about its layout, so the size decides. 235200 bytes are no
        // multiple of 2048 but 100 frames of 2352, hence raw. A size that divides by both, such as
        // 301056, or by neither is read as 2048-byte sectors.
        const bool raw = size % 2048 != 0 && size % 2352 == 0;
        auto source = std::make_unique<BinSource>();
        // Raw frames are taken as MODE1, with user data at byte 16. Start and end 0 select the
        // whole file.
        result = source->open(path, raw ? 2352 : 2048, raw ? 16 : 0, 0, 0);
        if (result.status != Ok)
            return nullptr;
        return source;
    });
}

// ---- Cue sheets ----------------------------------------------------------------------------------

std::unique_ptr<SectorSource> openCue(const std::filesystem::path& path, Result& result)
{
    return guarded(result, [&]() -> std::unique_ptr<SectorSource> {
        std::ifstream in;
        // The stream stays closed for anything but a regular file, and the test below then reports
        // it like a failed opening.
        if (isRegularFile(path))
            in.open(path, std::ios::binary);
        if (!in.is_open()) {
            result = fail(CannotOpen, "The disc image cannot be opened.");
            return nullptr;
        }
        struct Track {
            std::int32_t number = 0;
            std::string file;
            std::string mode;
            // Start of the track's data, in frames from the beginning of its file.
            std::uint64_t index1 = 0;
            bool hasIndex1 = false;
        };
        std::vector<Track> tracks;
        // Counts every TRACK line, also those not kept in `tracks`; the INDEX branch uses it to
        // tell whose line it is reading.
        std::size_t trackLines = 0;
        // A FILE line holds for all tracks after it until the next one, so each TRACK line copies
        // the name current at that point.
        std::string current;
        std::string line;
        while (std::getline(in, line)) {
            std::string_view rest(line);
            const std::string keyword = upper(nextWord(rest));
            if (keyword == "FILE") {
                const std::size_t first = rest.find('"');
                const std::size_t last = rest.rfind('"');
                // Taking everything between the first and the last quote keeps spaces in the name.
                // Without a pair of quotes the next word is the name.
                if (first != std::string_view::npos && last != first)
                    current = std::string(rest.substr(first + 1, last - first - 1));
                else
                    current = std::string(nextWord(rest));
            } else if (keyword == "TRACK") {
                Track t;
                std::int64_t number = 0;
                if (parseInt(nextWord(rest), number))
                    t.number = static_cast<std::int32_t>(std::clamp<std::int64_t>(number, INT32_MIN, INT32_MAX));
                // Words are taken in the order of the line, so the number has to be read before
                // the mode.
                t.mode = std::string(nextWord(rest));
                t.file = current;
                // Only the first two tracks matter; a long sheet keeps no more, and the INDEX
                // lines of later tracks are not theirs.
                if (++trackLines <= 2)
                    tracks.push_back(std::move(t));
            } else if (keyword == "INDEX" && !tracks.empty() && trackLines <= 2) {
                std::int64_t number = 0;
                // Only index 1 marks the start of a track's data; index 0, the pregap, is passed
                // over.
                if (!parseInt(nextWord(rest), number) || number != 1)
                    continue;
                const std::string_view time = nextWord(rest);
                std::uint64_t parts[3] = {};
                std::size_t part = 0, i = 0;
                bool ok = true;
                // Reads minutes:seconds:frames. The first two numbers need a colon behind them,
                // and whatever follows the third is ignored. One bad part drops the whole line,
                // and the track's index stays as it was.
                for (; part < 3 && ok; ++part) {
                    const std::size_t start = i;
                    std::uint64_t v = 0;
                    // The loop stops as soon as v passes the 32-bit range, before a further digit
                    // could overflow 64 bits; the test after it then refuses the number.
                    while (i < time.size() && time[i] >= '0' && time[i] <= '9' && v <= UINT32_MAX)
                        v = v * 10 + static_cast<std::uint64_t>(time[i++] - '0');
                    ok = i > start && v <= UINT32_MAX;
                    parts[part] = v;
                    if (part < 2) {
                        ok = ok && i < time.size() && time[i] == ':';
                        ++i;
                    }
                }
                if (ok) {
                    Track& t = tracks.back();
                    // There are 75 frames in a second and 4500 in a minute: 00:02:16 is 2 * 75 +
                    // 16 = 166.
                    t.index1 = parts[0] * 4500 + parts[1] * 75 + parts[2];
                    t.hasIndex1 = true;
                }
            }
        }
        // The loop also ends on a read error, which must not pass for the end of the sheet.
        if (in.bad()) {
            result = fail(CannotOpen, "The disc image cannot be opened.");
            return nullptr;
        }
        if (tracks.empty() || tracks[0].file.empty() || !tracks[0].hasIndex1) {
            result = fail(NotADisc, "This cue sheet has no data track.");
            return nullptr;
        }
        const Track& first = tracks[0];
        std::uint32_t sectorSize = 0, dataOffset = 0;
        if (!trackLayout(first.mode, sectorSize, dataOffset)) {
            result = fail(NotADisc, "The first track of this cue sheet is not a data track.");
            return nullptr;
        }
        std::uint64_t endFrame = 0;
        // When the second track lies in the same file, its start ends the first. Otherwise 0
        // stays, and the window runs to the end of the file.
        if (tracks.size() > 1 && tracks[1].file == first.file && tracks[1].hasIndex1)
            endFrame = tracks[1].index1;
        std::filesystem::path bin(first.file);
        // A relative name is looked up beside the sheet, not in the process's working directory.
        if (!bin.has_root_directory())
            bin = path.parent_path() / bin;
        auto source = std::make_unique<BinSource>();
        result = source->open(bin, sectorSize, dataOffset, first.index1, endFrame);
        // The sheet opened, its track file did not: that file is what the user has to find.
        if (result.status == CannotOpen) {
            std::string shown = bin.string();
            // The name comes from the sheet; control characters in it would disturb the message
            // shown to the user.
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20)
                    c = '?';
            result.message = "The cue sheet's track file cannot be opened: " + shown
                             + ". Keep the track file beside the cue sheet, under the name the sheet gives.";
        }
        if (result.status != Ok)
            return nullptr;
        return source;
    });
}

// ---- Compressed images ---------------------------------------------------------------------------

std::unique_ptr<SectorSource> openChd(const std::filesystem::path& path, Result& result)
{
    return guarded(result, [&]() -> std::unique_ptr<SectorSource> {
        {
            // The signature is checked first on a stream of its own, closed again before chd::File
            // opens the path. A file of another kind is thus reported as WrongFormat and not as a
            // damaged image.
            std::FILE* f = isRegularFile(path) ? std::fopen(path.c_str(), "rb") : nullptr;
            if (!f) {
                result = fail(CannotOpen, "The disc image cannot be opened.");
                return nullptr;
            }
            char magic[8];
            const std::size_t n = std::fread(magic, 1, sizeof magic, f);
            std::fclose(f);
            // The count is tested first: after a short read the rest of the array is
            // uninitialised.
            if (n != sizeof magic || std::memcmp(magic, "MComprHD", 8) != 0) {
                result = fail(WrongFormat, "This file is not a CHD disc image.");
                return nullptr;
            }
        }
        chd::Error error = chd::None;
        std::unique_ptr<chd::File> file = chd::File::open(path.string(), error);
        if (!file) {
            if (error == chd::UnsupportedVersion)
                result = fail(WrongFormat, "This CHD file uses an unsupported version.");
            else if (error == chd::RequiresParent)
                result = fail(Damaged, "This CHD needs a parent CHD file, which is not supported.");
            else
                result = fail(Damaged, "The CHD file is damaged or incomplete.");
            return nullptr;
        }
        auto source = std::make_unique<ChdSource>(std::move(file));
        // The source is handed out only after setUp has accepted the header and found the layout;
        // on failure it is destroyed here, together with the file it owns.
        result = source->setUp();
        if (result.status != Ok)
            return nullptr;
        return source;
    });
}

std::unique_ptr<SectorSource> openImage(const std::filesystem::path& path, Result& result)
{
    // Case does not matter: "game.Cue" is a sheet. A name without an extension goes to openChd,
    // whose signature test turns away other files.
    const std::string extension = upper(path.extension().string());
    if (extension == ".CUE")
        return openCue(path, result);
    if (extension == ".BIN" || extension == ".ISO")
        return openBin(path, result);
    return openChd(path, result);
}

} // namespace quorel::disc::detail
