/*
 * Implements reference counting and field lookup for nodes, and the fields that hold one node or a
 * list of nodes. A routed node field takes its value from the source of its latest event when
 * update() runs, and throws if that source has the wrong field type.
 */
#include "H3D/Node.h"

namespace H3D {

Node::Node() = default;
Node::~Node() = default;

void Node::unref() {
  // The object may be gone after this line, so a caller must not use it without a reference of its
  // own.
  if (--ref_count_ <= 0) delete this;
}

Field* Node::getField(const std::string& name) const {
  for (const auto& [n, f] : fields_)
    if (n == name) return f;
  return nullptr;
}

void Node::addField(const std::string& name, Field* f) {
  f->setName(name);
  f->setOwner(this);
  fields_.emplace_back(name, f);
}

namespace {
Field* eventSource(const Field::Event& e, const std::vector<Field*>& routes_in, const Field* self) {
  // After a local change startEvent() makes the field its own source, so update() finds nothing to
  // fetch and the set value stays.
  if (e.ptr == nullptr || e.ptr == self) return nullptr;
  for (Field* in : routes_in)
    if (in == e.ptr) return in;
  return nullptr;
}
}  // namespace

void SFNode::update() {
  Field* in = eventSource(event, routes_in, this);
  if (in == nullptr) return;
  auto* source = dynamic_cast<SFNode*>(in);
  if (source == nullptr)
    throw Exception::InvalidFieldType("Route from " + in->getFullName() + " to " + getFullName() + " (SFNode)");
  value_.reset(source->getValue());
}

NodeVector MFNode::getValue() {
  upToDate();
  NodeVector out;
  out.reserve(values_.size());
  for (auto& r : values_) out.push_back(r.get());
  return out;
}

void MFNode::setValue(const NodeVector& nodes) {
  // The new list is complete before the old one is released, so a node in both keeps a reference
  // throughout.
  std::vector<AutoRef<Node>> next;
  for (Node* n : nodes) next.emplace_back(n);
  values_.swap(next);
  startEvent();
}

void MFNode::push_back(Node* n) {
  // Fetches a pending routed list first, so the node is added to that list and not to an outdated
  // one.
  upToDate();
  values_.emplace_back(n);
  startEvent();
}

void MFNode::clear() {
  values_.clear();
  startEvent();
}

void MFNode::update() {
  Field* in = eventSource(event, routes_in, this);
  if (in == nullptr) return;
  auto* source = dynamic_cast<MFNode*>(in);
  if (source == nullptr)
    throw Exception::InvalidFieldType("Route from " + in->getFullName() + " to " + getFullName() + " (MFNode)");
  // Reading the source brings it up to date in turn, so a chain of routes is resolved from its
  // start.
  NodeVector nodes = source->getValue();
  std::vector<AutoRef<Node>> next;
  for (Node* n : nodes) next.emplace_back(n);
  values_.swap(next);
}

}  // namespace H3D
