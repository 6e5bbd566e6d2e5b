// The message schemas: type codes, per-file message counts and round trips on the wire.

#include "common.pb.h"
#include "userapi/event.pb.h"
#include "userapi/object.pb.h"
#include "userapi/sensor.pb.h"
#include "userapi/stream.pb.h"
#include "userapi/system.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace {

namespace pb = google::protobuf;
namespace common = dravik::proto::common;
namespace userapi = dravik::proto::userapi;

// Counts a message type plus, recursively, every type nested inside it. A message with two nested
// types, one of which nests one more, counts 1 + 1 + (1 + 1) = 4. Protobuf lists generated
// map-entry types among the nested types, so those are counted too.
int countMessages(const pb::Descriptor* d)
{
    int n = 1;
    for (int i = 0; i < d->nested_type_count(); ++i)
        n += countMessages(d->nested_type(i));
    return n;
}

// Sums the recursive counts of the file's top-level messages; a file with no messages counts 0.
int countMessages(const pb::FileDescriptor* f)
{
    int n = 0;
    for (int i = 0; i < f->message_type_count(); ++i)
        n += countMessages(f->message_type(i));
    return n;
}

// Maps each value name of an enum to its number. Comparing the whole map catches added, removed,
// renamed and renumbered values at once.
std::map<std::string, int> enumValues(const pb::EnumDescriptor* e)
{
    std::map<std::string, int> values;
    for (int i = 0; i < e->value_count(); ++i)
        values[e->value(i)->name()] = e->value(i)->number();
    return values;
}

TEST(Schema, FilesPackagesImportsAndMessageCounts)
{
    // A message of each file is named so that the file's generated code is linked in.
    struct Row {
        const char* file;
        const pb::Descriptor* message;
        const char* package;
        int messages;
    };
    // The per-file counts include nested messages. Moving a message into or out of another one
    // therefore keeps the count unchanged, while adding or deleting a message changes it.
    const Row rows[] = {
        {"common.proto", common::Val::descriptor(), "dravik.proto.common", 12},
        {"userapi/event.proto", userapi::EventQueryReq::descriptor(), "dravik.proto.userapi", 17},
        {"userapi/object.proto", userapi::Obj::descriptor(), "dravik.proto.userapi", 24},
        {"userapi/sensor.proto", userapi::SensValGetReq::descriptor(), "dravik.proto.userapi", 11},
        {"userapi/stream.proto", userapi::StreamGetReq::descriptor(), "dravik.proto.userapi", 11},
        {"userapi/system.proto", userapi::SignInReq::descriptor(), "dravik.proto.userapi", 4},
    };
    for (const Row& row : rows) {
        // SCOPED_TRACE tags each failure inside the loop with the file it came from.
        SCOPED_TRACE(row.file);
        const pb::FileDescriptor* f = pb::DescriptorPool::generated_pool()->FindFileByName(row.file);
        ASSERT_NE(f, nullptr);
        // Comparing f with the row message's file() confirms that the named message really belongs
        // to that file.
        EXPECT_EQ(f, row.message->file());
        EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(f->package(), row.package);
        EXPECT_EQ(countMessages(f), row.messages);
        EXPECT_EQ(f->service_count(), 0);
        EXPECT_EQ(f->extension_count(), 0);
        // common.proto stands alone. Each other file imports exactly one file, common.proto, and
        // re-exports it as a public import, so files importing it also see the common types.
        if (std::string(row.file) == "common.proto") {
            EXPECT_EQ(f->dependency_count(), 0);
        } else {
            ASSERT_EQ(f->dependency_count(), 1);
            EXPECT_EQ(f->dependency(0)->name(), "common.proto");
            ASSERT_EQ(f->public_dependency_count(), 1);
            EXPECT_EQ(f->public_dependency(0)->name(), "common.proto");
        }
    }
}

