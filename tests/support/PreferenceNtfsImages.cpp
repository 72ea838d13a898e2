#include "tests/support/PreferenceNtfsImages.h"

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/platform/NtfsSplitMftFixture.h"

namespace zarnix::testing {
namespace {

// Writes until the volume is full, so later files can only use the holes
// left by deletes.
void FillVolume(NtfsImageBuilder& b, const std::string& name, bool& ok) {
  ok = ok && b.Create("/", name, false);
  while (ok && b.Append("/" + name, std::vector<std::uint8_t>(65536, 0))) {
  }
  while (ok && b.Append("/" + name, std::vector<std::uint8_t>(512, 0))) {
  }
}

}  // namespace

bool BuildExclusionNtfsImage(const std::filesystem::path& image) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/My Documents/Reports 2003", "Summary 2003.doc"}, {"/Pics", "Holiday.jpg"}, {"/Pics", "Note.txt"},
      {"/Other", "Plain.dat"}, {"/", "huge.bin"}};
  {
    NtfsImageBuilder b(image);
    if (!b.Format(16) || !b.Mount()) return false;
    bool ok = true;
    for (const auto& [parent, name] : std::vector<std::pair<std::string, std::string>>{
             {"/", "My Documents"}, {"/My Documents", "Reports 2003"}, {"/", "Pics"}, {"/", "Other"}}) {
      ok = ok && b.Create(parent, name, true);
    }
    std::uint32_t seed = 10;
    for (const auto& [parent, name] : files) {
      // huge.bin: just over 1 MB.
      const std::size_t bytes = name == "huge.bin" ? 1100 * 1024 : 8 * 1024;
      ok = ok && b.Create(parent, name, false) &&
           b.Append(parent == "/" ? "/" + name : parent + "/" + name, PatternBytes(bytes, seed++));
    }
    b.Unmount();
    if (!ok) {
      std::fprintf(stderr, "exclusion fixture: writing the files failed\n");
      return false;
    }
  }
  // libntfs-3g keeps a file whole where it can; the second cluster of each
  // is moved near the end of the volume, by the volume's own move
  // operation, which leaves the file in three pieces.
  namespace nt = platform::ntctl;
  int status = 0;
  auto device = platform::FileBlockDevice::Open(image, true, {}, status);
  if (!device) return false;
  nt::NtVolumeOpenResult opened = nt::OpenNtVolume(*device, true);
  if (!opened.Volume) return false;
  nt::NtVolumeControl& v = *opened.Volume;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
  nt::VolumeBitmapResult bitmap;
  if (v.GetVolumeBitmap(0, bits, bitmap) != nt::kOk) return false;
  std::int64_t target = v.TotalClusters() - 2;
  for (const auto& [parent, name] : files) {
    std::string path = (parent == "/" ? "" : parent) + "/" + name;
    for (char& c : path) c = c == '/' ? '\\' : c;
    std::unique_ptr<nt::NtFile> file;
    while (target > 0 && ((bits[static_cast<std::size_t>(target / 8)] >> (target % 8)) & 1) != 0) target -= 2;
    if (v.OpenFile(path, nt::kAccessReadAttributes, file) != nt::kOk || target <= 0 ||
        v.MoveFile(*file, 1, target, 1) != nt::kOk) {
      std::fprintf(stderr, "exclusion fixture: cannot split %s\n", path.c_str());
      return false;
    }
    target -= 2;
  }
  return v.Flush() == nt::kOk;
}

bool BuildSmallGapsNtfsImage(const std::filesystem::path& image, std::int64_t& rowStart) {
  std::setlocale(LC_ALL, "C.UTF-8");
  NtfsImageBuilder b(image);
  // Clusters of 4 KB: a one-cluster file is too large to stay resident in
  // its record, so it takes a cluster of its own.
  if (!b.Format(16, 4096) || !b.Mount()) return false;
  bool ok = b.Create("/", "Row", true) && b.Create("/", "Gap", true);
  // file, one-cluster gap, file, two-cluster gap, ...: the gaps are files
  // deleted afterwards. Files of one and two clusters, so each gap has a
  // file that fits it.
  for (int i = 0; ok && i < 24; ++i) {
    const std::string file = "file" + std::to_string(i) + ".bin";
    const std::string gap = "gap" + std::to_string(i);
    ok = b.Create("/Row", file, false) &&
         b.Append("/Row/" + file, PatternBytes(4096 * (1 + (i / 2) % 2), static_cast<std::uint32_t>(i))) &&
         b.Create("/Gap", gap, false) && b.Append("/Gap/" + gap, PatternBytes(4096 * (1 + i % 2), 7));
  }
  rowStart = ok ? b.FirstLcn("/Row/file0.bin") : -1;
  ok = ok && rowStart > 0;
  // The allocator fills the space behind the row first, then the space in
  // front of it. Free space in front would take the row's files whole,
  // with or without small gaps: it is filled by low.bin, which stays (the
  // tests exclude it). The space behind is held by tail.bin while doing
  // so, and freed at the end.
  ok = ok && b.Create("/", "tail.bin", false);
  while (ok && b.Append("/tail.bin", std::vector<std::uint8_t>(4096, 0)) && b.LastLcn("/tail.bin") >= rowStart) {
  }
  FillVolume(b, "low.bin", ok);
  for (int i = 0; ok && i < 24; ++i) ok = b.Delete("/Gap", "gap" + std::to_string(i));
  ok = ok && b.Delete("/", "tail.bin");
  b.Unmount();
  return ok;
}

bool BuildMftOutsideZoneNtfsImage(const std::filesystem::path& image,
                                  std::map<std::string, std::vector<std::uint8_t>>& files) {
  SplitMftImage built;
  if (!BuildSplitMftImage(image, built)) return false;
  files = std::move(built.Files);
  return true;
}

}  // namespace zarnix::testing
