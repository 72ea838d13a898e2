#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/ntctl/LibNtfsHandles.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ntctl/BarrierWriteBuffer.h"
#include "platform/ntctl/DeviceReadCache.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/MftZone.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/RunSplice.h"
#include "platform/ntctl/UpdateSequence.h"
#include "platform/text/Utf16.h"
#include "platform/ondisk/NtfsBootLayout.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::platform::ntctl {

namespace rec = ondisk::ntfs::record;

// ---------------------------------------------------------------------------
// libntfs-3g device operations over our BlockDevice, so that a partition
// inside a disk image is served exactly like a bare volume image.

struct NtfsVolumeControl::DeviceState {
  BlockDevice* device = nullptr;
  bool writable = false;
  std::int64_t position = 0;
  // The host's errno of the first write or barrier that failed (0: none);
  // it stays, since what such a failure left on the disk is unknown.
  int writeError = 0;
  // Kept by a mount for writing only (see DeviceReadCache.h and
  // BarrierWriteBuffer.h).
  std::unique_ptr<DeviceReadCache> cache;
  std::unique_ptr<BarrierWriteBuffer> held;
  // The MFT's clusters as device byte ranges [first, end), sorted, and how
  // many writes have reached them: what was learnt from a record holds
  // while this count stays.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mftBytes;
  bool mftPlaceKnown = false;
  std::uint64_t mftWrites = 0;
};

namespace {

using DeviceState = NtfsVolumeControl::DeviceState;

DeviceState& StateOf(struct ntfs_device* dev) { return *static_cast<DeviceState*>(dev->d_private); }

void NoteWrite(DeviceState& s, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t end = offset + length;
  // The last range starting before the write's end is the only one that
  // can reach into it (ranges are disjoint and sorted).
  auto it = std::upper_bound(s.mftBytes.begin(), s.mftBytes.end(), end,
                             [](std::uint64_t at, const auto& r) { return at <= r.first; });
  if (it == s.mftBytes.begin()) return;
  --it;
  if (it->second > offset) ++s.mftWrites;
}

// Reads through the cache, with the writes not yet written out laid over
// (the cache lays them over what it loads, and follows each write as it is
// held, so what it already holds needs nothing laid over).
IoStatus ReadVolume(DeviceState& s, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (s.cache) return s.cache->Read(*s.device, offset, out);
  const IoStatus st = s.device->ReadAt(offset, out);
  if (st == 0 && s.held) s.held->Overlay(offset, out);
  return st;
}

// File data being copied: read once, so kept out of the cache (where it
// would only push out the records and bitmap blocks the next moves read).
IoStatus ReadData(DeviceState& s, std::uint64_t offset, std::span<std::uint8_t> out) {
  const IoStatus st = s.device->ReadAt(offset, out);
  if (st == 0 && s.held) s.held->Overlay(offset, out);
  return st;
}

// Writes out what the mount holds back. The cache already shows those
// bytes; where a write failed it drops them, since the device may hold
// either. A failure stays as the mount's write fault.
IoStatus WriteOutHeld(DeviceState& s) {
  if (!s.held) return 0;
  const IoStatus err = s.held->WriteOut(*s.device, [&](std::uint64_t offset, std::span<const std::uint8_t> data, bool ok) {
    if (s.cache && !ok) s.cache->Wrote(offset, data, false);
  });
  if (err != 0 && s.writeError == 0) s.writeError = err;
  return err;
}

int DevOpen(struct ntfs_device* dev, int flags) {
  DeviceState& s = StateOf(dev);
  if ((flags & O_ACCMODE) == O_RDONLY) {
    libntfs::SetDeviceReadOnly(dev);
  } else if (!s.writable || !s.device->IsWritable()) {
    errno = EROFS;
    return -1;
  }
  s.position = 0;
  libntfs::SetDeviceOpen(dev);
  return 0;
}

int DevClose(struct ntfs_device* dev) {
  // Whatever the library wrote after its last barrier reaches the device.
  WriteOutHeld(StateOf(dev));
  libntfs::ClearDeviceOpen(dev);
  return 0;
}

s64 DevSeek(struct ntfs_device* dev, s64 offset, int whence) {
  DeviceState& s = StateOf(dev);
  const auto size = static_cast<s64>(s.device->SizeBytes());
  s64 base = 0;
  if (whence == SEEK_CUR) base = s.position;
  if (whence == SEEK_END) base = size;
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  s.position = base + offset;
  return s.position;
}

s64 DevPread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  const auto size = static_cast<s64>(s.device->SizeBytes());
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (offset >= size) return 0;
  const s64 n = std::min(count, size - offset);
  const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(n));
  if (ReadVolume(s, static_cast<std::uint64_t>(offset), out) != 0) {
    errno = EIO;
    return -1;
  }
  return n;
}

s64 DevPwrite(struct ntfs_device* dev, const void* buf, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  if (libntfs::DeviceReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  const auto size = static_cast<s64>(s.device->SizeBytes());
  if (count < 0 || offset < 0 || offset + count > size) {
    errno = ENOSPC;
    return -1;
  }
  const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(count));
  NoteWrite(s, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count));
  IoStatus err = 0;
  if (s.held) {
    s.held->Write(static_cast<std::uint64_t>(offset), data);
    if (s.cache) s.cache->Wrote(static_cast<std::uint64_t>(offset), data, true);
    if (s.held->Full()) err = WriteOutHeld(s);
  } else {
    err = s.device->WriteAt(static_cast<std::uint64_t>(offset), data);
    if (s.cache) s.cache->Wrote(static_cast<std::uint64_t>(offset), data, err == 0);
    if (err != 0 && s.writeError == 0) s.writeError = err;
  }
  if (err != 0) {
    errno = EIO;
    return -1;
  }
  libntfs::SetDeviceDirty(dev);
  return count;
}

s64 DevRead(struct ntfs_device* dev, void* buf, s64 count) {
  const s64 n = DevPread(dev, buf, count, StateOf(dev).position);
  if (n > 0) StateOf(dev).position += n;
  return n;
}

