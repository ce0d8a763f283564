// Bindable nodes and their bind stacks: viewpoints, navigation info, device info.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "H3D/Node.h"

namespace H3D {

class X3DBindableNode;

// The bind request field: true binds its node, false unbinds it.
class SFSetBind : public AutoUpdate<SFBool> {
 public:
  explicit SFSetBind(X3DBindableNode* node) : node_(node) {}
  void setValue(bool value);
  void setValueFromString(const std::string& text) override;

 protected:
  void update() override;

 private:
  X3DBindableNode* node_;
};

// A node on a named bind stack. The front of a stack is its active (bound) node.
// A node binds itself at initialize when its stack is empty, and leaves every
// stack when it is destroyed (the next node then becomes bound).
class X3DBindableNode : public Node {
 public:
  using StackType = std::vector<X3DBindableNode*>;

  explicit X3DBindableNode(const std::string& bindable_stack_name);
  ~X3DBindableNode() override;

  std::unique_ptr<SFSetBind> set_bind;
  std::unique_ptr<SFBool> isBound;

  void initialize() override;
  const std::string& getStackName() const { return stack_name_; }

  // The nodes on the stack `name`, active first (empty for an unknown name).
  static const StackType& getStack(const std::string& name);
  // The active node of stack `name`, or null.
  static X3DBindableNode* getActive(const std::string& name);

 protected:
  friend class SFSetBind;
  void toStackTop();
  void removeFromStack();

 private:
  std::string stack_name_;
};

// A viewpoint: its own position and orientation, and the user's navigation away
// from them (the two offset fields), which the renderer adds on top.
class X3DViewpointNode : public X3DBindableNode {
 public:
  using ViewpointList = std::vector<X3DViewpointNode*>;

  X3DViewpointNode();
  ~X3DViewpointNode() override;

  std::unique_ptr<SFVec3f> position;              // default 0 0 10
  std::unique_ptr<SFRotation> orientation;        // default 0 0 1 0
  std::unique_ptr<SFVec3f> positionOffset;        // default 0 0 0
  std::unique_ptr<SFRotation> orientationOffset;  // default: no rotation
  std::unique_ptr<SFFloat> fieldOfView;           // radians, default pi/4
  std::unique_ptr<SFString> description;

  // Every viewpoint that exists, in creation order.
  static const ViewpointList& getAllViewpoints();
  static X3DViewpointNode* getActive();
};

class Viewpoint : public X3DViewpointNode {
 public:
  std::string getTypeName() const override { return "Viewpoint"; }
};

// Navigation settings: the allowed types, the speed, and the type in use.
class NavigationInfo : public X3DBindableNode {
 public:
  NavigationInfo();
  std::string getTypeName() const override { return "NavigationInfo"; }

  std::unique_ptr<MFString> type;     // default "EXAMINE" "ANY"
  std::unique_ptr<SFFloat> speed;     // default 1
  std::unique_ptr<SFBool> headlight;  // default true

  // Sets the navigation type in use.
  void setNavType(const std::string& nav_type);
  // The type in use: the one set last, else the first entry of `type`, else "EXAMINE".
  std::string getUsedNavType();

  static NavigationInfo* getActive();

 private:
  std::string nav_type_;
};

// The haptics devices of a scene.
class DeviceInfo : public X3DBindableNode {
 public:
  using DeviceInfoList = std::vector<DeviceInfo*>;

  DeviceInfo();
  ~DeviceInfo() override;
  std::string getTypeName() const override { return "DeviceInfo"; }

  std::unique_ptr<MFNode> device;

  static DeviceInfo* getActive();
  // Every DeviceInfo that exists, in creation order.
  static const DeviceInfoList& getAllDeviceInfos();
};

// A haptics device; its stylus is the node drawn at the device's position.
class H3DHapticsDevice : public Node {
 public:
  H3DHapticsDevice();
  std::string getTypeName() const override { return "H3DHapticsDevice"; }
  std::string defaultXMLContainerField() const override { return "device"; }

  std::unique_ptr<SFNode> stylus;
  std::unique_ptr<SFVec3f> devicePosition;
};

// A haptics device without hardware: it stays at its start position.
class AnyDevice : public H3DHapticsDevice {
 public:
  std::string getTypeName() const override { return "AnyDevice"; }
};

// The navigation devices that may move the viewpoint, by number. Mouse and
// keyboard are enabled at start, the others not.
class H3DNavigation {
 public:
  enum Device { MOUSE = 0, KEYBOARD = 1, HAPTICSDEVICE = 2 };
  static void enableDevice(int device);
  static void disableDevice(int device);
  static bool isEnabled(int device);
};

}  // namespace H3D
