#pragma once
// Display tests of the capture back ends run against an X server of their
// own, so windows of tests running in parallel never cover theirs and the
// screen is exactly the size asked for. Windows draw a known pattern so a
// capture can be checked pixel by pixel.

#include "platform/linux/x11_headers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_id.h"

namespace orvek::test {

class PrivateXServer {
 public:
  /// Starts Xvfb with one 24-bit screen; nullptr when Xvfb cannot run here.
  [[nodiscard]] static std::unique_ptr<PrivateXServer> start(int width, int height);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  /// ":N"
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  PrivateXServer(int pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  int pid_;
  std::string name_;
};

/// The pattern's colour at (x, y) for `seed`: R, G, B.
struct Rgb {
  std::uint8_t r, g, b;
};
[[nodiscard]] Rgb pattern_pixel(int seed, int x, int y);

/// A top-level window on its own connection, mapped at `rect`.
class TestWindow {
 public:
  TestWindow(const std::string& display, platform::Rect rect);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  [[nodiscard]] platform::WindowId id() const { return window_; }
  [[nodiscard]] const platform::Rect& rect() const { return rect_; }

  /// Fills the window with the pattern of `seed` (whatever covers it).
  void draw_pattern(int seed);
  void fill(Rgb colour);
  void resize(int width, int height);
  void unmap();
  void map();
  void destroy();

 private:
  Display* display_;
  Window window_ = 0;
  platform::Rect rect_;
};

/// How many pixels of the w × h RGBA image at (x0, y0) of `rgba` (row width
/// `stride` pixels) differ from the pattern of `seed`, alpha 255 included.
[[nodiscard]] std::size_t pattern_mismatches(const std::vector<std::uint8_t>& rgba, std::uint32_t stride, int x0,
                                             int y0, int width, int height, int seed);

}  // namespace orvek::test
