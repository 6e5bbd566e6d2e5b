/*
 * Brings the program up in a fixed order and ends it without teardown. runProgram starts the crash
 * handler and GStreamer, then makes the application. It reads the command line, locks the data
 * folder, creates the singleton services and hands them the launch options and their callbacks. It
 * then registers the QML types, moves the live-view controller to a worker thread and loads the
 * main window. SIGTERM and SIGINT travel through two socket pairs: one reaches a GUI-thread
 * notifier that quits the loop, the other a watchdog thread that ends the process if the loop
 * lags. Every exit path ends in endProcess, which flushes the console and calls _exit.
 */
#include "startup.h"

#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/datafolderlock.h"
#include "core/launchoptions.h"
#include "video/cameraspecs.h"
#include "video/lazycameraspecs.h"
#include "video/dewarpfilter.h"
#include "video/dewraparea.h"
#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "gateway/doorslist.h"
#include "gateway/exportfiles.h"
#include "gateway/ffmpegmatcher.h"
#include "gateway/httpdownloader.h"
#include "eslink/eventserver.h"
#include "core/i18n.h"
#include "video/layoutsmanager.h"
#include "gateway/liveposmanager.h"
#include "video/liveviewcontroller.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "gateway/opendoorrequestlist.h"
#include "gateway/posresulttablemodel.h"
#include "gateway/processcontroller.h"
#include "video/producer.h"
#include "video/producersmanager.h"
#include "gateway/recordingsmanager.h"
#include "gateway/recordingspan.h"
#include "gateway/searchpos.h"
#include "gateway/timetable.h"
#include "video/repoconsumers.h"
#include "video/streamviewsmodel.h"
#include "objects/repoobjects.h"
#include "platform/filtermodel/anyof.h"
#include "platform/filtermodel/regexpfilter.h"
#include "platform/filtermodel/sortfilterproxymodel.h"
#include "platform/filtermodel/valuefilter.h"
#include "platform/crashhandler.h"
#include "core/messagehandler.h"
#include "core/privatefiles.h"
#include "core/regularfiles.h"
#include "platform/zmqsrc.h"
#include "core/softassert.h"
#include "gateway/doorresponses.h"
#include "core/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QThread>
#include <QTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlEngine>
#include <QSettings>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include <gst/gst.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

LaunchOptions readLaunchOptions()
{
    LaunchOptions options;
    QString error;
    QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program path, so only the real options reach the parser.
    arguments.removeFirst();
    if (!LaunchOptions::parse(arguments, &options, &error)) {
        std::fprintf(stderr, "selvano: %s\n%s\n", qPrintable(error), qPrintable(LaunchOptions::usage()));
        // endProcess never returns, so options is returned only when parsing succeeded; status 2
        // marks an unusable command line.
        endProcess(2);
    }
    return options;
}

namespace {

// The files QSettings reads by name when made without one (Qt's own dialogs make such): the
// application's and the organisation's, under the user's configuration folder.
QStringList qtOwnSettingsFiles()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QString organisation = QCoreApplication::organizationName();
    // An empty organisation name is replaced by the fallback name, so the listed path can match
    // the file that a nameless QSettings opens.
    if (organisation.isEmpty())
        organisation = QStringLiteral("Unknown Organization");
    // Example: config "/home/u/.config", organisation "Org" and application "selvano" give
    // "/home/u/.config/Org/selvano.conf" and "/home/u/.config/Org.conf".
    return {config + QLatin1Char('/') + organisation + QLatin1Char('/') + QCoreApplication::applicationName() +
                QStringLiteral(".conf"),
            config + QLatin1Char('/') + organisation + QStringLiteral(".conf")};
}

}  // namespace

