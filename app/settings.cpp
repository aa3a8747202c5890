/*
 * Turns settings text into the configuration and environment a game process starts with.
 * IniDocument keeps each line as written beside its parsed section, key and value, so an edit
 * rewrites one line and text() returns the others unchanged. Schema rows give each setting its
 * default and kind, and value() replaces a missing or invalid entry with that default, which is
 * how fromIni gets usable fields. environment() then turns the fields into NAME=value strings.
 * launchEnvMain runs the whole path in a fixed order: load, check, fill in defaults, apply
 * command-line overrides, build the configuration, print.
 */
#include "settings.h"

#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorel::settings {

namespace {

// Settings whitespace: space, HT, VT, FF and CR. The line feed separates lines and is never one.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Returns a view into the caller's text, so the result must not outlive that text. Text made up of
// nothing but whitespace gives an empty view, because the second loop stops at begin.
std::string_view trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Lower-casing touches ASCII letters only; every other byte passes unchanged.
std::string lower(std::string_view text)
{
    // Section names, keys and boolean words are compared in this form, which is why "[Display]"
    // and "[display]" are one section. Setting values themselves keep their case.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Expects text already trimmed. The size test keeps front() and back() off an empty view, and "[]"
// passes as a header with an empty name.
bool isHeader(std::string_view trimmed)
{
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}
// A comment mark counts at the start of a trimmed line and nowhere else: in "scale = 4 # big" the
// value is "4 # big", which then fails validation.
bool isComment(std::string_view trimmed)
{
    return !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';');
}

// The key as written: the trimmed text before the first "=".
std::string writtenName(const std::string& raw)
{
    // Unlike Line::key this keeps the letter case, which the [env] section needs: JXO_PAD_RUMBLE
    // lower-cased would no longer pass isEnvName.
    const std::size_t eq = raw.find('=');
    return std::string(trim(std::string_view(raw).substr(0, eq == std::string::npos ? raw.size() : eq)));
}

// Compares characters directly instead of calling the C library's isdigit, so the locale plays no
// part and a byte above 127 is simply not a digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number patterns, matched against the whole text: "[0-9]+", "[0-9]+([.][0-9]+)?",
// "[0-9]+x[0-9]+" and "JXO_[A-Z0-9_]+". Written out by hand: a regular-expression engine that
// recurses per character would overflow the stack on a long value from a file.
bool isDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

// Both sides of the dot need at least one digit, since isDigits refuses empty text: "4" and "4.5"
// pass, ".5", "4." and "1.2.3" do not (in the last, "2.3" is left after the first dot).
bool isDecimal(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return isDigits(text);
    return isDigits(text.substr(0, dot)) && isDigits(text.substr(dot + 1));
}

// Splits at the first lower-case "x", so "1920x1080" passes while "1920X1080", "1920x" and "1x2x3"
// fail. The numbers themselves are not range-checked.
bool isSize(std::string_view text)
{
    const std::size_t x = text.find('x');
    return x != std::string_view::npos && isDigits(text.substr(0, x)) && isDigits(text.substr(x + 1));
}

// The length test asks for at least one character after the four-character prefix, so "JXO_" alone
// fails. Lower-case letters fail too, so callers must pass the name as written and not the
// lower-cased key.
bool isEnvName(std::string_view text)
{
    if (text.size() < 5 || text.substr(0, 4) != "JXO_")
        return false;
    return std::all_of(text.begin() + 4, text.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_'; });
}

// The number of a digit string, however long, saturating at the largest 64-bit value. Leading
// zeros do not count against it, so "0000000000000000000500" is 500 and an overlong number stays
// large: range tests and the launch configuration read the same number.
std::int64_t digitsNumber(std::string_view digits)
{
    // Callers must pass digits, because nothing here checks that c - '0' lies in 0 to 9. Empty
    // text gives 0.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    for (char c : digits) {
        const int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With n =
        // 922337203685477580 a next digit of 7 still fits and gives exactly the maximum; a next
        // digit of 8 lowers the limit to 922337203685477579, so the function returns the maximum
        // without computing the product.
        if (n > (kMax - d) / 10)
            return kMax;
        n = n * 10 + d;
    }
    return n;
}

// isDigits has to come first: it turns away empty text, signs and spaces before digitsNumber
// treats each character as a digit. "007" passes for a maximum of 17, "-1" does not.
bool digitsAtMost(std::string_view text, std::int64_t max) { return isDigits(text) && digitsNumber(text) <= max; }

// The accepted words must stay in step with boolValue, which lists the four that mean true. A word
// added here alone would pass validation and then read as false.
bool isBool(std::string_view text)
{
    const std::string t = lower(text);
    return t == "1" || t == "0" || t == "on" || t == "off" || t == "yes" || t == "no" || t == "true" || t == "false";
}

// An exact comparison: "Auto" is not "auto". An empty string passes where the row lists it, as the
// display.aspect row does.
bool oneOf(std::string_view text, const std::vector<std::string_view>& choices)
{
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// Looked up by key without the section, so two settings sharing a key would share a message. A
// setting with no entry gets the true-or-false wording of messageFor; a new setting that is not a
// boolean and can fail validation therefore needs an entry here.
const std::map<std::string_view, std::string_view>& messages()
{
    static const std::map<std::string_view, std::string_view> table = {
        {"ratio", "ratio must be 4:3, 16:9, 16:10 or 21:9"},
        {"hud", "hud must be fixed, race or stretch"},
        {"aspect", "aspect must be empty, auto, 4:3, 16:9, 16:10, 21:9 or stretch"},
        {"window", "window must be empty or WIDTHxHEIGHT, e.g. 1920x1080"},
        {"render_mode", "render_mode must be full or field"},
        {"backend", "backend must be auto, vulkan or d3d11 (d3d11: Windows only)"},
        {"refresh_rate", "refresh_rate must be auto, 60, 120, 180, 240 or off"},
        {"vrr", "vrr must be auto, on or off"},
        {"scale", "scale must be 1 to 8"},
        {"cas", "cas must be 0 to 100 (0 = off)"},
        {"aniso", "aniso must be 0, 2, 4, 8 or 16"},
        {"texture_filter", "texture_filter must be ps2 or bilinear"},
        {"sprite_filter", "sprite_filter must be even or ps2"},
        {"car_lod", "car_lod must be a number (1 = stock game)"},
        {"draw_distance", "draw_distance must be 0 to 16 (0 = stock game)"},
        {"pacer_spin", "pacer_spin must be 0 to 17 (ms; 0 = sleep)"},
        {"from", "from must be a start number (empty = no fast-forward)"},
    };
    return table;
}

// The variables an [env] section may set while developer mode is off. envAllowed compares names
// exactly; any other well-formed JXO_ name is refused until developer mode is on.
const std::vector<std::string_view>& publicEnvNames()
{
    static const std::vector<std::string_view> names = {
        "JXO_GS_RENDER_MODE",
        "JXO_WEXLO_GS_FULL_SCALE",
        "JXO_WEXLO_GS_FULL_HWAA1",
        "JXO_WEXLO_GS_FXAA",
        "JXO_WEXLO_GS_CAS",
        "JXO_WEXLO_GS_ANISO",
        "JXO_WEXLO_GS_TEXTURE_FILTER",
        "JXO_WEXLO_GS_FULL_HWMIPMAP",
        "JXO_WEXLO_GS_VSYNC",
        "JXO_WEXLO_GS_PRESENT_PACING",
        "JXO_WEXLO_GS_ASPECT",
        "JXO_WEXLO_GS_HUD_SCALE",
        "JXO_WEXLO_GS_HUD_MODE",
        "JXO_WEXLO_GS_INTEGER_SCALING",
        "JXO_WINDOW_SIZE",
        "JXO_WINDOW_FULLSCREEN",
        "JXO_PAD_ANALOG",
        "JXO_PAD_RUMBLE",
        "JXO_KV4_CAR_LOD",
        "JXO_KV4_DRAW_DISTANCE",
        "JXO_KV4_FAST_UNPACK",
        "JXO_KV4_NATIVE_HOT",
        "JXO_KV4_WIDESCREEN",
        "JXO_KV4_CAR_ZTIE",
        "JXO_WEXLO_GS_BACKEND",
        "JXO_DISPLAY_REFRESH",
        "JXO_WEXLO_GS_VRR",
        "JXO_WEXLO_GS_SPRITE_FILTER",
        "JXO_DISPLAY_LOCK",
        "JXO_AUDIO_RATE_CONTROL",
    };
    return names;
}

// write() may take just part of the text, so the loop goes on from the bytes already written. An
// interrupted call is repeated. A return of 0 counts as failure, because retrying it could loop
// forever.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// ---- The document ------------------------------------------------------------------------------

IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument doc;
    // The split below drops line feeds, so this flag is the one record of whether the last line
    // ended with one. text() needs it to give back the same bytes. Empty text counts as
    // terminated, so lines added to a new document end with a line feed.
    doc.trailingNewline = text.empty() || text.back() == '\n';
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        Line line;
        line.raw = std::string(text.substr(start, end - start));
        // This view points into line.raw, so every use of it has to come before the line is moved
        // into the document. A CR from a CRLF file stays in raw but is trimmed off here and never
        // reaches a key or value.
        const std::string_view trimmed = trim(line.raw);
        if (!trimmed.empty() && !isComment(trimmed)) {
            // The header test precedes the search for "=", so "[a=b]" is a section name and not a
            // setting.
            if (isHeader(trimmed)) {
                section = lower(trim(trimmed.substr(1, trimmed.size() - 2)));
            } else {
                // Splits at the first "=", so a value may contain more of them: "A = b=c" has the
                // value "b=c". A line with no "=" leaves the key empty, which is the mark
                // malformed() looks for.
                const std::size_t eq = trimmed.find('=');
                if (eq != std::string_view::npos) {
                    line.key = lower(trim(trimmed.substr(0, eq)));
                    // "= 5" has no key, so its value is dropped as well and the line counts as
                    // malformed.
                    if (!line.key.empty())
                        line.value = std::string(trim(trimmed.substr(eq + 1)));
                }
            }
        }
        // Assigned after a header has updated the name, so a header line belongs to the section it
        // opens. set() relies on that to find the header of a section.
        line.section = section;
        doc.lines.push_back(std::move(line));
        // Steps over the line feed. For "a\n" the start becomes 2, the text size, and the loop
        // ends without an extra empty line.
        start = end + 1;
    }
    return doc;
}

