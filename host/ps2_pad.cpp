#include "ps2_pad.h"

#include <mutex>

namespace {

std::mutex s_backendMutex;
std::shared_ptr<HostPadBackend> s_backend;

} // namespace

PSPadBackend::PSPadBackend() : m_impl(std::make_unique<Impl>()) {}
PSPadBackend::~PSPadBackend() = default;

void PSPadBackend::setExternalBackendForProcess(std::shared_ptr<HostPadBackend> backend)
{
    std::lock_guard<std::mutex> lock(s_backendMutex);
    s_backend = std::move(backend);
}

std::shared_ptr<HostPadBackend> PSPadBackend::externalBackendForProcess()
{
    std::lock_guard<std::mutex> lock(s_backendMutex);
    return s_backend;
}

// The pad model (modes, pressure, actuators) comes with the host pad subsystem; until then the
// snapshot and capabilities are the host back end's, or nothing connected.
HostPadSnapshot PSPadBackend::Impl::getSnapshot(std::uint32_t port)
{
    auto backend = externalBackendForProcess();
    return backend ? backend->snapshot(port) : HostPadSnapshot{};
}

std::uint32_t PSPadBackend::Impl::getCapabilities(std::uint32_t port)
{
    auto backend = externalBackendForProcess();
    return backend ? backend->capabilities(port) : 0;
}
