// How long operations report progress, show messages and learn that they should stop; and the null
// implementation that only logs and never cancels.
#pragma once

#include "Types.h"

#include <memory>

// The operation holds only this interface and calls it as it goes; every call but the factory and
// the destructor is pure virtual, so an implementation must supply them all, if only as empty
// bodies.
class ProgressCallback
{
public:
	enum class ProgressState : u32
	{
		Normal,
		Indeterminate,
		Paused,
		Error,
	};

	// Virtual because the factory hands out a derived object through a pointer to this base, which
	// deletes it.
	virtual ~ProgressCallback();

	virtual void PushState() = 0;
	virtual void PopState() = 0;

	// Nothing here interrupts an operation: it stops only if it polls this and returns by itself.
	virtual bool IsCancelled() const = 0;
	virtual bool IsCancellable() const = 0;
	virtual void SetCancellable(bool cancellable) = 0;

	virtual void SetTitle(const char* title) = 0;
	virtual void SetStatusText(const char* text) = 0;
	virtual void SetProgressRange(u32 range) = 0;
	virtual void SetProgressValue(u32 value) = 0;
	virtual void IncrementProgressValue() = 0;
	virtual void SetProgressState(ProgressState state) = 0;

	virtual void DisplayError(const char* message) = 0;
	virtual void DisplayWarning(const char* message) = 0;
	virtual void DisplayInformation(const char* message) = 0;
	virtual void DisplayDebugMessage(const char* message) = 0;

	virtual void ModalError(const char* message) = 0;
	// The one message call with an answer. The null implementation returns false, so word the
	// question so that false is the harmless choice when nobody is there to reply.
	virtual bool ModalConfirmation(const char* message) = 0;
	virtual void ModalInformation(const char* message) = 0;

	// The caller owns the object.
	static std::unique_ptr<ProgressCallback> CreateNullProgressCallback();
};

// Logs what it is asked to show, never cancels and declines every question.
class NullProgressCallbacks final : public ProgressCallback
{
public:
	void PushState() override;
	void PopState() override;

	bool IsCancelled() const override;
	bool IsCancellable() const override;
	void SetCancellable(bool cancellable) override;

	void SetTitle(const char* title) override;
	void SetStatusText(const char* text) override;
	void SetProgressRange(u32 range) override;
	void SetProgressValue(u32 value) override;
	void IncrementProgressValue() override;
	void SetProgressState(ProgressState state) override;

	void DisplayError(const char* message) override;
	void DisplayWarning(const char* message) override;
	void DisplayInformation(const char* message) override;
	void DisplayDebugMessage(const char* message) override;

	void ModalError(const char* message) override;
	bool ModalConfirmation(const char* message) override;
	void ModalInformation(const char* message) override;
};