std::optional<IniDocument> IniDocument::load(const std::filesystem::path& path)
{
    // A file that does not exist gives an empty document, so a first start runs on defaults. The
    // empty optional is for a file that was found but could not be opened or read; callers must
    // not take that for an empty file, or a later save would replace the user's settings.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return IniDocument{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        // Reads until 0 bytes come back and not just once, since a read may return less than was
        // asked for. An interrupted read is repeated; other errors close the descriptor before
        // giving up.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse(text);
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const
{
    const std::string s = lower(section);
    const std::string k = lower(key);
    // Searches from the end, so with duplicate keys the last line wins. set() searches in the same
    // direction and so edits the line that get() reads.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->key.empty() && it->section == s && it->key == k)
            return it->value;
    return std::nullopt;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value)
{
    // Changes the last line holding the key, or adds one. The value is neither validated nor
    // trimmed here; applyOverrides, for one, calls valid() first.
    const std::string s = lower(section);
    const std::string k = lower(key);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->key.empty() || it->section != s || it->key != k)
            continue;
        // Keeps the key's indentation and letter case and normalises the spacing around "=": "
        // Scale  =4" set to 8 becomes "  Scale = 8". The key is known to be non-empty here, so the
        // line contains an "=".
        std::string head = it->raw.substr(0, it->raw.find('='));
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t'))
            head.pop_back();
        it->raw = head + " = " + std::string(value);
        it->value = std::string(value);
        return;
    }

    // No line holds the key yet. The new line's raw text keeps the caller's spelling, while its
    // section and key fields are lower-cased like those from parse(), so a later get() finds it.
    Line added{std::string(key) + " = " + std::string(value), s, k, std::string(value)};
    bool seenHeader = false;
    std::size_t insertAt = 0;
    // Looks for the place after the section's last setting, not the section's end, so blank lines
    // before the next header stay where they are. With "[game]", "a = 1", a blank line and
    // "[input]", insertAt goes from 1 to 2 and the new line lands above the blank one. If the
    // section is opened twice, the later header takes over.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.section != s)
            continue;
        if (line.key.empty() && isHeader(trim(line.raw))) {
            seenHeader = true;
            insertAt = i + 1;
        } else if (seenHeader && !line.key.empty()) {
            insertAt = i + 1;
        }
    }
    // The reference "line" from the scan is gone by now; inserting may move every element of the
    // vector.
    if (seenHeader) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(added));
        return;
    }
    // The section has no header yet, so a new one goes at the end, set off by a blank line unless
    // the document is empty or already ends in one. The blank line is given the section it
    // follows, just as parse() would do.
    if (!lines.empty() && !trim(lines.back().raw).empty())
        lines.push_back(Line{"", lines.back().section, "", ""});
    lines.push_back(Line{"[" + std::string(section) + "]", s, "", ""});
    lines.push_back(std::move(added));
}

std::vector<std::pair<std::string, std::string>> IniDocument::entries(std::string_view section) const
{
    // Returns file order with duplicates kept and names as written. fromIni uses this for [env],
    // where the letter case of a name matters.
    const std::string s = lower(section);
    std::vector<std::pair<std::string, std::string>> out;
    for (const Line& line : lines)
        if (!line.key.empty() && line.section == s)
            out.emplace_back(writtenName(line.raw), line.value);
    return out;
}

std::vector<IniDocument::Entry> IniDocument::all() const
{
    // Line numbers are the index plus one, so they match the file as long as the document has not
    // been changed since parse(). Both spellings go out: key for schema lookups, name for messages
    // and [env] checks.
    std::vector<Entry> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (!line.key.empty())
            out.push_back(Entry{line.section, line.key, line.value, static_cast<int>(i + 1), writtenName(line.raw)});
    }
    return out;
}

std::vector<std::uint32_t> IniDocument::malformed() const
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view trimmed = trim(lines[i].raw);
        // Reports what parse() could not use: text that is not blank, a comment or a header and
        // that has no key, such as "scale 4" or "= 4". Such lines never appear in all(), so no
        // line is reported by both.
        if (!trimmed.empty() && !isComment(trimmed) && !isHeader(trimmed) && lines[i].key.empty())
            out.push_back(static_cast<std::uint32_t>(i + 1));
    }
    return out;
}

// The inverse of parse(): an unedited document gives back its original bytes, including comments,
// odd spacing and a missing final line feed.
std::string IniDocument::text() const
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].raw;
        if (i + 1 < lines.size() || trailingNewline)
            out += '\n';
    }
    return out;
}

