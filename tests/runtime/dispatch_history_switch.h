// The dispatch history's diagnostic switch set for one scope and put back after it, for tests that
// read what lookups recorded.
#pragma once

#include "runtime/ps2_dispatch_history.h"

class DispatchHistorySwitch {
public:
    explicit DispatchHistorySwitch(bool on) : saved_(g_dispatchHistoryOn) { g_dispatchHistoryOn = on; }
    ~DispatchHistorySwitch() { g_dispatchHistoryOn = saved_; }
    DispatchHistorySwitch(const DispatchHistorySwitch&) = delete;
    DispatchHistorySwitch& operator=(const DispatchHistorySwitch&) = delete;

private:
    bool saved_;
};
