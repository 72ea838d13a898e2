// The power manager at a machine's start: a reserved hibernation file left
// empty is given its room again (zero-filled), on NTFS and FAT drives; a
// file that is not reserved, or that holds the system's own data, is left
// as it is. Checked with ntfscat/ntfsfix and mtools/fsck.fat.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "platform/FileBlockDevice.h"
#include "platform/boot/HiberfileAtStartup.h"
#include "platform/boot/MachineBoot.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::testing {
namespace {

using platform::RegRoot;
using platform::RegValue;

// 64 * 1024 = 65536, the size written to HiberFileBytes; the same number appears in the expected
// "(65536 bytes)" message and in the size check after a rebuild.
constexpr std::uint32_t kBytes = 64 * 1024;

// One row of the table: ntfs picks the image format, reserved becomes HiberFileReserved, file is
// copied in as hiberfil.sys, and rebuilt is the expected outcome, both the start's message and the
// zero-filled file.
struct HiberfileCase {
  const char* name;
  bool ntfs;
  bool reserved;
  const char* file;  // nullptr: no hiberfil.sys on the drive
  bool rebuilt;
};

class BootHiberfile : public ::testing::TestWithParam<HiberfileCase> {};

// Runs a shell command; its standard output, and its exit status in *st.
std::string Shell(const std::string& cmd, int* st = nullptr) {
  std::string out;
  // popen runs the command through the shell, so the single quotes the callers put around paths
  // keep a scratch path with spaces as one argument.
  FILE* p = popen(cmd.c_str(), "r");
  // If popen fails, the status is -1 and the output empty, so callers asserting a status of 0
  // fail.
  if (p == nullptr) {
    if (st != nullptr) *st = -1;
    return out;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  // A command ended by a signal also gives -1, never a status that could pass as 0.
  if (st != nullptr) *st = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST_P(BootHiberfile, OnlyAReservedEmptyFileIsRebuilt) {
  const HiberfileCase& c = GetParam();
  BootMachineFixture f;
  const fs::path image = f.Scratch() / "e.img";
  const std::string q = "'" + image.string() + "'";
  int st = -1;
  if (c.ntfs) {
    // mkntfs -F is needed because the target is a plain file, not a device; -f skips zeroing the 8
    // MiB and -q keeps it quiet.
    Shell("truncate -s 8M " + q + " && mkntfs -F -f -q " + q + " >/dev/null 2>&1", &st);
  } else {
    // -C creates the file itself; 4096 is the size in 1 KiB blocks, so a 4 MiB FAT16 image with
    // one sector per cluster.
    Shell("mkfs.fat -C -F 16 -s 1 " + q + " 4096 >/dev/null 2>&1", &st);
  }
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(f.AddImageDrive('E', image, {}));
  // nullptr leaves the drive without hiberfil.sys, while "" copies in a zero-byte file.
  if (c.file != nullptr) {
    const fs::path src = f.Scratch() / "hiber.bin";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the copy below reads them.
    std::ofstream(src, std::ios::binary) << c.file;
    // MTOOLS_SKIP_CHECK=1 lets mcopy accept the image without its sanity checks; "::" is the root
    // of the image given by -i.
    Shell(c.ntfs ? "ntfscp -f " + q + " '" + src.string() + "' hiberfil.sys >/dev/null 2>&1"
               : "MTOOLS_SKIP_CHECK=1 mcopy -i " + q + " '" + src.string() + "' ::hiberfil.sys >/dev/null 2>&1",
        &st);
    ASSERT_EQ(st, 0);
  }
  platform::Registry& reg = f.Registry();
  ASSERT_EQ(reg.CreateKey(RegRoot::LocalMachine, platform::kPowerKey), platform::kRegOk);
  // HibernateEnabled is 1 in every case, so only the reserved flag and the file's state decide the
  // outcome.
  reg.SetValue(RegRoot::LocalMachine, platform::kPowerKey, "HibernateEnabled", RegValue::Dword(1));
  reg.SetValue(RegRoot::LocalMachine, platform::kPowerKey, "HiberFileReserved", RegValue::Dword(c.reserved ? 1 : 0));
  reg.SetValue(RegRoot::LocalMachine, platform::kPowerKey, "HiberFileBytes", RegValue::Dword(kBytes));
  reg.SetValue(RegRoot::LocalMachine, platform::kPowerKey, "HiberFileDrive", RegValue::String("E"));

  RecordingRunner runner;
  std::ostringstream out;
  const int rc = platform::BootMachine(f.Machine(), reg, platform::BootOptions{}, runner.Runner(), out);
  EXPECT_EQ(rc, 0) << out.str();
  EXPECT_EQ(out.str().find("Hibernation file: rebuilt on E: (65536 bytes)") != std::string::npos, c.rebuilt)
      << out.str();

  int readSt = -1;
  // For a missing file the read fails and readSt is non-zero, which the last branch uses.
  const std::string data = c.ntfs ? Shell("ntfscat -f " + q + " hiberfil.sys 2>/dev/null", &readSt)
                                  : Shell("MTOOLS_SKIP_CHECK=1 mtype -i " + q + " ::hiberfil.sys 2>/dev/null", &readSt);
  if (c.rebuilt) {
    EXPECT_EQ(data.size(), kBytes);
    // With the size already checked, no non-zero byte found means all 65536 bytes are zero.
    EXPECT_EQ(data.find_first_not_of('\0'), std::string::npos);
    // No longer taken for a hibernated system.
    int err = 0;
    auto device = platform::FileBlockDevice::Open(image, true, {}, err);
    ASSERT_TRUE(device);
    // Runs for the FAT rebuild case as well as the NTFS one.
    EXPECT_NE(platform::ntctl::OpenNtVolume(*device, true).Volume, nullptr);
  } else if (c.file != nullptr) {
    // Not rebuilt: the content is unchanged, including an empty file that was not reserved.
    EXPECT_EQ(data, c.file);
  } else {
    EXPECT_NE(readSt, 0) << "a file appeared";
  }
  // -n checks without changing the image; status 0 means neither tool found faults.
  Shell((c.ntfs ? "ntfsfix -n " : "fsck.fat -n ") + q + " >/dev/null 2>&1", &st);
  EXPECT_EQ(st, 0);
}

// The lambda makes each case's name the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootHiberfile,
    ::testing::Values(HiberfileCase{"NtfsReservedEmpty", true, true, "", true},
                      HiberfileCase{"NtfsNotReservedEmpty", true, false, "", false},
                      HiberfileCase{"NtfsReservedWithContent", true, true, "system's own data", false},
                      HiberfileCase{"FatReservedMissing", false, true, nullptr, true},
                      HiberfileCase{"FatNotReservedMissing", false, false, nullptr, false}),
    [](const ::testing::TestParamInfo<HiberfileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarnix::testing