TEST(Schema, MessageTypeCodes)
{
    // Lists every value of the message-type enum, compared below as a whole map, so any value
    // added to the enum must also be listed here.
    const std::map<std::string, int> expected = {
        {"INVALID_MSG", 0},
        {"ERROR_MSG", 10},
        {"DEV_SIGN_IN", 101110},
        {"DEV_SIGN_OUT", 101120},
        {"DEV_OBJ_GET", 102110},
        {"DEV_OBJ_CHG", 102120},
        {"DEV_CTRL_EVENT_RECV", 103110},
        {"DEV_CTRL_EVENT_ACK", 103120},
        {"DEV_SIG_EVENT_SEND", 103130},
        {"DEV_SENS_VAL_SET", 104110},
        {"DEV_SENS_VAL_GET", 104120},
        {"DEV_ACTR_VAL_RECV", 104130},
        {"DEV_ACTR_VAL_ACK", 104140},
        {"DEV_ACTR_VAL_GET", 104150},
        {"DEV_ACTR_VAL_INIT", 104160},
        {"DEV_STRM_GET", 104170},
        {"DEV_STRM_CHUNK_STORE", 104180},
        {"DEV_STRM_CHUNK_RM", 104190},
        {"USER_SIGN_IN", 201110},
        {"USER_SIGN_OUT", 201120},
        {"USER_OBJ_GET", 202110},
        {"USER_OBJ_CHG", 202130},
        {"USER_OBJ_DA_CREATE", 202140},
        {"USER_OBJ_DA_GET", 202150},
        {"USER_OBJ_DA_SET", 202160},
        {"USER_OBJ_DA_RM", 202170},
        {"USER_CTRL_EVENT_SEND", 203110},
        {"USER_CTRL_EVENT_RECV", 203120},
        {"USER_CTRL_EVENT_ACK", 203130},
        {"USER_SIG_EVENT_RECV", 203140},
        {"USER_EVENT_GET", 203150},
        {"USER_EVENT_QUERY", 203160},
        {"USER_EVENT_INFO", 203170},
        {"USER_SENS_VAL_GET", 204110},
        {"USER_SENS_VAL_CHG", 204120},
        {"USER_SENS_VAL_QUERY", 204125},
        {"USER_ACTR_VAL_SET", 204130},
        {"USER_ACTR_VAL_GET", 204140},
        {"USER_ACTR_VAL_CHG", 204150},
        {"USER_STRM_GET", 205110},
        {"USER_STRM_BIND", 205120},
        {"USER_STRM_UNBIND", 205130},
        {"USER_STRM_GET_BINDINGS", 205140},
        {"USER_STRM_CHUNK_GET", 205150},
        {"SERV_FWD_MSG", 301110},
        {"SERV_SESS_UPDATE", 301120},
        {"SERV_OBJ_GET", 302110},
        {"SERV_OBJ_CHG", 302120},
        {"SERV_SIG_EVENT_FWD", 303110},
        {"SERV_SENS_VAL_FWD", 303120},
        {"SERV_ACTR_VAL_FWD", 303130},
    };
    EXPECT_EQ(enumValues(common::MsgType_descriptor()), expected);

    // The generated constants carry the same codes.
    EXPECT_EQ(common::USER_EVENT_QUERY, 203160);
    EXPECT_EQ(common::USER_SENS_VAL_QUERY, 204125);
}

