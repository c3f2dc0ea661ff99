// One slot of the system's thread-local storage (TlsAlloc) holds each thread's record. The slot is
// taken when the module is attached to the process (its static objects are made then, in a DLL
// at DLL_PROCESS_ATTACH) and given back when it is detached. A record is made from the process
// heap at its thread's first failure, freed at DLL_THREAD_DETACH when its thread ends, and every
// record still held is freed when the module is unloaded: nothing is left behind, and an
// allocation that fails only loses that reason (the thread reads "Out of memory").
#include "host/thread_record.h"

#include <windows.h>

namespace quorvel::last_error {

namespace {

// A record and its place in the list of every record made, so that the unload can free the
// records of threads that are still running (their slots cannot be read from another thread).
struct kept_record {
    record_of_thread record;
    kept_record* previous;
    kept_record* next;
};

// What a slot holds for a thread whose record could not be made: not a record, only a mark.
char lost_mark;
void* const lost = &lost_mark;

// The slot, and the list of records. The list's lock is taken only when a thread makes its record
// and when a thread with a record ends, never when a reason is written or read.
class record_slot {
public:
    record_slot() noexcept
        : index_(::TlsAlloc()) {}
    ~record_slot() {
        kept_record* each = first_;
        first_ = nullptr;
        while (each != nullptr) {
            kept_record* const following = each->next;
            ::HeapFree(::GetProcessHeap(), 0, each);
            each = following;
        }
        if (index_ != TLS_OUT_OF_INDEXES)
            ::TlsFree(index_);
    }
    record_slot(const record_slot&) = delete;
    record_slot& operator=(const record_slot&) = delete;

    bool usable() const noexcept { return index_ != TLS_OUT_OF_INDEXES; }

    // TlsGetValue sets the thread's last error; the host's own is left as it was.
    void* value() const noexcept {
        const DWORD host_error = ::GetLastError();
        void* const held = ::TlsGetValue(index_);
        ::SetLastError(host_error);
        return held;
    }
    void set(void* held) noexcept { ::TlsSetValue(index_, held); }

    kept_record* make() noexcept {
        auto* made =
            static_cast<kept_record*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(kept_record)));
        if (made == nullptr)
            return nullptr;
        made->record = no_record;
        made->previous = nullptr;
        ::AcquireSRWLockExclusive(&lock_);
        made->next = first_;
        if (first_ != nullptr)
            first_->previous = made;
        first_ = made;
        ::ReleaseSRWLockExclusive(&lock_);
        return made;
    }

    void free(kept_record* ending) noexcept {
        ::AcquireSRWLockExclusive(&lock_);
        if (ending->previous != nullptr)
            ending->previous->next = ending->next;
        else
            first_ = ending->next;
        if (ending->next != nullptr)
            ending->next->previous = ending->previous;
        ::ReleaseSRWLockExclusive(&lock_);
        ::HeapFree(::GetProcessHeap(), 0, ending);
    }

private:
    DWORD index_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    kept_record* first_ = nullptr;
};

record_slot slot;

} // namespace

record_of_thread* writable_record(bool needed) noexcept {
    if (!slot.usable())
        return nullptr;
    void* const held = slot.value();
    if (held != nullptr && held != lost)
        return &static_cast<kept_record*>(held)->record;
    if (!needed) {
        slot.set(nullptr);
        return nullptr;
    }
    kept_record* const made = slot.make();
    slot.set(made != nullptr ? static_cast<void*>(made) : lost);
    return made != nullptr ? &made->record : nullptr;
}

const record_of_thread& readable_record() noexcept {
    if (!slot.usable())
        return lost_record;
    void* const held = slot.value();
    if (held == nullptr)
        return no_record;
    if (held == lost)
        return lost_record;
    return static_cast<const kept_record*>(held)->record;
}

void end_thread_record() noexcept {
    if (!slot.usable())
        return;
    void* const held = slot.value();
    slot.set(nullptr);
    if (held != nullptr && held != lost)
        slot.free(static_cast<kept_record*>(held));
}

} // namespace quorvel::last_error
