#include "video/layoutsmanager.h"

#include "core/appsettings.h"
#include "core/regularfiles.h"
#include "objects/localdatabase.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

SELVANO_SINGLETON_IMPL(LayoutsManager)

namespace {

// The layouts file's lines with something on them, trimmed, each with its line number in the file;
// the last line read can be handed back, to be read again as the start of the next block.
class LayoutLines {
public:
    explicit LayoutLines(QTextStream &in)
        : m_in(in)
    {
    }

    // The next line with something on it; false at the end of the input.
    bool next(QString &line, int &number)
    {
        if (m_handedBack) {
            m_handedBack = false;
            line = m_line;
            number = m_lineNumber;
            return true;
        }
        while (!m_in.atEnd()) {
            ++m_read;
            const QString text = m_in.readLine().trimmed();
            if (!text.isEmpty()) {
                m_line = line = text;
                m_lineNumber = number = m_read;
                return true;
            }
        }
        return false;
    }

    void handBack() { m_handedBack = true; }

private:
    QTextStream &m_in;
    int m_read = 0;             // lines read from the stream, blank ones too
    QString m_line;             // the last line returned
    int m_lineNumber = 0;       // its line number
    bool m_handedBack = false;  // whether next() returns it again
};

// The numbers of a size or cell line. Lines are split on single spaces with the empty parts
// kept, as the file format has always been read: "2  2" is three parts, and no size or cell line.
QStringList parts(const QString &line)
{
    return line.split(QLatin1Char(' '));
}

int partAt(const QStringList &list, int i)
{
    return i < list.size() ? list.at(i).toInt() : 0;
}

// The soft assertions of a size or cell line that is not two counts above 0.
void assertTwoCounts(const QString &line)
{
    const QStringList list = parts(line);
    SOFT_ASSERT(list.size() == 2);
    SOFT_ASSERT(partAt(list, 0) > 0);
    SOFT_ASSERT(partAt(list, 1) > 0);
}

// Whether the line starts like a size or cell line (a number first), rather than like a layout's
// name: where a name is due, such lines are what is left of a block that was left out.
bool startsWithNumber(const QString &line)
{
    bool ok = false;
    parts(line).constFirst().toInt(&ok);
    return ok;
}

// The two whole numbers above 0 of a size or cell line; false when it has anything else.
bool twoCounts(const QString &line, int &first, int &second)
{
    const QStringList list = parts(line);
    bool okFirst = false;
    bool okSecond = false;
    if (list.size() == 2) {
        first = list.at(0).toInt(&okFirst);
        second = list.at(1).toInt(&okSecond);
    }
    return okFirst && okSecond && first > 0 && second > 0;
}

} // namespace

LayoutsManager::LayoutsManager()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
    m_roles = {
        {NameRole, "layName"},       {SerialRole, "laySerial"},   {ViewNameRole, "layViewName"},
        {NumRowsRole, "layNumRows"}, {NumColsRole, "layNumCols"}, {ColspanRole, "layColspan"},
        {RowspanRole, "layRowspan"},
    };
}

int LayoutsManager::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cells.size();
}

QHash<int, QByteArray> LayoutsManager::roleNames() const
{
    return m_roles;
}

QVariant LayoutsManager::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (row < 0)
        return QVariant();
    SOFT_ASSERT_OR_RETURN(row < m_cells.size(), QVariant());
    const LayoutCell &cell = *m_cells.at(row);
    switch (role) {
    case NameRole:
        return cell.name;
    case SerialRole:
        return cell.serial;
    case ViewNameRole:
        return cell.viewName;
    case NumRowsRole:
        return cell.numRows;
    case NumColsRole:
        return cell.numCols;
    case ColspanRole:
        return cell.colspan;
    case RowspanRole:
        return cell.rowspan;
    default:
        SHOULD_NOT_REACH();
        return QVariant();
    }
}

bool LayoutsManager::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const int row = index.row();
    if (row < 0)
        return false;
    SOFT_ASSERT_OR_RETURN(row < m_cells.size(), false);
    LayoutCell &cell = *m_cells[row];
    switch (role) {
    case SerialRole:
        cell.serial = value.toString();
        break;
    case ViewNameRole:
        cell.viewName = value.toString();
        break;
    default:
        SHOULD_NOT_REACH();
        return false;
    }
    emit dataChanged(index, index, {role});
    return true;
}

