// The private folder that holds qemu-nbd's socket while a virtual machine's
// disk is being opened, and the clean-up of such folders that a killed
// program left behind.
//
// The folder is made 0700 by mkdtemp under $TMPDIR (else /tmp), so no
// other user can reach the disk through it, and removed with its content
// once the client has connected. A program killed before that (kill -9
// while qemu-nbd still opens a large image) cannot remove it, so each
// folder holds an owner record, the process id and its start time; the
// next open removes the folders whose owner has ended. The rule is kept
// narrow, so that nothing else in the temporary folder is ever touched:
// only a real folder (not a link) named as mkdtemp names ours, owned by
// this user, mode 0700, holding nothing but the owner record and the
// socket, with an owner record that names a process that is gone (no such
// id, or an id now used by a process started at another time). A folder
// without a readable record is left alone: its maker may be about to
// write it.
#pragma once

#include <filesystem>

namespace zarnix::platform {

class NbdSocketFolder {
 public:
  // Makes the folder under root with this process's owner record; Path()
  // is empty when it could not be made (errno says why).
  explicit NbdSocketFolder(const std::filesystem::path& root);
  ~NbdSocketFolder();
  NbdSocketFolder(const NbdSocketFolder&) = delete;
  NbdSocketFolder& operator=(const NbdSocketFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// $TMPDIR, else /tmp.
std::filesystem::path SocketFolderRoot();

// Removes the folders under root that ended owners left behind, by the
// rule above; returns how many were removed.
int RemoveAbandonedSocketFolders(const std::filesystem::path& root);

}  // namespace zarnix::platform
