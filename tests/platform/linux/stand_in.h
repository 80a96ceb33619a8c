#pragma once
// Child processes started by a test under a chosen argv[0], so that the
// process table shows them under that image name (the game's, say). Killed
// and reaped when the handle goes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvek::test {

class StandIn {
 public:
  /// Starts `program` with argv[0] = `argv0`; with `capture_stdout`, its
  /// standard output can be read with read_line(). Throws when it cannot start.
  StandIn(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
          bool capture_stdout = false);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  /// One line of its standard output (without the newline), or nothing when
  /// none came within `limit`.
  [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds limit);
  void signal(int number) const;
  /// Sends `number` and reaps the child; answers its wait status.
  int stop(int number);
  [[nodiscard]] bool is_reaped() const { return pid_ <= 0; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

}  // namespace orvek::test
