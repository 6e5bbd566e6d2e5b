#pragma once

// Driving the real program's windows as a user does, shared by the program tests: finding items,
// clicking, typing into a field and keeping a screenshot for a reviewer (under the build folder,
// SCREENSHOT_DIR).
#include "waituntil.h"

#include <QDir>
#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace windowdriver
