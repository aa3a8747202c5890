// The drive's tray record: the timed action the drive runs after its countdown.
#include "wexlo/emu/CDVD/CDVD.h"

cdvdStruct cdvd;
