// Scene nodes: lazy local and world matrices, tree edits, decomposition, and
// camera projections against glm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>
#include <memory>

#include "Engine/Base/Camera.h"
#include "Engine/Base/Object3D.h"

namespace {

using Lumen::Object3D;

const glm::vec3 kUp(0.0f, 1.0f, 0.0f);

// Compares element by element with an absolute tolerance. glm indexes the column first, so a
// failure prints [column][row].
void ExpectMatNear(const glm::mat4& a, const glm::mat4& b, float tol = 1e-5f) {
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) EXPECT_NEAR(a[c][r], b[c][r], tol) << "[" << c << "][" << r << "]";
  }
}

// Takes degrees, unlike the camera's field of view, which is in radians. A turn of 90 carries the
// x axis onto the y axis.
glm::mat4 RotZ(float degrees) {
  return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1));
}

// Scale applies after rotation: the x axis turns to (0, 1, 0) and is then stretched by the y scale
// to (0, 3, 0). With the two swapped it would be (0, 2, 0).
TEST(Object3DTest, LocalMatrixIsTranslateScaleRotate) {
  Object3D node("n", kUp);
  // Has to come first, because it replaces the whole transform, including scale and position.
  node.SetTransformMatrix(RotZ(90.0f));
  node.SetScale(2, 3, 4);
  node.SetPosition(glm::vec3(10, 20, 30));
  // The constructor takes columns, so the last vector is the translation.
  const glm::mat4 expected(glm::vec4(0, 3, 0, 0), glm::vec4(-2, 0, 0, 0), glm::vec4(0, 0, 4, 0),
                           glm::vec4(10, 20, 30, 1));
  ExpectMatNear(node.GetLocalMatrix(), expected);
  // A root's world matrix is its local matrix.
  ExpectMatNear(node.GetWorldMatrix(), expected);
}

TEST(Object3DTest, WorldMatricesFollowTheTreeLazily) {
  auto root = std::make_shared<Object3D>("root", kUp);
  auto child = std::make_shared<Object3D>("child", kUp);
  auto grandchild = std::make_shared<Object3D>("grandchild", kUp);
  root->AddChild(child);
  child->AddChild(grandchild);
  child->SetPosition(glm::vec3(0, 1, 0));
  grandchild->SetScale(2, 2, 2);
  ExpectMatNear(grandchild->GetWorldMatrix(),
                glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)) *
                    glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));

  // Changing an ancestor shows in the grandchild without any explicit update.
  root->SetPosition(glm::vec3(5, 0, 0));
  ExpectMatNear(grandchild->GetWorldMatrix(),
                glm::translate(glm::mat4(1.0f), glm::vec3(5, 1, 0)) *
                    glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  // Returns whether anything had to be recomputed. The read just above brought the matrix up to
  // date, so there is nothing left to do.
  EXPECT_FALSE(grandchild->UpdateWorldMatrix());
  // Replaces the root's earlier position (5, 0, 0) as well, which is why the expected product has
  // only the rotation for the root.
  root->SetTransformMatrix(RotZ(90.0f));
  EXPECT_TRUE(grandchild->UpdateWorldMatrix());
  ExpectMatNear(grandchild->GetWorldMatrix(), RotZ(90.0f) * child->GetLocalMatrix() *
                                                  grandchild->GetLocalMatrix());

  // A removed node is a root again.
  child->RemoveChild(grandchild);
  EXPECT_EQ(grandchild->Parent(), nullptr);
  EXPECT_TRUE(child->Children().empty());
  // The world matrix cached under the old parents must not survive the removal.
  ExpectMatNear(grandchild->GetWorldMatrix(), grandchild->GetLocalMatrix());
  child->RemoveChild(grandchild);  // not a child: nothing happens
}

TEST(Object3DTest, FindChildAndToString) {
  Object3D root("root", kUp);
  auto a = std::make_shared<Object3D>("same", kUp);
  auto b = std::make_shared<Object3D>("same", kUp);
  root.AddChild(a);
  root.AddChild(b);
  // With duplicate names the child added first is returned.
  EXPECT_EQ(root.FindChild("same"), a);
  // The whole name must match; a prefix is not enough.
  EXPECT_EQ(root.FindChild("sam"), nullptr);
  // The quaternion is printed with w first, so the identity starts with 1.
  EXPECT_EQ(Object3D("n", kUp).ToString(),
            "[n position: vec3(0.000000, 0.000000, 0.000000) quaternion: quat(1.000000, "
            "{0.000000, 0.000000, 0.000000}) scale: vec3(1.000000, 1.000000, 1.000000) upAxis: "
            "vec3(0.000000, 1.000000, 0.000000)]");
}

