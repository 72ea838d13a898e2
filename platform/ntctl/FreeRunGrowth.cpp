/*
 * Grows an NTFS stream's allocation by reading $Bitmap into free runs, picking runs with
 * ChooseFreeRuns, setting their bits, then swapping in a longer run list that the library writes
 * back as mapping pairs. ChooseFreeRuns first takes the clusters right after the stream, then
 * splits the remaining runs at the MFT zone and lets TakeFrom draw on the outside pool before the
 * inside one. GrowOverFreeRuns claims bitmap bits before it records the run list. On a failure it
 * clears the bits it set and restores the old list and size. The volume's free_clusters counter
 * moves with every bit it sets or clears.
 */
#include "platform/ntctl/FreeRunGrowth.h"

#include <algorithm>
#include <cstdlib>

namespace zarnix::platform::ntctl {
namespace {

// One read covers 64 KiB of bitmap, which is 524288 clusters, so base steps by kBitmapChunkBytes *
// 8.
constexpr std::int64_t kBitmapChunkBytes = 64 * 1024;

// Takes up to `need` clusters out of `pool` (any order), appending them to
// `out`; returns how many were taken.
std::int64_t TakeFrom(std::vector<FreeRun> pool, std::int64_t need, std::vector<FreeRun>& out) {
  // With runs sorted shortest first (ties by LCN), lower_bound finds the smallest run that holds
  // the rest, and back() is the largest.
  std::sort(pool.begin(), pool.end(), [](const FreeRun& a, const FreeRun& b) {
    return a.Length != b.Length ? a.Length < b.Length : a.Lcn < b.Lcn;
  });
  std::int64_t taken = 0;
  while (taken < need && !pool.empty()) {
    const std::int64_t rest = need - taken;
    // Example: rest 20 with lengths 3, 4, 8, 10: no run fits, so 10 and then 8 are taken whole,
    // and the last 2 clusters come from the start of the run of length 3.
    auto fit = std::lower_bound(pool.begin(), pool.end(), rest,
                                [](const FreeRun& r, std::int64_t n) { return r.Length < n; });
    if (fit != pool.end()) {
      out.push_back({fit->Lcn, rest});
      return need;
    }
    out.push_back(pool.back());
    taken += pool.back().Length;
    pool.pop_back();
  }
  return taken;
}

// `r` cut into its parts outside and inside the zone.
void SplitAtZone(const FreeRun& r, MftZoneRange zone, std::vector<FreeRun>& outside, std::vector<FreeRun>& inside) {
  const std::int64_t end = r.Lcn + r.Length;
  // The clamps keep zs and ze inside [Lcn, end] with ze >= zs, so the pieces cover r exactly and
  // none is empty. Example: run 100+50 with zone 120..130 gives outside 100+20 and 130+20, and
  // inside 120+10.
  const std::int64_t zs = std::clamp(zone.Start, r.Lcn, end);
  const std::int64_t ze = std::clamp(zone.End, zs, end);
  if (zs > r.Lcn) outside.push_back({r.Lcn, zs - r.Lcn});
  if (ze > zs) inside.push_back({zs, ze - zs});
  if (end > ze) outside.push_back({ze, end - ze});
}

bool IsCompressedOrEncrypted(const ntfs_attr* na) {
  const std::uint16_t flags = le16_to_cpu(na->data_flags);
  return (flags & (le16_to_cpu(ATTR_COMPRESSION_MASK) | le16_to_cpu(ATTR_IS_ENCRYPTED))) != 0;
}

// The stream's run list (mapped whole) without its terminator.
std::vector<runlist_element> ElementsOf(const ntfs_attr* na) {
  std::vector<runlist_element> out;
  if (na->rl == nullptr) return out;
  // The loop stops at the first element of length 0. Holes (lcn < 0) are copied as they stand.
  for (const runlist_element* rl = na->rl; rl->length > 0; ++rl) out.push_back(*rl);
  return out;
}

// A malloc'd, terminated run list of `elements` followed by `added` from
// VCN `vcn` on, neighbours that touch on disk joined.
runlist_element* Extended(std::vector<runlist_element> elements, std::int64_t vcn, const std::vector<FreeRun>& added) {
  for (const FreeRun& r : added) {
    runlist_element* last = elements.empty() ? nullptr : &elements.back();
    // Joins only onto a real run (not a hole) that ends exactly where r starts. vcn advances
    // either way, so the next new element starts past r.
    if (last != nullptr && last->lcn >= 0 && last->lcn + last->length == r.Lcn) {
      last->length += r.Length;
    } else {
      elements.push_back({vcn, r.Lcn, r.Length});
    }
    vcn += r.Length;
  }
  auto* rl = static_cast<runlist_element*>(std::malloc(sizeof(runlist_element) * (elements.size() + 1)));
  if (rl == nullptr) return nullptr;
  std::copy(elements.begin(), elements.end(), rl);
  // The terminator sits at the VCN past the last cluster, with length 0, which is where ElementsOf
  // stops.
  rl[elements.size()] = {vcn, LCN_ENOENT, 0};
  return rl;
}

void Release(ntfs_volume* vol, const std::vector<FreeRun>& runs) {
  for (const FreeRun& r : runs) {
    // Only clusters whose bits were actually cleared go back into free_clusters.
    if (ntfs_bitmap_clear_run(vol->lcnbmp_na, r.Lcn, r.Length) == 0) vol->free_clusters += r.Length;
  }
}

Result<void> MakeNonResident(ntfs_attr* na) {
  if (libntfs::AttrNonResident(na)) return Ok();
  if (ntfs_attr_force_non_resident(na) != 0) return Error::FromErrno(errno, "cannot make the stream non-resident");
  return Ok();
}

}  // namespace

std::vector<FreeRun> ChooseFreeRuns(const std::vector<FreeRun>& free, std::int64_t need, std::int64_t after,
                                    MftZoneRange zone) {
  std::vector<FreeRun> chosen;
  std::vector<FreeRun> outside;
  std::vector<FreeRun> inside;
  for (const FreeRun& r : free) {
    if (need <= 0 || r.Length <= 0) continue;
    // after lies inside this run: the stream can grow in place from there.
    if (after >= r.Lcn && after < r.Lcn + r.Length) {
      // Growing in place comes first, whatever zone it is in.
      const std::int64_t n = std::min(need, r.Lcn + r.Length - after);
      chosen.push_back({after, n});
      need -= n;
      // The parts of the run before and after the in-place piece still go to the zone pools.
      if (after > r.Lcn) SplitAtZone({r.Lcn, after - r.Lcn}, zone, outside, inside);
      if (after + n < r.Lcn + r.Length) SplitAtZone({after + n, r.Lcn + r.Length - after - n}, zone, outside, inside);
      continue;
    }
    SplitAtZone(r, zone, outside, inside);
  }
  if (need <= 0) return chosen;
  need -= TakeFrom(std::move(outside), need, chosen);
  if (need > 0) TakeFrom(std::move(inside), need, chosen);
  return chosen;
}

Result<std::vector<FreeRun>> ReadFreeRuns(ntfs_volume* vol) {
  std::vector<FreeRun> runs;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kBitmapChunkBytes));
  const std::int64_t clusters = vol->nr_clusters;
  std::int64_t runStart = -1;
  for (std::int64_t base = 0; base < clusters; base += kBitmapChunkBytes * 8) {
    // Reads from byte base / 8 of the bitmap. The last read may return fewer bytes, and end is cut
    // to both the bytes read and the cluster count.
    const s64 got = ntfs_attr_pread(vol->lcnbmp_na, base / 8, kBitmapChunkBytes, chunk.data());
    if (got <= 0) return Error::FromErrno(got < 0 ? errno : EIO, "cannot read $Bitmap");
    const std::int64_t end = std::min(clusters, base + static_cast<std::int64_t>(got) * 8);
    for (std::int64_t lcn = base; lcn < end; ++lcn) {
      const std::int64_t bit = lcn - base;
      // Whole bytes that neither end nor start a run are passed over.
      if (bit % 8 == 0 && lcn + 8 <= end) {
        const std::uint8_t byte = chunk[static_cast<std::size_t>(bit / 8)];
        if ((byte == 0xFF && runStart < 0) || (byte == 0 && runStart >= 0)) {
          lcn += 7;
          continue;
        }
      }
      const bool used = (chunk[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1;
      if (!used && runStart < 0) runStart = lcn;
      if (used && runStart >= 0) {
        runs.push_back({runStart, lcn - runStart});
        runStart = -1;
      }
    }
    // A short read that stops before the last cluster means the bitmap cannot cover the volume.
    if (end < base + kBitmapChunkBytes * 8 && end < clusters) {
      return Error::WithCode(EIO, "$Bitmap is shorter than the volume");
    }
  }
  // A run still open at the end reaches the volume's last cluster.
  if (runStart >= 0) runs.push_back({runStart, clusters - runStart});
  return runs;
}

Result<void> GrowOverFreeRuns(ntfs_attr* na, std::int64_t bytes) {
  ntfs_volume* vol = na->ni->vol;
  const std::int64_t cs = vol->cluster_size;
  if (IsCompressedOrEncrypted(na)) return Error::WithCode(EOPNOTSUPP, "the stream is compressed or encrypted");
  TRY(MakeNonResident(na));
  if (ntfs_attr_map_whole_runlist(na) != 0) return Error::FromErrno(errno, "cannot read the stream's run list");
  const std::int64_t have = na->allocated_size / cs;
  // Rounds up to whole clusters: 10000 bytes with 4096-byte clusters gives 2 + 1 = 3.
  const std::int64_t want = bytes / cs + (bytes % cs != 0 ? 1 : 0);
  if (want <= have) return Ok();
  const std::int64_t need = want - have;

  std::vector<runlist_element> elements = ElementsOf(na);
  std::int64_t after = -1;
  // after is set only when the last element is a real run ending exactly at the allocated end.
  // After a trailing hole, nothing grows in place.
  if (!elements.empty() && elements.back().lcn >= 0 && elements.back().vcn + elements.back().length == have) {
    after = elements.back().lcn + elements.back().length;
  }
  auto free = ReadFreeRuns(vol);
  if (!free) return free.error();
  const std::vector<FreeRun> chosen = ChooseFreeRuns(*free, need, after, {vol->mft_zone_start, vol->mft_zone_end});
  std::int64_t found = 0;
  for (const FreeRun& r : chosen) found += r.Length;
  if (found < need) return Error::WithCode(ENOSPC, "not enough free clusters on the volume");

  // The run list is built before any bit is set, so running out of memory here leaves nothing to
  // undo.
  runlist_element* grown = Extended(std::move(elements), have, chosen);
  if (grown == nullptr) return Error::WithCode(ENOMEM, "out of memory for the run list");
  std::vector<FreeRun> claimed;
  for (const FreeRun& r : chosen) {
    // When a run cannot be marked, only the runs already claimed are cleared again.
    if (ntfs_bitmap_set_run(vol->lcnbmp_na, r.Lcn, r.Length) != 0) {
      const int err = errno;
      Release(vol, claimed);
      std::free(grown);
      return Error::FromErrno(err, "cannot mark clusters in use in $Bitmap");
    }
    vol->free_clusters -= r.Length;
    claimed.push_back(r);
  }
  runlist_element* old = na->rl;
  const s64 oldAllocated = na->allocated_size;
  // The new list and size must be in place before the mapping pairs are rewritten from them.
  na->rl = grown;
  na->allocated_size = want * cs;
  if (ntfs_attr_update_mapping_pairs(na, 0) != 0) {
    const int err = errno;
    // Restores the old list and size and rewrites the mapping pairs from them, so the record
    // matches what it held before; then the claimed clusters are freed.
    std::free(na->rl);
    na->rl = old;
    na->allocated_size = oldAllocated;
    ntfs_attr_update_mapping_pairs(na, 0);
    Release(vol, claimed);
    return Error::FromErrno(err, "cannot record the stream's new clusters");
  }
  // The old list is freed only after the new one has been recorded.
  std::free(old);
  if (na->type == AT_DATA && na->name_len == 0) {
    // The folder's index repeats the unnamed stream's allocated size.
    na->ni->allocated_size = na->allocated_size;
    libntfs::SetFileNameDirty(na->ni);
  }
  ntfs_inode_mark_dirty(na->ni);
  return Ok();
}

}  // namespace zarnix::platform::ntctl
