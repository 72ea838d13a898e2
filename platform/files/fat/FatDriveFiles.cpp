/*
 * Serves files on a FAT volume through the DriveFiles interface. Every call resolves its path with
 * Locate, which loads the root and each folder on the way fresh from the volume. Each changing
 * call runs inside Change: it checks that the device is writable and that the gate allows it,
 * reloads the FAT unless it is cached, and afterwards either reloads the table to drop edits that
 * failed or writes FSInfo. Within the work, new data and clusters are made durable before any
 * entry or chain points at them, and entries let go before clusters are freed, so a crash leaves
 * lost clusters rather than a file reading foreign data.
 */
#include "platform/files/fat/FatDriveFiles.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/files/WinNames.h"
#include "platform/files/fat/FatDirectory.h"
#include "platform/files/fat/FatTime.h"
#include "platform/ondisk/FatShortEntry.h"

namespace zarnix::platform::files {
namespace {

using fat::DirItem;
using fat::FatDirectory;
using fat::FatGeometry;
using fat::FatTable;
using fat::FatWidth;
namespace de = ondisk::fat::dirent;
namespace lfn = ondisk::fat::lfn;
namespace fsinfo = ondisk::fat::fsinfo;

using SlotBytes = std::array<std::uint8_t, fat::kSlotSize>;

// Where a path leads: the folder that holds its last component, the item
// found there (-1 when none), and the clusters of every folder passed.
struct Located {
  bool isRoot = false;
  FatDirectory parent;
  bool parentIsRoot = false;
  int item = -1;
  std::string leaf;
  // Rename checks this list to refuse moving a folder into a folder below itself.
  std::vector<std::uint32_t> folders;  // first clusters of the folders walked, root excluded
};

class FatDriveFiles final : public DriveFiles {
 public:
  // fat_ is bound to the caller's table when one is given, and then counts as cached and already
  // loaded; otherwise it is bound to ownTable_.
  FatDriveFiles(BlockDevice& device, std::unique_ptr<BlockDevice> owned, const FatGeometry& geo,
                const FatDriveOptions& options)
      : dev_(device),
        owned_(std::move(owned)),
        geo_(geo),
        gate_(options.gate ? *options.gate : AllowAllWrites()),
        clock_(options.clock ? *options.clock : SystemClock()),
        fat_(options.table ? *options.table : ownTable_),
        cacheFat_(options.cacheFat || options.table != nullptr),
        growAfterFileEnd_(options.growAfterFileEnd),
        tableLoaded_(options.table != nullptr) {}

  FileStatus Init() {
    // Allocation goes on where the volume's last writer left off, as Windows does.
    if (geo_.width == FatWidth::Fat32 && geo_.fsInfoSector != 0) {
      std::vector<std::uint8_t> sector(geo_.bytesPerSector);
      if (dev_.ReadAt(std::uint64_t{geo_.fsInfoSector} * geo_.bytesPerSector, sector) == 0 &&
          fsinfo::LeadSignature::Get(sector) == fsinfo::kLeadSignature &&
          geo_.ValidCluster(fsinfo::NextFree::Get(sector))) {
        fat_.SetNextFree(fsinfo::NextFree::Get(sector));
      }
    }
    return tableLoaded_ ? 0 : fat_.Load(dev_, geo_);
  }

  std::string FileSystemName() const override {
    switch (geo_.width) {
      case FatWidth::Fat12: return "FAT12";
      case FatWidth::Fat16: return "FAT16";
      case FatWidth::Fat32: return "FAT32";
    }
    // Reached only for a width outside the three named ones.
    return "FAT";
  }
  std::string RecycleFolderName() const override { return "RECYCLED"; }

  FileStatus Stat(std::string_view path, FileInfo& out) override;
  FileStatus List(std::string_view folder, std::vector<FileInfo>& out) override;
  FileStatus Read(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> out,
                  std::size_t& got) override;
  FileStatus Create(std::string_view path, bool failIfExists) override;
  FileStatus Write(std::string_view path, std::uint64_t offset, std::span<const std::uint8_t> data) override;
  FileStatus Truncate(std::string_view path, std::uint64_t size) override;
  FileStatus Rename(std::string_view from, std::string_view to) override;
  FileStatus Delete(std::string_view path) override;
  FileStatus MakeFolder(std::string_view path) override;
  FileStatus RemoveFolder(std::string_view path) override;
  FileStatus SetAttributes(std::string_view path, std::uint32_t attributes) override;
  FileStatus SetTimes(std::string_view path, const FileTimes& times) override;
  FileStatus Space(SpaceInfo& out) override;
  FileStatus Flush() override { return dev_.Sync(); }

 private:
  template <typename F>
  FileStatus Change(F&& work);
  FileStatus Refresh() { return cacheFat_ ? 0 : fat_.Load(dev_, geo_); }
  FileStatus WriteFsInfo();

  FileStatus Locate(std::string_view path, Located& out);
  FileStatus LoadFolder(std::uint32_t firstCluster, FatDirectory& out) {
    return out.Load(dev_, geo_, fat_, firstCluster);
  }
  FileInfo InfoOf(FatDirectory& dir, const DirItem& item);

