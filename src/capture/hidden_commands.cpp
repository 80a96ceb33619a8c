/*
 * Runs commands through the given runner, has child CPU time measured only while the sensor
 * callback says so, and gathers the measurements in a guarded list that take_sensor_log empties.
 */
#include "capture/hidden_commands.h"

#include <utility>

namespace orvek::capture {

HiddenCommands::HiddenCommands(platform::CommandRunner& runner, std::function<bool()> sensor_enabled)
    : runner_(runner), sensor_enabled_(std::move(sensor_enabled)) {}

Result<platform::CommandOutput> HiddenCommands::run_hidden_command(platform::Command command) {
  // An empty callback counts as disabled, and whatever the caller put in measure_cpu is
  // overwritten.
  command.measure_cpu = sensor_enabled_ && sensor_enabled_();
  auto output = runner_.run(command);
  if (output && command.measure_cpu && output->cpu) record_child_cpu(*output->cpu);
  return output;
}

void HiddenCommands::record_child_cpu(const ChildCpuRecord& record) {
  records_.write([&](std::vector<ChildCpuRecord>& records) {
    // A full list keeps its older records and drops the new one.
    if (records.size() < kMaxChildCpuRecords) records.push_back(record);
  });
}

std::vector<ChildCpuRecord> HiddenCommands::take_sensor_log() { return records_.take(); }

void HiddenCommands::reset_for_test() { records_.reset_for_test(); }

void HiddenCommands::poison_for_test() { records_.poison_for_test(); }

}  // namespace orvek::capture
