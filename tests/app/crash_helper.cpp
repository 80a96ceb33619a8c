// A stand-in for the program that fails on request, for the crash tests:
//   LOCALAPPDATA=<dir> orvek_crash_helper segv|abort|throw|thread-throw
// It sets up the panic hook exactly as the program does, then fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/data_dir.h"
#include "app/panic_hook.h"
#include "core/thread.h"
#include "platform/linux/crash_handler_linux.h"

namespace {

volatile std::uintptr_t g_bad_address = 0;

// Not instrumented, so the store really faults instead of a sanitizer report.
__attribute__((no_sanitize("address", "undefined"), noinline)) void fault() {
  *reinterpret_cast<volatile int*>(g_bad_address) = 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvek;
  if (argc != 2) return 2;
  core::name_current_thread("orvek-crash-main");
  static platform::linux_os::LinuxCrashHandler handler;
  if (!app::install_panic_hook(handler, app::resolve_data_dir(), "1.0.23")) return 3;

  const std::string_view mode = argv[1];
  if (mode == "segv") fault();
  if (mode == "abort") std::abort();
  if (mode == "throw") throw std::runtime_error("helper boom");
  if (mode == "thread-throw") {
    auto thread = core::start_thread("orvek-crash-test", [](std::stop_token) { throw std::runtime_error("thread boom"); });
    thread.join();
    return 0;  // a thread panic is reported, the program goes on
  }
  return 4;
}