void LayoutsManager::clear()
{
    beginResetModel();
    m_cells.clear();
    m_names.clear();
    m_numRowsByName.clear();
    m_numColsByName.clear();
    endResetModel();
}

void LayoutsManager::loadLayouts()
{
    clear();
    m_problems.clear();
    m_problemsUntold = 0;
    AppSettings *settings = AppSettings::instance();
    SOFT_ASSERT_OR_RETURN_VOID(settings != nullptr);
    const QString path = QFileInfo(settings->layoutFile()).absoluteFilePath();
    // Opened without waiting: a named pipe in its place would hold up the sign-in for ever.
    QString why;
    bool notRegular = false;
    const int fd = openRegularFile(path, O_RDONLY, &why, &notRegular);
    if (notRegular) {
        setUnreadableFile(QString());
        tellProblem(tr("The layouts file %1 is not a regular file: no layout was read from it.").arg(path));
        emit problemsChanged();
        return;
    }
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            why = file.errorString();
            ::close(fd);
        }
        SHOULD_NOT_REACH();
        qWarning() << "No layouts: the layouts file" << path << "cannot be read:" << why;
        setUnreadableFile(path);
        emit problemsChanged();
        return;
    }
    setUnreadableFile(QString());
    if (file.size() > kMaxFileSize) {
        tellProblem(tr("The layouts file %1 is larger than %2 KiB: no layout was read from it.")
                        .arg(path)
                        .arg(kMaxFileSize / 1024));
    } else {
        QTextStream in(&file);
        readBlocks(in);
    }
    emit namesChanged();
    emit problemsChanged();
}

QStringList LayoutsManager::problems() const
{
    if (m_problemsUntold == 0)
        return m_problems;
    return m_problems + QStringList(tr("Problems in the layouts file not listed here: %1.").arg(m_problemsUntold));
}

void LayoutsManager::tellProblem(const QString &text)
{
    if (m_problems.size() >= kMaxProblemsTold) {
        ++m_problemsUntold;
        return;
    }
    qWarning().noquote() << text;
    m_problems.append(text);
}

void LayoutsManager::setUnreadableFile(const QString &path)
{
    if (m_unreadableFile == path)
        return;
    m_unreadableFile = path;
    emit unreadableFileChanged();
}

