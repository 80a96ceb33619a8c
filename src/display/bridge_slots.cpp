/*
 * Keeps the four live texts with their shared change counter and joins them into the state object.
 * A write through the free functions reaches the process-wide instance and then one slot, whose
 * own mutex guards just that text. No lock spans all four, so a state answer can mix texts from
 * different moments.
 */
#include "display/bridge_slots.h"

#include <utility>

namespace orvek::display {

void BridgeSlot::set(std::optional<std::string> text, std::atomic<std::uint64_t>& seq) {
  std::lock_guard lock(mutex_);
  if (text_ == text) return;
  text_ = std::move(text);
  // Raised while the slot is still locked, so a reader that saw the new text
  // can never later read a number older than the change.
  seq.fetch_add(1, std::memory_order_seq_cst);
}

std::string BridgeSlot::read() const {
  std::lock_guard lock(mutex_);
  // Absence still has to yield a JSON value, because format_bridge_state pastes the result
  // straight after a key.
  return text_ ? *text_ : std::string("null");
}

BridgeSlots& BridgeSlots::instance() {
  static BridgeSlots slots;
  return slots;
}

void BridgeSlots::set(BridgeSlotKey key, std::optional<std::string> text) {
  slot(key).set(std::move(text), seq_);
}

std::string BridgeSlots::read(BridgeSlotKey key) const { return slot(key).read(); }

void BridgeSlots::reset_for_test() {
  for (auto& s : slots_) s.set(std::nullopt, seq_);
  // Emptying a filled slot raises the counter, so the zero must be stored after the loop.
  seq_.store(0, std::memory_order_seq_cst);
}

void set_bridge_slot(BridgeSlotKey key, std::optional<std::string> text) {
  BridgeSlots::instance().set(key, std::move(text));
}

std::string read_bridge_slot(BridgeSlotKey key) { return BridgeSlots::instance().read(key); }

void clear_bridge_slots() {
  for (const auto key :
       {BridgeSlotKey::status, BridgeSlotKey::feedback, BridgeSlotKey::match_info, BridgeSlotKey::toast}) {
    set_bridge_slot(key, std::nullopt);
  }
}

std::string format_bridge_state(const BridgeSlots& slots) {
  // With the counter at 7, a toast set during the reads may already appear under 7; the next poll
  // then carries it under 8.
  const std::uint64_t seq = slots.seq();
  std::string out = "{\"seq\":" + std::to_string(seq);
  out += ",\"status\":" + slots.read(BridgeSlotKey::status);
  out += ",\"feedback\":" + slots.read(BridgeSlotKey::feedback);
  out += ",\"matchInfo\":" + slots.read(BridgeSlotKey::match_info);
  out += ",\"toast\":" + slots.read(BridgeSlotKey::toast);
  out += '}';
  return out;
}

}  // namespace orvek::display
