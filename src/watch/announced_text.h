#pragma once
// The last text the loop announced to the page on one channel (the status
// line, the match information), so that a tick announces only a change.
// Read from other threads (the watch_status command reads the status).

#include <string>
#include <string_view>

#include "core/guarded.h"

namespace orvek::watch {

class AnnouncedText {
 public:
  /// Stores `text` when it differs; true when it changed. A damaged slot
  /// counts as changed and stores nothing.
  [[nodiscard]] bool replace_if_changed(std::string_view text) {
    if (text_.is_damaged()) return true;
    return text_.write([&](std::string& current) {
      if (current == text) return false;
      current.assign(text);
      return true;
    });
  }
  [[nodiscard]] std::string text() const { return text_.read(); }
  /// Emptied, also when damaged.
  void clear() { text_.assign({}); }
  void reset_for_test() { text_.reset_for_test(); }
  void poison_for_test() { text_.poison_for_test(); }

 protected:
  AnnouncedText() = default;

 private:
  core::Guarded<std::string> text_;
};

}  // namespace orvek::watch
