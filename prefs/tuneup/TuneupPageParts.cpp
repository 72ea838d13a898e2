/*
 * Helpers that give each tune-up control an object name of the form "array(index)", so
 * ArrayName("TuneCmd", 8) gives "TuneCmd(8)"; frames take their caption as their name, and labels
 * wrap. ReportWriteFailure is how every page responds to a failed write: the detail is logged with
 * a "Tuneup: " prefix, a fixed message is shown and CancelRequested is set.
 */
#include "prefs/tuneup/TuneupPageParts.h"

#include "infra/LogFile.h"
#include "infra/Messages.h"

namespace zarnix::prefs::tuneup {

QString ArrayName(const char* array, int index) { return QString("%1(%2)").arg(array).arg(index); }

QPushButton* MakeButton(QWidget* parent, const char* array, int index, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(ArrayName(array, index));
  // Keeps a focused button from becoming the dialog's default, so Enter does not press it.
  b->setAutoDefault(false);
  return b;
}

QCheckBox* MakeCheck(QWidget* parent, const char* array, int index, const QString& caption) {
  auto* c = new QCheckBox(caption, parent);
  c->setObjectName(ArrayName(array, index));
  return c;
}

QGroupBox* MakeFrame(QWidget* parent, const QString& caption) {
  auto* g = new QGroupBox(caption, parent);
  g->setObjectName(caption);
  return g;
}

QLabel* MakeLabel(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

void ReportWriteFailure(SettingsContext& context, const Error& error) {
  WriteLogRecord(context.infra, "Tuneup: " + error.message);
  ShowError(context.infra, "Error accessing registry");
  context.results.CancelRequested = true;
}

}  // namespace zarnix::prefs::tuneup
