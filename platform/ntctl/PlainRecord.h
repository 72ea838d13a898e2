// The attributes of an MFT record read raw, for the common record that
// holds all its attributes itself: walked in place, without opening an
// inode. Anything else is left to the library's own walk, so that what a
// raw reading gives is what the library would give.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ntctl/LibNtfs.h"

namespace zarnix::platform::ntctl {

enum class PlainRecord {
  kWalked,      // a base record in use: its attributes are listed
  kNotInUse,
  kAskLibrary,  // does not check out, an extension, an attribute list, a bad attribute
};

// One attribute, its length checked to lie within the record's bytes in
// use and to hold at least a resident header (a non-resident one, its whole
// header).
struct PlainAttribute {
  const ATTR_RECORD* Attr = nullptr;
  std::uint32_t Length = 0;
};

// Checks the record (update sequence already applied) and lists its
// attributes in order, up to the end marker, into out (cleared first).
PlainRecord ReadPlainRecord(ntfs_volume* vol, std::uint64_t record, MFT_RECORD* m, std::vector<PlainAttribute>& out);

}  // namespace zarnix::platform::ntctl
