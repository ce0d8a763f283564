#include "H3D/X3D.h"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "H3D/Bindable.h"
#include "H3D/Console.h"
#include "H3D/GeometryNodes.h"
#include "H3D/KeySensor.h"

namespace H3D::X3D {

namespace {

std::map<std::string, NodeCreator>& registry() {
  static std::map<std::string, NodeCreator> types = {
      {"Group", []() -> Node* { return new Group; }},
      {"Transform", []() -> Node* { return new Transform; }},
      {"Shape", []() -> Node* { return new Shape; }},
      {"Appearance", []() -> Node* { return new Appearance; }},
      {"Material", []() -> Node* { return new Material; }},
      {"Box", []() -> Node* { return new Box; }},
      {"Sphere", []() -> Node* { return new Sphere; }},
      {"Viewpoint", []() -> Node* { return new Viewpoint; }},
      {"NavigationInfo", []() -> Node* { return new NavigationInfo; }},
      {"DeviceInfo", []() -> Node* { return new DeviceInfo; }},
      {"AnyDevice", []() -> Node* { return new AnyDevice; }},
      {"KeySensor", []() -> Node* { return new KeySensor; }},
  };
  return types;
}

// Elements that carry no node and are passed over without a warning.
bool isStructural(const std::string& name) {
  return name == "head" || name == "meta" || name == "component" || name == "unit" || name == "WorldInfo";
}

constexpr std::size_t max_file_size = 256u << 20;

class Reader {
 public:
  Reader(const std::string& source, const std::string& buffer, DEFNodes& defs)
      : source_(source), buffer_(buffer), defs_(defs) {}

  std::vector<AutoRef<Node>> readDocument() {
    pugi::xml_document doc;
    pugi::xml_parse_result r =
        doc.load_buffer(buffer_.data(), buffer_.size(), pugi::parse_default, pugi::encoding_auto);
    if (!r) fail(r.offset, std::string("malformed XML: ") + r.description());
    pugi::xml_node root = doc.document_element();
    if (!root) fail(-1, "no XML element");
    std::vector<AutoRef<Node>> nodes;
    pugi::xml_node scene;
    std::string root_name = root.name();
    if (root_name == "X3D") {
      scene = root.child("Scene");
      if (!scene) return nodes;
    } else if (root_name == "Scene") {
      scene = root;
    } else {
      AutoRef<Node> n = readNode(root, 1);
      if (n) nodes.push_back(n);
      return nodes;
    }
    for (pugi::xml_node c : scene.children()) {
      if (c.type() != pugi::node_element) continue;
      if (std::string(c.name()) == "ROUTE") {
        readRoute(c);
        continue;
      }
      AutoRef<Node> n = readNode(c, 2);
      if (n) nodes.push_back(n);
    }
    return nodes;
  }

 private:
  std::string where(std::ptrdiff_t offset) const {
    if (offset < 0 || std::size_t(offset) > buffer_.size()) return source_;
    long line = 1 + std::count(buffer_.begin(), buffer_.begin() + offset, '\n');
    return source_ + ":" + std::to_string(line);
  }

  [[noreturn]] void fail(std::ptrdiff_t offset, const std::string& what) const {
    throw X3DReadError(where(offset) + ": " + what);
  }

  AutoRef<Node> readNode(pugi::xml_node e, int depth) {
    if (depth > max_nesting_depth)
      fail(e.offset_debug(), "elements nested deeper than " + std::to_string(max_nesting_depth));
    std::string type = e.name();
    if (isStructural(type)) return {};
    if (pugi::xml_attribute use = e.attribute("USE")) {
      auto it = defs_.find(use.value());
      if (it == defs_.end()) fail(e.offset_debug(), "USE of undefined DEF name \"" + std::string(use.value()) + "\"");
      return it->second;
    }
    AutoRef<Node> node(createNode(type));
    if (!node) {
      Console(3) << "Warning: Unknown X3D node type \"" << type << "\" in " << where(e.offset_debug()) << " (skipped)"
                 << std::endl;
      return {};
    }
    std::string def;
    for (pugi::xml_attribute a : e.attributes()) {
      std::string name = a.name();
      if (name == "DEF") {
        def = a.value();
        node->setName(def);
        continue;
      }
      if (name == "containerField" || name == "class" || name.rfind("xmlns", 0) == 0) continue;
      Field* f = node->getField(name);
      if (f == nullptr) {
        Console(3) << "Warning: Unknown field \"" << name << "\" of X3D node type \"" << type << "\" in "
                   << where(e.offset_debug()) << " (ignored)" << std::endl;
        continue;
      }
      try {
        f->setValueFromString(a.value());
      } catch (const Exception::H3DException& ex) {
        fail(e.offset_debug(), "field \"" + name + "\" of " + type + ": " + ex.message());
      }
    }
    for (pugi::xml_node c : e.children()) {
      if (c.type() != pugi::node_element) continue;
      if (std::string(c.name()) == "ROUTE") {
        readRoute(c);
        continue;
      }
      AutoRef<Node> child = readNode(c, depth + 1);
      if (!child) continue;
      std::string container =
          c.attribute("containerField") ? c.attribute("containerField").value() : child->defaultXMLContainerField();
      Field* f = node->getField(container);
      if (auto* sf = dynamic_cast<SFNode*>(f)) {
        sf->setValue(child.get());
      } else if (auto* mf = dynamic_cast<MFNode*>(f)) {
        mf->push_back(child.get());
      } else {
        Console(3) << "Warning: X3D node type \"" << type << "\" has no node field \"" << container << "\" in "
                   << where(c.offset_debug()) << " (" << child->getTypeName() << " skipped)" << std::endl;
      }
    }
    // A DEF name counts from the end of its element on, so no node can hold itself.
    if (!def.empty()) defs_[def] = node;
    if (!node->isInitialized()) node->initialize();
    return node;
  }

