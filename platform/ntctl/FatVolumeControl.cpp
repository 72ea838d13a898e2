#include "platform/ntctl/FatVolumeControl.h"

#include <algorithm>

#include "platform/MoveGroupBound.h"
#include "platform/files/fat/FatDirectory.h"
#include "platform/ondisk/LittleEndian.h"

namespace zarnix::platform::ntctl {

using files::fat::FatDirectory;
using files::fat::FatWidth;

namespace {

// Where a file's directory entry lives: its folder (first cluster, 0 = root)
// and the slot of its short entry.
class FatFile final : public NtFile {
 public:
  FatFile(std::string path, std::uint32_t folderCluster, std::size_t slot, bool folder, bool root)
      : path_(std::move(path)), folderCluster_(folderCluster), slot_(slot), folder_(folder), root_(root) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t RecordNumber() const override { return 0; }
  bool IsFolder() const override { return folder_; }
  std::uint32_t FolderCluster() const { return folderCluster_; }
  std::size_t Slot() const { return slot_; }
  bool IsRoot() const { return root_; }

 private:
  std::string path_;
  std::uint32_t folderCluster_;
  std::size_t slot_;
  bool folder_;
  bool root_;
};

std::uint32_t EntryCluster(std::span<const std::uint8_t> slot, FatWidth width) {
  const std::uint32_t lo = ondisk::LoadLe<std::uint16_t>(slot.data() + 26);
  const std::uint32_t hi = width == FatWidth::Fat32 ? ondisk::LoadLe<std::uint16_t>(slot.data() + 20) : 0u;
  return (hi << 16) | lo;
}

// Sets the first cluster of the "." or ".." entry at the start of a
// folder's first cluster from `from` to `to`; false when the slot is not
// that entry or names another cluster.
bool SetDotEntry(std::span<std::uint8_t> cluster, std::string_view name, std::uint32_t from, std::uint32_t to,
                 FatWidth width) {
  const std::size_t at = name == ".          " ? 0 : files::fat::kSlotSize;
  if (cluster.size() < at + files::fat::kSlotSize) return false;
  std::span<std::uint8_t> slot = cluster.subspan(at, files::fat::kSlotSize);
  if (!std::equal(name.begin(), name.end(), slot.begin()) || (slot[11] & files::kAttrDirectory) == 0) return false;
  if (EntryCluster(slot, width) != from) return false;
  ondisk::StoreLe<std::uint16_t>(slot.data() + 26, static_cast<std::uint16_t>(to & 0xFFFF));
  if (width == FatWidth::Fat32) ondisk::StoreLe<std::uint16_t>(slot.data() + 20, static_cast<std::uint16_t>(to >> 16));
  return true;
}

// The largest piece of a move copied with one read and one write.
constexpr std::uint32_t kCopyBytes = 1u << 20;
// A group of moves shares one barrier; its copies wait in the page cache
// until then, so it is bounded in count and in the bytes it claims.
constexpr std::uint32_t kGroupMoves = 256;
constexpr auto kGroupBytes = static_cast<std::uint64_t>(kMoveGroupBytes);
// The names kept at once, over all folders (a few hundred bytes each).
constexpr std::size_t kNamesKept = 1u << 16;

NtStatus FromErrno(int e) {
  switch (e) {
    case 0: return kOk;
    case ENOENT: return kErrFileNotFound;
    case ENOSPC: return kErrDiskFull;
    case EROFS: return kErrWriteProtect;
    case EINVAL: return kErrInvalidParameter;
    default: return kErrIoDevice;
  }
}

}  // namespace

MountResult<FatVolumeControl> FatVolumeControl::Mount(BlockDevice& device, bool writable) {
  auto v = std::unique_ptr<FatVolumeControl>(new FatVolumeControl(device, writable));
  auto geometry = files::fat::ReadFatGeometry(device);
  if (!geometry) {
    return {kErrFileCorrupt,
            "The volume " + device.Describe() + " is not a usable FAT volume: " + geometry.error().message};
  }
  v->geo_ = *geometry;
  v->heldSource_ = FatMoveSources(v->geo_.clusterCount);
  v->waitingSource_ = FatMoveSources(v->geo_.clusterCount);
  v->group_.SetGeometry(v->geo_);
  if (writable && !device.IsWritable()) {
    return {kErrWriteProtect, "The volume " + device.Describe() + " is open for reading only."};
  }
  if (const int e = v->fat_.Load(device, v->geo_); e != 0) {
    return {FromErrno(e), "The allocation table of " + device.Describe() + " cannot be read."};
  }
  return v;
}

FatVolumeControl::~FatVolumeControl() {
  // The last move's source is still allocated until a barrier has made its
  // switch durable; a caller that closes without flushing must not leave it
  // lost. Nothing more is written after a write fault.
  if (writable_ && noting_.FirstError() == 0) {
    std::lock_guard lock(mutex_);
    (void)EndGroup();
  }
  if (writable_ && noting_.FirstError() == 0) Flush();
}

std::string FatVolumeControl::FileSystemName() const {
  switch (geo_.width) {
    case FatWidth::Fat32: return "FAT32";
    case FatWidth::Fat16: return "FAT16";
    default: return "FAT12";
  }
}

NtStatus FatVolumeControl::GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                                           VolumeBitmapResult& result) {
  std::lock_guard lock(mutex_);
  result = {};
  const std::int64_t total = geo_.clusterCount;
  if (startingLcn < 0 || startingLcn >= total) return kErrInvalidParameter;
  const std::int64_t start = startingLcn & ~std::int64_t{7};
  result.StartingLcn = start;
  result.BitmapSize = total - start;
  const auto needed = static_cast<std::size_t>((result.BitmapSize + 7) / 8);
  const std::size_t n = std::min(needed, out.size());
  // The table keeps one bit per cluster beside it, numbered as here.
  const std::span<const std::uint8_t> bits = fat_.UsedBits();
  std::copy_n(bits.begin() + static_cast<std::ptrdiff_t>(start / 8), n, out.begin());
  // A source waiting for its barrier is as good as free to the caller:
  // moving onto it settles it first. The engine asks for the bitmap after
  // every move while thousands of source clusters wait.
  const std::size_t firstByte = static_cast<std::size_t>(start / 8);
  for (const FatMoveSources* sources : {&heldSource_, &waitingSource_}) {
    if (sources->Empty()) continue;
    const std::span<const std::uint8_t> waiting = sources->Bits(firstByte);
    const std::size_t m = std::min(n, waiting.size());
    for (std::size_t k = 0; k < m; ++k) out[k] &= static_cast<std::uint8_t>(~waiting[k]);
  }
  result.BytesCopied = n;
  return n < needed ? kErrMoreData : kOk;
}

