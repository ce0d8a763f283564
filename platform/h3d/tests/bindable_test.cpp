#include <gtest/gtest.h>

#include "H3D/Bindable.h"
#include "test_support.h"

using namespace H3D;

namespace {

AutoRef<Viewpoint> makeViewpoint(const std::string& name, bool initialize = true) {
  AutoRef<Viewpoint> vp(new Viewpoint);
  vp->setName(name);
  if (initialize) vp->initialize();
  return vp;
}

TEST(BindStacks, FirstInitializedNodeBindsItselfOthersDoNot) {
  auto a = makeViewpoint("a");
  auto b = makeViewpoint("b");
  EXPECT_EQ(X3DViewpointNode::getActive(), a.get());
  EXPECT_TRUE(a->isBound->getValue());
  EXPECT_FALSE(b->isBound->getValue());
  EXPECT_EQ(X3DBindableNode::getStack("Viewpoint").size(), 1u);
}

TEST(BindStacks, UninitializedNodeIsNotBound) {
  auto a = makeViewpoint("a", false);
  EXPECT_EQ(X3DViewpointNode::getActive(), nullptr);
}

TEST(BindStacks, SetBindTrueMovesToTheTopAndFalseRestoresThePrevious) {
  auto a = makeViewpoint("a");
  auto b = makeViewpoint("b");
  b->set_bind->setValue(true);
  EXPECT_EQ(X3DViewpointNode::getActive(), b.get());
  EXPECT_FALSE(a->isBound->getValue());
  EXPECT_TRUE(b->isBound->getValue());
  a->set_bind->setValue(true);  // already on the stack: moves to the top
  EXPECT_EQ(X3DViewpointNode::getActive(), a.get());
  EXPECT_EQ(X3DBindableNode::getStack("Viewpoint").size(), 2u);
  a->set_bind->setValue(false);
  EXPECT_EQ(X3DViewpointNode::getActive(), b.get());
  EXPECT_TRUE(b->isBound->getValue());
  a->set_bind->setValue(true);
  a->set_bind->setValue(true);  // binding the active node again changes nothing
  EXPECT_EQ(X3DBindableNode::getStack("Viewpoint").size(), 2u);
}

TEST(BindStacks, RoutedSetBindBinds) {
  auto a = makeViewpoint("a");
  auto b = makeViewpoint("b");
  SFBool trigger;
  trigger.routeNoEvent(b->set_bind.get());
  trigger.setValue(true);
  EXPECT_EQ(X3DViewpointNode::getActive(), b.get());
}

TEST(BindStacks, DestroyedNodeLeavesTheStackAndTheNextBinds) {
  auto a = makeViewpoint("a");
  {
    auto b = makeViewpoint("b");
    b->set_bind->setValue(true);
    EXPECT_EQ(X3DViewpointNode::getActive(), b.get());
  }
  EXPECT_EQ(X3DViewpointNode::getActive(), a.get());
  EXPECT_TRUE(a->isBound->getValue());
  a.reset();
  EXPECT_EQ(X3DViewpointNode::getActive(), nullptr);
  EXPECT_TRUE(X3DBindableNode::getStack("Viewpoint").empty());
}

TEST(BindStacks, StacksAreSeparateByName) {
  auto vp = makeViewpoint("v");
  AutoRef<NavigationInfo> nav(new NavigationInfo);
  nav->initialize();
  AutoRef<DeviceInfo> di(new DeviceInfo);
  di->initialize();
  EXPECT_EQ(NavigationInfo::getActive(), nav.get());
  EXPECT_EQ(DeviceInfo::getActive(), di.get());
  EXPECT_EQ(X3DBindableNode::getActive("DeviceInfo"), di.get());
  EXPECT_EQ(X3DBindableNode::getStack("DeviceInfo").size(), 1u);
  EXPECT_TRUE(X3DBindableNode::getStack("no such stack").empty());
}

TEST(BindStacks, BindingIsLoggedAtDebugLevel) {
  h3dtest::ConsoleCapture console(0);
  auto a = makeViewpoint("first");
  EXPECT_NE(console.text().find("Bound Viewpoint \"first\""), std::string::npos);
}

TEST(NodeLists, ViewpointsAndDeviceInfosInCreationOrder) {
  auto a = makeViewpoint("a", false);
  auto b = makeViewpoint("b", false);
  auto c = makeViewpoint("c", false);
  b.reset();
  ASSERT_EQ(X3DViewpointNode::getAllViewpoints().size(), 2u);
  EXPECT_EQ(X3DViewpointNode::getAllViewpoints()[0], a.get());
  EXPECT_EQ(X3DViewpointNode::getAllViewpoints()[1], c.get());
  AutoRef<DeviceInfo> d1(new DeviceInfo), d2(new DeviceInfo);
  ASSERT_EQ(DeviceInfo::getAllDeviceInfos().size(), 2u);
  EXPECT_EQ(DeviceInfo::getAllDeviceInfos()[1], d2.get());
}

TEST(ViewpointFields, DefaultsOfPositionOrientationAndOffsets) {
  Viewpoint vp;
  EXPECT_EQ(vp.position->getValue(), Vec3f(0, 0, 10));
  EXPECT_EQ(vp.orientation->getValue(), Rotation(0, 0, 1, 0));
  EXPECT_EQ(vp.positionOffset->getValue(), Vec3f());
  EXPECT_EQ(vp.orientationOffset->getValue(), Rotation());
}

TEST(NavigationInfoNode, TypeSpeedAndTypeInUse) {
  NavigationInfo nav;
  EXPECT_FLOAT_EQ(nav.speed->getValue(), 1.0f);
  EXPECT_EQ(nav.getUsedNavType(), "EXAMINE");
  nav.type->setValue({"ANY", "FLY"});
  EXPECT_EQ(nav.getUsedNavType(), "FLY");
  nav.setNavType("WALK");
  EXPECT_EQ(nav.getUsedNavType(), "WALK");
}

TEST(HapticsDevices, DeviceInfoHoldsDevicesWithStylus) {
  AutoRef<DeviceInfo> di(new DeviceInfo);
  AutoRef<Node> dev(new AnyDevice);
  di->device->push_back(dev.get());
  auto* d = dynamic_cast<H3DHapticsDevice*>(di->device->getValue().at(0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->stylus->getValue(), nullptr);
  EXPECT_EQ(d->defaultXMLContainerField(), "device");
}

TEST(NavigationDevices, EnableDisableAndQuery) {
  EXPECT_TRUE(H3DNavigation::isEnabled(H3DNavigation::MOUSE));
  EXPECT_FALSE(H3DNavigation::isEnabled(4));
  H3DNavigation::enableDevice(4);
  EXPECT_TRUE(H3DNavigation::isEnabled(4));
  H3DNavigation::disableDevice(4);
  EXPECT_FALSE(H3DNavigation::isEnabled(4));
}

}  // namespace
