// The schema, validation, overrides and defaults, the launch configuration and the game process's
// environment.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace s = quorel::settings;
using s::IniDocument;

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
public:
    // A null value removes the variable, while an empty string sets it to empty; the handheld
    // tests need both. The name is kept as a pointer, so it must outlive the object, as a literal
    // does.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied into a string before the change, because setenv and unsetenv may invalidate what
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A variable that was not set before is removed again, not left empty, so nested objects
    // unwind to the exact earlier state.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty means the variable was not set; an empty string inside means it was set to nothing.
    std::optional<std::string> m_old;
};

TEST(SettingsSchema, OrderFlagsAndLookups)
{
    const auto& list = s::schema();
    // Stops the test on a wrong count, before front and back are used. Adding a setting means
    // changing this number, and perhaps the lists and the menu count below.
    ASSERT_EQ(list.size(), 39u);
    EXPECT_EQ(list.front().section, "display");
    EXPECT_EQ(list.front().key, "ratio");
    EXPECT_EQ(list.back().section, "paths");
    EXPECT_EQ(list.back().key, "elf");
    std::vector<std::string> immediate, experimental;
    int notInMenu = 0;
    for (const s::Spec& spec : list) {
        if (spec.restart == 0)
            immediate.push_back(std::string(spec.section) + "." + std::string(spec.key));
        if (spec.experimental)
            experimental.push_back(std::string(spec.key));
        notInMenu += spec.inMenu ? 0 : 1;
        // Every default is a valid value of its own setting.
        EXPECT_TRUE(s::valid(spec, spec.defaultValue)) << spec.key;
        // Comparing addresses shows that find returns the list entry itself, and that no earlier
        // entry with the same section and key hides this one.
        EXPECT_EQ(s::find(spec.section, spec.key), &spec);
    }
    // These are the settings whose restart field is 0, in schema order; a new one must be added
    // here at its place in the list.
    EXPECT_EQ(immediate, (std::vector<std::string>{"display.aspect", "display.fullscreen", "display.integer_scaling",
                                                   "rendering.fxaa", "rendering.cas"}));
    EXPECT_EQ(experimental, std::vector<std::string>{"car_depth_fix"});
    EXPECT_EQ(notInMenu, 14);
    EXPECT_EQ(s::find("Display", "Ratio"), &list.front());
    EXPECT_EQ(s::find("game", "ratio"), nullptr);
    // Names under [env] are no schema entries; envAllowed judges them by their form instead.
    EXPECT_EQ(s::find("env", "JXO_PAD_RUMBLE"), nullptr);
    EXPECT_EQ(s::find("rendering", "backend")->choices, (std::vector<std::string_view>{"auto", "vulkan", "d3d11"}));
    EXPECT_EQ(s::find("display", "vrr")->label, "Variable refresh (FreeSync / G-Sync)");
    EXPECT_EQ(s::find("paths", "elf")->help, "");
}

TEST(SettingsSchema, BoolValueHostScaleAndHandheld)
{
    // The words are matched without regard to case.
    for (const char* t : {"TRUE", "Yes", "1", "on", "oN"})
        EXPECT_TRUE(s::boolValue(t)) << t;
    // Anything outside the accepted words is false, and blanks are not trimmed here: " true"
    // fails, while the same text in a file has lost its blank in the parser.
    for (const char* t : {"2", "y", "", "0", "off", "no", "false", " true"})
        EXPECT_FALSE(s::boolValue(t)) << t;
    // On a handheld an odd scale above 1 goes down to the next even one, 7 to 6 and 3 to 2; 1
    // stays 1, as it must not become 0. Elsewhere the scale is left alone.
    EXPECT_EQ(s::hostScale(1, true), 1);
    EXPECT_EQ(s::hostScale(7, true), 6);
    EXPECT_EQ(s::hostScale(3, true), 2);
    EXPECT_EQ(s::hostScale(8, true), 8);
    EXPECT_EQ(s::hostScale(7, false), 7);
    // "0x" is off and "x" is on, so a leading 0 turns the flag off whatever follows it.
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x", false}, {"1", true}, {"x", true}};
    for (const Case& c : cases) {
        ScopedEnv env("JXO_STEAM_DECK", c.value);
        // Streaming a null char pointer is undefined, so the unset case prints a word of its own.
        EXPECT_EQ(s::steamDeck(), c.on) << (c.value ? c.value : "(unset)");
    }
}

