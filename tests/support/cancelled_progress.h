#pragma once
// A progress callback that reports itself cancelled from the start and shows nothing, for tests of
// work that must stop when asked.
#include "common/ProgressCallback.h"

namespace quorel::testing {
class CancelledProgress final : public ProgressCallback {
public:
    void PushState() override {}
    void PopState() override {}
    bool IsCancelled() const override { return true; }
    bool IsCancellable() const override { return true; }
    void SetCancellable(bool) override {}
    void SetTitle(const char*) override {}
    void SetStatusText(const char*) override {}
    void SetProgressRange(u32) override {}
    void SetProgressValue(u32) override {}
    void IncrementProgressValue() override {}
    void SetProgressState(ProgressState) override {}
    void DisplayError(const char*) override {}
    void DisplayWarning(const char*) override {}
    void DisplayInformation(const char*) override {}
    void DisplayDebugMessage(const char*) override {}
    void ModalError(const char*) override {}
    bool ModalConfirmation(const char*) override { return false; }
    void ModalInformation(const char*) override {}
};
} // namespace quorel::testing
