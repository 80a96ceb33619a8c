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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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
};

[[noreturn]] void usage_and_exit() {
  std::fprintf(stderr, "usage: orvek_e2e_frames --out DIR [--rounds 1|2]\n");
  std::exit(2);
}

bool write_frame(const orvek::capture::CaptureFrame& frame, const std::filesystem::path& dir, std::vector<Entry>& out,
                 std::string_view scene, std::uint32_t round, int hold) {
  const std::string file = fmt::format("f{:03}.png", out.size());
  if (!orvek::fixtures::write_png(frame, dir / file)) {
    std::fprintf(stderr, "orvek_e2e_frames: cannot write %s\n", (dir / file).c_str());
    return false;
  }
  out.push_back({file, std::string(scene), round, hold});
  return true;
}

bool write_segment(const MatchSegment& seg, const std::filesystem::path& dir, std::vector<Entry>& out) {
  for (std::uint32_t i = 0; i < seg.frames; ++i) {
    ReplayFrame spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.scene = seg.scene;
    spec.own_score = seg.own;
    spec.enemy_score = seg.enemy;
    spec.round_won = seg.won;
    const std::uint32_t left = seg.timer_start_s > i ? seg.timer_start_s - i : 0;
    const std::string timer = fmt::format("{}:{:02}", left / 60, left % 60);
    spec.timer = timer;
    const int hold = i + 1 == seg.frames ? 2 : 1;
    if (!write_frame(orvek::fixtures::replay_frame(spec), dir, out, scene_name(seg.scene), seg.round, hold)) {
      return false;
    }
  }
  return true;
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
  for (const MatchSegment& seg : kRoundOne) {
    if (!write_segment(seg, out_dir, entries)) return 1;
  }
  if (rounds == 2) {
    for (const MatchSegment& seg : kRoundTwo) {
      if (!write_segment(seg, out_dir, entries)) return 1;
    }
  }
  if (!write_frame(orvek::fixtures::match_end_frame(kWidth, kHeight), out_dir, entries, "match_end",
                   static_cast<std::uint32_t>(rounds), 0)) {
    return 1;
  }
  std::ofstream manifest(out_dir / "manifest.json", std::ios::trunc);
  manifest << manifest_json(entries);
  manifest.close();
  if (!manifest) {
    std::fprintf(stderr, "orvek_e2e_frames: cannot write the manifest\n");
    return 1;
  }
  return 0;
}
