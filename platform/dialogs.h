// The launcher's dialogs: modal alerts, a file chooser and a progress window with a Cancel button.
// The program's implementation uses SDL2 message boxes and windows of its own (and zenity for the
// chooser when it is installed); a test program links an implementation of its own in its place.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace jxo::platform {

class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // The bar's value, 0 to 1.
    virtual void set(double value) = 0;
    // Waits up to `seconds` for the next event and handles it.
    virtual void pump(double seconds) = 0;
    // The Cancel button was pressed (since the window opened).
    virtual bool cancelPressed() = 0;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal alert with the buttons in list order, Return on the first; the index of the button
    // pressed, or -1 when no alert could be shown (its title and text then went to standard error).
    // Style: 0 warning, 1 information, 2 critical.
    virtual int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                      int style) = 0;
    // A file chosen by the user, limited to these extensions when the chooser can do so; empty when
    // cancelled.
    virtual std::string chooseFile(const std::string& title, const std::vector<std::string>& extensions) = 0;
    // A window of 440 x 130 with the label, a bar and a Cancel button.
    virtual std::unique_ptr<ProgressWindow> progress(const std::string& title, const std::string& label) = 0;
    // Releases the display before the process image is replaced.
    virtual void close() = 0;
};

// The process's dialogs.
Dialogs& dialogs();

} // namespace jxo::platform