  // Claims count clusters as one chain, looked for from `from` (0: the
  // next-free hint).
  FileStatus Claim(std::uint32_t count, std::vector<std::uint32_t>& out, std::uint32_t from = 0);
  FileStatus FreeClusters(const std::vector<std::uint32_t>& clusters);
  FileStatus ChainIo(const std::vector<std::uint32_t>& chain, std::uint64_t offset, std::uint8_t* data,
                     std::size_t size, bool write);
  FileStatus ZeroRange(const std::vector<std::uint32_t>& chain, std::uint64_t from, std::uint64_t to);

  FileStatus GrowFolder(FatDirectory& dir);
  FileStatus EnsureRoom(FatDirectory& dir, std::string_view longName, int exceptItem);
  FileStatus AddEntry(FatDirectory& dir, const std::string& longName, const SlotBytes& model, int exceptItem);
  FileStatus RemoveEntry(FatDirectory& dir, const DirItem& item);
  SlotBytes NewEntryModel(std::uint8_t attributes, std::uint32_t firstCluster);
  void SetEntryCluster(std::span<std::uint8_t> slot, std::uint32_t cluster);

  FileStatus WriteAndGrow(Located& loc, std::uint64_t offset, std::span<const std::uint8_t> data);
  FileStatus Shrink(Located& loc, std::uint64_t size);
  FileStatus FileItem(std::string_view path, Located& loc, bool forWriting);

