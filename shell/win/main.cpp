// devexwin: the process. Its arguments are the program's, every one of them:
// Qt sees only the program's name, so options of its own (-platform, -style,
// -reverse and the like) reach the core as masks or names, as with devex.
// Qt is set up through its environment variables instead (QT_QPA_PLATFORM).
#include <QApplication>

#include "output/target.h"
#include "devexwin.h"

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    ShellOptions options;
    for (int i = 0; i < argc; ++i) options.arguments.emplace_back(argv[i]);
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    app.setQuitOnLastWindowClosed(false);  // the run decides when the process ends
    options.instanceDirectory = DefaultInstanceDirectory();
    options.onProcessEnd = [](int code) { QCoreApplication::exit(code); };
    StartProgram(options);
    return app.exec();
}