void holdDataFolder()
{
    // Never destroyed: the lock is held until the process ends (and taken over after it).
    static auto *lock = new DataFolderLock;
    // The folder is passed to take together with settings.ini and Qt's own settings files, and
    // take decides whether this process may use all of them.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString settings = folder + QStringLiteral("/settings.ini");
    // Held lets start-up continue. CannotLock prints the lock's warning and also lets start-up
    // continue. InUse and NotARegularFile fall through to the refusal below.
    switch (lock->take(folder, QStringList(settings) + qtOwnSettingsFiles())) {
    case DataFolderLock::Held:
        return;
    case DataFolderLock::CannotLock:
        std::fprintf(stderr, "selvano: %s\n", qPrintable(lock->warning()));
        return;
    case DataFolderLock::InUse:
    case DataFolderLock::NotARegularFile:
        break;
    }
    // The operator's language, when the settings file can be read.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // The settings file is read only when it is regular or absent. A language value of 1 selects
    // the pt_BR translation, looked up under ":/" with the base name Selvano and the separator
    // "_". Any other value, or a failed load, leaves the refusal in the untranslated text.
    if (isRegularOrAbsent(settings) &&
        QSettings(settings, QSettings::IniFormat).value(QStringLiteral("application/language")).toInt() == 1 &&
        translator->load(QLocale(QStringLiteral("pt_BR")), QStringLiteral("Selvano"), QStringLiteral("_"),
                         QStringLiteral(":/")))
        QCoreApplication::installTranslator(translator);
    // The translator is installed before this call so the refusal window can use it; refuseStart
    // never returns, so reaching this line ends the process with status 3.
    refuseStart(lock->refusal());
}

void refuseStart(const QString &text)
{
    // The reason goes to stderr and is flushed first, so it is recorded even when no window can be
    // shown.
    std::fprintf(stderr, "selvano: %s\n", qPrintable(text));
    std::fflush(stderr);
    auto *engine = new QQmlApplicationEngine;
    // Initial properties are set before load, so the QML root already has message when it is
    // created.
    engine->setInitialProperties({{QStringLiteral("message"), text}});
    engine->load(QUrl(QStringLiteral("qrc:/WinStartRefused.qml")));
    // Only a root object that is a QQuickWindow counts; no root, or a root of another kind, ends
    // the process at once with status 3.
    auto *window = engine->rootObjects().isEmpty() ? nullptr
                                                   : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
    if (window == nullptr)
        endProcess(3);
    // frameSwapped fires on every frame; the dynamic property "told" limits the console line to
    // the first frame.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [window] {
        // Once, for whoever watches the console (and the tests) to know it is on screen.
        if (!window->property("told").toBool()) {
            window->setProperty("told", true);
            std::fprintf(stdout, "selvano: the window saying why is shown\n");
            std::fflush(stdout);
        }
    });
    // Signal handling is set up here as well, because a refusal happens before runProgram installs
    // it; SIGTERM or SIGINT then ends exec, and with it the process.
    quitOnTerminationSignals();
    QGuiApplication::exec();
    // Whether the window was closed or a signal quit the loop, the status is 3, never exec's own
    // return value.
    endProcess(3);
}

void applyLaunchOptions(const LaunchOptions &options)
{
    // Only values actually given enter the preset: an empty host or user, a port of 0 or less, or
    // no password flag leave that key out.
    QVariantMap preset;
    if (!options.host.isEmpty())
        preset.insert(QStringLiteral("host"), options.host);
    if (options.port > 0)
        preset.insert(QStringLiteral("port"), QString::number(options.port));
    if (!options.user.isEmpty())
        preset.insert(QStringLiteral("username"), options.user);
    // hasPassword decides, not emptiness, so an explicitly empty password is still passed on.
    if (options.hasPassword)
        preset.insert(QStringLiteral("password"), options.password);
    // AppState and DoorsList must already exist, which is why runProgram calls this after
    // createSingletons.
    AppState::instance()->setLoginPreset(preset);
    if (!options.doorService.isEmpty())
        DoorsList::instance()->setBaseUrl(options.doorService);
}

