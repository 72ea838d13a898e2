// Pictures of the command images (`Image1`): normal, pressed and disabled
// forms, drawn at run time.
#pragma once

#include <QPixmap>

namespace zarnix::app {

enum class CommandPicture { Defragment, Analyze, PreviousDrive, NextDrive, ListFiles, Stop };
enum class PictureForm { Normal, Pressed, Disabled };

QPixmap DrawCommandPicture(CommandPicture picture, PictureForm form, int size);

}  // namespace zarnix::app
