#include "platform/linux/raw_files_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvek::platform::linux_os {

namespace {

constexpr mode_t kFileMode = 0644;

class FdFile final : public RawFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override { ::close(fd_); }

  Status write_all(std::string_view bytes) noexcept override {
    if (write_all_fd(fd_, bytes.data(), bytes.size())) return {};
    return fail("write_failed", errno == 0 ? "no progress" : std::strerror(errno));
  }

 private:
  const int fd_;
};

int open_fd(const std::filesystem::path& path, OpenMode mode) {
  const int how = mode == OpenMode::append ? O_APPEND : O_TRUNC;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, kFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool write_all_fd(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<std::unique_ptr<RawFile>> LinuxRawFiles::open(const std::filesystem::path& path, OpenMode mode) {
  const int fd = open_fd(path, mode);
  if (fd < 0) return fail("open_failed", path.string() + ": " + std::strerror(errno));
  return std::unique_ptr<RawFile>(std::make_unique<FdFile>(fd));
}

Status LinuxRawFiles::redirect_stderr(const std::filesystem::path& path) {
  const int fd = open_fd(path, OpenMode::append);
  if (fd < 0) return fail("open_failed", path.string() + ": " + std::strerror(errno));
  // dup2 leaves descriptor 2 inheritable, so child processes write here too.
  const bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
  const int saved_errno = errno;
  ::close(fd);
  if (!moved) return fail("redirect_failed", std::strerror(saved_errno));
  return {};
}

void LinuxRawFiles::write_stderr(std::string_view bytes) noexcept {
  (void)write_all_fd(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace orvek::platform::linux_os
