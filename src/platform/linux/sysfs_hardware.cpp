// The hardware half of LinuxSystemSensors: what /sys says about processors,
// memory, graphics cards and power supplies.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/linux_system_sensors.h"
#include "platform/linux/proc_files.h"

namespace orvek::platform::linux_os {

namespace {

namespace fs = std::filesystem;

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

/// The trimmed content of a small sysfs file, or nothing.
std::optional<std::string> read_attribute(const fs::path& path) {
  std::string text;
  if (read_small_file(path, text) != ReadOutcome::Ok) return std::nullopt;
  // The copy is needed because trimmed() returns a view into the local `text`.
  return std::string(trimmed(text));
}

template <typename T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  // std::from_chars does not accept a base prefix, so "0x1f" is cut to "1f" and gives 31.
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text has to be one number: empty text, a value too large for T, or leftovers as in
  // "12abc" give nothing.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The number after `prefix` when `name` is exactly prefix + digits ("card0", "cpu12").
std::optional<std::uint32_t> numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  // Trailing text makes the parse fail, so "card0-HDMI-A-1" and "cpufreq" are not taken for
  // numbered entries.
  return parse_number<std::uint32_t>(name.substr(prefix.size()));
}

/// (number, path) of every entry `prefix`<N> of `folder`, by number.
std::optional<std::vector<std::pair<std::uint32_t, fs::path>>> numbered_entries(const fs::path& folder,
                                                                               std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives nothing, while one without matching entries gives an
  // empty vector; callers can tell the two apart.
  if (ec) return std::nullopt;
  std::vector<std::pair<std::uint32_t, fs::path>> entries;
  for (const fs::directory_entry& entry : it) {
    if (const auto n = numbered(entry.path().filename().string(), prefix)) entries.emplace_back(*n, entry.path());
  }
  // Directory order is unspecified. The pairs compare by number first, so card2 comes before
  // card10.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Gathered over all supplies by scan_supply() and judged by source_of() only afterwards, since a
// single supply cannot settle the source.
struct SupplyScan {
  bool has_mains = false;
  bool mains_online = false;
  bool has_battery = false;
  std::optional<std::uint32_t> capacity;
  std::string battery_status;
};

void scan_supply(const fs::path& supply, SupplyScan& scan) {
  const std::string type = read_attribute(supply / "type").value_or("");
  if (type == "Mains") {
    scan.has_mains = true;
    // One online adapter is enough, so a later offline one must not clear the flag.
    scan.mains_online = scan.mains_online || read_attribute(supply / "online").value_or("") == "1";
    return;
  }
  // Batteries of mice and headsets say scope "Device"; only the system's own counts.
  if (type != "Battery" || read_attribute(supply / "scope").value_or("") == "Device" || scan.has_battery) return;
  // From here on the check above turns further batteries away, so capacity and status both
  // describe the first one accepted.
  scan.has_battery = true;
  // A missing or unparsable capacity stays empty, yet the battery still counts as present.
  if (const auto capacity = read_attribute(supply / "capacity")) scan.capacity = parse_number<std::uint32_t>(*capacity);
  scan.battery_status = read_attribute(supply / "status").value_or("");
}

// The adapters' own report outranks the battery's status text, which is consulted only when no
// mains supply is listed.
PowerStatus::Source source_of(const SupplyScan& scan) {
  using Source = PowerStatus::Source;
  if (scan.mains_online) return Source::mains;
  if (scan.has_mains) return scan.has_battery ? Source::battery : Source::unknown;
  if (!scan.has_battery) return Source::mains;  // nothing but mains can run a machine without a battery
  if (scan.battery_status == "Discharging") return Source::battery;
  if (scan.battery_status == "Charging" || scan.battery_status == "Full" || scan.battery_status == "Not charging") {
    return Source::mains;
  }
  return Source::unknown;
}

}  // namespace

// Adds up comma-separated numbers and inclusive ranges: "0-3,8" gives 4 for the first range and 1
// for the second, so 5. One malformed or reversed range voids the whole list.
std::optional<std::uint32_t> count_cpu_list(std::string_view list) {
  list = trimmed(list);
  if (list.empty()) return std::nullopt;
  std::uint32_t count = 0;
  while (!list.empty()) {
    // Without a further comma, find() returns npos; the clamp to the list's size makes the rest
    // the last range.
    const std::size_t comma = std::min(list.find(','), list.size());
    const std::string_view range = list.substr(0, comma);
    // Steps over the comma too, but never past the end, which remove_prefix does not allow.
    list.remove_prefix(std::min(comma + 1, list.size()));
    const std::size_t dash = range.find('-');
    const auto first = parse_number<std::uint32_t>(range.substr(0, dash));
    // A lone number is a range of one: last equals first and adds 1.
    const auto last = dash == std::string_view::npos ? first : parse_number<std::uint32_t>(range.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    count += *last - *first + 1;
  }
  return count;
}

bool is_software_display_driver(std::string_view driver) noexcept {
  static constexpr std::string_view kSoftware[] = {"simpledrm", "simple-framebuffer", "efidrm", "vesadrm",
                                                   "ofdrm",     "vkms",               "vgem"};
  return std::find(std::begin(kSoftware), std::end(kSoftware), driver) != std::end(kSoftware);
}

Result<std::vector<GraphicsAdapter>> LinuxSystemSensors::graphics_adapters() {
  const auto cards = numbered_entries(options_.sys_root / "class" / "drm", "card");
  if (!cards) return fail("adapters_failed", "no drm class");
  std::vector<GraphicsAdapter> adapters;
  for (const auto& [number, card] : *cards) {
    const fs::path device = card / "device";
    GraphicsAdapter adapter;
    if (const auto vendor = read_attribute(device / "vendor")) {
      // A card whose vendor cannot be read or parsed still stays in the list.
      adapter.vendor_id = parse_number<std::uint32_t>(*vendor, 16).value_or(0);
    }
    std::error_code ec;
    // The link's target ends in the driver's name, which is all that gets compared. If the link
    // cannot be read, the card is treated as hardware.
    const fs::path driver = fs::read_symlink(device / "driver", ec);
    adapter.is_software = !ec && is_software_display_driver(driver.filename().string());
    adapters.push_back(adapter);
  }
  return adapters;
}

std::uint32_t LinuxSystemSensors::logical_processor_count() {
  const auto online = read_attribute(options_.sys_root / "devices" / "system" / "cpu" / "online");
  // 0 stands for an unknown count, whether the file or its content could not be read.
  return online ? count_cpu_list(*online).value_or(0) : 0;
}

std::uint32_t LinuxSystemSensors::physical_core_count() {
  const auto cpus = numbered_entries(options_.sys_root / "devices" / "system" / "cpu", "cpu");
  if (!cpus) return 0;
  // Hyper-threads share a (package, core) pair; offline processors have no topology.
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& [number, cpu] : *cpus) {
    const auto package = read_attribute(cpu / "topology" / "physical_package_id");
    const auto core = read_attribute(cpu / "topology" / "core_id");
    // The package belongs in the key because core ids can repeat between packages. Two threads
    // that both report package 0, core 3 add one entry; if no processor has a readable topology,
    // the result is 0.
    if (package && core) cores.emplace(*package, *core);
  }
  return static_cast<std::uint32_t>(cores.size());
}

Result<std::uint64_t> LinuxSystemSensors::installed_memory_kib() {
  // Memory blocks cover the installed memory, also what the firmware keeps back.
  const fs::path memory = options_.sys_root / "devices" / "system" / "memory";
  // The size is hexadecimal text: "8000000" is 134217728 bytes. An unreadable or unparsable size
  // becomes 0 and fails below.
  const std::uint64_t block = parse_number<std::uint64_t>(read_attribute(memory / "block_size_bytes").value_or(""), 16)
                                  .value_or(0);
  const auto blocks = numbered_entries(memory, "memory");
  if (block == 0 || !blocks || blocks->empty()) return fail("memory_query_failed", "no memory blocks");
  // Every block has the same size, so 64 blocks of 134217728 bytes give 131072 * 64 = 8388608 KiB.
  // Dividing first keeps the product small.
  return block / 1024 * blocks->size();
}

Result<PowerStatus> LinuxSystemSensors::power_status() {
  const fs::path supplies = options_.sys_root / "class" / "power_supply";
  std::error_code ec;
  fs::directory_iterator it(supplies, ec);
  // Only a folder that cannot be opened is a failure; an empty one goes on and yields mains with
  // no battery.
  if (ec) return fail("power_query_failed", ec.message());
  SupplyScan scan;
  for (const fs::directory_entry& entry : it) scan_supply(entry.path(), scan);
  PowerStatus status;
  status.source = source_of(scan);
  status.battery = scan.has_battery ? PowerStatus::Battery::present : PowerStatus::Battery::none;
  // The percentage may still be empty here, when the battery gave no usable capacity.
  if (scan.has_battery) status.battery_percent = scan.capacity;
  return status;
}

}  // namespace orvek::platform::linux_os
