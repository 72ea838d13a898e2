#include "platform/defaultmachine/SampleContent.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <vector>

namespace zarnix::platform {
namespace {

using files::FileStatus;

// splitmix64: small, fast, and the same sequence on every host.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
  // Spread evenly on a log scale, as file sizes are.
  std::uint64_t LogBetween(std::uint64_t lo, std::uint64_t hi) {
    double a = std::log(static_cast<double>(lo));
    double b = std::log(static_cast<double>(hi));
    double t = static_cast<double>(Below(1u << 30)) / static_cast<double>(1u << 30);
    return static_cast<std::uint64_t>(std::exp(a + (b - a) * t));
  }
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Below(N))];
  }

 private:
  std::uint64_t state_;
};

enum class Body { Text, Binary };

struct Kind {
  const char* folder;
  const char* pattern;  // '#' becomes a number, '@' a word
  const char* ext;
  std::uint32_t minBytes;
  std::uint32_t maxBytes;
  Body body;
  const char* magic;  // first bytes of a binary file
  int weight;
};

constexpr std::array<Kind, 16> kKinds = {{
    {"My Documents\\Letters", "Letter to @ #", ".doc", 12 << 10, 90 << 10, Body::Binary, "\xD0\xCF\x11\xE0", 12},
    {"My Documents\\Reports 2003", "@ report #", ".xls", 20 << 10, 600 << 10, Body::Binary, "\xD0\xCF\x11\xE0", 4},
    {"My Documents", "notes on @", ".txt", 300, 20 << 10, Body::Text, "", 10},
    {"My Documents\\My Pictures\\Holiday 2002", "IMG_#", ".jpg", 150 << 10, 1800 << 10, Body::Binary, "\xFF\xD8\xFF\xE0", 8},
    {"My Documents\\My Pictures\\Family", "@ and @ #", ".jpg", 150 << 10, 2000 << 10, Body::Binary, "\xFF\xD8\xFF\xE0", 5},
    {"My Music\\Jazz Collection", "Track # - @ @", ".mp3", 2 << 20, 7 << 20, Body::Binary, "ID3\x03", 2},
    {"My Music\\Classical", "@ in @ minor, part #", ".mp3", 3 << 20, 10 << 20, Body::Binary, "ID3\x03", 1},
    {"Downloads", "@ setup #", ".exe", 300 << 10, 8 << 20, Body::Binary, "MZ\x90", 2},
    {"Downloads", "@-@-#", ".zip", 50 << 10, 6 << 20, Body::Binary, "PK\x03\x04", 3},
    {"Games\\Saved Games", "@ save #", ".sav", 8 << 10, 120 << 10, Body::Binary, "SAVE", 6},
    {"Projects\\Website", "@", ".html", 2 << 10, 40 << 10, Body::Text, "", 10},
    {"Projects\\Website\\images", "@_#", ".gif", 1 << 10, 90 << 10, Body::Binary, "GIF89a", 12},
    {"Projects\\Source", "@_@", ".c", 1 << 10, 60 << 10, Body::Text, "", 12},
    {"Backup", "Backup of @ #", ".bak", 1 << 20, 16 << 20, Body::Binary, "BKP1", 1},
    {"Temp", "~@#", ".tmp", 1 << 10, 400 << 10, Body::Binary, "", 6},
    {"Logs", "@ #", ".log", 2 << 10, 200 << 10, Body::Text, "", 2},
}};

constexpr std::array<Kind, 4> kFloppyKinds = {{
    {"", "@", ".txt", 200, 24 << 10, Body::Text, "", 5},
    {"DRIVERS", "@#", ".sys", 4 << 10, 60 << 10, Body::Binary, "MZ\x90", 2},
    {"DRIVERS", "@", ".inf", 500, 8 << 10, Body::Text, "", 2},
    {"TOOLS", "@", ".exe", 10 << 10, 120 << 10, Body::Binary, "MZ\x90", 2},
}};

constexpr std::array<const char*, 48> kWords = {
    "Anna",    "budget",  "summer",  "garden", "Berlin", "river",  "invoice", "meeting", "project", "Oslo",
    "winter",  "tax",     "school",  "Maria",  "Peter",  "trip",   "kitchen", "office",  "design",  "blue",
    "harbour", "letter",  "draft",   "final",  "plan",   "music",  "concert", "sonata",  "quartet", "village",
    "market",  "bicycle", "station", "island", "forest", "mirror", "lantern", "meadow",  "copper",  "autumn",
    "network", "printer", "scanner", "update", "driver", "backup", "archive", "picture"};

