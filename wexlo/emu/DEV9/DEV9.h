// The network and hard-disk adapter as the VM manager drives it. The adapter is not part of this
// library yet: each step succeeds (0) and does nothing (wexlo/emu/MachineUnits.cpp).
#pragma once

struct WexloConfig;

int DEV9init();
int DEV9open();
void DEV9close();
void DEV9shutdown();
// The adapter follows a change of its options; nothing to follow yet.
void DEV9CheckChanges(const WexloConfig& old);