  BlockDevice& dev_;
  std::unique_ptr<BlockDevice> owned_;
  FatGeometry geo_;
  FatTable ownTable_;
  WriteGate& gate_;
  Clock& clock_;
  FatTable& fat_;
  bool cacheFat_;
  bool growAfterFileEnd_;
  bool tableLoaded_;
};

// Rounds up: CeilDiv(5000, 4096) is 2, and CeilDiv(0, 4096) is 0, so an empty file needs no
// clusters.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

template <typename F>
FileStatus FatDriveFiles::Change(F&& work) {
  if (!dev_.IsWritable()) return EROFS;
  // When the gate refuses, AfterWrite is not called. Every path that passed BeforeWrite reaches
  // AfterWrite below.
  if (!gate_.BeforeWrite()) return EBUSY;
  FileStatus st = Refresh();
  if (st == 0) st = work();
  if (st != 0) {
    // Forget changes that never reached the volume.
    FileStatus reload = fat_.Load(dev_, geo_);
    (void)reload;
  } else {
    // FSInfo is written only after successful work, so its free count and hint follow the table
    // that reached the volume.
    st = WriteFsInfo();
  }
  gate_.AfterWrite();
  return st;
}

FileStatus FatDriveFiles::WriteFsInfo() { return fat::WriteFsInfo(dev_, geo_, fat_); }

FileStatus FatDriveFiles::Locate(std::string_view path, Located& out) {
  std::vector<std::string> parts;
  if (FileStatus st = SplitWindowsPath(path, parts)) return st;
  out = Located{};
  // The root is reloaded on every call, so a path always sees the folders as they are on the
  // volume now.
  if (FileStatus st = LoadFolder(0, out.parent)) return st;
  out.parentIsRoot = true;
  if (parts.empty()) {
    out.isRoot = true;
    return 0;
  }
  // All components but the last must be folders. For "A\B\c" this loads root, A and B, records the
  // first clusters of A and B in folders, and leaves c as the leaf.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int idx = out.parent.Find(parts[i]);
    if (idx < 0) return ENOENT;
    const DirItem& it = out.parent.Items()[static_cast<std::size_t>(idx)];
    if (!it.IsFolder()) return ENOTDIR;
    if (!geo_.ValidCluster(it.firstCluster)) return EIO;
    std::uint32_t cluster = it.firstCluster;
    out.folders.push_back(cluster);
    FatDirectory next;
    if (FileStatus st = LoadFolder(cluster, next)) return st;
    out.parent = std::move(next);
    out.parentIsRoot = false;
  }
  out.leaf = parts.back();
  // A missing leaf is not an error here: item stays -1, which Create, MakeFolder and Rename need
  // in order to make a new entry.
  out.item = out.parent.Find(out.leaf);
  return 0;
}

FileInfo FatDriveFiles::InfoOf(FatDirectory& dir, const DirItem& item) {
  FileInfo info;
  info.name = item.DisplayName();
  info.shortName = ShortNameText(item.shortRaw);
  info.isFolder = item.IsFolder();
  info.attributes = item.attributes & 0x37u;
  // Folders report size 0 whatever their entry holds.
  info.size = info.isFolder ? 0 : item.size;
  auto slot = dir.Slot(item.shortSlot);
  info.times.created = fat::DecodeDosTime(de::CreateDate::Get(slot), de::CreateTime::Get(slot));
  info.times.modified = fat::DecodeDosTime(de::WriteDate::Get(slot), de::WriteTime::Get(slot));
  // The access field stores only a date, so the time part is passed as 0.
  info.times.accessed = fat::DecodeDosTime(de::AccessDate::Get(slot), 0);
  return info;
}

FileStatus FatDriveFiles::Stat(std::string_view path, FileInfo& out) {
  Located loc;
  if (FileStatus st = Locate(path, loc)) return st;
  // The root has no entry of its own, so its info is made up with only the folder flag set.
  if (loc.isRoot) {
    out = FileInfo{};
    out.isFolder = true;
    out.attributes = kAttrDirectory;
    return 0;
  }
  if (loc.item < 0) return ENOENT;
  out = InfoOf(loc.parent, loc.parent.Items()[static_cast<std::size_t>(loc.item)]);
  return 0;
}

FileStatus FatDriveFiles::List(std::string_view folder, std::vector<FileInfo>& out) {
  out.clear();
  Located loc;
  if (FileStatus st = Locate(folder, loc)) return st;
  FatDirectory dir;
  if (loc.isRoot) {
    // The root folder Locate already loaded is reused instead of being read again.
    dir = std::move(loc.parent);
  } else {
    if (loc.item < 0) return ENOENT;
    const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
    if (!it.IsFolder()) return ENOTDIR;
    if (!geo_.ValidCluster(it.firstCluster)) return EIO;
    if (FileStatus st = LoadFolder(it.firstCluster, dir)) return st;
  }
  for (const DirItem& it : dir.Items()) {
    if (!it.isDot) out.push_back(InfoOf(dir, it));
  }
  return 0;
}

FileStatus FatDriveFiles::FileItem(std::string_view path, Located& loc, bool forWriting) {
  if (FileStatus st = Locate(path, loc)) return st;
  if (loc.isRoot) return EISDIR;
  if (loc.item < 0) return ENOENT;
  const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
  if (it.IsFolder()) return EISDIR;
  // Read-only files refuse every writing call, including Delete and Truncate.
  if (forWriting && (it.attributes & de::kAttrReadOnly)) return EACCES;
  return 0;
}

FileStatus FatDriveFiles::ChainIo(const std::vector<std::uint32_t>& chain, std::uint64_t offset, std::uint8_t* data,
                                  std::size_t size, bool write) {
  const std::uint64_t bpc = geo_.bytesPerCluster;
  std::size_t done = 0;
  while (done < size) {
    std::uint64_t pos = offset + done;
    std::size_t ci = static_cast<std::size_t>(pos / bpc);
    // Running past the chain means the chain is shorter than the offset needs, which is reported
    // as EIO.
    if (ci >= chain.size()) return EIO;
    std::uint64_t inCluster = pos % bpc;
    // Extend over clusters that follow each other on the volume.
    std::size_t last = ci;
    std::uint64_t span = bpc - inCluster;
    // With 4096-byte clusters, offset 5000, size 10000 and chain 7, 8, 9, 30, the first pass
    // starts in cluster 8 at 904 and spans clusters 8 and 9 for 7288 bytes. Cluster 30 does not
    // follow 9, so the rest, 2712 bytes, goes in a second pass at the start of cluster 30.
    while (done + span < size && last + 1 < chain.size() && chain[last + 1] == chain[last] + 1) {
      ++last;
      span += bpc;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(span, size - done));
    std::uint64_t devOff = geo_.ClusterOffset(chain[ci]) + inCluster;
    FileStatus st = write ? dev_.WriteAt(devOff, {data + done, n}) : dev_.ReadAt(devOff, {data + done, n});
    if (st) return st;
    done += n;
  }
  return 0;
}

FileStatus FatDriveFiles::ZeroRange(const std::vector<std::uint32_t>& chain, std::uint64_t from, std::uint64_t to) {
  // Zeros go out in 64 KiB pieces, so a large gap never needs a buffer as large as itself.
  static constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> zeros(kChunk, 0);
  while (from < to) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
    if (FileStatus st = ChainIo(chain, from, zeros.data(), n, true)) return st;
    from += n;
  }
  return 0;
}

FileStatus FatDriveFiles::Read(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> out,
                               std::size_t& got) {
  got = 0;
  Located loc;
  if (FileStatus st = FileItem(path, loc, false)) return st;
  const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
  // Reading at or past the end, or into an empty buffer, succeeds with got left at 0.
  if (offset >= it.size || out.empty()) return 0;
  std::vector<std::uint32_t> chain;
  if (FileStatus st = fat_.Chain(it.firstCluster, chain)) return st;
  // A chain too short for the size in the entry is refused rather than read partly.
  if (chain.size() < CeilDiv(it.size, geo_.bytesPerCluster)) return EIO;
  // The read is clipped at the file's end: size 10000, offset 9000 and a 4096-byte buffer give
  // 1000 bytes.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), it.size - offset));
  if (FileStatus st = ChainIo(chain, offset, out.data(), n, false)) return st;
  got = n;
  return 0;
}

