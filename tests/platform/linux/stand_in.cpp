/*
 * Starts a child under a chosen argv[0], waits until the process table shows that name, and later
 * signals, reads from or reaps it. The pid is positive from a successful start until stop() has
 * reaped the child, and the other calls use that to decide whether there is a process to act on.
 * Output, when captured, comes through a pipe into a buffer that read_line() empties one line at a
 * time.
 */
#include "platform/linux/stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvek::test {
namespace {

// posix_spawn returns once the child has started its exec, but the kernel
// sets the new program's argument area a little later: until then the
// process table shows an empty or stale command line, and a test that looks
// the stand-in up by name at once misses it on a loaded machine.
void wait_until_cmdline_names(pid_t pid, const std::string& argv0) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // gone already: the caller's own checks say what went wrong
    const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The closing null byte is compared as well, so a longer argument that merely begins with the
    // wanted name does not match.
    if (cmdline.compare(0, argv0.size() + 1, argv0 + '\0') == 0) return;
    std::this_thread::yield();
  }
}

}  // namespace

StandIn::StandIn(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
                 bool capture_stdout) {
  std::vector<std::string> storage{argv0};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of storage, which must not grow or change until the spawn
  // is done.
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (capture_stdout) {
    // Both ends close on exec, so other children do not inherit them. The copy made for the
    // child's standard output does not carry that flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask. If the calling thread blocks SIGTERM, say, the child would
  // not react to it, so it starts with nothing blocked.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (capture_stdout) {
    // The child holds its own copy of the write end. Were this one left open, read_line() would
    // never see the end of the output.
    close(fds[1]);
    stdout_fd_ = fds[0];
  }
  if (rc != 0) {
    // The destructor does not run when a constructor throws, so the read end is closed here.
    if (stdout_fd_ >= 0) close(stdout_fd_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  wait_until_cmdline_names(pid_, argv0);
}

StandIn::~StandIn() {
  if (pid_ > 0) stop(SIGKILL);
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::optional<std::string> StandIn::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line that has already arrived is
    // returned even with a limit of 0.
    if (const auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (stdout_fd_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd fd{stdout_fd_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the remaining time is worked
    // out anew and ends the wait once it is used up.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void StandIn::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

int StandIn::stop(int number) {
  // After a stop the pid is -1, and kill(-1) would signal every process the user may reach. A
  // second call therefore returns 0 without sending anything.
  if (pid_ <= 0) return 0;
  kill(pid_, number);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace orvek::test
