#include "cli/CliOptions.h"

#include <cctype>

namespace zarnix::cli {
namespace {

bool ParseNumber(const std::string& text, int lo, int hi, int& value) {
  try {
    std::size_t used = 0;
    const int v = std::stoi(text, &used);
    if (used != text.size() || v < lo || v > hi) return false;
    value = v;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& into) {
  if (i + 1 >= args.size()) return false;
  into = args[++i];
  return true;
}

OptionResult TakeCommonOption(const std::vector<std::string>& args, std::size_t& i, CommonOptions& o,
                              std::ostream& err, const char* usage) {
  const std::string& a = args[i];
  std::string v;
  if (a == "--json") {
    o.json = true;
  } else if (a == "--no-map") {
    o.showMap = false;
  } else if (a == "--columns" || a == "--cells") {
    const bool columns = a == "--columns";
    if (!TakeOptionValue(args, i, v) || !ParseNumber(v, 1, columns ? 4096 : 1 << 22, columns ? o.columns : o.cells)) {
      err << "zarnix-cli: " << a << " needs a positive number\n";
      return OptionResult::Failed;
    }
  } else if (a == "--edition") {
    if (!TakeOptionValue(args, i, o.edition)) {
      err << "zarnix-cli: --edition needs a Windows edition such as 98SE or XP\n";
      return OptionResult::Failed;
    }
  } else if (a == "--machine") {
    if (!TakeOptionValue(args, i, o.machine)) {
      err << "zarnix-cli: --machine needs a folder\n";
      return OptionResult::Failed;
    }
  } else if (a == "--drive") {
    if (!TakeOptionValue(args, i, v) || v.empty() || !std::isalpha(static_cast<unsigned char>(v[0])) ||
        (v.size() > 1 && v.substr(1) != ":")) {
      err << "zarnix-cli: --drive needs a drive letter such as D:\n";
      return OptionResult::Failed;
    }
    o.driveName = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))) + ":";
  } else if (!a.empty() && a[0] == '-') {
    err << "zarnix-cli: unknown option " << a << "\n" << usage;
    return OptionResult::Failed;
  } else if (o.target.empty()) {
    o.target = a;
  } else {
    err << "zarnix-cli: more than one target\n" << usage;
    return OptionResult::Failed;
  }
  return OptionResult::Taken;
}

}  // namespace zarnix::cli
