// The in-game menu against a recording drawing table: the exact calls of a frame, the input queue,
// cancel keys, and edits saved into a commented settings file.
#include "app/menu.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorel::menu::Input;
using quorel::menu::Menu;
using quorel::testing::TempDirTest;

namespace {

// What the table's functions were called with, and scripted answers for the widgets by label.
struct Recorder {
    // Calls of one frame, oldest first; frame() empties it before it draws, while the scripted
    // answers below stay until a matching widget takes them.
    std::vector<std::string> log;
    // What the table replies to ConsumesCancel: true means the UI keeps the cancel key for itself,
    // false lets the menu close.
    bool consumesCancel = false;
    // False plays a collapsed window, for which the menu must draw no rows but still call EndMenu.
    bool beginMenu = true;
    std::map<std::string, int> ints;     // Checkbox, Combo, SliderInt: the new value
    std::map<std::string, float> floats; // SliderFloat
    std::vector<std::string> pressed;    // Button labels
};
// The table holds plain function pointers, so its lambdas can capture nothing and reach the
// recorder through this pointer. It is set only while a MenuFrame exists; calling a table function
// outside that time would dereference null.
Recorder* g = nullptr;

void add(std::string line) { g->log.push_back(std::move(line)); }
// %g drops trailing zeros, so 10.0f is logged as "10" and 0.5f as "0.5", which keeps the expected
// lines short.
std::string num(float f)
{
    char t[32];
    std::snprintf(t, sizeof t, "%g", f);
    return t;
}
// Plays a user's edit of the widget with exactly this label: writes the new value and returns
// true, as a changed widget does. Without an entry the value stays untouched and the result is
// false.
template <class T>
bool answer(std::map<std::string, T>& answers, const char* label, T* value)
{
    auto it = answers.find(label);
    if (it == answers.end())
        return false;
    *value = it->second;
    // An answer counts once. Left in the map, it would repeat the edit in every later frame.
    answers.erase(it);
    return true;
}

// Builds a table whose functions log first and answer afterwards, so a logged value is the one the
// menu passed in. A scripted edit of FXAA to 1 still logs "Checkbox FXAA 0" in its own frame and
// shows 1 only in the next.
JxoWexloGsBridgeUi recordingTable()
{
    JxoWexloGsBridgeUi ui{};
    // The menu compares this size with the layout it knows before it draws; a smaller one gets no
    // calls at all.
    ui.size = JXO_WEXLO_GS_BRIDGE_UI_SIZE;
    ui.AddKey = [](uint32_t k, int d) { add("AddKey " + std::to_string(k) + " " + std::to_string(d)); };
    ui.AddMousePosition = [](float x, float y) { add("AddMousePosition " + num(x) + " " + num(y)); };
    ui.AddMouseButton = [](uint32_t b, int d) { add("AddMouseButton " + std::to_string(b) + " " + std::to_string(d)); };
    ui.AddMouseWheel = [](float x, float y) { add("AddMouseWheel " + num(x) + " " + num(y)); };
    ui.ClearInput = [] { add("ClearInput"); };
    ui.ConsumesCancel = [] {
        add("ConsumesCancel");
        return g->consumesCancel;
    };
    ui.BeginMenu = [](const char* t, int f) {
        add(std::string("BeginMenu ") + t + " " + std::to_string(f));
        return g->beginMenu;
    };
    ui.EndMenu = [] { add("EndMenu"); };
    ui.Section = [](const char* t) { add(std::string("Section ") + t); };
    ui.Text = [](const char* t) { add(std::string("Text ") + t); };
    ui.TextDisabled = [](const char* t) { add(std::string("TextDisabled ") + t); };
    ui.TextWrapped = [](const char* t) { add(std::string("TextWrapped ") + t); };
    ui.TextWarning = [](const char* t) { add(std::string("TextWarning ") + t); };
    ui.Separator = [] { add("Separator"); };
    ui.SameLine = [] { add("SameLine"); };
    ui.Spacing = [] { add("Spacing"); };
    ui.PushId = [](int i) { add("PushId " + std::to_string(i)); };
    ui.PopId = [] { add("PopId"); };
    ui.BeginDisabled = [](int d) { add("BeginDisabled " + std::to_string(d)); };
    ui.EndDisabled = [] { add("EndDisabled"); };
    ui.Tooltip = [](const char* t) { add(std::string("Tooltip ") + t); };
    ui.DefaultFocus = [] { add("DefaultFocus"); };
    ui.Checkbox = [](const char* l, int* v) {
        add(std::string("Checkbox ") + l + " " + std::to_string(*v));
        return answer(g->ints, l, v);
    };
    // Logs the selected index and then the choices joined by bars, such as "Combo HUD 0
    // [Stretch|Fixed|Race]", so one line checks both the selection and the order of the names.
    ui.Combo = [](const char* l, int* i, const char* const* items, int n) {
        std::string line = std::string("Combo ") + l + " " + std::to_string(*i) + " [";
        for (int k = 0; k < n; ++k)
            line += std::string(k ? "|" : "") + items[k];
        add(line + "]");
        return answer(g->ints, l, i);
    };
    ui.SliderInt = [](const char* l, int* v, int lo, int hi) {
        add(std::string("SliderInt ") + l + " " + std::to_string(*v) + " " + std::to_string(lo) + ".."
            + std::to_string(hi));
        return answer(g->ints, l, v);
    };
    // The format string is logged as given and not applied, so the line ends in text such as
    // "%.1f".
    ui.SliderFloat = [](const char* l, float* v, float lo, float hi, const char* f) {
        add(std::string("SliderFloat ") + l + " " + num(*v) + " " + num(lo) + ".." + num(hi) + " " + f);
        return answer(g->floats, l, v);
    };
    // Each entry in pressed makes one press: the first button drawn with that label takes it out
    // of the list.
    ui.Button = [](const char* l) {
        add(std::string("Button ") + l);
        auto it = std::find(g->pressed.begin(), g->pressed.end(), l);
        if (it == g->pressed.end())
            return false;
        g->pressed.erase(it);
        return true;
    };
    ui.SetAspect = [](const char* a) {
        add(std::string("SetAspect ") + a);
        return true;
    };
    ui.SetIntegerScaling = [](int e) { add("SetIntegerScaling " + std::to_string(e)); };
    ui.SetFxaa = [](int e) { add("SetFxaa " + std::to_string(e)); };
    ui.SetCas = [](int n) {
        add("SetCas " + std::to_string(n));
        return true;
    };
    return ui;
}

// Sets an environment variable for the lifetime of the object, or removes it when value is null,
// then puts back what was there. Guards for the same variable may be nested, because locals are
// destroyed in reverse order.
class EnvSet {
public:
    EnvSet(const char* name, const char* value) : m_name(name)
    {
        // Copied before the change, since the pointer from getenv may no longer be valid after
        // setenv or unsetenv.
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvSet() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass literals.
    const char* m_name;
    // Empty means the variable was not set, which differs from set to an empty string, and the
    // destructor then removes it.
    std::optional<std::string> m_old;
};

// A key event is kind 0. The tests also post kind 1 for a pointer position, 2 for a mouse button
// and 3 for the wheel; the last two fields carry the coordinates or the wheel steps.
Input key(std::uint32_t code, bool down) { return Input{0, code, down, 0, 0}; }

// Gives each test a recorder, a table and an environment without the launch variables that would
// change the rows. The variables are removed before the test body runs, so a Menu made there
// starts from stock values unless the test sets its own.
class MenuFrame : public TempDirTest {
protected:
    MenuFrame()
        : m_child("JXO_QUOREL_CHILD", nullptr), m_mc("JXO_GATE3_MC_ROOT", nullptr),
          m_pad("JXO_GATE3_RECORD_PAD", nullptr), m_deck("JXO_STEAM_DECK", nullptr),
          m_wide("JXO_KV4_WIDESCREEN", nullptr)
    {
        g = &rec;
    }
    ~MenuFrame() override { g = nullptr; }

