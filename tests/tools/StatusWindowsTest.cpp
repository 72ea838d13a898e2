// Active windows on an X display of the test's own (Xvfb): the list is
// what `xwininfo -root -children` names, Close asks exactly the chosen
// window to close through WM_DELETE_WINDOW, and a window that does not take
// part in that protocol is left alone.
#include <QAction>
#include <QListWidget>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <set>
#include <sstream>

#include "infra/Infra.h"
#include "platform/host/TopWindows.h"
#include "tests/tools/StatusTestSupport.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/StatusViews.h"
#include "tools/status/WindowLines.h"

namespace zarnix::tools::test {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

// Names of the root's children as xwininfo prints them: 0x200030 "one": (...).
std::set<std::string> XwininfoNames(const std::string& display) {
  std::set<std::string> out;
  std::istringstream in(Output("xwininfo -display " + display + " -root -children 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find(" \"");
    const std::size_t close = line.find("\":", open == std::string::npos ? 0 : open + 2);
    if (line.find("0x") == std::string::npos || open == std::string::npos || close == std::string::npos) continue;
    out.insert(line.substr(open + 2, close - open - 2));
  }
  return out;
}

// An Xvfb of the test's own on the first free display.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // -noreset: without it the server resets whenever its last client
    // leaves, and a client connecting just then (xmessage while xwininfo
    // looks) is turned away.
    server_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
                                                               "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string number;
    char c = 0;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  const std::string& Name() const { return name_; }

 private:
  std::unique_ptr<Child> server_;
  std::string name_;
};

bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 250; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class ActiveWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v Xvfb && command -v xmessage && command -v xwininfo") != 0) {
      GTEST_SKIP() << "Xvfb, xmessage or xwininfo missing";
    }
    EnsureQt();
    infra_.services.messageBox = &boxes_;
    display_ = std::make_unique<OwnDisplay>();
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
    windows_ = std::make_unique<host::X11WindowSystem>(display_->Name());
  }

  std::unique_ptr<Child> Message(const std::string& title) {
    return std::make_unique<Child>(std::vector<std::string>{"xmessage", "-title", title, "hello"},
                                   std::vector<std::string>{"DISPLAY=" + display_->Name()});
  }

  std::unique_ptr<Zudezi> Open() {
    ZudeziServices sv{machine_, infra_};
    sv.status.windows = windows_.get();
    auto w = std::make_unique<Zudezi>(sv, kModeActiveWindows);
    w->Activate();
    return w;
  }

  StatusMachine machine_{"windows"};
  Infra infra_;
  ScriptedBoxes boxes_;
  std::unique_ptr<OwnDisplay> display_;
  std::unique_ptr<host::X11WindowSystem> windows_;
};

TEST_F(ActiveWindows, ListsWhatXwininfoNamesAndClosesOnlyTheChosenOne) {
  auto first = Message("first window");
  auto second = Message("second window");
  ASSERT_TRUE(WaitFor([&] { return XwininfoNames(display_->Name()).size() >= 2; }));

  auto w = Open();
  std::set<std::string> listed;
  for (const std::string& line : w->Lines(0)) listed.insert(line);
  EXPECT_EQ(listed, XwininfoNames(display_->Name()));
  EXPECT_EQ(listed, (std::set<std::string>{"first window", "second window"}));
  EXPECT_EQ(w->Lines(0), (std::vector<std::string>{"first window", "second window"}));

  QListWidget* l = w->List(0);
  l->clearSelection();
  l->item(0)->setSelected(true);
  w->DeleteCommand();
  EXPECT_TRUE(first->EndsWithin(5s));
  EXPECT_TRUE(second->Running());
  ASSERT_TRUE(WaitFor([&] { return XwininfoNames(display_->Name()).size() == 1; }));
  w->findChild<QAction*>("View_(3)")->trigger();  // View › Refresh
  EXPECT_EQ(w->Lines(0), (std::vector<std::string>{"second window"}));
}

// A client of the test's own: one window, named, with or without the close
// protocol, and the process id a window manager would read.
class OwnWindow {
 public:
  OwnWindow(const std::string& display, const std::string& name) {
    c_ = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    id_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, root_, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(name.size()), name.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c_, id_);
    xcb_flush(c_);
  }
  ~OwnWindow() { xcb_disconnect(c_); }
  xcb_window_t Id() const { return id_; }
  // Publishes a client list on the root, as a window manager does.
  void PublishClientList(const std::vector<xcb_window_t>& windows) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows.size()), windows.data());
    xcb_aux_sync();
  }
  bool Exists() {
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, id_), nullptr);
    const bool exists = r != nullptr;
    std::free(r);
    return exists;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t id_ = 0;
};

TEST_F(ActiveWindows, AWindowWithoutTheCloseProtocolStaysAndAClientListIsPreferred) {
  auto message = Message("a message");
  ASSERT_TRUE(WaitFor([&] { return XwininfoNames(display_->Name()).count("a message") == 1; }))
      << "xmessage running: " << message->Running() << "; " << Output("xwininfo -display " + display_->Name() + " -root -children 2>&1");
  OwnWindow plain(display_->Name(), "plain window");
  ASSERT_TRUE(WaitFor([&] { return XwininfoNames(display_->Name()).count("plain window") == 1; }));
  const std::string self = ExeOf(::getpid());

  auto w = Open();
  const std::string plainLine = "plain window  (" + self + ")";
  EXPECT_EQ(w->Lines(0), (std::vector<std::string>{"a message", plainLine}));
  EXPECT_FALSE(windows_->AskToClose(plain.Id()));
  w->List(0)->clearSelection();
  w->List(0)->item(1)->setSelected(true);
  w->DeleteCommand();
  EXPECT_TRUE(plain.Exists());
  EXPECT_TRUE(message->Running());
  EXPECT_EQ(w->Lines(0), (std::vector<std::string>{"a message", plainLine}));

  // With a manager's client list, only its windows count.
  plain.PublishClientList({plain.Id()});
  std::vector<std::string> captions;
  for (const host::TopWindow& t : windows_->TopWindows()) captions.push_back(t.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"plain window"}));
}

TEST(ActiveWindowLines, SkipsTheProgramsOwnAndTheSystemsWindows) {
  const std::vector<host::TopWindow> windows = {
      {1, "Zarnix - C:", ""},          {2, "Program Manager", ""}, {3, "", "/usr/bin/x"},
      {4, "Editor", "/usr/bin/editor"}, {5, "OLE", "C:\\WINDOWS\\SYSTEM\\OLE32.DLL"},
      {6, "Active windows", ""},        {7, "Calculator", "/"},     {8, std::string(300, 'w'), ""}};
  const std::vector<WindowLine> lines = ActiveWindowLines(windows);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Editor  (/usr/bin/editor)");
  EXPECT_EQ(lines[0].handle, 4u);
  EXPECT_EQ(lines[1].text, "Calculator");  // a one-character module path is not shown
  EXPECT_EQ(lines[2].text, std::string(255, 'w'));
}

TEST(TopWindowsWithoutDisplay, AreAnEmptyList) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_TRUE(host::X11WindowSystem().TopWindows().empty());
  EXPECT_FALSE(host::X11WindowSystem().AskToClose(1));
  if (saved != nullptr) ::setenv("DISPLAY", keep.c_str(), 1);
  EXPECT_TRUE(host::X11WindowSystem(":65000").TopWindows().empty());
}

}  // namespace
}  // namespace zarnix::tools::test
