/*
 * Owns the SDL window with its view and layer, the in-game menu and the pad back end, and drives
 * them from one event pump. create() builds them in order and publishes m_impl at the end, so the
 * other methods treat a null m_impl as no window. pumpEvents() sends events to the menu and the
 * pad back end, acts on the menu's requests, follows full screen and pointer state, and ends with
 * a pad refresh. destroy() takes things down before SDL_Quit and may then restart the program. The
 * static callbacks let a caller use the object through a plain pointer.
 */
#include "sdl_presentation.h"

#include "app/app_paths.h"
#include "app/menu.h"
#include "bridge/jxo_wexlo_gs_bridge.h"
#include "host/sdl_pad_backend.h"
#include "runtime/switches/ps2_env.h"

#include <SDL.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <stdexcept>
#include <vector>

// The object runtime's records, named as it names them; only pointers to them pass through here.
struct objc_class;
struct objc_selector;

namespace jxo::host {
namespace {

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The object runtime, looked up once in the program's default scope. On this host the window system
// gives SDL no Metal view, so the view and the layer are the platform's stand-ins, the view holding
// the SDL window it stands for.
struct ObjcRuntime {
    // Called through exactly the types they are defined with; another type would be undefined.
    using GetClassFn = objc_class* (*)(const char*);
    using RegisterNameFn = const objc_selector* (*)(const char*);
    GetClassFn getClass = nullptr;
    RegisterNameFn registerName = nullptr;
    // Kept untyped because objc_msgSend has no single signature; send() gives it the right one for
    // each call.
    void* msgSend = nullptr;

    bool ready() const { return getClass && registerName && msgSend; }
    template <typename R, typename... Args>
    R send(void* receiver, const char* selector, Args... args) const
    {
        using Fn = R (*)(void*, const void*, Args...);
        // The cast builds a function type from the argument types exactly as passed, and the
        // calling convention follows it. Callers therefore cast arguments to the type the method
        // takes, as with signed char and void* in createMetalView().
        return reinterpret_cast<Fn>(msgSend)(receiver, registerName(selector), args...);
    }
};

const ObjcRuntime& objc()
{
    static ObjcRuntime runtime;
    static std::once_flag once;
    // A name that is not found leaves a null pointer, and the lookup is not repeated; ready()
    // turns that into a failed view creation instead of a call through null.
    std::call_once(once, [] {
        runtime.getClass = reinterpret_cast<ObjcRuntime::GetClassFn>(::dlsym(RTLD_DEFAULT, "objc_getClass"));
        runtime.registerName = reinterpret_cast<ObjcRuntime::RegisterNameFn>(::dlsym(RTLD_DEFAULT, "sel_registerName"));
        runtime.msgSend = ::dlsym(RTLD_DEFAULT, "objc_msgSend");
    });
    return runtime;
}

// Passed by value to initWithFrame:, so its layout must stay that of a rectangle of four doubles:
// origin first, then size.
struct ViewRect {
    double x, y, width, height;
};

// SDL_Metal_CreateView's stand-in: an NSView holding the window, with a CAMetalLayer.
void* createMetalView(SDL_Window* window, std::string* reason)
{
    const ObjcRuntime& rt = objc();
    void* viewClass = rt.ready() ? rt.getClass("NSView") : nullptr;
    void* layerClass = rt.ready() ? rt.getClass("CAMetalLayer") : nullptr;
    if (!viewClass || !layerClass) {
        *reason = "no NSView/CAMetalLayer classes in this process";
        return nullptr;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    void* view =
        rt.send<void*>(rt.send<void*>(viewClass, "alloc"), "initWithFrame:", ViewRect{0, 0, double(w), double(h)});
    void* layer = rt.send<void*>(layerClass, "layer");
    // By Cocoa's naming rule alloc gives ownership and layer does not, so the view is the one
    // object released here.
    if (!view || !layer) {
        if (view)
            rt.send<void>(view, "release");
        *reason = "NSView/CAMetalLayer creation failed";
        return nullptr;
    }
    rt.send<void>(view, "setWantsLayer:", static_cast<signed char>(1));
    rt.send<void>(view, "setLayer:", layer);
    rt.send<void>(view, "setHostWindow:", static_cast<void*>(window));
    return view;
}

void* metalLayer(void* view) { return view ? objc().send<void*>(view, "layer") : nullptr; }

// Gives up the reference that alloc returned in createMetalView(). It has to run while the SDL
// window exists, since the view holds a pointer to it.
void destroyMetalView(void* view)
{
    if (view)
        objc().send<void>(view, "release");
}

// Only SDL's own flag tells full screen here: SDL_GetWindowWMInfo gives no NSWindow on this host.
bool windowFullscreen(SDL_Window* window)
{
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void setWindowFullscreen(SDL_Window* window, bool on)
{
    // Asking for the state the window already has does nothing, so callers need not check first. A
    // failure is logged and leaves the window as it was; pumpEvents() goes by SDL's flag
    // afterwards, not by what was asked.
    if (!window || windowFullscreen(window) == on)
        return;
    if (SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        std::fprintf(stderr, "[sdl] fullscreen change failed: %s\n", SDL_GetError());
}

struct MenuKey {
    SDL_Scancode key;
    std::uint32_t code;
};

// Keys with the same meaning share a code, such as A and Left with 2 or Escape and Backspace with
// 12.
constexpr MenuKey kMenuKeys[] = {
    {SDL_SCANCODE_TAB, 1},     {SDL_SCANCODE_A, 2},          {SDL_SCANCODE_LEFT, 2},     {SDL_SCANCODE_D, 3},
    {SDL_SCANCODE_RIGHT, 3},   {SDL_SCANCODE_W, 4},          {SDL_SCANCODE_UP, 4},       {SDL_SCANCODE_S, 5},
    {SDL_SCANCODE_DOWN, 5},    {SDL_SCANCODE_PAGEUP, 6},     {SDL_SCANCODE_PAGEDOWN, 7}, {SDL_SCANCODE_HOME, 8},
    {SDL_SCANCODE_END, 9},     {SDL_SCANCODE_SPACE, 10},     {SDL_SCANCODE_RETURN, 11},  {SDL_SCANCODE_KP_ENTER, 11},
    {SDL_SCANCODE_ESCAPE, 12}, {SDL_SCANCODE_BACKSPACE, 12}, {SDL_SCANCODE_LSHIFT, 13},  {SDL_SCANCODE_RSHIFT, 13},
};

struct MenuButton {
    SDL_GameControllerButton button;
    std::uint32_t code;
};

// The codes 14 to 17 are also posted by the left stick, so the menu sees stick and D-pad
// directions alike.
constexpr MenuButton kMenuButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 14},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 15},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 16},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 17},
    {SDL_CONTROLLER_BUTTON_A, 18},
    {SDL_CONTROLLER_BUTTON_B, 19},
    {SDL_CONTROLLER_BUTTON_X, 20},
    {SDL_CONTROLLER_BUTTON_Y, 21},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 22},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 23},
};

