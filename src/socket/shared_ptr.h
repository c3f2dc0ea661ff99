// A reference-counted owner with a separate control block, for one object shared by copies.
//
// The count lives in the control block (shared_counter), not in the owned object, and is a plain
// integer: an owner and all its copies belong to one thread.
#ifndef QUORVEL_SOCKET_SHARED_PTR_H
#define QUORVEL_SOCKET_SHARED_PTR_H

#include <cstdint>

namespace quorvel {

template <class T>
class shared_ptr {
public:
    // The control block: the owned object and the number of owners. Destroying it destroys the
    // object.
    class shared_counter {
    public:
        explicit shared_counter(T* owned)
            : object(owned) {}
        virtual ~shared_counter() {
            if (object != nullptr) {
                delete object;
                object = nullptr;
            }
        }
        shared_counter(const shared_counter&) = delete;
        shared_counter& operator=(const shared_counter&) = delete;

        T* object;
        std::int32_t count = 1;
    };

    shared_ptr() = default;

    // Takes ownership of `object` (a fresh block with count 1); null gives an empty pointer. If
    // the block cannot be allocated, the object is destroyed before the exception leaves.
    explicit shared_ptr(T* object) {
        if (object == nullptr)
            return;
        try {
            counter = new shared_counter(object);
        } catch (...) {
            delete object;
            throw;
        }
    }

    shared_ptr(const shared_ptr& other)
        : counter(other.counter) {
        if (counter != nullptr)
            ++counter->count;
    }

    // Lets go of the block held so far, then shares the other's; sharing one block already is
    // a no-op (so self-assignment cannot free it).
    shared_ptr& operator=(const shared_ptr& other) {
        if (counter == other.counter)
            return *this;
        release();
        counter = other.counter;
        if (counter != nullptr)
            ++counter->count;
        return *this;
    }

    virtual ~shared_ptr() { release(); }

    // Counts the block down, destroying it with its object when this was the last owner.
    void release() {
        if (counter == nullptr)
            return;
        if (--counter->count == 0)
            delete counter;
        counter = nullptr;
    }

    T* get() const { return counter != nullptr ? counter->object : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

    // Owners of the block; 0 when empty.
    std::int32_t use_count() const { return counter != nullptr ? counter->count : 0; }

    shared_counter* counter = nullptr;
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_SHARED_PTR_H
