// The About page: the product title as the dialog's caption, how to reach
// the project, and one OK. The links open through the desktop's handler.
#include <QGridLayout>
#include <QVBoxLayout>

#include "prefs/PageControls.h"
#include "prefs/PageFamilies.h"
#include "prefs/SettingsPage.h"

namespace zarnix::prefs {

namespace {

constexpr const char* kEmail = "zarnix@zarnix.example";
constexpr const char* kWeb = "https://zarnix.example/";

QLabel* Link(QWidget* parent, const QString& name, const QString& url, const QString& shown) {
  auto* l = new QLabel(QString("<a href=\"%1\" style=\"color:blue\">%2</a>").arg(url.toHtmlEscaped(), shown), parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::RichText);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return l;
}

class AboutPage final : public SettingsPage {
 public:
  AboutPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageText(this, "Copyright (C) the Zarnix developers. Free software under the GNU General "
                                     "Public License, version 3 or later; it comes with no warranty."));
    auto* contact = new QGridLayout;
    contact->addWidget(new QLabel("Email:", this), 0, 0);
    contact->addWidget(Link(this, "AboutEmail", QString("mailto:") + kEmail, kEmail), 0, 1);
    contact->addWidget(new QLabel("Web:", this), 1, 0);
    contact->addWidget(Link(this, "AboutWeb", kWeb, kWeb), 1, 1);
    contact->setColumnStretch(1, 1);
    layout->addLayout(contact);
    layout->addWidget(PageText(this, "Sales: by e-mail"));
    layout->addWidget(PageText(this, "Customer service: by e-mail"));
    // The extra line is empty in this version; an empty label takes no room,
    // so OK moves up and the page shrinks by its height.
    extra_ = PageText(this, "");
    extra_->setObjectName("AboutExtra");
    extra_->setVisible(false);
    layout->addWidget(extra_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = CommandButton(this, "AboutOK", "OK");
    row->addWidget(ok);
    layout->addLayout(row);
    for (QLabel* link : findChildren<QLabel*>()) {
      connect(link, &QLabel::linkActivated, this, [this](const QString& url) { context_.openUrl(url.toStdString()); });
    }
    connect(ok, &QPushButton::clicked, this, [this] { Finish(); });
  }

  Result<void> Prepare() override { return Ok(); }
  void CancelByClosing() override { Finish(); }
  std::string Caption(const std::string&) const override { return context_.infra.Log.ProductTitle; }

 private:
  QLabel* extra_ = nullptr;
};

}  // namespace

PageEntry AboutPageEntry() {
  return {"About Zarnix", 0,
          [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new AboutPage(c, parent); }};
}

}  // namespace zarnix::prefs
