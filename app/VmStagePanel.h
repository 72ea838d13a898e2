// The virtual memory setup's stage panel, laid over the drive panel while
// the setup runs: four marks (`Image2(0)` to `Image2(3)`) for the stages
// done, and five lines (`Label(20)` to `Label(24)`) with the current one in
// yellow. Each line carries the property "stage": "done", "current" or
// "coming", so the panel can be read without looking at colours.
#pragma once

#include <array>
#include <string>

class QFrame;
class QLabel;

namespace zarnix::app {

class VmStagePanel {
 public:
  // Builds the marks and lines inside frame (the window's `Text(4)`).
  explicit VmStagePanel(QFrame* frame);

  // Before the first pass started from the Tools menu: " Preparing the
  // drive" is current, the rest to come, " Finishing up..." in grey.
  void ShowPreparing(const std::string& pagingBase);
  // A stage by its `VmStage`: -1, 1, 3 or 4. Any other stage is the end of
  // the setup (marks and the last line hidden).
  void ShowStage(int vmStage, const std::string& pagingBase);
  // Places the marks and lines within the frame's current size.
  void Layout();

 private:
  void SetTexts(const std::string& pagingBase);
  void FitFont();
  int WidthNeeded() const;
  void Mark(int marksShown, int currentLine);

  QFrame* frame_;
  std::array<QLabel*, 4> marks_{};
  std::array<QLabel*, 5> lines_{};
};

}  // namespace zarnix::app
