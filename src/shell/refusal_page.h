#pragma once
// What a browser gets for a page it may not open: a reloaded tab whose
// sign-in link was spent, the plain address typed in, a link of an earlier
// start. A bare "forbidden" leaves the player with a white page; this one
// says, in both languages, where the pages do open.

#include <string_view>

namespace orvek::shell {

/// Whether a refused request asked for a page (GET of "/" or an .html path),
/// so the answer is the page below rather than a bare text.
[[nodiscard]] bool wants_page(std::string_view method, std::string_view path) noexcept;

/// The refusal page: self-contained HTML, no script, no outside resource.
[[nodiscard]] std::string_view refusal_page_html() noexcept;

/// The policy sent with it: nothing but its own inline style.
inline constexpr std::string_view kRefusalPagePolicy = "default-src 'none'; style-src 'unsafe-inline'";

}  // namespace orvek::shell