FileStatus FatDriveFiles::Claim(std::uint32_t count, std::vector<std::uint32_t>& out, std::uint32_t from) {
  if (FileStatus st = fat_.FindFreeFrom(from, count, out)) return st;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The found clusters are linked in the order returned, and the last gets the end mark.
    fat_.Set(out[i], i + 1 < out.size() ? out[i + 1] : fat_.EndMark());
  }
  fat_.AdjustFree(-static_cast<std::int64_t>(out.size()));
  std::uint32_t next = out.back() + 1;
  // The hint moves past the last cluster claimed and wraps to 2, the first data cluster, when that
  // would pass the last valid cluster.
  fat_.SetNextFree(geo_.ValidCluster(next) ? next : 2);
  // The table is flushed but not synced here; each caller syncs at the step where durability
  // matters.
  return fat_.Flush(dev_);
}

FileStatus FatDriveFiles::FreeClusters(const std::vector<std::uint32_t>& clusters) {
  if (clusters.empty()) return 0;
  // Zero marks a cluster free; the table is flushed and synced before returning.
  for (std::uint32_t c : clusters) fat_.Set(c, 0);
  fat_.AdjustFree(static_cast<std::int64_t>(clusters.size()));
  if (FileStatus st = fat_.Flush(dev_)) return st;
  return dev_.Sync();
}

SlotBytes FatDriveFiles::NewEntryModel(std::uint8_t attributes, std::uint32_t firstCluster) {
  SlotBytes slot{};
  de::Attributes::Set(slot, attributes);
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenth = 0;
  // One clock reading stamps creation, access and write, so a new entry's times agree.
  fat::EncodeDosTime(clock_.Now(), date, time, tenth);
  de::CreateTimeTenth::Set(slot, tenth);
  de::CreateTime::Set(slot, time);
  de::CreateDate::Set(slot, date);
  de::AccessDate::Set(slot, date);
  de::WriteTime::Set(slot, time);
  de::WriteDate::Set(slot, date);
  SetEntryCluster(slot, firstCluster);
  return slot;
}

void FatDriveFiles::SetEntryCluster(std::span<std::uint8_t> slot, std::uint32_t cluster) {
  ondisk::fat::SetShortEntryFirstCluster(slot, geo_.width, cluster);
}

FileStatus FatDriveFiles::GrowFolder(FatDirectory& dir) {
  // The fixed FAT12/16 root has a set number of slots and cannot grow.
  if (dir.IsFixedRoot()) return ENOSPC;
  if ((dir.SlotCount() + geo_.bytesPerCluster / fat::kSlotSize) > fat::kMaxFolderSlots) return ENOSPC;
  std::vector<std::uint32_t> fresh;
  if (FileStatus st = Claim(1, fresh)) return st;
  std::vector<std::uint8_t> zeros(geo_.bytesPerCluster, 0);
  // The new cluster is zeroed on disk and synced before it is linked to the folder, so the folder
  // never holds stale bytes read as entries.
  if (FileStatus st = dev_.WriteAt(geo_.ClusterOffset(fresh[0]), zeros)) return st;
  if (FileStatus st = dev_.Sync()) return st;
  fat_.Set(dir.Clusters().back(), fresh[0]);
  if (FileStatus st = fat_.Flush(dev_)) return st;
  if (FileStatus st = dev_.Sync()) return st;
  // The in-memory folder grows only after the link is durable, matching the volume.
  dir.AppendCluster(fresh[0]);
  return 0;
}

std::size_t SlotsFor(const ShortNameChoice& choice, std::string_view longName) {
  if (!choice.needsLongName) return 1;
  std::u16string wide;
  Utf8ToUtf16(longName, wide);
  // One short slot plus the long pieces: with 13 units a piece, a 20-unit name needs 2 pieces and
  // 3 slots. A name that fits a short name needs 1 slot.
  return CeilDiv(wide.size(), lfn::kCharsPerEntry) + 1;
}

FileStatus FatDriveFiles::EnsureRoom(FatDirectory& dir, std::string_view longName, int exceptItem) {
  ShortNameChoice choice;
  auto taken = [&](const ShortName11& n) { return dir.ShortNameTaken(n, exceptItem); };
  // The short name is chosen here only to learn how many slots AddEntry will need.
  if (FileStatus st = ChooseShortName(longName, taken, choice)) return st;
  std::size_t need = SlotsFor(choice, longName);
  for (int guard = 0; dir.FindFreeRun(need) < 0; ++guard) {
    // The folder is grown at most five times; if no run fits after that, ENOSPC is returned.
    if (guard > 4) return ENOSPC;
    if (FileStatus st = GrowFolder(dir)) return st;
  }
  return 0;
}

