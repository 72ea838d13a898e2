// The NT control operations over an NTFS image: the mount and its checks,
// the record views, the queries (volume data, file records, the volume
// bitmap, opening files, retrieval pointers) and the calls that report or
// finish the moves. A move's own steps are in NtfsMoveClaimCopy.cpp,
// NtfsMoveCommit.cpp and NtfsMftMove.cpp; the device under the mount in
// NtfsMountDevice.cpp.
#include "platform/ntctl/NtfsVolumeControl.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/MftZone.h"
#include "platform/ntctl/NtfsMountDevice.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/RunSplice.h"
#include "platform/ntctl/UpdateSequence.h"
#include "platform/text/Utf16.h"
#include "platform/ondisk/NtfsBootLayout.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::platform::ntctl {

namespace rec = ondisk::ntfs::record;

namespace {

// The handle given out by OpenFile and OpenFileById. The folder flag is fixed at open, and
// GetRetrievalPointers checks it against the record's view.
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

// Passed through ntfs_readdir's opaque pointer to MatchName. It carries the wanted UTF-16 name,
// the volume for its upcase table, and the result.
struct LookupState {
  const ntfs_volume* vol = nullptr;
  std::u16string wanted;
  MFT_REF found = 0;
  bool hit = false;
};

// The readdir callback compares names case-insensitively through the volume's upcase table. The
// name type is ignored, so a name from any namespace can match, and the first match ends the walk.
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
  // The signature is checked on the raw device before the library sees anything. A device shorter
  // than one sector, or a failed read, is refused the same way.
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
    // The cache hands each block it loads, with its offset, to the held buffer's Overlay.
    state->cache->SetLoadHook([held = state->held.get()](std::uint64_t offset, std::span<std::uint8_t> bytes) {
      held->Overlay(offset, bytes);
    });
  }
  // From here on, an early return releases state, which the unique_ptr still owns.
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
  // errno is cleared so the library's reason can be read right after the failure. EPERM maps to
  // hibernated, EOPNOTSUPP or EBUSY to unclean, and anything else to corrupt.
  errno = 0;
  ntfs_volume* vol = ntfs_device_mount(dev, flags);
  if (vol == nullptr) {
    const int err = errno;
    // No volume took ownership of the device, so it is freed here.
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
  // A dirty volume can still be mounted for reading; only a writable mount is refused.
  if (writable && (le16_to_cpu(vol->flags) & le16_to_cpu(VOLUME_IS_DIRTY)) != 0) {
    ntfs_umount(vol, FALSE);
    return {kErrVolumeDirty, "The volume " + device.Describe() + kNotCleanlyUnmounted};
  }
  // The cluster limit applies to read-only mounts too.
  if (vol->nr_clusters > std::numeric_limits<std::int32_t>::max()) {
    ntfs_umount(vol, FALSE);
    return {kErrNotSupported, "The volume " + device.Describe() + " has more clusters than can be handled."};
  }
  return std::unique_ptr<NtfsVolumeControl>(new NtfsVolumeControl(std::move(state), vol, writable));
}

NtfsVolumeControl::NtfsVolumeControl(std::unique_ptr<DeviceState> state, _ntfs_volume* vol,
                                     bool writable)
    : state_(std::move(state)), vol_(vol), writable_(writable) {
  // The MFT's place is taken at construction, so the first ViewOf already has it.
  RememberMftPlace();
}

