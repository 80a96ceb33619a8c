// A bridge on a free loopback port for the overlay page's browser tests.
//
//   orvek_bridge_testhost <page file>
//
// Prints "port <n>" once listening, then reads commands from standard input,
// one a line, and answers each with "ok <seq>":
//   set <status|feedback|matchInfo|toast> <json text>
//   clear <slot>
//   clear
// The bridge stops when standard input ends.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "display/bridge_server.h"

namespace {

using orvek::display::BridgeSlotKey;

std::optional<BridgeSlotKey> slot_named(const std::string& name) {
  if (name == "status") return BridgeSlotKey::status;
  if (name == "feedback") return BridgeSlotKey::feedback;
  if (name == "matchInfo") return BridgeSlotKey::match_info;
  if (name == "toast") return BridgeSlotKey::toast;
  return std::nullopt;
}

bool run_command(const std::string& line) {
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "clear" && rest.empty()) {
    orvek::display::clear_bridge_slots();
    return true;
  }
  const auto split = rest.find(' ');
  const auto slot = slot_named(rest.substr(0, split));
  if (!slot) return false;
  if (verb == "clear") {
    orvek::display::set_bridge_slot(*slot, std::nullopt);
    return true;
  }
  if (verb != "set" || split == std::string::npos) return false;
  orvek::display::set_bridge_slot(*slot, rest.substr(split + 1));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <page file>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  orvek::display::BridgeConfig config;
  config.port = 0;
  config.page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  orvek::display::BridgeServer bridge(std::move(config));
  if (!bridge.start_bridge()) return 1;
  std::cout << "port " << bridge.port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (!run_command(line)) {
      std::cout << "error " << line << std::endl;
      continue;
    }
    std::cout << "ok " << orvek::display::BridgeSlots::instance().seq() << std::endl;
  }
  return 0;
}
