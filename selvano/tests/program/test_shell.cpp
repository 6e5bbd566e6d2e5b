// The shell as an operator meets it: the program's own main window from its resources, driven by
// keys and clicks on its windows, signing in to the fake event server program on loopback.
// Screenshots for a reviewer go to the build folder's screenshots/.
//
// Each test is its own process under ctest (the singletons and the login state live per process).
#include "program/windowdriver.h"
#include "core/appstate.h"
#include "eslink/eventserver.h"
#include "objects/repoobjects.h"
#include "fakeesprocess.h"
#include "messagecapture.h"
#include "refusingport.h"
#include "startup.h"
#include "waituntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QtMath>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <deque>
#include <memory>

namespace {

using windowdriver::click;
using windowdriver::saveScreenshot;
using windowdriver::typeInto;

constexpr int kWaitMs = 20000;

// A loopback port where connections are refused; it stays bound (never listening) until the test
// process ends, so that no other test can take it meanwhile.
int refusedPort()
{
    static std::deque<RefusingPort> held;
    held.emplace_back();
    return held.back().port();
}

QObject *findObject(QQuickWindow *window, const char *name)
{
    if (QObject *found = window->findChild<QObject *>(QString::fromLatin1(name)))
        return found;
    return window->contentItem()->findChild<QObject *>(QString::fromLatin1(name));
}

QQuickItem *findItem(QQuickWindow *window, const char *name)
{
    return qobject_cast<QQuickItem *>(findObject(window, name));
}

QString textOf(QObject *obj)
{
    return obj ? obj->property("text").toString() : QStringLiteral("<missing>");
}


// The items shown in the window, popups included (their items live in the window's overlay).
QList<QQuickItem *> visibleItems(QQuickItem *root)
{
    QList<QQuickItem *> items;
    if (!root->isVisible())
        return items;
    items << root;
    for (QQuickItem *child : root->childItems())
        items << visibleItems(child);
    return items;
}

// Texts that do not fit show elided; none of the window's texts may be.
QStringList truncatedTexts(QQuickWindow *window)
{
    QStringList cut;
    for (QQuickItem *item : visibleItems(window->contentItem()))
        if (item->property("truncated").toBool())
            cut << item->property("text").toString();
    return cut;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// The windows a property of the X window lists (empty when it has none).
QList<xcb_window_t> windowsIn(xcb_connection_t *connection, xcb_window_t window, const char *property)
{
    QList<xcb_window_t> windows;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom(connection, property), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    if (reply != nullptr && reply->format == 32) {
        const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            windows << ids[i];
    }
    std::free(reply);
    return windows;
}

// Whether the window is a top-level window on the X server, as a desktop sees it: a window the
// window manager manages (one of its clients), or a child of the root window where there is no
// window manager; a window inside another one is neither.
bool isTopLevelOnTheServer(QWindow *window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool topLevel = false;
    if (!xcb_connection_has_error(connection)) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
        if (tree != nullptr) {
            if (!windowsIn(connection, tree->root, "_NET_SUPPORTING_WM_CHECK").isEmpty())
                topLevel = windowsIn(connection, tree->root, "_NET_CLIENT_LIST").contains(id);
            else
                topLevel = tree->parent == tree->root;
        }
        std::free(tree);
    }
    xcb_disconnect(connection);
    return topLevel;
}

// The window's own size on the X server (inside any frame of a window manager); empty when unknown.
QSize sizeOnTheServer(QWindow *window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QSize size;
    if (!xcb_connection_has_error(connection)) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id),
                                                                    nullptr);
        if (geometry != nullptr)
            size = QSize(geometry->width, geometry->height);
        std::free(geometry);
    }
    xcb_disconnect(connection);
    return size;
}

// How far apart two colours are: the sum of their channels' differences.
int colourDistance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// What the screen shows of the window, taken from the X server: what the operator sees, where the
// window's own picture (QQuickWindow::grabWindow) is what the scene would draw.
QImage shownOnScreen(QWindow *window)
{
    return window->screen()->grabWindow(window->winId()).toImage();
}

