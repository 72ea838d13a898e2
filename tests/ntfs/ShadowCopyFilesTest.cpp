// Which files are the shadow-copy service's: the names it gives its catalog
// and stores, in the root's "System Volume Information" only.
#include <gtest/gtest.h>

#include "ntfs/ShadowCopyFiles.h"

namespace zarnix::ntfs {
namespace {

TEST(ShadowCopyFiles, NamesOfTheCatalogAndOfAStoreInAnyCase) {
  struct Case {
    const char* name;
    bool service;
  };
  const Case cases[] = {
      {"{3808876b-c176-4e48-b7ae-04046e6cc752}", true},
      {"{3808876B-C176-4E48-B7AE-04046E6CC752}", true},
      {"{e1a1b2c3-5d4f-11ee-9a6b-0800273c1d2e}{3808876b-c176-4e48-b7ae-04046e6cc752}", true},
      {"{E1A1B2C3-5D4F-11EE-9A6B-0800273C1D2E}{3808876B-c176-4e48-B7AE-04046e6cc752}", true},
      // Another identifier alone, a store's without its braces or cut
      // short, or anything after the service's identifier: not its files.
      {"{e1a1b2c3-5d4f-11ee-9a6b-0800273c1d2e}", false},
      {"e1a1b2c3-5d4f-11ee-9a6b-0800273c1d2e0{3808876b-c176-4e48-b7ae-04046e6cc752}", false},
      {"{e1a1b2c3}{3808876b-c176-4e48-b7ae-04046e6cc752}", false},
      {"{3808876b-c176-4e48-b7ae-04046e6cc752}.old", false},
      {"{3808876b-c176-4e48-b7ae-04046e6cc752}{3808876b-c176-4e48-b7ae-04046e6cc752}x", false},
      {"tracking.log", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsShadowCopyFileName(c.name), c.service) << c.name;
}

TEST(ShadowCopyFiles, OnlyTheFolderInTheRootOfTheDrive) {
  EXPECT_TRUE(IsShadowCopyFolder("E:\\System Volume Information", "E:"));
  EXPECT_TRUE(IsShadowCopyFolder("e:\\SYSTEM VOLUME INFORMATION", "E:"));
  EXPECT_FALSE(IsShadowCopyFolder("E:\\Docs\\System Volume Information", "E:"));
  EXPECT_FALSE(IsShadowCopyFolder("E:\\System Volume Information\\Sub", "E:"));
  EXPECT_FALSE(IsShadowCopyFolder("E:\\System Volume Informatio", "E:"));
  EXPECT_FALSE(IsShadowCopyFolder("D:\\System Volume Information", "E:"));
  EXPECT_FALSE(IsShadowCopyFolder("E:", "E:"));
}

}  // namespace
}  // namespace zarnix::ntfs
