/*
 * Answers which top-level windows an X11 display has, where they are, whose they are and which is
 * active, over an XCB connection of its own. open connects and picks the root window, and the
 * constructor looks up the atoms that the later property reads need. list_windows collects ids and
 * runs window_status, screen_rect and title on them. A window can vanish between two requests, so
 * missing replies are read as absence; because a broken connection looks the same, the public
 * queries test for it separately.
 */
#include "platform/linux/x11_window_finder.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace orvek::platform::linux_os {

namespace {

template <typename T>
struct FreeDeleter {
  // XCB allocates replies and errors with malloc and leaves them to the caller, so they need free,
  // not delete.
  void operator()(T* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;
using ErrorReply = Reply<xcb_generic_error_t>;

constexpr std::uint32_t kIconicState = 3;      // ICCCM WM_STATE
constexpr std::uint8_t kBadWindow = XCB_WINDOW;  // error code of a window that no longer exists
// The protocol counts this length in 4-byte units, so up to 262,144 bytes of a property are read
// and anything longer is cut off.
constexpr std::uint32_t kMaxPropertyWords = 1u << 16;

// The 0 asks the server to create the atom if it does not exist, so XCB_ATOM_NONE comes back only
// when the request fails. property() then treats that atom as not set.
std::uint32_t intern(xcb_connection_t* connection, const char* name) {
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// For properties made of 32-bit items, which XCB delivers in host byte order. Leftover bytes are
// dropped: 10 bytes give 2 words.
std::vector<std::uint32_t> as_words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Latin-1 values equal the Unicode code points, so bytes from 0x80 up become two. 0xE9 gives 0xC0
// | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<X11WindowFinder>> X11WindowFinder::open(const char* display_name) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display_name, &screen_number);
  // xcb_connect returns an object even when it fails, so the error must be asked for and the
  // object still released.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    const char* shown = display_name ? display_name : std::getenv("DISPLAY");
    return fail("display_unavailable", std::string("cannot connect to X display ") + (shown ? shown : "(unset)"));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The display name picks the screen: ":0.1" asks for number 1. On a display with a single
  // screen, one step leaves rem at 0 and the request is refused below.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return fail("display_unavailable", "the X display has no such screen");
  }
  // From here on the finder owns the connection and its destructor closes it.
  return std::unique_ptr<X11WindowFinder>(new X11WindowFinder(connection, screens.data->root));
}

// Each lookup waits for a reply, so it is done once here; atoms keep their values while the server
// runs.
X11WindowFinder::X11WindowFinder(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection), root_(root) {
  atoms_.client_list = intern(connection_, "_NET_CLIENT_LIST");
  atoms_.client_list_stacking = intern(connection_, "_NET_CLIENT_LIST_STACKING");
  atoms_.active_window = intern(connection_, "_NET_ACTIVE_WINDOW");
  atoms_.wm_pid = intern(connection_, "_NET_WM_PID");
  atoms_.wm_name = intern(connection_, "_NET_WM_NAME");
  atoms_.utf8_string = intern(connection_, "UTF8_STRING");
  atoms_.wm_state = intern(connection_, "WM_STATE");
  atoms_.net_wm_state = intern(connection_, "_NET_WM_STATE");
  atoms_.net_wm_state_hidden = intern(connection_, "_NET_WM_STATE_HIDDEN");
}

X11WindowFinder::~X11WindowFinder() { xcb_disconnect(connection_); }

// An XCB connection error is permanent, so a test after a series of requests also covers a break
// in the middle of them.
bool X11WindowFinder::connection_broken() const { return xcb_connection_has_error(connection_) != 0; }

// Gives nothing for an unknown atom, a failed request or a property that is not set. A property
// that is set but empty does come back, with no bytes.
std::optional<X11WindowFinder::Property> X11WindowFinder::property(std::uint32_t window, std::uint32_t atom) const {
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  // The 0 after the connection keeps the property from being deleted by the read. Any type is
  // accepted, so callers that care must check the type themselves.
  const auto cookie = xcb_get_property(connection_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyWords);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  // The bytes are copied because the reply is freed on return.
  return Property{reply->type, std::vector<std::uint8_t>(data, data + std::max(length, 0))};
}

// `present` tells an empty list from a missing one. A window manager without windows must not send
// list_windows on to the root's children.
std::vector<std::uint32_t> X11WindowFinder::window_list_property(std::uint32_t atom, bool& present) const {
  const auto value = property(root_, atom);
  present = value.has_value();
  return value ? as_words(value->bytes) : std::vector<std::uint32_t>{};
}

std::vector<std::uint32_t> X11WindowFinder::root_children() const {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

// Both requests go out before either reply is awaited, which saves a round trip. The window's own
// (0,0) is translated to root coordinates, so position and size both leave out the border.
std::optional<Rect> X11WindowFinder::screen_rect(std::uint32_t window) const {
  const auto geometry_cookie = xcb_get_geometry(connection_, window);
  const auto origin_cookie = xcb_translate_coordinates(connection_, window, root_, 0, 0);
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection_, geometry_cookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(connection_, origin_cookie, nullptr));
  if (!geometry || !origin) return std::nullopt;
  return Rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// 0 means unknown: the property is missing, has another type or is empty.
std::uint32_t X11WindowFinder::window_pid(std::uint32_t window) const {
  const auto value = property(window, atoms_.wm_pid);
  if (!value || value->type != XCB_ATOM_CARDINAL) return 0;
  const auto words = as_words(value->bytes);
  return words.empty() ? 0 : words.front();
}

bool X11WindowFinder::is_iconic(std::uint32_t window) const {
  // Either sign is enough. A WM_STATE other than iconic does not settle it, so the hidden state is
  // still looked for.
  if (const auto state = property(window, atoms_.wm_state)) {
    const auto words = as_words(state->bytes);
    if (!words.empty() && words.front() == kIconicState) return true;
  }
  if (const auto states = property(window, atoms_.net_wm_state)) {
    const auto words = as_words(states->bytes);
    return std::find(words.begin(), words.end(), atoms_.net_wm_state_hidden) != words.end();
  }
  return false;
}

std::string X11WindowFinder::title(std::uint32_t window) const {
  if (const auto name = property(window, atoms_.wm_name); name && name->type == atoms_.utf8_string) {
    return std::string(name->bytes.begin(), name->bytes.end());
  }
  if (const auto name = property(window, XCB_ATOM_WM_NAME)) {
    // Only STRING is known to be Latin-1; text of other types is passed on byte for byte.
    if (name->type == XCB_ATOM_STRING) return latin1_to_utf8(name->bytes);
    return std::string(name->bytes.begin(), name->bytes.end());
  }
  return {};
}

Result<std::vector<TopLevelWindow>> X11WindowFinder::list_windows() {
  if (connection_broken()) return fail("window_list_failed", "the X connection is broken");
  bool present = false;
  std::vector<std::uint32_t> ids = window_list_property(atoms_.client_list_stacking, present);
  // This list is in mapping order, not stacking order, so after the reversal the window mapped
  // last comes first.
  if (!present) ids = window_list_property(atoms_.client_list, present);
  // No window manager: the root's children are the top-level windows.
  if (!present) ids = root_children();
  // The server lists bottom to top; callers want the top first.
  std::reverse(ids.begin(), ids.end());

  std::vector<TopLevelWindow> windows;
  windows.reserve(ids.size());
  for (const std::uint32_t id : ids) {
    const auto status = window_status(id);
    // A failure on a single window is reported as a failure of the list; other codes pass
    // unchanged.
    if (!status) return fail(status.error().code == "window_query_failed" ? "window_list_failed" : status.error().code,
                             status.error().detail);
    if (!status->exists) continue;  // destroyed since it was listed
    const auto rect = screen_rect(id);
    // The window can also vanish after its status was read.
    if (!rect) continue;
    windows.push_back(TopLevelWindow{id, status->pid, *rect, status->is_visible, status->is_minimised, title(id)});
  }
  // After a break, replies are missing just as for vanished windows, so without this test a
  // shortened list would pass as complete.
  if (connection_broken()) return fail("window_list_failed", "the X connection broke during the walk");
  return windows;
}

// A window that is gone is a successful answer with the default status, not an error.
Result<WindowStatus> X11WindowFinder::window_status(WindowId window) {
  if (connection_broken()) return fail("window_query_failed", "the X connection is broken");
  xcb_generic_error_t* raw_error = nullptr;
  const auto cookie = xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window));
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(connection_, cookie, &raw_error));
  // Takes ownership at once so that the error is freed on every path.
  ErrorReply error(raw_error);
  if (!attributes) {
    // BadWindow: destroyed (or never a window). Anything else: the display is unwell.
    if (error && error->error_code == kBadWindow) return WindowStatus{};
    return fail("window_query_failed", fmt::format("window attributes of 0x{:x}", window));
  }
  WindowStatus status;
  status.exists = true;
  status.is_visible = attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
  const auto id = static_cast<std::uint32_t>(window);
  // Viewable means that the window and all its ancestors are mapped, so a mapped window under an
  // unmapped parent also counts as minimised.
  status.is_minimised = attributes->map_state != XCB_MAP_STATE_VIEWABLE || is_iconic(id);
  status.pid = window_pid(id);
  return status;
}

