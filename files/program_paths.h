#pragma once
// Where the program reads its configuration and writes its report and captures:
// beside the executable, or in the user's folders when that directory cannot be
// written (an installed program) or holds no conf.ini.

#include "files/config_file.h"

#include <QString>

namespace tolvrin {

inline constexpr qint64 MaxConfigBytes = 1 << 20;

// The directories the paths are worked out from; tests pass their own.
struct PathInputs {
    QString ProgramDir;  // the executable's directory, without closing separator
    QString UserConfigDir;  // where conf.ini is looked for when the program directory has none
    QString UserDataDir;  // where report and captures go when the program directory is read-only
    // Where the modules loaded when first needed are (the Receive window's);
    // tests that open none leave it out.
    QString ModuleDir = {};
};

struct ProgramPaths {
    QString ImagePath;  // prefix of capture file names, ending with a separator
    QString ConfigPath;  // conf.ini to read (it need not exist)
    QString ReportPath;  // kel_tlm.txt
};

// The inputs of this process: the executable's directory, the application's
// standard locations, and the module folder at its place from the executable's
// directory, the same in the build tree as once installed.
PathInputs SystemPathInputs();

// Works the paths out; creates UserDataDir when it is needed and missing. All
// paths use the platform's separators.
ProgramPaths WorkOutPaths(const PathInputs& inputs);

struct ConfigReadResult {
    ConfigSettings Settings;
    QString Error;  // empty when the file was read whole or does not exist
};

// Reads and parses the configuration file. A missing file sets nothing and is no
// error. A directory, an unreadable file, a symbolic link that leads nowhere (a
// loop, a missing target) or a file over maxBytes gives an error that names the
// path; the complete lines read before a failure still apply.
[[nodiscard]] ConfigReadResult ReadConfig(const QString& path, qint64 maxBytes = MaxConfigBytes);

}  // namespace tolvrin
