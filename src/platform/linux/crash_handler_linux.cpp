#include "platform/linux/crash_handler_linux.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/raw_files_linux.h"

namespace orvek::platform::linux_os {

namespace {

constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr std::array<int, 4> kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// Everything the writer needs, built before any crash. Replaced (never
// freed) by a second install, so a handler running meanwhile keeps valid data.
struct Prepared {
  std::string report_log;
  std::uint64_t report_log_limit = 0;
  std::string marker;
  std::string marker_temp;
  std::string report_template;
  std::string marker_template;
};

std::atomic<const Prepared*> g_prepared{nullptr};
std::atomic<bool> g_report_final{false};
std::atomic<pid_t> g_handling_tid{0};
struct sigaction g_previous[NSIG];
alignas(16) char g_alt_stack[kAltStackBytes];

// Collects output in a stack buffer so a report costs a few writes, not one per field.
class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() { flush(); }
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void put(const char* data, std::size_t size) noexcept {
    while (size > 0) {
      if (used_ == sizeof(buffer_)) flush();
      const std::size_t n = size < sizeof(buffer_) - used_ ? size : sizeof(buffer_) - used_;
      std::memcpy(buffer_ + used_, data, n);
      used_ += n;
      data += n;
      size -= n;
    }
  }
  void put(std::string_view text) noexcept { put(text.data(), text.size()); }
  bool flush() noexcept {
    if (used_ > 0 && !write_all_fd(fd_, buffer_, used_)) ok_ = false;
    used_ = 0;
    return ok_;
  }

 private:
  const int fd_;
  char buffer_[512];
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Decimal text of `value` at the end of `out`; returns its start.
const char* format_u64(std::uint64_t value, char (&out)[24]) noexcept {
  char* p = out + sizeof(out) - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  return p;
}

std::uint64_t wall_ms() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

bool render(int fd, std::string_view layout, std::string_view timestamp, const CrashFields& fields) noexcept {
  FdWriter out(fd);
  for (char c : layout) {
    switch (c) {
      case kFieldTimestamp: out.put(timestamp); break;
      case kFieldThread: out.put(fields.thread); break;
      case kFieldLocation: out.put(fields.location); break;
      case kFieldMessage: out.put(fields.message); break;
      default: out.put(&c, 1);
    }
  }
  return out.flush();
}

int open_retrying(const char* path, int flags) noexcept {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void write_prepared(const Prepared& p, const CrashFields& fields) noexcept {
  const int saved_errno = errno;
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, kMaxFrames);
  char ts_buffer[24];
  const std::string_view ts = format_u64(wall_ms(), ts_buffer);

  struct stat info {};
  if (::stat(p.report_log.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > p.report_log_limit) {
    ::unlink(p.report_log.c_str());
  }
  if (const int fd = open_retrying(p.report_log.c_str(), O_APPEND); fd >= 0) {
    render(fd, p.report_template, ts, fields);
    backtrace_symbols_fd(frames, depth, fd);
    ::close(fd);
  }
  // A marker is either the old one or the whole new one, never a torn line.
  if (const int fd = open_retrying(p.marker_temp.c_str(), O_TRUNC); fd >= 0) {
    const bool written = render(fd, p.marker_template, ts, fields);
    ::close(fd);
    if (!written || ::rename(p.marker_temp.c_str(), p.marker.c_str()) != 0) ::unlink(p.marker_temp.c_str());
  }
  render(STDERR_FILENO, p.report_template, ts, fields);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  (void)write_all_fd(STDERR_FILENO, "\n", 1);
  errno = saved_errno;
}

const char* signal_name(int signo) noexcept {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "SIGNAL";
  }
}

const char* signal_meaning(int signo) noexcept {
  switch (signo) {
    case SIGSEGV: return "invalid memory access";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic error";
    default: return "fatal signal";
  }
}

// A tiny fixed-size text builder for the handler's own fields.
template <std::size_t N>
struct Text {
  char data[N] = {};
  std::size_t size = 0;
  void add(std::string_view part) noexcept {
    for (char c : part) {
      if (size + 1 < N) data[size++] = c;
    }
  }
  void add_hex(std::uintptr_t value) noexcept {
    add("0x");
    for (int shift = static_cast<int>(sizeof(value) * 8) - 4; shift >= 0; shift -= 4) {
      const char digit = "0123456789abcdef"[(value >> shift) & 0xF];
      add(std::string_view(&digit, 1));
    }
  }
  [[nodiscard]] std::string_view view() const noexcept { return {data, size}; }
};

void restore_default_and_reraise(int signo) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signo, &fallback, nullptr);
  // Blocked while this handler runs: delivered, with the default action, as it returns.
  ::raise(signo);
}