// The text goes to the validator as it stands, without the trimming a parsed file would get; that
// is how " 5" can be tested.
struct Value {
    const char* section;
    const char* key;
    const char* text;
    bool valid;
};

// Valid means accepted as written; it says nothing of what the value is later read as. "no47" is
// valid for hud, though reading it gives "stretch".
TEST(SettingsValidation, ValuesPerSetting)
{
    // Choices are compared with case, so vrr refuses "Auto", while the boolean words are not. The
    // numeric settings differ as well: scale refuses "04", whereas cas, with its range 0 to 100,
    // takes leading zeros and reads a string ending in 50 as 50. The long digit strings would
    // overflow an integer type, and must be refused and not wrap into the range. car_lod takes
    // digits with an optional fraction, needs digits on both sides of the point, and has no sign
    // or exponent; 99 shows that no small upper limit applies.
    const Value cases[] = {
        {"display", "ratio", "21:9", true},
        {"display", "ratio", "5:4", false},
        {"display", "vrr", "Auto", false},
        {"display", "vrr", "auto", true},
        {"display", "fullscreen", "Yes", true},
        {"display", "fullscreen", "2", false},
        {"rendering", "scale", "8", true},
        {"rendering", "scale", "9", false},
        {"rendering", "scale", "04", false},
        {"rendering", "scale", "0", false},
        {"rendering", "cas", "100", true},
        {"rendering", "cas", "101", false},
        {"rendering", "cas", "+5", false},
        {"rendering", "cas", " 5", false},
        {"game", "draw_distance", "16", true},
        {"game", "draw_distance", "17", false},
        {"timing", "pacer_spin", "17", true},
        {"timing", "pacer_spin", "18", false},
        {"game", "car_lod", "2.5", true},
        {"game", "car_lod", "99", true},
        {"game", "car_lod", "2.", false},
        {"game", "car_lod", ".5", false},
        {"game", "car_lod", "-1", false},
        {"game", "car_lod", "1e3", false},
        {"display", "window", "", true},
        {"display", "window", "1920x1080", true},
        {"display", "window", "1920X1080", false},
        {"display", "window", "1920x", false},
        {"timing", "from", "", true},
        {"timing", "from", "1200", true},
        {"timing", "from", "12a", false},
        {"display", "hud", "no47", true},
        {"display", "hud", "none", false},
        {"display", "aspect", "", true},
        {"paths", "elf", "any \xFF text", true},
        {"rendering", "aniso", "16", true},
        {"rendering", "aniso", "3", false},
        // A whole digit string is judged, leading zeros allowed, however long.
        {"rendering", "cas", "0000000000000000000500", false},
        {"rendering", "cas", "0000000000000000000050", true},
        {"game", "draw_distance", "000000000000000000000000000016", true},
        {"game", "draw_distance", "00000000000000000099999999999", false},
        {"timing", "pacer_spin", "99999999999999999999999999999999", false},
    };
    // The lookup is dereferenced without a test, so each section and key in the table must exist
    // in the schema.
    for (const Value& c : cases)
        EXPECT_EQ(s::valid(*s::find(c.section, c.key), c.text), c.valid) << c.key << " = '" << c.text << "'";
}

