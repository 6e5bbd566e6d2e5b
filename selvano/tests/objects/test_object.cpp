// The object tree node: initial state, change notification and the settings lookup.
#include "messagecapture.h"

#include "objects/object.h"

#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

// A default-built Object has unknown type, recordings mode, expanded, inactive, zero port and
// value, and empty strings and settings; the other tests start from this state.
TEST(Object, NewObjectStartsEmptyInRecordingsMode)
{
    Object obj;
    EXPECT_EQ(obj.type(), Object::TypeUnknow);
    EXPECT_EQ(obj.objectMode(), int(Object::ModeRecordings));
    EXPECT_TRUE(obj.isExpanded());
    EXPECT_FALSE(obj.isActive());
    EXPECT_EQ(obj.zmqPort(), 0);
    EXPECT_EQ(obj.intValue(), 0);
    for (const QString &text : {obj.id(), obj.idParent(), obj.name(), obj.serial(), obj.className()})
        EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(obj.settings().isEmpty());
}

TEST(Object, SettersNotifyOnlyOnChangeExceptIntValueAndSettings)
{
    Object obj;
    // Every property: write a new value twice; the notify signal fires once.
    struct Case {
        const char *signal;
        std::function<void()> write;
    };
    // Each case writes one new value twice: the first call changes the property and must emit, and
    // the second stores an equal value and must stay silent, so each spy should count exactly one.
    const std::vector<Case> once = {
        {SIGNAL(isActiveChanged()), [&] { obj.setIsActive(true); }},
        {SIGNAL(isExpandedChanged()), [&] { obj.setIsExpanded(false); }},
        {SIGNAL(objectModeChanged()), [&] { obj.setObjectMode(Object::ModeLiveStreaming); }},
        {SIGNAL(idChanged()), [&] { obj.setId("12"); }},
        {SIGNAL(idParentChanged()), [&] { obj.setIdParent("1"); }},
        {SIGNAL(nameChanged()), [&] { obj.setName("Gate"); }},
        {SIGNAL(serialChanged()), [&] { obj.setSerial("S1"); }},
        {SIGNAL(typeChanged()), [&] { obj.setType(Object::TypeStream); }},
        {SIGNAL(classNameChanged()), [&] { obj.setClassName("camera"); }},
        {SIGNAL(zmqPortChanged()), [&] { obj.setZmqPort(5001); }},
    };
    for (const Case &c : once) {
        QSignalSpy spy(&obj, c.signal);
        c.write();
        c.write();
        EXPECT_EQ(spy.count(), 1) << c.signal;
    }
    // All cases run on the same object, so the values written in the loop stay; port and type read
    // back as 5001 and TypeStream.
    EXPECT_EQ(obj.zmqPort(), 5001);
    EXPECT_EQ(obj.type(), Object::TypeStream);

    // Unlike the properties above, setIntValue notifies on every call: two writes of the same 3
    // give two emissions.
    QSignalSpy valueSpy(&obj, &Object::intValueChanged);
    obj.setIntValue(3);
    obj.setIntValue(3);
    EXPECT_EQ(valueSpy.count(), 2);
    EXPECT_EQ(obj.intValue(), 3);

    // setSettings also emits on each call, even when the new hash equals the stored one.
    QSignalSpy settingsSpy(&obj, &Object::settingsChanged);
    const QHash<QString, QString> settings{{"host", "10.0.0.5"}};
    obj.setSettings(settings);
    obj.setSettings(settings);
    EXPECT_EQ(settingsSpy.count(), 2);
}

TEST(Object, OutOfRangeModeIsStoredAfterTheWarning)
{
    Object obj;
    MessageCapture capture;
    // Mode 2 fails the setter's range check, which is logged but does not stop the store; reading
    // it back then trips the getter's own check, so each message is captured once.
    obj.setObjectMode(2);
    EXPECT_EQ(capture.matching("( mode>=0 && mode<ModeCount )").size(), 1);
    EXPECT_EQ(obj.objectMode(), 2);
    EXPECT_EQ(capture.matching("( m_objectMode>=0 && m_objectMode<ModeCount )").size(), 1);
}

TEST(Object, ReadSettingIsExactAndCaseSensitive)
{
    Object obj;
    obj.setSettings({{"host", "10.0.0.5"}, {"dataport", "5560"}});
    EXPECT_EQ(obj.readSetting("host"), "10.0.0.5");
    // Keys match exactly: "Host" and "dataPort" differ only in case from stored keys, and like an
    // absent key they give a null QString.
    EXPECT_TRUE(obj.readSetting("Host").isNull());
    EXPECT_TRUE(obj.readSetting("dataPort").isNull());
    EXPECT_TRUE(obj.readSetting("missing").isNull());
    EXPECT_EQ(obj.settings().size(), 2);  // a lookup never adds a key
}

TEST(Object, QmlSeesEnumsAndCannotWriteThePort)
{
    // Registering under selvano 1.0 lets the inline QML import Object and name its enum values
    // through the type.
    qmlRegisterType<Object>("selvano", 1, 0, "Object");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\n"
                      "import selvano 1.0\n"
                      "Object {\n"
                      "  type: Object.TypeStream\n"
                      "  objectMode: Object.ModeLiveStreaming\n"
                      "  function tryPort() { try { zmqPort = 7000 } catch (e) { return String(e) } return '' }\n"
                      "}\n",
                      QUrl());
    MessageCapture capture;
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto *obj = qobject_cast<Object *>(root.get());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->type(), Object::TypeStream);
    EXPECT_EQ(obj->objectMode(), int(Object::ModeLiveStreaming));

    // tryPort returns the caught JavaScript error as text, or an empty string if the write went
    // through.
    QVariant error;
    QMetaObject::invokeMethod(obj, "tryPort", Q_RETURN_ARG(QVariant, error));
    EXPECT_TRUE(error.toString().contains("read-only")) << error.toString().toStdString();
    // The refused write leaves the port at its initial 0.
    EXPECT_EQ(obj->zmqPort(), 0);

    obj->setSettings({{"host", "10.0.0.5"}});
    QString host;
    // readSetting is reachable by name through the meta-object, the same way QML calls it.
    ASSERT_TRUE(QMetaObject::invokeMethod(obj, "readSetting", Q_RETURN_ARG(QString, host), Q_ARG(QString, "host")));
    EXPECT_EQ(host, "10.0.0.5");
}
