// Cost of the watch as the program runs it, on the real game: the program's
// own watch (its ports, capture chain and detection step, wired as run()
// wires them) over a stand-in window that shows labelled screenshots of the
// set (ORVEK_REAL_FRAMES, else ../shared/hud-real), ticked by the real watch
// loop. The frames make one match: steady in-round frames of one source held
// for many ticks, other in-round frames, a death, spectating, round banners,
// the next round's buy phase and its live round. Every frame is brought to
// the benchmark's size (1920x1080 or 3840x2160) once, before the clock runs.
//
// One tick is the loop's whole tick: the window read out of the stand-in's
// B, G, R, X rows, the capture chain, the detection step and the stages
// after it. Per phase the label gives the median and the longest tick (wall
// clock, and in brackets the watch thread's processor time) and
// the watch thread's processor share at the loop's own pacing (processor
// time of the ticks over their time plus the pacing wait the loop asked
// for). One core: the engine opts out of its own threading.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app_fakes.h"
#include "app/auth_session.h"
#include "app/neighbour_fakes.h"
#include "capture/capture_source_fakes.h"
#include "capture/error_text.h"
#include "capture/hidden_commands.h"
#include "capture/vision_frame.h"
#include "capture/probe_fakes.h"
#include "capture/sensor_fakes.h"
#include "capture/window_sensor.h"
#include "core/json.h"
#include "bench_failure.h"
#include "detect_bench_match.h"
#include "real_set.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "detection/score_latches.h"
#include "platform/known_folders.h"
#include "platform/linux/bgra_rows.h"
#include "platform/linux/posix_files.h"
#include "platform/linux/tesseract_ocr.h"
#include "program/program_capture.h"
#include "program/program_watch.h"
#include "services/http_client.h"
#include "services/report_store.h"
#include "services/telemetry_upload.h"
#include "watch/session_state.h"
#include "watch/watch_loop.h"

namespace {

namespace fs = std::filesystem;
using orvek::Result;
using orvek::Status;
using orvek::capture::CaptureFrame;

// ------------------------------------------------------------------ the match

struct Phase {
  const char* name;
  std::vector<const char*> files;  // under frames/
  int ticks_per_frame;
};

// A round of one match as the watch meets it; the steady stretch is one
// frame held, as a player standing still shows.
const Phase kMatch[] = {
    {"steady", {"valorant-ocr-benchmark/bench_kf6_two_rows_with_bot.png"}, 40},
    {"in_round",
     {"valorant-ocr-benchmark/bench_kf6_empty_reference_rows.png",
      "valorant-ocr-benchmark/bench_kf6_two_rows_spaced_nicknames.png",
      "valorant-ocr-benchmark/bench_kf3_single_mixed_case_names.png",
      "valorant-ocr-benchmark/bench_parse_10repeats_one_row.png", "overheat-punisher/mid_round.png"},
     3},
    {"death", {"mined-playpulse/frame_00560.png"}, 3},
    {"spectating",
     {"valorant-ocr-benchmark/bench_kf3_extra_row_vs_single_ref.png", "overheat-punisher/kill_feed_death.png",
      "Live-Valorant-Overlay/feed36.png"},
     3},
    {"round_banner", {"Live-Valorant-Overlay/feed20.png", "Live-Valorant-Overlay/feed52.png"}, 3},
    {"buy_phase", {"mined-playpulse/frame_00735.png", "mined-playpulse/frame_00780.png"}, 3},
    {"next_round", {"valorant-ocr-benchmark/bench_kf3_single_ally_kill.png"}, 20},
};

// The stand-in window's content: B, G, R, X rows, as the window system holds them.
struct WindowImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgrx;
};

