// Windows of programs on an X display of a test's own (Xvfb): forked
// children that each show one named window and answer a close request as
// told, for the tests of closing the machine's programs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zarnix::test {

using namespace std::chrono_literals;

// The limit only matters when the awaited thing never happens; it is
// generous because a loaded machine may take seconds to schedule a child
// that was asked to close.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// A process this test started and ends itself.
class OwnChild {
 public:
  explicit OwnChild(pid_t pid) : pid_(pid) {}
  ~OwnChild() {
    if (pid_ <= 0 || Ended()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OwnChild(const OwnChild&) = delete;
  OwnChild& operator=(const OwnChild&) = delete;
  pid_t Pid() const { return pid_; }
  bool Ended() {
    if (reaped_) return true;
    reaped_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return reaped_;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

enum class Answer { Closes, Refuses, Hangs };

inline xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : 0;
  std::free(r);
  return a;
}

// The child's whole life: one named window that takes part in the close
// protocol and answers a close request as told.
[[noreturn]] inline void RunWindow(const std::string& display, const std::string& title, Answer answer) {
  if (display.empty()) {
    for (;;) ::pause();  // a host process without a window
  }
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) ::_exit(2);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The atoms first: each is a round trip, which would send the window's
  // requests made so far on their way.
  const xcb_atom_t netPid = InternAtom(c, "_NET_WM_PID");
  const xcb_atom_t protocols = InternAtom(c, "WM_PROTOCOLS");
  const xcb_atom_t del = InternAtom(c, "WM_DELETE_WINDOW");
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1, &del);
  // The name last: tests wait until a window of that name is listed, and the
  // server carries out one client's requests in order, so by then its
  // process id and its part in the close protocol are there too (a close
  // asked of a named window before them was never sent, on a loaded host).
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_map_window(c, w);
  xcb_flush(c);
  if (answer == Answer::Hangs) {
    for (;;) ::pause();  // never reads an event again
  }
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool deleteAsked = (e->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                             reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == del;
    std::free(e);
    if (deleteAsked && answer == Answer::Closes) ::_exit(0);
  }
  ::_exit(0);
}

inline std::unique_ptr<OwnChild> ForkWindow(const std::string& display, const std::string& title, Answer answer) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Never outlives a test that fails half-way.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    RunWindow(display, title, answer);
  }
  return std::make_unique<OwnChild>(pid);
}

// An Xvfb of the test's own on the first free display.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp"};
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "Xvfb", nullptr, nullptr, raw.data(), environ) == 0) server_ = std::make_unique<OwnChild>(pid);
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char ch = 0;
    std::string number;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& Name() const { return name_; }

 private:
  std::unique_ptr<OwnChild> server_;
  std::string name_;
};

}  // namespace zarnix::test