  void readRoute(pugi::xml_node e) {
    auto lookup = [&](const char* node_attr, const char* field_attr) -> Field* {
      std::string node_name = e.attribute(node_attr).value();
      std::string field_name = e.attribute(field_attr).value();
      auto it = defs_.find(node_name);
      if (it == defs_.end()) fail(e.offset_debug(), "ROUTE names undefined node \"" + node_name + "\"");
      Field* f = it->second->getField(field_name);
      if (f == nullptr) fail(e.offset_debug(), "ROUTE names unknown field \"" + node_name + "." + field_name + "\"");
      return f;
    };
    Field* from = lookup("fromNode", "fromField");
    Field* to = lookup("toNode", "toField");
    from->route(to);
  }

  const std::string& source_;
  const std::string& buffer_;
  DEFNodes& defs_;
};

std::string localPath(const std::string& url) {
  const std::string file_scheme = "file://";
  if (url.rfind(file_scheme, 0) == 0) return url.substr(file_scheme.size());
  if (url.find("://") != std::string::npos)
    throw X3DReadError("Could not open \"" + url + "\": only local files are read");
  return url;
}

std::vector<AutoRef<Node>> readFile(const std::string& url, DEFNodes* def_nodes) {
  std::string path = localPath(url);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw X3DReadError("Could not open file \"" + url + "\"");
  std::string buffer;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    buffer.append(chunk, std::size_t(in.gcount()));
    if (buffer.size() > max_file_size) throw X3DReadError("File \"" + url + "\" is too large");
  }
  if (in.bad()) throw X3DReadError("Could not read file \"" + url + "\"");
  DEFNodes local;
  Reader reader(url, buffer, def_nodes ? *def_nodes : local);
  return reader.readDocument();
}

AutoRef<Node> groupOf(const std::vector<AutoRef<Node>>& nodes) {
  AutoRef<Node> g(new Group);
  auto* group = static_cast<Group*>(g.get());
  for (const auto& n : nodes) group->children->push_back(n.get());
  group->initialize();
  return g;
}

}  // namespace

AutoRef<Node> createX3DNodeFromURL(const std::string& url, DEFNodes* def_nodes, DEFNodes* exported_nodes,
                                   PrototypeVector* /*prototypes*/, bool /*change_base_path_during_parsing*/) {
  DEFNodes local;
  DEFNodes& defs = def_nodes ? *def_nodes : local;
  std::vector<AutoRef<Node>> nodes = readFile(url, &defs);
  if (exported_nodes) exported_nodes->insert(defs.begin(), defs.end());
  if (nodes.empty()) return {};
  if (nodes.size() == 1) return nodes.front();
  return groupOf(nodes);
}

AutoRef<Node> createX3DFromURL(const std::string& url, DEFNodes* def_nodes) {
  return groupOf(readFile(url, def_nodes));
}

AutoRef<Node> createX3DFromString(const std::string& text, const std::string& source_name, DEFNodes* def_nodes) {
  DEFNodes local;
  Reader reader(source_name, text, def_nodes ? *def_nodes : local);
  return groupOf(reader.readDocument());
}

void registerNodeType(const std::string& name, NodeCreator create) { registry()[name] = create; }

Node* createNode(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second();
}

}  // namespace H3D::X3D
