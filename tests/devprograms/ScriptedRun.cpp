#include "tests/devprograms/ScriptedRun.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "app/Zarn.h"
#include "platform/UnattendedMessageBox.h"

namespace zarnix::app {
namespace {

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string AnswerName(std::int32_t id) {
  switch (id) {
    case platform::kIdOk: return "OK";
    case platform::kIdCancel: return "Cancel";
    case platform::kIdYes: return "Yes";
    case platform::kIdNo: return "No";
    case platform::kIdAbort: return "Abort";
    default: return std::to_string(id);
  }
}

std::int32_t AnswerId(const std::string& word) {
  if (word == "OK") return platform::kIdOk;
  if (word == "Cancel") return platform::kIdCancel;
  if (word == "Yes") return platform::kIdYes;
  if (word == "No") return platform::kIdNo;
  return 0;
}

// The state of a script being played; the timer's slot and the menu
// triggers it posts share it.
struct Player {
  Zarn& window;
  std::vector<ScriptStep> steps;
  std::size_t next = 0;
  int menusRunning = 0;
  int waitedTicks = 0;
  std::chrono::steady_clock::time_point pausedUntil{};
  QTimer timer;

  Player(Zarn& w, std::vector<ScriptStep> s) : window(w), steps(std::move(s)) {}

  // A dialog opened by the window is searched first: its controls are the
  // ones a person at the screen would be looking at.
  template <typename T>
  T* Find(const std::string& name) const {
    const QString n = QString::fromStdString(name);
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (T* found = modal->findChild<T*>(n)) return found;
    }
    return window.findChild<T*>(n);
  }

  void Fail(const std::string& why) {
    std::printf("script: %s; the script stops here\n", why.c_str());
    std::fflush(stdout);
    next = steps.size();
    // The open dialog is left the way Cancel leaves it.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  }

  // false while the control is not there yet (a dialog still opening).
  bool Play(const ScriptStep& step) {
    if (step.verb == "menu") {
      QAction* action = Find<QAction>(step.name);
      if (action == nullptr) return false;
      if (!action->isEnabled()) {
        Fail("menu item " + step.name + " is disabled");
        return true;
      }
      // Posted: the job the item starts may open dialogs whose own event
      // loops must go on playing the steps that follow.
      ++menusRunning;
      QTimer::singleShot(0, &window, [this, action] {
        action->trigger();
        --menusRunning;
      });
      return true;
    }
    if (step.verb == "click") {
      auto* button = Find<QAbstractButton>(step.name);
      if (button == nullptr) return false;
      if (!button->isEnabled()) {
        Fail("button " + step.name + " is disabled");
        return true;
      }
      button->click();
      return true;
    }
    if (step.verb == "wait") {
      auto* control = Find<QWidget>(step.name);
      return control != nullptr && control->isVisible();
    }
    if (step.verb == "pause") {
      const auto now = std::chrono::steady_clock::now();
      if (pausedUntil == std::chrono::steady_clock::time_point{}) {
        pausedUntil = now + std::chrono::milliseconds(std::llround(std::strtod(step.name.c_str(), nullptr) * 1000));
      }
      if (now < pausedUntil) return false;
      pausedUntil = {};
      return true;
    }
    if (step.verb == "type") {
      auto* box = Find<QLineEdit>(step.name);
      if (box == nullptr) return false;
      const QString text = QString::fromStdString(step.text);
      box->setText(text);
      emit box->textEdited(text);
      return true;
    }
    return Select(step);
  }

  bool Select(const ScriptStep& step) {
    const QString prefix = QString::fromStdString(step.text);
    if (auto* tree = Find<QTreeWidget>(step.name)) {
      for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (!tree->topLevelItem(i)->text(0).startsWith(prefix)) continue;
        tree->clearSelection();
        tree->setCurrentItem(tree->topLevelItem(i));
        return true;
      }
    } else if (auto* list = Find<QListWidget>(step.name)) {
      for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->text().startsWith(prefix)) continue;
        list->clearSelection();
        list->setCurrentRow(i);
        return true;
      }
    } else {
      return false;
    }
    Fail("list " + step.name + " has no row " + step.text);
    return true;
  }

  void Tick() {
    // Before the program's event loop runs, the window is still loading;
    // only a pass the command line started there (a restart stage) is for
    // the steps to act on.
    const bool loading = QThread::currentThread()->loopLevel() == 0;
    if (loading && !window.State().Busy) return;
    if (next < steps.size()) {
      const ScriptStep& step = steps[next];
      if (!Play(step)) {
        // A dialog takes a moment to open; ten seconds is plenty. What a
        // running job brings up may take as long as the job's first part,
        // but a job that ended before showing it never will: two minutes,
        // then the script gives up and the run ends instead of hanging.
        const int limit = step.verb == "wait" ? 2400 : step.verb == "pause" ? -1 : 200;
        if (limit > 0 && ++waitedTicks > limit) Fail("no control " + step.name);
        return;
      }
      std::printf("script: %s %s%s%s\n", step.verb.c_str(), step.name.c_str(), step.text.empty() ? "" : " ",
                  step.text.c_str());
      std::fflush(stdout);
      waitedTicks = 0;
      ++next;
      return;
    }
    // A dialog the job opened after the last step (the disk check offered
    // after an error) is left the way Cancel leaves it, as a message box
    // no answer waits for gets the answer that changes nothing.
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      std::printf("script: done; the dialog %s is closed\n", dialog->objectName().toStdString().c_str());
      std::fflush(stdout);
      dialog->reject();
      return;
    }
    if (menusRunning > 0) return;
    if (loading) return;
    timer.stop();
    // Whatever the script left open ends here, so the run always ends.
    if (!window.State().Closing) {
      std::printf("script: done; the window is closed\n");
      window.State().Closing = true;
      window.close();
    }
  }
};

}  // namespace