    // Runs one frame and gives its calls.
    std::vector<std::string> frame(Menu& menu)
    {
        // Unused answers in ints, floats and pressed are not cleared here, so they can still act
        // in a later frame.
        rec.log.clear();
        // The menu travels as an untyped pointer next to the table, the way a C callback gets its
        // context.
        Menu::frameCallback(&menu, &ui);
        return rec.log;
    }
    // Opens the menu without drawing. The next frame() is therefore the opening one, with
    // ClearInput, the 1 after BeginMenu and DefaultFocus; tests that don't want these draw a frame
    // first.
    static void openMenu(Menu& menu)
    {
        menu.ready = true;
        menu.open();
    }
    // Compares whole lines, so a match also proves the value, the range and the choices, not just
    // the label.
    static bool has(const std::vector<std::string>& log, const std::string& line)
    {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    Recorder rec;
    JxoWexloGsBridgeUi ui = recordingTable();

private:
    EnvSet m_child, m_mc, m_pad, m_deck, m_wide;
};

TEST_F(MenuFrame, FirstOpenAndLaterFrames)
{
    Menu menu("", "");
    EXPECT_TRUE(frame(menu).empty()) << "closed and never shown";
    // Inputs posted between opening and the first frame must survive: the expected calls have
    // ClearInput first and the queued inputs after it.
    openMenu(menu);
    menu.post(key(1, true));
    menu.post(Input{1, 0, false, 10, 20});
    menu.post(Input{2, 1, true, 0, 0});
    menu.post(Input{3, 0, false, -1, 2});
    menu.post(Input{9, 0, false, 0, 0}); // unknown kind: skipped
    std::vector<std::string> log = frame(menu);
    // The exact start of the opening frame, down to the second settings row. Each row sits in its
    // own PushId with its index, and both rows here are disabled because they need a restart and
    // there is no file to keep the change.
    const std::vector<std::string> head = {"ClearInput",
                                           "AddKey 1 1",
                                           "AddMousePosition 10 20",
                                           "AddMouseButton 1 1",
                                           "AddMouseWheel -1 2",
                                           "BeginMenu Quorel 1",
                                           "Button Resume",
                                           "DefaultFocus",
                                           "Tooltip Back to the game (Esc, F1 or the controller's Home button).",
                                           "SameLine",
                                           "Button Quit",
                                           "Tooltip Quit the game. Your save card is kept.",
                                           "Section Display",
                                           "PushId 0",
                                           "BeginDisabled 1",
                                           "Combo Widescreen 0 [4:3|16:9|16:10|21:9]",
                                           "Tooltip Real widescreen: the game renders a wider view. 4:3 is the "
                                           "stock game. Applies after a restart.",
                                           "EndDisabled",
                                           "PopId",
                                           "PushId 1",
                                           "BeginDisabled 1",
                                           "Combo HUD 0 [Stretch|Fixed|Race]"};
    // Must stop the test when the log is too short, because the ranges taken below would run past
    // its ends.
    ASSERT_GE(log.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(head.size())), head);
    const std::vector<std::string> tail = {"Spacing", "Separator",
                                           "TextWrapped No settings file: changes last until you quit.", "EndMenu"};
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()), tail);
    // Live rows stay enabled without a settings file; the choice names follow their rules.
    EXPECT_TRUE(has(log, "Combo Picture fit 0 [Same as Widescreen|Auto|4:3|16:9|16:10|21:9|Stretch]"));
    // Choice names differ from row to row: the filter levels get an "x" and the render modes are
    // written out in words.
    EXPECT_TRUE(has(log, "Combo Anisotropic filtering 0 [Off|2x|4x|8x|16x]"));
    EXPECT_TRUE(has(log, "Combo Render mode 0 [Full frames|Fields]"));
    // A slider from 1 to 8 here, because the fixture removed the handheld variable; with it the
    // same setting becomes a list of four choices.
    EXPECT_TRUE(has(log, "SliderInt Internal resolution 4 1..8"));
    // Without a settings file the rows show the run's switches: none set, the stock game's values.
    EXPECT_TRUE(has(log, "SliderFloat Car detail distance 1 1..16 %.1f"));
    EXPECT_TRUE(has(log, "Checkbox Mipmaps 1"));
    EXPECT_TRUE(has(log, "Section Performance"));
    EXPECT_TRUE(has(log, "Section Experimental"));
    EXPECT_TRUE(has(log, "Checkbox Car paint depth fix 0"));
    // The folder buttons need the card and log paths from the environment, which the fixture
    // removed.
    EXPECT_FALSE(has(log, "Section Files"));
    const auto fxaa = std::find(log.begin(), log.end(), "Checkbox FXAA 0");
    ASSERT_NE(fxaa, log.end());
    // A live row is enclosed in BeginDisabled 0 rather than left without the call, so the line
    // before the checkbox shows its state.
    EXPECT_EQ(*(fxaa - 1), "BeginDisabled 0");
    EXPECT_EQ(*(fxaa + 1), "Tooltip Smooths jagged edges on the finished picture.");
    // The experimental row is listed only under Experimental.
    EXPECT_LT(std::find(log.begin(), log.end(), "Section Experimental"),
              std::find(log.begin(), log.end(), "Checkbox Car paint depth fix 0"));

