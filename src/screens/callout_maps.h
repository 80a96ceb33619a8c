#pragma once
// The per-map callout lookups that depend on the game-data switch: whether
// the Turkish names the game client ships are consulted at all.

#include <optional>
#include <string>
#include <string_view>

#include "ocr/callout_lookup.h"

namespace orvek::screens {

/// The game-data index of the trimmed, lower-cased map name; nothing while
/// ORVEK_TR_GAMEDATA is off or for a map without pairs.
[[nodiscard]] const ocr::TrGamedataIndex* tr_gamedata_index_for_map(std::string_view map);

/// A canonical name that a tail of 3 to 6 words of `text` spells out on the
/// map (for lines where a long name pushed other text in front of it);
/// nothing on a map without a table.
[[nodiscard]] std::optional<std::string> match_long_name_suffix(std::string_view text, std::string_view map);

}  // namespace orvek::screens