s64 DevWrite(struct ntfs_device* dev, const void* buf, s64 count) {
  const s64 n = DevPwrite(dev, buf, count, StateOf(dev).position);
  if (n > 0) StateOf(dev).position += n;
  return n;
}

int DevSync(struct ntfs_device* dev) {
  if (libntfs::DeviceReadOnly(dev)) return 0;
  DeviceState& s = StateOf(dev);
  if (WriteOutHeld(s) != 0) {
    errno = EIO;
    return -1;
  }
  if (const IoStatus err = s.device->Sync(); err != 0) {
    if (s.writeError == 0) s.writeError = err;
    errno = EIO;
    return -1;
  }
  libntfs::ClearDeviceDirty(dev);
  return 0;
}

int DevStat(struct ntfs_device* dev, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_mode = S_IFREG | 0600;
  st->st_size = static_cast<off_t>(StateOf(dev).device->SizeBytes());
  return 0;
}

int DevIoctl(struct ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

struct ntfs_device_operations kDeviceOps = {DevOpen,   DevClose, DevSeek,  DevRead,  DevWrite,
                                            DevPread,  DevPwrite, DevSync, DevStat, DevIoctl};

// ---------------------------------------------------------------------------

class NtfsFile final : public NtFile {
 public:
  NtfsFile(std::string path, std::uint64_t record, bool folder)
      : path_(std::move(path)), record_(record), folder_(folder) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t RecordNumber() const override { return record_; }
  bool IsFolder() const override { return folder_; }

 private:
  std::string path_;
  std::uint64_t record_;
  bool folder_;
};

// A libntfs-3g runlist (malloc'd, terminated) from our runs.
runlist_element* ToRunlist(const std::vector<VcnRun>& runs) {
  auto* rl = static_cast<runlist_element*>(std::malloc(sizeof(runlist_element) * (runs.size() + 1)));
  if (rl == nullptr) return nullptr;
  std::int64_t end = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    rl[i].vcn = runs[i].Vcn;
    rl[i].lcn = runs[i].Lcn < 0 ? static_cast<LCN>(LCN_HOLE) : runs[i].Lcn;
    rl[i].length = runs[i].Length;
    end = runs[i].Vcn + runs[i].Length;
  }
  rl[runs.size()].vcn = end;
  rl[runs.size()].lcn = LCN_ENOENT;
  rl[runs.size()].length = 0;
  return rl;
}

struct LookupState {
  const ntfs_volume* vol = nullptr;
  std::u16string wanted;
  MFT_REF found = 0;
  bool hit = false;
};

