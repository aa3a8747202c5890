// Dialogs for tests: answers come from a script, and every dialog and progress value is recorded.
// In a test program the script is set in-process; a launched program reads it from the file named by
// QUOREL_TEST_SCRIPT (one answer a line: "alert N", "alert N after MS" to answer after MS
// milliseconds, "choose PATH", "progress run" or "progress cancel") and appends its record to the file named by QUOREL_TEST_LOG.
#pragma once

#include <string>
#include <vector>

namespace quorel::testing::scripted {

struct Call {
    std::string kind; // alert, choose, progress
    std::string title;
    std::string text; // alert text, or the progress label
    std::vector<std::string> buttons;
    int style = 0;
    std::string answer;
};

void setScript(std::vector<std::string> answers);
const std::vector<Call>& calls();
// Progress values as set, consecutive repeats dropped.
const std::vector<double>& values();
void clear();

} // namespace quorel::testing::scripted