void chain(int signo, siginfo_t* info, void* context) noexcept {
  const struct sigaction& previous = g_previous[signo];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signo, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signo);
  }
  // Whatever the earlier handler did, a fatal signal ends the process.
  restore_default_and_reraise(signo);
}

void write_signal_report(int signo, const siginfo_t* info) noexcept {
  const Prepared* prepared = g_prepared.load();
  if (prepared == nullptr || g_report_final.load()) return;
  char thread[17] = {};
  if (::prctl(PR_GET_NAME, thread, 0, 0, 0) != 0) thread[0] = '\0';
  char number_buffer[24];
  Text<64> location;
  location.add("signal/");
  location.add(signal_name(signo));
  location.add(":");
  location.add(format_u64(static_cast<std::uint64_t>(signo), number_buffer));
  location.add(":0");
  Text<160> message;
  message.add("fatal signal ");
  message.add(signal_name(signo));
  message.add(" (");
  message.add(signal_meaning(signo));
  message.add(")");
  if (signo != SIGABRT && info != nullptr) {
    message.add(" at ");
    message.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  write_prepared(*prepared, {thread, location.view(), message.view()});
}

void on_fatal_signal(int signo, siginfo_t* info, void* context) {
  const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t expected = 0;
  if (!g_handling_tid.compare_exchange_strong(expected, tid)) {
    // This thread failed again inside the handler: give up on the report.
    if (expected == tid) {
      restore_default_and_reraise(signo);
      return;
    }
    // Another thread is writing its report; the process ends when it is done.
    for (;;) ::pause();
  }
  write_signal_report(signo, info);
  chain(signo, info, context);
}

Status use_alternate_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return {};
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof(g_alt_stack);
  if (::sigaltstack(&stack, nullptr) != 0) return fail("crash_handler_failed", std::strerror(errno));
  return {};
}

}  // namespace

Status LinuxCrashHandler::install(const CrashReportSetup& setup) {
  auto* prepared = new Prepared{setup.report_log.string(),
                                setup.report_log_limit_bytes,
                                setup.marker.string(),
                                setup.marker.string() + "." + std::to_string(::getpid()) + ".tmp",
                                setup.report_template,
                                setup.marker_template};
  // Earlier ones stay allocated (a handler may still be reading one) and
  // reachable, and nothing here is freed at exit, when a crash can still come.
  static auto* const every_setup = new std::vector<const Prepared*>;
  every_setup->push_back(prepared);
  g_prepared.store(prepared);

  // The first backtrace() loads the unwinder; do it now, not inside a signal handler.
  void* warm_up[1];
  (void)backtrace(warm_up, 1);

  Status result = use_alternate_stack();
  for (int signo : kFatalSignals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (::sigaction(signo, &action, &previous) != 0) {
      result = fail("crash_handler_failed", std::string(signal_name(signo)) + ": " + std::strerror(errno));
      continue;
    }
    // Re-installing must not make the handler chain to itself.
    if ((previous.sa_flags & SA_SIGINFO) == 0 || previous.sa_sigaction != on_fatal_signal) g_previous[signo] = previous;
  }
  return result;
}

void LinuxCrashHandler::write_report(const CrashFields& fields) noexcept {
  if (const Prepared* prepared = g_prepared.load()) write_prepared(*prepared, fields);
}

void LinuxCrashHandler::mark_report_final() noexcept { g_report_final.store(true); }

}  // namespace orvek::platform::linux_os