TEST(SettingsValidation, ValueFallsBackToTheDefault)
{
    const IniDocument doc =
        IniDocument::parse("[display]\nhud = no47\nratio = 5:4\nvrr = on\n[rendering]\nscale = 9\n");
    // An accepted older spelling is translated on reading: "no47" comes back as "stretch", not as
    // the default "race".
    EXPECT_EQ(s::value(doc, *s::find("display", "hud")), "stretch");
    // 5:4 is no choice of ratio, so the reader gets the default; the document itself is not
    // changed.
    EXPECT_EQ(s::value(doc, *s::find("display", "ratio")), "16:9");
    EXPECT_EQ(s::value(doc, *s::find("display", "vrr")), "on");
    EXPECT_EQ(s::value(doc, *s::find("rendering", "scale")), "4");
    // A setting that is absent takes the same path as an invalid one and gives the schema default.
    EXPECT_EQ(s::value(doc, *s::find("game", "car_lod")), "4");
    // "none" looks like a hud choice but is not valid, so the result is the default.
    EXPECT_EQ(s::value(IniDocument::parse("[display]\nhud = none\n"), *s::find("display", "hud")), "race");
}

TEST(SettingsValidation, EnvNames)
{
    // The second argument is developer mode. Without it certain names pass, such as these two.
    EXPECT_TRUE(s::envAllowed("JXO_PAD_RUMBLE", false));
    EXPECT_TRUE(s::envAllowed("JXO_DISPLAY_LOCK", false));
    EXPECT_FALSE(s::envAllowed("JXO_GATE3_HEADLESS", false));
    // Developer mode opens the remaining JXO_ names but does not loosen the form: the prefix must
    // be in capitals, something must follow it, and a small letter after it is refused.
    EXPECT_TRUE(s::envAllowed("JXO_GATE3_HEADLESS", true));
    EXPECT_FALSE(s::envAllowed("jxo_pad_rumble", true));
    EXPECT_FALSE(s::envAllowed("JXO_", true));
    EXPECT_FALSE(s::envAllowed("JXO_a", true));
    EXPECT_EQ(s::messageFor(*s::find("display", "fullscreen")), "fullscreen must be true or false");
    EXPECT_EQ(s::messageFor(*s::find("timing", "from")), "from must be a start number (empty = no fast-forward)");
}

TEST(SettingsValidation, CheckReportsEveryProblemInLineOrder)
{
    // The trailing numbers are the line numbers that the expected list refers to; inserting a line
    // here shifts every later one.
    const IniDocument doc = IniDocument::parse("ratio = 4:3\n"            // 1
                                               "[Display]\n"              // 2
                                               "RATIO = 16:10\n"          // 3
                                               "Colour = red\n"           // 4
                                               "no equals here\n"         // 5
                                               "vrr = Auto\n"             // 6
                                               "fullscreen = 2\n"         // 7
                                               "[game]\n"                 // 8
                                               "ratio = 4:3\n"            // 9
                                               "[env]\n"                  // 10
                                               "JXO_PAD_RUMBLE = 0\n"     // 11
                                               "JXO_GATE3_HEADLESS = 1\n" // 12
                                               "jxo_pad_rumble = 0\n"     // 13
                                               "JXO_ = 1\n"               // 14
                                               "[developer]\n"            // 15
                                               "enabled = maybe\n"        // 16
                                               "[paths]\n"                // 17
                                               "elf = \n"                 // 18
                                               "[nothing]\n"              // 19
                                               "=5\n");                   // 20
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "'ratio' belongs under [display]"},
        {4, "unknown setting 'colour'"},
        {5, "expected key = value"},
        {6, "vrr must be auto, on or off"},
        {7, "fullscreen must be true or false"},
        {9, "'ratio' belongs under [display]"},
        {12, "[env] JXO_GATE3_HEADLESS is a developer setting: put 'enabled = true' under [developer] to use it"},
        {13, "[env] names must look like JXO_NAME (got 'jxo_pad_rumble')"},
        {14, "[env] names must look like JXO_NAME (got 'JXO_')"},
        {16, "enabled must be true or false"},
        {20, "expected key = value"},
    };
    std::vector<std::pair<int, std::string>> got;
    for (const s::Issue& issue : s::check(doc, false, false))
        got.emplace_back(issue.line, issue.message);
    // Comparing the whole list checks the order and the absence of further issues in one step.
    EXPECT_EQ(got, expected);

    // Developer mode, from the file or forced, admits any JXO_ name; checkPaths judges [paths] (always valid).
    auto messages = [](const IniDocument& d, bool paths, bool force) {
        std::vector<std::string> out;
        for (const s::Issue& issue : s::check(d, paths, force))
            out.push_back(issue.message);
        return out;
    };
    // "Yes" switches developer mode on, as any spelling of the boolean words does.
    const IniDocument dev = IniDocument::parse("[developer]\nenabled = Yes\n[env]\nJXO_GATE3_HEADLESS = 1\n");
    EXPECT_TRUE(messages(dev, false, false).empty());
    // Here the last argument forces developer mode, with no [developer] section in the document.
    EXPECT_TRUE(messages(IniDocument::parse("[env]\nJXO_GATE3_HEADLESS = 1\n"), true, true).empty());
    EXPECT_TRUE(messages(IniDocument::parse("[paths]\nelf = x\n[rendering]\ncas = 5\n"), true, false).empty());
}

