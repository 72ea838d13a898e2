// What the queries and moves of a file need of its MFT record: whether it
// is a folder, its parent, and the stream a handle's cluster operations act
// on (a file's unnamed data, a folder's $I30 index allocation) with its
// flags and whole run list. Read either through the library's inode and
// attribute, or straight from the record's bytes, which spares opening an
// inode for the common record that holds all its attributes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/RunSplice.h"

namespace zarnix::platform::ntctl {

struct RecordView {
  bool Folder = false;
  std::uint64_t Parent = 0;
  bool StreamFound = false;  // the handle's stream exists
  bool NonResident = false;
  std::uint16_t DataFlags = 0;
  std::vector<VcnRun> Runs;  // of a non-resident stream, whole
  bool operator==(const RecordView&) const = default;
};

// The stream a handle's cluster operations act on.
AttrPtr OpenStream(ntfs_inode* ni, bool folder);
// A mapped attribute's run list (holes as Lcn -1).
std::vector<VcnRun> RunsOf(const ntfs_attr* na);
// The inverse: a libntfs-3g runlist (malloc'd, terminated) from our runs,
// for the library to write as mapping pairs; nullptr when out of memory.
runlist_element* ToRunlist(const std::vector<VcnRun>& runs);
// The folder the record's first name lies in (0 when it has none).
std::uint64_t ParentOf(ntfs_inode* ni);

// Through the library; nullopt when the record cannot be opened or its
// stream cannot be opened (other than missing) or mapped.
std::optional<RecordView> RecordViewFromLibrary(ntfs_volume* vol, std::uint64_t record);

// From the record's bytes as read from the MFT (update sequence applied);
// nullopt for anything the library must judge: a record that does not
// check out, is not in use or is an extension, one with an attribute list,
// or a stream whose run list does not decode whole.
std::optional<RecordView> RecordViewFromBytes(ntfs_volume* vol, std::uint64_t record, MFT_RECORD* m);

}  // namespace zarnix::platform::ntctl
