/*
 * Sets environment variables and runs a function on a thread with a chosen stack size, waiting for
 * it to end. The SizedThread record carries the name and body to the new thread and the completed
 * flag back.
 */
#include "platform/linux/process_setup_linux.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/thread.h"

namespace orvek::platform::linux_os {

namespace {

// Lives on the caller's stack and only points to the body; the join keeps both alive while the
// thread uses them.
struct SizedThread {
  std::string name;
  const std::function<void()>* body = nullptr;
  bool completed = false;
};

extern "C" void* run_sized_thread(void* argument) {
  auto* thread = static_cast<SizedThread*>(argument);
  core::name_current_thread(thread->name);
  thread->completed = core::run_thread_body(thread->name, *thread->body);
  return nullptr;
}

std::string os_error(int code) { return std::strerror(code); }

}  // namespace

Status LinuxProcessSetup::set_environment_variable(std::string_view name, std::string_view value) {
  // setenv needs terminated strings, which a view does not promise, hence the copies.
  const std::string key(name);
  const std::string text(value);
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) return fail("env_set_failed", key + ": " + os_error(errno));
  return {};
}

Status LinuxProcessSetup::run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                                   const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) return fail("thread_create_failed", os_error(code));
  SizedThread thread{std::string(name), &body, false};
  pthread_t handle{};
  // The pthread calls return their error code instead of setting errno. A stack size the system
  // refuses skips the creation.
  int code = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (code == 0) code = pthread_create(&handle, &attributes, &run_sized_thread, &thread);
  pthread_attr_destroy(&attributes);
  if (code != 0) return fail("thread_create_failed", os_error(code));
  if (const int joined = pthread_join(handle, nullptr); joined != 0) return fail("thread_join_failed", os_error(joined));
  // Read after the join, which orders it behind the thread's write, so no lock is needed.
  if (!thread.completed) return fail("thread_body_failed", thread.name);
  return {};
}

}  // namespace orvek::platform::linux_os