// Keyboard focus may sit on a nested child: for root > A > B, starting at B gives A. The root
// itself gives none, and the limit of 64 levels keeps the walk finite.
std::uint32_t X11WindowFinder::top_level_of(std::uint32_t window) const {
  // Walk up until the parent is the root; the last window below it is the top-level one.
  for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE && window != root_; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return window == root_ ? static_cast<std::uint32_t>(XCB_WINDOW_NONE) : window;
}

// The window manager's property decides when it is set, even if it is empty; input focus is the
// fallback. Id 0 is a success meaning that no window is in front.
Result<WindowId> X11WindowFinder::foreground_window() {
  if (connection_broken()) return fail("window_query_failed", "the X connection is broken");
  if (const auto active = property(root_, atoms_.active_window)) {
    const auto words = as_words(active->bytes);
    return words.empty() ? WindowId{0} : WindowId{words.front()};
  }
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  if (!focus) return fail("window_query_failed", "input focus");
  constexpr xcb_window_t kPointerRoot = 1;
  // With focus on the pointer root, keys go to whatever is under the pointer, so no particular
  // window is active.
  if (focus->focus == XCB_WINDOW_NONE || focus->focus == kPointerRoot) return WindowId{0};
  return WindowId{top_level_of(focus->focus)};
}

// Unlike window_status, a vanished window is an error here, and so is an empty rectangle.
Result<Rect> X11WindowFinder::client_rect_on_screen(WindowId window) {
  if (connection_broken()) return fail("window_query_failed", "the X connection is broken");
  const auto rect = screen_rect(static_cast<std::uint32_t>(window));
  if (!rect || rect->empty()) return fail("window_query_failed", fmt::format("no client area for window 0x{:x}", window));
  return *rect;
}

}  // namespace orvek::platform::linux_os