constexpr const char* kBridgeSuffix = "/libjxo-wexlo-gs-bridge.dylib";
using SetOverlayFn = void (*)(JxoWexloGsBridgeOverlayCallback, void*);

// Copies the name, because the string belongs to the loader. Entries without a name are skipped,
// and returning 0 keeps the walk going.
int collectImage(dl_phdr_info* info, std::size_t, void* data)
{
    if (info->dlpi_name && *info->dlpi_name)
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
    return 0;
}

bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    // The length test comes first; without it the subtraction would wrap for a text shorter than
    // the suffix.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string realPath(const char* path)
{
    // With a null buffer realpath allocates the result, which must go back to free(). An empty
    // result means the path could not be used.
    char* resolved = ::realpath(path, nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    // The buffers of the window system's form of this check hold 1024 bytes.
    return out.size() < 1024 ? out : std::string();
}

// SDL video drivers that make windows no one can see.
bool windowlessVideoDriver(const char* driver)
{
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0
           || std::strcmp(driver, "evdev") == 0;
}

} // namespace

// A valid size text wins outright; otherwise the size comes from the aspect and the usable display
// area. With 1080 usable lines and 4:3 the height is 864 and the width 1152; at 16:9 the width is
// 1536. Without bounds the height is 960, which gives 1280x960 at 4:3.
WindowSize windowSizeFor(const char* sizeText, const char* aspectText, bool haveBounds, int usableWidth,
                         int usableHeight)
{
    if (sizeText && *sizeText) {
        int w = 0, h = 0;
        char extra = 0;
        // The extra %c makes trailing text count as a third field, so 800x600 passes and 800x600a
        // is refused. A refused text is logged and the computed size is used.
        if (std::sscanf(sizeText, "%dx%d%c", &w, &h, &extra) == 2 && w >= 320 && w <= 16384 && h >= 224 && h <= 16384)
            return {w, h};
        std::fprintf(stderr, "[sdl] ignoring invalid JXO_WINDOW_SIZE=%s (want WxH)\n", sizeText);
    }
    int num = 4, den = 3;
    if (aspectText) {
        int n = 0, d = 0;
        // An aspect other than these three, or one that cannot be read, keeps 4:3 without a
        // message.
        if (std::sscanf(aspectText, "%d:%d", &n, &d) == 2
            && ((n == 16 && d == 9) || (n == 16 && d == 10) || (n == 21 && d == 9))) {
            num = n;
            den = d;
        }
    }
    int height = 960;
    if (haveBounds && usableHeight >= 1)
        height = std::max(480, (usableHeight / 10) * 8);
    int width = height * num / den;
    // When the width does not fit, it is set from the display and the height follows, both cut to
    // multiples of 8. At 4:3 with 1000x1080 usable, 1152 is too wide, so the width becomes 1000
    // and the height 750, cut to 744. The minimums of 640 and 480 hold even on a smaller display.
    if (haveBounds && usableWidth >= 1 && usableWidth < width) {
        width = std::max(640, usableWidth / 8 * 8);
        height = std::max(480, width * den / num / 8 * 8);
    }
    return {width, height};
}