    log = frame(menu);
    // Without queued input the frame begins directly with BeginMenu, and 0 says the window was not
    // just opened.
    EXPECT_EQ(log.front(), "BeginMenu Quorel 0");
    EXPECT_FALSE(has(log, "DefaultFocus"));
    EXPECT_FALSE(has(log, "ClearInput"));

    // Resume closes; the rest of that frame is still drawn, the next only clears the UI's input.
    rec.pressed = {"Resume"};
    log = frame(menu);
    EXPECT_FALSE(menu.isOpen.load());
    EXPECT_EQ(log.back(), "EndMenu");
    EXPECT_EQ(frame(menu), std::vector<std::string>{"ClearInput"});
    // The clearing after a close happens once; after that a closed menu makes no calls.
    EXPECT_TRUE(frame(menu).empty());

    // A collapsed window still ends.
    openMenu(menu);
    rec.beginMenu = false;
    EXPECT_EQ(frame(menu), (std::vector<std::string>{"ClearInput", "BeginMenu Quorel 1", "EndMenu"}));
}

TEST_F(MenuFrame, CancelKeysQueueBoundAndShortTable)
{
    Menu menu("", "");
    openMenu(menu);
    // Draws the opening frame first, so that its ClearInput doesn't stand in the logs compared
    // below.
    frame(menu);
    // A popup is open: the cancel keys go to the UI.
    rec.consumesCancel = true;
    menu.post(key(12, true));
    menu.post(key(19, true));
    std::vector<std::string> log = frame(menu);
    // ConsumesCancel is asked again for each cancel key, directly before the key is passed on.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"ConsumesCancel", "AddKey 12 1", "ConsumesCancel", "AddKey 19 1",
                                        "BeginMenu Quorel 0"}));
    EXPECT_TRUE(menu.isOpen.load());
    // Otherwise a cancel closes the menu and drops the inputs after it; key-ups are plain keys.
    rec.consumesCancel = false;
    menu.post(key(12, false));
    menu.post(key(19, true));
    menu.post(key(1, true));
    // The release of 12 goes through without a question. The press of 19 is asked about, refused
    // by the UI and closes the menu, so key 1 never arrives and nothing is drawn in this frame.
    EXPECT_EQ(frame(menu), (std::vector<std::string>{"AddKey 12 0", "ConsumesCancel", "ClearInput"}));
    EXPECT_FALSE(menu.isOpen.load());
    EXPECT_TRUE(frame(menu).empty());

    // The 257th input drops the first.
    openMenu(menu);
    // Positions fit this check because several may pass in one frame, whereas repeated changes of
    // a key would be spread over later frames. The queue keeps 256 entries, so position 0 is lost.
    for (int i = 0; i < 257; ++i)
        menu.post(Input{1, 0, false, static_cast<float>(i), 0});
    log = frame(menu);
    // Index 0 holds ClearInput, so positions 1 to 256 stand at the same indices as their x values.
    EXPECT_EQ(log[1], "AddMousePosition 1 0");
    EXPECT_EQ(log[256], "AddMousePosition 256 0");
    EXPECT_EQ(log[257], "BeginMenu Quorel 1");

    // A table one byte short of the known layout is not drawn into.
    ui.size = JXO_WEXLO_GS_BRIDGE_UI_SIZE - 1;
    EXPECT_TRUE(frame(menu).empty());
    // frame() has run six times in this test, the last time with the short table; five are
    // expected in the count.
    EXPECT_EQ(menu.framesSeen(), 5u);
}

