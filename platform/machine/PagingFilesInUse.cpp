#include "platform/machine/PagingFilesInUse.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"

namespace zarnix::platform {
namespace {

// "\Dir\File" or "D:\Dir\File", slashes either way, upper case.
std::string Key(std::string_view path) {
  std::string k(path);
  if (k.size() >= 2 && k[1] == ':') k.erase(0, 2);
  for (char& c : k) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (k.empty() || k[0] != '\\') k.insert(k.begin(), '\\');
  return k;
}

class HeldPagingFiles final : public files::DriveFiles {
 public:
  HeldPagingFiles(std::unique_ptr<files::DriveFiles> inner, std::set<std::string> held)
      : inner_(std::move(inner)), held_(std::move(held)) {}

  std::string FileSystemName() const override { return inner_->FileSystemName(); }
  files::FileStatus Stat(std::string_view p, files::FileInfo& o) override { return inner_->Stat(p, o); }
  files::FileStatus List(std::string_view f, std::vector<files::FileInfo>& o) override { return inner_->List(f, o); }
  files::FileStatus Read(std::string_view p, std::uint64_t off, std::span<std::uint8_t> o, std::size_t& g) override {
    return inner_->Read(p, off, o, g);
  }
  files::FileStatus Create(std::string_view p, bool f) override { return Held(p) ? EBUSY : inner_->Create(p, f); }
  files::FileStatus Write(std::string_view p, std::uint64_t o, std::span<const std::uint8_t> d) override {
    return Held(p) ? EBUSY : inner_->Write(p, o, d);
  }
  files::FileStatus Truncate(std::string_view p, std::uint64_t s) override {
    return Held(p) ? EBUSY : inner_->Truncate(p, s);
  }
  files::FileStatus Rename(std::string_view f, std::string_view t) override {
    return Held(f) || Held(t) ? EBUSY : inner_->Rename(f, t);
  }
  files::FileStatus Delete(std::string_view p) override { return Held(p) ? EBUSY : inner_->Delete(p); }
  files::FileStatus MakeFolder(std::string_view p) override { return inner_->MakeFolder(p); }
  files::FileStatus RemoveFolder(std::string_view p) override { return inner_->RemoveFolder(p); }
  files::FileStatus SetAttributes(std::string_view p, std::uint32_t a) override {
    return Held(p) ? EBUSY : inner_->SetAttributes(p, a);
  }
  files::FileStatus SetTimes(std::string_view p, const files::FileTimes& t) override { return inner_->SetTimes(p, t); }
  files::FileStatus Space(files::SpaceInfo& o) override { return inner_->Space(o); }
  files::FileStatus Flush() override { return inner_->Flush(); }
  std::string RecycleFolderName() const override { return inner_->RecycleFolderName(); }
  bool HeldOpenElsewhere(std::string_view p) override { return Held(p) || inner_->HeldOpenElsewhere(p); }

 private:
  bool Held(std::string_view p) const {
    if (held_.count(Key(p)) != 0) return true;
    // The 8.3 name of a held file is the same file.
    files::FileInfo info;
    if (inner_->Stat(p, info) != 0 || info.isFolder) return false;
    const std::string path = Key(p);
    const std::string folder = path.substr(0, path.rfind('\\') + 1);
    return held_.count(Key(folder + info.name)) != 0;
  }
  std::unique_ptr<files::DriveFiles> inner_;
  std::set<std::string> held_;
};

}  // namespace

std::filesystem::path PagingFilesInUseFile(const Machine& machine) {
  return machine.StateFolder() / "paging-files-in-use.txt";
}

Result<void> RecordPagingFilesInUse(const Machine& machine, const std::vector<std::string>& paths) {
  std::string content;
  for (const std::string& p : paths) content += p + "\n";
  if (auto folder = OpenFolderBelow(machine.Folder(), machine.StateFolder(), true); !folder) {
    return std::move(folder).error();
  }
  return ReplaceFileAtomically(PagingFilesInUseFile(machine), content, machine.Folder());
}

std::vector<std::string> PagingFilesInUse(const Machine& machine) {
  std::vector<std::string> paths;
  std::ifstream in(PagingFilesInUseFile(machine));
  for (std::string line; std::getline(in, line) && paths.size() < 64;) {
    if (line.size() > 3 && line[1] == ':') paths.push_back(line);
  }
  return paths;
}

std::unique_ptr<files::DriveFiles> HoldPagingFiles(std::unique_ptr<files::DriveFiles> drive, char letter,
                                                   const std::vector<std::string>& inUse) {
  if (drive == nullptr) return drive;
  std::set<std::string> held;
  for (const std::string& p : inUse) {
    if (p.size() > 3 && std::toupper(static_cast<unsigned char>(p[0])) == std::toupper(static_cast<unsigned char>(letter))) {
      held.insert(Key(p));
    }
  }
  if (held.empty()) return drive;
  return std::make_unique<HeldPagingFiles>(std::move(drive), std::move(held));
}

}  // namespace zarnix::platform
