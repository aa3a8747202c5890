// The RPC lease: an RPC routine names the guest bytes and keys it will change as ranges of one resource
// space and waits, on guest time, until no granted lease overlaps them. Waiters are granted in the
// scheduler's order, so a run replays the same way whatever the host's timing.
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

// The lists are touched by the holder of the baton; this lock also orders the unwinding of a thread
// that the stop released against the holder.
std::mutex s_leaseListMutex;

bool anyOverlap(const std::vector<Gate3RpcRange>& a, const std::vector<Gate3RpcRange>& b)
{
    for (const Gate3RpcRange& x : a)
        for (const Gate3RpcRange& y : b)
            if (x.overlaps(y))
                return true;
    return false;
}

bool overlapsActiveLocked(const Gate3RpcLease& lease)
{
    for (const Gate3RpcLease* active : g_rpc_active_leases)
        if (active != &lease && anyOverlap(active->ranges(), lease.ranges()))
            return true;
    return false;
}

void eraseEvery(std::vector<Gate3RpcLease*>& list, const Gate3RpcLease* lease)
{
    list.erase(std::remove(list.begin(), list.end(), lease), list.end());
}

} // namespace

Gate3RpcRange gate3RpcObjectRange(std::uint32_t address, std::uint64_t size)
{
    std::uint64_t regionBegin = 0;
    std::uint64_t regionEnd = kGate3RpcRdramEnd;
    std::uint64_t begin = 0;
    if (ps2_map::inScratchpadWindow(address)) {
        regionBegin = kGate3RpcScratchpadBegin;
        regionEnd = kGate3RpcScratchpadEnd;
        begin = kGate3RpcScratchpadBegin + (address & (ps2_map::kScratchpadSize - 1));
    } else if ((address & 0x40000000u) == 0) {
        begin = address & ps2_map::kRdramMask;
    }
    if (size > regionEnd - begin)
        return {regionBegin, regionEnd};
    return {begin, begin + size};
}

Gate3RpcLease::Gate3RpcLease(PS2Runtime* runtime) : m_runtime(runtime), m_threadId(g_currentThreadId) {}

Gate3RpcLease::~Gate3RpcLease()
{
    if (m_client != 0) {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        const auto found = g_rpc_clients.find(m_client);
        if (found != g_rpc_clients.end())
            found->second.busy = false;
    }
    release();
}

bool Gate3RpcLease::acquire(R5900Context* ctx, const RangeFunction& rangesOf)
{
    for (;;) {
        m_ranges = rangesOf();
        {
            std::lock_guard<std::mutex> lock(s_leaseListMutex);
            bool conflict = false;
            if (!g_rpc_active_leases.empty() && !m_ranges.empty()) {
                for (const Gate3RpcLease* active : g_rpc_active_leases) {
                    if (active->m_threadId != m_threadId || active->m_ranges.empty())
                        continue;
                    if (anyOverlap(active->m_ranges, m_ranges)) {
                        std::ostringstream line;
                        line << "[gate3-rpc] overlapping reentry rejected: guest=" << m_threadId
                             << ", policy=KE_RELEASE_WAIT; equivalence unqualified\n";
                        std::cerr << line.str();
                        return false;
                    }
                }
                conflict = overlapsActiveLocked(*this);
            }
            if (!conflict) {
                m_held = true;
                g_rpc_active_leases.push_back(this);
                return true;
            }
        }

        // Wait in the scheduler, as any kernel wait does, until a release grants this lease.
        m_wait = ps2_syscalls::gate3Wait(ctx, m_runtime, ps2_kernel::kWaitRpcLease, 0);
        {
            std::lock_guard<std::mutex> lock(s_leaseListMutex);
            g_rpc_waiting_leases.push_back(this);
        }
        jxo::guest_time::gate3Park(m_wait, m_runtime);
        if (m_wait->result != 0)
            return false;
        // The grant was made for the ranges of the time of the wait; guest memory may have changed
        // since (a chain grew), and then the lease competes again.
        if (rangesOf() == m_ranges && m_held)
            return true;
        release();
    }
}

void Gate3RpcLease::release()
{
    std::lock_guard<std::mutex> lock(s_leaseListMutex);
    eraseEvery(g_rpc_waiting_leases, this);
    eraseEvery(g_rpc_active_leases, this);
    m_held = false;
    if (g_rpc_waiting_leases.empty() || !m_runtime)
        return;

    jxo::guest_time::Scheduler& scheduler = m_runtime->scheduler;
    std::stable_sort(
        g_rpc_waiting_leases.begin(), g_rpc_waiting_leases.end(),
        [&](const Gate3RpcLease* a, const Gate3RpcLease* b) { return scheduler.precedes(a->m_wait, b->m_wait); });
    for (Gate3RpcLease* waiting : g_rpc_waiting_leases) {
        if (!waiting->m_wait || waiting->m_wait->done.load(std::memory_order_acquire))
            continue;
        if (overlapsActiveLocked(*waiting))
            continue;
        if (!scheduler.resolve(waiting->m_wait, 0, 0))
            continue;
        waiting->m_held = true;
        g_rpc_active_leases.push_back(waiting);
        if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(waiting->m_threadId)) {
            std::lock_guard<std::mutex> entry(info->mutex);
            info->status = info->suspendCount != 0 ? ps2_kernel::kThreadSuspend : ps2_kernel::kThreadReady;
            info->waitType = ps2_kernel::kWaitNone;
            info->waitId = 0;
        }
    }
    g_rpc_waiting_leases.erase(std::remove_if(g_rpc_waiting_leases.begin(), g_rpc_waiting_leases.end(),
                                              [](const Gate3RpcLease* lease) {
                                                  return !lease->m_wait
                                                         || lease->m_wait->done.load(std::memory_order_acquire);
                                              }),
                               g_rpc_waiting_leases.end());
}
