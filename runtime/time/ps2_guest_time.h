// Virtual EE time: exact cycle arithmetic, the video schedule, EE timers, the guest real-time clock
// and the temporal owner that holds the time-driven guest hardware state.
#pragma once

#include "ps2_ee_timers.h"
#include "ps2_quiet_generation.h"
#include "ps2_temporal_owner.h"
#include "ps2_video_schedule.h"
