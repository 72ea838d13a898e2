#include "app/Zarn.h"
#include "tools/ToolModes.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include "app/BusyStrip.h"
#include "app/CommandImages.h"
#include "app/DriveInfoPanel.h"
#include "app/MapWidget.h"
#include "app/MenuCommands.h"
#include "app/VmStagePanel.h"
#include "app/help/HelpBook.h"
#include "infra/Drives.h"
#include "infra/Messages.h"
#include "infra/Settings.h"

namespace zarnix::app {
namespace {

const QColor kPanelBackground(0xC0, 0xD0, 0xFF);  // the design's light blue
constexpr int kImageUnits = 420;                   // command image size
constexpr int kDrivePanelWidthUnits = 2880;
constexpr int kMessageListWidthUnits = 4800;
constexpr int kStripHeight = 6;

QString Name(const char* base, int index) { return QString("%1(%2)").arg(base).arg(index); }

void SetBackground(QWidget* w, const QColor& c) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Base, c);
  w->setPalette(p);
}

struct ImageSpec {
  int index;
  CommandPicture picture;
  PictureForm form;
  const char* tip;
};

// Index: role. Pressed and disabled forms share the position of the
// image they stand in for.
constexpr ImageSpec kImages[] = {
    {5, CommandPicture::Defragment, PictureForm::Normal, "Defragment"},
    {12, CommandPicture::Defragment, PictureForm::Pressed, "Defragment"},
    {19, CommandPicture::Defragment, PictureForm::Disabled, "Defragment"},
    {9, CommandPicture::Analyze, PictureForm::Normal, "Analyze"},
    {16, CommandPicture::Analyze, PictureForm::Pressed, "Analyze"},
    {22, CommandPicture::Analyze, PictureForm::Disabled, "Analyze"},
    {7, CommandPicture::PreviousDrive, PictureForm::Normal, "Previous drive"},
    {14, CommandPicture::PreviousDrive, PictureForm::Pressed, "Previous drive"},
    {20, CommandPicture::PreviousDrive, PictureForm::Disabled, "Previous drive"},
    {8, CommandPicture::NextDrive, PictureForm::Normal, "Next drive"},
    {15, CommandPicture::NextDrive, PictureForm::Pressed, "Next drive"},
    {21, CommandPicture::NextDrive, PictureForm::Disabled, "Next drive"},
    {13, CommandPicture::ListFiles, PictureForm::Normal, "List fragmented, fixed, and excluded files"},
    {18, CommandPicture::ListFiles, PictureForm::Pressed, "List fragmented, fixed, and excluded files"},
    {6, CommandPicture::ListFiles, PictureForm::Disabled, "List fragmented, fixed, and excluded files"},
    {10, CommandPicture::Stop, PictureForm::Normal, "Stop"},
    {11, CommandPicture::Stop, PictureForm::Pressed, "Stop"},
};

// Slot of each image in the row under the drive list.
int ImageSlot(int index) {
  switch (index) {
    case 7: case 14: case 20: return 0;
    case 8: case 15: case 21: return 1;
    case 9: case 16: case 22: return 2;
    case 5: case 12: case 19: return 3;
    default: return 4;  // list files, and the stop image while a command runs
  }
}

}  // namespace

// The shared routines' view of the window: event pump, busy strip, pointer.
class Zarn::WindowHooks : public UiHooks {
 public:
  explicit WindowHooks(Zarn& z) : z_(z) {}
  void SetDefaultPointer() override {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  }
  void PumpEvents() override { QCoreApplication::processEvents(); }
  // The offers of the end-of-operation report (Check disk after a pass
  // that found lost fragments or structure errors, the log view), for the
  // modes this build serves.
  // An unattended run has nobody to answer a modal window: it would stop
  // the run there, so it gets no offer (the message and the log say why).
  void ShowToolWindow(const std::string& mode) override {
    if (z_.s_.Unattended || z_.s_.RunHidden || !tools::ToolModeAvailable(mode)) return;
    z_.ShowToolWindow(mode);
  }
  void PulseBusyIndicator() override {
    if (z_.text3_->isVisible()) z_.text3_->PulseBusyIndicator(z_.sv_.clock.TickMs());
  }
  // The help shipped inside the program stands for the help file; every
  // command opens it on its contents.
  bool ShowHelp(const std::string&, std::int32_t, std::int32_t) override {
    z_.OpenHelpWindow(help::HelpBook::kContents);
    return true;
  }

