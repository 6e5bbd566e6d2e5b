#pragma once

#include <QString>

// One cell of a layout, with the stream and view the operator chose for it. Held by shared
// pointers in the layouts model; the local store reads them when it saves.
struct LayoutCell {
    LayoutCell(const QString &name, int numRows, int numCols, int colspan, int rowspan)
        : name(name), numRows(numRows), numCols(numCols), colspan(colspan), rowspan(rowspan)
    {
    }

    QString name;      // the layout the cell belongs to
    QString serial;    // serial of the stream shown; empty when none
    QString viewName;  // the view of that stream shown; empty when none
    int numRows;       // row count of the whole layout
    int numCols;       // column count of the whole layout
    int colspan;       // columns the cell spans
    int rowspan;       // rows the cell spans
};