std::optional<WindowImage> load_window_image(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  int w = 0;
  int h = 0;
  int channels = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &w, &h, &channels, 4),
                                                         stbi_image_free);
  if (!pixels) return std::nullopt;
  WindowImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  if (static_cast<std::uint32_t>(w) == width && static_cast<std::uint32_t>(h) == height) {
    std::copy_n(pixels.get(), image.bgrx.size(), image.bgrx.begin());
  } else if (stbir_resize_uint8(pixels.get(), w, h, 0, image.bgrx.data(), static_cast<int>(width),
                                static_cast<int>(height), 0, 4) == 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < image.bgrx.size(); i += 4) std::swap(image.bgrx[i], image.bgrx[i + 2]);
  return image;
}

struct MatchFrames {
  // One per tick, in match order; the images are shared between ticks.
  std::vector<std::pair<std::size_t, const WindowImage*>> ticks;  // phase index, image
  std::vector<std::unique_ptr<WindowImage>> images;
  std::string missing;
};

MatchFrames load_match(std::uint32_t width, std::uint32_t height) {
  MatchFrames match;
  const fs::path frames = orvek::bench::real_set_folder() / "frames";
  for (std::size_t p = 0; p < std::size(kMatch); ++p) {
    for (const char* file : kMatch[p].files) {
      auto image = load_window_image(frames / file, width, height);
      if (!image) {
        match.missing = fmt::format("real frame {} not readable (set ORVEK_REAL_FRAMES)", (frames / file).string());
        return match;
      }
      match.images.push_back(std::make_unique<WindowImage>(std::move(*image)));
      for (int t = 0; t < kMatch[p].ticks_per_frame; ++t) match.ticks.emplace_back(p, match.images.back().get());
    }
  }
  return match;
}

// ------------------------------------------------------------------ the stand-in game

constexpr orvek::platform::WindowId kGameWindow = 0x4200001;
constexpr std::uint32_t kGamePid = 4242;

/// The game's window, in front and the size of the frames.
class GameWindows final : public orvek::platform::WindowFinder {
 public:
  orvek::platform::Rect rect;

  Result<std::vector<orvek::platform::TopLevelWindow>> list_windows() override {
    return std::vector<orvek::platform::TopLevelWindow>{{kGameWindow, kGamePid, rect, true, false, "VALORANT  "}};
  }
  Result<orvek::platform::WindowStatus> window_status(orvek::platform::WindowId id) override {
    if (id != kGameWindow) return orvek::platform::WindowStatus{};
    return orvek::platform::WindowStatus{true, true, false, kGamePid};
  }
  Result<orvek::platform::WindowId> foreground_window() override { return kGameWindow; }
  Result<orvek::platform::Rect> client_rect_on_screen(orvek::platform::WindowId) override { return rect; }
};

/// Each read copies the shown image out of its rows, swapping them into
/// R, G, B, A as the window-capture back end does.
class ShownFrame final : public orvek::platform::WindowFrame {
 public:
  explicit ShownFrame(const WindowImage& image) : image_(image) {}
  [[nodiscard]] orvek::platform::PixelSize buffer_size() const override {
    return {static_cast<std::int32_t>(image_.width), static_cast<std::int32_t>(image_.height)};
  }
  [[nodiscard]] orvek::platform::PixelSize content_size() const override { return buffer_size(); }
  [[nodiscard]] std::optional<std::int64_t> produced_at_100ns() const override { return std::nullopt; }
  [[nodiscard]] Result<orvek::platform::RgbaImage> read_rgba(std::uint32_t width, std::uint32_t height,
                                                             std::vector<std::uint8_t> storage) override {
    orvek::platform::RgbaImage out{width, height, std::move(storage)};
    orvek::platform::bgra_rows_to_rgba(image_.bgrx.data(), std::size_t{image_.width} * 4, width, height,
                                       orvek::platform::AlphaSource::opaque, out.rgba);
    return out;
  }

 private:
  const WindowImage& image_;
};

struct Screen {
  const WindowImage* shown = nullptr;
};

