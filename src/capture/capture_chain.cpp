/*
 * Decides on each tick which capture paths may run, from the state of the game window and its
 * focus. A minimised game ends in a skip, a missing window goes straight to the screen paths, and
 * a found one tries window capture first and the screen only when in front. CaptureState carries
 * the foreground flag and the unfocused count between ticks; they drive the thinning in the
 * background and the report when focus returns.
 */
#include "capture/capture_chain.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"

namespace orvek::capture {
namespace {

// In the background without a match, only every third tick captures: the
// game is most likely idle in a menu and the capture costs CPU.
constexpr std::uint32_t kBackgroundTickStride = 3;

}  // namespace

CaptureChain::CaptureChain(const CaptureChainParts& parts, CaptureChainHooks hooks)
    : game_(parts.game),
      windows_(parts.windows),
      screens_(parts.screens),
      wgc_(parts.wgc),
      dxgi_(parts.dxgi),
      state_(parts.state),
      match_confirmed_(std::move(hooks.match_confirmed)),
      geometry_(parts.windows,
                hooks.window_bounds ? std::move(hooks.window_bounds) : bounds_from_window_list(parts.windows)) {}

void CaptureChain::reset_capture_state() {
  state_.reset_for_watch();
  geometry_.reset();
  wgc_.reset_border();
  wgc_.stop_wgc_capture();
  (void)wgc_.take_latency_stats();
}

void CaptureChain::release_capture() {
  wgc_.stop_wgc_capture();
  dxgi_.release_dxgi_capture();
}

Result<CapturedFrame> CaptureChain::capture_frame() {
  // Cleared before any path runs, so a skipped tick does not keep the mark of an earlier one.
  state_.last_frame_from_wgc_ = false;
  const GameWindowAnswer game = game_.find_game_window();
  switch (game.state) {
    case WindowSearch::Minimised:
      return minimised();
    case WindowSearch::None:
      return without_window();
    case WindowSearch::Found:
      break;
  }
  return with_window(game.window);
}

Result<CapturedFrame> CaptureChain::minimised() {
  state_.game_foreground_ = false;
  const std::uint32_t unfocused = state_.unfocused_ticks_.fetch_add(1) + 1;
  return fail(std::string(kCaptureNoFocus),
              fmt::format("[NOFOCUS] oyun simge durumunda (küçültülmüş, IsIconic) — ekran-tabanlı DXGI/GDI yoluna "
                          "düşülmedi (üst üste {}. tik)",
                          unfocused));
}

Result<CapturedFrame> CaptureChain::without_window() {
  // With no window there is no focus to judge, so the tick counts as foreground. Resetting both
  // values also means that a window found in front on the next tick reports no focus return.
  state_.game_foreground_ = true;
  state_.unfocused_ticks_ = 0;
  if (!state_.hwnd_missing_logged_.exchange(true)) {
    log::info("capture", "Valorant HWND not found — proceeding without rect-crop (foreground gate skipped)");
  }
  auto shot = screen_paths(std::nullopt);
  if (shot) shot->is_verified = false;
  return shot;
}

bool CaptureChain::is_foreground(platform::WindowId window) {
  // A focus that cannot be read counts as elsewhere: the screen is not grabbed on a guess.
  const auto foreground = windows_.foreground_window();
  return foreground && *foreground == window;
}

void CaptureChain::note_foreground(platform::WindowId window) {
  // The exchange lets only the first foreground tick after an unfocused one through. After five
  // unfocused ticks it logs 5 and adds one return.
  if (!state_.game_foreground_.exchange(true)) {
    const std::uint32_t unfocused = state_.unfocused_ticks_.exchange(0);
    if (unfocused > 0) {
      log::info("focus", "Valorant tekrar önde — odaksız {} tik geçti", unfocused);
      state_.focus_returns_.fetch_add(1);
    }
  }
  // An unreadable or empty rectangle leaves the last stored one in place.
  if (const auto client = windows_.client_rect_on_screen(window); client && !client->empty()) {
    state_.set_client_rect(ClientRect{client->x, client->y, client->width, client->height});
  }
}

bool CaptureChain::wgc_usable() {
  return wgc_.wgc_supported() && (wgc_.border_state() != BorderState::denied || wgc_.border_last_resort());
}

// Returns the reason to skip, or nothing if the tick may go on. Usability comes first because a
// confirmed match cannot help when only screen paths remain. Without a match, unfocused ticks 1
// and 2 are skipped and tick 3 runs.
std::optional<std::string> CaptureChain::background_gate(std::uint32_t unfocused) {
  if (!wgc_usable()) {
    return fmt::format("[NOFOCUS] odak yok · yol=DXGI/GDI (ekran-tabanlı, kirlenme riski) — atlandı (üst üste {}. tik)",
                       unfocused);
  }
  const bool match = match_confirmed_ && match_confirmed_();
  if (!match && unfocused % kBackgroundTickStride != 0) {
    return fmt::format("[NOFOCUS] odak yok · maç yok — CPU seyreltme, {} tikte bir işlenir (üst üste {}. tik)",
                       kBackgroundTickStride, unfocused);
  }
  return std::nullopt;
}

Result<CapturedFrame> CaptureChain::with_window(platform::WindowId window) {
  const bool foreground = is_foreground(window);
  if (foreground) {
    note_foreground(window);
  } else {
    state_.game_foreground_ = false;
    const std::uint32_t unfocused = state_.unfocused_ticks_.fetch_add(1) + 1;
    if (auto gated = background_gate(unfocused)) return fail(std::string(kCaptureNoFocus), std::move(*gated));
  }

  if (wgc_usable()) {
    if (auto decided = try_wgc(window)) return std::move(*decided);
  }
  // Window capture gave no decision, and a screen grab now would copy whatever covers the game.
  if (!foreground) {
    return fail(std::string(kCaptureNoFocus),
                "[NOFOCUS] odak yok · WGC kare vermedi — ekran-tabanlı DXGI/GDI yoluna düşülmedi");
  }
  count_wgc_fallback();
  retarget_dxgi(window);
  return screen_paths(window);
}

}  // namespace orvek::capture
