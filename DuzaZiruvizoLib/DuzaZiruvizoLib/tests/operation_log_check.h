// Checks the blender bases' default operations: each writes exactly one I line
// naming its base and the operation, and nothing above level I.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "llog/llog.h"
#include "testsupport/testsupport.h"

namespace tav {
namespace test {

template <typename Calls>
void ExpectOneInfoLineEach(const Calls& calls, const std::string& base) {
  auto& config = Configuration::GetInstance();
  const int saved = config.min_level();
  for (const auto& c : calls) {
    config.set_min_level(1);
    zelvo::test::FdCapture capture(1);
    c.run();
    const std::string text = capture.Stop();
    EXPECT_NE(text.find(" I " + base + ":"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(":  ") + c.text + "\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  for (const auto& c : calls) {
    config.set_min_level(2);
    zelvo::test::FdCapture capture(1);
    c.run();
    EXPECT_EQ(capture.Stop(), "") << c.text;
  }
  config.set_min_level(saved);
}

}  // namespace test
}  // namespace tav
