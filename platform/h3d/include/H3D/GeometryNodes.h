// The grouping, shape and geometry nodes that the X3D reader builds.
#pragma once

#include <memory>

#include "H3D/Node.h"

namespace H3D {

// Group, Transform and Shape keep Node's default container field, "children", so a file can nest
// them in a Group without naming a field.
class Group : public Node {
 public:
  Group();
  std::string getTypeName() const override { return "Group"; }
  // The list holds a reference to each child, so a child lives at least as long as it stays in
  // here.
  std::unique_ptr<MFNode> children;
};

class Transform : public Group {
 public:
  Transform();
  std::string getTypeName() const override { return "Transform"; }
  std::unique_ptr<SFVec3f> translation;
  std::unique_ptr<SFRotation> rotation;
  std::unique_ptr<SFVec3f> scale;  // default 1 1 1
};

class Shape : public Node {
 public:
  Shape();
  std::string getTypeName() const override { return "Shape"; }
  // SFNode accepts any Node, so code reading this field has to check the type it gets.
  std::unique_ptr<SFNode> appearance;
  std::unique_ptr<SFNode> geometry;
};

class Appearance : public Node {
 public:
  Appearance();
  std::string getTypeName() const override { return "Appearance"; }
  // Places the node in its parent's "appearance" field when a file names none, which is how it
  // reaches a Shape and not a children list.
  std::string defaultXMLContainerField() const override { return "appearance"; }
  std::unique_ptr<SFNode> material;
};

class Material : public Node {
 public:
  Material();
  std::string getTypeName() const override { return "Material"; }
  std::string defaultXMLContainerField() const override { return "material"; }
  // SFColor is the same type as SFVec3f: red, green and blue sit in x, y and z, and setValue does
  // not clamp them.
  std::unique_ptr<SFColor> diffuseColor;   // default 0.8 0.8 0.8
  std::unique_ptr<SFColor> emissiveColor;  // default 0 0 0
  std::unique_ptr<SFFloat> transparency;   // default 0
};

class Box : public Node {
 public:
  Box();
  std::string getTypeName() const override { return "Box"; }
  // Box and Sphere share this field name, so either can fill a Shape's single geometry slot.
  std::string defaultXMLContainerField() const override { return "geometry"; }
  std::unique_ptr<SFVec3f> size;  // default 2 2 2
};

class Sphere : public Node {
 public:
  Sphere();
  std::string getTypeName() const override { return "Sphere"; }
  std::string defaultXMLContainerField() const override { return "geometry"; }
  std::unique_ptr<SFFloat> radius;  // default 1
};

}  // namespace H3D
