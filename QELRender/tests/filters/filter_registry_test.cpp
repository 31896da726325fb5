// The registry of the shipped filters, in a program that registers no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QELRender/Filters/FilterObject.h"

namespace qelrender {
namespace filter_registry_test {

// In the order the filters register.
const std::vector<std::string> kRegistered = {
    "AlphaBlendFilter", "AlphaMaskBlendFilter", "WatermarkFilter", "Transform3DFilter",
    "RoundedRectangleFilter", "LutFilter", "GrayScaleFilter", "SharpenFilter", "VelnoraFilter",
    "SobelEdgeFilter", "SketchFilter", "AmaroFilter", "BrannanFilter", "EarlybirdFilter",
    "F1977Filter", "HefeFilter", "HudsonFilter", "InkwellFilter", "LomoFilter", "AshgroveFilter",
    "NashvilleFilter", "RiseFilter", "SierraFilter", "SutroFilter", "ToasterFilter",
    "ValenciaFilter", "WaldenFilter", "XproIIFilter", "BeautifyLevel1Filter",
    "BeautifyLevel2Filter", "BeautifyLevel3Filter", "BeautifyLevel4Filter", "BeautifyLevel5Filter"};

// The expected list holds 33 names, and the checks run from the registry's listings, through what
// the filters report, to replacing an entry. The replacement comes last because it changes the
// shared registry that the earlier checks read.
TEST(FilterRegistryTest, ThirtyThreeShippedFiltersWithTheirNames) {
  // Names come back in registration order with repeats kept, while keys come back sorted and
  // without repeats, so the keys need a sorted copy of the list to compare with.
  EXPECT_EQ(RegisteredFilterNames(), kRegistered);
  std::vector<std::string> sorted = kRegistered;
  std::sort(sorted.begin(), sorted.end());  // byte order: "F1977Filter" before "GrayScaleFilter"
  EXPECT_EQ(RegisteredFilterKeys(), sorted);
  // Lookup goes by the registered key and not by what the filter calls itself: the filter under
  // "LomoFilter" reports "LomofiFilter", and that name finds nothing.
  EXPECT_EQ(FindFilterFactory("LomofiFilter"), nullptr);
  EXPECT_EQ(FindFilterFactory("LookupFilter"), nullptr);

  struct Strings {
    const char* key;
    const char* name;
    const char* nickname;
    int passes;
  };
  const Strings strings[] = {{"LomoFilter", "LomofiFilter", "Lomofi", 1},
                             {"F1977Filter", "F1977Filter", "1977", 1},
                             {"GrayScaleFilter", "GrayScaleFilter", "Gray", 1},
                             {"SketchFilter", "SketchFilter", "Sketch", 2},
                             {"SobelEdgeFilter", "SobelEdgeFilter", "SobelEdge", 2},
                             {"BeautifyLevel3Filter", "BeautifyLevel3Filter", "Beautify3", 1},
                             {"XproIIFilter", "XproIIFilter", "XproII", 1}};
  for (const Strings& s : strings) {
    std::shared_ptr<FilterObject> f = FindFilterFactory(s.key)->Create();
    EXPECT_EQ(f->GetName(), s.name);
    EXPECT_EQ(f->GetNickname(), s.nickname);
    EXPECT_EQ(f->RequiredPassCount(), s.passes) << s.key;
  }
  // Every factory makes a new, uninitialised filter named after its key.
  for (const std::string& key : kRegistered) {
    FilterObjectFactory* factory = FindFilterFactory(key);
    ASSERT_NE(factory, nullptr) << key;
    // Both filters stay alive while their addresses are compared; if the first were freed early,
    // the second could land at the same address and look like a shared instance.
    std::shared_ptr<FilterObject> a = factory->Create(), b = factory->Create();
    EXPECT_NE(a, b);
    EXPECT_FALSE(a->HasInited());
    // This key is the exception whose filter reports another name; the table above checks it.
    if (key != "LomoFilter") {
      EXPECT_EQ(a->GetName(), key);
    }
  }

  // A later registration under a shipped name wins; the name is listed twice.
  struct Other : FilterObjectFactory {
    std::shared_ptr<FilterObject> Create() override { return nullptr; }
  } other;
  // Kept so that the shipped factory can be put back at the end.
  FilterObjectFactory* shipped = FindFilterFactory("SharpenFilter");
  RegisterFilterFactory("SharpenFilter", &other);
  EXPECT_EQ(FindFilterFactory("SharpenFilter"), &other);
  // The new factory takes over the existing key, so the keys stay at 33 while the list of names
  // grows to 34.
  EXPECT_EQ(RegisteredFilterKeys().size(), 33u);
  const std::vector<std::string>& names = RegisteredFilterNames();
  EXPECT_EQ(names.size(), 34u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "SharpenFilter"), 2);
  // The registry holds a bare pointer to a local object. Without this line, a lookup after the
  // test returns would yield a dangling factory.
  RegisterFilterFactory("SharpenFilter", shipped);
}

}  // namespace filter_registry_test
}  // namespace qelrender