TEST(SettingsOverrides, StoreValidOnesAndReportTheRest)
{
    IniDocument doc = IniDocument::parse("[display]\nratio = 16:9\n");
    // An empty result means that every override was stored.
    EXPECT_TRUE(s::applyOverrides(doc, {{"display", "ratio", "4:3"}}).empty());
    EXPECT_EQ(doc.get("display", "ratio"), "4:3");
    EXPECT_EQ(s::applyOverrides(doc, {{"display", "ratio", "5:4"}}),
              std::vector<std::string>{"ratio must be 4:3, 16:9, 16:10 or 21:9"});
    // A refused override leaves the value stored before it, and does not fall back to the default.
    EXPECT_EQ(doc.get("display", "ratio"), "4:3");
    // The unknown name is quoted with its section and in the caller's spelling, unlike the folded
    // key that check reports.
    EXPECT_EQ(s::applyOverrides(doc, {{"Display", "Sharpness", "1"}}),
              std::vector<std::string>{"unknown setting 'Display.Sharpness'"});

    IniDocument three;
    const auto messages = s::applyOverrides(
        three, {{"rendering", "cas", "5"}, {"rendering", "scale", "10"}, {"rendering", "aniso", "4"}});
    // The refused scale stands between two good overrides: its message is returned, and the one
    // after it is still applied.
    EXPECT_EQ(messages, std::vector<std::string>{"scale must be 1 to 8"});
    EXPECT_EQ(three.get("rendering", "cas"), "5");
    EXPECT_EQ(three.get("rendering", "aniso"), "4");
    // Nothing is written for the refused one, not even a default.
    EXPECT_FALSE(three.get("rendering", "scale"));

    IniDocument twice;
    // Overrides are applied in order, so of two for the same key the later one stays.
    EXPECT_TRUE(s::applyOverrides(twice, {{"display", "hud", "fixed"}, {"display", "hud", "stretch"}}).empty());
    EXPECT_EQ(twice.get("display", "hud"), "stretch");
}

TEST(SettingsOverrides, DefaultsFillOnlyMissingKeys)
{
    // Three cases at once: scale is also in the user's document, cas is out of range, and hud is
    // both valid and missing there.
    const IniDocument defaults = IniDocument::parse("[rendering]\nscale = 2\ncas = 500\n[display]\nhud = fixed\n");
    const IniDocument user = IniDocument::parse("# mine\n[rendering]\nscale = 99\n");
    const auto added = s::inherited(user, defaults);
    ASSERT_EQ(added.size(), 1u); // scale is present (invalid or not); cas = 500 is invalid
    EXPECT_EQ(added[0].section, "display");
    EXPECT_EQ(added[0].key, "hud");
    EXPECT_EQ(added[0].value, "fixed");
    const IniDocument merged = s::withDefaults(user, defaults);
    // The user's text stays as it was, with the inherited section appended after a blank line.
    EXPECT_EQ(merged.text(), "# mine\n[rendering]\nscale = 99\n\n[display]\nhud = fixed\n");
    // The user's invalid 99 still blocks the 2 from the defaults document, so reading it gives the
    // schema default 4 and not 2.
    EXPECT_EQ(s::value(merged, *s::find("rendering", "scale")), "4");

    // With each schema key present there is nothing left to inherit, and the merge must not alter
    // a byte.
    IniDocument full;
    for (const s::Spec& spec : s::schema())
        full.set(spec.section, spec.key, spec.defaultValue);
    EXPECT_EQ(s::withDefaults(full, defaults).text(), full.text());
}

