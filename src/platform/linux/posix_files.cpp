/*
 * Implements the file primitives directly on POSIX calls and turns errno into error codes with
 * text. A read checks the file's kind by path before opening and again on the open descriptor,
 * because the path can change in between. A write goes to a temporary file beside the target, is
 * synced, and is then renamed over it, so other programs see either the old content or the new.
 * Since later calls can overwrite errno, it is saved before any cleanup that precedes the error
 * text.
 */
#include "platform/linux/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace orvek::platform::linux_os {

namespace {

// Closes on every way out, so an early return never leaks a descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source gives up its number, so the two destructors do not close the same descriptor twice.
  // create_temporary relies on this to hand its Fd out inside a Result.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  /// Closes now and reports the result (a failed close can mean lost data).
  bool close_checked() {
    const int fd = fd_;
    // Cleared before closing, whatever close returns: the number may be reused at once by another
    // thread, and a second close from the destructor would hit that thread's file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::directory;
  if (S_ISLNK(mode)) return FileKind::symlink;
  return FileKind::other;
}

FileKind kind_of_dirent(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::directory;
    case DT_LNK:
      return FileKind::symlink;
    // Some file systems do not fill in d_type. The entry is then looked up relative to the open
    // folder, without following a link; one that vanished in the meantime counts as other.
    case DT_UNKNOWN: {
      struct stat st {};
      if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::other;
      return kind_of(st.st_mode);
    }
    default:
      return FileKind::other;
  }
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than offered, so only the accepted part is dropped and the loop
    // offers the rest.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  // The process id separates processes, and the counter separates threads and attempts within one.
  // For /etc/a.conf, process 42 and count 0, the result is /etc/.a.conf.tmp-42-0. It sits in the
  // target's own folder because rename cannot cross file systems.
  static std::atomic<std::uint64_t> counter{0};
  const auto n = counter.fetch_add(1, std::memory_order_relaxed);
  return path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), n);
}

Result<Fd> create_temporary(const std::filesystem::path& path, std::filesystem::path& temp_path) {
  // O_EXCL refuses a name that exists, such as one left by a process that died and whose id was
  // reused. Each retry then takes the next counter value; any other error ends the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    temp_path = temporary_sibling(path);
    // 0666 lets the umask decide, as for any new file the user creates.
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return Fd(fd);
    if (errno != EEXIST) return fail("file_write_failed", errno_text("create " + temp_path.string(), errno));
  }
  return fail("file_write_failed", "no free temporary name beside " + path.string());
}

void sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename is already visible; a folder that cannot be synced only
  // weakens durability across a power cut, so it is not reported.
  if (dir.ok()) ::fsync(dir.get());
}

}  // namespace

std::string errno_text(std::string_view what, int error_number) {
  return fmt::format("{}: {}", what, std::error_code(error_number, std::generic_category()).message());
}

Result<FileStatus> lstat_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A path that does not exist, or that runs through something that is not a folder, is an
    // answer and not a failure: the caller gets a default FileStatus.
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return fail("file_stat_failed", errno_text(path.string(), errno));
  }
  FileStatus status;
  status.kind = kind_of(st.st_mode);
  status.size_bytes = static_cast<std::uint64_t>(st.st_size);
  status.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Looks only at the owner's write bit, the one add_owner_write sets. It does not tell whether
  // this process may write.
  status.is_read_only = (st.st_mode & S_IWUSR) == 0;
  return status;
}

Result<std::vector<DirEntry>> list_folder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("dir_unreadable", errno_text(path.string(), errno));
  // On success the stream owns fd, and closedir closes it. Only when fdopendir fails must fd be
  // closed separately.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error_number = errno;
    ::close(fd);
    return fail("dir_unreadable", errno_text(path.string(), error_number));
  }
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again after each entry because fstatat in kind_of_dirent may have set it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(DirEntry{std::string(name), kind_of_dirent(fd, *entry)});
    errno = 0;
  }
  const int error_number = errno;
  ::closedir(dir);
  if (error_number != 0) return fail("dir_unreadable", errno_text(path.string(), error_number));
  return entries;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto status = lstat_file(path);
  if (!status) return fail("file_read_failed", status.error().detail);
  if (status->kind == FileKind::missing) return fail("file_missing", path.string());
  // Checked before opening: opening a device or a pipe can block or act.
  if (status->kind != FileKind::regular) return fail("not_regular_file", path.string());
  // The path may have been replaced since lstat_file looked. O_NOFOLLOW makes a link fail with
  // ELOOP, O_NONBLOCK keeps a named pipe from stalling the open, and the fstat below checks the
  // file actually opened.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return fail("file_missing", path.string());
    if (errno == ELOOP) return fail("not_regular_file", path.string());
    return fail("file_read_failed", errno_text(path.string(), errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("file_read_failed", errno_text(path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail("not_regular_file", path.string());
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail("file_too_large", fmt::format("{} ({} bytes)", path.string(), st.st_size));
  }
  // Read one byte past the limit so a file that grew since fstat is caught.
  std::string content;
  char buffer[16 * 1024];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("file_read_failed", errno_text(path.string(), errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    // Checked after each block, so content can run up to 16 KiB over the limit before the failure
    // is returned. A file of exactly max_bytes passes.
    if (content.size() > max_bytes) return fail("file_too_large", path.string());
  }
  return content;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  struct stat old {};
  // lstat, so a link at `path` does not count as a regular file: the rename replaces the link
  // itself, and the mode of its target is not carried over.
  const bool replaces_regular = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::filesystem::path temp_path;
  auto temp = create_temporary(path, temp_path);
  if (!temp) return fail(temp.error());
  // Removes the temporary file after any failed step from here through the rename; the target has
  // not been touched by then.
  const auto give_up = [&](std::string what) {
    const int error_number = errno;
    ::unlink(temp_path.c_str());
    return fail("file_write_failed", errno_text(what + " " + path.string(), error_number));
  };
  // Done before any content is written, so the new content of a 0600 file is not readable for a
  // while under the wider mode the umask gave.
  if (replaces_regular && ::fchmod(temp->get(), old.st_mode & 07777) != 0) return give_up("chmod");
  if (!write_all(temp->get(), content)) return give_up("write");
  // The data must be on disk before the rename, or a power cut could leave the final name on an
  // empty or partial file.
  if (::fsync(temp->get()) != 0) return give_up("fsync");
  if (!temp->close_checked()) return give_up("close");
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return give_up("rename");
  sync_folder(path.parent_path());
  return {};
}

Status add_owner_write(const std::filesystem::path& path) {
  // Opened for reading, since the owner's write permission may be what is missing. Working through
  // the descriptor means the file that fstat checks is the one whose mode changes.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ELOOP) return fail("not_regular_file", path.string());
    return fail("file_chmod_failed", errno_text(path.string(), errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("file_chmod_failed", errno_text(path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail("not_regular_file", path.string());
  // Adds one bit and keeps the others: 0444 becomes 0644.
  if (::fchmod(fd.get(), (st.st_mode & 07777) | S_IWUSR) != 0) {
    return fail("file_chmod_failed", errno_text(path.string(), errno));
  }
  return {};
}

}  // namespace orvek::platform::linux_os

namespace orvek::platform {

std::unique_ptr<FileAccess> make_local_file_access() { return std::make_unique<linux_os::PosixFileAccess>(); }

}  // namespace orvek::platform
