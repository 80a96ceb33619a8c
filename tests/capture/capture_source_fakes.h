/*
 * Lets the capture tests run without a real window, screen or registry. Code under test goes from
 * the window back end to an item, a session and its frames, or from the screen back end to a
 * duplication or a grab, and at each step the test's fields decide the answer. Queued answers are
 * used up from the front, and an empty queue has a default answer. Items, sessions and
 * duplications hold plain references to the script or back end, so that object must outlive them
 * and stay in place. Apart from the frame release counter, nothing here is synchronised.
 */
#pragma once
// Scripted stand-ins for the capture back ends and the registry. Each fake
// answers from fields the test sets and records what it was asked.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/frame_grabber.h"
#include "platform/registry.h"

namespace orvek::capture::test {

/// A frame whose pixels are all one colour; counts reads and releases.
class FakeFrame final : public platform::WindowFrame {
 public:
  // Held through a shared pointer, so the counts can still be read after the frames themselves
  // have been destroyed.
  struct Shared {
    // Frames are released on the pushing thread and the grabbing thread.
    std::atomic<int> released{0};
    // Width and height as requested, in call order. A read that then fails is listed too.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    // Per read: the storage it was handed (null: none), to check which buffer a read reuses.
    std::vector<const std::uint8_t*> storage;
  };

  // Buffer and content size are separate, so a test can present a window whose content no longer
  // matches the buffer it is delivered in.
  FakeFrame(platform::PixelSize buffer, platform::PixelSize content, std::uint8_t shade,
            std::shared_ptr<Shared> shared, std::optional<std::int64_t> produced_at = std::nullopt)
      : buffer_(buffer), content_(content), shade_(shade), shared_(std::move(shared)), produced_at_(produced_at) {}
  // Destruction is the release, so a frame held too long shows up as a count that is too low.
  ~FakeFrame() override { ++shared_->released; }

  [[nodiscard]] platform::PixelSize buffer_size() const override { return buffer_; }
  [[nodiscard]] platform::PixelSize content_size() const override { return content_; }
  [[nodiscard]] std::optional<std::int64_t> produced_at_100ns() const override { return produced_at_; }
  // The requested size isn't checked against the buffer or content size: whatever is asked for
  // comes back as a uniform image. Tests check the request through the recorded reads.
  [[nodiscard]] Result<platform::RgbaImage> read_rgba(std::uint32_t width, std::uint32_t height,
                                                     std::vector<std::uint8_t> storage) override {
    shared_->reads.emplace_back(width, height);
    // The address is noted before the write below, which may reallocate if the capacity is too
    // small. An empty vector counts as no storage, even if it has reserved capacity.
    shared_->storage.push_back(storage.empty() ? nullptr : storage.data());
    if (fail_read) return fail("capture_read_failed", "map refused");
    // Written as the window back end writes: into the storage it was handed when that has the size.
    storage.assign(std::size_t{width} * height * 4, shade_);
    platform::RgbaImage image{width, height, std::move(storage)};
    // Cuts one pixel, four bytes, while width and height stay as they were. A 64 x 32 read then
    // carries 8188 bytes instead of 8192.
    if (short_buffer) image.rgba.resize(image.rgba.size() - 4);
    return image;
  }

  [[nodiscard]] std::uint8_t shade() const { return shade_; }

  bool fail_read = false;
  bool short_buffer = false;

 private:
  platform::PixelSize buffer_;
  platform::PixelSize content_;
  std::uint8_t shade_;
  std::shared_ptr<Shared> shared_;
  std::optional<std::int64_t> produced_at_;
};

/// What the fake window back end does; shared by its items and sessions.
struct WindowScript {
  // The optional errors of this script work alike: unset lets the step succeed, and a set value
  // fails it on each try until the test clears it.
  std::optional<std::string> unsupported;
  std::optional<platform::WindowCaptureError> item_error;
  std::optional<std::string> size_error;
  platform::PixelSize item_size{64, 32};
  std::optional<platform::WindowCaptureError> session_error;
  bool border_api = true;
  // Answered as it stands, whatever border setting was asked for before. Setting it to true plays
  // a system that accepts the request but keeps the border.
  bool border_read_back = false;
  bool min_interval_api = true;
  bool frame_handler_api = true;
  std::optional<std::string> start_error;
  /// Answers of drain(), oldest first; an empty queue answers "nothing new".
  std::deque<std::function<Result<std::unique_ptr<platform::WindowFrame>>()>> drains;
  std::optional<std::int64_t> now_100ns;

