/*
 * Builds a RecordView of an MFT record in one of two ways: through libntfs-3g, by opening the
 * inode and its stream and mapping the whole run list, or by walking the record's raw attributes
 * and decoding the stream's mapping pairs directly. The byte path returns nullopt for every case
 * it declines, so that callers fall back to the library path. RunsOf and ToRunlist convert between
 * the library's terminated runlist and VcnRun vectors. Holes are Lcn -1 on this side and LCN_HOLE
 * on the library's.
 */
#include "platform/ntctl/NtfsRecordView.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ondisk/LittleEndian.h"
#include "platform/ondisk/NtfsRecordLayout.h"
#include "platform/ntctl/PlainRecord.h"

namespace zarnix::platform::ntctl {

AttrPtr OpenStream(ntfs_inode* ni, bool folder) {
  // A folder's stream is its $I30 index allocation; the 4 is that name's length in UTF-16 units.
  if (folder) return AttrPtr(ntfs_attr_open(ni, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4));
  return AttrPtr(ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0));
}

std::vector<VcnRun> RunsOf(const ntfs_attr* na) {
  std::vector<VcnRun> runs;
  if (na->rl == nullptr) return runs;
  // The library terminates its runlist with an element of length 0. Any negative LCN, not only
  // LCN_HOLE, is reported as -1.
  for (const runlist_element* rl = na->rl; rl->length > 0; ++rl) {
    runs.push_back({rl->vcn, rl->lcn < 0 ? -1 : rl->lcn, rl->length});
  }
  return runs;
}

runlist_element* ToRunlist(const std::vector<VcnRun>& runs) {
  // The array holds one element more than runs, for the terminator the library stops at. An empty
  // runs gives a lone terminator at VCN 0.
  auto* rl = static_cast<runlist_element*>(std::malloc(sizeof(runlist_element) * (runs.size() + 1)));
  if (rl == nullptr) return nullptr;
  std::int64_t end = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    rl[i].vcn = runs[i].Vcn;
    rl[i].lcn = runs[i].Lcn < 0 ? static_cast<LCN>(LCN_HOLE) : runs[i].Lcn;
    rl[i].length = runs[i].Length;
    // The terminator's VCN comes from the last run, so runs must be in VCN order. Example:
    // {0,100,8} and {8,-1,4} give a hole at VCN 8 and a terminator at VCN 12.
    end = runs[i].Vcn + runs[i].Length;
  }
  rl[runs.size()].vcn = end;
  rl[runs.size()].lcn = LCN_ENOENT;
  rl[runs.size()].length = 0;
  return rl;
}

std::uint64_t ParentOf(ntfs_inode* ni) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (ctx == nullptr) return 0;
  std::uint64_t parent = 0;
  // Only the first $FILE_NAME is looked at, and only when it is resident.
  if (ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0 &&
      !ctx->attr->non_resident) {
    const auto* a = reinterpret_cast<const std::uint8_t*>(ctx->attr);
    const std::uint32_t len = le32_to_cpu(ctx->attr->length);
    const std::uint16_t off = le16_to_cpu(ctx->attr->value_offset);
    // The parent reference is the value's first 8 bytes. The bound check keeps that read inside
    // the attribute, and Parent stays 0 when it fails.
    if (off + 8u <= len) parent = ondisk::ntfs::RecordOfReference(ondisk::LoadLe<std::uint64_t>(a + off));
  }
  // The search context is released on every path once it has been obtained.
  ntfs_attr_put_search_ctx(ctx);
  return parent;
}

