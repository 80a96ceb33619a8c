// Capture costs per watch tick at 1080p (window capture, screen duplication,
// the plain grab, the pixel swizzle) and the vision frame sent with a death
// analysis. The X11 ones need $DISPLAY with a screen of at least 1920 × 1080.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_failure.h"

#include "capture/dxgi_capture.h"
#include "capture/error_text.h"
#include "capture/frame_quality.h"
#include "capture/gdi_grab.h"
#include "capture/vision_frame.h"
#include "capture/wgc_capture.h"
#include "platform/linux/bgra_rows.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_capture.h"

namespace {

using orvek::capture::CaptureFrame;
namespace platform = orvek::platform;

CaptureFrame busy_frame(std::uint32_t width, std::uint32_t height) {
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
    // Gradients with some noise, closer to a game frame than a flat fill.
    state = state * 1664525u + 1013904223u;
    const std::size_t pixel = i / 4;
    frame.rgba[i] = static_cast<std::uint8_t>(pixel % width * 255 / width + (state >> 28));
    frame.rgba[i + 1] = static_cast<std::uint8_t>(pixel / width * 255 / height);
    frame.rgba[i + 2] = static_cast<std::uint8_t>(state >> 24);
    frame.rgba[i + 3] = 255;
  }
  return frame;
}