class ShownSession final : public orvek::platform::WindowCaptureSession {
 public:
  explicit ShownSession(Screen& screen) : screen_(screen) {}
  Status set_cursor_capture(bool) override { return {}; }
  // As the window system's capture: it draws no border, so none can be asked for.
  Status set_border_required(bool required) override {
    if (required) return orvek::fail("capture_not_supported", "no border drawn");
    return {};
  }
  Result<bool> is_border_required() override { return false; }
  Status set_min_update_interval(std::chrono::milliseconds) override { return {}; }
  Status set_frame_handler(FrameHandler) override { return orvek::fail("capture_not_supported", "polled"); }
  Status start() override { return {}; }
  Result<std::unique_ptr<orvek::platform::WindowFrame>> drain() override {
    return std::unique_ptr<orvek::platform::WindowFrame>(std::make_unique<ShownFrame>(*screen_.shown));
  }

 private:
  Screen& screen_;
};

class ShownItem final : public orvek::platform::WindowCaptureItem {
 public:
  explicit ShownItem(Screen& screen) : screen_(screen) {}
  Result<orvek::platform::PixelSize> size() override {
    return orvek::platform::PixelSize{static_cast<std::int32_t>(screen_.shown->width),
                                      static_cast<std::int32_t>(screen_.shown->height)};
  }
  tl::expected<std::unique_ptr<orvek::platform::WindowCaptureSession>, orvek::platform::WindowCaptureError>
  create_session(orvek::platform::PixelSize) override {
    return std::make_unique<ShownSession>(screen_);
  }

 private:
  Screen& screen_;
};

class ShownWindowBackend final : public orvek::platform::WindowCaptureBackend {
 public:
  explicit ShownWindowBackend(Screen& screen) : screen_(screen) {}
  Status check_supported() override { return {}; }
  tl::expected<std::unique_ptr<orvek::platform::WindowCaptureItem>, orvek::platform::WindowCaptureError> create_item(
      orvek::platform::WindowId) override {
    return std::make_unique<ShownItem>(screen_);
  }
  std::optional<std::int64_t> clock_now_100ns() override { return std::nullopt; }

 private:
  Screen& screen_;
};

class NoNetwork final : public orvek::services::HttpClient {
 public:
  orvek::services::HttpResult send(const orvek::services::HttpRequest&) override {
    orvek::services::HttpError error;
    error.kind = orvek::services::HttpFailureKind::Connect;
    error.text = "no network in the benchmark";
    return tl::unexpected(error);
  }
};

class NoFolders final : public orvek::platform::KnownFolders {
 public:
  std::optional<fs::path> path(orvek::platform::KnownFolder) const override { return std::nullopt; }
};

/// The program's watch over the stand-in game, as run() wires it.
struct WatchedGame {
  explicit WatchedGame(std::uint32_t width, std::uint32_t height) {
    windows.rect = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    processes.set({{kGamePid, 1, 1, 0, "VALORANT-Win64-Shipping.exe"}});
  }

