// The minute grid: TimeTable's layout, painting, mouse selection and year-month-day cascade, over
// a RecordingsManager filled by the fake gateway.
#include "threadedspy.h"
#include "recordingsfixture.h"

#include "gateway/timetable.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>
#include <QSGRendererInterface>

#include <cmath>

namespace {

// The mouse handlers are the item's own; the test calls them as the window would.
class Grid : public TimeTable
{
public:
    using TimeTable::mouseMoveEvent;
    using TimeTable::mousePressEvent;
    using TimeTable::mouseReleaseEvent;

    QPointF centreOf(int minute) const
    {
        const double step = cellSize().width() + spacing();
        const int row = minute / kMINS_PER_HOUR;
        const int column = minute % kMINS_PER_HOUR;
        return gridRect().topLeft() + QPointF(column * step + cellSize().width() / 2, row * step + cellSize().width() / 2);
    }

    void mouse(QEvent::Type type, const QPointF &pos, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent event(type, pos, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            mousePressEvent(&event);
        else if (type == QEvent::MouseMove)
            mouseMoveEvent(&event);
        else
            mouseReleaseEvent(&event);
    }
    void press(int minute, Qt::MouseButton button = Qt::LeftButton) { mouse(QEvent::MouseButtonPress, centreOf(minute), button); }
    void move(int minute) { mouse(QEvent::MouseMove, centreOf(minute)); }
    void release() { mouse(QEvent::MouseButtonRelease, QPointF(0, 0)); }

    QPair<int, int> selection() const { return {selStart(), selEnd()}; }

    QImage picture()
    {
        QImage image(int(width()), int(height()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        paint(&painter);
        return image;
    }
};

QString at(const QString &time)
{
    return QStringLiteral("2021-10-15T%1:00").arg(time);
}

// The colour a fill leaves on black.
QRgb onBlack(const QColor &color)
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter(&image).fillRect(0, 0, 1, 1, color);
    return image.pixel(0, 0);
}

class MinuteGrid : public Recordings
{
protected:
    void SetUp() override
    {
        Recordings::SetUp();
        grid.setSize(QSizeF(600, 240));
        grid.setShowTime(false);
        grid.setSelectable(true);
        grid.setObjectId("11");
    }

    // The day's chunks, given as "hh:mm" start times of completed chunks without point-of-sale text.
    void showDay(const QStringList &times)
    {
        QByteArrayList chunks;
        for (int i = 0; i < times.size(); ++i)
            chunks << chunkJson(i + 1, at(times[i]));
        fetchDay("[" + chunks.join(',') + "]");
    }

    Grid grid;
};

}  // namespace

TEST(TimeTableLayout, NewGridAndGeometry)
{
    Grid grid;
    EXPECT_EQ(grid.selection(), qMakePair(-1, -1));
    EXPECT_EQ(grid.pressedX(), -1.0);
    EXPECT_EQ(grid.pressedY(), -1.0);
    EXPECT_TRUE(grid.showTime());
    EXPECT_FLOAT_EQ(grid.spacing(), 1.0f);
    for (int minute : {0, 605, 1439})
        EXPECT_EQ(grid.stateAt(minute), TimeTable::State_Empty);

    struct Case {
        QSizeF size;
        bool showTime;
        double side;
        QRectF gridRect;
    };
    const QList<Case> cases{
        {{600, 240}, false, 9.0167, {0, 0.3, 600, 239.4}},
        {{1000, 400}, true, 15.04, {27.005, 15.540, 962.40, 384.96}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.showTime);
        grid.setShowTime(c.showTime);
        grid.setSize(c.size);
        EXPECT_NEAR(grid.cellSize().width(), c.side, 1e-3);
        EXPECT_EQ(grid.cellSize().width(), grid.cellSize().height());
        EXPECT_NEAR(grid.gridRect().x(), c.gridRect.x(), 1e-2);
        EXPECT_NEAR(grid.gridRect().y(), c.gridRect.y(), 1e-2);
        EXPECT_NEAR(grid.gridRect().width(), c.gridRect.width(), 1e-2);
        EXPECT_NEAR(grid.gridRect().height(), c.gridRect.height(), 1e-2);
        // The corner cells are hit where they are painted; the bands outside the grid are not.
        EXPECT_EQ(grid.minuteAt(grid.centreOf(0)), 0);
        EXPECT_EQ(grid.minuteAt(grid.centreOf(59)), 59);
        EXPECT_EQ(grid.minuteAt(grid.centreOf(1380)), 1380);
        EXPECT_EQ(grid.minuteAt(grid.centreOf(1439)), 1439);
        EXPECT_EQ(grid.minuteAt(grid.gridRect().topLeft() - QPointF(3, 3)), -1);
    }
}

TEST_F(MinuteGrid, CellStatesAndTheirColours)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    fetchDay("[" + QByteArrayList{chunkJson(1, at("10:05"), true, false), chunkJson(2, at("10:06"), true, true),
                                  chunkJson(3, at("10:07"), false, true), chunkJson(4, at("10:08"), false, false)}
                       .join(',')
             + "]");
    const QList<QPair<int, TimeTable::State>> expected{
        {604, TimeTable::State_Empty},      {605, TimeTable::State_Completed},
        {606, TimeTable::State_CompletedWithPos}, {607, TimeTable::State_Incomplete},
        {608, TimeTable::State_Incomplete}, {609, TimeTable::State_Empty},
    };
    const QMap<TimeTable::State, QColor> colours{
        {TimeTable::State_Empty, QColor(100, 100, 100)},
        {TimeTable::State_Completed, QColor(0, 255, 0)},
        {TimeTable::State_Incomplete, QColor(255, 0, 0)},
        {TimeTable::State_CompletedWithPos, QColor(255, 255, 0)},
    };
    grid.press(606);
    grid.release();
    const QImage picture = grid.picture();
    for (const auto &e : expected) {
        EXPECT_EQ(grid.stateAt(e.first), e.second) << e.first;
        const QRgb painted = picture.pixel(grid.centreOf(e.first).toPoint());
        const QRgb wanted = e.first == 606 ? onBlack(QColor(80, 170, 255)) : colours[e.second].rgb();
        EXPECT_EQ(QColor(painted), QColor(wanted)) << e.first;
    }
}

TEST_F(MinuteGrid, PressAndDragSelectOnlyRecordedMinutes)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    showDay({"09:59", "10:05", "10:06", "10:10", "10:20"});
    QSignalSpy menu(&grid, &TimeTable::contextMenuRequested);

