// What the library's input manager is told at start-up: the pads, the VM manager's state, the on-screen
// interface's input sinks and the hotkey tables, which all live above it.
#pragma once

void InstallBridgeInputServices();
