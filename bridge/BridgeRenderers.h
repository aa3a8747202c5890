// The devices and renderers the library draws with, by renderer kind: the hardware renderer on the
// Metal device for every hardware kind but Vulkan, which gets the Vulkan device; the software renderer
// (on the Metal device) and the null renderer where those kinds are asked for.
#pragma once

// Installs them as the GS front's device, renderer and software-renderer makers, the Metal and
// Vulkan devices' adapter lists as those kinds' adapter enumerators, and those enumerators as the
// adapters the full-screen interface's graphics page lists.
void InstallBridgeRendererFactories();
