/*
 * Fans events out to per-page queues that may be filled and read on different threads. The hub
 * renders an event to JSON text once, picks the matching streams under its own lock and pushes
 * after letting that lock go, except to a stream it is just opening. Each stream has its own
 * mutex, and a reader blocked in next() wakes on a push or a close. Closing is one-way: a closed
 * stream takes no more messages but still hands over those it has queued.
 */
#include "shell/event_hub.h"

#include <algorithm>

#include "core/log.h"

namespace orvek::shell {

EventStream::EventStream(std::string window, std::size_t max_queued)
    : window_(std::move(window)), max_queued_(max_queued) {}

EventStream::Batch EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The result can be ignored: after a timeout the queue is empty, and the code below yields an
  // empty batch that is not closed.
  changed_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  Batch batch;
  batch.messages.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  // Read under the same lock as the drain. As push() refuses once closed_ is set, no message can
  // follow a batch marked closed.
  batch.closed = closed_;
  return batch;
}

EventStream::Push EventStream::push(const std::string& message) {
  Push outcome = Push::queued;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::closed;
    // With a limit of 256, the 257th message without a read in between ends the stream and is
    // itself lost; the 256 before it stay for next().
    if (queue_.size() >= max_queued_) {
      // A page that stopped reading must not make us hold every event for
      // it; ending the stream makes it reconnect with a fresh one.
      closed_ = true;
      outcome = Push::overflowed;
    } else {
      queue_.push_back(message);
    }
  }
  changed_.notify_all();
  return outcome;
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

EventHub::EventHub(std::vector<std::string> windows, std::size_t max_streams, std::size_t max_queued)
    : windows_(std::move(windows)), max_streams_(max_streams), max_queued_(max_queued) {}

Result<std::shared_ptr<EventStream>> EventHub::open(std::string_view window) {
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    return fail("unknown_window", std::string(window));
  }
  std::lock_guard lock(mutex_);
  if (closed_) return fail("shell_stopped");
  if (streams_.size() >= max_streams_) return fail("too_many_streams", std::to_string(streams_.size()));
  auto stream = std::make_shared<EventStream>(std::string(window), max_queued_);
  // Listing the stream and handing over held messages happen under one lock, so a concurrent
  // emit_all_held() either finds this stream or has already left its message in held_. Held
  // messages also precede any newer event.
  streams_.push_back(stream);
  // The stream is new and nobody else holds it, so pushing under the hub's lock waits for no one.
  for (HeldMessage& held : held_) {
    const auto it = std::find(held.waiting.begin(), held.waiting.end(), window);
    if (it == held.waiting.end()) continue;
    // Only the first stream of a window gets the held message; a second tab opened later does not.
    held.waiting.erase(it);
    (void)stream->push(held.message);
  }
  std::erase_if(held_, [](const HeldMessage& held) { return held.waiting.empty(); });
  return stream;
}

void EventHub::release(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard lock(mutex_);
  // Frees a place under max_streams_. The stream itself is not closed, and an unknown one is
  // ignored.
  std::erase(streams_, stream);
}

Status EventHub::emit_to(std::string_view window, std::string_view event, const core::Json& payload) {
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    return fail("unknown_window", std::string(window));
  }
  if (!is_valid_event_name(event)) return fail("invalid_event", std::string(event));
  deliver(window, event, payload);
  return {};
}

Status EventHub::emit_all(std::string_view event, const core::Json& payload) {
  if (!is_valid_event_name(event)) return fail("invalid_event", std::string(event));
  // An empty window makes deliver() pick the streams of every window.
  deliver({}, event, payload);
  return {};
}

Status EventHub::emit_all_held(std::string_view event, const core::Json& payload) {
  if (!is_valid_event_name(event)) return fail("invalid_event", std::string(event));
  HeldMessage held{event_message(event, payload), {}};
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& window : windows_) {
      const bool listened = std::any_of(streams_.begin(), streams_.end(),
                                        [&](const auto& stream) { return stream->window() == window; });
      if (!listened) held.waiting.push_back(window);
    }
    targets = streams_;
    if (!held.waiting.empty() && !closed_) {
      // With 16 messages held, a 17th pushes out the oldest, even if a window is still waiting for
      // it.
      if (held_.size() == kMaxHeld) held_.erase(held_.begin());
      // Copied, not moved, because the loop below still pushes held.message.
      held_.push_back(held);
    }
  }
  for (const auto& stream : targets) (void)stream->push(held.message);
  return {};
}

void EventHub::deliver(std::string_view window, std::string_view event, const core::Json& payload) {
  const std::string message = event_message(event, payload);
  std::vector<std::shared_ptr<EventStream>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
      if (window.empty() || stream->window() == window) targets.push_back(stream);
    }
  }
  // The copied pointers keep each stream alive even if release() drops it meanwhile.
  for (const auto& stream : targets) {
    // A stream reports overflowed once and closed from then on, so this warning cannot repeat for
    // it.
    if (stream->push(message) == EventStream::Push::overflowed) {
      log::warn("shell", "a page of window {} stopped reading events; its stream was closed", stream->window());
    }
  }
}

void EventHub::close() {
  std::vector<std::shared_ptr<EventStream>> all;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that also copies the list, so a concurrent open() is either in the copy
    // or refused.
    closed_ = true;
    all = streams_;
  }
  for (const auto& stream : all) stream->close();
}

std::size_t EventHub::stream_count(std::string_view window) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->window() == window; }));
}

bool is_valid_event_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 128) return false;
  // Plain ranges keep the outcome independent of the locale.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string event_message(std::string_view event, const core::Json& payload) {
  // The transport writes this text after "data: ", so it must stay on a single line.
  return core::dump_json(core::Json{{"event", event}, {"payload", payload}});
}

}  // namespace orvek::shell
