// Runs a libFuzzer target without libFuzzer, with the normal compiler, so
// that the test suite exercises every target briefly on each run:
//
//   <target>_replay [--variants N] SEED_FILE_OR_FOLDER...
//
// Each seed is given as it is, then N variants of it made by a generator
// with a fixed seed (bits flipped, bytes set to characters the formats give
// meaning to, bytes inserted, ranges cut or doubled, the input cut short),
// so every run tries the same inputs and a failure is reproducible. The
// fuzzer proper explores far more; this keeps what it found fixed from
// coming back. When the target aborts or crashes, the input is left in
// ./fuzz-replay-crash for the fuzzer binary to replay.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The input being run, for the crash handler: set before each run.
const std::string* gCurrent = nullptr;

void SaveInputAndDie(int signal) {
  const int fd = ::open("fuzz-replay-crash", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && gCurrent != nullptr) {
    [[maybe_unused]] const ssize_t n = ::write(fd, gCurrent->data(), gCurrent->size());
    ::close(fd);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void Run(const std::string& input) {
  gCurrent = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string Variant(const std::string& seed, std::mt19937_64& random) {
  static constexpr char kMeaningful[] = {'\0', '\n', '\r', '\\', '"', '[', ']', '=', '@', ',', ':', '-',
                                         ';', '(', ')', 'x', '\xFF', '\xFE', '\xEF', '\x80', '\xD8'};
  std::string s = seed;
  auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n); };
  const std::size_t edits = 1 + below(4);
  for (std::size_t e = 0; e < edits; ++e) {
    switch (below(6)) {
      case 0:
        if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
        break;
      case 1:
        if (!s.empty()) s[below(s.size())] = kMeaningful[below(sizeof kMeaningful)];
        break;
      case 2: s.insert(below(s.size() + 1), 1, kMeaningful[below(sizeof kMeaningful)]); break;
      case 3:
        if (!s.empty()) {
          const std::size_t at = below(s.size());
          s.erase(at, 1 + below(std::min<std::size_t>(64, s.size() - at)));
        }
        break;
      case 4:
        if (!s.empty()) {
          const std::size_t at = below(s.size());
          const std::size_t n = 1 + below(std::min<std::size_t>(256, s.size() - at));
          s.insert(below(s.size() + 1), s.substr(at, n));
        }
        break;
      default: s.resize(below(s.size() + 1)); break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t variants = 1000;
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--variants" && i + 1 < argc) {
      variants = std::stoul(argv[++i]);
    } else if (fs::is_directory(arg)) {
      for (const auto& e : fs::directory_iterator(arg)) {
        if (e.is_regular_file()) seeds.push_back(e.path());
      }
    } else {
      seeds.emplace_back(arg);
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: no seed files given\n", argv[0]);
    return 2;
  }
  std::sort(seeds.begin(), seeds.end());
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, SaveInputAndDie);
  std::mt19937_64 random(20240601);
  for (const fs::path& path : seeds) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 1;
    }
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Run(seed);
    for (std::size_t v = 0; v < variants; ++v) Run(Variant(seed, random));
  }
  std::printf("%zu seeds, %zu variants each: no failure\n", seeds.size(), variants);
  return 0;
}
