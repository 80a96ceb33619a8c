/*
 * Gives display tests an X server of their own, windows that paint a computable pattern, and a
 * check of captured pixels against it. The server is forked as Xvfb and reports its display number
 * through a pipe; test windows open connections under that name and must be gone before the server
 * object dies. Drawing and checking share pattern_pixel, so both sides agree on a pixel's colour
 * without a stored image. Window changes end in XSync, so other connections see them once the call
 * returns.
 */
#include "platform/linux/x11_test_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvek::test {

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return nullptr;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd_text = std::to_string(pipe_fds[1]);
  const pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(pipe_fds[0]);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    // With -displayfd the server picks a free display number itself and writes it to the inherited
    // pipe end, so parallel tests need not agree on numbers.
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached when exec fails. Exiting closes the pipe, which the parent reads as end of file;
    // _exit skips the exit handlers copied from the parent.
    _exit(127);
  }
  // Without this the parent would hold the pipe open itself and wait out the timeout when the
  // child dies early.
  close(pipe_fds[1]);
  std::string number;
  pollfd waiting{pipe_fds[0], POLLIN, 0};
  // Only a server that never comes up should end this wait: in a full
  // parallel test run on a loaded machine, one has needed over ten seconds.
  while (poll(&waiting, 1, 60'000) > 0) {
    char c = 0;
    // Ends at the newline after the number, or at end of file when the child has gone. Reading
    // "99" and a newline gives the name ":99".
    if (read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(pipe_fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    // Reaps the child, which otherwise stays a zombie.
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return std::unique_ptr<PrivateXServer>(new PrivateXServer(pid, ":" + number));
}

PrivateXServer::~PrivateXServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

// The casts wrap modulo 256: seed 9 at (10, 20) gives R 79, G 287 - 256 = 31 and B 30 + 99 = 129.
// Neighbouring pixels differ, so a shifted capture shows up as mismatches.
Rgb pattern_pixel(int seed, int x, int y) {
  return Rgb{static_cast<std::uint8_t>(x * 7 + seed), static_cast<std::uint8_t>(y * 13 + seed * 3),
             static_cast<std::uint8_t>((x ^ y) + seed * 11)};
}

TestWindow::TestWindow(const std::string& display, platform::Rect rect) : rect_(rect) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from moving or framing the window. With no background pixmap the server
  // paints nothing itself, so the content comes from the draw calls.
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                          static_cast<unsigned>(rect.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixmap, &attributes);
  XMapRaised(display_, window_);
  XSync(display_, False);
}

TestWindow::~TestWindow() {
  destroy();
  XCloseDisplay(display_);
}

void TestWindow::draw_pattern(int seed) {
  const int w = rect_.width;
  const int h = rect_.height;
  // Freed by XDestroyImage together with the image.
  auto* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(w) * h * 4));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = pattern_pixel(seed, x, y);
      unsigned char* p = reinterpret_cast<unsigned char*>(data) + (static_cast<std::size_t>(y) * w + x) * 4;
      // A 24-bit pixel 0xRRGGBB stored little-endian in four bytes has blue first and a padding
      // byte last.
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0;
    }
  }
  XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0, data,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XPutImage(display_, window_, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(display_, gc);
  XDestroyImage(image);
  XSync(display_, False);
}

void TestWindow::fill(Rgb colour) {
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XSetForeground(display_, gc, (static_cast<unsigned long>(colour.r) << 16) | (colour.g << 8) | colour.b);
  XFillRectangle(display_, window_, gc, 0, 0, static_cast<unsigned>(rect_.width), static_cast<unsigned>(rect_.height));
  XFreeGC(display_, gc);
  XSync(display_, False);
}

void TestWindow::resize(int width, int height) {
  // Later draws take their size from rect_. Resizing paints no pattern, so callers draw again
  // afterwards.
  rect_.width = width;
  rect_.height = height;
  XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
}

void TestWindow::unmap() {
  XUnmapWindow(display_, window_);
  XSync(display_, False);
}

void TestWindow::map() {
  XMapRaised(display_, window_);
  XSync(display_, False);
}

void TestWindow::destroy() {
  // Makes a second call harmless, since the destructor calls this too. Afterwards id() answers 0.
  if (window_ == 0) return;
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  window_ = 0;
}

std::size_t pattern_mismatches(const std::vector<std::uint8_t>& rgba, std::uint32_t stride, int x0, int y0, int width,
                               int height, int seed) {
  std::size_t mismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pattern coordinates count from the window's corner, buffer coordinates from the image's: a
      // window at (120, 70) in an 800-wide image starts at byte (70 * 800 + 120) * 4 = 224480.
      // Nothing is bounds-checked, so the caller checks the image size first.
      const std::uint8_t* p = rgba.data() + ((static_cast<std::size_t>(y0 + y) * stride) + x0 + x) * 4;
      const Rgb c = pattern_pixel(seed, x, y);
      if (p[0] != c.r || p[1] != c.g || p[2] != c.b || p[3] != 255) ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace orvek::test
