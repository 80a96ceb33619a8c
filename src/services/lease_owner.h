#pragma once
// Who holds a report's lease. A running copy of the program names itself in
// the rows it leases by its process id and that process's start time, so a
// later start can tell a holder that has ended (crashed, killed mid-send)
// from one that still runs, and take its rows over at once instead of
// waiting for the lease to run out. The start time keeps a reused process id
// from passing for the dead holder.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process_info.h"

namespace orvek::services {

struct LeaseOwner {
  /// This instance's name in the rows it leases; empty: leases carry no name
  /// and are only ever freed by their holder or by running out.
  std::string self;
  /// True only when the instance named `holder` has certainly ended. A name
  /// of an unknown form, or a process that cannot be inspected, counts as
  /// running, so a live holder's lease is never taken.
  std::function<bool(std::string_view holder)> is_gone;
};

/// The owner for this process ("<pid>:<start time>"); without a readable
/// start time of its own the instance stays unnamed.
[[nodiscard]] LeaseOwner process_lease_owner(std::shared_ptr<const platform::ProcessInfo> process);

}  // namespace orvek::services
