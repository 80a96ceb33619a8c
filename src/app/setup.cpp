/*
 * Brings up the services, then the display, then the windows, in one pass on the caller's thread.
 * The result of start_bridge steers the display: it sets bridge_unavailable and decides whether
 * the native overlay host is spawned or reported as unavailable. Window preparation comes last; it
 * stores the native handles in app_state() and hands the keeper thread to overlay_keeper_thread().
 * A missing window or handle ends only that window's step, while a keeper thread that cannot start
 * ends the process.
 */
#include "app/setup.h"

#include <exception>
#include <system_error>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/neighbours.h"
#include "app/overlay_keeper.h"
#include "core/json.h"
#include "core/log.h"
#include "services/switches.h"
#include "services/telemetry_event.h"
#include "services/telemetry_queue.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace orvek::app {

namespace {

using services::SwitchId;
using shell::kMainWindow;
using shell::kOverlayWindow;

// The four set-up switches are read here and now, not held: on when set to
// any valid text, the empty one included.
bool switch_present(SwitchId id) { return services::read_switch_now(id); }

void seed_demo_card(DisplayControl& display) {
  display.set_bridge_slot(BridgeSlot::status, sample_status_json());
  display.set_bridge_slot(BridgeSlot::feedback, sample_feedback_json());
  log::info("orvek", "ORVEK_SEED_DEMO — sample card seeded into bridge (Game Bar test)");
}

void choose_overlay_display(DisplayControl& display, bool bridge_running) {
  // With ORVEK_NO_DCOMP start-up already made the web-view window the display.
  if (switch_present(SwitchId::NoDcomp)) return;
  // The host is not spawned without a bridge; the reason is noted instead.
  if (!bridge_running) {
    display.note_dcomp_host_unavailable("overlay_bridge_bind_failed");
    return;
  }
  display.spawn_overlay_host();
  log::info("orvek", "native DComp overlay host started (default)");
  // Reached only after the host was spawned, so the debug switch does nothing under ORVEK_NO_DCOMP
  // or after a failed bridge start.
  if (switch_present(SwitchId::DcompDebugShow)) {
    display.set_bridge_slot(BridgeSlot::feedback, sample_feedback_json());
    display.set_overlay_want_visible(true);
    log::info("dcomp", "DEBUG_SHOW — seeded sample card + forced visible (primary top-right)");
  }
}

void prepare_main_window(SetupContext& context) {
  if (!context.shell.has_window(kMainWindow)) return;
  const auto handle = context.shell.native_handle(kMainWindow);
  // Without its handle there is nothing to register the web view under.
  if (!handle) return;
  app_state().main_window = *handle;
  context.display.register_webview_process(0, *handle);
}

// Hidden at the top right of the primary screen, where a card first appears.
void place_overlay_hidden(shell::Shell& shell) {
  // On a screen 1920 wide the left edge lands at 1920 - 500 = 1420 and the 480-wide window ends at
  // 1900, 20 short of the edge. With no known width the position stays as it is, but sizing and
  // hiding are still requested.
  if (const auto width = shell.primary_screen_width()) {
    (void)shell.set_position(kOverlayWindow, *width - kOverlayRightInset, 0);
  }
  (void)shell.set_size(kOverlayWindow, kOverlayWidth, kOverlayHeight);
  (void)shell.hide(kOverlayWindow);
}

std::jthread start_keeper_or_end(shell::Shell& shell) {
  try {
    return start_overlay_keeper(shell_overlay_raiser(shell));
  } catch (const std::system_error& e) {
    // A program that cannot start its threads cannot run; the panic hook reports it.
    log::error("orvek", "failed to spawn thread: {}", e.what());
    // Does not return, so the function needs no value for this path.
    std::terminate();
  }
}

void prepare_overlay_window(SetupContext& context) {
  shell::Shell& shell = context.shell;
  if (!shell.has_window(kOverlayWindow)) return;
  (void)shell.set_click_through(kOverlayWindow, true);
  const auto handle = shell.native_handle(kOverlayWindow);
  // Leaves before the placing, the stored handle and the keeper: without a handle,
  // overlay_keeper_thread() gets no thread from here.
  if (!handle) return;
  (void)shell.set_no_activate(kOverlayWindow);
  place_overlay_hidden(shell);
  log::info("orvek", "Overlay: positioned top-right, WS_EX_NOACTIVATE set");
  app_state().overlay_window = *handle;
  overlay_keeper_thread().store(start_keeper_or_end(shell));
  if (switch_present(SwitchId::DebugShow)) context.display.start_debug_show_thread(context.app);
}

std::string compact(const core::OrderedJson& value) { return core::dump_json(value); }

}  // namespace

const std::string& sample_status_json() {
  // Built at the first call and kept, so the returned reference stays valid for later callers; the
  // initialisation of a local static is thread-safe.
  static const std::string text = compact({{"active", true}, {"state", "ready"}, {"round", 7}});
  return text;
}

const std::string& sample_feedback_json() {
  // Round 7 again, to match the status sample.
  static const std::string text = compact({
      {"round", 7},
      {"result", "win"},
      {"score", "7-5"},
      {"deathAnalysis",
       "A Main'i geniş açıyla peek attın, smoke yokken iki düşmana açık kaldın; köşeyi dar tutup duvarla ilerle."},
      {"enemyAnalysis",
       core::OrderedJson::array({"Operator'lü düşman Mid'i tutuyor, flash'la kör et", "Sahaya yavaş yayılıyorlar, erken al"})},
      {"nextRoundSuggestion", "Eko round; ucuz silahla yakın mesafeyi zorla, açık alanda durma."},
  });
  return text;
}

void setup(SetupContext& context) {
  // Queued before the flusher starts, so its first send carries it.
  services::push_telemetry_event(services::make_event(services::EventType::AppOpen));
  // Each callback may be left empty; calling an empty std::function would throw
  // std::bad_function_call.
  if (context.start_telemetry_flusher) context.start_telemetry_flusher();
  if (context.start_auth_watchdog) context.start_auth_watchdog();
  // An unusable queue does not stop start-up: the result is dropped.
  if (context.init_persistence) (void)context.init_persistence("setup");

  DisplayControl& display = context.display;
  const bool bridge_running = display.start_bridge();
  display.start_widget_retry_thread();
  display.start_widget_click_through_loop();
  if (switch_present(SwitchId::SeedDemo)) seed_demo_card(display);
  if (!bridge_running) app_state().bridge_unavailable = true;
  choose_overlay_display(display, bridge_running);

  prepare_main_window(context);
  prepare_overlay_window(context);
}

}  // namespace orvek::app
