// The save dialog of Save list: Qt's own file dialog, titled "Save as",
// asking before it replaces a file, over the host folders that stand for
// the machine's folder drives (each in the side bar). What the user picks
// comes back as the machine's path ("C:\Lists\big.txt"), so the list is
// written through the drive's file service like every other write of the
// toolbox; a place outside every drive's folder is refused, since the
// toolbox writes only on the machine.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace zarnix::tools {

struct FolderDrive {
  char letter = 0;
  std::filesystem::path folder;  // the host folder behind the drive
};

// "C:\Lists\big.txt" for a host path inside one of the drives' folders;
// empty when it lies in none of them.
std::string MachinePathOfHostFile(const std::filesystem::path& host, const std::vector<FolderDrive>& drives);

// The dialog, set up but not shown (object name "SaveAsDialog"); it starts
// in the folder the last save was made in while that lies on a drive, else
// in the first drive's folder.
QFileDialog* MakeSaveListDialog(QWidget* owner, const std::vector<FolderDrive>& drives);

// Asks until the user picks a place on a drive or cancels (empty); a place
// outside the drives is refused through refuse(message). Remembers the
// folder of a pick.
std::string PickSaveListFile(QWidget* owner, const std::vector<FolderDrive>& drives,
                             const std::function<void(const std::string&)>& refuse);

// The folder the last save was made in (empty: none yet this run).
std::filesystem::path& LastSaveFolder();

}  // namespace zarnix::tools
