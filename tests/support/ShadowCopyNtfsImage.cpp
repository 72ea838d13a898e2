// What vshadowinfo needs to list a store, and so what is written here:
// - the volume header at 0x1e00 with the service's identifier, record type
//   1 and the catalog's offset;
// - every catalog block (16 KiB, each in one piece on the volume) with a
//   header of record type 2 whose current offset is where it lies and
//   whose next offset chains the blocks; in the first one a type 2 entry
//   (volume size, store id, creation time) followed by a type 3 entry (the
//   offsets of the store's header, block list, block range list and
//   bitmap);
// - the store header block (record type 4) with the store information
//   behind it (shadow copy and set ids, attribute flags, machine names);
// - the store block list (record type 3) at its offset: a zeroed block
//   there fails the listing too.
// The block range list, the bitmap and one data block are written as
// Windows would have them, though the listing does not read them.
#include "tests/support/ShadowCopyNtfsImage.h"

#include <cstdio>
#include <fstream>
#include <span>

#include "tests/support/ShadowCopyLayout.h"

#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::testing {
namespace {

namespace fs = std::filesystem;
using Block = std::vector<std::uint8_t>;
using Guid = std::array<std::uint8_t, 16>;

constexpr std::int64_t kClusterBytes = 4096;
constexpr int kVolumeMb = 24;
constexpr std::size_t kCatalogBlocks = 2;
// Header, block list, block range list, bitmap, one data block.
constexpr std::size_t kStoreBlocks = 5;
constexpr const char* kServiceName = "{3808876b-c176-4e48-b7ae-04046e6cc752}";
constexpr const char* kStoreId = "e1a1b2c3-5d4f-11ee-9a6b-0800273c1d2e";
// The store's name carries the service's identifier in capitals: Windows
// matches these names without regard to case, and so must the defragmenter.
constexpr const char* kStoreName = "{e1a1b2c3-5d4f-11ee-9a6b-0800273c1d2e}{3808876B-C176-4E48-B7AE-04046E6CC752}";
constexpr const char* kFolder = "/System Volume Information";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A GUID's text as the volume stores it: the first three groups
// little-endian, the last two as written.
Guid GuidBytes(const std::string& text) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '-') continue;
    b.push_back(static_cast<std::uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
    ++i;
  }
  Guid g{};
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < 16 && i < b.size(); ++i) g[i] = b[static_cast<std::size_t>(order[i])];
  return g;
}

std::span<std::uint8_t> At(Block& b, std::size_t offset) { return std::span<std::uint8_t>(b).subspan(offset); }

// A catalog or store block with its header filled in.
Block HeaderedBlock(std::uint32_t recordType, std::uint64_t relative, std::uint64_t current, std::uint64_t next) {
  namespace h = vss::block_header;
  Block b(vss::kBlockBytes, 0);
  h::Identifier::Set(b, vss::kIdentifier);
  h::Version::Set(b, 1);
  h::RecordType::Set(b, recordType);
  h::RelativeOffset::Set(b, relative);
  h::CurrentOffset::Set(b, current);
  h::NextOffset::Set(b, next);
  return b;
}

// The volume offset of each 16 KiB block of a file, from its runs; false
// when a block would straddle two runs (the format reads each in one piece).
bool BlockOffsets(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs, std::size_t blocks,
                  std::vector<std::uint64_t>& offsets) {
  constexpr std::int64_t perBlock = static_cast<std::int64_t>(vss::kBlockBytes) / kClusterBytes;
  offsets.clear();
  for (const auto& [lcn, length] : runs) {
    if (length % perBlock != 0) return false;
    for (std::int64_t c = 0; c < length; c += perBlock) {
      offsets.push_back(static_cast<std::uint64_t>((lcn + c) * kClusterBytes));
    }
  }
  return offsets.size() == blocks;
}

void AppendUtf16Counted(Block& b, std::size_t& at, const std::string& ascii) {
  ondisk::StoreLe<std::uint16_t>(&b[at], static_cast<std::uint16_t>(2 * ascii.size()));
  at += 2;
  for (char c : ascii) {
    ondisk::StoreLe<std::uint16_t>(&b[at], static_cast<std::uint16_t>(c));
    at += 2;
  }
}

