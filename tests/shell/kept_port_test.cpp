// The transport's port kept across starts: the pages' origin, and with it
// what the pages stored, stays the same from one start to the next. A busy
// kept port sends one start to the next free port of the fixed list and
// leaves the file alone, so the start after it is back on the kept port.
#include "shell/kept_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "shell_harness.h"
#include "support/temp_dir.h"

namespace orvek::shell {
namespace {

using test::ShellClient;
using test::ShellHarness;

std::string kept_port_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A listening socket on 127.0.0.1, as another program holding a port.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0) {
      ADD_FAILURE() << "cannot hold port " << port;
      return;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Ports free a moment ago, the test's own page-port list: a program running
// on this machine keeps the real list.
std::vector<std::uint16_t> free_ports(std::size_t count) {
  std::vector<std::unique_ptr<PortHolder>> held;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(std::make_unique<PortHolder>());
    ports.push_back(held.back()->port());
  }
  return ports;
}

// A headless start of the shell on the data folder's port file, as the
// program makes it.
std::unique_ptr<ShellHarness> start_kept_port_shell(const std::filesystem::path& port_file,
                                                    const std::vector<std::uint16_t>& page_ports) {
  auto harness = std::make_unique<ShellHarness>();
  harness->shell().set_kept_port_file(port_file);
  harness->shell().set_page_ports(page_ports);
  const Status started = harness->start();
  EXPECT_TRUE(started) << (started ? "" : describe(started.error()));
  return harness;
}

TEST(KeptPortTest, ThePagePortsLieOutsideTheEphemeralRanges) {
  const std::vector<std::uint16_t> ports = default_page_ports();
  ASSERT_FALSE(ports.empty());
  for (const std::uint16_t port : ports) {
    SCOPED_TRACE(port);
    EXPECT_GT(port, 17893) << "the bridge's port is not among them";
    EXPECT_LT(port, 32768) << "the lowest ephemeral port of either system";
  }
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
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
  const std::vector<std::uint16_t> ports = free_ports(3);
  log::LogCapture logs;

  {
    auto shell = start_kept_port_shell(port_file, ports);
    ASSERT_EQ(shell->shell().port(), ports[0]) << "the first port of the list";
    EXPECT_EQ(read_kept_port(port_file), ports[0]);
    EXPECT_TRUE(logs.contains("[SHELL] the pages get port " + std::to_string(ports[0]) + ", kept for the next starts"));
    // A browser signs in and calls, so connections of this start linger on
    // the port when the next one binds it.
    const ShellClient page(ports[0], ShellClient::sign_in(shell->shell().sign_in_url()));
    EXPECT_EQ(page.invoke("nothing"), core::Json({{"err", "Command nothing not found"}}));
  }
  logs.clear();

  auto second = start_kept_port_shell(port_file, ports);
  EXPECT_EQ(second->shell().port(), ports[0]);
  EXPECT_TRUE(second->shell().sign_in_url().starts_with(kept_port_origin(ports[0]) + "/?signin="))
      << "the headless link keeps the browser's origin too";
  EXPECT_EQ(read_kept_port(port_file), ports[0]);
  EXPECT_FALSE(logs.contains("kept for the next starts"));
  EXPECT_FALSE(logs.contains("is taken"));
  // Still a fresh secret and a fresh link at every start: only the address stays.
  const ShellClient page(ports[0], ShellClient::sign_in(second->shell().sign_in_url()));
  EXPECT_EQ(page.invoke("nothing"), core::Json({{"err", "Command nothing not found"}}));
}

TEST(KeptPortTest, ABusyKeptPortServesAnotherPortForOneStartAndStaysKept) {
  orvek::test::TempDir data;
  const auto port_file = data / "shell-port.txt";
  const std::vector<std::uint16_t> ports = free_ports(3);
  auto holder = start_kept_port_shell(port_file, ports);
  const std::uint16_t kept = holder->shell().port();
  ASSERT_EQ(kept, ports[0]);
  log::LogCapture logs;

  // A second copy on the same data folder: it must not share the port (it
  // would answer every other request of the first one's pages), nor take
  // the first one's origin away from it for the next start.
  {
    auto other = start_kept_port_shell(port_file, ports);
    EXPECT_EQ(other->shell().port(), ports[1]) << "the next port of the list";
    EXPECT_EQ(read_kept_port(port_file), kept);
    EXPECT_TRUE(logs.contains("[SHELL] port " + std::to_string(kept) + " of the earlier starts is taken; the pages use "
                              "port " + std::to_string(ports[1]) + " for this start"));
    const ShellClient page(kept, ShellClient::sign_in(holder->shell().sign_in_url()));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(page.invoke("nothing"), core::Json({{"err", "Command nothing not found"}})) << "call " << i;
    }
  }
  holder.reset();

  auto later = start_kept_port_shell(port_file, ports);
  EXPECT_EQ(later->shell().port(), kept) << "back on the kept port once it is free";
}

TEST(KeptPortTest, APortAnOlderVersionKeptStaysWhileItIsFree) {
  orvek::test::TempDir data;
  const std::vector<std::uint16_t> ports = free_ports(3);
  std::uint16_t older = 0;
  {
    const PortHolder probe;
    older = probe.port();
  }
  const auto port_file = data.write("shell-port.txt", std::to_string(older) + "\n");
  auto shell = start_kept_port_shell(port_file, ports);
  EXPECT_EQ(shell->shell().port(), older) << "moving it would lose what the pages stored";
  EXPECT_EQ(read_kept_port(port_file), older);
}

TEST(KeptPortTest, WithEveryPagePortBusyAFreePortServesThisStartAlone) {
  orvek::test::TempDir data;
  const auto port_file = data / "shell-port.txt";
  const PortHolder first, second;
  log::LogCapture logs;
  auto shell = start_kept_port_shell(port_file, {first.port(), second.port()});
  const std::uint16_t got = shell->shell().port();
  EXPECT_NE(got, 0);
  EXPECT_NE(got, first.port());
  EXPECT_NE(got, second.port());
  EXPECT_TRUE(logs.contains("[SHELL] every page port is taken; the pages get port " + std::to_string(got) +
                            " for this start only"));
  EXPECT_EQ(read_kept_port(port_file), std::nullopt) << "a port the system picked is never kept";
}

TEST(KeptPortTest, AnUnusableFileNeverStopsTheStart) {
  orvek::test::TempDir data;
  const std::vector<std::uint16_t> ports = free_ports(2);
  log::LogCapture logs;

  // Garbage in the file: the first page port is written over it.
  const auto garbled = data.write("garbled/shell-port.txt", "not a port\n");
  auto shell = start_kept_port_shell(garbled, ports);
  EXPECT_EQ(shell->shell().port(), ports[0]);
  EXPECT_EQ(read_kept_port(garbled), ports[0]);
  shell.reset();

  // A folder that cannot hold the file: the start goes on, the port is not kept.
  data.write("blocked", "a file where the folder should be");
  auto unkept = start_kept_port_shell(data / "blocked" / "shell-port.txt", ports);
  EXPECT_NE(unkept->shell().port(), 0);
  EXPECT_TRUE(logs.contains("[SHELL] the port is not kept for the next start: port_file_write_failed"));
}

}  // namespace
}  // namespace orvek::shell