std::string MakeName(Random& rng, const Kind& kind) {
  std::string out;
  for (const char* p = kind.pattern; *p; ++p) {
    if (*p == '#') {
      out += std::to_string(rng.Between(1, 9999));
    } else if (*p == '@') {
      out += kWords[static_cast<std::size_t>(rng.Below(kWords.size()))];
    } else {
      out.push_back(*p);
    }
  }
  return out + kind.ext;
}

// Content of one piece of a file: text made of words, or noise behind a magic number.
void FillPiece(Random& rng, const Kind& kind, std::uint64_t offset, std::vector<std::uint8_t>& piece) {
  if (kind.body == Body::Text) {
    std::size_t i = 0;
    while (i < piece.size()) {
      const char* w = kWords[static_cast<std::size_t>(rng.Below(kWords.size()))];
      for (const char* p = w; *p && i < piece.size(); ++p) piece[i++] = static_cast<std::uint8_t>(*p);
      if (i < piece.size()) piece[i++] = rng.Below(12) == 0 ? '\n' : ' ';
    }
    return;
  }
  for (std::size_t i = 0; i < piece.size(); i += 8) {
    std::uint64_t v = rng.Next();
    for (std::size_t k = 0; k < 8 && i + k < piece.size(); ++k) piece[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  if (offset == 0) {
    for (std::size_t k = 0; kind.magic[k] && k < piece.size(); ++k) piece[k] = static_cast<std::uint8_t>(kind.magic[k]);
  }
}

struct Stream {
  std::string path;
  const Kind* kind;
  std::uint64_t size;
  std::uint64_t written;
};

class Filler {
 public:
  Filler(files::DriveFiles& drive, const SampleContentOptions& options, ManualClock& clock, SampleContentStats& stats)
      : drive_(drive), options_(options), clock_(clock), stats_(stats), rng_(options.seed * 7919ull + 17) {}

  FileStatus Run() {
    // A used disk: most content first, then a round of clean-up, then more.
    if (FileStatus st = Grow(options_.budgetBytes * 4 / 10)) return Finish(st);
    if (FileStatus st = DeleteSome(4)) return Finish(st);
    std::vector<std::string> comb;
    if (options_.combFreeSpace) {
      if (FileStatus st = Comb(comb)) return Finish(st);
    }
    FileStatus grown = Grow(options_.budgetBytes * 9 / 10);
    for (const std::string& path : comb) {
      if (FileStatus st = drive_.Delete(path)) return Finish(st);
    }
    if (grown) return Finish(grown);
    if (FileStatus st = DeleteSome(6)) return Finish(st);
    return Finish(Grow(options_.budgetBytes));
  }

 private:
  FileStatus Finish(FileStatus st) {
    if (st == ENOSPC) st = 0;  // a full drive is simply the end of the filling
    stats_.filesKept = static_cast<std::uint32_t>(live_.size());
    stats_.bytesKept = liveBytes_;
    return st;
  }

  const Kind& PickKind() {
    if (options_.smallFilesOnly) return rng_.Pick(kFloppyKinds);
    int total = 0;
    for (const Kind& k : kKinds) total += k.weight;
    auto r = static_cast<int>(rng_.Below(static_cast<std::uint64_t>(total)));
    for (const Kind& k : kKinds) {
      if (r < k.weight) return k;
      r -= k.weight;
    }
    return kKinds[0];
  }

  FileStatus EnsureFolder(const std::string& folder) {
    if (folder.empty() || made_.count(folder)) return 0;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
      pos = folder.find('\\', pos + 1);
      std::string part = folder.substr(0, pos);
      if (made_.count(part)) continue;
      FileStatus st = drive_.MakeFolder("\\" + part);
      if (st != 0 && st != EEXIST) return st;
      made_[part] = true;
      if (st == 0) ++stats_.folders;
    }
    return 0;
  }

  // Writes the next piece of a stream; true when it is complete.
  FileStatus Advance(Stream& s, bool& done) {
    std::uint64_t chunk = std::min<std::uint64_t>(s.size - s.written, rng_.Between(options_.pieceMinBytes, options_.pieceMaxBytes));
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(chunk));
    FillPiece(rng_, *s.kind, s.written, piece);
    if (FileStatus st = drive_.Write(s.path, s.written, piece)) return st;
    s.written += chunk;
    liveBytes_ += chunk;
    clock_.AdvanceMs(rng_.Between(1000, 90000));
    done = s.written >= s.size;
    return 0;
  }

  FileStatus Grow(std::uint64_t target) {
    std::vector<Stream> streams;
    while (liveBytes_ < target || !streams.empty()) {
      if (liveBytes_ < target && streams.size() < 3) {
        const Kind& kind = PickKind();
        std::uint64_t size = rng_.LogBetween(kind.minBytes, std::min(kind.maxBytes, options_.maxFileBytes));
        size = std::min<std::uint64_t>(size, target - liveBytes_ + 1024);
        std::string folder = kind.folder;
        if (FileStatus st = EnsureFolder(folder)) return st;
        std::string path = (folder.empty() ? "" : "\\" + folder) + "\\" + MakeName(rng_, kind);
        FileStatus st = drive_.Create(path, true);
        if (st == EEXIST) continue;  // the same name came up twice
        if (st) return st;
        clock_.AdvanceMs(rng_.Between(60000, 3600000));
        ++stats_.filesWritten;
        live_.push_back(path);
        Stream s{path, &kind, size, 0};
        if (size <= options_.streamAboveBytes) {
          bool done = false;
          while (!done) {
            if (FileStatus w = Advance(s, done)) return w;
          }
        } else {
          streams.push_back(s);
        }
        // An occasional line appended to a log that keeps growing.
        if (rng_.Below(25) == 0) {
          if (FileStatus a = AppendToLog()) return a;
        }
        continue;
      }
      // Downloads grow side by side, a piece at a time.
      for (std::size_t i = 0; i < streams.size();) {
        bool done = false;
        if (FileStatus st = Advance(streams[i], done)) return st;
        if (done) {
          streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
    return 0;
  }

  FileStatus AppendToLog() {
    std::string folder = options_.smallFilesOnly ? "" : "Logs";
    if (FileStatus st = EnsureFolder(folder)) return st;
    std::string path = (folder.empty() ? "" : "\\" + folder) + "\\activity.log";
    files::FileInfo info;
    if (drive_.Stat(path, info) != 0) {
      if (FileStatus st = drive_.Create(path, true)) return st;
      live_.push_back(path);
      info.size = 0;
    }
    static const Kind kLog = {"", "", ".log", 0, 0, Body::Text, "", 0};
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(rng_.Between(2 << 10, 12 << 10)));
    FillPiece(rng_, kLog, info.size, piece);
    if (FileStatus st = drive_.Write(path, info.size, piece)) return st;
    liveBytes_ += piece.size();
    return 0;
  }

  // Fills free space down to a tenth of the drive with temporary files and
  // deletes every other one; the rest are returned for deleting later.
  FileStatus Comb(std::vector<std::string>& remaining) {
    files::SpaceInfo space;
    if (FileStatus st = drive_.Space(space)) return st;
    std::uint64_t unit = std::max<std::uint64_t>(space.bytesPerCluster, 512);
    std::uint64_t leave = space.totalBytes / 10;
    std::vector<std::string> made;
    std::vector<std::uint8_t> zeros;
    std::uint64_t used = 0;
    for (std::uint32_t i = 0; space.freeBytes > leave + used + 64 * unit; ++i) {
      std::string folder = "Temp\\Cache" + std::to_string(i / 100);
      if (FileStatus st = EnsureFolder(folder)) return st;
      std::string path = "\\" + folder + "\\~DF" + std::to_string(1000 + i) + ".tmp";
      std::uint64_t size = unit * rng_.Between(2, 12);
      zeros.assign(static_cast<std::size_t>(size), 0);
      if (FileStatus st = drive_.Create(path, true)) return st;
      FileStatus st = drive_.Write(path, 0, zeros);
      made.push_back(path);
      if (st == ENOSPC) break;
      if (st) return st;
      used += size;
      ++stats_.tempFiles;
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (i % 2 == 0) {
        if (FileStatus st = drive_.Delete(made[i])) return st;
      } else {
        remaining.push_back(made[i]);
      }
    }
    return 0;
  }

  // Deletes about one file in every `every`.
  FileStatus DeleteSome(std::uint64_t every) {
    std::vector<std::string> keep;
    for (const std::string& path : live_) {
      if (path.find("activity.log") != std::string::npos || rng_.Below(every) != 0) {
        keep.push_back(path);
        continue;
      }
      files::FileInfo info;
      if (FileStatus st = drive_.Stat(path, info)) return st;
      if (FileStatus st = drive_.Delete(path)) return st;
      liveBytes_ -= std::min(liveBytes_, info.size);
      ++stats_.filesDeleted;
    }
    live_ = std::move(keep);
    return 0;
  }

  files::DriveFiles& drive_;
  const SampleContentOptions& options_;
  ManualClock& clock_;
  SampleContentStats& stats_;
  Random rng_;
  std::map<std::string, bool> made_;
  std::vector<std::string> live_;
  std::uint64_t liveBytes_ = 0;
};

}  // namespace

files::FileStatus FillWithSampleContent(files::DriveFiles& drive, const SampleContentOptions& options,
                                        ManualClock& clock, SampleContentStats& stats) {
  stats = SampleContentStats{};
  Filler filler(drive, options, clock, stats);
  return filler.Run();
}

}  // namespace zarnix::platform
