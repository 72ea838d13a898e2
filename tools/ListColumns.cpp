#include "tools/ListColumns.h"

#include <QApplication>
#include <QPainter>

namespace zarnix::tools {

void ListColumns::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();
  QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const QStringList parts = text.split('\t', Qt::SkipEmptyParts);
  const std::vector<int> cols = columns_ ? columns_() : std::vector<int>{};
  painter->save();
  painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.highlightedText().color()
                                                     : opt.palette.text().color());
  int x = opt.rect.left() + 2;
  for (int i = 0; i < parts.size(); ++i) {
    // The last part (the path) goes under the last column whatever comes before.
    const bool last = i == parts.size() - 1 && i > 0;
    const std::size_t col = last && !cols.empty() ? cols.size() - 1 : static_cast<std::size_t>(i);
    if (col < cols.size()) x = std::max(x, opt.rect.left() + cols[col] + 2);
    const int w = opt.fontMetrics.horizontalAdvance(parts[i]);
    painter->drawText(QRect(x, opt.rect.top(), opt.rect.right() - x, opt.rect.height()),
                      Qt::AlignVCenter | Qt::AlignLeft, parts[i]);
    x += w + opt.fontMetrics.horizontalAdvance(' ');
  }
  painter->restore();
}

}  // namespace zarnix::tools
