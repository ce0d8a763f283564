#include <gtest/gtest.h>

#include "H3D/Bindable.h"
#include "H3D/GeometryNodes.h"
#include "H3D/KeySensor.h"
#include "H3D/Scene.h"
#include "H3D/X3D.h"
#include "test_support.h"

using namespace H3D;

namespace {

class X3DReader : public ::testing::Test {
 protected:
  h3dtest::TempDir dir;
  h3dtest::ConsoleCapture console{3};

  std::string file(const std::string& name, const std::string& scene_body) {
    return dir.write(
        name, "<?xml version=\"1.0\"?>\n<X3D profile=\"Immersive\">\n<Scene>\n" + scene_body + "</Scene>\n</X3D>\n");
  }
  // The text of the reader's exception for `path`.
  static std::string errorOf(const std::string& path) {
    try {
      X3D::createX3DNodeFromURL(path);
    } catch (const Exception::H3DException& e) {
      std::ostringstream os;
      e.print(os);
      return os.str();
    }
    return "";
  }
};

TEST_F(X3DReader, BuildsNodesWithFieldsAndChildren) {
  auto path = file("a.x3d",
                   "<Transform translation='1 2 3' rotation='0 1 0 1.5'>\n"
                   "  <Shape>\n"
                   "    <Appearance><Material diffuseColor='1 0 0'/></Appearance>\n"
                   "    <Sphere radius='0.5'/>\n"
                   "  </Shape>\n"
                   "</Transform>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* t = dynamic_cast<Transform*>(n.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->translation->getValue(), Vec3f(1, 2, 3));
  EXPECT_EQ(t->rotation->getValue(), Rotation(0, 1, 0, 1.5f));
  ASSERT_EQ(t->children->size(), 1u);
  auto* shape = dynamic_cast<Shape*>(t->children->getValueByIndex(0));
  ASSERT_NE(shape, nullptr);
  auto* app = dynamic_cast<Appearance*>(shape->appearance->getValue());
  ASSERT_NE(app, nullptr);
  auto* mat = dynamic_cast<Material*>(app->material->getValue());
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->diffuseColor->getValue(), Vec3f(1, 0, 0));
  auto* sphere = dynamic_cast<Sphere*>(shape->geometry->getValue());
  ASSERT_NE(sphere, nullptr);
  EXPECT_FLOAT_EQ(sphere->radius->getValue(), 0.5f);
  EXPECT_EQ(console.text(), "");
}

TEST_F(X3DReader, SeveralTopLevelNodesComeInAGroup) {
  auto path = file("b.x3d", "<Viewpoint DEF='one' position='0 0 5'/>\n<Viewpoint DEF='two'/>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* g = dynamic_cast<Group*>(n.get());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->children->size(), 2u);
  EXPECT_EQ(g->children->getValueByIndex(0)->getName(), "one");
  // The first viewpoint read binds itself.
  EXPECT_EQ(X3DViewpointNode::getActive(), g->children->getValueByIndex(0));
}

TEST_F(X3DReader, DefAndUseShareOneNode) {
  auto path = file("c.x3d",
                   "<Group>\n"
                   "  <Shape DEF='S'><Box size='1 1 1'/></Shape>\n"
                   "  <Transform><Shape USE='S'/></Transform>\n"
                   "</Group>\n");
  X3D::DEFNodes defs;
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path, &defs);
  auto* g = dynamic_cast<Group*>(n.get());
  ASSERT_NE(g, nullptr);
  auto* t = dynamic_cast<Transform*>(g->children->getValueByIndex(1));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->children->getValueByIndex(0), g->children->getValueByIndex(0));
  ASSERT_TRUE(defs.count("S"));
  EXPECT_EQ(defs["S"].get(), g->children->getValueByIndex(0));
}

