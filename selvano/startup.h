#pragma once

#include <QUrl>

#include <functional>

class QObject;
class QQuickWindow;

struct LaunchOptions;

// The whole program, as main runs it: the crash handler, GStreamer, the application object, the
// command line, the sixteen services, the QML module, the worker thread, the main window, the event
// loop, then the end of the process (endProcess). afterLoad, when given, runs on the GUI thread once
// the event loop has begun (the end-to-end test drives the program from there).
[[noreturn]] void runProgram(int argc, char **argv, const std::function<void()> &afterLoad = {});

// Reads the command line (core/launchoptions.h); one that cannot be used ends the process with
// status 2 after saying why. Call before the services are made.
LaunchOptions readLaunchOptions();
// Takes the data folder for this process (core/datafolderlock.h) before anything reads or writes
// it. A folder another running program holds, or a settings or lock file that is no regular file,
// ends the process through refuseStart.
void holdDataFolder();
// Says why the program does not start, on the console and in a window of its own (in the
// settings' language), and ends the process with status 3 once the window is closed or on SIGTERM.
[[noreturn]] void refuseStart(const QString &text);

// Hands the command line's login values and door service to the services (after they are made).
void applyLaunchOptions(const LaunchOptions &options);

// The sixteen services, created in their fixed order (each may use those created before it).
void createSingletons();

// Makes the settings files readable by their owner only before anything writes them: the data
// folder's "settings.ini" (the login window's host and user) and the file Qt's own dialogs keep
// their state in (called by createSingletons).
void makeSettingsFilesPrivate();

// Hands the event server's door responses to the door lists (called by createSingletons).
void installDoorHandling();

// Gives the local store what a save reads of the pipelines, the views and the layout cells
// (called by createSingletons).
void installStoreLiveState();

// The module "selvano" 1.0: the instantiable types, then the singletons.
void registerQmlModule();
// The filter-model QML kit of the pages' lists (module "SortFilterProxyModel" 0.2).
void registerFilterModelKit();

// Logs, once the log file is written, what the services found wrong while they were made (then
// only the console heard it): a local store that cannot be used.
void logStartupProblems();

// "qrc:/main.qml"; the environment variable SELVANO_MAIN_QML names another root file (development
// and tests only).
QUrl mainQmlUrl();

// The engine's objectCreated: a main window that cannot be made ends the event loop with -1.
void onObjectCreated(QObject *obj, const QUrl &objUrl);

// Logs the OpenGL vendor, renderer and version once the main window's scene graph is up.
void logOpenGlInfo(QQuickWindow *window);

// SIGTERM and SIGINT end the event loop (as Quit does) instead of killing the process mid-work.
// When the loop has not ended kTerminationGraceMs after the first of them (the GUI thread is busy
// with one long task), or when a second one comes, the process ends at once (see endProcess).
constexpr int kTerminationGraceMs = 5000;
void quitOnTerminationSignals();

// Ends the process at once with code, after flushing the console: nothing is torn down, and no
// destructor or exit-time handler runs while other threads (the worker, the event-server library's
// I/O thread, GStreamer's threads) may still be running and logging.
[[noreturn]] void endProcess(int code);
