/*
 * Sets up a scene's root and runs its steps. A new root is initialized as a whole before it is put
 * in place, and each step updates queued fields before it renders the windows.
 */
#include "H3D/Scene.h"

#include <functional>

#include "H3D/Console.h"
#include "H3D/H3DWindowNode.h"
#include "H3D/X3D.h"

namespace H3D {

std::set<Scene*> Scene::scenes;

Scene::Scene() : sceneRoot(std::make_unique<SFNode>()), window(std::make_unique<MFNode>()) {
  addField("sceneRoot", sceneRoot.get());
  addField("window", window.get());
  scenes.insert(this);
}

Scene::~Scene() {
  scenes.erase(this);
  Console(1) << "Released scene of " << browser_.getName() << std::endl;
}

namespace {
void initializeTree(Node* n, int depth) {
  if (n == nullptr || depth > X3D::max_nesting_depth) return;
  // Children are initialized before their parent. A node used in several places is reached several
  // times but initialized once, and the depth limit ends the walk if nodes form a cycle.
  for (const auto& [name, f] : n->getFields()) {
    if (auto* sf = dynamic_cast<SFNode*>(f)) initializeTree(sf->getValue(), depth + 1);
    else if (auto* mf = dynamic_cast<MFNode*>(f))
      for (Node* c : mf->getValue()) initializeTree(c, depth + 1);
  }
  if (!n->isInitialized()) n->initialize();
}
}  // namespace

void Scene::setSceneRoot(Node* root) {
  initializeTree(root, 0);
  sceneRoot->setValue(root);
}

void Scene::loadSceneRoot(const std::string& url) {
  // If reading throws, the scene keeps its old root.
  AutoRef<Node> root = X3D::createX3DFromURL(url);
  setSceneRoot(root.get());
}

void Scene::idle() {
  EventSink::drain();
  // Raises what was stored before rendering starts; the second call below raises what the windows
  // stored while rendering.
  H3DWindowNode::rethrowCallbackException();
  Node* root = sceneRoot->getValue();
  for (Node* n : window->getValue()) {
    if (auto* w = dynamic_cast<H3DWindowNode*>(n)) w->render(root, browser_.getName());
  }
  H3DWindowNode::rethrowCallbackException();
}

}  // namespace H3D
