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
// The file is not trusted: a layout that cannot be drawn (a malformed size or cell line, rows,
// columns or spans beyond what a screen shows, a name an earlier layout has) is left out whole, up
// to the next layout name, and the Layouts tab says which and why, with the file's line number.
// Only a regular file is read. The file, and the cells of all
// layouts together, are bounded, so that no file can hold up the sign-in or the tab.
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
    // What the last load left out of the file and why, one sentence each; the Layouts tab shows
    // them.
    Q_PROPERTY(QStringList problems READ problems NOTIFY problemsChanged)

public:
    // Rows or columns of a layout: more would make cells smaller than a picture can be watched in.
    static constexpr int kMaxRowsOrColumns = 16;
    // Cells of all layouts together; the layouts beyond are left out.
    static constexpr int kMaxCells = 1024;
    // A larger layouts file is not read at all.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    // Problems told one by one; the rest are counted in one more sentence.
    static constexpr int kMaxProblemsTold = 10;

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
    QStringList problems() const;
    QList<std::shared_ptr<LayoutCell>> cells() const { return m_cells; }

public slots:
    void clear();
    void loadLayouts();
    int layoutColsByName(const QString &name);
    int layoutRowsByName(const QString &name);

signals:
    void namesChanged();
    void unreadableFileChanged();
    void problemsChanged();

private:
    LayoutsManager();
    void readBlocks(QTextStream &in);
    void setUnreadableFile(const QString &path);
    // Notes a part of the file left out; told in the log and on the Layouts tab.
    void tellProblem(const QString &text);

    QHash<int, QByteArray> m_roles;               // role numbers to the names QML uses
    QStringList m_names;                          // layout names, in file order, each once
    QHash<QString, int> m_numRowsByName;          // row count of each layout
    QHash<QString, int> m_numColsByName;          // column count of each layout
    QList<std::shared_ptr<LayoutCell>> m_cells;   // every cell of every layout, one row each
    QString m_unreadableFile;                     // the file the last load could not read, or empty
    QStringList m_problems;                       // the first problems of the last load, told one by one
    int m_problemsUntold = 0;                     // the problems of the last load beyond those
};
