#pragma once
// A shared record behind its own lock.
//
// The system's rule for a lock left damaged by a failed writer is that it
// reads as empty and callers go on. A writer that throws therefore marks the
// record damaged: reads return T{} until a later write succeeds, which starts
// again from T{} (what was there may be half-written) and clears the mark.
//
// Readers get copies, so nobody holds the lock while emitting, sleeping or
// doing I/O.

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace orvek::core {

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  /// A copy of the record, or T{} while it is damaged.
  [[nodiscard]] T read() const {
    auto lock = read_lock();
    if (damaged_) return T{};
    return value_;
  }

  /// Runs `fn(const T&)` under the lock (on T{} while damaged) and returns its result.
  template <typename Fn>
  decltype(auto) inspect(Fn&& fn) const {
    auto lock = read_lock();
    if (damaged_) {
      const T empty{};
      return std::forward<Fn>(fn)(empty);
    }
    return std::forward<Fn>(fn)(value_);
  }

  /// Runs `fn(T&)` under the lock and returns its result. If `fn` throws, the
  /// record is marked damaged and the exception goes on to the caller.
  template <typename Fn>
  decltype(auto) write(Fn&& fn) {
    std::unique_lock lock(mutex_);
    if (damaged_) {
      value_ = T{};
      damaged_ = false;
    }
    try {
      return std::forward<Fn>(fn)(value_);
    } catch (...) {
      damaged_ = true;
      throw;
    }
  }

  void assign(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
    damaged_ = false;
  }

  /// Swaps the record out for T{} and returns what it held (T{} while damaged).
  [[nodiscard]] T take() {
    std::unique_lock lock(mutex_);
    T out = damaged_ ? T{} : std::move(value_);
    value_ = T{};
    damaged_ = false;
    return out;
  }

  [[nodiscard]] bool is_damaged() const {
    auto lock = read_lock();
    return damaged_;
  }

  /// Puts the record in the state a failed writer leaves behind.
  void poison_for_test() {
    std::unique_lock lock(mutex_);
    damaged_ = true;
  }

  void reset_for_test() { assign(T{}); }

 private:
  auto read_lock() const {
    if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
      return std::shared_lock(mutex_);
    } else {
      return std::unique_lock(mutex_);
    }
  }

  mutable Mutex mutex_;
  T value_{};
  bool damaged_ = false;
};

/// The reader-writer form: many readers at once, one writer.
template <typename T>
using SharedGuarded = Guarded<T, std::shared_mutex>;

}  // namespace orvek::core
