// The launcher's own dialog drawing: text from the dialog font; the progress window's label, bar and
// Cancel button, the alert drawn where SDL's message box cannot be, and the window that takes a
// typed path, as drawn into their windows (SDL's offscreen video driver, no display needed).
#include "platform/dialog_text.h"
#include "platform/dialog_windows.h"
#include "platform/dialogs.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_screen.h"
#include "tests/support/x_screenshot.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using jxo::platform::DialogFont;
using jxo::platform::TextMask;

int inkOf(const TextMask& mask)
{
    int ink = 0;
    for (std::uint8_t c : mask.coverage)
        ink += c > 128;
    return ink;
}

TEST(DialogFont, RendersTextAndMarksWhatIsNotUtf8)
{
    DialogFont font;
    ASSERT_TRUE(font.load(QUOREL_DIALOG_FONT));
    const TextMask cancel = font.render("Cancel", 16.0f);
    EXPECT_GT(cancel.width, 20);
    EXPECT_LT(cancel.width, 80);
    EXPECT_GE(cancel.height, 16);
    EXPECT_LE(cancel.height, 18);
    EXPECT_GT(inkOf(cancel), 40);
    EXPECT_EQ(font.render("Cancel Cancel", 16.0f).height, cancel.height);
    EXPECT_GT(font.render("Cancel Cancel", 16.0f).width, 2 * cancel.width);

    // A lone byte that is not UTF-8, and a sequence cut off at the end, show as U+FFFD.
    const TextMask replacement = font.render("\xEF\xBF\xBD", 16.0f);
    ASSERT_GT(replacement.width, 0);
    for (const char* text : {"\xFF", "\xE2\x80", "\x80"}) {
        const TextMask got = font.render(text, 16.0f);
        EXPECT_EQ(got.width, replacement.width) << "byte " << static_cast<int>(static_cast<unsigned char>(text[0]));
        EXPECT_EQ(got.coverage, replacement.coverage);
    }
    // The ellipsis of the progress label is one glyph, not three replacements.
    EXPECT_LT(font.render("\xE2\x80\xA6", 16.0f).width, 3 * replacement.width);

    EXPECT_EQ(font.render("", 16.0f).width, 0);
    DialogFont none;
    EXPECT_FALSE(none.load("/nonexistent/font.ttf"));
    EXPECT_FALSE(none.loaded());
    EXPECT_TRUE(none.render("Cancel", 16.0f).coverage.empty());
}

struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
};

