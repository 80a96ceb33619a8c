/*
 * Gathers per-tick figures of a watch and publishes them as log lines and a telemetry event. A
 * watch start calls reset_watch_health, then start_watch_loop; each tick is bracketed by
 * begin_tick and end_tick, and finish_watch_loop closes the run. The tick figures collect in the
 * shared HealthCounters, which build_health_snapshot takes and formats together with readings from
 * the sources. A generation number decides whether an ending loop may still publish and restore
 * the process priority, or whether a newer watch has taken over.
 */
#include "capture/watch_health.h"

#include <fmt/format.h>

#include "capture/health_summary.h"
#include "capture/tick_timing.h"
#include "core/clock.h"
#include "capture/optional_source.h"
#include "core/log.h"

namespace orvek::capture {

WatchHealth::WatchHealth(platform::SystemSensors& sensors, CpuSensor& cpu, WindowSensor& window,
                         WindowStateSampler& sampler, HealthSources sources, HealthSinks sinks)
    : sensors_(sensors),
      cpu_(cpu),
      window_(window),
      sampler_(sampler),
      sources_(std::move(sources)),
      sinks_(std::move(sinks)) {}

// The floor of 1 keeps a real reading apart from the 0 that last_snapshot_ms_ starts with.
std::int64_t WatchHealth::app_clock_ms() noexcept { return std::max<std::int64_t>(core::monotonic_ms(), 1); }

// Takes and discards what an earlier watch left behind, so that its figures do not appear in the
// first snapshot of the new one. Stamping the clock here also puts the first periodic snapshot a
// full interval away.
void WatchHealth::reset_watch_health() {
  last_snapshot_ms_.store(app_clock_ms());
  const HealthCounts stale = HealthCounters::instance().take_all();
  (void)ask_or(sources_.take_capture_latency, CaptureLatencyTake{});
  (void)ocr_totals_.take_health_stats();
  if (ask_or(sources_.sys_sensor_enabled, false)) cpu_.start_watch();
  window_.reset_window_sensor();
  if (stale.ticks != 0) {
    log::info("heartbeat",
              "önceki oturumun gönderilmemiş nabız kuyruğu sıfırlandı (tick={} islenen={}) — eski thread döngüden "
              "çıkmadan yeni oturum başladı",
              stale.ticks, stale.ocr_ticks);
  }
}

std::string WatchHealth::current_ocr_class() const { return ask_or(sources_.ocr_language_class, std::string("no")); }

// host_visible counts only when the host exists. With no source set the text reads "kart_host=yok
// yedek_overlay=gizli".
std::string WatchHealth::card_host_text() const {
  const CardHostState hosts = ask_or(sources_.card_hosts, CardHostState{});
  const char* host = !hosts.host_exists ? "yok" : hosts.host_visible ? "gorunur" : "gizli";
  return fmt::format("kart_host={} yedek_overlay={}", host, hosts.fallback_visible ? "gorunur" : "gizli");
}

// The counters and the latency are taken before the early return, so a final snapshot that
// publishes nothing still uses them up.
void WatchHealth::build_health_snapshot(std::uint64_t tick, bool is_final) {
  const HealthCounts counts = HealthCounters::instance().take_all();
  const CaptureLatencyTake latency = ask_or(sources_.take_capture_latency, CaptureLatencyTake{});
  const std::uint64_t lost_writes = ask_or(sources_.lost_log_writes, std::uint64_t{0});
  if (is_final && counts.ticks == 0) return;

  const std::uint32_t processed = counts.ocr_ticks;
  // begin_tick publishes after counting its tick but before end_tick adds that tick's OCR work,
  // which then falls into the next snapshot. OCR ticks can therefore exceed ticks: 4 against 3
  // gives 0 here instead of a wrapped number.
  const std::uint32_t skipped = counts.ticks > counts.ocr_ticks ? counts.ticks - counts.ocr_ticks : 0;

  std::string ocr_class;
  if (!is_final) {
    ocr_class = current_ocr_class();
  } else {
    // The final snapshot uses the class remembered by start_watch_loop instead of asking the
    // source again. A damaged or empty slot reads as "no".
    ocr_class = ocr_class_.is_damaged() ? std::string() : ocr_class_.read();
    if (ocr_class.empty()) ocr_class = "no";
  }

  std::optional<LastStopRecord> stop;
  // Reading the stop record clears it, so a periodic snapshot must leave it alone. When present,
  // its round and score replace the live values.
  if (is_final) stop = ask_or(sources_.take_last_stop, std::optional<LastStopRecord>{});
  const std::uint32_t round = stop ? stop->round : ask_or(sources_.round_counter, std::uint32_t{0});
  const std::string tail = stop ? stop->score : ask_or(sources_.committed_score, std::string("?-?"));

  const std::string summary = build_health_summary(counts, ocr_class, tail, is_final);
  const std::string system_text = ask_or(sources_.sys_sensor_enabled, false)
                                      ? cpu_.sample_cpu_sensor(counts.tick_cpu_ms_sum, counts.tick_ms_sum)
                                      : std::string(" sys=kapali");
  const std::string heartbeat = fmt::format(
      "[HEARTBEAT] tick={} islenen={} atlanan={} log_kayip={} | {}{}{}{}{}{}", tick, processed, skipped, lost_writes,
      summary, format_memory_text(sensors_.process_memory()),
      format_capture_latency_text(latency.frames, latency.last_ms, latency.max_ms),
      format_tick_time_text(counts.tick_ms_sum, counts.tick_ms_max, counts.tick_ms_count),
      ocr_totals_.take_health_stats(), system_text);
  if (sinks_.write_debug_line) sinks_.write_debug_line(heartbeat);

  // Both readings are requested even when there is no debug sink; only the writing depends on it.
  const std::string webview = cpu_.take_wv2_breakdown().value_or("toplam=-");
  const std::string window = window_.take_window_sensor_text();
  if (sinks_.write_debug_line) {
    sinks_.write_debug_line(fmt::format("[WV2] orvek-webview {} | {} {}", webview, window, card_host_text()));
  }
  if (sinks_.record_watch_health) sinks_.record_watch_health(processed, skipped, round, summary);
}

std::uint64_t WatchHealth::begin_tick(platform::WindowId game_window) {
  HealthCounters& counters = HealthCounters::instance();
  // fetch_add returns the old value, so adding 1 numbers the first tick 1 when the counter starts
  // at 0.
  const std::uint64_t tick = counters.tick_counter.fetch_add(1) + 1;
  // Set before the window sample and any snapshot, so their CPU time is charged to this tick.
  start_tick_baseline(sensors_);
  sampler_.sample_window_state(game_window);
  HealthCounters::bump(counters.ticks);
  const std::int64_t now = app_clock_ms();
  const std::int64_t last = last_snapshot_ms_.load();
  // A difference of 59,999 ms waits and 60,000 publishes. The stored stamp was read before the
  // snapshot is built, so building time does not delay the next one.
  if (now > last && now - last >= kHealthSnapshotEveryMs) {
    last_snapshot_ms_.store(now);
    build_health_snapshot(tick, false);
  }
  return tick;
}

void WatchHealth::end_tick(const TickAccounting& tick) {
  HealthCounters& counters = HealthCounters::instance();
  ocr_totals_.accumulate_health_stats(tick.ocr);
  if (tick.made_ocr_call) HealthCounters::bump(counters.ocr_ticks);
  if (tick.under_ocr_pressure) HealthCounters::bump(counters.pressure_ticks);
  counters.tick_ms_sum.fetch_add(tick.wall_ms, std::memory_order_relaxed);
  counters.raise_tick_ms_max(tick.wall_ms);
  HealthCounters::bump(counters.tick_ms_count);
  // The baseline is thread-local, so this must run on the thread that called begin_tick.
  const std::uint64_t cpu_ms = cpu_ms_since(tick_cpu_baseline().process_cpu, current_process_cpu_time(sensors_));
  counters.tick_cpu_ms_sum.fetch_add(cpu_ms, std::memory_order_relaxed);
}

void WatchHealth::start_watch_loop(std::string ocr_class) {
  ocr_class_.assign(std::move(ocr_class));
  Status thread_lowered;
  Status process_lowered;
  {
    // Only the two priority calls run under the lock; their results are kept so that the warnings
    // are logged after it is released.
    std::lock_guard lock(priority_mutex_);
    thread_lowered = sensors_.lower_current_thread_priority();
    process_lowered = sensors_.lower_process_priority();
  }
  if (!thread_lowered) log::warn("priority", "izleme thread'i düşük önceliğe alınamadı ({})", describe(thread_lowered.error()));
  // Where the system could not raise it again, the process keeps its priority on purpose.
  if (!process_lowered && process_lowered.error().code != "priority_unsupported") {
    log::warn("priority", "süreç önceliği düşürülemedi ({})", describe(process_lowered.error()));
  }
}

void WatchHealth::finish_watch_loop(std::uint64_t generation) {
  // If loop 3 ends while generation 4 is current, it publishes nothing, leaving the counters to
  // the newer watch. Generation 0 never qualifies, which also covers an unset source.
  if (generation != 0 && generation == ask_or(sources_.watch_generation, std::uint64_t{0})) {
    build_health_snapshot(HealthCounters::instance().tick_counter.load(), true);
  }
  restore_process_priority(generation);
}

void WatchHealth::restore_process_priority(std::uint64_t generation) {
  // Empty means that this loop no longer owns the priority; otherwise it holds the restore's error
  // or its outcome.
  std::optional<Result<platform::PriorityRestore>> outcome;
  std::uint64_t current = 0;
  {
    std::lock_guard lock(priority_mutex_);
    // The generation is read again because a newer watch may have started during the final
    // snapshot. Checking and restoring under the lock that start_watch_loop also takes keeps its
    // lowering from falling between the two steps.
    current = ask_or(sources_.watch_generation, std::uint64_t{0});
    if (generation != 0 && generation == current) outcome = sensors_.restore_process_priority();
  }
  if (!outcome) {
    log::info("priority", "eski oturum çıkışı (gen={}) — yeni oturum aktif (gen={}), sınıf korunuyor", generation,
              current);
  } else if (!*outcome) {
    log::warn("priority", "izleme bitti — süreç önceliği NORMAL'e döndürülemedi ({})", describe(outcome->error()));
  } else if (**outcome == platform::PriorityRestore::unchanged) {
    log::info("priority", "izleme bitti — süreç önceliği zaten NORMAL (düşürülmemişti)");
  } else {
    log::info("priority", "izleme bitti — süreç önceliği NORMAL'e döndürüldü (kurtarma yolu)");
  }
}

void WatchHealth::reset_for_test() {
  ocr_totals_.reset_for_test();
  ocr_class_.reset_for_test();
  last_snapshot_ms_.store(0);
}

}  // namespace orvek::capture
