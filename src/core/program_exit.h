#pragma once
// The program's exit as a stop. The exit path requests it once; every wait
// that could otherwise hold the process up (an AI call still in flight, a
// report or telemetry post, a finalisation) listens to it beside its own
// thread's stop, so the program is gone within a second of the request.

#include <functional>
#include <stop_token>

namespace orvek::core {

/// Requests the program's exit stop; later calls change nothing. Any thread.
void request_program_exit() noexcept;
[[nodiscard]] bool program_exit_requested() noexcept;
/// The exit stop's token; it stays valid for the life of the process.
[[nodiscard]] std::stop_token program_exit_token() noexcept;
/// A fresh, unrequested exit stop; tokens taken before keep the old one.
void reset_program_exit_for_test();

/// A stop that comes with `stop` or with the program's exit, whichever is
/// first. Lives on the stack of the wait it serves.
class StopOrExit {
 public:
  explicit StopOrExit(std::stop_token stop = {});
  StopOrExit(const StopOrExit&) = delete;
  StopOrExit& operator=(const StopOrExit&) = delete;

  [[nodiscard]] std::stop_token token() const noexcept { return source_.get_token(); }
  [[nodiscard]] bool stop_requested() const noexcept { return source_.stop_requested(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::stop_source source_;  // first: the callbacks below may fire while they are built
  std::stop_callback<Forward> on_stop_;
  std::stop_callback<Forward> on_exit_;
};

}  // namespace orvek::core
