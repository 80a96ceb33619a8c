// The process side of the game check: whether the game runs when no game
// window is cached, with the answer reused for a few seconds.
#include <vector>

#include "capture/game_window.h"
#include "capture/process_names.h"
#include "core/log.h"

namespace orvek::capture {

bool GameWindowTracker::is_game_running() {
  const std::int64_t now_s = unix_now_s();
  const CachedGameWindow cached = cached_window();
  if (cached.window != 0) {
    if (is_game_window_alive(cached.window) != WindowLiveness::Gone) {
      last_answer_ = true;
      return true;
    }
    // Just lost: look at the processes at once, whatever the last answer was.
    forget_window(cached.window);
  } else if (const auto reused = reusable_process_answer(now_s)) {
    return *reused;
  }
  return run_process_check(now_s);
}

std::optional<bool> GameWindowTracker::reusable_process_answer(std::int64_t now_s) const {
  const std::int64_t checked = last_process_check_s_.load();
  if (checked == 0 || checked > now_s) return std::nullopt;
  const std::int64_t lost = window_lost_at_s_.load();
  const bool just_lost = lost != 0 && lost <= now_s && now_s - lost < kAfterLossSpellS;
  const std::int64_t reuse_s = just_lost ? kProcessReuseAfterLossS : kProcessReuseS;
  if (now_s - checked >= reuse_s) return std::nullopt;
  return last_process_result_.load();
}

bool GameWindowTracker::run_process_check(std::int64_t now_s) {
  const ProcessCheck check = check_game_processes();
  bool answer = check == ProcessCheck::Found;
  if (check == ProcessCheck::Failed) {
    // Not knowing is not "closed": a failed look must not end a live match.
    answer = last_answer_.load();
    log::warn("valorant-check", "process check failed — keeping the last answer (game running: {})", answer);
  }
  last_process_result_ = answer;
  last_process_check_s_ = now_s;
  last_answer_ = answer;
  return answer;
}

ProcessCheck GameWindowTracker::check_game_processes() {
  const ProcessCheck launcher = tasklist_has_process(kGameLauncherImage);
  if (launcher == ProcessCheck::Found) return ProcessCheck::Found;
  const ProcessCheck shipping = tasklist_has_process(kGameShippingImage);
  if (shipping == ProcessCheck::Found) {
    log::info("valorant-check", "parent VALORANT.exe yok — Shipping.exe ile bulundu");
    return ProcessCheck::Found;
  }
  if (launcher == ProcessCheck::NotFound && shipping == ProcessCheck::NotFound) {
    log::info("valorant-check", "iki süreç adı da bulunamadı");
    return ProcessCheck::NotFound;
  }
  return ProcessCheck::Failed;
}

ProcessCheck GameWindowTracker::tasklist_has_process(std::string_view image_name) {
  auto listed = processes_.list_processes();
  if (!listed) {
    log::error("valorant-check", "tasklist failed: {}", describe(listed.error()));
    return ProcessCheck::Failed;
  }
  for (const platform::ProcessRecord& process : *listed) {
    if (same_image_name(process.image_name, image_name)) return ProcessCheck::Found;
  }
  return ProcessCheck::NotFound;
}

}  // namespace orvek::capture
