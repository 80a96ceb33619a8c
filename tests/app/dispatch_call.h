#pragma once
// One command call through a dispatcher, as the shell makes it, waiting for
// its reply (a task command's arrives from its own thread).

#include <stop_token>
#include <string>
#include <utility>

#include "app/dispatcher.h"
#include "core/json.h"
#include "shell/invocation.h"

namespace orvek::app::testing {

struct SentCall {
  bool taken = false;  // the dispatcher recognised the name
  shell::Reply reply;  // when taken
};

inline SentCall send_call(CommandDispatcher& dispatcher, const std::string& command, core::Json args) {
  auto [call, slot] = shell::make_invocation(command, std::move(args), "main");
  SentCall sent;
  sent.taken = dispatcher.dispatch_command(call);
  if (!sent.taken) return sent;
  if (auto reply = slot->wait(std::stop_token{})) sent.reply = std::move(*reply);
  return sent;
}

}  // namespace orvek::app::testing
