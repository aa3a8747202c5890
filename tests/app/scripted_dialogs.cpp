/*
 * Replaces the platform's dialogs with ones that open no window and take their answers from a
 * script. Each dialog takes the next answer of its kind from a shared queue, records the call with
 * that answer and returns it. The queue is filled from the file named by QUOREL_TEST_SCRIPT on
 * first use, or by setScript, which discards whatever is queued. A test reads the recorded calls
 * and progress values directly, or from the file named by QUOREL_TEST_LOG.
 */
#include "scripted_dialogs.h"

#include "platform/dialogs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

namespace quorel::testing::scripted {

namespace {

struct State {
    std::deque<std::string> answers;
    std::vector<Call> calls;
    std::vector<double> values;
    bool loaded = false;
};

// Reads the script file once, at the first use of any function here; a path set later has no
// effect.
State& state()
{
    static State s;
    if (!s.loaded) {
        s.loaded = true;
        if (const char* path = std::getenv("QUOREL_TEST_SCRIPT")) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);)
                s.answers.push_back(line);
        }
    }
    return s;
}

// Keeps each call on one line of the log file by writing a line break as a backslash and an "n".
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void record(const Call& call)
{
    State& s = state();
    s.calls.push_back(call);
    if (const char* path = std::getenv("QUOREL_TEST_LOG")) {
        std::ofstream out(path, std::ios::app);
        out << call.kind << '\t' << call.title << '\t' << escaped(call.text) << '\t';
        for (std::size_t i = 0; i < call.buttons.size(); ++i)
            out << (i ? "|" : "") << call.buttons[i];
        out << '\t' << call.style << '\t' << call.answer << '\n';
    }
}

// The next answer for a dialog of this kind; a missing or mismatched one is recorded and answered
// as a closed dialog would be.
std::string next(const std::string& kind)
{
    State& s = state();
    // An answer starts with its kind and a space: "alert 1" gives "1" to an alert. A mismatched
    // answer stays in front, so it still serves the next dialog of its own kind.
    if (s.answers.empty() || s.answers.front().rfind(kind + " ", 0) != 0) {
        std::fprintf(stderr, "scripted dialogs: no '%s' answer next\n", kind.c_str());
        return "";
    }
    std::string answer = s.answers.front().substr(kind.size() + 1);
    s.answers.pop_front();
    return answer;
}

class Progress : public jxo::platform::ProgressWindow {
public:
    explicit Progress(bool cancel) : m_cancel(cancel) {}
    void set(double value) override
    {
        auto& v = state().values;
        // Repeats in a row are dropped: 0, 0.5, 0.5, 1 is kept as 0, 0.5, 1.
        if (v.empty() || v.back() != value)
            v.push_back(value);
    }
    void pump(double) override {}
    bool cancelPressed() override { return m_cancel; }

private:
    bool m_cancel;
};

class Dialogs : public jxo::platform::Dialogs {
public:
    int alert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
              int style) override
    {
        const std::string answer = next("alert");
        // "alert N after MS" keeps the dialog open for MS milliseconds before it answers N.
        if (const std::size_t after = answer.find(" after "); after != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(answer.c_str() + after + 7)));
        // Without an answer the last button counts as chosen.
        const int index = answer.empty() ? static_cast<int>(buttons.size()) - 1 : std::atoi(answer.c_str());
        record(Call{"alert", title, text, buttons, style, std::to_string(index)});
        return index;
    }
    std::string chooseFile(const std::string& title, const std::vector<std::string>& extensions) override
    {
        const std::string answer = next("choose");
        record(Call{"choose", title, "", extensions, 0, answer});
        return answer;
    }
    std::unique_ptr<jxo::platform::ProgressWindow> progress(const std::string& title, const std::string& label) override
    {
        const std::string answer = next("progress");
        record(Call{"progress", title, label, {}, 0, answer});
        return std::make_unique<Progress>(answer == "cancel");
    }
    void close() override {}
};

} // namespace

void setScript(std::vector<std::string> answers) { state().answers.assign(answers.begin(), answers.end()); }

const std::vector<Call>& calls() { return state().calls; }
const std::vector<double>& values() { return state().values; }

// The script file is not read again afterwards, because loaded stays true.
void clear()
{
    state().answers.clear();
    state().calls.clear();
    state().values.clear();
}

} // namespace quorel::testing::scripted

namespace jxo::platform {

// Defines the platform's own accessor, so a program linked with it gets the scripted dialogs
// without any change in its code.
Dialogs& dialogs()
{
    static quorel::testing::scripted::Dialogs instance;
    return instance;
}

} // namespace jxo::platform
