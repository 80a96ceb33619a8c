/*
 * Stands in for the watch session and the display where a build has neither. Most calls only log a
 * note, once each, and start_bridge returns false, which setup turns into bridge_unavailable. Only
 * the two calls about the native host go further, passing a reason on to the overlay fallback.
 */
#include "app/unbuilt_neighbours.h"

#include "app/overlay_fallback.h"
#include "core/log.h"

namespace orvek::app {

void OnceNote::debug(std::string_view tag, std::string_view what) {
  // exchange returns the old value, so of several threads just one sees false and logs. warn uses
  // the same flag, so a note speaks once in total.
  if (!done_.exchange(true)) log::debug(tag, "{}", what);
}

void OnceNote::warn(std::string_view tag, std::string_view what) {
  if (!done_.exchange(true)) log::warn(tag, "{}", what);
}

void UnbuiltWatchSession::queue_match_on_exit() {
  queue_note_.debug("a2", "no watch session in this build — no match to queue on exit");
}

bool UnbuiltDisplay::start_bridge() {
  bridge_note_.warn("bridge", "widget state bridge not available in this build — widget bridge disabled");
  return false;
}

void UnbuiltDisplay::set_bridge_slot(BridgeSlot, std::string) {
  slot_note_.debug("bridge", "no bridge in this build — slot texts dropped");
}

// The app:: prefix is needed: the bare name would find this member and recurse.
void UnbuiltDisplay::note_dcomp_host_unavailable(std::string_view reason) { app::note_dcomp_host_unavailable(reason); }

void UnbuiltDisplay::spawn_overlay_host() {
  host_note_.debug("dcomp", "native overlay host not available in this build");
  // Sent on every call, unlike the note above.
  app::note_dcomp_host_unavailable("overlay_dcomp_failed");
}

void UnbuiltDisplay::set_overlay_want_visible(bool) {
  visible_note_.debug("dcomp", "no native overlay host in this build — want-visible ignored");
}

void UnbuiltDisplay::register_webview_process(int, platform::WindowId) {
  webview_note_.debug("wv2", "web-view process accounting not available in this build");
}

void UnbuiltDisplay::start_widget_retry_thread() {
  widget_note_.debug("gb-auto", "widget auto-configuration not available in this build");
}

void UnbuiltDisplay::start_widget_click_through_loop() {
  click_through_note_.debug("gb-auto", "widget click-through loop not available in this build");
}

void UnbuiltDisplay::start_debug_show_thread(AppHandle&) {
  debug_show_note_.debug("debug-show", "overlay debug show not available in this build");
}

void UnbuiltDisplay::close_native_overlay_windows() {
  close_note_.debug("dcomp", "no native overlay windows to close in this build");
}

void UnbuiltDisplay::overlay_ready() {
  ready_note_.debug("overlay", "overlay show not available in this build");
}

}  // namespace orvek::app