class Shell : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool once = [] {
            createSingletons();
            registerQmlModule();
            registerFilterModelKit();
            return true;
        }();
        (void)once;
    }

    void SetUp() override
    {
        m_capture = std::make_unique<MessageCapture>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        ASSERT_NO_FATAL_FAILURE(windowdriver::openProgram(*m_engine, m_main, m_login));
        m_login->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_login));
        m_loginMessage = findObject(m_login, "loginMessage");
        ASSERT_NE(m_loginMessage, nullptr);
        // The tests run without a secret store: once it has answered, the window has its final
        // height (it says that nothing can be remembered) and a list opened in it stays open.
        ASSERT_TRUE(fakes::waitUntil([] { return AppState::instance()->secretStoreMissing(); }, kWaitMs));
        windowdriver::settle(m_login);
    }

    void TearDown() override
    {
        m_engine.reset();
        m_capture.reset();
    }

    QQuickItem *login(const char *name) { return findItem(m_login, name); }

    // Chooses the language with keys in the box's open list: each key once the list shows the
    // previous one taken.
    void chooseLanguage(int index)
    {
        QQuickItem *box = login("languageBox");
        ASSERT_NE(box, nullptr);
        auto *popup = box->property("popup").value<QObject *>();
        ASSERT_NE(popup, nullptr);
        ASSERT_NO_FATAL_FAILURE(windowdriver::openComboList(box, kWaitMs));
        auto highlighted = [box] { return box->property("highlightedIndex").toInt(); };
        while (highlighted() != index) {
            const int from = highlighted();
            const int to = from + (index > from ? 1 : -1);
            QTest::keyClick(m_login, index > from ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_TRUE(fakes::waitUntil([&] { return highlighted() == to; }, kWaitMs))
                << "highlighted " << highlighted() << " after a key from " << from;
        }
        windowdriver::settle(m_login);
        QTest::keyClick(m_login, Qt::Key_Return);
        ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("visible").toBool(); }, kWaitMs));
        ASSERT_EQ(box->property("currentIndex").toInt(), index);
    }

    void fillForm(const QString &host, const QString &port, const QString &user, const QString &password)
    {
        typeInto(login("hostField"), host);
        typeInto(login("portField"), port);
        typeInto(login("userField"), user);
        typeInto(login("passwordField"), password);
    }

    // Waits for the login window's message popup; closes it with its button afterwards.
    ::testing::AssertionResult waitForMessage()
    {
        if (fakes::waitUntil([&] { return m_loginMessage->property("opened").toBool(); }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no message; log:\n" << qPrintable(m_capture->messages().join('\n'));
    }
    QString loginMessage() const { return m_loginMessage->property("text").toString(); }
    void closeMessage()
    {
        auto *content = m_loginMessage->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        click(content->findChild<QQuickItem *>(QStringLiteral("messageClose")));
        ASSERT_TRUE(fakes::waitUntil([&] { return !m_loginMessage->property("visible").toBool(); }, kWaitMs));
    }

    bool formEnabled()
    {
        for (const char *name : {"languageBox", "hostField", "portField", "userField", "passwordField",
                                 "rememberBox", "exitButton", "loginButton"})
            if (!login(name)->isEnabled())
                return false;
        return true;
    }

    ::testing::AssertionResult waitForSignIn()
    {
        if (fakes::waitUntil([&] { return !m_login->isVisible() && AppState::instance()->loggedIn(); }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not signed in; message \"" << qPrintable(loginMessage())
                                             << "\"; log:\n" << qPrintable(m_capture->messages().join('\n'));
    }

    void signIn(const FakeEsProcess &server)
    {
        fillForm(QStringLiteral("127.0.0.1"), QString::number(server.port()), QStringLiteral("operator"),
                 QStringLiteral("operator-secret"));
        QTest::keyClick(m_login, Qt::Key_Return);
        ASSERT_TRUE(waitForSignIn());
    }

    // Opens a menu of the menu bar and clicks one of its entries once it shows.
    void chooseMenuEntry(const char *menuName, const char *entryName)
    {
        QObject *menu = findObject(m_main, menuName);
        ASSERT_NE(menu, nullptr) << menuName;
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseFromMenuBar(m_main, QString::fromLatin1(menuName),
                                                                QString::fromLatin1(entryName), kWaitMs));
        ASSERT_TRUE(fakes::waitUntil([&] { return !menu->property("visible").toBool(); }, kWaitMs)) << menuName;
    }

    QQuickItem *messageLabel(QObject *popup)
    {
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        return content ? content->findChild<QQuickItem *>(QStringLiteral("messageText")) : nullptr;
    }

    std::unique_ptr<MessageCapture> m_capture;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_main = nullptr;
    QQuickWindow *m_login = nullptr;
    QObject *m_loginMessage = nullptr;
};

struct LanguageTexts
{
    int index;
    const char *code;
    // The login window.
    const char *title, *language, *host, *port, *username, *password, *remember, *exit, *login, *required;
    // The main window: menus, their entries, then the tabs of both panels.
    const char *application, *liveView, *seachForPos, *doorsView, *saveSettings, *quit;
    const char *view, *leftPanel, *expandAll, *colspanAll, *help, *about;
    const char *hierarchical, *layouts, *tabLiveView, *tabSearchPos, *tabDoorsView;
};

void PrintTo(const LanguageTexts &texts, std::ostream *os)
{
    *os << texts.code;
}

const LanguageTexts kLanguages[] = {
    {0, "en", "Login", "Language", "Host", "Port", "Username", "Password", "Remember credentials", "Exit", "Login",
     "All fields are required!",
     "Application", "Live view", "Seach for pos", "Doors view", "Save settings", "Quit",
     "View", "Left panel", "Expand all", "Colspan all", "Help", "About",
     "Hierarchical", "Layouts", "Live view", "Search for pos", "Doors view"},
    // "Save settings", "Expand all" and "Colspan all" stay English.
    {1, "pt_BR", "Entrar", "Idioma", "Servidor", "Porta", "Usuário", "Senha", "Lembrar credenciais", "Sair", "Entrar",
     "Todos os campos são obrigatórios!",
     "Aplicação", "Visualização ao vivo", "Pesquisar PDV", "Portas", "Save settings", "Sair",
     "Exibir", "Painel esquerdo", "Expand all", "Colspan all", "Ajuda", "Sobre",
     "Hierárquico", "Leiautes", "Visualização ao vivo", "Pesquisar PDV", "Portas"},
};

} // namespace

// At start the operator sees the main window, maximised and with its menus and empty panels, with
// the login window over it: a window of its own, modal and transient for the main window.
TEST_F(Shell, AtStartTheLoginWindowIsOverTheMaximisedMainWindow)
{
    EXPECT_TRUE(m_login->isVisible());
    EXPECT_TRUE(m_login->isActive());
    EXPECT_TRUE(isTopLevelOnTheServer(m_login));
    EXPECT_EQ(m_login->transientParent(), m_main);
    EXPECT_EQ(m_login->modality(), Qt::ApplicationModal);
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_EQ(m_main->visibility(), QWindow::Maximized);
    EXPECT_NE(m_main->findChild<QObject *>(QStringLiteral("menuApplication")), nullptr);
    QQuickItem *left = findItem(m_main, "panelLeft");
    QQuickItem *right = findItem(m_main, "panelRight");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(left->isVisible());
    EXPECT_TRUE(right->isVisible());
    for (QQuickItem *item : windowdriver::itemsOfType(m_main->contentItem(), ""))
        EXPECT_FALSE(item->objectName().startsWith(QLatin1String("treeRow_"))) << qPrintable(item->objectName());
}

TEST_F(Shell, LoginWindowShowsItsTextsInBothLanguagesAndRequiresEveryField)
{
    EXPECT_TRUE(login("loginButton")->hasActiveFocus());
    for (const LanguageTexts &lang : kLanguages) {
        SCOPED_TRACE(lang.code);
        chooseLanguage(lang.index);
        EXPECT_EQ(m_login->title(), QString::fromUtf8(lang.title));
        QStringList shown;
        for (QQuickItem *item : visibleItems(m_login->contentItem()))
            if (item->inherits("QQuickLabel"))
                shown << item->property("text").toString();
        for (const char *label : {lang.language, lang.host, lang.port, lang.username, lang.password})
            EXPECT_TRUE(shown.contains(QString::fromUtf8(label))) << label << " not in " << qPrintable(shown.join('|'));
        EXPECT_EQ(textOf(login("rememberBox")), QString::fromUtf8(lang.remember));
        EXPECT_TRUE(login("rememberBox")->property("checked").toBool());
        EXPECT_EQ(textOf(login("exitButton")), QString::fromUtf8(lang.exit));
        EXPECT_EQ(textOf(login("loginButton")), QString::fromUtf8(lang.login));
        EXPECT_EQ(truncatedTexts(m_login), QStringList());
        saveScreenshot(m_login, QStringLiteral("login-%1.png").arg(QLatin1String(lang.code)));

        // Each field left empty in turn; Return in the password field starts the login.
        const struct {
            const char *host, *port, *user, *password;
        } forms[] = {
            {"127.0.0.1", "", "operator", "operator-secret"},
            {"", "45001", "operator", "operator-secret"},
            {"127.0.0.1", "45001", "", "operator-secret"},
            {"127.0.0.1", "45001", "operator", ""},
        };
        for (const auto &form : forms) {
            fillForm(QString::fromLatin1(form.host), QString::fromLatin1(form.port), QString::fromLatin1(form.user),
                     QString::fromLatin1(form.password));
            click(login("passwordField"));
            QTest::keyClick(m_login, Qt::Key_Return);
            ASSERT_TRUE(waitForMessage());
            EXPECT_EQ(loginMessage(), QString::fromUtf8(lang.required)) << form.host << form.port << form.user;
            if (*form.port == '\0' && lang.index == 0)
                saveScreenshot(m_login, QStringLiteral("login-required-%1.png").arg(QLatin1String(lang.code)));
            closeMessage();
            EXPECT_TRUE(formEnabled());
            EXPECT_FALSE(AppState::instance()->loggedIn());
        }
    }
    EXPECT_TRUE(m_capture->matching(QStringLiteral("Connected to ES")).isEmpty());
}

TEST_F(Shell, PortFieldTakesDigitsOnlyAndFieldsReachTheLoginStateTrimmed)
{
    fillForm(QStringLiteral("  es.example  "), QStringLiteral("4a5-0 1"), QStringLiteral(" operator "),
             QStringLiteral(" pass word "));
    EXPECT_EQ(textOf(login("portField")), "4501");
    AppState *state = AppState::instance();
    EXPECT_EQ(state->host(), "es.example");
    EXPECT_EQ(state->port(), 4501);
    EXPECT_EQ(state->username(), "operator");
    EXPECT_EQ(state->password(), " pass word ");
}

TEST_F(Shell, ExitClosesTheLoginWindowAndQuitsWithoutStartingALogin)
{
    QSignalSpy quit(m_engine.get(), &QQmlEngine::quit);
    fillForm(QStringLiteral("127.0.0.1"), QString::number(refusedPort()), QStringLiteral("operator"),
             QStringLiteral("operator-secret"));

    // Return while "Exit" has the focus (reached from the password field by Tab) exits; it must not
    // reach the form, where Return starts the login.
    QTest::keyClick(m_login, Qt::Key_Tab);
    QTest::keyClick(m_login, Qt::Key_Tab);
    ASSERT_TRUE(login("exitButton")->hasActiveFocus());
    QTest::keyClick(m_login, Qt::Key_Return);
    ASSERT_TRUE(fakes::waitUntil([&] { return quit.count() == 1; }, kWaitMs));
    EXPECT_FALSE(m_login->isVisible());
    EXPECT_FALSE(m_loginMessage->property("opened").toBool()) << qPrintable(loginMessage());
    EXPECT_TRUE(formEnabled());

    // The mouse on "Exit" does the same.
    m_login->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_login));
    click(login("exitButton"));
    ASSERT_TRUE(fakes::waitUntil([&] { return quit.count() == 2; }, kWaitMs));
    EXPECT_FALSE(m_login->isVisible());
    EXPECT_EQ(m_capture->matching(QStringLiteral("WinLogin::hide")).size(), 2);
    EXPECT_TRUE(m_capture->matching(QStringLiteral("Connected to ES")).isEmpty());
}
class ShellSignIn : public Shell, public ::testing::WithParamInterface<LanguageTexts>
{
};

