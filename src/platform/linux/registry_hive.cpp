/*
 * Converts a hive between JSON text and a flat list of keys, and looks keys up in that list. On
 * the way in, parse_hive passes each entry through key_from_json, value_from_json and
 * data_from_json, and one malformed piece rejects the whole text. On the way out, serialize_hive
 * builds the same shape through value_to_json. Lookups split both paths with key_parts and compare
 * them part by part, without regard to ASCII case. Nothing here touches a file.
 */
#include "platform/linux/registry_hive.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/json.h"

namespace orvek::platform::linux_os {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares only the first `count` parts; the caller must make sure that both lists have that many.
bool same_parts(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!same_name(a[i], b[i])) return false;
  }
  return true;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first: byte 10 becomes "0a" and byte 255 "ff".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// Takes digits of either case and returns -1 for other characters, which from_hex checks before
// combining the halves.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = lower_ascii(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  // Two digits make one byte, so an odd length cannot be valid. Empty text gives an empty list,
  // which keeps a binary value without bytes intact through a save and a load.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// Writes the type beside the data, since JSON has one kind of number and could not tell a dword
// from a qword, nor text from hex.
core::OrderedJson value_to_json(const RegistryValue& value) {
  core::OrderedJson out;
  out["name"] = value.name;
  std::visit(
      [&out](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out["type"] = "sz";
          out["data"] = data;
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          out["type"] = "dword";
          out["data"] = data;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out["type"] = "qword";
          out["data"] = data;
        } else {
          // Takes whichever alternative the branches above do not name. A type added to
          // RegistryData needs its own branch here and a matching one in data_from_json.
          out["type"] = "binary";
          out["data"] = to_hex(data);
        }
      },
      value.data);
  return out;
}

// The type name and the JSON kind must agree, otherwise there is no value. Negative and fractional
// numbers are not unsigned, so both number types refuse them.
std::optional<RegistryData> data_from_json(const std::string& type, const core::Json& data) {
  if (type == "sz" && data.is_string()) return RegistryData(data.get_ref<const std::string&>());
  if (type == "dword" && data.is_number_unsigned()) {
    const auto number = data.get<std::uint64_t>();
    // Checked before the cast, which would wrap: 4294967296 would otherwise be stored as 0.
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return RegistryData(static_cast<std::uint32_t>(number));
  }
  if (type == "qword" && data.is_number_unsigned()) return RegistryData(data.get<std::uint64_t>());
  if (type == "binary" && data.is_string()) {
    if (auto bytes = from_hex(data.get_ref<const std::string&>())) return RegistryData(std::move(*bytes));
  }
  return std::nullopt;
}

// Gives nullptr both for an absent member and for an item that is no object, so callers can probe
// any JSON without testing its kind first. The pointer refers into `object` and lives no longer
// than it.
const core::Json* member(const core::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<RegistryValue> value_from_json(const core::Json& item) {
  const core::Json* name = member(item, "name");
  const core::Json* type = member(item, "type");
  const core::Json* data = member(item, "data");
  if (name == nullptr || !name->is_string() || type == nullptr || !type->is_string() || data == nullptr) {
    return std::nullopt;
  }
  auto parsed = data_from_json(type->get_ref<const std::string&>(), *data);
  if (!parsed) return std::nullopt;
  return RegistryValue{name->get_ref<const std::string&>(), std::move(*parsed)};
}

std::optional<HiveKey> key_from_json(const core::Json& item) {
  const core::Json* path = member(item, "path");
  const core::Json* values = member(item, "values");
  if (path == nullptr || !path->is_string() || values == nullptr || !values->is_array()) return std::nullopt;
  // The path is stored in canonical form, so extra backslashes in the text do not survive a load.
  HiveKey key{canonical_key(path->get_ref<const std::string&>()), {}};
  // A path without parts would name the root, which is not stored as a key.
  if (key.path.empty()) return std::nullopt;
  for (const auto& value : *values) {
    auto parsed = value_from_json(value);
    if (!parsed) return std::nullopt;
    key.values.push_back(std::move(*parsed));
  }
  return key;
}

}  // namespace

// The parts are views into `key`, so its characters must outlive the result. For "\a\\b" the
// pieces are "", "a", "" and "b", and only "a" and "b" are kept.
std::vector<std::string_view> key_parts(std::string_view key) {
  std::vector<std::string_view> parts;
  while (!key.empty()) {
    const auto cut = key.find('\\');
    const std::string_view part = key.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    key.remove_prefix(cut + 1);
  }
  return parts;
}

std::string canonical_key(std::string_view key) {
  std::string out;
  for (const std::string_view part : key_parts(key)) {
    if (!out.empty()) out.push_back('\\');
    out.append(part);
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// Returns the first stored key with the same number of parts and equal names. A key that exists
// only as a parent of a stored one is not found here, though key_exists reports it. The pointer is
// into hive.keys, so adding or removing keys can invalidate it.
const HiveKey* find_key(const HiveContent& hive, std::string_view key) {
  const auto wanted = key_parts(key);
  for (const HiveKey& stored : hive.keys) {
    const auto parts = key_parts(stored.path);
    if (parts.size() == wanted.size() && same_parts(parts, wanted, parts.size())) return &stored;
  }
  return nullptr;
}

HiveKey* find_key(HiveContent& hive, std::string_view key) {
  // Casting const away is allowed because the caller's hive was not const to begin with; the
  // search itself stays in one place.
  return const_cast<HiveKey*>(find_key(static_cast<const HiveContent&>(hive), key));
}

bool key_exists(const HiveContent& hive, std::string_view key) {
  const auto wanted = key_parts(key);
  // The root exists even in an empty hive.
  if (wanted.empty()) return true;
  return std::any_of(hive.keys.begin(), hive.keys.end(), [&wanted](const HiveKey& stored) {
    const auto parts = key_parts(stored.path);
    // Equal leading parts are enough: with "A\B\C" stored, "a\b" exists, while "A\B\C\D" has too
    // many parts and does not. Comparing parts, not raw text, keeps "A\Bx" from counting as a
    // child of "A\B".
    return parts.size() >= wanted.size() && same_parts(parts, wanted, wanted.size());
  });
}

Result<HiveContent> parse_hive(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return fail("registry_corrupt", json.error().detail);
  const core::Json* keys = member(*json, "keys");
  if (keys == nullptr || !keys->is_array()) return fail("registry_corrupt", "no key list");
  HiveContent hive;
  for (const auto& item : *keys) {
    auto key = key_from_json(item);
    // One bad entry fails the load instead of being dropped, since a later save of the shortened
    // list would lose that key for good.
    if (!key) return fail("registry_corrupt", "malformed key entry");
    hive.keys.push_back(std::move(*key));
  }
  return hive;
}

// Keys and values are written in the order they are held, and the ordered JSON type keeps the
// members as inserted, so the same content gives the same text.
std::string serialize_hive(const HiveContent& hive) {
  core::OrderedJson keys = core::OrderedJson::array();
  for (const HiveKey& key : hive.keys) {
    core::OrderedJson values = core::OrderedJson::array();
    for (const RegistryValue& value : key.values) values.push_back(value_to_json(value));
    keys.push_back(core::OrderedJson{{"path", key.path}, {"values", std::move(values)}});
  }
  core::OrderedJson root;
  root["format"] = 1;
  root["keys"] = std::move(keys);
  return core::dump_json(root);
}

}  // namespace orvek::platform::linux_os
