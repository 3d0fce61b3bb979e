/*
 * Expected field lists of the four version-gated TWS messages the tests check, written as Row
 * tables in wire order. A test narrows a table to one server version with at_version, which keeps
 * a row only when from <= version < until, and can then frame the result with payload and frame
 * from wire.hpp. For the open order, an OpenOrderShape also picks between short and long runs of
 * fields, so the shape and the version together fix the layout.
 */
#pragma once

// Field tables of the version-gated messages, as TWS sends them: each row is present from the
// version that introduced it (and until the one that removed it).

#include <string>
#include <vector>

#include "wire.hpp"

namespace tws::testing {

// Texts repeated across many rows below; they are filtered by version like any other value.
inline constexpr const char* kUnsetD = "1.7976931348623157E308";
inline constexpr const char* kUnsetI = "2147483647";

struct OpenOrderShape {
    std::string delta_neutral_type;  // "" or a value such as "None"
    bool price_condition = false;
    bool algo = false;
};

// The vector's order is wire order, so each optional run is inserted at its exact place, and
// moving one shifts every later field. With the default shape the three options add 0, 1 and 1
// fields, the last of them only from version 102.
inline std::vector<Row> open_order_rows(const OpenOrderShape& shape) {
    std::vector<Row> r = {
        {"5"},
        {"34", 0, 145},  // message version before the order container
        {"17"},          // order id
        {"265598"},
        {"AAPL"},
        {"STK"},
        {""},
        {"0"},
        {""},
        {"100"},
        {"SMART"},
        {"USD"},
        {"AAPL"},
        {"NMS"},  // contract
        {"SSHORT"},
        {"100.5"},
        {"LMT"},
        {"12.5"},
        {kUnsetD},
        {"GTC"},
        {"oca1"},
        {"DU123"},
        {"O"},
        {"0"},
        {"ref-1"},
        {"7"},
        {"9007199254740993"},  // client id, perm id
        {"1"},
        {"0"},
        {"0"},
        {""},
        {""},  // outside RTH, hidden, discr., GAT, alloc
        {""},
        {""},
        {""},
        {"", 0, 177},
        {"model", 103},         // FA, FA profile, model
        {"20260101 10:00:00"},  // good till date
        {""},
        {kUnsetD},
        {""},
        {"0"},
        {""},
        {"-1"},
        {"0"},  // rule80A .. auction
        {kUnsetD},
        {kUnsetD},
        {kUnsetD},
        {kUnsetD},
        {kUnsetD},  // box, peg to stock
        {"0"},
        {"0"},
        {"0"},
        {"0"},
        {kUnsetI},
        {"3"},  // display .. oca type
        {"0"},
        {"0"},
        {kUnsetD},  // deprecated trio
        {"16"},
        {"0"},  // parent id, trigger
        {kUnsetD},
        {"0"},
        {shape.delta_neutral_type},
        {kUnsetD},
    };
    // A non-empty delta-neutral type brings eight more fields; an empty one brings none.
    if (!shape.delta_neutral_type.empty()) {
        for (const char* f : {"0", "", "", "", "", "0", "0", ""}) r.push_back({f});
    }
    std::vector<Row> rest = {
        {"0"},     {"0"},                            // continuous update, ref price type
        {"11.5"},  {kUnsetD}, {kUnsetD}, {kUnsetI},  // trail stop, trail %, basis points
        {""},      {"0"},     {"0"},     {"0"},      // combo legs, smart routing params
        {kUnsetI}, {kUnsetI}, {kUnsetD},             // scale
        {""},      {"0"},     {""},      {""},
        {"0"},     {"0"},  // hedge .. delta-neutral contract
    };
    r.insert(r.end(), rest.begin(), rest.end());
    // An algo adds these four fields; without one, a single empty field stands in, three fewer.
    if (shape.algo) {
        for (const char* f : {"Adaptive", "1", "adaptivePriority", "Normal"}) r.push_back({f});
    } else {
        r.push_back({""});
    }
    // Six of these rows start at version 142, so below that version this run is six fields
    // shorter.
    std::vector<Row>
        state =
            {
                {"0"},     {"0"},       {"PreSubmitted"},  // solicited, what-if, status
                {"", 142}, {"", 142},   {"", 142},
                {"", 142}, {"", 142},   {"", 142},
                {""},      {""},        {""},  // margins after
                {"1.25"},  {kUnsetD},   {kUnsetD},
                {"USD"},   {"careful"}, {"0"},
                {"0"},  // randomize size, price
            };
    r.insert(r.end(), state.begin(), state.end());
    // Both forms start at version 102, so below it the shape's price condition changes nothing.
    if (shape.price_condition) {
        for (const char* f : {"1", "1", "a", "1", "150", "265598", "SMART", "2", "0", "0"}) {
            r.push_back({f, 102});
        }
    } else {
        r.push_back({"0", 102});
    }
    // Each later version can only add fields at the end: at version 150 the rows from 151 on are
    // left out, while those up to 148 stay.
    std::vector<Row> tail = {
        {"", 102},      {kUnsetD, 102}, {kUnsetD, 102}, {kUnsetD, 102}, {kUnsetD, 102},
        {kUnsetD, 102}, {kUnsetD, 102}, {"0", 102},  // adjusted order
        {"", 106},      {"", 106},      {"", 106},   // soft dollar tier
        {"2500", 111},  {"0", 141},     {"0", 145},     {"0", 148},     {"1", 151},
        {kUnsetI, 158}, {kUnsetI, 160}, {"0", 162},     {kUnsetI, 170}, {kUnsetI, 170},
        {kUnsetD, 170}, {kUnsetD, 170}, {kUnsetD, 170}, {"", 183},      {"0", 184},
        {"", 185},      {"0", 189},     {"", 193},      {kUnsetI, 193},
    };
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

// Thirteen rows but twelve fields at any version: below 131 the leading "1" is sent and the final
// "0" is not, and from 131 the reverse.
inline std::vector<Row> order_status_rows() {
    return {{"3"},     {"1", 0, 131},        {"42"}, {"Filled"}, {"100.25"}, {"0"},
            {"12.75"}, {"9007199254740993"}, {"0"},  {"12.8"},   {"7"},      {"locate"},
            {"0", 131}};
}

// Thirty-one fields at 135 and at 136, the leading "10" giving way to the later "2"; from 178 a
// thirty-second follows.
inline std::vector<Row> execution_rows() {
    return {{"11"},
            {"10", 0, 136},
            {"-1"},
            {"42"},
            {"265598"},
            {"AAPL"},
            {"STK"},
            {""},
            {"0"},
            {""},
            {""},
            {"ISLAND"},
            {"USD"},
            {"AAPL"},
            {"NMS"},
            {"0001f4e8.67890abc.01.01"},
            {"20260102  10:00:01"},
            {"DU123"},
            {"ISLAND"},
            {"BOT"},
            {"0.5"},
            {"12.75"},
            {"9007199254740993"},
            {"7"},
            {"0"},
            {"100.5"},
            {"12.7"},
            {"ref-1"},
            {""},
            {""},
            {"", 103},
            {"2", 136},
            {"0", 178}};
}

// Going from 163 to 164, three rows leave (the "8", the "1" kept from 110 and the "0.0001" sent
// only at 163) and three arrive.
inline std::vector<Row> contract_data_rows() {
    return {{"10"},
            {"8", 0, 164},
            {"1073741824"},
            {"AAPL"},
            {"STK"},
            {"20250117 16:00"},
            {"20250117", 182},
            {"0"},
            {""},
            {"SMART"},
            {"USD"},
            {"AAPL"},
            {"NMS"},
            {"NMS"},
            {"265598"},
            {"0.01"},
            {"1", 110, 164},
            {""},
            {"LMT,MKT"},
            {"SMART,ISLAND"},
            {"1"},
            {"0"},
            {"APPLE INC"},
            {"NASDAQ"},
            {""},
            {"Technology"},
            {"Computers"},
            {"Computers"},
            {"US/Eastern"},
            {"20250117:0930-20250117:1600;;20250118:CLOSED"},
            {"20250117:0930-20250117:1600"},
            {""},
            {"0"},
            {"1"},
            {"ISIN"},
            {"US0378331005"},
            {"1", 121},
            {"", 122},
            {"", 122},
            {"26,26", 126},
            {"", 134},
            {"COMMON", 152},
            {"0.0001", 163, 164},
            {"0.0001", 164},
            {"0.0001", 164},
            {"100", 164},
            {"0", 186}};
}

}  // namespace tws::testing
