/*
 * Passes keyboard events on to the key sensors that exist and are enabled. Sensors enter a shared
 * list when built and leave it when destroyed, and the static functions for keys, action keys and
 * modifiers go through that list and set fields on each sensor. Setting a field can run other
 * code, so the walk allows for the list changing under it.
 */
#include <algorithm>
#include <vector>

#include "H3D/KeySensor.h"

namespace H3D {

namespace {
std::vector<KeySensor*>& instances() {
  static std::vector<KeySensor*> list;
  return list;
}

// Each sensor enabled at the moment of the key; the list is copied because a
// field update may create or destroy sensors.
template <class Action>
void forEachEnabled(Action act) {
  std::vector<KeySensor*> list = instances();
  for (KeySensor* ks : list) {
    // An earlier sensor's update may have destroyed this one. The pointer is only compared until
    // it is found in the live list, and enabled is read after that.
    if (std::find(instances().begin(), instances().end(), ks) == instances().end()) continue;
    if (ks->enabled->getValue()) act(ks);
  }
}
}  // namespace

KeySensor::KeySensor()
    : enabled(std::make_unique<SFBool>(true)),
      keyPress(std::make_unique<SFString>()),
      keyRelease(std::make_unique<SFString>()),
      actionKeyPress(std::make_unique<SFInt32>()),
      actionKeyRelease(std::make_unique<SFInt32>()),
      shiftKey(std::make_unique<SFBool>()),
      controlKey(std::make_unique<SFBool>()),
      altKey(std::make_unique<SFBool>()),
      isActive(std::make_unique<SFBool>()) {
  addField("enabled", enabled.get());
  addField("keyPress", keyPress.get());
  addField("keyRelease", keyRelease.get());
  addField("actionKeyPress", actionKeyPress.get());
  addField("actionKeyRelease", actionKeyRelease.get());
  addField("shiftKey", shiftKey.get());
  addField("controlKey", controlKey.get());
  addField("altKey", altKey.get());
  addField("isActive", isActive.get());
  instances().push_back(this);
}

KeySensor::~KeySensor() {
  auto& l = instances();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

void KeySensor::keyboardDown(unsigned char key) {
  forEachEnabled([key](KeySensor* ks) {
    // Set before the key, so whatever reacts to keyPress finds the sensor active.
    ks->isActive->setValue(true);
    ks->keyPress->setValue(std::string(1, char(key)));
  });
}

void KeySensor::keyboardUp(unsigned char key) {
  forEachEnabled([key](KeySensor* ks) {
    // The mirror of keyboardDown(): the key is reported while the sensor is still active, then
    // isActive drops.
    ks->keyRelease->setValue(std::string(1, char(key)));
    ks->isActive->setValue(false);
  });
}

void KeySensor::actionKeyDown(int action_key) {
  forEachEnabled([action_key](KeySensor* ks) {
    ks->isActive->setValue(true);
    ks->actionKeyPress->setValue(action_key);
  });
}

void KeySensor::actionKeyUp(int action_key) {
  forEachEnabled([action_key](KeySensor* ks) {
    ks->actionKeyRelease->setValue(action_key);
    ks->isActive->setValue(false);
  });
}

void KeySensor::modifiers(bool shift, bool control, bool alt) {
  forEachEnabled([&](KeySensor* ks) {
    // Compared first, so repeated calls with the same state send no events; going from shift alone
    // to shift and control changes only controlKey.
    if (ks->shiftKey->getValue() != shift) ks->shiftKey->setValue(shift);
    if (ks->controlKey->getValue() != control) ks->controlKey->setValue(control);
    if (ks->altKey->getValue() != alt) ks->altKey->setValue(alt);
  });
}

}  // namespace H3D
