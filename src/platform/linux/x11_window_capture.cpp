/*
 * Reads one X11 window's pixels on request through Composite and shared memory. create_item opens
 * a connection, vets the window and redirects it; the item passes the resulting Target to its
 * sessions, which add a shared-memory pool and a named pixmap. A drain handles pending events,
 * reads the attributes, renames the pixmap if needed and returns a frame that holds no pixels:
 * read_rgba copies them later from the session's current pixmap. Target and SessionCore are
 * shared, so a frame may outlive its session, and the connection closes only when the last holder
 * lets go.
 */
#include "platform/linux/x11_window_capture.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "platform/linux/x11_shm_image.h"
#include "platform/linux/x11_support.h"

namespace orvek::platform::x11 {
namespace {

// Named pixmaps appeared in Composite 0.2.
constexpr int kCompositeMajor = 0;
constexpr int kCompositeMinor = 2;

std::optional<std::string> missing_extensions(Display* display) {
  int event_base = 0;
  int error_base = 0;
  if (!XCompositeQueryExtension(display, &event_base, &error_base)) return "the X server has no Composite extension";
  int major = kCompositeMajor;
  int minor = kCompositeMinor;
  // The call replaces the wanted version in major and minor with the server's, so the message
  // shows what the server has. Minor counts only under major 0: 0.1 is refused, 0.2 and 1.0 pass.
  if (!XCompositeQueryVersion(display, &major, &minor) || (major == kCompositeMajor && minor < kCompositeMinor)) {
    return fmt::format("Composite {}.{} is too old (0.2 needed)", major, minor);
  }
  if (!XShmQueryExtension(display)) return "the X server has no MIT-SHM extension";
  return std::nullopt;
}

// Division drops the remainder: 1,234,567 ns gives 12,345. Frames and clock_now_100ns both use
// this clock, so their times can be subtracted, and a change of the wall clock does not disturb
// them.
std::int64_t steady_now_100ns() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
}

WindowCaptureError step_error(WindowCaptureStep step, std::string detail) {
  return WindowCaptureError{step, std::move(detail)};
}

// The connection and the redirected window, shared by the item, its session
// and the frames taken from it. Closing the connection ends the redirection.
struct Target {
  Connection connection;
  Window window = None;
  Visual* visual = nullptr;
  int depth = 0;
  AlphaSource alpha = AlphaSource::opaque;

  [[nodiscard]] Display* display() const { return connection.get(); }
};

// State that a session and its frames use together. It takes no lock, so drain and read_rgba must
// not run at the same time.
struct SessionCore {
  // Declared first and so destroyed last: the members below depend on its Display.
  std::shared_ptr<Target> target;
  std::unique_ptr<ShmImage> pool;
  PixelSize pool_size;
  Pixmap pixmap = None;
  PixelSize pixmap_size;
  // The named pixmap includes the window's border, so the content starts at (border, border).
  int border = 0;
  bool needs_rename = false;
  bool destroyed = false;

  SessionCore() = default;
  SessionCore(const SessionCore&) = delete;
  SessionCore& operator=(const SessionCore&) = delete;
  // The body runs while target still holds the connection, so the pixmap is freed on an open
  // Display.
  ~SessionCore() {
    pool.reset();
    if (pixmap != None) XFreePixmap(target->display(), pixmap);
  }

  // The server gives the window a fresh pixmap on every resize and map; the
  // old one keeps the last content, so it is named again.
  Status name_pixmap(const XWindowAttributes& attributes) {
    Display* display = target->display();
    // The field is cleared before a new name is tried. If naming fails it stays None, so the old
    // id is not freed twice and the next drain tries again.
    if (pixmap != None) {
      XFreePixmap(display, pixmap);
      pixmap = None;
    }
    ErrorTrap trap(display);
    const Pixmap named = XCompositeNameWindowPixmap(display, target->window);
    // Xlib makes up the pixmap id locally without waiting for the server, so the id alone proves
    // nothing. Asking for its size forces an answer.
    const bool ok = drawable_size(display, named).has_value();
    if (const auto error = trap.sync(); error || !ok) {
      return fail("x11_name_failed", "XCompositeNameWindowPixmap: " + error_or(error, "no pixmap"));
    }
    pixmap = named;
    // The size comes from the caller's attributes, without the border. Should the window change
    // size in between, the next drain sees the difference and names the pixmap again.
    pixmap_size = PixelSize{attributes.width, attributes.height};
    border = attributes.border_width;
    needs_rename = false;
    return {};
  }