void createSingletons()
{
    // Each service may use those created before it, so a new service belongs after the ones it
    // relies on.
    Utils::create();
    I18n::create();
    AppState::create();
    AppSettings::create();
    LiveViewController::create();
    RepoObjects::create();
    RepoConsumers::create();
    EventServer::create();
    ProducersManager::create();
    RecordingsManager::create();
    PosResultTableModel::create();
    LocalDatabase::create();
    LivePosManager::create();
    LayoutsManager::create();
    OpenDoorRequestList::create();
    DoorsList::create();
    // installDoorHandling calls EventServer::instance() immediately, so it must follow
    // EventServer::create.
    installDoorHandling();
    installStoreLiveState();
    makeSettingsFilesPrivate();
}

void makeSettingsFilesPrivate()
{
    Utils *utils = Utils::instance();
    // Without Utils the soft assertion reports and returns, and both files keep whatever mode they
    // have.
    SOFT_ASSERT_OR_RETURN_VOID(utils != nullptr);
    // Made before any writer: QSettings keeps the mode of a file it replaces.
    makePrivateFile(utils->appDataDir() + QStringLiteral("/settings.ini"));
    // A QSettings made without a name resolves to the application's default settings file, so this
    // protects the same file that later nameless QSettings objects write.
    makePrivateFile(QSettings().fileName());
}

namespace {

LiveView liveViewOf(const Consumer &consumer)
{
    LiveView view;
    view.streamId = consumer.objectId();
    view.name = consumer.name();
    view.profile = consumer.profile();
    view.active = consumer.isActive();
    // Read without making the view's specs object (a view has its values either way).
    const FisheyeValues fs = consumer.fisheyeValues();
    // hasSpecs is set to true because fisheyeValues yields roll, tilt, pan and fov whether or not
    // a specs object exists.
    view.hasSpecs = true;
    view.roll = fs.roll;
    view.tilt = fs.tilt;
    view.pan = fs.pan;
    view.fov = fs.fov;
    return view;
}

} // namespace

void installStoreLiveState()
{
    // Each callback looks up its service when the store calls it, not when it is installed, so it
    // reads the state at the moment of the save.
    LiveState state;
    // An unregistered stream gives nullopt; otherwise the lens is the centre, radius and field of
    // view of the producer's camera.
    state.lens = [](const QString &streamId) -> std::optional<LiveLens> {
        ProducersManager *producers = ProducersManager::instance();
        SOFT_ASSERT_OR_RETURN(producers != nullptr, std::nullopt);
        // Only read: the thousands of streams saved need neither a specs object nor connections.
        const std::shared_ptr<Producer> producer = producers->registeredProducer(streamId);
        if (producer == nullptr)
            return std::nullopt;
        const LazyCameraSpecs &cs = producer->camera();
        return LiveLens{cs.centerX(), cs.centerY(), cs.radius(), cs.fov()};
    };
    state.views = [] {
        QList<LiveView> views;
        RepoConsumers *repo = RepoConsumers::instance();
        SOFT_ASSERT_OR_RETURN(repo != nullptr, views);
        // Null entries are skipped, so the returned list may be shorter than the repository's.
        for (const std::shared_ptr<Consumer> &consumer : repo->consumers()) {
            if (consumer != nullptr)
                views.append(liveViewOf(*consumer));
        }
        return views;
    };
    state.view = [](const QString &streamId, const QString &name) -> std::optional<LiveView> {
        RepoConsumers *repo = RepoConsumers::instance();
        SOFT_ASSERT_OR_RETURN(repo != nullptr, std::nullopt);
        // A view is looked up by both stream id and name; a miss gives nullopt.
        const std::shared_ptr<Consumer> consumer = repo->consumer(streamId, name);
        if (consumer == nullptr)
            return std::nullopt;
        return liveViewOf(*consumer);
    };
    state.layoutCells = [] {
        QList<LiveLayoutCell> cells;
        LayoutsManager *layouts = LayoutsManager::instance();
        SOFT_ASSERT_OR_RETURN(layouts != nullptr, cells);
        // Null cells are skipped. Each remaining cell is copied into a LiveLayoutCell in this
        // order: name, serial, view name, rows, columns, row span, column span.
        for (const std::shared_ptr<LayoutCell> &cell : layouts->cells()) {
            if (cell != nullptr)
                cells.append({cell->name, cell->serial, cell->viewName, cell->numRows, cell->numCols,
                              cell->rowspan, cell->colspan});
        }
        return cells;
    };
    // The state is moved into the store, which then holds the callbacks.
    LocalDatabase::setLiveState(std::move(state));
}

