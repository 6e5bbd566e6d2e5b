#pragma once

// Driving the real program's windows as a user does, shared by the program tests: finding items and
// windows, clicking, choosing from menus, typing into a field, signing in, reading and closing the
// program's messages, and keeping a screenshot for a reviewer (under the build folder,
// SCREENSHOT_DIR).
#include "waituntil.h"

#include "core/appstate.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace windowdriver {

// Items named so under root, in the scene's order; delegates of views and repeaters are found in
// the visual tree, not among QObject children.
inline QList<QQuickItem *> visualItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (root == nullptr)
        return found;
    if (root->objectName() == name)
        found << root;
    for (QQuickItem *child : root->childItems())
        found << visualItems(child, name);
    return found;
}

// Items of a type (by its QML name's start) under root, in the scene's order.
inline QList<QQuickItem *> itemsOfType(QQuickItem *root, const char *qmlType)
{
    QList<QQuickItem *> found;
    if (root == nullptr)
        return found;
    for (QQuickItem *child : root->childItems()) {
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String(qmlType)))
            found << child;
        found << itemsOfType(child, qmlType);
    }
    return found;
}

// The first item named so in the window (visual tree first, then QObject children).
inline QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    const QList<QQuickItem *> visual = visualItems(window->contentItem(), name);
    if (!visual.isEmpty())
        return visual.first();
    if (auto *item = window->findChild<QQuickItem *>(name))
        return item;
    return window->contentItem()->findChild<QQuickItem *>(name);
}

// The visible top-level window with this title; null when there is none.
inline QQuickWindow *windowTitled(const QString &title)
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title() == title)
            return qobject_cast<QQuickWindow *>(w);
    return nullptr;
}

// Lets the window lay out and draw what has changed, so that items are where they are seen.
inline void settle(QQuickWindow *window, int timeoutMs = 2000)
{
    if (!window->isExposed())
        return;
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    swapped.wait(timeoutMs);
}

// A click on the item (its centre unless told), as the mouse gives it, once the window shows the
// item where it lies now.
inline void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton, QPointF at = QPointF(-1, -1))
{
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->window(), nullptr);
    settle(item->window());
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(item->window(), button, Qt::NoModifier, item->mapToScene(at).toPoint());
}

// A click on an item that must be shown: an operator cannot click a hidden one.
inline void clickShown(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
{
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible()) << qPrintable(item->objectName());
    click(item, button);
}

// A visible entry of an open menu of the window, by its object name or its text; null when none
// shows.
inline QQuickItem *menuEntry(QQuickWindow *window, const QString &nameOrText)
{
    for (QQuickItem *i : itemsOfType(window->contentItem(), "MMenuItem"))
        if (i->isVisible() && i->width() > 0
            && (i->objectName() == nameOrText || i->property("text").toString() == nameOrText))
            return i;
    return nullptr;
}

// Opens the item's menu with a right click (at its centre unless told) and chooses the entry with
// this object name or text, which must be enabled.
inline void chooseFromMenu(QQuickItem *item, const QString &entry, QPointF at = QPointF(-1, -1), int waitMs = 20000)
{
    ASSERT_NE(item, nullptr);
    click(item, Qt::RightButton, at);
    QQuickItem *found = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] { return (found = menuEntry(item->window(), entry)) != nullptr; }, waitMs))
        << qPrintable(entry);
    ASSERT_TRUE(found->isEnabled()) << qPrintable(entry);
    click(found);
}