// Holds the state that lives from a successful create() to destroy(). A new window starts with a
// fresh one, so nothing carries over from the last.
struct SdlPresentation::Impl {
    // Remembers which directions the menu believes are down for one controller; -1 marks a free
    // entry.
    struct StickHold {
        std::int32_t controller = -1;
        bool left = false, right = false, up = false, down = false;
    };

    SteadyClock clock;
    SDL_Window* window = nullptr;
    void* view = nullptr;
    void* layer = nullptr;
    std::shared_ptr<SdlHostPadBackend> pad;
    bool closeRequested = false;
    std::shared_ptr<quorel::menu::Menu> menu;
    // A dlopen reference that keeps the bridge loaded while setOverlay points into it; destroy()
    // clears the callback first and closes the handle after.
    void* overlayHandle = nullptr;
    SetOverlayFn setOverlay = nullptr;
    bool overlayUnsupported = false;
    std::uint32_t searchCounter = 0;
    StickHold sticks[2];
    // The state last reported to the menu, compared with SDL's flag on each pump to notice a
    // change.
    bool fullscreen = false;
    bool restartPending = false;
    std::int64_t lastPointerNs = 0;
    bool pointerSeen = false;
    bool pointerHidden = false;

    bool lifecycle = false;
    std::uint32_t step = 0;
    std::int64_t lifecycleStartNs = 0;
    bool lifecycleFailed = false;
    std::string lifecycleFailure;
    // A width of 0 means no surface has been handed out yet, so the first one is not counted as a
    // change.
    int lastSurfaceWidth = 0, lastSurfaceHeight = 0;
    std::uint32_t surfaceChanges = 0;

    // Pixels per window unit. SDL gives mouse positions in window units, and this factor turns
    // them into drawable pixels: 1600 pixels over 800 units gives 2. A size of zero falls back to
    // 1.
    float drawableScale() const
    {
        int pw = 0, ph = 0, lw = 0, lh = 0;
        SDL_GetWindowSizeInPixels(window, &pw, &ph);
        SDL_GetWindowSize(window, &lw, &lh);
        return pw > 0 && lw > 0 ? static_cast<float>(pw) / static_cast<float>(lw) : 1.0f;
    }

    void post(std::uint32_t kind, std::uint32_t code, bool down, float x = 0, float y = 0)
    {
        menu->post(quorel::menu::Input{kind, code, down, x, y});
    }

    bool menuOpen() const { return menu->isOpen.load(std::memory_order_acquire); }

    void toggleMenu()
    {
        if (menuOpen()) {
            menu->close();
            return;
        }
        menu->open();
        // The state is read back instead of assumed, so the setup below runs only if the menu did
        // open.
        if (menuOpen()) {
            // Axis events are ignored while the menu is closed, so the held flags may be out of
            // date. They are cleared without posting releases; a stick still pushed counts as a
            // new press at its next axis event.
            for (StickHold& s : sticks)
                s.left = s.right = s.up = s.down = false;
            int x = 0, y = 0;
            // Gives the menu a pointer position at once; otherwise it would have none from this
            // opening until the mouse moved.
            SDL_GetMouseState(&x, &y);
            const float scale = drawableScale();
            post(1, 0, false, static_cast<float>(x) * scale, static_cast<float>(y) * scale);
        }
    }

    // Axis events come in a stream, but the menu wants edges: an event is posted when the state
    // changes and held is updated with it.
    void postStick(bool& held, bool pressed, std::uint32_t code)
    {
        if (pressed == held)
            return;
        held = pressed;
        post(0, code, pressed);
    }

    // Releases are posted before the entry is freed, so a direction held when the controller went
    // away does not stay down in the menu.
    void releaseSticks(StickHold& s)
    {
        postStick(s.left, false, 16);
        postStick(s.right, false, 17);
        postStick(s.up, false, 14);
        postStick(s.down, false, 15);
        s = StickHold{};
    }

    // Two thresholds keep a stick near the limit from flickering: a direction starts beyond 0.5
    // and ends at 0.3. Moving right, 0.55 presses, 0.4 still holds and 0.3 releases.
    static bool nextHeld(bool held, float v, bool negative)
    {
        if (negative)
            return held ? v < -0.3f : v < -0.5f;
        return held ? v > 0.3f : v > 0.5f;
    }

