/*
 * Pairs a command call with a one-shot slot shared by the Resolver that answers and the thread
 * that waits. The first offer() wins and later ones return false, so resolve(), reject() and the
 * automatic rejection on drop need no order among themselves.
 */
#include "shell/invocation.h"

#include "core/log.h"

namespace orvek::shell {

bool ReplySlot::offer(Reply reply) {
  {
    std::lock_guard lock(mutex_);
    if (reply_) return false;
    reply_ = std::move(reply);
  }
  arrived_.notify_all();
  return true;
}

bool ReplySlot::answered() const {
  std::lock_guard lock(mutex_);
  return reply_.has_value();
}

std::optional<Reply> ReplySlot::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Yields the predicate's value, so a reply already stored is returned even when stop has been
  // requested.
  if (!arrived_.wait(lock, stop, [&] { return reply_.has_value(); })) return std::nullopt;
  return reply_;
}

Resolver::Resolver(std::shared_ptr<ReplySlot> slot, std::string command)
    : slot_(std::move(slot)), command_(std::move(command)) {}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    // The call held so far loses its resolver here, so it is rejected before the new one takes its
    // place.
    answer_if_dropped();
    slot_ = std::move(other.slot_);
    command_ = std::move(other.command_);
  }
  return *this;
}

Resolver::~Resolver() { answer_if_dropped(); }

void Resolver::answer_if_dropped() noexcept {
  // A moved-from resolver has a null slot and answers nothing. The answered() test only saves
  // building the text; offer() decides.
  if (!slot_ || slot_->answered()) return;
  try {
    if (slot_->offer(Reply{false, nullptr, dropped_reply_text(command_)})) {
      log::warn("shell", "command {} ended without a reply", command_);
    }
  } catch (...) {
    // Out of memory while building the text; the waiting side is released at shutdown.
  }
}

bool Resolver::resolve(core::Json value) {
  return slot_ && slot_->offer(Reply{true, std::move(value), {}});
}

bool Resolver::reject(std::string text) {
  return slot_ && slot_->offer(Reply{false, nullptr, std::move(text)});
}

bool Resolver::answered() const { return !slot_ || slot_->answered(); }

std::pair<Invocation, std::shared_ptr<ReplySlot>> make_invocation(std::string command, core::Json args,
                                                                  std::string window) {
  auto slot = std::make_shared<ReplySlot>();
  Invocation invocation;
  // Copies the command, so this must come before the move below.
  invocation.resolver = Resolver(slot, command);
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  invocation.window = std::move(window);
  return {std::move(invocation), std::move(slot)};
}

std::string dropped_reply_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without a reply";
}

}  // namespace orvek::shell
