#include "video/layoutsmanager.h"

#include "core/appsettings.h"
#include "objects/localdatabase.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

SELVANO_SINGLETON_IMPL(LayoutsManager)

namespace {

// The next line with something on it, trimmed; empty at the end of the input.
QString nextLine(QTextStream &in)
{
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}

// The two numbers of a size or cell line. Lines are split on single spaces with the empty parts
// kept, as the file format has always been read: "2  2" reads as 2 and 0.
QStringList parts(const QString &line)
{
    return line.split(QLatin1Char(' '));
}

int partAt(const QStringList &list, int i)
{
    return i < list.size() ? list.at(i).toInt() : 0;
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
    AppSettings *settings = AppSettings::instance();
    SOFT_ASSERT_OR_RETURN_VOID(settings != nullptr);
    QFile file(settings->layoutFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        SHOULD_NOT_REACH();
        qWarning() << "No layouts: the layouts file" << QFileInfo(file).absoluteFilePath()
                   << "cannot be read:" << file.errorString();
        setUnreadableFile(QFileInfo(file).absoluteFilePath());
        return;
    }
    setUnreadableFile(QString());
    QTextStream in(&file);
    readBlocks(in);
    emit namesChanged();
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
    for (QString name = nextLine(in); !name.isEmpty(); name = nextLine(in)) {
        const QStringList totalSize = parts(nextLine(in));
        SOFT_ASSERT(totalSize.size() == 2);
        const int numRows = partAt(totalSize, 0);
        const int numCols = partAt(totalSize, 1);
        SOFT_ASSERT(numRows > 0);
        SOFT_ASSERT(numCols > 0);

        QList<std::shared_ptr<LayoutCell>> layoutObj;
        // Counted wide: spans from the file must not overflow into a total that never ends.
        qint64 totalCels = 0;
        const qint64 area = qint64(numRows) * numCols;
        bool spansValid = true;
        do {
            const QString line = nextLine(in);
            if (line.isEmpty())
                break;
            const QStringList sizes = parts(line);
            SOFT_ASSERT(sizes.size() == 2);
            const int w = partAt(sizes, 0);
            const int h = partAt(sizes, 1);
            SOFT_ASSERT(w > 0);
            SOFT_ASSERT(h > 0);
            spansValid = spansValid && w > 0 && h > 0;
            totalCels += qint64(w) * h;
            layoutObj.append(std::make_shared<LayoutCell>(name, numRows, numCols, w, h));
            if (area < totalCels)
                SELVANO_ASSERT_FAILED("totalCels <= numRows * numCols");
        } while (totalCels < area);

        // A grid of no rows or columns, or a cell of no span, cannot be drawn: such a layout is
        // left out whole rather than handed to the pages.
        if (numRows < 1 || numCols < 1 || !spansValid) {
            qWarning() << "Layout" << name << "left out: its size or a cell's span is not a positive number";
            continue;
        }
        if (!m_names.contains(name))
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
