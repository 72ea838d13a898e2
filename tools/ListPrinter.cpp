#include "tools/ListPrinter.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace zarnix::tools {

Result<void> QtListPrinter::Print(const std::string& title, const std::vector<std::string>& lines,
                                  const std::function<bool()>& cancelled) {
  QPrinter printer(QPrinter::HighResolution);
  if (pdfPath_.empty()) {
    if (QPrinterInfo::defaultPrinter().isNull()) return Error::WithCode(ENODEV, "no default printer");
  } else {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdfPath_));
  }
  QPainter painter;
  if (!painter.begin(&printer)) return Error::WithCode(EIO, "the printer could not be opened");
  const QRect page = painter.viewport();
  const int lineHeight = painter.fontMetrics().lineSpacing();
  int y = lineHeight;
  auto put = [&](const std::string& text) {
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
    QCoreApplication::processEvents();
    if (cancelled && cancelled()) break;
  }
  if (!painter.end()) return Error::WithCode(EIO, "the print job could not be closed");
  return Ok();
}

}  // namespace zarnix::tools