    void routeMenuEvent(const SDL_Event& e)
    {
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The system's key repeat is dropped, so holding F1 toggles the menu once.
            if (e.key.repeat)
                return;
            const bool pressed = e.type == SDL_KEYDOWN;
            const SDL_Scancode key = e.key.keysym.scancode;
            if (key == SDL_SCANCODE_F1) {
                if (pressed)
                    toggleMenu();
                return;
            }
            // Escape opens the menu here but does not close it: with the menu open it falls
            // through to the table and is posted as code 12, leaving the menu to decide what it
            // means.
            if (key == SDL_SCANCODE_ESCAPE && pressed && !menuOpen()) {
                toggleMenu();
                return;
            }
            for (const MenuKey& k : kMenuKeys)
                if (k.key == key) {
                    if (menuOpen())
                        post(0, k.code, pressed);
                    return;
                }
            return;
        }
        case SDL_MOUSEMOTION:
            if (menuOpen()) {
                const float scale = drawableScale();
                post(1, 0, false, static_cast<float>(e.motion.x) * scale, static_cast<float>(e.motion.y) * scale);
            }
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (!menuOpen())
                return;
            // The posted numbering is left 0, right 1, middle 2, which differs from SDL's left 1,
            // middle 2, right 3.
            std::uint32_t code = 0;
            if (e.button.button == SDL_BUTTON_LEFT)
                code = 0;
            else if (e.button.button == SDL_BUTTON_MIDDLE)
                code = 2;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                code = 1;
            else
                return;
            post(2, code, e.type == SDL_MOUSEBUTTONDOWN);
            return;
        }
        case SDL_MOUSEWHEEL:
            if (menuOpen()) {
                // SDL marks a wheel reversed by the system as flipped; turning the sign back gives
                // the menu one direction convention.
                const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                post(3, 0, false, e.wheel.preciseX * flip, e.wheel.preciseY * flip);
            }
            return;
        case SDL_CONTROLLERAXISMOTION: {
            if (!menuOpen())
                return;
            // An entry already bound to this controller is looked for first, then the first free
            // one is claimed. Taking a free entry at once could bind a controller twice. With both
            // entries in use a third controller's stick is ignored.
            StickHold* hold = nullptr;
            for (StickHold& s : sticks)
                if (s.controller == e.caxis.which)
                    hold = &s;
            for (StickHold& s : sticks)
                if (!hold && s.controller == -1) {
                    hold = &s;
                    hold->controller = e.caxis.which;
                }
            if (!hold)
                return;
            const float v = static_cast<float>(e.caxis.value) / 32767.0f;
            // One axis serves two opposite directions, so both are updated from the same value.
            // Swinging from -0.8 to 0.8 in one event posts the release of 16 and then the press of
            // 17.
            if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) {
                postStick(hold->left, nextHeld(hold->left, v, true), 16);
                postStick(hold->right, nextHeld(hold->right, v, false), 17);
            } else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
                postStick(hold->up, nextHeld(hold->up, v, true), 14);
                postStick(hold->down, nextHeld(hold->down, v, false), 15);
            }
            return;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const bool pressed = e.type == SDL_CONTROLLERBUTTONDOWN;
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                if (pressed)
                    toggleMenu();
                return;
            }
            for (const MenuButton& b : kMenuButtons)
                if (b.button == e.cbutton.button) {
                    if (menuOpen())
                        post(0, b.code, pressed);
                    return;
                }
            return;
        }
        // Handled even when the menu is closed, because the entry must be freed for the next
        // controller.
        case SDL_CONTROLLERDEVICEREMOVED:
            for (StickHold& s : sticks)
                if (s.controller == e.cdevice.which)
                    releaseSticks(s);
            return;
        default: return;
        }
    }

    // Finds the overlay registration function in the loaded bridge image.
    void searchOverlay(bool& found, bool& unsupported)
    {
        // The names are gathered first and the images opened afterwards, so no dlopen call is made
        // from inside the loader's walk.
        std::vector<std::string> images;
        dl_iterate_phdr(&collectImage, &images);
        for (const std::string& name : images) {
            // 29 is the length of kBridgeSuffix. The suffix begins with a slash, so the whole file
            // name has to match, not just its ending.
            if (name.size() < 29 || !endsWith(name, kBridgeSuffix))
                continue;
            // RTLD_NOLOAD gives a handle only if the image is already loaded, so the search cannot
            // bring in a second copy. The handle still counts as a reference and has to be closed.
            void* handle = ::dlopen(name.c_str(), RTLD_NOLOAD | RTLD_LOCAL | RTLD_NOW);
            if (!handle)
                continue;
            void* symbol = ::dlsym(handle, "jxo_wexlo_gs_bridge_set_overlay");
            Dl_info info{};
            // dlsym on a handle also looks in the image's dependencies, so a symbol found may live
            // in another file. Comparing resolved paths makes sure the function comes from the
            // bridge itself, even when one of the names goes through a link.
            if (symbol && ::dladdr(symbol, &info) != 0 && info.dli_fname) {
                const std::string image = realPath(name.c_str());
                const std::string file = realPath(info.dli_fname);
                // realPath() returns an empty string on failure; without the empty test two failed
                // lookups would count as equal.
                if (!image.empty() && image == file) {
                    overlayHandle = handle;
                    setOverlay = reinterpret_cast<SetOverlayFn>(symbol);
                    found = true;
                    return;
                }
            }
            ::dlclose(handle);
            // The bridge is loaded but offers no usable function, and that will not change, so
            // serviceMenu() stops searching.
            overlayUnsupported = true;
            unsupported = true;
            return;
        }
    }

    void serviceMenu()
    {
        // The bridge may be loaded after the window exists, so the search repeats on every
        // thirtieth call, beginning with the first, until it succeeds or finds a bridge without
        // the function.
        if (!setOverlay && !overlayUnsupported) {
            const bool due = searchCounter % 30 == 0;
            ++searchCounter;
            if (due) {
                bool found = false, unsupported = false;
                searchOverlay(found, unsupported);
                if (found) {
                    // The bridge receives a raw pointer to the menu, so the callback must be
                    // cleared before the menu is released, as destroy() does. ready is set after
                    // the registration; from then on the pad back end no longer turns Escape into
                    // Circle.
                    setOverlay(&quorel::menu::Menu::frameCallback, menu.get());
                    menu->ready.store(true, std::memory_order_release);
                    std::fprintf(stderr, "[quorel-menu] in-game menu ready (Esc or F1; settings %s)\n",
                                 menu->hasSettingsPath() ? "saved to the launch's settings file" : "not saved");
                } else if (unsupported) {
                    std::fprintf(stderr, "[quorel-menu] bridge has no overlay support; in-game menu unavailable\n");
                }
            }
        }
        // exchange takes the request and leaves -1, meaning none, in a single step, so a request
        // set at the same moment from elsewhere is handled now or on the next pump, not lost.
        const int wanted = menu->fullscreenRequest.exchange(-1);
        if ((wanted == 0 || wanted == 1) && (wanted == 1) != windowFullscreen(window))
            setWindowFullscreen(window, wanted == 1);
        if (menu->quitRequested.exchange(false)) {
            std::fprintf(stderr, "[quorel-menu] quit\n");
            closeRequested = true;
        }
        // A restart goes through the normal close: the flag is kept in Impl, and destroy() acts on
        // it after SDL is shut down. When the program cannot restart, the request is used up
        // without effect.
        if (menu->restartRequested.exchange(false) && quorel::app::canRestart()) {
            std::fprintf(stderr, "[quorel-menu] restart requested\n");
            restartPending = true;
            closeRequested = true;
        }
    }

    // A failed check is recorded and the sequence goes on, so later steps still run. A text
    // recorded earlier is kept.
    void lifecycleCheck(bool ok, const char* text)
    {
        if (ok)
            return;
        lifecycleFailed = true;
        if (lifecycleFailure.empty())
            lifecycleFailure = text;
        std::fprintf(stderr, "[m1-lifecycle] state verification failed: %s\n", text);
    }

    void lifecycleFullscreen(const char* words, bool on)
    {
        if (SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
            std::fprintf(stderr, "[m1-lifecycle] %s failed: %s\n", words, SDL_GetError());
            lifecycleFailed = true;
            lifecycleFailure = std::string(words) + " failed: " + SDL_GetError();
        } else {
            std::fprintf(stderr, "[m1-lifecycle] %s requested on SDL_Window\n", words);
        }
    }

    // Runs at most one step per pump. Each step first checks the effect of the one before and then
    // asks for the next change, because the window system applies changes some time after the
    // call: full screen is asked for at 500 ms and checked at 1000 ms.
    void advanceLifecycle()
    {
        static constexpr std::int64_t kStepMs[] = {250, 500, 1000, 2500, 4000, 4750, 5250, 5750, 6250};
        // The table has nine entries, 0 to 8; a step of 9 means the sequence is done, which
        // lifecycleTestComplete() relies on.
        if (step > 8)
            return;
        if ((clock() - lifecycleStartNs) / 1000000 < kStepMs[step])
            return;
        const Uint32 flags = SDL_GetWindowFlags(window);
        const bool full = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        int lw = 0, lh = 0;
        SDL_GetWindowSize(window, &lw, &lh);
        switch (step) {
        case 0:
            SDL_SetWindowSize(window, 800, 600);
            std::fprintf(stderr, "[m1-lifecycle] resize 800x600 requested on SDL_Window\n");
            break;
        case 1:
            lifecycleCheck(lw == 800 && lh == 600, "800x600 resize was not observed");
            lifecycleFullscreen("fullscreen enter", true);
            break;
        case 2:
            lifecycleCheck(full, "fullscreen entry was not observed");
            lifecycleFullscreen("fullscreen exit", false);
            break;
        case 3:
            lifecycleCheck(!full, "fullscreen exit was not observed");
            SDL_MinimizeWindow(window);
            std::fprintf(stderr, "[m1-lifecycle] minimize requested on SDL_Window\n");
            break;
        case 4:
            lifecycleCheck((flags & SDL_WINDOW_MINIMIZED) != 0, "minimize was not observed");
            SDL_RestoreWindow(window);
            SDL_RaiseWindow(window);
            std::fprintf(stderr, "[m1-lifecycle] restore/foreground requested on SDL_Window\n");
            break;
        case 5:
            lifecycleCheck((flags & SDL_WINDOW_MINIMIZED) == 0, "restore was not observed");
            SDL_HideWindow(window);
            std::fprintf(stderr, "[m1-lifecycle] hide/occlusion requested on SDL_Window\n");
            break;
        case 6:
            lifecycleCheck((flags & SDL_WINDOW_HIDDEN) != 0, "hide/occlusion was not observed");
            SDL_ShowWindow(window);
            SDL_RaiseWindow(window);
            std::fprintf(stderr, "[m1-lifecycle] show/foreground requested on SDL_Window\n");
            break;
        case 7:
            lifecycleCheck((flags & SDL_WINDOW_HIDDEN) == 0, "show/foreground was not observed");
            SDL_SetWindowSize(window, 640, 448);
            std::fprintf(stderr, "[m1-lifecycle] resize 640x448 requested on SDL_Window\n");
            break;
        case 8: {
            int pw = 0, ph = 0;
            SDL_GetWindowSizeInPixels(window, &pw, &ph);
            const double scale = lw > 0 ? static_cast<double>(pw) / lw : 0.0;
            lifecycleCheck(lw == 640 && lh == 448 && pw > 0 && ph > 0 && scale > 0,
                           "final drawable size/backing scale was not observed");
            // The count comes from currentSurface(), so this passes only if the surface is being
            // polled while the sequence runs.
            lifecycleCheck(surfaceChanges >= 3, "runtime did not observe at least three direct-surface changes");
            std::fprintf(stderr,
                         "[m1-lifecycle] sequence complete logical=%dx%d pixels=%dx%d backing-scale=%.3f "
                         "surface-changes=%u result=%s\n",
                         lw, lh, pw, ph, scale, surfaceChanges, lifecycleFailed ? "FAIL" : "PASS");
            break;
        }
        }
        ++step;
    }
};

