#include "platform/files/ntfs/NtfsDriveFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include "platform/files/ShortNames.h"
#include "platform/files/WinNames.h"
#include "platform/ntctl/FreeRunGrowth.h"
#include "platform/ntctl/UnreachableFiles.h"

// The library's headers define min and max as macros; every C++ header
// comes first and the macros are dropped after.
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace zarnix::platform::files {
namespace {

// ---- libntfs-3g device operations over a BlockDevice -----------------------
// The library's flag macros mix signed and unsigned values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"

struct DeviceState {
  BlockDevice* device = nullptr;
  s64 pos = 0;
};

DeviceState& StateOf(struct ntfs_device* dev) { return *static_cast<DeviceState*>(dev->d_private); }

int DevOpen(struct ntfs_device* dev, int flags) {
  DeviceState& s = StateOf(dev);
  bool wantWrite = (flags & O_ACCMODE) != O_RDONLY;
  if (wantWrite && !s.device->IsWritable()) {
    errno = EROFS;
    return -1;
  }
  if (!wantWrite) NDevSetReadOnly(dev);
  NDevSetOpen(dev);
  s.pos = 0;
  return 0;
}

int DevClose(struct ntfs_device* dev) {
  NDevClearOpen(dev);
  return 0;
}

s64 DevSeek(struct ntfs_device* dev, s64 offset, int whence) {
  DeviceState& s = StateOf(dev);
  s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.pos : static_cast<s64>(s.device->SizeBytes());
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  s.pos = base + offset;
  return s.pos;
}

s64 DevPread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  std::uint64_t size = s.device->SizeBytes();
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<std::uint64_t>(offset) >= size) return 0;
  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - static_cast<std::uint64_t>(offset));
  if (int st = s.device->ReadAt(static_cast<std::uint64_t>(offset), {static_cast<std::uint8_t*>(buf), n})) {
    errno = st;
    return -1;
  }
  return static_cast<s64>(n);
}

s64 DevPwrite(struct ntfs_device* dev, const void* buf, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  std::uint64_t size = s.device->SizeBytes();
  if (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) > size) {
    errno = ENOSPC;
    return -1;
  }
  NDevSetDirty(dev);
  if (int st = s.device->WriteAt(static_cast<std::uint64_t>(offset),
                                 {static_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(count)})) {
    errno = st;
    return -1;
  }
  return count;
}

s64 DevRead(struct ntfs_device* dev, void* buf, s64 count) {
  s64 n = DevPread(dev, buf, count, StateOf(dev).pos);
  if (n > 0) StateOf(dev).pos += n;
  return n;
}

s64 DevWrite(struct ntfs_device* dev, const void* buf, s64 count) {
  s64 n = DevPwrite(dev, buf, count, StateOf(dev).pos);
  if (n > 0) StateOf(dev).pos += n;
  return n;
}

int DevSync(struct ntfs_device* dev) {
  if (int st = StateOf(dev).device->Sync()) {
    errno = st;
    return -1;
  }
  NDevClearDirty(dev);
  return 0;
}

int DevStat(struct ntfs_device* dev, struct stat* buf) {
  std::memset(buf, 0, sizeof *buf);
  buf->st_mode = S_IFREG | 0600;
  buf->st_size = static_cast<off_t>(StateOf(dev).device->SizeBytes());
  buf->st_blksize = 4096;
  return 0;
}

