/*
 * Moves virtual time through a heap of video events and reports each one it reaches to a sink.
 * AdvanceTo takes the earliest event, makes its checks, removes it from the heap, updates the
 * shared state (now, field, counters) and then calls the sink. Handling a FieldStart queues the
 * rest of that field and the next FieldStart, so the queue refills itself once Schedule or
 * ApplyAction has put in a first one. With an empty queue and no cut, AdvanceTo just moves now to
 * the target. Once the counted VBlank starts reach terminalStarts, the schedule stops for good.
 */
#include "ps2_video_schedule.h"
#include "ps2_visible_state.h"

#include <limits>
#include <stdexcept>

namespace ps2_syscalls {

// Starts as parity 1 with a count of zero, which agrees with the defaults field = true and
// effectiveStarts = 0 of VideoSchedule.
std::atomic<std::uint64_t> gate3VisibleState{1};

} // namespace ps2_syscalls

namespace jxo::guest_time {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

void checkRemainder(const RationalCycle& value)
{
    if (value.remainder >= kRationalDenominator) {
        throw std::invalid_argument("invalid rational cycle remainder");
    }
}

// Order of events that share one exact instant, such as a FieldStart and the VBlankStart it
// queues. A suppressed kind ranks with its effective twin. An unknown kind throws, which is why a
// heap comparison can fail.
std::uint32_t rankOf(EventKind kind)
{
    switch (kind) {
    case EventKind::FieldStart: return 0;
    case EventKind::VBlankStart:
    case EventKind::VBlankStartSuppressed: return 1;
    case EventKind::GsVSync:
    case EventKind::GsVSyncSuppressed: return 2;
    case EventKind::VBlankEnd:
    case EventKind::VBlankEndSuppressed: return 3;
    }
    throw std::invalid_argument("unknown video event kind");
}

bool isSuppressedKind(EventKind kind)
{
    return kind == EventKind::VBlankStartSuppressed || kind == EventKind::GsVSyncSuppressed
           || kind == EventKind::VBlankEndSuppressed;
}

} // namespace

// Rounds up, so an event is never delivered before its exact instant: {65601, 67} is due at 65602,
// {65601, 0} at 65601.
std::uint64_t DueCycle(RationalCycle at)
{
    checkRemainder(at);
    if (at.remainder == 0) {
        return at.whole;
    }
    if (at.whole == kMaxU64) {
        throw std::overflow_error("virtual EE cycle overflow");
    }
    return at.whole + 1;
}

RationalCycle Add(RationalCycle a, RationalCycle b)
{
    checkRemainder(a);
    checkRemainder(b);
    std::uint32_t remainder = a.remainder + b.remainder;
    std::uint64_t carry = 0;
    // Both remainders are below 125, so their sum is at most 248 and one carry is enough. For
    // example {4920115, 100} + {4920115, 25} has remainder 125, which becomes 0 with a carry:
    // {9840231, 0}.
    if (remainder >= kRationalDenominator) {
        remainder -= kRationalDenominator;
        carry = 1;
    }
    std::uint64_t whole = 0;
    // The second check covers a sum that just fits in 64 bits until the carry is added.
    if (__builtin_add_overflow(a.whole, b.whole, &whole) || __builtin_add_overflow(whole, carry, &whole)) {
        throw std::overflow_error("virtual EE cycle overflow");
    }
    return RationalCycle{whole, remainder};
}

// ApplyAction does not check the codes itself: there a fieldAction of 3 would match no branch and
// act as keep.
void ValidatePolicy(const ActionPolicy& policy)
{
    if (policy.phaseDelay.remainder >= kRationalDenominator) {
        throw std::invalid_argument("invalid action policy remainder");
    }
    if (policy.fieldAction > 2 || policy.suppressAction > 2) {
        throw std::invalid_argument("unknown field action policy");
    }
    if (policy.statusAction > 1 || policy.statusAction2 > 1) {
        throw std::invalid_argument("unknown status action policy");
    }
    if (policy.phaseAction > 1) {
        throw std::invalid_argument("unknown phase action policy");
    }
}

bool VideoSchedule::Later(const ScheduledEvent& a, const ScheduledEvent& b)
{
    if (a.due != b.due) {
        return a.due > b.due;
    }
    // Different instants can round to the same due cycle: 10 + 1/125 and 11 are both due at 11,
    // and the earlier instant has to come first.
    if (a.at.whole != b.at.whole) {
        return a.at.whole > b.at.whole;
    }
    if (a.at.remainder != b.at.remainder) {
        return a.at.remainder > b.at.remainder;
    }
    const std::uint32_t rankA = rankOf(a.kind);
    const std::uint32_t rankB = rankOf(b.kind);
    if (rankA != rankB) {
        return rankA > rankB;
    }
    // Later-queued events have higher numbers, so full ties come out in the order they were
    // queued.
    return a.sequence > b.sequence;
}

VideoSchedule::ScheduledEvent VideoSchedule::MakeEvent(EventKind kind, RationalCycle at, std::uint64_t identity,
                                                       std::uint64_t sequence) const
{
    return ScheduledEvent{kind, at, DueCycle(at), identity, sequence};
}

