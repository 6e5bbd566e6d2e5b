#pragma once

// The base of the page tests: the program's main window loaded from the resources into a QML engine
// of the test's own, with the messages the program logs captured; both go at the end of each test.

#include "program/windowdriver.h"

#include "messagecapture.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class ProgramPage : public ::testing::Test
{
protected:
    void TearDown() override
    {
        m_engine.reset();
        m_capture.reset();
    }

    // Starts capturing, makes the engine (beforeLoad may connect to it first) and loads the main
    // window; its sign-in window shows.
    void openProgram(const std::function<void(QQmlApplicationEngine &)> &beforeLoad = {})
    {
        m_capture = std::make_unique<MessageCapture>();
        m_engine = std::make_unique<QQmlApplicationEngine>();
        if (beforeLoad)
            beforeLoad(*m_engine);
        ASSERT_NO_FATAL_FAILURE(windowdriver::openProgram(*m_engine, m_main, m_login, [this] { return messages(); }));
    }

    // Signs in to the event server on this local port; the main window takes over.
    void signInAt(int port) { windowdriver::signIn(m_login, m_main, port, [this] { return messages(); }); }

    // What the program logged so far, a message a line.
    QString messages() const { return m_capture ? m_capture->messages().join(QLatin1Char('\n')) : QString(); }

    std::unique_ptr<MessageCapture> m_capture;        // the program's messages, from openProgram()
    std::unique_ptr<QQmlApplicationEngine> m_engine;  // the program's QML engine
    QQuickWindow *m_main = nullptr;                   // its main window
    QQuickWindow *m_login = nullptr;                  // its sign-in window
};