int DevIoctl(struct ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

#pragma GCC diagnostic pop

struct ntfs_device_operations kBlockDeviceOps = {DevOpen,  DevClose,   DevSeek, DevRead, DevWrite,
                                                  DevPread, DevPwrite, DevSync, DevStat, DevIoctl};

// ---- names --------------------------------------------------------------------

std::vector<ntfschar> ToNtfsName(std::string_view name) {
  std::u16string wide;
  Utf8ToUtf16(name, wide);
  std::vector<ntfschar> out;
  out.reserve(wide.size());
  for (char16_t c : wide) out.push_back(cpu_to_le16(static_cast<u16>(c)));
  return out;
}

std::string FromNtfsName(const ntfschar* name, int len) {
  std::u16string wide;
  for (int i = 0; i < len; ++i) wide.push_back(static_cast<char16_t>(le16_to_cpu(name[i])));
  std::string out;
  if (!Utf16ToUtf8(wide, out)) out = "?";
  return out;
}

std::int64_t UnixFromNtfs(sle64 t) {
  auto v = static_cast<std::int64_t>(sle64_to_cpu(t));
  if (v <= 0) return 0;
  return v / 10000000 - 11644473600LL;
}

sle64 NtfsFromUnix(std::int64_t t) {
  return static_cast<sle64>(cpu_to_le64(static_cast<u64>((t + 11644473600LL) * 10000000)));
}

void SetFlags(ntfs_inode* ni, std::uint32_t clear, std::uint32_t set) {
  std::uint32_t v = le32_to_cpu(ni->flags);
  v = (v & ~clear) | set;
  ni->flags = static_cast<FILE_ATTR_FLAGS>(cpu_to_le32(v));
}

void TouchModified(ntfs_inode* ni) {
  SetFlags(ni, 0, kAttrArchive);
  ntfs_inode_update_times(ni, static_cast<ntfs_time_update_flags>(NTFS_UPDATE_MCTIME));
}

struct Child {
  std::string name;
  std::string dosName;  // the stored 8.3 name, when the volume keeps one
  MFT_REF mref = 0;
  bool isFolder = false;
};

struct Listing {
  std::vector<Child> children;
  std::vector<std::pair<u64, std::string>> dosNames;  // inode number -> stored 8.3 name
};

int CollectChild(void* ctx, const ntfschar* name, const int len, const int nameType, const s64,
                 const MFT_REF mref, const unsigned dtType) {
  auto* out = static_cast<Listing*>(ctx);
  if (MREF(mref) < FILE_first_user) return 0;  // the volume's own metadata files
  std::string text = FromNtfsName(name, len);
  if (nameType == FILE_NAME_DOS) {
    // The long name of the same file is listed on its own.
    out->dosNames.emplace_back(MREF(mref), text);
    return 0;
  }
  if (text == "." || text == "..") return 0;
  Child c;
  c.name = text;
  if (nameType == FILE_NAME_WIN32_AND_DOS) c.dosName = text;
  c.mref = mref;
  c.isFolder = dtType == NTFS_DT_DIR;
  out->children.push_back(std::move(c));
  return out->children.size() > 1'000'000 ? -1 : 0;
}

// The short name of every child: the stored one, or one made up the way
// the FAT service would make it, avoiding the stored ones.
std::vector<std::string> ShortNamesOf(const std::vector<Child>& children) {
  std::set<ShortName11> used;
  std::vector<std::string> out(children.size());
  for (const Child& c : children) {
    if (c.dosName.empty()) continue;
    ShortNameChoice choice;
    if (ChooseShortName(c.dosName, [](const ShortName11&) { return false; }, choice) == 0) used.insert(choice.name);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!children[i].dosName.empty()) {
      out[i] = children[i].dosName;
      continue;
    }
    ShortNameChoice choice;
    if (ChooseShortName(children[i].name, [&](const ShortName11& n) { return used.count(n) != 0; }, choice) != 0) {
      continue;
    }
    used.insert(choice.name);
    out[i] = ShortNameText(choice.name);
  }
  return out;
}

// Closes an inode when the holder goes out of scope.
struct InodeHolder {
  ntfs_inode* ni = nullptr;
  InodeHolder() = default;
  explicit InodeHolder(ntfs_inode* n) : ni(n) {}
  InodeHolder(const InodeHolder&) = delete;
  InodeHolder& operator=(const InodeHolder&) = delete;
  ~InodeHolder() { Close(); }
  void Close() {
    if (ni) ntfs_inode_close(ni);
    ni = nullptr;
  }
  ntfs_inode* Release() {
    ntfs_inode* n = ni;
    ni = nullptr;
    return n;
  }
};

struct AttrHolder {
  ntfs_attr* na = nullptr;
  ~AttrHolder() {
    if (na) ntfs_attr_close(na);
  }
};

// Where a path leads: the open parent folder, and the child found in it.
struct Located {
  bool isRoot = false;
  InodeHolder parent;
  std::vector<Child> siblings;
  int child = -1;
  std::string leaf;
  std::vector<u64> folders;  // inode numbers of the folders walked
};

