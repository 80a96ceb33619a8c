/*
 * Asks the game-data switch and the map tables anew on each call and keeps nothing between calls.
 * With the switch off, the suffix match still runs, but gets a null index.
 */
#include "screens/callout_maps.h"

#include "ocr/word_lists.h"
#include "services/switches.h"

namespace orvek::screens {

const ocr::TrGamedataIndex* tr_gamedata_index_for_map(std::string_view map) {
  if (!services::sw::tr_gamedata()) return nullptr;
  return ocr::find_map_callout_index(map);
}

std::optional<std::string> match_long_name_suffix(std::string_view text, std::string_view map) {
  const std::optional<ocr::CalloutTable> table = ocr::callout_table_for_map(map);
  if (!table) return std::nullopt;
  return ocr::match_long_name_suffix_in(text, *table, tr_gamedata_index_for_map(map));
}

}  // namespace orvek::screens
