// Printing a list: a title line and the list's lines on the default
// printer. The window prints through this seam so a test can print to a
// PDF file and read it back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::tools {

class ListPrinter {
 public:
  virtual ~ListPrinter() = default;
  // Prints title and then each line; stops after the current line when
  // cancelled() turns true, and still ends the page.
  virtual Result<void> Print(const std::string& title, const std::vector<std::string>& lines,
                             const std::function<bool()>& cancelled) = 0;
};

// Qt's print support: the default printer, or a PDF file when pdfPath is
// set. No default printer is an error.
class QtListPrinter final : public ListPrinter {
 public:
  explicit QtListPrinter(std::string pdfPath = {}) : pdfPath_(std::move(pdfPath)) {}
  Result<void> Print(const std::string& title, const std::vector<std::string>& lines,
                     const std::function<bool()>& cancelled) override;

 private:
  std::string pdfPath_;
};

}  // namespace zarnix::tools