TEST_F(X3DReader, ContainerFieldPlacesTheChild) {
  auto path = file("d.x3d",
                   "<DeviceInfo>\n"
                   "  <AnyDevice>\n"
                   "    <Group containerField='stylus'><Shape><Box/></Shape></Group>\n"
                   "  </AnyDevice>\n"
                   "</DeviceInfo>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* di = dynamic_cast<DeviceInfo*>(n.get());
  ASSERT_NE(di, nullptr);
  EXPECT_EQ(DeviceInfo::getActive(), di);
  auto* dev = dynamic_cast<H3DHapticsDevice*>(di->device->getValueByIndex(0));
  ASSERT_NE(dev, nullptr);
  EXPECT_NE(dynamic_cast<Group*>(dev->stylus->getValue()), nullptr);
}

TEST_F(X3DReader, UnknownElementIsSkippedWithAWarning) {
  auto path = file("e.x3d", "<Group>\n<Frobnicator size='3'><Box/></Frobnicator>\n<Shape/>\n</Group>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* g = dynamic_cast<Group*>(n.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->children->size(), 1u);
  EXPECT_NE(console.text().find("Unknown X3D node type \"Frobnicator\" in " + path + ":5"), std::string::npos)
      << console.text();
}

TEST_F(X3DReader, UnknownFieldIsIgnoredWithAWarning) {
  auto path = file("f.x3d", "<Box size='1 2 3' colour='red'/>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  ASSERT_NE(dynamic_cast<Box*>(n.get()), nullptr);
  EXPECT_NE(console.text().find("Unknown field \"colour\""), std::string::npos);
}

TEST_F(X3DReader, KeySensorAndNavigationInfoFromAFile) {
  auto path =
      file("g.x3d", "<Group><KeySensor enabled='false'/><NavigationInfo type='\"FLY\" \"ANY\"' speed='2'/></Group>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* g = static_cast<Group*>(n.get());
  auto* ks = dynamic_cast<KeySensor*>(g->children->getValueByIndex(0));
  ASSERT_NE(ks, nullptr);
  EXPECT_FALSE(ks->enabled->getValue());
  auto* nav = NavigationInfo::getActive();
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(nav->type->getValue(), (std::vector<std::string>{"FLY", "ANY"}));
  EXPECT_FLOAT_EQ(nav->speed->getValue(), 2.0f);
}

TEST_F(X3DReader, RouteElementConnectsFields) {
  auto path = file("h.x3d",
                   "<Group>\n<KeySensor DEF='K'/>\n<Viewpoint DEF='V'/>\n"
                   "<ROUTE fromNode='K' fromField='isActive' toNode='V' toField='set_bind'/>\n</Group>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* ks = dynamic_cast<KeySensor*>(static_cast<Group*>(n.get())->children->getValueByIndex(0));
  ASSERT_NE(ks, nullptr);
  EXPECT_EQ(ks->isActive->getRoutesOut().size(), 1u);
}

struct BadFile {
  const char* name;
  const char* content;
  const char* expected;  // part of the exception's text besides the file name
};

class X3DReaderErrors : public X3DReader, public ::testing::WithParamInterface<BadFile> {};

TEST_P(X3DReaderErrors, RaiseAnExceptionNamingTheFile) {
  const BadFile& c = GetParam();
  auto path = dir.write(c.name, c.content);
  std::string text = errorOf(path);
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_NE(text.find(c.expected), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, X3DReaderErrors,
    ::testing::Values(BadFile{"unclosed.x3d", "<X3D><Scene>\n<Group>\n</Scene></X3D>", "malformed XML"},
                      BadFile{"notxml.x3d", "this is not XML", "malformed XML"},
                      BadFile{"use.x3d", "<X3D><Scene>\n<Group>\n<Shape USE='nothing'/></Group></Scene></X3D>",
                              ":3: USE of undefined DEF name \"nothing\""},
                      BadFile{"value.x3d", "<X3D><Scene><Box size='1 two 3'/></Scene></X3D>", "field \"size\" of Box"},
                      BadFile{"self.x3d", "<X3D><Scene><Group DEF='G'><Group USE='G'/></Group></Scene></X3D>",
                              "undefined DEF name \"G\""},
                      BadFile{"route.x3d",
                              "<X3D><Scene><ROUTE fromNode='a' fromField='b' toNode='c' toField='d'/></Scene></X3D>",
                              "ROUTE names undefined node"}),
    [](const auto& info) {
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

TEST_F(X3DReader, MissingFileNamesTheFile) {
  std::string path = dir.path() + "/missing.x3d";
  EXPECT_EQ(errorOf(path), "Could not open file \"" + path + "\"");
}

TEST_F(X3DReader, NetworkUrlsAreRefused) {
  EXPECT_NE(errorOf("http://127.0.0.1/x.x3d").find("only local files"), std::string::npos);
}

TEST_F(X3DReader, NestingIsBounded) {
  std::string body;
  for (int i = 0; i < X3D::max_nesting_depth + 5; ++i) body += "<Group>";
  for (int i = 0; i < X3D::max_nesting_depth + 5; ++i) body += "</Group>";
  auto path = file("deep.x3d", body);
  EXPECT_NE(errorOf(path).find("nested deeper"), std::string::npos);
}

TEST_F(X3DReader, ExternalEntitiesAreNotExpanded) {
  auto secret = dir.write("secret.txt", "SECRET");
  auto path = dir.write("ent.x3d", "<?xml version='1.0'?>\n<!DOCTYPE X3D [<!ENTITY e SYSTEM 'file://" + secret +
                                       "'>]>\n<X3D><Scene><Viewpoint description='&e;'/></Scene></X3D>\n");
  AutoRef<Node> n = X3D::createX3DNodeFromURL(path);
  auto* vp = dynamic_cast<Viewpoint*>(n.get());
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(vp->description->getValue().find("SECRET"), std::string::npos);
}

TEST_F(X3DReader, SceneLoadsItsRootFromAFile) {
  auto path = file("scene.x3d", "<Viewpoint DEF='v1'/><Viewpoint DEF='v2'/>\n");
  Scene scene;
  scene.loadSceneRoot(path);
  auto* g = dynamic_cast<Group*>(scene.sceneRoot->getValue());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->children->size(), 2u);
  EXPECT_THROW(scene.loadSceneRoot(dir.path() + "/nope.x3d"), X3D::X3DReadError);
}

}  // namespace
