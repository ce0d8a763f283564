// Keyboard control of the running scene: fields that a KeySensor routes into.
#pragma once

#include "H3D/Field.h"
#include "TavenoWindow/TavenoWindow.h"

namespace TavenoLoad {

// Routed from a KeySensor's keyPress: "w", "f", "e", "l", "n" choose the
// navigation type (WALK, FLY, EXAMINE, LOOKAT, NONE) by the text's first
// character; "+" and "-" change the speed by speedStep, never below 0. Acts on the
// bound NavigationInfo, or on the window's defaults when none is bound (and not
// at all while neither exists).
class ChangeNavType : public H3D::AutoUpdate<H3D::SFString> {
 public:
  ChangeNavType() = default;
  ~ChangeNavType() override;
  // The window whose navigation defaults apply; not owned.
  void setWindow(H3D::TavenoWindow* w) { window = w; }

  H3D::TavenoWindow* window = nullptr;
  H3D::H3DFloat speedStep = 0.1f;

 protected:
  void update() override;
};

// Routed from a KeySensor's keyPress: a text starting with the escape character
// throws the quit exception during the next scene step.
class QuitAPIField : public H3D::PeriodicUpdate<H3D::SFString> {
 public:
  QuitAPIField() : PeriodicUpdate<H3D::SFString>(0.0f, 1) {}
  ~QuitAPIField() override;

 protected:
  void update() override;
};

// Routed from a KeySensor's actionKeyPress: F1 to F4 toggle navigation devices 2
// to 5, F5 resets the active viewpoint's navigation offsets, HOME and END bind the
// first and last viewpoint, PGUP and PGDN the previous and next one (wrapping).
class ChangeViewport : public H3D::AutoUpdate<H3D::SFInt32> {
 public:
  ChangeViewport() = default;
  ~ChangeViewport() override;

 protected:
  void update() override;
};

}  // namespace TavenoLoad
