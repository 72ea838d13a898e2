// Printing a list: a title line and the list's lines on the default
// printer. The window prints through this seam so a test can print to a
// PDF file and read it back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Result.h"

class QWidget;

namespace zarnix::tools {

class ListPrinter {
 public:
  virtual ~ListPrinter() = default;
  // Prints title and then each line; stops after the current line when
  // cancelled() turns true, and still ends the page.
  virtual Result<void> Print(const std::string& title, const std::vector<std::string>& lines,
                             const std::function<bool()>& cancelled) = 0;
};

// Qt's print support. Through Qt's print dialog, where the user picks a
// printer or a PDF file; a host without any printer is offered the PDF
// file defaultPdf there. Cancelling the dialog prints nothing and is no
// error.
class QtListPrinter final : public ListPrinter {
 public:
  // Straight into a PDF file, without a dialog (pictures, tests).
  explicit QtListPrinter(std::string pdfPath) : pdfPath_(std::move(pdfPath)) {}
  // Through the print dialog, owned by owner.
  QtListPrinter(QWidget* owner, std::string defaultPdf) : owner_(owner), defaultPdf_(std::move(defaultPdf)) {}
  Result<void> Print(const std::string& title, const std::vector<std::string>& lines,
                     const std::function<bool()>& cancelled) override;

 private:
  std::string pdfPath_;
  QWidget* owner_ = nullptr;
  std::string defaultPdf_;
};

}  // namespace zarnix::tools
