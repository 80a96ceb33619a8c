/*
 * Opens files for writing, points stderr at a file and reads small files whole, all on plain
 * descriptors. open_fd serves both open and redirect_stderr, and write_all_fd is the shared write
 * loop behind FdFile and write_stderr. Failures are told through errno, which has to be used or
 * saved before another call can change it. read_small_file has its own open with stricter flags,
 * since it must not block or follow a link.
 */
#include "platform/linux/raw_files_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvek::platform::linux_os {

namespace {

constexpr mode_t kFileMode = 0644;

// Owns its descriptor from construction on and closes it when destroyed.
class FdFile final : public RawFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override { ::close(fd_); }

  Status write_all(std::string_view bytes) noexcept override {
    if (write_all_fd(fd_, bytes.data(), bytes.size())) return {};
    // write_all_fd sets errno to 0 for a write that took no bytes, which has no system error to
    // name.
    return fail("write_failed", errno == 0 ? "no progress" : std::strerror(errno));
  }

 private:
  const int fd_;
};

int open_fd(const std::filesystem::path& path, OpenMode mode) {
  // Append mode makes the kernel move to the end for each write; the other mode empties an
  // existing file at once. Either way a missing file is created.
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
    // After a partial write the rest is sent: with 10 bytes and n = 4, the next pass starts at
    // byte 4 with 6 left.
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
  // close() may overwrite errno, so the dup2 error is kept before it.
  const int saved_errno = errno;
  ::close(fd);
  if (!moved) return fail("redirect_failed", std::strerror(saved_errno));
  return {};
}

void LinuxRawFiles::write_stderr(std::string_view bytes) noexcept {
  (void)write_all_fd(STDERR_FILENO, bytes.data(), bytes.size());
}

Result<std::string> LinuxRawFiles::read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const auto os_error = [&path](const char* what) {
    return fail("file_read_failed", path.string() + ": " + what + ": " + std::strerror(errno));
  };
  // Non-blocking and not following a link: opening a pipe that nobody writes
  // would otherwise wait for ever. What it is, is told by the descriptor itself.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return fail("file_missing", path.string());
    // O_NOFOLLOW answers a link at the end of the path with ELOOP, and opening a socket gives
    // ENXIO; neither is a regular file.
    if (errno == ELOOP || errno == ENXIO) return fail("not_regular_file", path.string());
    return os_error("open");
  }
  // Closes the descriptor on each of the returns below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error("fstat");
  if (!S_ISREG(st.st_mode)) return fail("not_regular_file", path.string());
  // Refuses a file already known to be too large before reading it. A size equal to max_bytes is
  // still accepted.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail("file_too_large", path.string() + " (" + std::to_string(st.st_size) + " bytes)");
  }
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error("read");
    }
    // Zero bytes mean the end of the file, so an empty file gives an empty string, not an error.
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    // It grew since fstat.
    if (content.size() > max_bytes) return fail("file_too_large", path.string());
  }
}

}  // namespace orvek::platform::linux_os
