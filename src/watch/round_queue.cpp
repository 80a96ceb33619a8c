#include "watch/round_queue.h"

namespace orvek::watch {

TrimResult trim_round_queue(std::deque<coach::RoundSnapshot>& queue) {
  if (queue.size() >= kRoundQueueCap) {
    const std::uint32_t round = queue.front().round;
    queue.pop_front();
    return {TrimOutcome::Removed, round};
  }
  if (queue.size() < kRoundQueueFramelessFrom) return {};
  // The oldest snapshot that still has an image gives it up, so that the
  // images kept are always those of the newest rounds.
  for (auto& snapshot : queue) {
    if (!snapshot.frame) continue;
    snapshot.frame.reset();
    return {TrimOutcome::FrameDropped, snapshot.round};
  }
  return {};
}

RoundQueue& RoundQueue::instance() {
  static RoundQueue queue;
  return queue;
}

std::optional<RoundQueue::Queued> RoundQueue::push(coach::RoundSnapshot snapshot) {
  if (snapshots_.is_damaged()) return std::nullopt;
  return snapshots_.write([&](std::deque<coach::RoundSnapshot>& queue) {
    Queued queued;
    // Moved out before the trim pops it; the trim reads only its round number.
    if (queue.size() >= kRoundQueueCap) queued.removed = std::move(queue.front());
    queued.trim = trim_round_queue(queue);
    queue.push_back(std::move(snapshot));
    queued.length = queue.size();
    return queued;
  });
}

std::size_t RoundQueue::length() const {
  return snapshots_.inspect([](const std::deque<coach::RoundSnapshot>& queue) { return queue.size(); });
}

std::vector<coach::RoundSnapshot> RoundQueue::take_all() {
  auto queue = snapshots_.take();
  return {std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end())};
}

}  // namespace orvek::watch
