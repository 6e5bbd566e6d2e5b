#pragma once

#include "core/singleton.h"
#include "video/layoutcell.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>

class QTextStream;

// The layouts: named grids of cells read from the layouts file (prepared outside the program,
// only read here), with the stream and view chosen for each cell attached from the local store.
// One model row per cell, in file order; the layout pages write the operator's choices back
// through setData, and the local store reads cells() when it saves.
//
// Threads: GUI thread only.
class LayoutsManager : public QAbstractListModel
{
    Q_OBJECT
    SELVANO_SINGLETON(LayoutsManager)
    Q_PROPERTY(QStringList names READ names NOTIFY namesChanged)
    // The layouts file's full path when the last load could not read it; empty otherwise. The
    // Layouts tab tells the operator.
    Q_PROPERTY(QString unreadableFile READ unreadableFile NOTIFY unreadableFileChanged)

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,  // layName, 257
        SerialRole,                   // laySerial, 258 (writable)
        ViewNameRole,                 // layViewName, 259 (writable)
        NumRowsRole,                  // layNumRows, 260
        NumColsRole,                  // layNumCols, 261
        ColspanRole,                  // layColspan, 262
        RowspanRole,                  // layRowspan, 263
    };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    QStringList names() const { return m_names; }
    QString unreadableFile() const { return m_unreadableFile; }
    QList<std::shared_ptr<LayoutCell>> cells() const { return m_cells; }

public slots:
    void clear();
    void loadLayouts();
    int layoutColsByName(const QString &name);
    int layoutRowsByName(const QString &name);

signals:
    void namesChanged();
    void unreadableFileChanged();

private:
    LayoutsManager();
    void readBlocks(QTextStream &in);
    void setUnreadableFile(const QString &path);

    QHash<int, QByteArray> m_roles;               // role numbers to the names QML uses
    QStringList m_names;                          // layout names, in order of first appearance
    QHash<QString, int> m_numRowsByName;          // row count of each layout (the last block wins)
    QHash<QString, int> m_numColsByName;          // column count of each layout (the last block wins)
    QList<std::shared_ptr<LayoutCell>> m_cells;   // every cell of every layout, one row each
    QString m_unreadableFile;                     // the file the last load could not read, or empty
};
