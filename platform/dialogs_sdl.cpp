// The launcher's dialogs on SDL2. SDL video runs only while dialogs are shown. An alert is SDL's
// message box, or where that cannot be shown (it draws with the X server's core fonts) a window of
// our own; the chooser is zenity's when it is installed, else a window that takes a typed or dropped
// path. The windows of our own draw their texts in the system's Roboto font (the one the bridge's
// overlay ships). Without a display nothing is shown: an alert writes its title and text to standard
// error and answers -1, the chooser chooses nothing and the progress window shows nothing.
#include "platform/dialogs.h"
#include "platform/dialog_text.h"
#include "platform/dialog_windows.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace jxo::platform {

namespace {

bool g_video = false;
bool g_tried = false;

bool video()
{
    if (!g_tried) {
        g_tried = true;
        g_video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        // Without a display SDL settles for a driver whose windows no one sees; a dialog there would
        // wait for ever. Such a driver serves only when asked for by name.
        const char* driver = g_video ? SDL_GetCurrentVideoDriver() : nullptr;
        const char* asked = SDL_getenv("SDL_VIDEODRIVER");
        if (driver && windowlessVideoDriver(driver) && (!asked || std::strcmp(asked, driver) != 0)) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            g_video = false;
        }
    }
    return g_video;
}

// A program found on PATH, or empty.
std::string onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// The file chosen in zenity's dialog, run without a shell; false when zenity could not run.
bool zenityChoice(const std::string& zenity, const std::string& title, const std::vector<std::string>& extensions,
                  std::string& chosen)
{
    // Both letter cases of each extension.
    std::string filter = "Disc images |";
    for (const std::string& e : extensions) {
        std::string upper = e;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        filter += " *." + e + " *." + upper;
    }
    const std::string titleArg = "--title=" + title;
    const std::string filterArg = "--file-filter=" + filter;
    std::vector<char*> argv = {const_cast<char*>(zenity.c_str()), const_cast<char*>("--file-selection"),
                               const_cast<char*>(titleArg.c_str()), const_cast<char*>(filterArg.c_str()), nullptr};
    int out[2];
    if (::pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, zenity.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return false;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    chosen = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
    return true;
}

// The window that takes a typed or dropped path, Return to accept.
std::string typedChoice(const std::string& title)
{
    PathWindow window(title);
    if (!window.shown())
        return {};
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_StartTextInput();
    window.draw();
    for (;;) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100))
            continue;
        const bool done = window.handle(e);
        if (e.type == SDL_DROPFILE)
            SDL_free(e.drop.file);
        if (done)
            break;
        window.draw();
    }
    SDL_StopTextInput();
    return window.chosen();
}

// Our own alert window; -1 when it cannot be shown.
int drawnAlert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons, int style)
{
    AlertWindow window(title, text, buttons, style);
    if (!window.shown())
        return -1;
    window.draw();
    for (;;) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 100))
            continue;
        if (e.type == SDL_DROPFILE)
            SDL_free(e.drop.file);
        if (window.handle(e))
            return window.answer();
        window.draw();
    }
}

class SdlProgress : public ProgressWindow {
public:
    SdlProgress(const std::string& title, const std::string& label)
    {
        if (!video())
            return;
        m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 440, 130, 0);
        if (m_window)
            m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
        if (m_renderer) {
            m_label = textTexture(m_renderer, label, 16.0f, SDL_Color{30, 30, 30, 255});
            m_cancel = textTexture(m_renderer, "Cancel", 16.0f, SDL_Color{30, 30, 30, 255});
            // Without a font the label stays readable in the title.
            if (!m_label)
                SDL_SetWindowTitle(m_window, (title + " - " + label).c_str());
        }
        draw();
    }
    ~SdlProgress() override
    {
        if (m_label)
            SDL_DestroyTexture(m_label);
        if (m_cancel)
            SDL_DestroyTexture(m_cancel);
        if (m_renderer)
            SDL_DestroyRenderer(m_renderer);
        if (m_window)
            SDL_DestroyWindow(m_window);
    }

    void set(double value) override
    {
        m_value = std::clamp(value, 0.0, 1.0);
        draw();
    }

    void pump(double seconds) override
    {
        if (!m_window) {
            SDL_Delay(static_cast<Uint32>(seconds * 1000));
            return;
        }
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, static_cast<int>(seconds * 1000)))
            return;
        do {
            // The Cancel button: 330, 14, 90 x 32 from the lower left, so 84 from the top.
            if (e.type == SDL_MOUSEBUTTONUP && e.button.x >= 330 && e.button.x < 420 && e.button.y >= 84
                && e.button.y < 116)
                m_cancelled = true;
            if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)
                m_cancelled = true;
        } while (SDL_PollEvent(&e));
    }

    bool cancelPressed() override { return m_cancelled; }

