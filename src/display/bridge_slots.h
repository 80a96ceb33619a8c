#pragma once
// The four texts the local bridge serves as its live state, and the one
// sequence number that tells pollers something changed.
//
// Writers deposit complete, serialised JSON values; the bridge copies them
// verbatim, so nothing here parses or checks them.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvek::display {

/// Which slot, in the order the state answer carries them.
enum class BridgeSlotKey : std::uint8_t { status, feedback, match_info, toast };

/// One slot: absent, or one JSON text, behind its own mutex.
class BridgeSlot {
 public:
  BridgeSlot() = default;
  BridgeSlot(const BridgeSlot&) = delete;
  BridgeSlot& operator=(const BridgeSlot&) = delete;

  /// Stores `text` and raises `seq` by one, under this slot's lock, only when
  /// the stored value changes (absent vs present, or different bytes).
  void set(std::optional<std::string> text, std::atomic<std::uint64_t>& seq);
  /// A copy of the text, or "null" while absent.
  [[nodiscard]] std::string read() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

/// The process-wide slots and their sequence number (0 at start, never
/// lowered while the process lives).
class BridgeSlots {
 public:
  [[nodiscard]] static BridgeSlots& instance();

  void set(BridgeSlotKey key, std::optional<std::string> text);
  [[nodiscard]] std::string read(BridgeSlotKey key) const;
  [[nodiscard]] std::uint64_t seq() const noexcept { return seq_.load(std::memory_order_seq_cst); }

  /// Every slot absent and the sequence back at 0. Only for tests.
  void reset_for_test();

 private:
  [[nodiscard]] BridgeSlot& slot(BridgeSlotKey key) { return slots_[static_cast<std::size_t>(key)]; }
  [[nodiscard]] const BridgeSlot& slot(BridgeSlotKey key) const {
    return slots_[static_cast<std::size_t>(key)];
  }

  std::array<BridgeSlot, 4> slots_;
  std::atomic<std::uint64_t> seq_{0};
};

/// Callable from any thread; absent empties the slot.
void set_bridge_slot(BridgeSlotKey key, std::optional<std::string> text);
[[nodiscard]] std::string read_bridge_slot(BridgeSlotKey key);
/// Empties status, feedback, matchInfo and toast, in this order.
void clear_bridge_slots();

/// The state object: {"seq":N,"status":…,"feedback":…,"matchInfo":…,"toast":…}.
/// The sequence is read before any slot, so a change is never hidden behind
/// an older number: at worst the same texts are seen again under a newer one.
[[nodiscard]] std::string format_bridge_state(const BridgeSlots& slots);

}  // namespace orvek::display