Result<RunScript> ParseRunScript(const std::string& text) {
  RunScript script;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    ScriptStep step;
    words >> step.verb;
    if (step.verb.empty() || step.verb[0] == '#') continue;
    words >> step.name;
    std::getline(words >> std::ws, step.text);
    const std::string where = "script line " + std::to_string(number);
    if (step.verb == "answer") {
      const std::int32_t id = AnswerId(step.name);
      if (id == 0) return Error::Invalid(where + ": no such answer \"" + step.name + "\"");
      script.answers.push_back({id, step.text});
      continue;
    }
    const bool known = step.verb == "menu" || step.verb == "click" || step.verb == "select" || step.verb == "type" ||
                       step.verb == "wait" || step.verb == "pause";
    if (!known) return Error::Invalid(where + ": no such step \"" + step.verb + "\"");
    if (step.verb == "pause") {
      char* end = nullptr;
      const double seconds = std::strtod(step.name.c_str(), &end);
      if (step.name.empty() || *end != '\0' || !(seconds >= 0 && seconds <= 600)) {
        return Error::Invalid(where + ": pause needs a number of seconds from 0 to 600");
      }
      script.steps.push_back(std::move(step));
      continue;
    }
    if (step.name.empty()) return Error::Invalid(where + ": no control named");
    if ((step.verb == "select" || step.verb == "type") && step.text.empty()) {
      return Error::Invalid(where + ": " + step.verb + " needs a text");
    }
    script.steps.push_back(std::move(step));
  }
  return script;
}

std::int32_t ScriptedMessageBox::Show(const std::string& text, const std::string& caption, std::int32_t style) {
  std::int32_t answer = platform::UnattendedMessageBox::SafeAnswer(style);
  const std::string line = OneLine(text);
  const bool scripted = !answers_.empty() && line.starts_with(answers_.front().textStart);
  if (scripted) {
    answer = answers_.front().id;
    answers_.pop_front();
  }
  std::printf("message: [%s] %s -> %s%s\n", caption.c_str(), line.c_str(), AnswerName(answer).c_str(),
              scripted ? "" : " (unscripted)");
  std::fflush(stdout);
  return answer;
}

void PlayRunScript(Zarn& window, std::vector<ScriptStep> steps) {
  // Lives as long as the program: the steps may run until it ends.
  auto* player = new Player(window, std::move(steps));
  QObject::connect(&player->timer, &QTimer::timeout, &window, [player] { player->Tick(); });
  player->timer.start(50);
}

}  // namespace zarnix::app
