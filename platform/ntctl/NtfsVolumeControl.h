// The NT control operations over an NTFS image, on libntfs-3g. One mutex
// serialises every operation, so the mover worker and the engine may share
// one volume.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/ntctl/NtVolumeControl.h"

struct _ntfs_volume;
struct ntfs_device;

namespace zarnix::platform::ntctl {

class NtfsVolumeControl final : public NtVolumeControl {
 public:
  // Mounts the image; nullptr with status and message when it cannot be.
  static std::unique_ptr<NtfsVolumeControl> Mount(BlockDevice& device, bool writable,
                                                  NtStatus& status, std::string& message);
  ~NtfsVolumeControl() override;

  std::string FileSystemName() const override { return "NTFS"; }
  bool IsWritable() const override { return writable_; }
  std::uint32_t BytesPerSector() const override;
  std::uint32_t BytesPerCluster() const override;
  std::int64_t TotalClusters() const override;

  NtStatus GetNtfsVolumeData(NtfsVolumeData& out) override;
  NtStatus GetFileRecord(std::uint64_t recordNumber, std::uint64_t& recordNumberOut,
                         std::vector<std::uint8_t>& recordOut) override;
  NtStatus GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                           VolumeBitmapResult& result) override;
  NtStatus OpenFile(std::string_view path, std::uint32_t access,
                    std::unique_ptr<NtFile>& out) override;
  NtStatus OpenFileById(std::uint64_t recordNumber, std::uint32_t access,
                        std::unique_ptr<NtFile>& out) override;
  NtStatus GetRetrievalPointers(NtFile& file, std::int64_t startingVcn, std::size_t maxExtents,
                                RetrievalPointers& out) override;
  NtStatus MoveFile(NtFile& file, std::int64_t startingVcn, std::int64_t startingLcn,
                    std::uint32_t clusterCount) override;
  NtStatus SetCompression(NtFile& file, std::uint16_t format) override;
  NtStatus ReadSectors(std::uint64_t firstSector, std::span<std::uint8_t> out) override;
  NtStatus Flush() override;

  struct DeviceState;

 private:
  NtfsVolumeControl(std::unique_ptr<DeviceState> state, _ntfs_volume* vol, bool writable);
  NtStatus MoveLocked(std::uint64_t record, bool folder, std::int64_t vcn, std::int64_t lcn,
                      std::int64_t count);
  NtStatus TargetIsFree(std::int64_t lcn, std::int64_t count);

  std::mutex mutex_;
  std::unique_ptr<DeviceState> state_;
  _ntfs_volume* vol_;
  bool writable_;
};

}  // namespace zarnix::platform::ntctl
