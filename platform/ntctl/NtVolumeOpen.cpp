#include "platform/ntctl/NtVolumeOpen.h"

#include <array>

#include "platform/ntctl/FatVolumeControl.h"
#include "platform/ntctl/NtfsVolumeControl.h"

namespace zarnix::platform::ntctl {

NtVolumeOpenResult OpenNtVolume(BlockDevice& device, bool writable) {
  std::array<std::uint8_t, 512> boot{};
  if (device.SizeBytes() < boot.size() || device.ReadAt(0, boot) != 0) {
    return {kErrIoDevice, "The volume " + device.Describe() + " cannot be read."};
  }
  // The OEM name at offset 3 identifies NTFS ("NTFS" and four blanks).
  if (std::string(reinterpret_cast<const char*>(boot.data() + 3), 8) == "NTFS    ") {
    return NtfsVolumeControl::Mount(device, writable);
  }
  return FatVolumeControl::Mount(device, writable);
}

namespace {

// A volume that keeps the device it stands on.
class OwningVolume final : public NtVolumeControl {
 public:
  OwningVolume(std::unique_ptr<BlockDevice> device, std::unique_ptr<NtVolumeControl> inner)
      : device_(std::move(device)), inner_(std::move(inner)) {}
  ~OwningVolume() override { inner_.reset(); }  // unmount before the device goes
  std::string FileSystemName() const override { return inner_->FileSystemName(); }
  bool IsWritable() const override { return inner_->IsWritable(); }
  std::uint32_t BytesPerSector() const override { return inner_->BytesPerSector(); }
  std::uint32_t BytesPerCluster() const override { return inner_->BytesPerCluster(); }
  std::int64_t TotalClusters() const override { return inner_->TotalClusters(); }
  NtStatus GetNtfsVolumeData(NtfsVolumeData& out) override { return inner_->GetNtfsVolumeData(out); }
  NtStatus GetFileRecord(std::uint64_t n, std::uint64_t& got, std::vector<std::uint8_t>& r) override {
    return inner_->GetFileRecord(n, got, r);
  }
  NtStatus GetVolumeBitmap(std::int64_t lcn, std::span<std::uint8_t> out, VolumeBitmapResult& r) override {
    return inner_->GetVolumeBitmap(lcn, out, r);
  }
  NtStatus OpenFile(std::string_view path, std::uint32_t access, std::unique_ptr<NtFile>& out) override {
    return inner_->OpenFile(path, access, out);
  }
  NtStatus OpenFileById(std::uint64_t record, std::uint32_t access, std::unique_ptr<NtFile>& out) override {
    return inner_->OpenFileById(record, access, out);
  }
  NtStatus GetRetrievalPointers(NtFile& f, std::int64_t vcn, std::size_t max, RetrievalPointers& out) override {
    return inner_->GetRetrievalPointers(f, vcn, max, out);
  }
  NtStatus MoveFile(NtFile& f, std::int64_t vcn, std::int64_t lcn, std::uint32_t count) override {
    return inner_->MoveFile(f, vcn, lcn, count);
  }
  NtStatus SetCompression(NtFile& f, std::uint16_t format) override { return inner_->SetCompression(f, format); }
  NtStatus ReadSectors(std::uint64_t first, std::span<std::uint8_t> out) override {
    return inner_->ReadSectors(first, out);
  }
  NtStatus Flush() override { return inner_->Flush(); }
  NtStatus WriteFault() const override { return inner_->WriteFault(); }
  ChangeCounts Changes() const override { return inner_->Changes(); }
  std::vector<UndoneMove> TakeUndoneMoves() override { return inner_->TakeUndoneMoves(); }
  std::vector<ClusterRange> ClustersLeftInUse() const override { return inner_->ClustersLeftInUse(); }
  NtStatus LostClusters(std::vector<ClusterRange>& out) override { return inner_->LostClusters(out); }
  NtStatus FileCreateEmpty(std::string_view path) override { return inner_->FileCreateEmpty(path); }
  NtStatus FileSetLength(std::string_view path, std::int64_t bytes) override {
    return inner_->FileSetLength(path, bytes);
  }
  NtStatus FileWrite(std::string_view path, std::int64_t offset, std::span<const std::uint8_t> data) override {
    return inner_->FileWrite(path, offset, data);
  }
  NtStatus FileDelete(std::string_view path) override { return inner_->FileDelete(path); }
  NtStatus FileLength(std::string_view path, std::int64_t& bytes) override { return inner_->FileLength(path, bytes); }

 private:
  std::unique_ptr<BlockDevice> device_;
  std::unique_ptr<NtVolumeControl> inner_;
};

}  // namespace

NtVolumeOpenResult OpenNtVolume(std::unique_ptr<BlockDevice> device, bool writable) {
  if (device == nullptr) {
    NtVolumeOpenResult r;
    r.Status = kErrInvalidHandle;
    r.Message = "No volume.";
    return r;
  }
  NtVolumeOpenResult r = OpenNtVolume(*device, writable);
  if (r.Volume != nullptr) r.Volume = std::make_unique<OwningVolume>(std::move(device), std::move(r.Volume));
  return r;
}

}  // namespace zarnix::platform::ntctl