void LayoutsManager::readBlocks(QTextStream &in)
{
    LocalDatabase *db = LocalDatabase::instance();
    LayoutLines lines(in);
    QString name;
    int nameLine = 0;
    while (lines.next(name, nameLine)) {
        // Soft assertions only while the problems are still told one by one: a hostile file must
        // not flood the log.
        const bool telling = m_problems.size() < kMaxProblemsTold;
        // The rest of a block left out: its lines up to the next layout name.
        const auto skipBlock = [&lines] {
            QString line;
            int number = 0;
            while (lines.next(line, number)) {
                if (!startsWithNumber(line)) {
                    lines.handBack();
                    return;
                }
            }
        };

        if (startsWithNumber(name)) {
            tellProblem(tr("Line %1 of the layouts file (\"%2\") is no layout name: the lines up to the next layout "
                           "name were skipped.")
                            .arg(nameLine)
                            .arg(name));
            skipBlock();
            continue;
        }

        if (m_numRowsByName.contains(name)) {
            // Two layouts of one name cannot both be chosen, and their stored cells would mix.
            tellProblem(tr("Layout \"%1\" (line %2) was left out: a layout of that name comes earlier in the file.")
                            .arg(name)
                            .arg(nameLine));
            skipBlock();
            continue;
        }

        QString sizeLine;
        int sizeLineNumber = 0;
        if (!lines.next(sizeLine, sizeLineNumber)) {
            tellProblem(tr("Layout \"%1\" (line %2) was left out: the file ends before its size line.")
                            .arg(name)
                            .arg(nameLine));
            break;
        }
        if (!startsWithNumber(sizeLine)) {
            // Another name: this block has no size line, and the next one starts here.
            tellProblem(tr("Layout \"%1\" (line %2) was left out: it has no size line.").arg(name).arg(nameLine));
            lines.handBack();
            continue;
        }
        int numRows = 0;
        int numCols = 0;
        if (!twoCounts(sizeLine, numRows, numCols)) {
            if (telling)
                assertTwoCounts(sizeLine);
            tellProblem(tr("Layout \"%1\" (line %2) was left out: its size line \"%3\" (line %4) is not a row and a "
                           "column count.")
                            .arg(name)
                            .arg(nameLine)
                            .arg(sizeLine)
                            .arg(sizeLineNumber));
            skipBlock();
            continue;
        }
        if (numRows > kMaxRowsOrColumns || numCols > kMaxRowsOrColumns) {
            tellProblem(tr("Layout \"%1\" (line %2) was left out: it has %3 rows and %4 columns, more than the %5 a "
                           "screen can show.")
                            .arg(name)
                            .arg(nameLine)
                            .arg(numRows)
                            .arg(numCols)
                            .arg(kMaxRowsOrColumns));
            skipBlock();
            continue;
        }

        QList<std::shared_ptr<LayoutCell>> layoutObj;
        const int area = numRows * numCols;
        int totalCels = 0;
        QString badCell;  // why the block is left out, when a cell line is wrong
        QString line;
        int lineNumber = 0;
        while (totalCels < area && lines.next(line, lineNumber)) {
            if (!startsWithNumber(line)) {
                // The next layout's name: this one's cells end short of its grid, as at the end of
                // the file.
                lines.handBack();
                break;
            }
            int w = 0;
            int h = 0;
            if (!twoCounts(line, w, h)) {
                if (telling)
                    assertTwoCounts(line);
                badCell =
                    tr("the cell line \"%1\" (line %2) is not a column and a row span.").arg(line).arg(lineNumber);
                break;
            }
            if (w > numCols || h > numRows) {
                badCell = tr("the cell at line %1 spans %2 columns and %3 rows of a grid of %4 columns and %5 rows.")
                              .arg(lineNumber)
                              .arg(w)
                              .arg(h)
                              .arg(numCols)
                              .arg(numRows);
                break;
            }
            totalCels += w * h;
            layoutObj.append(std::make_shared<LayoutCell>(name, numRows, numCols, w, h));
            if (area < totalCels && telling)
                SELVANO_ASSERT_FAILED("totalCels <= numRows * numCols");
        }
        if (!badCell.isEmpty()) {
            tellProblem(tr("Layout \"%1\" (line %2) was left out: %3").arg(name).arg(nameLine).arg(badCell));
            skipBlock();
            continue;
        }
        if (m_cells.size() + layoutObj.size() > kMaxCells) {
            tellProblem(tr("Layout \"%1\" (line %2) and those after it were left out: the layouts would have more than "
                           "%3 cells in all.")
                            .arg(name)
                            .arg(nameLine)
                            .arg(kMaxCells));
            break;
        }

        m_names.append(name);
        m_numRowsByName.insert(name, numRows);
        m_numColsByName.insert(name, numCols);

        SOFT_ASSERT(db != nullptr);
        const QList<std::shared_ptr<LayoutInfo>> layouts = db ? db->layoutsInfoByName(name)
                                                               : QList<std::shared_ptr<LayoutInfo>>();
        SOFT_ASSERT(layouts.isEmpty() || layouts.size()==layoutObj.size());
        for (int i = 0; i < layouts.size() && i < layoutObj.size(); ++i) {
            layoutObj[i]->serial = layouts[i]->serialStream;
            layoutObj[i]->viewName = layouts[i]->viewName;
        }

        if (layoutObj.isEmpty())
            continue;
        const int first = m_cells.size();
        beginInsertRows(QModelIndex(), first, first + layoutObj.size() - 1);
        m_cells.append(layoutObj);
        endInsertRows();
    }
}

int LayoutsManager::layoutColsByName(const QString &name)
{
    SOFT_ASSERT_OR_RETURN(m_numColsByName.contains(name), 0);
    return m_numColsByName.value(name);
}

int LayoutsManager::layoutRowsByName(const QString &name)
{
    SOFT_ASSERT_OR_RETURN(m_numRowsByName.contains(name), 0);
    return m_numRowsByName.value(name);
}
