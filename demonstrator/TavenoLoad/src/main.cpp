// TavenoLoad: shows X3D scene files in a Taveno window with keyboard control.
#include <GL/freeglut.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "H3D/Bindable.h"
#include "H3D/Console.h"
#include "H3D/INIFile.h"
#include "H3D/KeySensor.h"
#include "H3D/PythonScript.h"
#include "H3D/Scene.h"
#include "H3D/X3D.h"
#include "TavenoLoad/KeyboardFields.h"
#include "TavenoLoad/Settings.h"
#include "TavenoWindow/TavenoWindow.h"

using namespace H3D;
using namespace TavenoLoad;

namespace {

// A variable that is set but empty counts as set, so the fallback is used only when the name is
// absent.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

// Steps every active scene; leaves the main loop on the quit request or on any
// error, since nothing may unwind through freeglut.
void onIdle() {
  try {
    // The loop runs over a copy because a step may release scenes or create new ones, which would
    // disturb an iteration over the live container.
    std::vector<Scene*> scenes(Scene::scenes.begin(), Scene::scenes.end());
    for (Scene* scene : scenes) {
      if (Scene::scenes.count(scene) == 0) continue;  // released by an earlier step
      if (scene->isActive()) scene->idle();
    }
  } catch (const Exception::QuitAPI&) {
    glutLeaveMainLoop();
  } catch (const Exception::H3DException& e) {
    Console(4) << e << std::endl;
    glutLeaveMainLoop();
  } catch (const std::exception& e) {
    Console(4) << e.what() << std::endl;
    glutLeaveMainLoop();
  } catch (...) {
    Console(4) << "Unknown error in a scene step" << std::endl;
    glutLeaveMainLoop();
  }
}

// Leaves value as it was when the variable is unset or invalid, so the setting read from the ini
// file stands. The match is exact: "true" is reported as invalid.
void readBoolEnvironment(const char* name, bool& value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return;
  std::string s = v;
  if (s == "TRUE") value = true;
  else if (s == "FALSE") value = false;
  else
    Console(4) << "Invalid value \"" << s << "\" on environment "
               << "variable " << name << ". Must be TRUE or FALSE. " << std::endl;
}

}  // namespace

