#include "menu.h"

#include <cstdio>

namespace quorel::menu {

Menu::Menu(std::filesystem::path settings, std::filesystem::path defaults)
    : m_settings(std::move(settings)), m_defaults(std::move(defaults))
{
}

void Menu::open()
{
    if (!available.load(std::memory_order_acquire))
        return;
    bool expected = false;
    if (isOpen.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        std::fprintf(stderr, "[quorel-menu] open\n");
}

void Menu::close()
{
    if (isOpen.exchange(false, std::memory_order_acq_rel))
        std::fprintf(stderr, "[quorel-menu] closed\n");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputs.clear();
}

void Menu::post(const Input& input)
{
    if (!isOpen.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_inputs.size() >= kQueueLimit)
        m_inputs.pop_front();
    m_inputs.push_back(input);
}

void Menu::fullscreenChanged(bool fullscreen, bool) { m_fullscreen.store(fullscreen, std::memory_order_release); }

std::vector<Input> Menu::takeInputs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Input> out(m_inputs.begin(), m_inputs.end());
    m_inputs.clear();
    return out;
}

void Menu::frameCallback(void* user, const JxoWexloGsBridgeUi* ui)
{
    auto* menu = static_cast<Menu*>(user);
    if (!menu || !ui || ui->size < JXO_WEXLO_GS_BRIDGE_UI_SIZE)
        return;
    menu->m_frames.fetch_add(1, std::memory_order_acq_rel);
}

} // namespace quorel::menu