 private:
  Zarn& z_;
};

// The facts about the current drive that diagnostic records carry.
class Zarn::DriveFacts : public DriveSummaryProvider {
 public:
  explicit DriveFacts(const Zarn& z) : z_(z) {}
  DriveSummary CurrentDriveSummary() const override {
    const VolumeSummary& v = z_.summary_;
    DriveSummary d;
    d.DriveRoot = v.DriveName.empty() ? std::string() : v.DriveName + "\\";
    d.FileSystemName = v.FileSystemName;
    d.SizeSectors = v.SizeSectors;
    d.FileCount = v.FileCount;
    d.FolderCount = v.FolderCount;
    d.ChainCount = v.ChainCount;
    d.FragmentedCount = v.FragmentedCount;
    d.FragmentedFolders = v.FragmentedFolders;
    return d;
  }

 private:
  const Zarn& z_;
};

Zarn::Zarn(ZarnServices services, QWidget* parent)
    : QMainWindow(parent),
      sv_(services),
      err_(services.infra.Errors),
      hooks_(std::make_unique<WindowHooks>(*this)),
      facts_(std::make_unique<DriveFacts>(*this)) {
  if (sv_.infra.services.ui == nullptr) sv_.infra.services.ui = hooks_.get();
  if (sv_.infra.services.driveSummary == nullptr) sv_.infra.services.driveSummary = facts_.get();
  setObjectName("Zarn");
  setWindowTitle("Zarnix");
  BuildControls();
  // The system procedures this window carries; an entry left empty keeps
  // its menu item hidden.
  systemControl_.EraseFreeSpace = [this] { EraseFreeSpace(); };
  menuCommands_ = std::make_unique<MenuCommands>(*this, sv_, systemControl_);
  BuildMenus();
  SetWhatsThisTopics();
  timer1_.setParent(this);  // a member: it leaves the children before the window goes
  timer1_.setObjectName("Timer1");
  timer1_.setSingleShot(true);
  timer1_.setInterval(500);
  connect(&timer1_, &QTimer::timeout, this, [this] { Timer1Tick(); });
  qApp->installEventFilter(this);
}

Zarn::~Zarn() {
  qApp->removeEventFilter(this);
  if (sv_.infra.services.ui == hooks_.get()) sv_.infra.services.ui = nullptr;
  if (sv_.infra.services.driveSummary == facts_.get()) sv_.infra.services.driveSummary = nullptr;
}

