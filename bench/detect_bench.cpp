// Cost of one detection tick through the real readers and the real engine,
// per kind of tick and per resolution: an alive live-round tick, the tick
// that confirms a death, a buy-phase tick with the side unknown and no OCR
// pressure, agent select with a gold hover, and the post-round tick.
//
// Each benchmark runs one tick per iteration, cycling the tick number over
// 0..5 so the even-tick and every-third-tick probes are both paid for; the
// state before each tick is set up outside the timed part. Counters: the
// median and longest tick, recognitions per tick, whether the longest tick
// would count as slow (pressure), start a catch-up, or spend the 1.2 s
// recognition budget; the label is the per-category split over all ticks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/test_clock.h"
#include "detect_bench_match.h"
#include "detection/detection_step.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "detection/score_latches.h"
#include "fixtures/round_replay.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "platform/linux/tesseract_ocr.h"

namespace {

namespace detection = orvek::detection;
namespace fixtures = orvek::fixtures;
namespace ocr = orvek::ocr;
using detection::GameState;
using fixtures::ReplayScene;

// The watch loop's thresholds for a slow tick, a catch-up tick and the
// recognition time after which the expensive probes are skipped.
constexpr double kSlowTickMs = 2000;
constexpr double kCatchUpTickMs = 4000;
constexpr std::uint64_t kTickBudgetUs = 1'200'000;
constexpr std::uint32_t kTickCycle = 6;

struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};
constexpr Resolution kResolutions[] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};

enum class TickKind { alive, death_confirm, buy_phase, agent_select, post_round };

struct KindInfo {
  TickKind kind;
  const char* name;
  ReplayScene scene;
};
constexpr KindInfo kKinds[] = {
    {TickKind::alive, "alive", ReplayScene::live_alive},
    {TickKind::death_confirm, "death_confirm", ReplayScene::death},
    {TickKind::buy_phase, "buy_phase", ReplayScene::buy_phase},
    {TickKind::agent_select, "agent_select", ReplayScene::agent_select},
    {TickKind::post_round, "post_round", ReplayScene::round_banner},
};

const orvek::capture::CaptureFrame& frame_for(Resolution r, ReplayScene scene) {
  static std::map<std::tuple<std::uint32_t, int>, orvek::capture::CaptureFrame> frames;
  const auto key = std::make_tuple(r.height, static_cast<int>(scene));
  auto it = frames.find(key);
  if (it == frames.end()) {
    fixtures::ReplayFrame spec;
    spec.width = r.width;
    spec.height = r.height;
    spec.scene = scene;
    spec.enemy_score = scene == ReplayScene::round_banner ? 1 : 0;
    it = frames.emplace(key, fixtures::replay_frame(spec)).first;
  }
  return it->second;
}

void live_round_for(std::uint32_t seconds) {
  auto& statics = detection::detection_statics();
  orvek::bench::confirmed_match(GameState::LiveRound);
  statics.live_round_ticks.store(seconds);
  statics.live_round_start_ms.store(static_cast<std::uint64_t>(orvek::core::monotonic_ms()) - seconds * 1000ull);
  statics.live_round_entry_count.store(0);
}

void set_tick(std::uint32_t tick) { detection::detection_statics().tick_count.store(tick); }

// Everything before the timed tick of `kind`, with its tick number.
void prepare(TickKind kind, Resolution r, std::uint32_t tick) {
  detection::reset_detection();
  ocr::reset_ocr_budget();
  (void)ocr::take_ocr_tick_counters();
  switch (kind) {
    case TickKind::alive:
      live_round_for(20);
      break;
    case TickKind::death_confirm:
      // The first death-positive frame, untimed; the timed one confirms.
      live_round_for(20);
      set_tick(tick + kTickCycle - 1);
      (void)detection::run_detection_tick(frame_for(r, ReplayScene::death));
      orvek::bench::detect_clock().advance(std::chrono::milliseconds(1000));
      break;
    case TickKind::buy_phase:
      orvek::bench::confirmed_match(GameState::BuyPhase);
      break;
    case TickKind::agent_select:
      break;
    case TickKind::post_round:
      orvek::bench::confirmed_match(GameState::PostRound);
      break;
  }
  (void)ocr::take_ocr_tick_counters();
  ocr::begin_ocr_tick();
  set_tick(tick);
}

void BM_detect(benchmark::State& state, KindInfo info, Resolution r) {
  static const bool ready = [] {
    orvek::platform::linux_os::TesseractBackend backend;
    return ocr::init_ocr_engine(backend).has_value();
  }();
  if (!ready) {
    state.SkipWithError("no OCR engine");
    return;
  }
  (void)orvek::bench::detect_clock();
  const auto& frame = frame_for(r, info.scene);
  orvek::bench::TickTally tally;
  std::uint32_t tick = 0;
  for (auto _ : state) {
    prepare(info.kind, r, tick++ % kTickCycle);
    tally.tick(state, frame);
  }
  detection::reset_detection();
  if (!tally.report(state)) return;
  const double longest = tally.tick_ms.back();
  state.counters["pressure"] = longest >= kSlowTickMs ? 1 : 0;
  state.counters["catch_up"] = longest >= kCatchUpTickMs ? 1 : 0;
  state.counters["over_budget"] = tally.max_ocr_us > kTickBudgetUs ? 1 : 0;
  state.SetLabel(fmt::format("{} ticks:{}", tally.tick_ms.size(), ocr::format_ocr_class_label(tally.split)));
}

const bool kRegistered = [] {
  for (const KindInfo& info : kKinds) {
    for (const Resolution r : kResolutions) {
      const std::string name = fmt::format("BM_detect_{}/{}x{}", info.name, r.width, r.height);
      benchmark::RegisterBenchmark(name.c_str(), BM_detect, info, r)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(kTickCycle);
    }
  }
  return true;
}();

}  // namespace