TEST_F(MenuFrame, AKeyOrButtonChangesOnceAFrame)
{
    Menu menu("", "");
    openMenu(menu);
    frame(menu);
    // A tap within one frame, a key pressed again, a click: each key or button changes once per frame,
    // and what comes after a second change waits with it, in order; positions pass in between.
    menu.post(key(3, true));
    menu.post(Input{1, 0, false, 5, 6});
    menu.post(key(4, true));
    menu.post(key(3, false));
    menu.post(key(3, true));
    menu.post(Input{2, 0, true, 0, 0});
    menu.post(Input{2, 0, false, 0, 0});
    // Keeps just the lines that start with "Add", the input calls, so that the drawing calls don't
    // matter here.
    const auto inputsOf = [](const std::vector<std::string>& log) {
        std::vector<std::string> fed;
        for (const std::string& line : log)
            if (line.rfind("Add", 0) == 0)
                fed.push_back(line);
        return fed;
    };
    // The release of key 3 is its second change and ends the first frame's input. The next press
    // ends the second frame's in the same way, and the button's release ends the third's, so seven
    // events take four frames.
    EXPECT_EQ(inputsOf(frame(menu)), (std::vector<std::string>{"AddKey 3 1", "AddMousePosition 5 6", "AddKey 4 1"}));
    EXPECT_EQ(inputsOf(frame(menu)), (std::vector<std::string>{"AddKey 3 0"}));
    EXPECT_EQ(inputsOf(frame(menu)), (std::vector<std::string>{"AddKey 3 1", "AddMouseButton 0 1"}));
    EXPECT_EQ(inputsOf(frame(menu)), (std::vector<std::string>{"AddMouseButton 0 0"}));
    EXPECT_TRUE(inputsOf(frame(menu)).empty());
    // A cancel among the waiting inputs still closes the menu when its turn comes.
    menu.post(key(5, true));
    menu.post(key(5, false));
    menu.post(key(12, true));
    // This frame passes only the press of 5. Its release and the cancel behind it wait, so the
    // menu is still open; the following frame takes both and closes it.
    frame(menu);
    EXPECT_TRUE(menu.isOpen.load());
    frame(menu);
    EXPECT_FALSE(menu.isOpen.load());
}