TEST(Schema, EnumerationValues)
{
    // The Val.Type numbers jump from DATA at 10 to LIST at 13, and the exact map fixes that gap.
    EXPECT_EQ(enumValues(common::Val_Type_descriptor()),
              (std::map<std::string, int>{{"NONE", 0}, {"BOOL", 1}, {"INT", 2}, {"FLOAT", 3},
                                          {"STR", 4}, {"DATE", 5}, {"TIME", 6}, {"DATE_TIME", 7},
                                          {"PTIME", 8}, {"ID", 9}, {"DATA", 10}, {"LIST", 13},
                                          {"MAP", 14}}));
    // Result is only spot-checked: its size and three of its values are fixed.
    const auto result = enumValues(common::Result_descriptor());
    EXPECT_EQ(result.size(), 23u);
    EXPECT_EQ(result.at("OK"), 0);
    EXPECT_EQ(result.at("RS_NO_DATA"), 110);
    EXPECT_EQ(result.at("LOGIC_ERROR"), 220);
    // The object kinds keep their numbers in steps of ten, from USER at 10 to STRM at 100.
    EXPECT_EQ(enumValues(userapi::Obj_Type_descriptor()),
              (std::map<std::string, int>{{"USER", 10}, {"DEV", 20}, {"SERV", 30}, {"GROUP", 40},
                                          {"SCRIPT", 50}, {"POLICY", 60}, {"LOC", 70}, {"SENS", 80},
                                          {"ACTR", 90}, {"STRM", 100}}));
    EXPECT_EQ(enumValues(userapi::EventQueryReq_Expr_Type_descriptor()),
              (std::map<std::string, int>{{"VAL", 1}, {"FIELD", 2}, {"FUNC", 3}, {"OP", 4}}));
    EXPECT_EQ(enumValues(userapi::EventQueryReq_Expr_Op_Type_descriptor()),
              (std::map<std::string, int>{{"EQ", 1}, {"NOT_EQ", 2}, {"LE", 3}, {"LE_EQ", 4},
                                          {"GR", 5}, {"GR_EQ", 6}, {"AND", 7}, {"OR", 8}, {"NOT", 9}}));
    EXPECT_EQ(enumValues(userapi::SignInReq_Method_descriptor()),
              (std::map<std::string, int>{{"PLAIN", 100}}));
    EXPECT_EQ(enumValues(userapi::StreamChunkGetReq_SearchBy_descriptor()),
              (std::map<std::string, int>{{"START", 0}, {"END", 1}}));
}

TEST(Schema, ObjAreaIsDeclaredBetweenConfAndUserObj)
{
    // field(i) follows declaration order, not field number. area has number 20 yet is declared at
    // index 9, ahead of user_obj at index 10 with number 10.
    const pb::Descriptor* d = userapi::Obj::descriptor();
    ASSERT_EQ(d->field_count(), 20);
    EXPECT_EQ(d->field(8)->name(), "conf");
    EXPECT_EQ(d->field(9)->name(), "area");
    EXPECT_EQ(d->field(9)->number(), 20);
    EXPECT_EQ(d->field(10)->name(), "user_obj");
    EXPECT_EQ(d->field(10)->number(), 10);
}