FileStatus FatDriveFiles::AddEntry(FatDirectory& dir, const std::string& longName, const SlotBytes& model,
                                   int exceptItem) {
  ShortNameChoice choice;
  auto taken = [&](const ShortName11& n) { return dir.ShortNameTaken(n, exceptItem); };
  // The short name is chosen again from the same folder state that EnsureRoom used; its checksum
  // goes into every long piece.
  if (FileStatus st = ChooseShortName(longName, taken, choice)) return st;
  std::size_t need = SlotsFor(choice, longName);
  if (FileStatus st = EnsureRoom(dir, longName, exceptItem)) return st;
  long run = dir.FindFreeRun(need);
  if (run < 0) return ENOSPC;
  std::size_t start = static_cast<std::size_t>(run);
  std::size_t longSlots = need - 1;
  std::uint8_t sum = ondisk::fat::ShortNameChecksum(choice.name);
  if (longSlots > 0) {
    std::u16string wide;
    Utf8ToUtf16(longName, wide);
    for (std::size_t k = 0; k < longSlots; ++k) {
      // Pieces are written highest number first; the first slot written also carries the
      // last-entry flag.
      std::size_t order = longSlots - k;  // stored last piece first
      auto slot = dir.Slot(start + k);
      std::fill(slot.begin(), slot.end(), std::uint8_t{0});
      lfn::Order::Set(slot, static_cast<std::uint8_t>(order | (k == 0 ? lfn::kLastEntryFlag : 0)));
      lfn::Attributes::Set(slot, de::kAttrLongName);
      lfn::Checksum::Set(slot, sum);
      for (std::size_t c = 0; c < lfn::kCharsPerEntry; ++c) {
        std::size_t pos = (order - 1) * lfn::kCharsPerEntry + c;
        // After the name comes one 0 unit, then 0xFFFF fill. A 20-unit name puts units 13 to 19 in
        // piece 2, 0 at position 20 and 0xFFFF at 21 to 25.
        std::uint16_t unit = pos < wide.size() ? wide[pos] : (pos == wide.size() ? 0x0000 : 0xFFFF);
        ondisk::StoreLe<std::uint16_t>(slot.data() + lfn::kCharOffsets[c], unit);
      }
    }
  }
  auto shortSlot = dir.Slot(start + longSlots);
  // The model brings attributes, times and the first cluster; the name and case flags are then set
  // on top of them.
  std::copy(model.begin(), model.end(), shortSlot.begin());
  de::Name::Set(shortSlot, choice.name);
  de::NtReserved::Set(shortSlot, choice.caseFlags);
  // All slots of the entry go out together; callers sync afterwards.
  if (FileStatus st = dir.WriteSlots(dev_, start, need)) return st;
  dir.Parse();
  return 0;
}

FileStatus FatDriveFiles::RemoveEntry(FatDirectory& dir, const DirItem& item) {
  for (std::size_t s = item.firstSlot; s <= item.shortSlot; ++s) dir.Slot(s)[0] = de::kFreeMarker;
  FileStatus st = dir.WriteSlots(dev_, item.firstSlot, item.shortSlot - item.firstSlot + 1);
  // Items are re-parsed even when the write failed, so memory matches the slots marked free.
  dir.Parse();
  return st;
}

FileStatus FatDriveFiles::Create(std::string_view path, bool failIfExists) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    if (loc.isRoot) return EISDIR;
    if (loc.item >= 0) {
      const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
      if (it.IsFolder()) return EISDIR;
      if (failIfExists) return EEXIST;
      if (it.attributes & de::kAttrReadOnly) return EACCES;
      // Opening an existing file for creation empties it rather than making a second entry.
      return Shrink(loc, 0);
    }
    std::string name;
    if (FileStatus st = CleanLongName(loc.leaf, name)) return st;
    // A new file starts with no cluster and size 0.
    if (FileStatus st = AddEntry(loc.parent, name, NewEntryModel(de::kAttrArchive, 0), -1)) return st;
    return dev_.Sync();
  });
}

