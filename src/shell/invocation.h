#pragma once
// One command call from a page: the name, the JSON arguments, the calling
// window, and the resolver through which exactly one reply goes back. The
// reply may be sent later and from any thread; a resolver that is dropped
// without replying answers the caller with a rejection, so no page ever
// waits forever on a lost call.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json.h"

namespace orvek::shell {

struct Reply {
  bool ok = false;
  core::Json value;   // when ok
  std::string error;  // when not ok: the rejection text the page sees
  friend bool operator==(const Reply&, const Reply&) = default;
};

/// Where the one reply of a call lands; shared by the resolver and the
/// transport thread that waits for it.
class ReplySlot {
 public:
  /// Stores the reply unless one is already there. True when this one counts.
  bool offer(Reply reply);
  [[nodiscard]] bool answered() const;
  /// Blocks until a reply arrives (returned) or `stop` is requested (nullopt).
  [[nodiscard]] std::optional<Reply> wait(std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any arrived_;
  std::optional<Reply> reply_;
};

class Resolver {
 public:
  /// A resolver whose replies go nowhere (already answered).
  Resolver() = default;
  Resolver(std::shared_ptr<ReplySlot> slot, std::string command);
  Resolver(Resolver&& other) noexcept = default;
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  /// Sends the reply value. False (and nothing sent) when the call was
  /// already answered. Any thread.
  bool resolve(core::Json value);
  /// Sends the rejection text. False when the call was already answered.
  bool reject(std::string text);
  [[nodiscard]] bool answered() const;

 private:
  void answer_if_dropped() noexcept;

  std::shared_ptr<ReplySlot> slot_;
  std::string command_;
};

struct Invocation {
  std::string command;
  core::Json args = core::Json::object();
  /// Label of the window whose page made the call ("" when unknown).
  std::string window;
  Resolver resolver;
};

/// A fresh call for `command` and the slot its reply lands in.
[[nodiscard]] std::pair<Invocation, std::shared_ptr<ReplySlot>> make_invocation(std::string command, core::Json args,
                                                                                std::string window);

/// The rejection sent when a call's resolver is dropped without a reply.
[[nodiscard]] std::string dropped_reply_text(std::string_view command);

}  // namespace orvek::shell