void installDoorHandling()
{
    // The handler turns the event's fields into a gateway name and a door id, then passes them
    // with the class name to DoorResponses::handle.
    EventServer::instance()->setDoorEventHandler(
        [](const QString &className, const dravik::es::NameValueMap &fields) {
            // The fields are read in ascending name order; a missing "id" reads as -1.
            int doorId = -1;
            QString gateway;
            // A field other than "gateway" or "id" is ignored; when "gateway" is missing, gateway
            // stays a null QString.
            for (const std::string &name : fields.names()) {
                if (name == "gateway")
                    gateway = QString::fromUtf8(fields.value(name).toString().c_str());
                else if (name == "id")
                    doorId = fields.value(name).toInt();
            }
            DoorResponses::handle(className, gateway, doorId);
        });
}

namespace {
// Every type and singleton in registerQmlModule is registered under the module "selvano" 1.0, so
// QML reaches them with "import selvano 1.0".
constexpr const char *kUri = "selvano";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

// Wraps qmlRegisterSingletonType so each service names only its type, QML name and provider
// function; the engine calls the provider when QML first uses that singleton.
template <class T>
void registerSingleton(const char *name, QObject *(*provider)(QQmlEngine *, QJSEngine *))
{
    qmlRegisterSingletonType<T>(kUri, kMajor, kMinor, name, provider);
}
} // namespace

void registerQmlModule()
{
    // Instantiable types, in this order: Object, Consumer, Producer, TimeTable, ProcessController,
    // HttpDownloader, FFmpegMatcher, DewrapArea, CameraSpecs, FisheyeSpecs, SearchPos, DewarpFilter,
    // then the span of recorded minutes and the export's files, RecordingSpan and ExportFiles, and
    // the views of one stream, StreamViewsModel (each registered here by the change that adds it), e.g.
    //     qmlRegisterType<Object>(kUri, kMajor, kMinor, "Object");
    qmlRegisterType<Object>(kUri, kMajor, kMinor, "Object");
    qmlRegisterType<Consumer>(kUri, kMajor, kMinor, "Consumer");
    qmlRegisterType<Producer>(kUri, kMajor, kMinor, "Producer");
    qmlRegisterType<TimeTable>(kUri, kMajor, kMinor, "TimeTable");
    qmlRegisterType<ProcessController>(kUri, kMajor, kMinor, "ProcessController");
    qmlRegisterType<HttpDownloader>(kUri, kMajor, kMinor, "HttpDownloader");
    qmlRegisterType<FFmpegMatcher>(kUri, kMajor, kMinor, "FFmpegMatcher");
    qmlRegisterType<DewrapArea>(kUri, kMajor, kMinor, "DewrapArea");
    qmlRegisterType<CameraSpecs>(kUri, kMajor, kMinor, "CameraSpecs");
    qmlRegisterType<FisheyeSpecs>(kUri, kMajor, kMinor, "FisheyeSpecs");
    qmlRegisterType<SearchPos>(kUri, kMajor, kMinor, "SearchPos");
    qmlRegisterType<DewarpFilter>(kUri, kMajor, kMinor, "DewarpFilter");
    qmlRegisterType<RecordingSpan>(kUri, kMajor, kMinor, "RecordingSpan");
    qmlRegisterType<ExportFiles>(kUri, kMajor, kMinor, "ExportFiles");
    qmlRegisterType<StreamViewsModel>(kUri, kMajor, kMinor, "StreamViewsModel");

    // The singletons follow the creatable types, each exposed through its own provider function.
    registerSingleton<I18n>("I18n", &I18n::provideI18n);
    registerSingleton<Utils>("Utils", &Utils::provideUtils);
    registerSingleton<AppState>("AppState", &AppState::provideAppState);
    registerSingleton<AppSettings>("AppSettings", &AppSettings::provideAppSettings);
    registerSingleton<ProducersManager>("ProducersManager", &ProducersManager::provideProducersManager);
    registerSingleton<RepoObjects>("RepoObjects", &RepoObjects::provideRepoObjects);
    registerSingleton<RepoConsumers>("RepoConsumers", &RepoConsumers::provideRepoConsumers);
    registerSingleton<EventServer>("EventServer", &EventServer::provideEventServer);
    registerSingleton<RecordingsManager>("RecordingsManager", &RecordingsManager::provideRecordingsManager);
    registerSingleton<PosResultTableModel>("PosResultTableModel", &PosResultTableModel::providePosResultTableModel);
    registerSingleton<LocalDatabase>("LocalDatabase", &LocalDatabase::provideLocalDatabase);
    registerSingleton<LivePosManager>("LivePosManager", &LivePosManager::provideLivePosManager);
    registerSingleton<LayoutsManager>("LayoutsManager", &LayoutsManager::provideLayoutsManager);
    registerSingleton<OpenDoorRequestList>("OpenDoorRequestList", &OpenDoorRequestList::provideOpenDoorRequestList);
    registerSingleton<DoorsList>("DoorsList", &DoorsList::provideDoorsList);
}