TEST_P(ShellSignIn, ClosesTheLoginWindowAndShowsTheMainWindowInTheChosenLanguage)
{
    const LanguageTexts &lang = GetParam();
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    chooseLanguage(lang.index);
    signIn(server);
    EXPECT_EQ(m_capture->matching(QStringLiteral("Connected to ES, going to login")).size(), 1);
    EXPECT_FALSE(m_loginMessage->property("opened").toBool()) << qPrintable(loginMessage());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main));

    // The form is remembered, the password is not: the settings file is plain text.
    QFile settings(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/settings.ini");
    QByteArray stored;
    ASSERT_TRUE(fakes::waitUntil([&] {
        stored = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        settings.close();
        return stored.contains("username=operator");
    }, kWaitMs)) << stored.constData();
    EXPECT_TRUE(stored.contains(QByteArray("language=") + QByteArray::number(lang.index))) << stored.constData();
    EXPECT_TRUE(stored.contains("host=127.0.0.1")) << stored.constData();
    EXPECT_FALSE(stored.contains("operator-secret")) << stored.constData();
    EXPECT_FALSE(stored.contains("password")) << stored.constData();

    const struct {
        const char *object, *property, *text;
    } texts[] = {
        {"menuApplication", "title", lang.application}, {"menuItemLiveView", "text", lang.liveView},
        {"menuItemSearchPos", "text", lang.seachForPos}, {"menuItemDoorsView", "text", lang.doorsView},
        {"menuItemSaveSettings", "text", lang.saveSettings}, {"menuItemQuit", "text", lang.quit},
        {"menuView", "title", lang.view}, {"menuItemLeftPanel", "text", lang.leftPanel},
        {"menuItemExpandAll", "text", lang.expandAll}, {"menuItemColspanAll", "text", lang.colspanAll},
        {"menuHelp", "title", lang.help}, {"menuItemAbout", "text", lang.about},
        {"tabHierarchical", "text", lang.hierarchical}, {"tabLayouts", "text", lang.layouts},
        {"tabLiveView", "text", lang.tabLiveView}, {"tabSearchPos", "text", lang.tabSearchPos},
        {"tabDoorsView", "text", lang.tabDoorsView},
    };
    for (const auto &t : texts) {
        QObject *obj = findObject(m_main, t.object);
        ASSERT_NE(obj, nullptr) << t.object;
        EXPECT_EQ(obj->property(t.property).toString(), QString::fromUtf8(t.text)) << t.object;
    }
    EXPECT_EQ(m_main->title(), "Selvano");
    EXPECT_EQ(truncatedTexts(m_main), QStringList());
    saveScreenshot(m_main, QStringLiteral("main-%1.png").arg(QLatin1String(lang.code)));

    // Each menu opens from the menu bar with a click and shows its entries whole.
    for (const char *name : {"menuApplication", "menuView", "menuHelp"}) {
        QObject *menu = findObject(m_main, name);
        QQuickItem *barItem = nullptr;
        for (QQuickItem *item : visibleItems(m_main->contentItem()))
            if (item->property("menu").value<QObject *>() == menu)
                barItem = item;
        ASSERT_NE(barItem, nullptr) << name;
        click(barItem);
        ASSERT_TRUE(fakes::waitUntil([&] { return menu->property("opened").toBool(); }, kWaitMs)) << name;
        EXPECT_EQ(truncatedTexts(m_main), QStringList()) << name;
        saveScreenshot(m_main, QStringLiteral("main-%1-%2.png").arg(QLatin1String(name), QLatin1String(lang.code)));
        click(barItem);
        ASSERT_TRUE(fakes::waitUntil([&] { return !menu->property("visible").toBool(); }, kWaitMs)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShellSignIn, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<LanguageTexts> &info) {
                             return info.param.index == 0 ? std::string("English") : std::string("Portuguese");
                         });

TEST_F(Shell, RefusedSignInShowsTheServersTextAsPlainTextAndTheNextAttemptReusesTheConnection)
{
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    const struct {
        const char *failure;  // a command for the fake server first, or none
        const char *password;
        const char *message;  // the popup's text up to the error code
    } attempts[] = {
        {nullptr, "wrong-secret", "Login error: Invalid user name or password\nCode: "},
        {"fail USER_SIGN_IN error <b>Database</b> is <i>down</i>", "operator-secret",
         "Login error: <b>Database</b> is <i>down</i>\nCode: "},
    };
    for (const auto &attempt : attempts) {
        SCOPED_TRACE(attempt.password);
        if (attempt.failure) {
            ASSERT_TRUE(server.commandDone(QString::fromLatin1(attempt.failure)));
        }
        fillForm(QStringLiteral("127.0.0.1"), QString::number(server.port()), QStringLiteral("operator"),
                 QString::fromLatin1(attempt.password));
        click(login("loginButton"));
        ASSERT_TRUE(waitForMessage());
        EXPECT_TRUE(loginMessage().startsWith(QString::fromLatin1(attempt.message))) << qPrintable(loginMessage());
        QQuickItem *label = messageLabel(m_loginMessage);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString(), loginMessage());
        EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
        if (!attempt.failure)
            saveScreenshot(m_login, QStringLiteral("login-wrong-password-en.png"));
        closeMessage();
        EXPECT_TRUE(formEnabled());
        EXPECT_TRUE(m_login->isVisible());
        EXPECT_FALSE(AppState::instance()->loggedIn());
        EXPECT_TRUE(EventServer::instance()->isConnected());
    }

    ASSERT_TRUE(server.commandDone(QStringLiteral("clear")));
    typeInto(login("passwordField"), QStringLiteral("operator-secret"));
    QTest::keyClick(m_login, Qt::Key_Return);
    ASSERT_TRUE(waitForSignIn());
    // One connection served the three attempts.
    EXPECT_EQ(m_capture->matching(QStringLiteral("Connected to ES, going to login")).size(), 1);
}