SdlPresentation::SdlPresentation(SteadyClock clock, KeyboardStateFn keyboard)
    : m_clock(clock ? std::move(clock) : SteadyClock(&steadyNs)), m_keyboard(std::move(keyboard))
{
}

SdlPresentation::~SdlPresentation() { destroy(); }

// Builds into a local Impl and returns false with a text when SDL, the window, the view or the
// layer fails. Each failure undoes the earlier steps in reverse, because destroy() knows nothing
// of an Impl that has not been stored. Calling it with a window open closes that one first.
bool SdlPresentation::create(const char* title, std::string* error)
{
    destroy();
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!jxo::env::isNotExactlyZero(jxo::env::text("JXO_PAD_RUMBLE"))) {
        // Rumble off: the HIDAPI rumble hints stay unset.
    } else {
        // Hints are set before SDL_Init, since SDL's joystick drivers read them when they start.
        SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "1");
        SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    }
    SDL_SetHint("SDL_VIDEO_MAC_FULLSCREEN_SPACES", "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
        return fail(std::string("SDL initialization failed: ") + SDL_GetError());
    // Without a display SDL falls back to a driver whose windows nobody sees, and the run would go on
    // invisibly until killed. Such a driver is taken only when asked for by name.
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && windowlessVideoDriver(driver)) {
        const char* asked = SDL_getenv("SDL_VIDEODRIVER");
        if (!asked || std::strcmp(asked, driver) != 0) {
            SDL_Quit();
            return fail("no display: set DISPLAY (or WAYLAND_DISPLAY), or JXO_GATE3_HEADLESS=1 for a run without a "
                        "window");
        }
    }

    SDL_Rect usable{};
    // If the bounds cannot be read, usable stays zero and windowSizeFor() uses its fixed default
    // height.
    const bool haveBounds = SDL_GetDisplayUsableBounds(0, &usable) == 0;
    const WindowSize size = windowSizeFor(jxo::env::text("JXO_WINDOW_SIZE"), jxo::env::text("JXO_WEXLO_GS_ASPECT"),
                                          haveBounds, usable.w, usable.h);
    // SDL refuses SDL_WINDOW_METAL on this host; the view and layer are the platform's stand-ins, and the
    // layer presents through a Vulkan swap chain on the window, which SDL makes only for a Vulkan window.
    // A video driver without Vulkan (the offscreen one) still gets its window; its layer then keeps its
    // pictures off screen.
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE;
    if (jxo::env::onWhenExactlyOne("JXO_WINDOW_FULLSCREEN"))
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    auto impl = std::make_unique<Impl>();
    impl->clock = m_clock;
    impl->window = SDL_CreateWindow(title ? title : "Quorel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    size.width, size.height, flags | SDL_WINDOW_VULKAN);
    if (!impl->window)
        impl->window = SDL_CreateWindow(title ? title : "Quorel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        size.width, size.height, flags);
    if (!impl->window) {
        const std::string text = std::string("SDL Metal window creation failed: ") + SDL_GetError();
        SDL_Quit();
        return fail(text);
    }
    std::string reason;
    impl->view = createMetalView(impl->window, &reason);
    if (!impl->view) {
        SDL_DestroyWindow(impl->window);
        SDL_Quit();
        return fail("SDL Metal view creation failed: " + reason);
    }
    impl->layer = metalLayer(impl->view);
    if (!impl->layer) {
        destroyMetalView(impl->view);
        SDL_DestroyWindow(impl->window);
        SDL_Quit();
        return fail("SDL Metal layer acquisition failed: the view has no layer");
    }

    impl->menu = std::make_shared<quorel::menu::Menu>(quorel::app::iniPath(), quorel::app::defaultIniPath());
    // The menu is told the starting state here; pumpEvents() reports later changes by comparing
    // with this value.
    impl->fullscreen = windowFullscreen(impl->window);
    impl->menu->fullscreenChanged(impl->fullscreen, false);

    // An invalid pad fixture throws from optionsFromEnvironment(). The window, view and SDL are
    // taken down first, then the exception goes on to the caller, unlike the failures above, which
    // return false.
    try {
        SdlHostPadBackend::Options options = SdlHostPadBackend::optionsFromEnvironment();
        std::fprintf(stderr, "[sdl-pad] analog=%d rumble=%d\n", options.analog ? 1 : 0, options.rumble ? 1 : 0);
        // Left empty when no source was given, which makes the pad back end read SDL's own
        // keyboard state.
        SdlHostPadBackend::KeyboardState keys;
        if (m_keyboard)
            keys = [fn = m_keyboard](int* n) { return reinterpret_cast<const Uint8*>(fn(n)); };
        impl->pad = std::make_shared<SdlHostPadBackend>(impl->window, impl->menu, std::move(options), m_clock, keys);
    } catch (...) {
        destroyMetalView(impl->view);
        SDL_DestroyWindow(impl->window);
        SDL_Quit();
        throw;
    }
    // Fills the port snapshots before the first pump, so a reader does not find the ports empty
    // until then.
    impl->pad->refresh();

    if (jxo::env::onWhenExactlyOne("JXO_TEST_SDL_LIFECYCLE")) {
        impl->lifecycle = true;
        impl->lifecycleStartNs = m_clock();
        std::fprintf(stderr, "[m1-lifecycle] test-only SDL lifecycle sequence enabled; normal execution unchanged\n");
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(impl->window, &w, &h);
    std::fprintf(stderr, "[sdl] window %dx%d%s (F11 or Cmd+Ctrl+F toggles fullscreen)\n", w, h,
                 impl->fullscreen ? " fullscreen" : "");
    // From here destroy() is responsible for the cleanup, so nothing after this line may fail.
    m_impl = std::move(impl);
    return true;
}

// Does nothing without a window, so create() and the destructor can call it freely. The order
// matters: the callback is cleared before the menu goes, and the view, the window and SDL follow
// in that order.
void SdlPresentation::destroy()
{
    if (!m_impl)
        return;
    Impl& impl = *m_impl;
    if (impl.setOverlay)
        impl.setOverlay(nullptr, nullptr);
    if (impl.overlayHandle)
        ::dlclose(impl.overlayHandle);
    // The back end's destructor closes controllers through SDL, so other holders of padBackend()'s
    // pointer must have let go before this point for it to run ahead of SDL_Quit.
    impl.pad.reset();
    impl.menu.reset();
    destroyMetalView(impl.view);
    SDL_DestroyWindow(impl.window);
    SDL_Quit();
    // Copied out because m_impl is gone before the restart begins.
    const bool restart = impl.restartPending;
    m_impl.reset();
    if (restart) {
        std::fprintf(stderr, "[quorel-menu] restarting to apply settings\n");
        // Flushes every output stream, since text still buffered could be lost if the process is
        // replaced.
        std::fflush(nullptr);
        quorel::app::restart();
        std::fprintf(stderr, "[quorel-menu] restart failed; relaunch the app\n");
    }
}

// Drains the event queue first and then works on the resulting state, with the pad refresh last so
// that the snapshots reflect the menu state after this pump's events.
void SdlPresentation::pumpEvents()
{
    if (!m_impl)
        return;
    Impl& impl = *m_impl;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Recorded, not acted on: the window stays until the owner asks closeRequested() or
        // closeCallback() and destroys it. The event still passes the tests below the chain.
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            impl.closeRequested = true;
        } else if (impl.lifecycle && e.type == SDL_WINDOWEVENT) {
            std::fprintf(stderr, "[m1-lifecycle] SDL window event=%u data=%d,%d\n", e.window.event, e.window.data1,
                         e.window.data2);
            continue;
        } else if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_F11) {
            // A held F11 changes the mode once, while its repeats are still kept from the menu by
            // the continue.
            if (!e.key.repeat)
                setWindowFullscreen(impl.window, !windowFullscreen(impl.window));
            continue;
        } else if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_F && (e.key.keysym.mod & KMOD_CTRL)
                   && (e.key.keysym.mod & KMOD_GUI)) {
            if (!e.key.repeat && windowFullscreen(impl.window))
                setWindowFullscreen(impl.window, false);
            continue;
        } else if (impl.menu) {
            impl.routeMenuEvent(e);
        }
        if (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP
            || e.type == SDL_MOUSEWHEEL) {
            impl.lastPointerNs = m_clock();
            impl.pointerSeen = true;
        }
        // Runs after the menu's routing, so on a removal the menu's stick directions are released
        // and the pad port is freed in the same pass.
        if (impl.pad && (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED))
            impl.pad->handleDeviceEvent(e);
    }
    if (impl.menu)
        impl.serviceMenu();

    // Full screen can change through a key, the menu or the window system, so SDL's flag is
    // compared once per pump instead of being tracked at each cause.
    const bool full = windowFullscreen(impl.window);
    if (full != impl.fullscreen) {
        impl.fullscreen = full;
        std::fprintf(stderr, "[sdl] fullscreen=%d\n", full ? 1 : 0);
        if (impl.menu)
            impl.menu->fullscreenChanged(full, !impl.lifecycle);
    }

    const bool menuOpen = impl.menu && impl.menu->isOpen.load(std::memory_order_acquire);
    // The pointer counts as still after two seconds without mouse events, or when none has been
    // seen yet. It is hidden only in full screen with the menu closed.
    const bool still = !impl.pointerSeen || m_clock() - impl.lastPointerNs > 1999999999;
    const bool hide = !menuOpen && full && still;
    // SDL is called on a change only. The new state is stored before the call, so a failure is
    // logged once and not on each pump.
    if (hide != impl.pointerHidden) {
        impl.pointerHidden = hide;
        std::fprintf(stderr, "[sdl] pointer %s\n", hide ? "hidden (full screen, mouse still)" : "shown");
        if (SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE) < 0)
            std::fprintf(stderr, "[sdl] cursor %s failed: %s\n", hide ? "hide" : "show", SDL_GetError());
    }

    if (impl.lifecycle)
        impl.advanceLifecycle();
    if (impl.pad)
        impl.pad->refresh();
}

