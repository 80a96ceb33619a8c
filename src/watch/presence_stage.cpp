/*
 * Tells the page, the bridge and the overlay that the game is present. The first sighting reads
 * the display mode and may raise the exclusive-fullscreen warning, which can later be withdrawn.
 * Each tick then picks a status text from the match flag and the language, has the in-game display
 * shown, and publishes the ready state while no match is confirmed.
 */
#include "watch/presence_stage.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/neighbours.h"
#include "app/watch_warnings.h"
#include "capture/display_mode.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

namespace {

struct StatusTexts {
  std::string_view tr;
  std::string_view en;
};
constexpr StatusTexts kWatchingMatch{"Maç izleniyor...", "Watching the match..."};
constexpr StatusTexts kGameFound{"Valorant bulundu! Maç başlaması bekleniyor...",
                                 "Valorant found! Waiting for a match to start..."};

}  // namespace

LastStatusText& LastStatusText::instance() {
  static LastStatusText slot;
  return slot;
}

void PresenceStage::first_sight() {
  log::info("orvek-state", "Valorant detected");
  ports_.note_game_reopened();
  display_mode_ = ports_.read_display_mode();
  log::info("display-mode", "Valorant ekran modu (aktif hesap ini): {}", capture::display_mode_text(display_mode_));
  // An unreadable mode raises no warning.
  if (display_mode_ && *display_mode_ == static_cast<std::uint8_t>(capture::DisplayMode::exclusive)) {
    app::warn_by_code(app_, display_, "fse_exclusive", app::Severity::warning);
    fse_warning_raised_ = true;
  }
}

void PresenceStage::withdraw_fse_warning() {
  // The flag limits the withdrawal to a warning this stage raised itself, and makes repeated calls
  // harmless.
  if (!fse_warning_raised_) return;
  fse_warning_raised_ = false;
  app::clear_watch_warning(app_, "fse_exclusive");
}

void PresenceStage::every_tick() {
  // Read once, so the status text and the ready decision below agree within a tick even if
  // detection confirms the match meanwhile.
  const bool confirmed = detection::detection_statics().match_confirmed.load();
  const bool english = app::app_state().ui_english.load();
  const StatusTexts& texts = confirmed ? kWatchingMatch : kGameFound;
  const std::string_view text = english ? texts.en : texts.tr;
  // The text itself is compared, so switching the language sends the event again although the
  // state is the same.
  if (LastStatusText::instance().replace_if_changed(text)) {
    (void)app_.emit_all("status-update", core::Json{{"status", "detected"}, {"message", text}});
  }

  shown_ = ports_.show_in_game_display(app_);
  // The notices matter only without a running host. Their flags are just read here, so the warning
  // call repeats on each such tick while a flag stays set.
  if (!shown_.host_running) {
    if (app::app_state().dcomp_notice_pending.load()) {
      app::warn_by_code(app_, display_, "dcomp_unavailable", app::Severity::info);
    }
    if (app::app_state().bridge_unavailable.load()) {
      app::warn_by_code(app_, display_, "bridge_unavailable", app::Severity::warning);
    }
  }
  // Once the match is confirmed this stage stops writing the status slot.
  if (!confirmed) publish_ready(shown_.visible);
}

void PresenceStage::publish_ready(bool overlay_visible) {
  const core::Json payload{
      {"active", true}, {"state", "ready"}, {"lang", app::app_state().ui_english.load() ? "en" : "tr"}};
  display_.set_bridge_slot(app::BridgeSlot::status, core::dump_json(payload));
  // Game Bar may have put the widget's window back on input since the last pass.
  ports_.find_widget_window();
  // The slot above is filled regardless; the overlay event also needs a visible overlay that is
  // not marked hidden.
  if (overlay_visible && !app::app_state().native_overlay_hidden.load()) {
    (void)app_.emit_to("overlay", "overlay-status", payload);
  }
}

}  // namespace orvek::watch
