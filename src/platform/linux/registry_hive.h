#pragma once
// The content of one registry hive file and its text form:
//   {"format":1,"keys":[{"path":"Software\\Vendor","values":[
//       {"name":"Mode","type":"dword","data":1}]}]}
// Types: "sz" (text), "dword", "qword" (numbers), "binary" (lower-case hex).
// Keys are stored flat; a key exists when it is stored or is a parent of a
// stored key, as creating "A\B\C" creates "A" and "A\B" too.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/registry.h"

namespace orvek::platform::linux_os {

struct HiveKey {
  /// Parts joined with "\", spelled as first written.
  std::string path;
  std::vector<RegistryValue> values;
};

struct HiveContent {
  std::vector<HiveKey> keys;
};

/// The key's parts with empty ones ("\\", leading or trailing "\") dropped.
[[nodiscard]] std::vector<std::string_view> key_parts(std::string_view key);

/// "a\\b\" -> "a\b"; "" for a path without parts.
[[nodiscard]] std::string canonical_key(std::string_view key);

/// ASCII case-insensitive equality, as the registry compares names.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

[[nodiscard]] const HiveKey* find_key(const HiveContent& hive, std::string_view key);
[[nodiscard]] HiveKey* find_key(HiveContent& hive, std::string_view key);
[[nodiscard]] bool key_exists(const HiveContent& hive, std::string_view key);

/// Errors: "registry_corrupt".
[[nodiscard]] Result<HiveContent> parse_hive(std::string_view text);
[[nodiscard]] std::string serialize_hive(const HiveContent& hive);

}  // namespace orvek::platform::linux_os
