// Virtual EE time: exact cycle arithmetic, the video schedule, EE timers, the guest real-time clock
// and the temporal owner that holds the time-driven guest hardware state.
#pragma once

namespace jxo::guest_time {

class GuestRtc {};
class TemporalOwner {};

} // namespace jxo::guest_time