TEST_F(Shell, BadAddressShowsTheConnectErrorAndLeavesTheFormUsable)
{
    EventServer *es = EventServer::instance();
    QObject gui;
    int disconnects = 0;
    // Queued to this thread after the window's own handler: when it has run, so has the window's.
    QObject::connect(es, &EventServer::disconnectedFromEs, &gui, [&] { ++disconnects; });

    const QString refused = QString::number(refusedPort());
    const struct {
        const char *host;
        QString port;
        const char *message;  // exact, or a prefix when the text is the link's own
        bool exact;
        bool closes;  // an attempt was made, so its closing follows the error
    } rows[] = {
        {"127.0.0.1", refused, "Connect error: Connection refused\nCode: 8", true, true},
        {"   ", refused, "Connect error: ", false, false},
        {"127.0.0.1", "0", "Connect error: ", false, false},
        {"127.0.0.1", "99999", "Connect error: ", false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.host) + ":" + row.port.toStdString());
        const int disconnectsBefore = disconnects;
        fillForm(QString::fromLatin1(row.host), row.port, QStringLiteral("operator"), QStringLiteral("operator-secret"));
        QTest::keyClick(m_login, Qt::Key_Return);
        ASSERT_TRUE(waitForMessage());
        if (row.closes) {
            ASSERT_TRUE(fakes::waitUntil([&] { return disconnects > disconnectsBefore; }, kWaitMs));
        }
        // The closing that follows a failed attempt leaves its cause on screen.
        if (row.exact)
            EXPECT_EQ(loginMessage(), QString::fromLatin1(row.message));
        else
            EXPECT_TRUE(loginMessage().startsWith(QString::fromLatin1(row.message))) << qPrintable(loginMessage());
        if (row.closes)
            saveScreenshot(m_login, QStringLiteral("login-refused-en.png"));
        closeMessage();
        EXPECT_TRUE(fakes::waitUntil([&] { return formEnabled(); }, kWaitMs));
        EXPECT_FALSE(es->isConnected());
        EXPECT_FALSE(AppState::instance()->loggedIn());
    }

    // The same window then signs in.
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    signIn(server);
}