private:
    void draw()
    {
        if (!m_renderer)
            return;
        SDL_SetRenderDrawColor(m_renderer, 236, 236, 236, 255);
        SDL_RenderClear(m_renderer);
        // Frames from the top left: the label at 20, 24 (20, 86 from the lower left), 400 x 20.
        drawTexture(m_renderer, m_label, SDL_Rect{20, 24, 400, 20}, false);
        const SDL_Rect bar{20, 52, 400, 20};
        SDL_SetRenderDrawColor(m_renderer, 200, 200, 200, 255);
        SDL_RenderFillRect(m_renderer, &bar);
        const SDL_Rect fill{20, 52, static_cast<int>(400 * m_value), 20};
        SDL_SetRenderDrawColor(m_renderer, 40, 110, 220, 255);
        SDL_RenderFillRect(m_renderer, &fill);
        const SDL_Rect button{330, 84, 90, 32};
        SDL_SetRenderDrawColor(m_renderer, 250, 250, 250, 255);
        SDL_RenderFillRect(m_renderer, &button);
        SDL_SetRenderDrawColor(m_renderer, 120, 120, 120, 255);
        SDL_RenderDrawRect(m_renderer, &button);
        drawTexture(m_renderer, m_cancel, button, true);
        SDL_RenderPresent(m_renderer);
    }

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_label = nullptr;
    SDL_Texture* m_cancel = nullptr;
    double m_value = 0;
    bool m_cancelled = false;
};

class SdlDialogs : public Dialogs {
public:
    int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
              int style) override
    {
        const int last = buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
        if (video()) {
            // The system's message box takes the text as it is, however wide: it gets lines that fit.
            SDL_Rect screen{0, 0, 1024, 768};
            SDL_GetDisplayBounds(0, &screen);
            const std::string wrapped = wrapLines(text, dialogColumns(screen.w));
            std::vector<SDL_MessageBoxButtonData> data;
            for (std::size_t i = 0; i < buttons.size(); ++i)
                data.push_back({i == 0 ? Uint32{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT} : 0u, static_cast<int>(i),
                                buttons[i].c_str()});
            const Uint32 kind = style == 2   ? SDL_MESSAGEBOX_ERROR
                                : style == 1 ? SDL_MESSAGEBOX_INFORMATION
                                             : SDL_MESSAGEBOX_WARNING;
            const SDL_MessageBoxData box{kind | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                         nullptr,
                                         title.c_str(),
                                         wrapped.c_str(),
                                         static_cast<int>(data.size()),
                                         data.data(),
                                         nullptr};
            int pressed = -1;
            if (SDL_ShowMessageBox(&box, &pressed) == 0)
                return pressed < 0 ? last : pressed;
            if (const int answer = drawnAlert(title, text, buttons, style); answer >= 0)
                return answer;
        }
        std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
        return -1;
    }

    std::string chooseFile(const std::string& title, const std::vector<std::string>& extensions) override
    {
        if (!video())
            return {};
        const std::string zenity = onPath("zenity");
        std::string chosen;
        if (!zenity.empty() && zenityChoice(zenity, title, extensions, chosen))
            return chosen;
        return typedChoice(title);
    }

    std::unique_ptr<ProgressWindow> progress(const std::string& title, const std::string& label) override
    {
        return std::make_unique<SdlProgress>(title, label);
    }

    void close() override
    {
        if (g_video)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        g_video = false;
        g_tried = false;
    }
};

} // namespace

Dialogs& dialogs()
{
    static SdlDialogs instance;
    return instance;
}

} // namespace jxo::platform
