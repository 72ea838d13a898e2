// Includes libntfs-3g's C headers for C++ users. The headers rely on a few
// system headers that a C++ translation unit does not pull in first.
#pragma once
#pragma GCC system_header

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/endians.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/volume.h>
#include <ntfs-3g/device.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/index.h>
}

// libntfs-3g defines min/max as macros, which break the standard library.
#undef min
#undef max

// The device flag macros convert between signed and unsigned; keep their
// warnings here rather than at every use.
namespace zarnix::platform::ntctl::libntfs {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
inline void SetDeviceOpen(struct ntfs_device* d) { NDevSetOpen(d); }
inline void ClearDeviceOpen(struct ntfs_device* d) { NDevClearOpen(d); }
inline void SetDeviceReadOnly(struct ntfs_device* d) { NDevSetReadOnly(d); }
inline bool DeviceReadOnly(struct ntfs_device* d) { return NDevReadOnly(d) != 0; }
inline void SetDeviceDirty(struct ntfs_device* d) { NDevSetDirty(d); }
inline void ClearDeviceDirty(struct ntfs_device* d) { NDevClearDirty(d); }
inline bool AttrNonResident(ntfs_attr* na) { return NAttrNonResident(na) != 0; }
inline bool FileNameDirty(ntfs_inode* ni) { return NInoFileNameDirty(ni) != 0; }
inline void ClearFileNameDirty(ntfs_inode* ni) { NInoFileNameClearDirty(ni); }
inline void SetFileNameDirty(ntfs_inode* ni) { NInoFileNameSetDirty(ni); }
#pragma GCC diagnostic pop
}  // namespace zarnix::platform::ntctl::libntfs
