// A file's name lives twice on NTFS: as an entry of its folder's index and
// as a $FILE_NAME in the file's own record. Creating and deleting a file
// write the two apart, so a crash in between leaves one without the other:
//   - an entry whose record is not (or no longer) the file it names: the
//     name is listed, yet nothing opens under it;
//   - a record in use whose $FILE_NAME names the folder while no entry
//     names the record: it keeps its clusters and no lookup reaches it.
// A delete asked for before such a crash is finished by taking both away.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Result.h"

struct _ntfs_volume;

namespace zarnix::platform::ntctl {

struct UnreachableRemoval {
  int entries = 0;  // entries naming no file, taken out of the index
  int records = 0;  // records no entry named, deleted with their clusters
  bool Any() const { return entries + records > 0; }
};

// Removes what is left unreachable of files called `name` (compared without
// regard to case) in the folder whose record number is `folder`. A file the
// lookup reaches, a folder and the volume's own records are left alone. A
// record of which another record claims a cluster is not freed (EBUSY):
// freeing that cluster would hand the other record's data to the next
// allocation. The changes are in the library's hands when this returns;
// the caller makes them durable.
Result<UnreachableRemoval> RemoveUnreachableFile(_ntfs_volume* vol, std::uint64_t folder, std::u16string_view name);

}  // namespace zarnix::platform::ntctl