// Opens a menu of the window's menu bar (by the menu's object name) with a click and chooses one
// of its entries (by object name or text).
inline void chooseFromMenuBar(QQuickWindow *window, const QString &menuName, const QString &entry, int waitMs = 20000)
{
    QObject *menu = window->findChild<QObject *>(menuName);
    ASSERT_NE(menu, nullptr) << qPrintable(menuName);
    QQuickItem *barItem = nullptr;
    for (QQuickItem *item : itemsOfType(window->contentItem(), "MMenuBarItem"))
        if (item->property("menu").value<QObject *>() == menu)
            barItem = item;
    ASSERT_NE(barItem, nullptr) << qPrintable(menuName);
    clickShown(barItem);
    ASSERT_TRUE(fakes::waitUntil([&] { return menu->property("opened").toBool(); }, waitMs)) << qPrintable(menuName);
    QQuickItem *found = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] { return (found = menuEntry(window, entry)) != nullptr; }, waitMs))
        << qPrintable(entry);
    clickShown(found);
}

// Opens the combo box's list with a click and clicks the entry with this text, as a user does
// (keys sent before the list has opened would go elsewhere).
inline void chooseInCombo(QQuickItem *box, const QString &entry, int waitMs = 20000)
{
    ASSERT_NE(box, nullptr);
    QQuickWindow *window = box->window();
    click(box);
    auto *popup = box->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(fakes::waitUntil([&] { return popup->property("opened").toBool(); }, waitMs));
    QQuickItem *item = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] {
        for (QQuickItem *i : itemsOfType(window->contentItem(), ""))
            if (i->isVisible() && i->width() > 0 && i->inherits("QQuickAbstractButton") && i != box
                && i->property("text").toString() == entry)
                item = i;
        return item != nullptr;
    }, waitMs)) << qPrintable(entry);
    click(item);
    ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("visible").toBool(); }, waitMs));
    ASSERT_EQ(box->property("displayText").toString(), entry);
}