// The dark (text) pixels of a region of an ARGB8888 surface.
Box darkPixels(SDL_Surface* s, int x0, int y0, int x1, int y1)
{
    Box box;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const Uint32 p = static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
            if (((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
        }
    return box;
}

TEST(ProgressWindow, DrawsItsLabelBarAndCancelText)
{
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The window's own framebuffer, not one of a GPU renderer (whose drivers would be loaded for it).
    ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    auto window = jxo::platform::dialogs().progress("Quorel", "Unpacking your game files\u2026");
    SDL_Window* shown = nullptr;
    for (Uint32 id = 1; id < 64 && !shown; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id)) {
            int width = 0, height = 0;
            SDL_GetWindowSize(w, &width, &height);
            if (width == 440 && height == 130)
                shown = w;
        }
    if (!shown)
        GTEST_SKIP() << "SDL's offscreen video driver is not available: " << SDL_GetError();
    window->set(0.5);
    SDL_Surface* drawn = SDL_GetWindowSurface(shown);
    ASSERT_NE(drawn, nullptr) << SDL_GetError();
    SDL_Surface* s = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_NE(s, nullptr) << SDL_GetError();

    // The label, left-aligned in its frame 20, 24, 400 x 20 (from the top left).
    const Box label = darkPixels(s, 0, 0, 440, 50);
    EXPECT_GT(label.count, 300);
    EXPECT_GE(label.left, 20);
    EXPECT_LE(label.left, 23);
    EXPECT_GE(label.top, 24);
    EXPECT_LE(label.bottom, 43);
    EXPECT_GT(label.right, 150);

    // The bar at 20, 52, 400 x 20, filled to its middle.
    const auto at = [&](int x, int y) {
        return static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
    };
    EXPECT_EQ(at(30, 62), 0x286EDCu);
    EXPECT_EQ(at(210, 62), 0x286EDCu);
    EXPECT_EQ(at(230, 62), 0xC8C8C8u);

    // "Cancel", centred in the button at 330, 84, 90 x 32.
    const Box cancel = darkPixels(s, 331, 85, 419, 115);
    EXPECT_GT(cancel.count, 40);
    EXPECT_NEAR((cancel.left + cancel.right) / 2.0, 375.0, 2.0);
    EXPECT_NEAR((cancel.top + cancel.bottom) / 2.0, 100.0, 3.0);
    EXPECT_EQ(darkPixels(s, 0, 76, 320, 130).count, 0); // nothing else is written below the bar
    SDL_FreeSurface(s);
    window.reset();
    jxo::platform::dialogs().close();
}

// The window's pixels as ARGB8888; freed by the caller.
SDL_Surface* pixelsOf(SDL_Window* window)
{
    SDL_Surface* drawn = SDL_GetWindowSurface(window);
    return drawn ? SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
}

SDL_Event keyDown(SDL_Window* window, SDL_Keycode key, Uint16 mod = KMOD_NONE)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window ? SDL_GetWindowID(window) : 0;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event click(SDL_Window* window, int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(window);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event typed(SDL_Window* window, const char* text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(window);
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

// SDL video on its offscreen driver, asked for by name, drawing into the windows' own framebuffers;
// no display is reached, not even by SDL's message box.
class DrawnDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << "SDL's offscreen video driver is not available: " << SDL_GetError();
    }
    void TearDown() override
    {
        jxo::platform::dialogs().close();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(DrawnDialogs, AlertDrawsItsTitleTextAndButtons)
{
    const std::string text = "quorel.ini line 2: display.ratio must be one of 4:3, 16:9, 16:10, 21:9 or empty, and the "
                             "rest of this sentence is long enough to be wrapped\n\nReset it to the defaults? The old "
                             "file is kept next to it as a .bad copy.";
    jxo::platform::AlertWindow alert("The settings file has a problem", text, {"Reset to defaults", "Quit"}, 0);
    ASSERT_TRUE(alert.shown()) << SDL_GetError();
    alert.draw();
    SDL_Surface* s = pixelsOf(alert.window());
    ASSERT_NE(s, nullptr) << SDL_GetError();
    int width = 0, height = 0;
    SDL_GetWindowSize(alert.window(), &width, &height);
    EXPECT_EQ(width, 520);

    // The title in its row, then the text: the long line wrapped, the blank line kept, so five rows.
    const Box title = darkPixels(s, 0, 24, width, 48);
    EXPECT_GT(title.count, 300);
    EXPECT_GE(title.left, 24);
    std::string rows;
    for (int y = 56; y + 20 <= alert.buttonFrame(0).y; y += 20) {
        const Box row = darkPixels(s, 0, y, width, y + 20);
        rows += row.count > 50 ? "x" : "-";
        if (row.count > 0) {
            EXPECT_GE(row.left, 24);
            EXPECT_LT(row.right, width - 24);
        }
    }
    EXPECT_EQ(rows, "xx-x-"); // the sentence wrapped into two lines, the blank line, the question

    // The buttons side by side in list order, each with its label centred in it.
    const SDL_Rect reset = alert.buttonFrame(0), quit = alert.buttonFrame(1);
    EXPECT_LT(reset.x + reset.w, quit.x);
    EXPECT_EQ(quit.x + quit.w, width - 24);
    EXPECT_EQ(reset.y, quit.y);
    EXPECT_EQ(reset.y + reset.h, height - 24);
    for (const SDL_Rect& b : {reset, quit}) {
        const Box label = darkPixels(s, b.x + 3, b.y + 3, b.x + b.w - 3, b.y + b.h - 3);
        EXPECT_GT(label.count, 20);
        EXPECT_NEAR((label.left + label.right) / 2.0, b.x + b.w / 2.0, 3.0);
    }
    EXPECT_GT(darkPixels(s, reset.x + 3, reset.y + 3, reset.x + reset.w - 3, reset.y + reset.h - 3).count,
              darkPixels(s, quit.x + 3, quit.y + 3, quit.x + quit.w - 3, quit.y + quit.h - 3).count);
    SDL_FreeSurface(s);
}

TEST_F(DrawnDialogs, AlertAnswersOnlyWhatThePersonPressed)
{
    struct Case {
        const char* name;
        std::vector<SDL_Event (*)(SDL_Window*, SDL_Rect, SDL_Rect)> events;
        int answer;
    } cases[] = {
        {"Return", {[](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_RETURN); }}, 0},
        {"Tab, Return",
         {[](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_TAB); },
          [](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_RETURN); }},
         1},
        {"Right, Left, Space",
         {[](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_RIGHT); },
          [](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_LEFT); },
          [](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_SPACE); }},
         0},
        {"Escape", {[](SDL_Window* w, SDL_Rect, SDL_Rect) { return keyDown(w, SDLK_ESCAPE); }}, 1},
        {"click on the second",
         {[](SDL_Window* w, SDL_Rect, SDL_Rect b) { return click(w, b.x + b.w / 2, b.y + b.h / 2); }},
         1},
        {"click beside the buttons, then on the first",
         {[](SDL_Window* w, SDL_Rect a, SDL_Rect) { return click(w, a.x - 5, a.y + 5); },
          [](SDL_Window* w, SDL_Rect a, SDL_Rect) { return click(w, a.x + 2, a.y + 2); }},
         0},
        {"a key for another window, then closing",
         {[](SDL_Window* w, SDL_Rect, SDL_Rect) {
              SDL_Event e = keyDown(w, SDLK_RETURN);
              e.key.windowID += 100;
              return e;
          },
          [](SDL_Window* w, SDL_Rect, SDL_Rect) {
              SDL_Event e{};
              e.type = SDL_WINDOWEVENT;
              e.window.windowID = SDL_GetWindowID(w);
              e.window.event = SDL_WINDOWEVENT_CLOSE;
              return e;
          }},
         1},
    };
    for (const Case& c : cases) {
        jxo::platform::AlertWindow alert("Quorel", "Text", {"Choose Disc Image\u2026", "Quit"}, 1);
        ASSERT_TRUE(alert.shown());
        bool done = false;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            done = alert.handle(c.events[i](alert.window(), alert.buttonFrame(0), alert.buttonFrame(1)));
            EXPECT_EQ(done, i + 1 == c.events.size()) << c.name << ", event " << i;
        }
        EXPECT_EQ(alert.answer(), c.answer) << c.name;
    }
}

