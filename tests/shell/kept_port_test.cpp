// The transport's port kept across starts: the pages' origin, and with it
// what the pages stored, stays the same from one start to the next, and a
// port somebody else holds is given up for a new one that is kept instead.
#include "shell/kept_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/log_capture.h"
#include "shell_harness.h"
#include "support/temp_dir.h"

namespace orvek::shell {
namespace {

using test::ShellClient;
using test::ShellHarness;

std::string kept_port_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A headless start of the shell on the data folder's port file, as the
// program makes it.
std::unique_ptr<ShellHarness> start_kept_port_shell(const std::filesystem::path& port_file) {
  auto harness = std::make_unique<ShellHarness>();
  harness->shell().set_kept_port_file(port_file);
  const Status started = harness->start();
  EXPECT_TRUE(started) << (started ? "" : describe(started.error()));
  return harness;
}

TEST(KeptPortTest, OnlyAPlainPortNumberIsRead) {
  orvek::test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"as written", "41234\n", 41234},
      {"white space around", " \t41234\r\n", 41234},
      {"the highest", "65535", 65535},
      {"the lowest", "1024", 1024},
      {"a system port", "80\n", std::nullopt},
      {"beyond the range", "65536\n", std::nullopt},
      {"signed", "-41234\n", std::nullopt},
      {"trailing text", "41234 extra\n", std::nullopt},
      {"two ports", "41234\n41235\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"long", std::string(100, '1'), std::nullopt},
      {"zeros in front of a port", std::string(70, '0') + "41234", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_kept_port(dir.write("port.txt", c.content)), c.port);
  }
  EXPECT_EQ(read_kept_port(dir / "missing.txt"), std::nullopt);

  ASSERT_TRUE(keep_port(dir / "new" / "port.txt", 50123));
  EXPECT_EQ(dir.read("new/port.txt"), "50123\n");
  EXPECT_EQ(read_kept_port(dir / "new" / "port.txt"), 50123);
  EXPECT_FALSE(std::filesystem::exists(dir / "new" / "port.txt.tmp"));
}

TEST(KeptPortTest, TheShellComesBackOnThePortOfItsFirstStart) {
  orvek::test::TempDir data;
  const auto port_file = data / "shell-port.txt";
  log::LogCapture logs;

  std::uint16_t first = 0;
  {
    auto shell = start_kept_port_shell(port_file);
    first = shell->shell().port();
    ASSERT_NE(first, 0);
    EXPECT_EQ(read_kept_port(port_file), first);
    EXPECT_TRUE(logs.contains("[SHELL] the pages get port " + std::to_string(first) + ", kept for the next starts"));
    // A browser signs in and calls, so connections of this start linger on
    // the port when the next one binds it.
    const ShellClient page(first, ShellClient::sign_in(shell->shell().sign_in_url()));
    EXPECT_EQ(page.invoke("nothing"), core::Json({{"err", "Command nothing not found"}}));
  }
  logs.clear();

  auto second = start_kept_port_shell(port_file);
  EXPECT_EQ(second->shell().port(), first);
  EXPECT_TRUE(second->shell().sign_in_url().starts_with(kept_port_origin(first) + "/?signin="))
      << "the headless link keeps the browser's origin too";
  EXPECT_EQ(read_kept_port(port_file), first);
  EXPECT_FALSE(logs.contains("kept for the next starts"));
  EXPECT_FALSE(logs.contains("is taken"));
  // Still a fresh secret and a fresh link at every start: only the address stays.
  const ShellClient page(first, ShellClient::sign_in(second->shell().sign_in_url()));
  EXPECT_EQ(page.invoke("nothing"), core::Json({{"err", "Command nothing not found"}}));
}

TEST(KeptPortTest, ATakenPortIsGivenUpForANewOneThatIsKept) {
  orvek::test::TempDir data;
  const auto port_file = data / "shell-port.txt";
  auto holder = start_kept_port_shell(port_file);
  const std::uint16_t held = holder->shell().port();
  log::LogCapture logs;

  // A second program on the same data folder: it must not share the port
  // (it would answer every other request of the first one's pages).
  auto other = start_kept_port_shell(port_file);
  const std::uint16_t moved = other->shell().port();
  ASSERT_NE(moved, 0);
  EXPECT_NE(moved, held);
  EXPECT_EQ(read_kept_port(port_file), moved);
  EXPECT_TRUE(logs.contains("[SHELL] port " + std::to_string(held) + " of the earlier starts is taken; the pages move "
                            "to port " + std::to_string(moved)));
  const ShellClient page(held, ShellClient::sign_in(holder->shell().sign_in_url()));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(page.invoke("nothing"), core::Json({{"err", "Command nothing not found"}})) << "call " << i;
  }
}

TEST(KeptPortTest, AnUnusableFileNeverStopsTheStart) {
  orvek::test::TempDir data;
  log::LogCapture logs;

  // Garbage in the file: a port is chosen and written over it.
  const auto garbled = data.write("garbled/shell-port.txt", "not a port\n");
  auto shell = start_kept_port_shell(garbled);
  EXPECT_EQ(read_kept_port(garbled), shell->shell().port());
  shell.reset();

  // A folder that cannot hold the file: the start goes on, the port is not kept.
  data.write("blocked", "a file where the folder should be");
  auto unkept = start_kept_port_shell(data / "blocked" / "shell-port.txt");
  EXPECT_NE(unkept->shell().port(), 0);
  EXPECT_TRUE(logs.contains("[SHELL] the port is not kept for the next start: port_file_write_failed"));
}

}  // namespace
}  // namespace orvek::shell