NtStatus FatVolumeControl::OpenFile(std::string_view path, std::uint32_t, std::unique_ptr<NtFile>& out) {
  std::lock_guard lock(mutex_);
  std::uint32_t folder = 0;  // root
  std::size_t pos = 0;
  bool isFolder = true;
  bool found = false;
  std::size_t slot = 0;
  std::uint32_t parent = 0;
  // Every step descends one level; a folder chain of a FAT volume cannot
  // nest deeper than its clusters, so bound the walk by that too.
  for (std::uint32_t depth = 0; pos < path.size() && depth <= geo_.clusterCount + 1; ++depth) {
    while (pos < path.size() && (path[pos] == '\\' || path[pos] == '/')) ++pos;
    if (pos >= path.size()) break;
    std::size_t end = pos;
    while (end < path.size() && path[end] != '\\' && path[end] != '/') ++end;
    const std::string_view part = path.substr(pos, end - pos);
    pos = end;
    if (!isFolder || part == "." || part == "..") return kErrPathNotFound;
    std::vector<std::uint8_t> entry;
    if (NtStatus st = FindEntry(folder, part, slot, entry); st != kOk) {
      if (st != kErrFileNotFound) return st;
      return pos < path.size() ? kErrPathNotFound : kErrFileNotFound;
    }
    parent = folder;
    isFolder = (entry[11] & files::kAttrDirectory) != 0;
    folder = EntryCluster(entry, geo_.width);
    found = true;
    if (isFolder && folder == 0) return kErrFileCorrupt;  // a folder without clusters
  }
  out = std::make_unique<FatFile>(std::string(path), parent, slot, isFolder, !found);
  return kOk;
}