// Fills out and returns true when there is a window with a nonzero pixel size. On false the
// structure is left untouched, so a caller must look at the result before using it.
bool SdlPresentation::currentSurface(jxo::gsbackend::NativeSurface* out) const
{
    if (!out || !m_impl || !m_impl->window || !m_impl->view || !m_impl->layer)
        return false;
    Impl& impl = *m_impl;
    int pw = 0, ph = 0, lw = 0, lh = 0;
    // A source set through setDrawableSizeSource() replaces SDL's pixel size, while the window
    // size in the scale below still comes from SDL.
    if (m_drawableSize)
        m_drawableSize(impl.window, &pw, &ph);
    else
        SDL_GetWindowSizeInPixels(impl.window, &pw, &ph);
    if (pw <= 0 || ph <= 0)
        return false;
    SDL_GetWindowSize(impl.window, &lw, &lh);
    out->kind = 1;
    out->view = impl.view;
    out->layer = impl.layer;
    out->pixelWidth = static_cast<std::uint32_t>(pw);
    out->pixelHeight = static_cast<std::uint32_t>(ph);
    out->scale = lw > 0 ? static_cast<float>(pw) / static_cast<float>(lw) : 1.0f;
    out->valid = true;
    // Counts size changes between calls for the lifecycle test. This works in a const method
    // because Impl is reached through a pointer.
    if (impl.lifecycle) {
        if (impl.lastSurfaceWidth != 0 && (impl.lastSurfaceWidth != pw || impl.lastSurfaceHeight != ph))
            ++impl.surfaceChanges;
        impl.lastSurfaceWidth = pw;
        impl.lastSurfaceHeight = ph;
    }
    return true;
}

