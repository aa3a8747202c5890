// The VM manager's state: the VM's life-cycle state, the speed target and the running disc, kept
// apart from the settings preparation so that the GS can ask for them alone.
#include "wexlo/VMManager.h"

#include <atomic>
#include <mutex>
#include <string>

namespace
{
	std::atomic<VMState> s_state{VMState::Shutdown};
	std::atomic<float> s_target_speed{1.0f};
	std::atomic<bool> s_target_speed_adjusted{false};

	// The running disc's details. No disc runs in this library, so they stay empty unless a test
	// sets them.
	std::mutex s_info_mutex;
	std::string s_title;
	std::string s_disc_serial;
	u32 s_disc_crc = 0;
} // namespace

VMState VMManager::GetState()
{
	return s_state.load(std::memory_order_acquire);
}

void VMManager::SetState(VMState state)
{
	s_state.store(state, std::memory_order_release);
}

bool VMManager::HasValidVM()
{
	const VMState state = GetState();
	return state >= VMState::Running && state <= VMState::Resetting;
}

std::string VMManager::GetTitle(bool)
{
	std::lock_guard lock(s_info_mutex);
	return s_title;
}

std::string VMManager::GetDiscSerial()
{
	std::lock_guard lock(s_info_mutex);
	return s_disc_serial;
}

u32 VMManager::GetDiscCRC()
{
	std::lock_guard lock(s_info_mutex);
	return s_disc_crc;
}

void VMManager::Internal::SetDiscDetailsForTest(std::string title, std::string serial, u32 crc)
{
	std::lock_guard lock(s_info_mutex);
	s_title = std::move(title);
	s_disc_serial = std::move(serial);
	s_disc_crc = crc;
}

float VMManager::GetTargetSpeed()
{
	return s_target_speed.load(std::memory_order_relaxed);
}

void VMManager::Internal::SetTargetSpeed(float speed)
{
	s_target_speed.store(speed, std::memory_order_relaxed);
}

bool VMManager::IsTargetSpeedAdjustedToHost()
{
	return s_target_speed_adjusted.load(std::memory_order_relaxed);
}

void VMManager::Internal::SetTargetSpeedAdjustedToHost(bool adjusted)
{
	s_target_speed_adjusted.store(adjusted, std::memory_order_relaxed);
}

void VMManager::Internal::VSyncOnCPUThread() {}

bool VMManager::Internal::IsExecutionInterrupted()
{
	return GetState() == VMState::Stopping;
}
