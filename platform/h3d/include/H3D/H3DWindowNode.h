// The window node interface that a scene renders into.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "H3D/Node.h"

namespace H3D {

// A window that shows a scene. Window libraries derive from it and implement
// `render`; the scene calls it once per idle step.
class H3DWindowNode : public Node {
 public:
  H3DWindowNode(int width = 800, int height = 600, bool fullscreen = false, bool mirrored = false,
                const std::string& render_mode = "MONO");
  std::string getTypeName() const override { return "H3DWindowNode"; }

  std::unique_ptr<SFInt32> width;
  std::unique_ptr<SFInt32> height;
  std::unique_ptr<SFBool> fullscreen;
  std::unique_ptr<SFBool> mirrored;
  std::unique_ptr<SFString> renderMode;  // "MONO", "QUAD_BUFFERED_STEREO", ...

  // Draws `scene_root` (may be null) as seen from the bound viewpoint. `title` is
  // the name of the scene's browser, for a window that is not open yet.
  virtual void render(Node* scene_root, const std::string& title) = 0;

  // An exception caught in a window callback (which must not unwind through the
  // window system's C code) is kept here and thrown from the next scene step.
  static void storeCallbackException(std::exception_ptr e);
  static void rethrowCallbackException();
};

}  // namespace H3D
