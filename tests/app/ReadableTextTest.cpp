// Texts of the main window that sit on its light blue panels, measured as
// drawn: the contrast between the panel's colour and the text's darkest
// (or lightest) pixels must reach 4.5 : 1, the ratio small text needs to be
// read comfortably. The stage lines of the virtual memory setup and the
// fragmentation caption are the ones that once fell short. And a message
// box's title is never cut for want of width.
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "AppFakes.h"
#include "app/DriveInfoPanel.h"
#include "app/MessagePolicies.h"
#include "app/VmStagePanel.h"

namespace zarnix::app {
namespace {

const QColor kPanelBlue(0xC0, 0xD0, 0xFF);

double Luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a drawn text: its most common colour is what it stands
// on, the pixel furthest from that is the text's own colour.
double DrawnContrast(QWidget& w) {
  const QImage img = w.grab().toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) ++counts[img.pixel(x, y)];
  }
  QRgb ground = 0;
  int most = -1;
  for (const auto& [c, n] : counts) {
    if (n > most) {
      most = n;
      ground = c;
    }
  }
  double best = 1.0;
  for (const auto& [c, n] : counts) best = std::max(best, Contrast(c, ground));
  return best;
}

void PaintBlue(QWidget& w) {
  w.setAutoFillBackground(true);
  QPalette p = w.palette();
  p.setColor(QPalette::Window, kPanelBlue);
  p.setColor(QPalette::Base, kPanelBlue);
  w.setPalette(p);
}

class ReadableText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQtApplication(); }
};

TEST_F(ReadableText, EveryStageLineReadsOnThePanelWhateverItsPlace) {
  QFrame frame;
  PaintBlue(frame);
  frame.resize(260, 140);
  VmStagePanel panel(&frame);
  panel.Layout();
  for (const int stage : {-1, 1, 3, 4}) {
    panel.ShowStage(stage, "pagefile");
    frame.show();
    QApplication::processEvents();
    for (int i = 20; i <= 24; ++i) {
      auto* line = frame.findChild<QLabel*>(QString("Label(%1)").arg(i));
      ASSERT_NE(line, nullptr);
      if (!line->isVisibleTo(&frame)) continue;
      const std::string place = line->property("stage").toString().toStdString();
      EXPECT_GE(DrawnContrast(*line), 4.5) << "stage " << stage << ", the " << place << " line "
                                          << line->text().toStdString();
    }
  }
}

TEST_F(ReadableText, TheFragmentationCaptionReadsWithAndWithoutAFigure) {
  DriveInfoPanel info(nullptr);
  PaintBlue(info);
  info.resize(240, 100);
  info.show();
  auto* caption = info.findChild<QLabel*>("Label(2)");
  ASSERT_NE(caption, nullptr);
  info.ResetFragScale();
  QApplication::processEvents();
  EXPECT_GE(DrawnContrast(*caption), 4.5) << "\"" << caption->text().toStdString() << "\" without a figure";
  engine::FragmentationBar bar;
  bar.Percent = 25;
  info.DrawFragmentationBar(bar);
  QApplication::processEvents();
  EXPECT_GE(DrawnContrast(*caption), 4.5) << "\"" << caption->text().toStdString() << "\"";
}

// A box with a short text is still wide enough for a title bar to show
// its whole title beside the bar's own buttons, so "Zarnix" is never cut
// to "Za...ix".
TEST_F(ReadableText, AShortMessageLeavesRoomForItsWholeTitle) {
  for (const char* caption : {"", "Zarnix", "Check disk  D: [DATA]"}) {
    QMessageBox box;
    DressMessageBox(box, "Printer error", caption, platform::kMbIconStop);
    box.show();
    QApplication::processEvents();
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int title = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle());
    // Icon, minimise, maximise and close: four buttons of a title bar.
    EXPECT_GE(box.width(), title + 4 * 28) << box.windowTitle().toStdString();
    box.hide();
  }
}

}  // namespace
}  // namespace zarnix::app