// Through the dialogs' own interface: SDL's message box cannot be shown on this driver, so the drawn
// alert stands in and takes the key pressed in it.
TEST_F(DrawnDialogs, AlertFallsBackToTheDrawnWindow)
{
    SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
    ASSERT_NE(probe, nullptr);
    const Uint32 next = SDL_GetWindowID(probe) + 1;
    SDL_DestroyWindow(probe);
    SDL_Event tab = keyDown(nullptr, SDLK_TAB), enter = keyDown(nullptr, SDLK_RETURN);
    tab.key.windowID = enter.key.windowID = next;
    SDL_PushEvent(&tab);
    SDL_PushEvent(&enter);
    EXPECT_EQ(
        jxo::platform::dialogs().alert("The settings file has a problem", "Text", {"Reset to defaults", "Quit"}, 0), 1);
}

TEST_F(DrawnDialogs, PathWindowShowsItsPromptAndTheTypedPath)
{
    jxo::platform::PathWindow window("Choose your Velvet Circuit (USA) disc image (CHD, CUE or BIN)");
    ASSERT_TRUE(window.shown());
    window.draw();
    SDL_Surface* s = pixelsOf(window.window());
    ASSERT_NE(s, nullptr);
    const Box prompt = darkPixels(s, 0, 0, 640, 38);
    EXPECT_GT(prompt.count, 300);
    EXPECT_GT(prompt.right, 300);
    const int emptyField = darkPixels(s, 20, 42, 620, 68).count;
    SDL_FreeSurface(s);

    EXPECT_FALSE(window.handle(typed(window.window(), "/home/u/disc\xC3\xA9")));
    EXPECT_FALSE(window.handle(typed(window.window(), "s/vc.chd")));
    EXPECT_FALSE(window.handle(keyDown(window.window(), SDLK_BACKSPACE)));
    EXPECT_EQ(window.typed(), "/home/u/disc\xC3\xA9s/vc.ch");
    window.draw();
    s = pixelsOf(window.window());
    const Box field = darkPixels(s, 20, 42, 620, 68);
    EXPECT_GT(field.count, emptyField + 100);
    EXPECT_GT(field.right, 120);
    SDL_FreeSurface(s);

    // A path longer than the field shows its end.
    for (int i = 0; i < 20; ++i)
        window.handle(typed(window.window(), "/a-long-folder-name"));
    window.handle(typed(window.window(), "/END"));
    window.draw();
    s = pixelsOf(window.window());
    EXPECT_GT(darkPixels(s, 560, 42, 620, 68).count, 20);
    SDL_FreeSurface(s);

    EXPECT_TRUE(window.handle(keyDown(window.window(), SDLK_RETURN)));
    EXPECT_EQ(window.chosen(), window.typed());

    jxo::platform::PathWindow cancelled("Choose");
    cancelled.handle(typed(cancelled.window(), "/x.chd"));
    EXPECT_TRUE(cancelled.handle(keyDown(cancelled.window(), SDLK_ESCAPE)));
    EXPECT_EQ(cancelled.chosen(), "");

    jxo::platform::PathWindow dropped("Choose");
    char file[] = "/media/disc/vc.chd";
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = file;
    EXPECT_TRUE(dropped.handle(drop));
    EXPECT_EQ(dropped.chosen(), "/media/disc/vc.chd");
}

