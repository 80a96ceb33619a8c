/*
 * Takes the match context and pattern text from the page, bounds them, and puts them into the
 * guarded records that the AI requests copy from. The two limits act differently: match texts are
 * shortened and accepted, while an oversized pattern text is refused whole. Both updates check for
 * a damaged lock before they log or store, so a success line is not written for a refused update.
 */
#include "commands/context_stores.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace orvek::commands {

namespace {

std::string cut(std::string_view text) { return std::string(core::cut_utf8(text, kContextTextLimit)); }

}  // namespace

UiMatchContext cut_match_context(const app::MatchContextArgs& args) {
  UiMatchContext context;
  context.map = cut(args.map);
  context.agent = cut(args.agent);
  context.rank = cut(args.rank);
  context.mode = cut(args.mode.value_or(""));
  context.side = cut(args.side.value_or(""));
  // Surplus enemies are dropped from the end without an error: of 15 names the first 12 are kept,
  // of 3 all 3.
  const std::size_t kept = std::min(args.enemy_comp.size(), kEnemyCompLimit);
  context.enemy_comp.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) context.enemy_comp.push_back(cut(args.enemy_comp[i]));
  return context;
}

// Every text is the page's, so each is written as a JSON string: a line
// break or a quote in it cannot end the line or fake another one.
std::string log_quoted(std::string_view text) { return core::dump_json(core::Json(std::string(text))); }

// Enemies are joined by hand, with the separator before every entry but the first: none gives [],
// two give ["a", "b"].
std::string match_context_log_text(const UiMatchContext& context) {
  std::string enemies = "[";
  for (std::size_t i = 0; i < context.enemy_comp.size(); ++i) {
    if (i > 0) enemies += ", ";
    enemies += log_quoted(context.enemy_comp[i]);
  }
  enemies += "]";
  return fmt::format("map={} agent={} rank={} mode={} side={} enemies={}", log_quoted(context.map), log_quoted(context.agent),
                     log_quoted(context.rank), log_quoted(context.mode), log_quoted(context.side), enemies);
}

app::CommandReply ContextStores::update_match_context(const app::MatchContextArgs& args) {
  UiMatchContext context = cut_match_context(args);
  // Only the UI thread writes the record, so a damage seen here is still
  // there when the write below would begin.
  if (match_.is_damaged()) return fail("match_context_failed", "Failed to update match context");
  // Logged before the move below, which leaves `context` unfit to read.
  log::info("match-ctx", "{}", match_context_log_text(context));
  match_.assign(std::move(context));
  return core::Json("Match context updated");
}

app::CommandReply ContextStores::update_pattern_context(std::string context) {
  // The limit itself is allowed: 32768 bytes pass, 32769 are refused. The check comes before the
  // store is touched, so the earlier text stays.
  if (context.size() > kPatternContextLimit) {
    log::warn("ipc", "update_pattern_context rejected (size={} > {})", context.size(), kPatternContextLimit);
    return fail("pattern_context_too_large", "Pattern context too large (max 32768 bytes)");
  }
  if (pattern_.is_damaged()) return fail("pattern_context_failed", "Failed to update pattern context");
  // The size is taken now because the string is moved away before the log line needs it.
  const std::size_t bytes = context.size();
  pattern_.assign(std::move(context));
  // An empty text is a valid update that clears the record, not an error.
  if (bytes == 0) {
    log::info("pattern", "context cleared (0 chars — normal at boot or after sign-out)");
  } else {
    log::info("pattern", "context updated ({} chars)", bytes);
  }
  return core::Json("Pattern context updated");
}

void ContextStores::reset_for_test() {
  match_.reset_for_test();
  pattern_.reset_for_test();
}

// Built on the first call and shared from then on; the language makes that first construction
// thread-safe.
ContextStores& context_stores() {
  static ContextStores stores;
  return stores;
}

}  // namespace orvek::commands