NtStatus FatVolumeControl::FindEntry(std::uint32_t folder, std::string_view name, std::size_t& slot,
                                     std::vector<std::uint8_t>& entry) {
  FatFolderSlots slots;
  if (const int e = slots.Locate(geo_, fat_, folder); e != 0) return FromErrno(e);
  // The names seen last time, if the entry's slots still say so; otherwise
  // the folder is read again (another program may have renamed, deleted
  // or created files in it since).
  std::vector<std::uint8_t> now;
  auto check = [&](const FatFolderNames& names, const FatFolderNames::Entry& e) -> bool {
    const std::size_t count = e.ShortSlot - e.FirstSlot + 1;
    now.assign(count * files::fat::kSlotSize, 0);
    return slots.Read(device_, e.FirstSlot, count, now) == 0 && names.NameBytesMatch(e, now);
  };
  auto hit = [&](const FatFolderNames::Entry& e) {
    slot = e.ShortSlot;
    entry.assign(now.end() - static_cast<std::ptrdiff_t>(files::fat::kSlotSize), now.end());
    return kOk;
  };
  if (auto it = names_.find(folder); it != names_.end()) {
    it->second.LastUse = ++namesClock_;
    const FatFolderNames& names = it->second.Names;
    if (const FatFolderNames::Entry* e = names.Find(name); e != nullptr && check(names, *e)) return hit(*e);
  }
  FatDirectory dir;
  if (const int e = dir.Load(device_, geo_, fat_, folder); e != 0) return FromErrno(e);
  ForgetNames(folder);
  MakeRoomForNames(dir.Items().size());
  NamedFolder& named = names_[folder];
  named.LastUse = ++namesClock_;
  if (named.Names.Build(dir)) {
    namedEntries_ += named.Names.EntryCount();
    if (const FatFolderNames::Entry* e = named.Names.Find(name); e != nullptr && check(named.Names, *e)) return hit(*e);
  } else {
    names_.erase(folder);
  }
  // A name that is not valid text, or a folder holding one, is looked up
  // entry by entry.
  const int i = dir.Find(name);
  if (i < 0) return kErrFileNotFound;
  const files::fat::DirItem& item = dir.Items()[static_cast<std::size_t>(i)];
  slot = item.shortSlot;
  const std::span<const std::uint8_t> bytes = dir.Slot(slot);
  entry.assign(bytes.begin(), bytes.end());
  return kOk;
}

void FatVolumeControl::ForgetNames(std::uint32_t folder) {
  const auto it = names_.find(folder);
  if (it == names_.end()) return;
  namedEntries_ -= std::min(namedEntries_, it->second.Names.EntryCount());
  names_.erase(it);
}

void FatVolumeControl::MakeRoomForNames(std::size_t entries) {
  while (!names_.empty() && namedEntries_ + entries > kNamesKept) {
    auto oldest = names_.begin();
    for (auto it = names_.begin(); it != names_.end(); ++it) {
      if (it->second.LastUse < oldest->second.LastUse) oldest = it;
    }
    ForgetNames(oldest->first);
  }
}