void Zarn::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  setCentralWidget(central);

  text1_ = new QFrame(central);
  text1_->setObjectName("Text(1)");
  text1_->setFrameShape(QFrame::StyledPanel);
  list1_ = new QListWidget(text1_);
  list1_->setObjectName("List1");
  list1_->setToolTip("Select drive");
  connect(list1_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (suppressListClick_ || row < 0 || s_.CommandRunning || !s_.WindowReady) return;
    const int drive = list1_->item(row)->data(Qt::UserRole).toInt();
    SelectAndMap(drive);
  });
  for (const ImageSpec& spec : kImages) {
    auto* b = new QToolButton(text1_);
    b->setObjectName(Name("Image1", spec.index));
    b->setAutoRaise(true);
    b->setToolTip(spec.tip);
    imageTips_[spec.index] = spec.tip;
    b->setEnabled(spec.form != PictureForm::Disabled);
    b->setProperty("picture", static_cast<int>(spec.picture));
    b->setProperty("form", static_cast<int>(spec.form));
    const bool shownInDesign = spec.form == PictureForm::Normal && spec.index != 10;
    b->setVisible(shownInDesign);
    const int index = spec.index;
    connect(b, &QToolButton::clicked, this, [this, index] { CommandImageClicked(index); });
    image1_[spec.index] = b;
  }

  text4_ = new QFrame(central);
  text4_->setObjectName("Text(4)");
  text4_->setFrameShape(QFrame::StyledPanel);
  text4_->hide();
  stagePanel_ = std::make_unique<VmStagePanel>(text4_);

  txtLog_ = new QListWidget(central);
  txtLog_->setObjectName("txtLog");
  txtLog_->setSelectionMode(QAbstractItemView::NoSelection);
  // A message longer than the panel is wide wraps instead of being cut.
  txtLog_->setWordWrap(true);
  txtLog_->setTextElideMode(Qt::ElideNone);
  txtLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtLog_->setResizeMode(QListView::Adjust);
  connect(txtLog_, &QListWidget::itemClicked, this, [this] { txtLog_->clearSelection(); });

  text0_ = new QFrame(central);
  text0_->setObjectName("Text(0)");
  text0_->setFrameShape(QFrame::StyledPanel);
  progress_ = new QGroupBox(text0_);
  progress_->setObjectName("Progress");
  for (int i : {6, 7, 8, 9, 10, 11, 4, 12}) {
    auto* l = new QLabel(progress_);
    l->setObjectName(Name("Label", i));
    label_[i] = l;
  }
  text0_->hide();

  text3_ = new BusyStrip(central);
  text3_->hide();

  auto* status = new QLabel(central);
  status->setObjectName("Label(13)");
  status->setAlignment(Qt::AlignCenter);
  status->setWordWrap(true);  // a message wider than the panel wraps, never cut
  status->setFrameShape(QFrame::Box);
  SetBackground(status, QColor(0xFF, 0xFF, 0xE0));
  status->hide();
  messageBox_ = status;

  text2_ = new DriveInfoPanel(central);
  text2_->setFrameShape(QFrame::StyledPanel);

  picMap_ = new MapWidget(central);
  picMap_->onClick = [this](int x, int y) { MapClick(x, y); };

  auto* bar = new QLabel(central);
  bar->setObjectName("Label(14)");
  bar->setFrameShape(QFrame::Panel);
  bar->setFrameShadow(QFrame::Sunken);
  statusLine_ = bar;

  lstInuse_ = new QListWidget(central);
  lstInuse_->setObjectName("lstInuse");
  lstInuse_->hide();

  // The stage panel covers the drive panel while it is shown.
  for (QWidget* w : {static_cast<QWidget*>(text0_), static_cast<QWidget*>(text1_), static_cast<QWidget*>(text2_),
                     static_cast<QWidget*>(text4_), static_cast<QWidget*>(txtLog_), static_cast<QWidget*>(list1_),
                     static_cast<QWidget*>(progress_)}) {
    SetBackground(w, kPanelBackground);
  }
}

void Zarn::CommandImageClicked(int index) {
  if (s_.Closing) return;
  statusLine_->clear();
  auto pressed = [this](int pressedIndex, int normalIndex) {
    image1_[pressedIndex]->setVisible(true);
    image1_[normalIndex]->setVisible(false);
    QCoreApplication::processEvents();
  };
  auto released = [this](int pressedIndex, int normalIndex) {
    image1_[pressedIndex]->setVisible(false);
    // While a command runs its disabled form stands in the same place.
    image1_[normalIndex]->setVisible(!s_.CommandRunning);
  };
  switch (index) {
    case 5:
      if (s_.CommandRunning) return;
      pressed(12, 5);
      RunDefragment();
      released(12, 5);
      break;
    case 9:
      if (s_.CommandRunning) return;
      pressed(16, 9);
      RunAnalyze();
      released(16, 9);
      break;
    case 7:
      if (!s_.CommandRunning) PreviousDrive();
      break;
    case 8:
      if (!s_.CommandRunning) NextDrive();
      break;
    case 13:
      ListFilesImageClick();
      break;
    case 10:
      StopImageClick();
      break;
    default:
      break;
  }
}

void Zarn::PreviousDrive() {
  int d = s_.CurrentDrive;
  for (int step = 0; step < 24; ++step) {
    d = d <= 1 ? 24 : d - 1;
    if (IsDriveListed(d) && !IsHostFolderDrive(d)) {
      SelectAndMap(d);
      return;
    }
  }
}

void Zarn::NextDrive() {
  int d = s_.CurrentDrive;
  for (int step = 0; step < 24; ++step) {
    d = (d >= 24 || d < 1) ? 1 : d + 1;
    if (IsDriveListed(d) && !IsHostFolderDrive(d)) {
      SelectAndMap(d);
      return;
    }
  }
}

bool Zarn::IsDriveListed(int driveIndex) const { return driveListIndex_.count(driveIndex) != 0; }

