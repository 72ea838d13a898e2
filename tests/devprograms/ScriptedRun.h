// A run of the window driven by a script instead of a person: used to
// take the whole program through a dialog-led job (the virtual memory
// setup from the Tools menu) off-screen and check what it leaves behind.
//
// Script lines (blank lines and lines starting with "#" are skipped):
//   menu NAME          triggers the menu item with that control name
//   select NAME TEXT   makes the row of list NAME whose text starts with
//                      TEXT the current one
//   click NAME         clicks the button NAME
//   type NAME TEXT     types TEXT into the box NAME
//   wait NAME          waits (up to ten minutes) until the control NAME is
//                      shown: a control a running job brings up, such as
//                      the stop button of a pass
//   pause SECONDS      lets the program run on that long before the next
//                      step (a stop that lands inside a pass's moves)
//   answer WORD [TEXT] the answer to the next message box (OK, Cancel,
//                      Yes, No); with TEXT, to the next box whose text
//                      (line breaks as blanks) starts with TEXT. Boxes no
//                      answer is waiting for get the answer that changes
//                      nothing
// Control names are looked up in the open dialog first, then the window.
// Each message box and each step is printed on standard output, so the
// run can be followed and checked.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"
#include "platform/Result.h"

class QWidget;

namespace zarnix::app {

class Zarn;

struct ScriptStep {
  std::string verb;
  std::string name;
  std::string text;
};

struct ScriptAnswer {
  std::int32_t id = 0;
  std::string textStart;  // empty: any box
};

struct RunScript {
  std::vector<ScriptStep> steps;     // menu, select, click, type: in order
  std::deque<ScriptAnswer> answers;  // message-box answers, in order
};

// Reads a script; an unknown verb or answer is an error naming its line.
Result<RunScript> ParseRunScript(const std::string& text);

// Answers message boxes from the script's answers.
class ScriptedMessageBox final : public platform::MessageBoxService {
 public:
  explicit ScriptedMessageBox(std::deque<ScriptAnswer> answers) : answers_(std::move(answers)) {}
  std::int32_t Show(const std::string& text, const std::string& caption, std::int32_t style) override;

 private:
  std::deque<ScriptAnswer> answers_;
};

// Plays the steps whenever the program gives events their turn: from the
// start, so they also reach a pass the command line runs while the window
// loads. When they are done and the program's event loop runs with the
// window still open, it is closed, so the run always ends.
void PlayRunScript(Zarn& window, std::vector<ScriptStep> steps);

}  // namespace zarnix::app
