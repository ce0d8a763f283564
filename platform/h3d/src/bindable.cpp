/*
 * Keeps one stack of bindable nodes per stack name, where the front node is the bound one, and
 * tells nodes through isBound when they gain or lose that place. Changes come from set_bind, from
 * initialize() on an empty stack and from destruction; the typed getActive() functions read the
 * front. The stacks and the lists of viewpoints and device infos hold plain pointers, so
 * destructors must take a node out of them. The enabled navigation devices are a separate set
 * shared by the whole program.
 */
#include <algorithm>
#include <map>
#include <set>

#include "H3D/Bindable.h"
#include "H3D/Console.h"

namespace H3D {

namespace {
// A function-local static is built on first use, so a node created during another source file's
// static initialization finds it ready.
std::map<std::string, X3DBindableNode::StackType>& stacks() {
  static std::map<std::string, X3DBindableNode::StackType> all;
  return all;
}

std::string label(const Node* n) { return n->getTypeName() + " \"" + n->getName() + "\""; }
}  // namespace

// Stores the value first, then acts on it even when it equals the old one; true on a node that is
// already bound ends in the early return of toStackTop().
void SFSetBind::setValue(bool value) {
  SFBool::setValue(value);
  if (value) node_->toStackTop();
  else node_->removeFromStack();
}

void SFSetBind::setValueFromString(const std::string& text) {
  bool v = false;
  parseFieldValue(text, v);
  setValue(v);
}

// Values that arrive by a route come through here and not through setValue(), so the stack changes
// only when this field is brought up to date.
void SFSetBind::update() {
  SFBool::update();
  if (value_) node_->toStackTop();
  else node_->removeFromStack();
}

X3DBindableNode::X3DBindableNode(const std::string& bindable_stack_name)
    : set_bind(std::make_unique<SFSetBind>(this)),
      isBound(std::make_unique<SFBool>(false)),
      stack_name_(bindable_stack_name) {
  addField("set_bind", set_bind.get());
  addField("isBound", isBound.get());
}

X3DBindableNode::~X3DBindableNode() {
  // Leave the stack without touching this node's fields any more.
  auto& s = stacks()[stack_name_];
  // Read before the erase, because afterwards the front is another node or the stack is empty.
  bool was_active = !s.empty() && s.front() == this;
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
  if (was_active && !s.empty()) {
    s.front()->isBound->setValue(true);
    Console(1) << "Bound " << label(s.front()) << std::endl;
  }
}

// The first node initialized for a stack binds itself. With viewpoints A and then B, A becomes
// bound and B stays off the stack until its set_bind gets true.
void X3DBindableNode::initialize() {
  Node::initialize();
  if (stacks()[stack_name_].empty()) toStackTop();
}

void X3DBindableNode::toStackTop() {
  auto& s = stacks()[stack_name_];
  // A node that is already bound returns here, so binding it again sends no event.
  if (!s.empty() && s.front() == this) return;
  X3DBindableNode* old = s.empty() ? nullptr : s.front();
  // Drops an older entry, so a node is in its stack at most once: moving C up in [A, B, C] gives
  // [C, A, B].
  s.erase(std::remove(s.begin(), s.end(), this), s.end());
  s.insert(s.begin(), this);
  // The stack already has its new order when events go out, and the old node reports false before
  // the new one reports true.
  if (old) old->isBound->setValue(false);
  isBound->setValue(true);
  Console(1) << "Bound " << label(this) << std::endl;
}

// Removing B from [A, B] sends no event; removing A sets its isBound to false and then binds B. A
// node outside the stack is left alone.
void X3DBindableNode::removeFromStack() {
  auto& s = stacks()[stack_name_];
  auto it = std::find(s.begin(), s.end(), this);
  if (it == s.end()) return;
  bool was_active = it == s.begin();
  s.erase(it);
  if (!was_active) return;
  isBound->setValue(false);
  if (!s.empty()) {
    s.front()->isBound->setValue(true);
    Console(1) << "Bound " << label(s.front()) << std::endl;
  }
}

// An unknown name gets an empty stack, so there is a reference to return; std::map keeps it valid
// while other stacks are added.
const X3DBindableNode::StackType& X3DBindableNode::getStack(const std::string& name) { return stacks()[name]; }

X3DBindableNode* X3DBindableNode::getActive(const std::string& name) {
  auto& s = stacks()[name];
  return s.empty() ? nullptr : s.front();
}

// Viewpoints.

namespace {
X3DViewpointNode::ViewpointList& allViewpoints() {
  static X3DViewpointNode::ViewpointList list;
  return list;
}
DeviceInfo::DeviceInfoList& allDeviceInfos() {
  static DeviceInfo::DeviceInfoList list;
  return list;
}
}  // namespace

X3DViewpointNode::X3DViewpointNode()
    : X3DBindableNode("Viewpoint"),
      position(std::make_unique<SFVec3f>(Vec3f(0, 0, 10))),
      orientation(std::make_unique<SFRotation>(Rotation(0, 0, 1, 0))),
      positionOffset(std::make_unique<SFVec3f>()),
      orientationOffset(std::make_unique<SFRotation>()),
      fieldOfView(std::make_unique<SFFloat>(0.785398f)),
      description(std::make_unique<SFString>()) {
  addField("position", position.get());
  addField("orientation", orientation.get());
  addField("positionOffset", positionOffset.get());
  addField("orientationOffset", orientationOffset.get());
  addField("fieldOfView", fieldOfView.get());
  addField("description", description.get());
  allViewpoints().push_back(this);
}

X3DViewpointNode::~X3DViewpointNode() {
  auto& l = allViewpoints();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

const X3DViewpointNode::ViewpointList& X3DViewpointNode::getAllViewpoints() { return allViewpoints(); }

X3DViewpointNode* X3DViewpointNode::getActive() {
  // The cast holds only while every node that uses the stack name "Viewpoint" is an
  // X3DViewpointNode.
  return static_cast<X3DViewpointNode*>(X3DBindableNode::getActive("Viewpoint"));
}

// Navigation info.

NavigationInfo::NavigationInfo()
    : X3DBindableNode("NavigationInfo"),
      type(std::make_unique<MFString>(std::vector<std::string>{"EXAMINE", "ANY"})),
      speed(std::make_unique<SFFloat>(1.0f)),
      headlight(std::make_unique<SFBool>(true)) {
  addField("type", type.get());
  addField("speed", speed.get());
  addField("headlight", headlight.get());
}

// A non-empty value overrides the type field in getUsedNavType(); an empty one hands the choice
// back to the field.
void NavigationInfo::setNavType(const std::string& nav_type) {
  nav_type_ = nav_type;
  Console(1) << "Navigation type " << nav_type << std::endl;
}

// Without an override the first entry other than "ANY" wins: ["ANY", "WALK"] gives "WALK", while
// an empty list or only "ANY" gives "EXAMINE".
std::string NavigationInfo::getUsedNavType() {
  if (!nav_type_.empty()) return nav_type_;
  const auto& t = type->getValue();
  for (const auto& s : t)
    if (s != "ANY") return s;
  return "EXAMINE";
}

NavigationInfo* NavigationInfo::getActive() {
  return static_cast<NavigationInfo*>(X3DBindableNode::getActive("NavigationInfo"));
}

// Device info and haptics devices.

DeviceInfo::DeviceInfo() : X3DBindableNode("DeviceInfo"), device(std::make_unique<MFNode>()) {
  addField("device", device.get());
  allDeviceInfos().push_back(this);
}

DeviceInfo::~DeviceInfo() {
  auto& l = allDeviceInfos();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
}

DeviceInfo* DeviceInfo::getActive() { return static_cast<DeviceInfo*>(X3DBindableNode::getActive("DeviceInfo")); }

const DeviceInfo::DeviceInfoList& DeviceInfo::getAllDeviceInfos() { return allDeviceInfos(); }

H3DHapticsDevice::H3DHapticsDevice() : stylus(std::make_unique<SFNode>()), devicePosition(std::make_unique<SFVec3f>()) {
  addField("stylus", stylus.get());
  addField("devicePosition", devicePosition.get());
}

// Navigation devices.

namespace {
std::set<int>& enabledDevices() {
  static std::set<int> devices{H3DNavigation::MOUSE, H3DNavigation::KEYBOARD};
  return devices;
}
}  // namespace

void H3DNavigation::enableDevice(int device) {
  enabledDevices().insert(device);
  Console(1) << "Navigation device " << device << " enabled" << std::endl;
}

void H3DNavigation::disableDevice(int device) {
  enabledDevices().erase(device);
  Console(1) << "Navigation device " << device << " disabled" << std::endl;
}

bool H3DNavigation::isEnabled(int device) { return enabledDevices().count(device) != 0; }

}  // namespace H3D
