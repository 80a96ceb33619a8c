#pragma once
// What only the page knows and the AI requests carry: the match context the
// player gave and the text about the player's habits. One process-wide
// record each, behind its own lock, held only while a record is copied in
// or out; a handler takes one of them at a time.
//
// The limits bound what a page can make the back end keep and send: at most
// 17 texts of 256 bytes of match context and 32768 bytes of pattern text.

#include <cstddef>
#include <string>
#include <vector>

#include "app/command_handlers.h"
#include "app/neighbours.h"
#include "coach/vision_facts.h"
#include "core/guarded.h"

namespace orvek::commands {

inline constexpr std::size_t kContextTextLimit = 256;
inline constexpr std::size_t kEnemyCompLimit = 12;
inline constexpr std::size_t kPatternContextLimit = 32'768;

/// The match context of update_match_context, as the AI requests read it.
using UiMatchContext = coach::UiMatchContext;

/// The record the page's arguments make: every text cut to 256 bytes on a
/// character boundary, absent mode and side empty, the first 12 enemies.
[[nodiscard]] UiMatchContext cut_match_context(const app::MatchContextArgs& args);

/// "map=… agent=… rank=… mode=… side=… enemies=[\"a\", \"b\"]".
[[nodiscard]] std::string match_context_log_text(const UiMatchContext& context);

class ContextStores final : public app::CommandContexts {
 public:
  /// update_match_context: "Match context updated", or "Failed to update
  /// match context" while the record's lock is damaged (record unchanged).
  app::CommandReply update_match_context(const app::MatchContextArgs& args);
  /// update_pattern_context: "Pattern context updated"; a text over 32768
  /// bytes is refused whole and the stored one kept.
  app::CommandReply update_pattern_context(std::string context);

  /// clone_ui_match_context: a copy; the empty record while the lock is damaged.
  [[nodiscard]] UiMatchContext clone_ui_match_context() const { return match_.read(); }
  /// A copy of the pattern text; empty while its lock is damaged.
  [[nodiscard]] std::string clone_pattern_context() const { return pattern_.read(); }

  /// Sign-out.
  void clear_match_context() override { match_.assign({}); }
  void clear_pattern_context() override { pattern_.assign({}); }

  void reset_for_test();
  void poison_match_for_test() { match_.poison_for_test(); }
  void poison_pattern_for_test() { pattern_.poison_for_test(); }

 private:
  core::Guarded<UiMatchContext> match_;
  core::Guarded<std::string> pattern_;
};

/// The process-wide records.
[[nodiscard]] ContextStores& context_stores();

}  // namespace orvek::commands
