/*
 * Records window calls in place of a real window system, runs a shell on a thread of its own and
 * talks to it over HTTP. The fake's records sit behind a mutex, since the UI thread writes them
 * while a test reads. start() hands back the start's status through a promise while run() goes on,
 * and finish() or the destructor joins the thread. A client trades the sign-in link for a cookie
 * and sends it with every invoke().
 */
#include "shell_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace orvek::shell::test {

Status FakeWebWindows::create(const std::vector<platform::WebWindowSpec>& windows,
                              const platform::WebSessionCookie& cookie) {
  std::lock_guard lock(mutex_);
  created_ = windows;
  cookie_ = cookie;
  return {};
}

// Must be set before an event is raised: calling an empty std::function throws. The mutex does not
// cover it, so the tests raise events from tasks on the UI loop.
void FakeWebWindows::set_event_handler(std::function<void(const platform::WindowEvent&)> handler) {
  handler_ = std::move(handler);
}

// The calling thread's id is kept so that a test can tell whether the shell moved the call to the
// UI thread.
Status FakeWebWindows::record(std::string name, std::string_view label) {
  std::lock_guard lock(mutex_);
  ops_.push_back({std::move(name), std::string(label), std::this_thread::get_id()});
  return {};
}

Status FakeWebWindows::set_position(std::string_view label, int x, int y) {
  return record("position " + std::to_string(x) + "," + std::to_string(y), label);
}

Status FakeWebWindows::set_size(std::string_view label, int width, int height) {
  return record("size " + std::to_string(width) + "x" + std::to_string(height), label);
}

Result<platform::WindowId> FakeWebWindows::native_handle(std::string_view label) {
  return label == "main" ? platform::WindowId{0x101} : platform::WindowId{0x202};
}

Result<platform::WebWindowState> FakeWebWindows::state(std::string_view label) {
  platform::WebWindowState state;
  state.title = std::string(label);
  return state;
}

void FakeWebWindows::request_close(std::string_view label) { handler_(platform::WindowEvent{std::string(label), platform::WindowEventKind::close_requested, {}}); }

void FakeWebWindows::refuse_foreign_page(std::string_view label, std::string url) {
  handler_(platform::WindowEvent{std::string(label), platform::WindowEventKind::foreign_page_refused, std::move(url)});
}

std::vector<platform::WebWindowSpec> FakeWebWindows::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

platform::WebSessionCookie FakeWebWindows::cookie() const {
  std::lock_guard lock(mutex_);
  return cookie_;
}

std::vector<FakeWebWindows::Op> FakeWebWindows::ops() const {
  std::lock_guard lock(mutex_);
  return ops_;
}

ShellHarness::ShellHarness(platform::WebWindows* windows) : shell_(builtin_shell_config(), {}, loop_, windows) {}

// Without a successful exit request the join would wait for run() forever. After finish(), or if
// start() was never called, there is no thread left to join.
ShellHarness::~ShellHarness() {
  if (ui_.joinable()) {
    shell_.exit(0);
    ui_.join();
  }
}

Status ShellHarness::start() {
  std::promise<Status> started;
  auto result = started.get_future();
  // The thread's id is stored before the promise is fulfilled, so ui_thread() is valid once
  // start() has returned. After a failed start run() is skipped and the thread ends.
  ui_ = std::jthread([this, &started] {
    ui_id_ = std::this_thread::get_id();
    Status status = shell_.start();
    const bool ok = status.has_value();
    started.set_value(std::move(status));
    if (ok) outcome_ = shell_.run();
  });
  return result.get();
}

// Call it at most once after start(), as joining a second time throws. The join also puts the UI
// thread's write of outcome_ before the read here.
RunOutcome ShellHarness::finish() {
  ui_.join();
  return outcome_;
}

std::string raw_exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  // MSG_NOSIGNAL turns a send on a closed connection into an error; SIGPIPE would end the whole
  // test program.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Stops at the blank line that ends the head. The last read may bring part of the body along,
    // and a timeout or a closed connection leaves what came so far.
    for (ssize_t got; answer.find("\r\n\r\n") == std::string::npos && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

// Cuts the link by position: with port 41234 the path's slash is at 22 and the last colon before
// it at 16, so the port is the 5 characters from 17.
std::string ShellClient::sign_in(const std::string& url) {
  const auto path = url.find('/', std::string("http://").size());
  const auto colon = url.rfind(':', path);
  httplib::Client c("127.0.0.1", std::stoi(url.substr(colon + 1, path - colon - 1)));
  auto res = c.Get(url.substr(path));
  if (!res || res->status != 303) return {};
  const std::string set_cookie = res->get_header_value("Set-Cookie");
  return set_cookie.substr(0, set_cookie.find(';'));
}

httplib::Client ShellClient::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(10, 0);
  return c;
}

core::Json ShellClient::invoke(const std::string& command, const core::Json& args, const std::string& window) const {
  httplib::Headers with = headers();
  with.emplace("X-Orvek-Window", window);
  auto res = client().Post("/ipc/invoke", with, core::dump_json(core::Json{{"cmd", command}, {"args", args}}),
                           "application/json");
  // Failures come back under "transport", so they never equal an expected "ok" or "err" reply; a
  // 200 with an unreadable body gives 200 there.
  if (!res) return {{"transport", "no answer"}};
  auto body = core::parse_json(res->body);
  if (res->status != 200 || !body) return {{"transport", res->status}};
  return *body;
}

}  // namespace orvek::shell::test
