#pragma once
// The match context the web UI pushes (map, agent, rank, mode, side, enemy
// composition): one process-wide record behind its own lock, copied whole by
// whoever needs it. A damaged lock reads as an empty context.

#include <string>
#include <vector>

#include "core/guarded.h"

namespace orvek::watch {

struct UiMatchContext {
  std::string map;
  std::string agent;
  std::string rank;
  std::string mode;
  std::string side;
  std::vector<std::string> enemy_comp;
  friend bool operator==(const UiMatchContext&, const UiMatchContext&) = default;
};

class UiMatchContextSlot {
 public:
  [[nodiscard]] static UiMatchContextSlot& instance();
  void store(UiMatchContext context) { context_.assign(std::move(context)); }
  void clear() { context_.assign({}); }
  [[nodiscard]] UiMatchContext copy() const { return context_.read(); }
  void reset_for_test() { context_.reset_for_test(); }
  void poison_for_test() { context_.poison_for_test(); }

 private:
  UiMatchContextSlot() = default;
  core::Guarded<UiMatchContext> context_;
};

/// A deep copy of the UI's context; empty while its lock is damaged.
[[nodiscard]] inline UiMatchContext clone_ui_match_context() { return UiMatchContextSlot::instance().copy(); }

}  // namespace orvek::watch