    // A grey minute neither selects nor starts a drag.
    grid.press(607);
    EXPECT_FALSE(grid.buttonPressed());
    grid.move(610);
    EXPECT_EQ(grid.selection(), qMakePair(-1, -1));
    grid.release();

    grid.press(605);
    EXPECT_EQ(grid.selection(), qMakePair(605, 605));
    EXPECT_TRUE(grid.buttonPressed());
    EXPECT_EQ(grid.pressedX(), std::round(grid.centreOf(605).x()));
    const QList<QPair<int, int>> drag{
        {608, 605},  // no chunk: the end stays
        {610, 610},
        {615, 610},
        {620, 620},  // across a gap
        {599, 620},  // before the start
        {606, 606},  // back towards the start
    };
    for (const auto &step : drag) {
        grid.move(step.first);
        EXPECT_EQ(grid.selection(), qMakePair(605, step.second)) << "move to " << step.first;
    }
    grid.release();
    EXPECT_FALSE(grid.buttonPressed());
    EXPECT_EQ(grid.selection(), qMakePair(605, 606));
    EXPECT_EQ(menu.count(), 0);

    // Right press: the context menu, anywhere, with or without a selection.
    grid.mouse(QEvent::MouseButtonPress, QPointF(-5, 300), Qt::RightButton);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toFloat(), -5.0f);
    EXPECT_EQ(menu.at(0).at(1).toFloat(), 300.0f);
    EXPECT_EQ(grid.selection(), qMakePair(605, 606));

    // Not selectable: nothing at all.
    grid.setSelectable(false);
    grid.press(1205);
    grid.press(1205, Qt::RightButton);
    EXPECT_EQ(menu.count(), 1);
    EXPECT_EQ(grid.selection(), qMakePair(605, 606));
}

TEST_F(MinuteGrid, SpansAtTheDaysEdges)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    showDay({"00:00", "12:00", "23:59"});
    struct Case {
        int press, moveTo;
        QPair<int, int> selection;
    };
    const QList<Case> cases{{0, 1439, {0, 1439}}, {1439, 1439, {1439, 1439}}, {1439, 0, {1439, 1439}}, {0, 0, {0, 0}}};
    for (const Case &c : cases) {
        grid.press(c.press);
        grid.move(c.moveTo);
        grid.release();
        EXPECT_EQ(grid.selection(), c.selection) << c.press << " to " << c.moveTo;
        EXPECT_LE(grid.selStart(), grid.selEnd());
    }
}

