// A lock-free queue for many producers and one consumer: the internal servers' replies and the socket
// adapter's received frames are queued on the threads that make them and taken on the one that
// delivers them.
#pragma once

#include "common/Console.h"

#include <atomic>
#include <thread>
#include <utility>

template <typename T>
class SimpleQueue
{
	// The tail node is always an empty one: a producer claims it by swapping in a fresh tail, fills it
	// and only then marks it ready, so the consumer never sees a half-written node.
	struct Node
	{
		std::atomic<bool> ready{false};
		Node* next = nullptr;
		T value{};
	};

	std::atomic<Node*> tail;
	Node* head;

public:
	SimpleQueue()
		: tail(new Node())
		, head(tail.load(std::memory_order_relaxed))
	{
	}
	SimpleQueue(const SimpleQueue&) = delete;
	SimpleQueue& operator=(const SimpleQueue&) = delete;

	// Any thread.
	void Enqueue(T entry)
	{
		Node* const fresh = new Node();
		Node* const claimed = tail.exchange(fresh, std::memory_order_acq_rel);
		claimed->value = std::move(entry);
		claimed->next = fresh;
		claimed->ready.store(true, std::memory_order_release);
	}

	// The consumer only. False when nothing is ready, which includes an entry still being enqueued.
	bool Dequeue(T* entry)
	{
		if (!head->ready.load(std::memory_order_acquire))
			return false;
		*entry = std::move(head->value);
		Node* const old = head;
		head = head->next;
		delete old;
		return true;
	}

	// The consumer only. False while an entry is queued or being enqueued.
	bool IsEmpty() const { return head == tail.load(std::memory_order_acquire); }

	// Entries left are dropped as they are (an owner of pointers takes them out first).
	~SimpleQueue()
	{
		if (!IsEmpty())
		{
			Console.Error("DEV9: Queue not empty");
			while (!IsEmpty())
			{
				while (!head->ready.load(std::memory_order_acquire))
					std::this_thread::yield();
				Node* const old = head;
				head = head->next;
				delete old;
			}
		}
		delete head;
	}
};