int main(int argc, char* argv[]) {
  PythonScript::setargv(argc, argv);

  std::stringstream version;
  // Gives "2.1.1 x86", which the scene's browser object reports as its version.
  version << 2 << "." << 1 << "." << 1 << " x86";
  const std::string version_string = version.str();

  const std::string h3d_root = envOr("H3D_ROOT", "");

  std::string ini_file_path;
  // With HOMEPATH set, the working directory is not searched: the choice is the file there or, if
  // it cannot be opened, the one under the root's settings directory.
  if (const char* home = std::getenv("HOMEPATH")) ini_file_path = std::string(home) + "/tavenoload.ini";
  else ini_file_path = "tavenoload.ini";
  {
    std::ifstream test(ini_file_path.c_str());
    if (!test.is_open()) ini_file_path = h3d_root + "/settings/tavenoload.ini";
  }
  const INIFile ini_file(ini_file_path);

  // Console settings.
  bool show_time = ini_file.hasOption("console", "show_time") && ini_file.getBoolean("console", "show_time");
  // hasOption is asked first so that a missing option simply means false.
  bool show_level = ini_file.hasOption("console", "show_level") && ini_file.getBoolean("console", "show_level");
  // Used when the ini file names no level. Text without digits is different: it parses to 0, which
  // lets lower-level messages through as well.
  int output_level = 3;
  if (ini_file.hasOption("console", "output_level"))
    output_level = parseOutputLevel(ini_file.get("console", "output_level"));
  std::string ostream_str = "cerr";
  // The environment goes before the ini file, and cerr is the choice when neither names a stream.
  if (const char* s = std::getenv("H3D_CONSOLE_OSTREAM")) ostream_str = s;
  else if (ini_file.hasOption("console", "ostream")) ostream_str = ini_file.get("console", "ostream");
  // Stays null for an unknown name. That error is written before the new output level is applied,
  // so a high level in the ini file cannot hide it.
  std::ostream* console_stream = nullptr;
  if (ostream_str == "cerr") console_stream = &std::cerr;
  else if (ostream_str == "cout") console_stream = &std::cout;
  else Console(4) << "Invalid value \"" << ostream_str << "\" on ostream variable. Must be cerr or cout." << std::endl;
  Console.setShowTime(show_time);
  Console.setShowLevel(show_level);
  Console.setOutputLevel(output_level);
  if (console_stream) Console.setOutputStream(*console_stream);  // else the previous stream stays

  // Where the default nodes come from.
  std::string settings_path;
  // H3D_DISPLAY is taken as a complete directory, without the root in front; the ini file's type
  // is only a directory name below settings/display.
  if (const char* d = std::getenv("H3D_DISPLAY")) settings_path = d;
  else if (ini_file.hasOption("display", "type"))
    settings_path = h3d_root + "/settings/display/" + ini_file.get("display", "type");
  else settings_path = h3d_root + "/settings/common/";
  // The trailing slash meets the leading one of "/device/" below and gives "common//device/". The
  // tests expect this spelling in the warnings.
  const std::string common_path = h3d_root + "/settings/common/";

  // An empty result means no default file was found, and the matching load below is skipped. A
  // path from the environment is not checked here, so a bad one shows up as a load warning.
  const std::string deviceinfo_file = resolveSettingFile(ini_file, "H3D_DEFAULT_DEVICEINFO", settings_path + "/device/",
                                                         common_path + "/device/", "haptics device", "device");
  const std::string stylus_file = resolveSettingFile(ini_file, "H3D_STYLUS", settings_path + "/stylus/",
                                                     common_path + "/stylus/", "haptics device", "stylus");
  const std::string viewpoint_file =
      resolveSettingFile(ini_file, "H3D_DEFAULT_VIEWPOINT", settings_path + "/viewpoint/", common_path + "/viewpoint/",
                         "graphical", "viewpoint");

  std::string render_mode = "MONO";
  if (const char* r = std::getenv("H3D_RENDERMODE")) render_mode = r;
  else if (ini_file.hasOption("graphical", "rendermode")) render_mode = ini_file.get("graphical", "rendermode");
  const int start_x = 555, start_y = 0, width = 900, height = 600;

  bool fullscreen = ini_file.hasOption("graphical", "fullscreen") && ini_file.getBoolean("graphical", "fullscreen");
  // Runs after the ini value is read, so a valid environment value overrides it.
  readBoolEnvironment("H3D_FULLSCREEN", fullscreen);
  bool mirrored = ini_file.hasOption("graphical", "mirrored") && ini_file.getBoolean("graphical", "mirrored");
  readBoolEnvironment("H3D_MIRRORED", mirrored);
  const bool antialiasing = true;

  std::vector<std::string> xml_files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Empty arguments count as file names. Any argument starting with a dash is reported and
    // skipped, and the program goes on.
    if (arg.empty() || arg[0] != '-') xml_files.push_back(arg);
    else Console(4) << "Unknown argument '" << arg << "'" << std::endl;
  }
  // Checked before a node or window exists, so this exit needs no display.
  if (xml_files.empty()) {
    Console(4) << "Specify x3d file as parameter" << std::endl;
    return 1;
  }

  try {
    // The sensor is declared before the fields it is routed into, and the fields before the scene
    // and window. Locals are destroyed in reverse, so the fields go before the sensor.
    AutoRef<KeySensor> ks(new KeySensor);
    auto quit_api = std::make_unique<QuitAPIField>();
    auto change_viewpoint = std::make_unique<ChangeViewport>();
    auto change_nav_type = std::make_unique<ChangeNavType>();
    AutoRef<Node> device_info;
    AutoRef<Node> viewpoint;
    AutoRef<Node> default_stylus;
    AutoRef<Scene> scene(new Scene);
    scene->getSAIBrowser()->setName("TavenoLoad");
    scene->getSAIBrowser()->setVersion(version_string);

    if (!deviceinfo_file.empty()) {
      // A default node is optional: a failed load is reported and the start continues with a null
      // reference.
      try {
        device_info = X3D::createX3DNodeFromURL(deviceinfo_file, nullptr, nullptr, nullptr, true);
      } catch (const Exception::H3DException& e) {
        Console(3) << "Warning: Could not create default DeviceInfo node "
                   << "from file \"" << deviceinfo_file << "\": " << e << std::endl;
      }
    }
    // Read after the default file is loaded, so that its DeviceInfo can be the active one. The
    // count marks which entries come later.
    DeviceInfo* active_device_info = DeviceInfo::getActive();
    const std::size_t nr_device_infos = DeviceInfo::getAllDeviceInfos().size();

    if (active_device_info && !stylus_file.empty()) {
      try {
        default_stylus = X3D::createX3DNodeFromURL(stylus_file, nullptr, nullptr, nullptr, true);
      } catch (const Exception::H3DException& e) {
        Console(4) << "Warning: Could not create default stylus "
                   << "from file \"" << stylus_file << "\": " << e << std::endl;
      }
      for (Node* n : active_device_info->device->getValue()) {
        auto* device = dynamic_cast<H3DHapticsDevice*>(n);
        // Only devices without a stylus get the default, and they share one node. After a failed
        // load the reference is null and they stay without one.
        if (device && device->stylus->getValue() == nullptr) device->stylus->setValue(default_stylus.get());
      }
    }

    AutoRef<TavenoWindow> window(new TavenoWindow);
    // Set before the route is made, since routing itself sends an event to the field and its
    // update looks at the window.
    change_nav_type->setWindow(window.get());
    ks->keyPress->route(change_nav_type.get());
    window->fullscreen->setValue(fullscreen);
    window->mirrored->setValue(mirrored);
    window->renderMode->setValue(render_mode);
    window->width->setValue(width);
    window->height->setValue(height);
    window->posX->setValue(start_x);
    window->posY->setValue(start_y);
    window->antialiasing->setValue(antialiasing);
    scene->window->push_back(window.get());

    const DeviceInfo::DeviceInfoList device_infos = DeviceInfo::getAllDeviceInfos();
    // DeviceInfos added since the count was taken replace the active one. With a count of 1 and
    // two entries now, entry 1 is bound.
    if (active_device_info && device_infos.size() > nr_device_infos) {
      active_device_info->set_bind->setValue(false);
      device_infos[nr_device_infos]->set_bind->setValue(true);
    }

    ks->keyPress->route(quit_api.get());
    ks->actionKeyPress->route(change_viewpoint.get());

    // The device file may already have brought a bound viewpoint; the default is loaded only when
    // there is none.
    if (X3DViewpointNode::getActive() == nullptr && !viewpoint_file.empty()) {
      try {
        viewpoint = X3D::createX3DNodeFromURL(viewpoint_file, nullptr, nullptr, nullptr, true);
      } catch (const Exception::H3DException& e) {
        Console(3) << "Warning: Could not create default Viewpoint node "
                   << "from file \"" << viewpoint_file << "\": " << e << std::endl;
      }
    }

    // With more than one DeviceInfo on the stack, this reference to the default file's node is
    // given up; otherwise it is held until the block ends.
    if (X3DBindableNode::getStack("DeviceInfo").size() > 1) device_info.reset();

    for (const std::string& file : xml_files) {
      Console(3) << "Loading " << file << std::endl;
      // An exception here skips the remaining files and ends the program through the handlers
      // below.
      scene->loadSceneRoot(file);
    }

    // Comes after loading, so a bad scene file is reported before a display is needed.
    TavenoWindow::initGLUT();
    glutIdleFunc(onIdle);
    glutMainLoop();
    // The scene objects are released here, in the reverse order of their creation.
  } catch (const Exception::QuitAPI&) {
    // Scene steps have their own quit handler in onIdle; this one covers a quit raised during
    // setup or loading.
    return 0;
  } catch (const Exception::H3DException& e) {
    Console(4) << e << std::endl;
    return 1;
  } catch (const std::exception& e) {
    Console(4) << e.what() << std::endl;
    return 1;
  } catch (...) {
    Console(4) << "Unknown error" << std::endl;
    return 1;
  }
  return 0;
}
