// The shadow-copy service's own files on an NTFS volume: its catalog,
// named "{3808876b-c176-4e48-b7ae-04046e6cc752}", and one store per shadow
// copy, named "{store id}{3808876b-c176-4e48-b7ae-04046e6cc752}", all in the
// root's "System Volume Information". The shadow-copy header inside $Boot
// finds the catalog by its byte offset on the volume, and the catalog finds
// each store's header, block lists and bitmap the same way, so Windows never
// lets a defragmenter move these files: one moved loses every previous
// version of the user's files.
#pragma once

#include <string_view>

namespace zarnix::ntfs {

// The name the service gives the folder, whatever the registry calls the
// restore folder.
inline constexpr std::string_view kShadowCopyFolderName = "System Volume Information";

// The catalog's name or a store's (letter case aside).
bool IsShadowCopyFileName(std::string_view name);

// folderPath, as the engine builds it ("E:\System Volume Information"), is
// that folder in the root of the drive named driveName ("E:").
bool IsShadowCopyFolder(std::string_view folderPath, std::string_view driveName);

}  // namespace zarnix::ntfs