// Hands out shared ownership, so the back end can outlive m_impl while a caller still holds the
// pointer.
std::shared_ptr<HostPadBackend> SdlPresentation::padBackend() const
{
    return m_impl ? std::shared_ptr<HostPadBackend>(m_impl->pad) : nullptr;
}

void SdlPresentation::pumpCallback(void* user)
{
    if (user)
        static_cast<SdlPresentation*>(user)->pumpEvents();
}

bool SdlPresentation::closeCallback(void* user)
{
    auto* self = static_cast<SdlPresentation*>(user);
    // A missing object or window counts as closed, so a loop that polls this ends instead of
    // running on without a window.
    return !self || !self->m_impl || self->m_impl->closeRequested;
}

bool SdlPresentation::surfaceCallback(void* user, jxo::gsbackend::NativeSurface* surface)
{
    auto* self = static_cast<SdlPresentation*>(user);
    return self && self->currentSurface(surface);
}

bool SdlPresentation::lifecycleTestEnabled() const { return m_impl && m_impl->lifecycle; }

// True when the test is off, so a caller can ask without checking lifecycleTestEnabled(). Stopping
// before the last step counts as a failure even if no check has failed.
bool SdlPresentation::lifecycleTestComplete(std::string* error) const
{
    if (!lifecycleTestEnabled())
        return true;
    if (m_impl->step <= 8) {
        if (error)
            *error = "test-only SDL lifecycle sequence did not complete";
        return false;
    }
    if (m_impl->lifecycleFailed) {
        if (error)
            *error = m_impl->lifecycleFailure;
        return false;
    }
    return true;
}

void SdlPresentation::setDrawableSizeSource(DrawableSizeFn source) { m_drawableSize = std::move(source); }

SDL_Window* SdlPresentation::window() const { return m_impl ? m_impl->window : nullptr; }
std::shared_ptr<quorel::menu::Menu> SdlPresentation::menu() const { return m_impl ? m_impl->menu : nullptr; }
bool SdlPresentation::closeRequested() const { return m_impl && m_impl->closeRequested; }
bool SdlPresentation::pointerHidden() const { return m_impl && m_impl->pointerHidden; }
bool SdlPresentation::restartPending() const { return m_impl && m_impl->restartPending; }

// SDL_GetVersion reports the library in use at run time, which may differ from the version of the
// headers used to build.
std::string linkedSdlVersion()
{
    SDL_version v;
    SDL_GetVersion(&v);
    return "SDL " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

} // namespace jxo::host