FileStatus FatDriveFiles::WriteAndGrow(Located& loc, std::uint64_t offset, std::span<const std::uint8_t> data) {
  // Copied, because Parse rebuilds the items during the steps below.
  DirItem it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
  const std::uint64_t bpc = geo_.bytesPerCluster;
  std::uint64_t end = offset + data.size();
  // FAT sizes are 32-bit, so writes ending past 4 GiB - 1 fail; end < offset catches a sum that
  // wraps.
  if (end > 0xFFFFFFFFull || end < offset) return EFBIG;
  std::vector<std::uint32_t> chain;
  if (FileStatus st = fat_.Chain(it.firstCluster, chain)) return st;
  std::uint64_t oldSize = it.size;
  if (chain.size() < CeilDiv(oldSize, bpc)) return EIO;
  std::uint64_t newSize = std::max(oldSize, end);
  std::uint64_t needed = CeilDiv(newSize, bpc);

  // Claim the new clusters as a chain of their own before any data goes in.
  std::vector<std::uint32_t> fresh;
  if (needed > chain.size()) {
    // Checked before the count is cast to 32 bits for Claim.
    if (needed - chain.size() > geo_.clusterCount) return ENOSPC;
    // With growAfterFileEnd_, the search for free clusters starts just past the file's last
    // cluster so the file tends to stay in order.
    const std::uint32_t from = growAfterFileEnd_ && !chain.empty() ? chain.back() + 1 : 0;
    if (FileStatus st = Claim(static_cast<std::uint32_t>(needed - chain.size()), fresh, from)) return st;
  }
  std::vector<std::uint32_t> full = chain;
  full.insert(full.end(), fresh.begin(), fresh.end());
  if (offset > oldSize) {
    // A write past the end zero-fills the gap: with old size 100 and offset 5000, bytes 100 to
    // 4999 become zero.
    if (FileStatus st = ZeroRange(full, oldSize, offset)) return st;
  }
  if (!data.empty()) {
    if (FileStatus st = ChainIo(full, offset, const_cast<std::uint8_t*>(data.data()), data.size(), true)) return st;
  }
  // Data is durable before the new clusters are linked or the size grows, so a crash leaves at
  // worst an unlinked chain.
  if (FileStatus st = dev_.Sync()) return st;

  // Then link them to the file, and only then let the entry claim the size.
  auto slot = loc.parent.Slot(it.shortSlot);
  if (!fresh.empty()) {
    if (chain.empty()) {
      // An empty file gets its chain through its entry, which is written below together with the
      // new size.
      SetEntryCluster(slot, fresh[0]);
    } else {
      // Otherwise the old end is linked to the new chain and made durable before the entry claims
      // the larger size.
      fat_.Set(chain.back(), fresh[0]);
      if (FileStatus st = fat_.Flush(dev_)) return st;
      if (FileStatus st = dev_.Sync()) return st;
    }
  }
  de::FileSize::Set(slot, static_cast<std::uint32_t>(newSize));
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenth = 0;
  fat::EncodeDosTime(clock_.Now(), date, time, tenth);
  de::WriteDate::Set(slot, date);
  de::WriteTime::Set(slot, time);
  de::AccessDate::Set(slot, date);
  de::Attributes::Set(slot, static_cast<std::uint8_t>(de::Attributes::Get(slot) | de::kAttrArchive));
  if (FileStatus st = loc.parent.WriteSlots(dev_, it.shortSlot, 1)) return st;
  loc.parent.Parse();
  return dev_.Sync();
}

FileStatus FatDriveFiles::Shrink(Located& loc, std::uint64_t size) {
  DirItem it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
  const std::uint64_t bpc = geo_.bytesPerCluster;
  std::vector<std::uint32_t> chain;
  if (FileStatus st = fat_.Chain(it.firstCluster, chain)) return st;
  if (chain.size() < CeilDiv(it.size, bpc)) return EIO;
  // Clusters the new size still needs: with 4096-byte clusters a size of 5000 keeps 2.
  std::size_t keep = static_cast<std::size_t>(CeilDiv(size, bpc));

  // The entry lets go first, then the chain is cut, then the rest is freed.
  auto slot = loc.parent.Slot(it.shortSlot);
  de::FileSize::Set(slot, static_cast<std::uint32_t>(size));
  // A file shrunk to 0 drops its first cluster in the entry as well.
  if (keep == 0) SetEntryCluster(slot, 0);
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenth = 0;
  fat::EncodeDosTime(clock_.Now(), date, time, tenth);
  de::WriteDate::Set(slot, date);
  de::WriteTime::Set(slot, time);
  de::Attributes::Set(slot, static_cast<std::uint8_t>(de::Attributes::Get(slot) | de::kAttrArchive));
  if (FileStatus st = loc.parent.WriteSlots(dev_, it.shortSlot, 1)) return st;
  loc.parent.Parse();
  // The entry is durable before the chain is cut, so a crash leaves lost clusters, not a size
  // reaching freed clusters.
  if (FileStatus st = dev_.Sync()) return st;
  // When the chain is no longer than what is kept, there is nothing to free.
  if (keep >= chain.size()) return 0;
  if (keep > 0) {
    fat_.Set(chain[keep - 1], fat_.EndMark());
    if (FileStatus st = fat_.Flush(dev_)) return st;
    if (FileStatus st = dev_.Sync()) return st;
  }
  return FreeClusters(std::vector<std::uint32_t>(chain.begin() + static_cast<std::ptrdiff_t>(keep), chain.end()));
}

FileStatus FatDriveFiles::Write(std::string_view path, std::uint64_t offset, std::span<const std::uint8_t> data) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = FileItem(path, loc, true)) return st;
    // An empty write changes nothing, not even the times.
    if (data.empty()) return 0;
    return WriteAndGrow(loc, offset, data);
  });
}

FileStatus FatDriveFiles::Truncate(std::string_view path, std::uint64_t size) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = FileItem(path, loc, true)) return st;
    if (size > 0xFFFFFFFFull) return EFBIG;
    const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
    if (size == it.size) return 0;
    // Growing is a write of no data at the new size, so the added range is zero-filled.
    if (size > it.size) return WriteAndGrow(loc, size, {});
    return Shrink(loc, size);
  });
}

FileStatus FatDriveFiles::Delete(std::string_view path) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = FileItem(path, loc, true)) return st;
    DirItem it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
    std::vector<std::uint32_t> chain;
    // The chain is read before the entry goes, while its first cluster is still known.
    FileStatus chainSt = fat_.Chain(it.firstCluster, chain);
    if (FileStatus st = RemoveEntry(loc.parent, it)) return st;
    // The entry is durable before its clusters are freed.
    if (FileStatus st = dev_.Sync()) return st;
    // A broken chain is left for a checker to reclaim rather than freed blindly.
    if (chainSt != 0) return 0;
    return FreeClusters(chain);
  });
}

