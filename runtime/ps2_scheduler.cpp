// Only the scheduler's life is here so far: registering contexts and stopping. Taking and giving the
// baton, waits and their resolution come with the scheduler itself.
#include "ps2_scheduler.h"

namespace jxo::guest_time {

bool Scheduler::start(std::int32_t id, std::int32_t priority)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    generation.fetch_add(1);
    quiet_generation.fetch_add(1);
    if (m_stopped)
        return false;
    Context& context = m_contexts[id];
    context.priority = priority;
    context.sequence = ++m_sequenceCounter;
    context.live = true;
    m_changed.notify_all();
    return true;
}

void Scheduler::stop(std::int32_t result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    generation.fetch_add(1);
    quiet_generation.fetch_add(1);
    m_stopped = true;
    m_stopResult = result;
    m_changed.notify_all();
}

bool Scheduler::stopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

std::int32_t Scheduler::stopResult() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopResult;
}

bool Scheduler::hasLiveContext(std::int32_t id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_contexts.find(id);
    return it != m_contexts.end() && it->second.live;
}

} // namespace jxo::guest_time
