// Linux thread naming.
#include <pthread.h>

#include <string>

namespace orvek::core::detail {

bool set_os_thread_name(const std::string& name) noexcept {
  return pthread_setname_np(pthread_self(), name.c_str()) == 0;
}

}  // namespace orvek::core::detail
