// The help window: the shipped help in a text browser, opened on its
// contents or on one topic. Links between topics stay inside the window.
#pragma once

#include <QWidget>
#include <string>

class QTextBrowser;

namespace zarnix::app::help {

class HelpBook;

class HelpWindow : public QWidget {
 public:
  explicit HelpWindow(const HelpBook& book, QWidget* parent = nullptr);
  // Shows the topic (HelpBook::kContents for the contents) and raises the window.
  void ShowTopic(const std::string& id);
  const std::string& CurrentTopic() const { return current_; }

 private:
  const HelpBook& book_;
  QTextBrowser* text_ = nullptr;
  std::string current_;
};

}  // namespace zarnix::app::help
