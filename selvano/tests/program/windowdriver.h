#pragma once

// Driving the real program's windows as a user does, shared by the program tests: finding items and
// windows, clicking, choosing from menus, typing into a field, signing in, reading and closing the
// program's messages, and keeping a screenshot for a reviewer (under the build folder,
// SCREENSHOT_DIR).
#include "threadedspy.h"
#include "waituntil.h"

#include "core/appstate.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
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

// Lets the window lay out and draw what has changed, so that items are where they are seen. Two
// frames: the first one swapped may be a frame the render thread had begun before the change (a
// loaded machine showed buttons still where a hidden line had put them).
inline void settle(QQuickWindow *window, int timeoutMs = 2000)
{
    if (!window->isExposed())
        return;
    ThreadedSpy swapped(window, &QQuickWindow::frameSwapped);
    for (int frame = 0; frame < 2; ++frame) {
        window->update();
        swapped.waitForNext(timeoutMs);
    }
}

// An object a helper was handed, held across the helper's own waits: a view recycles or destroys
// its delegates while the event loop runs (it lays out on the next frame), so what the caller found
// a moment ago may be gone by the time the helper uses it. The helper then fails the test, naming
// the object, rather than touching freed memory.
template <typename T>
class Held
{
public:
    explicit Held(T *object)
        : m_object(object)
        , m_name(object ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(object->metaObject()->className()),
                                                           object->objectName())
                        : QStringLiteral("(none)"))
    {
    }

    T *get() const { return m_object.data(); }
    T *operator->() const { return m_object.data(); }
    explicit operator bool() const { return !m_object.isNull(); }

    // Success while it lives; otherwise a failure saying which one went.
    ::testing::AssertionResult stillThere() const
    {
        if (m_object)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << qPrintable(m_name) << " went away while the event loop ran (a view recycles and destroys its "
               << "delegates as it lays out): find it again after waiting";
    }

private:
    QPointer<T> m_object;
    QString m_name;
};

// Finds an item anew each time it is asked, by what stays true of it (its name, the text of its
// row), not by the delegate that showed it a moment ago; null while none is shown.
using Finder = std::function<QQuickItem *()>;

// The mouse click itself, at once: no event loop runs between reading the item's place and the
// press.
inline void clickNow(QQuickItem *item, Qt::MouseButton button, QPointF at)
{
    ASSERT_NE(item->window(), nullptr) << "not in a window: " << qPrintable(item->objectName());
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(item->window(), button, Qt::NoModifier, item->mapToScene(at).toPoint());
}

// A click on the item (its centre unless told), as the mouse gives it, once the window shows the
// item where it lies now. Fails the test if the item goes away meanwhile: a caller that must go on
// passes a Finder instead.
inline void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton, QPointF at = QPointF(-1, -1))
{
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->window(), nullptr);
    const Held<QQuickItem> held(item);
    settle(item->window());
    ASSERT_TRUE(held.stillThere());
    clickNow(held.get(), button, at);
}

// A click on the item the finder names, found again once the window has laid out: a view's
// delegate found before may have been recycled for another row, or destroyed, by then.
inline void click(const Finder &find, Qt::MouseButton button = Qt::LeftButton, QPointF at = QPointF(-1, -1))
{
    QQuickItem *item = find();
    ASSERT_NE(item, nullptr) << "not shown";
    ASSERT_NE(item->window(), nullptr);
    settle(item->window());
    item = find();
    ASSERT_NE(item, nullptr) << "no longer shown once the window had laid out";
    clickNow(item, button, at);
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

// Chooses the entry with this object name or text, which must be enabled, from the window's menu
// once it opens.
inline void chooseOpenMenuEntry(QQuickWindow *window, const QString &entry, int waitMs)
{
    QQuickItem *found = nullptr;
    ASSERT_TRUE(fakes::waitUntil([&] { return (found = menuEntry(window, entry)) != nullptr; }, waitMs))
        << qPrintable(entry);
    ASSERT_TRUE(found->isEnabled()) << qPrintable(entry);
    click([window, entry] { return menuEntry(window, entry); });
}

// Opens the item's menu with a right click (at its centre unless told) and chooses the entry with
// this object name or text, which must be enabled.
inline void chooseFromMenu(QQuickItem *item, const QString &entry, QPointF at = QPointF(-1, -1), int waitMs = 20000)
{
    ASSERT_NE(item, nullptr);
    QQuickWindow *window = item->window();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(item, Qt::RightButton, at));
    chooseOpenMenuEntry(window, entry, waitMs);
}

// The same for the item the finder names, found again once the window has laid out.
inline void chooseFromMenu(const Finder &find, const QString &entry, QPointF at = QPointF(-1, -1), int waitMs = 20000)
{
    QQuickItem *item = find();
    ASSERT_NE(item, nullptr) << "not shown";
    QQuickWindow *window = item->window();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(find, Qt::RightButton, at));
    chooseOpenMenuEntry(window, entry, waitMs);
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
    ASSERT_TRUE(fakes::waitUntil([&] { return menuEntry(window, entry) != nullptr; }, waitMs)) << qPrintable(entry);
    click([window, entry] { return menuEntry(window, entry); });
}