bool IsFolder(ntfs_inode* ni) { return (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0; }

class NtfsDriveFiles final : public DriveFiles {
 public:
  NtfsDriveFiles(std::unique_ptr<BlockDevice> owned, std::unique_ptr<DeviceState> state, ntfs_volume* vol,
                 const NtfsDriveOptions& options)
      : owned_(std::move(owned)),
        state_(std::move(state)),
        vol_(vol),
        gate_(options.gate ? *options.gate : AllowAllWrites()),
        readOnly_(options.readOnly || !state_->device->IsWritable()),
        syncEach_(options.syncEachChange) {}
  ~NtfsDriveFiles() override {
    if (vol_) ntfs_umount(vol_, FALSE);
  }

  std::string FileSystemName() const override { return "NTFS"; }
  std::string RecycleFolderName() const override { return "RECYCLER"; }

  FileStatus Stat(std::string_view path, FileInfo& out) override {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    if (loc.isRoot) {
      out = FileInfo{};
      out.isFolder = true;
      out.attributes = kAttrDirectory;
      return 0;
    }
    if (loc.child < 0) return ENOENT;
    auto index = static_cast<std::size_t>(loc.child);
    return InfoOf(loc.siblings, index, ShortNamesOf(loc.siblings)[index], out);
  }

  FileStatus List(std::string_view folder, std::vector<FileInfo>& out) override {
    out.clear();
    InodeHolder dir;
    if (FileStatus st = OpenFolder(folder, dir)) return st;
    std::vector<Child> children;
    if (FileStatus st = ReadChildren(dir.ni, children)) return st;
    std::vector<std::string> shorts = ShortNamesOf(children);
    for (std::size_t i = 0; i < children.size(); ++i) {
      FileInfo info;
      if (InfoOf(children, i, shorts[i], info) == 0) out.push_back(std::move(info));
    }
    return 0;
  }

  FileStatus Read(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> out,
                  std::size_t& got) override {
    got = 0;
    InodeHolder file;
    if (FileStatus st = OpenFile(path, file)) return st;
    AttrHolder data;
    data.na = ntfs_attr_open(file.ni, AT_DATA, AT_UNNAMED, 0);
    if (!data.na) return Errno();
    if (offset >= static_cast<std::uint64_t>(data.na->data_size) || out.empty()) return 0;
    std::uint64_t want = std::min<std::uint64_t>(out.size(), static_cast<std::uint64_t>(data.na->data_size) - offset);
    while (got < want) {
      s64 n = ntfs_attr_pread(data.na, static_cast<s64>(offset + got), static_cast<s64>(want - got), out.data() + got);
      if (n < 0) return Errno();
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return 0;
  }

  FileStatus Create(std::string_view path, bool failIfExists) override {
    return Change([&]() -> FileStatus {
      Located loc;
      if (FileStatus st = Locate(path, loc)) return st;
      if (loc.isRoot) return EISDIR;
      if (loc.child >= 0) {
        const Child& c = loc.siblings[static_cast<std::size_t>(loc.child)];
        if (c.isFolder) return EISDIR;
        if (failIfExists) return EEXIST;
        loc.parent.Close();
        return TruncateFile(path, 0);
      }
      std::string name;
      if (FileStatus st = CleanLongName(loc.leaf, name)) return st;
      auto uname = ToNtfsName(name);
      ntfs_inode* ni = ntfs_create(loc.parent.ni, const_cpu_to_le32(0), uname.data(),
                                   static_cast<u8>(uname.size()), S_IFREG);
      if (!ni) return Errno();
      SetFlags(ni, 0, kAttrArchive);
      ntfs_inode_mark_dirty(ni);
      if (ntfs_inode_close(ni) != 0) return Errno();
      return 0;
    });
  }

  FileStatus Write(std::string_view path, std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return Change([&]() -> FileStatus {
      InodeHolder file;
      if (FileStatus st = OpenFile(path, file)) return st;
      if (le32_to_cpu(file.ni->flags) & kAttrReadOnly) return EACCES;
      if (data.empty()) return 0;
      AttrHolder attr;
      attr.na = ntfs_attr_open(file.ni, AT_DATA, AT_UNNAMED, 0);
      if (!attr.na) return Errno();
      if (offset > static_cast<std::uint64_t>(attr.na->data_size)) {
        if (ntfs_attr_truncate(attr.na, static_cast<s64>(offset)) != 0) return Errno();
      }
      std::size_t done = 0;
      bool grownOverFreeRuns = false;
      while (done < data.size()) {
        s64 n = ntfs_attr_pwrite(attr.na, static_cast<s64>(offset + done), static_cast<s64>(data.size() - done),
                                 data.data() + done);
        if (n < 0 && errno == ENOSPC && !grownOverFreeRuns) {
          grownOverFreeRuns = true;
          if (FileStatus st = GrowOverFreeRuns(file.ni, attr, offset + data.size())) return st;
          continue;
        }
        if (n <= 0) return n < 0 ? Errno() : EIO;
        done += static_cast<std::size_t>(n);
      }
      TouchModified(file.ni);
      return 0;
    });
  }

  FileStatus Truncate(std::string_view path, std::uint64_t size) override {
    return Change([&]() -> FileStatus { return TruncateFile(path, size); });
  }

  FileStatus Rename(std::string_view from, std::string_view to) override {
    return Change([&]() -> FileStatus { return RenameEntry(from, to); });
  }

  FileStatus Delete(std::string_view path) override {
    return Change([&]() -> FileStatus { return DeleteEntry(path, false); });
  }

  FileStatus RemoveUnreachable(std::string_view path) override {
    return Change([&]() -> FileStatus {
      Located loc;
      if (FileStatus st = Locate(path, loc)) return st;
      if (loc.isRoot) return ENOENT;
      const std::uint64_t folder = loc.parent.ni->mft_no;
      // The removal opens the folder itself; the library must never hold
      // one inode twice.
      loc.parent.Close();
      std::u16string name;
      Utf8ToUtf16(loc.leaf, name);
      const auto removed = ntctl::RemoveUnreachableFile(vol_, folder, name);
      if (!removed) return removed.error().code;
      return removed->Any() ? 0 : ENOENT;
    });
  }

  FileStatus MakeFolder(std::string_view path) override {
    return Change([&]() -> FileStatus {
      Located loc;
      if (FileStatus st = Locate(path, loc)) return st;
      if (loc.isRoot || loc.child >= 0) return EEXIST;
      std::string name;
      if (FileStatus st = CleanLongName(loc.leaf, name)) return st;
      auto uname = ToNtfsName(name);
      ntfs_inode* ni = ntfs_create(loc.parent.ni, const_cpu_to_le32(0), uname.data(),
                                   static_cast<u8>(uname.size()), S_IFDIR);
      if (!ni) return Errno();
      if (ntfs_inode_close(ni) != 0) return Errno();
      return 0;
    });
  }

  FileStatus RemoveFolder(std::string_view path) override {
    return Change([&]() -> FileStatus { return DeleteEntry(path, true); });
  }

  FileStatus SetAttributes(std::string_view path, std::uint32_t attributes) override {
    return Change([&]() -> FileStatus {
      InodeHolder node;
      if (FileStatus st = OpenAny(path, node)) return st;
      SetFlags(node.ni, kSettableAttrs, attributes & kSettableAttrs);
      NInoFileNameSetDirty(node.ni);
      ntfs_inode_mark_dirty(node.ni);
      return 0;
    });
  }

  FileStatus SetTimes(std::string_view path, const FileTimes& times) override {
    return Change([&]() -> FileStatus {
      InodeHolder node;
      if (FileStatus st = OpenAny(path, node)) return st;
      if (times.created) node.ni->creation_time = NtfsFromUnix(times.created);
      if (times.modified) node.ni->last_data_change_time = NtfsFromUnix(times.modified);
      if (times.accessed) node.ni->last_access_time = NtfsFromUnix(times.accessed);
      NInoFileNameSetDirty(node.ni);
      ntfs_inode_mark_dirty(node.ni);
      return 0;
    });
  }

  FileStatus Space(SpaceInfo& out) override {
    if (ntfs_volume_get_free_space(vol_) != 0) return Errno();
    out.bytesPerCluster = vol_->cluster_size;
    out.totalBytes = static_cast<std::uint64_t>(vol_->nr_clusters) * vol_->cluster_size;
    out.freeBytes = static_cast<std::uint64_t>(vol_->free_clusters < 0 ? 0 : vol_->free_clusters) * vol_->cluster_size;
    return 0;
  }

  FileStatus Flush() override {
    if (readOnly_) return 0;
    return ntfs_device_sync(vol_->dev) == 0 ? 0 : Errno();
  }

 private:
  static FileStatus Errno() { return errno != 0 ? errno : EIO; }

  template <typename F>
  FileStatus Change(F&& work) {
    if (readOnly_) return EROFS;
    if (!gate_.BeforeWrite()) return EBUSY;
    errno = 0;
    FileStatus st = work();
    // Every inode of the change is closed (written back) by now.
    if (st == 0 && syncEach_ && ntfs_device_sync(vol_->dev) != 0) st = Errno();
    gate_.AfterWrite();
    return st;
  }

  FileStatus ReadChildren(ntfs_inode* dir, std::vector<Child>& out) {
    out.clear();
    Listing listing;
    s64 pos = 0;
    errno = 0;
    if (ntfs_readdir(dir, &pos, &listing, CollectChild) != 0 && errno != 0) return Errno();
    for (const auto& [inode, dos] : listing.dosNames) {
      for (Child& c : listing.children) {
        if (MREF(c.mref) == inode) c.dosName = dos;
      }
    }
    out = std::move(listing.children);
    return 0;
  }

  static int FindChild(const std::vector<Child>& children, std::string_view name) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i].name == name) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (SameName(children[i].name, name)) return static_cast<int>(i);
    }
    std::vector<std::string> shorts = ShortNamesOf(children);
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!shorts[i].empty() && SameName(shorts[i], name)) return static_cast<int>(i);
    }
    return -1;
  }

  FileStatus Locate(std::string_view path, Located& loc) {
    std::vector<std::string> parts;
    if (FileStatus st = SplitWindowsPath(path, parts)) return st;
    loc.parent.ni = ntfs_inode_open(vol_, FILE_root);
    if (!loc.parent.ni) return Errno();
    loc.folders.push_back(FILE_root);
    if (parts.empty()) {
      loc.isRoot = true;
      return 0;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (FileStatus st = ReadChildren(loc.parent.ni, loc.siblings)) return st;
      int idx = FindChild(loc.siblings, parts[i]);
      if (i + 1 == parts.size()) {
        loc.child = idx;
        loc.leaf = parts[i];
        return 0;
      }
      if (idx < 0) return ENOENT;
      const Child& c = loc.siblings[static_cast<std::size_t>(idx)];
      ntfs_inode* next = ntfs_inode_open(vol_, c.mref);
      if (!next) return Errno();
      if (!IsFolder(next)) {
        ntfs_inode_close(next);
        return ENOTDIR;
      }
      loc.parent.Close();
      loc.parent.ni = next;
      loc.folders.push_back(MREF(c.mref));
    }
    return 0;
  }

  FileStatus OpenAny(std::string_view path, InodeHolder& out) {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    if (loc.isRoot) {
      out.ni = loc.parent.Release();
      return 0;
    }
    if (loc.child < 0) return ENOENT;
    out.ni = ntfs_inode_open(vol_, loc.siblings[static_cast<std::size_t>(loc.child)].mref);
    return out.ni ? 0 : Errno();
  }

  FileStatus OpenFolder(std::string_view path, InodeHolder& out) {
    if (FileStatus st = OpenAny(path, out)) return st;
    return IsFolder(out.ni) ? 0 : ENOTDIR;
  }

  FileStatus OpenFile(std::string_view path, InodeHolder& out) {
    if (FileStatus st = OpenAny(path, out)) return st;
    return IsFolder(out.ni) ? EISDIR : 0;
  }

  FileStatus InfoOf(const std::vector<Child>& children, std::size_t index, const std::string& shortName,
                    FileInfo& out) {
    const Child& c = children[index];
    InodeHolder node(ntfs_inode_open(vol_, c.mref));
    if (!node.ni) return Errno();
    out = FileInfo{};
    out.name = c.name;
    out.shortName = shortName;
    out.isFolder = IsFolder(node.ni);
    out.attributes = le32_to_cpu(node.ni->flags) & kSettableAttrs;
    if (out.isFolder) {
      out.attributes |= kAttrDirectory;
    } else {
      AttrHolder data;
      data.na = ntfs_attr_open(node.ni, AT_DATA, AT_UNNAMED, 0);
      if (data.na) out.size = static_cast<std::uint64_t>(data.na->data_size);
    }
    out.times.created = UnixFromNtfs(node.ni->creation_time);
    out.times.modified = UnixFromNtfs(node.ni->last_data_change_time);
    out.times.accessed = UnixFromNtfs(node.ni->last_access_time);
    return 0;
  }

  // The library's allocator can report a full volume while it still has
  // room in many small free runs (see FreeRunGrowth.h); the stream is then
  // given those runs directly. Its failed attempt may have left the open
  // attribute's sizes behind the record, so the attribute is opened anew,
  // and the zones it marked full are searched again next time.
  FileStatus GrowOverFreeRuns(ntfs_inode* ni, AttrHolder& attr, std::uint64_t bytes) {
    ntfs_attr_close(attr.na);
    attr.na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!attr.na) return Errno();
    vol_->full_zones = 0;
    const auto grown = ntctl::GrowOverFreeRuns(attr.na, static_cast<std::int64_t>(bytes));
    return grown ? 0 : grown.error().code;
  }

  FileStatus TruncateFile(std::string_view path, std::uint64_t size) {
    InodeHolder file;
    if (FileStatus st = OpenFile(path, file)) return st;
    if (le32_to_cpu(file.ni->flags) & kAttrReadOnly) return EACCES;
    AttrHolder data;
    data.na = ntfs_attr_open(file.ni, AT_DATA, AT_UNNAMED, 0);
    if (!data.na) return Errno();
    if (static_cast<std::uint64_t>(data.na->data_size) != size) {
      if (ntfs_attr_truncate(data.na, static_cast<s64>(size)) != 0) return Errno();
    }
    TouchModified(file.ni);
    return 0;
  }

  FileStatus DeleteEntry(std::string_view path, bool folder) {
    Located loc;
    if (FileStatus st = Locate(path, loc)) return st;
    if (loc.isRoot) return folder ? EBUSY : EISDIR;
    if (loc.child < 0) return ENOENT;
    const Child& c = loc.siblings[static_cast<std::size_t>(loc.child)];
    ntfs_inode* ni = ntfs_inode_open(vol_, c.mref);
    if (!ni) return Errno();
    if (IsFolder(ni) != folder) {
      ntfs_inode_close(ni);
      return folder ? ENOTDIR : EISDIR;
    }
    if (le32_to_cpu(ni->flags) & kAttrReadOnly) {
      ntfs_inode_close(ni);
      return EACCES;
    }
    if (folder && ntfs_check_empty_dir(ni) != 0) {
      FileStatus st = Errno();
      ntfs_inode_close(ni);
      return st == EIO ? ENOTEMPTY : st;
    }
    auto uname = ToNtfsName(c.name);
    // ntfs_delete closes both inodes, whatever it returns.
    ntfs_inode* dir = loc.parent.Release();
    if (ntfs_delete(vol_, nullptr, ni, dir, uname.data(), static_cast<u8>(uname.size())) != 0) return Errno();
    return 0;
  }

  // Gives the file a new name, then takes the old one away: a crash in
  // between leaves a second name for the file, never a file without one.
  // Every inode is opened here once; libntfs-3g must never hold one inode twice.
  FileStatus LinkAndUnlink(MFT_REF file, MFT_REF fromDir, const std::string& oldName, MFT_REF toDir,
                           const std::string& newName) {
    {
      InodeHolder ni(ntfs_inode_open(vol_, file));
      if (!ni.ni) return Errno();
      InodeHolder dir(ntfs_inode_open(vol_, toDir));
      if (!dir.ni) return Errno();
      auto newU = ToNtfsName(newName);
      if (ntfs_link(ni.ni, dir.ni, newU.data(), static_cast<u8>(newU.size())) != 0) return Errno();
    }
    ntfs_inode* ni = ntfs_inode_open(vol_, file);
    if (!ni) return Errno();
    ntfs_inode* dir = ntfs_inode_open(vol_, fromDir);
    if (!dir) {
      FileStatus st = Errno();
      ntfs_inode_close(ni);
      return st;
    }
    auto oldU = ToNtfsName(oldName);
    // ntfs_delete closes both inodes.
    if (ntfs_delete(vol_, nullptr, ni, dir, oldU.data(), static_cast<u8>(oldU.size())) != 0) return Errno();
    return 0;
  }

  FileStatus RenameEntry(std::string_view from, std::string_view to) {
    MFT_REF file = 0;
    MFT_REF fromDir = 0;
    MFT_REF toDir = 0;
    std::string oldName;
    std::string name;
    bool sameEntry = false;
    {
      Located src;
      if (FileStatus st = Locate(from, src)) return st;
      if (src.isRoot) return EBUSY;
      if (src.child < 0) return ENOENT;
      Located dst;
      if (FileStatus st = Locate(to, dst)) return st;
      if (dst.isRoot) return EEXIST;
      const Child& moving = src.siblings[static_cast<std::size_t>(src.child)];
      sameEntry = dst.child >= 0 && MREF(dst.siblings[static_cast<std::size_t>(dst.child)].mref) == MREF(moving.mref);
      if (dst.child >= 0 && !sameEntry) return EEXIST;
      if (moving.isFolder &&
          std::find(dst.folders.begin(), dst.folders.end(), MREF(moving.mref)) != dst.folders.end()) {
        return EINVAL;
      }
      if (FileStatus st = CleanLongName(dst.leaf, name)) return st;
      file = moving.mref;
      oldName = moving.name;
      fromDir = src.parent.ni->mft_no;
      toDir = dst.parent.ni->mft_no;
    }
    if (name == oldName && fromDir == toDir) return 0;
    if (sameEntry) {
      // Only the case changes: the index compares names without case, so go
      // through a temporary name.
      std::string temp = "~zarnix-rename-" + std::to_string(MREF(file));
      if (FileStatus st = LinkAndUnlink(file, fromDir, oldName, fromDir, temp)) return st;
      return LinkAndUnlink(file, fromDir, temp, fromDir, name);
    }
    return LinkAndUnlink(file, fromDir, oldName, toDir, name);
  }

  std::unique_ptr<BlockDevice> owned_;
  std::unique_ptr<DeviceState> state_;
  ntfs_volume* vol_;
  WriteGate& gate_;
  bool readOnly_;
  bool syncEach_;
};

