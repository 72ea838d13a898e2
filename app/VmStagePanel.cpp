#include "app/VmStagePanel.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <algorithm>

namespace zarnix::app {
namespace {

constexpr int kFirstLine = 20;
// The line being worked on is marked yellow behind dark text: yellow text
// on the panel's light blue could hardly be read. Lines still to come are
// a dark grey that reads well on the light blue yet stands back.
constexpr const char* kCurrentStyle = "color: black; background-color: #ffe14d;";
constexpr const char* kComingStyle = "color: #4a4a4a;";

// The lines each stage has done before it, and the line it is on.
struct StageRow {
  int vmStage;
  int marks;
  int line;
};
constexpr int kMarkWidth = 18;
constexpr double kLinePoints = 9.75;
constexpr double kSmallestLinePoints = 7.0;
constexpr StageRow kStageRows[] = {{-1, 1, 1}, {1, 2, 2}, {3, 3, 3}, {4, 4, 4}};

}  // namespace

VmStagePanel::VmStagePanel(QFrame* frame) : frame_(frame) {
  QFont bold = frame->font();
  bold.setPointSizeF(kLinePoints);
  bold.setBold(true);
  const QPixmap tick = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16);
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    marks_[i] = new QLabel(frame);
    marks_[i]->setObjectName(QString("Image2(%1)").arg(i));
    marks_[i]->setPixmap(tick);
    marks_[i]->hide();
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    lines_[i] = new QLabel(frame);
    lines_[i]->setObjectName(QString("Label(%1)").arg(kFirstLine + static_cast<int>(i)));
    lines_[i]->setFont(bold);
  }
  SetTexts("pagefile");
  Layout();
}

void VmStagePanel::SetTexts(const std::string& pagingBase) {
  const QString base = QString::fromStdString(pagingBase.empty() ? "pagefile" : pagingBase);
  lines_[0]->setText(" Preparing the drive");
  lines_[1]->setText(" Compacting the " + base);
  lines_[2]->setText(" Allocating the new " + base);
  lines_[3]->setText(" Reallocating space");
  lines_[4]->setText(" Finishing up...");
}

void VmStagePanel::Layout() {
  FitFont();
  const int lineH = QFontMetrics(lines_[0]->font()).height() + 2;
  const int w = frame_->width();
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const int y = 4 + static_cast<int>(i) * lineH;
    lines_[i]->setGeometry(kMarkWidth + 4, y, std::max(0, w - kMarkWidth - 8), lineH);
    if (i < marks_.size()) marks_[i]->setGeometry(2, y + (lineH - 16) / 2, 16, 16);
  }
}

// The lines are bold 9.75 points; where the drive panel is too narrow for
// the longest of them (it is at the usual window sizes), the points shrink
// in quarter steps down to 7 rather than cut a line off.
void VmStagePanel::FitFont() {
  QFont font = lines_[0]->font();
  font.setPointSizeF(kLinePoints);
  for (QLabel* line : lines_) line->setFont(font);
  while (WidthNeeded() > frame_->width() && font.pointSizeF() > kSmallestLinePoints) {
    font.setPointSizeF(font.pointSizeF() - 0.25);
    for (QLabel* line : lines_) line->setFont(font);
  }
}

// The frame width the longest line needs beside its mark.
int VmStagePanel::WidthNeeded() const {
  int widest = 0;
  for (const QLabel* line : lines_) widest = std::max(widest, line->fontMetrics().horizontalAdvance(line->text()));
  return kMarkWidth + 4 + widest + 8;
}

// The first marksShown marks are shown and their lines done; the line
// currentLine is yellow; the lines after it are still to come.
void VmStagePanel::Mark(int marksShown, int currentLine) {
  for (std::size_t i = 0; i < marks_.size(); ++i) marks_[i]->setVisible(static_cast<int>(i) < marksShown);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const int n = static_cast<int>(i);
    const char* stage = n < currentLine ? "done" : (n == currentLine ? "current" : "coming");
    lines_[i]->setProperty("stage", stage);
    lines_[i]->setStyleSheet(n == currentLine ? kCurrentStyle : (n > currentLine ? kComingStyle : ""));
    lines_[i]->show();
  }
}

void VmStagePanel::ShowPreparing(const std::string& pagingBase) {
  SetTexts(pagingBase);
  Mark(0, 0);
}

void VmStagePanel::ShowStage(int vmStage, const std::string& pagingBase) {
  SetTexts(pagingBase);
  for (const StageRow& row : kStageRows) {
    if (row.vmStage != vmStage) continue;
    Mark(row.marks, row.line);
    return;
  }
  for (QLabel* mark : marks_) mark->hide();
  lines_[4]->hide();
}

}  // namespace zarnix::app