bool IniDocument::save(const std::filesystem::path& path) const
{
    // The outcome of creating the folder is not tested here; if the folder is still missing,
    // opening the temporary file fails and save() returns false.
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // The temporary file sits beside the target because rename() replaces a file in one step only
    // within one file system.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // The new file takes the place of the old one with the old one's permissions: a file the user
    // made read-only, or private, stays so.
    bool ok = true;
    // A missing target is no failure: stat() then fails and the new file keeps the mode it was
    // created with. If an existing mode cannot be carried over, the save is given up and the old
    // file stays.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // The text reaches storage before the rename, so a power cut leaves the old file or the new one,
    // never an empty one.
    ok = writeAll(fd, text()) && ok;
    // The call stands to the left of "&& ok" here and in the next line, so both run even after an
    // earlier failure. Swapped round, a failed write would skip close() and leak the descriptor.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // When a step failed, rename() is not tried, so the target is untouched. When rename() itself
    // fails, the temporary file is removed as well.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable, since the name lives in the folder and
    // not in the file. By this point the new file is already in place, so trouble here does not
    // turn the result into false. A bare file name has no parent path and uses the current folder.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// ---- The schema --------------------------------------------------------------------------------

const std::vector<Spec>& schema()
{
    using K = Spec::Kind;
    // Built once on first use and never changed, so the pointers find() returns stay good for the
    // rest of the program. value() hands out a row's default without testing it, so a default must
    // be valid by itself. The number limits in a row are not what valid() tests; it has its own
    // for scale, cas, draw_distance and pacer_spin, and messages() words them a third time. A
    // range change touches all three places.
    static const std::vector<Spec> list = {
        {"display",
         "ratio",
         "Widescreen",
         "Real widescreen: the game renders a wider view. 4:3 is the stock game.",
         K::Choice,
         "16:9",
         {"4:3", "16:9", "16:10", "21:9"},
         0,
         0,
         1,
         true,
         false},
        {"display",
         "hud",
         "HUD",
         "How 2D (HUD, menus, text) shows on a wide picture.",
         K::Choice,
         "race",
         {"stretch", "fixed", "race"},
         0,
         0,
         1,
         true,
         false},
        {"display",
         "aspect",
         "Picture fit",
         "How the picture fits the window. Empty follows Widescreen.",
         K::Choice,
         "",
         {"", "auto", "4:3", "16:9", "16:10", "21:9", "stretch"},
         0,
         0,
         0,
         true,
         false},
        {"display",
         "window",
         "Window size",
         "Starting window size, WIDTHxHEIGHT. Empty is automatic.",
         K::Size,
         "",
         {},
         0,
         0,
         1,
         false,
         false},
        {"display",
         "fullscreen",
         "Fullscreen",
         "Fill the screen. Also F11 or Cmd+Ctrl+F.",
         K::Bool,
         "false",
         {},
         0,
         0,
         0,
         true,
         false},
        {"display",
         "integer_scaling",
         "Integer scaling",
         "Snap the picture to whole-number sizes.",
         K::Bool,
         "false",
         {},
         0,
         0,
         0,
         true,
         false},
        {"display",
         "present_pacing",
         "Even frame pacing",
         "Shows every frame for the same time (smooth motion; on Linux, a heavy frame does not hold up the next). "
         "Off: about 6-9 ms less delay on a Mac, some judder.",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         true,
         false},
        {"display",
         "refresh_rate",
         "Full-screen refresh rate",
         "In full screen the display runs at a multiple of 60 Hz, so every frame stays up the same time. auto: only "
         "a display that is not at one already (165 Hz goes to 120). off: leave the display alone.",
         K::Choice,
         "auto",
         {"auto", "60", "120", "180", "240", "off"},
         0,
         0,
         1,
         false,
         false},
        {"display",
         "vrr",
         "Variable refresh (FreeSync / G-Sync)",
         "auto: used when the display is seen following the game. on: always (tears on a display without it). off: "
         "never.",
         K::Choice,
         "auto",
         {"auto", "on", "off"},
         0,
         0,
         1,
         false,
         false},
        {"display",
         "sync_to_display",
         "Sync to display",
         "The game makes 59.94 frames a second and a display shows 60.00, so now and then a frame has to stay up "
         "longer and motion stutters for a moment. On: the display is the game's clock. On a 60, 120 or 240 Hz "
         "display the game runs at 60.00 (0.1% faster; the sound follows, 2 cents higher) and every frame stays up "
         "the same time. Costs one frame (17 ms) of delay. A FreeSync / G-Sync display is paced by variable refresh "
         "either way. Off: the exact 59.94, least delay.",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         false,
         false},
        {"rendering",
         "render_mode",
         "Render mode",
         "full: progressive full frames. field: the older half-height output.",
         K::Choice,
         "full",
         {"full", "field"},
         0,
         0,
         1,
         true,
         false},
        {"rendering",
         "scale",
         "Internal resolution",
         "Rendering scale (full mode). Higher is sharper and slower.",
         K::Integer,
         "4",
         {},
         1,
         8,
         1,
         true,
         false},
        {"rendering",
         "aa1",
         "Edge anti-aliasing (AA1)",
         "WEXLO's emulation of the PS2's AA1 edge smoothing.",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         true,
         false},
        {"rendering",
         "fxaa",
         "FXAA",
         "Smooths jagged edges on the finished picture.",
         K::Bool,
         "false",
         {},
         0,
         0,
         0,
         true,
         false},
        {"rendering",
         "cas",
         "Sharpening (CAS)",
         "Sharpen the finished picture, 0 = off.",
         K::Integer,
         "0",
         {},
         0,
         100,
         0,
         true,
         false},
        {"rendering",
         "aniso",
         "Anisotropic filtering",
         "Keeps textures at steep angles sharp.",
         K::Choice,
         "0",
         {"0", "2", "4", "8", "16"},
         0,
         0,
         1,
         true,
         false},
        {"rendering",
         "texture_filter",
         "Texture filtering",
         "PS2: as the game asks (car textures show their pixels). Bilinear: smooths every 3D texture, cars included.",
         K::Choice,
         "ps2",
         {"ps2", "bilinear"},
         0,
         0,
         1,
         true,
         false},
        {"rendering",
         "sprite_filter",
         "2D filtering",
         "Even: HUD, menus, text and logos keep even pixels at every resolution. PS2: one texture pixel per screen "
         "pixel.",
         K::Choice,
         "even",
         {"even", "ps2"},
         0,
         0,
         1,
         true,
         false},
        {"rendering",
         "mipmap",
         "Mipmaps",
         "Emulate the PS2's mipmaps (on is what the hardware does).",
         K::Bool,
         "false",
         {},
         0,
         0,
         1,
         true,
         false},
        {"rendering",
         "backend",
         "Graphics API",
         "auto is Direct3D 11 (even frame pacing, variable refresh). vulkan: try it if Direct3D 11 has problems.",
         K::Choice,
         "auto",
         {"auto", "vulkan", "d3d11"},
         0,
         0,
         1,
         false,
         false},
        {"input",
         "analog",
         "Analog controller",
         "DualShock 2 sticks and trigger pressure. Off: d-pad only.",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         true,
         false},
        {"input", "rumble", "Rumble", "Controller vibration.", K::Bool, "true", {}, 0, 0, 1, true, false},
        {"game",
         "car_lod",
         "Car detail distance",
         "Keeps cars detailed farther away. 1 is the stock game.",
         K::Decimal,
         "4",
         {},
         1,
         16,
         1,
         true,
         false},
        {"game",
         "draw_distance",
         "Scenery draw distance",
         "Draws track scenery this many sections further ahead. 0 is the stock game; 2 is the sweet spot.",
         K::Integer,
         "0",
         {},
         0,
         16,
         1,
         true,
         false},
        {"game",
         "fast_unpack",
         "Fast loading",
         "Unpacks loaded game data instantly, so loading does not freeze the picture. Off is the stock game's timing.",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         true,
         false},
        {"game",
         "native_code",
         "Native hot code",
         "Runs the game's busiest code as native code: same result, less CPU. Off runs all of it as recompiled code.",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         true,
         false},
        {"game",
         "car_depth_fix",
         "Car paint depth fix",
         "Experimental. Draws a car's second paint layer and reflection a hair in front of the paint, for hatched "
         "panels at odd resolutions. Known fault: dark patches on the car in the selection screen.",
         K::Bool,
         "false",
         {},
         0,
         0,
         1,
         true,
         true},
        {"game",
         "logging",
         "Write logs",
         "Writes diagnostic logs and timing files to a session folder on disk. Off writes nothing. Takes effect on "
         "restart.",
         K::Bool,
         "false",
         {},
         0,
         0,
         1,
         true,
         false},
        {"timing",
         "unpaced",
         "Unpaced",
         "Run as fast as the host can (speed tests).",
         K::Bool,
         "false",
         {},
         0,
         0,
         1,
         false,
         false},
        {"timing",
         "inline",
         "Inline",
         "Run VIF1, VU1 and GS on the EE thread.",
         K::Bool,
         "false",
         {},
         0,
         0,
         1,
         false,
         false},
        {"timing",
         "split_gs",
         "Split VU1 / GS",
         "Run VU1 and GS on two threads instead of one (faster on slower CPUs such as the Steam Deck).",
         K::Bool,
         "true",
         {},
         0,
         0,
         1,
         true,
         false},
        {"timing",
         "pacer_spin",
         "Pacer spin (ms)",
         "Busy-wait the last N ms before each field instead of sleeping (steadier on Steam Deck, uses more power). 0 "
         "sleeps.",
         K::Integer,
         "0",
         {},
         0,
         17,
         1,
         true,
         false},
        {"timing", "headless", "Headless", "No window.", K::Bool, "false", {}, 0, 0, 1, false, false},
        {"timing", "from", "Fast-forward to", "Replay debugging only.", K::Text, "", {}, 0, 0, 1, false, false},
        {"developer",
         "enabled",
         "Developer mode",
         "Allow any JXO_* variable in [env] (diagnostics, qualification).",
         K::Bool,
         "false",
         {},
         0,
         0,
         1,
         false,
         false},
        {"paths", "runtime", "Runtime", "", K::Text, "", {}, 0, 0, 1, false, false},
        {"paths", "workload", "Workload", "", K::Text, "", {}, 0, 0, 1, false, false},
        {"paths", "replay", "Replay", "", K::Text, "", {}, 0, 0, 1, false, false},
        {"paths", "elf", "ELF", "", K::Text, "", {}, 0, 0, 1, false, false},
    };
    return list;
}

// Both names are matched without regard to case, as in a document. The result is null for an
// unknown pair, so a caller that dereferences it directly must name a row that exists.
const Spec* find(std::string_view section, std::string_view key)
{
    const std::string s = lower(section);
    const std::string k = lower(key);
    for (const Spec& spec : schema())
        if (spec.section == s && spec.key == k)
            return &spec;
    return nullptr;
}

// Anything other than the four words is false, including misspellings and empty text. Callers go
// through value() first, which swaps a word isBool refuses for the default.
bool boolValue(std::string_view text)
{
    const std::string t = lower(text);
    return t == "1" || t == "on" || t == "yes" || t == "true";
}

bool steamDeck() { return jxo::env::onWhenFirstNotZero("JXO_STEAM_DECK"); }

// On a handheld an odd scale goes down to the even number below by clearing the lowest bit: 5
// becomes 4 and 7 becomes 6. Scale 1 is left alone, because the same step would make it 0.
int hostScale(int scale, bool handheld) { return handheld && scale > 1 ? scale & ~1 : scale; }

// ---- Validation --------------------------------------------------------------------------------

bool valid(const Spec& spec, std::string_view text)
{
    // Tests by key come before the test by kind. They cover settings whose kind alone says too
    // little, such as the number settings, which the switch below would let through untested.
    const std::string_view key = spec.key;
    // "no47" is accepted although neither the row's choices nor the error message offers it;
    // value() turns it into "stretch", so the rest of the program never has to know the word.
    if (key == "hud")
        return text == "race" || text == "no47" || text == "stretch" || text == "fixed";
    // Exactly one character, so "04" is refused here although cas, which reads any digit string up
    // to 100, would take it.
    if (key == "scale")
        return text.size() == 1 && text[0] >= '1' && text[0] <= '8';
    if (key == "cas")
        return digitsAtMost(text, 100);
    if (key == "car_lod")
        return isDecimal(text);
    if (key == "draw_distance")
        return digitsAtMost(text, 16);
    if (key == "pacer_spin")
        return digitsAtMost(text, 17);
    // Empty is a value of its own here: environment() then leaves the fast-forward variable out.
    if (key == "from")
        return text.empty() || isDigits(text);
    // What reaches the default branch is taken as it is. That covers the path settings, which are
    // free text; whether a path exists is not looked at.
    switch (spec.kind) {
    case Spec::Size: return text.empty() || isSize(text);
    case Spec::Choice: return oneOf(text, spec.choices);
    case Spec::Bool: return isBool(text);
    default: return true;
    }
}

// The common way to read a setting: the document's last entry if it is valid, otherwise the schema
// default. Thus "cas = 300" reads as "0", the same as a missing line. check() is what reports the
// bad line to the user.
std::string value(const IniDocument& document, const Spec& spec)
{
    const std::optional<std::string> v = document.get(spec.section, spec.key);
    if (v && valid(spec, *v))
        return spec.key == "hud" && *v == "no47" ? std::string("stretch") : *v;
    return std::string(spec.defaultValue);
}

// The name's form is tested first, so developer mode widens the choice to any JXO_ name but never
// to something like PATH.
bool envAllowed(std::string_view name, bool developer)
{
    if (!isEnvName(name))
        return false;
    if (developer)
        return true;
    const auto& names = publicEnvNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Keys missing from the table are taken to be booleans. The path settings are missing too, but
// valid() accepts any text for them, so this wording is not reached on their account.
std::string messageFor(const Spec& spec)
{
    const auto& table = messages();
    const auto it = table.find(spec.key);
    if (it != table.end())
        return std::string(it->second);
    return std::string(spec.key) + " must be true or false";
}

namespace {

// The dereference relies on the schema having a developer.enabled row. The force argument comes
// from outside the document, so developer variables can be allowed without editing the file.
bool developerMode(const IniDocument& document, bool forceDeveloper)
{
    return forceDeveloper || boolValue(value(document, *find("developer", "enabled")));
}

} // namespace

std::vector<Issue> check(const IniDocument& document, bool checkPaths, bool forceDeveloper)
{
    // Worked out once for the whole document, so it does not matter whether [developer] stands
    // before or after [env].
    const bool developer = developerMode(document, forceDeveloper);
    std::vector<Issue> issues;
    for (std::uint32_t line : document.malformed())
        issues.push_back(Issue{static_cast<int>(line), "expected key = value"});
    for (const IniDocument::Entry& entry : document.all()) {
        // Any number of names may stand in [env], so they have no schema rows and must be handled
        // before find(). The name as written is tested, because the lower-cased key would never
        // match JXO_.
        if (entry.section == "env") {
            if (!isEnvName(entry.name))
                issues.push_back(Issue{entry.line, "[env] names must look like JXO_NAME (got '" + entry.name + "')"});
            else if (!envAllowed(entry.name, developer))
                issues.push_back(Issue{entry.line, "[env] " + entry.name
                                                       + " is a developer setting: put 'enabled = true' under "
                                                         "[developer] to use it"});
            continue;
        }
        const Spec* spec = find(entry.section, entry.key);
        if (!spec) {
            const auto& list = schema();
            // A known key in the wrong section gets a pointer to the right one: "scale" under
            // [display] is reported as belonging under [rendering]. The first row with that key
            // decides.
            const auto other =
                std::find_if(list.begin(), list.end(), [&](const Spec& s) { return s.key == entry.key; });
            if (other != list.end())
                issues.push_back(
                    Issue{entry.line, "'" + entry.key + "' belongs under [" + std::string(other->section) + "]"});
            else
                issues.push_back(Issue{entry.line, "unknown setting '" + entry.key + "'"});
            continue;
        }
        if (spec->section == "paths" && !checkPaths)
            continue;
        if (!valid(*spec, entry.value))
            issues.push_back(Issue{entry.line, messageFor(*spec)});
    }
    // Malformed lines were gathered first, so the list has to be put in file order. launchEnvMain
    // shows just the front element, which is thereby the topmost problem in the file.
    std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) { return a.line < b.line; });
    return issues;
}

