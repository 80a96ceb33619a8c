/*
 * Holds the page shown in place of one that was refused, and decides which refused requests get
 * it.
 */
#include "shell/refusal_page.h"

namespace orvek::shell {

namespace {

// The policy sent with this page admits only inline style, so a script, image or outside
// stylesheet added here would be blocked by the browser.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvek</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #0f1115; color: #e8e8ea; font: 16px/1.5 system-ui, sans-serif; }
  main { max-width: 34rem; padding: 2rem; }
  h1 { font-size: 1.25rem; margin: 0 0 .5rem; }
  p { margin: 0 0 1.5rem; color: #b8bac0; }
</style>
</head>
<body>
<main>
<section lang="tr">
<h1>Bu sayfa yalnızca Orvek'ten açılır</h1>
<p>Orvek penceresini aç. Orvek penceresiz çalışıyorsa, başlarken yazdığı bağlantıyı kullan: her başlangıçta yeni bir bağlantı yazar ve her bağlantı bir kez açılır.</p>
</section>
<section lang="en">
<h1>This page opens only from Orvek</h1>
<p>Open the Orvek window. If Orvek runs without a window, use the link it printed when it started: it prints a new link at every start, and each link opens once.</p>
</section>
</main>
</body>
</html>
)HTML";

}  // namespace

// The path must come without its query: "/index.html" counts as a page, "/index.html?a=1" does
// not. The method is compared as it stands, in upper case.
bool wants_page(std::string_view method, std::string_view path) noexcept {
  if (method != "GET") return false;
  return path == "/" || path.ends_with(".html");
}

std::string_view refusal_page_html() noexcept { return kPage; }

}  // namespace orvek::shell
