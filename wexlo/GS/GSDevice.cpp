#include "GSDevice.h"

std::unique_ptr<GSDevice> g_gs_device;
