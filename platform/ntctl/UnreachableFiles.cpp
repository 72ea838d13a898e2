#include "platform/ntctl/UnreachableFiles.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/RecordClaims.h"

namespace zarnix::platform::ntctl {
namespace {

// Records below this one are the volume's own or kept free for it; they
// are never a user's file.
constexpr std::uint64_t kFirstUserRecord = 24;
// Bound on the entries of one folder read while looking for a name.
constexpr std::size_t kMaxEntries = 1'000'000;

using StoredName = std::vector<ntfschar>;  // little-endian, as on disk

StoredName Stored(std::u16string_view name) {
  StoredName out;
  out.reserve(name.size());
  for (const char16_t c : name) out.push_back(cpu_to_le16(static_cast<u16>(c)));
  return out;
}

bool SameName(ntfs_volume* vol, const ntfschar* a, std::size_t aLength, const StoredName& b) {
  return ntfs_names_are_equal(a, aLength, b.data(), b.size(), IGNORE_CASE, vol->upcase, vol->upcase_len) != 0;
}

// The name inside a $FILE_NAME value (packed, so reached by its offset).
const ntfschar* NameIn(const std::uint8_t* value) {
  return reinterpret_cast<const ntfschar*>(value + offsetof(FILE_NAME_ATTR, file_name));
}
StoredName StoredNameOf(const std::uint8_t* value) {
  const ntfschar* name = NameIn(value);
  return StoredName(name, name + reinterpret_cast<const FILE_NAME_ATTR*>(value)->file_name_length);
}

std::string RecordText(std::uint64_t record) { return "record " + std::to_string(record); }

Error LibraryError(std::string_view what) { return Error::FromErrno(errno != 0 ? errno : EIO, what); }

// ---- entries of the folder ----------------------------------------------

struct NamedEntry {
  StoredName name;
  MFT_REF mref = 0;
};

struct EntrySearch {
  ntfs_volume* vol = nullptr;
  const StoredName* wanted = nullptr;
  std::vector<NamedEntry> found;
  std::size_t seen = 0;
};

int CollectNamed(void* context, const ntfschar* name, const int length, const int /*type*/, const s64 /*pos*/,
                 const MFT_REF mref, const unsigned /*dtType*/) {
  auto* search = static_cast<EntrySearch*>(context);
  if (++search->seen > kMaxEntries) return -1;
  if (SameName(search->vol, name, static_cast<std::size_t>(length), *search->wanted)) {
    search->found.push_back({StoredName(name, name + length), mref});
  }
  return 0;
}

Result<std::vector<NamedEntry>> EntriesNamed(ntfs_volume* vol, std::uint64_t folder, const StoredName& name) {
  InodePtr dir(ntfs_inode_open(vol, folder));
  if (!dir) return LibraryError("cannot open folder " + RecordText(folder));
  EntrySearch search;
  search.vol = vol;
  search.wanted = &name;
  s64 pos = 0;
  errno = 0;
  const int listed = ntfs_readdir(dir.get(), &pos, &search, CollectNamed);
  if (search.seen > kMaxEntries) return Error::WithCode(E2BIG, "folder " + RecordText(folder) + " has too many entries");
  if (listed != 0 && errno != 0) return LibraryError("cannot list folder " + RecordText(folder));
  return std::move(search.found);
}

// The index key of a name: a $FILE_NAME value, of which the folder's
// collation compares the name only.
std::vector<std::uint8_t> KeyOf(const StoredName& name) {
  std::vector<std::uint8_t> key(offsetof(FILE_NAME_ATTR, file_name) + name.size() * sizeof(ntfschar), 0);
  auto* fn = reinterpret_cast<FILE_NAME_ATTR*>(key.data());
  fn->file_name_length = static_cast<u8>(name.size());
  std::memcpy(key.data() + offsetof(FILE_NAME_ATTR, file_name), name.data(), name.size() * sizeof(ntfschar));
  return key;
}

// Whether the folder's index holds the name with exactly that reference.
// The lookup also refuses what the removal below must not touch.
Result<bool> IndexHolds(ntfs_inode* dir, const std::vector<std::uint8_t>& key, MFT_REF mref) {
  ntfs_index_context* icx = ntfs_index_ctx_get(dir, NTFS_INDEX_I30, 4);
  if (icx == nullptr) return LibraryError("cannot read the index of folder " + RecordText(dir->mft_no));
  errno = 0;
  const bool found = ntfs_index_lookup(key.data(), static_cast<int>(key.size()), icx) == 0;
  const int lookupError = errno;
  bool holds = false;
  bool reparse = false;
  if (found) {
    holds = le64_to_cpu(icx->entry->indexed_file) == mref;
    reparse = (icx->entry->key.file_name.file_attributes & FILE_ATTR_REPARSE_POINT) != 0;
  }
  ntfs_index_ctx_put(icx);
  if (!found && lookupError != ENOENT) {
    return Error::FromErrno(lookupError != 0 ? lookupError : EIO, "cannot look up a name in folder " + RecordText(dir->mft_no));
  }
  // A reparse point is a link the library treats apart; it is never ours.
  if (reparse) return Error::WithCode(EOPNOTSUPP, "the entry is a reparse point");
  return holds;
}

// ---- the record behind an entry -------------------------------------------

enum class Behind {
  TheFile,  // a base record in use with the entry's sequence number
  Free,     // a record not in use
  Other,    // a record reused since, an extension record, or no record at all
};

Result<Behind> RecordBehind(ntfs_volume* vol, MFT_REF mref) {
  std::vector<std::uint8_t> buffer(vol->mft_record_size);
  auto* m = reinterpret_cast<MFT_RECORD*>(buffer.data());
  errno = 0;
  if (ntfs_mft_record_read(vol, MREF(mref), m) != 0) {
    // Past the end of the MFT, or a record the update sequence rejects.
    if (errno == ESPIPE || errno == EIO) return Behind::Other;
    return LibraryError("cannot read " + RecordText(MREF(mref)));
  }
  if (!ntfs_is_file_record(m->magic)) return Behind::Other;
  if ((m->flags & MFT_RECORD_IN_USE) == 0) return Behind::Free;
  if (m->base_mft_record != 0) return Behind::Other;
  if (MSEQNO(mref) != 0 && MSEQNO(mref) != le16_to_cpu(m->sequence_number)) return Behind::Other;
  return Behind::TheFile;
}

// An entry whose record holds no file: the entry goes, and a record marked
// taken in the MFT's bitmap but not in use is given back.
Result<void> RemoveDanglingEntry(ntfs_volume* vol, std::uint64_t folder, const NamedEntry& entry, Behind behind) {
  {
    InodePtr dir(ntfs_inode_open(vol, folder));
    if (!dir) return LibraryError("cannot open folder " + RecordText(folder));
    const std::vector<std::uint8_t> key = KeyOf(entry.name);
    if (!TRY(IndexHolds(dir.get(), key, entry.mref))) {
      return Error::WithCode(EIO, "the entry for " + RecordText(MREF(entry.mref)) + " is not where the listing found it");
    }
    // The second inode is only looked at for reparse points, refused above.
    if (ntfs_index_remove(dir.get(), dir.get(), key.data(), static_cast<int>(key.size())) != 0) {
      return LibraryError("cannot remove the entry for " + RecordText(MREF(entry.mref)));
    }
  }
  const std::uint64_t record = MREF(entry.mref);
  if (behind == Behind::Free && record >= kFirstUserRecord) {
    if (ntfs_bitmap_clear_bit(vol->mftbmp_na, static_cast<s64>(record)) != 0) {
      return LibraryError("cannot free " + RecordText(record) + " in the MFT's bitmap");
    }
  }
  return Ok();
}

// ---- records no entry names -------------------------------------------------

// The $FILE_NAME values of a record that name `name` in `folder`.
std::vector<std::vector<std::uint8_t>> NamesInFolder(ntfs_volume* vol, ntfs_inode* ni, std::uint64_t folder,
                                                     const StoredName& name) {
  std::vector<std::vector<std::uint8_t>> out;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (ctx == nullptr) return out;
  // A record holds a bounded number of attributes; the library walks them.
  while (ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    const ATTR_RECORD* a = ctx->attr;
    const std::uint32_t length = le32_to_cpu(a->value_length);
    if (a->non_resident || length < offsetof(FILE_NAME_ATTR, file_name)) continue;
    const auto* value = reinterpret_cast<const std::uint8_t*>(a) + le16_to_cpu(a->value_offset);
    const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(value);
    if (offsetof(FILE_NAME_ATTR, file_name) + fn->file_name_length * sizeof(ntfschar) > length) continue;
    if (MREF_LE(fn->parent_directory) != folder) continue;
    if (!SameName(vol, NameIn(value), fn->file_name_length, name)) continue;
    out.emplace_back(value, value + length);
  }
  ntfs_attr_put_search_ctx(ctx);
  return out;
}

Result<std::vector<std::uint64_t>> UnnamedRecords(ntfs_volume* vol, std::uint64_t folder, const StoredName& name,
                                                  const std::vector<NamedEntry>& entries) {
  const std::int64_t records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
  std::vector<std::uint8_t> inUse(static_cast<std::size_t>((records + 7) / 8));
  if (ntfs_attr_pread(vol->mftbmp_na, 0, static_cast<s64>(inUse.size()), inUse.data()) !=
      static_cast<s64>(inUse.size())) {
    return LibraryError("cannot read the MFT's bitmap");
  }
  std::vector<std::uint64_t> out;
  for (auto r = static_cast<std::int64_t>(kFirstUserRecord); r < records; ++r) {
    if (((inUse[static_cast<std::size_t>(r >> 3)] >> (r & 7)) & 1) == 0) continue;
    const auto record = static_cast<std::uint64_t>(r);
    bool named = false;
    for (const NamedEntry& e : entries) named = named || MREF(e.mref) == record;
    if (named) continue;
    InodePtr ni(ntfs_inode_open(vol, record));
    if (!ni || ni->mrec->base_mft_record != 0 || (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0) continue;
    if (!NamesInFolder(vol, ni.get(), folder, name).empty()) out.push_back(record);
  }
  return out;
}

Result<void> CheckNoSharedClusters(ntfs_volume* vol, std::uint64_t record) {
  ClusterOwners everyone;
  if (!ClaimEveryRecord(vol, everyone)) return LibraryError("cannot read the MFT's bitmap");
  ClusterOwners mine;
  ClaimRecordRuns(vol, record, mine);
  bool shared = false;
  mine.ForEachSegment([&](std::int64_t start, std::int64_t end, const std::vector<std::uint64_t>&) {
    shared = shared || everyone.ClaimedByOther(record, start, end - start);
  });
  if (shared) return Error::WithCode(EBUSY, RecordText(record) + " shares clusters with another record; left as it is");
  return Ok();
}

// Gives the record its entries back, then deletes it by name as any file
// is deleted, so that its clusters, its extension records and every index
// that knows it are handled by the library's one delete.
Result<void> DeleteUnnamedRecord(ntfs_volume* vol, std::uint64_t folder, std::uint64_t record,
                                 const StoredName& name) {
  TRY(CheckNoSharedClusters(vol, record));
  InodePtr ni(ntfs_inode_open(vol, record));
  if (!ni) return LibraryError("cannot open " + RecordText(record));
  InodePtr dir(ntfs_inode_open(vol, folder));
  if (!dir) return LibraryError("cannot open folder " + RecordText(folder));
  const MFT_REF mref = MK_MREF(record, le16_to_cpu(ni->mrec->sequence_number));
  std::vector<std::vector<std::uint8_t>> names = NamesInFolder(vol, ni.get(), folder, name);
  if (names.empty()) return Error::WithCode(ENOENT, RecordText(record) + " no longer names the folder");
  const FILE_NAME_ATTR* deleteBy = nullptr;
  StoredName deleteName;
  for (std::vector<std::uint8_t>& value : names) {
    auto* fn = reinterpret_cast<FILE_NAME_ATTR*>(value.data());
    if (!TRY(IndexHolds(dir.get(), KeyOf(StoredNameOf(value.data())), mref)) &&
        ntfs_index_add_filename(dir.get(), fn, mref) != 0) {
      return LibraryError("cannot give " + RecordText(record) + " its entry back");
    }
    // The long name takes a short name of the same file with it.
    if (deleteBy == nullptr || deleteBy->file_name_type == FILE_NAME_DOS) {
      deleteBy = fn;
      deleteName = StoredNameOf(value.data());
    }
  }
  // ntfs_delete closes both inodes, whatever it returns.
  if (ntfs_delete(vol, nullptr, ni.release(), dir.release(), deleteName.data(),
                  static_cast<u8>(deleteName.size())) != 0) {
    return LibraryError("cannot delete " + RecordText(record));
  }
  return Ok();
}

}  // namespace

Result<UnreachableRemoval> RemoveUnreachableFile(ntfs_volume* vol, std::uint64_t folder, std::u16string_view name) {
  if (name.empty() || name.size() > 255) return Error::Invalid("not a file name");
  const StoredName wanted = Stored(name);
  UnreachableRemoval removed;
  const std::vector<NamedEntry> entries = TRY(EntriesNamed(vol, folder, wanted));
  std::vector<NamedEntry> reachable;
  for (const NamedEntry& entry : entries) {
    if (MREF(entry.mref) < kFirstUserRecord) continue;
    const Behind behind = TRY(RecordBehind(vol, entry.mref));
    if (behind == Behind::TheFile) {
      reachable.push_back(entry);
      continue;
    }
    TRY(RemoveDanglingEntry(vol, folder, entry, behind));
    ++removed.entries;
  }
  for (const std::uint64_t record : TRY(UnnamedRecords(vol, folder, wanted, reachable))) {
    TRY(DeleteUnnamedRecord(vol, folder, record, wanted));
    ++removed.records;
  }
  return removed;
}

}  // namespace zarnix::platform::ntctl
