#include <gtest/gtest.h>

#include "H3D/KeySensor.h"

using namespace H3D;

namespace {

TEST(KeySensorInput, CharactersArriveAsOneCharacterTexts) {
  KeySensor ks;
  KeySensor::keyboardDown('a');
  EXPECT_EQ(ks.keyPress->getValue(), "a");
  EXPECT_TRUE(ks.isActive->getValue());
  KeySensor::keyboardDown(27);
  EXPECT_EQ(ks.keyPress->getValue(), "\x1b");
  KeySensor::keyboardUp('a');
  EXPECT_EQ(ks.keyRelease->getValue(), "a");
  EXPECT_FALSE(ks.isActive->getValue());
}

TEST(KeySensorInput, ActionKeysArriveAsCodes) {
  KeySensor ks;
  KeySensor::actionKeyDown(KeySensor::PGDN);
  EXPECT_EQ(ks.actionKeyPress->getValue(), 16);
  KeySensor::actionKeyUp(KeySensor::F1);
  EXPECT_EQ(ks.actionKeyRelease->getValue(), 1);
}

TEST(KeySensorInput, EveryKeyIsAnEventEvenWhenRepeated) {
  KeySensor ks;
  struct Counter : AutoUpdate<SFString> {
    int n = 0;
    void update() override { ++n; }
  } counter;
  ks.keyPress->routeNoEvent(&counter);
  KeySensor::keyboardDown('x');
  KeySensor::keyboardDown('x');
  EXPECT_EQ(counter.n, 2);
}

TEST(KeySensorInput, DisabledSensorIgnoresKeys) {
  KeySensor on, off;
  off.enabled->setValue(false);
  KeySensor::keyboardDown('q');
  EXPECT_EQ(on.keyPress->getValue(), "q");
  EXPECT_EQ(off.keyPress->getValue(), "");
}

TEST(KeySensorInput, ModifiersChangeOnlyWhenTheyDo) {
  KeySensor ks;
  KeySensor::modifiers(true, false, true);
  EXPECT_TRUE(ks.shiftKey->getValue());
  EXPECT_FALSE(ks.controlKey->getValue());
  EXPECT_TRUE(ks.altKey->getValue());
}

}  // namespace