  Screen screen;
  orvek::app::testing::CallLog calls;
  orvek::app::testing::RecordingAppHandle app{calls};
  orvek::app::testing::FakeDisplay display{calls};
  orvek::app::testing::FakeWatchSession watch_session{calls};
  orvek::app::testing::FakeDetection detection{calls};
  orvek::app::testing::FakeCapture capture_control{calls};
  orvek::app::testing::FakeContexts contexts{calls};
  orvek::app::Neighbours neighbours{watch_session, detection, capture_control, display, contexts};
  orvek::capture::WindowSensor window_sensor;
  std::shared_ptr<NoNetwork> http = std::make_shared<NoNetwork>();
  orvek::platform::linux_os::PosixFileAccess files_access;
  NoFolders folders;
  GameWindows windows;
  orvek::test::FakeProcesses processes;
  orvek::test::FakeRunner runner;
  ShownWindowBackend window_backend{screen};
  orvek::capture::test::FakeScreenBackend screen_backend;
  orvek::capture::test::FakeRegistry registry;
  orvek::test::FakeSystemSensors sensors;
  orvek::test::FakeDisplaySensors displays;
  orvek::test::FakeRawFiles raw_files;
  orvek::platform::linux_os::TesseractBackend ocr;
  orvek::capture::HiddenCommands children{runner, [] { return false; }};
  orvek::services::PendingMatchStore store{[](std::string_view) {}};
  orvek::services::TelemetryUploader uploader{*http, [](std::string_view) {},
                                              orvek::services::TelemetryUploadConfig{}};
  orvek::program::ProgramCapture capture{{.files = files_access,
                                          .known_folders = folders,
                                          .window_finder = windows,
                                          .process_probe = processes,
                                          .window_capture = window_backend,
                                          .screen_capture = screen_backend,
                                          .registry = registry}};
  orvek::program::ProgramWatch program{{.sensors = sensors,
                                        .displays = displays,
                                        .window_finder = windows,
                                        .process_probe = processes,
                                        .ocr = ocr,
                                        .registry = registry,
                                        .raw_files = raw_files,
                                        .own_pid = 1},
                                       {.app = app,
                                        .neighbours = neighbours,
                                        .capture = capture,
                                        .auth = orvek::app::auth_session(),
                                        .window_sensor = window_sensor,
                                        .children = children,
                                        .store = store,
                                        .uploader = uploader,
                                        .http = http,
                                        .init_persistence = [](std::string_view) { return false; },
                                        .data_dir = [] { return fs::temp_directory_path(); }}};
};

// ------------------------------------------------------------------ figures

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct PhaseFigures {
  std::vector<double> tick_ms;      // wall clock
  std::vector<double> tick_cpu_ms;  // the watch thread's processor time
  double cpu_ms = 0;
  double paced_ms = 0;  // ticks plus the waits the loop asked for after them

  void sort() {
    std::sort(tick_ms.begin(), tick_ms.end());
    std::sort(tick_cpu_ms.begin(), tick_cpu_ms.end());
  }
  [[nodiscard]] double share() const { return paced_ms > 0 ? 100.0 * cpu_ms / paced_ms : 0; }
};

// On a shared machine the wall clock also counts the time other programs
// had the core; the processor time is the tick's own cost.
std::string phase_line(const char* name, PhaseFigures& f) {
  f.sort();
  return fmt::format(" {}:med={:.0f}/max={:.0f}ms(cpu {:.0f}/{:.0f})/share={:.1f}%", name,
                     f.tick_ms[f.tick_ms.size() / 2], f.tick_ms.back(), f.tick_cpu_ms[f.tick_cpu_ms.size() / 2],
                     f.tick_cpu_ms.back(), f.share());
}

// A signed-in player's token (three parts, an expiry in 2100), so the death's
// request goes the way a signed-in watch's does.
constexpr std::string_view kPlayerToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEiLCJleHAiOjQxMDI0NDQwMDB9.c2lnbmF0dXJl";

