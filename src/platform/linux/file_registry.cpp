/*
 * Keeps registry values in one JSON file per hive and parses that file anew on each read, so
 * changes by other processes show up without any cache to refresh. Both writing methods hand a
 * small callback to one shared routine, which locks, loads, lets the callback change the content
 * in memory and replaces the file.
 */
#include "platform/linux/file_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/posix_files.h"
#include "platform/linux/registry_hive.h"

namespace orvek::platform::linux_os {

namespace {

// Far above any real hive; a bigger file is damage or abuse, not settings.
constexpr std::size_t kMaxHiveBytes = 16 * 1024 * 1024;

// The stem of both the hive's data file and its lock file.
const char* hive_name(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::current_user:
      return "current_user";
    case RegistryHive::local_machine:
      return "local_machine";
  }
  return "unknown";
}

// Holds the cross-process writer lock of one hive while it lives.
class HiveWriteLock {
 public:
  // Waits until the current holder is done. The lock sits on a file of its own because the hive
  // file is replaced by a rename, which would leave a lock on the old file. O_NOFOLLOW refuses a
  // symbolic link in its place.
  static Result<HiveWriteLock> take(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("registry_write_failed", errno_text("lock " + path.string(), errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      const int error_number = errno;
      ::close(fd);
      return fail("registry_write_failed", errno_text("lock " + path.string(), error_number));
    }
    return HiveWriteLock(fd);
  }
  HiveWriteLock(HiveWriteLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HiveWriteLock(const HiveWriteLock&) = delete;
  HiveWriteLock& operator=(const HiveWriteLock&) = delete;
  HiveWriteLock& operator=(HiveWriteLock&&) = delete;
  ~HiveWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit HiveWriteLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

std::filesystem::path FileRegistry::hive_file(RegistryHive hive) const {
  return root_ / (std::string(hive_name(hive)) + ".json");
}

Result<HiveContent> FileRegistry::load(RegistryHive hive) const {
  const auto path = hive_file(hive);
  auto text = read_regular_file(path, kMaxHiveBytes);
  if (!text) {
    // A hive that was never written reads as empty, so the first write can start from it.
    if (text.error().code == "file_missing") return HiveContent{};
    return fail("registry_unreadable", describe(text.error()));
  }
  auto content = parse_hive(*text);
  // Damaged text is an error and not an empty hive; otherwise the next edit would overwrite what
  // is left of it.
  if (!content) return fail("registry_corrupt", path.string() + ": " + content.error().detail);
  return content;
}

// Runs one read-change-write cycle. The callback returns whether it changed anything; on false the
// file is left alone and the call still succeeds.
template <typename Edit>
Status FileRegistry::edit(RegistryHive hive, Edit&& edit) {
  std::lock_guard guard(write_mutex_);
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  if (ec) return fail("registry_write_failed", root_.string() + ": " + ec.message());
  auto lock = HiveWriteLock::take(root_ / (std::string(hive_name(hive)) + ".lock"));
  if (!lock) return fail(lock.error());
  // Loaded only once the lock is held, so the edit builds on the last writer's result.
  auto content = load(hive);
  if (!content) return fail(content.error());
  if (!edit(*content)) return {};
  if (auto written = write_file_atomically(hive_file(hive), serialize_hive(*content)); !written) {
    return fail("registry_write_failed", written.error().detail);
  }
  return {};
}

// Returns copies. A key that exists but has no entry of its own gives an empty list, not an error.
Result<std::vector<RegistryValue>> FileRegistry::values(RegistryHive hive, std::string_view key) {
  auto content = load(hive);
  if (!content) return fail(content.error());
  if (!key_exists(*content, key)) return fail("registry_key_missing", canonical_key(key));
  const HiveKey* found = find_key(*content, key);
  if (found == nullptr) return std::vector<RegistryValue>{};
  return found->values;
}

Result<std::optional<RegistryData>> FileRegistry::value(RegistryHive hive, std::string_view key,
                                                        std::string_view name) {
  auto all = values(hive, key);
  if (!all) return fail(all.error());
  for (RegistryValue& value : *all) {
    if (same_name(value.name, name)) return std::optional<RegistryData>(std::move(value.data));
  }
  return std::optional<RegistryData>{};
}

// Creates the key when it is missing. A key that is empty in canonical form is refused before any
// folder or lock file is made.
Status FileRegistry::set_value(RegistryHive hive, std::string_view key, const RegistryValue& value) {
  const std::string path = canonical_key(key);
  if (path.empty()) return fail("registry_bad_key", "a value needs a key below the hive");
  return edit(hive, [&](HiveContent& content) {
    HiveKey* target = find_key(content, path);
    if (target == nullptr) target = &content.keys.emplace_back(HiveKey{path, {}});
    for (RegistryValue& existing : target->values) {
      if (same_name(existing.name, value.name)) {
        // Only the data changes; the stored spelling of the name stays.
        existing.data = value.data;
        return true;
      }
    }
    target->values.push_back(value);
    return true;
  });
}

// Deleting from a missing key, or a name that is not there, succeeds without rewriting the hive.
Status FileRegistry::delete_value(RegistryHive hive, std::string_view key, std::string_view name) {
  if (canonical_key(key).empty()) return fail("registry_bad_key", "a value needs a key below the hive");
  return edit(hive, [&](HiveContent& content) {
    HiveKey* target = find_key(content, key);
    if (target == nullptr) return false;
    const auto before = target->values.size();
    std::erase_if(target->values, [&](const RegistryValue& v) { return same_name(v.name, name); });
    // With three values before and three after, nothing matched and no write follows.
    return target->values.size() != before;
  });
}

std::filesystem::path registry_root(const EnvLookup& env, const std::filesystem::path& data_dir) {
  // An empty lookup cannot be called, so it counts as no setting.
  if (env) {
    if (auto configured = env("ORVEK_REGISTRY_ROOT"); configured && !configured->empty()) {
      std::filesystem::path root(*configured);
      if (root.is_absolute()) return root;
    }
  }
  return data_dir / "registry";
}

}  // namespace orvek::platform::linux_os

namespace orvek::platform {

// Only stores the root; the folder is created by the first edit.
std::unique_ptr<Registry> make_file_registry(std::filesystem::path root) {
  return std::make_unique<linux_os::FileRegistry>(std::move(root));
}

}  // namespace orvek::platform