void logStartupProblems()
{
    // A missing store or a healthy one logs nothing; otherwise the store's own log line is written
    // unquoted through the installed message handler.
    LocalDatabase *store = LocalDatabase::instance();
    if (store && store->storeProblem() != LocalDatabase::StoreHealthy)
        qWarning().noquote() << store->storeProblemLogLine();
}

void registerFilterModelKit()
{
    // Our own stand-in for the filter-model kit the pages import ("SortFilterProxyModel" 0.2).
    constexpr const char *uri = "SortFilterProxyModel";
    // Version 0.2 matches the import the pages use. Filter is registered as uncreatable, so QML
    // can name the base type but cannot instantiate it.
    qmlRegisterType<filtermodel::SortFilterProxyModel>(uri, 0, 2, "SortFilterProxyModel");
    qmlRegisterUncreatableType<filtermodel::Filter>(uri, 0, 2, "Filter", QStringLiteral("Filter is abstract"));
    qmlRegisterType<filtermodel::ValueFilter>(uri, 0, 2, "ValueFilter");
    qmlRegisterType<filtermodel::AnyOf>(uri, 0, 2, "AnyOf");
    qmlRegisterType<filtermodel::RegExpFilter>(uri, 0, 2, "RegExpFilter");
}

QUrl mainQmlUrl()
{
    // A non-empty SELVANO_MAIN_QML takes precedence; fromUserInput also accepts a plain path such
    // as /tmp/main.qml and turns it into a file URL.
    const QByteArray overridden = qgetenv("SELVANO_MAIN_QML");
    if (!overridden.isEmpty())
        return QUrl::fromUserInput(QString::fromLocal8Bit(overridden));
    return QUrl(QStringLiteral("qrc:/main.qml"));
}

void onObjectCreated(QObject *obj, const QUrl &objUrl)
{
    qDebug() << "objectCreated(obj:" << obj << ", objUrl:" << objUrl << ")";
    // A null object for the main URL means the root could not be made, and exit(-1) makes exec
    // return -1. The comparison calls mainQmlUrl again, so it uses the same environment variable
    // as the load.
    if (!obj && objUrl == mainQmlUrl())
        QCoreApplication::exit(-1);

    auto *window = qobject_cast<QQuickWindow *>(obj);
    // The same URL check applies here, so objects created from other files never end the loop.
    if (obj && !window && objUrl == mainQmlUrl()) {
        // A root object that is no window (an Item, a QtObject) shows nothing and offers no way
        // to quit: end as for a root that could not be made.
        qCritical().noquote() << QStringLiteral("The main QML file %1 made a %2, not a window; exiting")
                                     .arg(objUrl.toDisplayString(QUrl::PreferLocalFile),
                                          QString::fromLatin1(obj->metaObject()->className()));
        QCoreApplication::exit(-1);
        return;
    }
    SOFT_ASSERT_OR_RETURN_VOID(window != nullptr);
    // The software back end never reports an initialised scene graph; the doors still load.
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software")) {
        logOpenGlInfo(window);
        return;
    }
    // The window exists before its scene graph, so the logging waits for sceneGraphInitialized.
    // DirectConnection runs logOpenGlInfo on the thread that emits the signal, which may be the
    // scene graph's render thread.
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, window, [window] { logOpenGlInfo(window); },
        Qt::DirectConnection);
}

