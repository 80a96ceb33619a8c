#pragma once
// The process table from a scan of /proc. A process's image name is the base
// name of its first command-line argument, so a program started under the
// game's executable name is seen as the game; the kernel's 15-byte short name
// is used only for processes without a command line (kernel threads).

#include <filesystem>

#include "platform/linux/proc_files.h"
#include "platform/process_probe.h"

namespace orvek::platform::linux_os {

class ProcProcessProbe final : public ProcessProbe {
 public:
  struct Options {
    std::filesystem::path proc_root = "/proc";
    /// 0: the kernel's rate.
    std::int64_t ticks_per_second = 0;
  };

  ProcProcessProbe();
  explicit ProcProcessProbe(Options options);

  [[nodiscard]] Result<std::vector<ProcessRecord>> list_processes() override;
  [[nodiscard]] Result<std::string> image_name(std::uint64_t pid) override;
  [[nodiscard]] Result<std::int64_t> own_cpu_time() override;
  [[nodiscard]] Result<std::uint32_t> kill_processes_named(std::string_view image_name) override;

 private:
  enum class Lookup { Ok, Missing, Failed };
  Lookup read_process(std::uint64_t pid, ProcessRecord& out) const;

  std::filesystem::path root_;
  ProcTimeScale scale_;
};

}  // namespace orvek::platform::linux_os