FileStatus FatDriveFiles::MakeFolder(std::string_view path) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    // An existing item of any kind, or the root itself, gives EEXIST.
    if (loc.isRoot || loc.item >= 0) return EEXIST;
    std::string name;
    if (FileStatus st = CleanLongName(loc.leaf, name)) return st;
    // Room in the parent is made before a cluster is claimed for the new folder.
    if (FileStatus st = EnsureRoom(loc.parent, name, -1)) return st;
    std::vector<std::uint32_t> fresh;
    if (FileStatus st = Claim(1, fresh)) return st;
    SlotBytes model = NewEntryModel(de::kAttrDirectory, fresh[0]);
    std::vector<std::uint8_t> cluster(geo_.bytesPerCluster, 0);
    std::span<std::uint8_t> dot(cluster.data(), fat::kSlotSize);
    std::span<std::uint8_t> dotdot(cluster.data() + fat::kSlotSize, fat::kSlotSize);
    std::copy(model.begin(), model.end(), dot.begin());
    std::copy(model.begin(), model.end(), dotdot.begin());
    static constexpr std::array<std::uint8_t, 11> kDot = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static constexpr std::array<std::uint8_t, 11> kDotDot = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    de::Name::Set(dot, kDot);
    de::Name::Set(dotdot, kDotDot);
    // ".." holds 0 when the parent is the root, and the parent's first cluster otherwise; "."
    // keeps the new cluster from the model.
    SetEntryCluster(dotdot, loc.parentIsRoot ? 0 : loc.parent.FirstCluster());
    if (FileStatus st = dev_.WriteAt(geo_.ClusterOffset(fresh[0]), cluster)) return st;
    // The folder's first cluster is written and durable before any entry points at it.
    if (FileStatus st = dev_.Sync()) return st;
    if (FileStatus st = AddEntry(loc.parent, name, model, -1)) return st;
    return dev_.Sync();
  });
}

FileStatus FatDriveFiles::RemoveFolder(std::string_view path) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    // The root cannot be removed.
    if (loc.isRoot) return EBUSY;
    if (loc.item < 0) return ENOENT;
    DirItem it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
    if (!it.IsFolder()) return ENOTDIR;
    if (it.attributes & de::kAttrReadOnly) return EACCES;
    if (!geo_.ValidCluster(it.firstCluster)) return EIO;
    FatDirectory dir;
    if (FileStatus st = LoadFolder(it.firstCluster, dir)) return st;
    // Only "." and ".." may remain; any other item gives ENOTEMPTY.
    for (const DirItem& child : dir.Items()) {
      if (!child.isDot) return ENOTEMPTY;
    }
    std::vector<std::uint32_t> chain = dir.Clusters();
    if (FileStatus st = RemoveEntry(loc.parent, it)) return st;
    if (FileStatus st = dev_.Sync()) return st;
    return FreeClusters(chain);
  });
}

FileStatus FatDriveFiles::Rename(std::string_view from, std::string_view to) {
  return Change([&]() -> FileStatus {
    Located src;
    if (FileStatus st = Locate(from, src)) return st;
    if (src.isRoot) return EBUSY;
    if (src.item < 0) return ENOENT;
    Located dst;
    if (FileStatus st = Locate(to, dst)) return st;
    if (dst.isRoot) return EEXIST;
    DirItem moving = src.parent.Items()[static_cast<std::size_t>(src.item)];
    // Two locations name the same folder when both are the fixed root or both start at the same
    // cluster.
    bool sameFolder = src.parent.IsFixedRoot() == dst.parent.IsFixedRoot() &&
                      src.parent.FirstCluster() == dst.parent.FirstCluster();
    // A destination that finds the moving item itself in the same folder, such as a change of
    // case, is allowed; any other existing name gives EEXIST.
    if (dst.item >= 0 && !(sameFolder && dst.item == src.item)) return EEXIST;
    if (moving.IsFolder() &&
        std::find(dst.folders.begin(), dst.folders.end(), moving.firstCluster) != dst.folders.end()) {
      return EINVAL;  // a folder cannot move into itself
    }
    std::string name;
    if (FileStatus st = CleanLongName(dst.leaf, name)) return st;
    // In the same folder the source copy is the one edited, so both the removal and the new entry
    // act on one buffer.
    FatDirectory& target = sameFolder ? src.parent : dst.parent;
    // The item's own short name does not count as taken while room is measured.
    int except = sameFolder ? src.item : -1;
    // Room first, so that once the old entry is gone the new one can be written.
    if (FileStatus st = EnsureRoom(target, name, except)) return st;
    if (sameFolder) {
      // the folder may have grown: refresh the item's slots in the one copy
      moving = src.parent.Items()[static_cast<std::size_t>(src.item)];
    }
    SlotBytes model{};
    auto oldSlot = src.parent.Slot(moving.shortSlot);
    // The old short slot is the model, so cluster, size, times and attributes carry over.
    std::copy(oldSlot.begin(), oldSlot.end(), model.begin());

    // Old entry out first: a crash in between leaves lost clusters, never two
    // entries owning one chain.
    if (FileStatus st = RemoveEntry(src.parent, moving)) return st;
    if (FileStatus st = dev_.Sync()) return st;
    if (sameFolder) {
      // except is -1 now, since the old entry is already freed and parsed out.
      if (FileStatus st = AddEntry(src.parent, name, model, -1)) return st;
    } else {
      if (FileStatus st = AddEntry(dst.parent, name, model, -1)) return st;
    }
    if (FileStatus st = dev_.Sync()) return st;
    if (moving.IsFolder() && !sameFolder && geo_.ValidCluster(moving.firstCluster)) {
      FatDirectory moved;
      if (FileStatus st = LoadFolder(moving.firstCluster, moved)) return st;
      // A folder moved to another parent gets its ".." (slot 1) pointed at the new parent, 0 when
      // that parent is the root.
      if (moved.SlotCount() > 1 && moved.Slot(1)[0] == '.' && moved.Slot(1)[1] == '.') {
        SetEntryCluster(moved.Slot(1), dst.parentIsRoot ? 0 : dst.parent.FirstCluster());
        if (FileStatus st = moved.WriteSlots(dev_, 1, 1)) return st;
        if (FileStatus st = dev_.Sync()) return st;
      }
    }
    return 0;
  });
}

