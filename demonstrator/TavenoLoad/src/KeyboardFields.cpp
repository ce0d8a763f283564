/*
 * Turns key events that arrive over field routes into changes of navigation, viewpoint and program
 * state. Each update reads the value of the first routed-in field and returns without effect when
 * that field is absent or of another type. The navigation keys write to the bound NavigationInfo
 * or else to the window's defaults, the action keys switch devices or bind viewpoints, and the
 * escape key leaves by an exception that the caller of the scene step has to catch.
 */
#include "TavenoLoad/KeyboardFields.h"

#include <algorithm>

#include "H3D/Bindable.h"
#include "H3D/KeySensor.h"

namespace TavenoLoad {

using namespace H3D;

namespace {
// Looks only at the first route, so a second source routed into the same field is ignored here.
// Null means no route or a source of another field type.
template <class F>
F* firstInput(const std::vector<Field*>& routes_in) {
  return routes_in.empty() ? nullptr : dynamic_cast<F*>(routes_in[0]);
}

void bind(X3DViewpointNode* vp) { vp->set_bind->setValue(true); }

void toggleDevice(int device) {
  if (H3DNavigation::isEnabled(device)) H3DNavigation::disableDevice(device);
  else H3DNavigation::enableDevice(device);
}
}  // namespace

ChangeNavType::~ChangeNavType() = default;

void ChangeNavType::update() {
  auto* input = firstInput<SFString>(routes_in);
  if (input == nullptr) return;
  std::string key = input->getValue();
  if (key.empty()) return;
  NavigationInfo* nav = NavigationInfo::getActive();
  if (nav == nullptr && window == nullptr) return;

  const char* type = nullptr;
  switch (key[0]) {
    case 'w': type = "WALK"; break;
    case 'f': type = "FLY"; break;
    case 'e': type = "EXAMINE"; break;
    case 'l': type = "LOOKAT"; break;
    case 'n': type = "NONE"; break;
    default: break;
  }
  if (type != nullptr) {
    if (nav) nav->setNavType(type);
    else window->defaultNavType = type;
    return;
  }
  // The whole text must match here, unlike the first-character test above, so "++" changes
  // nothing.
  if (key == "+") {
    if (nav) nav->speed->setValue(H3DFloat(double(nav->speed->getValue()) + double(speedStep)));
    else window->defaultNavSpeed += speedStep;
  } else if (key == "-") {
    if (nav) {
      // A speed of 0.05 minus a step of 0.1 gives -0.05, which is stored as 0.
      double speed = double(nav->speed->getValue()) - double(speedStep);
      nav->speed->setValue(speed < 0.0 ? 0.0f : H3DFloat(speed));
    } else {
      H3DFloat speed = window->defaultNavSpeed - speedStep;
      window->defaultNavSpeed = speed < 0.0f ? 0.0f : speed;
    }
  }
}

QuitAPIField::~QuitAPIField() = default;

void QuitAPIField::update() {
  auto* input = firstInput<SFString>(routes_in);
  if (input == nullptr) return;
  std::string key = input->getValue();
  if (!key.empty() && key[0] == 27) throw Exception::QuitAPI("");
}

ChangeViewport::~ChangeViewport() = default;

void ChangeViewport::update() {
  auto* input = firstInput<SFInt32>(routes_in);
  if (input == nullptr) return;
  int code = input->getValue();
  X3DViewpointNode::ViewpointList viewpoints = X3DViewpointNode::getAllViewpoints();
  X3DViewpointNode* active = X3DViewpointNode::getActive();

  switch (code) {
    case KeySensor::F1: toggleDevice(2); break;
    case KeySensor::F2: toggleDevice(3); break;
    case KeySensor::F3: toggleDevice(4); break;
    case KeySensor::F4: toggleDevice(5); break;
    case KeySensor::F5:
      if (active) {
        active->orientationOffset->setValue(Rotation());
        active->positionOffset->setValue(Vec3f());
      }
      break;
    case KeySensor::HOME:
      if (!viewpoints.empty()) bind(viewpoints.front());
      break;
    case KeySensor::END:
      if (!viewpoints.empty()) bind(viewpoints.back());
      break;
    case KeySensor::PGUP: {
      auto it = std::find(viewpoints.begin(), viewpoints.end(), active);
      // Tested before the iterator is used: without an active viewpoint in the list there is no
      // neighbour to step to, and it - 1 needs an element.
      if (active == nullptr || it == viewpoints.end()) break;
      bind(it == viewpoints.begin() ? viewpoints.back() : *(it - 1));
      break;
    }
    case KeySensor::PGDN: {
      auto it = std::find(viewpoints.begin(), viewpoints.end(), active);
      if (active == nullptr || it == viewpoints.end()) break;
      ++it;
      // With three viewpoints and the last one active, ++it reaches end() and the first is bound.
      bind(it == viewpoints.end() ? viewpoints.front() : *it);
      break;
    }
    default: break;
  }
}

}  // namespace TavenoLoad