  // Takes what has already arrived and does not wait for more. It depends on create_session having
  // selected StructureNotifyMask.
  void pump_events() {
    Display* display = target->display();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.xany.window != target->window) continue;
      // A window unmapped and mapped again at the same size has a new pixmap that drain's size
      // comparison cannot notice. Resizes need no case here, because drain compares the
      // attributes.
      if (event.type == MapNotify) needs_rename = true;
      if (event.type == DestroyNotify) destroyed = true;
    }
  }
};

class X11Frame final : public WindowFrame {
 public:
  X11Frame(std::shared_ptr<SessionCore> core, PixelSize content, std::int64_t produced_at)
      : core_(std::move(core)), content_(content), produced_at_(produced_at) {}

  [[nodiscard]] PixelSize buffer_size() const override { return core_->pool_size; }
  [[nodiscard]] PixelSize content_size() const override { return content_; }
  [[nodiscard]] std::optional<std::int64_t> produced_at_100ns() const override { return produced_at_; }

  [[nodiscard]] Result<RgbaImage> read_rgba(std::uint32_t width, std::uint32_t height,
                                            std::vector<std::uint8_t> storage) override {
    SessionCore& core = *core_;
    const auto fits = [](std::uint32_t wanted, std::int32_t limit) {
      // The sign is tested before the cast, since -1 would turn into 4294967295 and let any width
      // through.
      return limit > 0 && wanted <= static_cast<std::uint32_t>(limit);
    };
    // The area must fit both the shared memory and the current pixmap, which may differ after a
    // resize. With an 800x600 pool and a 640x480 pixmap, 700x400 is refused.
    if (width == 0 || height == 0 || !fits(width, core.pool_size.width) || !fits(height, core.pool_size.height) ||
        !fits(width, core.pixmap_size.width) || !fits(height, core.pixmap_size.height)) {
      return fail("capture_read_failed", fmt::format("{}x{} lies outside the captured window", width, height));
    }
    RgbaImage image{width, height, std::move(storage)};
    // The border is skipped at the left and top: with a 2 pixel border, content pixel (0,0) is
    // read from (2,2).
    if (auto read =
            core.pool->read(core.pixmap, core.border, core.border, width, height, core.target->alpha, image.rgba);
        !read) {
      return fail("capture_read_failed", read.error().detail);
    }
    return image;
  }

 private:
  std::shared_ptr<SessionCore> core_;
  PixelSize content_;
  std::int64_t produced_at_;
};

// A session that is only polled. Settings X11 cannot honour fail when asked for, while switching
// the cursor or the border off succeeds because that is already the case.
class X11Session final : public WindowCaptureSession {
 public:
  explicit X11Session(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}

  [[nodiscard]] Status set_cursor_capture(bool enabled) override {
    // A window's pixmap never holds the pointer.
    if (enabled) return fail("capture_not_supported", "window pixmaps never show the pointer");
    return {};
  }
  [[nodiscard]] Status set_border_required(bool required) override {
    if (required) return fail("capture_not_supported", "X11 capture draws no border");
    return {};
  }
  [[nodiscard]] Result<bool> is_border_required() override { return false; }
  [[nodiscard]] Status set_min_update_interval(std::chrono::milliseconds /*interval*/) override {
    return fail("capture_not_supported", "frames are read on request, so there is no update rate to limit");
  }
  [[nodiscard]] Status set_frame_handler(FrameHandler /*handler*/) override {
    return fail("capture_not_supported", "X11 capture has no frame arrival events");
  }
  // Redirection and naming were finished before the session existed, so all that is left is a
  // round trip to the server.
  [[nodiscard]] Status start() override {
    ErrorTrap trap(core_->target->display());
    if (const auto error = trap.sync()) return fail("capture_start_failed", *error);
    return {};
  }

