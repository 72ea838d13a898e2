// libFuzzer target: any bytes as a whole NTFS volume image must go through
// the full analysis (MFT scan, attribute lists, the claims check against
// $Bitmap, folder linking, the map) without crashing, hanging or reading
// out of bounds. The volume is served straight from the bytes by a small
// read-only NT volume of this harness (no library between the fuzzer and
// our parsers): the MFT located through record 0's own runs, $Bitmap
// through record 6's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/NtfsState.h"
#include "ntfs/RunDecoder.h"
#include "platform/ntctl/NtVolumeControl.h"
#include "platform/ntctl/UpdateSequence.h"
#include "platform/ondisk/NtfsBootLayout.h"

namespace {

namespace nt = zarnix::platform::ntctl;
namespace boot = zarnix::ondisk::ntfs::boot;

struct Run {
  std::int64_t Lcn, Length;
};

class BytesVolume final : public nt::NtVolumeControl {
 public:
  explicit BytesVolume(std::span<const std::uint8_t> image) : image_(image) {}

  bool Mount() {
    if (image_.size() < boot::kSize) return false;
    bytesPerSector_ = boot::BytesPerSector::Get(image_);
    const std::uint32_t spc = boot::SectorsPerCluster::Get(image_);
    if (bytesPerSector_ < 256 || bytesPerSector_ > 4096 || spc == 0 || spc > 128) return false;
    bytesPerCluster_ = bytesPerSector_ * spc;
    clusters_ = static_cast<std::int64_t>(std::min<std::uint64_t>(boot::TotalSectors::Get(image_), 1u << 24)) / spc;
    const std::int8_t perRecord = boot::ClustersPerFileRecord::Get(image_);
    recordBytes_ = perRecord > 0 ? static_cast<std::uint32_t>(perRecord) * bytesPerCluster_
                                 : (perRecord > -31 ? 1u << -perRecord : 0);
    if (clusters_ <= 0 || recordBytes_ < 256 || recordBytes_ > 65536) return false;
    mftLcn_ = static_cast<std::int64_t>(std::min<std::uint64_t>(boot::MftLcn::Get(image_), 1u << 24));
    // Record 0 from where the boot sector says, then the MFT's own runs.
    mftRuns_ = {{mftLcn_, (recordBytes_ * 16 + bytesPerCluster_ - 1) / bytesPerCluster_}};
    mftRuns_ = DataRuns(0);
    if (mftRuns_.empty()) return false;
    for (const Run& r : DataRuns(6)) {
      std::vector<std::uint8_t> bytes = Read(r.Lcn * bytesPerCluster_, r.Length * bytesPerCluster_);
      bitmap_.insert(bitmap_.end(), bytes.begin(), bytes.end());
      if (bitmap_.size() > static_cast<std::size_t>(clusters_ / 8 + 1)) break;
    }
    bitmap_.resize(static_cast<std::size_t>((clusters_ + 7) / 8), 0);
    return true;
  }

  std::string FileSystemName() const override { return "NTFS"; }
  bool IsWritable() const override { return false; }
  std::uint32_t BytesPerSector() const override { return bytesPerSector_; }
  std::uint32_t BytesPerCluster() const override { return bytesPerCluster_; }
  std::int64_t TotalClusters() const override { return clusters_; }

