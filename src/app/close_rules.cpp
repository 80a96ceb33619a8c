#include "app/close_rules.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/neighbours.h"
#include "core/log.h"
#include "shell/shell.h"

namespace orvek::app {

CloseMinimizedGen& close_minimized_gen() {
  static CloseMinimizedGen generation;
  return generation;
}

ErrorToast close_minimized_toast(bool english) {
  return bilingual_toast(
      "close_minimized", "info", english,
      {"ORVEK Küçültüldü",
       "ORVEK arka planda izlemeye devam ediyor — kapatmak için önce Durdur'a bas. Yine de kapatmak istersen X'e "
       "tekrar bas."},
      {"ORVEK Minimized",
       "ORVEK keeps watching in the background — press Stop first to close it. To close anyway, press X again."});
}

void on_main_window_close(shell::CloseRequest& request, AppHandle& app, const WatchSession& watch) {
  if (request.label() != shell::kMainWindow) return;
  // Read without a lock: a watch starting or stopping at this very moment is
  // seen in either state, and both answers are fine.
  const std::uint64_t generation = watch.watch_gen();
  const bool watching = watch.watching();
  CloseMinimizedGen& minimized = close_minimized_gen();
  if (!watching || generation == minimized.load()) {
    app.exit(0);
    return;
  }
  // Spent before the window is touched: if the minimise or the notice fails,
  // the next close still exits.
  minimized.store(generation);
  request.prevent_close();
  (void)app.minimise(shell::kMainWindow);
  log::info("close", "izleme sürerken X — pencere küçültüldü, uygulama kapanmadı (bu oturumda ikinci X çıkar)");
  const ErrorToast toast = close_minimized_toast(app_state().ui_english.load());
  (void)app.emit_all("error-toast", error_toast_json(toast));
}

}  // namespace orvek::app
