/*
 * Paints one stream's minutes as a grid of square cells, read row by row, coloured by recording
 * state, with optional bands of column and row numbers. It lets the user select a run of recorded
 * minutes with the mouse. Setting objectId subscribes to the recordings manager's signals for that
 * stream only: statsReceived refreshes the year list and cascades through month and date, and
 * recordingsReceived rebuilds the per-minute states. updateLayout turns the item's size into a
 * cell size and a grid rectangle, which paint and minuteAt both read, so it runs on every change
 * of size, spacing or labels. The selection is selStart..selEnd, with -1 meaning none.
 */
#include "gateway/timetable.h"

#include "core/softassert.h"
#include "gateway/recordingsmanager.h"
#include "objects/repoobjects.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <initializer_list>

TimeTable::TimeTable(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_font(QFontDatabase::systemFont(QFontDatabase::FixedFont))
    , m_states(kMINS_PER_DAY, State_Empty)
{
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::AllButtons);
    m_stateColors.insert(State_Empty, QColor(100, 100, 100));
    m_stateColors.insert(State_Completed, QColor(0, 255, 0));
    m_stateColors.insert(State_Incomplete, QColor(255, 0, 0));
    m_stateColors.insert(State_CompletedWithPos, QColor(255, 255, 0));
    // Going through setSpacing also computes the first layout.
    setSpacing(1.0f);
}

