// Reading X3D files (XML encoding).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "H3D/Node.h"

namespace H3D {

namespace X3D {

// Nodes by DEF name.
using DEFNodes = std::map<std::string, AutoRef<Node>>;
// Prototype declarations; the reader knows none, the list stays empty.
using PrototypeVector = std::vector<std::string>;

// Raised for a file that cannot be read, malformed XML, a bad field value or an
// undefined USE; the text names the file (and the line where there is one).
class X3DReadError : public Exception::H3DException {
 public:
  using H3DException::H3DException;
  std::string typeName() const override { return "X3DReadError"; }
};

// The deepest element nesting accepted.
constexpr int max_nesting_depth = 200;

// The node of the file's scene: its only top-level node, or a Group of them when
// there are several (null when there is none). DEF names go into `def_nodes` and
// `exported_nodes` when given. Elements of unknown type are skipped with a warning.
AutoRef<Node> createX3DNodeFromURL(const std::string& url, DEFNodes* def_nodes = nullptr,
                                   DEFNodes* exported_nodes = nullptr, PrototypeVector* prototypes = nullptr,
                                   bool change_base_path_during_parsing = true);
// The file's scene as a Group holding its top-level nodes.
AutoRef<Node> createX3DFromURL(const std::string& url, DEFNodes* def_nodes = nullptr);
// The same for X3D text in memory; `source_name` names it in messages.
AutoRef<Node> createX3DFromString(const std::string& text, const std::string& source_name = "<string>",
                                  DEFNodes* def_nodes = nullptr);

// Makes element `name` create nodes with `create`.
using NodeCreator = Node* (*)();
void registerNodeType(const std::string& name, NodeCreator create);
// A new node of a registered type, or null.
Node* createNode(const std::string& name);

}  // namespace X3D
}  // namespace H3D
