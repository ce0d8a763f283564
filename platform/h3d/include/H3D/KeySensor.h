// The keyboard sensor, fed by the window's keyboard callbacks.
#pragma once

#include <memory>
#include <vector>

#include "H3D/Node.h"

namespace H3D {

// Every enabled KeySensor gets each key, whether or not it is in a scene graph.
// Characters arrive as one-character texts in keyPress/keyRelease; function,
// cursor, home, end and page keys as action-key codes in actionKeyPress/Release.
class KeySensor : public Node {
 public:
  enum ActionKey {
    F1 = 1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    HOME = 13,
    END = 14,
    PGUP = 15,
    PGDN = 16,
    UP = 17,
    DOWN = 18,
    LEFT = 19,
    RIGHT = 20
  };

  KeySensor();
  ~KeySensor() override;
  std::string getTypeName() const override { return "KeySensor"; }

  std::unique_ptr<SFBool> enabled;  // default true
  std::unique_ptr<SFString> keyPress;
  std::unique_ptr<SFString> keyRelease;
  std::unique_ptr<SFInt32> actionKeyPress;
  std::unique_ptr<SFInt32> actionKeyRelease;
  std::unique_ptr<SFBool> shiftKey;
  std::unique_ptr<SFBool> controlKey;
  std::unique_ptr<SFBool> altKey;
  std::unique_ptr<SFBool> isActive;

  // Entry points for the window's callbacks.
  static void keyboardDown(unsigned char key);
  static void keyboardUp(unsigned char key);
  static void actionKeyDown(int action_key);
  static void actionKeyUp(int action_key);
  static void modifiers(bool shift, bool control, bool alt);
};

}  // namespace H3D
