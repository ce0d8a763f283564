/*
 * Builds the scene's grouping, shape and window nodes, and holds an exception for later. Each
 * constructor creates its fields with their defaults and then registers them by name, which is
 * what makes getField() and the walk over a node's fields find them. The exception slot is shared
 * by all windows: one function fills it and another empties it by throwing.
 */
#include "H3D/GeometryNodes.h"
#include "H3D/H3DWindowNode.h"

namespace H3D {

// The registered pointer is a plain one; the unique_ptr member owns the field, so it must not be
// replaced after this call.
Group::Group() : children(std::make_unique<MFNode>()) { addField("children", children.get()); }

Transform::Transform()
    : translation(std::make_unique<SFVec3f>()),
      rotation(std::make_unique<SFRotation>(Rotation(0, 0, 1, 0))),
      scale(std::make_unique<SFVec3f>(Vec3f(1, 1, 1))) {
  addField("translation", translation.get());
  addField("rotation", rotation.get());
  addField("scale", scale.get());
}

Shape::Shape() : appearance(std::make_unique<SFNode>()), geometry(std::make_unique<SFNode>()) {
  addField("appearance", appearance.get());
  addField("geometry", geometry.get());
}

Appearance::Appearance() : material(std::make_unique<SFNode>()) { addField("material", material.get()); }

Material::Material()
    : diffuseColor(std::make_unique<SFColor>(Vec3f(0.8f, 0.8f, 0.8f))),
      emissiveColor(std::make_unique<SFColor>()),
      transparency(std::make_unique<SFFloat>(0.0f)) {
  addField("diffuseColor", diffuseColor.get());
  addField("emissiveColor", emissiveColor.get());
  addField("transparency", transparency.get());
}

Box::Box() : size(std::make_unique<SFVec3f>(Vec3f(2, 2, 2))) { addField("size", size.get()); }

Sphere::Sphere() : radius(std::make_unique<SFFloat>(1.0f)) { addField("radius", radius.get()); }

// Window node.

H3DWindowNode::H3DWindowNode(int width_, int height_, bool fullscreen_, bool mirrored_, const std::string& render_mode)
    : width(std::make_unique<SFInt32>(width_)),
      height(std::make_unique<SFInt32>(height_)),
      fullscreen(std::make_unique<SFBool>(fullscreen_)),
      mirrored(std::make_unique<SFBool>(mirrored_)),
      renderMode(std::make_unique<SFString>(render_mode)) {
  addField("width", width.get());
  addField("height", height.get());
  addField("fullscreen", fullscreen.get());
  addField("mirrored", mirrored.get());
  addField("renderMode", renderMode.get());
}

namespace {
// One slot for the whole program, so the exception can be raised again without knowing which
// window stored it.
std::exception_ptr& callbackException() {
  static std::exception_ptr e;
  return e;
}
}  // namespace

void H3DWindowNode::storeCallbackException(std::exception_ptr e) {
  // The first one wins; later ones come from the same broken step.
  if (!callbackException()) callbackException() = e;
}

void H3DWindowNode::rethrowCallbackException() {
  std::exception_ptr e = callbackException();
  // Emptied before the throw, so the next call does not raise the same exception again and a new
  // one can be stored.
  callbackException() = nullptr;
  if (e) std::rethrow_exception(e);
}

}  // namespace H3D
