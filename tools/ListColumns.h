// Draws list lines whose columns are separated by tabs so each column
// starts under its header, the way the window's tab stops line them up.
#pragma once

#include <QStyledItemDelegate>
#include <functional>
#include <vector>

namespace zarnix::tools {

class ListColumns final : public QStyledItemDelegate {
 public:
  // columns() gives the left edge of each column in pixels, in order.
  ListColumns(std::function<std::vector<int>()> columns, QObject* parent)
      : QStyledItemDelegate(parent), columns_(std::move(columns)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::function<std::vector<int>()> columns_;
};

}  // namespace zarnix::tools