TimeTable::~TimeTable()
{
    disconnect(m_statsConnection);
    disconnect(m_recordsConnection);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TimeTable::setSelectable(bool selectable)
{
    if (m_selectable == selectable)
        return;
    m_selectable = selectable;
    emit selectableChanged();
}

void TimeTable::setSpacing(float spacing)
{
    // There is no equality check here, so every call lays out again and emits.
    m_spacing = spacing;
    updateLayout(boundingRect());
    emit spacingChanged();
}

void TimeTable::setShowTime(bool showTime)
{
    if (m_showTime == showTime)
        return;
    m_showTime = showTime;
    updateLayout(boundingRect());
    emit showTimeChanged();
}

void TimeTable::setSelStart(int minute)
{
    if (m_selStart == minute)
        return;
    m_selStart = minute;
    emit selStartChanged();
}

void TimeTable::setSelEnd(int minute)
{
    if (m_selEnd == minute)
        return;
    m_selEnd = minute;
    emit selEndChanged();
}

void TimeTable::setButtonPressed(bool pressed)
{
    if (m_buttonPressed == pressed)
        return;
    m_buttonPressed = pressed;
    emit buttonPressedChanged();
}

// Both coordinates are emitted on every call, even when unchanged.
void TimeTable::setPressed(const QPointF &pos)
{
    m_pressedX = pos.x();
    emit pressedXChanged();
    m_pressedY = pos.y();
    emit pressedYChanged();
}

void TimeTable::setObjectId(const QString &objectId)
{
    if (m_objectId == objectId)
        return;
    // The previous stream's connections go first, so its signals stop reaching this grid. States
    // and lists are not refreshed here; they change on the manager's next signal for the new id.
    disconnect(m_statsConnection);
    disconnect(m_recordsConnection);
    m_objectId = objectId;
    if (!m_objectId.isEmpty()) {
        RepoObjects *repo = RepoObjects::instance();
        // A repository that exists must know the id, but a missing repository is tolerated.
        SOFT_ASSERT(repo == nullptr || repo->object(m_objectId) != nullptr);
        RecordingsManager *recman = RecordingsManager::instance();
        SOFT_ASSERT(recman != nullptr);
        if (recman != nullptr) {
            // Only the answers for this grid's stream: with many grids open, a reply repaints one.
            m_statsConnection = connect(recman, &RecordingsManager::statsReceived, this, [this](const QString &id) {
                if (id == m_objectId)
                    updateYears();
            });
            m_recordsConnection = connect(recman, &RecordingsManager::recordingsReceived, this,
                                          [this](const QString &id) {
                                              if (id == m_objectId)
                                                  updateStates();
                                          });
        }
    }
    emit objectIdChanged();
}

void TimeTable::setCurrentYear(const QString &year)
{
    if (m_currentYear == year)
        return;
    m_currentYear = year;
    emit currentYearChanged();
    // A new year re-runs the month list, which in turn re-runs the date list, so one set drives
    // the whole cascade.
    updateMonths();
}

void TimeTable::setCurrentMonth(const QString &month)
{
    if (m_currentMonth == month)
        return;
    m_currentMonth = month;
    emit currentMonthChanged();
    updateDates();
}

void TimeTable::setCurrentDate(const QString &date)
{
    if (m_currentDate == date)
        return;
    m_currentDate = date;
    emit currentDateChanged();
}

// ---------------------------------------------------------------------------------------------
// The year, month and day cascade

bool TimeTable::streamFollowed() const
{
    RecordingsManager *recman = RecordingsManager::instance();
    SOFT_ASSERT(recman != nullptr);
    return recman != nullptr && !m_objectId.isEmpty() && recman->hasRecordingsForStreamId(m_objectId);
}

void TimeTable::updateYears()
{
    // The list is published before the current year is corrected, so views see the new choices
    // first. A current year that is no longer listed falls back to the last entry, or to empty
    // when there are none.
    m_years = streamFollowed() ? RecordingsManager::instance()->years(m_objectId) : QStringList();
    emit yearsChanged();
    if (!m_years.contains(m_currentYear))
        setCurrentYear(m_years.isEmpty() ? QString() : m_years.last());
}

void TimeTable::updateMonths()
{
    m_months = streamFollowed() ? RecordingsManager::instance()->monthsByYear(m_objectId, m_currentYear)
                                : QStringList();
    emit monthsChanged();
    // Example: with months 01..03 listed and 05 current, the current month becomes 03 and its
    // setter runs updateDates. With 02 current and still listed, no setter fires, so the else
    // branch runs updateDates directly.
    if (!m_months.contains(m_currentMonth))
        setCurrentMonth(m_months.isEmpty() ? QString() : m_months.last());
    else
        updateDates();  // the same month of another year has days of its own
}

void TimeTable::updateDates()
{
    m_dates = streamFollowed()
                  ? RecordingsManager::instance()->datesByYearMonth(m_objectId, m_currentYear, m_currentMonth)
                  : QStringList();
    emit datesChanged();
    // setCurrentDate ends the cascade and refreshes nothing further.
    if (!m_dates.contains(m_currentDate))
        setCurrentDate(m_dates.isEmpty() ? QString() : m_dates.last());
}

// ---------------------------------------------------------------------------------------------
// States and selection

bool TimeTable::hasRecordingAt(int minute) const
{
    if (!streamFollowed())
        return false;
    // Only the presence of the minute key counts, so a minute whose chunk is incomplete is still
    // selectable.
    return RecordingsManager::instance()->chunksByMinute(m_objectId).contains(minute);
}

TimeTable::State TimeTable::stateAt(int minute) const
{
    // A minute outside the state vector reads as empty instead of failing.
    if (minute < 0 || minute >= m_states.size())
        return State_Empty;
    return static_cast<State>(m_states.at(minute));
}

void TimeTable::updateStates()
{
    QVector<int> states(kMINS_PER_DAY, State_Empty);
    // The static empty map gives the reference below something to bind to when the stream is not
    // followed.
    static const QMap<int, std::shared_ptr<ChunkInfo>> noChunks;
    const QMap<int, std::shared_ptr<ChunkInfo>> &chunks =
        streamFollowed() ? RecordingsManager::instance()->chunksByMinute(m_objectId) : noChunks;

    // The start moves forward onto a recorded minute; none left in the span clears it.
    const int selStartBefore = m_selStart;
    const int selEndBefore = m_selEnd;
    // Example: selection 10..20 with chunks at 15 and 18 moves the start to 15, while selection
    // 10..12 with no chunk in it clears both ends. An empty chunk map leaves the selection as it
    // was.
    if (!chunks.isEmpty() && hasSelection()) {
        int start = m_selStart;
        while (!chunks.contains(start)) {
            ++start;
            if (start > m_selEnd || start >= kMINS_PER_DAY) {
                start = -1;
                break;
            }
        }
        if (start < 0) {
            setSelStart(-1);
            setSelEnd(-1);
        } else {
            setSelStart(start);
        }
    }

    for (auto it = chunks.cbegin(); it != chunks.cend(); ++it) {
        const int minute = it.key();
        if (minute < 0 || minute >= kMINS_PER_DAY || it.value() == nullptr)
            continue;  // the index keeps no such key; never written outside the day
        const ChunkInfo &chunk = *it.value();
        // Incomplete outranks everything else. A completed chunk is yellow with point-of-sale data
        // and green without, per the constructor's colours.
        states[minute] = !chunk.completed ? State_Incomplete
                         : chunk.hasPos   ? State_CompletedWithPos
                                          : State_Completed;
    }
    // Every refresh of every followed stream lands here: a grid repaints only when what it shows
    // changed.
    if (states == m_states && m_selStart == selStartBefore && m_selEnd == selEndBefore)
        return;
    m_states = states;
    update();
}

void TimeTable::clearSelection()
{
    // Unlike updateStates, this repaints on every call.
    setSelStart(-1);
    setSelEnd(-1);
    update();
}

// ---------------------------------------------------------------------------------------------
// Layout and painting

void TimeTable::geometryChanged(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    // Layout works in local coordinates, so the origin is reset to 0,0 whatever the item's
    // position.
    updateLayout(QRectF(QPointF(0, 0), newGeometry.size()));
}

namespace {
// The smallest label text that still reads: a grid too small for labels half a cell high keeps
// them at this size, in bands as large as they need.
constexpr int kMinLabelPixels = 10;

// The smallest of the steps whose labels, each step cells apart, stay clear of each other.
int labelStride(double cellStep, double labelExtent, std::initializer_list<int> steps)
{
    // Example: cellStep 4 and labelExtent 14 try 1 (4), 2 (8) and 5 (20), and return 5. When no
    // step is wide enough, the list's last step is returned.
    int last = 1;
    for (int step : steps) {
        last = step;
        if (step * cellStep >= labelExtent)
            break;
    }
    return last;
}
}  // namespace

void TimeTable::updateLayout(const QRectF &rect)
{
    const float w = float(rect.width());
    const float h = float(rect.height());
    // The labels take one extra column and row of cell size, unless the branch below gives them
    // more.
    const int columns = m_showTime ? m_columns + 1 : m_columns;
    const int rows = m_showTime ? m_rows + 1 : m_rows;
    const float gapW = m_spacing * float(columns - 1);
    const float gapH = m_spacing * float(rows - 1);
    float wRaw = (w - gapW) / float(columns);
    float hRaw = (h - gapH) / float(rows);
    // Cells stay square, so the tighter direction decides. Example: w 330, h 100, 10 columns, 3
    // rows, spacing 1 and no labels give wRaw 32.1 and hRaw about 32.67, so side is 32.1 and
    // labels are 16 pixels.
    float side = wRaw < hRaw ? wRaw : hRaw;
    m_labelPixels = qMax(1, int(side / 2));
    m_labelBand = QSizeF(double(side), double(side));
    if (m_showTime && m_labelPixels < kMinLabelPixels) {
        // The labels keep a readable size; their bands take the room they need from the cells
        // when a cell's room is too little for them.
        m_labelPixels = kMinLabelPixels;
        QFont font = m_font;
        font.setPixelSize(m_labelPixels);
        const QFontMetricsF metrics(font);
        const float labelW = float(metrics.horizontalAdvance(QStringLiteral("00")) + 2);
        const float labelH = float(metrics.height());
        // The bands only grow. The cells then share what is left after the bands and gaps, and may
        // shrink to zero on a very small item.
        if (labelW > wRaw || labelH > hRaw) {
            wRaw = qMax(wRaw, labelW);
            hRaw = qMax(hRaw, labelH);
            const float cellsW = (w - wRaw - gapW) / float(m_columns);
            const float cellsH = (h - hRaw - gapH) / float(m_rows);
            side = qMax(0.0f, cellsW < cellsH ? cellsW : cellsH);
        }
        m_labelBand = QSizeF(double(wRaw), double(hRaw));
    }
    m_cellSize = QSizeF(side, side);

    const QSizeF gridSize(double(side) * m_columns + gapW, double(side) * m_rows + gapH);
    QSizeF outer = gridSize;
    if (m_showTime)
        outer += QSizeF(double(wRaw) + m_spacing, double(hRaw) + m_spacing);
    // The grid and its bands are centred as one block, and the origin then steps past the bands to
    // the first cell.
    QPointF origin((w - outer.width()) / 2.0, (h - outer.height()) / 2.0);
    if (m_showTime)
        origin += QPointF(double(m_spacing) + wRaw, double(m_spacing) + hRaw);
    // gridRect covers only the cells and the gaps between them. paint and minuteAt both measure
    // from it.
    m_gridRect = QRectF(origin, gridSize);
    update();
}

int TimeTable::minuteAt(const QPointF &pos) const
{
    // Rounded like in the mouse handlers, so the same pixel maps to the same cell.
    const QPointF p(std::round(pos.x()), std::round(pos.y()));
    if (!m_gridRect.contains(p))
        return -1;
    const float step = float(m_cellSize.width()) + m_spacing;
    // This also catches a NaN step, for which every comparison is false.
    if (!(step > 0))
        return -1;
    // A point in the gap after a cell counts as that cell. With side 9 and spacing 1, an offset of
    // 29 gives column 2.
    const int column = int(float(int(p.x() - m_gridRect.left())) / step);
    const int row = int(float(int(p.y() - m_gridRect.top())) / step);
    // contains includes the rectangle's edges, so the indices are checked again.
    if (column < 0 || column >= m_columns || row < 0 || row >= m_rows)
        return -1;
    return row * m_columns + column;
}

void TimeTable::paint(QPainter *painter)
{
    SOFT_ASSERT(selStart()==-1 || (selStart()>=0 && selStart()<kMINS_PER_DAY));
    SOFT_ASSERT(selEnd()==-1 || (selEnd()>=0 && selEnd()<kMINS_PER_DAY));
    SOFT_ASSERT(selStart()<=selEnd());

    const double side = m_cellSize.width();
    const double step = side + m_spacing;
    const QRectF grid = m_gridRect;

    if (m_showTime) {
        const QBrush band(QColor(100, 100, 100, 100));
        const double bandW = m_labelBand.width();
        const double bandH = m_labelBand.height();
        // The top band spans the cell columns and the left band the cell rows. Each stops one
        // spacing before the grid's far edge.
        painter->fillRect(QRectF(QPointF(grid.left(), grid.top() - bandH - m_spacing),
                                 QPointF(grid.right() - m_spacing, grid.top() - m_spacing)),
                          band);
        painter->fillRect(QRectF(QPointF(grid.left() - bandW - m_spacing, grid.top()),
                                 QPointF(grid.left() - m_spacing, grid.bottom() - m_spacing)),
                          band);

        // The member font takes the pixel size computed in updateLayout.
        m_font.setPixelSize(m_labelPixels);
        painter->setFont(m_font);
        painter->setPen(Qt::white);
        // Labels wider or higher than a cell are drawn every few minutes or hours, centred on
        // theirs, so that they never run into each other.
        const QFontMetricsF metrics(m_font);
        const double labelW = metrics.horizontalAdvance(QStringLiteral("00")) + 2;
        const double labelH = metrics.height();
        // Columns are labelled by index and rows by row number, each only every few steps as
        // labelStride allows.
        const int everyMinutes = labelStride(step, labelW, {1, 2, 5, 10, 15, 30});
        const int everyHours = labelStride(step, labelH, {1, 2, 3, 4, 6, 12});
        for (int i = 0; i < m_columns; i += everyMinutes) {
            const double centre = grid.left() + i * step + side / 2;
            const double width = qMax(side, labelW);
            painter->drawText(QRectF(centre - width / 2, grid.top() - m_spacing - bandH, width, bandH),
                              Qt::AlignHCenter | Qt::AlignBottom, QString::number(i));
        }
        for (int hour = 0; hour < m_rows; hour += everyHours) {
            const double centre = grid.top() + hour * step + side / 2;
            const double height = qMax(side, labelH);
            painter->drawText(QRectF(grid.left() - m_spacing - bandW, centre - height / 2, bandW, height),
                              Qt::AlignRight | Qt::AlignVCenter, QString::number(hour));
        }
    }

    const bool selection = hasSelection();
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns; ++c) {
            const int k = r * m_columns + c;
            const int state = m_states.value(k, State_Empty);
            SOFT_ASSERT(state>=0 && state<State_Count_);
            // The selection colour overrides the state of every cell from selStart to selEnd
            // inclusive. An unknown state falls back to the empty colour.
            const QColor color = selection && m_selStart <= k && k <= m_selEnd
                                     ? m_selectionColor
                                     : m_stateColors.value(state, m_stateColors.value(State_Empty));
            painter->fillRect(QRectF(QPointF(grid.left() + c * step, grid.top() + r * step), m_cellSize), color);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TimeTable::mousePressEvent(QMouseEvent *event)
{
    // Ignoring the press lets it reach items beneath. An accepted press keeps the move and release
    // events for this item.
    if (!m_selectable) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF pos(std::round(event->localPos().x()), std::round(event->localPos().y()));
    // A right click only asks for a context menu, and the selection is kept.
    if (event->button() == Qt::RightButton) {
        emit contextMenuRequested(float(pos.x()), float(pos.y()));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const int minute = minuteAt(pos);
    // A press outside the cells or on an unrecorded minute changes nothing and starts no drag.
    if (minute < 0 || !hasRecordingAt(minute))
        return;
    // A press on the minute that is already the whole selection skips the repaint.
    const bool changed = m_selStart != minute || m_selEnd != minute;
    setSelStart(minute);
    setSelEnd(minute);
    if (changed)
        update();
    setPressed(pos);
    setButtonPressed(true);
}

void TimeTable::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selectable || !m_buttonPressed)
        return;
    const QPointF pos(std::round(event->localPos().x()), std::round(event->localPos().y()));
    if (!m_gridRect.contains(pos))
        return;
    // The press point follows the pointer anywhere over the grid, even over cells that cannot be
    // selected.
    setPressed(pos);
    const int minute = minuteAt(pos);
    if (minute < 0 || m_selStart < 0)
        return;
    // The end moves to any recorded minute at or after the start, forward or back, while the start
    // stays where the press put it. Unrecorded minutes in between are still covered by the
    // selection.
    if (minute >= m_selStart && minute != m_selEnd && hasRecordingAt(minute)) {
        setSelEnd(minute);
        update();
    }
}

void TimeTable::mouseReleaseEvent(QMouseEvent *event)
{
    // Release only ends the drag; the selection stays.
    Q_UNUSED(event)
    setButtonPressed(false);
}