  // Without arrival events every drain finds the window's current content
  // as one new frame.
  [[nodiscard]] Result<std::unique_ptr<WindowFrame>> drain() override {
    SessionCore& core = *core_;
    // Events come first so that a destroyed window is reported as such, before the attribute query
    // fails on it.
    core.pump_events();
    if (core.destroyed) return fail("capture_session_dead", "the window was destroyed");
    XWindowAttributes attributes{};
    std::optional<std::string> error;
    bool ok = false;
    {
      ErrorTrap trap(core.target->display());
      ok = XGetWindowAttributes(core.target->display(), core.target->window, &attributes) != 0;
      // XGetWindowAttributes has waited for its reply, so its error is already in the trap and no
      // further sync is needed. The text is copied out because the trap ends with this block.
      error = trap.error();
    }
    if (!ok || error) return fail("capture_session_dead", "window gone: " + error_or(error, "no attributes"));
    // An unmapped window, or one with an unmapped ancestor, is no failure: the null pointer means
    // there is no frame for now.
    if (attributes.map_state != IsViewable) return std::unique_ptr<WindowFrame>();
    // A new border width counts too, since it moves the content inside the pixmap.
    const bool resized = attributes.width != core.pixmap_size.width || attributes.height != core.pixmap_size.height ||
                         attributes.border_width != core.border;
    if (core.needs_rename || resized || core.pixmap == None) {
      if (auto named = core.name_pixmap(attributes); !named) {
        return fail("capture_session_dead", named.error().detail);
      }
    }
    // The time is that of this drain, not of the window's last drawing.
    return std::unique_ptr<WindowFrame>(
        new X11Frame(core_, PixelSize{attributes.width, attributes.height}, steady_now_100ns()));
  }

 private:
  std::shared_ptr<SessionCore> core_;
};

class X11Item final : public WindowCaptureItem {
 public:
  explicit X11Item(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  [[nodiscard]] Result<PixelSize> size() override {
    XWindowAttributes attributes{};
    ErrorTrap trap(target_->display());
    const bool ok = XGetWindowAttributes(target_->display(), target_->window, &attributes) != 0;
    if (const auto error = trap.error(); error || !ok) {
      return fail("capture_item_size_failed", error_or(error, "no attributes"));
    }
    return PixelSize{attributes.width, attributes.height};
  }

  // Sessions share the item's connection. The pool is made first, then the window is watched and
  // its pixmap named; the step in the error tells which part failed.
  [[nodiscard]] tl::expected<std::unique_ptr<WindowCaptureSession>, WindowCaptureError> create_session(
      PixelSize size) override {
    if (size.width < 1 || size.height < 1) {
      return tl::unexpected(step_error(WindowCaptureStep::frame_pool, "empty pool size"));
    }
    auto core = std::make_shared<SessionCore>();
    core->target = target_;
    core->pool_size = size;
    // Four bytes per pixel, widened before multiplying: 30000x30000 needs 3,600,000,000 bytes,
    // more than a 32-bit int holds.
    const std::size_t bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
    auto pool = ShmImage::create(target_->display(), target_->visual, target_->depth, bytes);
    if (!pool) return tl::unexpected(step_error(WindowCaptureStep::frame_pool, pool.error().detail));
    core->pool = std::move(*pool);

    Display* display = target_->display();
    XWindowAttributes attributes{};
    std::optional<std::string> error;
    bool ok = false;
    {
      ErrorTrap trap(display);
      // Events are selected before the attributes are read, so that a remap after the reading
      // still arrives as an event.
      XSelectInput(display, target_->window, StructureNotifyMask);
      ok = XGetWindowAttributes(display, target_->window, &attributes) != 0;
      error = trap.sync();
    }
    if (!ok || error) return tl::unexpected(step_error(WindowCaptureStep::session, error_or(error, "window gone")));
    // The server names pixmaps only for viewable windows, so a session on an unmapped window fails
    // here.
    if (auto named = core->name_pixmap(attributes); !named) {
      return tl::unexpected(step_error(WindowCaptureStep::session, named.error().detail));
    }
    return std::unique_ptr<WindowCaptureSession>(new X11Session(std::move(core)));
  }

 private:
  std::shared_ptr<Target> target_;
};

// Accepts pixels whose 32-bit value is 0xXXRRGGBB, the top byte being alpha or padding. A 16-bit
// window, for example, is refused.
bool has_bgrx_visual(const XWindowAttributes& attributes) {
  const Visual* visual = attributes.visual;
  return visual != nullptr && (attributes.depth == 24 || attributes.depth == 32) && visual->c_class == TrueColor &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
}

}  // namespace

