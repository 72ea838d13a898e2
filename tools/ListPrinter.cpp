/*
 * Prints a title line and then each list line on a QPrinter, one font line-spacing apart, starting
 * a new page when the next line would not fit. With a PDF path it writes there without asking;
 * otherwise the print dialog decides, and cancelling it prints nothing.
 */
#include "tools/ListPrinter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace zarnix::tools {

Result<void> QtListPrinter::Print(const std::string& title, const std::vector<std::string>& lines,
                                  const std::function<bool()>& cancelled) {
  QPrinter printer(QPrinter::HighResolution);
  if (!pdfPath_.empty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdfPath_));
  } else {
    // With no printer installed, the dialog opens already set to write defaultPdf_.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(defaultPdf_));
    }
    QPrintDialog dialog(&printer, owner_);
    dialog.setObjectName("PrintDialog");
    dialog.setWindowTitle("Print list");
    if (dialog.exec() != QDialog::Accepted) return Ok();
  }
  // The hourglass from here on: the dialog is the user's to answer.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // Restores the cursor on every return below, errors included.
  struct Restore {
    ~Restore() { QGuiApplication::restoreOverrideCursor(); }
  } restore;
  QPainter painter;
  if (!painter.begin(&printer)) return Error::WithCode(EIO, "the printer could not be opened");
  const QRect page = painter.viewport();
  const int lineHeight = painter.fontMetrics().lineSpacing();
  int y = lineHeight;
  auto put = [&](const std::string& text) {
    // y is the line's baseline, so the first line of each page sits one line height down.
    if (y + lineHeight > page.height()) {
      printer.newPage();
      y = lineHeight;
    }
    QString t = QString::fromStdString(text);
    t.replace('\t', "    ");
    painter.drawText(0, y, t);
    y += lineHeight;
  };
  put("--- " + title + " ---");
  for (const std::string& line : lines) {
    put(line);
    // Events are handled after each line so a cancel request can arrive. It is checked after the
    // line is drawn, so that line is always printed.
    QCoreApplication::processEvents();
    if (cancelled && cancelled()) break;
  }
  if (!painter.end()) return Error::WithCode(EIO, "the print job could not be closed");
  return Ok();
}

}  // namespace zarnix::tools