// With no display at all nothing is shown and nothing is answered: the text goes to standard error
// and the alert's answer is -1, whatever the buttons.
TEST(Dialogs, WithoutADisplayNoAlertIsAnsweredForThePerson)
{
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("SDL_VIDEODRIVER");
    jxo::platform::dialogs().close();
    ::testing::internal::CaptureStderr();
    const int answer =
        jxo::platform::dialogs().alert("Welcome to Quorel", "Quorel needs your own copy.", {"Choose", "Quit"}, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, -1);
    EXPECT_NE(err.find("Welcome to Quorel\nQuorel needs your own copy.\n"), std::string::npos) << err;
    EXPECT_EQ(jxo::platform::dialogs().chooseFile("Choose", {"chd"}), "");
    jxo::platform::dialogs().close();
}

TEST(WrapLines, BreaksBetweenWordsThenAfterSlashesThenAnywhere)
{
    struct Case {
        const char* text;
        std::size_t columns;
        const char* wrapped;
    } cases[] = {
        {"short", 10, "short"},
        {"", 10, ""},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"one two three", 7, "one two\nthree"}, // a blank just past the limit
        {"a\n\nb c d e", 8, "a\n\nb c d e"},    // line feeds of the text stay
        {"see /home/user/.local/share/Quorel/disc now", 16, "see\n/home/user/\n.local/share/\nQuorel/disc now"},
        {"abcdefghijklmnopqrstu", 8, "abcdefgh\nijklmnop\nqrstu"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 8,
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n\u00e9\u00e9"}, // characters, not bytes
        {"x  y", 1, "x  y"},                                                // never fewer than 8 columns
    };
    for (const Case& c : cases)
        EXPECT_EQ(jxo::platform::wrapLines(c.text, c.columns), c.wrapped) << c.text;
    EXPECT_LT(jxo::platform::dialogColumns(1024), jxo::platform::dialogColumns(1920));
    EXPECT_EQ(jxo::platform::dialogColumns(100), 36u);
}