std::optional<RecordView> RecordViewFromLibrary(ntfs_volume* vol, std::uint64_t record) {
  InodePtr ni(ntfs_inode_open(vol, record));
  if (!ni) return std::nullopt;
  RecordView v;
  v.Folder = (le16_to_cpu(ni->mrec->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
  v.Parent = ParentOf(ni.get());
  // errno is cleared so that a null stream can be told apart. ENOENT means the stream is missing,
  // and the view comes back with StreamFound false. Any other value, including 0, gives nullopt.
  errno = 0;
  AttrPtr na = OpenStream(ni.get(), v.Folder);
  if (!na) {
    if (errno != ENOENT) return std::nullopt;
    return v;
  }
  v.StreamFound = true;
  v.NonResident = libntfs::AttrNonResident(na.get());
  v.DataFlags = le16_to_cpu(na->data_flags);
  if (v.NonResident) {
    // The whole run list is mapped so that RunsOf sees every run, and no unmapped placeholders.
    if (ntfs_attr_map_whole_runlist(na.get()) != 0) return std::nullopt;
    v.Runs = RunsOf(na.get());
  }
  return v;
}

namespace {

bool IsI30(const ATTR_RECORD* a, std::uint32_t length) {
  const std::uint32_t nameOffset = le16_to_cpu(a->name_offset);
  // name_length counts UTF-16 units, so 4 units are the 8 bytes compared. The bound check keeps
  // the comparison inside the attribute.
  if (a->name_length != 4 || nameOffset + 8 > length) return false;
  const auto* name = reinterpret_cast<const std::uint8_t*>(a) + nameOffset;
  static constexpr std::uint8_t kI30[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
  return std::memcmp(name, kI30, sizeof kI30) == 0;
}

// The stream's run list, whole from VCN 0 to its last VCN, or nullopt.
std::optional<std::vector<VcnRun>> DecodeWhole(ntfs_volume* vol, const ATTR_RECORD* a) {
  // Only a piece starting at VCN 0 can hold the whole list by itself.
  if (sle64_to_cpu(a->lowest_vcn) != 0) return std::nullopt;
  runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
  if (rl == nullptr) return std::nullopt;
  std::vector<VcnRun> runs;
  bool whole = true;
  std::int64_t end = 0;
  for (const runlist_element* r = rl; r->length > 0; ++r) {
    // Each run must begin where the last ended. Any negative LCN other than a hole means the list
    // is incomplete.
    if (r->vcn != end || (r->lcn < 0 && r->lcn != LCN_HOLE)) {
      whole = false;
      break;
    }
    runs.push_back({r->vcn, r->lcn < 0 ? -1 : r->lcn, r->length});
    end = r->vcn + r->length;
  }
  // The decompressed list is freed before any result is returned.
  std::free(rl);
  // Example: runs covering VCNs 0–7 and 8–11 end at 12, which matches a highest_vcn of 11.
  if (!whole || end != sle64_to_cpu(a->highest_vcn) + 1) return std::nullopt;
  return runs;
}

}  // namespace

std::optional<RecordView> RecordViewFromBytes(ntfs_volume* vol, std::uint64_t record, MFT_RECORD* m) {
  std::vector<PlainAttribute> attributes;
  // Anything the plain walk does not report as kWalked is left to the library path.
  if (ReadPlainRecord(vol, record, m, attributes) != PlainRecord::kWalked) return std::nullopt;
  RecordView v;
  v.Folder = (le16_to_cpu(m->flags) & le16_to_cpu(MFT_RECORD_IS_DIRECTORY)) != 0;
  bool named = false;
  bool dataSeen = false;
  const ATTR_RECORD* stream = nullptr;
  for (const auto& [a, length] : attributes) {
    // Only the first $FILE_NAME sets Parent, matching ParentOf's single lookup.
    if (a->type == AT_FILE_NAME && !named) {
      named = true;
      const std::uint32_t off = le16_to_cpu(a->value_offset);
      if (!a->non_resident && off + 8 <= length) {
        v.Parent = ondisk::ntfs::RecordOfReference(ondisk::LoadLe<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(a) + off));
      }
    }
    // An index allocation named otherwise than "$I30" exactly is left to
    // the library's own name matching.
    if (v.Folder && a->type == AT_INDEX_ALLOCATION && !IsI30(a, length)) return std::nullopt;
    // Nor is a file whose first data stream has a name ($Secure's $SDS):
    // the library's lookup of the unnamed stream has been seen to take it.
    if (!v.Folder && a->type == AT_DATA && a->name_length != 0 && !dataSeen) return std::nullopt;
    // dataSeen is set after the check above, so only the first $DATA attribute's name decides.
    if (a->type == AT_DATA) dataSeen = true;
    // A folder's stream is any index allocation, which by this point can only be $I30. A file's
    // stream is its unnamed $DATA.
    const bool isStream = v.Folder ? a->type == AT_INDEX_ALLOCATION : (a->type == AT_DATA && a->name_length == 0);
    if (isStream) {
      // A stream in two pieces belongs to a record the library must read.
      if (stream != nullptr) return std::nullopt;
      stream = a;
    }
  }
  // With no stream, the view has StreamFound false, as the library path gives on ENOENT.
  if (stream == nullptr) return v;
  v.StreamFound = true;
  v.NonResident = stream->non_resident != 0;
  v.DataFlags = le16_to_cpu(stream->flags);
  // A resident stream has no runs.
  if (!v.NonResident) return v;
  auto runs = DecodeWhole(vol, stream);
  if (!runs) return std::nullopt;
  v.Runs = std::move(*runs);
  return v;
}

}  // namespace zarnix::platform::ntctl