// Replaces the field's text as a user would: click in it, select everything, type.
inline void typeInto(QQuickItem *field, const QString &text, int waitMs = 20000)
{
    ASSERT_NE(field, nullptr);
    // Keys reach only the focus window's focused item. isActive() holds too while a hidden dialog
    // of the window still has the focus (a window manager may not hand it back until the next
    // real click, which the synthetic click here is not): the focus window itself is asked for.
    if (QGuiApplication::focusWindow() != field->window()) {
        field->window()->requestActivate();
        ASSERT_TRUE(fakes::waitUntil([&] { return QGuiApplication::focusWindow() == field->window(); }, waitMs));
    }
    const QPoint at = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
    QTest::mouseClick(field->window(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(fakes::waitUntil([&] { return field->hasActiveFocus(); }, waitMs)) << qPrintable(field->objectName());
    QTest::keyClick(field->window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field->window(), Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::keyClick(field->window(), c.toLatin1());
}

// Delegates of views and repeaters are found in the visual tree, not among QObject children.
inline QQuickItem *findVisual(QQuickItem *root, const QString &name)
{
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findVisual(child, name))
            return found;
    return nullptr;
}

// The tree panel's row of an object or view, by its name; null while it is not shown.
inline QQuickItem *treeRow(QQuickWindow *main, const QString &name)
{
    return findVisual(main->contentItem(), QStringLiteral("treeRow_") + name);
}

// The watch box of a tree row.
inline QQuickItem *treeBox(QQuickWindow *main, const QString &name)
{
    return findVisual(treeRow(main, name), QStringLiteral("treeCheck"));
}

// Whether the box is shown ticked.
inline bool shownChecked(QQuickItem *box)
{
    return box && box->isVisible() && box->property("checked").toBool();
}

// The window's picture, once the window manager shows it: Qt's grab of a window that is not
// exposed (shown late on a loaded machine, or mapped anew after a resize) can crash. A null image
// when it is not exposed within waitMs.
inline QImage grab(QQuickWindow *window, int waitMs = 10000)
{
    if (window == nullptr || (!window->isExposed() && !QTest::qWaitForWindowExposed(window, waitMs)))
        return QImage();
    return window->grabWindow();
}

inline void saveScreenshot(QQuickWindow *window, const QString &name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QImage image = grab(window);
    EXPECT_FALSE(image.isNull()) << qPrintable(name);
    EXPECT_TRUE(image.save(QStringLiteral(SCREENSHOT_DIR "/") + name)) << qPrintable(name);
}

// The sizes an operator meets the main window at: the program's first size, and maximised on a
// common screen.
struct WindowSize
{
    int width;
    int height;
};
inline constexpr WindowSize kOperatorSizes[] = {{800, 600}, {1600, 900}};

// "name-800x600.png" for a screenshot taken at that size.
inline QString sizedName(const QString &name, const WindowSize &size)
{
    return QStringLiteral("%1-%2x%3.png").arg(name).arg(size.width).arg(size.height);
}

// Puts the window (maximised at start) to this size and lets it lay out and draw.
inline void resizeTo(QQuickWindow *window, const WindowSize &size, int waitMs = 20000)
{
    ASSERT_NE(window, nullptr);
    if (window->visibility() != QWindow::Windowed)
        window->showNormal();
    window->resize(size.width, size.height);
    ASSERT_TRUE(fakes::waitUntil([&] { return window->width() == size.width && window->height() == size.height; },
                                 waitMs))
        << window->width() << "x" << window->height();
    settle(window);
}

// Loads the program's main window into the engine and waits, as an operator does, for its sign-in
// window to show and for the main window behind it to show its panels (they come after the sign-in
// window's first frame); `messages` says what the program logged when loading fails.
inline void openProgram(QQmlApplicationEngine &engine, QQuickWindow *&main, QQuickWindow *&login,
                        const std::function<QString()> &messages = {}, int waitMs = 20000)
{
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1) << qPrintable(messages ? messages() : QString());
    main = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(main, nullptr);
    login = main->findChild<QQuickWindow *>(QStringLiteral("winLogin"));
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    ASSERT_TRUE(fakes::waitUntil([&] { return main->findChild<QQuickItem *>(QStringLiteral("panelRight")); }, waitMs))
        << qPrintable(messages ? messages() : QString());
}

// Fills the sign-in window with the test site's operator account on this local port and sends it.
inline void submitLogin(QQuickWindow *login, int port)
{
    ASSERT_NE(login, nullptr);
    auto field = [login](const char *name) { return login->findChild<QQuickItem *>(QLatin1String(name)); };
    typeInto(field("hostField"), QStringLiteral("127.0.0.1"));
    typeInto(field("portField"), QString::number(port));
    typeInto(field("userField"), QStringLiteral("operator"));
    typeInto(field("passwordField"), QStringLiteral("operator-secret"));
    QTest::keyClick(login, Qt::Key_Return);
}

// Signs in through the login window with the test site's operator account on this local port and
// waits for the main window to take over; `messages` says what the program logged when it does not.
inline void signIn(QQuickWindow *login, QQuickWindow *main, int port, const std::function<QString()> &messages = {},
                   int waitMs = 20000)
{
    ASSERT_NO_FATAL_FAILURE(submitLogin(login, port));
    ASSERT_TRUE(fakes::waitUntil([&] { return !login->isVisible() && AppState::instance()->loggedIn(); }, waitMs))
        << qPrintable(messages ? messages() : QString());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
}

// The main window's message popup ("mainMessage").
inline QObject *messagePopup(QQuickWindow *main)
{
    return main->findChild<QObject *>(QStringLiteral("mainMessage"));
}

// The text of the message popup once it is open; empty when it does not open in time.
inline QString waitForMessage(QObject *popup, int waitMs = 20000)
{
    EXPECT_NE(popup, nullptr);
    if (!popup || !fakes::waitUntil([&] { return popup->property("opened").toBool(); }, waitMs))
        return QString();
    return popup->property("text").toString();
}

// Closes the message popup with its close button, as the operator does, and waits until it is gone.
inline void closeMessage(QObject *popup, int waitMs = 20000)
{
    ASSERT_NE(popup, nullptr);
    auto *content = popup->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    clickShown(content->findChild<QQuickItem *>(QStringLiteral("messageClose")));
    ASSERT_TRUE(fakes::waitUntil([&] { return !popup->property("visible").toBool(); }, waitMs));
}

} // namespace windowdriver
