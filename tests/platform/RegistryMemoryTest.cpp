#include <gtest/gtest.h>

#include "platform/registry/MemoryRegistry.h"

namespace zarnix::platform {
namespace {

constexpr auto kMachineRoot = RegRoot::LocalMachine;

TEST(MemoryRegistry, NamesIgnoreCaseButKeepWrittenCase) {
  MemoryRegistry reg;
  ASSERT_EQ(reg.CreateKey(kMachineRoot, "Software\\Halvorn\\Zarnix\\Settings"), kRegOk);
  EXPECT_TRUE(reg.KeyExists(kMachineRoot, "SOFTWARE\\halvorn\\ZARNIX\\settings"));
  EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, "Software\\Halvorn"));
  // Creating again with other case must not make a second key or rename it.
  ASSERT_EQ(reg.CreateKey(kMachineRoot, "SOFTWARE\\HALVORN"), kRegOk);
  EXPECT_EQ(reg.SubKeyNames(kMachineRoot, "software"), std::vector<std::string>{"Halvorn"});

  ASSERT_EQ(reg.SetValue(kMachineRoot, "software\\halvorn\\zarnix\\settings", "MapStyle",
                         RegValue::Dword(3)), kRegOk);
  ASSERT_EQ(reg.SetValue(kMachineRoot, "Software\\Halvorn\\Zarnix\\Settings", "MAPSTYLE",
                         RegValue::Dword(4)), kRegOk);
  auto v = reg.GetValue(kMachineRoot, "Software\\Halvorn\\Zarnix\\Settings", "mapstyle");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->dword, 4u);
  EXPECT_EQ(reg.ValueNames(kMachineRoot, "Software\\Halvorn\\Zarnix\\Settings"),
            std::vector<std::string>{"MapStyle"});
}

TEST(MemoryRegistry, ValuesEnumerateInInsertionOrderAndOverwriteKeepsPlace) {
  MemoryRegistry reg;
  ASSERT_EQ(reg.CreateKey(kMachineRoot, "K"), kRegOk);
  for (const char* n : {"zeta", "alpha", "", "Mid"}) {
    ASSERT_EQ(reg.SetValue(kMachineRoot, "K", n, RegValue::String(n)), kRegOk);
  }
  ASSERT_EQ(reg.SetValue(kMachineRoot, "K", "ALPHA", RegValue::String("again")), kRegOk);
  EXPECT_EQ(reg.ValueNames(kMachineRoot, "K"), (std::vector<std::string>{"zeta", "alpha", "", "Mid"}));
  ASSERT_EQ(reg.DeleteValue(kMachineRoot, "K", "zeta"), kRegOk);
  EXPECT_EQ(reg.DeleteValue(kMachineRoot, "K", "zeta"), kRegNotFound);
  EXPECT_EQ(reg.ValueNames(kMachineRoot, "K"), (std::vector<std::string>{"alpha", "", "Mid"}));
  EXPECT_EQ(reg.GetValue(kMachineRoot, "K", "alpha")->text, "again");
}

TEST(MemoryRegistry, MissingKeysAndSubkeyProtection) {
  MemoryRegistry reg;
  EXPECT_EQ(reg.SetValue(kMachineRoot, "Nope", "x", RegValue::Dword(1)), kRegNotFound);
  EXPECT_EQ(reg.DeleteValue(kMachineRoot, "Nope", "x"), kRegNotFound);
  EXPECT_FALSE(reg.GetValue(kMachineRoot, "Nope", "x").has_value());
  EXPECT_TRUE(reg.ValueNames(kMachineRoot, "Nope").empty());

  ASSERT_EQ(reg.CreateKey(kMachineRoot, "A\\B\\C"), kRegOk);
  EXPECT_EQ(reg.DeleteKey(kMachineRoot, "A\\B"), kRegAccessDenied);
  EXPECT_TRUE(reg.KeyExists(kMachineRoot, "A\\B\\C"));
  EXPECT_EQ(reg.DeleteKey(kMachineRoot, "a\\b\\c"), kRegOk);
  EXPECT_EQ(reg.DeleteKey(kMachineRoot, "A\\B"), kRegOk);
  EXPECT_EQ(reg.DeleteKey(kMachineRoot, "A\\B"), kRegNotFound);
  EXPECT_EQ(reg.DeleteKey(kMachineRoot, ""), kRegAccessDenied);
  EXPECT_EQ(reg.SubKeyNames(kMachineRoot, "A"), std::vector<std::string>{});
}

TEST(MemoryRegistry, EveryValueTypeComesBackIntact) {
  MemoryRegistry reg;
  ASSERT_EQ(reg.CreateKey(kMachineRoot, "T"), kRegOk);
  const std::vector<std::pair<std::string, RegValue>> cases = {
      {"s", RegValue::String("C:\\Program Files\\Zarnix")},
      {"e", RegValue::Expand("%SystemRoot%\\system32")},
      {"d", RegValue::Dword(0xFFFFFFFFu)},
      {"b", RegValue::Binary({0, 1, 0xFE})},
      {"m", RegValue::Multi({"one", "", "three"})},
  };
  for (const auto& [n, v] : cases) ASSERT_EQ(reg.SetValue(kMachineRoot, "T", n, v), kRegOk);
  for (const auto& [n, v] : cases) EXPECT_EQ(reg.GetValue(kMachineRoot, "T", n), v) << n;
}

}  // namespace
}  // namespace zarnix::platform
