// SPDX-License-Identifier: MIT
// devexwin: the process. Its arguments are the program's, every one of them:
// Qt sees only the program's name, so options of its own (-platform, -style,
// -reverse and the like) reach the core as masks or names, as with devex.
// Qt is set up through its environment variables instead (QT_QPA_PLATFORM).
#include <QApplication>

#include <cstdio>
#include <unistd.h>

#include "output/target.h"
#include "devexwin.h"

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    ShellOptions options;
    for (int i = 0; i < argc; ++i) options.arguments.emplace_back(argv[i]);
    options.terminal = isatty(STDOUT_FILENO) == 1;
    // --help and --version answer on the terminal, as devex does, without a
    // window (and without a display); elsewhere a box shows the text.
    const WinCommandLine line = ParseWinCommandLine(options.arguments);
    if (options.terminal && (line.options.help || line.options.version)) {
        const std::string text = InformationText(line.options);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 5;
    }
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    app.setQuitOnLastWindowClosed(false);  // the run decides when the process ends
    options.instanceDirectory = DefaultInstanceDirectory();
    options.onProcessEnd = [](int code) { QCoreApplication::exit(code); };
    StartProgram(options);
    return app.exec();
}
