#pragma once
// Events from the back end to the pages. Each page that listens holds one
// event stream for its window label; an event goes to every stream of its
// target window, or of every window. Emitting only queues text, so it is
// safe from any thread and never waits for a slow page.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvek::shell {

/// One listening page's queue of event messages.
class EventStream {
 public:
  struct Batch {
    std::vector<std::string> messages;
    /// The stream has ended (shut down, or it fell too far behind): send
    /// what `messages` holds, then end the connection.
    bool closed = false;
  };

  explicit EventStream(std::string window, std::size_t max_queued);

  /// Everything queued, waiting up to `timeout` for the first message. An
  /// empty batch that is not closed means the wait timed out.
  [[nodiscard]] Batch next(std::chrono::milliseconds timeout);
  [[nodiscard]] const std::string& window() const { return window_; }

 private:
  friend class EventHub;
  enum class Push { queued, overflowed, closed };
  /// `overflowed` when this message found the queue full and closed it.
  Push push(const std::string& message);
  void close();

  const std::string window_;
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

class EventHub {
 public:
  static constexpr std::size_t kMaxHeld = 16;
  /// `windows` are the labels events may be sent to.
  /// `max_streams` counts the streams of all windows together; each holds one
  /// connection of the transport, so a few pages with several tabs fit.
  explicit EventHub(std::vector<std::string> windows, std::size_t max_streams = 64, std::size_t max_queued = 256);
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  /// A new stream for a page of `window`. Any thread.
  /// Errors: "unknown_window", "too_many_streams", "shell_stopped".
  [[nodiscard]] Result<std::shared_ptr<EventStream>> open(std::string_view window);
  void release(const std::shared_ptr<EventStream>& stream);

  /// Queues {"event": NAME, "payload": VALUE} for the pages of one window.
  /// Any thread. Errors: "unknown_window", "invalid_event" (see is_valid_event_name).
  Status emit_to(std::string_view window, std::string_view event, const core::Json& payload);
  /// The same for the pages of every window. Errors: "invalid_event".
  Status emit_all(std::string_view event, const core::Json& payload);
  /// The same for a notice nobody may miss: a window without a page now gets
  /// it on the first page that opens its stream (the earliest notices of a
  /// start come before any page has loaded). Errors: "invalid_event".
  Status emit_all_held(std::string_view event, const core::Json& payload);

  /// Ends every stream and refuses new ones.
  void close();

  [[nodiscard]] std::size_t stream_count(std::string_view window) const;

 private:
  void deliver(std::string_view window, std::string_view event, const core::Json& payload);

  const std::vector<std::string> windows_;
  const std::size_t max_streams_;
  const std::size_t max_queued_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  struct HeldMessage {
    std::string message;
    std::vector<std::string> waiting;  // the windows that have not had it yet
  };
  std::vector<HeldMessage> held_;  // oldest first, at most kMaxHeld
  bool closed_ = false;
};

/// Event names are letters, digits and "-", "/", ":", "_" ("round-feedback").
[[nodiscard]] bool is_valid_event_name(std::string_view name) noexcept;

/// The text of one event message.
[[nodiscard]] std::string event_message(std::string_view event, const core::Json& payload);

}  // namespace orvek::shell