TEST(Object3DTest, ApplyAndSetTransformMatrix) {
  Object3D node("n", kUp);
  node.SetTransformMatrix(RotZ(90.0f));
  EXPECT_NEAR(node.Quaternion().x, 0.0f, 1e-6f);
  EXPECT_NEAR(node.Quaternion().y, 0.0f, 1e-6f);
  // A turn of 90 degrees about z has z = sin 45 and w = cos 45, both 0.7071068.
  EXPECT_NEAR(node.Quaternion().z, 0.7071068f, 1e-6f);
  EXPECT_NEAR(node.Quaternion().w, 0.7071068f, 1e-6f);
  ExpectMatNear(node.GetLocalMatrix(), RotZ(90.0f));

  // The scale is uniform on purpose of the comparison: it then commutes with the rotation, so this
  // translate, rotate, scale product equals the node's translate, scale, rotate order. An uneven
  // scale would in general not survive the round trip.
  const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)) *
                      glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))) *
                      glm::scale(glm::mat4(1.0f), glm::vec3(1.5f));
  node.SetTransformMatrix(m);
  ExpectMatNear(node.GetLocalMatrix(), m);

  // ApplyMatrix composes after the current transform and adds the translation.
  Object3D moved("m", kUp);
  moved.SetPosition(glm::vec3(1, 0, 0));
  // The rotation carries the old position (1, 0, 0) to (0, 1, 0), which is added to it, giving (1,
  // 1, 0). A plain matrix product would leave (0, 1, 0).
  moved.ApplyMatrix(RotZ(90.0f));
  EXPECT_NEAR(moved.Position().x, 1.0f, 1e-6f);
  EXPECT_NEAR(moved.Position().y, 1.0f, 1e-6f);
  // Going through mat3 drops the translation, leaving only rotation and scale to compare.
  ExpectMatNear(glm::mat4(glm::mat3(moved.GetLocalMatrix())), RotZ(90.0f));
}

// A node has at most one parent, so it must be removed from the old one before it is added
// elsewhere.
TEST(Object3DDeathTest, TreePreconditions) {
  auto root = std::make_shared<Object3D>("root", kUp);
  auto other = std::make_shared<Object3D>("other", kUp);
  auto child = std::make_shared<Object3D>("child", kUp);
  root->AddChild(child);
  EXPECT_DEATH(
      {
        dup2(2, 1);
        other->AddChild(child);
      },
      "LUMEN ASSERT: child->parent_ == nullptr");
}

TEST(CameraTest, PerspectiveMatchesGlmFrustum) {
  // The field of view is 90 degrees, so p[1][1] is 1 / tan(45 degrees) = 1 and p[0][0] is 1 /
  // 1.33333 = 0.750002. The planes are not passed; the expected values correspond to 0.01 and
  // 2000.
  Lumen::PerspectiveCamera cam(1.5707964f, 1.33333f, "PerspectiveCamera", kUp);
  EXPECT_TRUE(cam.IsCamera());
  glm::mat4 p = cam.GetProjectionMatrix();
  EXPECT_NEAR(p[0][0], 0.750002f, 1e-6f);
  EXPECT_NEAR(p[1][1], 1.0f, 1e-6f);
  EXPECT_NEAR(p[2][2], -1.00001f, 1e-6f);
  EXPECT_NEAR(p[3][2], -0.0200001f, 1e-7f);
  EXPECT_EQ(p[3][3], 0.0f);
  ExpectMatNear(p, glm::perspective(1.5707964f, 1.33333f, 0.01f, 2000.0f), 1e-6f);

  cam.SetAspect(2.0f);
  const glm::mat4 q = cam.GetProjectionMatrix();
  EXPECT_NEAR(q[0][0], 0.5f, 1e-6f);
  // Copies over the one element that depends on the aspect, now 1 / 2 = 0.5, so that the rest can
  // be compared exactly.
  p[0][0] = q[0][0];
  EXPECT_EQ(p, q);  // nothing else changed
  cam.SetFov(0.8f);
  // The aspect of 2 set earlier must still hold after the field of view changes.
  ExpectMatNear(cam.GetProjectionMatrix(), glm::perspective(0.8f, 2.0f, 0.01f, 2000.0f), 1e-6f);

  // The view matrix inverts the camera's placement.
  cam.SetPosition(glm::vec3(0, 0, 5));
  // An unrotated camera looks down negative z, so from (0, 0, 5) it faces the origin, just as
  // lookAt describes.
  ExpectMatNear(cam.GetInverseWorldMatrix(),
                glm::lookAt(glm::vec3(0, 0, 5), glm::vec3(0, 0, 0), kUp));
}

TEST(CameraTest, OrthographicIsIdentity) {
  Lumen::OrthographicCamera cam;
  EXPECT_EQ(cam.Name(), "OrthographicCamera");
  // With an identity projection, a camera left at the origin passes world coordinates through as
  // clip space.
  EXPECT_EQ(cam.GetProjectionMatrix(), glm::mat4(1.0f));
  EXPECT_FALSE(cam.IsRenderObject());
}

}  // namespace
