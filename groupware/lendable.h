// One object for the process that a call borrows for its whole length, so
// that what it holds (strings with their storage) serves call after call.
// A call that finds it lent (one made while another is under way, from a
// message handled inside an outgoing COM call, or from another thread)
// goes without it and makes its own. Lent with an atomic flag, not a lock,
// and not thread_local: MinGW emulates that with a lookup under a lock at
// every access, which cost more than the allocations it saved.
#pragma once

#include <atomic>

namespace quenlow::gw {

template <class T>
class Lendable {
 public:
  class Lease {
   public:
    explicit Lease(Lendable* from) : from_(from) {}
    ~Lease() {
      if (from_) from_->lent_.store(false, std::memory_order_release);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Null when the object was already lent.
    T* get() const { return from_ ? &from_->object_ : nullptr; }

   private:
    Lendable* from_;
  };

  Lease TryLend() {
    return Lease(lent_.exchange(true, std::memory_order_acquire) ? nullptr : this);
  }

 private:
  T object_{};
  std::atomic<bool> lent_{false};
};

}  // namespace quenlow::gw