TEST_F(Shell, LostConnectionAfterSignInBringsTheLoginWindowBackAndSignsInAgain)
{
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    signIn(server);

    for (const char *end : {"drop", "bye"}) {
        SCOPED_TRACE(end);
        server.command(QString::fromLatin1(end));
        ASSERT_TRUE(fakes::waitUntil([&] { return m_login->isVisible(); }, kWaitMs));
        ASSERT_TRUE(waitForMessage());
        EXPECT_EQ(loginMessage(), "Lost connection to ES");
        EXPECT_FALSE(AppState::instance()->loggedIn());
        if (qstrcmp(end, "drop") == 0)
            saveScreenshot(m_login, QStringLiteral("login-lost-connection-en.png"));
        closeMessage();
        EXPECT_TRUE(formEnabled());

        // The fields kept their texts: one click signs in again.
        m_login->requestActivate();
        click(login("loginButton"));
        ASSERT_TRUE(waitForSignIn());
    }
}

TEST_F(Shell, ViewMenuHidesAndShowsTheLeftPanelAndHelpShowsAbout)
{
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    signIn(server);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main));
    QQuickItem *split = findItem(m_main, "splitView");
    QQuickItem *left = findItem(m_main, "panelLeft");
    QQuickItem *right = findItem(m_main, "panelRight");
    ASSERT_TRUE(split && left && right);
    ASSERT_TRUE(left->isVisible());
    const qreal rightWidth = right->width();

    chooseMenuEntry("menuView", "menuItemLeftPanel");
    ASSERT_TRUE(fakes::waitUntil([&] { return !left->isVisible() && right->width() == split->width(); }, kWaitMs))
        << right->width() << " of " << split->width();
    chooseMenuEntry("menuView", "menuItemLeftPanel");
    ASSERT_TRUE(fakes::waitUntil([&] { return left->isVisible() && right->width() == rightWidth; }, kWaitMs))
        << right->width();

    // "Expand all" says nothing. The log is read once the sign-in's own work has ended: the
    // site's gateways imported and each one's stream-list request answered or given up (the
    // sample site's gateways are not there, and each says so in the log when it ends).
    RepoObjects *repo = RepoObjects::instance();
    const auto streamListsAsked = [repo] {
        return !repo->gatewayIds().isEmpty() && repo->gatewaysWaitingToBeAsked() == 0
               && repo->gatewayClient().pendingCount() == 0;
    };
    ASSERT_TRUE(fakes::waitUntil(streamListsAsked, repo->requestTimeout() + kWaitMs))
        << repo->gatewayIds().size() << " gateways, " << repo->gatewaysWaitingToBeAsked() << " to ask, "
        << repo->gatewayClient().pendingCount() << " under way";
    const int logged = m_capture->messages().size();
    chooseMenuEntry("menuView", "menuItemExpandAll");
    EXPECT_EQ(m_capture->messages().mid(logged), QStringList());

    // The about window is as tall as its wrapped text and button plus a margin above and below:
    // nothing lies above its top or below its bottom.
    auto *about = m_main->findChild<QQuickWindow *>(QStringLiteral("winAbout"));
    ASSERT_NE(about, nullptr);
    // The height it is shown with is the one a window manager keeps for a fixed-size dialog.
    int shownHeight = 0;
    QObject::connect(about, &QWindow::visibleChanged, about, [&](bool visible) {
        if (visible)
            shownHeight = about->height();
    });
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        chooseMenuEntry("menuHelp", "menuItemAbout");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
        EXPECT_EQ(about->title(), "About");
        EXPECT_EQ(about->width(), 300);
        QQuickItem *text = findItem(about, "aboutText");
        QQuickItem *close = findItem(about, "aboutClose");
        ASSERT_TRUE(text && close);
        windowdriver::settle(about);
        const qreal margin = 5;
        EXPECT_GT(text->property("lineCount").toInt(), 2);
        EXPECT_GE(text->height(), text->property("contentHeight").toReal());
        EXPECT_GE(text->mapToScene(QPointF(0, 0)).y(), margin);
        EXPECT_LE(close->mapToScene(QPointF(0, close->height())).y(), about->height() - margin + 0.5);
        const qreal contents = close->mapToScene(QPointF(0, close->height())).y() - text->mapToScene(QPointF(0, 0)).y();
        EXPECT_NEAR(about->height(), contents + 2 * margin, 1.0);
        EXPECT_EQ(shownHeight, about->height());
        EXPECT_EQ(truncatedTexts(about), QStringList());
        saveScreenshot(about, windowdriver::sizedName(QStringLiteral("about-window"), size));
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("about-window-main"), size));
        click(close);
        ASSERT_TRUE(fakes::waitUntil([&] { return !about->isVisible(); }, kWaitMs));
    }
}

