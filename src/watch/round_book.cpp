/*
 * Holds the process-wide round marks and their resets; the match reset spares the dispatch
 * counter, so an id from an earlier match is not handed out again.
 */
#include "watch/round_book.h"

namespace orvek::watch {

RoundBook& RoundBook::instance() {
  static RoundBook book;
  return book;
}

void RoundBook::clear_match_keys() {
  last_prefetch_key.store(0);
  last_prefetch_dispatch.store(0);
  last_dispatch_key.store(0);
  retro_kept_key.store(0);
  last_feedback_round.store(0);
}

void RoundBook::reset_for_test() {
  clear_match_keys();
  dispatch_counter.store(0);
}

}  // namespace orvek::watch
