#include <gtest/gtest.h>

#include <cmath>

#include "H3D/Field.h"
#include "H3D/Node.h"
#include "H3D/Scene.h"

using namespace H3D;

namespace {

// Counts its updates and remembers the last text it saw.
struct CountingField : public AutoUpdate<SFString> {
  int updates = 0;
  std::string seen;
  void update() override {
    ++updates;
    seen = static_cast<SFString*>(routes_in.at(0))->getValue();
  }
};

struct PeriodicCounter : public PeriodicUpdate<SFString> {
  using PeriodicUpdate::PeriodicUpdate;
  int updates = 0;
  bool throw_quit = false;
  void update() override {
    ++updates;
    if (throw_quit) throw Exception::QuitAPI();
  }
};

TEST(FieldEvents, EverySetSendsAnEventEvenWhenUnchanged) {
  SFString source;
  CountingField sink;
  source.routeNoEvent(&sink);
  source.setValue("a");
  source.setValue("a");
  source.setValue("a");
  EXPECT_EQ(sink.updates, 3);
  EXPECT_EQ(sink.seen, "a");
}

TEST(FieldEvents, RouteSendsAnEventAndRouteNoEventDoesNot) {
  SFString source("x");
  CountingField with_event, without_event;
  source.route(&with_event);
  source.routeNoEvent(&without_event);
  EXPECT_EQ(with_event.updates, 1);
  EXPECT_EQ(with_event.seen, "x");
  EXPECT_EQ(without_event.updates, 0);
}

TEST(FieldEvents, PlainFieldIsOutOfDateUntilRead) {
  SFInt32 source(1), dest;
  source.routeNoEvent(&dest);
  EXPECT_TRUE(dest.isUpToDate());
  source.setValue(7);
  EXPECT_FALSE(dest.isUpToDate());
  EXPECT_EQ(dest.getValue(), 7);
  EXPECT_TRUE(dest.isUpToDate());
}

TEST(FieldEvents, EventsPassThroughChainsAndStopAtCycles) {
  SFFloat a, b, c;
  a.routeNoEvent(&b);
  b.routeNoEvent(&c);
  c.routeNoEvent(&a);  // a cycle must not recurse forever
  a.setValue(2.5f);
  EXPECT_FLOAT_EQ(c.getValue(), 2.5f);
  EXPECT_FLOAT_EQ(b.getValue(), 2.5f);
}

TEST(FieldEvents, RouteBetweenDifferentTypesFailsOnUpdate) {
  SFInt32 source(3);
  SFString dest;
  source.routeNoEvent(&dest);
  source.setValue(4);
  EXPECT_THROW(dest.getValue(), Exception::InvalidFieldType);
}

TEST(FieldEvents, DestroyedFieldLeavesTheRoutesOfItsPeers) {
  SFString source;
  {
    CountingField sink;
    source.route(&sink);
    EXPECT_EQ(source.getRoutesOut().size(), 1u);
  }
  EXPECT_TRUE(source.getRoutesOut().empty());
  source.setValue("after");  // must not touch the destroyed field
  auto dest = std::make_unique<SFString>();
  {
    SFString gone;
    gone.route(dest);
    EXPECT_EQ(dest->getRoutesIn().size(), 1u);
  }
  EXPECT_TRUE(dest->getRoutesIn().empty());
  EXPECT_NO_THROW(dest->getValue());
}

TEST(PeriodicUpdates, WaitForTheSceneStep) {
  Scene scene;
  SFString source;
  PeriodicCounter field;
  source.route(&field);  // the route's event queues it too
  source.setValue("a");
  EXPECT_EQ(field.updates, 0);
  EXPECT_TRUE(EventSink::contains(&field));
  scene.idle();
  EXPECT_EQ(field.updates, 1);
  EXPECT_FALSE(EventSink::contains(&field));
  scene.idle();
  EXPECT_EQ(field.updates, 1);
}

TEST(PeriodicUpdates, ExceptionLeavesThroughTheIdleStepAndOthersStayQueued) {
  Scene scene;
  SFString source;
  PeriodicCounter thrower, other;
  thrower.throw_quit = true;
  source.routeNoEvent(&thrower);
  source.routeNoEvent(&other);
  source.setValue("\x1b");
  EXPECT_THROW(scene.idle(), Exception::QuitAPI);
  EXPECT_EQ(thrower.updates, 1);
  EXPECT_EQ(other.updates, 0);
  EXPECT_TRUE(EventSink::contains(&other));
  scene.idle();  // the thrower is up to date now; the other field gets its turn
  EXPECT_EQ(thrower.updates, 1);
  EXPECT_EQ(other.updates, 1);
}

TEST(PeriodicUpdates, DestroyedFieldLeavesTheSink) {
  Scene scene;
  SFString source;
  {
    PeriodicCounter field;
    source.route(&field);
    EXPECT_EQ(EventSink::size(), 1u);
  }
  EXPECT_EQ(EventSink::size(), 0u);
  EXPECT_NO_THROW(scene.idle());
}

TEST(PeriodicUpdates, StepsSpaceTheUpdates) {
  Scene scene;
  SFString source;
  PeriodicCounter field(0.0f, 3);
  source.route(&field);
  scene.idle();
  scene.idle();
  EXPECT_EQ(field.updates, 0);
  scene.idle();
  EXPECT_EQ(field.updates, 1);
}

TEST(Nodes, AutoRefCountsAndDeletes) {
  struct Probe : Node {
    bool* gone;
    explicit Probe(bool* g) : gone(g) {}
    ~Probe() override { *gone = true; }
  };
  bool gone = false;
  {
    AutoRef<Node> a(new Probe(&gone));
    {
      AutoRef<Node> b = a;
      EXPECT_EQ(a->getRefCount(), 2);
    }
    MFNode list;
    list.push_back(a.get());
    EXPECT_EQ(a->getRefCount(), 2);
    a.reset();
    EXPECT_FALSE(gone);
  }
  EXPECT_TRUE(gone);
}

TEST(Scenes, SetOfScenesFollowsTheirLives) {
  auto before = Scene::scenes.size();
  {
    Scene one;
    AutoRef<Scene> two(new Scene);
    EXPECT_EQ(Scene::scenes.size(), before + 2);
    EXPECT_TRUE(Scene::scenes.count(two.get()));
    EXPECT_TRUE(one.isActive());
    two->getSAIBrowser()->setName("N");
    two->getSAIBrowser()->setVersion("V");
    EXPECT_EQ(two->getSAIBrowser()->getName(), "N");
    EXPECT_EQ(two->getSAIBrowser()->getVersion(), "V");
  }
  EXPECT_EQ(Scene::scenes.size(), before);
}

TEST(Values, DefaultsAndComposition) {
  EXPECT_EQ(Vec3f(), Vec3f(0, 0, 0));
  EXPECT_EQ(Rotation(), Rotation(1, 0, 0, 0));
  Vec3f v = Rotation(0, 0, 1, float(M_PI / 2)).rotate(Vec3f(1, 0, 0));
  EXPECT_NEAR(v.x, 0, 1e-6);
  EXPECT_NEAR(v.y, 1, 1e-6);
  Rotation r = Rotation(0, 0, 1, float(M_PI / 2)) * Rotation(0, 0, 1, float(M_PI / 2));
  EXPECT_NEAR(r.angle, M_PI, 1e-5);
  EXPECT_NEAR(r.axis.z, 1, 1e-5);
}

}  // namespace