NtStatus FatVolumeControl::CurrentChain(NtFile& file, std::vector<std::uint32_t>& chain,
                                        std::vector<std::uint32_t>* folderClusters, EntryRead* entry) {
  auto* f = dynamic_cast<FatFile*>(&file);
  if (f == nullptr) return kErrInvalidHandle;
  chain.clear();
  EntryRead local;
  EntryRead& read = entry != nullptr ? *entry : local;
  read.Read = false;
  std::uint32_t first = 0;
  if (f->IsRoot()) {
    if (geo_.width != FatWidth::Fat32) return kErrHandleEof;  // the fixed root has no clusters
    first = geo_.rootCluster;
  } else {
    FatFolderSlots& slots = read.Slots;
    if (const int e = slots.Locate(geo_, fat_, f->FolderCluster()); e != 0) return FromErrno(e);
    if (f->Slot() >= slots.SlotCount()) return kErrInvalidHandle;
    // The entry is found through the folder's links up to the cluster
    // holding it; the rest of the folder's chain has no bearing on it.
    if (folderClusters != nullptr && !slots.Clusters().empty()) {
      const std::size_t holding = f->Slot() * files::fat::kSlotSize / geo_.bytesPerCluster;
      const auto links = slots.Clusters().begin() + static_cast<std::ptrdiff_t>(holding);
      folderClusters->insert(folderClusters->end(), slots.Clusters().begin(), links);
    }
    if (const int e = slots.Read(device_, f->Slot(), 1, read.Bytes); e != 0) return FromErrno(e);
    read.Read = true;
    first = EntryCluster(read.Bytes, geo_.width);
  }
  if (first == 0) return kErrHandleEof;
  if (!geo_.ValidCluster(first)) return kErrFileCorrupt;
  if (const int e = fat_.Chain(first, chain); e != 0) return kErrFileCorrupt;
  return chain.empty() ? kErrHandleEof : kOk;
}

NtStatus FatVolumeControl::CheckedChain(NtFile& file, std::vector<std::uint32_t>& chain,
                                        std::span<const std::uint32_t> alsoWatched, EntryRead* entry) {
  // An open group checks what it writes when it ends (FatWriteGroup.h).
  if (group_.IsOpen()) return CurrentChain(file, chain, nullptr, entry);
  std::vector<std::uint32_t> watched;
  NtStatus st = CurrentChain(file, chain, &watched, entry);
  // A chain that ends early, loops or breaks may be this copy's fault:
  // decide on the volume's table.
  watched.insert(watched.end(), chain.begin(), chain.end());
  watched.insert(watched.end(), alsoWatched.begin(), alsoWatched.end());
  bool same = false;
  if (st == kOk || st == kErrHandleEof) {
    if (const int e = fat_.EntriesMatch(device_, watched, same); e != 0) return FromErrno(e);
  }
  if (same) return st;
  ++othersSeen_;
  if (const int e = fat_.Load(device_, geo_); e != 0) return FromErrno(e);
  return CurrentChain(file, chain, nullptr, entry);
}

NtStatus FatVolumeControl::ReloadIfOthersWrote() {
  if (fat_.Dirty()) {
    ++ownChanges_;
    if (fat_.Flush(device_) != 0) return IoFailure();
    unsynced_ = true;
  }
  // An open group checks what it writes when it ends (FatWriteGroup.h).
  if (group_.IsOpen()) return kOk;
  bool same = false;
  if (const int e = fat_.Matches(device_, same); e != 0) return FromErrno(e);
  if (same) return kOk;
  ++othersSeen_;
  return fat_.Load(device_, geo_) == 0 ? kOk : kErrIoDevice;
}

NtStatus FatVolumeControl::GetRetrievalPointers(NtFile& file, std::int64_t startingVcn, std::size_t maxExtents,
                                                RetrievalPointers& out) {
  std::lock_guard lock(mutex_);
  out = {};
  out.StartingVcn = startingVcn;
  if (startingVcn < 0) return kErrInvalidParameter;
  std::vector<std::uint32_t> chain;
  if (NtStatus st = CheckedChain(file, chain, {}); st != kOk) return st;
  if (startingVcn >= static_cast<std::int64_t>(chain.size())) return kErrHandleEof;
  std::int64_t extentStart = startingVcn;  // first VCN of the last extent
  for (std::size_t v = static_cast<std::size_t>(startingVcn); v < chain.size(); ++v) {
    const std::int64_t lcn = std::int64_t{chain[v]} - 2;
    if (!out.Extents.empty()) {
      Extent& last = out.Extents.back();
      if (last.Lcn + (last.NextVcn - extentStart) == lcn) {
        last.NextVcn += 1;
        continue;
      }
      extentStart = last.NextVcn;
    }
    if (out.Extents.size() >= maxExtents) return kErrMoreData;
    out.Extents.push_back({static_cast<std::int64_t>(v) + 1, lcn});
  }
  return kOk;
}

