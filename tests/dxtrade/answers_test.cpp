// Platform answers read without a network: the login result and the search answer, including
// hostile ones that must end as errors rather than crashes.
#include <gtest/gtest.h>

#include <string>

#include "../../core/src/dxtrade/login.hpp"
#include "../../core/src/dxtrade/market_answers.hpp"

namespace kestrel::dxtrade {
namespace {

// A few hundred kilobytes of nesting: writing it back out recursed once per level and overflowed
// the stack.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(LoginAnswer, SuccessRefusalAndUnreadableAnswers) {
    EXPECT_TRUE(read_login_answer(R"({"loginInfoTO":{"successful":true}})"));

    auto refused = read_login_answer(R"({"loginInfoTO":{"successful":false,"message":"bad"}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Login);
    EXPECT_NE(refused.error().text.find(R"("message":"bad")"), std::string::npos);

    for (const std::string& body : {std::string("<html>"), nested_arrays(200'000),
                                    R"({"loginInfoTO":)" + nested_arrays(100) + "}"}) {
        auto read = read_login_answer(body);
        ASSERT_FALSE(read) << body.substr(0, 40);
        EXPECT_EQ(read.error().kind, ErrorKind::Io) << body.substr(0, 40);
        EXPECT_TRUE(read.error().text.starts_with("Failed to read JSON: ")) << read.error().text;
    }
}

TEST(SuggestAnswer, ReadsSuggestionsAndRefusesDeepNesting) {
    auto read = read_suggestions(R"({"suggests":[{"id":7,"name":"AAPL","type":"STOCK"}]})");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].id, "7");
    EXPECT_EQ((*read)[0].symbol, "AAPL");

    auto deep = read_suggestions(R"({"suggests":[{"id":)" + nested_arrays(200'000) + "}]}");
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().text.starts_with("Failed to read JSON: ")) << deep.error().text;
}

}  // namespace
}  // namespace kestrel::dxtrade
