/*
 * Tests check_intent_allowed, which returns no value when an intent body may pass and an error
 * message when it may not. An empty allow list passes any body, even text that is not JSON. A
 * non-empty list requires a JSON object whose "type" string, after escapes are decoded, matches a
 * listed entry exactly, case included.
 */
#include "core/outbox/intent_filter.hpp"

#include <gtest/gtest.h>

using namespace harlune;

TEST(CheckIntentAllowed, EmptyListLetsEveryBodyPass) {
    EXPECT_EQ(check_intent_allowed({}, "not json at all"), std::nullopt);
}

TEST(CheckIntentAllowed, TypeMustBeListedExactly) {
    const std::vector<std::string> web = {"pay", "offer", "fill", "cancel", "balance", "orders"};
    struct Case {
        const char* body;
        std::optional<std::string> want;
    };
    // Arrays, a missing type key, a non-string type, truncated JSON and a bare string all fail the
    // same way. Only a listed string type passes.
    const Case cases[] = {
        {R"({"type":"pay","from":"a"})", std::nullopt},
        {R"( {"x":[1,2],"type":"orders"} )", std::nullopt},
        {R"({"type":"deposit"})", "intent type deposit is not allowed by this profile"},
        {R"({"type":"Pay"})", "intent type Pay is not allowed by this profile"},
        {R"({"type":"pa\u0079"})", std::nullopt},  // compared after decoding
        {R"(["pay","a","b",0,5])", "intent has no type"},
        {R"({"kind":"pay"})", "intent has no type"},
        {R"({"type":5})", "intent has no type"},
        {R"({"type":"pay")", "intent has no type"},
        {R"("pay")", "intent has no type"},
    };
    for (const Case& c : cases) EXPECT_EQ(check_intent_allowed(web, c.body), c.want) << c.body;
}