  // Recorded.
  int items_created = 0;
  int sessions_alive = 0;
  int support_checks = 0;
  std::vector<platform::WindowId> windows;
  // The last setting that was accepted. It stays empty if the border API is switched off.
  std::optional<bool> border_required_asked;
  // The handler of the current session, kept here so that a test can call it to announce a frame.
  // It's empty again once a session has ended.
  platform::WindowCaptureSession::FrameHandler handler;
  std::shared_ptr<FakeFrame::Shared> frames = std::make_shared<FakeFrame::Shared>();

  /// A frame of the item's size in one shade.
  std::unique_ptr<platform::WindowFrame> frame(std::uint8_t shade, std::optional<platform::PixelSize> content = {},
                                               std::optional<std::int64_t> produced_at = {}) {
    return std::make_unique<FakeFrame>(item_size, content.value_or(item_size), shade, frames, produced_at);
  }
  // The frame is built when it is drained, not when it is queued, so it takes the item size of
  // that later moment. The stored function points back to this script, which therefore must not be
  // moved or copied while answers are waiting.
  void queue_frame(std::uint8_t shade) {
    drains.emplace_back([this, shade]() -> Result<std::unique_ptr<platform::WindowFrame>> { return frame(shade); });
  }
  void queue_error(std::string detail) {
    drains.emplace_back([detail]() -> Result<std::unique_ptr<platform::WindowFrame>> {
      return fail("capture_session_dead", detail);
    });
  }
};

// Keeps no state of its own: what it answers and what it records both live in the script, so a
// test can look at them after the session is gone.
class FakeWindowSession final : public platform::WindowCaptureSession {
 public:
  explicit FakeWindowSession(WindowScript& script) : script_(script) { ++script_.sessions_alive; }
  // The script has a single handler slot, so ending a session empties it whichever session filled
  // it.
  ~FakeWindowSession() override {
    script_.handler = nullptr;
    --script_.sessions_alive;
  }
  [[nodiscard]] Status set_cursor_capture(bool) override { return {}; }
  [[nodiscard]] Status set_border_required(bool required) override {
    if (!script_.border_api) return fail("capture_not_supported", "no border API");
    script_.border_required_asked = required;
    return {};
  }
  [[nodiscard]] Result<bool> is_border_required() override { return script_.border_read_back; }
  [[nodiscard]] Status set_min_update_interval(std::chrono::milliseconds) override {
    if (!script_.min_interval_api) return fail("capture_not_supported", "no interval");
    return {};
  }
  [[nodiscard]] Status set_frame_handler(FrameHandler handler) override {
    if (!script_.frame_handler_api) return fail("capture_not_supported", "no events");
    script_.handler = std::move(handler);
    return {};
  }
  [[nodiscard]] Status start() override {
    // A failed start leaves the session alive. The live count falls only when the owner destroys
    // the object.
    if (script_.start_error) return fail("capture_start_failed", *script_.start_error);
    return {};
  }
  [[nodiscard]] Result<std::unique_ptr<platform::WindowFrame>> drain() override {
    // A null frame inside a successful result means nothing new, which callers must tell apart
    // from an error.
    if (script_.drains.empty()) return std::unique_ptr<platform::WindowFrame>();
    // The answer is taken off the queue before it runs, so the function may itself queue further
    // answers.
    auto next = std::move(script_.drains.front());
    script_.drains.pop_front();
    return next();
  }

