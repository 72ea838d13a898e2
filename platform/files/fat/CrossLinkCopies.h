// Cross-linked files given their own copies before a checker corrects the
// volume. Two files whose chains meet share every cluster from the meeting
// point on; a checker that finds this cuts whichever of the two it reads
// second at that point, intact or not. Giving one of them a copy of the
// shared clusters first leaves each file every byte it read through its own
// chain, and the checker only has sizes and lost clusters left to correct.
//
// The file that gets the copies is the one whose chain does not match its
// size (the intact one keeps its chain untouched), the second one met when
// both or neither match. It gets copies only of the shared clusters its
// size reaches, and its chain ends after the last of them.
//
// Writes follow the movers' order: the copies' clusters are checked free
// on disk and chained in the FAT, the data is copied, both are made
// durable, and only then does the file's chain (the FAT entry before the
// meeting point, or its folder entry when it starts there) switch to the
// copies, made durable in turn. A crash in between leaves at worst a chain
// no file owns, never a file pointing at foreign data.
//
// Left to the checker, and said so: chains that loop, clusters shared with
// a folder, and pairs for whose copies there is not enough free space
// (nothing is copied then). Nothing at all is written when the folder tree
// cannot be read whole.
#pragma once

#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/Result.h"

namespace zarnix::platform::files::fat {

struct CrossLinkOutcome {
  std::vector<std::string> lines;  // one for each pair of files met, and what was done
  bool wrote = false;              // the volume was changed
};

Result<CrossLinkOutcome> GiveCrossLinkedFilesCopies(BlockDevice& device);

}  // namespace zarnix::platform::files::fat
