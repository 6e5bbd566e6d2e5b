#pragma once

// Driving the real program's windows as a user does, shared by the program tests: finding items,
// clicking, typing into a field and keeping a screenshot for a reviewer (under the build folder,
// SCREENSHOT_DIR).
#include "waituntil.h"

#include <QDir>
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
    // Keys reach only the active window's focused item.
    if (!field->window()->isActive()) {
        field->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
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

inline void saveScreenshot(QQuickWindow *window, const QString &name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QImage image = window->grabWindow();
    EXPECT_FALSE(image.isNull()) << qPrintable(name);
    EXPECT_TRUE(image.save(QStringLiteral(SCREENSHOT_DIR "/") + name)) << qPrintable(name);
}

// Loads the program's main window into the engine and waits for its sign-in window to show;
// `messages` says what the program logged when loading fails.
inline void openProgram(QQmlApplicationEngine &engine, QQuickWindow *&main, QQuickWindow *&login,
                        const std::function<QString()> &messages = {})
{
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1) << qPrintable(messages ? messages() : QString());
    main = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_NE(main, nullptr);
    login = main->findChild<QQuickWindow *>(QStringLiteral("winLogin"));
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(login));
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

} // namespace windowdriver
