// Runs a libFuzzer target where there is no libFuzzer (a GCC build): each
// input file named, or each file in a folder named, and then -runs=N
// inputs made from them by a fixed, seeded sequence of byte changes, most
// of them near the start of the input, where volume images keep their
// structures. Understands the libFuzzer options a short run uses (-runs=,
// -seed=) and ignores the others, so the same command line serves both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
};

void Mutate(std::vector<std::uint8_t>& bytes, Random& r) {
  if (bytes.empty()) return;
  constexpr std::size_t kStructures = 128 * 1024;
  const int changes = 1 + static_cast<int>(r.Below(8));
  for (int i = 0; i < changes; ++i) {
    const std::size_t span = r.Below(4) != 0 ? std::min(bytes.size(), kStructures) : bytes.size();
    const std::size_t at = r.Below(span);
    switch (r.Below(5)) {
      case 0: bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1u << r.Below(8))); break;
      case 1: bytes[at] = 0; break;
      case 2: bytes[at] = 0xFF; break;
      case 3: bytes[at] = static_cast<std::uint8_t>(r.Next()); break;
      default: {
        // A short run of bytes copied from elsewhere (a FAT entry, a
        // directory entry, a run list moved over another).
        const std::size_t from = r.Below(span);
        const std::size_t n = std::min<std::size_t>({1 + r.Below(32), bytes.size() - at, bytes.size() - from});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n, bytes.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  std::uint64_t seed = 1;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::strtol(arg.c_str() + 6, nullptr, 10);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
    } else if (!arg.empty() && arg[0] == '-') {
      continue;
    } else if (fs::is_directory(arg)) {
      for (const auto& e : fs::directory_iterator(arg)) {
        if (e.is_regular_file()) inputs.push_back(e.path());
      }
    } else {
      inputs.emplace_back(arg);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const fs::path& p : inputs) {
    seeds.push_back(ReadFile(p));
    LLVMFuzzerTestOneInput(seeds.back().data(), seeds.back().size());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 2;
  }
  Random r{seed == 0 ? 1 : seed};
  for (long i = 0; i < runs; ++i) {
    std::vector<std::uint8_t> bytes = seeds[static_cast<std::size_t>(i) % seeds.size()];
    Mutate(bytes, r);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("Done %ld runs over %zu inputs\n", runs + static_cast<long>(seeds.size()), seeds.size());
  return 0;
}