TEST_F(MinuteGrid, NewDataMovesTheStartOntoARecordedMinute)
{
    followWithStats(R"({"2021":{"10":[15]}})");
    struct Case {
        const char *what;
        QStringList newDay;
        QPair<int, int> selection;
    };
    const QList<Case> cases{
        {"first minutes gone", {"10:05", "10:10"}, {605, 610}},
        {"none left in the span", {"11:40"}, {-1, -1}},
        {"only the end left", {"10:10"}, {610, 610}},
        {"an empty day keeps it", {}, {600, 610}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        showDay({"10:00", "10:10"});
        grid.press(600);
        grid.move(610);
        grid.release();
        ASSERT_EQ(grid.selection(), qMakePair(600, 610));
        showDay(c.newDay);
        EXPECT_EQ(grid.selection(), c.selection);
    }
    grid.clearSelection();
    EXPECT_EQ(grid.selection(), qMakePair(-1, -1));
}

// Every refresh announces every followed stream's day to every grid: a grid repaints only when
// what it shows changed. Two grids in a window (the software scene graph, no OpenGL needed).
TEST_F(MinuteGrid, OnlyAGridWhoseDayChangedIsPaintedAgain)
{
    class CountingGrid : public TimeTable
    {
    public:
        int paints = 0;
        void paint(QPainter *painter) override
        {
            ++paints;
            TimeTable::paint(painter);
        }
    };
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(600, 200);
    CountingGrid first;
    CountingGrid second;
    for (CountingGrid *g : {&first, &second}) {
        g->setParentItem(window.contentItem());
        g->setSize(QSizeF(300, 120));
    }
    second.setX(300);
    first.setObjectId("11");
    second.setObjectId("12");
    gateway.setResponse("/recordings", HttpResponse::json(R"({"2021":{"10":[15]}})"));
    QSignalSpy stats(manager, &RecordingsManager::statsReceived);
    manager->startFetchingRecordingsForStream("11");
    manager->startFetchingRecordingsForStream("12");
    ASSERT_TRUE(waitUntil([&] { return stats.count() == 2; }, kWaitMs));
    manager->setRecordingsDate("12", "2021", "10", "15");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Paints from the answers until a frame after both have been stored.
    auto paintsAfter = [&](const QByteArray &day) {
        first.paints = second.paints = 0;
        gateway.setResponse("/day", HttpResponse::json(day));
        QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
        manager->setRecordingsDate("11", "2021", "10", "15");
        manager->fetchRecordings("11");
        manager->fetchRecordings("12");
        EXPECT_TRUE(waitUntil([&] { return received.count() == 2; }, kWaitMs));
        ThreadedSpy frame(&window, &QQuickWindow::frameSwapped);
        window.update();
        EXPECT_TRUE(frame.waitForNext(kWaitMs));
        return qMakePair(first.paints, second.paints);
    };
    const QByteArray one = "[" + chunkJson(1, at("10:00")) + "]";
    const QByteArray two = "[" + chunkJson(1, at("10:00")) + "," + chunkJson(2, at("10:01"), false) + "]";
    paintsAfter(one);
    EXPECT_EQ(paintsAfter(one), qMakePair(0, 0)) << "nothing changed";
    EXPECT_EQ(paintsAfter(two), qMakePair(1, 1)) << "a minute more on both";
    // A selection repaints its grid; the same day again keeps it and repaints neither.
    first.setSelectable(true);
    first.paints = second.paints = 0;
    const double step = first.cellSize().width() + first.spacing();
    QMouseEvent press(QEvent::MouseButtonPress, first.gridRect().topLeft() + QPointF(1, 10 * step + 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&first, &press);
    ASSERT_EQ(first.selStart(), 600);
    EXPECT_TRUE(waitUntil([&] { return first.paints == 1; }, kWaitMs));
    EXPECT_EQ(second.paints, 0);
    EXPECT_EQ(paintsAfter(two), qMakePair(0, 0));
    EXPECT_EQ(first.selStart(), 600);
}

TEST_F(MinuteGrid, YearMonthDayCascade)
{
    Grid other;
    other.setObjectId("12");
    QSignalSpy otherYears(&other, &TimeTable::yearsChanged);

    followWithStats(R"({"2022":{"1":[2]},"2021":{"10":[15,3,4],"9":[1]}})");
    EXPECT_EQ(grid.years(), QStringList({"2021", "2022"}));
    EXPECT_EQ(grid.currentYear(), "2022");
    EXPECT_EQ(grid.months(), QStringList({"1"}));
    EXPECT_EQ(grid.currentMonth(), "1");
    EXPECT_EQ(grid.dates(), QStringList({"2"}));
    EXPECT_EQ(grid.currentDate(), "2");
    // Another stream's answer is not this grid's business.
    EXPECT_EQ(otherYears.count(), 0);

    grid.setCurrentYear("2021");
    EXPECT_EQ(grid.months(), QStringList({"9", "10"}));
    EXPECT_EQ(grid.currentMonth(), "10");
    EXPECT_EQ(grid.dates(), QStringList({"3", "4", "15"}));
    EXPECT_EQ(grid.currentDate(), "15");
    grid.setCurrentMonth("9");
    EXPECT_EQ(grid.dates(), QStringList({"1"}));
    EXPECT_EQ(grid.currentDate(), "1");

    // A refresh in which the current year stays keeps the choice.
    QSignalSpy yearChanged(&grid, &TimeTable::currentYearChanged);
    manager->fetchStats("11");
    QSignalSpy received(manager, &RecordingsManager::statsReceived);
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    EXPECT_EQ(yearChanged.count(), 0);
    EXPECT_EQ(grid.currentMonth(), "9");

    // The same month in another year has days of its own.
    gateway.setResponse("/recordings", HttpResponse::json(R"({"2021":{"10":[3]},"2022":{"10":[7,8]}})"));
    manager->fetchStats("11");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 2; }, kWaitMs));
    grid.setCurrentYear("2022");
    EXPECT_EQ(grid.currentMonth(), "10");
    EXPECT_EQ(grid.dates(), QStringList({"7", "8"}));
    EXPECT_EQ(grid.currentDate(), "8");
    grid.setCurrentYear("2021");
    EXPECT_EQ(grid.currentMonth(), "10");
    EXPECT_EQ(grid.dates(), QStringList({"3"}));
    EXPECT_EQ(grid.currentDate(), "3");

    // No recordings: every choice empty.
    gateway.setResponse("/recordings", HttpResponse::json("{}"));
    manager->fetchStats("11");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 3; }, kWaitMs));
    EXPECT_EQ(grid.years(), QStringList());
    EXPECT_EQ(grid.currentYear(), "");
    EXPECT_EQ(grid.currentMonth(), "");
    EXPECT_EQ(grid.currentDate(), "");
}

