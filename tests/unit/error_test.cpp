/*
 * Checks the error chain and the Result type. Error::context makes a new message and pushes the
 * older message, with its causes, onto the cause list. debug_form prints that list after the
 * message. Result holds either a value or an error, which is Error by default or a type the caller
 * picks.
 */
#include "core/util/error.hpp"

#include <gtest/gtest.h>

namespace harlune {
namespace {

Result<int> half(int n) {
    // Odd input takes the error branch, so half(3) fails and half(8) returns 4.
    if (n % 2 != 0) return Error("odd number " + std::to_string(n));
    return n / 2;
}

TEST(ErrorChain, ContextMovesTheMessageToTheCauses) {
    const Error inner("No such file or directory (os error 2)");
    // Trace: the inner error has no causes. The first context gives message "opening journal" with
    // causes [inner]. The second gives "start-up" with causes ["opening journal", inner], newest
    // first.
    const Error outer = inner.context("opening journal").context("start-up");
    EXPECT_EQ(outer.message, "start-up");
    EXPECT_EQ(outer.causes,
              (std::vector<std::string>{"opening journal", "No such file or directory (os error 2)"}));
}

TEST(ErrorChain, DebugFormListsCausesAfterABlankLine) {
    EXPECT_EQ(Error("bad key file").debug_form(), "bad key file");
    // One cause is indented four spaces with no number. Two or more causes are numbered from 0.
    EXPECT_EQ(Error("a", {"b"}).debug_form(), "a\n\nCaused by:\n    b");
    EXPECT_EQ(Error("a", {"b", "c"}).debug_form(), "a\n\nCaused by:\n    0: b\n    1: c");
}

TEST(ErrorChain, ResultHoldsValueOrError) {
    auto ok = half(8);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4);
    auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "odd number 3");
    // A default Result<void> counts as success.
    Result<void> done;
    EXPECT_TRUE(done);
    Result<void> failed = Error("x");
    EXPECT_EQ(failed.error().message, "x");
}

TEST(ErrorChain, ResultCarriesALayersOwnErrorType) {
    struct Refusal {
        int code = 7;
        std::string text;
    };
    Result<std::string, Refusal> read = std::string("x");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::move(read).value(), "x");
    Result<std::string, Refusal> refused = Refusal{3, "no"};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 3);
    EXPECT_EQ(std::move(refused).error().text, "no");
    // What a default-constructed result holds: a value-initialised error, or success for void.
    Result<std::string, Refusal> unset;
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error().code, 7);
    EXPECT_TRUE(unset.error().text.empty());
    Result<void, Refusal> done;
    EXPECT_TRUE(done.has_value());
    Result<void, Refusal> failed = Refusal{1, "late"};
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "late");
}

TEST(ErrorChain, ContextKeepsTheCodeOfTheErrorUnderneath) {
    Error inner("refused");
    EXPECT_FALSE(inner.code.has_value());
    inner.code = 4;
    EXPECT_EQ(inner.context("outer").code, 4);
    // The copy has no causes, so context leaves exactly its message "refused" as the only cause.
    EXPECT_EQ(Error(inner).context("outer").causes, std::vector<std::string>{"refused"});
}

}  // namespace
}  // namespace harlune
