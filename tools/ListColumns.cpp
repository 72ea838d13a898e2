/*
 * Lays out tab-separated list lines against pixel column edges and draws them with an item
 * delegate. LayOutLine splits a line into parts, separating a date from the size after it, and
 * gives each part a left edge. DrawnWidth measures with the same layout, so a width matches what
 * paint draws.
 */
#include "tools/ListColumns.h"

#include <QApplication>
#include <QPainter>

namespace zarnix::tools {

std::vector<std::pair<int, QString>> LayOutLine(const QString& text, const QFontMetrics& fm, const std::vector<int>& cols) {
  // Columns are separated by tabs; a date column also carries the size
  // after it ("05/07/03  1.4MB "), which goes under its own header.
  QStringList parts;
  for (const QString& part : text.split('\t', Qt::SkipEmptyParts)) {
    // A dated part is, for example, "05/07/03  1.4MB ": the first 8 characters become the date
    // part and the trimmed rest becomes the size part. A part starting with 15 spaces and then
    // text has no date, so it gives an empty date part and the text from position 15.
    const bool dated = part.size() > 8 && part.at(2) == '/' && part.at(5) == '/';
    const bool blankDated = part.startsWith("               ") && !part.trimmed().isEmpty();
    if (dated || blankDated) {
      parts << (dated ? part.left(8) : QString()) << part.mid(dated ? 8 : 15).trimmed();
    } else {
      parts << part;
    }
  }
  // A line whose first part is a date, or a blank date, starts under column 1 when there are at
  // least two columns; column 0 then stays empty.
  const bool startsWithDate = !text.isEmpty() && (text.at(0) == ' ' || (text.size() > 2 && text.at(2) == '/'));
  const int first = startsWithDate && cols.size() > 1 ? 1 : 0;
  std::vector<std::pair<int, QString>> out;
  int x = 2;
  for (int i = 0; i < parts.size(); ++i) {
    // The last part (the path) goes under the last column whatever comes before.
    const bool last = i == parts.size() - 1 && i > 0;
    std::size_t col = static_cast<std::size_t>(first + i);
    if (last || col >= cols.size()) col = cols.empty() ? 0 : cols.size() - 1;
    // Each part starts at its column edge plus 2, or right after the previous part and a space if
    // that is further right, so long parts push later ones along instead of overlapping.
    if (!cols.empty()) x = std::max(x, cols[col] + 2);
    out.emplace_back(x, parts[i]);
    x += fm.horizontalAdvance(parts[i]) + fm.horizontalAdvance(' ');
  }
  return out;
}

int DrawnWidth(const QString& text, const QFontMetrics& fm, const std::vector<int>& cols) {
  const auto parts = LayOutLine(text, fm, cols);
  return parts.empty() ? 0 : parts.back().first + fm.horizontalAdvance(parts.back().second);
}

void ListColumns::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QString text = opt.text;
  // The style draws the background, selection and focus with no text, and the parts are then drawn
  // over it at their own positions.
  opt.text.clear();
  QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  painter->save();
  painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.highlightedText().color()
                                                     : opt.palette.text().color());
  for (const auto& [x, part] : LayOutLine(text, opt.fontMetrics, Columns())) {
    const int left = opt.rect.left() + x;
    // Each part is clipped at the item's right edge; the width never goes below zero.
    painter->drawText(QRect(left, opt.rect.top(), std::max(0, opt.rect.right() - left), opt.rect.height()),
                      Qt::AlignVCenter | Qt::AlignLeft, part);
  }
  painter->restore();
}

}  // namespace zarnix::tools