  nt::NtStatus GetNtfsVolumeData(nt::NtfsVolumeData& out) override {
    out = {};
    out.NumberSectors = static_cast<std::int64_t>(boot::TotalSectors::Get(image_));
    out.TotalClusters = clusters_;
    std::int64_t used = 0;
    for (std::int64_t c = 0; c < clusters_; ++c) used += (bitmap_[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1;
    out.FreeClusters = clusters_ - used;
    out.BytesPerSector = bytesPerSector_;
    out.BytesPerCluster = bytesPerCluster_;
    out.BytesPerFileRecordSegment = recordBytes_;
    out.ClustersPerFileRecordSegment = recordBytes_ / bytesPerCluster_;
    out.MftValidDataLength = MftClusters() * bytesPerCluster_;
    out.MftStartLcn = mftLcn_;
    out.MftZoneStart = mftLcn_;
    out.MftZoneEnd = std::min(clusters_, mftLcn_ + clusters_ / 8);
    return nt::kOk;
  }

  nt::NtStatus GetFileRecord(std::uint64_t n, std::uint64_t& got, std::vector<std::uint8_t>& out) override {
    out = RecordBytes(static_cast<std::int64_t>(n));
    if (out.empty()) return nt::kErrInvalidParameter;
    if (nt::ApplyUpdateSequence(out) != nt::FixupResult::kValid || std::string(out.begin(), out.begin() + 4) != "FILE") {
      out.clear();
      return nt::kErrFileCorrupt;
    }
    got = n;
    return nt::kOk;
  }

  nt::NtStatus GetVolumeBitmap(std::int64_t lcn, std::span<std::uint8_t> out, nt::VolumeBitmapResult& r) override {
    r = {};
    if (lcn < 0 || lcn >= clusters_) return nt::kErrInvalidParameter;
    const std::int64_t start = lcn & ~std::int64_t{7};
    r.StartingLcn = start;
    r.BitmapSize = clusters_ - start;
    const auto needed = static_cast<std::size_t>((r.BitmapSize + 7) / 8);
    const std::size_t n = std::min(needed, out.size());
    std::copy_n(bitmap_.begin() + start / 8, n, out.begin());
    r.BytesCopied = n;
    return n < needed ? nt::kErrMoreData : nt::kOk;
  }

  nt::NtStatus OpenFile(std::string_view, std::uint32_t, std::unique_ptr<nt::NtFile>&) override {
    return nt::kErrFileNotFound;
  }
  nt::NtStatus OpenFileById(std::uint64_t, std::uint32_t, std::unique_ptr<nt::NtFile>&) override {
    return nt::kErrFileNotFound;
  }
  nt::NtStatus GetRetrievalPointers(nt::NtFile&, std::int64_t, std::size_t, nt::RetrievalPointers&) override {
    return nt::kErrInvalidHandle;
  }
  nt::NtStatus MoveFile(nt::NtFile&, std::int64_t, std::int64_t, std::uint32_t) override { return nt::kErrWriteProtect; }
  nt::NtStatus SetCompression(nt::NtFile&, std::uint16_t) override { return nt::kErrWriteProtect; }
  nt::NtStatus ReadSectors(std::uint64_t first, std::span<std::uint8_t> out) override {
    if (first > (1ull << 40)) return nt::kErrInvalidParameter;
    const std::uint64_t at = first * bytesPerSector_;
    if (at + out.size() > image_.size()) return nt::kErrInvalidParameter;
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    return nt::kOk;
  }
  nt::NtStatus Flush() override { return nt::kOk; }

 private:
  // Bytes past the image read as zeros, as a sparse image file does.
  std::vector<std::uint8_t> Read(std::int64_t at, std::int64_t count) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 1 << 22)), 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint64_t p = static_cast<std::uint64_t>(at) + i;
      if (at >= 0 && p < image_.size()) out[i] = image_[p];
    }
    return out;
  }
  std::int64_t MftClusters() const {
    std::int64_t n = 0;
    for (const Run& r : mftRuns_) n += r.Length;
    return n;
  }
  std::vector<std::uint8_t> RecordBytes(std::int64_t n) const {
    std::int64_t offset = n * recordBytes_;
    for (const Run& r : mftRuns_) {
      const std::int64_t bytes = r.Length * bytesPerCluster_;
      if (offset + recordBytes_ <= bytes) return Read(r.Lcn * bytesPerCluster_ + offset, recordBytes_);
      offset -= bytes;
      if (offset < 0) return {};  // a record across two runs: not served
    }
    return {};
  }
  // The unnamed $DATA runs of a record (base record only).
  std::vector<Run> DataRuns(std::int64_t n) const {
    std::vector<std::uint8_t> rec = RecordBytes(n);
    if (rec.empty() || nt::ApplyUpdateSequence(rec) != nt::FixupResult::kValid) return {};
    const zarnix::ntfs::ParsedRecord parsed = zarnix::ntfs::ParseFileRecord(rec);
    std::vector<Run> runs;
    for (const auto& a : parsed.Attributes) {
      if (a.Type != 0x80 || !a.NonResident || !a.Name.empty() || a.LowestVcn != 0) continue;
      for (const auto& d : zarnix::ntfs::DecodeMappingPairs(a.MappingPairs, 0, clusters_).Runs) {
        if (d.Lcn >= 0 && runs.size() < 64) runs.push_back({d.Lcn, d.Length});
      }
      break;
    }
    return runs;
  }

  std::span<const std::uint8_t> image_;
  std::uint32_t bytesPerSector_ = 0, bytesPerCluster_ = 0, recordBytes_ = 0;
  std::int64_t clusters_ = 0, mftLcn_ = 0;
  std::vector<Run> mftRuns_;
  std::vector<std::uint8_t> bitmap_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BytesVolume volume({data, size});
  if (!volume.Mount()) return 0;
  zarnix::engine::EngineState s;
  zarnix::ntfs::NtfsState n;
  s.IsWinNT = s.IsWinXP = s.IsNtfs = true;
  s.FileSystemName = "NTFS";
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 200;
  zarnix::engine::ResetPassState(s);
  s.FullAnalysis = true;
  s.DefragRequested = true;
  n.Volume = &volume;
  if (!zarnix::ntfs::ReadNtfsVolumeData(s, n)) return 0;
  zarnix::ntfs::AnalyzeNtfs(s, n);
  return 0;
}