int MatchName(void* dirent, const ntfschar* name, const int nameLen, const int /*nameType*/,
              const s64 /*pos*/, const MFT_REF mref, const unsigned /*dtType*/) {
  auto* st = static_cast<LookupState*>(dirent);
  if (ntfs_names_are_equal(name, static_cast<size_t>(nameLen),
                           reinterpret_cast<const ntfschar*>(st->wanted.data()), st->wanted.size(),
                           IGNORE_CASE, st->vol->upcase, st->vol->upcase_len)) {
    st->found = mref;
    st->hit = true;
    return 1;  // stop the walk
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

constexpr const char* kNotCleanlyUnmounted =
    " was not cleanly unmounted, so it is refused for writing. Check it in Windows first.";

MountResult<NtfsVolumeControl> NtfsVolumeControl::Mount(BlockDevice& device, bool writable, bool ignoreHiberfile) {
  // A boot sector without its closing signature is no volume to trust,
  // whatever the library would make of the rest (as on FAT).
  std::uint8_t boot[512] = {};
  if (device.SizeBytes() < sizeof boot || device.ReadAt(0, {boot, sizeof boot}) != 0 ||
      ondisk::ntfs::boot::Signature::Get(std::span<const std::uint8_t>(boot, sizeof boot)) !=
          ondisk::ntfs::boot::kSignature) {
    return {kErrFileCorrupt,
            "The volume " + device.Describe() + " is not a usable NTFS volume: no boot sector signature"};
  }
  auto state = std::make_unique<DeviceState>();
  state->device = &device;
  state->writable = writable;
  if (writable) {
    state->cache = std::make_unique<DeviceReadCache>();
    state->held = std::make_unique<BarrierWriteBuffer>();
    state->cache->SetLoadHook([held = state->held.get()](std::uint64_t offset, std::span<std::uint8_t> bytes) {
      held->Overlay(offset, bytes);
    });
  }
  if (writable && !device.IsWritable()) {
    return {kErrWriteProtect, "The volume " + device.Describe() + " is open for reading only."};
  }
  struct ntfs_device* dev =
      ntfs_device_alloc(device.Describe().c_str(), 0, &kDeviceOps, state.get());
  if (dev == nullptr) {
    return {kErrNotEnoughMemory, "Out of memory."};
  }
  const auto flags = static_cast<ntfs_mount_flags>((writable ? NTFS_MNT_NONE : NTFS_MNT_RDONLY) |
                                                   (ignoreHiberfile ? NTFS_MNT_IGNORE_HIBERFILE : 0));
  errno = 0;
  ntfs_volume* vol = ntfs_device_mount(dev, flags);
  if (vol == nullptr) {
    const int err = errno;
    ntfs_device_free(dev);
    if (writable && err == EPERM) {
      return {kErrVolumeDirty, "The volume " + device.Describe() +
                                   " is hibernated: Windows left it suspended, so it is refused for writing."};
    }
    if (writable && (err == EOPNOTSUPP || err == EBUSY)) {
      return {kErrVolumeDirty, "The volume " + device.Describe() + kNotCleanlyUnmounted};
    }
    return {kErrFileCorrupt, "The volume " + device.Describe() + " is not a readable NTFS volume."};
  }
  if (writable && (le16_to_cpu(vol->flags) & le16_to_cpu(VOLUME_IS_DIRTY)) != 0) {
    ntfs_umount(vol, FALSE);
    return {kErrVolumeDirty, "The volume " + device.Describe() + kNotCleanlyUnmounted};
  }
  if (vol->nr_clusters > std::numeric_limits<std::int32_t>::max()) {
    ntfs_umount(vol, FALSE);
    return {kErrNotSupported, "The volume " + device.Describe() + " has more clusters than can be handled."};
  }
  return std::unique_ptr<NtfsVolumeControl>(new NtfsVolumeControl(std::move(state), vol, writable));
}

NtfsVolumeControl::NtfsVolumeControl(std::unique_ptr<DeviceState> state, _ntfs_volume* vol,
                                     bool writable)
    : state_(std::move(state)), vol_(vol), writable_(writable) {
  RememberMftPlace();
}

void NtfsVolumeControl::RememberMftPlace() {
  DeviceState& s = *state_;
  s.mftBytes.clear();
  // Without the MFT's place no record write can be told from another, so
  // no view is kept at all.
  s.mftPlaceKnown = vol_->mft_na != nullptr && ntfs_attr_map_whole_runlist(vol_->mft_na) == 0;
  ++s.mftWrites;  // whatever was learnt before may be stale
  mftBytesFor_ = vol_->mft_na != nullptr ? vol_->mft_na->allocated_size : -1;
  if (!s.mftPlaceKnown) return;
  const std::uint64_t cs = vol_->cluster_size;
  for (const VcnRun& r : RunsOf(vol_->mft_na)) {
    if (r.Lcn >= 0) s.mftBytes.push_back({static_cast<std::uint64_t>(r.Lcn) * cs, static_cast<std::uint64_t>(r.Lcn + r.Length) * cs});
  }
  std::sort(s.mftBytes.begin(), s.mftBytes.end());
}

const RecordView* NtfsVolumeControl::ViewOf(std::uint64_t record) {
  DeviceState& s = *state_;
  // A grown MFT (a file operation that created records) lies partly where
  // no write is noticed yet.
  if (vol_->mft_na != nullptr && vol_->mft_na->allocated_size != mftBytesFor_) RememberMftPlace();
  if (!s.mftPlaceKnown) return nullptr;
  if (s.mftWrites != viewsAtMftWrite_) {
    views_.clear();
    viewsAtMftWrite_ = s.mftWrites;
  }
  if (auto it = views_.find(record); it != views_.end()) return &it->second;
  recordBytes_.resize(vol_->mft_record_size);
  auto* m = reinterpret_cast<MFT_RECORD*>(recordBytes_.data());
  std::optional<RecordView> v;
  if (ntfs_mft_record_read(vol_, static_cast<MFT_REF>(record), m) == 0) v = RecordViewFromBytes(vol_, record, m);
  if (!v) v = RecordViewFromLibrary(vol_, record);
  // Reading a record writes nothing; should the library ever do so, what
  // was read is not kept.
  if (!v || s.mftWrites != viewsAtMftWrite_) return nullptr;
  if (views_.size() >= kMaxViews) views_.clear();
  return &views_.emplace(record, std::move(*v)).first->second;
}

NtfsVolumeControl::~NtfsVolumeControl() {
  if (vol_ == nullptr) return;
  CommitPending();
  ntfs_umount(vol_, FALSE);
  WriteOutHeld(*state_);  // nothing, when the library closed the device
}

std::uint32_t NtfsVolumeControl::BytesPerSector() const { return vol_->sector_size; }
std::uint32_t NtfsVolumeControl::BytesPerCluster() const { return vol_->cluster_size; }
std::int64_t NtfsVolumeControl::TotalClusters() const { return vol_->nr_clusters; }

NtStatus NtfsVolumeControl::GetNtfsVolumeData(NtfsVolumeData& out) {
  std::lock_guard lock(mutex_);
  out = {};
  if (NtStatus st = CommitPending(); st != kOk) return st;
  std::uint8_t boot[512] = {};
  if (DevPread(vol_->dev, boot, sizeof boot, 0) != static_cast<s64>(sizeof boot)) return kErrIoDevice;
  const std::span<const std::uint8_t> b(boot, sizeof boot);
  out.VolumeSerialNumber = static_cast<std::int64_t>(ondisk::ntfs::boot::SerialNumber::Get(b));
  out.NumberSectors = static_cast<std::int64_t>(ondisk::ntfs::boot::TotalSectors::Get(b));
  out.TotalClusters = vol_->nr_clusters;
  // Count free clusters from $Bitmap itself, so the figure always matches
  // the bitmap the caller reads next.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((vol_->nr_clusters + 7) / 8));
  if (ntfs_attr_pread(vol_->lcnbmp_na, 0, static_cast<s64>(bits.size()), bits.data()) !=
      static_cast<s64>(bits.size())) {
    return kErrIoDevice;
  }
  std::int64_t used = 0;
  for (std::int64_t c = 0; c < vol_->nr_clusters; ++c) {
    used += (bits[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1;
  }
  out.FreeClusters = vol_->nr_clusters - used;
  out.BytesPerSector = vol_->sector_size;
  out.BytesPerCluster = vol_->cluster_size;
  out.BytesPerFileRecordSegment = vol_->mft_record_size;
  out.ClustersPerFileRecordSegment = vol_->mft_record_size / vol_->cluster_size;
  out.MftValidDataLength = vol_->mft_na->initialized_size;
  out.MftStartLcn = vol_->mft_lcn;
  out.Mft2StartLcn = vol_->mftmirr_lcn;
  // libntfs-3g keeps its zone from the MFT's first cluster; the length it
  // gives (an eighth of the volume, less on a small one) is what the file
  // system reserves, placed where the file system places it.
  if (ntfs_attr_map_whole_runlist(vol_->mft_na) != 0) return kErrFileCorrupt;
  std::vector<MftExtent> extents;
  for (const VcnRun& r : RunsOf(vol_->mft_na)) extents.push_back({r.Lcn, r.Length});
  const MftZoneRange zone =
      ReportedMftZone(extents, std::max<std::int64_t>(vol_->mft_zone_end - vol_->mft_lcn, 0), vol_->nr_clusters);
  out.MftZoneStart = zone.Start;
  out.MftZoneEnd = zone.End;
  return kOk;
}

NtStatus NtfsVolumeControl::GetFileRecord(std::uint64_t recordNumber, std::uint64_t& recordNumberOut,
                                          std::vector<std::uint8_t>& recordOut) {
  std::lock_guard lock(mutex_);
  if (NtStatus st = CommitPending(); st != kOk) return st;
  const std::uint64_t size = vol_->mft_record_size;
  const auto records = static_cast<std::uint64_t>(vol_->mft_na->initialized_size) / size;
  if (recordNumber >= records) return kErrInvalidParameter;
  // Like the file system, hand back the nearest record at or below the one
  // asked for that is in use; callers compare the number returned.
  std::uint64_t r = recordNumber;
  for (;;) {
    std::uint8_t byte = 0;
    if (ntfs_attr_pread(vol_->mftbmp_na, static_cast<s64>(r / 8), 1, &byte) != 1) return kErrIoDevice;
    if ((byte >> (r % 8)) & 1) break;
    if (r == 0) return kErrInvalidParameter;
    --r;
  }
  recordOut.assign(size, 0);
  if (ntfs_attr_pread(vol_->mft_na, static_cast<s64>(r * size), static_cast<s64>(size),
                      recordOut.data()) != static_cast<s64>(size)) {
    recordOut.clear();
    return kErrIoDevice;
  }
  if (ApplyUpdateSequence(recordOut) != FixupResult::kValid ||
      rec::Signature::GetString(recordOut) != std::string("FILE", 4)) {
    recordOut.clear();
    return kErrFileCorrupt;
  }
  recordNumberOut = r;
  return kOk;
}

NtStatus NtfsVolumeControl::GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                                            VolumeBitmapResult& result) {
  std::lock_guard lock(mutex_);
  result = {};
  if (startingLcn < 0 || startingLcn >= vol_->nr_clusters) return kErrInvalidParameter;
  const std::int64_t start = startingLcn & ~std::int64_t{7};
  result.StartingLcn = start;
  result.BitmapSize = vol_->nr_clusters - start;
  const auto needed = static_cast<std::size_t>((result.BitmapSize + 7) / 8);
  const std::size_t n = std::min(needed, out.size());
  if (n > 0 && ntfs_attr_pread(vol_->lcnbmp_na, start / 8, static_cast<s64>(n), out.data()) !=
                   static_cast<s64>(n)) {
    return kErrIoDevice;
  }
  // Sources of moves waiting for their switch are free as far as any caller
  // can tell: a move onto them finishes the waiting moves first.
  const std::int64_t limit = start + static_cast<std::int64_t>(n) * 8;
  auto it = pendingSources_.upper_bound(start);
  if (it != pendingSources_.begin()) --it;
  for (; it != pendingSources_.end() && it->first < limit; ++it) {
    const std::int64_t from = std::max(it->first, start);
    const std::int64_t to = std::min(it->first + it->second, limit);
    for (std::int64_t c = from; c < to; ++c) {
      out[static_cast<std::size_t>((c - start) / 8)] &= static_cast<std::uint8_t>(~(1u << ((c - start) % 8)));
    }
  }
  result.BytesCopied = n;
  return n < needed ? kErrMoreData : kOk;
}

NtStatus NtfsVolumeControl::OpenFile(std::string_view path, std::uint32_t /*access*/,
                                     std::unique_ptr<NtFile>& out) {
  std::lock_guard lock(mutex_);
  MFT_REF current = FILE_root;
  bool folder = true;
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && (path[pos] == '\\' || path[pos] == '/')) ++pos;
    if (pos >= path.size()) break;
    std::size_t end = pos;
    while (end < path.size() && path[end] != '\\' && path[end] != '/') ++end;
    const std::string_view part = path.substr(pos, end - pos);
    pos = end;
    if (!folder || part == "." || part == "..") return kErrPathNotFound;
    LookupState st;
    st.vol = vol_;
    if (!Utf8ToUtf16(part, st.wanted) || st.wanted.size() > 255) return kErrInvalidParameter;
    InodePtr dir(ntfs_inode_open(vol_, current));
    if (!dir) return kErrPathNotFound;
    // The folder's index finds a name spelt as stored in a few block reads;
    // only a name spelt otherwise needs the walk over every entry.
    const u64 exact = ntfs_inode_lookup_by_name(dir.get(), reinterpret_cast<const ntfschar*>(st.wanted.data()),
                                                static_cast<int>(st.wanted.size()));
    if (exact != static_cast<u64>(-1)) {
      st.found = exact;
      st.hit = true;
    } else {
      s64 readPos = 0;
      if (ntfs_readdir(dir.get(), &readPos, &st, MatchName) != 0 && !st.hit) return kErrIoDevice;
    }
    if (!st.hit) return pos < path.size() ? kErrPathNotFound : kErrFileNotFound;
    current = MREF(st.found);
    InodePtr ni(ntfs_inode_open(vol_, current));
    if (!ni) return kErrFileNotFound;
    folder = (le16_to_cpu(ni->mrec->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
  }
  out = std::make_unique<NtfsFile>(std::string(path), current, folder);
  return kOk;
}

NtStatus NtfsVolumeControl::OpenFileById(std::uint64_t recordNumber, std::uint32_t /*access*/,
                                         std::unique_ptr<NtFile>& out) {
  std::lock_guard lock(mutex_);
  bool folder = false;
  if (const RecordView* view = ViewOf(recordNumber)) {
    folder = view->Folder;
  } else {
    InodePtr ni(ntfs_inode_open(vol_, recordNumber));
    if (!ni) return kErrFileNotFound;
    folder = (le16_to_cpu(ni->mrec->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
  }
  out = std::make_unique<NtfsFile>("#" + std::to_string(recordNumber), recordNumber, folder);
  return kOk;
}

NtStatus NtfsVolumeControl::GetRetrievalPointers(NtFile& file, std::int64_t startingVcn,
                                                 std::size_t maxExtents, RetrievalPointers& out) {
  std::lock_guard lock(mutex_);
  out = {};
  out.StartingVcn = startingVcn;
  if (startingVcn < 0) return kErrInvalidParameter;
  if (TouchesPending(file.RecordNumber(), 0, 0)) {
    if (NtStatus st = CommitPending(); st != kOk) return st;
  }
  std::vector<VcnRun> read;
  const std::vector<VcnRun>* found = &read;
  const RecordView* view = ViewOf(file.RecordNumber());
  if (view != nullptr && view->Folder == file.IsFolder()) {
    if (!view->StreamFound || !view->NonResident) return kErrHandleEof;
    found = &view->Runs;
  } else {
    InodePtr ni(ntfs_inode_open(vol_, file.RecordNumber()));
    if (!ni) return kErrInvalidHandle;
    AttrPtr na = OpenStream(ni.get(), file.IsFolder());
    if (!na) return errno == ENOENT ? kErrHandleEof : kErrIoDevice;
    if (!libntfs::AttrNonResident(na.get())) return kErrHandleEof;
    if (ntfs_attr_map_whole_runlist(na.get()) != 0) return kErrFileCorrupt;
    read = RunsOf(na.get());
  }
  const std::vector<VcnRun>& runs = *found;
  const std::int64_t end = runs.empty() ? 0 : runs.back().Vcn + runs.back().Length;
  if (startingVcn >= end) return kErrHandleEof;
  for (const VcnRun& r : runs) {
    if (r.Vcn + r.Length <= startingVcn) continue;
    if (out.Extents.size() >= maxExtents) return kErrMoreData;
    const std::int64_t skip = std::max<std::int64_t>(0, startingVcn - r.Vcn);
    out.Extents.push_back({r.Vcn + r.Length, r.Lcn < 0 ? kSparseLcn : r.Lcn + skip});
  }
  return kOk;
}

NtStatus NtfsVolumeControl::TargetIsFree(std::int64_t lcn, std::int64_t count) {
  const std::int64_t firstByte = lcn / 8;
  const std::int64_t lastByte = (lcn + count - 1) / 8;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(lastByte - firstByte + 1));
  if (ntfs_attr_pread(vol_->lcnbmp_na, firstByte, static_cast<s64>(bits.size()), bits.data()) !=
      static_cast<s64>(bits.size())) {
    return kErrIoDevice;
  }
  for (std::int64_t c = lcn; c < lcn + count; ++c) {
    if ((bits[static_cast<std::size_t>(c / 8 - firstByte)] >> (c % 8)) & 1) return kErrAccessDenied;
  }
  return kOk;
}

NtStatus NtfsVolumeControl::MoveFile(NtFile& file, std::int64_t startingVcn, std::int64_t startingLcn,
                                     std::uint32_t clusterCount) {
  std::lock_guard lock(mutex_);
  if (!writable_) return kErrWriteProtect;
  if (state_->writeError != 0) return IoFailure();
  if (clusterCount == 0 || startingVcn < 0 || startingLcn < 0 ||
      startingLcn + clusterCount > vol_->nr_clusters) {
    return kErrInvalidParameter;
  }
  return MoveLocked(file.RecordNumber(), file.IsFolder(), startingVcn, startingLcn, clusterCount);
}

namespace {

bool Overlaps(std::int64_t a, std::int64_t n, std::int64_t b, std::int64_t m) { return a < b + m && b < a + n; }

}  // namespace

bool NtfsVolumeControl::TouchesPending(std::uint64_t record, std::int64_t lcn, std::int64_t count) const {
  if (pendingRecords_.contains(record)) return true;
  // Sources are disjoint (a cluster has one owner): only the last one
  // starting before the range's end can reach into it.
  auto it = pendingSources_.lower_bound(lcn + count);
  if (it == pendingSources_.begin()) return false;
  --it;
  return Overlaps(lcn, count, it->first, it->second);
}

void NtfsVolumeControl::Unclaim(std::int64_t lcn, std::int64_t count) {
  ntfs_bitmap_clear_run(vol_->lcnbmp_na, lcn, count);
  vol_->free_clusters += count;
}

NtStatus NtfsVolumeControl::MoveLocked(std::uint64_t record, bool folder, std::int64_t vcn,
                                       std::int64_t lcn, std::int64_t count) {
  // Metafiles ($Bitmap, $LogFile, ... and the files under $Extend) are the
  // file system's own and never move; of $MFT only the data past the
  // records the boot sector and the mirror name does. The root folder's
  // index is a folder index like any other and moves as one.
  if (record == FILE_MFT && !folder) {
    const NtStatus st = MoveMftLocked(vcn, lcn, count);
    RememberMftPlace();
    return st;
  }
  const bool rootIndex = record == ondisk::ntfs::kRootRecord && folder;
  if (record < ondisk::ntfs::kFirstUserRecord && !rootIndex) return kErrAccessDenied;
  // A file already waiting for its switch, or a target on clusters whose
  // owner switch is not yet durable, needs the waiting moves finished first.
  if (TouchesPending(record, lcn, count)) {
    if (NtStatus st = CommitPending(); st != kOk) return st;
  }
  RecordView read;
  const RecordView* view = ViewOf(record);
  if (view == nullptr || view->Folder != folder) {
    // The long way, which tells a record that cannot be opened from a
    // stream that cannot be mapped.
    InodePtr ni(ntfs_inode_open(vol_, record));
    if (!ni) return kErrInvalidHandle;
    read.Parent = ParentOf(ni.get());
    AttrPtr na = OpenStream(ni.get(), folder);
    read.StreamFound = na != nullptr;
    read.NonResident = na && libntfs::AttrNonResident(na.get());
    if (read.NonResident) {
      read.DataFlags = le16_to_cpu(na->data_flags);
      if ((read.DataFlags & le16_to_cpu(ATTR_COMPRESSION_MASK)) == 0 && read.Parent != ondisk::ntfs::kExtendRecord) {
        if (ntfs_attr_map_whole_runlist(na.get()) != 0) return kErrFileCorrupt;
        read.Runs = RunsOf(na.get());
      }
    }
    view = &read;
  }
  if (view->Parent == ondisk::ntfs::kExtendRecord) return kErrAccessDenied;
  if (!view->StreamFound || !view->NonResident) return kErrInvalidParameter;
  // Compressed streams keep clusters per compression unit; a partial move
  // could split a unit, so they are refused. A sparse stream moves its
  // allocated clusters, one after another, and keeps its holes.
  const std::uint16_t dataFlags = view->DataFlags;
  if ((dataFlags & le16_to_cpu(ATTR_COMPRESSION_MASK)) != 0) return kErrAccessDenied;
  const bool sparse = (dataFlags & le16_to_cpu(ATTR_IS_SPARSE)) != 0;
  auto pieces = SourcePieces(view->Runs, vcn, count, sparse);
  if (!pieces || pieces->empty()) return kErrInvalidParameter;
  std::int64_t allocated = 0;  // the clusters the target takes
  for (const VcnRun& p : *pieces) {
    if (p.Lcn + p.Length > vol_->nr_clusters) return kErrFileCorrupt;
    allocated += p.Length;
  }

  // A move that would take the waiting group past its bound starts the
  // next one: a crash loses at most one group's claims.
  if (!pending_.empty() && (pendingClusters_ + allocated) * vol_->cluster_size > kMaxPendingBytes) {
    if (NtStatus st = CommitPending(); st != kOk) return st;
  }
  // 1. The target must be free in $Bitmap on disk, not merely in a caller's copy.
  if (NtStatus st = TargetIsFree(lcn, allocated); st != kOk) return st;
  if (NtStatus st = CheckOwners(record, *pieces, lcn, allocated); st != kOk) return st;
  // 2. Claim it, so nothing else can be allocated there.
  if (ntfs_bitmap_set_run(vol_->lcnbmp_na, lcn, allocated) != 0) return IoFailure();
  vol_->free_clusters -= allocated;
  // 3. Copy the data.
  if (!CopyPieces(*pieces, lcn)) {
    Unclaim(lcn, allocated);
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  // The rest waits, so that one barrier makes the copies of several moves
  // durable and one more their switches: nothing points at a copy before
  // it is durable, and no source is freed before its switch is.
  ++pendingRecords_[record];
  for (const VcnRun& p : *pieces) pendingSources_[p.Lcn] = p.Length;
  pending_.push_back({record, folder, vcn, lcn, count, allocated, sparse, std::move(*pieces)});
  pendingClusters_ += allocated;
  if (pending_.size() < kMaxPendingMoves && pendingClusters_ * vol_->cluster_size < kMaxPendingBytes) return kOk;
  const NtStatus committed = CommitPending();
  if (committed == kOk) return kOk;
  // This move's own outcome is the answer: given back, it failed (and is
  // not listed as undone, since the caller learns it here); done, it stands.
  for (auto it = undone_.begin(); it != undone_.end(); ++it) {
    if (it->Record == record && it->Vcn == vcn && it->Lcn == lcn) {
      undone_.erase(it);
      return committed;
    }
  }
  return kOk;
}

namespace {

// The records that stay where the boot sector and $MFTMirr say they are.
constexpr std::int64_t kFixedMftRecords = 16;

// Whether record 0's $DATA can hold the mapping pairs of `rl` without
// leaving the record: libntfs-3g would otherwise move attributes out of
// it, which $MFT's own base record must never need.
bool MftPairsFitInPlace(ntfs_volume* vol, const runlist_element* rl) {
  const int need = ntfs_get_size_for_mapping_pairs(vol, rl, 0, std::numeric_limits<int>::max());
  if (need < 0) return false;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(vol->mft_ni, nullptr);
  if (ctx == nullptr) return false;
  bool fits = false;
  if (ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0 &&
      ctx->attr->non_resident && sle64_to_cpu(ctx->attr->lowest_vcn) == 0) {
    const std::int64_t room = static_cast<std::int64_t>(le32_to_cpu(ctx->attr->length)) -
                              le16_to_cpu(ctx->attr->mapping_pairs_offset) +
                              static_cast<std::int64_t>(le32_to_cpu(ctx->mrec->bytes_allocated)) -
                              le32_to_cpu(ctx->mrec->bytes_in_use);
    fits = ((static_cast<std::int64_t>(need) + 7) & ~std::int64_t{7}) <= room;
  }
  ntfs_attr_put_search_ctx(ctx);
  return fits;
}

}  // namespace

NtStatus NtfsVolumeControl::MoveMftLocked(std::int64_t vcn, std::int64_t lcn, std::int64_t count) {
  // Every record is read and written through vol_->mft_na, so its runlist
  // is the one switched, and nothing else may write a record between the
  // copy and the switch: waiting moves are finished first and this move
  // waits for nobody.
  if (NtStatus st = CommitPending(); st != kOk) return st;
  ntfs_inode* mft = vol_->mft_ni;
  ntfs_attr* na = vol_->mft_na;
  if (mft == nullptr || na == nullptr || !libntfs::AttrNonResident(na)) return kErrAccessDenied;
  // An $MFT spread over extension records would need them rewritten too.
  if (mft->attr_list != nullptr || mft->nr_extents != 0) return kErrAccessDenied;
  const std::uint16_t dataFlags = le16_to_cpu(na->data_flags);
  if ((dataFlags & (le16_to_cpu(ATTR_COMPRESSION_MASK) | le16_to_cpu(ATTR_IS_SPARSE))) != 0) return kErrFileCorrupt;
  const std::uint32_t cs = vol_->cluster_size;
  const std::int64_t fixedClusters =
      (kFixedMftRecords * vol_->mft_record_size + static_cast<std::int64_t>(cs) - 1) / cs;
  if (vcn < fixedClusters) return kErrAccessDenied;
  if (ntfs_attr_map_whole_runlist(na) != 0) return kErrFileCorrupt;
  const std::vector<VcnRun> runs = RunsOf(na);
  auto pieces = SourcePieces(runs, vcn, count);
  if (!pieces) return kErrInvalidParameter;
  for (const VcnRun& p : *pieces) {
    if (p.Lcn + p.Length > vol_->nr_clusters) return kErrFileCorrupt;
  }
  runlist_element* newRl = ToRunlist(SpliceRuns(runs, vcn, count, lcn));
  if (newRl == nullptr) return kErrNotEnoughMemory;
  if (!MftPairsFitInPlace(vol_, newRl)) {
    std::free(newRl);
    return kErrAccessDenied;
  }

  // 1.-2. Target free on disk, then claimed.
  NtStatus st = TargetIsFree(lcn, count);
  if (st == kOk) st = CheckOwners(FILE_MFT, *pieces, lcn, count);
  if (st == kOk && ntfs_bitmap_set_run(vol_->lcnbmp_na, lcn, count) != 0) st = IoFailure();
  if (st != kOk) {
    std::free(newRl);
    return st;
  }
  vol_->free_clusters -= count;
  // 3.-4. The copy, durable before record 0 points at it.
  if (!CopyPieces(*pieces, lcn) || ntfs_device_sync(vol_->dev) != 0) {
    std::free(newRl);
    Unclaim(lcn, count);
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  // 5. The switch: record 0's mapping pairs and, through the same record
  // write, its copy in $MFTMirr. From here on every record read follows
  // the new runlist.
  runlist_element* oldRl = na->rl;
  na->rl = newRl;
  if (ntfs_attr_update_mapping_pairs(na, 0) != 0 || ntfs_inode_sync(mft) != 0) {
    // Record 0 may point either way now; both places stay claimed, and
    // the old runlist, whose clusters still hold every record, is put back.
    std::free(na->rl);
    na->rl = oldRl;
    ntfs_attr_update_mapping_pairs(na, 0);
    ntfs_inode_sync(mft);
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  std::free(oldRl);
  // 6. The new mapping durable before the source can be reused.
  if (ntfs_device_sync(vol_->dev) != 0) return IoFailure();
  // 7. The source is free; a crash before the next barrier leaves it
  // marked in use, nothing worse.
  OwnerMoved(FILE_MFT, *pieces, lcn, count);
  for (const VcnRun& p : *pieces) {
    if (ntfs_bitmap_clear_run(vol_->lcnbmp_na, p.Lcn, p.Length) != 0) return IoFailure();
    vol_->free_clusters += p.Length;
  }
  return kOk;
}

bool NtfsVolumeControl::CopyPieces(const std::vector<VcnRun>& pieces, std::int64_t lcn) {
  // In large chunks.
  const std::uint32_t cs = vol_->cluster_size;
  const std::int64_t chunk = std::max<std::int64_t>(1, kCopyChunkBytes / cs);
  std::int64_t count = 0;
  for (const VcnRun& p : pieces) count += p.Length;
  if (lcn < 0 || static_cast<std::uint64_t>((lcn + count) * cs) > state_->device->SizeBytes()) return false;
  std::int64_t written = 0;
  for (const VcnRun& p : pieces) {
    for (std::int64_t done = 0; done < p.Length;) {
      const std::int64_t n = std::min(chunk, p.Length - done);
      if (!CopyChunk(static_cast<std::uint64_t>((p.Lcn + done) * cs), static_cast<std::uint64_t>((lcn + written) * cs),
                     static_cast<std::uint64_t>(n * cs))) {
        return false;
      }
      done += n;
      written += n;
    }
  }
  return true;
}

bool NtfsVolumeControl::CopyChunk(std::uint64_t from, std::uint64_t to, std::uint64_t bytes) {
  DeviceState& st = *state_;
  NoteWrite(st, to, bytes);
  if (!st.held) {
    if (copyBuffer_.size() < bytes) copyBuffer_.resize(bytes);
    const std::span<std::uint8_t> data(copyBuffer_.data(), static_cast<std::size_t>(bytes));
    return ReadData(st, from, data) == 0 &&
           ntfs_pwrite(vol_->dev, static_cast<s64>(to), static_cast<s64>(bytes), copyBuffer_.data()) ==
               static_cast<s64>(bytes);
  }
  // The source is read straight into the room the write is held in: one
  // copy less than reading it aside and handing that to the write.
  const std::span<std::uint8_t> room = st.held->Hold(to, bytes);
  const bool read = ReadData(st, from, room) == 0;
  // The claimed target is nobody's yet: when the source cannot be read,
  // zeros there harm nothing, and the move is given up.
  if (!read) std::fill(room.begin(), room.end(), std::uint8_t{0});
  if (st.cache) st.cache->Wrote(to, room, true);
  if (!read) return false;
  libntfs::SetDeviceDirty(vol_->dev);
  return !st.held->Full() || WriteOutHeld(st) == 0;
}

NtStatus NtfsVolumeControl::SwitchOwner(const PendingMove& m, bool& wrote) {
  wrote = false;
  InodePtr ni(ntfs_inode_open(vol_, m.Record));
  if (!ni) return kErrInvalidHandle;
  AttrPtr na = OpenStream(ni.get(), m.Folder);
  if (!na || !libntfs::AttrNonResident(na.get())) return kErrInvalidParameter;
  if (ntfs_attr_map_whole_runlist(na.get()) != 0) return kErrFileCorrupt;
  const std::vector<VcnRun> runs = RunsOf(na.get());
  // What was copied must still be what the file holds there.
  const auto pieces = SourcePieces(runs, m.Vcn, m.Count, m.Sparse);
  if (!pieces || *pieces != m.Pieces) return kErrInvalidParameter;
  runlist_element* newRl = ToRunlist(SpliceRuns(runs, m.Vcn, m.Count, m.Lcn));
  if (newRl == nullptr) return kErrNotEnoughMemory;
  runlist_element* oldRl = na->rl;
  na->rl = newRl;
  wrote = true;
  const bool nameDirtyBefore = libntfs::FileNameDirty(ni.get());
  const s64 dataSize = ni->data_size;
  const s64 allocatedSize = ni->allocated_size;
  if (ntfs_attr_update_mapping_pairs(na.get(), 0) != 0) {
    std::free(na->rl);
    na->rl = oldRl;
    ntfs_attr_update_mapping_pairs(na.get(), 0);
    ntfs_inode_sync(ni.get());
    return IoFailure();
  }
  // A move changes where the clusters lie, not the sizes (or times) that
  // the folder's index repeats for the file: its entry stays as it is,
  // which spares a walk down that index and a write of one of its blocks
  // per move.
  if (!nameDirtyBefore && ni->data_size == dataSize && ni->allocated_size == allocatedSize) {
    libntfs::ClearFileNameDirty(ni.get());
  }
  std::free(oldRl);
  na.reset();
  if (ntfs_inode_sync(ni.get()) != 0) return IoFailure();
  return kOk;
}

bool NtfsVolumeControl::RecordPointsAt(const PendingMove& m) {
  InodePtr ni(ntfs_inode_open(vol_, m.Record));
  if (!ni) return false;
  AttrPtr na = OpenStream(ni.get(), m.Folder);
  if (!na || !libntfs::AttrNonResident(na.get()) || ntfs_attr_map_whole_runlist(na.get()) != 0) return false;
  const auto now = SourcePieces(RunsOf(na.get()), m.Vcn, m.Count, m.Sparse);
  return now && !now->empty() && now->front().Lcn == m.Lcn;
}

NtStatus NtfsVolumeControl::CommitPending() {
  if (pending_.empty()) return kOk;
  std::vector<PendingMove> moves;
  moves.swap(pending_);
  pendingRecords_.clear();
  pendingSources_.clear();
  pendingClusters_ = 0;
  auto givenBack = [&](const PendingMove& m) { undone_.push_back({m.Record, m.Vcn, m.Lcn, m.Claimed}); };
  auto keepClaimed = [&](const PendingMove& m) {
    leftInUse_.push_back({m.Lcn, m.Claimed});
    for (const VcnRun& p : m.Pieces) leftInUse_.push_back({p.Lcn, p.Length});
  };
  // 4. Make the copies durable before anything points at them. When that
  // fails nothing points at them yet: every move is given back.
  if (ntfs_device_sync(vol_->dev) != 0) {
    for (const PendingMove& m : moves) {
      Unclaim(m.Lcn, m.Claimed);
      givenBack(m);
    }
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  // 5. Switch the owners: rewrite the mapping pairs.
  NtStatus result = kOk;
  std::vector<bool> switched(moves.size(), false);
  std::vector<bool> uncertain(moves.size(), false);
  for (std::size_t i = 0; i < moves.size(); ++i) {
    bool wrote = false;
    const NtStatus st = SwitchOwner(moves[i], wrote);
    if (st == kOk) {
      switched[i] = true;
      continue;
    }
    if (result == kOk) result = st;
    if (!wrote) continue;
    // A record that was written to may point either way now: the file
    // follows what it says, and both places stay claimed.
    switched[i] = RecordPointsAt(moves[i]);
    uncertain[i] = true;
  }
  // 6. Make the new mappings durable. When that fails the records say the
  // moves are done, but a crash could undo them: the sources stay claimed,
  // which at worst leaves lost clusters for a checker.
  const bool durable = ntfs_device_sync(vol_->dev) == 0;
  if (!durable) result = IoFailure();
  // 7. Free the sources (and the targets of moves whose records were never
  // written). No barrier of its own: a crash before the next one only
  // leaves these clusters marked in use.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const PendingMove& m = moves[i];
    if (!switched[i]) givenBack(m);
    if (uncertain[i] || (!durable && switched[i])) {
      keepClaimed(m);
      if (switched[i]) OwnerMoved(m.Record, m.Pieces, m.Lcn, m.Claimed);
      continue;
    }
    if (!switched[i]) {
      Unclaim(m.Lcn, m.Claimed);
      continue;
    }
    OwnerMoved(m.Record, m.Pieces, m.Lcn, m.Claimed);
    for (const VcnRun& p : m.Pieces) {
      if (ntfs_bitmap_clear_run(vol_->lcnbmp_na, p.Lcn, p.Length) != 0) {
        if (result == kOk) result = IoFailure();
        leftInUse_.push_back({p.Lcn, p.Length});
        continue;
      }
      vol_->free_clusters += p.Length;
    }
  }
  return result;
}

NtStatus NtfsVolumeControl::IoFailure() const {
  return state_->writeError != 0 ? StatusOfWriteError(state_->writeError) : kErrIoDevice;
}

NtStatus NtfsVolumeControl::WriteFault() const {
  std::lock_guard lock(mutex_);
  return state_->writeError != 0 ? StatusOfWriteError(state_->writeError) : kOk;
}

std::vector<UndoneMove> NtfsVolumeControl::TakeUndoneMoves() {
  std::lock_guard lock(mutex_);
  std::vector<UndoneMove> out;
  out.swap(undone_);
  return out;
}

std::vector<ClusterRange> NtfsVolumeControl::ClustersLeftInUse() const {
  std::lock_guard lock(mutex_);
  return leftInUse_;
}

NtStatus NtfsVolumeControl::SetCompression(NtFile& file, std::uint16_t format) {
  std::lock_guard lock(mutex_);
  if (format != 0) return kErrNotSupported;
  InodePtr ni(ntfs_inode_open(vol_, file.RecordNumber()));
  if (!ni) return kErrInvalidHandle;
  AttrPtr na = OpenStream(ni.get(), file.IsFolder());
  if (!na) return kOk;  // nothing stored, nothing compressed
  const std::uint16_t dataFlags = le16_to_cpu(na->data_flags);
  // Decompressing in place is not offered; an uncompressed stream already
  // is what was asked for.
  return (dataFlags & le16_to_cpu(ATTR_COMPRESSION_MASK)) != 0 ? kErrNotSupported : kOk;
}

NtStatus NtfsVolumeControl::ReadSectors(std::uint64_t firstSector, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  const std::uint64_t offset = firstSector * vol_->sector_size;
  if (out.size() % vol_->sector_size != 0) return kErrInvalidParameter;
  if (NtStatus st = CommitPending(); st != kOk) return st;
  if (offset + out.size() > state_->device->SizeBytes() || offset / vol_->sector_size != firstSector) {
    return kErrInvalidParameter;
  }
  return ReadVolume(*state_, offset, out) == 0 ? kOk : kErrIoDevice;
}

NtStatus NtfsVolumeControl::Flush() {
  std::lock_guard lock(mutex_);
  if (!writable_) return kOk;
  const NtStatus committed = CommitPending();
  if (ntfs_device_sync(vol_->dev) != 0) return IoFailure();
  if (committed != kOk) return committed;
  return state_->writeError != 0 ? IoFailure() : kOk;
}

}  // namespace zarnix::platform::ntctl
