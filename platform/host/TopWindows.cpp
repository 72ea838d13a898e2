#include "platform/host/TopWindows.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zarnix::platform::host {

namespace {

constexpr std::uint32_t kMaxWindows = 65536;      // a client list can claim no more
constexpr std::uint32_t kMaxPropertyWords = 4096;  // captions beyond 16 KiB are cut

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

// Connects to the display; false when there is none.
bool Connect(const std::string& display, Connection& conn) {
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (name == nullptr || *name == '\0') return false;
  int screenNumber = 0;
  conn.c = xcb_connect(name, &screenNumber);
  if (conn.c == nullptr || xcb_connection_has_error(conn.c) != 0) return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem <= 0 || it.data == nullptr) return false;
  conn.root = it.data->root;
  return true;
}

xcb_atom_t Atom(Connection& conn, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(conn.c, xcb_intern_atom(conn.c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

struct Property {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply{nullptr, &std::free};
  const void* data() const { return xcb_get_property_value(reply.get()); }
  int length() const { return reply ? xcb_get_property_value_length(reply.get()) : 0; }
  std::uint8_t format() const { return reply ? reply->format : 0; }
};

Property Get(Connection& conn, xcb_window_t w, xcb_atom_t atom, xcb_atom_t type) {
  Property p;
  if (atom == XCB_ATOM_NONE) return p;
  p.reply.reset(xcb_get_property_reply(conn.c, xcb_get_property(conn.c, 0, w, atom, type, 0, kMaxPropertyWords), nullptr));
  if (p.reply && (p.reply->type == XCB_ATOM_NONE || p.length() <= 0)) p.reply.reset();
  return p;
}

std::string Text(const Property& p) {
  if (p.format() != 8) return {};
  std::string s(static_cast<const char*>(p.data()), static_cast<std::size_t>(p.length()));
  const std::size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::vector<std::uint32_t> Words(const Property& p) {
  if (p.format() != 32) return {};
  const auto* v = static_cast<const std::uint32_t*>(p.data());
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(p.length()) / 4, kMaxWindows);
  return std::vector<std::uint32_t>(v, v + n);
}

std::string ExeOf(std::uint32_t pid) {
  if (pid == 0) return {};
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::vector<TopWindow> X11WindowSystem::TopWindows() {
  std::vector<TopWindow> out;
  Connection conn;
  if (!Connect(display_, conn)) return out;
  const xcb_atom_t utf8 = Atom(conn, "UTF8_STRING");
  const xcb_atom_t netName = Atom(conn, "_NET_WM_NAME");
  const xcb_atom_t netPid = Atom(conn, "_NET_WM_PID");

  std::vector<std::uint32_t> windows = Words(Get(conn, conn.root, Atom(conn, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
  const bool fromManager = !windows.empty();
  if (!fromManager) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(conn.c, xcb_query_tree(conn.c, conn.root), nullptr), &std::free);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int n = std::min<int>(xcb_query_tree_children_length(tree.get()), static_cast<int>(kMaxWindows));
    windows.assign(children, children + n);
  }
  for (std::uint32_t w : windows) {
    TopWindow t;
    t.handle = w;
    t.caption = Text(Get(conn, w, netName, utf8));
    if (t.caption.empty()) t.caption = Text(Get(conn, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    // Without a window manager only named children are windows a user would know.
    if (!fromManager && t.caption.empty()) continue;
    const std::vector<std::uint32_t> pid = Words(Get(conn, w, netPid, XCB_ATOM_CARDINAL));
    if (!pid.empty()) {
      t.pid = pid[0];
      t.modulePath = ExeOf(pid[0]);
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool X11WindowSystem::AskToClose(std::uint32_t handle) {
  Connection conn;
  if (!Connect(display_, conn)) return false;
  const xcb_atom_t protocols = Atom(conn, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = Atom(conn, "WM_DELETE_WINDOW");
  if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE) return false;
  bool listed = false;
  for (std::uint32_t a : Words(Get(conn, handle, protocols, XCB_ATOM_ATOM))) listed = listed || a == deleteWindow;
  if (!listed) return false;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = handle;
  ev.type = protocols;
  ev.data.data32[0] = deleteWindow;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_void_cookie_t cookie =
      xcb_send_event_checked(conn.c, 0, handle, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(conn.c, cookie), &std::free);
  return !error;
}

}  // namespace zarnix::platform::host
