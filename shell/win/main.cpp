// devexwin: the process. Qt takes its own options (-platform and the like)
// from the command line; the rest are the program's arguments.
#include <QApplication>

#include "archive/safefs.h"
#include "devexwin.h"

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the run decides when the process ends
    ShellOptions options;
    for (int i = 0; i < argc; ++i) options.arguments.emplace_back(argv[i]);
    options.lockPath = DefaultLockPath();
    options.onProcessEnd = [](int code) { QCoreApplication::exit(code); };
    StartProgram(options);
    return app.exec();
}