std::vector<Block> CatalogBlocks(const std::vector<std::uint64_t>& catalog, const std::vector<std::uint64_t>& store,
                                 std::uint64_t volumeBytes, std::uint64_t storeReference) {
  namespace e = vss::catalog_entry;
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    blocks.push_back(HeaderedBlock(vss::record_type::kCatalogBlock, i * vss::kBlockBytes, catalog[i],
                                   i + 1 < catalog.size() ? catalog[i + 1] : 0));
  }
  const Guid storeId = GuidBytes(kStoreId);
  auto copy = At(blocks[0], vss::block_header::kSize);
  e::EntryType::Set(copy, e::kShadowCopy);
  e::VolumeSize::Set(copy, volumeBytes);
  e::StoreId::Set(copy, storeId);
  e::SequenceNumber::Set(copy, 1);
  e::Flags::Set(copy, 0x40);
  e::CreationTime::Set(copy, 133400000000000000ull);  // 2023
  auto location = At(blocks[0], vss::block_header::kSize + e::kSize);
  e::EntryType::Set(location, e::kStoreLocation);
  e::StoreBlockListOffset::Set(location, store[1]);
  e::StoreId::Set(location, storeId);
  e::StoreHeaderOffset::Set(location, store[0]);
  e::StoreBlockRangeListOffset::Set(location, store[2]);
  e::StoreBitmapOffset::Set(location, store[3]);
  e::StoreFileReference::Set(location, storeReference);
  e::AllocatedSize::Set(location, kStoreBlocks * vss::kBlockBytes);
  return blocks;
}

std::vector<Block> StoreBlocks(const std::vector<std::uint64_t>& store, const Block& copiedData,
                               std::uint64_t copiedFrom) {
  namespace t = vss::record_type;
  std::vector<Block> blocks;
  // The store header and its information.
  blocks.push_back(HeaderedBlock(t::kStoreHeader, 0, store[0], 0));
  {
    namespace si = vss::store_information;
    Block& b = blocks.back();
    auto info = At(b, vss::block_header::kSize);
    si::ShadowCopyId::Set(info, GuidBytes("5a1e0c0d-1111-4222-8333-944455556666"));
    si::ShadowCopySetId::Set(info, GuidBytes("5e7e0c0d-7777-4888-9999-aaaabbbbcccc"));
    si::Type::Set(info, 0x0d);
    si::Provider::Set(info, 1);
    si::AttributeFlags::Set(info, 0x0042000d);
    std::size_t at = vss::block_header::kSize + si::kFixedSize;
    AppendUtf16Counted(b, at, "WORKSTATION");
    AppendUtf16Counted(b, at, "WORKSTATION");
    vss::block_header::StoreInformationSize::Set(b, at - vss::block_header::kSize);
  }
  // The block list: one volume block's previous contents kept in the
  // store's data block.
  blocks.push_back(HeaderedBlock(t::kStoreBlockList, vss::kBlockBytes, store[1], 0));
  {
    namespace d = vss::block_descriptor;
    auto entry = At(blocks.back(), vss::block_header::kSize);
    d::OriginalOffset::Set(entry, copiedFrom);
    d::RelativeStoreOffset::Set(entry, 4 * vss::kBlockBytes);
    d::StoreOffset::Set(entry, store[4]);
  }
  // The block range list: the store's own pieces on the volume.
  blocks.push_back(HeaderedBlock(t::kStoreBlockRangeList, 2 * vss::kBlockBytes, store[2], 0));
  {
    namespace r = vss::block_range;
    std::size_t entry = 0;
    for (std::size_t i = 0; i < store.size(); ++i) {
      if (i > 0 && store[i] == store[i - 1] + vss::kBlockBytes) {
        auto last = At(blocks.back(), vss::block_header::kSize + (entry - 1) * r::kSize);
        r::Size::Set(last, r::Size::Get(last) + vss::kBlockBytes);
        continue;
      }
      auto range = At(blocks.back(), vss::block_header::kSize + entry * r::kSize);
      r::StoreOffset::Set(range, store[i]);
      r::RelativeOffset::Set(range, i * vss::kBlockBytes);
      r::Size::Set(range, vss::kBlockBytes);
      ++entry;
    }
  }
  // The bitmap: every volume block in use when the copy was taken.
  blocks.push_back(HeaderedBlock(t::kStoreBitmap, 3 * vss::kBlockBytes, store[3], 0));
  blocks.push_back(copiedData);
  return blocks;
}