NtStatus FatVolumeControl::MoveFile(NtFile& file, std::int64_t startingVcn, std::int64_t startingLcn,
                                    std::uint32_t clusterCount) {
  std::lock_guard lock(mutex_);
  if (!writable_) return kErrWriteProtect;
  // After a failed write or barrier nothing more is moved.
  if (noting_.FirstError() != 0) return IoFailure();
  ++ownChanges_;
  auto* f = dynamic_cast<FatFile*>(&file);
  if (f == nullptr) return kErrInvalidHandle;
  if (NtStatus st = JoinOrEndGroup(f->Path()); st != kOk) return st;
  if (clusterCount == 0 || startingVcn < 0 || startingLcn < 0 ||
      startingLcn + clusterCount > geo_.clusterCount) {
    return kErrInvalidParameter;
  }
  std::vector<std::uint32_t> target(clusterCount);
  for (std::uint32_t i = 0; i < clusterCount; ++i) target[i] = static_cast<std::uint32_t>(startingLcn + 2 + i);
  // The chain, the folder that names it and the target are checked against
  // the table on the volume, not only this copy: another program may have
  // changed them since.
  std::vector<std::uint32_t> chain;
  EntryRead entry;
  if (NtStatus st = CheckedChain(file, chain, target, &entry); st != kOk) {
    return st == kErrHandleEof ? kErrInvalidParameter : st;
  }
  const auto vcn = static_cast<std::size_t>(startingVcn);
  if (vcn + clusterCount > chain.size()) return kErrInvalidParameter;
  // The FAT32 root's first cluster is named by the boot sector and its
  // backup; the rest of its chain moves like any other.
  if (f->IsRoot() && vcn == 0) return kErrAccessDenied;
  // A folder's first cluster is also named by its own "." entry and by the
  // ".." entries of its subfolders: those are found before anything moves.
  std::vector<std::uint32_t> subfolders;
  if (file.IsFolder() && vcn == 0) {
    if (NtStatus st = Subfolders(chain.front(), subfolders); st != kOk) return st;
  }
  // A source still waiting for its switch to become durable shows free in
  // the bitmap; a move onto it first brings the waiting moves on until it is free.
  if (std::any_of(target.begin(), target.end(), [&](std::uint32_t t) { return IsWaitingSource(t); })) {
    if (NtStatus st = FreeWaitingTarget(target); st != kOk) return st;
    // Freeing sources may have freed the old chain of the folder the
    // handle names: it is located again before its entry is written.
    entry.Read = false;
  }
  // A move that would take the group past its bound starts the next one:
  // a crash loses at most one group's claims.
  if (groupBytes_ > 0 && groupBytes_ + std::uint64_t{clusterCount} * geo_.bytesPerCluster > kGroupBytes) {
    if (NtStatus st = Advance(); st != kOk) return st;
    entry.Read = false;
  }
  for (std::uint32_t t : target) {
    if (fat_.Get(t) != 0) return kErrAccessDenied;
  }
  const std::vector<std::uint32_t> source(chain.begin() + static_cast<std::ptrdiff_t>(vcn),
                                          chain.begin() + static_cast<std::ptrdiff_t>(vcn + clusterCount));
  const std::uint32_t after = vcn + clusterCount < chain.size() ? chain[vcn + clusterCount] : fat_.EndMark();
  // Set until the move's writes have passed a barrier: a failure on the way
  // leaves writes for Flush to make durable.
  unsynced_ = true;

  // 1. Claim the target as a chain that continues into the rest of the file
  //    and copy the data into it. Nothing points at the target yet, so a
  //    crash leaves lost clusters at worst.
  for (std::uint32_t i = 0; i < clusterCount; ++i) fat_.Set(target[i], i + 1 < clusterCount ? target[i + 1] : after);
  fat_.AdjustFree(-static_cast<std::int64_t>(clusterCount));
  auto unclaim = [&] {
    for (std::uint32_t t : target) fat_.Set(t, 0);
    fat_.AdjustFree(clusterCount);
    if (fat_.Flush(device_) == 0) device_.Sync();
  };
  if (fat_.Flush(device_) != 0) {
    unclaim();
    return IoFailure();
  }
  // Copied a run of consecutive source clusters at a time (the target is
  // one run), in pieces of at most kCopyBytes.
  const std::uint32_t piece = std::max<std::uint32_t>(1, kCopyBytes / geo_.bytesPerCluster);
  for (std::uint32_t i = 0; i < clusterCount;) {
    std::uint32_t run = 1;
    while (i + run < clusterCount && run < piece && source[i + run] == source[i] + run) ++run;
    // The buffer is kept between moves: filling a new one with zeros
    // before every read cost more than the read.
    if (copyBuffer_.size() < std::size_t{piece} * geo_.bytesPerCluster) {
      copyBuffer_.resize(std::size_t{piece} * geo_.bytesPerCluster);
    }
    const std::span<std::uint8_t> buffer(copyBuffer_.data(), std::size_t{run} * geo_.bytesPerCluster);
    if (device_.ReadAt(geo_.ClusterOffset(source[i]), buffer) != 0) {
      unclaim();
      return kErrIoDevice;
    }
    // The copy of a folder's first cluster names itself in its "." entry.
    if (i == 0 && vcn == 0 && file.IsFolder()) SetDotEntry(buffer, ".          ", source[0], target[0], geo_.width);
    if (device_.WriteAt(geo_.ClusterOffset(target[i]), buffer) != 0) {
      unclaim();
      return IoFailure();
    }
    i += run;
  }
  groupBytes_ += std::uint64_t{clusterCount} * geo_.bytesPerCluster;

  // 2. Switch the owner. The source stays allocated and untouched until a
  //    barrier has made the switch durable, so a crash before then leaves
  //    the file whole at its source.
  if (vcn == 0) {
    // The directory entry (and the subfolders' "..") is held back, seen by
    // this volume's reads at once, and written after the barrier that
    // makes this group's copies durable: one barrier serves many moves.
    // The entry as read for the chain above serves, unless settling
    // waiting moves came between.
    FatFolderSlots& slots = entry.Slots;
    auto& slot = entry.Bytes;
    if (!entry.Read && (slots.Locate(geo_, fat_, f->FolderCluster()) != 0 || f->Slot() >= slots.SlotCount() ||
                        slots.Read(device_, f->Slot(), 1, entry.Bytes) != 0)) {
      unclaim();
      return IoFailure();
    }
    ondisk::StoreLe<std::uint16_t>(slot + 26, static_cast<std::uint16_t>(target[0] & 0xFFFF));
    if (geo_.width == FatWidth::Fat32) {
      ondisk::StoreLe<std::uint16_t>(slot + 20, static_cast<std::uint16_t>(target[0] >> 16));
    }
    held_.SetHolding(true);
    NtStatus st = slots.Write(device_, f->Slot(), slot) == 0 ? kOk : IoFailure();
    // A ".." written before or after the entry names one of the folder's
    // two intact copies.
    for (std::size_t c = 0; st == kOk && c < subfolders.size(); ++c) st = PointDotDot(subfolders[c], source[0], target[0]);
    held_.SetHolding(false);
    for (std::uint32_t s : source) heldSource_.Add(s, fat_.Get(s));
    if (st != kOk) return st;
    if (++groupMoves_ >= kGroupMoves || groupBytes_ >= kGroupBytes) return Advance();
    return kOk;
  }
  // The previous cluster's link is a table entry, which cannot be held
  // apart from its neighbours in the same sector: the copy is made durable
  // first and the link written after it.
  if (NtStatus st = Advance(); st != kOk) return st;
  fat_.Set(chain[vcn - 1], target[0]);
  if (fat_.Flush(device_) != 0) return IoFailure();
  for (std::uint32_t s : source) waitingSource_.Add(s, fat_.Get(s));
  return kOk;
}