void BM_encode_vision_frame(benchmark::State& state) {
  static orvek::bench::RunFailure failure;
  if (failure.ended_by_earlier(state, state.range(0))) return;
  const CaptureFrame frame =
      busy_frame(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) {
    auto encoded = orvek::capture::encode_vision_frame(frame);
    if (!encoded) {
      failure.end_in_loop(state, "encode failed: " + orvek::capture::error_text(encoded.error()), state.range(0));
      break;
    }
    benchmark::DoNotOptimize(encoded);
  }
}
BENCHMARK(BM_encode_vision_frame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_capture_frame_quality_score(benchmark::State& state) {
  const CaptureFrame frame = busy_frame(1920, 1080);
  for (auto _ : state) benchmark::DoNotOptimize(orvek::capture::frame_quality_score(frame));
}
BENCHMARK(BM_capture_frame_quality_score)->Unit(benchmark::kMicrosecond);

// The copy every screen and window capture ends with: 1920 × 1080 out of a
// 2560-pixel-wide mapped image.
void BM_capture_swizzle_crop_1080p(benchmark::State& state) {
  const std::size_t pitch = 2560 * 4;
  std::vector<std::uint8_t> source(pitch * 1440, 0x5a);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    platform::bgra_rows_to_rgba(source.data(), pitch, 1920, 1080, platform::AlphaSource::opaque, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_capture_swizzle_crop_1080p)->Unit(benchmark::kMillisecond);

// As a capture meets it every tick: a new frame's buffer, here a 3840 x 2160
// window's, which the allocator hands out as fresh pages.
void BM_capture_swizzle_new_frame_4k(benchmark::State& state) {
  const std::size_t pitch = 3840 * 4;
  std::vector<std::uint8_t> source(pitch * 2160, 0x5a);
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    platform::bgra_rows_to_rgba(source.data(), pitch, 3840, 2160, platform::AlphaSource::opaque, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_capture_swizzle_new_frame_4k)->Unit(benchmark::kMillisecond);

class NoRegistry final : public platform::Registry {
 public:
  orvek::Result<std::vector<platform::RegistryValue>> values(platform::RegistryHive, std::string_view) override {
    return orvek::fail("registry_key_missing");
  }
  orvek::Result<std::optional<platform::RegistryData>> value(platform::RegistryHive, std::string_view,
                                                             std::string_view) override {
    return orvek::fail("registry_key_missing");
  }
  orvek::Status set_value(platform::RegistryHive, std::string_view, const platform::RegistryValue&) override {
    return orvek::fail("registry_write_failed");
  }
  orvek::Status delete_value(platform::RegistryHive, std::string_view, std::string_view) override {
    return orvek::fail("registry_write_failed");
  }
};

// The windows' connection, open until the program ends. An X server that
// resets once its last client has gone (Xvfb does unless told -noreset) would
// otherwise reset between two runs, each of which closes every connection it
// opened, and refuse the next run's connections while it does: that run then
// failed before it began.
Display* bench_display() {
  static Display* const display = XOpenDisplay(nullptr);
  return display;
}

// A 1920 × 1080 window of our own to capture.
class BenchWindow {
 public:
  BenchWindow() {
    display_ = bench_display();
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    if (DisplayWidth(display_, screen) < 1920 || DisplayHeight(display_, screen) < 1080) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x336699;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~BenchWindow() {
    if (window_ == 0) return;
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  [[nodiscard]] platform::WindowId id() const { return window_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// Why a grab gave no frame, for the error a failed run ends with.
std::string no_frame_text(const orvek::Result<std::optional<CaptureFrame>>& grabbed) {
  if (!grabbed) return "no frame: " + orvek::capture::error_text(grabbed.error());
  return "no frame: nothing to read";
}

void BM_capture_window_1080p(benchmark::State& state) {
  static orvek::bench::RunFailure failure;
  if (failure.ended_by_earlier(state)) return;
  BenchWindow window;
  if (window.id() == 0) return failure.end_before_loop(state, "needs an X display of at least 1920x1080");
  platform::x11::X11WindowCapture backend;
  NoRegistry registry;
  orvek::capture::WgcCapture wgc(backend, registry);
  if (auto started = wgc.start_wgc_session(window.id()); !started) {
    return failure.end_before_loop(state, "window capture did not start: " + started.error().detail);
  }
  // Timing starts with the first frame in hand, as a watch tick would have it.
  auto first = wgc.grab_wgc_frame();
  for (int tries = 1; (!first || !*first) && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first = wgc.grab_wgc_frame();
  }
  if (!first || !*first) return failure.end_before_loop(state, "first " + no_frame_text(first));
  for (auto _ : state) {
    auto frame = wgc.grab_wgc_frame();
    if (!frame || !*frame) {
      failure.end_in_loop(state, no_frame_text(frame));
      break;
    }
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_capture_window_1080p)->Unit(benchmark::kMillisecond);

void BM_capture_screen_area_1080p(benchmark::State& state) {
  BenchWindow window;
  static orvek::bench::RunFailure failure;
  if (failure.ended_by_earlier(state)) return;
  if (window.id() == 0) return failure.end_before_loop(state, "needs an X display of at least 1920x1080");
  platform::x11::X11ScreenCapture screen;
  orvek::capture::DxgiCapture dxgi(screen, {});
  dxgi.arm();
  if (!dxgi.init_dxgi_duplication(std::nullopt)) return failure.end_before_loop(state, "no duplication");
  for (auto _ : state) {
    auto frame = dxgi.capture_dxgi_frame();
    if (!frame || !*frame) {
      failure.end_in_loop(state, "no frame");
      break;
    }
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_capture_screen_area_1080p)->Unit(benchmark::kMillisecond);

void BM_capture_screen_grab_1080p(benchmark::State& state) {
  BenchWindow window;
  static orvek::bench::RunFailure failure;
  if (failure.ended_by_earlier(state)) return;
  if (window.id() == 0) return failure.end_before_loop(state, "needs an X display of at least 1920x1080");
  platform::x11::X11ScreenCapture screen;
  for (auto _ : state) {
    auto grab = orvek::capture::capture_gdi_fallback(screen);
    if (!grab) {
      failure.end_in_loop(state, "no grab");
      break;
    }
    benchmark::DoNotOptimize(grab);
  }
}
BENCHMARK(BM_capture_screen_grab_1080p)->Unit(benchmark::kMillisecond);

}  // namespace
