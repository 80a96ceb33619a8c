// Writes the frames of a short synthesised match as PNG files for the stand-in
// game window, and a manifest the end-to-end driver plays them by:
//
//   orvek_e2e_frames --out DIR [--rounds 1|2]
//
// The rounds are those of the whole-round replay of the detection tests (the
// scene lengths that replay proves, one frame per watch tick): round 1 lost
// with the player's death to a named killer at a named place, round 2 won;
// then the match-end title. DIR/manifest.json lists the frames in order:
//   {"frames": [{"file": "f000.png", "scene": "buy_phase", "round": 1, "hold": 1}, ...]}
// `hold` is how many finished watch ticks the frame stays for: 1 inside a
// scene, 2 for a scene's last frame (so each scene is read at least once
// whole whatever the timing), 0 for the last frame, shown until the driver
// is done.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/thread.h"
#include "fixtures/frame_dump.h"
#include "fixtures/hud_scenes.h"
#include "fixtures/round_replay.h"

namespace {

using orvek::fixtures::ReplayFrame;
using orvek::fixtures::ReplayScene;

struct MatchSegment {
  ReplayScene scene;
  std::uint32_t own;
  std::uint32_t enemy;
  std::uint32_t frames;
  std::uint32_t timer_start_s;
  bool won;
  std::uint32_t round;
};

// Round 1: lost, with the death; round 2: won.
constexpr MatchSegment kRoundOne[] = {
    {ReplayScene::buy_phase, 0, 0, 6, 28, false, 1},   {ReplayScene::live_alive, 0, 0, 9, 99, false, 1},
    {ReplayScene::death, 0, 0, 4, 70, false, 1},       {ReplayScene::round_banner, 0, 1, 2, 40, false, 1},
    {ReplayScene::post_round, 0, 1, 1, 0, false, 1},
};
constexpr MatchSegment kRoundTwo[] = {
    {ReplayScene::buy_phase, 0, 1, 5, 28, false, 2},   {ReplayScene::live_alive, 0, 1, 8, 99, false, 2},
    {ReplayScene::round_banner, 1, 1, 2, 30, true, 2}, {ReplayScene::post_round, 1, 1, 1, 0, false, 2},
};

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

std::string_view scene_name(ReplayScene scene) {
  switch (scene) {
    case ReplayScene::buy_phase: return "buy_phase";
    case ReplayScene::live_alive: return "live_alive";
    case ReplayScene::death: return "death";
    case ReplayScene::round_banner: return "round_banner";
    case ReplayScene::post_round: return "post_round";
    case ReplayScene::agent_select: return "agent_select";
  }
  return "unknown";
}

struct Entry {
  std::string file;
  std::string scene;
  std::uint32_t round;
  int hold;
  // What to draw: a replay frame, or the match-end title when unset.
  std::optional<ReplayFrame> spec;
  std::string timer;  // the text `spec.timer` points into
};

[[noreturn]] void usage_and_exit() {
  std::fprintf(stderr, "usage: orvek_e2e_frames --out DIR [--rounds 1|2]\n");
  std::exit(2);
}

void add_segment(const MatchSegment& seg, std::vector<Entry>& out) {
  for (std::uint32_t i = 0; i < seg.frames; ++i) {
    ReplayFrame spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.scene = seg.scene;
    spec.own_score = seg.own;
    spec.enemy_score = seg.enemy;
    spec.round_won = seg.won;
    const std::uint32_t left = seg.timer_start_s > i ? seg.timer_start_s - i : 0;
    const int hold = i + 1 == seg.frames ? 2 : 1;
    out.push_back({fmt::format("f{:03}.png", out.size()), std::string(scene_name(seg.scene)), seg.round, hold, spec,
                   fmt::format("{}:{:02}", left / 60, left % 60)});
  }
}

bool draw(Entry& entry, const std::filesystem::path& dir) {
  orvek::capture::CaptureFrame frame;
  if (entry.spec) {
    entry.spec->timer = entry.timer;
    frame = orvek::fixtures::replay_frame(*entry.spec);
  } else {
    frame = orvek::fixtures::match_end_frame(kWidth, kHeight);
  }
  if (orvek::fixtures::write_png(frame, dir / entry.file)) return true;
  std::fprintf(stderr, "orvek_e2e_frames: cannot write %s\n", (dir / entry.file).c_str());
  return false;
}

// Frames are drawn and compressed on a few threads: one alone takes a tenth
// of a second, and the whole-program test waits for all of them.
bool draw_all(std::vector<Entry>& entries, const std::filesystem::path& dir) {
  const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::jthread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.push_back(orvek::core::start_thread(fmt::format("orvek-e2e-draw-{}", w), [&](std::stop_token stop) {
      for (std::size_t i = next++; i < entries.size() && !stop.stop_requested() && !failed; i = next++) {
        if (!draw(entries[i], dir)) failed = true;
      }
    }));
  }
  // Joined before the end of scope, whose stop request would cut the work short.
  for (std::jthread& thread : threads) thread.join();
  return !failed && next >= entries.size();
}

std::string manifest_json(const std::vector<Entry>& entries) {
  std::string text = "{\"frames\": [\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    text += fmt::format("  {{\"file\": \"{}\", \"scene\": \"{}\", \"round\": {}, \"hold\": {}}}{}\n", e.file, e.scene,
                        e.round, e.hold, i + 1 < entries.size() ? "," : "");
  }
  return text + "]}\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out_dir;
  int rounds = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      usage_and_exit();
    }
  }
  if (out_dir.empty() || (rounds != 1 && rounds != 2)) usage_and_exit();
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    std::fprintf(stderr, "orvek_e2e_frames: cannot make %s: %s\n", out_dir.c_str(), ec.message().c_str());
    return 1;
  }

  std::vector<Entry> entries;
  for (const MatchSegment& seg : kRoundOne) add_segment(seg, entries);
  if (rounds == 2) {
    for (const MatchSegment& seg : kRoundTwo) add_segment(seg, entries);
  }
  entries.push_back({fmt::format("f{:03}.png", entries.size()), "match_end", static_cast<std::uint32_t>(rounds), 0,
                     std::nullopt, ""});
  if (!draw_all(entries, out_dir)) return 1;
  std::ofstream manifest(out_dir / "manifest.json", std::ios::trunc);
  manifest << manifest_json(entries);
  manifest.close();
  if (!manifest) {
    std::fprintf(stderr, "orvek_e2e_frames: cannot write the manifest\n");
    return 1;
  }
  return 0;
}