TEST_F(Shell, RememberCredentialsSaysWhenThisDesktopHasNoSecretStore)
{
    // The test runs without a session bus: the desktop has no secret store.
    QQuickItem *note = login("rememberUnavailable");
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return note->isVisible(); }, kWaitMs)) << qPrintable(m_capture->messages().join('\n'));
    EXPECT_TRUE(AppState::instance()->secretStoreMissing());
    EXPECT_EQ(note->property("text").toString(),
              "This desktop has no secret store: the password cannot be remembered.");
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        windowdriver::settle(m_login);
        // Shown whole inside the window, above the buttons.
        EXPECT_GE(note->height(), note->property("contentHeight").toReal());
        EXPECT_LE(note->mapToScene(QPointF(0, note->height())).y(), login("loginButton")->mapToScene(QPointF(0, 0)).y());
        EXPECT_LE(login("loginButton")->mapToScene(QPointF(0, login("loginButton")->height())).y(), m_login->height());
        EXPECT_EQ(truncatedTexts(m_login), QStringList());
        saveScreenshot(m_login, windowdriver::sizedName(QStringLiteral("remember-credentials"), size));
    }

    // Unticked, nothing is to be remembered: nothing to say.
    click(login("rememberBox"));
    ASSERT_TRUE(fakes::waitUntil([&] { return !note->isVisible(); }, kWaitMs));
    click(login("rememberBox"));
    ASSERT_TRUE(fakes::waitUntil([&] { return note->isVisible(); }, kWaitMs));

    chooseLanguage(1);
    EXPECT_EQ(note->property("text").toString(),
              QString::fromUtf8("Esta área de trabalho não tem um cofre de senhas: a senha não pode ser lembrada."));
    windowdriver::settle(m_login);
    EXPECT_EQ(truncatedTexts(m_login), QStringList());
    saveScreenshot(m_login, QStringLiteral("remember-credentials-pt_BR.png"));
    chooseLanguage(0);
}