void NtfsVolumeControl::RememberMftPlace() {
  DeviceState& s = *state_;
  s.mftBytes.clear();
  // Without the MFT's place no record write can be told from another, so
  // no view is kept at all.
  s.mftPlaceKnown = vol_->mft_na != nullptr && ntfs_attr_map_whole_runlist(vol_->mft_na) == 0;
  // Bumping mftWrites makes ViewOf drop every view it holds.
  ++s.mftWrites;  // whatever was learnt before may be stale
  // The size is recorded even when mapping fails, so ViewOf retries only once the MFT's size
  // changes.
  mftBytesFor_ = vol_->mft_na != nullptr ? vol_->mft_na->allocated_size : -1;
  if (!s.mftPlaceKnown) return;
  const std::uint64_t cs = vol_->cluster_size;
  for (const VcnRun& r : RunsOf(vol_->mft_na)) {
    // Each allocated run becomes a byte range, and holes are skipped. Example: with 4096-byte
    // clusters, Lcn 10 with Length 2 gives [40960, 49152).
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
  // Any MFT write since the views were stored empties the cache.
  if (s.mftWrites != viewsAtMftWrite_) {
    views_.clear();
    viewsAtMftWrite_ = s.mftWrites;
  }
  if (auto it = views_.find(record); it != views_.end()) return &it->second;
  recordBytes_.resize(vol_->mft_record_size);
  auto* m = reinterpret_cast<MFT_RECORD*>(recordBytes_.data());
  std::optional<RecordView> v;
  // The byte path is tried first. The library path is used when the record cannot be read or the
  // byte path declines.
  if (ntfs_mft_record_read(vol_, static_cast<MFT_REF>(record), m) == 0) v = RecordViewFromBytes(vol_, record, m);
  if (!v) v = RecordViewFromLibrary(vol_, record);
  // Reading a record writes nothing; should the library ever do so, what
  // was read is not kept.
  if (!v || s.mftWrites != viewsAtMftWrite_) return nullptr;
  // At kMaxViews the whole cache is emptied, not one entry. The returned pointer stays valid until
  // views_ is next cleared.
  if (views_.size() >= kMaxViews) views_.clear();
  return &views_.emplace(record, std::move(*v)).first->second;
}

NtfsVolumeControl::~NtfsVolumeControl() {
  if (vol_ == nullptr) return;
  // Waiting moves are committed before the unmount, so their switches and frees reach the device.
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
  // Waiting moves are finished first, so the free count and zone reflect their switched runs.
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
  // Counting stops at nr_clusters, so padding bits in the last byte are not counted.
  for (std::int64_t c = 0; c < vol_->nr_clusters; ++c) {
    used += (bits[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1;
  }
  out.FreeClusters = vol_->nr_clusters - used;
  out.BytesPerSector = vol_->sector_size;
  out.BytesPerCluster = vol_->cluster_size;
  out.BytesPerFileRecordSegment = vol_->mft_record_size;
  // This is integer division, so it is 0 when a record is smaller than a cluster, as with
  // 1024-byte records and 4096-byte clusters.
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
  // Only records within the MFT's initialized size can be asked for.
  const auto records = static_cast<std::uint64_t>(vol_->mft_na->initialized_size) / size;
  if (recordNumber >= records) return kErrInvalidParameter;
  // Like the file system, hand back the nearest record at or below the one
  // asked for that is in use; callers compare the number returned.
  std::uint64_t r = recordNumber;
  // The walk goes down $MFT's bitmap one bit at a time. Example: asking for 10, with 10 and 9
  // unused and 8 in use, returns 8. If it reaches an unused record 0, the result is
  // kErrInvalidParameter.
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
  // A record whose update sequence fails, or without the FILE signature, is refused, and the
  // buffer is emptied.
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
  // The start is rounded down to a multiple of 8 so that output bytes line up with $Bitmap's
  // bytes. Example: 13 becomes 8, and BitmapSize is nr_clusters less 8.
  const std::int64_t start = startingLcn & ~std::int64_t{7};
  result.StartingLcn = start;
  result.BitmapSize = vol_->nr_clusters - start;
  const auto needed = static_cast<std::size_t>((result.BitmapSize + 7) / 8);
  // A caller buffer shorter than needed is filled as far as it goes, and the result is
  // kErrMoreData.
  const std::size_t n = std::min(needed, out.size());
  if (n > 0 && ntfs_attr_pread(vol_->lcnbmp_na, start / 8, static_cast<s64>(n), out.data()) !=
                   static_cast<s64>(n)) {
    return kErrIoDevice;
  }
  // Sources of moves waiting for their switch are free as far as any caller
  // can tell: a move onto them finishes the waiting moves first.
  const std::int64_t limit = start + static_cast<std::int64_t>(n) * 8;
  // The map is keyed by first cluster. Stepping back one entry catches a source that begins before
  // start but reaches into the range.
  auto it = pendingSources_.upper_bound(start);
  if (it != pendingSources_.begin()) --it;
  for (; it != pendingSources_.end() && it->first < limit; ++it) {
    const std::int64_t from = std::max(it->first, start);
    const std::int64_t to = std::min(it->first + it->second.Count, limit);
    for (std::int64_t c = from; c < to; ++c) {
      // Cluster c is bit (c - start) % 8 of byte (c - start) / 8.
      out[static_cast<std::size_t>((c - start) / 8)] &= static_cast<std::uint8_t>(~(1u << ((c - start) % 8)));
    }
  }
  // Unless a waiting move onto them has taken them already.
  auto taken = takenSources_.upper_bound(start);
  if (taken != takenSources_.begin()) --taken;
  for (; taken != takenSources_.end() && taken->first < limit; ++taken) {
    const std::int64_t from = std::max(taken->first, start);
    const std::int64_t to = std::min(taken->first + taken->second, limit);
    for (std::int64_t c = from; c < to; ++c) {
      out[static_cast<std::size_t>((c - start) / 8)] |= static_cast<std::uint8_t>(1u << ((c - start) % 8));
    }
  }
  result.BytesCopied = n;
  return n < needed ? kErrMoreData : kOk;
}

NtStatus NtfsVolumeControl::OpenFile(std::string_view path, std::uint32_t /*access*/,
                                     std::unique_ptr<NtFile>& out) {
  std::lock_guard lock(mutex_);
  // The walk starts at the root. Either slash separates components, and repeated separators are
  // skipped, so an empty path opens the root as a folder.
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
    // A component after a file, or a "." or ".." component, gives kErrPathNotFound.
    if (!folder || part == "." || part == "..") return kErrPathNotFound;
    LookupState st;
    st.vol = vol_;
    // Names longer than 255 UTF-16 units are refused before any lookup.
    if (!Utf8ToUtf16(part, st.wanted) || st.wanted.size() > 255) return kErrInvalidParameter;
    InodePtr dir(ntfs_inode_open(vol_, current));
    if (!dir) return kErrPathNotFound;
    // The folder's index finds a name spelt as stored in a few block reads;
    // only a name spelt otherwise needs the walk over every entry.
    const u64 exact = ntfs_inode_lookup_by_name(dir.get(), reinterpret_cast<const ntfschar*>(st.wanted.data()),
                                                static_cast<int>(st.wanted.size()));
    // -1 means the exact-spelling lookup found nothing.
    if (exact != static_cast<u64>(-1)) {
      st.found = exact;
      st.hit = true;
    } else {
      s64 readPos = 0;
      // A nonzero result from the walk still counts as found once the callback has set hit.
      if (ntfs_readdir(dir.get(), &readPos, &st, MatchName) != 0 && !st.hit) return kErrIoDevice;
    }
    // A missing middle component gives kErrPathNotFound; a missing last component gives
    // kErrFileNotFound.
    if (!st.hit) return pos < path.size() ? kErrPathNotFound : kErrFileNotFound;
    // MREF keeps only the record number for the next open.
    current = MREF(st.found);
    InodePtr ni(ntfs_inode_open(vol_, current));
    if (!ni) return kErrFileNotFound;
    // The folder flag decides whether a further component is allowed, and is the flag the handle
    // gets.
    folder = (le16_to_cpu(ni->mrec->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
  }
  out = std::make_unique<NtfsFile>(std::string(path), current, folder);
  return kOk;
}

NtStatus NtfsVolumeControl::OpenFileById(std::uint64_t recordNumber, std::uint32_t /*access*/,
                                         std::unique_ptr<NtFile>& out) {
  std::lock_guard lock(mutex_);
  bool folder = false;
  // A stored view spares opening the inode; without one, the inode decides.
  if (const RecordView* view = ViewOf(recordNumber)) {
    folder = view->Folder;
  } else {
    InodePtr ni(ntfs_inode_open(vol_, recordNumber));
    if (!ni) return kErrFileNotFound;
    folder = (le16_to_cpu(ni->mrec->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
  }
  // A handle opened by number gets "#" and the number as its path.
  out = std::make_unique<NtfsFile>("#" + std::to_string(recordNumber), recordNumber, folder);
  return kOk;
}

NtStatus NtfsVolumeControl::GetRetrievalPointers(NtFile& file, std::int64_t startingVcn,
                                                 std::size_t maxExtents, RetrievalPointers& out) {
  std::lock_guard lock(mutex_);
  out = {};
  out.StartingVcn = startingVcn;
  if (startingVcn < 0) return kErrInvalidParameter;
  // A count of 0 asks only whether the record has waiting moves. Committing them first makes the
  // runs below the switched ones.
  if (TouchesPending(file.RecordNumber(), 0, 0)) {
    if (NtStatus st = CommitPending(); st != kOk) return st;
  }
  std::vector<VcnRun> read;
  const std::vector<VcnRun>* found = &read;
  const RecordView* view = ViewOf(file.RecordNumber());
  // The view is used only when its folder flag agrees with the handle's. Otherwise the stream the
  // handle names is opened through the library.
  if (view != nullptr && view->Folder == file.IsFolder()) {
    // A missing or resident stream has no clusters to report, and gives kErrHandleEof.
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
  // The end is the last run's end. A startingVcn at or past it gives kErrHandleEof.
  const std::int64_t end = runs.empty() ? 0 : runs.back().Vcn + runs.back().Length;
  if (startingVcn >= end) return kErrHandleEof;
  for (const VcnRun& r : runs) {
    if (r.Vcn + r.Length <= startingVcn) continue;
    // Extents already returned stay in out when the limit cuts the list short.
    if (out.Extents.size() >= maxExtents) return kErrMoreData;
    const std::int64_t skip = std::max<std::int64_t>(0, startingVcn - r.Vcn);
    // Each extent holds the VCN after the run and its LCN. The first overlapping run's LCN is
    // advanced by skip. Example: Vcn 4, Lcn 100, Length 8 at startingVcn 6 gives {12, 102}.
    out.Extents.push_back({r.Vcn + r.Length, r.Lcn < 0 ? kSparseLcn : r.Lcn + skip});
  }
  return kOk;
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
  // Swapping hands over the list and leaves undone_ empty for later failures.
  out.swap(undone_);
  return out;
}

std::vector<ClusterRange> NtfsVolumeControl::ClustersLeftInUse() const {
  std::lock_guard lock(mutex_);
  return leftInUse_;
}

NtStatus NtfsVolumeControl::SetCompression(NtFile& file, std::uint16_t format) {
  std::lock_guard lock(mutex_);
  // Only format 0 is accepted; any other compression request is refused.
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
  // Dividing the offset back by the sector size catches a firstSector whose multiplication
  // overflowed.
  if (offset + out.size() > state_->device->SizeBytes() || offset / vol_->sector_size != firstSector) {
    return kErrInvalidParameter;
  }
  return ReadVolume(*state_, offset, out) == 0 ? kOk : kErrIoDevice;
}

NtStatus NtfsVolumeControl::Flush() {
  std::lock_guard lock(mutex_);
  if (!writable_) return kOk;
  const NtStatus committed = CommitPending();
  // The device is synced even when the commit failed. A sync failure is reported before the
  // commit's status.
  if (ntfs_device_sync(vol_->dev) != 0) return IoFailure();
  if (committed != kOk) return committed;
  return state_->writeError != 0 ? IoFailure() : kOk;
}

}  // namespace zarnix::platform::ntctl
