// The live preview's change record in a QVariant: registered as
// "StitchingOptions", copied whole, and a default record out of anything else.
#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

#include "widgets/stitching_options.h"

namespace zelvo {
namespace {

// Sends a filled record through a QVariant and a copy of it, then hands the reader variants of
// other kinds. A fresh record is the yardstick: the first test fixes it as flags off, zero numbers
// and an empty path, and the second expects the same back when the variant holds something else.
TEST(StitchingOptionsTest, TravelsInAVariantUnderItsName) {
  const _StitchingOptions none;
  EXPECT_FALSE(none.logoEnabledChanged || none.logoEnabled || none.logoPathChanged ||
               none.directionalLockChanged || none.directionalLock || none.stabilizationChanged ||
               none.stabilization || none.fovChanged || none.distanceChanged ||
               none.logoSizeChanged || none.offsetChanged);
  EXPECT_EQ(none.fov, 0.0f);
  EXPECT_EQ(none.distance, 0.0f);
  EXPECT_TRUE(none.logoPath.empty());

  _StitchingOptions sent;
  sent.logoPathChanged = true;
  // The escapes are the UTF-8 bytes of one non-ASCII letter, so the path must survive byte for
  // byte. The second escape ends at r, which is no hex digit.
  sent.logoPath = "/logos/m\xc3\xa4rz.png";
  sent.fovChanged = true;
  sent.fov = 1.25f;
  sent.distanceChanged = true;
  sent.distance = 0.75f;
  // Set without directionalLockChanged: a value travels even when its flag is off.
  sent.directionalLock = true;
  sent.offsetChanged = true;
  const QVariant variant = StitchingOptionsToVariant(sent);
  // Both names lead to one type id: the lookup goes by the registered alias, while typeName gives
  // the struct's own name.
  EXPECT_EQ(QMetaType::type("StitchingOptions"), variant.userType());
  EXPECT_STREQ(QMetaType::typeName(variant.userType()), "_StitchingOptions");
  const QVariant copy = variant;  // the receiver's own copy
  const _StitchingOptions got = StitchingOptionsFromVariant(copy);
  EXPECT_EQ(got.logoPath, sent.logoPath);
  EXPECT_TRUE(got.logoPathChanged && got.fovChanged && got.distanceChanged && got.offsetChanged);
  EXPECT_TRUE(got.directionalLock);
  EXPECT_FALSE(got.logoEnabledChanged || got.stabilizationChanged || got.logoSizeChanged);
  EXPECT_EQ(got.fov, 1.25f);
  EXPECT_EQ(got.distance, 0.75f);
}

TEST(StitchingOptionsTest, AnythingElseGivesADefaultRecord) {
  const QVariant others[] = {QVariant(), QVariant(3), QVariant(QString("fov")), QVariant(true)};
  for (const QVariant& other : others) {
    const _StitchingOptions got = StitchingOptionsFromVariant(other);
    EXPECT_FALSE(got.logoEnabledChanged || got.logoEnabled || got.fovChanged ||
                 got.offsetChanged || got.stabilizationChanged || got.directionalLockChanged)
        << other.typeName();
    EXPECT_EQ(got.fov, 0.0f);
    EXPECT_TRUE(got.logoPath.empty());
  }
}

}  // namespace
}  // namespace zelvo
