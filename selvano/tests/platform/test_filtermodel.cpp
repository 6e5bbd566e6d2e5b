// The filter-model QML kit: which rows each filter passes over a small model, re-filtering when
// the data, the filters or the source change, writes passed through, proxies stacked, checked
// throughout by Qt's model tester; and the kit used from QML.
#include "messagecapture.h"

#include "objects/object.h"
#include "platform/filtermodel/anyof.h"
#include "platform/filtermodel/regexpfilter.h"
#include "platform/filtermodel/sortfilterproxymodel.h"
#include "platform/filtermodel/valuefilter.h"
#include "startup.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using filtermodel::AnyOf;
using filtermodel::Filter;
using filtermodel::RegExpFilter;
using filtermodel::SortFilterProxyModel;
using filtermodel::ValueFilter;

// This lets googletest print a failing QString, and the items of a QStringList, as quoted text.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The roles start above Qt::UserRole so they do not clash with Qt's own roles; fill gives them the
// names the filters use.
enum Role { NameRole = Qt::UserRole + 1, TypeRole, ParentRole, ActiveRole };

struct Row {
    QString name;
    int type;
    QString parent;
    bool active;
};

// There are seven rows in source order 0 to 6. The type 3 rows are 1, 2 and 5, and rows 1 to 4
// have parent "10". The cases below derive their expected names from this table.
const QList<Row> kRows = {
    {"North gateway", 2, "", true},   {"Entrance camera", 3, "10", true}, {"Lobby Fisheye", 3, "10", false},
    {"Front door", 4, "10", true},    {"Door lock", 5, "10", false},      {"South camera", 3, "40", true},
    {"Gate (east)", 2, "", false},
};

void fill(QStandardItemModel &model)
{
    // clear resets the model and drops its role names too, so they are set again after it; the
    // re-filter test uses this as a source reset.
    model.clear();
    model.setItemRoleNames({{NameRole, "name"}, {TypeRole, "type"}, {ParentRole, "parent"}, {ActiveRole, "active"}});
    for (const Row &r : kRows) {
        auto *item = new QStandardItem;
        item->setData(r.name, NameRole);
        item->setData(r.type, TypeRole);
        item->setData(r.parent, ParentRole);
        item->setData(r.active, ActiveRole);
        model.appendRow(item);
    }
}

// Names are read in proxy order, so the expected lists also check that the source's order is kept.
QStringList names(const QAbstractItemModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(NameRole).toString();
    return list;
}

// Filters made for one case; kept alive as long as the proxies that use them.
struct Kit {
    // The proxies only hold raw pointers to these filters. Each test declares its Kit before its
    // proxies, so the proxies are destroyed first.
    std::vector<std::unique_ptr<Filter>> filters;

    ValueFilter *value(const QString &role, const QVariant &value, bool enabled = true)
    {
        auto *f = new ValueFilter;
        f->setRoleName(role);
        f->setValue(value);
        f->setEnabled(enabled);
        filters.emplace_back(f);
        return f;
    }
    RegExpFilter *regexp(const QString &role, const QString &pattern, Qt::CaseSensitivity cs = Qt::CaseSensitive)
    {
        auto *f = new RegExpFilter;
        f->setRoleName(role);
        f->setPattern(pattern);
        f->setCaseSensitivity(cs);
        filters.emplace_back(f);
        return f;
    }
    AnyOf *anyOf(const QList<Filter *> &children, bool enabled = true)
    {
        auto *f = new AnyOf;
        for (Filter *child : children)
            f->appendFilter(child);
        f->setEnabled(enabled);
        filters.emplace_back(f);
        return f;
    }
};

// A proxy with Qt's model tester attached, its failures logged as warnings.
struct TestedProxy {
    SortFilterProxyModel proxy;
    // Declared after the proxy, so the tester is destroyed before the proxy it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;