static QString glString(QOpenGLFunctions *f, GLenum name)
{
    // glGetString returns null on error or without a current context; that case yields an empty
    // string.
    const GLubyte *text = f->glGetString(name);
    return text ? QString::fromLatin1(reinterpret_cast<const char *>(text)) : QString();
}

void logOpenGlInfo(QQuickWindow *window)
{
    // A null window, or a window without an OpenGL context as the software back end gives, leads
    // to the "none" message.
    QOpenGLContext *context = window ? window->openglContext() : nullptr;
    QOpenGLFunctions *f = context ? context->functions() : nullptr;
    if (f) {
        const QString vendor = glString(f, GL_VENDOR);
        const QString renderer = glString(f, GL_RENDERER);
        const QString version = glString(f, GL_VERSION);
        qInfo() << "OpenGL info";
        qInfo() << "  vendor   : " << vendor;
        qInfo() << "  renderer : " << renderer;
        qInfo() << "  version  : " << version;
    } else {
        qInfo() << "OpenGL info: none, the scene graph renders without OpenGL";
    }
    // Both branches end by scheduling the door load, so the doors load once the window is ready,
    // whatever the renderer.
    DoorsList *doors = DoorsList::instance();
    SOFT_ASSERT_OR_RETURN_VOID(doors != nullptr);
    doors->scheduleLoad();
}

namespace {
int g_signalPipe[2] = {-1, -1};    // signal handler -> the GUI thread's notifier
int g_watchdogPipe[2] = {-1, -1};  // signal handler -> the termination watchdog

// The handler only calls write, which is async-signal-safe, and sends one byte into each pipe per
// signal. The write ends are non-blocking, so a full buffer drops the byte instead of stalling the
// handler.
void onTerminationSignal(int)
{
    const char byte = 1;
    ssize_t n = write(g_signalPipe[1], &byte, 1);
    n = write(g_watchdogPipe[1], &byte, 1);
    (void)n;
}

// The GUI thread ends the event loop between two of its tasks; one long task (a large import, a
// page made for thousands of rows) would keep a termination request waiting for as long as it
// runs. This thread gives the loop a grace period after the first request, and ends the process
// itself when the loop has not ended by then or when a second request comes.
void watchTermination()
{
    char byte;
    // Blocks until the first request arrives. An interrupted read is retried; any other failure
    // ends this thread, leaving only the GUI thread's quit.
    while (read(g_watchdogPipe[0], &byte, 1) != 1) {
        if (errno != EINTR)
            return;
    }
    // After the first byte, poll waits kTerminationGraceMs for a second one. With 5000 ms, a
    // second Ctrl+C two seconds later ends the process at once, and so do five seconds of silence.
    // When the loop ends in time, runProgram's endProcess ends the process while this thread is
    // still waiting.
    pollfd again{g_watchdogPipe[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&again, 1, kTerminationGraceMs);
    } while (ready < 0 && errno == EINTR);
    qWarning().noquote() << (ready > 0 ? QStringLiteral("Termination requested again: the program ends at once")
                                       : QStringLiteral("The program did not end within %1 ms of the termination "
                                                        "request: it ends at once")
                                             .arg(kTerminationGraceMs));
    // Both cases end with status 0, the same as a normal Quit.
    endProcess(0);
}
} // namespace

