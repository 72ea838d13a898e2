/*
 * A top-level window that shows pages of a HelpBook in a text browser. Link clicks are handled
 * here rather than by the browser: only "topic:" links are followed, each turned into another
 * ShowTopic call, and any other link is ignored.
 */
#include "app/help/HelpWindow.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/help/HelpBook.h"

namespace zarnix::app::help {

HelpWindow::HelpWindow(const HelpBook& book, QWidget* parent) : QWidget(parent, Qt::Window), book_(book) {
  setObjectName("HelpWindow");
  setWindowTitle("Zarnix Help");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  text_ = new QTextBrowser(this);
  text_->setObjectName("helpText");
  // Topic links are followed here; nothing in the help opens outside it.
  text_->setOpenLinks(false);
  text_->setOpenExternalLinks(false);
  // For "topic:analyze", the path "analyze" is the id that is shown.
  connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (url.scheme() == "topic") ShowTopic(url.path().toStdString());
  });
  layout->addWidget(text_);
  resize(560, 480);
}

// Remembers the id, renders its page again from the book, then shows the window and brings it to
// the front.
void HelpWindow::ShowTopic(const std::string& id) {
  current_ = id;
  text_->setHtml(QString::fromStdString(book_.TopicHtml(id)));
  show();
  raise();
  activateWindow();
}

}  // namespace zarnix::app::help