TEST_F(MenuFrame, HandheldScaleChoicesAndFolders)
{
    // These must exist before the Menu objects below, and they cover the fixture's removal of the
    // same variables until the test ends.
    EnvSet deck("JXO_STEAM_DECK", "1");
    EnvSet mc("JXO_GATE3_MC_ROOT", "/cards");
    EnvSet pad("JXO_GATE3_RECORD_PAD", "/logs/s1/pad.jsonl");
    // A stored scale between two choices selects the lower one: 3 shows 2, 5 shows 4 and 7 shows
    // 6. A value below the list, 1, shows the first choice.
    for (const auto& [stored, shown] :
         std::vector<std::pair<std::string, int>>{{"1", 0}, {"3", 0}, {"5", 1}, {"7", 2}, {"8", 3}}) {
        quorel::testing::writeFile(tmp / "q.ini", "[rendering]\nscale = " + stored + "\n");
        Menu menu(tmp / "q.ini", "");
        openMenu(menu);
        const std::vector<std::string> log = frame(menu);
        EXPECT_TRUE(has(log, "Combo Internal resolution " + std::to_string(shown) + " [2|4|6|8]")) << stored;
    }
    // The file still holds 8 from the loop's last pass, so the edit below really changes the
    // value.
    Menu menu(tmp / "q.ini", "");
    openMenu(menu);
    rec.ints["Internal resolution"] = 1;
    rec.pressed = {"Show logs"};
    const std::vector<std::string> log = frame(menu);
    // The combo answers with index 1, but the setting holds the value of that choice.
    EXPECT_EQ(menu.currentValue("rendering", "scale"), "4");
    const auto files = std::find(log.begin(), log.end(), "Section Files");
    ASSERT_NE(files, log.end());
    EXPECT_EQ(std::vector<std::string>(files, files + 6),
              (std::vector<std::string>{
                  "Section Files", "Button Show saves", "Tooltip Show the save card folder in the file manager.",
                  "SameLine", "Button Show logs", "Tooltip Show this session's log folder in the file manager."}));
}

