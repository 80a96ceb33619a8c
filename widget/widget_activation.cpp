/*
 * Turns the command line into an Activation, which decide() then maps to what is shown, testing
 * malformed first, then kind, scheme and launch flag.
 */
#include "widget_activation.h"

namespace orvek_widget {

Activation parse_activation(const std::vector<std::string>& args) {
  Activation activation;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--activate") {
      if (i + 1 >= args.size()) {
        activation.malformed = true;
        return activation;
      }
      activation.kind = ActivationKind::Protocol;
      // Steps past the URI so the loop never reads it as a flag; a repeated "--activate" keeps the
      // last URI.
      activation.uri = args[++i];
    } else if (args[i] == "--launch") {
      activation.is_launch_activation = true;
    } else {
      activation.malformed = true;
    }
  }
  return activation;
}

std::string_view uri_scheme(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  // A view into the caller's characters, so it must not outlive them.
  return uri.substr(0, colon);
}

Decision decide(const Activation& activation) {
  if (activation.malformed) return Decision::Ignore;
  // "--launch" without "--activate" leaves kind at Launch and ends here too.
  if (activation.kind == ActivationKind::Launch) return Decision::ShowMainPage;
  // Ordinal: "MS-GAMEBARWIDGET" is some other handler's business.
  if (uri_scheme(activation.uri) != kWidgetScheme) return Decision::Ignore;
  if (!activation.is_launch_activation) return Decision::Ignore;
  return Decision::ShowWidget;
}

}  // namespace orvek_widget
