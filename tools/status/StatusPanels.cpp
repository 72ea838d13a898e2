// The Processor usage and Memory usage panels, refreshed by a timer.
#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/host/MemoryFigures.h"
#include "tools/status/StatusLines.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/MemoryLabels.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

namespace host = platform::host;

namespace {

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The usage label lives in label1_ slot 5, which RefreshProcessor writes; the check box switches
// this window to the Open tasks list.
void StatusViews::BuildProcessorPanel() {
  processorPanel_ = new QFrame(&w_);
  processorPanel_->setObjectName("Frame1(1)");
  processorPanel_->setFrameShape(QFrame::Panel);
  auto* layout = new QVBoxLayout(processorPanel_);
  processorGauge_ = new QProgressBar(processorPanel_);
  processorGauge_->setObjectName("ProgressBar(2)");
  processorGauge_->setRange(0, 100);
  processorGauge_->setTextVisible(false);
  auto* usage = new QLabel(processorPanel_);
  usage->setObjectName("Label1(5)");
  label1_[5] = usage;
  layout->addWidget(usage);
  layout->addWidget(processorGauge_);
  // The panel is never narrower than the window's minimum width, nor than its own size hint.
  processorPanel_->resize(std::max(w_.minWidth_, processorPanel_->sizeHint().width()),
                          processorPanel_->sizeHint().height());
  processorPanel_->show();
  whatsRunning_ = new QCheckBox("Click here to see what's running!", &w_);
  whatsRunning_->setObjectName("Check1(0)");
  whatsRunning_->show();
  connect(whatsRunning_, &QCheckBox::clicked, this, [this] { ShowWhatsRunning(); });
}

// The labels are stored in label1_ under keys 0 to 4 and 12, the same keys RefreshMemory writes.
// Label 0 sits above the gauge and the others below it.
void StatusViews::BuildMemoryPanel() {
  memoryPanel_ = new QFrame(&w_);
  memoryPanel_->setObjectName("Frame1(0)");
  memoryPanel_->setFrameShape(QFrame::Panel);
  auto* layout = new QVBoxLayout(memoryPanel_);
  memoryGauge_ = new QProgressBar(memoryPanel_);
  memoryGauge_->setObjectName("ProgressBar(1)");
  memoryGauge_->setRange(0, 100);
  memoryGauge_->setTextVisible(false);
  for (int i : {0, 1, 2, 3, 4, 12}) {
    auto* l = new QLabel(memoryPanel_);
    l->setObjectName(Q("Label1(" + std::to_string(i) + ")"));
    label1_[i] = l;
  }
  layout->addWidget(label1_[0]);
  layout->addWidget(memoryGauge_);
  for (int i : {1, 2, 3, 4, 12}) layout->addWidget(label1_[i]);
  memoryPanel_->resize(std::max(w_.minWidth_, memoryPanel_->sizeHint().width()), memoryPanel_->sizeHint().height());
  memoryPanel_->show();
}

// ---- Panels -------------------------------------------------------------------

void StatusViews::RefreshMemory() {
  // RefreshMemory is public, so it can be called before BuildMemoryPanel has made the panel; such
  // a call does nothing.
  if (memoryPanel_ == nullptr) return;
  // An injected meminfo source wins; otherwise /proc/meminfo is read again on every pass.
  const MemoryLabels labels = MemoryPanel(sv_.meminfo ? sv_.meminfo() : host::ReadProcText("/proc/meminfo"),
                                          PagingWord(), sv_.machineMemoryMb);
  // An undrawn result empties the gauge, while the labels still receive whatever texts MemoryPanel
  // returned.
  memoryGauge_->setValue(labels.drawn ? labels.usedPercent : 0);
  label1_[0]->setText(Q(labels.freePercent));
  label1_[1]->setText(Q(labels.totalPhysical));
  label1_[2]->setText(Q(labels.freePhysical));
  label1_[3]->setText(Q(labels.pagingMaximum));
  label1_[4]->setText(Q(labels.pagingCurrent));
  label1_[12]->setText(Q(labels.fileCache));
  // The host's figures say whose they are, which makes them longer than
  // the panel built before they were known: the window grows to show them
  // whole.
  const int wanted = memoryPanel_->sizeHint().width();
  // minWidth_ only grows, so a later shorter text never narrows the window.
  w_.minWidth_ = std::max(w_.minWidth_, wanted);
  if (w_.width() < wanted) w_.resize(wanted, w_.height());
}

void StatusViews::RefreshProcessor() {
  // Nothing is read before Build starts the statistics, or after Stop ends them.
  if (processorPanel_ == nullptr || !statsStarted_) return;
  const std::optional<std::uint32_t> v = dynData_.Read("PerfStats\\StatData", "KERNEL\\CPUUsage");
  // A failed read becomes -1, giving an empty gauge and the label "-1% usage". A reading of 130
  // fills the gauge to 100 while the label shows "130% usage".
  const std::int64_t usage = v ? static_cast<std::int64_t>(*v) : -1;
  processorGauge_->setValue(usage > 0 ? static_cast<int>(std::min<std::int64_t>(usage, 100)) : 0);
  label1_[5]->setText(Q(std::to_string(usage) + "% usage"));
}

void StatusViews::ShowWhatsRunning() {
  // Stops the panel timer and ends the statistics before the switch, so no further processor
  // refresh runs.
  Stop();
  w_.Pump();
  whatsRunning_->hide();
  processorPanel_->hide();
  w_.fileMenu_->menuAction()->setVisible(true);
  w_.editMenu_->menuAction()->setVisible(true);
  // The same window becomes the Open tasks list.
  w_.mode_ = kModeOpenTasks;
  Load();
  // The fixed figure is divided by TPY, which is clamped to at least 1, and the menu bar's height
  // is added to it.
  w_.minHeight_ = 4272 / std::max(1, w_.sv_.TPY) + w_.menuBar_->sizeHint().height();
  w_.activated_ = false;
  w_.Relayout();
  w_.Activate();
}

}  // namespace zarnix::tools