TEST(LaunchConfig, FromTheDocument)
{
    // Keeps the machine's own setting out of the test; with the handheld flag on, the scale of 7
    // below would come out as 6.
    ScopedEnv deck("JXO_STEAM_DECK", nullptr);
    const s::LaunchConfig defaults = s::LaunchConfig::fromIni(IniDocument{}, false);
    EXPECT_TRUE(defaults.splitGs);
    EXPECT_EQ(defaults.carLod, "4");
    EXPECT_EQ(defaults.ratio, "16:9");
    EXPECT_EQ(defaults.scale, 4);
    EXPECT_FALSE(defaults.developer);
    EXPECT_TRUE(defaults.env.empty());
    EXPECT_FALSE(s::LaunchConfig{}.splitGs); // the initial value differs from the schema default

    // Mixes values that must fall back (5:4 and the huge draw distance) with ones that must be
    // kept, among them a 50 behind many zeros.
    const IniDocument doc =
        IniDocument::parse("[display]\nratio = 5:4\n[rendering]\nscale = 7\ncas = 0000000000000000000050\n"
                           "[game]\ndraw_distance = 00000000000000000099999999999\n"
                           "[env]\nJXO_GATE3_HEADLESS = 1\nJXO_PAD_RUMBLE = 0\nbad = 1\nJXO_PAD_RUMBLE = 1\n");
    const s::LaunchConfig c = s::LaunchConfig::fromIni(doc, false);
    EXPECT_EQ(c.ratio, "16:9");
    EXPECT_EQ(c.scale, 7);
    EXPECT_EQ(c.cas, 50);
    EXPECT_EQ(c.drawDistance, 0); // refused by the range test, so the default, not a huge number
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Repeated names are kept in file order, not reduced to the last. JXO_GATE3_HEADLESS needs
    // developer mode and "bad" has the wrong form, so both are left out.
    EXPECT_EQ(c.env, (Pairs{{"JXO_PAD_RUMBLE", "0"}, {"JXO_PAD_RUMBLE", "1"}}));
    const s::LaunchConfig forced = s::LaunchConfig::fromIni(doc, true);
    EXPECT_TRUE(forced.developer);
    // Forcing developer mode brings back the first entry at its place in the file, but "bad" stays
    // out.
    EXPECT_EQ(forced.env, (Pairs{{"JXO_GATE3_HEADLESS", "1"}, {"JXO_PAD_RUMBLE", "0"}, {"JXO_PAD_RUMBLE", "1"}}));

    // An empty flag counts as off, as "0" does. With the flag on, 7 becomes 6, 5 becomes 4 and 1
    // stays 1.
    struct Deck {
        const char* value;
        const char* scale;
        int expected;
    } decks[] = {{"1", "7", 6}, {"0", "7", 7}, {"", "7", 7}, {"1", "1", 1}, {"yes", "5", 4}};
    for (const Deck& d : decks) {
        // Lives for one round and then gives way to the unset state made by the object at the top
        // of the test.
        ScopedEnv on("JXO_STEAM_DECK", d.value);
        IniDocument one;
        one.set("rendering", "scale", d.scale);
        EXPECT_EQ(s::LaunchConfig::fromIni(one, false).scale, d.expected) << d.value << " " << d.scale;
    }
}

// Expects the same texts that paths() fills in, so the two must change together. The last row does
// not come from a path.
std::vector<std::string> baseRows()
{
    return {"HOME=/home/u",
            "PATH=/bin",
            "TMPDIR=/tmp",
            "LD_LIBRARY_PATH=/app/lib",
            "JXO_GATE3_BOUND_WORKLOAD=/app/w.txt",
            "JXO_GATE3_MC_ROOT=/data/cards",
            "JXO_GATE3_MC_PERSISTENT=1"};
}

