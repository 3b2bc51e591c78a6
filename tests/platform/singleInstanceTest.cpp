#include "platform/singleInstance.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mainLoopPump.h"

namespace {

std::string UniqueName() { return "Travisk test " + std::to_string(g_get_monotonic_time()); }

// A line from a child's output (the read blocks until the child writes or ends).
std::string ReadLine(FILE* output) {
  char line[256] = {};
  if (!std::fgets(line, sizeof(line), output)) return "";
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(SingleInstance, ASecondProcessHandsItsTextToTheFirstAndEnds) {
  const std::string name = UniqueName();
  FILE* first = ::popen((std::string(SINGLE_INSTANCE_PROBE) + " '" + name + "' unused").c_str(), "r");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(ReadLine(first), "first");
  FILE* second = ::popen((std::string(SINGLE_INSTANCE_PROBE) + " '" + name + "' 'ドライブ レコーダー'").c_str(), "r");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadLine(second), "second");
  EXPECT_EQ(::pclose(second), 0);
  EXPECT_EQ(ReadLine(first), "got:ドライブ レコーダー");
  EXPECT_EQ(::pclose(first), 0);
}

TEST(SingleInstance, TheNameIsFreeAgainOnceTheFirstReleasesIt) {
  const std::string name = UniqueName();
  {
    plat::SingleInstance first;
    ASSERT_EQ(first.Claim(name, "", nullptr), plat::SingleInstance::Role::First);
  }
  plat::SingleInstance again;
  EXPECT_EQ(again.Claim(name, "", nullptr), plat::SingleInstance::Role::First);
}

TEST(SingleInstance, TextsReachTheCallbackOnTheMainLoopAndNotAfterRelease) {
  const std::string name = UniqueName();
  plat::SingleInstance first;
  std::string received;
  ASSERT_EQ(first.Claim(name, "", [&](const std::string& text) { received = text; }),
            plat::SingleInstance::Role::First);
  plat::SingleInstance second;
  ASSERT_EQ(second.Claim(name, "caption", nullptr), plat::SingleInstance::Role::Second);
  EXPECT_TRUE(PumpUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, "caption");

  received.clear();
  plat::SingleInstance third;
  ASSERT_EQ(third.Claim(name, "late", nullptr), plat::SingleInstance::Role::Second);
  first.Release();  // the text may still be on its way: it must go nowhere
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(received.empty());
}

}  // namespace