TEST_F(MenuFrame, EditsKeepTheFileAndTrackRestarts)
{
    // Comments before, between, behind and after the entries, plus an empty line, give the saving
    // code something to lose.
    const std::string original = "; my settings\n[display]\n# keep me\naspect = 16:9   ; fit\n\n[game]\n"
                                 "car_lod = 4\n; end\n";
    const fs::path ini = tmp / "quorel.ini";
    quorel::testing::writeFile(ini, original);
    Menu menu(ini, "");
    openMenu(menu);
    frame(menu);

    // Live settings apply at once and are saved; the file keeps everything else byte for byte.
    rec.ints["Picture fit"] = 0; // the empty choice follows the launch's widescreen
    rec.ints["Sharpening (CAS)"] = 55;
    rec.ints["FXAA"] = 1;
    std::vector<std::string> log = frame(menu);
    // Going from the file's 16:9 to the empty choice must still send a concrete ratio: no
    // widescreen is set, so 4:3 is used.
    EXPECT_TRUE(has(log, "SetAspect 4:3"));
    EXPECT_TRUE(has(log, "SetCas 55"));
    EXPECT_TRUE(has(log, "SetFxaa 1"));
    EXPECT_FALSE(has(log, "TextWarning Restart to apply: FXAA."));
    const auto bytes = quorel::testing::readFile(ini);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.substr(0, 24), "; my settings\n[display]\n");
    EXPECT_NE(text.find("# keep me\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[game]\ncar_lod = 4\n; end\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cas = 55"), std::string::npos) << text;
    EXPECT_NE(text.find("fxaa = true"), std::string::npos) << text;
    EXPECT_EQ(menu.status(), "");

    // Refused values change nothing and say why.
    rec.ints["Sharpening (CAS)"] = 120;
    log = frame(menu);
    EXPECT_FALSE(has(log, "SetCas 120"));
    EXPECT_FALSE(has(log, "SetCas 100"));
    EXPECT_EQ(menu.status(), "Not a valid value for Sharpening (CAS): 120");

    // Decimals are stored with one place, a whole number without it. Away from its launch value the
    // row's label carries the restart mark.
    std::string carLod = "Car detail distance";
    for (const auto& [edited, stored] :
         std::vector<std::pair<float, std::string>>{{2.0f, "2"}, {1.25f, "1.3"}, {0.5f, "0.5"}, {4.0f, "4"}}) {
        // The key must equal the label as drawn in this frame. The launch value is 4, so the first
        // edit uses the plain name and the later ones the name with the mark, including the edit
        // back to 4.
        rec.floats[carLod] = edited;
        carLod = stored == "4" ? "Car detail distance" : "Car detail distance *";
        frame(menu);
        // 1.25 lies exactly halfway, and 1.3 is expected; printing with %.1f in the default
        // rounding mode would give 1.2.
        EXPECT_EQ(menu.currentValue("game", "car_lod"), stored);
        const auto bytes = quorel::testing::readFile(ini);
        // The line end in the search text makes sure that nothing follows the number, such as ".0"
        // after 2.
        EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("car_lod = " + stored + "\n"), std::string::npos)
            << stored;
    }

    // A setting that needs a restart is marked and listed until it is changed back.
    rec.ints["Rumble"] = 0;
    frame(menu);
    // Looked at one frame after the edit, because the row is logged with its old value in the
    // frame that changes it.
    log = frame(menu);
    // The whole line is compared, so Rumble must be the only setting listed: the car distance is
    // back at its launch value and the three live settings never count.
    EXPECT_TRUE(has(log, "TextWarning Restart to apply: Rumble."));
    EXPECT_TRUE(has(log, "TextDisabled Quit and relaunch to apply."));
    EXPECT_TRUE(has(log, "Checkbox Rumble * 0"));
    EXPECT_TRUE(has(log, "TextDisabled * restart to apply"));
    {
        // The menu existed before the variable was set, yet offers the Restart button now, so it
        // looks at the variable while it draws.
        EnvSet child("JXO_QUOREL_CHILD", "1");
        rec.pressed = {"Restart"};
        log = frame(menu);
        EXPECT_TRUE(has(log, "Tooltip Quit and start again with the new settings."));
        // exchange takes the request and resets it in one step.
        EXPECT_TRUE(menu.restartRequested.exchange(false));
    }
    // The row carries the mark by now, so an answer under the plain name would find no widget.
    rec.ints["Rumble *"] = 1;
    frame(menu);
    log = frame(menu);
    EXPECT_FALSE(has(log, "TextWarning Restart to apply: Rumble."));
    EXPECT_TRUE(has(log, "Checkbox Rumble 1"));
    EXPECT_FALSE(has(log, "TextDisabled * restart to apply"));
    EXPECT_TRUE(has(log, "TextWrapped Settings: " + ini.string()));
}