// A window manager grants a fixed-size window only the size its hints allow. Whenever the note
// about the secret store shows or hides, and in either language, the login window on the X server
// is as tall as its contents: Exit and Login lie inside it and show on the screen where the mouse
// meets them. Return after choosing a language, and a click on Login, sign in.
TEST_F(Shell, LoginWindowIsAsTallAsItsContentsOnTheScreenAndItsButtonsAreWhereTheyShow)
{
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    QQuickItem *grid = login("loginGrid");
    QQuickItem *note = login("rememberUnavailable");
    QQuickItem *box = login("languageBox");
    QQuickItem *exit = login("exitButton");
    QQuickItem *loginButton = login("loginButton");
    ASSERT_TRUE(grid && note && box && exit && loginButton);
    fillForm(QStringLiteral("127.0.0.1"), QString::number(server.port()), QStringLiteral("operator"),
             QStringLiteral("operator-secret"));

    const int margin = 5;
    auto expectWhole = [&](const QString &shot) {
        SCOPED_TRACE(qPrintable(shot));
        const auto wanted = [&] { return QSize(350, qCeil(grid->implicitHeight()) + 2 * margin); };
        ASSERT_TRUE(fakes::waitUntil(
            [&] { return sizeOnTheServer(m_login) == wanted() && m_login->size() == wanted(); }, kWaitMs))
            << "on the server " << sizeOnTheServer(m_login).height() << ", window " << m_login->height()
            << ", contents " << wanted().height();
        windowdriver::settle(m_login);
        for (QQuickItem *button : {exit, loginButton}) {
            const QRectF at = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            EXPECT_GE(at.top(), margin - 0.5) << qPrintable(button->objectName());
            EXPECT_LE(at.bottom(), m_login->height() - margin + 0.5) << qPrintable(button->objectName());
            EXPECT_LE(at.right(), m_login->width() - margin + 0.5) << qPrintable(button->objectName());
        }
        // Each button's own colour shows on the screen where the mouse meets the button (the last
        // frame may reach the X server a little after it is swapped).
        QImage shown;
        QString seen;
        const bool buttonsShown = fakes::waitUntil(
            [&] {
                shown = shownOnScreen(m_login);
                seen.clear();
                for (QQuickItem *button : {exit, loginButton}) {
                    const QColor background =
                        button->property("background").value<QQuickItem *>()->property("color").value<QColor>();
                    const QColor there = shown.pixelColor(
                        button->mapToScene(QPointF(3, button->height() / 2)).toPoint());
                    if (colourDistance(there, background) > 6)
                        seen += QStringLiteral("%1 shows %2 where it is %3; ")
                                    .arg(button->objectName(), there.name(), background.name());
                }
                return seen.isEmpty();
            },
            kWaitMs);
        EXPECT_TRUE(buttonsShown) << qPrintable(seen);
        EXPECT_EQ(shown.size(), wanted());
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        EXPECT_TRUE(shown.save(QStringLiteral(SCREENSHOT_DIR "/") + shot));
    };

    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        m_login->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_login));
        ASSERT_TRUE(fakes::waitUntil([&] { return note->isVisible(); }, kWaitMs));
        ASSERT_NO_FATAL_FAILURE(expectWhole(windowdriver::sizedName(QStringLiteral("login-note"), size)));

        click(login("rememberBox"));
        ASSERT_TRUE(fakes::waitUntil([&] { return !note->isVisible(); }, kWaitMs));
        ASSERT_NO_FATAL_FAILURE(expectWhole(windowdriver::sizedName(QStringLiteral("login-no-note"), size)));
        click(login("rememberBox"));
        ASSERT_TRUE(fakes::waitUntil([&] { return note->isVisible(); }, kWaitMs));
        ASSERT_NO_FATAL_FAILURE(expectWhole(windowdriver::sizedName(QStringLiteral("login-note-again"), size)));

        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseInCombo(box, QStringLiteral("Portuguese")));
        ASSERT_NO_FATAL_FAILURE(expectWhole(windowdriver::sizedName(QStringLiteral("login-note-pt_BR"), size)));
        ASSERT_NO_FATAL_FAILURE(windowdriver::chooseInCombo(box, QStringLiteral("English")));
        ASSERT_NO_FATAL_FAILURE(expectWhole(windowdriver::sizedName(QStringLiteral("login-note-en"), size)));
    }

    // Just after choosing a language the list still has the focus: Return there is Return in the form.
    ASSERT_NO_FATAL_FAILURE(windowdriver::chooseInCombo(box, QStringLiteral("Portuguese")));
    ASSERT_TRUE(box->hasActiveFocus());
    QTest::keyClick(m_login, Qt::Key_Return);
    ASSERT_TRUE(waitForSignIn());

    // The connection lost, the window comes back as tall as its contents; a click on Login signs in.
    server.command(QStringLiteral("drop"));
    ASSERT_TRUE(fakes::waitUntil([&] { return m_login->isVisible(); }, kWaitMs));
    ASSERT_TRUE(waitForMessage());
    closeMessage();
    ASSERT_NO_FATAL_FAILURE(expectWhole(QStringLiteral("login-note-back-pt_BR.png")));
    windowdriver::click(loginButton);
    ASSERT_TRUE(waitForSignIn());
}

TEST_F(Shell, FailedObjectFetchAfterSignInIsShownInTheMainWindowAsPlainText)
{
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(server.commandDone(QStringLiteral("fail USER_OBJ_GET error Database is <b>down</b>")));
    signIn(server);

    QObject *popup = findObject(m_main, "mainMessage");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return popup->property("opened").toBool(); }, kWaitMs));
    const QString text = popup->property("text").toString();
    EXPECT_TRUE(text.startsWith("Loading the objects failed: Database is <b>down</b>\nCode: ")) << qPrintable(text);
    QQuickItem *label = messageLabel(popup);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
    saveScreenshot(m_main, QStringLiteral("main-fetch-failed-en.png"));

    // Still signed in over an open connection: the message only needs closing.
    EXPECT_TRUE(AppState::instance()->loggedIn());
    EXPECT_FALSE(m_login->isVisible());
    auto *content = popup->property("contentItem").value<QQuickItem *>();
    click(content->findChild<QQuickItem *>(QStringLiteral("messageClose")));
    ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("visible").toBool(); }, kWaitMs));
}

