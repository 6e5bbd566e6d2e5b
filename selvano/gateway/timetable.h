#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QMetaObject>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVector>

// The recordings of one stream on one day as a painted grid of 24 hours by 60 minutes, one square
// cell per minute coloured by the state of the chunk that starts in it, with optional hour and
// minute labels. The mouse selects a span of minutes (both ends included, start <= end). It also
// keeps the stream's years, months and days and the chosen ones for the page's boxes, read from
// RecordingsManager.
//
// Threads: GUI thread only.
class TimeTable : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(bool selectable READ selectable WRITE setSelectable NOTIFY selectableChanged)
    Q_PROPERTY(float spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(int selStart READ selStart NOTIFY selStartChanged)
    Q_PROPERTY(int selEnd READ selEnd NOTIFY selEndChanged)
    Q_PROPERTY(bool buttonPressed READ buttonPressed NOTIFY buttonPressedChanged)
    Q_PROPERTY(double pressedX READ pressedX NOTIFY pressedXChanged)
    Q_PROPERTY(double pressedY READ pressedY NOTIFY pressedYChanged)
    Q_PROPERTY(bool showTime READ showTime WRITE setShowTime NOTIFY showTimeChanged)
    Q_PROPERTY(QString objectId READ objectId WRITE setObjectId NOTIFY objectIdChanged)
    Q_PROPERTY(QString currentYear READ currentYear WRITE setCurrentYear NOTIFY currentYearChanged)
    Q_PROPERTY(QString currentMonth READ currentMonth WRITE setCurrentMonth NOTIFY currentMonthChanged)
    Q_PROPERTY(QString currentDate READ currentDate WRITE setCurrentDate NOTIFY currentDateChanged)
    Q_PROPERTY(QStringList years READ years NOTIFY yearsChanged)
    Q_PROPERTY(QStringList months READ months NOTIFY monthsChanged)
    Q_PROPERTY(QStringList dates READ dates NOTIFY datesChanged)

public:
    static constexpr int kHOURS_PER_DAY = 24;
    static constexpr int kMINS_PER_HOUR = 60;
    static constexpr int kMINS_PER_DAY = kHOURS_PER_DAY * kMINS_PER_HOUR;

    enum State {
        State_Empty = 0,             // no chunk starts in this minute
        State_Completed = 1,         // a completed chunk without point-of-sale text
        State_Incomplete = 2,        // a chunk not completed yet
        State_CompletedWithPos = 3,  // a completed chunk with point-of-sale text
        State_Count_
    };
    Q_ENUM(State)

    explicit TimeTable(QQuickItem *parent = nullptr);
    ~TimeTable() override;

    bool selectable() const { return m_selectable; }
    void setSelectable(bool selectable);
    float spacing() const { return m_spacing; }
    void setSpacing(float spacing);
    int selStart() const { return m_selStart; }
    int selEnd() const { return m_selEnd; }
    bool buttonPressed() const { return m_buttonPressed; }
    double pressedX() const { return m_pressedX; }
    double pressedY() const { return m_pressedY; }
    bool showTime() const { return m_showTime; }
    void setShowTime(bool showTime);
    QString objectId() const { return m_objectId; }
    void setObjectId(const QString &objectId);
    QString currentYear() const { return m_currentYear; }
    void setCurrentYear(const QString &year);
    QString currentMonth() const { return m_currentMonth; }
    void setCurrentMonth(const QString &month);
    QString currentDate() const { return m_currentDate; }
    void setCurrentDate(const QString &date);
    QStringList years() const { return m_years; }
    QStringList months() const { return m_months; }
    QStringList dates() const { return m_dates; }

    bool hasSelection() const { return m_selStart >= 0 && m_selEnd >= 0; }
    bool hasRecordingAt(int minute) const;
    // The layout, for code and tests.
    QSizeF cellSize() const { return m_cellSize; }
    QRectF gridRect() const { return m_gridRect; }
    State stateAt(int minute) const;
    QColor colorOf(State state) const { return m_stateColors.value(state); }
    QColor selectionColor() const { return m_selectionColor; }
    // The minute under a point in item coordinates, or -1.
    int minuteAt(const QPointF &pos) const;

    void paint(QPainter *painter) override;

signals:
    void selectableChanged();
    void spacingChanged();
    void selStartChanged();
    void selEndChanged();
    void buttonPressedChanged();
    void pressedXChanged();
    void pressedYChanged();
    void showTimeChanged();
    void objectIdChanged();
    void currentYearChanged();
    void currentMonthChanged();
    void currentDateChanged();
    void yearsChanged();
    void monthsChanged();
    void datesChanged();
    void contextMenuRequested(float xPos, float yPos);

public slots:
    void updateYears();
    void updateMonths();
    void updateDates();
    void updateStates();
    void clearSelection();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void setSelStart(int minute);
    void setSelEnd(int minute);
    void setButtonPressed(bool pressed);
    void setPressed(const QPointF &pos);
    void updateLayout(const QRectF &rect);
    // The chunk map is read only for a followed stream, so that an idle grid logs nothing.
    bool streamFollowed() const;

    bool m_selectable = false;                 // the mouse may select and ask for the context menu
    float m_spacing = 1.0f;                    // gap between neighbouring cells, in pixels
    int m_selStart = -1;                       // first selected minute; -1 = no selection
    int m_selEnd = -1;                         // last selected minute (included); -1 = no selection
    QColor m_selectionColor{80, 170, 255};     // fill of selected cells: blue, apart from every state
    const int m_rows = kHOURS_PER_DAY;         // grid rows (hours)
    const int m_columns = kMINS_PER_HOUR;      // grid columns (minutes)
    const int m_cells = kMINS_PER_DAY;         // cells in the grid
    bool m_buttonPressed = false;              // a left-button selection drag is under way
    double m_pressedX = -1.0;                  // last pointer x inside the grid during a selection
    double m_pressedY = -1.0;                  // last pointer y inside the grid during a selection
    QSizeF m_cellSize;                         // side x side of one cell
    QRectF m_gridRect;                         // the minute cells in item coordinates
    QFont m_font;                              // label font; its pixel size is set at each paint
    int m_labelPixels = 1;                     // label text height: half a cell, never unreadable
    QSizeF m_labelBand;                        // width of the hours' band, height of the minutes'
    bool m_showTime = true;                    // draw the hour and minute labels
    QString m_objectId;                        // id of the stream shown
    QString m_currentYear;                     // chosen year, as RecordingsManager lists it
    QString m_currentMonth;                    // chosen month
    QString m_currentDate;                     // chosen day
    QStringList m_years;                       // years of the stream
    QStringList m_months;                      // months of the chosen year
    QStringList m_dates;                       // days of the chosen year and month
    QMetaObject::Connection m_statsConnection;    // RecordingsManager::statsReceived for objectId
    QMetaObject::Connection m_recordsConnection;  // RecordingsManager::recordingsReceived for objectId
    QVector<int> m_states;                     // state of each minute of the day (1440 entries)
    QMap<int, QColor> m_stateColors;           // fill colour per state
};
