#pragma once
// Late RETRO deaths into the report rows: a killer that the detection rules
// attributed to an earlier round after its card went out marks that round's
// report row as a death, so the end-of-match report counts it.

namespace orvek::watch {

/// Takes every pending RETRO row; the newest report row of each round gets
/// died = true and, when it has none, the killer. A row whose round has no
/// report row changes nothing; a damaged list drops the rows.
void apply_retro_death_rows();

}  // namespace orvek::watch
