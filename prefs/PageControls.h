// Controls the pages are built from, named the way the pages' designs name
// them so tests and help topics find them.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

namespace zarnix::prefs {

// Width of every page's text column, in pixels: long labels wrap to it.
inline constexpr int kPageTextWidth = 380;

inline QPushButton* CommandButton(QWidget* parent, const QString& name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

// A label that wraps at the page's width.
inline QLabel* PageText(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setMinimumWidth(kPageTextWidth);
  return l;
}

}  // namespace zarnix::prefs
