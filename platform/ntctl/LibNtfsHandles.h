// Owners of libntfs-3g's open inodes and attributes, so that every path out
// of a function closes them.
#pragma once

#include <memory>

#include "platform/ntctl/LibNtfs.h"

namespace zarnix::platform::ntctl {

struct InodeCloser {
  void operator()(ntfs_inode* ni) const {
    if (ni != nullptr) ntfs_inode_close(ni);
  }
};
struct AttrCloser {
  void operator()(ntfs_attr* na) const {
    if (na != nullptr) ntfs_attr_close(na);
  }
};
using InodePtr = std::unique_ptr<ntfs_inode, InodeCloser>;
using AttrPtr = std::unique_ptr<ntfs_attr, AttrCloser>;

}  // namespace zarnix::platform::ntctl