NtStatus FatVolumeControl::Advance() {
  groupMoves_ = 0;
  groupBytes_ = 0;
  // Makes this group's claims and copies durable, and the switches written
  // after the last barrier: their sources may be freed, and the held
  // switches written.
  if (device_.Sync() != 0) return IoFailure();
  if (NtStatus st = FreeSources(waitingSource_); st != kOk) return st;
  if (held_.Release() != 0) return IoFailure();
  // Freeing left the waiting list empty: the held sources take its place.
  std::swap(waitingSource_, heldSource_);
  return kOk;
}

NtStatus FatVolumeControl::FreeWaitingTarget(std::span<const std::uint32_t> target) {
  // A source whose switch is written frees at the next barrier; one whose
  // switch is still held needs that barrier to write it and one more to
  // make it durable. Only as many barriers as the target needs are spent.
  for (int round = 0; round < 2; ++round) {
    if (std::none_of(target.begin(), target.end(), [&](std::uint32_t t) { return IsWaitingSource(t); })) return kOk;
    if (NtStatus st = Advance(); st != kOk) return st;
  }
  return kOk;
}

NtStatus FatVolumeControl::Settle() {
  if (!held_.HasHeld() && heldSource_.Empty() && waitingSource_.Empty()) return kOk;
  if (NtStatus st = Advance(); st != kOk) return st;
  if (waitingSource_.Empty()) return kOk;
  if (device_.Sync() != 0) return IoFailure();
  return FreeSources(waitingSource_);
}