// The confirmed match the ticks follow, 20 s into round 2 at the steady
// frame's 0-1; the loop's own start-up runs first, as at a watch start.
void start_watch(orvek::watch::WatchLoop& loop) {
  (void)orvek::app::auth_session().update_auth_token(kPlayerToken);
  orvek::detection::reset_detection();
  auto& session = orvek::watch::session_state();
  session.watch_gen.store(session.watch_gen.load() + 1);
  session.watching.store(true);
  loop.start_up();
  orvek::bench::confirmed_match(orvek::detection::GameState::LiveRound);
  (void)orvek::detection::write_match_context([](orvek::detection::MatchContext& c) {
    c.committed_score = orvek::detection::ScorePair{0, 1};
    c.previous_score = orvek::detection::ScorePair{0, 1};
  });
  orvek::detection::latch_committed_score(0, 1);
  auto& statics = orvek::detection::detection_statics();
  statics.round_count.store(1);
  statics.agent_frozen_by_match.store(true);
  statics.live_round_ticks.store(20);
  statics.live_round_start_ms.store(static_cast<std::uint64_t>(orvek::core::monotonic_ms()) - 20'000ull);
}

void BM_watch_real(benchmark::State& state) {
  static orvek::bench::RunFailure failures;
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (failures.ended_by_earlier(state, width)) return;
  const MatchFrames match = load_match(width, height);
  if (!match.missing.empty()) {
    failures.end_before_loop(state, match.missing, width);
    return;
  }
  (void)orvek::bench::detect_clock();
  auto game = std::make_unique<WatchedGame>(width, height);
  game->screen.shown = match.ticks.front().second;
  orvek::watch::WatchLoop loop({&game->app, orvek::watch::session_state().watch_gen.load() + 1}, game->display,
                               game->program.ports());
  start_watch(loop);

  std::vector<PhaseFigures> phases(std::size(kMatch));
  PhaseFigures all;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto& [phase, image] = match.ticks[next % match.ticks.size()];
    ++next;
    game->screen.shown = image;
    const double cpu_before = thread_cpu_ms();
    const auto started = std::chrono::steady_clock::now();
    const orvek::watch::TickOutcome outcome = loop.tick();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const double cpu = thread_cpu_ms() - cpu_before;
    state.SetIterationTime(wall / 1000.0);
    if (outcome.leave) {
      failures.end_in_loop(state, "the watch loop left", width);
      break;
    }
    for (PhaseFigures* f : {&phases[phase], &all}) {
      f->tick_ms.push_back(wall);
      f->tick_cpu_ms.push_back(cpu);
      f->cpu_ms += cpu;
      f->paced_ms += wall + static_cast<double>(outcome.wait.count());
    }
    orvek::bench::detect_clock().advance(std::max(outcome.wait, std::chrono::milliseconds(1)));
  }
  orvek::watch::session_state().watching.store(false);
  loop.finish();
  orvek::app::auth_session().clear_token();
  game->program.stop();
  orvek::detection::reset_detection();
  if (all.tick_ms.empty()) return;

  std::string label = fmt::format("{} ticks:", all.tick_ms.size());
  for (std::size_t p = 0; p < phases.size(); ++p) {
    if (!phases[p].tick_ms.empty()) label += phase_line(kMatch[p].name, phases[p]);
  }
  label += phase_line("all", all);
  state.counters["median_ms"] = all.tick_ms[all.tick_ms.size() / 2];
  state.counters["max_ms"] = all.tick_ms.back();
  state.counters["max_cpu_ms"] = all.tick_cpu_ms.back();
  state.counters["steady_cpu_ms"] = phases[0].tick_cpu_ms[phases[0].tick_cpu_ms.size() / 2];
  state.counters["cpu_pct"] = all.share();
  state.SetLabel(label);
}

// The whole match once: 40 + 15 + 3 + 9 + 6 + 6 + 20 ticks.
BENCHMARK(BM_watch_real)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(99);

}  // namespace

namespace {

// The vision frame of a death as the round dispatch makes it: the death
// frame of the match above at the benchmark's size, captured as the watch
// captures it, scaled to fit 1280x720, JPEG 85 and base64.
void BM_vision_real(benchmark::State& state) {
  static orvek::bench::RunFailure failures;
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (failures.ended_by_earlier(state, width)) return;
  const fs::path file = orvek::bench::real_set_folder() / "frames" / "mined-playpulse/frame_00560.png";
  const auto image = load_window_image(file, width, height);
  if (!image) {
    failures.end_before_loop(state, fmt::format("real frame {} not readable (set ORVEK_REAL_FRAMES)", file.string()),
                             width);
    return;
  }
  CaptureFrame frame{width, height, {}};
  orvek::platform::bgra_rows_to_rgba(image->bgrx.data(), std::size_t{width} * 4, width, height,
                                     orvek::platform::AlphaSource::opaque, frame.rgba);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = orvek::capture::encode_vision_frame(frame);
    if (!encoded) {
      failures.end_in_loop(state, "encode failed: " + orvek::capture::error_text(encoded.error()), width);
      break;
    }
    bytes = encoded->size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["base64_kib"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_vision_real)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
