#pragma once
// The real file access with faults on request: an operation on a path that
// ends with a given text fails, or a write reports success while storing
// other bytes. It also records which files were replaced, in order.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_access.h"

namespace orvek::capture::test {

class FaultyFileAccess final : public platform::FileAccess {
 public:
  enum class Op { status, list_dir, read_file, replace_file, make_writable };

  FaultyFileAccess() : real_(platform::make_local_file_access()) {}

  /// Every later `op` on a path ending with `suffix` fails with `code`.
  void fail_on(Op op, std::string suffix, std::string code) {
    std::lock_guard guard(mutex_);
    faults_.push_back(Fault{op, std::move(suffix), std::move(code)});
  }
  /// Every later replace of a path ending with `suffix` stores the content
  /// with its last byte changed and reports success.
  void corrupt_writes_to(std::string suffix) {
    std::lock_guard guard(mutex_);
    corrupt_.push_back(std::move(suffix));
  }
  [[nodiscard]] std::vector<std::filesystem::path> replaced() const {
    std::lock_guard guard(mutex_);
    return replaced_;
  }
  [[nodiscard]] int calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

  Result<platform::FileStatus> status(const std::filesystem::path& path) override {
    if (auto fault = fault_for(Op::status, path)) return fail(*fault, path.string());
    return real_->status(path);
  }
  Result<std::vector<platform::DirEntry>> list_dir(const std::filesystem::path& path) override {
    if (auto fault = fault_for(Op::list_dir, path)) return fail(*fault, path.string());
    return real_->list_dir(path);
  }
  Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    if (auto fault = fault_for(Op::read_file, path)) return fail(*fault, path.string());
    return real_->read_file(path, max_bytes);
  }
  Status replace_file(const std::filesystem::path& path, std::string_view content) override {
    if (auto fault = fault_for(Op::replace_file, path)) return fail(*fault, "injected: " + path.string());
    std::string stored(content);
    if (matches_any(corrupt_, path) && !stored.empty()) stored.back() = static_cast<char>(stored.back() ^ 0x20);
    auto result = real_->replace_file(path, stored);
    if (result) {
      std::lock_guard guard(mutex_);
      replaced_.push_back(path);
    }
    return result;
  }
  Status make_writable(const std::filesystem::path& path) override {
    if (auto fault = fault_for(Op::make_writable, path)) return fail(*fault, path.string());
    return real_->make_writable(path);
  }

 private:
  struct Fault {
    Op op;
    std::string suffix;
    std::string code;
  };

  bool matches_any(const std::vector<std::string>& suffixes, const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    for (const auto& suffix : suffixes) {
      if (path.string().ends_with(suffix)) return true;
    }
    return false;
  }

  std::optional<std::string> fault_for(Op op, const std::filesystem::path& path) {
    std::lock_guard guard(mutex_);
    ++calls_;
    for (const Fault& fault : faults_) {
      if (fault.op == op && path.string().ends_with(fault.suffix)) return fault.code;
    }
    return std::nullopt;
  }

  std::unique_ptr<platform::FileAccess> real_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> corrupt_;
  std::vector<std::filesystem::path> replaced_;
  int calls_ = 0;
};

}  // namespace orvek::capture::test