NtStatus FatVolumeControl::FreeSources(FatMoveSources& sources) {
  std::int64_t freed = 0;
  for (const FatMoveSources::Source& s : sources.List()) {
    // An entry another program changed since (the table was read again)
    // is no longer this move's to free.
    if (fat_.Get(s.Cluster) != s.Entry) continue;
    fat_.Set(s.Cluster, 0);
    ++freed;
  }
  fat_.AdjustFree(freed);
  sources.Clear();
  // Written at once, not left for a later flush: a table with unwritten
  // changes never matches the volume, and the next check would read the
  // volume's table again over the frees.
  unsynced_ = true;
  return fat_.Flush(device_) == 0 ? kOk : IoFailure();
}

NtStatus FatVolumeControl::Subfolders(std::uint32_t folder, std::vector<std::uint32_t>& out) {
  out.clear();
  FatDirectory dir;
  if (const int e = dir.Load(device_, geo_, fat_, folder); e != 0) return FromErrno(e);
  for (const files::fat::DirItem& item : dir.Items()) {
    if (item.isDot || !item.IsFolder()) continue;
    if (!geo_.ValidCluster(item.firstCluster)) return kErrFileCorrupt;
    out.push_back(item.firstCluster);
  }
  return kOk;
}

NtStatus FatVolumeControl::PointDotDot(std::uint32_t child, std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint8_t> sector(geo_.bytesPerSector);
  const std::uint64_t at = geo_.ClusterOffset(child);
  if (device_.ReadAt(at, sector) != 0) return kErrIoDevice;
  // A ".." that does not name the folder has nothing to change.
  if (!SetDotEntry(sector, "..         ", from, to, geo_.width)) return kOk;
  return device_.WriteAt(at, sector) == 0 ? kOk : IoFailure();
}

