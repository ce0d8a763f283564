// The scene: its root, its windows and its idle step.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "H3D/Node.h"

namespace H3D {

namespace SAI {
// The browser object of a scene: a name and a version for the user to see.
class Browser {
 public:
  void setName(const std::string& name) { name_ = name; }
  void setVersion(const std::string& version) { version_ = version; }
  const std::string& getName() const { return name_; }
  const std::string& getVersion() const { return version_; }

 private:
  std::string name_ = "H3D";
  std::string version_;
};
}  // namespace SAI

class Scene : public Node {
 public:
  Scene();
  ~Scene() override;
  std::string getTypeName() const override { return "Scene"; }

  std::unique_ptr<SFNode> sceneRoot;
  std::unique_ptr<MFNode> window;  // H3DWindowNode entries

  // One step: bring the queued periodic-update fields up to date (their
  // exceptions leave through here), then render every window.
  void idle();
  // Reads an X3D file and makes it the scene root; throws on failure.
  void loadSceneRoot(const std::string& url);
  void setSceneRoot(Node* root);

  bool isActive() const { return active_; }
  void setActive(bool active) { active_ = active; }
  SAI::Browser* getSAIBrowser() { return &browser_; }

  // Every scene that exists.
  static std::set<Scene*> scenes;

 private:
  bool active_ = true;
  SAI::Browser browser_;
};

}  // namespace H3D
