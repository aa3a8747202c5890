// Owning references to platform objects and the autorelease-pool scope every entry point that makes
// platform objects runs in. Metal objects are counted by their own retain and release; objects of the
// object runtime (the host's view and layer) by the runtime's calls, which the program exports.
#pragma once

#include "platform/metal/Metal.h"

#include <type_traits>
#include <utility>

namespace GSMTL
{
	// The object runtime's counting and pool calls, found in the process once; null when the program
	// does not export them (nothing is then counted or pooled).
	struct ObjCRuntime
	{
		objc_object* (*retain)(objc_object*) = nullptr;
		void (*release)(objc_object*) = nullptr;
		void* (*pool_push)() = nullptr;
		void (*pool_pop)(void*) = nullptr;
		objc_class* (*get_class)(const char*) = nullptr;
		const objc_selector* (*register_name)(const char*) = nullptr;
		void* msg_send = nullptr;
		void (*dispatch_sync_f)(void* queue, void* context, void (*work)(void*)) = nullptr;
		void* (*main_queue)() = nullptr;
	};
	const ObjCRuntime& GetObjCRuntime();

	// Sends a message to an object of the object runtime (nil, or no runtime, answers zero).
	template <typename R, typename... Args>
	R Send(const void* receiver, const char* selector, Args... args)
	{
		const ObjCRuntime& rt = GetObjCRuntime();
		if (!receiver || !rt.msg_send)
			return R();
		using Fn = R (*)(const void*, const objc_selector*, Args...);
		return reinterpret_cast<Fn>(rt.msg_send)(receiver, rt.register_name(selector), args...);
	}
	// The same to a class, by name.
	template <typename R, typename... Args>
	R SendClass(const char* cls, const char* selector, Args... args)
	{
		const ObjCRuntime& rt = GetObjCRuntime();
		return rt.get_class ? Send<R>(rt.get_class(cls), selector, args...) : R();
	}
	// Runs `fn` on the main thread: at once there, else through the main queue, waiting for it.
	void RunOnMainThread(void (*fn)(void*), void* context);

	inline void Retain(objc_object* o)
	{
		if (o && GetObjCRuntime().retain)
			GetObjCRuntime().retain(o);
	}
	inline void Release(objc_object* o)
	{
		if (o && GetObjCRuntime().release)
			GetObjCRuntime().release(o);
	}
} // namespace GSMTL

// Holds one reference: a copy retains, destruction and reassignment release.
template <typename T>
class MRCOwned
{
	static_assert(std::is_pointer_v<T>);
	using Pointee = std::remove_pointer_t<T>;

public:
	MRCOwned() = default;
	MRCOwned(std::nullptr_t) {}
	MRCOwned(const MRCOwned& other)
		: m_ptr(other.m_ptr)
	{
		RetainIt(m_ptr);
	}
	MRCOwned(MRCOwned&& other) noexcept
		: m_ptr(std::exchange(other.m_ptr, nullptr))
	{
	}
	~MRCOwned() { ReleaseIt(m_ptr); }

	MRCOwned& operator=(const MRCOwned& other)
	{
		RetainIt(other.m_ptr);
		ReleaseIt(m_ptr);
		m_ptr = other.m_ptr;
		return *this;
	}
	MRCOwned& operator=(MRCOwned&& other) noexcept
	{
		if (this != &other)
		{
			ReleaseIt(m_ptr);
			m_ptr = std::exchange(other.m_ptr, nullptr);
		}
		return *this;
	}
	MRCOwned& operator=(std::nullptr_t)
	{
		Reset();
		return *this;
	}

	// Takes over a reference the caller owns (new..., Create..., Copy...).
	static MRCOwned Transfer(T ptr)
	{
		MRCOwned r;
		r.m_ptr = ptr;
		return r;
	}
	// Adds a reference of its own to a borrowed (autoreleased) object.
	static MRCOwned Retain(T ptr)
	{
		RetainIt(ptr);
		return Transfer(ptr);
	}

	void Reset()
	{
		ReleaseIt(m_ptr);
		m_ptr = nullptr;
	}
	T Get() const { return m_ptr; }
	operator T() const { return m_ptr; }
	T operator->() const { return m_ptr; }
	explicit operator bool() const { return m_ptr != nullptr; }

private:
	static void RetainIt(T p)
	{
		if (!p)
			return;
		if constexpr (std::is_base_of_v<NSObject, Pointee>)
			p->retain();
		else
			GSMTL::Retain(reinterpret_cast<objc_object*>(p));
	}
	static void ReleaseIt(T p)
	{
		if (!p)
			return;
		if constexpr (std::is_base_of_v<NSObject, Pointee>)
			p->release();
		else
			GSMTL::Release(reinterpret_cast<objc_object*>(p));
	}

	T m_ptr = nullptr;
};

template <typename T>
MRCOwned<T> MRCTransfer(T ptr)
{
	return MRCOwned<T>::Transfer(ptr);
}
template <typename T>
MRCOwned<T> MRCRetain(T ptr)
{
	return MRCOwned<T>::Retain(ptr);
}

// An autorelease pool for the scope: what the scope autoreleased is released when it ends.
class MRCAutoreleasePool
{
public:
	MRCAutoreleasePool()
		: m_pool(GSMTL::GetObjCRuntime().pool_push ? GSMTL::GetObjCRuntime().pool_push() : nullptr)
	{
	}
	~MRCAutoreleasePool()
	{
		if (m_pool)
			GSMTL::GetObjCRuntime().pool_pop(m_pool);
	}
	MRCAutoreleasePool(const MRCAutoreleasePool&) = delete;
	MRCAutoreleasePool& operator=(const MRCAutoreleasePool&) = delete;

private:
	void* m_pool;
};
