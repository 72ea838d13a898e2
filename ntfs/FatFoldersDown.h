#pragma once

#include "engine/DefragPass.h"

namespace zarnix::ntfs {

// FAT volumes under XP: the placement phases treat folders as fixed, so
// folders left between packed files keep holes beside them that no file
// above fits. The folders that lie above free space are moved down into
// the first run that holds them, and packing then closes what they left,
// with the folders among its fillers (they may move under XP). Runs still
// left, smaller than everything above them, are carried up to the free
// space. Returns the number of folders moved down.
std::int32_t MoveFatFoldersDown(engine::DefragContext& ctx);

}  // namespace zarnix::ntfs
