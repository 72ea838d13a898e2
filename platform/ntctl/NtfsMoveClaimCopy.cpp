// The first steps of a move of a file's clusters: the target checked free
// in $Bitmap on disk and against every record's claims, then claimed, then
// the data copied there. The move then waits in the group that
// NtfsMoveCommit.cpp switches and frees.
#include <algorithm>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/NtfsMountDevice.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/ntctl/RunSplice.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::platform::ntctl {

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
  return Overlaps(lcn, count, it->first, it->second.Count);
}

NtStatus NtfsVolumeControl::SplitTarget(std::int64_t lcn, std::int64_t count, int& level,
                                        std::vector<ClusterRange>& taken, std::vector<ClusterRange>& fresh) const {
  level = 0;
  taken.clear();
  fresh.clear();
  const std::int64_t end = lcn + count;
  // Sources are disjoint and so are the taken ranges: the walk starts at
  // the last one beginning at or before the target.
  auto it = pendingSources_.upper_bound(lcn);
  if (it != pendingSources_.begin()) --it;
  std::int64_t at = lcn;
  for (; it != pendingSources_.end() && it->first < end; ++it) {
    const std::int64_t from = std::max(it->first, lcn);
    const std::int64_t to = std::min(it->first + it->second.Count, end);
    if (from >= to) continue;
    auto t = takenSources_.lower_bound(to);
    if (t != takenSources_.begin() && Overlaps(from, to - from, std::prev(t)->first, std::prev(t)->second)) {
      return kErrAccessDenied;
    }
    if (from > at) fresh.push_back({at, from - at});
    taken.push_back({from, to - from});
    level = std::max(level, it->second.Level + 1);
    at = to;
  }
  if (at < end) fresh.push_back({at, end - at});
  return kOk;
}

bool NtfsVolumeControl::ReadPieces(const std::vector<VcnRun>& pieces, std::vector<std::uint8_t>& data) {
  const std::uint64_t cs = vol_->cluster_size;
  std::uint64_t total = 0;
  for (const VcnRun& p : pieces) total += static_cast<std::uint64_t>(p.Length) * cs;
  data.resize(static_cast<std::size_t>(total));
  std::uint64_t at = 0;
  for (const VcnRun& p : pieces) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(p.Length) * cs;
    const std::span<std::uint8_t> room(data.data() + at, static_cast<std::size_t>(bytes));
    if (ReadData(*state_, static_cast<std::uint64_t>(p.Lcn) * cs, room) != 0) return false;
    at += bytes;
  }
  return true;
}

bool NtfsVolumeControl::WriteKept(std::int64_t lcn, std::span<const std::uint8_t> data) {
  DeviceState& st = *state_;
  const std::uint64_t to = static_cast<std::uint64_t>(lcn) * vol_->cluster_size;
  if (to + data.size() > st.device->SizeBytes()) return false;
  NoteWrite(st, to, data.size());
  if (!st.held) {
    return ntfs_pwrite(vol_->dev, static_cast<s64>(to), static_cast<s64>(data.size()), data.data()) ==
           static_cast<s64>(data.size());
  }
  const std::span<std::uint8_t> room = st.held->Hold(to, data.size());
  std::copy(data.begin(), data.end(), room.begin());
  if (st.cache) st.cache->Wrote(to, room, true);
  libntfs::SetDeviceDirty(vol_->dev);
  return !st.held->Full() || WriteOutHeld(st) == 0;
}

void NtfsVolumeControl::UnclaimOwn(const PendingMove& m) {
  std::int64_t at = m.Lcn;
  const std::int64_t end = m.Lcn + m.Claimed;
  // Taken ranges lie in the target in ascending order.
  for (const ClusterRange& t : m.Taken) {
    if (t.Lcn > at) Unclaim(at, t.Lcn - at);
    leftInUse_.push_back(t);
    at = t.Lcn + t.Count;
  }
  if (at < end) Unclaim(at, end - at);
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
  // A file already waiting for its switch needs the waiting moves finished
  // first: its runs are about to change.
  if (pendingRecords_.contains(record)) {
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
  // 1. The target must be free in $Bitmap on disk, not merely in a caller's
  // copy, or the source of a waiting move that no other move has taken.
  int level = 0;
  std::vector<ClusterRange> taken, fresh;
  if (NtStatus st = SplitTarget(lcn, allocated, level, taken, fresh); st != kOk) return st;
  for (const ClusterRange& f : fresh) {
    if (NtStatus st = TargetIsFree(f.Lcn, f.Count); st != kOk) return st;
  }
  if (NtStatus st = CheckOwners(record, *pieces, fresh.empty() ? lcn : fresh.front().Lcn,
                                fresh.empty() ? 0 : fresh.front().Count);
      st != kOk) {
    return st;
  }
  for (std::size_t i = 1; i < fresh.size(); ++i) {
    if (NtStatus st = CheckOwners(record, {}, fresh[i].Lcn, fresh[i].Count); st != kOk) return st;
  }
  // 2. Claim it, so nothing else can be allocated there (what it takes of
  // waiting sources is marked in use already).
  auto unclaimFresh = [&](std::size_t upTo) {
    for (std::size_t i = 0; i < upTo; ++i) Unclaim(fresh[i].Lcn, fresh[i].Count);
  };
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (ntfs_bitmap_set_run(vol_->lcnbmp_na, fresh[i].Lcn, fresh[i].Count) != 0) {
      unclaimFresh(i);
      return IoFailure();
    }
    vol_->free_clusters -= fresh[i].Count;
  }
  // 3. Copy the data, or keep it until the moves it follows are durable.
  std::vector<std::uint8_t> kept;
  if (level == 0 ? !CopyPieces(*pieces, lcn) : !ReadPieces(*pieces, kept)) {
    unclaimFresh(fresh.size());
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  // The rest waits, so that one barrier makes the copies of several moves
  // durable and one more their switches: nothing points at a copy before
  // it is durable, and no source is freed before its switch is.
  ++pendingRecords_[record];
  for (const VcnRun& p : *pieces) pendingSources_[p.Lcn] = {p.Length, level};
  for (const ClusterRange& t : taken) takenSources_[t.Lcn] = t.Count;
  pending_.push_back({record, folder, vcn, lcn, count, allocated, sparse, std::move(*pieces), level, std::move(taken),
                      std::move(kept)});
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

}  // namespace zarnix::platform::ntctl