// The session folder, the settings file and the live pad flag keep their initial values; the
// default rows depend on that.
s::LaunchPaths paths()
{
    s::LaunchPaths p;
    p.home = "/home/u";
    p.path = "/bin";
    p.tmpDir = "/tmp";
    p.libraryFolder = "/app/lib";
    p.boundWorkload = "/app/w.txt";
    p.memoryCardRoot = "/data/cards";
    return p;
}

std::vector<std::string> envOf(const char* ini, const s::LaunchPaths& p = paths())
{
    // The scale row depends on this variable, so it is cleared while the rows are built.
    ScopedEnv deck("JXO_STEAM_DECK", nullptr);
    return s::environment(IniDocument::parse(ini), p);
}

// The rows after the seven base rows.
std::vector<std::string> rowsOf(const char* ini, const s::LaunchPaths& p = paths())
{
    // Because the base rows are checked here, each test that goes through this function also
    // proves that its settings leave them alone.
    auto env = envOf(ini, p);
    EXPECT_GE(env.size(), 7u);
    const auto base = baseRows();
    EXPECT_EQ(std::vector<std::string>(env.begin(), env.begin() + 7), base);
    return std::vector<std::string>(env.begin() + 7, env.end());
}

// Order counts, as the list is compared whole. It is the result of an empty document with paths():
// the ratio 16:9 gives the widescreen and aspect rows, and together with the hud choice "race" the
// two HUD rows.
const std::vector<std::string> kDefaultRows = {
    "JXO_GATE3_LIVE_PAD=1",
    "JXO_GATE3_REALTIME=1",
    "JXO_WEXLO_GS_VSYNC=1",
    "JXO_GS_EXECUTION=worker-sync",
    "JXO_VU1GS_EXECUTION=owner-async",
    "JXO_VU1GS_SPLIT=1",
    "JXO_GS_RENDER_MODE=full",
    "JXO_WEXLO_GS_FULL_SCALE=4",
    "JXO_WEXLO_GS_FULL_HWMIPMAP=0",
    "JXO_KV4_CAR_LOD=4",
    "JXO_KV4_FAST_UNPACK=1",
    "JXO_KV4_NATIVE_HOT=1",
    "JXO_KV4_WIDESCREEN=16:9",
    "JXO_WEXLO_GS_HUD_SCALE=0.75",
    "JXO_WEXLO_GS_HUD_MODE=race",
    "JXO_WEXLO_GS_ASPECT=16:9",
};

TEST(ChildEnvironment, DefaultsGiveTheBaseRowsAndSixteenMore)
{
    EXPECT_EQ(rowsOf(""), kDefaultRows);
    // The number is 4:3 divided by the ratio: (4/3)/(16/9) = 0.75, (4/3)/(16/10) = 0.8333... and
    // (4/3)/(21/9) = 0.5714... The last digits matter: the double nearest to 5/6 prints as
    // 0.83333333333333337, so the text ending in 326 depends on the order of the arithmetic, and
    // regrouping the division can change it.
    EXPECT_EQ(s::hudScaleText("16:9"), "0.75");
    EXPECT_EQ(s::hudScaleText("16:10"), "0.83333333333333326");
    EXPECT_EQ(s::hudScaleText("21:9"), "0.5714285714285714");
    // Empty paths are written with nothing after the "=".
    const auto bare = s::environment(IniDocument{}, s::LaunchPaths{});
    EXPECT_EQ(std::vector<std::string>(bare.begin(), bare.begin() + 7),
              (std::vector<std::string>{"HOME=", "PATH=", "TMPDIR=", "LD_LIBRARY_PATH=", "JXO_GATE3_BOUND_WORKLOAD=",
                                        "JXO_GATE3_MC_ROOT=", "JXO_GATE3_MC_PERSISTENT=1"}));
}

// The rows a setting adds or removes against the defaults.
struct RowCase {
    const char* name;
    const char* ini;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

bool has(const std::vector<std::string>& rows, const std::string& row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// The "=" keeps a name from matching a longer one: JXO_GATE3_REALTIME must not be found in
// JXO_GATE3_REALTIME_SPIN_MS=3. Searching backwards from position 0 tests the start of the row and
// nothing else.
bool hasName(const std::vector<std::string>& rows, const std::string& name)
{
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.rfind(name + "=", 0) == 0; });
}