// The heap operations first walk their path comparing only, so that a comparison that throws
// leaves the heap intact; the second walk repeats the same comparisons and cannot throw.
std::size_t VideoSchedule::PushPosition(const std::vector<ScheduledEvent>& heap, const ScheduledEvent& event)
{
    // Starts at the slot a new last element would take and climbs while the parent comes later
    // than the event. The result holds only as long as the heap is not changed before Push.
    std::size_t i = heap.size();
    while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (!Later(heap[parent], event)) {
            break;
        }
        i = parent;
    }
    return i;
}

void VideoSchedule::Push(std::vector<ScheduledEvent>& heap, const ScheduledEvent& event, std::size_t position)
{
    heap.push_back(event);
    std::size_t i = heap.size() - 1;
    // Shifts the parents on the path down by one level, without comparing, until the slot found by
    // PushPosition is free.
    while (i > position) {
        const std::size_t parent = (i - 1) / 2;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[position] = event;
}

// The heap must not be empty, or the index of the last element would wrap around. The last element
// fills the gap left by the front, after the earlier child has moved up at each level.
void VideoSchedule::PopFront(std::vector<ScheduledEvent>& heap)
{
    const std::size_t last = heap.size() - 1;
    auto walk = [&](bool move) {
        const ScheduledEvent& moving = heap[last];
        std::size_t hole = 0;
        for (;;) {
            std::size_t child = 2 * hole + 1;
            if (child >= last) {
                break;
            }
            if (child + 1 < last && Later(heap[child], heap[child + 1])) {
                ++child;
            }
            if (!Later(moving, heap[child])) {
                break;
            }
            // Writes go only to slots above those still to be compared, so the moving walk sees
            // the same values as the dry one.
            if (move) {
                heap[hole] = heap[child];
            }
            hole = child;
        }
        return hole;
    };
    walk(false);
    const ScheduledEvent moving = heap[last];
    const std::size_t hole = walk(true);
    heap[hole] = moving;
    heap.pop_back();
}

void VideoSchedule::Schedule(EventKind kind, RationalCycle at, std::uint64_t identity)
{
    if (eventSequence == kMaxU64) {
        throw std::overflow_error("video event sequence overflow");
    }
    const ScheduledEvent event = MakeEvent(kind, at, identity, eventSequence + 1);
    const std::size_t position = PushPosition(events, event);
    // Last step that can throw. With the room reserved, Push cannot reallocate, so the sequence
    // number and the heap change together or not at all.
    events.reserve(events.size() + 1);
    ++eventSequence;
    Push(events, event, position);
}

bool VideoSchedule::AdvanceTo(std::uint64_t target, EventSink& sink)
{
    // Checked before terminal, so a backward target throws even after the end. A target equal to
    // now is allowed and delivers what is due in that cycle.
    if (target < now) {
        throw std::invalid_argument("virtual EE time cannot move backwards");
    }
    if (terminal) {
        return true;
    }
    while (!events.empty()) {
        // A copy, because the heap is reordered or swapped out before the event is reported.
        const ScheduledEvent front = events.front();
        // After the cut is armed, events due in the cut cycle itself are still delivered, but
        // later ones are not, even if target lies beyond them.
        if (front.due > target || (cutArmed && front.due > cutCycle)) {
            break;
        }
        // Suppression is decided on delivery from the current flag, so the queue holds effective
        // kinds only.
        if (isSuppressedKind(front.kind)) {
            throw std::logic_error("suppressed transition cannot be queued");
        }
        rankOf(front.kind); // rejects unknown kinds before anything changes

        EventKind reported = front.kind;
        switch (front.kind) {
        case EventKind::FieldStart: {
            // Everything that can fail is checked before the event leaves the queue.
            const bool withVBlank = vblankAtFieldStart && !suppressed;
            // GsVSync, VBlankEnd and the next FieldStart, plus VBlankStart when it applies. A
            // field that starts suppressed queues no VBlankStart at all.
            const std::uint64_t needed = withVBlank ? 4 : 3;
            if (front.fieldIdentity == kMaxU64) {
                throw std::overflow_error("scheduled field identity overflow");
            }
            if (kMaxU64 - eventSequence < needed) {
                throw std::overflow_error("video event sequence overflow");
            }
            const RationalCycle vsyncAt = Add(front.at, kGsVSyncOffset);
            const RationalCycle vblankEndAt = Add(front.at, kVBlankEndOffset);
            // Built on the exact instant, not the due cycle, so rounding does not add up. Five
            // fields after 0 is {24600576, 0}, whereas five rounded lengths of 4920116 would give
            // 24600580.
            const RationalCycle nextFieldAt = Add(front.at, kFieldLength);
            // The results are not needed; these calls throw now if rounding up would pass the
            // 64-bit range.
            DueCycle(vsyncAt);
            DueCycle(vblankEndAt);
            DueCycle(nextFieldAt);

            // The rest of the field is queued into a copy of the queue: a comparison that fails
            // against some other queued event then leaves the field start queued and the
            // schedule as it was.
            std::vector<ScheduledEvent> next;
            next.reserve(events.size() + needed - 1);
            next = events;
            PopFront(next);
            std::uint64_t sequence = eventSequence;
            auto queue = [&](EventKind kind, RationalCycle at, std::uint64_t identity) {
                // Counts in the local sequence, which reaches eventSequence only after the swap.
                const ScheduledEvent event = MakeEvent(kind, at, identity, ++sequence);
                Push(next, event, PushPosition(next, event));
            };
            if (withVBlank) {
                // Same instant as the field start, so the loop delivers it within the same
                // AdvanceTo call.
                queue(EventKind::VBlankStart, front.at, front.fieldIdentity);
            }
            queue(EventKind::GsVSync, vsyncAt, front.fieldIdentity);
            queue(EventKind::VBlankEnd, vblankEndAt, front.fieldIdentity);
            queue(EventKind::FieldStart, nextFieldAt, front.fieldIdentity + 1);

            events.swap(next);
            eventSequence = sequence;
            now = front.due;
            fieldIdentity = front.fieldIdentity;
            break;
        }
        case EventKind::VBlankStart:
            // Reached when suppression was switched on after this event was queued. It takes up
            // its time but is not counted, so it cannot arm the cut.
            if (suppressed) {
                PopFront(events);
                now = front.due;
                reported = EventKind::VBlankStartSuppressed;
                break;
            }
            if (effectiveStarts == kMaxU64) {
                throw std::overflow_error("effective VBlank generation overflow");
            }
            PopFront(events);
            now = front.due;
            ++effectiveStarts;
            // Compared after the increment: with terminalStarts at 3, the third counted start arms
            // the cut.
            if (terminalStarts != kNoTerminal && effectiveStarts == terminalStarts) {
                cutArmed = true;
                cutCycle = front.due;
            }
            break;
        case EventKind::GsVSync:
            PopFront(events);
            now = front.due;
            if (suppressed) {
                reported = EventKind::GsVSyncSuppressed;
                break;
            }
            // Without alternation the field stays at true. A suppressed vsync changes neither the
            // parity nor the pending status.
            field = fieldAlternates ? !field : true;
            vsyncPending = true;
            break;
        case EventKind::VBlankEnd:
            PopFront(events);
            now = front.due;
            if (suppressed) {
                reported = EventKind::VBlankEndSuppressed;
            }
            break;
        default: break; // excluded above
        }

        // Filled in after the state changes, so the sink sees the counters and parity that include
        // this event.
        Event event;
        event.kind = reported;
        event.due = front.due;
        event.at = Event::Instant{front.at.whole, front.at.remainder};
        event.fieldIdentity = front.fieldIdentity;
        event.effectiveStarts = effectiveStarts;
        event.field = field;
        sink.OnVideoEvent(event);
        // The sink may have ended the schedule during the call.
        if (terminal) {
            return true;
        }
    }
    // Here now stays at the last delivered event instead of moving on to target.
    if (cutArmed) {
        terminal = true;
        return true;
    }
    if (now < target) {
        now = target;
    }
    return false;
}

const ActionPolicy& VideoSchedule::ApplyAction(Action action)
{
    if (terminal || cutArmed) {
        throw std::logic_error("video schedule already at terminal cut");
    }
    const auto index = static_cast<std::uint32_t>(action);
    if (index > 3) {
        throw std::invalid_argument("unknown video action");
    }
    const ActionPolicy& policy = policies[index];
    RationalCycle newStart;
    if (policy.phaseAction == 1) {
        // The delay counts from the whole cycle now. With a zero delay the new field is due at
        // once and comes with the next AdvanceTo, even one whose target is now.
        newStart = Add(RationalCycle{now, 0}, policy.phaseDelay);
        DueCycle(newStart);
        // Schedule and the identity increment below depend on these limits, so they are tested
        // before the first state change.
        if (fieldIdentity == kMaxU64) {
            throw std::overflow_error("scheduled field identity overflow");
        }
        if (eventSequence == kMaxU64) {
            throw std::overflow_error("video event sequence overflow");
        }
    }

    if (policy.fieldAction == 1) {
        field = false;
    } else if (policy.fieldAction == 2) {
        field = true;
    }
    if (policy.suppressAction == 1) {
        suppressed = false;
    } else if (policy.suppressAction == 2) {
        suppressed = true;
    }
    if (policy.statusAction == 1) {
        vsyncPending = false;
    }
    if (policy.phaseAction == 1) {
        // Drops what was left of the current field, including a VBlankEnd not yet delivered. The
        // sequence number carries on, and pushing into the empty heap needs no comparison.
        std::vector<ScheduledEvent>().swap(events);
        Schedule(EventKind::FieldStart, newStart, fieldIdentity + 1);
    }
    // Refers to the entry in policies, through which the caller learns of statusAction2.
    return policy;
}

} // namespace jxo::guest_time
