/*
 * Keeps track of one cached window and its process id. find_game_window tests the cached pair
 * first and searches the window list only when there is none, when it is gone, or when it is
 * minimised and a new search is due. search_windows chooses, remember stores, and forget_window
 * clears the pair, resets the process-check stamp and tells the listener. Callers work on a copy
 * of the pair, so it may have changed by the time they act; forget_window therefore compares again
 * under the lock.
 */
#include "capture/game_window.h"

#include <utility>

#include "capture/process_names.h"
#include "core/clock.h"
#include "core/log.h"

namespace orvek::capture {

GameWindowTracker::GameWindowTracker(platform::WindowFinder& windows, platform::ProcessProbe& processes)
    : windows_(windows), processes_(processes) {}

std::int64_t GameWindowTracker::unix_now_s() noexcept { return core::wall_clock_ms() / 1000; }

CachedGameWindow GameWindowTracker::cached_window() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

void GameWindowTracker::set_window_lost_listener(std::function<void()> listener) {
  std::lock_guard lock(cache_mutex_);
  on_window_lost_ = std::move(listener);
}

// The listener stays registered; only the cached pair and the stamps and flags go back to their
// start values.
void GameWindowTracker::reset_for_test() {
  {
    std::lock_guard lock(cache_mutex_);
    cache_ = {};
  }
  minimised_logged_ = false;
  last_enum_ms_ = 0;
  last_process_check_s_ = 0;
  last_process_result_ = false;
  window_lost_at_s_ = 0;
  last_answer_ = false;
}

GameWindowAnswer GameWindowTracker::find_game_window() {
  const CachedGameWindow cached = cached_window();
  if (cached.window != 0) {
    switch (is_game_window_alive(cached.window)) {
      case WindowLiveness::Alive:
        // The exchange lets just one thread log the return and arms the message for the next time
        // the window is minimised.
        if (minimised_logged_.exchange(false)) {
          log::info("capture", "Valorant penceresi simge durumundan döndü — aynı HWND 0x{:x} (önbellek korunmuştu)",
                    cached.window);
        }
        return {WindowSearch::Found, cached.window};
      case WindowLiveness::Minimised:
        return while_minimised(cached.window);
      case WindowLiveness::Gone:
        forget_window(cached.window);
        break;
    }
  }

  // Reached with no usable cached window; clearing the flag lets the next minimised window be
  // logged again.
  minimised_logged_ = false;
  const auto candidate = search_windows();
  if (!candidate) return {WindowSearch::None, 0};
  remember(*candidate);
  log::info("capture", "Valorant HWND located: 0x{:x}", candidate->window);
  return {WindowSearch::Found, candidate->window};
}

GameWindowAnswer GameWindowTracker::while_minimised(platform::WindowId cached) {
  const std::int64_t now = core::monotonic_ms();
  // A stamp of 0 makes the first search due at once; after one at 20000 ms the next is due from
  // 25000 ms. A caller that loses the exchange gets due == false and answers Minimised without
  // searching.
  std::int64_t last = last_enum_ms_.load();
  // Claiming the stamp first keeps two callers from both searching.
  const bool due = (last == 0 || now - last >= kMinimisedSearchEveryMs) && last_enum_ms_.compare_exchange_strong(last, now);
  if (due) {
    const auto candidate = search_windows();
    // search_windows passes over minimised windows, so the cached one comes back only if it was
    // restored in the meantime; the answer is then still Minimised and the next find_game_window
    // sees it alive.
    if (candidate && candidate->window != cached) {
      remember(*candidate);
      minimised_logged_ = false;
      log::info("capture", "önbellekteki Valorant penceresi 0x{:x} simge durumunda ama başka geçerli Valorant penceresi var → 0x{:x}",
                cached, candidate->window);
      return {WindowSearch::Found, candidate->window};
    }
  }
  if (!minimised_logged_.exchange(true)) {
    log::info("capture",
              "Valorant penceresi simge durumunda (IsIconic) — HWND önbelleği korunuyor, ekran-tabanlı yakalama atlanacak");
  }
  return {WindowSearch::Minimised, cached};
}

WindowLiveness GameWindowTracker::is_game_window_alive(platform::WindowId window) {
  const auto status = windows_.window_status(window);
  // A display that cannot be asked shows no window; the process check decides then.
  if (!status || !status->exists || !status->is_visible) return WindowLiveness::Gone;
  // The pid is the cached one whatever window was passed in, so the answer is meaningful only for
  // the cached window; with an empty cache it is Gone.
  const std::uint32_t cached_pid = cached_window().pid;
  if (cached_pid == 0 || status->pid != cached_pid) {
    log::warn("capture", "önbellekli HWND 0x{:x} artık aynı sürecin değil (pid {} != {}) — yeniden aranıyor", window,
              status->pid, cached_pid);
    return WindowLiveness::Gone;
  }
  return status->is_minimised ? WindowLiveness::Minimised : WindowLiveness::Alive;
}

std::optional<GameWindowTracker::Candidate> GameWindowTracker::search_windows() {
  auto listed = windows_.list_windows();
  if (!listed) {
    log::debug("capture", "window list unavailable: {}", describe(listed.error()));
    return std::nullopt;
  }
  std::optional<Candidate> best;
  std::int64_t best_area = 0;
  for (const platform::TopLevelWindow& window : *listed) {
    // These tests need only the listed data and spare a process look-up for windows that cannot
    // qualify.
    if (!window.is_visible || window.is_minimised || window.pid == 0) continue;
    const auto name = processes_.image_name(window.pid);
    // A process whose name cannot be read costs only its own window, not the whole search.
    if (!name || !is_game_process(*name)) continue;
    // Widened before the multiplication so that the product is formed in 64 bits. A 400 x 225
    // window has exactly 90000 and still qualifies; an empty rectangle counts as 0 and does not.
    const std::int64_t area =
        window.rect.empty() ? 0 : static_cast<std::int64_t>(window.rect.width) * window.rect.height;
    // Strictly larger: of equal windows the one on top stays.
    if (area >= kMinGameWindowArea && area > best_area) {
      best = Candidate{window.id, window.pid};
      best_area = area;
    }
  }
  return best;
}

// Replacing one window with another does not call the listener; only forget_window does.
void GameWindowTracker::remember(const Candidate& candidate) {
  std::lock_guard lock(cache_mutex_);
  cache_ = {candidate.window, candidate.pid};
}

void GameWindowTracker::forget_window(platform::WindowId gone) {
  std::function<void()> listener;
  {
    std::lock_guard lock(cache_mutex_);
    // Another thread may have forgotten it already, or cached a newer window.
    if (cache_.window != gone) return;
    cache_ = {};
    // Copied here and called after the lock is released: a listener that calls cached_window would
    // otherwise lock the same mutex twice.
    listener = on_window_lost_;
  }
  minimised_logged_ = false;
  // A stamp of 0 keeps reusable_process_answer from giving an old answer, so the next check
  // without a window looks at the processes.
  last_process_check_s_ = 0;
  const std::int64_t now_s = unix_now_s();
  // 0 means never lost, so a clock that reads 0 is stored as 1.
  window_lost_at_s_ = now_s > 0 ? now_s : 1;
  if (listener) listener();
}

}  // namespace orvek::capture
