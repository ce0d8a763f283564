// Reference-counted scene-graph nodes and the node-valued fields.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "H3D/Field.h"

namespace H3D {

// A scene-graph node. It starts with no references; the last `unref` deletes it.
// Its fields are registered by name for the X3D reader and for routes by name.
class Node {
 public:
  Node();
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void ref() { ++ref_count_; }
  void unref();
  int getRefCount() const { return ref_count_; }

  virtual std::string getTypeName() const { return "Node"; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // The field registered under `name`, or null.
  Field* getField(const std::string& name) const;
  const std::vector<std::pair<std::string, Field*>>& getFields() const { return fields_; }

  // Runs once, when the node and its children are complete (after reading from a
  // file or when a scene takes it as its root). Bindable nodes bind themselves here.
  virtual void initialize() { initialized_ = true; }
  bool isInitialized() const { return initialized_; }
  // The field of the parent that this node goes into when a file names none.
  virtual std::string defaultXMLContainerField() const { return "children"; }

 protected:
  void addField(const std::string& name, Field* f);

 private:
  int ref_count_ = 0;
  bool initialized_ = false;
  std::string name_;
  std::vector<std::pair<std::string, Field*>> fields_;
};

// A counted reference to a node.
template <class T>
class AutoRef {
 public:
  AutoRef() = default;
  explicit AutoRef(T* p) : p_(p) {
    if (p_) p_->ref();
  }
  AutoRef(const AutoRef& o) : AutoRef(o.p_) {}
  AutoRef(AutoRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  AutoRef(const AutoRef<U>& o) : AutoRef(o.get()) {}
  ~AutoRef() {
    if (p_) p_->unref();
  }
  AutoRef& operator=(const AutoRef& o) {
    reset(o.p_);
    return *this;
  }
  AutoRef& operator=(AutoRef&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->unref();
    }
    return *this;
  }
  void reset(T* p = nullptr) {
    if (p) p->ref();
    T* old = std::exchange(p_, p);
    if (old) old->unref();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using NodeVector = std::vector<Node*>;

// A field that holds one node (or none) with a reference.
class SFNode : public Field {
 public:
  SFNode() = default;
  Node* getValue() {
    upToDate();
    return value_.get();
  }
  void setValue(Node* n) {
    value_.reset(n);
    startEvent();
  }
  std::string getTypeName() const override { return "SFNode"; }

 protected:
  void update() override;
  AutoRef<Node> value_;
};

// A field that holds a list of nodes, each with a reference.
class MFNode : public Field {
 public:
  MFNode() = default;
  NodeVector getValue();
  void setValue(const NodeVector& nodes);
  void push_back(Node* n);
  void clear();
  std::size_t size() {
    upToDate();
    return values_.size();
  }
  Node* getValueByIndex(std::size_t i) {
    upToDate();
    return values_.at(i).get();
  }
  std::string getTypeName() const override { return "MFNode"; }

 protected:
  void update() override;
  std::vector<AutoRef<Node>> values_;
};

}  // namespace H3D
