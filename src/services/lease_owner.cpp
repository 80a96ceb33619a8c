/*
 * Builds the name this process leases under and the test that tells whether another name's process
 * has ended. The test splits the name into id and start time, then compares that start time with
 * the one of the process now holding the id.
 */
#include "services/lease_owner.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace orvek::services {
namespace {

struct HolderName {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
};

// Both numbers must fill their part, so "12x:5", "12:" and an overflowing id are refused.
std::optional<HolderName> parse_holder_name(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  HolderName name;
  const char* pid_end = text.data() + colon;
  if (auto [ptr, ec] = std::from_chars(text.data(), pid_end, name.pid); ec != std::errc() || ptr != pid_end) {
    return std::nullopt;
  }
  const char* end = text.data() + text.size();
  if (auto [ptr, ec] = std::from_chars(pid_end + 1, end, name.start); ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

LeaseOwner process_lease_owner(std::shared_ptr<const platform::ProcessInfo> process) {
  LeaseOwner owner;
  if (!process) return owner;
  const std::uint32_t pid = process->current_pid();
  if (auto started = process->start_time(pid)) owner.self = fmt::format("{}:{}", pid, *started);
  // The closure shares ownership of process, so it can outlive this call; the move comes after the
  // last direct use.
  owner.is_gone = [process = std::move(process)](std::string_view holder) {
    const auto name = parse_holder_name(holder);
    if (!name) return false;
    auto started = process->start_time(name->pid);
    if (!started) return started.error().code == "process_not_running";
    return *started != name->start;  // the id now belongs to a later process
  };
  return owner;
}

}  // namespace orvek::services