std::vector<std::string> Zarn::LogLines() const {
  std::vector<std::string> out;
  for (int i = 0; i < txtLog_->count(); ++i) out.push_back(txtLog_->item(i)->text().toStdString());
  return out;
}

void Zarn::ComputeLayoutMetrics() {
  // The screen's real resolution decides how many pixels a layout unit
  // takes; a display that reports nonsense falls back to its logical DPI.
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  double dpiX = 96.0, dpiY = 96.0;
  if (screen != nullptr) {
    dpiX = screen->physicalDotsPerInchX();
    dpiY = screen->physicalDotsPerInchY();
    if (dpiX < 48.0 || dpiX > 600.0) dpiX = screen->logicalDotsPerInchX();
    if (dpiY < 48.0 || dpiY > 600.0) dpiY = screen->logicalDotsPerInchY();
  }
  s_.TPX = UnitsPerPixel(dpiX);
  s_.TPY = UnitsPerPixel(dpiY);
  s_.CellSize = CellSizeFor(s_.TPX);
  picMap_->SetCellSize(s_.CellSize);
}

void Zarn::ApplyDisplayDepth() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || screen->depth() >= 16) return;
  const QColor window = palette().color(QPalette::Window);
  for (QWidget* w : {static_cast<QWidget*>(text0_), static_cast<QWidget*>(text1_), static_cast<QWidget*>(text2_),
                     static_cast<QWidget*>(text3_), static_cast<QWidget*>(text4_), static_cast<QWidget*>(txtLog_),
                     static_cast<QWidget*>(list1_), static_cast<QWidget*>(progress_)}) {
    SetBackground(w, window);
  }
  QPalette p = statusLine_->palette();
  p.setColor(QPalette::WindowText, window);
  statusLine_->setPalette(p);
}

void Zarn::LayoutWindow() {
  if (isMinimized()) return;
  QWidget* c = centralWidget();
  const int innerW = c->width();
  const int innerH = c->height();
  const QFontMetrics fm(font());
  const int lineH = fm.height();
  const int panelH = 7 * lineH + 4;
  const int imageSize = std::max(16, UnitsToPixels(kImageUnits, s_.TPX));
  const int drivePanelW = std::max(imageSize * 5 + 12, UnitsToPixels(kDrivePanelWidthUnits, s_.TPX));
  const int scrollW = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int logW = UnitsToPixels(kMessageListWidthUnits, s_.TPX) + scrollW;

  text1_->setGeometry(0, 0, drivePanelW, panelH);
  PlaceStagePanel();
  list1_->setGeometry(4, 4, drivePanelW - 8, std::max(lineH + 6, panelH - imageSize - 14));
  for (auto& [index, button] : image1_) {
    button->setGeometry(4 + ImageSlot(index) * (imageSize + 2), panelH - imageSize - 6, imageSize, imageSize);
    button->setIconSize(QSize(imageSize - 4, imageSize - 4));
    const auto picture = static_cast<CommandPicture>(button->property("picture").toInt());
    const auto form = static_cast<PictureForm>(button->property("form").toInt());
    button->setIcon(QIcon(DrawCommandPicture(picture, form, imageSize - 4)));
  }

  const int logX = text1_->geometry().right() + 2;
  txtLog_->setGeometry(logX, 0, logW, panelH);
  text0_->setGeometry(logX, 0, logW, panelH);
  text3_->setGeometry(logX, panelH - kStripHeight, logW, kStripHeight);
  progress_->setGeometry(4, 0, logW - 8, panelH - kStripHeight - 6);
  const int pairTop = lineH + 4;
  int row = 0;
  for (const auto& [name, value] : std::vector<std::pair<int, int>>{{6, 7}, {8, 9}, {10, 11}, {4, 12}}) {
    label_[name]->setGeometry(8, pairTop + row * (lineH + 2), (logW - 24) / 2, lineH);
    label_[value]->setGeometry(8 + (logW - 24) / 2, pairTop + row * (lineH + 2), (logW - 24) / 2, lineH);
    ++row;
  }
  messageBox_->setGeometry(logX + 8, panelH / 2 - lineH, logW - 16, 2 * lineH + 4);

  const int infoX = text0_->geometry().right() + 3;
  text2_->setGeometry(infoX, 0, std::max(0, innerW - infoX), panelH);

  const int statusH = lineH + 4;
  statusLine_->setGeometry(0, innerH - statusH + 2, innerW, statusH);
  const int mapTop = panelH + 1;
  const int mapH = innerH - mapTop - (statusLine_->isVisible() ? statusH - 2 : 0);
  picMap_->Legend()->resize(std::max(0, innerW - 4), QFontMetrics(picMap_->Legend()->font()).height() + 6);
  picMap_->setGeometry(0, mapTop, innerW, std::max(0, mapH));
  picMap_->ComputeMapGrid();

  // The smallest width keeps the drive and message panels whole.
  const int frame = frameGeometry().width() - geometry().width();
  setMinimumWidth(std::max(0, text0_->geometry().right() + 1 + frame));
  const int minimalMap = picMap_->Legend()->height() + UnitsToPixels(20 * s_.TPY, s_.TPY);
  // The status line takes its height from the map box, so it is counted in.
  const int statusTaken = statusLine_->isVisible() ? statusH - 2 : 0;
  setMinimumHeight(std::max(0, mapTop + minimalMap + statusTaken + menuBar()->sizeHint().height()));
}