// Opens the combo box's list with a click and clicks the entry with this text, as a user does
// (keys sent before the list has opened would go elsewhere).
inline void chooseInCombo(QQuickItem *box, const QString &entry, int waitMs = 20000)
{
    ASSERT_NE(box, nullptr);
    QQuickWindow *window = box->window();
    const Held<QQuickItem> held(box);
    const Held<QObject> popup(box->property("popup").value<QObject *>());
    ASSERT_NE(popup.get(), nullptr);
    ASSERT_NO_FATAL_FAILURE(click(box));
    const bool opened = fakes::waitUntil([&] { return popup && popup->property("opened").toBool(); }, waitMs);
    ASSERT_TRUE(popup.stillThere());
    ASSERT_TRUE(opened);
    // The list's entries are delegates: found again for the click.
    const Finder listEntry = [window, box, entry]() -> QQuickItem * {
        for (QQuickItem *i : itemsOfType(window->contentItem(), ""))
            if (i->isVisible() && i->width() > 0 && i->inherits("QQuickAbstractButton") && i != box
                && i->property("text").toString() == entry)
                return i;
        return nullptr;
    };
    ASSERT_TRUE(fakes::waitUntil([&] { return listEntry() != nullptr; }, waitMs)) << qPrintable(entry);
    ASSERT_NO_FATAL_FAILURE(click(listEntry));
    const bool closed = fakes::waitUntil([&] { return popup && !popup->property("visible").toBool(); }, waitMs);
    ASSERT_TRUE(popup.stillThere());
    ASSERT_TRUE(closed);
    ASSERT_TRUE(held.stillThere());
    ASSERT_EQ(held->property("displayText").toString(), entry);
}

// Makes the window the one keys go to, and waits until it is. Keys reach only the focus window's
// focused item (a popup's Escape too: it is a shortcut of the focus window). isActive() holds too
// while a hidden dialog of the window still has the focus (a window manager may not hand it back
// until the next real click, which a synthetic click is not): the focus window itself is asked for.
inline void focusForKeys(QQuickWindow *window, int waitMs = 20000)
{
    ASSERT_NE(window, nullptr);
    if (QGuiApplication::focusWindow() == window)
        return;
    window->requestActivate();
    ASSERT_TRUE(fakes::waitUntil([&] { return QGuiApplication::focusWindow() == window; }, waitMs))
        << qPrintable(window->title());
}

// Opens the combo box's list with a click and waits until it is ready for keys, as a user sees it:
// the list open and drawn, holding the box's entries, its highlighted row the box's own and laid
// out, and the box holding the keys' focus in the focus window. Keys sent earlier go elsewhere or
// move a highlight that is not there yet.
inline void openComboList(QQuickItem *box, int waitMs = 20000)
{
    ASSERT_NE(box, nullptr);
    QQuickWindow *window = box->window();
    ASSERT_NE(window, nullptr);
    const Held<QQuickItem> held(box);
    const Held<QObject> popup(box->property("popup").value<QObject *>());
    ASSERT_NE(popup.get(), nullptr);
    ASSERT_NO_FATAL_FAILURE(focusForKeys(window, waitMs));
    ASSERT_NO_FATAL_FAILURE(click(box));
    const bool ready = fakes::waitUntil([&] {
        if (!held || !popup || !popup->property("opened").toBool() || !held->hasActiveFocus()
            || QGuiApplication::focusWindow() != window)
            return false;
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        const int highlighted = held->property("highlightedIndex").toInt();
        if (list == nullptr || list->property("count").toInt() != held->property("count").toInt()
            || list->property("currentIndex").toInt() != highlighted)
            return false;
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, highlighted));
        return row != nullptr && row->isVisible() && row->width() > 0;
    }, waitMs);
    ASSERT_TRUE(held.stillThere());
    ASSERT_TRUE(popup.stillThere());
    ASSERT_TRUE(ready) << "opened " << popup->property("opened").toBool() << ", focus "
                       << held->hasActiveFocus() << ", highlighted " << held->property("highlightedIndex").toInt();
    settle(window);
}

// Replaces the field's text as a user would: click in it, select everything, type.
inline void typeInto(QQuickItem *field, const QString &text, int waitMs = 20000)
{
    ASSERT_NE(field, nullptr);
    QQuickWindow *window = field->window();
    ASSERT_NE(window, nullptr);
    const Held<QQuickItem> held(field);
    ASSERT_NO_FATAL_FAILURE(focusForKeys(window, waitMs));
    ASSERT_TRUE(held.stillThere());
    const QPoint at = held->mapToScene(QPointF(held->width() / 2, held->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    const bool focused = fakes::waitUntil([&] { return held && held->hasActiveFocus(); }, waitMs);
    ASSERT_TRUE(held.stillThere());
    ASSERT_TRUE(focused) << qPrintable(held->objectName());
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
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
    if (!popup)
        return QString();
    const Held<QObject> held(popup);
    const bool opened = fakes::waitUntil([&] { return held && held->property("opened").toBool(); }, waitMs);
    EXPECT_TRUE(held.stillThere());
    if (!opened || !held)
        return QString();
    return held->property("text").toString();
}

// Closes the message popup with its close button, as the operator does, and waits until it is gone.
inline void closeMessage(QObject *popup, int waitMs = 20000)
{
    ASSERT_NE(popup, nullptr);
    const Held<QObject> held(popup);
    auto *content = popup->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(content, nullptr);
    ASSERT_NO_FATAL_FAILURE(clickShown(content->findChild<QQuickItem *>(QStringLiteral("messageClose"))));
    const bool closed = fakes::waitUntil([&] { return held && !held->property("visible").toBool(); }, waitMs);
    ASSERT_TRUE(held.stillThere());
    ASSERT_TRUE(closed);
}

} // namespace windowdriver
