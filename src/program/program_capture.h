#pragma once
// The game-facing objects the program keeps for its whole run: the game's
// settings files, the game window and process tracker, the shared capture
// state, the two capture back ends, the capture chain the watch draws its
// frames from, and their release for the sign-out paths. Built once by run()
// from the platform implementations main made.

#include <functional>

#include "capture/capture_chain.h"
#include "capture/capture_state.h"
#include "capture/dxgi_capture.h"
#include "capture/game_files.h"
#include "capture/game_window.h"
#include "capture/wgc_capture.h"
#include "program/capture_release.h"

namespace orvek::platform {
class FileAccess;
class KnownFolders;
class ProcessProbe;
class Registry;
class ScreenCaptureBackend;
class WindowCaptureBackend;
class WindowFinder;
}  // namespace orvek::platform

namespace orvek::program {

struct CapturePlatform {
  platform::FileAccess& files;
  platform::KnownFolders& known_folders;
  platform::WindowFinder& window_finder;
  platform::ProcessProbe& process_probe;
  platform::WindowCaptureBackend& window_capture;
  platform::ScreenCaptureBackend& screen_capture;
  platform::Registry& registry;
};

class ProgramCapture {
 public:
  /// Every platform object must outlive this one.
  explicit ProgramCapture(const CapturePlatform& platform);
  ProgramCapture(const ProgramCapture&) = delete;
  ProgramCapture& operator=(const ProgramCapture&) = delete;

  [[nodiscard]] const capture::GameFiles& game_files() const { return game_files_; }
  [[nodiscard]] capture::GameWindowTracker& game_window() { return game_window_; }
  [[nodiscard]] app::CaptureControl& release() { return release_; }
  [[nodiscard]] capture::CaptureChain& chain() { return chain_; }
  [[nodiscard]] capture::DxgiCapture& dxgi() { return dxgi_; }
  [[nodiscard]] const capture::CaptureState& state() const { return state_; }
  [[nodiscard]] const capture::WgcCapture& wgc() const { return wgc_; }
  /// Whether the game runs, as the display-mode fix asks it.
  [[nodiscard]] std::function<bool()> is_game_running();

 private:
  capture::GameFiles game_files_;
  capture::GameWindowTracker game_window_;
  capture::CaptureState state_;
  capture::WgcCapture wgc_;
  capture::DxgiCapture dxgi_;
  CaptureRelease release_;
  capture::CaptureChain chain_;
};

}  // namespace orvek::program