void Zarn::SizeWindow(int heightUnits, int widthUnits) {
  if (isMinimized() || isMaximized() || s_.Unattended) return;
  QSize want(UnitsToPixels(widthUnits, s_.TPX), UnitsToPixels(heightUnits, s_.TPY));
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect work = screen->availableGeometry();
    want = want.boundedTo(work.size());
  }
  s_.SettingSize = true;
  resize(want.expandedTo(minimumSize()));
  s_.SettingSize = false;
}

void Zarn::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  if (s_.Closing || s_.SettingSize) {
    LayoutWindow();
    return;
  }
  if (isMinimized()) {
    timer1_.stop();
    s_.TimerArmed = false;
    return;
  }
  if (!s_.FirstPassDone || !isVisible()) {
    LayoutWindow();
    return;
  }
  if (!s_.CommandRunning) savedSize_ = e->oldSize().isValid() ? e->oldSize() : size();
  // The expensive relayout waits until the user stops dragging.
  s_.TimerArmed = true;
  timer1_.start();
}

void Zarn::Timer1Tick() {
  timer1_.stop();
  if (s_.CommandRunning) {
    // The frame is fixed while a command runs; put the old size back.
    s_.SettingSize = true;
    if (savedSize_.isValid()) resize(savedSize_);
    s_.SettingSize = false;
    s_.TimerArmed = false;
    timer1_.start();
    return;
  }
  const std::vector<CellKind> previousCells = picMap_->Cells();
  const std::int64_t previousClustersPerCell = summary_.ClustersPerCell;
  LayoutWindow();
  savedSize_ = size();
  if (!isMaximized() && !isMinimized()) {
    sv_.infra.Settings.Height = height() * s_.TPY;
    sv_.infra.Settings.Width = width() * s_.TPX;
  }
  s_.TimerArmed = false;
  if (s_.WindowReady) RemapAfterResize(previousCells, previousClustersPerCell);
}

void Zarn::EnableMenus(bool on) {
  for (QMenu* m : topMenus_) m->setEnabled(on);
  list1_->setEnabled(on);
  SwapCommandImages(on);
}

void Zarn::SwapCommandImages(bool enabled) {
  for (const auto& [normal, disabled] : std::vector<std::pair<int, int>>{{5, 19}, {7, 20}, {8, 21}, {9, 22}}) {
    image1_[normal]->setVisible(enabled);
    image1_[disabled]->setVisible(!enabled);
  }
  if (enabled) {
    image1_[10]->hide();
    image1_[11]->hide();
    image1_[6]->hide();
    image1_[13]->show();
  } else {
    image1_[13]->hide();
    if (s_.WindowReady) image1_[10]->show();
  }
}

void Zarn::ShowStatusMessage(const std::string& text) {
  QLabel* l = messageBox_;
  if (text.empty()) {
    l->hide();
    // A restart stage of virtual memory setup keeps the menus off to the end.
    const bool restartStage = s_.VmStage >= 1 && s_.VmStage <= 3;
    if (s_.WindowReady && !s_.CommandRunning && !restartStage) EnableMenus(true);
    return;
  }
  QString shown = QString::fromStdString(text);
  shown.replace('\r', '\n');
  l->setText(shown);
  l->show();
  l->raise();
  EnableMenus(false);
  l->repaint();
}

