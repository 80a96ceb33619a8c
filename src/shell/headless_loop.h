#pragma once
// The UI loop of a shell without windows: the main thread runs posted tasks
// until it is told to quit. Everything else about the shell works the same.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/web_windows.h"

namespace orvek::shell {

class HeadlessLoop final : public platform::UiLoop {
 public:
  bool dispatch(std::function<void()> task) override;
  int run() override;
  void quit(int exit_code) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace orvek::shell
