// A VU driver for tests that stands in for a unit: every operation does nothing unless a test's
// driver overrides it.
#pragma once

#include "wexlo/emu/EE/VU.h"

namespace quorel::testing {

class VUProviderDouble : public BaseVUmicroCPU {
public:
    explicit VUProviderDouble(u32 index) { unitIndex = index; }
    const char* GetShortName() const override { return "testVU"; }
    const char* GetLongName() const override { return "Test VU"; }
    void Shutdown() override {}
    void Reset() override {}
    void SetStartPC(u32) override {}
    void Execute(u32) override {}
    void Step() override {}
    void Clear(u32, u32) override {}
};

} // namespace quorel::testing
