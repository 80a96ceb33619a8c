#pragma once
// Named threads with a catch-all at their entry.
//
// Every thread of the program is started here: it gets its "orvek-…" name
// (the OS keeps at most 15 bytes; logs use the full name), and an exception
// that escapes its body is logged and reported to the panic hook instead of
// ending the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace orvek::core {

/// Called with the thread's full name and the exception's text. The telemetry
/// layer installs one that counts the failure; until then only the count below
/// and the log line record it.
using PanicHook = std::function<void(std::string_view thread_name, std::string_view what)>;

void set_thread_panic_hook(PanicHook hook);

/// Threads whose body threw since start (or since reset_thread_panics_for_test).
[[nodiscard]] std::uint64_t thread_panic_count() noexcept;
void reset_thread_panics_for_test() noexcept;

/// Names the calling thread: full name for logs, OS name cut to 15 bytes.
void name_current_thread(std::string_view name);

/// The calling thread's full name, or "" for a thread not named here.
[[nodiscard]] std::string current_thread_name();

/// Runs `body` as a thread entry would: exceptions are caught, logged, counted.
/// Returns false when the body threw.
bool run_thread_body(std::string_view name, const std::function<void()>& body) noexcept;

/// Starts a named thread. The body receives the jthread's stop token; the
/// returned jthread requests stop and joins when destroyed.
[[nodiscard]] std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body);

namespace detail {
// Per-OS, in thread_<os>.cpp. Returns false when the OS refused the name.
bool set_os_thread_name(const std::string& name_at_most_15_bytes) noexcept;
}  // namespace detail

/// The longest prefix of `name` that fits the OS limit without cutting a UTF-8 sequence.
[[nodiscard]] std::string os_thread_name(std::string_view name);

}  // namespace orvek::core
