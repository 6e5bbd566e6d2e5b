// libFuzzer target: any text given to an event query is either refused with the parse error or
// becomes a filter tree that every bound value can be put into and that reads back unchanged.

#include <dravik/es/error.h>
#include <dravik/es/eventquery.h>
#include <dravik/es/value.h>

#include "eventqueryimpl.h"
#include "expressionparser.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace dravik::es;
    std::string const text(reinterpret_cast<char const*>(data), size);
    try {
        EventQuery query(text);
        std::unique_ptr<dravik::proto::userapi::EventQueryReq_Expr> tree;
        long long n = 0;
        for (std::string const& name : query.impl()->expression().params)
            query.setValue(name, IntValue(++n));
        tree = query.impl()->serialize();
        if (query.isEmpty() != text.empty() || (tree == nullptr) != text.empty())
            std::abort();
        if (tree) {
            // Each level of the tree is up to two nested messages.
            std::string const bytes = tree->SerializeAsString();
            google::protobuf::io::CodedInputStream input(reinterpret_cast<std::uint8_t const*>(bytes.data()),
                                                         static_cast<int>(bytes.size()));
            input.SetRecursionLimit(2 * expr::MaxNesting + 2);
            dravik::proto::userapi::EventQueryReq_Expr back;
            if (!back.ParseFromCodedStream(&input) || back.SerializeAsString() != bytes)
                std::abort();
        }
        EventQuery copy(query);
        if (copy.query() != text)
            std::abort();
    } catch (EventQueryError const& error) {
        if (error.code() != 5)
            std::abort();
    }
    return 0;
}