TEST(ChildEnvironment, RowConditions)
{
    // Several settings silence others. 4:3 removes the widescreen row and both HUD rows; unpaced
    // drops the spin row although pacer_spin is 3; either unpaced or headless removes the vsync
    // row; inline outweighs split_gs. Switches also differ in how they show being off: rumble
    // writes a 0, whereas fast_unpack loses its row, and mipmap has a row only while it is off. A
    // car_lod of 1 gives no row.
    const RowCase cases[] = {
        {"4:3",
         "[display]\nratio = 4:3\n",
         {"JXO_WEXLO_GS_ASPECT=4:3"},
         {"JXO_KV4_WIDESCREEN", "JXO_WEXLO_GS_HUD_SCALE", "JXO_WEXLO_GS_HUD_MODE"}},
        {"hud stretch",
         "[display]\nhud = stretch\n",
         {"JXO_KV4_WIDESCREEN=16:9"},
         {"JXO_WEXLO_GS_HUD_SCALE", "JXO_WEXLO_GS_HUD_MODE"}},
        {"hud no47 reads as stretch", "[display]\nhud = no47\n", {}, {"JXO_WEXLO_GS_HUD_SCALE"}},
        {"hud fixed", "[display]\nhud = fixed\n", {"JXO_WEXLO_GS_HUD_SCALE=0.75"}, {"JXO_WEXLO_GS_HUD_MODE"}},
        {"16:10", "[display]\nratio = 16:10\n", {"JXO_WEXLO_GS_HUD_SCALE=0.83333333333333326"}, {}},
        {"21:9 stretch",
         "[display]\nratio = 21:9\naspect = stretch\n",
         {"JXO_KV4_WIDESCREEN=21:9", "JXO_WEXLO_GS_HUD_SCALE=0.5714285714285714", "JXO_WEXLO_GS_ASPECT=stretch"},
         {}},
        {"vrr on", "[display]\nvrr = on\n", {"JXO_WEXLO_GS_VRR=1"}, {}},
        {"vrr off", "[display]\nvrr = off\n", {"JXO_WEXLO_GS_VRR=0"}, {}},
        {"vrr auto", "[display]\nvrr = auto\n", {}, {"JXO_WEXLO_GS_VRR"}},
        {"unpaced",
         "[timing]\nunpaced = true\npacer_spin = 3\nfrom = 900\n",
         {"JXO_GATE3_FAST_FORWARD=900"},
         {"JXO_GATE3_REALTIME", "JXO_GATE3_REALTIME_SPIN_MS", "JXO_WEXLO_GS_VSYNC"}},
        {"paced with spin", "[timing]\npacer_spin = 3\n", {"JXO_GATE3_REALTIME_SPIN_MS=3"}, {}},
        {"headless",
         "[timing]\nheadless = 1\n",
         {"JXO_GATE3_HEADLESS=1", "JXO_GATE3_REALTIME=1"},
         {"JXO_WEXLO_GS_VSYNC"}},
        {"inline",
         "[timing]\ninline = on\nsplit_gs = true\n",
         {},
         {"JXO_GS_EXECUTION", "JXO_VU1GS_EXECUTION", "JXO_VU1GS_SPLIT"}},
        {"no split", "[timing]\nsplit_gs = false\n", {"JXO_GS_EXECUTION=worker-sync"}, {"JXO_VU1GS_SPLIT"}},
        {"rendering",
         "[rendering]\naa1 = false\nfxaa = true\ncas = 40\naniso = 8\ntexture_filter = bilinear\n"
         "sprite_filter = ps2\nmipmap = true\nbackend = vulkan\nrender_mode = field\nscale = 2\n",
         {"JXO_WEXLO_GS_FULL_HWAA1=0", "JXO_WEXLO_GS_FXAA=1", "JXO_WEXLO_GS_CAS=40", "JXO_WEXLO_GS_ANISO=8",
          "JXO_WEXLO_GS_TEXTURE_FILTER=bilinear", "JXO_WEXLO_GS_SPRITE_FILTER=ps2", "JXO_WEXLO_GS_BACKEND=vulkan",
          "JXO_GS_RENDER_MODE=field", "JXO_WEXLO_GS_FULL_SCALE=2"},
         {"JXO_WEXLO_GS_FULL_HWMIPMAP"}},
        {"input and game",
         "[input]\nanalog = no\nrumble = off\n[game]\ncar_lod = 1\ndraw_distance = 2\n"
         "fast_unpack = false\nnative_code = false\ncar_depth_fix = true\n",
         {"JXO_PAD_ANALOG=0", "JXO_PAD_RUMBLE=0", "JXO_KV4_DRAW_DISTANCE=2", "JXO_KV4_CAR_ZTIE=16"},
         {"JXO_KV4_CAR_LOD", "JXO_KV4_FAST_UNPACK", "JXO_KV4_NATIVE_HOT"}},
        {"display",
         "[display]\nwindow = 1280x720\nfullscreen = true\ninteger_scaling = true\npresent_pacing = false\n"
         "refresh_rate = 120\n",
         {"JXO_WINDOW_SIZE=1280x720", "JXO_WINDOW_FULLSCREEN=1", "JXO_WEXLO_GS_INTEGER_SCALING=1",
          "JXO_WEXLO_GS_PRESENT_PACING=0", "JXO_DISPLAY_REFRESH=120"},
         {}},
        {"sync to display makes no row", "[display]\nsync_to_display = false\n", {}, {"JXO_DISPLAY_LOCK"}},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own small document, so settings it does not name are at their
        // defaults.
        const auto rows = rowsOf(c.ini);
        for (const auto& row : c.present)
            EXPECT_TRUE(has(rows, row)) << row;
        for (const auto& name : c.absent)
            EXPECT_FALSE(hasName(rows, name)) << name;
    }
}

