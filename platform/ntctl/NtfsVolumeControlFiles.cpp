// File operations by path on the open NTFS volume, on the same libntfs-3g
// mount as the control operations. Each takes the volume's one lock, first
// finishes every move still waiting for its barriers (a new allocation must
// see their sources and targets as they will be), and ends with a device
// barrier of its own, so a file made here is on disk before the next move.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/ntctl/FreeRunGrowth.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/text/Utf16.h"

namespace zarnix::platform::ntctl {
namespace {

constexpr std::uint32_t kClearedAttributes = 0x01 | 0x02 | 0x04;  // read-only, hidden, system

NtStatus FromErrno(int e) {
  switch (e) {
    case ENOSPC: return kErrDiskFull;
    case ENOENT: return kErrFileNotFound;
    case EROFS: return kErrWriteProtect;
    case EINVAL:
    case ENAMETOOLONG: return kErrInvalidParameter;
    case EEXIST:
    case EACCES:
    case EPERM: return kErrAccessDenied;
    case ENOMEM: return kErrNotEnoughMemory;
    default: return kErrIoDevice;
  }
}

// "\a\b\name" -> parent "\a\b", leaf "name" (trailing separators dropped).
void SplitPath(std::string_view path, std::string_view& parent, std::string_view& leaf) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    parent = {};
    leaf = path;
  } else {
    parent = path.substr(0, cut);
    leaf = path.substr(cut + 1);
  }
}

// A name Windows accepts for a new file.
bool CleanLeaf(std::string_view leaf, std::u16string& out) {
  if (leaf.empty() || leaf == "." || leaf == "..") return false;
  for (const char c : leaf) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return Utf8ToUtf16(leaf, out) && !out.empty() && out.size() <= 255;
}

// The name as stored in the folder for the file `record` (the Win32 or
// POSIX one), which is what the index must be asked to remove.
struct StoredName {
  std::uint64_t record = 0;
  std::u16string name;
  bool found = false;
};

