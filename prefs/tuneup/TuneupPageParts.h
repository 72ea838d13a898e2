// Controls the tune-up pages share: named buttons, check boxes and frames,
// and the one way a failed write ends a page.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "platform/Result.h"
#include "prefs/SettingsContext.h"

namespace zarnix::prefs::tuneup {

// "TuneChk(8)" and the like: the name of element n of a control array.
QString ArrayName(const char* array, int index);

QPushButton* MakeButton(QWidget* parent, const char* array, int index, const QString& caption);
QCheckBox* MakeCheck(QWidget* parent, const char* array, int index, const QString& caption);
QGroupBox* MakeFrame(QWidget* parent, const QString& caption);
QLabel* MakeLabel(QWidget* parent, const QString& text);

// A value that could not be written: "Error accessing registry" (stop
// box), CancelRequested, and the error's detail in the log; the caller then
// closes the dialog, which never counts as saved.
void ReportWriteFailure(SettingsContext& context, const Error& error);

}  // namespace zarnix::prefs::tuneup