TEST(ChildEnvironment, SessionFolderSettingsFileAndEnvEntries)
{
    // Starts from the usual paths and adds the two that are empty there, so the extra rows come
    // from them alone.
    s::LaunchPaths p = paths();
    p.sessionFolder = "/data/sessions/1-2";
    p.settingsFile = "/data/quorel.ini";
    auto rows = rowsOf("", p);
    // With a session folder, recording the pad takes the first place, where the live pad row
    // stands otherwise.
    EXPECT_EQ(rows.front(), "JXO_GATE3_RECORD_PAD=/data/sessions/1-2/pad.jsonl");
    EXPECT_FALSE(hasName(rows, "JXO_GATE3_LIVE_PAD"));
    // The start clock and settings file rows come after the ones made from settings, in this
    // order.
    EXPECT_EQ(rows[rows.size() - 2], "JXO_GATE4_START_CLOCK=/data/sessions/1-2/start-clock.txt");
    EXPECT_EQ(rows.back(), "JXO_QUOREL_INI=/data/quorel.ini");

    // Without a live pad there is nothing to record, so both pad rows go, while the start clock
    // row depends on the folder alone and stays.
    p.livePad = false;
    rows = rowsOf("", p);
    EXPECT_FALSE(hasName(rows, "JXO_GATE3_RECORD_PAD"));
    EXPECT_FALSE(hasName(rows, "JXO_GATE3_LIVE_PAD"));
    EXPECT_TRUE(hasName(rows, "JXO_GATE4_START_CLOCK"));

    // An [env] entry naming a generated variable comes last, beside the generated row.
    rows = rowsOf("[game]\ncar_lod = 4\n[env]\nJXO_KV4_CAR_LOD = 2\n");
    // The defaults already hold JXO_KV4_CAR_LOD=4, and the entry from [env] is added behind it and
    // does not replace it, so the name occurs twice, with 4 first and 2 last.
    std::vector<std::string> expected = kDefaultRows;
    expected.push_back("JXO_KV4_CAR_LOD=2");
    EXPECT_EQ(rows, expected);
}

} // namespace