FileStatus FatDriveFiles::SetAttributes(std::string_view path, std::uint32_t attributes) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    if (loc.isRoot) return EINVAL;
    if (loc.item < 0) return ENOENT;
    const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
    auto slot = loc.parent.Slot(it.shortSlot);
    // Only the settable bits change; the folder flag and the other bits are kept as stored.
    std::uint8_t keep = static_cast<std::uint8_t>(de::Attributes::Get(slot) & ~kSettableAttrs);
    de::Attributes::Set(slot, static_cast<std::uint8_t>(keep | (attributes & kSettableAttrs)));
    if (FileStatus st = loc.parent.WriteSlots(dev_, it.shortSlot, 1)) return st;
    return dev_.Sync();
  });
}

FileStatus FatDriveFiles::SetTimes(std::string_view path, const FileTimes& times) {
  return Change([&]() -> FileStatus {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    if (loc.isRoot) return EINVAL;
    if (loc.item < 0) return ENOENT;
    const DirItem& it = loc.parent.Items()[static_cast<std::size_t>(loc.item)];
    auto slot = loc.parent.Slot(it.shortSlot);
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint8_t tenth = 0;
    // A time of 0 leaves that field as it is; only creation stores tenths.
    if (times.created != 0) {
      fat::EncodeDosTime(times.created, date, time, tenth);
      de::CreateDate::Set(slot, date);
      de::CreateTime::Set(slot, time);
      de::CreateTimeTenth::Set(slot, tenth);
    }
    if (times.modified != 0) {
      fat::EncodeDosTime(times.modified, date, time, tenth);
      de::WriteDate::Set(slot, date);
      de::WriteTime::Set(slot, time);
    }
    if (times.accessed != 0) {
      fat::EncodeDosTime(times.accessed, date, time, tenth);
      de::AccessDate::Set(slot, date);
    }
    if (FileStatus st = loc.parent.WriteSlots(dev_, it.shortSlot, 1)) return st;
    return dev_.Sync();
  });
}

FileStatus FatDriveFiles::Space(SpaceInfo& out) {
  // Reloads the table when it is not cached, so the free count is current.
  if (FileStatus st = Refresh()) return st;
  out.bytesPerCluster = geo_.bytesPerCluster;
  out.totalBytes = std::uint64_t{geo_.clusterCount} * geo_.bytesPerCluster;
  out.freeBytes = std::uint64_t{fat_.FreeCount()} * geo_.bytesPerCluster;
  return 0;
}

Result<std::unique_ptr<DriveFiles>> Open(BlockDevice& device, std::unique_ptr<BlockDevice> owned,
                                         const FatDriveOptions& options) {
  const fat::FatGeometry geo = TRY(fat::ReadFatGeometry(device));
  auto drive = std::make_unique<FatDriveFiles>(device, std::move(owned), geo, options);
  // Init failing is reported as an error carrying the status code.
  if (const FileStatus status = drive->Init(); status != 0) return Error::WithCode(status, "FAT unreadable");
  return std::unique_ptr<DriveFiles>(std::move(drive));
}

}  // namespace

Result<std::unique_ptr<DriveFiles>> OpenFatDrive(BlockDevice& device, const FatDriveOptions& options) {
  return Open(device, nullptr, options);
}

Result<std::unique_ptr<DriveFiles>> OpenFatDrive(std::unique_ptr<BlockDevice> device, const FatDriveOptions& options) {
  // The reference is taken before the device is moved into the drive, which then keeps it alive.
  BlockDevice& ref = *device;
  return Open(ref, std::move(device), options);
}

}  // namespace zarnix::platform::files