// ---- Overrides and defaults --------------------------------------------------------------------

std::vector<std::string> applyOverrides(IniDocument& document, const std::vector<Override>& overrides)
{
    // A bad override is reported and skipped while the others are still applied, so a non-empty
    // result means the document may be partly changed. launchEnvMain stops in that case and does
    // not use the document.
    std::vector<std::string> out;
    for (const Override& o : overrides) {
        const Spec* spec = find(o.section, o.key);
        if (!spec)
            out.push_back("unknown setting '" + o.section + "." + o.key + "'");
        else if (valid(*spec, o.value))
            document.set(o.section, o.key, o.value);
        else
            out.push_back(messageFor(*spec));
    }
    return out;
}

std::vector<Override> inherited(const IniDocument& user, const IniDocument& defaults)
{
    std::vector<Override> out;
    for (const Spec& spec : schema()) {
        // Presence counts, not validity: a setting the user wrote, even with a bad value, is not
        // taken from the defaults file.
        if (user.get(spec.section, spec.key))
            continue;
        const std::optional<std::string> v = defaults.get(spec.section, spec.key);
        // An invalid entry in the defaults file is passed over without a message, and value()
        // later gives the schema default. The loop follows the schema, so [env] lines and unknown
        // keys in the defaults file are not carried over.
        if (v && valid(spec, *v))
            out.push_back(Override{std::string(spec.section), std::string(spec.key), *v});
    }
    return out;
}

