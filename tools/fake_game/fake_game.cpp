// A stand-in for the game in display and end-to-end tests: one X11 window
// titled "VALORANT" (unless told otherwise) that shows a sequence of PNG
// frames, one per interval or one per SIGUSR1. Started with the game's
// executable name as argv[0], the program's game checks take it for the game.
//
//   fake_game [--title T] [--size WxH] [--interval-ms N] [--print-steps] [frame.png ...]
//
// Without frames it shows one solid dark frame. With --interval-ms 0 (the
// default) the frame changes only on SIGUSR1; the last frame stays after the
// sequence ends. SIGTERM or SIGINT end it cleanly. Once the window is mapped
// it prints "ready 0x<window id>" on standard output.
//
// The window's ORVEK_FAKE_GAME_FRAME property (two CARDINALs: the index of the
// frame shown, the number of steps asked so far) changes after each step's
// frame is drawn, so a test can wait for a step to be done instead of
// guessing how long it takes. With --print-steps the same two numbers are
// also printed as "step <index> <steps>" once each step's frame is drawn, for
// a driver that has no X connection of its own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>

namespace {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, as a 24-bit TrueColor visual wants them
};

struct Options {
  std::string title = "VALORANT";
  int width = 0;
  int height = 0;
  long interval_ms = 0;
  bool print_steps = false;
  std::vector<std::string> frame_paths;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "fake_game: %s\n", message.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--title" && has_value) {
      options.title = argv[++i];
    } else if (arg == "--size" && has_value) {
      if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
          options.height <= 0) {
        die("--size wants WxH");
      }
    } else if (arg == "--interval-ms" && has_value) {
      options.interval_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--print-steps") {
      options.print_steps = true;
    } else if (!arg.empty() && arg[0] == '-') {
      die("unknown option " + arg);
    } else {
      options.frame_paths.push_back(arg);
    }
  }
  return options;
}

Frame load_frame(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  unsigned char* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (rgba == nullptr) die("cannot read " + path + ": " + stbi_failure_reason());
  Frame frame{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    const unsigned char* p = rgba + i * 4;
    frame.pixels[i] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
  stbi_image_free(rgba);
  return frame;
}

class GameWindow {
 public:
  GameWindow(const Options& options, int width, int height) : width_(width), height_(height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) die("cannot open the X display");
    const int screen = DefaultScreen(display_);
    XVisualInfo wanted{};
    if (!XMatchVisualInfo(display_, screen, 24, TrueColor, &wanted)) die("no 24-bit TrueColor visual");
    visual_ = wanted.visual;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    attributes.colormap = XCreateColormap(display_, RootWindow(display_, screen), visual_, AllocNone);
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, 24, InputOutput, visual_,
                            CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    set_identity(options.title);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XMapRaised(display_, window_);
    XFlush(display_);
  }
  ~GameWindow() {
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  [[nodiscard]] Display* display() const { return display_; }
  [[nodiscard]] ::Window id() const { return window_; }

  /// Called after the step's frame is drawn: X handles one client's requests
  /// in order, so whoever sees the new value also reads the new frame.
  void tell_step(std::size_t shown, std::uint64_t steps) {
    const long values[2] = {static_cast<long>(shown), static_cast<long>(steps)};
    XChangeProperty(display_, window_, XInternAtom(display_, "ORVEK_FAKE_GAME_FRAME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values), 2);
    XFlush(display_);
  }

  void draw(Frame& frame) {
    XImage* image = XCreateImage(display_, visual_, 24, ZPixmap, 0, reinterpret_cast<char*>(frame.pixels.data()),
                                 static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), 32, 0);
    if (image == nullptr) die("cannot make an X image");
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(std::min(frame.width, width_)),
              static_cast<unsigned>(std::min(frame.height, height_)));
    image->data = nullptr;  // the pixels belong to the frame
    XDestroyImage(image);
    XFlush(display_);
  }

 private:
  void set_identity(const std::string& title) {
    XStoreName(display_, window_, title.c_str());
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("fake_game"), const_cast<char*>("FakeGame")};
    XSetClassHint(display_, window_, &hint);
  }

  Display* display_ = nullptr;
  Visual* visual_ = nullptr;
  ::Window window_ = 0;
  GC gc_{};
  int width_;
  int height_;
};

int signal_descriptor() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) die("signalfd failed");
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::vector<Frame> frames;
  for (const std::string& path : options.frame_paths) frames.push_back(load_frame(path));
  const int width = options.width > 0 ? options.width : frames.empty() ? 1280 : frames.front().width;
  const int height = options.height > 0 ? options.height : frames.empty() ? 720 : frames.front().height;
  if (frames.empty()) {
    frames.push_back(Frame{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0x202830)});
  }

  const int signals = signal_descriptor();
  GameWindow window(options, width, height);
  std::size_t current = 0;
  std::uint64_t steps = 0;
  bool ready_told = false;
  auto next_step = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.interval_ms);

  for (;;) {
    while (XPending(window.display()) > 0) {
      XEvent event;
      XNextEvent(window.display(), &event);
      if (event.type == Expose && event.xexpose.count == 0) window.draw(frames[current]);
      if (event.type == MapNotify && !ready_told) {
        window.draw(frames[current]);
        window.tell_step(current, steps);
        std::printf("ready 0x%lx\n", static_cast<unsigned long>(window.id()));
        std::fflush(stdout);
        ready_told = true;
      }
    }
    int timeout_ms = -1;
    if (options.interval_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_step - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd fds[2] = {{ConnectionNumber(window.display()), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) die("poll failed");
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return 1;  // the X server went away

    bool step = false;
    if ((fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) return 0;
        step = info.ssi_signo == SIGUSR1;
      }
    }
    if (options.interval_ms > 0 && std::chrono::steady_clock::now() >= next_step) {
      step = true;
      next_step += std::chrono::milliseconds(options.interval_ms);
    }
    if (!step) continue;
    ++steps;
    if (current + 1 < frames.size()) {
      ++current;
      window.draw(frames[current]);
    }
    window.tell_step(current, steps);
    if (options.print_steps) {
      std::printf("step %zu %llu\n", current, static_cast<unsigned long long>(steps));
      std::fflush(stdout);
    }
  }
}