int FindStoredName(void* ctx, const ntfschar* name, const int len, const int nameType, const s64 /*pos*/,
                   const MFT_REF mref, const unsigned /*dtType*/) {
  auto* st = static_cast<StoredName*>(ctx);
  if (MREF(mref) != st->record || nameType == FILE_NAME_DOS) return 0;
  st->name.assign(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(len));
  st->found = true;
  return 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
void ClearAttributes(ntfs_inode* ni) {
  const std::uint32_t flags = le32_to_cpu(ni->flags);
  if ((flags & kClearedAttributes) == 0) return;
  ni->flags = static_cast<FILE_ATTR_FLAGS>(cpu_to_le32(flags & ~kClearedAttributes));
  NInoFileNameSetDirty(ni);
  ntfs_inode_mark_dirty(ni);
}
#pragma GCC diagnostic pop

bool IsFolderRecord(ntfs_inode* ni) {
  return (le16_to_cpu(ni->mrec->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
}

// Grows or cuts the unnamed data stream. Growth is solid: real clusters
// (which read as zeros, past the initialised size) rather than a sparse
// hole, since a placed file's clusters are moved afterwards and the move
// operation refuses sparse streams.
// When the library's allocator reports a full volume that still has room
// in small free runs (see FreeRunGrowth.h), the stream is given those runs
// and then lengthened within them; the attribute is opened anew first, as
// the failed attempt may have left its sizes behind the record.
NtStatus SetStreamLength(AttrPtr& na, std::int64_t bytes) {
  if (na->data_size == bytes) return kOk;
  errno = 0;
  if (bytes < na->data_size) return ntfs_attr_truncate(na.get(), bytes) == 0 ? kOk : FromErrno(errno);
  if (ntfs_attr_truncate_solid(na.get(), bytes) == 0) return kOk;
  if (errno != ENOSPC) return FromErrno(errno);
  ntfs_inode* ni = na->ni;
  na.reset(ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0));
  if (!na) return kErrIoDevice;
  ni->vol->full_zones = 0;
  if (auto grown = GrowOverFreeRuns(na.get(), bytes); !grown) return FromErrno(grown.error().code);
  errno = 0;
  return ntfs_attr_truncate_solid(na.get(), bytes) == 0 ? kOk : FromErrno(errno);
}

}  // namespace

NtStatus NtfsVolumeControl::FileLength(std::string_view path, std::int64_t& bytes) {
  bytes = 0;
  std::unique_ptr<NtFile> file;
  if (NtStatus st = OpenFile(path, 0, file); st != kOk) return st;
  if (file->IsFolder()) return kErrAccessDenied;
  std::lock_guard lock(mutex_);
  InodePtr ni(ntfs_inode_open(vol_, file->RecordNumber()));
  if (!ni) return kErrFileNotFound;
  AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
  bytes = na ? na->data_size : 0;
  return kOk;
}

NtStatus NtfsVolumeControl::FileCreateEmpty(std::string_view path) {
  if (!writable_) return kErrWriteProtect;
  std::unique_ptr<NtFile> file;
  const NtStatus found = OpenFile(path, 0, file);
  if (found == kOk) {
    if (file->IsFolder()) return kErrAccessDenied;
    std::lock_guard lock(mutex_);
    if (NtStatus st = CommitPending(); st != kOk) return st;
    {
      InodePtr ni(ntfs_inode_open(vol_, file->RecordNumber()));
      if (!ni) return kErrFileNotFound;
      ClearAttributes(ni.get());
      AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
      if (na) {
        if (NtStatus st = SetStreamLength(na, 0); st != kOk) return st;
      }
    }
    OwnerChanged(file->RecordNumber());
    return ntfs_device_sync(vol_->dev) == 0 ? kOk : kErrIoDevice;
  }
  if (found != kErrFileNotFound) return found;

  std::string_view parentPath, leaf;
  SplitPath(path, parentPath, leaf);
  std::u16string name;
  if (!CleanLeaf(leaf, name)) return kErrInvalidParameter;
  std::unique_ptr<NtFile> parent;
  if (NtStatus st = OpenFile(parentPath, 0, parent); st != kOk) return st == kErrFileNotFound ? kErrPathNotFound : st;
  if (!parent->IsFolder()) return kErrPathNotFound;
  std::lock_guard lock(mutex_);
  if (NtStatus st = CommitPending(); st != kOk) return st;
  {
    InodePtr dir(ntfs_inode_open(vol_, parent->RecordNumber()));
    if (!dir) return kErrPathNotFound;
    errno = 0;
    ntfs_inode* ni = ntfs_create(dir.get(), const_cpu_to_le32(0), reinterpret_cast<const ntfschar*>(name.data()),
                                 static_cast<u8>(name.size()), S_IFREG);
    if (ni == nullptr) return FromErrno(errno);
    if (ntfs_inode_close(ni) != 0) return kErrIoDevice;
  }
  return ntfs_device_sync(vol_->dev) == 0 ? kOk : kErrIoDevice;
}

NtStatus NtfsVolumeControl::FileSetLength(std::string_view path, std::int64_t bytes) {
  if (!writable_) return kErrWriteProtect;
  if (bytes < 0) return kErrInvalidParameter;
  std::unique_ptr<NtFile> file;
  if (NtStatus st = OpenFile(path, 0, file); st != kOk) return st;
  if (file->IsFolder()) return kErrAccessDenied;
  std::lock_guard lock(mutex_);
  if (NtStatus st = CommitPending(); st != kOk) return st;
  std::int64_t before = 0;
  {
    InodePtr ni(ntfs_inode_open(vol_, file->RecordNumber()));
    if (!ni) return kErrFileNotFound;
    AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    if (!na) return kErrIoDevice;
    before = na->data_size;
    if (NtStatus st = SetStreamLength(na, bytes); st != kOk) return st;
  }
  OwnerChanged(file->RecordNumber());
  if (bytes > before) {
    if (NtStatus st = RefuseForeignGrowth(file->RecordNumber(), before); st != kOk) return st;
  }
  return ntfs_device_sync(vol_->dev) == 0 ? kOk : kErrIoDevice;
}

NtStatus NtfsVolumeControl::RefuseForeignGrowth(std::uint64_t record, std::int64_t before) {
  if (!GrewOntoOthers(record)) return kOk;
  {
    InodePtr ni(ntfs_inode_open(vol_, record));
    if (!ni) return kErrFileCorrupt;
    AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    if (na) SetStreamLength(na, before);
  }
  OwnerChanged(record);
  ntfs_device_sync(vol_->dev);
  return kErrFileCorrupt;
}

NtStatus NtfsVolumeControl::FileWrite(std::string_view path, std::int64_t offset,
                                      std::span<const std::uint8_t> data) {
  if (!writable_) return kErrWriteProtect;
  if (offset < 0 || static_cast<std::uint64_t>(offset) + data.size() > static_cast<std::uint64_t>(INT64_MAX / 2)) {
    return kErrInvalidParameter;
  }
  std::unique_ptr<NtFile> file;
  if (NtStatus st = OpenFile(path, 0, file); st != kOk) return st;
  if (file->IsFolder()) return kErrAccessDenied;
  std::lock_guard lock(mutex_);
  if (NtStatus st = CommitPending(); st != kOk) return st;
  // Allocate first, solidly: a write past the end would otherwise leave a
  // sparse hole before offset. What the growth took is checked before a
  // byte of data goes there.
  const std::int64_t end = offset + static_cast<std::int64_t>(data.size());
  {
    InodePtr ni(ntfs_inode_open(vol_, file->RecordNumber()));
    if (!ni) return kErrFileNotFound;
    AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    if (!na) return kErrIoDevice;
    const std::int64_t before = na->data_size;
    if (end > before) {
      if (NtStatus st = SetStreamLength(na, end); st != kOk) return st;
      na.reset();
      ni.reset();
      OwnerChanged(file->RecordNumber());
      if (NtStatus st = RefuseForeignGrowth(file->RecordNumber(), before); st != kOk) return st;
    }
  }
  {
    InodePtr ni(ntfs_inode_open(vol_, file->RecordNumber()));
    if (!ni) return kErrFileNotFound;
    AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
    if (!na) return kErrIoDevice;
    std::size_t done = 0;
    while (done < data.size()) {
      errno = 0;
      const s64 n = ntfs_attr_pwrite(na.get(), offset + static_cast<s64>(done), static_cast<s64>(data.size() - done),
                                     data.data() + done);
      if (n <= 0) return n < 0 ? FromErrno(errno) : kErrIoDevice;
      done += static_cast<std::size_t>(n);
    }
  }
  OwnerChanged(file->RecordNumber());
  return ntfs_device_sync(vol_->dev) == 0 ? kOk : kErrIoDevice;
}

NtStatus NtfsVolumeControl::FileDelete(std::string_view path) {
  if (!writable_) return kErrWriteProtect;
  std::unique_ptr<NtFile> file;
  if (NtStatus st = OpenFile(path, 0, file); st != kOk) return st;
  if (file->IsFolder()) return kErrAccessDenied;
  std::string_view parentPath, leaf;
  SplitPath(path, parentPath, leaf);
  std::unique_ptr<NtFile> parent;
  if (NtStatus st = OpenFile(parentPath, 0, parent); st != kOk) return st;
  std::lock_guard lock(mutex_);
  if (NtStatus st = CommitPending(); st != kOk) return st;
  InodePtr dir(ntfs_inode_open(vol_, parent->RecordNumber()));
  if (!dir) return kErrPathNotFound;
  StoredName stored;
  stored.record = file->RecordNumber();
  s64 pos = 0;
  ntfs_readdir(dir.get(), &pos, &stored, FindStoredName);
  if (!stored.found) return kErrFileNotFound;
  ntfs_inode* ni = ntfs_inode_open(vol_, file->RecordNumber());
  if (ni == nullptr) return kErrFileNotFound;
  if (IsFolderRecord(ni)) {
    ntfs_inode_close(ni);
    return kErrAccessDenied;
  }
  // ntfs_delete closes both inodes, whatever it returns.
  errno = 0;
  if (ntfs_delete(vol_, nullptr, ni, dir.release(), reinterpret_cast<const ntfschar*>(stored.name.data()),
                  static_cast<u8>(stored.name.size())) != 0) {
    OwnerChanged(file->RecordNumber());
    return FromErrno(errno);
  }
  OwnerChanged(file->RecordNumber());
  return ntfs_device_sync(vol_->dev) == 0 ? kOk : kErrIoDevice;
}

}  // namespace zarnix::platform::ntctl