Result<std::unique_ptr<DriveFiles>> Mount(BlockDevice& device, std::unique_ptr<BlockDevice> owned,
                                          const NtfsDriveOptions& options) {
  auto state = std::make_unique<DeviceState>();
  state->device = &device;
  std::string name = device.Describe();
  struct ntfs_device* dev = ntfs_device_alloc(name.c_str(), 0, &kBlockDeviceOps, state.get());
  if (!dev) return Error::WithCode(ENOMEM, "out of memory");
  bool readOnly = options.readOnly || !device.IsWritable();
  errno = 0;
  ntfs_volume* vol = ntfs_device_mount(dev, readOnly ? NTFS_MNT_RDONLY : NTFS_MNT_NONE);
  if (!vol) {
    const int status = errno != 0 ? errno : EINVAL;
    ntfs_device_free(dev);
    if (status == EPERM || status == EOPNOTSUPP) {
      return Error::WithCode(
          EPERM, "the NTFS volume is hibernated or was not cleanly unmounted; it can only be opened read-only");
    }
    return Error::WithCode(status, "not an NTFS volume that can be opened");
  }
  // A volume Windows did not shut down cleanly is marked dirty; writing to
  // it before a check could build on damage.
  if (!readOnly && (le16_to_cpu(vol->flags) & le16_to_cpu(VOLUME_IS_DIRTY)) != 0) {
    ntfs_umount(vol, FALSE);
    return Error::WithCode(
        EPERM, "the NTFS volume was not cleanly unmounted (it is marked dirty); it can only be opened read-only");
  }
  return std::unique_ptr<DriveFiles>(std::make_unique<NtfsDriveFiles>(std::move(owned), std::move(state), vol, options));
}

}  // namespace

Result<std::unique_ptr<DriveFiles>> OpenNtfsDrive(BlockDevice& device, const NtfsDriveOptions& options) {
  return Mount(device, nullptr, options);
}

Result<std::unique_ptr<DriveFiles>> OpenNtfsDrive(std::unique_ptr<BlockDevice> device,
                                                  const NtfsDriveOptions& options) {
  BlockDevice& ref = *device;
  return Mount(ref, std::move(device), options);
}

}  // namespace zarnix::platform::files