// The hour and minute labels of a grid as small as the recordings page's at the program's first
// size stay readable: drawn at least ten pixels high, and so clear of each other (one every few
// minutes and hours) and of the cells.
TEST(TimeTableLayout, LabelsOfASmallGridStayReadable)
{
    Grid grid;
    grid.setShowTime(true);
    for (const QSizeF size : {QSizeF(480, 240), QSizeF(560, 300)}) {
        SCOPED_TRACE(size.width());
        grid.setSize(size);
        const QImage picture = grid.picture();
        const QRectF cells = grid.gridRect();
        ASSERT_GT(grid.cellSize().width(), 3.0);
        // The extent of the label text (white) in a band of the picture.
        const auto textExtent = [&](const QRect &band) {
            QRect found;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    if (qRed(picture.pixel(x, y)) > 160 && qGreen(picture.pixel(x, y)) > 160 &&
                        qBlue(picture.pixel(x, y)) > 160)
                        found |= QRect(x, y, 1, 1);
            return found;
        };
        const QRect minutes = textExtent(
            QRect(QPoint(int(cells.left()), 0), QPoint(int(cells.right()) - 1, int(cells.top()) - 1)));
        const QRect hours = textExtent(
            QRect(QPoint(0, int(cells.top())), QPoint(int(cells.left()) - 1, int(cells.bottom()) - 1)));
        // Digits of a ten-pixel font: seven or more pixels high (the minutes' row), two of them
        // nine or more wide (the hours' column).
        EXPECT_GE(minutes.height(), 7) << minutes.height();
        EXPECT_GE(hours.width(), 9) << hours.width();
        // The cells keep their colour: no label is drawn over them.
        EXPECT_EQ(textExtent(cells.toAlignedRect().adjusted(0, 0, -1, -1)), QRect());
        // The whole picture holds the labels.
        EXPECT_GE(minutes.top(), 0);
        EXPECT_GE(hours.left(), 0);
    }
}