NtStatus FatVolumeControl::ReadSectors(std::uint64_t firstSector, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (out.size() % geo_.bytesPerSector != 0) return kErrInvalidParameter;
  const std::uint64_t offset = firstSector * geo_.bytesPerSector;
  if (offset / geo_.bytesPerSector != firstSector || offset + out.size() > device_.SizeBytes()) {
    return kErrInvalidParameter;
  }
  return device_.ReadAt(offset, out) == 0 ? kOk : kErrIoDevice;
}

NtStatus FatVolumeControl::Flush() {
  std::lock_guard lock(mutex_);
  if (!writable_) return kOk;
  ++ownChanges_;
  // An open group of the scratch file keeps what it shares until it ends
  // (or is full): what follows goes into it, and its barriers wait. The
  // engine flushes before every reading of the bitmap, which sees this
  // volume's allocation either way.
  if (group_.IsOpen() && group_.Full()) {
    if (NtStatus st = EndGroup(); st != kOk) return st;
  }
  // Every move ends with a barrier of its own: with nothing written since,
  // another barrier would only cost the disk a flush.
  if (NtStatus st = Settle(); st != kOk) return st;
  if (!fat_.Dirty() && !unsynced_) return WriteFault();
  if (fat_.Flush(device_) != 0) return IoFailure();
  if (device_.Sync() != 0) return IoFailure();
  unsynced_ = false;
  return WriteFault();
}

namespace {

// A path as the scratch file is recognised by: without the drive, '\\'
// between names, none in front, letters as capitals (FAT compares names
// without case).
std::string ScratchKey(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  std::string key;
  for (const char c : path) {
    const char u = c == '/' ? '\\' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (u == '\\' && key.empty()) continue;
    key.push_back(u);
  }
  return key;
}

}  // namespace

void FatVolumeControl::SetScratchFile(std::string_view path) {
  std::lock_guard lock(mutex_);
  std::string key = ScratchKey(path);
  if (key == scratch_) return;
  // A failed write shows as the write fault.
  (void)EndGroup();
  scratch_ = std::move(key);
}

NtStatus FatVolumeControl::JoinOrEndGroup(std::string_view path) {
  if (scratch_.empty() || ScratchKey(path) != scratch_) return EndGroup();
  if (group_.IsOpen() && group_.Full()) {
    if (NtStatus st = EndGroup(); st != kOk) return st;
  }
  if (!group_.IsOpen()) {
    // The last look for other programs' changes until the group ends: the
    // group checks what it writes against the table found here.
    if (NtStatus st = ReloadIfOthersWrote(); st != kOk) return st;
    group_.Open(fat_.Bytes());
  }
  return kOk;
}

NtStatus FatVolumeControl::EndGroup() {
  // The group's last step waits for the next barrier.
  if (group_.IsOpen()) unsynced_ = true;
  const IoStatus st = group_.Commit();
  if (st == 0) return kOk;
  if (st != FatWriteGroup::kChangedByOthers) return IoFailure();
  // Another program changed what the group was to write: nothing of it is
  // written, and nothing that depended on it (the held switches, the
  // sources waiting to be freed: lost clusters at worst). The volume
  // stays as the group found it; its table and names are read again.
  group_.Discard();
  held_.Discard();
  heldSource_.Clear();
  waitingSource_.Clear();
  groupMoves_ = 0;
  groupBytes_ = 0;
  ++othersSeen_;
  while (!names_.empty()) ForgetNames(names_.begin()->first);
  if (fat_.Load(device_, geo_) != 0) return kErrIoDevice;
  return kErrFileCorrupt;
}

NtStatus FatVolumeControl::IoFailure() const {
  return noting_.FirstError() != 0 ? StatusOfWriteError(noting_.FirstError()) : kErrIoDevice;
}

NtStatus FatVolumeControl::WriteFault() const {
  return noting_.FirstError() != 0 ? StatusOfWriteError(noting_.FirstError()) : kOk;
}

}  // namespace zarnix::platform::ntctl