// An alert shown by a child process of the test's own, in a process group of its own: a test that
// fails before the dialog is answered ends it, and whatever it started (zenity), when it returns,
// instead of waiting without bound for a dialog nobody answers.
class AlertInAChild {
public:
    AlertInAChild(const std::string& title, const std::string& text, const std::vector<std::string>& buttons)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            const int answer = jxo::platform::dialogs().alert(title, text, buttons, 0);
            ::_exit(answer < 0 ? 255 : answer);
        }
        if (m_pid > 0)
            ::setpgid(m_pid, m_pid); // on both sides, so that the group exists before either goes on
    }
    ~AlertInAChild()
    {
        if (m_pid <= 0 || m_status)
            return;
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    AlertInAChild(const AlertInAChild&) = delete;
    AlertInAChild& operator=(const AlertInAChild&) = delete;

    bool started() const { return m_pid > 0; }
    // The index of the button pressed once the child has ended, waiting for it up to `bound`; none while
    // it still shows the dialog; -1 when no alert could be shown or the child did not end normally.
    std::optional<int> answer(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!m_status && m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!m_status)
            return std::nullopt;
        return WIFEXITED(*m_status) && WEXITSTATUS(*m_status) != 255 ? WEXITSTATUS(*m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// A long message, with a path that no blank breaks, on a screen 1024 pixels wide: the dialog that
// shows it fits on the screen, whether the system's message box shows it (zenity where it is
// installed, else SDL's own) or the drawn alert; the photograph of its window is the measure.
TEST(Dialogs, ALongMessageFitsOnTheScreen)
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xwd", "/usr/bin/xwininfo", "/usr/bin/xdotool"})
        if (!std::filesystem::exists(tool))
            GTEST_SKIP() << tool << " is not installed: no virtual screen to show the dialog on";
    quorel::testing::VirtualScreen screen("1024x768x24");
    ASSERT_FALSE(screen.display().empty()) << "the virtual X server did not start";
    quorel::testing::TempDir work;
    std::filesystem::create_directories(work / "no-programs");

    const std::string text =
        "The settings file can't be reset to the defaults, because the folder "
        "/home/someone/.local/share/Quorel/a-folder-with-a-rather-long-name-that-goes-on-and-on/and-on/quorel.ini "
        "can't be written (Read-only file system). Correct the file, or make the folder writable, and start Quorel "
        "again. Nothing of your settings was changed.";
    struct Path {
        const char* name;
        std::string path; // the programs' folders: with zenity, and without any
    } paths[] = {{"zenity", "/usr/bin:/bin"}, {"no zenity", (work / "no-programs").string()}};
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        if (std::string(p.name) == "zenity" && !std::filesystem::exists("/usr/bin/zenity"))
            continue;
        ::setenv("DISPLAY", screen.display().c_str(), 1);
        ::setenv("PATH", p.path.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("SDL_VIDEODRIVER");
        jxo::platform::dialogs().close();
        AlertInAChild alert("The settings file has a problem", text, {"Quit"});
        ASSERT_TRUE(alert.started()) << std::strerror(errno);

        quorel::testing::ProcessOptions x;
        x.clearEnvironment = true;
        x.env = {{"DISPLAY", screen.display()}, {"PATH", "/usr/bin:/bin"}};
        x.timeout = std::chrono::seconds(30);
        const auto found = quorel::testing::runProgram(
            "/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "^The settings file has a problem$"},
            x);
        ASSERT_EQ(found.exitCode, 0) << found.err;
        const std::string window = found.out.substr(0, found.out.find('\n'));
        // The window's place on the screen, and its photograph.
        const auto info =
            quorel::testing::runProgram("/usr/bin/xwininfo", {"-display", screen.display(), "-id", window}, x);
        std::smatch left, width;
        ASSERT_TRUE(std::regex_search(info.out, left, std::regex("Absolute upper-left X:\\s+(-?[0-9]+)"))) << info.out;
        const std::filesystem::path shot = work / "dialog.xwd";
        ASSERT_EQ(
            quorel::testing::runProgram(
                "/usr/bin/xwd", {"-display", screen.display(), "-id", window, "-silent", "-out", shot.string()}, x)
                .exitCode,
            0);
        quorel::testing::RgbImage image;
        ASSERT_TRUE(quorel::testing::parseXwd(quorel::testing::readFile(shot), &image));
        EXPECT_GT(image.width, 200u);
        EXPECT_LE(image.width, 1024u) << "the dialog is wider than the screen";
        EXPECT_GE(std::stoi(left[1].str()), 0);
        EXPECT_LE(std::stoi(left[1].str()) + static_cast<int>(image.width), 1024) << info.out;

        // The one button answers; pressed until the dialog is gone.
        for (int i = 0; i < 20 && !alert.answer(std::chrono::milliseconds(500)); ++i)
            quorel::testing::runProgram("/usr/bin/xdotool",
                                        {"search", "--onlyvisible", "--name", "^The settings file has a problem$",
                                         "windowfocus", "--sync", "key", "Return"},
                                        x);
        const std::optional<int> answer = alert.answer(std::chrono::seconds(5));
        ASSERT_TRUE(answer.has_value()) << "the dialog stayed after its button was pressed";
        EXPECT_EQ(*answer, 0);
    }
    jxo::platform::dialogs().close();
    ::unsetenv("DISPLAY");
}

} // namespace