void quitOnTerminationSignals()
{
    // Without this socket pair nothing is installed, so SIGTERM and SIGINT keep their default
    // action of killing the process.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        qWarning() << "Termination signals keep their default action: no socket pair";
        return;
    }
    // Only the write ends are made non-blocking, so the handler never waits; the read ends stay
    // blocking for the notifier and the watchdog.
    fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_watchdogPipe) == 0) {
        fcntl(g_watchdogPipe[1], F_SETFL, O_NONBLOCK);
        // The watchdog is detached: it runs until it ends the process or its read fails.
        std::thread(watchTermination).detach();
    } else {
        qWarning() << "Termination signals are not watched: no socket pair";
    }
    // The notifier is parented to the application and fires on the GUI thread, where
    // QCoreApplication::quit ends exec. Each activation reads one byte, which is one signal.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte;
        const ssize_t n = read(g_signalPipe[0], &byte, 1);
        (void)n;
        qInfo() << "Termination requested";
        QCoreApplication::quit();
    });

    // The handlers are installed last, once the notifier exists. SA_RESTART makes system calls
    // interrupted elsewhere resume instead of failing with EINTR.
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void endProcess(int code)
{
    // The console is flushed by hand because _exit skips exit-time flushing, destructors and
    // atexit handlers.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

void runProgram(int argc, char **argv, const std::function<void()> &afterLoad)
{
    // The crash handler is installed before anything else runs, given the current directory.
    installCrashHandler(QDir::currentPath());
    qDebug() << "RELEASE_BUILD";

    // gst_init consumes GStreamer's own options from argc and argv before the application object
    // sees them.
    gst_init(&argc, &argv);
    qDebug() << "gst initialized";
    // A failed registration only warns, and start-up goes on without the zmqsrc element.
    if (!selvanoRegisterZmqSrc())
        qWarning() << "Unable to register the zmqsrc element";

    // These attributes take effect only when set before the QGuiApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);

    // The application is allocated on the heap and never deleted; endProcess ends the process
    // without destroying it.
    auto *app = new QGuiApplication(argc, argv);
    qDebug() << "Created app";
    // The command line is read before the data folder is held, so a bad option ends with status 2
    // without touching the folder.
    const LaunchOptions options = readLaunchOptions();
    // Before anything reads or writes the data folder: the store, the settings, the log.
    holdDataFolder();

    qDebug() << "Start initializing singletons";
    createSingletons();
    qDebug() << "initialized singletons";
    // Applied after createSingletons because the options reach AppState and DoorsList.
    applyLaunchOptions(options);

    // Messages logged while the services were created reached only the console; logStartupProblems
    // repeats the store's problem once the handler is in place.
    installMessageHandler();
    qInfo() << "Starting application";
    logStartupProblems();

    registerQmlModule();
    registerFilterModelKit();

    // The controller records its thread and is moved to it before the thread starts, so its queued
    // calls run on the worker from the start.
    auto *worker = new QThread;
    LiveViewController *controller = LiveViewController::instance();
    controller->setThread(worker);
    controller->moveToThread(worker);
    worker->start(QThread::InheritPriority);

    auto *engine = new QQmlApplicationEngine;
    // isDebug is false, matching the RELEASE_BUILD line above.
    engine->rootContext()->setContextProperty(QStringLiteral("isDebug"), false);

    const QUrl url = mainQmlUrl();
    qDebug() << "Connecting objectCreated";
    // Queued, so onObjectCreated runs from within exec; QCoreApplication::exit has an effect only
    // once the loop is running, which makes exit(-1) end it.
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, app, &onObjectCreated, Qt::QueuedConnection);
    // Installed before load, so a signal during a long load is already caught; the watchdog can
    // then end the process after the grace period even before exec starts.
    quitOnTerminationSignals();
    engine->load(url);
    if (afterLoad)
        QTimer::singleShot(0, app, afterLoad);

    // The loop's code is the process's: -1 when the main window could not be made, 0 after Quit.
    // Nothing else is torn down: the worker thread, the event-server link and the pipelines may
    // still be running.
    const int code = QGuiApplication::exec();
    // A preview player or an encoder started by the pages ends with the program.
    ProcessController::endAllPrograms();
    endProcess(code);
}
