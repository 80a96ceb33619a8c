#include "platform/linux/posix_command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

extern char** environ;

namespace orvek::platform::linux_os {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int error) { return std::strerror(error); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

bool open_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec, so children spawned at the same time by other threads do not inherit it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  return true;
}

// Reaps the child whatever way run() leaves, killing it first if it still runs.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    kill_group();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  void kill_group() const {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  void released() { pid_ = -1; }

 private:
  pid_t pid_;
};

// Rounded up: a truncated wait would end the time limit up to a millisecond early.
int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

enum class Drain { Done, TimedOut, Failed };

// Feeds the child's standard input and reads both output pipes until each
// reaches its end. The input end is closed once written, or as soon as the
// child stops reading.
Drain drain(Pipe& in, std::string_view input, Pipe& out, Pipe& err, CommandOutput& output,
            Clock::time_point deadline) {
  std::array<pollfd, 3> fds{pollfd{out.read_end.get(), POLLIN, 0}, pollfd{err.read_end.get(), POLLIN, 0},
                            pollfd{in.write_end.get(), POLLOUT, 0}};
  if (input.empty()) {
    in.write_end.reset();
    fds[2].fd = -1;
  }
  std::array<std::string*, 2> sinks{&output.standard_output, &output.standard_error};
  char buffer[16384];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int wait_ms = milliseconds_left(deadline);
    if (wait_ms == 0) return Drain::TimedOut;
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Drain::Failed;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of stream (or a broken pipe): nothing more will come
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // Non-blocking, and SIGPIPE is blocked on this thread: a child that
      // closed its input ends the writing with EPIPE, not the program.
      bool done = (fds[2].revents & POLLOUT) == 0;  // the child closed its end
      if (!done) {
        const ssize_t n = ::write(fds[2].fd, input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        done = input.empty() || (n < 0 && errno != EINTR && errno != EAGAIN);
      }
      if (done) {
        in.write_end.reset();
        fds[2].fd = -1;
      }
    }
  }
  return Drain::Done;
}

// Blocks SIGPIPE on the calling thread while the child's input is written,
// and takes a SIGPIPE that the writing raised before unblocking it again.
class QuietBrokenPipe {
 public:
  QuietBrokenPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old);
    was_blocked_ = sigismember(&old, SIGPIPE) == 1;
  }
  ~QuietBrokenPipe() {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
    if (!was_blocked_) pthread_sigmask(SIG_UNBLOCK, &pipe_, nullptr);
  }
  QuietBrokenPipe(const QuietBrokenPipe&) = delete;
  QuietBrokenPipe& operator=(const QuietBrokenPipe&) = delete;

 private:
  sigset_t pipe_;
  bool was_blocked_ = false;
};

// Waits until the child has ended without reaping it, so its /proc entry can
// still be read; false when the deadline came first.
bool wait_for_exit(pid_t pid, Clock::time_point deadline) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Fd owner(pidfd);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    const int wait_ms = milliseconds_left(deadline);
    if (wait_ms == 0) return false;
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      ::poll(&fd, 1, wait_ms);
    } else {
      ::usleep(static_cast<useconds_t>(std::min(wait_ms, 5) * 1000));  // kernels without pidfd
    }
  }
}

}  // namespace

PosixCommandRunner::PosixCommandRunner() : scale_(ProcTimeScale::read("/proc", kernel_ticks_per_second())) {}

Result<CommandOutput> PosixCommandRunner::run(const Command& command) {
  if (command.program.empty()) return fail("command_start_failed", "no program given");
  Pipe in, out, err;
  const bool has_input = command.standard_input.has_value();
  if (!open_pipe(out) || !open_pipe(err) || (has_input && !open_pipe(in))) {
    return fail("command_start_failed", "pipe: " + errno_text(errno));
  }
  if (has_input) ::fcntl(in.write_end.get(), F_SETFL, O_NONBLOCK);

  std::vector<std::string> storage{command.program};
  storage.insert(storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (has_input) {
    posix_spawn_file_actions_adddup2(&actions, in.read_end.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The program blocks its termination signals for sigwait; a child must not
  // inherit that mask, nor any ignored disposition.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const bool search_path = command.program.find('/') == std::string::npos;
  const int spawned = search_path ? ::posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ)
                                  : ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail("command_start_failed", command.program + ": " + errno_text(spawned));

  ChildGuard child(pid);
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();

  const auto deadline = Clock::now() + command.time_limit;
  CommandOutput output;
  Drain drained = Drain::Done;
  {
    const QuietBrokenPipe quiet;
    drained = drain(in, command.standard_input.value_or(std::string()), out, err, output, deadline);
  }
  if (drained == Drain::Failed) return fail("command_wait_failed", command.program + ": poll: " + errno_text(errno));
  if (drained == Drain::TimedOut || !wait_for_exit(pid, deadline)) {
    child.kill_group();
    return fail("command_timed_out",
                command.program + " still ran after " + std::to_string(command.time_limit.count()) + " ms; killed");
  }

  std::optional<std::uint64_t> create_time;
  if (command.measure_cpu) {
    std::string text;
    if (read_small_file("/proc/" + std::to_string(pid) + "/stat", text) == ReadOutcome::Ok) {
      if (const auto stat = parse_proc_stat(text)) {
        create_time = static_cast<std::uint64_t>(scale_.start_to_filetime(stat->start_ticks));
      }
    }
  }

  int status = 0;
  rusage usage{};
  pid_t reaped = -1;
  while ((reaped = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (reaped != pid) return fail("command_wait_failed", command.program + ": " + errno_text(errno));
  child.released();

  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) output.signal = WTERMSIG(status);
  if (create_time) {
    const auto to_units = [](const timeval& tv) {
      return static_cast<std::uint64_t>(tv.tv_sec) * 10'000'000 + static_cast<std::uint64_t>(tv.tv_usec) * 10;
    };
    output.cpu = ChildCpu{static_cast<std::uint64_t>(pid), *create_time, to_units(usage.ru_utime) + to_units(usage.ru_stime)};
  }
  return output;
}

}  // namespace orvek::platform::linux_os