 private:
  WindowScript& script_;
};

class FakeWindowItem final : public platform::WindowCaptureItem {
 public:
  explicit FakeWindowItem(WindowScript& script) : script_(script) {}
  [[nodiscard]] Result<platform::PixelSize> size() override {
    if (script_.size_error) return fail("capture_item_size_failed", *script_.size_error);
    return script_.item_size;
  }
  // The requested size is ignored. The session refers to the script and not to this item, so it
  // doesn't depend on the item staying alive.
  [[nodiscard]] tl::expected<std::unique_ptr<platform::WindowCaptureSession>, platform::WindowCaptureError>
  create_session(platform::PixelSize) override {
    if (script_.session_error) return tl::unexpected(*script_.session_error);
    return std::make_unique<FakeWindowSession>(script_);
  }

 private:
  WindowScript& script_;
};

class FakeWindowBackend final : public platform::WindowCaptureBackend {
 public:
  WindowScript script;

  [[nodiscard]] Status check_supported() override {
    ++script.support_checks;
    if (script.unsupported) return fail("capture_not_supported", *script.unsupported);
    return {};
  }
  // The attempt is recorded before the error is looked at, so that tests of the back-off can count
  // refused starts as well.
  [[nodiscard]] tl::expected<std::unique_ptr<platform::WindowCaptureItem>, platform::WindowCaptureError> create_item(
      platform::WindowId window) override {
    ++script.items_created;
    script.windows.push_back(window);
    if (script.item_error) return tl::unexpected(*script.item_error);
    return std::make_unique<FakeWindowItem>(script);
  }
  [[nodiscard]] std::optional<std::int64_t> clock_now_100ns() override { return script.now_100ns; }
};

/// Monitors, duplications and grabs answered from a script.
class FakeScreenBackend final : public platform::ScreenCaptureBackend {
 public:
  std::optional<std::string> list_error;
  std::vector<platform::MonitorInfo> monitors;
  // A window without an entry gives a successful answer with no monitor in it, not an error.
  std::map<platform::WindowId, platform::MonitorId> window_monitors;
  std::optional<platform::DuplicationError> duplicate_error;
  std::optional<platform::DuplicationInfo::Colour> colour;
  /// Answers of acquire_next_frame for every duplication, oldest first; an
  /// empty queue answers a frame of the monitor in shade 90.
  std::deque<Result<platform::AcquiredFrame>> acquires;
  std::optional<std::string> grab_error;
  // Drops a single byte from the grab, so that its length no longer equals width x height x 4.
  bool grab_short = false;
  /// Runs inside duplicate(), before it answers (a stop racing an initialisation).
  std::function<void()> during_duplicate;

  // Lists the attempts in order, including those that duplicate() then refuses.
  std::vector<platform::MonitorId> duplicated;
  int duplications_alive = 0;
  int acquires_done = 0;
  std::vector<platform::MonitorId> grabbed;

  // Index 0 also sets the last field, so a test with several monitors should give them different
  // indexes.
  static platform::MonitorInfo monitor(platform::MonitorId id, platform::Rect rect, std::uint32_t index = 0) {
    return platform::MonitorInfo{id, "fake-gpu", index, rect, index == 0};
  }
  // Fills the four bytes of each pixel with the shade. Grabs use 40 and default duplication frames
  // 90, so the first byte tells a test which source delivered the image.
  static platform::RgbaImage image(const platform::Rect& rect, std::uint8_t shade) {
    const auto w = static_cast<std::uint32_t>(rect.width);
    const auto h = static_cast<std::uint32_t>(rect.height);
    return platform::RgbaImage{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, shade)};
  }

  [[nodiscard]] Result<std::vector<platform::MonitorInfo>> list_monitors() override {
    if (list_error) return fail("capture_monitors_failed", *list_error);
    return monitors;
  }
  [[nodiscard]] Result<std::optional<platform::MonitorId>> monitor_for_window(platform::WindowId window) override {
    const auto found = window_monitors.find(window);
    if (found == window_monitors.end()) return std::optional<platform::MonitorId>();
    return std::optional<platform::MonitorId>(found->second);
  }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::DesktopDuplication>, platform::DuplicationError> duplicate(
      const platform::MonitorInfo& monitor) override;
  [[nodiscard]] Result<platform::RgbaImage> grab_display(const platform::MonitorInfo& monitor) override {
    grabbed.push_back(monitor.id);
    if (grab_error) return fail("capture_grab_failed", *grab_error);
    auto grabbed_image = image(monitor.rect, 40);
    if (grab_short) grabbed_image.rgba.pop_back();
    return grabbed_image;
  }
};

