// Registry hives made at test time: an empty hive laid out by hand (a
// base block, one bin holding the root key and its security cell), into
// which hivex itself writes the keys and values a test needs.
#pragma once

#include <hivex.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::platform::testing {

// An empty hive: root key "ROOT" with a minimal security descriptor.
inline std::vector<std::uint8_t> EmptyHiveBytes() {
  using ondisk::StoreLe;
  std::vector<std::uint8_t> hive(0x2000, 0);
  std::uint8_t* base = hive.data();
  std::copy_n("regf", 4, base);
  StoreLe<std::uint32_t>(base + 4, 1);       // sequence numbers, equal: cleanly written
  StoreLe<std::uint32_t>(base + 8, 1);
  StoreLe<std::uint32_t>(base + 20, 1);      // major version
  StoreLe<std::uint32_t>(base + 24, 3);      // minor version
  StoreLe<std::uint32_t>(base + 32, 1);      // format: direct memory load
  StoreLe<std::uint32_t>(base + 36, 0x20);   // root key cell, relative to the first bin
  StoreLe<std::uint32_t>(base + 40, 0x1000); // bins' total size
  StoreLe<std::uint32_t>(base + 44, 1);      // clustering factor
  std::uint32_t sum = 0;
  for (int i = 0; i < 127; ++i) sum ^= ondisk::LoadLe<std::uint32_t>(base + 4 * i);
  StoreLe<std::uint32_t>(base + 508, sum);

  std::uint8_t* bin = hive.data() + 0x1000;
  std::copy_n("hbin", 4, bin);
  StoreLe<std::uint32_t>(bin + 4, 0);        // offset of this bin
  StoreLe<std::uint32_t>(bin + 8, 0x1000);   // its size

  constexpr std::uint32_t kRoot = 0x20, kRootSize = 88, kSk = kRoot + kRootSize, kSkSize = 48;
  std::uint8_t* nk = bin + kRoot;
  StoreLe<std::int32_t>(nk, -static_cast<std::int32_t>(kRootSize));  // negative: in use
  std::copy_n("nk", 2, nk + 4);
  StoreLe<std::uint16_t>(nk + 6, 0x2C);      // root key, not deletable, ASCII name
  StoreLe<std::uint32_t>(nk + 4 + 28, 0xFFFFFFFF);  // no subkey list
  StoreLe<std::uint32_t>(nk + 4 + 32, 0xFFFFFFFF);
  StoreLe<std::uint32_t>(nk + 4 + 40, 0xFFFFFFFF);  // no value list
  StoreLe<std::uint32_t>(nk + 4 + 44, kSk);
  StoreLe<std::uint32_t>(nk + 4 + 48, 0xFFFFFFFF);  // no class name
  StoreLe<std::uint16_t>(nk + 4 + 72, 4);
  std::copy_n("ROOT", 4, nk + 4 + 76);

  std::uint8_t* sk = bin + kSk;
  StoreLe<std::int32_t>(sk, -static_cast<std::int32_t>(kSkSize));
  std::copy_n("sk", 2, sk + 4);
  StoreLe<std::uint32_t>(sk + 8, kSk);       // the only one: its own neighbours
  StoreLe<std::uint32_t>(sk + 12, kSk);
  StoreLe<std::uint32_t>(sk + 16, 1);        // used by the root key
  StoreLe<std::uint32_t>(sk + 20, 20);       // descriptor length
  sk[24] = 1;                                // revision
  StoreLe<std::uint16_t>(sk + 26, 0x8000);   // self-relative, no owner, group or lists

  StoreLe<std::int32_t>(bin + kSk + kSkSize, static_cast<std::int32_t>(0x1000 - kSk - kSkSize));  // free
  return hive;
}

inline std::string Utf16Z(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s + std::string(2, '\0');
}

// Writes a hive file holding key (a path of names) with the given string
// values. False when hivex refuses any step.
inline bool WriteHiveWithStrings(const std::filesystem::path& file, const std::vector<std::string>& key,
                                 const std::vector<std::pair<std::string, std::string>>& values) {
  const std::vector<std::uint8_t> empty = EmptyHiveBytes();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
    if (!out) return false;
  }
  hive_h* h = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
  if (!h) return false;
  hive_node_h node = hivex_root(h);
  for (const std::string& name : key) {
    if (node != 0) node = hivex_node_add_child(h, node, name.c_str());
  }
  std::vector<std::string> names, data;
  for (const auto& [name, text] : values) {
    names.push_back(name);
    data.push_back(Utf16Z(text));
  }
  std::vector<hive_set_value> set;
  for (std::size_t i = 0; i < values.size(); ++i) {
    set.push_back({names[i].data(), hive_t_REG_SZ, data[i].size(), data[i].data()});
  }
  bool ok = node != 0 && hivex_node_set_values(h, node, set.size(), set.data(), 0) == 0 &&
            hivex_commit(h, nullptr, 0) == 0;
  hivex_close(h);
  return ok;
}

}  // namespace zarnix::platform::testing
