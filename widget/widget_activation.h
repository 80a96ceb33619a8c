#pragma once
// How orvek-widget was started, and what it does about it. Game Bar starts the
// widget with a protocol activation ("--activate <uri>", "--launch" for a
// launch activation); anything else is a normal launch of the app.

#include <string>
#include <string_view>
#include <vector>

namespace orvek_widget {

inline constexpr std::string_view kWidgetScheme = "ms-gamebarwidget";
inline constexpr std::string_view kPageUrl = "http://127.0.0.1:17893/?mode=widget";
inline constexpr unsigned kReloadDelayMs = 3000;

enum class ActivationKind { Launch, Protocol };

struct Activation {
  ActivationKind kind = ActivationKind::Launch;
  /// The activation URI of a protocol activation.
  std::string uri;
  /// Game Bar's widget activation that starts the widget (not a later one).
  bool is_launch_activation = false;
  /// A command line we could not read: nothing is shown.
  bool malformed = false;
};

enum class Decision {
  /// A protocol activation that is not Game Bar's launch of this widget.
  Ignore,
  /// Show the bridge page.
  ShowWidget,
  /// A normal launch outside Game Bar: the app's own small page.
  ShowMainPage,
};

/// The arguments after the program name.
[[nodiscard]] Activation parse_activation(const std::vector<std::string>& args);

/// The scheme of `uri` (before the first ':'), "" when it has none.
[[nodiscard]] std::string_view uri_scheme(std::string_view uri);

[[nodiscard]] Decision decide(const Activation& activation);

}  // namespace orvek_widget