TEST_F(MenuFrame, FullScreenIsWrittenOnlyWhenPersisted)
{
    const fs::path ini = tmp / "quorel.ini";
    quorel::testing::writeFile(ini, std::string_view("[display]\nfullscreen = false\n"));
    Menu menu(ini, "");
    // The first argument is the window's state, the second whether that state is to be saved.
    menu.fullscreenChanged(false, false);
    openMenu(menu);
    frame(menu);
    rec.ints["Fullscreen"] = 1;
    frame(menu);
    // The row leaves its wish here: 1 asks for full screen, and -1 is put back to mean that
    // nothing is asked.
    EXPECT_EQ(menu.fullscreenRequest.exchange(-1), 1);
    const auto read = [&] {
        const auto bytes = quorel::testing::readFile(ini);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(read(), "[display]\nfullscreen = false\n") << "the row only asks the window";
    menu.fullscreenChanged(true, false);
    EXPECT_EQ(read(), "[display]\nfullscreen = false\n");
    EXPECT_TRUE(has(frame(menu), "Checkbox Fullscreen 1")) << "the row shows the window's state";
    const auto mtime = fs::last_write_time(ini);
    // The file says false although the window was last reported as full screen, so saving false
    // needs no write. The unchanged file time shows that, where equal text alone would not.
    menu.fullscreenChanged(false, true);
    EXPECT_EQ(fs::last_write_time(ini), mtime) << "the file already holds that state";
    menu.fullscreenChanged(true, true);
    EXPECT_EQ(read(), "[display]\nfullscreen = true\n");
}

TEST_F(MenuFrame, UnreadableSettingsFile)
{
    // A directory in the file's place exists but can't be read as a file. The setting then has its
    // stock value, and the error is known before the first frame.
    fs::create_directories(tmp / "dir.ini");
    Menu menu(tmp / "dir.ini", "");
    EXPECT_EQ(menu.status(), "Could not read the settings file.");
    EXPECT_EQ(menu.currentValue("rendering", "scale"), "4");
    openMenu(menu);
    EXPECT_TRUE(has(frame(menu), "TextWarning Could not read the settings file."));
}

// Without a settings file the menu shows the run's switches, which are the settings in force.
TEST_F(MenuFrame, WithoutASettingsFileTheRowsShowTheSwitchesOfTheRun)
{
    // Set before the Menu is made, since the launch values come from them. Both HUD variables are
    // present, and the mode decides: the row shows Race.
    EnvSet wide("JXO_KV4_WIDESCREEN", "16:10"), lod("JXO_KV4_CAR_LOD", "3"), mipmap("JXO_WEXLO_GS_FULL_HWMIPMAP", "0"),
        hud("JXO_WEXLO_GS_HUD_SCALE", "0.75"), mode("JXO_WEXLO_GS_HUD_MODE", "race");
    Menu menu("", "");
    EXPECT_EQ(menu.launchValue("display", "ratio"), "16:10");
    EXPECT_EQ(menu.launchValue("display", "hud"), "race");
    EXPECT_EQ(menu.launchValue("game", "car_lod"), "3");
    // The switch's 0 is turned into the word that a settings file would hold.
    EXPECT_EQ(menu.launchValue("rendering", "mipmap"), "false");
    openMenu(menu);
    const std::vector<std::string> log = frame(menu);
    EXPECT_TRUE(has(log, "Combo Widescreen 2 [4:3|16:9|16:10|21:9]"));
    EXPECT_TRUE(has(log, "Combo HUD 2 [Stretch|Fixed|Race]"));
    EXPECT_TRUE(has(log, "SliderFloat Car detail distance 3 1..16 %.1f"));
}

// A settings folder that cannot be written keeps no change: the menu says so on its first line, and
// the log once.
TEST_F(MenuFrame, ASettingsFolderThatCannotBeWrittenIsToldOnTheFirstLine)
{
    // The folder is never created, which is where the error text in the expected message comes
    // from.
    const fs::path folder = tmp / "gone";
    ::testing::internal::CaptureStderr();
    Menu menu(folder / "quorel.ini", "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string text = "Changes are not saved: the settings folder " + folder.string()
                             + " can't be written (No such file or directory).";
    // Compares everything written while the menu was made, so a second message there would fail
    // too.
    EXPECT_EQ(err, "[quorel-menu] " + text + "\n");
    openMenu(menu);
    std::vector<std::string> log = frame(menu);
    ASSERT_GE(log.size(), 3u);
    // The warning comes right after BeginMenu. That is index 2 in the opening frame, behind
    // ClearInput, and index 1 in the next.
    EXPECT_EQ(log[2], "TextWarning " + text) << log[1];
    log = frame(menu);
    EXPECT_EQ(log[1], "TextWarning " + text);

    // A folder that can be written says nothing.
    ::testing::internal::CaptureStderr();
    // The folder exists but the file doesn't; a missing file alone is no reason for a warning.
    Menu writable(tmp / "quorel.ini", "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