// Works on its own copy and returns it, giving three layers: the user's line, then the defaults
// file, then the schema. Added settings can shift the lines below them, so line numbers for
// messages must be taken before this call.
IniDocument withDefaults(IniDocument user, const IniDocument& defaults)
{
    for (const Override& o : inherited(user, defaults))
        user.set(o.section, o.key, o.value);
    return user;
}

// ---- The launch configuration ------------------------------------------------------------------

namespace {

// The section and key must name a schema row, since the pointer is not tested. Every caller passes
// literals, so a row renamed in the schema must be renamed in fromIni too.
std::string effective(const IniDocument& document, std::string_view section, std::string_view key)
{
    return value(document, *find(section, key));
}

// Every integer setting passed its range test or is a default, so its digits fit; the saturating
// reading still keeps a number that did not fit from throwing.
std::int32_t toInt32(const std::string& text)
{
    // Text that is not all digits, including empty text, gives 0 rather than an error.
    if (!isDigits(text))
        return 0;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(digitsNumber(text), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// Reads back what environment() wrote. That function leaves most variables out when a setting has
// its neutral value, so the fallbacks here are those neutral values and not the schema defaults:
// an absent widescreen variable means 4:3 although the schema starts at 16:9, and an absent car
// detail variable means 1 although the schema says 4.
LaunchConfig LaunchConfig::fromEnvironment()
{
    auto text = [](const char* name, const char* fallback) {
        const char* v = jxo::env::nonEmptyOrNull(name);
        return std::string(v ? v : fallback);
    };
    auto number = [](const char* name, int fallback) {
        const char* v = jxo::env::nonEmptyOrNull(name);
        return v ? std::atoi(v) : fallback;
    };
    auto exactly = [](const char* name, const char* value) {
        const char* v = jxo::env::text(name);
        return v && std::string_view(v) == value;
    };
    LaunchConfig c;
    c.ratio = text("JXO_KV4_WIDESCREEN", "4:3");
    // environment() writes the scale variable for "fixed" and "race" alike and adds the mode
    // variable for "race", so the scale has to be tested first. On a 4:3 picture it writes
    // neither, and any hud setting reads back as "stretch".
    c.hud = !jxo::env::nonEmptyOrNull("JXO_WEXLO_GS_HUD_SCALE") ? "stretch"
            : exactly("JXO_WEXLO_GS_HUD_MODE", "race")          ? "race"
                                                                : "fixed";
    c.renderMode = text("JXO_GS_RENDER_MODE", "full");
    c.scale = number("JXO_WEXLO_GS_FULL_SCALE", 4);
    c.aa1 = jxo::env::onUnlessExactlyZero("JXO_WEXLO_GS_FULL_HWAA1");
    c.fxaa = jxo::env::onWhenExactlyOne("JXO_WEXLO_GS_FXAA");
    c.cas = number("JXO_WEXLO_GS_CAS", 0);
    c.aniso = number("JXO_WEXLO_GS_ANISO", 0);
    c.textureFilter = text("JXO_WEXLO_GS_TEXTURE_FILTER", "ps2");
    c.spriteFilter = text("JXO_WEXLO_GS_SPRITE_FILTER", "even");
    c.mipmap = jxo::env::onUnlessExactlyZero("JXO_WEXLO_GS_FULL_HWMIPMAP");
    c.analog = jxo::env::onUnlessExactlyZero("JXO_PAD_ANALOG");
    c.rumble = jxo::env::onUnlessExactlyZero("JXO_PAD_RUMBLE");
    c.carLod = text("JXO_KV4_CAR_LOD", "1");
    c.drawDistance = number("JXO_KV4_DRAW_DISTANCE", 0);
    c.fastUnpack = jxo::env::onWhenExactlyOne("JXO_KV4_FAST_UNPACK");
    c.nativeCode = jxo::env::onWhenExactlyOne("JXO_KV4_NATIVE_HOT");
    // The variable states the opposite of the field: environment() sets it when the game is paced,
    // so its absence means unpaced.
    c.unpaced = jxo::env::nonEmptyOrNull("JXO_GATE3_REALTIME") == nullptr;
    // Threaded execution is recognised by this one exact value; an absent or different value means
    // inline, matching the branch in environment() that writes nothing for inline.
    c.inlineExecution = !exactly("JXO_VU1GS_EXECUTION", "owner-async");
    c.headless = jxo::env::onWhenExactlyOne("JXO_GATE3_HEADLESS");
    c.fullscreen = jxo::env::onWhenExactlyOne("JXO_WINDOW_FULLSCREEN");
    c.presentPacing = jxo::env::onUnlessExactlyZero("JXO_WEXLO_GS_PRESENT_PACING");
    c.from = text("JXO_GATE3_FAST_FORWARD", "");
    c.splitGs = jxo::env::onWhenExactlyOne("JXO_VU1GS_SPLIT");
    c.pacerSpin = number("JXO_GATE3_REALTIME_SPIN_MS", 0);
    c.backend = text("JXO_WEXLO_GS_BACKEND", "auto");
    c.carDepthFix = jxo::env::onWhenExactlyOne("JXO_KV4_CAR_ZTIE");
    c.aspect = text("JXO_WEXLO_GS_ASPECT", "");
    c.window = text("JXO_WINDOW_SIZE", "");
    c.integerScaling = jxo::env::onWhenExactlyOne("JXO_WEXLO_GS_INTEGER_SCALING");
    c.refreshRate = text("JXO_DISPLAY_REFRESH", "auto");
    c.vrr = text("JXO_WEXLO_GS_VRR", "auto");
    c.syncToDisplay = jxo::env::nonEmptyOrNull("JXO_DISPLAY_LOCK") != nullptr;
    return c;
}

// Gives a configuration the form of a settings document, so it can be read through get() and
// value() like a file. The display, rendering, input, game and timing settings are covered;
// developer mode, paths and the [env] list are not. Values go in untested, and booleans are always
// spelled "true" or "false".
IniDocument documentOf(const LaunchConfig& c)
{
    IniDocument d;
    auto flag = [](bool b) { return b ? "true" : "false"; };
    d.set("display", "ratio", c.ratio);
    d.set("display", "hud", c.hud);
    d.set("display", "aspect", c.aspect);
    d.set("display", "window", c.window);
    d.set("display", "fullscreen", flag(c.fullscreen));
    d.set("display", "integer_scaling", flag(c.integerScaling));
    d.set("display", "present_pacing", flag(c.presentPacing));
    d.set("display", "refresh_rate", c.refreshRate);
    d.set("display", "vrr", c.vrr);
    d.set("display", "sync_to_display", flag(c.syncToDisplay));
    d.set("rendering", "render_mode", c.renderMode);
    d.set("rendering", "scale", std::to_string(c.scale));
    d.set("rendering", "aa1", flag(c.aa1));
    d.set("rendering", "fxaa", flag(c.fxaa));
    d.set("rendering", "cas", std::to_string(c.cas));
    d.set("rendering", "aniso", std::to_string(c.aniso));
    d.set("rendering", "texture_filter", c.textureFilter);
    d.set("rendering", "sprite_filter", c.spriteFilter);
    d.set("rendering", "mipmap", flag(c.mipmap));
    d.set("rendering", "backend", c.backend);
    d.set("input", "analog", flag(c.analog));
    d.set("input", "rumble", flag(c.rumble));
    d.set("game", "car_lod", c.carLod);
    d.set("game", "draw_distance", std::to_string(c.drawDistance));
    d.set("game", "fast_unpack", flag(c.fastUnpack));
    d.set("game", "native_code", flag(c.nativeCode));
    d.set("game", "car_depth_fix", flag(c.carDepthFix));
    d.set("game", "logging", flag(c.logging));
    d.set("timing", "unpaced", flag(c.unpaced));
    d.set("timing", "inline", flag(c.inlineExecution));
    d.set("timing", "split_gs", flag(c.splitGs));
    d.set("timing", "pacer_spin", std::to_string(c.pacerSpin));
    d.set("timing", "headless", flag(c.headless));
    d.set("timing", "from", c.from);
    return d;
}

// Every field passes through value(), so this never fails: missing or invalid entries become
// schema defaults. A caller that wants the user to hear about bad lines has to run check() first,
// as launchEnvMain does.
LaunchConfig LaunchConfig::fromIni(const IniDocument& document, bool forceDeveloper)
{
    LaunchConfig c;
    auto text = [&](const char* section, const char* key) { return effective(document, section, key); };
    auto flag = [&](const char* section, const char* key) { return boolValue(text(section, key)); };
    auto number = [&](const char* section, const char* key) { return toInt32(text(section, key)); };

    c.ratio = text("display", "ratio");
    c.hud = text("display", "hud");
    c.aspect = text("display", "aspect");
    c.window = text("display", "window");
    c.fullscreen = flag("display", "fullscreen");
    c.integerScaling = flag("display", "integer_scaling");
    c.presentPacing = flag("display", "present_pacing");
    c.refreshRate = text("display", "refresh_rate");
    c.vrr = text("display", "vrr");
    c.syncToDisplay = flag("display", "sync_to_display");
    c.renderMode = text("rendering", "render_mode");
    c.scale = number("rendering", "scale");
    c.aa1 = flag("rendering", "aa1");
    c.fxaa = flag("rendering", "fxaa");
    c.cas = number("rendering", "cas");
    c.aniso = number("rendering", "aniso");
    c.textureFilter = text("rendering", "texture_filter");
    c.spriteFilter = text("rendering", "sprite_filter");
    c.mipmap = flag("rendering", "mipmap");
    c.backend = text("rendering", "backend");
    c.analog = flag("input", "analog");
    c.rumble = flag("input", "rumble");
    c.carLod = text("game", "car_lod");
    c.drawDistance = number("game", "draw_distance");
    c.fastUnpack = flag("game", "fast_unpack");
    c.nativeCode = flag("game", "native_code");
    c.carDepthFix = flag("game", "car_depth_fix");
    c.logging = flag("game", "logging");
    c.unpaced = flag("timing", "unpaced");
    c.inlineExecution = flag("timing", "inline");
    c.headless = flag("timing", "headless");
    c.splitGs = flag("timing", "split_gs");
    c.pacerSpin = number("timing", "pacer_spin");
    c.from = text("timing", "from");
    c.runtime = text("paths", "runtime");
    c.workload = text("paths", "workload");
    c.replay = text("paths", "replay");
    c.elf = text("paths", "elf");

    // The document keeps the scale the user chose; only the configuration is adapted to the host.
    // Everything built from it, the printed scale included, shows the adapted number.
    c.scale = hostScale(c.scale, steamDeck());
    // Must be settled before the loop below, which uses it to choose the variables let through.
    // Names that are not allowed are dropped without a message here.
    c.developer = developerMode(document, forceDeveloper);
    for (auto& [name, v] : document.entries("env"))
        if (envAllowed(name, c.developer))
            c.env.emplace_back(name, v);
    return c;
}

// ---- The game process's environment ------------------------------------------------------------

std::string pathText(const std::filesystem::path& path) { return path.native(); }

// Gives the factor that brings a wide picture back to 4:3 proportions: for "16:9" it is 4/3
// divided by 16/9, about 0.75, and for "21:9" about 0.571. Both parts must be numbers, because
// std::stod throws on other text. Seventeen significant digits are enough for a double to be read
// back exactly.
std::string hudScaleText(const std::string& ratio)
{
    const std::size_t colon = ratio.find(':');
    const std::string width = colon == std::string::npos ? ratio : ratio.substr(0, colon);
    const std::string height = colon == std::string::npos ? ratio : ratio.substr(colon + 1);
    const double scale = 1.3333333333333333 / (std::stod(width) / std::stod(height));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", scale);
    return buffer;
}

// Builds the list from its two arguments alone; of the caller's own environment it holds just what
// was copied into the paths. Most settings are written only when they differ from what
// fromEnvironment assumes for an absent variable, so a condition changed here needs the matching
// fallback changed there.
std::vector<std::string> environment(const LaunchConfig& c, const LaunchPaths& p)
{
    std::vector<std::string> env;
    auto add = [&env](const char* name, const std::string& v) { env.push_back(std::string(name) + "=" + v); };

    add("HOME", p.home);
    add("PATH", p.path);
    add("TMPDIR", p.tmpDir);
    // The platform loader's search path for the application's shared libraries.
    add("LD_LIBRARY_PATH", pathText(p.libraryFolder));
    add("JXO_GATE3_BOUND_WORKLOAD", pathText(p.boundWorkload));
    add("JXO_GATE3_MC_ROOT", pathText(p.memoryCardRoot));
    add("JXO_GATE3_MC_PERSISTENT", "1");
    // With a session folder the pad input is recorded into it, and without one live input is
    // switched on by a plain flag. When livePad is false, as --replay makes it, neither variable
    // is written.
    const bool session = !p.sessionFolder.empty();
    if (p.livePad && session)
        add("JXO_GATE3_RECORD_PAD", pathText(p.sessionFolder / "pad.jsonl"));
    if (p.livePad && !session)
        add("JXO_GATE3_LIVE_PAD", "1");
    if (c.headless)
        add("JXO_GATE3_HEADLESS", "1");
    if (!c.unpaced)
        add("JXO_GATE3_REALTIME", "1");
    // Spinning belongs to the pacer, so the setting has no effect in an unpaced run, and 0 is
    // expressed by leaving the variable out.
    if (!c.unpaced && c.pacerSpin >= 1)
        add("JXO_GATE3_REALTIME_SPIN_MS", std::to_string(c.pacerSpin));
    if (!c.from.empty())
        add("JXO_GATE3_FAST_FORWARD", c.from);
    // Needs both a window and pacing; either a headless or an unpaced run goes without it.
    if (!c.headless && !c.unpaced)
        add("JXO_WEXLO_GS_VSYNC", "1");
    // The two execution variables go together, and an inline run has neither. split_gs counts only
    // inside this branch, so switching it on changes nothing when inline is on.
    if (!c.inlineExecution) {
        add("JXO_GS_EXECUTION", "worker-sync");
        add("JXO_VU1GS_EXECUTION", "owner-async");
        if (c.splitGs)
            add("JXO_VU1GS_SPLIT", "1");
    }
    add("JXO_GS_RENDER_MODE", c.renderMode);
    add("JXO_WEXLO_GS_FULL_SCALE", std::to_string(c.scale));
    if (!c.aa1)
        add("JXO_WEXLO_GS_FULL_HWAA1", "0");
    if (c.fxaa)
        add("JXO_WEXLO_GS_FXAA", "1");
    if (c.cas >= 1)
        add("JXO_WEXLO_GS_CAS", std::to_string(c.cas));
    if (c.aniso != 0)
        add("JXO_WEXLO_GS_ANISO", std::to_string(c.aniso));
    if (c.textureFilter != "ps2")
        add("JXO_WEXLO_GS_TEXTURE_FILTER", c.textureFilter);
    if (c.spriteFilter != "even")
        add("JXO_WEXLO_GS_SPRITE_FILTER", c.spriteFilter);
    if (!c.mipmap)
        add("JXO_WEXLO_GS_FULL_HWMIPMAP", "0");
    if (c.backend != "auto")
        add("JXO_WEXLO_GS_BACKEND", c.backend);
    if (!c.analog)
        add("JXO_PAD_ANALOG", "0");
    if (!c.rumble)
        add("JXO_PAD_RUMBLE", "0");
    if (c.carLod != "1")
        add("JXO_KV4_CAR_LOD", c.carLod);
    if (c.drawDistance >= 1)
        add("JXO_KV4_DRAW_DISTANCE", std::to_string(c.drawDistance));
    if (c.fastUnpack)
        add("JXO_KV4_FAST_UNPACK", "1");
    if (c.nativeCode)
        add("JXO_KV4_NATIVE_HOT", "1");
    if (c.carDepthFix)
        add("JXO_KV4_CAR_ZTIE", "16");
    // At 4:3 the HUD already has the right shape, so neither the widescreen variable nor the HUD
    // variables below are written, whatever hud says.
    const bool wide = !c.ratio.empty() && c.ratio != "4:3";
    if (wide)
        add("JXO_KV4_WIDESCREEN", c.ratio);
    if (wide && c.hud != "stretch") {
        add("JXO_WEXLO_GS_HUD_SCALE", hudScaleText(c.ratio));
        if (c.hud == "race")
            add("JXO_WEXLO_GS_HUD_MODE", "race");
    }
    // An empty picture fit follows the widescreen ratio: ratio 16:9 with an empty aspect gives
    // 16:9, while aspect "stretch" gives "stretch". The 4:3 ratio is passed on here as well,
    // unlike in the widescreen variable above.
    const std::string fit = !c.ratio.empty() && c.aspect.empty() ? c.ratio : c.aspect;
    if (!fit.empty())
        add("JXO_WEXLO_GS_ASPECT", fit);
    if (!c.window.empty())
        add("JXO_WINDOW_SIZE", c.window);
    if (c.fullscreen)
        add("JXO_WINDOW_FULLSCREEN", "1");
    if (c.integerScaling)
        add("JXO_WEXLO_GS_INTEGER_SCALING", "1");
    if (!c.presentPacing)
        add("JXO_WEXLO_GS_PRESENT_PACING", "0");
    if (c.refreshRate != "auto")
        add("JXO_DISPLAY_REFRESH", c.refreshRate);
    // The setting's words become switches: "on" is written as 1 and "off" as 0. "auto" is
    // expressed by leaving the variable out.
    if (c.vrr != "auto")
        add("JXO_WEXLO_GS_VRR", c.vrr == "on" ? "1" : "0");
    if (session)
        add("JXO_GATE4_START_CLOCK", pathText(p.sessionFolder / "start-clock.txt"));
    if (!p.settingsFile.empty())
        add("JXO_QUOREL_INI", pathText(p.settingsFile));
    // Added last and without looking for the same name above, so a variable set by both a setting
    // and [env] appears twice, the [env] entry later. The names were already filtered by fromIni.
    for (const auto& [name, v] : c.env)
        env.push_back(name + "=" + v);
    return env;
}

std::vector<std::string> environment(const IniDocument& document, const LaunchPaths& paths)
{
    // Passes no forced developer mode, so the document's own developer.enabled decides which [env]
    // names get through.
    return environment(LaunchConfig::fromIni(document, false), paths);
}

namespace {

// Ties a command-line flag to a setting. The section and key must match a schema row, otherwise
// applyOverrides reports the flag's setting as unknown.
struct FlagRow {
    const char* flag;
    const char* section;
    const char* key;
    const char* value; // null: the next item is the value
};

// The game's command-line flags as settings: on/off flags first, then the ones that take a value.
constexpr FlagRow kSwitchFlags[] = {
    {"--headless", "timing", "headless", "true"},
    {"--unpaced", "timing", "unpaced", "true"},
    {"--inline", "timing", "inline", "true"},
    {"--threaded", "timing", "inline", "false"},
    {"--no-aa1", "rendering", "aa1", "false"},
    {"--fxaa", "rendering", "fxaa", "true"},
    {"--no-mipmap", "rendering", "mipmap", "false"},
    {"--no-analog", "input", "analog", "false"},
    {"--no-rumble", "input", "rumble", "false"},
    {"--no-fast-unpack", "game", "fast_unpack", "false"},
    {"--no-native-code", "game", "native_code", "false"},
    {"--car-depth-fix", "game", "car_depth_fix", "true"},
    {"--fullscreen", "display", "fullscreen", "true"},
    {"--integer-scaling", "display", "integer_scaling", "true"},
    {"--no-present-pacing", "display", "present_pacing", "false"},
    {"--widescreen", "display", "ratio", "16:9"},
    {"--stretched-hud", "display", "hud", "stretch"},
};
// The values are not judged in this table; applyOverrides runs them through valid(), so "--scale
// 9" is refused with the same words as a bad line in the file.
constexpr FlagRow kValueFlags[] = {
    {"--cas", "rendering", "cas", nullptr},
    {"--aniso", "rendering", "aniso", nullptr},
    {"--texture-filter", "rendering", "texture_filter", nullptr},
    {"--sprite-filter", "rendering", "sprite_filter", nullptr},
    {"--car-lod", "game", "car_lod", nullptr},
    {"--draw-distance", "game", "draw_distance", nullptr},
    {"--ratio", "display", "ratio", nullptr},
    {"--hud", "display", "hud", nullptr},
    {"--aspect", "display", "aspect", nullptr},
    {"--window", "display", "window", nullptr},
    {"--scale", "rendering", "scale", nullptr},
    {"--render-mode", "rendering", "render_mode", nullptr},
    {"--from", "timing", "from", nullptr},
    {"--workload", "paths", "workload", nullptr},
    {"--runtime", "paths", "runtime", nullptr},
    {"--replay", "paths", "replay", nullptr},
};

// How many items the flag at `index` used (1 or 2), -1 when its value is missing, 0 when unknown.
int flagOverride(const std::vector<std::string>& flags, std::size_t index, std::vector<Override>& out)
{
    const std::string& item = flags[index];
    // Switches carry their value in the table and use up one item. A switch and a value flag may
    // aim at the same setting: "--widescreen" is the short form of "--ratio 16:9".
    for (const FlagRow& row : kSwitchFlags)
        if (item == row.flag) {
            out.push_back({row.section, row.key, row.value});
            return 1;
        }
    for (const FlagRow& row : kValueFlags)
        if (item == row.flag) {
            // The next item is taken as the value even when it starts with a dash: "--cas --fxaa"
            // tries "--fxaa" as the sharpening value, and validation then refuses it.
            if (index + 1 >= flags.size())
                return -1;
            out.push_back({row.section, row.key, flags[index + 1]});
            return 2;
        }
    return 0;
}

// Returns the exit status 2 so that callers can write "return refuse(...)". The message goes to
// stderr, because a script reads stdout as the answer.
int refuse(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    return 2;
}

// A variable that is set but empty comes back empty; the substitute is used only when it is not
// set at all.
std::string envText(const char* name, const char* unset)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(unset);
}

} // namespace

int launchEnvMain(int argc, char** argv, const std::filesystem::path& defaultIniPath)
{
    namespace fs = std::filesystem;
    // The steps below run in a fixed order, and nothing is printed to stdout until every check has
    // passed. A refusal for bad input therefore leaves stdout empty.
    if (argc < 3)
        return refuse("usage: --print-launch-env|--print-launch-config INI [--set SECTION.KEY=VALUE] [--root DIR] "
                      "[--workload-bound FILE] [--memory-card DIR] [--session DIR] [--libraries DIR] [--replay] "
                      "[--developer] [--menu-ini] [--defaults FILE]");
    // Any other first argument selects the configuration listing, not an error.
    const bool environmentMode = std::string_view(argv[1]) == "--print-launch-env";
    const std::string settingsArgument = argv[2];

    std::vector<Override> sets;
    std::vector<std::string> flags;
    LaunchPaths paths;
    std::optional<std::string> root;
    fs::path defaults = defaultIniPath;
    bool developer = false;
    bool menuIni = false;
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        // Takes everything that follows as the game's own flags, so the tool's options must stand
        // before it. After it, names such as "--replay" have the game's meaning and take a value.
        if (argument == "--flags") {
            flags.assign(argv + i + 1, argv + argc);
            break;
        }
        if (argument == "--set") {
            const std::string value = hasValue ? argv[i + 1] : "";
            // Splits at the first dot and the first "=": in "rendering.scale=6" they are at 9 and
            // 15, giving "rendering", "scale" and "6". Later dots belong to the value, so file
            // names work.
            const auto dot = value.find('.');
            const auto equals = value.find('=');
            if (!hasValue || dot == std::string::npos || equals == std::string::npos)
                return refuse("--set needs SECTION.KEY=VALUE");
            // When the "=" comes before the dot, as in "a=b.c", the section becomes "a=b" and the
            // key "c". No schema row has that name, so applyOverrides reports it as unknown.
            const std::string key = equals > dot ? value.substr(dot + 1, equals - dot - 1) : value.substr(dot + 1);
            sets.push_back({value.substr(0, dot), key, value.substr(equals + 1)});
            ++i;
        } else if (argument == "--replay") {
            paths.livePad = false;
        } else if (argument == "--developer") {
            developer = true;
        } else if (argument == "--menu-ini") {
            menuIni = true;
        } else if (hasValue && argument == "--root") {
            root = argv[++i];
        } else if (hasValue && argument == "--workload-bound") {
            paths.boundWorkload = argv[++i];
        } else if (hasValue && argument == "--memory-card") {
            paths.memoryCardRoot = argv[++i];
        } else if (hasValue && argument == "--session") {
            paths.sessionFolder = argv[++i];
        } else if (hasValue && argument == "--libraries") {
            paths.libraryFolder = argv[++i];
        } else if (hasValue && argument == "--defaults") {
            defaults = argv[++i];
        } else {
            // An option that needs a value but is the last argument fails its hasValue test and
            // ends up here as well, hence "incomplete" in the message.
            return refuse("unknown or incomplete option '" + argument + "'");
        }
    }

    std::optional<IniDocument> document = IniDocument::load(settingsArgument);
    if (!document)
        return refuse(settingsArgument + ": cannot be read");
    // Runs on the document exactly as loaded. After withDefaults or the overrides the line numbers
    // could differ from those in the user's file.
    if (const auto issues = check(*document, true, developer); !issues.empty()) {
        const Issue& first = issues.front();
        return refuse(settingsArgument + (first.line >= 1 ? ": line " + std::to_string(first.line) : "") + ": "
                      + first.message);
    }
    // An empty path means there is no defaults layer. A path to a missing file loads as an empty
    // document and adds nothing, while one that cannot be read stops the launch.
    if (!defaults.empty()) {
        const std::optional<IniDocument> defaultsDocument = IniDocument::load(defaults);
        if (!defaultsDocument)
            return refuse(pathText(defaults) + ": cannot be read");
        document = withDefaults(std::move(*document), *defaultsDocument);
    }

    std::vector<Override> flagOverrides;
    std::string elf;
    for (std::size_t i = 0; i < flags.size();) {
        const std::string& item = flags[i];
        // Accepted but not acted on here: this flag is skipped together with its value. If the
        // value is missing, i passes the end and the loop stops.
        if (item == "--config") {
            i += 2;
        } else if (item == "--help" || item == "-h") {
            i += 1;
        } else if (!item.empty() && item[0] == '-') {
            const int used = flagOverride(flags, i, flagOverrides);
            if (used == 0)
                return refuse("unknown option '" + item + "' (./run.sh --help lists the options)");
            if (used < 0)
                return refuse("option " + item + " needs a value");
            i += static_cast<std::size_t>(used);
        } else {
            // An item without a dash is the ELF path. A second one is refused, not allowed to
            // replace the first silently.
            if (!elf.empty())
                return refuse("only one ELF path may be given (got '" + elf + "' and '" + item + "')");
            elf = item;
            i += 1;
        }
    }

    // Later overrides replace earlier ones, so this order sets the precedence: --set values, then
    // the game's flags, then the bare ELF path. With "--set rendering.scale=2" and "--scale 6" the
    // result is 6.
    std::vector<Override> overrides = std::move(sets);
    overrides.insert(overrides.end(), flagOverrides.begin(), flagOverrides.end());
    if (!elf.empty())
        overrides.push_back({"paths", "elf", elf});
    // A path given on the command line means the same file whatever folder the game later runs in.
    for (Override& o : overrides) {
        // The runtime path is left as typed, and an empty path stays empty; resolving it would
        // turn "not given" into the current folder.
        if (o.section != "paths" || o.key == "runtime" || o.value.empty())
            continue;
        std::error_code error;
        const fs::path absolute = fs::absolute(fs::path(o.value), error);
        // weakly_canonical accepts a path whose last parts do not exist yet. It is skipped after a
        // first error, so that the message below still shows the original cause.
        const fs::path canonical = error ? fs::path() : fs::weakly_canonical(absolute, error);
        if (error)
            return refuse(o.value + ": cannot be resolved (" + error.message() + ")");
        o.value = pathText(canonical);
    }
    // Comes after the paths were resolved, because the document takes a copy of each value. The
    // first message ends the launch, so a partly changed document is never used.
    if (const auto messages = applyOverrides(*document, overrides); !messages.empty())
        return refuse(messages.front());

    const LaunchConfig config = LaunchConfig::fromIni(*document, developer);
    // Tested on the finished configuration, so the conflict is found wherever the two settings
    // came from: the file, the defaults or the command line.
    if (!config.from.empty() && config.unpaced)
        return refuse("--from needs real-time pacing (it fast-forwards to that start, then paces); drop --unpaced.");

    if (environmentMode) {
        paths.home = envText("HOME", "");
        paths.path = envText("PATH", "");
        paths.tmpDir = envText("TMPDIR", "/tmp");
        // Passes the settings file on under the name given on the command line. Without --menu-ini
        // the path stays empty and environment() leaves its variable out.
        if (menuIni)
            paths.settingsFile = settingsArgument;
        for (const std::string& entry : environment(config, paths))
            std::printf("%s\n", entry.c_str());
    } else {
        // Paths written in the settings file may be relative and are taken from the --root folder.
        // Those from the command line are already absolute and pass through, as does every path
        // when no root was given. The runtime line below is printed without this step.
        const auto resolved = [&](const std::string& value) {
            if (value.empty() || fs::path(value).has_root_directory() || !root)
                return value;
            return pathText(fs::path(*root) / value);
        };
        const auto flag = [](bool on) { return on ? "true" : "false"; };
        std::printf("runtime=%s\nworkload=%s\nreplay=%s\nelf=%s\nheadless=%s\nunpaced=%s\ninline=%s\nfrom=%s\n"
                    "render_mode=%s\nscale=%d\ncar_lod=%s\ndraw_distance=%d\ndeveloper=%s\n",
                    config.runtime.c_str(), resolved(config.workload).c_str(), resolved(config.replay).c_str(),
                    resolved(config.elf).c_str(), flag(config.headless), flag(config.unpaced),
                    flag(config.inlineExecution), config.from.c_str(), config.renderMode.c_str(), config.scale,
                    config.carLod.c_str(), config.drawDistance, flag(config.developer));
    }
    // A failed write (a full disk, say) must not pass for a good answer to the script that reads it.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return refuse("standard output: cannot be written");
    // Success is reported only after the flush above: stdout may be buffered, so a write error can
    // show up as late as that.
    return 0;
}

} // namespace quorel::settings