    explicit TestedProxy(QAbstractItemModel *source)
    {
        proxy.setSourceModel(source);
        // In Warning mode the tester logs failures instead of stopping the test, so the capture
        // can collect them.
        tester = std::make_unique<QAbstractItemModelTester>(&proxy,
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
};

QStringList testerFailures(const MessageCapture &capture)
{
    // The tester's failure messages are picked out by their "FAIL!" text.
    return capture.matching("FAIL!");
}

TEST(FilterModelKit, FilterCases)
{
    struct Case {
        const char *name;
        std::function<QList<Filter *>(Kit &)> filters;
        QStringList rows;
    };
    // In "two values must both hold", type 3 gives rows 1, 2 and 5, and parent "10" then drops
    // "South camera" (parent "40"). In "bool value", false passes the three inactive rows.
    const QList<Case> cases = {
        {"no filter", [](Kit &) { return QList<Filter *>{}; },
         {"North gateway", "Entrance camera", "Lobby Fisheye", "Front door", "Door lock", "South camera",
          "Gate (east)"}},
        {"value", [](Kit &k) { return QList<Filter *>{k.value("type", 3)}; },
         {"Entrance camera", "Lobby Fisheye", "South camera"}},
        {"value disabled", [](Kit &k) { return QList<Filter *>{k.value("type", 3, false)}; },
         {"North gateway", "Entrance camera", "Lobby Fisheye", "Front door", "Door lock", "South camera",
          "Gate (east)"}},
        {"two values must both hold", [](Kit &k) { return QList<Filter *>{k.value("type", 3), k.value("parent", "10")}; },
         {"Entrance camera", "Lobby Fisheye"}},
        {"bool value", [](Kit &k) { return QList<Filter *>{k.value("active", false)}; },
         {"Lobby Fisheye", "Door lock", "Gate (east)"}},
        {"enumeration equals its number", [](Kit &k) { return QList<Filter *>{k.value("type", QVariant::fromValue(Object::TypeSensor))}; },
         {"Front door"}},
        {"number from JavaScript as double", [](Kit &k) { return QList<Filter *>{k.value("type", 5.0)}; },
         {"Door lock"}},
        {"empty text matches the empty parent", [](Kit &k) { return QList<Filter *>{k.value("parent", "")}; },
         {"North gateway", "Gate (east)"}},
        {"unknown role passes nothing", [](Kit &k) { return QList<Filter *>{k.value("colour", 3)}; }, {}},
        {"regexp anywhere, any case",
         [](Kit &k) { return QList<Filter *>{k.regexp("name", "door", Qt::CaseInsensitive)}; },
         {"Front door", "Door lock"}},
        {"regexp case-sensitive", [](Kit &k) { return QList<Filter *>{k.regexp("name", "door")}; }, {"Front door"}},
        {"regexp anchors", [](Kit &k) { return QList<Filter *>{k.regexp("name", "camera$|^Lobby")}; },
         {"Entrance camera", "Lobby Fisheye", "South camera"}},
        {"regexp empty pattern passes all", [](Kit &k) { return QList<Filter *>{k.regexp("name", "")}; },
         {"North gateway", "Entrance camera", "Lobby Fisheye", "Front door", "Door lock", "South camera",
          "Gate (east)"}},
        {"regexp invalid pattern matches as text", [](Kit &k) { return QList<Filter *>{k.regexp("name", "(east")}; },
         {"Gate (east)"}},
        {"any-of with none enabled passes nothing",
         [](Kit &k) { return QList<Filter *>{k.anyOf({k.value("type", 3, false), k.value("type", 4, false)})}; }, {}},
        {"any-of without children passes nothing", [](Kit &k) { return QList<Filter *>{k.anyOf({})}; }, {}},
        {"any-of passes what an enabled child passes",
         [](Kit &k) {
             // The enabled children pass type 3 or type 4. The type 5 child is disabled, so "Door
             // lock" is left out, and four rows remain.
             return QList<Filter *>{k.anyOf({k.value("type", 3), k.value("type", 4), k.value("type", 5, false)})};
         },
         {"Entrance camera", "Lobby Fisheye", "Front door", "South camera"}},
        {"any-of disabled is left out",
         [](Kit &k) { return QList<Filter *>{k.anyOf({k.value("type", 3, false)}, false)}; },
         {"North gateway", "Entrance camera", "Lobby Fisheye", "Front door", "Door lock", "South camera",
          "Gate (east)"}},
        {"tree panel's child list",
         [](Kit &k) {
             // The any-of passes rows 1, 2, 3 and 5, parent "10" drops "South camera", and "R" in
             // any case drops "Lobby Fisheye", which has no r. That leaves "Entrance camera" and
             // "Front door".
             return QList<Filter *>{k.anyOf({k.value("type", 3), k.value("type", 4), k.value("type", 5, false)}),
                                    k.value("parent", "10"), k.regexp("name", "R", Qt::CaseInsensitive)};
         },
         {"Entrance camera", "Front door"}},
    };

    QStandardItemModel source;
    fill(source);
    // The source is shared by all cases, since the filters only read it. The capture, kit and
    // proxy are new for each case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        Kit kit;
        TestedProxy tested(&source);
        // Filters are appended after the source is set, so every append must refilter on its own.
        for (Filter *f : c.filters(kit))
            tested.proxy.appendFilter(f);
        EXPECT_EQ(names(tested.proxy), c.rows);
        EXPECT_EQ(tested.proxy.count(), c.rows.size());
        EXPECT_EQ(testerFailures(capture), QStringList());
    }
}

TEST(FilterModelKit, RefiltersOnDataFiltersAndResetAndPassesWritesThrough)
{
    MessageCapture capture;
    QStandardItemModel source;
    fill(source);
    Kit kit;
    ValueFilter *camera = kit.value("type", 3);
    ValueFilter *door = kit.value("type", 4, false);
    ValueFilter *parent = kit.value("parent", "10");
    TestedProxy children(&source);
    // Only the type 3 child is enabled, and parent "10" applies, which gives rows 1 and 2.
    children.proxy.appendFilter(kit.anyOf({camera, door}));
    children.proxy.appendFilter(parent);
    // Stacked: the active rows of the children.
    TestedProxy active(&children.proxy);
    // Of those two rows only "Entrance camera" is active.
    active.proxy.appendFilter(kit.value("active", true));
    QSignalSpy counted(&children.proxy, &SortFilterProxyModel::countChanged);
    ASSERT_EQ(names(children.proxy), QStringList({"Entrance camera", "Lobby Fisheye"}));
    ASSERT_EQ(names(active.proxy), QStringList({"Entrance camera"}));

    // A change of the source's data: the row now passes, in the source's order.
    source.setData(source.index(4, 0), 3, TypeRole);
    // "Door lock" (row 4, parent "10") now has type 3, so it passes, after rows 1 and 2 as in the
    // source. countChanged fires once.
    EXPECT_EQ(names(children.proxy), QStringList({"Entrance camera", "Lobby Fisheye", "Door lock"}));
    EXPECT_EQ(counted.count(), 1);

    // Writes through the stacked proxies reach the source, and every level follows.
    EXPECT_TRUE(children.proxy.setData(children.proxy.index(2, 0), true, ActiveRole));
    EXPECT_TRUE(source.index(4, 0).data(ActiveRole).toBool());
    EXPECT_EQ(names(active.proxy), QStringList({"Entrance camera", "Door lock"}));
    // Index 0 of the active proxy is "Entrance camera", which is source row 1.
    EXPECT_TRUE(active.proxy.setData(active.proxy.index(0, 0), false, ActiveRole));
    EXPECT_FALSE(source.index(1, 0).data(ActiveRole).toBool());
    EXPECT_EQ(names(active.proxy), QStringList({"Door lock"}));

    // Filter changes: a child of any-of enabled, a value changed, the last alternative disabled.
    door->setEnabled(true);
    // The enabled type 4 child adds "Front door", in source order.
    EXPECT_EQ(names(children.proxy), QStringList({"Entrance camera", "Lobby Fisheye", "Front door", "Door lock"}));
    parent->setValue("40");
    // Only "South camera" has type 3 and parent "40", and it is active, so both levels show it.
    EXPECT_EQ(names(children.proxy), QStringList({"South camera"}));
    EXPECT_EQ(names(active.proxy), QStringList({"South camera"}));
    camera->setEnabled(false);
    door->setEnabled(false);
    // With no child enabled, the any-of passes nothing, so both levels are empty.
    EXPECT_EQ(children.proxy.count(), 0);
    EXPECT_EQ(active.proxy.count(), 0);

    // A reset of the source and new rows.
    camera->setEnabled(true);
    parent->setValue("10");
    // The filters are restored before the reset, and the spy is cleared so that only the reset's
    // count change is counted.
    counted.clear();
    source.clear();
    EXPECT_EQ(children.proxy.count(), 0);
    EXPECT_EQ(counted.count(), 1);
    fill(source);
    // After the refill, "Door lock" is back to type 5 and inactive, so both levels return to their
    // first results.
    EXPECT_EQ(names(children.proxy), QStringList({"Entrance camera", "Lobby Fisheye"}));
    EXPECT_EQ(names(active.proxy), QStringList({"Entrance camera"}));

    // A filter destroyed while in use is dropped from the model.
    kit.filters.erase(kit.filters.begin() + 2);  // the parent filter
    // The kit holds camera, door, parent, the any-of and the active filter, in that order. Once
    // the parent filter is destroyed, only type 3 applies, which brings back "South camera".
    EXPECT_EQ(names(children.proxy), QStringList({"Entrance camera", "Lobby Fisheye", "South camera"}));

    EXPECT_EQ(testerFailures(capture), QStringList());
}

TEST(FilterModelKit, GetGivesTheRowByRoleName)
{
    QStandardItemModel source;
    fill(source);
    Kit kit;
    SortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.appendFilter(kit.value("type", 4));
    // get returns the row as a map keyed by role name; an index out of range or negative, and a
    // proxy without a source, all give an empty map.
    const QVariantMap row = proxy.get(0);
    EXPECT_EQ(row.value("name").toString(), "Front door");
    EXPECT_EQ(row.value("type").toInt(), 4);
    EXPECT_EQ(row.value("parent").toString(), "10");
    EXPECT_EQ(row.value("active").toBool(), true);
    EXPECT_TRUE(proxy.get(1).isEmpty());
    EXPECT_TRUE(proxy.get(-1).isEmpty());
    SortFilterProxyModel empty;
    EXPECT_TRUE(empty.get(0).isEmpty());
    EXPECT_EQ(empty.count(), 0);
}

TEST(FilterModelKit, UsedFromQml)
{
    // The component imports SortFilterProxyModel 0.2, so its types must be registered before
    // create; otherwise creation fails and the error string is reported.
    registerFilterModelKit();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.13
        import SortFilterProxyModel 0.2
        Item {
            property alias doors: doors
            property alias named: named
            property bool showDoors: false
            ListModel {
                id: objects
                ListElement { objName: "Entrance camera"; objType: 3; objIdParent: "10" }
                ListElement { objName: "Front door"; objType: 4; objIdParent: "10" }
                ListElement { objName: "South camera"; objType: 3; objIdParent: "40" }
            }
            SortFilterProxyModel {
                id: doors
                sourceModel: objects
                AnyOf {
                    ValueFilter { roleName: "objType"; value: 3 }
                    ValueFilter { roleName: "objType"; value: 4; enabled: showDoors }
                }
                ValueFilter { roleName: "objIdParent"; value: "10" }
            }
            SortFilterProxyModel {
                id: named
                sourceModel: doors
                RegExpFilter { roleName: "objName"; pattern: "FRONT"; caseSensitivity: Qt.CaseInsensitive }
            }
        }
    )",
                      QUrl());
    // create hands ownership to the caller, and the unique_ptr deletes the tree at the end.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *doors = root->property("doors").value<SortFilterProxyModel *>();
    auto *named = root->property("named").value<SortFilterProxyModel *>();
    ASSERT_TRUE(doors && named);
    // showDoors starts false, so only type 3 with parent "10" passes, which is "Entrance camera".
    // The named proxy finds no "front" in it.
    EXPECT_EQ(doors->property("count").toInt(), 1);
    EXPECT_EQ(doors->get(0).value("objName").toString(), "Entrance camera");
    EXPECT_EQ(named->count(), 0);
    // The binding enables the type 4 filter, so "Front door" joins doors, and the stacked named
    // proxy follows with one row.
    root->setProperty("showDoors", true);
    EXPECT_EQ(doors->count(), 2);
    EXPECT_EQ(named->count(), 1);
    EXPECT_EQ(named->get(0).value("objName").toString(), "Front door");
}

} // namespace