class FakeDuplication final : public platform::DesktopDuplication {
 public:
  FakeDuplication(FakeScreenBackend& backend, platform::MonitorInfo monitor)
      : backend_(backend), monitor_(std::move(monitor)) {
    ++backend_.duplications_alive;
  }
  ~FakeDuplication() override { --backend_.duplications_alive; }
  [[nodiscard]] platform::DuplicationInfo info() const override {
    return platform::DuplicationInfo{static_cast<std::uint32_t>(monitor_.rect.width),
                                     static_cast<std::uint32_t>(monitor_.rect.height), 87, backend_.colour};
  }
  // The timeout is ignored and the answer comes at once. The queue belongs to the back end, so a
  // new duplication carries on where the previous one stopped.
  [[nodiscard]] Result<platform::AcquiredFrame> acquire_next_frame(std::chrono::milliseconds) override {
    ++backend_.acquires_done;
    if (backend_.acquires.empty()) {
      return platform::AcquiredFrame{platform::AcquireStatus::frame, FakeScreenBackend::image(monitor_.rect, 90)};
    }
    auto next = std::move(backend_.acquires.front());
    backend_.acquires.pop_front();
    return next;
  }

 private:
  FakeScreenBackend& backend_;
  platform::MonitorInfo monitor_;
};

// Defined down here because it creates a FakeDuplication, which has to be a complete type. In a
// header it must be inline, or several test files including it would define it twice.
inline tl::expected<std::unique_ptr<platform::DesktopDuplication>, platform::DuplicationError>
FakeScreenBackend::duplicate(const platform::MonitorInfo& monitor) {
  duplicated.push_back(monitor.id);
  // The hook runs before the error is checked, so it can also set the error that this very call
  // returns.
  if (during_duplicate) during_duplicate();
  if (duplicate_error) return tl::unexpected(*duplicate_error);
  return std::make_unique<FakeDuplication>(*this, monitor);
}

/// Holds string values of the current user's hive in memory.
class FakeRegistry final : public platform::Registry {
 public:
  // Key and name are joined with a bar and compared exactly, including case, whereas the Windows
  // registry ignores case. Tests must store the spelling that the code asks for.
  std::map<std::string, platform::RegistryData> values_by_key_and_name;
  bool unreadable = false;

  void set(std::string_view key, std::string_view name, platform::RegistryData data) {
    values_by_key_and_name[std::string(key) + "|" + std::string(name)] = std::move(data);
  }
  [[nodiscard]] Result<std::vector<platform::RegistryValue>> values(platform::RegistryHive, std::string_view) override {
    return fail("registry_key_missing");
  }
  // An absent value is reported as an error, not as an empty optional. The unreadable switch is
  // tested first and so overrides stored values.
  [[nodiscard]] Result<std::optional<platform::RegistryData>> value(platform::RegistryHive hive, std::string_view key,
                                                                    std::string_view name) override {
    if (unreadable) return fail("registry_unreadable", "locked");
    if (hive != platform::RegistryHive::current_user) return fail("registry_key_missing");
    const auto found = values_by_key_and_name.find(std::string(key) + "|" + std::string(name));
    if (found == values_by_key_and_name.end()) return fail("registry_key_missing");
    return std::optional<platform::RegistryData>(found->second);
  }
  // Writes and deletions are refused, so only set() changes what the test has stored.
  [[nodiscard]] Status set_value(platform::RegistryHive, std::string_view, const platform::RegistryValue&) override {
    return fail("registry_write_failed");
  }
  [[nodiscard]] Status delete_value(platform::RegistryHive, std::string_view, std::string_view) override {
    return fail("registry_write_failed");
  }
};

}  // namespace orvek::capture::test