// Over the drive panel, which it covers while shown; the message list
// beside it stays readable.
void Zarn::PlaceStagePanel() {
  text4_->setGeometry(text1_->geometry());
  stagePanel_->Layout();
}

void Zarn::ShowVmStage(int vmStage) {
  stagePanel_->ShowStage(vmStage, s_.PagingFileBase);
  PlaceStagePanel();
  const bool shown = vmStage == -1 || vmStage == 1 || vmStage == 3 || vmStage == 4;
  text4_->setVisible(shown);
  if (shown) text4_->raise();
}

void Zarn::ShowVmPreparing() {
  stagePanel_->ShowPreparing(s_.PagingFileBase);
  PlaceStagePanel();
  text4_->show();
  text4_->raise();
}

void Zarn::ApplyTooltips(bool on) {
  for (auto& [index, button] : image1_) button->setToolTip(on ? imageTips_[index] : QString());
  text2_->SetScaleTooltips(on);
}

void Zarn::ClearDriveDisplay() {
  picMap_->ClearCells();
  statusLine_->clear();
  lstInuse_->clear();
  text2_->ClearDisplay();
  summary_ = {};
}

void Zarn::SelectDriveInList(int driveIndex) {
  if (driveIndex != s_.CurrentDrive) {
    // Nothing shown of the drive before stays beside the new one: its map,
    // its free-space chart and fragmentation figure, its analysis.
    picMap_->ClearCells();
    text2_->ClearDisplay();
    s_.AnalysisValid = false;
  }
  // The list marks the drive the map shows, also when the drive was made
  // current before the list was filled (a restart stage's drive).
  const auto it = driveListIndex_.find(driveIndex);
  if (it != driveListIndex_.end() && list1_->currentRow() != it->second) {
    suppressListClick_ = true;
    list1_->setCurrentRow(it->second);
    suppressListClick_ = false;
  }
  s_.CurrentDrive = driveIndex;
  SelectDrive(sv_.infra.System, driveIndex);
}

void Zarn::MapClick(int x, int y) {
  if (s_.Closing || s_.CommandRunning) return;
  statusLine_->clear();
  const int cell = CellAtPixel(picMap_->Geometry(), x, y);
  if (cell < 0) return;
  const std::int64_t firstCluster = static_cast<std::int64_t>(cell) * summary_.ClustersPerCell;
  if (summary_.ClustersPerCell <= 0 || firstCluster > summary_.LastCluster) {
    StartupReport();
    return;
  }
  OpenCellDetail(cell, firstCluster);
}

bool Zarn::HandleKey(int key, Qt::KeyboardModifiers mods) {
  if (key == Qt::Key_Escape) {
    if (!s_.WindowReady || s_.RunHidden) {
      err_.CancelRequested = true;
    } else {
      if (!err_.CancelRequested) err_.UserCancel = true;
      StopRequest();
    }
    return true;
  }
  if (key == Qt::Key_F1) {
    if (s_.WindowReady && !s_.RunHidden) ShowHelpContents();
    return true;
  }
  if (key == Qt::Key_E && (mods & Qt::ControlModifier)) return true;
  return false;
}

bool Zarn::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w != nullptr && w->window() == this) {
      auto* ke = static_cast<QKeyEvent*>(event);
      if (HandleKey(ke->key(), ke->modifiers())) return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Zarn::closeEvent(QCloseEvent* e) {
  if (s_.Closing) {
    e->accept();
    return;
  }
  if (!s_.WindowReady || s_.RunHidden) {
    err_.CancelRequested = true;
    e->ignore();
    return;
  }
  if (!err_.CancelRequested) err_.UserCancel = true;
  if (StopRequest()) {
    if (s_.FirstPassDone && !isMaximized() && !isMinimized()) {
      SaveWindowSize(sv_.infra, height() * s_.TPY, width() * s_.TPX);
    }
    ExitProgram();
    s_.Closing = true;
    e->accept();
    return;
  }
  // The running operation stops first; the user closes again.
  e->ignore();
}

}  // namespace zarnix::app