X11WindowCapture::X11WindowCapture(std::string display_name) : display_name_(std::move(display_name)) {}

// Uses a connection of its own, which closes on return.
Status X11WindowCapture::check_supported() {
  auto connection = open_connection(display_name_);
  if (!connection) return fail("capture_not_supported", connection.error().detail);
  if (const auto missing = missing_extensions(connection->get())) return fail("capture_not_supported", *missing);
  return {};
}

tl::expected<std::unique_ptr<WindowCaptureItem>, WindowCaptureError> X11WindowCapture::create_item(WindowId window) {
  if (window == 0) return tl::unexpected(step_error(WindowCaptureStep::item, "no window"));
  auto connection = open_connection(display_name_);
  if (!connection) return tl::unexpected(step_error(WindowCaptureStep::device, connection.error().detail));
  Display* display = connection->get();
  if (const auto missing = missing_extensions(display)) {
    return tl::unexpected(step_error(WindowCaptureStep::device, *missing));
  }
  const auto x_window = static_cast<Window>(window);
  XWindowAttributes attributes{};
  {
    ErrorTrap trap(display);
    const bool ok = XGetWindowAttributes(display, x_window, &attributes) != 0;
    if (const auto error = trap.error(); error || !ok) {
      return tl::unexpected(step_error(WindowCaptureStep::item, "XGetWindowAttributes: " + error_or(error, "failed")));
    }
  }
  // Input-only windows have no pixels. Testing this before the visual gives the clearer message.
  if (attributes.c_class == InputOnly) return tl::unexpected(step_error(WindowCaptureStep::item, "input-only window"));
  if (!has_bgrx_visual(attributes)) {
    return tl::unexpected(step_error(WindowCaptureStep::item,
                                     fmt::format("window pixel format not supported (depth {})", attributes.depth)));
  }
  {
    ErrorTrap trap(display);
    XCompositeRedirectWindow(display, x_window, CompositeRedirectAutomatic);
    // Redirecting has no reply, so only a sync can tell whether it failed. Returning early closes
    // the connection and with it drops any redirection.
    if (const auto error = trap.sync()) {
      return tl::unexpected(step_error(WindowCaptureStep::item, "XCompositeRedirectWindow: " + *error));
    }
  }
  auto target = std::make_shared<Target>();
  // Moving the connection does not close it, so the visual, which belongs to the Display, stays
  // valid as long as the Target lives.
  target->connection = std::move(*connection);
  target->window = x_window;
  target->visual = attributes.visual;
  target->depth = attributes.depth;
  target->alpha = attributes.depth == 32 ? AlphaSource::keep : AlphaSource::opaque;
  return std::unique_ptr<WindowCaptureItem>(new X11Item(std::move(target)));
}

std::optional<std::int64_t> X11WindowCapture::clock_now_100ns() { return steady_now_100ns(); }

}  // namespace orvek::platform::x11
