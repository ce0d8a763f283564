// Settings lookup of the scene loader.
#pragma once

#include <string>

#include "H3D/INIFile.h"

namespace TavenoLoad {

// The value of environment variable `env_variable` when it is set (unchecked);
// otherwise, when the ini file has `key` in `group`, dir1 + value if that file
// can be opened, else dir2 + value if that one can; otherwise "".
std::string resolveSettingFile(const H3DUtil::INIFile& ini_file, const std::string& env_variable,
                               const std::string& dir1, const std::string& dir2, const std::string& group,
                               const std::string& key);

// A decimal integer as the console's output level: leading blanks, an optional
// sign and the digits up to the first other character; no digits give 0, and
// values beyond the int range are held at its ends.
int parseOutputLevel(const std::string& text);

}  // namespace TavenoLoad