// Exact bytes of a value: the integer payload is zigzag-encoded, the id a little-endian fixed64.
TEST(Schema, ValEncoding)
{
    // Only the type and the integer are set, so the output holds just those two fields, written in
    // field-number order.
    common::Val v;
    v.set_type(common::Val::INT);
    v.set_int_val(-1);
    EXPECT_EQ(v.SerializeAsString(), std::string("\x08\x02\x18\x01", 4));

    common::Val id;
    id.set_type(common::Val::ID);
    // The largest unsigned 64-bit id has every bit set, filling all eight payload bytes.
    id.set_id_val(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(id.SerializeAsString(),
              std::string("\x08\x09\x51\xff\xff\xff\xff\xff\xff\xff\xff", 11));
}

TEST(Schema, EmptyMessagesSerialiseToNothingAndEmptyPayloadReadsAsDefaults)
{
    // With no field set, nothing is written, so the serialised size is zero.
    EXPECT_EQ(userapi::ObjGetReq().ByteSizeLong(), 0u);
    EXPECT_EQ(userapi::SignOutReq().SerializeAsString(), "");
    userapi::SignInResp resp;
    // ParsePartialFromString skips the required-field check, so the empty payload parses and id
    // reads its default of 0.
    EXPECT_TRUE(resp.ParsePartialFromString(""));
    EXPECT_EQ(resp.id(), 0u);
    // A strict parse of the same empty payload fails on the missing required id: receivers
    // take an empty payload as "no field set" without parsing it.
    EXPECT_FALSE(resp.ParseFromString(""));
}

TEST(Schema, MissingRequiredFieldsFailToParse)
{
    // ParseFromString fails whenever a required field of ErrorMsg is absent, as it is from this
    // two-byte payload.
    EXPECT_FALSE(common::ErrorMsg().ParseFromString(std::string("\x12\x00", 2)));

    // A reply event without time or source.
    userapi::EventData e;
    e.set_id(1);
    e.set_cls("door.open");
    // SerializePartialAsString is used to build the incomplete payload, because SerializeAsString
    // expects every required field to be set. The strict parse then fails until time and src are
    // added.
    EXPECT_FALSE(userapi::EventData().ParseFromString(e.SerializePartialAsString()));
    e.set_time(1000);
    e.set_src(7);
    EXPECT_TRUE(userapi::EventData().ParseFromString(e.SerializeAsString()));

    // A notification whose event lacks its class name.
    userapi::SigEventRecvMsg msg;
    // Setting data's id, the event's src and serv_time leaves the nested class name unset. The
    // outer message then fails through its nested required field.
    msg.mutable_event()->mutable_data()->set_id(5);
    msg.mutable_event()->set_src(7);
    msg.mutable_event()->set_serv_time(1);
    EXPECT_FALSE(userapi::SigEventRecvMsg().ParseFromString(msg.SerializePartialAsString()));
    msg.mutable_event()->mutable_data()->set_cls("alarm");
    EXPECT_TRUE(userapi::SigEventRecvMsg().ParseFromString(msg.SerializeAsString()));

    userapi::StreamGetResp sg;
    sg.set_dev_id(1);
    sg.set_strm_id(2);
    sg.set_token("t");
    // dev_id, strm_id and token are not enough for a strict parse, so StreamGetResp has at least
    // one more required field.
    EXPECT_FALSE(userapi::StreamGetResp().ParseFromString(sg.SerializePartialAsString()));
}

TEST(Schema, OptionalFieldsAndDefaults)
{
    common::Time t;
    t.set_hour(1);
    t.set_min(2);
    t.set_sec(3);
    common::Time back;
    ASSERT_TRUE(back.ParseFromString(t.SerializeAsString()));
    // An unset optional field survives the round trip as absent, and its getter gives the default
    // of 0.
    EXPECT_FALSE(back.has_msec());
    EXPECT_EQ(back.msec(), 0);

    userapi::StreamChunkGetReq req;
    req.set_strm_id(3);
    userapi::StreamChunkGetReq req2;
    ASSERT_TRUE(req2.ParseFromString(req.SerializeAsString()));
    EXPECT_FALSE(req2.has_search_by());
    EXPECT_EQ(req2.search_by(), userapi::StreamChunkGetReq::START);

    // LIST and MAP values parse with their elements.
    common::Val list;
    list.set_type(common::Val::LIST);
    list.add_list_val()->set_type(common::Val::BOOL);
    // A Val of type LIST also carries a map element here. The schema does not tie which element
    // fields are filled to the type, and the parse accepts both.
    common::KeyVal* kv = list.add_map_val();
    kv->mutable_key()->set_type(common::Val::STR);
    kv->mutable_val()->set_type(common::Val::NONE);
    common::Val list2;
    ASSERT_TRUE(list2.ParseFromString(list.SerializeAsString()));
    EXPECT_EQ(list2.list_val_size(), 1);
    EXPECT_EQ(list2.map_val_size(), 1);

    // An object carrying the area and a location plan parses.
    userapi::Obj obj;
    obj.set_type(userapi::Obj::LOC);
    obj.set_cls("loc");
    obj.set_name("Hall");
    obj.set_area("north");
    // The plan is two raw bytes including a zero byte. It is built with an explicit length so the
    // zero is not taken as the end of the string.
    obj.mutable_loc_obj()->set_plan(std::string("\x00\x01", 2));
    EXPECT_TRUE(userapi::Obj().ParseFromString(obj.SerializeAsString()));
}

TEST(Schema, EventQueryRoundTrip)
{
    userapi::EventQueryReq req;
    req.set_from(1000);
    req.set_to(2000);
    // The query tree is one OP node of type EQ, with a FIELD named door on the left and an ID
    // value on the right. Its nested messages are created on first use by the mutable_ accessors.
    userapi::EventQueryReq_Expr* expr = req.mutable_expr();
    expr->set_type(userapi::EventQueryReq_Expr::OP);
    userapi::EventQueryReq_Expr_Op* op = expr->mutable_op();
    op->set_type(userapi::EventQueryReq_Expr_Op::EQ);
    op->mutable_expr1()->set_type(userapi::EventQueryReq_Expr::FIELD);
    op->mutable_expr1()->set_name("door");
    op->mutable_expr2()->set_type(userapi::EventQueryReq_Expr::VAL);
    op->mutable_expr2()->mutable_val()->set_type(common::Val::ID);
    op->mutable_expr2()->mutable_val()->set_id_val(0x8000000000000001ull);

    userapi::EventQueryReq back;
    ASSERT_TRUE(back.ParseFromString(req.SerializeAsString()));
    // Serialising the parsed message again gives the same bytes, so nothing in the tree is lost or
    // reordered.
    EXPECT_EQ(back.SerializeAsString(), req.SerializeAsString());
    EXPECT_EQ(back.expr().op().expr1().name(), "door");
    // An id above the largest signed value keeps its 64-bit pattern.
    const std::uint64_t raw = back.expr().op().expr2().val().id_val();
    EXPECT_EQ(raw, 0x8000000000000001ull);
    // The FIELD node never had op set, so has_op stays false after parsing.
    EXPECT_FALSE(back.expr().op().expr1().has_op());
}

TEST(Schema, SignInAndObjectsRoundTrip)
{
    userapi::SignInReq in;
    in.set_method(userapi::SignInReq::PLAIN);
    in.set_user("operator");
    in.set_passwd("secret");
    userapi::SignInReq in2;
    // The strict parse succeeds, so method, user and passwd cover every required field of the
    // request.
    ASSERT_TRUE(in2.ParseFromString(in.SerializeAsString()));
    EXPECT_EQ(in2.method(), userapi::SignInReq::PLAIN);
    EXPECT_EQ(in2.user(), "operator");

    userapi::ObjGetResp resp;
    userapi::Obj* obj = resp.add_obj();
    obj->set_type(userapi::Obj::STRM);
    obj->set_id(42);
    obj->set_cls("camera");
    obj->set_name("Gate");
    obj->add_child(43);
    obj->add_child(44);
    common::NameVal* conf = obj->add_conf();
    conf->set_name("url");
    conf->mutable_val()->set_type(common::Val::STR);
    conf->mutable_val()->set_str_val("rtsp://127.0.0.1/gate");
    obj->mutable_strm_obj()->set_serial_num("S-1");
    userapi::ObjGetResp resp2;
    ASSERT_TRUE(resp2.ParseFromString(resp.SerializeAsString()));
    ASSERT_EQ(resp2.obj_size(), 1);
    EXPECT_EQ(resp2.obj(0).child_size(), 2);
    // Repeated child ids come back in the order they were added.
    EXPECT_EQ(resp2.obj(0).child(1), 44u);
    EXPECT_EQ(resp2.obj(0).conf(0).val().str_val(), "rtsp://127.0.0.1/gate");
    EXPECT_EQ(resp2.obj(0).strm_obj().serial_num(), "S-1");
}

} // namespace
