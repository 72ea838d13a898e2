// Draws list lines whose columns are separated by tabs so each column
// starts under its header, the way the window's tab stops line them up.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <utility>
#include <vector>

namespace zarnix::tools {

// Where each part of a line is drawn: its left edge (from the line's left)
// and its text. cols: the left edge of each column in pixels, in order.
std::vector<std::pair<int, QString>> LayOutLine(const QString& text, const QFontMetrics& fm, const std::vector<int>& cols);
// The width a line takes when drawn: its last part's right edge.
int DrawnWidth(const QString& text, const QFontMetrics& fm, const std::vector<int>& cols);

class ListColumns final : public QStyledItemDelegate {
 public:
  // columns() gives the left edge of each column in pixels, in order.
  ListColumns(std::function<std::vector<int>()> columns, QObject* parent)
      : QStyledItemDelegate(parent), columns_(std::move(columns)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  std::vector<int> Columns() const { return columns_ ? columns_() : std::vector<int>{}; }

 private:
  std::function<std::vector<int>()> columns_;
};

}  // namespace zarnix::tools