// The colour the window shows at a point of the item.
static QColor shownAt(const QImage &picture, QQuickItem *item, QPointF at)
{
    return picture.pixelColor(item->mapToScene(at).toPoint());
}

TEST_F(Shell, LiveToolbarGridAndCalendarInTheThemeAtBothSizes)
{
    FakeEsProcess server;
    ASSERT_GT(server.port(), 0);
    signIn(server);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main));
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        QQuickItem *live = findItem(m_main, "liveViewButton");
        QQuickItem *recordings = findItem(m_main, "recordingsViewButton");
        QQuickItem *grid = findItem(m_main, "grid");
        ASSERT_TRUE(live && recordings && grid);
        // The grid's vertical scroll bar, wherever it is placed.
        QQuickItem *bar = nullptr;
        for (QQuickItem *item : windowdriver::itemsOfType(grid->parentItem(), ""))
            if (item->inherits("QQuickScrollBar") && item->property("orientation").toInt() == Qt::Vertical)
                bar = item;
        ASSERT_NE(bar, nullptr);
        windowdriver::settle(m_main);
        QImage picture = windowdriver::grab(m_main);

        // The tool row's separator is drawn in the theme, not as a light bar on the dark page.
        QQuickItem *separator = nullptr;
        for (QQuickItem *item : windowdriver::itemsOfType(m_main->contentItem(), ""))
            if (item->isVisible() && item->inherits("QQuickToolSeparator"))
                separator = item;
        ASSERT_NE(separator, nullptr);
        const QColor line = shownAt(picture, separator, QPointF(separator->width() / 2, separator->height() / 2));
        EXPECT_LT(qGray(line.rgb()), 128) << qPrintable(line.name());
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("toolbar-separator"), size));

        // The scroll bar stands beside the pictures, not over them.
        EXPECT_TRUE(bar->isVisible());
        EXPECT_GE(bar->mapToScene(QPointF(0, 0)).x(), grid->mapToScene(QPointF(grid->width(), 0)).x() - 0.5);
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("grid-scroll-bar"), size));

        // A button that cannot be pressed looks unlike one that can; the two change places.
        for (int round = 0; round < 2; ++round) {
            QQuickItem *enabled = round == 0 ? live : recordings;
            QQuickItem *disabled = round == 0 ? recordings : live;
            ASSERT_TRUE(fakes::waitUntil([&] { return enabled->isEnabled() && !disabled->isEnabled(); }, kWaitMs));
            windowdriver::settle(m_main);
            picture = windowdriver::grab(m_main);
            const QPointF inside(3, enabled->height() / 2);
            EXPECT_NE(shownAt(picture, enabled, inside), shownAt(picture, disabled, inside));
            saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("enabled-disabled-buttons-%1").arg(round), size));
            click(enabled);
        }
    }

    // The calendar of the point-of-sale search shows its month and year whole, every month.
    chooseMenuEntry("menuApplication", "menuItemSearchPos");
    for (const windowdriver::WindowSize &size : windowdriver::kOperatorSizes) {
        SCOPED_TRACE(size.width);
        ASSERT_NO_FATAL_FAILURE(windowdriver::resizeTo(m_main, size));
        QQuickItem *date = findItem(m_main, "fromDate");
        ASSERT_NE(date, nullptr);
        ASSERT_TRUE(fakes::waitUntil([&] { return date->isVisible(); }, kWaitMs));
        click(date);
        auto *popup = date->property("popup").value<QObject *>();
        ASSERT_TRUE(fakes::waitUntil([&] { return popup->property("opened").toBool(); }, kWaitMs));
        // The month and year above the days, as "December 2026".
        const QRegularExpression monthAndYear(QStringLiteral("^\\S+ \\d{4}$"));
        QQuickItem *title = nullptr;
        ASSERT_TRUE(fakes::waitUntil(
            [&] {
                for (QQuickItem *item : windowdriver::itemsOfType(m_main->contentItem(), ""))
                    if (item->isVisible() && monthAndYear.match(item->property("text").toString()).hasMatch())
                        title = item;
                return title != nullptr;
            },
            kWaitMs));
        windowdriver::settle(m_main);
        saveScreenshot(m_main, windowdriver::sizedName(QStringLiteral("calendar-header"), size));
        QObject *calendar = popup->findChild<QObject *>(QStringLiteral("calendar"));
        ASSERT_NE(calendar, nullptr);
        for (int month = 0; month < 12; ++month) {
            const QString text = title->property("text").toString();
            EXPECT_TRUE(monthAndYear.match(text).hasMatch()) << qPrintable(text);
            EXPECT_FALSE(title->property("truncated").toBool()) << qPrintable(text);
            EXPECT_LE(title->property("contentWidth").toReal(), title->width() + 0.5) << qPrintable(text);
            QMetaObject::invokeMethod(calendar, "showPreviousMonth");
            ASSERT_TRUE(fakes::waitUntil([&] { return title->property("text").toString() != text; }, kWaitMs));
        }
        click(windowdriver::findVisual(m_main->contentItem(), QStringLiteral("setButton")));
        ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("visible").toBool(); }, kWaitMs));
    }
}
