/*
 * Implements the callback for operations that have nowhere to show progress: the state, title and
 * range calls do nothing, the messages go to the console log, and both cancellation queries answer
 * false. ModalConfirmation logs its question and returns false without waiting, so a caller must
 * be able to go on from a refusal.
 */
#include "ProgressCallback.h"

#include "Console.h"

ProgressCallback::~ProgressCallback() = default;

std::unique_ptr<ProgressCallback> ProgressCallback::CreateNullProgressCallback()
{
	return std::make_unique<NullProgressCallbacks>();
}

void NullProgressCallbacks::PushState() {}
void NullProgressCallbacks::PopState() {}

bool NullProgressCallbacks::IsCancelled() const
{
	return false;
}

bool NullProgressCallbacks::IsCancellable() const
{
	return false;
}

// The request is dropped, so IsCancellable keeps answering false afterwards.
void NullProgressCallbacks::SetCancellable(bool) {}
void NullProgressCallbacks::SetTitle(const char*) {}
void NullProgressCallbacks::SetStatusText(const char*) {}
void NullProgressCallbacks::SetProgressRange(u32) {}
void NullProgressCallbacks::SetProgressValue(u32) {}
void NullProgressCallbacks::IncrementProgressValue() {}
void NullProgressCallbacks::SetProgressState(ProgressState) {}

// The texts go through "%s" so that a '%' in them is printed, not interpreted.
void NullProgressCallbacks::DisplayError(const char* message)
{
	Console.Error("%s", message);
}

void NullProgressCallbacks::DisplayWarning(const char* message)
{
	Console.Warning("%s", message);
}

void NullProgressCallbacks::DisplayInformation(const char* message)
{
	Console.WriteLn("%s", message);
}

void NullProgressCallbacks::DisplayDebugMessage(const char* message)
{
	// Debug messages go to DevCon, not to the Console that takes the other messages.
	DevCon.WriteLn("%s", message);
}

void NullProgressCallbacks::ModalError(const char* message)
{
	Console.Error("%s", message);
}

bool NullProgressCallbacks::ModalConfirmation(const char* message)
{
	Console.WriteLn("%s", message);
	return false;
}

void NullProgressCallbacks::ModalInformation(const char* message)
{
	Console.WriteLn("%s", message);
}
