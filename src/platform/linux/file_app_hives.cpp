/*
 * Loads an application hive into memory and keeps its file locked for as long as the hive object
 * lives. Loading locks the file, reads it through that same descriptor and parses it; lookups are
 * then answered from memory. A change is made on a copy, written to a new locked file and renamed
 * over the old one, and only then becomes the content in memory.
 */
#include "platform/linux/file_app_hives.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/registry_hive.h"

namespace orvek::platform::linux_os {

namespace {

// Sole owner of a descriptor, with -1 for none. The lock belongs to the open file, so closing it
// here is also what lets the hive go.
class HeldFd {
 public:
  explicit HeldFd(int fd = -1) : fd_(fd) {}
  ~HeldFd() { reset(); }
  HeldFd(HeldFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldFd& operator=(HeldFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A lock held elsewhere gives registry_hive_locked at once instead of waiting. When the lock
// fails, the descriptor is closed as fd goes out of scope.
Result<HeldFd> open_and_hold(const std::filesystem::path& file) {
  HeldFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return fail("registry_hive_missing", file.string());
    return fail("registry_unreadable", file.string() + ": " + std::strerror(errno));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("registry_hive_locked", file.string());
    return fail("registry_unreadable", file.string() + ": " + std::strerror(errno));
  }
  return fd;
}

Result<std::string> read_hive_text(int fd) {
  std::string text;
  char buffer[8192];
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail("registry_unreadable", std::strerror(errno));
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("registry_unreadable", std::strerror(errno));
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// One write may take only part of the text: if 4096 of 10000 bytes go out, the loop comes back
// with the remaining 5904.
bool write_hive_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

class FileAppHive final : public AppHive {
 public:
  FileAppHive(std::filesystem::path file, HeldFd held, HiveContent content)
      : file_(std::move(file)), held_(std::move(held)), content_(std::move(content)) {}

  bool has_key(std::string_view key) const override { return key_exists(content_, key); }

  // A missing key is an error, a missing value in an existing key is an empty optional. A key can
  // exist without an entry of its own, and then has no values to search.
  Result<std::optional<RegistryData>> value(std::string_view key, std::string_view name) const override {
    if (!key_exists(content_, key)) return fail("registry_key_missing", std::string(key));
    const HiveKey* stored = find_key(content_, key);
    if (stored == nullptr) return std::optional<RegistryData>();
    for (const RegistryValue& value : stored->values) {
      if (same_name(value.name, name)) return std::optional<RegistryData>(value.data);
    }
    return std::optional<RegistryData>();
  }

  Status set_value(std::string_view key, const RegistryValue& value) override {
    if (!key_exists(content_, key)) return fail("registry_key_missing", std::string(key));
    // The edit goes to a copy, so a failed write leaves lookups on the old content.
    HiveContent edited = content_;
    HiveKey* stored = find_key(edited, key);
    if (stored == nullptr) {
      edited.keys.push_back({canonical_key(key), {}});
      // Taken after the push, which may move the keys in memory.
      stored = &edited.keys.back();
    }
    bool replaced = false;
    for (RegistryValue& old : stored->values) {
      if (same_name(old.name, value.name)) {
        old.data = value.data;
        replaced = true;
      }
    }
    if (!replaced) stored->values.push_back(value);
    if (auto written = replace_file(serialize_hive(edited)); !written) return written;
    content_ = std::move(edited);
    return {};
  }

 private:
  // A new file takes the old one's place by a rename, so a crash leaves one
  // of the two whole; the new file is held before the old one is let go.
  Status replace_file(std::string_view text) {
    std::filesystem::path temporary = file_;
    temporary += ".orvek-tmp";
    HeldFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail("registry_write_failed", std::strerror(errno));
    // The order matters: the lock is held before the file appears under its final name, and its
    // data is synced before the rename. The first failing step stops the chain.
    const bool ok = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && write_hive_text(fd.get(), text) && ::fsync(fd.get()) == 0 &&
                    ::rename(temporary.c_str(), file_.c_str()) == 0;
    if (!ok) {
      // Copied first, since unlink may change errno.
      const std::string why = std::strerror(errno);
      ::unlink(temporary.c_str());
      return fail("registry_write_failed", why);
    }
    // Closes the old descriptor and with it the lock on the replaced file.
    held_ = std::move(fd);
    return {};
  }

  std::filesystem::path file_;
  HeldFd held_;
  HiveContent content_;
};

}  // namespace

Result<std::unique_ptr<AppHive>> FileAppHives::load_app_hive(const std::filesystem::path& file) {
  auto held = open_and_hold(file);
  if (!held) return fail(held.error());
  auto text = read_hive_text(held->get());
  if (!text) return fail(text.error());
  auto content = parse_hive(*text);
  if (!content) return fail(content.error());
  return std::unique_ptr<AppHive>(std::make_unique<FileAppHive>(file, std::move(*held), std::move(*content)));
}

}  // namespace orvek::platform::linux_os
