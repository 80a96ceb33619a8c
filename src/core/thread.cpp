/*
 * Runs thread bodies behind a catch-all and keeps a full name for each named thread. A started
 * thread names itself first and then runs its body; an exception that escapes is counted, logged
 * and passed to the hook, if one is set. The hook has its own mutex, the count is atomic and the
 * name is thread-local.
 */
#include "core/thread.h"

#include <exception>
#include <mutex>

#include "core/log.h"

namespace orvek::core {

namespace {

constexpr std::size_t kOsNameLimit = 15;

std::mutex g_hook_mutex;
PanicHook g_hook;
std::atomic<std::uint64_t> g_panics{0};
thread_local std::string t_name;

void report_panic(std::string_view name, std::string_view what) noexcept {
  g_panics.fetch_add(1, std::memory_order_relaxed);
  log::error("thread", "{}: uncaught exception: {}", name, what);
  // The hook is copied under the lock and called outside it, so it may call
  // set_thread_panic_hook() itself without deadlock.
  PanicHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (!hook) return;
  try {
    hook(name, what);
  } catch (...) {
    log::error("thread", "{}: the panic hook threw", name);
  }
}

}  // namespace

void set_thread_panic_hook(PanicHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

std::uint64_t thread_panic_count() noexcept { return g_panics.load(std::memory_order_relaxed); }

void reset_thread_panics_for_test() noexcept { g_panics.store(0); }

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsNameLimit) return std::string(name);
  // name[cut] is the first byte dropped. If bytes 14 and 15 form one two-byte character, the cut
  // moves from 15 to 14 and the whole character goes.
  std::size_t cut = kOsNameLimit;
  // Step back over UTF-8 continuation bytes so the name stays valid text.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) {
  t_name = std::string(name);
  detail::set_os_thread_name(os_thread_name(name));
}

std::string current_thread_name() { return t_name; }

bool run_thread_body(std::string_view name, const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    report_panic(name, e.what());
  } catch (...) {
    report_panic(name, "unknown exception");
  }
  return false;
}

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    name_current_thread(name);
    run_thread_body(name, [&] { body(stop); });
  });
}

}  // namespace orvek::core