bool WriteAt(std::fstream& f, std::uint64_t offset, const Block& b) {
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// The catalog, the store and the user's files written 16 KiB at a time in
// turn: each file's pieces lie between the others', so every one of them is
// fragmented, and every 16 KiB block is whole.
bool WriteInterleaved(NtfsImageBuilder& b, ShadowCopyNtfsImage& built, const std::string& catalog,
                      const std::string& store) {
  struct Piecewise {
    std::string Path;
    std::size_t Blocks;
    std::vector<std::uint8_t> Data;  // empty: zeros for now
  };
  std::vector<Piecewise> files = {{catalog, kCatalogBlocks, {}},
                                  {store, kStoreBlocks, {}},
                                  {"/Docs/Report.doc", 4, PatternBytes(4 * vss::kBlockBytes, 21)},
                                  {"/Docs/Photo.jpg", 6, PatternBytes(6 * vss::kBlockBytes - 1000, 22)},
                                  {"/Docs/" + std::string(kServiceName), 3, PatternBytes(3 * vss::kBlockBytes, 23)}};
  bool ok = true;
  for (std::size_t round = 0; ok && round < 6; ++round) {
    for (const Piecewise& f : files) {
      if (round >= f.Blocks) continue;
      const std::size_t from = round * vss::kBlockBytes;
      std::vector<std::uint8_t> piece(vss::kBlockBytes, 0);
      if (!f.Data.empty()) {
        const std::size_t to = std::min(f.Data.size(), from + vss::kBlockBytes);
        piece.assign(f.Data.begin() + static_cast<std::ptrdiff_t>(from), f.Data.begin() + static_cast<std::ptrdiff_t>(to));
      }
      ok = ok && b.Append(f.Path, piece);
    }
  }
  for (const Piecewise& f : files) {
    if (!f.Data.empty()) built.UserFiles[f.Path] = f.Data;
  }
  return ok;
}

std::string WindowsPath(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

}  // namespace

bool BuildShadowCopyNtfsImage(const fs::path& image, ShadowCopyNtfsImage& built) {
  std::setlocale(LC_ALL, "C.UTF-8");
  built = ShadowCopyNtfsImage{};
  const std::string catalog = std::string(kFolder) + "/" + kServiceName;
  const std::string store = std::string(kFolder) + "/" + kStoreName;
  std::vector<std::uint64_t> catalogAt, storeAt;
  std::uint64_t storeReference = 0;
  {
    NtfsImageBuilder b(image);
    if (!b.Format(kVolumeMb, static_cast<int>(kClusterBytes)) || !b.Mount()) return false;
    bool ok = b.Create("/", "System Volume Information", true) && b.Create("/", "Docs", true) &&
              b.Create(kFolder, kServiceName, false) && b.Create(kFolder, kStoreName, false) &&
              b.Create("/Docs", "Report.doc", false) && b.Create("/Docs", "Photo.jpg", false) &&
              b.Create("/Docs", kServiceName, false);
    // The allocator starts behind the log file: a filler takes that space
    // until it comes round to the free space in front, where a defragment
    // packs files, so the pieces written next lie where files will be
    // packed (a shadow copy's old blocks get overwritten when its files
    // are moved, as they do on a volume in use). The filler goes at the end.
    ok = ok && b.Create("/", "filler", false) && b.Append("/filler", std::vector<std::uint8_t>(vss::kBlockBytes, 0));
    const std::int64_t fillerStart = ok ? b.FirstLcn("/filler") : -1;
    while (ok && b.LastLcn("/filler") >= fillerStart) {
      ok = b.Append("/filler", std::vector<std::uint8_t>(vss::kBlockBytes, 0));
    }
    ok = ok && WriteInterleaved(b, built, catalog, store);
    // A whole file and a resident one beside them.
    std::vector<std::uint8_t> plain = PatternBytes(40000, 24), note = PatternBytes(300, 25);
    ok = ok && b.Create("/Docs", "Plain.txt", false) && b.Append("/Docs/Plain.txt", plain) &&
         b.Create("/", "note.txt", false) && b.Append("/note.txt", note);
    built.UserFiles["/Docs/Plain.txt"] = plain;
    built.UserFiles["/note.txt"] = note;
    ok = ok && b.Delete("/", "filler");
    const auto catalogRuns = b.DataRuns(catalog);
    const auto storeRuns = b.DataRuns(store);
    storeReference = b.FileReference(store);
    b.Unmount();
    if (!ok || catalogRuns.size() < 2 || storeRuns.size() < 2 || !BlockOffsets(catalogRuns, kCatalogBlocks, catalogAt) ||
        !BlockOffsets(storeRuns, kStoreBlocks, storeAt)) {
      std::fprintf(stderr, "shadow-copy fixture: the files are not laid out in fragmented 16 KiB blocks\n");
      return false;
    }
    for (const auto& runs : {catalogRuns, storeRuns}) {
      for (const auto& run : runs) built.ShadowCopyClusters += run.second;
    }
  }
  std::map<std::string, std::vector<std::uint8_t>> byWindowsPath;
  for (auto& [path, data] : built.UserFiles) byWindowsPath[WindowsPath(path)] = std::move(data);
  built.UserFiles = std::move(byWindowsPath);
  built.CatalogPath = WindowsPath(catalog);
  built.StorePath = WindowsPath(store);

  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  const std::uint64_t volumeBytes = static_cast<std::uint64_t>(kVolumeMb) * 1024 * 1024;
  // The store keeps the previous contents of the volume's 1 MiB block.
  const std::uint64_t copiedFrom = 1024 * 1024;
  Block copied(vss::kBlockBytes);
  f.seekg(static_cast<std::streamoff>(copiedFrom));
  f.read(reinterpret_cast<char*>(copied.data()), static_cast<std::streamsize>(copied.size()));
  bool ok = static_cast<bool>(f);
  const std::vector<Block> catalogBlocks = CatalogBlocks(catalogAt, storeAt, volumeBytes, storeReference);
  const std::vector<Block> storeBlocks = StoreBlocks(storeAt, copied, copiedFrom);
  for (std::size_t i = 0; ok && i < catalogBlocks.size(); ++i) ok = WriteAt(f, catalogAt[i], catalogBlocks[i]);
  for (std::size_t i = 0; ok && i < storeBlocks.size(); ++i) ok = WriteAt(f, storeAt[i], storeBlocks[i]);
  {
    namespace v = vss::volume_header;
    Block header(v::kSize, 0);
    v::Identifier::Set(header, vss::kIdentifier);
    v::Version::Set(header, 1);
    v::RecordType::Set(header, vss::record_type::kVolumeHeader);
    v::CurrentOffset::Set(header, v::kVolumeOffset);
    v::NextOffset::Set(header, v::kVolumeOffset);
    v::CatalogOffset::Set(header, catalogAt[0]);
    v::VolumeId::Set(header, GuidBytes("0b0b0b0b-1c1c-4d4d-8e8e-9f9fa0a0b1b1"));
    v::StorageVolumeId::Set(header, GuidBytes("0b0b0b0b-1c1c-4d4d-8e8e-9f9fa0a0b1b1"));
    ok = ok && WriteAt(f, v::kVolumeOffset, header);
  }
  f.flush();
  if (!ok) std::fprintf(stderr, "shadow-copy fixture: writing the shadow copy's blocks failed\n");
  return ok && static_cast<bool>(f);
}

}  // namespace zarnix::testing
